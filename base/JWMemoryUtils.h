// Low-level routines shared by the record store, the converters and the
// Firebird layer: memory moves and fills, trimming of fixed-length character
// buffers, locale-aware text comparison, hex text of binary data, date-time
// values from parts and from time stamps, byte-order reversal, and the ODBC
// numeric structure to and from text, packed decimals and doubles.
//
// Addresses, lengths and counts are trusted: buffers must be large enough
// for what is written. Every sign rule of the numeric structure reads 1 as
// positive and any other value as negative; a zero magnitude is never
// negative. Conversions of the numeric structure keep every significant
// digit and raise when a value cannot be represented.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/Bcd.h"
#include "rtl/DateTime.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variant.h"

// The ODBC numeric structure (SQL_NUMERIC_STRUCT), 19 bytes.
struct TSqlNumeric {
  std::uint8_t Precision = 0;
  std::uint8_t Scale = 0;  // read as unsigned
  std::uint8_t Sign = 1;   // 1 positive, otherwise negative
  std::uint8_t Val[16] = {};  // little-endian magnitude
};
static_assert(sizeof(TSqlNumeric) == 19, "TSqlNumeric must match SQL_NUMERIC_STRUCT");

namespace JWMemoryUtils {

// ---- Memory ----
void MemMove(const void* source, void* destination, std::size_t count);
void MemMoveStr(const std::string& source, void* destination, std::size_t count);
void FillBuffer(void* address, std::size_t count, std::uint8_t value);
// length bytes (empty below 1); the Z form copies length + 1 bytes (the
// terminator of NUL-terminated data included).
TBytes BytesFromBuffer(const void* address, int length);
TBytes BytesFromBufferZ(const void* address, int length);
void CopyArrayPart(const TBytes& source, std::size_t sourceOffset, TBytes& destination,
                   std::size_t destinationOffset, std::size_t count);
// An 8-byte block from Marshal.AllocHGlobal, and its counterpart.
void* AllocRecordBuffer();
void FreeRecordBuffer(void* buffer);
// 16-byte GUID values equal byte for byte.
bool IsEqualGUID(const void* a, const void* b);
std::uint16_t Swap16(std::uint16_t v);
std::uint32_t Swap32(std::uint32_t v);
std::uint64_t Swap64(std::uint64_t v);

// ---- Character buffers and text ----
// The 8-bit characters at the address (at most length, ending at a NUL).
TBytes WideToEncodedBytes(const char* address, int length);
// Copies the characters before the source's NUL (the NUL is not written;
// an empty source writes one NUL).
void StrCopyW(WideChar* destination, const WideChar* source);
// At most count characters, stopping at the source's NUL; always terminates.
void StrLCopyW(WideChar* destination, const WideChar* source, std::size_t count);
// Code units before the NUL; 0 for nullptr.
std::size_t StrLenW(const WideChar* address);
// Writes a NUL after the last byte among the first length that is neither
// NUL nor blank (the buffer has room for length + 1) and returns the new
// length.
int TrimBufferRight(char* buffer, int length);
int TrimBufferRightW(WideChar* buffer, int length);
// The characters without trailing NULs and blanks; length -1 means up to
// the first NUL; an all-blank buffer gives the empty string.
std::string BufferToTrimmedString(const char* buffer, int length);
WideString BufferToTrimmedStringW(const WideChar* buffer, int length);
// Two upper-case hex digits per byte, high nibble first (no terminator).
void BinToHex(const void* source, char* destination, int length);
void BinToHexW(const void* source, WideChar* destination, int length);
// Pairs of hex digits (either case) into at most length bytes; stops at the
// first pair with a non-hex character; returns the bytes written.
int HexToBin(const char* source, void* destination, int length);
int HexToBinW(const WideChar* source, void* destination, int length);

// ---- Comparisons (the locale's collation; -1, 0 or 1) ----
int CompareWideBufs(const WideChar* a, const WideChar* b, std::size_t count);
int CompareWideBufsText(const WideChar* a, const WideChar* b, std::size_t count);
int CompareWideStr(const WideString& a, const WideString& b);
int CompareWideText(const WideString& a, const WideString& b);
int CompareText(const std::string& a, const std::string& b);
int CompareStr(const std::string& a, const std::string& b);
int CompareText(const char* a, const char* b);
int CompareStr(const char* a, const char* b);

// ---- Dates and time stamps ----
bool TryEncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, TDateTime& value);
bool TryEncodeTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                   std::uint16_t millisecond, TDateTime& value);
bool TryEncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                       std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                       TDateTime& value);
// Raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                         std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond);
// Raises EConvertError "'%d.%d' is not a valid timestamp" for a date below 1
// or a negative time.
TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp);

// ---- Numeric structure ----
// Decimal text with the default decimal separator ("123.45", "0.005", "-7").
std::string SqlNumericToStr(const TSqlNumeric& numeric);
// Every significant digit is kept; precision is the structure's when that
// holds all digits, else the digit count. Raises EBcdOverflowException when
// the scale cannot be represented (more than 63 places after trailing
// zeros are dropped). A zero magnitude gives a positive zero with precision
// 8 and 2 places.
TBcd SqlNumericToBcd(const TSqlNumeric& numeric);
// The nearest double of the exact value.
double SqlNumericToDouble(const TSqlNumeric& numeric);
// Raises Exception "Numeric overflow" when the digits need more than 16 bytes.
void BcdToSqlNumeric(TSqlNumeric& numeric, const TBcd& bcd);
// Through text: the default float text when precision and scale are 0,
// fixed notation with scale decimals otherwise.
void DoubleToSqlNumeric(TSqlNumeric& numeric, int precision, int scale, double value);

// ---- Variants ----
bool VarEqual(const Variant& a, const Variant& b);
Variant NullVariant();

}  // namespace JWMemoryUtils
