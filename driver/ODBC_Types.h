// Character arguments at the ODBC interface, and the driver's enumerations.
//
// Text crosses the entry points as byte strings without code-page
// conversion; every length is a byte count. ReadInputString and
// WriteOutputString implement the one rule set for all text arguments:
// SQL_NTS, HY009/HY090 refusals, and truncation with 01004, where the full
// length is always reported.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "driver/ODBC_Errors.h"

// Which connection-string key named the data source of a connection.
enum TConnectType : std::uint8_t { ctDriver, ctDSN, ctFileDSN, ctSaveFile };

// How character columns are reported (the "String Types" key).
enum TStringTypesMode : std::uint8_t { stmDefault, stmAnsi, stmUnicode };

// The state of a statement handle (one byte).
enum TStatementState : std::uint8_t {
  ssInactive,
  ssSqlParsed,
  ssPrepared,
  ssNeedParamData,
  ssBoundParams,
  ssExecuted,
  ssParamDataAvailable,
  ssFetching,
  ssNeedColumnData,
  ssBoundColumns,
  ssFetched
};

// The cursor type of a statement.
enum TCursorType : std::uint8_t { ctForwardOnly, ctStatic, ctKeysetDriven, ctDynamic };

// The bookmark setting of a statement.
enum TUseBookmarks : std::uint8_t { ubOff, ubOn, ubVariable };

// The kind of a descriptor: explicit (allocated by the application) or one
// of the four implicit descriptors of a statement.
enum class TODBCDescriptorType : std::uint8_t { dtCustom = 0, dtARD = 1, dtAPD = 2, dtIRD = 3, dtIPD = 4 };

namespace ODBC_Types {

// Reads an input text argument. A null pointer gives HY009, a negative
// length other than SQL_NTS gives HY090 (text empty in both cases);
// SQL_NTS reads up to the first NUL, any other length exactly that many
// bytes (embedded NULs kept). ssSuccess when read.
TSQLState ReadInputString(const SQLCHAR* text, SQLINTEGER length, std::string& value);

// Writes text into an output buffer of bufferLength bytes with its NUL.
// fullLength always receives the byte length of the whole text. A null
// buffer writes nothing (ssSuccess); a negative length gives HY090; a
// length of 0 gives 01004 without writing; a text that does not fit is cut
// to bufferLength - 1 bytes plus NUL and gives 01004.
TSQLState WriteOutputString(const std::string& text, SQLPOINTER buffer, SQLINTEGER bufferLength,
                            SQLINTEGER& fullLength);

}  // namespace ODBC_Types
