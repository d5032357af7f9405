// Record-store benchmark: appends 1,000,000 rows of (INTEGER, VARCHAR(40),
// DOUBLE, TIMESTAMP) to an in-memory store, reads them back field by field,
// and prints rows per second for both passes and the memory per row
// (item header + record, and the blocks as allocated), next to the sum of
// the field sizes plus null indicators.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "BenchModules.h"
#include "MemDataBenchSupport.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemdataModules.h"

namespace {

constexpr int Rows = 1000000;

using BenchSupport::AddField;
using BenchSupport::Seconds;

}  // namespace

int main() {
  BenchSupport::StartModuleLayers({MemdataModules()});
  {
    TMemData d;
    // The Firebird layer describes INTEGER, VARCHAR(40), DOUBLE PRECISION
    // and TIMESTAMP as these kinds.
    TFieldDesc* id = AddField(d, dtInt32, 0, "ID");
    TFieldDesc* name = AddField(d, dtString, 40, "NAME");
    TFieldDesc* amount = AddField(d, dtFloat, 0, "AMOUNT");
    TFieldDesc* stamp = AddField(d, dtDateTime, 0, "STAMP");
    d.AutoInitFields = false;
    d.InitFields();
    d.Open();

    void* rec = d.AllocRecBuf();
    char text[41];
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < Rows; ++i) {
      d.InitRecord(rec);
      const std::int32_t v = i;
      const int len = std::snprintf(text, sizeof text, "customer name %d%s", i, (i & 7) ? "" : " with a longer tail");
      const double a = i * 0.25;
      const double ms = 63839750400000.0 + double(i) * 1000.0;  // 2024-01-01 plus i seconds
      d.PutField(id, rec, &v, 0);
      d.PutField(name, rec, text, std::uint16_t(len));
      if (i % 10) d.PutField(amount, rec, &a, 0, false, true);
      d.PutField(stamp, rec, &ms, 0);
      d.AppendRecord(rec);
    }
    const double appendSecs = Seconds(t0);

    t0 = std::chrono::steady_clock::now();
    std::uint8_t out[64];
    std::uint16_t outLen = 0;
    bool blank = false;
    long long checksum = 0;
    int read = 0;
    d.SetToBegin();
    for (d.GetNextRecord(rec); !d.GetEOF(); d.GetNextRecord(rec)) {
      ++read;
      d.GetField(id, rec, out, outLen, false, blank);
      checksum += out[0];
      d.GetField(name, rec, out, outLen, false, blank);
      checksum += outLen;
      d.GetField(amount, rec, out, outLen, false, blank);
      checksum += blank ? 1 : out[7];
      d.GetField(stamp, rec, out, outLen, false, blank);
      checksum += out[0];
    }
    const double readSecs = Seconds(t0);
    TData::FreeRecBuf(rec);

    std::size_t blockBytes = 0;
    const TBlockManager& bm = d.GetBlockManager();
    for (PBlockHeader b = bm.FirstBlock; b; b = b->Next)
      blockBytes += sizeof(TBlockHeader) + std::size_t(b->ItemCount) * std::size_t(bm.ItemSize());
    const int fieldBytes = id->Size + name->Size + amount->Size + stamp->Size;

    std::printf("rows: %d (read back %d, checksum %lld)\n", Rows, read, checksum);
    std::printf("append: %.3f s, %.0f rows/s\n", appendSecs, Rows / appendSecs);
    std::printf("read:   %.3f s, %.0f rows/s\n", readSecs, read / readSecs);
    std::printf("field sizes %d + null flags %d = %d bytes; record %d bytes; item header %d bytes\n", fieldBytes,
                d.Fields->GetCount(), fieldBytes + d.Fields->GetCount(), d.RecordSize, int(sizeof(TItemHeader)));
    std::printf("bytes per row: %.1f (blocks of %d items as allocated)\n", double(blockBytes) / Rows,
                int(bm.DefaultItemCount));
    d.Close();
  }
  StopModules();
  return 0;
}
