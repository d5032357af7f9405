// Message digests against published values, against oracle digests over
// many lengths (block boundaries included), and the feeding/finishing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "CryptoTestUtil.h"
#include "crypto/QsHash.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace hash_test {

using namespace CryptoTest;

namespace {

// Tests the digest classes by comparing hex text with known values and by checking that the way
// input is fed does not change the result. Rows of this type drive the table tests: the class
// pointer creates the object, and the two strings are its digests of the empty message and of
// "abc". The length tests collect each HashValue in a TDigestOfDigests and compare one final
// digest, so the order of lengths is part of the expected value. Under ForEachCpuPath, objects are
// created inside the body, because they pick their code path on creation. The later tests pin
// State, reuse, argument checks and ownership.
struct THashCase {
  THashClass Class;
  int Size;
  // Hex text is compared as a string and Hex writes lower-case digits, so expected values must be
  // lower case too.
  const char* Empty;
  const char* Abc;
};

// Later tests pick rows by position: 3 is SHA-1, 5 is SHA-256 and 8 is BLAKE2b. Add new rows at
// the end, or adjust those indexes.
const THashCase HashCases[] = {
    {&THash_MD2::ClassInfo, 16, "8350e5a3e24c153df2275c9f80692773", "da853b0d3f88d99b30283a69e6ded6bb"},
    {&THash_MD4::ClassInfo, 16, "31d6cfe0d16ae931b73c59d7e0c089c0", "a448017aaf21d8525fc10ae87aa6729d"},
    {&THash_MD5::ClassInfo, 16, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
    {&THash_SHA1::ClassInfo, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {&THash_SHA2_224::ClassInfo, 28, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {&THash_SHA2_256::ClassInfo, 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {&THash_SHA2_384::ClassInfo, 48,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {&THash_SHA2_512::ClassInfo, 64,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {&THash_Blake2b::ClassInfo, 64,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    {&THash_SHA2_512_256::ClassInfo, 32, "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a",
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
};

TEST(Hash, PublishedValuesAndSizes) {
  ForEachCpuPath([&] {
    for (const auto& c : HashCases) {
      SCOPED_TRACE(c.Class->ClassName);
      auto h = c.Class->Create();
      EXPECT_EQ(h->GetHashSize(), c.Size);
      // The size is asked of the class as well as of the object, so the two answers cannot drift
      // apart.
      EXPECT_EQ(c.Class->DigestSize(), c.Size);
      EXPECT_EQ(Hex(h->ComputeHash(TBytes())), c.Empty);
      // Uses the object that has just hashed the empty message, so leftover state from that call
      // would show here.
      EXPECT_EQ(Hex(h->ComputeHash(Bytes("abc"))), c.Abc);
    }
  });
}

// The two-block message of the FIPS 180-4 examples (896 bits).
TEST(Hash, SHA512_256TwoBlockVector) {
  // The 112 message bytes plus 1 padding byte and 16 length bytes make 129, one more than a
  // 128-byte block, which forces the second block.
  ForEachCpuPath([&] {
    THash_SHA2_512_256 h;
    EXPECT_EQ(Hex(h.ComputeHash(Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                                      "klmnopqrlmnopqrsmnopqrstnopqrstu"))),
              "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a");
  });
}

TEST(Hash, MD2RfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"}};
  // One object hashes the messages in a row. The last one has 80 bytes, five whole 16-byte blocks,
  // so MD2 appends a full block of padding to it.
  THash_MD2 md2;
  for (const auto& c : cases) EXPECT_EQ(Hex(md2.ComputeHash(Bytes(c.first))), c.second) << c.first;
}

// Digest of the digests of Pattern(L) for L = 0..299 and lengths around
// larger powers of two; computed with openssl dgst (MD4) and hashlib.
TEST(Hash, ManyLengthsAgainstOracle) {
  ForEachCpuPath([&] {
    const struct {
      const char* Name;
      // A factory instead of a THashClass, because some BLAKE2b rows must set a digest size or key
      // before the first byte is fed.
      std::function<std::unique_ptr<THashAlgorithm>()> Make;
      const char* Expected;
    } cases[] = {
        {"MD4", [] { return std::make_unique<THash_MD4>(); }, "fb45444ca4d6ea378b7e4dfa3918858e3d6ff2dea57b99b92f0c854655b054d0"},
        {"MD5", [] { return std::make_unique<THash_MD5>(); }, "949f4cf518be8ec9111d60cea80ee5c16e6c67dc18c9da6d1c02344fce30bb28"},
        {"SHA1", [] { return std::make_unique<THash_SHA1>(); }, "2649aa2b4c8da4b910237a8f9fd191010021b19233001639064980954f2b0608"},
        {"SHA224", [] { return std::make_unique<THash_SHA2_224>(); }, "a4ed9ba778613f063aa50035346c3f75321300b2d630976302d4de663d583761"},
        {"SHA256", [] { return std::make_unique<THash_SHA2_256>(); }, "cb1e4215ac096a29c258da9a42d6a3fe69a405010b2f69cd79bafb3492dfd538"},
        {"SHA384", [] { return std::make_unique<THash_SHA2_384>(); }, "295b53187fece727cd9f1ea5033a14cee20af0f5538ae03fe790816512c8756a"},
        {"SHA512", [] { return std::make_unique<THash_SHA2_512>(); }, "ede1bccbf91f0c3a0803bc51eea33778a8731e9be96689abda513158ee096efe"},
        {"BLAKE2b", [] { return std::make_unique<THash_Blake2b>(); }, "6766eb4d35c0a67daec7a77d148892ce48d0d23b1ef5817001221b7c39479112"},
        {"BLAKE2b-256",
         [] {
           auto h = std::make_unique<THash_Blake2b>();
           h->SetDigestSize(32);
           return h;
         },
         "0bc13e4bb0bc08cf42c50414607a2e3260972731293e1081d036c5791121518d"},
        {"BLAKE2b keyed (64-byte key)",
         [] {
           auto h = std::make_unique<THash_Blake2b>();
           // 64 bytes is the longest key BLAKE2b takes. The key is padded to a block of its own
           // and hashed ahead of the message.
           h->SetKey(Pattern(64, 1));
           return h;
         },
         "8ed9c17009e5d5f031b32bc42e848e9defdf5d2d35d5b39d56aabca8f0a30091"},
        {"BLAKE2b-160 keyed (5-byte key)",
         [] {
           auto h = std::make_unique<THash_Blake2b>();
           // Both the digest length and the key length enter BLAKE2b's starting state, so this row
           // covers the two settings together.
           h->SetDigestSize(20);
           h->SetKey(Pattern(5, 1));
           return h;
         },
         "bc1c4eb10b8e2ca964704d8edaaa80aa88385e4ee90177bcc8b861c1e83e7837"},
    };
    std::vector<std::size_t> lengths;
    // 0 to 299 passes each block and padding boundary of the 64-byte and 128-byte hashes at least
    // twice; with the ten larger lengths below, each row covers 310 messages.
    for (std::size_t l = 0; l < 300; ++l) lengths.push_back(l);
    for (std::size_t l : {511, 512, 513, 1023, 1024, 1025, 4095, 4096, 4097, 65537}) lengths.push_back(l);
    for (const auto& c : cases) {
      TDigestOfDigests all;
      for (std::size_t l : lengths) {
        // A new object for each length, configured by Make again, so no result depends on the
        // message before it.
        auto h = c.Make();
        h->Update(Pattern(l), 0, static_cast<int>(l));
        h->TransformFinalBuffer(nullptr, 0);
        all.Add(h->HashValue);
      }
      EXPECT_EQ(all.Hex(), c.Expected) << c.Name;
    }
  });
}

// Feeding in pieces of any size gives the one-shot digest.
TEST(Hash, PiecewiseFeedingEqualsOneShot) {
  ForEachCpuPath([&] {
    const TBytes data = Pattern(1000, 4);
    // Piece sizes, used in rotation. {55, 1, 8, 64} stops at 55, 56, 64 and 128 bytes, filling
    // blocks exactly, while {63, 2, 127, 128} crosses the first 64-byte boundary with its second
    // piece. The 0 in the last row checks that an empty update changes nothing.
    const std::size_t splits[][4] = {{1, 1, 1, 1}, {55, 1, 8, 64}, {63, 2, 127, 128}, {129, 111, 17, 3}, {200, 0, 300, 7}};
    for (const auto& c : HashCases) {
      auto one = c.Class->Create();
      const TBytes expected = one->ComputeHash(data);
      for (const auto& split : splits) {
        auto h = c.Class->Create();
        std::size_t pos = 0, k = 0;
        while (pos < data.size()) {
          // k advances even on an empty piece, so the loop still ends. {200, 0, 300, 7} reaches
          // 200, 200, 500, 507, 707, 707 and then 1000, the last 300 being cut to 293.
          std::size_t n = std::min(split[k++ % 4], data.size() - pos);
          h->Update(data.data() + pos, n);
          pos += n;
        }
        h->TransformFinalBuffer(nullptr, 0);
        EXPECT_EQ(h->HashValue, expected) << c.Class->ClassName << " split " << split[0];
      }
    }
  });
}

// BLAKE2b over every length from 0 to 1100 bytes, unkeyed and keyed (a
// 32-byte key, 48 bytes out), fed from odd addresses in pieces that split,
// join and follow whole blocks (runs of blocks go to the compression in one
// call): the digests of all digests are the ones computed with Python's
// hashlib (message Pattern(L, 5), key Pattern(32, 6)).
TEST(Hash, Blake2bEveryLengthInPiecesAgainstPython) {
  const std::size_t pieces[] = {1, 128, 300, 127, 256, 129, 2, 1024};
  TDigestOfDigests plainAll, keyedAll;
  for (std::size_t len = 0; len <= 1100; ++len) {
    const TBytes data = Pattern(len, 5);
    // The offset runs from 1 to 7, so the 8 spare bytes in buf are enough for any length.
    const std::size_t from = 1 + len % 7;
    TBytes buf(len + 8);
    std::copy(data.begin(), data.end(), buf.begin() + static_cast<std::ptrdiff_t>(from));
    auto feed = [&](THash_Blake2b& h) {
      // The starting piece depends on the length, so neighbouring lengths are cut differently. For
      // len = 300, k starts at 4: a piece of 256 is followed by 129 cut to the remaining 44. For
      // len = 0 no update is made at all.
      for (std::size_t pos = 0, k = len % 8; pos < len; ++k) {
        const std::size_t n = std::min(pieces[k % 8], len - pos);
        h.Update(buf.data() + from + pos, n);
        pos += n;
      }
      h.TransformFinalBuffer(nullptr, 0);
    };
    THash_Blake2b h;
    feed(h);
    plainAll.Add(h.HashValue);
    THash_Blake2b keyed;
    // Size and key are set before feed, as both shape the state that the first block is compressed
    // into.
    keyed.SetDigestSize(48);
    keyed.SetKey(Pattern(32, 6));
    feed(keyed);
    // Stops at the first wrong size, which the combined digest could report only as a mismatch
    // somewhere among 1101 lengths.
    ASSERT_EQ(keyed.HashValue.size(), 48u);
    keyedAll.Add(keyed.HashValue);
  }
  EXPECT_EQ(plainAll.Hex(), "1ffa01195527a1534e2ee5c40ecea490ec2a0abc9bbdc799fc512b9b4837a0d0");
  EXPECT_EQ(keyedAll.Hex(), "ac2d6a110f9f70b969242dcfe88eaa4e3775d004844efe1cb260c8eba8c41708");
}

// SHA-512, SHA-384 and SHA-512/256 over every length from 0 to 1100 bytes on
// every code path, fed from odd addresses in pieces that split, join and
// follow whole blocks (runs of one to eight blocks go to the compression in
// one call, odd and even counts) and in one piece: the digests of all
// digests are the ones computed with Python's hashlib (message Pattern(L, 7),
// Pattern(L, 8), Pattern(L, 9) respectively).
TEST(Hash, Sha512FamilyEveryLengthInPiecesAgainstPython) {
  const struct {
    THashClass Class;
    unsigned Seed;
    const char* Expected;
  } cases[] = {
      {&THash_SHA2_512::ClassInfo, 7, "6f4e89cad01430add1962d14c66c9fa0afb585fdccc9e7f48cb94141c58a5eee"},
      {&THash_SHA2_384::ClassInfo, 8, "c280285d06233693df6c43bc9f110023bf9429bf2d54abc15130b4f7dd201b38"},
      {&THash_SHA2_512_256::ClassInfo, 9, "979ba209309cf2261ce76c245ec949028ba0dab78d953c1ffa0b1eb2b97dc9eb"},
  };
  const std::size_t pieces[] = {1, 128, 300, 127, 256, 129, 2, 1024};
  ForEachCpuPath([&] {
    for (const auto& c : cases) {
      TDigestOfDigests all;
      for (std::size_t len = 0; len <= 1100; ++len) {
        // Each class has its own seed, so the rows hash different messages; the seed belongs to
        // the expected value and must change with it.
        const TBytes data = Pattern(len, c.Seed);
        const std::size_t from = 1 + len % 7;
        TBytes buf(len + 8);
        std::copy(data.begin(), data.end(), buf.begin() + static_cast<std::ptrdiff_t>(from));
        auto h = c.Class->Create();
        // Same cutting as in the BLAKE2b test. For len = 1100, k starts at 4 and the pieces are
        // 256, 129, 2 and then 1024 cut to 713, a long run that begins with a partly filled block.
        for (std::size_t pos = 0, k = len % 8; pos < len; ++k) {
          const std::size_t n = std::min(pieces[k % 8], len - pos);
          h->Update(buf.data() + from + pos, n);
          pos += n;
        }
        h->TransformFinalBuffer(nullptr, 0);
        all.Add(h->HashValue);
        auto whole = c.Class->Create();
        // The whole message goes in with the finishing call, without an Update before it.
        whole->TransformFinalBuffer(buf.data() + from, len);
        // Names the exact class and length when the two ways of feeding disagree. Inside the
        // lambda a failed ASSERT leaves only this run of the body; ForEachCpuPath goes on to the
        // next path.
        ASSERT_EQ(whole->HashValue, h->HashValue) << c.Class->ClassName << " length " << len;
      }
      EXPECT_EQ(all.Hex(), c.Expected) << c.Class->ClassName;
    }
  });
}

TEST(Hash, FinishingRules) {
  THash_SHA2_256 h;
  const TBytes abc = Bytes("abc");
  EXPECT_EQ(h.State, 0);
  h.Update(abc, 0, 1);
  // State is 1 while a message is under way and returns to 0 once it is finished.
  EXPECT_EQ(h.State, 1);
  // Offset 1 and count 2 add "bc" to the "a" already fed, so the digest is that of "abc".
  h.TransformFinalBlock(abc, 1, 2);
  EXPECT_EQ(h.State, 0);
  EXPECT_EQ(Hex(h.HashValue), HashCases[5].Abc);
  // HashValue survives Initialize; ComputeHash repeats.
  h.Initialize();
  EXPECT_EQ(Hex(h.HashValue), HashCases[5].Abc);
  EXPECT_EQ(h.ComputeHash(abc), h.ComputeHash(abc));
  // ComputeHash continues bytes fed with Update.
  h.Update(abc, 0, 2);
  // Offset 2 and count 1 add the "c" to "ab". The update before it follows a finished ComputeHash
  // without Initialize, so finishing must leave the object ready for a new message.
  EXPECT_EQ(Hex(h.ComputeHashRange(abc, 2, 1)), HashCases[5].Abc);
}

TEST(Hash, TransformBlockCopiesUnlessSamePosition) {
  THash_MD5 h;
  TBytes in = Bytes("abcdef"), out(6, 0);
  // Reads "bcd" from offset 1 and writes it at offset 2; the result is the number of bytes taken,
  // and the rest of out stays untouched.
  EXPECT_EQ(h.TransformBlock(in, 1, 3, out, 2), 3);
  EXPECT_EQ(out, (TBytes{0, 0, 'b', 'c', 'd', 0}));
  // Input and output are the same array at the same offset, so the bytes must stay as they are.
  EXPECT_EQ(h.TransformBlock(in, 0, 6, in, 0), 6);
  EXPECT_EQ(in, Bytes("abcdef"));
  // 4 + 3 runs past the 6 input bytes; the next line does the same to the output array.
  EXPECT_THROW(h.TransformBlock(in, 4, 3, out, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(h.TransformBlock(in, 0, 3, out, 4), EArgumentOutOfRangeException);
}

TEST(Hash, Blake2bParticulars) {
  // Messages of exactly one and two blocks: the last data block is final.
  THash_Blake2b b;
  // BLAKE2b marks its last block as final and adds no padding block. A full buffer must therefore
  // wait until more data or the finishing call arrives; compressing it early would give a wrong
  // digest here.
  EXPECT_EQ(Hex(b.ComputeHash(Pattern(128))),
            "7354ebd8892af2b6ff49111da0b159d9d3d57d62a0ab5bbe390a4073929b2de7b98c9669a4fded1af1da1e286b489ff03888dded66de25280e0be4b9491b0f44");
  EXPECT_EQ(Hex(b.ComputeHash(Pattern(256))),
            "a48a067eb318cc15cb71647604aa9c85e864d8372497cb68835a6568d16eb0d96bcd7c51488f843618135e56c6682fe8f5c1eb8ab8e2b56106ebe44e8d9c3b44");
  // Keyed, empty message: only the key block.
  b.SetKey(Pattern(64, 1));
  EXPECT_EQ(Hex(b.ComputeHash(TBytes())),
            "be10c9a318e517f5fe2c8c5f138cf7457f20da6cad5b092a3cdba050517d9f4ccd4446ee49979d5f1295e1a8a6bcd1ac824e914a7d52f38a1d4a2b1295fa7a97");
  // Output length 32 is part of the parameter block, not a truncation.
  THash_Blake2b b32;
  b32.SetDigestSize(32);
  // GetHashSize still gives 64 after SetDigestSize(32), while the digest has 32 bytes. Take the
  // length from the returned bytes when the size was changed.
  EXPECT_EQ(b32.GetHashSize(), 64);
  const TBytes d32 = b32.ComputeHash(Bytes("abc"));
  EXPECT_EQ(Hex(d32), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // Too long a key is refused and changes nothing.
  THash_Blake2b k;
  try {
    // One byte over the 64-byte limit. FAIL returns from the test, so a missing exception cannot
    // pass unnoticed.
    k.SetKey(TBytes(65, 1));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
  // Equal to the plain unkeyed 64-byte digest, which shows that no part of the refused key was
  // kept.
  EXPECT_EQ(Hex(k.ComputeHash(Bytes("abc"))), HashCases[8].Abc);
  // 65 and 0 are the nearest values outside the range of 1 to 64 bytes.
  EXPECT_THROW(k.SetDigestSize(65), Exception);
  EXPECT_THROW(k.SetDigestSize(0), Exception);
}

TEST(Hash, InterfaceReferenceOwnsTheObject) {
  // release gives up the unique pointer's ownership, leaving the reference as the one owner.
  // Without it the temporary would destroy the object at the end of this statement.
  RefPtr<IHashTransform> h(THash_SHA1::ClassInfo.Create().release());
  EXPECT_EQ(h->GetHashSize(), 20);
  // Offset 1 and count 3 cut "abc" out of the middle, so the outer bytes must not reach the hash.
  EXPECT_EQ(Hex(h->ComputeHashRange(Bytes("xabcx"), 1, 3)), HashCases[3].Abc);
  // 2 + 2 exceeds the 3 bytes given, so the range is refused.
  EXPECT_THROW(h->ComputeHashRange(Bytes("abc"), 2, 2), EArgumentOutOfRangeException);
}

}  // namespace

}  // namespace hash_test
