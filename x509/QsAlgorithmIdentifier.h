// X.509/CMS AlgorithmIdentifier values (the RSASSA-PSS and RSAES-OAEP
// parameters they carry live in keys/key/QsRSAParams.h).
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
#include "keys/asn1/QsASN1.h"
#include "keys/key/QsRSAParams.h"
#include "x509/QsOIdNames.h"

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
