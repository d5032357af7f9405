// Windows code-page numbers and the converters behind them.
//
// CodePageToIconvName maps a Windows code page to the name glibc's iconv
// knows it by; pages glibc lacks map to nothing. TCodePageConverter converts
// between UTF-16 and one code page through iconv: characters the page cannot
// hold and byte sequences that do not decode become '?', so a conversion
// never fails on its text (a page without an iconv converter turns every
// character into '?'). Only the checked range forms raise EEncodingError, and
// they raise before writing anything. A converter may be used by several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/RtlTypes.h"

BRELIX_DECLARE_EXCEPTION(EEncodingError, Exception);  // bad index or count given to a converter

// The iconv name of a Windows code page, or nullptr when glibc has no
// converter for it.
const char* CodePageToIconvName(std::uint32_t codePage);
// True when every character of the code page takes one byte (also for
// pages without a converter, which write one '?' per character).
bool IsSingleByteCodePage(std::uint32_t codePage);

class TCodePageConverter {
 public:
  explicit TCodePageConverter(std::uint32_t codePage);
  ~TCodePageConverter();
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  std::uint32_t CodePage() const { return FCodePage; }
  bool IsSingleByte() const { return FSingleByte; }
  // False when iconv has no converter for the page.
  bool IsSupported() const { return FEncoder != nullptr; }

  // Unchecked conversions of whole buffers.
  std::string Encode(const WideChar* chars, std::size_t count) const;
  WideString Decode(const Byte* bytes, std::size_t count) const;

  TBytes GetBytes(const WideString& s) const;
  // Encodes charCount code units of s from the 1-based charIndex into bytes
  // at byteIndex and returns the number of bytes written. Raises
  // EEncodingError, writing nothing, when the indexes or the count lie
  // outside s or bytes or the result does not fit.
  int GetBytesInto(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const;
  // Decodes count bytes from the 0-based index; EEncodingError when the
  // range lies outside bytes.
  WideString GetString(const TBytes& bytes, int index, int count) const;

 private:
  std::uint32_t FCodePage;
  bool FSingleByte;
  void* FEncoder = nullptr;  // iconv_t, UTF-16LE -> page
  void* FDecoder = nullptr;  // iconv_t, page -> UTF-16LE
  std::string FReplacement;  // '?' in the code page
  mutable std::mutex FLock;  // iconv descriptors carry state
};
