// The Firebird type map: database-type codes, SQL type translation, mapping
// rules, the converter manager and type declaration text.
#include "firebird/ZQNDataTypeMap.h"

#include <memory>

#include "access/RNConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/Sync.h"
#include "typemap/JWDataTypeMap.h"

// ---- Mapping rules ----

void TZQNMapRule::AssignTo(TObject* dest) const {
  // The base fields are copied whatever dest is; when the cast below yields null, only CharsetID
  // is left out.
  TJWMapRule::AssignTo(dest);
  if (auto* d = dynamic_cast<TZQNMapRule*>(dest)) d->CharsetID = CharsetID;
}

// Rules must be created as TZQNMapRule here, because AddDBTypeRule below casts to that type
// without a check.
std::unique_ptr<TJWMapRule> TZQNMapRules::CreateMapRule() { return std::make_unique<TZQNMapRule>(this); }

// Usable only between Initialize and Finalize, since the manager behind it does not exist outside
// that span.
TConverterManager* TZQNMapRules::GetConverterManager() const { return &ZQNDataTypeMap::ZQNConverterManager(); }

TZQNMapRule* TZQNMapRules::AddDBTypeRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLengthMin,
                                         std::int32_t dbLengthMax, std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                                         TDataType fieldType, std::int32_t fieldLength, std::int32_t fieldScale,
                                         std::int32_t charsetID, bool ignoreErrors, const std::string& format) {
  TJWMapRule* rule = TJWMapRules::AddDBTypeRule(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                                                fieldType, fieldLength, fieldScale, ignoreErrors, format);
  // The static cast is unchecked: it holds only while the base method returns rules made by
  // CreateMapRule. A null result passes through to the caller.
  auto* result = static_cast<TZQNMapRule*>(rule);
  if (result != nullptr) result->CharsetID = charsetID;
  return result;
}

bool TZQNMapRules::RuleMatches(const TZQNMapRule& rule, TDataType dbType, std::int32_t dbLength,
                               std::int32_t dbScale, std::int32_t charsetID) {
  // Both conditions must hold. A rule with CharsetID 4 takes a column of set 4 and refuses one of
  // set 0, while a rule with -1 takes both if type, length and scale fit.
  return TJWMapRules::RuleMatches(rule, dbType, dbLength, dbScale) &&
         (rule.CharsetID == -1 || rule.CharsetID == charsetID);
}

TZQNMapRule* TZQNMapRules::FindRuleForType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale,
                                           std::int32_t charsetID) const {
  // Index order decides between several matching rules, so a specific rule must stand before a
  // general one. With a CharsetID of -1 at index 0 and 4 at index 1, otherwise equal, the second
  // is never returned.
  for (int i = 0; i < Count(); ++i) {
    auto* rule = dynamic_cast<TZQNMapRule*>(GetItem(i));
    // Rules without a database type are skipped here even if their other conditions would fit.
    if (rule != nullptr && rule->DBType != 0 && RuleMatches(*rule, dbType, dbLength, dbScale, charsetID))
      return rule;
  }
  return nullptr;
}

namespace {

class TZQNMapRulesClass : public TJWMapRulesClass {
 public:
  std::unique_ptr<TJWMapRules> Create() const override { return std::make_unique<TZQNMapRules>(); }
};

}  // namespace

const TJWMapRulesClass& TZQNMapRules::Class() {
  static const TZQNMapRulesClass instance;
  return instance;
}

// ---- Converter manager ----

TZQNConverterManager::TZQNConverterManager() {
  // Same stored type as requested unless a second type is given.
  auto add = [this](TDataType dbType, TDataType dataType, TDataType fieldType = 0) {
    // A fieldType of 0 stands for "not given". So add(zqnChar, dtString) stores dtString, while
    // add(dbType, dtBCD, dtFloat) answers a dtBCD request with a field stored as dtFloat.
    AddFetchConverterFull(dbType, -1, -1, -1, -1, dataType, fieldType ? fieldType : dataType, nullptr, nullptr);
  };
  for (TDataType t : {dtSingle, dtFloat, dtExtended}) add(zqnSmallInt, t);
  for (TDataType t : {dtSingle, dtExtended}) add(zqnFloat, t);
  for (TDataType dbType : {zqnDecimal, zqnNumeric}) {
    add(dbType, dtFloat);
    add(dbType, dtBCD, dtFloat);
    add(dbType, dtFMTBCD);
  }
  add(zqnChar, dtString);
  add(zqnChar, dtFixedString, dtString);
  add(zqnChar, dtWideString);
  add(zqnChar, dtFixedWideString, dtWideString);
  for (TDataType dbType : {zqnInt128, zqnDecFloat16, zqnDecFloat34})
    for (TDataType t : {dtFMTBCD, dtString, dtWideString}) add(dbType, t);
  for (TDataType dbType : {zqnTimeTZ, zqnTimeTZEx})
    for (TDataType t : {dtTime, dtDateTime, dtString, dtWideString}) add(dbType, t);
  for (TDataType dbType : {zqnTimeStampTZ, zqnTimeStampTZEx})
    for (TDataType t : {dtDateTime, dtString, dtWideString}) add(dbType, t);
  // Calls AddFetchConverterFull directly because the lambda passes -1 for every limit, whereas
  // these text conversions need 19 as the first one.
  for (TDataType dbType : {zqnDecimal, zqnNumeric})
    for (TDataType t : {dtWideString, dtString})
      AddFetchConverterFull(dbType, 19, -1, -1, -1, t, t, nullptr, nullptr);
  for (TDataType t : {dtString, dtWideString}) add(zqnVarchar, t);
  // Text requested from a blob is stored as a memo of the same width: dtString as dtMemo,
  // dtWideString as dtWideMemo.
  for (TDataType dbType : {zqnBlob, zqnText}) {
    add(dbType, dtMemo);
    add(dbType, dtWideMemo);
    add(dbType, dtString, dtMemo);
    add(dbType, dtWideString, dtWideMemo);
  }
}

// ---- Module ----

namespace ZQNDataTypeMap {

namespace {

struct TDBTypeName {
  TDataType Code;
  const char* Name;
  bool HasLength;
  bool HasScale;
};

// Both DBTypeName and Initialize walk this table, so a new code needs a row here to get a name and
// to be registered.
constexpr TDBTypeName DBTypeNames[] = {
    {zqnBoolean, "Boolean", false, false},
    {zqnSmallInt, "SmallInt", false, false},
    {zqnInteger, "Integer", false, false},
    {zqnBigInt, "BigInt", false, false},
    {zqnFloat, "Float", false, false},
    {zqnDouble, "Double", false, false},
    {zqnDecimal, "Decimal", true, true},
    {zqnNumeric, "Numeric", true, true},
    {zqnDate, "Date", false, false},
    {zqnTime, "Time", false, false},
    {zqnTimeStamp, "TimeStamp", false, false},
    {zqnChar, "Char", true, false},
    {zqnVarchar, "Varchar", true, false},
    {zqnBinary, "Binary", true, false},
    {zqnVarbinary, "Varbinary", true, false},
    {zqnBlob, "Blob", false, false},
    {zqnText, "Text", false, false},
    {zqnInt128, "Int128", false, false},
    {zqnDecFloat16, "DecFloat(16)", false, false},
    {zqnDecFloat34, "DecFloat(34)", false, false},
    {zqnTimeTZ, "Time With Time Zone", false, false},
    {zqnTimeStampTZ, "TimeStamp With Time Zone", false, false},
    {zqnTimeTZEx, "Extended Time With Time Zone", false, false},
    {zqnTimeStampTZEx, "Extended TimeStamp With Time Zone", false, false},
};

TCriticalSection& ManagerLock() {
  static TCriticalSection lock;
  return lock;
}

// Empty before Initialize and after Finalize. Every access must hold ManagerLock.
std::unique_ptr<TZQNConverterManager>& ManagerCell() {
  static std::unique_ptr<TZQNConverterManager> cell;
  return cell;
}

// The database type of an exact numeric by its sub type.
TDataType ExactNumeric(std::int32_t subType, TDataType plain) {
  // Sub type 0 keeps the plain integer type, 1 and 2 turn it into Numeric or Decimal, and any
  // other gives 0, meaning no database type.
  switch (subType) {
    case 0: return plain;
    case 1: return zqnNumeric;
    case 2: return zqnDecimal;
    default: return 0;
  }
}

}  // namespace

TDataType SQLTypeToDBType(int sqlType, std::int32_t subType) {
  using namespace ZQNSQLType;
  // The code must arrive without its NULL bit: 448 is found, but 449 would fall to the default and
  // give 0. As an example, SQL_SHORT with sub type 2 becomes zqnDecimal, not zqnSmallInt.
  switch (sqlType) {
    // For character columns the sub type carries the character set, and 1 is OCTETS, hence the
    // binary types.
    case SQL_VARYING: return subType == 1 ? zqnVarbinary : zqnVarchar;
    case SQL_TEXT: return subType == 1 ? zqnBinary : zqnChar;
    case SQL_DOUBLE: return zqnDouble;
    case SQL_FLOAT: return zqnFloat;
    case SQL_LONG: return ExactNumeric(subType, zqnInteger);
    case SQL_SHORT: return ExactNumeric(subType, zqnSmallInt);
    case SQL_TIMESTAMP: return zqnTimeStamp;
    case SQL_BLOB:
    case SQL_QUAD: return subType == 1 ? zqnText : zqnBlob;
    case SQL_ARRAY: return zqnArray;
    case SQL_TYPE_TIME: return zqnTime;
    case SQL_TYPE_DATE: return zqnDate;
    case SQL_INT64: return ExactNumeric(subType, zqnBigInt);
    case SQL_IB_BOOLEAN:
    case SQL_BOOLEAN: return zqnBoolean;
    case SQL_TIMESTAMP_TZ_EX: return zqnTimeStampTZEx;
    case SQL_TIME_TZ_EX: return zqnTimeTZEx;
    case SQL_INT128: return ExactNumeric(subType, zqnInt128);
    case SQL_TIMESTAMP_TZ: return zqnTimeStampTZ;
    case SQL_TIME_TZ: return zqnTimeTZ;
    case SQL_DEC16: return zqnDecFloat16;
    case SQL_DEC34: return zqnDecFloat34;
    default: return 0;
  }
}

std::string DBTypeName(TDataType dbType) {
  for (const TDBTypeName& item : DBTypeNames)
    if (item.Code == dbType) return item.Name;
  return std::string();
}

TZQNConverterManager& ZQNConverterManager() {
  // The lock covers only the lookup. The returned reference is used after it is released, so
  // callers must have finished with it before Finalize runs.
  TLock guard(ManagerLock());
  if (!ManagerCell()) AssertionFailed("The Firebird converter manager is used outside start-up and shut-down");
  return *ManagerCell();
}

void Initialize() {
  TDBTypeInfos& infos = JWDataTypeMap::DBTypeInfos();
  // The lookup before Add keeps a second Initialize from registering a code twice; Finalize leaves
  // the names in place.
  for (const TDBTypeName& item : DBTypeNames)
    if (infos.FindTypeInfo(item.Code) == nullptr) infos.Add(item.Code, item.Name, item.HasLength, item.HasScale);
  // Built before the lock is taken, so the lock is held only for the assignment, which also frees
  // a manager left from an earlier call.
  auto manager = std::make_unique<TZQNConverterManager>();
  TLock guard(ManagerLock());
  ManagerCell() = std::move(manager);
}

void Finalize() {
  TLock guard(ManagerLock());
  ManagerCell().reset();
}

}  // namespace ZQNDataTypeMap

// ---- Declaration text ----

namespace ZQNTypeDecl {

std::string GetSpecialTypeDeclaration(int sqlType, int precision, int scale) {
  using namespace ZQNSQLType;
  switch (sqlType) {
    case SQL_TIMESTAMP_TZ_EX:
    case SQL_TIMESTAMP_TZ: return "TIMESTAMP WITH TIME ZONE";
    case SQL_TIME_TZ_EX:
    case SQL_TIME_TZ: return "TIME WITH TIME ZONE";
    case SQL_INT128:
      // Without a precision the native name is used. Precision 38 and scale 4 give
      // "NUMERIC(38,4)"; the scale is written as passed, sign included.
      if (precision <= 0) return "INT128";
      return "NUMERIC(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case SQL_DEC16: return "DECFLOAT(16)";
    case SQL_DEC34: return "DECFLOAT(34)";
    default: return std::string();
  }
}

std::string GetFieldTypeDeclaration(TDataType dataType, int length, int precision, int scale, int sqlType,
                                    int sqlSubType) {
  // Worked out first because a special type, when there is one, replaces the usual text in several
  // branches: dtFMTBCD with SQL_DEC34 gives "DECFLOAT(34)", not a NUMERIC.
  const std::string special = GetSpecialTypeDeclaration(sqlType, precision, scale);
  const std::string len = std::to_string(length);
  switch (dataType) {
    // The range takes in dtFixedString and dtFixedWideString (5 and 6), so fixed-length fields are
    // declared as VARCHAR too.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
      return special.empty() ? "VARCHAR(" + len + ")" : special;
    case dtInt8:
    case dtInt16: return "SMALLINT";
    // Unsigned types take the next wider signed type, as 65535 does not fit a SMALLINT nor
    // 4294967295 an INTEGER.
    case dtInt32:
    case dtUInt16: return "INTEGER";
    case dtInt64:
    case dtUInt32: return "BIGINT";
    case dtSingle: return "FLOAT";
    case dtFloat:
    case dtCurrency: return "DOUBLE PRECISION";
    case dtBCD:
    case dtFMTBCD:
      return special.empty() ? "NUMERIC(" + std::to_string(precision) + "," + std::to_string(scale) + ")" : special;
    case dtDate: return "DATE";
    case dtTime: return special.empty() ? "TIME" : special;
    case dtDateTime:
    case dtSQLTimeStamp: return special.empty() ? "TIMESTAMP" : special;
    case dtBool: return "BOOLEAN";
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      // A byte field over a character column whose set is not OCTETS is declared as text. This
      // test must precede the OCTETS branches, which would otherwise claim it.
      if ((sqlType == ZQNSQLType::SQL_TEXT || sqlType == ZQNSQLType::SQL_VARYING) && sqlSubType != 1)
        return "VARCHAR(" + len + ")";
      // Without a positive length the bytes have no bound to declare, so they become a BLOB.
      // SQL_TEXT with sub type 1 and length 16 gives "CHAR(16) CHARACTER SET OCTETS".
      if (length <= 0) return "BLOB";
      if (sqlType == ZQNSQLType::SQL_TEXT) return "CHAR(" + len + ") CHARACTER SET OCTETS";
      return "VARCHAR(" + len + ") CHARACTER SET OCTETS";
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return "BLOB";
    case dtTimeTZEx:
    case dtTimeStampTZEx:
    case dtTimeTZ:
    // There is no fallback text for zoned types: sqlType must be one of the zoned codes, as it
    // alone selects the declaration.
    case dtTimeStampTZ: return special;
    default: throw Exception(RNConsts::sunknowndatatype);
  }
}

bool IsLargeNumericType(TDataType dbType, int precision) {
  if (dbType == zqnInt128) return true;
  // The limit is exclusive: a Numeric of precision 19 is not large, one of precision 20 is.
  return (dbType == zqnDecimal || dbType == zqnNumeric) && precision > 19;
}

}  // namespace ZQNTypeDecl
