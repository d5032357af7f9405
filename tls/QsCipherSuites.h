// The cipher-suite description table (47 rows, one per
// TQsSSLCipherAlgorithm), the code lookups of suites, signature schemes and
// named curves, and the cipher-suite collection that settings objects
// publish.
//
// Guarantees:
// - Lookups by code never raise for suites and signature schemes (unknown
//   codes give caNone and 255); curve lookups raise seInvalidEllipticCurveName
//   or seUnknownEllipticCurveId.
// - The curve columns come from the one named-curve table of CipherFactory;
//   nothing here keeps a second copy.
// - Every version set holds only versions for which the suite is defined:
//   the SHA-256/SHA-384 CBC suites and the AEAD suites TLS 1.2, the RC4
//   suites SSL 3.0 and TLS 1.0, the single-DES suites up to TLS 1.1, the
//   three suites without a key exchange TLS 1.3.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsPersistent.h"
#include "crypto/QsAlgorithmSupport.h"
#include "tls/QsSSLTypes.h"

// The key exchange a suite's name implies (kxNone for the TLS 1.3 suites and
// the placeholder row).
enum TQsSSLKeyExchange : std::uint8_t { kxNone, kxDH_anon, kxRSA, kxDHE_RSA, kxECDHE_RSA, kxECDHE_ECDSA };
// The ephemeral elliptic-curve key exchanges.
constexpr bool IsECDHEKeyExchange(TQsSSLKeyExchange exchange) {
  return exchange == kxECDHE_RSA || exchange == kxECDHE_ECDSA;
}

// One row of the suite table. CipherMode: cmECB for the stream cipher, cmCBC,
// or cmGCM for every AEAD suite (AES-GCM and ChaCha20-Poly1305). IVSize: the
// CBC IV, the 4-byte implicit salt of TLS 1.2 AES-GCM, or the 12-byte fixed
// IV of ChaCha20-Poly1305 and of the TLS 1.3 suites. Hash: the MAC hash of
// stream and CBC suites, the PRF/transcript hash of AEAD suites.
struct TCipherSuiteInfo {
  std::uint16_t Code;
  const char* Name;
  TQsSSLKeyExchange KeyExchange;
  TCipherClass CipherClass;  // null for caNone
  TCipherMode CipherMode;
  int KeySize;
  int IVSize;
  TQsHashAlgorithm Hash;
  TQsSSLProtocols Protocols;
};

class TCipherSuites {
 public:
  TCipherSuites() = delete;

  // The row of a suite (caNone included).
  static const TCipherSuiteInfo& GetInfo(TQsSSLCipherAlgorithm algorithm);
  // The suite of a 16-bit code; caNone for 0x0000 and any unknown code.
  static TQsSSLCipherAlgorithm CodeToCipherAlgorithm(std::uint16_t code);
  // The suite's two code bytes (high first) at buffer[offset];
  // seInvalidInputArgs when they do not fit.
  static void WriteCipherSuiteCode(TQsSSLCipherAlgorithm algorithm, TBytes& buffer, int offset);
  static std::string CipherAlgorithmToName(TQsSSLCipherAlgorithm algorithm);
  // Accepts the table name, the IANA name ("TLS_..._WITH_...") and either
  // with '-' for '_', ASCII case-insensitively apart from the exact-case
  // "TLS_" and "WITH_"; seInvalidCipherAlgorithm otherwise.
  static TQsSSLCipherAlgorithm NameToCipherAlgorithm(const std::string& name);

  // The scheme ordinal of a code, or 255 for a code not among the 15.
  static int CodeToSignatureScheme(std::uint16_t code);
  static std::uint16_t SignatureSchemeToCode(TQsSSLSignatureScheme scheme) {
    return SignatureSchemeTable[scheme].Code;
  }
  static std::uint16_t NamedGroupToCode(TQsKExNamedGroupType group) { return NamedGroupCodes[group]; }
  // The group of a NamedGroup code; false for an unknown code.
  static bool TryCodeToNamedGroup(std::uint16_t code, TQsKExNamedGroupType& group);

  // The curve of a NamedGroup code (the 26 curve groups only);
  // seInvalidEllipticCurveName otherwise (FFDHE codes included).
  static TQsECName CodeToNamedCurve(std::uint16_t code);
  // The curve whose OID / SSH name equals the text ASCII
  // case-insensitively; seUnknownEllipticCurveId otherwise.
  static TQsECName OIdToECName(const std::string& oid);
  static TQsECName SSHNameToECName(const std::string& name);
  static std::string ECNameToOId(TQsECName curve);
  static std::string ECNameToSSHName(TQsECName curve);
  // The curve's parameter row (field size, P, A, B, Gx, Gy, N, OID, SSH
  // name); seUnknownEllipticCurveId for a value outside the list.
  static const TNamedCurveParameters& GetCurveParameters(TQsECName curve);
};

// One suite of a preference list; its text form is the suite's table name.
class TQsSSLCipherSuiteItem : public TQsCollectionItem {
 public:
  TQsSSLCipherAlgorithm GetCipherAlgorithm() const { return CipherAlgorithm; }
  void SetCipherAlgorithm(TQsSSLCipherAlgorithm value) { CipherAlgorithm = value; }
  std::string GetAsString() const override;
  // Parses a suite name (see NameToCipherAlgorithm); a refused name leaves
  // the item unchanged.
  void SetAsString(const std::string& text) override;
  // Copies CipherAlgorithm from another suite item (other items: nothing).
  void Assign(const TQsCollectionItem& source) override;

 private:
  TQsSSLCipherAlgorithm CipherAlgorithm = caNone;
};

// Suites in preference order.
class TQsSSLCipherSuites : public TQsCollection {
 public:
  explicit TQsSSLCipherSuites(TObject* owner);
  TQsSSLCipherSuiteItem* GetItem(int index) const {
    return static_cast<TQsSSLCipherSuiteItem*>(TQsCollection::GetItem(index));
  }
  // Copies the value into the item at index.
  void SetItem(int index, const TQsSSLCipherSuiteItem& value);
  TQsSSLCipherSuiteItem* Add() { return static_cast<TQsSSLCipherSuiteItem*>(TQsCollection::Add()); }
  // Appends an item for the suite.
  TQsSSLCipherSuiteItem* Add(TQsSSLCipherAlgorithm algorithm);
  // The items' suites in collection order.
  void GetCipherAlgorithms(std::vector<TQsSSLCipherAlgorithm>& algorithms) const;
};
