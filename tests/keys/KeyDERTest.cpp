// The key object's DER key structures against openssl: PKCS#1 and DSA
// sequences, SEC1 with named and explicit (prime and binary) parameters,
// SubjectPublicKeyInfo of EC and Curve25519 keys, the OpenSSL layouts, the
// probe, the certificate setters and the ImportFromBytes entry point.
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_der_test {

using namespace KeyTestUtil;
using ASN1TestUtil::ReadFile;
using ASN1TestUtil::Tlv;

namespace {

TBytes Int(const TBigInteger& n) { return Tlv(0x02, TQsASN1Writer::WriteBigInteger(n.GetBytes())); }

// The content of a PKCS#8 PrivateKeyInfo without its version: the older
// OpenSSL layout of the same key.
TBytes DropVersion(const TBytes& pkcs8) {
  TQsASN1Compiler c;
  EXPECT_TRUE(c.ParseBytes(asn1_PKCS8_KEY_DESC, pkcs8));
  const TBytes id = c.GetLexem("PrivateKeyAlgorithm")->GetEncodedData();
  const TBytes key = c.GetLexem("PrivateKey")->GetEncodedData();
  return Tlv(0x30, Cat(id, key));
}

int ModeOf(const TQsKey& key) {
  const auto* curve = dynamic_cast<const TQsECCryptographyX25519*>(key.GetECRecord().Curve.get());
  return curve ? curve->Mode : -1;
}

class KeyDER : public ::testing::Test {
 protected:
  struct TFixture {
    const char* Name;
    const char* Genpkey;  // arguments of openssl genpkey (empty: DSA from parameters)
    const char* Tool;     // rsa, dsa or ec
    TQsAsymmetricAlgorithm Algorithm;
  };
  static const std::vector<TFixture>& Fixtures() {
    static const std::vector<TFixture> rows = {
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "rsa", aaRSA},
        {"dsa", "", "dsa", aaDSA},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "ec", aaEC},
        {"p384x", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384 -pkeyopt ec_param_enc:explicit", "ec", aaEC},
        {"k163", "-algorithm EC -pkeyopt ec_paramgen_curve:sect163k1", "ec", aaEC},
        {"k163x", "-algorithm EC -pkeyopt ec_paramgen_curve:sect163k1 -pkeyopt ec_param_enc:explicit", "ec", aaEC},
        {"b233x", "-algorithm EC -pkeyopt ec_paramgen_curve:sect233r1 -pkeyopt ec_param_enc:explicit", "ec", aaEC},
    };
    return rows;
  }
  static void SetUpTestSuite() {
    S = new TScratch;
    for (const TFixture& f : Fixtures()) {
      const std::string n = f.Name;
      const std::string gen = *f.Genpkey ? "openssl genpkey " + std::string(f.Genpkey) + " -out " + n + ".pem"
                                         : "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                                           "-out dp.pem && openssl genpkey -paramfile dp.pem -out " + n + ".pem";
      const std::string tool = f.Tool;
      // openssl rsa writes PKCS#8 unless told otherwise; dsa and ec write
      // the algorithm's own DER.
      const std::string traditional = tool == "rsa" ? " -traditional" : "";
      std::string cmd = gen + " && openssl " + tool + traditional + " -in " + n + ".pem -outform DER -out " + n + ".der" +
                        " && openssl pkcs8 -topk8 -nocrypt -in " + n + ".pem -outform DER -out " + n + ".p8" +
                        " && openssl pkey -in " + n + ".pem -pubout -outform DER -out " + n + ".spki";
      if (tool == "rsa") cmd += " && openssl rsa -in " + n + ".pem -RSAPublicKey_out -outform DER -out " + n + ".pub";
      if (tool == "ec") cmd += " && cp " + n + ".spki " + n + ".pub";
      ASSERT_EQ(S->Run(cmd), 0) << cmd;
    }
  }
  static void TearDownTestSuite() {
    delete S;
    S = nullptr;
  }
  static TBytes File(const std::string& name) { return ReadFile(S->Path(name)); }
  static TScratch* S;
};

TScratch* KeyDER::S = nullptr;

// openssl's traditional DER reads here and is written back octet for
// octet (named and explicit curves included); openssl reads ours.
TEST_F(KeyDER, OpenSSLAlgorithmDERBothWays) {
  for (const TFixture& f : Fixtures()) {
    SCOPED_TRACE(f.Name);
    const std::string n = f.Name;
    const TBytes der = File(n + ".der");
    TQsAsymmetricAlgorithm algorithm = aaRSA;
    bool publicOnly = true;
    TQsKey key;
    ASSERT_TRUE(key.DetectDER(der, algorithm, publicOnly));
    EXPECT_EQ(algorithm, f.Algorithm);
    EXPECT_FALSE(publicOnly);
    key.ImportFromBytes(der, kefDefault, f.Algorithm, false);
    ASSERT_TRUE(key.GetIsPrivate());
    EXPECT_EQ(ToHex(key.GetKeyDER()), ToHex(der));
    EXPECT_EQ(ToHex(key.GetSubjectPublicKeyInfo()), ToHex(der));
    WriteBytes(*S, n + ".ours", key.GetKeyDER());
    EXPECT_EQ(S->Run("openssl " + std::string(f.Tool) + " -inform DER -in " + n + ".ours -noout"), 0);

    // The same key from PKCS#8 is equal.
    TQsKey fromP8;
    fromP8.ImportFromBytes(File(n + ".p8"), kefPKCS8, aaRSA, false);
    EXPECT_TRUE(fromP8.IsEqual(&key));

    // The public form.
    TQsKey pub;
    if (f.Algorithm == aaDSA) {
      pub.ImportFromBytes(key.EncodeDER(true), kefDefault, aaDSA, true);
    } else {
      const TBytes pubDer = File(n + ".pub");
      ASSERT_TRUE(pub.DetectDER(pubDer, algorithm, publicOnly));
      EXPECT_EQ(algorithm, f.Algorithm);
      EXPECT_TRUE(publicOnly);
      pub.ImportFromBytes(pubDer, kefDefault, f.Algorithm, true);
      EXPECT_EQ(ToHex(pub.GetKeyDER()), ToHex(pubDer));
    }
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(pub.IsEqual(&key));
  }
}

// RSA private keys: P and Q stored the other way round are exchanged, a
// coefficient that fits neither order is a broken key, and the file's DP
// and DQ are recomputed.
TEST_F(KeyDER, RSACoefficientAndExponents) {
  TQsKey key;
  key.ImportFromBytes(File("rsa.der"), kefDefault, aaRSA, false);
  const TQsRSANumbers& r = key.GetRSANumbers();
  const auto der = [&](const TBigInteger& p, const TBigInteger& q, const TBigInteger& dp, const TBigInteger& dq,
                       const TBigInteger& u) {
    TBytes body = Tlv(0x02, Hex("00"));
    const std::vector<const TBigInteger*> values = {r.N.get(), r.E.get(), r.D.get(), &p, &q, &dp, &dq, &u};
    for (const TBigInteger* v : values) body = Cat(body, Int(*v));
    return Tlv(0x30, body);
  };
  const auto one = TBigInteger::CreateFromInt(1);
  const auto two = TBigInteger::CreateFromInt(2);
  struct Row {
    const char* Name;
    TBytes Der;
    TQsErrorCode Code;
  } rows[] = {
      {"swapped", der(*r.Q, *r.P, *r.DQ, *r.DP, *r.InvQ), seSuccess},
      {"wrong DP, DQ", der(*r.P, *r.Q, *one, *one, *r.InvQ), seSuccess},
      {"wrong U", der(*r.P, *r.Q, *r.DP, *r.DQ, *two), seBrokenKey},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TQsKey k;
    EXPECT_EQ(CodeOf([&] { k.ImportFromBytes(row.Der, kefDefault, aaRSA, false); }), row.Code);
    if (row.Code != seSuccess) {
      EXPECT_FALSE(k.GetReady());
      continue;
    }
    EXPECT_TRUE(k.IsEqual(&key));
    EXPECT_EQ(ToHex(k.GetKeyDER()), ToHex(File("rsa.der")));
  }
}

// The probe: two integers are an RSA public key although the four-integer
// DSA template is tried first; what fits nothing is not found.
TEST_F(KeyDER, DetectTable) {
  TQsKey rsa, dsa, ec;
  rsa.ImportFromBytes(File("rsa.der"), kefDefault, aaRSA, false);
  dsa.ImportFromBytes(File("dsa.der"), kefDefault, aaDSA, false);
  ec.ImportFromBytes(File("p256.der"), kefDefault, aaEC, false);
  struct Row {
    TBytes Der;
    bool Found;
    TQsAsymmetricAlgorithm Algorithm;
    bool PublicOnly;
  } rows[] = {{rsa.EncodeDER(true), true, aaRSA, true}, {dsa.EncodeDER(true), true, aaDSA, true},
              {ec.EncodeDER(true), true, aaEC, true},   {dsa.EncodeDER(false), true, aaDSA, false},
              {Hex("3003020101"), false, aaRSA, false}, {Hex("0401"), false, aaRSA, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToHex(row.Der).substr(0, 16));
    TQsKey k;
    TQsAsymmetricAlgorithm algorithm = aaRSA;
    bool publicOnly = false;
    EXPECT_EQ(k.DetectDER(row.Der, algorithm, publicOnly), row.Found);
    if (!row.Found) continue;
    EXPECT_EQ(algorithm, row.Algorithm);
    EXPECT_EQ(publicOnly, row.PublicOnly);
  }
}

// Curve25519 public keys: the RFC 8410 identifiers of openssl and the own
// identifier 1.3.101.100 with its ENUMERATED mode; an Ed25519 private key
// in the default form is an OpenSSH container.
TEST_F(KeyDER, Curve25519PublicKeys) {
  ASSERT_EQ(S->Run("openssl genpkey -algorithm ED25519 -out ed.pem && openssl genpkey -algorithm X25519 -out x.pem"
                   " && openssl pkey -in ed.pem -pubout -outform DER -out ed.spki"
                   " && openssl pkey -in x.pem -pubout -outform DER -out x.spki"
                   " && openssl pkcs8 -topk8 -nocrypt -in ed.pem -outform DER -out ed.p8"),
            0);
  struct Row {
    const char* File;
    int Mode;
    const char* Params;  // the ENUMERATED we write
  } rows[] = {{"ed.spki", 1, "0A0102"}, {"x.spki", 0, "0A0101"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.File);
    const TBytes spki = File(row.File);
    TQsKey key;
    key.ImportFromBytes(spki, kefDefault, aaEC, true);
    EXPECT_EQ(ModeOf(key), row.Mode);
    EXPECT_EQ(key.GetCurveName(), x25519);
    const std::string ours = ToHex(key.EncodeDER(true));
    // SEQ { SEQ { OID 1.3.101.100, ENUMERATED }, BIT STRING { 00, 32 octets } }
    EXPECT_EQ(ours.substr(0, 30), "302D300806032B6564" + std::string(row.Params) + "032100");
    EXPECT_EQ(ours.substr(ours.size() - 64), ToHex(spki).substr(ToHex(spki).size() - 64));
    TQsKey back;
    back.ImportFromBytes(Hex(ours), kefDefault, aaEC, true);
    EXPECT_EQ(ModeOf(back), row.Mode);
    EXPECT_TRUE(back.IsEqual(&key));
  }
  // 1.3.101.100 and .110 without parameters are X25519; .112 Ed25519.
  const TBytes point(32, 0x09);
  struct Bare {
    const char* Oid;
    int Mode;
  } bare[] = {{"06032B6564", 0}, {"06032B6570", 1}, {"06032B656E", 0}};
  for (const Bare& b : bare) {
    TQsKey key;
    key.ImportFromBytes(Tlv(0x30, Cat(Tlv(0x30, Hex(b.Oid)), Tlv(0x03, Cat(Hex("00"), point)))), kefDefault, aaEC,
                        true);
    EXPECT_EQ(ModeOf(key), b.Mode) << b.Oid;
  }
  TQsKey ed;
  ed.ImportFromBytes(File("ed.p8"), kefPKCS8, aaRSA, false);
  EXPECT_EQ(ModeOf(ed), 1);
  const TBytes container = ed.GetKeyDER();
  EXPECT_EQ(std::string(container.begin(), container.begin() + 15), std::string("openssh-key-v1\0", 15));
  TQsKey back;
  back.ReadOpenSSHPrivateKey(container, "");
  EXPECT_TRUE(back.IsEqual(&ed));
}

// EC parameters and SEC1 keys: parameters from outside when the key has
// none, the public key recomputed whatever the file says, Curve25519
// values of exactly 32 octets, and binary polynomials that are neither
// trinomials nor pentanomials refused on writing.
TEST_F(KeyDER, ECParametersAndSEC1) {
  TQsKey key, other;
  key.ImportFromBytes(File("p256.der"), kefDefault, aaEC, false);
  other.GenerateEC(secp256r1);
  const TBytes params = key.WriteECParameters();
  EXPECT_EQ(ToHex(params), "06082A8648CE3D030107");
  TBytes d;
  key.GetECRecord().Curve->IntegerToOctets(*dynamic_cast<const TBigInteger*>(key.GetECRecord().PrivateValue.get()),
                                           d);
  const TBytes point = other.GetECRecord().Curve->EncodePoint(other.GetECRecord().PublicPoint.get());
  const TBytes bare = Tlv(0x30, Cat(Cat(Tlv(0x02, Hex("01")), Tlv(0x04, d)), Tlv(0xA1, Tlv(0x03, Cat(Hex("00"), point)))));
  TQsKey k;
  EXPECT_EQ(CodeOf([&] { k.ReadECPrivateKey(bare, TBytes()); }), seUnknownECParametersFormat);
  k.ReadECPrivateKey(bare, params);
  ASSERT_TRUE(k.GetReady());
  EXPECT_TRUE(k.IsEqual(&key));  // the other key's point in the file is not taken
  EXPECT_EQ(CodeOf([&] { k.ImportFromBytes(bare, kefDefault, aaEC, false); }), seUnknownECParametersFormat);

  for (std::size_t n : {31u, 32u, 33u}) {
    TQsKey c;
    const TQsErrorCode code =
        CodeOf([&] { c.ImportFromBytes(Tlv(0x04, TBytes(n, 0x41)), kefDefault, aaEC, false); });
    EXPECT_EQ(code, n == 32 ? seSuccess : seBrokenKey) << n;
    if (n == 32) {
      EXPECT_EQ(ModeOf(c), 0);
    }
  }

  struct Bad {
    const char* Name;
    const char* Der;
    TQsErrorCode Code;
  } bad[] = {
      {"unknown named curve", "06032A0304", seUnknownEllipticCurveId},
      {"implicitCA", "0500", seUnknownECParametersFormat},
      {"not parameters", "020101", seUnknownECParametersFormat},
      // Specified, field type 1.2.3: neither prime nor binary.
      {"field type", "301C020101300906022A030203010001300604010104010104010502010B", seUnknownECParametersFormat},
  };
  for (const Bad& b : bad) {
    TQsKey c;
    EXPECT_EQ(CodeOf([&] { c.ReadECParametersDER(Hex(b.Der)); }), b.Code) << b.Name;
  }

  TQsKey binary;
  binary.ImportFromBytes(File("k163x.der"), kefDefault, aaEC, false);
  auto* curve = dynamic_cast<TQsECCryptographyBI*>(binary.GetECRecord().Curve.get());
  ASSERT_NE(curve, nullptr);
  curve->P = TBigInteger::CreateFromBytes(Hex("0800000000000000000000000000000000000000C1"));  // 4 terms
  EXPECT_EQ(CodeOf([&] { binary.WriteECParameters(); }), seUnsupportedECParameters);
}

// The older OpenSSL layouts: SubjectPublicKeyInfo of RSA and DSA keys and
// PrivateKeyInfo without its version.
TEST_F(KeyDER, OpenSSLLayouts) {
  for (const char* name : {"rsa", "dsa"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    TQsKey key, pub, priv;
    key.ImportFromBytes(File(n + ".der"), kefDefault, n == "rsa" ? aaRSA : aaDSA, false);
    pub.ImportFromBytes(File(n + ".spki"), kefOpenSSL, aaRSA, true);
    EXPECT_FALSE(pub.GetIsPrivate());
    EXPECT_TRUE(pub.IsEqual(&key));
    priv.ImportFromBytes(DropVersion(File(n + ".p8")), kefOpenSSL, aaRSA, false);
    EXPECT_TRUE(priv.GetIsPrivate());
    EXPECT_TRUE(priv.IsEqual(&key));
    TQsKey wrong;
    EXPECT_EQ(CodeOf([&] { wrong.ImportFromBytes(File(n + ".spki"), kefOpenSSL, aaRSA, false); }), seBrokenKey);
  }
}

// The setters of the certificate code.
TEST_F(KeyDER, CertificateSetters) {
  TQsKey dsa, ec;
  dsa.ImportFromBytes(File("dsa.der"), kefDefault, aaDSA, false);
  ec.ImportFromBytes(File("k163.der"), kefDefault, aaEC, false);
  const TQsDSANumbers& n = dsa.GetDSANumbers();
  TQsKey k;
  k.SetDSAPublicKey(Int(*n.Y), Tlv(0x30, Cat(Cat(Int(*n.P), Int(*n.Q)), Int(*n.G))));
  EXPECT_TRUE(k.IsEqual(&dsa));
  EXPECT_FALSE(k.GetIsPrivate());
  EXPECT_EQ(CodeOf([&] { k.SetDSAPublicKey(Hex("0401"), Tlv(0x30, Int(*n.P))); }), seBrokenKey);
  EXPECT_FALSE(k.GetReady());
  k.SetECPublicKey(ec.GetECRecord().Curve->EncodePoint(ec.GetECRecord().PublicPoint.get()), ec.WriteECParameters());
  EXPECT_TRUE(k.IsEqual(&ec));
  k.SetCurve25519PublicKey(TBytes(32, 7), 1);
  EXPECT_EQ(ModeOf(k), 1);
  EXPECT_EQ(CodeOf([&] { k.SetCurve25519PublicKey(TBytes(31, 7), 1); }), seWrongECPointFormat);
}

// The entry points: a key that is not Ready, an unknown format, bytes that
// are no key.
TEST_F(KeyDER, EntryPoints) {
  TQsKey key;
  EXPECT_EQ(CodeOf([&] { key.GetKeyDER(); }), seKeyNotReady);
  EXPECT_EQ(CodeOf([&] { key.GetSubjectPublicKeyInfo(); }), seKeyNotReady);
  EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(File("rsa.der"), static_cast<TQsKeyExFormat>(9), aaRSA, false); }),
            seWrongDataFormat);
  for (TQsAsymmetricAlgorithm a : {aaRSA, aaDSA, aaEC})
    for (bool publicOnly : {false, true})
      EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(Hex("300602010102017F"), kefDefault, a, publicOnly); }),
                seBrokenKey);
  EXPECT_FALSE(key.GetReady());
  // A key that was Ready is cleared by a failed import.
  key.ImportFromBytes(File("rsa.der"), kefDefault, aaRSA, false);
  EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(File("rsa.der"), kefDefault, aaDSA, false); }), seBrokenKey);
  EXPECT_FALSE(key.GetReady());
}

}  // namespace

}  // namespace key_der_test
