// Variant storage, conversions, comparison, arrays and the custom-type
// registry (with the FMTBcd kind).
#include "rtl/Variant.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

namespace {

// Counted holder of a varString text. Copies of a Variant share one holder, so S is const: a
// changed text needs a new holder, or the other variants would change with it.
class TVarStr : public TRefCounted {
 public:
  explicit TVarStr(std::string s) : S(std::move(s)) {}
  const std::string S;
};

// UTF-16 counterpart of TVarStr. It backs both varUString and varOleStr, which differ in the type
// code alone.
class TVarWStr : public TRefCounted {
 public:
  explicit TVarWStr(WideString s) : S(std::move(s)) {}
  const WideString S;
};

// ---- UTF-8 <-> UTF-16 (invalid sequences become U+FFFD) ----

WideString Utf8ToUtf16(const std::string& s) {
  WideString r;
  // The input size is enough room: one, two or three bytes give one unit, four bytes give two, and
  // each rejected byte gives one U+FFFD.
  r.reserve(s.size());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { r += char16_t(0xFFFD); ++i; continue; }
    bool ok = true;
    // Each continuation byte adds six bits. A sequence cut short by the end of the text or by a
    // byte outside 80..BF is marked bad here and replaced below.
    for (int k = 1; k <= extra; ++k) {
      if (i + std::size_t(k) >= n) { ok = false; break; }
      unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
      if ((cc & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs 0, 1, 2 or 3 continuation bytes. Anything lower is an
    // overlong form: C0 80 decodes to 0, below 0x80, and is rejected.
    static const std::uint32_t minCp[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < minCp[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      r += char16_t(0xFFFD);
      // Skip the lead byte alone, so that a valid character right after a broken lead is still
      // read. The cut-off sequence E2 82 therefore gives two U+FFFD, one for each byte.
      ++i;
      continue;
    }
    i += std::size_t(extra) + 1;
    if (cp >= 0x10000) {
      // Split into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give
      // D83D and lower ten DE00.
      cp -= 0x10000;
      r += char16_t(0xD800 + (cp >> 10));
      r += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      r += char16_t(cp);
    }
  }
  return r;
}

// A high surrogate followed by a low one is joined into one code point. A surrogate without its
// partner becomes U+FFFD, so the result is valid UTF-8 for any input.
std::string Utf16ToUtf8(const WideString& w) {
  std::string r;
  r.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      // The low half has been used up by the pair; without this step it would be read again as a
      // lone surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) r += char(cp);
    else if (cp < 0x800) { r += char(0xC0 | (cp >> 6)); r += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
      // Example: U+20AC gives E2 82 AC.
      r += char(0xE0 | (cp >> 12)); r += char(0x80 | ((cp >> 6) & 0x3F)); r += char(0x80 | (cp & 0x3F));
    } else {
      r += char(0xF0 | (cp >> 18)); r += char(0x80 | ((cp >> 12) & 0x3F));
      r += char(0x80 | ((cp >> 6) & 0x3F)); r += char(0x80 | (cp & 0x3F));
    }
  }
  return r;
}

// ---- Custom type registry ----
constexpr int kCustomSlots = varLastCustom - varFirstCustom + 1;

// All zero at start (the first free code is kept as an offset), so the
// registry lies in .bss: its untouched pages are never resident.
struct TRegistry {
  // Held by Register and Unregister. Find takes no lock and relies on the atomic slots instead.
  std::mutex Lock;
  std::array<std::atomic<TCustomVariantType*>, kCustomSlots> Types{};
  // Every slot below this offset is taken. Register moves it past the slot it fills, and
  // Unregister lowers it to a slot freed below it.
  TVarType NextOffset = 0;  // the first code that may be free, less varFirstCustom
};
// A function-local static is built on first use, so a type can be registered from another unit's
// static initialiser, whatever the order of initialisation.
TRegistry& Registry() {
  static TRegistry r;
  return r;
}

// Type code of the FMTBcd kind, 0 while it is not registered. Code that compares a variant's type
// with it must rule out 0 first, or a variant of type code 0 would pass for a BCD.
std::atomic<TVarType>& FMTBcdCode() {
  static std::atomic<TVarType> c{0};
  return c;
}

// Booleans count as integers here, with True worth -1, so comparison and IsOrdinal treat them as
// ordinals.
bool IsIntegerType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

// Rounds half to even, as the classic variant conversions do.
bool RoundToInt64(double d, std::int64_t& r) {
  // nearbyint follows the current rounding mode, which is half to even unless the program changes
  // it.
  double x = std::nearbyint(d);
  // The upper bound is exclusive because 2^63 itself does not fit. Written as a negated range
  // test, the condition also rejects NaN, for which both comparisons are false.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return false;
  r = std::int64_t(x);
  return true;
}

// Rounds a raw currency (value times 10000) half to even in integer arithmetic, with no detour
// through double. Raw 25000 (2.5) has q = 2, which is even, and stays 2; 35000 (3.5) has q = 3 and
// becomes 4; -35000 becomes -4.
std::int64_t CurrencyToInt64(std::int64_t raw) {
  std::int64_t q = raw / 10000, rem = raw % 10000;
  std::int64_t a = rem < 0 ? -rem : rem;
  if (a > 5000 || (a == 5000 && (q & 1))) q += raw < 0 ? -1 : 1;
  return q;
}

// Seven significant digits hide the error that widening exposes: 0.1f as a double is
// 0.100000001490116..., which would otherwise show in the text.
std::string SingleText(float f) {
  return FloatToStrF(double(f), TFloatFormat::ffGeneral, 7, 0);
}

}  // namespace

// ---- Errors ----

void VarCastError(TVarType source, TVarType dest) {
  // Conversion methods end with this call and no return after it, so it has to throw on every
  // path.
  throw EVariantTypeCastError(FormatStr("Could not convert variant of type (%s) into type (%s)",
                                        VarTypeAsText(source).c_str(), VarTypeAsText(dest).c_str()));
}

void VarOverflowError(TVarType source, TVarType dest) {
  throw EVariantOverflowError(FormatStr("Overflow while converting variant of type (%s) into type (%s)",
                                        VarTypeAsText(source).c_str(), VarTypeAsText(dest).c_str()));
}

// Names the base type first, then puts the flags in front, ByRef outermost: varArray with varByte
// reads "Array Byte".
std::string VarTypeAsText(TVarType type) {
  std::string base;
  switch (type & varTypeMask) {
    case varEmpty: base = "Empty"; break;
    case varNull: base = "Null"; break;
    case varSmallint: base = "Smallint"; break;
    case varInteger: base = "Integer"; break;
    case varSingle: base = "Single"; break;
    case varDouble: base = "Double"; break;
    case varCurrency: base = "Currency"; break;
    case varDate: base = "Date"; break;
    case varOleStr: base = "OleStr"; break;
    case varDispatch: base = "Dispatch"; break;
    case varError: base = "Error"; break;
    case varBoolean: base = "Boolean"; break;
    case varVariant: base = "Variant"; break;
    case varUnknown: base = "Unknown"; break;
    case varShortInt: base = "ShortInt"; break;
    case varByte: base = "Byte"; break;
    case varWord: base = "Word"; break;
    case varLongWord: base = "LongWord"; break;
    case varInt64: base = "Int64"; break;
    case varUInt64: base = "UInt64"; break;
    case varString: base = "String"; break;
    case varAny: base = "Any"; break;
    case varUString: base = "UnicodeString"; break;
    default: {
      const TCustomVariantType* t = TCustomVariantType::Find(TVarType(type & varTypeMask));
      // A custom code with no registered type, or an unknown code, is shown as "$" and four hex
      // digits, so building an error message does not itself fail.
      base = t ? t->Name() : "$" + IntToHex(type & varTypeMask, 4);
    }
  }
  if (type & varArray) base = "Array " + base;
  if (type & varByRef) base = "ByRef " + base;
  return base;
}

// ---- Storage ----

std::size_t TVarArrayData::ElementCount() const {
  // The product starts at 1, but no dimensions at all means no elements. A negative count is taken
  // as 0, so it cannot wrap to a huge size.
  std::size_t n = Bounds.empty() ? 0 : 1;
  for (const TVarArrayBound& b : Bounds) n *= std::size_t(std::max(b.ElementCount, 0));
  return n;
}

// The null test matters for custom variants, since MakeCustom accepts null data.
void Variant::AddRef() const noexcept {
  if (IsHeapType(VType) && V.P) V.P->AddRef();
}

// Expects a heap type, as Clear checks: V shares its storage between the kinds, so for a number
// V.P would be made of the number's bits. The custom type's Clear hook runs first, while the
// variant still holds its data.
void Variant::Release() noexcept {
  TRefCounted* p = V.P;
  if (IsCustom()) {
    if (const TCustomVariantType* t = TCustomVariantType::Find(VType)) t->Clear(*this);
  }
  // Empty the variant before dropping the reference: the last Release may run destructors, and
  // these must not find a variant that still points at the dying object.
  VType = varEmpty;
  V.I = 0;
  if (p) p->Release();
}

void Variant::Clear() noexcept {
  if (IsHeapType(VType)) Release();
  VType = varEmpty;
  V.I = 0;
}

// Starts out as a valid empty variant because a custom type's Copy hook assigns to it, and that
// assignment clears the old value first. When the custom code has no registered type, the bits are
// copied and the data shared through AddRef.
Variant::Variant(const Variant& other) : VType(varEmpty) {
  V.I = 0;
  if (other.IsCustom()) {
    if (const TCustomVariantType* t = TCustomVariantType::Find(other.VType)) {
      t->Copy(*this, other);
      return;
    }
  }
  VType = other.VType;
  V = other.V;
  AddRef();
}

// Copies first and then swaps. A Copy hook that throws leaves this variant unchanged, and the
// source may be an element of the array held here, since the old value is released after the copy
// is made.
Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant copy(other);
    Swap(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Clear();
    VType = other.VType;
    V = other.V;
    // The reference moves over with the pointer, so there is no AddRef; the source must be emptied
    // or both would release the same object.
    other.VType = varEmpty;
    other.V.I = 0;
  }
  return *this;
}

// A null pointer becomes an empty string, not Null or Empty. The same holds for the char16_t
// constructor.
Variant::Variant(const char* v) : VType(varString) { V.P = new TVarStr(v ? v : ""); V.P->AddRef(); }
Variant::Variant(const std::string& v) : VType(varString) { V.P = new TVarStr(v); V.P->AddRef(); }
Variant::Variant(std::string&& v) : VType(varString) { V.P = new TVarStr(std::move(v)); V.P->AddRef(); }
Variant::Variant(const WideString& v) : VType(varUString) { V.P = new TVarWStr(v); V.P->AddRef(); }
Variant::Variant(WideString&& v) : VType(varUString) { V.P = new TVarWStr(std::move(v)); V.P->AddRef(); }
Variant::Variant(const char16_t* v) : VType(varUString) {
  V.P = new TVarWStr(v ? WideString(v) : WideString());
  V.P->AddRef();
}

// Builds a varUString and changes the code, which is valid because both codes use TVarWStr.
Variant Variant::FromOleStr(const WideString& v) {
  Variant r(v);
  r.VType = varOleStr;
  return r;
}

// Adds a reference of its own to data, which may be null. The code is not checked against the
// registry, so the caller must pass a registered type whose methods understand this data.
Variant Variant::MakeCustom(TVarType type, TRefCounted* data) {
  Variant r;
  r.VType = type;
  r.V.P = data;
  if (data) data->AddRef();
  return r;
}

Variant Variant::MakeArray(RefPtr<TVarArrayData> data) {
  Variant r;
  r.VType = TVarType(varArray | data->ElementType);
  r.V.P = data.Get();
  // This reference belongs to the new variant; the one held by the parameter ends with the call.
  data->AddRef();
  return r;
}

Variant Variant::FromBytes(const void* data, std::size_t length) {
  RefPtr<TVarArrayData> a = MakeRef<TVarArrayData>();
  a->ElementType = varByte;
  a->Bounds.push_back({0, int(length)});
  const Byte* p = static_cast<const Byte*>(data);
  // With length 0 the pointer is not read and may be null.
  if (length) a->Bytes.assign(p, p + length);
  return MakeArray(a);
}

Variant Variant::FromBytes(const TBytes& v) { return FromBytes(v.data(), v.size()); }

Variant Variant::FromBcd(const TBcd& v) { return VarFMTBcdCreate(v); }

// Returns null for wide strings too; use AsString to get text from any kind. The pointer refers
// into the shared holder and is valid as long as some variant keeps that holder.
const std::string* Variant::StrRef() const noexcept {
  return VType == varString ? &static_cast<TVarStr*>(V.P)->S : nullptr;
}
const WideString* Variant::WideRef() const noexcept {
  return (VType == varUString || VType == varOleStr) ? &static_cast<TVarWStr*>(V.P)->S : nullptr;
}
const TVarArrayData* Variant::ArrayRef() const noexcept {
  return IsArray() ? static_cast<TVarArrayData*>(V.P) : nullptr;
}
TRefCounted* Variant::CustomData() const noexcept { return IsCustom() ? V.P : nullptr; }

// Null both for an empty byte array and for a variant that is no byte array. ByteCount gives 0 in
// both cases, so test IsByteArray to tell them apart.
const Byte* Variant::ByteData() const noexcept {
  const TVarArrayData* a = IsByteArray() ? ArrayRef() : nullptr;
  return a && !a->Bytes.empty() ? a->Bytes.data() : nullptr;
}
std::size_t Variant::ByteCount() const noexcept {
  const TVarArrayData* a = IsByteArray() ? ArrayRef() : nullptr;
  return a ? a->Bytes.size() : 0;
}

// Booleans and dates are not numeric here, although AsDouble converts both.
bool Variant::IsNumeric() const noexcept {
  switch (VType) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varShortInt: case varByte: case varWord: case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return VType != 0 && VType == FMTBcdCode().load(std::memory_order_relaxed);
  }
}
bool Variant::IsOrdinal() const noexcept { return IsIntegerType(VType); }
bool Variant::IsFloat() const noexcept {
  return VType == varSingle || VType == varDouble || VType == varCurrency ||
         (VType != 0 && VType == FMTBcdCode().load(std::memory_order_relaxed));
}

// ---- Conversions ----

namespace {
// Finds the type object behind a custom variant. If the type is no longer registered, the failure
// is reported as a cast error from the variant's type to target.
const TCustomVariantType& CustomOf(const Variant& v, TVarType target) {
  const TCustomVariantType* t = TCustomVariantType::Find(v.VarType());
  if (!t) VarCastError(v.VarType(), target);
  return *t;
}
}  // namespace

// The narrower integer kinds are all kept widened in V.I, so one read serves them. Null has no
// case and ends in the cast error, whereas Empty converts to 0.
std::int64_t Variant::AsInt64() const {
  switch (VType) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return V.I;
    case varUInt64:
      if (V.U > std::uint64_t(std::numeric_limits<std::int64_t>::max())) VarOverflowError(VType, varInt64);
      return std::int64_t(V.U);
    // True is -1, as in OLE automation, and not 1.
    case varBoolean: return V.B ? -1 : 0;
    case varCurrency: return CurrencyToInt64(V.I);
    case varSingle: case varDouble: case varDate: {
      std::int64_t r;
      if (!RoundToInt64(VType == varSingle ? double(V.S) : V.D, r)) VarOverflowError(VType, varInt64);
      return r;
    }
    case varString: case varUString: case varOleStr: {
      std::string s = AsString();
      std::int64_t r;
      // Try the integer form first: above 2^53 a double cannot hold every integer, so the float
      // route would change the last digits. The float route serves texts with a fraction, which
      // are rounded half to even.
      if (TryStrToInt64(TrimStr(s), r)) return r;
      double d;
      if (TryStrToFloat(s, d)) {
        if (!RoundToInt64(d, r)) VarOverflowError(VType, varInt64);
        return r;
      }
      VarCastError(VType, varInt64);
    }
    default:
      // The custom type may answer with another kind, which the outer AsInt64 then converts. It
      // must not answer with its own kind, or this would recurse without end; the other As methods
      // of this pattern share the rule.
      if (IsCustom()) return CustomOf(*this, varInt64).CastTo(*this, varInt64).AsInt64();
      VarCastError(VType, varInt64);
  }
}

std::int32_t Variant::AsInteger() const {
  std::int64_t v = AsInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    VarOverflowError(VType, varInteger);
  return std::int32_t(v);
}

// Strings are first read as unsigned, because values from 2^63 up do not fit the Int64 route. A
// text that fails there falls through to AsInt64, which handles fractions and raises the error for
// text that is no number.
std::uint64_t Variant::AsUInt64() const {
  if (VType == varUInt64) return V.U;
  if (VType == varString || VType == varUString || VType == varOleStr) {
    std::uint64_t u;
    if (TryStrToUInt64(TrimStr(AsString()), u)) return u;
  }
  std::int64_t v = AsInt64();
  if (v < 0) VarOverflowError(VType, varUInt64);
  return std::uint64_t(v);
}

double Variant::AsDouble() const {
  switch (VType) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return double(V.I);
    case varUInt64: return double(V.U);
    case varBoolean: return V.B ? -1 : 0;
    // Currency is stored as value times 10000: raw 12345 is 1.2345.
    case varCurrency: return double(V.I) / 10000.0;
    case varSingle: return double(V.S);
    case varDouble: case varDate: return V.D;
    case varString: case varUString: case varOleStr: {
      double d;
      if (TryStrToFloat(AsString(), d)) return d;
      VarCastError(VType, varDouble);
    }
    default:
      if (IsCustom()) return CustomOf(*this, varDouble).CastTo(*this, varDouble).AsDouble();
      VarCastError(VType, varDouble);
  }
}

Currency Variant::AsCurrency() const {
  switch (VType) {
    case varCurrency: return Currency::FromRaw(V.I);
    case varEmpty: return Currency();
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean: case varUInt64: {
      if (VType == varUInt64 && V.U > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        VarOverflowError(VType, varCurrency);
      std::int64_t v = AsInt64(), r;
      // Scaling to four decimals can overflow: the largest whole amount that fits is
      // 922337203685477. True becomes -1.0000 by way of AsInt64.
      if (__builtin_mul_overflow(v, std::int64_t(10000), &r)) VarOverflowError(VType, varCurrency);
      return Currency::FromRaw(r);
    }
    case varSingle: case varDouble: case varDate:
      try {
        // The EOverflow of the helper is turned into the variant overflow error, so callers see
        // the same error as for the integer kinds.
        return DoubleToCurr(VType == varSingle ? double(V.S) : V.D);
      } catch (const EOverflow&) {
        VarOverflowError(VType, varCurrency);
      }
    case varString: case varUString: case varOleStr: {
      Currency c;
      if (TryStrToCurr(AsString(), c)) return c;
      VarCastError(VType, varCurrency);
    }
    default:
      if (IsCustom()) return CustomOf(*this, varCurrency).CastTo(*this, varCurrency).AsCurrency();
      VarCastError(VType, varCurrency);
  }
}

bool Variant::AsBoolean() const {
  switch (VType) {
    case varEmpty: return false;
    case varBoolean: return V.B;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varCurrency:
      // V.I can be tested for all of these: a currency is zero exactly when its raw value is, and
      // an unsigned value is nonzero exactly when its bits are.
      return V.I != 0;
    case varSingle: return V.S != 0;
    case varDouble: case varDate: return V.D != 0;
    case varString: case varUString: case varOleStr: {
      bool b;
      if (TryStrToBool(TrimStr(AsString()), b)) return b;
      VarCastError(VType, varBoolean);
    }
    default:
      if (IsCustom()) return CustomOf(*this, varBoolean).CastTo(*this, varBoolean).AsBoolean();
      VarCastError(VType, varBoolean);
  }
}

TDateTime Variant::AsDateTime() const {
  switch (VType) {
    case varString: case varUString: case varOleStr: {
      TDateTime d;
      if (TryStrToDateTime(TrimStr(AsString()), d)) return d;
      VarCastError(VType, varDate);
    }
    case varNull:
      // Caught here so that the error names Date as the target; AsDouble would name Double. The
      // array test below serves the same end.
      VarCastError(VType, varDate);
    default:
      if (IsCustom()) return CustomOf(*this, varDate).CastTo(*this, varDate).AsDateTime();
      if (IsArray()) VarCastError(VType, varDate);
      // Any other kind is taken as a number of days, so Empty gives day 0.
      return AsDouble();
  }
}

// Null throws here; VarToStr and VarToWideStr are the calls that turn it into empty text.
std::string Variant::AsString() const {
  switch (VType) {
    case varEmpty: return std::string();
    case varString: return static_cast<TVarStr*>(V.P)->S;
    case varUString: case varOleStr: return Utf16ToUtf8(static_cast<TVarWStr*>(V.P)->S);
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return IntToStr(V.I);
    case varUInt64: return UIntToStr(V.U);
    case varBoolean: return V.B ? "True" : "False";
    case varCurrency: return CurrToStr(Currency::FromRaw(V.I));
    case varSingle: return SingleText(V.S);
    case varDouble: return FloatToStr(V.D);
    case varDate: return DateTimeToStr(V.D);
    default:
      if (IsCustom()) return CustomOf(*this, varString).CastToString(*this);
      VarCastError(VType, varString);
  }
}

WideString Variant::AsWideString() const {
  // Wide text is returned as stored. Going through UTF-8 would replace a lone surrogate with
  // U+FFFD.
  if (const WideString* w = WideRef()) return *w;
  return Utf8ToUtf16(AsString());
}

// Only a byte array or Empty converts; a string is refused, since its bytes would depend on an
// encoding.
TBytes Variant::AsBytes() const {
  if (IsByteArray()) return ArrayRef()->Bytes;
  if (VType == varEmpty) return TBytes();
  VarCastError(VType, TVarType(varArray | varByte));
}

TBcd Variant::AsBcd() const {
  TVarType bcd = VarFMTBcd();
  // The test for 0 keeps an Empty variant from being read as BCD data while the kind is not
  // registered.
  if (bcd != 0 && VType == bcd) return static_cast<TFMTBcdData*>(V.P)->Value;
  switch (VType) {
    case varEmpty: return NullBcd();
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
      return IntegerToBcd(AsInt64());
    case varUInt64: return UInt64ToBcd(V.U);
    case varCurrency: {
      TBcd r;
      TryCurrToBcd(Currency::FromRaw(V.I), r, 32, 4);
      return r;
    }
    case varSingle: case varDouble: case varDate: {
      double d = AsDouble();
      // BCD has no form for NaN or infinity, so both are reported as an overflow.
      if (!std::isfinite(d)) VarOverflowError(VType, bcd);
      return DoubleToBcd(d);
    }
    case varString: case varUString: case varOleStr: {
      TBcd r;
      if (TryStrToBcd(TrimStr(AsString()), r)) return r;
      VarCastError(VType, bcd);
    }
    default:
      if (IsCustom()) {
        TBcd r;
        // Any other custom type gets here through its text, so its CastToString must give a number
        // that TryStrToBcd can read.
        if (TryStrToBcd(CustomOf(*this, bcd).CastToString(*this), r)) return r;
      }
      VarCastError(VType, bcd);
  }
}

// The order of the tests matters: same type first, then a custom target, whose CastFrom decides,
// then a custom source, whose CastTo decides. What remains is a conversion between built-in kinds.
Variant Variant::CastTo(TVarType type) const {
  if (type == VType) return *this;
  if (type >= varFirstCustom && type <= varLastCustom) {
    const TCustomVariantType* t = TCustomVariantType::Find(type);
    if (!t) VarCastError(VType, type);
    return t->CastFrom(*this);
  }
  if (IsCustom() && type != varEmpty && type != varNull) {
    Variant r = CustomOf(*this, type).CastTo(*this, type);
    // A custom type may return a wider kind than asked for. The second cast narrows it with the
    // usual range check: a BCD of 300 cast to varByte comes back as Int64 and then overflows.
    return r.VarType() == type ? r : r.CastTo(type);
  }
  // Converts to a narrow integer kind by way of AsInt64, so fractions are rounded before the
  // check: 255.4 fits varByte as 255, while 255.6 becomes 256 and overflows.
  auto ranged = [&](std::int64_t lo, std::int64_t hi) {
    std::int64_t v = AsInt64();
    if (v < lo || v > hi) VarOverflowError(VType, type);
    Variant r;
    r.VType = type;
    r.V.I = v;
    return r;
  };
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varSmallint: return ranged(INT16_MIN, INT16_MAX);
    case varInteger: return ranged(INT32_MIN, INT32_MAX);
    case varShortInt: return ranged(INT8_MIN, INT8_MAX);
    case varByte: return ranged(0, UINT8_MAX);
    case varWord: return ranged(0, UINT16_MAX);
    case varLongWord: return ranged(0, UINT32_MAX);
    case varInt64: return Variant(static_cast<long long>(AsInt64()));
    case varUInt64: return Variant(static_cast<unsigned long long>(AsUInt64()));
    case varSingle: {
      double d = AsDouble();
      // A finite value beyond the range of float is an error, while NaN and infinities pass
      // through as they are.
      if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
        VarOverflowError(VType, type);
      return Variant(float(d));
    }
    case varDouble: return Variant(AsDouble());
    case varCurrency: return Variant(AsCurrency());
    case varDate: return Variant::FromDate(AsDateTime());
    case varBoolean: return Variant(AsBoolean());
    case varString: return Variant(AsString());
    case varUString: return Variant(AsWideString());
    case varOleStr: return Variant::FromOleStr(AsWideString());
    case varVariant: return *this;
    default:
      if (type == (varArray | varByte) && VType == varEmpty) return Variant::FromBytes(TBytes());
      VarCastError(VType, type);
  }
}

// ---- Arrays ----

namespace {
// Row-major offset, with the last index varying fastest. For bounds 0..1 and 0..2 the indices {1,
// 2} give 0 * 2 + 1 = 1, then 1 * 3 + 2 = 5, the last of six elements. A wrong number of indices
// or one out of range throws.
std::size_t FlatIndex(const TVarArrayData& a, const std::vector<int>& indices) {
  if (indices.size() != a.Bounds.size()) throw EVariantArrayBoundsError("Variant array bounds error");
  std::size_t flat = 0;
  for (std::size_t d = 0; d < indices.size(); ++d) {
    int i = indices[d] - a.Bounds[d].LowBound;
    if (i < 0 || i >= a.Bounds[d].ElementCount) throw EVariantArrayBoundsError("Variant array bounds error");
    flat = flat * std::size_t(a.Bounds[d].ElementCount) + std::size_t(i);
  }
  return flat;
}

const TVarArrayData& ArrayOf(const Variant& v) {
  const TVarArrayData* a = v.ArrayRef();
  if (!a) throw EVariantError("Variant doesn't contain an array");
  return *a;
}
}  // namespace

// Every write to the elements must go through here. It returns an array that no other variant
// shares, which keeps assignment cheap and still gives value semantics.
TVarArrayData& Variant::MutableArray() {
  TVarArrayData* a = static_cast<TVarArrayData*>(IsArray() ? V.P : nullptr);
  if (!a) throw EVariantError("Variant doesn't contain an array");
  if (a->GetRefCount() > 1) {
    // Shared: copy before writing, so other holders keep their value.
    RefPtr<TVarArrayData> copy = MakeRef<TVarArrayData>();
    copy->ElementType = a->ElementType;
    copy->Bounds = a->Bounds;
    copy->Bytes = a->Bytes;
    // Items are copied as variants, so a nested array stays shared until it is itself written
    // through PutElement.
    copy->Items = a->Items;
    *this = MakeArray(copy);
    // The variant now holds its own reference, so the pointer outlives the local RefPtr.
    a = copy.Get();
  }
  return *a;
}

Variant Variant::GetElement(const std::vector<int>& indices) const {
  const TVarArrayData& a = ArrayOf(*this);
  std::size_t i = FlatIndex(a, indices);
  // Byte arrays keep their data in Bytes and leave Items empty; every access has to choose by
  // element type, as here.
  if (a.ElementType == varByte) return Variant(a.Bytes[i]);
  return a.Items[i];
}

void Variant::PutElement(const std::vector<int>& indices, const Variant& value) {
  // A shared array is copied here, before the index is checked, so a failed call can leave this
  // variant with its own copy, with the same contents.
  TVarArrayData& a = MutableArray();
  std::size_t i = FlatIndex(a, indices);
  if (a.ElementType == varByte) {
    // The cast throws for values outside 0..255 before anything is stored, so the narrowing to
    // Byte loses nothing.
    a.Bytes[i] = Byte(value.CastTo(varByte).RawInt());
  } else if (a.ElementType == varVariant) {
    a.Items[i] = value;
  } else {
    a.Items[i] = value.CastTo(a.ElementType);
  }
}

Variant VarArrayCreate(const std::vector<int>& bounds, TVarType elementType) {
  // Bounds come as low, high pairs, one for each dimension, hence the even count.
  if (bounds.empty() || bounds.size() % 2 != 0) throw EVariantError("Variant array cannot be created");
  RefPtr<TVarArrayData> a = MakeRef<TVarArrayData>();
  a->ElementType = elementType;
  for (std::size_t i = 0; i < bounds.size(); i += 2) {
    // A high bound one below the low bound is allowed and makes an empty dimension: {0, -1} gives
    // 0 elements, while {0, -2} throws.
    if (bounds[i + 1] < bounds[i] - 1) throw EVariantError("Variant array cannot be created");
    a->Bounds.push_back({bounds[i], bounds[i + 1] - bounds[i] + 1});
  }
  std::size_t n = a->ElementCount();
  if (elementType == varByte) {
    a->Bytes.assign(n, 0);
  } else {
    Variant init;
    // Elements of a numeric type start as a zero of that type, so each already has the array's
    // element type when first read. A varVariant array starts with Empty elements.
    if (elementType != varVariant) init = Variant(std::int32_t(0)).CastTo(elementType);
    a->Items.assign(n, init);
  }
  return Variant::MakeArray(a);
}

// One dimension from 0 to size - 1; an empty list gives an array with high bound -1.
Variant VarArrayOf(const std::vector<Variant>& values) {
  RefPtr<TVarArrayData> a = MakeRef<TVarArrayData>();
  a->ElementType = varVariant;
  a->Bounds.push_back({0, int(values.size())});
  a->Items = values;
  return Variant::MakeArray(a);
}

// Returns 0 for anything that is not an array, so it can serve as a test before the bound
// functions, which throw.
int VarArrayDimCount(const Variant& v) {
  const TVarArrayData* a = v.ArrayRef();
  return a ? int(a->Bounds.size()) : 0;
}

int VarArrayLowBound(const Variant& v, int dim) {
  const TVarArrayData& a = ArrayOf(v);
  // Dimensions are numbered from 1, unlike the Bounds vector.
  if (dim < 1 || dim > int(a.Bounds.size())) throw EVariantArrayBoundsError("Variant array bounds error");
  return a.Bounds[std::size_t(dim - 1)].LowBound;
}

int VarArrayHighBound(const Variant& v, int dim) {
  const TVarArrayData& a = ArrayOf(v);
  if (dim < 1 || dim > int(a.Bounds.size())) throw EVariantArrayBoundsError("Variant array bounds error");
  const TVarArrayBound& b = a.Bounds[std::size_t(dim - 1)];
  // An empty dimension gives LowBound - 1, so a loop from low to high bound does not run.
  return b.LowBound + b.ElementCount - 1;
}

// ---- Text helpers ----

std::string VarToStr(const Variant& v) { return v.IsNull() ? std::string() : v.AsString(); }
WideString VarToWideStr(const Variant& v) { return v.IsNull() ? WideString() : v.AsWideString(); }

// ---- Comparison ----

namespace {
// Needs operator< alone. Values of which neither is less than the other count as equal.
template <class T>
TVariantRelationship Rel(const T& a, const T& b) {
  return a < b ? vrLessThan : (b < a ? vrGreaterThan : vrEqual);
}

// False means a text that is no number, which the caller treats as not equal. A kind that AsDouble
// cannot convert throws instead.
bool NumberOf(const Variant& v, double& d) {
  if (v.IsStr()) return TryStrToFloat(v.AsString(), d);
  d = v.AsDouble();
  return true;
}
}  // namespace

// Each test relies on the earlier ones. Null is settled first, as its conversions throw; custom
// types come next, as they bring their own rules; arrays follow, as they have no scalar value.
// After that strings, integers and currencies are compared in their own form, and the rest as
// doubles.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  TVarType ta = a.VarType(), tb = b.VarType();
  if (ta == varNull || tb == varNull) return ta == tb ? vrEqual : vrNotEqual;
  if (a.IsCustom() || b.IsCustom()) {
    // With two custom operands the left one's type decides. Compare may also receive the custom
    // value on the right, so it must accept its own kind on either side.
    const TCustomVariantType* t = TCustomVariantType::Find(a.IsCustom() ? ta : tb);
    if (!t) return vrNotEqual;
    return t->Compare(a, b);
  }
  if (a.IsArray() || b.IsArray()) {
    if (a.IsByteArray() && b.IsByteArray()) {
      const TBytes& x = a.ArrayRef()->Bytes;
      const TBytes& y = b.ArrayRef()->Bytes;
      // Byte arrays are compared by content alone, without their bounds. Other arrays are never
      // equal, not even to themselves.
      return x == y ? vrEqual : vrNotEqual;
    }
    return vrNotEqual;
  }
  if (ta == varEmpty && tb == varEmpty) return vrEqual;
  if (a.IsStr() || b.IsStr()) {
    // Empty counts as empty text beside a string, so Empty equals "". A string beside any other
    // kind is compared as a number.
    if ((a.IsStr() || ta == varEmpty) && (b.IsStr() || tb == varEmpty)) {
      if (a.WideRef() || b.WideRef()) return Rel(a.AsWideString(), b.AsWideString());
      return Rel(a.AsString(), b.AsString());
    }
    double x, y;
    if (!NumberOf(a, x) || !NumberOf(b, y)) return vrNotEqual;
    return Rel(x, y);
  }
  if (IsIntegerType(ta) && IsIntegerType(tb)) {
    // 128 bits hold the full signed and unsigned 64-bit ranges. In 64 bits, UInt64
    // 18446744073709551615 and Int64 -1 have the same bits and would seem equal.
    __int128 x = ta == varUInt64 ? __int128(a.RawUInt()) : __int128(a.AsInt64());
    __int128 y = tb == varUInt64 ? __int128(b.RawUInt()) : __int128(b.AsInt64());
    return Rel(x, y);
  }
  // Raw values compare exactly; as doubles, large amounts that differ in the last decimals could
  // come out equal.
  if (ta == varCurrency && tb == varCurrency) return Rel(a.RawInt(), b.RawInt());
  return Rel(a.AsDouble(), b.AsDouble());
}

// False also covers pairs that cannot be ordered, since these give vrNotEqual.
bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
bool operator==(const Variant& a, const Variant& b) { return VarSameValue(a, b); }

// ---- Custom variant types ----

void TCustomVariantType::Copy(Variant& dest, const Variant& src) const {
  // By default the copies share one data object, and MakeCustom counts the new reference. A type
  // whose data can change after creation should override this to give each copy its own.
  dest = Variant::MakeCustom(src.VarType(), src.CustomData());
}

// Nothing to do by default. An override must not drop the data's reference, because
// Variant::Release does that right after the hook.
void TCustomVariantType::Clear(const Variant&) const {}

std::string TCustomVariantType::CastToString(const Variant& src) const { VarCastError(src.VarType(), varString); }

// The fallback goes through text, so a type that overrides CastToString alone already converts to
// whatever a string can.
Variant TCustomVariantType::CastTo(const Variant& src, TVarType type) const {
  return Variant(CastToString(src)).CastTo(type);
}

Variant TCustomVariantType::CastFrom(const Variant& src) const { VarCastError(src.VarType(), Code); }

// Without an override two values are equal only when they share the same data object, as a default
// copy does with its source.
TVariantRelationship TCustomVariantType::Compare(const Variant& a, const Variant& b) const {
  return a.CustomData() == b.CustomData() && a.VarType() == b.VarType() ? vrEqual : vrNotEqual;
}

// Gives the type the lowest free code and takes ownership; Unregister deletes it. If no code is
// free, the call throws and the type is destroyed with its unique_ptr.
TVarType TCustomVariantType::Register(std::unique_ptr<TCustomVariantType> type) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  for (TVarType code = TVarType(varFirstCustom + r.NextOffset); code <= varLastCustom; ++code) {
    std::atomic<TCustomVariantType*>& slot = r.Types[std::size_t(code - varFirstCustom)];
    if (slot.load(std::memory_order_relaxed) == nullptr) {
      // Code must be set before the slot is stored: Find may return the object at once, and its
      // release and acquire pairing covers only what was written earlier.
      type->Code = code;
      slot.store(type.release(), std::memory_order_release);
      r.NextOffset = TVarType(code + 1 - varFirstCustom);
      return code;
    }
  }
  throw EVariantError("Too many custom variant types have been registered");
}

// Deletes the type object, so pointers obtained from Find end here; call it once no thread uses
// the type. An unused or out-of-range code does no harm.
void TCustomVariantType::Unregister(TVarType code) {
  if (code < varFirstCustom || code > varLastCustom) return;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  TCustomVariantType* t = r.Types[std::size_t(code - varFirstCustom)].exchange(nullptr);
  delete t;
  // Example: with offsets 0, 1 and 2 taken, freeing 1 sets NextOffset to 1, and the next Register
  // reuses that code.
  if (code < varFirstCustom + r.NextOffset) r.NextOffset = TVarType(code - varFirstCustom);
}

// Takes no lock, because each copy, release or conversion of a custom variant comes through here.
const TCustomVariantType* TCustomVariantType::Find(TVarType code) {
  if (code < varFirstCustom || code > varLastCustom) return nullptr;
  return Registry().Types[std::size_t(code - varFirstCustom)].load(std::memory_order_acquire);
}

// ---- FMTBcd kind ----

namespace {
class TFMTBcdVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "FMTBcdVariant"; }
  std::string CastToString(const Variant& src) const override { return BcdToStr(Value(src)); }
  Variant CastTo(const Variant& src, TVarType type) const override {
    const TBcd& v = Value(src);
    switch (type) {
      // Answers with a double for varSingle too; Variant::CastTo then narrows it with the float
      // range check. The integer kinds below answer with an Int64 in the same way.
      case varSingle: case varDouble: return Variant(BcdToDouble(v));
      case varDate: return Variant::FromDate(BcdToDouble(v));
      case varCurrency: {
        Currency c;
        if (!TryBcdToCurr(v, c)) VarOverflowError(src.VarType(), type);
        return Variant(c);
      }
      case varBoolean: return Variant(!BcdIsZeroValue(v));
      case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
      case varLongWord: case varInt64: {
        std::int64_t i;
        if (!TryBcdToInt64(v, i)) VarOverflowError(src.VarType(), type);
        return Variant(static_cast<long long>(i));
      }
      case varUInt64: {
        std::int64_t i;
        if (TryBcdToInt64(v, i)) {
          if (i < 0) VarOverflowError(src.VarType(), type);
          return Variant(static_cast<unsigned long long>(i));
        }
        // Values above the Int64 range are read from their decimal text, cut at the point.
        // Default-built settings are passed so that the application's own separators do not affect
        // the search for '.'.
        std::string text = BcdToStr(v, TFormatSettings());
        std::uint64_t u;
        if (!TryStrToUInt64(text.substr(0, text.find('.')), u)) VarOverflowError(src.VarType(), type);
        return Variant(static_cast<unsigned long long>(u));
      }
      default: return TCustomVariantType::CastTo(src, type);
    }
  }
  Variant CastFrom(const Variant& src) const override { return VarFMTBcdCreate(src.AsBcd()); }
  TVariantRelationship Compare(const Variant& a, const Variant& b) const override {
    // Comparing with Null or an array is answered without a conversion. Text that is no number
    // makes AsBcd throw, and the handler below turns that into not equal, so a comparison does not
    // fail on such a value.
    if (a.IsNull() || b.IsNull() || a.IsArray() || b.IsArray()) return vrNotEqual;
    TBcd x, y;
    try {
      x = a.AsBcd();
      y = b.AsBcd();
    } catch (const EVariantError&) {
      return vrNotEqual;
    }
    int c = BcdCompare(x, y);
    return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
  }

 private:
  // The cast is unchecked: v must be a variant of this kind with non-null data, as VarFMTBcdCreate
  // makes it.
  static const TBcd& Value(const Variant& v) { return static_cast<TFMTBcdData*>(v.CustomData())->Value; }
};
}  // namespace

TVarType VarFMTBcd() { return FMTBcdCode().load(std::memory_order_acquire); }

Variant VarFMTBcdCreate(const TBcd& value) {
  TVarType code = VarFMTBcd();
  // The kind has a code only between VariantModule::Initialize and Finalize; outside that time no
  // BCD variant can be made.
  if (code == 0) throw EVariantError("Invalid variant type");
  return Variant::MakeCustom(code, new TFMTBcdData(value));
}

Variant VarFMTBcdCreate(const std::string& text, int precision, int places) {
  TBcd b = StrToBcd(text), n;
  // The value must fit the given precision and places, otherwise the call throws and no variant is
  // made.
  if (!NormalizeBcd(b, n, precision, places)) throw EBcdOverflowException("in VarFMTBcdCreate");
  return VarFMTBcdCreate(n);
}

bool VarIsFMTBcd(const Variant& v) {
  TVarType code = VarFMTBcd();
  return code != 0 && v.VarType() == code;
}

TBcd VarToBcd(const Variant& v) { return v.AsBcd(); }

namespace VariantModule {
void Initialize() {
  // Makes a repeated call harmless; registering again would use up a second code and leave the
  // first type behind.
  if (FMTBcdCode().load() != 0) return;
  FMTBcdCode().store(TCustomVariantType::Register(std::make_unique<TFMTBcdVariantType>()));
}
void Finalize() {
  // Withdraw the code before the type is deleted, so that VarFMTBcdCreate and the BCD tests stop
  // using it first. A repeated call reads 0 and does nothing.
  TVarType code = FMTBcdCode().exchange(0);
  if (code != 0) TCustomVariantType::Unregister(code);
}
}  // namespace VariantModule
