// X.509/CMS AlgorithmIdentifier values and the RSASSA-PSS and RSAES-OAEP
// parameters of RFC 8017.
//
// An identifier holds its OID and the complete DER of its parameters:
// empty means absent and 05 00 means NULL; neither is turned into the
// other. The signature subclass keeps its hash, padding and PSS parameters
// in step with the OID through UpdateAlgorithm. A read-only identifier
// refuses every change with seChangingReadOnlyObject before anything
// changes.
#pragma once

#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "keys/QsASN1.h"
#include "x509/QsOIdNames.h"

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
  // The digest of the empty label under HashAlgorithm (computed once).
  const TBytes& GetLabelHash();
  void Decode(const TBytes& data);
  TBytes Encode() const;

 private:
  TQsHashAlgorithm HashAlgorithm = haSHA1;
  TBytes LabelHash;
};

class TQsASN1AlgorithmIdentifier : public TQsPersistent {
 public:
  TQsASN1AlgorithmIdentifier() = default;
  TQsASN1AlgorithmIdentifier(const TQsASN1AlgorithmIdentifier&) = delete;
  TQsASN1AlgorithmIdentifier& operator=(const TQsASN1AlgorithmIdentifier&) = delete;

  const TQsOId& GetAlgorithm() const { return Algorithm; }
  const TBytes& GetParameters() const { return Parameters; }
  bool GetReadOnly() const { return ReadOnly; }
  // Sets the flag on the identifier and its OID.
  void SetReadOnly(bool flag);
  void CheckReadOnly() const;

  // A new writable TQsASN1AlgorithmIdentifier (always of this base class)
  // with the same OID and parameters.
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Source must be an identifier (seAssignError); copies OID and
  // parameters, then UpdateAlgorithm.
  void Assign(const TQsPersistent* source) override;
  // Empty OID and parameters, then UpdateAlgorithm.
  void Clear();
  // rsaEncryption with NULL parameters, then UpdateAlgorithm.
  void SetRSAEncryption();
  void SetAlgorithm(const TQsOId& oid);
  void SetAlgorithmText(const std::string& oid);
  void SetParameters(const TBytes& data);
  // Fills the identifier from a decoded AlgorithmIdentifier node (children
  // "Algorithm" and "Parameters"); works on a read-only identifier too.
  void Decode(TQsLexemInfo* node);
  // Writes OID and (when not empty) parameters into an AlgorithmIdentifier
  // node of a tree being built.
  void WriteTo(TQsLexemInfo* node) const;

 protected:
  // Called after every change of the OID or the parameters.
  virtual void UpdateAlgorithm() {}

  TQsOId Algorithm;
  TBytes Parameters;
  bool ReadOnly = false;
};

class TQsSignatureAlgorithmIdentifier : public TQsASN1AlgorithmIdentifier {
 public:
  TQsHashAlgorithm GetHashAlgorithm() const { return HashAlgorithm; }
  TQsPaddingMode GetPaddingMode() const { return PaddingMode; }
  const TQsPSSParams& GetPSSParams() const { return PSSParams; }

 protected:
  // Hash and padding from the OID table; seUnknownHashAlgorithm for any
  // other OID (the earlier results stay); PSS parameters decoded for
  // RSASSA-PSS, defaults otherwise.
  void UpdateAlgorithm() override;

 private:
  TQsHashAlgorithm HashAlgorithm = haNone;
  TQsPaddingMode PaddingMode = TQsPaddingMode::pmPKCS1;
  TQsPSSParams PSSParams;
};

class TQsASN1AlgorithmIdentifiers : public TQsPersistentObjectListOf<TQsASN1AlgorithmIdentifier> {
 public:
  TQsASN1AlgorithmIdentifier* GetAlgorithmIdentifier(int index) const { return GetItem(index); }
  void SetAlgorithmIdentifier(int index, std::unique_ptr<TQsASN1AlgorithmIdentifier> item) {
    SetItem(index, std::move(item));
  }
};
