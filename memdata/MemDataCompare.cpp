// Value comparison rules of the record store (see MemDataCompare.h).
#include "memdata/MemDataCompare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

#include "base/JWMemoryUtils.h"
#include "base/QsFunctions.h"
#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/MemDataUtils.h"
#include "memdata/SharedObject.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "rtl/Guid.h"

using MemDataUtils::Load;
using MemDataUtils::LoadPtr;

namespace {

// Answers with comparisons instead of a subtraction, which could overflow or wrap: for unsigned
// 64-bit operands 1 and 2 the difference would be a huge positive number, while this gives -1.
template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A range test, so it relies on the string codes being contiguous in the enumeration; a code
// numbered between dtString and dtExtWideString counts as a string.
bool IsStringType(TDataType t) { return t >= dtString && t <= dtExtWideString; }

bool IsDateType(TDataType t) {
  return t == dtDate || t == dtTime || t == dtDateTime || t == dtPackedDate || t == dtPackedTime;
}

[[noreturn]] void CannotConvert() { throw EConvertError(MemDataConsts::SCannotConvertType); }

// The address of a string value (the heap text for the "Ext" kinds).
const char* Text8Ptr(const void* p, TDataType t) {
  // For dtExtString the record slot holds a pointer that has to be loaded first; the other codes
  // passed in, dtGuid among them, have their characters in the record itself.
  const char* s = t == dtExtString ? static_cast<const char*>(LoadPtr(p)) : static_cast<const char*>(p);
  // A null heap pointer reads as empty text, so callers can scan the result without a check of
  // their own.
  return s ? s : "";
}

const WideChar* TextWPtr(const void* p, TDataType t) {
  const WideChar* s = t == dtExtWideString ? static_cast<const WideChar*>(LoadPtr(p)) : static_cast<const WideChar*>(p);
  return s ? s : u"";
}

// len > 0: at most len units (ending at a NUL); otherwise up to the NUL.
std::string Cut8(const char* s, int len) {
  // strnlen stops at len even if no NUL was found, so a completely filled fixed buffer is not read
  // past its end. With len 5, the bytes "ab", NUL, "xy" give "ab".
  return len > 0 ? std::string(s, strnlen(s, std::size_t(len))) : std::string(s);
}

WideString CutW(const WideChar* s, int len) {
  // The length is tested before s[n] is read; the other order would touch one unit beyond a buffer
  // that has no terminator.
  std::size_t n = 0;
  while ((len <= 0 || n < std::size_t(len)) && s[n] != 0) ++n;
  return WideString(s, n);
}

std::string Trimmed8(const char* s, int len) { return JWMemoryUtils::BufferToTrimmedString(s, len > 0 ? len : -1); }

// Unlike Trimmed8, which passes -1 for a missing length, this measures the text up to its NUL
// itself before trimming.
WideString TrimmedW(const WideChar* s, int len) {
  return JWMemoryUtils::BufferToTrimmedStringW(s, len > 0 ? len : int(JWMemoryUtils::StrLenW(s)));
}

// The record holds a handle, not the blob itself. A null handle is an assertion failure here, in
// contrast to dtVariant values, whose null handle reads as an empty value. No reference is taken,
// so the pointer is good only as long as the record keeps its own.
TBlob* BlobOf(const void* p) {
  auto* blob = static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(p)));
  if (!blob) AssertionFailed("Blob object = nil");
  return blob;
}

// Packed date (year, month, day) and time (hour, minute, second) structures.
TDateTime PackedDate(const void* p) {
  TDateTime d = 0;
  // Three 16-bit words at offsets 0, 2 and 4. Load takes them from a byte pointer, since a record
  // position need not be aligned for them.
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (TryEncodeDate(Load<std::uint16_t>(b), Load<std::uint16_t>(b + 2), Load<std::uint16_t>(b + 4), d)) return d;
  return -693594.0;  // day 0: before every valid date
}

// Same three-word layout as PackedDate, with milliseconds fixed at 0. Words that form no valid
// time read as 0, which makes them equal to midnight.
TDateTime PackedTime(const void* p) {
  TDateTime t = 0;
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (TryEncodeTime(Load<std::uint16_t>(b), Load<std::uint16_t>(b + 2), Load<std::uint16_t>(b + 4), 0, t)) return t;
  return 0;
}

// A date-family value as TDateTime (the record keeps TDateTime).
TDateTime DateTimeOf(const void* p, TDataType t, bool hasParent) {
  // The packed kinds are decoded here because their words are not a double; the remaining date
  // kinds go through the store's own conversion, which needs hasParent.
  if (t == dtPackedDate) return PackedDate(p);
  if (t == dtPackedTime) return PackedTime(p);
  double d = 0;
  TData::DateTimeToInternal(p, &d, hasParent, dfDateTime);
  return d;
}

// The tolerance is tested before the order, so rounding noise cannot decide the result. It is half
// of 1/10,000 s: values 40 microseconds apart compare equal, values 100 microseconds apart do not.
int CompareDateTimes(double a, double b) {
  if (std::fabs(a - b) <= MemDataCompare::DateTimeTolerance) return 0;
  return a < b ? -1 : 1;
}

TBcd NumericBcd(const void* p) {
  TSqlNumeric n;
  // Copied into a local because the record position may not be aligned for the structure; a cast
  // pointer would assume that it is.
  std::memcpy(&n, p, sizeof n);
  return JWMemoryUtils::SqlNumericToBcd(n);
}

std::string GuidText(const void* p) {
  TGUID g;
  std::memcpy(&g, p, sizeof g);
  return GUIDToString(g);
}

std::string SQLTimeStampText(const void* p) {
  // fs refers to the object behind snapshot, so snapshot has to stay in scope until the text is
  // made.
  const auto snapshot = DefaultFormatSettingsPtr();
  const TFormatSettings& fs = *snapshot;
  const auto ts = Load<TSQLTimeStamp>(p);
  std::string format = fs.ShortDateFormat + " " + fs.LongTimeFormat;
  // The fraction is added only when it is not zero, so a whole-second timestamp gives text without
  // trailing zeros, which matters when that text is compared character by character.
  if (ts.Fractions != 0) format += std::string(1, fs.DecimalSeparator) + "zzz";
  return JWTimeStamp::SQLTimeStampToStr(format, ts, fs);
}

// How value 1 is read on the conversion path after value 2's text is made.
enum TValueOneForm { voAsIs, voNulTerminated };

// Value 2 as 8-bit text (the ValueType2 table). Wide kinds are not handled
// here; blob kinds are.
std::string ValueText8(TData& data, const void* p, int len, TDataType t, bool trim, TValueOneForm& form,
                       TCompareOptions& options) {
  // Besides returning the text, this may change form and options, which decide how value 1 is read
  // and compared. Callers therefore start form at voAsIs.
  switch (t) {
    case dtString:
    case dtExtString: {
      const char* s = Text8Ptr(p, t);
      return trim ? Trimmed8(s, len) : Cut8(s, len);
    }
    case dtWideString:
    case dtExtWideString: {
      // len counts UTF-16 units here, so the text is cut or trimmed before it is encoded;
      // afterwards the same number would count bytes.
      const WideChar* s = TextWPtr(p, t);
      return QsFunctions::Utf8Encode(trim ? TrimmedW(s, len) : CutW(s, len));
    }
    case dtInt8: return IntToStr(Load<std::int8_t>(p));
    case dtInt16: return IntToStr(Load<std::int16_t>(p));
    case dtInt32: return IntToStr(Load<std::int32_t>(p));
    case dtUInt8: return IntToStr(Load<std::uint8_t>(p));
    case dtUInt16: return IntToStr(Load<std::uint16_t>(p));
    case dtUInt32: return UIntToStr(Load<std::uint32_t>(p));
    case dtInt64: return IntToStr(Load<std::int64_t>(p));
    case dtUInt64: return UIntToStr(Load<std::uint64_t>(p));
    case dtSingle: return FloatToStr(Load<float>(p));
    // Both codes are stored as a double. The scaled 64-bit integer form belongs to dtBCD below.
    case dtFloat:
    case dtCurrency:
      return FloatToStr(Load<double>(p));
    case dtBCD:
    case dtFMTBCD:
    case dtPackedDecimal:
    case dtPackedDecimal2:
    case dtPackedGuid:
    case dtGuid:
      // For these kinds value 1 is read up to its NUL, ignoring its length and the trim setting,
      // and case stops mattering, so a GUID written with "ab" matches one written with "AB". Both
      // changes reach the caller through the reference parameters.
      form = voNulTerminated;
      options |= coCaseInsensitive;
      switch (t) {
        // The stored integer is scaled by 10,000: raw 12500 becomes the text of 1.25.
        case dtBCD: return CurrToStr(Currency::FromRaw(Load<std::int64_t>(p)));
        case dtFMTBCD: return BcdToStr(Load<TBcd>(p));
        case dtPackedGuid: return GuidText(p);
        // Already text in the record, so it is copied up to its NUL and len is not used.
        case dtGuid: return std::string(static_cast<const char*>(p));
        default: {
          TSqlNumeric n;
          std::memcpy(&n, p, sizeof n);
          return JWMemoryUtils::SqlNumericToStr(n);
        }
      }
    case dtDate: return DateToStr(Load<double>(p));
    case dtTime: return TimeToStr(Load<double>(p));
    case dtDateTime: return DateTimeToStr(Load<double>(p));
    case dtPackedDate:
    case dtPackedTime:
      return std::string();
    case dtSQLTimeStamp: return SQLTimeStampText(p);
    case dtVariant: {
      // A variant slot without an object gives empty text instead of an error.
      auto* obj = static_cast<TVariantObject*>(TSharedObject::FromHandle(LoadPtr(p)));
      return obj ? VarToStr(obj->Value) : std::string();
    }
    default:
      // Blob codes are recognised by asking data, not by case labels, so a store class can add its
      // own. Unicode contents are encoded to UTF-8 to suit the 8-bit rule.
      if (data.IsBlobDataType(t)) {
        TBlob* blob = BlobOf(p);
        return blob->IsUnicode() ? QsFunctions::Utf8Encode(blob->GetAsWideString()) : blob->GetAsString();
      }
      CannotConvert();
  }
}

WideString ValueTextW(TData& data, const void* p, int len, TDataType t, bool trim, TValueOneForm& form,
                      TCompareOptions& options) {
  // Only wide strings and Unicode blobs are taken directly. The other kinds get their text from
  // ValueText8, including its changes to form and options, and are then decoded from UTF-8.
  switch (t) {
    case dtWideString:
    case dtExtWideString: {
      const WideChar* s = TextWPtr(p, t);
      return trim ? TrimmedW(s, len) : CutW(s, len);
    }
    // Refused before the default branch can hand it on: ValueText8 has a rule for dtGuid, the wide
    // path does not.
    case dtGuid:
      CannotConvert();
    default:
      // The type test has to come first, because BlobOf treats the bytes at p as a handle.
      if (data.IsBlobDataType(t) && BlobOf(p)->IsUnicode()) return BlobOf(p)->GetAsWideString();
      return QsFunctions::Utf8Decode(ValueText8(data, p, len, t, trim, form, options));
  }
}

// Value 1 of the conversion path.
std::string ValueOneText8(const char* s, int len, bool trim, TDataType t2, TValueOneForm form) {
  // The form chosen while making value 2's text overrides both length and trimming.
  if (form == voNulTerminated) return std::string(s);
  // Value 1 is trimmed only if value 2 is a string as well. With trim on, "12 " becomes "12"
  // against a dtString but stays "12 " against a dtInt32.
  if (trim && IsStringType(t2)) return Trimmed8(s, len);
  return Cut8(s, len);
}

WideString ValueOneTextW(const WideChar* s, int len, bool trim, TDataType t2, TValueOneForm form) {
  if (form == voNulTerminated) return CutW(s, 0);
  if (trim && IsStringType(t2)) return TrimmedW(s, len);
  return CutW(s, len);
}

int CompareStrings8(TData& data, const void* p1, int len1, TDataType t1, const void* p2, int len2, TDataType t2,
                    bool trim, TCompareOptions options) {
  const char* s1 = Text8Ptr(p1, t1);
  // Direct path for two 8-bit strings under a full, untrimmed comparison. Both are read up to
  // their NUL and the lengths are ignored; partial options and trimming need the cut copies made
  // below.
  if ((t2 == dtString || t2 == dtExtString) && !(options & (coPartialKey | coPartialCompare)) && !trim) {
    const char* s2 = Text8Ptr(p2, t2);
    // The ordinal option is tested first, so it wins when coCaseInsensitive is set too;
    // FullCompare8 and FullCompareW keep the same precedence.
    if (options & coOrdinalCompare) return Sign(std::strcmp(s1, s2));
    return options & coCaseInsensitive ? JWMemoryUtils::CompareText(s1, s2) : JWMemoryUtils::CompareStr(s1, s2);
  }
  TValueOneForm form = voAsIs;
  // Has to run before the next statement, which uses the form and the options that this call may
  // have changed.
  const std::string v = ValueText8(data, p2, len2, t2, trim, form, options);
  return MemDataCompare::CompareText(ValueOneText8(s1, len1, trim, t2, form), v, options);
}

int CompareStringsW(TData& data, const void* p1, int len1, TDataType t1, const void* p2, int len2, TDataType t2,
                    bool trim, TCompareOptions options) {
  TValueOneForm form = voAsIs;
  // As in CompareStrings8, value 2 comes first because it settles form and options for value 1.
  const WideString v = ValueTextW(data, p2, len2, t2, trim, form, options);
  return MemDataCompare::CompareWideText(ValueOneTextW(TextWPtr(p1, t1), len1, trim, t2, form), v, options);
}

int CompareBlob(TData& data, const void* p1, const void* p2, int len2, TDataType t2, bool trim,
                TCompareOptions options) {
  TBlob* blob = BlobOf(p1);
  TValueOneForm form = voAsIs;
  // The blob's own encoding picks the text rule. Its contents are used whole; trim and len2 affect
  // value 2 alone.
  if (blob->IsUnicode()) {
    const WideString k = blob->GetAsWideString();
    return MemDataCompare::CompareWideText(k, ValueTextW(data, p2, len2, t2, trim, form, options), options);
  }
  const std::string k = blob->GetAsString();
  return MemDataCompare::CompareText(k, ValueText8(data, p2, len2, t2, trim, form, options), options);
}

// The bytes of a byte value and their count.
void BytesOf(const void* p, int len, TDataType t, const std::uint8_t*& bytes, std::size_t& count) {
  // dtExtVarBytes keeps a pointer in the record, and a null one counts as zero bytes whatever the
  // length says. Negative lengths become 0, since converting them to size_t would give an enormous
  // count.
  if (t == dtExtVarBytes) {
    bytes = static_cast<const std::uint8_t*>(LoadPtr(p));
    count = bytes ? std::size_t(std::max(len, 0)) : 0;
  } else {
    bytes = static_cast<const std::uint8_t*>(p);
    count = std::size_t(std::max(len, 0));
  }
}

// Takes both strings by value because upper changes them in place. The result is only match (0) or
// no match (1), so it cannot be used for sorting. K is looked for inside V: "ell" is found in
// "hello", not the reverse, and an empty K is found everywhere.
template <class Str, class Upper>
int PartialCompare(Str k, Str v, TCompareOptions options, Upper upper) {
  if (options & coCaseInsensitive) {
    upper(k);
    upper(v);
  }
  return v.find(k) != Str::npos ? 0 : 1;
}

// Goes through UTF-16 because towupper works on characters, not on the bytes of a UTF-8 sequence.
// The mapping is one unit to one unit and follows the C locale.
void Upper8(std::string& s) {
  WideString w = QsFunctions::Utf8Decode(s);
  for (WideChar& c : w) c = WideChar(std::towupper(wint_t(c)));
  s = QsFunctions::Utf8Encode(w);
}

void UpperW(WideString& s) {
  for (WideChar& c : s) c = WideChar(std::towupper(wint_t(c)));
}

int FullCompare8(const std::string& k, const std::string& v, TCompareOptions options) {
  if (options & coOrdinalCompare) return Sign(k.compare(v));
  return options & coCaseInsensitive ? JWMemoryUtils::CompareText(k, v) : JWMemoryUtils::CompareStr(k, v);
}

int FullCompareW(const WideString& k, const WideString& v, TCompareOptions options) {
  if (options & coOrdinalCompare) return Sign(k.compare(v));
  return options & coCaseInsensitive ? JWMemoryUtils::CompareWideText(k, v) : JWMemoryUtils::CompareWideStr(k, v);
}

// Two ranges, because the codes between them include non-numeric kinds such as dates and strings.
bool IsNumericVarType(TVarType t) { return (t >= varSmallint && t <= varCurrency) || (t >= 14 && t <= varUInt64); }

}  // namespace

namespace MemDataCompare {

int CompareText(const std::string& k, const std::string& v, TCompareOptions options) {
  // Partial compare takes precedence when both partial options are set.
  if (options & coPartialCompare) return PartialCompare(k, v, options, Upper8);
  if (options & coPartialKey) {
    // K is compared with as many leading bytes of V: K "Jo" against V "Jones" gives n = 2 and
    // compares "Jo" with "Jo". An empty K is compared with the whole of V, so it equals only an
    // empty V.
    const std::size_t n = k.empty() ? v.size() : k.size();
    // A V shorter than the key cannot start with it; the answer is 1 without looking at the
    // characters.
    if (v.size() < n) return 1;
    return FullCompare8(k, v.substr(0, n), options);
  }
  return FullCompare8(k, v, options);
}

int CompareWideText(const WideString& k, const WideString& v, TCompareOptions options) {
  if (options & coPartialCompare) return PartialCompare(k, v, options, UpperW);
  if (options & coPartialKey) {
    if (v.size() < k.size()) return 1;
    // In the wide rule an empty key matches every V, and the buffer comparisons below are not
    // called with a zero length.
    if (k.empty()) return 0;
    if (options & coOrdinalCompare) return Sign(k.compare(0, k.size(), v, 0, k.size()));
    return options & coCaseInsensitive ? JWMemoryUtils::CompareWideBufsText(k.data(), v.data(), k.size())
                                       : JWMemoryUtils::CompareWideBufs(k.data(), v.data(), k.size());
  }
  return FullCompareW(k, v, options);
}

int CompareBytes(const std::uint8_t* a, std::size_t lenA, const std::uint8_t* b, std::size_t lenB,
                 TCompareOptions options, bool trimZeros) {
  // Runs before the partial rules, so they see the shortened length. Bytes 1,0,0 against 1 shrink
  // to one byte and compare equal; 1,2,0 against 1 stop at 1,2 and compare greater.
  if (trimZeros) {
    if (lenA > lenB)
      while (lenA > lenB && a[lenA - 1] == 0) --lenA;
    else
      while (lenB > lenA && b[lenB - 1] == 0) --lenB;
  }
  if (options & coPartialCompare) {
    if (lenA > lenB) return 1;
    // Tries each offset at which all of a still fits. An empty a matches at offset 0 without
    // calling memcmp, which must not be given the null pointer that an empty dtExtVarBytes value
    // has.
    for (std::size_t off = 0; off + lenA <= lenB; ++off)
      if (lenA == 0 || std::memcmp(a, b + off, lenA) == 0) return 0;
    return 1;
  }
  if (options & coPartialKey) {
    if (lenA > lenB) return 1;
    return lenA == 0 ? 0 : Sign(std::memcmp(a, b, lenA));
  }
  const std::size_t n = std::min(lenA, lenB);
  // The count is checked first for the same reason: an empty operand may come with a null pointer.
  const int r = n ? std::memcmp(a, b, n) : 0;
  if (r != 0) return Sign(r);
  // With equal common bytes the shorter value sorts first.
  return Order(lenA, lenB);
}

int CompareVariants(const Variant& v1, const Variant& v2, TCompareOptions options) {
  const TVarType t1 = v1.VarType(), t2 = v2.VarType();
  // Byte arrays are handled apart from the other kinds. Null sorts below an array, then the type
  // codes decide, then the byte counts, so a longer array is greater whatever its contents.
  if (v1.IsByteArray() || v2.IsByteArray()) {
    if (v1.IsNull() && v2.IsNull()) return 0;
    if (v2.IsNull()) return 1;
    if (v1.IsNull()) return -1;
    if (t1 != t2) return Order(t1, t2);
    const std::size_t n1 = v1.ByteCount(), n2 = v2.ByteCount();
    if (n1 != n2) return Order(n1, n2);
    const bool d1 = v1.ByteData() != nullptr, d2 = v2.ByteData() != nullptr;
    if (d1 != d2) return d1 ? 1 : -1;
    return CompareBytes(v2.ByteData(), n2, v1.ByteData(), n1, 0, false);
  }
  if (t1 == t2 || (IsNumericVarType(t1) && IsNumericVarType(t2))) {
    // The operands are swapped and so are the answers below, which keeps the usual sign: for v1 =
    // 5 and v2 = 3 the relation is vrLessThan and the result is 1.
    const TVariantRelationship rel = VarCompareValue(v2, v1);
    if (rel == vrLessThan) return 1;
    if (rel == vrGreaterThan) return -1;
    return 0;
  }
  // One string is enough to compare both as text under the caller's options, so the number 12
  // equals the string "12".
  if (v1.IsStr() || v2.IsStr()) return CompareText(VarToStr(v1), VarToStr(v2), options);
  // Unrelated kinds have no common value to compare; their type codes still give a repeatable
  // order.
  return Order(t1, t2);
}

// Value 1's type picks the rule. Type 2 is consulted only by the text, blob, floating-point, date
// and byte rules; elsewhere value 2 is read in value 1's layout, so the caller must supply it in
// that form.
int CompareValues(TData& data, const void* p1, int len1, TDataType t1, const void* p2, int len2, TDataType t2,
                  bool hasParent, bool isFixed, TCompareOptions options) {
  const bool trim = isFixed ? data.TrimFixedChar : data.TrimVarChar;
  switch (t1) {
    case dtString:
    case dtExtString:
    // A GUID kept as text follows the 8-bit string rule. Against another dtGuid it misses the
    // direct path there, so the two compare without regard to case.
    case dtGuid:
      return CompareStrings8(data, p1, len1, t1, p2, len2, t2, trim, options);
    case dtWideString:
    case dtExtWideString:
      return CompareStringsW(data, p1, len1, t1, p2, len2, t2, trim, options);
    case dtInt8: return Order(Load<std::int8_t>(p1), Load<std::int8_t>(p2));
    case dtInt16: return Order(Load<std::int16_t>(p1), Load<std::int16_t>(p2));
    case dtInt32: return Order(Load<std::int32_t>(p1), Load<std::int32_t>(p2));
    case dtUInt8: return Order(Load<std::uint8_t>(p1), Load<std::uint8_t>(p2));
    case dtUInt16: return Order(Load<std::uint16_t>(p1), Load<std::uint16_t>(p2));
    case dtUInt32: return Order(Load<std::uint32_t>(p1), Load<std::uint32_t>(p2));
    case dtInt64: return Order(Load<std::int64_t>(p1), Load<std::int64_t>(p2));
    case dtUInt64: return Order(Load<std::uint64_t>(p1), Load<std::uint64_t>(p2));
    case dtSingle: return Order(Load<float>(p1), Load<float>(p2));
    case dtFloat:
    case dtCurrency:
      // A number against a date value is taken as a day number and gets the date tolerance;
      // against other types it is compared exactly.
      if (IsDateType(t2))
        return CompareDateTimes(Load<double>(p1), DateTimeOf(p2, t2, hasParent));
      return Order(Load<double>(p1), Load<double>(p2));
    case dtBCD:
      // The stored 64-bit integers themselves: exact at every magnitude.
      return Order(Load<std::int64_t>(p1), Load<std::int64_t>(p2));
    case dtFMTBCD: return Sign(BcdCompare(Load<TBcd>(p1), Load<TBcd>(p2)));
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtPackedDate:
    case dtPackedTime:
      // If value 2's type is not a date kind, its bytes are read as value 1's type.
      return CompareDateTimes(DateTimeOf(p1, t1, hasParent), DateTimeOf(p2, IsDateType(t2) ? t2 : t1, hasParent));
    case dtSQLTimeStamp:
      return Sign(JWTimeStamp::CompareSQLTimeStamps(Load<TSQLTimeStamp>(p1), Load<TSQLTimeStamp>(p2)));
    case dtSQLTimeStampOffset:
      return Sign(JWTimeStamp::CompareSQLTimeStampOffsets(Load<TSQLTimeStampOffset>(p1),
                                                          Load<TSQLTimeStampOffset>(p2)));
    case dtBool:
    case dtPackedBoolean: {
      // Any nonzero byte is true, so 1 and 255 are equal, and false sorts before true. Only the
      // first byte is read, although dtBool takes two bytes in a record.
      const bool a = Load<std::uint8_t>(p1) != 0, b = Load<std::uint8_t>(p2) != 0;
      return a == b ? 0 : (a ? 1 : -1);
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const std::uint8_t *a = nullptr, *b = nullptr;
      std::size_t na = 0, nb = 0;
      BytesOf(p1, len1, t1, a, na);
      BytesOf(p2, len2, t2, b, nb);
      // Trailing zeros count as padding only when value 1 is dtBytes; in the variable-length kinds
      // they are data.
      return CompareBytes(a, na, b, nb, options, t1 == dtBytes);
    }
    case dtVariant: {
      auto* o1 = static_cast<TVariantObject*>(TSharedObject::FromHandle(LoadPtr(p1)));
      auto* o2 = static_cast<TVariantObject*>(TSharedObject::FromHandle(LoadPtr(p2)));
      // A missing object stands for an empty Variant, so two empty slots go through the Variant
      // rule instead of failing.
      const Variant v1 = o1 ? o1->Value : Variant(), v2 = o2 ? o2->Value : Variant();
      return CompareVariants(v1, v2, options);
    }
    case dtPackedDecimal:
    case dtPackedDecimal2:
      return Sign(BcdCompare(NumericBcd(p1), NumericBcd(p2)));
    case dtPackedGuid: {
      // Every step orders value 2 against value 1 (the reverse of the other rules).
      TGUID g1, g2;
      std::memcpy(&g1, p1, sizeof g1);
      std::memcpy(&g2, p2, sizeof g2);
      // The first three fields are compared as integers, since their bytes in memory would order
      // differently on a little-endian machine. With D1 of 1 in value 1 and 2 in value 2 the
      // result is 1.
      if (int r = Order(g2.D1, g1.D1)) return r;
      if (int r = Order(g2.D2, g1.D2)) return r;
      if (int r = Order(g2.D3, g1.D3)) return r;
      // The last eight bytes start at offset 8, after D1 (4 bytes), D2 (2) and D3 (2), and are
      // compared in stored order.
      return CompareBytes(static_cast<const std::uint8_t*>(p2) + 8, 8, static_cast<const std::uint8_t*>(p1) + 8, 8,
                          0, false);
    }
    default:
      // Tested last because blob codes are defined by the store's answer, not by fixed labels. A
      // code that is no blob either is reported as a failure and never passes as equal.
      if (data.IsBlobDataType(t1)) return CompareBlob(data, p1, p2, len2, t2, trim, options);
      AssertionFailed("CompareFieldValue: no rule for data type " + std::to_string(t1));
  }
}

}  // namespace MemDataCompare
