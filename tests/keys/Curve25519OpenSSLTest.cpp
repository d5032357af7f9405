// X25519 and Ed25519 (keys/curves/QsCurve25519) against openssl as the peer, in a
// scratch folder: keys made by `openssl genpkey` give the same public keys
// here, signatures made here verify with `openssl pkeyutl -verify -rawin`
// and equal openssl's own (Ed25519 is deterministic), openssl's signatures
// verify here, changed ones are refused on both sides, and
// `openssl pkeyutl -derive` agrees on every shared secret. Keys made here
// go the other way through PKCS#8 files. A few hundred random keys and
// messages are checked against Python's cryptography package (OpenSSL
// underneath) in one run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ASN1TestUtil.h"
#include "keys/curves/QsCurve25519.h"

// This file's own names: test files compile several to one translation unit.
namespace curve25519_open_ssl_test {

using namespace QsCurve25519;
using ASN1TestUtil::TScratch;

namespace {

const char* const kEdPrivatePrefix = "302e020100300506032b657004220420";
const char* const kEdPublicPrefix = "302a300506032b6570032100";
const char* const kXPrivatePrefix = "302e020100300506032b656e04220420";
const char* const kXPublicPrefix = "302a300506032b656e032100";

void WriteFile(const std::string& path, const TBytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TBytes Concat(const TBytes& a, const TBytes& b) {
  TBytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The last 32 octets of a DER key file (the raw key of PKCS#8 and SPKI).
TBytes RawKey(const TBytes& der) {
  return der.size() < 32 ? TBytes() : TBytes(der.end() - 32, der.end());
}

TBytes Message(std::size_t n, unsigned seed) {
  TBytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<Byte>((i * 31 + seed * 101 + (i >> 7)) & 0xFF);
  return m;
}

// openssl pkeyutl refuses an empty input file ("Could not allocate 0 bytes"),
// so the empty message is left to the RFC 8032 vector (TEST 1).
const std::size_t kMessageSizes[] = {1, 63, 64, 65, 1000, 100000};

class Curve25519OpenSSL : public ::testing::Test {
 protected:
  TScratch S;
  std::string P(const std::string& name) const { return S.Path(name); }
};

TEST_F(Curve25519OpenSSL, Ed25519BothWays) {
  ASSERT_FALSE(S.Dir.empty());
  const int keys = 3;
  std::string script = "set -e\n";
  for (int k = 0; k < keys; ++k) {
    const std::string n = std::to_string(k);
    script += "openssl genpkey -algorithm ed25519 -out k" + n + ".pem\n" + "openssl pkey -in k" + n +
              ".pem -outform DER -out k" + n + ".der\n" + "openssl pkey -in k" + n + ".pem -pubout -out p" + n +
              ".pem\n" + "openssl pkey -in k" + n + ".pem -pubout -outform DER -out p" + n + ".der\n";
  }
  ASSERT_EQ(S.Run(script), 0);
  for (int k = 0; k < keys; ++k) {
    const std::string n = std::to_string(k);
    const TBytes seed = RawKey(ASN1TestUtil::ReadFile(P("k" + n + ".der")));
    const TBytes publicKey = RawKey(ASN1TestUtil::ReadFile(P("p" + n + ".der")));
    ASSERT_EQ(seed.size(), 32u);
    EXPECT_EQ(Ed25519PublicKeyFromSeed(seed), publicKey);
    for (std::size_t size : kMessageSizes) {
      SCOPED_TRACE("key " + n + ", message of " + std::to_string(size) + " octets");
      const std::string m = "m" + n + "_" + std::to_string(size);
      const TBytes message = Message(size, static_cast<unsigned>(k));
      WriteFile(P(m), message);
      // Here, then there.
      const TBytes ours = Ed25519Sign(message, seed, publicKey);
      WriteFile(P(m + ".ours"), ours);
      EXPECT_EQ(S.Run("openssl pkeyutl -verify -pubin -inkey p" + n + ".pem -rawin -in " + m + " -sigfile " + m +
                      ".ours"),
                0);
      // There, then here: the same octets, and they verify.
      ASSERT_EQ(S.Run("openssl pkeyutl -sign -inkey k" + n + ".pem -rawin -in " + m + " -out " + m + ".theirs"), 0);
      const TBytes theirs = ASN1TestUtil::ReadFile(P(m + ".theirs"));
      EXPECT_EQ(theirs, ours);
      EXPECT_TRUE(Ed25519Verify(message, theirs, publicKey));
      // A changed signature is refused by both.
      TBytes changed = ours;
      changed[static_cast<std::size_t>(size % 64)] ^= 0x10;
      WriteFile(P(m + ".changed"), changed);
      EXPECT_NE(S.Run("openssl pkeyutl -verify -pubin -inkey p" + n + ".pem -rawin -in " + m + " -sigfile " + m +
                      ".changed"),
                0);
      EXPECT_FALSE(Ed25519Verify(message, changed, publicKey));
    }
  }
}

// A key made here (a seed of our choosing) in a PKCS#8 file: openssl derives
// the same public key and signs the same octets.
TEST_F(Curve25519OpenSSL, Ed25519KeyMadeHere) {
  ASSERT_FALSE(S.Dir.empty());
  const TBytes seed = Message(32, 9);
  const TBytes publicKey = Ed25519PublicKeyFromSeed(seed);
  WriteFile(P("k.der"), Concat(ASN1TestUtil::Hex(kEdPrivatePrefix), seed));
  WriteFile(P("p.der"), Concat(ASN1TestUtil::Hex(kEdPublicPrefix), publicKey));
  const TBytes message = Message(333, 3);
  WriteFile(P("m"), message);
  ASSERT_EQ(S.Run("openssl pkey -inform DER -in k.der -out k.pem && openssl pkey -inform DER -in k.der -pubout "
                  "-outform DER -out p2.der && openssl pkeyutl -sign -inkey k.pem -rawin -in m -out s"),
            0);
  EXPECT_EQ(ASN1TestUtil::ReadFile(P("p2.der")), ASN1TestUtil::ReadFile(P("p.der")));
  EXPECT_EQ(ASN1TestUtil::ReadFile(P("s")), Ed25519Sign(message, seed, publicKey));
}

// Key pairs from openssl: the public keys match X25519(private, 9) and every
// pair agrees with `openssl pkeyutl -derive` on the shared secret; a key made
// here derives the same secret in openssl.
TEST_F(Curve25519OpenSSL, X25519Derive) {
  ASSERT_FALSE(S.Dir.empty());
  const int keys = 3;
  std::string script = "set -e\n";
  for (int k = 0; k < keys; ++k) {
    const std::string n = std::to_string(k);
    script += "openssl genpkey -algorithm x25519 -out x" + n + ".pem\n" + "openssl pkey -in x" + n +
              ".pem -outform DER -out x" + n + ".der\n" + "openssl pkey -in x" + n + ".pem -pubout -out y" + n +
              ".pem\n" + "openssl pkey -in x" + n + ".pem -pubout -outform DER -out y" + n + ".der\n";
  }
  for (int a = 0; a < keys; ++a)
    for (int b = 0; b < keys; ++b)
      if (a != b)
        script += "openssl pkeyutl -derive -inkey x" + std::to_string(a) + ".pem -peerkey y" + std::to_string(b) +
                  ".pem -out s" + std::to_string(a) + std::to_string(b) + "\n";
  ASSERT_EQ(S.Run(script), 0);
  TBytes u9(32, 0);
  u9[0] = 9;
  std::vector<TBytes> priv, pub;
  for (int k = 0; k < keys; ++k) {
    const std::string n = std::to_string(k);
    priv.push_back(RawKey(ASN1TestUtil::ReadFile(P("x" + n + ".der"))));
    pub.push_back(RawKey(ASN1TestUtil::ReadFile(P("y" + n + ".der"))));
    ASSERT_EQ(priv.back().size(), 32u);
    EXPECT_EQ(X25519ScalarMult(priv.back(), u9), pub.back());
  }
  for (int a = 0; a < keys; ++a)
    for (int b = 0; b < keys; ++b) {
      if (a == b) continue;
      SCOPED_TRACE(std::to_string(a) + " with " + std::to_string(b));
      const TBytes theirs = ASN1TestUtil::ReadFile(P("s" + std::to_string(a) + std::to_string(b)));
      EXPECT_EQ(theirs.size(), 32u);
      EXPECT_EQ(X25519ScalarMult(priv[static_cast<std::size_t>(a)], pub[static_cast<std::size_t>(b)]), theirs);
    }

  const TBytes mine = Message(32, 5);
  WriteFile(P("mine.der"), Concat(ASN1TestUtil::Hex(kXPrivatePrefix), mine));
  WriteFile(P("minepub.der"), Concat(ASN1TestUtil::Hex(kXPublicPrefix), X25519ScalarMult(mine, u9)));
  ASSERT_EQ(S.Run("openssl pkey -inform DER -in mine.der -out mine.pem && openssl pkey -pubin -inform DER -in "
                  "minepub.der -out minepub.pem && openssl pkeyutl -derive -inkey x0.pem -peerkey minepub.pem -out t0 "
                  "&& openssl pkeyutl -derive -inkey mine.pem -peerkey y1.pem -out t1"),
            0);
  EXPECT_EQ(ASN1TestUtil::ReadFile(P("t0")), X25519ScalarMult(priv[0], X25519ScalarMult(mine, u9)));
  EXPECT_EQ(ASN1TestUtil::ReadFile(P("t1")), X25519ScalarMult(mine, pub[1]));
}

// Edge forms of keys and signatures: openssl and Ed25519Verify give the same
// answer for each (small-order and non-canonical public keys accepted,
// S >= L and a non-canonical R refused).
TEST_F(Curve25519OpenSSL, Ed25519EdgeCasesAgree) {
  ASSERT_FALSE(S.Dir.empty());
  const TBytes seed = Message(32, 7), message = Message(50, 8);
  const TBytes publicKey = Ed25519PublicKeyFromSeed(seed);
  const TBytes signature = Ed25519Sign(message, seed, publicKey);
  const TBytes order = ASN1TestUtil::Hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  TBytes sPlusL = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += sPlusL[32 + i] + order[i];
    sPlusL[32 + i] = static_cast<Byte>(carry);
    carry >>= 8;
  }
  TBytes identity(32, 0), identitySig(64, 0);
  identity[0] = identitySig[0] = 1;
  TBytes identityNeg = identity, identityPlusP = ASN1TestUtil::Hex(
                                     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  identityNeg[31] |= 0x80;
  TBytes negatedR = signature;
  negatedR[31] ^= 0x80;
  struct TCase {
    const char* Name;
    TBytes Signature, PublicKey;
    bool Valid;
  };
  const TCase cases[] = {
      {"valid", signature, publicKey, true},
      {"s-plus-l", sPlusL, publicKey, false},
      {"negated-r", negatedR, publicKey, false},
      {"identity-key", identitySig, identity, true},
      {"identity-key-sign-bit", identitySig, identityNeg, true},
      {"identity-key-plus-p", identitySig, identityPlusP, true},
  };
  WriteFile(P("m"), message);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string n = c.Name;
    WriteFile(P(n + ".sig"), c.Signature);
    WriteFile(P(n + ".der"), Concat(ASN1TestUtil::Hex(kEdPublicPrefix), c.PublicKey));
    const bool theirs = S.Run("openssl pkeyutl -verify -pubin -keyform DER -inkey " + n + ".der -rawin -in m -sigfile " +
                              n + ".sig") == 0;
    EXPECT_EQ(theirs, c.Valid);
    EXPECT_EQ(Ed25519Verify(message, c.Signature, c.PublicKey), c.Valid);
  }
}

// 300 random cases from /usr/bin/python3 with the cryptography package:
// the Ed25519 public key and signature of a random seed and message, and the
// X25519 public key and shared secret of two random private keys.
TEST_F(Curve25519OpenSSL, RandomCasesAgainstPythonCryptography) {
  ASSERT_FALSE(S.Dir.empty());
  const char* script = R"(import os
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives import serialization as s
R, P = s.Encoding.Raw, s.PublicFormat.Raw
for i in range(300):
    seed, msg = os.urandom(32), os.urandom(i % 200)
    k = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
    a, b = os.urandom(32), os.urandom(32)
    ka, kb = x25519.X25519PrivateKey.from_private_bytes(a), x25519.X25519PrivateKey.from_private_bytes(b)
    pb = kb.public_key().public_bytes(R, P)
    print(seed.hex(), msg.hex() or "-", k.public_key().public_bytes(R, P).hex(), k.sign(msg).hex(),
          a.hex(), ka.public_key().public_bytes(R, P).hex(), pb.hex(), ka.exchange(kb.public_key()).hex())
)";
  {
    std::ofstream(P("cases.py")) << script;
  }
  const std::string out = S.Capture("/usr/bin/python3 cases.py");
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string seed, msg, pk, sig, a, pa, pb, shared;
    ASSERT_TRUE(static_cast<bool>(f >> seed >> msg >> pk >> sig >> a >> pa >> pb >> shared)) << line;
    SCOPED_TRACE(line);
    const auto hex = [](const std::string& t) { return t == "-" ? TBytes() : ASN1TestUtil::Hex(t); };
    const TBytes publicKey = Ed25519PublicKeyFromSeed(hex(seed));
    EXPECT_EQ(publicKey, hex(pk));
    EXPECT_EQ(Ed25519Sign(hex(msg), hex(seed), publicKey), hex(sig));
    EXPECT_TRUE(Ed25519Verify(hex(msg), hex(sig), hex(pk)));
    TBytes u9(32, 0);
    u9[0] = 9;
    EXPECT_EQ(X25519ScalarMult(hex(a), u9), hex(pa));
    EXPECT_EQ(X25519ScalarMult(hex(a), hex(pb)), hex(shared));
    ++count;
  }
  EXPECT_EQ(count, 300);
}

}  // namespace

}  // namespace curve25519_open_ssl_test
