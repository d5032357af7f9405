// GoogleTest main shared by every test executable: starts the modules of the
// layers the executable links (TestModules, defined once per test folder)
// before the tests and stops them afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rtl/ModuleList.h"

TModuleEntries TestModules();

// Sanitizer defaults for every test process; the environment can still
// override them. Leaks inside third-party libraries are suppressed by
// library name only (tests/lsan.supp).
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" BRELIX_LSAN_SUPPRESSIONS;
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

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
