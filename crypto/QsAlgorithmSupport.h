// CipherFactory: the one place where the transport library's algorithm
// enumerations become algorithm objects, key/block/digest sizes, SSH names
// and ASN.1 object identifiers, and back.
//
// Every answer comes from fixed tables; nothing is stored, so every
// operation may run on any thread. A refusal raises EQsError with one code
// and creates nothing. SSHNameToSignatureHash answers only for the names it
// knows and refuses any other name (seUnknownSignatureAlgorithm) instead of
// guessing SHA-1. The named-curve table (kind, size, SEC 2 domain
// parameters, OID, SSH name) is the one table of the named curves: the key
// classes build their curve objects from it.
#pragma once

#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "crypto/QsHashAlgorithm.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/RefCounted.h"

// The arithmetic a named curve needs.
enum TQsECCurveKind { eckPrime, eckBinary, eckX25519 };

// One row of the named-curve table. P (the prime, or for a binary curve the
// reduction polynomial with one bit per term), A, B, Gx, Gy and N are
// upper-case hexadecimal text; Size is the octets of one field element.
struct TNamedCurveParameters {
  TQsECName Curve;
  TQsECCurveKind Kind;
  int Size;
  const char* P;
  const char* A;
  const char* B;
  const char* Gx;
  const char* Gy;
  const char* N;
  const char* OId;
  const char* SSHName;
};

class CipherFactory {
 public:
  CipherFactory() = delete;

  // Mode, key and IV set in that order.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TQsSymmetricAlgorithm algorithm, const TBytes& key,
                                                           const TBytes& iv);
  // No key or IV.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipherEx(TQsSymmetricAlgorithmEx algorithm, TCipherMode mode);
  static std::unique_ptr<THashAlgorithm> CreateHash(TQsHashAlgorithm algorithm);
  static THashClass GetHashClass(TQsHashAlgorithm algorithm);
  static RefPtr<IHashTransform> CreateHMAC(TQsHMACAlgorithm algorithm, const TBytes& key);
  static int GetHMACSize(TQsHMACAlgorithm algorithm);
  static int GetKeySize(TQsSymmetricAlgorithm algorithm);
  static int GetBlockSize(TQsSymmetricAlgorithm algorithm);
  // 0 for haNone.
  static int GetHashSize(TQsHashAlgorithm algorithm);

  static std::string CipherToSSHName(TQsSymmetricAlgorithm algorithm);
  static TQsSymmetricAlgorithm SSHNameToCipher(const std::string& name);
  static std::string AsymmetricAlgorithmToSSHName(TQsAsymmetricAlgorithm algorithm);
  static std::string AsymmetricAlgorithmToSSHKeyName(TQsAsymmetricAlgorithm algorithm, TQsECName curve);
  static std::string HostKeyAlgorithmList(TQsAsymmetricAlgorithm algorithm);
  static TQsHashAlgorithm SignatureHashForKey(TQsAsymmetricAlgorithm algorithm, TQsECName curve);
  static TQsAsymmetricAlgorithm SSHNameToAsymmetricAlgorithm(const std::string& name);
  static TQsHashAlgorithm SSHNameToSignatureHash(const std::string& name);
  static std::string AsymmetricAlgorithmToName(TQsAsymmetricAlgorithm algorithm);
  static TQsAsymmetricAlgorithm NameToAsymmetricAlgorithm(const std::string& name);
  static std::string HashToName(TQsHashAlgorithm algorithm);
  static TQsHashAlgorithm NameToHash(const std::string& name);
  static std::string HMACToSSHName(TQsHMACAlgorithm algorithm);
  static TQsHMACAlgorithm SSHNameToHMAC(const std::string& name);
  static std::string CompressionToSSHName(TQsCompressionAlgorithm algorithm);
  static TQsCompressionAlgorithm SSHNameToCompression(const std::string& name);
  static std::string KeyExchangeToSSHName(TQsKeyExchangeAlgorithm algorithm);
  static TQsKeyExchangeAlgorithm SSHNameToKeyExchange(const std::string& name);
  static std::string HashToOID(TQsHashAlgorithm algorithm);
  static TQsHashAlgorithm OIDToHash(const std::string& oid);
  static std::string SignatureAlgorithmToOID(TQsSignatureAlgorithm algorithm);
  static TQsSignatureAlgorithm OIDToSignatureAlgorithm(const std::string& oid);
  static TQsHashAlgorithm SignatureAlgorithmToHash(TQsSignatureAlgorithm algorithm);
  static std::string CipherToOID(TQsSymmetricAlgorithm algorithm);
  static TQsSymmetricAlgorithm OIDToCipher(const std::string& oid);

  // Named-curve facts: the SSH name ("ssh-ed25519", "nistp256", ... or the
  // OID text for curves without one) and the size in bytes.
  static std::string ECNameToSSHName(TQsECName curve);
  static int ECNameSize(TQsECName curve);
  // The curve's OID text ("1.2.840.10045.3.1.7", ...).
  static std::string ECNameToOId(TQsECName curve);
  // The curve's row; seUnknownEllipticCurveId for a value outside the list.
  static const TNamedCurveParameters& NamedCurveParameters(TQsECName curve);
};
