// CipherFactory: every table row round-trips, names and OIDs agree with
// `ssh -Q cipher|mac|kex|key|compression` and `openssl asn1parse -genstr
// OID:...` (names pasted below), refusals carry their codes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>

#include "CryptoTestUtil.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCipher.h"
#include "crypto/QsHash.h"

using CryptoTest::CodeOf;

// Each row is checked in both directions, name to value and value to name, and then a cipher is
// built from the sizes the row gives. The same row therefore ties the size lookups, the name
// lookups and the factory together.
TEST(AlgorithmSupportTest, CipherTable) {
  struct Row {
    TQsSymmetricAlgorithm A;
    const char* Class;
    TCipherMode Mode;
    // Sizes in bytes: aes256 has a 32-byte key, 256 / 8. Blowfish is the row to watch, as its key
    // is 32 bytes in CTR mode but 16 in CBC mode.
    int Key, Block;
    const char* Name;
  } rows[] = {{saAES256_ctr, "TCipher_Rijndael", cmCTR, 32, 16, "aes256-ctr"},
              {saAES192_ctr, "TCipher_Rijndael", cmCTR, 24, 16, "aes192-ctr"},
              {saAES128_ctr, "TCipher_Rijndael", cmCTR, 16, 16, "aes128-ctr"},
              {saBlowfish_ctr, "TCipher_Blowfish", cmCTR, 32, 8, "blowfish-ctr"},
              {saAES256_cbc, "TCipher_Rijndael", cmCBC, 32, 16, "aes256-cbc"},
              {saAES192_cbc, "TCipher_Rijndael", cmCBC, 24, 16, "aes192-cbc"},
              {saAES128_cbc, "TCipher_Rijndael", cmCBC, 16, 16, "aes128-cbc"},
              {saBlowfish_cbc, "TCipher_Blowfish", cmCBC, 16, 8, "blowfish-cbc"},
              {saCast128_cbc, "TCipher_Cast128", cmCBC, 16, 8, "cast128-cbc"},
              {saTripleDES_cbc, "TCipher_3DES", cmCBC, 24, 8, "3des-cbc"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(CipherFactory::GetKeySize(r.A), r.Key);
    EXPECT_EQ(CipherFactory::GetBlockSize(r.A), r.Block);
    EXPECT_EQ(CipherFactory::CipherToSSHName(r.A), r.Name);
    EXPECT_EQ(CipherFactory::SSHNameToCipher(r.Name), r.A);
    // Key and IV get different fill bytes because their lengths can coincide. For aes128 both are
    // 16 bytes, so only the 0x22 fill shows that the IV check below sees the IV and not the key.
    auto c = CipherFactory::CreateCipher(r.A, TBytes(r.Key, 0x11), TBytes(r.Block, 0x22));
    EXPECT_STREQ(c->ClassName(), r.Class);
    EXPECT_EQ(c->GetMode(), r.Mode);
    EXPECT_TRUE(c->IsInitialized());
    EXPECT_EQ(c->IV, TBytes(r.Block, 0x22));
  }
  // Cipher names are matched without regard to case, unlike the MAC, key exchange and compression
  // names tested further down.
  EXPECT_EQ(CipherFactory::SSHNameToCipher("AES128-CTR"), saAES128_ctr);
  EXPECT_EQ(CodeOf([] { CipherFactory::SSHNameToCipher("aes128-gcm@openssh.com"); }), seInvalidCipherAlgorithm);
  // The ten rows leave 10 as a value that must be refused. An enumerator added with that value
  // needs a row above and a new out-of-range number here.
  EXPECT_EQ(CodeOf([] { CipherFactory::GetKeySize(static_cast<TQsSymmetricAlgorithm>(10)); }),
            seInvalidCipherAlgorithm);
  // OIDs: aes-256-cbc, aes-192-cbc, aes-128-cbc, des-ede3-cbc.
  EXPECT_EQ(CipherFactory::CipherToOID(saAES256_cbc), "2.16.840.1.101.3.4.1.42");
  EXPECT_EQ(CipherFactory::CipherToOID(saTripleDES_cbc), "1.2.840.113549.3.7");
  // Only CBC ciphers go through the OID round trip. A CTR cipher is a valid algorithm without an
  // OID, hence the "not supported" code below instead of the "invalid" one.
  for (auto a : {saAES256_cbc, saAES192_cbc, saAES128_cbc, saTripleDES_cbc})
    EXPECT_EQ(CipherFactory::OIDToCipher(CipherFactory::CipherToOID(a)), a);
  EXPECT_EQ(CodeOf([] { CipherFactory::CipherToOID(saAES128_ctr); }), seCipherNotSupported);
  // An empty OID is an error for ciphers. The hash and signature lookups treat it differently and
  // return their "none" value.
  EXPECT_EQ(CodeOf([] { CipherFactory::OIDToCipher(""); }), seCipherNotSupported);
  EXPECT_EQ(CodeOf([] { CipherFactory::OIDToCipher("1.2.3"); }), seCipherNotSupported);
}

// The second factory function takes an algorithm and a mode but no key, so the result must report
// itself as uninitialised, where CreateCipher returns a cipher ready for use. The three AES sizes
// share one class, so the class name alone does not tell them apart.
TEST(AlgorithmSupportTest, CipherEx) {
  struct Row {
    TQsSymmetricAlgorithmEx A;
    const char* Class;
  } rows[] = {{sa_DES, "TCipher_1DES"},         {sa_TripleDES, "TCipher_3DES"},  {sa_Blowfish, "TCipher_Blowfish"},
              {sa_AES128, "TCipher_Rijndael"},  {sa_AES192, "TCipher_Rijndael"}, {sa_AES256, "TCipher_Rijndael"},
              {sa_Cast128, "TCipher_Cast128"},  {sa_RC2, "TCipher_RC2"},        {sa_RC4, "TCipher_RC4"}};
  for (const Row& r : rows) {
    auto c = CipherFactory::CreateCipherEx(r.A, cmCBC);
    EXPECT_STREQ(c->ClassName(), r.Class);
    EXPECT_EQ(c->GetMode(), cmCBC);
    EXPECT_FALSE(c->IsInitialized());
  }
  // Nine rows are listed, and 9 must be refused. The code expected is the one for a bad algorithm,
  // whatever mode is passed with it.
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateCipherEx(static_cast<TQsSymmetricAlgorithmEx>(9), cmECB); }),
            seInvalidCipherAlgorithm);
}

TEST(AlgorithmSupportTest, HashTable) {
  struct Row {
    TQsHashAlgorithm A;
    // Digest length in bytes, for example 384 / 8 = 48 for SHA384.
    int Size;
    const char *Name, *OID;
  } rows[] = {{haSHA1, 20, "SHA1", "1.3.14.3.2.26"},
              {haSHA2_256, 32, "SHA256", "2.16.840.1.101.3.4.2.1"},
              {haSHA2_512, 64, "SHA512", "2.16.840.1.101.3.4.2.3"},
              {haSHA2_224, 28, "SHA224", "2.16.840.1.101.3.4.2.4"},
              {haSHA2_384, 48, "SHA384", "2.16.840.1.101.3.4.2.2"},
              {haMD5, 16, "MD5", "1.2.840.113549.2.5"},
              {haMD4, 16, "MD4", "1.2.840.113549.2.4"},
              {haMD2, 16, "MD2", "1.2.840.113549.2.2"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(CipherFactory::GetHashSize(r.A), r.Size);
    // Hashing an empty input compares the real digest length with the table, so a row that creates
    // the wrong hash class shows up when the lengths differ. Hashes of equal length, such as the
    // three 16-byte ones, are not told apart by this check.
    EXPECT_EQ(CipherFactory::CreateHash(r.A)->ComputeHash(TBytes{}).size(), static_cast<std::size_t>(r.Size));
    EXPECT_EQ(CipherFactory::HashToName(r.A), r.Name);
    EXPECT_EQ(CipherFactory::NameToHash(r.Name), r.A);
    EXPECT_EQ(CipherFactory::HashToOID(r.A), r.OID);
    EXPECT_EQ(CipherFactory::OIDToHash(r.OID), r.A);
  }
  // haNone is a valid value for the size and name lookups, giving 0 and "NONE", but it has no
  // class and no OID. The two directions are not symmetric: an empty OID reads as haNone, while
  // asking for the OID of haNone throws.
  EXPECT_EQ(CipherFactory::GetHashSize(haNone), 0);
  EXPECT_EQ(CipherFactory::HashToName(haNone), "NONE");
  EXPECT_EQ(CipherFactory::NameToHash("sha256"), haSHA2_256);
  EXPECT_EQ(CipherFactory::OIDToHash(""), haNone);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateHash(haNone); }), seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHashClass(haNone); }), seInvalidHashAlgorithm);
  // OID lookups fail with seUnknownHashAlgorithm, while failures by name, class or size use
  // seInvalidHashAlgorithm. Callers that branch on the code depend on this split.
  EXPECT_EQ(CodeOf([] { CipherFactory::HashToOID(haNone); }), seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::OIDToHash("1.2.3.4"); }), seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::NameToHash("SHA3"); }), seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHashSize(static_cast<TQsHashAlgorithm>(9)); }), seInvalidHashAlgorithm);
}

TEST(AlgorithmSupportTest, HMACTable) {
  // Names as `ssh -Q mac` lists them (the sha2-224/384 forms follow the
  // same pattern).
  struct Row {
    TQsHMACAlgorithm A;
    // Tag length in bytes, set by the underlying hash alone. An etm name and its plain counterpart
    // therefore have the same size.
    int Size;
    const char* Name;
  } rows[] = {{hmacSHA2_256_etm, 32, "hmac-sha2-256-etm@openssh.com"},
              {hmacSHA2_512_etm, 64, "hmac-sha2-512-etm@openssh.com"},
              {hmacSHA2_224_etm, 28, "hmac-sha2-224-etm@openssh.com"},
              {hmacSHA2_384_etm, 48, "hmac-sha2-384-etm@openssh.com"},
              {hmacSHA2_256, 32, "hmac-sha2-256"},
              {hmacSHA2_512, 64, "hmac-sha2-512"},
              {hmacSHA2_224, 28, "hmac-sha2-224"},
              {hmacSHA2_384, 48, "hmac-sha2-384"},
              {hmacSHA1_etm, 20, "hmac-sha1-etm@openssh.com"},
              {hmacSHA1, 20, "hmac-sha1"},
              {hmacMD5, 16, "hmac-md5"}};
  for (const Row& r : rows) {
    EXPECT_EQ(CipherFactory::GetHMACSize(r.A), r.Size);
    EXPECT_EQ(CipherFactory::HMACToSSHName(r.A), r.Name);
    EXPECT_EQ(CipherFactory::SSHNameToHMAC(r.Name), r.A);
    // The key is five bytes of value 1. HMAC accepts a key of any length, so it need not match the
    // tag size.
    EXPECT_EQ(CipherFactory::CreateHMAC(r.A, TBytes(5, 1))->GetHashSize(), r.Size);
  }
  // RFC 4231 case 2: HMAC-SHA-256 with key "Jefe".
  auto mac = CipherFactory::CreateHMAC(hmacSHA2_256_etm, TBytes{'J', 'e', 'f', 'e'});
  const std::string msg = "what do ya want for nothing?";
  // The etm variant must still give the plain RFC tag: encrypt-then-MAC changes which bytes the
  // protocol authenticates, not how the HMAC is computed.
  TBytes tag = mac->ComputeHash(TBytes(msg.begin(), msg.end()));
  // First and last byte of the 32-byte tag, enough to notice a wrong hash, a wrong key or a
  // truncated result.
  EXPECT_EQ(tag[0], 0x5b);
  EXPECT_EQ(tag[31], 0x43);
  // MAC names are case-sensitive, so the upper-case form of a listed name is refused.
  EXPECT_EQ(CodeOf([] { CipherFactory::SSHNameToHMAC("HMAC-SHA1"); }), seInvalidHashAlgorithm);
}

TEST(AlgorithmSupportTest, PublicKeyAlgorithms) {
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToName(aaDSA), "DSA");
  EXPECT_EQ(CipherFactory::NameToAsymmetricAlgorithm("rsa"), aaRSA);
  EXPECT_EQ(CipherFactory::NameToAsymmetricAlgorithm("EC"), aaEC);
  EXPECT_EQ(CodeOf([] { CipherFactory::NameToAsymmetricAlgorithm("ED448"); }), seInvalidPublicKeyAlgorithm);
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToSSHName(aaEC), "ecdsa");
  // The lists are comma-separated and compared as whole strings, so the order of the entries is
  // part of the contract. SSH negotiation reads such lists as an order of preference.
  EXPECT_EQ(CipherFactory::HostKeyAlgorithmList(aaRSA), "rsa-sha2-256,rsa-sha2-512,ssh-rsa");
  // Ed25519 is listed under aaEC; it has no key type of its own here and is told apart by the
  // curve value x25519.
  EXPECT_EQ(CipherFactory::HostKeyAlgorithmList(aaEC),
            "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519");
  EXPECT_EQ(CodeOf([] { CipherFactory::HostKeyAlgorithmList(static_cast<TQsAsymmetricAlgorithm>(3)); }),
            seInvalidPublicKeyAlgorithm);
  // Key names as `ssh -Q key` lists them.
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaEC, secp256r1), "ecdsa-sha2-nistp256");
  // The curve selects the suffix of an EC key name. A curve without a NIST name in SSH uses its
  // OID instead, so secp256k1 becomes "ecdsa-sha2-" followed by "1.3.132.0.10".
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaEC, secp521r1), "ecdsa-sha2-nistp521");
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaEC, x25519), "ssh-ed25519");
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaEC, secp256k1), "ecdsa-sha2-1.3.132.0.10");
  // For RSA the curve argument has no effect: x25519 would give "ssh-ed25519" with aaEC but gives
  // "ssh-rsa" here.
  EXPECT_EQ(CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaRSA, x25519), "ssh-rsa");
  // The curves run from 0 to 25, so 26 is the first value past the end.
  EXPECT_EQ(CodeOf([] { CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaEC, static_cast<TQsECName>(26)); }),
            seUnknownEllipticCurveId);
  for (const char* n : {"ssh-ed25519", "ecdsa-sha2-nistp384", "ECDSA"})
    EXPECT_EQ(CipherFactory::SSHNameToAsymmetricAlgorithm(n), aaEC) << n;
  // The hash part of the name is dropped, as rsa-sha2-512 is still an RSA key.
  // SSHNameToSignatureHash is the lookup that keeps it.
  EXPECT_EQ(CipherFactory::SSHNameToAsymmetricAlgorithm("rsa-sha2-512"), aaRSA);
  EXPECT_EQ(CipherFactory::SSHNameToAsymmetricAlgorithm("ssh-dss"), aaDSA);
  EXPECT_EQ(CodeOf([] { CipherFactory::SSHNameToAsymmetricAlgorithm("ssh-ed448"); }), seInvalidPublicKeyAlgorithm);
}

TEST(AlgorithmSupportTest, SignatureHashes) {
  struct Row {
    const char* Name;
    TQsHashAlgorithm Hash;
  } rows[] = {{"rsa-sha2-256", haSHA2_256}, {"ecdsa-sha2-nistp256", haSHA2_256}, {"ecdsa-sha2-nistp384", haSHA2_384},
              {"rsa-sha2-512", haSHA2_512}, {"ECDSA-SHA2-NISTP521", haSHA2_512}, {"ssh-ed25519", haNone},
              {"ssh-rsa", haSHA1},          {"ssh-dss", haSHA1}};
  // Ed25519 expects haNone because the scheme does its own hashing of the message. The upper-case
  // row shows that these names are matched without regard to case.
  for (const Row& r : rows) EXPECT_EQ(CipherFactory::SSHNameToSignatureHash(r.Name), r.Hash) << r.Name;
  // An unknown name is refused, not taken as SHA-1.
  for (const char* n : {"ssh-ed448", "", "rsa-sha2-384", "ecdsa-sha2-nistk163"})
    EXPECT_EQ(CodeOf([n] { CipherFactory::SSHNameToSignatureHash(n); }), seUnknownSignatureAlgorithm) << n;

  // The curve does not count for RSA and DSA. With aaEC the same two curves would give haNone and
  // SHA-384, but here both calls give SHA-1.
  EXPECT_EQ(CipherFactory::SignatureHashForKey(aaRSA, x25519), haSHA1);
  EXPECT_EQ(CipherFactory::SignatureHashForKey(aaDSA, secp384r1), haSHA1);
  // For ECDSA the hash follows the curve size, as in RFC 5656: up to 256 bits SHA-256, up to 384
  // bits SHA-384, above that SHA-512. So sect239k1 takes SHA-256, sect283k1 SHA-384 and sect409r1
  // SHA-512.
  struct Curve {
    TQsECName C;
    TQsHashAlgorithm Hash;
  } curves[] = {{x25519, haNone},        {secp160r1, haSHA2_256}, {secp256k1, haSHA2_256}, {sect239k1, haSHA2_256},
                {secp384r1, haSHA2_384}, {sect283k1, haSHA2_384}, {sect283r1, haSHA2_384}, {secp521r1, haSHA2_512},
                {sect409r1, haSHA2_512}, {sect571k1, haSHA2_512}, {sect233r1, haSHA2_256}};
  for (const Curve& c : curves) EXPECT_EQ(CipherFactory::SignatureHashForKey(aaEC, c.C), c.Hash) << c.C;
}

TEST(AlgorithmSupportTest, CurveNames) {
  // SSH names of RFC 5656 and the SEC 2 OIDs (openssl ecparam -name <curve>
  // -outform DER) for the curves without one.
  struct Row {
    TQsECName C;
    const char* Name;
    // Bytes of one field element, the bit size rounded up: 521 bits need 66 bytes, since 65 hold
    // only 520, and 163 bits need 21.
    int Size;
  } rows[] = {{x25519, "ssh-ed25519", 32},    {secp160r1, "1.3.132.0.8", 20},  {secp160r2, "1.3.132.0.30", 20},
              {secp160k1, "1.3.132.0.9", 20}, {secp192r1, "nistp192", 24},     {secp192k1, "1.3.132.0.31", 24},
              {secp224r1, "nistp224", 28},    {secp224k1, "1.3.132.0.32", 28}, {secp256r1, "nistp256", 32},
              {secp256k1, "1.3.132.0.10", 32}, {secp384r1, "nistp384", 48},    {secp521r1, "nistp521", 66},
              {sect163r1, "1.3.132.0.2", 21}, {sect163r2, "1.3.132.0.15", 21}, {sect163k1, "nistk163", 21},
              {sect193r1, "1.3.132.0.24", 25}, {sect193r2, "1.3.132.0.25", 25}, {sect233r1, "nistb233", 30},
              {sect233k1, "nistk233", 30},    {sect239k1, "1.3.132.0.3", 30},  {sect283r1, "1.3.132.0.17", 36},
              {sect283k1, "nistk283", 36},    {sect409r1, "nistb409", 52},     {sect409k1, "nistk409", 52},
              {sect571r1, "1.3.132.0.39", 72}, {sect571k1, "nistt571", 72}};
  for (const Row& r : rows) {
    EXPECT_EQ(CipherFactory::ECNameToSSHName(r.C), r.Name);
    EXPECT_EQ(CipherFactory::ECNameSize(r.C), r.Size);
  }
}

TEST(AlgorithmSupportTest, KeyExchangeAndCompression) {
  // Names as `ssh -Q kex` and `ssh -Q compression` list them.
  const char* kex[] = {"curve25519-sha256,curve25519-sha256@libssh.org", "ecdh-sha2-nistp521", "ecdh-sha2-nistp384",
                       "ecdh-sha2-nistp256", "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512",
                       "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256", "diffie-hellman-group14-sha1",
                       "diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1"};
  // The array is indexed by the enum value, so its order must be that of TQsKeyExchangeAlgorithm.
  // Inserting an enumerator in the middle shifts every later entry.
  for (int i = 0; i < 11; ++i) {
    const auto a = static_cast<TQsKeyExchangeAlgorithm>(i);
    EXPECT_EQ(CipherFactory::KeyExchangeToSSHName(a), kex[i]);
    // Entry 0 is written as two names joined by a comma, the form sent in a proposal. A peer's
    // choice is a single name, so the two halves are looked up separately after the loop.
    if (i > 0) {
      EXPECT_EQ(CipherFactory::SSHNameToKeyExchange(kex[i]), a);
    }
  }
  EXPECT_EQ(CipherFactory::SSHNameToKeyExchange("curve25519-sha256"), keCurve25519Sha256);
  EXPECT_EQ(CipherFactory::SSHNameToKeyExchange("curve25519-sha256@libssh.org"), keCurve25519Sha256);
  EXPECT_EQ(CodeOf([] { CipherFactory::SSHNameToKeyExchange("ECDH-SHA2-NISTP256"); }), seInvalidKeyExchangeAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::KeyExchangeToSSHName(static_cast<TQsKeyExchangeAlgorithm>(11)); }),
            seInvalidKeyExchangeAlgorithm);
  EXPECT_EQ(CipherFactory::CompressionToSSHName(csaZLibOpenSSH), "zlib@openssh.com");
  EXPECT_EQ(CipherFactory::SSHNameToCompression("none"), csaNone);
  EXPECT_EQ(CipherFactory::SSHNameToCompression("zlib"), csaZLib);
  EXPECT_EQ(CodeOf([] { CipherFactory::SSHNameToCompression("ZLIB"); }), seInvalidCompressionAlgorithm);
}

TEST(AlgorithmSupportTest, SignatureAlgorithmOIDs) {
  // OID names from openssl asn1parse: 1.1.14 sha224WithRSAEncryption,
  // 2.16.840.1.101.3.4.3.1 dsa_with_SHA224, 1.2.840.10045.4.3.2 ecdsa-with-SHA256.
  const char* oids[] = {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1.10", "1.2.840.113549.1.1.5",
                        "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.14", "1.2.840.113549.1.1.13",
                        "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.3",
                        "1.2.840.113549.1.1.2", "1.2.840.10040.4.1", "1.2.840.10040.4.3",
                        "2.16.840.1.101.3.4.3.2", "2.16.840.1.101.3.4.3.1", "1.2.840.10045.4.1",
                        "1.2.840.10045.4.3.1", "1.2.840.10045.4.3.2", "1.2.840.10045.4.3.3",
                        "1.2.840.10045.4.3.4"};
  // Parallel to oids, index by index. The last five entries are the ECDSA OIDs, for which this
  // lookup gives haNone even where the OID names a hash.
  const TQsHashAlgorithm hashes[] = {haNone, haNone, haSHA1, haSHA2_256, haSHA2_224, haSHA2_512, haSHA2_384,
                                     haMD5, haMD4, haMD2, haNone, haSHA1, haSHA2_256, haSHA2_224,
                                     haNone, haNone, haNone, haNone, haNone};
  for (int i = 0; i < 19; ++i) {
    // The arrays start at enum value 1 because saUnknown has no OID; it is tested after the loop.
    const auto a = static_cast<TQsSignatureAlgorithm>(i + 1);
    EXPECT_EQ(CipherFactory::OIDToSignatureAlgorithm(oids[i]), a) << oids[i];
    EXPECT_EQ(CipherFactory::SignatureAlgorithmToHash(a), hashes[i]) << oids[i];
    // Values up to saDSA_SHA224 convert in both directions. The ECDSA ones behind it can only be
    // read from an OID, and the reverse lookup must throw. The comparison relies on the order of
    // the enum.
    if (a <= saDSA_SHA224)
      EXPECT_EQ(CipherFactory::SignatureAlgorithmToOID(a), oids[i]);
    else
      EXPECT_EQ(CodeOf([a] { CipherFactory::SignatureAlgorithmToOID(a); }), seUnknownSignatureAlgorithm);
  }
  // An empty OID means "not given" and yields saUnknown, while an OID that is present but not in
  // the table throws.
  EXPECT_EQ(CipherFactory::OIDToSignatureAlgorithm(""), saUnknown);
  EXPECT_EQ(CipherFactory::SignatureAlgorithmToHash(saUnknown), haNone);
  EXPECT_EQ(CodeOf([] { CipherFactory::SignatureAlgorithmToOID(saUnknown); }), seUnknownSignatureAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::OIDToSignatureAlgorithm("1.2.840.113549.1.1.99"); }),
            seUnknownSignatureAlgorithm);
}

namespace {

// The value of a field of `openssl ecparam -param_enc explicit -text`: its
// hex block (or the hex of an inline "n (0xh)" value), upper case, without
// leading zeros.
std::string EcparamField(const std::string& text, const std::string& label) {
  // The leading newline ties the label to the start of a line, so a short label such as "A" is not
  // found inside other text. A label on the very first line would not match.
  const std::size_t at = text.find("\n" + label + ":");
  // "?" is not a hex digit, so a missing field cannot equal a table value and the comparison fails
  // visibly.
  if (at == std::string::npos) return "?";
  // The search starts at at + 1 because text[at] is itself a newline. After it, pos is the end of
  // the label's line.
  std::size_t pos = text.find('\n', at + 1);
  // The 2 covers the newline before the label and the colon after it. With at = 10 and the label
  // "A", the value starts at 13.
  const std::string inlineValue = text.substr(at + label.size() + 2, pos - at - label.size() - 2);
  std::string hex;
  const std::size_t paren = inlineValue.find("(0x");
  if (paren != std::string::npos) {
    // Takes what lies between "(0x" and ")". For " 7 (0x7)" paren is 3 and the closing bracket is
    // at 7, so 7 - 3 - 3 = 1 digit is copied.
    hex = inlineValue.substr(paren + 3, inlineValue.find(')', paren) - paren - 3);
  } else {
    // The value is a block of indented lines after the label, and the first line without a leading
    // space ends it. A plain inline "0" also comes this way: no indented line follows, hex stays
    // empty and the result is "0".
    ++pos;
    while (pos < text.size() && text[pos] == ' ') {
      const std::size_t end = text.find('\n', pos);
      // Keeping only hex digits drops the indentation and the colons between bytes.
      for (char c : text.substr(pos, end - pos))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
      pos = end + 1;
    }
  }
  // Needed for the inline form, whose digits were copied as they stood; the block digits are
  // already upper case.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // openssl puts a 00 byte before a number whose top bit is set, so "00FF" and "FF" must compare
  // equal. A value of zeros only becomes "0", not an empty string.
  const std::size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

// Brings table constants into the form EcparamField returns. It does not change case, so the
// constants have to be upper case already.
std::string StripZeros(const std::string& hex) {
  const std::size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

}  // namespace

// The domain parameters of the named-curve table are the SEC 2 numbers as
// openssl reports them; the kinds and OIDs are those of SEC 2 / RFC 5480.
TEST(AlgorithmSupportTest, NamedCurveParameters) {
  // x25519, value 0, is left out because it is not checked against openssl; its name slot is empty
  // and its row is tested after the loop.
  for (int i = secp160r1; i <= sect571k1; ++i) {
    const TNamedCurveParameters& row = CipherFactory::NamedCurveParameters(static_cast<TQsECName>(i));
    // The row found for a value must carry that same value, which catches rows out of enum order.
    EXPECT_EQ(row.Curve, i);
    SCOPED_TRACE(row.OId);
    // openssl's names of the curves (X9.62 names for two of them).
    static const char* const names[] = {"", "secp160r1", "secp160r2", "secp160k1", "prime192v1", "secp192k1",
                                        "secp224r1", "secp224k1", "prime256v1", "secp256k1", "secp384r1",
                                        "secp521r1", "sect163r1", "sect163r2", "sect163k1", "sect193r1",
                                        "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1",
                                        "sect283k1", "sect409r1", "sect409k1", "sect571r1", "sect571k1"};
    std::string text;
    FILE* p = popen(("openssl ecparam -param_enc explicit -text -noout -name " + std::string(names[i]) +
                     " 2>/dev/null")
                        .c_str(),
                    "r");
    // popen succeeds once the shell starts, even if openssl is not installed. That case, and a
    // curve openssl does not know, leaves the text empty and is caught by the check after pclose.
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // Closed before the next assertion, which would otherwise leave the function with the pipe
    // open.
    pclose(p);
    ASSERT_FALSE(text.empty()) << "openssl ecparam " << names[i];
    const bool binary = text.find("characteristic-two-field") != std::string::npos;
    EXPECT_EQ(row.Kind, binary ? eckBinary : eckPrime);
    // For binary fields openssl prints a "Polynomial" instead of a "Prime", so P is compared for
    // prime curves only.
    if (!binary) {
      EXPECT_EQ(StripZeros(row.P), EcparamField(text, "Prime"));
    }
    EXPECT_EQ(StripZeros(row.A), EcparamField(text, "A"));
    EXPECT_EQ(StripZeros(row.B), EcparamField(text, "B"));
    EXPECT_EQ(StripZeros(row.N), EcparamField(text, "Order"));
    const std::string g = EcparamField(text, "Generator (uncompressed)");
    // An uncompressed point is 04, X, Y, and stripping the zero leaves "4". With Size = 32 that is
    // 1 + 2 * 64 = 129 digits. The assertion must stop the test, because the substr calls below
    // cut at fixed positions.
    ASSERT_EQ(g.size(), static_cast<std::size_t>(1 + 4 * row.Size));  // "4" and X, Y
    // X is digits 1 to 2 * Size and Y the rest. Each half is stripped again, as a coordinate can
    // begin with zeros of its own.
    EXPECT_EQ(StripZeros(row.Gx), StripZeros(g.substr(1, 2 * row.Size)));
    EXPECT_EQ(StripZeros(row.Gy), StripZeros(g.substr(1 + 2 * row.Size)));
  }
  EXPECT_EQ(CipherFactory::ECNameToOId(secp256r1), "1.2.840.10045.3.1.7");
  EXPECT_EQ(CipherFactory::ECNameToOId(sect163k1), "1.3.132.0.1");
  // The OID is that of X25519 key agreement, although the SSH name of the same enum value is
  // "ssh-ed25519".
  EXPECT_EQ(CipherFactory::ECNameToOId(x25519), "1.3.101.110");
  // The curve has a kind of its own, neither prime nor binary, so code that switches on Kind has
  // three cases to handle. Its P is 2^255 - 19, which is why the constant ends in ED.
  EXPECT_EQ(CipherFactory::NamedCurveParameters(x25519).Kind, eckX25519);
  EXPECT_EQ(std::string(CipherFactory::NamedCurveParameters(x25519).P),
            "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED");
  EXPECT_THROW(CipherFactory::NamedCurveParameters(static_cast<TQsECName>(26)), EQsError);
}
