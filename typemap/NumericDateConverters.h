// Converters whose source is a decimal (dtBCD, dtFMTBCD), a Boolean, a date,
// a time, a date-time or an SQL time stamp (with or without offset), the
// start-up registration of each family, and the steps the families share.
//
// Every routine follows the converter contract: a value the target cannot
// hold comes back as a status and never as an exception; without
// IgnoreConvertErrors the target keeps its old value (text and memo targets
// excepted: they receive whatever text the value step produced, so an
// invalid date gives an empty text), with it the nearest value is stored
// and the status is still returned. Dates travel as day numbers
// (1 = 0001-01-01), times as milliseconds of the day, date-times as a double
// count of milliseconds; day numbers beyond 9999-12-31 are no dates.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"

// ---------------- Routine lists (source, target) ----------------
#define TYPEMAP_DECIMAL_TARGETS(X, S)                                                                   \
  X(S, Int8) X(S, UInt8) X(S, Int16) X(S, UInt16) X(S, Int32) X(S, UInt32) X(S, Int64) X(S, UInt64)     \
  X(S, Single) X(S, Float) X(S, Extended) X(S, BCD) X(S, FMTBCD) X(S, Bool) X(S, String)                \
  X(S, WideString) X(S, ExtString) X(S, ExtWideString) X(S, Memo) X(S, WideMemo) X(S, Bytes)            \
  X(S, VarBytes) X(S, ExtBytes) X(S, ExtVarBytes) X(S, Variant) X(S, Blob)
#define TYPEMAP_BOOL_TARGETS(X, S)                                                                      \
  X(S, Int8) X(S, UInt8) X(S, Int16) X(S, UInt16) X(S, Int32) X(S, UInt32) X(S, Int64) X(S, UInt64)     \
  X(S, Single) X(S, Float) X(S, Extended) X(S, BCD) X(S, FMTBCD) X(S, String) X(S, WideString)          \
  X(S, ExtString) X(S, ExtWideString) X(S, Memo) X(S, WideMemo) X(S, Bytes) X(S, VarBytes)              \
  X(S, ExtBytes) X(S, ExtVarBytes) X(S, Variant) X(S, Blob)
// Text, memo and raw-bytes targets shared by the date and time kinds.
#define TYPEMAP_DATE_TEXT_BYTES_TARGETS(X, S)                                                          \
  X(S, String) X(S, WideString) X(S, ExtString) X(S, ExtWideString) X(S, Memo) X(S, WideMemo)           \
  X(S, Bytes) X(S, VarBytes) X(S, ExtBytes) X(S, ExtVarBytes) X(S, Blob)
#define TYPEMAP_DATE_TARGETS(X, S)                                                                      \
  X(S, DateTime) X(S, SQLTimeStamp) X(S, SQLTimeStampOffset) X(S, Variant)                              \
  TYPEMAP_DATE_TEXT_BYTES_TARGETS(X, S)
#define TYPEMAP_DATETIME_TARGETS(X, S)                                                                  \
  X(S, Date) X(S, Time) X(S, SQLTimeStamp) X(S, SQLTimeStampOffset) X(S, Variant)                       \
  TYPEMAP_DATE_TEXT_BYTES_TARGETS(X, S)
#define TYPEMAP_SQLTIMESTAMP_TARGETS(X, S)                                                              \
  X(S, Date) X(S, Time) X(S, DateTime) X(S, SQLTimeStampOffset) TYPEMAP_DATE_TEXT_BYTES_TARGETS(X, S)
#define TYPEMAP_SQLTIMESTAMPOFFSET_TARGETS(X, S)                                                        \
  X(S, Date) X(S, Time) X(S, DateTime) X(S, SQLTimeStamp) TYPEMAP_DATE_TEXT_BYTES_TARGETS(X, S)

// Definitions of the text, memo and raw-bytes routines of a source kind S,
// for a translation unit that provides ToText<C, Target> and
// ToBytes<C, Target> for its source class C.
#define TYPEMAP_TEXT_BYTES_ROUTINES(S, C)                                                                        \
  TConvertStatus TDataConverters::S##ToString(TConvertInfo& ci) { return ToText<C, dtString>(ci); }             \
  TConvertStatus TDataConverters::S##ToWideString(TConvertInfo& ci) { return ToText<C, dtWideString>(ci); }     \
  TConvertStatus TDataConverters::S##ToExtString(TConvertInfo& ci) { return ToText<C, dtExtString>(ci); }       \
  TConvertStatus TDataConverters::S##ToExtWideString(TConvertInfo& ci) { return ToText<C, dtExtWideString>(ci); } \
  TConvertStatus TDataConverters::S##ToMemo(TConvertInfo& ci) { return ToText<C, dtMemo>(ci); }                 \
  TConvertStatus TDataConverters::S##ToWideMemo(TConvertInfo& ci) { return ToText<C, dtWideMemo>(ci); }         \
  TConvertStatus TDataConverters::S##ToBytes(TConvertInfo& ci) { return ToBytes<C, dtBytes>(ci); }              \
  TConvertStatus TDataConverters::S##ToVarBytes(TConvertInfo& ci) { return ToBytes<C, dtVarBytes>(ci); }        \
  TConvertStatus TDataConverters::S##ToExtBytes(TConvertInfo& ci) { return ToBytes<C, dtExtBytes>(ci); }        \
  TConvertStatus TDataConverters::S##ToExtVarBytes(TConvertInfo& ci) { return ToBytes<C, dtExtVarBytes>(ci); }  \
  TConvertStatus TDataConverters::S##ToBlob(TConvertInfo& ci) { return ToBytes<C, dtBlob>(ci); }

namespace TDataConverters {
#define TYPEMAP_DECLARE_ROUTINE(S, T) TConvertStatus S##To##T(TConvertInfo& ConvertInfo);
TYPEMAP_DECIMAL_TARGETS(TYPEMAP_DECLARE_ROUTINE, BCD)
TYPEMAP_DECIMAL_TARGETS(TYPEMAP_DECLARE_ROUTINE, FMTBCD)
TYPEMAP_BOOL_TARGETS(TYPEMAP_DECLARE_ROUTINE, Bool)
TYPEMAP_DATE_TARGETS(TYPEMAP_DECLARE_ROUTINE, Date)
TYPEMAP_DATE_TARGETS(TYPEMAP_DECLARE_ROUTINE, Time)
TYPEMAP_DATETIME_TARGETS(TYPEMAP_DECLARE_ROUTINE, DateTime)
TYPEMAP_SQLTIMESTAMP_TARGETS(TYPEMAP_DECLARE_ROUTINE, SQLTimeStamp)
TYPEMAP_SQLTIMESTAMPOFFSET_TARGETS(TYPEMAP_DECLARE_ROUTINE, SQLTimeStampOffset)
#undef TYPEMAP_DECLARE_ROUTINE
}  // namespace TDataConverters

// Registration of each family's routines in TConverterDirectory (module start-up).
namespace BcdConverters {
void RegisterRoutines();
}
namespace BooleanConverters {
void RegisterRoutines();
}
namespace DateTimeConverters {
void RegisterRoutines();
}
namespace SQLTimeStampConverters {
void RegisterRoutines();
}

// Steps the families above share.
namespace NumericDateConverters {

// The last day a date kind can hold (9999-12-31).
constexpr std::int32_t MaxDayNumber = 3652059;

// The settings a text step uses: the record's FormatSettings, or the
// process default when it names none.
std::shared_ptr<const TFormatSettings> SettingsOf(const TConvertInfo& ConvertInfo);

bool IsMemoTarget(TDataType target);
// The capacity the value step of a text or memo target measures against:
// DestLen, except that a memo whose DestLen is 0 or less has no limit.
std::int32_t TextCapacity(const TConvertInfo& ConvertInfo, TDataType target);

// Stores a produced text into a text target (dtString, dtWideString,
// dtExtString, dtExtWideString) or a memo target (dtMemo, dtWideMemo). The
// value step's status wins over the writer's; a text target's truncation is
// reported as csValueOverflow when overflowStatus is set (memo targets keep
// csStringTruncated).
TConvertStatus StoreText(TConvertInfo& ConvertInfo, TDataType target, const std::string& text,
                         TConvertStatus valueStatus, bool overflowStatus);

// The format text of a date or time text target shortened to the capacity.
std::string FitFormat(const TConvertInfo& ConvertInfo, TDataType target);
// " " and the long-time text of midnight under the settings.
std::string MidnightText(const TFormatSettings& settings);
// "." and the first `digits` (at most `width`) digits of value written with
// `width` digits, zeros on the left; empty for digits <= 0.
std::string FractionText(std::uint32_t value, std::int32_t digits, int width);

// Writes value to Dest when the status allows it (success, or errors
// ignored) and returns the status.
template <class T>
TConvertStatus StoreIf(TConvertInfo& ConvertInfo, const T& value, TConvertStatus status) {
  if (status == csSuccess || ConvertInfo.IgnoreConvertErrors) WriteStored<T>(ConvertInfo.Dest, value);
  return status;
}

// Stores the whole part n of a decimal (already cut toward zero; values
// beyond the 64-bit ranges arrive saturated just past them) into an integer
// target T. A lost fraction is csFractionTruncated; a whole part outside
// T's range is csValueOutOfRange, which outranks a lost fraction (whole
// digits lost), with T's bound on n's side stored under
// IgnoreConvertErrors; without it nothing is written on either status.
template <class T>
TConvertStatus StoreWhole(TConvertInfo& ConvertInfo, __int128 n, bool fraction) {
  static_assert(std::is_integral<T>::value, "integer targets only");
  using TL = std::numeric_limits<T>;
  const __int128 low = TL::min(), high = TL::max();
  // Whole digits lost outrank a lost fraction.
  const TConvertStatus status = (n < low || n > high) ? csValueOutOfRange : fraction ? csFractionTruncated : csSuccess;
  const T value = static_cast<T>(n < low ? low : n > high ? high : n);
  return StoreIf<T>(ConvertInfo, value, status);
}

}  // namespace NumericDateConverters
