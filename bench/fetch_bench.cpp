// Fetch benchmark of the Firebird record set against the client library's
// own loop: 1,000,000 rows of (INTEGER, VARCHAR(40), DOUBLE PRECISION,
// TIMESTAMP, NUMERIC(18,4)) read from the server on loopback, once with a
// bare isc_dsql_fetch loop into one row of native buffers and once through a
// forward-only TGDSRecordSet (one block reused, so memory does not grow with
// the row count). Each pass runs twice, alternating, and the faster run of
// each is reported with the ratio record set / client loop and the resident
// memory before and after the record-set passes. Both passes sum the IDs and
// the lengths of the texts so that every row is really read.
//
// Server settings as the tests: BRELIX_FB_HOST (127.0.0.1),
// BRELIX_FB_DATABASE, BRELIX_FB_USER, BRELIX_FB_PASSWORD. The table
// FETCH_BENCH is created and filled once when it does not hold the rows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MemDataBenchSupport.h"
#include "FirebirdBenchSupport.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"

namespace {

constexpr int Rows = 1000000;
constexpr const char* Query = "SELECT ID, NAME, D, TS, NUM FROM FETCH_BENCH";

using BenchSupport::Seconds;


long ResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void Check(TGDSConnection& c, ISC_STATUS result, ISC_STATUS* status) {
  if (result != 0) c.CheckStatus(status, false);
}

void PrepareData(TGDSConnection& c) {
  TGDSTransaction& t = c.GetGDSInternalTransaction();
  t.StartTransaction();
  std::string count;
  try {
    count = VarToStr(c.DirectQuery("SELECT COUNT(*) FROM FETCH_BENCH", &t).at(0).at(0));
  } catch (const Exception&) {
  }
  t.Commit();
  if (count == std::to_string(Rows)) return;
  std::printf("filling FETCH_BENCH with %d rows...\n", Rows);
  t.StartTransaction();
  try {
    c.DirectExecute("DROP TABLE FETCH_BENCH", &t);
  } catch (const Exception&) {
  }
  t.Commit();
  t.StartTransaction();
  c.DirectExecute("CREATE TABLE FETCH_BENCH (ID INTEGER NOT NULL, NAME VARCHAR(40), D DOUBLE PRECISION, "
                  "TS TIMESTAMP, NUM NUMERIC(18,4))",
                  &t);
  t.Commit();
  t.StartTransaction();
  c.DirectExecute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(Rows) +
                      ") DO BEGIN INSERT INTO FETCH_BENCH VALUES (:I, 'row name number ' || :I, :I * 0.25e0, "
                      "DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), :I * 1.2345); I = I + 1; END END",
                  &t);
  t.Commit();
}

struct TResult {
  double Seconds;
  long long Checksum;
  int Rows;
};

// The client library's own loop: one row of native buffers, refilled by
// every isc_dsql_fetch.
TResult RawPass(TGDSConnection& c) {
  TGDS* gds = c.GetGDS();
  TGDSTransaction transaction;
  transaction.AddConnection(&c);
  transaction.StartTransaction();
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle statement = 0;
  const auto t0 = std::chrono::steady_clock::now();
  Check(c, gds->isc_dsql_alloc_statement2(status, c.GetDatabaseHandleCell(), &statement), status);
  TSQLDA out(vtGDS, false);
  out.AllocSQLDA(5);
  Check(c, gds->isc_dsql_prepare(status, transaction.GetHandleCell(), &statement, 0, Query, 3, out.GetXSQLDA()), status);
  alignas(8) std::uint8_t buffers[5][64] = {};
  std::int16_t nulls[5] = {};
  for (int i = 0; i < 5; ++i) {
    out.Vars(i).SetSQLData(buffers[i]);
    out.Vars(i).SetSQLInd(&nulls[i]);
  }
  Check(c, gds->isc_dsql_execute(status, transaction.GetHandleCell(), &statement, 3, nullptr), status);
  TResult r{0, 0, 0};
  for (;;) {
    const ISC_STATUS result = gds->isc_dsql_fetch(status, &statement, 3, out.GetXSQLDA());
    if (result == 100) break;
    Check(c, result, status);
    r.Checksum += MemDataUtils::Load<std::int32_t>(buffers[0]) + MemDataUtils::Load<std::uint16_t>(buffers[1]);
    ++r.Rows;
  }
  Check(c, gds->isc_dsql_free_statement(status, &statement, 2), status);
  r.Seconds = Seconds(t0);
  transaction.Commit();
  return r;
}

// The same rows through a forward-only record set.
TResult RecordSetPass(TGDSConnection& c) {
  TGDSTransaction transaction;
  transaction.AddConnection(&c);
  transaction.StartTransaction();
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(&c);
  rs->SetTransaction(&transaction);
  rs->SetSQL(Query);
  rs->SetProp(JWProps::prUniDirectional, Variant(true));
  rs->SetProp(JWProps::prFetchRows, Variant(1000));
  rs->Open();
  TFieldDesc* id = rs->Fields->GetItem(0);
  TFieldDesc* name = rs->Fields->GetItem(1);
  MemDataUtils::TRecBuf buffer(*rs);
  TResult r{0, 0, 0};
  for (;;) {
    rs->GetNextRecord(buffer.Get());
    if (rs->GetEOF()) break;
    const std::uint8_t* rec = MemDataUtils::Bytes(buffer.Get());
    r.Checksum += MemDataUtils::Load<std::int32_t>(rec + id->DataOffset) +
                  MemDataUtils::Load<std::uint16_t>(rec + name->Offset);
    ++r.Rows;
  }
  rs->Close();
  r.Seconds = Seconds(t0);
  rs.reset();
  transaction.Commit();
  return r;
}

}  // namespace

int main() {
  FirebirdBenchSupport::StartAllModules();
  int rc = 0;
  try {
    std::unique_ptr<TGDSConnection> c = FirebirdBenchSupport::NewTestConnection();
    // NUMERIC(18,4) as a scaled 64-bit value, as the client loop reads it.
    c->NumericsAsBCD = true;
    c->Connect("");
    PrepareData(*c);
    RawPass(*c);  // warms the server's cache
    TResult raw{1e9, 0, 0}, set{1e9, 0, 0};
    const long before = ResidentKB();
    long after = before;
    for (int round = 0; round < 2; ++round) {
      const TResult a = RawPass(*c);
      const TResult b = RecordSetPass(*c);
      after = std::max(after, ResidentKB());
      if (a.Seconds < raw.Seconds) raw = a;
      if (b.Seconds < set.Seconds) set = b;
    }
    if (raw.Rows != Rows || set.Rows != Rows || raw.Checksum != set.Checksum) {
      std::printf("mismatch: client loop %d rows (sum %lld), record set %d rows (sum %lld)\n", raw.Rows, raw.Checksum,
                  set.Rows, set.Checksum);
      rc = 1;
    }
    const double rawRate = raw.Rows / raw.Seconds, setRate = set.Rows / set.Seconds;
    std::printf("client isc_dsql_fetch loop: %d rows in %.3f s = %.0f rows/s\n", raw.Rows, raw.Seconds, rawRate);
    std::printf("TGDSRecordSet forward-only: %d rows in %.3f s = %.0f rows/s\n", set.Rows, set.Seconds, setRate);
    std::printf("ratio record set / client loop: %.3f\n", setRate / rawRate);
    std::printf("resident memory: %ld KB before the passes, at most %ld KB after\n", before, after);
    c->Disconnect();
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    rc = 1;
  }
  StopModules();
  return rc;
}
