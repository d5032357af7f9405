// Free functions of the base library: the locale's code page, UTF-8/UTF-16
// buffer conversion, string splitting and searching, hex and GUID text, the
// lookup3 hash, class tests that work across shared-library boundaries, and
// small thread, clock and system routines.
//
// Every function is reentrant. UTF-8 conversions keep characters outside the
// basic plane (four-byte sequences <-> surrogate pairs); malformed input
// becomes '?' and never fails. Process-wide state: the cached locale
// converter (created on first use under a lock, freed when the module stops)
// and the IsClass function chosen at start-up.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/QsTypes.h"
#include "rtl/CodePages.h"
#include "rtl/Guid.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"
#include "rtl/Variant.h"

// A set of byte characters.
using TSysCharSet = std::bitset<256>;

// A callback with the object it belongs to; two are the same method when
// both parts are equal.
struct TMethod {
  void* Code = nullptr;
  void* Data = nullptr;
};

namespace QsFunctions {

// ---- Locale and code page ----

// LANG (or "en_US" when unset), cut before its first '.'; ".utf8" is
// appended when LANG had a '.'.
std::string GetLocaleName();
// The Windows code page standing for the locale's language; 1252 when the
// language table has nothing for it.
int GetLocaleCodePage();
// The converter for GetLocaleCodePage, created on the first call and kept
// until the module stops.
const TCodePageConverter& GetLocaleEncoding();
// Bytes in the locale code page -> UTF-8, and back.
std::string LocaleToUtf8(const TBytes& bytes);
std::string LocaleToUtf8(const std::string& bytes);
std::string Utf8ToLocale(const std::string& text);

// ---- UTF-8 and UTF-16 ----

std::string Utf8Encode(const WideString& s);
std::string Utf8Encode(const WideChar* s, std::size_t count);
WideString Utf8Decode(const std::string& s);
WideString Utf8Decode(const char* s, std::size_t count);
// Decodes count bytes of UTF-8 into out as Utf8Decode does and returns the
// units written: at most count (an invalid byte is one '?', a character
// outside the Basic Multilingual Plane takes four bytes and two units), so
// out needs room for count units.
std::size_t Utf8DecodeTo(const char* s, std::size_t count, WideChar* out);
// Encodes sourceChars code units as UTF-8 into dest, never cutting a
// character: stops before the first one that does not fit in maxDestBytes.
// Without dest, returns the bytes the whole source needs. Returns the bytes
// written; no terminator is added.
std::size_t UnicodeToUtf8(char* dest, std::size_t maxDestBytes, const WideChar* source, std::size_t sourceChars);
// As UnicodeToUtf8, but the last character (a surrogate pair counts as one)
// is encoded by itself and replaced by one '?' when its bytes do not fit.
std::size_t UnicodeToUtf8Buf(char* dest, std::size_t maxDestBytes, const WideChar* source, std::size_t sourceChars);
// Decodes sourceBytes of UTF-8 into at most maxDestChars code units. Without
// dest, returns the code units the whole source needs. The last character
// is appended only when it decodes and fits; others stop at the first that
// does not fit. Returns the code units written.
std::size_t Utf8ToUnicodeBuf(WideChar* dest, std::size_t maxDestChars, const char* source, std::size_t sourceBytes);
// Index of the last byte that is not a continuation byte, looking back at
// most 6 bytes; length - 1 when all of those are continuation bytes; -1 for
// length 0.
int FindUtf8CharStart(const void* buffer, int length);
// Bytes at the end of the buffer forming an incomplete UTF-8 sequence.
int GetUtf8TailLength(const void* buffer, int length);
// Swaps the bytes of every 16-bit unit (an odd last byte stays).
void SwapWordBytes(void* buffer, std::size_t byteCount);
void SwapWordBytesCopy(const void* source, void* dest, std::size_t byteCount);
// The byte at a 1-based index as a character code, its length 1;
// EArgumentOutOfRangeException outside 1..length.
int ConvertToUtf32(const std::string& s, int index, int& charLength);
// index + 1 (the locales served have no lead bytes); EAssertionFailed
// outside 1..length.
int NextCharIndex(const std::string& s, int index);

// ---- Strings ----

std::string LeftStr(const std::string& s, int count);
std::string RightStr(const std::string& s, int count);
// 1-based position of sub in s at or after offset; 0 when absent, when sub
// is empty or offset is outside 1..length.
int PosEx(const std::string& sub, const std::string& s, int offset = 1);
std::string DequotedStr(const std::string& s, char quote);
std::string StringOfChar(char ch, int count);
WideString WideStringOfChar(WideChar ch, int count);
inline bool CharInSet(char ch, const TSysCharSet& set) { return set.test(static_cast<unsigned char>(ch)); }
TSysCharSet MakeCharSet(const std::string& chars);
bool CharInStr(char ch, const std::string& s);
// Cuts s at every delimiter character, keeping empty parts; empty s gives
// no parts.
std::vector<std::string> SplitString(const std::string& s, const std::string& delimiters);
// The parts with separator between each two of them; no parts give "".
std::string Join(const std::vector<std::string>& parts, const char* separator);
// The text before the first separator; s keeps the text after it. Without
// the separator returns all of s and empties s.
std::string ExtractFirstWord(std::string& s, const std::string& separator);
std::string TextBefore(const std::string& s, const std::string& separator);
// True when s is a 64-bit integer (decimal with optional sign and leading
// blanks, or hex with '$' or 0x).
bool IsInteger(const std::string& s);
std::string CacheMetadataToStr(TCacheMetadata value);
inline void SetStringLength(std::string& s, int n) { s.resize(n < 0 ? 0 : static_cast<std::size_t>(n)); }

// ---- Hex text ----

std::string BytesToHex(const TBytes& bytes);
std::string BytesToHex(const void* data, std::size_t count);
// Pairs joined by separator[0]; Exception "Invalid input arguments" for an
// empty separator.
std::string BytesToHexSep(const TBytes& bytes, const std::string& separator);
TBytes HexToBytes(const std::string& text);

// ---- GUID text ----

bool TryStrToGUID(const std::string& text, TGUID& guid);
// Braced upper-case form, or 36 lower-case characters without braces.
std::string GUIDToString(const TGUID& guid, bool withBraces = true);

// ---- Hashing and bits ----

// lookup3 hashlittle, the state starting at 0xDEADBEEF + 4*length + seed.
std::uint32_t HashBuffer(const void* data, std::size_t length, std::uint32_t seed);
std::uint32_t HashString(const std::string& s, std::uint32_t seed);
std::uint32_t HashBytes(const TBytes& bytes, std::uint32_t seed);
std::uint32_t HashWideString(const WideString& s, std::uint32_t seed);
inline std::uint32_t RotateLeft32(std::uint32_t value, int n) {
  n &= 31;
  return n == 0 ? value : (value << n) | (value >> (32 - n));
}
inline std::uint32_t SwapBytes32(std::uint32_t value) { return __builtin_bswap32(value); }

// ---- Class tests ----

// Whether obj's class is cls or derives from it.
using TIsClassFunc = bool (*)(const TObject* obj, const std::type_info& cls);
// The test chosen at start-up: by name inside a shared library (classes of
// separately built modules then compare equal), direct otherwise.
bool IsClass(const TObject* obj, const std::type_info& cls);
template <class T>
bool IsClass(const TObject* obj) { return IsClass(obj, typeid(T)); }
bool IsClassDirect(const TObject* obj, const std::type_info& cls);
bool IsClassByName(const TObject* obj, const std::type_info& cls);
// obj as a T, null when obj is null or of no class deriving from T: what
// dynamic_cast<T*> answers, without its class-tree walk when obj's class is
// T itself (the common case on hot paths whose objects are of one class).
template <class T, class U>
T* CastTo(U* obj) {
  if (obj == nullptr) return nullptr;
  if (typeid(*obj) == typeid(T)) return static_cast<T*>(obj);
  return dynamic_cast<T*>(obj);
}
// obj's class or an ancestor is named className (the plain class name).
bool InheritsFromName(const TObject* obj, const std::string& className);
// The plain (demangled) name of a class.
std::string ClassNameOf(const std::type_info& cls);
std::string ClassNameOf(const TObject* obj);
void InitClassTest();

// ---- Threads ----

// The process's main thread is the one whose id is the process id.
bool IsMainThread();
bool IsThread(std::thread::id id);
// A shared library has no message loop on the main thread to hand work to,
// so these run the method at once on the calling thread and return when it
// has run (which, called on the main thread, is also what the run-time
// library does).
void Synchronize(const std::function<void()>& method);
void SynchronizeMethod(const std::function<void()>& method);
inline bool SameMethod(const TMethod& a, const TMethod& b) { return a.Code == b.Code && a.Data == b.Data; }
// An unnamed manual-reset event.
std::unique_ptr<TEvent> CreateEvent(bool initialState);

// ---- Variant arrays ----

// Raises ESafeArrayBoundsError (0x8002000B), ESafeArrayLockedError
// (0x8002000D) or ESafeArrayError for a negative result code.
void SafeArrayCheck(std::int32_t resultCode);
[[noreturn]] void RaiseSafeArrayError(std::int32_t resultCode);
// A variant array from pairs of low/high bounds.
inline Variant CreateVarArray(const std::vector<int>& bounds, TVarType varType) {
  return VarArrayCreate(bounds, varType);
}

// ---- Pointers ----

inline void* PtrOffset(void* p, std::intptr_t n) { return static_cast<Byte*>(p) + n; }
inline const void* PtrOffset(const void* p, std::intptr_t n) { return static_cast<const Byte*>(p) + n; }
inline std::intptr_t PtrSubtract(const void* p, const void* q) {
  return reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(q);
}
inline int PtrCompare(const void* p, const void* q) {
  auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(q);
  return a > b ? 1 : a < b ? -1 : 0;
}
template <class T>
int ArrayLength(const std::vector<T>& a) { return static_cast<int>(a.size()); }

// ---- Clocks and system ----

// Milliseconds of the wall clock (seconds * 1000 + microseconds div 1000).
std::uint64_t GetTickCount();
// (finish - start) modulo 2^32: one wrap of a 32-bit count is allowed.
std::uint32_t GetTickInterval(std::uint64_t start, std::uint64_t finish);
std::int64_t GetTickInterval64(std::uint64_t start, std::uint64_t finish);
// The local time zone's current offset from UTC in minutes, east positive.
int GetUtcOffsetMinutes();
// The file holding this code (symbolic links followed), or its directory
// with a trailing '/'; empty when the loader does not know.
std::string GetModuleFileName();
std::string GetModuleDirectory();
// The greatest product of n's factors 7, 5, 3, 2 (taken greedily in that
// order) not above limit.
int LargestDivisorUpTo(int n, int limit);

// Start-up entry: chooses IsClass; finalisation frees the locale converter.
TModuleEntry ModuleEntry();

}  // namespace QsFunctions

// Reinterpretations of float bits and the 80-bit extended format.
class JWBitConverter {
 public:
  static float Int32BitsToSingle(std::int32_t bits);
  static std::int32_t SingleToInt32Bits(float value);
  // The first 10 bytes read as an x87 extended value (the array must hold 10).
  static long double ToExtended(const TBytes& bytes);
  // 8 bytes of significand, then sign and exponent, little-endian.
  static TBytes GetExtendedBytes(long double value);
};

// A thread class with no behaviour of its own.
class TFakeThread : public TObject {};
