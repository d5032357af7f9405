// Storage item base (see QsVaultStorageItem.h).
#include "keys/key/QsVaultStorageItem.h"

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"

#include <algorithm>
#include <cstring>

// Ties a named item to the list that holds it and loads, copies and saves its data through that
// list. CheckReady leads to SetReady, which asks the list to load; Assign clears the item, copies
// through InternalAssign and ends in SaveToStorage. Name is guarded by the item's lock, while the
// list pointer and the flags are atomic. Calls into the list for renaming, releasing and saving
// are made without taking the item's lock first; loading alone runs under it.
TQsStorageItem::TQsStorageItem(TQsStorageList* list) : StorageList(list) {}

TQsStorageItem::~TQsStorageItem() {
  try {
    // During destruction this runs the version of this class, not an override in a derived class.
    SetStorageList(nullptr);
  } catch (...) {
    // A list that fails to release an entry must not stop destruction.
  }
}

std::string TQsStorageItem::GetItemName() const {
  TLock guard(Lock);
  return Name;
}

void TQsStorageItem::BindName(const std::string& name) {
  TLock guard(Lock);
  Name = name;
}

void TQsStorageItem::SetItemName(const std::string& name) {
  if (name == GetItemName()) return;
  // The list renames first (it takes its own lock, then the item's).
  if (TQsStorageList* list = StorageList.load()) list->RenameItem(*this, name);
  // Reached only once the list has renamed its entry, so an exception there leaves the old name in
  // place.
  BindName(name);
}

void TQsStorageItem::SetStorageList(TQsStorageList* list) {
  if (list == StorageList.load()) return;
  if (list) {
    list->AddItem(*this, true);
    StorageList = list;
    return;
  }
  // Detaching: the list's lock comes before the item's (the list takes
  // both), so the item's lock is not held here.
  TQsStorageList* old = StorageList.load();
  old->ReleaseItem(*this);
  StorageList = nullptr;
}

void TQsStorageItem::SetReady(bool value) {
  TLock guard(Lock);
  // Tested under the lock, so a thread that waited for another's load finds the item Ready and
  // does not load twice.
  if (value == Ready) return;
  if (value) {
    if (!StorageList) QsUtils::RaiseError(seStorageNoSet);
    StorageList.load()->LoadItem(*this);
    // A load may return without data, for example from a list without a store; the flag, not the
    // return, tells success.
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
    // Only the missing storage is swallowed, to be reported below as not ready with the class
    // name; other load errors reach the caller.
    if (e.ErrorCode != seStorageNoSet) throw;
  }
  if (!Ready)
    throw EQsError::CreateFmt(seObjNotReady, QsConsts::sobjnotready, QsFunctions::ClassNameOf(this).c_str());
}

void TQsStorageItem::SaveToStorage() {
  TQsStorageList* list = StorageList.load();
  if (Loading || !Ready || !list || GetItemName().empty()) return;
  list->SaveItem(*this);
}

void TQsStorageItem::Assign(const TQsPersistent* source) {
  if (!source || !IsOwnClass(source)) RaiseAssignError(source, this);
  // Without this, assigning an item to itself would free the data it is about to copy.
  if (source == this) return;
  SetReady(false);
  InternalAssign(source);
  SaveToStorage();
}

std::unique_ptr<TQsPersistent> TQsStorageItem::Clone() const {
  std::unique_ptr<TQsStorageItem> copy = NewItem(nullptr);
  copy->Name = GetItemName();
  copy->InternalAssign(this);
  return copy;
}

bool TQsStorageItem::IsEqual(const TQsPersistent* other) { return other && IsOwnClass(other); }

std::string TQsStorageItem::GetItemTypeName(const TObject* item) {
  const std::string name = QsFunctions::ClassNameOf(item);
  return name.size() > 3 ? name.substr(3) : std::string();
}

std::string TQsStorageItem::ExtractPEM(const std::string& text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const std::size_t b = text.find(begin);
  if (b == std::string::npos) return std::string();
  const std::size_t start = b + begin.size();
  const std::size_t e = text.find(end, start);
  // The END line is searched after BEGIN only, so a stray earlier one does not count.
  if (e == std::string::npos) QsUtils::RaiseError(seUnexpectedEndStorageContent);
  std::size_t first = start, last = e;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

void TQsStorageItem::WriteLines(TStream& stream, const TBytes& bytes, int lineLength, bool backslash) {
  // With backslash, a length of 1 would leave no data octet per line and the loop would never
  // advance.
  if (lineLength < 2) QsUtils::RaiseError(seInvalidInputArgs);
  constexpr std::size_t BufferSize = 64 * 1024;
  TBytes buffer;
  buffer.reserve(BufferSize);
  const std::size_t full = static_cast<std::size_t>(lineLength);
  const std::size_t take = backslash ? full - 1 : full;
  std::size_t pos = 0;
  do {
    const std::size_t rest = bytes.size() - pos;
    // A line of take bytes gets the backslash only when data follows it.
    const bool last = rest <= (backslash ? take : full);
    const std::size_t n = last ? rest : take;
    const std::size_t lineSize = n + (last || !backslash ? 1 : 2);
    if (buffer.size() + lineSize > BufferSize) {
      stream.WriteBytes(buffer);
      buffer.clear();
    }
    buffer.insert(buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                  bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    if (!last && backslash) buffer.push_back(92);
    buffer.push_back(10);
    pos += n;
  } while (pos < bytes.size());
  if (!buffer.empty()) stream.WriteBytes(buffer);
}
