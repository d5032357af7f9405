// Certificates, CRLs and PKCS#12 files in the key stores: files of
// `openssl pkcs12 -export` (with and without friendly names, and a hostile
// one) imported twice into a memory and a file store, and certificates and
// CRLs saved as PEM and read back by a second store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "X509TestPKI.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/store/QsVaultFileStorage.h"
#include "keys/key/QsVaultKey.h"
#include "x509/QsVaultCRL.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsVaultStorageX509.h"

namespace {

template <typename F>
TQsErrorCode KeyTestCode(F&& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  } catch (const Exception&) {
    return seInternalError;
  }
  return seSuccess;
}

#define REQUIRE_PKI() ASSERT_TRUE(TTestPKI::Get().Ok()) << "openssl could not build the test PKI"

std::vector<std::string> Names(TQsCustomStorageList& list) {
  std::vector<std::string> names = list.GetItemNames();
  std::sort(names.begin(), names.end());
  return names;
}

// One store of each kind with the certificate layer's classes.
struct TStores {
  explicit TStores(const std::string& folder) {
    File.SetPath(folder);
    for (TQsStorage* store : {static_cast<TQsStorage*>(&Memory), static_cast<TQsStorage*>(&File)})
      QsVaultStorageX509::InstallX509Classes(*store);
  }
  TQsMemoryStorage Memory;
  TQsFileStorage File;
};

TEST(StorageX509, PKCS12FilesOfOpenSSLImportTwice) {
  REQUIRE_PKI();
  TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("rm -rf p12store && "
                    "openssl pkcs12 -export -in good.pem -inkey good.key -certfile int.pem -name 'my key' "
                    "-passout pass:pw -out named.p12 && "
                    "openssl pkcs12 -export -in ec256.pem -inkey ec256.key -passout pass:pw -out plain.p12 && "
                    "openssl pkcs12 -export -in ed25519.pem -inkey ed25519.key -name ../../x -passout pass:pw "
                    "-out hostile.p12"),
            0);
  TStores stores(pki.Path("p12store"));
  for (TQsStorage* store : {static_cast<TQsStorage*>(&stores.Memory), static_cast<TQsStorage*>(&stores.File)}) {
    SCOPED_TRACE(store == &stores.File ? "file store" : "memory store");
    for (int round = 0; round < 2; ++round) {
      store->ImportFromPKCS12File(pki.Path("named.p12"), "pw");
      store->ImportFromPKCS12File(pki.Path("plain.p12"), "pw");
      store->ImportFromPKCS12File(pki.Path("hostile.p12"), "pw");
    }
    // The second round adds nothing: every item is there already. The
    // memory store keeps any name; the file store refuses one that is a
    // path and names the item by its kind word instead.
    if (store == &stores.File) {
      EXPECT_EQ(Names(*store->GetKeys()), (std::vector<std::string>{"key0", "key1", "my key"}));
      EXPECT_EQ(Names(*store->GetCertificates()), (std::vector<std::string>{"crt0", "crt1", "crt2", "my key"}));
    } else {
      EXPECT_EQ(Names(*store->GetKeys()), (std::vector<std::string>{"../../x", "key0", "my key"}));
      EXPECT_EQ(Names(*store->GetCertificates()), (std::vector<std::string>{"../../x", "crt0", "crt1", "my key"}));
    }
    auto* named = dynamic_cast<TQsCertificate*>(store->GetCertificates()->GetItemByName("my key"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetSubject(), "good");
    EXPECT_TRUE(named->GetKey().GetIsPrivate());
    auto* key = dynamic_cast<TQsKey*>(store->GetKeys()->GetItemByName("my key"));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->GetIsPrivate());
    EXPECT_TRUE(key->IsEqual(&named->GetKey()));
  }
  // Nothing of the hostile name left the store's folder.
  struct stat st {};
  EXPECT_NE(::stat(pki.Path("x.key").c_str(), &st), 0);
  EXPECT_NE(::stat(pki.Path("../x.key").c_str(), &st), 0);
  EXPECT_NE(::stat(pki.Path("x.crt").c_str(), &st), 0);

  // A second file store on the folder reads every item back; the keys are
  // private (PKCS#8 files under the store's empty password).
  TQsFileStorage again;
  QsVaultStorageX509::InstallX509Classes(again);
  again.SetPath(pki.Path("p12store"));
  EXPECT_EQ(Names(*again.GetKeys()), (std::vector<std::string>{"key0", "key1", "my key"}));
  for (int i = 0; i < again.GetKeys()->GetCount(); ++i) {
    auto* key = dynamic_cast<TQsKey*>(again.GetKeys()->GetItem(i));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->GetIsPrivate());
    EXPECT_TRUE(stores.File.GetKeys()->ContainsEqual(*key));
  }
  // Certificates come back as written (PEM holds no private key: the
  // keys are items of their own).
  ASSERT_EQ(again.GetCertificates()->GetCount(), 4);
  for (const std::string& name : Names(*again.GetCertificates())) {
    auto* back = dynamic_cast<TQsCertificate*>(again.GetCertificates()->GetItemByName(name));
    auto* original = dynamic_cast<TQsCertificate*>(stores.File.GetCertificates()->GetItemByName(name));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(back->GetRawData(), original->GetRawData()) << name;
  }
  // A wrong password is the processor's error, and adds nothing.
  EXPECT_NE(KeyTestCode([&] { stores.Memory.ImportFromPKCS12File(pki.Path("named.p12"), "nope"); }), seSuccess);
  EXPECT_EQ(stores.Memory.GetKeys()->GetCount(), 3);
}

TEST(StorageX509, CertificatesAndCRLsAreSavedAsPEMAndReadBack) {
  REQUIRE_PKI();
  TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("rm -rf certstore"), 0);
  {
    TStores stores(pki.Path("certstore"));
    for (const char* name : {"root", "good", "edleaf"}) {
      auto certificate = pki.Certificate(name);
      certificate->SetItemName(name);
      stores.File.GetCertificates()->AddItem(std::move(certificate));
    }
    for (const char* name : {"int", "root"}) {
      auto crl = std::make_unique<TQsCRL>();
      crl->ImportFromFile(pki.Path(std::string(name) + ".crl"));
      crl->SetItemName(name);
      stores.File.GetCRLs()->AddItem(std::move(crl));
    }
  }
  EXPECT_EQ(pki.Capture("head -1 certstore/good.crt"), "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(pki.Capture("head -1 certstore/int.crl"), "-----BEGIN X509 CRL-----\n");
  // openssl reads the stored files.
  EXPECT_EQ(pki.Run("openssl x509 -in certstore/good.crt -noout && openssl crl -in certstore/int.crl -noout"), 0);
  // A DER certificate put into the folder by hand is read too.
  ASSERT_EQ(pki.Run("openssl x509 -in ecleaf.pem -outform DER -out certstore/hand.crt"), 0);

  TQsFileStorage store;
  QsVaultStorageX509::InstallX509Classes(store);
  store.SetPath(pki.Path("certstore"));
  EXPECT_EQ(Names(*store.GetCertificates()), (std::vector<std::string>{"edleaf", "good", "hand", "root"}));
  EXPECT_EQ(Names(*store.GetCRLs()), (std::vector<std::string>{"int", "root"}));
  for (const char* name : {"root", "good", "edleaf", "ecleaf"}) {
    auto expected = pki.Certificate(name);
    const char* stored = std::string(name) == "ecleaf" ? "hand" : name;
    EXPECT_TRUE(store.GetCertificates()->GetItemByName(stored)->IsEqual(expected.get())) << name;
  }
  auto* crl = dynamic_cast<TQsCRL*>(store.GetCRLs()->GetItemByName("int"));
  ASSERT_NE(crl, nullptr);
  EXPECT_TRUE(crl->IsEqual(&pki.CRL("int")));
  auto revoked = pki.Certificate("revoked");
  TQsCRLReason reason;
  EXPECT_TRUE(crl->IsRevoked(*revoked, reason));
  // A damaged file is the reader's error.
  ASSERT_EQ(pki.Run("echo garbage > certstore/bad.crl"), 0);
  store.Invalidate();
  EXPECT_NE(KeyTestCode([&] { store.GetCRLs()->GetItemByName("bad"); }), seSuccess);
}

}  // namespace
