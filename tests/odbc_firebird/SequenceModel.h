// The model side of the application-sequence stress test
// (SequenceStressTest.cpp): the tables it works on, the values it stores,
// and what each connection's view of the database must hold.
//
// Each connection owns a range of keys (RangeKeys consecutive IDs from its
// range base) in every table and writes nowhere else, so connections never
// meet in update conflicts; they read each other's ranges, where they must
// see committed rows only.
//
//   TValue            one column value (NULL, a number or a text)
//   TRow / TTableRows a row (column 0 is the key) and a range's rows by key
//   TView             every table's rows of one range
//   TConnectionModel  a connection's committed view (what others may see)
//                     and working view (what it sees itself)
//   TCommittedLog     the committed views a connection has published, for
//                     readers on other threads: a row another connection
//                     reads must equal that row in one of the views that
//                     were current while the read ran
//
// Guarantees: value texts are code-point strings, so the UTF-8 and UTF-16
// forms an application sends or reads are made and read here only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/odbc_firebird/UnicodeText.h"

namespace SequenceStress {

// ---- Texts ----

// UTF-8 and UTF-16 forms of code-point strings, and back
// (tests/odbc_firebird/UnicodeText.h).
using UnicodeText::FromUtf16;
using UnicodeText::FromUtf8;
using UnicodeText::Utf16;
using UnicodeText::Utf8;

// ---- Schema ----

enum class TKind { Int, Text, Numeric, Date, Stamp, Blob };

struct TColumn {
  const char* Name;
  TKind Kind;
  int Size;  // characters of a Text column
  const char* Declaration;
};

struct TTable {
  const char* Name;
  std::vector<TColumn> Columns;  // column 0 is the key ID (NOT NULL PRIMARY KEY)

  const TColumn& Column(int index) const { return Columns[static_cast<std::size_t>(index)]; }
};

// The tables of the test (created by the test in its own database).
// NUMERIC(12,2) values are scaled integers (cents); DATE values yyyymmdd;
// TIMESTAMP values yyyymmddhhmmssffff (ffff in 1/10,000 s, the server's
// precision).
inline const std::vector<TTable>& Tables() {
  static const std::vector<TTable> tables = {
      {"SQ_ITEM",
       {{"ID", TKind::Int, 0, "INTEGER"},
        {"QTY", TKind::Int, 0, "INTEGER"},
        {"NAME", TKind::Text, 24, "VARCHAR(24)"},
        {"PRICE", TKind::Numeric, 0, "NUMERIC(12,2)"},
        {"DUE", TKind::Date, 0, "DATE"},
        {"SEEN", TKind::Stamp, 0, "TIMESTAMP"}}},
      {"SQ_NOTE",
       {{"ID", TKind::Int, 0, "INTEGER"},
        {"TITLE", TKind::Text, 2500, "VARCHAR(2500)"},
        {"BODY", TKind::Blob, 0, "BLOB SUB_TYPE TEXT"}}},
  };
  return tables;
}

inline const TTable& TableAt(int index) { return Tables()[static_cast<std::size_t>(index)]; }

// Keys per connection and table; connection c owns IDs RangeBase(c) ...
// RangeBase(c) + RangeKeys - 1.
constexpr int RangeKeys = 24;
inline std::int64_t RangeBase(int connection) { return 1000 * (connection + 1); }

// ---- Values and views ----

struct TValue {
  bool Null = true;
  std::int64_t Number = 0;  // Int, Numeric (cents), Date, Stamp
  std::u32string Text;      // Text, Blob

  static TValue Of(std::int64_t number) {
    TValue v;
    v.Null = false;
    v.Number = number;
    return v;
  }
  static TValue OfText(std::u32string text) {
    TValue v;
    v.Null = false;
    v.Text = std::move(text);
    return v;
  }
  bool operator==(const TValue& other) const {
    return Null == other.Null && (Null || (Number == other.Number && Text == other.Text));
  }
  bool operator!=(const TValue& other) const { return !(*this == other); }
};

// A value as the trace and failure reports show it.
inline std::string Show(TKind kind, const TValue& v) {
  if (v.Null) return "NULL";
  switch (kind) {
    case TKind::Text:
    case TKind::Blob: {
      std::string text = Utf8(v.Text);
      if (v.Text.size() > 40) text = Utf8(v.Text.substr(0, 40)) + "...(" + std::to_string(v.Text.size()) + " chars)";
      return "'" + text + "'";
    }
    default: return v.Text.empty() ? std::to_string(v.Number) : "<" + Utf8(v.Text) + ">";  // a value not read
  }
}

using TRow = std::vector<TValue>;
using TTableRows = std::map<std::int64_t, TRow>;

struct TView {
  std::vector<TTableRows> Rows = std::vector<TTableRows>(Tables().size());
  bool operator==(const TView& other) const { return Rows == other.Rows; }
};

// What one connection's work has made of its range.
struct TConnectionModel {
  TView Committed;  // what other connections may see
  TView Working;    // what this connection sees: committed plus its own uncommitted work
  bool AutoCommit = true;
  // A statement ran in manual-commit mode since the last commit or
  // rollback (the driver's transaction may be open).
  bool StatementSinceEnd = false;
  // Successful work since the last commit or rollback in manual mode.
  bool PendingWork = false;

  void Commit() {
    Committed = Working;
    StatementSinceEnd = PendingWork = false;
  }
  void Rollback() {
    Working = Committed;
    StatementSinceEnd = PendingWork = false;
  }
};

// The committed views of one connection's range, in the order they became
// possible. A writer publishes the view a commit will make before it asks
// for the commit, so the newest version may not be committed yet: a reader
// judges what it read by the versions from the one before the newest when
// its read began to the newest when it ended.
class TCommittedLog {
 public:
  TCommittedLog() { Versions.push_back(std::make_shared<const TView>()); }

  // Adds the next possible committed view.
  void Publish(const TView& view) {
    std::lock_guard<std::mutex> lock(Mutex);
    Versions.push_back(std::make_shared<const TView>(view));
    if (Versions.size() > MaxVersions) {
      Versions.pop_front();
      ++First;
    }
  }
  // The number of the newest version.
  std::uint64_t Newest() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return First + Versions.size() - 1;
  }
  // The versions from..to (oldest first); empty when some fell out of the
  // log (the reader then cannot judge what it read).
  std::vector<std::shared_ptr<const TView>> Between(std::uint64_t from, std::uint64_t to) const {
    std::lock_guard<std::mutex> lock(Mutex);
    std::vector<std::shared_ptr<const TView>> out;
    if (from < First) return out;
    for (std::uint64_t v = from; v <= to && v - First < Versions.size(); ++v) out.push_back(Versions[v - First]);
    return out;
  }

 private:
  static constexpr std::size_t MaxVersions = 256;
  mutable std::mutex Mutex;
  std::deque<std::shared_ptr<const TView>> Versions;
  std::uint64_t First = 0;  // the number of Versions.front()
};

}  // namespace SequenceStress
