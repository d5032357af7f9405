// PKCS#12 import: files written by `openssl pkcs12 -export` with each of
// its encryption and MAC choices (RSA, EC and Ed25519 pairs), and files
// put together here for the structures openssl does not write (nested
// safe contents, secret, CRL and unknown bags, damaged or hostile fields).
//
// The suite PKCS12KeyPath reads the key bags through the PKCS#8 key
// reader behind TQsPKCS12Processor::DecodePrivateKeyInfo.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsKeyDerivation.h"
#include "TestSupport.h"
#include "crypto/QsPadding.h"
#include "keys/ASN1TestUtil.h"
#include "rtl/Stream.h"
#include "x509/QsPKCS12.h"

// This file's own names: test files compile several to one translation unit.
namespace pkcs12_test {

using ASN1TestUtil::Hex;
using ASN1TestUtil::ReadFile;
using ASN1TestUtil::Tlv;

namespace {

TQsErrorCode ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

// ---- openssl-made material, built once per process

// Three key pairs with self-signed certificates (rsa, ec, ed) and an
// empty CRL of ec (ec.crl, DER), in a scratch folder; p12 files are
// written there by the tests.
class TPeerFiles {
 public:
  static TPeerFiles& Get() {
    static TPeerFiles files;
    return files;
  }
  bool Ok() const { return Built; }
  std::string Path(const std::string& name) const { return Scratch.Path(name); }
  int Run(const std::string& command) const { return Scratch.Run(command); }
  std::string Capture(const std::string& command) const { return Scratch.Capture(command); }
  // The DER of <name>.pem, or of the private key <name>.key as PKCS#8.
  TBytes CertificateDER(const std::string& name) const {
    Run("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".cer");
    return ReadFile(Path(name + ".cer"));
  }
  TBytes KeyDER(const std::string& name) const {
    Run("openssl pkcs8 -topk8 -nocrypt -in " + name + ".key -outform DER -out " + name + ".p8");
    return ReadFile(Path(name + ".p8"));
  }
  // Runs `openssl pkcs12 -export` with args into <out>; true on success.
  bool Export(const std::string& args, const std::string& out) const {
    return Run("openssl pkcs12 -export " + args + " -out " + out) == 0;
  }

 private:
  TPeerFiles() {
    if (Scratch.Dir.empty() || access("/usr/bin/openssl", X_OK) != 0) return;
    Built = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=rsa -days 3650 && "
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem "
                "-subj /CN=ec -days 3650 && "
                "openssl req -x509 -newkey ed25519 -nodes -keyout ed.key -out ed.pem -subj /CN=ed -days 3650 && "
                "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ndefault_md=sha256\\ndefault_crl_days=30\\n' "
                "> ca.cnf && : > index.txt && "
                "openssl ca -gencrl -keyfile ec.key -cert ec.pem -config ca.cnf -out ec.crl.pem && openssl crl -in ec.crl.pem -outform DER -out ec.crl") == 0;
  }
  ASN1TestUtil::TScratch Scratch;
  bool Built = false;
};

#define REQUIRE_PEER_FILES() \
  ASSERT_TRUE(TPeerFiles::Get().Ok()) << "openssl (a test peer) could not make the keys and certificates"

// A processor that hands each decrypted PrivateKeyInfo to the test instead
// of decoding it, so the decryption of key bags is checked on its own.
class TCapturingProcessor : public TQsPKCS12Processor {
 public:
  std::vector<TBytes> PrivateKeyInfos;
  std::unique_ptr<TQsKey> DecodePrivateKeyInfo(const TBytes& privateKeyInfo) override {
    PrivateKeyInfos.push_back(privateKeyInfo);
    return nullptr;
  }
};

void ImportFile(TQsPKCS12Processor& p, const std::string& file, const std::string& password) {
  p.ImportFromFile(TPeerFiles::Get().Path(file), password);
}

// ---- DER put together by hand

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
TBytes Seq(std::initializer_list<TBytes> parts) { return Tlv(0x30, Cat(parts)); }
TBytes Set(std::initializer_list<TBytes> parts) { return Tlv(0x31, Cat(parts)); }
TBytes Oid(const std::string& oid) { return Tlv(0x06, TQsASN1Writer::WriteOId(oid)); }
TBytes Int(std::int64_t v) { return Tlv(0x02, TQsASN1Writer::WriteInteger(v)); }
TBytes Oct(const TBytes& b) { return Tlv(0x04, b); }
TBytes Explicit0(const TBytes& inner) { return Tlv(0xA0, inner); }
TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }
TBytes Truncated(TBytes b, std::size_t cut) {
  b.resize(b.size() - cut);
  return b;
}

const std::string PKCS9 = "1.2.840.113549.1.9.";
const std::string BagOid = "1.2.840.113549.1.12.10.1.";
const std::string DataOid = "1.2.840.113549.1.7.1";

TBytes FriendlyName(const std::string& ascii) {
  TBytes bmp;
  for (char c : ascii) bmp.insert(bmp.end(), {0, static_cast<Byte>(c)});
  return Seq({Oid(PKCS9 + "20"), Set({Tlv(0x1E, bmp)})});
}
TBytes LocalKeyId(const TBytes& id) { return Seq({Oid(PKCS9 + "21"), Set({Oct(id)})}); }
TBytes Bag(const std::string& bagOid, const TBytes& value, const TBytes& attributes = TBytes()) {
  return attributes.empty() ? Seq({Oid(bagOid), Explicit0(value)})
                            : Seq({Oid(bagOid), Explicit0(value), Tlv(0x31, attributes)});
}
TBytes CertBag(const TBytes& der, const TBytes& attributes = TBytes()) {
  return Bag(BagOid + "3", Seq({Oid(PKCS9 + "22.1"), Explicit0(Oct(der))}), attributes);
}
TBytes SafeContents(std::initializer_list<TBytes> bags) { return Seq(bags); }
TBytes DataInfo(const TBytes& safeContents) { return Seq({Oid(DataOid), Explicit0(Oct(safeContents))}); }
// PFX v3 with a data authenticated safe made of the content infos.
TBytes Pfx(const TBytes& authSafes, const TBytes& macData = TBytes(), std::int64_t version = 3) {
  return macData.empty() ? Seq({Int(version), DataInfo(authSafes)})
                         : Seq({Int(version), DataInfo(authSafes), macData});
}
// MacData computed with the library's KDF and HMAC (to build files with
// fields openssl does not vary); iterations 0 leaves "Iters" out.
TBytes MacData(const TBytes& authSafes, const std::string& password, TQsHashAlgorithm hash, int iterations) {
  const TBytes salt = Hex("0102030405060708");
  TBytes key;
  TQsKeyDerivationProcessor::PKCS12DeriveKey(key, hash, password, salt, kpMacKey, iterations == 0 ? 1 : iterations,
                                             CipherFactory::GetHashSize(hash));
  THMAC hmac(CipherFactory::GetHashClass(hash), key);
  const TBytes digest = hmac.ComputeHash(authSafes);
  const TBytes mac = Seq({Seq({Oid(CipherFactory::HashToOID(hash)), Tlv(0x05, {})}), Oct(digest)});
  return iterations == 0 ? Seq({mac, Oct(salt)}) : Seq({mac, Oct(salt), Int(iterations)});
}

}  // namespace

// ---- files written by openssl, certificate path

TEST(PKCS12, OpenSSLFilesOfEachSchemeGiveTheirCertificates) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  // Every scheme openssl offers for the certificate safe and the MAC; the
  // key bags (decrypted, not decoded here) ride along in each file.
  const struct {
    const char* Name;
    const char* Args;
  } rows[] = {
      {"default (PBES2 AES-256, HMAC-SHA-256)", ""},
      {"legacy (RC2-40, 3DES, HMAC-SHA-1)", "-legacy"},
      {"AES-256-CBC both", "-certpbe AES-256-CBC -keypbe AES-256-CBC"},
      {"AES-128/192", "-certpbe AES-192-CBC -keypbe AES-128-CBC"},
      {"3DES both", "-certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES"},
      {"2-key 3DES", "-legacy -certpbe PBE-SHA1-2DES -keypbe PBE-SHA1-2DES"},
      {"RC2-128", "-legacy -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-RC2-128"},
      {"RC4-128", "-legacy -certpbe PBE-SHA1-RC4-128 -keypbe PBE-SHA1-RC4-128"},
      {"RC4-40", "-legacy -certpbe PBE-SHA1-RC4-40 -keypbe PBE-SHA1-RC4-40"},
      {"no encryption", "-certpbe NONE -keypbe NONE"},
      {"no MAC", "-nomac"},
      {"MAC without iteration count", "-nomaciter"},
      {"MAC SHA-1", "-macalg sha1"},
      {"MAC SHA-512", "-macalg sha512"},
      {"many iterations", "-iter 20000 -maciter"},
  };
  for (const char* pair : {"rsa", "ec", "ed"}) {
    const std::string p = pair;
    const TBytes certificate = f.CertificateDER(p), key = f.KeyDER(p);
    for (const auto& row : rows) {
      SCOPED_TRACE(p + ": " + row.Name);
      const std::string file = p + "-scheme.p12";
      ASSERT_TRUE(f.Export(std::string(row.Args) + " -in " + p + ".pem -inkey " + p + ".key -name \"" + p +
                               " pair\" -passout pass:s3cret",
                           file));
      TCapturingProcessor proc;
      ASSERT_EQ(ErrorOf([&] { ImportFile(proc, file, "s3cret"); }), seSuccess);
      ASSERT_EQ(proc.Certificates.size(), 1u);
      EXPECT_EQ(proc.Certificates[0]->GetCertificate()->GetRawData(), certificate);
      EXPECT_EQ(proc.Certificates[0]->FriendlyName, p + " pair");
      EXPECT_FALSE(proc.Certificates[0]->LocalKeyId.empty());
      ASSERT_EQ(proc.PrivateKeyInfos.size(), 1u);
      EXPECT_EQ(proc.PrivateKeyInfos[0], key);
      ASSERT_EQ(proc.Keys.size(), 1u);
      EXPECT_EQ(proc.Keys[0]->FriendlyName, p + " pair");
      EXPECT_EQ(proc.Keys[0]->LocalKeyId, proc.Certificates[0]->LocalKeyId);
      EXPECT_TRUE(proc.CRLs.empty());
      EXPECT_TRUE(proc.Secrets.empty());
    }
  }
}

TEST(PKCS12, SeveralCertificatesInFileOrderAndWithoutName) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  ASSERT_EQ(f.Run("cat ec.pem ed.pem > chain.pem"), 0);
  // Without keys and names; with -certfile the extra certificates follow.
  ASSERT_TRUE(f.Export("-nokeys -in rsa.pem -certfile chain.pem -passout pass:pw", "chain.p12"));
  TQsPKCS12Processor proc;
  ImportFile(proc, "chain.p12", "pw");
  ASSERT_EQ(proc.Certificates.size(), 3u);
  const char* order[] = {"rsa", "ec", "ed"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(proc.Certificates[i]->GetCertificate()->GetSubject(), order[i]);
    EXPECT_TRUE(proc.Certificates[i]->FriendlyName.empty());
    EXPECT_TRUE(proc.Certificates[i]->LocalKeyId.empty());
    EXPECT_FALSE(proc.Certificates[i]->GetCertificate()->GetKey().GetIsPrivate());
  }
  EXPECT_TRUE(proc.Keys.empty());
  // A second import replaces the first one's results; a stream already at
  // its end is read from its start.
  TBytesStream stream(ReadFile(f.Path("chain.p12")));
  stream.SetPosition(stream.GetSize());
  proc.ImportFromStream(stream, "pw");
  EXPECT_EQ(proc.Certificates.size(), 3u);
  // Items can be taken out of their bags.
  std::unique_ptr<TQsStorageItem> taken = std::move(proc.Certificates[1]->Item);
  EXPECT_EQ(dynamic_cast<TQsCertificate*>(taken.get())->GetSubject(), "ec");
  proc.Clear();
  EXPECT_TRUE(proc.Certificates.empty());
}

TEST(PKCS12, WrongPasswordIsAnErrorWithNoBags) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  const struct {
    const char* Args;
    bool Mac;
  } rows[] = {{"", true}, {"-legacy", true}, {"-nomaciter", true}, {"-nomac", false},
              {"-nomac -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Args);
    ASSERT_TRUE(f.Export(std::string(row.Args) + " -in ed.pem -inkey ed.key -passout pass:right", "pw.p12"));
    for (const char* wrong : {"wrong", "", "righ", "right "}) {
      TCapturingProcessor proc;
      const TQsErrorCode e = ErrorOf([&] { ImportFile(proc, "pw.p12", wrong); });
      // Without MAC the first encrypted content fails its padding, or (1
      // in 256) decrypts to bytes that are none of what it must hold: the
      // same error (WrongPasswordWithValidPaddingIsAnError has that case).
      EXPECT_EQ(e, sePKCS12DataBroken) << wrong;
      // No key material comes out; openssl leaves the certificates of a
      // file without MAC unencrypted, and those stay read.
      EXPECT_TRUE(proc.PrivateKeyInfos.empty());
      if (row.Mac) {
        EXPECT_TRUE(proc.Certificates.empty());
      }
    }
  }
}

// The elements (tag and length octets included) of DER content, in order.
std::vector<TBytes> Elements(const TBytes& content) {
  std::vector<TBytes> out;
  for (std::size_t i = 0; i + 2 <= content.size();) {
    std::size_t length = content[i + 1], header = 2;
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      length = 0;
      for (std::size_t k = 0; k < count; ++k) length = length << 8 | content.at(i + 2 + k);
      header += count;
    }
    out.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(i),
                     content.begin() + static_cast<std::ptrdiff_t>(i + header + length));
    i += header + length;
  }
  return out;
}
// The content octets of one element.
TBytes Content(const TBytes& element) {
  const std::size_t header = element.at(1) & 0x80 ? 2 + (element[1] & 0x7F) : 2;
  return TBytes(element.begin() + static_cast<std::ptrdiff_t>(header), element.end());
}
// The one encrypted content of a PFX without MAC, an encryptedData safe or
// a shrouded key bag: its algorithm's parameters (DER) and its ciphertext.
void EncryptedContentOf(const TBytes& pfx, TBytes& parameters, TBytes& cipherText) {
  const std::vector<TBytes> top = Elements(Content(pfx));  // version, the authenticated safe's ContentInfo
  const TBytes authSafe = Content(Elements(Content(Elements(Content(top.at(1))).at(1))).at(0));
  for (const TBytes& info : Elements(Content(authSafe))) {
    const std::vector<TBytes> fields = Elements(Content(info));  // content type, [0]
    const TBytes inner = Elements(Content(fields.at(1))).at(0);
    if (fields[0] == Oid("1.2.840.113549.1.7.6")) {
      // EncryptedData: version, EncryptedContentInfo (type, algorithm, [0] ciphertext).
      const std::vector<TBytes> content = Elements(Content(Elements(Content(inner)).at(1)));
      parameters = Elements(Content(content.at(1))).at(1);
      cipherText = Content(content.at(2));
      return;
    }
    for (const TBytes& bag : Elements(Content(Elements(Content(inner)).at(0)))) {
      const std::vector<TBytes> bagFields = Elements(Content(bag));  // type, [0] value, attributes
      if (bagFields.at(0) != Oid(BagOid + "2")) continue;
      const std::vector<TBytes> info = Elements(Content(Elements(Content(bagFields.at(1))).at(0)));
      parameters = Elements(Content(info.at(0))).at(1);
      cipherText = Content(info.at(1));
      return;
    }
  }
  FAIL() << "no encrypted content";
}

// A wrong password on a file without MAC whose encrypted content decrypts
// to valid padding all the same (about 1 password in 256): fixed files and
// passwords (tests/data/x509/pkcs12/make-wrong-password-files.sh made the
// files with openssl and searched the passwords). The import is an error,
// and the decrypted bytes reach no key decoder.
TEST(PKCS12, WrongPasswordWithValidPaddingIsAnError) {
  const struct {
    const char* File;
    const char* Scheme;
    const char* Wrong;
    std::size_t CertificatesBefore;  // certificate bags read before the encrypted content
  } rows[] = {{"keybag-aes256.p12", "1.2.840.113549.1.5.13", "wrong-402", 1},
              {"keybag-3des.p12", "1.2.840.113549.1.12.1.3", "wrong-252", 1},
              {"certsafe-aes256.p12", "1.2.840.113549.1.5.13", "wrong-447", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.File);
    const std::string path = TestSupport::SourceDir() + "/tests/data/x509/pkcs12/" + row.File;
    const TBytes pfx = ReadFile(path);
    ASSERT_FALSE(pfx.empty());
    // The case at hand: the wrong password's padding checks.
    TBytes parameters, cipherText;
    EncryptedContentOf(pfx, parameters, cipherText);
    ASSERT_FALSE(cipherText.empty());
    for (const char* password : {"right", row.Wrong}) {
      std::unique_ptr<TSymmetricAlgorithm> cipher =
          TQsKeyDerivationProcessor::DecryptPBE(row.Scheme, parameters, password);
      ASSERT_TRUE(cipher);
      EXPECT_NO_THROW(QsPadding::DecryptPadded(*cipher, cipherText)) << password;
    }
    // The decrypted bytes are handed to no key decoder, and the error is
    // the one of a wrong password.
    TCapturingProcessor capturing;
    EXPECT_EQ(ErrorOf([&] { capturing.ImportFromFile(path, row.Wrong); }), sePKCS12DataBroken);
    EXPECT_TRUE(capturing.PrivateKeyInfos.empty());
    EXPECT_TRUE(capturing.Keys.empty());
    EXPECT_EQ(capturing.Certificates.size(), row.CertificatesBefore);
    TQsPKCS12Processor proc;
    EXPECT_EQ(ErrorOf([&] { proc.ImportFromFile(path, row.Wrong); }), sePKCS12DataBroken);
    EXPECT_TRUE(proc.Keys.empty());
    // The right password gives the pair.
    ASSERT_EQ(ErrorOf([&] { proc.ImportFromFile(path, "right"); }), seSuccess);
    ASSERT_EQ(proc.Keys.size(), 1u);
    ASSERT_EQ(proc.Certificates.size(), 1u);
    EXPECT_TRUE(proc.Certificates[0]->GetCertificate()->GetKey().GetIsPrivate());
  }
}

TEST(PKCS12, IterationCountsAreBoundedPerImport) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  // MAC, certificate safe and key bag each derive with 2048 iterations.
  ASSERT_TRUE(f.Export("-in ed.pem -inkey ed.key -passout pass:pw", "iter.p12"));
  const struct {
    std::int64_t PerCount, Total;
    TQsErrorCode Error;
  } rows[] = {{2048, 3 * 2048, seSuccess},
              {2047, 100000, seUnsupportedKeyEncryption},
              {2048, 3 * 2048 - 1, seUnsupportedKeyEncryption},
              {TQsPKCS12Processor::DefaultMaxIterations, TQsPKCS12Processor::DefaultMaxTotalIterations, seSuccess}};
  for (const auto& row : rows) {
    TCapturingProcessor proc;
    proc.SetIterationLimits(row.PerCount, row.Total);
    EXPECT_EQ(ErrorOf([&] { ImportFile(proc, "iter.p12", "pw"); }), row.Error) << row.PerCount << " " << row.Total;
  }
  // The refusal names the count and the limit.
  for (const auto& [perCount, total, message] :
       {std::make_tuple(2047, 100000, "PKCS#12 iteration count 2048 is above the limit of 2047"),
        std::make_tuple(2048, 3 * 2048 - 1, "PKCS#12 iteration total of the file 6144 is above the limit of 6143")}) {
    TCapturingProcessor proc;
    proc.SetIterationLimits(perCount, total);
    try {
      ImportFile(proc, "iter.p12", "pw");
      ADD_FAILURE() << message;
    } catch (const EQsError& e) {
      EXPECT_EQ(e.Message, std::string("Unsupported key encryption: ") + message);
    }
  }
  TQsPKCS12Processor proc;
  EXPECT_EQ(ErrorOf([&] { proc.SetIterationLimits(0, 1); }), seInvalidInputArgs);
  EXPECT_EQ(proc.GetMaxIterations(), TQsPKCS12Processor::DefaultMaxIterations);
}

// Under the default limits, files openssl writes with ten times its
// default iteration count (2048, for the MAC and each encrypted bag) import,
// in its modern (PBES2, PBKDF2 with HMAC-SHA-256) and its 3DES form; a file
// past the limit per derivation, or past the file's total with every count
// under the limit, is refused before any derivation runs, with an error
// naming the count and the limit: a wrong password is refused the same way
// (had the first derivation run, the MAC or the first content's padding
// would have told the wrong password, sePKCS12DataBroken).
TEST(PKCS12, ToolCostsTimesTenImportUnderTheDefaultLimits) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  const struct {
    const char* Args;
    const char* File;
    const char* Refusal;  // empty: imports
  } rows[] = {
      {"-iter 20480", "ten.p12", ""},
      {"-iter 20480 -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1", "ten3des.p12", ""},
      {"-iter 2000001", "past.p12", "PKCS#12 iteration count 2000001 is above the limit of 2000000"},
      // MAC, certificate safe and key bag: 2,100,000 together.
      {"-iter 700000", "total.p12", "PKCS#12 iteration total of the file 2100000 is above the limit of 2000000"},
      // No MAC (which leaves the certificates in the clear unless -certpbe
      // is given): the certificate safe is derived first, the key bag after.
      {"-iter 1100000 -nomac -certpbe AES-256-CBC", "total-nomac.p12",
       "PKCS#12 iteration total of the file 2200000 is above the limit of 2000000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Args);
    ASSERT_TRUE(f.Export(std::string("-in rsa.pem -inkey rsa.key -passout pass:pw ") + row.Args, row.File));
    TQsPKCS12Processor proc;
    try {
      ImportFile(proc, row.File, "pw");
      EXPECT_STREQ(row.Refusal, "");
      ASSERT_EQ(proc.Certificates.size(), 1u);
      EXPECT_TRUE(proc.Certificates[0]->GetCertificate()->GetKey().GetIsPrivate());
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, seUnsupportedKeyEncryption);
      EXPECT_EQ(e.Message, std::string("Unsupported key encryption: ") + row.Refusal);
    }
    if (*row.Refusal == 0) continue;
    TQsPKCS12Processor wrong;
    try {
      ImportFile(wrong, row.File, "not the password");
      ADD_FAILURE() << "imported with a wrong password";
    } catch (const EQsError& e) {
      EXPECT_EQ(e.Message, std::string("Unsupported key encryption: ") + row.Refusal);
    }
  }
}

// ---- files put together here

TEST(PKCS12, BagsOfEveryKindNestedAndFlattenedInFileOrder) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  const TBytes rsa = f.CertificateDER("rsa"), ec = f.CertificateDER("ec"), ed = f.CertificateDER("ed");
  const TBytes crl = ReadFile(f.Path("ec.crl"));
  ASSERT_FALSE(crl.empty());
  const TBytes sdsi = TBase64::Encode(ed);

  const TBytes crlBag = Bag(BagOid + "4", Seq({Oid(PKCS9 + "23.1"), Explicit0(Oct(crl))}), FriendlyName("crl"));
  const TBytes secretBag =
      Bag(BagOid + "5", Seq({Oid("1.2.3.4"), Explicit0(Oct(Text("hidden")))}), LocalKeyId(Hex("99")));
  const TBytes unknownBag = Bag("1.2.3.99", Oct(Text("skip me")));
  const TBytes sdsiBag = Bag(BagOid + "3", Seq({Oid(PKCS9 + "22.2"), Explicit0(Tlv(0x16, sdsi))}));
  // Attributes: an empty value set is skipped, a later one overwrites.
  const TBytes attributes = Cat({FriendlyName("first"), Seq({Oid(PKCS9 + "20"), Set({})}), FriendlyName("second"),
                                 LocalKeyId(Hex("0a0b")), Seq({Oid("1.2.3.5"), Set({Int(1)})})});
  // rsa, [ec, [crl, [secret, unknown]]], sdsi(ed) in a second content info.
  const TBytes inner = SafeContents({secretBag, unknownBag});
  const TBytes middle = SafeContents({crlBag, Bag(BagOid + "6", inner)});
  const TBytes outer =
      SafeContents({CertBag(rsa, attributes), Bag(BagOid + "6", SafeContents({CertBag(ec), Bag(BagOid + "6", middle)}))});
  const TBytes authSafes = Seq({DataInfo(outer), DataInfo(SafeContents({sdsiBag}))});

  for (bool mac : {false, true}) {
    SCOPED_TRACE(mac ? "with MAC, no iteration count" : "without MAC");
    TQsPKCS12Processor proc;
    TBytesStream stream(Pfx(authSafes, mac ? MacData(authSafes, "pw", haSHA2_256, 0) : TBytes()));
    proc.ImportFromStream(stream, "pw");
    ASSERT_EQ(proc.Certificates.size(), 3u);
    EXPECT_EQ(proc.Certificates[0]->GetCertificate()->GetRawData(), rsa);
    EXPECT_EQ(proc.Certificates[0]->FriendlyName, "second");
    EXPECT_EQ(proc.Certificates[0]->LocalKeyId, Hex("0a0b"));
    EXPECT_EQ(proc.Certificates[1]->GetCertificate()->GetRawData(), ec);
    EXPECT_EQ(proc.Certificates[2]->GetCertificate()->GetRawData(), ed);
    ASSERT_EQ(proc.CRLs.size(), 1u);
    EXPECT_EQ(proc.CRLs[0]->GetCRL()->GetRawData(), crl);
    EXPECT_EQ(proc.CRLs[0]->FriendlyName, "crl");
    ASSERT_EQ(proc.Secrets.size(), 1u);
    EXPECT_EQ(proc.Secrets[0]->Item, nullptr);
    EXPECT_EQ(proc.Secrets[0]->SecretTypeId, "1.2.3.4");
    EXPECT_EQ(proc.Secrets[0]->SecretValue, Text("hidden"));
    EXPECT_EQ(proc.Secrets[0]->LocalKeyId, Hex("99"));
    EXPECT_TRUE(proc.Keys.empty());
  }
  // A password that does not give the MAC is refused before any bag.
  TQsPKCS12Processor proc;
  TBytesStream stream(Pfx(authSafes, MacData(authSafes, "pw", haSHA1, 3)));
  EXPECT_EQ(ErrorOf([&] { proc.ImportFromStream(stream, "pW"); }), sePKCS12DataBroken);
  EXPECT_TRUE(proc.Certificates.empty());
}

TEST(PKCS12, MalformedAndHostileFilesAreRefused) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  const TBytes cert = f.CertificateDER("ed");
  const TBytes plain = SafeContents({CertBag(cert)});
  const TBytes authSafes = Seq({DataInfo(plain)});
  // Safe contents nested n levels deep, with a certificate at the bottom.
  auto nested = [&](int n) {
    TBytes sc = plain;
    for (int i = 0; i < n; ++i) sc = SafeContents({Bag(BagOid + "6", sc)});
    return Pfx(Seq({DataInfo(sc)}));
  };
  auto macWith = [&](const TBytes& digestOid, const TBytes& iterations) {
    return Seq({Seq({Seq({digestOid, Tlv(0x05, {})}), Oct(TBytes(20, 0))}), Oct(Hex("0102")), iterations});
  };
  // encryptedData with the given algorithm identifier over 16 octets.
  auto encrypted = [&](const TBytes& algorithm) {
    const TBytes encData = Seq({Int(0), Seq({Oid(DataOid), algorithm, Tlv(0x80, TBytes(16, 0x55))})});
    return Pfx(Seq({Seq({Oid("1.2.840.113549.1.7.6"), Explicit0(encData)})}));
  };
  const TBytes hugeIterations = Tlv(0x02, Hex("7fffffff"));
  const struct {
    const char* Name;
    TBytes Input;
    TQsErrorCode Error;
  } rows[] = {
      {"empty", TBytes(), seWrongPKCS12Context},
      {"not DER", Text("not a PFX at all"), seWrongPKCS12Context},
      {"a certificate", cert, seWrongPKCS12Context},
      {"truncated", Truncated(Pfx(authSafes), 5), seWrongPKCS12Context},
      {"version 2", Pfx(authSafes, TBytes(), 2), seWrongPKCS12Context},
      {"unknown AuthSafe type", Seq({Int(3), Seq({Oid("1.2.840.113549.1.7.5"), Explicit0(Oct(authSafes))})}),
       seWrongPKCS12Context},
      {"AuthSafe data not an OCTET STRING", Seq({Int(3), Seq({Oid(DataOid), Explicit0(authSafes)})}),
       seWrongPKCS12Context},
      {"signedData without CertificateSign",
       Seq({Int(3), Seq({Oid("1.2.840.113549.1.7.2"), Explicit0(Seq({Int(1)}))})}), seCertificateSignNotSet},
      {"envelopedData without CertificateEnc",
       Pfx(Seq({Seq({Oid("1.2.840.113549.1.7.3"), Explicit0(Seq({Int(0)}))})})), seCertificateEncNotSet},
      {"unknown content info", Pfx(Seq({Seq({Oid("1.2.3"), Explicit0(Oct(plain))})})), seWrongPKCS12Context},
      {"safe contents not a sequence", Pfx(Seq({DataInfo(Int(5))})), seWrongPKCS12Context},
      {"certificate bag of another type",
       Pfx(Seq({DataInfo(SafeContents({Bag(BagOid + "3", Seq({Oid(PKCS9 + "22.9"), Explicit0(Oct(cert))}))}))})),
       seWrongPKCS12Context},
      {"CRL bag of another type",
       Pfx(Seq({DataInfo(SafeContents({Bag(BagOid + "4", Seq({Oid(PKCS9 + "22.1"), Explicit0(Oct(cert))}))}))})),
       seWrongPKCS12Context},
      {"certificate bag holding junk", Pfx(Seq({DataInfo(SafeContents({CertBag(Text("junk"))}))})),
       seWrongCertContext},
      {"CRL bag holding a certificate",
       Pfx(Seq({DataInfo(SafeContents({Bag(BagOid + "4", Seq({Oid(PKCS9 + "23.1"), Explicit0(Oct(cert))}))}))})),
       seWrongCRLContext},
      {"MAC digest unknown", Pfx(authSafes, macWith(Oid("1.2.3.4"), Int(1))), seInvalidHashAlgorithm},
      {"MAC with absurd iteration count", Pfx(authSafes, macWith(Oid("1.3.14.3.2.26"), hugeIterations)),
       seUnsupportedKeyEncryption},
      {"MAC with negative iteration count", Pfx(authSafes, macWith(Oid("1.3.14.3.2.26"), Tlv(0x02, Hex("ff")))),
       seWrongPKCS12Context},
      {"MAC with 9-octet iteration count",
       Pfx(authSafes, macWith(Oid("1.3.14.3.2.26"), Tlv(0x02, Hex("010000000000000000")))),
       seUnsupportedKeyEncryption},
      {"PBE with absurd iteration count",
       encrypted(Seq({Oid("1.2.840.113549.1.12.1.3"), Seq({Oct(Hex("0102")), hugeIterations})})),
       seUnsupportedKeyEncryption},
      {"PBES2 with absurd iteration count",
       encrypted(Seq({Oid("1.2.840.113549.1.5.13"),
                      Seq({Seq({Oid("1.2.840.113549.1.5.12"), Seq({Oct(Hex("0102")), hugeIterations})}),
                           Seq({Oid("2.16.840.1.101.3.4.1.42"), Oct(TBytes(16, 1))})})})),
       seUnsupportedKeyEncryption},
      {"unknown PBE scheme", encrypted(Seq({Oid("1.2.3.4.5"), Seq({Oct(Hex("0102")), Int(1)})})),
       seWrongPKCS12Context},
      {"PBE parameters missing", encrypted(Seq({Oid("1.2.840.113549.1.12.1.3")})), seWrongPKCS12Context},
      {"bad padding", encrypted(Seq({Oid("1.2.840.113549.1.12.1.3"), Seq({Oct(Hex("0102")), Int(1)})})),
       sePKCS12DataBroken},
      {"nesting within the limit", nested(TQsPKCS12Processor::MaxNestingDepth), seSuccess},
      {"nesting beyond the limit", nested(TQsPKCS12Processor::MaxNestingDepth + 1), seWrongPKCS12Context},
      {"nesting far beyond the limit", nested(1000), seWrongPKCS12Context},
  };
  for (const auto& row : rows) {
    TQsPKCS12Processor proc;
    TBytesStream stream(row.Input);
    EXPECT_EQ(ErrorOf([&] { proc.ImportFromStream(stream, "pw"); }), row.Error) << row.Name;
    if (row.Error == seSuccess) {
      EXPECT_EQ(proc.Certificates.size(), 1u) << row.Name;
    }
  }
  // With the certificates set, CMS contents are still refused (no CMS
  // reader here), as a format error.
  TQsCertificate any;
  TQsPKCS12Processor proc;
  proc.CertificateSign = &any;
  proc.CertificateEnc = &any;
  for (const TBytes& input :
       {Seq({Int(3), Seq({Oid("1.2.840.113549.1.7.2"), Explicit0(Seq({Int(1)}))})}),
        Pfx(Seq({Seq({Oid("1.2.840.113549.1.7.3"), Explicit0(Seq({Int(0)}))})}))}) {
    TBytesStream stream(input);
    EXPECT_EQ(ErrorOf([&] { proc.ImportFromStream(stream, "pw"); }), seWrongPKCS12Context);
  }
}

// ---- the key path (key bags read by the PKCS#8 key reader)

TEST(PKCS12KeyPath, CertificatesGetTheirPrivateKeys) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  ASSERT_EQ(f.Run("cat ec.pem ed.pem > others.pem"), 0);
  for (const char* pair : {"rsa", "ec", "ed"}) {
    const std::string p = pair;
    for (const char* args : {"", "-legacy", "-keypbe AES-256-CBC -certpbe AES-256-CBC", "-keypbe NONE -nomac"}) {
      SCOPED_TRACE(p + " " + args);
      ASSERT_TRUE(f.Export(std::string(args) + " -in " + p + ".pem -inkey " + p + ".key -certfile rsa.pem -name k" +
                               " -passout pass:pw",
                           "keys.p12"));
      TQsPKCS12Processor proc;
      ImportFile(proc, "keys.p12", "pw");
      ASSERT_EQ(proc.Keys.size(), 1u);
      ASSERT_NE(proc.Keys[0]->GetKey(), nullptr);
      EXPECT_TRUE(proc.Keys[0]->GetKey()->GetIsPrivate());
      EXPECT_EQ(proc.Keys[0]->FriendlyName, "k");
      ASSERT_EQ(proc.Certificates.size(), 2u);
      // The certificate with the key's local id carries the private key and
      // signs what its public key verifies; the extra one stays public.
      TQsCertificate* withKey = proc.Certificates[0]->GetCertificate();
      EXPECT_EQ(withKey->GetSubject(), p);
      EXPECT_TRUE(withKey->GetKey().GetIsPrivate());
      const TBytes data = Text("signed by the imported key");
      const TBytes signature = withKey->Sign(data, haSHA2_256, TQsPaddingMode::pmPKCS1);
      auto fresh = std::make_unique<TQsCertificate>();
      fresh->SetRawData(f.CertificateDER(p));
      EXPECT_TRUE(fresh->VerifySign(data, signature, haSHA2_256, TQsPaddingMode::pmPKCS1));
      EXPECT_FALSE(proc.Certificates[1]->GetCertificate()->GetKey().GetIsPrivate());
    }
  }
}

TEST(PKCS12KeyPath, KeyOfAnotherCertificateIsRefused) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  // A plain key bag with the EC key and the Ed25519 certificate under the
  // same local id, and the same without ids (two empty ids pair too).
  for (const TBytes& id : {Hex("01"), TBytes()}) {
    const TBytes keyAttrs = id.empty() ? TBytes() : LocalKeyId(id);
    const TBytes sc = SafeContents({Bag(BagOid + "1", f.KeyDER("ec"), keyAttrs), CertBag(f.CertificateDER("ed"), keyAttrs)});
    TQsPKCS12Processor proc;
    TBytesStream stream(Pfx(Seq({DataInfo(sc)})));
    EXPECT_EQ(ErrorOf([&] { proc.ImportFromStream(stream, ""); }), seCertKeyCannotBeChanged);
  }
  // The matching key pairs; a key bag that is no key is a key error.
  const TBytes good = SafeContents({Bag(BagOid + "1", f.KeyDER("ed")), CertBag(f.CertificateDER("ed"))});
  TQsPKCS12Processor proc;
  TBytesStream stream(Pfx(Seq({DataInfo(good)})));
  proc.ImportFromStream(stream, "");
  EXPECT_TRUE(proc.Certificates[0]->GetCertificate()->GetKey().GetIsPrivate());
  TBytesStream junk(Pfx(Seq({DataInfo(SafeContents({Bag(BagOid + "1", Seq({Int(0)}))}))})));
  EXPECT_NE(ErrorOf([&] { proc.ImportFromStream(junk, ""); }), seSuccess);
}

// openssl derives an empty password from the empty BMPString's two-octet
// terminator (RFC 7292 B.1): its files open with "" (MAC, PKCS#12 PBE
// schemes and, without MAC, the padding checks pick the form).
TEST(PKCS12, EmptyPasswordFilesOfOpenSSL) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  for (const char* args : {"", "-legacy", "-nomac"}) {
    SCOPED_TRACE(args);
    ASSERT_TRUE(f.Export(std::string(args) + " -in ed.pem -inkey ed.key -passout pass:", "empty.p12"));
    TCapturingProcessor proc;
    ASSERT_EQ(ErrorOf([&] { ImportFile(proc, "empty.p12", ""); }), seSuccess);
    EXPECT_EQ(proc.Certificates.size(), 1u);
    EXPECT_EQ(proc.PrivateKeyInfos.size(), 1u);
  }
}

// ---- the container header that stores the password ahead of a PFX

namespace {

// The header of version (6 or 7) in the AES or DES form for password,
// encrypted by openssl enc; empty when openssl fails. AES: password is one
// 16-byte block; DES: 16 to 23 bytes (one to eight bytes of padding).
TBytes MakeHeader(char version, bool aes, const std::string& password) {
  TPeerFiles& f = TPeerFiles::Get();
  {
    TFileStream out(f.Path("hdr-pw.bin"), fmCreate);
    out.WriteBuffer(password.data(), static_cast<std::int64_t>(password.size()));
  }
  TBytes header = {0xA1, 0xF8, 0x4E, static_cast<Byte>(version), 0, 0, 0, 6, 0, 0, 0};
  if (aes) {
    const std::string key = "000102030405060708090A0B0C0D0E0F";
    const TBytes iv(std::begin(TQsPKCS12Processor::HeaderIV), std::end(TQsPKCS12Processor::HeaderIV));
    if (f.Run("openssl enc -aes-128-cbc -nopad -K " + key + " -iv " + ASN1TestUtil::ToHex(iv) +
              " -in hdr-pw.bin -out hdr-enc.bin") != 0)
      return TBytes();
    const TBytes k = Hex(key), block = ReadFile(f.Path("hdr-enc.bin"));
    header.insert(header.end(), {'!', 0x06});
    header.insert(header.end(), k.begin(), k.end());
    header.insert(header.end(), block.begin(), block.end());
  } else {
    const std::string key = "133457799BBCDFF1";
    if (f.Run("openssl enc -des-cbc -provider legacy -provider default -K " + key +
              " -iv 0000000000000000 -in hdr-pw.bin -out hdr-enc.bin") != 0)
      return TBytes();
    const std::string text = key + ASN1TestUtil::ToHex(ReadFile(f.Path("hdr-enc.bin")));
    header.insert(header.end(), {'A', '5'});
    header.insert(header.end(), text.begin(), text.end());
  }
  return header;
}

}  // namespace

TEST(PKCS12, ContainerHeaderGivesThePasswordAndLeavesTheBody) {
  REQUIRE_PEER_FILES();
  TPeerFiles& f = TPeerFiles::Get();
  const std::string aesPassword = "sixteen-octets!!";
  const std::string desPassword = "a twenty octet pass.";
  const struct {
    char Version;
    bool AES;
    const std::string& Password;
  } forms[] = {{'6', true, aesPassword}, {'7', true, aesPassword}, {'6', false, desPassword},
               {'7', false, desPassword}};
  for (const auto& form : forms) {
    SCOPED_TRACE(std::string(1, form.Version) + (form.AES ? " AES" : " DES"));
    const TBytes header = MakeHeader(form.Version, form.AES, form.Password);
    ASSERT_FALSE(header.empty()) << "openssl enc";
    ASSERT_EQ(header.size(), form.AES ? 45u : 77u);
    ASSERT_TRUE(f.Export("-in rsa.pem -inkey rsa.key -passout pass:'" + form.Password + "'", "hdr.p12"));
    TBytes file = header;
    const TBytes body = ReadFile(f.Path("hdr.p12"));
    file.insert(file.end(), body.begin(), body.end());
    TBytesStream stream(file);
    std::string password;
    TQsPKCS12Processor::ReadHeaderPassword(stream, password);
    EXPECT_EQ(password, form.Password);
    EXPECT_EQ(stream.GetPosition(), static_cast<std::int64_t>(header.size()));
    // The body is the PFX, and the password opens it.
    TQsPKCS12Processor proc;
    proc.ImportFromStream(stream, password);
    ASSERT_EQ(proc.Certificates.size(), 1u);
    EXPECT_EQ(proc.Keys.size(), 1u);
  }

  // Truncated and corrupted headers: sePKCS12DataBroken, password untouched.
  const TBytes aes = MakeHeader('6', true, aesPassword);
  const TBytes des = MakeHeader('7', false, desPassword);
  const TBytes body(100, 0x30);
  auto with = [](TBytes bytes, std::size_t at, Byte value) {
    bytes[at] = value;
    return bytes;
  };
  auto plus = [](TBytes bytes, const TBytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  const struct {
    const char* What;
    TBytes Data;
  } broken[] = {
      {"empty", {}},
      {"45 bytes: an AES header and no body", aes},
      {"fewer than 46 bytes", TBytes(aes.begin(), aes.begin() + 20)},
      {"DES header cut short (46 bytes in all)", TBytes(des.begin(), des.begin() + 46)},
      {"DES header and no body", des},
      {"first signature", plus(with(aes, 1, 0xF9), body)},
      {"second signature", plus(with(aes, 7, 0x07), body)},
      {"version 5", plus(with(aes, 3, '5'), body)},
      {"version 8", plus(with(des, 3, '8'), body)},
      {"AES marker's second byte", plus(with(aes, 12, 0x07), body)},
      {"unknown marker", plus(with(des, 11, 'B'), body)},
      {"hex key not hexadecimal", plus(with(des, 14, 'G'), body)},
      {"hex data not hexadecimal", plus(with(des, 40, 'z'), body)},
      {"DES padding damaged", plus(with(des, 76, des[76] == '0' ? '1' : '0'), body)},
  };
  for (const auto& row : broken) {
    SCOPED_TRACE(row.What);
    TBytesStream stream(row.Data);
    std::string password = "unchanged";
    EXPECT_EQ(ErrorOf([&] { TQsPKCS12Processor::ReadHeaderPassword(stream, password); }), sePKCS12DataBroken);
    EXPECT_EQ(password, "unchanged");
    // Never more than the header's own bytes were read.
    EXPECT_LE(stream.GetPosition(), 77);
  }
}

}  // namespace pkcs12_test
