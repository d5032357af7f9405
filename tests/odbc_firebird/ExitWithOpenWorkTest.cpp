// Programs that end with a connection still open, without SQLDisconnect:
// a program linked straight to the driver (a copy of this test program with
// the driver library preloaded, so that it is loaded before main and its
// entry points take the place of the driver manager's) exits with status
// 0, and unloading the driver library (dlclose of a copy loaded with
// dlopen) with the connection open leaves the program running. Either way
// work of a manual-commit transaction the program never committed is not
// stored; work done in auto-commit mode is (the program's own). The parent
// counts the rows each child left.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "OdbcTestSupport.h"
#include "tests/firebird/ZQNChildProgram.h"

// This file's own names: test files compile several to one translation unit.
namespace exit_with_open_work_test {

namespace {

constexpr const char* ChildTest = "ExitWithOpenWorkChild.DISABLED_Run";
constexpr const char* Table = "ODBC_EXIT_OPEN_WORK";

// Exit codes of the child, one per failed step.
enum TChildFailure {
  cfNoDriver = 10,
  cfNotTheDriver,
  cfConnect,
  cfInsert,
  cfSelect,
  cfStillLoaded,
  cfUnknownMode,
};

// The driver's entry points the child uses.
struct TDriverCalls {
  decltype(&SQLAllocHandle) AllocHandle = nullptr;
  decltype(&SQLSetEnvAttr) SetEnvAttr = nullptr;
  decltype(&SQLDriverConnect) DriverConnect = nullptr;
  decltype(&SQLSetConnectAttr) SetConnectAttr = nullptr;
  decltype(&SQLExecDirect) ExecDirect = nullptr;
  decltype(&SQLFetch) Fetch = nullptr;

  bool Bind(void* library) {
    AllocHandle = reinterpret_cast<decltype(AllocHandle)>(dlsym(library, "SQLAllocHandle"));
    SetEnvAttr = reinterpret_cast<decltype(SetEnvAttr)>(dlsym(library, "SQLSetEnvAttr"));
    DriverConnect = reinterpret_cast<decltype(DriverConnect)>(dlsym(library, "SQLDriverConnect"));
    SetConnectAttr = reinterpret_cast<decltype(SetConnectAttr)>(dlsym(library, "SQLSetConnectAttr"));
    ExecDirect = reinterpret_cast<decltype(ExecDirect)>(dlsym(library, "SQLExecDirect"));
    Fetch = reinterpret_cast<decltype(Fetch)>(dlsym(library, "SQLFetch"));
    return AllocHandle && SetEnvAttr && DriverConnect && SetConnectAttr && ExecDirect && Fetch;
  }
};

// Connects, inserts a row tagged with the mode (in auto-commit or manual
// mode) and leaves a cursor open on a second statement; frees nothing.
void LeaveOpenWork(const TDriverCalls& driver, const std::string& mode, bool autoCommit) {
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  driver.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  driver.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  driver.AllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(driver.DriverConnect(dbc, nullptr, OdbcTest::Text(OdbcTest::ServerKeys()), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT)))
    std::exit(cfConnect);
  driver.SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(autoCommit ? SQL_AUTOCOMMIT_ON
                                                                                      : SQL_AUTOCOMMIT_OFF)),
                        0);
  SQLHSTMT insert = SQL_NULL_HANDLE;
  driver.AllocHandle(SQL_HANDLE_STMT, dbc, &insert);
  if (!SQL_SUCCEEDED(driver.ExecDirect(
          insert, OdbcTest::Text(std::string("INSERT INTO ") + Table + " (MODE) VALUES ('" + mode + "')"), SQL_NTS)))
    std::exit(cfInsert);
  SQLHSTMT select = SQL_NULL_HANDLE;
  driver.AllocHandle(SQL_HANDLE_STMT, dbc, &select);
  if (!SQL_SUCCEEDED(driver.ExecDirect(select, OdbcTest::Text("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS"),
                                       SQL_NTS)) ||
      !SQL_SUCCEEDED(driver.Fetch(select)))
    std::exit(cfSelect);
}

}  // namespace

// The child. Modes "linked-manual" and "linked-auto": the driver library
// is preloaded; its entry points are the process's. "unloaded-manual": the
// driver is loaded with dlopen and unloaded with the work still open.
TEST(ExitWithOpenWorkChild, DISABLED_Run) {
  const char* modeText = ZQNChildProgram::Mode();
  if (modeText == nullptr) GTEST_SKIP() << "run only as a child program";
  const std::string mode = modeText;
  const std::string path = OdbcTest::DriverLibraryPath();
  TDriverCalls driver;
  if (mode == "linked-manual" || mode == "linked-auto") {
    if (!driver.Bind(RTLD_DEFAULT)) std::exit(cfNoDriver);
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(driver.AllocHandle), &where) == 0 || where.dli_fname == nullptr ||
        std::string(where.dli_fname).find("libbrelixodbcfirebird") == std::string::npos)
      std::exit(cfNotTheDriver);
    LeaveOpenWork(driver, mode, mode == "linked-auto");
  } else if (mode == "unloaded-manual") {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr || !driver.Bind(library)) std::exit(cfNoDriver);
    LeaveOpenWork(driver, mode, false);
    dlclose(library);
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) std::exit(cfStillLoaded);
  } else {
    std::exit(cfUnknownMode);
  }
  ZQNChildProgram::ExitChild();
}

TEST(ExitWithOpenWork, UncommittedWorkIsNotStoredAndTheProgramEndsCleanly) {
  FIREBIRD_REQUIRE_SERVER();
  ASSERT_TRUE(OdbcTest::RunDDL(OdbcTest::DropTableIfExists(Table)));
  ASSERT_TRUE(OdbcTest::RunDDL(std::string("CREATE TABLE ") + Table + " (MODE VARCHAR(20))"));
  struct TCase {
    const char* Mode;
    bool Preloaded;
    const char* Stored;  // rows of the mode the parent finds
  };
  const TCase cases[] = {
      {"linked-manual", true, "0"},
      {"linked-auto", true, "1"},
      {"unloaded-manual", false, "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    std::vector<std::string> environment{"ASAN_OPTIONS=verify_asan_link_order=0"};
    if (c.Preloaded) environment.push_back("LD_PRELOAD=" + OdbcTest::DriverLibraryPath());
    const ZQNChildProgram::TResult result = ZQNChildProgram::Run(ChildTest, c.Mode, environment);
    EXPECT_TRUE(WIFEXITED(result.Status)) << "the child ended by signal " << WTERMSIG(result.Status);
    EXPECT_TRUE(result.ExitedWithZero())
        << "child exit status " << WEXITSTATUS(result.Status)
        << " (10: no driver entry points, 11: not the driver's, 12: connect, 13: insert, 14: select, 15: the driver "
           "stayed loaded)";
    EXPECT_TRUE(result.Finished);
    // The server ends a child's attachment as its socket closes; a moment
    // may pass before its transaction is rolled back.
    OdbcTest::TOdbcSession observer;
    ASSERT_TRUE(observer.ConnectString());
    OdbcTest::TOdbcStatement look(observer);
    EXPECT_EQ(look.Scalar(std::string("SELECT COUNT(*) FROM ") + Table + " WHERE MODE = '" + c.Mode + "'"), c.Stored);
  }
  OdbcTest::RunDDL(OdbcTest::DropTableIfExists(Table));
}

}  // namespace exit_with_open_work_test
