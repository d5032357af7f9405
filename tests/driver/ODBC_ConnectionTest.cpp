// The connection handle through the entry points: SQLGetInfo for every
// information type (exact values), SQLGetFunctions, connection attributes
// with their SQLSTATEs, SQLNativeSql, transactions and SQLEndTran, connecting
// with connection strings and data sources (a temporary odbc.ini read by the
// real installer library), refused keys, disconnecting, freeing a connected
// handle, and client detection.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "driver/ODBC_Api.h"
#include "tests/driver/ODBC_ConnectionTestClasses.h"
#include "tests/driver/ODBC_TempOdbcIni.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_connection_test {

using namespace ConnTest;
namespace Api = ODBC_Api;

namespace {

// The entry points take a non-const SQLCHAR pointer even for input text. The cast only changes the
// type, so the result still points at the caller's literal and must not be written through.
SQLCHAR* Text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// Gives each test a fresh environment with one unconnected connection handle, Dbc, built from the
// logging classes instead of a real database. Tests drive the entry points, then compare the
// return code, the diagnostic record and the calls collected in Log. Members outlive TearDown, so
// Log and Classes still exist while the handles are being freed.
class ODBCConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before RegisterDriver replaces it, so that TearDown can put the earlier registration
    // back. Null means that no driver was registered.
    Saved = ODBC_Common::EnvironmentClass();
    ODBC_Common::RegisterDriver(Classes);
    // A static pointer to a member of this fixture, so TearDown clears it before Log is destroyed.
    TLogODBCConnection::NextLog = &Log;
    // A fatal failure here skips the test body, but TearDown still runs; that is why it checks Env
    // for null.
    ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &Env), SQL_SUCCESS);
    // ODBC wants the version declared before a connection is allocated on the environment, so this
    // stays ahead of NewConnection. The integer travels in the pointer argument itself.
    Api::SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Dbc = NewConnection();
  }
  void TearDown() override {
    // Only the environment is freed here, whatever connections a test allocated or left open on
    // it. This must come before NextLog is cleared and the previous driver is registered again.
    if (Env != nullptr) Api::SQLFreeHandle(SQL_HANDLE_ENV, Env);
    TLogODBCConnection::NextLog = nullptr;
    // The registration is global to the process. Leaving it on Classes would keep a pointer to a
    // member of a destroyed fixture and affect the tests that follow.
    if (Saved != nullptr)
      ODBC_Common::RegisterDriver(*Saved);
    else
      ODBC_Common::UnregisterDriver();
  }

  // Each call adds another connection to the same Env, which the tests with two connections rely
  // on. A failed allocation is recorded without stopping the test.
  SQLHDBC NewConnection() {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(Api::SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc), SQL_SUCCESS);
    return dbc;
  }
  // The handle is a void pointer to the TODBCObject part, so the cast goes to that type first and
  // then down; going straight to the derived class could give a wrong address. Nothing is checked
  // at run time: use it only on handles allocated while Classes is registered.
  static TLogODBCConnection* Conn(SQLHDBC dbc) {
    return static_cast<TLogODBCConnection*>(static_cast<TODBCObject*>(dbc));
  }
  // Same two-step cast as Conn, for the environment handle.
  TODBCEnvironment* Environment() { return static_cast<TODBCEnvironment*>(static_cast<TODBCObject*>(Env)); }

  // SQLSTATE and message of record n; "no data" when there is none.
  static std::pair<std::string, std::string> Diag(SQLHANDLE handle, SQLSMALLINT n = 1,
                                                  SQLSMALLINT type = SQL_HANDLE_DBC) {
    // Five characters of SQLSTATE plus the terminator. Both buffers start zeroed, so a call that
    // fails without writing gives empty strings rather than garbage.
    SQLCHAR state[6] = {0};
    SQLCHAR message[1024] = {0};
    SQLSMALLINT length = 0;
    // Records are numbered from 1, and SQL_NO_DATA means that n is past the last one. Tests
    // compare with the text "no data" to show that a call left no record.
    if (Api::SQLGetDiagRec(type, handle, n, state, nullptr, message, sizeof message, &length) == SQL_NO_DATA)
      return {"no data", ""};
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
  }
  // Looks at the first record only; tests that expect several go through Diag with a record
  // number.
  static std::string State(SQLHANDLE handle) { return Diag(handle).first; }

  // Asks Dbc, never another handle, and accepts a truncated answer as success. Each call is also a
  // real SQLGetInfo request, so it counts in the request sequence that client detection watches.
  std::string InfoText(SQLUSMALLINT type, SQLSMALLINT* length = nullptr) {
    char buffer[512] = {0};
    SQLSMALLINT len = -1;
    EXPECT_TRUE(SQL_SUCCEEDED(Api::SQLGetInfo(Dbc, type, buffer, sizeof buffer, &len))) << type;
    if (length != nullptr) *length = len;
    return buffer;
  }

  // Hands back the raw return code so that tests can expect a failure. The output string is built
  // from the reported length, and a length left at 0 or negative gives an empty string.
  SQLRETURN DriverConnect(SQLHDBC dbc, const char* text, std::string* out = nullptr,
                          SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
    char buffer[1024] = {0};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = Api::SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, reinterpret_cast<SQLCHAR*>(buffer),
                                               sizeof buffer, &length, completion);
    if (out != nullptr) *out = std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
    return rc;
  }

  // For integer attributes the value is passed as the pointer itself, not as an address, and the
  // length argument is 0.
  SQLRETURN SetAttr(SQLINTEGER attribute, std::intptr_t value) {
    return Api::SQLSetConnectAttr(Dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  // The driver may write 32 or 64 bits into this slot. After a 32-bit write the upper half still
  // holds the prefill: on a little-endian machine an answer of 1 reads as 0xFFFFFFFF00000001, so
  // callers mask with 0xFFFFFFFF. A result of exactly -99 means that nothing was written.
  std::int64_t GetAttr(SQLINTEGER attribute, SQLRETURN* rc = nullptr) {
    std::int64_t value = -99;
    const SQLRETURN result = Api::SQLGetConnectAttr(Dbc, attribute, &value, 0, nullptr);
    if (rc != nullptr) *rc = result;
    return value;
  }

  // Registered by address, so it has to live as long as the registration does.
  TLogEnvironmentClass Classes;
  const TODBCEnvironmentClass* Saved = nullptr;
  // Shared by the logging connections of a test, so with two connections its entries do not tell
  // which one made a call.
  TServerLog Log;
  SQLHENV Env = nullptr;
  SQLHDBC Dbc = nullptr;
};

// ---- SQLGetInfo ----

enum TInfoSize { isText, is16, is32 };

// One expected SQLGetInfo answer. Size decides which member counts: Text for isText, Number for
// the two integer widths.
struct TInfoCase {
  SQLUSMALLINT Type;
  TInfoSize Size;
  std::uint32_t Number;
  const char* Text;
};

// Builds the expected answers in layers, then asks for each one and checks value and length. The
// handle is not connected, so server, user and data source come back empty.
TEST_F(ODBCConnection, GetInfoAnswersEveryType) {
  std::map<unsigned, TInfoCase> expected;
  const auto add = [&](std::initializer_list<unsigned> types, TInfoSize size, std::uint32_t number,
                       const char* text = "") {
    // A later add replaces an earlier entry for the same type, so the order of the calls below
    // matters. Type 14, for example, starts as an empty string and ends as a backslash; moving the
    // defaults further down would undo the specific answers.
    for (unsigned type : types) expected[type] = {static_cast<SQLUSMALLINT>(type), size, number, text};
  };
  const auto addRange = [&](unsigned first, unsigned last, TInfoSize size) {
    // Both ends are included: 97 to 101 adds five types.
    for (unsigned type = first; type <= last; ++type) add({type}, size, 0, size == isText ? "N" : "");
  };
  // Delegated lists first (defaults), then every non-default answer.
  add({14, 39, 40, 41, 42, 45, 89, 94}, isText, 0, "");
  add({11, 21, 27, 36, 37, 38, 73, 87, 90, 111, 113, 10002, 10003}, isText, 0, "N");
  add({22, 28, 30, 32, 33, 34, 35, 46, 74, 75, 84, 85, 88, 93, 106, 107, 114, 10005}, is16, 0);
  addRange(97, 101, is16);
  addRange(48, 72, is32);
  add({86, 91, 92, 95, 96, 102, 105, 108, 109, 110, 112, 115, 117, 119, 148, 149, 169, 170, 172, 173}, is32, 0);
  addRange(122, 134, is32);
  addRange(136, 143, is32);
  addRange(155, 165, is32);
  add({23, 24}, is16, 0);
  add({8, 26, 43, 78, 79, 80, 81, 82, 83, 120, 121, 144, 145, 146, 147, 150, 151, 153, 154, 167, 168, 10001}, is32, 0);
  // Fixed by the export.
  add({0, 1, 31, 116}, is16, 0);
  add({9, 12, 15}, is16, 1);
  add({44}, is32, 23);
  add({104, 10021, 10022, 1750}, is32, 0);
  add({118}, is32, 4);
  add({152}, is32, 3);
  add({166}, is32, 2);
  add({2, 6, 13, 16, 47, 10004}, isText, 0, "");  // no DSN, driver name, server, catalog, user, collation
  add({7}, isText, 0, "03.06.0100");
  add({17}, isText, 0, "Firebird");
  add({18}, isText, 0, "WI-V3.0.11");
  add({19, 20}, isText, 0, "Y");
  add({25, 103}, isText, 0, "N");
  add({29}, isText, 0, "\"");
  add({77, 171}, isText, 0, "03.51");
  add({10000}, isText, 0, "1992");
  // GetInfoString, GetInfoYesNo (no catalogs or schemas, procedures).
  add({14}, isText, 0, "\\");
  add({40}, isText, 0, "procedure");
  add({45}, isText, 0, "table");
  add({89}, isText, 0, "ACTIVE,ADMIN");
  add({21, 27, 38, 73, 87, 113}, isText, 0, "Y");
  // GetInfoDbmsValue.
  add({28}, is16, 4);  // mixed identifier case
  add({46, 88, 93}, is16, 3);
  add({74}, is16, 2);
  add({75}, is16, 1);
  add({48, 96, 148, 170}, is32, 3);
  add({49}, is32, 0xFFFFFF);
  add({50}, is32, 0xDF7FFF);
  add({51, 141, 143, 155, 172}, is32, 7);
  add({52}, is32, 0x1FFFFF);
  add({72, 134, 156, 157, 163, 165}, is32, 15);
  add({95}, is32, 0x1F);
  add({115}, is32, 0x7B);
  add({158}, is32, 0x1FF0);
  add({159}, is32, 0x3F);
  add({160}, is32, 0x3E07);
  add({164}, is32, 0xFF);
  add({169}, is32, 0x7F);
  // GetInfoDriverValue.
  add({23, 24}, is16, SQL_CB_CLOSE);
  add({26, 120}, is32, 2);
  // The ODBC 2 types, read off the cursor attributes: every direction but
  // the bookmark, the concurrencies SQL_ATTR_CONCURRENCY keeps (read-only,
  // values), SQLSetPos's five operations, SELECT ... FOR UPDATE, own
  // additions and updates seen.
  add({8}, is32, 0x3F);
  add({43}, is32, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
  // 31 is 1+2+4+8+16, one bit for each of the five operations.
  add({79}, is32, 31);
  add({80}, is32, SQL_PS_SELECT_FOR_UPDATE);
  add({78, 154, 10001}, is32, 1);
  add({153}, is32, SQL_PARC_NO_BATCH);
  add({81}, is32, 21);
  add({82}, is32, 88);
  add({83}, is32, SQL_SS_ADDITIONS | SQL_SS_UPDATES);
  add({121}, is32, 3);
  add({144}, is32, 0x19E47);
  add({145}, is32, 0x10FD9);
  add({146}, is32, 0x18201);
  add({147}, is32, 0xE89);
  add({150}, is32, 0xF9E4F);
  add({151}, is32, 0x11FD9);
  add({167}, is32, 0xF1E4F);
  add({168}, is32, 0x1F89);

  // The map yields the types in ascending order, so the request sequence is the same on every run.
  // That matters because the driver also reads the sequence for client detection.
  for (const auto& entry : expected) {
    const TInfoCase& c = entry.second;
    char buffer[256];
    // A nonzero fill makes an unwritten answer visible: an untouched 16-bit value would read as
    // 0x5A5A and not pass for an expected 0.
    std::memset(buffer, 0x5A, sizeof buffer);
    SQLSMALLINT length = -7;
    const SQLRETURN rc = Api::SQLGetInfo(Dbc, c.Type, buffer, sizeof buffer, &length);
    // Stops at the first refused type, since the buffer then holds nothing to compare; wrong
    // values are reported without stopping.
    ASSERT_EQ(rc, SQL_SUCCESS) << c.Type << " " << Diag(Dbc).second;
    switch (c.Size) {
      case isText:
        EXPECT_STREQ(buffer, c.Text) << c.Type;
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.Text))) << c.Type;
        break;
      case is16: {
        SQLUSMALLINT value;
        // The char buffer has no guaranteed alignment for wider types, so the value is copied out
        // instead of read through a cast pointer.
        std::memcpy(&value, buffer, sizeof value);
        EXPECT_EQ(value, c.Number) << c.Type;
        EXPECT_EQ(length, 2) << c.Type;
        break;
      }
      case is32: {
        SQLUINTEGER value;
        std::memcpy(&value, buffer, sizeof value);
        EXPECT_EQ(value, c.Number) << c.Type;
        EXPECT_EQ(length, 4) << c.Type;
        break;
      }
    }
  }
  // Everything else is not answered; the length is not written.
  for (unsigned type = 0; type <= 10100; ++type) {
    // The sweep runs through 10100, which covers the types above 10000 as well; those with an
    // expected answer were checked in the loop before.
    if (expected.count(type) != 0) continue;
    char buffer[64];
    SQLSMALLINT length = -7;
    ASSERT_EQ(Api::SQLGetInfo(Dbc, static_cast<SQLUSMALLINT>(type), buffer, sizeof buffer, &length), SQL_ERROR) << type;
    EXPECT_EQ(State(Dbc), "HYC00") << type;
    EXPECT_EQ(length, -7) << type;
  }
  // The long sweep asked for type 17 among many others and must not look like the client that gets
  // the alternate name. DetectionThroughGetInfo shows a sequence that does.
  EXPECT_FALSE(Conn(Dbc)->ClientSettings().AlternateDbmsName());
}

// Three bytes hold "03" and the terminator, while the length reports the full five characters of
// "03.51". A caller can therefore size its buffer from a truncated answer.
TEST_F(ODBCConnection, GetInfoLengthsAndTruncation) {
  char buffer[3] = {0};
  SQLSMALLINT length = 0;
  EXPECT_EQ(Api::SQLGetInfo(Dbc, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "03");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(State(Dbc), "01004");
  // A null buffer: success, the length all the same.
  EXPECT_EQ(Api::SQLGetInfo(Dbc, SQL_TXN_CAPABLE, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(Api::SQLGetInfo(Dbc, SQL_DBMS_NAME, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  // The driver manager answers SQL_ODBC_VER itself, so the driver treats it like any type it does
  // not know.
  EXPECT_EQ(Api::SQLGetInfo(Dbc, SQL_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc),
            std::make_pair(std::string("HYC00"), std::string("[Brelix][ODBC]Optional feature not implemented")));
}

// Flips the two support switches directly on the connection object and checks answers that are
// empty, "N" or 0 in the table of GetInfoAnswersEveryType. No connection is needed, as the
// switches are read on each request.
TEST_F(ODBCConnection, GetInfoFollowsCatalogAndSchemaSupport) {
  Conn(Dbc)->Catalogs = true;
  Conn(Dbc)->Schemas = true;
  EXPECT_EQ(InfoText(SQL_SCHEMA_TERM), "schema");
  EXPECT_EQ(InfoText(SQL_CATALOG_NAME_SEPARATOR), ".");
  EXPECT_EQ(InfoText(SQL_CATALOG_TERM), "database");
  EXPECT_EQ(InfoText(SQL_CATALOG_NAME), "Y");
  SQLUINTEGER usage = 0;
  // The buffer length is 0 on purpose: it is ignored for fixed-width answers, and the value is
  // written in full.
  Api::SQLGetInfo(Dbc, SQL_SCHEMA_USAGE, &usage, 0, nullptr);
  // 13 + 16 + 2 is 31, so all five low bits are set.
  EXPECT_EQ(usage, 13u + 0x10 + 2);
  Api::SQLGetInfo(Dbc, SQL_CATALOG_USAGE, &usage, 0, nullptr);
  EXPECT_EQ(usage, 13u + 0x10 + 2);
  SQLUSMALLINT location = 0;
  Api::SQLGetInfo(Dbc, SQL_CATALOG_LOCATION, &location, 0, nullptr);
  EXPECT_EQ(location, 1);
  SQLUINTEGER schema = 0;
  Api::SQLGetInfo(Dbc, SQL_CREATE_SCHEMA, &schema, 0, nullptr);
  EXPECT_EQ(schema, 3u);
  Api::SQLGetInfo(Dbc, SQL_DROP_SCHEMA, &schema, 0, nullptr);
  EXPECT_EQ(schema, 1u);
}

TEST_F(ODBCConnection, GetFunctions) {
  // The ODBC 3 form packs one bit per function, which SQL_FUNC_EXISTS picks out. The ODBC 2 form
  // further down uses one array element per function id and has 100 of them.
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  EXPECT_EQ(Api::SQLGetFunctions(Dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLGETCURSORNAME), SQL_FALSE);
  EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLCONNECT), SQL_TRUE);
  SQLUSMALLINT array[100];
  EXPECT_EQ(Api::SQLGetFunctions(Dbc, SQL_API_ALL_FUNCTIONS, array), SQL_SUCCESS);
  // Cursor names are not supported (the calls answer IM001): no answer
  // lists them.
  EXPECT_EQ(array[SQL_API_SQLGETCURSORNAME], SQL_FALSE);
  struct TCase {
    SQLUSMALLINT Id;
    SQLUSMALLINT Answer;
  };
  // Asked one at a time, an unknown id such as 500 is not an error: the call succeeds and answers
  // SQL_FALSE. The starting 7 is neither answer, so it would show a value that was not written.
  for (const TCase& c : {TCase{SQL_API_SQLGETCURSORNAME, SQL_FALSE}, TCase{SQL_API_SQLBROWSECONNECT, SQL_FALSE},
                         TCase{500, SQL_FALSE}, TCase{SQL_API_SQLBINDPARAM, SQL_TRUE}}) {
    SQLUSMALLINT answer = 7;
    EXPECT_EQ(Api::SQLGetFunctions(Dbc, c.Id, &answer), SQL_SUCCESS);
    EXPECT_EQ(answer, c.Answer) << c.Id;
  }
  EXPECT_EQ(Api::SQLGetFunctions(Dbc, SQL_API_SQLCONNECT, nullptr), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "HY009");
}

// ---- Attributes ----

TEST_F(ODBCConnection, AttributesSetAndGet) {
  // One row sets an attribute and then reads it back, with the expected return code and SQLSTATE
  // for each half.
  struct TCase {
    SQLINTEGER Attribute;
    std::intptr_t Value;
    SQLRETURN SetResult;
    const char* SetState;
    SQLRETURN GetResult;
    std::int64_t Got;  // -99: not written
    const char* GetState;
  };
  // All rows run on the same connection and depend on their order. The refused isolation level 16
  // reads back 8 only because the row before stored it, and SQL_ATTR_METADATA_ID set to 2 reads 0
  // straight after a row that left it at 1.
  const TCase cases[] = {
      {SQL_QUERY_TIMEOUT, 30, SQL_SUCCESS, "no data", SQL_SUCCESS, 30, "no data"},
      {SQL_MAX_ROWS, 100, SQL_SUCCESS, "no data", SQL_SUCCESS, 0, "no data"},
      {SQL_ASYNC_ENABLE, 1, SQL_ERROR, "HYC00", SQL_SUCCESS, 0, "no data"},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, "no data", SQL_SUCCESS, 0, "no data"},
      {SQL_ATTR_AUTOCOMMIT, 7, SQL_SUCCESS, "no data", SQL_SUCCESS, 0, "no data"},  // not 1: off
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_SUCCESS, "no data", SQL_SUCCESS, 1, "no data"},
      {SQL_ATTR_LOGIN_TIMEOUT, 7, SQL_SUCCESS, "no data", SQL_SUCCESS, 7, "no data"},
      {SQL_ATTR_CONNECTION_TIMEOUT, 9, SQL_SUCCESS, "no data", SQL_SUCCESS, 9, "no data"},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, "no data", SQL_SUCCESS, 8, "no data"},
      {SQL_ATTR_TXN_ISOLATION, 16, SQL_ERROR, "HY000", SQL_SUCCESS, 8, "no data"},  // refused, kept
      {SQL_ATTR_QUIET_MODE, 0, SQL_SUCCESS, "no data", SQL_ERROR, -99, "HYC00"},
      {1204, 0, SQL_SUCCESS, "no data", SQL_ERROR, -99, "HYC00"},
      {SQL_ATTR_ANSI_APP, 0, SQL_SUCCESS, "no data", SQL_ERROR, -99, "HYC00"},
      {SQL_ATTR_CONNECTION_DEAD, 0, SQL_ERROR, "HYC00", SQL_SUCCESS, 1, "no data"},
      {SQL_ATTR_AUTO_IPD, 1, SQL_ERROR, "HYC00", SQL_SUCCESS, 0, "no data"},
      {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "no data", SQL_SUCCESS, 1, "no data"},
      {SQL_ATTR_METADATA_ID, 2, SQL_SUCCESS, "no data", SQL_SUCCESS, 0, "no data"},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS, "no data", SQL_SUCCESS, 1, "no data"},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, SQL_SUCCESS, "no data", SQL_SUCCESS, 0, "no data"},
      {12345, 0, SQL_ERROR, "HYC00", SQL_ERROR, -99, "HYC00"},
      {-5, 0, SQL_ERROR, "HYC00", SQL_ERROR, -99, "HYC00"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SetAttr(c.Attribute, c.Value), c.SetResult) << c.Attribute << "=" << c.Value;
    // Read before GetAttr, because the next call replaces the records. The SQL_ASYNC_ENABLE row
    // shows it: the set leaves HYC00 and the successful get right after it leaves no record.
    EXPECT_EQ(State(Dbc), c.SetState) << c.Attribute << "=" << c.Value;
    SQLRETURN rc = SQL_SUCCESS;
    const std::int64_t got = GetAttr(c.Attribute, &rc);
    EXPECT_EQ(rc, c.GetResult) << c.Attribute;
    EXPECT_EQ(State(Dbc), c.GetState) << c.Attribute;
    // Three attributes are compared over the full 64 bits. For the others the low 32 bits count,
    // as the upper half may still hold the prefill from GetAttr; rows expecting -99 check that the
    // slot was not touched at all.
    if (c.Got != -99 &&
        (c.Attribute == SQL_QUERY_TIMEOUT || c.Attribute == SQL_MAX_ROWS || c.Attribute == SQL_ASYNC_ENABLE))
      EXPECT_EQ(got, c.Got) << c.Attribute;  // 64-bit answers
    else if (c.Got != -99)
      EXPECT_EQ(static_cast<std::int32_t>(got & 0xFFFFFFFF), c.Got) << c.Attribute;
    else
      EXPECT_EQ(got, -99) << c.Attribute;
  }
  // Repeated because later rows have replaced the record of the first refusal, and here the
  // message text is checked too.
  SetAttr(SQL_ATTR_TXN_ISOLATION, 16);
  EXPECT_EQ(Diag(Dbc).second, "[Brelix][ODBC][Firebird]Internal error: unsupported transaction isolation level");
}

// The attribute table accepts 0 for the same attribute. For 1 the return code is the whole answer,
// so a caller that looks for a diagnostic record finds none.
TEST_F(ODBCConnection, AnsiAppOneFailsWithoutARecord) {
  EXPECT_EQ(SetAttr(SQL_ATTR_ANSI_APP, 1), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "no data");
}

TEST_F(ODBCConnection, TextAttributes) {
  // Filled with x so that the empty answer proves a terminator was written.
  char buffer[16] = "xxxxxxxxxxxxxx";
  SQLINTEGER length = -1;
  EXPECT_EQ(Api::SQLGetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(length, 0);
  // Null text and a negative length other than SQL_NTS are refused with their own states, HY009
  // and HY090.
  EXPECT_EQ(Api::SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "HY009");
  EXPECT_EQ(Api::SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, Text("db"), -5), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "HY090");
  // With catalogs the catalog is the database, also before connecting.
  Conn(Dbc)->Catalogs = true;
  EXPECT_EQ(Api::SQLSetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, Text("employee.fdb"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Api::SQLGetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "employee.fdb");
  // Four bytes hold "emp" and the terminator; the length still reports the 12 characters of
  // "employee.fdb".
  EXPECT_EQ(Api::SQLGetConnectAttr(Dbc, SQL_ATTR_CURRENT_CATALOG, buffer, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(State(Dbc), "01004");

  // The text is matched with its case: the lower-case form is accepted but has no effect, while
  // "Microsoft Jet" sets a flag on the environment, not on this connection. Reading the attribute
  // back succeeds with an empty text.
  EXPECT_EQ(Api::SQLSetConnectAttr(Dbc, 30002, Text("microsoft jet"), SQL_NTS), SQL_SUCCESS);
  EXPECT_FALSE(Environment()->JetCompatible);
  EXPECT_EQ(Api::SQLSetConnectAttr(Dbc, 30002, Text("Microsoft Jet"), SQL_NTS), SQL_SUCCESS);
  EXPECT_TRUE(Environment()->JetCompatible);
  EXPECT_EQ(Api::SQLGetConnectAttr(Dbc, 30002, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
}

// The ODBC escapes come back untranslated, so the result equals the input to the letter.
TEST_F(ODBCConnection, NativeSqlEchoesTheText) {
  const char* sql = "SELECT {fn UCASE(name)} FROM t WHERE d = {d '2024-01-02'}";
  char buffer[128] = {0};
  SQLINTEGER length = 0;
  EXPECT_EQ(Api::SQLNativeSql(Dbc, Text(sql), SQL_NTS, reinterpret_cast<SQLCHAR*>(buffer), sizeof buffer, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(buffer, sql);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(sql)));
  // The input length 6 limits the statement to "SELECT". Of that, "SEL" fits beside the
  // terminator, and the length reports 6.
  EXPECT_EQ(Api::SQLNativeSql(Dbc, Text(sql), 6, reinterpret_cast<SQLCHAR*>(buffer), 4, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "SEL");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(Api::SQLNativeSql(Dbc, nullptr, SQL_NTS, reinterpret_cast<SQLCHAR*>(buffer), 4, &length), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "HY009");
}

// ---- Connecting ----

TEST_F(ODBCConnection, DriverConnectWithAConnectionString) {
  std::string out;
  ASSERT_EQ(DriverConnect(Dbc, "DRIVER={Brelix};Server=dbhost;Database=employee;UID=sysdba;PWD=masterkey", &out),
            SQL_SUCCESS)
      << Diag(Dbc).second;
  // The log shows what reached the database layer: UID and PWD have become user and password, and
  // the braces around the driver name are gone.
  EXPECT_EQ(Log.Joined(), "CONNECT server=dbhost db=employee user=sysdba pw=masterkey");
  // The builder's normalised string, the password protected.
  EXPECT_EQ(out.rfind("DRIVER=Brelix;Server=dbhost;Database=employee;User ID=sysdba;Password=", 0), 0u) << out;
  EXPECT_EQ(out.find("masterkey"), std::string::npos) << out;
  EXPECT_EQ(InfoText(SQL_DATA_SOURCE_NAME), "");
  EXPECT_EQ(InfoText(SQL_SERVER_NAME), "dbhost");
  EXPECT_EQ(InfoText(SQL_USER_NAME), "sysdba");
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD) & 0xFFFFFFFF, 0);
  // The same string again keeps the open connection.
  Log.Calls.clear();
  // Uses the returned string as input. The log shows masterkey again, so the protected form can
  // stand in for the password when an application reconnects with it.
  EXPECT_EQ(DriverConnect(Dbc, out.c_str()), SQL_SUCCESS);
  EXPECT_EQ(Log.Joined(), "CONNECT server=dbhost db=employee user=sysdba pw=masterkey");
  EXPECT_EQ(Api::SQLDisconnect(Dbc), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD) & 0xFFFFFFFF, 1);
  EXPECT_EQ(Api::SQLDisconnect(Dbc), SQL_SUCCESS);  // not connected: no complaint
}

TEST_F(ODBCConnection, DriverConnectOutputAndWarnings) {
  char small[10] = {0};
  SQLSMALLINT length = 0;
  EXPECT_EQ(Api::SQLDriverConnect(Dbc, nullptr, Text("DRIVER=Brelix;Database=d;NoSuchKey=1"), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(small), sizeof small, &length, SQL_DRIVER_PROMPT),
            SQL_SUCCESS_WITH_INFO);
  // The length counts the complete output without NoSuchKey, so the unknown key is dropped from
  // the string. The ten-byte buffer keeps nine characters of it.
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen("DRIVER=Brelix;Database=d")));
  EXPECT_STREQ(small, "DRIVER=Br");
  // Records in descending state order.
  EXPECT_EQ(Diag(Dbc, 1),
            std::make_pair(std::string("01S00"), std::string("[Brelix][ODBC]Invalid connection string attribute")));
  // "01S00" sorts after "01004" because S comes after the digits, so the attribute warning is
  // record 1 and the truncation record 2. Neither prevents the connect.
  EXPECT_EQ(Diag(Dbc, 2).first, "01004");
  EXPECT_EQ(Diag(Dbc, 3).first, "no data");
  EXPECT_TRUE(Conn(Dbc)->IsConnected());
}

// A known key with a bad or missing value is an error, unlike the unknown key in
// DriverConnectOutputAndWarnings, though both carry 01S00. The empty log proves that the string is
// checked before the database layer is called.
TEST_F(ODBCConnection, RefusedValueStopsTheConnect) {
  struct TCase {
    const char* Input;
    const char* Message;
  };
  const TCase cases[] = {
      {"DRIVER=Brelix;UID=u;PWD=p;ODBC Behavior=5", "Invalid ODBC version"},
      {"DRIVER=Brelix;UID=u;PWD=p;ReadOnly=perhaps", "ReadOnly=perhaps"},
      {"DRIVER=Brelix;UID", "Connection parameter value missing: UID"},
  };
  for (const TCase& c : cases) {
    Log.Calls.clear();
    EXPECT_EQ(DriverConnect(Dbc, c.Input), SQL_ERROR) << c.Input;
    const auto diag = Diag(Dbc);
    EXPECT_EQ(diag.first, "01S00") << c.Input;
    EXPECT_NE(diag.second.find(c.Message), std::string::npos) << diag.second;
    EXPECT_FALSE(Conn(Dbc)->IsConnected()) << c.Input;
    EXPECT_EQ(Log.Joined(), "") << c.Input;
  }
}

TEST_F(ODBCConnection, ConnectFailures) {
  // Selects the failure the logging connection simulates: 1 gives the network error with the
  // server name and 08001, 2 the unsupported client library with HY000.
  Log.FailConnect = 1;
  EXPECT_EQ(DriverConnect(Dbc, "DRIVER=Brelix;Server=nowhere"), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc), std::make_pair(std::string("08001"),
                                      std::string("[Brelix][ODBC][Firebird]Unable to complete network request to host "
                                                  "\"nowhere\"")));
  // A failed attempt leaves the handle unconnected but usable, so the next case runs on the same
  // one.
  EXPECT_FALSE(Conn(Dbc)->IsConnected());
  Log.FailConnect = 2;
  EXPECT_EQ(DriverConnect(Dbc, "DRIVER=Brelix;Server=elsewhere"), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc), std::make_pair(std::string("HY000"),
                                      std::string("[Brelix][ODBC][Firebird]Client library is not supported")));
  // FailConnect is still 2, yet the state is HY009: the null string is refused before any connect
  // is tried.
  EXPECT_EQ(Api::SQLDriverConnect(Dbc, nullptr, nullptr, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "HY009");
}

TEST_F(ODBCConnection, ConnectionWithoutADatabaseLayer) {
  class TBaseEnvironmentClass : public TLogEnvironmentClass {
   public:
    // Supplies the plain base connection instead of the logging one, so Conn must not be used on
    // handles from this environment.
    const TODBCConnectionClass& GetConnectionClass() const override { return TODBCConnection::Class(); }
  } classes;
  ODBC_Common::RegisterDriver(classes);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  Api::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // When the allocation fails there is no connection to ask, so the message is read from the
  // environment handle.
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS) << Diag(env, 1, SQL_HANDLE_ENV).second;
  EXPECT_EQ(DriverConnect(dbc, "DRIVER=Brelix"), SQL_ERROR);
  EXPECT_EQ(Diag(dbc).second,
            "[Brelix][ODBC][Firebird]This driver build has no database access layer; connecting is not possible");
  Api::SQLFreeHandle(SQL_HANDLE_ENV, env);
  // The class object above is local, so the registration has to move off it before the function
  // returns. The environment built from it is freed first.
  ODBC_Common::RegisterDriver(Classes);
}

TEST_F(ODBCConnection, AccessModeBeforeConnectingSurvivesTheString) {
  // Set while unconnected. The connection string below does not mention the access mode, so
  // connecting has to keep this value.
  EXPECT_EQ(SetAttr(SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY), SQL_SUCCESS);
  EXPECT_EQ(DriverConnect(Dbc, "DRIVER=Brelix;Database=d"), SQL_SUCCESS);
  EXPECT_TRUE(Conn(Dbc)->Transactions().ReadOnly());
  // A read-only connection never begins a manual transaction; its
  // statements run in read-only transactions.
  SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  Log.Calls.clear();
  // Refused although autocommit is off, and without a log entry. The one start in the log comes
  // from the read-only call after it, which ends in a rollback.
  EXPECT_FALSE(Conn(Dbc)->BeginManualTransaction());
  EXPECT_TRUE(Conn(Dbc)->StartReadOnlyTransaction());
  Conn(Dbc)->EndReadOnlyTransaction();
  EXPECT_EQ(Log.Joined(), "START-RO-0,ROLLBACK");
}

// ---- Transactions ----

TEST_F(ODBCConnection, ManualTransactions) {
  ASSERT_EQ(DriverConnect(Dbc, "DRIVER=Brelix;Database=d"), SQL_SUCCESS);
  TLogODBCConnection* conn = Conn(Dbc);
  Log.Calls.clear();
  // No transaction: nothing is sent.
  EXPECT_EQ(Api::SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  // Autocommit: statements commit retaining, no manual transaction.
  EXPECT_FALSE(conn->BeginManualTransaction());
  conn->CommitStatement();
  // Off and on again without work: no commit.
  SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  EXPECT_EQ(Log.Joined(), "COMMIT-RETAINING");
  Log.Calls.clear();

  SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  EXPECT_EQ(SetAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
  EXPECT_TRUE(conn->BeginManualTransaction());
  // The false return goes with no second start in the log: a caller can ask before each statement
  // without nesting transactions.
  EXPECT_FALSE(conn->BeginManualTransaction());  // already in one
  // The level is fixed while a transaction is open. The refusal keeps serializable in force, which
  // is why the later begins log START-3 as well.
  EXPECT_EQ(SetAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc), std::make_pair(std::string("HY011"), std::string("[Brelix][ODBC]Attribute cannot be set now")));
  EXPECT_EQ(Api::SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_TRUE(conn->BeginManualTransaction());
  EXPECT_EQ(Api::SQLEndTran(SQL_HANDLE_DBC, Dbc, 5), SQL_SUCCESS);  // anything but commit rolls back
  EXPECT_TRUE(conn->BeginManualTransaction());
  SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);  // commits the open one
  // Three begins and three endings: SQL_COMMIT, the completion value 5, and the return to
  // autocommit.
  EXPECT_EQ(Log.Joined(), "START-3,COMMIT,START-3,ROLLBACK,START-3,COMMIT");
  // An unknown handle type fails, but the connection gets no record, as the call did not treat Dbc
  // as its target.
  EXPECT_EQ(Api::SQLEndTran(7, Dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "no data");
}

TEST_F(ODBCConnection, EndTranOnTheEnvironment) {
  SQLHDBC second = NewConnection();
  for (SQLHDBC dbc : {Dbc, second}) {
    ASSERT_EQ(DriverConnect(dbc, "DRIVER=Brelix;Database=d"), SQL_SUCCESS);
    // Without this BeginManualTransaction would return false and there would be nothing to end.
    Api::SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  Conn(Dbc)->BeginManualTransaction();
  Conn(second)->BeginManualTransaction();
  Log.Calls.clear();
  // One call on the environment ends the transactions of both its connections; the checks on
  // InTransaction confirm it for each.
  EXPECT_EQ(Api::SQLEndTran(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Log.Joined(), "COMMIT,COMMIT");  // both connections share the test log
  EXPECT_FALSE(Conn(Dbc)->InTransaction());
  EXPECT_FALSE(Conn(second)->InTransaction());
}

TEST_F(ODBCConnection, DisconnectRefusesAnOpenTransaction) {
  ASSERT_EQ(DriverConnect(Dbc, "DRIVER=Brelix;Database=d"), SQL_SUCCESS);
  SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  Conn(Dbc)->BeginManualTransaction();
  // The refusal changes nothing: the connection stays open and the transaction can still be ended.
  // The application must choose commit or rollback before the disconnect goes through.
  EXPECT_EQ(Api::SQLDisconnect(Dbc), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc), std::make_pair(std::string("25000"), std::string("[Brelix][ODBC]Invalid transaction state")));
  EXPECT_TRUE(Conn(Dbc)->IsConnected());
  EXPECT_EQ(Api::SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Api::SQLDisconnect(Dbc), SQL_SUCCESS);
  EXPECT_FALSE(Conn(Dbc)->IsConnected());
}

TEST_F(ODBCConnection, FreeingAConnectedHandleNeverCommitsManualWork) {
  struct TCase {
    // Chooses only whether the transaction is marked as autocommit below; the attribute itself is
    // switched off in both rows.
    SQLULEN AutoCommit;
    const char* Ending;
  };
  for (const TCase& c : {TCase{SQL_AUTOCOMMIT_OFF, "ROLLBACK"}, TCase{SQL_AUTOCOMMIT_ON, "COMMIT"}}) {
    SQLHDBC dbc = NewConnection();
    ASSERT_EQ(DriverConnect(dbc, "DRIVER=Brelix;Database=d"), SQL_SUCCESS);
    // Needed in the SQL_AUTOCOMMIT_ON row too, because a manual transaction does not begin in
    // autocommit mode.
    Api::SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    Conn(dbc)->BeginManualTransaction();
    if (c.AutoCommit == SQL_AUTOCOMMIT_ON) {
      // The statement-level transaction of auto-commit mode.
      Conn(dbc)->MarkAutoCommit();
    }
    // Drops the connect and start entries, so the comparison sees just what freeing the handle
    // does: end the transaction first, then disconnect.
    Log.Calls.clear();
    EXPECT_EQ(Api::SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(Log.Joined(), std::string(c.Ending) + ",DISCONNECT");
  }
}

// ---- Data sources ----

class ODBCConnectionDSN : public ODBCConnection {
 protected:
  // The first text registers the driver, the second defines the data source. The tests call the
  // entry points directly, so the driver path need not exist. As a member it is in place before
  // SetUp runs and is removed after TearDown.
  TTempOdbcIni Ini{"[Brelix]\nDriver = /nonexistent/libbrelix.so\n",
                   "[employee]\nDriver = Brelix\nServer = dbhost\nDatabase = employee.fdb\nUID = dsnuser\n"
                   "PWD = dsnpassword\n"};
};

TEST_F(ODBCConnectionDSN, ConnectReadsTheDataSource) {
  // Null user and password mean that the data source's own values apply.
  ASSERT_EQ(Api::SQLConnect(Dbc, Text("employee"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS) << Diag(Dbc).second;
  EXPECT_EQ(Log.Joined(), "CONNECT server=dbhost db=employee.fdb user=dsnuser pw=dsnpassword");
  EXPECT_EQ(InfoText(SQL_DATA_SOURCE_NAME), "employee");
  EXPECT_EQ(Api::SQLDisconnect(Dbc), SQL_SUCCESS);
  Log.Calls.clear();
  // Values given in the call replace the stored ones, while server and database still come from
  // the data source.
  ASSERT_EQ(Api::SQLConnect(Dbc, Text("employee"), SQL_NTS, Text("app"), SQL_NTS, Text("secret"), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Log.Joined(), "CONNECT server=dbhost db=employee.fdb user=app pw=secret");
}

TEST_F(ODBCConnectionDSN, DriverConnectKeysWinOverTheDataSource) {
  std::string out;
  // Only UID is in both places, and the string wins; the other keys are filled in from the data
  // source.
  ASSERT_EQ(DriverConnect(Dbc, "DSN=employee;UID=override", &out), SQL_SUCCESS) << Diag(Dbc).second;
  EXPECT_EQ(Log.Joined(), "CONNECT server=dbhost db=employee.fdb user=override pw=dsnpassword");
  // The output starts with DSN instead of DRIVER and spells out the merged keys. The stored
  // password must not appear in it.
  EXPECT_EQ(out.rfind("DSN=employee;Server=dbhost;Database=employee.fdb;User ID=override;Password=", 0), 0u) << out;
  EXPECT_EQ(out.find("dsnpassword"), std::string::npos) << out;
  EXPECT_EQ(InfoText(SQL_DATA_SOURCE_NAME), "employee");
}

TEST_F(ODBCConnectionDSN, UnknownDataSourceAndMissingLibrary) {
  EXPECT_EQ(Api::SQLConnect(Dbc, Text("nosuch"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc),
            std::make_pair(std::string("IM002"), std::string("[Brelix][ODBC]Data source name not found and no default "
                                                             "driver specified")));
  EXPECT_FALSE(Conn(Dbc)->IsConnected());
  // The same state as from SQLConnect, so both ways of naming a data source go through the same
  // lookup result.
  EXPECT_EQ(DriverConnect(Dbc, "DSN=nosuch"), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "IM002");

  TODBCDSN broken;
  broken.SetLibraryName("libbrelix-no-such-installer.so.9");
  // Makes this connection use a source reader whose library cannot be loaded. The failure shows up
  // at connect time, with its own message instead of IM002.
  Conn(Dbc)->Sources = &broken;
  EXPECT_EQ(Api::SQLConnect(Dbc, Text("employee"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diag(Dbc), std::make_pair(std::string("HY000"), std::string("[Brelix][ODBC][Firebird]Cannot load library: "
                                                                        "libbrelix-no-such-installer.so.9")));
  // The reader is a local while the handle lives until TearDown, so the pointer must be cleared
  // before the test returns.
  Conn(Dbc)->Sources = nullptr;
  EXPECT_EQ(Api::SQLConnect(Dbc, nullptr, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(Dbc), "HY009");
}

// ---- Client detection ----

TEST_F(ODBCConnection, DetectionThroughGetInfo) {
  ASSERT_EQ(DriverConnect(Dbc, "DRIVER=Brelix;Database=d"), SQL_SUCCESS);
  SQLHDBC other = NewConnection();
  char buffer[64];
  Api::SQLGetInfo(other, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr);
  const std::string plainName = buffer;
  // Guards the test itself: if the ordinary name were already "MySQL", the checks below would
  // prove nothing.
  ASSERT_NE(plainName, "MySQL");
  // Asking for 52, 105 and 17 in this order marks the client as one that expects the alternate
  // name. From then on type 17 answers "MySQL" on this connection.
  for (SQLUSMALLINT type : {52, 105, 17}) Api::SQLGetInfo(Dbc, type, buffer, sizeof buffer, nullptr);
  EXPECT_EQ(InfoText(SQL_DBMS_NAME), "MySQL");
  EXPECT_TRUE(Conn(Dbc)->ClientSettings().AlternateDbmsName());
  // The flag belongs to the connection whose requests set it.
  Api::SQLGetInfo(other, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr);
  EXPECT_EQ(std::string(buffer), plainName);
  EXPECT_FALSE(Conn(other)->ClientSettings().AlternateDbmsName());

  // E broken by a stray, then complete after a reconnect.
  for (SQLUSMALLINT type : {77, 1, 2, 23}) Api::SQLGetInfo(other, type, buffer, sizeof buffer, nullptr);
  EXPECT_FALSE(Conn(other)->ClientSettings().ClientERecognised());
  ASSERT_EQ(DriverConnect(other, "DRIVER=Brelix;Database=e"), SQL_SUCCESS);
  for (SQLUSMALLINT type : {77, 1, 23, 24, 81, 6, 7}) Api::SQLGetInfo(other, type, buffer, sizeof buffer, nullptr);
  EXPECT_TRUE(Conn(other)->ClientSettings().ClientERecognised());
  // Recognising this client leaves GetDataAnyOrder off.
  EXPECT_FALSE(Conn(other)->ClientSettings().GetDataAnyOrder());
  EXPECT_FALSE(Conn(Dbc)->ClientSettings().ClientERecognised());
}

}  // namespace

}  // namespace odbc_connection_test
