// Tests of the Firebird bulk loader against the test server: rows loaded in
// batches and counted, the statement text with a mixed-case table name and
// a name holding a quote, UPDATE OR INSERT mode, rows per statement, and the
// refused insert mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNServerFixtures.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNLoader.h"
#include "access/RNConsts.h"
#include "firebird/ZQNTransaction.h"

namespace {

using namespace FirebirdTestConnection;

class ZQNLoaderTest : public TZQNFreshDropTest {
 protected:
  // Creates a table (quoted name as written) with ID INTEGER key and NAME.
  void CreateTable(const std::string& quotedName) {
    Execute(*Connection, "CREATE TABLE " + quotedName + " (ID INTEGER NOT NULL PRIMARY KEY, \"Name\" VARCHAR(30))");
    Drops.push_back("DROP TABLE " + quotedName);
  }

  std::unique_ptr<TJWLoader> NewLoader(const std::string& table) {
    std::unique_ptr<TJWLoader> loader = Connection->GetLoaderClass().Create();
    loader->SetConnection(Connection.get());
    loader->SetTransaction(&Connection->GetGDSInternalTransaction());
    loader->SetTableName(table);
    // The column "Name" is mixed-case: names are quoted as read.
    loader->SetProp(JWProps::prQuoteNames, Variant(true));
    loader->CreateColumns();
    return loader;
  }

  static void Load(TJWLoader& loader, int first, int n, const std::string& prefix) {
    for (int row = 1; row <= n; ++row) {
      loader.PutColumnData(0, row, Variant(static_cast<std::int32_t>(first + row - 1)));
      loader.PutColumnData(1, row, row % 7 == 0 ? Variant::Null() : Variant(prefix + std::to_string(first + row - 1)));
    }
    loader.Flush();
  }

  void Commit() {
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (tr.GetActive()) tr.Commit();
  }
};

TEST_F(ZQNLoaderTest, LoadsRowsInBatchesAndCountsThem) {
  const std::string table = "BX_LOAD_" + Suffix;
  CreateTable(table);
  std::unique_ptr<TJWLoader> loader = NewLoader(table);
  auto& gds = static_cast<TGDSLoader&>(*loader);
  loader->Prepare();
  EXPECT_EQ(gds.GetSQL(), "INSERT INTO " + table + "(\"ID\",\"Name\") VALUES (");
  EXPECT_EQ(gds.GetRowsInStatement(), 50);
  ASSERT_EQ(gds.GetCommand().GetParams().Count(), 2);
  EXPECT_EQ(gds.GetCommand().GetParams().Items(0)->GetName(), "P0");
  EXPECT_EQ(gds.GetCommand().GetParams().Items(1)->GetName(), "P1");
  // 120 rows: 50 and 50 sent as the next rows begin, 20 on Flush.
  for (int row = 1; row <= 120; ++row) {
    loader->PutColumnData(0, row, Variant(static_cast<std::int32_t>(row)));
    loader->PutColumnData(1, row, Variant("r" + std::to_string(row)));
    const int expectedSent = row <= 50 ? 0 : row <= 100 ? 50 : 100;
    ASSERT_EQ(loader->GetLoadedRows(), expectedSent) << row;
  }
  loader->Flush();
  EXPECT_EQ(loader->GetLoadedRows(), 120);
  loader->Finish();
  Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table), "120");
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table + " WHERE \"Name\" = 'r' || ID"), "120");

  // A larger load with NULLs, one row per statement as well.
  for (int perStatement : {1, 50}) {
    SCOPED_TRACE(perStatement);
    Execute(*Connection, "DELETE FROM " + table);
    std::unique_ptr<TJWLoader> next = NewLoader(table);
    next->SetProp(ZQNLoaderProps::prRowsPerStatement, Variant(static_cast<std::int32_t>(perStatement)));
    next->Prepare();
    Load(*next, 1, perStatement == 1 ? 200 : 10000, "x");
    next->Finish();
    Commit();
    const int n = perStatement == 1 ? 200 : 10000;
    EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table), std::to_string(n));
    EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table + " WHERE \"Name\" IS NULL"), std::to_string(n / 7));
  }
}

TEST_F(ZQNLoaderTest, TableNamesAreIdentifiers) {
  // A mixed-case name and a name holding a double quote and a semicolon,
  // given as quoted identifiers (unquoted names follow the server's case
  // rules).
  const std::string names[] = {"Load Mixed " + Suffix, "BX\"L; DROP " + Suffix};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string quoted = "\"";
    for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += "\"";
    CreateTable(quoted);
    std::unique_ptr<TJWLoader> loader = NewLoader(quoted);
    loader->Prepare();
    EXPECT_EQ(static_cast<TGDSLoader&>(*loader).GetSQL(), "INSERT INTO " + quoted + "(\"ID\",\"Name\") VALUES (");
    Load(*loader, 1, 75, "m");
    loader->Finish();
    Commit();
    EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + quoted), "75");
  }
}

TEST_F(ZQNLoaderTest, UpdateOrInsertAndModes) {
  const std::string table = "BX_LOADU_" + Suffix;
  CreateTable(table);
  std::unique_ptr<TJWLoader> loader = NewLoader(table);
  loader->SetProp(ZQNLoaderProps::prInsertMode, Variant(static_cast<std::int32_t>(_imUpdateOrInsert)));
  Variant v;
  loader->GetProp(ZQNLoaderProps::prInsertMode, v);
  EXPECT_EQ(v.AsInteger(), 1);
  loader->Prepare();
  EXPECT_EQ(static_cast<TGDSLoader&>(*loader).GetSQL(), "UPDATE OR INSERT INTO " + table + "(\"ID\",\"Name\") VALUES (");
  Load(*loader, 1, 60, "a");
  loader->Prepare();
  Load(*loader, 31, 60, "b");  // 30 rows updated, 30 new
  loader->Finish();
  Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table), "90");
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table + " WHERE \"Name\" STARTING WITH 'b'"), "52");  // 8 NULLs
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + table + " WHERE \"Name\" STARTING WITH 'a'"), "26");
  EXPECT_EQ(MessageOf([&] { loader->SetProp(ZQNLoaderProps::prInsertMode, Variant(2)); }), "Invalid insert mode 2");
  EXPECT_EQ(MessageOf([&] { NewLoader(table)->PutColumnData(0, 1, Variant(1)); }),
            MessageOf([&] { throw Exception(RNConsts::sputcolumndatanotallowed); }));
}

}  // namespace
