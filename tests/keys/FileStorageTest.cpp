// The file key store: file names and folders, listing, renaming, file
// modes, refused names, the password change (all or nothing) and dropping.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>

#include "StorageTestUtil.h"
#include "base/QsConsts.h"
#include "keys/store/QsVaultFileStorage.h"
#include "keys/store/QsVaultModule.h"

// This file's own names: test files compile several to one translation unit.
namespace file_storage_test {

using namespace StorageTestUtil;

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string FileText(const std::string& path) {
  const TBytes b = ASN1TestUtil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct FileStorage : ::testing::Test {
  FileStorage() {
    GiveClasses(Store);
    Store.SetPath(Scratch.Dir);
  }
  TQsStorageItem* AddUser(TQsStorage& store, const std::string& name, const std::string& password = "pw") {
    auto user = User(name, password);
    user->SetItemName(name);
    return store.GetUsers()->AddItem(std::move(user));
  }
  TScratch Scratch;
  TQsFileStorage Store;
};

TEST_F(FileStorage, DefaultsNameFilesUnderTheStartupDirectory) {
  TQsFileStorage store;
  const std::string startup = QsVault::StartupDirectory();
  ASSERT_FALSE(startup.empty());
  EXPECT_EQ(store.GetPath(), ".");
  EXPECT_EQ(store.GetAlgorithm(), saTripleDES_cbc);
  EXPECT_EQ(store.GetPassword(), "");
  const std::string base = startup + (startup.back() == '/' ? "" : "/") + "./";
  EXPECT_EQ(store.GetFileName(skKey, "k1"), base + "k1.key");
  EXPECT_EQ(store.GetFileName(skUser, "u1"), base + "u1.usr");
  EXPECT_EQ(store.GetFileName(skCertificate, "c"), base + "c.crt");
  EXPECT_EQ(store.GetFileName(skCRL, "r"), base + "r.crl");
  store.SetPath("");
  EXPECT_EQ(store.GetFileName(skKey, "k1"), "/k1.key");
  store.SetPath("/abs/dir/");
  EXPECT_EQ(store.GetFileName(skKey, "k1"), "/abs/dir/k1.key");
  EXPECT_EQ(CodeOf([&] { store.GetFileName(skKey, ""); }), seNullName);
}

TEST_F(FileStorage, ItemsGoToFilesWithPrivateModesAndComeBack) {
  const std::string folder = Scratch.Path("a/b/store");
  Store.SetPath(folder);
  EXPECT_EQ(Store.GetUsers()->GetCount(), 0);  // a missing folder lists nothing
  AddUser(Store, "u1");
  auto key = PublicKey();
  key->SetItemName("k1");
  Store.GetKeys()->AddItem(std::move(key));
  auto cert = std::make_unique<TTestText>();
  cert->Set("certificate text");
  cert->SetItemName("c1");
  Store.GetCertificates()->AddItem(std::move(cert));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"c1.crt", "k1.key", "u1.usr"}));
  EXPECT_EQ(ModeOf(folder), 0700);
  EXPECT_EQ(ModeOf(Scratch.Path("a")), 0700);
  EXPECT_EQ(ModeOf(folder + "/u1.usr"), 0600);
  EXPECT_EQ(ModeOf(folder + "/k1.key"), 0600);
  EXPECT_EQ(FileText(folder + "/u1.usr").substr(0, 4), "KVP2");
  EXPECT_EQ(FileText(folder + "/c1.crt"), "-----BEGIN TEST-----\ncertificate text\n-----END TEST-----\n");

  // A second store on the folder reads every item from its file.
  TQsFileStorage other;
  GiveClasses(other);
  other.SetPath(folder);
  EXPECT_EQ(other.GetUsers()->GetItemNames(), std::vector<std::string>{"u1"});
  auto* user = static_cast<TTestUser*>(other.GetUsers()->GetItemByName("U1"));
  EXPECT_EQ(user->UserName, "u1");
  EXPECT_TRUE(other.GetKeys()->GetItemByName("k1")->IsEqual(Store.GetKeys()->GetItem(0)));
  EXPECT_EQ(static_cast<TTestText*>(other.GetCertificates()->GetItem(0))->Text, "certificate text");
  // A vanished file: the store's not-found error.
  ::unlink((folder + "/u1.usr").c_str());
  other.Invalidate();
  EXPECT_EQ(other.GetUsers()->GetCount(), 0);
  TQsFileStorage third;
  GiveClasses(third);
  third.SetPath(folder);
  WriteText(folder + "/gone.usr", "");
  EXPECT_EQ(third.GetUsers()->GetCount(), 1);
  EXPECT_EQ(CodeOf([&] { third.GetUsers()->GetItem(0); }), seObjectNotFound);
}

// Key files put into the folder by hand (PEM written by openssl, one
// plain and one under the store's password) are read as the store's keys.
TEST_F(FileStorage, KeyFilesPutInByHandAreRead) {
  ASSERT_EQ(Scratch.Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && "
                        "openssl pkey -in ec.pem -out ec.key.tmp -traditional && mv ec.key.tmp hand1.key && "
                        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem && "
                        "openssl pkcs8 -topk8 -in rsa.pem -v2 aes-256-cbc -passout pass:storepw -out hand2.key && "
                        "openssl pkey -in ec.pem -pubout -out ecpub.pem && openssl pkey -in rsa.pem -pubout -out rsapub.pem"),
            0);
  Store.SetPassword("storepw");
  auto* ec = static_cast<TQsKey*>(Store.GetKeys()->GetItemByName("hand1"));
  auto* rsa = static_cast<TQsKey*>(Store.GetKeys()->GetItemByName("hand2"));
  ASSERT_NE(ec, nullptr);
  ASSERT_NE(rsa, nullptr);
  EXPECT_TRUE(ec->GetIsPrivate());
  EXPECT_TRUE(rsa->GetIsPrivate());
  TQsKey ecPub, rsaPub;
  ecPub.ImportFromFile(Scratch.Path("ecpub.pem"), "");
  rsaPub.ImportFromFile(Scratch.Path("rsapub.pem"), "");
  EXPECT_EQ(ec->EncodeSSH2PublicKeyBlob(), ecPub.EncodeSSH2PublicKeyBlob());
  EXPECT_EQ(rsa->EncodeSSH2PublicKeyBlob(), rsaPub.EncodeSSH2PublicKeyBlob());
}

TEST_F(FileStorage, ListingMatchesTheExtensionExactly) {
  WriteText(Scratch.Path("a.usr"), "x");
  WriteText(Scratch.Path("b.USR"), "x");
  WriteText(Scratch.Path("c.usr.tmp"), "x");
  WriteText(Scratch.Path("d.key"), "x");
  ::mkdir(Scratch.Path("e.usr").c_str(), 0700);
  EXPECT_EQ(Store.GetUsers()->GetItemNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(Store.GetKeys()->GetItemNames(), std::vector<std::string>{"d"});
  Store.SetUserExt("USR");  // capital letters match no file
  EXPECT_EQ(Store.GetUsers()->GetCount(), 0);
}

TEST_F(FileStorage, SettingsInvalidateTheListsOnAnyTextChange) {
  AddUser(Store, "u1");
  TQsCustomStorageList* before = Store.GetUsers();
  Store.SetPath(Scratch.Dir);
  EXPECT_EQ(Store.GetUsers(), before);  // same text: kept
  Store.SetPath(Scratch.Dir + " ");
  EXPECT_EQ(Store.GetPath(), Scratch.Dir);  // stored trimmed, lists dropped
  EXPECT_EQ(Store.GetUsers()->GetCount(), 1);

  TQsFileStorage copy;
  copy.SetPassword("pw");
  copy.Assign(Store);
  EXPECT_EQ(copy.GetPath(), Scratch.Dir);
  EXPECT_EQ(copy.GetPassword(), "");
}

TEST_F(FileStorage, RenamingMovesTheFileAndNeverOverwrites) {
  TQsStorageItem* k1 = AddUser(Store, "k1");
  AddUser(Store, "k3");
  k1->SetItemName("k2");
  EXPECT_EQ(FilesIn(Scratch.Dir), (std::vector<std::string>{"k2.usr", "k3.usr"}));
  // A file that appeared after the listing is not overwritten.
  WriteText(Scratch.Path("k4.usr"), "someone else's file");
  try {
    k1->SetItemName("k4");
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seObjectAlreadyExists);
    EXPECT_STREQ(e.what(), "An object named k4 already exists");
  }
  EXPECT_EQ(FileText(Scratch.Path("k4.usr")), "someone else's file");
  EXPECT_EQ(FilesIn(Scratch.Dir), (std::vector<std::string>{"k2.usr", "k3.usr", "k4.usr"}));
  EXPECT_EQ(k1->GetItemName(), "k2");
  // Listed names are duplicates for the list.
  Store.Invalidate();
  TQsStorageItem* k2 = Store.GetUsers()->GetItemByName("k2");
  EXPECT_EQ(CodeOf([&] { k2->SetItemName("K4"); }), seDuplicateObjName);
}

// Names from outside (item names, PKCS#12 friendly names) never reach a
// path outside the folder.
TEST_F(FileStorage, NamesThatAreNotPlainFileNamesAreRefused) {
  const std::string folder = Scratch.Path("store");
  Store.SetPath(folder);
  for (const std::string& name : {std::string("../evil"), std::string("a/b"), std::string(".."),
                                  std::string("."), std::string("x\0y", 3)}) {
    auto user = User("u", "p");
    user->SetItemName(name);
    EXPECT_EQ(CodeOf([&] { Store.GetUsers()->AddItem(*user, true); }), seInvalidInputArgs) << name;
  }
  Store.SetPKCS12Decoder([](TStream&, const std::string&) {
    TQsImportedContents contents;
    contents.Keys.push_back({PublicKey(), "../../escaped"});
    auto cert = std::make_unique<TTestText>();
    cert->Set("c");
    contents.Certificates.push_back({std::move(cert), "/etc/passwd"});
    return contents;
  });
  TMemoryStream input;
  Store.ImportFromPKCS12Stream(input, "");
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"crt0.crt", "key0.key"}));
  EXPECT_EQ(FilesIn(Scratch.Dir), std::vector<std::string>{"store"});
}

TEST_F(FileStorage, AFailedSaveKeepsTheFormerFile) {
  TQsStorageItem* item = AddUser(Store, "u1", "old");
  const std::string before = FileText(Scratch.Path("u1.usr"));
  TTestUser::FailWrites = true;
  EXPECT_NE(CodeOf([&] { static_cast<TTestUser*>(item)->Set("u1", "new"); }), seSuccess);
  TTestUser::FailWrites = false;
  EXPECT_EQ(FileText(Scratch.Path("u1.usr")), before);
  EXPECT_EQ(FilesIn(Scratch.Dir), std::vector<std::string>{"u1.usr"});
}

TEST_F(FileStorage, ChangePasswordReprotectsEveryKeyAndUserFile) {
  AddUser(Store, "u1", "a");
  AddUser(Store, "u2", "b");
  auto key = PublicKey();
  key->SetItemName("k1");
  Store.GetKeys()->AddItem(std::move(key));
  auto privateKey = std::make_unique<TQsKey>();
  privateKey->Generate(aaRSA, 512);
  privateKey->SetItemName("k2");
  Store.GetKeys()->AddItem(std::move(privateKey));
  Store.ChangePassword("new pw");
  EXPECT_EQ(Store.GetPassword(), "new pw");
  EXPECT_EQ(FilesIn(Scratch.Dir), (std::vector<std::string>{"k1.key", "k2.key", "u1.usr", "u2.usr"}));
  EXPECT_EQ(ModeOf(Scratch.Path("u1.usr")), 0600);
  for (const char* password : {"", "new pw"}) {
    TQsFileStorage reader;
    GiveClasses(reader);
    reader.SetPath(Scratch.Dir);
    reader.SetPassword(password);
    const bool right = std::string(password) == "new pw";
    EXPECT_EQ(CodeOf([&] { reader.GetUsers()->GetItemByName("u1"); }), right ? seSuccess : seWrongDataFormat);
    // A public key file is PKCS#1 without protection; a private one is
    // PKCS#8 under the store's password.
    EXPECT_EQ(CodeOf([&] { reader.GetKeys()->GetItemByName("k1"); }), seSuccess);
    // Without the password the private key file says so.
    EXPECT_EQ(CodeOf([&] { reader.GetKeys()->GetItemByName("k2"); }), right ? seSuccess : sePasswordNotSpecified);
  }
  EXPECT_EQ(FileText(Scratch.Path("k2.key")).substr(0, 37), "-----BEGIN ENCRYPTED PRIVATE KEY-----");
  EXPECT_EQ(FileText(Scratch.Path("u1.usr")).substr(0, 4), "KVE2");
  // The same password again: nothing to do. A read-only store refuses.
  Store.ChangePassword("new pw");
  Store.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { Store.ChangePassword("x"); }), seChangingReadOnlyStorage);
}

// A store whose n-th rename fails.
class TFailingRenameStorage : public TQsFileStorage {
 public:
  int FailAt = -1;
  int Renames = 0;

 protected:
  void RenameFile(const std::string& from, const std::string& to) override {
    if (Renames++ == FailAt) throw EOSError("injected rename failure");
    TQsFileStorage::RenameFile(from, to);
  }
};

// A failed change leaves every file under the old password and no
// temporary file: a damaged file stops it before anything is swapped, a
// failing rename is undone.
TEST_F(FileStorage, AFailedPasswordChangeLeavesEveryFileAsItWas) {
  for (int failAt : {-2, 0, 1, 2, 3, 5}) {
    TScratch scratch;
    TFailingRenameStorage store;
    GiveClasses(store);
    // The test user's record carries its password only when asked to.
    store.SetStoreUserPassword(true);
    store.SetPath(scratch.Dir);
    store.SetPassword("old");
    for (const char* name : {"u1", "u2", "u3"}) AddUser(store, name, name);
    std::map<std::string, std::string> before;
    for (const std::string& f : FilesIn(scratch.Dir)) before[f] = FileText(scratch.Path(f));
    if (failAt == -2) WriteText(scratch.Path("u4.usr"), "KVE2 damaged");
    store.FailAt = failAt;
    EXPECT_ANY_THROW(store.ChangePassword("new")) << failAt;
    EXPECT_EQ(store.GetPassword(), "old");
    std::vector<std::string> expected = {"u1.usr", "u2.usr", "u3.usr"};
    if (failAt == -2) expected.push_back("u4.usr");
    EXPECT_EQ(FilesIn(scratch.Dir), expected) << failAt;
    for (const auto& [file, text] : before) EXPECT_EQ(FileText(scratch.Path(file)), text) << failAt << file;
    store.Invalidate();
    EXPECT_EQ(static_cast<TTestUser*>(store.GetUsers()->GetItemByName("u2"))->Password, "u2");
  }
}

TEST_F(FileStorage, ClearAndDropRemoveTheFiles) {
  const std::string folder = Scratch.Path("drop");
  Store.SetPath(folder);
  AddUser(Store, "u1");
  AddUser(Store, "u2");
  Store.GetUsers()->Clear();
  EXPECT_TRUE(FilesIn(folder).empty());
  AddUser(Store, "u3");
  auto key = PublicKey();
  key->SetItemName("k");
  Store.GetKeys()->AddItem(std::move(key));
  Store.DropStorage();
  EXPECT_EQ(ModeOf(folder), -1);  // the empty folder went too
  // A folder with other files stays.
  AddUser(Store, "u4");
  WriteText(folder + "/notes.txt", "keep");
  Store.DropStorage();
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"notes.txt"});
}

}  // namespace

}  // namespace file_storage_test
