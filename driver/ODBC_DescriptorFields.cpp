// ODBC_DescriptorFields: descriptor field access of TODBCDescriptors.
#include "driver/ODBC_DescriptorFields.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_Statement.h"
#include "driver/ODBC_Types.h"

namespace ODBC_DescriptorFields {

// Reads, writes and copies the fields of ODBC descriptors. IsHeaderField splits the field calls: a
// header field concerns the whole descriptor and ignores the record number, any other goes through
// SelectRecord. Reading first runs PrepareForReading, then collects the value in a TFieldAnswer,
// which WriteAnswer stores in the field's own width. Writing takes the value out of the pointer
// argument and returns a state, which Refuse posts when it is a refusal. SelectRecord posts its
// own states, so its callers return SQL_ERROR without posting again. Accepted changes to
// application records set Changed, which tells the statement to apply them.
bool IsHeaderField(SQLSMALLINT fieldIdentifier) {
  switch (fieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE: return true;
    default: return false;
  }
}

}  // namespace ODBC_DescriptorFields

namespace {

using ODBC_DescriptorFields::IsHeaderField;

// ---- Answers of SQLGetDescField ----

enum TFieldWidth : std::uint8_t { fwNotWritten, fw16, fw32, fw64, fwPointer, fwText };

// Holds the value apart from the caller's memory, so an unknown identifier is refused before
// anything is written. The last setter called decides the width; if none was called, Width stays
// fwNotWritten and the caller's buffer is left alone.
struct TFieldAnswer {
  TFieldWidth Width = fwNotWritten;
  std::int64_t Number = 0;
  SQLPOINTER Pointer = nullptr;
  std::string Text;

  void SetInt16(std::int64_t value) { Width = fw16, Number = value; }
  void SetInt32(std::int64_t value) { Width = fw32, Number = value; }
  void SetInt64(std::int64_t value) { Width = fw64, Number = value; }
  void SetPointer(const void* value) { Width = fwPointer, Pointer = const_cast<void*>(value); }
  void SetText(std::string value) { Width = fwText, Text = std::move(value); }
};

// The size of T is the number of bytes written, so the casts in WriteAnswer decide how large the
// application's variable must be. memcpy also copes with a target that is not aligned for T. A
// null target only skips the write.
template <class T>
void WriteFixed(SQLPOINTER target, T value) {
  if (target != nullptr) std::memcpy(target, &value, sizeof value);
}

// Writes an answer; the state of a text answer (01004, HY090) or ssSuccess.
TSQLState WriteAnswer(const TFieldAnswer& answer, SQLPOINTER value, SQLINTEGER bufferLength,
                      SQLINTEGER* stringLengthPtr) {
  switch (answer.Width) {
    // This happens, for instance, with SQL_DESC_UNSIGNED on an application record: the call
    // succeeds and the buffer keeps its old content.
    case fwNotWritten: break;
    case fw16: WriteFixed(value, static_cast<SQLSMALLINT>(answer.Number)); break;
    case fw32: WriteFixed(value, static_cast<SQLINTEGER>(answer.Number)); break;
    // The application must supply a SQLLEN variable here, 8 bytes on a 64-bit platform, and not an
    // SQLINTEGER.
    case fw64: WriteFixed(value, static_cast<SQLLEN>(answer.Number)); break;
    case fwPointer: WriteFixed(value, answer.Pointer); break;
    case fwText: {
      SQLINTEGER fullLength = 0;
      const TSQLState state = ODBC_Types::WriteOutputString(answer.Text, value, bufferLength, fullLength);
      // Stored whatever the state is, so a caller learns the length after a truncation too.
      // Answers of fixed width leave stringLengthPtr untouched.
      if (stringLengthPtr != nullptr) *stringLengthPtr = fullLength;
      return state;
    }
  }
  return ssSuccess;
}

// ---- Values of SQLSetDescField: taken from the pointer argument itself ----

SQLSMALLINT Value16(SQLPOINTER value) { return static_cast<SQLSMALLINT>(reinterpret_cast<std::intptr_t>(value)); }
// The application passes the integer itself cast to a pointer, not an address. This keeps the low
// 32 bits, as Value16 keeps the low 16: 65537 read by Value16 gives 1.
SQLINTEGER Value32(SQLPOINTER value) { return static_cast<SQLINTEGER>(reinterpret_cast<std::intptr_t>(value)); }
std::int64_t Value64(SQLPOINTER value) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(value)); }

// ---- Record selection ----

enum TSelection : std::uint8_t { slRecord, slNoData, slRefused };

// The record recNumber names. Reading: above COUNT is no data. Writing:
// above COUNT raises COUNT first. 07009 is posted for a negative number, for
// 0 on an APD or IPD and for 0 without a bookmark record.
TODBCBaseDescriptor* SelectRecord(TODBCDescriptors& descriptors, SQLSMALLINT recNumber, bool forWrite,
                                  TSelection& selection) {
  // Preset so that an early null return means "refused, state already posted"; the no-data exit
  // overrides it.
  selection = slRefused;
  if (recNumber < 0) {
    descriptors.PostState(ss07009);
    return nullptr;
  }
  if (recNumber == 0) {
    const TODBCDescriptorType kind = descriptors.GetKind();
    TODBCBaseDescriptor* bookmark = descriptors.GetBookmarkRecord();
    if (kind == TODBCDescriptorType::dtAPD || kind == TODBCDescriptorType::dtIPD || bookmark == nullptr) {
      descriptors.PostState(ss07009);
      return nullptr;
    }
    selection = slRecord;
    return bookmark;
  }
  if (recNumber > descriptors.GetCount()) {
    // Reading past COUNT posts no state: with COUNT 3, record 4 answers SQL_NO_DATA, which lets an
    // application loop until the records end.
    if (!forWrite) {
      selection = slNoData;
      return nullptr;
    }
    // Must come before GetRecord, so that the number asked for lies within COUNT. Writing record 5
    // while COUNT is 2 makes COUNT 5, and it stays 5 even if the field itself is refused
    // afterwards.
    descriptors.SetCount(recNumber);
  }
  selection = slRecord;
  return descriptors.GetRecord(recNumber);
}

// ---- Header fields ----

void GetHeaderField(const TODBCDescriptors& descriptors, SQLSMALLINT fieldIdentifier, TFieldAnswer& answer) {
  // A field that belongs only to the other side is answered with 0 or a null pointer, not with an
  // error; SetHeaderField refuses the same fields with HY091.
  const bool application = descriptors.IsApplicationDescriptor();
  switch (fieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      answer.SetInt64(application ? static_cast<std::int64_t>(descriptors.ArraySize) : 0);
      break;
    case SQL_DESC_ARRAY_STATUS_PTR: answer.SetPointer(descriptors.ArrayStatusPtr); break;
    case SQL_DESC_BIND_OFFSET_PTR: answer.SetPointer(application ? descriptors.BindOffsetPtr : nullptr); break;
    case SQL_DESC_BIND_TYPE: answer.SetInt32(application ? descriptors.BindType : 0); break;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      answer.SetPointer(application ? nullptr : descriptors.RowsProcessedPtr);
      break;
    case SQL_DESC_COUNT: answer.SetInt16(descriptors.GetCount()); break;
    case SQL_DESC_ALLOC_TYPE: answer.SetInt16(descriptors.GetAllocType()); break;
    default: break;
  }
}

// IRDs are refused before this is reached, except for the two pointers.
TSQLState SetHeaderField(TODBCDescriptors& descriptors, SQLSMALLINT fieldIdentifier, SQLPOINTER value) {
  // Array size, bind offset and bind type can be set on application descriptors only, the
  // rows-processed pointer on implementation descriptors only, the status pointer and COUNT on
  // both.
  const bool application = descriptors.IsApplicationDescriptor();
  switch (fieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      if (!application) return ssHY091;
      descriptors.ArraySize = static_cast<std::uint64_t>(Value64(value));
      return ssSuccess;
    case SQL_DESC_ARRAY_STATUS_PTR:
      // Only the address is kept, here and for the other pointer fields, so the application's
      // memory must stay valid for as long as the field points to it.
      descriptors.ArrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return ssSuccess;
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!application) return ssHY091;
      descriptors.BindOffsetPtr = static_cast<SQLLEN*>(value);
      return ssSuccess;
    case SQL_DESC_BIND_TYPE:
      if (!application) return ssHY091;
      descriptors.BindType = Value32(value);
      return ssSuccess;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (application) return ssHY091;
      descriptors.RowsProcessedPtr = static_cast<SQLULEN*>(value);
      return ssSuccess;
    case SQL_DESC_COUNT: {
      const SQLSMALLINT count = Value16(value);
      // Checked before SetCount, so a negative count changes nothing; 0 is accepted.
      if (count < 0) return ss07009;
      descriptors.SetCount(count);
      return ssSuccess;
    }
    default: return ssHY091;  // SQL_DESC_ALLOC_TYPE
  }
}

// ---- Record fields ----

// The answer of a record field; false for an identifier no record answers.
bool GetRecordField(TODBCBaseDescriptor& record, SQLSMALLINT fieldIdentifier, TFieldAnswer& answer) {
  // Each cast is null when the record is of another class. The cases below use them to reach the
  // getters of that class and to leave the answer unwritten for a record without the field, which
  // still counts as success.
  auto* application = dynamic_cast<TAppDesc*>(&record);
  auto* parameter = dynamic_cast<TIPDesc*>(&record);
  auto* column = dynamic_cast<TIRDesc*>(&record);
  switch (fieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE: answer.SetInt16(record.GetConciseType()); break;
    case SQL_DESC_TYPE: answer.SetInt16(record.GetType()); break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: answer.SetInt16(record.GetDateTimeIntervalCode()); break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: answer.SetInt32(record.GetIntervalPrecision()); break;
    case SQL_DESC_LENGTH: answer.SetInt64(record.GetColumnLength()); break;
    case SQL_DESC_OCTET_LENGTH: answer.SetInt64(record.GetOctetLength()); break;
    case SQL_DESC_PRECISION: answer.SetInt16(record.GetPrecision()); break;
    case SQL_DESC_SCALE: answer.SetInt16(record.GetScale()); break;
    case SQL_DESC_NUM_PREC_RADIX: answer.SetInt32(record.GetNumPrecRadix()); break;
    // Only application records hold bindings. The others answer a null pointer, and that null is
    // written to the caller, unlike an unwritten answer.
    case SQL_DESC_DATA_PTR: answer.SetPointer(application ? application->DataPtr : nullptr); break;
    case SQL_DESC_INDICATOR_PTR: answer.SetPointer(application ? application->IndicatorPtr : nullptr); break;
    case SQL_DESC_OCTET_LENGTH_PTR: answer.SetPointer(application ? application->OctetLengthPtr : nullptr); break;
    case SQL_DESC_UNSIGNED:
      // Inverted because the field asks for "unsigned": a signed column answers SQL_FALSE.
      if (column || parameter) answer.SetInt16(record.IsSigned() ? SQL_FALSE : SQL_TRUE);
      break;
    case SQL_DESC_ROWVER:
      if (column || parameter) answer.SetInt16(SQL_FALSE);
      break;
    case SQL_DESC_FIXED_PREC_SCALE:
      if (column) answer.SetInt16(column->IsFixedPrecScale());
      if (parameter) answer.SetInt16(parameter->IsFixedPrecScale());
      break;
    // Written as 32 bits although the flags around it use 16, because ODBC defines this field,
    // like SQL_DESC_AUTO_UNIQUE_VALUE, as SQLINTEGER. Using one width for all flags would leave
    // half of the caller's variable unset.
    case SQL_DESC_CASE_SENSITIVE:
      if (column) answer.SetInt32(column->IsCaseSensitive());
      if (parameter) answer.SetInt32(parameter->IsCaseSensitive());
      break;
    case SQL_DESC_TYPE_NAME:
      if (column) answer.SetText(column->GetTypeName());
      if (parameter) answer.SetText(parameter->GetTypeName());
      break;
    case SQL_DESC_LOCAL_TYPE_NAME:
      if (column) answer.SetText(column->GetLocalTypeName());
      if (parameter) answer.SetText(parameter->GetLocalTypeName());
      break;
    case SQL_DESC_NAME:
      if (column) answer.SetText(column->GetName());
      if (parameter) answer.SetText(parameter->GetName());
      break;
    case SQL_DESC_UNNAMED:
      if (column) answer.SetInt16(column->IsUnnamed());
      if (parameter) answer.SetInt16(parameter->IsUnnamed());
      break;
    case SQL_DESC_NULLABLE:
      if (column) answer.SetInt16(column->GetNullable());
      if (parameter) answer.SetInt16(parameter->GetNullable());
      break;
    case SQL_DESC_PARAMETER_TYPE:
      if (parameter) answer.SetInt16(parameter->GetParameterType());
      break;
    // The fields from here on describe result columns only; a parameter or application record gets
    // success with nothing written.
    case SQL_DESC_DISPLAY_SIZE:
      if (column) answer.SetInt64(column->GetDisplaySize());
      break;
    case SQL_DESC_UPDATABLE:
      if (column) answer.SetInt16(column->GetUpdatable());
      break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      if (column) answer.SetInt32(column->IsAutoIncrement());
      break;
    case SQL_DESC_SEARCHABLE:
      if (column) answer.SetInt16(column->GetSearchable());
      break;
    case SQL_DESC_TABLE_NAME:
      if (column) answer.SetText(column->GetTableName());
      break;
    case SQL_DESC_SCHEMA_NAME:
      if (column) answer.SetText(column->GetSchemaName());
      break;
    case SQL_DESC_CATALOG_NAME:
      if (column) answer.SetText(column->GetCatalogName());
      break;
    case SQL_DESC_LABEL:
      if (column) answer.SetText(column->GetLabel());
      break;
    case SQL_DESC_BASE_COLUMN_NAME:
      if (column) answer.SetText(column->GetBaseColumnName());
      break;
    case SQL_DESC_BASE_TABLE_NAME:
      if (column) answer.SetText(column->GetBaseTableName());
      break;
    case SQL_DESC_LITERAL_PREFIX:
      if (column) answer.SetText(column->GetLiteralPrefix());
      break;
    case SQL_DESC_LITERAL_SUFFIX:
      if (column) answer.SetText(column->GetLiteralSuffix());
      break;
    // SqlGetDescField turns false into HY091, so a field that merely does not suit the record's
    // class must not end here.
    default: return false;  // SQL_DESC_MINIMUM_SCALE, SQL_DESC_MAXIMUM_SCALE and unknown identifiers
  }
  return true;
}

// Sets a field of a settable record; the refusing state or ssSuccess.
TSQLState SetRecordField(TODBCDescriptor& record, SQLSMALLINT fieldIdentifier,
                         SQLPOINTER value, SQLINTEGER bufferLength) {
  // A null cast makes a field of the other class an HY091 refusal here, where GetRecordField would
  // still succeed.
  auto* application = dynamic_cast<TAppDesc*>(&record);
  auto* parameter = dynamic_cast<TIPDesc*>(&record);
  switch (fieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
      // Tested before the setter runs, so a refused type leaves the record as it was.
      if (!record.IsValidType(Value16(value))) return ssHY021;
      record.SetConciseType(Value16(value));
      break;
    case SQL_DESC_TYPE:
      if (!record.IsValidVerboseType(Value16(value))) return ssHY021;
      record.SetType(Value16(value));
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: record.SetDateTimeIntervalCode(Value16(value)); break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: record.SetIntervalPrecision(Value32(value)); break;
    case SQL_DESC_LENGTH: record.SetLength(Value64(value)); break;
    case SQL_DESC_OCTET_LENGTH: record.SetOctetLength(Value64(value)); break;
    case SQL_DESC_PRECISION: record.SetPrecision(Value16(value)); break;
    case SQL_DESC_SCALE: record.SetScale(Value16(value)); break;
    // The value is dropped and the call still succeeds; a later read answers GetNumPrecRadix.
    case SQL_DESC_NUM_PREC_RADIX: break;  // derived from the type
    case SQL_DESC_DATA_PTR:
      // The new pointer goes to IsConsistent and is not assigned here, the same way as in
      // SqlSetDescRec.
      if (!record.IsConsistent(value)) return ssHY021;
      break;
    case SQL_DESC_INDICATOR_PTR:
      if (application == nullptr) return ssHY091;
      application->IndicatorPtr = static_cast<SQLLEN*>(value);
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      if (application == nullptr) return ssHY091;
      application->OctetLengthPtr = static_cast<SQLLEN*>(value);
      break;
    case SQL_DESC_PARAMETER_TYPE: {
      if (parameter == nullptr) return ssHY091;
      const SQLSMALLINT direction = Value16(value);
      // Any other direction, such as SQL_RETURN_VALUE, is refused before the record changes.
      if (direction != SQL_PARAM_INPUT && direction != SQL_PARAM_INPUT_OUTPUT && direction != SQL_PARAM_OUTPUT)
        return ssHY105;
      parameter->SetParameterType(direction);
      break;
    }
    case SQL_DESC_NAME: {
      if (parameter == nullptr) return ssHY091;
      std::string name;
      // This is the only field whose value is read through the pointer, and so the only one that
      // uses bufferLength. Reading into a local string first keeps the old name when the read
      // fails.
      const TSQLState state = ODBC_Types::ReadInputString(static_cast<const SQLCHAR*>(value), bufferLength, name);
      if (state != ssSuccess) return state;
      parameter->SetName(name);
      break;
    }
    case SQL_DESC_UNNAMED:
      if (parameter == nullptr) return ssHY091;
      parameter->SetUnnamed(Value16(value));
      break;
    // Refusals return from inside the switch, so the Changed mark below is reached only by
    // accepted fields.
    default: return ssHY091;  // read-only and unknown identifiers
  }
  // The statement applies a changed application record again before it
  // next moves data.
  if (application != nullptr) application->Changed = true;
  return ssSuccess;
}

// Ends a call with a refusing state.
SQLRETURN Refuse(TODBCObject& handle, TSQLState state) {
  handle.PostState(state);
  return SQL_ERROR;
}

}  // namespace

// ---- TODBCDescriptors ----

bool TODBCDescriptors::PrepareForReading() {
  // Only an IRD depends on its statement being prepared; the other kinds can be read at any time.
  if (GetKind() != TODBCDescriptorType::dtIRD) return true;
  auto* statement = dynamic_cast<TODBCStatement*>(GetStatement());
  if (statement == nullptr) return true;
  // HY007 is ODBC's state for reading an IRD whose statement is not prepared.
  if (statement->GetState() == ssInactive) {
    PostState(ssHY007);
    return false;
  }
  // A prepare that was put off is made up for here, so the first read of an IRD can bear its cost
  // and its errors.
  if (!statement->TakeDeferredPrepare()) return true;
  // A failed prepare becomes a diagnostic on this descriptor and a false answer, so the exception
  // does not leave the ODBC call that needed the columns.
  try {
    statement->Prepare();
  } catch (const std::exception& error) {
    PostException(error);
    return false;
  }
  return true;
}

SQLRETURN TODBCDescriptors::SqlGetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier, SQLPOINTER value,
                                            SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr) {
  // Has to come before COUNT is consulted, because a deferred prepare may still have to supply the
  // column records.
  if (!PrepareForReading()) return SQL_ERROR;
  TFieldAnswer answer;
  // recNumber is not examined for header fields, so even a negative one is accepted with them.
  if (IsHeaderField(fieldIdentifier)) {
    GetHeaderField(*this, fieldIdentifier, answer);
  } else {
    TSelection selection = slRefused;
    TODBCBaseDescriptor* record = SelectRecord(*this, recNumber, false, selection);
    // Tested before the null check, because no data and refusal both come with a null record.
    if (selection == slNoData) return SQL_NO_DATA;
    if (record == nullptr) return SQL_ERROR;
    if (!GetRecordField(*record, fieldIdentifier, answer)) return Refuse(*this, ssHY091);
  }
  PostState(WriteAnswer(answer, value, bufferLength, stringLengthPtr));
  return SQL_SUCCESS;
}

SQLRETURN TODBCDescriptors::SqlSetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier, SQLPOINTER value,
                                            SQLINTEGER bufferLength) {
  // An IRD is read-only except for these two pointers, which name the application's own memory for
  // row states and the row count.
  if (GetKind() == TODBCDescriptorType::dtIRD && fieldIdentifier != SQL_DESC_ARRAY_STATUS_PTR &&
      fieldIdentifier != SQL_DESC_ROWS_PROCESSED_PTR)
    return Refuse(*this, ssHY016);
  TSQLState state = ssSuccess;
  if (IsHeaderField(fieldIdentifier)) {
    state = SetHeaderField(*this, fieldIdentifier, value);
  } else {
    TSelection selection = slRefused;
    TODBCBaseDescriptor* record = SelectRecord(*this, recNumber, true, selection);
    // SelectRecord has already posted the reason; calling Refuse here would post a second state.
    if (record == nullptr) return SQL_ERROR;
    // A record that does not derive from TODBCDescriptor has no setters, so the cast gives null
    // and the field is refused with HY091.
    auto* settable = dynamic_cast<TODBCDescriptor*>(record);
    state = settable != nullptr ? SetRecordField(*settable, fieldIdentifier, value, bufferLength) : ssHY091;
  }
  if (state != ssSuccess) return Refuse(*this, state);
  return SQL_SUCCESS;
}

SQLRETURN TODBCDescriptors::SqlGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                                          SQLSMALLINT* stringLengthPtr, SQLSMALLINT* typePtr,
                                          SQLSMALLINT* subTypePtr, SQLLEN* lengthPtr, SQLSMALLINT* precisionPtr,
                                          SQLSMALLINT* scalePtr, SQLSMALLINT* nullablePtr) {
  if (!PrepareForReading()) return SQL_ERROR;
  TSelection selection = slRefused;
  TODBCBaseDescriptor* record = SelectRecord(*this, recNumber, false, selection);
  if (selection == slNoData) return SQL_NO_DATA;
  if (record == nullptr) return SQL_ERROR;
  auto* parameter = dynamic_cast<TIPDesc*>(record);
  auto* column = dynamic_cast<TIRDesc*>(record);
  // Application records have no name: they deliver an empty string through the same path, so the
  // buffer and the length are handled as for a named record.
  const std::string text = column ? column->GetName() : parameter ? parameter->GetName() : std::string();
  SQLINTEGER fullLength = 0;
  PostState(ODBC_Types::WriteOutputString(text, name, bufferLength, fullLength));
  if (stringLengthPtr != nullptr) *stringLengthPtr = static_cast<SQLSMALLINT>(fullLength);
  // Every output from here on is optional; a null pointer skips that value only.
  if (typePtr != nullptr) *typePtr = record->GetType();
  if (subTypePtr != nullptr) *subTypePtr = record->GetDateTimeIntervalCode();
  // This is the octet length, matching SqlSetDescRec, which stores its length argument with
  // SetOctetLength. SQL_DESC_LENGTH reads a different value, GetColumnLength.
  if (lengthPtr != nullptr) *lengthPtr = record->GetOctetLength();
  if (precisionPtr != nullptr) *precisionPtr = record->GetPrecision();
  if (scalePtr != nullptr) *scalePtr = record->GetScale();
  // An application record answers 0, the same number as SQL_NO_NULLS, so the value says something
  // only for columns and parameters.
  if (nullablePtr != nullptr) *nullablePtr = column ? column->GetNullable() : parameter ? parameter->GetNullable() : 0;
  return SQL_SUCCESS;
}

SQLRETURN TODBCDescriptors::SqlSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                                          SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale,
                                          SQLPOINTER dataPtr, SQLLEN* stringLengthPtr, SQLLEN* indicatorPtr) {
  // No field is exempt here, unlike in SqlSetDescField, because this call always writes a whole
  // record.
  if (GetKind() == TODBCDescriptorType::dtIRD) return Refuse(*this, ssHY016);
  TSelection selection = slRefused;
  TODBCBaseDescriptor* selected = SelectRecord(*this, recNumber, true, selection);
  if (selected == nullptr) return SQL_ERROR;
  auto* record = dynamic_cast<TODBCDescriptor*>(selected);
  if (record == nullptr) return Refuse(*this, ssHY016);
  // The type goes first because the code only refines it: SQL_DATETIME (9) with code 3 means a
  // timestamp.
  record->SetType(type);
  record->SetDateTimeIntervalCode(subType);
  record->SetOctetLength(length);
  record->SetPrecision(precision);
  record->SetScale(scale);
  // Comes after the setters, so the check runs against the new type, precision and scale. A
  // refusal does not undo them, but it leaves the two binding pointers and Changed as they were.
  if (!record->IsConsistent(dataPtr)) return Refuse(*this, ssHY021);
  // An IPD has no place for these pointers, so they are ignored without an error, where
  // SqlSetDescField would refuse them with HY091.
  if (auto* application = dynamic_cast<TAppDesc*>(record)) {
    application->IndicatorPtr = indicatorPtr;
    application->OctetLengthPtr = stringLengthPtr;
    application->Changed = true;
  }
  return SQL_SUCCESS;
}

SQLRETURN TODBCDescriptors::SqlCopyDesc(TODBCDescriptorsBase* sourceHandle) {
  if (GetKind() == TODBCDescriptorType::dtIRD) return Refuse(*this, ssHY016);
  // A null handle and a handle of another class both give null here and end as HY000.
  auto* source = dynamic_cast<TODBCDescriptors*>(sourceHandle);
  if (source == nullptr) return Refuse(*this, ssHY000);
  // Copying a descriptor onto itself keeps it as it is.
  if (source == this) return SQL_SUCCESS;
  // An IRD is allowed as the source, so its deferred prepare has to run before its records are
  // copied.
  if (!source->PrepareForReading()) return SQL_ERROR;
  // CopyFrom reports failure only as false; HY021, inconsistent descriptor information, is the
  // state chosen for it.
  if (!CopyFrom(*source)) return Refuse(*this, ssHY021);
  return SQL_SUCCESS;
}
