// The Variant rules of the record store: for each data-type code, how a
// value in its stored form reads as a Variant and how a Variant is written
// into that form, side by side in one rule per code.
// TData::GetDataAsVariant and TData::PutDataAsVariant answer with these.
//
// Guarantees: reading never changes the stored value; writing changes only
// the value's bytes, its 16-bit length word (when one is given) and, for
// the string-heap kinds, the heap buffer it replaces. Integer kinds refuse
// a value outside their range (EVariantOverflowError) instead of keeping
// its low bits; text is cut to the field's capacity; a code without a read
// rule fails with EConvertError "Cannot convert type <code>", a code
// without a write rule, or a Variant a rule cannot take, with
// EConvertError "Cannot convert type".
#pragma once

#include <cstdint>

#include "memdata/DataTypes.h"
#include "rtl/Variant.h"

class TStringHeap;

namespace MemDataVariant {

// A stored value to read: its bytes (the record's slot, or the reference
// slot of the kinds held elsewhere), its length for the kinds that have
// one, whether text loses its trailing blanks and NULs, and whether a
// blob reads its rollback copy.
struct TReadArgs {
  void* DataBuf;
  std::uint16_t DataLen;
  bool Trim;
  bool UseRollback;
};

// A place to write: the value's slot, its 16-bit length word (null when
// the kind keeps none), the field's capacity (bytes or characters), its
// scale, whether floats keep every digit instead of rounding to the scale,
// and the heap of the string-heap kinds.
struct TWriteArgs {
  void* DataBuf;
  void* LenPtr;
  std::uint16_t Len;
  std::uint16_t Scale;
  bool NoRound;
  TStringHeap* Heap;
};

// Reads the stored value of the code into value.
void Read(TDataType dataType, const TReadArgs& args, Variant& value);

// Writes value (neither Null nor Empty) into the stored form of the code.
void Write(TDataType dataType, const TWriteArgs& args, const Variant& value);

// True when the code has a read rule (and so a Variant form).
bool CanRead(TDataType dataType);

// True when the code has a write rule.
bool CanWrite(TDataType dataType);

}  // namespace MemDataVariant
