// The MD5+SHA-1 handshake hash against md5sum/sha1sum (TLS form) and
// openssl dgst (SSL 3.0 form).
#include <gtest/gtest.h>

#include <fstream>

#include "../keys/ASN1TestUtil.h"
#include "tls/QsMD5SHA1CSP.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_md5_sha1_csp_test {

using ASN1TestUtil::CodeOf;
using ASN1TestUtil::Hex;
using ASN1TestUtil::ToHex;

namespace {

TBytes Pattern(std::size_t n) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 31 + 7);
  return b;
}

void WriteFile(const std::string& path, const TBytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

// The upper-case hex digest that a tool prints first on its line.
std::string Tool(const ASN1TestUtil::TScratch& dir, const std::string& command) {
  std::string out = dir.Capture(command);
  out = out.substr(0, out.find_first_of(" \n"));
  for (char& c : out) c = static_cast<char>(toupper(c));
  return out;
}

TEST(MD5SHA1, TlsDigestMatchesMd5sumAndSha1sum) {
  ASN1TestUtil::TScratch dir;
  TMD5SHA1CryptoServiceProvider h;
  EXPECT_EQ(h.GetHashSize(), 36);
  EXPECT_EQ(h.Protocol, spTls1);
  for (std::size_t n : {0, 3, 64, 1000, 70001}) {
    const TBytes data = Pattern(n);
    WriteFile(dir.Path("in"), data);
    const std::string want = Tool(dir, "md5sum in") + Tool(dir, "sha1sum in");
    ASSERT_EQ(want.size(), 72u);
    EXPECT_EQ(ToHex(h.ComputeHash(data)), want) << n;
    // Fed in uneven pieces, the object reused.
    for (std::size_t at = 0; at < n; at += 777) h.Update(data.data() + at, std::min<std::size_t>(777, n - at));
    h.TransformFinalBuffer(nullptr, 0);
    EXPECT_EQ(ToHex(h.HashValue), want) << n;
    h.Initialize();
  }
  EXPECT_EQ(ToHex(h.ComputeHash(TBytes())), "D41D8CD98F00B204E9800998ECF8427EDA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(MD5SHA1, Ssl3DigestMatchesOpenSSL) {
  // hash(ms + pad_2 + hash(transcript + ms + pad_1)) for each half, the way
  // SSL 3.0 Finished ("CLNT" appended to the transcript) is made.
  ASN1TestUtil::TScratch dir;
  const TBytes master = Pattern(48);
  TBytes transcript = Pattern(5000);
  for (Byte c : {'C', 'L', 'N', 'T'}) transcript.push_back(c);
  std::string want;
  for (const auto& [tool, pad] : {std::pair<std::string, std::size_t>{"md5", 48}, {"sha1", 40}}) {
    TBytes inner = transcript;
    inner.insert(inner.end(), master.begin(), master.end());
    inner.insert(inner.end(), pad, 0x36);
    WriteFile(dir.Path("inner"), inner);
    ASSERT_EQ(dir.Run("openssl dgst -" + tool + " -binary -out inner.bin inner"), 0);
    TBytes outer = master;
    outer.insert(outer.end(), pad, 0x5C);
    const TBytes innerDigest = ASN1TestUtil::ReadFile(dir.Path("inner.bin"));
    outer.insert(outer.end(), innerDigest.begin(), innerDigest.end());
    WriteFile(dir.Path("outer"), outer);
    want += Tool(dir, tool + "sum outer");
  }
  ASSERT_EQ(want.size(), 72u);

  TMD5SHA1CryptoServiceProvider h;
  h.Protocol = spSsl3;
  h.SetMasterSecret(master);
  EXPECT_EQ(ToHex(h.ComputeHash(transcript)), want);
  EXPECT_EQ(ToHex(h.ComputeHash(transcript)), want);  // reusable

  THash_SHA2_256 other;
  EXPECT_EQ(CodeOf([&] { Ssl3HandshakeMacFinish(other, haSHA2_256, master); }), seInvalidHashAlgorithm);
}

}  // namespace

}  // namespace qs_md5_sha1_csp_test
