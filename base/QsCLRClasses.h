// .NET-like base classes: text encodings, string builders, raw memory and a
// memory stream.
//
// Encoding: the abstract text encoding with six concrete classes. One shared
// object of each (Default/UTF8, ASCII, ANSI, Unicode, BigEndianUnicode) is
// created at start-up (ModuleEntry) and never changes, so any thread may use
// them; GetEncoding(codePage) answers those or one cached CodePageEncoding
// per other page (the cache is locked). Conversions never fail on malformed
// text: what does not convert becomes '?'. 8-bit strings hold UTF-8.
//
// AnsiStringBuilder / WideStringBuilder grow by the rule
// capacity = needed + length + capacity div 2 and never shrink. Buffer,
// BitConverter and Marshal are class-level operations on raw memory in
// machine (little-endian) order; like memcpy they do not check bounds.
// MemoryStream is a stream over a byte array that grows by half its
// capacity. None of these objects locks anything but the encoding cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtl/CodePages.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

// ---- Encodings ----

class Encoding : public TObject {
 public:
  ~Encoding() override = default;

  // Every character takes exactly one byte.
  bool IsSingleByte = false;

  virtual TBytes GetBytes(const std::string& s) const = 0;
  // charCount characters of s from the 1-based charIndex into bytes at the
  // 0-based byteIndex; the array is never resized. Returns bytes written.
  virtual int GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const = 0;
  virtual TBytes GetBytesWide(const WideString& s) const = 0;
  virtual int GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) const = 0;
  virtual std::string GetAnsiString(const TBytes& bytes) const = 0;
  virtual std::string GetAnsiStringRange(const TBytes& bytes, int index, int count) const = 0;
  virtual WideString GetWideString(const TBytes& bytes) const = 0;
  virtual WideString GetWideStringRange(const TBytes& bytes, int index, int count) const = 0;
  // Most bytes n characters can need / most characters n bytes can give.
  virtual int GetMaxByteCount(int n) const { return n; }
  virtual int GetMaxCharCount(int n) const { return n; }

  std::string GetString(const TBytes& bytes) const { return GetAnsiString(bytes); }
  std::string GetStringRange(const TBytes& bytes, int index, int count) const {
    return GetAnsiStringRange(bytes, index, count);
  }

  // The shared objects (owned by the module; never free them).
  static Encoding* Default();
  static Encoding* ASCII();
  static Encoding* ANSI();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  static Encoding* UTF8();
  // 1200, 1201, 20127 and 65001 give the shared objects; any other page one
  // CodePageEncoding, created on first request and kept.
  static Encoding* GetEncoding(std::uint32_t codePage);
  static TBytes Convert(const Encoding* source, const Encoding* destination, const TBytes& bytes);
  // A plain copy of the range when source and destination are the same
  // object; otherwise decoded by source and encoded by destination.
  static TBytes ConvertRange(const Encoding* source, const Encoding* destination, const TBytes& bytes, int index,
                             int count);

  // Start-up entry creating and freeing the shared objects and the cache.
  static TModuleEntry ModuleEntry();
};

// UTF-16 with the two bytes of each code unit in little-endian order.
class UnicodeEncoding : public Encoding {
 public:
  UnicodeEncoding() { IsSingleByte = false; }
  TBytes GetBytes(const std::string& s) const override;
  int GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  TBytes GetBytesWide(const WideString& s) const override;
  int GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiStringRange(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideStringRange(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int n) const override { return 2 * n; }
  int GetMaxCharCount(int n) const override { return n / 2; }
};

// UTF-16 big-endian; no byte-order mark is written or expected.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  int GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  WideString GetWideStringRange(const TBytes& bytes, int index, int count) const override;
};

// UTF-8: 8-bit strings pass through unchanged.
class UTF8Encoding : public Encoding {
 public:
  UTF8Encoding() { IsSingleByte = false; }
  TBytes GetBytes(const std::string& s) const override;
  int GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  TBytes GetBytesWide(const WideString& s) const override;
  // Raises Exception "Invalid buffer length", writing nothing, when the
  // encoded bytes do not fit in bytes from byteIndex.
  int GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiStringRange(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideStringRange(const TBytes& bytes, int index, int count) const override;
  int GetMaxByteCount(int n) const override { return 3 * n; }
};

// The locale's code page (QsFunctions::GetLocaleCodePage) through the shared
// locale converter. The range forms raise EEncodingError on bad indexes.
class ANSIEncoding : public Encoding {
 public:
  ANSIEncoding();
  TBytes GetBytes(const std::string& s) const override;
  int GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  TBytes GetBytesWide(const WideString& s) const override;
  int GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiStringRange(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideStringRange(const TBytes& bytes, int index, int count) const override;
};

// The locale's code page as well (not restricted to seven bits); differs
// from ANSIEncoding only in being single-byte.
class ASCIIEncoding : public ANSIEncoding {
 public:
  ASCIIEncoding() { IsSingleByte = true; }
};

// Any other code page, through its own converter. The range forms raise
// EEncodingError on bad indexes.
class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(std::uint32_t codePage);
  std::uint32_t CodePage() const { return FConverter.CodePage(); }
  TBytes GetBytes(const std::string& s) const override;
  int GetBytesInto(const std::string& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  TBytes GetBytesWide(const WideString& s) const override;
  int GetBytesWideInto(const WideString& s, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
  std::string GetAnsiString(const TBytes& bytes) const override;
  std::string GetAnsiStringRange(const TBytes& bytes, int index, int count) const override;
  WideString GetWideString(const TBytes& bytes) const override;
  WideString GetWideStringRange(const TBytes& bytes, int index, int count) const override;

 private:
  TCodePageConverter FConverter;
};

// ---- String builders ----

// The growable text buffer behind both builders. Indexes and counts are the
// caller's to keep inside the text (0..length for Insert).
template <class CharT>
class TStringBuilderBase : public TObject {
 public:
  using StringT = std::basic_string<CharT>;

  explicit TStringBuilderBase(int capacity = 16) : FBuffer(capacity > 0 ? capacity : 0) {}
  TStringBuilderBase(const StringT& value, int capacity) : TStringBuilderBase(capacity) { Append(value); }

  int GetLength() const { return FLength; }
  int Length() const { return FLength; }
  int GetCapacity() const { return static_cast<int>(FBuffer.size()); }
  // Grows when needed; no fill.
  void SetLength(int n) {
    Grow(n);
    FLength = n;
  }
  // 0 for i < 0 or i at or beyond the capacity; the spare buffer otherwise.
  CharT GetChar(int i) const { return i < 0 || i >= GetCapacity() ? CharT(0) : FBuffer[i]; }

  void Append(const StringT& s) { AppendRange(s.data(), 0, static_cast<int>(s.size())); }
  void AppendRange(const StringT& s, int index, int count) { AppendRange(s.data(), index, count); }
  void AppendRange(const CharT* s, int index, int count) {
    if (count <= 0) return;
    Grow(count);
    std::memcpy(&FBuffer[FLength], s + index, static_cast<std::size_t>(count) * sizeof(CharT));
    FLength += count;
  }
  void AppendChar(CharT c) {
    if (FLength >= GetCapacity()) FBuffer.resize(GetCapacity() / 2 + FLength + 1);
    FBuffer[FLength++] = c;
  }
  void AppendChars(CharT c, int count) {
    if (count <= 0) return;
    Grow(count);
    for (int i = 0; i < count; ++i) FBuffer[FLength + i] = c;
    FLength += count;
  }
  void AppendBuilder(const TStringBuilderBase* other) {
    if (other && other->FLength > 0) AppendRange(other->FBuffer.data(), 0, other->FLength);
  }
  void Insert(int index, const StringT& s) {
    int n = static_cast<int>(s.size());
    if (n == 0) return;
    Grow(n);
    std::memmove(&FBuffer[index + n], &FBuffer[index], static_cast<std::size_t>(FLength - index) * sizeof(CharT));
    std::memcpy(&FBuffer[index], s.data(), static_cast<std::size_t>(n) * sizeof(CharT));
    FLength += n;
  }
  // Replaces every occurrence of oldValue in place, never searching text a
  // replacement inserted; an empty oldValue changes nothing.
  void Replace(const StringT& oldValue, const StringT& newValue);
  StringT ToString() const { return StringT(FBuffer.data(), static_cast<std::size_t>(FLength)); }

 protected:
  // Room for n more characters: capacity = n + length + capacity div 2.
  void Grow(int n) {
    int cap = GetCapacity();
    if (cap - FLength < n) FBuffer.resize(static_cast<std::size_t>(n) + FLength + cap / 2);
  }
  std::vector<CharT> FBuffer;  // its size is the capacity
  int FLength = 0;
};

class AnsiStringBuilder : public TStringBuilderBase<char> {
 public:
  using TStringBuilderBase<char>::TStringBuilderBase;
  using TStringBuilderBase<char>::AppendRange;
  void AppendRange(const TBytes& bytes, int index, int count) {
    AppendRange(reinterpret_cast<const char*>(bytes.data()), index, count);
  }
};

class WideStringBuilder : public TStringBuilderBase<WideChar> {
 public:
  using TStringBuilderBase<WideChar>::TStringBuilderBase;
};

// ---- Raw memory ----

// Overlap-safe block copies; a count below 1 copies nothing; no bounds
// checks.
class Buffer {
 public:
  static void BlockCopy(const TBytes& src, int srcOffset, TBytes& dst, int dstOffset, int count);
  static void BlockCopyToPtr(const TBytes& src, int srcOffset, void* dst, int dstOffset, int count);
  static void BlockCopyToIntPtr(const TBytes& src, int srcOffset, std::intptr_t dst, int dstOffset, int count);
  static void BlockCopyPtrToPtr(const void* src, int srcOffset, void* dst, int dstOffset, int count);
  static void BlockCopyPtrToIntPtr(const void* src, int srcOffset, std::intptr_t dst, int dstOffset, int count);
  static void BlockCopyFromIntPtr(std::intptr_t src, int srcOffset, Byte* dst, int dstOffset, int count);
  static void BlockCopyFromIntPtrToBytes(std::intptr_t src, int srcOffset, TBytes& dst, int dstOffset, int count);
  static void BlockCopyIntPtrToIntPtr(std::intptr_t src, int srcOffset, std::intptr_t dst, int dstOffset, int count);
  static Byte GetByte(const TBytes& bytes, int index) { return bytes[index]; }
  static void SetByte(TBytes& bytes, int index, Byte value) { bytes[index] = value; }
};

// Numbers to and from bytes in machine order (little-endian); readers are
// unchecked.
class BitConverter {
 public:
  static constexpr bool IsLittleEndian = true;
  static TBytes GetBytes(std::int16_t value) { return Bytes(value); }
  static TBytes GetBytes(std::int32_t value) { return Bytes(value); }
  static TBytes GetBytes(std::int64_t value) { return Bytes(value); }
  static TBytes GetBytes(double value) { return Bytes(value); }
  static TBytes GetBytes(float value) { return Bytes(value); }
  static TBytes GetBytesPtr(const void* address) { return Bytes(reinterpret_cast<std::intptr_t>(address)); }
  static std::int64_t DoubleToInt64Bits(double value) { return As<std::int64_t>(value); }
  static double Int64BitsToDouble(std::int64_t value) { return As<double>(value); }
  static double ToDouble(const TBytes& b, int index) { return Read<double>(b.data() + index); }
  static float ToSingle(const TBytes& b, int index) { return Read<float>(b.data() + index); }
  static std::int16_t ToInt16(const TBytes& b, int index) { return Read<std::int16_t>(b.data() + index); }
  static std::uint16_t ToUInt16(const TBytes& b, int index) { return Read<std::uint16_t>(b.data() + index); }
  static std::int32_t ToInt32(const TBytes& b, int index) { return Read<std::int32_t>(b.data() + index); }
  static std::uint32_t ToUInt32(const TBytes& b, int index) { return Read<std::uint32_t>(b.data() + index); }
  static std::int64_t ToInt64(const TBytes& b, int index) { return Read<std::int64_t>(b.data() + index); }
  static double ToDouble(const void* p, int index) { return Read<double>(static_cast<const Byte*>(p) + index); }
  static float ToSingle(const void* p, int index) { return Read<float>(static_cast<const Byte*>(p) + index); }
  static std::int16_t ToInt16(const void* p, int index) { return Read<std::int16_t>(static_cast<const Byte*>(p) + index); }
  static std::uint16_t ToUInt16(const void* p, int index) {
    return Read<std::uint16_t>(static_cast<const Byte*>(p) + index);
  }
  static std::int32_t ToInt32(const void* p, int index) { return Read<std::int32_t>(static_cast<const Byte*>(p) + index); }
  static std::uint32_t ToUInt32(const void* p, int index) {
    return Read<std::uint32_t>(static_cast<const Byte*>(p) + index);
  }
  static std::int64_t ToInt64(const void* p, int index) { return Read<std::int64_t>(static_cast<const Byte*>(p) + index); }

 private:
  template <class T>
  static TBytes Bytes(T v) {
    TBytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
  }
  template <class T>
  static T Read(const Byte* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  template <class T, class F>
  static T As(F v) {
    static_assert(sizeof(T) == sizeof(F), "same size");
    T r;
    std::memcpy(&r, &v, sizeof(T));
    return r;
  }
};

// Raw memory blocks, and reads and writes at an address (unchecked, machine
// order, unaligned addresses allowed).
class Marshal {
 public:
  // A new block of size bytes (contents undefined); nullptr for size 0;
  // EOutOfMemory when memory runs out.
  static void* AllocHGlobal(std::ptrdiff_t size);
  static void* ReAllocHGlobal(void* address, std::ptrdiff_t size);
  // Frees a block of AllocHGlobal; nullptr does nothing.
  static void FreeHGlobal(void* address);
  // The string's own characters; nothing is allocated.
  static const char* StringToHGlobalAnsi(const std::string& s) { return s.c_str(); }
  static const WideChar* StringToHGlobalUni(const WideString& s) { return s.c_str(); }
  static void FreeStringBuffer(const void*) {}
  static std::string PtrToStringAnsi(const void* address);
  static std::string PtrToStringAnsi(const void* address, int length);
  static WideString PtrToStringUni(const void* address);
  static WideString PtrToStringUni(const void* address, int length);
  static void CopyToPtr(const TBytes& bytes, int startIndex, void* address, int length);
  static void CopyFromPtr(const void* address, TBytes& bytes, int startIndex, int length);

#define BRELIX_MARSHAL_RW(Name, T)                                                                     \
  static T Read##Name(const void* p) { return Load<T>(p, 0); }                                          \
  static T Read##Name(const void* p, std::ptrdiff_t ofs) { return Load<T>(p, ofs); }                    \
  static void Write##Name(void* p, T v) { Store<T>(p, 0, v); }                                          \
  static void Write##Name(void* p, std::ptrdiff_t ofs, T v) { Store<T>(p, ofs, v); }
  BRELIX_MARSHAL_RW(SByte, std::int8_t)
  BRELIX_MARSHAL_RW(Byte, std::uint8_t)
  BRELIX_MARSHAL_RW(Int16, std::int16_t)
  BRELIX_MARSHAL_RW(UInt16, std::uint16_t)
  BRELIX_MARSHAL_RW(Int32, std::int32_t)
  BRELIX_MARSHAL_RW(UInt32, std::uint32_t)
  BRELIX_MARSHAL_RW(Int64, std::int64_t)
  BRELIX_MARSHAL_RW(UInt64, std::uint64_t)
  BRELIX_MARSHAL_RW(IntPtr, std::intptr_t)
  BRELIX_MARSHAL_RW(NativeInt, std::intptr_t)
  BRELIX_MARSHAL_RW(Pointer, void*)
  BRELIX_MARSHAL_RW(Double, double)
#undef BRELIX_MARSHAL_RW

  // The object's counted interface with one more reference (nullptr for
  // nullptr); AddRef/Release return the new count.
  template <class T>
  static RefPtr<T> GetIUnknownForObject(T* object) { return RefPtr<T>(object); }
  static int AddRef(const TRefCounted* intf) { return intf ? intf->AddRef() : 0; }
  static int Release(const TRefCounted* intf) { return intf ? intf->Release() : 0; }

 private:
  template <class T>
  static T Load(const void* p, std::ptrdiff_t ofs) {
    T v;
    std::memcpy(&v, static_cast<const Byte*>(p) + ofs, sizeof(T));
    return v;
  }
  template <class T>
  static void Store(void* p, std::ptrdiff_t ofs, T v) {
    std::memcpy(static_cast<Byte*>(p) + ofs, &v, sizeof(T));
  }
};

// ---- MemoryStream ----

// A stream over a byte array whose length is the capacity. Reads stop at
// the length (the bytes written), and seeking from the end counts from the
// length; positions stay within 0..length.
class MemoryStream : public TStream {
 public:
  explicit MemoryStream(int capacity = 0) : FData(capacity > 0 ? capacity : 0) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return FLength; }
  void SetSize(std::int64_t newSize) override { SetLength(static_cast<int>(newSize)); }

  int GetLength() const { return FLength; }
  // Grows the capacity to max(n, capacity + capacity div 2) when n exceeds it.
  void SetLength(int n);
  // Beyond the length, the length grows to n first (unlike Seek).
  void SetPosition(std::int64_t n);
  int GetCapacity() const { return static_cast<int>(FData.size()); }
  // Empties the data array; length and position become 0.
  void Clear();
  int ReadToPtr(void* address, int offset, int count);
  // The byte at the position, then position + 1; -1 at the end of data.
  int ReadByte();
  void WriteFromPtr(const void* address, int offset, int count);
  void WriteByte(Byte value);
  // The data array itself (its length is the capacity).
  TBytes& GetBuffer() { return FData; }
  // A new array of the bytes before the position.
  TBytes ToArray() const;

 private:
  TBytes FData;
  int FPosition = 0;
  int FLength = 0;
};
