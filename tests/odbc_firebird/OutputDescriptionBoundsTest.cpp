// Long text and binary outputs through the unixODBC driver manager against
// the test server: output parameters of {call P(?, ?)}, EXECUTE PROCEDURE,
// INSERT ... RETURNING and UPDATE ... RETURNING, and a selected column on
// both client roads, of CHAR and VARCHAR up to 32,767 characters in
// WIN1252, ISO8859_1, NONE, OCTETS and UTF8, on UTF8, WIN1252 and NONE
// connections, read as SQL_C_CHAR, SQL_C_WCHAR or SQL_C_BINARY into
// buffers larger and smaller than the value. Each case runs in a child
// copy of the test program, so a case that ends the process fails alone;
// the child reports the call's answer, the indicator, the buffer and
// whether the bytes past the buffer stayed untouched, and runs the
// statement once more on the same handle. The parent checks them against
// the client library's own reading of the same value on a connection of
// the same character set (IscOracle):
//   - a value that fits the buffer arrives whole (SQL_SUCCESS, the
//     indicator its length);
//   - a longer one is cut to the buffer with 01004, the indicator giving
//     its whole length, nothing written past the buffer;
//   - a value the server itself cannot send in the connection's character
//     set (more than 8,191 characters of a single-byte set in a UTF8
//     message) is the server's 22001, as the client library's own reading
//     is;
//   - the next execution on the handle succeeds.
// KnownFault_ asks for what the server cannot send on a UTF8 connection:
// a single-byte value of more than 8,191 characters, whole (a CHAR with
// all its blanks), as the client library reads it on a WIN1252
// connection and as the test made it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/firebird/ZQNChildProgram.h"
#include "tests/odbc_firebird/IscOracle.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/UnicodeText.h"

// This file's own names: test files compile several to one translation unit.
namespace output_description_bounds_test {

using namespace OdbcTest;

namespace {

constexpr const char* ChildTest = "LongTextOutputsChild.DISABLED_Run";
constexpr const char* CaseVariable = "BRELIX_LONG_OUTPUT_CASE";
constexpr const char* ReportVariable = "BRELIX_LONG_OUTPUT_REPORT";
constexpr const char* InsertTable = "ODBC_LTO_INS";
constexpr const char* UpdateTable = "ODBC_LTO_UPD";  // one row

// A CHAR or VARCHAR of a character set: the output of a procedure
// ODBC_LTO_<C|V><length>_<set> (K INTEGER) RETURNS (O ...) whose
// value is K - 1 letters 'x' and a last non-ASCII character (é, the byte
// E9 in OCTETS and NONE), and of the same expression after RETURNING.
struct TColumn {
  const char* Type;
  const char* Charset;
  int Length;
};

constexpr TColumn C8191Win{"CHAR", "WIN1252", 8191};
constexpr TColumn C8192Win{"CHAR", "WIN1252", 8192};
constexpr TColumn V8192Win{"VARCHAR", "WIN1252", 8192};
constexpr TColumn C32767Win{"CHAR", "WIN1252", 32767};
constexpr TColumn V32765Win{"VARCHAR", "WIN1252", 32765};
constexpr TColumn V16383Iso{"VARCHAR", "ISO8859_1", 16383};
constexpr TColumn V32765None{"VARCHAR", "NONE", 32765};
constexpr TColumn C32767Octets{"CHAR", "OCTETS", 32767};
constexpr TColumn C8191Utf8{"CHAR", "UTF8", 8191};
constexpr TColumn V8191Utf8{"VARCHAR", "UTF8", 8191};
constexpr TColumn Columns[] = {C8191Win,   C8192Win,   V8192Win,     C32767Win, V32765Win,
                               V16383Iso, V32765None, C32767Octets, C8191Utf8, V8191Utf8};

enum class TForm { Call, Execute, Insert, Update, Select, SelectIsc };
enum class TTarget { Narrow, Wide, Binary };  // SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY

struct TCase {
  const char* Connection;  // the connection's character set
  TForm Form;
  TColumn Column;
  int Characters;  // K: the value's characters
  TTarget Target;
  SQLULEN ColumnSize;
  SQLLEN BufferLength;
};

// The cases: the output descriptions that did not fit a variable's 16-bit
// length (characters x 4 on UTF8, the application's buffer length, a
// column size of 0 or 2^31 - 1), the width of a UTF8 column's text on a
// NONE connection, and application buffers shorter than the value.
const TCase Cases[] = {
    {"UTF8", TForm::Call, C8191Win, 8191, TTarget::Narrow, 8191, 70000},
    {"UTF8", TForm::Call, C8192Win, 10, TTarget::Narrow, 8192, 8193},
    {"UTF8", TForm::Call, C8192Win, 10, TTarget::Wide, 8192, 70000},
    {"UTF8", TForm::Execute, C8192Win, 10, TTarget::Narrow, 8192, 70000},
    {"UTF8", TForm::Insert, C8192Win, 10, TTarget::Wide, 8192, 70000},
    {"UTF8", TForm::Insert, V32765Win, 8191, TTarget::Narrow, 32765, 70000},
    {"UTF8", TForm::Update, V16383Iso, 8191, TTarget::Wide, 16383, 70000},
    {"UTF8", TForm::Call, C32767Win, 8192, TTarget::Narrow, 32767, 70000},
    {"UTF8", TForm::Call, V32765None, 32765, TTarget::Narrow, 32765, 70000},
    {"UTF8", TForm::Call, C32767Octets, 32767, TTarget::Binary, 32767, 70000},
    {"UTF8", TForm::Call, V8191Utf8, 8191, TTarget::Wide, 8191, 70000},
    {"WIN1252", TForm::Call, C32767Win, 32767, TTarget::Narrow, 32767, 70000},
    {"WIN1252", TForm::Call, C32767Win, 32767, TTarget::Wide, 32767, 70000},
    {"WIN1252", TForm::Call, V8192Win, 8192, TTarget::Narrow, 8192, 70000},
    {"WIN1252", TForm::Execute, V32765Win, 32765, TTarget::Wide, 32765, 70000},
    {"NONE", TForm::Call, C8191Utf8, 10, TTarget::Wide, 8191, 70000},
    {"NONE", TForm::Insert, V8191Utf8, 8191, TTarget::Wide, 8191, 70000},
    {"NONE", TForm::Call, V32765Win, 32765, TTarget::Narrow, 32765, 70000},
    {"UTF8", TForm::Call, C8191Win, 10, TTarget::Narrow, 0, 0},
    {"UTF8", TForm::Call, V8192Win, 8191, TTarget::Narrow, 8192, 100},
    {"UTF8", TForm::Call, V8192Win, 8191, TTarget::Wide, 8192, 100},
    {"WIN1252", TForm::Call, V8192Win, 10, TTarget::Wide, 8192, 7},
    {"WIN1252", TForm::Call, C32767Octets, 32767, TTarget::Binary, 32767, 100},
    {"UTF8", TForm::Call, V8192Win, 10, TTarget::Narrow, 2147483647, 70000},
    {"UTF8", TForm::Select, C32767Win, 8191, TTarget::Wide, 32767, 70000},
    {"UTF8", TForm::SelectIsc, C32767Win, 8191, TTarget::Narrow, 32767, 70000},
    {"WIN1252", TForm::SelectIsc, C32767Win, 32767, TTarget::Wide, 32767, 70000},
};

// The values a UTF8 connection does not get today: more than 8,191
// characters of WIN1252 (the server's own message holds the place in
// UTF-8, at most 32,764 bytes, and answers 22001 for a longer value; a
// CHAR loses its blanks beyond 8,191), of each form, narrow and wide,
// into buffers larger and smaller than the value.
const TCase FaultCases[] = {
    {"UTF8", TForm::Call, C8192Win, 8192, TTarget::Narrow, 8192, 70000},
    {"UTF8", TForm::Call, C8192Win, 10, TTarget::Wide, 8192, 70000},
    {"UTF8", TForm::Execute, C32767Win, 16383, TTarget::Narrow, 32767, 70000},
    {"UTF8", TForm::Call, C32767Win, 32767, TTarget::Wide, 32767, 70000},
    {"UTF8", TForm::Insert, V8192Win, 8192, TTarget::Wide, 8192, 70000},
    {"UTF8", TForm::Insert, V32765Win, 32765, TTarget::Narrow, 32765, 70000},
    {"UTF8", TForm::Insert, C32767Win, 32767, TTarget::Narrow, 32767, 100},
    {"UTF8", TForm::Update, V32765Win, 16383, TTarget::Wide, 32765, 100},
    {"UTF8", TForm::Call, V32765Win, 32765, TTarget::Narrow, 32765, 4096},
    {"UTF8", TForm::Execute, V32765Win, 16383, TTarget::Wide, 32765, 3001},
    {"UTF8", TForm::Select, C32767Win, 32767, TTarget::Narrow, 32767, 70000},
    {"UTF8", TForm::SelectIsc, V32765Win, 16383, TTarget::Wide, 32765, 70000},
};

std::string ProcedureName(const TColumn& c) {
  return std::string("ODBC_LTO_") + c.Type[0] + std::to_string(c.Length) + "_" + c.Charset;
}

std::string Declared(const TColumn& c) {
  return std::string(c.Type) + "(" + std::to_string(c.Length) + ") CHARACTER SET " + c.Charset;
}

// The value of k characters (k an expression) in the column's set.
std::string ValueExpression(const TColumn& c, const std::string& k) {
  const std::string set = c.Charset;
  const std::string last = set == "UTF8"     ? "CAST(x'C3A9' AS VARCHAR(1) CHARACTER SET UTF8)"
                           : set == "OCTETS" ? "x'E9'"
                                             : "CAST(x'E9' AS VARCHAR(1) CHARACTER SET " + set + ")";
  return "RPAD(_" + set + " '', " + k + " - 1, _" + set + " 'x') || " + last;
}

// The statement of a case; its first marker is K, its second (or the
// selected column) the value.
std::string StatementText(const TCase& c) {
  const std::string procedure = ProcedureName(c.Column);
  const std::string returning = " RETURNING CAST(" + ValueExpression(c.Column, "ID") + " AS " + Declared(c.Column) + ")";
  switch (c.Form) {
    case TForm::Call: return "{call " + procedure + "(?, ?)}";
    case TForm::Execute: return "EXECUTE PROCEDURE " + procedure + " ?";
    case TForm::Insert: return std::string("INSERT INTO ") + InsertTable + " (ID) VALUES (?)" + returning;
    case TForm::Update: return std::string("UPDATE ") + UpdateTable + " SET ID = ?" + returning;
    case TForm::Select:
    case TForm::SelectIsc: return "SELECT O FROM " + procedure + "(?)";
  }
  return std::string();
}

// The client library's reading of the same value.
std::string OracleText(const TCase& c) {
  if (c.Form == TForm::Insert || c.Form == TForm::Update)
    return "SELECT CAST(" + ValueExpression(c.Column, std::to_string(c.Characters)) + " AS " + Declared(c.Column) +
           ") FROM RDB$DATABASE";
  return "SELECT O FROM " + ProcedureName(c.Column) + "(" + std::to_string(c.Characters) + ")";
}

std::string Label(const TCase& c) {
  static const char* const forms[] = {"call", "EXECUTE PROCEDURE", "INSERT RETURNING", "UPDATE RETURNING",
                                      "SELECT", "SELECT (isc_ functions)"};
  static const char* const targets[] = {"SQL_C_CHAR", "SQL_C_WCHAR", "SQL_C_BINARY"};
  return std::string(c.Connection) + " connection, " + forms[static_cast<int>(c.Form)] + ", " + Declared(c.Column) +
         ", " + std::to_string(c.Characters) + " characters as " + targets[static_cast<int>(c.Target)] +
         ", column size " + std::to_string(c.ColumnSize) + ", buffer " + std::to_string(c.BufferLength);
}

// The server sends the text of the place in UTF-8: a UTF8 connection's
// text of any set but NONE and OCTETS, or a UTF8 column's on a NONE
// connection.
bool Utf8Place(const TCase& c) {
  const std::string connection = c.Connection;
  const std::string set = c.Column.Charset;
  if (connection == "UTF8") return set != "NONE" && set != "OCTETS";
  return connection == "NONE" && set == "UTF8";
}

// What the application's buffer should receive for the oracle's bytes: a
// CHAR of a UTF-8 place arrives padded to 4 bytes a character and keeps
// its characters (len / 4); SQL_C_WCHAR takes UTF-16 (the test's values
// hold letters, blanks and é only, which Latin-1 decodes as the
// single-byte sets do).
std::string Expected(const TCase& c, std::string bytes) {
  if (Utf8Place(c) && std::string(c.Column.Type) == "CHAR") {
    const std::size_t keep = bytes.size() / 4;
    std::size_t end = 0;
    for (std::size_t chars = 0; end < bytes.size(); ++end) {
      if ((static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) continue;
      if (chars++ == keep) break;
    }
    bytes.resize(end);
  }
  if (c.Target != TTarget::Wide) return bytes;
  std::u16string wide;
  if (Utf8Place(c)) {
    wide = UnicodeText::Utf16(UnicodeText::FromUtf8(bytes));
  } else {
    for (char b : bytes) wide += static_cast<char16_t>(static_cast<unsigned char>(b));
  }
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// The value a case's statement makes, in the column's single-byte set:
// K - 1 letters 'x' and an é (E9), a CHAR padded with blanks to its
// length.
std::string Made(const TCase& c) {
  std::string value(static_cast<std::size_t>(c.Characters - 1), 'x');
  value += '\xE9';
  if (std::string(c.Column.Type) == "CHAR") value.resize(static_cast<std::size_t>(c.Column.Length), ' ');
  return value;
}

// What the application's buffer of a UTF8 connection should receive for
// a WIN1252 value (letters, blanks and é only, which Latin-1 decodes as
// WIN1252 does): its UTF-8 or UTF-16 form.
std::string FromWin1252(const TCase& c, const std::string& bytes) {
  std::u32string text;
  for (char b : bytes) text += static_cast<char32_t>(static_cast<unsigned char>(b));
  if (c.Target == TTarget::Narrow) return UnicodeText::Utf8(text);
  const std::u16string wide = UnicodeText::Utf16(text);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// What a child reports: the call's answer, first SQLSTATE and
// diagnostics, the indicator, the buffer's bytes as the call left them,
// whether the guard bytes past the buffer stayed as they were, and the
// next execution's answer.
struct TReport {
  bool Read = false;
  int Answer = 0;
  std::string State;
  std::string Diagnostics;  // every record, "STATE message", on one line
  long long Indicator = 0;
  bool GuardKept = false;
  int NextAnswer = 0;
  std::string Buffer;
};

constexpr std::size_t GuardBytes = 64;
constexpr unsigned char GuardByte = 0x5A;

TReport ReadReport(const std::string& path) {
  TReport report;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!std::getline(in, header)) return report;
  char state[16] = {};
  int guard = 0;
  if (std::sscanf(header.c_str(), "%d %15s %lld %d %d", &report.Answer, state, &report.Indicator, &guard,
                  &report.NextAnswer) != 5)
    return report;
  report.State = state;
  report.GuardKept = guard == 1;
  if (!std::getline(in, report.Diagnostics)) return report;
  report.Buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  report.Read = true;
  return report;
}

// The case a child runs: "F<i>" for FaultCases[i], "<i>" for Cases[i].
std::string CaseKey(bool fault, std::size_t i) { return (fault ? "F" : "") + std::to_string(i); }

const TCase& CaseOf(const char* key) {
  if (key[0] == 'F') return FaultCases[std::strtoul(key + 1, nullptr, 10)];
  return Cases[std::strtoul(key, nullptr, 10)];
}

}  // namespace

// The child: one case, straight through the driver manager; the report
// is written before the statement is run again.
TEST(LongTextOutputsChild, DISABLED_Run) {
  if (ZQNChildProgram::Mode() == nullptr) GTEST_SKIP() << "run only as a child program";
  const char* key = std::getenv(CaseVariable);
  const char* reportPath = std::getenv(ReportVariable);
  if (key == nullptr || reportPath == nullptr) std::exit(20);
  const TCase& c = CaseOf(key);
  TOdbcSession session;
  if (!session.ConnectString(std::string("Character Set=") + c.Connection)) std::exit(21);
  TOdbcStatement st(session);
  const bool fixed = std::string(c.Column.Type) == "CHAR";
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = fixed ? SQL_CHAR : SQL_VARCHAR;
  if (c.Target == TTarget::Wide) {
    cType = SQL_C_WCHAR;
    sqlType = fixed ? SQL_WCHAR : SQL_WVARCHAR;
  } else if (c.Target == TTarget::Binary) {
    cType = SQL_C_BINARY;
    sqlType = fixed ? SQL_BINARY : SQL_VARBINARY;
  }
  std::vector<unsigned char> buffer(static_cast<std::size_t>(c.BufferLength) + GuardBytes, GuardByte);
  SQLINTEGER k = c.Characters;
  SQLLEN kLength = 0;
  SQLLEN indicator = -77;
  if (!SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &kLength)))
    std::exit(22);
  const bool select = c.Form == TForm::Select || c.Form == TForm::SelectIsc;
  const SQLRETURN bound =
      select ? SQLBindCol(st, 1, cType, buffer.data(), c.BufferLength, &indicator)
             : SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, cType, sqlType, c.ColumnSize, 0, buffer.data(),
                                c.BufferLength, &indicator);
  if (!SQL_SUCCEEDED(bound)) std::exit(23);
  const std::string text = StatementText(c);
  auto run = [&] {
    SQLRETURN rc = SQLExecDirect(st, Text(text), SQL_NTS);
    if (select && SQL_SUCCEEDED(rc)) rc = SQLFetch(st);
    return rc;
  };
  const SQLRETURN answer = run();
  std::string state = FirstState(SQL_HANDLE_STMT, st);
  if (state.empty()) state = "-";
  bool guardKept = true;
  for (std::size_t i = 0; i < GuardBytes; ++i)
    guardKept = guardKept && buffer[static_cast<std::size_t>(c.BufferLength) + i] == GuardByte;
  const long long reported = indicator;
  const std::string delivered(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(c.BufferLength));
  std::string diagnostics = st.Diag();
  for (char& ch : diagnostics)
    if (ch == '\n') ch = ' ';
  SQLFreeStmt(st, SQL_CLOSE);
  // The next execution on the same handle, with a short value.
  k = 10;
  const SQLRETURN next = run();
  SQLFreeStmt(st, SQL_CLOSE);
  std::FILE* report = std::fopen(reportPath, "wb");
  if (report == nullptr) std::exit(24);
  std::fprintf(report, "%d %s %lld %d %d\n%s\n", answer, state.c_str(), reported, guardKept ? 1 : 0, next,
               diagnostics.c_str());
  std::fwrite(delivered.data(), 1, delivered.size(), report);
  std::fclose(report);
  ZQNChildProgram::ExitChild();
}

class LongTextOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Unusable().empty()) return;
    for (const TColumn& c : Columns)
      ASSERT_TRUE(RunDDL("CREATE OR ALTER PROCEDURE " + ProcedureName(c) + " (K INTEGER) RETURNS (O " + Declared(c) +
                         ") AS BEGIN O = " + ValueExpression(c, "K") + "; SUSPEND; END"));
    ASSERT_TRUE(CreateSuiteTable(InsertTable, "ID INTEGER"));
    ASSERT_TRUE(CreateSuiteTable(UpdateTable, "ID INTEGER"));
    ASSERT_TRUE(RunDDL(std::string("INSERT INTO ") + UpdateTable + " (ID) VALUES (0)"));
  }
  static void TearDownTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    for (const TColumn& c : Columns) RunDDL("DROP PROCEDURE " + ProcedureName(c));
    DropSuiteTable(InsertTable);
    DropSuiteTable(UpdateTable);
  }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }

  struct TRun {
    ZQNChildProgram::TResult Result;
    TReport Report;
  };

  // Every case of the table in a child, a few at a time.
  template <std::size_t N>
  static std::vector<TRun> RunChildren(const TCase (&cases)[N], bool fault) {
    std::vector<TRun> runs(N);
    constexpr std::size_t together = 4;
    for (std::size_t first = 0; first < N; first += together) {
      std::vector<std::future<TRun>> batch;
      for (std::size_t i = first; i < std::min(N, first + together); ++i)
        batch.push_back(std::async(std::launch::async, [&cases, fault, i] {
          char path[] = "/tmp/brelix_long_output_XXXXXX";
          const int fd = mkstemp(path);
          if (fd >= 0) close(fd);
          std::vector<std::string> environment{std::string(CaseVariable) + "=" + CaseKey(fault, i),
                                               std::string(ReportVariable) + "=" + path};
          if (cases[i].Form == TForm::SelectIsc) environment.push_back("BRELIX_FB_ISC_ONLY=1");
          TRun run;
          run.Result = ZQNChildProgram::Run(ChildTest, "run", environment);
          run.Report = ReadReport(path);
          unlink(path);
          return run;
        }));
      for (std::size_t i = first; i < std::min(N, first + together); ++i) runs[i] = batch[i - first].get();
    }
    return runs;
  }

  // The oracle's attachment of a character set, one per set.
  IscOracle::TIscConnection& Oracle(const std::string& charset) {
    std::unique_ptr<IscOracle::TIscConnection>& oracle = Oracles[charset];
    if (!oracle) oracle = std::make_unique<IscOracle::TIscConnection>(FirebirdTestServer::DatabasePath(), charset);
    return *oracle;
  }

  // A child's run: it ended by itself, nothing was written past the
  // buffer, and the next execution succeeded.
  static ::testing::AssertionResult RanThrough(const TRun& run) {
    if (!WIFEXITED(run.Result.Status))
      return ::testing::AssertionFailure() << "the child ended by signal " << WTERMSIG(run.Result.Status);
    if (!run.Result.ExitedWithZero() || !run.Result.Finished || !run.Report.Read)
      return ::testing::AssertionFailure()
             << "child exit status " << WEXITSTATUS(run.Result.Status)
             << " (20: no case, 21: connect, 22/23: bind, 24: report; other: the sanitizer's report)";
    const TReport& report = run.Report;
    if (!report.GuardKept) return ::testing::AssertionFailure() << "bytes written past the application's buffer";
    if (!SQL_SUCCEEDED(report.NextAnswer))
      return ::testing::AssertionFailure() << "the next execution on the handle answered " << report.NextAnswer;
    return ::testing::AssertionSuccess();
  }

  // The value arrived as expected: whole, or cut to the buffer with 01004
  // and its whole length.
  static void CheckValue(const TCase& c, const TReport& report, const std::string& expected) {
    const std::size_t terminator = c.Target == TTarget::Narrow ? 1 : c.Target == TTarget::Wide ? 2 : 0;
    const std::size_t room = static_cast<std::size_t>(c.BufferLength);
    const bool fits = expected.size() + terminator <= room;
    EXPECT_EQ(report.Indicator, static_cast<long long>(expected.size()));
    if (fits) {
      EXPECT_EQ(report.Answer, SQL_SUCCESS) << report.Diagnostics;
      EXPECT_TRUE(report.Buffer.compare(0, expected.size(), expected) == 0) << "the value differs";
      return;
    }
    EXPECT_EQ(report.Answer, SQL_SUCCESS_WITH_INFO) << report.Diagnostics;
    EXPECT_EQ(report.State, "01004") << report.Diagnostics;
    // As much as fits with its terminator: whole characters of UTF-16.
    std::size_t kept = room >= terminator ? room - terminator : 0;
    if (c.Target == TTarget::Wide) kept &= ~static_cast<std::size_t>(1);
    EXPECT_TRUE(report.Buffer.compare(0, kept, expected, 0, kept) == 0) << "the part in the buffer differs";
    if (terminator > 0 && room >= terminator) {
      EXPECT_EQ(report.Buffer.substr(kept, terminator), std::string(terminator, '\0'));
    }
  }

  std::map<std::string, std::unique_ptr<IscOracle::TIscConnection>> Oracles;
};

TEST_F(LongTextOutputs, ArriveWholeOrCutWithTheirLengthAndNothingPastTheBuffer) {
  const std::vector<TRun> runs = RunChildren(Cases, false);
  // Each case on its own: a failed assertion ends only its case.
  auto check = [&](std::size_t i) {
    const TCase& c = Cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + Label(c));
    const TReport& report = runs[i].Report;
    ASSERT_TRUE(RanThrough(runs[i]));
    IscOracle::TIscConnection& oracle = Oracle(c.Connection);
    ASSERT_TRUE(oracle.Attached()) << oracle.Error();
    const std::optional<std::string> read = oracle.Text(OracleText(c));
    if (!read) {
      // The server cannot send the value in the connection's set: the
      // client library gets its 22001 too.
      ASSERT_NE(oracle.Error().find("22001"), std::string::npos) << oracle.Error();
      EXPECT_EQ(report.Answer, SQL_ERROR);
      EXPECT_EQ(report.State, "22001") << report.Diagnostics;
      return;
    }
    CheckValue(c, report, Expected(c, *read));
  };
  for (std::size_t i = 0; i < runs.size(); ++i) check(i);
}

// A UTF8 connection's single-byte values of more than 8,191 characters
// arrive whole: what the client library reads on a WIN1252 connection (the
// value as the statement made it) in the connection's UTF-8, or in UTF-16.
TEST_F(LongTextOutputs, KnownFault_SingleByteTextOver8191CharactersOnUtf8Connection) {
  const std::vector<TRun> runs = RunChildren(FaultCases, true);
  auto check = [&](std::size_t i) {
    const TCase& c = FaultCases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + Label(c));
    IscOracle::TIscConnection& oracle = Oracle("WIN1252");
    ASSERT_TRUE(oracle.Attached()) << oracle.Error();
    const std::optional<std::string> read = oracle.Text(OracleText(c));
    ASSERT_TRUE(read.has_value()) << oracle.Error();
    ASSERT_TRUE(*read == Made(c)) << "the client library reads another value than the statement made";
    ASSERT_TRUE(RanThrough(runs[i]));
    CheckValue(c, runs[i].Report, FromWin1252(c, *read));
  };
  for (std::size_t i = 0; i < runs.size(); ++i) check(i);
}

}  // namespace output_description_bounds_test
