// The SQLSTATE table: ODBC 2.x code, ODBC 3.x code and default text of every
// TSQLState, indexed by ordinal.
#include "driver/ODBC_Errors.h"

#include <new>
#include <stdexcept>

#include "base/QsTypes.h"

namespace {

// Translates driver states into SQLSTATE text, and server errors or exceptions back into driver
// states. The table drives both directions: reading a record indexes it by ordinal, while
// ServerErrorState searches its ODBC 3.x column and ExceptionState feeds that search from a caught
// exception. Rows must stand in exactly the order of TSQLState, since nothing but position links
// them: ss42S02 is 57, so row 57 must hold 42S02. A new state needs its enumerator, its row and a
// larger SQLStateCount together; a row left out at the end would hold null pointers, which the
// text functions would dereference.
const TSQLStateInfo StateTable[SQLStateCount] = {
    {"", "", ""},
    {"", "01000", "General warning"},
    {"01S04", "01001", "Cursor operation conflict"},
    {"", "01002", "Disconnect error"},
    {"", "01003", "NULL value eliminated in set function"},
    {"", "01004", "String data, right-truncated"},
    {"", "01006", "Privilege not revoked"},
    {"", "01007", "Privilege not granted"},
    {"", "01S00", "Invalid connection string attribute"},
    {"", "01S01", "Error in row"},
    {"", "01S02", "Option value changed"},
    {"", "01S06", "Attempt to fetch before the result set returned the first rowset"},
    {"", "01S07", "Fractional truncation"},
    {"", "01S08", "Error saving File DSN"},
    {"", "01S09", "Invalid keyword"},
    {"", "02000", ""},
    {"", "07001", "Wrong number of parameters"},
    {"", "07002", "COUNT field incorrect"},
    {"24000", "07005", "Prepared statement not a cursor-specification"},
    {"", "07006", "Restricted data type attribute violation"},
    {"S1002", "07009", "Invalid descriptor index"},
    {"", "07S01", "Invalid use of default parameter"},
    {"", "08001", "Client unable to establish connection"},
    {"", "08002", "Connection name in use"},
    {"", "08003", "Connection not open"},
    {"", "08004", "Server rejected the connection"},
    {"", "08007", "Connection failure during transaction"},
    {"", "08S01", "Communication link failure"},
    {"", "21S01", "Insert value list does not match column list"},
    {"", "21S02", "Degree of derived table does not match column list"},
    {"", "22001", "String data, right-truncated"},
    {"", "22002", "Indicator variable required but not supplied"},
    {"", "22003", "Numeric value out of range"},
    {"22008", "22007", "Invalid datetime format"},
    {"", "22008", "Datetime field overflow"},
    {"", "22012", "Division by zero"},
    {"", "22015", "Interval field overflow"},
    {"22005", "22018", "Invalid character value for cast specification"},
    {"", "22019", "Invalid escape character"},
    {"", "22025", "Invalid escape sequence"},
    {"", "22026", "String data, length mismatch"},
    {"", "23000", "Integrity constraint violation"},
    {"", "24000", "Invalid cursor state"},
    {"", "25000", "Invalid transaction state"},
    {"", "25S01", "Transaction state"},
    {"", "25S02", "Transaction is still active"},
    {"", "25S03", "Transaction is rolled back"},
    {"", "28000", "Invalid authorization specification"},
    {"", "34000", "Invalid cursor name"},
    {"", "3C000", "Duplicate cursor name"},
    {"", "3D000", "Invalid catalog name"},
    {"", "3F000", "Invalid schema name"},
    {"", "40001", "Serialization failure"},
    {"", "40002", "Integrity constraint violation"},
    {"", "40003", "Statement completion unknown"},
    {"37000", "42000", "Syntax error or access violation"},
    {"S0001", "42S01", "Base table or view already exists"},
    {"S0002", "42S02", "Base table or view not found"},
    {"S0011", "42S11", "Index already exists"},
    {"S0012", "42S12", "Index not found"},
    {"S0021", "42S21", "Column already exists"},
    {"S0022", "42S22", "Column not found"},
    {"S0023", "42S23", ""},
    {"", "44000", "WITH CHECK OPTION violation"},
    {"S1000", "HY000", "General error"},
    {"S1001", "HY001", "Memory allocation error"},
    {"S1003", "HY003", "Invalid application buffer type"},
    {"S1004", "HY004", "Invalid SQL data type"},
    {"S1010", "HY007", "Associated statement is not prepared"},
    {"S1008", "HY008", "Operation canceled"},
    {"S1009", "HY009", "Invalid use of null pointer"},
    {"S1010", "HY010", "Function sequence error"},
    {"S1011", "HY011", "Attribute cannot be set now"},
    {"S1012", "HY012", "Invalid transaction operation code"},
    {"", "HY013", "Memory management error"},
    {"", "HY014", "Limit on the number of handles exceeded"},
    {"", "HY015", "No cursor name available"},
    {"", "HY016", "Cannot modify an implementation row descriptor"},
    {"", "HY017", "Invalid use of an automatically allocated descriptor handle"},
    {"70100", "HY018", "Server declined cancel request"},
    {"22003", "HY019", "Non-character and non-binary data sent in pieces"},
    {"", "HY020", "Attempt to concatenate a null value"},
    {"", "HY021", "Inconsistent descriptor information"},
    {"S1009", "HY024", "Invalid attribute value"},
    {"S1090", "HY090", "Invalid string or buffer length"},
    {"S1091", "HY091", "Invalid descriptor field identifier"},
    {"S1092", "HY092", "Invalid attribute/option identifier"},
    {"", "HY095", "Function type out of range"},
    {"S1096", "HY096", "Invalid information type"},
    {"S1097", "HY097", "Column type out of range"},
    {"S1098", "HY098", "Scope type out of range"},
    {"S1099", "HY099", "Nullable type out of range"},
    {"S1100", "HY100", "Uniqueness option type out of range"},
    {"S1101", "HY101", "Accuracy option type out of range"},
    {"S1103", "HY103", "Invalid retrieval code"},
    {"S1104", "HY104", "Invalid precision or scale value"},
    {"S1105", "HY105", "Invalid parameter type"},
    {"S1106", "HY106", "Fetch type out of range"},
    {"S1107", "HY107", "Row value out of range"},
    {"S1108", "HY108", ""},
    {"S1109", "HY109", "Invalid cursor position"},
    {"S1110", "HY110", "Invalid driver completion"},
    {"S1111", "HY111", "Invalid bookmark value"},
    {"S1C00", "HYC00", "Optional feature not implemented"},
    {"S1T00", "HYT00", "Timeout expired"},
    {"", "HYT01", "Connection timeout expired"},
    {"", "IM001", "Driver does not support this function"},
    {"", "IM002", "Data source name not found and no default driver specified"},
    {"", "IM003", "Specified driver could not be loaded"},
    {"", "IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},
    {"", "IM005", "Driver's SQLAllocHandle on SQL_HANDLE_DBC failed"},
    {"", "IM006", "Driver's SQLSetConnectAttr failed"},
    {"", "IM007", "No data source or driver specified; dialog prohibited"},
    {"", "IM008", "Dialog failed"},
    {"", "IM009", "Unable to load translation DLL"},
    {"", "IM010", "Data source name too long"},
    {"", "IM011", "Driver name too long"},
    {"", "IM012", "DRIVER keyword syntax error"},
    {"", "IM013", "Trace file error"},
    {"", "IM014", "Invalid name of File DSN"},
    {"", "IM015", "Corrupt file data source"},
};

}  // namespace

namespace ODBC_Errors {

// The reference is to static storage, so it and its strings stay valid for the whole run. The
// index is not checked: state must be a declared enumerator, as the underlying byte could also
// hold 121 to 255.
const TSQLStateInfo& SQLStateInfos(TSQLState state) { return StateTable[state]; }

// For example, ss42S02 gives S0002 to a version 2 application and 42S02 to a version 3 one. The
// 2.x codes cannot be mapped back to one state: ssHY007 and ssHY010 both give S1010.
std::string GetSQLStateText(TSQLState state, std::int32_t odbcVersion) {
  const TSQLStateInfo& info = StateTable[state];
  // An empty 2.x column means the code is the same in both versions, so ss22012 gives 22012 even
  // for version 2. The test reads the first character, so the column must be an empty string, not
  // a null pointer.
  if (odbcVersion <= 2 && info.ODBC2State[0] != '\0') return info.ODBC2State;
  return info.ODBC3State;
}

// The text can be empty: ssSuccess, ss02000, ss42S23 and ssHY108 have none.
std::string GetSQLStateDefaultText(TSQLState state) { return StateTable[state].DefaultText; }

// An exact match is tried before the class, so that 42S02 stays ss42S02 instead of widening to
// ss42000. Only 3.x codes are compared, and case counts: the 2.x code S0002 gives fallback.
TSQLState ServerErrorState(const std::string& sqlState, TSQLState fallback) {
  // Without this check a short text such as 42 would pass the class test below and come back as
  // ss42000.
  if (sqlState.size() != 5) return fallback;
  // Starting at ss07001 skips success, the warnings and no-data. A server error bearing 01004
  // therefore ends at fallback and is not turned into a warning by this search.
  for (int ordinal = ss07001; ordinal < SQLStateCount; ++ordinal)
    if (sqlState == StateTable[ordinal].ODBC3State) return static_cast<TSQLState>(ordinal);
  struct TStateClass {
    const char* Class;
    TSQLState State;
  };
  // Reached only by codes without a row of their own: 23505 becomes ss23000 and 08006 becomes
  // ss08S01.
  static const TStateClass kClasses[] = {
      {"08", ss08S01}, {"23", ss23000}, {"28", ss28000}, {"40", ss40001}, {"42", ss42000},
  };
  // Only the first two characters are compared. The classes are distinct, so their order does not
  // affect the result.
  for (const TStateClass& entry : kClasses)
    if (sqlState.compare(0, 2, entry.Class) == 0) return entry.State;
  // A code such as 57014 matches neither a row nor a class. The caller's fallback is returned as
  // given, with no check that it is an error state.
  return fallback;
}

TSQLState ExceptionState(const std::exception& error, TSQLState fallback, std::int32_t& nativeError) {
  // Cleared first so that the returns for memory failures and unrecognized exceptions do not leave
  // an earlier value in the caller's variable.
  nativeError = 0;
  // Memory that could not be had (a container's size past what it can
  // hold counts too).
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr || dynamic_cast<const std::length_error*>(&error) != nullptr)
    return ssHY001;
  // The cast looks at the exception's dynamic type, so classes derived from EJWError match too.
  // Callers must pass the caught object by reference, since a copy sliced to std::exception would
  // lose the code and SQLSTATE.
  const auto* coded = dynamic_cast<const EJWError*>(&error);
  if (coded == nullptr) return fallback;
  // The native code is kept even when the SQLSTATE is unknown and the state becomes fallback.
  nativeError = coded->ErrorCode;
  return ServerErrorState(coded->SQLState, fallback);
}

}  // namespace ODBC_Errors
