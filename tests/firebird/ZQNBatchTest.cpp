// Tests of parameter arrays (batches) of the Firebird command against the
// test server: the EXECUTE BLOCK text, a large batch loaded and counted, a
// failing batch undone to its savepoint (earlier work of the transaction
// kept), row-by-row runs (RETURNING, procedure calls), refused statements
// and short value arrays, and the command's own transaction options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNServerFixtures.h"
#include "ZQNClientCallCount.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNTransaction.h"

namespace {

using namespace FirebirdTestConnection;

class ZQNBatchTest : public TZQNFreshDropTest {
 protected:
  // Connects and makes the test's table BX_BATCH_<suffix> (ID, NAME).
  void SetUp() override {
    TZQNFreshDropTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Table = "BX_BATCH_" + Suffix;
    Execute(*Connection, "CREATE TABLE " + Table + " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    Drops.push_back("DROP TABLE " + Table);
  }

  std::unique_ptr<TGDSCommand> NewCommand(const std::string& sql, TGDSTransaction* transaction = nullptr) {
    auto command = std::make_unique<TGDSCommand>();
    command->SetConnection(Connection.get());
    command->SetTransaction(transaction ? transaction : &Connection->GetGDSInternalTransaction());
    command->SetSQL(sql);
    return command;
  }

  // Fills the command's two parameters (ID, NAME) with rows first..first+n-1.
  static void FillRows(TGDSCommand& command, int first, int n) {
    std::vector<Variant> ids;
    std::vector<Variant> names;
    for (int i = 0; i < n; ++i) {
      ids.push_back(Variant(static_cast<std::int32_t>(first + i)));
      names.push_back(Variant("n" + std::to_string(first + i)));
    }
    TParamDesc* id = command.GetParams().Items(0);
    TParamDesc* name = command.GetParams().Items(1);
    id->SetDataType(dtInt32);
    name->SetDataType(dtString);
    name->SetSize(20);
    id->SetValueArray(ids);
    name->SetValueArray(names);
  }

  void Commit() {
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (tr.GetActive()) tr.Commit();
  }

  std::string Count() { return Scalar(*Connection, "SELECT COUNT(*) FROM " + Table); }

  std::string Table;
};

TEST_F(ZQNBatchTest, ExecuteBlockText) {
  auto insert = NewCommand("INSERT INTO " + Table + " VALUES (?, ?)");
  insert->GetParams().Items(0)->SetDataType(dtInt32);
  insert->GetParams().Items(1)->SetDataType(dtString);
  insert->Prepare();
  insert->Describe(true);
  // Text for a text place is declared in the place's character set (the
  // UTF8 connection's).
  EXPECT_EQ(insert->BuildExecuteBlock(2, false),
            "EXECUTE BLOCK (p0 INTEGER = ?,p1 VARCHAR(20) CHARACTER SET UTF8 = ?,p2 INTEGER = ?,"
            "p3 VARCHAR(20) CHARACTER SET UTF8 = ?) AS BEGIN "
            "INSERT INTO " + Table + " VALUES (:p0, :p1);INSERT INTO " + Table + " VALUES (:p2, :p3); END");
  // Counted: each statement adds its ROW_COUNT to the block's one row.
  const std::string count = " ROWS_AFFECTED = ROWS_AFFECTED + ROW_COUNT; ";
  EXPECT_EQ(insert->BuildExecuteBlock(2, true),
            "EXECUTE BLOCK (p0 INTEGER = ?,p1 VARCHAR(20) CHARACTER SET UTF8 = ?,p2 INTEGER = ?,"
            "p3 VARCHAR(20) CHARACTER SET UTF8 = ?) "
            "RETURNS (ROWS_AFFECTED INTEGER) AS BEGIN ROWS_AFFECTED = 0; "
            "INSERT INTO " + Table + " VALUES (:p0, :p1);" + count + "INSERT INTO " + Table + " VALUES (:p2, :p3);" +
                count + "SUSPEND; END");
  insert->Unprepare();
  // Without markers: the statement once per row, a ";" added.
  auto del = NewCommand("  DELETE FROM " + Table + "  ");
  EXPECT_EQ(del->BuildExecuteBlock(2, false),
            "EXECUTE BLOCK AS BEGIN DELETE FROM " + Table + ";DELETE FROM " + Table + "; END");
  EXPECT_EQ(del->BuildExecuteBlock(2, true), "EXECUTE BLOCK RETURNS (ROWS_AFFECTED INTEGER) AS BEGIN ROWS_AFFECTED = 0; "
                                       "DELETE FROM " + Table + ";" + count + "DELETE FROM " + Table + ";" + count +
                                           "SUSPEND; END");
  // What follows the last marker is taken lexeme by lexeme: a ';' in a
  // string stays, comments become blanks, closing ';' go (one is added).
  struct TTail {
    std::string Sql;
    std::string Body;  // of one row
  };
  const TTail tails[] = {
      {"INSERT INTO " + Table + " (ID, NAME) VALUES (?, 'a;b')", "INSERT INTO " + Table + " (ID, NAME) VALUES (:p0, 'a;b');"},
      {"INSERT INTO " + Table + " (ID, NAME) VALUES (?, 'x') -- c;", "INSERT INTO " + Table + " (ID, NAME) VALUES (:p0, 'x');"},
      {"INSERT INTO " + Table + " (ID, NAME) VALUES (?, 'x') ; /* ; */\n", "INSERT INTO " + Table + " (ID, NAME) VALUES (:p0, 'x');"},
      {"/* first */ INSERT INTO " + Table + " (ID, NAME) VALUES (? /* ; */, '--')", "INSERT INTO " + Table + " (ID, NAME) VALUES (:p0  , '--');"},
  };
  for (const TTail& tail : tails) {
    SCOPED_TRACE(tail.Sql);
    auto command = NewCommand(tail.Sql);
    command->GetParams().Items(0)->SetDataType(dtInt32);
    ASSERT_NO_THROW(command->Prepare());
    command->Describe(true);
    EXPECT_EQ(command->BuildExecuteBlock(1, false), "EXECUTE BLOCK (p0 INTEGER = ?) AS BEGIN " + tail.Body + " END");
    command->Unprepare();
  }
}

TEST_F(ZQNBatchTest, LargeBatchLoadsAndIsCounted) {
  const int n = 100000;
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (:ID, :NAME)");
  FillRows(*insert, 1, n);
  insert->ExecuteBatch(n, 0);
  EXPECT_EQ(insert->RowsProcessed, n);
  EXPECT_EQ(insert->GetRowsAffected(), n);
  EXPECT_FALSE(insert->GetPrepared());
  Commit();
  EXPECT_EQ(Count(), std::to_string(n));
  EXPECT_EQ(Scalar(*Connection, "SELECT SUM(CAST(ID AS BIGINT)) FROM " + Table), "5000050000");
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + Table + " WHERE NAME = 'n' || ID"), std::to_string(n));
}

// An array of a prepared statement runs as one execution per block, each
// answering its own count (no information request); the block is prepared
// once and serves the next arrays of the same size as they are.
TEST_F(ZQNBatchTest, EachBlockIsOneRoundTrip) {
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)");
  insert->Prepare();
  TClientCallCount calls(*Connection->GetGDS());
  for (int array = 0; array < 3; ++array) {
    SCOPED_TRACE(array);
    FillRows(*insert, 1 + array * 1000, 1000);
    const int infos = TClientCallCount::Infos;
    const int executes = TClientCallCount::Executes;
    insert->ExecuteBatch(1000, 0);
    EXPECT_EQ(insert->GetRowsAffected(), 1000);
    EXPECT_EQ(insert->RowsProcessed, 1000);
    // At most one prepare (its statement type) for the first array.
    EXPECT_LE(TClientCallCount::Infos - infos, array == 0 ? 1 : 0);
    // An INSERT ... VALUES block needs no count: plain executions.
    EXPECT_EQ(TClientCallCount::Executes2, 0);
    EXPECT_GE(TClientCallCount::Executes - executes, 1);
    EXPECT_LE(TClientCallCount::Executes - executes, 10);
  }
  // A block of an INSERT ... SELECT answers its count as its row.
  auto copy = NewCommand("INSERT INTO " + Table + " (ID, NAME) SELECT ID + 5000, NAME FROM " + Table +
                         " WHERE ID = ? OR ID = ?");
  std::vector<Variant> sources;
  for (int i = 1; i <= 200; ++i) sources.push_back(Variant(static_cast<std::int32_t>(i)));
  for (int i = 0; i < 2; ++i) {
    copy->GetParams().Items(i)->SetDataType(dtInt32);
    copy->GetParams().Items(i)->SetValueArray(sources);
  }
  const int infos = TClientCallCount::Infos;
  copy->ExecuteBatch(200, 0);
  EXPECT_EQ(copy->GetRowsAffected(), 200);
  EXPECT_LE(TClientCallCount::Infos - infos, 2);  // the prepares' statement types
  EXPECT_GE(TClientCallCount::Executes2, 1);
  EXPECT_LE(TClientCallCount::Executes2, 2);
  NewCommand("DELETE FROM " + Table + " WHERE ID > 5000")->Execute();
  auto update = NewCommand("UPDATE " + Table + " SET NAME = 'u' WHERE ID = ? OR ID = ? + 2000");
  std::vector<Variant> ids;
  for (int i = 1; i <= 500; ++i) ids.push_back(Variant(static_cast<std::int32_t>(i)));
  for (int i = 0; i < 2; ++i) {
    update->GetParams().Items(i)->SetDataType(dtInt32);
    update->GetParams().Items(i)->SetValueArray(ids);
  }
  update->ExecuteBatch(500, 0);
  EXPECT_EQ(update->GetRowsAffected(), 1000);  // two rows a value row
  Commit();
  EXPECT_EQ(Count(), "3000");
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + Table + " WHERE NAME = 'u'"), "1000");
}

TEST_F(ZQNBatchTest, OffsetsAndUpdates) {
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)");
  FillRows(*insert, 1, 1000);
  insert->ExecuteBatch(300, 700);  // rows 701..1000 only
  Commit();
  EXPECT_EQ(Count(), "300");
  EXPECT_EQ(Scalar(*Connection, "SELECT MIN(ID) FROM " + Table), "701");
  // 1000 rows of an UPDATE: equal blocks of 100 (a block of 256 UPDATEs would
  // pass the server's 255 contexts), one prepare.
  auto fill = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)");
  FillRows(*fill, 1, 700);
  fill->ExecuteBatch(700, 0);
  auto update = NewCommand("UPDATE " + Table + " SET NAME = 'u' || CAST(? AS VARCHAR(12)) WHERE ID = ?");
  std::vector<Variant> tags;
  std::vector<Variant> ids;
  for (int i = 1; i <= 1000; ++i) {
    tags.push_back(Variant(std::to_string(i * 2)));
    ids.push_back(Variant(static_cast<std::int32_t>(i)));
  }
  update->GetParams().Items(0)->SetDataType(dtString);
  update->GetParams().Items(0)->SetSize(12);
  update->GetParams().Items(1)->SetDataType(dtInt32);
  update->GetParams().Items(0)->SetValueArray(tags);
  update->GetParams().Items(1)->SetValueArray(ids);
  update->ExecuteBatch(1000, 0);
  EXPECT_EQ(update->GetRowsAffected(), 1000);
  Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + Table + " WHERE NAME = 'u' || (2 * ID)"), "1000");
}

TEST_F(ZQNBatchTest, FailureRollsBackToTheSavepoint) {
  TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
  tr.StartTransaction();
  // Work of the transaction from before the batch.
  auto single = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (-1, 'before')");
  single->Execute();
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "blocks" : "rows");
    // Row 900 repeats ID 5: a key violation after several blocks ran.
    const std::string sql = mode == 0 ? "INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)"
                                      : "INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?) RETURNING ID";
    auto insert = NewCommand(sql);
    FillRows(*insert, 1, 1000);
    insert->GetParams().Items(0)->SetItemValue(899, Variant(static_cast<std::int32_t>(5)));
    bool failed = false;
    bool notified = true;
    insert->AfterExecute = [&](bool success) { notified = success; };
    try {
      insert->ExecuteBatch(1000, 0);
    } catch (const Exception&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(notified);
  }
  tr.Commit();
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(Scalar(*Connection, "SELECT NAME FROM " + Table), "before");
}

TEST_F(ZQNBatchTest, RowByRowRuns) {
  // RETURNING: each row's output read back.
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?) RETURNING ID * 10");
  FillRows(*insert, 1, 5);
  insert->ExecuteBatch(5, 0);
  EXPECT_EQ(insert->RowsProcessed, 5);
  Commit();
  const std::string proc = "BX_BATCH_P_" + std::to_string(getpid());
  Execute(*Connection, "CREATE PROCEDURE " + proc + " (A INTEGER) AS BEGIN INSERT INTO " + Table +
                           " (ID, NAME) VALUES (:A + 100, 'proc'); END");
  Drops.insert(Drops.begin(), "DROP PROCEDURE " + proc);
  auto call = NewCommand("EXECUTE PROCEDURE " + proc + "(?)");
  EXPECT_EQ(call->GetParsedSQLType(), qtCallProc);
  call->GetParams().Items(0)->SetDataType(dtInt32);
  call->GetParams().Items(0)->SetValueArray({Variant(1), Variant(2), Variant(3)});
  call->ExecuteBatch(3, 0);
  EXPECT_EQ(call->RowsProcessed, 3);
  Commit();
  EXPECT_EQ(Count(), "8");
  EXPECT_EQ(Scalar(*Connection, "SELECT SUM(ID) FROM " + Table + " WHERE NAME = 'proc'"), "306");
}

TEST_F(ZQNBatchTest, RefusedStatementsAndShortArrays) {
  auto select = NewCommand("SELECT * FROM " + Table + " WHERE ID = ?");
  EXPECT_EQ(MessageOf([&] { select->ExecuteBatch(1, 0); }),
            "The SQL statement is not allowable for a bulk operation");
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)");
  FillRows(*insert, 1, 10);
  EXPECT_EQ(MessageOf([&] { insert->ExecuteBatch(8, 3); }), "Invalid batch parameters count");
  auto merge = NewCommand("UPDATE OR INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?) MATCHING (ID)");
  FillRows(*merge, 1, 10);
  merge->ExecuteBatch(10, 0);
  merge->ExecuteBatch(10, 0);
  Commit();
  EXPECT_EQ(Count(), "10");
}

TEST_F(ZQNBatchTest, RunsInTheCommandsTransactionWithItsOptions) {
  // A read-only transaction given to the command refuses the batch: the
  // rows do not go through some other transaction.
  TGDSTransaction readOnly;
  readOnly.AddConnection(Connection.get());
  readOnly.SetProp(JWProps::prTransactionReadOnly, Variant(true));
  auto insert = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)", &readOnly);
  FillRows(*insert, 1, 300);
  EXPECT_NE(MessageOf([&] { insert->ExecuteBatch(300, 0); }), "<no exception>");
  EXPECT_TRUE(readOnly.GetActive());
  readOnly.Rollback();
  // A writable transaction of its own: the rows stay uncommitted until it
  // commits.
  TGDSTransaction own;
  own.AddConnection(Connection.get());
  auto second = NewCommand("INSERT INTO " + Table + " (ID, NAME) VALUES (?, ?)", &own);
  FillRows(*second, 1, 300);
  second->ExecuteBatch(300, 0);
  EXPECT_TRUE(own.GetActive());
  EXPECT_EQ(Count(), "0");
  own.Commit();
  EXPECT_EQ(Count(), "300");
  insert.reset();
  second.reset();
}

}  // namespace
