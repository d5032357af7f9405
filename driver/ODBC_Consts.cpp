// Driver identity, the reserved-keyword list and the fixed SQLGetInfo and
// SQLGetFunctions tables.
#include "driver/ODBC_Consts.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

namespace {

// An inclusive range of codes.
struct TCodeRange {
  // Both ends belong to the range, so a single code is written with equal ends: {45, 45} matches
  // 45 and nothing else. First must not exceed Last, or the range matches no code at all.
  unsigned First;
  unsigned Last;
};

// Scans the ranges one after another and stops at the first that holds the code, so their order
// does not affect the answer and an empty list gives false. The classifiers below use it with
// inline lists, while the named SQLGetFunctions tables go through InTable.
bool InRanges(unsigned code, std::initializer_list<TCodeRange> ranges) {
  for (const TCodeRange& range : ranges)
    if (code >= range.First && code <= range.Last) return true;
  return false;
}

// ---- SQLGetInfo: which connection operation answers a delegated type ----

bool IsInfoStringType(unsigned t) { return InRanges(t, {{14, 14}, {39, 42}, {45, 45}, {89, 89}, {94, 94}}); }

// These codes are answered with a yes-or-no text instead of a number. Runs of neighbouring codes
// are folded into one range: 37 matches through {36, 38}, and 10002 and 10003 share the last
// entry.
bool IsYesNoType(unsigned t) {
  return InRanges(
      t,
      {{11, 11}, {21, 21}, {27, 27}, {36, 38}, {73, 73}, {87, 87}, {90, 90}, {111, 111}, {113, 113}, {10002, 10003}});
}

// The split between this list and IsDbms32Type decides how many bytes SQLGetInfo writes into the
// application's buffer. A code moved to the wrong list would overwrite memory past a 16-bit
// variable, or leave half of a 32-bit one unset, so take the width from the ODBC definition of the
// type.
bool IsDbms16Type(unsigned t) {
  return InRanges(t, {{22, 22},
                      {28, 28},
                      {30, 30},
                      {32, 35},
                      {46, 46},
                      {74, 75},
                      {84, 85},
                      {88, 88},
                      {93, 93},
                      {97, 101},
                      {106, 107},
                      {114, 114},
                      {10005, 10005}});
}

// The gaps between the ranges carry meaning: 135 lies between {122, 134} and {136, 143} and is in
// no other list either, so GetInfoKind answers ikNone for it. Codes listed here without a case in
// BaseDbmsInfoValue, such as the SQL_CONVERT_ types from 53 to 71, have a constant part of 0.
bool IsDbms32Type(unsigned t) {
  return InRanges(t, {{48, 72},
                      {86, 86},
                      {91, 92},
                      {95, 96},
                      {102, 102},
                      {105, 105},
                      {108, 110},
                      {112, 112},
                      {115, 115},
                      {117, 117},
                      {119, 119},
                      {122, 134},
                      {136, 143},
                      {148, 149},
                      {155, 165},
                      {169, 170},
                      {172, 173}});
}

// The two cursor-behaviour types, SQL_CURSOR_COMMIT_BEHAVIOR and SQL_CURSOR_ROLLBACK_BEHAVIOR, are
// the only driver answers with a 16-bit width. BaseDriverInfoValue gives SQL_CB_CLOSE for both.
bool IsDriver16Type(unsigned t) { return t == 23 || t == 24; }

// Each code in this list has its own case in BaseDriverInfoValue. Keep the two in step: a code
// added only here would be announced as answered and then report 0 as its base value.
bool IsDriver32Type(unsigned t) {
  return InRanges(t, {{8, 8},
                      {26, 26},
                      {43, 43},
                      {78, 80},
                      {81, 83},
                      {120, 121},
                      {144, 147},
                      {150, 151},
                      {153, 154},
                      {167, 168},
                      {10001, 10001}});
}

// ---- SQLGetFunctions tables ----

// The three answers agree with what the calls do: the cursor-name functions
// (17 SQLGetCursorName, 21 SQLSetCursorName) answer IM001 and are left out
// of every table.
// Supported for a single-id request.
constexpr TCodeRange SingleIdFunctions[] = {{4, 9},   {11, 13},     {16, 16},     {18, 20},    {24, 24}, {40, 41},
                                            {43, 45}, {47, 49},     {52, 54},     {56, 56},    {58, 63}, {65, 68},
                                            {70, 70}, {72, 72},     {1001, 1012}, {1014, 1014}, {1016, 1021}};
// Set in the ODBC 3.x bitmap.
constexpr TCodeRange ODBC3BitmapFunctions[] = {{4, 9},   {11, 13}, {16, 16},     {18, 20},     {24, 24},    {40, 41},
                                               {43, 45}, {47, 49}, {52, 54},     {56, 56},     {58, 63},    {65, 68},
                                               {70, 70}, {72, 72}, {1001, 1012}, {1014, 1014}, {1016, 1021}};
// SQL_TRUE in the ODBC 2.x array of 100 entries (no 6).
constexpr TCodeRange ODBC2ArrayFunctions[] = {{4, 5},   {7, 9},   {11, 13}, {16, 16}, {18, 20}, {24, 24}, {40, 41},
                                              {43, 45}, {47, 49}, {52, 54}, {56, 56}, {58, 63}, {65, 68}, {70, 70},
                                              {72, 72}};

// The array length N is deduced from the argument, so a table can grow without a separate count to
// maintain. This works only for a real array, not for a pointer to one. For example, 17 falls
// between {16, 16} and {18, 20} in SingleIdFunctions and gives false, while 19 gives true.
template <std::size_t N>
bool InTable(unsigned code, const TCodeRange (&table)[N]) {
  return std::any_of(std::begin(table), std::end(table),
                     [code](const TCodeRange& range) { return code >= range.First && code <= range.Last; });
}

}  // namespace

// ---- TODBCDriverInfo ----

std::string TODBCDriverInfo::GetDescription() const { return "Brelix " + GetProductText(); }

// Drops the space character only, so tabs and other blanks stay, and lowers A to Z by arithmetic
// instead of a locale function, so the result is the same under every locale. Bytes outside ASCII
// pass through unchanged. A DBMS name of "My DB 2" becomes "mydb2".
std::string TODBCDriverInfo::GetShortDbmsName() const {
  std::string result;
  for (char ch : GetDbmsName()) {
    if (ch == ' ') continue;
    result.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return result;
}

// Not virtual: a concrete driver changes this text through GetDbmsName. GetDescription puts its
// prefix before this result, so the DBMS name reaches the product text, the description and the
// short name from one place.
std::string TODBCDriverInfo::GetProductText() const { return "ODBC Driver for " + GetDbmsName(); }

namespace ODBC_Consts {

// The list is a function-local static, built on the first call under the language's thread-safe
// initialisation, so it can be used even while other static objects are being constructed. The
// returned reference stays valid until the program's statics are destroyed. Entries are in upper
// case, and one of them, END-EXEC, contains a hyphen, so the list is not limited to plain
// identifiers.
const std::vector<std::string>& ReservedKeywords() {
  static const std::vector<std::string> words = {"ABSOLUTE",
                                                 "ACTION",
                                                 "ADA",
                                                 "ADD",
                                                 "ALL",
                                                 "ALLOCATE",
                                                 "ALTER",
                                                 "AND",
                                                 "ANY",
                                                 "ARE",
                                                 "AS",
                                                 "ASC",
                                                 "ASSERTION",
                                                 "AT",
                                                 "AUTHORIZATION",
                                                 "AVG",
                                                 "BEGIN",
                                                 "BETWEEN",
                                                 "BIT",
                                                 "BIT_LENGTH",
                                                 "BOTH",
                                                 "BY",
                                                 "CASCADE",
                                                 "CASCADED",
                                                 "CASE",
                                                 "CAST",
                                                 "CATALOG",
                                                 "CHAR",
                                                 "CHAR_LENGTH",
                                                 "CHARACTER",
                                                 "CHARACTER_LENGTH",
                                                 "CHECK",
                                                 "CLOSE",
                                                 "COALESCE",
                                                 "COLLATE",
                                                 "COLLATION",
                                                 "COLUMN",
                                                 "COMMIT",
                                                 "CONNECT",
                                                 "CONNECTION",
                                                 "CONSTRAINT",
                                                 "CONSTRAINTS",
                                                 "CONTINUE",
                                                 "CONVERT",
                                                 "CORRESPONDING",
                                                 "COUNT",
                                                 "CREATE",
                                                 "CROSS",
                                                 "CURRENT",
                                                 "CURRENT_DATE",
                                                 "CURRENT_TIME",
                                                 "CURRENT_TIMESTAMP",
                                                 "CURRENT_USER",
                                                 "CURSOR",
                                                 "DATE",
                                                 "DAY",
                                                 "DEALLOCATE",
                                                 "DEC",
                                                 "DECIMAL",
                                                 "DECLARE",
                                                 "DEFAULT",
                                                 "DEFERRABLE",
                                                 "DEFERRED",
                                                 "DELETE",
                                                 "DESC",
                                                 "DESCRIBE",
                                                 "DESCRIPTOR",
                                                 "DIAGNOSTICS",
                                                 "DISCONNECT",
                                                 "DISTINCT",
                                                 "DOMAIN",
                                                 "DOUBLE",
                                                 "DROP",
                                                 "ELSE",
                                                 "END",
                                                 "END-EXEC",
                                                 "ESCAPE",
                                                 "EXCEPT",
                                                 "EXCEPTION",
                                                 "EXEC",
                                                 "EXECUTE",
                                                 "EXISTS",
                                                 "EXTERNAL",
                                                 "EXTRACT",
                                                 "FALSE",
                                                 "FETCH",
                                                 "FIRST",
                                                 "FLOAT",
                                                 "FOR",
                                                 "FOREIGN",
                                                 "FORTRAN",
                                                 "FOUND",
                                                 "FROM",
                                                 "FULL",
                                                 "GET",
                                                 "GLOBAL",
                                                 "GO",
                                                 "GOTO",
                                                 "GRANT",
                                                 "GROUP",
                                                 "HAVING",
                                                 "HOUR",
                                                 "IDENTITY",
                                                 "IMMEDIATE",
                                                 "IN",
                                                 "INCLUDE",
                                                 "INDEX",
                                                 "INDICATOR",
                                                 "INITIALLY",
                                                 "INNER",
                                                 "INPUT",
                                                 "INSENSITIVE",
                                                 "INSERT",
                                                 "INT",
                                                 "INTEGER",
                                                 "INTERSECT",
                                                 "INTERVAL",
                                                 "INTO",
                                                 "IS",
                                                 "ISOLATION",
                                                 "JOIN",
                                                 "KEY",
                                                 "LANGUAGE",
                                                 "LAST",
                                                 "LEADING",
                                                 "LEFT",
                                                 "LEVEL",
                                                 "LIKE",
                                                 "LOCAL",
                                                 "LOWER",
                                                 "MATCH",
                                                 "MAX",
                                                 "MIN",
                                                 "MINUTE",
                                                 "MODULE",
                                                 "MONTH",
                                                 "NAMES",
                                                 "NATIONAL",
                                                 "NATURAL",
                                                 "NCHAR",
                                                 "NEXT",
                                                 "NO",
                                                 "NONE",
                                                 "NOT",
                                                 "NULL",
                                                 "NULLIF",
                                                 "NUMERIC",
                                                 "OCTET_LENGTH",
                                                 "OF",
                                                 "ON",
                                                 "ONLY",
                                                 "OPEN",
                                                 "OPTION",
                                                 "OR",
                                                 "ORDER",
                                                 "OUTER",
                                                 "OUTPUT",
                                                 "OVERLAPS",
                                                 "PAD",
                                                 "PARTIAL",
                                                 "PASCAL",
                                                 "POSITION",
                                                 "PRECISION",
                                                 "PREPARE",
                                                 "PRESERVE",
                                                 "PRIMARY",
                                                 "PRIOR",
                                                 "PRIVILEGES",
                                                 "PROCEDURE",
                                                 "PUBLIC",
                                                 "READ",
                                                 "REAL",
                                                 "REFERENCES",
                                                 "RELATIVE",
                                                 "RESTRICT",
                                                 "REVOKE",
                                                 "RIGHT",
                                                 "ROLLBACK",
                                                 "ROWS",
                                                 "SCHEMA",
                                                 "SCROLL",
                                                 "SECOND",
                                                 "SECTION",
                                                 "SELECT",
                                                 "SESSION",
                                                 "SESSION_USER",
                                                 "SET",
                                                 "SIZE",
                                                 "SMALLINT",
                                                 "SOME",
                                                 "SPACE",
                                                 "SQL",
                                                 "SQLCA",
                                                 "SQLCODE",
                                                 "SQLERROR",
                                                 "SQLSTATE",
                                                 "SQLWARNING",
                                                 "SUBSTRING",
                                                 "SUM",
                                                 "SYSTEM_USER",
                                                 "TABLE",
                                                 "TEMPORARY",
                                                 "THEN",
                                                 "TIME",
                                                 "TIMESTAMP",
                                                 "TIMEZONE_HOUR",
                                                 "TIMEZONE_MINUTE",
                                                 "TO",
                                                 "TRAILING",
                                                 "TRANSACTION",
                                                 "TRANSLATE",
                                                 "TRANSLATION",
                                                 "TRIM",
                                                 "TRUE",
                                                 "UNION",
                                                 "UNIQUE",
                                                 "UNKNOWN",
                                                 "UPDATE",
                                                 "UPPER",
                                                 "USAGE",
                                                 "USER",
                                                 "USING",
                                                 "VALUE",
                                                 "VALUES",
                                                 "VARCHAR",
                                                 "VARYING",
                                                 "VIEW",
                                                 "WHEN",
                                                 "WHENEVER",
                                                 "WHERE",
                                                 "WITH",
                                                 "WORK",
                                                 "WRITE",
                                                 "YEAR",
                                                 "ZONE"};
  return words;
}

// Replaces whatever text held, and leaves it empty when words is empty or holds reserved words
// only. Given SELECT, ABORT, LIMIT the result is "ABORT,LIMIT", because SELECT is in the reserved
// list. A lower-case "select" would be kept, since the list is in upper case and the comparison is
// exact. Repeated words are not merged.
void JoinKeywords(const std::vector<std::string>& words, std::string& text) {
  // Hashed copy of the keyword list, built once on the first call, so that each word costs one
  // lookup instead of a scan of the whole vector. It takes its contents from ReservedKeywords, so
  // there is no second list to maintain.
  static const std::unordered_set<std::string> reserved(ReservedKeywords().begin(), ReservedKeywords().end());
  text.clear();
  for (const std::string& word : words) {
    if (reserved.count(word) != 0) continue;
    // The comma is written before a word, and only once something has been joined. A skipped
    // keyword therefore leaves no doubled comma, and the text never starts with a separator
    // because of a reserved first word.
    if (!text.empty()) text += ',';
    text += word;
  }
}

// Classifies in two stages: the switch picks out types whose answer is a fixed constant or a
// connection text, then the range lists sort the remaining codes. The result tells the caller both
// which function supplies the value and how wide it is. For SQL_TXN_CAPABLE, which is 46, the
// switch has no case, {46, 46} in IsDbms16Type matches, and the kind is ikDbms16;
// BaseDbmsInfoValue then holds 3 for it.
TInfoKind GetInfoKind(SQLUSMALLINT infoType) {
  switch (infoType) {
    // The connection, statement, cursor-name and environment limits in this group have no case in
    // FixedInfoValue and so report 0, which ODBC reads as no specified limit or an unknown one.
    // The three conformance types get their values from there.
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_CURSOR_NAME_LEN:
    case SQL_ACTIVE_ENVIRONMENTS:
    case SQL_ODBC_API_CONFORMANCE:
    case SQL_ODBC_SQL_CONFORMANCE:
    case SQL_ODBC_SAG_CLI_CONFORMANCE:
      return ikFixed16;
    // Only SQL_SCROLL_OPTIONS and the three conformance types have a nonzero constant in
    // FixedInfoValue. The others, 1750 included, are listed so that they are answered with 0
    // instead of being refused as ikNone.
    case SQL_SCROLL_OPTIONS:
    case SQL_MAX_ROW_SIZE:
    case SQL_ASYNC_MODE:
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
    case 1750:
    case SQL_SQL_CONFORMANCE:
    case SQL_ODBC_INTERFACE_CONFORMANCE:
    case SQL_STANDARD_CLI_CONFORMANCE:
      return ikFixed32;
    // Keep this group equal to the cases of FixedInfoText: a type added only here would be
    // answered with an empty text.
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
    case SQL_XOPEN_CLI_YEAR:
      return ikFixedText;
    // These types only get their kind here. Their texts depend on the connection, apart from the
    // ODBC version, for which the header provides DriverODBCVer, so FixedInfoText returns an empty
    // string for them.
    case SQL_DATA_SOURCE_NAME:
    case SQL_DRIVER_NAME:
    case SQL_DRIVER_VER:
    case SQL_SERVER_NAME:
    case SQL_DATABASE_NAME:
    case SQL_DBMS_NAME:
    case SQL_DBMS_VER:
    case SQL_IDENTIFIER_QUOTE_CHAR:
    case SQL_USER_NAME:
    case SQL_DRIVER_ODBC_VER:
    case SQL_DM_VER:
    case SQL_COLLATION_SEQ:
      return ikConnectionText;
    default:
      break;
  }
  // The range lists share no code with each other or with the switch above, so the order of these
  // checks does not matter at present. If a code were put in two lists, the earlier check would
  // win and silently set the kind and the width.
  if (IsInfoStringType(infoType)) return ikInfoString;
  if (IsYesNoType(infoType)) return ikYesNo;
  if (IsDbms16Type(infoType)) return ikDbms16;
  if (IsDbms32Type(infoType)) return ikDbms32;
  if (IsDriver16Type(infoType)) return ikDriver16;
  if (IsDriver32Type(infoType)) return ikDriver32;
  // Reached by any code that no case and no range covers; the caller answers it as not
  // implemented.
  return ikNone;
}

// The default 0 serves two purposes: it is the real answer of fixed types such as
// SQL_MAX_ROW_SIZE, and it is also returned for types that are not fixed at all. The value alone
// cannot tell them apart, so GetInfoKind has to be consulted first. The result is always 32 bits
// wide, and the constants of the ikFixed16 types fit in 16.
std::uint32_t FixedInfoValue(SQLUSMALLINT infoType) {
  switch (infoType) {
    case SQL_ODBC_API_CONFORMANCE:
    case SQL_ODBC_SQL_CONFORMANCE:
      return 1;
    // Conforms to the X/Open CLI as SQL_STANDARD_CLI_CONFORMANCE says.
    case SQL_ODBC_SAG_CLI_CONFORMANCE:
      return SQL_OSCC_COMPLIANT;
    case SQL_SCROLL_OPTIONS:
      // A bit mask, not a count: 23 is 16 + 4 + 2 + 1, one bit for each of the forward-only,
      // keyset, dynamic and static cursor types. These are the same four types that have attribute
      // values in BaseDriverInfoValue, so dropping a cursor type means changing both places.
      return 23;
    case SQL_SQL_CONFORMANCE:
      return 4;
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      return 3;
    case SQL_STANDARD_CLI_CONFORMANCE:
      return 2;
    default:
      return 0;
  }
}

// The answers are texts because ODBC defines these types as character strings, including the year.
// An empty result means the type is not an ikFixedText one, since every type of that kind has a
// text here.
std::string FixedInfoText(SQLUSMALLINT infoType) {
  switch (infoType) {
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES:
      return "Y";
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
      return "N";
    case SQL_XOPEN_CLI_YEAR:
      return "1992";
    default:
      return std::string();
  }
}

namespace {

// The cursor attributes of the cursor types an application can scroll.
std::uint32_t ScrollableAttributes(SQLUSMALLINT first, SQLUSMALLINT second, SQLUSMALLINT third) {
  // A union, not an intersection: a bit is set when at least one of the three cursor types has it.
  // The attribute types are answered by literals in BaseDriverInfoValue, so the call back into
  // that function ends there and does not loop.
  return BaseDriverInfoValue(first) | BaseDriverInfoValue(second) | BaseDriverInfoValue(third);
}

// The ODBC 2 information types, each read off the cursor attributes so the
// two generations of answers cannot disagree.
std::uint32_t ODBC2CursorInfo(SQLUSMALLINT infoType) {
  // With the present constants, 0xF1E4F, 0xF9E4F, 0x19E47 and the forward-only 0x18201 combine to
  // 0xF9E4F. The forward-only bits are already contained in the keyset value, so they add nothing
  // today, but they would count if the scrollable values lost them.
  const std::uint32_t ca1 = ScrollableAttributes(SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1,
                                                 SQL_DYNAMIC_CURSOR_ATTRIBUTES1) |
                            BaseDriverInfoValue(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1);
  // The static 0x1F89, keyset 0x11FD9 and dynamic 0x10FD9 combine to 0x11FD9. Forward-only cursors
  // are not included here; their 0xE89 has no bit that this union lacks.
  const std::uint32_t ca2 = ScrollableAttributes(SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_KEYSET_CURSOR_ATTRIBUTES2,
                                                 SQL_DYNAMIC_CURSOR_ATTRIBUTES2);
  // Translates one attribute bit into the matching ODBC 2 bits. The two generations number their
  // bits differently, so the masks cannot be copied across; each answer is an OR of such
  // translations, with 0 for an attribute that is not set.
  const auto when = [](std::uint32_t set, std::uint32_t bit, std::uint32_t answer) -> std::uint32_t {
    return (set & bit) != 0 ? answer : 0;
  };
  switch (infoType) {
    // SQLExtendedFetch's directions. Fetching by bookmark is left out: an
    // ODBC 2 application's bookmark is a 32-bit SQL_C_BOOKMARK value, which
    // the driver does not give.
    case SQL_FETCH_DIRECTION:
      // Fetching forward is reported unconditionally, as every cursor can do it. ODBC 3 has no
      // separate bits for first, last and prior, so absolute positioning stands for first and
      // last, and relative positioning for prior. Both bits are set in 0xF9E4F, which gives all
      // six directions, 0x3F.
      return SQL_FD_FETCH_NEXT |
             when(ca1, SQL_CA1_ABSOLUTE, SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_ABSOLUTE) |
             when(ca1, SQL_CA1_RELATIVE, SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_RELATIVE);
    case SQL_SCROLL_CONCURRENCY:
      // The last hexadecimal digit of 0x11FD9 is 9, that is 8 + 1, so only the values and
      // read-only concurrencies are reported. The lock and row-version bits, 2 and 4, are clear.
      return when(ca2, SQL_CA2_READ_ONLY_CONCURRENCY, SQL_SCCO_READ_ONLY) |
             when(ca2, SQL_CA2_LOCK_CONCURRENCY, SQL_SCCO_LOCK) |
             when(ca2, SQL_CA2_OPT_ROWVER_CONCURRENCY, SQL_SCCO_OPT_ROWVER) |
             when(ca2, SQL_CA2_OPT_VALUES_CONCURRENCY, SQL_SCCO_OPT_VALUES);
    case SQL_LOCK_TYPES:
      // Of the three lock bits, 0x40, 0x80 and 0x100, the union 0xF9E4F contains only 0x40, so the
      // answer is SQL_LCK_NO_CHANGE alone.
      return when(ca1, SQL_CA1_LOCK_NO_CHANGE, SQL_LCK_NO_CHANGE) | when(ca1, SQL_CA1_LOCK_EXCLUSIVE, SQL_LCK_EXCLUSIVE) |
             when(ca1, SQL_CA1_LOCK_UNLOCK, SQL_LCK_UNLOCK);
    case SQL_POS_OPERATIONS:
      // All five attributes are present in 0xF9E4F: 0x200, 0x400, 0x800 and 0x1000 for position,
      // update, delete and refresh, and 0x10000 for adding rows. The bulk-add attribute is what
      // stands for SQL_POS_ADD, since ODBC 3 moved adding rows to SQLBulkOperations.
      return when(ca1, SQL_CA1_POS_POSITION, SQL_POS_POSITION) | when(ca1, SQL_CA1_POS_REFRESH, SQL_POS_REFRESH) |
             when(ca1, SQL_CA1_POS_UPDATE, SQL_POS_UPDATE) | when(ca1, SQL_CA1_POS_DELETE, SQL_POS_DELETE) |
             when(ca1, SQL_CA1_BULK_ADD, SQL_POS_ADD);
    case SQL_POSITIONED_STATEMENTS:
      // Only 0x8000, the SELECT FOR UPDATE attribute, is set in the union; 0x2000 and 0x4000 are
      // clear. The answer therefore agrees with the rule below that positioned UPDATE and DELETE
      // are not offered.
      return when(ca1, SQL_CA1_POSITIONED_DELETE, SQL_PS_POSITIONED_DELETE) |
             when(ca1, SQL_CA1_POSITIONED_UPDATE, SQL_PS_POSITIONED_UPDATE) |
             when(ca1, SQL_CA1_SELECT_FOR_UPDATE, SQL_PS_SELECT_FOR_UPDATE);
    case SQL_STATIC_SENSITIVITY:
      // The bits 0x10 and 0x40 come from the keyset and dynamic values, and 0x20 is in none of
      // them, so additions and updates are reported and deletions are not.
      return when(ca2, SQL_CA2_SENSITIVITY_ADDITIONS, SQL_SS_ADDITIONS) |
             when(ca2, SQL_CA2_SENSITIVITY_DELETIONS, SQL_SS_DELETIONS) |
             when(ca2, SQL_CA2_SENSITIVITY_UPDATES, SQL_SS_UPDATES);
    default:
      return 0;
  }
}

}  // namespace

// Covers every code that IsDriver16Type and IsDriver32Type accept. The ODBC 2 types have no
// constants of their own: they are worked out from the cursor attributes further down, so an edit
// to one of those hexadecimal values also changes the answers for fetch directions, position
// operations and the like.
std::uint32_t BaseDriverInfoValue(SQLUSMALLINT infoType) {
  switch (infoType) {
    case SQL_FETCH_DIRECTION:
    case SQL_SCROLL_CONCURRENCY:
    case SQL_LOCK_TYPES:
    case SQL_POS_OPERATIONS:
    case SQL_POSITIONED_STATEMENTS:
    case SQL_STATIC_SENSITIVITY:
      // Calls back into this function, but only with cursor-attribute types, which return
      // literals. An attribute type must never be added to this group, or the recursion would not
      // end.
      return ODBC2CursorInfo(infoType);
    // Ending a transaction closes the statements' cursors (a prepared
    // statement stays prepared): the next fetch answers 24000.
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      return SQL_CB_CLOSE;
    // A parameter array runs as one unit with one row count for all of its
    // rows.
    case SQL_PARAM_ARRAY_ROW_COUNTS:
      return SQL_PARC_NO_BATCH;
    case SQL_DEFAULT_TXN_ISOLATION:
    case SQL_BATCH_ROW_COUNT:
      // Types share a return here and in BaseDbmsInfoValue only because their numbers coincide. An
      // isolation level and a batch row-count mask have nothing else in common, so split the group
      // before changing the value for one of them.
      return 2;
    case SQL_PARAM_ARRAY_SELECTS:
    case SQL_CURSOR_SENSITIVITY:
      return 1;
    case SQL_GETDATA_EXTENSIONS:
      // This and the bookmark persistence below are bit masks: 21 is 16 + 4 + 1 and 88 is 64 + 16
      // + 8. Each part is a separate promise to the application, so change them bit by bit and not
      // as plain numbers.
      return 21;
    case SQL_BOOKMARK_PERSISTENCE:
      return 88;
    case SQL_BATCH_SUPPORT:
      return 3;
    // Cursor attributes 1: no positioned UPDATE or DELETE (... WHERE
    // CURRENT OF needs the cursor's name, which SQLGetCursorName does not
    // give); SQL_POSITION on every cursor, forward-only included; SQLSetPos
    // and SQLBulkOperations change rows of every scrollable cursor, and
    // SQLBulkOperations adds rows on a forward-only one too.
    // Cursor attributes 2: the concurrencies SQL_ATTR_CONCURRENCY keeps
    // (read-only and values; lock and row versions are taken as values).
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
      // Differs from the keyset value 0xF9E4F by 0xE0008: the bookmark fetch bit, 0x8, and the
      // three bulk operations by bookmark, 0x20000, 0x40000 and 0x80000, are missing. Dynamic
      // cursors thus report no bookmark operations.
      return 0x19E47;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
      return 0x10FD9;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      // Made of 0x1 for fetching next, 0x200 for SQL_POSITION, 0x8000 for SELECT FOR UPDATE and
      // 0x10000 for bulk adding. No absolute or relative bit is set, as the cursor only moves
      // forward.
      return 0x18201;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return 0xE89;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
      return 0xF9E4F;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
      return 0x11FD9;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
      // The keyset value without 0x8000: a static cursor does not report SELECT FOR UPDATE, and
      // all its other bits are the same.
      return 0xF1E4F;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      return 0x1F89;
    default:
      return 0;
  }
}

// Holds just the constant part of the DBMS answers. A 0 from the default does not mean that the
// feature is absent: it may equally be a type whose value the connection computes, so the caller
// has to know which types it handles itself.
std::uint32_t BaseDbmsInfoValue(SQLUSMALLINT infoType) {
  switch (infoType) {
    case SQL_TXN_CAPABLE:
    case SQL_CONVERT_FUNCTIONS:
    case SQL_GROUP_BY:
    case SQL_QUOTED_IDENTIFIER_CASE:
    case SQL_UNION:
    case SQL_INDEX_KEYWORDS:
    case SQL_DDL_INDEX:
      return 3;
    case SQL_NUMERIC_FUNCTIONS:
      // All of the low 24 bits are set, one for each scalar numeric function that ODBC defines.
      return 0xFFFFFF;
    case SQL_STRING_FUNCTIONS:
      // The low 24 bits without 0x8000 and 0x200000, which are SQL_FN_STR_DIFFERENCE and
      // SQL_FN_STR_CHARACTER_LENGTH. The CHAR_LENGTH spelling has its own bit, 0x100000, and is
      // reported.
      return 0xDF7FFF;
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_DROP_TABLE:
    case SQL_DROP_VIEW:
    case SQL_SQL92_DATETIME_FUNCTIONS:
    case SQL_INSERT_STATEMENT:
      return 7;
    case SQL_TIMEDATE_FUNCTIONS:
      return 0x1FFFFF;
    case SQL_TXN_ISOLATION_OPTION:
    case SQL_CREATE_VIEW:
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR:
    case SQL_SQL92_VALUE_EXPRESSIONS:
      return 15;
    case SQL_CORRELATION_NAME:
      return 2;
    case SQL_NON_NULLABLE_COLUMNS:
      return 1;
    case SQL_SUBQUERIES:
      return 0x1F;
    case SQL_OJ_CAPABILITIES:
      // The seven outer-join bits make 0x7F; the missing 0x04 is SQL_OJ_FULL, so full outer joins
      // are not reported while left, right and nested ones are.
      return 0x7B;
    case SQL_SQL92_GRANT:
      return 0x1FF0;
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
      return 0x3F;
    case SQL_SQL92_PREDICATES:
      return 0x3E07;
    case SQL_SQL92_STRING_FUNCTIONS:
      return 0xFF;
    case SQL_AGGREGATE_FUNCTIONS:
      return 0x7F;
    default:
      return 0;
  }
}

// The id selects the shape of the output as well as its content, so supported must be non-null and
// have room for that shape: SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words, 100 entries or a single one.
// The function has no size argument to check this with. An id outside the tables is not an error
// and gives SQL_FALSE.
void GetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    // The loop below only ORs bits in, so without this clearing, leftover contents of the caller's
    // buffer would appear as supported functions.
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, SQLUSMALLINT(0));
    // Each word holds 16 functions: the id divided by 16 picks the word and the remainder picks
    // the bit, the layout that the SQL_FUNC_EXISTS macro reads. Id 1001 goes to word 62, bit 9,
    // since 62 * 16 is 992. The highest id, 1021, lands in word 63, well within the array.
    for (const TCodeRange& range : ODBC3BitmapFunctions)
      for (unsigned id = range.First; id <= range.Last; ++id)
        supported[id >> 4] = static_cast<SQLUSMALLINT>(supported[id >> 4] | (1u << (id & 0xF)));
  } else if (functionId == SQL_API_ALL_FUNCTIONS) {
    // Every entry is written, so no clearing is needed first. The ODBC 3 functions numbered from
    // 1001 have no place in 100 entries, and id 6 answers SQL_FALSE here although the bitmap and
    // the single-id request report it.
    for (unsigned id = 0; id < 100; ++id) supported[id] = InTable(id, ODBC2ArrayFunctions) ? SQL_TRUE : SQL_FALSE;
  } else {
    *supported = InTable(functionId, SingleIdFunctions) ? SQL_TRUE : SQL_FALSE;
  }
}

}  // namespace ODBC_Consts
