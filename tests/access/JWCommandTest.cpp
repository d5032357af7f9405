// Tests of the abstract command over the in-memory test provider: the
// parameter scan and the final SQL text, statement kinds, property codes,
// and batch execution with its transaction and savepoint handling,
// including the rollback of a partial batch.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestProvider.h"
#include "access/JWCommand.h"
#include "rtl/Exceptions.h"

namespace {

// The command gets the connection as a plain pointer that stays with the caller. It is set before
// any SetSQL so that the text is scanned with the connection in place. Tests create the connection
// first, so it is destroyed after the command.
std::unique_ptr<TTestCommand> NewCommand(TJWConnection* connection) {
  auto command = std::make_unique<TTestCommand>();
  command->SetConnection(connection);
  return command;
}

// Reads the names in list order and keeps duplicates, so a comparison checks the number and order
// of the parameters as well as their spelling.
std::vector<std::string> ParamNames(TJWCommand& command) {
  std::vector<std::string> names;
  for (int i = 0; i < command.GetParams().Count(); ++i) names.push_back(command.GetParams().Items(i)->GetName());
  return names;
}

// ---- Parameter scan ----

struct TScanCase {
  const char* Sql;
  // Expected GetSQL text, in which a recognised marker has become a single "?". Text that only
  // looks like a marker must come through unchanged.
  const char* Final;
  // Expected names in marker order. A marker without a name is called "p" plus its zero-based
  // place among the markers: in "A = :A AND B = ?" the "?" comes second, so it is "p1", not "p0".
  std::vector<std::string> Names;
  TParsedSQLType Kind;  // right after SetSQL
};

// The rows pair real markers with look-alikes. A colon inside a string, a quoted identifier, a
// comment or a "::" cast is no parameter, nor is one directly before a string literal. A colon
// followed by a blank counts as an unnamed marker, and a keyword after a colon is an ordinary
// name.
TEST(JWCommandScan, FinalTextNamesAndKind) {
  const std::vector<TScanCase> cases = {
      {"SELECT * FROM T WHERE A = :A AND B = ?", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "p1"}, qtSelect},
      {"SELECT ':X' FROM T -- :Y", "SELECT ':X' FROM T -- :Y", {}, qtSelect},
      {"SELECT a::int FROM T", "SELECT a::int FROM T", {}, qtSelect},
      {"SELECT * FROM T WHERE A = :\"Quoted Name\"", "SELECT * FROM T WHERE A = ?", {"Quoted Name"}, qtSelect},
      {"SELECT * FROM T WHERE A = :@x", "SELECT * FROM T WHERE A = ?", {"@x"}, qtSelect},
      {"SELECT * FROM T WHERE A = :1abc", "SELECT * FROM T WHERE A = ?", {"1abc"}, qtSelect},
      {"SELECT * FROM T WHERE A = :12", "SELECT * FROM T WHERE A = ?", {"12"}, qtSelect},
      {"SELECT * FROM T WHERE A = ?", "SELECT * FROM T WHERE A = ?", {"p0"}, qtSelect},
      {"SELECT * FROM T WHERE A = : AND B = 1", "SELECT * FROM T WHERE A = ? AND B = 1", {"p0"}, qtSelect},
      {"INSERT INTO T VALUES (?,?, :C)", "INSERT INTO T VALUES (?,?, ?)", {"p0", "p1", "C"}, qtInsert},
      {"UPDATE T SET A = :A WHERE K = :K", "UPDATE T SET A = ? WHERE K = ?", {"A", "K"}, qtUpdate},
      {"DELETE FROM T WHERE K = :K /* :Z */", "DELETE FROM T WHERE K = ? /* :Z */", {"K"}, qtDelete},
      {"WITH C AS (SELECT 1 FROM R) SELECT * FROM C WHERE X = :X", "WITH C AS (SELECT 1 FROM R) SELECT * FROM C WHERE X = ?",
       {"X"}, qtSelect},
      {"EXECUTE PROCEDURE P(:A)", "EXECUTE PROCEDURE P(?)", {"A"}, qtUnknown},
      {"INSERT INTO T (A) VALUES (:A) RETURNING ID", "INSERT INTO T (A) VALUES (?) RETURNING ID", {"A"}, qtInsertReturning},
      {"UPDATE T SET A = :A RETURNING A", "UPDATE T SET A = ? RETURNING A", {"A"}, qtUpdateReturning},
      {"SELECT * FROM T WHERE A = :A OR B = :A", "SELECT * FROM T WHERE A = ? OR B = ?", {"A", "A"}, qtSelect},
      {"SELECT * FROM T WHERE A = :SELECT", "SELECT * FROM T WHERE A = ?", {"SELECT"}, qtSelect},
      {"SELECT * FROM T WHERE \"a:b\" = 1", "SELECT * FROM T WHERE \"a:b\" = 1", {}, qtSelect},
      {"SELECT * FROM T WHERE A = ?", "SELECT * FROM T WHERE A = ?", {"p0"}, qtSelect},
      {"SELECT * FROM T WHERE A = :'x'", "SELECT * FROM T WHERE A = :'x'", {}, qtSelect},
  };
  auto connection = NewTestConnection();
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // A new command for each row keeps parameters and statement kind of the preceding row out of
    // the result; the connection can be shared.
    auto command = NewCommand(connection.get());
    command->SetSQL(c.Sql);
    EXPECT_EQ(command->GetUserSQL(), c.Sql);
    EXPECT_EQ(command->GetSQL(), c.Final);
    EXPECT_EQ(ParamNames(*command), c.Names);
    EXPECT_EQ(command->GetParsedSQLType(), c.Kind);
    // There is one info entry per marker, not per distinct name: "A = :A OR B = :A" gives two
    // entries, both named "A".
    EXPECT_EQ(command->GetParamsInfo().Count(), static_cast<int>(c.Names.size()));
  }
}

// The scan must cope with a colon that has nothing, or only blanks, behind it. The two trailing
// blanks stay in the final text. The second SetSQL on the same command also shows that a new text
// replaces the old parameter list: two names result, not three.
TEST(JWCommandScan, MarkerAtTheEndAndBlankKept) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  command->SetSQL("SELECT * FROM T WHERE A = :");
  EXPECT_EQ(command->GetSQL(), "SELECT * FROM T WHERE A = ?");
  EXPECT_EQ(ParamNames(*command), std::vector<std::string>{"p0"});
  command->SetSQL("SELECT * FROM T WHERE A = ? AND B = :  ");
  EXPECT_EQ(command->GetSQL(), "SELECT * FROM T WHERE A = ? AND B = ?  ");
  EXPECT_EQ(ParamNames(*command), (std::vector<std::string>{"p0", "p1"}));
}

TEST(JWCommandScan, PositionsPointAtTheMarkersOfTheFinalText) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  command->SetSQL("SELECT * FROM T WHERE A = :A AND B = ?");
  const std::string& sql = command->GetSQL();
  TRNParamsInfo& info = command->GetParamsInfo();
  // Stops the test here on a wrong count, because the loop below dereferences both entries.
  ASSERT_EQ(info.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    TRNParamInfo* item = info.GetItem(i);
    // StartPosition counts from 1, hence the subtraction before indexing the string. EndPosition
    // is the position just after the marker.
    EXPECT_EQ(sql[static_cast<std::size_t>(item->StartPosition - 1)], '?');
    EXPECT_EQ(item->EndPosition, item->StartPosition + 1);
    // The info entry refers to the very object in the parameter list, not to a copy, so a value
    // set on the parameter is reachable through the entry.
    EXPECT_EQ(item->ParamRef, command->GetParams().Items(i));
    EXPECT_EQ(item->Builder, nullptr);
  }
  EXPECT_EQ(info.GetItem(0)->StartPosition, 27);
  EXPECT_EQ(info.GetItem(0)->ParamName, "A");
  // 37 holds for the final text only. There ":A" has shrunk to "?", one character less; in the
  // user's text the second marker stands at 38.
  EXPECT_EQ(info.GetItem(1)->StartPosition, 37);
  EXPECT_EQ(info.GetItem(1)->ParamName, "p1");
  EXPECT_EQ(command->GetParams().Items(0)->GetOwner(), command.get());
}

TEST(JWCommandScan, RenamePrefixWithoutParameterList) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  std::string final;
  // With a null parameter list, ParseSQL only rewrites the text: a marker becomes the prefix
  // followed by its name, so ":A" turns into ":NEW_A" and the unnamed second marker into
  // ":NEW_p1". The command's own parameter and info lists stay empty.
  command->ParseSQL(final, "SELECT * FROM T WHERE A = :A AND B = ?", nullptr, ":NEW_");
  EXPECT_EQ(final, "SELECT * FROM T WHERE A = :NEW_A AND B = :NEW_p1");
  EXPECT_EQ(command->GetParams().Count(), 0);
  EXPECT_EQ(command->GetParamsInfo().Count(), 0);
}

TEST(JWCommandScan, ExistingParametersAreTakenByOrderWhenNotCreating) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  // With property 7 off, SetSQL creates no parameters and assigns the existing ones to the markers
  // by position. The names play no part: "X" serves the marker ":A".
  command->SetProp(7, Variant(false));
  TParamDesc* first = command->AddParam();
  first->SetName("X");
  command->SetSQL("UPDATE T SET A = :A, B = :B");
  EXPECT_EQ(command->GetParams().Count(), 1);
  ASSERT_EQ(command->GetParamsInfo().Count(), 2);
  EXPECT_EQ(command->GetParamsInfo().GetItem(0)->ParamRef, first);
  // Two markers meet one parameter, so the second entry has no parameter behind it. Code that
  // walks the entries in this mode must expect a null ParamRef.
  EXPECT_EQ(command->GetParamsInfo().GetItem(1)->ParamRef, nullptr);
  // Turning creation back on rescans the text.
  command->SetProp(7, Variant(true));
  EXPECT_EQ(ParamNames(*command), (std::vector<std::string>{"A", "B"}));
}

TEST(JWCommandScan, NoParamScanKeepsTheTextAndKind) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  // Property 20 has to be set before SetSQL, since it makes SetSQL store the text unscanned. The
  // kind then stays qtUnparsed until DetectSQLType is called.
  command->SetProp(20, Variant(true));
  command->SetSQL("SELECT * FROM T WHERE A = :A");
  EXPECT_EQ(command->GetSQL(), "SELECT * FROM T WHERE A = :A");
  EXPECT_EQ(command->GetParams().Count(), 0);
  EXPECT_EQ(command->GetParsedSQLType(), qtUnparsed);
  command->DetectSQLType();
  EXPECT_EQ(command->GetParsedSQLType(), qtSelect);
}

// Decides by the lexeme before the marker alone. In "f(1):x, :y" the first colon follows ")" and
// stays in the text, while the second follows a comma and becomes "?".
class TSkipAfterCastCommand : public TTestCommand {
 public:
  // A marker directly after ')' is not a parameter.
  bool SkipParamLexem(int, int prevCode) override { return prevCode == lxRightBracket; }
};

TEST(JWCommandScan, ProviderCanExcludeMarkers) {
  auto connection = NewTestConnection();
  TSkipAfterCastCommand command;
  command.SetConnection(connection.get());
  command.SetSQL("SELECT f(1):x, :y FROM T");
  EXPECT_EQ(command.GetSQL(), "SELECT f(1):x, ? FROM T");
  EXPECT_EQ(ParamNames(command), (std::vector<std::string>{"y"}));
}

TEST(JWCommandScan, WithoutConnectionTheCommandMakesItsOwnDialect) {
  TTestCommand command;
  // The cast proves that the dialect object comes from the test provider's own class even though
  // no connection could supply it.
  EXPECT_NE(dynamic_cast<TTestSQLInfo*>(&command.GetSQLInfo()), nullptr);
  command.SetSQL("SELECT :A FROM T");
  EXPECT_EQ(command.GetSQL(), "SELECT ? FROM T");
  TJWCommand base;
  // The base class has no dialect to offer, so SetSQL itself raises. The message is compared
  // literally, including its spelling.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { base.SetSQL("SELECT :A FROM T"); }), "Must be overrided");
}

// ---- Statement kind ----

TEST(JWCommandKind, ParseSQLType) {
  // A SELECT counts as qtSelect only with a FROM of its own: in "SELECT (SELECT 1 FROM R) A" the
  // FROM belongs to the subquery, which leaves qtSelectProc. In the same way the inner SELECT of
  // the UPDATE row does not hide its RETURNING. Empty text gives qtUnknown, not qtUnparsed.
  const std::vector<std::pair<const char*, TParsedSQLType>> cases = {
      {"SELECT COUNT(*) FROM T", qtSelect},
      {"SELECT X FROM T INTO :V", qtSelectInto},
      {"SELECT X INTO :V FROM T", qtSelectInto},
      {"SELECT 1", qtSelectProc},
      {"SELECT (SELECT 1 FROM R) A", qtSelectProc},
      {"  /* c */ select * from t", qtSelect},
      {"WITH C AS (SELECT 1 FROM R) SELECT * FROM C", qtSelect},
      {"INSERT INTO T VALUES (1)", qtInsert},
      {"INSERT INTO T VALUES (1) RETURNING ID", qtInsertReturning},
      {"UPDATE T SET A = (SELECT 1 FROM R) RETURNING A", qtUpdateReturning},
      {"UPDATE T SET A = 1", qtUpdate},
      {"DELETE FROM T", qtDelete},
      {"EXECUTE PROCEDURE P", qtUnknown},
      {"", qtUnknown},
  };
  // One command serves all rows, so a kind left over from the preceding row would show up as a
  // mismatch.
  TTestCommand command;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    command.ParseSQLType(c.first);
    EXPECT_EQ(command.GetParsedSQLType(), c.second);
  }
}

// ---- Properties ----

TEST(JWCommandProps, Codes) {
  TTestCommand command;
  Variant v;
  EXPECT_TRUE(command.SetProp(5, Variant(true)));
  // Property 5 can be written but not read back.
  EXPECT_THROW(command.GetProp(5, v), EAssertionFailed);
  command.GetProp(7, v);
  EXPECT_TRUE(v.AsBoolean());
  command.SetProp(20, Variant(true));
  command.GetProp(20, v);
  EXPECT_TRUE(v.AsBoolean());
  command.SetProp(21, Variant(true));
  command.GetProp(21, v);
  EXPECT_TRUE(v.AsBoolean());
  // These codes accept a write, while a read raises an assertion whose message is just the code,
  // such as "27".
  for (int prop : {27, 28, 93, 94, 31}) {
    SCOPED_TRACE(prop);
    EXPECT_TRUE(command.SetProp(prop, Variant(std::int32_t(1))));
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { command.GetProp(prop, v); }), std::to_string(prop));
  }
  // The reverse group: a read gives false, and for 32 and 40 a write is refused below.
  for (int prop : {32, 40, 92}) {
    EXPECT_TRUE(command.GetProp(prop, v));
    EXPECT_FALSE(v.AsBoolean());
  }
  EXPECT_THROW(command.SetProp(32, Variant(true)), EAssertionFailed);
  EXPECT_THROW(command.SetProp(40, Variant(true)), EAssertionFailed);
  command.GetProp(29, v);
  EXPECT_TRUE(v.AsBoolean());
  // The field is set directly because property 88 reports it but cannot change it. The write of 99
  // is accepted and dropped, so 12 is read back.
  command.RowsProcessed = 12;
  EXPECT_TRUE(command.SetProp(88, Variant(std::int32_t(99))));  // no effect
  command.GetProp(88, v);
  EXPECT_EQ(v.VarType(), varInteger);
  EXPECT_EQ(v.AsInteger(), 12);
  command.GetProp(89, v);
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { command.SetProp(6, Variant(true)); }), "6");
}

TEST(JWCommand, BaseOperations) {
  // The base class can be instantiated; operations that a provider must supply raise
  // EAbstractError when called.
  TJWCommand command;
  EXPECT_THROW(command.GetPrepared(), EAbstractError);
  EXPECT_THROW(command.Execute(), EAbstractError);
  EXPECT_THROW(command.GetCursorState(), EAbstractError);
  EXPECT_THROW(command.Prepare(), EAbstractError);
  std::string sql;
  EXPECT_THROW(command.CreateProcCall(sql, "P", false, false), EAbstractError);
  EXPECT_EQ(MessageOf<Exception>([&] { command.OptionalOperation(); }), "Operation is not supported by the database");
  EXPECT_TRUE(command.IsSupportedDataType(33));
  EXPECT_FALSE(command.IsSupportedDataType(34));
  EXPECT_EQ(command.GetTransaction(), nullptr);
  EXPECT_EQ(&command.GetParamDescClass(), &TParamDescClass::Base());
  EXPECT_EQ(&command.GetMapRulesClass(), &TJWMapRulesClass::Base());
  EXPECT_EQ(&command.GetSQLInfoClass(), &TSQLInfo::Class());
  const std::string name = command.MakeSavepointName();
  // 13 is the length of "SAVEPOINT_BU_"; 16 upper-case hexadecimal digits follow it.
  EXPECT_EQ(name.size(), 13u + 16u);
  EXPECT_EQ(name.rfind("SAVEPOINT_BU_", 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 13), std::string::npos);
  // Both commands exist at the time of the comparison. Different names keep the savepoints of two
  // commands on one transaction apart.
  EXPECT_NE(name, TJWCommand().MakeSavepointName());
}

TEST(JWCommand, PrepareMovesTheCursorStateAndUnpreparesTheBatchCommand) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  command->Prepare();
  EXPECT_EQ(command->GetCursorState(), csPrepared);
  command->SetSQL("INSERT INTO T VALUES (:A)");
  command->GetParams().Items(0)->SetArraySize(2);
  // The batch command exists only after a batch has run, so this call is needed before
  // GetBatchCommand can return one.
  command->ExecuteBatch(2, 0);
  auto* batch = static_cast<TTestCommand*>(command->GetBatchCommand());
  ASSERT_NE(batch, nullptr);
  batch->Prepare();
  // Called on the outer command only; the batch command must follow it to csInactive.
  command->Unprepare();
  EXPECT_EQ(command->GetCursorState(), csInactive);
  EXPECT_EQ(batch->GetCursorState(), csInactive);
}

// ---- Batch execution ----

// A command with one array parameter A of the given values.
std::unique_ptr<TTestCommand> BatchInsert(TTestConnection& connection, const std::vector<Variant>& values) {
  // SetSQL comes before SetValueArray because the scan creates the parameter that receives the
  // array. The array length sets how many rows a batch may use.
  auto command = NewCommand(&connection);
  command->SetSQL("INSERT INTO T (A) VALUES (:A)");
  command->GetParams().Items(0)->SetValueArray(values);
  return command;
}

TEST(JWCommandBatch, RefusesUnsuitableStatementsAndTooFewRows) {
  auto connection = NewTestConnection();
  auto command = NewCommand(connection.get());
  command->SetSQL("SELECT * FROM T WHERE A = :A");
  EXPECT_EQ(MessageOf<Exception>([&] { command->ExecuteBatch(1, 0); }),
            "The SQL statement is not allowable for a bulk operation");
  auto insert = BatchInsert(*connection, {Variant(std::int32_t(1)), Variant(std::int32_t(2))});
  // Two rows from offset 1 need elements 1 and 2, but the array ends at element 1. The check comes
  // before any work: no batch command is created and nothing reaches the server.
  EXPECT_EQ(MessageOf<Exception>([&] { insert->ExecuteBatch(2, 1); }), "Invalid batch parameters count");
  EXPECT_EQ(insert->GetBatchCommand(), nullptr);
  EXPECT_TRUE(connection->Server->Log.empty());
}

TEST(JWCommandBatch, RunsOnTheBatchCommandInAutoCommit) {
  auto connection = NewTestConnection();
  auto command = BatchInsert(*connection, {Variant(std::int32_t(1)), Variant(std::int32_t(2)), Variant(std::int32_t(3))});
  command->TrimFixedChar = true;
  std::vector<bool> after;
  command->AfterExecute = [&](bool ok) { after.push_back(ok); };
  // Two rows from offset 1: elements 1 and 2 are sent, which hold the values 2 and 3. The first
  // element, 1, is skipped.
  command->ExecuteBatch(2, 1);
  auto* batch = static_cast<TTestCommand*>(command->GetBatchCommand());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Owner, command.get());
  EXPECT_EQ(batch->GetConnection(), connection.get());
  EXPECT_TRUE(batch->TrimFixedChar);
  EXPECT_EQ(batch->GetSQL(), "INSERT INTO T (A) VALUES (?)");
  Variant v;
  // The batch command receives the final text with "?" already in place, so its own parameter scan
  // is switched off.
  batch->GetProp(20, v);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(batch->RowsProcessed, 2);
  EXPECT_EQ(after, std::vector<bool>{true});
  ASSERT_EQ(connection->Server->Committed.size(), 2u);
  EXPECT_EQ(connection->Server->Committed[0][0].AsInteger(), 2);
  EXPECT_EQ(connection->Server->Committed[1][0].AsInteger(), 3);
  // One entry covers both rows, and without START or COMMIT, as no transaction was asked for.
  EXPECT_EQ(connection->Server->Log, std::vector<std::string>{"EXECUTE INSERT INTO T (A) VALUES (?)"});
}

TEST(JWCommandBatch, OwnTransactionIsCommittedAfterSuccess) {
  auto connection = NewTestConnection();
  auto command = BatchInsert(*connection, {Variant(std::int32_t(1)), Variant(std::int32_t(2))});
  command->WantBatchTransaction = true;
  command->ExecuteBatch(2, 0);
  EXPECT_FALSE(connection->GetInternalTransaction()->GetActive());
  EXPECT_EQ(connection->Server->Committed.size(), 2u);
  EXPECT_EQ(connection->Server->Log,
            (std::vector<std::string>{"START", "EXECUTE INSERT INTO T (A) VALUES (?)", "COMMIT"}));
}

struct TBatchErrorCase {
  const char* Name;
  // Copied to WantBatchTransaction. The second case leaves it false, so there the part size alone
  // makes the batch start a transaction.
  bool NeedTransaction;
  int PartSize;  // 0: the whole batch in one part
};

TEST(JWCommandBatch, OwnTransactionIsRolledBackAfterAnError) {
  // The transaction the batch started is never left open with a partial
  // batch, whichever reason made the batch start it.
  const std::vector<TBatchErrorCase> cases = {
      {"asked for a transaction", true, 0},
      {"split into parts", false, 2},
  };
  for (const TBatchErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto connection = NewTestConnection();
    // The value "FAIL" makes the server raise an error. It comes last, so that good rows precede
    // it and there is a partial batch to undo.
    auto command = BatchInsert(*connection, {Variant(std::int32_t(1)), Variant(std::int32_t(2)), Variant("FAIL")});
    command->WantBatchTransaction = c.NeedTransaction;
    command->BatchPartSize = c.PartSize;
    std::vector<bool> after;
    command->AfterExecute = [&](bool ok) { after.push_back(ok); };
    // The rollback must not swallow the error: the caller still receives it, and AfterExecute is
    // called once with false.
    EXPECT_THROW(command->ExecuteBatch(3, 0), EJWError);
    auto& transaction = *connection->GetTestTransaction();
    EXPECT_FALSE(transaction.GetActive());
    EXPECT_TRUE(transaction.Pending.empty());
    EXPECT_TRUE(connection->Server->Committed.empty());
    EXPECT_TRUE(connection->Server->Contains("ROLLBACK"));
    EXPECT_EQ(after, std::vector<bool>{false});
  }
}

TEST(JWCommandBatch, ActiveTransactionGetsASavepointAndKeepsEarlierWork) {
  auto connection = NewTestConnection();
  auto& transaction = *connection->GetTestTransaction();
  transaction.StartTransaction();
  // A row written before the batch shows how far the rollback reaches: row 1 of the batch must
  // vanish, this one must remain.
  transaction.WriteRow({Variant("earlier")});
  auto command = BatchInsert(*connection, {Variant(std::int32_t(1)), Variant("FAIL")});
  command->WantBatchSavepoint = true;
  EXPECT_THROW(command->ExecuteBatch(2, 0), EJWError);
  EXPECT_TRUE(transaction.GetActive());  // neither committed nor rolled back
  ASSERT_EQ(transaction.Pending.size(), 1u);
  EXPECT_EQ(transaction.Pending[0][0].AsString(), "earlier");
  // A command returns the same savepoint name on repeated calls, so the name used inside the batch
  // can be asked for afterwards.
  const std::string savepoint = command->MakeSavepointName();
  EXPECT_EQ(connection->Server->Log,
            (std::vector<std::string>{"START", "SAVEPOINT " + savepoint, "EXECUTE INSERT INTO T (A) VALUES (?)",
                                      "ROLLBACK TO " + savepoint}));
  // Success on the active transaction: no commit by the batch.
  command->GetParams().Items(0)->SetItemValue(1, Variant(std::int32_t(2)));
  command->ExecuteBatch(2, 0);
  EXPECT_TRUE(transaction.GetActive());
  // The earlier row plus the two rows of the repeated batch, whose failing element has been
  // replaced by 2.
  EXPECT_EQ(transaction.Pending.size(), 3u);
  EXPECT_FALSE(connection->Server->Contains("COMMIT"));
}

TEST(JWCommandBatch, ActiveTransactionWithoutSavepointIsLeftAsItIs) {
  auto connection = NewTestConnection();
  auto& transaction = *connection->GetTestTransaction();
  transaction.StartTransaction();
  auto command = BatchInsert(*connection, {Variant(std::int32_t(1)), Variant("FAIL")});
  EXPECT_THROW(command->ExecuteBatch(2, 0), EJWError);
  EXPECT_TRUE(transaction.GetActive());
  // Row 1 was written before the error and stays pending, because nothing was set up to undo it.
  EXPECT_EQ(transaction.Pending.size(), 1u);  // the caller owns the transaction
  EXPECT_FALSE(connection->Server->Contains("ROLLBACK"));
}

// Looks at the lock from inside a running batch by overriding the step that executes the rows,
// then lets the base class do the work.
class TLockProbeCommand : public TTestCommand {
 public:
  void ExecuteBatchPart(int iters, int offset) override {
    // Another thread cannot take the transaction's lock meanwhile.
    std::atomic<bool> taken{true};
    TTestTransaction* transaction = InternalTransaction();
    // The attempt is made on a second thread, since the question is whether others are shut out.
    // Joining before the base call ensures that the probe has given the lock back by then.
    std::thread other([&] { taken = ProbeLock(*transaction); });
    other.join();
    LockedDuringBatch = !taken;
    TTestCommand::ExecuteBatchPart(iters, offset);
  }
  static bool ProbeLock(TTestTransaction& transaction) {
    // A successful attempt is undone at once, so probing leaves the lock as it was found.
    if (!transaction.TryLock()) return false;
    transaction.Unlock();
    return true;
  }
  bool LockedDuringBatch = false;
};

TEST(JWCommandBatch, HoldsTheLockOfAnActiveTransaction) {
  auto connection = NewTestConnection();
  TLockProbeCommand command;
  command.SetConnection(connection.get());
  command.SetSQL("INSERT INTO T (A) VALUES (:A)");
  command.GetParams().Items(0)->SetValueArray({Variant(std::int32_t(1)), Variant(std::int32_t(2))});
  // The first run uses an inactive transaction and the second an active one. The flag is
  // overwritten by each run, so it has to be checked in between.
  command.ExecuteBatch(2, 0);
  EXPECT_FALSE(command.LockedDuringBatch);  // inactive transaction: no lock
  connection->GetInternalTransaction()->StartTransaction();
  command.ExecuteBatch(2, 0);
  EXPECT_TRUE(command.LockedDuringBatch);
  EXPECT_TRUE(TLockProbeCommand::ProbeLock(*connection->GetTestTransaction()));  // released
}

}  // namespace
