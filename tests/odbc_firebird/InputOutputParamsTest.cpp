// Parameters bound SQL_PARAM_INPUT_OUTPUT, as Perl DBI's bind_param_inout
// and generic tools (every marker of a call as input-output) bind them,
// through the unixODBC driver manager against the Firebird test server.
// Firebird has no parameter that is both: a marker bound input-output at a
// place where the statement has an output receives that output, as one
// bound SQL_PARAM_OUTPUT there does; at an input's place it is sent as an
// input and its buffer and length are left as the application set them.
// Each case runs the call escape, EXECUTE PROCEDURE or UPDATE ...
// RETURNING twice on one handle (the second with another input value) and
// reads the outputs against a SELECT of the row the statement changed.
// Tables and procedures have the prefix IOP_ and are dropped by the tests
// that make them.
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace input_output_params_test {

using namespace OdbcTest;

namespace {

class InputOutputParams : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    ASSERT_TRUE(Session.Connect());
    TOdbcStatement st(Session);
    ASSERT_TRUE(st.Exec(DropTableIfExists("IOP_T")));
    ASSERT_TRUE(st.Exec("CREATE TABLE IOP_T (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER, S VARCHAR(60))"));
    ASSERT_TRUE(st.Exec("INSERT INTO IOP_T VALUES (1, 100, 'one')"));
    ASSERT_TRUE(st.Exec("INSERT INTO IOP_T VALUES (2, 200, 'two')"));
    // Adds ADDN to row ID's N and gives the row's N and S.
    ASSERT_TRUE(st.Exec("CREATE OR ALTER PROCEDURE IOP_P (ADDN INTEGER, ID INTEGER) RETURNS (N INTEGER, "
                        "S VARCHAR(60)) AS BEGIN UPDATE IOP_T SET N = N + :ADDN, S = S || 'x' WHERE ID = :ID "
                        "RETURNING N, S INTO :N, :S; END"));
  }
  void TearDown() override {
    TOdbcStatement st(Session);
    st.Exec("DROP PROCEDURE IOP_P");
    st.Exec(DropTableIfExists("IOP_T"));
  }
  TOdbcSession Session;
};

}  // namespace

// Parameter 1 is the number added (SQL_C_SLONG), 2 the row's ID (as text
// with SQL_NTS, which an input's length keeps), 3 the output N
// (SQL_C_SLONG), 4 the output S (SQL_C_CHAR).
TEST_F(InputOutputParams, InputOutputAtAnOutputReceivesItAndAtAnInputIsSent) {
  const SQLSMALLINT IN = SQL_PARAM_INPUT, IO = SQL_PARAM_INPUT_OUTPUT, OUT = SQL_PARAM_OUTPUT;
  const struct {
    const char* Sql;
    SQLSMALLINT Directions[4];
  } cases[] = {
      {"{call IOP_P(?, ?, ?, ?)}", {IO, IO, IO, IO}},
      {"{call IOP_P(?, ?, ?, ?)}", {IN, IO, OUT, IO}},
      {"{call IOP_P(?, ?, ?, ?)}", {IO, IN, IO, OUT}},
      {"EXECUTE PROCEDURE IOP_P ?, ?", {IO, IO, IO, IO}},
      {"EXECUTE PROCEDURE IOP_P(?, ?)", {IN, IO, OUT, IO}},
      {"EXECUTE PROCEDURE IOP_P(?, ?)", {IO, IN, IO, OUT}},
      {"UPDATE IOP_T SET N = N + ?, S = S || 'x' WHERE ID = ? RETURNING N, S", {IO, IO, IO, IO}},
      {"UPDATE IOP_T SET N = N + ?, S = S || 'x' WHERE ID = ? RETURNING N, S", {IN, IO, IO, OUT}},
      {"UPDATE IOP_T SET N = N + ?, S = S || 'x' WHERE ID = ? RETURNING N, S", {IN, IN, OUT, IO}},
  };
  for (const bool direct : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.Sql) + ", case " + std::to_string(&k - cases + 1) +
                   (direct ? ", bound, run directly, then again" : ", prepared, bound, run twice"));
      TOdbcStatement st(Session);
      if (!direct) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(k.Sql), SQL_NTS))) << st.Diag();
      }
      SQLINTEGER addn = 0;
      SQLLEN addnLength = 0;
      char id[8] = "1";
      SQLLEN idLength = SQL_NTS;
      SQLINTEGER n = 0;
      SQLLEN nLength = 0;
      char s[64];
      SQLLEN sLength = 0;
      ASSERT_EQ(SQLBindParameter(st, 1, k.Directions[0], SQL_C_SLONG, SQL_INTEGER, 0, 0, &addn, 0, &addnLength),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 2, k.Directions[1], SQL_C_CHAR, SQL_INTEGER, 0, 0, id, sizeof id, &idLength),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 3, k.Directions[2], SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &nLength),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st, 4, k.Directions[3], SQL_C_CHAR, SQL_VARCHAR, 60, 0, s, sizeof s, &sLength),
                SQL_SUCCESS);
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("execution " + std::to_string(run));
        addn = run == 1 ? 5 : 7;
        addnLength = 0;
        // What an output's place holds before the call is no input.
        n = -12345;
        nLength = 0x7777;
        std::memset(s, '#', sizeof s);
        sLength = 0x7777;
        TOdbcStatement oracle(Session);
        const int before = std::stoi(oracle.Scalar("SELECT N FROM IOP_T WHERE ID = 1"));
        const SQLRETURN rc = direct && run == 1 ? SQLExecDirect(st, Text(k.Sql), SQL_NTS) : SQLExecute(st);
        EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
        if (!SQL_SUCCEEDED(rc)) break;
        EXPECT_TRUE(oracle.Exec("SELECT N, S FROM IOP_T WHERE ID = 1"));
        const std::vector<std::vector<std::string>> row = oracle.Rows();
        ASSERT_EQ(row.size(), 1u);
        // The inputs were sent and are left as they were.
        EXPECT_EQ(row[0][0], std::to_string(before + addn));
        EXPECT_EQ(addn, run == 1 ? 5 : 7);
        EXPECT_EQ(addnLength, 0);
        EXPECT_STREQ(id, "1");
        EXPECT_EQ(idLength, SQL_NTS);
        // The outputs are the row's.
        EXPECT_EQ(nLength, static_cast<SQLLEN>(sizeof n));
        EXPECT_EQ(std::to_string(n), row[0][0]);
        EXPECT_EQ(sLength, static_cast<SQLLEN>(row[0][1].size()));
        EXPECT_EQ(std::string(s), row[0][1]);
      }
    }
  }
  TOdbcStatement check(Session);
  EXPECT_EQ(check.Scalar("SELECT N FROM IOP_T WHERE ID = 2"), "200");
}

// The return value of {? = call P(?, ?)} is the procedure's output: bound
// input-output as Perl DBI binds it, it receives that output as one bound
// SQL_PARAM_OUTPUT does, run after run on one handle.
TEST_F(InputOutputParams, ReturnValueBoundInputOutputReceivesTheOutput) {
  {
    TOdbcStatement st(Session);
    ASSERT_TRUE(st.Exec("CREATE OR ALTER PROCEDURE IOP_R (ADDN INTEGER, ID INTEGER) RETURNS (N INTEGER) AS BEGIN "
                        "UPDATE IOP_T SET N = N + :ADDN WHERE ID = :ID RETURNING N INTO :N; END"));
  }
  const SQLSMALLINT IN = SQL_PARAM_INPUT, IO = SQL_PARAM_INPUT_OUTPUT, OUT = SQL_PARAM_OUTPUT;
  const SQLSMALLINT cases[][3] = {{OUT, IN, IN}, {IO, IN, IN}, {IO, IO, IO}, {OUT, IO, IO}};
  for (const auto& directions : cases) {
    SCOPED_TRACE("case " + std::to_string(&directions - cases + 1));
    TOdbcStatement st(Session);
    SQLINTEGER result = 0, addn = 0, id = 1;
    SQLLEN resultLength = 0, addnLength = 0, idLength = 0;
    ASSERT_EQ(SQLBindParameter(st, 1, directions[0], SQL_C_SLONG, SQL_INTEGER, 0, 0, &result, 0, &resultLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 2, directions[1], SQL_C_SLONG, SQL_INTEGER, 0, 0, &addn, 0, &addnLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st, 3, directions[2], SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text("{? = call IOP_R(?, ?)}"), SQL_NTS))) << st.Diag();
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("execution " + std::to_string(run));
      addn = run;
      result = -1;
      TOdbcStatement oracle(Session);
      const int before = std::stoi(oracle.Scalar("SELECT N FROM IOP_T WHERE ID = 1"));
      const SQLRETURN rc = SQLExecute(st);
      EXPECT_EQ(rc, SQL_SUCCESS) << st.Diag();
      if (!SQL_SUCCEEDED(rc)) break;
      EXPECT_EQ(oracle.Scalar("SELECT N FROM IOP_T WHERE ID = 1"), std::to_string(before + run));
      EXPECT_EQ(result, before + run);
      EXPECT_EQ(addn, run);
      EXPECT_EQ(id, 1);
    }
  }
  TOdbcStatement drop(Session);
  EXPECT_TRUE(drop.Exec("DROP PROCEDURE IOP_R"));
}

}  // namespace input_output_params_test
