// Outputs read as columns: a differential test of output parameters against
// the column read of the same value, seeded and replayable.
//
// The values of the differential value test (DifferentialCases.h: every
// Firebird 3 type, text and binary blobs too, at its edges and random ones
// of the seed) are written through the client library's own isc_ calls into a table per
// type; text and OCTETS columns in character sets UTF8, WIN1252 and NONE,
// read through connections of each of those sets. Each row is then read
// through the driver as a column (SQLGetData into every C type the
// differential value test reads the type in, short buffers too) and as an
// output parameter bound in the same C type and buffer (every other case
// bound SQL_PARAM_INPUT_OUTPUT, the input marker too, as generic tools
// bind them: the input's buffer must stay as it was), by the three ways a
// statement returns outputs:
//   - the call escape `{call P(?, ?)}` of a procedure that returns the
//     row's value,
//   - `EXECUTE PROCEDURE P ?` with the output bound after the input marker,
//   - `UPDATE ... SET V = V WHERE ID = ? RETURNING V` likewise,
// declared with the column's own SQL type, and for text and binary C types
// also as SQL_VARCHAR and SQL_WVARCHAR (narrow bound for a wide
// declaration and the reverse). Every answer (return code class, SQLSTATEs,
// length or indicator, the buffer's bytes) must be the column read's: an
// output gives what the same value read as a column gives. The column read
// itself is checked against the client library by DifferentialValues.
// Blob outputs declared as text are counted apart, under a test of their own.
//
// BRELIX_DIFF_SEEDS and BRELIX_DIFF_VALUES choose the seeds and the random
// values per type as for DifferentialValues (CI: seed 1, 4 values).
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <cstring>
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
namespace differential_outputs_test {

using namespace OdbcTest;
using namespace DifferentialText;
using namespace DifferentialOracle;
using namespace DifferentialCases;
using IscClient::TIscValue;

namespace {

std::vector<uint64_t> OutputSeeds() { return OdbcTest::SeedsFromEnvironment("BRELIX_DIFF_SEEDS", "1"); }
int OutputRandomValues() {
  const char* given = std::getenv("BRELIX_DIFF_VALUES");
  return given && *given ? std::atoi(given) : 4;
}

bool HasCharset(const TColumn& c) { return c.Family == fText || c.Family == fBinary; }
bool IsBlob(const TColumn& c) { return c.Family == fBlobText || c.Family == fBlobBinary; }

// The column's declaration in database set db (text in that set; OCTETS
// keep their own).
std::string DeclIn(const TColumn& c, TCharset db) {
  if (c.Family != fText) return c.Decl;
  return std::string(c.Decl) + " CHARACTER SET " + CharsetName(db);
}
std::string Suffix(const TColumn& c, TCharset db) {
  return std::string(c.Name) + (c.Family == fText ? std::string("_") + CharsetName(db) : std::string());
}
std::string TableOf(const TColumn& c, TCharset db) { return "DOUT_" + Suffix(c, db); }
std::string ProcOf(const TColumn& c, TCharset db) { return "DOUT_P_" + Suffix(c, db); }

// Every state of a statement's diagnostics, blank-separated.
std::string StatesOf(SQLHSTMT st) {
  std::string all;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[512];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, record, state, &native, message, sizeof message, &length)))
      break;
    all += (all.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state));
  }
  return all;
}
int RcClass(SQLRETURN rc) { return rc == SQL_SUCCESS ? 0 : rc == SQL_SUCCESS_WITH_INFO ? 1 : 2; }

// The ways a statement returns an output, for the value of row `id`.
struct TForm {
  const char* Name;
  std::string (*Text)(const std::string& table, const std::string& proc);
};
const TForm Forms[] = {
    {"{call P(?, ?)}", [](const std::string&, const std::string& p) { return "{call " + p + "(?, ?)}"; }},
    {"EXECUTE PROCEDURE P ?", [](const std::string&, const std::string& p) { return "EXECUTE PROCEDURE " + p + " ?"; }},
    {"UPDATE ... RETURNING", [](const std::string& t, const std::string&) {
       return "UPDATE " + t + " SET V = V WHERE ID = ? RETURNING V";
     }},
};

// The differences of blob outputs declared as text (not the blob's own
// type) are kept apart under this name.
const char* const BlobAsText = "blob declared as text";

class TOutputRun {
 public:
  std::vector<std::string> Differences;
  std::map<std::string, int> CasesPerForm;
  int Cases = 0;
  std::string Broken;

  void Prepare() {
    IscClient::TIscConnection isc(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(),
                                  FirebirdTestServer::Password(), "UTF8");
    std::vector<std::string> ddl;
    for (const TColumn& c : AllColumns()) {
      for (TCharset db : Databases(c)) {
        ddl.push_back("RECREATE TABLE " + TableOf(c, db) + " (ID INTEGER NOT NULL PRIMARY KEY, V " + DeclIn(c, db) +
                      ")");
        ddl.push_back("CREATE OR ALTER PROCEDURE " + ProcOf(c, db) + " (ID INTEGER) RETURNS (O " + DeclIn(c, db) +
                      ") AS BEGIN SELECT V FROM " + TableOf(c, db) + " WHERE ID = :ID INTO :O; END");
      }
    }
    for (const std::string& state : isc.ExecuteEach(ddl))
      if (!state.empty()) throw std::runtime_error("DDL failed with " + state);
  }
  void CleanUp() {
    try {
      IscClient::TIscConnection isc(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(),
                                    FirebirdTestServer::Password(), "UTF8");
      std::vector<std::string> ddl;
      for (const TColumn& c : AllColumns())
        for (TCharset db : Databases(c)) ddl.push_back("DROP PROCEDURE " + ProcOf(c, db));
      for (const TColumn& c : AllColumns())
        for (TCharset db : Databases(c)) ddl.push_back("DROP TABLE " + TableOf(c, db));
      isc.ExecuteEach(ddl);
    } catch (const std::exception&) {
    }
  }

  void Seed(uint64_t seed) {
    for (TCharset conn : {chUtf8, chWin1252, chNone}) {
      TOdbcSession session;
      const ::testing::AssertionResult connected =
          session.ConnectString(std::string("Character Set=") + CharsetName(conn));
      if (!connected) {
        Broken = std::string("connect: ") + connected.message();
        return;
      }
      IscClient::TIscConnection isc(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(),
                                    FirebirdTestServer::Password(), CharsetName(conn));
      for (const TColumn& column : AllColumns()) {
        for (TCharset db : Databases(column)) {
          // Types without a set of their own once, on the UTF8 connection.
          if (!HasCharset(column) && conn != chUtf8) continue;
          TCombo combo{seed, db, conn, FirebirdTestServer::DatabasePath()};
          TRng rng(seed * 7919u + static_cast<unsigned>(db) * 31u + conn);
          try {
            RunColumn(combo, column, session, isc, rng);
          } catch (const std::exception& e) {
            Broken = combo.Name() + " " + column.Decl + ": " + e.what();
            return;
          }
        }
      }
    }
  }

 private:
  static std::vector<TCharset> Databases(const TColumn& c) {
    if (c.Family == fText) return {chUtf8, chWin1252, chNone};
    return {chUtf8};
  }

  // The reads an output is compared in: the column's single reads (no
  // pieces), binary data of other types left out (a column gives the
  // stored form of its kind there, which is no value's form).
  static std::vector<TRead> OutputReads(const TColumn& column) {
    std::vector<TRead> reads;
    for (const TRead& r : ReadsOf(column)) {
      if (r.Pieces) continue;
      if (r.CType == SQL_C_BINARY && column.Family != fBinary && column.Family != fText) continue;
      reads.push_back(r);
    }
    return reads;
  }

  void RunColumn(const TCombo& combo, const TColumn& column, TOdbcSession& session, IscClient::TIscConnection& isc,
                 TRng& rng) {
    const std::string table = TableOf(column, combo.Db);
    const std::string proc = ProcOf(column, combo.Db);
    isc.Execute("DELETE FROM " + table);
    const std::vector<TLogical> values = Generate(column, combo, rng, OutputRandomValues());
    std::vector<std::vector<TIscValue>> rows;
    for (std::size_t i = 0; i < values.size(); ++i)
      rows.push_back({TIscValue::OfExact(static_cast<int64_t>(i + 1), 0), values[i].Value});
    isc.Insert("INSERT INTO " + table + " (ID, V) VALUES (?, ?)", rows);
    const std::vector<TRead> reads = OutputReads(column);
    // The column reads, row by row.
    std::vector<std::vector<TGot>> columnReads(values.size());
    {
      std::string select = "SELECT ID";
      for (std::size_t k = 0; k < reads.size(); ++k) select += ", V";
      select += " FROM " + table + " ORDER BY ID";
      TOdbcStatement st(session);
      if (!SQL_SUCCEEDED(SQLExecDirect(st, Text(select), SQL_NTS)))
        throw std::runtime_error(select + ": " + st.Diag());
      for (std::size_t row = 0; row < values.size(); ++row) {
        if (!SQL_SUCCEEDED(SQLFetch(st))) throw std::runtime_error("SQLFetch: " + st.Diag());
        for (std::size_t k = 0; k < reads.size(); ++k) {
          TGot got;
          got.Buffer.assign(static_cast<std::size_t>(reads[k].Length), '\xCC');
          got.Rc = SQLGetData(st, static_cast<SQLUSMALLINT>(k + 2), reads[k].CType, &got.Buffer[0], reads[k].Length,
                              &got.Ind);
          got.States = StatesOf(st);
          columnReads[row].push_back(got);
        }
      }
    }
    // The same value as an output, each read by one of the forms in turn,
    // declared in turn as the column's type and (text and binary C types)
    // as narrow and wide text; each form's statement prepared once.
    constexpr std::size_t FormCount = sizeof Forms / sizeof Forms[0];
    std::vector<std::unique_ptr<TOdbcStatement>> statements;
    for (const TForm& form : Forms) {
      statements.push_back(std::make_unique<TOdbcStatement>(session));
      const std::string sql = form.Text(table, proc);
      if (!SQL_SUCCEEDED(SQLPrepare(*statements.back(), Text(sql), SQL_NTS)))
        throw std::runtime_error(sql + ": " + statements.back()->Diag());
    }
    for (std::size_t row = 0; row < values.size(); ++row) {
      SQLINTEGER id = static_cast<SQLINTEGER>(row + 1);
      for (std::size_t k = 0; k < reads.size(); ++k) {
        const TRead& read = reads[k];
        std::vector<SQLSMALLINT> declared{column.SqlType};
        if (read.CType == SQL_C_CHAR || read.CType == SQL_C_WCHAR || read.CType == SQL_C_BINARY) {
          declared.push_back(SQL_VARCHAR);
          declared.push_back(SQL_WVARCHAR);
        }
        {
          const std::size_t f = (row + k + combo.Seed) % FormCount;
          const TForm& form = Forms[f];
          SQLHSTMT st = *statements[f];
          const SQLSMALLINT sqlType = declared[(row + 2 * k + combo.Seed) % declared.size()];
          const std::string sql = form.Text(table, proc);
          SQLFreeStmt(st, SQL_CLOSE);
          SQLFreeStmt(st, SQL_RESET_PARAMS);
          // Every other case binds both markers input-output, as generic
          // tools do: the input's place sends it, the output's receives.
          const SQLSMALLINT direction = (row + k) % 2 == 0 ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT_OUTPUT;
          SQLLEN idInd = 0;
          SQLBindParameter(st, 1, direction == SQL_PARAM_OUTPUT ? SQL_PARAM_INPUT : SQL_PARAM_INPUT_OUTPUT,
                           SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
          TGot got;
          got.Buffer.assign(static_cast<std::size_t>(read.Length), '\xCC');
          got.Ind = 0x7777;
          const SQLULEN size = sqlType == column.SqlType ? column.Size : static_cast<SQLULEN>(read.Length);
          const SQLSMALLINT digits = sqlType == column.SqlType ? column.Digits : 0;
          SQLRETURN rc = SQLBindParameter(st, 2, direction, read.CType, sqlType, size, digits, &got.Buffer[0],
                                          read.Length, &got.Ind);
          if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
          got.Rc = rc;
          got.States = StatesOf(st);
          ++Cases;
          ++CasesPerForm[form.Name];
          if (IsBlob(column) && sqlType != column.SqlType) ++CasesPerForm[BlobAsText];
          const TGot& want = columnReads[row][k];
          std::string difference;
          if (RcClass(got.Rc) != RcClass(want.Rc) || got.States != want.States)
            difference = "answered " + RcName(got.Rc) + " [" + got.States + "], the column " + RcName(want.Rc) + " [" +
                         want.States + "]";
          else if (got.Rc != SQL_ERROR &&
                   (got.Ind != want.Ind || (got.Ind != SQL_NULL_DATA && got.Buffer != want.Buffer)))
            difference = "gave length " + std::to_string(got.Ind) + " bytes " + Printable(got.Buffer.substr(0, 64)) +
                         ", the column length " + std::to_string(want.Ind) + " bytes " +
                         Printable(want.Buffer.substr(0, 64));
          else if (id != static_cast<SQLINTEGER>(row + 1) || idInd != 0)
            difference = "changed the input to " + std::to_string(id) + " length " + std::to_string(idInd);
          if (!difference.empty()) {
            std::ostringstream text;
            text << combo.Name() << ", " << DeclIn(column, combo.Db) << ", value " << Printable(values[row].Value)
                 << ": " << form.Name << " (\"" << sql << "\") with the output bound "
                 << (direction == SQL_PARAM_OUTPUT ? "output" : "input-output") << " as " << read.Name << ", buffer "
                 << read.Length << ", declared SQL type " << sqlType << " size " << size << "\n    " << difference;
            // A blob output declared as text is counted under its own test.
            const bool blobAsText = IsBlob(column) && sqlType != column.SqlType;
            Differences.push_back(std::string(blobAsText ? BlobAsText : form.Name) + "\t" + text.str());
          }
        }
      }
    }
  }
};

class DifferentialOutputs : public ::testing::Test {
 protected:
  static TOutputRun& Run() {
    static TOutputRun run;
    static bool done = false;
    if (!done) {
      done = true;
      const auto start = std::chrono::steady_clock::now();
      try {
        run.Prepare();
        for (uint64_t seed : OutputSeeds()) {
          run.Seed(seed);
          if (!run.Broken.empty()) break;
        }
      } catch (const std::exception& e) {
        run.Broken = e.what();
      }
      run.CleanUp();
      // Every difference to a file, for long runs by hand.
      const std::string report = FirebirdTestServer::Env("BRELIX_DIFF_REPORT", "");
      if (!report.empty())
        if (FILE* out = std::fopen(report.c_str(), "w")) {
          for (const std::string& d : run.Differences) std::fprintf(out, "%s\n", d.c_str());
          std::fclose(out);
        }
      std::printf("differential outputs: %d cases in %.1f s, %zu differences\n", run.Cases,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  run.Differences.size());
    }
    return run;
  }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }

  static void ExpectFormAgrees(const std::string& form) {
    TOutputRun& run = Run();
    ASSERT_TRUE(run.Broken.empty()) << run.Broken;
    EXPECT_GT(run.CasesPerForm[form], 0);
    int count = 0;
    std::string text;
    for (const std::string& d : run.Differences) {
      if (d.compare(0, form.size() + 1, form + "\t") != 0) continue;
      if (count++ < 40) text += d.substr(form.size() + 1) + "\n";
    }
    EXPECT_EQ(count, 0) << count << " outputs differ from their column read (of " << run.CasesPerForm[form]
                        << " cases):\n" << text;
  }
};

}  // namespace

TEST_F(DifferentialOutputs, CallEscapeOutputsReadAsColumns) { ExpectFormAgrees(Forms[0].Name); }
TEST_F(DifferentialOutputs, ExecuteProcedureOutputsReadAsColumns) { ExpectFormAgrees(Forms[1].Name); }
TEST_F(DifferentialOutputs, ReturningOutputsReadAsColumns) { ExpectFormAgrees(Forms[2].Name); }
// A blob output declared SQL_VARCHAR or SQL_WVARCHAR reads as the blob it
// names, as its column does: the whole text (not cut to a blob ID's 8
// bytes) and a binary blob's hex digits for SQL_C_CHAR.
TEST_F(DifferentialOutputs, BlobOutputsDeclaredAsTextReadAsColumns) {
  TOutputRun& run = Run();
  ASSERT_TRUE(run.Broken.empty()) << run.Broken;
  ExpectFormAgrees(BlobAsText);
}

}  // namespace differential_outputs_test
