// PEM and RFC 4716 block framing and OpenSSL's legacy PEM encryption:
// headers, comments, END lines, and encrypted blocks read from and written
// for `openssl rsa -traditional` with each cipher.
#include <gtest/gtest.h>

#include "KeyTextTestUtil.h"
#include "keys/key/QsPEM.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace pem_test {

using namespace KeyTextTestUtil;

namespace {

const std::string RSAEnd = QsPEM::EndLine(QsPEM::RSAPrivateKeyLabel, false);

struct TCipherCase {
  const char* OpenSSLOption;
  TQsSymmetricAlgorithm Cipher;
  const char* DekName;
  std::size_t Block;  // padding block, 1 for CTR
};
const TCipherCase Ciphers[] = {
    {"-aes128", saAES128_cbc, "AES-128-CBC", 16}, {"-aes192", saAES192_cbc, "AES-192-CBC", 16},
    {"-aes256", saAES256_cbc, "AES-256-CBC", 16}, {"-des3", saTripleDES_cbc, "DES-EDE3-CBC", 8},
    {"-aes-128-ctr", saAES128_ctr, "AES-128-CTR", 1}, {"-aes-256-ctr", saAES256_ctr, "AES-256-CTR", 1},
};

// RSA keys whose traditional DER lengths are, between them, a multiple of
// 16 and not a multiple of 8: the padding is a full block for the first.
class LegacyPEM : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch;
    for (int i = 0; i < 200 && (Aligned.empty() || Unaligned.empty()); ++i) {
      const std::string name = "k" + std::to_string(i);
      if (S->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out " + name +
                 ".pem && openssl rsa -in " + name + ".pem -traditional -outform DER -out " + name + ".der") != 0)
        break;
      const std::size_t n = ASN1TestUtil::ReadFile(S->Path(name + ".der")).size();
      if (n % 16 == 0 && Aligned.empty()) Aligned = name;
      if (n % 8 != 0 && Unaligned.empty()) Unaligned = name;
    }
  }
  static void TearDownTestSuite() { delete S; }
  static TScratch* S;
  static std::string Aligned, Unaligned;
};
TScratch* LegacyPEM::S = nullptr;
std::string LegacyPEM::Aligned, LegacyPEM::Unaligned;

TEST_F(LegacyPEM, OpenSSLFilesReadAndOursReadByOpenSSL) {
  ASSERT_FALSE(Aligned.empty());
  ASSERT_FALSE(Unaligned.empty());
  for (const std::string& name : {Aligned, Unaligned})
    for (const TCipherCase& c : Ciphers) {
      SCOPED_TRACE(name + " " + c.DekName);
      const TBytes der = ASN1TestUtil::ReadFile(S->Path(name + ".der"));
      // theirs -> ours
      ASSERT_EQ(S->Run("openssl rsa -in " + name + ".pem -traditional " + c.OpenSSLOption +
                       " -passout pass:s3cret -out theirs.pem"),
                0);
      const auto lines = ReadLines(*S, "theirs.pem");
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[2].rfind(std::string("DEK-Info: ") + c.DekName + ",", 0), 0u) << lines[2];
      std::string comment;
      EXPECT_EQ(TQsKey::ReadOpenSSLEncryptedPEM(lines, "s3cret", RSAEnd, comment), der);
      // ours -> theirs
      TMemoryStream out;
      QsPEM::WriteBlock(out, QsPEM::RSAPrivateKeyLabel, false, der, "", QsPEM::DefaultLineLength, true, "s3cret",
                        c.Cipher);
      WriteText(*S, "ours.pem", StreamText(out));
      const auto ours = QsPEM::SplitLines(StreamText(out));
      EXPECT_EQ(ours[2].rfind(std::string("DEK-Info: ") + c.DekName + ",", 0), 0u);
      ASSERT_EQ(S->Run("openssl rsa -in ours.pem -passin pass:s3cret -traditional -outform DER -out back.der"), 0);
      EXPECT_EQ(ASN1TestUtil::ReadFile(S->Path("back.der")), der);
      // The body carries 1..block octets of padding, a full block when aligned.
      const TBytes body = TQsKey::ReadArmoredBlock(ours, RSAEnd, comment);
      const std::size_t pad = c.Block == 1 ? 0 : c.Block - der.size() % c.Block;
      EXPECT_EQ(body.size(), der.size() + pad);
      EXPECT_EQ(TQsKey::ReadOpenSSLEncryptedPEM(ours, "s3cret", RSAEnd, comment), der);
      // A wrong password: refused by the padding check, or (rarely, by
      // chance valid padding) a body that is not the key.
      try {
        EXPECT_NE(TQsKey::ReadOpenSSLEncryptedPEM(ours, "wrong", RSAEnd, comment), der);
      } catch (const EQsError& e) {
        EXPECT_EQ(e.ErrorCode, seBrokenKey);
      }
    }
}

TEST(PEM, HeadersCommentsAndEndLines) {
  const std::string end = QsPEM::EndLine(QsPEM::SSH2PublicKeyLabel, true);
  EXPECT_EQ(end, "---- END SSH2 PUBLIC KEY ----");
  EXPECT_EQ(QsPEM::BeginLine("PUBLIC KEY", false), "-----BEGIN PUBLIC KEY-----");
  std::string comment;
  // A comment continued over three lines; other headers skipped; an END
  // line with text after it, in another letter case.
  const std::vector<std::string> lines = {
      "---- BEGIN SSH2 PUBLIC KEY ----", "Subject: someone", "Comment: \"first \\", "second\\", " third\"",
      "  AAEC", "", "AwQF  ", "---- end ssh2 public key ---- trailing", "AAAA"};
  EXPECT_EQ(TQsKey::ReadArmoredBlock(lines, end, comment), (TBytes{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(comment, "\"first second third\"");
  // No END line.
  EXPECT_EQ(CodeOf([&] { TQsKey::ReadArmoredBlock({lines[0], "AAEC"}, end, comment); }), seBrokenKey);
}

TEST(PEM, CommentLinesAtTheLineLength) {
  struct {
    std::size_t Length;
    std::vector<std::size_t> LineSizes;
  } const cases[] = {{54, {63}}, {55, {64, 1}}, {54 + 63, {64, 63}}, {1, {10}}};
  for (const auto& c : cases) {
    const std::string text(c.Length, 'c');
    TMemoryStream out;
    QsPEM::WriteBlock(out, "X", false, TBytes{1, 2, 3}, text, 64);
    const auto lines = QsPEM::SplitLines(StreamText(out));
    ASSERT_EQ(lines.size(), c.LineSizes.size() + 3) << c.Length;
    for (std::size_t i = 0; i < c.LineSizes.size(); ++i) {
      EXPECT_EQ(lines[i + 1].size(), c.LineSizes[i]) << c.Length;
      EXPECT_EQ(lines[i + 1].back() == '\\', i + 1 < c.LineSizes.size()) << c.Length;
    }
    std::string comment;
    EXPECT_EQ(TQsKey::ReadArmoredBlock(lines, "-----END X-----", comment), (TBytes{1, 2, 3}));
    EXPECT_EQ(comment, text);
  }
}

TEST(PEM, EncryptionHeaderCases) {
  // A block encrypted here, then its headers changed.
  TBytes body(40, 0x30);
  TMemoryStream out;
  QsPEM::WriteBlock(out, QsPEM::RSAPrivateKeyLabel, false, body, "", 64, true, "pw", saAES128_cbc);
  const auto good = QsPEM::SplitLines(StreamText(out));
  std::string comment;
  ASSERT_EQ(TQsKey::ReadOpenSSLEncryptedPEM(good, "pw", RSAEnd, comment), body);
  // The IV is written in lower case; upper case reads as well.
  const std::string iv = good[2].substr(good[2].find(',') + 1);
  EXPECT_EQ(iv.find_first_of("ABCDEF"), std::string::npos);
  auto upper = good;
  for (char& ch : upper[2]) ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 32 : ch);
  upper[2].replace(0, 10, "DEK-Info: ");
  upper[2].replace(10, 11, "AES-128-CBC");
  EXPECT_EQ(TQsKey::ReadOpenSSLEncryptedPEM(upper, "pw", RSAEnd, comment), body);
  struct {
    std::size_t Line;
    std::string Text;
    TQsErrorCode Code;
  } const cases[] = {
      {2, "DEK-Info: AES-128-CBC" + iv, seBrokenKey},            // no comma
      {2, "DEK-Info: AES-128-OFB," + iv, seCipherNotSupported},  // unknown name
      {2, "DEK-Info: aes-128-cbc," + iv, seCipherNotSupported},  // names are case-sensitive
      {2, "Subject: x", seCipherNotSupported},                   // no DEK-Info
      {2, "DEK-Info: AES-128-CBC,0011", seBrokenKey},             // IV of the wrong size
      {2, "DEK-Info: AES-128-CBC,zz" + iv.substr(2), seBrokenKey},
  };
  for (const auto& c : cases) {
    auto lines = good;
    lines[c.Line] = c.Text;
    EXPECT_EQ(CodeOf([&] { TQsKey::ReadOpenSSLEncryptedPEM(lines, "pw", RSAEnd, comment); }), c.Code) << c.Text;
  }
  // "Proc-Type" in lower case is not encryption: the body is read as it is.
  auto lower = good;
  lower[1] = "proc-type: 4,ENCRYPTED";
  const TBytes raw = TQsKey::ReadOpenSSLEncryptedPEM(lower, "pw", RSAEnd, comment);
  EXPECT_EQ(raw.size(), 48u);
  EXPECT_NE(raw, body);
  // Blowfish and CAST-128 have no legacy name.
  TBytes data = body;
  EXPECT_EQ(CodeOf([&] { TQsKey::WriteOpenSSLEncryptedPEM(out, "pw", saBlowfish_cbc, data); }), seCipherNotSupported);
  EXPECT_EQ(CodeOf([&] { TQsKey::WriteOpenSSLEncryptedPEM(out, "pw", saCast128_cbc, data); }), seCipherNotSupported);
}

}  // namespace

}  // namespace pem_test
