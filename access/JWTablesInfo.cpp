// Tables and columns of a SELECT, and the field descriptor of server results.
#include "access/JWTablesInfo.h"

#include <algorithm>

#include "access/JWSQLInfo.h"
#include "typemap/ConverterManager.h"
#include "typemap/MapRules.h"

namespace {

class TBaseTableInfoClass : public TJWTableInfoClass {
 public:
  std::unique_ptr<TJWTableInfo> Create(TJWTablesInfo* owner) const override {
    return std::make_unique<TJWTableInfo>(owner);
  }
};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

// ---- TJWTableInfo ----

const TJWTableInfoClass& TJWTableInfoClass::Base() {
  static const TBaseTableInfoClass cls;
  return cls;
}

void TJWTableInfo::SetTableName(const std::string& value) {
  FTableName = value;
  // The name index is sorted by this text, so a rename must rebuild it; in update mode the rebuild
  // waits for EndUpdate.
  if (Owner) Owner->RebuildNameIndex();
}

void TJWTableInfo::SetTableAlias(const std::string& value) {
  FTableAlias = value;
  if (Owner) Owner->RebuildAliasIndex();
}

// ---- TJWTablesInfo ----

TJWTablesInfo::TJWTablesInfo(const TJWTableInfoClass& tableInfoClass) : TableInfoClass(&tableInfoClass) {}

TJWTablesInfo::~TJWTablesInfo() { Items.clear(); }

// The list owns the entry and the caller gets a plain pointer. Later additions may move the list's
// storage but not the entries, so the pointer holds until the entry is replaced or the list is
// cleared.
TJWTableInfo* TJWTablesInfo::Add() {
  std::unique_ptr<TJWTableInfo> item = TableInfoClass->Create(this);
  TJWTableInfo* result = item.get();
  AddItem(std::move(item));
  return result;
}

void TJWTablesInfo::AddItem(std::unique_ptr<TJWTableInfo> item) {
  item->Owner = this;
  // Taken before push_back, so the count equals the position the entry is about to get.
  item->Index = GetCount();
  Items.push_back(std::move(item));
  RebuildIndexes();
}

void TJWTablesInfo::Clear() {
  Items.clear();
  RebuildIndexes();
}

void TJWTablesInfo::EndUpdate() {
  // The rebuild below does nothing until the count is back at 0, so with nested updates only the
  // outermost call sorts.
  --UpdateCount;
  RebuildIndexes();
}

void TJWTablesInfo::RebuildIndexes() {
  if (UpdateCount != 0) return;
  RebuildNameIndex();
  RebuildAliasIndex();
}

void TJWTablesInfo::RebuildNameIndex() { RebuildIndex(NameIndex, false); }

void TJWTablesInfo::RebuildAliasIndex() { RebuildIndex(AliasIndex, true); }

void TJWTablesInfo::RebuildIndex(TIndex& index, bool byAlias) {
  // Tested here as well as in RebuildIndexes, because the name and alias setters of an entry come
  // here without passing through it.
  if (UpdateCount != 0) return;
  index.clear();
  for (const auto& item : Items) index.emplace_back(byAlias ? item->TableAlias() : item->TableName(), item.get());
  // A stable sort keeps equal names in list order, so a lookup finds the one that was added first.
  std::stable_sort(index.begin(), index.end(),
                   [this](const auto& a, const auto& b) { return Compare(a.first, b.first) < 0; });
}

void TJWTablesInfo::SetCaseSensitive(bool value) {
  CaseSensitive = value;
  // The binary search must use the order the indexes were sorted by, so a change of case rule
  // sorts them again.
  RebuildIndexes();
}

int TJWTablesInfo::Compare(const std::string& a, const std::string& b) const {
  return CaseSensitive ? a.compare(b) : CompareKeysAsciiNoCase(a, b);
}

bool TJWTablesInfo::SameName(const std::string& a, const std::string& b) const {
  // Equal length is also what makes it valid to index b with positions of a below.
  if (a.size() != b.size()) return false;
  if (CaseSensitive) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

TJWTableInfo* TJWTablesInfo::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(FormatStr("List index (%d) out of bounds", index));
  return Items[static_cast<std::size_t>(index)].get();
}

void TJWTablesInfo::SetItem(int index, std::unique_ptr<TJWTableInfo> item) {
  // Unlike GetItem, a bad index raises nothing here: the call is ignored and the passed entry is
  // destroyed with its pointer.
  if (index < 0 || index >= GetCount() || !item) return;
  item->Owner = this;
  item->Index = index;
  // Destroys the previous entry, so pointers to it end here; the rebuild that follows removes it
  // from the indexes.
  Items[static_cast<std::size_t>(index)] = std::move(item);
  RebuildIndexes();
}

int TJWTablesInfo::IndexOf(const TJWTableInfo* item) const {
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].get() == item) return static_cast<int>(i);
  return -1;
}

int TJWTablesInfo::FindInIndex(const TIndex& index, const std::string& key) const {
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [this](const auto& entry, const std::string& k) { return Compare(entry.first, k) < 0; });
  // lower_bound gives the first entry not less than the key, which may be a different name, so
  // equality still has to be checked.
  if (it == index.end() || Compare(it->first, key) != 0) return -1;
  // Answers the position in Items, not the one in the sorted index.
  return IndexOf(it->second);
}

int TJWTablesInfo::IndexByName(const std::string& name) const {
  // During an update the indexes are out of date, so the list itself is scanned instead.
  if (UpdateCount == 0) return FindInIndex(NameIndex, name);
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (SameName(Items[i]->TableName(), name)) return static_cast<int>(i);
  return -1;
}

int TJWTablesInfo::IndexByAlias(const std::string& alias) const {
  if (UpdateCount == 0) return FindInIndex(AliasIndex, alias);
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (SameName(Items[i]->TableAlias(), alias)) return static_cast<int>(i);
  return -1;
}

TJWTableInfo* TJWTablesInfo::FindByName(const std::string& name) const {
  const int i = IndexByName(name);
  return i >= 0 ? Items[static_cast<std::size_t>(i)].get() : nullptr;
}

TJWTableInfo* TJWTablesInfo::FindByNameAndAlias(const std::string& name, const std::string& alias,
                                                bool exactAlias) const {
  for (const auto& item : Items) {
    if (!SameName(item->TableName(), name)) continue;
    // With exactAlias off, an entry without alias matches any alias, and the first match in list
    // order wins even if a later entry has the exact alias.
    if (SameName(item->TableAlias(), alias) || (!exactAlias && item->TableAlias().empty())) return item.get();
  }
  return nullptr;
}

// ---- TJWFieldDesc ----

TDataType TJWFieldDesc::GetMapDataType() const { return MapConverter ? MapConverter->DestDataType : DataType(); }

void TJWFieldDesc::Assign(const TFieldDesc& source) {
  TFieldDesc::Assign(source);
  const auto* src = dynamic_cast<const TJWFieldDesc*>(&source);
  if (!src) AssertionFailed("TJWFieldDesc.Assign: source is not a server field descriptor");
  DBType = src->DBType;
  DBLength = src->DBLength;
  DBScale = src->DBScale;
  MapRule = src->MapRule;
  // Takes the getter's answer rather than the source's stored field, unlike the other mapping
  // values.
  MapLength = src->GetMapLength();
  MapScale = src->MapScale;
  MapHasValueLength = src->MapHasValueLength;
  MapConverter = src->MapConverter;
}

void TJWFieldDesc::SetFieldReadOnly(bool setReadOnly, const TJWTableInfo* updatingTable) {
  if (FieldDescKind != fdkData) return;
  // The null test keeps a field without a table from counting as part of the updating table when
  // updatingTable is null too.
  const bool fromUpdatingTable = TableInfo && TableInfo == updatingTable;
  if (setReadOnly) {
    // In a join of EMP and DEPT that updates EMP, the DEPT fields become read-only; the EMP fields
    // keep the flag they had.
    if (!fromUpdatingTable) ReadOnly = true;
  } else {
    ReadOnly = false;
    // A field of another table is not written by the update, so it must not demand a value.
    if (!fromUpdatingTable) Required = false;
  }
}

std::string TJWFieldDesc::GetActualNameQuoted(const TSQLInfo& sqlInfo, bool alwaysQuote) {
  const int slot = alwaysQuote ? 1 : 0;
  // Each slot is filled once, with the dialect of that first call; later calls get the stored text
  // whatever sqlInfo they pass.
  if (!QuotedNameSet[slot]) {
    QuotedName[slot] = (alwaysQuote || sqlInfo.QuotesNeeded(ActualName)) ? sqlInfo.QuoteName(ActualName) : ActualName;
    QuotedNameSet[slot] = true;
  }
  return QuotedName[slot];
}

std::string TJWFieldDesc::GetTableName() const { return TableInfo ? TableInfo->TableName() : std::string(); }

std::unique_ptr<TFieldDesc> TJWFieldDescClass::Create(const TDataClass& dataClass) const {
  return std::make_unique<TJWFieldDesc>(dataClass);
}

const TJWFieldDescClass& TJWFieldDescClass::Instance() {
  static const TJWFieldDescClass cls;
  return cls;
}

const TJWDataClass& TJWDataClass::Instance() {
  static const TJWDataClass cls;
  return cls;
}

// ---- ExtractFieldName ----

std::string ExtractFieldName(const std::string& text, int& position) {
  const int length = static_cast<int>(text.size());
  // position counts from 1, and smaller values are raised to it.
  if (position < 1) position = 1;
  int i = position;
  while (i <= length && text[static_cast<std::size_t>(i - 1)] != ';') ++i;
  std::string name = i > position ? text.substr(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(i - position))
                                  : std::string();
  // Moves past the ';', or to length + 1 when the text is used up, which tells a calling loop to
  // stop. For "ID; NAME" the calls give ID with position 4, then NAME with position 9.
  position = i <= length ? i + 1 : length + 1;
  // The cast keeps bytes above 127 from turning negative where char is signed and being trimmed as
  // blanks.
  const auto notBlank = [](char c) { return static_cast<unsigned char>(c) > 32; };
  auto first = std::find_if(name.begin(), name.end(), notBlank);
  auto last = std::find_if(name.rbegin(), name.rend(), notBlank).base();
  // For an all-blank name first is the end and last the beginning, so the test yields an empty
  // string instead of a reversed range.
  return first < last ? std::string(first, last) : std::string();
}
