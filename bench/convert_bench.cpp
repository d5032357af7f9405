// Conversions per second of the hot converter pairs, looked up once through
// a converter manager as the record set does and then called in a loop.
// Pairs whose source family has no routines yet are reported as pending.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "BenchModules.h"
#include "BenchSupport.h"
#include "base/BaseModules.h"
#include "memdata/MemdataModules.h"
#include "typemap/JWDataTypeMap.h"
#include "typemap/TypemapModules.h"

namespace {

volatile std::uint64_t Sink;

void Bench(const TConverterManager& m, const char* name, TDataType s, TDataType d, const void* source,
           std::int32_t destLen) {
  const TOnDemandConverter* c = m.GetOnDemandConverter(s, d);
  if (c == nullptr || c->GetDataConverter == &TDataConverters::RoutineNotAvailable) {
    std::printf("%-16s pending (source family not built yet)\n", name);
    return;
  }
  alignas(16) char dest[128];
  const TFormatSettings fs = DefaultFormatSettings();
  TConvertInfo ci;
  ci.Source = source;
  ci.Dest = dest;
  ci.FormatSettings = &fs;
  const int n = 2000000;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    ci.DestLen = destLen;
    Sink += c->GetDataConverter(ci);
    Sink += static_cast<unsigned char>(dest[0]);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-16s %12.0f conversions/s\n", name, n / secs);
}

}  // namespace

int main() {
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
    // The helpers the pending pairs will be built on.
    const int n = 2000000;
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
