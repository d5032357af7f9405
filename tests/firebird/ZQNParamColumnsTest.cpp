// Marker-to-column matching: the plain forms are matched, everything else
// (expressions, several tables without a qualifier, unreadable text) is not,
// and no text makes it fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firebird/ZQNParamColumns.h"

namespace {

// "TABLE.COLUMN" per marker, "" for an unmatched one.
std::vector<std::string> Matches(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& m : ZQNParamColumns::MatchMarkers(sql)) out.push_back(m.Matched() ? m.Table + "." + m.Column : "");
  return out;
}

}  // namespace

TEST(ZQNParamColumns, PlainFormsOnly) {
  const struct {
    const char* Sql;
    std::vector<std::string> Expected;
  } cases[] = {
      {"insert into t (a, \"b c\", d) values (?, ?, ? + 1)", {"T.A", "T.b c", ""}},
      {"UPDATE OR INSERT INTO T (A, B) VALUES (?, ?) MATCHING (A)", {"T.A", "T.B"}},
      {"update t x set a = ?, b = x.a where x.c <> ? and ? >= c", {"T.A", "T.C", "T.C"}},
      {"select * from t where a = ? or (b = ?)", {"T.A", "T.B"}},
      {"select * from t join u on u.k = t.k where u.a = ? and a = ?", {"U.A", ""}},
      {"select * from t, u where t.a = ?", {"T.A"}},
      {"select * from t where a + 1 = ? and b = ? * 2 and c = f(?)", {"", "", ""}},
      {"select * from t where a between ? and ? and b in (?)", {"", "", ""}},
      {"select * from t where a = '?' and b = ? -- c = ?\n", {"T.B"}},
      {"select * from proc(?) where a = ?", {"", ""}},
      {"select cast(? as numeric(7,2)) from rdb$database", {""}},
      {"", {}},
      {"?", {""}},
      {"= ? ( ) , . \"", {""}},  // an unclosed quote
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.Sql), c.Expected) << c.Sql;
}
