// The executor of the application-sequence stress test
// (SequenceStressTest.cpp): carries each step out as ODBC calls through the
// driver manager on one connection, writes every call and its answer into
// the sequence's trace, and hands back what it saw (TOutcome) for the
// checker to judge. It decides nothing and checks nothing, except that a
// data-at-execution token names a value it bound.
//
// Buffers: every statement slot owns the buffers bound to it (parameters,
// columns, status arrays); they stay where they are while bound, so a
// re-execution reads the values the application wrote there last, as
// applications do.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/SequenceCalls.h"
#include "tests/odbc_firebird/SequenceChecker.h"

namespace SequenceStress {

// The calls of the sequence running on one connection: kept in memory for
// the failure report (a hang report reads it from another thread), and
// each step's heading written to a file at once, so that a crash leaves
// the seed and the step it died in behind. A call repeated with the same
// answer (SQLGetData in pieces, say) is counted, not repeated.
class TTrace {
 public:
  explicit TTrace(std::string path) : Path(std::move(path)) {}
  ~TTrace() {
    if (File != nullptr) std::fclose(File);
  }
  TTrace(const TTrace&) = delete;
  TTrace& operator=(const TTrace&) = delete;

  // Starts a sequence's trace; the one before is kept (PreviousText).
  void Start(const std::string& heading) {
    // Call and Answer only touch memory, while Start and Step also write to the file, which is
    // reopened with "w" and so holds the headings of the current sequence alone. If fopen fails,
    // File is null, Write does nothing and the trace in memory goes on as usual.
    std::lock_guard<std::mutex> lock(Mutex);
    PreviousLines.swap(Lines);
    PreviousRepeats.swap(Repeats);
    Lines.assign(1, heading);
    Repeats.assign(1, 1);
    if (File != nullptr) std::fclose(File);
    File = std::fopen(Path.c_str(), "w");
    Write(heading);
  }
  void Step(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex);
    Lines.push_back(text);
    Repeats.push_back(1);
    Write(text);
  }
  void Call(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex);
    Lines.push_back("    " + text);
    Repeats.push_back(1);
  }
  void Answer(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex);
    // Answer completes the newest line, so a Call must come right before it, with no Step between.
    Lines.back() += " -> " + text;
    const std::size_t n = Lines.size();
    // The answer is joined on before the comparison, so two calls fold only when both text and
    // answer agree. The kept line carries no count itself, so a third equal call still matches it:
    // three equal SQLGetData calls leave one line whose repeat count is 3. The four blanks that
    // Call puts in front keep step headings out of the folding.
    if (n >= 2 && Lines[n - 1] == Lines[n - 2] && Lines[n - 1].compare(0, 4, "    ") == 0) {
      Lines.pop_back();
      Repeats.pop_back();
      ++Repeats.back();
    }
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Joined(Lines, Repeats);
  }
  // The trace of the connection's sequence before this one ("" for none):
  // what a sequence finds at its start may be what that one left.
  std::string PreviousText() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Joined(PreviousLines, PreviousRepeats);
  }
  const std::string& FilePath() const { return Path; }
  void Remove() {
    std::lock_guard<std::mutex> lock(Mutex);
    // The lines in memory stay, so Text() still works after the file is gone. The destructor
    // closes the file without deleting it; a trace file disappears only through this method.
    if (File != nullptr) std::fclose(File);
    File = nullptr;
    std::remove(Path.c_str());
  }

 private:
  static std::string Joined(const std::vector<std::string>& lines, const std::vector<int>& repeats) {
    std::string out;
    // Lines and Repeats must have the same length, which is why every method that pushes or pops
    // one does the same to the other.
    for (std::size_t i = 0; i < lines.size(); ++i)
      out += lines[i] + (repeats[i] > 1 ? " (" + std::to_string(repeats[i]) + " times)" : "") + "\n";
    return out;
  }
  void Write(const std::string& text) {
    // Callers hold Mutex. The flush after each heading hands it to the operating system, so it
    // survives a crash of the process.
    if (File == nullptr) return;
    std::fputs((text + "\n").c_str(), File);
    std::fflush(File);
  }
  const std::string Path;
  mutable std::mutex Mutex;
  std::vector<std::string> Lines;
  std::vector<int> Repeats;
  std::vector<std::string> PreviousLines;
  std::vector<int> PreviousRepeats;
  std::FILE* File = nullptr;
};

// The names appear only in the trace; a type without a case is shown as its number.
inline std::string CTypeName(SQLSMALLINT t) {
  switch (t) {
    case SQL_C_CHAR: return "C_CHAR";
    case SQL_C_WCHAR: return "C_WCHAR";
    case SQL_C_SLONG: return "C_SLONG";
    case SQL_C_SBIGINT: return "C_SBIGINT";
    case SQL_C_DOUBLE: return "C_DOUBLE";
    case SQL_C_NUMERIC: return "C_NUMERIC";
    case SQL_C_TYPE_DATE: return "C_TYPE_DATE";
    case SQL_C_TYPE_TIMESTAMP: return "C_TYPE_TIMESTAMP";
    default: return std::to_string(t);
  }
}
inline std::string SqlTypeName(SQLSMALLINT t) {
  switch (t) {
    case SQL_INTEGER: return "INTEGER";
    case SQL_BIGINT: return "BIGINT";
    case SQL_NUMERIC: return "NUMERIC";
    case SQL_DECIMAL: return "DECIMAL";
    case SQL_TYPE_DATE: return "TYPE_DATE";
    case SQL_TYPE_TIMESTAMP: return "TYPE_TIMESTAMP";
    case SQL_VARCHAR: return "VARCHAR";
    case SQL_WVARCHAR: return "WVARCHAR";
    case SQL_LONGVARCHAR: return "LONGVARCHAR";
    case SQL_WLONGVARCHAR: return "WLONGVARCHAR";
    default: return std::to_string(t);
  }
}

// ---- Reading values back ----

inline TValue Unreadable(const std::u32string& text) {
  // An unreadable value travels as an ordinary TValue, the number INT64_MIN with the text that was
  // read, so the readers need no separate error path and a comparison can show what came back.
  TValue v = TValue::Of(INT64_MIN);
  v.Text = U"unreadable: " + text;
  return v;
}
// Takes exactly `digits` decimal digits and moves `at` past them. On false, `at` stands at the
// character that did not fit, or at the end of the text, and `out` holds only the digits read so
// far, so neither may be used.
inline bool ParseUnsigned(const std::u32string& t, std::size_t& at, std::size_t digits, std::int64_t& out) {
  out = 0;
  for (std::size_t i = 0; i < digits; ++i, ++at) {
    if (at >= t.size() || t[at] < U'0' || t[at] > U'9') return false;
    out = out * 10 + (t[at] - U'0');
  }
  return true;
}
// yyyy-mm-dd at `at`.
inline bool ParseDate(const std::u32string& t, std::size_t& at, std::int64_t& out) {
  std::int64_t y, m, d;
  // Each separator is read with at++ only after the length test before it, so a short text ends in
  // false and not in a read past its end. `out` is written only on success.
  if (!ParseUnsigned(t, at, 4, y) || at >= t.size() || t[at++] != U'-' || !ParseUnsigned(t, at, 2, m) ||
      at >= t.size() || t[at++] != U'-' || !ParseUnsigned(t, at, 2, d))
    return false;
  // The digits are packed so that dates compare like numbers: 2024-03-05 becomes 20240305.
  out = y * 10000 + m * 100 + d;
  return true;
}
// A value read as text, in the model's form for its column kind.
inline TValue FromText(TKind kind, const std::u32string& t) {
  switch (kind) {
    case TKind::Text:
    case TKind::Blob: return TValue::OfText(t);
    case TKind::Int:
    case TKind::Numeric: {
      // Numerics are held as whole hundredths: "-12.5" gives whole 12 and fraction 5, the fraction
      // is padded to 50, and the result is -1250. Digits after the second decimal must be zero, so
      // "12.340" reads as 1234 while "12.345" is unreadable, not rounded.
      std::size_t at = 0;
      const bool negative = !t.empty() && t[0] == U'-';
      at += negative ? 1 : 0;
      std::int64_t whole = 0, fraction = 0;
      int wholeDigits = 0, fractionDigits = 0;
      for (; at < t.size() && t[at] >= U'0' && t[at] <= U'9'; ++at, ++wholeDigits) whole = whole * 10 + (t[at] - U'0');
      // An Int never consumes the point, so "5.0" in an integer column stops here with text left
      // over and is unreadable.
      if (kind == TKind::Numeric && at < t.size() && t[at] == U'.') {
        for (++at; at < t.size() && t[at] >= U'0' && t[at] <= U'9'; ++at, ++fractionDigits) {
          if (fractionDigits < 2)
            fraction = fraction * 10 + (t[at] - U'0');
          else if (t[at] != U'0')
            return Unreadable(t);
        }
      }
      // Requires the whole text to be used and at least one digit on either side of the point, so
      // "" and "-" are unreadable while ".5" is accepted.
      if (at != t.size() || wholeDigits + fractionDigits == 0 || wholeDigits > 18) return Unreadable(t);
      if (kind == TKind::Int) return TValue::Of(negative ? -whole : whole);
      for (int i = fractionDigits; i < 2; ++i) fraction *= 10;
      const std::int64_t cents = whole * 100 + fraction;
      return TValue::Of(negative ? -cents : cents);
    }
    case TKind::Date: {
      std::size_t at = 0;
      std::int64_t date = 0;
      if (!ParseDate(t, at, date) || at != t.size()) return Unreadable(t);
      return TValue::Of(date);
    }
    case TKind::Stamp: {
      std::size_t at = 0;
      std::int64_t date = 0, h = 0, mi = 0, s = 0, fraction = 0;
      if (!ParseDate(t, at, date) || at >= t.size() || t[at++] != U' ' || !ParseUnsigned(t, at, 2, h) ||
          at >= t.size() || t[at++] != U':' || !ParseUnsigned(t, at, 2, mi) || at >= t.size() || t[at++] != U':' ||
          !ParseUnsigned(t, at, 2, s))
        return Unreadable(t);
      // The fraction is optional and is kept in ten-thousandths of a second. ".7" gives 7, padded
      // to 7000; digits beyond the fourth must be zero.
      if (at < t.size() && t[at] == U'.') {
        int digits = 0;
        for (++at; at < t.size() && t[at] >= U'0' && t[at] <= U'9'; ++at, ++digits) {
          if (digits < 4)
            fraction = fraction * 10 + (t[at] - U'0');
          else if (t[at] != U'0')
            return Unreadable(t);
        }
        for (int i = digits; i < 4; ++i) fraction *= 10;
      }
      if (at != t.size()) return Unreadable(t);
      // Date, time and fraction are packed into one number: 2024-03-05 12:34:56.7 becomes
      // 202403051234567000. Year 9999 gives 18 digits, which still fits 64 bits. Decode builds the
      // same form from a timestamp structure, so both ways of reading compare equal.
      return TValue::Of(((date * 1000000) + h * 10000 + mi * 100 + s) * 10000 + fraction);
    }
  }
  return Unreadable(t);
}
// A value in the C type's bytes (text without terminator), in the model's
// form for its column kind.
inline TValue Decode(TKind kind, SQLSMALLINT cType, const char* data, std::size_t bytes) {
  // Copies the bytes out with memcpy, so `data` needs no alignment. The fixed types ignore
  // `bytes`; the caller must supply a buffer holding at least FixedSize(cType) bytes.
  auto fixed = [&](auto value) {
    std::memcpy(&value, data, sizeof value);
    return value;
  };
  switch (cType) {
    case SQL_C_CHAR: return FromText(kind, FromUtf8(std::string(data, bytes)));
    case SQL_C_WCHAR: {
      // The length is taken in 16-bit units, whatever the platform's own wchar_t is.
      std::u16string wide(bytes / 2, u'\0');
      std::memcpy(&wide[0], data, wide.size() * 2);
      return FromText(kind, FromUtf16(wide));
    }
    case SQL_C_SLONG: return TValue::Of(fixed(SQLINTEGER()));
    case SQL_C_SBIGINT: return TValue::Of(fixed(SQLBIGINT()));
    // A double is turned into hundredths whatever the column kind is. Rounding matters here: 0.29
    // * 100 is slightly below 29 in binary, and cutting it off would give 28.
    case SQL_C_DOUBLE: return TValue::Of(std::llround(fixed(double()) * 100));
    case SQL_C_TYPE_DATE: {
      const SQL_DATE_STRUCT d = fixed(SQL_DATE_STRUCT());
      return TValue::Of(d.year * 10000 + d.month * 100 + d.day);
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT t = fixed(SQL_TIMESTAMP_STRUCT());
      const std::int64_t date = t.year * 10000 + t.month * 100 + t.day;
      // The structure's fraction counts billionths of a second, so dividing by 100000 leaves
      // ten-thousandths: 700000000 becomes 7000.
      const std::int64_t stamp =
          ((date * 1000000) + t.hour * 10000 + t.minute * 100 + t.second) * 10000 + t.fraction / 100000;
      // A date column read as a timestamp should have no time part. If it has one, the much larger
      // stamp number is returned, so the value cannot pass for the plain date.
      if (kind == TKind::Date)
        return t.hour || t.minute || t.second || t.fraction ? TValue::Of(stamp) : TValue::Of(date);
      // A remainder below a ten-thousandth would be lost in the division, so it is reported as
      // unreadable and not dropped silently.
      return t.fraction % 100000 ? Unreadable(U"fraction " + FromUtf8(std::to_string(t.fraction))) : TValue::Of(stamp);
    }
  }
  // SQL_C_NUMERIC ends here as well: this file names it and sizes it for parameters, but has no
  // decoding for it.
  return Unreadable(U"C type " + FromUtf8(std::to_string(cType)));
}

// 0 stands for a type of variable length. Callers use it as the test for text, which needs a
// terminator and a length of its own.
inline std::size_t FixedSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_DOUBLE: return sizeof(double);
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return 0;
  }
}
// Bytes a buffer of the C type needs for any value of the column the
// generator makes (texts with their terminator).
inline SQLLEN BufferBytes(const TColumn& column, SQLSMALLINT cType, int maxBlob) {
  if (FixedSize(cType) != 0) return static_cast<SQLLEN>(FixedSize(cType));
  // The spare characters leave room beyond the column's declared size. A text column of size 20
  // gets 28 characters, that is 28 * 4 + 2 = 114 bytes; kinds other than Text and Blob get 40
  // characters, or 162 bytes, when read or sent as text.
  const SQLLEN chars = column.Kind == TKind::Text ? column.Size + 8 : column.Kind == TKind::Blob ? maxBlob + 2 : 40;
  return chars * 4 + 2;  // a character is at most 4 UTF-8 bytes or 2 UTF-16 units
}

// The buffers of one set of bindings (parameters or result columns) for a
// number of rows, laid out column-wise (each binding's values one after
// another, then its lengths) or row-wise (a record per row with every
// binding's value and length). The memory never moves: it stays bound.
class TBufferBlock {
 public:
  TBufferBlock() = default;
  // With elements of 4 and 10 bytes, two rows and an 8-byte SQLLEN, column-wise puts the data at 0
  // and 24 and the lengths at 8 and 48. Row-wise puts the data at 0 and 16, the lengths at 8 and
  // 32, and makes a record of 40 bytes.
  TBufferBlock(const std::vector<SQLLEN>& elements, std::size_t rows, bool rowWise)
      : Elements(elements), RowWise(rowWise) {
    // Rounds up to a multiple of 8, so that the lengths behind data of odd size are aligned for
    // SQLLEN.
    auto align = [](std::size_t n) { return (n + 7) / 8 * 8; };
    std::size_t at = 0;
    for (SQLLEN element : elements) {
      DataOffset.push_back(at);
      at += align(static_cast<std::size_t>(element) * (rowWise ? 1 : rows));
      LengthOffset.push_back(at);
      at += sizeof(SQLLEN) * (rowWise ? 1 : rows);
    }
    Record = rowWise ? at : 0;
    // Memory is counted in 8-byte words. The extra word covers the rounding down and gives a block
    // without bindings an address too.
    Memory.assign((rowWise ? at * rows : at) / 8 + 1, 0);
  }
  char* Data(std::size_t i, std::size_t row) {
    // Must agree with how the driver steps through rows: by the record size when row-wise,
    // otherwise by the element size that was given as the buffer length at binding. Only row 0's
    // address is ever bound; the driver works out the others.
    return Base() + DataOffset[i] + row * (RowWise ? Record : static_cast<std::size_t>(Elements[i]));
  }
  SQLLEN* Length(std::size_t i, std::size_t row) {
    return reinterpret_cast<SQLLEN*>(Base() + LengthOffset[i] + row * (RowWise ? Record : sizeof(SQLLEN)));
  }
  SQLLEN Element(std::size_t i) const { return Elements[i]; }
  // SQL_ATTR_PARAM_BIND_TYPE / SQL_ATTR_ROW_BIND_TYPE.
  SQLULEN BindType() const { return RowWise ? Record : SQL_BIND_BY_COLUMN; }

 private:
  char* Base() { return reinterpret_cast<char*>(Memory.data()); }
  std::vector<SQLLEN> Elements;
  bool RowWise = false;
  std::vector<std::size_t> DataOffset, LengthOffset;
  std::size_t Record = 0;
  // Moving the block hands this vector's storage over, so bound addresses stay valid after a move.
  // A copy would have storage of its own that nothing is bound to.
  std::vector<std::uint64_t> Memory;  // 8-byte aligned
};

// Runs one connection's calls, each through Do, which traces it and leaves its outcome in Last.
// Connect comes first and Run needs a slot that Alloc has filled. Because Last changes with every
// call, a method that must still clean up after a failure copies Last first and returns the copy.
// Bindings outlive the step that made them: Prepare binds, and later Execute steps only rewrite
// the same buffers. The environment handle and the trace belong to the caller and must outlive the
// executor.
class TExecutor {
 public:
  TExecutor(SQLHENV env, TTrace& trace, int connection) : Env(env), Trace(trace), Connection(connection) {}
  ~TExecutor() {
    // Whatever the sequence left: quietly freed, the work rolled back.
    for (TSlot& slot : Slots)
      if (slot.Handle != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, slot.Handle);
    // With manual commit, SQLDisconnect is refused while a transaction is open, so the rollback
    // comes first. The slots' buffers are members and are destroyed after this body, so they are
    // still there while the handles bound to them are freed.
    if (Connected) {
      SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
      SQLDisconnect(Dbc);
    }
    if (Dbc != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
  }
  TExecutor(const TExecutor&) = delete;
  TExecutor& operator=(const TExecutor&) = delete;

  // Connects, sets the commit mode and reads the cursor behaviour at
  // commit and rollback.
  TOutcome Connect(bool autoCommit, SQLUSMALLINT& commitBehaviour, SQLUSMALLINT& rollbackBehaviour) {
    // The diagnostic of a failed allocation sits on the parent handle, so Env is given here as the
    // handle to ask.
    Do("SQLAllocHandle(DBC)", SQL_HANDLE_ENV, Env, [&] { return SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc); });
    const std::string keys = "DRIVER={Brelix Firebird Test};" + OdbcTest::ServerKeys();
    if (!SQL_SUCCEEDED(Do("SQLDriverConnect", SQL_HANDLE_DBC, Dbc, [&] {
          return SQLDriverConnect(Dbc, nullptr, OdbcTest::Text(keys), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
        })))
      return Last;
    // Set before the remaining calls, so that the destructor also disconnects when one of them
    // fails. In that case the two behaviour values may not have been written, and the caller must
    // look at the outcome first.
    Connected = true;
    if (!SQL_SUCCEEDED(Do("SQLGetInfo(SQL_CURSOR_COMMIT_BEHAVIOR)", SQL_HANDLE_DBC, Dbc,
                          [&] { return SQLGetInfo(Dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &commitBehaviour, 0, nullptr); })) ||
        !SQL_SUCCEEDED(Do("SQLGetInfo(SQL_CURSOR_ROLLBACK_BEHAVIOR)", SQL_HANDLE_DBC, Dbc, [&] {
          return SQLGetInfo(Dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &rollbackBehaviour, 0, nullptr);
        })))
      return Last;
    SetAutoCommit(autoCommit);
    return Last;
  }
  // Empties the connection's range in every table and commits.
  TOutcome Reset() {
    SQLHSTMT h = SQL_NULL_HANDLE;
    Do("SQLAllocHandle(STMT)", SQL_HANDLE_DBC, Dbc, [&] { return SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &h); });
    TOutcome result = Last;
    for (const TTable& table : Tables()) {
      // BETWEEN includes both ends, hence the -1. Each connection deletes only its own key range,
      // so several connections can share the tables.
      const std::string sql = "DELETE FROM " + std::string(table.Name) + " WHERE ID BETWEEN " +
                              std::to_string(RangeBase(Connection)) + " AND " +
                              std::to_string(RangeBase(Connection) + RangeKeys - 1);
      const SQLRETURN rc = Do("SQLExecDirect(" + sql + ")", SQL_HANDLE_STMT, h,
                              [&] { return SQLExecDirect(h, OdbcTest::Text(sql), SQL_NTS); });
      // A DELETE that finds no row answers SQL_NO_DATA, which is normal for an empty range. The
      // first real failure is kept in `result`, while the remaining deletes, the free and the
      // commit still run.
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && SQL_SUCCEEDED(result.Rc)) result = Last;
    }
    Do("SQLFreeHandle(STMT)", SQL_HANDLE_STMT, h, [&] { return SQLFreeHandle(SQL_HANDLE_STMT, h); });
    Do("SQLEndTran(COMMIT)", SQL_HANDLE_DBC, Dbc, [&] { return SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT); });
    return SQL_SUCCEEDED(result.Rc) ? Last : result;
  }
  TOutcome Disconnect() {
    // The flag is cleared only on success; after a refusal the destructor still rolls back and
    // disconnects.
    if (SQL_SUCCEEDED(Do("SQLDisconnect", SQL_HANDLE_DBC, Dbc, [&] { return SQLDisconnect(Dbc); }))) Connected = false;
    return Last;
  }

  // Carries out one step. `statement` is the slot's model before the step
  // (its prepared text and bindings, its cursor's plan).
  TOutcome Run(const TAction& a, const TStatementModel& statement) {
    // a.Statement counts from 0 and must be a valid index for every kind of step, including those
    // that work on the connection; the trace shows slot 0 as "s1".
    TSlot& slot = Slots[static_cast<std::size_t>(a.Statement)];
    const std::string s = "s" + std::to_string(a.Statement + 1);
    SQLHSTMT h = slot.Handle;
    switch (a.Kind) {
      case TActionKind::Alloc:
        if (SQL_SUCCEEDED(Do("SQLAllocHandle(STMT) " + s, SQL_HANDLE_DBC, Dbc,
                             [&] { return SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &slot.Handle); }))) {
          // `h` was copied before the allocation and is still the null handle, so it has to be
          // read again.
          h = slot.Handle;
          // The arrays get their full size before their addresses go to the driver and are only
          // refilled in place later. 64 is therefore the largest number of rows a step may report
          // a status for.
          slot.ParamStatus.assign(64, 0xBEEF);
          slot.RowStatus.assign(64, 0xBEEF);
          (void)(Attr(s, h, SQL_ATTR_PARAM_STATUS_PTR, slot.ParamStatus.data(), "PARAM_STATUS_PTR") &&
                 Attr(s, h, SQL_ATTR_PARAMS_PROCESSED_PTR, &slot.Processed, "PARAMS_PROCESSED_PTR") &&
                 Attr(s, h, SQL_ATTR_ROW_STATUS_PTR, slot.RowStatus.data(), "ROW_STATUS_PTR") &&
                 Attr(s, h, SQL_ATTR_ROWS_FETCHED_PTR, &slot.Fetched, "ROWS_FETCHED_PTR"));
        }
        return Last;
      case TActionKind::Free:
        Do("SQLFreeHandle(STMT) " + s, SQL_HANDLE_STMT, h, [&] { return SQLFreeHandle(SQL_HANDLE_STMT, h); });
        // The buffers may go only now that the handle bound to them is freed. The fresh slot also
        // has Static = false, which matches a new handle's default, the forward-only cursor.
        slot = TSlot();
        return Last;
      case TActionKind::Prepare:
        // The cursor type and the reset come before the new statement, and binding comes after, so
        // a requested reset cannot drop the new bindings. The helpers return false on failure,
        // with the failing call's outcome in Last.
        if (!CursorType(s, slot, a.Static) || !ResetParams(s, slot, a)) return Last;
        if (!SQL_SUCCEEDED(Do("SQLPrepare(" + s + ", " + a.Text.Sql() + ")", SQL_HANDLE_STMT, h,
                              [&] { return SQLPrepare(h, OdbcTest::Text(a.Text.Sql()), SQL_NTS); })))
          return Last;
        if (a.Describe) {
          // Starting at -1 makes a call that reports success without writing a count visible.
          SQLSMALLINT params = -1, columns = -1;
          if (!SQL_SUCCEEDED(Do("SQLNumParams " + s, SQL_HANDLE_STMT, h, [&] { return SQLNumParams(h, &params); })) ||
              !SQL_SUCCEEDED(
                  Do("SQLNumResultCols " + s, SQL_HANDLE_STMT, h, [&] { return SQLNumResultCols(h, &columns); })))
            return Last;
          TOutcome bound = BindParams(s, slot, a);
          bound.Params = params;
          bound.Columns = columns;
          return bound;
        }
        return BindParams(s, slot, a);
      // A prepared statement runs with the text and bindings the model recorded earlier;
      // ExecDirect takes both from the step itself, since it has just bound them.
      case TActionKind::Execute: return Execute(s, slot, a, statement.Text, statement.Bindings, false);
      case TActionKind::ExecDirect: {
        if (!CursorType(s, slot, a.Static) || !ResetParams(s, slot, a)) return Last;
        const TOutcome bound = BindParams(s, slot, a);
        if (!SQL_SUCCEEDED(bound.Rc)) return bound;
        return Execute(s, slot, a, a.Text, a.Bindings, true);
      }
      case TActionKind::Fetch: {
        TOutcome o;
        // The answers are in the rowsets, each with its own return code; the outcome around them
        // only names the call. The cursor's own text and plan are used, because they describe the
        // columns that are bound.
        o.Rowsets = FetchRowsets(s, slot, statement.CursorText, statement.Plan, a.Rowsets);
        o.Call = "fetch";
        return o;
      }
      case TActionKind::Scroll: {
        TOutcome o;
        o.Rowsets = FetchRowsets(s, slot, statement.CursorText, statement.Plan, 1, a.Orientation, a.Offset);
        o.Call = "SQLFetchScroll";
        return o;
      }
      case TActionKind::Close:
        // The two ways differ without an open cursor: SQLCloseCursor answers an error (24000),
        // while SQLFreeStmt(SQL_CLOSE) succeeds and does nothing.
        if (a.Flag) return Call("SQLCloseCursor " + s, SQL_HANDLE_STMT, h, [&] { return SQLCloseCursor(h); });
        return Call("SQLFreeStmt(SQL_CLOSE) " + s, SQL_HANDLE_STMT, h, [&] { return SQLFreeStmt(h, SQL_CLOSE); });
      case TActionKind::EndTran:
        return Call(a.Flag ? "SQLEndTran(COMMIT)" : "SQLEndTran(ROLLBACK)", SQL_HANDLE_DBC, Dbc,
                    [&] { return SQLEndTran(SQL_HANDLE_DBC, Dbc, a.Flag ? SQL_COMMIT : SQL_ROLLBACK); });
      case TActionKind::AutoCommit: return SetAutoCommit(a.Flag);
      case TActionKind::ExecuteUnbound:
        // Drops the bindings on the handle, so the execute finds markers with nothing bound. The
        // slot keeps the buffers.
        if (!SQL_SUCCEEDED(Do("SQLFreeStmt(SQL_RESET_PARAMS) " + s, SQL_HANDLE_STMT, h,
                              [&] { return SQLFreeStmt(h, SQL_RESET_PARAMS); })))
          return Last;
        return Call("SQLExecute " + s + " (parameters unbound)", SQL_HANDLE_STMT, h, [&] { return SQLExecute(h); });
      case TActionKind::ExecuteOnOpen: {
        // unixODBC takes the failed call for the cursor's end: the cursor
        // is closed afterwards, as an application would.
        Do("SQLExecute " + s + " (cursor open)", SQL_HANDLE_STMT, h, [&] { return SQLExecute(h); });
        const TOutcome refused = Last;
        Do("SQLFreeStmt(SQL_CLOSE) " + s, SQL_HANDLE_STMT, h, [&] { return SQLFreeStmt(h, SQL_CLOSE); });
        // The step is about the refused execute, so its outcome is returned, kept in a copy
        // because the close has replaced Last. Only a failing close takes precedence.
        return SQL_SUCCEEDED(Last.Rc) ? refused : Last;
      }
      case TActionKind::FetchClosed:
        return Call("SQLFetch " + s + " (no cursor)", SQL_HANDLE_STMT, h, [&] { return SQLFetch(h); });
      case TActionKind::Disconnect:
        // Connected is left alone: with work uncommitted the call is expected to be refused, and
        // the destructor then ends the transaction and disconnects.
        return Call("SQLDisconnect (work not committed)", SQL_HANDLE_DBC, Dbc, [&] { return SQLDisconnect(Dbc); });
    }
    return Last;
  }

 private:
  // The driver holds the addresses of Processed, Fetched and both status arrays from Alloc until
  // the handle is freed. A slot with a live handle must therefore not be moved, nor its arrays
  // resized.
  struct TSlot {
    SQLHSTMT Handle = SQL_NULL_HANDLE;
    TBufferBlock Params;
    std::vector<TBufferBlock> Retired;  // buffers of earlier parameter bindings
    TBufferBlock Columns;
    std::vector<SQLUSMALLINT> ParamStatus, RowStatus;
    SQLULEN Processed = 0;
    SQLULEN Fetched = 0;
    bool Static = false;  // the cursor type set on the handle
  };

  // One traced call; its answer (with the first diagnostic's SQLSTATE for
  // anything but SQL_SUCCESS) goes to the trace and to Last.
  template <typename F>
  SQLRETURN Do(const std::string& what, SQLSMALLINT type, SQLHANDLE handle, F&& call) {
    // Recorded before the call runs, so a call that hangs or crashes stands in the trace as a line
    // without an answer.
    Trace.Call(what);
    const SQLRETURN rc = call();
    Last = TOutcome();
    // Cuts the description to the function's name: "SQLFetch s1" gives "SQLFetch". Text without a
    // blank or parenthesis is kept whole.
    Last.Call = what.substr(0, what.find_first_of(" ("));
    Last.Rc = rc;
    // The diagnostics are read at once, because the next call on the same handle discards them.
    // SQL_NO_DATA and SQL_NEED_DATA are ordinary answers and leave State and Diag empty.
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      Last.State = OdbcTest::FirstState(type, handle);
      Last.Diag = OdbcTest::Diagnostics(type, handle);
      while (!Last.Diag.empty() && Last.Diag.back() == '\n') Last.Diag.pop_back();
    }
    Trace.Answer(ReturnName(rc) + (Last.State.empty() ? "" : " [" + Last.State + "]") +
                 (rc == SQL_ERROR ? " " + Last.Diag.substr(0, 300) : ""));
    return rc;
  }
  // The same, answering the outcome.
  template <typename F>
  TOutcome Call(const std::string& what, SQLSMALLINT type, SQLHANDLE handle, F&& call) {
    Do(what, type, handle, std::forward<F>(call));
    return Last;
  }
  bool Attr(const std::string& s, SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value, const std::string& name) {
    return SQL_SUCCEEDED(Do("SQLSetStmtAttr(" + s + ", " + name + ")", SQL_HANDLE_STMT, h,
                            [&] { return SQLSetStmtAttr(h, attribute, value, 0); }));
  }
  // The cursor type for the next statement on the slot, set (after
  // SQLFreeStmt(SQL_CLOSE), which leaves the executed state) when it changes.
  bool CursorType(const std::string& s, TSlot& slot, bool isStatic) {
    // Nothing is called when the type stays the same, so the handle keeps its state between
    // statements of one cursor type. An open cursor has to be closed first, as ODBC refuses to
    // change the type under it.
    if (slot.Static == isStatic) return true;
    if (!SQL_SUCCEEDED(Do("SQLFreeStmt(SQL_CLOSE) " + s, SQL_HANDLE_STMT, slot.Handle,
                          [&] { return SQLFreeStmt(slot.Handle, SQL_CLOSE); })))
      return false;
    slot.Static = isStatic;
    return Attr(s, slot.Handle, SQL_ATTR_CURSOR_TYPE,
                reinterpret_cast<SQLPOINTER>(isStatic ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY),
                isStatic ? "CURSOR_TYPE STATIC" : "CURSOR_TYPE FORWARD_ONLY");
  }
  bool ResetParams(const std::string& s, TSlot& slot, const TAction& a) {
    // True without any call when the step asks for no reset; bindings from earlier statements then
    // remain on the handle.
    return !a.ResetParams || SQL_SUCCEEDED(Do("SQLFreeStmt(SQL_RESET_PARAMS) " + s, SQL_HANDLE_STMT, slot.Handle,
                                              [&] { return SQLFreeStmt(slot.Handle, SQL_RESET_PARAMS); }));
  }
  TOutcome SetAutoCommit(bool on) {
    // Switching autocommit on also commits a transaction that is open, so this step can end work
    // just as SQLEndTran does.
    Do(on ? "SQLSetConnectAttr(AUTOCOMMIT ON)" : "SQLSetConnectAttr(AUTOCOMMIT OFF)", SQL_HANDLE_DBC, Dbc, [&] {
      return SQLSetConnectAttr(
          Dbc, SQL_ATTR_AUTOCOMMIT,
          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
    });
    return Last;
  }

  TOutcome BindParams(const std::string& s, TSlot& slot, const TAction& a) {
    const TTable& table = TableAt(a.Text.Table);
    const std::vector<int> markers = a.Text.Markers();
    std::vector<SQLLEN> elements;
    // A parameter sent at execution stores no value in its buffer, only its address is used, as
    // the token SQLParamData hands back. 16 bytes per row keep those addresses distinct.
    // a.Bindings needs an entry for every marker.
    for (std::size_t m = 0; m < markers.size(); ++m)
      elements.push_back(a.Bindings[m].AtExec ? 16 : BufferBytes(table.Column(markers[m]), a.Bindings[m].CType, 3000));
    // Bindings of numbers beyond this text's markers stay (as ODBC keeps
    // them), so their buffers live on with the handle.
    slot.Retired.push_back(std::move(slot.Params));
    // Room for 8 parameter rows is made whatever this step uses, so later executions can send
    // other row counts without binding again. No step may send more than 8.
    slot.Params = TBufferBlock(elements, 8, a.RowWise);
    // Without markers the loop below does not run, and this call's answer is the outcome of the
    // binding.
    if (!Attr(s, slot.Handle, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(slot.Params.BindType()),
              a.RowWise ? "PARAM_BIND_TYPE " + std::to_string(slot.Params.BindType()) : "PARAM_BIND_TYPE BY_COLUMN"))
      return Last;
    for (std::size_t m = 0; m < markers.size(); ++m) {
      const TParamBinding& b = a.Bindings[m];
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(m + 1);
      const SQLRETURN rc =
          Do("SQLBindParameter(" + s + ", " + std::to_string(number) + ", " + CTypeName(b.CType) + ", " +
                 SqlTypeName(b.SqlType) + ", " + std::to_string(b.ColumnSize) + ", " + std::to_string(b.Digits) +
                 (b.AtExec ? (b.AtExecLength ? ", SQL_LEN_DATA_AT_EXEC" : ", SQL_DATA_AT_EXEC") : "") + ")",
             SQL_HANDLE_STMT, slot.Handle, [&] {
               // Addresses of row 0 only. The driver reads value and length at execution, which
               // lets WriteValues fill them afterwards.
               return SQLBindParameter(slot.Handle, number, SQL_PARAM_INPUT, b.CType, b.SqlType, b.ColumnSize, b.Digits,
                                       slot.Params.Data(m, 0), slot.Params.Element(m), slot.Params.Length(m, 0));
             });
      if (!SQL_SUCCEEDED(rc)) return Last;
      if (b.CType == SQL_C_NUMERIC) {
        // The scale of a SQL_NUMERIC_STRUCT value comes from the APD.
        SQLHDESC apd = SQL_NULL_HANDLE;
        // Called directly, not through Do, so it neither shows in the trace nor changes Last.
        SQLGetStmtAttr(slot.Handle, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
        const TOutcome bound = Last;
        Do("SQLSetDescField(APD " + std::to_string(number) + ", PRECISION 12, SCALE 2, DATA_PTR)", SQL_HANDLE_DESC, apd,
           [&] {
             // The order matters. Setting the type puts precision and scale back to their
             // defaults, and changing such a field unbinds the record, so the data pointer must be
             // set last. With scale 2 a stored integer of 1234 means 12.34; with the default scale
             // 0 it would mean 1234.
             SQLRETURN r = SQLSetDescField(apd, number, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0);
             if (SQL_SUCCEEDED(r))
               r = SQLSetDescField(apd, number, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(12), 0);
             if (SQL_SUCCEEDED(r)) r = SQLSetDescField(apd, number, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0);
             if (SQL_SUCCEEDED(r)) r = SQLSetDescField(apd, number, SQL_DESC_DATA_PTR, slot.Params.Data(m, 0), 0);
             return r;
           });
        if (!SQL_SUCCEEDED(Last.Rc)) return Last;
        // Puts the outcome of SQLBindParameter back, so that a successful binding reports the same
        // call for every C type.
        Last = bound;
      }
    }
    return Last;
  }

  // The values of every parameter row into the bound buffers.
  static void WriteValues(TSlot& slot, const std::vector<TParamBinding>& bindings,
                          const std::vector<std::vector<TSendValue>>& rows) {
    // Each value, plus two terminator bytes for text, must fit the element BindParams sized, and
    // every row needs a value for each binding; neither is checked here.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t m = 0; m < bindings.size(); ++m) {
        const TSendValue& v = rows[r][m];
        SQLLEN& length = *slot.Params.Length(m, r);
        // Tested before Null, because a NULL sent at execution is still announced as data to come
        // and only becomes NULL through SQLPutData in Execute.
        if (bindings[m].AtExec) {
          // The macro hides the length in a negative number, -100 minus the byte count: 10 bytes
          // give -110.
          length =
              bindings[m].AtExecLength ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(v.Bytes.size())) : SQL_DATA_AT_EXEC;
          continue;
        }
        if (v.Null) {
          length = SQL_NULL_DATA;
          continue;
        }
        char* at = slot.Params.Data(m, r);
        std::memcpy(at, v.Bytes.data(), v.Bytes.size());
        if (FixedSize(bindings[m].CType) == 0) std::memset(at + v.Bytes.size(), 0, 2);  // the text's terminator
        // With SQL_NTS the driver must find the end itself, which relies on the terminator just
        // written. Otherwise it gets the length in bytes, for wide text too.
        length = v.Terminated ? SQL_NTS : static_cast<SQLLEN>(v.Bytes.size());
      }
    }
  }
  static std::string ShowValues(const TStatementText& text, const std::vector<TParamBinding>& bindings,
                                const std::vector<std::vector<TSendValue>>& rows) {
    const TTable& table = TableAt(text.Table);
    const std::vector<int> markers = text.Markers();
    std::string out;
    for (const std::vector<TSendValue>& row : rows) {
      out += out.empty() ? "(" : ", (";
      for (std::size_t m = 0; m < row.size(); ++m) {
        const TSendValue& v = row[m];
        std::string shown = v.Null ? "NULL" : Show(table.Column(markers[m]).Kind, v.Value);
        // An invalid text may have no meaning in the column's kind, so it is rebuilt from the very
        // bytes that are sent and shown as text. The other C types fall back to the model's value.
        if (!v.Failures.empty()) {
          // What the application sends: the text, or the model's value it was made from.
          const bool wide = bindings[m].CType == SQL_C_WCHAR;
          if (wide || bindings[m].CType == SQL_C_CHAR) {
            std::u16string units(v.Bytes.size() / 2, u'\0');
            if (wide) std::memcpy(&units[0], v.Bytes.data(), units.size() * 2);
            shown = Show(TKind::Text, TValue::OfText(wide ? FromUtf16(units) : FromUtf8(v.Bytes)));
          }
          shown = "invalid[" + v.Failures.front() + "] " + shown;
        }
        if (!v.Pieces.empty()) {
          shown += " in pieces";
          for (std::size_t p : v.Pieces) shown += " " + std::to_string(p);
        }
        out += (m ? ", " : "") + shown;
      }
      out += ")";
    }
    return out;
  }

  TOutcome Execute(const std::string& s, TSlot& slot, const TAction& a, const TStatementText& text,
                   const std::vector<TParamBinding>& bindings, bool direct) {
    const SQLHSTMT h = slot.Handle;
    // The size stays on the handle between executions, so it is set each time; otherwise a single
    // row after a batch of five would still run five.
    if (!Attr(s, h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(a.Rows.size())),
              "PARAMSET_SIZE " + std::to_string(a.Rows.size())))
      return Last;
    WriteValues(slot, bindings, a.Rows);
    // 0xBEEF marks entries the driver did not write, so stale results of the previous execution
    // cannot be mistaken for new ones.
    std::fill(slot.ParamStatus.begin(), slot.ParamStatus.end(), 0xBEEF);
    slot.Processed = 0;
    const std::string values =
        a.Rows.empty() || a.Rows[0].empty() ? "" : " values " + ShowValues(text, bindings, a.Rows);
    SQLRETURN rc = direct ? Do("SQLExecDirect(" + s + ", " + text.Sql() + ")" + values, SQL_HANDLE_STMT, h,
                               [&] { return SQLExecDirect(h, OdbcTest::Text(text.Sql()), SQL_NTS); })
                          : Do("SQLExecute(" + s + ")" + values, SQL_HANDLE_STMT, h, [&] { return SQLExecute(h); });
    // Each SQLParamData names the next parameter that wants data. After the last one it runs the
    // statement, and its answer takes the place of the execute's own, which is why rc is
    // overwritten here.
    while (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      rc = Do("SQLParamData " + s, SQL_HANDLE_STMT, h, [&] { return SQLParamData(h, &token); });
      if (rc != SQL_NEED_DATA) break;
      // The token is the bound address of the parameter's row.
      const TSendValue* value = nullptr;
      // Searches all rows of the parameters bound for data at execution. Rows must be laid out
      // just as the driver steps through them, or the address matches nothing.
      for (std::size_t m = 0; m < bindings.size() && value == nullptr; ++m)
        for (std::size_t r = 0; r < a.Rows.size() && value == nullptr; ++r)
          if (bindings[m].AtExec && token == slot.Params.Data(m, r)) value = &a.Rows[r][m];
      if (value == nullptr) {
        Do("SQLCancel " + s + " (SQLParamData answered a token not bound)", SQL_HANDLE_STMT, h,
           [&] { return SQLCancel(h); });
        // Last now describes the cancel; it is rewritten so the outcome names the call whose token
        // was wrong.
        Last.Call = "SQLParamData";
        Last.Rc = SQL_NEED_DATA;
        Last.Diag = "a token that names no parameter at execution";
        return Last;
      }
      if (value->Null) {
        rc = Do("SQLPutData(" + s + ", NULL)", SQL_HANDLE_STMT, h,
                [&] { return SQLPutData(h, nullptr, SQL_NULL_DATA); });
      } else {
        std::size_t offset = 0;
        // Pieces of 3 and 4 bytes are sent from offsets 0 and 3. A value that is not NULL needs at
        // least one piece, of 0 bytes for an empty text: without one, rc would stay SQL_NEED_DATA
        // and the code below would cancel the statement.
        for (std::size_t piece : value->Pieces) {
          rc = Do("SQLPutData(" + s + ", " + std::to_string(piece) + " bytes)", SQL_HANDLE_STMT, h, [&] {
            return SQLPutData(h, const_cast<char*>(value->Bytes.data() + offset), static_cast<SQLLEN>(piece));
          });
          offset += piece;
          if (!SQL_SUCCEEDED(rc)) break;
        }
      }
      if (!SQL_SUCCEEDED(rc)) {
        // The statement still needs data: an application cancels.
        const TOutcome failed = Last;
        Do("SQLCancel " + s, SQL_HANDLE_STMT, h, [&] { return SQLCancel(h); });
        return failed;
      }
      // SQLPutData answered success, but the statement is not finished; this leads back to
      // SQLParamData for the next parameter.
      rc = SQL_NEED_DATA;
    }
    // Copied before SQLRowCount and the calls after it replace Last, so the outcome stays that of
    // the execution. The status array and the processed count are taken over after a failure as
    // well.
    TOutcome o = Last;
    o.ParamStatus.assign(slot.ParamStatus.begin(),
                         slot.ParamStatus.begin() + static_cast<std::ptrdiff_t>(a.Rows.size()));
    o.Processed = slot.Processed;
    // An UPDATE or DELETE that finds no row answers SQL_NO_DATA, which does not count as success
    // here, so no row count is asked for.
    if (SQL_SUCCEEDED(rc) && !text.IsQuery()) {
      SQLLEN count = 0;
      if (SQL_SUCCEEDED(Do("SQLRowCount " + s, SQL_HANDLE_STMT, h, [&] { return SQLRowCount(h, &count); }))) {
        o.HasRowCount = true;
        o.RowCount = count;
      }
    }
    if (SQL_SUCCEEDED(rc) && text.IsQuery()) {
      if (a.Plan.Describe && !Describe(s, h, o)) return Last;
      // Columns are bound as soon as the cursor is open, so later Fetch and Scroll steps only have
      // to fetch.
      if (!BindColumns(s, slot, text, a.Plan)) return Last;
      if (text.Kind == TSqlKind::SelectOther) {
        // This kind of query is read to its end and closed within the step, so it leaves no cursor
        // to later steps. The close's own answer is in the trace but not in the outcome.
        o.Rowsets = FetchRowsets(s, slot, text, a.Plan, 0);
        Do("SQLFreeStmt(SQL_CLOSE) " + s, SQL_HANDLE_STMT, h, [&] { return SQLFreeStmt(h, SQL_CLOSE); });
      }
    }
    return o;
  }

  // SQLNumResultCols and SQLDescribeCol of every column into o.
  bool Describe(const std::string& s, SQLHSTMT h, TOutcome& o) {
    if (!SQL_SUCCEEDED(
            Do("SQLNumResultCols " + s, SQL_HANDLE_STMT, h, [&] { return SQLNumResultCols(h, &o.Columns); })))
      return false;
    // Result columns count from 1; 0 is the bookmark column. Digits and nullability are asked for
    // but not kept.
    for (SQLUSMALLINT c = 1; c <= o.Columns; ++c) {
      SQLCHAR name[128] = {0};
      SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
      TOutcome::TDescribed d;
      if (!SQL_SUCCEEDED(Do("SQLDescribeCol(" + s + ", " + std::to_string(c) + ")", SQL_HANDLE_STMT, h, [&] {
            return SQLDescribeCol(h, c, name, sizeof name, &nameLength, &d.Type, &d.Size, &digits, &nullable);
          })))
        return false;
      d.Name = reinterpret_cast<char*>(name);
      o.Described.push_back(d);
    }
    return true;
  }

  // Binds the plan's bound columns, and sets its rowset size.
  bool BindColumns(const std::string& s, TSlot& slot, const TStatementText& text, const TFetchPlan& plan) {
    const TTable& table = TableAt(text.Table);
    // The old bindings must go first: replacing slot.Columns below frees the memory they point to.
    if (!SQL_SUCCEEDED(Do("SQLFreeStmt(SQL_UNBIND) " + s, SQL_HANDLE_STMT, slot.Handle,
                          [&] { return SQLFreeStmt(slot.Handle, SQL_UNBIND); })) ||
        !Attr(s, slot.Handle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(plan.RowsetSize),
              "ROW_ARRAY_SIZE " + std::to_string(plan.RowsetSize)))
      return false;
    std::vector<SQLLEN> elements;
    // Unbound columns get an element of size 0 and keep their place, so index c in the block
    // always belongs to result column c + 1. Truncate is a size in bytes, made small on purpose so
    // that the driver has to cut the value.
    for (const TFetchColumn& f : plan.Columns)
      elements.push_back(!f.Bound         ? 0
                         : f.Truncate > 0 ? f.Truncate
                                          : BufferBytes(table.Column(f.Column), f.CType, 12000));
    slot.Columns = TBufferBlock(elements, plan.RowsetSize, plan.RowWise);
    if (!Attr(s, slot.Handle, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(slot.Columns.BindType()),
              plan.RowWise ? "ROW_BIND_TYPE " + std::to_string(slot.Columns.BindType()) : "ROW_BIND_TYPE BY_COLUMN"))
      return false;
    for (std::size_t c = 0; c < plan.Columns.size(); ++c) {
      const TFetchColumn& f = plan.Columns[c];
      if (!f.Bound) continue;
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(c + 1);
      if (!SQL_SUCCEEDED(Do("SQLBindCol(" + s + ", " + std::to_string(number) + ", " + CTypeName(f.CType) + ")",
                            SQL_HANDLE_STMT, slot.Handle, [&] {
                              return SQLBindCol(slot.Handle, number, f.CType, slot.Columns.Data(c, 0),
                                                slot.Columns.Element(c), slot.Columns.Length(c, 0));
                            })))
        return false;
    }
    return true;
  }

  // Fetches `rowsets` rowsets (0: up to SQL_NO_DATA); stops at the first
  // answer that is not SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
  std::vector<TRowset> FetchRowsets(const std::string& s, TSlot& slot, const TStatementText& text,
                                    const TFetchPlan& plan, int rowsets, SQLSMALLINT orientation = SQL_FETCH_NEXT,
                                    SQLLEN offset = 0) {
    const bool scroll = plan.Scroll || orientation != SQL_FETCH_NEXT;
    const std::string call = "SQLFetchScroll(" + s + ", " + OrientationName(orientation, offset) + ")";
    const TTable& table = TableAt(text.Table);
    const SQLHSTMT h = slot.Handle;
    std::vector<TRowset> out;
    for (int n = 0; rowsets == 0 || n < rowsets; ++n) {
      // As with parameters, the marker shows which status entries this fetch did not write, and
      // the zeroed count exposes a fetch that reports no rows fetched.
      std::fill(slot.RowStatus.begin(), slot.RowStatus.end(), 0xBEEF);
      slot.Fetched = 0;
      TRowset rs;
      rs.Rc = scroll ? Do(call, SQL_HANDLE_STMT, h, [&] { return SQLFetchScroll(h, orientation, offset); })
                     : Do("SQLFetch " + s, SQL_HANDLE_STMT, h, [&] { return SQLFetch(h); });
      rs.State = Last.State;
      rs.Fetched = slot.Fetched;
      // Takes a status for the whole rowset, also for rows beyond the last one fetched; RowsetSize
      // may therefore not exceed the array's 64 entries.
      rs.Status.assign(slot.RowStatus.begin(), slot.RowStatus.begin() + static_cast<std::ptrdiff_t>(plan.RowsetSize));
      if (SQL_SUCCEEDED(rs.Rc)) {
        rs.Cut.assign(plan.RowsetSize, std::vector<std::string>(plan.Columns.size()));
        rs.CutLengths.assign(plan.RowsetSize, std::vector<SQLLEN>(plan.Columns.size(), 0));
        // Bounded by both numbers, so a count from the driver larger than the rowset cannot lead
        // past the buffers.
        for (std::size_t r = 0; r < rs.Fetched && r < plan.RowsetSize; ++r) {
          TRow row;
          for (std::size_t c = 0; c < plan.Columns.size(); ++c) {
            const TFetchColumn& f = plan.Columns[c];
            const TKind kind = table.Column(f.Column).Kind;
            if (f.Bound) {
              const SQLLEN length = *slot.Columns.Length(c, r);
              const char* at = slot.Columns.Data(c, r);
              if (f.Truncate > 0 && length != SQL_NULL_DATA) {
                // What the buffer holds before its terminator.
                std::size_t bytes = 0;
                const std::size_t unit = f.CType == SQL_C_WCHAR ? 2 : 1;
                // Steps by whole units, so a zero byte inside a UTF-16 unit does not end the text.
                // In an 8-byte wide buffer with three units and a terminator this stops at 6. A
                // buffer without a terminator is taken whole.
                while (bytes + unit <= static_cast<std::size_t>(f.Truncate) &&
                       std::string(at + bytes, unit) != std::string(unit, '\0'))
                  bytes += unit;
                rs.Cut[r][c] = std::string(at, bytes);
                // Kept beside the cut text because the driver reports the length before cutting,
                // which the bytes in the buffer cannot show.
                rs.CutLengths[r][c] = length;
                row.push_back(Decode(kind, f.CType, at, bytes));
                continue;
              }
              row.push_back(length == SQL_NULL_DATA
                                ? TValue()
                                : Decode(kind, f.CType, at,
                                         FixedSize(f.CType) ? FixedSize(f.CType) : static_cast<std::size_t>(length)));
            } else {
              TValue v;
              // SQLGetData reads the cursor's current row, which after a fetch is the first of the
              // rowset, and nothing here moves it. Plans with unbound columns therefore need a
              // rowset of one row.
              const SQLRETURN rc = GetData(s, h, static_cast<SQLUSMALLINT>(c + 1), f, kind, v);
              if (!SQL_SUCCEEDED(rc)) {
                // A failed SQLGetData becomes the rowset's own answer. The half-read row is not
                // added, and the checks below end both loops.
                rs.Rc = rc;
                rs.State = Last.State;
                break;
              }
              row.push_back(v);
            }
          }
          if (!SQL_SUCCEEDED(rs.Rc)) break;
          rs.Rows.push_back(row);
        }
      }
      // The rowset that ended the loop is added too, so the last element tells whether the end was
      // SQL_NO_DATA or an error.
      out.push_back(rs);
      if (!SQL_SUCCEEDED(rs.Rc)) break;
    }
    return out;
  }

  // One column by SQLGetData in pieces of f.PieceBytes.
  SQLRETURN GetData(const std::string& s, SQLHSTMT h, SQLUSMALLINT number, const TFetchColumn& f, TKind kind,
                    TValue& out) {
    std::string bytes;
    // At least 64 bytes, so that every fixed type fits even when PieceBytes is small, and two more
    // that the driver is not told about and that stay zero.
    std::vector<char> piece(static_cast<std::size_t>(std::max<SQLLEN>(f.PieceBytes, 64)) + 2, '\0');
    const SQLLEN size = FixedSize(f.CType) ? static_cast<SQLLEN>(FixedSize(f.CType)) : f.PieceBytes;
    for (bool first = true;; first = false) {
      SQLLEN indicator = 0;
      std::fill(piece.begin(), piece.end(), '\0');
      const SQLRETURN rc =
          Do("SQLGetData(" + s + ", " + std::to_string(number) + ", " + CTypeName(f.CType) + ", " +
                 std::to_string(size) + ")",
             SQL_HANDLE_STMT, h, [&] { return SQLGetData(h, number, f.CType, piece.data(), size, &indicator); });
      // SQL_NO_DATA after a piece means the value was already complete. On the first call it is
      // returned to the caller like an error.
      if (rc == SQL_NO_DATA && !first) break;
      if (!SQL_SUCCEEDED(rc)) return rc;
      if (indicator == SQL_NULL_DATA) {
        out = TValue();
        return SQL_SUCCESS;
      }
      if (FixedSize(f.CType)) {
        out = Decode(kind, f.CType, piece.data(), FixedSize(f.CType));
        // Returns rc itself, so a warning about a fixed value reaches the rowset's answer; for
        // text the warning only means that more pieces follow.
        return rc;
      }
      // The indicator tells how much was left before the call, or that the total is unknown, not
      // what this piece holds, so the bytes are counted up to the terminator. A size of 10 yields
      // at most 9 bytes of C_CHAR or 8 bytes (4 units) of C_WCHAR.
      std::size_t got = 0;
      if (f.CType == SQL_C_CHAR) {
        while (got + 1 < static_cast<std::size_t>(size) && piece[got] != '\0') ++got;
      } else {
        while (got + 3 < static_cast<std::size_t>(size) && (piece[got] != '\0' || piece[got + 1] != '\0')) got += 2;
      }
      bytes.append(piece.data(), got);
      // SQL_SUCCESS marks the last piece. 25 bytes of C_CHAR in pieces of 10 arrive as 9, 9 and 7.
      if (rc == SQL_SUCCESS) break;
    }
    // Decoded only once all pieces are joined, because a piece may end inside a UTF-8 sequence or
    // between two surrogates.
    out = Decode(kind, f.CType, bytes.data(), bytes.size());
    return SQL_SUCCESS;
  }

  const SQLHENV Env;
  TTrace& Trace;
  const int Connection;
  SQLHDBC Dbc = SQL_NULL_HANDLE;
  bool Connected = false;
  // A fixed array inside an object that cannot be copied, so the slots' addresses stay the same
  // for the executor's whole life.
  std::array<TSlot, TSequenceState::Slots> Slots;
  TOutcome Last;
};

}  // namespace SequenceStress
