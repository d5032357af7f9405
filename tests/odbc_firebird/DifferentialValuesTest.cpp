// Every value exact: a differential test of the driver's conversions
// against the Firebird client library's own reading and writing of the same
// rows, seeded and replayable.
//
// For each seed, in four databases whose default character set is UTF8,
// WIN1252, ISO8859_1 and NONE, through connections of each of those
// character sets (text columns on all sixteen pairs, the other types on
// the database's own character set), and for every Firebird 3 type
// (SMALLINT, INTEGER, BIGINT, NUMERIC and DECIMAL of each storage and the
// scale edges, FLOAT, DOUBLE PRECISION, BOOLEAN, DATE, TIME, TIMESTAMP,
// CHAR, VARCHAR, text blobs, OCTETS strings, binary blobs):
//   - reading: values (their edges and random ones) are written through the
//     client library's isc_ functions, read back the same way, and read
//     through the driver with SQLGetData into every C type that applies,
//     with short buffers too; each answer (value, length or indicator,
//     SQLSTATE) is compared with what the ODBC conversion rules make of
//     the client library's value;
//   - writing: values of every C type that applies (in range and out of
//     it, text that is no value, number text at its edges: past 19, 64
//     and 300 digits, exponents, points, words, blanks and tabs, halfway
//     cases; data at execution in pieces, numbers
//     declared NUMERIC or DECIMAL of scales and precisions smaller and
//     larger than the column's) and SQL literals are inserted through the
//     driver, and what the client library reads back (or the SQLSTATE) is
//     compared with the ODBC rules' answer;
//   - parameter arrays: the text values (and the declared numbers) again
//     as arrays of a few rows on every connection, NONE included, each row
//     judged as its single write; a wide-text row the character set cannot
//     hold must fail alone (22018) with nothing of its array stored;
//   - cursor writes: a sample of the single writes (every C type among
//     them) again through SQLSetPos (SQL_UPDATE, SQL_ADD) and
//     SQLBulkOperations (SQL_ADD, SQL_UPDATE_BY_BOOKMARK) on static,
//     keyset-driven and dynamic cursors, prepared and run directly, over
//     the column's table and a twin without a key, judged by the rules and
//     against the same value's parameter write.
// The oracle (DifferentialOracle.h) knows the ODBC rules and nothing of
// the driver. An answer that differs fails unless the table of deliberate
// choices (DifferentialOracle.h) names it, with its reason.
//
// Cases are grouped by the fault they would show; each group is a test of
// its own, so one fault's cases fail in its own test. A failure prints the
// seed, the databases and connection, the value, the C type and the calls.
//
// BRELIX_DIFF_SEEDS chooses the seeds: a count ("40": seeds 1 to 40), a
// range ("100-140") or a list ("7,9"); CI runs the short fixed set below.
// BRELIX_DIFF_VALUES sets the random values per type and seed beside the
// edges (default 4), BRELIX_DIFF_CURSOR_CASES the values written through
// cursors per column and connection (default 24; 0: all). BRELIX_DIFF_REPORT names a file that receives every
// difference (the tests show the first 40 of each group).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/odbc_firebird/DifferentialCases.h"
#include "tests/odbc_firebird/DifferentialOracle.h"
#include "tests/odbc_firebird/IscClient.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/SeedList.h"

// This file's own names: test files compile several to one translation unit.
namespace differential_values_test {

using namespace OdbcTest;
using namespace DifferentialText;
using namespace DifferentialOracle;
using namespace DifferentialCases;
using IscClient::TIscKind;
using IscClient::TIscValue;

namespace {

// The seeds CI runs.
const char* const CiSeeds = "1";

std::vector<uint64_t> Seeds() { return SeedsFromEnvironment("BRELIX_DIFF_SEEDS", CiSeeds); }
int RandomValues() {
  const char* given = std::getenv("BRELIX_DIFF_VALUES");
  return given && *given ? std::atoi(given) : 4;
}
// The values written through cursors per column and connection (a sample
// of the single writes, every C type among them); 0: all of them.
int CursorCases() {
  const char* given = std::getenv("BRELIX_DIFF_CURSOR_CASES");
  return given && *given ? std::atoi(given) : 24;
}

// ---- the databases ----------------------------------------------------

struct TDatabase {
  TCharset Charset;
  std::string Path;  // host/port:file
  bool Made = false;
};

std::string Tables(const TColumn& c) { return std::string("DV_") + c.Name; }
// The column's table without a key, for the rows written through cursors:
// their statements find a row by all its values but blobs.
std::string KeylessTable(const TColumn& c) { return std::string("DVK_") + c.Name; }

// The four databases of the run, made once per process and dropped at its
// end (listed for the server script's clean-up after a crash).
class TDatabases {
 public:
  ~TDatabases() { DropAll(); }
  std::string Make() {
    const std::string dataDir = FirebirdTestServer::Env("BRELIX_FB_DATA_DIR", "");
    if (dataDir.empty()) return "BRELIX_FB_DATA_DIR is not set (the test makes databases of its own)";
    for (TCharset cs : {chUtf8, chWin1252, chIso8859_1, chNone}) {
      TDatabase db;
      db.Charset = cs;
      const std::string file = dataDir + "/diff-" + std::to_string(getpid()) + "-" + CharsetName(cs) + ".fdb";
      db.Path = FirebirdTestServer::HostAndPort() + ":" + file;
      try {
        IscClient::CreateDatabase(db.Path, FirebirdTestServer::User(), FirebirdTestServer::Password(),
                                  CharsetName(cs));
      } catch (const std::exception& e) {
        return e.what();
      }
      db.Made = true;
      const std::string created = FirebirdTestServer::Env("BRELIX_FB_CREATED_LIST", "");
      if (!created.empty())
        if (FILE* list = std::fopen(created.c_str(), "a")) {
          std::fprintf(list, "%s\n", file.c_str());
          std::fclose(list);
        }
      try {
        IscClient::TIscConnection c(db.Path, FirebirdTestServer::User(), FirebirdTestServer::Password(), "UTF8");
        std::vector<std::string> ddl;
        for (const TColumn& column : AllColumns()) {
          ddl.push_back("CREATE TABLE " + Tables(column) + " (ID INTEGER NOT NULL PRIMARY KEY, V " + column.Decl + ")");
          ddl.push_back("CREATE TABLE " + KeylessTable(column) + " (ID INTEGER NOT NULL, V " + column.Decl + ")");
        }
        for (const std::string& state : c.ExecuteEach(ddl))
          if (!state.empty()) throw std::runtime_error("CREATE TABLE failed with " + state);
      } catch (const std::exception& e) {
        List.push_back(db);
        return e.what();
      }
      List.push_back(db);
    }
    return "";
  }
  void DropAll() {
    for (TDatabase& db : List)
      if (db.Made) {
        try {
          IscClient::DropDatabase(db.Path, FirebirdTestServer::User(), FirebirdTestServer::Password());
        } catch (const std::exception&) {
        }
        db.Made = false;
      }
  }
  std::vector<TDatabase> List;
};

// ---- calls through the driver ------------------------------------------

// A handle's diagnostic records: state, message, and the column a
// fetch's record names (0 for none).
struct TDiagRecord {
  std::string State, Message;
  SQLLEN Column = 0;
  SQLLEN Row = 0;  // a parameter array's row (1-based), else 0 or unknown
};
std::vector<TDiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<TDiagRecord> records;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length))) break;
    TDiagRecord r{reinterpret_cast<char*>(state), reinterpret_cast<char*>(message), 0, 0};
    if (type == SQL_HANDLE_STMT) {
      SQLGetDiagField(type, handle, record, SQL_DIAG_COLUMN_NUMBER, &r.Column, SQL_IS_INTEGER, nullptr);
      SQLGetDiagField(type, handle, record, SQL_DIAG_ROW_NUMBER, &r.Row, SQL_IS_INTEGER, nullptr);
    }
    records.push_back(r);
  }
  return records;
}
// Every SQLSTATE of a handle's diagnostics, blank-separated.
std::string States(SQLSMALLINT type, SQLHANDLE handle) {
  std::string all;
  for (const TDiagRecord& r : DiagRecords(type, handle)) all += (all.empty() ? "" : " ") + r.State;
  return all;
}
std::string Messages(SQLSMALLINT type, SQLHANDLE handle) { return Diagnostics(type, handle); }

// One connection through the driver manager with the given character set.
struct TDriverConnection {
  TOdbcSession Session;
  bool Open(const TDatabase& db, TCharset cs, std::string& why) {
    const std::string file = db.Path.substr(db.Path.find(':') + 1);
    const ::testing::AssertionResult r = Session.ConnectWith(
        "Data Source=" + FirebirdTestServer::Host() + ";Port=" + FirebirdTestServer::Port() + ";Database=" + file +
        ";User ID=" + FirebirdTestServer::User() + ";Password=" + FirebirdTestServer::Password() +
        ";Character Set=" + CharsetName(cs));
    if (!r) why = r.message();
    return static_cast<bool>(r) && static_cast<bool>(Session.SetAutoCommit(false));
  }
};

// ---- the run ------------------------------------------------------------

// The rows the client library writes its own copy of a literal to: the
// driver's row's key plus this.
const SQLINTEGER ClientRows = 500000;
// The keys of the rows parameter arrays write start here.
const SQLINTEGER ArrayRows = 300000;
// The keys of the rows cursors fetch and write start here, and those of the
// rows they add.
const SQLINTEGER CursorRows = 600000;
const SQLINTEGER AddedRows = 800000;
std::string LiteralInsert(const std::string& table, SQLINTEGER id, const std::string& literal) {
  return "INSERT INTO " + table + " (ID, V) VALUES (" + std::to_string(id) + ", " + literal + ")";
}

// One compared answer.
struct TMismatch {
  std::string Group;
  std::string Text;
};

class TRun {
 public:
  std::vector<TMismatch> Mismatches;
  std::vector<TMismatch> Accepted;  // cases a deliberate choice explains (group: the choice)
  std::map<std::string, int> CasesPerGroup;
  std::map<std::string, int> AcceptedChoices;  // deliberate choices met
  int Cases = 0;
  std::string Broken;  // a failure of the rig itself

  void Seed(uint64_t seed, const std::vector<TDatabase>& dbs) {
    for (const TDatabase& db : dbs)
      for (TCharset conn : {chUtf8, chWin1252, chIso8859_1, chNone}) {
        TCombo combo{seed, db.Charset, conn, db.Path};
        std::string why;
        TDriverConnection driver;
        if (!driver.Open(db, conn, why)) {
          Broken = "connect " + combo.Name() + ": " + why;
          return;
        }
        std::unique_ptr<IscClient::TIscConnection> isc;
        try {
          isc = std::make_unique<IscClient::TIscConnection>(db.Path, FirebirdTestServer::User(),
                                                            FirebirdTestServer::Password(), CharsetName(conn));
        } catch (const std::exception& e) {
          Broken = e.what();
          return;
        }
        std::mt19937_64 rng(seed * 1000003u + static_cast<unsigned>(db.Charset) * 17u + conn);
        for (const TColumn& column : AllColumns()) {
          if (!IsTextual(column.Family) && conn != db.Charset) continue;
          try {
            RunColumn(combo, column, driver.Session, *isc, rng);
          } catch (const std::exception& e) {
            Broken = combo.Name() + " " + column.Decl + ": " + e.what();
            return;
          }
        }
      }
  }

 private:
  void Record(const TCase& c, const std::string& difference) {
    const std::string group = GroupOf(c);
    ++CasesPerGroup[group];
    ++Cases;
    if (difference.empty()) return;
    if (difference.rfind("choice:", 0) == 0) {
      ++AcceptedChoices[difference.substr(7)];
      Accepted.push_back({difference.substr(7), c.Describe()});
      return;
    }
    Mismatches.push_back({group, c.Describe() + "\n    " + difference});
  }

  void RunColumn(const TCombo& combo, const TColumn& column, TOdbcSession& session,
                 IscClient::TIscConnection& isc, std::mt19937_64& rng) {
    const std::string table = Tables(column);
    isc.Execute("DELETE FROM " + table);
    isc.Execute("DELETE FROM " + KeylessTable(column));
    // Reading: the client library writes, the driver reads.
    const std::vector<TLogical> values = Generate(column, combo, rng, RandomValues());
    std::vector<std::vector<TIscValue>> rows;
    for (std::size_t i = 0; i < values.size(); ++i)
      rows.push_back({TIscValue::OfExact(static_cast<int64_t>(i + 1), 0), values[i].Value});
    isc.Insert("INSERT INTO " + table + " (ID, V) VALUES (?, ?)", rows);
    ReadThroughDriver(combo, column, session, isc, values);
    isc.Execute("DELETE FROM " + table);
    // Writing: the driver writes, the client library reads.
    const std::vector<TWriteCase> singles = WriteThroughDriver(combo, column, session, isc, rng);
    WriteArraysThroughDriver(combo, column, session, isc, singles);
    WriteThroughCursors(combo, column, session, isc, values, singles);
  }

  void ReadThroughDriver(const TCombo& combo, const TColumn& column, TOdbcSession& session,
                         IscClient::TIscConnection& isc, const std::vector<TLogical>& written) {
    const std::string table = Tables(column);
    const std::vector<std::vector<TIscValue>> stored = isc.Query("SELECT ID, V FROM " + table + " ORDER BY ID");
    if (stored.size() != written.size()) throw std::runtime_error("the client library lost rows of " + table);
    const std::vector<TRead> reads = ReadsOf(column);
    std::string select = "SELECT ID";
    for (std::size_t i = 0; i < reads.size(); ++i) select += ", V";
    select += " FROM " + table + " ORDER BY ID";
    TOdbcStatement st(session);
    if (!SQL_SUCCEEDED(SQLExecDirect(st, Text(select), SQL_NTS)))
      throw std::runtime_error(select + ": " + st.Diag());
    for (std::size_t row = 0; row < stored.size(); ++row) {
      if (!SQL_SUCCEEDED(SQLFetch(st))) throw std::runtime_error("SQLFetch: " + st.Diag());
      const TLogical value = FromClient(column, combo, stored[row][1]);
      TGot full;
      for (std::size_t k = 0; k < reads.size(); ++k) {
        const TRead& read = reads[k];
        // Pieces of 1 to 9 characters (or bytes; blobs: 97 to 873),
        // varying by row and read.
        const SQLLEN piece = static_cast<SQLLEN>(1 + (row * 7 + k * 3 + combo.Seed) % 9) *
                             (column.Family == fBlobText || column.Family == fBlobBinary ? 97 : 1);
        const TGot got = read.Pieces ? GetInPieces(st, static_cast<SQLUSMALLINT>(k + 2), read, piece)
                                     : GetOnce(st, static_cast<SQLUSMALLINT>(k + 2), read);
        if (read.Full) full = got;
        TCase c{combo, column, "read", read.Name, read.CType, value, "", false, false, nullptr};
        if ((read.CType == SQL_C_CHAR || read.CType == SQL_C_WCHAR || read.CType == SQL_C_BINARY) && read.Length < 64)
          c.CName += " (short, buffer " + std::to_string(read.Length) + ")";
        c.Calls = "SQLGetData(column " + std::to_string(k + 2) + ", " + read.Name + ", buffer " +
                  (read.Pieces ? std::to_string(PieceBuffer(read.CType, piece)) + ", repeated"
                               : std::to_string(read.Length)) + ")";
        Record(c, CompareRead(c, read, got, full));
      }
    }
    SQLCloseCursor(st);
    ReadBound(combo, column, st, select, stored, reads);
  }

  // The same reads through buffers bound with SQLBindCol (the cursor's
  // other road), a row at a time. A row whose fetch fails leaves its
  // buffers undefined: only the failing columns' states are judged then.
  void ReadBound(const TCombo& combo, const TColumn& column, SQLHSTMT st, const std::string& select,
                 const std::vector<std::vector<TIscValue>>& stored, const std::vector<TRead>& reads) {
    std::vector<std::string> buffers;
    std::vector<SQLLEN> indicators(reads.size());
    for (const TRead& read : reads) buffers.emplace_back(static_cast<std::size_t>(read.Length), '\xCC');
    for (std::size_t k = 0; k < reads.size(); ++k)
      if (!reads[k].Pieces)
        SQLBindCol(st, static_cast<SQLUSMALLINT>(k + 2), reads[k].CType, &buffers[k][0], reads[k].Length, &indicators[k]);
    if (!SQL_SUCCEEDED(SQLExecDirect(st, Text(select), SQL_NTS))) throw std::runtime_error(select + ": " + Messages(SQL_HANDLE_STMT, st));
    for (std::size_t row = 0; row < stored.size(); ++row) {
      for (std::string& b : buffers) std::fill(b.begin(), b.end(), '\xCC');
      const SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) throw std::runtime_error("SQLFetch of bound columns ended early");
      // Each diagnostic's state by the column it names.
      std::map<SQLLEN, std::string> states, messages;
      for (const TDiagRecord& r : DiagRecords(SQL_HANDLE_STMT, st)) {
        std::string& all = states[r.Column];
        all += (all.empty() ? "" : " ") + r.State;
        messages[r.Column] += r.State + " " + r.Message + "\n";
      }
      const TLogical value = FromClient(column, combo, stored[row][1]);
      TGot full;
      std::vector<TGot> gots(reads.size());
      bool errorExpected = false;
      for (std::size_t k = 0; k < reads.size(); ++k) {
        const TRead& read = reads[k];
        if (read.Pieces) continue;
        const SQLLEN number = static_cast<SQLLEN>(k + 2);
        TGot& got = gots[k];
        got.States = states[number];
        got.Messages = messages[number] + messages[0];
        got.Rc = got.States.find("01") == 0 || got.States.find(" 01") != std::string::npos ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
        for (const std::string& s : {std::string("22"), std::string("07"), std::string("HY")})
          if (got.States.find(s) == 0 || got.States.find(" " + s) != std::string::npos) got.Rc = SQL_ERROR;
        got.Ind = indicators[k];
        got.Buffer = buffers[k];
        if (read.Full) full = got;
        const std::string expected = ExpectRead(column, value, read, full).State;
        errorExpected = errorExpected || (!expected.empty() && expected.rfind("01", 0) != 0);
      }
      for (std::size_t k = 0; k < reads.size(); ++k) {
        const TRead& read = reads[k];
        if (read.Pieces) continue;
        const TGot& got = gots[k];
        TCase c{combo, column, "read", std::string(read.Name) + " bound", read.CType, value, "", false, false, nullptr};
        if ((read.CType == SQL_C_CHAR || read.CType == SQL_C_WCHAR || read.CType == SQL_C_BINARY) && read.Length < 64)
          c.CName += " (short, buffer " + std::to_string(read.Length) + ")";
        c.Calls = "SQLBindCol(column " + std::to_string(k + 2) + ", " + read.Name + ", buffer " +
                  std::to_string(read.Length) + "); SQLFetch of row " + std::to_string(row + 1) + " answered " +
                  RcName(rc);
        std::string difference = CompareRead(c, read, got, full);
        // A failed row's other columns hold nothing defined; a row that
        // fails with no column expected to fail is a difference of each.
        if (rc == SQL_ERROR && got.Rc != SQL_ERROR)
          difference = errorExpected ? "" : "the row's fetch failed: " + got.Messages;
        Record(c, difference);
      }
    }
    SQLCloseCursor(st);
    SQLFreeStmt(st, SQL_UNBIND);
  }

  // One SQLGetData into a buffer of the read's length.
  static TGot GetOnce(SQLHSTMT st, SQLUSMALLINT column, const TRead& read) {
    TGot got;
    got.Buffer.assign(static_cast<std::size_t>(read.Length), '\xCC');
    got.Rc = SQLGetData(st, column, read.CType, &got.Buffer[0], read.Length, &got.Ind);
    got.States = States(SQL_HANDLE_STMT, st);
    if (got.Rc == SQL_ERROR || got.Rc == SQL_SUCCESS_WITH_INFO) got.Messages = Messages(SQL_HANDLE_STMT, st);
    return got;
  }
  // The buffer of a piece of `units` characters (bytes for SQL_C_BINARY).
  static SQLLEN PieceBuffer(SQLSMALLINT ctype, SQLLEN units) {
    return ctype == SQL_C_WCHAR ? 2 * (units + 1) : ctype == SQL_C_CHAR ? units + 1 : units;
  }
  // SQLGetData again and again into a small buffer until the value is
  // whole; the pieces put together as one answer: the first call's
  // indicator, SQL_SUCCESS when every piece but the last said 01004.
  static TGot GetInPieces(SQLHSTMT st, SQLUSMALLINT column, const TRead& read, SQLLEN units) {
    const SQLLEN size = PieceBuffer(read.CType, units);
    TGot whole;
    std::string data;
    for (int call = 0; call < 100000; ++call) {
      std::string buffer(static_cast<std::size_t>(size), '\xCC');
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(st, column, read.CType, &buffer[0], size, &ind);
      if (call == 0) whole.Ind = ind;
      if (rc == SQL_NO_DATA && call > 0) break;
      const std::string states = States(SQL_HANDLE_STMT, st);
      if (rc == SQL_SUCCESS_WITH_INFO && states == "01004") {
        data += read.CType == SQL_C_BINARY ? buffer
                                           : buffer.substr(0, static_cast<std::size_t>(size - (read.CType == SQL_C_WCHAR ? 2 : 1)));
        continue;
      }
      whole.Rc = rc;
      whole.States = states;
      if (rc != SQL_SUCCESS) {
        whole.Messages = Messages(SQL_HANDLE_STMT, st) + " (call " + std::to_string(call + 1) + ")";
        if (rc != SQL_SUCCESS_WITH_INFO) return whole;
      }
      if (ind == SQL_NULL_DATA) break;
      if (ind >= 0) data += buffer.substr(0, static_cast<std::size_t>(std::min(ind, size)));
      break;
    }
    whole.Buffer = data + std::string(read.CType == SQL_C_WCHAR ? 2 : 1, '\0');
    whole.Buffer.resize(std::max(whole.Buffer.size(), static_cast<std::size_t>(read.Length)), '\xCC');
    return whole;
  }

  // The cases written, each with the driver's answer.
  std::vector<TWriteCase> WriteThroughDriver(const TCombo& combo, const TColumn& column, TOdbcSession& session,
                                             IscClient::TIscConnection& isc, std::mt19937_64& rng) {
    const std::string table = Tables(column);
    std::vector<TWriteCase> cases = WriteCases(column, combo, rng, RandomValues());
    SQLINTEGER id = 0;
    std::map<SQLINTEGER, std::size_t> ids;
    TOdbcStatement st(session);
    const std::string insert = "INSERT INTO " + table + " (ID, V) VALUES (?, ?)";
    std::string preparedFor, previous;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      TWriteCase& w = cases[i];
      w.Id = ++id;
      ids[w.Id] = i;
      if (w.Literal) {
        const std::string sql = LiteralInsert(table, w.Id, w.Bytes);
        w.Calls = "SQLExecDirect(\"" + Printable(sql) + "\")";
        w.Rc = SQLExecDirect(st, Text(sql), SQL_NTS);
        w.States = States(SQL_HANDLE_STMT, st);
        w.Messages = Messages(SQL_HANDLE_STMT, st);
        SQLFreeStmt(st, SQL_CLOSE);
        preparedFor.clear();
        previous.clear();
        continue;
      }
      if (w.Direct) {
        TOdbcStatement direct(session);
        Execute(direct, w, insert);
      } else {
        if (preparedFor != insert) {
          if (!SQL_SUCCEEDED(SQLPrepare(st, Text(insert), SQL_NTS))) throw std::runtime_error(insert + ": " + st.Diag());
          preparedFor = insert;
        }
        Execute(st, w);
      }
      // The call before on the same statement, for the replay.
      const std::string own = w.Calls;
      if (!previous.empty()) w.Calls += "\n    after, on the same statement: " + previous;
      previous = w.Name + " '" + Printable(w.Bytes) + "': " + own + " -> " + RcName(w.Rc) + " " + w.States;
    }
    const ::testing::AssertionResult committed = session.EndTran(SQL_COMMIT);
    if (!committed) throw std::runtime_error(std::string("commit failed: ") + committed.message());
    // The same literals through the client library, beside them.
    std::vector<std::string> literals;
    std::vector<TWriteCase*> literalCases;
    for (TWriteCase& w : cases) {
      if (!w.Literal || w.Bytes.find('{') != std::string::npos) continue;
      w.ClientRan = true;
      literals.push_back(LiteralInsert(table, w.Id + ClientRows, w.Bytes));
      literalCases.push_back(&w);
    }
    const std::vector<std::string> states = isc.ExecuteEach(literals);
    for (std::size_t i = 0; i < states.size(); ++i) literalCases[i]->ClientState = states[i];
    const std::vector<std::vector<TIscValue>> stored = isc.Query("SELECT ID, V FROM " + table + " ORDER BY ID");
    std::map<SQLINTEGER, const TIscValue*> found;
    for (const std::vector<TIscValue>& row : stored) found[static_cast<SQLINTEGER>(row[0].Exact)] = &row[1];
    for (TWriteCase& w : cases) {
      const auto client = found.find(w.Id + ClientRows);
      if (w.ClientRan && client != found.end()) w.ClientStored = *client->second;
    }
    for (TWriteCase& w : cases) {
      TCase c{combo, column, w.Literal ? "literal" : "write", w.Name, w.CType, w.Meaning, w.Calls, w.AtExecution,
              w.Bytes.empty() && !w.Literal, &w};
      const auto it = found.find(w.Id);
      Record(c, CompareWrite(c, w, it == found.end() ? nullptr : it->second));
      w.ParamFound = it != found.end();
      if (w.ParamFound) w.ParamStored = *it->second;
    }
    return cases;
  }

  // One parameter array's run: its rows (each with its key), the answer,
  // each row's status and the states of the records naming that row.
  struct TArrayRun {
    std::vector<TWriteCase> Rows;
    SQLRETURN Rc = SQL_ERROR;
    std::vector<SQLUSMALLINT> Status;
    std::vector<std::string> RowStates;
    std::string States, Messages, Calls;
  };

  // Runs rows as one parameter array (bound column-wise, as the first
  // row's binding) on the prepared insert of st; keys from nextId on.
  static TArrayRun RunArray(SQLHSTMT st, std::vector<TWriteCase> rows, SQLINTEGER& nextId) {
    TArrayRun run;
    const std::size_t n = rows.size();
    std::size_t width = 8;
    for (const TWriteCase& r : rows) width = std::max(width, (r.Bytes.size() + 9) & ~std::size_t{1});
    std::string buffer(n * width, '\0');
    std::vector<SQLLEN> lengths(n), idLengths(n, 0);
    std::vector<SQLINTEGER> ids(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(&buffer[i * width], rows[i].Bytes.data(), rows[i].Bytes.size());
      lengths[i] = static_cast<SQLLEN>(rows[i].Bytes.size());
      ids[i] = rows[i].Id = nextId++;
    }
    run.Status.assign(n, 99);
    SQLULEN processed = 0;
    const TWriteCase& first = rows[0];
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, run.Status.data(), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idLengths.data());
    std::ostringstream calls;
    calls << "parameter array of " << n << " rows: SQLBindParameter(2, " << first.Name << ", SQL type "
          << first.SqlType << ", size " << first.Size << ", digits " << first.Digits << ", buffer " << width
          << " a row); SQLExecute";
    run.Rc = SQLBindParameter(st, 2, SQL_PARAM_INPUT, first.CType, first.SqlType, first.Size, first.Digits,
                              &buffer[0], static_cast<SQLLEN>(width), lengths.data());
    if (SQL_SUCCEEDED(run.Rc)) run.Rc = SQLExecute(st);
    run.RowStates.assign(n, "");
    for (const TDiagRecord& r : DiagRecords(SQL_HANDLE_STMT, st)) {
      run.States += (run.States.empty() ? "" : " ") + r.State;
      run.Messages += r.State + " " + r.Message + " (row " + std::to_string(r.Row) + ")\n";
      if (r.Row >= 1 && static_cast<std::size_t>(r.Row) <= n) {
        std::string& states = run.RowStates[static_cast<std::size_t>(r.Row - 1)];
        states += (states.empty() ? "" : " ") + r.State;
      }
    }
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    run.Calls = calls.str();
    run.Rows = std::move(rows);
    return run;
  }

  // The single writes' text values (and the numbers declared with scales
  // of their own) once more as parameter arrays of a few rows: every row
  // stores what it stored alone, on every connection (text on a NONE
  // connection too); an array with a wide-text row the character set
  // cannot hold stores nothing, that row alone reads SQL_PARAM_ERROR with
  // 22018 and the others SQL_PARAM_UNUSED.
  void WriteArraysThroughDriver(const TCombo& combo, const TColumn& column, TOdbcSession& session,
                                IscClient::TIscConnection& isc, const std::vector<TWriteCase>& singles) {
    if (!IsText(column.Family) && column.Family != fExact && column.Family != fFloat && column.Family != fDouble)
      return;
    TRng rng = OwnRng(combo, column, 2);
    // Rows that ran alone without an error, by their binding.
    std::map<std::string, std::vector<TWriteCase>> byBinding;
    const TWriteCase* bad = nullptr;
    for (const TWriteCase& w : singles) {
      if (w.Literal || w.Null || w.AtExecution || !w.Pieces.empty()) continue;
      if (w.CType != SQL_C_CHAR && w.CType != SQL_C_WCHAR) continue;
      if (!IsText(column.Family) && w.Group == nullptr) continue;
      if (w.Unrepresentable) {
        bad = &w;
        continue;
      }
      if (!SQL_SUCCEEDED(w.Rc)) continue;
      TWriteCase row = w;
      if (row.Group == nullptr) row.Group = combo.Conn == chNone ? GroupArrayNone : GroupArrays;
      byBinding[std::to_string(w.CType) + "/" + std::to_string(w.SqlType) + "/" + std::to_string(w.Size) + "/" +
                std::to_string(w.Digits)]
          .push_back(row);
    }
    std::vector<std::vector<TWriteCase>> arrays;
    for (auto& [binding, rows] : byBinding) {
      std::shuffle(rows.begin(), rows.end(), rng);
      for (std::size_t at = 0; at < rows.size();) {
        const std::size_t count = std::min<std::size_t>(rows.size() - at, static_cast<std::size_t>(Uniform(rng, 2, 6)));
        arrays.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(at),
                            rows.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
      }
    }
    // The row the set cannot hold among wide rows declared as it is.
    std::vector<TWriteCase> badArray;
    if (bad != nullptr) {
      for (const auto& [binding, rows] : byBinding)
        for (const TWriteCase& w : rows)
          if (w.CType == SQL_C_WCHAR && badArray.size() < 3) {
            TWriteCase row = w;
            row.SqlType = bad->SqlType;
            row.Size = bad->Size;
            badArray.push_back(row);
          }
      badArray.insert(badArray.begin() + Uniform(rng, 0, static_cast<int64_t>(badArray.size())), *bad);
      for (TWriteCase& row : badArray) row.Group = GroupArrayBadRow;
    }
    TOdbcStatement st(session);
    const std::string insert = "INSERT INTO " + Tables(column) + " (ID, V) VALUES (?, ?)";
    if (!SQL_SUCCEEDED(SQLPrepare(st, Text(insert), SQL_NTS))) throw std::runtime_error(insert + ": " + st.Diag());
    SQLINTEGER nextId = ArrayRows;
    std::vector<TArrayRun> runs;
    for (std::vector<TWriteCase>& rows : arrays) runs.push_back(RunArray(st, std::move(rows), nextId));
    if (!badArray.empty()) runs.push_back(RunArray(st, std::move(badArray), nextId));
    const ::testing::AssertionResult committed = session.EndTran(SQL_COMMIT);
    if (!committed) throw std::runtime_error(std::string("commit failed: ") + committed.message());
    std::map<SQLINTEGER, TIscValue> found;
    for (const std::vector<TIscValue>& row :
         isc.Query("SELECT ID, V FROM " + Tables(column) + " WHERE ID >= " + std::to_string(ArrayRows) + " AND ID < " +
                   std::to_string(ClientRows) + " ORDER BY ID"))
      found[static_cast<SQLINTEGER>(row[0].Exact)] = row[1];
    for (const TArrayRun& run : runs) {
      bool hasBad = false;
      for (const TWriteCase& row : run.Rows) hasBad = hasBad || row.Unrepresentable;
      for (std::size_t i = 0; i < run.Rows.size(); ++i) {
        TWriteCase r = run.Rows[i];
        const SQLUSMALLINT status = run.Status[i];
        r.Rc = status == SQL_PARAM_SUCCESS ? SQL_SUCCESS
               : status == SQL_PARAM_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO
                                                       : SQL_ERROR;
        r.States = run.RowStates[i].empty() && r.Rc == SQL_ERROR ? run.States : run.RowStates[i];
        r.Messages = run.Messages;
        r.Calls = run.Calls + ", row " + std::to_string(i + 1) + " of it answered " + RcName(run.Rc) +
                  " with row status " + std::to_string(status);
        TCase c{combo, column, "array write", r.Name, r.CType, r.Meaning, r.Calls, false, r.Bytes.empty(), &r};
        const auto stored = found.find(r.Id);
        std::string difference;
        if (hasBad) {
          // Nothing of the array is sent: the row that fails alone is the
          // one the set cannot hold.
          const SQLUSMALLINT want = r.Unrepresentable ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED;
          if (run.Rc != SQL_ERROR || status != want ||
              (r.Unrepresentable && (" " + run.RowStates[i] + " ").find(" 22018 ") == std::string::npos))
            difference = "expected SQL_ERROR with row status " + std::to_string(want) +
                         (r.Unrepresentable ? " and 22018 for the row" : "") + "; got " + RcName(run.Rc) +
                         " with row status " + std::to_string(status) + " [" + run.RowStates[i] + "] " + run.Messages;
          else if (stored != found.end())
            difference = "expected nothing stored; stored " + Printable(stored->second);
        } else {
          difference = CompareWrite(c, r, stored == found.end() ? nullptr : &stored->second);
        }
        Record(c, difference);
      }
    }
  }

  // ---- writes through a cursor ----

  // One way of writing rows through a cursor: the operation, the cursor's
  // type, its query prepared or run directly, the table with or without
  // a key.
  struct TCursorWay {
    enum TOperation { SetPosUpdate, SetPosAdd, BulkAdd, BulkUpdateByBookmark } Operation = SetPosUpdate;
    SQLULEN CursorType = SQL_CURSOR_STATIC;
    bool Prepared = false;
    bool Keyed = true;
    bool Adds() const { return Operation == SetPosAdd || Operation == BulkAdd; }
    std::string Name() const {
      static const char* const operations[] = {"SQLSetPos(SQL_UPDATE)", "SQLSetPos(SQL_ADD)",
                                               "SQLBulkOperations(SQL_ADD)",
                                               "SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK)"};
      return std::string(operations[Operation]) + " on a " +
             (CursorType == SQL_CURSOR_STATIC          ? "static"
              : CursorType == SQL_CURSOR_KEYSET_DRIVEN ? "keyset-driven"
                                                       : "dynamic") +
             " cursor, its query " + (Prepared ? "prepared" : "run directly") + ", table " +
             (Keyed ? "with a key" : "without a key");
    }
  };

  // A value written through a cursor: the case (answered by the cursor's
  // write), the same value's parameter write, the row the cursor fetched
  // (its key and value, which the client library wrote) and the key of the
  // row an add writes.
  struct TCursorCase {
    TWriteCase Write;
    const TWriteCase* Param = nullptr;
    TIscValue Initial;
    SQLINTEGER FetchedId = 0;
    SQLINTEGER AddedId = 0;
    TCursorWay Way;
    std::string Unfetched;  // why the cursor could not fetch the row, if it could not
  };

  // Whether a single write (as a parameter) can be written through a
  // cursor the same way: a value bound for the column's own SQL type (or
  // its wide twin), not a literal.
  static bool CursorWritable(const TColumn& column, const TWriteCase& w) {
    if (w.Literal) return false;
    const bool wideTwin = (column.SqlType == SQL_CHAR && w.SqlType == SQL_WCHAR) ||
                          (column.SqlType == SQL_VARCHAR && w.SqlType == SQL_WVARCHAR) ||
                          (column.SqlType == SQL_CHAR && w.SqlType == SQL_WVARCHAR) ||
                          (column.SqlType == SQL_LONGVARCHAR && w.SqlType == SQL_WLONGVARCHAR);
    return (w.SqlType == column.SqlType || wideTwin) && w.Size == column.Size && w.Digits == column.Digits;
  }

  // The values of the single writes again, each written through a cursor
  // into a row of its own: SQLSetPos(SQL_UPDATE, SQL_ADD) and
  // SQLBulkOperations(SQL_ADD, SQL_UPDATE_BY_BOOKMARK) on static,
  // keyset-driven and dynamic cursors, their queries prepared or run
  // directly, over the column's table with a key and without one (rows
  // found by their values), in rowsets of one to six rows. Each row must
  // store what the same value stores as a parameter, as the ODBC rules
  // say (the oracle), with the same answer; a row whose write fails keeps
  // the value the client library gave it, and an add leaves the fetched
  // row as it was.
  void WriteThroughCursors(const TCombo& combo, const TColumn& column, TOdbcSession& session,
                           IscClient::TIscConnection& isc, const std::vector<TLogical>& values,
                           const std::vector<TWriteCase>& singles) {
    TRng rng = OwnRng(combo, column, 3);
    // The first values of the fetched rows: values the connection reads
    // (a character its set cannot hold would end the fetch).
    std::vector<TIscValue> firsts;
    for (const TLogical& l : values) {
      if (l.Value.Kind == TIscKind::Null || !l.TextValid) continue;
      bool held = true;
      for (char32_t c : l.Text) held = held && combo.Holds(c);
      if (held) firsts.push_back(l.Value);
    }
    if (firsts.empty()) return;
    // A sample of the single writes: one of each C type (and way of
    // sending it) first, then others at random, up to CursorCases().
    std::vector<const TWriteCase*> chosen;
    {
      std::vector<const TWriteCase*> writable;
      for (const TWriteCase& w : singles)
        if (CursorWritable(column, w)) writable.push_back(&w);
      std::shuffle(writable.begin(), writable.end(), rng);
      const std::size_t limit = CursorCases() > 0 ? static_cast<std::size_t>(CursorCases()) : writable.size();
      std::set<std::string> kinds;
      std::vector<const TWriteCase*> rest;
      for (const TWriteCase* w : writable) {
        const std::string kind = w->Name + (w->Null ? "/null" : "");
        if (kinds.insert(kind).second && chosen.size() < limit)
          chosen.push_back(w);
        else
          rest.push_back(w);
      }
      for (const TWriteCase* w : rest)
        if (chosen.size() < limit) chosen.push_back(w);
    }
    std::vector<TCursorCase> cases;
    for (const TWriteCase* written : chosen) {
      const TWriteCase& w = *written;
      TCursorCase c;
      c.Write = w;
      c.Write.Cursor = true;
      c.Write.Direct = false;
      c.Write.Group = nullptr;
      c.Param = &w;
      // A first value the write would not store (as the rules say, and as
      // the parameter stored), so that a row that kept it stored nothing:
      // compared as the row is compared after the write (a value from a
      // float or a double as that float or double). A few at random, then
      // the first that serves (a column of few values, a BOOLEAN, may draw
      // the stored one every time).
      const TWriteExpect x = ExpectWrite(column, combo, c.Write);
      const bool expectStored = x.State.empty() || x.State.rfind("01", 0) == 0;
      const auto serves = [&](const TIscValue& first) {
        return (!w.ParamFound || (!SameStored(column, combo, first, w.ParamStored, w.CType) &&
                                  Printable(first) != Printable(w.ParamStored))) &&
               (!expectStored || !SameStored(column, combo, first, x.Stored, w.CType));
      };
      bool found = false;
      for (int attempt = 0; attempt < 8 && !found; ++attempt) {
        c.Initial = firsts[static_cast<std::size_t>(Uniform(rng, 0, static_cast<int64_t>(firsts.size()) - 1))];
        found = serves(c.Initial);
      }
      for (std::size_t k = 0; k < firsts.size() && !found; ++k)
        if (serves(firsts[k])) {
          c.Initial = firsts[k];
          found = true;
        }
      cases.push_back(c);
    }
    if (cases.empty()) return;
    // Rowsets: values of one binding that succeed (as parameters and by
    // the rules) go together, one to six at a time; any other value alone
    // (a value that fails stops its whole rowset before any row is
    // written).
    std::map<std::string, std::vector<std::size_t>> byBinding;
    std::vector<std::vector<std::size_t>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const TWriteCase& w = cases[i].Write;
      const std::string expected = ExpectWrite(column, combo, w).State;
      const bool fails = !expected.empty() && expected.rfind("01", 0) != 0;
      if (!SQL_SUCCEEDED(cases[i].Param->Rc) || fails || w.CType == SQL_C_NUMERIC) {
        runs.push_back({i});
        continue;
      }
      byBinding[std::to_string(w.CType) + (w.AtExecution || !w.Pieces.empty() ? "/pieces" : "")].push_back(i);
    }
    for (auto& [binding, rows] : byBinding) {
      std::shuffle(rows.begin(), rows.end(), rng);
      for (std::size_t at = 0; at < rows.size();) {
        const std::size_t count = std::min<std::size_t>(rows.size() - at, static_cast<std::size_t>(Uniform(rng, 1, 6)));
        runs.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(at),
                          rows.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
      }
    }
    // Each rowset's way, and its rows' keys: the fetched rows from
    // CursorRows on, the added ones from AddedRows on.
    SQLINTEGER nextFetched = CursorRows, nextAdded = AddedRows;
    std::vector<TCursorWay> ways;
    std::vector<std::vector<TIscValue>> keyedRows, keylessRows;
    for (const std::vector<std::size_t>& run : runs) {
      TCursorWay way;
      way.Operation = static_cast<TCursorWay::TOperation>(Uniform(rng, 0, 3));
      const SQLULEN types[] = {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};
      way.CursorType = types[Uniform(rng, 0, 2)];
      way.Prepared = Chance(rng, 50);
      way.Keyed = Chance(rng, 50);
      ways.push_back(way);
      for (std::size_t i : run) {
        TCursorCase& c = cases[i];
        c.Way = way;
        if (way.Prepared && way.CursorType != SQL_CURSOR_STATIC) c.Write.Group = GroupCursorPreparedScrolling;
        c.FetchedId = nextFetched++;
        c.AddedId = nextAdded++;
        (way.Keyed ? keyedRows : keylessRows).push_back({TIscValue::OfExact(c.FetchedId, 0), c.Initial});
      }
    }
    const std::string keyed = Tables(column), keyless = KeylessTable(column);
    if (!keyedRows.empty()) isc.Insert("INSERT INTO " + keyed + " (ID, V) VALUES (?, ?)", keyedRows);
    if (!keylessRows.empty()) isc.Insert("INSERT INTO " + keyless + " (ID, V) VALUES (?, ?)", keylessRows);
    // The fetched rows' values as the client library reads them back.
    std::map<SQLINTEGER, TIscValue> before;
    for (const std::string& table : {keyed, keyless})
      for (const std::vector<TIscValue>& row :
           isc.Query("SELECT ID, V FROM " + table + " WHERE ID >= " + std::to_string(CursorRows)))
        before[static_cast<SQLINTEGER>(row[0].Exact)] = row[1];
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::vector<TCursorCase*> rows;
      for (std::size_t i : runs[r]) rows.push_back(&cases[i]);
      RunCursorWrite(session, ways[r].Keyed ? keyed : keyless, ways[r], rows);
    }
    const ::testing::AssertionResult committed = session.EndTran(SQL_COMMIT);
    if (!committed) throw std::runtime_error(std::string("commit failed: ") + committed.message());
    std::map<SQLINTEGER, TIscValue> after;
    for (const std::string& table : {keyed, keyless})
      for (const std::vector<TIscValue>& row :
           isc.Query("SELECT ID, V FROM " + table + " WHERE ID >= " + std::to_string(CursorRows)))
        after[static_cast<SQLINTEGER>(row[0].Exact)] = row[1];
    for (TCursorCase& cc : cases) {
      TWriteCase& w = cc.Write;
      TCase c{combo, column, "cursor write", w.Name, w.CType, w.Meaning, w.Calls, w.AtExecution,
              w.Bytes.empty(), &w};
      const auto first = before.find(cc.FetchedId);
      const auto fetched = after.find(cc.FetchedId);
      const auto added = after.find(cc.AddedId);
      std::string difference;
      const TIscValue* stored = nullptr;
      if (!cc.Unfetched.empty()) {
        difference = cc.Unfetched;
      } else if (first == before.end() || fetched == after.end()) {
        difference = "the fetched row " + std::to_string(cc.FetchedId) + " is gone";
      } else if (cc.Way.Adds()) {
        if (Printable(fetched->second) != Printable(first->second))
          difference = "an add changed the fetched row: " + Printable(first->second) + " became " +
                       Printable(fetched->second);
        if (added != after.end()) stored = &added->second;
      } else {
        if (added != after.end()) difference = "an update added row " + std::to_string(cc.AddedId);
        // A row that kept its first value stored nothing, unless that is the
        // value the parameter stored (a fixed-length column's padding can
        // make them one).
        const TWriteExpect x = ExpectWrite(column, combo, w);
        const bool expectStored = x.State.empty() || x.State.rfind("01", 0) == 0;
        if (Printable(fetched->second) != Printable(first->second) ||
            (cc.Param->ParamFound && Printable(cc.Param->ParamStored) == Printable(fetched->second)) ||
            (expectStored && SameStored(column, combo, x.Stored, fetched->second, w.CType)))
          stored = &fetched->second;
      }
      if (difference.empty()) difference = CompareWrite(c, w, stored);
      // The same value as a parameter: the same kind of answer and value
      // (a number C type into a BOOLEAN declared SQL_BIT is the
      // parameter's deliberate choice alone).
      const TWriteCase& p = *cc.Param;
      const bool bitChoice = column.Family == fBool && w.Kind == TWriteCase::Number && w.CType != SQL_C_CHAR &&
                             w.CType != SQL_C_WCHAR;
      if ((difference.empty() || difference.rfind("choice:", 0) == 0) && !bitChoice) {
        const auto kind = [](SQLRETURN rc) { return rc == SQL_ERROR ? "an error" : rc == SQL_SUCCESS_WITH_INFO ? "a warning" : "success"; };
        if (std::string(kind(p.Rc)) != kind(w.Rc))
          difference = std::string("the same value as a parameter answered ") + RcName(p.Rc) + " [" + p.States +
                       "]; through the cursor " + RcName(w.Rc) + " [" + w.States + "] " + w.Messages;
        else if (stored != nullptr && p.ParamFound && !SameStored(column, combo, p.ParamStored, *stored, w.CType))
          difference = "the same value as a parameter stored " + Printable(p.ParamStored) + "; through the cursor " +
                       Printable(*stored);
      }
      Record(c, difference);
    }
  }

  // Opens the cursor of a rowset of rows (one binding) over their fetched
  // rows, binds their values and writes them the way way says, answering
  // each row (its return code, states, messages and calls).
  static void RunCursorWrite(TOdbcSession& session, const std::string& table,
                             const TCursorWay& way, std::vector<TCursorCase*>& rows) {
    const std::size_t n = rows.size();
    const TWriteCase& first = rows[0]->Write;
    TOdbcStatement st(session);
    std::ostringstream calls;
    calls << way.Name() << ", a rowset of " << n << " row" << (n == 1 ? "" : "s");
    std::vector<SQLUSMALLINT> statuses(n, 99);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(way.CursorType), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    const bool bookmarks = way.Operation == TCursorWay::BulkUpdateByBookmark;
    if (bookmarks) SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
    const std::string query = "SELECT ID, V FROM " + table + " WHERE ID >= " + std::to_string(rows[0]->FetchedId) +
                              " AND ID <= " + std::to_string(rows[n - 1]->FetchedId) + " ORDER BY ID";
    const SQLRETURN opened = way.Prepared ? (SQL_SUCCEEDED(SQLPrepare(st, Text(query), SQL_NTS)) ? SQLExecute(st) : SQL_ERROR)
                                          : SQLExecDirect(st, Text(query), SQL_NTS);
    std::vector<std::uint64_t> marks(n);
    std::vector<SQLLEN> markLengths(n), idLengths(n, 0);
    std::vector<SQLINTEGER> ids(n);
    if (bookmarks) SQLBindCol(st, 0, SQL_C_VARBOOKMARK, marks.data(), sizeof marks[0], markLengths.data());
    SQLBindCol(st, 1, SQL_C_SLONG, ids.data(), sizeof ids[0], idLengths.data());
    const SQLRETURN fetch = SQL_SUCCEEDED(opened) ? SQLFetchScroll(st, SQL_FETCH_NEXT, 0) : opened;
    if (!SQL_SUCCEEDED(fetch) || fetched != n) {
      // The rows cannot be written: each of them fails its comparison.
      for (TCursorCase* row : rows) {
        row->Unfetched = "the cursor did not fetch its rows (" + query + "): " + RcName(opened) + " then " +
                         RcName(fetch) + " with " + std::to_string(fetched) + " rows; " + st.Diag();
        row->Write.Rc = SQL_ERROR;
        row->Write.Calls = calls.str();
      }
      return;
    }
    // The values, bound now: the fetch read the keys alone. Column-wise,
    // a fixed-size C type's values lie one after the other (its size is
    // the stride, whatever the buffer length says).
    const bool varying = first.CType == SQL_C_CHAR || first.CType == SQL_C_WCHAR || first.CType == SQL_C_BINARY;
    std::size_t width = varying ? 16 : first.Bytes.size();
    for (const TCursorCase* row : rows)
      if (varying) width = std::max(width, (row->Write.Bytes.size() + 9) & ~std::size_t{7});
    std::string buffer(n * width, '\0');
    std::vector<SQLLEN> lengths(n);
    for (std::size_t i = 0; i < n; ++i) {
      const TWriteCase& w = rows[i]->Write;
      std::memcpy(&buffer[i * width], w.Bytes.data(), w.Bytes.size());
      if (way.Adds()) ids[i] = rows[i]->AddedId;
      lengths[i] = w.Null                              ? SQL_NULL_DATA
                   : w.AtExecution || !w.Pieces.empty() ? SQL_LEN_DATA_AT_EXEC(0)
                   : varying                            ? static_cast<SQLLEN>(w.Bytes.size())
                                                        : 0;
    }
    calls << "; SQLBindCol(2, " << first.Name << ", buffer " << width << " a row)";
    SQLRETURN rc = SQLBindCol(st, 2, first.CType, &buffer[0], static_cast<SQLLEN>(width), lengths.data());
    if (SQL_SUCCEEDED(rc) && first.CType == SQL_C_NUMERIC) {
      // The structure's precision and scale are the descriptor's.
      SQLHDESC ard = SQL_NULL_HANDLE;
      SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
      SQL_NUMERIC_STRUCT s;
      std::memcpy(&s, first.Bytes.data(), sizeof s);
      SQLSetDescField(ard, 2, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_C_NUMERIC)), 0);
      SQLSetDescField(ard, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(s.precision)), 0);
      SQLSetDescField(ard, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(s.scale)), 0);
      SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, &buffer[0], 0);
      SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, lengths.data(), 0);
      SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH_PTR, lengths.data(), 0);
      calls << "; SQLSetDescField(ARD 2: precision " << static_cast<int>(s.precision) << ", scale "
            << static_cast<int>(s.scale) << ")";
    }
    // Every call's diagnostics, by the row they name (0: the call's own).
    std::vector<TDiagRecord> records;
    auto collect = [&] {
      for (const TDiagRecord& r : DiagRecords(SQL_HANDLE_STMT, st)) records.push_back(r);
    };
    const SQLSETPOSIROW all = n == 1 ? 1 : 0;
    if (SQL_SUCCEEDED(rc)) {
      switch (way.Operation) {
        case TCursorWay::SetPosUpdate: rc = SQLSetPos(st, all, SQL_UPDATE, SQL_LOCK_NO_CHANGE); break;
        case TCursorWay::SetPosAdd: rc = SQLSetPos(st, all, SQL_ADD, SQL_LOCK_NO_CHANGE); break;
        case TCursorWay::BulkAdd: rc = SQLBulkOperations(st, SQL_ADD); break;
        case TCursorWay::BulkUpdateByBookmark: rc = SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK); break;
      }
      calls << (way.Operation <= TCursorWay::SetPosAdd ? "; SQLSetPos(row " + std::to_string(all) + ")"
                                                       : std::string("; SQLBulkOperations"));
    }
    collect();
    if (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      rc = SQLParamData(st, &token);
      collect();
      calls << "; SQLParamData";
      while (rc == SQL_NEED_DATA) {
        const std::size_t i = static_cast<std::size_t>(static_cast<char*>(token) - &buffer[0]) / width;
        if (i >= n) throw std::runtime_error("SQLParamData gave a token of no row");
        const TWriteCase& w = rows[i]->Write;
        std::size_t at = 0;
        for (std::size_t piece : w.Pieces) {
          const SQLRETURN put = SQLPutData(st, const_cast<char*>(w.Bytes.data() + at), static_cast<SQLLEN>(piece));
          collect();
          calls << "; SQLPutData(row " << i + 1 << ", " << piece << " bytes)";
          at += piece;
          if (!SQL_SUCCEEDED(put)) break;
        }
        rc = SQLParamData(st, &token);
        collect();
        calls << "; SQLParamData";
      }
      // A value that failed leaves the operation waiting: end it.
      if (rc == SQL_ERROR) SQLCancel(st);
    }
    std::string messages;
    for (const TDiagRecord& r : records) messages += r.State + " " + r.Message + " (row " + std::to_string(r.Row) + ")\n";
    calls << " -> " << RcName(rc);
    for (std::size_t i = 0; i < n; ++i) {
      TWriteCase& w = rows[i]->Write;
      std::string states;
      bool error = rc == SQL_ERROR || statuses[i] == SQL_ROW_ERROR, warning = false;
      for (const TDiagRecord& r : records) {
        if (r.Row > 0 && static_cast<std::size_t>(r.Row) != i + 1) continue;
        states += (states.empty() ? "" : " ") + r.State;
        error = error || (r.State.rfind("01", 0) != 0);
        warning = warning || r.State.rfind("01", 0) == 0;
      }
      w.Rc = error ? SQL_ERROR : warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
      w.States = states;
      w.Messages = messages;
      w.Calls = calls.str() + ", row " + std::to_string(i + 1) + " of it, row status " + std::to_string(statuses[i]) +
                ", key " + std::to_string(rows[i]->FetchedId) + (way.Adds() ? " adding " + std::to_string(rows[i]->AddedId) : "");
    }
    SQLCloseCursor(st);
  }

  // Binds and runs one write case on the prepared insert, or directly as
  // the text direct.
  static void Execute(TOdbcStatement& st, TWriteCase& w, const std::string& direct = std::string()) {
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLLEN idInd = 0;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &w.Id, 0, &idInd);
    std::string buffer = w.Bytes;
    buffer.resize(buffer.size() + 8, '\0');
    SQLLEN ind = w.Null ? SQL_NULL_DATA : static_cast<SQLLEN>(w.Bytes.size());
    if (w.Pieces.empty() && !w.Null && w.CType != SQL_C_CHAR && w.CType != SQL_C_WCHAR && w.CType != SQL_C_BINARY)
      ind = 0;
    if (!w.Pieces.empty() || w.AtExecution) ind = SQL_LEN_DATA_AT_EXEC(0);
    std::ostringstream calls;
    calls << "SQLBindParameter(2, " << w.Name << ", SQL type " << w.SqlType << ", size " << w.Size << ", digits "
          << w.Digits << ", length " << w.Bytes.size() << ", indicator " << ind << ")";
    SQLRETURN rc = SQLBindParameter(st, 2, SQL_PARAM_INPUT, w.CType, w.SqlType, w.Size, w.Digits, &buffer[0],
                                    static_cast<SQLLEN>(w.Bytes.size()), &ind);
    if (SQL_SUCCEEDED(rc) && w.CType == SQL_C_NUMERIC) {
      // The structure's precision and scale are the descriptor's.
      SQLHDESC apd = SQL_NULL_HANDLE;
      SQLGetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
      SQL_NUMERIC_STRUCT n;
      std::memcpy(&n, w.Bytes.data(), sizeof n);
      SQLSetDescField(apd, 2, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_C_NUMERIC)), 0);
      SQLSetDescField(apd, 2, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(n.precision)), 0);
      SQLSetDescField(apd, 2, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(n.scale)), 0);
      SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, &buffer[0], 0);
      SQLSetDescField(apd, 2, SQL_DESC_INDICATOR_PTR, &ind, 0);
      SQLSetDescField(apd, 2, SQL_DESC_OCTET_LENGTH_PTR, &ind, 0);
      calls << "; SQLSetDescField(APD 2: precision " << static_cast<int>(n.precision) << ", scale "
            << static_cast<int>(n.scale) << ")";
    }
    if (!SQL_SUCCEEDED(rc)) {
      w.Rc = rc;
      w.States = States(SQL_HANDLE_STMT, st);
      w.Messages = Messages(SQL_HANDLE_STMT, st);
      w.Calls = calls.str();
      return;
    }
    calls << (direct.empty() ? "; SQLExecute" : "; SQLExecDirect");
    rc = direct.empty() ? SQLExecute(st) : SQLExecDirect(st, Text(direct), SQL_NTS);
    if (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      rc = SQLParamData(st, &token);
      calls << "; SQLParamData";
      std::size_t at = 0;
      for (std::size_t piece : w.Pieces) {
        if (rc != SQL_NEED_DATA) break;
        const SQLRETURN put = SQLPutData(st, const_cast<char*>(w.Bytes.data() + at), static_cast<SQLLEN>(piece));
        calls << "; SQLPutData(" << piece << " bytes)";
        at += piece;
        if (!SQL_SUCCEEDED(put)) {
          rc = put;
          break;
        }
      }
      if (rc == SQL_NEED_DATA) {
        rc = SQLParamData(st, &token);
        calls << "; SQLParamData";
      }
    }
    w.Rc = rc;
    w.States = States(SQL_HANDLE_STMT, st);
    w.Messages = Messages(SQL_HANDLE_STMT, st);
    w.Calls = calls.str();
    // A failed piece leaves the statement waiting for data: end that.
    if (!SQL_SUCCEEDED(rc) && (w.AtExecution || !w.Pieces.empty())) SQLCancel(st);
  }
};

// ---- the tests ----------------------------------------------------------

class DifferentialValues : public ::testing::Test {
 protected:
  static TRun& Run() {
    static TRun run;
    static bool done = false;
    if (!done) {
      done = true;
      TDatabases dbs;
      const auto making = std::chrono::steady_clock::now();
      const std::string why = dbs.Make();
      std::printf("differential values: databases made in %.1f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - making).count());
      if (!why.empty()) {
        run.Broken = "making the databases: " + why;
        return run;
      }
      const auto start = std::chrono::steady_clock::now();
      const std::vector<uint64_t> seeds = Seeds();
      for (uint64_t seed : seeds) {
        run.Seed(seed, dbs.List);
        if (!run.Broken.empty()) break;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("differential values: %zu seeds, %d cases in %.1f s, %zu differences\n", seeds.size(), run.Cases,
                  seconds, run.Mismatches.size());
      for (const auto& group : run.CasesPerGroup) std::printf("  %-50s %d cases\n", group.first.c_str(), group.second);
      for (const auto& choice : run.AcceptedChoices)
        std::printf("  deliberate choice met %5d times: %s\n", choice.second, choice.first.c_str());
      // Every difference to a file, for long runs by hand.
      const std::string report = FirebirdTestServer::Env("BRELIX_DIFF_REPORT", "");
      if (!report.empty())
        if (FILE* out = std::fopen(report.c_str(), "w")) {
          for (const TMismatch& m : run.Mismatches) std::fprintf(out, "[%s] %s\n", m.Group.c_str(), m.Text.c_str());
          for (const TMismatch& m : run.Accepted) std::fprintf(out, "[choice: %s] %s\n", m.Group.c_str(), m.Text.c_str());
          std::fclose(out);
        }
    }
    return run;
  }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }

  // Fails with every difference of the group (the first 40 in full).
  static void ExpectGroupAgrees(const std::string& group) {
    TRun& run = Run();
    ASSERT_TRUE(run.Broken.empty()) << run.Broken;
    int shown = 0, count = 0;
    std::string text;
    for (const TMismatch& m : run.Mismatches) {
      if (m.Group != group) continue;
      ++count;
      if (shown++ < 40) text += m.Text + "\n";
    }
    EXPECT_EQ(count, 0) << count << " differences in " << group << " (of " << run.CasesPerGroup[group]
                        << " cases):\n" << text;
  }
};

TEST_F(DifferentialValues, EveryOtherValueAgrees) { ExpectGroupAgrees(GroupOther); }
TEST_F(DifferentialValues, WideTextOnConnectionsNotUtf8) { ExpectGroupAgrees(GroupWideTextNotUtf8); }
TEST_F(DifferentialValues, TimestampReadAsDate) { ExpectGroupAgrees(GroupStampAsDate); }
TEST_F(DifferentialValues, NineteenDigitDecimalParameters) { ExpectGroupAgrees(GroupNineteenDigitDecimals); }
TEST_F(DifferentialValues, FractionAndRangeTogether) { ExpectGroupAgrees(GroupFractionAndRange); }
TEST_F(DifferentialValues, FloatAtItsLargestValue) { ExpectGroupAgrees(GroupFloatAtLargest); }
TEST_F(DifferentialValues, DoubleAsText) { ExpectGroupAgrees(GroupDoubleAsText); }
TEST_F(DifferentialValues, EmptyValueAtExecution) { ExpectGroupAgrees(GroupEmptyAtExecution); }
TEST_F(DifferentialValues, TinyIntegerLength) { ExpectGroupAgrees(GroupTinyIntegerLength); }
// Faults the test found that the items above do not name.
TEST_F(DifferentialValues, NegativeValueAfterUnsignedCType) { ExpectGroupAgrees(GroupNegativeNarrowed); }
TEST_F(DifferentialValues, FractionBeyondNumericScale) { ExpectGroupAgrees(GroupFractionIntoNumeric); }
TEST_F(DifferentialValues, DoubleIntoExactColumnKeepsEveryDigit) { ExpectGroupAgrees(GroupDoubleDigits); }
TEST_F(DifferentialValues, FloatingPointAsNumericStructure) { ExpectGroupAgrees(GroupDoubleNumeric); }
TEST_F(DifferentialValues, ParameterBeyondBigint) { ExpectGroupAgrees(GroupBigintOverflowState); }
TEST_F(DifferentialValues, NumberTextHexadecimalOrHugeExponent) { ExpectGroupAgrees(GroupLenientNumberText); }
TEST_F(DifferentialValues, TimeWithoutDateTakesNoEpoch) { ExpectGroupAgrees(GroupTimeWithoutDate); }
TEST_F(DifferentialValues, NumberTextInShortBuffer) { ExpectGroupAgrees(GroupShortNumberText); }
TEST_F(DifferentialValues, TimeStampTextCutToSeconds) { ExpectGroupAgrees(GroupShortStampText); }
TEST_F(DifferentialValues, TimeStampTextIntoTime) { ExpectGroupAgrees(GroupStampTextIntoTime); }
TEST_F(DifferentialValues, NumberTextIsNoDate) { ExpectGroupAgrees(GroupNumberAsDate); }
TEST_F(DifferentialValues, NumberTextAtItsEdges) { ExpectGroupAgrees(GroupNumberTextEdges); }
// Parameter groups.
TEST_F(DifferentialValues, DeclaredScalesKeepTheColumnsPlaces) { ExpectGroupAgrees(GroupDeclaredScale); }
TEST_F(DifferentialValues, ValuesPastABigintAreRoundedOnce) { ExpectGroupAgrees(GroupRoundedOnce); }
TEST_F(DifferentialValues, TextArraysOnNoneConnections) { ExpectGroupAgrees(GroupArrayNone); }
TEST_F(DifferentialValues, WideArrayRowTheCharacterSetCannotHold) { ExpectGroupAgrees(GroupArrayBadRow); }
TEST_F(DifferentialValues, ParameterArraysStoreWhatSingleExecutionsStore) { ExpectGroupAgrees(GroupArrays); }
TEST_F(DifferentialValues, NumbersDeclaredAsNumbersIntoBoolean) { ExpectGroupAgrees(GroupBooleanFromNumbers); }
// Cursor groups: rows added and updated through SQLSetPos and
// SQLBulkOperations store what the same values store as parameters.
TEST_F(DifferentialValues, CursorWritesOfBlobs) { ExpectGroupAgrees(GroupCursorBlobs); }
TEST_F(DifferentialValues, CursorWritesOfOctets) { ExpectGroupAgrees(GroupCursorOctets); }
TEST_F(DifferentialValues, CursorWritesOfFloatingPoint) { ExpectGroupAgrees(GroupCursorFloats); }
TEST_F(DifferentialValues, CursorWritesOfDatesAndTimes) { ExpectGroupAgrees(GroupCursorStamps); }
TEST_F(DifferentialValues, CursorWritesOfExactNumbers) { ExpectGroupAgrees(GroupCursorExact); }
TEST_F(DifferentialValues, CursorWritesOfBooleans) { ExpectGroupAgrees(GroupCursorBooleans); }
TEST_F(DifferentialValues, CursorWritesOfEveryOtherValue) { ExpectGroupAgrees(GroupCursorOther); }
// Keyset-driven and dynamic cursors over a prepared query (which once
// fetched no row, 24000).
TEST_F(DifferentialValues, CursorWritesOnPreparedKeysetAndDynamicCursors) {
  ExpectGroupAgrees(GroupCursorPreparedScrolling);
}

}  // namespace

}  // namespace differential_values_test
