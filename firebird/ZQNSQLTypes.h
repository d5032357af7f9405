// What a Firebird value means where the driver meets it. For a fetched
// value: one reader per record kind (text in the record or on the string
// heap, UTF-16 text, exact numbers as packed decimals, dates and times,
// bytes, blob and array IDs, time-zone values, Booleans from integer
// domains), each the one place that kind's fetched form is turned into its
// stored form. Per Firebird SQL type (SQLTypeEntry): the text length a
// result column of the type is delivered in when it is shown as text, the
// reading of an output parameter of the type from the message, what
// describing a result column of the type reads from it (its family: text,
// integer or blob; an integer's display precision), and the data kind a
// parameter of the type takes.
//
// Guarantees:
// - A column's reader is chosen once, when the fetch layout is built or the
//   record set's direct-binding mode or bindings change (FetchReaderFor),
//   never per value: a value costs one indirect call and no switch.
// - The reader of a column with an application buffer (direct binding)
//   writes the value there, as the in-record kind of a heap-held kind, and
//   its length cell when it has one; the reader of every other column
//   writes the record's own place. Neither looks at the other's state.
// - Every SQL type the client may describe has its entry; an unknown type
//   gets an entry that reads nothing and is not delivered as text.
// - The fetch readers write the record's length word for the kinds that
//   carry one, allocate only on the string heap and in the blob pieces of
//   memo values shown as strings, and raise only where the client library
//   lacks what a value needs (INT128, DECFLOAT, time zones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memdata/DataTypes.h"
#include "rtl/RtlTypes.h"

class TFieldDesc;
class TGDS;
class TGDSConnection;
class TGDSTransaction;
class TStringHeap;
class TSQLVARAccessor;
class TTextCharset;
class TZQNParamDesc;
class Variant;
class TZQNFieldDesc;

namespace ZQNSQLTypes {

struct TFetchField;

// What the readers of one fetch share: the record set's string heap and
// UTF-16 room, its client library, and whether CHAR values lose their
// trailing blanks. Valid for the fetch call it was made for.
struct TFetchContext {
  TStringHeap* Heap = nullptr;
  std::vector<WideChar>* WideScratch = nullptr;
  TGDS* GDS = nullptr;
  bool Trim = false;
};

// Reads the fetched value of ff (row row of the fetch) from the record rec
// and its fetch-buffer slot (null without one) into its stored form.
using TFetchReader = void (*)(const TFetchContext& context, const TFetchField& ff, std::uint8_t* rec,
                              std::uint8_t* slot, int row);

// One column of a record set's fetch layout.
struct TFetchField {
  TZQNFieldDesc* Field;
  TSQLVARAccessor* Var;
  int SQLType;          // delivered SQL type without the NULL bit
  bool Nullable;
  bool InBuffer;        // value goes to the fetch buffer
  int BufferOffset;     // slot offset within a fetch-buffer row
  int BufferSize;
  int RecordPos;        // value position in the record (Offset or DataOffset)
  int IndicatorPos;     // indicator position in the record
  int ExternalIndex;    // index into the record set's bindings, -1 without one
  bool ExternalDirect;  // the client writes the value into its application buffer
  bool IntegerBoolean;  // an integer delivered for a Boolean field
  // The column's reader (FetchReaderFor), and with an application buffer
  // that buffer's row 0, row stride and 64-bit length cells (null: none).
  TFetchReader Reader;
  std::uint8_t* ExternalData;
  std::size_t ExternalStride;
  std::uint8_t* ExternalLengths;
  std::size_t ExternalLengthStride;
};

// The reader of ff's field kind: into the record when ff has no application
// buffer (ExternalIndex < 0), else into ExternalData (the heap-held kinds
// written as their in-record kinds). A kind with nothing to read gets a
// reader that does nothing.
TFetchReader FetchReaderFor(const TFetchField& ff);

// Whether a blob-kind field (memo, wide memo) shows a string value, its
// sub-type a text kind, rather than a server blob.
bool ShowsString(const TFieldDesc& field);

// The character set a text blob parameter's content travels in, for a
// parameter of kind type (dtMemo, dtWideMemo): the one the server describes
// for the parameter (the connection's; the column's on a NONE connection),
// so that the server takes the blob as it takes text of that parameter;
// without a description the connection's for 8-bit text and for any text
// under Use Unicode, UTF-8 for UTF-16 text (the blob then sends it as
// UTF-8). UTF-16 content is converted to that set (the parameter's
// GetTextCharset) before it is sent.
int TextBlobCharset(TGDSConnection& connection, const TZQNParamDesc& param, TDataType type);

// The character set ID the server describes a text value (its sub-type) or
// text blob (its scale) in; -1 for any other value.
int DescribedCharsetID(const TSQLVARAccessor& var);
// The converter of the character set the server uses for a described text
// value or text blob (DescribedCharsetID, or the connection's for one of
// set NONE: ZQNTextCharsets::ForValue); null for UTF-8 text and for any
// other value.
const TTextCharset* DescribedTextCharset(const TSQLVARAccessor& var, int connectionCharsetID);
// The places of a number a described value keeps (TParamDesc::GetPlaceScale):
// an exact number's scale, TParamDesc::AnyPlaces for floating point, text
// and text blobs, -1 for any other value.
int DescribedPlaceScale(const TSQLVARAccessor& var);

// ---- Per Firebird SQL type ----

// An output parameter's value in the output message: the parameter, the
// row of its value, its variable and bytes, the connection and transaction
// it came through, whether CHAR values lose their trailing blanks, and
// whether returned blobs are read into memory (cached) or streamed and
// returned arrays read into memory. The readers turn a number sent as
// text, INT128 or DECFLOAT into the number the parameter's kind wants, and
// link a returned blob or array to the connection and transaction.
struct TOutValue {
  TZQNParamDesc& Param;
  int Row;
  TSQLVARAccessor& Var;
  const Byte* Data;
  TGDSConnection& Connection;
  TGDSTransaction* Transaction;
  bool Trim;
  bool BlobCache;
  bool BlobStreaming;
  bool ArrayCache;
};

// What an output reader did: set the value for the parameter's row, or
// stored the value in the parameter itself (time-zone values, blobs and
// arrays of the parameter's kind).
enum class TOutRead { Value, Done };

// Reads out's value, for the parameter's kind, into value (which holds the
// parameter's current value on entry).
using TOutReader = TOutRead (*)(const TOutValue& out, Variant& value);

// A parameter being described from its variable (a statement's input or
// output): the connection it goes through, and whether scaled numbers map
// to packed decimals of 4 digits (NumericsAsBCD) or to exact decimals
// (NumericsAsFMTBCD), the command's choice or the connection's.
struct TParamDescribe {
  TZQNParamDesc& Param;
  TSQLVARAccessor& Var;
  TGDSConnection& Connection;
  bool NumericsAsBCD;
  bool NumericsAsFMTBCD;
};

// Sets the data kind, sub-kind, size, precision and scale a parameter of
// the type takes (the parameter's name, database type and cleared size,
// precision and scale are set before). May shrink a text variable's length
// to whole characters under Use Unicode.
using TParamDescriber = void (*)(const TParamDescribe& d);

// The family a result column's SQL type belongs to when it is described:
// text (CHAR, VARCHAR: a character set, the DB_KEY column), integer
// (SMALLINT .. INT128: a display precision), blob (a text blob's character
// set under Use Unicode), or none of these.
enum class TSQLFamily { Other, Text, Integer, Blob };

// What one Firebird SQL type means.
struct TSQLTypeEntry {
  // The SQL type (without the NULL bit); 0 for the entry of unknown types.
  int SQLType;
  // The bytes a result column of the type is delivered in when it is shown
  // as text (INT128, DECFLOAT, time-zone values); 0 for a type that is
  // delivered in its own form.
  int TextLength;
  // The output parameter's reading.
  TOutReader ReadOut;
  // The type's family when a result column is described.
  TSQLFamily Family;
  // For an integer type, the display precision (digits) a result column
  // takes when the server describes it with no length; 0 for other types.
  int Digits;
  // Whether the type's plain form (sub-type below 1, not NUMERIC or
  // DECIMAL) keeps the length the server gives, even none (INT128).
  bool PlainKeepsLength;
  // The describing of a parameter of the type.
  TParamDescriber DescribeParam;
};

// The length a result column of entry's type and sub-type subType is
// described with (an integer's: its display precision), the server's being
// dbLength: Digits for an integer the server gives no length (unless its
// plain form keeps it), dbLength otherwise.
inline int DescribedLength(const TSQLTypeEntry& entry, int dbLength, int subType) {
  if (entry.Family != TSQLFamily::Integer || dbLength != 0 || (entry.PlainKeepsLength && subType < 1))
    return dbLength;
  return entry.Digits;
}

// The entry of sqlType (the delivered type without the NULL bit).
const TSQLTypeEntry& SQLTypeEntry(int sqlType);

// The most characters of a CHAR or VARCHAR the server puts in a message
// in a character set of bytesPerChar bytes a character: it describes (and
// sends) such text within 32,765 bytes, so a longer column is cut to
// 32,765 / bytesPerChar characters there (8,191 in UTF8). A set of one
// byte a character keeps its 32,767.
inline int MaxMessageTextChars(int bytesPerChar) { return bytesPerChar > 1 ? 32765 / bytesPerChar : 32767; }

}  // namespace ZQNSQLTypes
