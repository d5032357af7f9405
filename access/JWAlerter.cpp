// The event alerter, the server cursor handle and the record walker.
#include "access/JWAlerter.h"

#include "access/JWAccess.h"
#include "memdata/MemData.h"

// ---- TJWAlerter ----

bool TJWAlerter::SetProp(int prop, const Variant&) {
  if (prop == JWProps::prAutoCommit) return true;
  JWAccess::UnknownProp(prop);
}

bool TJWAlerter::GetProp(int prop, Variant&) { JWAccess::UnknownProp(prop); }

void TJWAlerter::SendEvent(const std::string&) { AbstractError(); }

void TJWAlerter::Start() { AbstractError(); }

void TJWAlerter::Stop() { AbstractError(); }

// ---- TDataHelper ----

TDataHelper::~TDataHelper() { FreeBuffer(); }

void TDataHelper::ReleaseRecordValues() {
  // The flag matters after AppendRecord: the store then holds the complex values, and freeing them
  // through this buffer would take them away from the stored record.
  if (RecordBuffer && OwnsValues) Data->FreeComplexFields(RecordBuffer, true);
  OwnsValues = false;
}

void TDataHelper::AllocBuffer() {
  FreeBuffer();
  RecordBuffer = Data->AllocRecBuf();
}

void TDataHelper::FreeBuffer() {
  // The values go first, because they are reached through the buffer that the next line frees.
  ReleaseRecordValues();
  TData::FreeRecBuf(RecordBuffer);
  RecordBuffer = nullptr;
}

void TDataHelper::InitRecord() {
  ReleaseRecordValues();
  Data->InitRecord(RecordBuffer);
  if (Data->HasComplexFields) {
    Data->CreateComplexFields(RecordBuffer, true);
    OwnsValues = true;
  }
}

void TDataHelper::AppendRecord() {
  Data->AppendRecord(RecordBuffer);
  OwnsValues = false;
}

// Values left from InitRecord are released before the buffer is overwritten. OwnsValues stays
// false afterwards, so this class never frees complex values of a record it merely read.
bool TDataHelper::Next() {
  ReleaseRecordValues();
  Data->GetNextRecord(RecordBuffer);
  return !Data->GetEOF();
}

// Field numbers start at 1 and the list at 0, so field 1 is item 0.
TFieldDesc* TDataHelper::Field(int fieldNo) const { return Data->Fields->GetItem(fieldNo - 1); }

Variant TDataHelper::GetFieldValue(int fieldNo) {
  Variant value;
  Data->GetFieldAsVariant(Field(fieldNo), RecordBuffer, value);
  return value;
}

void TDataHelper::SetFieldValue(int fieldNo, const Variant& value) {
  Data->PutFieldAsVariant(Field(fieldNo), RecordBuffer, value);
}
