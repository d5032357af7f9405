// PKCS#7 padding (adding, checking, the padded CBC/ECB helpers) and the
// rule that an IV set before the key survives the key installation.
#include <gtest/gtest.h>

#include <functional>

#include "CryptoTestUtil.h"
#include "crypto/QsCipher.h"
#include "crypto/QsPadding.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace padding_test {

using namespace CryptoTest;

namespace {

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(Padding, AddsOneToBlockSizeBytes) {
  const struct {
    std::size_t Length, Block;
    const char* Tail;
  } cases[] = {{0, 16, "10101010101010101010101010101010"}, {15, 16, "01"}, {16, 16, "10101010101010101010101010101010"},
               {5, 8, "030303"}, {7, 8, "01"}};
  for (const auto& c : cases) {
    const TBytes padded = QsPadding::PKCS7Pad(Pattern(c.Length), c.Block);
    const std::string tail = std::string(c.Tail);
    ASSERT_EQ(padded.size() % c.Block, 0u);
    EXPECT_EQ(Hex(padded).substr(2 * c.Length), tail) << c.Length;
    EXPECT_EQ(QsPadding::PKCS7UnpaddedLength(padded.data(), padded.size(), c.Block), c.Length);
  }
}

TEST(Padding, RefusesEveryMalformedPaddingWithOneMessage) {
  const std::string corrupt = "Encrypted data is corrupt";
  const struct {
    const char* Hex;
    std::size_t Block;
  } bad[] = {
      {"", 8},                                     // empty
      {"00112233445566", 8},                       // not a whole block
      {"001122334455667700", 8},                   // one byte over
      {"0011223344556600", 8},                     // pad 0
      {"0011223344556609", 8},                     // pad above the block size
      {"0011223344550203", 8},                     // inconsistent bytes
      {"0808080808080807", 8},                     // 7 claimed, wrong byte
      {"00112233445566778899aabbccdd0303", 16},    // two of three
  };
  for (const auto& c : bad) {
    const TBytes data = FromHex(c.Hex);
    EXPECT_EQ(Message([&] { QsPadding::PKCS7UnpaddedLength(data.data(), data.size(), c.Block); }), corrupt)
        << c.Hex;
  }
  const TBytes full = FromHex("0808080808080808");
  EXPECT_EQ(QsPadding::PKCS7UnpaddedLength(full.data(), full.size(), 8), 0u);
  EXPECT_NE(Message([] { QsPadding::PKCS7Pad(TBytes(3), 0); }), "(no exception)");
  EXPECT_NE(Message([] { QsPadding::PKCS7Pad(TBytes(3), 256); }), "(no exception)");
}

// NIST SP 800-38A F.2.1 with its plaintext padded: the first four blocks are
// the published ciphertext, the fifth is the padding block; every length
// round-trips on every code path; a truncated or altered ciphertext is
// refused before anything is returned.
TEST(Padding, PaddedCbcAndEcbRoundTrip) {
  ForEachCpuPath([] {
    const TBytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c"), iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const TBytes plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    TCipher_Rijndael e;
    e.SetMode(cmCBC);
    e.SetKey(key);
    e.SetIV(iv);
    const TBytes ct = QsPadding::EncryptPadded(e, plain);
    ASSERT_EQ(ct.size(), 80u);
    EXPECT_EQ(Hex(ct).substr(0, 128),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    for (TCipherMode mode : {cmCBC, cmECB})
      for (std::size_t len : {0, 1, 15, 16, 17, 100, 127, 128}) {
        TCipher_Rijndael a, b;
        for (TCipher_Rijndael* c : {&a, &b}) {
          c->SetMode(mode);
          c->SetKey(key);
          c->SetIV(iv);
        }
        const TBytes enc = QsPadding::EncryptPadded(a, Pattern(len));
        EXPECT_EQ(QsPadding::DecryptPadded(b, enc), Pattern(len)) << len;
      }
    TCipher_Rijndael d;
    d.SetKey(key);
    d.SetIV(iv);
    EXPECT_EQ(Message([&] { QsPadding::DecryptPadded(d, TBytes(ct.begin(), ct.end() - 1)); }),
              "Encrypted data is corrupt");
    EXPECT_EQ(Message([&] { QsPadding::DecryptPadded(d, TBytes()); }), "Encrypted data is corrupt");
    TBytes altered = ct;
    altered[altered.size() - 17] ^= 0x01;  // flips the last padding byte
    d.SetIV(iv);
    EXPECT_EQ(Message([&] { QsPadding::DecryptPadded(d, altered); }), "Encrypted data is corrupt");
  });
}

// An IV given before the key is not lost to the wipe of the key
// installation: the result equals setting it after the key. Without any
// IV the IV stays zero.
TEST(Padding, IvSetBeforeTheKeyIsKept) {
  ForEachCpuPath([] {
    const TBytes key = Pattern(16, 1), iv = Pattern(16, 2), plain = Pattern(64);
    TCipher_Rijndael before, after, none, zero;
    before.SetIV(iv);
    before.SetKey(key);
    after.SetKey(key);
    after.SetIV(iv);
    TBytes x(64), y(64);
    before.Encrypt(plain.data(), x.data(), 64);
    after.Encrypt(plain.data(), y.data(), 64);
    EXPECT_EQ(x, y);
    none.SetKey(key);
    zero.SetKey(key);
    zero.SetIV(TBytes(16, 0));
    none.Encrypt(plain.data(), x.data(), 64);
    zero.Encrypt(plain.data(), y.data(), 64);
    EXPECT_EQ(x, y);
    // GCM with a 12-byte IV and ChaCha20-Poly1305 likewise.
    TCipher_Rijndael g1, g2;
    g1.SetMode(cmGCM);
    g2.SetMode(cmGCM);
    g1.SetIV(Pattern(12, 3));
    g1.SetKey(key);
    g2.SetKey(key);
    g2.SetIV(Pattern(12, 3));
    g1.Encrypt(plain.data(), x.data(), 64);
    g2.Encrypt(plain.data(), y.data(), 64);
    EXPECT_EQ(x, y);
    EXPECT_EQ(g1.GetTag(), g2.GetTag());
    TCipher_Chacha20Poly1305 c1, c2;
    c1.SetMode(cmCTR);
    c2.SetMode(cmCTR);
    c1.SetIV(Pattern(12, 4));
    c1.SetKey(Pattern(32, 5));
    c2.SetKey(Pattern(32, 5));
    c2.SetIV(Pattern(12, 4));
    c1.Encrypt(plain.data(), x.data(), 64);
    c2.Encrypt(plain.data(), y.data(), 64);
    EXPECT_EQ(x, y);
  });
}

}  // namespace

}  // namespace padding_test
