// Statement handles and process exit. The Firebird 3 client crashes in its
// own exit handler when a DSQL statement is still allocated, so the client
// layer keeps a registry of live statement handles and drops them from an
// exit hook. Checked here: the registry follows allocation, drop and
// detach; and programs (fresh copies of this test program, each running one
// child mode) that attach, execute and exit without freeing anything exit
// with status 0. The control mode allocates its statement around the
// registry and shows the client's crash the hook prevents.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FirebirdTestConnection.h"
#include "FirebirdTestServer.h"
#include "ZQNChildProgram.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"
#include "rtl/ModuleList.h"

namespace {

constexpr unsigned short DSQL_drop = 2;
using ZQNChildProgram::ExitChild;
constexpr const char* ChildTest = "ZQNExitChild.DISABLED_Run";
constexpr const char* Query = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS";

// A statement allocated, prepared and executed through gds's table on the
// connection's attachment and transaction.
isc_stmt_handle ExecuteRaw(TGDS& gds, TGDSConnection& connection, TGDSTransaction& transaction,
                           TClientFunctions::Tisc_dsql_alloc_statement2 alloc) {
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle statement = 0;
  if (alloc(status, connection.GetDatabaseHandleCell(), &statement) != 0) gds.RaiseStatusError(status);
  if (gds.isc_dsql_prepare(status, transaction.GetHandleCell(), &statement, 0, Query, 3, nullptr) != 0)
    gds.RaiseStatusError(status);
  if (gds.isc_dsql_execute(status, transaction.GetHandleCell(), &statement, 3, nullptr) != 0)
    gds.RaiseStatusError(status);
  return statement;
}

// An open record set that has fetched its first row.
TGDSRecordSet* OpenRecordSet(TGDSConnection& connection) {
  std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(&connection);
  rs->SetTransaction(&connection.GetGDSInternalTransaction());
  rs->SetSQL(Query);
  rs->Open();
  MemDataUtils::TRecBuf buffer(*rs);
  rs->SetToBegin();
  rs->GetNextRecord(buffer.Get());
  return rs.release();
}

// ---- Child modes (each in a program of its own) ----

void RunChildMode(const std::string& mode) {
  // Nothing below is ever freed: the program exits with it.
  TGDSConnection* connection = FirebirdTestConnection::Open().release();
  TGDSTransaction& transaction = connection->GetGDSInternalTransaction();
  TGDS& gds = *connection->GetGDS();
  if (mode == "recordsets") {
    OpenRecordSet(*connection);
    OpenRecordSet(*connection);
    if (GDSStatements::LiveCount(&gds) < 2) std::exit(3);
  } else if (mode == "prepared" || mode == "prepared-handle") {
    // A select prepared in the object interface alone (on that road), or
    // on a statement handle.
    TGDSCommand* command = new TGDSCommand();
    command->SetConnection(connection);
    command->SetTransaction(&transaction);
    command->SetSQL(Query);
    if (mode == std::string("prepared-handle"))
      command->SetProp(ZQNCommandProps::prObjectRoad, Variant(false));
    command->Prepare();
    if (!command->IsObjectPrepared() && !GDSStatements::IsLive(&gds, command->GetStatementHandle())) std::exit(3);
  } else if (mode == "raw") {
    transaction.StartTransaction();
    const isc_stmt_handle statement = ExecuteRaw(gds, *connection, transaction, gds.isc_dsql_alloc_statement2);
    if (!GDSStatements::IsLive(&gds, statement)) std::exit(3);
  } else if (mode == "detached") {
    // Detaching frees the attachment's statements in the client; the
    // registry forgets them and the hook has nothing to drop.
    transaction.StartTransaction();
    ExecuteRaw(gds, *connection, transaction, gds.isc_dsql_alloc_statement2);
    ISC_STATUS status[ISC_STATUS_LENGTH] = {};
    gds.isc_rollback_transaction(status, transaction.GetHandleCell());
    isc_db_handle database = connection->GetDatabaseHandle();
    if (gds.isc_detach_database(status, &database) != 0) std::exit(3);
    if (GDSStatements::LiveCount(&gds) != 0) std::exit(4);
  } else if (mode == "stopped") {
    // Everything freed, then the modules stop (what unloading the driver
    // library does): the hook then finds no registry and does nothing.
    OpenRecordSet(*connection)->Close();
    connection->Disconnect();
    StopModules();
    if (GDSStatements::DropAll() != 0) std::exit(3);
  } else if (mode == "untracked") {
    // The client's own allocation, not routed through the registry.
    void* library = dlopen(gds.GetLibraryName().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    void* alloc = library ? dlsym(library, "isc_dsql_alloc_statement2") : nullptr;
    if (!alloc) std::exit(5);
    transaction.StartTransaction();
    ExecuteRaw(gds, *connection, transaction, reinterpret_cast<TClientFunctions::Tisc_dsql_alloc_statement2>(alloc));
  } else {
    std::exit(6);
  }
  ExitChild();
}

// The body of every child program; never run by the parent's test run.
TEST(ZQNExitChild, DISABLED_Run) {
  const char* mode = ZQNChildProgram::Mode();
  if (!mode) GTEST_SKIP() << "run only as a child program";
  RunChildMode(mode);
}

// ---- Parent ----

TEST(ZQNExitTest, ProgramsExitCleanlyWithStatementsStillAllocated) {
  FIREBIRD_REQUIRE_SERVER();
  for (const char* mode : {"recordsets", "prepared", "prepared-handle", "raw", "detached", "stopped"}) {
    SCOPED_TRACE(mode);
    const ZQNChildProgram::TResult r = ZQNChildProgram::Run(ChildTest, mode);
    EXPECT_TRUE(r.Finished);
    EXPECT_TRUE(r.ExitedWithZero()) << "wait status " << r.Status;
  }
}

// The control: a statement the registry never saw still crashes the client
// at exit, so the modes above pass because of the hook.
TEST(ZQNExitTest, StatementOutsideTheRegistryStillCrashesTheClient) {
  FIREBIRD_REQUIRE_SERVER();
  const ZQNChildProgram::TResult r = ZQNChildProgram::Run(ChildTest, "untracked");
  EXPECT_TRUE(r.Finished);
  EXPECT_FALSE(r.ExitedWithZero()) << "wait status " << r.Status;
}

// ---- The registry in this process ----

class ZQNStatementRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Connection = FirebirdTestConnection::Open();
  }
  void TearDown() override {
    if (Connection && Connection->GetGDSInternalTransaction().GetInTransaction())
      Connection->GetGDSInternalTransaction().Rollback();
    Connection.reset();
  }
  std::unique_ptr<TGDSConnection> Connection;
};

TEST_F(ZQNStatementRegistryTest, FollowsAllocationAndDrop) {
  TGDS& gds = *Connection->GetGDS();
  TGDSTransaction& transaction = Connection->GetGDSInternalTransaction();
  const int before = GDSStatements::LiveCount(&gds);
  transaction.StartTransaction();
  isc_stmt_handle statement = ExecuteRaw(gds, *Connection, transaction, gds.isc_dsql_alloc_statement2);
  const isc_stmt_handle handle = statement;
  EXPECT_TRUE(GDSStatements::IsLive(&gds, handle));
  EXPECT_EQ(GDSStatements::LiveCount(&gds), before + 1);
  // Closing the cursor keeps the statement.
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  ASSERT_EQ(gds.isc_dsql_free_statement(status, &statement, 1), 0);
  EXPECT_TRUE(GDSStatements::IsLive(&gds, handle));
  ASSERT_EQ(gds.isc_dsql_free_statement(status, &statement, DSQL_drop), 0);
  EXPECT_EQ(statement, 0u);
  EXPECT_FALSE(GDSStatements::IsLive(&gds, handle));
  EXPECT_EQ(GDSStatements::LiveCount(&gds), before);
  // A failed allocation (no attachment) registers nothing.
  isc_db_handle none = 0;
  isc_stmt_handle failed = 0;
  EXPECT_NE(gds.isc_dsql_alloc_statement2(status, &none, &failed), 0);
  EXPECT_EQ(GDSStatements::LiveCount(&gds), before);
  transaction.Rollback();
}

TEST_F(ZQNStatementRegistryTest, RecordSetsAndDisconnectLeaveNoHandles) {
  TGDS& gds = *Connection->GetGDS();
  const int before = GDSStatements::LiveCount(&gds);
  std::unique_ptr<TGDSRecordSet> rs(OpenRecordSet(*Connection));
  const isc_stmt_handle handle = rs->GetGDSCommand()->GetStatementHandle();
  EXPECT_TRUE(GDSStatements::IsLive(&gds, handle));
  rs->Close();
  rs.reset();
  EXPECT_FALSE(GDSStatements::IsLive(&gds, handle));
  // A record set still open when the connection goes.
  std::unique_ptr<TGDSRecordSet> open(OpenRecordSet(*Connection));
  EXPECT_EQ(GDSStatements::LiveCount(&gds), before + 1);
  Connection->GetGDSInternalTransaction().Commit();
  open.reset();
  Connection->Disconnect();
  EXPECT_EQ(GDSStatements::LiveCount(&gds), before);
}

}  // namespace
