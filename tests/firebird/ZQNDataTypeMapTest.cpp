// Tests of the Firebird type map: SQL type translation, registered names,
// mapping rules with character sets, fetch converters, declaration text.
#include <gtest/gtest.h>

#include <string>

#include "firebird/ZQNDataTypeMap.h"
#include "typemap/JWDataTypeMap.h"

namespace {

// Runs a table of SQL type and subtype pairs through the translation. The subtype can change the
// result: 496 gives 403 with subtype 0, 408 with 1 and 407 with 2.
TEST(ZQNDataTypeMapTest, SQLTypeToDBType) {
  struct Case {
    int SQLType;
    int SubType;
    // 0 marks a pair without a database type, either because the SQL type is not mapped (530) or
    // because its subtype is not (496 with 3 or -1).
    TDataType Expected;
  };
  const Case cases[] = {
      {448, 1, 415},   {448, 0, 413},   {448, 4, 413},   {452, 0, 412},   {452, 1, 414},   {480, 0, 406},
      {482, 0, 405},   {496, 0, 403},   {496, 1, 408},   {496, 2, 407},   {496, 3, 0},     {496, -1, 0},
      {500, 0, 402},   {500, 3, 0},     {510, 0, 411},   {520, 1, 417},   {520, 0, 416},   {550, 1, 417},
      {540, 0, 418},   {560, 0, 410},   {570, 0, 409},   {580, 0, 404},   {580, 1, 408},   {580, 2, 407},
      {590, 0, 401},   {32764, 0, 401}, {32748, 0, 425}, {32750, 0, 424}, {32752, 0, 419}, {32752, 1, 408},
      {32754, 0, 423}, {32756, 0, 422}, {32760, 0, 420}, {32762, 0, 421}, {530, 0, 0},     {32766, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ZQNDataTypeMap::SQLTypeToDBType(c.SQLType, c.SubType), c.Expected) << c.SQLType << "/" << c.SubType;
}

TEST(ZQNDataTypeMapTest, NamesAreRegisteredExceptArray) {
  TDBTypeInfos& infos = JWDataTypeMap::DBTypeInfos();
  const std::pair<TDataType, const char*> names[] = {
      {401, "Boolean"}, {407, "Decimal"}, {414, "Binary"}, {420, "DecFloat(16)"},
      {425, "Extended TimeStamp With Time Zone"}};
  for (const auto& n : names) {
    TDBTypeInfo* info = infos.FindTypeInfo(n.first);
    // A missing entry must end the test here, since the next lines read through the pointer.
    ASSERT_NE(info, nullptr) << n.first;
    EXPECT_EQ(info->Name, n.second);
    EXPECT_EQ(info->GetProviderBase(), 400);
  }
  // SQL type 540 still translates to 418 in the test above, so a caller can hold a type number for
  // which this lookup returns null.
  EXPECT_EQ(infos.FindTypeInfo(418), nullptr);
  // Length and scale are flagged separately: 408 has both, 412 a length alone.
  EXPECT_TRUE(infos.FindTypeInfo(408)->HasLength && infos.FindTypeInfo(408)->HasScale);
  EXPECT_TRUE(infos.FindTypeInfo(412)->HasLength && !infos.FindTypeInfo(412)->HasScale);
  EXPECT_NE(infos.FindTypeByName("varchar", 400), nullptr);
}

// One rule set takes two valid rules, which the later lookups must return as the same pointers. A
// -1 in a rule leaves that limit or the character set open.
TEST(ZQNDataTypeMapTest, RulesCheckLengthsAndCharsets) {
  TZQNMapRules rules;
  // This must throw before IgnoreInvalidRules is set; the identical call further down, with the
  // flag on, returns null instead.
  EXPECT_THROW(rules.AddDBTypeRule("", zqnInteger, 1, 5, -1, -1, dtInt64, -1, -1, -1, false, ""), Exception);
  EXPECT_THROW(rules.AddDBTypeRule("", zqnArray, -1, -1, -1, -1, dtString, -1, -1, -1, false, ""), Exception);
  TZQNMapRule* numeric = rules.AddDBTypeRule("", zqnNumeric, 10, 18, -1, -1, dtFMTBCD, -1, -1, -1, false, "");
  ASSERT_NE(numeric, nullptr);
  TZQNMapRule* utf8 = rules.AddDBTypeRule("", zqnVarchar, -1, -1, -1, -1, dtWideString, -1, -1, 4, false, "");
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(numeric->CharsetID, -1);
  // The rule covers 10 to 18, so 12 finds it and 9 does not. Its open scale and character set
  // accept the 2 and the 0 of the lookup.
  EXPECT_EQ(rules.FindRuleForType(zqnNumeric, 12, 2, 0), numeric);
  EXPECT_EQ(rules.FindRuleForType(zqnNumeric, 9, 2, 0), nullptr);
  // The open length accepts 20, but the rule is bound to character set 4, so the same lookup with
  // 53 finds nothing.
  EXPECT_EQ(rules.FindRuleForType(zqnVarchar, 20, -1, 4), utf8);
  EXPECT_EQ(rules.FindRuleForType(zqnVarchar, 20, -1, 53), nullptr);
  rules.IgnoreInvalidRules = true;
  EXPECT_EQ(rules.AddDBTypeRule("", zqnInteger, 1, 5, -1, -1, dtInt64, -1, -1, -1, false, ""), nullptr);

  TZQNMapRule copy;
  // AssignTo copies from the rule it is called on into its argument, and the character set has to
  // travel with the field type.
  utf8->AssignTo(&copy);
  EXPECT_EQ(copy.CharsetID, 4);
  EXPECT_EQ(copy.FieldType, dtWideString);
  // Addresses are compared, so the rules must use the one shared manager and not an equal copy.
  EXPECT_EQ(rules.GetConverterManager(), &ZQNDataTypeMap::ZQNConverterManager());
  EXPECT_EQ(TZQNMapRules::Class().Create()->Count(), 0);
}

TEST(ZQNDataTypeMapTest, FetchConverters) {
  TZQNConverterManager& manager = ZQNDataTypeMap::ZQNConverterManager();
  EXPECT_EQ(manager.GetDBProvider(), 400);
  struct Case {
    TDataType DBType;
    int Length;
    TDataType Requested;
    TDataType Stored;  // 0: none found
  };
  // The converter's field type may differ from the requested one: a numeric asked for as dtBCD
  // gives dtFloat, a blob asked for as dtString gives dtMemo. Length can decide too: a decimal of
  // 18 has no string converter, one of 19 has.
  const Case cases[] = {
      {zqnNumeric, -1, dtBCD, dtFloat},   {zqnDecimal, 10, dtFMTBCD, dtFMTBCD}, {zqnDecimal, 18, dtString, 0},
      {zqnDecimal, 19, dtString, dtString}, {zqnChar, 10, dtFixedString, dtString},
      {zqnChar, 10, dtFixedWideString, dtWideString}, {zqnBlob, -1, dtString, dtMemo},
      {zqnText, -1, dtWideString, dtWideMemo}, {zqnSmallInt, -1, dtExtended, dtExtended},
      {zqnFloat, -1, dtFloat, 0}, {zqnTimeTZ, -1, dtTime, dtTime}, {zqnTimeStampTZ, -1, dtTime, 0},
      {zqnInt128, -1, dtWideString, dtWideString}, {zqnInteger, -1, dtString, 0}};
  for (const Case& c : cases) {
    TFetchConverter* conv = manager.FindFetchConverter(c.DBType, c.Length, -1, c.Requested);
    if (c.Stored == 0) {
      EXPECT_EQ(conv, nullptr) << c.DBType << "/" << c.Requested;
    } else {
      ASSERT_NE(conv, nullptr) << c.DBType << "/" << c.Requested;
      EXPECT_EQ(conv->FieldType, c.Stored) << c.DBType << "/" << c.Requested;
    }
  }
}

TEST(ZQNDataTypeMapTest, TypeDeclarations) {
  using ZQNTypeDecl::GetFieldTypeDeclaration;
  struct Case {
    TDataType DataType;
    int Length, Precision, Scale, SQLType, SubType;
    const char* Expected;
  };
  // A given SQL type can override the field type and length, as in the wide string of length 5
  // that becomes DECFLOAT(34). For 32752 the precision decides: 38 with scale 4 gives
  // NUMERIC(38,4), 0 gives INT128. Unsigned types move to a wider signed one, because 65535 does
  // not fit a SMALLINT.
  const Case cases[] = {
      {dtString, 20, 0, 0, 0, 0, "VARCHAR(20)"},
      {dtWideString, 5, 0, 0, 32762, 0, "DECFLOAT(34)"},
      {dtFMTBCD, 0, 38, 4, 32752, 0, "NUMERIC(38,4)"},
      {dtFMTBCD, 0, 0, 0, 32752, 0, "INT128"},
      {dtBCD, 0, 18, 2, 580, 1, "NUMERIC(18,2)"},
      {dtVarBytes, 16, 0, 0, 448, 1, "VARCHAR(16) CHARACTER SET OCTETS"},
      {dtVarBytes, 16, 0, 0, 448, 0, "VARCHAR(16)"},
      {dtBytes, 8, 0, 0, 452, 1, "CHAR(8) CHARACTER SET OCTETS"},
      {dtBytes, 0, 0, 0, 0, 0, "BLOB"},
      {dtDateTime, 0, 0, 0, 32754, 0, "TIMESTAMP WITH TIME ZONE"},
      {dtTime, 0, 0, 0, 560, 0, "TIME"},
      {dtTime, 0, 0, 0, 32750, 0, "TIME WITH TIME ZONE"},
      {dtInt8, 0, 0, 0, 0, 0, "SMALLINT"},
      {dtUInt16, 0, 0, 0, 0, 0, "INTEGER"},
      {dtUInt32, 0, 0, 0, 0, 0, "BIGINT"},
      {dtSingle, 0, 0, 0, 0, 0, "FLOAT"},
      {dtCurrency, 0, 0, 0, 0, 0, "DOUBLE PRECISION"},
      {dtDate, 0, 0, 0, 0, 0, "DATE"},
      {dtBool, 0, 0, 0, 0, 0, "BOOLEAN"},
      {dtWideMemo, 0, 0, 0, 0, 0, "BLOB"},
      {dtTimeStampTZ, 0, 0, 0, 0, 0, ""},
      {dtTimeTZ, 0, 0, 0, 32756, 0, "TIME WITH TIME ZONE"}};
  for (const Case& c : cases)
    EXPECT_EQ(GetFieldTypeDeclaration(c.DataType, c.Length, c.Precision, c.Scale, c.SQLType, c.SubType), c.Expected)
        << c.DataType;
  // These types throw, unlike dtTimeStampTZ without an SQL type, which yields an empty text in the
  // table above.
  for (TDataType bad : {dtUInt8, dtUInt64, dtExtended, dtSQLTimeStampOffset, dtGuid}) {
    try {
      GetFieldTypeDeclaration(bad, 0, 0, 0, 0, 0);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Unknown data type");
    }
  }
}

TEST(ZQNDataTypeMapTest, LargeNumericTypes) {
  // The limit lies between 19 and 20 digits. zqnInt128 counts as large even with precision 0,
  // while zqnBigInt does not even with 38.
  EXPECT_FALSE(ZQNTypeDecl::IsLargeNumericType(zqnNumeric, 19));
  EXPECT_TRUE(ZQNTypeDecl::IsLargeNumericType(zqnNumeric, 20));
  EXPECT_TRUE(ZQNTypeDecl::IsLargeNumericType(zqnDecimal, 38));
  EXPECT_TRUE(ZQNTypeDecl::IsLargeNumericType(zqnInt128, 0));
  EXPECT_FALSE(ZQNTypeDecl::IsLargeNumericType(zqnBigInt, 38));
}

}  // namespace
