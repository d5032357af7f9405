// HMAC against RFC 2202/4231 values and Python's hmac over many key and
// message lengths (around every block length).
#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace hmac_test {

using namespace CryptoTest;

namespace {

// Checks THMAC, which combines a hash class and a key, against fixed MACs, then against one digest
// over a grid of key and message lengths, and finally for piecewise feeding and construction. The
// two value tests run under ForEachCpuPath and build each THMAC inside the body, because an object
// picks its code path when it is created. The last two tests run once, with the features that are
// enabled at that time. ComputeHash is called repeatedly on one object, so these tests also rely
// on a finished MAC leaving the key in place for the next message.
TEST(HMAC, RfcValues) {
  ForEachCpuPath([&] {
    // The 131-byte keys are longer than both block sizes in use, 64 bytes up to SHA-256 and 128
    // bytes for SHA-384 and SHA-512, so those four rows take the branch that hashes the key first.
    // The shorter keys are padded with zeros to a block instead.
    const struct {
      THashClass Class;
      TBytes Key;
      const char* Message;
      const char* Mac;
    } cases[] = {
        {&THash_MD5::ClassInfo, TBytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {&THash_MD5::ClassInfo, Bytes("Jefe"), "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {&THash_SHA1::ClassInfo, TBytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {&THash_SHA2_224::ClassInfo, TBytes(20, 0x0b), "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {&THash_SHA2_256::ClassInfo, TBytes(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {&THash_SHA2_384::ClassInfo, TBytes(20, 0x0b), "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {&THash_SHA2_512::ClassInfo, TBytes(20, 0x0b), "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {&THash_SHA2_224::ClassInfo, TBytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        {&THash_SHA2_256::ClassInfo, TBytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {&THash_SHA2_384::ClassInfo, TBytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {&THash_SHA2_512::ClassInfo, TBytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const auto& c : cases) {
      THMAC mac(c.Class, c.Key);
      EXPECT_EQ(Hex(mac.ComputeHash(Bytes(c.Message))), c.Mac) << c.Class->ClassName;
    }
  });
}

// One HMAC object per key computes every message in a row; the digest of
// all MACs was computed with Python's hmac.
TEST(HMAC, ManyKeyAndMessageLengthsAgainstOracle) {
  ForEachCpuPath([&] {
    const struct {
      THashClass Class;
      const char* Expected;
    } cases[] = {
        {&THash_MD5::ClassInfo, "65ad1eb708e5c6598c002c748bcbea0f7df9753e3a64e0d972c6bc3bf37fe7ba"},
        {&THash_SHA1::ClassInfo, "6d358b08557541520cf06eaf7bc0cf1e420a4e81e9ce9a94e76af92020a4ff97"},
        {&THash_SHA2_224::ClassInfo, "ebe48a3114859f1e8e1d9484316c934e20cc3414817642eede70c0b2b0200634"},
        {&THash_SHA2_256::ClassInfo, "ce413d6f4d4282f837feb2608269a09bf9c72883c4fb2db6357a4fd001f18095"},
        {&THash_SHA2_384::ClassInfo, "618ee4cee62ca87cb95aa6c1211d8890c685955e5277676c7fe1ba65f0929004"},
        {&THash_SHA2_512::ClassInfo, "0b35aae703fb90f8f30db2e6ebb893b3f7cb6d2af17c51c94bccba0cdd830a67"},
    };
    // Lengths on both sides of the 64-byte and 128-byte blocks. A 65-byte key is hashed first for
    // SHA-256 but only padded for SHA-512.
    const int keys[] = {0, 1, 20, 63, 64, 65, 127, 128, 129, 200};
    // 55 and 56 straddle the padding limit of a 64-byte block: 55 + 1 + 8 length bytes fill it, 56
    // spill into another. 111 and 112 do the same for 128-byte blocks with their 16 length bytes.
    const int messages[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000};
    for (const auto& c : cases) {
      TDigestOfDigests all;
      for (int k : keys) {
        // Seed 1 keeps the key bytes different from the message bytes, which use seed 0: the first
        // byte is 84 here and 13 there.
        THMAC mac(c.Class, Pattern(static_cast<std::size_t>(k), 1));
        // The digest depends on the order, keys outside and messages inside, so reordering or
        // extending either list changes the expected values.
        for (int m : messages) all.Add(mac.ComputeHash(Pattern(static_cast<std::size_t>(m))));
      }
      EXPECT_EQ(all.Hex(), c.Expected) << c.Class->ClassName;
    }
  });
}

TEST(HMAC, FeedingLikeAHash) {
  THMAC mac(&THash_SHA2_256::ClassInfo, Bytes("key"));
  const TBytes data = Pattern(300);
  const TBytes expected = mac.ComputeHash(data);
  mac.Update(data, 0, 100);
  mac.Update(data, 100, 200);
  // A count of 0 finishes the MAC without adding data; the two updates already covered bytes 0 to
  // 99 and 100 to 299.
  mac.TransformFinalBlock(data, 0, 0);
  EXPECT_EQ(mac.HashValue, expected);
  EXPECT_EQ(mac.State, 0);
  // Initialize must keep the key, otherwise the next MAC would differ.
  mac.Initialize();
  EXPECT_EQ(mac.ComputeHash(data), expected);
}

TEST(HMAC, SizesAndConstruction) {
  THMAC mac(&THash_SHA2_512::ClassInfo, TBytes());
  EXPECT_EQ(mac.GetHashSize(), 64);
  // The class alone has no digest size, since the size depends on the hash passed to the
  // constructor.
  EXPECT_EQ(THMAC::ClassInfo.DigestSize(), 0);
  try {
    THMAC bad(nullptr, TBytes());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
}

}  // namespace

}  // namespace hmac_test
