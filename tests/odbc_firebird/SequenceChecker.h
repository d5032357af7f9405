// The checker of the application-sequence stress test
// (SequenceStressTest.cpp): the model's state of one sequence (the
// connection's data and each statement handle), what each step must answer
// by the ODBC 3.x contract and the driver's documented behaviour, and the
// comparison with what the executor observed.
//
//   - A value that cannot be converted fails the execution with the
//     SQLSTATE of its kind (22001, 22003, 22007/22008/22018) and stores
//     nothing; a duplicate or NULL key fails with 23000; a parameter array
//     runs as one unit: one failing row stores no row. Either way the next
//     call on the handle works with the values it is given.
//   - A searched UPDATE or DELETE that touches nothing answers SQL_NO_DATA;
//     SQLRowCount answers the rows written.
//   - A cursor returns the rows its connection saw when it was executed,
//     rowset by rowset, through bound buffers and SQLGetData alike.
//   - Commit and rollback treat open cursors as SQLGetInfo's
//     SQL_CURSOR_COMMIT_BEHAVIOR / SQL_CURSOR_ROLLBACK_BEHAVIOR say.
//   - Another connection's range shows committed rows only.
//   - A parameter row that failed never has the status SQL_PARAM_SUCCESS;
//     a call in the wrong state answers its SQLSTATE (24000, HY010, 07002,
//     25000) and changes nothing.
// A difference throws TDifference with what was expected and what came.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/odbc_firebird/SequenceCalls.h"

namespace SequenceStress {

struct TDifference : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TStatementModel {
  bool Allocated = false;
  // SQLPrepare'd text and its parameter bindings (SQLExecute runs them).
  bool Prepared = false;
  TStatementText Text;
  std::vector<TParamBinding> Bindings;
  bool FailedConversion = false;  // its last execution failed converting a value
  bool Static = false;            // the cursor type set on the handle is SQL_CURSOR_STATIC
  bool FailedDirect = false;      // its last execution was a failed SQLExecDirect
  bool Unbound = false;           // its parameters were unbound (SQLFreeStmt(SQL_RESET_PARAMS))
  std::vector<bool> BoundAtExec;  // per parameter number bound on the handle: at execution
  // The open cursor: the rows it must still hand out.
  bool Cursor = false;
  bool Ended = false;  // SQL_NO_DATA answered
  TStatementText CursorText;
  TFetchPlan Plan;
  std::vector<TRow> Rows;  // the selected columns of every row
  std::size_t Next = 0;

  bool Live() const { return Cursor && !Ended; }
};

struct TSequenceState {
  static constexpr std::size_t Slots = 3;
  int Connection = 0;
  int Connections = 1;
  TConnectionModel Data;
  std::array<TStatementModel, Slots> Statements;
  SQLUSMALLINT CommitBehaviour = SQL_CB_PRESERVE;
  SQLUSMALLINT RollbackBehaviour = SQL_CB_PRESERVE;

  TStatementModel& Statement(int slot) { return Statements[static_cast<std::size_t>(slot)]; }
  const TStatementModel& Statement(int slot) const { return Statements[static_cast<std::size_t>(slot)]; }
  int Allocated() const {
    int n = 0;
    for (const TStatementModel& s : Statements) n += s.Allocated ? 1 : 0;
    return n;
  }
  bool AnyCursor() const {
    for (const TStatementModel& s : Statements)
      if (s.Cursor) return true;
    return false;
  }
  bool LiveCursorOn(int table) const {
    for (const TStatementModel& s : Statements)
      if (s.Live() && s.CursorText.Table == table) return true;
    return false;
  }
};

// What the executor saw.
struct TRowset {
  SQLRETURN Rc = SQL_SUCCESS;
  std::string State;
  SQLULEN Fetched = 0;
  std::vector<SQLUSMALLINT> Status;
  std::vector<TRow> Rows;  // the plan's columns of each fetched row
  // Of the plan's columns bound with a buffer that may be too short: per
  // row, the bytes in the buffer (before the terminator) and the length.
  std::vector<std::vector<std::string>> Cut;
  std::vector<std::vector<SQLLEN>> CutLengths;
};
struct TOutcome {
  std::string Call;  // the call that ended the step
  SQLRETURN Rc = SQL_SUCCESS;
  std::string State;
  std::string Diag;
  bool HasRowCount = false;
  SQLLEN RowCount = 0;
  std::vector<SQLUSMALLINT> ParamStatus;
  SQLULEN Processed = 0;
  std::vector<TRowset> Rowsets;
  SQLSMALLINT Params = -1;   // SQLNumParams after SQLPrepare (-1: not asked)
  SQLSMALLINT Columns = -1;  // SQLNumResultCols (-1: not asked)
  struct TDescribed {
    std::string Name;
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
  };
  std::vector<TDescribed> Described;  // SQLDescribeCol of each result column, when asked
};

inline std::string ReturnName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    default: return std::to_string(rc);
  }
}

// The effect of a writing statement on a view.
struct TWriteEffect {
  std::vector<std::string> Conversion;  // SQLSTATEs of invalid values (none: all convert)
  bool ServerFails = false;             // a duplicate or NULL key: 23000
  TView After;
  std::int64_t Count = 0;
};

inline TWriteEffect WriteEffect(const TView& before, const TStatementText& text,
                                const std::vector<std::vector<TSendValue>>& rows) {
  TWriteEffect e;
  e.After = before;
  TTableRows& table = e.After.Rows[static_cast<std::size_t>(text.Table)];
  const std::size_t width = TableAt(text.Table).Columns.size();
  const std::vector<int> markers = text.Markers();
  for (const std::vector<TSendValue>& row : rows) {
    for (const TSendValue& v : row)
      for (const std::string& s : v.Failures)
        if (std::find(e.Conversion.begin(), e.Conversion.end(), s) == e.Conversion.end()) e.Conversion.push_back(s);
    switch (text.Kind) {
      case TSqlKind::Insert: {
        TRow made(width);
        std::int64_t id = 0;
        bool hasKey = false;
        for (std::size_t m = 0; m < markers.size(); ++m) {
          made[static_cast<std::size_t>(markers[m])] = row[m].Value;
          if (markers[m] == 0 && !row[m].Value.Null) {
            id = row[m].Value.Number;
            hasKey = true;
          }
        }
        if (!hasKey || table.count(id)) {
          e.ServerFails = true;
        } else {
          table[id] = made;
          ++e.Count;
        }
        break;
      }
      case TSqlKind::Update: {
        const TValue& id = row.back().Value;
        auto found = id.Null ? table.end() : table.find(id.Number);
        if (found == table.end()) break;
        for (std::size_t m = 0; m + 1 < markers.size(); ++m)
          found->second[static_cast<std::size_t>(markers[m])] = row[m].Value;
        ++e.Count;
        break;
      }
      case TSqlKind::Delete:
        if (!row[0].Value.Null) e.Count += static_cast<std::int64_t>(table.erase(row[0].Value.Number));
        break;
      case TSqlKind::DeleteRange: {
        if (row[0].Value.Null || row[1].Value.Null) break;
        for (auto it = table.lower_bound(row[0].Value.Number); it != table.end() && it->first <= row[1].Value.Number;) {
          it = table.erase(it);
          ++e.Count;
        }
        break;
      }
      default: break;
    }
  }
  return e;
}

// The selected columns of a view's rows in the range a query's markers
// (or SelectOther's literals) give.
inline std::vector<TRow> QueryRows(const TView& view, const TStatementText& text, std::int64_t low, std::int64_t high) {
  std::vector<TRow> out;
  const TTableRows& table = view.Rows[static_cast<std::size_t>(text.Table)];
  for (auto it = table.lower_bound(low); it != table.end() && it->first <= high; ++it) {
    TRow row;
    for (int c : text.Columns) row.push_back(it->second[static_cast<std::size_t>(c)]);
    out.push_back(row);
  }
  return out;
}

inline std::string ShowRow(const TStatementText& text, const TRow& row) {
  std::string out = "(";
  const TTable& table = TableAt(text.Table);
  for (std::size_t i = 0; i < row.size() && i < text.Columns.size(); ++i) {
    const TColumn& column = table.Column(text.Columns[i]);
    out += (i ? ", " : "") + std::string(column.Name) + "=" + Show(column.Kind, row[i]);
  }
  return out + ")";
}

// Fails with the step's outcome unless the call ended as one of codes
// (and, for SQL_ERROR, with one of states).
inline void ExpectReturn(const TOutcome& o, std::initializer_list<SQLRETURN> codes,
                         const std::vector<std::string>& states, const std::string& why) {
  bool codeOk = std::find(codes.begin(), codes.end(), o.Rc) != codes.end();
  if (codeOk && o.Rc == SQL_ERROR && !states.empty())
    codeOk = std::find(states.begin(), states.end(), o.State) != states.end();
  if (codeOk) return;
  std::string expected;
  for (SQLRETURN c : codes) expected += (expected.empty() ? "" : " or ") + ReturnName(c);
  if (!states.empty()) {
    expected += " [";
    for (std::size_t i = 0; i < states.size(); ++i) expected += (i ? "/" : "") + states[i];
    expected += "]";
  }
  throw TDifference(why + ": expected " + expected + ", " + o.Call + " answered " + ReturnName(o.Rc) +
                    (o.State.empty() ? "" : " [" + o.State + "] " + o.Diag));
}

// A value's bytes in a text C type (UTF-8 or UTF-16).
inline std::string TextBytes(SQLSMALLINT cType, const std::u32string& text) {
  if (cType != SQL_C_WCHAR) return Utf8(text);
  const std::u16string wide = Utf16(text);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}
// Whether a value does not fit the column's bound buffer with its terminator.
inline bool Truncated(const TFetchColumn& f, const TValue& v) {
  const std::size_t terminator = f.CType == SQL_C_WCHAR ? 2 : 1;
  return f.Truncate > 0 && !v.Null &&
         TextBytes(f.CType, v.Text).size() + terminator > static_cast<std::size_t>(f.Truncate);
}
// A text cut to its buffer: a prefix of the value's bytes that fills the
// buffer but for the terminator and at most one character cut short, and
// the value's whole length (or SQL_NO_TOTAL).
inline bool CutRight(const TFetchColumn& f, const TValue& v, const std::string& cut, SQLLEN length) {
  const std::string whole = TextBytes(f.CType, v.Text);
  const std::size_t room = static_cast<std::size_t>(f.Truncate) - (f.CType == SQL_C_WCHAR ? 2 : 1);
  const std::size_t shortest = room < 3 ? 0 : room - 3;
  return whole.compare(0, cut.size(), cut) == 0 && cut.size() <= room && cut.size() >= shortest &&
         (length == static_cast<SQLLEN>(whole.size()) || length == SQL_NO_TOTAL);
}

// The rows of one fetch (call) compared with what the cursor must hand
// out from row `from` on (none: from is past the last row).
inline void CompareRowset(const TStatementText& text, const TFetchPlan& plan, const std::vector<TRow>& expected,
                          std::size_t from, const TRowset& got, const std::string& call) {
  const std::size_t want = std::min<std::size_t>(plan.RowsetSize, expected.size() - std::min(from, expected.size()));
  TOutcome asOutcome;
  asOutcome.Call = "it";
  asOutcome.Rc = got.Rc;
  asOutcome.State = got.State;
  if (want == 0) {
    ExpectReturn(asOutcome, {SQL_NO_DATA}, {}, call + " outside the " + std::to_string(expected.size()) + " rows");
    return;
  }
  // Rows with a text longer than its bound buffer answer 01004.
  std::vector<bool> truncated(want, false);
  for (std::size_t r = 0; r < want; ++r)
    for (std::size_t c = 0; c < plan.Columns.size(); ++c)
      truncated[r] = truncated[r] || Truncated(plan.Columns[c], expected[from + r][c]);
  const bool anyTruncated = std::find(truncated.begin(), truncated.end(), true) != truncated.end();
  ExpectReturn(asOutcome, {static_cast<SQLRETURN>(anyTruncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)}, {},
               call + " of row " + std::to_string(from + 1));
  if (got.Fetched != want)
    throw TDifference("fetch of row " + std::to_string(from + 1) + ": " + std::to_string(got.Fetched) +
                      " rows fetched, expected " + std::to_string(want));
  for (std::size_t i = 0; i < plan.RowsetSize && i < got.Status.size(); ++i) {
    const SQLUSMALLINT status = i >= want ? SQL_ROW_NOROW : truncated[i] ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
    if (got.Status[i] != status)
      throw TDifference("row status " + std::to_string(i + 1) + " of the rowset is " + std::to_string(got.Status[i]) +
                        ", expected " + std::to_string(status));
  }
  const TTable& table = TableAt(text.Table);
  for (std::size_t r = 0; r < want; ++r) {
    const TRow& e = expected[from + r];
    const TRow& g = got.Rows[r];
    for (std::size_t c = 0; c < plan.Columns.size(); ++c) {
      const TFetchColumn& f = plan.Columns[c];
      const bool cut = Truncated(f, e[c]);
      if (cut ? CutRight(f, e[c], got.Cut[r][c], got.CutLengths[r][c]) : e[c] == g[c]) continue;
      const TColumn& column = table.Column(f.Column);
      throw TDifference(
          "row " + std::to_string(from + r + 1) + " column " + column.Name + " read as C type " +
          std::to_string(f.CType) + (f.Bound ? " (bound)" : " (SQLGetData)") +
          (cut ? " into " + std::to_string(f.Truncate) + " bytes" : std::string()) + ": expected " +
          Show(column.Kind, e[c]) + ", got " +
          (cut ? std::to_string(got.Cut[r][c].size()) + " bytes, length " + std::to_string(got.CutLengths[r][c])
               : Show(column.Kind, g[c])) +
          "; expected row " + ShowRow(text, e));
    }
  }
}

// Rows of another connection's range: each key's row, or its absence, must
// be the one of a committed view current at some moment of the read. A
// read-committed statement sees each row as it is when the scan reaches
// it, so a key its owner deleted and inserted again (a new record) while
// the statement ran may be read twice, each time as one of those views;
// a key that did not change during the read is read at most once.
inline void CompareCommitted(const TStatementText& text, const std::vector<std::shared_ptr<const TView>>& versions,
                             const std::vector<TRow>& got) {
  if (versions.empty()) return;  // the reader fell behind the log: nothing to judge by
  std::map<std::int64_t, std::vector<const TRow*>> seen;
  for (const TRow& row : got) {
    if (row.empty() || row[0].Null) throw TDifference("a row of another connection's range without key");
    seen[row[0].Number].push_back(&row);
  }
  const std::int64_t low = RangeBase(text.Other);
  for (std::int64_t key = low; key < low + RangeKeys; ++key) {
    std::vector<std::vector<TRow>> states;  // the key's rows in each committed view of the read
    for (const std::shared_ptr<const TView>& v : versions) states.push_back(QueryRows(*v, text, key, key));
    const auto mine = seen.find(key);
    const auto holds = [&](const TRow* row) {
      return std::any_of(states.begin(), states.end(), [&](const std::vector<TRow>& rows) {
        return row == nullptr ? rows.empty() : rows.size() == 1 && rows[0] == *row;
      });
    };
    if (mine != seen.end() && mine->second.size() > 1 &&
        std::all_of(states.begin(), states.end(), [&](const std::vector<TRow>& rows) { return rows == states[0]; }))
      throw TDifference("key " + std::to_string(key) + " of another connection's range read " +
                        std::to_string(mine->second.size()) + " times, though it did not change during the read");
    const std::vector<const TRow*> copies = mine == seen.end() ? std::vector<const TRow*>{nullptr} : mine->second;
    for (const TRow* row : copies) {
      if (holds(row)) continue;
      throw TDifference("connection " + std::to_string(text.Other) + "'s key " + std::to_string(key) + " read as " +
                        (row == nullptr ? std::string("absent") : ShowRow(text, *row)) + ", which none of its " +
                        std::to_string(versions.size()) + " committed states during the read holds (last: " +
                        (states.back().empty() ? std::string("absent") : ShowRow(text, states.back()[0])) + ")");
    }
  }
}

// The model of one sequence on one connection, stepped along with the
// executor: Before() a step publishes the committed view the step may make
// (for other connections' readers) and notes what it must answer; After()
// compares what the executor saw and moves the model on.
class TChecker {
 public:
  TChecker(int connection, int connections, std::vector<TCommittedLog>& logs, bool checkStatusOfFailures)
      : Logs(logs), CheckStatusOfFailures(checkStatusOfFailures) {
    State.Connection = connection;
    State.Connections = connections;
  }

  TSequenceState State;

  void Before(const TAction& a) {
    TStatementModel& s = Slot(a);
    TConnectionModel& data = State.Data;
    switch (a.Kind) {
      case TActionKind::Execute:
      case TActionKind::ExecDirect: {
        const TStatementText& text = a.Kind == TActionKind::Execute ? s.Text : a.Text;
        Effect = WriteEffect(data.Working, text, a.Rows);
        if (text.Writes() && data.AutoCommit && Effect.Conversion.empty() && !Effect.ServerFails && Effect.Count > 0)
          Log(State.Connection).Publish(Effect.After);
        // The newest version may not be committed yet: its writer
        // publishes before it commits, so the read may find the one before.
        if (text.Kind == TSqlKind::SelectOther) ReadFrom = std::max<std::uint64_t>(Log(text.Other).Newest(), 1) - 1;
        if (text.Kind == TSqlKind::Select) {
          const TValue& low = a.Rows[0][0].Value;
          const TValue& high = a.Rows[0][1].Value;
          Selected =
              low.Null || high.Null ? std::vector<TRow>() : QueryRows(data.Working, text, low.Number, high.Number);
        }
        break;
      }
      case TActionKind::EndTran:
        if (a.Flag) Log(State.Connection).Publish(data.Working);
        break;
      case TActionKind::AutoCommit:
        if (a.Flag && !data.AutoCommit) Log(State.Connection).Publish(data.Working);
        break;
      default: break;
    }
  }

  void After(const TAction& a, const TOutcome& o) {
    TStatementModel& s = Slot(a);
    TConnectionModel& data = State.Data;
    switch (a.Kind) {
      case TActionKind::Alloc:
        ExpectReturn(o, {SQL_SUCCESS}, {}, "allocating a statement");
        s = TStatementModel();
        s.Allocated = true;
        break;
      case TActionKind::Free:
        ExpectReturn(o, {SQL_SUCCESS}, {}, "freeing a statement");
        s = TStatementModel();
        break;
      case TActionKind::Prepare:
        ExpectReturn(o, {SQL_SUCCESS}, {}, "preparing and binding");
        if (o.Params >= 0 && o.Params != static_cast<SQLSMALLINT>(a.Text.Markers().size()))
          throw TDifference("SQLNumParams answered " + std::to_string(o.Params) + " for " + a.Text.Sql());
        if (o.Columns >= 0 && o.Columns != static_cast<SQLSMALLINT>(a.Text.IsQuery() ? a.Text.Columns.size() : 0))
          throw TDifference("SQLNumResultCols answered " + std::to_string(o.Columns) + " for " + a.Text.Sql());
        s.Prepared = true;
        s.Static = a.Static;
        s.Text = a.Text;
        s.Bindings = a.Bindings;
        s.FailedConversion = false;
        s.FailedDirect = false;
        s.Unbound = false;
        Bound(s, a);
        break;
      case TActionKind::Execute:
      case TActionKind::ExecDirect: Executed(a, o, s); break;
      case TActionKind::Fetch:
        for (const TRowset& rs : o.Rowsets) {
          CompareRowset(s.CursorText, s.Plan, s.Rows, s.Next, rs, s.Plan.Scroll ? "SQLFetchScroll(NEXT)" : "SQLFetch");
          s.Next += std::min<std::size_t>(s.Plan.RowsetSize, s.Rows.size() - std::min(s.Next, s.Rows.size()));
          if (rs.Rc == SQL_NO_DATA) s.Ended = true;
        }
        break;
      case TActionKind::Scroll: Scrolled(a, o.Rowsets.front(), s); break;
      case TActionKind::Close:
        // SQLCloseCursor needs a cursor; SQLFreeStmt(SQL_CLOSE) does not.
        if (a.Flag && !s.Cursor)
          ExpectReturn(o, {SQL_ERROR}, {"24000"}, "SQLCloseCursor without a cursor");
        else
          ExpectReturn(o, {SQL_SUCCESS}, {}, "closing the cursor");
        s.Cursor = false;
        break;
      case TActionKind::EndTran: {
        ExpectReturn(o, {SQL_SUCCESS}, {}, a.Flag ? "commit" : "rollback");
        if (a.Flag)
          data.Commit();
        else
          data.Rollback();
        CursorsAtEnd(a.Flag ? State.CommitBehaviour : State.RollbackBehaviour);
        break;
      }
      case TActionKind::AutoCommit:
        ExpectReturn(o, {SQL_SUCCESS}, {}, a.Flag ? "auto-commit on" : "auto-commit off");
        if (a.Flag && !data.AutoCommit && data.StatementSinceEnd) {
          data.Commit();
          CursorsAtEnd(State.CommitBehaviour);
        }
        data.AutoCommit = a.Flag;
        break;
      case TActionKind::ExecuteUnbound:
        ExpectReturn(o, {SQL_ERROR}, {"07002"}, "SQLExecute with the parameters unbound");
        s.Unbound = true;
        s.BoundAtExec.clear();
        break;
      case TActionKind::ExecuteOnOpen:
        ExpectReturn(o, {SQL_ERROR}, {"24000"}, "SQLExecute while the cursor is open (then SQLFreeStmt(SQL_CLOSE))");
        s.Cursor = false;
        break;
      case TActionKind::FetchClosed:
        ExpectReturn(o, {SQL_ERROR}, {"HY010", "24000"}, "SQLFetch without a cursor");
        break;
      case TActionKind::Disconnect:
        ExpectReturn(o, {SQL_ERROR}, {"25000"}, "SQLDisconnect with work not committed");
        break;
    }
  }

 private:
  TStatementModel& Slot(const TAction& a) { return State.Statement(a.Statement); }
  TCommittedLog& Log(int connection) { return Logs[static_cast<std::size_t>(connection)]; }
  static void Bound(TStatementModel& s, const TAction& a) {
    if (a.ResetParams) s.BoundAtExec.clear();
    if (s.BoundAtExec.size() < a.Bindings.size()) s.BoundAtExec.resize(a.Bindings.size());
    for (std::size_t m = 0; m < a.Bindings.size(); ++m) s.BoundAtExec[m] = a.Bindings[m].AtExec;
  }

  // SQLNumResultCols and SQLDescribeCol after an execution: the selected
  // columns' names, SQL types (either text width) and text sizes.
  static void CompareDescribed(const TStatementText& text, const TOutcome& o) {
    const TTable& table = TableAt(text.Table);
    if (o.Columns != static_cast<SQLSMALLINT>(text.Columns.size()))
      throw TDifference("SQLNumResultCols answered " + std::to_string(o.Columns) + " for " + text.Sql());
    for (std::size_t i = 0; i < text.Columns.size(); ++i) {
      const TColumn& column = table.Column(text.Columns[i]);
      const TOutcome::TDescribed& d = o.Described[i];
      std::vector<SQLSMALLINT> types;
      switch (column.Kind) {
        case TKind::Int: types = {SQL_INTEGER}; break;
        case TKind::Numeric: types = {SQL_NUMERIC, SQL_DECIMAL}; break;
        case TKind::Date: types = {SQL_TYPE_DATE}; break;
        case TKind::Stamp: types = {SQL_TYPE_TIMESTAMP}; break;
        case TKind::Text: types = {SQL_VARCHAR, SQL_WVARCHAR}; break;
        case TKind::Blob: types = {SQL_LONGVARCHAR, SQL_WLONGVARCHAR}; break;
      }
      const bool sizeKnown = column.Kind != TKind::Text || d.Size == static_cast<SQLULEN>(column.Size);
      if (d.Name != column.Name || std::find(types.begin(), types.end(), d.Type) == types.end() || !sizeKnown)
        throw TDifference("SQLDescribeCol of column " + std::to_string(i + 1) + " answered " + d.Name + " type " +
                          std::to_string(d.Type) + " size " + std::to_string(d.Size) + " for " + column.Name + " " +
                          column.Declaration + " of " + text.Sql());
    }
  }

  // SQLFetchScroll of a rowset of one row: the row it lands on, or
  // SQL_NO_DATA before the first or after the last row. Between fetches
  // Next is the current row (1-based; 0 before the first), or Ended after
  // the last.
  static void Scrolled(const TAction& a, const TRowset& got, TStatementModel& s) {
    const std::int64_t rows = static_cast<std::int64_t>(s.Rows.size());
    const std::int64_t current = s.Ended ? rows + 1 : static_cast<std::int64_t>(s.Next);
    std::int64_t target = 0;
    switch (a.Orientation) {
      case SQL_FETCH_NEXT: target = current + 1; break;
      case SQL_FETCH_PRIOR: target = current - 1; break;
      case SQL_FETCH_FIRST: target = 1; break;
      case SQL_FETCH_LAST: target = rows; break;
      case SQL_FETCH_ABSOLUTE: target = a.Offset >= 0 ? a.Offset : rows + a.Offset + 1; break;
      case SQL_FETCH_RELATIVE: target = current == 0 && a.Offset < 0 ? 0 : current + a.Offset; break;
    }
    if (a.Orientation == SQL_FETCH_NEXT && s.Ended) target = rows + 1;
    const std::size_t from = target >= 1 && target <= rows ? static_cast<std::size_t>(target - 1) : s.Rows.size();
    CompareRowset(s.CursorText, s.Plan, s.Rows, from, got,
                  "SQLFetchScroll(" + OrientationName(a.Orientation, a.Offset) + ") from row " +
                      (s.Ended ? "after the last" : std::to_string(s.Next)));
    s.Ended = target > rows;
    s.Next = target >= 1 && target <= rows ? static_cast<std::size_t>(target) : s.Ended ? s.Rows.size() : 0;
  }

  void CursorsAtEnd(SQLUSMALLINT behaviour) {
    if (behaviour == SQL_CB_PRESERVE) return;
    for (TStatementModel& s : State.Statements) {
      s.Cursor = false;
      if (behaviour == SQL_CB_DELETE) s.Prepared = false;
    }
  }

  void Executed(const TAction& a, const TOutcome& o, TStatementModel& s) {
    TConnectionModel& data = State.Data;
    const bool direct = a.Kind == TActionKind::ExecDirect;
    const TStatementText text = direct ? a.Text : s.Text;
    if (direct) {
      s.Text = a.Text;
      s.Bindings = a.Bindings;
      s.Prepared = false;  // SQLExecute cannot run what SQLExecDirect ran
      s.Static = a.Static;
      s.Unbound = false;
      Bound(s, a);
    }
    s.FailedDirect = false;
    if (!data.AutoCommit) data.StatementSinceEnd = true;
    const std::size_t rows = a.Rows.size();
    const std::string what = (direct ? "SQLExecDirect" : "SQLExecute") + std::string(" of ") + text.Sql();
    s.FailedConversion = !Effect.Conversion.empty();
    if (!Effect.Conversion.empty() || Effect.ServerFails) {
      std::vector<std::string> states = Effect.Conversion;
      if (Effect.ServerFails) states.push_back("23000");
      ExpectReturn(o, {SQL_ERROR}, states, what);
      s.FailedDirect = direct;
      for (std::size_t r = 0; r < o.ParamStatus.size() && CheckStatusOfFailures; ++r)
        if (o.ParamStatus[r] == SQL_PARAM_SUCCESS || o.ParamStatus[r] == SQL_PARAM_SUCCESS_WITH_INFO)
          throw TDifference(what + " failed and stored nothing, but parameter row " + std::to_string(r + 1) +
                            " has the status SQL_PARAM_SUCCESS");
      return;
    }
    if (text.IsQuery()) {
      ExpectReturn(o, {SQL_SUCCESS}, {}, what);
      if (o.Columns >= 0) CompareDescribed(text, o);
      if (text.Kind == TSqlKind::SelectOther) {
        std::vector<TRow> got;
        for (const TRowset& rs : o.Rowsets) {
          if (!SQL_SUCCEEDED(rs.Rc) && rs.Rc != SQL_NO_DATA) {
            TOutcome f;
            f.Call = "fetch";
            f.Rc = rs.Rc;
            f.State = rs.State;
            ExpectReturn(f, {SQL_SUCCESS, SQL_NO_DATA}, {}, "reading another connection's range");
          }
          got.insert(got.end(), rs.Rows.begin(), rs.Rows.end());
        }
        const TCommittedLog& log = Log(text.Other);
        CompareCommitted(text, log.Between(ReadFrom, log.Newest()), got);
        return;
      }
      s.Cursor = true;
      s.Ended = false;
      s.CursorText = text;
      s.Plan = a.Plan;
      s.Rows = Selected;
      s.Next = 0;
      return;
    }
    const bool none = Effect.Count == 0 && text.Kind != TSqlKind::Insert;
    if (none && rows == 1) {
      ExpectReturn(o, {SQL_NO_DATA}, {}, what + " (no row matches)");
    } else if (none) {
      ExpectReturn(o, {SQL_SUCCESS, SQL_NO_DATA}, {}, what + " (no row matches)");
    } else {
      ExpectReturn(o, {SQL_SUCCESS}, {}, what);
    }
    if (o.HasRowCount && o.RowCount != Effect.Count)
      throw TDifference(what + ": SQLRowCount answered " + std::to_string(o.RowCount) + ", expected " +
                        std::to_string(Effect.Count));
    if (o.Processed != rows && (rows > 1 || o.Processed != 0))
      throw TDifference(what + ": " + std::to_string(o.Processed) + " parameter rows processed, expected " +
                        std::to_string(rows));
    for (std::size_t r = 0; r < o.ParamStatus.size() && rows > 1; ++r)
      if (o.ParamStatus[r] != SQL_PARAM_SUCCESS && o.ParamStatus[r] != SQL_PARAM_SUCCESS_WITH_INFO)
        throw TDifference(what + ": parameter row " + std::to_string(r + 1) + " has the status " +
                          std::to_string(o.ParamStatus[r]));
    data.Working = Effect.After;
    if (data.AutoCommit) {
      data.Committed = data.Working;
    } else if (Effect.Count > 0) {
      data.PendingWork = true;
    }
  }

  std::vector<TCommittedLog>& Logs;
  const bool CheckStatusOfFailures;
  TWriteEffect Effect;
  std::vector<TRow> Selected;
  std::uint64_t ReadFrom = 0;
};

}  // namespace SequenceStress
