// Database types and mapping rules.
//
// A provider registers its server's column types (code, display name,
// whether a length and a scale may be given) in the process-wide registry
// DBTypeInfos (JWDataTypeMap.h). Mapping rules say, for a result column
// chosen by name and/or by database type with length and scale ranges,
// which internal data type (length, scale, format) it is presented as.
// Rule collections belong to one connection or record set and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsTypes.h"
#include "typemap/ConvertInfo.h"

class TConverterManager;

class TDBTypeInfo : public TObject {
 public:
  TDBTypeInfo(TDataType dbType, std::string name, bool hasLength, bool hasScale)
      : DBType(dbType), Name(std::move(name)), HasLength(hasLength), HasScale(hasScale) {}
  std::int32_t GetProviderBase() const { return DBType / 100 * 100; }

  TDataType DBType;
  std::string Name;
  bool HasLength;
  bool HasScale;
};

class TDBTypeInfos : public TJWObjectList {
 public:
  TDBTypeInfo* Items(int index) const { return static_cast<TDBTypeInfo*>(GetItem(index)); }
  // The first registration of a code wins; later ones do nothing.
  void Add(TDataType dbType, const std::string& name, bool hasLength, bool hasScale);
  TDBTypeInfo* FindTypeInfo(TDataType dbType) const;
  // Name trimmed of codes 0-32 and both sides upper-cased; providerBase 0:
  // any provider.
  TDBTypeInfo* FindTypeByName(const std::string& name, std::int32_t providerBase) const;
  // The exception to raise for an invalid rule, or null when it is valid.
  std::unique_ptr<EInvalidDBTypeMapping> CheckTypeMapping(TDataType dbType, std::int32_t dbLengthMin,
                                                          std::int32_t dbLengthMax, std::int32_t dbScaleMin,
                                                          std::int32_t dbScaleMax, bool noFieldName) const;
};

class TMapRules;

class TMapRule : public TObject {
 public:
  explicit TMapRule(TMapRules* collection = nullptr) : Collection(collection) {}
  // Copies the rule fields when dest is a TMapRule; otherwise nothing.
  virtual void AssignTo(TObject* dest) const;
  std::int32_t GetProviderBase() const { return DBType / 100 * 100; }

  TMapRules* Collection;
  std::string FieldName;
  TDataType DBType = 0;
  std::int32_t DBLengthMin = -1, DBLengthMax = -1, DBScaleMin = -1, DBScaleMax = -1;
  std::int32_t FieldLength = -1, FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;
};

class TJWMapRule : public TMapRule {
 public:
  using TMapRule::TMapRule;
  void AssignTo(TObject* dest) const override;

  TDataType FieldType = 0;
};

// The collection of rules (owned items, in order).
class TMapRules : public TObject {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TMapRule* GetItem(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear() { FItems.clear(); }

 protected:
  TMapRule* AddItem(std::unique_ptr<TMapRule> item);

 private:
  std::vector<std::unique_ptr<TMapRule>> FItems;
};

class TJWMapRules : public TMapRules {
 public:
  TJWMapRules() = default;
  // The item class (a provider returns its own).
  virtual std::unique_ptr<TJWMapRule> CreateMapRule();
  // The converter manager that supplies default formats; the base has none
  // (assertion failure).
  virtual TConverterManager* GetConverterManager() const;

  TJWMapRule* Items(int index) const { return static_cast<TJWMapRule*>(GetItem(index)); }
  // Assigns the fields of rule to the item at index.
  void SetItem(int index, const TJWMapRule& rule) { rule.AssignTo(Items(index)); }

  // Raises EInvalidDBTypeMapping for an invalid rule (null instead when
  // IgnoreInvalidRules is set).
  TJWMapRule* AddDBTypeRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLengthMin,
                            std::int32_t dbLengthMax, std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                            TDataType fieldType, std::int32_t fieldLength, std::int32_t fieldScale,
                            bool ignoreErrors, const std::string& format);
  static bool RuleMatches(const TMapRule& rule, TDataType dbType, std::int32_t dbLength, std::int32_t dbScale);
  TJWMapRule* FindRuleForField(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                               std::int32_t dbScale) const;
  TJWMapRule* FindRuleForType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale) const;
  std::string GetDefaultFormat(const TJWMapRule& rule, const std::string& format) const;

  bool Enabled = true;
  bool IgnoreInvalidRules = false;
};

// Upper case by the locale's rules (UTF-8 in, UTF-8 out).
std::string MapRuleUpperCase(const std::string& text);
