// Memory, text, time-stamp and numeric-structure utilities.
#include "base/JWMemoryUtils.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "base/QsCLRClasses.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace JWMemoryUtils {

namespace {


// The two-digit texts "00".."99".
struct TPairTable {
  // The pairs carry no terminator, so a reader has to pass the length 2 explicitly.
  char Text[100][2];
  TPairTable() {
    for (int i = 0; i < 100; ++i) {
      Text[i][0] = char('0' + i / 10);
      Text[i][1] = char('0' + i % 10);
    }
  }
};
const TPairTable& Pairs() {
  // Built on the first call and shared afterwards; C++ makes the initialization of a local static
  // thread-safe.
  static const TPairTable t;
  return t;
}

using u128 = unsigned __int128;

// Val[15] is the most significant byte, so the loop runs downwards: Val[0] = 0x39 and Val[1] =
// 0x30 give 0x3039 = 12345.
u128 Magnitude(const TSqlNumeric& n) {
  u128 m = 0;
  for (int i = 15; i >= 0; --i) m = (m << 8) | n.Val[i];
  return m;
}

// Decimal digits of the magnitude, produced pair by pair (no leading zero).
std::string MagnitudeDigits(const TSqlNumeric& n) {
  // 12345 yields the pairs 45, 23 and 01, each put in front of the text so far, which makes
  // "012345". A zero magnitude skips the loop and returns the empty string, which the callers test
  // for.
  u128 m = Magnitude(n);
  std::string d;
  while (m != 0) {
    unsigned pair = unsigned(m % 100);
    m /= 100;
    d.insert(0, Pairs().Text[pair], 2);
  }
  // One erase is enough: the last pair taken is not zero, so at most its tens digit is '0'.
  if (!d.empty() && d[0] == '0') d.erase(0, 1);
  return d;
}

bool IsNegativeSign(const TSqlNumeric& n) { return n.Sign != 1; }

std::wstring Utf16ToWide(const WideChar* p, std::size_t count) {
  std::wstring r;
  r.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = p[i];
    // A high surrogate followed by a low one becomes a single code point: D83D DE00 gives 0x10000
    // + 0xF400 + 0x200 = 0x1F600. This relies on a wchar_t wider than 16 bits. A surrogate without
    // its partner is passed through as it is.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(p[i + 1]) - 0xDC00);
      ++i;
    }
    r += wchar_t(c);
  }
  return r;
}

// Decodes by the lead byte: it gives the number of continuation bytes and the top bits, and each
// continuation byte adds six more. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
std::wstring Utf8ToWide(const char* s, std::size_t n) {
  std::wstring r;
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    std::uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + std::size_t(k) >= n || (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3Fu);
    }
    // A bad or cut sequence costs one U+FFFD and advances one byte only, so decoding picks up
    // again at the next valid lead byte. E2 82 at the end of the text gives two replacement
    // characters.
    if (!ok) {
      r += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    r += wchar_t(cp);
    i += std::size_t(extra) + 1;
  }
  return r;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The texts are taken by value because folding the case changes them in place. The order comes
// from the LC_COLLATE category of the current C locale, so the same two texts can compare
// differently after a setlocale call. Sign is needed because wcscoll promises only the sign of its
// result, not -1 or 1.
int Collate(std::wstring a, std::wstring b, bool ignoreCase) {
  if (ignoreCase) {
    for (wchar_t& c : a) c = wchar_t(std::towupper(wint_t(c)));
    for (wchar_t& c : b) c = wchar_t(std::towupper(wint_t(c)));
  }
  return Sign(std::wcscoll(a.c_str(), b.c_str()));
}

// Length of a UTF-16 buffer up to count units or the first NUL.
std::size_t BoundedLenW(const WideChar* p, std::size_t count) {
  std::size_t n = 0;
  while (n < count && p[n] != 0) ++n;
  return n;
}

}  // namespace

// ---- Memory ----

void MemMove(const void* source, void* destination, std::size_t count) {
  // The test on count lets callers pass null addresses with a zero count, which memmove itself
  // does not allow. Overlapping areas are fine. The source comes first here, the reverse of
  // memmove.
  if (count) std::memmove(destination, source, count);
}

void MemMoveStr(const std::string& source, void* destination, std::size_t count) {
  // Count is not compared with the string's size; it may be at most size() + 1, which takes the
  // terminator along.
  if (count) std::memmove(destination, source.data(), count);
}

void FillBuffer(void* address, std::size_t count, std::uint8_t value) {
  if (count) std::memset(address, value, count);
}

TBytes BytesFromBuffer(const void* address, int length) {
  if (length < 1) return TBytes();
  const Byte* p = static_cast<const Byte*>(address);
  return TBytes(p, p + length);
}

TBytes BytesFromBufferZ(const void* address, int length) {
  // Length 0 is valid here and yields one byte, the terminator, unlike in BytesFromBuffer.
  if (length < 0) return TBytes();
  const Byte* p = static_cast<const Byte*>(address);
  return TBytes(p, p + length + 1);
}

void CopyArrayPart(const TBytes& source, std::size_t sourceOffset, TBytes& destination,
                   std::size_t destinationOffset, std::size_t count) {
  // The destination is not grown, so it must already reach destinationOffset + count. Source and
  // destination may be the same array, even with overlapping parts.
  if (count) std::memmove(destination.data() + destinationOffset, source.data() + sourceOffset, count);
}

void* AllocRecordBuffer() { return Marshal::AllocHGlobal(8); }

void FreeRecordBuffer(void* buffer) { Marshal::FreeHGlobal(buffer); }

bool IsEqualGUID(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }

std::uint16_t Swap16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t Swap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t Swap64(std::uint64_t v) { return __builtin_bswap64(v); }

// ---- Text ----

TBytes WideToEncodedBytes(const char* address, int length) {
  TBytes r;
  for (int i = 0; i < length && address[i] != '\0'; ++i) r.push_back(Byte(address[i]));
  return r;
}

void StrCopyW(WideChar* destination, const WideChar* source) {
  // A null source has length 0 here and is handled like an empty one.
  std::size_t n = StrLenW(source);
  if (n == 0) {
    destination[0] = 0;
    return;
  }
  std::memmove(destination, source, n * sizeof(WideChar));
}

void StrLCopyW(WideChar* destination, const WideChar* source, std::size_t count) {
  // The scan stops after count units, so the source needs no NUL when it fills its field. The
  // destination needs room for count + 1 units; a null source leaves just the NUL.
  std::size_t n = source ? BoundedLenW(source, count) : 0;
  if (n) std::memmove(destination, source, n * sizeof(WideChar));
  destination[n] = 0;
}

std::size_t StrLenW(const WideChar* address) {
  if (!address) return 0;
  std::size_t n = 0;
  while (address[n] != 0) ++n;
  return n;
}

int TrimBufferRight(char* buffer, int length) {
  int n = length;
  while (n > 0 && (buffer[n - 1] == '\0' || buffer[n - 1] == ' ')) --n;
  buffer[n] = '\0';
  return n;
}

int TrimBufferRightW(WideChar* buffer, int length) {
  int n = length;
  while (n > 0 && (buffer[n - 1] == 0 || buffer[n - 1] == u' ')) --n;
  buffer[n] = 0;
  return n;
}

std::string BufferToTrimmedString(const char* buffer, int length) {
  // With a length given, NULs inside the text survive and only the tail is cut: 'A', NUL, 'B',
  // blank with length 4 gives three characters.
  std::size_t n = length < 0 ? std::strlen(buffer) : std::size_t(length);
  while (n > 0 && (buffer[n - 1] == '\0' || buffer[n - 1] == ' ')) --n;
  return std::string(buffer, n);
}

WideString BufferToTrimmedStringW(const WideChar* buffer, int length) {
  std::size_t n = length < 0 ? StrLenW(buffer) : std::size_t(length);
  while (n > 0 && (buffer[n - 1] == 0 || buffer[n - 1] == u' ')) --n;
  return WideString(buffer, n);
}

void BinToHex(const void* source, char* destination, int length) {
  if (length > 0) HexText::EncodeTo(source, std::size_t(length), destination, HexText::Letters::Upper);
}

void BinToHexW(const void* source, WideChar* destination, int length) {
  if (length > 0) HexText::EncodeTo(source, std::size_t(length), destination, HexText::Letters::Upper);
}

int HexToBin(const char* source, void* destination, int length) {
  // Must come before the cast: a negative length would turn into a huge unsigned count.
  if (length <= 0) return 0;
  return int(HexText::DecodePairs(source, std::size_t(length), static_cast<Byte*>(destination)));
}

// Characters outside the 8-bit range have no 8-bit form and stop here.
int HexToBinW(const WideChar* source, void* destination, int length) {
  if (length <= 0) return 0;
  return int(HexText::DecodePairs(source, std::size_t(length), static_cast<Byte*>(destination)));
}

// ---- Comparisons ----

int CompareWideBufs(const WideChar* a, const WideChar* b, std::size_t count) {
  // Each side ends at its own first NUL or at count, so fixed-length buffers compare without
  // padding NULs and need no terminator.
  return Collate(Utf16ToWide(a, BoundedLenW(a, count)), Utf16ToWide(b, BoundedLenW(b, count)), false);
}

int CompareWideBufsText(const WideChar* a, const WideChar* b, std::size_t count) {
  return Collate(Utf16ToWide(a, BoundedLenW(a, count)), Utf16ToWide(b, BoundedLenW(b, count)), true);
}

int CompareWideStr(const WideString& a, const WideString& b) {
  return Collate(Utf16ToWide(a.data(), a.size()), Utf16ToWide(b.data(), b.size()), false);
}

int CompareWideText(const WideString& a, const WideString& b) {
  return Collate(Utf16ToWide(a.data(), a.size()), Utf16ToWide(b.data(), b.size()), true);
}

int CompareText(const std::string& a, const std::string& b) {
  // 8-bit strings are read as UTF-8 in all four overloads; a byte that does not decode takes part
  // as U+FFFD.
  return Collate(Utf8ToWide(a.data(), a.size()), Utf8ToWide(b.data(), b.size()), true);
}

int CompareStr(const std::string& a, const std::string& b) {
  return Collate(Utf8ToWide(a.data(), a.size()), Utf8ToWide(b.data(), b.size()), false);
}

int CompareText(const char* a, const char* b) {
  // The pointer overloads measure with strlen, so both arguments must be non-null and
  // NUL-terminated.
  return Collate(Utf8ToWide(a, std::strlen(a)), Utf8ToWide(b, std::strlen(b)), true);
}

int CompareStr(const char* a, const char* b) {
  return Collate(Utf8ToWide(a, std::strlen(a)), Utf8ToWide(b, std::strlen(b)), false);
}

// ---- Dates ----

bool TryEncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, TDateTime& value) {
  // This and the other date wrappers need the :: to reach the global function; without it they
  // would call themselves.
  return ::TryEncodeDate(year, month, day, value);
}

bool TryEncodeTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   std::uint16_t millisecond, TDateTime& value) {
  return ::TryEncodeTime(hour, minute, second, millisecond, value);
}

bool TryEncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                       std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                       TDateTime& value) {
  return ::TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value);
}

TDateTime EncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                         std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond) {
  return ::EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp) { return ::TimeStampToDateTime(timeStamp); }

// ---- Numeric structure ----

std::string SqlNumericToStr(const TSqlNumeric& numeric) {
  const char sep = DefaultDecimalSeparator();
  const std::size_t scale = numeric.Scale;
  std::string d = MagnitudeDigits(numeric);
  // Zero has no digits to split, so its text is built here, without a sign: scale 2 gives "0.00"
  // with a point as separator.
  if (d.empty()) {
    if (scale == 0) return "0";
    return "0" + std::string(1, sep) + std::string(scale, '0');
  }
  std::string r = IsNegativeSign(numeric) ? "-" : "";
  if (scale == 0) return r + d;
  // The separator goes in front of the last scale digits: 12345 with scale 2 gives "123" and "45".
  // When there are no more digits than the scale, the next line pads instead: 5 with scale 3 gives
  // "0", the separator, two zeros and "5".
  if (scale < d.size()) return r + d.substr(0, d.size() - scale) + sep + d.substr(d.size() - scale);
  return r + "0" + sep + std::string(scale - d.size(), '0') + d;
}

TBcd SqlNumericToBcd(const TSqlNumeric& numeric) {
  std::string d = MagnitudeDigits(numeric);
  if (d.empty()) return NullBcd(8, 2);
  int scale = numeric.Scale;
  // Places beyond what a TBcd holds: only zero digits may go.
  while (scale > MaxFMTBcdPlaces && d.size() > 1 && d.back() == '0') {
    // Dropping a zero digit together with one place keeps the value: 500 with scale 65 becomes 5
    // with scale 63.
    d.pop_back();
    --scale;
  }
  if (scale > MaxFMTBcdPlaces) throw EBcdOverflowException("in SqlNumericToBcd");
  int digits = int(d.size());
  // The precision must cover the places too: 5 with scale 3 needs three digits, stored as 005. A
  // 128-bit magnitude has at most 39 digits, so the result stays within what a TBcd holds.
  int precision = std::max(digits, scale);
  if (numeric.Precision <= MaxFMTBcdDigits && numeric.Precision > precision) precision = numeric.Precision;
  TBcd r;
  r.Precision = std::uint8_t(precision);
  r.SignSpecialPlaces = std::uint8_t(scale | (IsNegativeSign(numeric) ? 0x80 : 0));
  // Digits are aligned to the right and the positions before them stay zero: 12345 with precision
  // 10 fills positions 5 to 9.
  for (int i = 0; i < digits; ++i) r.SetDigit(precision - digits + i, d[std::size_t(i)] - '0');
  return r;
}

double SqlNumericToDouble(const TSqlNumeric& numeric) {
  std::string d = MagnitudeDigits(numeric);
  if (d.empty()) return 0.0;
  // The digits and the scale go through one text such as "12345e-2", so from_chars rounds once;
  // converting the digits and then dividing by a power of ten could round twice. It also ignores
  // the locale. The exponent is at least -255, well inside the range of a double.
  std::string t = d + "e-" + std::to_string(int(numeric.Scale));
  double v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return IsNegativeSign(numeric) ? -v : v;
}

void BcdToSqlNumeric(TSqlNumeric& numeric, const TBcd& bcd) {
  const int precision = std::min<int>(bcd.Precision, MaxFMTBcdDigits);
  u128 m = 0;
  const u128 max = ~u128(0);
  for (int k = 0; k < precision; ++k) {
    unsigned d = unsigned(bcd.Digit(k));
    // Tested before the multiplication because unsigned arithmetic would wrap silently. With a
    // maximum of 255 and m = 25, the digit 5 passes since (255 - 5) / 10 = 25, while 6 raises
    // since (255 - 6) / 10 = 24.
    if (m > (max - d) / 10) throw Exception("Numeric overflow");
    m = m * 10 + d;
  }
  // The structure is filled in a local and assigned at the end, so numeric keeps its old contents
  // when the overflow exception is raised.
  TSqlNumeric r;
  r.Precision = std::uint8_t(precision);
  r.Scale = std::uint8_t(bcd.Places());
  r.Sign = bcd.IsNegative() ? 0 : 1;
  for (int i = 0; i < 16; ++i) {
    r.Val[i] = std::uint8_t(m & 0xFF);
    m >>= 8;
  }
  numeric = r;
}

// The precision only takes part in choosing the text form; the structure's own precision comes
// from the parsed digits. 1.5 with scale 2 passes through "1.50".
void DoubleToSqlNumeric(TSqlNumeric& numeric, int precision, int scale, double value) {
  TFormatSettings dot;
  std::string text;
  if (precision == 0 && scale == 0) {
    text = FloatToStr(value, dot);
  } else {
    // Large enough for the longest case: a sign, 309 integer digits, the point and the 100
    // decimals that the clamp allows make 411 characters.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(scale, 0, 100));
    text.assign(buf, r.ec == std::errc() ? r.ptr : buf);
  }
  BcdToSqlNumeric(numeric, StrToBcd(text, dot));
}

// ---- Variants ----

bool VarEqual(const Variant& a, const Variant& b) {
  auto isWide = [](const Variant& v) { return v.VarType() == varUString || v.VarType() == varOleStr; };
  // Runs before the other rules, so a wide string and an 8-bit string are compared as wide text
  // and not by their variant types.
  if ((isWide(a) && b.IsStr()) || (isWide(b) && a.IsStr())) return a.AsWideString() == b.AsWideString();
  // Null equals only null here; an empty string or a zero does not match it.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  auto emptyStr = [](const Variant& v) {
    return (v.StrRef() && v.StrRef()->empty()) || (v.WideRef() && v.WideRef()->empty());
  };
  // An empty string equals only another empty string, and the pair is settled before VarSameValue
  // sees it.
  if (emptyStr(a) || emptyStr(b)) return emptyStr(a) && emptyStr(b);
  if (a.IsByteArray() || b.IsByteArray()) {
    if (!(a.IsByteArray() && b.IsByteArray())) return false;
    // The count test keeps memcmp from being called with the addresses of empty arrays, which may
    // be null.
    return a.ByteCount() == b.ByteCount() &&
           (a.ByteCount() == 0 || std::memcmp(a.ByteData(), b.ByteData(), a.ByteCount()) == 0);
  }
  return VarSameValue(a, b);
}

Variant NullVariant() { return Variant::Null(); }

}  // namespace JWMemoryUtils
