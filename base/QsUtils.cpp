// EQsError and the general utilities of the secure-transport library.
#include "base/QsUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <typeindex>
#include <chrono>
#include <vector>

#include "base/QsBase64.h"
#include "base/QsCLRClasses.h"
#include "base/QsCLRExceptions.h"
#include "base/QsDates.h"
#include "rtl/HexText.h"
#include "rtl/Sync.h"

// Provides coded errors, a semaphore the owning thread may take again, exception copying and small
// helpers for text, character sets, time and temporary files. CloneException chooses a copying
// route by an exception's exact class, using a registry guarded by a lock that other code fills
// and empties. The character-set helpers work as a chain: a name is looked up in the table, its
// code page is turned into an encoding, and failure at either step falls back to the default
// encoding. The semaphore pairs counters under a lock with an event that wakes waiters, and those
// two must be changed together.
EQsError EQsError::CreateFmt(TQsErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  return EQsError(std::move(message), code);
}

// ---- TSimpleSemaphore ----

bool TSimpleSemaphore::WaitFor(std::uint32_t timeoutMs) {
  // The result is true once the semaphore is held and false when the time runs out. A timeout of 0
  // makes one attempt without waiting. Starting from one free unit, a thread that takes it twice
  // has RecursionCount at 2 and needs two Release calls: the first lowers the count to 1 and frees
  // nothing, the second frees the unit.
  const std::thread::id self = std::this_thread::get_id();
  // Must be called with Lock held, since it reads and changes the counters and the owner together.
  auto tryTake = [&]() {
    if (FreeCount > 0) {
      Owner = self;
      ++RecursionCount;
      --FreeCount;
      return true;
    }
    // The event is reset under the same lock that Release holds when setting it. A release that
    // comes after this reset therefore leaves the event set, and the wait that follows returns at
    // once instead of missing it.
    Event.ResetEvent();
    return false;
  };
  {
    TLock guard(Lock);
    // The owner's repeated request has to be caught before tryTake, which would find nothing free
    // and send the thread to wait for itself.
    if (FreeCount == 0 && Owner == self) {
      ++RecursionCount;
      return true;
    }
    if (tryTake()) return true;
  }
  std::uint32_t remaining = timeoutMs;
  while (remaining != 0) {
    const auto start = std::chrono::steady_clock::now();
    // The wait runs without the lock, because Release needs that lock to free a unit. Its result
    // is not used: waking up means only that another attempt is worthwhile, as another thread may
    // have taken the unit first. After a timeout one last attempt is still made below.
    Event.WaitFor(remaining);
    {
      TLock guard(Lock);
      if (tryTake()) return true;
    }
    // The steady clock keeps the measured time right when the system time is changed.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::uint64_t ms = static_cast<std::uint64_t>(spent.count());
    // A wake-up that won nothing costs just the time already spent: of 100 ms, 70 remain after 30.
    // The comparison comes first because the unsigned subtraction would wrap round to a huge wait.
    remaining = ms >= remaining ? 0 : remaining - static_cast<std::uint32_t>(ms);
  }
  return false;
}

void TSimpleSemaphore::Release() {
  TLock guard(Lock);
  // Only the last of the nested releases gives the unit back; the earlier ones just lower the
  // count.
  if (--RecursionCount <= 0) {
    RecursionCount = 0;
    ++FreeCount;
    // Clearing the owner keeps the thread that let go from being taken for the holder on its next
    // request.
    Owner = std::thread::id();
    // Set after the counters and still under the lock, so a woken thread that gets the lock sees
    // the freed unit.
    Event.SetEvent();
  }
}

namespace QsUtils {

namespace {

// One name and its code page. Several names may share a page, and a lookup returns the first entry
// whose name matches, so where two entries carry the same name the earlier one counts.
struct TCharsetEntry {
  const char* Name;
  std::uint32_t CodePage;
};

// Character-set names (IANA names and aliases, Windows and .NET names) and
// their Windows code pages, searched in order.
const TCharsetEntry Charsets[] = {
    {"", 0},
    {"us-ascii", 20127}, {"ANSI_X3.4-1968", 20127}, {"iso-ir-6", 20127}, {"ASCII", 20127},
    {"us", 20127}, {"IBM367", 20127}, {"csASCII", 20127}, {"ANSI_X3.4-1986", 20127},
    {"ISO_646.irv:1991", 20127}, {"ISO646-US", 20127}, {"cp367", 20127}, {"ks_c_5601-1987", 949},
    {"korean", 949}, {"KS_C_5601-1989", 949}, {"KS_C_5601", 949}, {"KSC_5601", 949},
    {"KSC5601", 949}, {"iso-ir-149", 949}, {"csKSC56011987", 949}, {"ks_c_5601_1987", 949},
    {"iso-2022-jp", 50220}, {"csISO2022JP", 50221}, {"iso-2022-kr", 50225}, {"csISO2022KR", 50225},
    {"iso-8859-1", 28591}, {"latin1", 28591}, {"l1", 28591}, {"IBM819", 28591},
    {"CP819", 28591}, {"ISO_8859-1", 28591}, {"ISO_8859-1:1987", 28591}, {"iso-ir-100", 28591},
    {"csISOLatin1", 28591}, {"iso8859-1", 28591}, {"iso-8859-2", 28592}, {"latin2", 28592},
    {"l2", 28592}, {"ISO_8859-2", 28592}, {"ISO_8859-2:1987", 28592}, {"iso-ir-101", 28592},
    {"csISOLatin2", 28592}, {"iso8859-2", 28592}, {"iso-8859-3", 28593}, {"latin3", 28593},
    {"l3", 28593}, {"ISO_8859-3", 28593}, {"ISO_8859-3:1988", 28593}, {"iso-ir-109", 28593},
    {"csISOLatin3", 28593}, {"iso-8859-4", 28594}, {"latin4", 28594}, {"l4", 28594},
    {"ISO_8859-4", 28594}, {"ISO_8859-4:1988", 28594}, {"iso-ir-110", 28594}, {"csISOLatin4", 28594},
    {"iso-8859-5", 28595}, {"cyrillic", 28595}, {"ISO_8859-5", 28595}, {"ISO_8859-5:1988", 28595},
    {"iso-ir-144", 28595}, {"csISOLatinCyrillic", 28595}, {"iso-8859-6", 28596}, {"ISO_8859-6", 708},
    {"ISO_8859-6:1987", 708}, {"iso-ir-127", 708}, {"ECMA-114", 708}, {"ASMO-708", 708},
    {"arabic", 708}, {"csISOLatinArabic", 708}, {"iso-8859-7", 28597}, {"greek", 28597},
    {"greek8", 28597}, {"ISO_8859-7", 28597}, {"ISO_8859-7:1987", 28597}, {"iso-ir-126", 28597},
    {"ELOT_928", 28597}, {"ECMA-118", 28597}, {"csISOLatinGreek", 28597}, {"iso-8859-8", 28598},
    {"hebrew", 28598}, {"ISO_8859-8", 28598}, {"ISO_8859-8:1988", 28598}, {"iso-ir-138", 28598},
    {"csISOLatinHebrew", 28598}, {"Visual", 28598}, {"logical", 28598}, {"iso-8859-8-i", 38598},
    {"ISO_8859-8-I", 38598}, {"iso-8859-9", 28599}, {"latin5", 28599}, {"l5", 28599},
    {"ISO_8859-9", 28599}, {"ISO_8859-9:1989", 28599}, {"iso-ir-148", 28599}, {"csISOLatin5", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"latin-9", 28605}, {"Latin9", 28605},
    {"ISO_8859-15", 28605}, {"csISOLatin9", 28605}, {"l9", 28605}, {"koi8-r", 20866},
    {"koi", 20866}, {"csKOI8R", 20866}, {"koi8", 20866}, {"koi8r", 20866},
    {"koi8-u", 21866}, {"koi8-ru", 21866}, {"utf-16", 1200}, {"UTF-16LE", 1200},
    {"unicode", 1200}, {"ucs-2", 1200}, {"unicodeFFFF", 1200}, {"ISO-10646-UCS-2", 1200},
    {"utf-32", 12000}, {"UTF-32LE", 12000}, {"utf-32BE", 12001}, {"UTF-16BE", 1201},
    {"unicodeFFFE", 1201}, {"utf-8", 65001}, {"unicode-1-1-utf-8", 65001}, {"unicode-2-0-utf-8", 65001},
    {"x-unicode20utf8", 65001}, {"utf-7", 65000}, {"csUnicode11UTF7", 65000}, {"unicode-1-1-utf-7", 65000},
    {"unicode-2-0-utf-7", 65000}, {"x-unicode11utf7", 65000}, {"x-unicode20utf7", 65000}, {"gb2312", 936},
    {"GBK", 936}, {"CP936", 936}, {"chinese", 936}, {"CN-GB", 936},
    {"csGB2312", 936}, {"csGB231280", 936}, {"csISO58GB231280", 936}, {"GB_2312-80", 936},
    {"GB231280", 936}, {"GB2312-80", 936}, {"iso-ir-58", 936}, {"x-cp936", 936},
    {"GB18030", 54936}, {"hz-gb-2312", 52936}, {"big5", 950}, {"Big5-HKSCS", 950},
    {"cn-big5", 950}, {"csBig5", 950}, {"x-x-big5", 950}, {"shift_jis", 932},
    {"csShiftJIS", 932}, {"csWindows31J", 932}, {"ms_Kanji", 932}, {"shift-jis", 932},
    {"sjis", 932}, {"x-ms-cp932", 932}, {"x-sjis", 932}, {"EUC-JP", 20932},
    {"Extended_UNIX_Code_Packed_Format_for_Japanese", 51932}, {"csEUCPkdFmtJapanese", 51932}, {"x-euc", 51932}, {"x-euc-jp", 51932},
    {"EUC-CN", 51936}, {"x-euc-cn", 51936}, {"euc-kr", 51949}, {"csEUCKR", 51949},
    {"windows-1250", 1250}, {"x-cp1250", 1250}, {"windows-1251", 1251}, {"x-cp1251", 1251},
    {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"cp1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"windows-874", 874}, {"TIS-620", 874}, {"DOS-874", 874}, {"iso-8859-11", 874},
    {"Johab", 1361}, {"DOS-720", 720}, {"DOS-862", 862}, {"ibm737", 737},
    {"ibm775", 775}, {"IBM437", 437}, {"437", 437}, {"cp437", 437},
    {"csPC8CodePage437", 437}, {"ibm850", 850}, {"cp850", 850}, {"ibm852", 852},
    {"cp852", 852}, {"IBM855", 855}, {"cp855", 855}, {"ibm857", 857},
    {"cp857", 857}, {"IBM00858", 858}, {"CCSID00858", 858}, {"CP00858", 858},
    {"PC-Multilingual-850+euro", 858}, {"IBM860", 860}, {"cp860", 860}, {"ibm861", 861},
    {"cp861", 861}, {"IBM863", 863}, {"cp863", 863}, {"IBM864", 864},
    {"cp864", 864}, {"IBM865", 865}, {"cp865", 865}, {"cp866", 866},
    {"ibm866", 866}, {"ibm869", 869}, {"cp869", 869}, {"IBM037", 37},
    {"cp037", 37}, {"csIBM037", 37}, {"ebcdic-cp-ca", 37}, {"ebcdic-cp-nl", 37},
    {"ebcdic-cp-us", 37}, {"ebcdic-cp-wt", 37}, {"IBM500", 500}, {"cp500", 500},
    {"csIBM500", 500}, {"ebcdic-cp-be", 500}, {"ebcdic-cp-ch", 500}, {"IBM870", 870},
    {"CP870", 870}, {"csIBM870", 870}, {"ebcdic-cp-roece", 870}, {"ebcdic-cp-yu", 870},
    {"cp875", 875}, {"IBM1026", 1026}, {"CP1026", 1026}, {"csIBM1026", 1026},
    {"IBM01047", 1047}, {"IBM01140", 1140}, {"x-ebcdic-cp-us-euro", 1140}, {"IBM01141", 1141},
    {"x-ebcdic-germany-euro", 1141}, {"IBM01142", 1142}, {"x-ebcdic-denmarknorway-euro", 1142}, {"IBM01143", 1143},
    {"x-ebcdic-finlandsweden-euro", 1143}, {"IBM01144", 1144}, {"x-ebcdic-italy-euro", 1144}, {"IBM01145", 1145},
    {"x-ebcdic-spain-euro", 1145}, {"IBM01146", 1146}, {"x-ebcdic-uk-euro", 1146}, {"IBM01147", 1147},
    {"x-ebcdic-france-euro", 1147}, {"IBM01148", 1148}, {"x-ebcdic-international-euro", 1148}, {"IBM01149", 1149},
    {"x-ebcdic-icelandic-euro", 1149}, {"IBM273", 20273}, {"CP273", 20273}, {"csIBM273", 20273},
    {"x-EBCDIC-Germany", 20273}, {"IBM277", 20277}, {"EBCDIC-CP-DK", 20277}, {"EBCDIC-CP-NO", 20277},
    {"csIBM277", 20277}, {"x-EBCDIC-DenmarkNorway", 20277}, {"IBM278", 20278}, {"CP278", 20278},
    {"csIBM278", 20278}, {"ebcdic-cp-fi", 20278}, {"ebcdic-cp-se", 20278}, {"x-EBCDIC-FinlandSweden", 20278},
    {"IBM280", 20280}, {"CP280", 20280}, {"csIBM280", 20280}, {"ebcdic-cp-it", 20280},
    {"x-EBCDIC-Italy", 20280}, {"IBM284", 20284}, {"CP284", 20284}, {"csIBM284", 20284},
    {"ebcdic-cp-es", 20284}, {"x-EBCDIC-Spain", 20284}, {"IBM285", 20285}, {"CP285", 20285},
    {"csIBM285", 20285}, {"ebcdic-cp-gb", 20285}, {"x-EBCDIC-UK", 20285}, {"IBM290", 20290},
    {"cp290", 20290}, {"csIBM290", 20290}, {"EBCDIC-JP-kana", 20290}, {"x-EBCDIC-JapaneseKatakana", 20290},
    {"IBM297", 20297}, {"cp297", 20297}, {"csIBM297", 20297}, {"ebcdic-cp-fr", 20297},
    {"x-EBCDIC-France", 20297}, {"IBM420", 20420}, {"cp420", 20420}, {"csIBM420", 20420},
    {"ebcdic-cp-ar1", 20420}, {"x-EBCDIC-Arabic", 20420}, {"IBM423", 20423}, {"cp423", 20423},
    {"csIBM423", 20423}, {"ebcdic-cp-gr", 20423}, {"x-EBCDIC-Greek", 20423}, {"IBM424", 20424},
    {"cp424", 20424}, {"csIBM424", 20424}, {"ebcdic-cp-he", 20424}, {"x-EBCDIC-Hebrew", 20424},
    {"x-EBCDIC-KoreanExtended", 20833}, {"IBM-Thai", 20838}, {"csIBMThai", 20838}, {"x-EBCDIC-Thai", 20838},
    {"IBM871", 20871}, {"CP871", 20871}, {"csIBM871", 20871}, {"ebcdic-cp-is", 20871},
    {"x-EBCDIC-Icelandic", 20871}, {"IBM880", 20880}, {"cp880", 20880}, {"csIBM880", 20880},
    {"EBCDIC-Cyrillic", 20880}, {"x-EBCDIC-CyrillicRussian", 20880}, {"IBM905", 20905}, {"CP905", 20905},
    {"csIBM905", 20905}, {"ebcdic-cp-tr", 20905}, {"x-EBCDIC-Turkish", 20905}, {"IBM00924", 20924},
    {"CCSID00924", 20924}, {"CP00924", 20924}, {"ebcdic-Latin9--euro", 20924}, {"cp1025", 21025},
    {"x-EBCDIC-CyrillicSerbianBulgarian", 21025}, {"x-EBCDIC-JapaneseAndKana", 50930}, {"x-EBCDIC-JapaneseAndUSCanada", 50931}, {"x-EBCDIC-KoreanAndKoreanExtended", 50933},
    {"x-EBCDIC-SimplifiedChinese", 50935}, {"x-EBCDIC-TraditionalChinese", 50937}, {"x-EBCDIC-JapaneseAndJapaneseLatin", 50939}, {"macintosh", 10000},
    {"x-mac-roman", 10000}, {"x-mac-japanese", 10001}, {"x-mac-chinesetrad", 10002}, {"x-mac-korean", 10003},
    {"x-mac-arabic", 10004}, {"x-mac-hebrew", 10005}, {"x-mac-greek", 10006}, {"x-mac-cyrillic", 10007},
    {"x-mac-chinesesimp", 10008}, {"x-mac-romanian", 10010}, {"x-mac-ukrainian", 10017}, {"x-mac-thai", 10021},
    {"x-mac-ce", 10029}, {"x-mac-icelandic", 10079}, {"x-mac-turkish", 10081}, {"x-mac-croatian", 10082},
    {"x-Chinese-CNS", 20000}, {"x-Chinese_CNS", 20000}, {"x-cp20001", 20001}, {"x-Chinese-Eten", 20002},
    {"x-Chinese_Eten", 20002}, {"x-cp20003", 20003}, {"x-cp20004", 20004}, {"x-cp20005", 20005},
    {"x-IA5", 20105}, {"x-IA5-German", 20106}, {"x-IA5-Swedish", 20107}, {"x-IA5-Norwegian", 20108},
    {"x-cp20261", 20261}, {"x-cp20269", 20269}, {"x-cp20936", 20936}, {"x-cp20949", 20949},
    {"x-Europa", 29001}, {"x-cp50227", 50227}, {"x-iscii-de", 57002}, {"x-iscii-be", 57003},
    {"x-iscii-ta", 57004}, {"x-iscii-te", 57005}, {"x-iscii-as", 57006}, {"x-iscii-or", 57007},
    {"x-iscii-ka", 57008}, {"x-iscii-ma", 57009}, {"x-iscii-gu", 57010}, {"x-iscii-pa", 57011},
};

// Compares without regard to ASCII letter case and independently of the locale. Bytes outside a-z,
// including those from 0x80 up, must match exactly.
bool SameAsciiText(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  // Equal lengths are required first, so a prefix does not match and the loop can index both texts
  // up to n.
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Start-up registry of exception classes that CloneException keeps.
struct TCloneableRegistry {
  TCriticalSection Lock;
  // Held as type_index because type_info objects cannot be copied into a container.
  std::vector<std::type_index> Types;
};

TCloneableRegistry& CloneableRegistry() {
  // Built on the first call, so registrations made while other files' static objects are being
  // initialised find it ready. C++ makes this first construction safe between threads, and the
  // registry's own lock covers what happens afterwards.
  static TCloneableRegistry registry;
  return registry;
}

// Finds the exact class only: registering a base class does not cover the classes derived from it.
bool IsRegisteredCloneable(const std::type_info& type) {
  TCloneableRegistry& r = CloneableRegistry();
  TLock guard(r.Lock);
  return std::find(r.Types.begin(), r.Types.end(), std::type_index(type)) != r.Types.end();
}

}  // namespace

void RegisterCloneableException(const std::type_info& type) {
  TCloneableRegistry& r = CloneableRegistry();
  TLock guard(r.Lock);
  // A class is entered once however often it is registered. Registrations are not counted, so a
  // single UnregisterCloneableException undoes them all.
  if (std::find(r.Types.begin(), r.Types.end(), std::type_index(type)) == r.Types.end())
    r.Types.emplace_back(type);
}

void UnregisterCloneableException(const std::type_info& type) {
  TCloneableRegistry& r = CloneableRegistry();
  TLock guard(r.Lock);
  // std::remove moves the kept entries forward and erase cuts off the rest. A class that was not
  // registered leaves the list unchanged.
  r.Types.erase(std::remove(r.Types.begin(), r.Types.end(), std::type_index(type)), r.Types.end());
}

// Tries three routes in order: EQsError itself, then a registered class, then the general copying
// in QsCLRExceptions. A null pointer gives a null result. The caller owns the copy.
std::unique_ptr<Exception> CloneException(const Exception* e) {
  if (e == nullptr) return nullptr;
  // typeid on the dereferenced pointer gives the object's real class, and the match is exact. A
  // class derived from EQsError does not pass here and has to be registered to be copied by its
  // own Clone.
  if (typeid(*e) == typeid(EQsError)) return e->Clone();
  // The registry lock is released again before Clone runs, so a Clone that uses the registry does
  // not meet a lock held here.
  if (IsRegisteredCloneable(typeid(*e))) return e->Clone();
  return QsCLRExceptions::CloneException(e);
}

void RaiseError(TQsErrorCode code) { throw EQsError(code); }

void RaiseErrorFmt(TQsErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  // va_end comes before the throw, since the argument list must be closed in the function that
  // opened it.
  va_end(args);
  throw EQsError(std::move(message), code);
}

// Replaces the contents of list with the non-empty parts of text. With trim, a part made up of
// blanks alone counts as empty: "a, ,b" split at ',' gives "a" and "b", while without trim the
// blank part is kept. As list is cleared first, text must not be one of its elements.
void SplitToStrings(std::vector<std::string>* list, const std::string& text, char delimiter, bool trim) {
  if (list == nullptr) throw EQsError(seInvalidInputArgs);
  list->clear();
  auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(delimiter, start);
    std::size_t stop = end == std::string::npos ? text.size() : end;
    std::size_t a = start, b = stop;
    if (trim) {
      while (a < b && isTrimmed(text[a])) ++a;
      while (b > a && isTrimmed(text[b - 1])) --b;
    }
    // Empty parts are dropped, so the number of results does not tell how many delimiters there
    // were, and a part's index is not its column.
    if (b > a) list->push_back(text.substr(a, b - a));
    // The part after the last delimiter is handled before the loop ends, so text without a
    // delimiter gives one part.
    if (end == std::string::npos) break;
    // When the delimiter is the last character, start equals the text's length; find accepts that
    // and the final part is empty.
    start = end + 1;
  }
}

// Letter case does not matter, but punctuation does: "UTF-8" gives 65001 and "latin1" gives 28591,
// while "iso-8859-6" gives 28596 and "ISO_8859-6" gives 708. The result 0 stands for an empty or
// unknown name, and GetEncodingByCharset relies on that.
std::uint32_t GetCodePageByCharset(const std::string& name) {
  if (name.empty()) return 0;
  for (const TCharsetEntry& e : Charsets)
    if (SameAsciiText(name, e.Name)) return e.CodePage;
  return 0;
}

// An unknown name does not raise here; the caller gets the default encoding and cannot tell from
// the result that a fallback took place. Callers that must know should test GetCodePageByCharset
// for 0 first.
Encoding* GetEncodingByCharset(const std::string& name) {
  const std::uint32_t codePage = GetCodePageByCharset(name);
  if (codePage == 0) return Encoding::Default();
  Encoding* encoding = nullptr;
  try {
    encoding = Encoding::GetEncoding(codePage);
  } catch (const Exception&) {
    encoding = nullptr;
  }
  return encoding != nullptr ? encoding : Encoding::Default();
}

// Produces the URL form of Base64 by rewriting the ordinary one: padding is removed and the two
// characters with a meaning in URLs are replaced. The bytes FB FF encode to "+/8=" and come out as
// "-_8". A decoder has to work out the padding from the length.
std::string Base64UrlEncode(const TBytes& bytes) {
  const TBytes encoded = TBase64::Encode(bytes);
  std::string r(encoded.begin(), encoded.end());
  while (!r.empty() && r.back() == '=') r.pop_back();
  for (char& c : r) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return r;
}

// Percent-encodes each byte except letters, digits and the four marks tested below. A space
// becomes %20 and not '+', and '/' is encoded too, so pass single components and not a whole URL.
// Text that is already encoded gets encoded again, because '%' is not exempt.
std::string UrlEncode(const std::string& text) {
  std::string r;
  // Three characters per byte is the worst case, so the result does not have to grow.
  r.reserve(text.size() * 3);
  // Unsigned bytes keep the shift below from working on a negative number when a byte is 0x80 or
  // higher. Multi-byte characters are encoded byte by byte.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += HexText::Upper(c >> 4);
      r += HexText::Upper(c);
    }
  }
  return r;
}

std::string RemoveSpaces(const std::string& text) {
  std::string r;
  for (char c : text)
    if (c != ' ') r += c;
  return r;
}

bool IsLatinLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

std::string AngleBracket(const std::string& text) {
  // Empty text stays empty instead of becoming "<>".
  if (text.empty()) return text;
  std::string r = text;
  // Each side is tested on its own, so "abc>" gains just the opening bracket and text that has
  // both is returned unchanged.
  if (r.front() != '<') r.insert(r.begin(), '<');
  if (r.back() != '>') r += '>';
  return r;
}

// Returns what stands between a leading quote and the next one and drops anything after that, so
// "abc" followed by more text gives abc. Backslashes have no special meaning, so an escaped quote
// also ends the text. Without a closing quote the rest of the text is returned; without a leading
// one the text comes back as it is.
std::string UnquoteText(const std::string& text) {
  if (text.empty() || text[0] != '"') return text;
  std::size_t close = text.find('"', 1);
  return close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
}

// Positions count from 1 here and in FindCharNotOf, both for start and for the result, which
// leaves 0 free to mean that nothing was found. A start below 1 is treated as 1.
int FindCharOf(const std::string& chars, const std::string& text, int start) {
  if (chars.empty()) return 0;
  for (int i = std::max(start, 1); i <= static_cast<int>(text.size()); ++i)
    if (chars.find(text[i - 1]) != std::string::npos) return i;
  return 0;
}

// Skips a run of the given characters: with chars "0" and text "007" from 1, the result is 3. A
// result of 0 means that everything from start on belongs to chars.
int FindCharNotOf(const std::string& chars, const std::string& text, int start) {
  // With nothing to skip start itself is the answer. It is returned unchecked, so it may lie past
  // the end of text.
  if (chars.empty()) return start;
  for (int i = std::max(start, 1); i <= static_cast<int>(text.size()); ++i)
    if (chars.find(text[i - 1]) == std::string::npos) return i;
  return 0;
}

std::string GetHomeDirectory() {
  const char* home = std::getenv("HOME");
  // getenv returns null for an unset variable, and building a string from null is not allowed, so
  // that case becomes an empty result.
  return home != nullptr ? home : "";
}

// Creates the file as well as choosing its name: an empty file exists when this returns, and the
// caller has to delete it. An empty directory gives a path relative to the current one.
std::string GetTempFileName(const std::string& directory) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "QVaultXXXXXX";
  // mkstemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and path holds the real name afterwards. It creates the file in the same step, so two callers
  // cannot be given the same new name.
  int fd = mkstemp(&path[0]);
  if (fd < 0) throw EOSError(FormatStr("Cannot create a temporary file in %s: %s", directory.c_str(), std::strerror(errno)));
  // The descriptor is not needed, as callers get the name and open the file themselves; leaving it
  // open would leak one per call.
  close(fd);
  return path;
}

// The floating-point divisor keeps the fraction of a day: 7200 seconds give about 0.0833, where an
// integer division would give 0.
double GetUtcOffsetDays() { return QsFunctions::GetUtcOffset() / 86400.0; }

// Returns the Unix time shifted by the local offset, so that splitting it as if it were UTC gives
// local clock time. At two hours ahead of UTC it is 7200 greater than GetUnixTime. It does not
// mark a real instant and should not be compared with plain Unix times.
std::int64_t GetLocalUnixTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills a local structure, so threads do not share a result buffer. The
  // offset is the one in force at this moment, daylight saving included.
  localtime_r(&now, &local);
  return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

std::int64_t GetUnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace QsUtils
