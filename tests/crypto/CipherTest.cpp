// The ciphers and the mode engine: standard vectors, openssl/Python oracle
// digests over many lengths, and the key, IV, chaining and tag rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CryptoTestUtil.h"
#include "crypto/QsCipher.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace cipher_test {

using namespace CryptoTest;

namespace {

using TMake = std::function<std::unique_ptr<TSymmetricAlgorithm>()>;

template <class T>
TMake Make() {
  return [] { return std::make_unique<T>(); };
}

std::unique_ptr<TSymmetricAlgorithm> Keyed(const TMake& make, TCipherMode mode, const TBytes& key, const TBytes& iv) {
  auto c = make();
  c->SetMode(mode);
  c->SetKey(key);
  if (!iv.empty()) c->SetIV(iv);
  return c;
}

TBytes Crypt(TSymmetricAlgorithm& c, const TBytes& in, bool encrypt) {
  TBytes out(in.size());
  if (encrypt)
    c.Encrypt(in.data(), out.data(), in.size());
  else
    c.Decrypt(in.data(), out.data(), in.size());
  return out;
}

std::string ExpectMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Digest of the ciphertexts of Pattern(L) for many L, each with a fresh
// object (key Pattern(k, 1), IV Pattern(n, 2)), computed with openssl enc
// (legacy provider for BF, CAST5, DES, RC2 and RC4). Every ciphertext must
// also decrypt back.
TEST(Cipher, ManyLengthsAgainstOpenssl) {
  ForEachCpuPath([&] {
    const struct {
      const char* Name;
      TMake New;
      TCipherMode Mode;
      std::size_t KeyLen, IVLen, Block;  // Block 0: any length
      const char* Expected;
    } cases[] = {
        {"AES128_ECB", Make<TCipher_Rijndael>(), cmECB, 16, 0, 16, "3ea331a9472577e7d316471f44d9658924a4a0d948cccecbaeafea39282ae63e"},
        {"AES256_ECB", Make<TCipher_Rijndael>(), cmECB, 32, 0, 16, "d8095a9a0a9251aa4791502226538a9975d604bfc52194dd92b5368c1c1d49c8"},
        {"AES128_CBC", Make<TCipher_Rijndael>(), cmCBC, 16, 16, 16, "4aeba430cd808381a57db2e0c0ad462f228a312f4034f3faa9a693c1acd08977"},
        {"AES192_CBC", Make<TCipher_Rijndael>(), cmCBC, 24, 16, 16, "2d1baf234f2b2e2dcc27649ccad6e4047a8a7486c1b46306f32249ab99993627"},
        {"AES256_CBC", Make<TCipher_Rijndael>(), cmCBC, 32, 16, 16, "6fae1583b7b495961a63b366fabb479a44142a3201259c25f8aba53bd0c874d7"},
        {"AES128_CTR", Make<TCipher_Rijndael>(), cmCTR, 16, 16, 0, "7959f0cbfc218c820a9e21b030cdde87cec76e08e81c244699c835d440a34dab"},
        {"AES256_CTR", Make<TCipher_Rijndael>(), cmCTR, 32, 16, 0, "04a5ee93388defcc4da8a1f4761b3df3544fc2c329b35dc654881e617b17d204"},
        {"BF_ECB", Make<TCipher_Blowfish>(), cmECB, 16, 0, 8, "200d7f26f518a54be6ce7c9cc6eb959a54ee2e64a4ea6283ceec286fd3ae1ffd"},
        {"BF_CBC", Make<TCipher_Blowfish>(), cmCBC, 16, 8, 8, "830686abd8215e0cf6d88fe21c98bc9bb2c6b008ed061c3c738b73114308a32a"},
        {"CAST5_ECB", Make<TCipher_Cast128>(), cmECB, 16, 0, 8, "76fac2da1b73787a49680f1903996c6ee399ceec8e21addf7ad1fbfd144b0c6a"},
        {"CAST5_CBC", Make<TCipher_Cast128>(), cmCBC, 16, 8, 8, "246a1f49193a93ac4d37af47ea38bae39ed8099fbf5fc3fe2dd61244eabc193e"},
        {"DES_ECB", Make<TCipher_1DES>(), cmECB, 8, 0, 8, "12954b9cfd4855ae60bb82e5e62ae88f9a75f95a7fd701ec736d3fa7101eb7ce"},
        {"DES_CBC", Make<TCipher_1DES>(), cmCBC, 8, 8, 8, "aba801381a95c9d178e2063910e0f35043aae10bbdd3a9ea68be72eb8337725f"},
        {"DES3_ECB", Make<TCipher_3DES>(), cmECB, 24, 0, 8, "08b30569d81bb5d45d253235d9af7c6793bc86e3b6deee57ba616dc94de3aee8"},
        {"DES3_CBC", Make<TCipher_3DES>(), cmCBC, 24, 8, 8, "3a922e6051194fc9233d54d8aff767ffbfde577415550bc6187fe3bb5b78d5e4"},
        {"DES2_CBC", Make<TCipher_3DES>(), cmCBC, 16, 8, 8, "6aafb96c2f100b08b568e7297eb1c33d5269b29aa0d6a01377d1fd2514c90754"},
        {"RC2_ECB", Make<TCipher_RC2>(), cmECB, 16, 0, 8, "3d5b965a0e172d7a0c54e7f705bba7cd675cab6acc156ab14ae55b07e1f2acbd"},
        {"RC2_CBC", Make<TCipher_RC2>(), cmCBC, 16, 8, 8, "118b0b52eaa0bcbdfd7c6d4b43e22b2a47c16c23129c211db05b25de5e96e5f2"},
        {"RC4", Make<TCipher_RC4>(), cmECB, 16, 0, 0, "d60e1731987283985be47cad229e25863e580280f484c08862134d49f02db127"},
        {"CHACHA20", Make<TCipher_Chacha20Poly1305>(), cmCTR, 32, 12, 0, "c79c1975346edfc792dd2e6e4bf5275c4b20422cb5ba4be77540d8b7002c4540"},
    };
    std::vector<std::size_t> blockCounts;
    for (std::size_t n = 0; n <= 20; ++n) blockCounts.push_back(n);
    for (std::size_t n : {31, 32, 33, 64, 257}) blockCounts.push_back(n);
    std::vector<std::size_t> streamLengths;
    for (std::size_t l = 0; l < 200; ++l) streamLengths.push_back(l);
    for (std::size_t l : {1000, 4096, 4097}) streamLengths.push_back(l);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      const TBytes key = Pattern(c.KeyLen, 1), iv = Pattern(c.IVLen, 2);
      TDigestOfDigests all;
      for (std::size_t n : c.Block ? blockCounts : streamLengths) {
        const std::size_t len = c.Block ? n * c.Block : n;
        const TBytes plain = Pattern(len);
        const TBytes ct = Crypt(*Keyed(c.New, c.Mode, key, iv), plain, true);
        all.Add(ct);
        ASSERT_EQ(Crypt(*Keyed(c.New, c.Mode, key, iv), ct, false), plain) << len;
      }
      EXPECT_EQ(all.Hex(), c.Expected);
    }
  });
}

// Digest of ciphertext || tag for messages of 0..80 and a few longer
// lengths with AAD of L % 37 bytes, computed with Python's cryptography.
TEST(Cipher, AeadManyLengthsAgainstPython) {
  ForEachCpuPath([&] {
    const struct {
      const char* Name;
      TMake New;
      std::size_t KeyLen;
      const char* Expected;
    } cases[] = {
        {"AES128_GCM", Make<TCipher_Rijndael>(), 16, "b75b0a597bd4096d2210ee3416ec7ed1b3aebee7931752acf280140f09c94e65"},
        {"AES256_GCM", Make<TCipher_Rijndael>(), 32, "aca0471556dbf60997b6beeeec9c59846fd032dc07288d687e44b534ead26444"},
        {"CHACHA20_POLY1305", Make<TCipher_Chacha20Poly1305>(), 32,
         "0c6adecce87ce536d6afe00c2ea5a173e3c3098052a51f99ade327c8ad986daa"},
    };
    std::vector<std::size_t> lengths;
    for (std::size_t l = 0; l <= 80; ++l) lengths.push_back(l);
    for (std::size_t l : {255, 256, 257, 1000}) lengths.push_back(l);
    for (const auto& c : cases) {
      TDigestOfDigests all;
      for (std::size_t len : lengths) {
        auto e = Keyed(c.New, cmGCM, Pattern(c.KeyLen, 1), Pattern(12, 2));
        e->AAD = Pattern(len % 37, 3);
        TBytes ct = Crypt(*e, Pattern(len), true);
        const TBytes tag = e->GetTag();
        all.Add(ct);
        all.Add(tag);
        auto d = Keyed(c.New, cmGCM, Pattern(c.KeyLen, 1), Pattern(12, 2));
        d->AAD = Pattern(len % 37, 3);
        d->SetTag(tag);
        ASSERT_EQ(Crypt(*d, ct, false), Pattern(len)) << c.Name << " " << len;
      }
      EXPECT_EQ(all.Hex(), c.Expected) << c.Name;
    }
  });
}

// Poly1305's limb bounds at their extremes: ciphertext and AAD of all-ones
// bytes under an all-ones key (the largest clamped r) and under a pattern
// key, long enough for many steps of the multi-block kernels. Decryption
// must accept the tag computed with Python's cryptography and give the
// plaintext of the listed SHA-256; encrypting it again gives the same tag.
TEST(Cipher, ChaCha20Poly1305ExtremeInputsAgainstPython) {
  ForEachCpuPath([&] {
    const struct {
      bool OnesKey;
      std::size_t Length, AadLength;
      const char *Tag, *PlainSha256;
    } cases[] = {
        {true, 4111, 0, "a290b4e6a7a23d2dadd7796436ab16aa", "ebdc0f58f808db9ee46c7bcf61cc544999c7f8641cdce8a544841ae96d4ecb5b"},
        {true, 2000, 300, "cf1b69e38b780cbab3abc19ea94a71e9", "41130c04f65921663f63365a8203cd59373015fc159e9ba44acb44af9f24da81"},
        {true, 65927, 5, "20fb6173ae1bbe1c2e67eeeb4d26cf8b", "336a95c7399fd76a9317ba8064e64bd993c6aa8957535b7d9a07068d10da8082"},
        {false, 4111, 0, "be97a01efabd9983abe082977d06b76d", "b44b26f2087b2673166bab16c8467bd0f33cf0c48842a257c6c7a94785053217"},
        {false, 2000, 300, "6aac631460e98d4aae0c16ded249c25b", "ff617e0c7f4e9ca1c2191de953dae38fdac4a241a94c2465dd27fd54f69a10d3"},
        {false, 65927, 5, "c544055874a73308aee702165044e6ea", "2f5931fda03ebe9548f8ee07a1260b15ba0057d53f34a4a6c6c439c63e24ac0c"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.Length) + (c.OnesKey ? " ones key" : " pattern key"));
      const TBytes key = c.OnesKey ? TBytes(32, 0xFF) : Pattern(32, 1);
      auto d = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, Pattern(12, 2));
      d->AAD = TBytes(c.AadLength, 0xFF);
      d->SetTag(FromHex(c.Tag));
      TBytes plain;
      ASSERT_NO_THROW(plain = Crypt(*d, TBytes(c.Length, 0xFF), false));
      EXPECT_EQ(Hex(THash_SHA2_256().ComputeHash(plain)), c.PlainSha256);
      auto e = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, Pattern(12, 2));
      e->AAD = TBytes(c.AadLength, 0xFF);
      EXPECT_EQ(Crypt(*e, plain, true), TBytes(c.Length, 0xFF));
      EXPECT_EQ(Hex(e->GetTag()), c.Tag);
    }
  });
}

// ChaCha20 and ChaCha20-Poly1305 over every length from 0 to 1100 bytes
// (every tail after the 16-, 8-, 4-, 2- and 1-block kernels), input and
// output at odd addresses, apart and in place, and ChaCha20 also in pieces
// of whole blocks: on every path the digests of all outputs are the ones
// computed with Python's cryptography (key Pattern(32, 7), nonce
// Pattern(12, 8), counter 0, plaintext Pattern(L, 9), AAD Pattern(L % 37,
// 10)), and every message decrypts in place at an odd address.
TEST(Cipher, ChaChaEveryLengthAtOddAddressesAgainstPython) {
  const TBytes key = Pattern(32, 7), nonce = Pattern(12, 8);
  const std::size_t pieces[] = {64, 192, 512, 128};
  ForEachCpuPath([&] {
    TDigestOfDigests stream, aead;
    for (std::size_t len = 0; len <= 1100; ++len) {
      SCOPED_TRACE("length " + std::to_string(len));
      const TBytes plain = Pattern(len, 9);
      const std::size_t inAt = 1 + len % 7, outAt = 3 + len % 5;
      TBytes in(len + 16, 0xEE), out(len + 16, 0xEE);
      std::copy(plain.begin(), plain.end(), in.begin() + static_cast<std::ptrdiff_t>(inAt));
      auto at = [](const TBytes& b, std::size_t from, std::size_t n) {
        return TBytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
      };

      Keyed(Make<TCipher_Chacha20Poly1305>(), cmCTR, key, nonce)->Encrypt(in.data() + inAt, out.data() + outAt, len);
      const TBytes ct = at(out, outAt, len);
      stream.Add(ct);
      ASSERT_EQ(at(in, inAt, len), plain);
      TBytes place = in;
      Keyed(Make<TCipher_Chacha20Poly1305>(), cmCTR, key, nonce)->Encrypt(place.data() + inAt, place.data() + inAt, len);
      ASSERT_EQ(at(place, inAt, len), ct);
      // Whole blocks continue the key stream from call to call.
      auto c = Keyed(Make<TCipher_Chacha20Poly1305>(), cmCTR, key, nonce);
      place = in;
      for (std::size_t pos = 0, k = len % 4; pos < len; ++k) {
        const std::size_t n = std::min(pieces[k % 4], len - pos);
        c->Encrypt(place.data() + inAt + pos, place.data() + inAt + pos, n);
        pos += n;
      }
      ASSERT_EQ(at(place, inAt, len), ct);

      auto e = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce);
      e->AAD = Pattern(len % 37, 10);
      e->Encrypt(in.data() + inAt, out.data() + outAt, len);
      const TBytes sealed = at(out, outAt, len), tag = e->GetTag();
      aead.Add(sealed);
      aead.Add(tag);
      auto d = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce);
      d->AAD = Pattern(len % 37, 10);
      d->SetTag(tag);
      std::copy(sealed.begin(), sealed.end(), out.begin() + 5);
      d->Decrypt(out.data() + 5, out.data() + 5, len);
      ASSERT_EQ(at(out, 5, len), plain);
    }
    EXPECT_EQ(stream.Hex(), "146205f4b2751da2c9f45db8bfa8a823ac70c148748f6930b3120ec94181adff");
    EXPECT_EQ(aead.Hex(), "03e94e563255552960ff7fee5739a131235cdfeb127a818921032b01eb127f28");
  });
}

TEST(Cipher, StandardVectors) {
  ForEachCpuPath([&] {
    const struct {
      const char* Name;
      TMake New;
      TCipherMode Mode;
      const char *Key, *IV, *Plain, *Cipher;
    } cases[] = {
        // FIPS 197 appendix C
        {"AES-128", Make<TCipher_Rijndael>(), cmECB, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192", Make<TCipher_Rijndael>(), cmECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES-256", Make<TCipher_Rijndael>(), cmECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.1.1, F.2.1, F.5.1 (first two blocks)
        {"AES-128 ECB", Make<TCipher_Rijndael>(), cmECB, "2b7e151628aed2a6abf7158809cf4f3c", "",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {"AES-128 CBC", Make<TCipher_Rijndael>(), cmCBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"AES-128 CTR", Make<TCipher_Rijndael>(), cmCTR, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        // Blowfish (Eric Young's table)
        {"Blowfish zero", Make<TCipher_Blowfish>(), cmECB, "0000000000000000", "", "0000000000000000", "4ef997456198dd78"},
        {"Blowfish ones", Make<TCipher_Blowfish>(), cmECB, "ffffffffffffffff", "", "ffffffffffffffff", "51866fd5b85ecb8a"},
        // DES (the classic worked example) and CAST-128 (RFC 2144 B.1)
        {"DES", Make<TCipher_1DES>(), cmECB, "133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
        {"CAST-128/128", Make<TCipher_Cast128>(), cmECB, "0123456712345678234567893456789a", "", "0123456789abcdef",
         "238b4fe5847e44b2"},
        {"CAST-128/80", Make<TCipher_Cast128>(), cmECB, "01234567123456782345", "", "0123456789abcdef", "eb6a711a2c02271b"},
        {"CAST-128/40", Make<TCipher_Cast128>(), cmECB, "0123456712", "", "0123456789abcdef", "7ac816d16e9b302e"},
        // RC2 (RFC 2268 section 5, effective bits = key bits)
        {"RC2/64 ones", Make<TCipher_RC2>(), cmECB, "ffffffffffffffff", "", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"RC2/64", Make<TCipher_RC2>(), cmECB, "3000000000000000", "", "1000000000000001", "30649edf9be7d2c2"},
        {"RC2/128", Make<TCipher_RC2>(), cmECB, "88bca90e90875a7f0f79c384627bafb2", "", "0000000000000000",
         "2269552ab0f85ca6"},
        // RC4 (RFC 6229, 40-bit key, key stream offset 0)
        {"RC4", Make<TCipher_RC4>(), cmECB, "0102030405", "", "00000000000000000000000000000000",
         "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      const TBytes plain = FromHex(c.Plain);
      EXPECT_EQ(Hex(Crypt(*Keyed(c.New, c.Mode, FromHex(c.Key), FromHex(c.IV)), plain, true)), c.Cipher);
      EXPECT_EQ(Crypt(*Keyed(c.New, c.Mode, FromHex(c.Key), FromHex(c.IV)), FromHex(c.Cipher), false), plain);
    }
  });
}

TEST(Cipher, GcmSpecificationCases) {
  ForEachCpuPath([&] {
    const TBytes k = FromHex("feffe9928665731c6d6a8f9467308308");
    const TBytes p = FromHex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const TBytes a = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const struct {
      TBytes Key, IV, AAD, Plain;
      const char *Cipher, *Tag;
    } cases[] = {
        {TBytes(16), TBytes(12), {}, TBytes(16), "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {k, FromHex("cafebabefacedbaddecaf888"), a, p,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        // 8-byte IV: J0 comes from GHASH.
        {k, FromHex("cafebabefacedbad"), a, p,
         "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
         "3612d2e79e3b0785561be14aaca2fccb"},
    };
    for (const auto& c : cases) {
      auto e = Keyed(Make<TCipher_Rijndael>(), cmGCM, c.Key, c.IV);
      e->AAD = c.AAD;
      EXPECT_EQ(Hex(Crypt(*e, c.Plain, true)), c.Cipher);
      EXPECT_EQ(Hex(e->GetTag()), c.Tag);
    }
  });
}

TEST(Cipher, GcmRefusesTamperedDataWithoutReleasingPlaintext) {
  ForEachCpuPath([&] {
    const TBytes key = Pattern(16, 1), iv = Pattern(12, 2), plain = Pattern(40);
    auto e = Keyed(Make<TCipher_Rijndael>(), cmGCM, key, iv);
    const TBytes ct = Crypt(*e, plain, true);
    const TBytes tag = e->GetTag();
    auto decrypt = [&](const TBytes& data, const TBytes& expectedTag, TBytes& out) {
      auto d = Keyed(Make<TCipher_Rijndael>(), cmGCM, key, iv);
      if (!expectedTag.empty()) d->SetTag(expectedTag);
      out = data;
      d->Decrypt(out.data(), out.data(), out.size());
    };
    TBytes out;
    TBytes flipped = ct;
    flipped[7] ^= 1;
    EXPECT_EQ(ExpectMessage([&] { decrypt(flipped, tag, out); }), "Encrypted data is corrupt");
    EXPECT_EQ(out, TBytes(ct.size(), 0));  // wiped, no plaintext left
    TBytes badTag = tag;
    badTag[15] ^= 0x80;
    EXPECT_EQ(ExpectMessage([&] { decrypt(ct, badTag, out); }), "Encrypted data is corrupt");
    EXPECT_EQ(ExpectMessage([&] { decrypt(ct, TBytes(), out); }), "Encrypted data is corrupt");
    EXPECT_EQ(ExpectMessage([&] { decrypt(ct, TBytes(tag.begin(), tag.begin() + 12), out); }),
              "Encrypted data is corrupt");
    decrypt(ct, tag, out);
    EXPECT_EQ(out, plain);
  });
}

TEST(Cipher, ChaCha20Rfc8439) {
  ForEachCpuPath([&] {
    // Section 2.3.2: the block function with counter 1.
    TCipher_Chacha20Poly1305 c;
    c.SetMode(cmCTR);
    TBytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<Byte>(i);
    c.SetKey(key);
    c.SetIV(FromHex("000000090000004a00000000"));
    c.IncCounter();
    EXPECT_EQ(Hex(Crypt(c, TBytes(64), true)),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    // Section 2.8.2 and the same message without and with 40 bytes of AAD.
    TBytes k2(32);
    for (int i = 0; i < 32; ++i) k2[i] = static_cast<Byte>(0x80 + i);
    const TBytes pt = Bytes(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.");
    TBytes aad40(40);
    for (int i = 0; i < 40; ++i) aad40[i] = static_cast<Byte>(i);
    const struct {
      TBytes AAD;
      const char* Tag;
    } cases[] = {{FromHex("50515253c0c1c2c3c4c5c6c7"), "1ae10b594f09e26a7e902ecbd0600691"},
                 {TBytes(), "6a23a4681fd59456aea1d29f82477216"},
                 {aad40, "7bce84682fb160eee928224e739e63ae"}};
    for (const auto& cs : cases) {
      auto e = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, k2, FromHex("070000004041424344454647"));
      e->AAD = cs.AAD;
      const TBytes ct = Crypt(*e, pt, true);
      EXPECT_EQ(Hex(TBytes(ct.begin(), ct.begin() + 16)), "d31a8d34648e60db7b86afbc53ef7ec2");
      EXPECT_EQ(Hex(e->GetTag()), cs.Tag);
    }
    EXPECT_EQ(ExpectMessage([] { TCipher_Chacha20Poly1305().SetIV(TBytes(11)); }), "Invalid Initialization Vector");
  });
}

TEST(Cipher, CbcChainingAndTails) {
  ForEachCpuPath([&] {
    const TBytes key = Pattern(16, 1), iv = Pattern(16, 2), plain = Pattern(64);
    const TBytes whole = Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCBC, key, iv), plain, true);
    auto split = Keyed(Make<TCipher_Rijndael>(), cmCBC, key, iv);
    TBytes first = Crypt(*split, TBytes(plain.begin(), plain.begin() + 32), true);
    TBytes second = Crypt(*split, TBytes(plain.begin() + 32, plain.end()), true);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole);
    // A 5-byte tail decrypts back on a fresh object.
    const TBytes odd = Pattern(37);
    const TBytes oddCt = Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCBC, key, iv), odd, true);
    EXPECT_EQ(Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCBC, key, iv), oddCt, false), odd);
    // Without SetIV the IV is zero.
    EXPECT_EQ(Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCBC, key, {}), plain, true),
              Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCBC, key, TBytes(16)), plain, true));
  });
}

TEST(Cipher, CtrCounterLeavesFirstByte) {
  ForEachCpuPath([&] {
    const TBytes key = Pattern(16, 1);
    TBytes iv(16, 0xFF);
    iv[0] = 0x07;
    const TBytes ks = Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCTR, key, iv), TBytes(32), true);
    TBytes blocks = iv;
    TBytes next(16, 0);
    next[0] = 0x07;
    blocks.insert(blocks.end(), next.begin(), next.end());
    EXPECT_EQ(ks, Crypt(*Keyed(Make<TCipher_Rijndael>(), cmECB, key, {}), blocks, true));
  });
}

TEST(Cipher, KeyIvAndModeErrors) {
  EXPECT_EQ(ExpectMessage([] { TCipher_Rijndael().SetKey(TBytes(20)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes");
  EXPECT_EQ(ExpectMessage([] { TCipher_Blowfish().SetKey(TBytes(3)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be 4-56 bytes");
  EXPECT_EQ(ExpectMessage([] {
              TCipher_Rijndael c;
              Byte b[16] = {};
              c.Encrypt(b, b, 16);
            }),
            "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(ExpectMessage([] { TCipher_Rijndael().SetIV(TBytes()); }), "Invalid Initialization Vector");
  EXPECT_EQ(ExpectMessage([] { TCipher_Rijndael().SetIV(TBytes(17)); }), "Invalid Initialization Vector");
  EXPECT_EQ(ExpectMessage([] { TCipher_RC4().SetIV(TBytes()); }), "(no exception)");
  for (const TMake& make : {Make<TCipher_Blowfish>(), Make<TCipher_1DES>(), Make<TCipher_3DES>(),
                            Make<TCipher_Cast128>(), Make<TCipher_RC2>()})
    EXPECT_EQ(ExpectMessage([&] { make()->SetMode(cmGCM); }),
              "GCM supports only symmetric block ciphers whose block size is 128 bits");
  EXPECT_EQ(ExpectMessage([] { TCipher_Rijndael().GetTag(); }), "GCM mode must be used");
  // A failed key check leaves the object wiped and without a key.
  TCipher_Rijndael c;
  c.SetKey(TBytes(16, 1));
  c.SetIV(TBytes(16, 2));
  EXPECT_THROW(c.SetKey(TBytes(15)), Exception);
  EXPECT_FALSE(c.IsInitialized());
  EXPECT_EQ(c.IV, TBytes(16, 0));
  EXPECT_TRUE(c.IsValidKeySize(192));
  EXPECT_FALSE(c.IsValidKeySize(160));
}

TEST(Cipher, ClassParticulars) {
  // Little-endian Blowfish is big-endian Blowfish on byte-reversed halves.
  const TBytes key = Pattern(20, 1), block = Pattern(8);
  TBytes reversed = {block[3], block[2], block[1], block[0], block[7], block[6], block[5], block[4]};
  TBytes be = Crypt(*Keyed(Make<TCipher_Blowfish>(), cmECB, key, {}), reversed, true);
  TBytes le = Crypt(*Keyed(Make<TCipher_BlowfishLE>(), cmECB, key, {}), block, true);
  EXPECT_EQ(le, (TBytes{be[3], be[2], be[1], be[0], be[7], be[6], be[5], be[4]}));
  EXPECT_EQ(ExpectMessage([] { TCipher_BlowfishLE().ExpandKeySalted(TBytes(8, 1), TBytes(6)); }),
            "Invalid Initialization Vector");
  // Triple DES with 16 bytes is K1 K2 K1.
  const TBytes k16 = Pattern(16, 1);
  TBytes k24 = k16;
  k24.insert(k24.end(), k16.begin(), k16.begin() + 8);
  EXPECT_EQ(Crypt(*Keyed(Make<TCipher_3DES>(), cmCBC, k16, Pattern(8, 2)), Pattern(64), true),
            Crypt(*Keyed(Make<TCipher_3DES>(), cmCBC, k24, Pattern(8, 2)), Pattern(64), true));
  // CAST-128 rounds by key length.
  TCipher_Cast128 cast;
  cast.SetKey(TBytes(10, 1));
  EXPECT_EQ(cast.RoundCount(), 12);
  cast.SetKey(TBytes(11, 1));
  EXPECT_EQ(cast.RoundCount(), 16);
  // RC2 keeps the effective key bits of its first key.
  TCipher_RC2 rc2;
  rc2.SetKey(FromHex("88bca90e90875a7f0f79c384627bafb2"));
  rc2.SetKey(FromHex("3000000000000000"));
  EXPECT_EQ(rc2.EffectiveKeyBits, 128);
  // RC4: the stream carries across calls and restarts with ResetChain.
  auto rc4 = Keyed(Make<TCipher_RC4>(), cmECB, Pattern(16, 1), {});
  EXPECT_EQ(rc4->GetBlockSize(), 1);
  const TBytes data = Pattern(100);
  const TBytes once = Crypt(*rc4, data, true);
  rc4->ResetChain();
  TBytes pieces;
  for (auto [from, to] : {std::pair<int, int>{0, 1}, {1, 32}, {32, 100}}) {
    TBytes part = Crypt(*rc4, TBytes(data.begin() + from, data.begin() + to), true);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, once);
}

TEST(Cipher, InterfaceTransformsAndGeneratedKeys) {
  RefPtr<TCipher_Rijndael> c = MakeRef<TCipher_Rijndael>();
  c->GenerateKey();
  c->GenerateIV();
  EXPECT_EQ(c->KeySize, 32);
  const TBytes key = c->IV;  // IV was drawn after the key: not all zero
  EXPECT_NE(key, TBytes(16, 0));
  TBytes data = Pattern(48), saved = c->IV;
  RefPtr<ICryptoTransform> enc = c->CreateEncryptor();
  TBytes out(48);
  EXPECT_EQ(enc->TransformBlock(data, 0, 48, out, 0), 48);
  c->SetIV(saved);
  RefPtr<ICryptoTransform> dec = c->CreateDecryptor();
  dec->TransformInPlace(out, 0, 48);
  EXPECT_EQ(out, data);
  EXPECT_THROW(dec->TransformInPlace(out, 40, 16), EArgumentOutOfRangeException);
  // Two objects never generate the same key.
  TCipher_Rijndael a, b;
  a.GenerateKey();
  b.GenerateKey();
  const TBytes zero(16);
  EXPECT_NE(Crypt(*Keyed(Make<TCipher_Rijndael>(), cmECB, TBytes(32, 0), {}), zero, true), TBytes());
  a.SetMode(cmECB);
  b.SetMode(cmECB);
  EXPECT_NE(Crypt(a, zero, true), Crypt(b, zero, true));
}

}  // namespace

namespace {

// The AES key installed under each feature limit runs on the expected path.
TEST(Cipher, AesPathFollowsTheFeatureLimit) {
  ForEachCpuPath([] {
    TCipher_Rijndael c;
    c.SetKey(TBytes(16, 1));
    EXPECT_EQ(c.UsesAesNI(), QsCpuFeatures::Has(QsCpuFeatures::cfAESNI | QsCpuFeatures::cfPCLMUL |
                                                QsCpuFeatures::cfSSSE3 | QsCpuFeatures::cfSSE41));
  });
  TCipher_Rijndael portable;
  {
    const TCpuLimitScope limit(0);
    portable.SetKey(TBytes(16, 1));
  }
  EXPECT_FALSE(portable.UsesAesNI());
}

}  // namespace

namespace {

// Counter blocks whose low 32 or 64 bits carry within a long message give
// the same key stream on every path as on the portable code.
TEST(Cipher, CounterCarriesMatchOnEveryPath) {
  const TBytes key = Pattern(16, 7), plain = Pattern(16 * 100 + 7);
  const TBytes ivs[] = {FromHex("00112233445566778899aabbfffffff0"), FromHex("0011223344556677fffffffffffffff0"),
                        FromHex("00ffffffffffffffffffffffffffffe0")};
  for (const TBytes& iv : ivs) {
    TBytes expected;
    {
      const TCpuLimitScope limit(0);
      expected = Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCTR, key, iv), plain, true);
    }
    ForEachCpuPath([&] {
      EXPECT_EQ(Hex(Crypt(*Keyed(Make<TCipher_Rijndael>(), cmCTR, key, iv), plain, true)), Hex(expected))
          << Hex(iv);
    });
  }
}

}  // namespace

namespace {

// Long GCM messages (where the wide kernels take over) give the same
// ciphertext and tag on every path as on the portable code, and decrypt.
TEST(Cipher, GcmLongMessagesMatchOnEveryPath) {
  const TBytes key = Pattern(32, 8), iv = Pattern(12, 9), aad = Pattern(45, 10);
  for (std::size_t len : {256 + 3, 4096 + 5, 16384}) {
    const TBytes plain = Pattern(len, 11);
    auto encrypt = [&](TBytes& tag) {
      auto c = Keyed(Make<TCipher_Rijndael>(), cmGCM, key, iv);
      c->AAD = aad;
      TBytes ct = Crypt(*c, plain, true);
      tag = c->GetTag();
      return ct;
    };
    TBytes expectedTag, expected;
    {
      const TCpuLimitScope limit(0);
      expected = encrypt(expectedTag);
    }
    ForEachCpuPath([&] {
      TBytes tag;
      const TBytes ct = encrypt(tag);
      EXPECT_EQ(Hex(ct), Hex(expected)) << len;
      EXPECT_EQ(Hex(tag), Hex(expectedTag)) << len;
      auto d = Keyed(Make<TCipher_Rijndael>(), cmGCM, key, iv);
      d->AAD = aad;
      d->SetTag(tag);
      EXPECT_EQ(Crypt(*d, ct, false), plain) << len;
    });
  }
}

}  // namespace

namespace {

// One ChaCha20-Poly1305 object used for message after message (every
// length from 0 to 300 bytes, a new nonce and AAD each time) gives on every
// path the ciphertexts and tags of a fresh object per message on the
// portable code, and decrypts them.
TEST(Cipher, ChaCha20Poly1305MessageAfterMessageMatchesOnEveryPath) {
  const TBytes key = Pattern(32, 12);
  auto nonce = [](std::size_t len) { return Pattern(12, static_cast<unsigned>(len % 7 + 20)); };
  std::vector<TBytes> expected, tags;
  {
    const TCpuLimitScope limit(0);
    for (std::size_t len = 0; len <= 300; ++len) {
      auto c = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce(len));
      c->AAD = Pattern(len % 20, 13);
      expected.push_back(Crypt(*c, Pattern(len, 14), true));
      tags.push_back(c->GetTag());
    }
  }
  ForEachCpuPath([&] {
    auto e = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce(0));
    auto d = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce(0));
    for (std::size_t len = 0; len <= 300; ++len) {
      e->SetIV(nonce(len));
      e->AAD = Pattern(len % 20, 13);
      ASSERT_EQ(Hex(Crypt(*e, Pattern(len, 14), true)), Hex(expected[len])) << len;
      ASSERT_EQ(Hex(e->GetTag()), Hex(tags[len])) << len;
      d->SetIV(nonce(len));
      d->AAD = Pattern(len % 20, 13);
      d->SetTag(tags[len]);
      ASSERT_EQ(Crypt(*d, expected[len], false), Pattern(len, 14)) << len;
    }
  });
}

}  // namespace

namespace {

// A ChaCha20-Poly1305 message into a separate output (aligned or not), in
// place, and into a range overlapping its source gives on every path the
// ciphertext and tag the portable code gives in place, for lengths around
// each kernel's width; decryption likewise. A refused tag zeroes the output
// and leaves a separate source as it was, and the same object then serves
// the next message.
TEST(Cipher, ChaCha20Poly1305SeparateAndInPlaceBuffersAgree) {
  const TBytes key = Pattern(32, 15), nonce = Pattern(12, 16), aad = Pattern(13, 17);
  const std::size_t lengths[] = {0, 1, 63, 64, 65, 128, 255, 511, 512, 575, 1023, 1024, 1088, 2047, 4096 + 33, 16384};
  enum TLayout { lyApart, lyApartUnaligned, lyInPlace, lyOverlapAfter, lyOverlapBefore };
  const TLayout layouts[] = {lyApart, lyApartUnaligned, lyInPlace, lyOverlapAfter, lyOverlapBefore};
  // Runs one message with the input at from and the output at to, in a
  // buffer around both placed by the layout; returns the output.
  TBytes buf;
  std::size_t from = 0, to = 0;
  auto run = [&](TSymmetricAlgorithm& c, const TBytes& in, TLayout layout, bool encrypt) {
    const std::size_t n = in.size(), pad = 80;
    buf.assign(2 * n + 3 * pad, 0xEE);
    from = to = pad;
    switch (layout) {
      case lyApart: to = n + 2 * pad; break;
      case lyApartUnaligned: to = n + 2 * pad + 3; break;
      case lyInPlace: break;
      case lyOverlapAfter: to = pad + 5; break;
      case lyOverlapBefore: from = pad + 7; break;
    }
    std::copy(in.begin(), in.end(), buf.begin() + static_cast<std::ptrdiff_t>(from));
    if (encrypt)
      c.Encrypt(buf.data() + from, buf.data() + to, n);
    else
      c.Decrypt(buf.data() + from, buf.data() + to, n);
    return TBytes(buf.begin() + static_cast<std::ptrdiff_t>(to), buf.begin() + static_cast<std::ptrdiff_t>(to + n));
  };
  auto sourceKept = [&](const TBytes& in) {
    return std::equal(in.begin(), in.end(), buf.begin() + static_cast<std::ptrdiff_t>(from));
  };
  std::vector<TBytes> expected, tags;
  {
    const TCpuLimitScope limit(0);
    for (std::size_t len : lengths) {
      auto c = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce);
      c->AAD = aad;
      TBytes data = Pattern(len, 18);
      c->Encrypt(data.data(), data.data(), len);
      expected.push_back(data);
      tags.push_back(c->GetTag());
    }
  }
  ForEachCpuPath([&] {
    auto e = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce);
    auto d = Keyed(Make<TCipher_Chacha20Poly1305>(), cmGCM, key, nonce);
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
      for (TLayout layout : layouts) {
        SCOPED_TRACE("length " + std::to_string(lengths[i]) + " layout " + std::to_string(layout));
        e->SetIV(nonce);
        e->AAD = aad;
        const bool apart = layout == lyApart || layout == lyApartUnaligned;
        ASSERT_EQ(Hex(run(*e, Pattern(lengths[i], 18), layout, true)), Hex(expected[i]));
        ASSERT_EQ(Hex(e->GetTag()), Hex(tags[i]));
        EXPECT_TRUE(!apart || sourceKept(Pattern(lengths[i], 18)));
        if (lengths[i] > 0) {
          TBytes bad = tags[i];
          bad[15] ^= 1;
          d->SetIV(nonce);
          d->AAD = aad;
          d->SetTag(bad);
          EXPECT_EQ(ExpectMessage([&] { run(*d, expected[i], layout, false); }), "Encrypted data is corrupt");
          EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(to),
                                  buf.begin() + static_cast<std::ptrdiff_t>(to + lengths[i]),
                                  [](Byte b) { return b == 0; }));
          EXPECT_TRUE(!apart || sourceKept(expected[i]));
        }
        d->SetIV(nonce);
        d->AAD = aad;
        d->SetTag(tags[i]);
        ASSERT_EQ(run(*d, expected[i], layout, false), Pattern(lengths[i], 18));
        EXPECT_TRUE(!apart || sourceKept(expected[i]));
      }
    }
  });
}

}  // namespace

namespace {

// One AES-GCM object used message after message (every length from 0 to 100
// bytes, then a few longer; 12-byte and other nonces; AAD each time; every
// few messages a refused tag, a new key under the same nonce, or a CTR
// message with the counter block left at J0) gives on every path what a
// fresh object per message gives on the portable code: no key stream
// computed for one message serves another.
TEST(Cipher, GcmMessageAfterMessageMatchesFreshObjects) {
  std::vector<std::size_t> lengths;
  for (std::size_t l = 0; l <= 100; ++l) lengths.push_back(l);
  for (std::size_t l : {127, 128, 129, 1024}) lengths.push_back(l);
  auto key = [](std::size_t i) { return Pattern(i % 3 == 2 ? 32 : 16, static_cast<unsigned>(i % 2 + 30)); };
  auto nonce = [](std::size_t i) { return Pattern(i % 5 == 4 ? 16 : 12, static_cast<unsigned>(i % 4 + 40)); };
  std::vector<TBytes> expected, tags;
  {
    const TCpuLimitScope limit(0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      auto c = Keyed(Make<TCipher_Rijndael>(), cmGCM, key(i), nonce(i));
      c->AAD = Pattern(i % 20, 13);
      expected.push_back(Crypt(*c, Pattern(lengths[i], 14), true));
      tags.push_back(c->GetTag());
    }
  }
  ForEachCpuPath([&] {
    TCipher_Rijndael e, d;
    for (TCipher_Rijndael* c : {&e, &d}) {
      c->SetMode(cmGCM);
      c->SetKey(key(0));
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const TBytes plain = Pattern(lengths[i], 14);
      if (i % 7 == 3) {
        // A message under another key with this nonce, then the key back.
        e.SetKey(key(i + 1));
        e.SetIV(nonce(i));
        (void)Crypt(e, plain, true);
      }
      if (i % 11 == 5) {
        // CTR from the counter block J0 = nonce || 1, then back to GCM.
        TBytes j0 = nonce(i);
        j0.resize(16);
        j0[15] = 1;
        e.SetMode(cmCTR);
        e.SetKey(key(i));
        e.SetIV(j0);
        const TBytes ctr = Crypt(e, plain, true);
        auto fresh = Keyed(Make<TCipher_Rijndael>(), cmCTR, key(i), j0);
        ASSERT_EQ(Hex(ctr), Hex(Crypt(*fresh, plain, true))) << i;
        e.SetMode(cmGCM);
      }
      e.SetKey(key(i));
      e.SetIV(nonce(i));
      e.AAD = Pattern(i % 20, 13);
      ASSERT_EQ(Hex(Crypt(e, plain, true)), Hex(expected[i])) << lengths[i];
      ASSERT_EQ(Hex(e.GetTag()), Hex(tags[i])) << lengths[i];
      d.SetKey(key(i));
      d.AAD = Pattern(i % 20, 13);
      if (i % 4 == 1) {
        // A refused tag first; the same object then decrypts the message.
        TBytes bad = tags[i];
        bad[0] ^= 1;
        d.SetIV(nonce(i));
        d.SetTag(bad);
        EXPECT_THROW(Crypt(d, expected[i], false), Exception) << lengths[i];
      }
      d.SetIV(nonce(i));
      d.SetTag(tags[i]);
      ASSERT_EQ(Crypt(d, expected[i], false), plain) << lengths[i];
    }
  });
}

}  // namespace

namespace {

// AES-GCM messages of every length from 0 to 600 bytes and a few longer
// ones (AAD of length % 41 bytes), with AES-128, -192 and -256, on every
// path: in place, into a separate output (aligned, at odd offsets, 4 KiB +
// 16 bytes after the input or before it, as heap blocks put them), and
// into a range overlapping the input. Every placement gives the ciphertexts
// and tags whose digest Python's cryptography computed, decrypts back, and
// a separate input is left as it was; a refused tag zeroes the output.
TEST(Cipher, AesGcmEveryLengthAndPlacementAgainstPython) {
  std::vector<std::size_t> lengths;
  for (std::size_t l = 0; l <= 600; ++l) lengths.push_back(l);
  for (std::size_t l : {1024, 4096 + 7, 16384 + 33}) lengths.push_back(l);
  const struct {
    std::size_t KeyLen;
    const char* Expected;
  } keys[] = {{16, "80355ed214ec16b8d9181e0693f90a671e7d1383e8fbcc005fd18f4fd97faec7"},
              {24, "95c462497240492c61596e66c405ba8934d3fced011afefb296d70a7ca529884"},
              {32, "4c74ce88dd3ecaaa1d4ae0d70318b4d9657d0d31812028a1f4785a79a10550ef"}};
  // Where input and output start in one arena, from the message length.
  struct TLayout {
    const char* Name;
    std::function<std::pair<std::size_t, std::size_t>(std::size_t)> Place;
  };
  const std::size_t far = 4096 + 16 + 16384 + 64;  // beyond the longest message
  const TLayout layouts[] = {
      {"in place", [](std::size_t n) { return std::make_pair(n % 16 + 1, n % 16 + 1); }},
      {"apart", [](std::size_t) { return std::make_pair(std::size_t{64}, 64 + far); }},
      {"apart odd", [](std::size_t n) { return std::make_pair(n % 13 + 1, far + n % 7 + 3); }},
      {"out 4K+16 after", [](std::size_t) { return std::make_pair(std::size_t{64}, 64 + 4096 + 16 + 16384); }},
      {"in 4K+16 after", [](std::size_t) { return std::make_pair(64 + 4096 + 16 + 16384, std::size_t{64}); }},
      {"overlap after", [](std::size_t n) { return std::make_pair(std::size_t{32}, 32 + n % 19 + 1); }},
      {"overlap before", [](std::size_t n) { return std::make_pair(32 + n % 23 + 1, std::size_t{32}); }},
  };
  TBytes arena(2 * far + 64);
  ForEachCpuPath([&] {
    for (const auto& k : keys) {
      const TBytes key = Pattern(k.KeyLen, 50), nonce = Pattern(12, 51);
      TCipher_Rijndael e, d;
      for (TCipher_Rijndael* c : {&e, &d}) {
        c->SetMode(cmGCM);
        c->SetKey(key);
      }
      for (const TLayout& layout : layouts) {
        SCOPED_TRACE(std::string(layout.Name) + " key " + std::to_string(k.KeyLen));
        TDigestOfDigests all;
        for (std::size_t len : lengths) {
          const auto [from, to] = layout.Place(len);
          const bool apart = from + len <= to || to + len <= from;
          Byte* in = arena.data() + from;
          Byte* out = arena.data() + to;
          const TBytes plain = Pattern(len, 53), aad = Pattern(len % 41, 52);
          std::copy(plain.begin(), plain.end(), in);
          e.SetIV(nonce);
          e.AAD = aad;
          e.Encrypt(in, out, len);
          const TBytes ct(out, out + len), tag = e.GetTag();
          all.Add(ct);
          all.Add(tag);
          ASSERT_TRUE(!apart || std::equal(plain.begin(), plain.end(), in)) << len;
          std::copy(ct.begin(), ct.end(), in);
          d.SetIV(nonce);
          d.AAD = aad;
          if (len % 5 == 2) {
            TBytes bad = tag;
            bad[len % 16] ^= 0x80;
            d.SetTag(bad);
            ASSERT_EQ(ExpectMessage([&] { d.Decrypt(in, out, len); }), "Encrypted data is corrupt") << len;
            ASSERT_TRUE(std::all_of(out, out + len, [](Byte b) { return b == 0; })) << len;
            std::copy(ct.begin(), ct.end(), in);
            d.SetIV(nonce);
          }
          d.SetTag(tag);
          d.Decrypt(in, out, len);
          ASSERT_TRUE(std::equal(plain.begin(), plain.end(), out)) << len;
        }
        EXPECT_EQ(all.Hex(), k.Expected);
      }
    }
  });
}

// GCM's 32-bit counter wrapping inside the sixteen-block steps of the wide
// kernels: 16-byte IVs (from Wycheproof's counter-wrap cases) whose J0 ends
// in ffffffff, fffffffd, 7ffffffe (no wrap, a carry into bit 31) or
// 0c0d0e0f, each with a 645-byte message and 20 bytes of AAD, give on every
// path the ciphertexts and tags whose digest Python's cryptography computed.
TEST(Cipher, AesGcmCounterWrapInLongMessagesAgainstPython) {
  const struct {
    const char* Key;
    const char* Ivs[6];
    const char* Expected;
  } cases[] = {
      {"00112233445566778899aabbccddeeff",
       {"f95fde4a751913202aeeee32a0b55753", "1a552e67cdc4dc1a33b824874ebf0bed", "57c5643c4e37b4041db794cfe8e1f0f4",
        "99821c2dd5daecded07300f577f7aff1", "d4125676562984c0fe7cb0bdd1a954e8", "7eb6e3079fa0b4c3eee366177d1c1d1d"},
       "21a7e33a94085f63864cacf645e14ad8fbe2e40c26cac4aa7a1922bb25a7beea"},
      {"00112233445566778899aabbccddeeff102132435465768798a9bacbdcedfe0f",
       {"5c2ea9b695fcf6e264b96074d6bfa572", "ce20a7e870696a5e68533c465bad2ba1", "717d900b270462b9dbf7e9419e890609",
        "ecd52120af240e9b4bf3b9d1eeb49434", "538816c3f849067cf8576cd62b90b99c", "8ea0f8e8e87bbfa96368d83833ab4714"},
       "006380b702bbc2b1a3198fb86159f4fa8f28fe2f0b648a451d5bb61a01408145"},
  };
  const TBytes plain = Pattern(16 * 40 + 5, 60);
  ForEachCpuPath([&] {
    for (const auto& c : cases) {
      TDigestOfDigests all;
      for (const char* iv : c.Ivs) {
        auto e = Keyed(Make<TCipher_Rijndael>(), cmGCM, FromHex(c.Key), FromHex(iv));
        e->AAD = Pattern(20, 61);
        const TBytes ct = Crypt(*e, plain, true), tag = e->GetTag();
        all.Add(ct);
        all.Add(tag);
        auto d = Keyed(Make<TCipher_Rijndael>(), cmGCM, FromHex(c.Key), FromHex(iv));
        d->AAD = Pattern(20, 61);
        d->SetTag(tag);
        ASSERT_EQ(Crypt(*d, ct, false), plain) << iv;
      }
      EXPECT_EQ(all.Hex(), c.Expected) << c.Key;
    }
  });
}

// An AES-CTR stream of 5000 bytes whose counter's low 32 bits wrap within
// it gives Python's cryptography key stream on every path, in one call or
// in pieces of whole blocks (the counter carried from call to call), in
// place or into a separate output.
TEST(Cipher, AesCtrPiecesAgainstPython) {
  const struct {
    std::size_t KeyLen;
    const char* Expected;
  } keys[] = {{16, "2e691abe0689a8d387ad43dc77872b475f37a3bad6cd3ac76b821538634e017f"},
              {32, "444a66688641ac84dd5ec2c7c7c2d8f552224b2620c1af5ccfe97fff750a5f7b"}};
  const TBytes iv = FromHex("0102030405060708090a0b0cfffffff0"), plain = Pattern(5000, 55);
  const std::vector<std::vector<std::size_t>> splits = {
      {5000}, {16, 256, 4096, 632}, {48, 16 * 17, 16 * 33, 16 * 15, 16 * 64, 5000 - 16 * 132}, {4992, 8}};
  ForEachCpuPath([&] {
    for (const auto& k : keys)
      for (const auto& pieces : splits)
        for (bool inPlace : {true, false}) {
          auto c = Keyed(Make<TCipher_Rijndael>(), cmCTR, Pattern(k.KeyLen, 54), iv);
          TBytes data = plain, out(plain.size() + 3);
          std::size_t at = 0;
          for (std::size_t n : pieces) {
            if (inPlace)
              c->Encrypt(data.data() + at, data.data() + at, n);
            else
              c->Encrypt(plain.data() + at, out.data() + 3 + at, n);
            at += n;
          }
          ASSERT_EQ(at, plain.size());
          const TBytes result = inPlace ? data : TBytes(out.begin() + 3, out.end());
          TDigestOfDigests digest;
          digest.Add(result);
          EXPECT_EQ(digest.Hex(), k.Expected) << k.KeyLen << " pieces " << pieces.size() << " in place " << inPlace;
        }
  });
}

}  // namespace

}  // namespace cipher_test
