// The RSA padding modes and the RSASSA-PSS and RSAES-OAEP parameters of
// RFC 8017, shared by the key objects (which sign and encrypt with them) and
// the X.509/CMS algorithm identifiers (which carry them in DER).
//
// Guarantees: the defaults are those of RFC 8017 (SHA-1, MGF1 with SHA-1,
// salt length 20); Decode changes nothing unless the whole DER value is
// accepted; the OAEP label hash is recomputed whenever the hash changes.
#pragma once

#include <cstdint>
#include <string>

#include "base/QsLogger.h"
#include "rtl/RtlTypes.h"

// Signature and encryption padding of RSA keys. Scoped, because the
// cipher layer's block padding already uses the name pmNone.
enum class TQsPaddingMode { pmPKCS1, pmPKCS2, pmOAEP, pmPSS, pmNone };

// RSASSA-PSS-params with the defaults of RFC 8017.
class TQsPSSParams {
 public:
  TQsHashAlgorithm HashAlgorithm = haSHA1;
  std::string MaskGenAlgorithm = "1.2.840.113549.1.1.8";
  TQsHashAlgorithm MaskGenHashAlgorithm = haSHA1;
  std::int32_t SaltLength = 20;
  std::int32_t TrailerField = 0;  // 0: not given

  void SetDefaults() { *this = TQsPSSParams(); }
  // Copies all fields; nullptr raises seInvalidInputArgs.
  void Assign(const TQsPSSParams* source);
  // From DER; empty data seInvalidInputArgs, a mismatch seWrongDataFormat,
  // an MGF other than MGF1 seUnknownMGFId, an unknown hash
  // seUnknownHashAlgorithm.
  void Decode(const TBytes& data);
  // DER with only the fields that differ from their defaults (empty when
  // all are defaults); a hash of haNone raises seUnknownHashAlgorithm.
  TBytes Encode() const;
};

// RSAES-OAEP-params (the label is always empty).
class TQsOAEPParams {
 public:
  TQsHashAlgorithm GetHashAlgorithm() const { return HashAlgorithm; }
  // Discards the cached label hash when the value changes.
  void SetHashAlgorithm(TQsHashAlgorithm value);
  std::string MaskGenAlgorithm = "1.2.840.113549.1.1.8";
  TQsHashAlgorithm MaskGenHashAlgorithm = haSHA1;

  // Copies the hashes and the MGF; nullptr raises seInvalidInputArgs.
  void Assign(const TQsOAEPParams* source);
  // The label L of RFC 8017 7.1 (empty by default); discards the cached
  // label hash.
  const TBytes& GetLabel() const { return Label; }
  void SetLabel(const TBytes& value);
  // The digest of the label under HashAlgorithm (computed once).
  const TBytes& GetLabelHash();
  void Decode(const TBytes& data);
  // The RSAES-OAEP-params DER; seInvalidInputArgs when a label is set (the
  // encoded form carries the empty label only).
  TBytes Encode() const;

 private:
  TQsHashAlgorithm HashAlgorithm = haSHA1;
  TBytes Label;
  TBytes LabelHash;
};
