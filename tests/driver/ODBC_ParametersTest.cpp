// The parameter rules of a statement that stand on their own: lengths of
// application values (UTF-16 in whole units, terminators), data at
// execution, direct passing and the unsigned kinds, and full-length values
// of 64 KiB and more.
#include <gtest/gtest.h>

#include <string>

#include "driver/ODBC_Parameters.h"
#include "rtl/Bcd.h"
#include "rtl/Variant.h"

using namespace ODBC_Parameters;

// The first number passed is the application's length value and the second a byte size. The result
// counts UTF-16 units for wide text, bytes for narrow text and binary data, and is 0 for types
// without a variable length.
TEST(ODBCParameters, SourceLengthsCountUnitsOfTheirWidth) {
  const char16_t wide[] = u"a\U0001F600b";  // 4 UTF-16 units: a, surrogate pair, b
  EXPECT_EQ(SourceLength(dtWideString, wide, SQL_NTS, 0), 4);
  EXPECT_EQ(SourceLength(dtWideString, wide, 10, 0), 5);  // a byte length of 10 counts 5 characters
  EXPECT_EQ(SourceLength(dtWideString, wide, 8, 0), 4);
  const char narrow[] = "h\xC3\xA9llo";
  // The accented letter takes two bytes in UTF-8, so five characters give a length of 6.
  EXPECT_EQ(SourceLength(dtString, narrow, SQL_NTS, 0), 6);
  EXPECT_EQ(SourceLength(dtString, narrow, 3, 0), 3);
  // Binary data has no terminator to look for, so SQL_NTS falls back to the size in the last
  // argument, 12. An explicit length wins over it, as the next check shows.
  EXPECT_EQ(SourceLength(dtBytes, narrow, SQL_NTS, 12), 12);
  EXPECT_EQ(SourceLength(dtBytes, narrow, 2, 12), 2);
  EXPECT_EQ(SourceLength(dtInt32, narrow, 4, 4), 0);
}

TEST(ODBCParameters, DataAtExecutionLengths) {
  EXPECT_TRUE(IsDataAtExecLength(SQL_DATA_AT_EXEC));
  EXPECT_TRUE(IsDataAtExecLength(SQL_LEN_DATA_AT_EXEC(0)));
  // The macro turns a length n into -100 - n, so 0 gives -100 and 70000 gives -70100. Values from
  // -100 down therefore announce data at execution, which is why -99 below is refused.
  EXPECT_TRUE(IsDataAtExecLength(SQL_LEN_DATA_AT_EXEC(70000)));
  EXPECT_FALSE(IsDataAtExecLength(SQL_NTS));
  EXPECT_FALSE(IsDataAtExecLength(SQL_NULL_DATA));
  EXPECT_FALSE(IsDataAtExecLength(0));
  EXPECT_FALSE(IsDataAtExecLength(-99));
}

TEST(ODBCParameters, DirectPassingAndUnsignedKinds) {
  TDataType type = dtInt32;
  EXPECT_TRUE(CanPassParamDirectly(type, dtInt32, false, false));
  EXPECT_EQ(type, dtInt32);
  // The first argument is also a result: the call may change the kind of the parameter, so the
  // checks after it start from the changed value unless type is set again.
  EXPECT_TRUE(CanPassParamDirectly(type, dtUInt32, false, false));
  EXPECT_EQ(type, dtUInt32);  // the parameter becomes the unsigned kind
  type = dtString;
  EXPECT_TRUE(CanPassParamDirectly(type, dtString, false, false));
  EXPECT_FALSE(CanPassParamDirectly(type, dtString, true, false));
  EXPECT_FALSE(CanPassParamDirectly(type, dtWideString, false, false));
  type = dtPackedDecimal;
  // The two packed decimal kinds pass for each other only while the last argument is true.
  EXPECT_TRUE(CanPassParamDirectly(type, dtPackedDecimal2, false, true));
  EXPECT_FALSE(CanPassParamDirectly(type, dtPackedDecimal2, false, false));
  type = dtInt64;
  EXPECT_FALSE(CanPassParamDirectly(type, dtUInt32, false, false));
}

TEST(ODBCParameters, LongValuesAreNeverCut) {
  // 65535 is the largest 16-bit length. Cut to 16 bits, 65536 would become 0, 70000 would become
  // 4464 and 200000 would become 3392, so a narrow length anywhere on the way shows in the size or
  // in the missing final 'y'.
  for (const std::size_t size : {std::size_t(65535), std::size_t(65536), std::size_t(70000), std::size_t(200000)}) {
    std::string text(size, 'x');
    text.back() = 'y';
    Variant value;
    ASSERT_TRUE(MakeLongValue(dtString, text.data(), static_cast<std::int64_t>(text.size()), value));
    EXPECT_EQ(value.AsString().size(), size);
    EXPECT_EQ(value.AsString().back(), 'y');
    ASSERT_TRUE(MakeLongValue(dtBytes, text.data(), static_cast<std::int64_t>(text.size()), value));
    EXPECT_EQ(value.ByteCount(), size);
    std::u16string wide(size, u'\xD83D');
    // High surrogates stay at even places and low ones go to odd places. With the odd size 65535
    // the last unit is a high surrogate without its partner, and it must still arrive unchanged.
    for (std::size_t i = 1; i < size; i += 2) wide[i] = u'\xDE00';
    // The length of wide text is given in UTF-16 units here, not in bytes.
    ASSERT_TRUE(MakeLongValue(dtWideString, wide.data(), static_cast<std::int64_t>(wide.size()), value));
    EXPECT_EQ(value.AsWideString(), WideString(wide.begin(), wide.end()));
  }
  Variant value;
  EXPECT_FALSE(MakeLongValue(dtInt32, "1234", 4, value));
}

TEST(ODBCParameters, TypeChecksOfBindParameter) {
  for (SQLSMALLINT type : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_BINARY, SQL_C_DEFAULT, SQL_C_TYPE_TIMESTAMP})
    EXPECT_TRUE(IsValidValueType(type)) << type;
  for (SQLSMALLINT type : {SQLSMALLINT(0), SQLSMALLINT(3), SQLSMALLINT(-9), SQLSMALLINT(114)})
    EXPECT_FALSE(IsValidValueType(type)) << type;
  for (SQLSMALLINT type : {SQL_VARCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_INTEGER, SQL_TYPE_TIMESTAMP})
    EXPECT_TRUE(IsValidParameterType(type)) << type;
  for (SQLSMALLINT type : {SQLSMALLINT(0), SQLSMALLINT(13), SQLSMALLINT(-12)}) EXPECT_FALSE(IsValidParameterType(type));
  EXPECT_EQ(DirectionOf(SQL_PARAM_INPUT), pdInput);
  // The stream variants map to the same directions as the plain ones.
  EXPECT_EQ(DirectionOf(SQL_PARAM_INPUT_OUTPUT_STREAM), pdInputOutput);
  EXPECT_EQ(DirectionOf(SQL_PARAM_OUTPUT_STREAM), pdOutput);
  EXPECT_EQ(DirectionOf(0), pdUnknown);
}

// The numbers a BOOLEAN place cuts to a bit with 01S07: those strictly
// between 0 and 2 but 1, read from a packed decimal's digits as from a
// double.
TEST(ODBCParameters, FractionsBelowTwoOfPackedDecimals) {
  struct TCase {
    const char* Text;
    bool Fraction;
    bool OverOne;
  };
  // Zeros must not mislead the digit reading: "1.0000" has no fraction although it has decimals,
  // and "01.25" is still below two despite its leading zero.
  const TCase cases[] = {
      {"0.5", true, false},    {"1.5", true, true},      {"0.0001", true, false}, {"1.9999", true, true},
      {"1.0000", false, false}, {"0.000", false, false}, {"1", false, false},      {"0", false, false},
      {"2.5", false, false},    {"10.5", false, false},   {"-0.5", false, false},  {"2", false, false},
      {"01.25", true, true},    {"100.0001", false, false},
  };
  for (const TCase& c : cases) {
    TBcd bcd;
    ASSERT_TRUE(TryStrToBcd(c.Text, bcd)) << c.Text;
    bool overOne = false;
    EXPECT_EQ(FractionBelowTwo(dtFMTBCD, VarFMTBcdCreate(bcd), overOne), c.Fraction) << c.Text;
    // The second result is compared only when a fraction was found.
    if (c.Fraction) {
      EXPECT_EQ(overOne, c.OverOne) << c.Text;
    }
    bool doubleOverOne = false;
    EXPECT_EQ(FractionBelowTwo(dtFloat, Variant(std::stod(c.Text)), doubleOverOne), c.Fraction) << c.Text;
  }
}
