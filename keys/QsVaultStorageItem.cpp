// Storage item base (see QsVaultStorageItem.h).
#include "keys/QsVaultStorageItem.h"

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"

TQsStorageItem::TQsStorageItem(TQsStorageList* list) : StorageList(list) {}

TQsStorageItem::~TQsStorageItem() {
  try {
    SetStorageList(nullptr);
  } catch (...) {
    // A list that fails to release an entry must not stop destruction.
  }
}

void TQsStorageItem::SetItemName(const std::string& name) {
  if (name == Name) return;
  if (StorageList) StorageList->RenameItem(*this, name);
  Name = name;
}

void TQsStorageItem::SetStorageList(TQsStorageList* list) {
  if (list == StorageList) return;
  if (list) {
    list->AddItem(*this, true);
    StorageList = list;
    return;
  }
  TLock guard(Lock);
  TQsStorageList* old = StorageList;
  StorageList = nullptr;
  old->ReleaseItem(*this);
}

void TQsStorageItem::SetReady(bool value) {
  TLock guard(Lock);
  if (value == Ready) return;
  if (value) {
    if (!StorageList) QsUtils::RaiseError(seStorageNoSet);
    StorageList->LoadItem(*this);
    if (!Ready) QsUtils::RaiseError(seStorageNoSet);
  } else {
    FreeData();
    Ready = false;
  }
}

void TQsStorageItem::CheckReady() {
  if (Ready) return;
  try {
    SetReady(true);
  } catch (const EQsError& e) {
    if (e.ErrorCode != seStorageNoSet) throw;
  }
  if (!Ready)
    throw EQsError::CreateFmt(seObjNotReady, QsConsts::sobjnotready, QsFunctions::ClassNameOf(this).c_str());
}

void TQsStorageItem::SaveToStorage() {
  if (Loading || !Ready || !StorageList || Name.empty()) return;
  StorageList->SaveItem(*this);
}

void TQsStorageItem::Assign(const TQsPersistent* source) {
  if (!source || !IsOwnClass(source)) RaiseAssignError(source, this);
  if (source == this) return;
  SetReady(false);
  InternalAssign(source);
  SaveToStorage();
}

std::unique_ptr<TQsPersistent> TQsStorageItem::Clone() const {
  std::unique_ptr<TQsStorageItem> copy = NewItem(nullptr);
  copy->Name = Name;
  copy->InternalAssign(this);
  return copy;
}

bool TQsStorageItem::IsEqual(const TQsPersistent* other) { return other && IsOwnClass(other); }
