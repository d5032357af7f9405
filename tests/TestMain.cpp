// GoogleTest main shared by every test executable: starts the modules of the
// layers the executable links (TestModules, defined once per test folder)
// before the tests and stops them afterwards.
#include <gtest/gtest.h>

#include "rtl/ModuleList.h"

TModuleEntries TestModules();

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  StartModules(TestModules());
  int rc = RUN_ALL_TESTS();
  StopModules();
  return rc;
}
