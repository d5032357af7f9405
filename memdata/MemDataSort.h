// Sorting of the in-memory record list: the sort columns parsed from an
// IndexFieldNames text, and the list operations that order the doubly linked
// item list in place (TMemData uses them; see memdata/MemDataStore.h).
//
// IndexFieldNames is a list of keys separated by ";" or ","; a key is a
// field name (an identifier, a number, a quoted string or a name in square
// brackets, which may hold blanks) followed by at most one of ASC/DESC and
// at most one of CIS/CS/BIN, in any letter case and order.
//
// Guarantees: the list sort is stable (equal records keep their relative
// order), takes O(n log n) comparisons in every case and no recursion;
// records are never copied, only items relinked. An exception from a
// comparison leaves every item linked exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemDataStore.h"

// One key of a sort specification.
class TSortColumn {
 public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
};

using TSortColumns = std::vector<std::unique_ptr<TSortColumn>>;

namespace MemDataSort {

constexpr const char* SInvalidIndexFieldNames = "Invalid IndexFieldNames format!";

// Appends a column per key of text (an empty or blank text adds none).
// findField looks a name up (null when unknown); initColumn sets a new
// column's defaults before its options are read. Raises Exception
// "Invalid IndexFieldNames format!" or "Field %s not found"; columns made
// before the failure stay in the list.
void ParseIndexFieldNames(const std::string& text, const std::function<TFieldDesc*(const std::string&)>& findField,
                          const std::function<void(TSortColumn&)>& initColumn, TSortColumns& columns);

using TItemCompare = std::function<int(PItemHeader, PItemHeader)>;

// Sorts the list first..last (by Next) with compare and updates first,
// last and every Prev link: through a temporary array of item pointers
// (8 bytes per record while the sort runs), or MergeSortList when that
// array cannot be allocated. A failing comparison leaves the list as it was.
void SortItemList(PItemHeader& first, PItemHeader& last, const TItemCompare& compare);
// The same by relinking the list in place (bottom-up merge sort, no memory
// per record); a failing comparison leaves every item linked once.
void MergeSortList(PItemHeader& first, PItemHeader& last, const TItemCompare& compare);

// Exchanges the list places of a and b (a before b, adjacent or not).
void SwapItems(PItemHeader a, PItemHeader b, PItemHeader& first, PItemHeader& last);

}  // namespace MemDataSort
