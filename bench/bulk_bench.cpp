// Bulk-insert benchmark of the Firebird command's parameter arrays: 1,000,000
// rows of (INTEGER, VARCHAR(40), DOUBLE PRECISION) inserted into the table
// BULK_BENCH through ExecuteBatch (EXECUTE BLOCK statements of up to 128
// rows) in chunks of 100,000 value rows, in one transaction, then counted.
// Prints rows per second of the batch path, and of a row-by-row run of
// 20,000 rows (one execute per row) for comparison.
//
// Server settings as the tests: BRELIX_FB_HOST (127.0.0.1),
// BRELIX_FB_DATABASE, BRELIX_FB_USER, BRELIX_FB_PASSWORD.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MemDataBenchSupport.h"
#include "FirebirdBenchSupport.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNTransaction.h"

namespace {

constexpr int Rows = 1000000;
constexpr int Chunk = 100000;
constexpr int SingleRows = 20000;

using BenchSupport::Seconds;


void Run(TGDSConnection& c, const std::string& sql) {
  TGDSTransaction& t = c.GetGDSInternalTransaction();
  t.StartTransaction();
  try {
    c.DirectExecute(sql, &t);
  } catch (const Exception&) {
    t.Rollback();
    return;
  }
  t.Commit();
}

std::string Count(TGDSConnection& c) {
  TGDSTransaction& t = c.GetGDSInternalTransaction();
  t.StartTransaction();
  const std::string n = VarToStr(c.DirectQuery("SELECT COUNT(*) FROM BULK_BENCH", &t).at(0).at(0));
  t.Commit();
  return n;
}

void FillChunk(TGDSCommand& command, int first, int n) {
  std::vector<Variant> ids, names, values;
  ids.reserve(n);
  names.reserve(n);
  values.reserve(n);
  for (int i = 0; i < n; ++i) {
    ids.push_back(Variant(static_cast<std::int32_t>(first + i)));
    names.push_back(Variant("row name number " + std::to_string(first + i)));
    values.push_back(Variant((first + i) * 0.25));
  }
  command.GetParams().Items(0)->SetDataType(dtInt32);
  command.GetParams().Items(1)->SetDataType(dtString);
  command.GetParams().Items(2)->SetDataType(dtFloat);
  command.GetParams().Items(1)->SetSize(40);
  command.GetParams().Items(0)->SetValueArray(std::move(ids));
  command.GetParams().Items(1)->SetValueArray(std::move(names));
  command.GetParams().Items(2)->SetValueArray(std::move(values));
}

// Inserts total rows in chunks; answers the seconds spent in ExecuteBatch.
double Insert(TGDSConnection& c, int total, bool rowByRow) {
  Run(c, "DELETE FROM BULK_BENCH");
  TGDSTransaction& t = c.GetGDSInternalTransaction();
  TGDSCommand command;
  command.SetConnection(&c);
  command.SetTransaction(&t);
  command.SetSQL("INSERT INTO BULK_BENCH (ID, NAME, D) VALUES (?, ?, ?)");
  t.StartTransaction();
  double seconds = 0;
  for (int done = 0; done < total; done += Chunk) {
    const int n = std::min(Chunk, total - done);
    FillChunk(command, done + 1, n);
    const auto start = std::chrono::steady_clock::now();
    if (rowByRow) {
      command.Prepare();
      for (int i = 0; i < n; ++i) {
        command.SetProp(JWProps::prBatchOffset, Variant(static_cast<std::int32_t>(i)));
        command.Execute();
      }
      command.Unprepare();
    } else {
      command.ExecuteBatch(n, 0);
    }
    seconds += Seconds(start);
  }
  const auto start = std::chrono::steady_clock::now();
  t.Commit();
  return seconds + Seconds(start);
}

}  // namespace

int main() {
  FirebirdBenchSupport::StartAllModules();
  int rc = 0;
  try {
    std::unique_ptr<TGDSConnection> c = FirebirdBenchSupport::NewTestConnection();
    c->Connect("");
    Run(*c, "CREATE TABLE BULK_BENCH (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION)");
    const double single = Insert(*c, SingleRows, true);
    const std::string singleCount = Count(*c);
    const double batch = Insert(*c, Rows, false);
    const std::string batchCount = Count(*c);
    if (singleCount != std::to_string(SingleRows) || batchCount != std::to_string(Rows)) {
      std::printf("mismatch: row by row %s rows, batch %s rows\n", singleCount.c_str(), batchCount.c_str());
      rc = 1;
    }
    std::printf("row by row (one execute per row): %d rows in %.3f s = %.0f rows/s\n", SingleRows, single,
                SingleRows / single);
    std::printf("ExecuteBatch (EXECUTE BLOCK): %d rows in %.3f s = %.0f rows/s\n", Rows, batch, Rows / batch);
    c->Disconnect();
    c->Connect("");  // the table is dropped from a fresh attachment
    Run(*c, "DROP TABLE BULK_BENCH");
    c->Disconnect();
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  StopModules();
  return rc;
}
