// SQLSTATE values of the driver.
//
// A diagnostic record carries a TSQLState; the five-character text is
// chosen only when the application reads the record, by the ODBC version
// that applies to the handle. The enumeration order carries meaning:
// ssSuccess (no state), then the 01xxx warnings (ordinals 1..14), then the
// no-data state ss02000 (15) and the errors, each group in the alphabetical
// order of the ODBC 3.x codes. Records are kept sorted by this order.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

enum TSQLState : std::uint8_t {
  ssSuccess,  // 0
  ss01000,
  ss01001,
  ss01002,
  ss01003,
  ss01004,
  ss01006,
  ss01007,
  ss01S00,
  ss01S01,
  ss01S02,  // 10
  ss01S06,
  ss01S07,
  ss01S08,
  ss01S09,
  ss02000,
  ss07001,
  ss07002,
  ss07005,
  ss07006,
  ss07009,  // 20
  ss07S01,
  ss08001,
  ss08002,
  ss08003,
  ss08004,
  ss08007,
  ss08S01,
  ss21S01,
  ss21S02,
  ss22001,  // 30
  ss22002,
  ss22003,
  ss22007,
  ss22008,
  ss22012,
  ss22015,
  ss22018,
  ss22019,
  ss22025,
  ss22026,  // 40
  ss23000,
  ss24000,
  ss25000,
  ss25S01,
  ss25S02,
  ss25S03,
  ss28000,
  ss34000,
  ss3C000,
  ss3D000,  // 50
  ss3F000,
  ss40001,
  ss40002,
  ss40003,
  ss42000,
  ss42S01,
  ss42S02,
  ss42S11,
  ss42S12,
  ss42S21,  // 60
  ss42S22,
  ss42S23,
  ss44000,
  ssHY000,
  ssHY001,
  ssHY003,
  ssHY004,
  ssHY007,
  ssHY008,
  ssHY009,  // 70
  ssHY010,
  ssHY011,
  ssHY012,
  ssHY013,
  ssHY014,
  ssHY015,
  ssHY016,
  ssHY017,
  ssHY018,
  ssHY019,  // 80
  ssHY020,
  ssHY021,
  ssHY024,
  ssHY090,
  ssHY091,
  ssHY092,
  ssHY095,
  ssHY096,
  ssHY097,
  ssHY098,  // 90
  ssHY099,
  ssHY100,
  ssHY101,
  ssHY103,
  ssHY104,
  ssHY105,
  ssHY106,
  ssHY107,
  ssHY108,
  ssHY109,  // 100
  ssHY110,
  ssHY111,
  ssHYC00,
  ssHYT00,
  ssHYT01,
  ssIM001,
  ssIM002,
  ssIM003,
  ssIM004,
  ssIM005,  // 110
  ssIM006,
  ssIM007,
  ssIM008,
  ssIM009,
  ssIM010,
  ssIM011,
  ssIM012,
  ssIM013,
  ssIM014,
  ssIM015,  // 120
};

// Number of TSQLState values.
constexpr int SQLStateCount = 121;
// The last warning ordinal (ss01S09) and the no-data state.
constexpr TSQLState ssLastWarning = ss01S09;

struct TSQLStateInfo {
  const char* ODBC2State;   // the ODBC 2.x code when it differs, else empty
  const char* ODBC3State;   // the ODBC 3.x code (empty only for ssSuccess)
  const char* DefaultText;  // shown when a record carries no message
};

namespace ODBC_Errors {

// The row of a state (every value of the enumeration has one).
const TSQLStateInfo& SQLStateInfos(TSQLState state);
// The SQLSTATE text for an application of the given ODBC version: the 2.x
// code for versions 2 and below when the state has one, else the 3.x code.
std::string GetSQLStateText(TSQLState state, std::int32_t odbcVersion);
// The message shown for a record of this state without a message of its own.
std::string GetSQLStateDefaultText(TSQLState state);
// Warnings (01xxx) and errors; ssSuccess is neither.
inline bool IsWarningState(TSQLState state) { return state >= ss01000 && state <= ssLastWarning; }
inline bool IsErrorState(TSQLState state) { return state > ssLastWarning; }

// The state an application sees for a server error whose SQL-standard
// SQLSTATE is sqlState: the state with that 3.x code when the driver has one
// (an error state only); otherwise by class: 08 connection failure (08S01),
// 23 integrity (23000), 28 credentials (28000), 40 transaction rollback
// (40001), 42 syntax or access (42000). Anything else, and a text that is
// not five characters, gives fallback.
TSQLState ServerErrorState(const std::string& sqlState, TSQLState fallback);

// The state and native error under which an exception is recorded: a
// failed allocation (std::bad_alloc, std::length_error) is HY001; for the
// data-access library's error (EJWError) the native error is its code and
// the state ServerErrorState of its SQLSTATE; any other exception keeps
// fallback and native error 0.
TSQLState ExceptionState(const std::exception& error, TSQLState fallback, std::int32_t& nativeError);

}  // namespace ODBC_Errors
