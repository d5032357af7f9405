// RSASSA-PSS and RSAES-OAEP parameters (see QsRSAParams.h).
#include "keys/key/QsRSAParams.h"

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/asn1/QsASN1.h"

namespace {

// Converts RSASSA-PSS and RSAES-OAEP parameters between object fields and DER, with one pair of
// helpers handling the hash and mask generation part for both classes. Absent DER fields read as
// defaults, and fields equal to their defaults are left out on writing. Decoding parses into
// locals and assigns to the object last, so a rejected value leaves it as it was. The OAEP class
// also caches the digest of its label, which its setters empty.
const char* const MGF1 = "1.2.840.113549.1.1.8";

// Reads hash and MGF-hash of PSS or OAEP parameters from a decoded tree.
void DecodeHashes(TQsASN1Compiler& c, TQsHashAlgorithm& hash, TQsHashAlgorithm& mgfHash) {
  TQsLexemInfo* h = c.GetLexem("HashAlgorithm");
  // An absent field means SHA-1; only a present one is looked up by its identifier.
  hash = h->GetIsNull() ? haSHA1 : CipherFactory::OIDToHash(h->GetLexem("Algorithm")->GetAsOId());
  TQsLexemInfo* mgf = c.GetLexem("MaskGenAlgorithm");
  // The MGF1 hash does not follow the message hash: SHA-256 without a MaskGenAlgorithm field
  // decodes as SHA-256 with an MGF1 hash of SHA-1.
  mgfHash = haSHA1;
  if (!mgf->GetIsNull()) {
    if (mgf->GetLexem("Algorithm")->GetAsOId() != MGF1) throw EQsError(seUnknownMGFId);
    TQsLexemInfo* p = mgf->GetLexem("Parameters");
    if (!p->GetIsNull()) mgfHash = CipherFactory::OIDToHash(p->GetLexem("Algorithm")->GetAsOId());
  }
}

void EncodeHashes(TQsASN1Compiler& c, TQsHashAlgorithm hash, const std::string& mgfOId, TQsHashAlgorithm mgfHash) {
  if (hash == haNone || mgfHash == haNone) throw EQsError(seUnknownHashAlgorithm);
  if (hash != haSHA1) c.GetLexem("HashAlgorithm")->GetLexem("Algorithm")->SetAsOId(CipherFactory::HashToOID(hash));
  if (mgfHash != haSHA1) {
    TQsLexemInfo* mgf = c.GetLexem("MaskGenAlgorithm");
    mgf->GetLexem("Algorithm")->SetAsOId(mgfOId);
    mgf->GetLexem("Parameters")->GetLexem("Algorithm")->SetAsOId(CipherFactory::HashToOID(mgfHash));
  }
}

}  // namespace

// ---- TQsPSSParams ----

void TQsPSSParams::Assign(const TQsPSSParams* source) {
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  *this = *source;
}

void TQsPSSParams::Decode(const TBytes& data) {
  if (data.empty()) throw EQsError(seInvalidInputArgs);
  TQsASN1Compiler c;
  if (!c.ParseBytes(asn1_RSASSA_PSS_PARAMS_DESC, data)) throw EQsError(seWrongDataFormat);
  TQsHashAlgorithm hash, mgfHash;
  DecodeHashes(c, hash, mgfHash);
  TQsLexemInfo* salt = c.GetLexem("SaltLength");
  TQsLexemInfo* trailer = c.GetLexem("TrailerField");
  const std::int64_t saltValue = salt->GetIsNull() ? 20 : salt->GetAsInteger();
  const std::int64_t trailerValue = trailer->GetIsNull() ? 0 : trailer->GetAsInteger();
  // The range is checked on the 64-bit values, before the narrowing casts: 2147483648 is refused
  // here instead of turning negative.
  if (saltValue < 0 || saltValue > INT32_MAX || trailerValue < 0 || trailerValue > INT32_MAX)
    throw EQsError(seWrongDataFormat);
  HashAlgorithm = hash;
  MaskGenHashAlgorithm = mgfHash;
  SaltLength = static_cast<std::int32_t>(saltValue);
  TrailerField = static_cast<std::int32_t>(trailerValue);
}

TBytes TQsPSSParams::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_RSASSA_PSS_PARAMS_DESC);
  EncodeHashes(c, HashAlgorithm, MaskGenAlgorithm, MaskGenHashAlgorithm);
  // A salt of 20 is omitted and Decode puts it back; a salt of 32 is written.
  if (SaltLength != 20) c.GetLexem("SaltLength")->SetAsInteger(SaltLength);
  if (TrailerField != 0) c.GetLexem("TrailerField")->SetAsInteger(TrailerField);
  return c.Build();
}

// ---- TQsOAEPParams ----

void TQsOAEPParams::SetHashAlgorithm(TQsHashAlgorithm value) {
  if (value == HashAlgorithm) return;
  HashAlgorithm = value;
  // An empty LabelHash means "not computed", so the next GetLabelHash hashes the label with the
  // new algorithm.
  LabelHash.clear();
}

void TQsOAEPParams::Assign(const TQsOAEPParams* source) {
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  HashAlgorithm = source->HashAlgorithm;
  MaskGenAlgorithm = source->MaskGenAlgorithm;
  MaskGenHashAlgorithm = source->MaskGenHashAlgorithm;
  Label = source->Label;
  // The source's cached digest is not copied; it is computed again on demand.
  LabelHash.clear();
}

void TQsOAEPParams::SetLabel(const TBytes& value) {
  Label = value;
  LabelHash.clear();
}

const TBytes& TQsOAEPParams::GetLabelHash() {
  // The returned reference is to the cache itself, so its content lasts only until a setter,
  // Assign or Decode empties it.
  if (LabelHash.empty()) LabelHash = CipherFactory::CreateHash(HashAlgorithm)->ComputeHash(Label);
  return LabelHash;
}

void TQsOAEPParams::Decode(const TBytes& data) {
  if (data.empty()) throw EQsError(seInvalidInputArgs);
  TQsASN1Compiler c;
  if (!c.ParseBytes(asn1_RSAES_OAEP_PARAMS_DESC, data)) throw EQsError(seWrongDataFormat);
  TQsHashAlgorithm hash, mgfHash;
  DecodeHashes(c, hash, mgfHash);
  SetHashAlgorithm(hash);
  MaskGenHashAlgorithm = mgfHash;
  SetLabel(TBytes());
}

TBytes TQsOAEPParams::Encode() const {
  if (!Label.empty()) throw EQsError(seInvalidInputArgs);
  TQsASN1Compiler c;
  c.Parse(asn1_RSAES_OAEP_PARAMS_DESC);
  EncodeHashes(c, HashAlgorithm, MaskGenAlgorithm, MaskGenHashAlgorithm);
  return c.Build();
}
