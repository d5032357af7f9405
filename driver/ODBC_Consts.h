// Driver identity and the fixed tables behind SQLGetInfo and SQLGetFunctions.
//
// TODBCDriverInfo is a class object: a stateless description of a driver
// (DBMS name, description, short name, version) that the driver and the
// setup program share; a concrete driver derives from it and publishes one
// static instance. The rest of the module holds the ODBC reserved-keyword
// list and the fixed parts of the SQLGetInfo dispatch: which information
// types are answered at all, the kind of each answer, the answers that never
// depend on a connection, and the three SQLGetFunctions tables. Every table
// is a constant; nothing here changes after load.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

class TODBCDriverInfo {
 public:
  virtual ~TODBCDriverInfo() = default;
  virtual std::string GetDbmsName() const = 0;
  // "Brelix " + GetProductText.
  virtual std::string GetDescription() const;
  // GetDbmsName without blanks, ASCII letters in lower case.
  virtual std::string GetShortDbmsName() const;
  virtual std::string GetVersion() const = 0;
  // "ODBC Driver for " + GetDbmsName.
  std::string GetProductText() const;
};

// How SQLGetInfo answers an information type.
enum TInfoKind : std::uint8_t {
  ikNone,            // not answered: HYC00
  ikFixed16,         // a 16-bit constant (FixedInfoValue)
  ikFixed32,         // a 32-bit constant (FixedInfoValue)
  ikFixedText,       // a constant text (FixedInfoText)
  ikConnectionText,  // a text the export takes from the connection (name, version, user, ...)
  ikInfoString,      // GetInfoString
  ikYesNo,           // GetInfoYesNo
  ikDbms16,          // GetInfoDbmsValue, written as 16-bit
  ikDbms32,          // GetInfoDbmsValue, written as 32-bit
  ikDriver16,        // GetInfoDriverValue, written as 16-bit
  ikDriver32,        // GetInfoDriverValue, written as 32-bit
};

namespace ODBC_Consts {

// The ODBC version text the driver reports (SQL_DRIVER_ODBC_VER, SQL_DM_VER).
constexpr const char* DriverODBCVer = "03.51";

// The 235 ODBC reserved keywords in their fixed order.
const std::vector<std::string>& ReservedKeywords();
// Joins with "," the words that are not ODBC reserved keywords (exact,
// case-sensitive comparison), in their order.
void JoinKeywords(const std::vector<std::string>& words, std::string& text);

// The kind of answer of an information type.
TInfoKind GetInfoKind(SQLUSMALLINT infoType);
// The constant of an ikFixed16 / ikFixed32 type (0 for any other type).
std::uint32_t FixedInfoValue(SQLUSMALLINT infoType);
// The text of an ikFixedText type (empty for any other type).
std::string FixedInfoText(SQLUSMALLINT infoType);

// The base answers of the connection's GetInfoDriverValue (0 for types
// without one) and the constant part of GetInfoDbmsValue (0 outside
// 22 .. 173 and for types the connection computes).
std::uint32_t BaseDriverInfoValue(SQLUSMALLINT infoType);
std::uint32_t BaseDbmsInfoValue(SQLUSMALLINT infoType);

// SQLGetFunctions: SQL_API_ODBC3_ALL_FUNCTIONS fills 250 words
// (SQL_API_ODBC3_ALL_FUNCTIONS_SIZE), SQL_API_ALL_FUNCTIONS 100 entries,
// any other id one entry.
void GetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);

}  // namespace ODBC_Consts
