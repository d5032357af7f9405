// TData: layout, life cycle, complex values, clones, raw field access and
// field values as Variants (the rule of each data type in MemDataVariant).
#include "memdata/MemData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/JWFunctions.h"
#include "base/JWMemoryUtils.h"
#include "memdata/Blob.h"
#include "memdata/FilterEvaluation.h"
#include "memdata/FilterExpression.h"
#include "memdata/MemDataCompare.h"
#include "memdata/MemDataSort.h"
#include "memdata/MemDataUtils.h"
#include "memdata/MemDataVariant.h"
#include "memdata/ObjectType.h"
#include "memdata/SharedObject.h"
#include "memdata/StringHeap.h"

using namespace MemDataUtils;
using JWMemoryUtils::TrimBufferRight;
using JWMemoryUtils::TrimBufferRightW;

// ---- Construction ----

TData::TData() { TData::CreateData(); }

TData::~TData() {
  // Subclasses close themselves in their own destructors; these calls find
  // the store closed then and only release what TData created.
  try {
    // Close rethrows an error it held back until its clean-up was done. An exception leaving a
    // destructor would end the program, so it is dropped here.
    TData::Close();
  } catch (...) {
  }
  // The descriptors go while the list object still exists; DestroyData then releases the list, the
  // heap and the filter.
  if (Fields) Fields->Clear();
  TData::DestroyData();
}

// Each object has an owning pointer (OwnFields, OwnStringHeap) and a working one (Fields,
// StringHeap). The rest of the class goes through the working pointers, because in a clone they
// point at the source's objects while the owning ones are empty.
void TData::CreateData() {
  OwnFields = std::make_unique<TFieldDescs>();
  OwnStringHeap = std::make_unique<TStringHeap>();
  Fields = OwnFields.get();
  StringHeap = OwnStringHeap.get();
  FilterExpression = nullptr;
}

// In a clone the working pointers belong to the source, so nothing is released. AttachToSource
// depends on this test: it calls here while CloneSource is still unset, so that the store's own
// objects do go away before the source's are borrowed.
void TData::DestroyData() {
  if (IsClone()) return;
  OwnFilter.reset();
  FilterExpression = nullptr;
  OwnFields.reset();
  OwnStringHeap.reset();
  Fields = nullptr;
  StringHeap = nullptr;
}

// Both end flags set at once is the state of a store without records. SetToBegin and SetToEnd each
// leave exactly one of them set.
void TData::InitData() {
  FBOF = true;
  FEOF = true;
  RecordCount = 0;
  RecNoOffset = 0;
}

// ---- Life ----

void TData::Prepare() {
  InternalPrepare();
  // Set after InternalPrepare has returned, so an exception there leaves the flag as it was.
  Prepared = true;
}

// Undoes Prepare. Close keeps automatic descriptors while the store is prepared, so this is the
// place where they are dropped in that case.
void TData::Unprepare() {
  if (!Prepared) return;
  Prepared = false;
  if (AutoInitFields) ClearFields();
  InternalUnprepare();
}

// Opening an open store does nothing. The steps are undone in layers: the inner handler closes
// what InternalOpen opened, the outer one frees the data and the parsed filter. Active is set
// last, so a failed open leaves the store closed.
void TData::Open() {
  if (Active) return;
  InitData();
  try {
    InternalOpen(false);
    // SetFilterText parses at once when the store is active; a text set earlier waits for this
    // point, where InternalOpen has run and the field descriptors can be looked up.
    if (FilterExpression && !FilterExpression->GetText().empty()) {
      try {
        FilterExpression->Parse();
      } catch (...) {
        // InternalOpen has succeeded by now, so it needs its counterpart before the outer handler
        // frees the data. When InternalOpen itself raises, control goes straight to the outer
        // handler and InternalClose is not called.
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    if (FilterExpression) FilterExpression->FreeExpression();
    throw;
  }
  Active = true;
}

// Runs its clean-up to the end even when closing raises: the error is kept, the state is reset,
// and the error is rethrown as the last step. On a store that is not active the first block is
// skipped, but data, automatic descriptors and the parsed filter are still released.
void TData::Close() {
  std::exception_ptr error;
  if (Active) {
    try {
      // Clones use this store's descriptors and string heap, so they have to let go before those
      // are torn down.
      CloseClones();
      if (IsClone())
        DetachFromSource();
      else
        InternalClose();
    } catch (...) {
      error = std::current_exception();
    }
  }
  Active = false;
  FreeData();
  // A prepared store keeps its descriptors across Close and Open; Unprepare clears them later.
  if (AutoInitFields && !Prepared) ClearFields();
  // A clone shares the filter object of its source, so the parsed expression is left for the
  // source to free.
  if (FilterExpression && !IsClone()) FilterExpression->FreeExpression();
  if (error) std::rethrow_exception(error);
}

void TData::Reopen() {
  Close();
  Open();
}

// ---- Descriptors and layout ----

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() const {
  // The data class decides which descriptor class is created, so the code that builds fields, such
  // as CreateObjectFields, need not know the concrete type.
  const TDataClass& cls = GetClass();
  return cls.GetFieldDescClass().Create(cls);
}

// Counts one indicator for each descriptor, including child and calculated fields, which have no
// data in the record. That keeps the rule \"indicator at FieldNo - 1\" simple: no field number has
// to be translated into a position.
int TData::GetIndicatorSize() const { return Fields->GetCount() * GetIndicatorItemSize(); }

// Lays out a record as the field data in descriptor order, then the null indicators, then at most
// one byte of padding. Sets Offset and DataOffset of the stored fields; InitCalcRecordSize
// continues from the RecordSize found here.
void TData::InitRecordSize() {
  DataSize = 0;
  const int n = Fields->GetCount();
  for (int i = 0; i < n; ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    // Calculated fields are placed behind the record by InitCalcRecordSize. The value of a child
    // field lives in the object of its root field and has no place of its own.
    if (f->FieldDescKind == fdkCalculated || f->HasParent()) continue;
    // Wide strings start on an even offset. With DataSize 5 the pad is 1, so Offset is 6; with a
    // length word DataOffset is 8, and a Size of 12 takes DataSize to 18.
    int pad = (f->DataType() == dtWideString && (DataSize & 1)) ? 1 : 0;
    f->Offset = DataSize + pad;
    // Offset addresses the 2-byte length word and DataOffset the value behind it. DataSize grows
    // by Size alone, so Size has to include the length word or the next field would overlap this
    // one.
    f->DataOffset = f->HasValueLen() ? f->Offset + 2 : f->Offset;
    DataSize += f->Size + pad;
  }
  RecordSize = DataSize + GetIndicatorSize();
  // An even RecordSize lets the calculated part start on an even offset too. Example: 18 data
  // bytes and 3 one-byte indicators make 21, rounded up to 22.
  if (RecordSize & 1) ++RecordSize;
}

// Places the calculated fields behind the stored record, with their own indicators after their
// data. Needs the final RecordSize, so it runs after InitRecordSize. Offsets count from the start
// of the whole buffer: with RecordSize 22, a first field of 8 bytes gets Offset 22 and, if it is
// the sole one, its indicator at byte 30.
void TData::InitCalcRecordSize() {
  CalcDataSize = 0;
  int n = 0;
  const int count = Fields->GetCount();
  for (int i = 0; i < count; ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    if (f->FieldDescKind != fdkCalculated) continue;
    int pad = (f->DataType() == dtWideString && ((RecordSize + CalcDataSize) & 1)) ? 1 : 0;
    f->Offset = RecordSize + CalcDataSize + pad;
    f->DataOffset = f->HasValueLen() ? f->Offset + 2 : f->Offset;
    CalcDataSize += f->Size + pad;
    // Numbers the calculated fields from 1 among themselves; IndicatorPtr uses this number instead
    // of FieldNo to find their indicators.
    f->ActualFieldNo = ++n;
  }
  CalcRecordSize = n * GetIndicatorItemSize() + CalcDataSize;
  if (CalcRecordSize > 0 && (CalcRecordSize & 1)) ++CalcRecordSize;
}

// With AutoInitFields the descriptors are rebuilt from scratch; otherwise the existing ones are
// kept. The blob and complex flags are refreshed in both cases.
void TData::InitFieldDescs() {
  if (AutoInitFields) {
    // ClearFields would call OnFieldsChanged with an empty list. The handler is set aside
    // meanwhile, so that listeners are told once, by InitFields, when descriptors and offsets are
    // complete. It is put back on the error path as well.
    TOnFieldsChanged saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    InternalInitFieldDescs();
    if (OnAfterInitFieldDescs) OnAfterInitFieldDescs();
    // Comes after the OnAfterInitFieldDescs handler, so names changed by that handler are made
    // unique too.
    MakeFieldNamesUnique();
  }
  UpdateHasBlobFields();
  UpdateHasComplexFields();
}

// The order matters: sizes need the descriptors, the calculated part needs RecordSize, and the
// change handler must see a finished layout and finished field lists.
void TData::InitFields() {
  InitFieldDescs();
  InitRecordSize();
  InitCalcRecordSize();
  UpdateFieldLists();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
  if (Fields) Fields->Clear();
  // The lists hold plain pointers to the descriptors just destroyed, so they are rebuilt before
  // the handler can use them.
  UpdateFieldLists();
  if (OnFieldsChanged) OnFieldsChanged();
}

// Rebuilds the lists the record routines walk. Child fields are left out because their root field
// carries the value, calculated fields because they lie outside the stored record. Must run again
// whenever Fields changes or is replaced, as in AttachToSource and DetachFromSource.
void TData::UpdateFieldLists() {
  FRecordFields.clear();
  FComplexFields.clear();
  FBlobFields.clear();
  const int n = Fields ? Fields->GetCount() : 0;
  for (int i = 0; i < n; ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    if (f->HasParent() || f->FieldDescKind == fdkCalculated) continue;
    FRecordFields.push_back(f);
    if (f->IsComplex()) FComplexFields.push_back(f);
    if (f->IsBlob()) FBlobFields.push_back(f);
  }
}

namespace {

// Number of decimal digits of a non-negative value: 0 and 9 give 1, 10 gives 2.
int DecimalDigits(int v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

}  // namespace

// Gives top-level fields distinct names by adding \"_1\", \"_2\" and so on; child fields keep
// theirs. Fields are sorted by name, so equal names are neighbours, and c holds the next suffix
// for the current group. Three fields named ID become ID, ID_1 and ID_2.
void TData::MakeFieldNamesUnique() {
  std::vector<TFieldDesc*> list;
  const int n = Fields->GetCount();
  for (int i = 0; i < n; ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    if (f && !f->HasParent()) list.push_back(f);
  }
  // Equal names mark both descriptors; a sorted list has compared every
  // adjacent pair, so every member of a group of equal names is marked.
  std::sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) {
    // std::sort may compare an element with itself; without this test such a field would be marked
    // as its own duplicate.
    if (a == b) return false;
    int c = MemDataFields::CompareNames(a->Name, b->Name);
    if (c == 0) {
      a->DuplicateName = true;
      b->DuplicateName = true;
      // Equal names are ordered by FieldNo, so the field that comes first in the record is the one
      // that keeps the plain name.
      return a->FieldNo < b->FieldNo;
    }
    return c < 0;
  });
  int c = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    TFieldDesc* f = list[i];
    if (!f->DuplicateName && !f->Name.empty()) {
      c = 0;
      continue;
    }
    // Detects the start of a new group directly after another. The previous field has already been
    // renamed, so its suffix is cut off before comparing: the last suffix used was c - 1, and with
    // c = 11 that was \"_10\", 1 + 2 = 3 characters. A different base name restarts the count.
    if (c > 1 && i > 0) {
      const std::string& prev = list[i - 1]->Name;
      std::size_t cut = std::size_t(1 + DecimalDigits(c - 1));
      std::string rest = prev.size() > cut ? prev.substr(0, prev.size() - cut) : std::string();
      if (!SameTextAscii(rest, f->Name)) c = 0;
    }
    // The first field of a group stays as it is. An empty name cannot stay, so an unnamed first
    // field falls through and becomes \"_0\".
    if (c == 0 && !f->Name.empty()) {
      c = 1;
      continue;
    }
    // The candidate may collide with a name that was there from the start. With ID, ID and ID_1,
    // the second ID finds ID_1 taken and becomes ID_2.
    std::string candidate = f->Name + "_" + std::to_string(c);
    while (FindField(candidate)) candidate = f->Name + "_" + std::to_string(++c);
    f->Name = candidate;
    ++c;
  }
}

// Looks at every descriptor, child and calculated fields included, whereas FBlobFields holds
// stored top-level fields. The flag can therefore be true while the list is empty.
void TData::UpdateHasBlobFields() {
  HasBlobFields = false;
  for (int i = 0; i < Fields->GetCount(); ++i)
    if (Fields->GetItem(i)->IsBlob()) HasBlobFields = true;
}

// Counts child and calculated fields as well, so a true flag does not promise an entry in
// FComplexFields. A true flag makes InitRecord zero the buffer.
void TData::UpdateHasComplexFields() {
  HasComplexFields = false;
  for (int i = 0; i < Fields->GetCount(); ++i)
    if (Fields->GetItem(i)->IsComplex()) HasComplexFields = true;
}

// Child and calculated fields are searched too.
bool TData::HasFieldOfTypes(const TFieldTypeSet& types) const {
  for (int i = 0; i < Fields->GetCount(); ++i)
    if (types.Contains(Fields->GetItem(i)->DataType())) return true;
  return false;
}

std::string TData::GetArrayFieldName(TObjectType*, int index) { return "[" + std::to_string(index) + "]"; }

// Adds descriptors for the attributes of an object type below parent, going down recursively
// through nested objects and arrays. An object or table type gives one descriptor per attribute;
// other types give one per element, up to MaxArrayElements. A missing type or a size of zero or
// less adds nothing.
void TData::CreateObjectFields(TObjectType* objectType, TFieldDesc* parent) {
  if (!objectType) return;
  const bool single = objectType->DataType == dtObject || objectType->DataType == dtTable;
  const int count = single ? 1 : std::min<int>(objectType->Size, MemData::MaxArrayElements);
  if (count <= 0) return;
  for (int a = 0; a < objectType->GetAttributeCount(); ++a) {
    TAttribute* attr = objectType->GetAttributes(a);
    for (int j = 0; j < count; ++j) {
      std::unique_ptr<TFieldDesc> owned = CreateFieldDesc();
      TFieldDesc* f = owned.get();
      f->SetParentField(parent);
      if (single) {
        f->Name = attr->Name;
        // Name is the last step and ActualName the full path. Attribute CITY of ADDR has the
        // ActualName ADDR.CITY, and the third element of ADDR.PHONES has ADDR.PHONES[2], since
        // elements count from 0 and take no dot.
        f->ActualName = parent ? parent->ActualName + "." + attr->Name : attr->Name;
      } else {
        f->Name = GetArrayFieldName(objectType, j);
        f->ActualName = (parent ? parent->ActualName : std::string()) + f->Name;
      }
      f->SetDataType(attr->DataType);
      f->Size = attr->Size;
      f->Fixed = attr->Fixed;
      f->Length = attr->Length;
      // The 1-based position the descriptor is about to take in the list, so it has to be computed
      // before Add.
      f->FieldNo = std::uint16_t(Fields->GetCount() + 1);
      f->SetObjectType(attr->ObjectType());
      if (parent) f->ReadOnly = parent->ReadOnly;
      // Ownership moves to the list here; f stays usable for the recursion. Adding the parent
      // before its children gives it the lower field number.
      Fields->Add(std::move(owned));
      // Nested tables get a descriptor but are not expanded into their attributes.
      if (f->DataType() == dtObject || f->DataType() == dtArray) CreateObjectFields(f->ObjectType(), f);
    }
  }
}

// ---- Record buffers ----

void* TData::AllocRecBuf() const {
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested. The buffer is uninitialised and covers the stored record; calculated fields lie
  // beyond RecordSize and need a larger one.
  void* p = std::malloc(std::size_t(std::max(RecordSize, 1)));
  if (!p) throw EOutOfMemory("Out of memory");
  return p;
}

void TData::FreeRecBuf(void* recBuf) { std::free(recBuf); }

// The temporary buffer is released on both the normal and the error path; AppendRecord gets a
// record in which each stored field is null.
void TData::AppendBlankRecord() {
  void* buf = AllocRecBuf();
  try {
    InitRecord(buf);
    AppendRecord(buf);
  } catch (...) {
    FreeRecBuf(buf);
    throw;
  }
  FreeRecBuf(buf);
}

void TData::InitRecord(void* recBuf) {
  // Must come before the SetNull loop: for a blob field SetNull reads the pointer in the slot and
  // clears the object behind it, which in a fresh buffer would be a random address. Without
  // complex fields the data bytes are left as they are and just the indicators are set.
  if (HasComplexFields) std::memset(recBuf, 0, std::size_t(RecordSize));
  for (TFieldDesc* f : FRecordFields) SetNull(f, recBuf, true);
}

// ---- Null indicators ----

std::uint8_t* TData::IndicatorPtr(TFieldDesc* field, void* recBuf) const {
  // The indicators of calculated fields follow the calculated data and are found by ActualFieldNo,
  // those of stored fields follow the record data and are found by FieldNo. Both numbers start at
  // 1: with DataSize 18, stored field 3 has its indicator at byte 20.
  if (field->FieldDescKind == fdkCalculated)
    return Bytes(recBuf) + RecordSize + CalcDataSize + field->ActualFieldNo - 1;
  return Bytes(recBuf) + DataSize + field->FieldNo - 1;
}

// An indicator of 1 means null, any other value not null; a child field asks the object of its
// root field. The call can write to the buffer, because a wrong indicator of a filled blob is
// corrected on the way.
bool TData::GetNull(TFieldDesc* field, void* recBuf) {
  if (field->HasParent()) return GetChildFieldIsNull(field, recBuf);
  bool isNull = *IndicatorPtr(field, recBuf) == 1;
  if (isNull && field->IsBlob()) {
    // A blob that holds data is not null, whatever its indicator says.
    auto* blob = static_cast<TBlob*>(LoadPtr(Bytes(recBuf) + field->DataOffset));
    if (blob && blob->GetSize() != 0) {
      SetNull(field, recBuf, false);
      isNull = false;
    }
  }
  return isNull;
}

// Changes the null state alone and does not mark the field as changed; PutField calls SetChanged
// itself. For a child field the parent's object receives a null source pointer.
void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent()) {
    PutChildField(field, recBuf, nullptr, 0);
    return;
  }
  *IndicatorPtr(field, recBuf) = value ? 1 : 0;
  // The blob object is emptied but stays in its slot with its reference, so later writes find it.
  // Other buffers holding the same object see it empty as well.
  if (value && field->IsBlob()) {
    auto* blob = static_cast<TBlob*>(LoadPtr(Bytes(recBuf) + field->DataOffset));
    if (blob) blob->Clear();
  }
}

// ---- Raw field access ----

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, std::uint16_t& destLen, bool needConvert,
                     bool& isBlank) {
  destLen = 0;
  isBlank = GetNull(field, recBuf);
  // A null dest is allowed and turns the call into a null test.
  if (!dest) return;
  const TDataType dt = field->DataType();
  // For a blank inline value, heap string or Variant, dest is left untouched. Blobs and other
  // object fields go on, because callers such as GetFieldObject need the object pointer even when
  // the value is null.
  if (isBlank && (!field->IsComplex() || dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes ||
                  dt == dtVariant))
    return;
  if (!field->HasParent()) {
    std::uint8_t* rec = Bytes(recBuf);
    if (field->HasValueLen()) destLen = Load<std::uint16_t>(rec + field->Offset);
    GetFieldData(field, rec + field->DataOffset, destLen, dest, needConvert);
  } else {
    void* valueBuf = nullptr;
    bool nativeBuffer = true;
    GetChildField(field, recBuf, valueBuf, destLen, isBlank, nativeBuffer);
    // A child value can arrive in a buffer made for this call, reported by nativeBuffer = false.
    // The owner takes that buffer and holds it until the value has been copied into dest.
    TOwnedBuffer owner(nativeBuffer ? nullptr : valueBuf);
    if (valueBuf) GetFieldData(field, valueBuf, destLen, dest, needConvert);
  }
  if (isBlank || destLen == 0) return;
  const TDataType mt = field->GetMapDataType();
  // Fixed-length and variable-length strings have separate trim settings. destLen counts
  // characters, not bytes, for wide strings.
  const bool trim = field->Fixed ? TrimFixedChar : TrimVarChar;
  if (!trim) return;
  if (mt == dtString || mt == dtExtString)
    destLen = std::uint16_t(TrimBufferRight(static_cast<char*>(dest), destLen));
  else if (mt == dtWideString || mt == dtExtWideString)
    destLen = std::uint16_t(TrimBufferRightW(static_cast<WideChar*>(dest), destLen));
}

// Copies one stored value into the caller's buffer in the form of its type. dest must hold the
// value plus its terminator, or a length word before the bytes for the var-bytes types. dataLen
// comes in as the stored length and goes out as the delivered one.
void TData::GetFieldData(TFieldDesc* field, void* dataBuf, std::uint16_t& dataLen, void* dest, bool) {
  std::uint8_t* out = Bytes(dest);
  switch (field->DataType()) {
    case dtString:
    case dtExtString: {
      const char* value = field->DataType() == dtExtString ? static_cast<const char*>(LoadPtr(dataBuf))
                                                            : static_cast<const char*>(dataBuf);
      // A heap string without a buffer counts as empty: the length becomes 0 and just the
      // terminator is written.
      if (!value) dataLen = 0;
      if (NeedConvertEOL(field) && value) {
        // Each lone line feed grows to two characters, so the result is limited to Length and the
        // returned length replaces the stored one. dest needs room for Length characters and the
        // terminator.
        dataLen = std::uint16_t(MemData::ExpandLineBreaks(value, dataLen, reinterpret_cast<char*>(out), field->Length));
      } else {
        if (dataLen) std::memcpy(out, value, dataLen);
        out[dataLen] = 0;
      }
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const WideChar* value = field->DataType() == dtExtWideString
                                  ? static_cast<const WideChar*>(LoadPtr(dataBuf))
                                  : static_cast<const WideChar*>(dataBuf);
      if (!value) dataLen = 0;
      if (NeedConvertEOL(field) && value) {
        dataLen = std::uint16_t(
            MemData::ExpandLineBreaksW(value, dataLen, reinterpret_cast<WideChar*>(out), field->Length));
      } else {
        if (dataLen) std::memcpy(out, value, std::size_t(dataLen) * 2);
        // dataLen counts 2-byte characters: for a length of 3, bytes 0 to 5 hold the text and
        // bytes 6 and 7 the terminator.
        out[2 * dataLen] = 0;
        out[2 * dataLen + 1] = 0;
      }
      break;
    }
    case dtFMTBCD:
      std::memcpy(out, dataBuf, 34);
      break;
    case dtDate:
      DateTimeToInternal(dataBuf, out, field->HasParent(), dfDate);
      break;
    case dtTime:
      DateTimeToInternal(dataBuf, out, field->HasParent(), dfTime);
      break;
    case dtDateTime:
      DateTimeToInternal(dataBuf, out, field->HasParent(), dfMSecs);
      break;
    case dtBytes:
      std::memcpy(out, dataBuf, dataLen);
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      const void* value = field->DataType() == dtExtVarBytes ? LoadPtr(dataBuf) : dataBuf;
      if (!value) dataLen = 0;
      // The caller gets a 2-byte length followed by the bytes, the same form PutFieldData expects
      // as its source.
      Store<std::uint16_t>(out, dataLen);
      if (dataLen) std::memcpy(out + 2, value, dataLen);
      break;
    }
    case dtVariant: {
      // dest must point to a constructed Variant, because it is assigned to, not filled as raw
      // memory.
      auto* obj = static_cast<TVariantObject*>(LoadPtr(dataBuf));
      *static_cast<Variant*>(dest) = obj ? obj->Value : Variant();
      break;
    }
    case dtGuid:
      std::memcpy(out, dataBuf, dataLen);
      out[dataLen] = 0;
      break;
    default:
      // For a blob the pointer in the slot is copied and no reference is added, so the result is
      // valid as long as the record keeps the object.
      if (field->IsBlob())
        std::memcpy(out, dataBuf, sizeof(void*));
      else
        std::memcpy(out, dataBuf, std::size_t(field->Size));
      break;
  }
}

// In the base class the mapped form is the stored form, so buffer, length and type pass through
// unchanged. An override that returns a buffer made for the call has to clear the native-buffer
// flag, because the callers decide by it whether to take ownership.
void* TData::GetMappedDataBuf(TFieldDesc*, void* dataBuf, std::uint16_t&, TDataType&, bool&, bool&, bool&) {
  return dataBuf;
}

void* TData::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, std::uint16_t& dataLen, TDataType& dataType,
                               bool& hasParent, bool& isFixed, bool& isBlank, bool& nativeBuffer) {
  dataType = field->DataType();
  hasParent = field->HasParent();
  isFixed = field->Fixed;
  // Child values are returned as the parent's object delivers them, without going through
  // GetMappedDataBuf.
  if (field->HasParent()) {
    void* valueBuf = nullptr;
    GetChildField(field, recBuf, valueBuf, dataLen, isBlank, nativeBuffer);
    return valueBuf;
  }
  dataLen = 0;
  nativeBuffer = true;
  isBlank = GetNull(field, recBuf);
  const TDataType dt = field->DataType();
  // A blank value gives no buffer, except for object fields such as blobs, whose slot is still
  // returned. Callers should test isBlank rather than the pointer.
  if (isBlank && (!field->IsComplex() || dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes))
    return nullptr;
  std::uint8_t* rec = Bytes(recBuf);
  if (field->HasValueLen()) dataLen = Load<std::uint16_t>(rec + field->Offset);
  return GetMappedDataBuf(field, rec + field->DataOffset, dataLen, dataType, hasParent, isFixed, nativeBuffer);
}

void TData::PutField(TFieldDesc* field, void* recBuf, const void* source, std::uint16_t len, bool needConvert,
                     bool noRound) {
  // A null source pointer means \"store null\", and that counts as a change of the field.
  if (!source) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  // The object of the root field keeps both the value and its null state, so the record's own
  // indicator is not touched.
  if (field->HasParent()) {
    PutChildField(field, recBuf, source, len);
    return;
  }
  std::uint8_t* rec = Bytes(recBuf);
  PutFieldData(field, rec + field->DataOffset, field->HasValueLen() ? rec + field->Offset : nullptr, source, len,
               needConvert, noRound);
  // Cleared after the data has been written: if PutFieldData raises, for example on a bad date,
  // the field keeps its former null state.
  SetNull(field, recBuf, false);
  SetChanged(field, recBuf, true);
}

void TData::PutFieldData(TFieldDesc* field, void* dataBuf, void* lenPtr, const void* source, std::uint16_t len,
                         bool, bool noRound) {
  std::uint8_t* out = Bytes(dataBuf);
  // lenPtr is null for fields without a length word; the length is then simply not recorded.
  auto setLen = [lenPtr](std::uint16_t v) {
    if (lenPtr) Store<std::uint16_t>(lenPtr, v);
  };
  switch (field->DataType()) {
    case dtString:
    case dtGuid:
      // Longer input is cut to the field's Length without an error. The terminator goes behind it,
      // so the slot needs room for Length + 1 characters.
      len = std::min(len, field->Length);
      std::memcpy(out, source, len);
      out[len] = 0;
      setLen(len);
      break;
    case dtExtString:
      len = std::min(len, field->Length);
      // The old buffer is given back before the new one is allocated, so source must not point
      // into the field's current value.
      StringHeap->DisposeBuf(LoadPtr(out));
      StorePtr(out, StringHeap->AllocStr(static_cast<const char*>(source), len));
      setLen(len);
      break;
    case dtWideString:
      len = std::min(len, field->Length);
      std::memcpy(out, source, std::size_t(len) * 2);
      out[2 * len] = 0;
      out[2 * len + 1] = 0;
      setLen(len);
      break;
    case dtExtWideString:
      len = std::min(len, field->Length);
      StringHeap->DisposeBuf(LoadPtr(out));
      StorePtr(out, StringHeap->AllocWideStr(static_cast<const WideChar*>(source), len));
      setLen(len);
      break;
    case dtFloat: {
      double v = Load<double>(source);
      // Values are rounded to the field's scale on the way in unless the caller asks for the exact
      // number.
      if (!noRound) v = RoundToScale(field->Scale, v);
      Store<double>(out, v);
      break;
    }
    case dtDate:
      InternalToDateTime(out, source, field->HasParent(), dfDate);
      break;
    case dtTime:
      InternalToDateTime(out, source, field->HasParent(), dfTime);
      break;
    case dtDateTime:
      InternalToDateTime(out, source, field->HasParent(), dfMSecs);
      break;
    case dtBytes:
      len = std::min(len, field->Length);
      std::memcpy(out, source, len);
      setLen(len);
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      const bool ext = field->DataType() == dtExtVarBytes;
      if (!source) {
        if (ext) {
          StringHeap->DisposeBuf(LoadPtr(out));
          StorePtr(out, nullptr);
        }
        setLen(0);
        break;
      }
      // The length is taken from the first two bytes of source; the len argument is not used for
      // these types.
      len = std::min(Load<std::uint16_t>(source), field->Length);
      std::uint8_t* target = out;
      if (ext) {
        StringHeap->DisposeBuf(LoadPtr(out));
        target = static_cast<std::uint8_t*>(StringHeap->NewBuf(len));
        StorePtr(out, target);
      }
      if (len) std::memcpy(target, Bytes(const_cast<void*>(source)) + 2, len);
      setLen(len);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(LoadPtr(out));
      // The slot's Variant object must exist already, put there by CreateComplexField. The value
      // is assigned into it, so the slot pointer stays the same.
      if (!obj) AssertionFailed("Variant object of field " + field->Name + " = nil");
      obj->Value = *static_cast<const Variant*>(source);
      break;
    }
    default:
      // Stores the object pointer alone: no reference is added and the one held before is not
      // released. Both are up to the caller.
      if (field->IsBlob())
        std::memcpy(out, source, sizeof(void*));
      else
        std::memcpy(out, source, std::size_t(field->Size));
      break;
  }
}

// ---- Child fields ----

void TData::GetRootField(TFieldDesc* field, TFieldDesc*& root, std::string& path) const {
  // Climbs from field to its top-level ancestor and builds the path that ancestor's object
  // understands; the root's own name is not part of it. For element [0] of array PHONES in object
  // ADDR, root is ADDR and path is PHONES[0]. Below an object the steps are joined with a dot, as
  // in LOC.X.
  path = field->Name;
  root = field;
  TFieldDesc* parent = field->ParentField();
  while (parent) {
    root = parent;
    if (!parent->HasParent()) break;
    if (parent->DataType() == dtArray)
      path = parent->Name + path;
    else
      path = parent->Name + "." + path;
    parent = parent->ParentField();
  }
}

namespace {

// Reads the object pointer from the root field's slot; null when the record holds no object there,
// which the callers check.
TDBObject* RootObject(TFieldDesc* root, void* recBuf) {
  return static_cast<TDBObject*>(LoadPtr(Bytes(recBuf) + root->DataOffset));
}

}  // namespace

void TData::GetChildField(TFieldDesc* field, void* recBuf, void*& valueBuf, std::uint16_t& len, bool& isBlank,
                          bool& nativeBuffer) {
  TFieldDesc* root = nullptr;
  std::string path;
  GetRootField(field, root, path);
  if (TDBObject* obj = RootObject(root, recBuf)) {
    obj->GetAttributeValue(path, valueBuf, len, isBlank, nativeBuffer);
  } else {
    // Without an object all its attributes read as null. nativeBuffer is set so that no caller
    // tries to release the missing buffer.
    isBlank = true;
    nativeBuffer = true;
    valueBuf = nullptr;
    len = 0;
  }
}

bool TData::GetChildFieldIsNull(TFieldDesc* field, void* recBuf) {
  TFieldDesc* root = nullptr;
  std::string path;
  GetRootField(field, root, path);
  TDBObject* obj = RootObject(root, recBuf);
  return obj ? obj->GetAttrIsNull(path) : true;
}

void TData::PutChildField(TFieldDesc* field, void* recBuf, const void* source, std::uint16_t len) {
  TFieldDesc* root = nullptr;
  std::string path;
  GetRootField(field, root, path);
  // When the record holds no object, the value is dropped without an error.
  if (TDBObject* obj = RootObject(root, recBuf)) obj->SetAttributeValue(path, source, len);
}

// ---- Date and time forms ----

void TData::DateTimeToInternal(const void* source, void* dest, bool, TDateFormat format) {
  // Turns a stored TDateTime into the form handed to callers: a double of milliseconds, an
  // unchanged 8-byte value, or a 32-bit time or day number. dest must be 8 bytes wide for dfMSecs
  // and dfDateTime and 4 for the other two.
  switch (format) {
    case dfMSecs:
      // The database's tenths of a millisecond are kept.
      Store<double>(dest, DateTimeToMSecs(Load<double>(source)));
      break;
    case dfDateTime:
      std::memcpy(dest, source, 8);
      break;
    case dfTime:
      // The time of day in the database's 1/10,000 s.
      Store<std::int32_t>(dest, DateTimeToTimeOfDayUnits(Load<double>(source)));
      break;
    case dfDate:
      Store<std::int32_t>(dest, DateTimeToTimeStamp(Load<double>(source)).Date);
      break;
  }
}

// The reverse of DateTimeToInternal: reads the caller's form and stores a TDateTime. Input it
// rejects raises before dest is written, so the stored value survives.
void TData::InternalToDateTime(void* dest, const void* source, bool, TDateFormat format) {
  TTimeStamp ts;
  switch (format) {
    case dfMSecs: {
      const double ms = Load<double>(source);
      // Beyond any valid day number the split below would not fit 32 bits.
      if (!(std::fabs(ms) < 4.0e17))
        throw EConvertError(FormatStr("'%g' is not a valid timestamp", ms));
      const std::int64_t whole = std::int64_t(ms);
      // Splits into whole days and milliseconds of the day: 172,800,005 ms gives Date 2 and Time
      // 5. The pair serves the calendar check; the stored value is computed from the unsplit
      // number, since whole has lost the fraction.
      ts.Date = std::int32_t(whole / MSecsPerDay);
      ts.Time = std::int32_t(whole % MSecsPerDay);
      TimeStampToDateTime(ts);  // raises for a time stamp outside the calendar
      // The tenths of a millisecond are kept.
      Store<double>(dest, MSecsToDateTime(ms));
      return;
    }
    case dfDateTime:
      std::memcpy(dest, source, 8);
      return;
    case dfTime: {
      const std::int32_t units = Load<std::int32_t>(source);
      if (units < 0) throw EConvertError(FormatStr("'%d.%d' is not a valid timestamp", DateDelta, units));
      // The time becomes a fraction of a day. In units of 1/10,000 s noon is 12 * 3600 * 10,000 =
      // 432,000,000, which gives 0.5.
      Store<double>(dest, static_cast<double>(units) / static_cast<double>(TimeUnitsPerDay));
      return;
    }
    case dfDate:
      // A date has no time part; it is converted as midnight of that day by the common statement
      // at the end.
      ts.Time = 0;
      ts.Date = Load<std::int32_t>(source);
      break;
    default:
      Store<double>(dest, 0.0);
      return;
  }
  Store<double>(dest, TimeStampToDateTime(ts));
}

// Rounds to scale decimals, halves away from zero. A scale of 0 or less means no rounding at all,
// not rounding to whole numbers.
double TData::RoundToScale(int scale, double value) {
  if (scale <= 0) return value;
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  const int exponent = int((bits >> 52) & 0x7FF);
  // Looks at the exponent bits of the double. Exponent 0 is zero or a tiny denormal number; from
  // 2^50 on there is hardly any fraction left to round, and infinities and NaN, with the highest
  // exponent, also leave here unchanged.
  if (exponent == 0 || exponent - 1023 >= 50) return value;
  const double p = JWFunctions::Power10(std::uint32_t(scale));
  const double f = value * p;
  // Already exact at this scale; returned as it is, so that multiplying and dividing cannot alter
  // its last bits.
  if (f == std::trunc(f)) return value;
  // With scale 2, 1.236 becomes 123.6, then 124.1, cut to 124 and divided to 1.24. Negative values
  // subtract the half, so -1.236 gives -1.24.
  if ((bits >> 63) == 0) return std::trunc(f + 0.5) / p;
  return std::trunc(f - 0.5) / p;
}

// ---- Blobs and objects ----

TSharedObject* TData::GetFieldObject(TFieldDesc* field, void* recBuf) {
  // Starts as null because GetField may leave it untouched, as for a child field without a buffer.
  // The object returned is borrowed: no reference is added for the caller.
  void* handle = nullptr;
  std::uint16_t len = 0;
  bool isBlank = false;
  GetField(field, recBuf, &handle, len, false, isBlank);
  return TSharedObject::FromHandle(handle);
}

TBlob* TData::GetBlob(TFieldDesc* field, void* recBuf) {
  if (!field->IsBlob()) throw Exception(MemDataConsts::SNeedBlobType);
  auto* blob = static_cast<TBlob*>(GetFieldObject(field, recBuf));
  // Even a null blob field is expected to have an object in its slot, so a missing one is reported
  // as an internal error.
  if (!blob)
    AssertionFailed("Object for field " + field->Name + " (" + std::to_string(Fields->IndexOf(field)) + ") = nil");
  return blob;
}

// Overwrites the slot without releasing the former object or adding a reference to the new one.
// CreateComplexField passes a reference it has given up, which the slot then owns.
void TData::SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob) {
  if (!field->IsBlob()) throw Exception(MemDataConsts::SNeedBlobType);
  StorePtr(Bytes(recBuf) + field->DataOffset, blob ? blob->GetGCHandle() : nullptr);
}

std::int64_t TData::GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool asUnicode) {
  // A null blob has size 0, and its object is not asked.
  if (GetNull(field, recBuf)) return 0;
  TBlob* blob = GetBlob(field, recBuf);
  // Stays alive to the end of the function, so the size calls below run while it is in effect.
  TRollbackReads reads(blob, fromRollback);
  // When the blob is already stored in the requested character form its own size is the answer;
  // otherwise the size after conversion is asked for.
  if (asUnicode == blob->IsUnicode()) return blob->GetSize();
  return asUnicode ? blob->GetWideSize() : blob->GetAnsiSize();
}

// ---- Complex values ----

void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  // Fills the slot without looking at its old content, so it is meant for fresh buffers or slots
  // whose value is held elsewhere; anything owned there alone would be lost.
  std::uint8_t* slot = Bytes(recBuf) + field->DataOffset;
  switch (field->DataType()) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      StorePtr(slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      RefPtr<TBlob> blob = MakeRef<TCompressedBlob>(false);
      if (field->DataType() == dtWideMemo) blob->SetIsUnicode(true);
      blob->EnableCache();
      SetBlob(field, recBuf, DetachShared(std::move(blob)));  // the slot's reference
      break;
    }
    case dtVariant:
      StorePtr(slot, DetachShared(MakeRef<TVariantObject>())->GetGCHandle());
      break;
    default:
      break;
  }
}

void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  std::uint8_t* slot = Bytes(recBuf) + field->DataOffset;
  switch (field->DataType()) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      // An empty heap handed nothing out since its last clear: the slot is stale.
      if (StringHeap->Empty()) break;
      // The slot is cleared when DisposeBuf reports success; otherwise the pointer is left in
      // place.
      if (void* buf = LoadPtr(slot))
        if (StringHeap->DisposeBuf(buf)) StorePtr(slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtVariant:
      if (TSharedObject* obj = TSharedObject::FromHandle(LoadPtr(slot))) {
        // Read before the reference is given back, because obj may no longer exist afterwards. The
        // slot is set to null if this was the last reference; while others remain, the pointer
        // stays in the slot.
        const bool last = obj->GetRefCount() == 1;
        AdoptShared(obj);  // the slot's reference, given back here
        if (last) StorePtr(slot, nullptr);
      }
      break;
    default:
      break;
  }
}

// Gives dest its own copy of a heap string, byte value or Variant. Blobs fall under default and
// are not copied. A string pointer already in dest is overwritten without being released, so dest
// should come fresh from CreateComplexFields.
void TData::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
  std::uint8_t* src = Bytes(source);
  std::uint8_t* dst = Bytes(dest);
  switch (field->DataType()) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: {
      void* buf = LoadPtr(src + field->DataOffset);
      if (buf) {
        const std::uint16_t c = Load<std::uint16_t>(src + field->Offset);
        // Buffer size in bytes from the stored length, terminator included for text: length 5
        // needs 6 bytes as dtExtString, 12 as dtExtWideString and 5 as dtExtVarBytes.
        const std::int32_t size = field->DataType() == dtExtString       ? c + 1
                                  : field->DataType() == dtExtWideString ? 2 * (c + 1)
                                                                         : c;
        void* copy = StringHeap->NewBuf(size);
        if (size > 0) std::memcpy(copy, buf, std::size_t(size));
        StorePtr(dst + field->DataOffset, copy);
        Store<std::uint16_t>(dst + field->Offset, c);
      } else {
        Store<std::uint16_t>(dst + field->Offset, 0);
        StorePtr(dst + field->DataOffset, nullptr);
      }
      break;
    }
    case dtVariant: {
      auto* from = static_cast<TVariantObject*>(LoadPtr(src + field->DataOffset));
      auto* to = static_cast<TVariantObject*>(LoadPtr(dst + field->DataOffset));
      // Copies the value between two existing objects; if either side has none, nothing happens.
      if (from && to) to->Value = from->Value;
      break;
    }
    default:
      break;
  }
}

// For a record buffer copied byte by byte: each pointer now exists twice, so each heap buffer and
// object gets one more reference. FreeComplexFields takes it back. With createMissing, empty
// object slots receive a new object. A clone does nothing, as the references belong to its source.
void TData::AddRefComplexFields(void* recBuf, bool createMissing) {
  if (!HasComplexFields || IsClone()) return;
  for (TFieldDesc* f : FComplexFields) {
    void* slotValue = LoadPtr(Bytes(recBuf) + f->DataOffset);
    switch (f->DataType()) {
      case dtExtString:
      case dtExtWideString:
      case dtExtVarBytes:
        StringHeap->AddRefBuf(slotValue);
        break;
      default:
        if (slotValue)
          ShareShared(TSharedObject::FromHandle(slotValue));
        else if (createMissing)
          CreateComplexField(recBuf, f);
        break;
    }
  }
}

// Prepares the slots of a new buffer. With withBlobs false the blob slots are left alone, so a
// buffer can go on sharing the blob objects it already points to.
void TData::CreateComplexFields(void* recBuf, bool withBlobs) {
  if (!HasComplexFields || IsClone()) return;
  for (TFieldDesc* f : FComplexFields)
    if (withBlobs || !f->IsBlob()) CreateComplexField(recBuf, f);
}

// The counterpart of CreateComplexFields and AddRefComplexFields; withBlobs should match what was
// created or shared, or references are left over.
void TData::FreeComplexFields(void* recBuf, bool withBlobs) {
  if (!HasComplexFields || IsClone()) return;
  for (TFieldDesc* f : FComplexFields)
    if (withBlobs || !f->IsBlob()) FreeComplexField(recBuf, f);
}

void TData::CopyComplexFields(void* source, void* dest, bool withBlobs) {
  if (!HasComplexFields) return;
  for (TFieldDesc* f : FComplexFields)
    if (withBlobs || !f->IsBlob()) CopyComplexField(source, dest, f);
}

// ---- Records: provided by the in-memory store ----

void TData::GetRecord(void*) { AbstractError(); }
void TData::GetNextRecord(void*) { AbstractError(); }
void TData::GetPriorRecord(void*) { AbstractError(); }
void TData::PutRecord(void*) { AbstractError(); }
void TData::AppendRecord(void*) { AbstractError(); }
void TData::InsertRecord(void*) { AbstractError(); }
void TData::UpdateRecord(void*) { AbstractError(); }
void TData::DeleteRecord() { AbstractError(); }

// Separates the stored record from the buffer being edited. The stored record receives fresh
// copies of the strings and Variants, while recBuf keeps the ones it has. Afterwards either set
// can be dropped: PostRecord frees the stored one, CancelRecord the one in recBuf. Blobs stay
// shared, since they have their own Commit and Cancel.
void TData::EditRecord(void* recBuf) {
  TRecBuf temp(*this);
  EnsureRecordFetched(recBuf, nullptr);
  GetRecord(temp.Get());
  // Resets the string and Variant slots of temp first; copying straight away would assign into the
  // Variant object that the fetched record already points to.
  CreateComplexFields(temp.Get(), false);
  CopyComplexFields(recBuf, temp.Get(), false);
  PutRecord(temp.Get());
}

void TData::PostRecord(void* recBuf) {
  Posting = true;
  try {
    TRecBuf temp(*this);
    // Takes the old record before UpdateRecord overwrites it, as temp then holds the last pointers
    // to the replaced strings and Variants. They are freed after the update and the blob commits
    // have succeeded.
    GetRecord(temp.Get());
    UpdateRecord(recBuf);
    if (HasBlobFields)
      for (TFieldDesc* f : FBlobFields)
        if (auto* blob = static_cast<TBlob*>(GetFieldObject(f, recBuf))) blob->Commit();
    FreeComplexFields(temp.Get(), false);
  } catch (...) {
    // Posting has to be reset on the error path too, or the store would seem to be posting from
    // then on.
    Posting = false;
    throw;
  }
  Posting = false;
}

// Blobs return to their former content through their own Cancel; the strings and Variants of the
// edit buffer are released. The stored record has its own copies since EditRecord.
void TData::CancelRecord(void* recBuf) {
  if (HasBlobFields)
    for (TFieldDesc* f : FBlobFields)
      if (auto* blob = static_cast<TBlob*>(GetFieldObject(f, recBuf))) blob->Cancel();
  FreeComplexFields(recBuf, false);
}

// ---- Navigation and bookmarks ----

void TData::SetToBegin() {
  FBOF = true;
  FEOF = false;
}

void TData::SetToEnd() {
  FEOF = true;
  FBOF = false;
}

// A bookmark is the record number at the time of the call; -1 stands for no position.
void TData::GetBookmark(TRecBookmark* bookmark) {
  if (bookmark) bookmark->Order = GetRecNo();
}

void TData::SetToBookmark(const TRecBookmark* bookmark) {
  // A missing or empty bookmark leaves the position unchanged, without an error.
  if (bookmark && bookmark->Order != -1) SetRecNo(bookmark->Order);
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) { return bookmark && bookmark->Order != -1; }

// Orders by record number. A null bookmark sorts behind any other, and two null ones are equal.
int TData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 && !b2) return 0;
  if (!b2) return -1;
  if (!b1) return 1;
  if (b1->Order < b2->Order) return -1;
  return b1->Order == b2->Order ? 0 : 1;
}

// ---- Clones ----

void TData::AttachToSource(TData* source) {
  // Closes the store even when source is null. Closing also detaches an active clone from its
  // earlier source, and leaves Active false.
  Close();
  if (!source) return;
  // Has to come before CloneSource is set, since DestroyData does nothing for a clone.
  DestroyData();
  try {
    // These pointers are borrowed, so the source must keep its objects until the clone has
    // detached. Sizes and flags are copied once here; SyncWithSource later refreshes just the end
    // flags and the record count.
    Fields = source->Fields;
    StringHeap = source->StringHeap;
    FilterExpression = source->FilterExpression;
    Prepared = source->Prepared;
    HasBlobFields = source->HasBlobFields;
    HasComplexFields = source->HasComplexFields;
    DataSize = source->DataSize;
    RecordSize = source->RecordSize;
    CalcDataSize = source->CalcDataSize;
    CalcRecordSize = source->CalcRecordSize;
    RecNoOffset = source->RecNoOffset;
    RecordCount = source->RecordCount;
    FBOF = source->FBOF;
    FEOF = source->FEOF;
    CloneSource = source;
    // The lists are the clone's own, built over the descriptors of the source.
    UpdateFieldLists();
    source->AddClone(this);
  } catch (...) {
    DetachFromSource();
    throw;
  }
}

// Turns a clone back into an independent, empty store. An error from RemoveClone is held until
// that is done, so the object does not keep pointers into the source.
void TData::DetachFromSource() {
  if (!IsClone()) return;
  std::exception_ptr error;
  try {
    CloneSource->RemoveClone(this);
  } catch (...) {
    error = std::current_exception();
  }
  CloneSource = nullptr;
  Fields = nullptr;
  StringHeap = nullptr;
  FilterExpression = nullptr;
  // CloneSource is null by now, so the new objects count as the store's own and DestroyData will
  // release them.
  CreateData();
  UpdateFieldLists();
  if (error) std::rethrow_exception(error);
}

void TData::AddClone(TData* clone) {
  // Adding a clone twice has no effect, so one RemoveClone is enough.
  if (std::find(Clones.begin(), Clones.end(), clone) == Clones.end()) Clones.push_back(clone);
}

void TData::RemoveClone(TData* clone) {
  auto it = std::find(Clones.begin(), Clones.end(), clone);
  if (it != Clones.end()) Clones.erase(it);
}

void TData::SyncClones() {
  if (Clones.empty()) return;
  // A clone may detach while it synchronises; walk a copy.
  std::vector<TData*> clones = Clones;
  for (TData* c : clones) c->SyncWithSource();
}

// Takes over position flags and record count, then passes them on, so clones of clones are updated
// as well.
void TData::SyncWithSource() {
  if (CloneSource) {
    FBOF = CloneSource->FBOF;
    FEOF = CloneSource->FEOF;
    RecordCount = CloneSource->RecordCount;
  }
  SyncClones();
}

// Returns null when there are no clones, and nothing is locked then. Otherwise the lock is held on
// return and the caller has to leave it on every path, as CloseClones does.
TCriticalSection* TData::LockClones() {
  if (Clones.empty()) return nullptr;
  if (!ClonesLock) ClonesLock = std::make_unique<TCriticalSection>();
  ClonesLock->Enter();
  return ClonesLock.get();
}

void TData::CloseClones() {
  TCriticalSection* lock = LockClones();
  if (!lock) return;
  try {
    // Closing an active clone removes it from Clones through DetachFromSource, so the list shrinks
    // during the loop. Walking backwards keeps the lower indexes valid.
    for (std::size_t i = Clones.size(); i-- > 0;) {
      // One close may remove several clones. If closing index 2 of three also removes index 1, the
      // size is 1, so i = 1 is skipped and i = 0 comes next.
      if (i >= Clones.size()) continue;
      TData* clone = Clones[i];
      // A clone with a handler is asked to close through it instead of being closed directly.
      if (clone->OnCloseRequest)
        clone->OnCloseRequest();
      else
        clone->Close();
    }
  } catch (...) {
    lock->Leave();
    throw;
  }
  lock->Leave();
}

// ---- Line breaks ----

namespace {

// Copies text and turns each lone LF into CR LF; existing CR LF pairs and lone CRs stay. Stops at
// a NUL, at the end of the source or when destLen is reached. dest needs destLen + 1 elements.
// \"a\", LF, \"b\" gives 4 characters; with destLen 2 the result is \"a\" and CR.
template <class Ch>
int ExpandLineBreaksT(const Ch* source, int sourceLen, Ch* dest, int destLen) {
  int s = 0, d = 0;
  while (s < sourceLen && d < destLen) {
    const Ch c = source[s];
    if (c == 0) break;
    if (c == 13 && s + 1 < sourceLen && source[s + 1] == 10) {
      dest[d++] = 13;
      dest[d++] = 10;  // may land on index destLen, which the NUL then takes
      s += 2;
    } else if (c == 10) {
      dest[d++] = 13;
      dest[d++] = 10;
      ++s;
    } else {
      dest[d++] = c;
      ++s;
    }
  }
  // A pair written at the limit can leave d at destLen + 1, so the length is cut back before the
  // terminator is set.
  const int end = std::min(d, destLen);
  dest[end] = 0;
  return end;
}

}  // namespace

int MemData::ExpandLineBreaks(const char* source, int sourceLen, char* dest, int destLen) {
  return ExpandLineBreaksT(source, sourceLen, dest, destLen);
}

int MemData::ExpandLineBreaksW(const WideChar* source, int sourceLen, WideChar* dest, int destLen) {
  return ExpandLineBreaksT(source, sourceLen, dest, destLen);
}

// ---- Field values as Variants ----

namespace {

// The kind of a string-heap value read as if the record kept it inline.
TDataType InlineDataType(TDataType dt) {
  switch (dt) {
    case dtExtString: return dtString;
    case dtExtWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return dt;
  }
}

}  // namespace

void TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback) {
  if (GetNull(field, recBuf)) {
    value = Variant::Null();
    return;
  }
  // Not null, but still without a value: a child field for which the object returns no buffer
  // leaves the result Empty rather than Null.
  value = Variant();
  if (!field->HasParent()) {
    std::uint8_t* rec = Bytes(recBuf);
    const std::uint16_t len = field->HasValueLen() ? Load<std::uint16_t>(rec + field->Offset) : 0;
    GetDataAsVariant(rec + field->DataOffset, len, field->DataType(), field->SubDataType(), false, field->Fixed,
                     value, useRollback);
    return;
  }
  void* valueBuf = nullptr;
  std::uint16_t len = 0;
  bool isBlank = false, nativeBuffer = true;
  GetChildField(field, recBuf, valueBuf, len, isBlank, nativeBuffer);
  TOwnedBuffer owner(nativeBuffer ? nullptr : valueBuf);
  if (valueBuf)
    GetDataAsVariant(valueBuf, len, field->DataType(), field->SubDataType(), true, field->Fixed, value, useRollback);
}

// Picks the trim setting by field kind and leaves the conversion to MemDataVariant. The sub type
// and the parent flag are not used here; they are there for overrides.
void TData::GetDataAsVariant(void* dataBuf, std::uint16_t dataLen, TDataType dataType, TDataType, bool,
                             bool isFixed, Variant& value, bool useRollback) {
  MemDataVariant::Read(dataType, {dataBuf, dataLen, isFixed ? TrimFixedChar : TrimVarChar, useRollback}, value);
}

// Like GetFieldAsVariant, but reads the value in the form GetMappedDataBuf gives it, with the type
// that call reports.
void TData::GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value, bool useRollback,
                                    bool extAsInline) {
  std::uint16_t len = 0;
  TDataType dt = 0;
  bool hasParent = false, isFixed = false, isBlank = false, nativeBuffer = true;
  void* buf = GetMappedFieldBuf(recBuf, field, len, dt, hasParent, isFixed, isBlank, nativeBuffer);
  TOwnedBuffer owner(nativeBuffer ? nullptr : buf);
  if (isBlank) {
    value = Variant::Null();
    return;
  }
  // Treats buf as the value itself instead of a slot holding a pointer to it, so callers may ask
  // for this where the mapping delivers the characters or bytes directly.
  if (extAsInline) dt = InlineDataType(dt);
  GetDataAsVariant(buf, len, dt, field->SubDataType(), hasParent, isFixed, value, useRollback);
}

// Works on a bare data pointer without a record, so there is no null indicator to consult; the
// caller has to deal with null first.
void TData::GetMappedDataAsVariant(TFieldDesc* field, void* dataBuf, std::uint16_t dataLen, Variant& value,
                                   bool useRollback, bool extAsInline) {
  TDataType dt = field->DataType();
  bool hasParent = field->HasParent(), isFixed = field->Fixed, nativeBuffer = true;
  void* buf = GetMappedDataBuf(field, dataBuf, dataLen, dt, hasParent, isFixed, nativeBuffer);
  TOwnedBuffer owner(nativeBuffer ? nullptr : buf);
  if (extAsInline) dt = InlineDataType(dt);
  GetDataAsVariant(buf, dataLen, dt, field->SubDataType(), hasParent, isFixed, value, useRollback);
}

void TData::PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value, bool noRound) {
  const TVarType vt = value.VarType();
  if (vt == varEmpty || vt == varNull) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  // The limit handed to the conversion: the declared Length for fields with a length word, the
  // storage size for the others.
  const std::uint16_t capacity = field->HasValueLen() ? field->Length : std::uint16_t(field->Size);
  if (!field->HasParent()) {
    std::uint8_t* rec = Bytes(recBuf);
    PutDataAsVariant(rec + field->DataOffset, field->HasValueLen() ? rec + field->Offset : nullptr,
                     field->DataType(), capacity, field->Scale, false, value, noRound);
    SetNull(field, recBuf, false);
  } else {
    // A child value is converted into its stored form and handed to the
    // parent's value object, which keeps it (and its null state).
    const int lenWord = field->HasValueLen() ? 2 : 0;
    // Layout: the length word if there is one, the value, then two spare bytes that leave room for
    // a terminator. A Size of 12 with a length word gives 2 + 12 + 2 = 16 bytes, all zero at
    // first.
    std::vector<std::uint8_t> temp(std::size_t(std::max(field->Size, 0) + lenWord + 2), 0);
    PutDataAsVariant(temp.data() + lenWord, lenWord ? temp.data() : nullptr, field->DataType(), capacity,
                     field->Scale, true, value, noRound);
    const std::uint16_t len = lenWord ? Load<std::uint16_t>(temp.data()) : std::uint16_t(field->Size);
    PutChildField(field, recBuf, temp.data() + lenWord, len);
  }
  SetChanged(field, recBuf, true);
}

// The string heap goes along so that values kept outside the record can be allocated there; in a
// clone it is the heap of the source.
void TData::PutDataAsVariant(void* dataBuf, void* lenPtr, TDataType dataType, std::uint16_t len,
                             std::uint16_t scale, bool, const Variant& value, bool noRound) {
  MemDataVariant::Write(dataType, {dataBuf, lenPtr, len, scale, noRound, StringHeap}, value);
}

// ---- Comparison ----

int TData::CompareFieldValue(const void* valuePtr1, int valueLen1, TDataType valueType1, const void* valuePtr2,
                             int valueLen2, TDataType valueType2, bool hasParent, bool isFixed,
                             TCompareOptions options) {
  return MemDataCompare::CompareValues(*this, valuePtr1, valueLen1, valueType1, valuePtr2, valueLen2, valueType2,
                                       hasParent, isFixed, options);
}

// Compares a given value with a field of a record, the given value being the left side. The field
// may be a child, mapped or plain stored value. isBlank is not evaluated in any of the cases, so
// callers have to settle null fields beforehand.
int TData::CompareFieldWithValue(const void* valuePtr, int valueLen, TDataType valueType, TFieldDesc* field,
                                 void* recBuf, TCompareOptions options, bool mapped) {
  void* buf = nullptr;
  std::uint16_t len = 0;
  TDataType dataType = field->DataType();
  bool hasParent = field->HasParent(), isFixed = field->Fixed, isBlank = false, nativeBuffer = true;
  if (field->HasParent()) {
    GetChildField(field, recBuf, buf, len, isBlank, nativeBuffer);
  } else if (mapped) {
    buf = GetMappedFieldBuf(recBuf, field, len, dataType, hasParent, isFixed, isBlank, nativeBuffer);
  } else {
    std::uint8_t* rec = Bytes(recBuf);
    buf = rec + field->DataOffset;
    if (field->HasValueLen()) len = Load<std::uint16_t>(rec + field->Offset);
  }
  TOwnedBuffer owner(nativeBuffer ? nullptr : buf);
  return CompareFieldValue(valuePtr, valueLen, valueType, buf, len, dataType, hasParent, isFixed, options);
}

// Sort types other than these two use option 0.
TCompareOptions TData::GetSortOptions(const TSortColumn& column) {
  switch (column.SortType) {
    case stCaseInsensitive: return coCaseInsensitive;
    case stBinary: return coOrdinalCompare;
    default: return 0;
  }
}

// ---- Filter expression ----

void TData::SetFilterText(const std::string& text) {
  // A clone shares the filter of its source, so setting a text on it is ignored.
  if (IsClone()) return;
  if (!OwnFilter) {
    OwnFilter = std::make_unique<TFilter>(this, text);
    FilterExpression = OwnFilter.get();
  }
  FilterExpression->SetText(text);
  // On a closed store the text is just kept and Open parses it. If parsing raises here, the new
  // text is already in place.
  if (Active) FilterExpression->Parse();
}

std::string TData::GetFilterText() const { return FilterExpression ? FilterExpression->GetText() : std::string(); }

// True when a parsed expression exists. A text set on a closed store does not count until Open has
// parsed it.
bool TData::HasFilterExpression() const { return FilterExpression && FilterExpression->Expression; }

void TData::EvaluateExpression(Variant& result, TExpressionNode* node, bool& calcFieldUsed) {
  FilterEvaluation::Evaluate(*this, node, result, calcFieldUsed);
}

bool TData::MatchLikePattern(const std::string& text, const std::string& pattern) {
  return FilterEvaluation::MatchLikePattern(text, pattern);
}
