// Character sets of 8-bit text other than UTF-8, converted strictly to and
// from UTF-16.
//
// A TTextCharset is either a single-byte set given by its table (the
// character of every byte) or a set glibc's iconv knows by name. Unlike
// TCodePageConverter (rtl/CodePages.h) nothing is ever replaced: a
// character the set cannot hold, a lone surrogate, or bytes that are no
// character of the set make the conversion fail, so that the caller can
// report the value instead of storing or showing a '?'.
//
// Guarantees: conversions keep no state between calls and may run on
// several threads at once (an iconv set serialises its calls on its own
// lock); a failed conversion leaves what it appended so far in the output,
// which the caller discards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtl/RtlTypes.h"

class TTextCharset {
 public:
  virtual ~TTextCharset() = default;
  TTextCharset(const TTextCharset&) = delete;
  TTextCharset& operator=(const TTextCharset&) = delete;

  // The set's name, as its maker gave it.
  const std::string& Name() const { return FName; }
  // Appends the UTF-16 units of count bytes to out; false when a byte
  // sequence is no character of the set (an incomplete last one included).
  virtual bool Decode(const char* bytes, std::size_t count, WideString& out) const = 0;
  // Appends the bytes of count UTF-16 units to out; false when a character
  // has no bytes in the set or a surrogate lacks its partner.
  virtual bool Encode(const WideChar* chars, std::size_t count, std::string& out) const = 0;
  // Every character takes one byte (so a byte count is a character count).
  virtual bool IsSingleByte() const = 0;

  // A single-byte set: upper[i] is the character of byte 0x80 + i, 0 where
  // the byte is no character; the bytes below 0x80 are ASCII except the
  // (byte, character) pairs of lowerChanges.
  static std::unique_ptr<TTextCharset> SingleByte(std::string name, const std::array<char16_t, 128>& upper,
                                                  const std::vector<std::pair<std::uint8_t, char16_t>>& lowerChanges);
  // A set converted by iconv under its iconv name; null when iconv has no
  // converter for it.
  static std::unique_ptr<TTextCharset> ByIconvName(std::string name, const char* iconvName);

 protected:
  explicit TTextCharset(std::string name) : FName(std::move(name)) {}

 private:
  std::string FName;
};
