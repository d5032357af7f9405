// In-process tests of the Firebird catalog object on a connection handle:
// the key columns a positioned update uses (primary key, else the first
// unique constraint, else none) and the type codes of an ODBC 2
// environment. Tables CATT_K* are created and dropped here.
#include "firebird/ZQNConnection.h"
// clang-format off
#include "odbc_firebird/ODBC_Firebird.h"
#include "odbc_firebird/ODBC_FirebirdMetaData.h"
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/ODBC_Catalog.h"
#include "driver/ODBC_Statement.h"
#include "tests/odbc_firebird/CatalogTestSchema.h"
#include "tests/firebird/FirebirdTestConnection.h"
#include "tests/firebird/FirebirdTestServer.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_inter_base_meta_data_test {

namespace {

const char* const kSchema[] = {
    "CREATE TABLE CATT_K2 (A INTEGER NOT NULL, B INTEGER NOT NULL, C INTEGER, PRIMARY KEY (A, B))",
    "CREATE TABLE CATT_KU (X INTEGER NOT NULL, Y INTEGER NOT NULL, Z INTEGER, CONSTRAINT CATT_KU_U UNIQUE (Y, X))",
    "CREATE TABLE CATT_KN (Z INTEGER)",
};
const char* const kDrop[] = {"DROP TABLE CATT_K2", "DROP TABLE CATT_KU", "DROP TABLE CATT_KN"};

struct TFixture {
  explicit TFixture(std::int32_t odbcVersion = SQL_OV_ODBC3) {
    Environment->ODBCVersion = odbcVersion;
    Made = Environment->CreateConnection();
  }
  ~TFixture() {
    Made.reset();
    Environment.reset();
  }
  TODBCFirebirdConnection& Connection() { return static_cast<TODBCFirebirdConnection&>(*Made); }
  TODBCMetaData& Catalog() {
    auto* catalog = dynamic_cast<TODBCMetaData*>(ODBC_Catalog::CatalogOf(Made.get()));
    if (catalog == nullptr) throw Exception("the connection has no catalog object");
    return *catalog;
  }
  std::unique_ptr<TODBCEnvironment> Environment = TODBCFirebirdEnvironment::Class().Create();
  std::unique_ptr<TODBCConnectionBase> Made;
};

class ODBC_InterBaseMetaDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CatalogTestSchema::Recreate(kDrop, kSchema); }
  static void TearDownTestSuite() { CatalogTestSchema::Drop(kDrop); }
};

TEST_F(ODBC_InterBaseMetaDataTest, KeyColumnsOfATable) {
  FIREBIRD_REQUIRE_SERVER();
  TFixture fixture;
  fixture.Connection().SetConnectionString(
      "Data Source=" + FirebirdTestServer::Host() + ";Port=" + FirebirdTestServer::Port() + ";Database=" + FirebirdTestServer::Database() +
      ";User ID=" + FirebirdTestServer::User() + ";Password=" + FirebirdTestServer::Password());
  fixture.Connection().Connect();
  std::unique_ptr<TODBCStatementBase> made = fixture.Connection().CreateStatement();
  auto& statement = static_cast<TODBCStatement&>(*made);
  TODBCMetaData& catalog = fixture.Catalog();
  EXPECT_EQ(catalog.GetKeyColumns(statement, "", "", "CATT_K2"), "A;B");
  EXPECT_EQ(catalog.GetKeyColumns(statement, "", "", "CATT_KU"), "Y;X");
  EXPECT_EQ(catalog.GetKeyColumns(statement, "", "", "CATT_KN"), "");
  made.reset();
  fixture.Connection().Disconnect();
}

// The SELECT forms for servers before InterBase 7.5 run on the server and
// find the fixture's objects (no such server here: the plain SELECTs are
// valid on Firebird too).
TEST_F(ODBC_InterBaseMetaDataTest, OlderServerFormsRunOnTheServer) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TODBCFirebirdMetaData> meta = TODBCMetaData::Create<TODBCFirebirdMetaData>(nullptr);
  std::unique_ptr<TGDSConnection> connection = FirebirdTestConnection::Open();
  auto rows = [&](const std::string& sql) {
    TGDSTransaction& transaction = connection->GetGDSInternalTransaction();
    transaction.StartTransaction();
    TGDSRows result;
    try {
      result = connection->DirectQuery(sql, &transaction);
    } catch (...) {
      transaction.Rollback();
      throw;
    }
    transaction.Commit();
    return result;
  };
  auto text = [](const Variant& v) { return v.IsNull() ? std::string("(null)") : TrimStr(VarToStr(v)); };
  const std::string k2 = "TRIM(RDB$RELATION_NAME) = 'CATT_K2'";

  TGDSRows r = rows(meta->OlderTablesSQL({"TABLE"}, k2));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(text(r[0][3]), "TABLE");
  EXPECT_TRUE(rows(meta->OlderTablesSQL({"VIEW"}, k2)).empty());
  r = rows(meta->OlderTablesSQL({"SYSTEM TABLE"}, "(1=1)"));
  ASSERT_FALSE(r.empty());
  for (const auto& row : r) EXPECT_EQ(text(row[3]), "SYSTEM TABLE");

  r = rows(meta->OlderStatisticsSQL(true, "TRIM(I.RDB$RELATION_NAME) = 'CATT_K2'"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(text(r[0][8]), "A");
  EXPECT_EQ(text(r[1][8]), "B");
  EXPECT_EQ(text(r[0][3]), "0");
  EXPECT_EQ(rows(meta->OlderStatisticsSQL(false, "TRIM(I.RDB$RELATION_NAME) = 'CATT_KN'")).size(), 0u);

  r = rows(meta->OlderColumnsSQL("TRIM(RF.RDB$RELATION_NAME) = 'CATT_K2'"));
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text(r[std::size_t(i)][2]), std::to_string(i));
  EXPECT_EQ(text(r[0][14]), "0");

  r = rows(meta->OlderSpecialColumnsSQL("CATT_K2"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(text(r[0][0]), "A");
  EXPECT_EQ(text(r[1][0]), "B");

  // The owner holds the five table privileges; the column form lists them
  // for each of the three columns.
  EXPECT_EQ(rows(meta->OlderTablePrivilegesSQL("AND TRIM(R.RDB$RELATION_NAME) = 'CATT_K2'")).size(), 5u);
  EXPECT_EQ(rows(meta->OlderColumnPrivilegesSQL("AND TRIM(F.RDB$RELATION_NAME) = 'CATT_K2'")).size(), 15u);
  EXPECT_TRUE(rows(meta->OlderProcedureParamsSQL("AND TRIM(PP.RDB$PROCEDURE_NAME) = 'CATT_NONE'")).empty());
}

// The rows are built with the codes of the environment's ODBC version.
TEST_F(ODBC_InterBaseMetaDataTest, DateTimeRowsFollowTheODBCVersion) {
  for (std::int32_t version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
    SCOPED_TRACE(version);
    TFixture fixture(version);
    TODBCMetaData& catalog = fixture.Catalog();
    const bool odbc2 = version == SQL_OV_ODBC2;
    int dates = 0, times = 0, stamps = 0;
    for (const TODBCTypeInfo& row : catalog.GetTypeInfos()) {
      dates += row.DataType == (odbc2 ? SQL_DATE : SQL_TYPE_DATE);
      times += row.DataType == (odbc2 ? SQL_TIME : SQL_TYPE_TIME);
      stamps += row.DataType == (odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
      EXPECT_NE(row.DataType, odbc2 ? SQL_TYPE_DATE : SQL_DATE);
    }
    EXPECT_EQ(dates, 1);
    EXPECT_EQ(times, 2);
    EXPECT_EQ(stamps, 2);
  }
}

}  // namespace

}  // namespace odbc_inter_base_meta_data_test
