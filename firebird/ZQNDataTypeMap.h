// The Firebird type map: database-type codes of the server's column types,
// the translation from the client's SQL type codes, the Firebird mapping
// rules (with a character-set condition), the Firebird converter manager
// with its fetch converters, and the declaration text of a field's type in
// Firebird SQL.
//
// Guarantees: the names of the database types are registered once at
// module start-up (a code already registered keeps its first name) and the
// one converter manager lives from start-up to shut-down; both are only
// read afterwards, so any thread may use them. Code 418 (ARRAY) is produced
// but never registered, so a rule naming it is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "access/JWAccess.h"
#include "memdata/DataTypes.h"
#include "typemap/ConverterManager.h"
#include "typemap/MapRules.h"

// ---- Data-type codes the Firebird layer adds ----
constexpr TDataType dtFixedString = 5;       // sub data type of a CHAR field (8-bit)
constexpr TDataType dtFixedWideString = 6;   // sub data type of a CHAR field (UTF-16)
constexpr TDataType dtDbKey = 101;           // sub data type of a row identifier
constexpr TDataType dtTimeTZEx = 102;        // time with zone and offset
constexpr TDataType dtTimeStampTZEx = 103;   // timestamp with zone and offset
constexpr TDataType dtTimeTZ = 104;          // time with zone
constexpr TDataType dtTimeStampTZ = 105;     // timestamp with zone

// ---- Database-type codes ----
constexpr TDataType zqnBoolean = 401;
constexpr TDataType zqnSmallInt = 402;
constexpr TDataType zqnInteger = 403;
constexpr TDataType zqnBigInt = 404;
constexpr TDataType zqnFloat = 405;
constexpr TDataType zqnDouble = 406;
constexpr TDataType zqnDecimal = 407;
constexpr TDataType zqnNumeric = 408;
constexpr TDataType zqnDate = 409;
constexpr TDataType zqnTime = 410;
constexpr TDataType zqnTimeStamp = 411;
constexpr TDataType zqnChar = 412;
constexpr TDataType zqnVarchar = 413;
constexpr TDataType zqnBinary = 414;
constexpr TDataType zqnVarbinary = 415;
constexpr TDataType zqnBlob = 416;
constexpr TDataType zqnText = 417;
constexpr TDataType zqnArray = 418;
constexpr TDataType zqnInt128 = 419;
constexpr TDataType zqnDecFloat16 = 420;
constexpr TDataType zqnDecFloat34 = 421;
constexpr TDataType zqnTimeTZ = 422;
constexpr TDataType zqnTimeStampTZ = 423;
constexpr TDataType zqnTimeTZEx = 424;
constexpr TDataType zqnTimeStampTZEx = 425;

// ---- Client SQL type codes (without the NULL bit) ----
namespace ZQNSQLType {
constexpr int SQL_TEXT = 452;
constexpr int SQL_VARYING = 448;
constexpr int SQL_SHORT = 500;
constexpr int SQL_LONG = 496;
constexpr int SQL_FLOAT = 482;
constexpr int SQL_DOUBLE = 480;
constexpr int SQL_D_FLOAT = 530;
constexpr int SQL_TIMESTAMP = 510;
constexpr int SQL_BLOB = 520;
constexpr int SQL_ARRAY = 540;
constexpr int SQL_QUAD = 550;
constexpr int SQL_TYPE_TIME = 560;
constexpr int SQL_TYPE_DATE = 570;
constexpr int SQL_INT64 = 580;
constexpr int SQL_IB_BOOLEAN = 590;
constexpr int SQL_TIMESTAMP_TZ_EX = 32748;
constexpr int SQL_TIME_TZ_EX = 32750;
constexpr int SQL_INT128 = 32752;
constexpr int SQL_TIMESTAMP_TZ = 32754;
constexpr int SQL_TIME_TZ = 32756;
constexpr int SQL_DEC16 = 32760;
constexpr int SQL_DEC34 = 32762;
constexpr int SQL_BOOLEAN = 32764;
constexpr int SQL_NULL = 32766;
}  // namespace ZQNSQLType

class TZQNMapRules;

class TZQNMapRule : public TJWMapRule {
 public:
  explicit TZQNMapRule(TMapRules* collection = nullptr) : TJWMapRule(collection) {}
  // Copies every field, CharsetID included, into a TZQNMapRule; into any
  // other rule as TJWMapRule does.
  void AssignTo(TObject* dest) const override;

  // Character-set ID a column must have; -1 matches every character set.
  std::int32_t CharsetID = -1;
};

class TZQNMapRules : public TJWMapRules {
 public:
  std::unique_ptr<TJWMapRule> CreateMapRule() override;
  // The process's ZQNConverterManager.
  TConverterManager* GetConverterManager() const override;

  TZQNMapRule* AddDBTypeRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLengthMin,
                             std::int32_t dbLengthMax, std::int32_t dbScaleMin, std::int32_t dbScaleMax,
                             TDataType fieldType, std::int32_t fieldLength, std::int32_t fieldScale,
                             std::int32_t charsetID, bool ignoreErrors, const std::string& format);
  static bool RuleMatches(const TZQNMapRule& rule, TDataType dbType, std::int32_t dbLength, std::int32_t dbScale,
                          std::int32_t charsetID);
  // The first rule by type (DBType not 0) that matches; null when none.
  TZQNMapRule* FindRuleForType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale,
                               std::int32_t charsetID) const;

  static const TJWMapRulesClass& Class();
};

class TZQNConverterManager : public TConverterManager {
 public:
  // The generic on-demand converters, then the Firebird fetch converters.
  TZQNConverterManager();
  std::int32_t GetDBProvider() const override { return 400; }
};

namespace ZQNDataTypeMap {

// The database-type code of a client SQL type (NULL bit removed) and sub
// type; 0 when the combination has none.
TDataType SQLTypeToDBType(int sqlType, std::int32_t subType);
// The registered name of a code ("" for 418 and unknown codes).
std::string DBTypeName(TDataType dbType);

// The process's converter manager (exists between start-up and shut-down).
TZQNConverterManager& ZQNConverterManager();

// Start-up: registers the names of 401-425 (not 418), then creates the
// converter manager; shut-down frees the manager.
void Initialize();
void Finalize();

}  // namespace ZQNDataTypeMap

// ---- Declaration text of a field's type ----
namespace ZQNTypeDecl {

// The Firebird declaration of a field of the internal data type; raises
// "Unknown data type" for a type without one.
std::string GetFieldTypeDeclaration(TDataType dataType, int length, int precision, int scale, int sqlType,
                                    int sqlSubType);
// The declaration of the Firebird 4 types, or "".
std::string GetSpecialTypeDeclaration(int sqlType, int precision, int scale);
// 407/408 with a precision above 19, and 419 always.
bool IsLargeNumericType(TDataType dbType, int precision);

}  // namespace ZQNTypeDecl
