// Tables and columns of a SELECT, and the field descriptor of server results.
//
// TJWTablesInfo lists the tables a statement reads (name and alias per
// entry) with a name index and an alias index; while it is being filled
// (BeginUpdate .. EndUpdate) lookups search the list itself, so entries added
// during the update are always found. TJWColumnsInfo lists the select-list
// columns. The readers that fill both from SQL text are TSQLInfo's
// ParseTablesInfo / ParseColumnsInfo (access/JWSQLInfo.h).
//
// TJWFieldDesc is the descriptor of a column of a server record set: the
// record store's TFieldDesc plus the server's type, length and scale, the
// data-type mapping chosen for it, its encryption routines and bit, and the
// table it comes from. TJWFieldDescClass is its class reference and
// TJWDataClass the record-store class object that creates such descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/JWAccess.h"
#include "access/JWServices.h"
#include "base/QsTypes.h"
#include "memdata/MemDataFields.h"

class TJWTablesInfo;
class TJWTableInfo;
class TSQLInfo;
class TJWMapRule;
class TOnDemandConverter;

class TJWTableInfo : public TObject {
 public:
  explicit TJWTableInfo(TJWTablesInfo* owner) : Owner(owner) {}

  // The name used in generated SQL.
  virtual std::string GetTableNameFull() const { return FTableName; }
  virtual void Setup() {}

  const std::string& TableName() const { return FTableName; }
  const std::string& TableAlias() const { return FTableAlias; }
  // Setting either rebuilds the owner's matching index.
  void SetTableName(const std::string& value);
  void SetTableAlias(const std::string& value);

  TJWTablesInfo* Owner;
  std::int32_t Index = -1;

 private:
  std::string FTableName;
  std::string FTableAlias;
};

class TJWTablesInfo : public TObject {
 public:
  explicit TJWTablesInfo(const TJWTableInfoClass& tableInfoClass = TJWTableInfoClass::Base());
  ~TJWTablesInfo() override;
  TJWTablesInfo(const TJWTablesInfo&) = delete;
  TJWTablesInfo& operator=(const TJWTablesInfo&) = delete;

  TJWTableInfo* Add();
  void Clear();
  virtual void BeginUpdate() { ++UpdateCount; }
  virtual void EndUpdate();
  void RebuildNameIndex();
  void RebuildAliasIndex();

  bool GetCaseSensitive() const { return CaseSensitive; }
  void SetCaseSensitive(bool value);
  int GetCount() const { return static_cast<int>(Items.size()); }
  // EListError "List index (%d) out of bounds" outside 0 .. count - 1.
  TJWTableInfo* GetItem(int index) const;
  TJWTableInfo* operator[](int index) const { return GetItem(index); }
  // Replaces the entry at a valid index (the old one is freed); otherwise nothing.
  void SetItem(int index, std::unique_ptr<TJWTableInfo> item);
  int IndexOf(const TJWTableInfo* item) const;
  int IndexByName(const std::string& name) const;
  int IndexByAlias(const std::string& alias) const;
  TJWTableInfo* FindByName(const std::string& name) const;
  // The first entry (in list order) with this name and this alias, or with
  // an empty alias unless exactAlias.
  TJWTableInfo* FindByNameAndAlias(const std::string& name, const std::string& alias, bool exactAlias) const;
  bool IsUpdating() const { return UpdateCount != 0; }

  const TJWTableInfoClass* TableInfoClass;

 protected:
  void AddItem(std::unique_ptr<TJWTableInfo> item);
  void RebuildIndexes();

 private:
  using TIndex = std::vector<std::pair<std::string, TJWTableInfo*>>;
  bool SameName(const std::string& a, const std::string& b) const;
  int Compare(const std::string& a, const std::string& b) const;
  void RebuildIndex(TIndex& index, bool byAlias);
  int FindInIndex(const TIndex& index, const std::string& key) const;

  bool CaseSensitive = false;
  std::vector<std::unique_ptr<TJWTableInfo>> Items;
  std::int32_t UpdateCount = 0;
  TIndex NameIndex;
  TIndex AliasIndex;
};

class TJWColumnInfo : public TObject {
 public:
  std::string Name;
  std::string Table;
  std::int32_t TableIndex = -1;
  std::string Expr;
  std::string Alias;
};

class TJWColumnsInfo : public TJWObjectListOf<TJWColumnInfo> {};

// Descriptor of a server result column.
class TJWFieldDesc : public TFieldDesc {
 public:
  explicit TJWFieldDesc(const TDataClass& dataClass) : TFieldDesc(dataClass) {}

  int GetMapLength() const override { return MapConverter ? MapLength : Length; }
  TDataType GetMapDataType() const override;
  // The source must be a TJWFieldDesc (EAssertionFailed otherwise).
  void Assign(const TFieldDesc& source) override;
  // Data fields only: with setReadOnly, read-only unless the field comes
  // from updatingTable; without it, writable (and not required when it
  // comes from no table or another one).
  virtual void SetFieldReadOnly(bool setReadOnly, const TJWTableInfo* updatingTable);
  // The actual name quoted when alwaysQuote or the dialect needs it;
  // computed once per mode.
  virtual std::string GetActualNameQuoted(const TSQLInfo& sqlInfo, bool alwaysQuote);
  std::string GetTableName() const;

  // Encrypted-fields bit map position: low byte the mask, the rest the byte
  // index; negative when the field is not encrypted.
  bool IsEncrypted() const { return EncryptedBit >= 0; }
  int EncryptedByte() const { return EncryptedBit >> 8; }
  std::uint8_t EncryptedMask() const { return static_cast<std::uint8_t>(EncryptedBit & 0xFF); }

  std::uint16_t DBType = 0;
  std::int32_t DBLength = 0;
  std::int32_t DBScale = 0;
  TJWMapRule* MapRule = nullptr;
  std::int32_t MapLength = -1;
  std::int32_t MapScale = -1;
  bool MapHasValueLength = false;
  TOnDemandConverter* MapConverter = nullptr;
  TEncryptionMethod Encryptor;
  TDecryptionMethod Decryptor;
  std::int32_t EncryptedBit = -1;
  bool IgnoreForUpdate = false;
  bool KeyOnlyField = false;
  bool PrefetchedField = false;
  TJWTableInfo* TableInfo = nullptr;
  bool Nullable = true;

 private:
  std::string QuotedName[2];
  bool QuotedNameSet[2] = {false, false};
};

// Class reference of TJWFieldDesc.
class TJWFieldDescClass : public TFieldDescClass {
 public:
  std::unique_ptr<TFieldDesc> Create(const TDataClass& dataClass) const override;
  static const TJWFieldDescClass& Instance();
};

// Record-store class of server record sets: descriptors are TJWFieldDesc.
class TJWDataClass : public TDataClass {
 public:
  const TFieldDescClass& GetFieldDescClass() const override { return TJWFieldDescClass::Instance(); }
  static const TJWDataClass& Instance();
};

// From the 1-based position, the text up to the next ';' (or the end),
// trimmed of blanks; position moves past the ';' (or to the end + 1).
std::string ExtractFieldName(const std::string& text, int& position);
