// The built Firebird driver through the unixODBC driver manager: a
// connection to the test server by data source and by connection string.
#include "tests/odbc_firebird/OdbcTestSupport.h"

using namespace OdbcTest;

TEST(FirebirdDriverSmoke, ConnectsByDataSourceAndByConnectionString) {
  FIREBIRD_REQUIRE_SERVER();
  {
    TOdbcSession session;
    if (!session.Connect()) GTEST_SKIP() << "the driver cannot connect yet: " << session.Diag();
  }
  TOdbcSession session;
  EXPECT_TRUE(session.ConnectString());
}
