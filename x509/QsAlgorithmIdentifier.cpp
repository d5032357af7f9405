// Algorithm identifiers (see QsAlgorithmIdentifier.h).
#include "x509/QsAlgorithmIdentifier.h"

#include "base/QsConsts.h"
#include "crypto/QsAlgorithmSupport.h"

namespace {

// One row of the signature table: a dotted OID with the hash and padding that UpdateAlgorithm
// reports for it.
struct TSignatureRow {
  const char* OId;
  TQsHashAlgorithm Hash;
  TQsPaddingMode Padding;
};

// Each OID occurs once and is matched by its exact text, so the order of the rows does not affect
// the result. Padding is pmPKCS1 for the RSA rows other than the RSASSA-PSS one; the DSA and ECDSA
// rows have none.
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

}  // namespace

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
  // Runs once both fields are copied, so an override does not see the new OID beside the old
  // parameters.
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
  // Set directly, not through SetParameters, so that UpdateAlgorithm runs once, with the OID and
  // its NULL already paired.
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
  // The OID carries a read-only flag of its own, so both flags are lifted while the node is read
  // and put back on either way out.
  SetReadOnly(false);
  try {
    Algorithm.SetValue(node->GetLexem("Algorithm")->GetAsOId());
    TQsLexemInfo* params = node->GetLexem("Parameters");
    // The stored octets include tag and length: a NULL is kept as the two octets 05 00, while
    // absent parameters give an empty array.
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
  // Absent parameters leave the node untouched, so no NULL is invented on output.
  if (!Parameters.empty()) node->GetLexem("Parameters")->SetEncodedData(Parameters);
}

// ---- TQsSignatureAlgorithmIdentifier ----

void TQsSignatureAlgorithmIdentifier::UpdateAlgorithm() {
  const std::string& oid = Algorithm.GetValue();
  for (const TSignatureRow& row : SignatureRows) {
    if (oid != row.OId) continue;
    TQsPSSParams pss;
    // Decoded into a local first: if this raises, hash, padding and PSS parameters all keep their
    // earlier values.
    if (row.Padding == TQsPaddingMode::pmPSS) pss.Decode(Parameters);
    // For 1.2.840.10045.4.3.2 the results are haSHA2_256, pmNone and default PSS parameters.
    HashAlgorithm = row.Hash;
    PaddingMode = row.Padding;
    PSSParams = pss;
    return;
  }
  throw EQsError(seUnknownHashAlgorithm);
}
