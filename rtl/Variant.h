// Variant: a tagged value with the OLE/run-time library type codes.
//
// A Variant is 16 bytes: the type code and either a small value held inline
// (integers, floats, currency, dates, Booleans) or a reference-counted
// payload (strings, arrays, custom kinds). Copies are cheap and have value
// semantics: payloads are shared and never changed while shared (arrays are
// copied before an element is written). Conversions follow the classic
// run-time library: failed conversions raise EVariantTypeCastError
// ("Could not convert variant of type (%s) into type (%s)"), values out of
// the target's range EVariantOverflowError.
//
// Custom kinds (the FMTBcd kind here, SQL time stamps in the record store)
// are TCustomVariantType objects registered at module start-up; the
// registry hands out type codes from 0x010F upward. Their payload is a
// TRefCounted data object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"

using TVarType = std::uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varFirstCustom = 0x010F;
constexpr TVarType varString = 0x0100;
constexpr TVarType varAny = 0x0101;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varLastCustom = 0x0FFF;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

BRELIX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
BRELIX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
BRELIX_DECLARE_EXCEPTION(EVariantArrayBoundsError, EVariantError);

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant;
class TCustomVariantType;

// One dimension of a variant array.
struct TVarArrayBound {
  int LowBound = 0;
  int ElementCount = 0;
};

class TVarArrayData;

class Variant {
 public:
  Variant() noexcept : VType(varEmpty) { V.I = 0; }
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : VType(other.VType), V(other.V) {
    other.VType = varEmpty;
    other.V.I = 0;
  }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { if (VType >= varOleStr && IsHeapType(VType)) Release(); }

  // Typed constructors (explicit kinds for the ambiguous ones below).
  Variant(bool v) noexcept : VType(varBoolean) { V.I = 0; V.B = v; }
  Variant(std::int8_t v) noexcept : VType(varShortInt) { V.I = v; }
  Variant(std::uint8_t v) noexcept : VType(varByte) { V.I = v; }
  Variant(std::int16_t v) noexcept : VType(varSmallint) { V.I = v; }
  Variant(std::uint16_t v) noexcept : VType(varWord) { V.I = v; }
  Variant(std::int32_t v) noexcept : VType(varInteger) { V.I = v; }
  Variant(std::uint32_t v) noexcept : VType(varLongWord) { V.I = v; }
  Variant(long v) noexcept : VType(varInt64) { V.I = v; }
  Variant(long long v) noexcept : VType(varInt64) { V.I = v; }
  Variant(unsigned long v) noexcept : VType(varUInt64) { V.U = v; }
  Variant(unsigned long long v) noexcept : VType(varUInt64) { V.U = v; }
  Variant(float v) noexcept : VType(varSingle) { V.I = 0; V.S = v; }
  Variant(double v) noexcept : VType(varDouble) { V.D = v; }
  Variant(Currency v) noexcept : VType(varCurrency) { V.I = v.Raw; }
  Variant(const char* v);
  Variant(const std::string& v);               // varString (UTF-8 bytes)
  Variant(std::string&& v);                    // varString, taking v's buffer (v left valid, unspecified)
  Variant(const WideString& v);                // varUString
  Variant(WideString&& v);                     // varUString, taking v's buffer (v left valid, unspecified)
  Variant(const char16_t* v);                  // varUString

  static Variant Null() noexcept { Variant r; r.VType = varNull; return r; }
  static Variant Empty() noexcept { return Variant(); }
  static Variant FromDate(TDateTime v) noexcept { Variant r(v); r.VType = varDate; return r; }
  static Variant FromOleStr(const WideString& v);  // varOleStr
  static Variant FromBytes(const TBytes& v);       // varArray | varByte, low bound 0
  static Variant FromBytes(const void* data, std::size_t length);
  static Variant FromBcd(const TBcd& v);           // the FMTBcd custom kind

  // Type code, with the array flag where set.
  TVarType VarType() const noexcept { return VType; }
  bool IsNull() const noexcept { return VType == varNull; }
  bool IsEmpty() const noexcept { return VType == varEmpty; }
  bool IsArray() const noexcept { return (VType & varArray) != 0; }
  bool IsByteArray() const noexcept { return VType == (varArray | varByte); }
  bool IsStr() const noexcept { return VType == varString || VType == varUString || VType == varOleStr; }
  bool IsNumeric() const noexcept;  // integers, floats, currency, FMTBcd
  bool IsOrdinal() const noexcept;  // integers and Boolean
  bool IsFloat() const noexcept;    // single, double, currency, FMTBcd
  bool IsCustom() const noexcept { return VType >= varFirstCustom && VType <= varLastCustom; }

  // Conversions (classic rules; failures raise EVariantTypeCastError, out
  // of range EVariantOverflowError).
  std::int64_t AsInt64() const;
  std::int32_t AsInteger() const;
  std::uint64_t AsUInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;   // UTF-8; Empty gives ""
  WideString AsWideString() const;
  TBytes AsBytes() const;         // byte arrays only
  TBcd AsBcd() const;

  // Converts to another kind (the result's VarType is `type`).
  Variant CastTo(TVarType type) const;

  // Inline payloads, unchecked (callers look at VarType first).
  std::int64_t RawInt() const noexcept { return V.I; }
  std::uint64_t RawUInt() const noexcept { return V.U; }
  double RawDouble() const noexcept { return V.D; }
  float RawSingle() const noexcept { return V.S; }
  bool RawBool() const noexcept { return V.B; }
  // Payload of strings (varString), wide strings (varUString/varOleStr),
  // arrays and custom kinds; nullptr for inline kinds.
  const std::string* StrRef() const noexcept;
  const WideString* WideRef() const noexcept;
  const TVarArrayData* ArrayRef() const noexcept;
  TRefCounted* CustomData() const noexcept;

  // Array element access (element indices per dimension).
  Variant GetElement(const std::vector<int>& indices) const;
  void PutElement(const std::vector<int>& indices, const Variant& value);
  // Raw bytes of a byte array (nullptr and 0 for an empty array).
  const Byte* ByteData() const noexcept;
  std::size_t ByteCount() const noexcept;

  void Clear() noexcept;
  void Swap(Variant& other) noexcept {
    std::swap(VType, other.VType);
    std::swap(V, other.V);
  }

  // Builds a custom-kind variant holding the given data object (the
  // reference is added). For TCustomVariantType implementations.
  static Variant MakeCustom(TVarType type, TRefCounted* data);
  // Builds a variant array (payload taken over).
  static Variant MakeArray(RefPtr<TVarArrayData> data);

 private:
  static bool IsHeapType(TVarType t) noexcept {
    return t == varString || t == varUString || t == varOleStr || (t & varArray) ||
           (t >= varFirstCustom && t <= varLastCustom);
  }
  void Release() noexcept;
  void AddRef() const noexcept;
  TVarArrayData& MutableArray();

  TVarType VType;
  union {
    std::int64_t I;
    std::uint64_t U;
    double D;
    float S;
    bool B;
    TRefCounted* P;
  } V;
};
static_assert(sizeof(Variant) == 16, "Variant must stay compact");

// Payload of a variant array: byte elements are held in Bytes, every other
// element type as Variants in Items (row-major, last index fastest).
class TVarArrayData : public TRefCounted {
 public:
  TVarType ElementType = varVariant;
  std::vector<TVarArrayBound> Bounds;
  TBytes Bytes;
  std::vector<Variant> Items;
  std::size_t ElementCount() const;
};


// Free-function forms of the common checks.
inline TVarType VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsStr(const Variant& v) { return v.IsStr(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
// The name of a type code ("Integer", "String", "Null", ...).
std::string VarTypeAsText(TVarType type);
// The string form; Null gives "".
std::string VarToStr(const Variant& v);
WideString VarToWideStr(const Variant& v);

// Compares two variants: Null/Empty equal only each other (Null and Empty
// compare as vrNotEqual to other values), numbers numerically, strings
// exactly (UTF-16 when either side is a wide string), a string with a number
// as numbers, custom kinds through their type.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// Equality: VarCompareValue == vrEqual; byte arrays compare by content.
bool VarSameValue(const Variant& a, const Variant& b);
bool operator==(const Variant& a, const Variant& b);
inline bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

// Variant arrays. bounds holds (low, high) pairs per dimension.
Variant VarArrayCreate(const std::vector<int>& bounds, TVarType elementType);
// A one-dimensional array of variants with low bound 0.
Variant VarArrayOf(const std::vector<Variant>& values);
int VarArrayDimCount(const Variant& v);
int VarArrayLowBound(const Variant& v, int dim);   // dim is 1-based
int VarArrayHighBound(const Variant& v, int dim);

// ---- Custom variant types ----
class TCustomVariantType {
 public:
  TCustomVariantType() = default;
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;
  virtual ~TCustomVariantType() = default;

  // The code the registry assigned (0 before registration).
  TVarType VarType() const { return Code; }
  virtual std::string Name() const = 0;

  // Makes dest a copy of src (both of this type). The default shares the
  // data object, which is right for data objects nobody changes.
  virtual void Copy(Variant& dest, const Variant& src) const;
  // Releases the data of v before it is overwritten (default: nothing
  // beyond dropping the reference, which Variant does itself).
  virtual void Clear(const Variant& v) const;
  // Converts src (this type) to the standard kind `type`; the default goes
  // through the string form (CastToString) and raises when there is none.
  virtual Variant CastTo(const Variant& src, TVarType type) const;
  // Text of a value of this type; the default raises the cast error.
  virtual std::string CastToString(const Variant& src) const;
  // Converts any other variant to this type; the default raises.
  virtual Variant CastFrom(const Variant& src) const;
  // Compares two values (at least one of this type).
  virtual TVariantRelationship Compare(const Variant& a, const Variant& b) const;

  // Registers a type and takes ownership; returns its code. Start-up only.
  static TVarType Register(std::unique_ptr<TCustomVariantType> type);
  // Unregisters and frees the type with that code (shut-down only).
  static void Unregister(TVarType code);
  // The registered type of a code, or nullptr (lock-free read).
  static const TCustomVariantType* Find(TVarType code);

 private:
  TVarType Code = 0;
};

// Raises EVariantTypeCastError for a conversion between two type codes.
[[noreturn]] void VarCastError(TVarType source, TVarType dest);
// Raises EVariantOverflowError for a conversion between two type codes.
[[noreturn]] void VarOverflowError(TVarType source, TVarType dest);

// ---- The FMTBcd custom kind ----
// Data object of FMTBcd variants.
class TFMTBcdData : public TRefCounted {
 public:
  explicit TFMTBcdData(const TBcd& value) : Value(value) {}
  const TBcd Value;
};
// Its type code (registered by the run-time layer's start-up).
TVarType VarFMTBcd();
Variant VarFMTBcdCreate(const TBcd& value);
Variant VarFMTBcdCreate(const std::string& text, int precision, int places);
bool VarIsFMTBcd(const Variant& v);
TBcd VarToBcd(const Variant& v);

// Start-up entry hooks of this module (listed in RtlModules).
namespace VariantModule {
void Initialize();
void Finalize();
}  // namespace VariantModule
