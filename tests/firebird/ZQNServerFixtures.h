// Fixtures of the Firebird layer's tests against the test server: a test
// over a table made fresh for each test and dropped after it, a Unicode
// connection with a table name of its own for the command tests, and the
// connection and open record sets of the record-set tests, closed in order.
//
// Guarantees: table names carry the process id, so test processes running
// at once never meet; without a reachable server a test skips (or fails
// where the server is required) before connecting; what a test left open
// (its transaction, its record sets) is ended before its table is dropped
// or its connection closed.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "FirebirdTestServer.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNTransaction.h"

// A test over the table Prefix<pid> (ID INTEGER NOT NULL PRIMARY KEY and
// the columns given), made in SetUp (a table left over is dropped first)
// and dropped in TearDown after the open transaction is rolled back.
class TZQNServerTableTest : public ::testing::Test {
 protected:
  // prefix: the table's name before the pid; columns: its columns after ID.
  TZQNServerTableTest(const char* prefix, const char* columns) : Prefix(prefix), Columns(columns) {}

  // Connects and makes the table.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
    Table = Prefix + std::to_string(::getpid());
    FirebirdTestConnection::ExecuteIgnoringErrors(*Connection, "DROP TABLE " + Table);
    FirebirdTestConnection::Execute(*Connection,
                                    "CREATE TABLE " + Table + " (ID INTEGER NOT NULL PRIMARY KEY, " + Columns + ")");
  }
  // Rolls back what is open and drops the table.
  void TearDown() override {
    if (!Connection) return;
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (tr.GetInTransaction()) tr.Rollback();
    FirebirdTestConnection::ExecuteIgnoringErrors(*Connection, "DROP TABLE " + Table);
  }
  // The connection's own transaction, started when it is not.
  TGDSTransaction& Tr() {
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (!tr.GetInTransaction()) tr.StartTransaction();
    return tr;
  }
  // Commits the connection's own transaction (which must be open).
  void Commit() { Connection->GetGDSInternalTransaction().Commit(); }
  // The first value of a query in the current transaction ("(null)" for
  // NULL, "(no rows)" without a row), without trailing blanks.
  std::string Scalar(const std::string& sql) {
    TGDSRows rows = Connection->DirectQuery(sql, &Tr());
    if (rows.empty()) return "(no rows)";
    return rows[0][0].IsNull() ? "(null)" : TrimStr(VarToStr(rows[0][0]));
  }

  std::unique_ptr<TGDSConnection> Connection;
  std::string Table;

 private:
  std::string Prefix;
  std::string Columns;
};

// A test on a Unicode connection (UTF8) with the table name
// Prefix<pid>_<n>, n counting the tests of the process; the test makes and
// drops what it needs.
class TZQNUnicodeConnectionTest : public ::testing::Test {
 protected:
  // prefix: the table's name before the pid.
  explicit TZQNUnicodeConnectionTest(const char* prefix) : Prefix(prefix) {}

  // Connects with Unicode on and names the table.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Make();
    Connection->SetProp(ZQNProps::prUseUnicode, Variant(true));
    Connection->SetProp(ZQNProps::prCharset, Variant(std::string("UTF8")));
    Connection->Connect("");
    static std::atomic<int> counter{0};
    Table = Prefix + std::to_string(getpid()) + "_" + std::to_string(counter++);
  }
  // Commits the connection's own transaction when it is open.
  void Commit() {
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (tr.GetActive()) tr.Commit();
  }

  std::unique_ptr<TGDSConnection> Connection;
  std::string Table;

 private:
  std::string Prefix;
};

// A test on a connection of its own whose tables (listed in Drops) are
// dropped at its end from a fresh attachment, after the open transaction
// is rolled back: the server may still count the test's attachment's
// freed statements as users of a table.
class TZQNFreshDropTest : public ::testing::Test {
 protected:
  // Connects and sets Suffix.
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
    static std::atomic<int> counter{0};
    Suffix = std::to_string(getpid()) + "_" + std::to_string(counter++);
  }
  // Rolls back, disconnects and runs Drops on a fresh attachment.
  void TearDown() override {
    if (!Connection) return;
    TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
    if (tr.GetActive()) tr.Rollback();
    Connection->Disconnect();
    std::unique_ptr<TGDSConnection> fresh = FirebirdTestConnection::Open();
    for (const std::string& drop : Drops) FirebirdTestConnection::ExecuteIgnoringErrors(*fresh, drop);
  }

  std::unique_ptr<TGDSConnection> Connection;
  // "<pid>_<n>", n counting the tests of the process: for names of tables.
  std::string Suffix;
  // The statements that drop what the test made.
  std::vector<std::string> Drops;
};

// The connection of a record-set test and the record sets it opened: Close
// frees the record sets, commits what is open and closes the connection.
struct TZQNRecordSetRig {
  // Commits the connection's own transaction when it is open.
  void Commit() {
    if (Connection->GetGDSInternalTransaction().GetInTransaction()) Connection->GetGDSInternalTransaction().Commit();
  }
  // Ends the test's work in order: record sets, transaction, connection.
  void Close() {
    RecordSets.clear();
    if (Connection) Commit();
    Connection.reset();
  }

  std::unique_ptr<TGDSConnection> Connection;
  std::vector<std::unique_ptr<TGDSRecordSet>> RecordSets;
};
