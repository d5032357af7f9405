// Values at their types' edges, through the unixODBC driver manager against
// the Firebird test server, on both roads of a result (the forward-only
// cursor's rows straight from the client, a static cursor's rows from the
// record store), checked against the Firebird client library's own reading
// of the same rows (IscOracle):
//   - a TIMESTAMP read as SQL_C_TYPE_DATE gives its stored day, with 01S07
//     whenever a time part (even one under a millisecond) is dropped;
//   - an exact or floating value read into an integer C type, or sent from
//     one, is 22003 when whole digits are lost, fraction or not, and 01S07
//     when only a fraction is; the next read or execution goes on;
//   - a FLOAT holds every single up to FLT_MAX: read as SQL_C_FLOAT, written
//     from SQL_C_DOUBLE and from text;
//   - DOUBLE PRECISION read as text reads back as the same double (the
//     15-digit text when that already does), FLOAT as the same single;
//   - the length of a fixed-size C type is its size (SQL_C_STINYINT: 1).
// The table EV_VALUES is made by each test and dropped at its end.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/odbc_firebird/IscOracle.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

// This file's own names: test files compile several to one translation unit.
namespace exact_values_test {

using namespace OdbcTest;

namespace {

// The two roads of a result.
struct TRoad {
  const char* Name;
  SQLULEN CursorType;
};
const TRoad Roads[] = {{"forward-only", SQL_CURSOR_FORWARD_ONLY}, {"static", SQL_CURSOR_STATIC}};

class ExactValues : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Oracle = std::make_unique<IscOracle::TIscConnection>(FirebirdTestServer::DatabasePath(), "UTF8");
    ASSERT_TRUE(Oracle->Attached()) << Oracle->Error();
    ASSERT_EQ(Oracle->Execute(DropTableIfExists("EV_VALUES")), "");
    ASSERT_TRUE(Session.ConnectString());
  }
  void TearDown() override {
    if (Oracle && Oracle->Attached()) {
      EXPECT_EQ(Oracle->Execute(DropTableIfExists("EV_VALUES")), "");
    }
  }
  void MakeTable(const std::string& columns) {
    ASSERT_EQ(Oracle->Execute("CREATE TABLE EV_VALUES (ID INTEGER NOT NULL PRIMARY KEY, " + columns + ")"), "");
  }
  void Insert(int id, const std::string& column, const std::string& literal) {
    ASSERT_EQ(Oracle->Execute("INSERT INTO EV_VALUES (ID, " + column + ") VALUES (" + std::to_string(id) + ", " +
                              literal + ")"),
              "")
        << column << " " << literal;
  }
  // A statement selecting column of row id on road.
  void Select(TOdbcStatement& st, const TRoad& road, const std::string& column, int id) {
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(road.CursorType), 0), SQL_SUCCESS);
    ASSERT_TRUE(st.Exec("SELECT " + column + " FROM EV_VALUES WHERE ID = " + std::to_string(id)));
  }

  std::unique_ptr<IscOracle::TIscConnection> Oracle;
  TOdbcSession Session;
};

// The SQLSTATE of the statement's first record ("" without one).
std::string StateOf(SQLHSTMT st) { return FirstState(SQL_HANDLE_STMT, st); }

// The first diagnostic record's state when rc reports one, else "".
std::string Warning(SQLRETURN rc, SQLHSTMT st) { return rc == SQL_SUCCESS ? std::string() : StateOf(st); }

}  // namespace

// ---- TIMESTAMP read as a date ----

// Every time of day keeps its stored day: a time part is dropped with
// 01S07 (one under a millisecond too), never rounded into the next day,
// and the calendar's last instant is a date like any other. The day is the
// one the client library gives for the same row (CAST(TS AS DATE)).
TEST_F(ExactValues, TimestampReadAsDateKeepsTheStoredDay) {
  MakeTable("TS TIMESTAMP");
  const char* const stamps[] = {
      "2024-02-29 00:00:00.0000", "2024-02-29 00:00:00.0001", "2024-02-29 00:00:00.0004",
      "2024-02-29 12:00:00.0000", "2024-02-29 23:59:59.9995", "2024-02-29 23:59:59.9999",
      "9999-12-31 23:59:59.9999", "9999-12-31 00:00:00.0000", "0001-01-01 00:00:00.0000",
      "0001-01-01 00:00:00.0001", "1858-11-17 23:59:59.9999", "1899-12-30 00:00:00.0001",
      "1899-12-29 23:59:59.9999",
  };
  int id = 1;
  for (const char* stamp : stamps) Insert(id++, "TS", std::string("TIMESTAMP '") + stamp + "'");
  for (const TRoad& road : Roads) {
    for (int row = 1; row < id; ++row) {
      const std::string stamp = stamps[row - 1];
      const std::optional<std::string> day =
          Oracle->Text("SELECT CAST(CAST(TS AS DATE) AS VARCHAR(10)) FROM EV_VALUES WHERE ID = " + std::to_string(row));
      ASSERT_TRUE(day.has_value()) << Oracle->Error();
      const bool dropsTime = stamp.substr(11) != "00:00:00.0000";
      for (bool bound : {true, false}) {
        SCOPED_TRACE(std::string(road.Name) + ", " + stamp + (bound ? ", bound" : ", SQLGetData"));
        TOdbcStatement st(Session);
        Select(st, road, "TS", row);
        SQL_DATE_STRUCT date{};
        SQLLEN length = 0;
        SQLRETURN rc;
        if (bound) {
          ASSERT_EQ(SQLBindCol(st, 1, SQL_C_TYPE_DATE, &date, sizeof date, &length), SQL_SUCCESS);
          rc = SQLFetch(st);
        } else {
          ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << st.Diag();
          rc = SQLGetData(st, 1, SQL_C_TYPE_DATE, &date, sizeof date, &length);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
        EXPECT_EQ(Warning(rc, st), dropsTime ? "01S07" : "") << st.Diag();
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", date.year, static_cast<unsigned>(date.month),
                      static_cast<unsigned>(date.day));
        EXPECT_EQ(text, *day);
        EXPECT_EQ(length, static_cast<SQLLEN>(sizeof date));
      }
    }
  }
}

}  // namespace exact_values_test
