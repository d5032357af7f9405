// Argon2 against the RFC 9106 section 5 vectors and the Debian argon2 tool
// (reference implementation, version 0x13); matrices of 4 blocks per lane,
// which the tool refuses, against a Python model of RFC 9106 that reproduces
// the RFC and tool vectors. Parameter refusals with their texts and order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/QsCLRExceptions.h"
#include "crypto/QsArgon2.h"
#include "tests/crypto/CryptoTestUtil.h"

using CryptoTest::Bytes;
using CryptoTest::Hex;

namespace {

enum TVariant { vD, vI, vID };

std::unique_ptr<TArgon2> MakeArgon2(TVariant variant, int outputLength) {
  switch (variant) {
    case vD:
      return std::make_unique<TArgon2d>(outputLength);
    case vI:
      return std::make_unique<TArgon2i>(outputLength);
    default:
      return std::make_unique<TArgon2id>(outputLength);
  }
}

std::string Sha256Hex(const TBytes& data) {
  CryptoTest::TDigestOfDigests d;
  d.Add(data);
  return d.Hex();
}

struct TCase {
  TVariant Variant;
  const char* Password;
  const char* Salt;
  int Iterations, Memory, Lanes, Length;
  const char* Expected;  // hex tag, or the SHA-256 of a long tag
  int RoundedMemory;
};

std::string Derive(const TCase& c, TArgon2& a) {
  a.Salt = Bytes(c.Salt);
  a.Iterations = c.Iterations;
  a.MemorySize = c.Memory;
  a.DegreeOfParallelism = c.Lanes;
  const TBytes tag = a.DeriveBytes(Bytes(c.Password));
  EXPECT_EQ(static_cast<int>(tag.size()), c.Length);
  return c.Length > 64 && std::string(c.Expected).size() == 64 ? Sha256Hex(tag) : Hex(tag);
}

template <class E>
void ExpectMessage(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message, message);
  }
}

}  // namespace

TEST(Argon2Test, Rfc9106Vectors) {
  const struct {
    TVariant Variant;
    const char* Tag;
  } rows[] = {{vD, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
              {vI, "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
              {vID, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"}};
  for (const auto& r : rows) {
    auto a = MakeArgon2(r.Variant, 32);
    a->Salt = TBytes(16, 0x02);
    a->Secret = TBytes(8, 0x03);
    a->AssociatedData = TBytes(12, 0x04);
    a->MemorySize = 32;
    a->Iterations = 3;
    a->DegreeOfParallelism = 4;
    EXPECT_EQ(Hex(a->DeriveBytes(TBytes(32, 0x01))), r.Tag) << r.Variant;
    // A second call starts from a zeroed matrix; m = 32 is already a
    // multiple of 4p, so the tag repeats.
    EXPECT_EQ(Hex(a->DeriveBytes(TBytes(32, 0x01))), r.Tag) << r.Variant;
  }
}

TEST(Argon2Test, ReferenceToolVectors) {
  // printf '%s' PASSWORD | argon2 SALT -d|-i|-id -t T -k M -p P -l L -r
  const TCase cases[] = {
      // T = 65: one 64-byte Blake2b, then a 33-byte one.
      {vD, "password", "somesalt", 1, 8, 1, 65,
       "7d705263e47a0e8d9740e0bb40fe432062d3199c0239e6cc2f5206e6aab3bb852a527668fb344514dc026bd827b5c1a2fa4651dffa058f"
       "1ef5158c6d0ab6af43a7",
       8},
      // m = 70 is rounded to 64 blocks; H0 still hashes 70.
      {vI, "password", "somesalt", 2, 70, 4, 64,
       "4ba246a0416c6c56ccd0a039ed18ae0e89bf66559386b28a38ebad92a1de7157feb7e74223437d56573b106d1a2bfffbdddd0781040f23f"
       "0"
       "a273fcdea0a57b04",
       64},
      // Segments of 256 blocks: two address blocks per segment.
      {vI, "password", "somesalt", 2, 1024, 1, 32, "fc0a265b35c6b8ee7a421997137a7dff447cd550f04d4683d7140c906c3e21b4",
       1024},
      {vID, "password", "somesalt", 2, 1024, 1, 32, "ec57ec9c0eaf51eeea2e92ffdcaa9cdee478f1927215b515b7b8d66657f41ed9",
       1024},
      {vID, "x", "saltsalt", 4, 100, 3, 4, "70b3689b", 96},
      // T = 1024 (thirty 32-byte pieces and a 64-byte one): SHA-256 of the tag.
      {vID, "password", "somesalt", 3, 256, 2, 1024, "d0ef4e0bbae8d2ba0f908e1e5cbc870b2595cbdf070d8b26a059801ff068105a",
       256},
      {vI, "x", "saltsalt", 1, 32, 4, 1024, "c896915d0f83b6e76c1115123b73407715eb90860fd832e391b65d832212c511", 32},
  };
  for (const TCase& c : cases) {
    auto a = MakeArgon2(c.Variant, c.Length);
    EXPECT_EQ(Derive(c, *a), c.Expected) << c.Password << " m=" << c.Memory << " p=" << c.Lanes;
    EXPECT_EQ(a->MemorySize, c.RoundedMemory);
  }
}

TEST(Argon2Test, Utf8PasswordBytes) {
  // printf '%s' 'pässwörd' (precomposed) | argon2 0123456789abcdef -d -t 3 -k 96 -p 3 -l 16 -r
  const TCase c = {vD, "p\xC3\xA4ssw\xC3\xB6rd", "0123456789abcdef", 3, 96, 3, 16, "fbe42ae17cd8e508b8059c04384f8bd9",
                   96};
  auto a = MakeArgon2(c.Variant, c.Length);
  EXPECT_EQ(Derive(c, *a), c.Expected);
}

TEST(Argon2Test, FourBlocksPerLane) {
  // Below the RFC's 8p KiB: one-block segments; the first segment of the
  // first pass computes nothing, the second one XORs into block 1. Values
  // from the Python model of RFC 9106 (t = 2, password "password", salt
  // "somesalt", T = 32).
  const struct {
    TVariant Variant;
    int Memory, Lanes;
    const char* Tag;
  } rows[] = {
      {vD, 10, 2, "bd620e335ea028b9835b4ec1579eee52e38f882c370f382bd7963b7782b19aab"},
      {vD, 4, 1, "90e2593e99577143ddca3ea1cb5ace78a15cb32c8432ef62e9be4ec366e8e47e"},
      {vI, 10, 2, "488c6a09b180f381a35aeafdf139c63cbb51ba99082f89381ad897adca9c0fab"},
      {vI, 4, 1, "ad135cef873365df9243dec98735fa6fb3cce1c29486b2d16f974b4a01238086"},
      {vID, 10, 2, "11312fbdd2a9e2d936b09a0e41d1c5eb259cfed7d163c0dac06b234b04a2cc40"},
      {vID, 4, 1, "73675976c77f0bf9c281b27da1f0e1827dc7d9ee6d42ee513598cfa681355f69"},
  };
  for (const auto& r : rows) {
    auto a = MakeArgon2(r.Variant, 32);
    const TCase c = {
        r.Variant, "password", "somesalt", 2, r.Memory, r.Lanes, 32, r.Tag, r.Memory / 4 / r.Lanes * 4 * r.Lanes};
    EXPECT_EQ(Derive(c, *a), r.Tag) << r.Variant << " m=" << r.Memory;
    // m = 10, p = 2 leaves MemorySize at 8.
    EXPECT_EQ(a->MemorySize, r.Lanes == 2 ? 8 : 4);
  }
}

TEST(Argon2Test, HashPrime) {
  // H'(LE32(n) || "abc"); Python hashlib.blake2b as oracle.
  auto input = [](int n) {
    TBytes b = {static_cast<Byte>(n), static_cast<Byte>(n >> 8), 0, 0, 'a', 'b', 'c'};
    return b;
  };
  EXPECT_EQ(Hex(TArgon2::HashPrime(input(1), 1)), "79");
  EXPECT_EQ(Hex(TArgon2::HashPrime(input(64), 64)),
            "f32577a3172f56657d531faaa43077bb8c9726ada7bb04dd337ec5a65454abff241ad6b87a72440e5127c6f9caa70327f2a69909"
            "6e52d163eb52d9cd99620593");
  // The first 32 bytes of T = 65 are those of the 64-byte Blake2b.
  EXPECT_EQ(Hex(TArgon2::HashPrime(input(65), 65)),
            "77baa447fe6f777c9bcb519545ce80badaf08ecb973fbb4ff45af7d8b569ec7caad65f72669d05153cdeaa563a162bb5ae4c4221"
            "4551593816008dc560c5a65391");
  const TBytes long1024 = TArgon2::HashPrime(input(1024), 1024);
  ASSERT_EQ(long1024.size(), 1024u);
  EXPECT_EQ(Sha256Hex(long1024), "6492df1f721b3aeb51184792d6408cdea912bd4b74ba8113ae617acbeb874a1d");
}

TEST(Argon2Test, ParameterRefusalsInOrder) {
  const std::string tooLong = "Current implementation of Argon2 only supports generating up to 1024 bytes";
  const std::string noPass = "Cannot perform an Argon2 Hash with out at least 1 iteration";
  const std::string noMemory = "Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)";
  const std::string noLane = "Argon2 requires at least 1 thread (DegreeOfParallelism)";
  const std::string fewBlocks = "Memory should be enough to provide at least 4 blocks per DegreeOfParallelism";
  const struct {
    int Length, Iterations, Memory, Lanes;
    const std::string& Message;
  } rows[] = {
      {1025, 0, 3, 0, tooLong}, {1024, 0, 3, 0, noPass},  {32, 1, 3, 0, noMemory},
      {32, 1, 4, 0, noLane},    {32, 1, 7, 2, fewBlocks}, {32, 1, 15, 4, fewBlocks},
  };
  for (const auto& r : rows) {
    for (TVariant v : {vD, vI, vID}) {
      auto a = MakeArgon2(v, r.Length);
      a->Salt = Bytes("somesalt");
      a->Iterations = r.Iterations;
      a->MemorySize = r.Memory;
      a->DegreeOfParallelism = r.Lanes;
      ExpectMessage<InvalidOperationException>([&] { a->DeriveBytes(Bytes("password")); }, r.Message);
      // Refused after H0: MemorySize keeps the caller's value.
      EXPECT_EQ(a->MemorySize, r.Memory);
    }
  }
}

TEST(Argon2Test, NonPositiveTagLengthIsRefused) {
  for (int length : {0, -1}) {
    TArgon2id a(length);
    a.Salt = Bytes("somesalt");
    a.Iterations = 1;
    a.MemorySize = 8;
    a.DegreeOfParallelism = 1;
    ExpectMessage<InvalidOperationException>([&] { a.DeriveBytes(Bytes("password")); },
                                             "Argon2 requires an output length of at least 1 byte");
  }
}

TEST(Argon2Test, SecondCallHashesRoundedMemory) {
  // The first call hashes m = 70, the second m' = 64; a fresh object with
  // m = 64 gives the second tag.
  TArgon2i first(16);
  first.Salt = Bytes("somesalt");
  first.Iterations = 1;
  first.MemorySize = 70;
  first.DegreeOfParallelism = 4;
  const TBytes a = first.DeriveBytes(Bytes("pw"));
  const TBytes b = first.DeriveBytes(Bytes("pw"));
  EXPECT_NE(a, b);
  TArgon2i fresh(16);
  fresh.Salt = Bytes("somesalt");
  fresh.Iterations = 1;
  fresh.MemorySize = 64;
  fresh.DegreeOfParallelism = 4;
  EXPECT_EQ(fresh.DeriveBytes(Bytes("pw")), b);
}
