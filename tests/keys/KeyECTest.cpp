// Elliptic-curve keys in the key object: generation on named curves, sizes,
// copies and comparison, SSH2 blobs and fingerprints of ssh-keygen keys,
// ECDSA and Ed25519 signatures against openssl in both directions, and the
// Wycheproof ECDH P-256 public keys imported as DER (explicit parameters
// match a named curve or are refused; points on their curve only).
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "TestSupport.h"
#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_ec_test {

using namespace KeyTestUtil;

namespace {

// The public part of key as a new key (through its SSH2 blob).
void PublicCopy(TQsKey& key, TQsKey& copy) { copy.SetSSHPublicKeyBlob(key.EncodeSSH2PublicKeyBlob()); }

// The EC private key of key as <name>.pem for openssl (SEC 1 ECPrivateKey
// DER through asn1parse -genconf).
void WriteECKeyForOpenSSL(const TScratch& s, TQsKey& key, const char* curveOid, const std::string& name) {
  const TQsECKeyRecord& ec = key.GetECRecord();
  TBytes d;
  ec.Curve->IntegerToOctets(*dynamic_cast<const TBigInteger*>(ec.PrivateValue.get()), d);
  const TBytes point = ec.Curve->EncodePoint(ec.PublicPoint.get());
  {
    std::ofstream out(s.Path(name + ".conf"));
    out << "asn1=SEQUENCE:ec\n[ec]\nversion=INTEGER:1\npriv=FORMAT:HEX,OCTETSTRING:" << ToHex(d)
        << "\nparams=EXPLICIT:0,OID:" << curveOid << "\npub=EXPLICIT:1,FORMAT:HEX,BITSTRING:" << ToHex(point)
        << "\n";
  }
  ASSERT_EQ(s.Run("openssl asn1parse -genconf " + name + ".conf -out " + name + ".der && openssl ec -inform DER -in " +
                  name + ".der -out " + name + ".pem"),
            0);
}

}  // namespace

TEST(KeyEC, GeneratedKeysOnNamedCurves) {
  const struct {
    TQsECName Name;
    int Bits;
    int Size;
  } rows[] = {{secp256r1, 256, 32}, {secp384r1, 384, 48}, {secp521r1, 521, 66}, {sect163k1, 164, 21}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Bits);
    TQsKey key;
    key.GenerateEC(row.Name);
    EXPECT_TRUE(key.GetReady());
    EXPECT_EQ(key.GetAlgorithm(), aaEC);
    EXPECT_TRUE(key.GetIsPrivate());
    EXPECT_EQ(key.GetBitCount(), row.Bits);
    EXPECT_EQ(key.GetKeySize(), row.Size);
    EXPECT_EQ(key.GetCurveName(), row.Name);
    auto* curve = dynamic_cast<TQsECCryptographyBI*>(key.GetECRecord().Curve.get());
    auto* point = dynamic_cast<TQsECPointBI*>(key.GetECRecord().PublicPoint.get());
    ASSERT_TRUE(curve && point);
    EXPECT_TRUE(curve->CheckPoint(*point));
    // Sign here, verify on the public-only copy; EC keys do not encrypt.
    TQsKey pub;
    PublicCopy(key, pub);
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(pub.IsEqual(&key));
    const TBytes hash = CipherFactory::CreateHash(haSHA2_256)->ComputeHash(Bytes("ec"));
    const TBytes sig = key.SignHash(hash, haSHA2_256, TQsPaddingMode::pmNone);
    EXPECT_TRUE(pub.VerifyHashSign(hash, sig, haSHA2_256, TQsPaddingMode::pmNone));
    TBytes other = hash;
    other[0] ^= 1;
    EXPECT_FALSE(pub.VerifyHashSign(other, sig, haSHA2_256, TQsPaddingMode::pmNone));
    EXPECT_EQ(CodeOf([&] { pub.SignHash(hash, haSHA2_256, TQsPaddingMode::pmNone); }), seCannotSignData);
    EXPECT_EQ(CodeOf([&] { key.Encrypt(Bytes("x"), TQsPaddingMode::pmPSS); }), seECCannotEncrypt);
    EXPECT_EQ(CodeOf([&] { key.Decrypt(Bytes("x"), TQsPaddingMode::pmPSS); }), seECCannotEncrypt);
  }
}

TEST(KeyEC, CopiesAndComparison) {
  TQsKey a, b, copy;
  a.GenerateEC(secp384r1);
  b.GenerateEC(secp384r1);
  copy.Assign(&a);
  EXPECT_TRUE(copy.IsEqual(&a));
  EXPECT_FALSE(copy.IsEqual(&b));
  EXPECT_NE(copy.GetECRecord().Curve.get(), a.GetECRecord().Curve.get());
  EXPECT_EQ(copy.GetECRecord().Curve->ClassType(), a.GetECRecord().Curve->ClassType());
  EXPECT_TRUE(copy.GetECRecord().Curve->IsEqualParams(a.GetECRecord().Curve.get()));
  // The copy signs like the original.
  const TBytes hash(48, 0x42);
  EXPECT_TRUE(a.VerifyHashSign(hash, copy.SignHash(hash, haSHA2_384, TQsPaddingMode::pmNone), haSHA2_384,
                               TQsPaddingMode::pmNone));
  // An EC key never equals an RSA key; different curves differ.
  TQsKey rsa, p256;
  rsa.Generate(aaRSA, 512);
  p256.GenerateEC(secp256r1);
  EXPECT_FALSE(a.IsEqual(&rsa));
  EXPECT_FALSE(a.IsEqual(&p256));

  // X25519 keys: a Curve25519 object in mode 0; a copy keeps the mode.
  TQsKey x, xCopy;
  x.GenerateEC(x25519);
  auto* curve = dynamic_cast<TQsECCryptographyX25519*>(x.GetECRecord().Curve.get());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->Mode, 0);
  EXPECT_EQ(x.GetBitCount(), 256);
  EXPECT_EQ(x.GetKeySize(), 32);
  xCopy.Assign(&x);
  EXPECT_TRUE(xCopy.IsEqual(&x));
  TQsKey ed;
  TBytes blob{0, 0, 0, 11};
  const std::string name = "ssh-ed25519";
  blob.insert(blob.end(), name.begin(), name.end());
  blob.insert(blob.end(), {0, 0, 0, 32});
  const TBytes point = x.GetECRecord().Curve->EncodePoint(x.GetECRecord().PublicPoint.get());
  blob.insert(blob.end(), point.begin(), point.end());
  ed.SetSSHPublicKeyBlob(blob);
  TQsKey edCopy;
  edCopy.Assign(&ed);
  EXPECT_EQ(dynamic_cast<TQsECCryptographyX25519*>(edCopy.GetECRecord().Curve.get())->Mode, 1);
  // The fingerprint is the digest of the whole "ssh-ed25519" blob.
  EXPECT_EQ(ed.GetFingerprint(haSHA2_256), CipherFactory::CreateHash(haSHA2_256)->ComputeHash(blob));
  EXPECT_EQ(ed.EncodeSSH2PublicKeyBlob(), blob);
  // Writing an X25519 key gives a blob named "ssh-ed25519".
  EXPECT_EQ(x.EncodeSSH2PublicKeyBlob(), blob);
}

TEST(KeyEC, SshKeygenBlobsAndFingerprints) {
  TScratch s;
  const struct {
    const char* Args;
    int Bits;
  } rows[] = {{"-t ecdsa -b 256", 256}, {"-t ecdsa -b 384", 384}, {"-t ecdsa -b 521", 521}, {"-t ed25519", 256}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Args);
    ASSERT_EQ(s.Run(std::string("rm -f id* && ssh-keygen -q -N '' -f id ") + row.Args), 0);
    const std::string line = s.Capture("cat id.pub");
    const auto a = line.find(' ') + 1, b = line.find(' ', a);
    const std::string b64 = line.substr(a, b - a);
    const TBytes blob = TBase64::Decode(TBytes(b64.begin(), b64.end()));
    TQsKey key;
    key.SetSSHPublicKeyBlob(blob);
    EXPECT_EQ(key.GetAlgorithm(), aaEC);
    EXPECT_EQ(key.GetBitCount(), row.Bits);
    EXPECT_EQ(key.EncodeSSH2PublicKeyBlob(), blob);
    const std::string sha = s.Capture("ssh-keygen -l -E sha256 -f id.pub");
    std::string ours = Base64(key.GetFingerprint(haSHA2_256));
    ours = ours.substr(0, ours.find('='));
    EXPECT_NE(sha.find("SHA256:" + ours + " "), std::string::npos) << sha;
  }
  // An unknown curve name, a point off the curve and a short Ed25519 point.
  TQsKey key;
  key.GenerateEC(secp256r1);
  TBytes blob = key.EncodeSSH2PublicKeyBlob();
  TBytes badCurve = blob;
  badCurve[4 + 19 + 4 + 7] = 'X';  // "nistp256" -> "nistp25X"
  EXPECT_EQ(CodeOf([&] { key.SetSSHPublicKeyBlob(badCurve); }), seUnknownEllipticCurveId);
  TBytes offCurve = blob;
  offCurve.back() ^= 1;
  EXPECT_NE(CodeOf([&] { key.SetSSHPublicKeyBlob(offCurve); }), seSuccess);
  EXPECT_FALSE(key.GetReady());
  const TBytes shortEd{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 2, 1, 2};
  EXPECT_EQ(CodeOf([&] { key.SetSSHPublicKeyBlob(shortEd); }), seWrongECPointFormat);
}

TEST(KeyEC, ECDSAInteroperatesWithOpenSSL) {
  TScratch s;
  const TBytes data = Bytes("ECDSA message for both sides");
  WriteBytes(s, "data.bin", data);
  const struct {
    TQsECName Name;
    const char* Oid;
    TQsHashAlgorithm Hash;
    const char* Digest;
  } rows[] = {{secp256r1, "prime256v1", haSHA2_256, "sha256"},
              {secp384r1, "secp384r1", haSHA2_384, "sha384"},
              {secp521r1, "secp521r1", haSHA2_512, "sha512"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Oid);
    TQsKey key;
    key.GenerateEC(row.Name);
    WriteECKeyForOpenSSL(s, key, row.Oid, "ec");
    const TBytes sig = key.Sign(data, row.Hash, TQsPaddingMode::pmNone);
    WriteBytes(s, "sig.der", sig);
    EXPECT_EQ(s.Run(std::string("openssl dgst -") + row.Digest + " -prverify ec.pem -signature sig.der data.bin"), 0);
    ASSERT_EQ(s.Run(std::string("openssl dgst -") + row.Digest + " -sign ec.pem -out theirs.der data.bin"), 0);
    EXPECT_TRUE(key.VerifySign(data, ASN1TestUtil::ReadFile(s.Path("theirs.der")), row.Hash, TQsPaddingMode::pmNone));
    EXPECT_FALSE(key.VerifySign(Bytes("other"), ASN1TestUtil::ReadFile(s.Path("theirs.der")), row.Hash,
                                TQsPaddingMode::pmNone));
  }
}

TEST(KeyEC, Ed25519SignatureOfOpenSSLVerifies) {
  TScratch s;
  const TBytes data = Bytes("pure Ed25519 message");
  WriteBytes(s, "data.bin", data);
  ASSERT_EQ(s.Run("openssl genpkey -algorithm ED25519 -out ed.pem && openssl pkey -in ed.pem -pubout -outform DER "
                  "-out ed.pub.der && openssl pkeyutl -sign -rawin -inkey ed.pem -in data.bin -out sig.bin"),
            0);
  const TBytes spki = ASN1TestUtil::ReadFile(s.Path("ed.pub.der"));
  ASSERT_EQ(spki.size(), 44u);
  const TBytes blob = Cat(TBytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32},
                          TBytes(spki.end() - 32, spki.end()));
  TQsKey key;
  key.SetSSHPublicKeyBlob(blob);
  const TBytes sig = ASN1TestUtil::ReadFile(s.Path("sig.bin"));
  EXPECT_TRUE(key.VerifySign(data, sig, haNone, TQsPaddingMode::pmNone));
  EXPECT_FALSE(key.VerifySign(Bytes("another"), sig, haNone, TQsPaddingMode::pmNone));
}

// Every public key of the ECDH file through ImportFromBytes: a valid one
// imports as a P-256 key and agrees on the shared secret; an invalid one
// (explicit parameters of another curve, a point off the curve, a weak
// point, a key of another named curve) is refused by the import, is not a
// P-256 key, or gives no secret. An acceptable one
// (compressed points, parameters the agreement does not use) may be
// refused; when imported, the secret is the file's.
TEST(KeyEC, WycheproofECDHPublicKeysImport) {
  const auto rows = TestSupport::ReadDataTable("wycheproof/ecdh_secp256r1_spki_test.txt");
  ASSERT_GT(rows.size(), 600u);
  int valid = 0, refused = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    SCOPED_TRACE("tcId " + r[0]);
    TBytes shared;
    bool agreed = false;
    TQsKey key;
    try {
      key.ImportFromBytes(r[2] == "-" ? TBytes() : Hex(r[2]), kefDefault, aaEC, true);
      // A key of another curve is refused by the P-256 party.
      if (key.GetCurveName() != secp256r1) QsUtils::RaiseError(seWrongEllipticCurvesParameters);
      const TQsECKeyRecord& ec = key.GetECRecord();
      auto& curve = dynamic_cast<TQsECCryptographyBI&>(*ec.Curve);
      const auto d = TBigInteger::CreateFromBytes(Hex(r[3]));
      auto z = curve.MulPoint(ec.PublicPoint.get(), d.get());
      shared = static_cast<TQsECPointBI&>(*z).X->GetBytesPadded(32);
      agreed = true;
    } catch (const EQsError&) {
      ++refused;
    }
    if (r[1] == "valid") {
      ++valid;
      EXPECT_TRUE(agreed);
    } else if (r[1] == "invalid") {
      EXPECT_FALSE(agreed);
    }
    if (agreed) {
      EXPECT_EQ(ToHex(shared), ToHex(Hex(r[4])));
    }
  }
  EXPECT_GT(valid, 300);
  EXPECT_GT(refused, 0);
}

}  // namespace key_ec_test
