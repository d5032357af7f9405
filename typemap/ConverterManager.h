// The converter registry: fetch converters (which internal type a database
// type may be fetched as, told apart by length and scale ranges) and
// on-demand converters (the get and put routines between two data types),
// each kept in an open-addressing hash table keyed by a pair of codes.
//
// Tables are at most half full and their capacity is a power of two, so a
// lookup is a mask, a comparison of the stored 31-bit hash and a short probe.
// A dictionary owns its converter objects, which it keeps by value in
// chunks of 64 (no allocation of their own, and an object never moves, so
// callers keep borrowed pointers); its slots hold a hash and an index, 8
// bytes each.
// A manager is filled in its constructor (and by its owner right after) and
// only read afterwards: concurrent readers are safe, concurrent writers are
// not.
//
// TConverterDirectory is the start-up registry of converter routines by
// (source, target): the converter families register their routines there
// during module start-up, and every new manager builds the built-in table
// from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "typemap/ConvertInfo.h"

class TFetchConverter {
 public:
  TFetchConverter() = default;
  TFetchConverter(TDataType dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                  std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType dataType, TDataType fieldType,
                  TConvertProcedure converter = nullptr, TCalcSizeFunc sizeConverter = nullptr)
      : DBType(dbType), DBLengthMin(dbLengthMin), DBLengthMax(dbLengthMax), DBScaleMin(dbScaleMin),
        DBScaleMax(dbScaleMax), DataType(dataType), FieldType(fieldType), Converter(converter),
        SizeConverter(sizeConverter) {}

  // The bounds admit the length and scale (-1 on either side: unbounded or unknown).
  bool Admits(std::int32_t dbLength, std::int32_t dbScale) const {
    return (dbLength == -1 || ((DBLengthMin == -1 || DBLengthMin <= dbLength) &&
                               (DBLengthMax == -1 || dbLength <= DBLengthMax))) &&
           (dbScale == -1 || ((DBScaleMin == -1 || DBScaleMin <= dbScale) &&
                              (DBScaleMax == -1 || dbScale <= DBScaleMax)));
  }

  TDataType DBType = 0;
  std::int32_t DBLengthMin = -1, DBLengthMax = -1, DBScaleMin = -1, DBScaleMax = -1;
  TDataType DataType = 0;
  TDataType FieldType = 0;
  TConvertProcedure Converter = nullptr;
  TCalcSizeFunc SizeConverter = nullptr;
};

class TOnDemandConverter {
 public:
  TOnDemandConverter() = default;
  TOnDemandConverter(TDataType sourceDataType, TDataType destDataType, TConvertProcedure getDataConverter,
                     TConvertProcedure putDataConverter, TCalcSizeFunc lengthConverter = nullptr,
                     TCalcSizeFunc scaleConverter = nullptr)
      : SourceDataType(sourceDataType), DestDataType(destDataType), LengthConverter(lengthConverter),
        ScaleConverter(scaleConverter), GetDataConverter(getDataConverter), PutDataConverter(putDataConverter) {}
  std::unique_ptr<TOnDemandConverter> Clone() const { return std::make_unique<TOnDemandConverter>(*this); }

  TDataType SourceDataType = 0;
  TDataType DestDataType = 0;
  TCalcSizeFunc LengthConverter = nullptr;
  TCalcSizeFunc ScaleConverter = nullptr;
  TConvertProcedure GetDataConverter = nullptr;
  TConvertProcedure PutDataConverter = nullptr;
};

// Open-addressing table of converter objects: the slots; the objects are
// kept by each kind of dictionary (TConverterStore).
class TConverterDictionary {
 public:
  struct TEntry {
    std::uint32_t Hash = 0;   // 0: empty slot
    std::uint32_t Index = 0;  // the object's place in its dictionary's store
  };

  TConverterDictionary() : TConverterDictionary(0) {}
  // EDataTypeMappingError "List capacity out of bounds" for a negative capacity.
  explicit TConverterDictionary(std::int32_t capacity);
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;
  virtual ~TConverterDictionary() = default;

  std::int32_t Count() const { return FCount; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(Items.size()); }
  std::int32_t GrowThreshold() const { return FGrowThreshold; }
  const std::vector<TEntry>& Entries() const { return Items; }

  // Rounds up to a power of two at least 4 that keeps the table under three
  // quarters full; 0 frees everything; below Count raises.
  void SetCapacity(std::int32_t capacity);
  void Grow();
  virtual void Rehash(std::int32_t newCapacity);
  // Frees every converter object and empties the table.
  void Clear();

  // The stored hash of a key: never 0.
  static std::uint32_t HashPair(TDataType a, TDataType b) {
    std::uint32_t ua = a, ub = b;
    std::uint32_t h = (ua == 0 && ub == 0) ? 42u : (ua ^ ub ^ (ub << 3) ^ (ua << 6) ^ (ub << 9) ^ (ua << 12));
    return ((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu;
  }
  // Bitwise negation of the first empty slot at or after the hash's start
  // slot; the lowest 32-bit integer for an empty table.
  std::int32_t FindFreeSlot(std::uint32_t hash) const;

 protected:
  // Stores the slot of an object the caller checked for duplicates and put
  // at index of its store (growing first is the caller's).
  void Insert(std::uint32_t hash, std::uint32_t index);
  // Frees the objects (the table is emptied by Clear).
  virtual void ClearItems() {}
  [[noreturn]] static void DuplicateError();

  std::vector<TEntry> Items;
  std::int32_t FCount = 0;
  std::int32_t FGrowThreshold = 0;
};

// The objects of one dictionary, by value, in chunks of 64 that never
// move: an index stays valid, and so does a pointer to the object, until
// Clear.
template <class T>
class TConverterStore {
 public:
  std::uint32_t Size() const { return FSize; }
  T& operator[](std::uint32_t index) const { return Chunks[index >> ChunkBits][index & ChunkMask]; }
  // Copies the object in; its index.
  std::uint32_t Append(const T& item) {
    if ((FSize & ChunkMask) == 0 && (FSize >> ChunkBits) == Chunks.size())
      Chunks.push_back(std::make_unique<T[]>(std::size_t{1} << ChunkBits));
    (*this)[FSize] = item;
    return FSize++;
  }
  void Clear() {
    Chunks.clear();
    FSize = 0;
  }

 private:
  static constexpr std::uint32_t ChunkBits = 6;
  static constexpr std::uint32_t ChunkMask = (1u << ChunkBits) - 1;
  std::vector<std::unique_ptr<T[]>> Chunks;
  std::uint32_t FSize = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
 public:
  using TConverterDictionary::TConverterDictionary;
  // Raises "List does not allow duplicates" for an entry equal in all six key fields.
  void Add(const TFetchConverter& converter);
  void Add(std::unique_ptr<TFetchConverter> converter) { Add(*converter); }
  TFetchConverter* Find(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale, TDataType dataType) const;
  // The object of a used slot of Entries().
  const TFetchConverter& At(const TEntry& entry) const { return Store[entry.Index]; }

 protected:
  void ClearItems() override { Store.Clear(); }

 private:
  TConverterStore<TFetchConverter> Store;
};

class TOnDemandConverterDictionary : public TConverterDictionary {
 public:
  using TConverterDictionary::TConverterDictionary;
  // Raises "List does not allow duplicates" for a pair already present.
  void Add(const TOnDemandConverter& converter);
  void Add(std::unique_ptr<TOnDemandConverter> converter) { Add(*converter); }
  TOnDemandConverter* Find(TDataType sourceDataType, TDataType destDataType) const {
    if (Items.empty()) return nullptr;
    const std::uint32_t hash = HashPair(sourceDataType, destDataType);
    const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 1;
    for (std::uint32_t i = hash & mask;; i = (i + 1) & mask) {
      const TEntry& e = Items[i];
      if (e.Hash == 0) return nullptr;
      if (e.Hash == hash) {
        TOnDemandConverter& c = Store[e.Index];
        if (c.SourceDataType == sourceDataType && c.DestDataType == destDataType) return &c;
      }
    }
  }
  // The object of a used slot of Entries().
  const TOnDemandConverter& At(const TEntry& entry) const { return Store[entry.Index]; }
  // Copies of a registered converter under another source or destination
  // (nothing when the pair is not registered).
  void CloneForSource(TDataType sourceDataType, TDataType destDataType, TDataType newSourceDataType);
  void CloneForDest(TDataType sourceDataType, TDataType destDataType, TDataType newDestDataType);
  // Copies every converter from or to dataType with that side replaced by
  // newDataType (a converter from dataType to itself once, as
  // (newDataType, dataType)); stops at the first duplicate with the error.
  void CloneConvertersOfType(TDataType dataType, TDataType newDataType);

 protected:
  void ClearItems() override { Store.Clear(); }

 private:
  TConverterStore<TOnDemandConverter> Store;
};

class TConverterManager {
 public:
  static constexpr std::int32_t FetchCapacity = 256;
  static constexpr std::int32_t OnDemandCapacity = 2048;

  // Creates both dictionaries and registers the built-in on-demand table.
  TConverterManager();
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;
  virtual ~TConverterManager();

  TFetchConverterDictionary& FetchConverters() { return *FFetchConverters; }
  TOnDemandConverterDictionary& OnDemandConverters() { return *FOnDemandConverters; }

  void AddFetchConverterObject(std::unique_ptr<TFetchConverter> converter);
  void AddFetchConverter(TDataType dbType, TDataType dataType);
  void AddFetchConverterWithFuncs(TDataType dbType, TDataType dataType, TDataType fieldType,
                                  TConvertProcedure converter, TCalcSizeFunc sizeConverter);
  void AddFetchConverterRange(TDataType dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                              std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType dataType);
  void AddFetchConverterFull(TDataType dbType, std::int32_t dbLengthMin, std::int32_t dbLengthMax,
                             std::int32_t dbScaleMin, std::int32_t dbScaleMax, TDataType dataType,
                             TDataType fieldType, TConvertProcedure converter, TCalcSizeFunc sizeConverter);
  void ClearFetchConverters();

  void AddOnDemandConverterObject(std::unique_ptr<TOnDemandConverter> converter);
  void AddOnDemandConverter(TDataType sourceDataType, TDataType destDataType, TConvertProcedure getDataConverter,
                            TConvertProcedure putDataConverter, TCalcSizeFunc lengthConverter = nullptr,
                            TCalcSizeFunc scaleConverter = nullptr);
  void ClearOnDemandConverters();
  void CloneForSource(TDataType sourceDataType, TDataType destDataType, TDataType newSourceDataType);
  void CloneForDest(TDataType sourceDataType, TDataType destDataType, TDataType newDestDataType);
  void CloneConvertersOfType(TDataType dataType, TDataType newDataType);

  TFetchConverter* FindFetchConverter(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale,
                                      TDataType dataType) const;
  TOnDemandConverter* GetOnDemandConverter(TDataType sourceDataType, TDataType destDataType) const {
    return FOnDemandConverters->Find(sourceDataType, destDataType);
  }

  // Default formats of date (21), time (22) and date-time (23-25) rules
  // that name none; empty here.
  virtual void GetDateFormat(std::string& format) const;
  virtual void GetTimeFormat(std::string& format) const;
  virtual void GetDateTimeFormat(std::string& format) const;
  // The provider base of the database-type codes served (0 here).
  virtual std::int32_t GetDBProvider() const { return 0; }

 protected:
  // The dictionaries' factories (a descendant may build its own kinds).
  virtual std::unique_ptr<TFetchConverterDictionary> CreateFetchDictionary(std::int32_t capacity) const;
  virtual std::unique_ptr<TOnDemandConverterDictionary> CreateOnDemandDictionary(std::int32_t capacity) const;

 private:
  std::unique_ptr<TFetchConverterDictionary> FFetchConverters;
  std::unique_ptr<TOnDemandConverterDictionary> FOnDemandConverters;
};

// Start-up registry of converter routines by (source, target). The routine
// registered for (S, T) reads an S value and writes a T value; it serves as
// the get routine of the pair (S, T) and the put routine of (T, S).
namespace TConverterDirectory {
// Registers (or replaces) the routine of a pair. Start-up only.
void Register(TDataType source, TDataType dest, TConvertProcedure routine);
// The routine of a pair, or nullptr.
TConvertProcedure Find(TDataType source, TDataType dest);
// Forgets every routine (shut-down).
void Clear();
}  // namespace TConverterDirectory
