// SQLSTATE table, text arguments, return-code rule, type-code checks,
// driver version text and the driver's format settings.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "base/QsTypes.h"

#include "driver/ODBC_Api.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Errors.h"
#include "driver/ODBC_Types.h"

namespace {

// Checks the driver helpers that need no handle, largely by running tables of inputs against
// expected results. The state tests cover the way from a server state or exception to an ODBC
// state, then to its 2.x or 3.x code, its text and its return code. The text tests fix how
// lengths, null pointers and short buffers are treated on the way in and out. The tests share no
// fixture and can run in any order.
TEST(ODBCErrors, ServerStatesMapToOdbcStates) {
  struct TCase {
    const char* Server;
    TSQLState Expected;
  } cases[] = {
      {"23000", ss23000}, {"23505", ss23000}, {"40001", ss40001}, {"40P01", ss40001}, {"42S02", ss42S02},
      {"42S22", ss42S22}, {"42S01", ss42S01}, {"42000", ss42000}, {"42501", ss42000}, {"22001", ss22001},
      {"22003", ss22003}, {"22012", ss22012}, {"22018", ss22018}, {"08006", ss08S01}, {"08003", ss08003},
      {"28000", ss28000}, {"HY008", ssHY008}, {"HYT00", ssHYT00}, {"2F000", ssHY000}, {"01000", ssHY000},
      {"", ssHY000},      {"4200", ssHY000},
  };
  // The second argument is the fallback: "2F000", "01000", the empty text and the four-character
  // "4200" all come back as ssHY000. Several server codes fold into one state, such as 23505 into
  // ss23000 and 40P01 into ss40001.
  for (const TCase& c : cases) EXPECT_EQ(ODBC_Errors::ServerErrorState(c.Server, ssHY000), c.Expected) << c.Server;
  // Starts at 7 so that the 0 below shows the call resetting the native code for an exception that
  // carries none.
  std::int32_t native = 7;
  EXPECT_EQ(ODBC_Errors::ExceptionState(std::runtime_error("x"), ssHY000, native), ssHY000);
  EXPECT_EQ(native, 0);
  // This exception brings its own code and server state: 23000 wins over the fallback, and -803
  // passes through unchanged.
  EXPECT_EQ(ODBC_Errors::ExceptionState(EJWError(-803, "dup", "23000"), ssHY000, native), ss23000);
  EXPECT_EQ(native, -803);
}

TEST(ODBCErrors, TableOrderFollowsTheCodes) {
  // Ordinals 1..14 are the 01xxx warnings, 15 is 02000, and past ssSuccess
  // the 3.x codes stand in ascending order: records sort by this order.
  EXPECT_STREQ(ODBC_Errors::SQLStateInfos(ssSuccess).ODBC3State, "");
  // Starts at 1, since ssSuccess has an empty code and would fail the length check.
  for (int ordinal = 1; ordinal < SQLStateCount; ++ordinal) {
    auto state = static_cast<TSQLState>(ordinal);
    std::string code = ODBC_Errors::SQLStateInfos(state).ODBC3State;
    ASSERT_EQ(code.size(), 5u) << ordinal;
    // Tests both directions: a code up to ordinal 14 must begin with 01, and one from 15 on must
    // not.
    EXPECT_EQ(code.compare(0, 2, "01") == 0, ordinal <= 14) << code;
    if (ordinal > 1) {
      // The comparison is strict, so a duplicated 3.x code fails as well as a misplaced one.
      EXPECT_LT(std::string(ODBC_Errors::SQLStateInfos(static_cast<TSQLState>(ordinal - 1)).ODBC3State), code);
    }
  }
  EXPECT_EQ(ODBC_Errors::GetSQLStateText(ss02000, 3), "02000");
  EXPECT_EQ(static_cast<int>(ss02000), 15);
  // A state inserted before ssIM015 shifts this ordinal, so adding one means updating the number
  // here.
  EXPECT_EQ(static_cast<int>(ssIM015), 120);
}

TEST(ODBCErrors, TwoAndThreeCodesAndTexts) {
  struct Case {
    TSQLState State;
    const char* V2;
    const char* V3;
    // Empty for a state without a default text; a diagnostic for it then shows just the bracketed
    // prefix.
    const char* Text;
  } cases[] = {
      {ss07005, "24000", "07005", "Prepared statement not a cursor-specification"},
      {ss22007, "22008", "22007", "Invalid datetime format"},
      {ssHY018, "70100", "HY018", "Server declined cancel request"},
      {ssHY019, "22003", "HY019", "Non-character and non-binary data sent in pieces"},
      {ssHY024, "S1009", "HY024", "Invalid attribute value"},
      {ss01001, "01S04", "01001", "Cursor operation conflict"},
      {ssHY000, "S1000", "HY000", "General error"},
      {ss07009, "S1002", "07009", "Invalid descriptor index"},
      {ssHY007, "S1010", "HY007", "Associated statement is not prepared"},
      {ss42000, "37000", "42000", "Syntax error or access violation"},
      {ssHY013, "HY013", "HY013", "Memory management error"},
      {ssHY014, "HY014", "HY014", "Limit on the number of handles exceeded"},
      {ssIM001, "IM001", "IM001", "Driver does not support this function"},
      {ssIM004, "IM004", "IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},
      {ss01004, "01004", "01004", "String data, right-truncated"},
      {ss42S23, "S0023", "42S23", ""},
      {ssHY108, "S1108", "HY108", ""},
      {ss02000, "02000", "02000", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ODBC_Errors::GetSQLStateText(c.State, 2), c.V2) << c.V3;
    // Versions 1 and 2 choose the 2.x code, 3 and 380 (SQL_OV_ODBC3_80) the 3.x code. For ss07005
    // that is 24000 against 07005.
    EXPECT_EQ(ODBC_Errors::GetSQLStateText(c.State, 1), c.V2) << c.V3;
    EXPECT_EQ(ODBC_Errors::GetSQLStateText(c.State, 3), c.V3);
    EXPECT_EQ(ODBC_Errors::GetSQLStateText(c.State, 380), c.V3);
    EXPECT_EQ(ODBC_Errors::GetSQLStateDefaultText(c.State), c.Text) << c.V3;
  }
}

TEST(ODBCApi, StateToReturnCode) {
  EXPECT_EQ(ODBC_Api::StateToReturnCode(ssSuccess), SQL_SUCCESS);
  EXPECT_EQ(ODBC_Api::StateToReturnCode(ss01000), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ODBC_Api::StateToReturnCode(ss01S09), SQL_SUCCESS_WITH_INFO);
  // ss02000 is the first ordinal past the warnings, and it gives SQL_ERROR here, not SQL_NO_DATA.
  EXPECT_EQ(ODBC_Api::StateToReturnCode(ss02000), SQL_ERROR);
  EXPECT_EQ(ODBC_Api::StateToReturnCode(ss07001), SQL_ERROR);
  EXPECT_EQ(ODBC_Api::StateToReturnCode(ssIM015), SQL_ERROR);
}

// SQL_NTS is -3, so -1 and -4 are plain bad lengths and give ssHY090. A null text is judged before
// its length: null with -1 gives ssHY009. A counted length reads across a NUL, so 5 yields all of
// "ab\0cd" where SQL_NTS stops at "ab".
TEST(ODBCTypes, ReadInputString) {
  const SQLCHAR text[] = {'a', 'b', 0, 'c', 'd'};
  struct Case {
    const SQLCHAR* Text;
    SQLINTEGER Length;
    TSQLState State;
    std::string Value;
  } cases[] = {
      {text, SQL_NTS, ssSuccess, "ab"},
      {text, 0, ssSuccess, ""},
      {text, 5, ssSuccess, std::string("ab\0cd", 5)},
      {text, 1, ssSuccess, "a"},
      {text, -1, ssHY090, ""},
      {text, -4, ssHY090, ""},
      {nullptr, 3, ssHY009, ""},
      {nullptr, -1, ssHY009, ""},
  };
  for (const Case& c : cases) {
    // The old content shows that a refused argument also leaves the output empty.
    std::string value = "old";
    EXPECT_EQ(ODBC_Types::ReadInputString(c.Text, c.Length, value), c.State) << c.Length;
    EXPECT_EQ(value, c.Value) << c.Length;
  }
}

// Ten characters need 11 bytes with the NUL, so a length of 10 keeps nine and gives ss01004. A
// length of 0 writes nothing, not even the NUL, which makes the empty text count as truncated too.
// A null buffer merely asks for the length and succeeds.
TEST(ODBCTypes, WriteOutputString) {
  struct Case {
    std::string Text;
    bool NullBuffer;
    SQLINTEGER BufferLength;
    TSQLState State;
    std::string Written;  // buffer content up to its NUL; "untouched" when nothing is written
  } cases[] = {
      {"0123456789", false, 10, ss01004, "012345678"},
      {"0123456789", false, 11, ssSuccess, "0123456789"},
      {"0123456789", false, 1, ss01004, ""},
      {"0123456789", false, 0, ss01004, "untouched"},
      {"0123456789", false, -1, ssHY090, "untouched"},
      {"0123456789", true, 5, ssSuccess, "untouched"},
      {"", false, 0, ss01004, "untouched"},
      {"", false, 4, ssSuccess, ""},
      {"", true, 0, ssSuccess, "untouched"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    std::strcpy(buffer, "untouched");
    SQLINTEGER full = -7;
    EXPECT_EQ(ODBC_Types::WriteOutputString(c.Text, c.NullBuffer ? nullptr : buffer, c.BufferLength, full), c.State)
        << c.Text << "/" << c.BufferLength;
    // The full length is reported in every case, also on truncation and on the refused length -1,
    // so a caller can size a second try.
    EXPECT_EQ(full, static_cast<SQLINTEGER>(c.Text.size()));
    EXPECT_EQ(std::string(buffer), c.Written) << c.Text << "/" << c.BufferLength;
  }
  // Nothing is written past the buffer length.
  char buffer[8];
  // The fill makes an overrun visible: with length 4 the bytes are "abc" and the NUL, and the
  // fifth must still be 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  SQLINTEGER full = 0;
  ODBC_Types::WriteOutputString("abcdefgh", buffer, 4, full);
  EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
  EXPECT_EQ(buffer[4], 'x');
}

TEST(ODBCCommon, TypeCodeChecks) {
  const SQLSMALLINT validC[] = {1, 2, 4, 5, 7, 8, 9, 10, 11, 91, 92, 93, 99, 101, 113,
                                -28, -25, -18, -15, -11, -8, -7, -6, -5, -2};
  // The refused codes lie in the gaps and just outside the ends, such as 114 after 113 and -29
  // after -28, where a wrong range bound would show.
  const SQLSMALLINT invalidC[] = {0, 3, 6, 12, 90, 94, 100, 114, -1, -3, -4, -9, -10, -12, -14, -19, -24, -29};
  for (SQLSMALLINT t : validC) EXPECT_TRUE(ODBC_Common::IsValidCType(t)) << t;
  for (SQLSMALLINT t : invalidC) EXPECT_FALSE(ODBC_Common::IsValidCType(t)) << t;
  const SQLSMALLINT validSQL[] = {-1000, -152, -150, -11, -10, -1, 1, 12, 91, 93, 101, 113};
  const SQLSMALLINT invalidSQL[] = {0, -12, -151, -153, -999, 13, 90, 94, 100, 114};
  for (SQLSMALLINT t : validSQL) EXPECT_TRUE(ODBC_Common::IsValidSQLType(t)) << t;
  for (SQLSMALLINT t : invalidSQL) EXPECT_FALSE(ODBC_Common::IsValidSQLType(t)) << t;
  // Walks the whole range rather than samples, so a code accepted by mistake between the listed
  // ones is caught.
  for (SQLSMALLINT t = -20; t <= 20; ++t) {
    bool expected = t == -10 || t == -9 || t == -8 || t == -4 || t == -3 || t == -2 || t == -1 || t == 1 || t == 12;
    EXPECT_EQ(ODBC_Common::IsCharOrBinarySQLType(t), expected) << t;
  }
  for (int t = 0; t <= 200; ++t) {
    bool expected = (t >= 7 && t <= 10) || (t >= 15 && t <= 20) || t == 153 || t == 154;
    EXPECT_EQ(ODBC_Common::IsSignedNumericDataType(t), expected) << t;
  }
}

// Major and minor take two digits each, then the third and fourth parts share four: "3.6.1" ends
// in 0100, "1.2.3.4.5" in 0304 with the fifth part dropped. A part that is no number counts as 0.
// 100 keeps its three digits, and 65537 comes out as 01, its value modulo 65536.
TEST(ODBCCommon, DriverVersionText) {
  const std::pair<const char*, const char*> cases[] = {
      {"3.6.1", "03.06.0100"}, {"12.0", "12.00.0000"},   {"1.2.3.4.5", "01.02.0304"},
      {"x.7", "00.07.0000"},   {"", "00.00.0000"},       {"100.65537", "100.01.0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(TODBCEnvironment::GetDriverVersionText(c.first), c.second) << c.first;
}

TEST(ODBCCommon, DriverFormatSettingsArePublished) {
  auto settings = ODBC_Common::DriverFormatSettings();
  EXPECT_EQ(settings->DecimalSeparator, '.');
  EXPECT_EQ(settings->ThousandSeparator, ' ');
  EXPECT_EQ(settings->DateSeparator, '-');
  EXPECT_EQ(settings->TimeSeparator, ':');
  EXPECT_EQ(settings->ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(settings->LongDateFormat, "yyyy-mmm-dd");
  EXPECT_EQ(settings->ShortTimeFormat, "hh:mm");
  EXPECT_EQ(settings->LongTimeFormat, "hh:mm:ss");
  // Index 0 is January and Sunday; the short names are in capitals, unlike the long ones.
  EXPECT_EQ(settings->ShortMonthNames[0], "JAN");
  EXPECT_EQ(settings->ShortDayNames[0], "SUN");
  EXPECT_EQ(settings->TimeAMString, "AM");
  // Long names keep their case; the process default is the driver's record.
  EXPECT_EQ(settings->LongMonthNames[0], "January");
  EXPECT_EQ(DefaultFormatSettings().ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(DefaultFormatSettings().ThousandSeparator, ' ');
}

}  // namespace
