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
//     hold must fail alone (22018) with nothing of its array stored.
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
// edges (default 4). BRELIX_DIFF_REPORT names a file that receives every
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

// ---- the databases ----------------------------------------------------

struct TDatabase {
  TCharset Charset;
  std::string Path;  // host/port:file
  bool Made = false;
};

std::string Tables(const TColumn& c) { return std::string("DV_") + c.Name; }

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
        for (const TColumn& column : AllColumns())
          ddl.push_back("CREATE TABLE " + Tables(column) + " (ID INTEGER NOT NULL PRIMARY KEY, V " + column.Decl + ")");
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
      if (preparedFor != insert) {
        if (!SQL_SUCCEEDED(SQLPrepare(st, Text(insert), SQL_NTS))) throw std::runtime_error(insert + ": " + st.Diag());
        preparedFor = insert;
      }
      Execute(st, w);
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
    for (const TWriteCase& w : cases) {
      TCase c{combo, column, w.Literal ? "literal" : "write", w.Name, w.CType, w.Meaning, w.Calls, w.AtExecution,
              w.Bytes.empty() && !w.Literal, &w};
      const auto it = found.find(w.Id);
      Record(c, CompareWrite(c, w, it == found.end() ? nullptr : it->second));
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

  // Binds and runs one write case on the prepared insert.
  static void Execute(TOdbcStatement& st, TWriteCase& w) {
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
    calls << "; SQLExecute";
    rc = SQLExecute(st);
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

}  // namespace

}  // namespace differential_values_test
