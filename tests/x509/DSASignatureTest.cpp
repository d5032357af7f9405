// The DER Dss-Sig-Value reader of certificate and CMS signatures
// (QsSubjectPublicKeyInfo::DSASignatureHalves) on the Project Wycheproof
// DSA files (tests/data/wycheproof): every "valid" signature verifies,
// every "invalid" one (long-form or padded lengths, extra elements,
// zero-padded or negative integers, trailing octets) is refused.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "keys/KeyTestUtil.h"
#include "keys/key/QsVaultKey.h"
#include "x509/QsSubjectPublicKeyInfo.h"

using KeyTestUtil::Hex;
using KeyTestUtil::Num;

TEST(DSASignature, WycheproofStrictDER) {
  const struct {
    const char* File;
    TQsHashAlgorithm Hash;
  } kFiles[] = {{"dsa_2048_224_sha224_test.txt", haSHA2_224}, {"dsa_2048_224_sha256_test.txt", haSHA2_256}};
  for (const auto& file : kFiles) {
    const auto rows = TestSupport::ReadDataTable(std::string("wycheproof/") + file.File);
    ASSERT_GT(rows.size(), 200u) << file.File;
    TQsKey key;
    int valid = 0, invalid = 0;
    for (const auto& r : rows) {
      if (r[0] == "key") {
        TQsDSANumbers n;
        n.P = Num(r[1]);
        n.Q = Num(r[2]);
        n.G = Num(r[3]);
        n.Y = Num(r[4]);
        key.SetDSAKey(std::move(n));
        continue;
      }
      ASSERT_EQ(r.size(), 5u);
      SCOPED_TRACE(std::string(file.File) + " tcId " + r[1]);
      const TBytes message = r[3] == "-" ? TBytes() : Hex(r[3]);
      const TBytes der = r[4] == "-" ? TBytes() : Hex(r[4]);
      KeyTestUtil::CheckWycheproofVerdict(
          r[2],
          [&] {
            const TBytes halves = QsSubjectPublicKeyInfo::DSASignatureHalves(der, key);
            return !halves.empty() && key.VerifySign(message, halves, file.Hash, TQsPaddingMode::pmNone);
          },
          valid, invalid);
    }
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 100);
  }
}
