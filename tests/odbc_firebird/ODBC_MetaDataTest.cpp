// Tests of the catalog object's type rows and size rules: the generic
// rules of TODBCMetaData, the Firebird rows and overrides, the type look-up
// and the helpers the catalog queries are built with. No server needed.
#include "odbc_firebird/ODBC_FirebirdMetaData.h"
#include "odbc_firebird/ODBC_InterBaseMetaData.h"
#include "odbc_firebird/ODBC_MetaData.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/ODBC_DataTypeMapping.h"
#include "rtl/Exceptions.h"

namespace {

// Lets a plain integer column stand for Null, so it has to stay a value that no expected size,
// digit count, radix or scale takes. Otherwise a real answer and a missing one would compare
// equal.
const std::int64_t kNull = -99999;  // a Null answer in the tables below

// Null is tested before the conversion, so the tables can expect a missing answer with an ordinary
// integer comparison and a Null never reaches AsInt64.
std::int64_t Value(const Variant& value) { return value.IsNull() ? kNull : value.AsInt64(); }

// One call of the size rules with its expected answers. S, D and U go in that order to the column
// and display sizes; the buffer length sees only S, the decimal digits only D and the radix none
// of them, so those answers can't vary with the other inputs.
struct TSizeCase {
  int SqlType;
  std::int64_t S;
  int D;
  bool U;
  // Rows are filled by position and these are nearly all integers, so swapping two of these
  // members would still compile and silently shift the expectations of every row.
  std::int64_t ColumnSize, DisplaySize, BufferLength, DecimalDigits, Radix;
};

// The generic rules, with the base class's default sizes.
const TSizeCase kBaseCases[] = {
    {SQL_UNKNOWN_TYPE, 0, 0, false, 0, 0, kNull, kNull, kNull},
    {SQL_UNKNOWN_TYPE, 7, 0, false, 7, 7, kNull, kNull, kNull},
    {SQL_CHAR, 10, 0, false, 10, 10, 10, kNull, kNull},
    {SQL_VARCHAR, 0, 0, false, 0, 0, 0, kNull, kNull},
    {SQL_WCHAR, 10, 0, false, 10, 10, 20, kNull, kNull},
    {SQL_WVARCHAR, 8, 0, false, 8, 8, 16, kNull, kNull},
    {SQL_WLONGVARCHAR, 0, 0, false, 1073741823, 1073741823, 2147483646, kNull, kNull},
    {SQL_LONGVARCHAR, 0, 0, false, 2147483647, 2147483647, 2147483647, kNull, kNull},
    {SQL_BINARY, 16, 0, false, 16, 32, 16, kNull, kNull},
    {SQL_VARBINARY, 0, 0, false, 0, 0, 0, kNull, kNull},
    {SQL_LONGVARBINARY, 0, 0, false, 2147483647, 2147483647, 2147483647, kNull, kNull},
    {SQL_LONGVARBINARY, 100, 0, false, 100, 200, 100, kNull, kNull},
    {SQL_BIT, 0, 0, false, 1, 1, kNull, kNull, 2},
    {SQL_TINYINT, 0, 0, false, 3, 4, 1, 0, 10},
    {SQL_TINYINT, 0, 0, true, 3, 3, 1, 0, 10},
    {SQL_SMALLINT, 0, 0, false, 5, 6, 2, 0, 10},
    {SQL_INTEGER, 0, 0, false, 10, 11, 4, 0, 10},
    {SQL_INTEGER, 0, 0, true, 10, 10, 4, 0, 10},
    {SQL_BIGINT, 0, 0, false, 19, 20, 20, 0, 10},
    {SQL_BIGINT, 0, 0, true, 20, 20, 20, 0, 10},
    {SQL_REAL, 0, 0, false, 7, 14, 4, kNull, 10},
    {SQL_FLOAT, 0, 0, false, 15, 24, 8, kNull, 10},
    {SQL_DOUBLE, 0, 0, false, 15, 24, 8, kNull, 10},
    {SQL_NUMERIC, 18, 4, false, 18, 20, 20, 4, 10},
    {SQL_NUMERIC, 0, 0, false, 19, 21, 21, 0, 10},
    {SQL_DECIMAL, 9, 2, false, 9, 11, 11, 2, 10},
    {SQL_TYPE_DATE, 0, 0, false, 10, 10, 6, kNull, kNull},
    {SQL_DATE, 0, 0, false, 10, 10, 6, kNull, kNull},
    {SQL_TYPE_TIME, 0, 3, false, 12, 12, 6, 3, kNull},
    {SQL_TIME, 0, 0, false, 8, 8, 6, 0, kNull},
    {SQL_TYPE_TIMESTAMP, 0, 0, false, 19, 19, 16, 0, kNull},
    {SQL_TYPE_TIMESTAMP, 0, 4, false, 24, 24, 16, 4, kNull},
    {SQL_INTERVAL_YEAR, 0, 0, false, 6, 6, 34, kNull, kNull},
    {SQL_INTERVAL_SECOND, 0, 3, false, 10, 10, 34, 3, kNull},
    {SQL_INTERVAL_SECOND, 0, 0, false, 6, 6, 34, 0, kNull},
    {SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, false, 9, 9, 34, kNull, kNull},
    {SQL_INTERVAL_DAY_TO_MINUTE, 0, 0, false, 12, 12, 34, kNull, kNull},
    {SQL_INTERVAL_DAY_TO_SECOND, 0, 2, false, 18, 18, 34, 2, kNull},
    {SQL_INTERVAL_HOUR_TO_SECOND, 0, 0, false, 12, 12, 34, 0, kNull},
    {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 6, false, 16, 16, 34, 6, kNull},
    {SQL_GUID, 0, 0, false, 36, 36, 16, kNull, kNull},
    {-1000, 42, 0, false, 42, 42, kNull, kNull, kNull},
};

// Sizes are built from parts. NUMERIC(18,4) displays 18 digits plus sign and point, 20 in all; a
// time with 3 fraction digits takes 8 + 1 + 3 = 12; an interval from day to second with 2 takes 15
// + 1 + 2 = 18. A size of 0 selects the type's default, which is how SQL_NUMERIC gets 19 digits
// and a display size of 21.
TEST(ODBC_MetaDataTest, SizeRulesOfEveryTypeCode) {
  // The null connection shows that these rules need no server: they answer from the type code and
  // the arguments alone.
  std::unique_ptr<TODBCMetaData> m = TODBCMetaData::Create<TODBCMetaData>(nullptr);
  for (const TSizeCase& c : kBaseCases) {
    // Several rows share a type code, so the size and digits go into the failure message too.
    SCOPED_TRACE("SQL type " + std::to_string(c.SqlType) + " s=" + std::to_string(c.S) + " d=" + std::to_string(c.D));
    EXPECT_EQ(m->GetColumnSize(c.SqlType, c.S, c.D, c.U), c.ColumnSize);
    // Binary data shows as two characters a byte, 16 bytes giving 32. The unsized
    // SQL_LONGVARBINARY row expects 2147483647 for both sizes instead: doubling it would leave the
    // 32-bit signed range.
    EXPECT_EQ(m->GetDisplaySize(c.SqlType, c.S, c.D, c.U), c.DisplaySize);
    // Wide text counts two bytes a character, so 10 characters need 20 and the default of
    // 1073741823 needs 2147483646. Exact numerics and BIGINT count the characters of their text,
    // such as 18 + 2 = 20 for a precision of 18.
    EXPECT_EQ(Value(m->GetBufferLength(c.SqlType, c.S)), c.BufferLength);
    // Zero and Null are different answers here: an integer or a time without fraction has 0
    // digits, while text, binary and approximate numbers have no such notion.
    EXPECT_EQ(Value(m->GetDecimalDigits(c.SqlType, c.D)), c.DecimalDigits);
    EXPECT_EQ(Value(m->GetNumPrecRadix(c.SqlType)), c.Radix);
  }
}

TEST(ODBC_MetaDataTest, FirebirdDefaultSizesAndDoubleOverrides) {
  std::unique_ptr<TODBCFirebirdMetaData> m = TODBCMetaData::Create<TODBCFirebirdMetaData>(nullptr);
  // Defaults of a type declared without a size.
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_CHAR), 255);
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_WCHAR), 255);
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_BINARY), 255);
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_VARCHAR), 4000);
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_WVARCHAR), 4000);
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_VARBINARY), 4000);
  EXPECT_EQ(m->GetDefaultColumnSize(SQL_WLONGVARCHAR), 1073741823);
  // The long-text default for an unknown type of no size.
  EXPECT_EQ(m->GetColumnSize(SQL_UNKNOWN_TYPE, 0, 0, false), 2147483647);
  // DOUBLE PRECISION has ODBC's sizes whatever its length: 15 digits, the
  // 24 characters of its longest text, the 8 bytes of a double.
  for (std::int64_t length : {0, 8}) {
    // Length 8 is the telling case: a rule that took any non-zero length as the size would answer
    // 8 here instead of 15.
    EXPECT_EQ(m->GetColumnSize(SQL_DOUBLE, length, 0, false), 15);
    EXPECT_EQ(m->GetDisplaySize(SQL_DOUBLE, length, 0, false), 24);
    EXPECT_EQ(Value(m->GetBufferLength(SQL_DOUBLE, length)), 8);
  }
  // The digits given are handed back for a double, where the generic table expects Null for
  // SQL_DOUBLE.
  EXPECT_EQ(Value(m->GetDecimalDigits(SQL_DOUBLE, 3)), 3);
  // The longest texts: a FLOAT's ten digits after five zeros
  // ("-0.00001234567935"), a NUMERIC's or DECIMAL's digits of the integer
  // it is stored in with sign and point (-327.68 in a NUMERIC(4,2)).
  EXPECT_EQ(m->GetDisplaySize(SQL_REAL, 7, 0, false), 17);
  // A precision of 4 is held in a 16-bit integer, whose longest value has 5 digits; with sign and
  // point that makes 7. The DECIMAL(9,3) below needs the 10 digits of a 32-bit integer, so 12.
  EXPECT_EQ(m->GetDisplaySize(SQL_NUMERIC, 4, 2, false), 7);
  EXPECT_EQ(Value(m->GetBufferLength(SQL_NUMERIC, 4)), 7);
  EXPECT_EQ(m->GetDisplaySize(SQL_DECIMAL, 9, 3, false), 12);
  // The buffer length is asked without a scale, so room for the point is counted regardless: 19
  // digits of a 64-bit integer plus 2 give 21.
  EXPECT_EQ(Value(m->GetBufferLength(SQL_DECIMAL, 18)), 21);
  // The column size stays the declared precision, although the stored integer can hold a longer
  // number.
  EXPECT_EQ(m->GetColumnSize(SQL_NUMERIC, 4, 2, false), 4);
}

TEST(ODBC_MetaDataTest, BaseRegistersOnlyTheUnknownRow) {
  std::unique_ptr<TODBCMetaData> m = TODBCMetaData::Create<TODBCMetaData>(nullptr);
  // Stops the test on a wrong count, because the lines below index the first row.
  ASSERT_EQ(m->GetTypeInfos().size(), 1u);
  EXPECT_EQ(m->GetTypeInfos()[0].TypeName, "UNKNOWN");
  EXPECT_EQ(m->GetTypeInfos()[0].DataType, 0);
  EXPECT_TRUE(m->GetTypeInfos()[0].LiteralPrefix.IsNull());
  // Index 0 is a real row and also the answer for "nothing found", so callers can always use the
  // result as an index.
  EXPECT_EQ(m->FindTypeInfo(SQL_INTEGER, 0, 10), 0);
}

// The order of the rows is part of what is tested: FindTypeInfo answers with a position and, among
// rows of the same SQL type, falls back to the first.
TEST(ODBC_MetaDataTest, FirebirdTypeRows) {
  std::unique_ptr<TODBCFirebirdMetaData> m = TODBCMetaData::Create<TODBCFirebirdMetaData>(nullptr);
  struct TRow {
    const char* Name;
    int DataType;
    // For times this includes the fraction: 8 + 1 + 4 = 13 for a time and 19 + 1 + 4 = 24 for a
    // timestamp.
    std::int64_t ColumnSize;
    // A null pointer stands for a Null prefix, which is not the same as an empty one.
    const char* Prefix;
    int Nullable;
    std::int64_t MaxScale;
  };
  const TRow expected[] = {
      {"UNKNOWN", 0, 2147483647, nullptr, 1, kNull},
      {"BLOB SUB_TYPE TEXT", SQL_WLONGVARCHAR, 1073741823, "'", 1, kNull},
      {"CHAR", SQL_WCHAR, 255, "'", 1, 8000},
      {"BOOLEAN", SQL_BIT, 1, nullptr, 1, kNull},
      {"BIGINT", SQL_BIGINT, 20, nullptr, 1, 0},
      {"BLOB", SQL_LONGVARBINARY, 2147483647, nullptr, 1, kNull},
      {"VARBINARY", SQL_VARBINARY, 4000, "X'", 1, kNull},
      {"BINARY", SQL_BINARY, 255, "X'", 1, kNull},
      {"BLOB SUB_TYPE TEXT", SQL_LONGVARCHAR, 2147483647, "'", 1, kNull},
      {"CHAR", SQL_CHAR, 255, "'", 1, 8000},
      {"NUMERIC", SQL_NUMERIC, 19, nullptr, 1, 19},
      {"DECIMAL", SQL_DECIMAL, 19, nullptr, 1, 19},
      {"INTEGER", SQL_INTEGER, 10, nullptr, 1, 0},
      {"SMALLINT", SQL_SMALLINT, 5, nullptr, 1, 0},
      {"FLOAT", SQL_FLOAT, 15, nullptr, 1, 4},
      {"FLOAT", SQL_REAL, 7, nullptr, 1, 4},
      {"DOUBLE PRECISION", SQL_DOUBLE, 15, nullptr, 1, 4},
      {"VARCHAR", SQL_VARCHAR, 4000, "'", 1, 32765},
      {"VARCHAR", SQL_WVARCHAR, 4000, "'", 1, 32765},
      {"DATE", SQL_TYPE_DATE, 10, "'", 1, kNull},
      // Times with the server's four fraction digits (MAXIMUM_SCALE 4).
      {"TIME", SQL_TYPE_TIME, 13, "'", 1, 4},
      {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 24, "'", 1, 4},
      {"TIME WITH TIME ZONE", SQL_TYPE_TIME, 13, "'", 1, 4},
      {"TIMESTAMP WITH TIME ZONE", SQL_TYPE_TIMESTAMP, 24, "'", 1, 4},
      {"ARRAY", -1000, 0, "'", 1, kNull},
  };
  const TODBCTypeInfos& rows = m->GetTypeInfos();
  // Has to stop the test on a mismatch: the loop runs over the actual rows and uses the same index
  // in the expected table, so extra rows would read past its end.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(rows[i].TypeName, expected[i].Name);
    EXPECT_EQ(rows[i].DataType, expected[i].DataType);
    EXPECT_EQ(Value(rows[i].ColumnSize), expected[i].ColumnSize);
    // The null pointer needs its own branch, since comparing a string with a null character
    // pointer is undefined.
    if (expected[i].Prefix == nullptr)
      EXPECT_TRUE(rows[i].LiteralPrefix.IsNull());
    else
      EXPECT_EQ(rows[i].LiteralPrefix.AsString(), expected[i].Prefix);
    EXPECT_EQ(rows[i].Nullable, expected[i].Nullable);
    EXPECT_EQ(Value(rows[i].MaximumScale), expected[i].MaxScale);
    EXPECT_EQ(rows[i].CaseSensitive, 0);
    EXPECT_TRUE(rows[i].IntervalPrecision.IsNull());
  }
  // Derived columns: the verbose type and sub-code of a date-time row, the
  // radix of a numeric one, the local name.
  EXPECT_EQ(rows[21].SQLDataType, SQL_DATETIME);
  // Row 21 is TIMESTAMP and row 12 below is INTEGER, counted from 0. A row inserted before them
  // shifts these fixed positions as well as the table above.
  EXPECT_EQ(Value(rows[21].SQLDateTimeSub), SQL_CODE_TIMESTAMP);
  EXPECT_EQ(Value(rows[12].NumPrecRadix), 10);
  EXPECT_EQ(rows[12].LocalTypeName.AsString(), "INTEGER");
  // Outside the date-time types the verbose type just repeats the data type, here the -1000 of the
  // ARRAY row.
  EXPECT_EQ(rows.back().SQLDataType, -1000);
}

// Every SQL type a Firebird column can be described with finds a row of
// its own type, so SQL_DESC_TYPE_NAME is never "UNKNOWN".
TEST(ODBC_MetaDataTest, EveryDescribedColumnTypeHasARow) {
  std::unique_ptr<TODBCFirebirdMetaData> m = TODBCMetaData::Create<TODBCFirebirdMetaData>(nullptr);
  const int described[] = {
      SQL_CHAR,      SQL_VARCHAR,       SQL_LONGVARCHAR, SQL_WCHAR,     SQL_WVARCHAR,  SQL_WLONGVARCHAR,   SQL_BINARY,
      SQL_VARBINARY, SQL_LONGVARBINARY, SQL_BIT,         SQL_SMALLINT,  SQL_INTEGER,   SQL_BIGINT,         SQL_REAL,
      SQL_DOUBLE,    SQL_NUMERIC,       SQL_DECIMAL,     SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, -1000};
  for (int type : described) {
    SCOPED_TRACE(type);
    // No internal type and a size of 0 are passed, so for most of these types no row's size
    // matches and the first row of the SQL type has to be found.
    const int index = m->FindTypeInfo(type, 0, 0);
    // Strictly greater than 0, because 0 is the UNKNOWN row.
    ASSERT_GT(index, 0);
    // A positive index alone is not enough: the look-up can also answer with a row of another SQL
    // type.
    EXPECT_EQ(m->GetTypeInfos()[std::size_t(index)].DataType, type);
  }
  // One object receives the answers of several calls, so each call is asserted before its fields
  // are read; otherwise values left by the previous call could pass.
  TODBCTypeInfoAnswers answers;
  ASSERT_TRUE(m->GetTypeInfo(m->FindTypeInfo(SQL_REAL, 0, 7), answers));
  EXPECT_EQ(answers.TypeName, "FLOAT");
  ASSERT_TRUE(m->GetTypeInfo(m->FindTypeInfo(SQL_BIT, 0, 1), answers));
  EXPECT_EQ(answers.TypeName, "BOOLEAN");
  EXPECT_EQ(answers.Searchable, SQL_PRED_BASIC);
  // Size 10 differs from the row's 255, so this goes through the fallback to the first row of
  // SQL_CHAR. The earlier CHAR row doesn't count, as its type is SQL_WCHAR.
  ASSERT_TRUE(m->GetTypeInfo(m->FindTypeInfo(SQL_CHAR, 0, 10), answers));
  EXPECT_EQ(answers.TypeName, "CHAR");
  EXPECT_EQ(answers.LiteralPrefix.AsString(), "'");
  // An index beyond the last row is answered with false, not with an exception.
  EXPECT_FALSE(m->GetTypeInfo(999, answers));
}

// The look-up order: exact size among rows without internal types, a row
// serving the internal type (even of another SQL type), the first row of
// the SQL type, row 0.
class TLookUpMetaData : public TODBCMetaData {
 public:
  explicit TLookUpMetaData(TODBCConnection* c) : TODBCMetaData(c) {}
  // The base call comes first so that UNKNOWN keeps row 0 and the rows added here get the numbers
  // 1 to 4 that FindTypeInfoOrder expects. A call from the base constructor would not reach this
  // override, as virtual calls there stay in the base class.
  void InitTypeInfo() override {
    TODBCMetaData::InitTypeInfo();
    // The same default arguments serve all four rows, so they differ only in name, SQL type and
    // internal types, the things the look-up order depends on.
    TODBCTypeInfoArgs args;
    AddTypeInfo("VC_A", SQL_VARCHAR, args);                              // 1: size 0 (base default)
    AddTypeInfoForTypes("VC_WIDE", SQL_VARCHAR, args, {dtWideString});   // 2
    AddTypeInfoForTypes("TEXT_STR", SQL_LONGVARCHAR, args, {dtString});  // 3
    AddTypeInfo("INT_A", SQL_INTEGER, args);                             // 4
  }
};

TEST(ODBC_MetaDataTest, FindTypeInfoOrder) {
  std::unique_ptr<TLookUpMetaData> m = TODBCMetaData::Create<TLookUpMetaData>(nullptr);
  EXPECT_EQ(m->FindTypeInfo(SQL_VARCHAR, 0, 0), 1);              // exact size, no internal types
  EXPECT_EQ(m->FindTypeInfo(SQL_VARCHAR, 0, 50), 1);             // first row of the type
  // Row 1 is the first VARCHAR row and would win by SQL type alone; row 2 is found because the
  // internal type is tried before that fallback.
  EXPECT_EQ(m->FindTypeInfo(SQL_VARCHAR, dtWideString, 50), 2);  // serves the internal type
  EXPECT_EQ(m->FindTypeInfo(SQL_VARCHAR, dtString, 50), 3);      // another SQL type serving it wins
  EXPECT_EQ(m->FindTypeInfo(SQL_INTEGER, 0, 10), 4);
  EXPECT_EQ(m->FindTypeInfo(SQL_BIT, 0, 1), 0);  // nothing fits: UNKNOWN
}

TEST(ODBC_MetaDataTest, AbstractOperationsNameThemselves) {
  std::unique_ptr<TODBCMetaData> m = TODBCMetaData::Create<TODBCMetaData>(nullptr);
  try {
    m->GetSupportedTableTypes();
    // Reached only if the call returns normally; without it a missing exception would let the test
    // pass.
    FAIL() << "no error";
  } catch (const EAssertionFailed& e) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind(ODBC_MetaDataConsts::SGetSupportedTableTypes, 0), 0u) << e.what();
  }
}

// The backslashes are doubled for C++: "T\\_X" is the text T\_X, an escaped underscore and so no
// pattern. Unescaping drops percent signs and the backslash of an escape, but keeps a bare
// underscore and a backslash before an ordinary letter, as in O'\B.
TEST(ODBC_MetaDataTest, PatternsAndUnescaping) {
  struct TCase {
    const char* Text;
    bool Pattern;
    const char* Unescaped;
  };
  const TCase cases[] = {
      {"%", true, ""},           {"T%", true, "T"},       {"T\\_X", false, "T_X"},
      {"T_X", true, "T_X"},      {"_X", true, "_X"},      {"MY\\_TABLE", false, "MY_TABLE"},
      {"A%B", true, "AB"},       {"A\\\\B", false, "AB"}, {"O'\\B", false, "O'\\B"},
      {"PLAIN", false, "PLAIN"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TODBCMetaData::IsPattern(c.Text), c.Pattern);
    EXPECT_EQ(TODBCCustomInterBaseMetaData::UnescapePattern(c.Text), c.Unescaped);
  }
}

TEST(ODBC_MetaDataTest, TrimFunctionRewritesTemplatesOnly) {
  std::unique_ptr<TODBCCustomInterBaseMetaData> interBase =
      TODBCMetaData::Create<TODBCCustomInterBaseMetaData>(nullptr);
  std::unique_ptr<TODBCFirebirdMetaData> firebird = TODBCMetaData::Create<TODBCFirebirdMetaData>(nullptr);
  // The template's trim calls are matched in either case and come out in upper case, even where
  // the function stays TRIM.
  EXPECT_EQ(interBase->ApplyTrimFunction("CAST(TRIM(A) AS X), trim(B)"), "CAST(RTRIM(A) AS X), RTRIM(B)");
  EXPECT_EQ(firebird->ApplyTrimFunction("CAST(TRIM(A) AS X), trim(B)"), "CAST(TRIM(A) AS X), TRIM(B)");
  EXPECT_EQ(firebird->GetTrimFunction(), "TRIM");
  // The vectors are compared in order, so the sequence of the table types counts too.
  EXPECT_EQ(interBase->GetSupportedTableTypes(), (std::vector<std::string>{"SYSTEM TABLE", "TABLE", "VIEW"}));
}

// The SELECT forms for servers before InterBase 7.5: branches joined by
// UNION ALL, the trim function put into the templates only (a name value
// holding "trim(" is left alone), the condition in every branch.
TEST(ODBC_MetaDataTest, OlderServerFormsShapes) {
  std::unique_ptr<TODBCCustomInterBaseMetaData> ib = TODBCMetaData::Create<TODBCCustomInterBaseMetaData>(nullptr);
  // The condition holds a lower-case trim call inside a quoted value. Replacing the trim function
  // after the condition was put in would turn it into RTRIM(a), and the count of unchanged
  // conditions below would fall short.
  const std::string c = "X = 'trim(a)'";
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Each search resumes one character after the last hit, which guarantees progress and ends the
    // loop when nothing more is found.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  struct TCase {
    std::string Sql;
    // For the tables query the branches follow the types asked for: an empty list or "%" gives all
    // three, while VIEW with the unsupported SYNONYM leaves one.
    std::size_t Branches, Conditions;
    const char* Ending;
  } cases[] = {
      {ib->OlderTablesSQL({}, c), 3, 3, " ORDER BY 4,3"},
      {ib->OlderTablesSQL({"%"}, c), 3, 3, " ORDER BY 4,3"},
      {ib->OlderTablesSQL({"VIEW", "SYNONYM"}, c), 1, 1, " ORDER BY 4,3"},
      {ib->OlderTablePrivilegesSQL("AND " + c), 5, 5, " ORDER BY 3, 7, 6"},
      {ib->OlderColumnPrivilegesSQL("AND " + c), 7, 7, " ORDER BY 3, 4, 7"},
      {ib->OlderStatisticsSQL(true, c), 1, 1, " ORDER BY 4, 7, 5, 6, 8"},
      {ib->OlderStatisticsSQL(false, c), 2, 2, " ORDER BY 4, 7, 5, 6, 8"},
      {ib->OlderColumnsSQL(c), 2, 2, " ORDER BY 1, 3"},
      {ib->OlderProcedureParamsSQL("AND " + c), 2, 2, " ORDER BY 1, 3, 11"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Sql);
    EXPECT_EQ(count(k.Sql, "SELECT "), k.Branches);
    // A union of five branches has four joins, and a single branch must have none.
    EXPECT_EQ(count(k.Sql, "UNION ALL"), k.Branches - 1);
    EXPECT_EQ(count(k.Sql, c), k.Conditions);
    // The leading space keeps RTRIM( from being counted, and the upper case keeps the quoted value
    // out.
    EXPECT_EQ(count(k.Sql, " TRIM("), 0u);
    EXPECT_GT(count(k.Sql, "RTRIM("), 0u);
    // Sorting has to be the last clause, since it applies to the whole union; it names columns by
    // position because the branches share no table.
    EXPECT_EQ(k.Sql.substr(k.Sql.size() - std::strlen(k.Ending)), k.Ending);
  }
  // With no supported type left there is no branch, so the result is empty text rather than a lone
  // ORDER BY.
  EXPECT_EQ(ib->OlderTablesSQL({"SYNONYM"}, c), "");
  // An empty condition is replaced by one that is true for every row, so the AND before it still
  // has an operand.
  EXPECT_EQ(count(ib->OlderStatisticsSQL(true, ""), "AND (1=1)"), 1u);
  // Stored columns and computed columns come from separate branches.
  const std::string columns = ib->OlderColumnsSQL(c);
  // The two branches have opposite tests, so a column falls into exactly one of them. That matters
  // because UNION ALL does not remove duplicates.
  EXPECT_NE(columns.find("WHERE " + c + " AND F.RDB$COMPUTED_BLR IS NULL"), std::string::npos);
  EXPECT_NE(columns.find("WHERE " + c + " AND NOT (F.RDB$COMPUTED_BLR IS NULL)"), std::string::npos);
  // Column grants and whole-table grants differ only in their join.
  const std::string grants = ib->OlderColumnPrivilegesSQL("AND " + c);
  // Two column-grant branches and five whole-table ones add up to the seven counted above.
  EXPECT_EQ(count(grants, "AND NOT(P.RDB$FIELD_NAME IS NULL)"), 2u);
  EXPECT_EQ(count(grants, "AND (P.RDB$FIELD_NAME IS NULL)"), 5u);
  // The name is compared with an equals sign, so the escape in O'K\_1 must be removed first; then
  // the quote is doubled to keep it inside the SQL literal.
  EXPECT_NE(ib->OlderSpecialColumnsSQL("O'K\\_1").find("C.RDB$RELATION_NAME = 'O''K_1'"), std::string::npos);
}

TEST(ODBC_MetaDataTest, TypeMaps) {
  // The mapping is not one to one: 23 and 261 both give 520, so a field type can't be recovered
  // from its SQL type.
  const std::pair<int, int> fieldTypes[] = {{7, 500},    {8, 496},  {9, 550},  {10, 482}, {12, 570},
                                            {13, 560},   {14, 452}, {16, 580}, {27, 480}, {28, 32756},
                                            {29, 32754}, {35, 510}, {37, 448}, {23, 520}, {261, 520}};
  for (const auto& [code, sqlType] : fieldTypes)
    EXPECT_EQ(TODBCCustomInterBaseMetaData::FieldTypeToSQLType(code), sqlType) << code;
  EXPECT_EQ(TODBCCustomInterBaseMetaData::DBTypeName(401), "BOOLEAN");
  EXPECT_EQ(TODBCCustomInterBaseMetaData::DBTypeName(406), "DOUBLE PRECISION");
  EXPECT_EQ(TODBCCustomInterBaseMetaData::DBTypeName(417), "BLOB SUB_TYPE TEXT");
  EXPECT_EQ(TODBCCustomInterBaseMetaData::DBTypeName(423), "TIMESTAMP WITH TIME ZONE");
  // A code without a name gives empty text instead of an error, both for this gap between named
  // codes and for 424, just after the named 423.
  EXPECT_EQ(TODBCCustomInterBaseMetaData::DBTypeName(418), "");
  EXPECT_EQ(TODBCCustomInterBaseMetaData::DBTypeName(424), "");
}

}  // namespace
