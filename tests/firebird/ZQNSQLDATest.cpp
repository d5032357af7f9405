// Descriptor areas: layouts against the client header's offsets, allocation
// and resizing, field access, names, and a describe of N columns by the
// real server that needs a larger area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FirebirdTestServer.h"
#include "ZQNRawClient.h"
#include "firebird/ZQNSQLDA.h"

namespace {

template <class T>
T At(const void* area, int offset) {
  T v;
  std::memcpy(&v, static_cast<const Byte*>(area) + offset, sizeof v);
  return v;
}

}  // namespace

// Offsets of ibase.h (libfbclient 3.0.11, 64-bit): XSQLVAR is 160 bytes with
// sqltype 0, sqlscale 2, sqlsubtype 4, sqllen 6, sqldata 8, sqlind 16,
// sqlname_length 24, sqlname 26, relname 60, ownname 94, aliasname 128;
// XSQLDA has version 0, sqldabc 12, sqln 16, sqld 18, sqlvar 24, and
// XSQLDA_LENGTH(3) = 504.
TEST(ZQNSQLDA, Version1LayoutMatchesTheClientHeader) {
  EXPECT_EQ(ZQNShared::GetSQLDALength(3, vtGDS), 504);
  EXPECT_EQ(ZQNShared::GetSQLDALength(0, vtGDS), 24);
  EXPECT_EQ(ZQNShared::GetSQLDALength(2, vtGDS7), 24 + 2 * 312);
  TSQLDA da(vtGDS, false);
  da.AllocSQLDA(3);
  void* area = da.GetXSQLDA();
  EXPECT_EQ(At<std::int16_t>(area, 0), 1);
  EXPECT_EQ(At<std::int16_t>(area, 16), 3);
  EXPECT_EQ(At<std::int16_t>(area, 18), 3);
  TSQLVARAccessor& v = da.Vars(1);
  EXPECT_EQ(v.GetVar(), static_cast<Byte*>(area) + 24 + 160);
  v.SetSQLType(497);
  v.SetSQLScale(-2);
  v.SetSQLSubType(7);
  v.SetSQLLen(65535);
  std::int16_t ind = -1;
  v.SetSQLData(&ind);
  v.SetSQLInd(&ind);
  v.SetSQLName("NAME");
  v.SetRelName("REL");
  v.SetOwnName("OWNER");
  v.SetAliasName("ALIAS");
  const void* rec = v.GetVar();
  EXPECT_EQ(At<std::int16_t>(rec, 0), 497);
  EXPECT_EQ(At<std::int16_t>(rec, 2), -2);
  EXPECT_EQ(At<std::int16_t>(rec, 4), 7);
  EXPECT_EQ(At<std::uint16_t>(rec, 6), 65535);
  EXPECT_EQ(At<void*>(rec, 8), &ind);
  EXPECT_EQ(At<void*>(rec, 16), &ind);
  EXPECT_EQ(At<std::int16_t>(rec, 24), 4);
  EXPECT_EQ(std::memcmp(static_cast<const Byte*>(rec) + 26, "NAME", 4), 0);
  EXPECT_EQ(At<std::int16_t>(rec, 58), 3);
  EXPECT_EQ(std::memcmp(static_cast<const Byte*>(rec) + 60, "REL", 3), 0);
  EXPECT_EQ(At<std::int16_t>(rec, 92), 5);
  EXPECT_EQ(std::memcmp(static_cast<const Byte*>(rec) + 94, "OWNER", 5), 0);
  EXPECT_EQ(At<std::int16_t>(rec, 126), 5);
  EXPECT_EQ(std::memcmp(static_cast<const Byte*>(rec) + 128, "ALIAS", 5), 0);
  // Read back through the accessor.
  EXPECT_EQ(v.GetSQLType(), 496);
  EXPECT_TRUE(v.IsNullable());
  EXPECT_EQ(v.GetSQLLen(), 65535);
  EXPECT_EQ(v.GetSQLScale(), -2);
  EXPECT_EQ(v.GetAliasName(), "ALIAS");
  EXPECT_EQ(v.GetOwnNameLength(), 5);
}

TEST(ZQNSQLDA, Version2Layout) {
  TSQLDA da(vtGDS7, false);
  da.AllocSQLDA(2);
  EXPECT_EQ(da.GetVersion(), 2);
  TSQLVARAccessor& v = da.Vars(1);
  EXPECT_EQ(v.GetVar(), static_cast<Byte*>(da.GetXSQLDA()) + 24 + 312);
  v.SetSQLPrecision(18);
  v.SetSQLSubType(3);
  v.SetSQLLen(8);
  v.SetAliasName(std::string(68, 'A'));
  const void* rec = v.GetVar();
  EXPECT_EQ(At<std::int16_t>(rec, 4), 18);
  EXPECT_EQ(At<std::int16_t>(rec, 6), 3);
  EXPECT_EQ(At<std::uint16_t>(rec, 8), 8);
  EXPECT_EQ(At<std::int16_t>(rec, 242), 68);
  EXPECT_EQ(v.GetSQLPrecision(), 18);
  EXPECT_EQ(v.GetAliasName(), std::string(68, 'A'));
}

TEST(ZQNSQLDA, AllocationAndResizing) {
  TSQLDA da(vtGDS, false);
  EXPECT_EQ(da.GetXSQLDA(), nullptr);
  EXPECT_THROW(da.GetSQLN(), Exception);  // no area yet: an error, not a crash
  da.AllocSQLDA(0);
  ASSERT_NE(da.GetXSQLDA(), nullptr);
  EXPECT_EQ(da.GetVersion(), 1);
  EXPECT_EQ(da.GetSQLN(), 0);
  EXPECT_EQ(da.GetSQLD(), 0);
  EXPECT_EQ(da.VarCount(), 0);
  EXPECT_EQ(da.GetSQLVar(), 0u);
  // The same count keeps the area, the accessors and the values written.
  da.AllocSQLDA(4);
  void* area = da.GetXSQLDA();
  TSQLVARAccessor* first = &da.Vars(0);
  da.Vars(3).SetSQLType(452);
  da.AllocSQLDA(4);
  EXPECT_EQ(da.GetXSQLDA(), area);
  EXPECT_EQ(&da.Vars(0), first);
  EXPECT_EQ(da.Vars(3).GetSQLType(), 452);
  // Another count rebuilds a zeroed area; a negative count does nothing.
  da.AllocSQLDA(7);
  EXPECT_EQ(da.GetSQLN(), 7);
  EXPECT_EQ(da.VarCount(), 7);
  EXPECT_EQ(da.Vars(3).GetSQLType(), 0);
  da.AllocSQLDA(-1);
  EXPECT_EQ(da.GetSQLN(), 7);
  da.SetSQLD(5);
  da.SetSQLDABC(99);
  EXPECT_EQ(da.GetSQLD(), 5);
  EXPECT_EQ(da.GetSQLDABC(), 99);
  EXPECT_EQ(da.GetSQLDAID(), "");
  da.FreeSQLDA();
  EXPECT_EQ(da.GetXSQLDA(), nullptr);
  EXPECT_EQ(da.VarCount(), 0);
}

TEST(ZQNSQLDA, FieldsAndNames) {
  TSQLDA da(vtGDS, false);
  da.AllocSQLDA(1);
  TSQLVARAccessor& v = da.Vars(0);
  v.SetSQLType(449);
  EXPECT_EQ(v.GetSQLType(), 448);
  EXPECT_TRUE(v.IsNullable());
  v.SetSQLType(448);
  EXPECT_FALSE(v.IsNullable());
  // No precision field in version 1.
  v.SetSQLPrecision(9);
  EXPECT_EQ(v.GetSQLPrecision(), 0);
  EXPECT_EQ(v.GetSQLSubType(), 0);
  std::string name31(31, 'N');
  v.SetSQLName(name31);
  EXPECT_EQ(v.GetSQLName(), name31);
  v.SetRelName(std::string(32, 'R'));
  EXPECT_EQ(v.GetRelName(), std::string(32, 'R'));
  // A name beyond the field is refused and nothing is overwritten.
  EXPECT_THROW(v.SetOwnName(std::string(33, 'O')), Exception);
  EXPECT_EQ(v.GetOwnNameLength(), 0);
  // A length word beyond the field (from a bad peer) is cut to the field.
  v.SetAliasNameLength(500);
  EXPECT_EQ(v.GetAliasName().size(), 32u);
  // UTF-8 names are decoded when the area uses Unicode.
  da.SetUseUnicode(true);
  v.SetSQLName("\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(v.GetSQLName(), "\xC3\xBC\xF0\x9F\x98\x80");
  v.LongName = "a long column name";
  EXPECT_EQ(v.LongName, "a long column name");
}

// The server describes 40 columns into an area of 1: the caller grows the
// area to sqld and describes again.
TEST(ZQNSQLDA, DescribeGrowsTheAreaForAllColumns) {
  FIREBIRD_REQUIRE_SERVER();
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  TRawAttachment att(gds);
  att.AttachTestDatabase();
  att.StartTransaction();
  std::string sql = "SELECT ";
  for (int i = 0; i < 40; ++i) sql += (i ? ", " : "") + std::to_string(i) + " AS C" + std::to_string(i);
  sql += ", CAST(1.25 AS NUMERIC(9,2)) AS NUM, RDB$RELATION_ID FROM RDB$DATABASE";
  ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle stmt = 0;
  gds->isc_dsql_alloc_statement2(sv, &att.Database, &stmt);
  TSQLDA out(vtGDS, true);
  out.AllocSQLDA(1);
  gds->isc_dsql_prepare(sv, &att.Transaction, &stmt, static_cast<unsigned short>(sql.size()), sql.c_str(), 3,
                        out.GetXSQLDA());
  gds->CheckStatus(sv);
  ASSERT_EQ(out.GetSQLD(), 42);
  EXPECT_EQ(out.GetSQLN(), 1);
  out.AllocSQLDA(out.GetSQLD());
  gds->isc_dsql_describe(sv, &stmt, 1, out.GetXSQLDA());
  gds->CheckStatus(sv);
  ASSERT_EQ(out.VarCount(), 42);
  EXPECT_EQ(out.Vars(0).GetAliasName(), "C0");
  EXPECT_EQ(out.Vars(39).GetAliasName(), "C39");
  EXPECT_EQ(out.Vars(39).GetSQLType(), 496);  // INTEGER
  TSQLVARAccessor& num = out.Vars(40);
  EXPECT_EQ(num.GetAliasName(), "NUM");
  EXPECT_EQ(num.GetSQLScale(), -2);
  EXPECT_EQ(num.GetSQLLen(), 4);
  TSQLVARAccessor& rel = out.Vars(41);
  EXPECT_EQ(rel.GetSQLName(), "RDB$RELATION_ID");
  EXPECT_EQ(rel.GetRelName(), "RDB$DATABASE");
  EXPECT_EQ(rel.GetOwnName(), "SYSDBA");
  EXPECT_TRUE(rel.IsNullable());
  gds->isc_dsql_free_statement(sv, &stmt, 2);
}
