// The key store and the memory store (see QsVaultStorage.h).
#include "keys/store/QsVaultStorage.h"

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStoredForm.h"

namespace {

// Implements the part of a key store that does not depend on where items are kept, plus a store
// that keeps them in memory only. Lists are built on first use, one per kind, and are thrown away
// by Invalidate. Load, save, delete and rename pass through wrappers that take the item's lock,
// then the store's, before calling the back end's Internal method; those that change something
// check the read-only flag first. User checks and PKCS#12 import work on top of the lists, so they
// must not hold the store's lock while they search.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

TQsStorage::TQsStorage() = default;

TQsStorage::~TQsStorage() {
  try {
    // The lists were made with a pointer to this store, so they are freed here while its members,
    // the lock among them, still exist.
    Invalidate();
  } catch (...) {
    // Freeing lists does not raise; nothing may leave a destructor.
  }
}

TQsCustomStorageList* TQsStorage::GetList(TQsStorageKind kind) {
  {
    TLock guard(Lock);
    if (Lists[kind]) return Lists[kind].get();
  }
  // Made and filled outside the store's lock (filling reaches the back end,
  // whose lock comes after list locks); the first list installed wins.
  std::unique_ptr<TQsCustomStorageList> fresh;
  if (kind == skKey)
    fresh = std::make_unique<TQsKeyList>(this);
  else if (kind == skUser)
    fresh = std::make_unique<TQsUserList>(this);
  else
    fresh = std::make_unique<TQsCustomStorageList>(this, kind);
  // Filled before it is installed, so no other thread gets a half-filled list; if filling raises,
  // nothing is installed and the next call starts again.
  fresh->Refresh();
  // Declared after fresh and therefore released before it: a list that lost the race is freed
  // without the store's lock held.
  TLock guard(Lock);
  if (!Lists[kind]) Lists[kind] = std::move(fresh);
  return Lists[kind].get();
}

// The cast holds because GetList makes a TQsKeyList for skKey.
TQsKeyList* TQsStorage::GetKeys() { return static_cast<TQsKeyList*>(GetList(skKey)); }
TQsCustomStorageList* TQsStorage::GetUsers() { return GetList(skUser); }
TQsCustomStorageList* TQsStorage::GetCertificates() { return GetList(skCertificate); }
TQsCustomStorageList* TQsStorage::GetCRLs() { return GetList(skCRL); }

// Pointers obtained from GetList before this call are dead afterwards, so callers must fetch the
// list again.
void TQsStorage::Invalidate() {
  std::unique_ptr<TQsCustomStorageList> dropped[4];
  {
    TLock guard(Lock);
    for (int i = 0; i < 4; ++i) dropped[i] = std::move(Lists[i]);
  }
  // Freed outside the store's lock: freeing takes list and item locks,
  // which come before the store's.
}

bool TQsStorage::GetReadOnly() const {
  TLock guard(Lock);
  return ReadOnly;
}

void TQsStorage::SetReadOnly(bool value) {
  {
    TLock guard(Lock);
    if (value == ReadOnly) return;
    ReadOnly = value;
  }
  Invalidate();
}

void TQsStorage::CheckReadOnly() {
  if (GetReadOnly()) QsUtils::RaiseError(seChangingReadOnlyStorage);
}

void TQsStorage::SetItemClass(TQsStorageKind kind, std::shared_ptr<const TQsStorageItemClass> itemClass) {
  TLock guard(Lock);
  // The key class comes from QsStoredForm wherever it is needed, so one set here would have no
  // effect and is refused.
  if (kind == skKey) QsUtils::RaiseError(seInvalidInputArgs);
  Classes[kind] = std::move(itemClass);
}

const TQsStorageItemClass& TQsStorage::GetItemClass(TQsStorageKind kind) const {
  if (kind == skKey) return QsStoredForm::KeyItemClass();
  TLock guard(Lock);
  if (!Classes[kind]) {
    static const char* const names[4] = {"TQsKey", "TQsUser", "TQsCertificate", "TQsCRL"};
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, names[kind], "none");
  }
  // The reference outlives the guard but not the class: SetItemClass gives up the store's share,
  // so do not keep it across such a call.
  return *Classes[kind];
}

int TQsStorage::KindOfItem(const TQsPersistent* item) const {
  if (QsStoredForm::KeyItemClass().IsInstance(item)) return skKey;
  // The file store gets here from InternalSave while SaveItem holds the same lock, so the lock
  // must be one that its own thread can take again.
  TLock guard(Lock);
  for (int i = 1; i < 4; ++i)
    if (Classes[i] && Classes[i]->IsInstance(item)) return i;
  return -1;
}

// Every back-end call takes the item's lock before the store's (the order
// list, item, store).
void TQsStorage::LoadItem(TQsStorageItem& item) {
  TLock itemGuard(item.GetLock());
  TLock guard(Lock);
  InternalLoad(item);
}

void TQsStorage::SaveItem(TQsStorageItem& item) {
  CheckReadOnly();
  TLock itemGuard(item.GetLock());
  TLock guard(Lock);
  InternalSave(item);
}

void TQsStorage::DeleteItem(TQsStorageItem& item) {
  CheckReadOnly();
  TLock itemGuard(item.GetLock());
  TLock guard(Lock);
  InternalDelete(item);
}

void TQsStorage::RenameItem(TQsStorageItem& item, const std::string& newName, bool mustExist) {
  CheckReadOnly();
  TLock itemGuard(item.GetLock());
  TLock guard(Lock);
  InternalRename(item, newName, mustExist);
}

void TQsStorage::GetNames(TQsStorageKind kind, std::vector<std::string>& names) {
  TLock guard(Lock);
  // Back ends only append, and the file store looks for duplicates in this vector, so it has to
  // start empty.
  names.clear();
  InternalGetNames(kind, names);
}

void TQsStorage::DropStorage() {
  CheckReadOnly();
  // No lock is taken around this call, since the back ends go on to free or clear lists, whose
  // locks come before the store's.
  InternalDropStorage();
}

void TQsStorage::DoCheckUserPass(TQsSSHClientInfo& clientInfo, const std::string& password, bool& accept) {
  // The check lock (not the store's) serialises the checks: the lookup
  // takes list and item locks, which come before the store's.
  TLock guard(CheckLock);
  // A check that arrives already refused skips the lookup, but the handler below is still called.
  if (accept) {
    const auto& userClass = dynamic_cast<const TQsUserItemClass&>(GetItemClass(skUser));
    TQsStorageItem* user = GetUsers()->FindItem(userClass.GetClientUserName(clientInfo));
    // An unknown user gives a null pointer, and the cast of null is null, so a missing user and an
    // item without IQsStorageUser are both refused.
    if (auto* checker = dynamic_cast<IQsStorageUser*>(user))
      checker->CheckPassword(clientInfo, password, accept);
    else
      accept = false;
  }
  if (OnCheckUserPass) OnCheckUserPass(this, clientInfo, password, accept);
}

void TQsStorage::DoCheckUserKey(TQsSSHClientInfo& clientInfo, IQsKeyAccess& key, bool& accept) {
  TLock guard(CheckLock);
  auto* qsKey = dynamic_cast<TQsKey*>(&key);
  // Any other implementation of the key interface is an error for the caller, not a refusal, and
  // is raised even when accept is already false.
  if (!qsKey) QsUtils::RaiseError(seInvalidInputArgs);
  if (accept) {
    const auto& userClass = dynamic_cast<const TQsUserItemClass&>(GetItemClass(skUser));
    TQsStorageItem* user = GetUsers()->FindItem(userClass.GetClientUserName(clientInfo));
    if (auto* checker = dynamic_cast<IQsStorageUser*>(user))
      checker->CheckKey(clientInfo, *qsKey, accept);
    else
      accept = false;
  }
  if (OnCheckUserKey) OnCheckUserKey(this, clientInfo, *qsKey, accept);
}

void TQsStorage::ImportFromPKCS12File(const std::string& fileName, const std::string& password) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromPKCS12Stream(file, password);
}

void TQsStorage::ImportFromPKCS12Stream(TStream& stream, const std::string& password) {
  if (!PKCS12Decoder) throw EQsError("No PKCS#12 decoder is set for the key store", seInvalidInputArgs);
  TQsImportedContents contents = PKCS12Decoder(stream, password);
  ImportPKCS12Contents(contents);
}

void TQsStorage::ImportPKCS12Contents(TQsImportedContents& contents) {
  ImportBags(contents.Keys, *GetKeys());
  ImportBags(contents.Certificates, *GetCertificates());
  ImportBags(contents.CRLs, *GetCRLs());
}

void TQsStorage::ImportBags(std::vector<TQsImportedBag>& bags, TQsCustomStorageList& list) {
  for (TQsImportedBag& bag : bags) {
    if (!bag.Item) continue;
    // An item the list already holds an equal of is skipped before a name is chosen, so it uses up
    // no number.
    if (list.ContainsEqual(*bag.Item)) continue;
    // The friendly name comes from the file: a name the back end refuses
    // (a path for the file store) gives way to the kind-word name.
    std::string name = Trimmed(bag.FriendlyName);
    const std::string kind = list.GetItemKind();
    if (!IsValidItemName(name)) name = kind + "0";
    // With kind word K, a refused name becomes K0, and if that is taken K1, K2 and so on are
    // tried. An accepted name that is taken goes straight to K1. Each item joins the list before
    // the next is named, so two items of one import cannot get the same name.
    for (int counter = 1; list.FindItem(name); ++counter) name = kind + std::to_string(counter);
    bag.Item->SetItemName(name);
    list.AddItem(std::move(bag.Item), true);
  }
}

// There is nothing behind the lists to load from, so an item asked for here is reported as not
// found.
void TQsMemoryStorage::InternalLoad(TQsStorageItem& item) {
  throw EQsError::CreateFmt(seObjectNotFound, QsConsts::sobjnamenotfound,
                            TQsStorageItem::GetItemTypeName(&item).c_str(), item.GetItemName().c_str());
}

void TQsMemoryStorage::InternalDropStorage() {
  for (int kind = skKey; kind <= skCRL; ++kind) {
    // Lists of kinds without a class hold nothing.
    if (kind != skKey) {
      // GetItemClass raises when no class is set, and that exception serves as the test for
      // skipping the kind.
      try {
        GetItemClass(static_cast<TQsStorageKind>(kind));
      } catch (const EQsError&) {
        continue;
      }
    }
    // The items exist only in the lists, so clearing these is what empties the store.
    GetList(static_cast<TQsStorageKind>(kind))->Clear();
  }
}
