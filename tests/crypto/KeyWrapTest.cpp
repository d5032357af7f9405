// Key wrapping: RFC 3394 vectors, round trips of the three schemes and
// refusal of altered input.
#include <gtest/gtest.h>

#include "crypto/CryptoTestUtil.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsKeyWrap.h"

using CryptoTest::FromHex;
using CryptoTest::Hex;

// A wrapped key is 8 bytes longer than the key itself: 16 bytes become 24 and 32 become 40. The
// cases use key-encryption keys of 16, 24 and 32 bytes.
TEST(KeyWrap, AESVectors) {
  struct {
    const char* Kek;
    const char* Key;
    const char* Wrapped;
  } const cases[] = {
      {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
       "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
       "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  for (const auto& c : cases) {
    const TBytes kek = FromHex(c.Kek), key = FromHex(c.Key);
    TBytes wrapped = QsKeyWrap::AESWrap(kek, key);
    // Passing the expected text through FromHex and Hex makes the comparison independent of letter
    // case.
    EXPECT_EQ(Hex(wrapped), Hex(FromHex(c.Wrapped)));
    TBytes back;
    ASSERT_TRUE(QsKeyWrap::AESUnwrap(kek, wrapped, back));
    EXPECT_EQ(back, key);
    wrapped[wrapped.size() / 2] ^= 1;
    EXPECT_FALSE(QsKeyWrap::AESUnwrap(kek, wrapped, back));
    // The buffer still held the key from the successful unwrap, so this shows that a failed one
    // empties it.
    EXPECT_TRUE(back.empty());
  }
  TBytes out;
  // 20 bytes are not a multiple of the 8-byte units AES key wrap works in, so the length alone
  // rules this input out.
  EXPECT_FALSE(QsKeyWrap::AESUnwrap(FromHex(cases[0].Kek), TBytes(20), out));
}

TEST(KeyWrap, TripleDESRoundTripAndTamper) {
  const TBytes kek = FromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  // Each byte has an odd number of set bits, the parity form of DES keys, so the comparison below
  // holds even if wrapping adjusts parity.
  const TBytes key = FromHex("0101010101010101FEFEFEFEFEFEFEFE1010101010101010");
  const TBytes iv = FromHex("0011223344556677");
  TBytes wrapped = QsKeyWrap::TripleDESWrap(kek, key, iv);
  // 24 bytes of key plus 16 bytes added by the scheme.
  ASSERT_EQ(wrapped.size(), 40u);
  TBytes back;
  ASSERT_TRUE(QsKeyWrap::TripleDESUnwrap(kek, wrapped, back));
  EXPECT_EQ(back, key);
  wrapped[3] ^= 0x80;
  EXPECT_FALSE(QsKeyWrap::TripleDESUnwrap(kek, wrapped, back));
}

TEST(KeyWrap, PasswordWrapRoundTripAndTamper) {
  for (auto alg : {saAES256_cbc, saTripleDES_cbc}) {
    const int b = CipherFactory::GetBlockSize(alg);
    const TBytes kek(static_cast<std::size_t>(CipherFactory::GetKeySize(alg)), 0x42);
    const TBytes iv(static_cast<std::size_t>(b), 0x17);
    auto cipher = CipherFactory::CreateCipher(alg, kek, iv);
    for (std::size_t keyLen : {16u, 24u, 32u}) {
      const TBytes key(keyLen, 0x5A);
      TBytes wrapped = QsKeyWrap::PasswordWrap(*cipher, iv, key, TBytes(64, 0xC3));
      EXPECT_EQ(wrapped.size() % static_cast<std::size_t>(b), 0u);
      TBytes back;
      // The same cipher object wraps and unwraps for all three key lengths, so each call must
      // start again from the IV passed to it and not from the state left by the one before.
      ASSERT_TRUE(QsKeyWrap::PasswordUnwrap(*cipher, iv, wrapped, back));
      EXPECT_EQ(back, key);
      // DES ignores the lowest bit of each key byte, so 0x43 would be the same triple-DES key as
      // 0x42. 0x44 differs in two higher bits and is a different key for both algorithms.
      TBytes wrongKek(kek.size(), 0x44);  // not a parity-bit change
      auto other = CipherFactory::CreateCipher(alg, wrongKek, iv);
      EXPECT_FALSE(QsKeyWrap::PasswordUnwrap(*other, iv, wrapped, back));
    }
  }
}
