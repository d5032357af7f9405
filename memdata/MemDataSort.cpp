// Sort columns and in-place list sorting (see MemDataSort.h).
#include "memdata/MemDataSort.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "memdata/FilterExpression.h"
#include "rtl/FormatSettings.h"

namespace MemDataSort {

namespace {

bool IsSeparator(int code, const std::string& lexem) {
  return code == flxSymbol && (lexem == ";" || lexem == ",");
}

[[noreturn]] void InvalidFormat() { throw Exception(SInvalidIndexFieldNames); }

// More than two characters are required, so stripping the quotes leaves a name of at least one; a
// bare pair of quotes does not count as quoted.
bool IsQuoted(const std::string& s) {
  return s.size() > 2 && ((s.front() == '\'' && s.back() == '\'') || (s.front() == '"' && s.back() == '"'));
}

}  // namespace

void ParseIndexFieldNames(const std::string& text, const std::function<TFieldDesc*(const std::string&)>& findField,
                          const std::function<void(TSortColumn&)>& initColumn, TSortColumns& columns) {
  if (TrimStr(text).empty()) return;
  TBoolParser parser(text);
  parser.KeepQuotes = true;  // a quoted name is tried with its quotes first
  parser.Reset();
  std::string lexem;
  int code = parser.GetNext(lexem);
  while (code != flxEnd) {
    std::string name;
    if (code == flxIdent || code == flxNumber || code == flxString) {
      name = lexem;
      code = parser.GetNext(lexem);
    } else if (code == flxLeftSquare) {
      // Blanks count inside the brackets, so joining the lexems turns [Order No] into the name
      // "Order No". Both switches go back before the token after the bracket is read, because
      // options are read with blanks skipped.
      parser.SkipBlanks = false;
      parser.InBracketName = true;
      for (code = parser.GetNext(lexem); code != flxRightSquare && code != flxEnd; code = parser.GetNext(lexem))
        name += lexem;
      parser.SkipBlanks = true;
      parser.InBracketName = false;
      if (code == flxRightSquare) code = parser.GetNext(lexem);
    } else {
      InvalidFormat();
    }
    TFieldDesc* field = findField(name);
    if (!field && IsQuoted(name)) {
      name = name.substr(1, name.size() - 2);
      field = findField(name);
    }
    if (!field) throw Exception(FormatStr(MemDataConsts::SFieldNotFound, name.c_str()));
    // The column joins the list before its options are read, so "A;B ASC ASC" raises with both A
    // and B already in columns.
    columns.push_back(std::make_unique<TSortColumn>());
    TSortColumn& column = *columns.back();
    column.FieldDesc = field;
    initColumn(column);
    // Each flag lets its group match once, and a repeat falls through to InvalidFormat: "ID cis
    // DESC" passes, "ID ASC DESC" raises.
    bool orderSeen = false, typeSeen = false;
    for (; code != flxEnd && !IsSeparator(code, lexem); code = parser.GetNext(lexem)) {
      if (code != flxIdent) InvalidFormat();
      const std::string option = UpperCaseStr(lexem);
      if (!orderSeen && (option == "ASC" || option == "DESC")) {
        column.DescendingOrder = option == "DESC";
        orderSeen = true;
      } else if (!typeSeen && (option == "CIS" || option == "CS" || option == "BIN")) {
        column.SortType = option == "CIS" ? stCaseInsensitive : option == "CS" ? stCaseSensitive : stBinary;
        typeSeen = true;
      } else {
        InvalidFormat();
      }
    }
    // Steps over the separator. "A;" is accepted because the end follows, while in "A;;B" the
    // second ";" would have to start a key and raises.
    if (code != flxEnd) code = parser.GetNext(lexem);
  }
}

namespace {

// Links `count` items from p (by Next) behind tail; returns the new tail.
PItemHeader AppendRun(PItemHeader tail, PItemHeader& head, PItemHeader p, std::size_t count) {
  // The count ends the run, not a null link: the last left item still has its old Next, which
  // leads into the right run.
  for (; count > 0 && p; --count) {
    PItemHeader next = p->Next;
    if (tail)
      tail->Next = p;
    else
      head = p;
    p->Prev = tail;
    tail = p;
    p = next;
  }
  return tail;
}

// Sets every Prev from the Next chain and answers the last item.
PItemHeader FixPrevLinks(PItemHeader head) {
  PItemHeader prev = nullptr;
  for (PItemHeader i = head; i; i = i->Next) {
    i->Prev = prev;
    prev = i;
  }
  return prev;
}

}  // namespace

void SortItemList(PItemHeader& first, PItemHeader& last, const TItemCompare& compare) {
  if (!first || first == last) return;
  std::vector<PItemHeader> items;
  try {
    // Only pointers are gathered here, so running out of memory leaves the links whole for
    // MergeSortList to start from.
    for (PItemHeader i = first; i; i = i->Next) items.push_back(i);
  } catch (const std::bad_alloc&) {
    MergeSortList(first, last, compare);
    return;
  }
  // The list stays as it is until the order is known, so a failing
  // comparison leaves it untouched.
  std::stable_sort(items.begin(), items.end(), [&](PItemHeader a, PItemHeader b) { return compare(a, b) < 0; });
  PItemHeader prev = nullptr;
  for (PItemHeader i : items) {
    i->Prev = prev;
    if (prev) prev->Next = i;
    prev = i;
  }
  // The new last item may still hold its old Next. With A, B sorted to B, A, item A would still
  // point to B and close a ring.
  prev->Next = nullptr;
  first = items.front();
  last = prev;
}

void MergeSortList(PItemHeader& first, PItemHeader& last, const TItemCompare& compare) {
  if (!first || first == last) return;
  PItemHeader list = first;
  // Bottom-up merge sort of runs of 1, 2, 4, ... items; the left run wins
  // ties, which keeps equal items in their order.
  for (std::size_t runLength = 1;; runLength *= 2) {
    // Each pass rebuilds the list from merged pairs of runs. Five items take 3, 2 and 1 merges at
    // run lengths 1, 2 and 4; a pass with a single merge has put the whole list into one run,
    // which ends the sort.
    PItemHeader p = list;
    PItemHeader tail = nullptr;
    list = nullptr;
    std::size_t merges = 0;
    while (p) {
      ++merges;
      PItemHeader q = p;
      std::size_t pCount = 0;
      while (pCount < runLength && q) {
        ++pCount;
        q = q->Next;
      }
      std::size_t qCount = runLength;
      try {
        while (pCount > 0 || (qCount > 0 && q)) {
          PItemHeader e = nullptr;
          if (pCount == 0) {
            e = q;
            q = q->Next;
            --qCount;
          } else if (qCount == 0 || !q || compare(p, q) <= 0) {
            e = p;
            p = p->Next;
            --pCount;
          } else {
            e = q;
            q = q->Next;
            --qCount;
          }
          if (tail)
            tail->Next = e;
          else
            list = e;
          e->Prev = tail;
          tail = e;
        }
      } catch (...) {
        // Keep every item linked once: the merged part, the rest of the left
        // run, then the right run and everything after it (still chained).
        tail = AppendRun(tail, list, p, pCount);
        if (tail)
          tail->Next = q;
        else
          list = q;
        // The caller's ends must follow the new chain even on failure, since other items may now
        // stand first and last.
        first = list;
        last = FixPrevLinks(list);
        throw;
      }
      p = q;
    }
    // The item merged last can come from a left run and still point into the chain, so the end is
    // cut before the next pass walks it.
    tail->Next = nullptr;
    if (merges <= 1) {
      first = list;
      last = tail;
      return;
    }
  }
}

void SwapItems(PItemHeader a, PItemHeader b, PItemHeader& first, PItemHeader& last) {
  if (a == b) return;
  // Neighbours need their own links: the general path would copy a->Next, which is b itself, into
  // b->Next.
  if (a->Next == b) {
    PItemHeader before = a->Prev, after = b->Next;
    if (before)
      before->Next = b;
    else
      first = b;
    if (after)
      after->Prev = a;
    else
      last = a;
    b->Prev = before;
    b->Next = a;
    a->Prev = b;
    a->Next = after;
    return;
  }
  // With a before b and at least one item between them, an and bp cannot be null, so only the
  // outer links ap and bn are tested.
  PItemHeader ap = a->Prev, an = a->Next, bp = b->Prev, bn = b->Next;
  b->Prev = ap;
  b->Next = an;
  if (ap)
    ap->Next = b;
  else
    first = b;
  an->Prev = b;
  a->Prev = bp;
  a->Next = bn;
  bp->Next = a;
  if (bn)
    bn->Prev = a;
  else
    last = a;
}

}  // namespace MemDataSort
