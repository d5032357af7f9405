// Statement handles and process exit. The Firebird 3 client crashes in its
// own exit handler when a DSQL statement is still allocated, so the client
// layer keeps a registry of live statement handles and drops them from an
// exit hook. Checked here: the registry follows allocation, drop and
// detach; and programs (fresh copies of this test program, each running one
// child mode) that attach, execute and exit without freeing anything exit
// with status 0. The control mode allocates its statement around the
// registry and shows the client's crash the hook prevents.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FirebirdTestConnection.h"
#include "FirebirdTestServer.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"
#include "rtl/ModuleList.h"

extern char** environ;

namespace {

constexpr unsigned short DSQL_drop = 2;
constexpr const char* ChildModeVariable = "BRELIX_EXIT_CHILD";
constexpr const char* ChildMarkerVariable = "BRELIX_EXIT_MARKER";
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

// Ends the child as an application would: the marker tells the parent the
// mode ran to its end, then the process exits with its objects still live.
[[noreturn]] void ExitChild() {
  if (const char* marker = std::getenv(ChildMarkerVariable)) {
    if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
  }
  std::exit(0);
}

void RunChildMode(const std::string& mode) {
  // Nothing below is ever freed: the program exits with it.
  TGDSConnection* connection = FirebirdTestConnection::Open().release();
  TGDSTransaction& transaction = connection->GetGDSInternalTransaction();
  TGDS& gds = *connection->GetGDS();
  if (mode == "recordsets") {
    OpenRecordSet(*connection);
    OpenRecordSet(*connection);
    if (GDSStatements::LiveCount(&gds) < 2) std::exit(3);
  } else if (mode == "prepared") {
    TGDSCommand* command = new TGDSCommand();
    command->SetConnection(connection);
    command->SetTransaction(&transaction);
    command->SetSQL(Query);
    command->Prepare();
    if (!GDSStatements::IsLive(&gds, command->GetStatementHandle())) std::exit(3);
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
  const char* mode = std::getenv(ChildModeVariable);
  if (!mode) GTEST_SKIP() << "run only as a child program";
  RunChildMode(mode);
}

// ---- Parent ----

struct TChildResult {
  int Status = -1;
  bool Finished = false;  // the mode ran to its end
};

TChildResult RunChild(const std::string& mode) {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  char markerTemplate[] = "/tmp/zqn_exit_XXXXXX";
  const int fd = mkstemp(markerTemplate);
  if (fd < 0) return {};
  close(fd);
  unlink(markerTemplate);
  const std::string marker = markerTemplate;

  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asan = std::string(*e) + ":detect_leaks=0";
    else if (std::strncmp(*e, ChildModeVariable, std::strlen(ChildModeVariable)) != 0 &&
             std::strncmp(*e, ChildMarkerVariable, std::strlen(ChildMarkerVariable)) != 0)
      env.push_back(*e);
  }
  env.push_back(asan);
  env.push_back(std::string(ChildModeVariable) + "=" + mode);
  env.push_back(std::string(ChildMarkerVariable) + "=" + marker);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=ZQNExitChild.DISABLED_Run";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, disabled.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  TChildResult result;
  if (waitpid(pid, &result.Status, 0) != pid) return {};
  struct stat st;
  result.Finished = stat(marker.c_str(), &st) == 0;
  unlink(marker.c_str());
  return result;
}

bool ExitedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(ZQNExitTest, ProgramsExitCleanlyWithStatementsStillAllocated) {
  FIREBIRD_REQUIRE_SERVER();
  for (const char* mode : {"recordsets", "prepared", "raw", "detached", "stopped"}) {
    SCOPED_TRACE(mode);
    const TChildResult r = RunChild(mode);
    EXPECT_TRUE(r.Finished);
    EXPECT_TRUE(ExitedWithZero(r.Status)) << "wait status " << r.Status;
  }
}

// The control: a statement the registry never saw still crashes the client
// at exit, so the modes above pass because of the hook.
TEST(ZQNExitTest, StatementOutsideTheRegistryStillCrashesTheClient) {
  FIREBIRD_REQUIRE_SERVER();
  const TChildResult r = RunChild("untracked");
  EXPECT_TRUE(r.Finished);
  EXPECT_FALSE(ExitedWithZero(r.Status)) << "wait status " << r.Status;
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
