// The column readers of a statement's fetch side (bodies of TODBCStatement
// declared in driver/ODBC_Statement.h; the shared rules of
// driver/ODBC_Fetch.h they use): the routines a bound or SQLGetData column
// reads its value with, chosen once per binding (MakeColumnReader,
// PrepareRowReaders), and the value conversions behind them (ReadTextWay,
// ConvertValue, ConvertClientDateTime, ConvertScaledValue, ConvertedState).
//
// Guarantees:
// - Every converter status becomes the column's state through one table
//   (ODBC_Fetch::ConvertStatusState) and is posted for its row and column.
// - A shorter way (a copy, a text writer, a scaled integer or a client
//   date-time written straight) is chosen only where it stands for exactly
//   the column's conversion, and gives its bytes, length and state; where
//   it cannot, the conversion itself runs.
// - A text buffer without room for its terminating zero is never written:
//   the converter writes into scratch memory and only the length is
//   reported.
#include "driver/ODBC_Fetch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "access/JWRecordSet.h"
#include "base/QsTypes.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_DataTypeMapping.h"
#include "driver/ODBC_Parameters.h"
#include "memdata/MemDataUtils.h"
#include "typemap/ClientTimeStamps.h"
#include "typemap/ConverterManager.h"
#include "typemap/DataConverters.h"
#include "typemap/DirectText.h"
#include "typemap/NumericDateConverters.h"
#include "typemap/ScaledIntegers.h"
#include "typemap/TextConverters.h"

namespace ODBC_Fetch {

TSQLState ConvertStatusState(TConvertStatus status) {
  static constexpr TSQLState States[ConvertStatusCount] = {
      ssSuccess,  // csSuccess
      ss01004,    // csBinaryTruncated
      ss01004,    // csStringTruncated
      ss01S07,    // csDataTruncated
      ss01S07,    // csFractionTruncated
      ss07006,    // csInvalidBinaryValue
      ss07006,    // csInvalidBlobValue
      ss07006,    // csInvalidDataMapping
      ss22003,    // csInvalidValueScale
      ss22003,    // csValueOverflow
      ss22003,    // csValueOutOfRange
      ss22018,    // csInvalidBooleanValue
      ss22018,    // csInvalidGUIDValue
      ss22018,    // csInvalidIntervalValue
      ss22007,    // csInvalidDateTimeValue: not a valid date, time or time stamp
      ss22007,    // csInvalidSQLTimeStampValue
      ss22018,    // csInvalidIntegerValue
      ss22018,    // csInvalidNumericValue
      ss22018,    // csInvalidCharacterValue
  };
  return status < ConvertStatusCount ? States[status] : ss07006;
}

bool CanReadColumnDirectly(TDataType fieldType, int fieldLength, int fieldScale, TDataType appType,
                           std::int64_t appCapacity, int appPrecision, int appScale, bool piecewise,
                           bool fetchIntoAppBuffers) {
  const bool fits = !piecewise && fieldLength <= appCapacity;
  if (((fieldType == dtString || fieldType == dtExtString) && appType == dtString) ||
      ((fieldType == dtWideString || fieldType == dtExtWideString) && appType == dtWideString) ||
      (fieldType == dtBytes && appType == dtBytes))
    return fits;
  if (fetchIntoAppBuffers && (fieldType == dtVarBytes || fieldType == dtExtVarBytes) && appType == dtBytes)
    return fits;
  const bool packed = fieldType == dtPackedDecimal || fieldType == dtPackedDecimal2;
  if (fieldType == appType) return packed ? appPrecision == fieldLength && appScale == fieldScale : true;
  if (packed && (appType == dtPackedDecimal || appType == dtPackedDecimal2))
    return appPrecision == fieldLength && appScale == fieldScale;
  return fieldType == dtBool && (appType == dtInt16 || appType == dtUInt16);
}

std::int64_t ReportedLength(TDataType dataType, std::int64_t units, std::int64_t fixedSize) {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtMemo:
    case dtBlob: return units;
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo: return units * 2;
    default: return fixedSize;
  }
}

}  // namespace ODBC_Fetch

namespace {

// The scaled integer of bytes (2, 4 or 8) bytes at value.
std::int64_t ScaledValue(const void* value, int bytes) {
  const auto* p = static_cast<const std::uint8_t*>(value);
  switch (bytes) {
    case 2: return MemDataUtils::Load<std::int16_t>(p);
    case 4: return MemDataUtils::Load<std::int32_t>(p);
    default: return MemDataUtils::Load<std::int64_t>(p);
  }
}

// The client's time stamp at value.
ClientTimeStamps::TClientTimeStamp ClientStampAt(const void* value) {
  const auto* p = static_cast<const std::uint8_t*>(value);
  return {MemDataUtils::Load<std::int32_t>(p), MemDataUtils::Load<std::uint32_t>(p + 4)};
}

// The client's time stamp whose stored date-time (ClientTimeStamps::
// ToDateTime) is value, bit for bit; false where no stamp gives it (a
// value a record store row got from elsewhere than the client's stamp, a
// day far outside the calendar). ToDateTime moves the time of day away
// from day 0, so the day is the value cut towards zero and the time of
// day what is left, both exact; the check back makes the answer exact
// whatever the rounding of the time.
bool StampOfDateTime(TDateTime value, ClientTimeStamps::TClientTimeStamp& stamp) {
  using ClientTimeStamps::TimeUnitsPerDay;
  if (!(value > -4.0e6 && value < 4.0e6)) return false;  // NaN too
  const auto day = static_cast<std::int64_t>(value);
  const double fraction = value >= 0 ? value - static_cast<double>(day) : static_cast<double>(day) - value;
  const auto time = static_cast<std::uint32_t>(fraction * static_cast<double>(TimeUnitsPerDay) + 0.5);
  if (time >= TimeUnitsPerDay) return false;
  const ClientTimeStamps::TClientTimeStamp found{static_cast<std::int32_t>(day - ClientTimeStamps::DateTimeDayOffset),
                                                 time};
  const TDateTime back = ClientTimeStamps::ToDateTime(found);
  if (std::memcmp(&back, &value, sizeof back) != 0) return false;
  stamp = found;
  return true;
}

using ClientTimeStamps::TClientForm;

// The date-time the record store would hold for a value kept in the
// client's form.
TDateTime ClientDateTimeAt(TClientForm form, const void* value) {
  const auto* p = static_cast<const std::uint8_t*>(value);
  switch (form) {
    case TClientForm::Date: return ClientTimeStamps::DateToDateTime(MemDataUtils::Load<std::int32_t>(p));
    case TClientForm::Time: return ClientTimeStamps::TimeToDateTime(MemDataUtils::Load<std::uint32_t>(p));
    default: return ClientTimeStamps::ToDateTime(ClientStampAt(value));
  }
}

// Whether a value kept in the client's form goes straight into the ODBC
// structure of the target appType (time stamp, date, time).
bool IsClientStructure(TClientForm form, TDataType appType) {
  switch (form) {
    case TClientForm::TimeStamp: return appType == dtSQLTimeStamp;
    case TClientForm::Date: return appType == dtPackedDate;
    case TClientForm::Time: return appType == dtPackedTime;
    default: return false;
  }
}

// The general routine whose text ClientTimeStamps::WriteDriverText writes
// for a value of form into 8-bit text.
TConvertProcedure ClientTextRoutine(TClientForm form) {
  switch (form) {
    case TClientForm::TimeStamp: return &TDataConverters::DateTimeToString;
    case TClientForm::Date: return &TDataConverters::DateToString;
    case TClientForm::Time: return &TDataConverters::TimeToString;
    default: return nullptr;
  }
}

// Whether routine is the general routine of a signed integer column of
// type into 8-bit text (the digits DirectText::WriteInt writes).
bool IsIntegerTextRoutine(TDataType type, TConvertProcedure routine) {
  switch (type) {
    case dtInt16: return routine == &TDataConverters::Int16ToString;
    case dtInt32: return routine == &TDataConverters::Int32ToString;
    case dtInt64: return routine == &TDataConverters::Int64ToString;
    default: return false;
  }
}

// Whether routine is the same-width copy of an 8-bit text column of type
// into 8-bit text.
bool IsStoredTextRoutine(TDataType type, TConvertProcedure routine) {
  switch (type) {
    case dtString: return routine == &TDataConverters::StringToString;
    case dtExtString: return routine == &TDataConverters::ExtStringToString;
    default: return false;
  }
}

// The way of a reader whose values go through routine (a converter of the
// column's type into the reader's AppType): a text way where the reader's
// target is 8-bit text and routine is exactly the routine the way stands in
// for (the date-time writers also only under the driver's layouts, the
// scaled-integer text only where the column's scale is the scaled
// integer's, which TryConvert's text asks for); General otherwise.
TReadWay ConverterWay(const TColumnReader& reader, TDataType type, TConvertProcedure routine) {
  if (reader.ScaledBytes != 0) {
    // TryConvert's scales.
    if (reader.ScaledScale < 0 || reader.ScaledScale > 18) return TReadWay::General;
    if (reader.AppType == dtFloat) return TReadWay::ScaledFloat;
    if (reader.AppType == dtPackedDecimal || reader.AppType == dtPackedDecimal2) return TReadWay::ScaledNumeric;
    return (reader.AppType == dtString || reader.AppType == dtWideString) && reader.ScaledScale == reader.Field->Scale
               ? TReadWay::ScaledText
               : TReadWay::General;
  }
  if (reader.AppType != dtString) return TReadWay::General;
  if (reader.ClientForm != TClientForm::None)
    return routine == ClientTextRoutine(reader.ClientForm) && DirectText::IsDriverLayout(*reader.FormatSettings)
               ? TReadWay::ClientText
               : TReadWay::General;
  if (IsIntegerTextRoutine(type, routine)) return TReadWay::IntegerText;
  if (type == dtFloat && routine == &TDataConverters::FloatToString) return TReadWay::FloatText;
  if (IsStoredTextRoutine(type, routine)) return TReadWay::StoredText;
  return TReadWay::General;
}

// The signed integer of type at value.
std::int64_t IntegerAt(TDataType type, const void* value) {
  const auto* p = static_cast<const std::uint8_t*>(value);
  switch (type) {
    case dtInt16: return MemDataUtils::Load<std::int16_t>(p);
    case dtInt32: return MemDataUtils::Load<std::int32_t>(p);
    default: return MemDataUtils::Load<std::int64_t>(p);
  }
}

// The date-time the converters take (milliseconds) as the ODBC time-stamp
// structure, for a time stamp read as binary data (StampSource).
TConvertStatus StampStructureOf(const void* internal, TSQLTimeStamp& stamp) {
  TConvertInfo info;
  info.Source = internal;
  info.SourceLen = 8;
  info.Dest = &stamp;
  info.DestLen = static_cast<std::int32_t>(sizeof stamp);
  return TDataConverters::DateTimeToSQLTimeStamp(info);
}

// A scratch target for a converter when the application's buffer cannot
// hold even the terminating zero: nothing reaches the application's memory.
// Left uninitialised: it is written only in the rare case it is used.
struct TScratch {
  alignas(8) std::uint8_t Bytes[64];
};

// An 8-byte aligned copy of a stored value when it does not lie on an
// 8-byte boundary.
class TAlignedCopy {
 public:
  void* Of(void* value, std::size_t bytes) {
    if (reinterpret_cast<std::uintptr_t>(value) % 8 == 0) return value;
    std::uint64_t* target = Inline;
    if (bytes + 8 > sizeof Inline) {
      Copy.assign((bytes + 7) / 8 + 1, 0);
      target = Copy.data();
    } else {
      Inline[bytes / 8] = 0;
    }
    std::memcpy(target, value, bytes);
    return target;
  }

 private:
  std::uint64_t Inline[8];  // small values (numbers, references) need no heap memory
  std::vector<std::uint64_t> Copy;
};

// The bytes of a stored value: the characters or bytes of a value with a
// length word (and its terminating zero), the storage size otherwise.
std::size_t ValueBytes(const TFieldDesc& field, std::int32_t length, TJWRecordSet& recordSet) {
  switch (field.DataType()) {
    case dtString: return static_cast<std::size_t>(length) + 1;
    case dtWideString: return (static_cast<std::size_t>(length) + 1) * 2;
    case dtBytes:
    case dtVarBytes: return static_cast<std::size_t>(length) + 2;
    case dtExtString:
    case dtExtWideString:
    case dtExtBytes:
    case dtExtVarBytes: return sizeof(void*);
    default:
      // Blob and object values are references; the rest their storage size.
      if (field.IsComplex()) return sizeof(void*);
      return static_cast<std::size_t>(std::max(recordSet.GetBufferSize(field.DataType(), field.Length), 1));
  }
}

// The length reported for a fixed-size target: the size of its C type,
// or, where the C type names none (SQL_C_DEFAULT), the stored size of the
// kind the value is given in.
std::int64_t FixedTargetLength(TJWRecordSet& recordSet, const TAppDesc& ard, TDataType kind) {
  const int size = ODBC_DataTypeMapping::GetCTypeSize(ard.GetConciseType());
  return size > 0 ? size : recordSet.GetBufferSize(kind, static_cast<int>(ard.GetValueSize()));
}

// ConvertedState's success of a fixed-size target (a structure, a
// number): the source length left and the target's fixed length reported.
inline TSQLState FixedDelivered(const TColumnReader& reader, std::int32_t sourceLength, SQLLEN* lengthPtr,
                                    std::int64_t& sourceRemaining) {
  sourceRemaining = std::max<std::int32_t>(sourceLength, 0);
  if (lengthPtr != nullptr) *lengthPtr = reader.FixedLength;
  return ssSuccess;
}

// The conversion of one value of the reader's column: the source set by the
// caller, the destination the application's buffer or the reader's scratch
// space, conversion errors reported through the status.
TConvertInfo ReaderConvertInfo(const TColumnReader& reader, TStringHeap* heap, void* dest, TScratch& scratch,
                               std::int64_t sourceOffset, std::int32_t sourceLength) {
  TConvertInfo info;
  info.StringHeap = heap;
  info.SourceOffset = static_cast<std::int32_t>(std::min<std::int64_t>(sourceOffset, std::numeric_limits<std::int32_t>::max()));
  info.SourceLen = sourceLength;
  info.SourceScale = reader.Field->Scale;
  info.Dest = reader.Scratch ? static_cast<void*>(scratch.Bytes) : dest;
  info.DestOffset = 0;
  info.DestLen = reader.DestLen;
  info.DestScale = reader.DestScale;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = reader.FormatSettings;
  info.Charset = reader.Field->TextCharset;
  info.OdbcRules = true;
  return info;
}

}  // namespace

using MemDataUtils::Load;
using MemDataUtils::LoadPtr;

// ---- Column reader routines ----

TSQLState ReadNoColumn(TODBCStatement& /*statement*/, const TColumnReader& /*reader*/, std::uint8_t* /*record*/,
                       std::uint64_t /*index*/, std::int64_t /*sourceOffset*/, std::int64_t& sourceRemaining) {
  sourceRemaining = 0;
  return ssSuccess;
}

// The routines a column reader reads its values with (TColumnReadRoutine):
// Routine<DirectNull, W> makes the NULL test (from the direct road's
// indicator when DirectNull, else by the record set) and finds the row's
// buffers, then W::Value writes the value. One W per way and target kind;
// Direct marks a W of the direct road's rows. Choose sets a reader's two
// routines.
struct TColumnRoutines {
  // The application's buffers of one row, and the row's 1-based number
  // and the column's for the states a way posts.
  struct TTarget {
    void* Dest;
    SQLLEN* LengthPtr;
    std::uint64_t Index;
    std::int64_t Row() const { return static_cast<std::int64_t>(Index) + 1; }
  };

  // A NULL: SQL_NULL_DATA through the indicator, 22002 without one. Out
  // of line, so that the routines' common path keeps a small frame.
  [[gnu::noinline, gnu::cold]] static TSQLState NullValue(TODBCStatement& s, const TColumnReader& r,
                                                          SQLLEN* indicator, std::uint64_t index) {
    if (indicator != nullptr) {
      s.SetParamNull(*r.Ard, index);
      return ssSuccess;
    }
    s.PostRowState(ss22002, static_cast<std::int64_t>(index) + 1, r.Field->FieldNo);
    return ss22002;
  }

  // The NULL test of a record store's row. A column with a plain
  // indicator (NullIndicator: the record set's GetNull reads just that
  // one for it, once the row's values are there) is tested there unless
  // the rows are read by key, where GetNull fetches the row's values
  // first.
  static bool StoredNull(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec) {
    if (r.NullIndicator >= 0 && s.MainRecordSet->GetSmartFetchState() != sfDataByKey)
      return Load<std::int16_t>(rec + r.NullIndicator) == -1;
    return s.MainRecordSet->GetNull(r.Field, rec);
  }

  // The routine of a record store's row: the plain indicator tested
  // inline where StoredNull tests it, else the routine with the record
  // set's test out of line, so that the common path calls nothing before
  // the value and keeps a small frame.
  template <bool DirectNull, class W>
  static TSQLState Routine(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, std::uint64_t index,
                           std::int64_t sourceOffset, std::int64_t& sourceRemaining) {
    if (!DirectNull && (r.NullIndicator < 0 || s.MainRecordSet->GetSmartFetchState() == sfDataByKey))
      return ByRecordSetNull<W>(s, r, rec, index, sourceOffset, sourceRemaining);
    return Body<W>(s, r, rec, index, sourceOffset, sourceRemaining, Load<std::int16_t>(rec + r.NullIndicator) == -1);
  }

  template <class W>
  [[gnu::noinline]] static TSQLState ByRecordSetNull(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec,
                                                     std::uint64_t index, std::int64_t sourceOffset,
                                                     std::int64_t& sourceRemaining) {
    return Body<W>(s, r, rec, index, sourceOffset, sourceRemaining, StoredNull(s, r, rec));
  }

  template <class W>
  [[gnu::always_inline]] static inline TSQLState Body(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec,
                                                      std::uint64_t index, std::int64_t sourceOffset,
                                                      std::int64_t& sourceRemaining, bool isNull) {
    sourceRemaining = 0;
    const std::int64_t step = static_cast<std::int64_t>(index) * r.IndicatorStride;
    SQLLEN* indicator = r.Indicator != 0 ? reinterpret_cast<SQLLEN*>(r.Indicator + step) : nullptr;
    if (isNull) return NullValue(s, r, indicator, index);
    // Output only: written, never read (a length shared with it is
    // written over it by the value's routine).
    if (indicator != nullptr) *indicator = 0;
    const TTarget t{reinterpret_cast<void*>(r.Data + static_cast<std::int64_t>(index) * r.DataStride),
                    r.OctetLength != 0 ? reinterpret_cast<SQLLEN*>(r.OctetLength + step) : nullptr, index};
    return W::Value(s, r, rec, t, sourceOffset, sourceRemaining);
  }

  // The source length ConvertValue hands the general routine.
  static std::int32_t SourceLength(const TFieldDesc& field, const std::uint8_t* rec) {
    return field.HasValueLen() ? Load<std::uint16_t>(rec + field.Offset) : static_cast<std::int32_t>(field.Length);
  }

  // ---- Ways ----

  struct Refused {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t*, const TTarget& t, std::int64_t,
                           std::int64_t&) {
      s.PostRowState(ss07006, t.Row(), r.Field->FieldNo);
      return ss07006;
    }
  };

  // The conversion's routine (a date-time in the client's form on the
  // direct road through ConvertClientDateTime).
  template <bool Direct>
  struct General {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      if (Direct && r.ClientForm != TClientForm::None)
        return s.ConvertClientDateTime(r, rec + r.Field->DataOffset, r.Field->Length, t.Dest, t.LengthPtr, offset,
                                       remaining, t.Row(), r.Field->FieldNo);
      return s.ConvertValue(r, rec, t.Dest, t.LengthPtr, offset, remaining, t.Row(), r.Field->FieldNo);
    }
  };

  // A text way of both roads (integers, doubles, 8-bit text into 8-bit
  // text).
  template <TReadWay Way>
  struct Text {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      return s.ReadTextWay<Way>(r, rec, SourceLength(*r.Field, rec), t.Dest, t.LengthPtr, offset, remaining,
                                t.Row(), r.Field->FieldNo);
    }
  };

  // The direct road's text of a scaled integer or of a date-time in the
  // client's form (the client's form has the field's length).
  template <TReadWay Way>
  struct DirectRoadText {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      const std::int32_t length = Way == TReadWay::ClientText ? r.Field->Length : SourceLength(*r.Field, rec);
      return s.ReadTextWay<Way>(r, rec, length, t.Dest, t.LengthPtr, offset, remaining, t.Row(), r.Field->FieldNo);
    }
  };

  // A scaled integer into a fixed-size target by Put (true: written), the
  // converter's frame only where Put declines. Bytes: the scaled integer's
  // width (0: the reader's).
  template <class Put, int Bytes = 0>
  struct ScaledFixed {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      if (Put::Write(r, ScaledValue(rec + r.Field->DataOffset, Bytes != 0 ? Bytes : r.ScaledBytes), t.Dest))
        return FixedDelivered(r, SourceLength(*r.Field, rec), t.LengthPtr, remaining);
      return s.ConvertValue(r, rec, t.Dest, t.LengthPtr, offset, remaining, t.Row(), r.Field->FieldNo);
    }
  };

  // On the record store's rows: the packed decimal the store holds for a
  // scaled-integer column, back as the integer of the column's scale
  // (ScaledIntegers::TryFromBcd), into a fixed-size target by Put; the
  // converter's frame, as General's, where the value has more places,
  // does not fit or Put declines. Put gives the packed decimal's
  // converter's bytes for every packed decimal of the value.
  template <class Put>
  struct StoredScaledFixed {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      // TBcd is packed (alignment 1): read in place.
      const TBcd& bcd = *reinterpret_cast<const TBcd*>(rec + r.Field->DataOffset);
      std::int64_t value = 0;
      if (ScaledIntegers::TryFromBcd(bcd, r.ScaledScale, value) && Put::Write(r, value, t.Dest))
        return FixedDelivered(r, SourceLength(*r.Field, rec), t.LengthPtr, remaining);
      return s.ConvertValue(r, rec, t.Dest, t.LengthPtr, offset, remaining, t.Row(), r.Field->FieldNo);
    }
  };

  // TryConvert's double of a scaled integer.
  struct PutDouble {
    static bool Write(const TColumnReader& r, std::int64_t value, void* dest) {
      double d;
      if (!ScaledIntegers::TryDouble(value, r.ScaledScale, d)) return false;
      std::memcpy(dest, &d, sizeof d);
      return true;
    }
  };

  // TryConvert's numeric structure of a scaled integer, with the target's
  // precision (DestLen) and scale.
  struct PutNumeric {
    static bool Write(const TColumnReader& r, std::int64_t value, void* dest) {
      TSqlNumeric numeric;
      if (!ScaledIntegers::TryNumeric(value, r.ScaledScale, r.DestLen, r.DestScale, numeric)) return false;
      std::memcpy(dest, &numeric, sizeof numeric);
      return true;
    }
  };

  // The same structure by the reader's numeric writer, where it takes the
  // column's scale and the target.
  struct PutByNumericWriter {
    static bool Write(const TColumnReader& r, std::int64_t value, void* dest) { return r.Numeric.Write(value, dest); }
  };

  // On the direct road: a time stamp in the client's form into the ODBC
  // time-stamp structure (ConvertClientDateTime's structure, without its
  // frame); a stamp outside the calendar or one day as the general way.
  struct ClientStampStructure {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      TSQLTimeStamp ts;
      if (ClientTimeStamps::ToSQLTimeStamp(ClientStampAt(rec + r.Field->DataOffset), ts)) {
        std::memcpy(t.Dest, &ts, sizeof ts);
        return FixedDelivered(r, r.Field->Length, t.LengthPtr, remaining);
      }
      return General<true>::Value(s, r, rec, t, offset, remaining);
    }
  };

  // On the record store's rows: a stored date-time into the ODBC
  // time-stamp structure, the date-time routine's structure
  // (TryDateTimeToSQLTimeStamp) without the converter's frame; a value the
  // routine does not convert cleanly as the general way. Chosen only while
  // that routine is the column's conversion (StoredStampRoutine).
  struct StoredStampStructure {
    static TSQLState Value(TODBCStatement& s, const TColumnReader& r, std::uint8_t* rec, const TTarget& t,
                           std::int64_t offset, std::int64_t& remaining) {
      const TFieldDesc& field = *r.Field;
      TSQLTimeStamp ts;
      // A value that is exactly the stored form of a client's stamp (every
      // value the client delivered) by the forward-only road's routine,
      // which gives the converter's structure for that stamp's stored form.
      ClientTimeStamps::TClientTimeStamp stamp;
      if (!field.HasParent() && StampOfDateTime(Load<double>(rec + field.DataOffset), stamp) &&
          ClientTimeStamps::ToSQLTimeStamp(stamp, ts)) {
        std::memcpy(t.Dest, &ts, sizeof ts);
        return FixedDelivered(r, SourceLength(field, rec), t.LengthPtr, remaining);
      }
      // Any other value from an aligned copy, handed over in the
      // converters' form (milliseconds), as ConvertValue hands it.
      const std::uint64_t stored = Load<std::uint64_t>(rec + field.DataOffset);
      std::uint64_t internal = 0;
      if (TJWRecordSet::ToInternalDateTimeValue(&stored, field.DataType(), field.HasParent(), internal) &&
          TDataConverters::TryDateTimeToSQLTimeStamp(Load<double>(&internal), ts)) {
        std::memcpy(t.Dest, &ts, sizeof ts);
        return FixedDelivered(r, SourceLength(field, rec), t.LengthPtr, remaining);
      }
      return General<false>::Value(s, r, rec, t, offset, remaining);
    }
  };

  // Whether the reader's conversion of a column of type is the date-time
  // -> SQL time-stamp routine, which StoredStampStructure stands in for.
  static bool StoredStampRoutine(const TColumnReader& r, TDataType type) {
    return type == dtDateTime && r.Conversion != nullptr && !r.Conversion->Direct &&
           r.Conversion->Converter != nullptr &&
           r.Conversion->Converter->GetDataConverter == &TDataConverters::DateTimeToSQLTimeStamp;
  }

  // ---- Copies of a value stored in the application's form ----

  // The length reported for a copied value of units characters or bytes.
  static void CopyDelivered(const TColumnReader& r, std::int64_t units, SQLLEN* lengthPtr) {
    if (lengthPtr != nullptr) *lengthPtr = ODBC_Fetch::ReportedLength(r.CopyReported, units, r.CopyLength);
  }
  // The length reported for a copied value without a length of its own
  // (ChooseCopy leaves CopyLength at what ReportedLength gives for it).
  static void FixedCopyDelivered(const TColumnReader& r, SQLLEN* lengthPtr) {
    if (lengthPtr != nullptr) *lengthPtr = r.CopyLength;
  }

  // Text already in the application's form: Unit bytes a character (1 or
  // 2), held in the record or, for the Ext kinds, outside it through the
  // pointer the record holds; a terminating zero character follows.
  template <TDataType Type, int Unit>
  struct CopyText {
    static TSQLState Value(TODBCStatement&, const TColumnReader& r, std::uint8_t* rec, const TTarget& t, std::int64_t,
                           std::int64_t&) {
      const TFieldDesc& field = *r.Field;
      const std::uint8_t* data = rec + field.DataOffset;
      const std::uint16_t storedLength = field.HasValueLen() ? Load<std::uint16_t>(rec + field.Offset) : 0;
      const std::uint8_t* text =
          Type == dtExtString || Type == dtExtWideString ? static_cast<const std::uint8_t*>(LoadPtr(data)) : data;
      const std::int64_t units = text != nullptr ? storedLength : 0;
      if (units > 0) std::memcpy(t.Dest, text, static_cast<std::size_t>(units) * Unit);
      std::memset(static_cast<std::uint8_t*>(t.Dest) + units * Unit, 0, Unit);
      CopyDelivered(r, units, t.LengthPtr);
      return ssSuccess;
    }
  };

  struct CopyBytes {
    static TSQLState Value(TODBCStatement&, const TColumnReader& r, std::uint8_t* rec, const TTarget& t, std::int64_t,
                           std::int64_t&) {
      const TFieldDesc& field = *r.Field;
      const std::int64_t units = field.HasValueLen() ? Load<std::uint16_t>(rec + field.Offset) : 0;
      if (units > 0) std::memcpy(t.Dest, rec + field.DataOffset, static_cast<std::size_t>(units));
      CopyDelivered(r, units, t.LengthPtr);
      return ssSuccess;
    }
  };

  // A fixed-size value of Bytes bytes (0: the reader's CopyBytes).
  template <int Bytes>
  struct CopyFixed {
    static TSQLState Value(TODBCStatement&, const TColumnReader& r, std::uint8_t* rec, const TTarget& t, std::int64_t,
                           std::int64_t&) {
      const std::uint8_t* data = rec + r.Field->DataOffset;
      if (Bytes != 0)
        std::memcpy(t.Dest, data, static_cast<std::size_t>(Bytes));
      else
        std::memcpy(t.Dest, data, static_cast<std::size_t>(r.CopyBytes));
      FixedCopyDelivered(r, t.LengthPtr);
      return ssSuccess;
    }
  };

  // On the direct road: the packed decimal the record store would hold
  // for a scaled integer.
  struct CopyScaled {
    static TSQLState Value(TODBCStatement&, const TColumnReader& r, std::uint8_t* rec, const TTarget& t, std::int64_t,
                           std::int64_t&) {
      TBcd bcd;
      ScaledIntegers::ToBcd(ScaledValue(rec + r.Field->DataOffset, r.ScaledBytes), r.ScaledScale, bcd);
      std::memcpy(t.Dest, &bcd, static_cast<std::size_t>(std::min<std::int64_t>(r.CopyBytes, sizeof bcd)));
      FixedCopyDelivered(r, t.LengthPtr);
      return ssSuccess;
    }
  };

  // On the direct road: the date-time the record store would hold for a
  // value in the client's form.
  struct CopyClientDateTime {
    static TSQLState Value(TODBCStatement&, const TColumnReader& r, std::uint8_t* rec, const TTarget& t, std::int64_t,
                           std::int64_t&) {
      const TDateTime value = ClientDateTimeAt(r.ClientForm, rec + r.Field->DataOffset);
      std::memcpy(t.Dest, &value, static_cast<std::size_t>(std::min<std::int64_t>(r.CopyBytes, sizeof value)));
      FixedCopyDelivered(r, t.LengthPtr);
      return ssSuccess;
    }
  };

  // ---- Choosing ----

  // The reader's routines: Store for the record store's rows, Direct for
  // the direct road's.
  template <class Store, class Direct>
  static void Set(TColumnReader& r) {
    r.Read[0] = &Routine<false, Store>;
    r.Read[1] = r.NullIndicator >= 0 ? &Routine<true, Direct> : &Routine<false, Direct>;
  }

  // The routines of a copy of a value of type stored as it is.
  static void ChooseCopy(TColumnReader& r, TDataType type) {
    switch (type) {
      case dtString: return Set<CopyText<dtString, 1>, CopyText<dtString, 1>>(r);
      case dtExtString: return Set<CopyText<dtExtString, 1>, CopyText<dtExtString, 1>>(r);
      case dtWideString: return Set<CopyText<dtWideString, 2>, CopyText<dtWideString, 2>>(r);
      case dtExtWideString: return Set<CopyText<dtExtWideString, 2>, CopyText<dtExtWideString, 2>>(r);
      case dtBytes: return Set<CopyBytes, CopyBytes>(r);
      default: break;
    }
    // A value without a length of its own reports what ReportedLength
    // gives for no units.
    r.CopyLength = ODBC_Fetch::ReportedLength(r.CopyReported, 0, r.CopyLength);
    if (r.ScaledBytes != 0) {
      switch (r.CopyBytes) {
        case 4: return Set<CopyFixed<4>, CopyScaled>(r);
        case 8: return Set<CopyFixed<8>, CopyScaled>(r);
        default: return Set<CopyFixed<0>, CopyScaled>(r);
      }
    }
    if (r.ClientForm != TClientForm::None) {
      switch (r.CopyBytes) {
        case 4: return Set<CopyFixed<4>, CopyClientDateTime>(r);
        case 8: return Set<CopyFixed<8>, CopyClientDateTime>(r);
        default: return Set<CopyFixed<0>, CopyClientDateTime>(r);
      }
    }
    switch (r.CopyBytes) {
      case 4: return Set<CopyFixed<4>, CopyFixed<4>>(r);
      case 8: return Set<CopyFixed<8>, CopyFixed<8>>(r);
      default: return Set<CopyFixed<0>, CopyFixed<0>>(r);
    }
  }

  // The routines of a reader whose way is set (type: the column's).
  static void Choose(TColumnReader& r, TDataType type) {
    if (r.Data == 0) {
      r.Read[0] = r.Read[1] = &ReadNoColumn;
      return;
    }
    switch (r.Way) {
      case TReadWay::Copy: return ChooseCopy(r, type);
      case TReadWay::Refused: return Set<Refused, Refused>(r);
      case TReadWay::IntegerText: return Set<Text<TReadWay::IntegerText>, Text<TReadWay::IntegerText>>(r);
      case TReadWay::FloatText: return Set<Text<TReadWay::FloatText>, Text<TReadWay::FloatText>>(r);
      case TReadWay::StoredText: return Set<Text<TReadWay::StoredText>, Text<TReadWay::StoredText>>(r);
      case TReadWay::ScaledText: return Set<General<false>, DirectRoadText<TReadWay::ScaledText>>(r);
      case TReadWay::ClientText: return Set<General<false>, DirectRoadText<TReadWay::ClientText>>(r);
      case TReadWay::ScaledFloat: return Set<StoredScaledFixed<PutDouble>, ScaledFixed<PutDouble>>(r);
      case TReadWay::ScaledNumeric:
        r.NumericWriter = r.Numeric.Prepare(r.ScaledScale, r.DestLen, r.DestScale);
        if (!r.NumericWriter) return Set<StoredScaledFixed<PutNumeric>, ScaledFixed<PutNumeric>>(r);
        switch (r.ScaledBytes) {
          case 2: return Set<StoredScaledFixed<PutByNumericWriter>, ScaledFixed<PutByNumericWriter, 2>>(r);
          case 4: return Set<StoredScaledFixed<PutByNumericWriter>, ScaledFixed<PutByNumericWriter, 4>>(r);
          default: return Set<StoredScaledFixed<PutByNumericWriter>, ScaledFixed<PutByNumericWriter, 8>>(r);
        }
      default:
        if (StoredStampRoutine(r, type)) {
          if (r.ClientStructure && r.ClientForm == TClientForm::TimeStamp)
            return Set<StoredStampStructure, ClientStampStructure>(r);
          return Set<StoredStampStructure, General<true>>(r);
        }
        if (r.ClientStructure && r.ClientForm == TClientForm::TimeStamp)
          return Set<General<false>, ClientStampStructure>(r);
        return Set<General<false>, General<true>>(r);
    }
  }
};

TColumnReader TODBCStatement::MakeColumnReader(TAppDesc& ard, TIRDesc& ird,
                                               const TColumnConversion& conversion) const {
  TColumnReader reader;
  reader.Ard = &ard;
  reader.Field = ird.GetField();
  reader.Conversion = &conversion;
  if (ard.DataPtr == nullptr || reader.Field == nullptr) return reader;
  // Row 0 of each array with the bind offset; the rows follow by stride
  // (the bind type for row-wise binding, else the octet length for data
  // and the size of a length for indicators).
  const TODBCDescriptors* owner = ard.GetOwner();
  const std::int64_t bindType = owner != nullptr ? owner->BindType : 0;
  const std::intptr_t offset = owner != nullptr && owner->BindOffsetPtr != nullptr ? *owner->BindOffsetPtr : 0;
  auto address = [offset](const void* base) {
    return base != nullptr ? reinterpret_cast<std::intptr_t>(base) + offset : std::intptr_t(0);
  };
  reader.Data = address(ard.DataPtr);
  reader.DataStride = bindType != 0 ? bindType : ard.GetOctetLength();
  reader.Indicator = address(ard.IndicatorPtr);
  reader.OctetLength = address(ard.OctetLengthPtr);
  reader.IndicatorStride = bindType != 0 ? bindType : static_cast<std::int64_t>(sizeof(SQLLEN));
  reader.AppType = ard.GetDataType();
  const TFieldDesc& field = *reader.Field;
  int scaledBytes = 0, scaledScale = 0;
  if (field.DataType() == dtFMTBCD && ScaledIntegerForm(field, scaledBytes, scaledScale)) {
    reader.ScaledBytes = static_cast<std::int8_t>(scaledBytes);
    reader.ScaledScale = static_cast<std::int8_t>(scaledScale);
  }
  const TDataType type = field.DataType();
  if (type == dtDateTime || type == dtDate || type == dtTime) {
    reader.ClientForm = ClientDateTimeForm(field);
    reader.ClientStructure = IsClientStructure(reader.ClientForm, reader.AppType);
  }
  reader.NullIndicator = DirectNullIndicator(field);
  // The size reported for a fixed-size target is asked for only when a
  // length is written and the target is not text or bytes.
  const bool fixedLength = reader.OctetLength != 0 &&
                           ODBC_Fetch::ReportedLength(reader.AppType, 1, 0) == 0;
  if (conversion.Converter != nullptr) {
    const SQLSMALLINT concise = ard.GetConciseType();
    std::int64_t capacity =
        concise == SQL_C_NUMERIC || concise == SQL_DECIMAL ? ard.GetPrecision() : ard.GetValueSize();
    // A text buffer too small for its terminating zero gets nothing: the
    // converter writes into scratch memory and only the length is reported.
    if ((reader.AppType == dtString || reader.AppType == dtWideString) && capacity < 0) {
      capacity = 0;
      reader.Scratch = true;
    }
    reader.DestLen = static_cast<std::int32_t>(std::min<std::int64_t>(capacity, std::numeric_limits<std::int32_t>::max()));
    reader.DestScale = ard.GetScale();
    if (fixedLength) reader.FixedLength = FixedTargetLength(*MainRecordSet, ard, reader.AppType);
    reader.FormatSettings = &GetODBCConnection()->Values().Format();
    // The connection's settings stay as they were at connect; the text
    // writers stand in only for the general routines whose text they write.
    reader.Separator = reader.FormatSettings->DecimalSeparator;
    reader.Way = ConverterWay(reader, type, conversion.Converter->GetDataConverter);
    TColumnRoutines::Choose(reader, type);
    return reader;
  }
  reader.Way = conversion.Direct ? TReadWay::Copy : TReadWay::Refused;
  // A value copied as it is stored.
  const bool counted = type == dtString || type == dtExtString || type == dtWideString || type == dtExtWideString ||
                       type == dtBytes;
  if (!counted) {
    const std::int64_t size = MainRecordSet->GetBufferSize(type, field.Length);
    reader.CopyBytes = ard.GetValueSize() > 0 ? std::min(ard.GetValueSize(), size) : size;
  }
  const TDataType reported = ard.GetConciseType() == SQL_C_DEFAULT ? type : ard.GetDataType();
  reader.CopyReported =
      reported == dtExtString ? dtString : reported == dtExtWideString ? dtWideString : reported;
  if (reader.OctetLength != 0 && ODBC_Fetch::ReportedLength(reader.CopyReported, 1, 0) == 0)
    reader.CopyLength = FixedTargetLength(*MainRecordSet, ard, reported);
  TColumnRoutines::Choose(reader, type);
  return reader;
}

void TODBCStatement::PrepareRowReaders() {
  const int count = std::max(std::min(ImplicitIRD->GetCount(), CurrentARD->GetCount()), 0);
  ColumnReads.EnsureColumns(static_cast<std::size_t>(count));
  // The readers of the last rowset serve again while nothing they were
  // made from changed: made once per binding, not per fetch. Every call
  // that changes an application record marks it Changed, the fetch applies
  // changed records (CheckBoundColumns) before it gets here, and applying
  // one counts as a change of the bindings; describing the columns anew
  // drops the readers. The descriptor, the column count, the bind type and
  // the bind offset (the application may move it between fetches without
  // a call) are compared here.
  const std::int64_t bindType = CurrentARD->BindType;
  const std::int64_t bindOffset = CurrentARD->BindOffsetPtr != nullptr ? *CurrentARD->BindOffsetPtr : 0;
  if (ColumnReads.ReadersMadeFrom(CurrentARD, count, bindType, bindOffset)) return;
  ColumnReads.KeepReaderState(CurrentARD, count, bindType, bindOffset);
  ColumnReads.ClearReaders(static_cast<std::size_t>(count));
  for (int c = 1; c <= count; ++c) {
    // Records of an ARD are application records and those of an IRD
    // result-column records.
    auto* ard = static_cast<TAppDesc*>(CurrentARD->RecordAt(c));
    if (ard == nullptr || ard->DataPtr == nullptr) continue;
    ColumnReads.AddReader(MakeColumnReader(*ard, *static_cast<TIRDesc*>(ImplicitIRD->GetRecord(c)),
                                           ColumnReads.Conversion(static_cast<std::size_t>(c))));
  }
}

void TODBCStatement::PostRowState(TSQLState state, std::int64_t row, std::int32_t column) {
  if (state != ssSuccess) AddError(row, column, state, std::string());
}

TSQLState TODBCStatement::ReadColumn(TAppDesc& ard, TIRDesc& ird, const TColumnConversion& conversion, void* record,
                                     std::uint64_t index, std::int64_t sourceOffset, std::int64_t& sourceRemaining) {
  sourceRemaining = 0;
  if (ard.DataPtr == nullptr) return ssSuccess;
  return ReadColumnWith(MakeColumnReader(ard, ird, conversion), record, index, sourceOffset, sourceRemaining);
}

template <TReadWay Way>
TSQLState TODBCStatement::ReadTextWay(const TColumnReader& reader, const std::uint8_t* rec, std::int32_t sourceLength,
                                      void* dest, SQLLEN* lengthPtr, std::int64_t sourceOffset,
                                      std::int64_t& sourceRemaining, std::int64_t row, std::int32_t column) {
  const TFieldDesc& field = *reader.Field;
  const std::uint8_t* value = rec + field.DataOffset;
  // A text target without room for its NUL gets nothing (the general
  // routines write into scratch memory then).
  char* target = reader.Scratch ? nullptr : static_cast<char*>(dest);
  char text[DirectText::MaxBufferText];
  std::int32_t length = 0;
  std::int32_t sourceLen = 0;
  TConvertStatus status = csSuccess;
  switch (Way) {
    case TReadWay::StoredText: {
      // The same-width copy of the stored characters from the read's offset
      // on (a heap-held value without characters is empty).
      const char* chars = field.DataType() == dtExtString ? static_cast<const char*>(LoadPtr(value))
                                                          : reinterpret_cast<const char*>(value);
      const std::int32_t offset =
          static_cast<std::int32_t>(std::min<std::int64_t>(sourceOffset, std::numeric_limits<std::int32_t>::max()));
      status = DirectText::CopyText(chars, chars != nullptr ? sourceLength : 0, offset, target, reader.DestLen,
                                    sourceLen);
      break;
    }
    case TReadWay::ScaledText: {
      // TryConvert's text: the whole text at offset 0 when it fits (UTF-16
      // text one unit a character), else the general way.
      const bool wide = reader.AppType == dtWideString;
      if (sourceOffset != 0 || target == nullptr ||
          !ScaledIntegers::TryText(ScaledValue(value, reader.ScaledBytes), reader.ScaledScale, reader.Separator,
                                   wide ? text : target, reader.DestLen, sourceLen))
        return ConvertScaledValue(reader, ScaledValue(value, reader.ScaledBytes), sourceLength, dest, lengthPtr,
                                  sourceOffset, sourceRemaining, row, column);
      if (wide) {
        // Unit by unit through memcpy: the buffer may sit at an odd address.
        auto* units = static_cast<unsigned char*>(dest);
        for (std::int32_t i = 0; i <= sourceLen; ++i) {
          const WideChar unit = static_cast<unsigned char>(text[i]);
          std::memcpy(units + static_cast<std::size_t>(i) * sizeof unit, &unit, sizeof unit);
        }
        sourceRemaining = sourceLen;
        if (lengthPtr != nullptr) *lengthPtr = static_cast<SQLLEN>(sourceLen) * 2;
        return ssSuccess;
      }
      break;
    }
    case TReadWay::FloatText: {
      // FloatToString's text and status; a later piece (after a cut) goes
      // on at the read's offset, judged by its copy alone.
      // A text with an exponent that is cut goes without it.
      length = DirectText::WriteRoundTripFloat(Load<double>(value), reader.Separator, text);
      const char* chars = text;
      std::string fixed;
      if (DirectText::FixedNumberText(text, length, reader.DestLen,
                                      static_cast<std::int32_t>(std::min<std::int64_t>(sourceOffset, std::numeric_limits<std::int32_t>::max())),
                                      reader.Separator, fixed)) {
        chars = fixed.data();
        length = static_cast<std::int32_t>(fixed.size());
      }
      const std::int32_t offset = static_cast<std::int32_t>(std::min<std::int64_t>(sourceOffset, length));
      const TConvertStatus before =
          offset > 0 ? csSuccess : DirectText::NumberTextStatus(chars, length, reader.DestLen, reader.Separator);
      status = DirectText::CopyText(chars, length, offset, target, reader.DestLen, sourceLen);
      if (before != csSuccess) status = before;
      break;
    }
    case TReadWay::IntegerText:
    case TReadWay::ClientText: {
      // The integer and date-time routines report a text too long for the
      // target as an overflow, except a time stamp's cut in its fraction; a
      // later piece (after such a cut) goes on at the read's offset.
      length = Way == TReadWay::IntegerText
                   ? DirectText::WriteInt(IntegerAt(field.DataType(), value), text)
                   : ClientTimeStamps::WriteDriverText(reader.ClientForm, value, field.Scale, text);
      if (length < 0)
        return ConvertClientDateTime(reader, value, sourceLength, dest, lengthPtr, sourceOffset, sourceRemaining, row,
                                     column);
      const std::int32_t offset = static_cast<std::int32_t>(std::min<std::int64_t>(sourceOffset, length));
      status = DirectText::DateTimeTextStatus(
          DirectText::CopyText(text, length, offset, target, reader.DestLen, sourceLen),
          Way == TReadWay::ClientText && reader.ClientForm == TClientForm::TimeStamp, reader.DestLen, offset);
      break;
    }
    default: return ssSuccess;
  }
  if (status == csSuccess) {
    // 8-bit text reports its characters.
    sourceRemaining = sourceLen;
    if (lengthPtr != nullptr) *lengthPtr = sourceLen;
    return ssSuccess;
  }
  return ConvertedState(reader, sourceLen, status, lengthPtr, sourceRemaining, row, column);
}

TSQLState TODBCStatement::ConvertValue(const TColumnReader& reader, void* record, void* dest, SQLLEN* lengthPtr,
                                       std::int64_t sourceOffset, std::int64_t& sourceRemaining,
                                       std::int64_t row, std::int32_t column) {
  const TFieldDesc& field = *reader.Field;
  std::uint8_t* rec = static_cast<std::uint8_t*>(record);
  void* source = rec + field.DataOffset;
  const std::int32_t sourceLength =
      field.HasValueLen() ? Load<std::uint16_t>(rec + field.Offset) : static_cast<std::int32_t>(field.Length);
  if (reader.ScaledBytes != 0 && DirectRowset)
    return ConvertScaledValue(reader, ScaledValue(source, reader.ScaledBytes), sourceLength, dest, lengthPtr,
                              sourceOffset, sourceRemaining, row, column);
  // Converters read the stored value in place with its natural alignment;
  // a value at an odd place in the record is read from an aligned copy.
  TAlignedCopy aligned;
  if (reinterpret_cast<std::uintptr_t>(source) % 8 != 0)
    source = aligned.Of(source, ValueBytes(field, sourceLength, *MainRecordSet));
  // Date and time kinds are handed over in the converters' form, a single
  // held as a double as the single.
  std::uint64_t internalValue = 0;
  const void* internal = source;
  if (reader.Conversion->SingleSource) {
    const float single = static_cast<float>(Load<double>(static_cast<const std::uint8_t*>(source)));
    std::memcpy(&internalValue, &single, sizeof single);
    internal = &internalValue;
  } else if (TJWRecordSet::ToInternalDateTimeValue(source, field.DataType(), field.HasParent(), internalValue)) {
    internal = &internalValue;
  }
  TSQLTimeStamp stamp;
  if (reader.Conversion->StampSource) {
    const TConvertStatus status = StampStructureOf(internal, stamp);
    if (status != csSuccess) return ConvertedState(reader, 0, status, lengthPtr, sourceRemaining, row, column);
    internal = &stamp;
  }
  TScratch scratch;
  TConvertInfo info = ReaderConvertInfo(reader, MainRecordSet->StringHeap, dest, scratch, sourceOffset, sourceLength);
  info.Source = internal;
  const TConvertStatus status = reader.Conversion->Converter->GetDataConverter(info);
  return ConvertedState(reader, info.SourceLen, status, lengthPtr, sourceRemaining, row, column);
}

TSQLState TODBCStatement::ConvertClientDateTime(const TColumnReader& reader, const void* source,
                                                std::int32_t sourceLength, void* dest, SQLLEN* lengthPtr,
                                                std::int64_t sourceOffset, std::int64_t& sourceRemaining,
                                                std::int64_t row, std::int32_t column) {
  // The ODBC structure of the value's own kind (chosen with the reader)
  // straight from the client's integers into the application's buffer
  // (a structure target never writes into scratch), with the converter's
  // status; a value outside the calendar or one day, and every other
  // target, from the date-time the record store would hold.
  if (reader.ClientStructure) {
    const auto* p = static_cast<const std::uint8_t*>(source);
    switch (reader.ClientForm) {
      case TClientForm::TimeStamp: {
        TSQLTimeStamp ts;
        if (!ClientTimeStamps::ToSQLTimeStamp(ClientStampAt(source), ts)) break;
        std::memcpy(dest, &ts, sizeof ts);
        return FixedDelivered(reader, sourceLength, lengthPtr, sourceRemaining);
      }
      case TClientForm::Date: {
        int year, month, day;
        if (!ClientTimeStamps::ToCalendarDay(Load<std::int32_t>(p), year, month, day)) break;
        const SQL_DATE_STRUCT date{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                                   static_cast<SQLUSMALLINT>(day)};
        std::memcpy(dest, &date, sizeof date);
        return FixedDelivered(reader, sourceLength, lengthPtr, sourceRemaining);
      }
      case TClientForm::Time: {
        int hour, minute, second;
        bool fraction = false;
        if (!ClientTimeStamps::ToClockTime(Load<std::uint32_t>(p), hour, minute, second, fraction)) break;
        // The structure holds no part of a second: its loss is reported,
        // and the structure written as the converter writes it where
        // conversion errors are ignored (always here).
        const TConvertStatus status = fraction ? csFractionTruncated : csSuccess;
        const SQL_TIME_STRUCT time{static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute),
                                   static_cast<SQLUSMALLINT>(second)};
        std::memcpy(dest, &time, sizeof time);
        return ConvertedState(reader, sourceLength, status, lengthPtr, sourceRemaining, row, column);
      }
      default: break;
    }
  }
  TScratch scratch;
  TConvertInfo info = ReaderConvertInfo(reader, MainRecordSet->StringHeap, dest, scratch, sourceOffset, sourceLength);
  const TDateTime stored = ClientDateTimeAt(reader.ClientForm, source);
  std::uint64_t internalValue = 0;
  const void* internal = &stored;
  if (TJWRecordSet::ToInternalDateTimeValue(&stored, reader.Field->DataType(), reader.Field->HasParent(),
                                            internalValue))
    internal = &internalValue;
  TSQLTimeStamp stamp;
  if (reader.Conversion->StampSource) {
    const TConvertStatus status = StampStructureOf(internal, stamp);
    if (status != csSuccess) return ConvertedState(reader, 0, status, lengthPtr, sourceRemaining, row, column);
    internal = &stamp;
  }
  info.Source = internal;
  const TConvertStatus status = reader.Conversion->Converter->GetDataConverter(info);
  return ConvertedState(reader, info.SourceLen, status, lengthPtr, sourceRemaining, row, column);
}

TSQLState TODBCStatement::ConvertScaledValue(const TColumnReader& reader, std::int64_t value,
                                             std::int32_t sourceLength, void* dest, SQLLEN* lengthPtr,
                                             std::int64_t sourceOffset, std::int64_t& sourceRemaining,
                                             std::int64_t row, std::int32_t column) {
  TScratch scratch;
  TConvertInfo info = ReaderConvertInfo(reader, MainRecordSet->StringHeap, dest, scratch, sourceOffset, sourceLength);
  // The common targets straight from the integer; the others from the
  // packed decimal the record store would hold, by the column's converter.
  TConvertStatus status = csSuccess;
  if (!ScaledIntegers::TryConvert(value, reader.ScaledScale, reader.Field->Scale, reader.AppType, info, status)) {
    TBcd bcd;
    ScaledIntegers::ToBcd(value, reader.ScaledScale, bcd);
    info.Source = &bcd;
    status = reader.Conversion->Converter->GetDataConverter(info);
  }
  return ConvertedState(reader, info.SourceLen, status, lengthPtr, sourceRemaining, row, column);
}

TSQLState TODBCStatement::ConvertedState(const TColumnReader& reader, std::int32_t sourceLen, TConvertStatus status,
                                         SQLLEN* lengthPtr, std::int64_t& sourceRemaining, std::int64_t row,
                                         std::int32_t column) {
  TSQLState state = ssSuccess;
  if (status != csSuccess) {
    state = ODBC_Fetch::ConvertStatusState(status);
    // Text that holds no time or time stamp, read into a time or time-stamp
    // structure, is ODBC's 22018 (into a date structure it stays 22007).
    if (status == csInvalidDateTimeValue && (reader.AppType == dtPackedTime || reader.AppType == dtSQLTimeStamp) &&
        ODBC_Parameters::IsTextKind(reader.Field->DataType()))
      state = ss22018;
    PostRowState(state, row, column);
    if (state > ss02000) return state;
  }
  sourceRemaining = std::max<std::int32_t>(sourceLen, 0);
  if (lengthPtr != nullptr) *lengthPtr = ODBC_Fetch::ReportedLength(reader.AppType, sourceRemaining, reader.FixedLength);
  return state;
}
