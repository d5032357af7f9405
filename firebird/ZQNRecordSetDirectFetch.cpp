// Rows of a Firebird cursor read into records the caller owns (the fast
// forward-only road of the ODBC statement): the client writes each row in
// place into the caller's record through the record set's fetch layout, and
// the values whose stored form differs from the client's are converted by
// the same routine the record store uses, so a record filled here holds
// exactly the bytes a record of the store would hold.
//
// Guarantees:
// - Only results without blob, array and time-zone values are read this way
//   (CanFetchRowsInto); values the record store keeps on its string heap
//   stay in the caller's scratch instead, so a record never refers to
//   memory outside itself and that scratch, and no lock is taken per value.
// - Exact numbers of up to 18 digits keep the client's scaled integer
//   (KeepsScaledInteger); the reader converts it, not this fetch.
// - Time stamps, dates and times of day keep the client's ISC_TIMESTAMP,
//   ISC_DATE and ISC_TIME (KeepsClientDateTime); the reader converts them,
//   not this fetch.
// - No allocation per row: the scratch's chunks grow once to the bytes the
//   rows use (packed rows hold their values' bytes, not the largest row's).
// - Nothing is decided per row: at a cursor's first fetch the columns'
//   places and post-fetch kinds become a plan (RowSteps, and on the object
//   road the cursor's own copy plan, TZQNObjectCursor::PlanRows); the
//   object road then copies each row from the client's message straight to
//   those places, and the isc_ road points the variables at them per row as
//   the record store does.
// - In direct-binding mode a field with an application buffer receives its
//   value there (written by the client or the cursor's plan when it needs
//   no conversion, else converted there by the column's reader); the record
//   keeps its indicator and length word, a heap-held value as without the
//   mode, and any other converted value as the client delivered it.
// - The end of the result marks the command fetched; a fetch after it
//   returns 0 without calling the client.
#include <algorithm>
#include <cstring>

#include "firebird/ZQNCall.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNObjectCursor.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"
#include "rtl/Exceptions.h"
#include "typemap/ClientTimeStamps.h"

using namespace MemDataUtils;
using namespace ZQNSQLType;

namespace {

bool IsHeapKind(TDataType t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

// Bytes of an exact number the client delivers as a scaled integer of up to
// 18 digits; 0 for every other delivery.
int ScaledIntegerBytes(TDataType dataType, int sqlType) {
  if (dataType != dtFMTBCD) return 0;
  switch (sqlType) {
    case SQL_SHORT: return 2;
    case SQL_LONG: return 4;
    case SQL_INT64: return 8;
    default: return 0;
  }
}

// The client's form a date-time value is delivered in and kept in:
// ISC_TIMESTAMP for a time stamp, ISC_DATE for a date, ISC_TIME for a time
// of day; None for every other delivery.
ClientTimeStamps::TClientForm ClientForm(TDataType dataType, int sqlType) {
  using ClientTimeStamps::TClientForm;
  if (dataType == dtDateTime && sqlType == SQL_TIMESTAMP) return TClientForm::TimeStamp;
  if (dataType == dtDate && sqlType == SQL_TYPE_DATE) return TClientForm::Date;
  if (dataType == dtTime && sqlType == SQL_TYPE_TIME) return TClientForm::Time;
  return TClientForm::None;
}

// UTF-16 room of a heap-held wide value: its characters and a NUL.
std::size_t WideRoom(const TFieldDesc& field) { return static_cast<std::size_t>(field.Length) * 2 + 2; }

}  // namespace

bool TGDSRecordSet::KeepsScaledInteger(const TFieldDesc& field, int& bytes, int& scale) const {
  for (const TFetchField& ff : FetchFields) {
    if (ff.Field != &field) continue;
    bytes = ScaledIntegerBytes(ff.Field->DataType(), ff.SQLType);
    scale = -ff.Var->GetSQLScale();
    return bytes != 0;
  }
  return false;
}

ClientTimeStamps::TClientForm TGDSRecordSet::KeepsClientDateTime(const TFieldDesc& field) const {
  for (const TFetchField& ff : FetchFields)
    if (ff.Field == &field) return ClientForm(ff.Field->DataType(), ff.SQLType);
  return ClientTimeStamps::TClientForm::None;
}

bool TGDSRecordSet::CanFetchRowsInto() {
  if (!GDSCommand || !OutSQLDA || FetchFields.empty()) return false;
  if (GDSCommand->GetCursorState() != csExecuted) return false;
  if (GetBlockManager().FirstBlock != nullptr || SmartFetchState == sfDataByKey) return false;
  for (const TFetchField& ff : FetchFields) {
    const TDataType dt = ff.Field->DataType();
    if (IsHeapKind(dt)) {
      // The value stays in its fetch-buffer slot, which must hold its NUL too.
      if (!ff.InBuffer || ff.BufferSize < ClientValueSize(*ff.Var) + 1) return false;
      continue;
    }
    if (ff.Field->IsComplex()) return false;
  }
  return true;
}

void TGDSRecordSet::ReadHeapValue(TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, std::uint8_t* wide) {
  // What the record store's own read keeps on its string heap is kept in
  // the fetch-buffer slot (8-bit text, bytes) or in wide (UTF-16 text)
  // with the same bytes, length and NUL.
  TZQNFieldDesc& f = *ff.Field;
  const TDataType dt = f.DataType();
  std::uint8_t* target = rec + f.DataOffset;
  std::uint8_t* lengthWord = rec + f.Offset;
  if (Load<std::int16_t>(rec + ff.IndicatorPos) == -1) {
    // A NULL refers to an empty value, as the store's.
    if (dt == dtExtWideString) {
      Store<std::uint16_t>(wide, 0);
      StorePtr(target, wide);
    } else {
      slot[0] = 0;
      StorePtr(target, slot);
    }
    Store<std::uint16_t>(lengthWord, 0);
    return;
  }
  const TDataType sub = f.SubDataType();
  int L;
  std::uint8_t* P = slot;
  if (f.Fixed || sub == dtFixedString || sub == dtFixedWideString) {
    L = ff.Var->GetSQLLen();
  } else {
    L = Load<std::uint16_t>(slot);
    P = slot + 2;
  }
  if (f.Fixed)
    L = ZQNCall::FixedCharByteLength(reinterpret_cast<const char*>(P), L, f.CharsetID, f.CharLength);
  const bool trim = TrimFixedChar && f.Fixed;
  if (dt == dtExtString) {
    if (trim)
      while (L > 0 && (P[L - 1] == ' ' || P[L - 1] == 0)) --L;
    P[L] = 0;
    StorePtr(target, P);
    Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(L));
    return;
  }
  if (dt == dtExtVarBytes) {
    StorePtr(target, P);
    Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(L));
    return;
  }
  // dtExtWideString
  if (trim)
    while (L > 0 && P[L - 1] == ' ') --L;
  const std::size_t room = WideRoom(f);
  auto* units = reinterpret_cast<WideChar*>(wide);
  int bytes = 0;
  if (L > 0)
    bytes = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(P), L, units, static_cast<int>(room), false);
  if (f.Fixed) {
    bytes = std::min(bytes, f.Length * 2);
    if (!TrimFixedChar) {
      // Padded to the declared number of characters (a surrogate pair is
      // one character).
      const int declared = ZQNCall::FixedCharCount(f.Length, f.CharsetID, f.CharLength);
      int chars = 0;
      for (int i = 0; i < bytes / 2; ++i)
        if (units[i] < 0xDC00 || units[i] > 0xDFFF) ++chars;
      for (; chars < declared && bytes < f.Length * 2; ++chars) {
        units[bytes / 2] = u' ';
        bytes += 2;
      }
    }
  }
  units[bytes / 2] = 0;
  StorePtr(target, wide);
  Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(bytes / 2));
}

void TGDSRecordSet::PlanRowsInto(TZQNObjectCursor* cursor) {
  using ClientTimeStamps::TClientForm;
  RowSteps.clear();
  RowWideRoom = 0;
  ResolveExternalBindings();
  for (TFetchField* ff : ConvertedFields) {
    TZQNFieldDesc& f = *ff->Field;
    const TDataType dt = f.DataType();
    TRowStep step{};
    step.Field = ff;
    step.Slot = ff->InBuffer ? ff->BufferOffset : -1;
    step.Target = f.DataOffset;
    step.LengthWord = f.Offset;
    step.Indicator = ff->IndicatorPos;
    if (ff->ExternalIndex >= 0) {
      // Converted into its application buffer (from the slot, before the
      // heap-held kinds' own step below may trim the slot's bytes); the
      // record keeps the value as delivered.
      TRowStep application = step;
      application.Kind = TRowStep::TKind::Converted;
      RowSteps.push_back(application);
      if (!IsHeapKind(dt)) continue;
    }
    if (IsHeapKind(dt)) {
      // ReadHeapValue reads a length word from the slot exactly when the
      // value is neither fixed nor of a fixed sub-type.
      const TDataType sub = f.SubDataType();
      const bool varying = !f.Fixed && sub != dtFixedString && sub != dtFixedWideString;
      const bool inSlot = varying && ff->InBuffer && dt != dtExtWideString;
      step.Kind = inSlot ? TRowStep::TKind::VaryingHeap : TRowStep::TKind::Heap;
      step.Terminated = dt == dtExtString;
      if (dt == dtExtWideString) step.WideRoom = static_cast<int>((WideRoom(f) + 7) / 8 * 8);
      RowWideRoom += static_cast<std::size_t>(step.WideRoom);
    } else {
      // Scaled integers stay as delivered (KeepsScaledInteger), and so do
      // time stamps, dates and times (KeepsClientDateTime).
      if (ScaledIntegerBytes(dt, ff->SQLType) != 0) continue;
      if (ClientForm(dt, ff->SQLType) != TClientForm::None) continue;
      step.Kind = TRowStep::TKind::Converted;
    }
    RowSteps.push_back(step);
  }
  RowsByCursorPlan = cursor != nullptr && PlanCursorRows(*cursor);
  // The last slot of a row packs when the cursor's plan copies it as a
  // VARCHAR (its length word and used bytes) and only its VaryingHeap step
  // reads it (up to the NUL after its bytes).
  PackedTail = -1;
  PackedTailRoom = 0;
  const TFetchField* tail = nullptr;
  for (const TFetchField& ff : FetchFields)
    if (ff.InBuffer && (tail == nullptr || ff.BufferOffset > tail->BufferOffset)) tail = &ff;
  if (RowsByCursorPlan && tail != nullptr && tail->SQLType == SQL_VARYING && tail->ExternalIndex < 0 &&
      tail->BufferOffset + tail->BufferSize == FetchRowSize && tail->BufferSize >= 3) {
    int readers = 0;
    bool varying = false;
    for (const TRowStep& step : RowSteps)
      if (step.Field == tail) {
        ++readers;
        varying = step.Kind == TRowStep::TKind::VaryingHeap;
      }
    if (readers == 1 && varying) {
      PackedTail = tail->BufferOffset;
      PackedTailRoom = tail->BufferSize;
      PackedTailIndicator = tail->IndicatorPos;
    }
  }
  RowPlanBuilt = true;
}

std::size_t TGDSRecordSet::PackedRowBytes(const std::uint8_t* rec, const std::uint8_t* slotRow) const {
  // A NULL's slot gets one zero byte; a value its length word, its bytes
  // (at most the slot's room less the word and the NUL) and the NUL.
  std::size_t used = 1;
  if (Load<std::int16_t>(rec + PackedTailIndicator) != -1) {
    const std::size_t length = Load<std::uint16_t>(slotRow + PackedTail);
    used = 2 + std::min<std::size_t>(length, static_cast<std::size_t>(PackedTailRoom) - 3) + 1;
  }
  return (static_cast<std::size_t>(PackedTail) + used + 7) / 8 * 8;
}

bool TGDSRecordSet::PlanCursorRows(TZQNObjectCursor& cursor) {
  // Each column of the area goes where FetchRowThroughArea points its
  // variable, in the form that road's widening leaves it in; a column no
  // field places (or placed twice) leaves the rows to that road.
  using TForm = TZQNObjectCursor::TRowForm;
  const int columns = OutSQLDA->GetSQLD();
  std::vector<TZQNObjectCursor::TRowTarget> targets(static_cast<std::size_t>(std::max(columns, 0)));
  std::vector<bool> placed(targets.size(), false);
  for (const TFetchField& ff : FetchFields) {
    const int i = ff.Field->ActualFieldNo;
    if (i < 0 || i >= columns || placed[static_cast<std::size_t>(i)] || ff.Var != &OutSQLDA->Vars(i)) return false;
    placed[static_cast<std::size_t>(i)] = true;
    TZQNObjectCursor::TRowTarget& target = targets[static_cast<std::size_t>(i)];
    target.InSlot = ff.InBuffer;
    target.Offset = static_cast<unsigned>(ff.InBuffer ? ff.BufferOffset : ff.RecordPos);
    target.IndicatorOffset = static_cast<unsigned>(ff.IndicatorPos);
    if (ff.ExternalDirect) {
      target.Application = ExternalValue(ff, 0);
      target.ApplicationStride = ExternalBindings[static_cast<std::size_t>(ff.ExternalIndex)].Stride;
    }
    auto widened = [&ff](const std::vector<TFetchField*>& list) {
      return std::find(list.begin(), list.end(), &ff) != list.end();
    };
    if (widened(WidenFloat)) target.Form = TForm::FloatToDouble;
    else if (widened(WidenBoolean)) target.Form = TForm::BooleanToShort;
  }
  for (const bool p : placed)
    if (!p) return false;
  return cursor.PlanRows(targets);
}

ISC_STATUS TGDSRecordSet::FetchRowThroughArea(std::uint8_t* rec, std::uint8_t* slotRow, int row,
                                              unsigned short dialect) {
  for (TFetchField& ff : FetchFields) {
    if (ff.ExternalDirect)
      ff.Var->SetSQLData(ExternalValue(ff, static_cast<std::size_t>(row)));
    else
      ff.Var->SetSQLData(ff.InBuffer ? static_cast<void*>(slotRow + ff.BufferOffset) : rec + ff.RecordPos);
    ff.Var->SetSQLInd(reinterpret_cast<std::int16_t*>(rec + ff.IndicatorPos));
  }
  const ISC_STATUS result = GDSCommand->FetchInto(*OutSQLDA, dialect);
  if (result != 0) return result;
  FinishAreaRow(rec);
  return 0;
}

inline void TGDSRecordSet::FinishRow(const ZQNSQLTypes::TFetchContext& context, std::uint8_t* rec,
                                     std::uint8_t* slotRow, std::uint8_t* wide, int row) {
  for (const TRowStep& step : RowSteps) {
    std::uint8_t* slot = step.Slot >= 0 ? slotRow + step.Slot : nullptr;
    switch (step.Kind) {
      case TRowStep::TKind::VaryingHeap: {
        // ReadHeapValue of a varying value, with its decisions made.
        std::uint8_t* value = slot;
        std::uint16_t length = 0;
        if (Load<std::int16_t>(rec + step.Indicator) == -1) {
          slot[0] = 0;
        } else {
          length = Load<std::uint16_t>(slot);
          value = slot + 2;
          if (step.Terminated) value[length] = 0;
        }
        StorePtr(rec + step.Target, value);
        Store<std::uint16_t>(rec + step.LengthWord, length);
        break;
      }
      case TRowStep::TKind::Heap:
        ReadHeapValue(*step.Field, rec, slot, wide);
        wide += step.WideRoom;
        break;
      case TRowStep::TKind::Converted:
        if (Load<std::int16_t>(rec + step.Indicator) == -1) break;
        step.Field->Reader(context, *step.Field, rec, slot, row);
        break;
    }
  }
}

int TGDSRecordSet::FetchRowsInto(std::uint8_t* firstRecord, std::size_t stride, int count, TRowScratch& scratch) {
  TGDSCommand& cmd = *GDSCommand;
  TCursorState state = cmd.GetCursorState();
  if (state < csPrepared) throw Exception(ZQNRecordSetConsts::SCursorNotOpened);
  if (state == csFetched || count <= 0) return 0;
  bool cancel = false;
  DoBeforeFetch(cancel);
  if (cancel) return 0;
  state = cmd.GetCursorState();
  TZQNObjectCursor* cursor = cmd.GetObjectCursor();
  // The plan follows the cursor: made at its first fetch.
  if (state < csFetching || !RowPlanBuilt) PlanRowsInto(cursor);
  if (state < csFetching) cmd.SetCursorState(csFetching);
  // A cursor whose plan went away (a new layout) is read through the area.
  const bool byPlan = RowsByCursorPlan && cursor != nullptr && cursor->HasRowPlan();
  // Scratch: the fetch-buffer rows, one after the other (at most a whole
  // row each; packed rows take less, PackedRowBytes), and the UTF-16 room
  // of the heap-held wide values of each row. One row alone gains nothing
  // from packing.
  const bool packed = count > 1 && byPlan && PackedTail >= 0;
  // Every row's room 8-byte aligned (the most PackedRowBytes gives).
  const std::size_t rowBytes = (static_cast<std::size_t>(std::max(FetchRowSize, 0)) + 7) / 8 * 8;
  std::uint8_t* slotRow = scratch.Begin(rowBytes, static_cast<std::size_t>(count));
  const std::uint8_t* slotEnd = scratch.End();
  std::uint8_t* wideRoom = scratch.Wide(RowWideRoom * static_cast<std::size_t>(count));
  const auto dialect = static_cast<unsigned short>(byPlan ? 0 : GetSQLDialect());
  ISC_STATUS* statusVector = cmd.GetStatusVector();
  const ZQNSQLTypes::TFetchContext context = FetchContext();
  int rows = 0;
  while (rows < count) {
    std::uint8_t* rec = firstRecord + static_cast<std::size_t>(rows) * stride;
    const ISC_STATUS result =
        byPlan ? cursor->FetchRow(rec, slotRow, static_cast<std::size_t>(rows), statusVector)
               : FetchRowThroughArea(rec, slotRow, rows, dialect);
    if (result == 100) {
      cmd.SetCursorState(csFetched);
      break;
    }
    if (result != 0) {
      cmd.SetCursorState(csFetched);
      CheckStatus(result);
    }
    if (!RowSteps.empty())
      FinishRow(context, rec, slotRow, wideRoom + RowWideRoom * static_cast<std::size_t>(rows), rows);
    slotRow += packed ? PackedRowBytes(rec, slotRow) : rowBytes;
    // The next row, if any, in the next chunk when this one cannot hold it.
    if (rows + 1 < count && static_cast<std::size_t>(slotEnd - slotRow) < rowBytes) {
      slotRow = scratch.NextChunk();
      slotEnd = scratch.End();
    }
    ++rows;
  }
  return rows;
}
