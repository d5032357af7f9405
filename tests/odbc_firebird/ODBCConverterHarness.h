// Shared set-up of the ODBC structure converter tests: a converter registry
// holding the built-in pairs and the Firebird ODBC pairs, and a call record
// that runs a registered pair's get or put routine on a source value.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/ODBC_Common.h"
#include "memdata/StringHeap.h"
#include "odbc_firebird/ODBC_InterBaseDataTypeMap.h"
#include "typemap/ConverterManager.h"
#include "typemap/DataConverters.h"

namespace ODBCConverterHarness {

// One registry for the whole test run, built on first use.
inline TConverterManager& Registry() {
  static const std::unique_ptr<TConverterManager> registry = [] {
    auto r = std::make_unique<TConverterManager>();
    TInterBaseODBCConverterManager::Class().RegisterConverters(r.get());
    return r;
  }();
  return *registry;
}

// The driver's settings: "." separator, "yyyy-mm-dd" and "hh:mm:ss".
inline TFormatSettings DriverSettings() { return ODBC_Common::MakeDriverFormatSettings(TFormatSettings()); }

struct TCall {
  TStringHeap Heap;
  TFormatSettings Settings = DriverSettings();
  TConvertInfo Info;
  alignas(16) Byte Dest[256];
  // Where the routine writes when not Dest (a blob or variant slot).
  void* Target = nullptr;

  TCall() {
    std::memset(Dest, 0xCC, sizeof Dest);
    Info.StringHeap = &Heap;
    Info.FormatSettings = &Settings;
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;
  // An empty heap slot, as an Ext destination starts (heap buffers are
  // released with the heap).
  void EmptySlot() { std::memset(Dest, 0, sizeof(void*)); }

  void Prepare(const void* source, std::int32_t sourceLen, std::int32_t destLen, std::int32_t destScale,
               bool ignore) {
    Info.Source = source;
    Info.SourceOffset = 0;
    Info.SourceLen = sourceLen;
    Info.Dest = Target ? Target : Dest;
    Info.DestOffset = 0;
    Info.DestLen = destLen;
    Info.DestScale = destScale;
    Info.IgnoreConvertErrors = ignore;
  }
  // The get routine of the registered pair (source, dest).
  TConvertStatus Get(TDataType source, TDataType dest, const void* value, std::int32_t sourceLen,
                     std::int32_t destLen, std::int32_t destScale = 0, bool ignore = false) {
    return Run(false, source, dest, value, sourceLen, destLen, destScale, ignore);
  }
  // The put routine of the registered pair (source, dest): a dest value into
  // a source value.
  TConvertStatus Put(TDataType source, TDataType dest, const void* value, std::int32_t sourceLen,
                     std::int32_t destLen, std::int32_t destScale = 0, bool ignore = false) {
    return Run(true, source, dest, value, sourceLen, destLen, destScale, ignore);
  }
  TConvertStatus Run(bool put, TDataType source, TDataType dest, const void* value, std::int32_t sourceLen,
                     std::int32_t destLen, std::int32_t destScale, bool ignore) {
    TOnDemandConverter* c = Registry().GetOnDemandConverter(source, dest);
    EXPECT_NE(c, nullptr) << "pair (" << source << ", " << dest << ") not registered";
    if (c == nullptr) return csInvalidDataMapping;
    Prepare(value, sourceLen, destLen, destScale, ignore);
    return put ? c->PutDataConverter(Info) : c->GetDataConverter(Info);
  }

  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, Dest, sizeof v);
    return v;
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(Dest)); }
  std::string HeapText() const { return std::string(*reinterpret_cast<char* const*>(Dest)); }
  std::u16string WideText() const { return std::u16string(reinterpret_cast<const char16_t*>(Dest)); }
  bool Untouched(std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i)
      if (Dest[i] != 0xCC) return false;
    return true;
  }
};

// A numeric structure with its magnitude given in hexadecimal (most
// significant digit first).
inline TSqlNumeric NumericOf(const std::string& hex, int precision, int scale, int sign) {
  TSqlNumeric n;
  n.Precision = static_cast<std::uint8_t>(precision);
  n.Scale = static_cast<std::uint8_t>(static_cast<std::int8_t>(scale));
  n.Sign = static_cast<std::uint8_t>(sign);
  int byte = 0, shift = 0;
  for (auto it = hex.rbegin(); it != hex.rend(); ++it) {
    const int d = std::stoi(std::string(1, *it), nullptr, 16);
    n.Val[byte] = static_cast<std::uint8_t>(n.Val[byte] | d << shift);
    shift += 4;
    if (shift == 8) {
      shift = 0;
      ++byte;
    }
  }
  return n;
}

// The magnitude in lower-case hexadecimal without leading zeros ("0" for zero).
inline std::string HexMagnitude(const TSqlNumeric& n) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 15; i >= 0; --i) {
    hex += digits[n.Val[i] >> 4];
    hex += digits[n.Val[i] & 15];
  }
  const std::size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

}  // namespace ODBCConverterHarness
