// Sort benchmark of the in-memory record list: appends 1,000,000 rows of
// (ID INTEGER, K INTEGER, S VARCHAR(16)) with pseudo-random keys, sorts them
// by IndexFieldNames on the integer key and on the string key (binary and
// case-insensitive), restores the fetch order, checks each result and
// prints the time of every pass.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/BaseModules.h"
#include "memdata/MemDataSort.h"
#include "BenchModules.h"
#include "MemDataBenchSupport.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemdataModules.h"

namespace {

constexpr int Rows = 1000000;

using BenchSupport::AddField;
using BenchSupport::Seconds;

// True when every neighbour pair is in order under the store's columns.
bool Sorted(TMemData& data) {
  for (PItemHeader i = data.GetFirstItem(); i && i->Next; i = i->Next)
    if (data.CompareRecords(TBlockManager::GetRecordPtr(i), TBlockManager::GetRecordPtr(i->Next)) > 0) return false;
  return true;
}

}  // namespace

int main() {
  BenchSupport::StartModuleLayers({BaseModules(), MemdataModules()});
  int failures = 0;
  {
    TMemData data;
    data.AutoInitFields = false;
    TFieldDesc* id = AddField(data, dtInt32, 0, "ID");
    TFieldDesc* k = AddField(data, dtInt32, 0, "K");
    TFieldDesc* s = AddField(data, dtString, 16, "S");
    data.InitFields();
    data.Open();

    std::mt19937 rng(20240501);
    void* rec = data.AllocRecBuf();
    auto t = std::chrono::steady_clock::now();
    for (int i = 1; i <= Rows; ++i) {
      data.InitRecord(rec);
      const std::int32_t key = std::int32_t(rng() % 2000000) - 1000000;
      char text[17];
      std::snprintf(text, sizeof text, "%c%08X", 'A' + int(rng() % 26) + (rng() % 2 ? 32 : 0), unsigned(rng()));
      data.PutField(id, rec, &i, 0);
      data.PutField(k, rec, &key, 0);
      data.PutField(s, rec, text, std::uint16_t(std::strlen(text)));
      data.AppendRecord(rec);
    }
    TData::FreeRecBuf(rec);
    std::printf("append %d rows: %.3f s\n", Rows, Seconds(t));

    const char* passes[] = {"K", "K DESC", "S BIN", "S", "S CIS", "K; S"};
    for (const char* spec : passes) {
      t = std::chrono::steady_clock::now();
      data.SetIndexFieldNames(spec);
      const double took = Seconds(t);
      const bool ok = Sorted(data) && data.GetRecordCount() == Rows;
      failures += ok ? 0 : 1;
      std::printf("sort %d rows by %-7s: %.3f s%s\n", Rows, spec, took, ok ? "" : "  (NOT SORTED)");
    }
    t = std::chrono::steady_clock::now();
    data.SetIndexFieldNames("");
    const double took = Seconds(t);
    std::int32_t expect = 1;
    bool ok = true;
    for (PItemHeader i = data.GetFirstItem(); i; i = i->Next, ++expect) {
      std::int32_t v;
      std::memcpy(&v, static_cast<std::uint8_t*>(TBlockManager::GetRecordPtr(i)) + id->DataOffset, 4);
      ok = ok && v == expect;
    }
    failures += ok ? 0 : 1;
    std::printf("restore fetch order of %d rows: %.3f s%s\n", Rows, took, ok ? "" : "  (WRONG ORDER)");
  }
  StopModules();
  return failures ? 1 : 0;
}
