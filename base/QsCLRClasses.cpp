// .NET-like base classes: encodings, builders, raw memory, MemoryStream.
#include "base/QsCLRClasses.h"

#include <algorithm>
#include <cstdlib>

#include "base/QsFunctions.h"
#include "rtl/CodePages.h"
#include "rtl/Sync.h"

// ---- Shared encoding objects ----

namespace {

// Holds the encodings for the module's whole life. The five fixed objects are made together at
// start-up and then only read, while Cache grows as GetEncoding meets other code pages. Because
// Cache holds pointers rather than the encodings themselves, a pointer already handed out stays
// valid when the vector reallocates.
struct TEncodingObjects {
  std::unique_ptr<ASCIIEncoding> Ascii;
  std::unique_ptr<UnicodeEncoding> Unicode;
  std::unique_ptr<BigEndianUnicodeEncoding> BigEndianUnicode;
  std::unique_ptr<UTF8Encoding> Utf8;
  std::unique_ptr<ANSIEncoding> Ansi;
  // One object per code page, in the order asked for; guarded by CacheLock.
  TCriticalSection CacheLock;
  std::vector<std::unique_ptr<CodePageEncoding>> Cache;
};

// Made by the module's start-up, freed by its finalisation, written by
// nothing else (before any caller runs and after the last one finished), so
// reading it needs no lock.
std::unique_ptr<TEncodingObjects> Objects;

// The fixed accessors and the cached path of GetEncoding come through here, so use before start-up
// or after finalisation is reported as an assertion failure that names the cause.
TEncodingObjects& Shared() {
  if (!Objects) AssertionFailed("The shared encoding objects are not initialised");
  return *Objects;
}

// A failed allocation leaves the module's start-up, which reports it; a
// second start keeps the objects (callers may hold them).
void InitializeEncodings() {
  if (Objects) return;
  // The set is built in a local and moved to Objects only when complete. If one of the allocations
  // throws, Objects stays null and the parts already made are freed with the local.
  auto o = std::make_unique<TEncodingObjects>();
  o->Ascii = std::make_unique<ASCIIEncoding>();
  o->Unicode = std::make_unique<UnicodeEncoding>();
  o->BigEndianUnicode = std::make_unique<BigEndianUnicodeEncoding>();
  o->Utf8 = std::make_unique<UTF8Encoding>();
  o->Ansi = std::make_unique<ANSIEncoding>();
  Objects = std::move(o);
}

// Frees the cached code page encodings together with the fixed five, so no Encoding pointer
// obtained earlier may be used after this.
void FinalizeEncodings() { Objects.reset(); }

// Guards for the forms the callers keep in range: a range outside the text
// or the array would otherwise read or write outside it.
void CheckTextRange(std::size_t length, int charIndex, int charCount) {
  // charIndex is 1-based and is tested first, so charIndex - 1 cannot be negative when it is
  // converted to size_t. Callers have already returned for charCount below 1. With a length of 5,
  // index 4 and count 2 give 3 + 2 = 5 and pass; count 3 gives 6 and raises.
  if (charIndex < 1 || static_cast<std::size_t>(charIndex - 1) + static_cast<std::size_t>(charCount) > length)
    throw EEncodingError(FormatStr("Character index out of bounds (%d)", charIndex));
}

void CheckByteRange(std::size_t length, int index, int count) {
  // The signs are tested before the conversion to size_t, where a negative value would become
  // huge. Adding as size_t also keeps two large int values from overflowing. An index equal to the
  // length is accepted when count is 0.
  if (index < 0 || count < 0 || static_cast<std::size_t>(index) + static_cast<std::size_t>(count) > length)
    throw EEncodingError(FormatStr("Start index out of bounds (%d)", index));
}

// count is in bytes, not characters. The array is never enlarged, so the caller must have sized it
// for the encoded text beforehand.
void CheckDestination(const TBytes& bytes, int byteIndex, std::size_t count) {
  if (byteIndex < 0 || static_cast<std::size_t>(byteIndex) + count > bytes.size())
    throw EEncodingError("Invalid destination array");
}

}  // namespace

// This is the same object as UTF8(), so ConvertRange between the two takes its plain-copy path.
Encoding* Encoding::Default() { return Shared().Utf8.get(); }
Encoding* Encoding::ASCII() { return Shared().Ascii.get(); }
Encoding* Encoding::ANSI() { return Shared().Ansi.get(); }
Encoding* Encoding::Unicode() { return Shared().Unicode.get(); }
Encoding* Encoding::BigEndianUnicode() { return Shared().BigEndianUnicode.get(); }
Encoding* Encoding::UTF8() { return Shared().Utf8.get(); }

// Pointers returned here belong to the module. The four pages in the switch are answered without
// taking the lock.
Encoding* Encoding::GetEncoding(std::uint32_t codePage) {
  switch (codePage) {
    case 1200: return Unicode();
    case 1201: return BigEndianUnicode();
    case 20127: return ASCII();
    case 65001: return UTF8();
    default: break;
  }
  // The platform's default code page is UTF-8 (8-bit strings hold UTF-8),
  // which the case above already answers.
  TEncodingObjects& o = Shared();
  // The lock covers both the search and the insertion. If it were released between them, two
  // threads asking for the same new page could each add an object, and a page would no longer have
  // one fixed pointer.
  TLock guard(o.CacheLock);
  for (const auto& e : o.Cache)
    if (e->CodePage() == codePage) return e.get();
  // The encoding is constructed before the vector is changed, so an exception from its constructor
  // leaves the cache as it was.
  o.Cache.push_back(std::make_unique<CodePageEncoding>(codePage));
  return o.Cache.back().get();
}

TBytes Encoding::Convert(const Encoding* source, const Encoding* destination, const TBytes& bytes) {
  return ConvertRange(source, destination, bytes, 0, static_cast<int>(bytes.size()));
}

TBytes Encoding::ConvertRange(const Encoding* source, const Encoding* destination, const TBytes& bytes, int index,
                              int count) {
  // Identity of the objects decides, not equality of code pages. The copy skips decoding, so
  // malformed bytes come through unchanged, whereas the path below would replace them. Only this
  // branch needs its own range check; the other leaves it to source.
  if (source == destination) {
    CheckByteRange(bytes.size(), index, count);
    return TBytes(bytes.begin() + index, bytes.begin() + index + count);
  }
  // UTF-16 is the common form between any two encodings, so each class needs only conversions to
  // and from WideString to take part.
  return destination->GetBytesWide(source->GetWideStringRange(bytes, index, count));
}

// The accessors above work only between the two functions named here, so modules that use
// encodings in their own start-up must come after this entry.
TModuleEntry Encoding::ModuleEntry() { return {"QsCLRClasses.Encoding", InitializeEncodings, FinalizeEncodings}; }

// ---- UnicodeEncoding ----

TBytes UnicodeEncoding::GetBytes(const std::string& s) const { return GetBytesWide(QsFunctions::Utf8Decode(s)); }

// charIndex and charCount refer to UTF-16 units of the decoded text, not to bytes of s. An
// accented letter that takes two bytes in UTF-8 counts as one here.
int UnicodeEncoding::GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes,
                                  int byteIndex) const {
  return GetBytesWideInto(QsFunctions::Utf8Decode(s), charIndex, charCount, bytes, byteIndex);
}

// The call to GetBytesWideInto is virtual. BigEndianUnicodeEncoding therefore gets GetBytes and
// GetBytesWide in its own byte order by overriding only the Into form; a direct memcpy here would
// break that.
TBytes UnicodeEncoding::GetBytesWide(const WideString& s) const {
  TBytes b(s.size() * 2);
  if (!s.empty()) GetBytesWideInto(s, 1, static_cast<int>(s.size()), b, 0);
  return b;
}

int UnicodeEncoding::GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                      int byteIndex) const {
  if (charCount < 1) return 0;
  CheckTextRange(s.size(), charIndex, charCount);
  CheckDestination(bytes, byteIndex, static_cast<std::size_t>(charCount) * 2);
  // The units are copied as they lie in memory, which is the required byte order because the
  // machine is little-endian. Each unit gives two bytes, so a surrogate pair takes two counts and
  // four bytes.
  std::memcpy(bytes.data() + byteIndex, s.data() + (charIndex - 1), static_cast<std::size_t>(charCount) * 2);
  return 2 * charCount;
}

std::string UnicodeEncoding::GetAnsiString(const TBytes& bytes) const {
  return QsFunctions::Utf8Encode(GetWideString(bytes));
}

std::string UnicodeEncoding::GetAnsiStringRange(const TBytes& bytes, int index, int count) const {
  return QsFunctions::Utf8Encode(GetWideStringRange(bytes, index, count));
}

// Like the encoding side, this goes through the virtual range form, so the big-endian class
// inherits the whole-array and 8-bit string readers unchanged.
WideString UnicodeEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

WideString UnicodeEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count <= 0) return WideString();
  CheckByteRange(bytes.size(), index, count);
  // An odd last byte is dropped: a count of 5 gives two units from the first four bytes.
  WideString w(static_cast<std::size_t>(count / 2), u'\0');
  if (!w.empty()) std::memcpy(&w[0], bytes.data() + index, w.size() * 2);
  return w;
}

// ---- BigEndianUnicodeEncoding ----

int BigEndianUnicodeEncoding::GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                               int byteIndex) const {
  // The base class does the range checks and writes little-endian bytes, which are then swapped in
  // place. U+0041 is first written as 41 00 and ends as 00 41.
  int n = UnicodeEncoding::GetBytesWideInto(s, charIndex, charCount, bytes, byteIndex);
  // n counts bytes, as the base returns them. When it is 0 the base has returned before checking
  // byteIndex, so no address may be formed from it.
  if (n > 0) QsFunctions::SwapWordBytes(bytes.data() + byteIndex, static_cast<std::size_t>(n));
  return n;
}

WideString BigEndianUnicodeEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count <= 0) return WideString();
  CheckByteRange(bytes.size(), index, count);
  WideString w(static_cast<std::size_t>(count / 2), u'\0');
  // Swaps while copying, because the source array is const and must keep its contents.
  if (!w.empty()) QsFunctions::SwapWordBytesCopy(bytes.data() + index, &w[0], w.size() * 2);
  return w;
}

// ---- UTF8Encoding ----

TBytes UTF8Encoding::GetBytes(const std::string& s) const { return TBytes(s.begin(), s.end()); }

// Here charIndex and charCount count bytes of s, since 8-bit strings already hold UTF-8. The other
// encodings count UTF-16 units in this method, so the same arguments can select different text
// once s has characters beyond ASCII.
int UTF8Encoding::GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  if (charCount < 1) return charCount;
  CheckTextRange(s.size(), charIndex, charCount);
  CheckDestination(bytes, byteIndex, static_cast<std::size_t>(charCount));
  std::memcpy(bytes.data() + byteIndex, s.data() + (charIndex - 1), static_cast<std::size_t>(charCount));
  return charCount;
}

TBytes UTF8Encoding::GetBytesWide(const WideString& s) const {
  std::string u = QsFunctions::Utf8Encode(s);
  return TBytes(u.begin(), u.end());
}

int UTF8Encoding::GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                   int byteIndex) const {
  if (charCount < 1) return 0;
  CheckTextRange(s.size(), charIndex, charCount);
  // The slice is encoded into a temporary first because its size is known only afterwards: one
  // UTF-16 unit can need up to three bytes. The destination is then checked against the real size
  // before anything is written.
  std::string u = QsFunctions::Utf8Encode(s.data() + (charIndex - 1), static_cast<std::size_t>(charCount));
  if (byteIndex < 0 || bytes.size() < static_cast<std::size_t>(byteIndex) + u.size())
    throw Exception("Invalid buffer length");
  if (!u.empty()) std::memcpy(bytes.data() + byteIndex, u.data(), u.size());
  return static_cast<int>(u.size());
}

std::string UTF8Encoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::string UTF8Encoding::GetAnsiStringRange(const TBytes& bytes, int index, int count) const {
  if (count <= 0) return std::string();
  CheckByteRange(bytes.size(), index, count);
  // The bytes are taken over without decoding, so malformed UTF-8 survives in the 8-bit string.
  // Only the wide form below interprets it.
  return std::string(reinterpret_cast<const char*>(bytes.data()) + index, static_cast<std::size_t>(count));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

WideString UTF8Encoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count <= 0) return WideString();
  CheckByteRange(bytes.size(), index, count);
  return QsFunctions::Utf8Decode(reinterpret_cast<const char*>(bytes.data()) + index, static_cast<std::size_t>(count));
}

// ---- ANSIEncoding ----

// The locale's converter (two iconv descriptors, some 64 KB) is made by the
// first conversion, not here: whether the code page is single-byte is known
// from the code page alone.
ANSIEncoding::ANSIEncoding() {
  IsSingleByte = IsSingleByteCodePage(static_cast<std::uint32_t>(QsFunctions::GetLocaleCodePage()));
}

TBytes ANSIEncoding::GetBytes(const std::string& s) const {
  // Text goes from UTF-8 through UTF-16 to the locale's page, because the converter accepts only
  // wide text.
  return QsFunctions::GetLocaleEncoding().GetBytes(QsFunctions::Utf8Decode(s));
}

int ANSIEncoding::GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const {
  if (charCount < 1) return 0;
  // The whole of s is decoded before the slice is taken, so the index and count are in UTF-16
  // units.
  return QsFunctions::GetLocaleEncoding().GetBytesInto(QsFunctions::Utf8Decode(s), charIndex, charCount, bytes,
                                                       byteIndex);
}

TBytes ANSIEncoding::GetBytesWide(const WideString& s) const { return QsFunctions::GetLocaleEncoding().GetBytes(s); }

int ANSIEncoding::GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                   int byteIndex) const {
  if (charCount < 1) return 0;
  return QsFunctions::GetLocaleEncoding().GetBytesInto(s, charIndex, charCount, bytes, byteIndex);
}

std::string ANSIEncoding::GetAnsiString(const TBytes& bytes) const {
  return GetAnsiStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

std::string ANSIEncoding::GetAnsiStringRange(const TBytes& bytes, int index, int count) const {
  // Only a count of exactly 0 is answered here, without looking at index. A negative count goes on
  // to the converter along with the range.
  if (count == 0) return std::string();
  return QsFunctions::Utf8Encode(QsFunctions::GetLocaleEncoding().GetString(bytes, index, count));
}

WideString ANSIEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

WideString ANSIEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  if (count == 0) return WideString();
  return QsFunctions::GetLocaleEncoding().GetString(bytes, index, count);
}

// ---- CodePageEncoding ----

CodePageEncoding::CodePageEncoding(std::uint32_t codePage) : FConverter(codePage) {
  // FConverter is built in the initialiser list, so it already knows its page when this asks it.
  // The flag is then fixed for the life of the object.
  IsSingleByte = FConverter.IsSingleByte();
}

TBytes CodePageEncoding::GetBytes(const std::string& s) const { return GetBytesWide(QsFunctions::Utf8Decode(s)); }

int CodePageEncoding::GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes,
                                   int byteIndex) const {
  // As in UnicodeEncoding, positions are UTF-16 units of the decoded text rather than bytes of s.
  return GetBytesWideInto(QsFunctions::Utf8Decode(s), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytesWide(const WideString& s) const {
  if (s.empty()) return TBytes();
  return FConverter.GetBytes(s);
}

int CodePageEncoding::GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                                       int byteIndex) const {
  if (charCount < 1) return 0;
  return FConverter.GetBytesInto(s, charIndex, charCount, bytes, byteIndex);
}

std::string CodePageEncoding::GetAnsiString(const TBytes& bytes) const {
  return QsFunctions::Utf8Encode(GetWideString(bytes));
}

std::string CodePageEncoding::GetAnsiStringRange(const TBytes& bytes, int index, int count) const {
  return QsFunctions::Utf8Encode(GetWideStringRange(bytes, index, count));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes) const {
  return GetWideStringRange(bytes, 0, static_cast<int>(bytes.size()));
}

WideString CodePageEncoding::GetWideStringRange(const TBytes& bytes, int index, int count) const {
  // Unlike ANSIEncoding, a negative count gives an empty string here and does not reach the
  // converter.
  if (count < 1) return WideString();
  return FConverter.GetString(bytes, index, count);
}

// ---- String builders ----

template <class CharT>
void TStringBuilderBase<CharT>::Replace(const StringT& oldValue, const StringT& newValue) {
  // Lengths and positions count characters, while memcpy, memmove and memcmp need bytes; hence the
  // factor cs, which matters for the wide builder.
  const int a = static_cast<int>(oldValue.size());
  const int b = static_cast<int>(newValue.size());
  // An empty pattern would match at every position.
  if (a == 0) return;
  const std::size_t cs = sizeof(CharT);
  int p = 0;
  while (p + a <= FLength) {
    // Comparing the first character avoids a memcmp call at most positions that do not match.
    if (FBuffer[p] != oldValue[0] || std::memcmp(&FBuffer[p], oldValue.data(), a * cs) != 0) {
      ++p;
      continue;
    }
    // The number of characters after the match, which must move when the lengths differ. It is
    // taken while FLength still has its old value.
    int tail = FLength - p - a;
    if (b < a) {
      std::memcpy(&FBuffer[p], newValue.data(), b * cs);
      // The tail moves towards the front over part of itself, so memmove is required.
      std::memmove(&FBuffer[p + b], &FBuffer[p + a], tail * cs);
    } else if (b > a) {
      // Only the first a characters fit in the place of the match; the rest would overwrite the
      // tail, so it waits until the tail has moved. Replacing X by YZ in aXbX writes Y, shifts bX
      // by one, then writes Z, giving aYZbX with length 5.
      std::memcpy(&FBuffer[p], newValue.data(), a * cs);
      // Grow measures free room from FLength, so it must run before FLength is updated below. It
      // may relocate the buffer, which is why the addresses are taken afresh in the lines that
      // follow.
      Grow(b - a);
      std::memmove(&FBuffer[p + b], &FBuffer[p + a], tail * cs);
      std::memcpy(&FBuffer[p + a], newValue.data() + a, (b - a) * cs);
    } else {
      std::memcpy(&FBuffer[p], newValue.data(), a * cs);
    }
    FLength += b - a;
    // Skips the inserted text, so replacing a by aa ends. With an empty replacement p stays where
    // it is and earlier text is not searched again: removing ab from aabb leaves ab.
    p += b;
  }
}

// Replace is defined in this source file, so other files can link to it only for the character
// types instantiated here. A builder over another type needs its own line.
template class TStringBuilderBase<char>;
template class TStringBuilderBase<WideChar>;

// ---- Buffer ----

namespace {
// Offsets and counts are in bytes. memmove allows source and destination to overlap, as when a
// block is shifted within one array, and the early return comes before any pointer arithmetic.
inline void MoveBytes(const void* src, int srcOffset, void* dst, int dstOffset, int count) {
  if (count < 1) return;
  std::memmove(static_cast<Byte*>(dst) + dstOffset, static_cast<const Byte*>(src) + srcOffset,
               static_cast<std::size_t>(count));
}
// Turns an address held as an integer into a pointer, so that the IntPtr forms share the one
// copying routine.
inline void* AsPtr(std::intptr_t p) { return reinterpret_cast<void*>(p); }
}  // namespace

void Buffer::BlockCopy(const TBytes& src, int srcOffset, TBytes& dst, int dstOffset, int count) {
  MoveBytes(src.data(), srcOffset, dst.data(), dstOffset, count);
}
void Buffer::BlockCopyToPtr(const TBytes& src, int srcOffset, void* dst, int dstOffset, int count) {
  MoveBytes(src.data(), srcOffset, dst, dstOffset, count);
}
void Buffer::BlockCopyToIntPtr(const TBytes& src, int srcOffset, std::intptr_t dst, int dstOffset, int count) {
  MoveBytes(src.data(), srcOffset, AsPtr(dst), dstOffset, count);
}
void Buffer::BlockCopyPtrToPtr(const void* src, int srcOffset, void* dst, int dstOffset, int count) {
  MoveBytes(src, srcOffset, dst, dstOffset, count);
}
void Buffer::BlockCopyPtrToIntPtr(const void* src, int srcOffset, std::intptr_t dst, int dstOffset, int count) {
  MoveBytes(src, srcOffset, AsPtr(dst), dstOffset, count);
}
void Buffer::BlockCopyFromIntPtr(std::intptr_t src, int srcOffset, Byte* dst, int dstOffset, int count) {
  MoveBytes(AsPtr(src), srcOffset, dst, dstOffset, count);
}
void Buffer::BlockCopyFromIntPtrToBytes(std::intptr_t src, int srcOffset, TBytes& dst, int dstOffset, int count) {
  MoveBytes(AsPtr(src), srcOffset, dst.data(), dstOffset, count);
}
void Buffer::BlockCopyIntPtrToIntPtr(std::intptr_t src, int srcOffset, std::intptr_t dst, int dstOffset, int count) {
  MoveBytes(AsPtr(src), srcOffset, AsPtr(dst), dstOffset, count);
}

// ---- Marshal ----

void* Marshal::AllocHGlobal(std::ptrdiff_t size) {
  // nullptr means that nothing was asked for, never that memory ran out; failure is reported by
  // the exception alone.
  if (size <= 0) return nullptr;
  void* p = std::malloc(static_cast<std::size_t>(size));
  if (!p) throw EOutOfMemory("Out of memory");
  return p;
}

void* Marshal::ReAllocHGlobal(void* address, std::ptrdiff_t size) {
  if (size <= 0) {
    std::free(address);
    return nullptr;
  }
  // The block may move, so the caller must replace its old pointer with the result. A null address
  // acts as a new allocation. If this fails, the exception leaves the old block allocated and
  // still owned by the caller.
  void* p = std::realloc(address, static_cast<std::size_t>(size));
  if (!p) throw EOutOfMemory("Out of memory");
  return p;
}

void Marshal::FreeHGlobal(void* address) { std::free(address); }

// Reads up to the first zero character, so the memory must be terminated. The form with a length
// needs no terminator and keeps zero characters inside the range.
std::string Marshal::PtrToStringAnsi(const void* address) {
  return address ? std::string(static_cast<const char*>(address)) : std::string();
}

std::string Marshal::PtrToStringAnsi(const void* address, int length) {
  if (!address || length <= 0) return std::string();
  return std::string(static_cast<const char*>(address), static_cast<std::size_t>(length));
}

WideString Marshal::PtrToStringUni(const void* address) {
  return address ? WideString(static_cast<const WideChar*>(address)) : WideString();
}

// length counts WideChar units, not bytes: 3 reads six bytes.
WideString Marshal::PtrToStringUni(const void* address, int length) {
  if (!address || length <= 0) return WideString();
  return WideString(static_cast<const WideChar*>(address), static_cast<std::size_t>(length));
}

void Marshal::CopyToPtr(const TBytes& bytes, int startIndex, void* address, int length) {
  if (length < 1) return;
  // memcpy requires that the two regions do not overlap; Buffer's copies are the ones that allow
  // it.
  std::memcpy(address, bytes.data() + startIndex, static_cast<std::size_t>(length));
}

void Marshal::CopyFromPtr(const void* address, TBytes& bytes, int startIndex, int length) {
  if (length < 1) return;
  std::memcpy(bytes.data() + startIndex, address, static_cast<std::size_t>(length));
}

// ---- MemoryStream ----

void MemoryStream::SetLength(int n) {
  int cap = GetCapacity();
  // Growing by half keeps repeated small writes from reallocating each time. From capacity 100,
  // length 101 gives 150, while length 400 gives exactly 400. A smaller n leaves the capacity and
  // the stored bytes alone.
  if (n > cap) FData.resize(static_cast<std::size_t>(std::max(n, cap + cap / 2)));
  FLength = n < 0 ? 0 : n;
}

void MemoryStream::SetPosition(std::int64_t n) {
  // With length 10, moving to 15 makes the length 15 as well, so a following write starts inside
  // the data. Seek would stop at 10.
  if (n > FLength) SetLength(static_cast<int>(n));
  FPosition = static_cast<int>(n);
}

void MemoryStream::Clear() {
  FData.clear();
  // clear alone sets the size to 0 but keeps the memory; this asks for its release. Capacity is
  // the vector's size, so the next write starts growing from 0.
  FData.shrink_to_fit();
  FLength = 0;
  FPosition = 0;
}

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
  if (FPosition < 0 || count < 1) return 0;
  // A read is cut to what remains: at position 8 of length 10, asking for 5 returns 2 and the next
  // call returns 0. The difference is not positive when the position is at or past the length.
  std::int64_t n = std::min<std::int64_t>(count, FLength - FPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += static_cast<int>(n);
  return n;
}

int MemoryStream::ReadToPtr(void* address, int offset, int count) {
  return static_cast<int>(Read(static_cast<Byte*>(address) + offset, count));
}

int MemoryStream::ReadByte() {
  if (FPosition < 0 || FPosition >= FLength) return -1;
  // The byte is returned as an int from 0 to 255, so a stored 255 cannot be confused with the -1
  // for the end.
  return FData[FPosition++];
}

std::int64_t MemoryStream::Write(const void* buffer, std::int64_t count) {
  if (FPosition < 0 || count < 1) return 0;
  std::int64_t end = FPosition + count;
  // Growth must come before FData.data() is taken below, because resizing can move the array.
  // Writing 5 bytes at position 8 of length 10 makes end and length 13; a write that ends inside
  // the data leaves the length unchanged.
  if (end > FLength) SetLength(static_cast<int>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = static_cast<int>(end);
  return count;
}

void MemoryStream::WriteFromPtr(const void* address, int offset, int count) {
  Write(static_cast<const Byte*>(address) + offset, count);
}

void MemoryStream::WriteByte(Byte value) { Write(&value, 1); }

std::int64_t MemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t pos = origin == soBeginning ? offset : origin == soCurrent ? FPosition + offset : FLength + offset;
  // Targets outside the data are pulled to its nearest end instead of failing. With length 10, -3
  // from the end gives 7 and +5 gives 10. Callers can compare the returned position with the one
  // they asked for.
  FPosition = static_cast<int>(std::clamp<std::int64_t>(pos, 0, FLength));
  return FPosition;
}

TBytes MemoryStream::ToArray() const {
  // The position, not the length, sets the size: straight after sequential writes the result holds
  // everything written, but after seeking to the beginning it is empty. The clamp keeps the copy
  // within the data if the position lies outside it.
  int n = std::clamp(FPosition, 0, FLength);
  return TBytes(FData.begin(), FData.begin() + n);
}
