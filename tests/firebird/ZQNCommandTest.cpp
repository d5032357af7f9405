// Tests of the Firebird command: SQL parsing without a server, and against
// the test server prepare/execute/free, statement types, row counts,
// parameters of every Firebird 3 type written and read back (checked by the
// server's own comparison and through RETURNING output parameters), plans,
// stored-procedure calls, unbound and over-long parameters, and cancelling
// from another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestConnection.h"
#include "ZQNServerFixtures.h"
#include "ZQNClientCallCount.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/JWTimeStamp.h"
#include "rtl/Bcd.h"
#include "rtl/DateTime.h"

namespace {

using namespace FirebirdTestConnection;

// ---- Parsing (no server) ----

struct TParseCase {
  const char* SQL;
  // The text GetSQL must give back. Named markers become "?", so "A=:A1" turns into "A=?", while
  // text inside quotes, comments and PSQL bodies is kept letter for letter.
  const char* Final;
  // Names stand in the order the command must list its parameters: inputs as their markers appear,
  // then the RETURNING columns. Unnamed markers are numbered among themselves, so ":A, :\"b c\",
  // ?" followed by "IN (?,?)" gives A, b c, p0, p1, p2.
  std::vector<std::string> Names;  // "<" marks an output parameter
  TParsedSQLType Type;
};

// SetSQL alone does the parsing, so no connection is needed. The cases fix where a colon counts as
// a marker: in the header of EXECUTE BLOCK it does, but after its AS, or anywhere in CREATE
// PROCEDURE, ":A" is a PSQL variable and must stay.
TEST(ZQNCommandParseTest, MarkersNamesAndStatementKinds) {
  const TParseCase cases[] = {
      {"SELECT * FROM T WHERE A = ? AND B = ?", "SELECT * FROM T WHERE A = ? AND B = ?", {"p0", "p1"}, qtSelect},
      {"INSERT INTO T (A, B) VALUES (:A, ?) RETURNING ID, B AS X",
       "INSERT INTO T (A, B) VALUES (?, ?) RETURNING ID, B AS X", {"A", "p0", "<RET_ID", "<RET_X"},
       qtInsertReturning},
      {"select ':x' /* :y */ from t -- :z\n where a = :\"Mixed Name\"",
       "select ':x' /* :y */ from t -- :z\n where a = ?", {"Mixed Name"}, qtSelect},
      {"UPDATE OR INSERT INTO T (A) VALUES (:A) MATCHING (A)", "UPDATE OR INSERT INTO T (A) VALUES (?) MATCHING (A)",
       {"A"}, qtUpdateOrInsert},
      {"EXECUTE BLOCK (X INTEGER = ?, Y INTEGER = :Y) AS BEGIN INSERT INTO T VALUES (:X, :Y); END",
       "EXECUTE BLOCK (X INTEGER = ?, Y INTEGER = ?) AS BEGIN INSERT INTO T VALUES (:X, :Y); END", {"p0", "Y"},
       qtExecuteBlock},
      {"execute procedure P(?)", "execute procedure P(?)", {"p0"}, qtCallProc},
      {"CREATE PROCEDURE P (A INTEGER) AS BEGIN A = :A; END", "CREATE PROCEDURE P (A INTEGER) AS BEGIN A = :A; END",
       {}, qtUnknown},
      {"WITH X AS (SELECT 1 A FROM RDB$DATABASE) SELECT * FROM X WHERE A = ?",
       "WITH X AS (SELECT 1 A FROM RDB$DATABASE) SELECT * FROM X WHERE A = ?", {"p0"}, qtSelect},
      {"DELETE FROM T WHERE A=:A1", "DELETE FROM T WHERE A=?", {"A1"}, qtDelete},
      {"SELECT :A, :\"b c\", ? FROM T WHERE X IN (?,?)", "SELECT ?, ?, ? FROM T WHERE X IN (?,?)",
       {"A", "b c", "p0", "p1", "p2"}, qtSelect},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    TGDSCommand command;
    command.SetSQL(c.SQL);
    EXPECT_EQ(command.GetSQL(), c.Final);
    EXPECT_EQ(command.GetParsedSQLType(), c.Type);
    // Fatal on a mismatch, because the loop below indexes the command's parameters by the
    // positions in Names.
    ASSERT_EQ(command.GetParams().Count(), static_cast<int>(c.Names.size()));
    for (std::size_t i = 0; i < c.Names.size(); ++i) {
      // "<RET_ID" is thus read as an output parameter named RET_ID; the mark is cut off before the
      // names are compared.
      const bool out = c.Names[i][0] == '<';
      TParamDesc* p = command.GetParams().Items(static_cast<int>(i));
      EXPECT_EQ(p->GetName(), out ? c.Names[i].substr(1) : c.Names[i]);
      // Compares two truth values, so an input that turns up as an output fails just as an output
      // that turns up as an input does.
      EXPECT_EQ(p->GetParamType() == pdOutput, out);
    }
  }
}

// Covers what a command offers before it has a connection: its generated cursor name, property
// defaults, the supported types, and a harmless BreakExec.
TEST(ZQNCommandParseTest, CursorNameAndProperties) {
  TGDSCommand command;
  const std::string name = command.GetCursorName();
  // The letter A and 32 hexadecimal digits. The length check is fatal, since the next lines look
  // into the name by position.
  ASSERT_EQ(name.size(), 33u);
  EXPECT_EQ(name[0], 'A');
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 1), std::string::npos);
  // A second command must get a name of its own, as two cursors open at once may not share one.
  EXPECT_NE(name, TGDSCommand().GetCursorName());
  Variant v;
  command.GetProp(ZQNCommandProps::prReadRowsAffected, v);
  // Read before anything was set, so this pins the default: row counts are read unless the caller
  // turns that off.
  EXPECT_TRUE(v.AsBoolean());
  command.SetProp(ZQNCommandProps::prBlobCache, Variant(false));
  command.GetProp(ZQNCommandProps::prBlobCache, v);
  EXPECT_FALSE(v.AsBoolean());
  EXPECT_TRUE(command.IsSupportedDataType(dtTimeStampTZ));
  EXPECT_FALSE(command.IsSupportedDataType(dtGuid));
  // Nothing runs: no client call.
  command.BreakExec();
  try {
    command.Prepare();
    // Reached when Prepare throws nothing. ADD_FAILURE records the failure without throwing, so
    // the handler below does not take it for the expected error.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Connection is not defined");
  }
}

// ---- Against the server ----

class ZQNCommandTest : public TZQNUnicodeConnectionTest {
 protected:
  ZQNCommandTest() : TZQNUnicodeConnectionTest("BX_CMD_") {}

  // Runs the queued statements front to back. Errors are ignored one by one, so an object that is
  // already gone does not keep the later ones from being dropped.
  void TearDown() override {
    if (!Connection) return;
    for (const std::string& drop : Drops) ExecuteIgnoringErrors(*Connection, drop);
  }

  // The transaction is attached but not started here, and no test in this fixture starts it by
  // hand. Tests that need a command without a transaction build a TGDSCommand themselves.
  std::unique_ptr<TGDSCommand> NewCommand(const std::string& sql) {
    auto command = std::make_unique<TGDSCommand>();
    command->SetConnection(Connection.get());
    command->SetTransaction(&Connection->GetGDSInternalTransaction());
    command->SetSQL(sql);
    return command;
  }

  void CreateTable(const std::string& columns) {
    Execute(*Connection, "CREATE TABLE " + Table + " (" + columns + ")");
    // Queued after the CREATE has run: if that throws, no drop is left for a table that was never
    // made.
    Drops.push_back("DROP TABLE " + Table);
  }

  // SQL statements for TearDown in the order they are to run; a drop that has to come earlier is
  // inserted at the front.
  std::vector<std::string> Drops;
};

TEST_F(ZQNCommandTest, StatementTypesAndLifeCycle) {
  CreateTable("ID INTEGER");
  Execute(*Connection, "CREATE GENERATOR " + Table + "_G");
  Drops.insert(Drops.begin(), "DROP GENERATOR " + Table + "_G");
  // The number is the statement type the command must report for the SQL beside it. A plain select
  // and one with FOR UPDATE differ (1 and 12), and EXECUTE BLOCK reports the same kind of type as
  // a procedure call (8).
  const std::pair<std::string, int> cases[] = {
      {"SELECT * FROM " + Table, 1},
      {"INSERT INTO " + Table + " VALUES (1)", 2},
      {"UPDATE " + Table + " SET ID = 2", 3},
      {"DELETE FROM " + Table, 4},
      {"CREATE TABLE " + Table + "_X (A INTEGER)", 5},
      {"EXECUTE BLOCK AS BEGIN END", 8},
      {"SELECT * FROM " + Table + " FOR UPDATE", 12},
      {"SET GENERATOR " + Table + "_G TO 5", 13},
      {"SAVEPOINT SP1", 14},
  };
  // The statements are prepared and freed but not executed, so the _X table is not created and
  // needs no drop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto command = NewCommand(c.first);
    command->Prepare();
    EXPECT_EQ(command->GetCursorState(), csPrepared);
    EXPECT_TRUE(command->HasStatement());
    // Only a plain select lives in the object interface alone, and only on
    // that road.
    TOOApi* api = Connection->GetGDS()->GetOOApi();
    const bool objectRoad = api != nullptr && api->HasObjectRoad();
    // With the object road available, type 1 is object prepared and has a zero statement handle
    // although HasStatement is true; type 12 still gets a handle. Without that road all the cases
    // get a handle. HasStatement is therefore the test that holds on both roads, and a zero handle
    // alone does not mean "not prepared".
    EXPECT_EQ(command->IsObjectPrepared(), objectRoad && c.second == 1);
    EXPECT_EQ(command->GetStatementHandle() != 0u, !command->IsObjectPrepared());
    Variant type;
    command->GetProp(ZQNCommandProps::prStatementType, type);
    EXPECT_EQ(type.AsInteger(), c.second);
    command->Unprepare();
    EXPECT_EQ(command->GetCursorState(), csInactive);
    EXPECT_EQ(command->GetStatementHandle(), 0u);
    // After Unprepare neither form of the statement may remain, whichever road prepared it.
    EXPECT_FALSE(command->HasStatement());
  }
  // Executing a select for update names the cursor.
  auto forUpdate = NewCommand("SELECT * FROM " + Table + " FOR UPDATE");
  forUpdate->Prepare();
  forUpdate->Execute();
  // The cursor stays open after the execute, though no row was fetched; Close then ends it
  // explicitly.
  EXPECT_EQ(forUpdate->GetCursorState(), csExecuted);
  forUpdate->Close();
  // Unprepared execute prepares, executes and frees.
  auto once = NewCommand("SELECT 1 FROM RDB$DATABASE");
  once->Execute();
  EXPECT_EQ(once->GetCursorState(), csInactive);
  EXPECT_EQ(once->GetStatementHandle(), 0u);
  Commit();
}

// Three ways for Prepare to fail: blank text, SQL the server rejects, and a command with no
// transaction. After the first two the handle must be zero, so a failed Prepare leaves nothing to
// free.
TEST_F(ZQNCommandTest, FailuresLeaveNoStatement) {
  // Spaces alone count as an empty statement, not just a text of length zero.
  auto blank = NewCommand("   ");
  try {
    blank->Prepare();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "SQL statement cannot be empty");
  }
  EXPECT_EQ(blank->GetStatementHandle(), 0u);
  auto wrong = NewCommand("SELEC 1 FROM RDB$DATABASE");
  try {
    wrong->Prepare();
    ADD_FAILURE();
  } catch (const EZQNError& e) {
    // SQLCODE -104 is the server's answer to a token it cannot parse, here SELEC, which shows that
    // the text did reach the server.
    EXPECT_EQ(e.ErrorCode, -104);
  }
  EXPECT_EQ(wrong->GetStatementHandle(), 0u);
  EXPECT_EQ(wrong->GetCursorState(), csInactive);
  // Built by hand because NewCommand would attach the transaction. The connection is set, so the
  // missing transaction is what Prepare must complain about.
  TGDSCommand detached;
  detached.SetConnection(Connection.get());
  detached.SetSQL("SELECT 1 FROM RDB$DATABASE");
  try {
    detached.Prepare();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Transaction not assigned");
  }
  Commit();
}

// The steps build on one another: 5 rows go in with V = 1, 3 of them change to V = 2, and the
// delete takes the remaining 2. The final count of 3 depends on all of them.
TEST_F(ZQNCommandTest, RowsAffected) {
  CreateTable("ID INTEGER, V INTEGER");
  // The system tables alone number more than five, so ROWS 5 yields exactly five rows. Their
  // relation IDs differ, which lets the update below hit three rows by three IDs.
  auto insert = NewCommand("INSERT INTO " + Table + " SELECT R.RDB$RELATION_ID, 1 FROM RDB$RELATIONS R ROWS 5");
  insert->Execute();
  Variant v;
  insert->GetProp(ZQNCommandProps::prRowsInserted, v);
  EXPECT_EQ(v.AsInteger(), 5);
  auto update = NewCommand("UPDATE " + Table + " SET V = 2 WHERE ID IN (SELECT FIRST 3 ID FROM " + Table + ")");
  update->Prepare();
  update->Execute();
  update->GetProp(ZQNCommandProps::prRowsUpdated, v);
  EXPECT_EQ(v.AsInteger(), 3);
  update->GetProp(ZQNCommandProps::prRowsAffected, v);
  EXPECT_EQ(v.AsInteger(), 3);
  auto del = NewCommand("DELETE FROM " + Table + " WHERE V = 1");
  // With reading turned off the deleted count stays 0 although two rows go; the COUNT(*) at the
  // end proves that the delete really ran.
  del->SetProp(ZQNCommandProps::prReadRowsAffected, Variant(false));
  del->Execute();
  del->GetProp(ZQNCommandProps::prRowsDeleted, v);
  EXPECT_EQ(v.AsInteger(), 0);
  Commit();
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + Table), "3");
}

// A prepared statement executed again and again makes one round trip per
// execution; its counts are read once, on the first ask, and are right
// also after the transaction ended. A statement executed without a prepare
// reads them before it frees its handle.
TEST_F(ZQNCommandTest, OneRoundTripPerExecution) {
  CreateTable("ID INTEGER, V INTEGER");
  struct TCase {
    std::string SQL;
    bool Prepared;
    int Executions;
    bool CommitFirst;  // the transaction ends before the counts are asked for
    int Prop;
    int Count;         // the count asked for (the last execution's)
    int InfosBeforeAsk;  // the statement type at an unprepared execution included
  };
  // The order of the cases matters, as they share one table. 40 executions insert 40 rows with ID
  // 1 (there is no key), so the update touches 40 at each execution; no row has ID 7, hence 0; and
  // the delete removes the 40. Its 2 requests are the statement type and the row counts, both made
  // within the unprepared Execute.
  const TCase cases[] = {
      {"INSERT INTO " + Table + " (ID, V) VALUES (1, 1)", true, 40, false, ZQNCommandProps::prRowsInserted, 1, 0},
      {"UPDATE " + Table + " SET V = 2 WHERE ID = 1", true, 3, true, ZQNCommandProps::prRowsUpdated, 40, 0},
      {"UPDATE " + Table + " SET V = 3 WHERE ID = 7", true, 2, false, ZQNCommandProps::prRowsAffected, 0, 0},
      {"DELETE FROM " + Table + " WHERE ID = 1", false, 1, false, ZQNCommandProps::prRowsDeleted, 40, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    auto command = NewCommand(c.SQL);
    // A new counter for each case starts again from zero. It is declared after the command and so
    // is destroyed first, putting the client's entries back before the command is destroyed.
    TClientCallCount calls(*Connection->GetGDS());
    if (c.Prepared) command->Prepare();
    // Prepare makes information requests of its own; taking the total here keeps them out of the
    // comparisons below. Without a Prepare this is 0, so the requests made inside Execute do
    // count.
    const int infosAtPrepare = TClientCallCount::Infos;
    for (int i = 0; i < c.Executions; ++i) command->Execute();
    EXPECT_EQ(TClientCallCount::Executes, c.Executions);
    EXPECT_EQ(TClientCallCount::Infos - infosAtPrepare, c.InfosBeforeAsk);
    // Must come before the first GetProp: the case is there to show that the counts can still be
    // read from the statement once its transaction has ended.
    if (c.CommitFirst) Commit();
    Variant v;
    ASSERT_TRUE(command->GetProp(c.Prop, v));
    EXPECT_EQ(v.AsInteger(), c.Count);
    // A second ask, which must be answered from the counts already held. The check below allows a
    // prepared command one request for both asks, and an unprepared one none beyond those made in
    // Execute.
    command->GetProp(ZQNCommandProps::prRowsAffected, v);
    EXPECT_EQ(v.AsInteger(), c.Count);
    EXPECT_EQ(TClientCallCount::Infos - infosAtPrepare, c.Prepared ? 1 : c.InfosBeforeAsk);
  }
  Commit();
}

// One parameter value: written into column C of the table, compared there
// by the server with a literal, and read back through RETURNING.
struct TValueCase {
  // Column type as SQL text, character set included; it is pasted into CREATE TABLE, so it must be
  // valid there.
  const char* Column;
  // The type given to the parameter, which need not match the column: DECIMAL(9,2) is fed from a
  // dtFloat, for instance, so the conversion on the way is tested too.
  TDataType DataType;
  Variant Value;
  const char* Literal;  // nullptr: the value must arrive as NULL
  Variant Expected;     // the value RETURNING gives back (Empty: skip)
};

TDateTime EncodeStamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  // Before 1899-12-30 the time of day counts away from zero.
  const TDateTime date = EncodeDate(y, mo, d);
  const TDateTime time = EncodeTime(h, mi, s, ms);
  // Day 0 is 1899-12-30. For 1850-01-15 10:20:30.250 the date is -18246 and the time about 0.431,
  // so the stamp is about -18246.431; adding instead would give -18245.569.
  return date >= 0 ? date + time : date - time;
}

// The kind of the expected value picks the comparison: bytes exactly, dates and numbers within a
// tolerance, the rest as text.
bool SameValue(const Variant& expected, const Variant& actual) {
  if (expected.IsByteArray()) return actual.IsByteArray() && expected.AsBytes() == actual.AsBytes();
  // 1e-8 of a day is about 0.86 ms, so rounding in the double passes while a stamp wrong by a
  // whole millisecond fails.
  if (expected.VarType() == varDate) return std::fabs(expected.AsDateTime() - actual.AsDateTime()) < 1e-8;
  if (expected.VarType() == varBoolean) return expected.AsBoolean() == actual.AsBoolean();
  if (expected.IsNumeric()) {
    const double e = expected.AsDouble();
    // The tolerance grows with the value: 1.5e-6 for 1.5, but about 9.2e12 for the BIGINT case.
    // Large values are thus not compared exactly here; the server's comparison with the literal
    // does that.
    return std::fabs(e - actual.AsDouble()) <= 1e-6 * std::max(1.0, std::fabs(e));
  }
  std::string a = actual.AsString();
  // CHAR columns come back padded with blanks, so the blanks at the end are cut. For a text with
  // nothing but blanks the search gives npos, npos + 1 wraps to 0, and the whole text is erased.
  a.erase(a.find_last_not_of(' ') + 1);
  return expected.AsString() == a;
}

TEST_F(ZQNCommandTest, ParametersOfEveryTypeRoundTrip) {
  // A zero byte and bytes above 0x7F: a value treated as a C string would be cut, and one
  // converted between character sets would change.
  const TBytes octets = {0x00, 0x01, 0xFF, 0x80};
  const TBytes fixed = {0x01, 0x02, 0x03, 0x04};
  // Currency::FromRaw counts ten-thousandths, so 123400 is 12.34 and -56789 is -5.6789. Some UTF-8
  // literals are split in two because a hex escape takes in every hex digit that follows: "\xAF"
  // and "c" in one piece would be read as a single escape. Keep the split when changing them.
  const TValueCase cases[] = {
      {"SMALLINT", dtInt16, Variant(static_cast<std::int16_t>(-12345)), "-12345", Variant(-12345)},
      {"INTEGER", dtInt32, Variant(static_cast<std::int32_t>(2147483647)), "2147483647", Variant(2147483647)},
      {"BIGINT", dtInt64, Variant(static_cast<long long>(-9223372036854775807LL)), "-9223372036854775807",
       Variant(static_cast<long long>(-9223372036854775807LL))},
      {"FLOAT", dtSingle, Variant(1.5f), "1.5", Variant(1.5)},
      {"DOUBLE PRECISION", dtFloat, Variant(3.141592653589793), "3.141592653589793", Variant(3.141592653589793)},
      {"NUMERIC(4,2)", dtFMTBCD, Variant::FromBcd(StrToBcd("12.34")), "12.34", Variant(12.34)},
      {"NUMERIC(9,3)", dtFMTBCD, Variant::FromBcd(StrToBcd("-123456.789")), "-123456.789", Variant(-123456.789)},
      {"NUMERIC(18,4)", dtFMTBCD, Variant(std::string("-12345678901234.5678")), "-12345678901234.5678",
       Variant(std::string("-12345678901234.5678"))},
      {"DECIMAL(18,0)", dtInt64, Variant(static_cast<long long>(999999999999999999LL)), "999999999999999999",
       Variant(static_cast<long long>(999999999999999999LL))},
      {"DECIMAL(9,2)", dtFloat, Variant(1234.5), "1234.5", Variant(1234.5)},
      {"NUMERIC(18,2)", dtCurrency, Variant(Currency::FromRaw(123400)), "12.34", Variant(12.34)},
      {"NUMERIC(15,4)", dtBCD, Variant(Currency::FromRaw(-56789)), "-5.6789", Variant(-5.6789)},
      {"CHAR(10) CHARACTER SET UTF8", dtString, Variant(std::string("h\xC3\xA9llo")), "'h\xC3\xA9llo'",
       Variant(std::string("h\xC3\xA9llo"))},
      {"VARCHAR(20) CHARACTER SET UTF8", dtWideString, Variant(WideString(u"\u00DCn\u00EFc\u00F6d\u00E9 \u20AC")),
       "'\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE2\x82\xAC'",
       Variant(std::string("\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE2\x82\xAC"))},
      {"VARCHAR(20) CHARACTER SET WIN1252", dtString, Variant(std::string("caf\xC3\xA9 \xE2\x82\xAC")),
       "'caf\xC3\xA9 \xE2\x82\xAC'", Variant(std::string("caf\xC3\xA9 \xE2\x82\xAC"))},
      {"VARCHAR(8) CHARACTER SET OCTETS", dtVarBytes, Variant::FromBytes(octets), "x'0001FF80'",
       Variant::FromBytes(octets)},
      {"CHAR(4) CHARACTER SET OCTETS", dtBytes, Variant::FromBytes(fixed), "x'01020304'", Variant::FromBytes(fixed)},
      {"DATE", dtDate, Variant::FromDate(EncodeDate(2024, 2, 29)), "DATE '2024-02-29'",
       Variant::FromDate(EncodeDate(2024, 2, 29))},
      {"DATE", dtDate, Variant::FromDate(EncodeDate(1, 1, 1)), "DATE '0001-01-01'", Variant::FromDate(EncodeDate(1, 1, 1))},
      {"TIME", dtTime, Variant::FromDate(EncodeTime(13, 45, 30, 123)), "TIME '13:45:30.123'",
       Variant::FromDate(EncodeTime(13, 45, 30, 123))},
      {"TIMESTAMP", dtDateTime, Variant::FromDate(EncodeStamp(2001, 9, 11, 8, 46, 40, 500)),
       "TIMESTAMP '2001-09-11 08:46:40.500'", Variant::FromDate(EncodeStamp(2001, 9, 11, 8, 46, 40, 500))},
      {"TIMESTAMP", dtDateTime, Variant(std::string("1850-01-15 10:20:30.250")), "TIMESTAMP '1850-01-15 10:20:30.250'",
       Variant::FromDate(EncodeStamp(1850, 1, 15, 10, 20, 30, 250))},
      {"BOOLEAN", dtBool, Variant(true), "TRUE", Variant(true)},
      {"BOOLEAN", dtBool, Variant(false), "FALSE", Variant(false)},
      {"INTEGER", dtInt32, Variant::Null(), nullptr, Variant()},
      {"INTEGER", dtInt32, Variant(std::string("")), nullptr, Variant()},
      {"VARCHAR(5)", dtString, Variant(std::string("")), "''", Variant(std::string(""))},
      {"TIMESTAMP", dtDateTime, Variant::Null(), nullptr, Variant()},
  };
  int id = 0;
  for (const TValueCase& c : cases) {
    ++id;
    SCOPED_TRACE(std::string(c.Column) + " #" + std::to_string(id));
    // A table for each case, named by its number, because the column type changes from case to
    // case. The same number is the row's ID.
    const std::string table = Table + "_" + std::to_string(id);
    Execute(*Connection, "CREATE TABLE " + table + " (ID INTEGER, C " + c.Column + ")");
    Drops.push_back("DROP TABLE " + table);

    // Described first, as a driver does: the parameters learn their
    // database types (an empty text for a number then travels as NULL).
    auto insert = NewCommand("INSERT INTO " + table + " (ID, C) VALUES (:ID, :C)");
    insert->SetProp(JWProps::prIsDescribeOnly, Variant(true));
    insert->Prepare();
    insert->Unprepare();
    // Describing is switched off again so that the Execute below runs the insert; the parameter
    // descriptions remain after Unprepare.
    insert->SetProp(JWProps::prIsDescribeOnly, Variant(false));
    ASSERT_EQ(insert->GetParams().Count(), 2);
    EXPECT_EQ(insert->GetParams().Items(1)->GetName(), "C");
    insert->GetParams().Items(0)->SetDataType(dtInt32);
    insert->GetParams().Items(0)->SetValue(Variant(id));
    TParamDesc* param = insert->GetParams().Items(1);
    // Set after the describing, which assigns data types itself, so that the type under test is
    // the one in force at the execute.
    param->SetDataType(c.DataType);
    param->SetValue(c.Value);
    insert->Execute();
    Commit();

    // A comparison with NULL is never true in SQL, so the NULL cases need IS NULL.
    const std::string check = c.Literal == nullptr ? "C IS NULL" : "C = " + std::string(c.Literal);
    // On a mismatch the query returns the stored value as text, or 'null', instead of 'ok', and
    // the failure message then shows what really arrived.
    EXPECT_EQ(Scalar(*Connection, "SELECT CASE WHEN " + check + " THEN 'ok' ELSE COALESCE(CAST(C AS VARCHAR(60)), "
                                  "'null') END FROM " + table),
              "ok");

    // An update that changes nothing, used because RETURNING delivers C through the output
    // parameter RET_C and not through a cursor.
    auto back = NewCommand("UPDATE " + table + " SET ID = ID WHERE ID = ? RETURNING C");
    back->SetProp(JWProps::prNumericsAsFMTBCD, Variant(true));
    back->GetParams().Items(0)->SetDataType(dtInt32);
    back->GetParams().Items(0)->SetValue(Variant(id));
    back->Execute();
    TParamDesc* out = back->GetParams().ParamByName("RET_C");
    if (c.Literal == nullptr) {
      EXPECT_TRUE(out->GetNull());
    } else {
      ASSERT_FALSE(out->GetNull());
      EXPECT_TRUE(SameValue(c.Expected, out->GetValue())) << VarToStr(out->GetValue());
    }
    Commit();
  }
}

// No type is set on the parameters here, so what is checked after the Unprepare is what the
// describe-only Prepare filled in and left behind.
TEST_F(ZQNCommandTest, DescribesParametersFromTheServer) {
  CreateTable("A VARCHAR(10) CHARACTER SET UTF8, N NUMERIC(9,2), I INTEGER, T TIMESTAMP, B BOOLEAN, "
              "O CHAR(4) CHARACTER SET OCTETS");
  auto command = NewCommand("INSERT INTO " + Table + " (A, N, I, T, B, O) VALUES (?, ?, ?, ?, ?, ?)");
  command->SetProp(JWProps::prIsDescribeOnly, Variant(true));
  command->Prepare();
  command->Unprepare();
  struct Expect {
    TDataType Type;
    int Size, Precision, Scale, DBType;
  };
  // In the order of the column list. Size of the UTF8 column is 10 characters, not the 40 bytes
  // they may take. NUMERIC(9,2) is held as a 32-bit integer with a scale, and its precision is
  // expected as 10, like the INTEGER's, not the declared 9.
  const Expect expected[] = {{dtWideString, 10, 0, 0, zqnVarchar}, {dtFloat, 0, 10, 2, zqnNumeric},
                             {dtInt32, 0, 10, 0, zqnInteger},      {dtDateTime, 0, 0, 0, zqnTimeStamp},
                             {dtBool, 0, 0, 0, zqnBoolean},        {dtBytes, 4, 0, 0, zqnBinary}};
  ASSERT_EQ(command->GetParams().Count(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    TZQNParamDesc* p = command->ParamAt(i);
    EXPECT_EQ(p->GetDataType(), expected[i].Type);
    EXPECT_EQ(p->GetSize(), expected[i].Size);
    EXPECT_EQ(p->GetPrecision(), expected[i].Precision);
    EXPECT_EQ(p->GetScale(), expected[i].Scale);
    EXPECT_EQ(p->DBType, expected[i].DBType);
  }
  Commit();
}

TEST_F(ZQNCommandTest, Plans) {
  auto select = NewCommand("SELECT * FROM RDB$DATABASE");
  select->Prepare();
  // Compared whole, so a line break before or after the plan text would fail.
  EXPECT_EQ(select->GetPlan(false), "PLAN (RDB$DATABASE NATURAL)");
  const std::string explained = select->GetPlan(true);
  EXPECT_NE(explained.find("RDB$DATABASE"), std::string::npos) << explained;
  EXPECT_NE(explained.find("\r\n"), std::string::npos) << explained;
  // Walks from one line feed to the next and wants a carriage return before it, so a bare line
  // feed anywhere in the explained plan fails.
  for (std::size_t i = explained.find('\n'); i != std::string::npos; i = explained.find('\n', i + 1))
    EXPECT_EQ(explained[i - 1], '\r');
  Variant plan;
  select->GetProp(ZQNCommandProps::prPlan, plan);
  EXPECT_EQ(plan.AsString(), "PLAN (RDB$DATABASE NATURAL)");
  // Prepared but not executed, so the table never exists and no drop is queued. DDL has no plan,
  // and the answer must be an empty text, not an error.
  auto ddl = NewCommand("CREATE TABLE " + Table + "_NEVER (A INTEGER)");
  ddl->Prepare();
  EXPECT_EQ(ddl->GetPlan(false), "");
  Commit();
}

TEST_F(ZQNCommandTest, StoredProcedureCalls) {
  const std::string proc = Table + "_P";
  Execute(*Connection, "CREATE PROCEDURE " + proc +
                           " (A INTEGER, B VARCHAR(10)) RETURNS (C INTEGER, D VARCHAR(20)) AS BEGIN C = A * 2; "
                           "D = B || '!'; END");
  Drops.push_back("DROP PROCEDURE " + proc);
  const std::string noArgs = Table + "_Q";
  Execute(*Connection, "CREATE PROCEDURE " + noArgs + " RETURNS (R INTEGER) AS BEGIN R = 7; END");
  Drops.push_back("DROP PROCEDURE " + noArgs);

  auto command = NewCommand("");
  std::string sql;
  // sql receives the call with named markers, while the command keeps the form with "?". The
  // procedure's description supplies the parameters, both inputs first and then both outputs,
  // which is why C is found at index 2.
  command->CreateProcCall(sql, proc, true, false);
  EXPECT_EQ(sql, "EXECUTE PROCEDURE " + proc + "(:A, :B)");
  EXPECT_EQ(command->GetSQL(), "EXECUTE PROCEDURE " + proc + "(?, ?)");
  ASSERT_EQ(command->GetParams().Count(), 4);
  EXPECT_EQ(command->ParamAt(2)->GetName(), "C");
  EXPECT_EQ(command->ParamAt(2)->GetParamType(), pdOutput);
  // The values are set without a data type, since the description has already given the parameters
  // theirs.
  command->ParamAt(0)->SetValue(Variant(21));
  command->ParamAt(1)->SetValue(Variant(std::string("hi")));
  command->Execute();
  EXPECT_EQ(command->ParamAt(2)->GetValue().AsInteger(), 42);
  EXPECT_EQ(command->ParamAt(3)->GetValue().AsString(), "hi!");

  auto plain = NewCommand("");
  plain->CreateProcCall(sql, noArgs, true, false);
  // With no input parameters the call has no parentheses at all; the output R still gets its
  // parameter.
  EXPECT_EQ(sql, "EXECUTE PROCEDURE " + noArgs);
  plain->Execute();
  ASSERT_EQ(plain->GetParams().Count(), 1);
  EXPECT_EQ(plain->ParamAt(0)->GetValue().AsInteger(), 7);

  // Without a description the bound input parameters make the call.
  TGDSCommand manual;
  manual.SetConnection(Connection.get());
  TParamDesc* x = manual.AddParam();
  x->SetName("x");
  x->SetParamType(pdInput);
  TParamDesc* skipped = manual.AddParam();
  skipped->SetName("Y");
  skipped->SetParamType(pdOutput);
  // Builds the text without asking the server, so MY_PROC need not exist and no transaction is
  // attached. The output parameter Y is left out of the argument list, the names are put in upper
  // case, and the last argument chooses the SELECT form.
  manual.CreateProcCall(sql, "my_proc", false, true);
  EXPECT_EQ(sql, "SELECT * FROM MY_PROC(:X)");
  EXPECT_EQ(manual.GetSQL(), "SELECT * FROM MY_PROC(?)");
  Commit();
}

TEST_F(ZQNCommandTest, UnboundAndOverlongParametersAreRefused) {
  CreateTable("ID INTEGER, S VARCHAR(200)");
  // An unbound parameter before a bound one: the bound one takes the first
  // input variable, and the server refuses the short area.
  auto unbound = NewCommand("INSERT INTO " + Table + " (ID, S) VALUES (?, ?)");
  unbound->GetParams().Items(0)->SetIsBound(false);
  unbound->GetParams().Items(1)->SetDataType(dtString);
  unbound->GetParams().Items(1)->SetValue(Variant(std::string("x")));
  EXPECT_THROW(unbound->Execute(), Exception);
  // Text longer than its parameter's size is refused, not cut or overrun.
  auto overlong = NewCommand("INSERT INTO " + Table + " (ID, S) VALUES (1, ?)");
  TParamDesc* s = overlong->GetParams().Items(0);
  s->SetDataType(dtString);
  // 150 characters fit the VARCHAR(200) column, so it is the parameter's own size of 3 that makes
  // the command refuse them.
  s->SetValue(Variant(std::string(150, 'z')));
  s->SetSize(3);
  try {
    overlong->Execute();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message.find("longer than"), std::string::npos) << e.Message;
  }
  // A number whose whole digits pass a 64-bit integer cannot go to a
  // Firebird 3 server: refused instead of wrapped.
  auto wide = NewCommand("INSERT INTO " + Table + " (ID) VALUES (?)");
  wide->GetParams().Items(0)->SetDataType(dtFMTBCD);
  // The largest 64-bit signed value is 9223372036854775807; this number has one digit more.
  wide->GetParams().Items(0)->SetValue(Variant::FromBcd(StrToBcd("12345678901234567890")));
  EXPECT_THROW(wide->Execute(), Exception);
  Commit();
  // None of the three refused inserts may have left a row.
  EXPECT_EQ(Scalar(*Connection, "SELECT COUNT(*) FROM " + Table), "0");
}

TEST_F(ZQNCommandTest, CancelFromAnotherThread) {
  auto command = NewCommand(
      "EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < 2000000000) DO I = I + 1; END");
  command->Prepare();
  // Written by this thread and read by the canceller, hence atomic. The thread captures it and the
  // command by reference, so it must be joined before either goes out of scope.
  std::atomic<bool> done{false};
  std::thread canceller([&]() {
    // Gives Execute time to get under way, as a BreakExec with nothing running has no effect. The
    // loop then repeats the cancel every 100 ms in case one still came too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    while (!done) {
      command->BreakExec();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    command->Execute();
    ADD_FAILURE() << "the statement was not cancelled";
  } catch (const EZQNError& e) {
    EXPECT_EQ(e.ISCErrorCode, 335544794) << e.Message;  // isc_cancelled
  }
  // Must be set before the join, or the canceller would loop on and the join would never return.
  done = true;
  canceller.join();
  // A generous limit, there to tell a cancelled statement from one that simply counted to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Cancelling ends the execution, not the statement: it stays prepared.
  EXPECT_EQ(command->GetCursorState(), csPrepared);
  TGDSTransaction& tr = Connection->GetGDSInternalTransaction();
  // Nothing here is worth keeping, so a transaction the cancel left open is rolled back rather
  // than committed.
  if (tr.GetActive()) tr.Rollback();
}

}  // namespace
