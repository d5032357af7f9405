// Project Wycheproof signature cases (tests/data/wycheproof): RSA PKCS#1 v1.5
// with SHA-256 on 2048-bit keys and DSA with SHA-256 on (2048, 224) keys.
// Every "valid" case verifies, every "invalid" one does not; "acceptable"
// cases may go either way.
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "TestSupport.h"
#include "keys/QsVaultKey.h"

using namespace KeyTestUtil;

namespace {

TBytes Field(const std::string& f) { return f == "-" ? TBytes() : Hex(f); }

// Runs the cases of a converted file; loadKey fills a key from a "key" row,
// verify answers one case.
template <class Load, class Verify>
void RunCases(const std::string& file, Load loadKey, Verify verify) {
  const auto rows = TestSupport::ReadDataTable("wycheproof/" + file);
  ASSERT_GT(rows.size(), 200u);
  std::unique_ptr<TQsKey> key;
  int valid = 0, invalid = 0;
  for (const auto& r : rows) {
    if (r[0] == "key") {
      key = std::make_unique<TQsKey>();
      loadKey(*key, r);
      continue;
    }
    ASSERT_EQ(r.size(), 5u);
    ASSERT_TRUE(key);
    SCOPED_TRACE(file + " tcId " + r[1]);
    bool ok = false;
    try {
      ok = verify(*key, Field(r[3]), Field(r[4]));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "verification raised " << e.what();
    }
    if (r[2] == "valid") {
      ++valid;
      EXPECT_TRUE(ok);
    } else if (r[2] == "invalid") {
      ++invalid;
      EXPECT_FALSE(ok);
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace

TEST(KeyWycheproof, RSASignature2048SHA256) {
  RunCases(
      "rsa_signature_2048_sha256_test.txt",
      [](TQsKey& key, const std::vector<std::string>& r) {
        TQsRSANumbers n;
        n.N = Num(r[1]);
        n.E = Num(r[2]);
        key.SetRSAKey(std::move(n));
      },
      [](TQsKey& key, const TBytes& msg, const TBytes& sig) {
        return key.VerifySign(msg, sig, haSHA2_256, TQsPaddingMode::pmPKCS1);
      });
}

TEST(KeyWycheproof, DSA2048224SHA256) {
  RunCases(
      "dsa_2048_224_sha256_test.txt",
      [](TQsKey& key, const std::vector<std::string>& r) {
        TQsDSANumbers n;
        n.P = Num(r[1]);
        n.Q = Num(r[2]);
        n.G = Num(r[3]);
        n.Y = Num(r[4]);
        key.SetDSAKey(std::move(n));
      },
      [](TQsKey& key, const TBytes& msg, const TBytes& der) {
        // The signature travels as DER; the key takes r || s.
        TBytes rs;
        if (!SigFromDER(der, 32, rs)) return false;
        return key.VerifySign(msg, rs, haSHA2_256, TQsPaddingMode::pmNone);
      });
}
