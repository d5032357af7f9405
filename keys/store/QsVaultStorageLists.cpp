// Storage lists (see QsVaultStorageLists.h).
#include "keys/store/QsVaultStorageLists.h"

#include <mutex>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "keys/store/QsVaultStorage.h"
#include "keys/store/QsVaultStoredForm.h"
#include "rtl/FormatSettings.h"

namespace {

// Indexed by the TQsStorageKind value, so the order must follow the enum: skKey is 0 and gives
// "key", skCRL is 3 and gives "crl".
const char* const KindWords[4] = {"key", "usr", "crt", "crl"};

}  // namespace

std::string TQsStorageItemClass::GetTypeName() const {
  const std::string name = GetClassName();
  // Cuts the first three characters without looking at them: "TQsKey" gives "Key", and a name of
  // three characters or fewer gives an empty word.
  return name.size() > 3 ? name.substr(3) : std::string();
}

TQsCustomStorageList::TQsCustomStorageList(TQsStorage* store, TQsStorageKind kind) : Store(store), Kind(kind) {}

TQsCustomStorageList::~TQsCustomStorageList() {
  TLock guard(Lock);
  while (!Entries.empty()) {
    TQsStorageItem* item = Entries.back().Item;
    Entries.pop_back();
    if (item) {
      // The entry is already gone and the item unbound before the delete, so nothing still refers
      // to the list while the item is destroyed.
      item->BindList(nullptr);
      delete item;
    }
  }
}

std::string TQsCustomStorageList::GetItemKind() const { return KindWords[Kind]; }

const TQsStorageItemClass& TQsCustomStorageList::GetItemClass() const {
  if (Store) return Store->GetItemClass(Kind);
  if (Kind == skKey) return QsStoredForm::KeyItemClass();
  throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, KindWords[Kind], "none");
}

int TQsCustomStorageList::GetCount() const {
  TLock guard(Lock);
  return static_cast<int>(Entries.size());
}

// Linear search that takes no lock itself, so callers hold Lock. It compares entry names only and
// never loads an item.
int TQsCustomStorageList::FindIndex(const std::string& name) const {
  for (std::size_t i = 0; i < Entries.size(); ++i)
    if (SameTextAscii(Entries[i].Name, name)) return static_cast<int>(i);
  return -1;
}

// The one place where an entry known by name turns into a loaded item; callers hold Lock. A first
// access may therefore reach the store and raise, while later ones return the same pointer, which
// the list keeps owning.
TQsStorageItem* TQsCustomStorageList::ItemAt(int index) {
  if (index < 0 || index >= static_cast<int>(Entries.size())) QsUtils::RaiseError(seInvalidInputArgs);
  TEntry& entry = Entries[static_cast<std::size_t>(index)];
  if (entry.Item) {
    entry.Item->BindList(this);
    return entry.Item;
  }
  std::unique_ptr<TQsStorageItem> item = GetItemClass().NewItem();
  // LoadItem is handed only the item, so the entry's name has to be on it before the load.
  item->BindName(entry.Name);
  item->BindList(this);
  // Entry set before loading, so that a failed load keeps nothing
  // half-made in the entry.
  TQsStorageItem* raw = item.get();
  try {
    LoadItem(*raw);
  } catch (...) {
    raw->BindList(nullptr);
    throw;
  }
  // Reached only when the load succeeded. After a failure the unique_ptr frees the item and the
  // entry keeps its name with a null Item, so the next access tries again.
  entry.Item = item.release();
  return raw;
}

TQsStorageItem* TQsCustomStorageList::GetItem(int index) {
  TLock guard(Lock);
  return ItemAt(index);
}

void TQsCustomStorageList::SetItem(int index, const TQsStorageItem& item) {
  TLock guard(Lock);
  if (!GetItemClass().IsInstance(&item))
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass,
                              GetItemClass().GetClassName().c_str(), QsFunctions::ClassNameOf(&item).c_str());
  ItemAt(index)->Assign(&item);
}

TQsStorageItem* TQsCustomStorageList::FindItem(const std::string& name) {
  TLock guard(Lock);
  const int index = FindIndex(name);
  // nullptr means only that the name is absent. A name that is present but cannot be loaded raises
  // from ItemAt instead.
  return index < 0 ? nullptr : ItemAt(index);
}

TQsStorageItem* TQsCustomStorageList::GetItemByName(const std::string& name) {
  TQsStorageItem* item = FindItem(name);
  if (!item)
    throw EQsError::CreateFmt(seObjectNotFound, QsConsts::sobjnamenotfound, GetItemClass().GetTypeName().c_str(),
                              name.c_str());
  return item;
}

std::vector<std::string> TQsCustomStorageList::GetItemNames() const {
  TLock guard(Lock);
  std::vector<std::string> names;
  names.reserve(Entries.size());
  for (const TEntry& entry : Entries) names.push_back(entry.Name);
  return names;
}

int TQsCustomStorageList::IndexOfItem(const TQsStorageItem* item) const {
  TLock guard(Lock);
  // Entries known by name only hold a null Item, so without this test a null argument would match
  // the first of them.
  if (!item) return -1;
  for (std::size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Item == item) return static_cast<int>(i);
  return -1;
}

void TQsCustomStorageList::CheckItemName(const std::string& name, bool checkDuplicates) {
  TLock guard(Lock);
  // A list without a store accepts an empty name, though with checkDuplicates a second empty name
  // still counts as a duplicate.
  if (name.empty() && Store) QsUtils::RaiseError(seObjNameMissing);
  // By entry name: an entry known by name only is a duplicate too, and
  // checking it needs no load.
  if (checkDuplicates && FindIndex(name) >= 0) QsUtils::RaiseError(seDuplicateObjName);
}

// Called with this list's Lock held and before item is bound to its new list. The entry keeps its
// name and position and only its pointer changes; when no entry holds item, nothing happens.
void TQsCustomStorageList::LeaveClone(TQsStorageItem& item) {
  for (TEntry& entry : Entries)
    if (entry.Item == &item) {
      std::unique_ptr<TQsPersistent> copy = item.Clone();
      auto* clone = static_cast<TQsStorageItem*>(copy.release());
      clone->BindList(this);
      entry.Item = clone;
      return;
    }
}

void TQsCustomStorageList::AddItem(TQsStorageItem& item, bool checkDuplicates) {
  const TQsStorageItemClass& itemClass = GetItemClass();
  if (!itemClass.IsInstance(&item))
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, itemClass.GetClassName().c_str(),
                              QsFunctions::ClassNameOf(&item).c_str());
  // Both lists' locks, in one order for all threads (std::lock avoids the
  // cycle two opposite moves would make), before the item's.
  TQsStorageList* const oldBase = item.GetStorageList();
  // Null when the item has no list or one of another type; then only this list's lock is taken and
  // no clone is left behind.
  auto* old = dynamic_cast<TQsCustomStorageList*>(oldBase);
  std::unique_lock<TCriticalSection> mine(Lock, std::defer_lock);
  std::unique_lock<TCriticalSection> theirs;
  if (old && old != this) {
    theirs = std::unique_lock<TCriticalSection>(old->Lock, std::defer_lock);
    std::lock(mine, theirs);
  } else {
    mine.lock();
  }
  // The former list was read before any lock was held. If another thread moved the item since, the
  // wrong list is locked, so the call gives up before changing anything.
  if (item.GetStorageList() != oldBase) QsUtils::RaiseError(seInvalidInputArgs);  // moved meanwhile
  const std::string name = item.GetItemName();
  CheckItemName(name, checkDuplicates);
  TLock itemGuard(item.GetLock());
  item.SetReady(true);
  // Saving comes before either list is touched: if the store refuses, the former list still holds
  // the item and no entry is added here.
  SaveItem(item);
  if (old && old != this) old->LeaveClone(item);
  item.BindList(this);
  Entries.push_back(TEntry{name, &item});
}

TQsStorageItem* TQsCustomStorageList::AddItem(std::unique_ptr<TQsStorageItem> item, bool checkDuplicates) {
  if (!item) QsUtils::RaiseError(seInvalidInputArgs);
  AddItem(*item, checkDuplicates);
  // Ownership is given up only after the other overload has returned, so an item it refuses is
  // freed here.
  return item.release();
}

void TQsCustomStorageList::RenameItem(TQsStorageItem& item, const std::string& newName) {
  TLock guard(Lock);
  // The item's own entry counts as well, so a change of case alone, such as "Main" to "MAIN",
  // raises seDuplicateObjName.
  CheckItemName(newName, true);
  TLock itemGuard(item.GetLock());
  const int index = IndexOfItem(&item);
  // An item no entry holds yet is taken in under the new name, and is saved first if it is ready.
  if (index < 0) {
    if (item.GetReady()) {
      item.BindName(newName);
      SaveItem(item);
    }
    Entries.push_back(TEntry{newName, &item});
    item.BindList(this);
    return;
  }
  const std::string current = item.GetItemName();
  if (!current.empty()) {
    RenameInStorage(item, newName, item.GetReady());
  } else if (item.GetReady()) {
    item.BindName(newName);
    SaveItem(item);
  }
  // Changed last, so that an error from the store leaves the entry under its old name.
  Entries[static_cast<std::size_t>(index)].Name = newName;
}

std::unique_ptr<TQsStorageItem> TQsCustomStorageList::RemoveItem(TQsStorageItem* item) {
  if (!item) return nullptr;
  TLock guard(Lock);
  TLock itemGuard(item->GetLock());
  const int index = IndexOfItem(item);
  if (index >= 0) {
    // The stored form goes first: if the store refuses, for example when read-only, the entry
    // stays and the list still owns the item.
    DeleteItem(*item);
    Entries.erase(Entries.begin() + index);
  }
  if (item->GetStorageList() == this) item->BindList(nullptr);
  // An item this list did not hold yields nullptr, so the caller never gains ownership of
  // something that belongs elsewhere.
  return std::unique_ptr<TQsStorageItem>(index >= 0 ? item : nullptr);
}

void TQsCustomStorageList::Clear() {
  TLock guard(Lock);
  while (!Entries.empty()) {
    // RemoveItem needs an item, so an entry known by name only is loaded just to be deleted. A
    // failed load ends the clearing with the remaining entries in place.
    TQsStorageItem* item = ItemAt(static_cast<int>(Entries.size()) - 1);
    RemoveItem(item);  // frees it
  }
}

void TQsCustomStorageList::Refresh() {
  // Without a back end the list is the only holder of its items, and dropping them would lose
  // them.
  if (!Store || Store->IsMemoryStorage()) return;
  std::vector<std::string> names;
  {
    TLock guard(Lock);
    while (!Entries.empty()) {
      TQsStorageItem* item = Entries.back().Item;
      Entries.pop_back();
      if (item) {
        item->BindList(nullptr);
        delete item;
      }
    }
  }
  Store->GetNames(Kind, names);
  TLock guard(Lock);
  // The lock was free while the names were read, so another thread may have added items meanwhile.
  // Names already present are skipped, which also folds "Main" and "MAIN" into one entry.
  for (const std::string& name : names)
    if (FindIndex(name) < 0) Entries.push_back(TEntry{name, nullptr});
}

bool TQsCustomStorageList::ContainsEqual(const TQsStorageItem& item) {
  TLock guard(Lock);
  // Loads entries one after another until one matches, so on a large list this can read the whole
  // kind from the store.
  for (int i = 0; i < static_cast<int>(Entries.size()); ++i)
    if (ItemAt(i)->IsEqual(&item)) return true;
  return false;
}

void TQsCustomStorageList::LoadItem(TQsStorageItem& item) {
  if (Store) Store->LoadItem(item);
}

void TQsCustomStorageList::SaveItem(TQsStorageItem& item) {
  if (Store) Store->SaveItem(item);
}

void TQsCustomStorageList::DeleteItem(TQsStorageItem& item) {
  if (Store) Store->DeleteItem(item);
}

void TQsCustomStorageList::RenameInStorage(TQsStorageItem& item, const std::string& newName, bool mustExist) {
  if (Store) Store->RenameItem(item, newName, mustExist);
}

void TQsCustomStorageList::CheckStorageReadOnly() {
  if (Store) Store->CheckReadOnly();
}

void TQsCustomStorageList::ReleaseItem(TQsStorageItem& item) {
  TLock guard(Lock);
  TLock itemGuard(item.GetLock());
  // The entry keeps its name with a null Item, and the stored form is untouched; a later access by
  // that name makes and loads a new item. The released item is not freed here.
  for (TEntry& entry : Entries)
    if (entry.Item == &item) entry.Item = nullptr;
  if (item.GetStorageList() == this) item.BindList(nullptr);
}
