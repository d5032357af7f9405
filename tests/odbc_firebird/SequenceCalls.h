// The calls of the application-sequence stress test (SequenceStressTest.cpp)
// as plain data: what the generator decides and the executor carries out.
//
//   TStatementText  one SQL statement on a table: its kind, columns, form
//                   and its markers, each standing for a column
//   TParamBinding   how a marker is bound (C type, SQL type, size, data at
//                   execution)
//   TSendValue      one value of one marker in one parameter row: the
//                   application's bytes, the value the model stores, and
//                   the SQLSTATEs it must fail with when it is invalid
//   TFetchPlan      how a result is read: bound columns and SQLGetData
//                   columns, rowset size, fetch call
//   TAction         one step of a sequence; the executor turns it into one
//                   or more ODBC calls
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/odbc_firebird/SequenceModel.h"

namespace SequenceStress {

enum class TSqlKind { Insert, Update, Delete, DeleteRange, Select, SelectOther };

struct TStatementText {
  TSqlKind Kind = TSqlKind::Insert;
  int Table = 0;
  // Insert: the columns written (the key among them); Update: the columns set;
  // Select and SelectOther: the columns read (the key first).
  std::vector<int> Columns;
  int Other = -1;      // SelectOther: the connection whose range is read
  bool Block = false;  // Select as EXECUTE BLOCK ... SUSPEND
  std::string Tail;    // a comment after the last marker

  bool IsQuery() const { return Kind == TSqlKind::Select || Kind == TSqlKind::SelectOther; }
  bool Writes() const { return !IsQuery(); }

  // The column each marker stands for, in marker order.
  std::vector<int> Markers() const {
    switch (Kind) {
      case TSqlKind::Insert: return Columns;
      case TSqlKind::Update: {
        std::vector<int> markers = Columns;
        markers.push_back(0);
        return markers;
      }
      case TSqlKind::Delete: return {0};
      case TSqlKind::DeleteRange:
      case TSqlKind::Select: return {0, 0};
      case TSqlKind::SelectOther: return {};
    }
    return {};
  }

  std::string Sql() const {
    const TTable& table = TableAt(Table);
    auto names = [&](const char* separator, const char* prefix) {
      std::string text;
      for (std::size_t i = 0; i < Columns.size(); ++i)
        text += (i ? separator : "") + std::string(prefix) + table.Column(Columns[i]).Name;
      return text;
    };
    // Queries sort on an expression: the server then reads every row when
    // the cursor opens (an EXECUTE BLOCK when it first runs), so later work
    // of the connection on the table does not reach rows a cursor still
    // has to hand out.
    switch (Kind) {
      case TSqlKind::Insert: {
        std::string markers;
        for (std::size_t i = 0; i < Columns.size(); ++i) markers += i ? ", ?" : "?";
        return "INSERT INTO " + std::string(table.Name) + " (" + names(", ", "") + ") VALUES (" + markers + ")" + Tail;
      }
      case TSqlKind::Update:
        return "UPDATE " + std::string(table.Name) + " SET " + names(" = ?, ", "") + " = ? WHERE ID = ?" + Tail;
      case TSqlKind::Delete: return "DELETE FROM " + std::string(table.Name) + " WHERE ID = ?" + Tail;
      case TSqlKind::DeleteRange: return "DELETE FROM " + std::string(table.Name) + " WHERE ID BETWEEN ? AND ?" + Tail;
      case TSqlKind::Select:
        if (Block) {
          std::string returns;
          for (std::size_t i = 0; i < Columns.size(); ++i) {
            const TColumn& column = table.Column(Columns[i]);
            returns += (i ? ", " : "") + std::string(column.Name) + " " + column.Declaration;
          }
          return "EXECUTE BLOCK (LO INTEGER = ?, HI INTEGER = ?) RETURNS (" + returns + ") AS BEGIN FOR SELECT " +
                 names(", ", "") + " FROM " + table.Name + " WHERE ID BETWEEN :LO AND :HI ORDER BY ID + 0 INTO " +
                 names(", ", ":") + " DO SUSPEND; END";
        }
        return "SELECT " + names(", ", "") + " FROM " + table.Name + " WHERE ID BETWEEN ? AND ? ORDER BY ID + 0" + Tail;
      case TSqlKind::SelectOther:
        return "SELECT " + names(", ", "") + " FROM " + table.Name + " WHERE ID BETWEEN " +
               std::to_string(RangeBase(Other)) + " AND " + std::to_string(RangeBase(Other) + RangeKeys - 1) +
               " ORDER BY ID + 0";
    }
    return std::string();
  }
};

struct TParamBinding {
  SQLSMALLINT CType = SQL_C_SLONG;
  SQLSMALLINT SqlType = SQL_INTEGER;
  SQLULEN ColumnSize = 0;
  SQLSMALLINT Digits = 0;
  bool AtExec = false;        // the value comes with SQLParamData/SQLPutData
  bool AtExecLength = false;  // SQL_LEN_DATA_AT_EXEC(length) rather than SQL_DATA_AT_EXEC
};

struct TSendValue {
  TValue Value;  // what the model stores when the row succeeds
  bool Null = false;
  std::string Bytes;                  // the application's bytes (text without terminator, or the C structure)
  bool Terminated = false;            // text given with SQL_NTS rather than its length
  std::vector<std::size_t> Pieces;    // at execution: the byte count of each SQLPutData
  std::vector<std::string> Failures;  // SQLSTATEs an invalid value fails with; empty when valid
};

struct TFetchColumn {
  int Column = 0;  // table column
  SQLSMALLINT CType = SQL_C_CHAR;
  bool Bound = true;  // SQLBindCol; else SQLGetData in pieces of PieceBytes
  SQLLEN PieceBytes = 0;
  SQLLEN Truncate = 0;  // a bound text's buffer bytes, when it may be too short (0: room for any value)
};

struct TFetchPlan {
  std::vector<TFetchColumn> Columns;  // bound ones first, in select order
  SQLULEN RowsetSize = 1;             // 1 whenever a column is read with SQLGetData
  bool Scroll = false;                // SQLFetchScroll(SQL_FETCH_NEXT) rather than SQLFetch
  bool RowWise = false;               // columns bound row-wise (SQL_ATTR_ROW_BIND_TYPE)
  bool Describe = false;              // SQLNumResultCols and SQLDescribeCol first
};

// "NEXT", "ABSOLUTE, -3", ...: a fetch orientation with its offset.
inline std::string OrientationName(SQLSMALLINT orientation, SQLLEN offset) {
  static const char* const names[] = {"", "NEXT", "FIRST", "LAST", "PRIOR", "ABSOLUTE", "RELATIVE"};
  const bool withOffset = orientation == SQL_FETCH_ABSOLUTE || orientation == SQL_FETCH_RELATIVE;
  return names[orientation] + (withOffset ? ", " + std::to_string(offset) : std::string());
}

enum class TActionKind {
  Alloc,           // SQLAllocHandle(STMT)
  Free,            // SQLFreeHandle(STMT), whatever the statement holds
  Prepare,         // cursor type, SQLPrepare and SQLBindParameter of every marker
  Execute,         // values into the bound buffers, SQLExecute, data at execution, column binding
  ExecDirect,      // the same with SQLBindParameter and SQLExecDirect
  Fetch,           // some rowsets of an open cursor
  Scroll,          // SQLFetchScroll of a static cursor with a rowset of one row
  Close,           // SQLCloseCursor or SQLFreeStmt(SQL_CLOSE), with or without a cursor
  EndTran,         // SQLEndTran(commit or rollback)
  AutoCommit,      // SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)
  ExecuteOnOpen,   // SQLExecute on an open cursor: 24000; then SQLFreeStmt(SQL_CLOSE)
  ExecuteUnbound,  // SQLFreeStmt(SQL_RESET_PARAMS), SQLExecute: 07002
  FetchClosed,     // SQLFetch without a cursor: HY010 or 24000
  Disconnect,      // SQLDisconnect with uncommitted work: 25000, nothing lost
};

struct TAction {
  TActionKind Kind = TActionKind::Alloc;
  int Statement = 0;  // the statement slot
  // Prepare, ExecDirect
  TStatementText Text;
  std::vector<TParamBinding> Bindings;
  bool Static = false;       // SQL_CURSOR_STATIC rather than forward-only
  bool ResetParams = false;  // SQLFreeStmt(SQL_RESET_PARAMS) before binding
  bool Describe = false;     // Prepare: SQLNumParams and SQLNumResultCols after SQLPrepare
  bool RowWise = false;      // parameters bound row-wise (SQL_ATTR_PARAM_BIND_TYPE)
  // Execute, ExecDirect: one row of values per parameter row
  std::vector<std::vector<TSendValue>> Rows;
  TFetchPlan Plan;  // for a query
  // Fetch: rowsets to read (0: to the end); Scroll: the orientation and offset
  int Rowsets = 0;
  SQLSMALLINT Orientation = SQL_FETCH_NEXT;
  SQLLEN Offset = 0;
  // Close: SQLCloseCursor rather than SQLFreeStmt(SQL_CLOSE); EndTran:
  // commit rather than rollback; AutoCommit: on rather than off
  bool Flag = false;
};

}  // namespace SequenceStress
