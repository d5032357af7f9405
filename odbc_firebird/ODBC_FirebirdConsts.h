// Fixed texts and numbers of the Firebird ODBC driver: names, the driver
// version, the reserved-word list, the SQLGetInfo answers that differ from
// the generic driver's, and the SQL_DBMS_VER text of a server version.
//
// Guarantees:
// - FormatDBMSVersion never wraps a version part: every part keeps its full
//   value (parts beyond 32 bits are clamped, never folded).
// - DbmsInfoValue answers only the information types listed in its table;
//   every other type is reported as not found.
#pragma once

#include <cstdint>
#include <string>

namespace ODBC_FirebirdConsts {

constexpr const char* DbmsName = "Firebird";
// The DBMS name reported on a connection whose client setting
// AlternateDbmsName is on (and LongTextAsLongTypes is not).
constexpr const char* CompatDbmsNameB = "MySQL";
constexpr const char* DriverVersion = "3.6.1";
// The connection character set used when the connection string names none.
constexpr const char* DefaultCharset = "UTF8";
constexpr const char* SClientLibraryNotSupported = "Client library is not supported";
// The collation query: it gives no name.
constexpr const char* DefaultCollationSQL = "select NULL";
// Appended after a LIKE operand in catalog conditions.
constexpr const char* LikeEscapeClause = " ESCAPE '\\'";
// The catalog queries' trim function.
constexpr const char* TrimFunction = "TRIM";
// Client versions (times 10000) from which the driver refuses a client.
constexpr std::int64_t FirstUnsupportedClientVersion = 60000;

// Database-type codes of the Firebird layer that the ODBC classes test.
// (The layer's own header cannot be read beside the ODBC headers, whose
// macros take some of its names; the source checks that the values agree.)
constexpr int dbtDecimal = 407;
constexpr int dbtNumeric = 408;
constexpr int dbtChar = 412;
constexpr int dbtVarchar = 413;
constexpr int dbtBinary = 414;
constexpr int dbtBlob = 416;
constexpr int dbtText = 417;
constexpr int dbtArray = 418;
// Internal data types of the Firebird layer: the fixed-length 8-bit and
// UTF-16 text kinds, time and time stamp with time zone.
constexpr int dtFixedText = 5;
constexpr int dtFixedWideText = 6;
constexpr int dtTimeWithZone = 104;
constexpr int dtTimeStampWithZone = 105;
// Sub-type of a single-precision float column.
constexpr int FloatSubType = 15;
// The driver's own SQL type code of the ARRAY row of the type information.
constexpr int SqlArrayType = -1000;

// SQL_KEYWORDS: the 344 reserved words, upper case, comma-separated.
const std::string& ReservedKeywords();
// SQL_SPECIAL_CHARACTERS: 27 characters.
const std::string& SpecialCharacters();
// The Firebird numeric SQLGetInfo answer of an information type; false when
// the type is not one the Firebird driver answers itself.
bool DbmsInfoValue(std::uint16_t infoType, std::uint32_t& value);
// SQL_DBMS_VER of a server version text: at most four "."-separated
// numbers (missing or non-numeric parts 0), each with at least two digits,
// joined as a.b.cd ("3.0.7.33374" gives "03.00.0733374"). A text holding a
// parenthesis is read from inside the parentheses.
std::string FormatDBMSVersion(const std::string& serverVersion);

}  // namespace ODBC_FirebirdConsts
