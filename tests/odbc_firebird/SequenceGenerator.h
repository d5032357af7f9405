// The generator of the application-sequence stress test
// (SequenceStressTest.cpp): from a seed and the state of the sequence so
// far (TSequenceState), the next step an application could take, with
// valid and invalid values, data at execution cut at random bytes,
// parameter arrays and the different ways of reading a result.
//
// Guarantees: the steps depend only on the seed and the model's state
// (never on what the driver answered), so a seed replays its sequence; a
// connection writes only its own range, and never into a table while one
// of its own cursors on that table still has rows to hand out (the rows of
// such a cursor are fixed when it opens, see TStatementText::Sql).
//
// TLeaveOut names the classes of sequences that meet faults already known;
// BRELIX_STRESS_LEAVE_OUT leaves them out (TLeaveOut::Parse), so that the
// rest can be checked on a tree that still has them.
#pragma once

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/odbc_firebird/SequenceCalls.h"
#include "tests/odbc_firebird/SequenceChecker.h"

namespace SequenceStress {

struct TLeaveOut {
  bool Reexecute = false;      // SQLExecute again after a value failed its conversion
  bool LongVarchar = false;    // text declared SQL_(W)LONGVARCHAR for a VARCHAR column
  bool BlobPieces = false;     // pieces of a BLOB's value cut inside a character
  bool AtExecFailure = false;  // an invalid value sent at execution
  bool EndTranCursor = false;  // commit or rollback with a cursor open
  bool ArrayTail = false;      // a parameter array of a statement with a comment after its last marker
  // Found by this test:
  bool ParamStatus = false;        // (checker) the status array after a failed execution
  bool StaleAtExec = false;        // a parameter bound at execution beyond the text's markers
  bool DateTimeStruct = false;     // an invalid SQL_C_TYPE_DATE or SQL_C_TYPE_TIMESTAMP structure
  bool FailedDirectState = false;  // a new cursor type after a failed SQLExecDirect (never made now: unixODBC refuses it)
  bool ArrayBlobText = false;      // a parameter array sending BLOB text declared (W)VARCHAR
  bool ArrayAtExec = false;        // a parameter array with values sent at execution
  bool DescribeBindings = false;   // SQLNumResultCols after SQLPrepare, the previous text's parameters still bound
  bool ScrollRelative = false;     // SQLFetchScroll(SQL_FETCH_RELATIVE) back from the first row

  // A comma-separated list of class names (below), or "known" for all of
  // them; an unknown name is reported in error.
  static bool Parse(const std::string& text, TLeaveOut& out, std::string& error) {
    std::stringstream list(text);
    std::string name;
    while (std::getline(list, name, ',')) {
      const bool all = name == "known";
      bool known = all;
      auto take = [&](const char* label, bool& flag) {
        if (all || name == label) {
          flag = true;
          known = true;
        }
      };
      take("reexecute", out.Reexecute);
      take("longvarchar", out.LongVarchar);
      take("blob-pieces", out.BlobPieces);
      take("dae-failure", out.AtExecFailure);
      take("endtran-cursor", out.EndTranCursor);
      take("array-tail", out.ArrayTail);
      take("param-status", out.ParamStatus);
      take("stale-at-exec", out.StaleAtExec);
      take("datetime-struct", out.DateTimeStruct);
      take("failed-direct-state", out.FailedDirectState);
      take("array-blob-text", out.ArrayBlobText);
      take("array-at-exec", out.ArrayAtExec);
      take("describe-bindings", out.DescribeBindings);
      take("scroll-relative", out.ScrollRelative);
      if (!known && !name.empty()) {
        error = "unknown class '" + name + "' in BRELIX_STRESS_LEAVE_OUT";
        return false;
      }
    }
    return true;
  }
};

class TGenerator {
 public:
  // Parameter rows of an array at most, and blob lengths at most (in
  // characters) when a value sits in a bound buffer or comes in pieces.
  static constexpr int MaxArray = 8;
  static constexpr int MaxBoundBlob = 3000;
  static constexpr int MaxPiecesBlob = 12000;

  TGenerator(std::uint64_t seed, const TLeaveOut& leaveOut) : Random(seed), LeaveOut(leaveOut) {}

  // The number of steps of the sequence (drawn first).
  int Steps() { return Between(20, 70); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(Random) < p; }
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Random); }

  // The steps that open a sequence: a parameter array of valid rows into
  // each table, on a statement allocated and freed for it.
  std::vector<TAction> Opening(const TSequenceState& state) {
    std::vector<TAction> out;
    TAction a;
    for (int table = 0; table < static_cast<int>(Tables().size()); ++table) {
      const std::vector<TColumn>& columns = TableAt(table).Columns;
      a = TAction();
      a.Kind = TActionKind::Alloc;
      out.push_back(a);
      a.Kind = TActionKind::ExecDirect;
      a.Text.Table = table;
      for (int c = 0; c < static_cast<int>(columns.size()); ++c) a.Text.Columns.push_back(c);
      a.Bindings = MakeBindings(a.Text);
      for (std::size_t m = 0; m < a.Bindings.size(); ++m) {
        TParamBinding& b = a.Bindings[m];
        b.AtExec = false;
        if (columns[m].Kind == TKind::Blob && (b.SqlType == SQL_VARCHAR || b.SqlType == SQL_WVARCHAR))
          b.SqlType = SQL_WLONGVARCHAR;
      }
      std::vector<std::int64_t> keys(RangeKeys);
      std::iota(keys.begin(), keys.end(), RangeBase(state.Connection));
      std::shuffle(keys.begin(), keys.end(), Random);
      keys.resize(MaxArray);
      for (std::int64_t key : keys) {
        std::vector<TSendValue> row;
        for (std::size_t m = 0; m < a.Bindings.size(); ++m) row.push_back(MakeValue(columns[m], a.Bindings[m], false));
        KeyValue(row[0], a.Bindings[0], key);
        a.Rows.push_back(row);
      }
      out.push_back(a);
      a = TAction();
      a.Kind = TActionKind::Free;
      out.push_back(a);
    }
    return out;
  }

  // The steps that end a sequence: every statement freed, the work
  // committed or rolled back, each table's range read back in full, and
  // the reading transaction committed.
  std::vector<TAction> Closing(const TSequenceState& state) {
    std::vector<TAction> out;
    TAction a;
    for (std::size_t i = 0; i < state.Statements.size(); ++i) {
      if (!state.Statements[i].Allocated) continue;
      a.Kind = TActionKind::Free;
      a.Statement = static_cast<int>(i);
      out.push_back(a);
    }
    a = TAction();
    a.Kind = TActionKind::EndTran;
    a.Flag = Chance(0.5);
    if (!state.Data.AutoCommit) out.push_back(a);
    for (int table = 0; table < static_cast<int>(Tables().size()); ++table) {
      a = TAction();
      a.Kind = TActionKind::Alloc;
      out.push_back(a);
      a.Kind = TActionKind::ExecDirect;
      a.Text.Kind = TSqlKind::Select;
      a.Text.Table = table;
      for (int c = 0; c < static_cast<int>(TableAt(table).Columns.size()); ++c) a.Text.Columns.push_back(c);
      a.Static = Chance(0.25);
      a.Bindings = MakeBindings(a.Text);
      a.Rows.assign(1, std::vector<TSendValue>(2));
      for (std::size_t m = 0; m < 2; ++m) {
        KeyValue(a.Rows[0][m], a.Bindings[m], RangeBase(state.Connection) + (m == 0 ? 0 : RangeKeys - 1));
        if (a.Bindings[m].AtExec) CutPieces(a.Rows[0][m], a.Bindings[m], TKind::Int);
      }
      a.Plan = MakePlan(a.Text);
      out.push_back(a);
      a = TAction();
      a.Kind = TActionKind::Fetch;
      out.push_back(a);
      a.Kind = TActionKind::Free;
      out.push_back(a);
    }
    a = TAction();
    a.Kind = TActionKind::EndTran;
    a.Flag = true;
    if (!state.Data.AutoCommit) out.push_back(a);
    return out;
  }

  // The next step for the state of the sequence.
  TAction Next(const TSequenceState& state) {
    struct TChoice {
      TActionKind Kind;
      int Weight;
    };
    const bool anyCursor = state.AnyCursor();
    const bool endTranAllowed = !(LeaveOut.EndTranCursor && anyCursor);
    std::vector<TChoice> choices;
    auto offer = [&](TActionKind kind, int weight, bool possible) {
      if (possible && weight > 0) choices.push_back({kind, weight});
    };
    offer(TActionKind::Alloc, state.Allocated() == 0 ? 100 : 3,
          !Slots(state, [](const TStatementModel& s) { return !s.Allocated; }).empty());
    offer(TActionKind::Free, 2, !Slots(state, Allocated()).empty());
    offer(TActionKind::Prepare, 10, !Slots(state, NoCursor()).empty());
    offer(TActionKind::Execute, 30, !Executable(state).empty());
    offer(TActionKind::ExecDirect, 12, !Slots(state, NoCursor()).empty());
    offer(TActionKind::Fetch, 25, !Slots(state, WithCursor()).empty());
    offer(TActionKind::Scroll, 15, !Slots(state, Scrollable()).empty());
    offer(TActionKind::Close, anyCursor ? 5 : 1, !Slots(state, Allocated()).empty());
    offer(TActionKind::EndTran, 5, endTranAllowed);
    // Auto-commit on commits: not under an open cursor, whose end unixODBC
    // would not learn of.
    offer(TActionKind::AutoCommit, 2, state.Data.AutoCommit || !anyCursor);
    offer(TActionKind::ExecuteOnOpen, 1,
          !Slots(state, [](const TStatementModel& s) { return s.Cursor && s.Prepared; }).empty());
    offer(TActionKind::FetchClosed, 1, !Slots(state, NoCursor()).empty());
    offer(TActionKind::ExecuteUnbound, 1, !Executable(state, true).empty());
    offer(TActionKind::Disconnect, 1, !state.Data.AutoCommit && state.Data.PendingWork);
    int total = 0;
    for (const TChoice& c : choices) total += c.Weight;
    int pick = Between(0, total - 1);
    TActionKind kind = choices.front().Kind;
    for (const TChoice& c : choices) {
      if (pick < c.Weight) {
        kind = c.Kind;
        break;
      }
      pick -= c.Weight;
    }
    TAction a;
    a.Kind = kind;
    switch (kind) {
      case TActionKind::Alloc:
        a.Statement = Any(Slots(state, [](const TStatementModel& s) { return !s.Allocated; }));
        break;
      case TActionKind::Free: a.Statement = Any(Slots(state, Allocated())); break;
      case TActionKind::Prepare:
      case TActionKind::ExecDirect: {
        a.Statement = Any(Slots(state, NoCursor()));
        a.Text = MakeText(state);
        // The cursor type of a prepared statement cannot change. Nor can it
        // after a failed SQLExecDirect: unixODBC then holds the statement
        // as prepared when it was prepared before (HY011 from the driver
        // manager itself), whatever the driver's state.
        const TStatementModel& s = state.Statement(a.Statement);
        a.Static = s.Prepared || !a.Text.IsQuery() || s.FailedDirect ? s.Static : Chance(0.35);
        a.ResetParams = Chance(0.15) || (LeaveOut.StaleAtExec && StaleAtExec(s, a.Text));
        a.Describe = kind == TActionKind::Prepare && Chance(0.3);
        a.RowWise = Chance(0.3);
        a.ResetParams = a.ResetParams || (a.Describe && LeaveOut.DescribeBindings);
        a.Bindings = MakeBindings(a.Text);
        if (kind == TActionKind::ExecDirect) FillExecution(state, a, a.Text, a.Bindings);
        break;
      }
      case TActionKind::Execute: {
        a.Statement = Any(Executable(state));
        const TStatementModel& s = state.Statement(a.Statement);
        FillExecution(state, a, s.Text, s.Bindings);
        break;
      }
      case TActionKind::Fetch: {
        a.Statement = Any(Slots(state, WithCursor()));
        const int draws[] = {1, 1, 1, 2, 3, 0};
        a.Rowsets = draws[Between(0, 5)];
        break;
      }
      case TActionKind::Scroll: {
        a.Statement = Any(Slots(state, Scrollable()));
        const int rows = static_cast<int>(state.Statement(a.Statement).Rows.size());
        const SQLSMALLINT orientations[] = {SQL_FETCH_NEXT, SQL_FETCH_PRIOR,    SQL_FETCH_FIRST,
                                            SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE};
        a.Orientation = orientations[Between(0, 5)];
        if (a.Orientation == SQL_FETCH_ABSOLUTE) a.Offset = Between(-rows - 2, rows + 2);
        if (a.Orientation == SQL_FETCH_RELATIVE) a.Offset = Between(-3, 3);
        const TStatementModel& s = state.Statement(a.Statement);
        if (LeaveOut.ScrollRelative && s.Next == 1 && !s.Ended && a.Offset < 0) a.Offset = -a.Offset;
        break;
      }
      case TActionKind::Close:
        a.Statement = Any(anyCursor && Chance(0.9) ? Slots(state, WithCursor()) : Slots(state, Allocated()));
        a.Flag = Chance(0.5);
        break;
      case TActionKind::EndTran: a.Flag = Chance(0.5); break;
      case TActionKind::AutoCommit: a.Flag = !state.Data.AutoCommit; break;
      case TActionKind::ExecuteOnOpen:
        a.Statement = Any(Slots(state, [](const TStatementModel& s) { return s.Cursor && s.Prepared; }));
        break;
      case TActionKind::FetchClosed: a.Statement = Any(Slots(state, NoCursor())); break;
      case TActionKind::ExecuteUnbound: a.Statement = Any(Executable(state, true)); break;
      case TActionKind::Disconnect: break;
    }
    return a;
  }

 private:
  using TFilter = bool (*)(const TStatementModel&);
  static TFilter Allocated() {
    return [](const TStatementModel& s) { return s.Allocated; };
  }
  static TFilter NoCursor() {
    return [](const TStatementModel& s) { return s.Allocated && !s.Cursor; };
  }
  static TFilter WithCursor() {
    return [](const TStatementModel& s) { return s.Cursor; };
  }
  static TFilter Scrollable() {
    return [](const TStatementModel& s) { return s.Cursor && s.Static && s.Plan.RowsetSize == 1; };
  }

  template <typename F>
  static std::vector<int> Slots(const TSequenceState& state, F filter) {
    std::vector<int> out;
    for (std::size_t i = 0; i < state.Statements.size(); ++i)
      if (filter(state.Statements[i])) out.push_back(static_cast<int>(i));
    return out;
  }
  // Whether the handle keeps a parameter bound at execution beyond the
  // text's markers.
  static bool StaleAtExec(const TStatementModel& s, const TStatementText& text) {
    for (std::size_t n = text.Markers().size(); n < s.BoundAtExec.size(); ++n)
      if (s.BoundAtExec[n]) return true;
    return false;
  }
  // Prepared statements that may run now (with markers, when asked).
  std::vector<int> Executable(const TSequenceState& state, bool withMarkers = false) const {
    std::vector<int> out;
    for (std::size_t i = 0; i < state.Statements.size(); ++i) {
      const TStatementModel& s = state.Statements[i];
      if (!s.Allocated || !s.Prepared || s.Unbound || s.Cursor || (LeaveOut.Reexecute && s.FailedConversion)) continue;
      if (withMarkers && s.Text.Markers().empty()) continue;
      if (s.Text.Writes() && state.LiveCursorOn(s.Text.Table)) continue;
      out.push_back(static_cast<int>(i));
    }
    return out;
  }
  int Any(const std::vector<int>& from) {
    return from[static_cast<std::size_t>(Between(0, static_cast<int>(from.size()) - 1))];
  }

  // ---- Statements ----

  TStatementText MakeText(const TSequenceState& state) {
    TStatementText t;
    std::vector<int> writable;
    for (int table = 0; table < static_cast<int>(Tables().size()); ++table)
      if (!state.LiveCursorOn(table)) writable.push_back(table);
    const int draw = Between(0, 99);
    const bool others = state.Connections > 1;
    if (writable.empty() || draw < 30) {
      t.Kind = others && Chance(0.25) ? TSqlKind::SelectOther : TSqlKind::Select;
    } else {
      t.Kind = draw < 65   ? TSqlKind::Insert
               : draw < 82 ? TSqlKind::Update
               : draw < 94 ? TSqlKind::Delete
                           : TSqlKind::DeleteRange;
      t.Table = Any(writable);
    }
    const std::vector<TColumn>& columns = TableAt(t.Table).Columns;
    if (t.Kind == TSqlKind::Select || t.Kind == TSqlKind::SelectOther) {
      if (t.Kind == TSqlKind::SelectOther) {
        t.Other = Between(0, state.Connections - 2);
        if (t.Other >= state.Connection) ++t.Other;
      } else {
        t.Table = Between(0, static_cast<int>(Tables().size()) - 1);
        t.Block = Chance(0.2);
      }
      t.Columns.push_back(0);
      for (int c = 1; c < static_cast<int>(TableAt(t.Table).Columns.size()); ++c) {
        // Other connections' blobs are not read: a read-committed reader
        // may meet a blob whose row version was just replaced.
        const bool blob = TableAt(t.Table).Column(c).Kind == TKind::Blob;
        if (Chance(0.7) && !(blob && t.Kind == TSqlKind::SelectOther)) t.Columns.push_back(c);
      }
      return t;
    }
    if (t.Kind == TSqlKind::Insert) t.Columns.push_back(0);
    for (int c = 1; c < static_cast<int>(columns.size()); ++c)
      if (Chance(t.Kind == TSqlKind::Insert ? 0.7 : 0.4)) t.Columns.push_back(c);
    if (t.Kind == TSqlKind::Update && t.Columns.empty())
      t.Columns.push_back(Between(1, static_cast<int>(columns.size()) - 1));
    if (t.Kind == TSqlKind::Delete || t.Kind == TSqlKind::DeleteRange) t.Columns.clear();
    std::shuffle(t.Columns.begin(), t.Columns.end(), Random);
    if (Chance(0.15)) t.Tail = Chance(0.5) ? " -- tail;" : " /* ; */";
    return t;
  }

  TParamBinding MakeBinding(const TColumn& column) {
    TParamBinding b;
    auto pick = [&](std::initializer_list<SQLSMALLINT> options) {
      return options.begin()[Between(0, static_cast<int>(options.size()) - 1)];
    };
    switch (column.Kind) {
      case TKind::Int:
        b.CType = pick({SQL_C_SLONG, SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_CHAR, SQL_C_CHAR, SQL_C_WCHAR});
        b.SqlType = b.CType == SQL_C_SBIGINT && Chance(0.5) ? SQL_BIGINT : SQL_INTEGER;
        break;
      case TKind::Numeric:
        b.CType = pick({SQL_C_CHAR, SQL_C_CHAR, SQL_C_WCHAR, SQL_C_NUMERIC, SQL_C_DOUBLE, SQL_C_SBIGINT});
        b.SqlType = Chance(0.7) ? SQL_NUMERIC : SQL_DECIMAL;
        b.ColumnSize = 12;
        b.Digits = 2;
        break;
      case TKind::Date:
        b.CType = pick({SQL_C_TYPE_DATE, SQL_C_TYPE_DATE, SQL_C_CHAR, SQL_C_WCHAR});
        b.SqlType = SQL_TYPE_DATE;
        b.ColumnSize = 10;
        break;
      case TKind::Stamp:
        b.CType = pick({SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR, SQL_C_WCHAR});
        b.SqlType = SQL_TYPE_TIMESTAMP;
        b.ColumnSize = 24;
        b.Digits = 4;
        break;
      case TKind::Text:
      case TKind::Blob: {
        b.CType = Chance(0.5) ? SQL_C_CHAR : SQL_C_WCHAR;
        const bool wide = Chance(0.5);
        const bool longType = column.Kind == TKind::Blob ? Chance(0.7) : !LeaveOut.LongVarchar && Chance(0.3);
        b.SqlType = longType ? (wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR) : (wide ? SQL_WVARCHAR : SQL_VARCHAR);
        b.ColumnSize = column.Kind == TKind::Blob ? (longType ? 2147483647 : 7000)
                                                  : static_cast<SQLULEN>(column.Size) * (Chance(0.5) ? 1 : 2);
        break;
      }
    }
    const bool text = b.CType == SQL_C_CHAR || b.CType == SQL_C_WCHAR;
    b.AtExec = text && Chance(column.Kind == TKind::Blob ? 0.5 : 0.2);
    b.AtExecLength = b.AtExec && Chance(0.3);
    return b;
  }

  std::vector<TParamBinding> MakeBindings(const TStatementText& text) {
    std::vector<TParamBinding> bindings;
    const TTable& table = TableAt(text.Table);
    for (int column : text.Markers()) bindings.push_back(MakeBinding(table.Column(column)));
    return bindings;
  }

  // ---- Values ----

  char32_t Character() {
    static const char32_t others[] = {U'é',  U'ß', U'ø', U'Ω', U'ж', U'ש',  U'中',
                                      U'語', U'€', U'😀', U'𝄞', U'🇦', U'\'', U';'};
    if (Chance(0.6)) {
      static const char ascii[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-";
      return static_cast<char32_t>(ascii[Between(0, static_cast<int>(sizeof ascii) - 2)]);
    }
    return others[Between(0, static_cast<int>(sizeof others / sizeof others[0]) - 1)];
  }
  std::u32string Text(int maxChars) {
    const int draw = Between(0, 99);
    const int length = draw < 10   ? 0
                       : draw < 75 ? Between(1, std::min(maxChars, 12))
                       : draw < 95 ? Between(1, std::min(maxChars, 200))
                                   : Between(1, maxChars);
    std::u32string text;
    for (int i = 0; i < length; ++i) text += Character();
    return text;
  }

  static std::string Digits(std::int64_t number) { return std::to_string(number); }
  static std::string Cents(std::int64_t cents, int form) {
    const bool negative = cents < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 100);
    const unsigned fraction = static_cast<unsigned>(magnitude % 100);
    if (form == 0 || fraction != 0) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02u", fraction);
      text += std::string(".") + (form == 1 && fraction % 10 == 0 ? std::string(1, digits[0]) : std::string(digits));
    }
    return text;
  }
  static std::string DateText(std::int64_t yyyymmdd) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(yyyymmdd / 10000),
                  static_cast<int>(yyyymmdd / 100 % 100), static_cast<int>(yyyymmdd % 100));
    return text;
  }
  static std::string StampText(std::int64_t stamp) {
    const std::int64_t fraction = stamp % 10000;
    const std::int64_t seconds = stamp / 10000;
    char text[40];
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", DateText(seconds / 1000000).c_str(),
                  static_cast<int>(seconds / 10000 % 100), static_cast<int>(seconds / 100 % 100),
                  static_cast<int>(seconds % 100));
    std::string out = text;
    if (fraction != 0) {
      char digits[8];
      std::snprintf(digits, sizeof digits, ".%04d", static_cast<int>(fraction));
      out += digits;
      while (out.back() == '0') out.pop_back();
    }
    return out;
  }
  static int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
  }
  std::int64_t RandomDate() {
    const int year = Chance(0.2) ? 2024 : Between(1900, 2100);
    const int month = Between(1, 12);
    return year * 10000 + month * 100 + Between(1, DaysIn(year, month));
  }

  template <typename T>
  static std::string Raw(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // The text of a value in the binding's C type (CHAR: UTF-8, WCHAR: UTF-16).
  static std::string InCType(SQLSMALLINT cType, const std::u32string& text) {
    if (cType == SQL_C_WCHAR) {
      const std::u16string wide = Utf16(text);
      return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    return Utf8(text);
  }
  static std::u32string Ascii(const std::string& text) { return std::u32string(text.begin(), text.end()); }

  // A value of the column for the binding; invalid when asked and the
  // binding has an invalid form (Failures then holds what it fails with).
  TSendValue MakeValue(const TColumn& column, const TParamBinding& b, bool invalid) {
    TSendValue v;
    const bool textForm = b.CType == SQL_C_CHAR || b.CType == SQL_C_WCHAR;
    auto asText = [&](const std::string& ascii) { v.Bytes = InCType(b.CType, Ascii(ascii)); };
    switch (column.Kind) {
      case TKind::Int: {
        const std::int64_t edges[] = {0, -1, 1, 2147483647, -2147483647 - 1};
        const std::int64_t n = Chance(0.2) ? edges[Between(0, 4)] : Between(-100000, 100000);
        v.Value = TValue::Of(n);
        if (b.CType == SQL_C_SLONG) v.Bytes = Raw(static_cast<SQLINTEGER>(n));
        if (b.CType == SQL_C_SBIGINT) v.Bytes = Raw(static_cast<SQLBIGINT>(n));
        if (textForm) asText(Digits(n));
        // Declared SQL_BIGINT, a big number is a valid operand (a key
        // that matches nothing); declared SQL_INTEGER it is out of range.
        if (invalid && b.CType == SQL_C_SBIGINT && b.SqlType == SQL_INTEGER) {
          v.Bytes = Raw(static_cast<SQLBIGINT>(Chance(0.5) ? 4294967296LL : -3000000000LL));
          v.Failures = {"22003"};
        } else if (invalid && textForm) {
          if (Chance(0.5)) {
            asText(Chance(0.5) ? "12ab" : "x");
            v.Failures = {"22018"};
          } else {
            asText("99999999999");
            v.Failures = {"22003"};
          }
        }
        break;
      }
      case TKind::Numeric: {
        std::int64_t cents = Chance(0.5)
                                 ? Between(-100000, 100000)
                                 : static_cast<std::int64_t>(Between(-999999, 999999)) * 1000000 + Between(0, 999999);
        if (b.CType == SQL_C_DOUBLE) cents -= cents % 25;  // exact in binary
        if (b.CType == SQL_C_SBIGINT) cents -= cents % 100;
        v.Value = TValue::Of(cents);
        if (textForm) asText(Cents(cents, Between(0, 2)));
        if (b.CType == SQL_C_DOUBLE) v.Bytes = Raw(static_cast<double>(cents) / 100.0);
        if (b.CType == SQL_C_SBIGINT) v.Bytes = Raw(static_cast<SQLBIGINT>(cents / 100));
        if (b.CType == SQL_C_NUMERIC) {
          SQL_NUMERIC_STRUCT n{};
          n.precision = 12;
          n.scale = 2;
          n.sign = cents >= 0 ? 1 : 0;
          std::uint64_t magnitude =
              cents >= 0 ? static_cast<std::uint64_t>(cents) : 0 - static_cast<std::uint64_t>(cents);
          for (int i = 0; i < 8; ++i, magnitude >>= 8) n.val[i] = static_cast<SQLCHAR>(magnitude & 0xFF);
          v.Bytes = Raw(n);
        }
        if (invalid && textForm) {
          if (Chance(0.5)) {
            asText("1.2.3");
            v.Failures = {"22018"};
          } else {
            asText("123456789012345678901234");
            v.Failures = {"22003"};
          }
        } else if (invalid && b.CType == SQL_C_DOUBLE) {
          v.Bytes = Raw(1e30);
          v.Failures = {"22003"};
        }
        break;
      }
      case TKind::Date: {
        const std::int64_t date = RandomDate();
        v.Value = TValue::Of(date);
        SQL_DATE_STRUCT d{};
        d.year = static_cast<SQLSMALLINT>(date / 10000);
        d.month = static_cast<SQLUSMALLINT>(date / 100 % 100);
        d.day = static_cast<SQLUSMALLINT>(date % 100);
        invalid = invalid && (textForm || !LeaveOut.DateTimeStruct);
        if (invalid) {
          if (Chance(0.5)) {
            d.month = 13;
          } else {
            d.month = 2;
            d.day = 30;
          }
          v.Failures = {"22007", "22008", "22018"};
        }
        v.Bytes = Raw(d);
        if (textForm)
          asText(invalid ? (Chance(0.5) ? std::string("2023-02-29") : std::string("noon")) : DateText(date));
        break;
      }
      case TKind::Stamp: {
        const std::int64_t stamp =
            (RandomDate() * 1000000 + Between(0, 23) * 10000 + Between(0, 59) * 100 + Between(0, 59)) * 10000 +
            (Chance(0.5) ? 0 : Between(0, 9999));
        v.Value = TValue::Of(stamp);
        const std::int64_t date = stamp / 10000 / 1000000;
        const std::int64_t time = stamp / 10000 % 1000000;
        SQL_TIMESTAMP_STRUCT t{};
        t.year = static_cast<SQLSMALLINT>(date / 10000);
        t.month = static_cast<SQLUSMALLINT>(date / 100 % 100);
        t.day = static_cast<SQLUSMALLINT>(date % 100);
        t.hour = static_cast<SQLUSMALLINT>(time / 10000);
        t.minute = static_cast<SQLUSMALLINT>(time / 100 % 100);
        t.second = static_cast<SQLUSMALLINT>(time % 100);
        t.fraction = static_cast<SQLUINTEGER>(stamp % 10000) * 100000;
        invalid = invalid && (textForm || !LeaveOut.DateTimeStruct);
        if (invalid) {
          if (Chance(0.5))
            t.hour = 24;
          else
            t.minute = 61;
          v.Failures = {"22007", "22008", "22018"};
        }
        v.Bytes = Raw(t);
        if (textForm) asText(invalid ? std::string("2024-01-01 25:00:00") : StampText(stamp));
        break;
      }
      case TKind::Text:
      case TKind::Blob: {
        const bool blob = column.Kind == TKind::Blob;
        const int max = blob
                            ? (b.AtExec ? (b.SqlType == SQL_VARCHAR || b.SqlType == SQL_WVARCHAR ? 7000 : MaxPiecesBlob)
                                        : MaxBoundBlob)
                            : column.Size;
        std::u32string text = Text(max);
        v.Value = TValue::OfText(text);
        if (invalid) {
          if (b.CType == SQL_C_WCHAR && (blob || Chance(0.5))) {
            text.insert(text.begin() + Between(0, static_cast<int>(text.size())),
                        static_cast<char32_t>(0xD800 + Between(0, 0x7FF)));
            v.Failures = {"22018"};
          } else if (!blob) {
            while (static_cast<int>(text.size()) <= column.Size) text += Character();
            if (text.back() == U' ') text.back() = U'x';  // spaces beyond the size are cut off silently
            v.Failures = {"22001"};
          }
        }
        v.Bytes = InCType(b.CType, text);
        break;
      }
    }
    v.Terminated = textForm && !b.AtExec && Chance(0.5);
    return v;
  }

  // Cut points of a value sent at execution: anywhere (on whole UTF-16
  // units for wide text), or between characters only when pieces of BLOB
  // values inside a character are left out.
  void CutPieces(TSendValue& v, const TParamBinding& b, TKind kind) {
    std::vector<std::size_t> places;
    if (LeaveOut.BlobPieces && kind == TKind::Blob) {
      std::size_t at = 0;
      for (char32_t c : v.Value.Text) {
        at += b.CType == SQL_C_WCHAR ? (c >= 0x10000 ? 4 : 2) : Utf8(std::u32string(1, c)).size();
        places.push_back(at);
      }
      if (!v.Failures.empty()) places.clear();  // the text sent differs from the value: one piece
    } else {
      const std::size_t step = b.CType == SQL_C_WCHAR ? 2 : 1;
      for (std::size_t at = step; at < v.Bytes.size(); at += step) places.push_back(at);
    }
    std::vector<std::size_t> cuts;
    const int wanted = Chance(0.3) ? 0 : Between(1, 5);
    for (int i = 0; i < wanted && !places.empty(); ++i)
      cuts.push_back(places[static_cast<std::size_t>(Between(0, static_cast<int>(places.size()) - 1))]);
    if (Chance(0.05)) cuts.push_back(0);  // an empty piece
    std::sort(cuts.begin(), cuts.end());
    std::size_t last = 0;
    for (std::size_t cut : cuts) {
      if (cut > v.Bytes.size()) cut = v.Bytes.size();
      v.Pieces.push_back(cut - last);
      last = cut;
    }
    v.Pieces.push_back(v.Bytes.size() - last);
  }

  static void KeyValue(TSendValue& v, const TParamBinding& b, std::int64_t key) {
    v.Value = TValue::Of(key);
    if (b.CType == SQL_C_SLONG) v.Bytes = Raw(static_cast<SQLINTEGER>(key));
    if (b.CType == SQL_C_SBIGINT) v.Bytes = Raw(static_cast<SQLBIGINT>(key));
    if (b.CType == SQL_C_CHAR || b.CType == SQL_C_WCHAR) v.Bytes = InCType(b.CType, Ascii(Digits(key)));
  }

  // The parameter rows of an execution of the text, and for a query how
  // its result is read.
  void FillExecution(const TSequenceState& state, TAction& a, const TStatementText& text,
                     const std::vector<TParamBinding>& bindings) {
    const TTable& table = TableAt(text.Table);
    const std::vector<int> markers = text.Markers();
    int rows = 1;
    bool blobText = false, atExec = false;
    for (std::size_t m = 0; m < markers.size(); ++m) {
      blobText = blobText || (table.Column(markers[m]).Kind == TKind::Blob &&
                              (bindings[m].SqlType == SQL_VARCHAR || bindings[m].SqlType == SQL_WVARCHAR));
      atExec = atExec || bindings[m].AtExec;
    }
    if (text.Writes() && text.Kind != TSqlKind::DeleteRange && Chance(0.3) &&
        !(LeaveOut.ArrayTail && !text.Tail.empty()) && !(LeaveOut.ArrayBlobText && blobText) &&
        !(LeaveOut.ArrayAtExec && atExec))
      rows = Between(1, MaxArray);
    const std::int64_t base = RangeBase(state.Connection);
    a.Rows.assign(static_cast<std::size_t>(rows), std::vector<TSendValue>(markers.size()));
    // One value of one row may be invalid.
    int badRow = -1, badMarker = -1;
    if (!markers.empty() && Chance(0.15)) {
      badRow = Between(0, rows - 1);
      badMarker = Between(0, static_cast<int>(markers.size()) - 1);
      // Half the time a value sent at execution, when there is one.
      std::vector<int> sentLater;
      for (std::size_t m = 0; m < markers.size(); ++m)
        if (bindings[m].AtExec) sentLater.push_back(static_cast<int>(m));
      if (!sentLater.empty() && Chance(0.5)) badMarker = Any(sentLater);
      if (LeaveOut.AtExecFailure && bindings[static_cast<std::size_t>(badMarker)].AtExec) badMarker = -1;
    }
    for (int r = 0; r < rows; ++r) {
      std::int64_t low = base + Between(-2, RangeKeys);
      for (std::size_t m = 0; m < markers.size(); ++m) {
        const TColumn& column = table.Column(markers[m]);
        const TParamBinding& b = bindings[m];
        const bool bad = r == badRow && static_cast<int>(m) == badMarker;
        TSendValue v = MakeValue(column, b, bad);
        if (markers[m] == 0 && v.Failures.empty()) {
          // A key: one of the range, or the bounds of a range.
          const bool range = text.Kind == TSqlKind::Select || text.Kind == TSqlKind::DeleteRange;
          KeyValue(v, b, range ? (m == 0 ? low : low + Between(-1, RangeKeys)) : base + Between(0, RangeKeys - 1));
        }
        const bool nullable = markers[m] != 0 || (text.Kind == TSqlKind::Insert && Chance(0.1));
        if (v.Failures.empty() && nullable && Chance(markers[m] == 0 ? 0.3 : 0.08)) {
          v.Null = true;
          v.Value = TValue();
        }
        if (b.AtExec && !v.Null) CutPieces(v, b, column.Kind);
        a.Rows[static_cast<std::size_t>(r)][m] = v;
      }
    }
    if (text.IsQuery()) a.Plan = MakePlan(text);
  }

  TFetchPlan MakePlan(const TStatementText& text) {
    TFetchPlan plan;
    const TTable& table = TableAt(text.Table);
    const std::size_t bound = static_cast<std::size_t>(Between(0, static_cast<int>(text.Columns.size())));
    for (std::size_t i = 0; i < text.Columns.size(); ++i) {
      TFetchColumn f;
      f.Column = text.Columns[i];
      f.Bound = i < bound;
      switch (table.Column(f.Column).Kind) {
        case TKind::Int:
          f.CType = std::initializer_list<SQLSMALLINT>{SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_CHAR, SQL_C_WCHAR}
                        .begin()[Between(0, 3)];
          break;
        case TKind::Numeric:
          f.CType = std::initializer_list<SQLSMALLINT>{SQL_C_CHAR, SQL_C_WCHAR, SQL_C_DOUBLE}.begin()[Between(0, 2)];
          break;
        case TKind::Date:
          f.CType = std::initializer_list<SQLSMALLINT>{SQL_C_TYPE_DATE, SQL_C_CHAR, SQL_C_TYPE_TIMESTAMP}
                        .begin()[Between(0, 2)];
          break;
        case TKind::Stamp:
          f.CType =
              std::initializer_list<SQLSMALLINT>{SQL_C_TYPE_TIMESTAMP, SQL_C_CHAR, SQL_C_WCHAR}.begin()[Between(0, 2)];
          break;
        case TKind::Text:
        case TKind::Blob: f.CType = Chance(0.5) ? SQL_C_CHAR : SQL_C_WCHAR; break;
      }
      const TKind kind = table.Column(f.Column).Kind;
      // (Other connections' rows are compared whole.)
      if (f.Bound && (kind == TKind::Text || kind == TKind::Blob) && text.Kind == TSqlKind::Select && Chance(0.2)) {
        f.Truncate = Between(2, 40);  // a buffer that may be too short
        if (f.CType == SQL_C_WCHAR) f.Truncate = std::max<SQLLEN>(4, f.Truncate & ~SQLLEN(1));
      }
      if (!f.Bound) {
        const SQLLEN small[] = {2, 3, 5, 8, 13}, large[] = {64, 4096};
        f.PieceBytes = Chance(0.3) ? small[Between(0, 4)] : large[Between(0, 1)];
        if (f.CType == SQL_C_WCHAR) f.PieceBytes = std::max<SQLLEN>(4, f.PieceBytes & ~SQLLEN(1));
        // Numbers, dates and times come whole or not at all (22003).
        if (kind != TKind::Text && kind != TKind::Blob) f.PieceBytes = 64;
      }
      plan.Columns.push_back(f);
    }
    const SQLULEN rowsets[] = {1, 1, 2, 3, 5, 8};
    plan.RowsetSize = bound == text.Columns.size() ? rowsets[Between(0, 5)] : 1;
    plan.Scroll = Chance(0.3);
    plan.RowWise = Chance(0.3);
    plan.Describe = Chance(0.4);
    return plan;
  }

  std::mt19937_64 Random;
  TLeaveOut LeaveOut;
};

}  // namespace SequenceStress
