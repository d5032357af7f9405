// Helpers shared by the sources of the key classes (TQsKey's RSA and DSA
// operations, its DER, PKCS#8, OpenSSH and SSH public-key structures);
// internal to those classes, not part of the keys layer's interface.
#pragma once

#include <memory>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/asn1/QsASN1.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"

namespace QsVaultKeyInternal {

// Key algorithm identifiers of the DER and PKCS#8 structures.
inline constexpr const char* OidECPublicKey = "1.2.840.10045.2.1";
inline constexpr const char* OidX25519 = "1.3.101.110";
inline constexpr const char* OidEd25519 = "1.3.101.112";
inline constexpr const char* OidRSASSAPSS = "1.2.840.113549.1.1.10";

// a * b mod m (least non-negative residue).
inline std::unique_ptr<TBigInteger> MulMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m) {
  return a.Multiply(b)->Modulo(m);
}

// The number a key component holds; seBrokenKey when the component is
// missing.
inline const TBigInteger& Need(const std::unique_ptr<TBigInteger>& n) {
  if (!n) QsUtils::RaiseError(seBrokenKey);
  return *n;
}

// Binds c to data under d; false when data does not fit (structural
// defects included).
inline bool Fits(TQsASN1Compiler& c, TQsASN1Description d, const TBytes& data) {
  try {
    return c.ParseBytes(d, data);
  } catch (const EQsError&) {
    return false;
  }
}

// An INTEGER node's value, and a value into an INTEGER node.
inline std::unique_ptr<TBigInteger> Int(const TQsLexemInfo* n) {
  return TBigInteger::CreateFromBytes(n->GetAsBigInteger());
}
inline void SetInt(TQsLexemInfo* n, const TBigInteger& v) { n->SetAsBigInteger(v.GetBytes()); }

// The private numbers of a PKCS#1 RSAPrivateKey (D, P, Q, DP, DQ, U) into
// the fields of those names below node (a compiler or a node);
// seBrokenKey when one is missing.
template <class TNode>
void SetRSAPrivateInts(TNode& node, const TQsRSANumbers& rsa) {
  SetInt(node.GetLexem("D"), Need(rsa.D));
  SetInt(node.GetLexem("P"), Need(rsa.P));
  SetInt(node.GetLexem("Q"), Need(rsa.Q));
  SetInt(node.GetLexem("DP"), Need(rsa.DP));
  SetInt(node.GetLexem("DQ"), Need(rsa.DQ));
  SetInt(node.GetLexem("U"), Need(rsa.InvQ));
}

// The named curve after x25519 (up to sect571k1) whose SSH name
// (CipherFactory::ECNameToSSHName) is sshName; seUnknownEllipticCurveId
// when there is none.
inline TQsECName ECNameOfSSHName(const std::string& sshName) {
  for (int c = x25519 + 1; c <= sect571k1; ++c) {
    const auto name = static_cast<TQsECName>(c);
    if (CipherFactory::ECNameToSSHName(name) == sshName) return name;
  }
  QsUtils::RaiseError(seUnknownEllipticCurveId);
}

// True for the Curve25519 curve class (X25519 and Ed25519 keys).
inline bool IsCurve25519(const TQsCustomECCryptography* curve) {
  return curve && curve->ClassType() == &TQsECCryptographyX25519::ClassInfo;
}

}  // namespace QsVaultKeyInternal
