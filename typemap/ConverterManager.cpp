// The converter dictionaries, the converter manager and the start-up
// directory of converter routines. See ConverterManager.h.
#include "typemap/ConverterManager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "typemap/BuiltInConverters.h"

namespace {
const char* const SListCapacityError = "List capacity out of bounds";
const char* const SDuplicatesError = "List does not allow duplicates";
}  // namespace

// ---------------- TConverterDictionary ----------------
TConverterDictionary::TConverterDictionary(std::int32_t capacity) {
  if (capacity < 0) throw EDataTypeMappingError(SListCapacityError);
  FGrowThreshold = 0;
  SetCapacity(capacity);
}

void TConverterDictionary::SetCapacity(std::int32_t capacity) {
  // The request is compared with the actual slot count, so asking for the current size is a no-op
  // even when the rounding below would have chosen a larger table.
  if (capacity == Capacity()) return;
  if (capacity == 0) {
    Clear();
    return;
  }
  // Checked before any slot is touched, so a refused request leaves the table as it was. A
  // negative capacity ends here too, since FCount is at least 0.
  if (capacity < FCount) throw EDataTypeMappingError(SListCapacityError);
  std::int32_t c = 4;
  while (c < capacity) c *= 2;
  // The request counts entries, not slots. For 2048 the loop stops at 2048, three quarters of that
  // is 1536, too few, so c becomes 4096; a request of 3 stays at 4 slots. At least one slot
  // therefore stays empty, which the probe loops need in order to end.
  if (c / 2 + c / 4 < capacity) c *= 2;
  Rehash(c);
}

void TConverterDictionary::Grow() { Rehash(Items.empty() ? 4 : Capacity() * 2); }

// Moves only the slots; the objects stay in the store under the same index, so pointers to them
// survive growth. newCapacity must be a power of two, because probing uses size - 1 as a mask, and
// larger than FCount. FCount itself does not change.
void TConverterDictionary::Rehash(std::int32_t newCapacity) {
  std::vector<TEntry> old;
  old.swap(Items);
  Items.assign(static_cast<std::size_t>(newCapacity), TEntry());
  // Half the slots: 4096 slots give a threshold of 2048, so the Add that finds 2048 entries
  // present doubles the table first.
  FGrowThreshold = static_cast<std::int32_t>(static_cast<std::uint32_t>(newCapacity) / 2);
  // The stored hash is enough to place an entry again, without reading its object. No duplicate
  // check is needed, as the entries were already distinct.
  for (const TEntry& e : old)
    if (e.Hash != 0) Items[static_cast<std::size_t>(~FindFreeSlot(e.Hash))] = e;
}

// Ends the life of every object, so pointers obtained from Find must not be used afterwards. With
// the threshold back at 0, the next Add sees 0 >= 0 and grows the empty table to 4 slots before
// probing.
void TConverterDictionary::Clear() {
  ClearItems();
  Items.clear();
  FCount = 0;
  FGrowThreshold = 0;
}

// Linear probing that wraps at the end: in 8 slots a hash of 15 starts at slot 7 and goes on to
// slot 0. A found slot 5 is returned as -6, so results are negative and callers apply ~ to get the
// slot back.
std::int32_t TConverterDictionary::FindFreeSlot(std::uint32_t hash) const {
  if (Items.empty()) return INT32_MIN;
  const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 1;
  std::uint32_t i = hash & mask;
  while (Items[i].Hash != 0) i = (i + 1) & mask;
  return ~static_cast<std::int32_t>(i);
}

// The table must have an empty slot: on a table without slots the index would be meaningless, and
// on a full one the search would not end. Both Add methods grow beforehand.
void TConverterDictionary::Insert(std::uint32_t hash, std::uint32_t index) {
  const std::int32_t slot = ~FindFreeSlot(hash);
  Items[static_cast<std::size_t>(slot)] = TEntry{hash, index};
  ++FCount;
}

void TConverterDictionary::DuplicateError() { throw EDataTypeMappingError(SDuplicatesError); }

// ---------------- TFetchConverterDictionary ----------------
void TFetchConverterDictionary::Add(const TFetchConverter& converter) {
  // Must come before the mask is computed, since growing changes the table size, and it also
  // guarantees that the table is not empty.
  if (FCount >= FGrowThreshold) Grow();
  const std::uint32_t hash = HashPair(converter.DBType, converter.DataType);
  const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 1;
  // Entries are not removed one by one, so a run of used slots has no gaps and the first empty
  // slot proves that no equal entry exists.
  for (std::uint32_t i = hash & mask; Items[i].Hash != 0; i = (i + 1) & mask) {
    if (Items[i].Hash != hash) continue;
    // Only the six key fields count: a converter differing just in FieldType or its routines is
    // still a duplicate, while one with other bounds is accepted, even if the ranges overlap.
    const TFetchConverter& c = Store[Items[i].Index];
    if (c.DBType == converter.DBType && c.DataType == converter.DataType &&
        c.DBLengthMin == converter.DBLengthMin && c.DBLengthMax == converter.DBLengthMax &&
        c.DBScaleMin == converter.DBScaleMin && c.DBScaleMax == converter.DBScaleMax)
      DuplicateError();
  }
  // Append runs only after the duplicate check, so a rejected converter leaves no object behind in
  // the store.
  Insert(hash, Store.Append(converter));
}

// The hash covers only the two type codes, so converters for the same pair with different ranges
// share one probe run and Admits tells them apart. Where several ranges admit the length and
// scale, the first one met in the run is returned.
TFetchConverter* TFetchConverterDictionary::Find(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale,
                                                 TDataType dataType) const {
  if (Items.empty()) return nullptr;
  const std::uint32_t hash = HashPair(dbType, dataType);
  const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 1;
  for (std::uint32_t i = hash & mask; Items[i].Hash != 0; i = (i + 1) & mask) {
    if (Items[i].Hash != hash) continue;
    TFetchConverter& c = Store[Items[i].Index];
    if (c.DBType == dbType && c.DataType == dataType && c.Admits(dbLength, dbScale)) return &c;
  }
  return nullptr;
}

// ---------------- TOnDemandConverterDictionary ----------------
void TOnDemandConverterDictionary::Add(const TOnDemandConverter& converter) {
  // A rejected duplicate may still have enlarged the table, but it adds no entry.
  if (FCount >= FGrowThreshold) Grow();
  if (Find(converter.SourceDataType, converter.DestDataType) != nullptr) DuplicateError();
  const std::uint32_t hash = HashPair(converter.SourceDataType, converter.DestDataType);
  Insert(hash, Store.Append(converter));
}

void TOnDemandConverterDictionary::CloneForSource(TDataType sourceDataType, TDataType destDataType,
                                                  TDataType newSourceDataType) {
  if (const TOnDemandConverter* c = Find(sourceDataType, destDataType)) {
    // The key of a stored converter must not be edited in place, because its slot was chosen from
    // the old key's hash. The changed copy goes through Add, which hashes the new key and raises
    // if that pair is already present.
    TOnDemandConverter copy = *c;
    copy.SourceDataType = newSourceDataType;
    Add(copy);
  }
}

void TOnDemandConverterDictionary::CloneForDest(TDataType sourceDataType, TDataType destDataType,
                                                TDataType newDestDataType) {
  if (const TOnDemandConverter* c = Find(sourceDataType, destDataType)) {
    TOnDemandConverter copy = *c;
    copy.DestDataType = newDestDataType;
    Add(copy);
  }
}

void TOnDemandConverterDictionary::CloneConvertersOfType(TDataType dataType, TDataType newDataType) {
  // Copies are collected first because Add may rehash, which replaces Items and would invalidate
  // the loop over it. With dataType 5 and newDataType 9, (5, 7) yields (9, 7) and (7, 5) yields
  // (7, 9).
  std::vector<TOnDemandConverter> copies;
  for (const TEntry& e : Items) {
    if (e.Hash == 0) continue;
    TOnDemandConverter copy = Store[e.Index];
    if (copy.SourceDataType != dataType && copy.DestDataType != dataType) continue;
    if (copy.SourceDataType == dataType) copy.SourceDataType = newDataType;
    else copy.DestDataType = newDataType;
    copies.push_back(copy);
  }
  // Copies added before a duplicate raises stay registered; there is no rollback.
  for (const TOnDemandConverter& copy : copies) Add(copy);
}

// ---------------- TConverterManager ----------------
TConverterManager::TConverterManager() {
  // Both dictionaries must exist before Register receives this manager, as the adding methods
  // dereference them without a check.
  FFetchConverters = CreateFetchDictionary(FetchCapacity);
  FOnDemandConverters = CreateOnDemandDictionary(OnDemandCapacity);
  TBuiltInConverters::Register(*this);
}

// Converter pointers obtained from this manager end with it, so their holders must not outlive it.
TConverterManager::~TConverterManager() {
  ClearFetchConverters();
  FFetchConverters.reset();
  ClearOnDemandConverters();
  FOnDemandConverters.reset();
}

std::unique_ptr<TFetchConverterDictionary> TConverterManager::CreateFetchDictionary(std::int32_t capacity) const {
  return std::make_unique<TFetchConverterDictionary>(capacity);
}

std::unique_ptr<TOnDemandConverterDictionary> TConverterManager::CreateOnDemandDictionary(
    std::int32_t capacity) const {
  return std::make_unique<TOnDemandConverterDictionary>(capacity);
}

// The dictionary copies the object and the original is destroyed with the unique_ptr, so a raw
// pointer kept by the caller does not lead to the registered converter. The argument must not be
// null, as it is dereferenced.
void TConverterManager::AddFetchConverterObject(std::unique_ptr<TFetchConverter> converter) {
  FFetchConverters->Add(std::move(converter));
}

void TConverterManager::AddFetchConverter(TDataType dbType, TDataType dataType) {
  // The four -1 bounds accept every length and scale; the field type equals the data type and no
  // routines are attached.
  AddFetchConverterFull(dbType, -1, -1, -1, -1, dataType, dataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverterWithFuncs(TDataType dbType, TDataType dataType, TDataType fieldType,
                                                   TConvertProcedure converter, TCalcSizeFunc sizeConverter) {
  AddFetchConverterFull(dbType, -1, -1, -1, -1, dataType, fieldType, converter, sizeConverter);
}

// With lengths 1 to 100 and scales -1, a length of 100 is admitted, 101 is not, and an unknown
// length of -1 is.
void TConverterManager::AddFetchConverterRange(TDataType dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                                               std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                                               TDataType dataType) {
  AddFetchConverterFull(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, dataType, dataType, nullptr,
                        nullptr);
}

void TConverterManager::AddFetchConverterFull(TDataType dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                                              std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType dataType,
                                              TDataType fieldType, TConvertProcedure converter,
                                              TCalcSizeFunc sizeConverter) {
  FFetchConverters->Add(TFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, dataType,
                                        fieldType, converter, sizeConverter));
}

void TConverterManager::ClearFetchConverters() { FFetchConverters->Clear(); }

void TConverterManager::AddOnDemandConverterObject(std::unique_ptr<TOnDemandConverter> converter) {
  FOnDemandConverters->Add(std::move(converter));
}

void TConverterManager::AddOnDemandConverter(TDataType sourceDataType, TDataType destDataType,
                                             TConvertProcedure getDataConverter, TConvertProcedure putDataConverter,
                                             TCalcSizeFunc lengthConverter, TCalcSizeFunc scaleConverter) {
  FOnDemandConverters->Add(
      TOnDemandConverter(sourceDataType, destDataType, getDataConverter, putDataConverter, lengthConverter,
                         scaleConverter));
}

void TConverterManager::ClearOnDemandConverters() { FOnDemandConverters->Clear(); }

void TConverterManager::CloneForSource(TDataType sourceDataType, TDataType destDataType,
                                       TDataType newSourceDataType) {
  FOnDemandConverters->CloneForSource(sourceDataType, destDataType, newSourceDataType);
}

void TConverterManager::CloneForDest(TDataType sourceDataType, TDataType destDataType, TDataType newDestDataType) {
  FOnDemandConverters->CloneForDest(sourceDataType, destDataType, newDestDataType);
}

void TConverterManager::CloneConvertersOfType(TDataType dataType, TDataType newDataType) {
  FOnDemandConverters->CloneConvertersOfType(dataType, newDataType);
}

// The result is borrowed from the dictionary and stays valid until the fetch converters are
// cleared; nullptr means that no range fits.
TFetchConverter* TConverterManager::FindFetchConverter(TDataType dbType, std::int32_t dbLength,
                                                       std::int32_t dbScale, TDataType dataType) const {
  return FFetchConverters->Find(dbType, dbLength, dbScale, dataType);
}

// Overwrites whatever the caller's string held, so an override has to assign the whole format.
void TConverterManager::GetDateFormat(std::string& format) const { format.clear(); }
void TConverterManager::GetTimeFormat(std::string& format) const { format.clear(); }
void TConverterManager::GetDateTimeFormat(std::string& format) const { format.clear(); }

// ---------------- TConverterDirectory ----------------
namespace TConverterDirectory {
namespace {
// A local static is built on first use, so registration works even from initialisers that run
// before this file's own globals would be ready.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// (key, routine) in key order: some 600 pairs registered once at start-up
// and looked up by each manager's construction, held in 16 bytes each.
using TRoutine = std::pair<std::uint32_t, TConvertProcedure>;
// The reference may only be used while Lock() is held, since an insertion can move the whole
// table.
std::vector<TRoutine>& Routines() {
  static std::vector<TRoutine> table;
  return table;
}
// Source in the high half, target in the low: (3, 5) gives 3 * 65536 + 5 = 196613. Keys are unique
// as long as each code fits in 16 bits.
std::uint32_t Key(TDataType source, TDataType dest) { return std::uint32_t(source) << 16 | dest; }
// Gives the first entry whose key is not below the wanted one, which is either the match or the
// place where inserting keeps the order. It may be end(), so callers test that before reading the
// key.
std::vector<TRoutine>::iterator Place(std::vector<TRoutine>& table, std::uint32_t key) {
  return std::lower_bound(table.begin(), table.end(), key,
                          [](const TRoutine& entry, std::uint32_t k) { return entry.first < k; });
}
}  // namespace

void Register(TDataType source, TDataType dest, TConvertProcedure routine) {
  std::lock_guard<std::mutex> g(Lock());
  std::vector<TRoutine>& table = Routines();
  const std::uint32_t key = Key(source, dest);
  auto it = Place(table, key);
  // Replacing on an equal key keeps the keys unique, so the last registration for a pair wins.
  if (it != table.end() && it->first == key) it->second = routine;
  else table.insert(it, TRoutine(key, routine));
}

// The pointer is copied out under the lock, so a later Register or Clear does not affect a result
// already returned.
TConvertProcedure Find(TDataType source, TDataType dest) {
  std::lock_guard<std::mutex> g(Lock());
  std::vector<TRoutine>& table = Routines();
  const std::uint32_t key = Key(source, dest);
  auto it = Place(table, key);
  return it != table.end() && it->first == key ? it->second : nullptr;
}

void Clear() {
  std::lock_guard<std::mutex> g(Lock());
  // Swapping with an empty temporary releases the memory too, which clear() would keep as
  // capacity.
  std::vector<TRoutine>().swap(Routines());
}
}  // namespace TConverterDirectory
