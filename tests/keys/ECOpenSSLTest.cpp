// ECDSA against openssl on prime and binary curves: keys made by `openssl
// ecparam -genkey` give the same public point here (k * G), signatures made
// here verify with `openssl dgst -verify`, and signatures made by `openssl
// dgst -sign` verify here; a signature of another message is refused by
// both.
#include <gtest/gtest.h>

#include "ASN1TestUtil.h"
#include <unistd.h>

#include "TestSupport.h"
#include "crypto/QsHash.h"
#include "keys/curves/QsVaultEC.h"

// This file's own names: test files compile several to one translation unit.
namespace ec_open_ssl_test {

using namespace ASN1TestUtil;

namespace {

// The hex digits of the block that follows label in `openssl ec -text`.
TBytes TextBlock(const std::string& text, const std::string& label) {
  std::size_t at = text.find(label + ":\n");
  if (at == std::string::npos) return {};
  at += label.size() + 2;
  std::string hex;
  while (at < text.size() && text[at] == ' ') {
    const std::size_t end = text.find('\n', at);
    hex += text.substr(at, end - at);
    at = end + 1;
  }
  return Hex(hex);
}

void WriteFile(const std::string& path, const TBytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

TEST(ECOpenSSL, SignHereVerifyThereAndBack) {
  ASSERT_EQ(access("/usr/bin/openssl", X_OK), 0) << "openssl (a test peer) is not installed";
  TScratch s;
  ASSERT_FALSE(s.Dir.empty());
  struct {
    TQsECName Name;
    const char* OpenSSLName;
    const char* Digest;
    THashClass Hash;
  } rows[] = {
      {secp256r1, "prime256v1", "sha256", &THash_SHA2_256::ClassInfo},
      {secp384r1, "secp384r1", "sha384", &THash_SHA2_384::ClassInfo},
      {secp521r1, "secp521r1", "sha512", &THash_SHA2_512::ClassInfo},
      {secp256k1, "secp256k1", "sha256", &THash_SHA2_256::ClassInfo},
      {sect163k1, "sect163k1", "sha256", &THash_SHA2_256::ClassInfo},
      {sect233k1, "sect233k1", "sha1", &THash_SHA1::ClassInfo},
      {sect283r1, "sect283r1", "sha384", &THash_SHA2_384::ClassInfo},
  };
  const TBytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  WriteFile(s.Path("msg.bin"), message);
  WriteFile(s.Path("other.bin"), TBytes{'o', 't', 'h', 'e', 'r'});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.OpenSSLName);
    const std::string name = r.OpenSSLName;
    ASSERT_EQ(s.Run("openssl ecparam -name " + name + " -genkey -noout -out " + name + ".pem && openssl ec -in " +
                    name + ".pem -pubout -out " + name + ".pub"),
              0);
    const std::string text = s.Capture("openssl ec -in " + name + ".pem -text -noout");
    const TBytes priv = TextBlock(text, "priv"), pub = TextBlock(text, "pub");
    ASSERT_FALSE(priv.empty());
    auto curve = TQsCustomECCryptography::CreateNamed(r.Name);
    auto d = TBigInteger::CreateFromBytes(priv);
    auto q = curve->DecodePoint(pub, 0, static_cast<int>(pub.size()));
    // k * G here equals openssl's public key.
    EXPECT_EQ(ToHex(curve->EncodePoint(curve->MulPoint(static_cast<TQsECCryptographyBI&>(*curve).G.get(), d.get()).get())),
              ToHex(pub));
    auto h = r.Hash->Create();
    const TBytes hash = h->ComputeHash(message);
    // Here -> openssl.
    WriteFile(s.Path(name + ".sig"), curve->SignHash(hash, d.get(), q.get()));
    EXPECT_EQ(s.Run("openssl dgst -" + std::string(r.Digest) + " -verify " + name + ".pub -signature " + name +
                    ".sig msg.bin"),
              0);
    EXPECT_NE(s.Run("openssl dgst -" + std::string(r.Digest) + " -verify " + name + ".pub -signature " + name +
                    ".sig other.bin"),
              0);
    // openssl -> here.
    ASSERT_EQ(s.Run("openssl dgst -" + std::string(r.Digest) + " -sign " + name + ".pem -out " + name +
                    ".osig msg.bin"),
              0);
    const TBytes theirs = ReadFile(s.Path(name + ".osig"));
    EXPECT_TRUE(curve->VerifySign(hash, theirs, q.get()));
    auto h2 = r.Hash->Create();
    EXPECT_FALSE(curve->VerifySign(h2->ComputeHash(TBytes{'o', 't', 'h', 'e', 'r'}), theirs, q.get()));
  }
}

}  // namespace ec_open_ssl_test
