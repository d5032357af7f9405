// Algorithm identifiers and RSA parameters (see QsAlgorithmIdentifier.h).
#include "x509/QsAlgorithmIdentifier.h"

#include "base/QsConsts.h"
#include "crypto/QsAlgorithmSupport.h"

namespace {

const char* const MGF1 = "1.2.840.113549.1.1.8";

struct TSignatureRow {
  const char* OId;
  TQsHashAlgorithm Hash;
  TQsPaddingMode Padding;
};

const TSignatureRow SignatureRows[] = {
    {"1.3.101.112", haNone, TQsPaddingMode::pmNone},
    {"1.3.101.110", haNone, TQsPaddingMode::pmNone},
    {"1.2.840.113549.1.1.5", haSHA1, TQsPaddingMode::pmPKCS1},
    {"1.2.840.10040.4.3", haSHA1, TQsPaddingMode::pmNone},
    {"1.2.840.10045.4.1", haSHA1, TQsPaddingMode::pmNone},
    {"1.2.840.113549.1.1.10", haSHA1, TQsPaddingMode::pmPSS},
    {"1.2.840.113549.1.1.11", haSHA2_256, TQsPaddingMode::pmPKCS1},
    {"2.16.840.1.101.3.4.3.2", haSHA2_256, TQsPaddingMode::pmNone},
    {"1.2.840.10045.4.3.2", haSHA2_256, TQsPaddingMode::pmNone},
    {"1.2.840.113549.1.1.14", haSHA2_224, TQsPaddingMode::pmPKCS1},
    {"2.16.840.1.101.3.4.3.1", haSHA2_224, TQsPaddingMode::pmNone},
    {"1.2.840.10045.4.3.1", haSHA2_224, TQsPaddingMode::pmNone},
    {"1.2.840.113549.1.1.13", haSHA2_512, TQsPaddingMode::pmPKCS1},
    {"1.2.840.10045.4.3.4", haSHA2_512, TQsPaddingMode::pmNone},
    {"1.2.840.113549.1.1.12", haSHA2_384, TQsPaddingMode::pmPKCS1},
    {"1.2.840.10045.4.3.3", haSHA2_384, TQsPaddingMode::pmNone},
    {"1.2.840.113549.1.1.4", haMD5, TQsPaddingMode::pmPKCS1},
    {"1.2.840.113549.1.1.3", haMD4, TQsPaddingMode::pmPKCS1},
    {"1.2.840.113549.1.1.2", haMD2, TQsPaddingMode::pmPKCS1},
};

// Reads hash and MGF-hash of PSS or OAEP parameters from a decoded tree.
void DecodeHashes(TQsASN1Compiler& c, TQsHashAlgorithm& hash, TQsHashAlgorithm& mgfHash) {
  TQsLexemInfo* h = c.GetLexem("HashAlgorithm");
  hash = h->GetIsNull() ? haSHA1 : CipherFactory::OIDToHash(h->GetLexem("Algorithm")->GetAsOId());
  TQsLexemInfo* mgf = c.GetLexem("MaskGenAlgorithm");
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
  if (SaltLength != 20) c.GetLexem("SaltLength")->SetAsInteger(SaltLength);
  if (TrailerField != 0) c.GetLexem("TrailerField")->SetAsInteger(TrailerField);
  return c.Build();
}

// ---- TQsOAEPParams ----

void TQsOAEPParams::SetHashAlgorithm(TQsHashAlgorithm value) {
  if (value == HashAlgorithm) return;
  HashAlgorithm = value;
  LabelHash.clear();
}

void TQsOAEPParams::Assign(const TQsOAEPParams* source) {
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  HashAlgorithm = source->HashAlgorithm;
  MaskGenAlgorithm = source->MaskGenAlgorithm;
  MaskGenHashAlgorithm = source->MaskGenHashAlgorithm;
  LabelHash.clear();
}

const TBytes& TQsOAEPParams::GetLabelHash() {
  if (LabelHash.empty()) LabelHash = CipherFactory::CreateHash(HashAlgorithm)->ComputeHash(TBytes());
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
}

TBytes TQsOAEPParams::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_RSAES_OAEP_PARAMS_DESC);
  EncodeHashes(c, HashAlgorithm, MaskGenAlgorithm, MaskGenHashAlgorithm);
  return c.Build();
}

// ---- TQsASN1AlgorithmIdentifier ----

void TQsASN1AlgorithmIdentifier::SetReadOnly(bool flag) {
  ReadOnly = flag;
  Algorithm.SetReadOnly(flag);
}

void TQsASN1AlgorithmIdentifier::CheckReadOnly() const {
  if (ReadOnly) throw EQsError(seChangingReadOnlyObject);
}

std::unique_ptr<TQsPersistent> TQsASN1AlgorithmIdentifier::Clone() const {
  auto copy = std::make_unique<TQsASN1AlgorithmIdentifier>();
  copy->Assign(this);
  return copy;
}

void TQsASN1AlgorithmIdentifier::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsASN1AlgorithmIdentifier*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  CheckReadOnly();
  if (other == this) return;
  Algorithm.Assign(&other->Algorithm);
  Parameters = other->Parameters;
  UpdateAlgorithm();
}

void TQsASN1AlgorithmIdentifier::Clear() {
  CheckReadOnly();
  Algorithm.SetValue(std::string());
  Parameters.clear();
  UpdateAlgorithm();
}

void TQsASN1AlgorithmIdentifier::SetRSAEncryption() {
  CheckReadOnly();
  Algorithm.SetValue("1.2.840.113549.1.1.1");
  Parameters = TBytes{0x05, 0x00};
  UpdateAlgorithm();
}

void TQsASN1AlgorithmIdentifier::SetAlgorithm(const TQsOId& oid) {
  CheckReadOnly();
  Algorithm.Assign(&oid);
  UpdateAlgorithm();
}

void TQsASN1AlgorithmIdentifier::SetAlgorithmText(const std::string& oid) {
  CheckReadOnly();
  Algorithm.SetValue(oid);
  UpdateAlgorithm();
}

void TQsASN1AlgorithmIdentifier::SetParameters(const TBytes& data) {
  CheckReadOnly();
  Parameters = data;
  UpdateAlgorithm();
}

void TQsASN1AlgorithmIdentifier::Decode(TQsLexemInfo* node) {
  const bool wasReadOnly = ReadOnly;
  SetReadOnly(false);
  try {
    Algorithm.SetValue(node->GetLexem("Algorithm")->GetAsOId());
    TQsLexemInfo* params = node->GetLexem("Parameters");
    Parameters = params->GetIsNull() ? TBytes() : params->GetEncodedData();
    UpdateAlgorithm();
  } catch (...) {
    SetReadOnly(wasReadOnly);
    throw;
  }
  SetReadOnly(wasReadOnly);
}

void TQsASN1AlgorithmIdentifier::WriteTo(TQsLexemInfo* node) const {
  node->GetLexem("Algorithm")->SetAsOId(Algorithm.GetValue());
  if (!Parameters.empty()) node->GetLexem("Parameters")->SetEncodedData(Parameters);
}

// ---- TQsSignatureAlgorithmIdentifier ----

void TQsSignatureAlgorithmIdentifier::UpdateAlgorithm() {
  const std::string& oid = Algorithm.GetValue();
  for (const TSignatureRow& row : SignatureRows) {
    if (oid != row.OId) continue;
    TQsPSSParams pss;
    if (row.Padding == TQsPaddingMode::pmPSS) pss.Decode(Parameters);
    HashAlgorithm = row.Hash;
    PaddingMode = row.Padding;
    PSSParams = pss;
    return;
  }
  throw EQsError(seUnknownHashAlgorithm);
}
