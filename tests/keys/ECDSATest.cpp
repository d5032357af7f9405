// EC key pairs and ECDSA: RFC 6979 deterministic signatures (appendix
// A.2.5, P-256), sign/verify on prime and binary curves, refusal of
// malformed and non-DER signatures, uniform private values, and the
// Project Wycheproof ECDSA P-256/SHA-256 and ECDH P-256 cases.
#include <gtest/gtest.h>

#include <functional>

#include "ASN1TestUtil.h"
#include "ECTestUtil.h"
#include "TestSupport.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsHash.h"
#include "crypto/QsRNG.h"
#include "keys/curves/QsVaultEC.h"

// This file's own names: test files compile several to one translation unit.
namespace ecdsa_test {

using namespace ASN1TestUtil;
using namespace ECTestUtil;
using BI = std::unique_ptr<TBigInteger>;

namespace {

TBytes Digest(THashClass hash, const std::string& text) {
  auto h = hash->Create();
  return h->ComputeHash(TBytes(text.begin(), text.end()));
}

TBytes Sha256(const TBytes& data) {
  THash_SHA2_256 h;
  return h.ComputeHash(data);
}

// The DER signature of two numbers given as INTEGER content octets.
TBytes RawSignature(const TBytes& r, const TBytes& s) {
  TBytes out;
  out.reserve(6 + r.size() + s.size());
  out.insert(out.end(), {0x30, static_cast<Byte>(4 + r.size() + s.size()), 0x02, static_cast<Byte>(r.size())});
  out.insert(out.end(), r.begin(), r.end());
  out.push_back(0x02);
  out.push_back(static_cast<Byte>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

TBytes IntegerContent(const TBigInteger& v) {
  TBytes b = v.GetBytes();
  if (b.empty()) b.push_back(0);
  if (b[0] & 0x80) b.insert(b.begin(), 0);
  return b;
}

// r and s of a DER signature.
std::pair<BI, BI> SplitSignature(const TBytes& sig) {
  TQsASN1Compiler asn;
  EXPECT_TRUE(asn.ParseBytes(asn1_EC_SIGN_DESC, sig));
  return {TBigInteger::CreateFromBytes(asn.GetLexem("R")->GetAsBigInteger()),
          TBigInteger::CreateFromBytes(asn.GetLexem("S")->GetAsBigInteger())};
}

// A source that always gives the same octet.
class TConstantRandom : public IQsRandom {
 public:
  explicit TConstantRandom(Byte value) : Value(value) {}
  void Seed(const TBytes&) override {}
  void Random(TBytes& buffer, int offset, int count) override {
    std::fill(buffer.begin() + offset, buffer.begin() + offset + count, Value);
  }
  void Random(void* buffer, int count) override { std::memset(buffer, Value, count); }
  Byte Value;
};

}  // namespace

// RFC 6979 appendix A.2.5: the nonces and signatures of "sample" and "test"
// under the P-256 key.
TEST(ECDSA, RFC6979DeterministicSignatures) {
  auto c = Curve(secp256r1);
  BI x = Num("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  auto q = c->MulPoint(c->G.get(), x.get());
  struct {
    THashClass Hash;
    const char *Message, *K, *R, *S;
  } rows[] = {
      {&THash_SHA1::ClassInfo, "sample", "882905F1227FD620FBF2ABF21244F0BA83D0DC3A9103DBBEE43A1FB858109DB4",
       "61340C88C3AAEBEB4F6D667F672CA9759A6CCAA9FA8811313039EE4A35471D32",
       "6D7F147DAC089441BB2E2FE8F7A3FA264B9C475098FDCF6E00D7C996E1B8B7EB"},
      {&THash_SHA2_224::ClassInfo, "sample", "103F90EE9DC52E5E7FB5132B7033C63066D194321491862059967C715985D473",
       "53B2FFF5D1752B2C689DF257C04C40A587FABABB3F6FC2702F1343AF7CA9AA3F",
       "B9AFB64FDC03DC1A131C7D2386D11E349F070AA432A4ACC918BEA988BF75C74C"},
      {&THash_SHA2_256::ClassInfo, "sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {&THash_SHA2_384::ClassInfo, "sample", "09F634B188CEFD98E7EC88B1AA9852D734D0BC272F7D2A47DECC6EBEB375AAD4",
       "0EAFEA039B20E9B42309FB1D89E213057CBF973DC0CFC8F129EDDDC800EF7719",
       "4861F0491E6998B9455193E34E7B0D284DDD7149A74B95B9261F13ABDE940954"},
      {&THash_SHA2_512::ClassInfo, "sample", "5FA81C63109BADB88C1F367B47DA606DA28CAD69AA22C4FE6AD7DF73A7173AA5",
       "8496A60B5E9B47C825488827E0495B0E3FA109EC4568FD3F8D1097678EB97F00",
       "2362AB1ADBE2B8ADF9CB9EDAB740EA6049C028114F2460F96554F61FAE3302FE"},
      {&THash_SHA2_256::ClassInfo, "test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
       "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.Hash->ClassName) + " " + r.Message);
    const TBytes hash = Digest(r.Hash, r.Message);
    EXPECT_EQ(c->DeterministicNonce(*x, hash, r.Hash, 0)->ToStringRadix(16), Num(r.K)->ToStringRadix(16));
    // SignHash picks the HMAC hash from the hash's length.
    const TBytes sig = c->SignHash(hash, x.get(), q.get());
    EXPECT_EQ(sig, RawSignature(IntegerContent(*Num(r.R)), IntegerContent(*Num(r.S))));
    EXPECT_TRUE(c->VerifySign(hash, sig, q.get()));
  }
}

// Sign and verify on prime and binary curves, hashes longer and shorter
// than the field; a changed hash, another key or another signature fail.
TEST(ECDSA, SignAndVerify) {
  struct {
    TQsECName Name;
    THashClass Hash;
  } rows[] = {{secp256r1, &THash_SHA2_256::ClassInfo}, {secp521r1, &THash_SHA2_512::ClassInfo},
              {secp384r1, &THash_SHA2_384::ClassInfo}, {secp160r1, &THash_SHA2_256::ClassInfo},
              {sect163k1, &THash_SHA2_256::ClassInfo}, {sect233k1, &THash_SHA1::ClassInfo},
              {sect163r1, &THash_SHA2_256::ClassInfo}};
  for (const auto& row : rows) {
    SCOPED_TRACE(CipherFactory::ECNameToOId(row.Name));
    auto c = Curve(row.Name);
    TQsECKeyRecord key, other;
    c->GenerateKeyPair(key, nullptr);
    c->GenerateKeyPair(other, nullptr);
    ASSERT_TRUE(key.PrivateValue && key.PublicPoint);
    const TBytes hash = Digest(row.Hash, "message");
    const TBytes sig = c->SignHash(hash, key.PrivateValue.get(), key.PublicPoint.get());
    EXPECT_TRUE(c->VerifySign(hash, sig, key.PublicPoint.get()));
    EXPECT_EQ(sig, c->SignHash(hash, key.PrivateValue.get(), nullptr));  // deterministic
    TBytes changed = hash;
    changed[0] ^= 1;
    EXPECT_FALSE(c->VerifySign(changed, sig, key.PublicPoint.get()));
    EXPECT_FALSE(c->VerifySign(hash, sig, other.PublicPoint.get()));
    const TBytes otherSig = c->SignHash(hash, other.PrivateValue.get(), nullptr);
    EXPECT_FALSE(c->VerifySign(hash, otherSig, key.PublicPoint.get()));
    // A public point off the curve verifies nothing.
    const auto& q = static_cast<const TQsECPointBI&>(*key.PublicPoint);
    const auto offCurve = TQsECPointBI::CreateAffine(*q.X, *q.Y->AddInt(1));
    EXPECT_FALSE(c->VerifySign(hash, sig, offCurve.get()));
    // The key agreement of the two pairs.
    auto ab = c->MulPoint(other.PublicPoint.get(), key.PrivateValue.get());
    auto ba = c->MulPoint(key.PublicPoint.get(), other.PrivateValue.get());
    EXPECT_TRUE(ab->IsEqual(ba.get()));
  }
}

// The hash is cut to the bit length of N (not to the field size): on
// sect163k1 (N of 163 bits, 21-octet field) a 32-octet hash and its first
// 163 bits sign alike.
TEST(ECDSA, HashTruncatedToTheOrder) {
  auto c = Curve(sect163k1);
  TBytes hash = Digest(&THash_SHA2_256::ClassInfo, "abc");
  BI e = c->HashToInteger(hash);
  EXPECT_EQ(e->ToStringRadix(16), TBigInteger::CreateFromBytes(hash)->ShiftRight(256 - 163)->ToStringRadix(16));
  auto c521 = Curve(secp521r1);
  TBytes h512 = Digest(&THash_SHA2_512::ClassInfo, "abc");
  EXPECT_TRUE(c521->HashToInteger(h512)->Equals(TBigInteger::CreateFromBytes(h512).get()));
}

TEST(ECDSA, OutOfRangeAndMalformedSignatures) {
  auto c = Curve(secp256r1);
  TQsECKeyRecord key;
  c->GenerateKeyPair(key, nullptr);
  const TBytes hash = Digest(&THash_SHA2_256::ClassInfo, "m");
  const TBytes sig = c->SignHash(hash, key.PrivateValue.get(), nullptr);
  // Named values, not a structured binding: the lambdas below capture r,
  // and C++17 lets no lambda capture a structured binding.
  const auto parts = SplitSignature(sig);
  const auto& r = parts.first;
  const auto& s = parts.second;
  const TBytes zero{0};
  const TBytes n = IntegerContent(*c->N);
  for (const TBytes& bad : {RawSignature(zero, IntegerContent(*s)), RawSignature(IntegerContent(*r), zero),
                            RawSignature(n, IntegerContent(*s)), RawSignature(IntegerContent(*r), n),
                            RawSignature(IntegerContent(*r->Add(*c->N)), IntegerContent(*s))}) {
    SCOPED_TRACE(ToHex(bad));
    EXPECT_FALSE(c->VerifySign(hash, bad, key.PublicPoint.get()));
  }
  // Not DER: long-form length, a padded INTEGER, a negative r, trailing
  // octets. Each is refused (False).
  TBytes longForm = sig;
  longForm.insert(longForm.begin() + 1, 0x81);
  TBytes padded = RawSignature([&] {
    TBytes v = IntegerContent(*r);
    v.insert(v.begin(), 0);
    return v;
  }(), IntegerContent(*s));
  // r with its sign bit set: as DER INTEGER a negative number.
  TBytes negative = RawSignature(
      [&] {
        TBytes v = r->GetBytes();
        if (!(v[0] & 0x80)) v.insert(v.begin(), 0xFF);
        return v;
      }(),
      IntegerContent(*s));
  TBytes trailing = sig;
  trailing.push_back(0);
  for (const TBytes& bad : {longForm, padded, negative, trailing}) {
    SCOPED_TRACE(ToHex(bad));
    bool accepted = false;
    try {
      accepted = c->VerifySign(hash, bad, key.PublicPoint.get());
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, seWrongDataFormat);
    }
    EXPECT_FALSE(accepted);
  }
  // An OCTET STRING instead of the SEQUENCE.
  EXPECT_EQ(CodeOf([&] { c->VerifySign(hash, TBytes{0x04, 0x02, 0x01, 0x02}, key.PublicPoint.get()); }),
            seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { c->VerifySign(hash, TBytes{}, key.PublicPoint.get()); }), seWrongDataFormat);
  // Wrong argument classes.
  TQsECPointX25519 x;
  EXPECT_EQ(CodeOf([&] { c->VerifySign(hash, sig, &x); }), seInvalidInputArgs);
  T32BytesField f;
  EXPECT_EQ(CodeOf([&] { c->SignHash(hash, &f, nullptr); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { c->SignHash(hash, c->N.get(), nullptr); }), seInvalidInputArgs);
}

// Private values are uniform in [1, N-1]: on sect233k1 (N just above 2^231,
// 30-octet field) about half of them have bit 230 set, and none is cut
// below 2^225.
TEST(ECDSA, PrivateValuesAreUniform) {
  auto c = Curve(sect233k1);
  int high = 0, low = 0;
  const int draws = 200;
  TQsRandom random;
  for (int i = 0; i < draws; ++i) {
    BI d = c->GeneratePrivateValue(i % 2 ? &random : nullptr);
    ASSERT_FALSE(d->IsZero());
    ASSERT_TRUE(d->LessThan(*c->N));
    if (d->TestBit(230)) ++high;
    if (d->BitCount() <= 225) ++low;  // 1 in 64
  }
  EXPECT_GT(high, draws / 4);
  EXPECT_LT(high, 3 * draws / 4);
  EXPECT_LT(low, 20);
  // A source that never lands in range is refused instead of looping.
  TConstantRandom broken(0xFF);
  EXPECT_THROW(c->GeneratePrivateValue(&broken), EQsError);
}

TEST(ECDSAWycheproof, Secp256r1Sha256) {
  auto rows = TestSupport::ReadDataTable("wycheproof/ecdsa_secp256r1_sha256_test.txt");
  ASSERT_GT(rows.size(), 400u);
  auto c = Curve(secp256r1);
  int valid = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    SCOPED_TRACE("tcId " + r[0]);
    const TBytes point = Hex(r[2]);
    const TBytes msg = r[3] == "-" ? TBytes{} : Hex(r[3]);
    const TBytes sig = r[4] == "-" ? TBytes{} : Hex(r[4]);
    bool accepted = false;
    try {
      auto q = c->DecodePoint(point, 0, static_cast<int>(point.size()));
      accepted = c->VerifySign(Sha256(msg), sig, q.get());
    } catch (const EQsError&) {
      accepted = false;
    }
    if (r[1] == "valid") {
      ++valid;
      EXPECT_TRUE(accepted);
    } else if (r[1] == "invalid") {
      EXPECT_FALSE(accepted);
    }
  }
  EXPECT_GT(valid, 100);
}

TEST(ECDH, WycheproofSecp256r1) {
  auto rows = TestSupport::ReadDataTable("wycheproof/ecdh_secp256r1_test.txt");
  ASSERT_GT(rows.size(), 600u);
  auto c = Curve(secp256r1);
  const std::string p256 = CipherFactory::ECNameToOId(secp256r1);
  int valid = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 6u);
    SCOPED_TRACE("tcId " + r[0]);
    bool agreed = false;
    TBytes shared;
    if (r[2] == p256 && r[3] != "-") {
      try {
        const TBytes point = Hex(r[3]);
        auto q = c->DecodePoint(point, 0, static_cast<int>(point.size()));
        BI d = TBigInteger::CreateFromBytes(Hex(r[4]));
        auto z = c->MulPoint(q.get(), d.get());
        shared = static_cast<TQsECPointBI&>(*z).X->GetBytesPadded(32);
        agreed = true;
      } catch (const EQsError& e) {
        EXPECT_TRUE(e.ErrorCode == seWrongECPointFormat || e.ErrorCode == sePointInfinitive) << e.what();
      }
    }
    if (r[1] == "valid") {
      ++valid;
      EXPECT_TRUE(agreed);
      EXPECT_EQ(ToHex(shared), ToHex(Hex(r[5])));
    } else if (r[1] == "invalid") {
      EXPECT_FALSE(agreed);
    }
  }
  EXPECT_GT(valid, 300);
}

}  // namespace ecdsa_test
