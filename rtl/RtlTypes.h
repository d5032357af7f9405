// Basic value types shared by every layer.
//
// Byte strings (std::string) hold UTF-8 unless a code page is named next to
// them; wide strings (WideString) hold UTF-16 code units in native (little)
// endian order; TBytes is an owned, growable byte array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Byte = std::uint8_t;
using TBytes = std::vector<Byte>;
using WideChar = char16_t;
using WideString = std::u16string;
using AnsiString = std::string;
using RawByteString = std::string;

// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

// Fixed-point money with four implied decimal places (value * 10000).
struct Currency {
  std::int64_t Raw = 0;
  static Currency FromRaw(std::int64_t r) { Currency c; c.Raw = r; return c; }
  friend bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
  friend bool operator!=(Currency a, Currency b) { return a.Raw != b.Raw; }
  friend bool operator<(Currency a, Currency b) { return a.Raw < b.Raw; }
};
