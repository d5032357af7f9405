// Every description agrees, and every size covers the longest text: the
// differential value test's companion for descriptions, seeded and
// replayable like it (BRELIX_DIFF_SEEDS, BRELIX_DIFF_VALUES,
// BRELIX_DIFF_REPORT; CI runs seed 1).
//
// One table holds a column of every Firebird 3 type of the value test
// (DifferentialOracle.h's AllColumns: integers, NUMERIC and DECIMAL at the
// edges of their storage, FLOAT, DOUBLE PRECISION, BOOLEAN, DATE, TIME,
// TIMESTAMP, OCTETS strings, binary blobs) with its text types (CHAR,
// VARCHAR, text blobs) in each of the character sets UTF8, WIN1252,
// ISO8859_1 and NONE, beside a VARCHAR(32765) CHARACTER SET WIN1252 (longer
// than a UTF8 message carries) and a CHAR(300) CHARACTER SET OCTETS (kept
// on the heap); one procedure takes an input and gives an output of each.
// Through connections of each of the four character sets, SQLColumns of
// the table is the oracle (the system tables' declarations), and:
//   - SQLDescribeCol and SQLColAttribute of a query of each column give
//     its type, size, digits, octet length, precision, scale and type name;
//   - SQLProcedureColumns gives each input and output parameter the type
//     columns SQLColumns gives the column of its type;
//   - SQLDescribeParam of {call P(?, ...)} (inputs and outputs as markers)
//     and of EXECUTE PROCEDURE P(?, ...) describes each marker as that
//     column (a text as wide text, and cut where the server's message cuts
//     it);
//   - the values at each type's edges and random ones of a seed, written
//     through the client library's own functions and read through the
//     driver as text (SQL_C_CHAR, SQL_C_WCHAR) and bytes: every size the
//     driver reports (SQL_DESC_DISPLAY_SIZE, the column size, SQL_DESC_LENGTH,
//     SQL_DESC_OCTET_LENGTH, COLUMN_SIZE, BUFFER_LENGTH, CHAR_OCTET_LENGTH)
//     covers the longest text or bytes it gives of them.
// Differences are grouped by the fault they would show, a test per group.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/odbc_firebird/DifferentialCases.h"
#include "tests/odbc_firebird/DifferentialOracle.h"
#include "tests/odbc_firebird/IscClient.h"
#include "tests/odbc_firebird/OdbcTestSupport.h"
#include "tests/odbc_firebird/SeedList.h"

// This file's own names: test files compile several to one translation unit.
namespace differential_descriptions_test {

using namespace OdbcTest;
using namespace DifferentialText;
using namespace DifferentialOracle;
using namespace DifferentialCases;
using IscClient::TIscKind;
using IscClient::TIscValue;

namespace {

const char* const CiSeeds = "1";

// BRELIX_DIFF_SEEDS: a count ("40": seeds 1 to 40), a range ("100-140") or
// a list ("7,9").
std::vector<uint64_t> Seeds() { return OdbcTest::SeedsFromEnvironment("BRELIX_DIFF_SEEDS", CiSeeds); }
int RandomValues() {
  const char* given = std::getenv("BRELIX_DIFF_VALUES");
  return given && *given ? std::atoi(given) : 4;
}

const char* const Table = "DDS_T";
const char* const Procedure = "DDS_P";
const TCharset AllSets[] = {chUtf8, chWin1252, chIso8859_1, chNone};

// A column of the table (C_<Name>) and the procedure's input and output of
// its type (I_<Name>, O_<Name>).
struct TDescribed {
  std::string Name;
  std::string Decl;
  TColumn Base;              // its family and edges (AllColumns)
  TCharset Set = chUtf8;     // a text column's character set
  bool Cut = false;          // longer than a UTF8 message carries (the server cuts it there)
};

std::vector<TDescribed> DescribedColumns() {
  std::vector<TDescribed> columns;
  for (const TColumn& c : AllColumns()) {
    if (!IsText(c.Family)) {
      columns.push_back({c.Name, c.Decl, c, chUtf8, false});
      continue;
    }
    for (TCharset set : AllSets) {
      const std::string setName = CharsetName(set);
      columns.push_back({std::string(c.Name) + "_" + (set == chIso8859_1 ? "ISO" : setName),
                         std::string(c.Decl) + " CHARACTER SET " + setName, c, set, false});
    }
  }
  // Longer than a UTF8 message's 8,191 characters: its values are read up
  // to that length (the server refuses a longer one there, a known fault).
  TColumn longText{"LONGW", "VARCHAR(32765) CHARACTER SET WIN1252", fText, 0, 0, 0, 8191, false, SQL_VARCHAR, 32765, 0};
  columns.push_back({"LONGW", longText.Decl, longText, chWin1252, true});
  TColumn heapBytes{"OCT300", "CHAR(300) CHARACTER SET OCTETS", fBinary, 0, 0, 0, 300, true, SQL_BINARY, 300, 0};
  columns.push_back({"OCT300", heapBytes.Decl, heapBytes, chUtf8, false});
  return columns;
}

// The type columns of a catalog row (SQLColumns or SQLProcedureColumns):
// DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS,
// NUM_PREC_RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH as text.
struct TTypeColumns {
  std::vector<std::string> Values;
  static const char* Name(std::size_t i) {
    static const char* const names[] = {"DATA_TYPE",      "TYPE_NAME",     "COLUMN_SIZE",
                                        "BUFFER_LENGTH",  "DECIMAL_DIGITS", "NUM_PREC_RADIX",
                                        "SQL_DATA_TYPE",  "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH"};
    return names[i];
  }
  long long Number(std::size_t i, long long absent = -1) const {
    return Values[i] == "<NULL>" ? absent : std::stoll(Values[i]);
  }
  int DataType() const { return static_cast<int>(Number(0)); }
  long long ColumnSize() const { return Number(2); }
  long long BufferLength() const { return Number(3, 0); }
  long long DecimalDigits() const { return Number(4, 0); }
  long long CharOctetLength() const { return Number(8); }
  std::string Text() const {
    std::string text;
    for (std::size_t i = 0; i < Values.size(); ++i) text += std::string(i ? ", " : "") + Name(i) + " " + Values[i];
    return text;
  }
};

// The description of a query's column.
struct TColumnDescription {
  SQLSMALLINT Type = 0, Digits = 0;
  SQLULEN Size = 0;
  SQLLEN Display = 0, Length = 0, Octets = 0, Precision = 0, Scale = 0;
  std::string TypeName;
};

bool IsCharacterOrBinary(int type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return true;
    default: return false;
  }
}
bool IsNumberType(int type) {
  switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIGINT:
    case SQL_TINYINT: return true;
    default: return false;
  }
}
// A text type and its wide form are one type to a marker.
int Narrow(int type) {
  switch (type) {
    case SQL_WCHAR: return SQL_CHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    default: return type;
  }
}
// The bytes a character of the set takes at most on a connection of it.
int ConnectionBytesPerChar(TCharset cs) { return cs == chUtf8 ? 4 : 1; }

const char* const GroupQuery = "a query's descriptors against SQLColumns";
const char* const GroupProcedureColumns = "SQLProcedureColumns against SQLColumns";
const char* const GroupCallMarkers = "SQLDescribeParam of {call} against SQLColumns";
const char* const GroupExecuteMarkers = "SQLDescribeParam of EXECUTE PROCEDURE against SQLColumns";
const char* const GroupSizes = "sizes against the longest text";
const char* const GroupReading = "reading the values";

struct TDifference {
  std::string Group, Text;
};

class TRun {
 public:
  std::vector<TDifference> Differences;
  std::map<std::string, int> CasesPerGroup;
  std::string Broken;
  int64_t NextId = 0;  // the last key written

  void Run() {
    const std::vector<TDescribed> columns = DescribedColumns();
    std::string why = MakeSchema(columns);
    if (!why.empty()) {
      Broken = "making the table and procedure: " + why;
      return;
    }
    const std::vector<uint64_t> seeds = Seeds();
    for (TCharset cs : AllSets) {
      TOdbcSession session;
      const ::testing::AssertionResult connected =
          session.ConnectString(std::string("Character Set=") + CharsetName(cs));
      if (!connected) {
        Broken = std::string("connect ") + CharsetName(cs) + ": " + connected.message();
        break;
      }
      std::unique_ptr<IscClient::TIscConnection> isc;
      try {
        isc = std::make_unique<IscClient::TIscConnection>(
            FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(), FirebirdTestServer::Password(),
            CharsetName(cs));
      } catch (const std::exception& e) {
        Broken = e.what();
        break;
      }
      const std::string on = std::string("connection ") + CharsetName(cs);
      std::map<std::string, TTypeColumns> catalog, parameters;
      if (!CatalogRows(session, true, catalog, on) || !CatalogRows(session, false, parameters, on)) break;
      std::vector<TColumnDescription> described;
      if (!DescribeQuery(session, columns, described, on)) break;
      std::vector<std::pair<bool, TColumnDescription>> callMarkers, executeMarkers;
      DescribeMarkers(session, "{call " + std::string(Procedure) + "(" + Markers(2 * columns.size()) + ")}",
                      2 * columns.size(), callMarkers);
      DescribeMarkers(session, "EXECUTE PROCEDURE " + std::string(Procedure) + "(" + Markers(columns.size()) + ")",
                      columns.size(), executeMarkers);
      for (std::size_t k = 0; k < columns.size(); ++k) {
        const TDescribed& column = columns[k];
        const std::string where = on + ", " + column.Name + " (" + column.Decl + ")";
        const auto row = catalog.find("C_" + column.Name);
        if (row == catalog.end()) {
          Record(GroupQuery, where + ": no SQLColumns row");
          continue;
        }
        const TTypeColumns& oracle = row->second;
        CompareQuery(where, oracle, described[k]);
        for (const char* prefix : {"I_", "O_"}) {
          const auto parameter = parameters.find(prefix + column.Name);
          if (parameter == parameters.end()) {
            Record(GroupProcedureColumns, where + ": no SQLProcedureColumns row " + prefix + column.Name);
          } else if (parameter->second.Values != oracle.Values) {
            Record(GroupProcedureColumns, where + ", parameter " + prefix + column.Name + ":\n    procedure: " +
                                              parameter->second.Text() + "\n    column:    " + oracle.Text());
          } else {
            Record(GroupProcedureColumns, "");
          }
        }
        // The server describes (and sends) a text longer than its message
        // carries cut there, as a query describes such a value.
        const long long markerSize = column.Cut ? std::min<long long>(oracle.ColumnSize(),
                                                                      32765 / ConnectionBytesPerChar(cs))
                                                : oracle.ColumnSize();
        CompareMarker(GroupCallMarkers, where + ", input marker", oracle, markerSize, callMarkers[k]);
        CompareMarker(GroupCallMarkers, where + ", output marker", oracle, markerSize,
                      callMarkers[columns.size() + k]);
        CompareMarker(GroupExecuteMarkers, where, oracle, markerSize, executeMarkers[k]);
        for (uint64_t seed : seeds) {
          // Types other than text on the connection of the database's set.
          if (!IsTextual(column.Base.Family) && cs != chUtf8) continue;
          TCombo combo{seed, column.Set, cs, FirebirdTestServer::DatabasePath()};
          std::mt19937_64 rng(seed * 1000003u + k * 31u + static_cast<unsigned>(cs));
          CompareSizes(where + ", seed " + std::to_string(seed), session, *isc, column, combo, rng, oracle,
                       described[k]);
        }
      }
    }
    DropSchema();
  }

 private:
  void Record(const char* group, const std::string& difference) {
    ++CasesPerGroup[group];
    if (!difference.empty()) Differences.push_back({group, difference});
  }

  static std::string Markers(std::size_t n) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += i ? ", ?" : "?";
    return list;
  }

  std::string MakeSchema(const std::vector<TDescribed>& columns) {
    DropSchema();
    std::string table = std::string("CREATE TABLE ") + Table + " (ID INTEGER NOT NULL PRIMARY KEY";
    std::string inputs, outputs;
    for (const TDescribed& c : columns) {
      table += ", C_" + c.Name + " " + c.Decl;
      inputs += std::string(inputs.empty() ? "" : ", ") + "I_" + c.Name + " " + c.Decl;
      outputs += std::string(outputs.empty() ? "" : ", ") + "O_" + c.Name + " " + c.Decl;
    }
    table += ")";
    try {
      IscClient::TIscConnection c(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(),
                                  FirebirdTestServer::Password(), "UTF8");
      c.Execute(table);
      c.Execute(std::string("CREATE PROCEDURE ") + Procedure + " (" + inputs + ") RETURNS (" + outputs +
                ") AS BEGIN SUSPEND; END");
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  static void DropSchema() {
    try {
      IscClient::TIscConnection c(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(),
                                  FirebirdTestServer::Password(), "UTF8");
      c.ExecuteEach({std::string("DROP PROCEDURE ") + Procedure});
      c.ExecuteEach({std::string("DROP TABLE ") + Table});
    } catch (const std::exception&) {
    }
  }

  // The type columns of every SQLColumns row of the table (by column name)
  // or SQLProcedureColumns row of the procedure (by parameter name).
  bool CatalogRows(TOdbcSession& session, bool columns, std::map<std::string, TTypeColumns>& rows,
                   const std::string& on) {
    TOdbcStatement st(session);
    const SQLRETURN rc =
        columns ? SQLColumns(st, nullptr, 0, nullptr, 0, Text(Table), SQL_NTS, nullptr, 0)
                : SQLProcedureColumns(st, nullptr, 0, nullptr, 0, Text(Procedure), SQL_NTS, nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) {
      Broken = on + (columns ? ": SQLColumns: " : ": SQLProcedureColumns: ") + st.Diag();
      return false;
    }
    // Positions of the type columns (1-based) in each result.
    const SQLUSMALLINT first = columns ? 5 : 6;
    const SQLUSMALLINT positions[] = {first,
                                      static_cast<SQLUSMALLINT>(first + 1),
                                      static_cast<SQLUSMALLINT>(first + 2),
                                      static_cast<SQLUSMALLINT>(first + 3),
                                      static_cast<SQLUSMALLINT>(first + 4),
                                      static_cast<SQLUSMALLINT>(first + 5),
                                      static_cast<SQLUSMALLINT>(first + 9),
                                      static_cast<SQLUSMALLINT>(first + 10),
                                      static_cast<SQLUSMALLINT>(first + 11)};
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      const std::string name = st.ColumnText(4);
      TTypeColumns& row = rows[name];
      for (SQLUSMALLINT position : positions) row.Values.push_back(st.ColumnText(position));
    }
    return true;
  }

  static TColumnDescription DescribeColumn(SQLHSTMT st, SQLUSMALLINT column) {
    TColumnDescription d;
    SQLCHAR name[128] = {0};
    SQLSMALLINT nameLength = 0, nullable = 0;
    SQLDescribeCol(st, column, name, sizeof name, &nameLength, &d.Type, &d.Size, &d.Digits, &nullable);
    SQLColAttribute(st, column, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &d.Display);
    SQLColAttribute(st, column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &d.Length);
    SQLColAttribute(st, column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &d.Octets);
    SQLColAttribute(st, column, SQL_DESC_PRECISION, nullptr, 0, nullptr, &d.Precision);
    SQLColAttribute(st, column, SQL_DESC_SCALE, nullptr, 0, nullptr, &d.Scale);
    char typeName[128] = {0};
    SQLColAttribute(st, column, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, nullptr, nullptr);
    d.TypeName = typeName;
    return d;
  }

  bool DescribeQuery(TOdbcSession& session, const std::vector<TDescribed>& columns,
                     std::vector<TColumnDescription>& described, const std::string& on) {
    std::string list;
    for (const TDescribed& c : columns) list += std::string(list.empty() ? "" : ", ") + "C_" + c.Name;
    TOdbcStatement st(session);
    if (!SQL_SUCCEEDED(SQLPrepare(st, Text("SELECT " + list + " FROM " + Table), SQL_NTS))) {
      Broken = on + ": SQLPrepare: " + st.Diag();
      return false;
    }
    for (std::size_t k = 0; k < columns.size(); ++k)
      described.push_back(DescribeColumn(st, static_cast<SQLUSMALLINT>(k + 1)));
    return true;
  }

  // SQLDescribeParam of each of the count markers of sql, prepared.
  static void DescribeMarkers(TOdbcSession& session, const std::string& sql, std::size_t count,
                              std::vector<std::pair<bool, TColumnDescription>>& markers) {
    markers.assign(count, {false, TColumnDescription()});
    TOdbcStatement st(session);
    if (!SQL_SUCCEEDED(SQLPrepare(st, Text(sql), SQL_NTS))) return;
    for (std::size_t k = 0; k < count; ++k) {
      TColumnDescription& d = markers[k].second;
      SQLSMALLINT nullable = 0;
      markers[k].first = SQL_SUCCEEDED(
          SQLDescribeParam(st, static_cast<SQLUSMALLINT>(k + 1), &d.Type, &d.Size, &d.Digits, &nullable));
    }
  }

  void CompareQuery(const std::string& where, const TTypeColumns& oracle, const TColumnDescription& d) {
    std::ostringstream out;
    const int type = oracle.DataType();
    auto expect = [&](const char* what, long long have, long long want) {
      if (have != want) out << "\n    " << what << " " << have << ", SQLColumns " << want;
    };
    expect("SQLDescribeCol type", d.Type, type);
    expect("SQLDescribeCol size", static_cast<long long>(d.Size), oracle.ColumnSize());
    expect("SQLDescribeCol digits", d.Digits, oracle.DecimalDigits());
    expect("SQL_DESC_OCTET_LENGTH (BUFFER_LENGTH)", d.Octets, oracle.BufferLength());
    if (IsCharacterOrBinary(type)) {
      expect("SQL_DESC_OCTET_LENGTH (CHAR_OCTET_LENGTH)", d.Octets, oracle.CharOctetLength());
      expect("SQL_DESC_LENGTH", d.Length, oracle.ColumnSize());
    }
    if (IsNumberType(type)) expect("SQL_DESC_PRECISION", d.Precision, oracle.ColumnSize());
    if (type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP)
      expect("SQL_DESC_PRECISION (fraction digits)", d.Precision, oracle.DecimalDigits());
    if (type == SQL_NUMERIC || type == SQL_DECIMAL) expect("SQL_DESC_SCALE", d.Scale, oracle.DecimalDigits());
    if (d.TypeName != oracle.Values[1])
      out << "\n    SQL_DESC_TYPE_NAME " << d.TypeName << ", SQLColumns " << oracle.Values[1];
    Record(GroupQuery, out.str().empty() ? "" : where + ":" + out.str());
  }

  void CompareMarker(const char* group, const std::string& where, const TTypeColumns& oracle, long long size,
                     const std::pair<bool, TColumnDescription>& marker) {
    if (!marker.first) {
      Record(group, where + ": SQLDescribeParam failed");
      return;
    }
    const TColumnDescription& d = marker.second;
    std::ostringstream out;
    if (Narrow(d.Type) != Narrow(oracle.DataType()))
      out << "\n    type " << d.Type << ", SQLColumns " << oracle.DataType();
    if (static_cast<long long>(d.Size) != size) out << "\n    size " << d.Size << ", expected " << size;
    if (d.Digits != oracle.DecimalDigits())
      out << "\n    digits " << d.Digits << ", SQLColumns " << oracle.DecimalDigits();
    Record(group, out.str().empty() ? "" : where + ":" + out.str());
  }

  // The values of a column's edges (and of the 17- and 24-character texts
  // of a FLOAT and a DOUBLE) and random ones of the seed, written by the
  // client library; read as text and bytes through the driver, each read's
  // length against the sizes.
  void CompareSizes(const std::string& where, TOdbcSession& session, IscClient::TIscConnection& isc,
                    const TDescribed& column, const TCombo& combo, std::mt19937_64& rng, const TTypeColumns& oracle,
                    const TColumnDescription& d) {
    std::vector<TLogical> values = Generate(column.Base, combo, rng, RandomValues());
    if (column.Base.Family == fFloat)
      for (float f : {-0.0000123456789f, -1.17549435e-38f, -3.40282347e38f})
        values.push_back(OfValue(TIscValue::OfReal(TIscKind::Float, f)));
    if (column.Base.Family == fDouble)
      for (double f : {-0.000012345678901234567, -2.2250738585072014e-308, -1.7976931348623157e308})
        values.push_back(OfValue(TIscValue::OfReal(TIscKind::Double, f)));
    // Rows of keys of their own: nothing is deleted (a table whose old
    // record versions the server's garbage collector holds cannot be
    // dropped at once).
    const int64_t first = NextId + 1;
    std::vector<std::vector<TIscValue>> rows;
    for (const TLogical& value : values) rows.push_back({TIscValue::OfExact(++NextId, 0), value.Value});
    const std::string range = " WHERE ID BETWEEN " + std::to_string(first) + " AND " + std::to_string(NextId);
    const std::string name = "C_" + column.Name;
    try {
      isc.Insert(std::string("INSERT INTO ") + Table + " (ID, " + name + ") VALUES (?, ?)", rows);
    } catch (const std::exception& e) {
      Record(GroupReading, where + ": the client library's write: " + e.what());
      return;
    }
    const bool binary = IsBinary(column.Base.Family);
    const bool text = IsText(column.Base.Family);
    long long maxText = 0, maxBytes = 0;
    std::string longest;
    TOdbcStatement st(session);
    // The column twice: its text and its UTF-16 text (a value reads once).
    if (!st.Exec("SELECT " + name + ", " + name + " FROM " + Table + range + " ORDER BY ID")) {
      Record(GroupReading, where + ": " + st.Diag());
      return;
    }
    std::vector<char> buffer(400000);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      SQLLEN bytes = 0;
      SQLRETURN rc = SQLGetData(st, 1, binary ? SQL_C_BINARY : SQL_C_CHAR, buffer.data(),
                                static_cast<SQLLEN>(buffer.size()), &bytes);
      if (rc != SQL_SUCCESS) {
        Record(GroupReading, where + ": SQLGetData(" + (binary ? "SQL_C_BINARY" : "SQL_C_CHAR") + ") returned " +
                                 std::to_string(rc) + ": " + st.Diag());
        continue;
      }
      if (bytes == SQL_NULL_DATA) continue;
      long long characters = bytes;
      if (binary) {
        characters = 2 * bytes;  // its text: two hexadecimal digits a byte
      } else if (text) {
        // Characters: the code points of its UTF-16 text.
        SQLLEN wideBytes = 0;
        rc = SQLGetData(st, 2, SQL_C_WCHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &wideBytes);
        if (rc != SQL_SUCCESS || wideBytes < 0) {
          Record(GroupReading, where + ": SQLGetData(SQL_C_WCHAR) returned " + std::to_string(rc) + ": " + st.Diag());
          continue;
        }
        const auto* units = reinterpret_cast<const SQLWCHAR*>(buffer.data());
        characters = 0;
        for (SQLLEN i = 0; i < wideBytes / 2; ++i)
          if (units[i] < 0xDC00 || units[i] > 0xDFFF) ++characters;
      } else {
        if (characters > maxText) longest.assign(buffer.data(), static_cast<std::size_t>(bytes));
      }
      Record(GroupReading, "");
      maxText = std::max(maxText, characters);
      maxBytes = std::max<long long>(maxBytes, bytes);
    }
    SQLCloseCursor(st);
    std::ostringstream out;
    auto covers = [&](const char* what, long long size, long long needed) {
      if (size < needed) out << "\n    " << what << " " << size << " < " << needed;
    };
    const int type = oracle.DataType();
    covers(binary ? "SQL_DESC_DISPLAY_SIZE, the longest hexadecimal text" : "SQL_DESC_DISPLAY_SIZE, the longest text",
           d.Display, maxText);
    if (IsCharacterOrBinary(type)) {
      const long long units = binary ? maxBytes : maxText;
      covers("SQLDescribeCol size", static_cast<long long>(d.Size), units);
      covers("SQL_DESC_LENGTH", d.Length, units);
      covers("COLUMN_SIZE", oracle.ColumnSize(), units);
      covers("SQL_DESC_OCTET_LENGTH", d.Octets, maxBytes);
      covers("BUFFER_LENGTH", oracle.BufferLength(), maxBytes);
      covers("CHAR_OCTET_LENGTH", oracle.CharOctetLength(), maxBytes);
    }
    // Exact numbers and BIGINT come as text by default: their octet length
    // is their text's.
    if (type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_BIGINT) {
      covers("SQL_DESC_OCTET_LENGTH", d.Octets, maxText);
      covers("BUFFER_LENGTH", oracle.BufferLength(), maxText);
    }
    Record(GroupSizes, out.str().empty() ? ""
                                         : where + " (" + std::to_string(values.size()) + " values" +
                                               (longest.empty() ? "" : ", longest '" + longest + "'") + "):" +
                                               out.str());
  }
};

class DifferentialDescriptions : public ::testing::Test {
 protected:
  static TRun& Run() {
    static TRun run;
    static bool done = false;
    if (!done) {
      done = true;
      const auto start = std::chrono::steady_clock::now();
      run.Run();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("differential descriptions: %.1f s, %zu differences\n", seconds, run.Differences.size());
      for (const auto& group : run.CasesPerGroup) std::printf("  %-60s %d cases\n", group.first.c_str(), group.second);
      const std::string report = FirebirdTestServer::Env("BRELIX_DIFF_REPORT", "");
      if (!report.empty())
        if (FILE* out = std::fopen((report + ".descriptions").c_str(), "w")) {
          for (const TDifference& d : run.Differences) std::fprintf(out, "[%s] %s\n", d.Group.c_str(), d.Text.c_str());
          std::fclose(out);
        }
    }
    return run;
  }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }

  static void ExpectGroupAgrees(const std::string& group) {
    TRun& run = Run();
    ASSERT_TRUE(run.Broken.empty()) << run.Broken;
    ASSERT_GT(run.CasesPerGroup[group], 0) << group << " compared nothing";
    int shown = 0, count = 0;
    std::string text;
    for (const TDifference& d : run.Differences) {
      if (d.Group != group) continue;
      ++count;
      if (shown++ < 40) text += d.Text + "\n";
    }
    EXPECT_EQ(count, 0) << count << " differences in " << group << " (of " << run.CasesPerGroup[group]
                        << " cases):\n" << text;
  }
};

TEST_F(DifferentialDescriptions, QueryDescribesAsTheCatalog) { ExpectGroupAgrees(GroupQuery); }
TEST_F(DifferentialDescriptions, ProcedureColumnsDescribeAsColumns) { ExpectGroupAgrees(GroupProcedureColumns); }
TEST_F(DifferentialDescriptions, CallMarkersDescribeAsColumns) { ExpectGroupAgrees(GroupCallMarkers); }
TEST_F(DifferentialDescriptions, ExecuteProcedureMarkersDescribeAsColumns) {
  ExpectGroupAgrees(GroupExecuteMarkers);
}
TEST_F(DifferentialDescriptions, EverySizeCoversTheLongestText) { ExpectGroupAgrees(GroupSizes); }
TEST_F(DifferentialDescriptions, EveryValueReads) { ExpectGroupAgrees(GroupReading); }

}  // namespace

}  // namespace differential_descriptions_test
