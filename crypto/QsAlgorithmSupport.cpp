// CipherFactory tables: ciphers, hashes, HMACs, public-key and signature
// algorithms, key exchange, compression and the named curves.
#include "crypto/QsAlgorithmSupport.h"

#include <cstring>
#include <iterator>

#include "base/QsUtils.h"
#include "crypto/QsCipher.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"

namespace {

bool SameText(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }
bool SameExact(const std::string& a, const char* b) { return b && a == b; }

template <class T, std::size_t N>
bool InRange(int value, const T (&)[N]) {
  return value >= 0 && static_cast<std::size_t>(value) < N;
}

struct TCipherRow {
  TCipherClass Class;
  TCipherMode Mode;
  int KeySize;
  int BlockSize;
  const char* SSHName;
  const char* OID;
};
const TCipherRow Ciphers[] = {
    {&TCipher_Rijndael::ClassInfo, cmCTR, 32, 16, "aes256-ctr", nullptr},
    {&TCipher_Rijndael::ClassInfo, cmCTR, 24, 16, "aes192-ctr", nullptr},
    {&TCipher_Rijndael::ClassInfo, cmCTR, 16, 16, "aes128-ctr", nullptr},
    {&TCipher_Blowfish::ClassInfo, cmCTR, 32, 8, "blowfish-ctr", nullptr},
    {&TCipher_Rijndael::ClassInfo, cmCBC, 32, 16, "aes256-cbc", "2.16.840.1.101.3.4.1.42"},
    {&TCipher_Rijndael::ClassInfo, cmCBC, 24, 16, "aes192-cbc", "2.16.840.1.101.3.4.1.22"},
    {&TCipher_Rijndael::ClassInfo, cmCBC, 16, 16, "aes128-cbc", "2.16.840.1.101.3.4.1.2"},
    {&TCipher_Blowfish::ClassInfo, cmCBC, 16, 8, "blowfish-cbc", nullptr},
    {&TCipher_Cast128::ClassInfo, cmCBC, 16, 8, "cast128-cbc", nullptr},
    {&TCipher_3DES::ClassInfo, cmCBC, 24, 8, "3des-cbc", "1.2.840.113549.3.7"},
};
// The order SSHNameToCipher tries the names in.
const TQsSymmetricAlgorithm CipherNameOrder[] = {saAES256_ctr, saAES192_ctr, saAES128_ctr, saAES256_cbc,
                                                 saAES192_cbc, saAES128_cbc, saBlowfish_ctr, saBlowfish_cbc,
                                                 saCast128_cbc, saTripleDES_cbc};

const TCipherClass CipherExClasses[] = {&TCipher_1DES::ClassInfo,     &TCipher_3DES::ClassInfo,
                                        &TCipher_Blowfish::ClassInfo, &TCipher_Rijndael::ClassInfo,
                                        &TCipher_Rijndael::ClassInfo, &TCipher_Rijndael::ClassInfo,
                                        &TCipher_Cast128::ClassInfo,  &TCipher_RC2::ClassInfo,
                                        &TCipher_RC4::ClassInfo};

struct THashRow {
  THashClass Class;
  const char* Name;
  const char* OID;
};
const THashRow Hashes[] = {
    {nullptr, "NONE", nullptr},
    {&THash_SHA1::ClassInfo, "SHA1", "1.3.14.3.2.26"},
    {&THash_SHA2_256::ClassInfo, "SHA256", "2.16.840.1.101.3.4.2.1"},
    {&THash_SHA2_512::ClassInfo, "SHA512", "2.16.840.1.101.3.4.2.3"},
    {&THash_SHA2_224::ClassInfo, "SHA224", "2.16.840.1.101.3.4.2.4"},
    {&THash_SHA2_384::ClassInfo, "SHA384", "2.16.840.1.101.3.4.2.2"},
    {&THash_MD5::ClassInfo, "MD5", "1.2.840.113549.2.5"},
    {&THash_MD4::ClassInfo, "MD4", "1.2.840.113549.2.4"},
    {&THash_MD2::ClassInfo, "MD2", "1.2.840.113549.2.2"},
};
const TQsHashAlgorithm HashOIDOrder[] = {haSHA1, haSHA2_256, haSHA2_384, haSHA2_512, haSHA2_224, haMD5, haMD4, haMD2};

struct THMACRow {
  TQsHashAlgorithm Hash;
  const char* SSHName;
};
const THMACRow HMACs[] = {
    {haSHA2_256, "hmac-sha2-256-etm@openssh.com"}, {haSHA2_512, "hmac-sha2-512-etm@openssh.com"},
    {haSHA2_224, "hmac-sha2-224-etm@openssh.com"}, {haSHA2_384, "hmac-sha2-384-etm@openssh.com"},
    {haSHA2_256, "hmac-sha2-256"},                 {haSHA2_512, "hmac-sha2-512"},
    {haSHA2_224, "hmac-sha2-224"},                 {haSHA2_384, "hmac-sha2-384"},
    {haSHA1, "hmac-sha1-etm@openssh.com"},         {haSHA1, "hmac-sha1"},
    {haMD5, "hmac-md5"},
};

struct TAsymRow {
  const char* Name;
  const char* SSHName;
  const char* HostKeyList;
};
const TAsymRow Asymmetric[] = {
    {"DSA", "ssh-dss", "ssh-dss"},
    {"RSA", "ssh-rsa", "rsa-sha2-256,rsa-sha2-512,ssh-rsa"},
    {"EC", "ecdsa", "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519"},
};

const char* const KeyExchanges[] = {
    "curve25519-sha256,curve25519-sha256@libssh.org",
    "ecdh-sha2-nistp521",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp256",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group14-sha256",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group1-sha1",
    "diffie-hellman-group-exchange-sha1",
};

const char* const Compressions[] = {"none", "zlib", "zlib@openssh.com"};

struct TSignatureRow {
  const char* OID;
  TQsHashAlgorithm Hash;
  bool Writable;
};
const TSignatureRow Signatures[] = {
    {nullptr, haNone, false},
    {"1.2.840.113549.1.1.1", haNone, true},
    {"1.2.840.113549.1.1.10", haNone, true},
    {"1.2.840.113549.1.1.5", haSHA1, true},
    {"1.2.840.113549.1.1.11", haSHA2_256, true},
    {"1.2.840.113549.1.1.14", haSHA2_224, true},
    {"1.2.840.113549.1.1.13", haSHA2_512, true},
    {"1.2.840.113549.1.1.12", haSHA2_384, true},
    {"1.2.840.113549.1.1.4", haMD5, true},
    {"1.2.840.113549.1.1.3", haMD4, true},
    {"1.2.840.113549.1.1.2", haMD2, true},
    {"1.2.840.10040.4.1", haNone, true},
    {"1.2.840.10040.4.3", haSHA1, true},
    {"2.16.840.1.101.3.4.3.2", haSHA2_256, true},
    {"2.16.840.1.101.3.4.3.1", haSHA2_224, true},
    {"1.2.840.10045.4.1", haNone, false},
    {"1.2.840.10045.4.3.1", haNone, false},
    {"1.2.840.10045.4.3.2", haNone, false},
    {"1.2.840.10045.4.3.3", haNone, false},
    {"1.2.840.10045.4.3.4", haNone, false},
};

struct TCurveRow {
  const char* SSHName;
  int Size;
};
const TCurveRow Curves[] = {
    {"ssh-ed25519", 32},      {"1.3.132.0.8", 20},  {"1.3.132.0.30", 20}, {"1.3.132.0.9", 20},
    {"nistp192", 24},         {"1.3.132.0.31", 24}, {"nistp224", 28},     {"1.3.132.0.32", 28},
    {"nistp256", 32},         {"1.3.132.0.10", 32}, {"nistp384", 48},     {"nistp521", 66},
    {"1.3.132.0.2", 21},      {"1.3.132.0.15", 21}, {"nistk163", 21},     {"1.3.132.0.24", 25},
    {"1.3.132.0.25", 25},     {"nistb233", 30},     {"nistk233", 30},     {"1.3.132.0.3", 30},
    {"1.3.132.0.17", 36},     {"nistk283", 36},     {"nistb409", 52},     {"nistk409", 52},
    {"1.3.132.0.39", 72},     {"nistt571", 72},
};
static_assert(std::size(Curves) == sect571k1 + 1, "one row per named curve");

const TCipherRow& CipherRow(TQsSymmetricAlgorithm algorithm) {
  if (!InRange(algorithm, Ciphers)) QsUtils::RaiseError(seInvalidCipherAlgorithm);
  return Ciphers[algorithm];
}

const THashRow& HashRow(TQsHashAlgorithm algorithm) {
  if (!InRange(algorithm, Hashes)) QsUtils::RaiseError(seInvalidHashAlgorithm);
  return Hashes[algorithm];
}

const THMACRow& HMACRow(TQsHMACAlgorithm algorithm) {
  if (!InRange(algorithm, HMACs)) QsUtils::RaiseError(seInvalidHashAlgorithm);
  return HMACs[algorithm];
}

const TAsymRow& AsymRow(TQsAsymmetricAlgorithm algorithm) {
  if (!InRange(algorithm, Asymmetric)) QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
  return Asymmetric[algorithm];
}

const TCurveRow& CurveRow(TQsECName curve) {
  if (!InRange(curve, Curves)) QsUtils::RaiseError(seUnknownEllipticCurveId);
  return Curves[curve];
}

}  // namespace

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TQsSymmetricAlgorithm algorithm, const TBytes& key,
                                                                 const TBytes& iv) {
  const TCipherRow& row = CipherRow(algorithm);
  auto cipher = row.Class->Create();
  cipher->SetMode(row.Mode);
  cipher->SetKey(key);
  cipher->SetIV(iv);
  return cipher;
}

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipherEx(TQsSymmetricAlgorithmEx algorithm,
                                                                   TCipherMode mode) {
  if (!InRange(algorithm, CipherExClasses)) QsUtils::RaiseError(seInvalidCipherAlgorithm);
  auto cipher = CipherExClasses[algorithm]->Create();
  cipher->SetMode(mode);
  return cipher;
}

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TQsHashAlgorithm algorithm) {
  return GetHashClass(algorithm)->Create();
}

THashClass CipherFactory::GetHashClass(TQsHashAlgorithm algorithm) {
  const THashRow& row = HashRow(algorithm);
  if (!row.Class) QsUtils::RaiseError(seInvalidHashAlgorithm);
  return row.Class;
}

RefPtr<IHashTransform> CipherFactory::CreateHMAC(TQsHMACAlgorithm algorithm, const TBytes& key) {
  return RefPtr<IHashTransform>(new THMAC(Hashes[HMACRow(algorithm).Hash].Class, key));
}

int CipherFactory::GetHMACSize(TQsHMACAlgorithm algorithm) { return GetHashSize(HMACRow(algorithm).Hash); }
int CipherFactory::GetKeySize(TQsSymmetricAlgorithm algorithm) { return CipherRow(algorithm).KeySize; }
int CipherFactory::GetBlockSize(TQsSymmetricAlgorithm algorithm) { return CipherRow(algorithm).BlockSize; }

int CipherFactory::GetHashSize(TQsHashAlgorithm algorithm) {
  const THashRow& row = HashRow(algorithm);
  return row.Class ? row.Class->DigestSize() : 0;
}

std::string CipherFactory::CipherToSSHName(TQsSymmetricAlgorithm algorithm) { return CipherRow(algorithm).SSHName; }

TQsSymmetricAlgorithm CipherFactory::SSHNameToCipher(const std::string& name) {
  for (TQsSymmetricAlgorithm a : CipherNameOrder)
    if (SameText(name, Ciphers[a].SSHName)) return a;
  QsUtils::RaiseError(seInvalidCipherAlgorithm);
}

std::string CipherFactory::AsymmetricAlgorithmToSSHName(TQsAsymmetricAlgorithm algorithm) {
  return AsymRow(algorithm).SSHName;
}

std::string CipherFactory::AsymmetricAlgorithmToSSHKeyName(TQsAsymmetricAlgorithm algorithm, TQsECName curve) {
  const TAsymRow& row = AsymRow(algorithm);
  if (algorithm != aaEC) return row.SSHName;
  const std::string name = ECNameToSSHName(curve);
  return curve == x25519 ? name : "ecdsa-sha2-" + name;
}

std::string CipherFactory::HostKeyAlgorithmList(TQsAsymmetricAlgorithm algorithm) {
  return AsymRow(algorithm).HostKeyList;
}

TQsHashAlgorithm CipherFactory::SignatureHashForKey(TQsAsymmetricAlgorithm algorithm, TQsECName curve) {
  AsymRow(algorithm);
  if (algorithm != aaEC) return haSHA1;
  if (curve == x25519) return haNone;
  const int bits = 8 * ECNameSize(curve);
  if (bits > 384) return haSHA2_512;
  if (bits > 256) return haSHA2_384;
  return haSHA2_256;
}

TQsAsymmetricAlgorithm CipherFactory::SSHNameToAsymmetricAlgorithm(const std::string& name) {
  if (SameText(name, "ssh-dss")) return aaDSA;
  for (const char* rsa : {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"})
    if (SameText(name, rsa)) return aaRSA;
  if (SameText(name, "ssh-ed25519") || (name.size() >= 5 && SameText(name.substr(0, 5), "ecdsa"))) return aaEC;
  QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
}

TQsHashAlgorithm CipherFactory::SSHNameToSignatureHash(const std::string& name) {
  static const struct {
    const char* Name;
    TQsHashAlgorithm Hash;
  } known[] = {{"rsa-sha2-256", haSHA2_256},        {"ecdsa-sha2-nistp256", haSHA2_256},
               {"ecdsa-sha2-nistp384", haSHA2_384}, {"rsa-sha2-512", haSHA2_512},
               {"ecdsa-sha2-nistp521", haSHA2_512}, {"ssh-ed25519", haNone},
               {"ssh-rsa", haSHA1},                 {"ssh-dss", haSHA1}};
  for (const auto& k : known)
    if (SameText(name, k.Name)) return k.Hash;
  QsUtils::RaiseError(seUnknownSignatureAlgorithm);
}

std::string CipherFactory::AsymmetricAlgorithmToName(TQsAsymmetricAlgorithm algorithm) {
  return AsymRow(algorithm).Name;
}

TQsAsymmetricAlgorithm CipherFactory::NameToAsymmetricAlgorithm(const std::string& name) {
  for (std::size_t i = 0; i < std::size(Asymmetric); ++i)
    if (SameText(name, Asymmetric[i].Name)) return static_cast<TQsAsymmetricAlgorithm>(i);
  QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
}

std::string CipherFactory::HashToName(TQsHashAlgorithm algorithm) { return HashRow(algorithm).Name; }

TQsHashAlgorithm CipherFactory::NameToHash(const std::string& name) {
  for (std::size_t i = 0; i < std::size(Hashes); ++i)
    if (SameText(name, Hashes[i].Name)) return static_cast<TQsHashAlgorithm>(i);
  QsUtils::RaiseError(seInvalidHashAlgorithm);
}

std::string CipherFactory::HMACToSSHName(TQsHMACAlgorithm algorithm) { return HMACRow(algorithm).SSHName; }

TQsHMACAlgorithm CipherFactory::SSHNameToHMAC(const std::string& name) {
  for (std::size_t i = 0; i < std::size(HMACs); ++i)
    if (SameExact(name, HMACs[i].SSHName)) return static_cast<TQsHMACAlgorithm>(i);
  QsUtils::RaiseError(seInvalidHashAlgorithm);
}

std::string CipherFactory::CompressionToSSHName(TQsCompressionAlgorithm algorithm) {
  if (!InRange(algorithm, Compressions)) QsUtils::RaiseError(seInvalidCompressionAlgorithm);
  return Compressions[algorithm];
}

TQsCompressionAlgorithm CipherFactory::SSHNameToCompression(const std::string& name) {
  for (std::size_t i = 0; i < std::size(Compressions); ++i)
    if (SameExact(name, Compressions[i])) return static_cast<TQsCompressionAlgorithm>(i);
  QsUtils::RaiseError(seInvalidCompressionAlgorithm);
}

std::string CipherFactory::KeyExchangeToSSHName(TQsKeyExchangeAlgorithm algorithm) {
  if (!InRange(algorithm, KeyExchanges)) QsUtils::RaiseError(seInvalidKeyExchangeAlgorithm);
  return KeyExchanges[algorithm];
}

TQsKeyExchangeAlgorithm CipherFactory::SSHNameToKeyExchange(const std::string& name) {
  if (name == "curve25519-sha256" || name == "curve25519-sha256@libssh.org") return keCurve25519Sha256;
  for (std::size_t i = 1; i < std::size(KeyExchanges); ++i)
    if (SameExact(name, KeyExchanges[i])) return static_cast<TQsKeyExchangeAlgorithm>(i);
  QsUtils::RaiseError(seInvalidKeyExchangeAlgorithm);
}

std::string CipherFactory::HashToOID(TQsHashAlgorithm algorithm) {
  if (!InRange(algorithm, Hashes) || !Hashes[algorithm].OID) QsUtils::RaiseError(seUnknownHashAlgorithm);
  return Hashes[algorithm].OID;
}

TQsHashAlgorithm CipherFactory::OIDToHash(const std::string& oid) {
  if (oid.empty()) return haNone;
  for (TQsHashAlgorithm h : HashOIDOrder)
    if (SameText(oid, Hashes[h].OID)) return h;
  QsUtils::RaiseError(seUnknownHashAlgorithm);
}

std::string CipherFactory::SignatureAlgorithmToOID(TQsSignatureAlgorithm algorithm) {
  if (!InRange(algorithm, Signatures) || !Signatures[algorithm].Writable)
    QsUtils::RaiseError(seUnknownSignatureAlgorithm);
  return Signatures[algorithm].OID;
}

TQsSignatureAlgorithm CipherFactory::OIDToSignatureAlgorithm(const std::string& oid) {
  if (oid.empty()) return saUnknown;
  for (std::size_t i = 1; i < std::size(Signatures); ++i)
    if (SameText(oid, Signatures[i].OID)) return static_cast<TQsSignatureAlgorithm>(i);
  QsUtils::RaiseError(seUnknownSignatureAlgorithm);
}

TQsHashAlgorithm CipherFactory::SignatureAlgorithmToHash(TQsSignatureAlgorithm algorithm) {
  if (!InRange(algorithm, Signatures)) QsUtils::RaiseError(seUnknownSignatureAlgorithm);
  return Signatures[algorithm].Hash;
}

std::string CipherFactory::CipherToOID(TQsSymmetricAlgorithm algorithm) {
  if (!InRange(algorithm, Ciphers) || !Ciphers[algorithm].OID) QsUtils::RaiseError(seCipherNotSupported);
  return Ciphers[algorithm].OID;
}

TQsSymmetricAlgorithm CipherFactory::OIDToCipher(const std::string& oid) {
  for (std::size_t i = 0; i < std::size(Ciphers); ++i)
    if (SameText(oid, Ciphers[i].OID)) return static_cast<TQsSymmetricAlgorithm>(i);
  QsUtils::RaiseError(seCipherNotSupported);
}

std::string CipherFactory::ECNameToSSHName(TQsECName curve) { return CurveRow(curve).SSHName; }
int CipherFactory::ECNameSize(TQsECName curve) { return CurveRow(curve).Size; }
