// Item classes for the key-store tests: a user and a PEM-text item that
// stand for the user and certificate classes of the higher layers, and
// small helpers.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "ASN1TestUtil.h"
#include "KeyTestUtil.h"
#include "base/QsUtils.h"
#include "keys/ssh/QsSSHUtils.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStorage.h"
#include "keys/store/QsVaultStoredForm.h"

namespace StorageTestUtil {

using ASN1TestUtil::TScratch;

using KeyTestUtil::Bytes;
using KeyTestUtil::CodeOf;

// A user: a name, a password, and a record "name\0password".
class TTestUser : public TQsStorageItem, public IQsStorageUser {
 public:
  explicit TTestUser(TQsStorageList* list = nullptr) : TQsStorageItem(list) {}
  ~TTestUser() override { TTestUser::FreeData(); }
  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override {
    return std::make_unique<TTestUser>(list);
  }
  bool IsOwnClass(const TQsPersistent* source) const override {
    return dynamic_cast<const TTestUser*>(source) != nullptr;
  }
  bool IsEqual(const TQsPersistent* other) override {
    auto* user = dynamic_cast<const TTestUser*>(other);
    return user && user->UserName == UserName;
  }
  void Set(const std::string& user, const std::string& password) {
    {
      TLock guard(GetLock());
      UserName = user;
      Password = password;
      MarkReady(true);
    }
    SaveToStorage();
  }
  TBytes WriteRecord(bool storePassword) override {
    if (FailWrites) QsUtils::RaiseError(seInternalError);
    std::string record = "user record:" + UserName + std::string(1, '\0') + (storePassword ? Password : std::string());
    return TBytes(record.begin(), record.end());
  }
  void ReadRecord(const TBytes& record) override {
    const std::string text(record.begin(), record.end());
    const std::size_t zero = text.find('\0');
    if (zero == std::string::npos || text.compare(0, 12, "user record:") != 0) QsUtils::RaiseError(seWrongDataFormat);
    UserName = text.substr(12, zero - 12);
    Password = text.substr(zero + 1);
    MarkReady(true);
  }
  void CheckPassword(TQsSSHClientInfo&, const std::string& password, bool& accept) override {
    accept = password == Password;
  }
  void CheckKey(TQsSSHClientInfo&, TQsKey&, bool& accept) override { accept = false; }

  std::string UserName, Password;
  static inline std::atomic<bool> FailWrites{false};

 protected:
  void InternalAssign(const TQsPersistent* source) override {
    auto* user = static_cast<const TTestUser*>(source);
    UserName = user->UserName;
    Password = user->Password;
    MarkReady(user->GetReady());
  }
  void FreeData() override {
    UserName.clear();
    Password.clear();
  }
};

class TTestUserClass : public TQsUserItemClass {
 public:
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TTestUser>(); }
  bool IsInstance(const TQsPersistent* object) const override {
    return dynamic_cast<const TTestUser*>(object) != nullptr;
  }
  std::string GetClassName() const override { return "TQsUser"; }
  std::string GetClientUserName(const TQsSSHClientInfo& clientInfo) const override {
    ++Lookups;
    return clientInfo.GetUserName();
  }
  mutable std::atomic<int> Lookups{0};
};

// A PEM-text item ("TEST" label), standing for certificates.
class TTestText : public TQsStorageItem {
 public:
  explicit TTestText(TQsStorageList* list = nullptr) : TQsStorageItem(list) {}
  ~TTestText() override { TTestText::FreeData(); }
  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override {
    return std::make_unique<TTestText>(list);
  }
  bool IsOwnClass(const TQsPersistent* source) const override {
    return dynamic_cast<const TTestText*>(source) != nullptr;
  }
  bool IsEqual(const TQsPersistent* other) override {
    auto* text = dynamic_cast<const TTestText*>(other);
    return text && text->Text == Text;
  }
  void Set(const std::string& text) {
    {
      TLock guard(GetLock());
      Text = text;
      MarkReady(true);
    }
    SaveToStorage();
  }
  std::string Text;

 protected:
  void InternalAssign(const TQsPersistent* source) override {
    Text = static_cast<const TTestText*>(source)->Text;
    MarkReady(source && static_cast<const TTestText*>(source)->GetReady());
  }
  void FreeData() override { Text.clear(); }
};

class TTestTextClass : public TQsStorageItemClass {
 public:
  explicit TTestTextClass(std::string className) : ClassName(std::move(className)) {}
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TTestText>(); }
  bool IsInstance(const TQsPersistent* object) const override {
    return dynamic_cast<const TTestText*>(object) != nullptr;
  }
  std::string GetClassName() const override { return ClassName; }
  void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&,
                 bool) const override {
    const std::string pem = "-----BEGIN TEST-----\n" + static_cast<TTestText&>(item).Text + "\n-----END TEST-----\n";
    stream.WriteBuffer(pem.data(), static_cast<std::int64_t>(pem.size()));
  }
  void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm, const std::string&) const override {
    std::string text(static_cast<std::size_t>(stream.GetSize() - stream.GetPosition()), '\0');
    stream.ReadBuffer(&text[0], static_cast<std::int64_t>(text.size()));
    auto& target = static_cast<TTestText&>(item);
    target.Text = TQsStorageItem::ExtractPEM(text, "TEST");
    target.MarkReady(true);
  }
  std::string ClassName;
};

// Gives a store the test user and text classes (certificates use the text
// class; CRLs are left without a class).
inline void GiveClasses(TQsStorage& store) {
  store.SetItemClass(skUser, std::make_shared<TTestUserClass>());
  store.SetItemClass(skCertificate, std::make_shared<TTestTextClass>("TQsCertificate"));
}

// A public RSA key (made once per process, copied for each use).
inline std::unique_ptr<TQsKey> PublicKey(int which = 0) {
  static TBytes blobs[3];
  TBytes& blob = blobs[which % 3];
  if (blob.empty()) {
    TQsKey generated;
    generated.Generate(aaRSA, 512);
    blob = generated.EncodeSSH2PublicKeyBlob();
  }
  auto key = std::make_unique<TQsKey>();
  key->ImportSSH2PublicKeyBlob(blob);
  return key;
}

inline std::unique_ptr<TTestUser> User(const std::string& name, const std::string& password) {
  auto user = std::make_unique<TTestUser>();
  user->Set(name, password);
  return user;
}

inline int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace StorageTestUtil
