// Parameters of a Firebird command.
//
// TZQNParamDesc adds to the core's parameter the per-row value buffer and
// NULL indicators that the descriptor areas point into while a statement
// runs, the parameter's database-type code (401-425), and the time-zone
// kinds (102-105) whose values are TZQNTimeStampTZ objects.
//
// Guarantees: the buffer is rebuilt only when its data type, row count or
// item size changes; a fresh buffer has every indicator at -1 (NULL). The
// item size of a string kind is computed from the parameter's size, and the
// code that fills a row never writes more than the item size (a value that
// does not fit is refused, never cut and never written past the row). An
// output's text or binary variable never asks for more than its 16-bit
// length holds (ZQNParamDescs::OutputVarLength), however large the size the
// application gives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "access/JWParams.h"
#include "firebird/ZQNDataTypeMap.h"

class TGDSConnection;
class TSQLVARAccessor;

namespace ZQNParamDescs {
// The longest text or binary variable the driver hands the client library,
// input or output: a variable's length is a signed 16-bit number (the
// client misreads a longer one), and 32,767 bytes is the server's longest
// CHAR (no value the server sends is longer).
constexpr int MaxVarLength = 32767;
}  // namespace ZQNParamDescs

class TZQNParamDesc : public TParamDesc {
 public:
  TZQNParamDesc() = default;
  ~TZQNParamDesc() override;
  static const TParamDescClass& Class();

  void FreeBuffer() override;
  bool GetItemNull(int index) override;
  void SetItemNull(int index, bool value) override;
  // The core's, then the size follows a non-empty value (string kinds: its
  // length, bytes kinds: its byte count); a 64-bit integer given to a
  // parameter without type makes it dtInt64.
  void SetValue(const Variant& value) override;
  // SetValue's effect with the value taken over rather than copied.
  void TakeValue(Variant&& value) override;
  void CreateObject() override;
  bool IsObjectDataType() const override;

  // The time-zone kind (102-105) of the data type or sub data type, else 0.
  TDataType GetTimeZoneKind() const;

  // The most bytes a text or bytes value carries in the row.
  static constexpr int MaxInRowBytes = ZQNParamDescs::MaxVarLength;
  // Rows := count (or the array size when 0; at least 1); builds the buffer
  // for the data type unless type, rows and item size are unchanged.
  // Output parameters of string and bytes kinds without a size take the
  // variable's sqllen first; an input's text or bytes item holds
  // MaxInRowBytes at most, whatever its declared size. Raises "Unknown data
  // type" for a type without an item size and std::length_error for an item
  // larger than 2^31 - 1 bytes, before the buffer changes (std::bad_alloc
  // when the rows' memory cannot be had).
  void AllocParamBuffer(int count, TSQLVARAccessor& var);
  void FreeParamBuffer();
  // Buffer + row x item size (the address of the row's value variant when
  // there is no buffer).
  void* GetItemDataPtr(int row);
  std::int16_t* GetItemIndicatorPtr(int row);
  void SetItemIndicator(int row, bool isNull);
  int GetItemSize() const { return ItemSize; }
  int GetItemCount() const { return ItemCount; }
  // The NULL flag of a scalar alone, the value untouched.
  void SetNullFlag(bool value) { IsNull = value; }
  // A value object for the parameter's type: an array (without connection
  // or descriptor) for dtArray, a time-zone value for the time-zone kinds,
  // a blob otherwise.
  RefPtr<TSharedObject> NewValueObject();
  // With an array size of 2 or more, that many empty variants become the
  // owned value array.
  void AllocValueArray();

  // The data of a byte-array variant (null for an unassigned array, Empty or
  // Null); raises "Unknown value type" for other variants.
  static const Byte* GetBytesPtr(const Variant& value, std::size_t& count);

  std::int32_t DBType = -1;
  // The character set ID the server describes the parameter's text in
  // (ZQNSQLTypes::DescribedCharsetID); -1 when not described or no text.
  std::int32_t TextCharsetID = -1;
  // The server describes the parameter's place as a FLOAT: a double goes
  // to it as the single it holds (the server refuses doubles past
  // 3.402823466E38, FLT_MAX among them).
  bool SinglePlace = false;

 private:
  TGDSConnection* GetGDSConnection() const;
  int ComputeItemSize(TSQLVARAccessor& var);
  // The size a new unencrypted value gives the parameter (string kinds:
  // its length, bytes kinds: its byte count); other kinds keep theirs.
  void FollowValue(const Variant& value);

  std::unique_ptr<std::uint64_t[]> Buffer;  // 8-byte aligned rows
  int ItemCount = 0;
  int ItemSize = 0;
  TDataType BufferDataType = 0;
  std::vector<std::int16_t> Indicators;
  bool OwnsValueArray = false;
};

namespace ZQNParamDescs {
// The connection is a Firebird server of major version 4 or later (the
// INT128/DECFLOAT era; Firebird 5 and later count too).
bool IsFirebird4OrLater(TGDSConnection* connection);

// The bytes an output's text or binary variable asks for: count units of
// width bytes each, at most MaxVarLength (0 for no units).
int OutputVarLength(std::int64_t count, int width);

// The most bytes a character of an output text takes: the connection's
// bytes per character, or those of the set the server describes the place
// in (charsetID, -1 when not described) where that is wider, as on a NONE
// connection, where each text keeps its column's set; at least 1.
int OutputCharWidth(TGDSConnection& connection, int charsetID);
}  // namespace ZQNParamDescs
