// Fixed texts and numbers of the Firebird ODBC driver.
#include "odbc_firebird/ODBC_FirebirdConsts.h"

#include <cstddef>
#include <limits>

#include "firebird/ZQNDataTypeMap.h"

namespace ODBC_FirebirdConsts {

// Supplies the driver's constant answers and turns a server version into the SQL_DBMS_VER text.
// The keyword and character texts are built on first use, and DbmsInfoValue looks numeric answers
// up in a fixed table. FormatDBMSVersion cuts the version at its dots, has VersionPart turn each
// piece into a number and TwoDigits pad it, then joins the results. The assertions at the top
// compare the header's copies of the Firebird layer's codes with the originals while compiling.
static_assert(dbtDecimal == zqnDecimal && dbtNumeric == zqnNumeric && dbtChar == zqnChar &&
              dbtVarchar == zqnVarchar && dbtBinary == zqnBinary && dbtBlob == zqnBlob && dbtText == zqnText &&
              dbtArray == zqnArray);
// The two sides use different names for the same kinds, so only the numbers can be compared. If
// the layer renumbers one, the build stops here instead of the ODBC classes testing for the wrong
// type.
static_assert(dtFixedText == dtFixedString && dtFixedWideText == dtFixedWideString &&
              dtTimeWithZone == dtTimeTZ && dtTimeStampWithZone == dtTimeStampTZ);

const std::string& ReservedKeywords() {
  // Adjacent literals are joined with nothing between them, so each line but the last must end
  // with its comma; without it "ASCENDING" and "ASCII_CHAR" would become one word.
  static const std::string text =
    "ABS,ACCENT,ACOS,ACTION,ACTIVE,ADD,ADMIN,AFTER,ALL,ALTER,ALWAYS,AND,ANY,AS,ASC,ASCENDING,"
    "ASCII_CHAR,ASCII_VAL,ASIN,AT,ATAN,ATAN2,AUTO,AUTONOMOUS,AVG,BACKUP,BEFORE,BEGIN,BETWEEN,BIGINT,"
    "BIN_AND,BIN_NOT,BIN_OR,BIN_SHL,BIN_SHR,BIN_XOR,BIT_LENGTH,BLOB,BLOCK,BOTH,BREAK,BY,CALLER,"
    "CASCADE,CASE,CAST,CEIL,CEILING,CHAR,CHAR_LENGTH,CHAR_TO_UUID,CHARACTER,CHARACTER_LENGTH,CHECK,"
    "CLOSE,COALESCE,COLLATE,COLLATION,COLUMN,COMMENT,COMMIT,COMMITTED,COMMON,COMPUTED,CONDITIONAL,"
    "CONNECT,CONSTRAINT,CONTAINING,COS,COSH,COT,COUNT,CREATE,CROSS,CSTRING,CURRENT,"
    "CURRENT_CONNECTION,CURRENT_DATE,CURRENT_ROLE,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_TRANSACTION,"
    "CURRENT_USER,CURSOR,DATA,DATABASE,DATE,DATEADD,DATEDIFF,DAY,DEC,DECIMAL,DECLARE,DECODE,DEFAULT,"
    "DELETE,DELETING,DESC,DESCENDING,DESCRIPTOR,DIFFERENCE,DISCONNECT,DISTINCT,DO,DOMAIN,DOUBLE,DROP,"
    "ELSE,END,ENTRY_POINT,ESCAPE,EXCEPTION,EXECUTE,EXISTS,EXIT,EXP,EXTERNAL,EXTRACT,FETCH,FILE,"
    "FILTER,FIRST,FIRSTNAME,FLOAT,FLOOR,FOR,FOREIGN,FREE_IT,FROM,FULL,FUNCTION,GDSCODE,GEN_ID,"
    "GEN_UUID,GENERATED,GENERATOR,GLOBAL,GRANT,GRANTED,GROUP,HASH,HAVING,HOUR,IF,IGNORE,IIF,IN,"
    "INACTIVE,INDEX,INNER,INPUT_TYPE,INSENSITIVE,INSERT,INSERTING,INT,INTEGER,INTO,IS,ISOLATION,JOIN,"
    "KEY,LAST,LASTNAME,LEADING,LEAVE,LEFT,LENGTH,LEVEL,LIKE,LIMBO,LIST,LN,LOCK,LOG,LOG10,LONG,LOWER,"
    "LPAD,MANUAL,MAPPING,MATCHED,MATCHING,MAX,MAXIMUM_SEGMENT,MAXVALUE,MERGE,MIDDLENAME,MILLISECOND,"
    "MIN,MINUTE,MINVALUE,MOD,MODULE_NAME,MONTH,NAMES,NATIONAL,NATURAL,NCHAR,NEXT,NO,NOT,NULL,NULLIF,"
    "NULLS,NUMERIC,OCTET_LENGTH,OF,ON,ONLY,OPEN,OPTION,OR,ORDER,OS_NAME,OUTER,OUTPUT_TYPE,OVERFLOW,"
    "OVERLAY,PAD,PAGE,PAGE_SIZE,PAGES,PARAMETER,PASSWORD,PI,PLACING,PLAN,POSITION,POST_EVENT,POWER,"
    "PRECISION,PRESERVE,PRIMARY,PRIVILEGES,PROCEDURE,PROTECTED,RAND,RDB$DB_KEY,READ,REAL,"
    "RECORD_VERSION,RECREATE,RECURSIVE,REFERENCES,RELEASE,REPLACE,REQUESTS,RESERV,RESERVING,RESTART,"
    "RESTRICT,RETAIN,RETURNING,RETURNING_VALUES,RETURNS,REVERSE,REVOKE,RIGHT,ROLE,ROLLBACK,ROUND,"
    "ROW_COUNT,ROWS,RPAD,SAVEPOINT,SCALAR_ARRAY,SCHEMA,SECOND,SEGMENT,SELECT,SENSITIVE,SEQUENCE,SET,"
    "SHADOW,SHARED,SIGN,SIMILAR,SIN,SINGULAR,SINH,SIZE,SKIP,SMALLINT,SNAPSHOT,SOME,SORT,SOURCE,SPACE,"
    "SQLCODE,SQLSTATE,SQRT,STABILITY,START,STARTING,STARTS,STATEMENT,STATISTICS,SUB_TYPE,SUBSTRING,"
    "SUM,SUSPEND,TABLE,TAN,TANH,TEMPORARY,THEN,TIME,TIMEOUT,TIMESTAMP,TO,TRAILING,TRANSACTION,"
    "TRIGGER,TRIM,TRUNC,TWO_PHASE,TYPE,UNCOMMITTED,UNDO,UNION,UNIQUE,UPDATE,UPDATING,UPPER,USER,"
    "USING,UUID_TO_CHAR,VALUE,VALUES,VARCHAR,VARIABLE,VARYING,VIEW,WAIT,WEEK,WEEKDAY,WHEN,WHERE,"
    "WHILE,WITH,WORK,WRITE,YEAR,YEARDAY";
  return text;
}

const std::string& SpecialCharacters() {
  // The list starts with a blank, and the escaped quote and backslash count as one character each.
  // "$" and "_" are absent because Firebird accepts them in ordinary identifiers.
  static const std::string text = " !\"#%&'()*+,-.:;<=>?@\\`{|}~";
  return text;
}

namespace {

// Value needs its 32 bits: some function bitmasks in the table, such as 1974079, do not fit in 16.
struct TInfoValue {
  std::uint16_t InfoType;
  std::uint32_t Value;
};

// InfoType numbers are the ODBC ones.
constexpr TInfoValue DbmsInfoValues[] = {
    {28, 1},                                                                   // SQL_IDENTIFIER_CASE
    {30, 128},   {33, 128},   {35, 128},   {107, 128},  {10005, 128},          // name lengths
    {32, 0},     {34, 0},     {102, 0},    {131, 0},    {140, 0},   {149, 0},  // schema/catalog, index size
    {159, 0},
    {46, 2},     {74, 2},     {88, 2},                                         // transactions, names, GROUP BY
    {139, 1},    {141, 1},    {143, 1},                                        // DROP DOMAIN/TABLE/VIEW
    {49, 786175},                                                              // SQL_NUMERIC_FUNCTIONS
    {50, 31833},                                                               // SQL_STRING_FUNCTIONS
    {51, 3},     {134, 3},                                                     // system functions, CREATE VIEW
    {52, 1974079},                                                             // SQL_TIMEDATE_FUNCTIONS
    {86, 39403},                                                               // SQL_ALTER_TABLE
    {97, 16384}, {98, 16384}, {99, 16384}, {100, 16384}, {101, 16384},         // columns in ...
    {105, 65535},                                                              // SQL_MAX_STATEMENT_LEN
    {108, 32767},                                                              // SQL_MAX_CHAR_LITERAL_LEN
    {115, 127},                                                                // SQL_OJ_CAPABILITIES
    {117, 31},                                                                 // SQL_ALTER_DOMAIN
    {130, 15},   {165, 15},                                                    // CREATE DOMAIN, value expressions
    {132, 15873},                                                              // SQL_CREATE_TABLE
    {161, 344},                                                                // relational join operators
    {162, 32144},                                                              // SQL_SQL92_REVOKE
    {163, 11},                                                                 // row value constructor
    {164, 206},                                                                // SQL92 string functions
};

// The number a version part stands for: its leading digits (none: 0).
std::uint32_t VersionPart(const std::string& text) {
  // The sum is 64 bits wide so that the range check can work: before each step the value is at
  // most 4294967295, and ten times that plus a digit still fits.
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Clamps as soon as the limit is passed, so "99999999999" gives 4294967295. The rest of the
    // text is not looked at after that.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  }
  // A part with anything but digits is no number.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Blanks around the digits are accepted but other characters void the whole part: " 7 " gives 7,
  // while "7-beta" gives 0.
  if (!any || i != text.size()) return 0;
  return static_cast<std::uint32_t>(value);
}

// Pads but does not cut: 7 becomes "07" and 33374 stays "33374".
std::string TwoDigits(std::uint32_t value) {
  std::string text = std::to_string(value);
  // The size test also protects the subtraction, which is unsigned and would wrap for a text
  // longer than two characters.
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

}  // namespace

// The table is scanned from the top and value is written only on a match, so after a false result
// the caller's variable still holds what it held before.
bool DbmsInfoValue(std::uint16_t infoType, std::uint32_t& value) {
  for (const TInfoValue& entry : DbmsInfoValues) {
    if (entry.InfoType == infoType) {
      value = entry.Value;
      return true;
    }
  }
  return false;
}

std::string FormatDBMSVersion(const std::string& serverVersion) {
  std::string rest = serverVersion;
  // Only the first "(" counts, and whatever stands before it is dropped: "Firebird (3.0.7)" is
  // read as "3.0.7".
  const std::size_t open = rest.find('(');
  if (open != std::string::npos) {
    const std::size_t close = rest.find(')', open + 1);
    // Without a closing parenthesis the text is taken to its end. Empty parentheses leave nothing
    // to read, which gives "00.00.0000".
    rest = rest.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  // Parts the loop does not reach keep this 0, so "4.0" gives "04.00.0000".
  std::uint32_t parts[4] = {0, 0, 0, 0};
  // Stops after four parts, so in "1.2.3.4.5" the 5 is ignored.
  for (int i = 0; i < 4 && !rest.empty(); ++i) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos) {
      parts[i] = VersionPart(rest);
      rest.clear();
    } else {
      parts[i] = VersionPart(rest.substr(0, dot));
      // The dot is removed with its part, so the next round starts at the following number. An
      // empty part, as in "3..7", reads as 0 and still takes its place.
      rest.erase(0, dot + 1);
    }
  }
  // The last two parts are joined without a dot and that group has no fixed width: 7 and 5 give
  // "0705", 10 and 100 give "10100".
  return TwoDigits(parts[0]) + "." + TwoDigits(parts[1]) + "." + TwoDigits(parts[2]) + TwoDigits(parts[3]);
}

}  // namespace ODBC_FirebirdConsts
