// Errors of the Firebird layer: status vectors of the real client and real
// server turned into EZQNError, the lost-connection codes, and cloning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FirebirdTestServer.h"
#include "ZQNRawClient.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNError.h"

namespace {

// Two tests share this text, one with a status vector built in memory and one with a real failed
// login, so both routes must give exactly the same wording.
const char* const kLoginMessage =
    "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";

// Runs f and hands back a copy of the EZQNError it raised, so a test can check its fields after
// the try block. An exception of another type passes through and fails the test in the runner.
template <class F>
EZQNError CatchZQN(F f) {
  try {
    f();
  } catch (const EZQNError& e) {
    return e;
  }
  // A fatal assertion needs a void function, so the failure is only recorded here. The zero-coded
  // error returned next lets the caller's checks run on.
  ADD_FAILURE() << "no EZQNError";
  return EZQNError(0, 0, "", "");
}

}  // namespace

TEST(ZQNError, ConnectionLostCodes) {
  for (int code : {335544528, 335544648, 335544721, 335544726, 335544727, 335544741, 335544856})
    EXPECT_TRUE(ZQNError::IsConnectionLost(code)) << code;
  // Mostly the direct neighbours of accepted codes, such as 335544725 and 335544728 around the
  // pair 726 and 727, so a range test in place of exact matches would fail here. The negated code
  // shows that the sign counts.
  for (int code : {0, 335544725, 335544728, 335544527, 335544529, 335544855, 335544857, 335544472, -335544726})
    EXPECT_FALSE(ZQNError::IsConnectionLost(code)) << code;
}

TEST(ZQNError, CodedErrorKeepsItsFieldsWhenClonedAndRaised) {
  EZQNError e(-902, 335544472, "line one\rline two", "SQL text");
  EXPECT_EQ(e.ErrorCode, -902);
  // The copy is held through the base type. Raise must still throw the derived type, or the
  // handler below would not match and the codes would be lost.
  std::unique_ptr<Exception> copy = e.Clone();
  try {
    copy->Raise();
  } catch (const EZQNError& r) {
    EXPECT_EQ(r.ErrorCode, -902);
    EXPECT_EQ(r.ISCErrorCode, 335544472);
    EXPECT_EQ(r.Message, "line one\rline two");
    EXPECT_EQ(r.SQLMessage, "SQL text");
  }
  // It is an EJWError for the layers above.
  EXPECT_THROW(ZQNError::RaiseZQNError(-1, 2, "m", "s"), EJWError);
  // The EJWError handler stands before the general one because the first match wins. In the other
  // order a coded error could pass as a plain one.
  try {
    ZQNError::RaiseError("plain");
  } catch (const EJWError&) {
    FAIL() << "RaiseError must not carry codes";
  } catch (const Exception& p) {
    EXPECT_EQ(p.Message, "plain");
  }
}

TEST(ZQNError, ConstructedStatusVectorsThroughTheClient) {
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  // isc_login: one message line.
  ISC_STATUS login[] = {1, 335544472, 0};
  // Tag 1 announces a gds code and 0 ends the vector. The -902 checked below is not in the vector;
  // it is derived from the gds code.
  EZQNError e = CatchZQN([&] { gds->CheckStatus(login); });
  EXPECT_EQ(e.ErrorCode, -902);
  EXPECT_EQ(e.ISCErrorCode, 335544472);
  EXPECT_EQ(e.Message, kLoginMessage);
  EXPECT_EQ(e.SQLMessage,
            "Unsuccessful execution caused by a system error that precludes successful execution of subsequent "
            "statements");
  // A vector without an error raises nothing.
  ISC_STATUS ok[] = {1, 0, 0};
  EXPECT_NO_THROW(gds->CheckStatus(ok));
  // The SQL code reaches isc_sql_interprete as 16 bits.
  int iscCode = 0;
  std::string message, sqlMessage;
  // -104 + 65536 is 65432, which becomes -104 again when cut to a signed 16-bit value, hence
  // "Invalid token". The ISC code and message still come from the login vector, independently of
  // the SQL code passed in.
  gds->GetErrorMessage(-104 + 65536, false, iscCode, login, message, sqlMessage);
  EXPECT_EQ(sqlMessage, "Invalid token");
  EXPECT_EQ(iscCode, 335544472);
  EXPECT_EQ(message, kLoginMessage);
}

TEST(ZQNError, WrongPasswordGivesTheServersMessageAndCode) {
  FIREBIRD_REQUIRE_SERVER();
  TRawAttachment att(TGDSList::GetGDS("libfbclient.so"));
  EZQNError e = CatchZQN([&] {
    att.Attach(FirebirdTestServer::DatabasePath(), FirebirdTestServer::User(), "wrong-password");
  });
  EXPECT_EQ(e.ErrorCode, -902);
  EXPECT_EQ(e.ISCErrorCode, 335544472);
  EXPECT_EQ(e.Message, kLoginMessage);
  // A refused login has the SQL code -902 too, so the ISC code has to decide whether a connection
  // was lost.
  EXPECT_FALSE(ZQNError::IsConnectionLost(e.ISCErrorCode));
}

TEST(ZQNError, MissingDatabaseFileGivesAllStatusLines) {
  FIREBIRD_REQUIRE_SERVER();
  TRawAttachment att(TGDSList::GetGDS("libfbclient.so"));
  // The host and port only route the request. The expected message names the bare file path.
  std::string path = FirebirdTestServer::HostAndPort() + ":/tmp/brelix-no-such-database.fdb";
  EZQNError e = CatchZQN([&] { att.Attach(path, FirebirdTestServer::User(), FirebirdTestServer::Password()); });
  EXPECT_EQ(e.ISCErrorCode, 335544344);  // isc_io_error
  EXPECT_EQ(e.ErrorCode, -902);
  // Three status lines are joined by a carriage return, with none after the last.
  EXPECT_EQ(e.Message,
            "I/O error during \"open\" operation for file \"/tmp/brelix-no-such-database.fdb\"\r"
            "Error while trying to open file\r"
            "No such file or directory");
}

TEST(ZQNError, SyntaxErrorJoinsTheMessagesWithCarriageReturns) {
  FIREBIRD_REQUIRE_SERVER();
  TRawAttachment att(TGDSList::GetGDS("libfbclient.so"));
  att.AttachTestDatabase();
  att.StartTransaction();
  EZQNError e = CatchZQN([&] { att.Execute("SELEC 1 FROM RDB$DATABASE"); });
  EXPECT_EQ(e.ErrorCode, -104);
  // The ISC code is the general dynamic SQL error, while -104 is the more specific SQL code that
  // the second message line also names.
  EXPECT_EQ(e.ISCErrorCode, 335544569);
  EXPECT_EQ(e.Message, "Dynamic SQL Error\rSQL error code = -104\rToken unknown - line 1, column 1\rSELEC");
  EXPECT_EQ(e.SQLMessage, "Invalid token");
}

TEST(ZQNError, KilledAttachmentReportsALostConnection) {
  FIREBIRD_REQUIRE_SERVER();
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  TRawAttachment victim(gds), killer(gds);
  victim.AttachTestDatabase();
  killer.AttachTestDatabase();
  victim.StartTransaction();
  // The session variable marks this attachment, so the killer can find it through the monitoring
  // tables without knowing its id.
  victim.Execute(
      "EXECUTE BLOCK AS BEGIN RDB$SET_CONTEXT('USER_SESSION', 'BRELIX_MARK', 'victim'); END");
  // Started only after the mark is set, since the monitoring tables show a snapshot fixed within a
  // transaction.
  killer.StartTransaction();
  killer.Execute(
      "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$ATTACHMENT_ID = "
      "(SELECT FIRST 1 A.MON$ATTACHMENT_ID FROM MON$ATTACHMENTS A JOIN MON$CONTEXT_VARIABLES V ON "
      "V.MON$ATTACHMENT_ID = A.MON$ATTACHMENT_ID WHERE V.MON$VARIABLE_NAME = 'BRELIX_MARK')");
  killer.Commit();
  // The condition matches no row, so the statement serves only to make the victim use its dead
  // attachment.
  EZQNError e = CatchZQN([&] { victim.Execute("UPDATE RDB$DATABASE SET RDB$DESCRIPTION = NULL WHERE 1 = 0"); });
  EXPECT_TRUE(ZQNError::IsConnectionLost(e.ISCErrorCode)) << e.ISCErrorCode << " " << e.Message;
  EXPECT_EQ(e.SQLState, "08006") << e.Message;
  // The handles are dead; forget them without calling the server again.
  ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
  // The transaction goes before the attachment, because a detach is refused while transactions are
  // open. The statuses are ignored and both handles are zeroed by hand, whatever the calls return.
  gds->isc_rollback_transaction(sv, &victim.Transaction);
  victim.Transaction = 0;
  gds->isc_detach_database(sv, &victim.Database);
  victim.Database = 0;
}

TEST(ZQNError, StatusCodesReadOnlyTheCellsTheTagsAnnounce) {
  // gds code, string argument, cstring argument (3 cells), number, warning.
  const std::intptr_t vector[] = {1, 335544569, 2, 0, 3, 4, 0, 1, 335544580, 4, 7, 18, 335544321, 0};
  // The walk takes 335544569, skips two cells for tag 2 and three for tag 3, takes 335544580, then
  // skips the number and the warning. Stepping only two cells at tag 3 would land on its 0 and end
  // the walk before the second code.
  EXPECT_EQ(ZQNError::StatusCodes(vector), (std::vector<int>{335544569, 335544580}));
  const std::intptr_t empty[] = {0};
  EXPECT_TRUE(ZQNError::StatusCodes(empty).empty());
  EXPECT_TRUE(ZQNError::StatusCodes(nullptr).empty());
}

TEST(ZQNError, StandardStateCorrectsTheClientStateByCode) {
  struct TCase {
    const char* ClientState;
    std::vector<int> Codes;
    const char* Expected;
  } cases[] = {
      {"23000", {335544665}, "23000"},            // unique key: as the client says
      {"08006", {335544721}, "08006"},            // network error
      {"HY000", {335544726}, "08006"},            // read error: the link is gone
      {"HY008", {335544794}, "HY008"},            // cancelled
      {"28000", {335544352}, "42000"},            // no privilege: access rule violation
      {"HY015", {335544572, 336003095}, "24000"}, // cursor not open: invalid cursor state
      {"HY015", {335544572}, "HY015"},            // other cursor errors: as the client says
      {"", {335544321}, "HY000"},                 // nothing known
  };
  // The two HY015 rows differ only in the added 336003095, which alone turns the state into 24000,
  // so codes after the first must be looked at as well.
  for (const TCase& c : cases)
    EXPECT_EQ(ZQNError::StandardState(c.ClientState, c.Codes), c.Expected) << c.ClientState;
}
