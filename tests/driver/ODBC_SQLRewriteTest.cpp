// SQL text rewriting: escape expansion and bracket quoting, procedure-call
// escapes, default qualifiers, bare VARCHAR, parameter markers, statement
// kinds, SetSQL on a statement (trimming, failure state), and the catalog
// condition helpers (quotes doubled, the one-backslash LIKE escape).
#include <gtest/gtest.h>

#include "access/JWCommand.h"
#include "tests/driver/ODBC_StatementTestClasses.h"

using namespace StmtTest;
namespace Rw = ODBC_SQLRewrite;

namespace {

struct TTextCase {
  const char* Input;
  const char* Expected;
};

// ExpandEscapes changes its text in place, so a copy is passed and returned. An empty quote
// switches bracket quoting off, and a null processor leaves the escapes unexpanded.
std::string Expand(const std::string& input, const std::string& quote, IODBCEscapeProcessor* processor) {
  std::string text = input;
  Rw::ExpandEscapes(text, TSQLParser::Class(), processor, quote, nullptr);
  return text;
}

TEST(SQLRewrite, EscapesAndBracketQuoting) {
  TTestEscapes escapes;
  // A bracket directly after an identifier or a closing bracket is an index and stays, as in a[1]
  // and the second pair of [a][b]. Brackets and braces inside literals, quoted names and comments
  // are not touched, and a brace form the processor does not expand, such as oj, is kept whole.
  const TTextCase cases[] = {
      {"SELECT 1 FROM t", "SELECT 1 FROM t"},
      {"SELECT [Name] FROM [My Table]", "SELECT \"Name\" FROM \"My Table\""},
      {"SELECT a[1] FROM t", "SELECT a[1] FROM t"},
      {"SELECT [a][b] FROM t", "SELECT \"a\"[b] FROM t"},
      {"SELECT [[a]] FROM t", "SELECT \"[a]\" FROM t"},
      {"SELECT [x] /* [y] */ FROM t", "SELECT \"x\" /* [y] */ FROM t"},
      {"SELECT '[x]', \"[y]\" FROM t", "SELECT '[x]', \"[y]\" FROM t"},
      {"SELECT * FROM t WHERE d = {d '2024-02-29'}", "SELECT * FROM t WHERE d = DATE '2024-02-29'"},
      {"SELECT {ts '2024-02-29 10:00:00'} FROM t", "SELECT TIMESTAMP '2024-02-29 10:00:00' FROM t"},
      {"SELECT {fn UCASE(name)} FROM t", "SELECT UPPER(name) FROM t"},
      {"SELECT {d '2024-01-01'}, [c] FROM t", "SELECT DATE '2024-01-01', \"c\" FROM t"},
      {"SELECT '{d x}' FROM t", "SELECT '{d x}' FROM t"},
      {"SELECT {oj t1 LEFT JOIN t2 ON 1=1} FROM t", "SELECT {oj t1 LEFT JOIN t2 ON 1=1} FROM t"},
  };
  for (const TTextCase& c : cases) EXPECT_EQ(Expand(c.Input, "\"", &escapes), c.Expected) << c.Input;
  // Without bracket quoting brackets stay; without a processor escapes stay.
  EXPECT_EQ(Expand("SELECT [Name] FROM t", "", &escapes), "SELECT [Name] FROM t");
  EXPECT_EQ(Expand("SELECT {d '2024-02-29'}, [a] FROM t", "\"", nullptr), "SELECT {d '2024-02-29'}, \"a\" FROM t");
}

TEST(SQLRewrite, RewriteListAppliesRangesInOrderAndIgnoresBadOnes) {
  // Each range is a start and an exclusive end in the original text, so replacements of another
  // length do not shift later ones. In "abcdefghi" the range 0 to 1 drops a, 1 to 3 turns bc into
  // Q, def stays, 6 to 7 turns g into XY, and hi stays. The range 2 to 4 loses to 1 to 3 because
  // that one starts earlier, although it was added later.
  TSQLRewriteList list;
  list.Add(6, 7, "XY");
  list.Add(0, 1, "");
  list.Add(2, 4, "overlap");  // overlaps the range before it
  list.Add(9, 20, "beyond");  // past the end
  list.Add(1, 3, "Q");
  EXPECT_EQ(list.Apply("abcdefghi"), "QdefXYhi");
  EXPECT_TRUE(TSQLRewriteList().IsEmpty());
}

TEST(SQLRewrite, DefaultQualifiersAreRemovedOnlyDirectlyBeforeADot) {
  // The match ignores case and accepts the quoted form. The dot must follow at once: a blank
  // before it, or no dot at all, leaves the word in place, since it may then be something other
  // than a qualifier.
  const TTextCase cases[] = {
      {"SELECT * FROM default.T", "SELECT * FROM T"},
      {"SELECT * FROM \"DEFAULT\".T, Default.U", "SELECT * FROM T, U"},
      {"SELECT * FROM default .T", "SELECT * FROM default .T"},
      {"SELECT 'default.T' FROM other.T", "SELECT 'default.T' FROM other.T"},
      {"SELECT default FROM T", "SELECT default FROM T"},
  };
  for (const TTextCase& c : cases) {
    std::string text = c.Input;
    Rw::StripDefaultQualifiers(text, {"default"});
    EXPECT_EQ(text, c.Expected) << c.Input;
  }
}

TEST(SQLRewrite, BareVarCharAfterAsIsReplaced) {
  // An attached length is replaced too, so varchar(10) loses its 10, while a character set clause
  // after it survives. With a blank before the parenthesis the type is left alone.
  const TTextCase cases[] = {
      {"SELECT CAST(x AS VARCHAR) FROM t", "SELECT CAST(x AS VARCHAR(8191)) FROM t"},
      {"SELECT CAST(x AS varchar(10)) FROM t", "SELECT CAST(x AS VARCHAR(8191)) FROM t"},
      {"SELECT CAST(x AS VARCHAR(10) CHARACTER SET UTF8) FROM t",
       "SELECT CAST(x AS VARCHAR(8191) CHARACTER SET UTF8) FROM t"},
      {"SELECT CAST(x AS INTEGER) FROM t", "SELECT CAST(x AS INTEGER) FROM t"},
      {"SELECT CAST(x AS VARCHAR (10)) FROM t", "SELECT CAST(x AS VARCHAR (10)) FROM t"},
      {"SELECT 'AS VARCHAR)' FROM t", "SELECT 'AS VARCHAR)' FROM t"},
  };
  for (const TTextCase& c : cases) {
    std::string text = c.Input;
    Rw::RewriteBareVarChar(text, "VARCHAR(8191)");
    EXPECT_EQ(text, c.Expected) << c.Input;
  }
}

TEST(SQLRewrite, ParameterMarkersOutsideLiteralsAndComments) {
  // A line comment ends at its line break, so the marker on the next line counts while the one
  // inside the comment does not.
  const struct {
    const char* Sql;
    int Count;
  } cases[] = {
      {"SELECT * FROM t", 0},
      {"SELECT * FROM t WHERE a = ? AND b = ?", 2},
      {"SELECT '?' FROM t WHERE a = ?", 1},
      {"SELECT \"a?\" FROM t WHERE a = ? /* ? */", 1},
      {"SELECT a FROM t -- ?\nWHERE b = ?", 1},
      {"INSERT INTO t VALUES (?,?,?)", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Rw::CountParameterMarkers(c.Sql, TSQLParser::Class()), c.Count) << c.Sql;
}

TEST(SQLRewrite, ProcedureParameterLists) {
  // The arguments keep the blanks they had after the commas. In the result a literal such as " 5"
  // keeps its blank, while a marker is written without one.
  const std::vector<std::string> arguments = {"?", " 5", " ?", " ?"};
  auto name = [](int n) { return "p" + std::to_string(n); };
  auto allInput = [](int) { return static_cast<int>(SQL_PARAM_INPUT); };
  auto secondOutput = [](int n) { return static_cast<int>(n == 2 ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT_OUTPUT); };
  EXPECT_EQ(Rw::BuildParamList(arguments, false, 0, allInput, name, true), "(?, 5,?,?)");
  // Only markers use up a parameter number: the literal 5 stands between p1 and p2 without taking
  // one.
  EXPECT_EQ(Rw::BuildParamList(arguments, true, 3, allInput, name, true), "(p1, 5,p2,p3)");
  // The list stops at the first output-only parameter. Number 2 is output here, so p2 is left out
  // and so is p3, although that one is input-output.
  EXPECT_EQ(Rw::BuildParamList(arguments, true, 3, secondOutput, name, true), "(p1, 5)");
  // Three markers but only two known parameters: no named list can be built, and the result is
  // empty rather than partial.
  EXPECT_EQ(Rw::BuildParamList(arguments, true, 2, allInput, name, true), "");
  EXPECT_EQ(Rw::BuildParamList(arguments, false, 0, allInput, name, false), "?, 5,?,?");
  EXPECT_EQ(Rw::BuildParamList({}, false, 0, allInput, name, true), "()");
}

TEST(SQLRewrite, CatalogConditionsQuoteValuesAndUseOneBackslash) {
  // Blank, ESCAPE, blank, apostrophe, one backslash, apostrophe.
  EXPECT_EQ(std::string(Rw::LikeBackslashEscapeClause), std::string(" ESCAPE '") + '\\' + "'");
  // One blank, six letters, one blank, two apostrophes and one backslash make 11. A doubled
  // backslash would give 12.
  EXPECT_EQ(std::string(Rw::LikeBackslashEscapeClause).size(), 11U);
  // A pattern is compared with LIKE and gets the escape clause, a plain value with an equals sign.
  // The metadata flag overrides the pattern: the value is then upper-cased, letters outside ASCII
  // included, and compared for equality with UPPER of the column. Apostrophes are doubled in each
  // form, so the value remains a single literal.
  const struct {
    const char* Value;
    bool Pattern;
    bool MetadataId;
    const char* Expected;
  } cases[] = {
      {"EMP%", true, false, "X LIKE 'EMP%' ESCAPE '\\'"},
      {"O'Brien", true, false, "X LIKE 'O''Brien' ESCAPE '\\'"},
      {"x' OR '1'='1", false, false, "X = 'x'' OR ''1''=''1'"},
      {"o'brien", true, true, "UPPER(X) = 'O''BRIEN'"},
      {"Émile", false, true, "UPPER(X) = 'ÉMILE'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Rw::NameCondition("X", c.Value, c.Pattern, c.MetadataId, Rw::LikeBackslashEscapeClause), c.Expected)
        << c.Value;
  std::string condition;
  // The first condition enters an empty text without AND; the joining word is added only from the
  // second on.
  Rw::AppendCondition(condition, "A = 1");
  Rw::AppendCondition(condition, "B = 2");
  EXPECT_EQ(condition, "A = 1 AND B = 2");
}

// ---- SetSQL on a statement ----

using StatementRewrite = StatementFixture;

TEST_F(StatementRewrite, TextReachesTheRecordSetTrimmedAndParsed) {
  TTestStatement& statement = Statement();
  statement.SetSQL("  \t SELECT a FROM t WHERE b = ? AND c = '?'\r\n ");
  EXPECT_EQ(statement.GetCommand().GetSQL(), "SELECT a FROM t WHERE b = ? AND c = '?'");
  // The second question mark is inside a literal, so one parameter is counted, and the
  // implementation parameter descriptor gets one record to match.
  EXPECT_EQ(statement.GetParamCount(), 1);
  EXPECT_EQ(statement.GetIPD()->GetCount(), 1);
  EXPECT_EQ(statement.GetState(), ssSqlParsed);
  Variant noScan;
  // The statement has counted the markers itself, and SetSQL leaves this property set on the
  // command.
  statement.GetCommand().GetProp(JWProps::prDisableParamScan, noScan);
  EXPECT_TRUE(noScan.AsBoolean());
}

TEST_F(StatementRewrite, StatementKinds) {
  const struct {
    const char* Sql;
    bool ResultSet;
    bool Modification;
  } cases[] = {
      {"SELECT * FROM t", true, false},
      {"select * from t", true, false},
      {"INSERT INTO t VALUES (1)", false, true},
      {"UPDATE t SET a = 1", false, true},
      {"DELETE FROM t", false, true},
      {"CREATE TABLE t (a INTEGER)", false, false},
  };
  // One statement serves all the cases, so a kind left over from the text before would show:
  // CREATE TABLE follows DELETE and must report neither kind.
  TTestStatement& statement = Statement();
  for (const auto& c : cases) {
    statement.SetSQL(c.Sql);
    EXPECT_EQ(statement.TextReturnsRows(), c.ResultSet) << c.Sql;
    EXPECT_EQ(statement.IsDataModification(), c.Modification) << c.Sql;
  }
}

TEST_F(StatementRewrite, ProcedureCallEscapes) {
  // Empty parentheses disappear, and the marker before the equals sign becomes the first one in
  // the list, so {?= call PROC(?)} has two parameters. Escapes among the arguments are expanded as
  // well. Without the equals sign the text is no call and stays as written, though its marker
  // still counts.
  const struct {
    const char* Sql;
    const char* Expected;
    bool IsCall;
    bool ReturnValue;
    int Params;
  } cases[] = {
      {"{call PROC(?, 5, ?)}", "EXECUTE PROCEDURE PROC (?, 5,?)", true, false, 2},
      {"{CALL PROC}", "EXECUTE PROCEDURE PROC", true, false, 0},
      {"{call PROC()}", "EXECUTE PROCEDURE PROC", true, false, 0},
      {"{?= call PROC(?)}", "EXECUTE PROCEDURE PROC (?,?)", true, true, 2},
      {"{call PROC({d '2024-01-01'}, ?)} ", "EXECUTE PROCEDURE PROC (DATE '2024-01-01',?)", true, false, 1},
      {"{? call PROC}", "{? call PROC}", false, false, 1},
  };
  TTestStatement& statement = Statement();
  for (const auto& c : cases) {
    statement.SetSQL(c.Sql);
    EXPECT_EQ(statement.GetCommand().GetSQL(), c.Expected) << c.Sql;
    EXPECT_EQ(statement.GetCallEscape().IsCall, c.IsCall) << c.Sql;
    EXPECT_EQ(statement.GetCallEscape().ReturnValue, c.ReturnValue) << c.Sql;
    EXPECT_EQ(statement.GetParamCount(), c.Params) << c.Sql;
  }
  // The last case is no call, so the name PROC from the case before it must have been cleared.
  EXPECT_EQ(statement.GetCallEscape().Name, "");
}

TEST_F(StatementRewrite, BaseStatementLeavesEscapesAndBracketsAsWritten) {
  // Set before the handle is allocated, so that the new statement is a base one and not the test
  // class the fixture uses elsewhere.
  Connection().PlainStatements = true;
  // The base statement has no record-set class of its own: it uses the
  // access-layer connection's.
  SQLHSTMT plain = nullptr;
  ASSERT_EQ(ODBC_Api::SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &plain), SQL_SUCCESS);
  auto& statement = *static_cast<TODBCStatement*>(Object(plain));
  statement.SetSQL("SELECT [a] FROM t");
  EXPECT_EQ(statement.GetCommand().GetSQL(), "SELECT [a] FROM t");
  statement.SetSQL("{call PROC(?)}");
  EXPECT_EQ(statement.GetCommand().GetSQL(), "{call PROC(?)}");
  // The marker is counted even though the call escape around it was not rewritten.
  EXPECT_EQ(statement.GetParamCount(), 1);
  std::string condition;
  // The base statement adds no ESCAPE clause to a pattern.
  statement.AddNameCondition(condition, "X", "A_B", true);
  EXPECT_EQ(condition, "X LIKE 'A_B'");
}

TEST_F(StatementRewrite, FailedRewriteLeavesTheStatementInactive) {
  TTestStatement& statement = Statement();
  // A successful call comes first, so that there is a recorded call for the failing text to clear.
  statement.SetSQL("{call PROC(?)}");
  ASSERT_TRUE(statement.GetCallEscape().IsCall);
  // Makes the test processor fail on the date escape, which stands behind the call in the next
  // text.
  statement.Escapes->FailOn = "D";
  EXPECT_THROW(statement.SetSQL("{call P(?)} + {d '2024-01-01'}"), Exception);
  EXPECT_EQ(statement.GetState(), ssInactive);
  EXPECT_FALSE(statement.GetCallEscape().IsCall);
  EXPECT_TRUE(statement.GetCallEscape().Arguments.empty());
  // In the inactive state asking for the parameter count is a sequence error, so nothing can be
  // read from the half-rewritten text.
  EXPECT_EQ(TODBCStatement::StateTest(sfNumParams, statement.GetState()), ssHY010);
}

TEST_F(StatementRewrite, DefaultQualifiersAndBareVarCharFollowTheConnection) {
  TTestStatement& statement = Statement();
  statement.SetSQL("SELECT CAST(a AS VARCHAR) FROM default.T");
  EXPECT_EQ(statement.GetCommand().GetSQL(), "SELECT CAST(a AS VARCHAR) FROM default.T");
  // The settings are read at each SetSQL, so the same statement follows the change. The
  // replacement text alone changes nothing: VARCHAR stays until replacing is switched on further
  // down.
  Connection().DefaultSchema = true;
  Connection().VarCharReplacement = "VARCHAR(255)";
  statement.SetSQL("SELECT CAST(a AS VARCHAR) FROM default.T");
  EXPECT_EQ(statement.GetCommand().GetSQL(), "SELECT CAST(a AS VARCHAR) FROM T");
  Connection().SetReplaceBareVarChar(true);
  statement.SetSQL("SELECT CAST(a AS VARCHAR) FROM default.T");
  EXPECT_EQ(statement.GetCommand().GetSQL(), "SELECT CAST(a AS VARCHAR(255)) FROM T");
}

TEST_F(StatementRewrite, NameConditionsOfTheStatement) {
  TTestStatement& statement = Statement();
  std::string condition;
  // Outer blanks are trimmed, while the backslash before the underscore is kept, since the ESCAPE
  // clause gives it its meaning in the SQL text.
  statement.AddNameCondition(condition, "R.NAME", "  EMP\\_%  ", true);
  statement.AddNameCondition(condition, "R.OWNER", "it's", false);
  EXPECT_EQ(condition, "R.NAME LIKE 'EMP\\_%' ESCAPE '\\' AND R.OWNER = 'it''s'");
  statement.SetMetadataId(true);
  // AddNameCondition appends to what is there, so the text is emptied to look at the next
  // condition alone.
  condition.clear();
  statement.AddNameCondition(condition, "X", "emp", true);
  EXPECT_EQ(condition, "UPPER(X) = 'EMP'");
}

}  // namespace
