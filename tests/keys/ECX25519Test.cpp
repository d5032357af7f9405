// The Curve25519 curve object: X25519 agreement in mode 0 (RFC 7748 section
// 6.1), Ed25519 public keys and signatures in mode 1 (RFC 8032 section 7.1
// tests 1 and 2), key pairs, and the refusals of wrongly typed arguments.
#include <gtest/gtest.h>

#include "ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"

// This file's own names: test files compile several to one translation unit.
namespace ecx25519_test {

using namespace ASN1TestUtil;

namespace {

// The downcast is unchecked, so callers must pass a point made by the X25519 class; a TQsECPointBI
// here would be undefined behaviour.
std::string PointHex(const TQsCustomECPoint& p) { return ToHex(static_cast<const TQsECPointX25519&>(p).GetBytes()); }

// ToHex writes upper-case digits while the expected values below are lower case, so they are
// raised before the string comparison.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(c));
  return s;
}

}  // namespace

TEST(ECX25519, KeyAgreementRFC7748) {
  auto c = TQsECCryptographyX25519::Create();
  auto alice = T32BytesField::CreateFromBytes(Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = T32BytesField::CreateFromBytes(Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  auto alicePub = c->ComputePublicKey(*alice), bobPub = c->ComputePublicKey(*bob);
  EXPECT_EQ(PointHex(*alicePub), Upper("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(PointHex(*bobPub), Upper("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const std::string shared = Upper("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side multiplies the other's public point by its own private value; both products are the
  // same point, so both must give the one published secret.
  EXPECT_EQ(PointHex(*c->MulPoint(bobPub.get(), alice.get())), shared);
  EXPECT_EQ(PointHex(*c->MulPoint(alicePub.get(), bob.get())), shared);
  // Two generated pairs agree.
  TQsECKeyRecord a, b;
  c->GenerateKeyPair(a, nullptr);
  c->GenerateKeyPair(b, nullptr);
  // MulPoint refuses a private value of another type, so the test stops here if the generated one
  // is not a T32BytesField.
  ASSERT_TRUE(dynamic_cast<T32BytesField*>(a.PrivateValue.get()));
  EXPECT_TRUE(c->MulPoint(b.PublicPoint.get(), a.PrivateValue.get())
                  ->IsEqual(c->MulPoint(a.PublicPoint.get(), b.PrivateValue.get()).get()));
  // Equal pairs would make the agreement above hold trivially.
  EXPECT_FALSE(a.PublicPoint->IsEqual(b.PublicPoint.get()));
}

TEST(ECX25519, Ed25519RFC8032) {
  auto c = TQsECCryptographyX25519::Create();
  // Set before any key is computed: the mode decides which public key a seed yields, and a mode 0
  // key would not match the Ed25519 values.
  c->Mode = 1;
  struct {
    const char *Seed, *Public, *Message, *Signature;
  } rows[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& r : rows) {
    auto seed = T32BytesField::CreateFromBytes(Hex(r.Seed));
    auto pub = c->ComputePublicKey(*seed);
    EXPECT_EQ(PointHex(*pub), Upper(r.Public));
    const TBytes msg = Hex(r.Message);
    // The message itself goes in, not a digest. Ed25519 signatures are deterministic, so the
    // result can be compared octet for octet.
    const TBytes sig = c->SignHash(msg, seed.get(), pub.get());
    EXPECT_EQ(ToHex(sig), Upper(r.Signature));
    EXPECT_TRUE(c->VerifySign(msg, sig, pub.get()));
    TBytes shortSig(sig.begin(), sig.end() - 1);
    EXPECT_FALSE(c->VerifySign(msg, shortSig, pub.get()));
    TBytes bigS = sig;
    // Octets 32 to 63 hold S in little-endian order, so octet 63 is its highest. Setting it to 32
    // (0x20) makes S at least 2^253, above the group order of just over 2^252, and S must be below
    // that order.
    bigS[63] = 32;
    EXPECT_FALSE(c->VerifySign(msg, bigS, pub.get()));
  }
  // A mode-1 key pair signs and verifies.
  TQsECKeyRecord k;
  c->GenerateKeyPair(k, nullptr);
  const TBytes m = {1, 2, 3};
  EXPECT_TRUE(c->VerifySign(m, c->SignHash(m, k.PrivateValue.get(), k.PublicPoint.get()), k.PublicPoint.get()));
}

TEST(ECX25519, WrongArguments) {
  auto c = TQsECCryptographyX25519::Create();
  TQsECPointX25519 p;
  T32BytesField f;
  TQsECPointBI bi;
  auto n = TBigInteger::CreateFromInt(5);
  // Gives -1 when nothing is thrown, so a call that wrongly succeeds fails the comparison;
  // exceptions other than EQsError pass through.
  auto code = [](auto&& fn) {
    try {
      fn();
    } catch (const EQsError& e) {
      return e.ErrorCode;
    }
    return static_cast<TQsErrorCode>(-1);
  };
  // Each call has exactly one argument of the wrong class, so the error can only come from that
  // one.
  EXPECT_EQ(code([&] { c->MulPoint(&bi, &f); }), seInvalidInputArgs);
  EXPECT_EQ(code([&] { c->MulPoint(&p, n.get()); }), seInvalidInputArgs);
  EXPECT_EQ(code([&] { c->SignHash(TBytes{}, n.get(), &p); }), seInvalidInputArgs);
  EXPECT_EQ(code([&] { c->SignHash(TBytes{}, &f, &bi); }), seInvalidInputArgs);
  // The signature has the full 64 octets, so its length is not the reason for refusal; a wrong
  // length returns false instead of throwing.
  EXPECT_EQ(code([&] { c->VerifySign(TBytes{}, TBytes(64), &bi); }), seInvalidInputArgs);
  EXPECT_EQ(c->GetPointClass(), &TQsECPointX25519::ClassInfo);
  EXPECT_EQ(c->GetPrivateKeyClass(), &T32BytesField::ClassInfo);
  // The named-curve row makes the same object.
  auto named = TQsCustomECCryptography::CreateNamed(x25519);
  EXPECT_TRUE(named->IsEqualParams(c.get()));
  // Unlike the prime and binary table curves, this one does not report itself as named even when
  // made by name.
  EXPECT_FALSE(named->GetNamedCurve());
}

}  // namespace ecx25519_test
