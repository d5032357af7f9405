// ODBC_MetaData: type rows, size rules, catalog result layouts and entry
// routines of the generic catalog object.
#include "odbc_firebird/ODBC_MetaData.h"

#include <algorithm>
#include <cstring>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_DataTypeMapping.h"
#include "driver/ODBC_Statement.h"
#include "memdata/MemDataFields.h"
#include "memdata/MemDataUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

using namespace ODBC_MetaDataConsts;

// An abstract operation: the text and where it is raised.
[[noreturn]] void MustOverride(const char* text, int line) {
  // The caller is declared [[noreturn]], so this call must leave by raising; if it came back, the
  // behaviour would be undefined.
  AssertionFailed(std::string(text) + " (ODBC_MetaData.cpp, line " + std::to_string(line) + ")");
}
// A macro rather than a plain call because __LINE__ expands where it is used, so each abstract
// operation reports its own line. Since MustOverride never returns, GetSupportedTableTypes needs
// no return statement although it has a result type.
#define BRELIX_MUST_OVERRIDE(text) MustOverride(text, __LINE__)

// Separates an empty string from Null: Null means the argument was not given, while an empty
// string is a value that can make the entry routines answer no rows. TextOf drops this difference,
// so the test has to be made on the Variant itself.
bool IsEmptyText(const Variant& value) { return !value.IsNull() && value.AsString().empty(); }
std::string TextOf(const Variant& value) { return value.IsNull() ? std::string() : value.AsString(); }

// Strips characters up to and including blank from both ends.
std::string TrimControls(const std::string& text) {
  // Both ends move inwards until they meet, so text made only of blanks gives an empty string. The
  // cast to unsigned char matters: where char is signed, the bytes of a UTF-8 letter would be
  // negative, count as <= 32 and be cut off.
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

// Zero and negative sizes both mean that no size is known, and the fallback is taken for them.
std::int64_t Positive(std::int64_t s, std::int64_t fallback) { return s > 0 ? s : fallback; }

// Narrows to 32 bits without a check, so the value must fit already; this is why GetBufferLength
// caps the doubled size of long wide text before it calls Int.
Variant Int(std::int64_t value) { return Variant(static_cast<std::int32_t>(value)); }
Variant Small(int value) { return Variant(static_cast<std::int16_t>(value)); }

// A row of SQLTables' catalog, schema or table-type listing: TABLE_NAME and
// REMARKS are Null.
std::vector<Variant> ListingRow(const Variant& catalog, const Variant& schema, const Variant& tableType) {
  // The order is that of TablesLayout: catalog, schema, table name, table type, remarks.
  return {catalog, schema, Variant::Null(), tableType, Variant::Null()};
}

// A record buffer of the statement's main record set, freed on every path.
class TResultBuffer {
 public:
  // The buffer is made for the record set as it stands, so the fill routines create it after
  // CreateFields. They keep it in an inner block, which releases it before FinishResult opens the
  // result.
  explicit TResultBuffer(TODBCStatement& statement) : Buffer(statement.GetRecordSet()) {}
  void* Get() const { return Buffer.Get(); }

 private:
  MemDataUtils::TRecBuf Buffer;
};

}  // namespace

// ---- Construction ----

TODBCMetaData::TODBCMetaData(TODBCConnection* connection) : Connection(connection) {}

TODBCMetaData::~TODBCMetaData() = default;

// Starts the type list afresh, so a repeated call does not double the rows. The UNKNOWN row must
// stay at index 0: FindTypeInfo falls back to that index and the type listing starts at 1 to leave
// it out. Other types may therefore be added only after this call.
void TODBCMetaData::InitTypeInfo() {
  TypeInfos.clear();
  TODBCTypeInfoArgs unknown;
  unknown.Nullable = 1;
  unknown.CaseSensitive = 0;
  unknown.Searchable = 0;
  unknown.FixedPrecScale = Small(0);
  AddTypeInfo("UNKNOWN", 0, unknown);
}

// ---- Connection answers ----

bool TODBCMetaData::SupportsCatalogs() const { return Connection != nullptr && Connection->SupportsCatalogs(); }
// Without a connection the options in this group answer false, so the object can also be used with
// a null Connection.
bool TODBCMetaData::SupportsSchemas() const { return Connection != nullptr && Connection->SupportsSchemas(); }
bool TODBCMetaData::UseDefaultCatalogName() const {
  return Connection != nullptr && Connection->UseDefaultCatalogName();
}
bool TODBCMetaData::UseDefaultSchemaName() const { return Connection != nullptr && Connection->UseDefaultSchemaName(); }
bool TODBCMetaData::EmptyStringsAsNull() const {
  return Connection != nullptr && Connection->GetEmptyStringsAsNullInMetadata();
}
bool TODBCMetaData::LongTextAsLongTypes() const {
  return Connection != nullptr && Connection->ClientSettings().LongTextAsLongTypes();
}
// Without a connection no quoting rules are known, and the name comes back as given.
std::string TODBCMetaData::Unquote(const std::string& name) const {
  if (Connection == nullptr || name.empty()) return name;
  return Connection->GetSQLInfo().Unquote(name);
}
std::string TODBCMetaData::CurrentCatalog() const {
  return Connection != nullptr ? Connection->GetCurrentCatalog() : std::string();
}

// An empty catalog or schema counts only when the server has that level. The entry routines for
// column privileges, keys, special columns and statistics use this test; the others call
// IsEmptyText directly, and there an empty qualifier counts on every server.
bool TODBCMetaData::QualifierEmpty(const Variant& catalog, const Variant& schema) const {
  return (IsEmptyText(catalog) && SupportsCatalogs()) || (IsEmptyText(schema) && SupportsSchemas());
}

// Schemas can be listed on a server that has none when the default schema name is in use, because
// ListSchemas then has one row to give. Without a connection the procedure kinds count as
// supported.
bool TODBCMetaData::IsKindSupported(TODBCMetaDataKind kind) {
  switch (kind) {
    case mkSchemas: return SupportsSchemas() || UseDefaultSchemaName();
    case mkProcedures:
    case mkProcedureColumns: return Connection == nullptr || Connection->SupportsProcedures();
    default: return true;
  }
}

// ---- Default sizes ----

std::int32_t TODBCMetaData::GetDefaultVarCharSize() { return 0; }
// The short sizes lead back to GetDefaultVarCharSize, some of them through this one, so a
// different answer there reaches the char, wide and binary types together. The long sizes lead
// back to GetDefaultLongVarCharSize in the same way.
std::int32_t TODBCMetaData::GetDefaultCharSize() { return GetDefaultVarCharSize(); }
std::int32_t TODBCMetaData::GetDefaultWVarCharSize() { return GetDefaultVarCharSize(); }
std::int32_t TODBCMetaData::GetDefaultVarBinarySize() { return GetDefaultVarCharSize(); }
std::int32_t TODBCMetaData::GetDefaultWCharSize() { return GetDefaultCharSize(); }
std::int32_t TODBCMetaData::GetDefaultBinarySize() { return GetDefaultCharSize(); }
std::int32_t TODBCMetaData::GetDefaultLongVarCharSize() { return 2147483647; }
std::int32_t TODBCMetaData::GetDefaultLongVarBinarySize() { return GetDefaultLongVarCharSize(); }
std::int32_t TODBCMetaData::GetDefaultWLongVarCharSize() {
  const std::int32_t size = GetDefaultLongVarCharSize();
  // 1073741823 is half of 2147483647 rounded down. At two bytes per character it gives 2147483646
  // bytes, which still fits a signed 32-bit length. The default long size of 2147483647 is
  // therefore cut to 1073741823 here.
  return size < 1073741824 ? size : 1073741823;
}

// ---- Size rules ----

std::int64_t TODBCMetaData::GetColumnSize(int sqlType, std::int64_t s, int d, bool u) {
  // For character and binary types a positive s wins and otherwise the default size of the type is
  // used. Integer, floating-point and date types ignore s, as their size follows from the type
  // alone.
  switch (sqlType) {
    // An unknown type without a size reports the long text size or 0, depending on BoolOption.
    case SQL_UNKNOWN_TYPE: return s > 0 ? s : (BoolOption() ? GetDefaultLongVarCharSize() : 0);
    case SQL_CHAR: return Positive(s, GetDefaultCharSize());
    case SQL_VARCHAR: return Positive(s, GetDefaultVarCharSize());
    case SQL_LONGVARCHAR: return Positive(s, GetDefaultLongVarCharSize());
    case SQL_WCHAR: return Positive(s, GetDefaultWCharSize());
    case SQL_WVARCHAR: return Positive(s, GetDefaultWVarCharSize());
    case SQL_WLONGVARCHAR: return Positive(s, GetDefaultWLongVarCharSize());
    case SQL_BINARY: return Positive(s, GetDefaultBinarySize());
    case SQL_VARBINARY: return Positive(s, GetDefaultVarBinarySize());
    case SQL_LONGVARBINARY: return Positive(s, GetDefaultLongVarBinarySize());
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 3;
    case SQL_SMALLINT: return 5;
    case SQL_INTEGER: return 10;
    // The largest unsigned value, 18446744073709551615, has 20 digits; the largest signed one,
    // 9223372036854775807, has 19.
    case SQL_BIGINT: return u ? 20 : 19;
    case SQL_REAL: return 7;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 15;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return Positive(s, 19);
    case SQL_DATE:
    case SQL_TYPE_DATE: return 10;
    case SQL_TIME:
    // "hh:mm:ss" takes 8 characters; a fraction adds the point and d digits, so d = 3 gives 9 + 3
    // = 12, as in "12:34:56.789".
    case SQL_TYPE_TIME: return d > 0 ? 9 + d : 8;
    case SQL_TIMESTAMP:
    // The same rule on the 19 characters of "yyyy-mm-dd hh:mm:ss": d = 6 gives 20 + 6 = 26.
    case SQL_TYPE_TIMESTAMP: return d > 0 ? 20 + d : 19;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE: return 6;
    case SQL_INTERVAL_SECOND: return d > 0 ? 7 + d : 6;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    // Each field after the leading one adds three characters, a separator and two digits, to the 6
    // of a single-field interval. Day to minute is thus 6 + 3 + 3 = 12 and day to second 15. Where
    // seconds carry a fraction, one more for the point and d digits are added.
    case SQL_INTERVAL_HOUR_TO_MINUTE: return 9;
    case SQL_INTERVAL_DAY_TO_MINUTE: return 12;
    case SQL_INTERVAL_DAY_TO_SECOND: return d > 0 ? 16 + d : 15;
    case SQL_INTERVAL_HOUR_TO_SECOND: return d > 0 ? 13 + d : 12;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return d > 0 ? 10 + d : 9;
    // 32 hexadecimal digits and 4 hyphens, without braces.
    case SQL_GUID: return 36;
    // Other types hand s back unchanged, so the answer may be zero or negative.
    default: return s;
  }
}

// Answers the number of characters needed to show a value. Only types whose text is longer than
// their column size have a case of their own; character, date, time, interval and GUID types fall
// through to GetColumnSize.
std::int64_t TODBCMetaData::GetDisplaySize(int sqlType, std::int64_t s, int d, bool u) {
  switch (sqlType) {
    case SQL_UNKNOWN_TYPE: return s;
    // Each byte is shown as two hexadecimal digits. The product is formed in 64 bits, so doubling
    // a large 32-bit size does not overflow.
    case SQL_BINARY: return 2 * Positive(s, GetDefaultBinarySize());
    case SQL_VARBINARY: return 2 * Positive(s, GetDefaultVarBinarySize());
    case SQL_LONGVARBINARY: {
      const std::int64_t n = Positive(s, GetDefaultLongVarBinarySize());
      // Above 1073741823 the doubled size would pass the 32-bit limit, so the answer stays at
      // 2147483647.
      return n > 1073741823 ? 2147483647 : 2 * n;
    }
    // Signed integers need one more character for the minus sign: -128 takes 4, while the unsigned
    // 255 takes 3.
    case SQL_TINYINT: return u ? 3 : 4;
    case SQL_SMALLINT: return u ? 5 : 6;
    case SQL_INTEGER: return u ? 10 : 11;
    // 20 serves both cases: -9223372036854775808 is 19 digits and a sign, and the largest unsigned
    // value has 20 digits.
    case SQL_BIGINT: return 20;
    case SQL_REAL: return 14;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 24;
    case SQL_NUMERIC:
    // Two characters are added for the sign and the decimal point. The fallback of 21 is the
    // default precision of 19 from GetColumnSize plus the same two.
    case SQL_DECIMAL: return s > 0 ? s + 2 : 21;
    default: return GetColumnSize(sqlType, s, d, u);
  }
}

// Answers the length in bytes, not characters, which is why the wide types are doubled and the
// narrow ones are not. A type without a known transfer length gives Null rather than 0.
Variant TODBCMetaData::GetBufferLength(int sqlType, std::int64_t s) {
  switch (sqlType) {
    case SQL_CHAR: return Int(Positive(s, GetDefaultCharSize()));
    case SQL_VARCHAR: return Int(Positive(s, GetDefaultVarCharSize()));
    case SQL_LONGVARCHAR: return Int(Positive(s, GetDefaultLongVarCharSize()));
    case SQL_WCHAR: return Int(2 * Positive(s, GetDefaultWCharSize()));
    case SQL_WVARCHAR: return Int(2 * Positive(s, GetDefaultWVarCharSize()));
    case SQL_WLONGVARCHAR: {
      const std::int64_t n = Positive(s, GetDefaultWLongVarCharSize());
      // The cap must come before Int narrows the value. With n = 1073741823 the result is
      // 2147483646; one character more would already overflow 32 bits.
      return Int(n > 1073741823 ? 2147483647 : 2 * n);
    }
    case SQL_BINARY: return Int(Positive(s, GetDefaultBinarySize()));
    case SQL_VARBINARY: return Int(Positive(s, GetDefaultVarBinarySize()));
    case SQL_LONGVARBINARY: return Int(Positive(s, GetDefaultLongVarBinarySize()));
    case SQL_TINYINT: return Int(1);
    case SQL_SMALLINT: return Int(2);
    case SQL_INTEGER: return Int(4);
    // The length of the number written as text, equal to its display size, and not the 8 bytes of
    // the binary value.
    case SQL_BIGINT: return Int(20);
    case SQL_REAL: return Int(4);
    case SQL_FLOAT:
    case SQL_DOUBLE: return Int(8);
    case SQL_NUMERIC:
    // Decimals are measured as text too: a precision of 10 gives 12 bytes, with the sign and the
    // decimal point.
    case SQL_DECIMAL: return Int(s > 0 ? s + 2 : 21);
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    // The ODBC date and time structures each hold three 16-bit fields, 6 bytes. The timestamp
    // structure holds six such fields and a 32-bit fraction, 16 bytes.
    case SQL_TYPE_TIME: return Int(6);
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return Int(16);
    case SQL_GUID: return Int(16);
    default:
      // One range test covers the interval types because their ODBC codes are consecutive, from
      // SQL_INTERVAL_YEAR (101) to SQL_INTERVAL_MINUTE_TO_SECOND (113).
      if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND) return Int(34);
      return Variant::Null();
  }
}

Variant TODBCMetaData::GetDecimalDigits(int sqlType, int d) {
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    // Integers have a scale of 0, which differs from Null: Null tells the application that the
    // idea does not apply, as for character types or intervals without seconds.
    case SQL_BIGINT: return Small(0);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    // For decimals d is the scale; for the time types and the intervals that end in seconds it is
    // the number of fractional digits.
    case SQL_INTERVAL_MINUTE_TO_SECOND: return Small(d);
    default: return Variant::Null();
  }
}

Variant TODBCMetaData::GetNumPrecRadix(int sqlType) {
  switch (sqlType) {
    // A bit is counted in base 2. The floating types answer 10 because GetColumnSize gives their
    // precision in decimal digits (7 and 15) and not in bits; the two methods must agree on this.
    case SQL_BIT: return Int(2);
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return Int(10);
    default: return Variant::Null();
  }
}

// ---- SQL-type services ----

std::int16_t TODBCMetaData::SplitSQLType(int sqlType, Variant& subCode) {
  // Has two results: the returned type goes into SQL_DATA_TYPE and subCode into SQL_DATETIME_SUB
  // of a type row.
  return ODBC_DataTypeMapping::SplitConciseType(sqlType, subCode);
}

std::int16_t TODBCMetaData::GetSQLTypeForDataType(TODBCStatement& statement, int dataType, int subType) {
  return statement.GetIRD()->DataTypeToSQLType(dataType, subType);
}

std::int16_t TODBCMetaData::VersionedSQLType(int sqlType) const {
  // Without a connection the application is taken to be an ODBC 3 one.
  const std::int32_t version = Connection != nullptr ? Connection->GetODBCVersion() : SQL_OV_ODBC3;
  return ODBC_DataTypeMapping::VersionedDateTimeType(sqlType, version);
}

int TODBCMetaData::GetCTypeSize(int cType) { return ODBC_DataTypeMapping::GetCTypeSize(cType); }

// ---- Type information ----

void TODBCMetaData::AddTypeInfoExForTypes(const TODBCTypeInfo& row) {
  // Every registration ends here. DataType is stored as the code for the application's ODBC
  // version, so that version must be known before types are added, and searches by SQL type
  // compare with the versioned code. SQLDataType stays as the caller set it.
  TypeInfos.push_back(row);
  TypeInfos.back().DataType = VersionedSQLType(row.DataType);
}

void TODBCMetaData::AddTypeInfoEx(TODBCTypeInfo row) {
  // The row is the method's own copy, so clearing the list leaves the caller's row alone. With no
  // internal types, FindTypeInfo can prefer the row only by its exact size or as the first of its
  // SQL type.
  row.InternalDataTypes.clear();
  AddTypeInfoExForTypes(row);
}

void TODBCMetaData::AddTypeInfoForTypes(const std::string& typeName, std::int16_t sqlType,
                                        const TODBCTypeInfoArgs& args, std::vector<std::uint16_t> internalDataTypes) {
  TODBCTypeInfo row;
  row.TypeName = typeName;
  row.DataType = sqlType;
  // The size, radix and split type are worked out from sqlType as passed in; the change to the
  // versioned code comes last, in AddTypeInfoExForTypes.
  const std::int64_t size = GetDefaultColumnSize(sqlType);
  row.ColumnSize = Int(size);
  row.LiteralPrefix = args.LiteralPrefix;
  row.LiteralSuffix = args.LiteralSuffix;
  row.CreateParams = args.CreateParams;
  row.Nullable = args.Nullable;
  row.CaseSensitive = args.CaseSensitive;
  row.Searchable = args.Searchable;
  row.UnsignedAttribute = args.UnsignedAttribute;
  row.FixedPrecScale = args.FixedPrecScale;
  row.AutoUniqueValue = args.AutoUniqueValue;
  row.LocalTypeName = Variant(typeName);
  row.MinimumScale = args.MinimumScale;
  row.MaximumScale = args.MaximumScale;
  // The call also fills row.SQLDateTimeSub through its second argument.
  row.SQLDataType = SplitSQLType(sqlType, row.SQLDateTimeSub);
  row.NumPrecRadix = GetNumPrecRadix(sqlType);
  row.IntervalPrecision = args.IntervalPrecision;
  row.InternalDataTypes = std::move(internalDataTypes);
  AddTypeInfoExForTypes(row);
}

void TODBCMetaData::AddTypeInfo(const std::string& typeName, std::int16_t sqlType, const TODBCTypeInfoArgs& args) {
  AddTypeInfoForTypes(typeName, sqlType, args, {});
}

// Finds the best row in one pass. A row of the SQL type that matches the exact size or serves the
// internal type ends the search at once. Failing that, the first row of another SQL type that
// serves the internal type wins, then the first row of the SQL type, and last the UNKNOWN row at
// index 0. Among equals the earlier registration wins, so the order of the AddTypeInfo calls is
// part of the result.
int TODBCMetaData::FindTypeInfo(int sqlType, int internalDataType, std::int64_t size) {
  int firstOfType = -1;
  int firstServing = -1;
  // Compares in 16 bits, the width in which the rows hold their internal types.
  const auto serves = [internalDataType](const TODBCTypeInfo& row) {
    return std::find(row.InternalDataTypes.begin(), row.InternalDataTypes.end(),
                     static_cast<std::uint16_t>(internalDataType)) != row.InternalDataTypes.end();
  };
  for (int i = 0; i < static_cast<int>(TypeInfos.size()); ++i) {
    const TODBCTypeInfo& row = TypeInfos[static_cast<std::size_t>(i)];
    if (row.DataType == sqlType) {
      // The size decides only when neither side names an internal type: the row lists none and the
      // caller passed 0. A row without a column size cannot match this way.
      if (row.InternalDataTypes.empty() && internalDataType == 0 && !row.ColumnSize.IsNull() &&
          row.ColumnSize.AsInt64() == size)
        return i;
      if (serves(row)) return i;
      if (firstOfType < 0) firstOfType = i;
    } else if (firstServing < 0 && serves(row)) {
      firstServing = i;
    }
  }
  // A row that serves the internal type beats one that merely shares the SQL type. Suppose row 2
  // has the SQL type but does not serve the internal type, and row 5 has another SQL type and
  // does: the answer is 5. The final 0 is also returned for an empty list, for which GetTypeInfo
  // then answers false.
  if (firstServing >= 0) return firstServing;
  return firstOfType >= 0 ? firstOfType : 0;
}

bool TODBCMetaData::GetTypeInfo(int index, TODBCTypeInfoAnswers& answers) {
  // Checks both ends before the index is used; on false, answers is left as the caller had it.
  if (index < 0 || index >= static_cast<int>(TypeInfos.size())) return false;
  const TODBCTypeInfo& row = TypeInfos[static_cast<std::size_t>(index)];
  answers.TypeName = row.TypeName;
  answers.LiteralPrefix = row.LiteralPrefix;
  answers.LiteralSuffix = row.LiteralSuffix;
  answers.LocalTypeName = row.LocalTypeName;
  answers.CaseSensitive = row.CaseSensitive;
  answers.Searchable = row.Searchable;
  return true;
}

namespace {

// One column of a catalog result: name, internal type, size in characters
// or bytes (0 for numbers), sub-type.
struct TColumnDef {
  const char* Name;
  TDataType DataType;
  int Size;
  TDataType SubType;
};

constexpr TDataType dtText = dtString;
// Column defaults and descriptions are kept whole up to this many bytes
// instead of being cut at the name columns' 128.
constexpr int kLongText = 4000;

// The catalog results' columns, one table each.
constexpr TColumnDef TypeInfoLayout[] = {
    {"TYPE_NAME", dtString, 128, 0},
    {"DATA_TYPE", dtInt16, 0, 0},
    {"COLUMN_SIZE", dtInt32, 0, 0},
    {"LITERAL_PREFIX", dtString, 3, 0},
    {"LITERAL_SUFFIX", dtString, 3, 0},
    {"CREATE_PARAMS", dtString, 128, 0},
    {"NULLABLE", dtInt16, 0, 0},
    {"CASE_SENSITIVE", dtInt16, 0, 0},
    {"SEARCHABLE", dtInt16, 0, 0},
    {"UNSIGNED_ATTRIBUTE", dtInt16, 0, 0},
    {"FIXED_PREC_SCALE", dtInt16, 0, 0},
    {"AUTO_UNIQUE_VALUE", dtInt16, 0, 0},
    {"LOCAL_TYPE_NAME", dtString, 128, 0},
    {"MINIMUM_SCALE", dtInt16, 0, 0},
    {"MAXIMUM_SCALE", dtInt16, 0, 0},
    {"SQL_DATA_TYPE", dtInt16, 0, 0},
    {"SQL_DATETIME_SUB", dtInt16, 0, 0},
    {"NUM_PREC_RADIX", dtInt32, 0, 0},
    {"INTERVAL_PRECISION", dtInt16, 0, 0},
};
// Column positions are used as numbers elsewhere: ApplyDefaultNames is told that the catalog is
// column 0 and the schema column 1, and ListingRow gives its values in this order. Moving a column
// means changing those places too.
constexpr TColumnDef TablesLayout[] = {
    {"TABLE_CAT", dtText, 128, 0},
    {"TABLE_SCHEM", dtText, 128, 0},
    {"TABLE_NAME", dtText, 128, 0},
    {"TABLE_TYPE", dtText, 128, 0},
    {"REMARKS", dtText, 128, 0},
};
constexpr TColumnDef TablePrivilegesLayout[] = {
    {"TABLE_CAT", dtText, 128, 0},
    {"TABLE_SCHEM", dtText, 128, 0},
    {"TABLE_NAME", dtText, 128, 0},
    {"GRANTOR", dtText, 128, 0},
    {"GRANTEE", dtText, 128, 0},
    {"PRIVILEGE", dtText, 128, 0},
    {"IS_GRANTABLE", dtText, 3, 0},
};
// The description of a column or parameter that SQLColumns and
// SQLProcedureColumns both end with, from DATA_TYPE to IS_NULLABLE.
constexpr TColumnDef ColumnDescriptionLayout[] = {
    {"DATA_TYPE", dtInt16, 0, 0},
    {"TYPE_NAME", dtText, 128, 0},
    {"COLUMN_SIZE", dtInt32, 0, 0},
    {"BUFFER_LENGTH", dtInt32, 0, 0},
    {"DECIMAL_DIGITS", dtInt16, 0, 0},
    {"NUM_PREC_RADIX", dtInt16, 0, 0},
    {"NULLABLE", dtInt16, 0, 0},
    {"REMARKS", dtText, kLongText, 0},
    {"COLUMN_DEF", dtText, kLongText, 0},
    {"SQL_DATA_TYPE", dtInt16, 0, 0},
    {"SQL_DATETIME_SUB", dtInt16, 0, 0},
    {"CHAR_OCTET_LENGTH", dtInt32, 0, 0},
    {"ORDINAL_POSITION", dtInt32, 0, 0},
    {"IS_NULLABLE", dtText, 3, 0},
};
// Only the head of the result. ColumnDescriptionLayout follows, so SQLColumns has 4 + 14 = 18
// columns and DATA_TYPE stands at index 4.
constexpr TColumnDef ColumnsLayout[] = {
    {"TABLE_CAT", dtText, 128, 0},
    {"TABLE_SCHEM", dtText, 128, 0},
    {"TABLE_NAME", dtText, 128, 0},
    {"COLUMN_NAME", dtText, 128, 0},
};
constexpr TColumnDef ColumnPrivilegesLayout[] = {
    {"TABLE_CAT", dtText, 128, 0},
    {"TABLE_SCHEM", dtText, 128, 0},
    {"TABLE_NAME", dtText, 128, 0},
    {"COLUMN_NAME", dtText, 128, 0},
    {"GRANTOR", dtText, 128, 0},
    {"GRANTEE", dtText, 128, 0},
    {"PRIVILEGE", dtText, 128, 0},
    {"IS_GRANTABLE", dtText, 3, 0},
};
constexpr TColumnDef PrimaryKeysLayout[] = {
    {"TABLE_CAT", dtText, 128, 0},
    {"TABLE_SCHEM", dtText, 128, 0},
    {"TABLE_NAME", dtText, 128, 0},
    {"COLUMN_NAME", dtText, 128, 0},
    {"KEY_SEQ", dtInt16, 0, 0},
    {"PK_NAME", dtText, 128, 0},
};
// Describes the primary key side first and the foreign key side second, which puts the catalogs at
// 0 and 4 and the schemas at 1 and 5; ForeignKeys passes these numbers to ApplyDefaultNames.
constexpr TColumnDef ForeignKeysLayout[] = {
    {"PKTABLE_CAT", dtText, 128, 0},
    {"PKTABLE_SCHEM", dtText, 128, 0},
    {"PKTABLE_NAME", dtText, 128, 0},
    {"PKCOLUMN_NAME", dtText, 128, 0},
    {"FKTABLE_CAT", dtText, 128, 0},
    {"FKTABLE_SCHEM", dtText, 128, 0},
    {"FKTABLE_NAME", dtText, 128, 0},
    {"FKCOLUMN_NAME", dtText, 128, 0},
    {"KEY_SEQ", dtInt16, 0, 0},
    {"UPDATE_RULE", dtInt16, 0, 0},
    {"DELETE_RULE", dtInt16, 0, 0},
    {"FK_NAME", dtText, 128, 0},
    {"PK_NAME", dtText, 128, 0},
    {"DEFERRABILITY", dtInt16, 0, 0},
};
// Has no catalog or schema column, so SpecialColumns does not call ApplyDefaultNames: indexes 0
// and 1 would hit SCOPE and COLUMN_NAME.
constexpr TColumnDef SpecialColumnsLayout[] = {
    {"SCOPE", dtInt16, 0, 0},
    {"COLUMN_NAME", dtText, 128, 0},
    {"DATA_TYPE", dtInt16, 0, 0},
    {"TYPE_NAME", dtText, 128, 0},
    {"COLUMN_SIZE", dtInt32, 0, 0},
    {"BUFFER_LENGTH", dtInt32, 0, 0},
    {"DECIMAL_DIGITS", dtInt16, 0, 0},
    {"PSEUDO_COLUMN", dtInt16, 0, 0},
};
// ASC_OR_DESC is the one column in these tables with a sub-type, as it is a fixed string of one
// character.
constexpr TColumnDef StatisticsLayout[] = {
    {"TABLE_CAT", dtText, 128, 0},
    {"TABLE_SCHEM", dtText, 128, 0},
    {"TABLE_NAME", dtText, 128, 0},
    {"NON_UNIQUE", dtInt16, 0, 0},
    {"INDEX_QUALIFIER", dtText, 128, 0},
    {"INDEX_NAME", dtText, 128, 0},
    {"TYPE", dtInt16, 0, 0},
    {"ORDINAL_POSITION", dtInt16, 0, 0},
    {"COLUMN_NAME", dtText, 128, 0},
    {"ASC_OR_DESC", dtText, 1, ODBC_DataTypeMapping::dtFixedString},
    {"CARDINALITY", dtInt32, 0, 0},
    {"PAGES", dtInt32, 0, 0},
    {"FILTER_CONDITION", dtText, 254, 0},
};
// REMARKS is at index 6, and ResultShapes names that number as the column kept Null; a column
// inserted before it shifts the index.
constexpr TColumnDef ProceduresLayout[] = {
    {"PROCEDURE_CAT", dtText, 128, 0},
    {"PROCEDURE_SCHEM", dtText, 128, 0},
    {"PROCEDURE_NAME", dtText, 128, 0},
    {"NUM_INPUT_PARAMS", dtInt32, 0, 0},
    {"NUM_OUTPUT_PARAMS", dtInt32, 0, 0},
    {"NUM_RESULT_SETS", dtInt32, 0, 0},
    {"REMARKS", dtText, 128, 0},
    {"PROCEDURE_TYPE", dtInt16, 0, 0},
};
constexpr TColumnDef ProcedureColumnsLayout[] = {
    {"PROCEDURE_CAT", dtText, 128, 0},
    {"PROCEDURE_SCHEM", dtText, 128, 0},
    {"PROCEDURE_NAME", dtText, 128, 0},
    {"COLUMN_NAME", dtText, 128, 0},
    {"COLUMN_TYPE", dtInt16, 0, 0},
};

// A catalog result: its columns (a column table, followed by a second one
// for the results that end with a column description) and the one column
// its rows always leave Null (-1: none). Every result is built through
// this one shape.
struct TResultShape {
  // Points into the constant tables above and copies nothing, so the tables must outlive the
  // shape, which their static storage ensures.
  const TColumnDef* Head;
  std::size_t HeadCount;
  const TColumnDef* Tail = nullptr;
  std::size_t TailCount = 0;
  int NullColumn = -1;
  // Not explicit on purpose of use: ResultShapes lists plain column tables and each is converted
  // here, with the column count deduced from the array type.
  template <std::size_t N>
  constexpr TResultShape(const TColumnDef (&head)[N], int nullColumn = -1)
      : Head(head), HeadCount(N), NullColumn(nullColumn) {}
  template <std::size_t N, std::size_t M>
  constexpr TResultShape(const TColumnDef (&head)[N], const TColumnDef (&tail)[M])
      : Head(head), HeadCount(N), Tail(tail), TailCount(M) {}
  std::size_t Count() const { return HeadCount + TailCount; }
  // Joins the two tables into one index range: in the SQLColumns shape, i = 5 is past the 4 head
  // columns and gives Tail[1], TYPE_NAME. i must be below Count(), as no check is made.
  const TColumnDef& Column(std::size_t i) const { return i < HeadCount ? Head[i] : Tail[i - HeadCount]; }
};

// Indexed by TCatalogResult.
constexpr TResultShape ResultShapes[] = {
    TablesLayout,
    TablePrivilegesLayout,
    TResultShape(ColumnsLayout, ColumnDescriptionLayout),
    ColumnPrivilegesLayout,
    PrimaryKeysLayout,
    ForeignKeysLayout,
    SpecialColumnsLayout,
    StatisticsLayout,
    TResultShape(ProceduresLayout, 6),  // REMARKS
    TResultShape(ProcedureColumnsLayout, ColumnDescriptionLayout),
    TypeInfoLayout,
};
// Checks the number of shapes only. Their order must be kept in step with TCatalogResult by hand,
// with crTypeInfo as its last value.
static_assert(sizeof ResultShapes / sizeof ResultShapes[0] == crTypeInfo + 1, "one shape per catalog result");

const TResultShape& ShapeOf(TCatalogResult result) { return ResultShapes[result]; }

}  // namespace

// The hook through which the type listing can leave out single rows for a statement; here each row
// passes.
bool TODBCMetaData::IsTypeInfoListed(TODBCStatement&, const TODBCTypeInfo&) { return true; }

void TODBCMetaData::GetTypeInfo(TODBCStatement& statement, std::int16_t dataType) {
  CreateFields(statement, crTypeInfo);
  // Rows ordered by DATA_TYPE; rows of one type keep their registration
  // order, which lists the closest mapping first.
  std::vector<std::size_t> order;
  // Starts at 1 to keep the UNKNOWN row out of the answer. A type that matches no row still gives
  // a result with its columns and no rows.
  for (std::size_t i = 1; i < TypeInfos.size(); ++i)
    if ((dataType == SQL_ALL_TYPES || TypeInfos[i].DataType == dataType) &&
        IsTypeInfoListed(statement, TypeInfos[i]))
      order.push_back(i);
  // Sorts the indexes and not TypeInfos itself, whose order FindTypeInfo depends on. The sort must
  // be stable, or rows with the same DATA_TYPE could change places.
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return TypeInfos[a].DataType < TypeInfos[b].DataType; });
  {
    TResultBuffer buffer(statement);
    for (std::size_t i : order) {
      const TODBCTypeInfo& row = TypeInfos[i];
      // The 19 values must follow TypeInfoLayout one for one, since AddRow matches them by
      // position and not by name.
      AddRow(statement, crTypeInfo, buffer.Get(),
             {Variant(row.TypeName), Small(row.DataType), row.ColumnSize, row.LiteralPrefix, row.LiteralSuffix,
              row.CreateParams, Small(row.Nullable), Small(row.CaseSensitive), Small(row.Searchable),
              row.UnsignedAttribute, row.FixedPrecScale, row.AutoUniqueValue, row.LocalTypeName, row.MinimumScale,
              row.MaximumScale, Small(row.SQLDataType), row.SQLDateTimeSub, row.NumPrecRadix, row.IntervalPrecision});
    }
  }
  FinishResult(statement);
}

// ---- Services ----

bool TODBCMetaData::IsPattern(const std::string& text) {
  // Tells whether a name argument holds a wildcard. An underscore preceded by a backslash is an
  // ordinary character, so "MY\_TAB" is a plain name and "MY_TAB" a pattern. The test for i == 0
  // keeps the look at the previous character inside the text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') return true;
    if (text[i] == '_' && (i == 0 || text[i - 1] != '\\')) return true;
  }
  return false;
}

// The generic object knows no key columns and answers an empty string.
std::string TODBCMetaData::GetKeyColumns(TODBCStatement&, const std::string&, const std::string&, const std::string&) {
  return std::string();
}

void TODBCMetaData::FinishResult(TODBCStatement& statement) { ODBC_Catalog::OpenCatalogResult(statement); }

// ---- Catalog results ----

void TODBCMetaData::CreateFields(TODBCStatement& statement, TCatalogResult result) {
  // Sets up the statement's record set from the shape. Fields are added between BeginResult and
  // InitResultFields, and in layout order, because rows are later filled by position. Rows may be
  // added only afterwards, and FinishResult comes last.
  const TResultShape& shape = ShapeOf(result);
  ODBC_Catalog::BeginResult(statement);
  for (std::size_t i = 0; i < shape.Count(); ++i) {
    const TColumnDef& column = shape.Column(i);
    ODBC_Catalog::AddField(statement, column.Name, column.DataType, column.Size, column.SubType);
  }
  ODBC_Catalog::InitResultFields(statement);
}

// Gives the application a proper result with the right columns and no rows, instead of an error,
// when a request is unsupported or its arguments rule out any match.
void TODBCMetaData::EmptyResult(TODBCStatement& statement, TCatalogResult result) {
  CreateFields(statement, result);
  FinishResult(statement);
}

void TODBCMetaData::AddRow(TODBCStatement& statement, TCatalogResult result, void* recBuf,
                           const std::vector<Variant>& values) {
  // Forces the shape's Null column whatever the caller supplied, so a subclass that fills in
  // REMARKS for a procedure still gets Null there. The values are const, hence the copy, which is
  // made only for shapes that have such a column.
  const int nullColumn = ShapeOf(result).NullColumn;
  if (nullColumn >= 0 && static_cast<std::size_t>(nullColumn) < values.size()) {
    std::vector<Variant> row = values;
    row[static_cast<std::size_t>(nullColumn)] = Variant::Null();
    ODBC_Catalog::AddResultRow(statement, recBuf, row.data(), static_cast<int>(row.size()));
    return;
  }
  ODBC_Catalog::AddResultRow(statement, recBuf, values.data(), static_cast<int>(values.size()));
}

// ---- Abstract catalog operations ----

std::vector<std::string> TODBCMetaData::GetSupportedTableTypes() { BRELIX_MUST_OVERRIDE(SGetSupportedTableTypes); }
// This and the operations below raise until a subclass supplies them. They receive names already
// normalized by the entry routines. An override has to create, fill and finish the result itself,
// because the entry routine afterwards only reads it back through ApplyDefaultNames.
void TODBCMetaData::GetTables(TODBCStatement&, const std::string&, const std::string&, const std::string&,
                              const std::vector<std::string>&) {
  BRELIX_MUST_OVERRIDE(SGetTables);
}
void TODBCMetaData::GetTablePrivileges(TODBCStatement&, const std::string&, const std::string&, const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetTablePrivileges);
}
void TODBCMetaData::GetColumns(TODBCStatement&, const std::string&, const std::string&, const std::string&,
                               const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetColumns);
}
void TODBCMetaData::GetColumnPrivileges(TODBCStatement&, const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetColumnPrivileges);
}
void TODBCMetaData::GetPrimaryKeys(TODBCStatement&, const std::string&, const std::string&, const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetPrimaryKeys);
}
void TODBCMetaData::GetForeignKeys(TODBCStatement&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&, const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetForeignKeys);
}
void TODBCMetaData::GetSpecialColumns(TODBCStatement&, std::int16_t, const std::string&, const std::string&,
                                      const std::string&, std::int16_t, std::int16_t) {
  BRELIX_MUST_OVERRIDE(SGetSpecialColumns);
}
void TODBCMetaData::GetStatistics(TODBCStatement&, const std::string&, const std::string&, const std::string&,
                                  std::int16_t, std::int16_t) {
  BRELIX_MUST_OVERRIDE(SGetStatistics);
}
void TODBCMetaData::GetProcedures(TODBCStatement&, const std::string&, const std::string&, const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetProcedures);
}
void TODBCMetaData::GetProcedureColumns(TODBCStatement&, const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
  BRELIX_MUST_OVERRIDE(SGetProcedureColumns);
}

// ---- SQLTables listings ----

void TODBCMetaData::FillTableTypes(TODBCStatement& statement) {
  CreateFields(statement, crTables);
  {
    TResultBuffer buffer(statement);
    // The list is returned by value and lives until the loop ends.
    for (const std::string& type : GetSupportedTableTypes()) {
      // Stops before adding a row once the statement's row limit is reached.
      if (ODBC_Catalog::RowLimitReached(statement)) break;
      AddRow(statement, crTables, buffer.Get(), ListingRow(Variant::Null(), Variant::Null(), Variant(type)));
    }
  }
  FinishResult(statement);
}

// Names the query that lists the catalogs, the fields to sort it by and the index of the column
// that holds the name. An empty sql means that there is no such query, and FillCatalogs then lists
// just the connected database.
void TODBCMetaData::GetCatalogRow(std::string& sql, std::string& sortFields, int& column) {
  sql.clear();
  sortFields.clear();
  column = 0;
}

// On a server without catalogs the result keeps its columns and has no rows.
void TODBCMetaData::FillCatalogs(TODBCStatement& statement) {
  CreateFields(statement, crTables);
  if (SupportsCatalogs()) {
    std::string sql, sortFields;
    int column = 0;
    GetCatalogRow(sql, sortFields, column);
    TResultBuffer buffer(statement);
    if (!sql.empty()) {
      // The query runs in a record set of its own on the same connection, as the statement's main
      // record set is already laid out as the result being filled.
      std::unique_ptr<TJWRecordSet> list = statement.NewRecordSet();
      list->SetConnection(statement.GetRecordSet().GetCommand()->GetConnection());
      // Takes over the statement's trimming of fixed-length text, so catalog names are padded or
      // trimmed like its other data.
      list->SetTrimFixedChar(statement.GetRecordSet().TrimFixedChar);
      list->SetProp(JWProps::prFetchAll, Variant(true));
      list->SetSQL(sql);
      list->Open();
      if (!sortFields.empty()) list->SetIndexFieldNames(sortFields);
      // A buffer for the query's rows, apart from the result's buffer because the two record sets
      // have different fields. It is declared after list and so is destroyed before it.
      MemDataUtils::TRecBuf row(*list);
      list->SetToBegin();
      for (;;) {
        list->GetNextRecord(row.Get());
        // The end shows only after an attempt to read past the last row, so the test must stand
        // between the read and the use of the buffer.
        if (list->GetEOF()) break;
        Variant name;
        list->GetFieldAsVariant(list->Fields->GetItem(column), row.Get(), name);
        AddRow(statement, crTables, buffer.Get(), ListingRow(name, Variant::Null(), Variant::Null()));
      }
      list->Close();
    } else if (Connection != nullptr) {
      AddRow(statement, crTables, buffer.Get(),
             ListingRow(Variant(Connection->GetDatabaseName()), Variant::Null(), Variant::Null()));
    }
  }
  FinishResult(statement);
}

// The generic object has no query for schemas, so the list is empty.
void TODBCMetaData::FillSchemas(TODBCStatement& statement) { EmptyResult(statement, crTables); }

void TODBCMetaData::ListCatalogs(TODBCStatement& statement) {
  // With the default catalog name in use the server is not asked, and the list is the single row
  // written below.
  if (!UseDefaultCatalogName()) {
    FillCatalogs(statement);
    return;
  }
  CreateFields(statement, crTables);
  {
    TResultBuffer buffer(statement);
    AddRow(statement, crTables, buffer.Get(),
           ListingRow(Variant(GetDefaultCatalog()), Variant::Null(), Variant::Null()));
  }
  FinishResult(statement);
}

void TODBCMetaData::ListSchemas(TODBCStatement& statement) {
  if (UseDefaultSchemaName() && Connection != nullptr) {
    CreateFields(statement, crTables);
    {
      TResultBuffer buffer(statement);
      AddRow(statement, crTables, buffer.Get(),
             ListingRow(Variant::Null(), Variant(Connection->GetCurrentSchema()), Variant::Null()));
    }
    FinishResult(statement);
  } else {
    FillSchemas(statement);
  }
  // Only the catalog column is passed, so the schema names just listed are kept. The false says
  // that the catalog was not given as empty, so the column is filled even under
  // LongTextAsLongTypes.
  ApplyDefaultNames(statement, {0}, {}, {false}, {});
}

void TODBCMetaData::ListTableTypes(TODBCStatement& statement) { FillTableTypes(statement); }

// ---- Entry routines ----

bool TODBCMetaData::Normalize(const Variant& value, TNameRule rule, bool isCatalog, bool isSchema, bool patternAccepted,
                              TNameArg& result) {
  // Turns one name argument into the text handed to the catalog operation. False means that
  // nothing can match, and the caller then answers an empty result.
  std::string text = TextOf(value);
  if (isCatalog) text = TrimControls(text);
  // Noted before a default is filled in, because ApplyDefaultNames must later know what the
  // application passed and not what it was replaced by.
  result.WasEmpty = text.empty();
  const bool pseudo = (isCatalog && UseDefaultCatalogName()) || (isSchema && UseDefaultSchemaName());
  if (pseudo) {
    if (!text.empty()) {
      // When one default name stands for the whole level, only that name can match, in any letter
      // case and with or without quotes, or "%" where the caller accepts patterns. Any other name
      // fails. An accepted name becomes SDefaultName; an empty one stays empty, and the rule for
      // missing names is not applied to it.
      if (!(patternAccepted && text == "%") && !SameTextAscii(Unquote(text), SDefaultName)) return false;
      text = SDefaultName;
    }
    result.Text = text;
    return true;
  }
  text = Unquote(text);
  // Covers a missing argument and a name of which unquoting leaves nothing. nrPercent then matches
  // every name, nrCurrent takes the connection's catalog, and nrPlain leaves the text empty.
  if (text.empty()) {
    if (rule == nrPercent) text = "%";
    if (rule == nrCurrent) text = CurrentCatalog();
  }
  result.Text = text;
  return true;
}

void TODBCMetaData::Tables(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                           const Variant& table, const Variant& tableTypes) {
  TNameArg cat, sch, tab;
  // Unless empty strings are treated as Null, one empty argument is enough for an empty result: a
  // table of "" finds nothing, while a Null table becomes "%" and finds all.
  const bool emptyRule = !EmptyStringsAsNull() &&
                         (IsEmptyText(catalog) || IsEmptyText(schema) || IsEmptyText(table) || IsEmptyText(tableTypes));
  // The tests run from left to right and stop at the first failure, so cat, sch and tab are
  // complete only when all have passed. A missing catalog stays empty here, where Columns and
  // Procedures would put in the current one.
  if (!IsKindSupported(mkTables) || emptyRule || !Normalize(catalog, nrPlain, true, false, true, cat) ||
      !Normalize(schema, nrPercent, false, true, true, sch) || !Normalize(table, nrPercent, false, false, false, tab)) {
    EmptyResult(statement, crTables);
    return;
  }
  std::string typeText = TextOf(tableTypes);
  if (typeText.empty()) typeText = "%";
  // Table types may come quoted: "'TABLE','VIEW'" becomes "TABLE,VIEW" and is split below into two
  // entries. Missing types have become "%", which passes through as a single entry.
  typeText.erase(std::remove(typeText.begin(), typeText.end(), '\''), typeText.end());
  std::vector<std::string> types;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = typeText.find(',', start);
    // Without a further comma the rest of the text is the last entry. A trailing comma therefore
    // adds an empty entry, since the loop ends only after a search that finds none.
    types.push_back(TrimStr(typeText.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  GetTables(statement, cat.Text, sch.Text, tab.Text, types);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::TablePrivileges(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                                    const Variant& table) {
  TNameArg cat, sch, tab;
  // A missing catalog is replaced by the current one in the normalization below, while schema and
  // table become "%".
  const bool emptyRule = !EmptyStringsAsNull() && (IsEmptyText(catalog) || IsEmptyText(schema) || IsEmptyText(table));
  if (!IsKindSupported(mkTablePrivileges) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPercent, false, true, true, sch) || !Normalize(table, nrPercent, false, false, false, tab)) {
    EmptyResult(statement, crTablePrivileges);
    return;
  }
  GetTablePrivileges(statement, cat.Text, sch.Text, tab.Text);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::Columns(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                            const Variant& table, const Variant& column) {
  TNameArg cat, sch, tab, col;
  const bool emptyRule = !EmptyStringsAsNull() &&
                         (IsEmptyText(catalog) || IsEmptyText(schema) || IsEmptyText(table) || IsEmptyText(column));
  if (!IsKindSupported(mkColumns) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPercent, false, true, true, sch) || !Normalize(table, nrPercent, false, false, false, tab) ||
      !Normalize(column, nrPercent, false, false, false, col)) {
    EmptyResult(statement, crColumns);
    return;
  }
  GetColumns(statement, cat.Text, sch.Text, tab.Text, col.Text);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::ColumnPrivileges(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                                     const Variant& table, const Variant& column) {
  TNameArg cat, sch, tab, col;
  // Catalog, schema and table are taken as exact names and stay empty when missing; only the
  // column falls back to "%".
  const bool emptyRule =
      !EmptyStringsAsNull() && (QualifierEmpty(catalog, schema) || IsEmptyText(table) || IsEmptyText(column));
  if (!IsKindSupported(mkColumnPrivileges) || emptyRule || !Normalize(catalog, nrPlain, true, false, false, cat) ||
      !Normalize(schema, nrPlain, false, true, false, sch) || !Normalize(table, nrPlain, false, false, false, tab) ||
      !Normalize(column, nrPercent, false, false, false, col)) {
    EmptyResult(statement, crColumnPrivileges);
    return;
  }
  GetColumnPrivileges(statement, cat.Text, sch.Text, tab.Text, col.Text);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::PrimaryKeys(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                                const Variant& table) {
  TNameArg cat, sch, tab;
  // An empty schema does not spoil the request on a server without schemas, but an empty table
  // name does, as one table must be named.
  const bool emptyRule = !EmptyStringsAsNull() && (QualifierEmpty(catalog, schema) || IsEmptyText(table));
  if (!IsKindSupported(mkPrimaryKeys) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPlain, false, true, false, sch) || !Normalize(table, nrPlain, false, false, false, tab)) {
    EmptyResult(statement, crPrimaryKeys);
    return;
  }
  GetPrimaryKeys(statement, cat.Text, sch.Text, tab.Text);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::ForeignKeys(TODBCStatement& statement, const Variant& pkCatalog, const Variant& pkSchema,
                                const Variant& pkTable, const Variant& fkCatalog, const Variant& fkSchema,
                                const Variant& fkTable) {
  TNameArg pc, ps, pt, fc, fs, ft;
  bool emptyRule = false;
  if (!EmptyStringsAsNull()) {
    // The qualifiers of a side count only if its table is given. With pkTable "ORDERS", a Null
    // fkTable and an empty fkCatalog, the request goes ahead, because the foreign side is not in
    // use. Two table names passed as empty strings end it.
    const bool pkGiven = !TextOf(pkTable).empty();
    const bool fkGiven = !TextOf(fkTable).empty();
    emptyRule = (pkGiven && QualifierEmpty(pkCatalog, pkSchema)) || (fkGiven && QualifierEmpty(fkCatalog, fkSchema)) ||
                (IsEmptyText(pkTable) && IsEmptyText(fkTable));
  }
  // All six names use nrPlain, so a side that was not given reaches GetForeignKeys as empty text
  // and can be told from one that was.
  if (!IsKindSupported(mkForeignKeys) || emptyRule || !Normalize(pkCatalog, nrPlain, true, false, false, pc) ||
      !Normalize(pkSchema, nrPlain, false, true, false, ps) || !Normalize(pkTable, nrPlain, false, false, false, pt) ||
      !Normalize(fkCatalog, nrPlain, true, false, false, fc) || !Normalize(fkSchema, nrPlain, false, true, false, fs) ||
      !Normalize(fkTable, nrPlain, false, false, false, ft)) {
    EmptyResult(statement, crForeignKeys);
    return;
  }
  GetForeignKeys(statement, pc.Text, ps.Text, pt.Text, fc.Text, fs.Text, ft.Text);
  ApplyDefaultNames(statement, {0, 4}, {1, 5}, {pc.WasEmpty, fc.WasEmpty}, {ps.WasEmpty, fs.WasEmpty});
}

void TODBCMetaData::SpecialColumns(TODBCStatement& statement, std::int16_t identifierType, const Variant& catalog,
                                   const Variant& schema, const Variant& table, std::int16_t scope,
                                   std::int16_t nullable) {
  TNameArg cat, sch, tab;
  const bool emptyRule = !EmptyStringsAsNull() && (QualifierEmpty(catalog, schema) || IsEmptyText(table));
  if (!IsKindSupported(mkSpecialColumns) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPlain, false, true, false, sch) || !Normalize(table, nrPlain, false, false, false, tab)) {
    EmptyResult(statement, crSpecialColumns);
    return;
  }
  GetSpecialColumns(statement, identifierType, cat.Text, sch.Text, tab.Text, scope, nullable);
}

void TODBCMetaData::Statistics(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                               const Variant& table, std::int16_t unique, std::int16_t reserved) {
  TNameArg cat, sch, tab;
  const bool emptyRule = !EmptyStringsAsNull() && (QualifierEmpty(catalog, schema) || IsEmptyText(table));
  if (!IsKindSupported(mkStatistics) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPlain, false, true, false, sch) || !Normalize(table, nrPlain, false, false, false, tab)) {
    EmptyResult(statement, crStatistics);
    return;
  }
  GetStatistics(statement, cat.Text, sch.Text, tab.Text, unique, reserved);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::Procedures(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                               const Variant& procedure) {
  TNameArg cat, sch, proc;
  // Uses IsEmptyText for the qualifiers, so an empty schema gives no rows even where the server
  // has no schemas; a Null schema becomes "%".
  const bool emptyRule =
      !EmptyStringsAsNull() && (IsEmptyText(catalog) || IsEmptyText(schema) || IsEmptyText(procedure));
  if (!IsKindSupported(mkProcedures) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPercent, false, true, true, sch) ||
      !Normalize(procedure, nrPercent, false, false, false, proc)) {
    EmptyResult(statement, crProcedures);
    return;
  }
  GetProcedures(statement, cat.Text, sch.Text, proc.Text);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

void TODBCMetaData::ProcedureColumns(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                                     const Variant& procedure, const Variant& column) {
  TNameArg cat, sch, proc, col;
  const bool emptyRule = !EmptyStringsAsNull() &&
                         (IsEmptyText(catalog) || IsEmptyText(schema) || IsEmptyText(procedure) || IsEmptyText(column));
  if (!IsKindSupported(mkProcedureColumns) || emptyRule || !Normalize(catalog, nrCurrent, true, false, false, cat) ||
      !Normalize(schema, nrPercent, false, true, true, sch) ||
      !Normalize(procedure, nrPercent, false, false, false, proc) ||
      !Normalize(column, nrPercent, false, false, false, col)) {
    EmptyResult(statement, crProcedureColumns);
    return;
  }
  GetProcedureColumns(statement, cat.Text, sch.Text, proc.Text, col.Text);
  ApplyDefaultNames(statement, {0}, {1}, {cat.WasEmpty}, {sch.WasEmpty});
}

// Runs over the finished result and writes SDefaultName into the listed catalog and schema columns
// of each row, whatever they held. It needs the result to be open, so it follows the catalog
// operation. Each wasEmpty list goes with its column list by position.
void TODBCMetaData::ApplyDefaultNames(TODBCStatement& statement, const std::vector<int>& catalogColumns,
                                      const std::vector<int>& schemaColumns, const std::vector<bool>& catalogWasEmpty,
                                      const std::vector<bool>& schemaWasEmpty) {
  const bool catalogs = UseDefaultCatalogName();
  const bool schemas = UseDefaultSchemaName();
  // Returns before the record set is touched, so its position stays as the catalog operation left
  // it.
  if (!catalogs && !schemas) return;
  const bool keepEmpty = LongTextAsLongTypes();
  TJWRecordSet& recordSet = statement.GetRecordSet();
  TResultBuffer buffer(statement);
  const Variant name = Variant(std::string(SDefaultName));
  auto write = [&](const std::vector<int>& columns, const std::vector<bool>& wasEmpty) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Under LongTextAsLongTypes a column keeps its own value if the application passed no name
      // for it. A column without an entry in wasEmpty counts as given and is filled.
      if (keepEmpty && i < wasEmpty.size() && wasEmpty[i]) continue;
      if (columns[i] < recordSet.Fields->GetCount())
        recordSet.PutFieldAsVariant(recordSet.Fields->GetItem(columns[i]), buffer.Get(), name);
    }
  };
  recordSet.SetToBegin();
  for (;;) {
    recordSet.GetNextRecord(buffer.Get());
    if (recordSet.GetEOF()) break;
    if (catalogs) write(catalogColumns, catalogWasEmpty);
    if (schemas) write(schemaColumns, schemaWasEmpty);
    // The fields were changed in the buffer only; without this call the rows of the record set
    // would keep their old names.
    recordSet.PutRecord(buffer.Get());
  }
  // The loop has run to the end, so the position is set back for the application's first fetch to
  // find the first row.
  recordSet.SetToBegin();
}
