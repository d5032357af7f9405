// Tests of the Firebird transaction: the TPB for each level and named
// items (checked byte for byte, and against MON$TRANSACTIONS on the server),
// commit, rollback, the retaining variants, savepoints and the transaction
// id, with the effect seen from a second connection.
#include <gtest/gtest.h>

#include "FirebirdTestConnection.h"
#include "access/RNConsts.h"
#include "firebird/ZQNError.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_transaction_test {

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::Open;
using FirebirdTestConnection::Scalar;

// The values are ints so that numbers and character constants such as 'T' can mix in one braced
// list. Each is cut down to a byte, so entries must lie between 0 and 255.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes result;
  for (int v : values) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}

// Runs BuildTPB for read-write access and hands back the exception's message. The fixed text at
// the end makes a call that raises nothing fail the comparison instead of passing unnoticed.
std::string TPBError(TJWIsolationLevel level, const std::vector<std::string>& params) {
  try {
    ZQNTransaction::BuildTPB(level, false, params);
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no error)";
}

TEST(ZQNTransactionTPB, Levels) {
  using ZQNTransaction::BuildTPB;
  struct TCase {
    TJWIsolationLevel Level;
    bool ReadOnly;
    std::vector<std::string> Params;
    TBytes Expected;
  };
  // A block starts with version byte 3, then the level's items, then the named items in the order
  // given. An item already there is not added twice: nowait (7) leaves the snapshot block at 3, 2,
  // 7, 9, while wait (6) is appended. lock_timeout becomes tag 21, length 4 and a little-endian
  // number, with 10 taken when the text is no number. The search for duplicates has to step over
  // lengths and values: in lock_timeout=5 the length 4 equals the code of protected, which must
  // still be added.
  const TCase cases[] = {
      {ilReadCommitted, false, {}, Bytes({3, 15, 17, 7, 9})},
      {ilReadCommitted, true, {}, Bytes({3, 15, 17, 7, 8})},
      {ilSnapshot, true, {}, Bytes({3, 2, 7, 8})},
      {ilRepeatableRead, false, {}, Bytes({3, 2, 7, 9})},
      {ilIsolated, false, {}, Bytes({3, 1, 9})},
      {ilCustom, false, {"read", "wait", "isc_tpb_concurrency"}, Bytes({3, 8, 6, 2})},
      {ilSnapshot, false, {"nowait"}, Bytes({3, 2, 7, 9})},
      {ilSnapshot, false, {"wait"}, Bytes({3, 2, 7, 9, 6})},
      {ilCustom, false, {"lock_write=T1"}, Bytes({3, 11, 2, 'T', '1'})},
      {ilCustom, false, {"lock_timeout=5"}, Bytes({3, 21, 4, 5, 0, 0, 0})},
      {ilCustom, false, {"lock_timeout=x"}, Bytes({3, 21, 4, 10, 0, 0, 0})},
      {ilCustom, false, {" ", "=x"}, Bytes({3})},
      // Lengths and values inside the buffer do not hide later items.
      {ilCustom, false, {"lock_timeout=5", "protected"}, Bytes({3, 21, 4, 5, 0, 0, 0, 4})},
      {ilCustom, false, {"lock_read=AB", "concurrency"}, Bytes({3, 10, 2, 'A', 'B', 2})},
      // Table reservations repeat, one group per table.
      {ilCustom, false, {"lock_write=A", "shared", "lock_write=B", "shared"},
       Bytes({3, 11, 1, 'A', 3, 11, 1, 'B', 3})},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(BuildTPB(c.Level, c.ReadOnly, c.Params), c.Expected) << (c.Params.empty() ? "" : c.Params[0]);
  EXPECT_EQ(TPBError(ilReadUnCommitted, {}), "Unsupported transaction isolation level");
  // A known name that is not supported and an unknown name give different messages; the first is
  // reported with its isc_tpb_ prefix.
  EXPECT_EQ(TPBError(ilCustom, {"verb_time"}), "Unsupported TPB constant (isc_tpb_verb_time)");
  EXPECT_EQ(TPBError(ilCustom, {"bogus"}), "Unknown TPB constant (bogus)");
  // A table name follows a one-byte length, so 256 characters are one too many.
  EXPECT_NE(TPBError(ilCustom, {"lock_read=" + std::string(256, 'T')}).find("at most 255"), std::string::npos);
}

TEST(ZQNTransactionTPB, Properties) {
  TGDSTransaction t;
  Variant v;
  t.SetProp(ZQNProps::prTransactionParams, Variant("wait"));
  t.GetProp(ZQNProps::prTransactionParams, v);
  EXPECT_EQ(VarToStr(v), "");  // not ilCustom: the list stays empty
  // Switching to ilCustom does not bring back the list offered earlier, so the level has to be set
  // before the parameters.
  t.SetProp(JWProps::prIsolationLevel, Variant(static_cast<std::int32_t>(ilCustom)));
  EXPECT_TRUE(t.GetParams().empty());
  // Items are split at semicolons and trimmed, and empty ones are dropped; reading the property
  // gives one item per line.
  t.SetProp(ZQNProps::prTransactionParams, Variant(" read;;wait ; "));
  t.GetProp(ZQNProps::prTransactionParams, v);
  EXPECT_EQ(VarToStr(v), "read\nwait");
  EXPECT_TRUE(t.SetProp(9999, Variant(1)));
  t.SetProp(JWProps::prTransactionReadOnly, Variant(true));
  t.SetProp(JWProps::prIsolationLevel, Variant(static_cast<std::int32_t>(ilReadCommitted)));
  EXPECT_TRUE(t.IsReadOnlyReadCommitted());
  try {
    t.StartTransaction();
    // FAIL() leaves the test by returning, not by throwing, so the handler below gets the
    // transaction's own error.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, RNConsts::snoconnectionsintransaction);
  }
  EXPECT_THROW(t.Commit(), Exception);  // inactive
}

TEST(ZQNTransactionServer, CommitRollbackRetainingSeenFromSecondConnection) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> a = Open();
  std::unique_ptr<TGDSConnection> b = Open();
  // The table may be left from an earlier run, so a failing CREATE is ignored and the old rows are
  // deleted: the counts below start from zero.
  FirebirdTestConnection::ExecuteIgnoringErrors(*a, "CREATE TABLE BRELIX_TR (ID INTEGER)");
  Execute(*a, "DELETE FROM BRELIX_TR");
  const std::string count = "SELECT COUNT(*) FROM BRELIX_TR";

  TGDSTransaction& t = a->GetGDSInternalTransaction();
  t.StartTransaction();
  EXPECT_TRUE(t.GetInTransaction());
  a->DirectExecute("INSERT INTO BRELIX_TR VALUES (1)", &t);
  EXPECT_EQ(Scalar(*b, count), "0");  // not committed yet
  // Publishes row 1 but keeps the transaction open, so the next insert needs no new
  // StartTransaction.
  t.CommitRetaining();
  EXPECT_TRUE(t.GetInTransaction());
  EXPECT_EQ(Scalar(*b, count), "1");
  a->DirectExecute("INSERT INTO BRELIX_TR VALUES (2)", &t);
  // Undoes the work since the retaining commit: row 2 goes, row 1 stays. The count is read inside
  // t, which is still active.
  t.RollbackRetaining();
  EXPECT_TRUE(t.GetInTransaction());
  EXPECT_EQ(VarToStr(a->DirectQuery(count, &t)[0][0]), "1");
  a->DirectExecute("INSERT INTO BRELIX_TR VALUES (3)", &t);
  // Savepoints.
  t.Savepoint("SP1");
  a->DirectExecute("INSERT INTO BRELIX_TR VALUES (4)", &t);
  // Takes back row 4 but not row 3, which was inserted before the savepoint. Releasing SP2 further
  // down gives up the savepoint and keeps row 5, hence 1,3,5 after the commit.
  t.RollbackToSavepoint("SP1");
  t.Savepoint("SP2");
  a->DirectExecute("INSERT INTO BRELIX_TR VALUES (5)", &t);
  t.ReleaseSavepoint("SP2");
  t.Commit();
  EXPECT_FALSE(t.GetInTransaction());
  EXPECT_EQ(Scalar(*b, "SELECT LIST(ID, ',') FROM (SELECT ID FROM BRELIX_TR ORDER BY ID)"), "1,3,5");

  t.StartTransaction();
  a->DirectExecute("DELETE FROM BRELIX_TR", &t);
  t.Rollback();
  EXPECT_FALSE(t.GetInTransaction());
  EXPECT_EQ(Scalar(*b, count), "3");
  EXPECT_THROW(t.Rollback(), Exception);  // inactive
}

TEST(ZQNTransactionServer, OptionsReachTheServer) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> a = Open();
  // Declared after the connection and so destroyed before it, because the transaction is given a
  // plain pointer to that connection.
  std::unique_ptr<TGDSTransaction> t = std::make_unique<TGDSTransaction>();
  t->AddConnection(a.get());
  struct TCase {
    TJWIsolationLevel Level;
    bool ReadOnly;
    std::string Params;
    const char* Isolation;  // MON$ISOLATION_MODE
    const char* ReadOnlyFlag;
    const char* LockTimeout;
  };
  for (const TCase& c : {TCase{ilReadCommitted, false, "", "2", "0", "0"},
                         TCase{ilSnapshot, true, "", "1", "1", "0"},
                         TCase{ilIsolated, false, "", "0", "0", "-1"},
                         TCase{ilCustom, false, "concurrency;wait;lock_timeout=7", "1", "0", "7"}}) {
    // The level goes first because the parameter list is kept under ilCustom. The same object
    // serves all rows, so each pass sets all three properties again while no transaction is
    // active.
    t->SetProp(JWProps::prIsolationLevel, Variant(static_cast<std::int32_t>(c.Level)));
    t->SetProp(JWProps::prTransactionReadOnly, Variant(c.ReadOnly));
    t->SetProp(ZQNProps::prTransactionParams, Variant(c.Params));
    t->StartTransaction();
    TGDSRows rows = a->DirectQuery(
        "SELECT MON$ISOLATION_MODE, MON$READ_ONLY, MON$LOCK_TIMEOUT, MON$TRANSACTION_ID FROM MON$TRANSACTIONS "
        "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION",
        t.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(VarToStr(rows[0][0]), c.Isolation) << c.Params;
    EXPECT_EQ(VarToStr(rows[0][1]), c.ReadOnlyFlag) << c.Params;
    // The TPB of ilIsolated names neither wait nor nowait, so its lock timeout is left out of the
    // comparison.
    if (c.Level != ilIsolated) {
      EXPECT_EQ(VarToStr(rows[0][2]), c.LockTimeout) << c.Params;
    }
    EXPECT_EQ(std::to_string(t->GetTransactionId()), VarToStr(rows[0][3]));
    t->Commit();
  }
}

TEST(ZQNTransactionServer, ErrorsAndTwoConnections) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> a = Open();
  std::unique_ptr<TGDSConnection> b = Open();
  TGDSTransaction t;
  t.AddConnection(a.get());
  t.AddConnection(b.get());
  t.StartTransaction();
  // One transaction over two attachments: both see the same transaction.
  EXPECT_EQ(Scalar(*a, "SELECT 1 FROM RDB$DATABASE"), "1");
  // Both attachments are open on the same database, where two transactions cannot share a number;
  // different numbers therefore show two sub-transactions under one handle.
  TGDSRows ra = a->DirectQuery("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE", &t);
  TGDSRows rb = b->DirectQuery("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE", &t);
  EXPECT_NE(VarToStr(ra[0][0]), VarToStr(rb[0][0]));  // one sub-transaction per attachment
  // A failing statement raises the server's error.
  try {
    a->DirectExecute("INSERT INTO NO_SUCH_TABLE_X VALUES (1)", &t);
    FAIL();
  } catch (const EZQNError& e) {
    EXPECT_EQ(e.ErrorCode, -204);
    EXPECT_EQ(e.ISCErrorCode, 335544569);
    EXPECT_NE(e.Message.find("Table unknown\rNO_SUCH_TABLE_X"), std::string::npos) << e.Message;
  }
  // The failed statement did not end the transaction, so it still has to be committed before
  // another start.
  t.Commit();
  // Starting over a closed connection is refused.
  b->Disconnect();
  // Connection a is still open: one closed connection in the list is enough to refuse the start,
  // and the transaction stays inactive.
  try {
    t.StartTransaction();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Can't start transaction with closed connection");
  }
  EXPECT_FALSE(t.GetInTransaction());
}

}  // namespace

}  // namespace zqn_transaction_test
