// Conversions per second of the hot converter pairs, looked up once through
// a converter manager as the record set does and then called in a loop.
// Pairs whose source family has no routines yet are reported as pending.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchModules.h"
#include "BenchSupport.h"
#include "base/BaseModules.h"
#include "memdata/MemdataModules.h"
#include "typemap/JWDataTypeMap.h"
#include "typemap/TypemapModules.h"

namespace {

volatile std::uint64_t Sink;
// Conversions per pair: 2,000,000, or the count given as the first argument
// (a small count for a run under callgrind).
int Count = 2000000;

void Bench(const TConverterManager& m, const char* name, TDataType s, TDataType d, const void* source,
           std::int32_t destLen, std::int32_t destScale = 0) {
  const TOnDemandConverter* c = m.GetOnDemandConverter(s, d);
  if (c == nullptr || c->GetDataConverter == &TDataConverters::RoutineNotAvailable) {
    std::printf("%-16s pending (source family not built yet)\n", name);
    return;
  }
  alignas(16) char dest[128];
  const TFormatSettings fs = DefaultFormatSettings();
  TConvertInfo ci;
  ci.Source = source;
  // A text source is read for its length, not up to a NUL.
  if (s == dtString) ci.SourceLen = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(source)));
  ci.Dest = dest;
  ci.FormatSettings = &fs;
  const int n = Count;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    ci.DestLen = destLen;
    ci.DestScale = destScale;
    Sink += c->GetDataConverter(ci);
    Sink += static_cast<unsigned char>(dest[0]);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-16s %12.0f conversions/s\n", name, n / secs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::atoi(argv[1]) > 0) Count = std::atoi(argv[1]);
  BenchSupport::StartModuleLayers({BaseModules(), MemdataModules(), TypemapModules()});
  {
    TConverterManager m;
    const std::int32_t i32 = 123456789;
    const std::int64_t i64 = -1234567890123456789;
    const double dbl = 3.14159265358979;
    const char text[] = "3.14159265358979";
    const std::int64_t bcd = 1234567890123;  // 123456789.0123
    Bench(m, "int32->int64", dtInt32, dtInt64, &i32, 0);
    Bench(m, "int64->text", dtInt64, dtString, &i64, 64);
    Bench(m, "double->text", dtFloat, dtString, &dbl, 64);
    Bench(m, "text->double", dtString, dtFloat, text, 0);
    Bench(m, "BCD->text", dtBCD, dtString, &bcd, 64);
    // A NUMERIC(18,4) parameter sent as text.
    const char decimal[] = "-12345678.9012";
    Bench(m, "text->FMTBCD", dtString, dtFMTBCD, decimal, 18, 4);
    // The helpers the pending pairs will be built on.
    const int n = Count;
    double d = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      TDataConverters::StrToFloatValue(text, d, false);
      Sink += static_cast<std::uint64_t>(d);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-16s %12.0f conversions/s (helper StrToFloatValue)\n", "text->double", n / secs);
    std::string s;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      TDataConverters::CurrencyToText(s, bcd + i, *DefaultFormatSettingsPtr());
      Sink += s.size();
    }
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-16s %12.0f conversions/s (helper CurrencyToText)\n", "BCD->text", n / secs);
  }
  StopModules();
  return 0;
}
