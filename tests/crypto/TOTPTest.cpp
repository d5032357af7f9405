// One-time passwords against the RFC 6238 appendix B table (secrets given
// in Base32, values confirmed with Python's hmac module).
#include <gtest/gtest.h>

#include "base/QsUtils.h"
#include "crypto/QsTOTP.h"

TEST(TOTPTest, Rfc6238AppendixB) {
  // Each hash has a secret as long as its output: 32 Base32 characters of 5 bits make the 20 bytes
  // for SHA-1.
  const std::string sha1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  const std::string sha256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
  const std::string sha512 =
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";
  // Codes are compared as integers, so a leading zero disappears: 7081804 stands for 07081804.
  // Time needs 64 bits for the last row. The rows 1111111109 and 1111111111 lie on either side of
  // a step boundary, with counters 37037036 and 37037037.
  struct Row {
    std::int64_t Time;
    int Sha1, Sha256, Sha512;
  } rows[] = {{59, 94287082, 46119246, 90693936},
              {1111111109, 7081804, 68084774, 25091201},
              {1111111111, 14050471, 67062674, 99943326},
              {1234567890, 89005924, 91819424, 93441116},
              {2000000000, 69279037, 90698825, 38618901},
              {20000000000, 65353130, 77737706, 47863826}};
  for (const Row& r : rows) {
    EXPECT_EQ(TTOTPToken::GenerateAt(sha1, r.Time, 30, 8, haSHA1), r.Sha1) << r.Time;
    EXPECT_EQ(TTOTPToken::GenerateAt(sha256, r.Time, 30, 8, haSHA2_256), r.Sha256) << r.Time;
    EXPECT_EQ(TTOTPToken::GenerateAt(sha512, r.Time, 30, 8, haSHA2_512), r.Sha512) << r.Time;
  }
  // Fewer digits keep the low end of the same number: 94287082 modulo 10^6 is 287082. With 0
  // digits the modulus is 1, so the code is 0 and no error is raised.
  EXPECT_EQ(TTOTPToken::GenerateAt(sha1, 59, 30, 6, haSHA1), 287082);
  EXPECT_EQ(TTOTPToken::GenerateAt(sha1, 59, 30, 6, haMD5), 532013);
  EXPECT_EQ(TTOTPToken::GenerateAt(sha1, 59, 30, 0, haSHA1), 0);
}

TEST(TOTPTest, LowerCaseSecretIsAnEmptyKey) {
  // "mfrggzdfmztwq" is "abcdefgh" in lower-case Base32: no character is
  // taken, and Python gives 30812658 as the code of an empty key at t = 59.
  EXPECT_EQ(TTOTPToken::GenerateAt("mfrggzdfmztwq===", 59, 30, 8, haSHA1), 30812658);
  // The same letters in upper case do form a key, so the code must differ.
  EXPECT_NE(TTOTPToken::GenerateAt("MFRGGZDFMZTWQ===", 59, 30, 8, haSHA1), 30812658);
}

TEST(TOTPTest, CurrentTimeAndRefusals) {
  const std::string s = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // A step may end while Generate runs, so its code may match the time read before or after it.
  const std::int64_t before = QsUtils::GetUnixTime();
  const int now = TTOTPToken::Generate(s, 30, 6, haSHA1);
  const std::int64_t after = QsUtils::GetUnixTime();
  EXPECT_TRUE(now == TTOTPToken::GenerateAt(s, before, 30, 6, haSHA1) ||
              now == TTOTPToken::GenerateAt(s, after, 30, 6, haSHA1));
  // These lie just outside the accepted digit counts; 0 is accepted above.
  for (int digits : {-1, 10})
    EXPECT_THROW(TTOTPToken::GenerateAt(s, 59, 30, digits, haSHA1), EQsError) << digits;
  EXPECT_THROW(TTOTPToken::GenerateAt(s, 59, 30, 6, haNone), EQsError);
  // A step of zero seconds cannot divide the time into counters, so it must be refused.
  EXPECT_THROW(TTOTPToken::GenerateAt(s, 59, 0, 6, haSHA1), EQsError);
}
