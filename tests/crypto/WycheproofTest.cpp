// Project Wycheproof cases (tests/data/wycheproof): every "valid" case must
// give the published output and every "invalid" one must be refused.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "CryptoTestUtil.h"
#include "crypto/QsCipher.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace wycheproof_test {

using namespace CryptoTest;

namespace {

// The fields of each non-comment line of a converted vector file.
std::vector<std::vector<std::string>> ReadVectors(const std::string& name) {
  return TestSupport::ReadDataTable("wycheproof/" + name);
}

void RunAead(const std::string& file, const std::function<std::unique_ptr<TSymmetricAlgorithm>()>& make) {
  auto rows = ReadVectors(file);
  ASSERT_GT(rows.size(), 300u);
  int valid = 0, invalid = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 8u);
    SCOPED_TRACE(file + " tcId " + r[0]);
    const bool isValid = r[1] == "valid";
    const TBytes key = FromHex(r[2]), iv = FromHex(r[3]), aad = FromHex(r[4]), msg = FromHex(r[5]),
                 ct = FromHex(r[6]), tag = FromHex(r[7]);
    // Decryption: valid cases give the message, invalid ones are refused
    // and leave no plaintext behind.
    bool refused = false;
    TBytes out(ct.size(), 0xEE);
    try {
      auto c = make();
      c->SetMode(cmGCM);
      c->SetKey(key);
      c->SetIV(iv);
      c->AAD = aad;
      c->SetTag(tag);
      c->Decrypt(ct.data(), out.data(), ct.size());
    } catch (const Exception&) {
      refused = true;
      for (Byte b : out) ASSERT_TRUE(b == 0 || b == 0xEE);
    }
    if (isValid) {
      ++valid;
      EXPECT_FALSE(refused);
      EXPECT_EQ(Hex(out), Hex(msg));
      // Encryption gives the published ciphertext and tag.
      auto c = make();
      c->SetMode(cmGCM);
      c->SetKey(key);
      c->SetIV(iv);
      c->AAD = aad;
      TBytes enc(msg.size());
      c->Encrypt(msg.data(), enc.data(), msg.size());
      EXPECT_EQ(Hex(enc), Hex(ct));
      EXPECT_EQ(Hex(c->GetTag()), Hex(tag));
    } else {
      ++invalid;
      EXPECT_TRUE(refused);
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

TEST(Wycheproof, AesGcm) {
  ForEachCpuPath([&] {
    RunAead("aes_gcm_test.txt", [] { return std::make_unique<TCipher_Rijndael>(); });
  });
}

TEST(Wycheproof, ChaCha20Poly1305) {
  ForEachCpuPath([&] {
    RunAead("chacha20_poly1305_test.txt", [] { return std::make_unique<TCipher_Chacha20Poly1305>(); });
  });
}

TEST(Wycheproof, Hmac) {
  ForEachCpuPath([&] {
    const std::pair<const char*, THashClass> files[] = {
        {"hmac_sha1_test.txt", &THash_SHA1::ClassInfo},         {"hmac_sha224_test.txt", &THash_SHA2_224::ClassInfo},
        {"hmac_sha256_test.txt", &THash_SHA2_256::ClassInfo},   {"hmac_sha384_test.txt", &THash_SHA2_384::ClassInfo},
        {"hmac_sha512_test.txt", &THash_SHA2_512::ClassInfo},   {"hmac_sha512_256_test.txt", &THash_SHA2_512_256::ClassInfo}};
    for (const auto& f : files) {
      auto rows = ReadVectors(f.first);
      ASSERT_GT(rows.size(), 150u);
      for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 6u);
        SCOPED_TRACE(std::string(f.first) + " tcId " + r[0]);
        const std::size_t tagBytes = static_cast<std::size_t>(std::stoi(r[2]));
        THMAC mac(f.second, FromHex(r[3]));
        TBytes full = mac.ComputeHash(FromHex(r[4]));
        const TBytes tag = FromHex(r[5]);
        // A MAC check compares the expected length of the computed MAC.
        const bool matches = tag.size() == tagBytes && TBytes(full.begin(), full.begin() + tagBytes) == tag;
        EXPECT_EQ(matches, r[1] == "valid");
      }
    }
  });
}

}  // namespace

}  // namespace wycheproof_test
