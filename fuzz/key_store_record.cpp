// libFuzzer target over the key store's record reader: the input is read as
// the stored form of a key and of a user (plain, and protected with a
// password under the cipher the first byte picks), and as a bare KV record.
// Any failure must be an EQsError or a run-time exception, the item must
// not be left marked as loading; a crash, hang, leak or sanitizer report is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_modules.h"
#include "keys/ssh/QsSSHUtils.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStorage.h"
#include "keys/store/QsVaultStoredForm.h"
#include "rtl/Exceptions.h"

namespace {

// A user whose record is any bytes.
class TFuzzUser : public TQsStorageItem, public IQsStorageUser {
 public:
  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override {
    auto user = std::make_unique<TFuzzUser>();
    user->BindList(list);
    return user;
  }
  bool IsOwnClass(const TQsPersistent* source) const override {
    return dynamic_cast<const TFuzzUser*>(source) != nullptr;
  }
  TBytes WriteRecord(bool) override { return Record; }
  void ReadRecord(const TBytes& record) override {
    Record = record;
    MarkReady(true);
  }
  void CheckPassword(TQsSSHClientInfo&, const std::string&, bool& accept) override { accept = false; }
  void CheckKey(TQsSSHClientInfo&, TQsKey&, bool& accept) override { accept = false; }
  TBytes Record;

 protected:
  void InternalAssign(const TQsPersistent*) override {}
  void FreeData() override { Record.clear(); }
};

class TFuzzUserClass : public TQsUserItemClass {
 public:
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TFuzzUser>(); }
  bool IsInstance(const TQsPersistent* object) const override {
    return dynamic_cast<const TFuzzUser*>(object) != nullptr;
  }
  std::string GetClassName() const override { return "TQsUser"; }
  std::string GetClientUserName(const TQsSSHClientInfo&) const override { return std::string(); }
};

TQsMemoryStorage* Store = nullptr;

template <class F>
void Guarded(TQsStorageItem& item, F&& f) {
  try {
    f();
  } catch (const Exception&) {
  }
  if (item.GetLoading()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  Store = new TQsMemoryStorage();  // lives for the whole run
  Store->SetItemClass(skUser, std::make_shared<TFuzzUserClass>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes input(data, data + size);
  const TQsSymmetricAlgorithm algorithm =
      static_cast<TQsSymmetricAlgorithm>(size ? data[0] % (saTripleDES_cbc + 1) : 0);
  for (const char* password : {"", "fuzz"}) {
    TQsKey key;
    Guarded(key, [&] {
      TBytesStream stream(input);
      Store->ReadItemData(stream, key, algorithm, password);
      if (key.GetReady()) key.EncodeSSH2PublicKeyBlob();
    });
    TFuzzUser user;
    Guarded(user, [&] {
      TBytesStream stream(input);
      Store->ReadItemData(stream, user, algorithm, password);
    });
  }
  try {
    QsStoredForm::ReadRecord(input, algorithm, "fuzz");
  } catch (const Exception&) {
  }
  return 0;
}
