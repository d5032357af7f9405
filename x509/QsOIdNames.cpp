// The OID name table's index and lookups, and TQsOId (see QsOIdNames.h).
#include "x509/QsOIdNames.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "x509/QsOIdNamesTable.h"

namespace QsOIdNames {
namespace {

// Keys compare as text with ASCII letters folded to upper case, then by
// length (a proper prefix sorts first).
int CompareKey(const char* a, const char* b) {
  const std::size_t na = std::strlen(a), nb = std::strlen(b);
  const std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

bool SameNameAscii(const char* a, const std::string& b) {
  const std::size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::unique_ptr<std::vector<int>> BuildIndex() {
  auto index = std::make_unique<std::vector<int>>();
  index->reserve(static_cast<std::size_t>(OIdNameTableCount));
  for (int i = 0; i < OIdNameTableCount; ++i) index->push_back(i);
  // The rows are entered in key order, so the check is all the work; a
  // table edited out of order is still indexed correctly.
  bool ordered = true;
  for (int i = 1; i < OIdNameTableCount && ordered; ++i)
    ordered = CompareKey(OIdNameTable[i - 1].OId, OIdNameTable[i].OId) <= 0;
  if (!ordered)
    std::stable_sort(index->begin(), index->end(), [](int a, int b) {
      return CompareKey(OIdNameTable[a].OId, OIdNameTable[b].OId) < 0;
    });
  return index;
}

// The rows in key order, built once by the first lookup (the table and its
// strings stay out of memory in a process that never names an OID) and
// read-only afterwards, so lookups take no lock. A failed build throws to
// that caller and is tried again by the next one.
const std::vector<int>& GetIndex() {
  static const std::unique_ptr<std::vector<int>> index = BuildIndex();
  return *index;
}

}  // namespace

std::string OIdToName(const std::string& oid) {
  const std::vector<int>& index = GetIndex();
  if (oid.find('\0') != std::string::npos) return std::string();
  auto it = std::lower_bound(index.begin(), index.end(), oid,
                             [](int row, const std::string& key) { return CompareKey(OIdNameTable[row].OId, key.c_str()) < 0; });
  if (it == index.end() || CompareKey(OIdNameTable[*it].OId, oid.c_str()) != 0) return std::string();
  return OIdNameTable[*it].Name;
}

std::string NameToOId(const std::string& name) {
  for (int i = 0; i < OIdNameTableCount; ++i)
    if (SameNameAscii(OIdNameTable[i].Name, name)) return OIdNameTable[i].OId;
  return std::string();
}

int RowCount() { return OIdNameTableCount; }

}  // namespace QsOIdNames

// ---- TQsOId ----

void TQsOId::CheckReadOnly() const {
  if (ReadOnly) throw EQsError(seChangingReadOnlyObject);
}

void TQsOId::SetValue(const std::string& oid) {
  CheckReadOnly();
  if (oid == Value) return;
  Changing();
  Value = oid;
  FriendlyName = oid.empty() ? std::string() : QsOIdNames::OIdToName(oid);
  Changed();
}

void TQsOId::SetFriendlyName(const std::string& name) {
  CheckReadOnly();
  if (name == FriendlyName) return;
  Changing();
  FriendlyName = name;
  const std::string oid = QsOIdNames::NameToOId(name);
  if (!oid.empty()) Value = oid;
  Changed();
}

std::unique_ptr<TQsPersistent> TQsOId::Clone() const {
  auto copy = std::make_unique<TQsOId>();
  copy->Value = Value;
  copy->FriendlyName = FriendlyName;
  return copy;
}

void TQsOId::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsOId*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  CheckReadOnly();
  if (other == this) return;
  Changing();
  Value = other->Value;
  FriendlyName = other->FriendlyName;
  Changed();
}
