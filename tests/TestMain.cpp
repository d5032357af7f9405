// GoogleTest main shared by every test executable: starts the modules of the
// layers the executable links (TestModules, defined once per test folder)
// before the tests and stops them afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "rtl/ModuleList.h"

TModuleEntries TestModules();

// Sanitizer defaults for every test process; the environment can still
// override them. Leaks inside third-party libraries are suppressed by
// library name only (tests/lsan.supp).
// intercept_tls_get_addr=0: the runtime's guess at the size of a module's
// dynamic TLS block (glibc 2.19 layout) reads ASan's own chunk header when
// glibc 2.36 mallocs the block at a page offset of 16, as happens to
// libfbclient's block depending on earlier allocations; the leak check then
// scans a garbage range and its tracer dies with SIGSEGV at exit. Those
// blocks are ordinary heap chunks reachable from the thread's DTV here, so
// the leak check still sees everything they point to.
// The three hooks are exported: the sanitizer runtimes are shared libraries
// and find them by dynamic lookup, which a hidden symbol (the build's
// default visibility) never answers.
#define BRELIX_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))
BRELIX_SANITIZER_HOOK const char* __asan_default_options() { return "detect_leaks=1:intercept_tls_get_addr=0"; }
BRELIX_SANITIZER_HOOK const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" BRELIX_LSAN_SUPPRESSIONS;
}
BRELIX_SANITIZER_HOOK const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// The trees' paths live in this file alone (see TestSupport.h).
std::string TestSupport::SourceDir() {
  const char* dir = std::getenv("BRELIX_SOURCE_DIR");
  return dir != nullptr ? dir : BRELIX_SOURCE_DIR;
}

std::string TestSupport::BinaryDir() {
  const char* dir = std::getenv("BRELIX_BINARY_DIR");
  return dir != nullptr ? dir : BRELIX_BINARY_DIR;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests that read data files find the source tree here.
  setenv("BRELIX_SOURCE_DIR", BRELIX_SOURCE_DIR, 0);
  setenv("BRELIX_BINARY_DIR", BRELIX_BINARY_DIR, 0);
  StartModules(TestModules());
  int rc = RUN_ALL_TESTS();
  StopModules();
  return rc;
}
