// ODBC_InterBaseDataTypeMap: array routines and the Firebird/InterBase
// converter manager. See the header.
#include "odbc_firebird/ODBC_InterBaseDataTypeMap.h"

#include "firebird/ZQNArray.h"
#include "memdata/SharedObject.h"
#include "typemap/DataConverters.h"
#include "typemap/StoredValues.h"

namespace {

// The slot holds a handle, not the array itself. A null handle and a handle to an object of
// another class both end as a null pointer here, so one check covers both.
TCustomZQNArray& ArrayFromSlot(const void* slot) {
  void* handle = ReadStored<void*>(slot);
  auto* array = handle ? dynamic_cast<TCustomZQNArray*>(TSharedObject::FromHandle(handle)) : nullptr;
  if (array == nullptr) AssertionFailed("Array object is not assigned");
  return *array;
}

TConvertStatus TextToArray(TConvertInfo& ci, TDataType source) {
  // Bound before the try block so that the handler can still reach the array to reset it.
  TCustomZQNArray& array = ArrayFromSlot(ci.Dest);
  try {
    array.SetAsString(TSQLODBCDataConverters::ReadText(ci, source));
    return csSuccess;
  } catch (const Exception&) {
    if (ci.IgnoreConvertErrors) {
      try {
        // The parser may reject the empty text too; the inner try keeps that second exception from
        // leaving the handler. The status stays csInvalidNumericValue even when errors are
        // ignored.
        array.SetAsString(std::string());
      } catch (const Exception&) {
        // The array keeps what the rejected text left in it.
      }
    }
    return csInvalidNumericValue;
  }
}

TConvertStatus ArrayToText(TConvertInfo& ci, TDataType target) {
  std::string text;
  try {
    // The whole text is built before WriteText gets the destination, so a failure here leaves the
    // destination untouched.
    text = ArrayFromSlot(ci.Source).GetAsString();
  } catch (const Exception&) {
    return csInvalidNumericValue;
  }
  return TSQLODBCDataConverters::WriteText(ci, target, text);
}

}  // namespace

TConvertStatus TInterBaseODBCDataConverters::StringToArray(TConvertInfo& ci) { return TextToArray(ci, dtString); }
TConvertStatus TInterBaseODBCDataConverters::WideStringToArray(TConvertInfo& ci) {
  return TextToArray(ci, dtWideString);
}
TConvertStatus TInterBaseODBCDataConverters::ArrayToString(TConvertInfo& ci) { return ArrayToText(ci, dtString); }
TConvertStatus TInterBaseODBCDataConverters::ArrayToWideString(TConvertInfo& ci) {
  return ArrayToText(ci, dtWideString);
}

void TInterBaseODBCConverterManager::RegisterConverters(TConverterManager* registry) const {
  TSQLODBCConverterManager::RegisterConverters(registry);
  using D = TInterBaseODBCDataConverters;
  // The last argument is the routine for the opposite direction, so the mirrored pair below swaps
  // both routines. Mixing them up would make ArrayFromSlot read a text buffer as a handle.
  registry->AddOnDemandConverter(dtString, dtArray, &D::StringToArray, &D::ArrayToString);
  registry->AddOnDemandConverter(dtArray, dtString, &D::ArrayToString, &D::StringToArray);
  registry->AddOnDemandConverter(dtWideString, dtArray, &D::WideStringToArray, &D::ArrayToWideString);
  registry->AddOnDemandConverter(dtArray, dtWideString, &D::ArrayToWideString, &D::WideStringToArray);
}

const TInterBaseODBCConverterManager& TInterBaseODBCConverterManager::Class() {
  // Built on the first call and shared by all later callers.
  static const TInterBaseODBCConverterManager instance;
  return instance;
}
