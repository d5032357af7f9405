// Windows code pages mapped onto glibc iconv, and the '?'-replacing
// converter built on it.
#include "rtl/CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "rtl/IconvRun.h"

namespace {

// Ties a Windows code page number to the name iconv_open takes. Several numbers may share a name,
// as 50220 to 50222 do with ISO-2022-JP.
struct TCodePageName {
  std::uint32_t CodePage;
  const char* IconvName;
  bool SingleByte;
};

// Sorted by code page. Pages glibc has no converter for (DOS-720, the Mac
// Japanese/Chinese/Korean/Arabic/Greek/Hebrew/Thai/Turkish/Croatian/Romanian
// pages, IBM 833/838/924, HZ-GB-2312, the ISCII pages 57002-57011, and the
// CNS/IA5/T.61 pages) are left out.
const TCodePageName CodePageNames[] = {
    {37, "IBM037", true},
    {437, "IBM437", true},
    {500, "IBM500", true},
    {708, "ASMO-708", true},
    {737, "CP737", true},
    {775, "IBM775", true},
    {850, "IBM850", true},
    {852, "IBM852", true},
    {855, "IBM855", true},
    {857, "IBM857", true},
    {858, "IBM858", true},
    {860, "IBM860", true},
    {861, "IBM861", true},
    {862, "IBM862", true},
    {863, "IBM863", true},
    {864, "IBM864", true},
    {865, "IBM865", true},
    {866, "IBM866", true},
    {869, "IBM869", true},
    {870, "IBM870", true},
    {874, "CP874", true},
    {875, "IBM875", true},
    {932, "CP932", false},
    {936, "CP936", false},
    {949, "CP949", false},
    {950, "CP950", false},
    {1026, "IBM1026", true},
    {1047, "IBM1047", true},
    {1140, "IBM1140", true},
    {1141, "IBM1141", true},
    {1142, "IBM1142", true},
    {1143, "IBM1143", true},
    {1144, "IBM1144", true},
    {1145, "IBM1145", true},
    {1146, "IBM1146", true},
    {1147, "IBM1147", true},
    {1148, "IBM1148", true},
    {1149, "IBM1149", true},
    {1200, "UTF-16LE", false},
    {1201, "UTF-16BE", false},
    {1250, "CP1250", true},
    {1251, "CP1251", true},
    {1252, "CP1252", true},
    {1253, "CP1253", true},
    {1254, "CP1254", true},
    {1255, "CP1255", true},
    {1256, "CP1256", true},
    {1257, "CP1257", true},
    {1258, "CP1258", true},
    {1361, "JOHAB", false},
    {10000, "MACINTOSH", true},
    {10007, "MAC-CYRILLIC", true},
    {10017, "MACUKRAINIAN", true},
    {10029, "MAC-CENTRALEUROPE", true},
    {10079, "MAC-IS", true},
    {12000, "UTF-32LE", false},
    {12001, "UTF-32BE", false},
    {20127, "ANSI_X3.4-1968", true},
    {20273, "IBM273", true},
    {20277, "IBM277", true},
    {20278, "IBM278", true},
    {20280, "IBM280", true},
    {20284, "IBM284", true},
    {20285, "IBM285", true},
    {20290, "IBM290", true},
    {20297, "IBM297", true},
    {20420, "IBM420", true},
    {20423, "IBM423", true},
    {20424, "IBM424", true},
    {20866, "KOI8-R", true},
    {20871, "IBM871", true},
    {20880, "IBM880", true},
    {20905, "IBM905", true},
    {20932, "EUC-JP", false},
    {20936, "GB2312", false},
    {21025, "IBM1025", true},
    {21866, "KOI8-U", true},
    {28591, "ISO-8859-1", true},
    {28592, "ISO-8859-2", true},
    {28593, "ISO-8859-3", true},
    {28594, "ISO-8859-4", true},
    {28595, "ISO-8859-5", true},
    {28596, "ISO-8859-6", true},
    {28597, "ISO-8859-7", true},
    {28598, "ISO-8859-8", true},
    {28599, "ISO-8859-9", true},
    {28603, "ISO-8859-13", true},
    {28604, "ISO-8859-14", true},
    {28605, "ISO-8859-15", true},
    {28606, "ISO-8859-16", true},
    {38598, "ISO-8859-8", true},
    {50220, "ISO-2022-JP", false},
    {50221, "ISO-2022-JP", false},
    {50222, "ISO-2022-JP", false},
    {50225, "ISO-2022-KR", false},
    {50227, "ISO-2022-CN", false},
    {50229, "ISO-2022-CN-EXT", false},
    {51932, "EUC-JP", false},
    {51936, "EUC-CN", false},
    {51949, "EUC-KR", false},
    {54936, "GB18030", false},
    {65000, "UTF-7", false},
    {65001, "UTF-8", false},
};

const TCodePageName* FindCodePage(std::uint32_t codePage) {
  // The binary search relies on the table's ascending order; an entry added out of place could
  // make lookups miss it or its neighbours. It stops at the first page not below the wanted one,
  // so 853 lands on 855 and the equality test rejects it.
  auto it = std::lower_bound(std::begin(CodePageNames), std::end(CodePageNames), codePage,
                             [](const TCodePageName& e, std::uint32_t cp) { return e.CodePage < cp; });
  if (it == std::end(CodePageNames) || it->CodePage != codePage) return nullptr;
  return it;
}

iconv_t AsIconv(void* p) { return static_cast<iconv_t>(p); }

bool IsHighSurrogate(WideChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WideChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Runs one iconv conversion over the whole input, replacing what does not
// convert. onBad is told how much input to skip and appends the replacement.
template <class OnBad>
std::string RunIconv(iconv_t cd, const char* in, std::size_t inLeft, OnBad onBad) {
  std::string out;
  // Only adapts the callback's unsigned skip count to the signed type handed to the runner. Each
  // callback appends its own replacement, as the two directions write different bytes.
  IconvRun::Run(cd, in, inLeft, out, [&onBad](const char* at, std::size_t left, std::string& o) {
    return static_cast<std::ptrdiff_t>(onBad(at, left, o));
  });
  return out;
}

}  // namespace

const char* CodePageToIconvName(std::uint32_t codePage) {
  const TCodePageName* e = FindCodePage(codePage);
  return e ? e->IconvName : nullptr;
}

bool IsSingleByteCodePage(std::uint32_t codePage) {
  const TCodePageName* e = FindCodePage(codePage);
  // An unlisted page counts as single-byte, in line with Encode, which writes one '?' byte per
  // character when it has no converter.
  return e ? e->SingleByte : true;
}

TCodePageConverter::TCodePageConverter(std::uint32_t codePage)
    : FCodePage(codePage), FSingleByte(IsSingleByteCodePage(codePage)), FReplacement("?") {
  const char* name = CodePageToIconvName(codePage);
  if (!name) return;
  // iconv_open takes the target first, so this one goes from UTF-16LE to the page and the next one
  // back. Naming the byte order explicitly keeps a byte order mark out of the output.
  iconv_t enc = iconv_open(name, "UTF-16LE");
  iconv_t dec = iconv_open("UTF-16LE", name);
  // Both directions are kept or neither: if one fails to open, the other is closed, and Encode and
  // Decode fall back to question marks.
  if (enc == reinterpret_cast<iconv_t>(-1) || dec == reinterpret_cast<iconv_t>(-1)) {
    if (enc != reinterpret_cast<iconv_t>(-1)) iconv_close(enc);
    if (dec != reinterpret_cast<iconv_t>(-1)) iconv_close(dec);
    return;
  }
  FEncoder = enc;
  FDecoder = dec;
  // The question mark as this page writes it (EBCDIC pages differ).
  const char q[2] = {'?', 0};
  // Must run after the encoder is known to be open. If the page cannot write '?', the callback
  // skips the input and appends nothing, so the plain "?" set above stays. For UTF-16LE the
  // replacement becomes two bytes, for IBM037 the single byte 0x6F.
  std::string r = RunIconv(enc, q, 2, [](const char*, std::size_t left, std::string&) { return left; });
  if (!r.empty()) FReplacement = r;
}

TCodePageConverter::~TCodePageConverter() {
  if (FEncoder) iconv_close(AsIconv(FEncoder));
  if (FDecoder) iconv_close(AsIconv(FDecoder));
}

std::string TCodePageConverter::Encode(const WideChar* chars, std::size_t count) const {
  if (count == 0) return std::string();
  if (!FEncoder) {
    // No converter: one '?' per character (a surrogate pair is one).
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (IsHighSurrogate(chars[i]) && i + 1 < count && IsLowSurrogate(chars[i + 1])) ++i;
      out += '?';
    }
    return out;
  }
  const std::string& repl = FReplacement;
  // An iconv descriptor carries conversion state between calls, so two threads must not use it at
  // once. Decode takes the same lock, and hence encoding and decoding on one converter also wait
  // for each other.
  std::lock_guard<std::mutex> guard(FLock);
  // The characters are passed as raw memory, two bytes each, and read as UTF-16LE, which presumes
  // a little-endian host.
  return RunIconv(AsIconv(FEncoder), reinterpret_cast<const char*>(chars), count * 2,
                  [&repl](const char* in, std::size_t left, std::string& out) -> std::size_t {
                    out += repl;
                    if (left < 2) return left;
                    WideChar c;
                    std::memcpy(&c, in, 2);
                    // A full surrogate pair is skipped as one unit of four bytes and so yields one
                    // replacement. Skipping only two would leave the low half behind to fail again
                    // and add a second one. A lone surrogate takes the two-byte path.
                    if (IsHighSurrogate(c) && left >= 4) {
                      WideChar d;
                      std::memcpy(&d, in + 2, 2);
                      if (IsLowSurrogate(d)) return 4;
                    }
                    return 2;
                  });
}

WideString TCodePageConverter::Decode(const Byte* bytes, std::size_t count) const {
  if (count == 0) return WideString();
  // Without a converter each byte becomes one '?', so the result has as many characters as the
  // input has bytes.
  if (!FDecoder) return WideString(count, u'?');
  std::string raw;
  {
    std::lock_guard<std::mutex> guard(FLock);
    raw = RunIconv(AsIconv(FDecoder), reinterpret_cast<const char*>(bytes), count,
                   [](const char*, std::size_t left, std::string& out) -> std::size_t {
                     // The length is given because the text contains a zero byte, at which a plain
                     // append would stop.
                     out.append("?\0", 2);  // '?' in UTF-16LE
                     // Skips a single byte, so decoding resumes right behind it and a valid
                     // character following a bad lead byte is still found.
                     return left == 0 ? 0 : 1;
                   });
  }
  // raw holds UTF-16LE bytes, two per code unit, hence the halved length. The copy needs no lock,
  // as raw is local.
  WideString result(raw.size() / 2, u'\0');
  if (!result.empty()) std::memcpy(&result[0], raw.data(), result.size() * 2);
  return result;
}

TBytes TCodePageConverter::GetBytes(const WideString& s) const {
  std::string b = Encode(s.data(), s.size());
  return TBytes(b.begin(), b.end());
}

int TCodePageConverter::GetBytesInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                     int byteIndex) const {
  // charIndex counts from 1 while byteIndex counts from 0. One past the end is allowed, but only
  // for an empty range: with five characters, index 6 passes here and any count above 0 is then
  // refused.
  if (charIndex < 1 || static_cast<std::size_t>(charIndex) > s.size() + 1)
    throw EEncodingError(FormatStr("Character index out of bounds (%d)", charIndex));
  if (charCount < 0 || static_cast<std::size_t>(charIndex - 1) + static_cast<std::size_t>(charCount) > s.size())
    throw EEncodingError(FormatStr("Invalid count (%d)", charCount));
  if (bytes.empty() && charCount > 0) throw EEncodingError("Invalid destination array");
  if (byteIndex < 0 || static_cast<std::size_t>(byteIndex) > bytes.size())
    throw EEncodingError(FormatStr("Invalid destination index (%d)", byteIndex));
  // The byte count is known only after encoding, so the text is converted into a temporary first.
  // If it does not fit, the destination is left as it was; the array is never enlarged.
  std::string b = Encode(s.data() + (charIndex - 1), static_cast<std::size_t>(charCount));
  // The subtraction cannot wrap, because byteIndex was checked against the size above.
  if (b.size() > bytes.size() - static_cast<std::size_t>(byteIndex))
    throw EEncodingError("Invalid destination array");
  if (!b.empty()) std::memcpy(bytes.data() + byteIndex, b.data(), b.size());
  return static_cast<int>(b.size());
}

WideString TCodePageConverter::GetString(const TBytes& bytes, int index, int count) const {
  // Here the index counts from 0, unlike charIndex in GetBytesInto. An index equal to the size is
  // valid with a count of 0 and gives an empty string.
  if (index < 0 || static_cast<std::size_t>(index) > bytes.size())
    throw EEncodingError(FormatStr("Start index out of bounds (%d)", index));
  if (count < 0 || static_cast<std::size_t>(index) + static_cast<std::size_t>(count) > bytes.size())
    throw EEncodingError(FormatStr("Invalid count (%d)", count));
  // The range is decoded on its own, so one that cuts through a multi-byte character does not join
  // up with the bytes outside it.
  return Decode(bytes.data() + index, static_cast<std::size_t>(count));
}
