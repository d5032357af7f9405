// Hexadecimal digits, the one definition every reader and writer of
// hexadecimal text in the library uses: the value of a digit character and
// the character of a value. Header only (constexpr).
#pragma once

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

}  // namespace HexText
