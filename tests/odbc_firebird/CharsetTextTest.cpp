// Text in every connection character set, through the unixODBC driver
// manager against the Firebird test server, checked against the client
// library's own reading and writing of the same rows (IscOracle, on a UTF8
// attachment, where the server's own conversions decide what a set holds):
//   - wide (SQL_C_WCHAR) parameters, bound, sent at execution in pieces cut
//     at every boundary, in parameter arrays and into text blobs, keep every
//     character on UTF8, WIN1252, ISO8859_1 and NONE connections, in columns
//     of each of those sets; a character the value's set cannot hold is
//     22018, and the same statement then runs with the next value;
//   - wide reads (bound columns, SQLGetData whole and in pieces of every
//     size, text blobs) give every character, or 22018 for bytes the
//     value's set has no character for, and the next read goes on;
//   - narrow (SQL_C_CHAR) text passes as the connection's bytes both ways;
//   - the driver's single-byte tables are the server's, byte for byte;
//   - pyodbc with its default settings on a WIN1252 database.
// The table CS_TEXT is made by each test and dropped at its end.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "firebird/ZQNCall.h"
#include "firebird/ZQNTextCharsets.h"
#include "tests/odbc_firebird/IscOracle.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/SequenceModel.h"

// This file's own names: test files compile several to one translation unit.
namespace charset_text_test {

using namespace OdbcTest;

namespace {

// ---- UTF-8 and UTF-16 of the test's own expectations ----

std::u16string Utf16(const std::string& utf8) { return SequenceStress::Utf16(SequenceStress::FromUtf8(utf8)); }
std::string Utf8(const std::u16string& utf16) { return SequenceStress::Utf8(SequenceStress::FromUtf16(utf16)); }

// ---- A database of another default character set ----

// The path of a database of the test server whose default character set is
// charset, made at first use for this process (listed for the server's
// script like the test database) and dropped at exit; "" when it cannot be
// made.
std::string CharsetDatabase(const std::string& charset) {
  static std::mutex lock;
  static std::vector<std::pair<std::string, std::string>> made;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& entry : made)
    if (entry.first == charset) return entry.second;
  const std::string dataDir = FirebirdTestServer::Env("BRELIX_FB_DATA_DIR", "");
  if (dataDir.empty()) return std::string();
  const std::string path =
      dataDir + "/" + FirebirdTestServer::Detail::ProgramName() + "-" + std::to_string(getpid()) + "-" + charset + ".fdb";
  const std::string quoted = "'" + FirebirdTestServer::HostAndPort() + ":" + path + "'";
  if (!FirebirdTestServer::Detail::RunIsql("", "CREATE DATABASE " + quoted + " USER '" + FirebirdTestServer::User() +
                                                   "' PASSWORD '" + FirebirdTestServer::Password() +
                                                   "' DEFAULT CHARACTER SET " + charset + ";\n"))
    return std::string();
  const std::string created = FirebirdTestServer::Env("BRELIX_FB_CREATED_LIST", "");
  if (!created.empty()) {
    if (FILE* list = std::fopen(created.c_str(), "a")) {
      std::fprintf(list, "%s\n", path.c_str());
      std::fclose(list);
    }
  }
  made.emplace_back(charset, path);
  static const pid_t creator = getpid();
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] {
      if (getpid() != creator) return;
      for (const auto& entry : made)
        FirebirdTestServer::Detail::RunIsql("-user '" + FirebirdTestServer::User() + "' -password '" +
                                                FirebirdTestServer::Password() + "' '" +
                                                FirebirdTestServer::HostAndPort() + ":" + entry.second + "'",
                                            "DROP DATABASE;\n");
    });
  }
  return path;
}

// ---- The cases' parts ----

const char* const Connections[] = {"UTF8", "WIN1252", "ISO8859_1", "NONE"};

struct TColumn {
  const char* Name;
  const char* Charset;
  bool Blob;
};
const TColumn Columns[] = {
    {"W", "WIN1252", false},     {"L", "ISO8859_1", false},    {"U", "UTF8", false},   {"N", "NONE", false},
    {"BW", "WIN1252", true},     {"BL", "ISO8859_1", true},    {"BU", "UTF8", true},   {"BN", "NONE", true},
};
constexpr const char* TableColumns =
    "ID INTEGER NOT NULL PRIMARY KEY, W VARCHAR(12) CHARACTER SET WIN1252, L VARCHAR(12) CHARACTER SET ISO8859_1, "
    "U VARCHAR(12) CHARACTER SET UTF8, N VARCHAR(48) CHARACTER SET NONE, BW BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, "
    "BL BLOB SUB_TYPE TEXT CHARACTER SET ISO8859_1, BU BLOB SUB_TYPE TEXT CHARACTER SET UTF8, "
    "BN BLOB SUB_TYPE TEXT CHARACTER SET NONE";

// Values in UTF-8: Latin-1 letters, the euro sign (WIN1252, not ISO8859_1),
// the C1 control U+0085 (ISO8859_1, not WIN1252), Greek and an emoji
// (UTF8 alone), the empty text.
const char* const Values[] = {"a\xC3\xA9\xC3\xBC", "\xC3\xA9\xE2\x82\xAC", "x\xC2\x85y", "\xCE\xA9\xCE\xB1",
                              "\xE2\x82\xAC\xF0\x9F\x98\x80", ""};

class CharsetText : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Oracle = std::make_unique<IscOracle::TIscConnection>(FirebirdTestServer::DatabasePath(), "UTF8");
    ASSERT_TRUE(Oracle->Attached()) << Oracle->Error();
    ASSERT_EQ(Oracle->Execute(DropTableIfExists("CS_TEXT")), "");
    ASSERT_EQ(Oracle->Execute(std::string("CREATE TABLE CS_TEXT (") + TableColumns + ")"), "");
  }
  void TearDown() override {
    if (Oracle && Oracle->Attached()) {
      EXPECT_EQ(Oracle->Execute(DropTableIfExists("CS_TEXT")), "");
    }
  }

  // Whether the server's set charset holds every character of utf8 (its
  // own cast answers); NONE holds anything.
  bool Holds(const std::string& charset, const std::string& utf8) {
    return charset == "NONE" || Bytes(charset, utf8).has_value();
  }
  // The bytes of utf8 in the server's set charset; UTF-8 for NONE; nullopt
  // when the set cannot hold it.
  std::optional<std::string> Bytes(const std::string& charset, const std::string& utf8) {
    if (charset == "NONE") return utf8;
    return Oracle->Text("SELECT CAST(CAST(_UTF8 x'" + HexBytes(utf8) + "' AS VARCHAR(12) CHARACTER SET " + charset +
                        ") AS VARCHAR(48) CHARACTER SET OCTETS) FROM RDB$DATABASE");
  }
  // What a connection of set charset reads (as UTF-8) from bytes a column
  // of set NONE holds: the bytes taken in its set (UTF-8 on a NONE
  // connection) by the server's own cast; nullopt when they are no text of
  // it (the server refuses them, or gives U+0000 for a byte without a
  // character).
  std::optional<std::string> AsText(const std::string& charset, const std::string& bytes) {
    const std::string set = charset == "NONE" ? "UTF8" : charset;
    std::optional<std::string> text = Oracle->Text("SELECT CAST(CAST(x'" + HexBytes(bytes) + "' AS VARCHAR(48) CHARACTER SET " +
                                                   set + ") AS VARCHAR(48) CHARACTER SET UTF8) FROM RDB$DATABASE");
    // The server gives U+0000 for a byte its set has no character for.
    if (text && text->find('\0') != std::string::npos && bytes.find('\0') == std::string::npos) text.reset();
    return text;
  }
  // The client library's reading of a row's column: text as UTF-8 (a blob
  // cast to text by the statement), a NONE column (or blob) as its bytes.
  std::optional<std::string> Stored(const TColumn& column, int id) {
    const std::string as = std::string(column.Charset) == "NONE" ? " CHARACTER SET OCTETS" : "";
    const std::string value =
        column.Blob ? std::string("CAST(") + column.Name + " AS VARCHAR(48)" + as + ")" : std::string(column.Name);
    return Oracle->Text("SELECT " + value + " FROM CS_TEXT WHERE ID = " + std::to_string(id));
  }

  std::unique_ptr<IscOracle::TIscConnection> Oracle;
  int NextId = 1;
};

// A connection of the rig with the given character set.
::testing::AssertionResult ConnectIn(TOdbcSession& session, const std::string& charset,
                                     const std::string& database = std::string()) {
  const std::string keys = database.empty()
                               ? ServerKeys()
                               : "Data Source=" + FirebirdTestServer::Host() + ";Port=" + FirebirdTestServer::Port() +
                                     ";Database=" + database + ";User ID=" + FirebirdTestServer::User() +
                                     ";Password=" + FirebirdTestServer::Password();
  return session.ConnectWith(keys + ";Character Set=" + charset);
}

// The ways a wide value is written.
enum class TWrite { BoundWide, BoundNarrowType, InPieces, NarrowBytes, NarrowIntoWideType };

const char* WriteName(TWrite way) {
  switch (way) {
    case TWrite::BoundWide: return "SQL_C_WCHAR as SQL_WVARCHAR";
    case TWrite::BoundNarrowType: return "SQL_C_WCHAR as SQL_VARCHAR";
    case TWrite::InPieces: return "SQL_C_WCHAR at execution in two pieces";
    case TWrite::NarrowBytes: return "SQL_C_CHAR as SQL_VARCHAR";
    case TWrite::NarrowIntoWideType: return "SQL_C_CHAR as SQL_WVARCHAR";
  }
  return "";
}

// Runs the prepared statement (or, with directSql, that text through
// SQLExecDirect) with one text parameter sent as way: the wide text, or the
// narrow bytes; for InPieces cut after unit `cut`.
SQLRETURN RunWithText(SQLHSTMT st, TWrite way, bool blob, const std::u16string& wide, const std::string& narrow,
                      std::size_t cut, const std::string& directSql = std::string()) {
  auto execute = [&] { return directSql.empty() ? SQLExecute(st) : SQLExecDirect(st, Text(directSql), SQL_NTS); };
  SQLLEN length = 0;
  SQLRETURN rc = SQL_SUCCESS;
  const bool isWide = way == TWrite::BoundWide || way == TWrite::BoundNarrowType || way == TWrite::InPieces;
  SQLSMALLINT sqlType = way == TWrite::BoundNarrowType || way == TWrite::NarrowBytes ? SQL_VARCHAR : SQL_WVARCHAR;
  if (blob) sqlType = sqlType == SQL_VARCHAR ? SQL_LONGVARCHAR : SQL_WLONGVARCHAR;
  std::u16string wideBuffer = wide;
  std::string narrowBuffer = narrow;
  if (way == TWrite::InPieces) {
    length = SQL_DATA_AT_EXEC;
    rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, 12, 0, reinterpret_cast<SQLPOINTER>(1), 0,
                          &length);
    if (!SQL_SUCCEEDED(rc)) return rc;
    rc = execute();
    if (rc != SQL_NEED_DATA) return rc;
    SQLPOINTER token = nullptr;
    rc = SQLParamData(st, &token);
    if (rc != SQL_NEED_DATA) return rc;
    const std::size_t first = std::min(cut, wide.size());
    rc = SQLPutData(st, const_cast<char16_t*>(wide.data()), static_cast<SQLLEN>(first * 2));
    if (!SQL_SUCCEEDED(rc)) return rc;
    rc = SQLPutData(st, const_cast<char16_t*>(wide.data() + first), static_cast<SQLLEN>((wide.size() - first) * 2));
    if (!SQL_SUCCEEDED(rc)) return rc;
    return SQLParamData(st, &token);
  }
  if (isWide) {
    length = static_cast<SQLLEN>(wide.size() * 2);
    rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, 12, 0, wideBuffer.data(), length, &length);
  } else {
    length = static_cast<SQLLEN>(narrow.size());
    rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, 12, 0, narrowBuffer.data(), length, &length);
  }
  if (!SQL_SUCCEEDED(rc)) return rc;
  return execute();
}

}  // namespace

// Every connection set, column set and value, each way of writing, with
// SQLPrepare and SQLExecute and with SQLExecDirect: the value is stored
// whole (the client library reads it back), or the value's set cannot hold
// a character and the execution fails with 22018, after which the same
// statement stores the next value.
TEST_F(CharsetText, WideParametersKeepEveryCharacterOrFailWith22018) {
  // Each way with SQLPrepare and SQLExecute; those that change the text's
  // width with SQLExecDirect too.
  struct TWay {
    TWrite Write;
    bool Direct;
  };
  const TWay ways[] = {{TWrite::BoundWide, false},        {TWrite::BoundNarrowType, false},
                       {TWrite::BoundNarrowType, true},   {TWrite::InPieces, false},
                       {TWrite::InPieces, true},          {TWrite::NarrowBytes, false},
                       {TWrite::NarrowIntoWideType, false}, {TWrite::NarrowIntoWideType, true}};
  for (const char* connection : Connections) {
    TOdbcSession session;
    ASSERT_TRUE(ConnectIn(session, connection));
    for (const TColumn& column : Columns) {
      for (const char* value : Values) {
        for (const TWay& w : ways) {
          const TWrite way = w.Write;
          const bool direct = w.Direct;
          const bool narrow = way == TWrite::NarrowBytes || way == TWrite::NarrowIntoWideType;
          // The set the driver sends the text in: the connection's, the
          // column's on a NONE connection (UTF-8 when both are NONE).
          const std::string sent = std::string(connection) != "NONE" ? connection : column.Charset;
          std::optional<std::string> narrowBytes;
          if (narrow) {
            // Narrow text is the application's bytes in that set.
            narrowBytes = Bytes(sent, value);
            if (!narrowBytes) continue;
          }
          const std::u16string wide = Utf16(value);
          for (std::size_t cut = 0; cut <= (way == TWrite::InPieces ? wide.size() : 0); ++cut) {
            SCOPED_TRACE(std::string(connection) + " connection, column " + column.Name + ", value " + HexBytes(value) +
                         ", " + WriteName(way) + (way == TWrite::InPieces ? ", cut at " + std::to_string(cut) : "") +
                         (direct ? ", SQLExecDirect" : ""));
            const int id = NextId++;
            TOdbcStatement st(session);
            const std::string sql =
                "INSERT INTO CS_TEXT (ID, " + std::string(column.Name) + ") VALUES (" + std::to_string(id) + ", ?)";
            const std::string directSql = direct ? sql : std::string();
            if (!direct) {
              ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, Text(sql), SQL_NTS))) << st.Diag();
            }
            const SQLRETURN rc = RunWithText(st, way, column.Blob, wide, narrowBytes.value_or(""), cut, directSql);
            const bool fits = Holds(sent, value) && Holds(column.Charset, value);
            if (!fits) {
              EXPECT_EQ(rc, SQL_ERROR);
              EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018") << st.Diag();
              EXPECT_FALSE(Stored(column, id).has_value()) << "a refused value stored nothing";
              // A query run next on the same handle is itself, not what
              // the refused statement prepared to convert its text.
              if (direct) {
                EXPECT_EQ(st.Scalar("SELECT COUNT(*) FROM CS_TEXT WHERE ID = " + std::to_string(id)), "0");
              }
              // The next execution of the same statement, with a value every
              // set holds.
              ASSERT_EQ(Oracle->Execute("DELETE FROM CS_TEXT WHERE ID = " + std::to_string(id)), "");
              EXPECT_TRUE(SQL_SUCCEEDED(RunWithText(st, narrow ? TWrite::NarrowBytes : TWrite::BoundWide, column.Blob,
                                                    u"ok", "ok", 0, directSql)))
                  << st.Diag();
              EXPECT_EQ(Stored(column, id).value_or("<none>"), "ok");
              continue;
            }
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << st.Diag();
            const std::optional<std::string> stored = Stored(column, id);
            ASSERT_TRUE(stored.has_value()) << Oracle->Error();
            // A NONE column holds the bytes sent: the value in the
            // connection's set (UTF-8 on a NONE connection).
            const std::string expected = std::string(column.Charset) == "NONE" ? Bytes(sent, value).value_or("?")
                                                                                : std::string(value);
            EXPECT_EQ(HexBytes(*stored), HexBytes(expected));
          }
        }
      }
    }
  }
}

// A parameter array of wide values runs as one unit: every row is stored
// whole on a connection of each set (on a WIN1252 database, whose default
// set the array's own declarations take).
TEST_F(CharsetText, WideParameterArraysKeepEveryCharacter) {
  const std::string database = CharsetDatabase("WIN1252");
  ASSERT_FALSE(database.empty()) << "a WIN1252 database could not be made";
  IscOracle::TIscConnection oracle(FirebirdTestServer::HostAndPort() + ":" + database, "UTF8");
  ASSERT_TRUE(oracle.Attached()) << oracle.Error();
  ASSERT_EQ(oracle.Execute(DropTableIfExists("CS_ARRAY")), "");
  ASSERT_EQ(oracle.Execute("CREATE TABLE CS_ARRAY (CN VARCHAR(10), ID INTEGER, D VARCHAR(12), "
                           "L VARCHAR(12) CHARACTER SET ISO8859_1, U VARCHAR(12) CHARACTER SET UTF8)"),
            "");
  const std::u16string rows[3] = {u"\u00E9\u00FC", u"A\u00C4\u00DF", u""};
  for (const char* connection : Connections) {
    SCOPED_TRACE(connection);
    TOdbcSession session;
    ASSERT_TRUE(ConnectIn(session, connection, database));
    TOdbcStatement st(session);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLPrepare(st, Text("INSERT INTO CS_ARRAY (CN, ID, D, L, U) VALUES ('" + std::string(connection) + "', ?, ?, ?, ?)"),
                   SQL_NTS)))
        << st.Diag();
    SQLINTEGER ids[3] = {1, 2, 3};
    char16_t text[3][8] = {};
    SQLLEN lengths[3] = {};
    for (int r = 0; r < 3; ++r) {
      std::copy(rows[r].begin(), rows[r].end(), text[r]);
      lengths[r] = static_cast<SQLLEN>(rows[r].size() * 2);
    }
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr)));
    for (SQLUSMALLINT p = 2; p <= 4; ++p)
      ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, p, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 12, 0, text,
                                                 sizeof text[0], lengths)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << st.Diag();
    for (int r = 0; r < 3; ++r)
      for (const char* column : {"D", "L", "U"}) {
        SCOPED_TRACE(std::string("row ") + std::to_string(r + 1) + ", column " + column);
        const std::optional<std::string> stored = oracle.Text(std::string("SELECT ") + column +
                                                              " FROM CS_ARRAY WHERE CN = '" + connection +
                                                              "' AND ID = " + std::to_string(r + 1));
        ASSERT_TRUE(stored.has_value()) << oracle.Error();
        EXPECT_EQ(*stored, Utf8(rows[r]));
      }
  }
  EXPECT_EQ(oracle.Execute("DROP TABLE CS_ARRAY"), "");
}

// A parameter array stores what its rows store one at a time, on a
// connection of each set, prepared and run directly, wide and narrow: a
// NONE connection's text into a UTF8 column keeps its characters where the
// connection's one byte each would not hold them ({"я", "b"} into
// VARCHAR(1) CHARACTER SET UTF8). A wide row the value's set cannot hold
// stores nothing of the array and is the one row SQL_PARAM_ERROR (22018),
// the rows around it SQL_PARAM_UNUSED; the same statement then stores the
// array without that row.
TEST_F(CharsetText, ParameterArraysStoreWhatSingleRowsStore) {
  const std::string database = CharsetDatabase("WIN1252");
  ASSERT_FALSE(database.empty()) << "a WIN1252 database could not be made";
  IscOracle::TIscConnection oracle(FirebirdTestServer::HostAndPort() + ":" + database, "UTF8");
  ASSERT_TRUE(oracle.Attached()) << oracle.Error();
  ASSERT_EQ(oracle.Execute(DropTableIfExists("CS_ROWS")), "");
  ASSERT_EQ(oracle.Execute("CREATE TABLE CS_ROWS (ID INTEGER, U VARCHAR(1) CHARACTER SET UTF8, "
                           "D VARCHAR(2), UB BLOB SUB_TYPE TEXT CHARACTER SET UTF8)"),
            "");
  struct TRows {
    const char* Column;
    std::vector<std::u16string> Rows;
  };
  const TRows arrays[] = {
      {"U", {u"\u044F", u"b"}},
      {"U", {u"\u00E9", u"\u4E2D", u"\U0001F600"}},
      {"D", {u"\u00E9\u00FC", u"\u20AC", u"ab"}},
      {"UB", {u"\u044F\u044F\u044F", u"\u4E2D"}},
  };
  int id = 0;
  for (const char* connection : Connections) {
    for (const bool direct : {false, true}) {
      for (const bool wide : {true, false}) {
        for (const TRows& a : arrays) {
          SCOPED_TRACE(std::string(connection) + (direct ? ", run directly, " : ", prepared, ") +
                       (wide ? "wide, " : "narrow, ") + a.Column);
          const std::string columnSet = std::string(a.Column) == "D" ? "WIN1252" : "UTF8";
          // The set the rows travel in: the connection's, the column's on
          // a NONE connection.
          const std::string sent = std::string(connection) != "NONE" ? connection : columnSet;
          bool each = true;
          for (const std::u16string& row : a.Rows)
            each = each && Holds(sent, Utf8(row)) && Holds(columnSet, Utf8(row));
          // Narrow rows are the bytes of the set they travel in.
          if (!wide && !each) continue;
          TOdbcSession session;
          ASSERT_TRUE(ConnectIn(session, connection, database));
          TOdbcStatement st(session);
          const std::size_t n = a.Rows.size();
          std::vector<SQLINTEGER> ids(n);
          std::vector<SQLLEN> lengths(n);
          std::vector<SQLUSMALLINT> statuses(n, 99);
          constexpr std::size_t Width = 16;
          std::vector<char16_t> wideBuffer(n * Width / 2, u'\0');
          std::vector<char> narrowBuffer(n * Width, '\0');
          for (std::size_t r = 0; r < n; ++r) {
            ids[r] = ++id;
            if (wide) {
              std::copy(a.Rows[r].begin(), a.Rows[r].end(), &wideBuffer[r * Width / 2]);
              lengths[r] = static_cast<SQLLEN>(a.Rows[r].size() * 2);
            } else {
              const std::string bytes = Bytes(sent, Utf8(a.Rows[r])).value_or("");
              std::memcpy(&narrowBuffer[r * Width], bytes.data(), bytes.size());
              lengths[r] = static_cast<SQLLEN>(bytes.size());
            }
          }
          ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
          ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
          ASSERT_TRUE(SQL_SUCCEEDED(
              SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr)));
          const SQLSMALLINT sqlType = std::string(a.Column) == "UB" ? (wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR)
                                                                    : (wide ? SQL_WVARCHAR : SQL_VARCHAR);
          ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(
              st, 2, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR, sqlType, 4, 0,
              wide ? static_cast<SQLPOINTER>(wideBuffer.data()) : static_cast<SQLPOINTER>(narrowBuffer.data()), Width,
              lengths.data())));
          const std::string sql = std::string("INSERT INTO CS_ROWS (ID, ") + a.Column + ") VALUES (?, ?)";
          const SQLRETURN rc = direct ? SQLExecDirect(st, Text(sql), SQL_NTS)
                                      : (SQLPrepare(st, Text(sql), SQL_NTS), SQLExecute(st));
          auto stored = [&](std::size_t r) {
            return oracle.Text(std::string("SELECT CAST(") + a.Column +
                               " AS VARCHAR(12) CHARACTER SET UTF8) FROM CS_ROWS WHERE ID = " + std::to_string(ids[r]));
          };
          if (each) {
            ASSERT_EQ(rc, SQL_SUCCESS) << st.Diag();
            for (std::size_t r = 0; r < n; ++r) {
              EXPECT_EQ(statuses[r], SQL_PARAM_SUCCESS) << "row " << r;
              EXPECT_EQ(stored(r).value_or("<none>"), Utf8(a.Rows[r])) << "row " << r;
            }
            continue;
          }
          // The first row the set cannot hold is the array's one failure.
          std::size_t bad = 0;
          while (Holds(sent, Utf8(a.Rows[bad])) && Holds(columnSet, Utf8(a.Rows[bad]))) ++bad;
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018") << st.Diag();
          for (std::size_t r = 0; r < n; ++r) {
            EXPECT_EQ(statuses[r], r == bad ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED) << "row " << r << " " << st.Diag();
            EXPECT_FALSE(stored(r).has_value()) << "row " << r;
          }
          // Again without that row (and any other the set cannot hold).
          std::vector<std::u16string> kept;
          for (const std::u16string& row : a.Rows)
            if (Holds(sent, Utf8(row)) && Holds(columnSet, Utf8(row))) kept.push_back(row);
          if (kept.empty()) continue;
          std::fill(wideBuffer.begin(), wideBuffer.end(), u'\0');
          for (std::size_t r = 0; r < kept.size(); ++r) {
            ids[r] = ++id;
            std::copy(kept[r].begin(), kept[r].end(), &wideBuffer[r * Width / 2]);
            lengths[r] = static_cast<SQLLEN>(kept[r].size() * 2);
          }
          ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kept.size()), 0),
                    SQL_SUCCESS);
          const SQLRETURN again = direct ? SQLExecDirect(st, Text(sql), SQL_NTS) : SQLExecute(st);
          ASSERT_EQ(again, SQL_SUCCESS) << st.Diag();
          for (std::size_t r = 0; r < kept.size(); ++r)
            EXPECT_EQ(stored(r).value_or("<none>"), Utf8(kept[r])) << "row " << r;
        }
      }
    }
  }
  EXPECT_EQ(oracle.Execute("DROP TABLE CS_ROWS"), "");
}

namespace {

// The ways a wide value is read.
enum class TRead { Bound, Whole, Pieces };

const char* ReadName(TRead way) {
  switch (way) {
    case TRead::Bound: return "bound SQL_C_WCHAR";
    case TRead::Whole: return "SQLGetData whole";
    case TRead::Pieces: return "SQLGetData in pieces";
  }
  return "";
}

// Reads column 1 of the next row as wide text by way (pieces of `units`
// characters); the result code of the failing call, else SQL_SUCCESS.
SQLRETURN ReadWide(SQLHSTMT st, TRead way, std::size_t units, std::u16string& text, std::string& failedAt) {
  text.clear();
  if (way == TRead::Bound) {
    char16_t buffer[64] = {};
    SQLLEN length = 0;
    SQLRETURN rc = SQLBindCol(st, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length);
    if (!SQL_SUCCEEDED(rc)) return failedAt = "SQLBindCol", rc;
    rc = SQLFetch(st);
    if (rc != SQL_SUCCESS) return failedAt = "SQLFetch", rc;
    rc = SQLBindCol(st, 1, SQL_C_WCHAR, nullptr, 0, nullptr);
    if (rc != SQL_SUCCESS) return failedAt = "SQLBindCol", rc;
    text.assign(buffer, static_cast<std::size_t>(length / 2));
    return SQL_SUCCESS;
  }
  SQLRETURN rc = SQLFetch(st);
  if (rc != SQL_SUCCESS) return failedAt = "SQLFetch", rc;
  const std::size_t bytes = way == TRead::Whole ? 200 : (units + 1) * 2;
  for (int call = 0; call < 100; ++call) {
    char16_t piece[100] = {};
    SQLLEN length = 0;
    rc = SQLGetData(st, 1, SQL_C_WCHAR, piece, static_cast<SQLLEN>(bytes), &length);
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    if (!SQL_SUCCEEDED(rc)) return failedAt = "SQLGetData", rc;
    const std::size_t got = rc == SQL_SUCCESS_WITH_INFO ? bytes / 2 - 1 : static_cast<std::size_t>(length / 2);
    text.append(piece, got);
    if (rc == SQL_SUCCESS) return SQL_SUCCESS;
  }
  return failedAt = "SQLGetData without end", SQL_ERROR;
}

}  // namespace

// Rows the client library wrote, read as wide text on a connection of each
// set, bound and with SQLGetData in pieces of every size: the value whole,
// or 22018 where the connection's set cannot hold it (the server's refusal
// at the fetch) or the bytes of a NONE column are no text of that set (the
// driver's, at the read). A NONE column's bytes are taken in the
// connection's set, as narrow text passes them. After the driver's refusal
// the next row is read; after the server's (which ends the cursor) the
// statement runs again.
TEST_F(CharsetText, WideReadsGiveEveryCharacterOrFailWith22018) {
  // Row per (column, value) the column's set holds; a NONE column gets the
  // value's UTF-8 bytes; one more holds byte 0x81 (no WIN1252 character),
  // one plain ASCII row follows each.
  struct TRow {
    const TColumn* Column;
    int Id;
    std::string Bytes;  // in the column's set (UTF-8 for a NONE column)
    std::string Text;   // the value as UTF-8
  };
  std::vector<TRow> rows;
  int id = 1;
  for (const TColumn& column : Columns) {
    std::vector<std::string> values(std::begin(Values), std::end(Values));
    if (std::string(column.Charset) == "NONE") values.push_back("\x81");
    for (const std::string& value : values) {
      if (!Holds(column.Charset, value)) continue;
      const std::string literal = std::string(column.Charset) == "NONE" ? "x'" + HexBytes(value) + "'"
                                                                        : "_UTF8 x'" + HexBytes(value) + "'";
      ASSERT_EQ(Oracle->Execute("INSERT INTO CS_TEXT (ID, " + std::string(column.Name) + ") VALUES (" +
                                std::to_string(id) + ", " + literal + ")"),
                "")
          << column.Name << " " << HexBytes(value);
      ASSERT_EQ(Oracle->Execute("INSERT INTO CS_TEXT (ID, " + std::string(column.Name) + ") VALUES (" +
                                std::to_string(id + 1) + ", 'plain')"),
                "");
      rows.push_back({&column, id, value, value});
      id += 2;
    }
  }
  for (const char* connection : Connections) {
    TOdbcSession session;
    ASSERT_TRUE(ConnectIn(session, connection));
    for (const TRow& row : rows) {
      const std::string charset = row.Column->Charset;
      // What the connection reads: a NONE column's bytes in its set (or
      // as UTF-8 on a NONE connection); any other value itself, where the
      // connection's set holds it.
      std::optional<std::string> expected;
      if (charset == "NONE")
        expected = AsText(connection, row.Bytes);
      else if (Holds(connection, row.Text))
        expected = row.Text;
      // Who refuses a value: the server, which cannot send it in the
      // connection's set (its fetch fails and ends the cursor), or the
      // driver, for bytes of a NONE column that are no text (the cursor
      // stays).
      const bool serverRefuses = !expected && charset != "NONE";
      for (TRead way : {TRead::Bound, TRead::Whole, TRead::Pieces}) {
        const std::size_t longest = way == TRead::Pieces ? std::max<std::size_t>(Utf16(row.Text).size(), 1) : 1;
        for (std::size_t units = 1; units <= longest; ++units) {
          SCOPED_TRACE(std::string(connection) + " connection, column " + row.Column->Name + ", value " +
                       HexBytes(row.Bytes) + ", " + ReadName(way) + (way == TRead::Pieces ? " of " + std::to_string(units) : ""));
          TOdbcStatement st(session);
          ASSERT_TRUE(st.Exec("SELECT " + std::string(row.Column->Name) + " FROM CS_TEXT WHERE ID IN (" +
                              std::to_string(row.Id) + ", " + std::to_string(row.Id + 1) + ") ORDER BY ID"));
          std::u16string text;
          std::string failedAt;
          const SQLRETURN rc = ReadWide(st, way, units, text, failedAt);
          if (!expected) {
            EXPECT_EQ(rc, SQL_ERROR) << Utf8(text);
            EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018") << failedAt << ": " << st.Diag();
          } else {
            ASSERT_EQ(rc, SQL_SUCCESS) << failedAt << ": " << st.Diag();
            EXPECT_EQ(HexBytes(Utf8(text)), HexBytes(*expected));
          }
          // The next row reads on after the driver's refusal; after the
          // server's, the statement runs again for it.
          if (serverRefuses) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(st))) << st.Diag();
            ASSERT_TRUE(st.Exec("SELECT " + std::string(row.Column->Name) + " FROM CS_TEXT WHERE ID = " +
                                std::to_string(row.Id + 1)));
          }
          std::u16string next;
          ASSERT_EQ(ReadWide(st, way == TRead::Bound ? TRead::Bound : TRead::Whole, units, next, failedAt), SQL_SUCCESS)
              << failedAt << ": " << st.Diag();
          EXPECT_EQ(next, u"plain");
        }
      }
    }
  }
}

// Wide text through an output parameter and through a positioned update on
// a WIN1252 and an ISO8859_1 connection: the procedure echoes the value
// whole, and the row the static cursor updates holds it, as the client
// library reads it; a character the set cannot hold is 22018 and the next
// call goes on.
TEST_F(CharsetText, WideTextThroughOutputParametersAndRowOperations) {
  ASSERT_EQ(Oracle->Execute("CREATE OR ALTER PROCEDURE CS_ECHO (A VARCHAR(12) CHARACTER SET WIN1252) "
                            "RETURNS (B VARCHAR(12) CHARACTER SET WIN1252) AS BEGIN B = A; END"),
            "");
  ASSERT_EQ(Oracle->Execute("INSERT INTO CS_TEXT (ID, W) VALUES (1, 'plain')"), "");
  for (const char* connection : {"WIN1252", "ISO8859_1"}) {
    SCOPED_TRACE(connection);
    ASSERT_EQ(Oracle->Execute("UPDATE CS_TEXT SET W = 'plain' WHERE ID = 1"), "");
    TOdbcSession session;
    ASSERT_TRUE(ConnectIn(session, connection));
    const std::string value = std::string(connection) == "WIN1252" ? "\xC3\xA9\xE2\x82\xAC" : "\xC3\xA9\xC3\xBC";
    for (const std::string& text : {value, std::string("\xCE\xA9")}) {
      const bool fits = Holds(connection, text);
      // The echo.
      TOdbcStatement call(session);
      std::u16string input = Utf16(text);
      char16_t output[16] = {};
      SQLLEN inputLength = static_cast<SQLLEN>(input.size() * 2);
      SQLLEN outputLength = 0;
      ASSERT_EQ(SQLBindParameter(call, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 12, 0, input.data(),
                                 inputLength, &inputLength),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(call, 2, SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, 12, 0, output, sizeof output,
                                 &outputLength),
                SQL_SUCCESS);
      const SQLRETURN rc = SQLExecDirect(call, Text("{call CS_ECHO(?, ?)}"), SQL_NTS);
      if (fits) {
        ASSERT_EQ(rc, SQL_SUCCESS) << call.Diag();
        EXPECT_EQ(HexBytes(Utf8(std::u16string(output, static_cast<std::size_t>(outputLength / 2)))), HexBytes(text));
      } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, call), "22018") << call.Diag();
      }
      // The positioned update of row 1's W.
      TOdbcStatement cursor(session);
      ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0)));
      ASSERT_TRUE(cursor.Exec("SELECT ID, W FROM CS_TEXT WHERE ID = 1"));
      SQLINTEGER id = 0;
      SQLLEN idLength = 0;
      char16_t name[16] = {};
      SQLLEN nameLength = 0;
      ASSERT_EQ(SQLBindCol(cursor, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
      ASSERT_EQ(SQLBindCol(cursor, 2, SQL_C_WCHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
      ASSERT_EQ(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << cursor.Diag();
      const std::string before = Stored(Columns[0], 1).value_or("<none>");
      std::copy(input.begin(), input.end(), name);
      nameLength = static_cast<SQLLEN>(input.size() * 2);
      const SQLRETURN update = SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
      if (fits) {
        ASSERT_TRUE(SQL_SUCCEEDED(update)) << cursor.Diag();
        EXPECT_EQ(HexBytes(Stored(Columns[0], 1).value_or("<none>")), HexBytes(text));
      } else {
        EXPECT_EQ(update, SQL_ERROR);
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, cursor), "22018") << cursor.Diag();
        EXPECT_EQ(Stored(Columns[0], 1).value_or("<none>"), before);
      }
    }
  }
  ASSERT_EQ(Oracle->Execute("DROP PROCEDURE CS_ECHO"), "");
}

// Narrow text passes as the connection's bytes: SQL_C_CHAR reads give the
// bytes the client library gives on a connection of the same set.
TEST_F(CharsetText, NarrowReadsPassTheConnectionsBytes) {
  ASSERT_EQ(Oracle->Execute("INSERT INTO CS_TEXT (ID, W, L, U, BW) VALUES (1, _UTF8 x'" + HexBytes("\xC3\xA9\xE2\x82\xAC") +
                            "', _UTF8 x'" + HexBytes("\xC3\xA9\xC3\xBC") + "', _UTF8 x'" + HexBytes("\xC3\xA9") + "', _UTF8 x'" +
                            HexBytes("\xE2\x82\xAC") + "')"),
            "");
  for (const char* connection : {"UTF8", "WIN1252", "ISO8859_1"}) {
    IscOracle::TIscConnection oracle(FirebirdTestServer::DatabasePath(), connection);
    ASSERT_TRUE(oracle.Attached()) << oracle.Error();
    TOdbcSession session;
    ASSERT_TRUE(ConnectIn(session, connection));
    for (const char* column : {"W", "L", "U", "BW"}) {
      SCOPED_TRACE(std::string(connection) + " connection, column " + column);
      const std::string value = std::string(column)[0] == 'B' ? "CAST(" + std::string(column) + " AS VARCHAR(12))"
                                                              : std::string(column);
      const std::optional<std::string> client = oracle.Text("SELECT " + value + " FROM CS_TEXT WHERE ID = 1");
      TOdbcStatement st(session);
      ASSERT_TRUE(st.Exec("SELECT " + value + " FROM CS_TEXT WHERE ID = 1"));
      ASSERT_EQ(SQLFetch(st), client ? SQL_SUCCESS : SQL_ERROR) << st.Diag() << oracle.Error();
      if (!client) {
        // The server cannot give the value in this set: it says so to both.
        EXPECT_EQ(FirstState(SQL_HANDLE_STMT, st), "22018");
        continue;
      }
      char buffer[64] = {};
      SQLLEN length = 0;
      ASSERT_EQ(SQLGetData(st, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << st.Diag();
      EXPECT_EQ(HexBytes(std::string(buffer, static_cast<std::size_t>(length))), HexBytes(*client));
    }
  }
}

// The driver's single-byte sets are the server's: every byte of every set
// decodes to the character the server's own conversion to UTF8 gives it
// (a byte the server maps to U+0000 above 0x7F is no character), and every
// character encodes back to its byte.
TEST_F(CharsetText, SingleByteSetsAreTheServers) {
  int checked = 0;
  for (int id = 0; id < ZQNCall::CharsetCount; ++id) {
    const TCharsetMap& set = ZQNCall::GDSCharsets[id];
    if (set.BytesPerChar != 1 || id <= 1 || std::string(set.Name).find_first_of(" ") != std::string::npos) continue;
    SCOPED_TRACE(set.Name);
    const TTextCharset* converter = ZQNTextCharsets::ForCharset(id);
    ASSERT_NE(converter, nullptr);
    ASSERT_TRUE(converter->IsSingleByte());
    // ASCII refuses its upper half as a whole: the lower half alone.
    const int last = std::string(set.Name) == "ASCII" ? 0x7F : 0xFF;
    std::string all;
    for (int b = 1; b <= last; ++b) all += static_cast<char>(b);
    const std::optional<std::string> server =
        Oracle->Text("SELECT CAST(_" + std::string(set.Name) + " x'" + HexBytes(all) + "' AS VARCHAR(255) CHARACTER SET UTF8) FROM RDB$DATABASE");
    ASSERT_TRUE(server.has_value()) << Oracle->Error();
    const std::u16string expected = Utf16(*server);
    ASSERT_EQ(expected.size(), all.size());
    for (int b = 1; b <= last; ++b) {
      const char byte = static_cast<char>(b);
      WideString decoded;
      const bool ok = converter->Decode(&byte, 1, decoded);
      const char16_t serverChar = expected[static_cast<std::size_t>(b - 1)];
      if (serverChar == 0 && b >= 0x80) {
        EXPECT_FALSE(ok) << "byte " << b << " is no character of the server's set";
        continue;
      }
      ASSERT_TRUE(ok) << "byte " << b;
      EXPECT_EQ(decoded, std::u16string(1, serverChar)) << "byte " << b;
      // Back to its byte, or to the first byte of a character two bytes
      // share.
      std::string encoded;
      EXPECT_TRUE(converter->Encode(decoded.data(), decoded.size(), encoded)) << "byte " << b;
      const std::size_t first = expected.find(serverChar);
      EXPECT_EQ(encoded, std::string(1, static_cast<char>(first + 1))) << "byte " << b;
      ++checked;
    }
    if (last == 0x7F) {
      const char high = '\xE9';
      WideString decoded;
      EXPECT_FALSE(converter->Decode(&high, 1, decoded));
    }
  }
  EXPECT_GT(checked, 30 * 200);
}

// pyodbc with its default settings (wide text both ways) on a WIN1252
// database and connection: every character of the set round-trips, and a
// character the set cannot hold is refused with 22018.
TEST_F(CharsetText, PyodbcOnAWin1252Database) {
  BRELIX_REQUIRE(ProgramExists("/usr/bin/python3"), "/usr/bin/python3 is not installed");
  const std::string database = CharsetDatabase("WIN1252");
  ASSERT_FALSE(database.empty()) << "a WIN1252 database could not be made";
  ConnTest::TTempOdbcIni ini(OdbcInstText(), "[BrelixWin1252]\nDriver=Brelix Firebird Test\nData Source=" +
                                                 FirebirdTestServer::Host() + "\nPort=" + FirebirdTestServer::Port() +
                                                 "\nDatabase=" + database + "\nCharacter Set=WIN1252\n");
  const TTempFile script("script.py", R"PY(
import sys
import pyodbc
connection = pyodbc.connect("DSN=BrelixWin1252;UID=%s;PWD=%s" % (sys.argv[1], sys.argv[2]))
cursor = connection.cursor()
cursor.execute("RECREATE TABLE CS_PY (ID INTEGER, T VARCHAR(40), B BLOB SUB_TYPE TEXT)")
connection.commit()
text = "Zürich € Œuvre – “quoted” ÿ"
cursor.execute("INSERT INTO CS_PY (ID, T, B) VALUES (1, ?, ?)", text, text * 100)
connection.commit()
row = cursor.execute("SELECT T, B, OCTET_LENGTH(T) FROM CS_PY WHERE ID = 1").fetchone()
print("read", repr(row[0]), len(row[1]), row[2])
assert row[0] == text, row[0]
assert row[1] == text * 100
assert row[2] == len(text), row[2]
try:
    cursor.execute("INSERT INTO CS_PY (ID, T) VALUES (2, ?)", "Ω")
    raise SystemExit("a character WIN1252 cannot hold was stored")
except pyodbc.Error as error:
    print("refused", error.args[0])
    assert error.args[0] == "22018", error
cursor.execute("INSERT INTO CS_PY (ID, T) VALUES (3, ?)", "ok")
assert cursor.execute("SELECT COUNT(*) FROM CS_PY").fetchone()[0] == 2
cursor.execute("DROP TABLE CS_PY")
connection.commit()
connection.close()
print("WIN1252 OK")
)PY");
  std::string output;
  const int status = RunPython(script, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("WIN1252 OK"), std::string::npos) << output;
}

}  // namespace charset_text_test
