// Exception helpers: printf-style formatting and the fixed raise routines.
#include "rtl/Exceptions.h"

#include <cstdio>
#include <vector>

std::string FormatStrV(const char* format, va_list args) {
  va_list copy;
  // The arguments may be needed twice, and vsnprintf leaves the list it reads indeterminate, so
  // the first pass consumes a copy.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n excludes the terminator: 255 characters still fit the 256-byte buffer, while 256 need the
  // second pass with n + 1 bytes.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

std::string FormatStr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatStrV(format, args);
  va_end(args);
  return s;
}

void AbstractError() { throw EAbstractError("Abstract Error"); }

void AssertionFailed(const std::string& message) { throw EAssertionFailed(message); }
