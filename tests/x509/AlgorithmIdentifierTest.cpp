// Algorithm identifiers, signature identifiers and PSS/OAEP parameters.
#include <gtest/gtest.h>

#include <functional>

#include "../keys/ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "crypto/QsAlgorithmSupport.h"
#include "x509/QsAlgorithmIdentifier.h"

using namespace ASN1TestUtil;

namespace {

// Decodes an AlgorithmIdentifier DER into id.
void DecodeInto(TQsASN1AlgorithmIdentifier& id, const std::string& hex) {
  // Decode takes a lexem, so the identifier is wrapped in a small PKCS#8 structure: a SEQUENCE of
  // indefinite length (3080, closed by 0000), which spares computing a length, then version 0, the
  // identifier and an empty OCTET STRING. The compiler dies on return while callers go on reading
  // id, so id must not depend on it.
  TQsASN1Compiler c;
  // On failure this leaves only the helper; the calling test goes on with id not decoded.
  ASSERT_TRUE(c.ParseBytes(asn1_PKCS8_KEY_DESC, Hex("3080 020100" + hex + "0400 0000")));
  id.Decode(c.GetLexem("PrivateKeyAlgorithm"));
}

TEST(AlgorithmIdentifier, SignatureRows) {
  // An empty Params means the field is absent, "0500" an explicit NULL. The first two rows differ
  // only in that and must give the same hash and padding, yet keep their parameters apart.
  struct Row {
    const char* Der;
    TQsHashAlgorithm Hash;
    TQsPaddingMode Padding;
    const char* Params;
  } rows[] = {{"300d06092a864886f70d01010b0500", haSHA2_256, TQsPaddingMode::pmPKCS1, "0500"},
              {"300b06092a864886f70d01010b", haSHA2_256, TQsPaddingMode::pmPKCS1, ""},
              {"300a06082a8648ce3d040302", haSHA2_256, TQsPaddingMode::pmNone, ""},
              {"300506032b6570", haNone, TQsPaddingMode::pmNone, ""},
              {"300d06092a864886f70d0101050500", haSHA1, TQsPaddingMode::pmPKCS1, "0500"},
              {"300d06092a864886f70d01010d0500", haSHA2_512, TQsPaddingMode::pmPKCS1, "0500"},
              {"300d06092a864886f70d01010a3000", haSHA1, TQsPaddingMode::pmPSS, "3000"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Der);
    TQsSignatureAlgorithmIdentifier id;
    DecodeInto(id, r.Der);
    EXPECT_EQ(id.GetHashAlgorithm(), r.Hash);
    EXPECT_EQ(id.GetPaddingMode(), r.Padding);
    // Passing the expected text through Hex and ToHex brings both sides to the same letter case.
    EXPECT_EQ(ToHex(id.GetParameters()), ToHex(Hex(r.Params)));
  }
}

TEST(AlgorithmIdentifier, PssParameters) {
  // SHA-256 for both hashes, salt 32.
  TQsPSSParams p;
  p.HashAlgorithm = haSHA2_256;
  p.MaskGenHashAlgorithm = haSHA2_256;
  p.SaltLength = 32;
  const TBytes der = p.Encode();
  // The hash identifiers are written without parameters.
  EXPECT_EQ(ToHex(der),
            "3030A00D300B0609608648016503040201A11A301806092A864886F70D010108300B0609608648016503040201A203020120");
  // In the bytes above, A0 holds the hash, A1 the mask function with its own hash, and A2 the salt
  // length 0x20, which is 32. No trailer field is written, and it reads back as 0.
  TQsPSSParams q;
  q.Decode(der);
  EXPECT_EQ(q.HashAlgorithm, haSHA2_256);
  EXPECT_EQ(q.MaskGenHashAlgorithm, haSHA2_256);
  EXPECT_EQ(q.SaltLength, 32);
  EXPECT_EQ(q.TrailerField, 0);
  TQsPSSParams d;
  // Values equal to the defaults are left out, and when nothing remains the result is empty rather
  // than an empty SEQUENCE; with only the salt changed, only A2 appears.
  EXPECT_TRUE(d.Encode().empty());
  d.SaltLength = 32;
  EXPECT_EQ(ToHex(d.Encode()), "3005A203020120");
  // An empty SEQUENCE puts the defaults back, so the salt of 32 set before does not survive.
  d.Decode(Hex("3000"));
  EXPECT_EQ(d.SaltLength, 20);
  EXPECT_EQ(d.HashAlgorithm, haSHA1);
  // Empty input is refused, so the empty result Encode gives for defaults cannot be passed back to
  // Decode.
  EXPECT_EQ(CodeOf([&] { d.Decode(TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { d.Decode(Hex("0400")); }), seWrongDataFormat);
  // Broken structure, here an object identifier cut off after its tag, is told apart from
  // well-formed identifiers that name no known mask function or hash, as in the next two cases.
  EXPECT_EQ(CodeOf([&] { d.Decode(Hex("3005A103300106")); }), seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { d.Decode(Hex("3007A1053003060155")); }), seUnknownMGFId);
  EXPECT_EQ(CodeOf([&] { d.Decode(Hex("3009A0073005060355040A")); }), seUnknownHashAlgorithm);
  TQsPSSParams none;
  none.HashAlgorithm = haNone;
  EXPECT_EQ(CodeOf([&] { none.Encode(); }), seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([&] { none.Assign(nullptr); }), seInvalidInputArgs);
  // A PSS signature identifier with those parameters keeps SHA-1 as its own
  // hash and names SHA-256 in its PSS parameters.
  TQsSignatureAlgorithmIdentifier id;
  // The parameters are set while the algorithm is still an ECDSA one; changing the algorithm to
  // PSS afterwards is what makes them take effect as PSS parameters.
  id.SetAlgorithmText("1.2.840.10045.4.3.2");
  id.SetParameters(der);
  // The -1 stands for no error: the checks below see the new algorithm in place.
  EXPECT_EQ(CodeOf([&] { id.SetAlgorithmText("1.2.840.113549.1.1.10"); }), -1);
  EXPECT_EQ(id.GetPaddingMode(), TQsPaddingMode::pmPSS);
  EXPECT_EQ(id.GetHashAlgorithm(), haSHA1);
  EXPECT_EQ(id.GetPSSParams().HashAlgorithm, haSHA2_256);
  EXPECT_EQ(id.GetPSSParams().SaltLength, 32);
  // Once the algorithm is PSS, empty parameters are refused.
  EXPECT_EQ(CodeOf([&] { id.SetParameters(TBytes()); }), seInvalidInputArgs);
}

TEST(AlgorithmIdentifier, OaepParameters) {
  TQsOAEPParams p;
  EXPECT_TRUE(p.Encode().empty());
  // The label hash follows the hash algorithm: 20 bytes with the default here, 32 bytes once
  // SHA-256 has been assigned below.
  EXPECT_EQ(ToHex(p.GetLabelHash()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  TQsOAEPParams q;
  q.SetHashAlgorithm(haSHA2_256);
  q.MaskGenHashAlgorithm = haSHA2_256;
  TQsOAEPParams r;
  r.Decode(q.Encode());
  EXPECT_EQ(r.GetHashAlgorithm(), haSHA2_256);
  EXPECT_EQ(r.MaskGenHashAlgorithm, haSHA2_256);
  p.Assign(&q);
  EXPECT_EQ(ToHex(p.GetLabelHash()), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(AlgorithmIdentifier, ReadOnlyCloneAndErrors) {
  TQsSignatureAlgorithmIdentifier id;
  // The identifier for plain RSA encryption names no signature hash, so decoding throws, but the
  // algorithm is already stored by then and is not rolled back.
  EXPECT_EQ(CodeOf([&] { DecodeInto(id, "300d06092a864886f70d0101010500"); }), seUnknownHashAlgorithm);
  EXPECT_EQ(id.GetAlgorithm().GetValue(), "1.2.840.113549.1.1.1");
  EXPECT_EQ(id.GetHashAlgorithm(), haNone);
  EXPECT_EQ(CodeOf([&] { id.Clear(); }), seUnknownHashAlgorithm);
  TQsSignatureAlgorithmIdentifier sig;
  DecodeInto(sig, "300d06092a864886f70d01010b0500");
  sig.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { sig.Clear(); }), seChangingReadOnlyObject);
  EXPECT_EQ(CodeOf([&] { sig.SetRSAEncryption(); }), seChangingReadOnlyObject);
  EXPECT_EQ(CodeOf([&] { sig.SetParameters(TBytes()); }), seChangingReadOnlyObject);
  // The source is itself an identifier without a hash, yet the read-only error is the one
  // reported.
  EXPECT_EQ(CodeOf([&] { sig.Assign(&id); }), seChangingReadOnlyObject);
  // The flag reaches the contained algorithm object too, so it cannot be changed behind the
  // identifier's back.
  EXPECT_TRUE(sig.GetAlgorithm().GetReadOnly());
  // Decoding works on a read-only identifier and keeps it read-only.
  DecodeInto(sig, "300d06092a864886f70d01010c0500");
  EXPECT_TRUE(sig.GetReadOnly());
  EXPECT_EQ(sig.GetHashAlgorithm(), haSHA2_384);
  auto clone = sig.Clone();
  const auto& cloned = *clone;
  // A clone has the plain base type, not the signature type, and is writable even when its source
  // is read-only.
  EXPECT_EQ(typeid(cloned), typeid(TQsASN1AlgorithmIdentifier));
  auto* plain = static_cast<TQsASN1AlgorithmIdentifier*>(clone.get());
  EXPECT_FALSE(plain->GetReadOnly());
  EXPECT_EQ(ToHex(plain->GetParameters()), "0500");
  plain->SetRSAEncryption();
  EXPECT_EQ(plain->GetAlgorithm().GetName(), "RSA");
  // Absent and NULL parameters are written as they are.
  TQsASN1Compiler c;
  c.Parse(asn1_EC_PUBLIC_KEY_DESC);
  plain->WriteTo(c.GetLexem("Algorithm"));
  // The key is a placeholder that ends the output as 03020001: a BIT STRING with no unused bits
  // and the byte 01.
  c.GetLexem("SubjectPublicKey")->SetAsBytes(Hex("01"));
  EXPECT_EQ(ToHex(c.Build()), "3013300D06092A864886F70D010101050003020001");
  plain->SetParameters(TBytes());
  c.Parse(asn1_EC_PUBLIC_KEY_DESC);
  plain->WriteTo(c.GetLexem("Algorithm"));
  c.GetLexem("SubjectPublicKey")->SetAsBytes(Hex("01"));
  // Without the two bytes of NULL both lengths drop by two, 13 to 11 and 0D to 0B in hex.
  EXPECT_EQ(ToHex(c.Build()), "3011300B06092A864886F70D01010103020001");
}

}  // namespace

namespace {

// A certificate signed by openssl with RSASSA-PSS (SHA-256, salt 32).
TEST(AlgorithmIdentifierOpenSSL, PssCertificate) {
  TScratch s;
  // Needs the openssl command; a failure ends the test here, as there would be no certificate to
  // read.
  ASSERT_EQ(s.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k.pem && "
                  "openssl req -x509 -new -key k.pem -subj /CN=pss -days 2 -sha256 -sigopt rsa_padding_mode:pss "
                  "-sigopt rsa_pss_saltlen:32 -outform DER -out c.der"),
            0);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(s.Path("c.der"))));
  // X.509 names the signature algorithm twice, outside the signed part and inside it, and the two
  // must agree.
  TQsSignatureAlgorithmIdentifier outer, inner;
  outer.Decode(c.GetLexem("SignatureAlgorithm"));
  inner.Decode(c.GetLexem("Signature"));
  EXPECT_EQ(outer.GetAlgorithm().GetName(), "RSASSA-PSS");
  EXPECT_EQ(outer.GetPaddingMode(), TQsPaddingMode::pmPSS);
  // The identifier's own hash stays SHA-1 for PSS; the hash really used for signing has to be
  // taken from GetPSSParams.
  EXPECT_EQ(outer.GetHashAlgorithm(), haSHA1);
  EXPECT_EQ(outer.GetPSSParams().HashAlgorithm, haSHA2_256);
  EXPECT_EQ(outer.GetPSSParams().MaskGenHashAlgorithm, haSHA2_256);
  EXPECT_EQ(outer.GetPSSParams().SaltLength, 32);
  EXPECT_EQ(ToHex(outer.GetParameters()), ToHex(inner.GetParameters()));
  // The subject public key's identifier is rsaEncryption with NULL.
  TQsASN1AlgorithmIdentifier key;
  // Read with the plain type, since a signature identifier throws on this algorithm, which names
  // no hash.
  key.Decode(c.GetLexem("SubjectPublicKeyInfo")->GetLexem("Algorithm"));
  EXPECT_EQ(key.GetAlgorithm().GetValue(), "1.2.840.113549.1.1.1");
  EXPECT_EQ(ToHex(key.GetParameters()), "0500");
}

}  // namespace
