// The suite table against openssl's cipher list, suite-name parsing, the
// signature-scheme, group and curve lookups and the suite collection.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "../keys/ASN1TestUtil.h"
#include "crypto/QsCipher.h"
#include "tls/QsCipherSuites.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_cipher_suites_test {

using ASN1TestUtil::CodeOf;
using ASN1TestUtil::ToHex;

namespace {

// One line of `openssl ciphers -stdname -V`.
struct TOpenSSLSuite {
  // The two-byte suite code as one number, first byte high. It is the key by which rows of the
  // suite table are matched with openssl's lines.
  std::uint16_t Code;
  // StdName is the IANA name. The last four hold the values without their "Kx=", "Au=", "Enc=" and
  // "Mac=" labels.
  std::string StdName, Version, Kx, Au, Enc, Mac;
};

// Runs openssl and returns its suites by code. The options go in front of the cipher list and
// narrow the output, for instance to one protocol version. If openssl prints nothing usable the
// map is empty, so callers check its size before relying on it.
std::map<std::uint16_t, TOpenSSLSuite> OpenSSLSuites(const std::string& options) {
  ASN1TestUtil::TScratch dir;
  // ALL leaves out the suites without encryption, which COMPLEMENTOFALL adds; security level 0
  // keeps weak suites from being filtered out.
  const std::string list = "'ALL:COMPLEMENTOFALL:@SECLEVEL=0'";
  std::istringstream lines(dir.Capture("openssl ciphers -stdname -V " + options + " " + list));
  std::map<std::uint16_t, TOpenSSLSuite> suites;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string code, dash1, stdName, dash2, name, version, kx, au, enc, mac;
    // A line that lacks any of the ten fields, such as an error message, is skipped.
    if (!(f >> code >> dash1 >> stdName >> dash2 >> name >> version >> kx >> au >> enc >> mac)) continue;
    TOpenSSLSuite s;
    // The code is printed like "0xC0,0x2F": characters 2-3 give C0 and 7-8 give 2F, which combine
    // to 0xC02F.
    s.Code = static_cast<std::uint16_t>(std::stoi(code.substr(2, 2), nullptr, 16) << 8 |
                                        std::stoi(code.substr(7, 2), nullptr, 16));
    s.StdName = stdName;
    s.Version = version;
    s.Kx = kx.substr(3);
    s.Au = au.substr(3);
    s.Enc = enc.substr(4);
    s.Mac = mac.substr(4);
    suites[s.Code] = s;
  }
  return suites;
}

// Walks our table and checks each row that openssl also knows, deriving the expected values from
// openssl's text and not from a second copy of the table.
TEST(CipherSuites, TableAgreesWithOpenSSL) {
  const auto suites = OpenSSLSuites("");
  // Without this, an openssl that failed to run would leave nothing to compare.
  ASSERT_GT(suites.size(), 50u);
  int compared = 0;
  for (int i = 1; i < SSLCipherAlgorithmCount; ++i) {
    const auto alg = static_cast<TQsSSLCipherAlgorithm>(i);
    const TCipherSuiteInfo& row = TCipherSuites::GetInfo(alg);
    // Done before the lookup in openssl's list, so rows that openssl lacks still have their code
    // checked.
    EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(row.Code), alg);
    const auto it = suites.find(row.Code);
    if (it == suites.end()) continue;  // RC4, DES and 3DES are not built into this openssl
    const TOpenSSLSuite& s = it->second;
    ++compared;
    SCOPED_TRACE(s.StdName);
    // The IANA name parses back (the DH_anon names are spelt "ANON_" here).
    if (s.Au != "None") {
      EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(s.StdName), alg);
    }
    // Key exchange.
    const std::map<std::string, TQsSSLKeyExchange> kx = {{"ECDH/RSA", kxECDHE_RSA}, {"ECDH/ECDSA", kxECDHE_ECDSA},
                                                         {"DH/RSA", kxDHE_RSA},     {"DH/None", kxDH_anon},
                                                         {"RSA/RSA", kxRSA},        {"any/any", kxNone}};
    // Asserted first because at() throws on an unknown key. TLS 1.3 suites print any/any, since
    // they don't fix the key exchange, and map to kxNone.
    ASSERT_TRUE(kx.count(s.Kx + "/" + s.Au));
    EXPECT_EQ(row.KeyExchange, kx.at(s.Kx + "/" + s.Au));
    // Cipher, mode, key bits.
    const std::string bits = s.Enc.substr(s.Enc.find('(') + 1, s.Enc.find(')') - s.Enc.find('(') - 1);
    // For "AESGCM(128)" the brackets are at 6 and 10, so three characters, "128", are cut out and
    // must equal a KeySize of 16 bytes times 8.
    EXPECT_EQ(row.KeySize * 8, std::stoi(bits));
    const bool chacha = s.Enc.rfind("CHACHA20", 0) == 0;
    // The row refers to its cipher by the address of a ClassInfo object, so the pointers are
    // compared.
    EXPECT_EQ(row.CipherClass, chacha ? &TCipher_Chacha20Poly1305::ClassInfo : &TCipher_Rijndael::ClassInfo);
    // cmGCM marks every AEAD row compared here, ChaCha20-Poly1305 included, not just AES-GCM.
    EXPECT_EQ(row.CipherMode, s.Mac == "AEAD" ? cmGCM : cmCBC);
    // CBC uses a whole 16-byte AES block. TLS 1.3 and ChaCha20 derive the full 12-byte nonce from
    // the keys, while AES-GCM under TLS 1.2 derives only 4 bytes and sends the other 8 with each
    // record.
    const int iv = s.Mac != "AEAD" ? 16 : (chacha || s.Version == "TLSv1.3") ? 12 : 4;
    EXPECT_EQ(row.IVSize, iv);
    // MAC hash, or the PRF hash the IANA name ends with.
    const std::string hashName = s.Mac != "AEAD" ? s.Mac : s.StdName.substr(s.StdName.rfind('_') + 1);
    // AEAD suites have no separate MAC, so the hash is taken from the end of the name:
    // "TLS_AES_256_GCM_SHA384" gives "SHA384".
    const std::map<std::string, TQsHashAlgorithm> hashes = {
        {"SHA1", haSHA1}, {"SHA", haSHA1}, {"SHA256", haSHA2_256}, {"SHA384", haSHA2_384}};
    ASSERT_TRUE(hashes.count(hashName)) << hashName;
    EXPECT_EQ(row.Hash, hashes.at(hashName));
    // Lowest version: openssl's minimum, except that ECDHE suites with SHA-1
    // are kept usable on SSL 3.0 as well.
    const std::map<std::string, TQsSSLProtocol> min = {
        {"SSLv3", spSsl3}, {"TLSv1", spTls1}, {"TLSv1.2", spTls12}, {"TLSv1.3", spTls13}};
    const TQsSSLProtocol lowest = TQsSSLVersionHelper::LowestProtocol(row.Protocols);
    if (s.Version == "TLSv1") {
      EXPECT_LE(lowest, spTls1);
    } else {
      EXPECT_EQ(lowest, min.at(s.Version));
    }
    EXPECT_EQ(TQsSSLVersionHelper::HighestProtocol(row.Protocols), s.Version == "TLSv1.3" ? spTls13 : spTls12);
  }
  // Rows openssl doesn't know are passed over silently above; this floor keeps the test from
  // passing after comparing only a few.
  EXPECT_GE(compared, 34);
}

TEST(CipherSuites, VersionSetsMatchWhatOpenSSLOffersPerVersion) {
  // A suite usable at a version by openssl is usable there by us, and the
  // other way round.
  const std::pair<const char*, TQsSSLProtocol> versions[] = {
      {"-tls1", spTls1}, {"-tls1_1", spTls11}, {"-tls1_2", spTls12}};
  // Tells "not built into this openssl" from "not usable at this version". Both would be missing
  // from the per-version list, but only the second says anything about our table.
  const auto all = OpenSSLSuites("");
  for (const auto& [flag, version] : versions) {
    // -s limits the output to suites that can really be used with the version flag that follows
    // it.
    const auto usable = OpenSSLSuites(std::string("-s ") + flag);
    ASSERT_FALSE(usable.empty()) << flag;
    for (int i = 1; i < SSLCipherAlgorithmCount; ++i) {
      const TCipherSuiteInfo& row = TCipherSuites::GetInfo(static_cast<TQsSSLCipherAlgorithm>(i));
      if (!all.count(row.Code) || row.Protocols.Contains(spTls13)) continue;
      // Equality covers both directions. An AES-GCM suite at -tls1 must be absent from both sides,
      // an RSA suite with AES-CBC and SHA-1 present on both.
      EXPECT_EQ(row.Protocols.Contains(version), usable.count(row.Code) == 1) << row.Name << " " << flag;
    }
  }
}

TEST(CipherSuites, CodesAndNames) {
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0x0000), caNone);
  // 0x00FF is the renegotiation signalling value, which clients put in the suite list although it
  // names no cipher suite.
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0x00FF), caNone);
  EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(0xC02F), caECDHE_RSA_AES_128_GCM_SHA256);
  // Rows this openssl does not carry (RFC 5246, RFC 4492 codes).
  const std::pair<std::uint16_t, TQsSSLCipherAlgorithm> rows[] = {
      {0x0004, caRSA_RC4_128_MD5}, {0x000A, caRSA_3DES_168_CBC_SHA}, {0x0018, caAnon_RC4_128_MD5},
      {0x0015, caDHE_RSA_DES_56_CBC_SHA}, {0xC011, caECDHE_RSA_RC4_128_SHA}, {0xC008, caECDHE_ECDSA_3DES_168_CBC_SHA}};
  for (const auto& r : rows) EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(r.first), r.second) << r.first;

  TBytes buf(3, 0);
  // Writes two bytes, high one first, at offset 1: 0x1303 turns 00 00 00 into 00 13 03 and leaves
  // byte 0 alone.
  TCipherSuites::WriteCipherSuiteCode(caCHACHA20_POLY1305_SHA256, buf, 1);
  EXPECT_EQ(ToHex(buf), "001303");
  // Offset 2 leaves room for one byte of the two in a three-byte buffer; a negative offset is
  // refused with the same error.
  EXPECT_EQ(CodeOf([&] { TCipherSuites::WriteCipherSuiteCode(caNone, buf, 2); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TCipherSuites::WriteCipherSuiteCode(caNone, buf, -1); }), seInvalidInputArgs);

  const std::pair<const char*, TQsSSLCipherAlgorithm> names[] = {
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", caECDHE_RSA_AES_128_GCM_SHA256},
      {"TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256", caECDHE_RSA_AES_128_GCM_SHA256},
      {"ecdhe_rsa_aes_128_gcm_sha256", caECDHE_RSA_AES_128_GCM_SHA256},
      {"NONE", caNone},
      {"ECDHE_RSA_RC4_128_CBC_SHA", caECDHE_RSA_RC4_128_SHA},
      {"TLS_AES_256_GCM_SHA384", caAES_256_GCM_SHA384},
      {"anon_aes_256_cbc_sha256", caAnon_AES_256_CBC_SHA256}};
  // The "TLS" prefix and "WITH" may be left out, dashes stand for underscores, and the remaining
  // parts may be in lower case.
  for (const auto& n : names) EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(n.first), n.second) << n.first;
  // The prefix and "WITH" themselves count only in capitals, and a name must be complete: the RC4
  // suite is found with "CBC" in its name, as above, but not without it.
  for (const char* bad : {"TLS_ECDHE_RSA_with_AES_128_GCM_SHA256", "tls_AES_128_GCM_SHA256", "", "RSA_AES_128",
                          "ECDHE_RSA_RC4_128_SHA"})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::NameToCipherAlgorithm(bad); }), seInvalidCipherAlgorithm) << bad;
  for (int i = 0; i < SSLCipherAlgorithmCount; ++i) {
    const auto alg = static_cast<TQsSSLCipherAlgorithm>(i);
    // Whatever name we print must be readable again, caNone's included.
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(TCipherSuites::CipherAlgorithmToName(alg)), alg);
  }
}

TEST(CipherSuites, SignatureSchemesGroupsAndCurves) {
  // The position in SignatureSchemeTable doubles as the scheme's enum value, so reordering either
  // one alone breaks this loop.
  for (int i = 0; i < SSLSignatureSchemeCount; ++i)
    EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(SignatureSchemeTable[i].Code), i);
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0x0807), ssEd25519);
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0x0804), ssRSA_PSS_RSAE_SHA256);
  // An unknown code gives 255 and no exception, so callers have to test for it before using the
  // result as a scheme.
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0x0808), 255);  // ed448
  EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(0), 255);

  TQsKExNamedGroupType g;
  EXPECT_TRUE(TCipherSuites::TryCodeToNamedGroup(257, g));
  EXPECT_EQ(g, kex_ffDHE3072);
  // Here an unknown group is reported by the return value, unlike CodeToNamedCurve below, which
  // raises.
  EXPECT_FALSE(TCipherSuites::TryCodeToNamedGroup(30, g));  // x448

  EXPECT_EQ(TCipherSuites::CodeToNamedCurve(29), x25519);
  EXPECT_EQ(TCipherSuites::CodeToNamedCurve(23), secp256r1);
  EXPECT_EQ(TCipherSuites::CodeToNamedCurve(13), sect571k1);
  // 256 and 260 are finite-field Diffie-Hellman groups: legitimate group codes, but no curves, so
  // this lookup must refuse them too.
  for (int bad : {0, 30, 256, 260, 0xFFFF})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::CodeToNamedCurve(static_cast<std::uint16_t>(bad)); }),
              seInvalidEllipticCurveName)
        << bad;
  // Every curve: its group code, OID and SSH name lead back to it.
  for (int i = 0; i < NamedCurveCount; ++i) {
    const auto curve = static_cast<TQsECName>(i);
    // NamedGroupCodes is indexed by TQsECName, so the two must keep the same order.
    EXPECT_EQ(TCipherSuites::CodeToNamedCurve(NamedGroupCodes[i]), curve);
    EXPECT_EQ(TCipherSuites::OIdToECName(TCipherSuites::ECNameToOId(curve)), curve);
    EXPECT_EQ(TCipherSuites::SSHNameToECName(TCipherSuites::ECNameToSSHName(curve)), curve);
    EXPECT_EQ(TCipherSuites::GetCurveParameters(curve).Curve, curve);
  }
  EXPECT_EQ(TCipherSuites::SSHNameToECName("NistP256"), secp256r1);
  // A curve without an SSH name of its own is written as its OID, and the loop above shows that
  // this form is read back as well.
  EXPECT_EQ(TCipherSuites::ECNameToSSHName(secp256k1), "1.3.132.0.10");
  EXPECT_EQ(TCipherSuites::ECNameToSSHName(x25519), "ssh-ed25519");
  EXPECT_EQ(TCipherSuites::ECNameToOId(x25519), "1.3.101.110");
  EXPECT_EQ(TCipherSuites::OIdToECName("1.2.840.10045.3.1.7"), secp256r1);
  for (const char* bad : {"", "nistp255", "1.2.3"}) {
    EXPECT_EQ(CodeOf([&] { TCipherSuites::SSHNameToECName(bad); }), seUnknownEllipticCurveId) << bad;
    EXPECT_EQ(CodeOf([&] { TCipherSuites::OIdToECName(bad); }), seUnknownEllipticCurveId) << bad;
  }
}

TEST(CipherSuites, Collection) {
  TQsSSLCipherSuites suites(nullptr);
  int changes = 0;
  suites.OnChanged = [&](TQsCollection*) { ++changes; };
  // The three entries mix the accepted spellings: with prefix, with dashes and "WITH", and in
  // lower case without either; the blank after the first comma must be ignored.
  suites.SetAsString("TLS_AES_128_GCM_SHA256, ECDHE-RSA-WITH-AES-256-GCM-SHA384,rsa_aes_128_cbc_sha");
  // Only the fact of a notification is checked, not how many one assignment causes.
  EXPECT_GT(changes, 0);
  std::vector<TQsSSLCipherAlgorithm> algs;
  suites.GetCipherAlgorithms(algs);
  EXPECT_EQ(algs, (std::vector<TQsSSLCipherAlgorithm>{caAES_128_GCM_SHA256, caECDHE_RSA_AES_256_GCM_SHA384,
                                                      caRSA_AES_128_CBC_SHA}));
  // Reading the text back gives one uniform spelling, without "TLS_" or "WITH", whatever was put
  // in.
  EXPECT_EQ(suites.GetAsString(), "AES_128_GCM_SHA256,ECDHE_RSA_AES_256_GCM_SHA384,RSA_AES_128_CBC_SHA");
  TQsSSLCipherSuiteItem item;
  item.SetCipherAlgorithm(caDHE_RSA_AES_128_GCM_SHA256);
  suites.SetItem(1, item);
  EXPECT_EQ(suites.GetItem(1)->GetCipherAlgorithm(), caDHE_RSA_AES_128_GCM_SHA256);
  suites.Add(caNone);
  // Three parsed entries plus the added one; replacing item 1 changed no count, and caNone is
  // accepted as an entry.
  EXPECT_EQ(suites.GetCount(), 4);
  // A refused name raises and leaves the item as it was.
  EXPECT_EQ(CodeOf([&] { suites.GetItem(0)->SetAsString("no such suite"); }), seInvalidCipherAlgorithm);
  EXPECT_EQ(suites.GetItem(0)->GetCipherAlgorithm(), caAES_128_GCM_SHA256);
  TQsSSLCipherSuites copy(nullptr);
  copy.Assign(suites);
  // By now the list holds a replaced item and caNone, so the copy is compared on more than freshly
  // parsed text.
  EXPECT_EQ(copy.GetAsString(), suites.GetAsString());
}

}  // namespace

}  // namespace qs_cipher_suites_test
