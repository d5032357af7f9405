// Hexadecimal text, the one definition every reader and writer of
// hexadecimal text in the library uses: the value of a digit character, the
// character of a value, bytes written as digit pairs (upper or lower case,
// an optional separator between bytes) and digit pairs read back into bytes.
// Header only; nothing here allocates except Encode's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HexText {

// 0..15 for '0'..'9', 'a'..'f' and 'A'..'F'; -1 for any other character
// (also for a negative char, a byte above 127).
constexpr int Value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The upper-case digit of the low four bits of v.
constexpr char Upper(unsigned v) { return "0123456789ABCDEF"[v & 15u]; }

// The lower-case digit of the low four bits of v.
constexpr char Lower(unsigned v) { return "0123456789abcdef"[v & 15u]; }

// The case of the letter digits a writer produces.
enum class Letters { Upper, Lower };

// The digit of the low four bits of v in the given case.
constexpr char Digit(unsigned v, Letters letters) { return letters == Letters::Upper ? Upper(v) : Lower(v); }

// Writes two digits per byte of data[0..count), high four bits first, to
// out[0..2*count) (no terminator). CharT is char or a wide character type.
template <typename CharT>
void EncodeTo(const void* data, std::size_t count, CharT* out, Letters letters) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<CharT>(Digit(b[i] >> 4, letters));
    out[2 * i + 1] = static_cast<CharT>(Digit(b[i], letters));
  }
}

// Two digits per byte of data[0..count), high four bits first, with
// separator between bytes (none before the first or after the last).
inline std::string Encode(const void* data, std::size_t count, Letters letters,
                          const std::string& separator = std::string()) {
  if (separator.empty()) {
    std::string s(count * 2, '\0');
    EncodeTo(data, count, &s[0], letters);
    return s;
  }
  const auto* b = static_cast<const std::uint8_t*>(data);
  std::string s;
  s.reserve(count * (2 + separator.size()));
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += separator;
    s += Digit(b[i] >> 4, letters);
    s += Digit(b[i], letters);
  }
  return s;
}

// Encode over all of bytes.
inline std::string Encode(const std::vector<std::uint8_t>& bytes, Letters letters,
                          const std::string& separator = std::string()) {
  return Encode(bytes.data(), bytes.size(), letters, separator);
}

// Reads digit pairs text[2i], text[2i+1] (either case) into out[i] for i
// below count, stopping at the first pair that is not two hexadecimal
// digits; returns the number of bytes written. CharT is char, an unsigned
// byte or a wide character type (a character above 127 is no digit).
template <typename CharT>
std::size_t DecodePairs(const CharT* text, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const int hi = Value(static_cast<int>(text[2 * i]));
    if (hi < 0) return i;
    const int lo = Value(static_cast<int>(text[2 * i + 1]));
    if (lo < 0) return i;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return count;
}

}  // namespace HexText
