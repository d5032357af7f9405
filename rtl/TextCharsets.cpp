// Strict conversions between UTF-16 and a character set of 8-bit text: by
// table for a single-byte set, through iconv for any other. See the header.
#include "rtl/TextCharsets.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "rtl/IconvRun.h"

namespace {

// The mark of a byte that is no character (U+FFFF is a noncharacter: no
// set maps a byte to it).
constexpr char16_t NoChar = 0xFFFF;

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

class TSingleByteCharset final : public TTextCharset {
 public:
  TSingleByteCharset(std::string name, const std::array<char16_t, 128>& upper,
                     const std::vector<std::pair<std::uint8_t, char16_t>>& lowerChanges)
      : TTextCharset(std::move(name)) {
    for (int b = 0; b < 128; ++b) FDecode[b] = static_cast<char16_t>(b);
    for (const auto& change : lowerChanges)
      if (change.first < 128) FDecode[change.first] = change.second;
    for (int b = 0; b < 128; ++b) FDecode[128 + b] = upper[static_cast<std::size_t>(b)] != 0 ? upper[static_cast<std::size_t>(b)] : NoChar;
    // The reverse table, sorted by character; the first byte of a
    // character two bytes share wins.
    for (int b = 0; b < 256; ++b)
      if (FDecode[b] != NoChar) FEncode.emplace_back(FDecode[b], static_cast<std::uint8_t>(b));
    std::stable_sort(FEncode.begin(), FEncode.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (int b = 0; b < 128; ++b) FAsciiSame[b] = FDecode[b] == b;
  }

  bool Decode(const char* bytes, std::size_t count, WideString& out) const override {
    const std::size_t start = out.size();
    out.resize(start + count);
    char16_t* target = &out[start];
    for (std::size_t i = 0; i < count; ++i) {
      const char16_t c = FDecode[static_cast<std::uint8_t>(bytes[i])];
      if (c == NoChar) {
        out.resize(start + i);
        return false;
      }
      target[i] = c;
    }
    return true;
  }

  bool Encode(const WideChar* chars, std::size_t count, std::string& out) const override {
    const std::size_t start = out.size();
    out.resize(start + count);
    char* target = &out[start];
    for (std::size_t i = 0; i < count; ++i) {
      // Read byte-wise: the text may be an application's buffer at any
      // address (a row of an array of odd stride).
      char16_t c;
      std::memcpy(&c, reinterpret_cast<const char*>(chars) + i * sizeof c, sizeof c);
      if (c < 128 && FAsciiSame[c]) {
        target[i] = static_cast<char>(c);
        continue;
      }
      const auto it = std::lower_bound(FEncode.begin(), FEncode.end(), c,
                                       [](const auto& entry, char16_t value) { return entry.first < value; });
      if (IsSurrogate(c) || it == FEncode.end() || it->first != c) {
        out.resize(start + i);
        return false;
      }
      target[i] = static_cast<char>(it->second);
    }
    return true;
  }

  bool IsSingleByte() const override { return true; }

 private:
  char16_t FDecode[256];
  bool FAsciiSame[128];
  std::vector<std::pair<char16_t, std::uint8_t>> FEncode;
};

class TIconvCharset final : public TTextCharset {
 public:
  TIconvCharset(std::string name, iconv_t encoder, iconv_t decoder)
      : TTextCharset(std::move(name)), FEncoder(encoder), FDecoder(decoder) {}
  ~TIconvCharset() override {
    iconv_close(FEncoder);
    iconv_close(FDecoder);
  }

  bool Decode(const char* bytes, std::size_t count, WideString& out) const override {
    std::string raw;
    if (!Run(FDecoder, bytes, count, raw)) return false;
    const std::size_t start = out.size();
    out.resize(start + raw.size() / 2);
    if (raw.size() >= 2) std::memcpy(&out[start], raw.data(), raw.size() / 2 * 2);
    return true;
  }

  bool Encode(const WideChar* chars, std::size_t count, std::string& out) const override {
    return Run(FEncoder, reinterpret_cast<const char*>(chars), count * 2, out);
  }

  bool IsSingleByte() const override { return false; }

 private:
  // Converts the whole input, appending to out; false on the first input
  // that does not convert (or is cut short at the end).
  bool Run(iconv_t cd, const char* in, std::size_t inLeft, std::string& out) const {
    std::lock_guard<std::mutex> guard(FLock);
    return IconvRun::Run(cd, in, inLeft, out, [](const char*, std::size_t, std::string&) { return std::ptrdiff_t{-1}; });
  }

  iconv_t FEncoder;
  iconv_t FDecoder;
  mutable std::mutex FLock;  // iconv descriptors carry state
};

}  // namespace

std::unique_ptr<TTextCharset> TTextCharset::SingleByte(
    std::string name, const std::array<char16_t, 128>& upper,
    const std::vector<std::pair<std::uint8_t, char16_t>>& lowerChanges) {
  return std::make_unique<TSingleByteCharset>(std::move(name), upper, lowerChanges);
}

std::unique_ptr<TTextCharset> TTextCharset::ByIconvName(std::string name, const char* iconvName) {
  const iconv_t failed = reinterpret_cast<iconv_t>(-1);
  iconv_t encoder = iconv_open(iconvName, "UTF-16LE");
  if (encoder == failed) return nullptr;
  iconv_t decoder = iconv_open("UTF-16LE", iconvName);
  if (decoder == failed) {
    iconv_close(encoder);
    return nullptr;
  }
  return std::make_unique<TIconvCharset>(std::move(name), encoder, decoder);
}
