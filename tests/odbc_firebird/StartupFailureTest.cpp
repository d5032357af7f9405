// A driver library whose start-up fails, as applications meet it: a copy of
// this test program runs with a preloaded library that makes the system
// random generator fail (the driver probes it while it loads). Loading the
// driver through the unixODBC driver manager then neither ends nor aborts
// the program: the driver's SQLAllocHandle(SQL_HANDLE_ENV) answers
// SQL_ERROR (the driver manager reports IM004 on the connect), the reason
// is written to the standard error, and the program goes on to exit
// normally.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "OdbcTestSupport.h"
#include "tests/firebird/ZQNChildProgram.h"

namespace {

constexpr const char* ChildTest = "DriverStartupFailureChild.DISABLED_Run";

// Exit codes of the child, one per failed check.
enum TChildFailure {
  cfNoTemporaryFolder = 10,
  cfConnectDidNotFail,
  cfNotIM004,
  cfNoStartupMessage,
  cfLibraryNotLoaded,
  cfEnvironmentAllocated,
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The child: with the generator failing, connects through the driver
// manager (which loads the driver) and then calls the driver's own
// SQLAllocHandle; its standard error goes to a file it reads back.
TEST(DriverStartupFailureChild, DISABLED_Run) {
  if (!ZQNChildProgram::Mode()) GTEST_SKIP() << "run only as a child program";
  char pattern[] = "/tmp/brelix-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::exit(cfNoTemporaryFolder);
  const std::string folder = pattern;
  const std::string errorFile = folder + "/stderr";
  const int savedError = dup(STDERR_FILENO);
  const int errorFd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (savedError < 0 || errorFd < 0) std::exit(cfNoTemporaryFolder);
  dup2(errorFd, STDERR_FILENO);
  close(errorFd);

  setenv("BRELIX_FAIL_GETRANDOM", "1", 1);
  SQLRETURN connected = SQL_SUCCESS;
  std::string state;
  {
    OdbcTest::TOdbcSession session;
    connected = SQLDriverConnect(session.Dbc, nullptr, OdbcTest::Text("DRIVER={Brelix Firebird Test};Database=x"),
                                 SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    state = OdbcTest::FirstState(SQL_HANDLE_DBC, session.Dbc);
    session.Connected = false;
  }
  // The driver's own entry point, the library loaded (again) while the
  // generator still fails.
  void* library = dlopen(OdbcTest::DriverLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  SQLRETURN allocated = SQL_SUCCESS;
  SQLHANDLE environment = reinterpret_cast<SQLHANDLE>(1);
  if (library != nullptr) {
    using TAllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    auto allocHandle = reinterpret_cast<TAllocHandle>(dlsym(library, "SQLAllocHandle"));
    if (allocHandle != nullptr) allocated = allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
  }
  unsetenv("BRELIX_FAIL_GETRANDOM");

  dup2(savedError, STDERR_FILENO);
  close(savedError);
  const std::string errorText = ReadWhole(errorFile);
  unlink(errorFile.c_str());
  rmdir(folder.c_str());
  std::fputs(errorText.c_str(), stderr);

  if (connected != SQL_ERROR) std::exit(cfConnectDidNotFail);
  if (state != "IM004") std::exit(cfNotIM004);
  if (errorText.find("Brelix ODBC driver start-up failed: The system random generator failed") == std::string::npos)
    std::exit(cfNoStartupMessage);
  if (library == nullptr) std::exit(cfLibraryNotLoaded);
  if (allocated != SQL_ERROR || environment != SQL_NULL_HANDLE) std::exit(cfEnvironmentAllocated);
  ZQNChildProgram::ExitChild();
}

TEST(DriverStartup, AFailedStartUpFailsTheEnvironmentAllocationWithoutEndingTheProgram) {
  const ZQNChildProgram::TResult result = ZQNChildProgram::Run(
      ChildTest, "startup-failure",
      {"LD_PRELOAD=" + TestSupport::BinaryDir() + "/" BRELIX_FAILING_GETRANDOM, "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_TRUE(WIFEXITED(result.Status)) << "the child ended by signal " << WTERMSIG(result.Status);
  EXPECT_TRUE(result.ExitedWithZero())
      << "child exit status " << WEXITSTATUS(result.Status)
      << " (11: the connect did not fail, 12: not IM004, 13: no start-up message on the standard error, "
         "14: the library did not load, 15: the driver's SQLAllocHandle(SQL_HANDLE_ENV) did not fail with a null "
         "handle)";
  EXPECT_TRUE(result.Finished);
}
