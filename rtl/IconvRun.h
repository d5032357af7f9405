// One iconv conversion of a whole input, shared by the code-page converters
// (rtl/CodePages: what does not convert is replaced) and the strict
// character sets (rtl/TextCharsets: what does not convert stops the
// conversion). The caller serialises the calls on one descriptor.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace IconvRun {

// Converts inLeft bytes at in with cd, appending to out; the descriptor's
// state is reset first and returned to its initial shift state at the end.
// Where the input does not convert here (EILSEQ, or EINVAL for a sequence
// cut short at the end) onBad(input, bytes left, out) answers how many
// bytes to step over, having appended what stands in for them, or a
// negative count to stop: Run then answers false, out holding what
// converted before that point.
template <class OnBad>
bool Run(iconv_t cd, const char* in, std::size_t inLeft, std::string& out, OnBad onBad) {
  std::size_t used = out.size();
  out.resize(used + inLeft * 2 + 16);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(in);
  for (;;) {
    char* outPtr = &out[used];
    std::size_t outLeft = out.size() - used;
    const bool flushing = inLeft == 0;
    const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                    : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) {
      // Once the input is used up, one more call writes what returns a
      // stateful encoding to its initial shift state.
      if (flushing) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    out.resize(used);
    const std::ptrdiff_t skip = onBad(static_cast<const char*>(inPtr), inLeft, out);
    if (skip < 0) return false;
    inPtr += skip;
    inLeft -= static_cast<std::size_t>(skip);
    used = out.size();
    out.resize(used + inLeft * 2 + 16);
  }
  out.resize(used);
  return true;
}

}  // namespace IconvRun
