// The oracle of the differential value test (DifferentialValuesTest.cpp):
// what ODBC's conversion rules make of a value the Firebird client library
// read (a column read into a C type) and of a C value written into a column,
// with the SQLSTATE each rule gives; the table of the driver's deliberate
// choices where it departs from them; and the fault groups the cases fall
// into. It knows nothing of the driver's code.
//
// The rules, for reading (SQL to C):
//   - numbers into integer C types: the whole part; 22003 when it lies
//     outside the C type, else 01S07 when a fraction is dropped; SQL_C_BIT
//     takes 0 and 1, 01S07 for a value between 0 and 2, 22003 otherwise;
//     SQL_C_FLOAT 22003 beyond the largest single; SQL_C_NUMERIC at its
//     default scale 0;
//   - numbers into text: a text that reads back as the same value (the
//     same double or single for floating point); a short buffer: 01004
//     while the whole digits fit, 22003 otherwise;
//   - dates, times and time stamps into their structures: 01S07 when a
//     time part (or fraction) is dropped; a time into a time stamp takes
//     today's date; into text "yyyy-mm-dd", "hh:mm:ss[.f]",
//     "yyyy-mm-dd hh:mm:ss[.f]", a short buffer 22003 (time stamps 01004
//     down to the seconds);
//   - text into text: the connection's bytes (SQL_C_CHAR), the characters
//     in UTF-16 (SQL_C_WCHAR), 01004 and the whole length when cut; text
//     into numbers or dates: as the literal it holds (blanks and tabs
//     around it, a blank or a tab between a date and its time, as the
//     server reads them), 22018 when it holds no number, 22007 no date
//     (SQL_C_TYPE_DATE), 22018 no time or time stamp (SQL_C_TYPE_TIME: a
//     time or a time stamp's time; SQL_C_TYPE_TIMESTAMP: a date at
//     midnight, a time stamp, a time on today's date);
//   - binary into SQL_C_BINARY as is, into text as two hexadecimal digits
//     a byte.
// For writing (C to SQL): the column takes the value; 22003 when its whole
// part does not fit what the column holds, 01S07 for a dropped fraction (the value cut), 22018 for text that
// is no number, 22007 for text that is no valid date or time and for a
// date, time or time-stamp structure with a field out of range (month 13,
// hour 24, a fraction of a whole second), 22008 for a time part a date
// cannot hold, 22001 for text or bytes longer than the column
// (trailing blanks excepted); a time into a time stamp takes today's date.
// A literal stores what the same statement stores through the client
// library (ODBC escapes: the value they name).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/odbc_firebird/DifferentialText.h"
#include "tests/odbc_firebird/IscClient.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"

namespace DifferentialOracle {

using namespace DifferentialText;
using IscClient::TIscKind;
using IscClient::TIscValue;

// ---- columns, combinations, values ---------------------------------------

enum TFamily { fExact, fFloat, fDouble, fBool, fDate, fTime, fStamp, fText, fBlobText, fBinary, fBlobBinary };
// Text and binary columns run on every pair of database and connection
// character set; the others on the database's own.
inline bool IsTextual(TFamily f) { return f >= fText; }
inline bool IsText(TFamily f) { return f == fText || f == fBlobText; }
inline bool IsBinary(TFamily f) { return f == fBinary || f == fBlobBinary; }
inline bool IsNumber(TFamily f) { return f <= fBool; }

struct TColumn {
  const char* Name;
  const char* Decl;
  TFamily Family;
  int Scale;          // exact numbers
  int64_t Lo, Hi;     // exact numbers: the stored scaled integer's range
  int Length;         // text: characters; binary: bytes; 0 for blobs
  bool Fixed;         // CHAR: padded to its length
  SQLSMALLINT SqlType;  // the SQL type its parameters are declared with
  SQLULEN Size;
  SQLSMALLINT Digits;
};

inline const std::vector<TColumn>& AllColumns() {
  static const std::vector<TColumn> columns = {
      {"SMALLINT", "SMALLINT", fExact, 0, INT16_MIN, INT16_MAX, 0, false, SQL_SMALLINT, 5, 0},
      {"INTEGER", "INTEGER", fExact, 0, INT32_MIN, INT32_MAX, 0, false, SQL_INTEGER, 10, 0},
      {"BIGINT", "BIGINT", fExact, 0, INT64_MIN, INT64_MAX, 0, false, SQL_BIGINT, 19, 0},
      {"N4_2", "NUMERIC(4,2)", fExact, 2, INT16_MIN, INT16_MAX, 0, false, SQL_NUMERIC, 4, 2},
      {"N9_3", "NUMERIC(9,3)", fExact, 3, INT32_MIN, INT32_MAX, 0, false, SQL_NUMERIC, 9, 3},
      {"D18_4", "DECIMAL(18,4)", fExact, 4, INT64_MIN, INT64_MAX, 0, false, SQL_DECIMAL, 18, 4},
      {"N18_0", "NUMERIC(18,0)", fExact, 0, INT64_MIN, INT64_MAX, 0, false, SQL_NUMERIC, 18, 0},
      {"N18_18", "NUMERIC(18,18)", fExact, 18, INT64_MIN, INT64_MAX, 0, false, SQL_NUMERIC, 18, 18},
      {"FLOAT", "FLOAT", fFloat, 0, 0, 0, 0, false, SQL_REAL, 7, 0},
      {"DOUBLE", "DOUBLE PRECISION", fDouble, 0, 0, 0, 0, false, SQL_DOUBLE, 15, 0},
      {"BOOLEAN", "BOOLEAN", fBool, 0, 0, 1, 0, false, SQL_BIT, 1, 0},
      {"DATE", "DATE", fDate, 0, 0, 0, 0, false, SQL_TYPE_DATE, 10, 0},
      {"TIME", "TIME", fTime, 0, 0, 0, 0, false, SQL_TYPE_TIME, 13, 4},
      {"TSTAMP", "TIMESTAMP", fStamp, 0, 0, 0, 0, false, SQL_TYPE_TIMESTAMP, 24, 4},
      {"CHAR", "CHAR(6)", fText, 0, 0, 0, 6, true, SQL_CHAR, 6, 0},
      {"VARCHAR", "VARCHAR(12)", fText, 0, 0, 0, 12, false, SQL_VARCHAR, 12, 0},
      {"TEXTBLOB", "BLOB SUB_TYPE TEXT", fBlobText, 0, 0, 0, 0, false, SQL_LONGVARCHAR, 2147483647, 0},
      {"OCTETS", "CHAR(6) CHARACTER SET OCTETS", fBinary, 0, 0, 0, 6, true, SQL_BINARY, 6, 0},
      {"VAROCTETS", "VARCHAR(10) CHARACTER SET OCTETS", fBinary, 0, 0, 0, 10, false, SQL_VARBINARY, 10, 0},
      {"BINBLOB", "BLOB SUB_TYPE BINARY", fBlobBinary, 0, 0, 0, 0, false, SQL_LONGVARBINARY, 2147483647, 0},
  };
  return columns;
}

// A database and connection character set pair of one seed.
struct TCombo {
  uint64_t Seed;
  TCharset Db, Conn;
  std::string Path;
  std::string Name() const {
    return std::string("seed ") + std::to_string(Seed) + ", database " + CharsetName(Db) + ", connection " +
           CharsetName(Conn);
  }
  // The character set the server uses for a text value on this
  // connection: the connection's; on NONE the column's (the database's
  // default); NONE on both: the bytes, taken as UTF-8.
  TCharset ValueCharset() const { return Conn != chNone ? Conn : Db; }
  // The length of text in its column's units: characters, bytes in a
  // column of character set NONE.
  int Units(const std::u32string& text) const {
    return Db == chNone ? static_cast<int>(EncodeOrEmpty(ValueCharset(), text).size()) : static_cast<int>(text.size());
  }
  // Whether both the column and the connection hold a character.
  bool Holds(char32_t c) const { return DifferentialText::Holds(Db, c) && DifferentialText::Holds(Conn, c); }
};

// A value of a case: what the client library read (reading) or what the
// application's C value means (writing). Text carries its characters too.
struct TLogical {
  TIscValue Value;
  std::u32string Text;
  bool TextValid = true;        // the bytes decode in the value's character set
  std::optional<TNumber> Number;  // numbers: the value
  std::string Note;             // how the C value was made, for the report
};

inline std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char x[8];
      std::snprintf(x, sizeof x, "\\x%02X", b);
      out += x;
    }
  }
  return out;
}
inline std::string Printable(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char x[16];
      std::snprintf(x, sizeof x, "\\u{%X}", static_cast<unsigned>(c));
      out += x;
    }
  }
  return out;
}
inline std::string DateText(int y, int m, int d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}
inline std::string TimeText(int h, int mi, int s, int fraction10000) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d.%04d", h, mi, s, fraction10000);
  return b;
}
inline std::string Printable(const TIscValue& v) {
  switch (v.Kind) {
    case TIscKind::Null: return "NULL";
    case TIscKind::Exact: return TNumber::Exact(v.Exact, v.Scale).Text();
    case TIscKind::Float: {
      char b[40];
      std::snprintf(b, sizeof b, "%.9g (single)", v.Real);
      return b;
    }
    case TIscKind::Double: {
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", v.Real);
      return b;
    }
    case TIscKind::Bool: return v.Bool ? "TRUE" : "FALSE";
    case TIscKind::Date: return DateText(v.Year, v.Month, v.Day);
    case TIscKind::Time: return TimeText(v.Hour, v.Minute, v.Second, v.Fraction);
    case TIscKind::Stamp: return DateText(v.Year, v.Month, v.Day) + " " + TimeText(v.Hour, v.Minute, v.Second, v.Fraction);
    default: return "'" + Printable(v.Bytes) + "' (" + std::to_string(v.Bytes.size()) + " bytes)";
  }
}

// A number's value of a client value (booleans as 0 and 1).
inline std::optional<TNumber> NumberOf(const TIscValue& v) {
  switch (v.Kind) {
    case TIscKind::Exact: return TNumber::Exact(v.Exact, v.Scale);
    case TIscKind::Float:
    case TIscKind::Double: return TNumber::Of(v.Real);
    case TIscKind::Bool: return TNumber::Exact(v.Bool ? 1 : 0, 0);
    default: return std::nullopt;
  }
}

// The logical value of what the client library read for a column: a
// CHAR's text is its characters padded with blanks to the column's length.
inline TLogical FromClient(const TColumn& column, const TCombo& combo, const TIscValue& v) {
  TLogical l;
  l.Value = v;
  l.Number = NumberOf(v);
  if (v.Kind == TIscKind::Null || !IsText(column.Family)) return l;
  l.TextValid = Decode(combo.ValueCharset(), v.Bytes, l.Text);
  if (l.TextValid && column.Fixed) {
    while (!l.Text.empty() && l.Text.back() == U' ') l.Text.pop_back();
    while (combo.Units(l.Text) < column.Length) l.Text += U' ';
    Encode(combo.ValueCharset(), l.Text, l.Value.Bytes);
  }
  return l;
}

// ---- dates and times -------------------------------------------------------

inline bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
inline bool ValidDate(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1] + (m == 2 && LeapYear(y));
}
inline bool ValidTime(int h, int mi, int s) { return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60; }

// A date, time or time-stamp literal read from text (blanks around it
// allowed): its kind and fields, the fraction in nanoseconds.
struct TDateTimeText {
  enum { None, Date, Time, Stamp } Kind = None;
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  long Nanos = 0;
  bool FractionGiven = false;
};
inline TDateTimeText ParseDateTime(const std::string& text) {
  TDateTimeText r;
  const std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return r;
  const std::string t = text.substr(b, text.find_last_not_of(" \t") - b + 1);
  auto digits = [&t](std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  auto time = [&](std::size_t at) {
    if (!digits(at, 2, r.Hour) || t.size() < at + 8 || t[at + 2] != ':' || !digits(at + 3, 2, r.Minute) ||
        t[at + 5] != ':' || !digits(at + 6, 2, r.Second))
      return false;
    std::size_t i = at + 8;
    if (i < t.size() && t[i] == '.') {
      std::string f;
      while (++i < t.size() && t[i] >= '0' && t[i] <= '9') f += t[i];
      if (f.empty() || f.size() > 9) return false;
      f.resize(9, '0');
      r.Nanos = std::stol(f);
      r.FractionGiven = true;
    }
    return i == t.size() && ValidTime(r.Hour, r.Minute, r.Second);
  };
  if (t.size() >= 10 && t[4] == '-' && t[7] == '-' && digits(0, 4, r.Year) && digits(5, 2, r.Month) &&
      digits(8, 2, r.Day)) {
    if (!ValidDate(r.Year, r.Month, r.Day)) return r;
    if (t.size() == 10) {
      r.Kind = TDateTimeText::Date;
    } else if ((t[10] == ' ' || t[10] == '\t') && time(11)) {
      r.Kind = TDateTimeText::Stamp;
    }
    return r;
  }
  if (time(0)) r.Kind = TDateTimeText::Time;
  return r;
}

inline void Today(int& y, int& m, int& d) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  y = local.tm_year + 1900;
  m = local.tm_mon + 1;
  d = local.tm_mday;
}

// ---- reading (SQL to C) -----------------------------------------------------

// One read of a column: its C type and buffer length. Full reads give the
// whole text the short reads of the same row are judged against.
struct TRead {
  SQLSMALLINT CType;
  SQLLEN Length;
  const char* Name;
  bool Full;
  // Read in pieces of a few bytes (the length is the whole value's room),
  // put together and judged as one read of that room.
  bool Pieces = false;
};

inline std::vector<TRead> ReadsOf(const TColumn& column) {
  switch (column.Family) {
    case fExact:
    case fFloat:
    case fDouble:
      return {{SQL_C_CHAR, 128, "SQL_C_CHAR", true},       {SQL_C_CHAR, 5, "SQL_C_CHAR", false},
              {SQL_C_WCHAR, 256, "SQL_C_WCHAR", false},    {SQL_C_STINYINT, 1, "SQL_C_STINYINT", false},
              {SQL_C_UTINYINT, 1, "SQL_C_UTINYINT", false}, {SQL_C_SSHORT, 2, "SQL_C_SSHORT", false},
              {SQL_C_USHORT, 2, "SQL_C_USHORT", false},     {SQL_C_SLONG, 4, "SQL_C_SLONG", false},
              {SQL_C_ULONG, 4, "SQL_C_ULONG", false},       {SQL_C_SBIGINT, 8, "SQL_C_SBIGINT", false},
              {SQL_C_UBIGINT, 8, "SQL_C_UBIGINT", false},   {SQL_C_FLOAT, 4, "SQL_C_FLOAT", false},
              {SQL_C_DOUBLE, 8, "SQL_C_DOUBLE", false},     {SQL_C_BIT, 1, "SQL_C_BIT", false},
              {SQL_C_NUMERIC, 19, "SQL_C_NUMERIC", false}};
    case fBool:
      return {{SQL_C_CHAR, 128, "SQL_C_CHAR", true}, {SQL_C_WCHAR, 256, "SQL_C_WCHAR", false},
              {SQL_C_BIT, 1, "SQL_C_BIT", false},    {SQL_C_STINYINT, 1, "SQL_C_STINYINT", false},
              {SQL_C_SLONG, 4, "SQL_C_SLONG", false}, {SQL_C_DOUBLE, 8, "SQL_C_DOUBLE", false}};
    case fDate:
      return {{SQL_C_CHAR, 128, "SQL_C_CHAR", true},
              {SQL_C_CHAR, 5, "SQL_C_CHAR", false},
              {SQL_C_WCHAR, 256, "SQL_C_WCHAR", false},
              {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), "SQL_C_TYPE_DATE", false},
              {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), "SQL_C_TYPE_TIMESTAMP", false}};
    case fTime:
      return {{SQL_C_CHAR, 128, "SQL_C_CHAR", true},
              {SQL_C_CHAR, 5, "SQL_C_CHAR", false},
              {SQL_C_WCHAR, 256, "SQL_C_WCHAR", false},
              {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), "SQL_C_TYPE_TIME", false},
              {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), "SQL_C_TYPE_TIMESTAMP", false}};
    case fStamp:
      return {{SQL_C_CHAR, 128, "SQL_C_CHAR", true},
              {SQL_C_CHAR, 22, "SQL_C_CHAR", false},
              {SQL_C_CHAR, 10, "SQL_C_CHAR", false},
              {SQL_C_WCHAR, 256, "SQL_C_WCHAR", false},
              {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), "SQL_C_TYPE_DATE", false},
              {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), "SQL_C_TYPE_TIME", false},
              {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), "SQL_C_TYPE_TIMESTAMP", false}};
    case fText:
      return {{SQL_C_CHAR, 4096, "SQL_C_CHAR", true},   {SQL_C_CHAR, 5, "SQL_C_CHAR", false},
              {SQL_C_WCHAR, 8192, "SQL_C_WCHAR", false}, {SQL_C_WCHAR, 8, "SQL_C_WCHAR", false},
              {SQL_C_BINARY, 4096, "SQL_C_BINARY", false}, {SQL_C_SLONG, 4, "SQL_C_SLONG", false},
              {SQL_C_DOUBLE, 8, "SQL_C_DOUBLE", false},  {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), "SQL_C_TYPE_DATE", false},
              {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT), "SQL_C_TYPE_TIME", false},
              {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), "SQL_C_TYPE_TIMESTAMP", false},
              {SQL_C_CHAR, 4096, "SQL_C_CHAR in pieces", false, true},
              {SQL_C_WCHAR, 8192, "SQL_C_WCHAR in pieces", false, true}};
    case fBlobText:
      return {{SQL_C_CHAR, 65536, "SQL_C_CHAR", true},
              {SQL_C_WCHAR, 131072, "SQL_C_WCHAR", false},
              {SQL_C_BINARY, 65536, "SQL_C_BINARY", false},
              {SQL_C_CHAR, 65536, "SQL_C_CHAR in pieces", false, true},
              {SQL_C_WCHAR, 131072, "SQL_C_WCHAR in pieces", false, true},
              {SQL_C_BINARY, 65536, "SQL_C_BINARY in pieces", false, true}};
    case fBinary:
      return {{SQL_C_BINARY, 4096, "SQL_C_BINARY", true},
              {SQL_C_BINARY, 3, "SQL_C_BINARY", false},
              {SQL_C_CHAR, 8192, "SQL_C_CHAR", false},
              {SQL_C_WCHAR, 16384, "SQL_C_WCHAR", false},
              {SQL_C_CHAR, 8192, "SQL_C_CHAR in pieces", false, true}};
    case fBlobBinary:
      return {{SQL_C_BINARY, 65536, "SQL_C_BINARY", true},
              {SQL_C_CHAR, 131072, "SQL_C_CHAR", false},
              {SQL_C_BINARY, 65536, "SQL_C_BINARY in pieces", false, true},
              {SQL_C_CHAR, 131072, "SQL_C_CHAR in pieces", false, true}};
  }
  return {};
}

// What the driver answered to one SQLGetData.
struct TGot {
  SQLRETURN Rc = SQL_ERROR;
  std::string States, Messages;
  SQLLEN Ind = 0;
  std::string Buffer;
};

// What the rules expect of one read.
struct TExpect {
  std::string State;  // "" success; "01004" "01S07" with info; "22..." error
  bool Null = false;
  SQLLEN Ind = 0;
  enum TCheck { Raw, RawNoCase, ExactText, FloatText, DoubleText, DateTimeText, FloatValue, DoubleValue, Numeric };
  TCheck Check = Raw;
  std::string Bytes;  // Raw: the buffer's first bytes; DateTimeText: the canonical text
  TNumber Number;     // the number the text or value must be
  bool Wide = false;  // text checks: SQL_C_WCHAR
  // FloatText: the significant digits the text writes (0: any count).
  int Digits = 0;
  // Numeric: from floating point, any whole number that reads back as the
  // same double (Single: float) is the value.
  bool FromDouble = false, Single = false;
};

inline bool IsIntegerCType(SQLSMALLINT t) {
  return t == SQL_C_STINYINT || t == SQL_C_UTINYINT || t == SQL_C_SSHORT || t == SQL_C_USHORT || t == SQL_C_SLONG ||
         t == SQL_C_ULONG || t == SQL_C_SBIGINT || t == SQL_C_UBIGINT;
}
inline void IntegerRange(SQLSMALLINT t, __int128& lo, __int128& hi, int& size) {
  switch (t) {
    case SQL_C_STINYINT: lo = INT8_MIN, hi = INT8_MAX, size = 1; return;
    case SQL_C_UTINYINT: lo = 0, hi = UINT8_MAX, size = 1; return;
    case SQL_C_SSHORT: lo = INT16_MIN, hi = INT16_MAX, size = 2; return;
    case SQL_C_USHORT: lo = 0, hi = UINT16_MAX, size = 2; return;
    case SQL_C_SLONG: lo = INT32_MIN, hi = INT32_MAX, size = 4; return;
    case SQL_C_ULONG: lo = 0, hi = UINT32_MAX, size = 4; return;
    case SQL_C_SBIGINT: lo = INT64_MIN, hi = INT64_MAX, size = 8; return;
    default: lo = 0, hi = UINT64_MAX, size = 8; return;
  }
}

// The whole part of a number within [lo, hi]: its state ("" or 01S07 for
// a dropped fraction, 22003 when the whole part does not fit; 22003 wins).
inline std::string WholePart(const TNumber& n, __int128 lo, __int128 hi, __int128& whole) {
  bool fraction = false;
  if (n.Approx) {
    if (!std::isfinite(n.Real)) return "22003";
    const long double t = std::trunc(static_cast<long double>(n.Real));
    if (t < static_cast<long double>(lo) || t > static_cast<long double>(hi)) return "22003";
    whole = static_cast<__int128>(t);
    fraction = t != n.Real;
  } else {
    const __int128 p = Pow10(n.Scale);
    whole = n.Mantissa / p;
    fraction = n.Mantissa % p != 0;
    if (whole < lo || whole > hi) return "22003";
  }
  return fraction ? "01S07" : "";
}

template <typename T>
std::string RawOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
inline std::string WideBytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}
inline std::string WideOfAscii(const std::string& text) { return WideBytes(Utf16(Ascii(text))); }

// The number into a numeric C type (reading, and the numeric part of a
// text read).
inline TExpect NumberInto(const TNumber& n, SQLSMALLINT ctype) {
  TExpect e;
  if (IsIntegerCType(ctype)) {
    __int128 lo, hi, whole = 0;
    int size;
    IntegerRange(ctype, lo, hi, size);
    e.State = WholePart(n, lo, hi, whole);
    e.Ind = size;
    const uint64_t bits = static_cast<uint64_t>(whole);
    e.Bytes = std::string(reinterpret_cast<const char*>(&bits), static_cast<std::size_t>(size));
    return e;
  }
  if (ctype == SQL_C_BIT) {
    __int128 whole = 0;
    e.State = (n.Approx ? n.Real < 0 : n.Mantissa < 0) ? "22003" : WholePart(n, 0, 1, whole);
    e.Ind = 1;
    e.Bytes = std::string(1, static_cast<char>(whole));
    return e;
  }
  if (ctype == SQL_C_FLOAT) {
    e.Check = TExpect::FloatValue;
    e.Ind = sizeof(float);
    if (n.Approx && std::fabs(n.Real) > FLT_MAX) e.State = "22003";
    e.Number = TNumber::Of(n.Approx ? static_cast<double>(static_cast<float>(n.Real))
                                    : static_cast<double>(std::strtof(n.Text().c_str(), nullptr)));
    return e;
  }
  if (ctype == SQL_C_DOUBLE) {
    e.Check = TExpect::DoubleValue;
    e.Ind = sizeof(double);
    e.Number = TNumber::Of(n.ToDouble());
    return e;
  }
  // SQL_C_NUMERIC at the default scale 0.
  __int128 whole = 0;
  e.Check = TExpect::Numeric;
  e.Ind = sizeof(SQL_NUMERIC_STRUCT);
  const __int128 max = Pow10(38) - 1;
  e.State = WholePart(n, -max, max, whole);
  e.Number = TNumber::Exact(whole, 0);
  e.FromDouble = n.Approx;
  return e;
}

inline std::string TextOf(const TGot& got, bool wide) {
  if (!wide) return std::string(got.Buffer.c_str());
  std::u16string units;
  for (std::size_t i = 0; i + 1 < got.Buffer.size(); i += 2) {
    char16_t u;
    std::memcpy(&u, got.Buffer.data() + i, 2);
    if (u == 0) break;
    units += u;
  }
  std::string out;
  Encode(chUtf8, FromUtf16(units), out);
  return out;
}

// A date-time text in its canonical form (nine fraction digits), or "".
inline std::string CanonicalDateTime(const std::string& text) {
  const TDateTimeText t = ParseDateTime(text);
  char b[64];
  switch (t.Kind) {
    case TDateTimeText::Date: return DateText(t.Year, t.Month, t.Day);
    case TDateTimeText::Time:
      std::snprintf(b, sizeof b, "%02d:%02d:%02d.%09ld", t.Hour, t.Minute, t.Second, t.Nanos);
      return b;
    case TDateTimeText::Stamp:
      std::snprintf(b, sizeof b, "%s %02d:%02d:%02d.%09ld", DateText(t.Year, t.Month, t.Day).c_str(), t.Hour,
                    t.Minute, t.Second, t.Nanos);
      return b;
    default: return "";
  }
}

// The short-buffer read of a number or date-time text: judged against the
// full text of the same value (itself checked by its own read).
// A number's text with an exponent written without it ("-1.5E-7" ->
// "-0.00000015", "1.5E20" -> "150000000000000000000"); other text as it is.
inline std::string WithoutExponent(const std::string& text) {
  const std::size_t mark = text.find_first_of("eE");
  if (mark == std::string::npos) return text;
  const bool negative = !text.empty() && text[0] == '-';
  const std::string mantissa = text.substr(negative ? 1 : 0, mark - (negative ? 1 : 0));
  const std::size_t dot = mantissa.find('.');
  std::string digits = mantissa;
  if (dot != std::string::npos) digits.erase(dot, 1);
  long point = static_cast<long>(dot == std::string::npos ? mantissa.size() : dot) + std::stol(text.substr(mark + 1));
  std::string out = negative ? "-" : "";
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= static_cast<long>(digits.size()))
    return out + digits + std::string(static_cast<std::size_t>(point - static_cast<long>(digits.size())), '0');
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// A text into a buffer of `length` bytes: ODBC's rule for numbers (only
// fraction digits may be cut, with 01004; whole digits that do not fit are
// 22003; a number's text with an exponent is cut as the same number
// written without it, since no prefix of the exponent form is the number)
// or for dates and times (a time stamp may lose its fraction).
inline TExpect ShortText(const std::string& given, SQLLEN length, bool dateTime, bool stamp) {
  TExpect e;
  if (static_cast<SQLLEN>(given.size()) < length) {
    e.Ind = static_cast<SQLLEN>(given.size());
    e.Bytes = given + '\0';
    return e;
  }
  const std::string full = dateTime ? given : WithoutExponent(given);
  e.Ind = static_cast<SQLLEN>(full.size());
  if (static_cast<SQLLEN>(full.size()) < length) {
    e.Bytes = full + '\0';
    return e;
  }
  const std::size_t whole = dateTime ? (stamp ? 19 : full.size()) : full.find_first_of(".");
  if ((whole == std::string::npos ? full.size() : whole) < static_cast<std::size_t>(length)) {
    e.State = "01004";
    e.Bytes = full.substr(0, static_cast<std::size_t>(length - 1)) + '\0';
  } else {
    e.State = "22003";
  }
  return e;
}

inline TExpect TextInto(const std::string& bytes, SQLLEN length, bool wide, const std::u32string& chars) {
  TExpect e;
  if (!wide) {
    e.Ind = static_cast<SQLLEN>(bytes.size());
    if (static_cast<SQLLEN>(bytes.size()) < length) {
      e.Bytes = bytes + '\0';
    } else {
      e.State = "01004";
      e.Bytes = bytes.substr(0, static_cast<std::size_t>(length - 1)) + '\0';
    }
    return e;
  }
  const std::u16string units = Utf16(chars);
  e.Ind = static_cast<SQLLEN>(units.size() * 2);
  const std::size_t room = static_cast<std::size_t>(length / 2 - 1);
  if (units.size() <= room) {
    e.Bytes = WideBytes(units) + std::string(2, '\0');
  } else {
    e.State = "01004";
    e.Bytes = WideBytes(units.substr(0, room)) + std::string(2, '\0');
  }
  return e;
}

// What the rules make of a read of the value into read's C type. full: the
// row's full-text read (for short buffers).
// The significant digits a number's text writes: its mantissa's digits
// from the first that is not 0 to the last that is not 0 ("0.1000000015"
// 10, "2.5" 2, "3.4028235E38" 8, "0" 0).
inline int SignificantDigits(const std::string& text) {
  std::string digits;
  for (char c : text.substr(0, text.find_first_of("eE")))
    if (c >= '0' && c <= '9') digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}
// A single's significant digits in its shortest text, and in its text of
// ten significant digits (trailing zeros dropped).
inline int ShortestDigits(float f) { return SignificantDigits(ShortestText(f)); }
inline int TenDigits(float f) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9e", static_cast<double>(f));
  return SignificantDigits(buffer);
}

inline TExpect ExpectRead(const TColumn& column, const TLogical& value, const TRead& read, const TGot& full) {
  TExpect e;
  const TIscValue& v = value.Value;
  const bool wide = read.CType == SQL_C_WCHAR;
  if (v.Kind == TIscKind::Null) {
    e.Null = true;
    return e;
  }
  const bool text = read.CType == SQL_C_CHAR || wide;
  switch (column.Family) {
    case fExact:
    case fFloat:
    case fDouble:
    case fBool: {
      if (text && !read.Full && !wide) return ShortText(TextOf(full, false), read.Length, false, false);
      if (text) {
        e.Check = column.Family == fFloat ? TExpect::FloatText
                  : column.Family == fDouble ? TExpect::DoubleText
                                             : TExpect::ExactText;
        e.Number = *value.Number;
        e.Wide = wide;
        // A single's shortest text.
        if (column.Family == fFloat && std::isfinite(e.Number.Real) && e.Number.Real != 0)
          e.Digits = ShortestDigits(static_cast<float>(e.Number.Real));
        return e;
      }
      TExpect n = NumberInto(*value.Number, read.CType);
      n.Single = column.Family == fFloat;
      return n;
    }
    case fDate:
    case fTime:
    case fStamp: {
      const bool hasDate = column.Family != fTime, hasTime = column.Family != fDate;
      std::string canonical;
      if (hasDate) canonical = DateText(v.Year, v.Month, v.Day);
      if (hasTime) {
        char b[32];
        std::snprintf(b, sizeof b, "%02d:%02d:%02d.%04d00000", v.Hour, v.Minute, v.Second, v.Fraction);
        canonical += (hasDate ? " " : "") + std::string(b);
      }
      if (text && !read.Full && !wide)
        return ShortText(TextOf(full, false), read.Length, true, column.Family == fStamp);
      if (text) {
        e.Check = hasTime ? TExpect::DateTimeText : TExpect::Raw;
        e.Wide = wide;
        if (!hasTime) {
          e.Ind = wide ? 20 : 10;
          e.Bytes = wide ? WideOfAscii(canonical) + std::string(2, '\0') : canonical + '\0';
        } else {
          e.Bytes = canonical;
        }
        return e;
      }
      const bool timePart = hasTime && (v.Hour || v.Minute || v.Second || v.Fraction);
      if (read.CType == SQL_C_TYPE_DATE) {
        SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(v.Year), static_cast<SQLUSMALLINT>(v.Month),
                          static_cast<SQLUSMALLINT>(v.Day)};
        e.State = timePart ? "01S07" : "";
        e.Ind = sizeof d;
        e.Bytes = RawOf(d);
      } else if (read.CType == SQL_C_TYPE_TIME) {
        SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(v.Hour), static_cast<SQLUSMALLINT>(v.Minute),
                          static_cast<SQLUSMALLINT>(v.Second)};
        e.State = v.Fraction ? "01S07" : "";
        e.Ind = sizeof t;
        e.Bytes = RawOf(t);
      } else {
        SQL_TIMESTAMP_STRUCT s{};
        if (hasDate) {
          s.year = static_cast<SQLSMALLINT>(v.Year);
          s.month = static_cast<SQLUSMALLINT>(v.Month);
          s.day = static_cast<SQLUSMALLINT>(v.Day);
        } else {
          int y, m, d;
          Today(y, m, d);
          s.year = static_cast<SQLSMALLINT>(y);
          s.month = static_cast<SQLUSMALLINT>(m);
          s.day = static_cast<SQLUSMALLINT>(d);
        }
        s.hour = static_cast<SQLUSMALLINT>(v.Hour);
        s.minute = static_cast<SQLUSMALLINT>(v.Minute);
        s.second = static_cast<SQLUSMALLINT>(v.Second);
        s.fraction = static_cast<SQLUINTEGER>(v.Fraction) * 100000u;
        e.Ind = sizeof s;
        e.Bytes = RawOf(s);
      }
      return e;
    }
    case fText:
    case fBlobText: {
      if (text) return TextInto(v.Bytes, read.Length, wide, value.Text);
      if (read.CType == SQL_C_BINARY) {
        e.Ind = static_cast<SQLLEN>(v.Bytes.size());
        e.Bytes = v.Bytes;
        return e;
      }
      bool ascii = true;
      for (char c : v.Bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (read.CType == SQL_C_TYPE_DATE) {
        const TDateTimeText t = ascii ? ParseDateTime(v.Bytes) : TDateTimeText();
        if (t.Kind != TDateTimeText::Date && t.Kind != TDateTimeText::Stamp) {
          e.State = "22007";  // SQLGetData's state for text that is no date
          return e;
        }
        SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(t.Year), static_cast<SQLUSMALLINT>(t.Month),
                          static_cast<SQLUSMALLINT>(t.Day)};
        e.State = t.Hour || t.Minute || t.Second || t.Nanos ? "01S07" : "";
        e.Ind = sizeof d;
        e.Bytes = RawOf(d);
        return e;
      }
      if (read.CType == SQL_C_TYPE_TIME) {
        const TDateTimeText t = ascii ? ParseDateTime(v.Bytes) : TDateTimeText();
        if (t.Kind != TDateTimeText::Time && t.Kind != TDateTimeText::Stamp) {
          e.State = "22018";  // no time and no time stamp (a date alone among them)
          return e;
        }
        SQL_TIME_STRUCT tm{static_cast<SQLUSMALLINT>(t.Hour), static_cast<SQLUSMALLINT>(t.Minute),
                           static_cast<SQLUSMALLINT>(t.Second)};
        e.State = t.Nanos ? "01S07" : "";
        e.Ind = sizeof tm;
        e.Bytes = RawOf(tm);
        return e;
      }
      if (read.CType == SQL_C_TYPE_TIMESTAMP) {
        TDateTimeText t = ascii ? ParseDateTime(v.Bytes) : TDateTimeText();
        if (t.Kind == TDateTimeText::None) {
          e.State = "22018";
          return e;
        }
        if (t.Kind == TDateTimeText::Time) Today(t.Year, t.Month, t.Day);
        SQL_TIMESTAMP_STRUCT st{static_cast<SQLSMALLINT>(t.Year),  static_cast<SQLUSMALLINT>(t.Month),
                                static_cast<SQLUSMALLINT>(t.Day),   static_cast<SQLUSMALLINT>(t.Hour),
                                static_cast<SQLUSMALLINT>(t.Minute), static_cast<SQLUSMALLINT>(t.Second),
                                static_cast<SQLUINTEGER>(t.Nanos)};
        e.Ind = sizeof st;
        e.Bytes = RawOf(st);
        return e;
      }
      const std::optional<TNumber> n = ascii ? ParseNumber(v.Bytes) : std::nullopt;
      if (!n) {
        e.State = "22018";
        return e;
      }
      if (n->Approx && !std::isfinite(n->Real)) {
        e.State = "22003";
        return e;
      }
      return NumberInto(*n, read.CType);
    }
    case fBinary:
    case fBlobBinary: {
      if (read.CType == SQL_C_BINARY) {
        e.Ind = static_cast<SQLLEN>(v.Bytes.size());
        if (static_cast<SQLLEN>(v.Bytes.size()) <= read.Length) {
          e.Bytes = v.Bytes;
        } else {
          e.State = "01004";
          e.Bytes = v.Bytes.substr(0, static_cast<std::size_t>(read.Length));
        }
        return e;
      }
      const std::string hex = OdbcTest::HexBytes(v.Bytes);
      e.Check = TExpect::RawNoCase;
      e.Ind = static_cast<SQLLEN>(hex.size() * (wide ? 2 : 1));
      e.Bytes = wide ? WideOfAscii(hex) + std::string(2, '\0') : hex + '\0';
      return e;
    }
  }
  return e;
}

inline std::string RcName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    default: return std::to_string(rc);
  }
}

// Whether the return code and diagnostics give the expected state.
inline bool StateAgrees(const std::string& expected, SQLRETURN rc, const std::string& states) {
  if (expected.empty()) return rc == SQL_SUCCESS;
  const bool error = expected.rfind("01", 0) != 0;
  if (rc != (error ? SQL_ERROR : SQL_SUCCESS_WITH_INFO)) return false;
  return (" " + states + " ").find(" " + expected + " ") != std::string::npos;
}

inline std::string Canonical(double d, bool single) {
  if (d == 0) d = 0;  // -0 reads as 0
  return single ? ShortestText(static_cast<float>(d)) : ShortestText(d);
}
inline std::string CanonicalExact(const std::string& text) {
  const std::optional<TNumber> n = ParseNumber(text);
  if (!n) return "not a number: '" + Printable(text) + "'";
  if (n->Approx || text.find_first_of("eE") != std::string::npos) return "exponent form: '" + Printable(text) + "'";
  TNumber t = *n;
  while (t.Scale > 0 && t.Mantissa % 10 == 0) t.Mantissa /= 10, --t.Scale;
  return t.Text();
}

// "" when the driver's answer is the expected one, else what differs.
inline std::string Differ(const TExpect& e, const TGot& got) {
  std::string shown = "got " + RcName(got.Rc) + (got.States.empty() ? "" : " [" + got.States + "]") +
                      ", indicator " + std::to_string(got.Ind);
  const std::string want = e.Null ? "SQL_NULL_DATA" : e.State.empty() ? "success" : e.State;
  if (!StateAgrees(e.Null ? "" : e.State, got.Rc, got.States))
    return "expected " + want + "; " + shown + " " + got.Messages;
  if (!e.Null && !e.State.empty() && e.State.rfind("01", 0) != 0) return "";
  if (e.Null) return got.Ind == SQL_NULL_DATA ? "" : "expected SQL_NULL_DATA; " + shown;
  switch (e.Check) {
    case TExpect::Raw:
    case TExpect::RawNoCase: {
      std::string have = got.Buffer.substr(0, std::min(e.Bytes.size(), got.Buffer.size()));
      std::string want2 = e.Bytes;
      if (e.Check == TExpect::RawNoCase)
        for (std::string* s : {&have, &want2})
          for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (got.Ind == e.Ind && have == want2) return "";
      return "expected indicator " + std::to_string(e.Ind) + " and bytes '" + Printable(e.Bytes) + "'; " + shown +
             ", bytes '" + Printable(have) + "'";
    }
    case TExpect::FloatValue:
    case TExpect::DoubleValue: {
      double have;
      if (e.Check == TExpect::FloatValue) {
        float f;
        std::memcpy(&f, got.Buffer.data(), sizeof f);
        have = f;
      } else {
        std::memcpy(&have, got.Buffer.data(), sizeof have);
      }
      if (got.Ind == e.Ind && have == e.Number.Real) return "";
      char b[96];
      std::snprintf(b, sizeof b, "expected %.17g (indicator %ld); got %.17g, ", e.Number.Real,
                    static_cast<long>(e.Ind), have);
      return b + shown;
    }
    case TExpect::Numeric: {
      SQL_NUMERIC_STRUCT n;
      std::memcpy(&n, got.Buffer.data(), sizeof n);
      unsigned __int128 magnitude = 0;
      for (int i = 15; i >= 0; --i) magnitude = magnitude * 256 + n.val[i];
      const __int128 want = e.Number.Mantissa;
      const unsigned __int128 wantMagnitude =
          want < 0 ? static_cast<unsigned __int128>(-want) : static_cast<unsigned __int128>(want);
      const bool signOk = want == 0 || (n.sign == 1) == (want > 0);
      // From a double, any whole number that reads back as the same double.
      const bool same = e.Single      ? static_cast<float>(magnitude) == static_cast<float>(wantMagnitude)
                        : e.FromDouble ? static_cast<double>(magnitude) == static_cast<double>(wantMagnitude)
                                       : magnitude == wantMagnitude;
      if (got.Ind == e.Ind && n.scale == 0 && same && signOk) return "";
      return "expected numeric " + e.Number.Text() + " at scale 0; got sign " + std::to_string(n.sign) + ", scale " +
             std::to_string(n.scale) + ", magnitude " + TNumber::Exact(static_cast<__int128>(magnitude), 0).Text() +
             ", " + shown;
    }
    default: break;
  }
  // The text checks.
  const std::string text = TextOf(got, e.Wide);
  std::u32string chars;
  Decode(chUtf8, text, chars);
  const SQLLEN textLength =
      e.Wide ? static_cast<SQLLEN>(Utf16(chars).size() * 2) : static_cast<SQLLEN>(text.size());
  std::string want2, have;
  if (e.Check == TExpect::ExactText) {
    want2 = CanonicalExact(e.Number.Text());
    have = CanonicalExact(text);
  } else if (e.Check == TExpect::FloatText || e.Check == TExpect::DoubleText) {
    const bool single = e.Check == TExpect::FloatText;
    want2 = Canonical(e.Number.Real, single);
    const std::optional<TNumber> n = ParseNumber(text);
    have = !n ? "not a number" : single ? Canonical(std::strtof(text.c_str(), nullptr), true)
                                        : Canonical(std::strtod(text.c_str(), nullptr), false);
  } else {
    want2 = e.Bytes;
    have = CanonicalDateTime(text);
  }
  const bool digits = e.Check != TExpect::FloatText || e.Digits == 0 || SignificantDigits(text) == e.Digits;
  if (have == want2 && got.Ind == textLength && digits) return "";
  return "expected a text of " + want2 + (e.Digits > 0 ? " in " + std::to_string(e.Digits) + " digits" : "") +
         "; " + shown + ", text '" + Printable(text) + "'";
}

// ---- writing (C to SQL) -------------------------------------------------------

// One value written through the driver: the C buffer (or the literal's SQL
// text), its meaning, and what the driver answered.
struct TWriteCase {
  std::string Name;  // the C type, or "literal"
  SQLSMALLINT CType = SQL_C_CHAR;
  SQLSMALLINT SqlType = SQL_CHAR;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = 0;
  std::string Bytes;  // the C buffer, or the literal
  bool Null = false, Literal = false, AtExecution = false;
  std::vector<std::size_t> Pieces;  // data at execution: SQLPutData sizes
  TLogical Meaning;
  // What the value means for the column, as the oracle reads the C value:
  enum { Number, NotNumber, Date, Time, Stamp, DateTime, Text, Bytes_, Value } Kind = Value;
  TDateTimeText When;     // Date / Time / Stamp structures and DateTime text
  bool Valid = true;      // the structure holds a valid date or time
  std::u32string Chars;   // Text: its characters; Bytes_: see Meaning.Value.Bytes
  bool Unrepresentable = false;  // Text: a character the target cannot hold
  // The fault group of a case made for one fault (GroupOf), else null.
  const char* Group = nullptr;
  // A literal without ODBC escapes runs through the client library too:
  // its state ("" when it ran) and what it stored.
  bool ClientRan = false;
  std::string ClientState;
  TIscValue ClientStored;
  // Run with SQLExecDirect rather than on the prepared insert.
  bool Direct = false;
  // Written through a cursor (SQLSetPos, SQLBulkOperations) into the
  // column of its own SQL type; Param: the same value as a parameter
  // stored ParamStored (when ParamFound).
  bool Cursor = false;
  bool ParamFound = false;
  TIscValue ParamStored;
  // The answer.
  SQLINTEGER Id = 0;
  SQLRETURN Rc = SQL_ERROR;
  std::string States, Messages, Calls;
};

struct TWriteExpect {
  std::string State;
  TIscValue Stored;
};

// Rounds an exact number to scale digits, half away from zero.
inline TNumber RoundTo(const TNumber& n, int scale) {
  if (n.Scale <= scale) return TNumber::Exact(n.Mantissa * Pow10(scale - n.Scale), scale);
  const __int128 p = Pow10(n.Scale - scale);
  __int128 q = n.Mantissa / p;
  const __int128 r = n.Mantissa % p;
  if ((r < 0 ? -r : r) * 2 >= p) q += n.Mantissa < 0 ? -1 : 1;
  return TNumber::Exact(q, scale);
}

// The exact decimal of a double: a whole number exactly, else its shortest
// text (single: a float's) without an exponent;
// nothing beyond 10^30; below 10^-30 a number of that sign smaller than
// any column's unit.
inline std::optional<TNumber> ExactOf(double d, bool single = false) {
  if (!std::isfinite(d) || std::fabs(d) >= 1e30) return std::nullopt;
  if (d != 0 && std::fabs(d) < 1e-30) return TNumber::Exact(d < 0 ? -1 : 1, 36);
  if (d == std::trunc(d)) return TNumber::Exact(static_cast<__int128>(d), 0);  // whole: its exact value
  const std::string shortest = single ? ShortestText(static_cast<float>(d)) : ShortestText(d);
  const std::size_t e = shortest.find_first_of("eE");
  if (e == std::string::npos) return ParseNumber(shortest);
  std::optional<TNumber> m = ParseNumber(shortest.substr(0, e));
  int exponent = std::stoi(shortest.substr(e + 1));
  TNumber n = *m;
  while (exponent > 0) {
    if (n.Scale > 0) --n.Scale;
    else n.Mantissa *= 10;
    --exponent;
  }
  n.Scale -= exponent;
  n.HasReal = false;  // the value is no longer the mantissa's text
  return n;
}

// What the rules make of writing the case's value into the column, the
// stored value as the client library reads it. roundFractions: the
// deliberate choice of rounding a fraction beyond the column's scale.
inline TWriteExpect ExpectWrite(const TColumn& column, const TCombo& combo, const TWriteCase& w,
                                bool roundFractions = false) {
  TWriteExpect x;
  if (w.Null) return x;
  if (w.Literal && (w.Meaning.Value.Kind == TIscKind::Null || !IsTextual(column.Family))) {
    x.Stored = w.Meaning.Value;
    return x;
  }
  const TCharset vc = combo.ValueCharset();
  switch (column.Family) {
    case fExact:
    case fFloat:
    case fDouble:
    case fBool: {
      if (w.Kind == TWriteCase::NotNumber) {
        x.State = "22018";
        return x;
      }
      const TNumber n = *w.Meaning.Number;
      if (column.Family == fDouble || column.Family == fFloat) {
        const double d = n.ToDouble();
        const bool single = column.Family == fFloat;
        if (!std::isfinite(d) || (single && std::fabs(d) > FLT_MAX)) {
          x.State = "22003";
          return x;
        }
        x.Stored = TIscValue::OfReal(single ? TIscKind::Float : TIscKind::Double,
                                     single ? static_cast<double>(n.HasReal  ? n.Single
                                                                  : n.Approx ? static_cast<float>(d)
                                                                             : std::strtof(n.Text().c_str(), nullptr))
                                            : d);
        return x;
      }
      std::optional<TNumber> exact = n.Approx ? ExactOf(n.Real) : std::optional<TNumber>(n);
      if (!exact) {
        x.State = "22003";
        return x;
      }
      if (column.Family == fBool) {
        // A number declared as a number (not SQL_BIT) is first the number
        // its declared type holds: an integer type cuts a fraction toward
        // zero, NUMERIC and DECIMAL cut it to their scale (01S07). The
        // Boolean then takes 0 and 1, cuts a fraction between 0 and 2 to its
        // whole part (01S07) and refuses any other number (22003).
        TNumber v = *exact;
        std::string cut;
        const bool integer = w.SqlType == SQL_INTEGER || w.SqlType == SQL_SMALLINT || w.SqlType == SQL_BIGINT ||
                             w.SqlType == SQL_TINYINT;
        const bool decimal = w.SqlType == SQL_NUMERIC || w.SqlType == SQL_DECIMAL;
        if (!w.Literal && !w.Cursor && (integer || decimal)) {
          const int scale = integer ? 0 : w.Digits;
          if (v.Scale > scale) {
            const TNumber kept = TNumber::Exact(v.Mantissa / Pow10(v.Scale - scale), scale);
            if (!SameNumber(kept, v)) cut = "01S07";
            v = kept;
          }
        }
        __int128 whole = 0;
        x.State = v.Mantissa < 0 ? "22003" : WholePart(v, 0, 1, whole);
        if (x.State.empty()) x.State = cut;
        x.Stored = TIscValue::OfBool(whole == 1);
        return x;
      }
      const TNumber rounded = RoundTo(*exact, column.Scale);
      const bool fractionLost = !SameNumber(rounded, *exact);
      const __int128 truncated = exact->Scale <= column.Scale
                                     ? exact->Mantissa * Pow10(column.Scale - exact->Scale)
                                     : exact->Mantissa / Pow10(exact->Scale - column.Scale);
      const __int128 stored = roundFractions ? rounded.Mantissa : truncated;
      // The whole part against what the column holds.
      if (stored < column.Lo || stored > column.Hi) {
        x.State = "22003";
        return x;
      }
      if (fractionLost && !roundFractions) x.State = "01S07";
      x.Stored = TIscValue::OfExact(static_cast<int64_t>(stored), column.Scale);
      return x;
    }
    case fDate:
    case fTime:
    case fStamp: {
      TDateTimeText t = w.When;
      // No conversion between a date structure and a time.
      if ((w.CType == SQL_C_TYPE_DATE && column.Family == fTime) ||
          (w.CType == SQL_C_TYPE_TIME && column.Family == fDate)) {
        x.State = "07006";
        return x;
      }
      // A structure with a field out of range into a date, time or time
      // stamp: no valid date (ODBC's 22008 is for character places only).
      if ((w.Kind == TWriteCase::Date || w.Kind == TWriteCase::Time || w.Kind == TWriteCase::Stamp) && !w.Valid) {
        x.State = "22007";
        return x;
      }
      if (w.Kind == TWriteCase::NotNumber || w.Kind == TWriteCase::Number || !w.Valid ||
          (w.Kind == TWriteCase::DateTime && t.Kind == TDateTimeText::None)) {
        x.State = "22007";
        return x;
      }
      if (column.Family == fDate) {
        if (t.Kind == TDateTimeText::Time) {
          x.State = "22007";
          return x;
        }
        if (t.Hour || t.Minute || t.Second || t.Nanos) {
          x.State = "22008";
          return x;
        }
        x.Stored.Kind = TIscKind::Date;
      } else if (column.Family == fTime) {
        if (t.Kind == TDateTimeText::Date) {
          x.State = "22007";
          return x;
        }
        if (t.Kind == TDateTimeText::Stamp && t.Nanos) {
          x.State = "22008";
          return x;
        }
        if (t.Kind == TDateTimeText::Time && w.Kind == TWriteCase::DateTime && t.FractionGiven) {
          x.State = "22007";  // a time literal has no fraction
          return x;
        }
        x.Stored.Kind = TIscKind::Time;
      } else {
        if (t.Kind == TDateTimeText::Time) Today(t.Year, t.Month, t.Day);
        x.Stored.Kind = TIscKind::Stamp;
      }
      x.Stored.Year = column.Family == fTime ? 0 : t.Year;
      x.Stored.Month = column.Family == fTime ? 0 : t.Month;
      x.Stored.Day = column.Family == fTime ? 0 : t.Day;
      if (column.Family != fDate) {
        x.Stored.Hour = t.Hour;
        x.Stored.Minute = t.Minute;
        x.Stored.Second = t.Second;
        x.Stored.Fraction = static_cast<int>(t.Nanos / 100000);
      }
      return x;
    }
    case fText:
    case fBlobText: {
      std::u32string chars = w.Chars;
      if (w.Unrepresentable) {
        x.State = "22018";
        return x;
      }
      // Trailing blanks beyond the length go; anything else is truncation.
      while (column.Length > 0 && combo.Units(chars) > column.Length) {
        if (chars.back() != U' ') {
          x.State = "22001";
          return x;
        }
        chars.pop_back();
      }
      if (column.Fixed)
        while (combo.Units(chars) < column.Length) chars += U' ';
      x.Stored = TIscValue::OfText(EncodeOrEmpty(vc, chars), column.Family == fText ? TIscKind::Text : TIscKind::Blob);
      return x;
    }
    case fBinary:
    case fBlobBinary: {
      std::string bytes = w.Meaning.Value.Bytes;
      if (column.Length > 0 && static_cast<int>(bytes.size()) > column.Length) {
        x.State = "22001";
        return x;
      }
      if (column.Fixed) bytes.resize(static_cast<std::size_t>(column.Length), '\0');
      x.Stored = TIscValue::OfText(bytes, column.Family == fBinary ? TIscKind::Text : TIscKind::Blob);
      return x;
    }
  }
  return x;
}

// Whether the client library's value is the expected stored one.
// source: the C type the value came from; from a float or a double, any
// decimal that reads back as the same float or double is it.
inline bool SameStored(const TColumn& column, const TCombo& combo, const TIscValue& want, const TIscValue& have,
                       SQLSMALLINT source = SQL_C_CHAR) {
  if (want.Kind == TIscKind::Null || have.Kind == TIscKind::Null) return want.Kind == have.Kind;
  switch (column.Family) {
    case fExact:
      if (source == SQL_C_FLOAT)
        return static_cast<float>(NumberOf(want)->ToDouble()) == static_cast<float>(NumberOf(have)->ToDouble());
      if (source == SQL_C_DOUBLE) return NumberOf(want)->ToDouble() == NumberOf(have)->ToDouble();
      return SameNumber(*NumberOf(want), *NumberOf(have));
    case fFloat:
    case fDouble: return want.Real == have.Real;
    case fBool: return want.Bool == have.Bool;
    case fText:
    case fBlobText: return FromClient(column, combo, have).Value.Bytes == FromClient(column, combo, want).Value.Bytes;
    case fBinary:
    case fBlobBinary: return have.Bytes == want.Bytes;
    default:
      return want.Year == have.Year && want.Month == have.Month && want.Day == have.Day && want.Hour == have.Hour &&
             want.Minute == have.Minute && want.Second == have.Second && want.Fraction == have.Fraction;
  }
}

// "" when the driver's answer and the stored row agree with the
// expectation, else what differs.
inline std::string WriteDiffer(const TColumn& column, const TCombo& combo, const TWriteCase& w, const TWriteExpect& x,
                               const TIscValue* stored) {
  const std::string shown = "got " + RcName(w.Rc) + (w.States.empty() ? "" : " [" + w.States + "]");
  const bool error = !x.State.empty() && x.State.rfind("01", 0) != 0;
  if (!StateAgrees(x.State, w.Rc, w.States)) {
    return "expected " + (x.State.empty() ? std::string("success") : x.State) +
           (error ? "" : " storing " + Printable(x.Stored)) + "; " + shown +
           (stored ? ", stored " + Printable(*stored) : ", nothing stored") + " " + w.Messages;
  }
  if (error) return stored ? "expected nothing stored; stored " + Printable(*stored) : "";
  if (!stored) return "expected " + Printable(x.Stored) + " stored; nothing stored";
  if (SameStored(column, combo, x.Stored, *stored, w.Literal ? SQL_C_CHAR : w.CType)) return "";
  return "expected " + Printable(x.Stored) + " stored; " + shown + ", stored " + Printable(*stored);
}

// ---- the driver's deliberate choices ------------------------------------------

// Where the driver departs from the rules above on purpose: the cases it
// covers, the answer it gives instead, and why. A difference that one of
// these explains (the driver gives exactly the choice's answer) is counted,
// not failed.
struct TReadChoice {
  const char* Name;
  const char* Reason;
  bool (*Applies)(const TColumn&, const TLogical&, const TRead&);
  TExpect (*Instead)(const TColumn&, const TLogical&, const TRead&, const TExpect&);
};
struct TWriteChoice {
  const char* Name;
  const char* Reason;
  bool (*Applies)(const TColumn&, const TWriteCase&);
  TWriteExpect (*Instead)(const TColumn&, const TCombo&, const TWriteCase&);
};

// The digits of an exact number as a declared NUMERIC or DECIMAL counts
// them: its whole digits from the first that is not 0, then its places up
// to the last that is not 0, at most `digits` of them (100 -> 3, 100.5 ->
// 4, 0.05 -> 2).
inline int DeclaredDigits(const TNumber& n, int digits) {
  const __int128 m = n.Mantissa < 0 ? -n.Mantissa : n.Mantissa;
  int whole = 0;
  for (__int128 w = m / Pow10(n.Scale); w != 0; w /= 10) ++whole;
  int places = n.Scale;
  for (__int128 f = m % Pow10(n.Scale); places > 0 && f % 10 == 0; f /= 10) --places;
  if (places > digits) places = digits;
  return whole + places;
}

// Whether an exact number written through a NUMERIC or DECIMAL parameter
// of precision below 19 has more digits than that precision (its places
// counted up to the declared scale) while the column would hold it, cut or
// rounded to the column's places.
inline bool BeyondDeclaredPrecision(const TColumn& c, const TWriteCase& w) {
  if (c.Family != fExact || w.Kind != TWriteCase::Number || w.Literal) return false;
  if ((w.SqlType != SQL_NUMERIC && w.SqlType != SQL_DECIMAL) || w.Size >= 19 || w.Size == 0) return false;
  const TNumber& n = *w.Meaning.Number;
  const std::optional<TNumber> exact = n.Approx ? ExactOf(n.Real) : std::optional<TNumber>(n);
  if (!exact) return false;
  const __int128 rounded = RoundTo(*exact, c.Scale).Mantissa;
  const __int128 cut = exact->Scale <= c.Scale ? rounded : exact->Mantissa / Pow10(exact->Scale - c.Scale);
  const bool holds = (rounded >= c.Lo && rounded <= c.Hi) || (cut >= c.Lo && cut <= c.Hi);
  return DeclaredDigits(*exact, w.Digits) > static_cast<int>(w.Size) && holds;
}

// "yyyy-m-d" with one or two digits for month and day.
inline TDateTimeText LenientDate(const std::string& text) {
  TDateTimeText t;
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && ValidDate(y, m, d)) {
    t.Kind = TDateTimeText::Date;
    t.Year = y, t.Month = m, t.Day = d;
  }
  return t;
}

// Text with characters below the blank (tabs, line ends) around a number:
// the text without them, when that is a number and the text is not.
inline std::optional<std::string> NumberInsideControls(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  const std::string inner = text.substr(b, e - b);
  if (inner == text || ParseNumber(text) || !ParseNumber(inner)) return std::nullopt;
  return inner;
}

inline const std::vector<TWriteChoice>& WriteChoices() {
  static const std::vector<TWriteChoice> choices = {
      {"a parameter's fraction beyond the column's scale is rounded",
       "a parameter declared with more fraction digits than the column (pyodbc declares a Decimal with its own "
       "scale) reaches the server with those places, and the server rounds it once, half away from zero, to the "
       "column's scale as it does for any assignment; places beyond the declared scale are cut first with "
       "01S07 (cutting them never changes that one rounding)",
       [](const TColumn& c, const TWriteCase& w) {
         // The parameter declared with a scale finer than the column's
         // (as pyodbc declares a Decimal: its own scale).
         return c.Family == fExact && w.Kind == TWriteCase::Number && !w.Literal && !w.Meaning.Number->Approx &&
                (w.SqlType == SQL_NUMERIC || w.SqlType == SQL_DECIMAL) && w.Digits > c.Scale;
       },
       [](const TColumn& c, const TCombo& combo, const TWriteCase& w) {
         TWriteExpect x = ExpectWrite(c, combo, w, true);
         const TNumber& n = *w.Meaning.Number;
         if (x.State.empty() && (!SameNumber(RoundTo(n, w.Digits), n) || (n.Cut && w.Digits >= n.Scale)))
           x.State = "01S07";
         return x;
       }},
      {"a value beyond the parameter's declared precision is refused",
       "the application declared the parameter's precision (ColumnSize below 19), and ODBC's 22003 for whole "
       "digits lost applies to the declared type; the driver may refuse what the column itself would hold",
       [](const TColumn& c, const TWriteCase& w) { return BeyondDeclaredPrecision(c, w); },
       [](const TColumn&, const TCombo&, const TWriteCase&) { return TWriteExpect{"22003", TIscValue()}; }},
      {"a time part written into a DATE is dropped with 01S07",
       "the date is stored and the loss reported, as a time stamp read into a date structure reports it",
       [](const TColumn& c, const TWriteCase& w) {
         return c.Family == fDate && (w.Kind == TWriteCase::Stamp || w.Kind == TWriteCase::DateTime) &&
                w.When.Kind == TDateTimeText::Stamp && w.Valid;
       },
       [](const TColumn& c, const TCombo& combo, const TWriteCase& w) {
         TWriteCase cut = w;
         cut.When.Hour = cut.When.Minute = cut.When.Second = 0;
         cut.When.Nanos = 0;
         TWriteExpect x = ExpectWrite(c, combo, cut);
         x.State = "01S07";
         return x;
       }},
      {"date text with one-digit months and days is read",
       "text dates are read as the server reads them; a month or day of one digit is no doubt",
       [](const TColumn& c, const TWriteCase& w) {
         return (c.Family == fDate || c.Family == fStamp) && w.Kind == TWriteCase::DateTime &&
                LenientDate(w.Meaning.Value.Bytes).Kind == TDateTimeText::Date;
       },
       [](const TColumn& c, const TCombo& combo, const TWriteCase& w) {
         TWriteCase read = w;
         read.When = LenientDate(w.Meaning.Value.Bytes);
         return ExpectWrite(c, combo, read);
       }},
      {"a number written into a BOOLEAN is TRUE when it is not 0",
       "the number's truth value, as the driver's bit conversions read it (reading keeps the same rule), for a "
       "number C type declared SQL_BIT; text declared SQL_BIT, a number declared as a number and a number "
       "written through a cursor follow ODBC's rule",
       [](const TColumn& c, const TWriteCase& w) {
         return c.Family == fBool && w.Kind == TWriteCase::Number && w.CType != SQL_C_CHAR && w.CType != SQL_C_WCHAR &&
                w.SqlType == SQL_BIT && !w.Cursor;
       },
       [](const TColumn&, const TCombo&, const TWriteCase& w) {
         TWriteExpect x;
         const TNumber& n = *w.Meaning.Number;
         if (n.Approx) {
           x.Stored = TIscValue::OfBool(n.ToDouble() != 0);
         } else {
           x.Stored = TIscValue::OfBool(n.Mantissa / Pow10(n.Scale) != 0);
           if (n.Mantissa % Pow10(n.Scale) != 0) x.State = "01S07";
         }
         return x;
       }},
      {"a time stamp written into TIME says 01S07 when it drops the date",
       "as when a time stamp is read into a time structure: the date is lost, and the driver says so (a time "
       "stamp structure or a time stamp's text alike)",
       [](const TColumn& c, const TWriteCase& w) {
         return c.Family == fTime && (w.Kind == TWriteCase::Stamp || w.Kind == TWriteCase::DateTime) &&
                w.When.Kind == TDateTimeText::Stamp && w.Valid && w.When.Nanos == 0;
       },
       [](const TColumn& c, const TCombo& combo, const TWriteCase& w) {
         TWriteExpect x = ExpectWrite(c, combo, w);
         x.State = "01S07";
         return x;
       }},
      {"tabs and line ends around number text are blanks",
       "the driver trims every character up to the blank (codes 0 to 32) around text it reads as a number, as "
       "its converters trim all text; the server and ODBC's numeric literal take only the space",
       [](const TColumn& c, const TWriteCase& w) {
         return IsNumber(c.Family) && !w.Literal && (w.CType == SQL_C_CHAR || w.CType == SQL_C_WCHAR) &&
                w.Kind == TWriteCase::NotNumber && NumberInsideControls(w.Meaning.Value.Bytes).has_value();
       },
       [](const TColumn& c, const TCombo& combo, const TWriteCase& w) {
         TWriteCase inner = w;
         inner.Meaning.Number = ParseNumber(*NumberInsideControls(w.Meaning.Value.Bytes));
         inner.Kind = TWriteCase::Number;
         return ExpectWrite(c, combo, inner);
       }},
      {"text that rounds to the largest single is stored as FLT_MAX in a FLOAT",
       "the server refuses text such as 3.4028235e38 (FLT_MAX's shortest text, a little above FLT_MAX itself) "
       "for a FLOAT; the driver reads it as the single it rounds to, so that every single a FLOAT holds is "
       "written back from its own shortest text",
       [](const TColumn& c, const TWriteCase& w) {
         if (c.Family != fFloat || w.Literal || (w.CType != SQL_C_CHAR && w.CType != SQL_C_WCHAR) ||
             w.Kind != TWriteCase::Number || !w.Meaning.Number)
           return false;
         const double d = w.Meaning.Number->ToDouble();
         return std::fabs(d) > FLT_MAX && std::fabs(static_cast<float>(d)) == FLT_MAX;
       },
       [](const TColumn&, const TCombo&, const TWriteCase& w) {
         TWriteExpect x;
         x.Stored = TIscValue::OfReal(TIscKind::Float, w.Meaning.Number->ToDouble() < 0 ? -FLT_MAX : FLT_MAX);
         return x;
       }},
  };
  return choices;
}

inline const std::vector<TReadChoice>& ReadChoices() {
  static const std::vector<TReadChoice> choices = {
      {"a number read as SQL_C_BIT is 1 when it is not 0",
       "the bit is the number's truth value, as the driver's bit conversions take it both ways (a bit of 5 "
       "writes 5); an exact number's dropped fraction still says 01S07",
       [](const TColumn& c, const TLogical& v, const TRead& r) {
         return IsNumber(c.Family) && r.CType == SQL_C_BIT && v.Number.has_value();
       },
       [](const TColumn&, const TLogical& v, const TRead&, const TExpect&) {
         TExpect e;
         e.Ind = 1;
         const TNumber& n = *v.Number;
         bool bit;
         if (n.Approx) {
           bit = n.Real != 0;
         } else {
           bit = n.Mantissa / Pow10(n.Scale) != 0;
           if (n.Mantissa % Pow10(n.Scale) != 0) e.State = "01S07";
         }
         e.Bytes = std::string(1, bit ? '\1' : '\0');
         return e;
       }},
      {"a negative number read into an unsigned C type is out of range",
       "the sign cannot be kept, even when the whole part is 0 (-0.5 gives 22003, not 0 with 01S07)",
       [](const TColumn& c, const TLogical& v, const TRead& r) {
         return IsNumber(c.Family) && v.Number && v.Number->ToDouble() < 0 && v.Number->ToDouble() > -1 &&
                (r.CType == SQL_C_UTINYINT || r.CType == SQL_C_USHORT || r.CType == SQL_C_ULONG ||
                 r.CType == SQL_C_UBIGINT);
       },
       [](const TColumn&, const TLogical&, const TRead&, const TExpect&) {
         TExpect e;
         e.State = "22003";
         return e;
       }},
      {"tabs and line ends around number text are blanks",
       "the driver trims every character up to the blank (codes 0 to 32) around text it reads as a number; "
       "ODBC's numeric literal takes only the space (the numeric structure's reading keeps to that)",
       [](const TColumn& c, const TLogical& v, const TRead& r) {
         return IsText(c.Family) && r.CType != SQL_C_CHAR && r.CType != SQL_C_WCHAR && r.CType != SQL_C_NUMERIC &&
                r.CType != SQL_C_BINARY && r.CType != SQL_C_TYPE_DATE && r.CType != SQL_C_TYPE_TIME &&
                r.CType != SQL_C_TYPE_TIMESTAMP && NumberInsideControls(v.Value.Bytes).has_value();
       },
       [](const TColumn& c, const TLogical& v, const TRead& r, const TExpect&) {
         TLogical inner = v;
         inner.Value.Bytes = *NumberInsideControls(v.Value.Bytes);
         return ExpectRead(c, inner, r, TGot());
        }},
      {"a FLOAT read as text has ten significant digits",
       "a single's text is the general text of ten significant digits (0.1 reads as 0.1000000015), which reads "
       "back as the same single; trailing zeros are dropped (2.5 stays 2.5), not digits the single holds",
       [](const TColumn& c, const TLogical& v, const TRead& r) {
         return c.Family == fFloat && (r.CType == SQL_C_CHAR || r.CType == SQL_C_WCHAR) && v.Number.has_value() &&
                std::isfinite(v.Number->Real) && v.Number->Real != 0;
       },
       [](const TColumn&, const TLogical& v, const TRead&, const TExpect& e) {
         TExpect x = e;
         x.Digits = TenDigits(static_cast<float>(v.Number->Real));
         return x;
       }},
      {"a time stamp read as SQL_C_TYPE_TIME says 01S07 when it drops the date",
       "the date part is lost, and the driver says so rather than drop it silently",
       [](const TColumn& c, const TLogical& v, const TRead& r) {
         return r.CType == SQL_C_TYPE_TIME &&
                (c.Family == fStamp ||
                 (c.Family == fText && ParseDateTime(v.Value.Bytes).Kind == TDateTimeText::Stamp &&
                  ParseDateTime(v.Value.Bytes).Nanos == 0));
       },
       [](const TColumn&, const TLogical&, const TRead&, const TExpect& e) {
         TExpect x = e;
         x.State = "01S07";
         return x;
       }},
  };
  return choices;
}

// ---- the fault groups ------------------------------------------------------------

const char* const GroupOther = "every other value";
const char* const GroupWideTextNotUtf8 = "wide text on a connection not UTF8";
const char* const GroupStampAsDate = "TIMESTAMP read as SQL_C_TYPE_DATE";
const char* const GroupNineteenDigitDecimals = "NUMERIC and DECIMAL parameters of 19 digits";
const char* const GroupFractionAndRange = "a fraction and a range problem together";
const char* const GroupFloatAtLargest = "FLOAT beyond 3.4e38";
const char* const GroupDoubleAsText = "DOUBLE PRECISION read as text";
const char* const GroupEmptyAtExecution = "an empty value at execution";
const char* const GroupTinyIntegerLength = "tiny integers' length";
const char* const GroupNegativeNarrowed = "a negative value after an unsigned C type on the same parameter";
const char* const GroupFractionIntoNumeric = "a parameter with more fraction digits than a NUMERIC's scale";
const char* const GroupDoubleDigits = "a double parameter into an exact column keeps 15 digits";
const char* const GroupDoubleNumeric = "floating point read as SQL_C_NUMERIC keeps 15 digits";
const char* const GroupBigintOverflowState = "a parameter at or beyond the ends of BIGINT";
const char* const GroupLenientNumberText = "number text with a base prefix, a comma, or beyond a double";
const char* const GroupTimeWithoutDate = "a time without a date becomes 1899-12-30";
const char* const GroupShortNumberText = "a number's text in a short buffer";
const char* const GroupShortStampText = "a time stamp's text in a buffer of 20 to 24 bytes";
const char* const GroupStampTextIntoTime = "time-stamp text written into TIME";
const char* const GroupNumberAsDate = "number text taken as a day count";
// Parameter groups: cases made for each (TWriteCase::Group).
const char* const GroupDeclaredScale = "a declared scale below the column's cuts places it keeps";
const char* const GroupRoundedOnce = "a value past a 64-bit integer is rounded to the column once";
const char* const GroupArrayNone = "parameter arrays of text on a NONE connection";
const char* const GroupArrayBadRow = "a wide-text array's row the character set cannot hold";
const char* const GroupArrays = "parameter arrays store what single executions store";
const char* const GroupNumberTextEdges = "number text at its edges: long, exponents, points, words, blanks";
const char* const GroupBooleanFromNumbers = "a number declared as a number into a BOOLEAN";
// Cursor groups: values written through SQLSetPos and SQLBulkOperations.
const char* const GroupCursorBlobs = "blobs written through a cursor";
const char* const GroupCursorOctets = "OCTETS strings written through a cursor";
const char* const GroupCursorFloats = "FLOAT and DOUBLE PRECISION written through a cursor";
const char* const GroupCursorStamps = "dates and times written through a cursor";
const char* const GroupCursorExact = "exact numbers written through a cursor";
const char* const GroupCursorBooleans = "Booleans written through a cursor";
const char* const GroupCursorOther = "every other value written through a cursor";
const char* const GroupCursorPreparedScrolling =
    "values written through a keyset-driven or dynamic cursor whose query was prepared";

// One compared case and the group it belongs to.
struct TCase {
  TCombo Combo;
  TColumn Column;
  std::string Direction;  // read, write, literal
  std::string CName;
  SQLSMALLINT CType;
  TLogical Value;
  std::string Calls;
  bool AtExecution = false;
  bool Empty = false;
  const TWriteCase* Write = nullptr;  // writes: the case

  std::string Describe() const {
    return Combo.Name() + ", column " + Column.Decl + ", " + Direction + " " + CName + ", value " +
           Printable(Value.Value) + (Value.Note.empty() ? "" : " (" + Value.Note + ")") + "\n    calls: " + Calls;
  }
};

// Whether a number has a fraction and a whole part outside [lo, hi].
inline bool FractionAndRange(const TNumber& n, __int128 lo, __int128 hi) {
  __int128 whole = 0;
  bool fraction;
  if (n.Approx) {
    if (!std::isfinite(n.Real)) return false;
    fraction = std::trunc(n.Real) != n.Real;
    const long double t = std::trunc(static_cast<long double>(n.Real));
    return fraction && (t < static_cast<long double>(lo) || t > static_cast<long double>(hi));
  }
  whole = n.Mantissa / Pow10(n.Scale);
  fraction = n.Mantissa % Pow10(n.Scale) != 0;
  return fraction && (whole < lo || whole > hi);
}

// The exact value a written number means for an exact column (a double's
// exact whole value or shortest decimal), when it has one.
inline std::optional<TNumber> ExactMeaning(const TCase& c) {
  if (!c.Value.Number) return std::nullopt;
  return c.Value.Number->Approx ? ExactOf(c.Value.Number->Real) : c.Value.Number;
}

// The group of a case: the fault of items 1 to 8 its kind of value would
// show, a fault the test found beyond them, or every other value. Decided
// by the case alone, never by the driver's answer.
inline std::string GroupOf(const TCase& c) {
  const TFamily f = c.Column.Family;
  const TWriteCase* w = c.Write;
  if (w != nullptr && w->Cursor) {
    if (w->Group != nullptr) return w->Group;
    if (f == fBlobText || f == fBlobBinary) return GroupCursorBlobs;
    if (f == fBinary) return GroupCursorOctets;
    if (f == fFloat || f == fDouble) return GroupCursorFloats;
    if (f == fDate || f == fTime || f == fStamp) return GroupCursorStamps;
    if (f == fExact) return GroupCursorExact;
    if (f == fBool) return GroupCursorBooleans;
    return GroupCursorOther;
  }
  if (w != nullptr && w->Group != nullptr) return w->Group;
  const bool read = c.Direction == "read", write = c.Direction == "write";
  const bool text = c.CType == SQL_C_CHAR || c.CType == SQL_C_WCHAR;
  const bool shortText = c.CName.find("short") != std::string::npos;
  if (IsText(f) && c.Combo.Conn != chUtf8 && c.CType == SQL_C_WCHAR) return GroupWideTextNotUtf8;
  if (f == fStamp && read && c.CType == SQL_C_TYPE_DATE) return GroupStampAsDate;
  if (read && IsNumber(f) && c.CType == SQL_C_CHAR && shortText) return GroupShortNumberText;
  if (read && IsText(f) && (c.CType == SQL_C_SLONG || c.CType == SQL_C_DOUBLE) &&
      c.Value.Value.Bytes.find_first_of("xX,$&") != std::string::npos)
    return GroupLenientNumberText;
  if (write && IsNumber(f) && w && text &&
      (w->Meaning.Value.Bytes.find_first_of("xX,$&") != std::string::npos ||
       (c.Value.Number && c.Value.Number->Approx && !std::isfinite(c.Value.Number->Real))))
    return GroupLenientNumberText;
  if (write && f == fExact && c.Value.Number) {
    const std::optional<TNumber> exact = ExactMeaning(c);
    const double magnitude = std::fabs(c.Value.Number->ToDouble());
    if (magnitude >= 0x1p63) return GroupBigintOverflowState;
    // A negative value into a parameter declared SMALLINT, INTEGER or
    // BIGINT, which an earlier binding of an unsigned C type may have
    // left unsigned.
    if (c.Value.Number->ToDouble() < 0 && w &&
        (w->SqlType == SQL_SMALLINT || w->SqlType == SQL_INTEGER || w->SqlType == SQL_BIGINT))
      return GroupNegativeNarrowed;
    const bool excessFraction = exact && !SameNumber(RoundTo(*exact, c.Column.Scale), *exact);
    const bool declaredNumeric = w && (w->SqlType == SQL_NUMERIC || w->SqlType == SQL_DECIMAL);
    if (!excessFraction && declaredNumeric && w->Size >= 19 && exact && RoundTo(*exact, c.Column.Scale).Mantissa >= c.Column.Lo &&
        RoundTo(*exact, c.Column.Scale).Mantissa <= c.Column.Hi)
      return GroupNineteenDigitDecimals;
    if (FractionAndRange(*c.Value.Number, c.Column.Lo, c.Column.Hi) && c.Column.Scale == 0) return GroupFractionAndRange;
    if (excessFraction && declaredNumeric) return GroupFractionIntoNumeric;
    if (c.Value.Number->Approx) {
      std::string digits = ShortestText(c.Value.Number->Real);
      digits = digits.substr(0, digits.find_first_of("eE"));
      int significant = 0;
      bool started = false;
      for (char ch : digits) {
        started = started || (ch >= '1' && ch <= '9');
        significant += started && ch >= '0' && ch <= '9';
      }
      if (significant > 15) return GroupDoubleDigits;
    }
  }
  if (read && c.Value.Number && (f == fExact || f == fFloat || f == fDouble) && IsIntegerCType(c.CType)) {
    __int128 lo = 0, hi = 0;
    int size = 0;
    IntegerRange(c.CType, lo, hi, size);
    if (FractionAndRange(*c.Value.Number, lo, hi)) return GroupFractionAndRange;
  }
  if (f == fFloat && c.Value.Number && (write || c.CType == SQL_C_FLOAT) &&
      std::fabs(c.Value.Number->ToDouble()) > 3.4e38 && std::fabs(c.Value.Number->ToDouble()) <= FLT_MAX)
    return GroupFloatAtLargest;
  if (f == fDouble && read && text) return GroupDoubleAsText;
  if (write && c.Empty && !IsTextual(f) && (w == nullptr || !w->Null)) return GroupEmptyAtExecution;
  if (read && (c.CType == SQL_C_STINYINT || c.CType == SQL_C_UTINYINT)) return GroupTinyIntegerLength;
  if (read && (f == fDouble || f == fFloat) && c.CType == SQL_C_NUMERIC) return GroupDoubleNumeric;
  if ((read && f == fTime && c.CType == SQL_C_TYPE_TIMESTAMP) ||
      (write && w && (f == fStamp || f == fDate) && w->When.Kind == TDateTimeText::Time))
    return GroupTimeWithoutDate;
  if (read && f == fStamp && c.CType == SQL_C_CHAR && c.CName.find("buffer 22") != std::string::npos)
    return GroupShortStampText;
  if (write && w && f == fTime && text && w->When.Kind == TDateTimeText::Stamp) return GroupStampTextIntoTime;
  if ((read && IsText(f) && c.CType == SQL_C_TYPE_DATE && ParseNumber(c.Value.Value.Bytes)) ||
      (write && w && (f == fDate || f == fTime || f == fStamp) && text && ParseNumber(w->Meaning.Value.Bytes)))
    return GroupNumberAsDate;
  return GroupOther;
}

// The comparisons: "" when the driver agrees with the rules, "choice:<name>"
// when it gives a deliberate choice's answer instead, else what differs.
inline std::string CompareRead(const TCase& c, const TRead& read, const TGot& got, const TGot& full) {
  const TExpect e = ExpectRead(c.Column, c.Value, read, full);
  const std::string difference = Differ(e, got);
  if (difference.empty()) return "";
  for (const TReadChoice& choice : ReadChoices())
    if (choice.Applies(c.Column, c.Value, read) &&
        Differ(choice.Instead(c.Column, c.Value, read, e), got).empty())
      return std::string("choice:") + choice.Name;
  return difference;
}
inline std::string CompareWrite(const TCase& c, const TWriteCase& w, const TIscValue* stored) {
  TWriteExpect x = ExpectWrite(c.Column, c.Combo, w);
  if (w.ClientRan) x = TWriteExpect{w.ClientState, w.ClientStored};
  const std::string difference = WriteDiffer(c.Column, c.Combo, w, x, stored);
  if (difference.empty()) return "";
  for (const TWriteChoice& choice : WriteChoices())
    if (choice.Applies(c.Column, w) &&
        WriteDiffer(c.Column, c.Combo, w, choice.Instead(c.Column, c.Combo, w), stored).empty())
      return std::string("choice:") + choice.Name;
  return difference;
}

}  // namespace DifferentialOracle
