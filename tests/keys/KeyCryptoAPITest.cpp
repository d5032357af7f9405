// CryptoAPI key blobs: RSA and DSS blobs of `openssl rsa|dsa -outform
// MSBLOB` compared with openssl's numbers, the layouts, and the refusals.
#include <gtest/gtest.h>

#include "KeyTextTestUtil.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_crypto_api_test {

using namespace KeyTextTestUtil;
using KeyTestUtil::Num;
using KeyTestUtil::NumHex;

namespace {

// openssl's hex of a number without leading zero octets.
std::string Same(const std::string& hex) { return NumHex(*Num(hex)); }

// RSA keys of 1024 bits and of 1000 bits (a length that is not a multiple
// of 16, so the halves are rounded up), and a 1024-bit DSA key.
class CryptoAPIBlobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch;
    S->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out r1024.pem");
    S->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1000 -out r1000.pem");
    S->Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
           "-pkeyopt dsa_paramgen_q_bits:160 -out dp.pem && openssl genpkey -paramfile dp.pem -out d.pem");
    for (const char* r : {"r1024", "r1000"}) {
      S->Run(std::string("openssl rsa -in ") + r + ".pem -outform MSBLOB -out " + r + ".blob");
      S->Run(std::string("openssl rsa -in ") + r + ".pem -pubout -outform MSBLOB -out " + r + ".pub.blob");
    }
    S->Run("openssl dsa -in d.pem -outform MSBLOB -out d.blob");
    S->Run("openssl dsa -in d.pem -pubout -outform MSBLOB -out d.pub.blob");
  }
  static void TearDownTestSuite() { delete S; }
  static std::map<std::string, std::string> Numbers(const std::string& pem) {
    return KeyTestUtil::ReadOpenSSLNumbers(S->Capture("openssl pkey -in " + pem + " -noout -text"));
  }
  static TBytes Blob(const std::string& name) { return ASN1TestUtil::ReadFile(S->Path(name)); }
  static TScratch* S;
};
TScratch* CryptoAPIBlobs::S = nullptr;

TEST_F(CryptoAPIBlobs, OpenSSLRSABlobs) {
  for (const std::string name : {"r1024", "r1000"}) {
    SCOPED_TRACE(name);
    const auto f = Numbers(name + ".pem");
    TQsKey key;
    key.ImportCryptoAPIBlob(Blob(name + ".blob"));
    ASSERT_TRUE(key.GetIsPrivate());
    const TQsRSANumbers& n = key.GetRSANumbers();
    EXPECT_EQ(NumHex(*n.N), Same(f.at("modulus")));
    EXPECT_EQ(NumHex(*n.E), Same(f.at("publicExponent")));
    EXPECT_EQ(NumHex(*n.D), Same(f.at("privateExponent")));
    EXPECT_EQ(NumHex(*n.DP), Same(f.at("exponent1")));
    EXPECT_EQ(NumHex(*n.DQ), Same(f.at("exponent2")));
    EXPECT_EQ(NumHex(*n.InvQ), Same(f.at("coefficient")));
    TQsKey pub;
    pub.ImportCryptoAPIBlob(Blob(name + ".pub.blob"));
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(pub.IsEqual(&key));
    ExpectSignsFor(key, pub.EncodeSSH2PublicKeyBlob());
  }
  // Exponents 1 and 2 are not read: zeroed, DP and DQ still come out right.
  TBytes blob = Blob("r1024.blob");
  const auto l = TQsKey::GetRSABlobLayout(1024);
  std::fill(blob.begin() + static_cast<std::ptrdiff_t>(l.Exponent1),
            blob.begin() + static_cast<std::ptrdiff_t>(l.Coefficient), 0);
  TQsKey key;
  key.ImportCryptoAPIBlob(blob);
  EXPECT_EQ(NumHex(*key.GetRSANumbers().DP), Same(Numbers("r1024.pem").at("exponent1")));
}

TEST_F(CryptoAPIBlobs, OpenSSLDSSBlobs) {
  const auto f = Numbers("d.pem");
  TQsKey key;
  key.ImportCryptoAPIBlob(Blob("d.blob"));
  ASSERT_TRUE(key.GetIsPrivate());
  const TQsDSANumbers& n = key.GetDSANumbers();
  EXPECT_EQ(NumHex(*n.P), Same(f.at("P")));
  EXPECT_EQ(NumHex(*n.Q), Same(f.at("Q")));
  EXPECT_EQ(NumHex(*n.G), Same(f.at("G")));
  EXPECT_EQ(NumHex(*n.X), Same(f.at("priv")));
  EXPECT_EQ(NumHex(*n.Y), Same(f.at("pub")));  // computed from X
  TQsKey pub;
  pub.ImportCryptoAPIBlob(Blob("d.pub.blob"));
  EXPECT_FALSE(pub.GetIsPrivate());
  EXPECT_TRUE(pub.IsEqual(&key));
  ExpectSignsFor(key, pub.EncodeSSH2PublicKeyBlob());
}

TEST_F(CryptoAPIBlobs, LayoutsAndRefusals) {
  const auto l = TQsKey::GetRSABlobLayout(1024);
  EXPECT_EQ(l.PrivateEnd, 20u + 128 + 5 * 64 + 128);
  EXPECT_EQ(l.PublicEnd, 20u + 128);
  EXPECT_EQ(TQsKey::GetRSABlobLayout(1000).PrivateEnd, 20u + 125 + 5 * 63 + 125);
  EXPECT_EQ(TQsKey::GetDSSBlobLayout(1024).PrivateEnd, 336u);
  EXPECT_EQ(TQsKey::GetDSSBlobLayout(1024).PublicEnd, 444u);
  // The largest bit length does not wrap: 20 + 2 * 2^29 + 5 * 2^28.
  EXPECT_EQ(TQsKey::GetRSABlobLayout(0xFFFFFFFFu).PrivateEnd, 20ull + (2ull << 29) + (5ull << 28));
  EXPECT_EQ(TQsKey::GetDSSBlobLayout(0xFFFFFFFFu).PublicEnd, 16ull + 3 * (1ull << 29) + 20 + 24);

  const TBytes rsa = Blob("r1024.blob");
  ASSERT_EQ(rsa.size(), 596u);
  auto with = [&](std::size_t at, std::uint32_t value, TBytes blob) {
    QsCryptoBytes::Store32LE(&blob[at], value);
    return blob;
  };
  TBytes badType = rsa;
  badType[0] = 5;
  struct {
    TBytes Blob;
    TQsErrorCode Code;
    const char* What;
  } const cases[] = {
      {TBytes(rsa.begin(), rsa.begin() + 15), seBrokenKey, "short header"},
      {badType, seWrongDataFormat, "blob type 5"},
      {with(4, 0x6610, rsa), seWrongDataFormat, "algorithm 0x6610"},
      {with(8, 0x31415352, rsa), seBrokenKey, "private blob with RSA1"},
      {with(8, 0x31535344, Blob("d.blob")), seBrokenKey, "private blob with DSS1"},
      {TBytes(rsa.begin(), rsa.end() - 1), seInvalidInputArgs, "one octet short"},
      {with(12, 0xFFFFFFFFu, rsa), seInvalidInputArgs, "huge bit length"},
      {with(12, 0xFFFFFFF0u, Blob("d.pub.blob")), seInvalidInputArgs, "huge DSS bit length"},
  };
  for (const auto& c : cases) {
    TQsKey key;
    key.Generate(aaRSA, 512);
    EXPECT_EQ(CodeOf([&] { key.ImportCryptoAPIBlob(c.Blob); }), c.Code) << c.What;
    EXPECT_FALSE(key.GetReady()) << c.What;
  }
  // The key-exchange algorithm id reads as RSA as well.
  TQsKey key;
  key.DecodeCryptoAPIBlob(with(4, 0x2400, rsa));
  EXPECT_TRUE(key.GetIsPrivate());
}

}  // namespace

}  // namespace key_crypto_api_test
