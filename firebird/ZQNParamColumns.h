// Which table column a parameter marker stands for, read from the SQL text
// the server prepares. Firebird describes an input marker by its storage
// type only (a NUMERIC(15,2) marker comes as a 64-bit integer with scale -2,
// no precision); where the text plainly assigns the marker to a column or
// compares the column with it, that column's declaration (in the system
// tables) says more.
//
// Guarantees: only plain forms are matched, and every other marker gets
// empty names: a marker that is a whole value of INSERT ... (columns)
// VALUES (...) (also UPDATE OR INSERT), and a marker on one side of a
// comparison or assignment (=, <>, !=, ^=, <, >, <=, >=) whose other side is
// a lone column, [qualifier.]name, with nothing but a keyword, '(' or ','
// (or the text's edge) around the pair. An unqualified column is matched
// only when the statement names exactly one table. Markers inside comments,
// strings and quoted identifiers are not markers. Nothing here raises for
// any text; an unreadable text matches no marker.
#pragma once

#include <string>
#include <vector>

namespace ZQNParamColumns {

// A table column as the system tables name it (unquoted names in upper
// case, quoted names as written); both empty when not matched.
struct TMarkerColumn {
  std::string Table;
  std::string Column;
  bool Matched() const { return !Table.empty() && !Column.empty(); }
};

// One entry per '?' marker of sql, in text order.
std::vector<TMarkerColumn> MatchMarkers(const std::string& sql);

}  // namespace ZQNParamColumns
