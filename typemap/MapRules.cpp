// Database types and mapping rules. See MapRules.h.
#include "typemap/MapRules.h"

#include <cwctype>

#include "base/QsFunctions.h"
#include "typemap/ConverterManager.h"
#include "typemap/JWDataTypeMap.h"

// Gives the common form in which field names and type names are compared. The text is decoded
// first because towupper works on single characters, not on UTF-8 bytes. The result depends on the
// current C locale, and a letter whose upper case needs two characters is not expanded.
std::string MapRuleUpperCase(const std::string& text) {
  WideString w = QsFunctions::Utf8Decode(text);
  // Code units from 0xD800 to 0xDFFF are halves of a surrogate pair. They are left alone, since
  // changing one half would turn the pair into another character.
  for (WideChar& c : w)
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<WideChar>(std::towupper(static_cast<wint_t>(c)));
  return QsFunctions::Utf8Encode(w);
}

// ---------------- TDBTypeInfos ----------------
void TDBTypeInfos::Add(TDataType dbType, const std::string& name, bool hasLength, bool hasScale) {
  // A repeated code returns silently, so the name and flags of the first registration stay in
  // force.
  if (FindTypeInfo(dbType) != nullptr) return;
  TJWObjectList::Add(std::make_unique<TDBTypeInfo>(dbType, name, hasLength, hasScale));
}

// Searches in registration order and returns null for an unknown code. The list keeps ownership of
// the returned object.
TDBTypeInfo* TDBTypeInfos::FindTypeInfo(TDataType dbType) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->DBType == dbType) return Items(i);
  return nullptr;
}

TDBTypeInfo* TDBTypeInfos::FindTypeByName(const std::string& name, std::int32_t providerBase) const {
  // The wanted name is folded once before the loop. Registered names are upper-cased but not
  // trimmed, so blanks around a registered name would prevent a match.
  const std::string wanted = MapRuleUpperCase(TrimStr(name));
  for (int i = 0; i < Count(); ++i) {
    TDBTypeInfo* info = Items(i);
    // The provider base is the code rounded down to a hundred, so code 203 belongs to base 200.
    // Without this filter, a name used by two providers yields whichever was registered first.
    if (providerBase != 0 && info->GetProviderBase() != providerBase) continue;
    if (MapRuleUpperCase(info->Name) == wanted) return info;
  }
  return nullptr;
}

// Returns the error object instead of raising it, so that AddDBTypeRule can choose between raising
// and dropping it. A length or scale bound of -1 means not given.
std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::CheckTypeMapping(TDataType dbType, std::int32_t dbLengthMin,
                                                                      std::int32_t dbLengthMax,
                                                                      std::int32_t dbScaleMin,
                                                                      std::int32_t dbScaleMax,
                                                                      bool noFieldName) const {
  // Type 0 stands for no particular database type. It is valid when the rule names a field, and
  // the length and scale bounds are then not examined.
  if (dbType == 0) {
    return noFieldName ? std::make_unique<EInvalidDBTypeMapping>("Database type is not defined") : nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (info == nullptr)
    return std::make_unique<EInvalidDBTypeMapping>(FormatStr("Unsupported database type: %s",
                                                             std::to_string(dbType).c_str()));
  if (!info->HasLength && (dbLengthMin != -1 || dbLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        FormatStr("Length can't be specified for the \"%s\" database type", info->Name.c_str()));
  if (!info->HasScale && (dbScaleMin != -1 || dbScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        FormatStr("Scale can't be specified for the \"%s\" database type", info->Name.c_str()));
  return nullptr;
}

// ---------------- Rules ----------------
void TMapRule::AssignTo(TObject* dest) const {
  // A dest of another class, or null, makes the cast give null and nothing is copied. Collection
  // is deliberately not among the fields below: dest stays a member of the collection it already
  // belongs to.
  auto* d = dynamic_cast<TMapRule*>(dest);
  if (d == nullptr) return;
  d->FieldName = FieldName;
  d->DBType = DBType;
  d->DBLengthMin = DBLengthMin;
  d->DBLengthMax = DBLengthMax;
  d->DBScaleMin = DBScaleMin;
  d->DBScaleMax = DBScaleMax;
  d->FieldLength = FieldLength;
  d->FieldScale = FieldScale;
  d->Format = Format;
  d->IgnoreErrors = IgnoreErrors;
}

// The base copies the common fields. FieldType follows if dest also has one, so a plain TMapRule
// still receives the rest.
void TJWMapRule::AssignTo(TObject* dest) const {
  TMapRule::AssignTo(dest);
  if (auto* d = dynamic_cast<TJWMapRule*>(dest)) d->FieldType = FieldType;
}

// Takes ownership. The returned pointer stays valid while the vector grows, because only the
// unique_ptr objects move, and it ends with Delete or Clear. It is read from back() since item is
// empty after the move.
TMapRule* TMapRules::AddItem(std::unique_ptr<TMapRule> item) {
  item->Collection = this;
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

std::unique_ptr<TJWMapRule> TJWMapRules::CreateMapRule() { return std::make_unique<TJWMapRule>(this); }

// Reached when a date or time rule is added without a format, through GetDefaultFormat. Rules with
// an explicit format or another field type work without an override.
TConverterManager* TJWMapRules::GetConverterManager() const {
  AssertionFailed("The map rules of a provider must name their converter manager");
}

TJWMapRule* TJWMapRules::AddDBTypeRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLengthMin,
                                       std::int32_t dbLengthMax, std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                                       TDataType fieldType, std::int32_t fieldLength, std::int32_t fieldScale,
                                       bool ignoreErrors, const std::string& format) {
  // The rule is checked before an item is created, so a rejected rule leaves nothing in the
  // collection. The check needs the type registry, so JWDataTypeMap::Initialize must have run.
  if (auto error = JWDataTypeMap::DBTypeInfos().CheckTypeMapping(dbType, dbLengthMin, dbLengthMax, dbScaleMin,
                                                                 dbScaleMax, fieldName.empty())) {
    if (!IgnoreInvalidRules) error->Raise();
    return nullptr;
  }
  // The unchecked cast relies on CreateMapRule returning a TJWMapRule or a class derived from it.
  auto* rule = static_cast<TJWMapRule*>(AddItem(CreateMapRule()));
  rule->FieldName = fieldName;
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->FieldType = fieldType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  // This must follow the assignment of FieldType, which GetDefaultFormat reads from the rule to
  // choose the date, time or date-time format.
  rule->Format = GetDefaultFormat(*rule, format);
  return rule;
}

// A column length or scale of -1 is unknown and matches any range, and a bound of -1 is open.
// Bounds are inclusive: with a minimum of 10 and a maximum of 20, lengths 10 and 20 match and 21
// does not.
bool TJWMapRules::RuleMatches(const TMapRule& rule, TDataType dbType, std::int32_t dbLength, std::int32_t dbScale) {
  if (rule.DBType != dbType) return false;
  if (dbLength != -1 && ((rule.DBLengthMin != -1 && rule.DBLengthMin > dbLength) ||
                         (rule.DBLengthMax != -1 && rule.DBLengthMax < dbLength)))
    return false;
  if (dbScale != -1 && ((rule.DBScaleMin != -1 && rule.DBScaleMin > dbScale) ||
                        (rule.DBScaleMax != -1 && rule.DBScaleMax < dbScale)))
    return false;
  return true;
}

// The first matching rule in collection order wins, so a narrow rule must be added before a
// broader one for the same field. Names are compared without regard to case, and rules without a
// name are passed over.
TJWMapRule* TJWMapRules::FindRuleForField(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                                          std::int32_t dbScale) const {
  const std::string wanted = MapRuleUpperCase(fieldName);
  for (int i = 0; i < Count(); ++i) {
    TJWMapRule* rule = Items(i);
    if (rule->FieldName.empty() || MapRuleUpperCase(rule->FieldName) != wanted) continue;
    // A rule without a database type applies on its name alone, and the column's type, length and
    // scale are not looked at.
    if (rule->DBType == 0 || RuleMatches(*rule, dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

// Rules with type 0 are skipped because they can be chosen by field name alone. Among the others
// the first match in collection order wins, and null means that no rule applies.
TJWMapRule* TJWMapRules::FindRuleForType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale) const {
  for (int i = 0; i < Count(); ++i) {
    TJWMapRule* rule = Items(i);
    if (rule->DBType != 0 && RuleMatches(*rule, dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

// An explicit format wins. Otherwise the converter manager supplies one for the date and time
// types, and other field types get an empty text without the manager being asked.
std::string TJWMapRules::GetDefaultFormat(const TJWMapRule& rule, const std::string& format) const {
  if (!format.empty()) return format;
  std::string result;
  switch (rule.FieldType) {
    case dtDate: GetConverterManager()->GetDateFormat(result); break;
    case dtTime: GetConverterManager()->GetTimeFormat(result); break;
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: GetConverterManager()->GetDateTimeFormat(result); break;
    default: break;
  }
  return result;
}
