// RSA with a key: the block limits and malformed blocks, the RFC 8017
// encodings, and signing, verification, encryption and decryption against
// openssl in both directions (PKCS#1 v1.5, PSS, OAEP), PSS also with
// openssl's default parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "KeyTestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_rsa_test {

using namespace KeyTestUtil;

namespace {

template <class F>
std::string ErrorOf(F&& f, TQsErrorCode* code = nullptr) {
  try {
    f();
  } catch (const EQsError& e) {
    if (code) *code = e.ErrorCode;
    return e.what();
  }
  if (code) *code = seSuccess;
  return "";
}

TBytes Sha(TQsHashAlgorithm h, const TBytes& data) { return CipherFactory::CreateHash(h)->ComputeHash(data); }

class KeyRSA : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch;
    Key1024 = new TQsKey;
    Key2048 = new TQsKey;
    Key1025 = new TQsKey;
    OpenSSLKey(*S, "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "k1024", *Key1024);
    OpenSSLKey(*S, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "k2048", *Key2048);
    OpenSSLKey(*S, "-algorithm RSA -pkeyopt rsa_keygen_bits:1025", "k1025", *Key1025);
  }
  static void TearDownTestSuite() {
    delete Key1024;
    delete Key2048;
    delete Key1025;
    delete S;
  }
  // openssl pkeyutl with the key file and options; output file contents or
  // empty when openssl fails.
  static TBytes PkeyUtl(const std::string& args, const TBytes& input) {
    WriteBytes(*S, "in.bin", input);
    std::remove(S->Path("out.bin").c_str());
    if (S->Run("openssl pkeyutl " + args + " -in in.bin -out out.bin") != 0) return TBytes();
    return ASN1TestUtil::ReadFile(S->Path("out.bin"));
  }
  static TScratch* S;
  static TQsKey* Key1024;
  static TQsKey* Key2048;
  static TQsKey* Key1025;
};
TScratch* KeyRSA::S = nullptr;
TQsKey* KeyRSA::Key1024 = nullptr;
TQsKey* KeyRSA::Key2048 = nullptr;
TQsKey* KeyRSA::Key1025 = nullptr;

}  // namespace

TEST_F(KeyRSA, EncryptionLimitsOf1024BitKey) {
  const struct {
    TQsPaddingMode Padding;
    int Length;
    const char* Error;
  } rows[] = {
      {TQsPaddingMode::pmPKCS2, 117, ""},
      {TQsPaddingMode::pmPKCS2, 118, "An error occurred when encrypting data: Message too long"},
      {TQsPaddingMode::pmOAEP, 86, ""},
      {TQsPaddingMode::pmOAEP, 87, "An error occurred when encrypting data: Message too long"},
      {TQsPaddingMode::pmNone, 127, "An error occurred when encrypting data: Invalid message length"},
      {TQsPaddingMode::pmNone, 129, "An error occurred when encrypting data: Invalid message length"},
      {TQsPaddingMode::pmPKCS2, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Length);
    TBytes data(static_cast<std::size_t>(row.Length), 0x5A);
    TBytes block;
    EXPECT_EQ(ErrorOf([&] { block = Key1024->EncodeEncryptionBlock(data, row.Padding); }), row.Error);
    if (*row.Error == 0) {
      EXPECT_EQ(block.size(), 128u);
      EXPECT_EQ(Key1024->DecodeEncryptionBlock(block, row.Padding), data);
      const TBytes ct = Key1024->Encrypt(data, row.Padding);
      EXPECT_EQ(Key1024->Decrypt(ct, row.Padding), data);
    }
  }
  // pmNone passes 128 octets unchanged (a value below N).
  TBytes exact(128, 0x11);
  EXPECT_EQ(Key1024->EncodeEncryptionBlock(exact, TQsPaddingMode::pmNone), exact);
  EXPECT_EQ(Key1024->Decrypt(Key1024->Encrypt(exact, TQsPaddingMode::pmNone), TQsPaddingMode::pmNone), exact);
}

TEST_F(KeyRSA, PKCS1Type2BlocksAreDecodedOrRefusedAlike) {
  // 00 02, padding, 00 as the last octet: an empty message.
  TBytes block(128, 0x77);
  block[0] = 0;
  block[1] = 2;
  block[127] = 0;
  EXPECT_TRUE(Key1024->DecodeEncryptionBlock(block, TQsPaddingMode::pmPKCS2).empty());
  // Every malformed block gives the same error.
  const std::string corrupt = "Invalid PKCS1 padding, data is corrupt";
  TBytes noZero(128, 0x77);
  noZero[0] = 0;
  noZero[1] = 2;
  TBytes wrongType = block;
  wrongType[1] = 1;
  TBytes wrongFirst = block;
  wrongFirst[0] = 1;
  TBytes shortPadding = block;  // separator after seven padding octets
  shortPadding[9] = 0;
  TBytes shortBlock(11, 0x77);
  for (const TBytes* bad : {&noZero, &wrongType, &wrongFirst, &shortPadding, &shortBlock}) {
    TQsErrorCode code;
    EXPECT_EQ(ErrorOf([&] { Key1024->DecodeEncryptionBlock(*bad, TQsPaddingMode::pmPKCS2); }, &code), corrupt);
    EXPECT_EQ(code, seIPCorruptData);
  }
  // Eight padding octets are enough.
  TBytes eight = block;
  eight[10] = 0;
  EXPECT_EQ(Key1024->DecodeEncryptionBlock(eight, TQsPaddingMode::pmPKCS2).size(), 117u);
  EXPECT_EQ(ErrorOf([&] { Key1024->DecodeEncryptionBlock(block, TQsPaddingMode::pmPSS); }),
            "Invalid input arguments");
}

TEST_F(KeyRSA, MalformedOAEPBlocksAreRefusedAlike) {
  // Builds 00 || maskedSeed || maskedDB from a DB the test chooses.
  const TBytes lHash = Sha(haSHA1, TBytes());
  auto build = [&](TBytes db, Byte first) {
    const TBytes seed(20, 0x42);
    const TBytes dbMask = TQsKey::MGF1(seed, static_cast<int>(db.size()), haSHA1);
    for (std::size_t i = 0; i < db.size(); ++i) db[i] ^= dbMask[i];
    TBytes maskedSeed = seed;
    const TBytes seedMask = TQsKey::MGF1(db, 20, haSHA1);
    for (int i = 0; i < 20; ++i) maskedSeed[i] ^= seedMask[i];
    // Made at its full size: GCC 12 sees a bounds fault in the grow-after-one-byte form at -O3.
    TBytes block(1 + maskedSeed.size() + db.size());
    block[0] = first;
    std::copy(maskedSeed.begin(), maskedSeed.end(), block.begin() + 1);
    std::copy(db.begin(), db.end(), block.begin() + 1 + static_cast<std::ptrdiff_t>(maskedSeed.size()));
    return block;
  };
  TBytes good(107, 0);
  std::copy(lHash.begin(), lHash.end(), good.begin());
  good[100] = 1;
  for (int i = 101; i < 107; ++i) good[i] = static_cast<Byte>(i);
  EXPECT_EQ(Key1024->DecodeEncryptionBlock(build(good, 0), TQsPaddingMode::pmOAEP),
            TBytes(good.begin() + 101, good.end()));
  TBytes wrongHash = good;
  wrongHash[3] ^= 1;
  TBytes junkBeforeOne = good;
  junkBeforeOne[50] = 7;
  TBytes noOne = good;
  noOne[100] = 0;
  const TBytes cases[] = {build(good, 1), build(wrongHash, 0), build(junkBeforeOne, 0), build(noOne, 0),
                          TBytes(42, 0)};
  for (const TBytes& bad : cases) {
    TQsErrorCode code;
    ErrorOf([&] { Key1024->DecodeEncryptionBlock(bad, TQsPaddingMode::pmOAEP); }, &code);
    EXPECT_EQ(code, seIPCorruptData);
  }
}

TEST_F(KeyRSA, PKCS1SignatureIsTheRFC8017Encoding) {
  const TBytes data = Bytes("The quick brown fox");
  const TBytes hash = Sha(haSHA2_256, data);
  const TBytes block = Key2048->EncodeSignatureBlock(hash, haSHA2_256, TQsPaddingMode::pmPKCS1);
  TBytes expected(256, 0xFF);
  expected[0] = 0;
  expected[1] = 1;
  const TBytes t = Hex("3031300d060960864801650304020105000420");
  expected[256 - 32 - 19 - 1] = 0;
  std::copy(t.begin(), t.end(), expected.end() - 32 - 19);
  std::copy(hash.begin(), hash.end(), expected.end() - 32);
  EXPECT_EQ(ToHex(block), ToHex(expected));
  // Sign equals SignHash of the digest, and equals openssl's signature
  // (PKCS#1 v1.5 is deterministic).
  const TBytes sig = Key2048->Sign(data, haSHA2_256, TQsPaddingMode::pmPKCS1);
  EXPECT_EQ(sig, Key2048->SignHash(hash, haSHA2_256, TQsPaddingMode::pmPKCS1));
  EXPECT_EQ(ToHex(sig), ToHex(PkeyUtl("-sign -inkey k2048.pem -pkeyopt digest:sha256", hash)));
  // haNone: the hash octets signed without a prefix, as openssl's raw
  // PKCS#1 signature of the same octets.
  const TBytes raw = Key2048->SignHash(hash, haNone, TQsPaddingMode::pmPKCS1);
  EXPECT_TRUE(Key2048->VerifyHashSign(hash, raw, haNone, TQsPaddingMode::pmPKCS1));
  EXPECT_FALSE(Key2048->VerifyHashSign(hash, raw, haSHA2_256, TQsPaddingMode::pmPKCS1));
  EXPECT_EQ(ToHex(raw), ToHex(PkeyUtl("-sign -inkey k2048.pem", hash)));
}

TEST_F(KeyRSA, DigestInfoPrefixes) {
  const struct {
    TQsHashAlgorithm Hash;
    const char* Prefix;
  } rows[] = {{haNone, ""},
              {haSHA1, "3021300906052B0E03021A05000414"},
              {haSHA2_224, "302D300D06096086480165030402040500041C"},
              {haSHA2_256, "3031300D060960864801650304020105000420"},
              {haSHA2_384, "3041300D060960864801650304020205000430"},
              {haSHA2_512, "3051300D060960864801650304020305000440"},
              {haMD5, "3020300C06082A864886F70D020505000410"},
              {haMD4, "3020300C06082A864886F70D020405000410"},
              {haMD2, "3020300C06082A864886F70D020205000410"}};
  for (const auto& row : rows) EXPECT_EQ(ToHex(TQsKey::GetDigestInfoPrefix(row.Hash)), row.Prefix);
  TQsErrorCode code;
  ErrorOf([] { TQsKey::GetDigestInfoPrefix(static_cast<TQsHashAlgorithm>(42)); }, &code);
  EXPECT_EQ(code, seInvalidHashAlgorithm);
}

TEST_F(KeyRSA, SignaturesInteroperateWithOpenSSL) {
  const TBytes data = Bytes("message signed on both sides");
  const TOpenSSLSignatureRow rows[] = {
      {Key2048, "k2048.pem", haSHA2_256, "sha256", TQsPaddingMode::pmPKCS1},
      {Key2048, "k2048.pem", haSHA1, "sha1", TQsPaddingMode::pmPKCS1},
      {Key2048, "k2048.pem", haSHA2_512, "sha512", TQsPaddingMode::pmPKCS1},
      {Key2048, "k2048.pem", haSHA1, "sha1", TQsPaddingMode::pmPSS},
      {Key2048, "k2048.pem", haSHA2_256, "sha256", TQsPaddingMode::pmPSS},
      {Key1025, "k1025.pem", haSHA1, "sha1", TQsPaddingMode::pmPSS},
      {Key1025, "k1025.pem", haSHA2_256, "sha256", TQsPaddingMode::pmPKCS1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name());
    const bool pss = row.Padding == TQsPaddingMode::pmPSS;
    // The key's PSS settings: salt 20, MGF1 with the signature's hash.
    TQsPSSParams params;
    params.MaskGenHashAlgorithm = row.Hash;
    row.Key->SetPSSParams(&params);
    const std::string opts = std::string(" -pkeyopt digest:") + row.Digest +
                             (pss ? std::string(" -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:20") : "");
    const TBytes hash = Sha(row.Hash, data);
    // Here to there.
    const TBytes sig = row.Key->Sign(data, row.Hash, row.Padding);
    EXPECT_EQ(sig.size(), static_cast<std::size_t>(row.Key->GetKeySize()));
    WriteBytes(*S, "sig.bin", sig);
    WriteBytes(*S, "hash.bin", hash);
    EXPECT_EQ(S->Run(std::string("openssl pkeyutl -verify -inkey ") + row.File + opts +
                     " -in hash.bin -sigfile sig.bin"),
              0);
    // There to here.
    const TBytes theirs = PkeyUtl(std::string("-sign -inkey ") + row.File + opts, hash);
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(row.Key->VerifySign(data, theirs, row.Hash, row.Padding));
    TBytes tampered = theirs;
    tampered[tampered.size() / 2] ^= 0x10;
    EXPECT_FALSE(row.Key->VerifySign(data, tampered, row.Hash, row.Padding));
    EXPECT_FALSE(row.Key->VerifySign(Bytes("another message"), theirs, row.Hash, row.Padding));
  }
  TQsPSSParams defaults;
  Key2048->SetPSSParams(&defaults);
  Key1025->SetPSSParams(&defaults);
}

TEST_F(KeyRSA, PSSWithoutKeyParametersFollowsTheCallersHash) {
  // A key without PSS parameters of its own signs with MGF1 over the
  // caller's hash and a salt of the hash length, which openssl's defaults
  // accept (and -sigopt rsa_pss_saltlen:digest insists on); openssl's
  // default signature (MGF1 over the digest, the largest salt) verifies
  // here.
  const TBytes data = Bytes("signed with the defaults of both sides");
  WriteBytes(*S, "data.bin", data);
  const TOpenSSLSignatureRow rows[] = {
      {Key2048, "k2048.pem", haSHA2_256, "sha256"}, {Key2048, "k2048.pem", haSHA2_384, "sha384"},
      {Key2048, "k2048.pem", haSHA2_512, "sha512"}, {Key2048, "k2048.pem", haSHA1, "sha1"},
      {Key1025, "k1025.pem", haSHA2_256, "sha256"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name());
    TQsKey key;
    key.Assign(row.Key);  // the PSS settings stay behind: none of its own
    const std::string dgst = std::string("openssl dgst -") + row.Digest + " -sigopt rsa_padding_mode:pss ";
    // Here to there.
    WriteBytes(*S, "sig.bin", key.Sign(data, row.Hash, TQsPaddingMode::pmPSS));
    EXPECT_EQ(S->Run(dgst + "-prverify " + row.File + " -signature sig.bin data.bin"), 0);
    EXPECT_EQ(S->Run(dgst + "-sigopt rsa_pss_saltlen:digest -prverify " + row.File + " -signature sig.bin data.bin"),
              0);
    // There to here.
    ASSERT_EQ(S->Run(dgst + "-sign " + row.File + " -out theirs.bin data.bin"), 0);
    const TBytes theirs = ASN1TestUtil::ReadFile(S->Path("theirs.bin"));
    EXPECT_TRUE(key.VerifySign(data, theirs, row.Hash, TQsPaddingMode::pmPSS));
    TBytes tampered = theirs;
    tampered[tampered.size() / 2] ^= 0x01;
    EXPECT_FALSE(key.VerifySign(data, tampered, row.Hash, TQsPaddingMode::pmPSS));
    EXPECT_FALSE(key.VerifySign(data, theirs, row.Hash == haSHA1 ? haSHA2_256 : haSHA1, TQsPaddingMode::pmPSS));
  }
  // Parameters the key carries are kept: salt 20 and MGF1 with SHA-1 under
  // a SHA-256 signature, which openssl checks with exactly those.
  TQsKey fixed;
  fixed.Assign(Key2048);
  TQsPSSParams params;
  fixed.SetPSSParams(&params);
  WriteBytes(*S, "sig.bin", fixed.Sign(data, haSHA2_256, TQsPaddingMode::pmPSS));
  EXPECT_EQ(S->Run("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20 -sigopt "
                   "rsa_mgf1_md:sha1 -prverify k2048.pem -signature sig.bin data.bin"),
            0);
  ASSERT_EQ(S->Run("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sign k2048.pem -out theirs.bin data.bin"), 0);
  EXPECT_FALSE(fixed.VerifySign(data, ASN1TestUtil::ReadFile(S->Path("theirs.bin")), haSHA2_256,
                                TQsPaddingMode::pmPSS));
}

TEST_F(KeyRSA, PSSBlockOfA1025BitModulusStartsWithZero) {
  const TBytes hash = Sha(haSHA1, Bytes("x"));
  const TBytes block = Key1025->EncodeSignatureBlock(hash, haSHA1, TQsPaddingMode::pmPSS);
  EXPECT_EQ(block.size(), 129u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block.back(), 0xBC);
  EXPECT_TRUE(Key1025->CheckSignatureBlock(hash, block, haSHA1, TQsPaddingMode::pmPSS));
}

TEST_F(KeyRSA, PSSSaltLongerThanTheBlockAllows) {
  TQsKey key;
  key.Assign(Key1024);
  TQsPSSParams params;
  params.SaltLength = 128 - 20 - 1;  // k < sLen + hLen + 2
  const TBytes good = key.Sign(Bytes("m"), haSHA1, TQsPaddingMode::pmPSS);
  key.SetPSSParams(&params);
  EXPECT_EQ(ErrorOf([&] { key.Sign(Bytes("m"), haSHA1, TQsPaddingMode::pmPSS); }),
            "An error occurred when encrypting data: Invalid salt length");
  EXPECT_FALSE(key.VerifySign(Bytes("m"), good, haSHA1, TQsPaddingMode::pmPSS));
  // The largest salt that fits still works: 128 - 20 - 2.
  params.SaltLength = 106;
  key.SetPSSParams(&params);
  EXPECT_TRUE(key.VerifySign(Bytes("m"), key.Sign(Bytes("m"), haSHA1, TQsPaddingMode::pmPSS), haSHA1,
                             TQsPaddingMode::pmPSS));
  params.SaltLength = 0;
  key.SetPSSParams(&params);
  const TBytes a = key.Sign(Bytes("m"), haSHA1, TQsPaddingMode::pmPSS);
  EXPECT_EQ(a, key.Sign(Bytes("m"), haSHA1, TQsPaddingMode::pmPSS));  // no salt: deterministic
}

TEST_F(KeyRSA, EncryptionInteroperatesWithOpenSSL) {
  const TBytes data = Bytes("a session key of some length....");
  const struct {
    TQsPaddingMode Padding;
    TQsHashAlgorithm Hash;
    const char* Opts;
  } rows[] = {{TQsPaddingMode::pmPKCS2, haSHA1, " -pkeyopt rsa_padding_mode:pkcs1"},
              {TQsPaddingMode::pmOAEP, haSHA1, " -pkeyopt rsa_padding_mode:oaep"},
              {TQsPaddingMode::pmOAEP, haSHA2_256,
               " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Opts);
    TQsOAEPParams params;
    params.SetHashAlgorithm(row.Hash);
    params.MaskGenHashAlgorithm = row.Hash;
    Key2048->SetOAEPParams(&params);
    const TBytes ct = Key2048->Encrypt(data, row.Padding);
    EXPECT_EQ(ct.size(), 256u);
    EXPECT_EQ(PkeyUtl(std::string("-decrypt -inkey k2048.pem") + row.Opts, ct), data);
    const TBytes theirs = PkeyUtl(std::string("-encrypt -inkey k2048.pem") + row.Opts, data);
    ASSERT_EQ(theirs.size(), 256u);
    EXPECT_EQ(Key2048->Decrypt(theirs, row.Padding), data);
    // A changed ciphertext never decrypts to the data: it is refused
    // (almost always) with the one padding error.
    TBytes bad = theirs;
    bad[7] ^= 0x01;
    TQsErrorCode code = seSuccess;
    TBytes out;
    ErrorOf([&] { out = Key2048->Decrypt(bad, row.Padding); }, &code);
    EXPECT_NE(out, data);
    if (code != seSuccess) {
      EXPECT_EQ(code, seIPCorruptData);
    }
  }
  TQsOAEPParams defaults;
  Key2048->SetOAEPParams(&defaults);
  // No padding, raw RSA both ways.
  TBytes raw(256, 0x01);
  EXPECT_EQ(PkeyUtl("-decrypt -inkey k2048.pem -pkeyopt rsa_padding_mode:none",
                    Key2048->Encrypt(raw, TQsPaddingMode::pmNone)),
            raw);
}

TEST_F(KeyRSA, EntryPointChecks) {
  TQsKey pub;
  TQsRSANumbers n;
  n.E = TBigInteger::CreateCopy(*Key2048->GetRSANumbers().E);
  n.N = TBigInteger::CreateCopy(*Key2048->GetRSANumbers().N);
  pub.SetRSAKey(std::move(n));
  const TBytes hash = Sha(haSHA2_256, Bytes("d"));
  TQsErrorCode code;
  EXPECT_EQ(ErrorOf([&] { pub.SignHash(hash, haSHA2_256, TQsPaddingMode::pmPKCS1); }, &code),
            "The data can not be signed by a non private key");
  EXPECT_EQ(code, seCannotSignData);
  EXPECT_TRUE(pub.VerifyHashSign(hash, Key2048->SignHash(hash, haSHA2_256, TQsPaddingMode::pmPKCS1), haSHA2_256,
                                 TQsPaddingMode::pmPKCS1));
  EXPECT_EQ(ErrorOf([&] { pub.Decrypt(TBytes(256, 1), TQsPaddingMode::pmPKCS2); }, &code),
            "The data can not be decrypted by a non private key");
  const TBytes ct = pub.Encrypt(Bytes("x"), TQsPaddingMode::pmPKCS2);
  EXPECT_EQ(Key2048->Decrypt(ct, TQsPaddingMode::pmPKCS2), Bytes("x"));
  for (TQsPaddingMode bad : {TQsPaddingMode::pmPSS, TQsPaddingMode::pmPKCS1}) {
    ErrorOf([&] { Key2048->Encrypt(Bytes("x"), bad); }, &code);
    EXPECT_EQ(code, seImproperPaddingMode);
    ErrorOf([&] { Key2048->Decrypt(ct, bad); }, &code);
    EXPECT_EQ(code, seImproperPaddingMode);
  }
  for (TQsPaddingMode bad : {TQsPaddingMode::pmOAEP, TQsPaddingMode::pmPKCS2, TQsPaddingMode::pmNone}) {
    EXPECT_EQ(ErrorOf([&] { Key2048->SignHash(hash, haSHA2_256, bad); }), "Padding mode is improper");
    ErrorOf([&] { Key2048->VerifyHashSign(hash, TBytes(256), haSHA2_256, bad); }, &code);
    EXPECT_EQ(code, seImproperPaddingMode);
  }
  for (int length : {255, 257}) {
    EXPECT_EQ(ErrorOf([&] { Key2048->Decrypt(TBytes(static_cast<std::size_t>(length), 1), TQsPaddingMode::pmOAEP); }),
              "An error occurred when encrypting data: Invalid message length");
  }
  // Signatures of the wrong length or not below N do not verify.
  const TBytes sig = Key2048->SignHash(hash, haSHA2_256, TQsPaddingMode::pmPKCS1);
  const TBytes longer = Cat(TBytes(1, 0), sig);
  EXPECT_FALSE(Key2048->VerifyHashSign(hash, longer, haSHA2_256, TQsPaddingMode::pmPKCS1));
  auto plusN = TBigInteger::CreateFromBytes(sig)->Add(*Key2048->GetRSANumbers().N);
  if (plusN->BitCount() <= 2048) {
    EXPECT_FALSE(Key2048->VerifyHashSign(hash, plusN->GetBytesPadded(256), haSHA2_256, TQsPaddingMode::pmPKCS1));
  }
  // Decrypting and signing survive many rounds of blinding.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Key2048->Decrypt(Key2048->Encrypt(Bytes("r"), TQsPaddingMode::pmOAEP), TQsPaddingMode::pmOAEP),
              Bytes("r"));
}

// The work a public key may ask of the RSA operations is bounded: moduli
// above 16,384 bits, and public exponents above 64 bits with moduli above
// 3,072 bits, are refused before any arithmetic (such a key in a
// certificate or file would cost minutes); within the bounds the same
// keys work. The moduli are odd numbers of the lengths at hand (no
// factors are needed for the public operation).
TEST_F(KeyRSA, PublicOperationWorkIsBounded) {
  auto odd = [](int bits) {
    auto n = TBigInteger::CreateFromInt(1)->ShiftLeft(bits - 1);
    return n->Add(*TBigInteger::CreateFromInt(0x10001));
  };
  auto exponent = [](int bits) { return TBigInteger::CreateFromInt(1)->ShiftLeft(bits - 1)->Add(*TBigInteger::CreateFromInt(1)); };
  const struct {
    int ModulusBits, ExponentBits;
    const char* Refusal;  // empty: the operation runs
  } rows[] = {
      {16384, 17, ""},
      {16385, 17, "modulus of 16385 bits, above 16384"},
      {4096, 64, ""},
      {4096, 65, "public exponent of 65 bits with a modulus above 3072 bits"},
      {3072, 3000, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ModulusBits);
    TQsKey key;
    TQsRSANumbers n;
    n.N = odd(row.ModulusBits);
    n.E = exponent(row.ExponentBits);
    key.SetRSAKey(std::move(n));
    const std::string outcome = ErrorOf([&] { key.Encrypt(Bytes("x"), TQsPaddingMode::pmPKCS2); });
    if (*row.Refusal == '\0') {
      EXPECT_EQ(outcome, "");
    } else {
      EXPECT_EQ(outcome, std::string("An error occurred when encrypting data: ") + row.Refusal);
      // A signature under such a key does not verify: nothing is computed.
      EXPECT_FALSE(key.VerifyHashSign(Sha(haSHA2_256, Bytes("d")), TBytes(static_cast<std::size_t>(key.GetKeySize()), 1),
                                      haSHA2_256, TQsPaddingMode::pmPKCS1));
    }
  }
}

TEST_F(KeyRSA, CRTFaultIsNotReleased) {
  // A key whose DP is wrong (a fault in the stored numbers) must not give
  // out the faulty result, which would reveal a prime factor.
  TQsKey key;
  key.Assign(Key1024);
  auto& numbers = const_cast<TQsRSANumbers&>(key.GetRSANumbers());
  numbers.DP = numbers.DP->AddInt(2);
  TQsErrorCode code;
  // Signing verifies the whole signature before it leaves.
  ErrorOf([&] { key.Sign(Bytes("m"), haSHA2_256, TQsPaddingMode::pmPKCS1); }, &code);
  EXPECT_EQ(code, seErrorSigningData);
  ErrorOf([&] { key.Decrypt(Key1024->Encrypt(Bytes("m"), TQsPaddingMode::pmPKCS2), TQsPaddingMode::pmPKCS2); },
          &code);
  EXPECT_EQ(code, seBrokenKey);
}

TEST_F(KeyRSA, ConcurrentUseOfOneKey) {
  // Signing and decrypting from several threads share the key's blinding
  // state under its lock; every result must still be right.
  const TBytes hash = Sha(haSHA2_256, Bytes("threads"));
  const TBytes ct = Key1024->Encrypt(Bytes("secret"), TQsPaddingMode::pmOAEP);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        const TBytes sig = Key1024->SignHash(hash, haSHA2_256, TQsPaddingMode::pmPSS);
        if (!Key1024->VerifyHashSign(hash, sig, haSHA2_256, TQsPaddingMode::pmPSS)) ++wrong;
        if (Key1024->Decrypt(ct, TQsPaddingMode::pmOAEP) != Bytes("secret")) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace key_rsa_test
