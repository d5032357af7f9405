// What a parameter's data kind means when its value goes into the input
// message: per data kind (dtString ... dtArray) the writer of an input
// value in the client's form and the preparation of an output's variable
// (its length, scale or sub-type), held in one table by kind
// (ParamWriters); the GUID input and the time-zone value object beside it.
//
// Guarantees:
// - A kind's writers are found by one table look-up, never a switch per
//   value; a kind without writers keeps the parameter's own row.
// - No writer writes past its parameter's buffer row: text longer than the
//   row (or than 65,535 bytes) is refused with an error naming the
//   parameter; bytes are cut to the parameter's size and row.
// - A value that cannot be converted raises before anything reaches the
//   server; a number of more than 18 digits goes as text to Firebird 4 and
//   later and is refused (SQLSTATE 22003) by older servers.
// - Blob and array values answer the address of their object's ID cell;
//   an input blob or array takes the command's connection and transaction
//   first, and input text blobs their character set
//   (ZQNSQLTypes::TextBlobCharset).
#pragma once

#include <array>
#include <cstddef>

#include "memdata/DataTypes.h"
#include "rtl/RtlTypes.h"

class TGDSConnection;
class TGDSTransaction;
class TParamDescs;
class TSQLVARAccessor;
class TZQNParamDesc;
class Variant;

namespace ZQNParamWriters {

// One parameter value to write: the parameter, its value, its row of the
// parameter's buffer and its variable, and what of the command the writers
// use: its connection and transaction, whether its blobs are streamed, and
// its parameters (which name a parameter without a name by its position).
// Valid for the one write it was made for.
struct TParamWrite {
  TZQNParamDesc& Param;
  const Variant& Value;
  void* Data;
  TSQLVARAccessor& Var;
  TGDSConnection& Connection;
  TGDSTransaction* Transaction;
  bool BlobStreaming;
  TParamDescs& Params;
};

// Writes w's value (an input) or prepares w's variable for the value the
// server returns (an output); answers the data address for the variable
// (w.Data unless the value lives elsewhere, as blob and array IDs do).
using TParamWriter = void* (*)(const TParamWrite& w);

// The writers of one data kind.
struct TParamKindWriters {
  TParamWriter Input;
  TParamWriter Output;
};

// The kinds the table holds: dtUnknown to dtGuid.
constexpr std::size_t KindCount = dtGuid + 1;

// The table, by data kind; a kind without writers of its own (dtUnknown
// among them) has writers that only answer w.Data.
extern const std::array<TParamKindWriters, KindCount> KindWriters;

// The writers of data kind type; a kind beyond the table gets those of
// dtUnknown.
inline const TParamKindWriters& ParamWriters(TDataType type) {
  return KindWriters[type < KindCount ? type : dtUnknown];
}

// A GUID input (a dtGuid parameter, or one whose sub-type is dtGuid): its
// text "{8-4-4-4-12}" (braces and dashes optional) as 16 bytes, the bytes
// after a character that is not a hexadecimal digit left zero.
void* WriteGuid(const TParamWrite& w);

// A number input (an integer, floating or exact kind) for a place the
// server describes as BOOLEAN, which refuses numbers: 0 as FALSE and 1 as
// TRUE, in a Boolean's form (at least 2 bytes: every number kind's row
// holds them); any other number is refused as no Boolean (SQLCODE -802,
// 22003) before anything reaches the server.
void* WriteBooleanOfNumber(const TParamWrite& w);

// The value buffer of a time-zone value object that value holds: its own
// buffer when it has a value, else null for an input (the value is NULL)
// and data for an output. False when value holds no such object.
bool TimeZoneObjectData(const Variant& value, bool input, void* data, void*& address);

}  // namespace ZQNParamWriters
