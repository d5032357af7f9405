// X25519 and Ed25519 (keys/curves/QsCurve25519) against the published vectors
// (RFC 7748 sections 5.2 and 6.1, RFC 8032 section 7.1, Project Wycheproof
// x25519_test and ed25519_test) and the verification and argument rules:
// non-canonical S is refused, R is compared by its encoding, argument
// lengths raise seInvalidInputArgs and Verify never raises. X25519 runs on
// each field arithmetic the CPU has (portable, MULX/ADX), and the two agree
// on random scalars and U of every form.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/QsUtils.h"
#include "crypto/QsCpuFeatures.h"
#include "keys/curves/QsCurve25519.h"

// This file's own names: test files compile several to one translation unit.
namespace curve25519_test {

using namespace QsCurve25519;

namespace {

TBytes FromHex(const std::string& s) {
  TBytes b;
  if (s == "-") return b;
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<Byte>(v(s[i]) * 16 + v(s[i + 1])));
  return b;
}

std::string Hex(const TBytes& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (Byte x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

TBytes Nine() {
  TBytes u(32, 0);
  u[0] = 9;
  return u;
}

// Little-endian 32-octet a + b (no reduction; the sums used stay below 2^256).
TBytes Add256(const TBytes& a, const TBytes& b) {
  TBytes r(32);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += a[i] + b[i];
    r[i] = static_cast<Byte>(carry);
    carry >>= 8;
  }
  return r;
}

// The field arithmetic kinds of X25519 this CPU runs: the portable one,
// and the MULX/ADX one where the CPU has BMI2 and ADX.
std::vector<TX25519Products> X25519Paths() {
  std::vector<TX25519Products> paths = {xpPortable};
  if (QsCpuFeatures::Has(QsCpuFeatures::cfBMI2 | QsCpuFeatures::cfADX)) paths.push_back(xpMulx);
  return paths;
}

const char* PathName(TX25519Products path) { return path == xpMulx ? "MULX/ADX" : "portable"; }

const char* const kOrderL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const char* const kPrimeP = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

std::vector<std::vector<std::string>> Wycheproof(const std::string& name) {
  return TestSupport::ReadDataTable("wycheproof/" + name);
}

// RFC 8032 section 7.1, TEST 1024: the message and signature are the
// Wycheproof copy of that vector (tcId 83 of ed25519_test).
std::vector<std::string> Test1024Row() {
  for (const auto& r : Wycheproof("ed25519_test.txt"))
    if (r[0] == "83") return r;
  return {};
}

TEST(Curve25519Vectors, X25519Rfc7748) {
  struct TCase {
    const char* Scalar;
    const char* U;
    const char* Out;
  };
  const TCase cases[] = {
      // Section 5.2.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Section 6.1: the public keys of Alice and Bob, and their shared
      // secret computed from both sides.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (TX25519Products path : X25519Paths()) {
    SCOPED_TRACE(PathName(path));
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Scalar);
      const TBytes scalar = FromHex(c.Scalar);
      EXPECT_EQ(Hex(X25519ScalarMult(scalar, FromHex(c.U), path)), c.Out);
      EXPECT_EQ(Hex(scalar), c.Scalar);  // the caller's scalar is not clamped in place
    }
  }
}

// RFC 7748 section 5.2: k = u = 9, then repeatedly k, u = X25519(k, u), k.
TEST(Curve25519Vectors, X25519Iterations) {
  for (TX25519Products path : X25519Paths()) {
    SCOPED_TRACE(PathName(path));
    TBytes k = Nine(), u = Nine();
    for (int i = 1; i <= 1000; ++i) {
      TBytes next = X25519ScalarMult(k, u, path);
      u = k;
      k = next;
      if (i == 1) {
        EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
      }
    }
    EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
  }
}

TEST(Curve25519Vectors, X25519InputForms) {
  const TBytes scalar = FromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const TBytes u = FromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  TBytes high = u;
  high[31] |= 0x80;
  TBytes one(32, 0);
  one[0] = 1;
  for (TX25519Products path : X25519Paths()) {
    SCOPED_TRACE(PathName(path));
    // Bit 255 of U is ignored.
    EXPECT_EQ(X25519ScalarMult(scalar, high, path), X25519ScalarMult(scalar, u, path));
    // U >= p acts as its residue: p + 9 is 9, p itself is 0.
    EXPECT_EQ(X25519ScalarMult(scalar, Add256(FromHex(kPrimeP), Nine()), path),
              X25519ScalarMult(scalar, Nine(), path));
    // Points of small order (0, 1, p) give 32 zero octets, without an error.
    for (const TBytes& small : {TBytes(32, 0), one, FromHex(kPrimeP)}) {
      EXPECT_EQ(X25519ScalarMult(scalar, small, path), TBytes(32, 0));
    }
  }
}

// The two field arithmetic kinds give the same octets, and the default call
// those of the kind it picks, for random scalars and U of every form: any
// 256-bit pattern (bit 255 set or clear), U at or above p (non-canonical,
// p .. 2^255 - 1, with and without bit 255), U near 0 and 2^256 - 1.
TEST(Curve25519Vectors, X25519PathsAgree) {
  const std::vector<TX25519Products> paths = X25519Paths();
  std::mt19937_64 rng(7748);
  auto random = [&rng](std::size_t n) {
    TBytes b(n);
    for (Byte& x : b) x = static_cast<Byte>(rng());
    return b;
  };
  std::vector<TBytes> us;
  for (int i = 0; i < 64; ++i) us.push_back(random(32));
  for (int i = 0; i < 32; ++i) {
    TBytes u(32, 0xff);  // p + k for k in 0..18, or 2^255 - 1 - k, bit 255 either way
    u[0] = static_cast<Byte>(0xed + (rng() % 19));
    u[31] = (i & 1) ? 0xff : 0x7f;
    if (i & 2) u[0] = static_cast<Byte>(0xff - (rng() % 19));
    us.push_back(u);
  }
  for (int i = 0; i < 16; ++i) {
    TBytes u(32, 0);  // small values, bit 255 either way
    u[0] = static_cast<Byte>(rng());
    if (i & 1) u[31] = 0x80;
    us.push_back(u);
  }
  us.push_back(TBytes(32, 0xff));
  for (const TBytes& u : us) {
    const TBytes scalar = random(32);
    SCOPED_TRACE("u " + Hex(u) + " scalar " + Hex(scalar));
    const TBytes want = X25519ScalarMult(scalar, u, xpPortable);
    for (TX25519Products path : paths) EXPECT_EQ(X25519ScalarMult(scalar, u, path), want) << PathName(path);
    EXPECT_EQ(X25519ScalarMult(scalar, u), want);
  }
}

TEST(Curve25519Vectors, Ed25519Rfc8032) {
  struct TCase {
    std::string Seed, PublicKey, Message, Signature;
  };
  std::vector<TCase> cases = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "-",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      // TEST SHA(abc): the message is SHA-512("abc").
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  const std::vector<std::string> t1024 = Test1024Row();
  ASSERT_EQ(t1024.size(), 6u);
  cases.push_back({"f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5", t1024[3], t1024[4], t1024[5]});
  EXPECT_EQ(FromHex(t1024[4]).size(), 1023u);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Seed);
    const TBytes seed = FromHex(c.Seed), message = FromHex(c.Message);
    const TBytes publicKey = Ed25519PublicKeyFromSeed(seed);
    EXPECT_EQ(Hex(publicKey), c.PublicKey);
    const TBytes signature = Ed25519Sign(message, seed, publicKey);
    EXPECT_EQ(Hex(signature), c.Signature);
    EXPECT_TRUE(Ed25519Verify(message, signature, publicKey));
  }
}

// The verification rules, each a change of a valid signature (RFC 8032
// TEST 3) that must be refused, or a form that is accepted.
TEST(Curve25519Vectors, Ed25519VerifyRules) {
  const TBytes seed = FromHex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");
  const TBytes message = FromHex("af82");
  const TBytes publicKey = Ed25519PublicKeyFromSeed(seed);
  const TBytes signature = Ed25519Sign(message, seed, publicKey);
  ASSERT_TRUE(Ed25519Verify(message, signature, publicKey));

  auto withS = [&](const TBytes& s) {
    TBytes sig = signature;  // R, then S replaced
    std::copy(s.begin(), s.end(), sig.begin() + 32);
    return sig;
  };
  const TBytes S(signature.begin() + 32, signature.end());
  TBytes longer = signature, lastOctet = signature, flippedR = signature, flippedS = signature, otherMessage = message;
  longer.push_back(0);
  lastOctet[63] |= 0x20;
  flippedR[5] ^= 1;
  flippedS[40] ^= 1;
  otherMessage[0] ^= 0x80;
  TBytes otherKey = publicKey;
  otherKey[0] ^= 1;
  // y = 2 gives no x: not a point.
  TBytes notAPoint(32, 0);
  notAPoint[0] = 2;
  struct TCase {
    const char* What;
    TBytes Message, Signature, PublicKey;
  };
  const TCase refused[] = {
      {"S + L, still below 2^253 (a second form of the same signature)", message, withS(Add256(S, FromHex(kOrderL))),
       publicKey},
      {"S = L", message, withS(FromHex(kOrderL)), publicKey},
      {"63 octets", message, TBytes(signature.begin(), signature.end() - 1), publicKey},
      {"65 octets", message, longer, publicKey},
      {"empty signature", message, TBytes(), publicKey},
      {"last octet 32 or more", message, lastOctet, publicKey},
      {"changed R", message, flippedR, publicKey},
      {"changed S", message, flippedS, publicKey},
      {"other message", otherMessage, signature, publicKey},
      {"other public key", message, signature, otherKey},
      {"public key that is not a point", message, signature, notAPoint},
      {"31-octet public key", message, signature, TBytes(publicKey.begin(), publicKey.end() - 1)},
      {"33-octet public key", message, signature, [&] {
         TBytes k = publicKey;
         k.push_back(0);
         return k;
       }()},
  };
  for (const TCase& c : refused) EXPECT_FALSE(Ed25519Verify(c.Message, c.Signature, c.PublicKey)) << c.What;

  // The identity as public key (y = 1), with and without the sign bit: a
  // signature with S = 0 and R = the identity verifies under it for every
  // message (verification without the cofactor accepts such keys, as
  // openssl does; refusing weak keys is the key owner's business).
  TBytes identity(32, 0);
  identity[0] = 1;
  TBytes identitySig(64, 0);  // R = the identity, S = 0
  identitySig[0] = 1;
  TBytes identityNeg = identity;
  identityNeg[31] |= 0x80;
  EXPECT_TRUE(Ed25519Verify(message, identitySig, identity));
  EXPECT_TRUE(Ed25519Verify(message, identitySig, identityNeg));
  // A public key's y is read modulo p: p + 1 is the identity too (openssl
  // accepts the same three keys).
  TBytes identityPlusP = Add256(FromHex(kPrimeP), identity);
  EXPECT_TRUE(Ed25519Verify(message, identitySig, identityPlusP));
}

TEST(Curve25519Vectors, ArgumentLengths) {
  const TBytes k32(32, 7);
  auto raisesInvalidArgs = [](auto&& f) {
    try {
      f();
    } catch (const EQsError& e) {
      return e.ErrorCode == seInvalidInputArgs;
    }
    return false;
  };
  for (std::size_t n : {0, 31, 33, 64}) {
    SCOPED_TRACE(n);
    const TBytes bad(n, 7);
    EXPECT_TRUE(raisesInvalidArgs([&] { X25519ScalarMult(bad, k32); }));
    EXPECT_TRUE(raisesInvalidArgs([&] { X25519ScalarMult(k32, bad); }));
    EXPECT_TRUE(raisesInvalidArgs([&] { Ed25519PublicKeyFromSeed(bad); }));
    EXPECT_TRUE(raisesInvalidArgs([&] { Ed25519Sign(k32, bad, k32); }));
    EXPECT_TRUE(raisesInvalidArgs([&] { Ed25519Sign(k32, k32, bad); }));
    EXPECT_FALSE(Ed25519Verify(k32, TBytes(64, 0), bad));
    EXPECT_FALSE(Ed25519Verify(k32, bad, k32));
  }
}

// Many threads meet the first use of the base-point tables at once (a suite
// of its own, so a process of its own); every one gets the single-thread
// results.
TEST(Curve25519FirstUse, ConcurrentThreads) {
  std::vector<TBytes> expected(8), got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] {
      const TBytes seed(32, static_cast<Byte>(t + 1));
      const TBytes pk = Ed25519PublicKeyFromSeed(seed);
      TBytes sig = Ed25519Sign(seed, seed, pk);
      if (!Ed25519Verify(seed, sig, pk)) sig.clear();
      got[static_cast<std::size_t>(t)] = sig;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    const TBytes seed(32, static_cast<Byte>(t + 1));
    EXPECT_EQ(got[static_cast<std::size_t>(t)], Ed25519Sign(seed, seed, Ed25519PublicKeyFromSeed(seed)));
  }
}

// Every valid case gives the published shared secret. Every case of the
// file is valid or "acceptable": this implementation computes every
// acceptable case too (twist points, non-canonical U, low-order points
// giving a zero secret) and must then give the RFC 7748 value.
TEST(Curve25519Wycheproof, X25519) {
  const auto rows = Wycheproof("x25519_test.txt");
  ASSERT_GT(rows.size(), 500u);
  int valid = 0, acceptable = 0, zero = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 6u);
    SCOPED_TRACE("tcId " + r[0] + " " + r[2]);
    ASSERT_TRUE(r[1] == "valid" || r[1] == "acceptable");
    (r[1] == "valid" ? valid : acceptable)++;
    for (TX25519Products path : X25519Paths()) {
      const TBytes shared = X25519ScalarMult(FromHex(r[3]), FromHex(r[4]), path);
      EXPECT_EQ(Hex(shared), r[5]) << PathName(path);
      if (path == xpPortable && shared == TBytes(32, 0)) ++zero;
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(acceptable, 0);
  EXPECT_GT(zero, 0);
}

// Valid signatures verify; invalid ones (S >= L, changed or non-canonical
// R, wrong lengths, signatures with garbage) are refused.
TEST(Curve25519Wycheproof, Ed25519) {
  const auto rows = Wycheproof("ed25519_test.txt");
  ASSERT_GT(rows.size(), 140u);
  int valid = 0, invalid = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 6u);
    SCOPED_TRACE("tcId " + r[0] + " " + r[2]);
    ASSERT_TRUE(r[1] == "valid" || r[1] == "invalid");
    const bool ok = Ed25519Verify(FromHex(r[4]), FromHex(r[5]), FromHex(r[3]));
    EXPECT_EQ(ok, r[1] == "valid");
    (r[1] == "valid" ? valid : invalid)++;
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace

}  // namespace curve25519_test
