// The Firebird handle classes in-process: the classes the environment names,
// the client-version gate, the descriptor type maps, the data-type rules a
// connect adds, and the shared-transaction rules against the test server
// (statement counts, commit on statement release, and freeing a connection
// with an open transaction: committed under auto-commit, rolled back
// otherwise).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/JWTransaction.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/DataTypes.h"
#include "odbc_firebird/ODBC_Firebird.h"
#include "odbc_firebird/ODBC_FirebirdConsts.h"
#include "tests/firebird/FirebirdTestServer.h"
#include "typemap/MapRules.h"

// This file's own names: test files compile several to one translation unit.
namespace odbc_firebird_test {

namespace {

// The text ends without a semicolon, so whatever a caller appends must bring its own leading one,
// as ";String Types=Ansi" does.
std::string ServerKeys() {
  return "Data Source=" + FirebirdTestServer::Host() + ";Port=" + FirebirdTestServer::Port() + ";Database=" + FirebirdTestServer::Database() +
         ";User ID=" + FirebirdTestServer::User() + ";Password=" + FirebirdTestServer::Password();
}

// An environment with one Firebird connection (not connected).
struct TFixture {
  // Must stay declared before Made: members are initialised in declaration order, and the
  // initialiser of Made calls through this pointer.
  std::unique_ptr<TODBCEnvironment> Environment = TODBCFirebirdEnvironment::Class().Create();
  std::unique_ptr<TODBCConnectionBase> Made = Environment->CreateConnection();
  // The cast is unchecked and relies on the Firebird environment making its own connection class.
  // The reference is valid until Made is reset.
  TODBCFirebirdConnection& Connection() { return static_cast<TODBCFirebirdConnection&>(*Made); }
  // Appends extra to the server keys as it stands and then connects. Tests that need no server
  // leave this call out and use the connection unconnected.
  void Connect(const std::string& extra = std::string()) {
    Connection().SetConnectionString(ServerKeys() + extra);
    Connection().Connect();
  }
  // Frees the connection while its environment still exists. Tests that put a fixture in a block
  // of its own use this moment to see what happens to a transaction that is still open.
  ~TFixture() {
    Made.reset();
    Environment.reset();
  }
};

// The first value of a query run on the connection's shared transaction.
std::string QueryText(TODBCFirebirdConnection& connection, const std::string& sql) {
  // The query needs a running transaction, and this function does not end it. It stays open until
  // the caller commits, rolls back or frees the connection.
  connection.EnsureTransactionStarted();
  const TGDSRows rows = connection.GetGDSConnection().DirectQuery(sql);
  // No row, or a row without columns, gives an empty string. A caller that parses a number, such
  // as CountRows, then gets an exception from std::stoi.
  return rows.empty() || rows.front().empty() ? std::string() : VarToStr(rows.front().front());
}

// Rows of the test table seen by a fresh connection.
int CountRows(const std::string& table) {
  // A separate attachment does not see another transaction's uncommitted rows, so the count shows
  // what was really committed. The fixture is freed after the number has been read.
  TFixture other;
  other.Connect();
  return std::stoi(QueryText(other.Connection(), "SELECT COUNT(*) FROM " + table));
}

// Runs the SQL on the internal connection without a statement handle, so no statement release can
// commit it and the commit is made here. If ExecuteSQL throws, the commit is skipped and the
// transaction is left to the caller.
void RunCommitted(TFixture& fixture, const std::string& sql) {
  TODBCFirebirdConnection& connection = fixture.Connection();
  connection.EnsureTransactionStarted();
  connection.GetInternalConnection().ExecuteSQL(sql);
  connection.Commit();
}

const char* const Table = "ODBC_FIREBIRD_TXN";

// The test table, empty, created from its own attachment.
void RecreateTable() {
  TFixture fixture;
  fixture.Connect();
  // The drop fails when the table does not exist, which is normal on a first run. It also clears a
  // table left behind by a run that stopped before DropTable.
  try {
    RunCommitted(fixture, std::string("DROP TABLE ") + Table);
  } catch (const std::exception&) {
    // RunCommitted threw before its commit, so the transaction is ended here to let the CREATE
    // below start in a new one.
    fixture.Connection().Rollback();
  }
  RunCommitted(fixture, std::string("CREATE TABLE ") + Table + " (ID INTEGER)");
}

// Unlike RecreateTable, this lets a failing drop throw, so the table must exist when it is called.
void DropTable() {
  TFixture fixture;
  fixture.Connect();
  RunCommitted(fixture, std::string("DROP TABLE ") + Table);
}

}  // namespace

TEST(ODBCFirebird, ClassesTheEnvironmentNames) {
  const TODBCEnvironmentClass& environmentClass = TODBCFirebirdEnvironment::Class();
  EXPECT_EQ(environmentClass.DbmsName(), "Firebird");
  EXPECT_EQ(environmentClass.GetDriverInfoClass().GetDbmsName(), "Firebird");
  EXPECT_EQ(environmentClass.GetDriverInfoClass().GetVersion(), "3.6.1");
  EXPECT_EQ(environmentClass.GetDriverInfoClass().GetDescription(), "Brelix ODBC Driver for Firebird");
  EXPECT_EQ(environmentClass.GetDriverInfoClass().GetShortDbmsName(), "firebird");
  EXPECT_EQ(environmentClass.GetConnectionClass().GetMapRulesConverterManager(),
            &ZQNDataTypeMap::ZQNConverterManager());
  // Not connected, so the values below are those a connection has before it knows its server.
  // IsFirebirdServer, for one, is false here and true after a connect in
  // ConnectAddsMapRulesAndCharset.
  TFixture fixture;
  EXPECT_EQ(fixture.Environment->GetCompatDbmsNameB(), "MySQL");
  EXPECT_EQ(fixture.Environment->GetCompatDbmsNameA(), "Firebird");
  TODBCFirebirdConnection& connection = fixture.Connection();
  EXPECT_TRUE(connection.GetEmptyStringsAsNullInMetadata());
  EXPECT_FALSE(connection.RTrimDeclared);
  EXPECT_EQ(connection.GetStatementCount(), 0);
  Variant memos;
  connection.GetInternalConnection().GetProp(ZQNProps::prEnableMemos, memos);
  EXPECT_TRUE(memos.AsBoolean());
  EXPECT_EQ(connection.GetTrimFunction(), "TRIM");
  EXPECT_EQ(connection.GetCurrentCatalog(), "");
  EXPECT_EQ(connection.GetDefaultCollationSQL(), "select NULL");
  EXPECT_FALSE(connection.IsFirebirdServer());
  EXPECT_EQ(connection.GetCharLength(), 1);
}

TEST(ODBCFirebird, ClientVersionGate) {
  struct TCase {
    std::int64_t Version;
    bool Refused;
  };
  // The limit lies between 59999, which passes, and 60000, which is refused.
  const TCase cases[] = {{30000, false}, {50000, false}, {59999, false}, {60000, true}, {65000, true}};
  for (const TCase& c : cases) {
    if (c.Refused) {
      // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE is
      // reached when the check lets a version through that it has to refuse.
      try {
        TODBCFirebirdConnection::CheckClientVersion(c.Version);
        ADD_FAILURE() << c.Version << " passed";
      } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Client library is not supported") << c.Version;
      }
    } else {
      EXPECT_NO_THROW(TODBCFirebirdConnection::CheckClientVersion(c.Version)) << c.Version;
    }
  }
}

TEST(ODBCFirebird, DescriptorTypeMaps) {
  TFixture fixture;
  std::unique_ptr<TODBCDescriptorsBase> made =
      fixture.Connection().CreateDescriptors(TODBCDescriptorType::dtIRD, nullptr);
  // Views the object owned by made. The ASSERT below ends the test on a wrong class, before the
  // pointer is used.
  auto* descriptors = dynamic_cast<TODBCCustomInterBaseDescriptors*>(made.get());
  ASSERT_NE(descriptors, nullptr);
  struct TCase {
    int DataType;
    int SubType;
    SQLSMALLINT SqlType;
    SQLSMALLINT CType;
  };
  const TCase cases[] = {
      {dtFloat, 15, SQL_REAL, SQL_C_FLOAT},
      {dtFloat, 16, SQL_DOUBLE, SQL_C_DOUBLE},
      {dtFMTBCD, zqnDecimal, SQL_DECIMAL, 0},
      {dtFMTBCD, zqnNumeric, SQL_NUMERIC, 0},
      {dtFMTBCD, 0, SQL_NUMERIC, 0},
      {dtArray, 0, SQL_VARCHAR, 0},
      {dtTimeTZ, 0, SQL_TYPE_TIME, SQL_C_TYPE_TIME},
      {dtTimeStampTZ, 0, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
      {dtInt32, 0, SQL_INTEGER, SQL_C_SLONG},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(descriptors->DataTypeToSQLType(c.DataType, c.SubType), c.SqlType) << c.DataType << "/" << c.SubType;
    // A CType of 0 in the table means that the C type is not compared for that row; the SQL type
    // is compared for each row.
    if (c.CType != 0) {
      EXPECT_EQ(descriptors->DataTypeToCType(c.DataType, c.SubType), c.CType) << c.DataType << "/" << c.SubType;
    }
  }
  int dataType = 0;
  // Starts at 9 so that the 0 expected below proves the call wrote the subtype and did not merely
  // leave it alone.
  int subType = 9;
  descriptors->SQLTypeToDataType(-1000, dataType, subType);
  EXPECT_EQ(dataType, dtArray);
  EXPECT_EQ(subType, 0);
  // ODBC 2 behaviour: the time-zone kinds report the ODBC 2 codes.
  fixture.Environment->ODBCVersion = SQL_OV_ODBC2;
  // These are the same descriptors that gave SQL_TYPE_TIME and SQL_TYPE_TIMESTAMP above. The
  // version must therefore be looked up at each call; a value kept from their creation would fail
  // here.
  EXPECT_EQ(descriptors->DataTypeToSQLType(dtTimeTZ, 0), SQL_TIME);
  EXPECT_EQ(descriptors->DataTypeToSQLType(dtTimeStampTZ, 0), SQL_TIMESTAMP);
  // Releases the descriptors while their connection still exists. The raw pointer descriptors must
  // not be used after this.
  made.reset();
}

TEST(ODBCFirebird, ConnectAddsMapRulesAndCharset) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    const char* Extra;
    TStringTypesMode Mode;
    int Rules;
    const char* Charset;
  };
  // An empty character set counts as none given and yields UTF8. The default mode has the two
  // numeric rules; Ansi and Unicode add three for fixed, varying and memo text, which makes 2 + 3
  // = 5.
  const TCase cases[] = {
      {"", stmDefault, 2, "UTF8"},
      {";Character Set=", stmDefault, 2, "UTF8"},
      {";Charset=WIN1252;String Types=Ansi", stmAnsi, 5, "WIN1252"},
      {";String Types=Unicode", stmUnicode, 5, "UTF8"},
  };
  for (const TCase& c : cases) {
    TFixture fixture;
    fixture.Connect(c.Extra);
    TODBCFirebirdConnection& connection = fixture.Connection();
    EXPECT_EQ(connection.Values().StringTypes(), c.Mode) << c.Extra;
    TJWMapRules& rules = connection.GetInternalConnection().GetMapRules();
    // ASSERT and not EXPECT, because the lines below index the rules by position and the count has
    // to be right first. The order matters as well: the numeric rules come at 0 and 1, the string
    // rules from 2 on.
    ASSERT_EQ(rules.Count(), c.Rules) << c.Extra;
    EXPECT_EQ(rules.Items(0)->DBType, zqnNumeric);
    EXPECT_EQ(rules.Items(1)->DBType, zqnDecimal);
    EXPECT_EQ(rules.Items(0)->FieldType, dtFMTBCD);
    if (c.Mode == stmAnsi) {
      EXPECT_EQ(rules.Items(2)->FieldType, dtFixedString);
      EXPECT_EQ(rules.Items(3)->FieldType, dtString);
      EXPECT_EQ(rules.Items(4)->FieldType, dtMemo);
    } else if (c.Mode == stmUnicode) {
      EXPECT_EQ(rules.Items(2)->FieldType, dtFixedWideString);
      EXPECT_EQ(rules.Items(3)->FieldType, dtWideString);
      EXPECT_EQ(rules.Items(4)->FieldType, dtWideMemo);
    }
    EXPECT_EQ(VarToStr(connection.GetProp(ZQNProps::prCharset)), c.Charset) << c.Extra;
    // Asks the server which character set this attachment really uses, since the property above
    // shows just the client's side. CURRENT_CONNECTION picks the test's own row, and TRIM removes
    // the padding of the system column.
    const std::string attached = QueryText(
        connection,
        "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
        "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    EXPECT_EQ(attached, c.Charset) << c.Extra;
    EXPECT_TRUE(connection.IsFirebirdServer());
    EXPECT_EQ(connection.GetIdentifierQuoteChar(), "\"");
    // Compares major and minor version alone, so any 3.0 build of the test server passes, whatever
    // its build number.
    EXPECT_EQ(connection.GetDBMSVersion().substr(0, 6), "03.00.");
  }
}

TEST(ODBCFirebird, StatementsShareOneTransaction) {
  FIREBIRD_REQUIRE_SERVER();
  TFixture fixture;
  fixture.Connect();
  TODBCFirebirdConnection& connection = fixture.Connection();
  // Kept for comparison: each statement's command must hold this very object, not a transaction
  // with equal settings.
  TJWTransaction* shared = connection.GetSharedTransaction();
  std::unique_ptr<TODBCStatementBase> first = connection.CreateStatement();
  std::unique_ptr<TODBCStatementBase> second = connection.CreateStatement();
  EXPECT_EQ(connection.GetStatementCount(), 2);
  for (TODBCStatementBase* statement : {first.get(), second.get()}) {
    auto& firebird = static_cast<TODBCFirebirdStatement&>(*statement);
    EXPECT_NE(dynamic_cast<TGDSRecordSet*>(&firebird.GetRecordSet()), nullptr);
    EXPECT_EQ(firebird.GetRecordSet().GetCommand()->GetTransaction(), shared);
  }
  // Creating statements runs no SQL in this test, so a transaction is opened by hand to make the
  // effect of each release visible.
  connection.EnsureTransactionStarted();
  // Auto-commit: releasing one of two statements commits with retaining,
  // releasing the last one commits.
  first.reset();
  EXPECT_EQ(connection.GetStatementCount(), 1);
  // A commit with retaining keeps the transaction active, so the flag stays true although the work
  // so far is committed.
  EXPECT_TRUE(shared->GetInTransaction());
  second.reset();
  EXPECT_EQ(connection.GetStatementCount(), 0);
  EXPECT_FALSE(shared->GetInTransaction());
  // Outside auto-commit releasing statements commits nothing.
  connection.SetAutoCommit(false);
  std::unique_ptr<TODBCStatementBase> third = connection.CreateStatement();
  connection.EnsureTransactionStarted();
  // This is the last statement, so the count drops to 0, the very case that ended the transaction
  // under auto-commit above. Here it has to stay open.
  third.reset();
  EXPECT_TRUE(shared->GetInTransaction());
  connection.Rollback();
}

TEST(ODBCFirebird, FreeingAConnectionNeverCommitsForTheApplication) {
  FIREBIRD_REQUIRE_SERVER();
  RecreateTable();
  const std::string insert = std::string("INSERT INTO ") + Table + " VALUES (1)";
  {
    // Manual commit mode: the insert was never committed; freeing the
    // handle rolls it back.
    TFixture fixture;
    fixture.Connect();
    fixture.Connection().SetAutoCommit(false);
    fixture.Connection().EnsureTransactionStarted();
    fixture.Connection().GetInternalConnection().ExecuteSQL(insert);
    // Proves that the insert is still pending when the block ends. Without this, a count of 0
    // could not be put down to the rollback at freeing.
    EXPECT_TRUE(fixture.Connection().InTransaction());
  }
  EXPECT_EQ(CountRows(Table), 0);
  {
    // Auto-commit: every statement's work counts as committed.
    TFixture fixture;
    fixture.Connect();
    fixture.Connection().EnsureTransactionStarted();
    // No SetAutoCommit call precedes this, so the default auto-commit applies. The insert uses no
    // statement handle, which leaves the freeing of the connection as the step that commits it.
    fixture.Connection().GetInternalConnection().ExecuteSQL(insert);
  }
  // Exactly 1: the row from the manual block would make it 2, and a lost auto-commit insert would
  // leave 0.
  EXPECT_EQ(CountRows(Table), 1);
  DropTable();
}

TEST(ODBCFirebird, ProcedureCallEscapes) {
  FIREBIRD_REQUIRE_SERVER();
  TFixture fixture;
  fixture.Connect();
  std::unique_ptr<TODBCStatementBase> made = fixture.Connection().CreateStatement();
  auto& statement = static_cast<TODBCFirebirdStatement&>(*made);
  struct TCase {
    const char* Escape;
    const char* Unnamed;  // the text after the escape is expanded
    const char* Named;    // the text a prepare runs
  };
  // In "{? = call P(?)}" the return marker becomes the first argument, giving (?,?) and then :p1,
  // :p2. Markers are numbered from left to right and literals take no number, so "p(?, 5)" has
  // just :p1. Spaces and the case of the name are compared exactly.
  const TCase cases[] = {
      {"{call P}", "EXECUTE PROCEDURE P ", "EXECUTE PROCEDURE P"},
      {"{call p(?, 5)}", "EXECUTE PROCEDURE p (?, 5)", "EXECUTE PROCEDURE p(:p1,  5)"},
      {"{call P('x', ?)}", "EXECUTE PROCEDURE P ('x', ?)", "EXECUTE PROCEDURE P('x', :p1)"},
      {"{? = call P(?)}", "EXECUTE PROCEDURE P (?,?)", "EXECUTE PROCEDURE P(:p1, :p2)"},
      {"{call P(?, ?)}", "EXECUTE PROCEDURE P (?, ?)", "EXECUTE PROCEDURE P(:p1, :p2)"},
  };
  for (const TCase& c : cases) {
    // SetSQL comes first because it both expands the escape and records it for GetCallEscape and
    // MakeNamedProcedureCallSQL. One statement serves all cases, so each call has to replace what
    // the previous one recorded.
    statement.SetSQL(c.Escape);
    EXPECT_EQ(statement.GetCommand().GetSQL(), c.Unnamed) << c.Escape;
    EXPECT_TRUE(statement.GetCallEscape().IsCall) << c.Escape;
    EXPECT_EQ(statement.MakeNamedProcedureCallSQL(), c.Named) << c.Escape;
  }
  // Text without a call escape is left alone.
  statement.SetSQL("SELECT 1 FROM RDB$DATABASE");
  // The statement held a call escape from the last case, so this also shows that plain SQL clears
  // the flag.
  EXPECT_FALSE(statement.GetCallEscape().IsCall);
  EXPECT_EQ(statement.GetCommand().GetSQL(), "SELECT 1 FROM RDB$DATABASE");
  std::string clause;
  statement.GetLikeEscapeClause(clause);
  EXPECT_EQ(clause, " ESCAPE '\\'");
  std::string name;
  // The index is written as given after "p", the same form as the :p1 and :p2 markers above.
  statement.GetCallParamName(name, 12);
  EXPECT_EQ(name, "p12");
}

}  // namespace odbc_firebird_test
