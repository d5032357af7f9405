// Object identifiers: the OID name table with its two lookups, and the
// OID value object TQsOId with its owning list TQsOIds.
//
// The table is constant; its OID-to-name index (a sorted array of row
// numbers) is built once by the first lookup, safely under threads, and is
// read-only afterwards, so lookups take no lock. Unknown OIDs and names are
// no error: the lookups give an empty string.
#pragma once

#include <string>

#include "base/QsPersistent.h"

namespace QsOIdNames {
// The name of the row whose OID text equals oid; "" when none.
std::string OIdToName(const std::string& oid);
// The OID of the first row (table order) whose name equals name with
// ASCII case folded; "" when none.
std::string NameToOId(const std::string& name);
// Number of rows in the table.
int RowCount();
}  // namespace QsOIdNames

class TQsOId;
// Notification callback: context pointer and the object.
using TQsOIdNotify = void (*)(void* context, TQsOId* sender);

// An object identifier with its display name.
class TQsOId : public TQsPersistent {
 public:
  TQsOId() = default;
  explicit TQsOId(const std::string& oid) { SetValue(oid); }

  const std::string& GetValue() const { return Value; }
  const std::string& GetFriendlyName() const { return FriendlyName; }
  // Read-only raises seChangingReadOnlyObject. A different value fires
  // OnChanging, stores it with the table's name for it, fires OnChange.
  void SetValue(const std::string& oid);
  // Read-only raises. A different name fires OnChanging, stores it, takes
  // the table's OID for it when there is one, fires OnChange.
  void SetFriendlyName(const std::string& name);
  // FriendlyName when set, else Value.
  std::string GetName() const { return FriendlyName.empty() ? Value : FriendlyName; }
  bool GetReadOnly() const { return ReadOnly; }
  void SetReadOnly(bool flag) { ReadOnly = flag; }
  // seChangingReadOnlyObject when read-only.
  void CheckReadOnly() const;

  // A new writable object with the same value and name.
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Source must be a TQsOId (seAssignError); copies value and name (not the
  // read-only flag) with notifications; assigning itself does nothing.
  void Assign(const TQsPersistent* source) override;

  TQsOIdNotify OnChanging = nullptr;
  void* OnChangingContext = nullptr;
  TQsOIdNotify OnChange = nullptr;
  void* OnChangeContext = nullptr;

 private:
  void Changing() {
    if (OnChanging != nullptr) OnChanging(OnChangingContext, this);
  }
  void Changed() {
    if (OnChange != nullptr) OnChange(OnChangeContext, this);
  }
  std::string Value;
  std::string FriendlyName;
  bool ReadOnly = false;
};

// Owning list of TQsOId.
class TQsOIds : public TQsPersistentObjectListOf<TQsOId> {
 public:
  TQsOId* GetOId(int index) const { return GetItem(index); }
  // Frees the item it replaces; the class check of the list applies.
  void SetOId(int index, std::unique_ptr<TQsOId> item) { SetItem(index, std::move(item)); }
};
