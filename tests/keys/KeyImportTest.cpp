// The key import and export entry points: files written by openssl,
// ssh-keygen and puttygen in each format are detected and give the tool's
// key; exports in every format are read back by the tools; the format
// checks of the export, the detection's edge cases and the file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KeyTextTestUtil.h"
#include "TestSupport.h"
#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"

// This file's own names: test files compile several to one translation unit.
namespace key_import_test {

using namespace KeyTextTestUtil;
using ASN1TestUtil::ToHex;

namespace {

// Base keys made once by the tools: openssl rsa, dsa, ec (P-256) and
// ed (Ed25519) pairs as PKCS#8, and their public keys as one-line OpenSSH
// text ("<base>.line").
class TBaseKeys {
 public:
  static TBaseKeys& Get() {
    static TBaseKeys keys;  // test-only: made once, read afterwards
    return keys;
  }
  TScratch S;
  bool Ok = false;

 private:
  TBaseKeys() {
    Ok = S.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem && "
               "openssl genpkey -genparam -algorithm DSA -pkeyopt pbits:1024 -pkeyopt qbits:160 -out dp.pem && "
               "openssl genpkey -paramfile dp.pem -out dsa.pem && "
               "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && "
               "openssl genpkey -algorithm ED25519 -out ed.pem && "
               "for k in rsa dsa ec ed; do openssl pkey -in $k.pem -pubout -out $k.pub.pem || exit 1; done && "
               "for k in rsa dsa ec; do ssh-keygen -i -m PKCS8 -f $k.pub.pem > $k.line || exit 1; done && "
               "echo pw > pw.txt") == 0;
    // Ed25519: "ssh-ed25519" and the 32-octet point of the DER.
    const std::string der = S.Capture("openssl pkey -pubin -in ed.pub.pem -outform DER | base64 -w0");
    TBytes point = TBase64::Decode(Bytes(der));
    if (point.size() < 32) {
      Ok = false;
      return;
    }
    point.erase(point.begin(), point.end() - 32);
    TBytes blob = {0, 0, 0, 11};
    const std::string name = "ssh-ed25519";
    blob.insert(blob.end(), name.begin(), name.end());
    blob.insert(blob.end(), {0, 0, 0, 32});
    blob.insert(blob.end(), point.begin(), point.end());
    const TBytes text = TBase64::Encode(blob);
    WriteText(S, "ed.line", "ssh-ed25519 " + std::string(text.begin(), text.end()) + "\n");
  }
};

#define REQUIRE_BASE_KEYS() ASSERT_TRUE(TBaseKeys::Get().Ok) << "openssl / ssh-keygen could not make the keys"

TBytes BaseBlob(const std::string& base) { return BlobOfLine(ReadText(TBaseKeys::Get().S, base + ".line")); }

// The SSH2 public key blob of the key (its public part).
TBytes PublicBlob(TQsKey& key) { return key.EncodeSSH2PublicKeyBlob(); }

// Files the tools write from the base keys: each is detected, imported
// with its password, and gives the base key (private files: a private key).
TEST(KeyImport, FilesOfOpenSSLAreDetectedAndRead) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  struct TCase {
    const char* Base;
    const char* Command;  // writes the file "f"
    const char* Password;
    bool Private;
  } cases[] = {
      {"rsa", "openssl pkey -in rsa.pem -traditional -out f", "", true},                         // RSA PRIVATE KEY
      {"rsa", "openssl rsa -in rsa.pem -traditional -aes128 -passout pass:pw -out f", "pw", true},
      {"rsa", "openssl rsa -in rsa.pem -traditional -des3 -passout pass:pw -out f", "pw", true},
      {"rsa", "openssl rsa -in rsa.pem -RSAPublicKey_out -out f", "", false},                    // RSA PUBLIC KEY
      {"rsa", "cp rsa.pub.pem f", "", false},                                                    // PUBLIC KEY
      {"rsa", "cp rsa.pem f", "", true},                                                         // PRIVATE KEY
      {"rsa", "openssl pkcs8 -topk8 -in rsa.pem -v2 aes-256-cbc -passout pass:pw -out f", "pw", true},
      {"rsa", "openssl pkcs8 -topk8 -in rsa.pem -v1 PBE-SHA1-3DES -passout pass:pw -out f", "pw", true},
      {"rsa", "openssl rsa -in rsa.pem -traditional -outform DER -out f", "", true},             // binary DER
      {"rsa", "openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out f", "", true},       // binary PKCS#8
      {"rsa", "(echo 'Bag Attributes'; echo '  localKeyID: 01'; openssl pkey -in rsa.pem -traditional) > f", "",
       true},  // text before the BEGIN line
      {"dsa", "openssl pkey -in dsa.pem -traditional -out f", "", true},  // DSA PRIVATE KEY
      {"dsa", "openssl dsa -in dsa.pem -des3 -passout pass:pw -out f", "pw", true},
      {"dsa", "cp dsa.pub.pem f", "", false},
      {"dsa", "cp dsa.pem f", "", true},
      {"ec", "openssl pkey -in ec.pem -traditional -out f", "", true},  // EC PRIVATE KEY
      {"ec", "openssl ec -in ec.pem -aes256 -passout pass:pw -out f", "pw", true},
      {"ec", "(openssl ecparam -name prime256v1; openssl pkey -in ec.pem -traditional) > f", "", true},
      {"ec", "cp ec.pub.pem f", "", false},
      {"ec", "openssl pkcs8 -topk8 -in ec.pem -v2 aes-128-cbc -passout pass:pw -out f", "pw", true},
      {"ec", "openssl ec -in ec.pem -outform DER -out f", "", true},
      {"ed", "cp ed.pem f", "", true},
      {"ed", "cp ed.pub.pem f", "", false},
      {"ed", "openssl pkcs8 -topk8 -in ed.pem -v2 aes-256-cbc -passout pass:pw -out f", "pw", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    ASSERT_EQ(s.Run(c.Command), 0);
    TQsKey key;
    key.ImportFromFile(s.Path("f"), c.Password);
    EXPECT_EQ(key.GetIsPrivate(), c.Private);
    EXPECT_EQ(PublicBlob(key), BaseBlob(c.Base));
    if (c.Private) {
      ExpectSignsFor(key, BaseBlob(c.Base));
    }
  }
}

TEST(KeyImport, FilesOfSshKeygenAndPuttygenAreDetectedAndRead) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  struct TCase {
    const char* Command;  // writes "f" and the public line "f.ref"
    const char* Password;
    bool Private;
    const char* Comment;
  } cases[] = {
      {"rm -f k k.pub && ssh-keygen -q -t ed25519 -N '' -C me -f k && cp k f && cp k.pub f.ref", "", true, ""},
      {"rm -f k k.pub && ssh-keygen -q -t ed25519 -N pw -f k && cp k f && cp k.pub f.ref", "pw", true, ""},
      {"rm -f k k.pub && ssh-keygen -q -t rsa -b 1024 -N '' -f k && cp k f && cp k.pub f.ref", "", true, ""},
      {"rm -f k k.pub && ssh-keygen -q -t ecdsa -N pw -Z aes128-ctr -f k && cp k f && cp k.pub f.ref", "pw", true,
       ""},
      {"rm -f k k.pub && ssh-keygen -q -t ecdsa -b 384 -N '' -C 'a comment' -f k && cp k.pub f && cp k.pub f.ref",
       "", false, "a comment"},
      {"rm -f k k.pub && ssh-keygen -q -t rsa -b 1024 -N '' -f k && sed 's/^ssh-rsa/SSH-RSA/' k.pub > f && "
       "cp k.pub f.ref",
       "", false, nullptr},
      {"rm -f k k.pub && ssh-keygen -q -t ed25519 -N '' -f k && ssh-keygen -e -f k.pub > f && cp k.pub f.ref", "",
       false, nullptr},  // SSH2 PUBLIC KEY
      {"rm -f k k.pub && ssh-keygen -q -t rsa -b 1024 -N '' -f k && ssh-keygen -e -m PEM -f k.pub > f && "
       "cp k.pub f.ref",
       "", false, ""},  // RSA PUBLIC KEY
      {"puttygen -q -t rsa -b 1024 -C pc -o k.ppk --new-passphrase pw.txt && cp k.ppk f && "
       "puttygen k.ppk --old-passphrase pw.txt -O public-openssh -o f.ref",
       "pw", true, "pc"},
      {"puttygen -q -t ed25519 --ppk-param version=2 -C pc2 -o k.ppk --new-passphrase /dev/null && cp k.ppk f && "
       "puttygen k.ppk -O public-openssh -o f.ref",
       "", true, "pc2"},
      {"puttygen -q -t dsa -b 1024 -o k.ppk --new-passphrase pw.txt && "
       "puttygen k.ppk --old-passphrase pw.txt -O private-sshcom --new-passphrase pw.txt -o f && "
       "puttygen k.ppk --old-passphrase pw.txt -O public-openssh -o f.ref",
       "pw", true, nullptr},
      {"puttygen -q -t rsa -b 1024 -o k.ppk --new-passphrase /dev/null && "
       "puttygen k.ppk -O private-sshcom -o f && puttygen k.ppk -O public-openssh -o f.ref",
       "", true, nullptr},
      {"puttygen -q -t ecdsa -b 256 -C rc -o k.ppk --new-passphrase /dev/null && puttygen k.ppk -O public -o f && "
       "puttygen k.ppk -O public-openssh -o f.ref",
       "", false, nullptr},  // SSH2 PUBLIC KEY with a quoted comment
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    ASSERT_EQ(s.Run(c.Command), 0);
    TQsKey key;
    const std::string comment = key.ImportFromFile(s.Path("f"), c.Password);
    if (c.Comment) {
      EXPECT_EQ(comment, c.Comment);
    }
    EXPECT_EQ(key.GetIsPrivate(), c.Private);
    const TBytes ref = BlobOfLine(ReadText(s, "f.ref"));
    EXPECT_EQ(PublicBlob(key), ref);
    if (c.Private) {
      ExpectSignsFor(key, ref);
    }
  }
}

// Every export the tools read: the tool's view of the written key is the
// key's own public key.
TEST(KeyImport, ExportsAreReadByTheTools) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  struct TCase {
    const char* Base;
    bool PublicOnly;
    const char* Password;
    TQsSymmetricAlgorithm Cipher;
    TQsKeyFormat Format;
    const char* Comment;
    const char* FirstLine;  // prefix of the written text ("" for DER)
    const char* Reader;     // reads "f", writes the public line to "f.line"
  } cases[] = {
      {"rsa", false, "", saAES256_cbc, kfDefault, "", "-----BEGIN RSA PRIVATE KEY-----",
       "openssl pkey -in f -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"rsa", false, "pw", saAES128_cbc, kfDefault, "", "-----BEGIN RSA PRIVATE KEY-----",
       "openssl pkey -in f -passin pass:pw -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"dsa", false, "pw", saTripleDES_cbc, kfPKCS1, "", "-----BEGIN DSA PRIVATE KEY-----",
       "openssl pkey -in f -passin pass:pw -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"ec", false, "pw", saAES256_cbc, kfDefault, "", "-----BEGIN EC PRIVATE KEY-----",
       "openssl pkey -in f -passin pass:pw -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"ec", false, "", saAES256_cbc, kfPKCS8, "", "-----BEGIN PRIVATE KEY-----",
       "openssl pkey -in f -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"rsa", false, "pw", saAES256_cbc, kfPKCS8enc, "", "-----BEGIN ENCRYPTED PRIVATE KEY-----",
       "openssl pkey -in f -passin pass:pw -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"dsa", false, "pw", saTripleDES_cbc, kfPKCS8enc, "", "-----BEGIN ENCRYPTED PRIVATE KEY-----",
       "openssl pkey -in f -passin pass:pw -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"ec", false, "", saAES256_cbc, kfDER, "", "",
       "openssl pkey -inform DER -in f -pubout | ssh-keygen -i -m PKCS8 -f /dev/stdin > f.line"},
      {"ed", false, "", saAES256_ctr, kfDefault, "", "-----BEGIN OPENSSH PRIVATE KEY-----",
       "chmod 600 f && ssh-keygen -y -f f > f.line"},
      {"ed", false, "pw", saAES256_ctr, kfDefault, "", "-----BEGIN OPENSSH PRIVATE KEY-----",
       "chmod 600 f && ssh-keygen -y -P pw -f f > f.line"},
      {"ed", true, "", saAES256_cbc, kfDefault, "me@host", "ssh-ed25519 ", "ssh-keygen -l -f f && cp f f.line"},
      {"ec", true, "", saAES256_cbc, kfIETF, "a comment", "---- BEGIN SSH2 PUBLIC KEY ----",
       "ssh-keygen -i -f f > f.line"},
      {"rsa", true, "", saAES256_cbc, kfPKCS1, "", "-----BEGIN RSA PUBLIC KEY-----",
       "ssh-keygen -i -m PEM -f f > f.line"},
      {"ec", true, "", saAES256_cbc, kfPKCS1, "", "-----BEGIN PUBLIC KEY-----", "ssh-keygen -i -m PKCS8 -f f > f.line"},
      {"rsa", false, "", saTripleDES_cbc, kfIETF, "key comment", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----",
       "puttygen f -O public-openssh -o f.line"},
      {"dsa", false, "pw", saTripleDES_cbc, kfIETF, "", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----",
       "puttygen f --old-passphrase pw.txt -O public-openssh -o f.line"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Base) + " format " + std::to_string(c.Format) + " " + c.Reader);
    TQsKey key;
    key.ImportFromFile(s.Path(std::string(c.Base) + ".pem"), "");
    key.ExportToFile(s.Path("f"), c.PublicOnly, c.Password, c.Cipher, c.Format, c.Comment);
    const std::string text = ReadText(s, "f");
    EXPECT_EQ(text.compare(0, std::string(c.FirstLine).size(), c.FirstLine), 0) << text.substr(0, 80);
    ASSERT_EQ(s.Run(c.Reader), 0);
    EXPECT_EQ(BlobOfLine(ReadText(s, "f.line")), BaseBlob(c.Base));
    // And back through the import, with the comment where the format has one.
    TQsKey back;
    const std::string comment = back.ImportFromFile(s.Path("f"), c.Password);
    EXPECT_EQ(comment, c.Comment);
    EXPECT_EQ(back.GetIsPrivate(), !c.PublicOnly);
    EXPECT_EQ(PublicBlob(back), BaseBlob(c.Base));
  }
}

// The standard public form (SubjectPublicKeyInfo) asked for as kfDER or
// kfPKCS8: openssl reads it as the very key it derives from the private
// key, and it reads back here.
TEST(KeyImport, PublicKeyInfoIsReadByOpenSSL) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  ASSERT_EQ(s.Run("test -f x25519.pem || openssl genpkey -algorithm X25519 -out x25519.pem"), 0);
  ASSERT_EQ(s.Run("test -f pss.pem || openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 "
                  "-pkeyopt rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out pss.pem"),
            0);
  for (const char* base : {"rsa", "pss", "dsa", "ec", "ed", "x25519"}) {
    SCOPED_TRACE(base);
    const std::string theirs =
        s.Capture(std::string("openssl pkey -in ") + base + ".pem -pubout -outform DER | od -An -tx1 -v");
    ASSERT_FALSE(theirs.empty()) << base;
    TQsKey key;
    ASSERT_EQ(CodeOf([&] { key.ImportFromFile(s.Path(std::string(base) + ".pem"), ""); }), seSuccess);
    for (const TQsKeyFormat format : {kfPKCS8, kfDER}) {
      SCOPED_TRACE(std::string(base) + (format == kfDER ? " DER" : " PEM"));
      key.ExportToFile(s.Path("spki"), true, "", saAES256_cbc, format, "");
      if (format == kfPKCS8) {
        EXPECT_EQ(ReadText(s, "spki").rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
      }
      EXPECT_EQ(s.Capture(std::string("openssl pkey -pubin -inform ") + (format == kfDER ? "DER" : "PEM") +
                          " -in spki -outform DER | od -An -tx1 -v"),
                theirs);
      TQsKey back;
      ASSERT_EQ(CodeOf([&] { back.ImportFromFile(s.Path("spki"), ""); }), seSuccess);
      EXPECT_FALSE(back.GetIsPrivate());
      EXPECT_EQ(ToHex(back.EncodeSubjectPublicKeyInfo()), ToHex(key.EncodeSubjectPublicKeyInfo()));
    }
  }
}

TEST(KeyImport, ExportChecksComeBeforeAnyOutput) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  TQsKey rsa, ec, pub, empty;
  rsa.ImportFromFile(s.Path("rsa.pem"), "");
  ec.ImportFromFile(s.Path("ec.pem"), "");
  pub.ImportFromFile(s.Path("rsa.pub.pem"), "");
  struct TCase {
    TQsKey* Key;
    bool PublicOnly;
    const char* Password;
    TQsSymmetricAlgorithm Cipher;
    TQsKeyFormat Format;
    const char* Comment;
    TQsErrorCode Code;
  } cases[] = {
      {&empty, false, "", saAES256_cbc, kfDefault, "", seKeyNotReady},
      {&rsa, true, "pw", saAES256_cbc, kfPKCS8, "", seNotCompatibleFormatWithPassphrase},
      {&rsa, true, "pw", saAES256_cbc, kfDER, "", seNotCompatibleFormatWithPassphrase},
      {&rsa, true, "", saAES256_cbc, kfPKCS8enc, "", seNotCompatibleFormatWithPublicKeyOnly},
      {&rsa, true, "pw", saAES256_cbc, kfPKCS1, "", seNotCompatibleFormatWithPassphrase},
      {&pub, false, "", saAES256_cbc, kfDefault, "", seKeyNotPrivate},
      {&rsa, false, "pw", saAES256_cbc, kfDER, "", seNotCompatibleFormatWithPassphrase},
      {&rsa, false, "pw", saAES256_cbc, kfPKCS8, "", seNotCompatibleFormatWithPassphrase},
      {&rsa, false, "", saAES256_cbc, kfDefault, "c", seNotCompatibleFormatWithComment},
      {&rsa, false, "", saAES256_cbc, kfPKCS8enc, "c", seNotCompatibleFormatWithComment},
      {&ec, false, "", saTripleDES_cbc, kfIETF, "", seNotCompatibleFormatWithECKey},
      {&rsa, false, "pw", saAES256_cbc, kfIETF, "", seCipherNotSupported},
      {&rsa, false, "", saAES256_cbc, static_cast<TQsKeyFormat>(9), "", seWrongDataFormat},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Format) + " " + c.Password + " " + c.Comment);
    TMemoryStream out;
    EXPECT_EQ(CodeOf([&] { c.Key->ExportToStream(out, c.PublicOnly, c.Password, c.Cipher, c.Format, c.Comment); }),
              c.Code);
    EXPECT_EQ(out.GetSize(), 0);
  }
  // A refused export leaves an existing file as it was.
  WriteText(s, "keep", "old content");
  EXPECT_EQ(CodeOf([&] { rsa.ExportToFile(s.Path("keep"), true, "", saAES256_cbc, kfPKCS8enc, ""); }),
            seNotCompatibleFormatWithPublicKeyOnly);
  EXPECT_EQ(ReadText(s, "keep"), "old content");
  try {
    rsa.ExportToFile(s.Path("keep"), false, "", saAES256_cbc, kfDefault, "c");
    ADD_FAILURE() << "a comment was written with a private key";
  } catch (const EQsError& e) {
    EXPECT_STREQ(e.what(), "KeyFormat does not support Comments");
  }
  EXPECT_EQ(ReadText(s, "keep"), "old content");
}

// Private key files are written 0600 (also over a wider file), public
// ones 0644.
TEST(KeyImport, PrivateKeyFilesAreOwnerOnly) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  TQsKey key;
  key.ImportFromFile(s.Path("ec.pem"), "");
  auto modeOf = [&](const char* name) {
    struct stat st {};
    ::stat(s.Path(name).c_str(), &st);
    return st.st_mode & 0777;
  };
  ::umask(022);
  key.ExportToFile(s.Path("priv.key"), false, "", saAES256_cbc, kfPKCS8, "");
  EXPECT_EQ(modeOf("priv.key"), 0600u);
  WriteText(s, "wide.key", "x");
  ::chmod(s.Path("wide.key").c_str(), 0644);
  key.ExportToFile(s.Path("wide.key"), false, "", saAES256_cbc, kfDefault, "");
  EXPECT_EQ(modeOf("wide.key"), 0600u);
  key.ExportToFile(s.Path("pub.key"), true, "", saAES256_cbc, kfDefault, "");
  EXPECT_EQ(modeOf("pub.key"), 0644u);
}

TEST(KeyImport, DetectionEdgeCases) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  ASSERT_EQ(s.Run("openssl pkey -in rsa.pem -traditional -out rsa.trad"), 0);
  const std::string pem = ReadText(s, "rsa.trad");
  auto import = [](const std::string& text, const std::string& password = std::string()) {
    TQsKey key;
    TBytesStream in(Bytes(text));
    key.ImportFromStream(in, password);
    return PublicBlob(key);
  };
  // Line ends: CR LF and bare CR read like LF.
  std::string crlf, cr;
  for (char ch : pem) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    cr += ch == '\n' ? '\r' : ch;
  }
  EXPECT_EQ(import(crlf), BaseBlob("rsa"));
  EXPECT_EQ(import(cr), BaseBlob("rsa"));
  // Junk after the key beyond the read limit is never read.
  EXPECT_EQ(import(pem + std::string(TQsKey::MaxImportSize, 'x')), BaseBlob("rsa"));

  struct TBad {
    std::string Text;
    const char* Password;
    TQsErrorCode Code;
  } bad[] = {
      {"-----BEGIN RSA PRIVATE KEY----- \n" + pem.substr(pem.find('\n') + 1), "", seBrokenKey},  // trailing blank
      // Cut before the key; the store record reader refuses the long rest.
      {std::string(TQsKey::MaxImportSize, ' ') + pem, "", seWrongDataFormat},
      {pem.substr(0, pem.size() - 30), "", seBrokenKey},                                          // no END line
      {"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n", "", seBrokenKey},
      {"-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" + pem, "", seBrokenKey},
      {"ssh-rsa", "", seUnexpectedEOP},  // a key name without blob
      {"abc", "", seWrongDataFormat},  // four octets or fewer reach the record reader
      {"no key in this text at all\n", "", seBrokenKey},
  };
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.Text.substr(0, 60));
    TQsKey key;
    TBytesStream in(Bytes(b.Text));
    EXPECT_EQ(CodeOf([&] { key.ImportFromStream(in, b.Password); }), b.Code);
    EXPECT_FALSE(key.GetReady());
    EXPECT_EQ(key.GetECRecord().Curve, nullptr);
    EXPECT_EQ(key.GetRSANumbers().N, nullptr);
  }
  // An exhausted stream, and a wrong password, leave a key that was Ready
  // without data.
  TQsKey key;
  key.ImportFromFile(s.Path("rsa.pem"), "");
  TBytesStream done(Bytes(pem));
  done.SetPosition(done.GetSize());
  try {
    key.ImportFromStream(done, "");
    ADD_FAILURE() << "an exhausted stream was read";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seBrokenKey);
    EXPECT_STREQ(e.what(), "Key is broken: Stream.Position = Stream.Size");
  }
  EXPECT_FALSE(key.GetReady());
  EXPECT_EQ(key.GetRSANumbers().N, nullptr);
  ASSERT_EQ(s.Run("openssl rsa -in rsa.pem -traditional -aes128 -passout pass:pw -out rsa.enc"), 0);
  key.ImportFromFile(s.Path("rsa.pem"), "");
  EXPECT_NE(CodeOf([&] { key.ImportFromFile(s.Path("rsa.enc"), "wrong"); }), seSuccess);
  EXPECT_FALSE(key.GetReady());
  EXPECT_EQ(key.GetRSANumbers().N, nullptr);
}

// What a cost above the key's derivation limits gives: the error's code
// and message, or "read" when the key came out.
std::string LimitOutcome(TQsKey& key, const std::function<void()>& import) {
  try {
    import();
    return key.GetIsPrivate() ? "read" : "not private";
  } catch (const EQsError& e) {
    EXPECT_FALSE(key.GetReady());
    return e.ErrorCode == seUnsupportedKeyEncryption ? e.Message : "code " + std::to_string(e.ErrorCode);
  }
}

// Key files whose derivation costs (the tools' own settings) lie past the
// key's limits are refused before any derivation, PEM and binary alike,
// with an error naming the cost and the limit; at the limit they read.
TEST(KeyImport, CostsAboveTheDerivationLimitsAreRefused) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  const struct {
    const char* Command;  // writes "f" with the password "pw"
    std::int64_t TQsKDFLimits::*Limit;
    std::int64_t Cost;
    const char* Message;
  } cases[] = {
      {"openssl pkcs8 -topk8 -in rsa.pem -v2 aes-256-cbc -iter 2048 -passout pass:pw -out f",
       &TQsKDFLimits::MaxIterations, 2048, "PBKDF2 iteration count 2048"},
      {"openssl pkcs8 -topk8 -in ec.pem -v2 aes-128-cbc -iter 2048 -passout pass:pw -outform DER -out f",
       &TQsKDFLimits::MaxIterations, 2048, "PBKDF2 iteration count 2048"},
      {"openssl pkcs8 -topk8 -in rsa.pem -v1 PBE-SHA1-3DES -iter 1500 -passout pass:pw -out f",
       &TQsKDFLimits::MaxIterations, 1500, "PKCS#12 key derivation iteration count 1500"},
      {"rm -f k k.pub && ssh-keygen -q -t ed25519 -a 24 -N pw -f k && cp k f",
       &TQsKDFLimits::MaxBcryptRounds, 24, "bcrypt-pbkdf rounds 24"},
      {"puttygen -q -t ed25519 --ppk-param kdf=argon2id,memory=8192,passes=9 -o f --new-passphrase pw.txt",
       &TQsKDFLimits::MaxArgon2Work, 9 * 8192, "Argon2 work (KiB x passes) 73728"},
      {"puttygen -q -t ed25519 --ppk-param kdf=argon2id,memory=4096,passes=2 -o f --new-passphrase pw.txt",
       &TQsKDFLimits::MaxArgon2MemoryKiB, 4096, "Argon2 memory (KiB) 4096"},
      {"puttygen -q -t ed25519 --ppk-param kdf=argon2id,memory=1024,passes=2,parallelism=3 -o f "
       "--new-passphrase pw.txt",
       &TQsKDFLimits::MaxArgon2Lanes, 3, "Argon2 lanes 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    ASSERT_EQ(s.Run(c.Command), 0);
    for (const std::int64_t limit : {c.Cost - 1, c.Cost}) {
      TQsKey key;
      TQsKDFLimits limits;
      limits.*c.Limit = limit;
      key.SetKDFLimits(limits);
      const std::string outcome = LimitOutcome(key, [&] { key.ImportFromFile(s.Path("f"), "pw"); });
      if (limit < c.Cost)
        EXPECT_EQ(outcome, std::string("Unsupported key encryption: ") + c.Message + " is above the limit of " +
                               std::to_string(limit));
      else
        EXPECT_EQ(outcome, "read");
    }
  }
  // Under the default limits: PBKDF2 with 2^31 - 1 iterations (hours of
  // work) in an EncryptedPrivateKeyInfo, as PEM and as DER, is refused at
  // once.
  auto tlv = [](Byte tag, const TBytes& content) {
    TBytes out{tag};
    if (content.size() < 128) {
      out.push_back(static_cast<Byte>(content.size()));
    } else {
      out.insert(out.end(), {0x82, static_cast<Byte>(content.size() >> 8), static_cast<Byte>(content.size())});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  auto cat = [](std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const TBytes pbkdf2 = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C}),
                                       tlv(0x30, cat({tlv(0x04, TBytes(8, 1)), tlv(0x02, {0x7F, 0xFF, 0xFF, 0xFF})}))}));
  const TBytes aes = tlv(0x30, cat({tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A}),
                                    tlv(0x04, TBytes(16, 2))}));
  const TBytes pbes2 = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D}),
                                      tlv(0x30, cat({pbkdf2, aes}))}));
  const TBytes der = tlv(0x30, cat({pbes2, tlv(0x04, TBytes(48, 3))}));
  const TBytes base64 = TBase64::Encode(der);
  const std::string pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + std::string(base64.begin(), base64.end()) +
                          "\n-----END ENCRYPTED PRIVATE KEY-----\n";
  const std::string refused =
      "Unsupported key encryption: PBKDF2 iteration count 2147483647 is above the limit of 2000000";
  for (const TBytes& file : {Bytes(pem), der}) {
    TQsKey key;
    TBytesStream in(file);
    EXPECT_EQ(LimitOutcome(key, [&] { key.ImportFromStream(in, "pw"); }), refused);
  }
  TQsKey key;
  EXPECT_EQ(LimitOutcome(key, [&] { key.DecodeEncryptedPKCS8(der, "pw"); }), refused);
  // Limits below 1, or Argon2 limits above the hard caps, are not taken.
  for (std::int64_t TQsKDFLimits::*field : {&TQsKDFLimits::MaxIterations, &TQsKDFLimits::MaxBcryptRounds,
                                           &TQsKDFLimits::MaxArgon2MemoryKiB, &TQsKDFLimits::MaxArgon2Work,
                                           &TQsKDFLimits::MaxArgon2Lanes}) {
    TQsKDFLimits bad;
    bad.*field = 0;
    EXPECT_EQ(CodeOf([&] { key.SetKDFLimits(bad); }), seInvalidInputArgs);
  }
  TQsKDFLimits lanes;
  lanes.MaxArgon2Lanes = TQsKey::MaxPuTTYArgon2Lanes + 1;
  EXPECT_EQ(CodeOf([&] { key.SetKDFLimits(lanes); }), seInvalidInputArgs);
  TQsKDFLimits work;
  work.MaxArgon2Work = TQsKey::MaxPuTTYArgon2Work + 1;
  EXPECT_EQ(CodeOf([&] { key.SetKDFLimits(work); }), seInvalidInputArgs);
  EXPECT_EQ(key.GetKDFLimits().MaxIterations, TQsKDFLimits().MaxIterations);
}

// Under the default limits, key files the tools write with ten times their
// default cost import: ssh-keygen's bcrypt rounds (16), openssl's PBKDF2
// iterations for PKCS#8 (2048), and puttygen's Argon2 time (8 MiB, passes
// calibrated to 100 ms, one lane) for a second instead (what this machine
// chooses; PuttygenPassStepsAgainstTheArgon2WorkLimit has the other
// machines' choices). A file one step past a limit is refused before any
// derivation, with an error naming the cost and the limit.
TEST(KeyImport, ToolCostsTimesTenImportUnderTheDefaultLimits) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  const TQsKDFLimits defaults;
  const struct {
    const char* Command;  // writes "f" with the password "pw"
    const char* Refusal;  // empty: imports
  } cases[] = {
      {"rm -f k k.pub && ssh-keygen -q -t ed25519 -a 160 -N pw -f k && cp k f", ""},
      {"rm -f k k.pub && ssh-keygen -q -t ed25519 -a 241 -N pw -f k && cp k f",
       "bcrypt-pbkdf rounds 241 is above the limit of 240"},
      {"openssl pkcs8 -topk8 -in ec.pem -v2 aes-256-cbc -iter 20480 -passout pass:pw -out f", ""},
      {"openssl pkcs8 -topk8 -in ec.pem -v2 aes-256-cbc -v2prf hmacWithSHA512 -iter 20480 -passout pass:pw -out f", ""},
      {"openssl pkcs8 -topk8 -in ec.pem -v2 aes-256-cbc -iter 2000001 -passout pass:pw -out f",
       "PBKDF2 iteration count 2000001 is above the limit of 2000000"},
      {"puttygen -q -t ed25519 --ppk-param kdf=argon2id,memory=8192,time=1000,parallelism=1 -o f "
       "--new-passphrase pw.txt",
       ""},
      {"puttygen -q -t ed25519 --ppk-param kdf=argon2id,memory=8192,passes=611 -o f --new-passphrase pw.txt",
       "Argon2 work (KiB x passes) 5005312 is above the limit of 5000000"},
  };
  EXPECT_EQ(defaults.MaxBcryptRounds, 240);
  EXPECT_EQ(defaults.MaxIterations, 2000000);
  EXPECT_EQ(defaults.MaxArgon2MemoryKiB, 8192);
  EXPECT_EQ(defaults.MaxArgon2Work, 5000000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    ASSERT_EQ(s.Run(c.Command), 0);
    TQsKey key;
    const std::string outcome = LimitOutcome(key, [&] { key.ImportFromFile(s.Path("f"), "pw"); });
    EXPECT_EQ(outcome, *c.Refusal ? std::string("Unsupported key encryption: ") + c.Refusal : "read");
  }
}

// puttygen chooses its Argon2 passes by timing its own hash on the machine
// that writes the file: the first of 1, 2, 3, 5, ..., 144, 233, 377, 610,
// 987, 1597 (each the sum of the two before) that lasts the time asked for.
// Ten times its default time (time=1000) gives 233 passes at 8 MiB on a
// machine like this one, 377 where 233 passes take under a second and 610
// where 377 do; the work limit (memory in KiB times passes) admits them, and
// refuses the next step, 987, before any derivation. The files are
// puttygen's (tests/data/keys/putty-argon2, see its README); the work the
// reader takes from each is read from its refusal under a limit of 1, so no
// admitted file is derived here (CostsAboveTheDerivationLimitsAreRefused
// shows that a file at the limit is read, and
// ToolCostsTimesTenImportUnderTheDefaultLimits reads a time=1000 file made
// on this machine).
TEST(KeyImport, PuttygenPassStepsAgainstTheArgon2WorkLimit) {
  const std::string dir = TestSupport::SourceDir() + "/tests/data/keys/putty-argon2/";
  const struct {
    const char* File;
    std::int64_t MemoryKiB, Passes;
    bool Admitted;
  } rows[] = {
      {"passes89-8m.ppk", 8192, 89, true},     {"passes144-8m.ppk", 8192, 144, true},
      {"time1000-8m.ppk", 8192, 233, true},    {"passes377-8m.ppk", 8192, 377, true},
      {"passes610-8m.ppk", 8192, 610, true},   {"passes987-8m.ppk", 8192, 987, false},
      // At 4 MiB a machine chooses about twice the passes: 987 weigh as
      // 493 over 8 MiB.
      {"passes987-4m.ppk", 4096, 987, true},   {"passes1597-4m.ppk", 4096, 1597, false},
  };
  const TQsKDFLimits defaults;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.File);
    const std::int64_t work = row.MemoryKiB * row.Passes;
    EXPECT_EQ(work <= defaults.MaxArgon2Work, row.Admitted);
    {
      TQsKey key;
      TQsKDFLimits one;
      one.MaxArgon2Work = 1;
      key.SetKDFLimits(one);
      EXPECT_EQ(LimitOutcome(key, [&] { key.ImportFromFile(dir + row.File, "throwaway"); }),
                "Unsupported key encryption: Argon2 work (KiB x passes) " + std::to_string(work) +
                    " is above the limit of 1");
    }
    if (row.Admitted) continue;
    TQsKey key;
    EXPECT_EQ(LimitOutcome(key, [&] { key.ImportFromFile(dir + row.File, "throwaway"); }),
              "Unsupported key encryption: Argon2 work (KiB x passes) " + std::to_string(work) +
                  " is above the limit of 5000000");
  }
}

// The byte-array entry point: each kind of key data, and refusals.
TEST(KeyImport, BytesInEachKeyDataFormat) {
  REQUIRE_BASE_KEYS();
  const TScratch& s = TBaseKeys::Get().S;
  ASSERT_EQ(s.Run("openssl rsa -in rsa.pem -traditional -outform DER -out rsa.der && "
                  "openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec.p8"),
            0);
  TQsKey key;
  key.ImportFromBytes(ASN1TestUtil::ReadFile(s.Path("rsa.der")), kefDefault, aaRSA, false);
  EXPECT_EQ(PublicBlob(key), BaseBlob("rsa"));
  key.ImportFromBytes(ASN1TestUtil::ReadFile(s.Path("ec.p8")), kefPKCS8, aaRSA, false);
  EXPECT_EQ(PublicBlob(key), BaseBlob("ec"));
  EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(Bytes("junk"), kefPKCS8, aaRSA, false); }), seBrokenKey);
  EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(Bytes("junk"), static_cast<TQsKeyExFormat>(7), aaRSA, false); }),
            seWrongDataFormat);
  EXPECT_FALSE(key.GetReady());
}

}  // namespace

}  // namespace key_import_test
