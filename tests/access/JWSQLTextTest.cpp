// Tests of the SQL text editors (clause reading, WHERE and ORDER BY
// rewriting) on the core dialect and on a dialect with its own clause order.
#include <gtest/gtest.h>

#include "TestDialect.h"
#include "access/JWParser.h"

// This file's own names: test files compile several to one translation unit.
namespace jwsql_text_test {

namespace {

const TParserClass& SQL = TSQLParser::Class();

struct TEditCase {
  std::string SQLText;
  std::string Argument;
  std::string Expected;
};

TEST(SQLText, AddWhere) {
  for (const TEditCase& c : {
           TEditCase{"SELECT * FROM T ORDER BY B", "B > 2", "SELECT * FROM T\nWHERE B > 2  ORDER BY B"},
           TEditCase{"SELECT * FROM T WHERE A = 1 ORDER BY B", "B > 2",
                     "SELECT * FROM T WHERE (A = 1) AND B > 2  ORDER BY B"},
           TEditCase{"SELECT * FROM T", "X=1", "SELECT * FROM T\nWHERE X=1 "},
           TEditCase{"SELECT * FROM T;", "X=1", "SELECT * FROM T\nWHERE X=1 ;"},
           TEditCase{"SELECT * FROM T WHERE A = 1 ;", "X=1", "SELECT * FROM T WHERE (A = 1) AND X=1  ;"},
           TEditCase{"SELECT * FROM T WHERE", "A=1", "SELECT * FROM T WHERE A=1"},
           // A WHERE in a subquery is not the statement's.
           TEditCase{"SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE C = 1)", "D = 2",
                     "SELECT * FROM T WHERE (A IN (SELECT B FROM U WHERE C = 1)) AND D = 2 "},
           TEditCase{"SELECT (SELECT MAX(X) FROM U WHERE U.K = T.K) FROM T", "D = 2",
                     "SELECT (SELECT MAX(X) FROM U WHERE U.K = T.K) FROM T\nWHERE D = 2 "},
           // Only the first branch of a UNION gets the condition.
           TEditCase{"SELECT A FROM T UNION SELECT A FROM U", "A > 1",
                     "SELECT A FROM T\nWHERE A > 1  UNION SELECT A FROM U"},
           // The SELECT of a common-table-expression prefix is skipped.
           TEditCase{"WITH X AS (SELECT 1 AS A FROM RDB$DATABASE) SELECT * FROM X", "A = 1",
                     "WITH X AS (SELECT 1 AS A FROM RDB$DATABASE) SELECT * FROM X\nWHERE A = 1 "},
           // WHERE inside a string or a comment does not count.
           TEditCase{"SELECT 'WHERE' FROM T /* WHERE */", "A = 1", "SELECT 'WHERE' FROM T\nWHERE A = 1  /* WHERE */"},
           TEditCase{"SELECT * FROM T", "   ", "SELECT * FROM T"},
           TEditCase{"UPDATE T SET A = 1", "B = 2", "UPDATE T SET A = 1"},
       }) {
    EXPECT_EQ(JWParser::AddWhere(c.SQLText, c.Argument, SQL, true, "&"), c.Expected) << c.SQLText;
  }
}

TEST(SQLText, AddWhereAfterMacroAndComments) {
  // WHERE directly after the macro character is a macro reference.
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T &WHERE", "X=1", SQL, true, "&"),
            "SELECT * FROM T &WHERE\nWHERE X=1 ");
  // A line comment ending the WHERE part: the bracket goes on a new line.
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T WHERE A = 1 -- note", "B = 2", SQL, false, "&"),
            "SELECT * FROM T WHERE (A = 1 -- note\n) AND B = 2 ");
}

TEST(SQLText, SetWhere) {
  for (const TEditCase& c : {
           TEditCase{"SELECT * FROM T WHERE A = 1 ORDER BY B", "B > 2", "SELECT * FROM T WHERE  B > 2 ORDER BY B"},
           TEditCase{"SELECT * FROM T ORDER BY B", "B > 2", "SELECT * FROM T\nWHERE B > 2  ORDER BY B"},
           TEditCase{"SELECT * FROM T WHERE", "A=1", "SELECT * FROM T WHERE A=1"},
           TEditCase{"SELECT * FROM T WHERE A = 1", " ", "SELECT * FROM T WHERE A = 1"},
       }) {
    EXPECT_EQ(JWParser::SetWhere(c.SQLText, c.Argument, SQL, true, "&"), c.Expected) << c.SQLText;
  }
}

TEST(SQLText, DeleteWhere) {
  for (const TEditCase& c : {
           TEditCase{"SELECT * FROM T WHERE A = 1 ORDER BY B", "", "SELECT * FROM T ORDER BY B"},
           TEditCase{"SELECT * FROM T WHERE A = 1", "", "SELECT * FROM T"},
           TEditCase{"SELECT * FROM T WHERE A = 1 ORDER BY B", "C = 2", "SELECT * FROM T WHERE C = 2 ORDER BY B"},
           TEditCase{"SELECT * FROM T ORDER BY B", "C = 2", "SELECT * FROM T WHERE C = 2 ORDER BY B"},
           TEditCase{"SELECT * FROM T WHERE (A = 1) AND (B IN (SELECT X FROM U WHERE Y = 2)) GROUP BY A", "",
                     "SELECT * FROM T GROUP BY A"},
           TEditCase{"SELECT *\r\nFROM T", "C = 2", "SELECT *\r\nFROM T\n  WHERE C = 2"},
           // No blank after WHERE: the bracket belongs to the condition.
           TEditCase{"SELECT * FROM T WHERE(A=1) GROUP BY A", "C=2", "SELECT * FROM T WHERE C=2 GROUP BY A"},
           TEditCase{"SELECT * FROM T WHERE(A=1) GROUP BY A", "", "SELECT * FROM T GROUP BY A"},
           TEditCase{"SELECT * FROM T WHERE", "C=2", "SELECT * FROM T WHERE C=2"},
       }) {
    EXPECT_EQ(JWParser::DeleteWhere(c.SQLText, c.Argument, SQL, true), c.Expected) << c.SQLText;
  }
}

// A clause written right after the WHERE part, without a blank between
// them, ends the condition: it is neither removed with it nor glued to the
// new one.
TEST(SQLText, WhereEditKeepsAClauseWrittenRightAfterIt) {
  const std::string sql = "SELECT * FROM T WHERE (A=1)GROUP BY A";
  EXPECT_EQ(JWParser::DeleteWhere(sql, "", SQL, true), "SELECT * FROM T GROUP BY A");
  EXPECT_EQ(JWParser::DeleteWhere(sql, "C=2", SQL, true), "SELECT * FROM T WHERE C=2 GROUP BY A");
  EXPECT_EQ(JWParser::SetWhere(sql, "C=2", SQL, true, "&").find("C=2GROUP"), std::string::npos);
  EXPECT_EQ(JWParser::SetWhere(sql, "C=2", SQL, true, "&"), "SELECT * FROM T WHERE  C=2 GROUP BY A");
  EXPECT_EQ(JWParser::AddWhere(sql, "C=2", SQL, true, "&"), "SELECT * FROM T WHERE ((A=1)) AND C=2 GROUP BY A");
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T'x'GROUP BY A", "C=2", SQL, true, "&"),
            "SELECT * FROM T'x'\nWHERE C=2 GROUP BY A");
  // A WHERE with nothing before the next clause.
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T WHERE GROUP BY A", "C=2", SQL, true),
            "SELECT * FROM T WHERE C=2 GROUP BY A");
  // The same for the list of ORDER BY.
  for (const TEditCase& c : {
           TEditCase{"SELECT * FROM T ORDER BY (X)LIMIT 10", "Y", "SELECT * FROM T ORDER BY Y LIMIT 10"},
           TEditCase{"SELECT * FROM T ORDER BY (X)LIMIT 10", "", "SELECT * FROM T LIMIT 10"},
           TEditCase{"SELECT * FROM T ORDER BY LIMIT 10", "Y", "SELECT * FROM T ORDER BY Y LIMIT 10"},
       }) {
    EXPECT_EQ(JWParser::SetOrderBy(c.SQLText, c.Argument, SQL), c.Expected) << c.SQLText;
  }
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM (SELECT 1 FROM U)ROWS 10", "Y", TDialectParser::Class()),
            "SELECT * FROM (SELECT 1 FROM U) ORDER BY Y ROWS 10");
}

// The semicolon that closes a statement stays at its end: the edits of all
// four editors go before it, also with blanks or a comment after it.
TEST(SQLText, EditsKeepTheClosingSemicolon) {
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T WHERE A = 1;", "", SQL, true), "SELECT * FROM T;");
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T;", "C=2", SQL, true), "SELECT * FROM T WHERE C=2;");
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T WHERE A = 1 ;\n", "C=2", SQL, true),
            "SELECT * FROM T WHERE C=2 ;\n");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T ORDER BY X; ", "", SQL), "SELECT * FROM T; ");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T; -- done", "Y", SQL), "SELECT * FROM T ORDER BY Y; -- done");
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T; ", "C=2", SQL, true, "&"), "SELECT * FROM T\nWHERE C=2 ; ");
  EXPECT_EQ(JWParser::SetWhere("SELECT * FROM T WHERE A = 1;", "C=2", SQL, true, "&"),
            "SELECT * FROM T WHERE  C=2;");
}

// Text right after WHERE (a bracket, a quote, a comment) belongs to the
// condition: a replaced condition takes all of it, a bracketed one none of
// the keyword.
TEST(SQLText, WhereEditWithoutABlankAfterTheKeyword) {
  EXPECT_EQ(JWParser::SetWhere("SELECT * FROM T WHERE(A=1)", "C=2", SQL, true, "&"), "SELECT * FROM T WHERE C=2");
  EXPECT_EQ(JWParser::SetWhere("SELECT * FROM T WHERE'x'=A", "C=2", SQL, true, "&"), "SELECT * FROM T WHERE C=2");
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T WHERE'x'=A", "C=2", SQL, true, "&"),
            "SELECT * FROM T WHERE('x'=A) AND C=2 ");
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T WHERE/*c*/A=1", "C=2", SQL, true, "&"),
            "SELECT * FROM T WHERE(/*c*/A=1) AND C=2 ");
}

// A new clause never lands inside a line comment that ends the statement
// or the line.
TEST(SQLText, NewClauseStaysOutOfAComment) {
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T-- all", "C=2", SQL, true), "SELECT * FROM T WHERE C=2-- all");
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T -- all", "C=2", SQL, false),
            "SELECT * FROM T -- all\n WHERE C=2");
  EXPECT_EQ(JWParser::DeleteWhere("SELECT * FROM T -- all\nGROUP BY A", "C=2", SQL, false),
            "SELECT * FROM T -- all\n WHERE C=2\nGROUP BY A");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T ORDER -- no list", "Y", SQL),
            "SELECT * FROM T ORDER  ORDER BY Y-- no list");
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T-- all", "C=2", SQL, true, "&"), "SELECT * FROM T\nWHERE C=2 -- all");
}

TEST(SQLText, SetOrderBy) {
  for (const TEditCase& c : {
           TEditCase{"SELECT * FROM T", "a;b", "SELECT * FROM T ORDER BY a,b"},
           TEditCase{"SELECT * FROM T  ", "a", "SELECT * FROM T ORDER BY a  "},
           TEditCase{"SELECT * FROM T ORDER BY X", "", "SELECT * FROM T"},
           TEditCase{"SELECT * FROM T ORDER BY X DESC", "Y", "SELECT * FROM T ORDER BY Y"},
           TEditCase{"SELECT * FROM T ORDER BY X ASC NULLS LAST", "Y", "SELECT * FROM T ORDER BY Y"},
           TEditCase{"SELECT * FROM T;", "a", "SELECT * FROM T ORDER BY a;"},
           TEditCase{"SELECT * FROM T ORDER BY X;", "Y", "SELECT * FROM T ORDER BY Y;"},
           TEditCase{"SELECT * FROM T ORDER BY CASE WHEN A = 1 THEN B ELSE C END DESC", "Y",
                     "SELECT * FROM T ORDER BY Y"},
           TEditCase{"SELECT * FROM T ORDER BY CASE WHEN A = 1 THEN B END DESC LIMIT 10", "Y",
                     "SELECT * FROM T ORDER BY Y LIMIT 10"},
           TEditCase{"SELECT * FROM T ORDER BY CASE WHEN A = 1 THEN B END DESC LIMIT 10", "",
                     "SELECT * FROM T LIMIT 10"},
           TEditCase{"SELECT * FROM (SELECT * FROM U ORDER BY X) T", "Y",
                     "SELECT * FROM (SELECT * FROM U ORDER BY X) T ORDER BY Y"},
           TEditCase{"SELECT *\r\nFROM T", "a", "SELECT *\r\nFROM T\n  ORDER BY a"},
           TEditCase{"SELECT * FROM T ORDER /* c */ BY X", "Y", "SELECT * FROM T ORDER /* c */ BY Y"},
           TEditCase{"SELECT * FROM T ORDER BY(X)", "Y", "SELECT * FROM T ORDER BY Y"},
           TEditCase{"DELETE FROM T", "Y", "DELETE FROM T"},
       }) {
    EXPECT_EQ(JWParser::SetOrderBy(c.SQLText, c.Argument, SQL), c.Expected) << c.SQLText;
  }
}

TEST(SQLText, ReadClauses) {
  EXPECT_EQ(JWParser::GetWhereClause("SELECT A FROM T WHERE X = 1 GROUP BY A", SQL, true, "&"), "X = 1");
  EXPECT_EQ(JWParser::GetWhereClause("SELECT A FROM T GROUP BY A", SQL, true, "&"), "");
  EXPECT_EQ(JWParser::GetWhereClause("SELECT A FROM T WHERE (X = 1) OR Y IN (SELECT Z FROM U ORDER BY Z)", SQL, true,
                                     "&"),
            "(X = 1) OR Y IN (SELECT Z FROM U ORDER BY Z)");
  EXPECT_EQ(JWParser::GetFromClause("SELECT A FROM T a JOIN U b ON a.x = b.x WHERE X = 1", SQL, true, "&"),
            "T a JOIN U b ON a.x = b.x");
  // At the end of the text the clause runs to the last character.
  EXPECT_EQ(JWParser::GetFromClause("SELECT A FROM T  ", SQL, true, "&"), "T  ");
  EXPECT_EQ(JWParser::GetFromClause("INSERT INTO T VALUES (1)", SQL, true, "&"), "");
  EXPECT_EQ(JWParser::GetOrderBy("SELECT * FROM T ORDER BY A DESC, B", SQL), "A DESC, B");
  EXPECT_EQ(JWParser::GetOrderBy("SELECT * FROM T ORDER BY A OFFSET 10 ROWS", SQL), "A");
  EXPECT_EQ(JWParser::GetOrderBy("SELECT * FROM T ORDER A", SQL), "");
  EXPECT_EQ(JWParser::GetOrderBy("SELECT * FROM (SELECT * FROM U ORDER BY X) T", SQL), "");
}

TEST(SQLText, FindConditionPlace) {
  std::string condition = "B > 2";
  int start = 0, end = 0;
  JWParser::FindConditionPlace("SELECT * FROM T WHERE A = 1 ORDER BY B", condition, SQL, true, "&", start, end);
  EXPECT_EQ(start, 23);
  EXPECT_EQ(end, 27);
  EXPECT_EQ(condition, ") AND B > 2 ");
  condition = "B > 2";
  JWParser::FindConditionPlace("EXECUTE PROCEDURE P", condition, SQL, true, "&", start, end);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(condition, "B > 2");
}

TEST(SQLText, DialectClauseOrder) {
  const TParserClass& dialect = TDialectParser::Class();
  EXPECT_EQ(JWParser::AddWhere("SELECT * FROM T PLAN (T NATURAL) ORDER BY A", "X=1", dialect, true, "&"),
            "SELECT * FROM T\nWHERE X=1  PLAN (T NATURAL) ORDER BY A");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T ROWS 10", "a", dialect), "SELECT * FROM T ORDER BY a ROWS 10");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T PLAN (T NATURAL) FOR UPDATE", "a", dialect),
            "SELECT * FROM T PLAN (T NATURAL) ORDER BY a FOR UPDATE");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T ORDER BY X ROWS 10", "Y", dialect),
            "SELECT * FROM T ORDER BY Y ROWS 10");
  EXPECT_EQ(JWParser::SetOrderBy("SELECT * FROM T ORDER BY X ROWS 10", "", dialect), "SELECT * FROM T ROWS 10");
}

}  // namespace

}  // namespace jwsql_text_test
