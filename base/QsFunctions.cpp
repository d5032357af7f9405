// Free functions of the base library (see QsFunctions.h).
#include "base/QsFunctions.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "rtl/HexText.h"

namespace QsFunctions {

// ---- Locale and code page ----

namespace {

// Gathers the helpers the rest of the library builds on: code page and UTF conversion, string and
// hex handling, hashing, run-time class tests, clocks and module paths. The UTF routines share one
// pair of functions that read a code point and one pair that write it, so measuring and converting
// agree. Almost everything is stateless; the exceptions are the locale converter, built on first
// use under LocaleLock, and the class test chosen by InitClassTest. ModuleEntry hands out
// InitClassTest and Finalize as the start and end steps, and a converter reference must not be
// used after Finalize.
struct TLanguageCodePage {
  const char* Tag;
  int CodePage;
};

// Tags must be lower case, because LookupLanguage compares exactly and its callers lower-case the
// locale name first. The Chinese entries include the region, since the code page depends on it.
const TLanguageCodePage LanguageCodePages[] = {
    {"ar", 1256},      {"az-cyrl", 1251},    {"az-latn", 1254}, {"be", 1251},      {"bg", 1251},
    {"cs", 1250},      {"el", 1253},         {"et", 1257},      {"fa", 1256},      {"he", 1255},
    {"hr", 1250},      {"hu", 1250},         {"ja", 932},       {"kk", 1251},      {"ko", 949},
    {"lt", 1257},      {"lv", 1257},         {"mk", 1251},      {"pa-arab", 1256}, {"pl", 1250},
    {"ro", 1250},      {"ru", 1251},         {"sk", 1250},      {"sl", 1250},      {"sq", 1250},
    {"sr-cyrl", 1251}, {"sr-latn", 1250},    {"th", 874},       {"tr", 1254},      {"uk", 1251},
    {"ur", 1256},      {"uz-arab", 1256},    {"uz-cyrl", 1251}, {"uz-latn", 1254}, {"vi", 1258},
    {"zh_cn", 936},    {"zh_hk", 950},       {"zh-hans_hk", 936}, {"zh_mo", 950},  {"zh-hans_mo", 936},
    {"zh_sg", 936},    {"zh_tw", 950},
};

// The table's entries share the first letter of the text they match, so an
// exact match over the whole table is the lookup among that letter's
// entries.
int LookupLanguage(const std::string& tag) {
  for (const TLanguageCodePage& e : LanguageCodePages)
    if (tag == e.Tag) return e.CodePage;
  return 0;
}

std::string LowerAsciiUpTo(const std::string& s, char stop) {
  std::string t = s.substr(0, s.find(stop));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return t;
}

std::mutex LocaleLock;
std::unique_ptr<TCodePageConverter> LocaleConverter;  // guarded by LocaleLock

}  // namespace

// Whatever follows the dot is replaced, so "de_DE.ISO-8859-1" becomes "de_DE.utf8"; a name without
// a dot stays as it is. An unset LANG counts as "en_US".
std::string GetLocaleName() {
  const char* lang = std::getenv("LANG");
  std::string name = lang ? lang : "en_US";
  std::size_t dot = name.find('.');
  if (dot != std::string::npos) name = name.substr(0, dot) + ".utf8";
  return name;
}

int GetLocaleCodePage() {
  std::string name = GetLocaleName();
  std::string tag = LowerAsciiUpTo(name, '_');
  // An empty LANG, or one that does not start with a letter, gets the Western code page.
  if (tag.empty() || tag[0] < 'a' || tag[0] > 'z') return 1252;
  if (tag[0] == 'z') {
    std::string full = LowerAsciiUpTo(name, '@');
    int cp = LookupLanguage(full);
    if (cp) return cp;
    // Other texts starting with "zh" fall back to 936; the remaining languages with z, such as
    // "zu_ZA", get 1252.
    return full.size() > 1 && full[1] == 'h' ? 936 : 1252;
  }
  int cp = LookupLanguage(tag);
  return cp ? cp : 1252;
}

// LANG is read only when the converter is built, so later changes to it have no effect until
// Finalize has dropped the converter. The lock covers building it, not its use: callers work with
// the returned reference after the lock is released.
const TCodePageConverter& GetLocaleEncoding() {
  std::lock_guard<std::mutex> guard(LocaleLock);
  if (!LocaleConverter) LocaleConverter = std::make_unique<TCodePageConverter>(GetLocaleCodePage());
  return *LocaleConverter;
}

std::string LocaleToUtf8(const std::string& bytes) {
  // Returning early spares an empty text the building of the converter.
  if (bytes.empty()) return std::string();
  return Utf8Encode(GetLocaleEncoding().Decode(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()));
}

std::string LocaleToUtf8(const TBytes& bytes) {
  if (bytes.empty()) return std::string();
  return Utf8Encode(GetLocaleEncoding().Decode(bytes.data(), bytes.size()));
}

std::string Utf8ToLocale(const std::string& text) {
  WideString w = Utf8Decode(text);
  return GetLocaleEncoding().Encode(w.data(), w.size());
}

// ---- UTF-8 and UTF-16 ----

namespace {

inline bool IsHigh(WideChar c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(WideChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The unit s[i], read byte-wise: the text may be an application's buffer
// at any address (a row of an array of odd stride).
inline WideChar UnitAt(const WideChar* s, std::size_t i) {
  WideChar c;
  std::memcpy(&c, reinterpret_cast<const char*>(s) + i * sizeof c, sizeof c);
  return c;
}

// The code point starting at s[i] and the units it takes (1 or 2); a lone
// surrogate gives '?'.
inline std::uint32_t NextCodePoint(const WideChar* s, std::size_t count, std::size_t i, std::size_t& units) {
  const WideChar c = UnitAt(s, i);
  units = 1;
  if (IsHigh(c) && i + 1 < count && IsLow(UnitAt(s, i + 1))) {
    units = 2;
    // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000u + ((static_cast<std::uint32_t>(c) - 0xD800u) << 10) + (UnitAt(s, i + 1) - 0xDC00u);
  }
  if (IsHigh(c) || IsLow(c)) return '?';
  return c;
}

// out must have room for four bytes. U+20AC takes the three-byte branch and gives E2 82 AC.
// Surrogates are not tested for here; NextCodePoint has already turned lone ones into '?'.
inline std::size_t EncodeCodePoint(std::uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes the character at s[i]: returns its code point and sets next to
// the index after it. Malformed input gives '?' for each maximal ill-formed
// subsequence (as Unicode recommends), so nothing valid is swallowed.
inline std::uint32_t DecodeCodePoint(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& next) {
  unsigned b0 = s[i];
  next = i + 1;
  if (b0 < 0x80) return b0;
  int need;
  unsigned lo = 0x80, hi = 0xBF;
  std::uint32_t cp;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    // The narrower limits apply to the first continuation byte only. They refuse overlong forms
    // after E0 and F0, surrogates after ED, and values above 0x10FFFF after F4; later bytes get
    // the full range back.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return '?';
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= n) {
      next = j;
      return '?';
    }
    unsigned c = s[j];
    // The offending byte is not consumed, as it may start a valid character: E2 82 41 gives one
    // '?' and then 'A'.
    if (c < lo || c > hi) {
      next = j;
      return '?';
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  next = j;
  return cp;
}

inline std::size_t AppendUtf16(std::uint32_t cp, WideChar* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<WideChar>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<WideChar>(0xD800 + (cp >> 10));
  out[1] = static_cast<WideChar>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// Runs the real encoder into a scratch buffer, so the length matches what the encoding functions
// write.
std::size_t Utf8Length(const WideChar* s, std::size_t count) {
  std::size_t total = 0;
  char tmp[4];
  for (std::size_t i = 0, units; i < count; i += units) total += EncodeCodePoint(NextCodePoint(s, count, i, units), tmp);
  return total;
}

std::size_t Utf16Length(const char* source, std::size_t n) {
  auto s = reinterpret_cast<const unsigned char*>(source);
  std::size_t total = 0;
  for (std::size_t i = 0, next; i < n; i = next) total += DecodeCodePoint(s, n, i, next) >= 0x10000 ? 2 : 1;
  return total;
}

}  // namespace

std::string Utf8Encode(const WideChar* s, std::size_t count) {
  std::string out;
  // Three bytes per unit is the most needed: a surrogate pair takes four bytes for two units. The
  // string therefore does not grow in the loop.
  out.reserve(count * 3);
  char tmp[4];
  for (std::size_t i = 0, units; i < count; i += units) out.append(tmp, EncodeCodePoint(NextCodePoint(s, count, i, units), tmp));
  return out;
}

std::string Utf8Encode(const WideString& s) { return Utf8Encode(s.data(), s.size()); }

// out needs room for n units, which is enough because no byte yields more than one: a four-byte
// character gives two units and each '?' uses up at least one byte. No terminator is written.
std::size_t Utf8DecodeTo(const char* source, std::size_t n, WideChar* out) {
  auto s = reinterpret_cast<const unsigned char*>(source);
  std::size_t units = 0;
  for (std::size_t i = 0, next; i < n; i = next) {
    // Eight ASCII bytes at a time while they last.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // A byte outside ASCII has its top bit set, so one mask tests all eight. If it fails, a
      // single character is decoded and the fast path is tried again.
      if ((word & 0x8080808080808080ull) == 0) {
        for (int k = 0; k < 8; ++k) out[units + k] = s[i + k];
        units += 8;
        next = i + 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      out[units++] = s[i];
      next = i + 1;
      continue;
    }
    units += AppendUtf16(DecodeCodePoint(s, n, i, next), out + units);
  }
  return units;
}

WideString Utf8Decode(const char* source, std::size_t n) {
  // Sized for the worst case of one unit per byte, then cut to what was written.
  WideString out(n, WideChar(0));
  out.resize(Utf8DecodeTo(source, n, &out[0]));
  return out;
}

WideString Utf8Decode(const std::string& s) { return Utf8Decode(s.data(), s.size()); }

// A null dest asks for the size needed. Otherwise writing stops before the first character that
// does not fit whole, so the output never ends in half a character; the return value alone does
// not show that text was cut off.
std::size_t UnicodeToUtf8(char* dest, std::size_t maxDestBytes, const WideChar* source, std::size_t sourceChars) {
  if (!dest) return Utf8Length(source, sourceChars);
  std::size_t used = 0;
  char tmp[4];
  for (std::size_t i = 0, units; i < sourceChars; i += units) {
    std::size_t len = EncodeCodePoint(NextCodePoint(source, sourceChars, i, units), tmp);
    if (used + len > maxDestBytes) break;
    std::memcpy(dest + used, tmp, len);
    used += len;
  }
  return used;
}

// Like UnicodeToUtf8, but marks cut-off text with '?' if a byte is left. The last character is
// handled apart: an 'a' followed by an e acute needs three bytes, so with room for two the result
// is "a?".
std::size_t UnicodeToUtf8Buf(char* dest, std::size_t maxDestBytes, const WideChar* source, std::size_t sourceChars) {
  if (!dest) return Utf8Length(source, sourceChars);
  if (sourceChars == 0) return 0;
  std::size_t last = sourceChars - 1;
  // Moves back so that a closing surrogate pair is treated as one last character.
  if (last > 0 && IsLow(source[last]) && IsHigh(source[last - 1])) --last;
  std::size_t used = UnicodeToUtf8(dest, maxDestBytes, source, last);
  // If the part before did not fit whole, the last character must not be written even when it
  // would fit, or the gap would go unseen.
  bool complete = used == Utf8Length(source, last);
  char tmp[4];
  std::size_t units;
  std::size_t len = EncodeCodePoint(NextCodePoint(source, sourceChars, last, units), tmp);
  if (complete && used + len <= maxDestBytes) {
    std::memcpy(dest + used, tmp, len);
    used += len;
  } else if (used < maxDestBytes) {
    dest[used++] = '?';
  }
  return used;
}

// With a null dest the whole input is measured, and a cut-off last character counts as '?', so the
// size can exceed what a conversion writes. The result counts units, not bytes used;
// GetUtf8TailLength tells the caller how many bytes to carry over.
std::size_t Utf8ToUnicodeBuf(WideChar* dest, std::size_t maxDestChars, const char* source, std::size_t sourceBytes) {
  if (!dest) return Utf16Length(source, sourceBytes);
  // An incomplete last character is left for the caller's next block.
  std::size_t n = sourceBytes - static_cast<std::size_t>(GetUtf8TailLength(source, static_cast<int>(sourceBytes)));
  auto s = reinterpret_cast<const unsigned char*>(source);
  std::size_t used = 0;
  WideChar tmp[2];
  for (std::size_t i = 0, next; i < n; i = next) {
    std::size_t len = AppendUtf16(DecodeCodePoint(s, n, i, next), tmp);
    if (used + len > maxDestChars) break;
    std::memcpy(dest + used, tmp, len * sizeof(WideChar));
    used += len;
  }
  return used;
}

// Walks back over continuation bytes, at most six positions, to the byte that starts the last
// character. An empty buffer gives -1; if no start is found, the last byte's index is returned.
int FindUtf8CharStart(const void* buffer, int length) {
  if (length <= 0) return -1;
  auto b = static_cast<const unsigned char*>(buffer);
  for (int k = 0; k < 6 && length - 1 - k >= 0; ++k) {
    int i = length - 1 - k;
    if ((b[i] & 0xC0) != 0x80) return i;
  }
  return length - 1;
}

// Finds the last lead byte and compares the length it announces with the bytes present. A block
// ending in E2 82 has a lead with three top bits set but only two bytes, so the result is 2. A
// complete last character, or one ending in ASCII, gives 0.
int GetUtf8TailLength(const void* buffer, int length) {
  if (length <= 0) return 0;
  auto b = static_cast<const unsigned char*>(buffer);
  for (int k = 0; k < 6 && length - 1 - k >= 0; ++k) {
    int i = length - 1 - k;
    unsigned c = b[i];
    if (c < 0x80) return 0;
    if ((c & 0xC0) == 0xC0) {
      int seqLen = 0;
      for (unsigned m = 0x80; m && (c & m); m >>= 1) ++seqLen;
      int avail = length - i;
      return avail < seqLen ? avail : 0;
    }
  }
  return 0;
}

void SwapWordBytes(void* buffer, std::size_t byteCount) {
  auto b = static_cast<Byte*>(buffer);
  for (std::size_t i = 0; i + 1 < byteCount; i += 2) std::swap(b[i], b[i + 1]);
}

// The first byte of each pair is saved before writing, so source and dest may be the same buffer.
// The last byte of an odd count is copied unchanged.
void SwapWordBytesCopy(const void* source, void* dest, std::size_t byteCount) {
  auto s = static_cast<const Byte*>(source);
  auto d = static_cast<Byte*>(dest);
  std::size_t i = 0;
  for (; i + 1 < byteCount; i += 2) {
    Byte t = s[i];
    d[i] = s[i + 1];
    d[i + 1] = t;
  }
  if (i < byteCount) d[i] = s[i];
}

// Works by bytes with a 1-based index: the result is the value of that one byte and charLength is
// 1, so a multi-byte character is not put together. NextCharIndex steps in the same way.
int ConvertToUtf32(const std::string& s, int index, int& charLength) {
  int len = static_cast<int>(s.size());
  if (index < 1 || index > len)
    throw EArgumentOutOfRangeException(
        FormatStr("String index out of range (%d).  Must be >= %d and <= %d", index, 1, len));
  charLength = 1;
  return static_cast<unsigned char>(s[static_cast<std::size_t>(index - 1)]);
}

int NextCharIndex(const std::string& s, int index) {
  if (index < 1 || index > static_cast<int>(s.size())) AssertionFailed("NextCharIndex: index out of range");
  return index + 1;
}

// ---- Strings ----

std::string LeftStr(const std::string& s, int count) {
  if (count <= 0) return std::string();
  return s.substr(0, static_cast<std::size_t>(count));
}

std::string RightStr(const std::string& s, int count) {
  if (count <= 0) return std::string();
  std::size_t n = static_cast<std::size_t>(count);
  return n >= s.size() ? s : s.substr(s.size() - n);
}

int PosEx(const std::string& sub, const std::string& s, int offset) {
  // Positions count from 1 and 0 means not found: "b" in "abab" from offset 3 gives 4.
  if (sub.empty() || offset < 1 || offset > static_cast<int>(s.size())) return 0;
  std::size_t p = s.find(sub, static_cast<std::size_t>(offset - 1));
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string DequotedStr(const std::string& s, char quote) {
  // Extract the quoted text from the start: a doubled quote stands for one;
  // it ends at the closing quote or at the end of the text.
  std::string extracted;
  std::size_t i = 0;
  if (!s.empty() && s[0] == quote) {
    i = 1;
    while (i < s.size()) {
      if (s[i] == quote) {
        ++i;
        if (i < s.size() && s[i] == quote) {
          extracted += quote;
          ++i;
        } else {
          break;
        }
      } else {
        extracted += s[i++];
      }
    }
  }
  // Text left after the closing quote is dropped: 'ab'cd gives ab. Without such a rest, s comes
  // back unchanged unless it both starts and ends with the quote, so an unclosed 'ab keeps its
  // quote, while '' gives an empty text.
  if (!extracted.empty() && i < s.size()) return extracted;
  if (!s.empty() && !(s.front() == quote && s.back() == quote)) return s;
  return extracted;
}

std::string StringOfChar(char ch, int count) { return count > 0 ? std::string(static_cast<std::size_t>(count), ch) : std::string(); }

WideString WideStringOfChar(WideChar ch, int count) {
  return count > 0 ? WideString(static_cast<std::size_t>(count), ch) : WideString();
}

TSysCharSet MakeCharSet(const std::string& chars) {
  TSysCharSet set;
  // The cast matters for bytes from 0x80 up, which as a negative char would become a huge index.
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

bool CharInStr(char ch, const std::string& s) { return s.find(ch) != std::string::npos; }

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// delimiters is a set of single characters, each ending a part. Empty parts are kept, so "a,,b"
// gives three and "a," gives two, but an empty text gives none.
std::vector<std::string> SplitString(const std::string& s, const std::string& delimiters) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find_first_of(delimiters, start);
    if (p == std::string::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return parts;
}

std::string ExtractFirstWord(std::string& s, const std::string& separator) {
  // An empty separator counts as not found. find would report it at position 0, and a caller
  // looping until s is empty would never get there.
  std::size_t p = separator.empty() ? std::string::npos : s.find(separator);
  std::string word;
  if (p == std::string::npos) {
    word.swap(s);
    return word;
  }
  word = s.substr(0, p);
  s.erase(0, p + separator.size());
  return word;
}

std::string TextBefore(const std::string& s, const std::string& separator) {
  std::size_t p = separator.empty() ? std::string::npos : s.find(separator);
  return p == std::string::npos ? s : s.substr(0, p);
}

// Accepts leading blanks, a sign, and decimal or hex digits after $ or 0x, but nothing behind
// them. Decimal values must fit a signed 64-bit integer; hex is limited to 16 digits, leading
// zeros included.
bool IsInteger(const std::string& s) {
  std::size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  if (hex) {
    std::size_t digits = 0;
    for (; i < n; ++i, ++digits)
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return digits <= 16;
  }
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests before multiplying, so value cannot overflow: with 922337203685477580 so far, a 7
    // still fits the positive limit and an 8 does not.
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

std::string CacheMetadataToStr(TCacheMetadata value) {
  switch (value) {
    case cmFalse: return "False";
    case cmHour: return "Hour";
    case cmDay: return "Day";
    case cmMonth: return "Month";
    case cmTrue: return "True";
  }
  return std::string();
}

// ---- Hex text ----

namespace {
// Characters '0'..'f' (48..102): hex digits give their value, the others 0.
int HexValue(char c) {
  const int value = HexText::Value(c);
  return value < 0 ? 0 : value;
}
bool InHexRange(char c) { return c >= '0' && c <= 'f'; }
}  // namespace

std::string BytesToHex(const void* data, std::size_t count) {
  return HexText::Encode(data, count, HexText::Letters::Lower);
}

std::string BytesToHex(const TBytes& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

std::string BytesToHexSep(const TBytes& bytes, const std::string& separator) {
  if (separator.empty()) throw Exception("Invalid input arguments");
  return HexText::Encode(bytes.data(), bytes.size(), HexText::Letters::Lower, std::string(1, separator[0]));
}

// An odd count gives the first character a byte of its own, so "ABC" becomes 0A BC. A character
// outside '0'..'f' ends the conversion without an error, and the size stays: "12zz" gives 12 00.
TBytes HexToBytes(const std::string& text) {
  std::size_t n = text.size();
  TBytes out((n + 1) / 2, 0);
  std::size_t i = 0, o = 0;
  if (n % 2 == 1) {
    out[o++] = static_cast<Byte>(InHexRange(text[0]) ? HexValue(text[0]) : 0);
    i = 1;
  }
  for (; i + 1 < n; i += 2, ++o) {
    if (!InHexRange(text[i]) || !InHexRange(text[i + 1])) break;
    out[o] = static_cast<Byte>(HexValue(text[i]) << 4 | HexValue(text[i + 1]));
  }
  return out;
}

// ---- GUID text ----

bool TryStrToGUID(const std::string& text, TGUID& guid) { return TryStringToGUID(text, guid); }

std::string GUIDToString(const TGUID& guid, bool withBraces) {
  if (withBraces) return ::GUIDToString(guid);
  return FormatStr("%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x", guid.D1, guid.D2, guid.D3, guid.D4[0],
                   guid.D4[1], guid.D4[2], guid.D4[3], guid.D4[4], guid.D4[5], guid.D4[6], guid.D4[7]);
}

// ---- Hashing ----

namespace {
// k must be 1..31; with 0 the right shift would be by 32, which is undefined.
inline std::uint32_t Rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
inline std::uint32_t LoadLE32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

// Mixes twelve bytes per round into three words and finishes with the last 1 to 12 bytes; 24 bytes
// take one round and leave 12. LoadLE32 reads byte by byte, so neither alignment nor the machine's
// byte order changes the result. Stored hashes depend on every constant and on the order of the
// steps.
std::uint32_t HashBuffer(const void* data, std::size_t length, std::uint32_t seed) {
  std::uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + static_cast<std::uint32_t>(4 * length) + seed;
  auto k = static_cast<const Byte*>(data);
  while (length > 12) {
    a += LoadLE32(k);
    b += LoadLE32(k + 4);
    c += LoadLE32(k + 8);
    // mix
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
    length -= 12;
    k += 12;
  }
  // Only empty input gets here with nothing left, because the loop stops at 12 bytes or fewer.
  if (length == 0) return c;
  // The rest is padded with zeros; the length mixed into the start values still tells "a" from "a"
  // followed by a zero byte.
  Byte tail[12] = {};
  std::memcpy(tail, k, length);
  a += LoadLE32(tail);
  b += LoadLE32(tail + 4);
  c += LoadLE32(tail + 8);
  // final
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
  return c;
}

std::uint32_t HashString(const std::string& s, std::uint32_t seed) { return HashBuffer(s.data(), s.size(), seed); }
std::uint32_t HashBytes(const TBytes& bytes, std::uint32_t seed) { return HashBuffer(bytes.data(), bytes.size(), seed); }
std::uint32_t HashWideString(const WideString& s, std::uint32_t seed) {
  return HashBuffer(s.data(), s.size() * 2, seed);
}

// ---- Class tests ----

namespace {

// Null until InitClassTest has run; IsClass then falls back to IsClassDirect.
std::atomic<TIsClassFunc> IsClassFunc{nullptr};

// Whether t or one of its base classes satisfies match.
template <class Match>
bool AnyClassInChain(const std::type_info& t, const Match& match) {
  if (match(t)) return true;
  // The C++ runtime describes a class with a single plain base by one type and other derived
  // classes by a list of bases. Both are searched depth first, and a class with no base ends the
  // walk.
  if (auto si = dynamic_cast<const abi::__si_class_type_info*>(&t)) return AnyClassInChain(*si->__base_type, match);
  if (auto vmi = dynamic_cast<const abi::__vmi_class_type_info*>(&t)) {
    for (unsigned i = 0; i < vmi->__base_count; ++i)
      if (AnyClassInChain(*vmi->__base_info[i].__base_type, match)) return true;
  }
  return false;
}

std::string RealPath(const char* path) {
  char buf[PATH_MAX];
  return realpath(path, buf) ? std::string(buf) : std::string(path);
}

}  // namespace

// Compares type_info addresses, which is quick but needs each class to have a single type_info in
// the process. The null test comes first because typeid on a null pointer throws.
bool IsClassDirect(const TObject* obj, const std::type_info& cls) {
  if (!obj) return false;
  return AnyClassInChain(typeid(*obj), [&cls](const std::type_info& t) { return &t == &cls; });
}

// Compares the encoded type names instead, so it also matches when a shared library brings its own
// copy of a class's type_info.
bool IsClassByName(const TObject* obj, const std::type_info& cls) {
  if (!obj) return false;
  const char* name = cls.name();
  return AnyClassInChain(typeid(*obj), [name](const std::type_info& t) { return std::strcmp(t.name(), name) == 0; });
}

bool IsClass(const TObject* obj, const std::type_info& cls) {
  TIsClassFunc f = IsClassFunc.load(std::memory_order_relaxed);
  return f ? f(obj, cls) : IsClassDirect(obj, cls);
}

std::string ClassNameOf(const std::type_info& cls) {
  int status = 0;
  char* d = abi::__cxa_demangle(cls.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : cls.name();
  // The demangled text was allocated with malloc, so it is freed here, after name has copied it;
  // free accepts the null of a failed call.
  std::free(d);
  return name;
}

std::string ClassNameOf(const TObject* obj) { return obj ? ClassNameOf(typeid(*obj)) : std::string("nil"); }

// The name must match the demangled one exactly, namespace included. Each class on the way is
// demangled, so this costs far more than IsClass.
bool InheritsFromName(const TObject* obj, const std::string& className) {
  if (!obj) return false;
  return AnyClassInChain(typeid(*obj), [&className](const std::type_info& t) { return ClassNameOf(t) == className; });
}

// Picks the class test by where this code lives: by name in a shared library, by address in the
// program itself. If dladdr fails, the address test is used.
void InitClassTest() {
  if (IsClassFunc.load() != nullptr) return;
  Dl_info info{};
  bool inSharedLibrary = false;
  // Both paths are resolved first, so that links or a relative path do not make the same file look
  // different.
  if (dladdr(reinterpret_cast<void*>(&InitClassTest), &info) && info.dli_fname)
    inSharedLibrary = RealPath(info.dli_fname) != RealPath("/proc/self/exe");
  TIsClassFunc expected = nullptr;
  // Stores only if the pointer is still null, so the first choice stands when two threads get here
  // together.
  IsClassFunc.compare_exchange_strong(expected, inSharedLibrary ? &IsClassByName : &IsClassDirect);
}

// ---- Threads ----

bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

bool IsThread(std::thread::id id) { return std::this_thread::get_id() == id; }

// Runs method at once in the calling thread, without switching threads or taking a lock; an empty
// function is ignored.
void Synchronize(const std::function<void()>& method) {
  if (method) method();
}

void SynchronizeMethod(const std::function<void()>& method) { Synchronize(method); }

std::unique_ptr<TEvent> CreateEvent(bool initialState) { return std::make_unique<TEvent>(true, initialState); }

// ---- Variant arrays ----

void SafeArrayCheck(std::int32_t resultCode) {
  if (resultCode < 0) RaiseSafeArrayError(resultCode);
}

void RaiseSafeArrayError(std::int32_t resultCode) {
  // The cast is needed because these codes are negative as signed values and would not match the
  // constants. Each branch throws, so the function does not return.
  switch (static_cast<std::uint32_t>(resultCode)) {
    case 0x8002000Bu: throw ESafeArrayBoundsError(resultCode, "Variant array bounds error");
    case 0x8002000Du: throw ESafeArrayLockedError(resultCode, "Variant array locked");
    default: throw ESafeArrayError(resultCode, std::string());
  }
}

// ---- Clocks and system ----

std::uint64_t GetTickCount() {
  // Reads the wall clock in milliseconds, so the count can jump when the system time is set.
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000u + static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
}

// Keeps the low 32 bits: spans from about 49.7 days wrap round, and a finish before start gives a
// very large number. GetTickInterval64 gives a negative one there.
std::uint32_t GetTickInterval(std::uint64_t start, std::uint64_t finish) {
  return static_cast<std::uint32_t>(finish - start);
}

std::int64_t GetTickInterval64(std::uint64_t start, std::uint64_t finish) {
  return static_cast<std::int64_t>(finish - start);
}

int GetUtcOffsetMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string GetModuleFileName() {
  // Asking for the address of this very function finds the file that holds this code, which is the
  // shared library if it was built into one.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&GetModuleFileName), &info) || !info.dli_fname || !*info.dli_fname)
    return std::string();
  return RealPath(info.dli_fname);
}

std::string GetModuleDirectory() {
  std::string file = GetModuleFileName();
  std::size_t slash = file.rfind('/');
  // Keeps the slash, so a file name can be appended directly.
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Builds a divisor of n step by step from the primes 7, 5, 3 and 2, taking each as long as the
// product stays within limit. For n = 60 and limit 16 it takes 5 and 3, reaches 15, and stops
// because 30 is too much.
int LargestDivisorUpTo(int n, int limit) {
  int result = 1;
  for (int f : {7, 5, 3, 2}) {
    while (n > 1 && n % f == 0) {
      // The wider type keeps the product from overflowing before it is compared with limit.
      long long product = static_cast<long long>(result) * f;
      if (product < limit) {
        n /= f;
        result = static_cast<int>(product);
      } else if (product == limit) {
        return limit;
      } else {
        break;
      }
    }
  }
  return result;
}

// ---- Start-up ----

namespace {
// Destroys the converter, which leaves references from GetLocaleEncoding dangling, so conversions
// must have ended. A later call would build a new one.
void Finalize() {
  std::lock_guard<std::mutex> guard(LocaleLock);
  LocaleConverter.reset();
}
}  // namespace

TModuleEntry ModuleEntry() { return {"QsFunctions", InitClassTest, Finalize}; }

}  // namespace QsFunctions

// ---- JWBitConverter ----

float JWBitConverter::Int32BitsToSingle(std::int32_t bits) {
  float f;
  // Copying the bytes keeps the bit pattern and avoids reading an object through a pointer of
  // another type, which C++ does not allow.
  std::memcpy(&f, &bits, 4);
  return f;
}

std::int32_t JWBitConverter::SingleToInt32Bits(float value) {
  std::int32_t i;
  std::memcpy(&i, &value, 4);
  return i;
}

long double JWBitConverter::ToExtended(const TBytes& bytes) {
  static_assert(sizeof(long double) >= 10, "long double must hold the x87 extended format");
  if (bytes.size() < 10) throw EArgumentOutOfRangeException("An extended value needs 10 bytes");
  // A long double may take more than the ten bytes copied, so it starts at 0 to give the rest a
  // known value. Bytes after the tenth in the input are ignored.
  long double v = 0;
  std::memcpy(&v, bytes.data(), 10);
  return v;
}

TBytes JWBitConverter::GetExtendedBytes(long double value) {
  TBytes b(10);
  // Only the ten bytes that hold the value are copied; the padding of the long double is left out.
  std::memcpy(b.data(), &value, 10);
  return b;
}
