// ODBC_InterBaseMetaData: the catalog object of the Firebird/InterBase
// connections.
//
// TODBCCustomInterBaseMetaData registers the server's types for
// SQLGetTypeInfo and the descriptors, maps system-table type codes to SQL
// and database-type codes and type names, and answers the catalog functions
// with SELECTs on the RDB$ system tables. Every SELECT runs on a private
// record set of the calling statement; its rows are copied (and, for
// SQLColumns, SQLSpecialColumns and SQLProcedureColumns, reworked) into the
// result the base class laid out, so each result has exactly the column
// names and types of its ODBC function.
//
// Guarantees:
// - Every SQL type a Firebird column is described with has a type row, so
//   descriptors report a real type name.
// - Catalog calls only read the system tables: nothing is declared, created
//   or altered in the user's database. (A server without the trim function
//   the SELECTs name reports the failing SELECT; no function is declared
//   for it.)
// - Name arguments reach the SQL only as string literals with their quotes
//   doubled; the trim-function rewriting touches the statement templates and
//   column expressions only, never a name value.
// - A two-column foreign key gives two rows, each column paired with the
//   primary-key column of the same position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memdata/DataTypes.h"
#include "odbc_firebird/ODBC_MetaData.h"

class TGDSConnection;
class TJWRecordSet;

// What the system tables say of the type of a column or procedure
// parameter (the fields the SQLColumns and SQLProcedureColumns SELECTs
// read alike).
struct TCatalogTypeFacts {
  int FieldType = 0;             // RDB$FIELD_TYPE
  std::int32_t Sub = 0;          // the sub-type; for CHAR and VARCHAR the character set
  std::int32_t Length = 0;       // bytes (an array: of all its elements)
  std::int32_t Scale = 0;        // -RDB$FIELD_SCALE
  std::int32_t Chars = 0;        // an exact number's precision, text's characters, else the bytes
  std::int32_t Dimensions = 0;   // 0: no array
  bool Computed = false;         // a computed column
  std::int32_t CharLength = 0;   // RDB$CHARACTER_LENGTH (0: none)
  std::int32_t BytesPerChar = 0; // of the character set (0: unknown)
};

// The type columns of a SQLColumns or SQLProcedureColumns row.
struct TCatalogTypeColumns {
  int SqlType = 0;
  std::string TypeName;
  std::int64_t ColumnSize = 0;
  Variant BufferLength;
  Variant DecimalDigits;
  Variant Radix;
  std::int16_t SqlDataType = 0;
  Variant DateTimeSub;
  Variant OctetLength;  // CHAR_OCTET_LENGTH: character and binary types only
};

class TODBCCustomInterBaseMetaData : public TODBCMetaData {
 public:
  explicit TODBCCustomInterBaseMetaData(TODBCConnection* connection) : TODBCMetaData(connection) {}

  void InitTypeInfo() override;
  // The time-zone types are listed only on a Firebird 4 or later server.
  bool IsTypeInfoListed(TODBCStatement& statement, const TODBCTypeInfo& row) override;
  std::vector<std::string> GetSupportedTableTypes() override;
  void GetTables(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                 const std::string& table, const std::vector<std::string>& tableTypes) override;
  void GetTablePrivileges(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                          const std::string& table) override;
  void GetColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                  const std::string& table, const std::string& column) override;
  void GetColumnPrivileges(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                           const std::string& table, const std::string& column) override;
  void GetPrimaryKeys(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                      const std::string& table) override;
  void GetForeignKeys(TODBCStatement& statement, const std::string& pkCatalog, const std::string& pkSchema,
                      const std::string& pkTable, const std::string& fkCatalog, const std::string& fkSchema,
                      const std::string& fkTable) override;
  void GetSpecialColumns(TODBCStatement& statement, std::int16_t identifierType, const std::string& catalog,
                         const std::string& schema, const std::string& table, std::int16_t scope,
                         std::int16_t nullable) override;
  void GetStatistics(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                     const std::string& table, std::int16_t unique, std::int16_t reserved) override;
  void GetProcedures(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                     const std::string& procedure) override;
  void GetProcedureColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                           const std::string& procedure, const std::string& column) override;
  std::int32_t GetDefaultCharSize() override { return 255; }
  std::int32_t GetDefaultVarCharSize() override { return 4000; }
  bool BoolOption() override { return true; }
  std::string GetKeyColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                            const std::string& table) override;
  // The display size and buffer length cover the longest text the driver
  // gives of a value: a FLOAT's 17 characters, a NUMERIC's or DECIMAL's
  // digits of the integer it is stored in with sign and point.
  std::int64_t GetDisplaySize(int sqlType, std::int64_t s, int d, bool u) override;
  Variant GetBufferLength(int sqlType, std::int64_t s) override;
  Variant GetDecimalDigits(int sqlType, int d) override;
  // The server's function that strips trailing blanks ("RTRIM" here).
  virtual std::string GetTrimFunction() { return "RTRIM"; }

  // ---- Type maps ----
  // The client SQL type (sqltype without the null bit) of a system-table
  // field type code.
  static int FieldTypeToSQLType(int fieldType);
  // The type name of a database-type code; "" for codes without a name.
  static std::string DBTypeName(int dbType);

  // ---- Query building ----
  bool IsModernServer(TODBCStatement& statement);
  static std::string UnescapePattern(const std::string& value);
  // Every "TRIM(" of a template or column expression (any case) becomes the
  // trim function followed by "(". Never applied to name values.
  std::string ApplyTrimFunction(const std::string& text);
  // The usual rule for a name argument: nothing for "" or "%", a LIKE
  // condition for a pattern, else an exact one on the unescaped name.
  void AddName(TODBCStatement& statement, std::string& condition, const std::string& expression,
               const std::string& value);

  // ---- SELECT forms for servers before InterBase 7.5 (IsModernServer
  // false): plain SELECTs joined by UNION ALL instead of CASE and CAST of
  // computed columns. Each takes the condition text already built from the
  // name arguments; the trim function is put into the templates only.
  // SQLTables: "" when no listed type is TABLE, VIEW or SYSTEM TABLE; an
  // empty or "%" list takes all three.
  std::string OlderTablesSQL(const std::vector<std::string>& tableTypes, const std::string& condition);
  // condition: "" or "AND ...".
  std::string OlderTablePrivilegesSQL(const std::string& condition);
  // condition: "AND ...".
  std::string OlderColumnPrivilegesSQL(const std::string& condition);
  // condition without prefix ("" becomes "(1=1)").
  std::string OlderStatisticsSQL(bool uniqueOnly, const std::string& condition);
  // condition without prefix: stored and computed columns in two branches.
  std::string OlderColumnsSQL(const std::string& condition);
  // The primary-key columns of table (unescaped, quotes doubled).
  std::string OlderSpecialColumnsSQL(const std::string& table);
  // condition: "" or "AND ...": input then output parameters.
  std::string OlderProcedureParamsSQL(const std::string& condition);

 protected:
  // Runs sql on a private record set of the statement and hands every row
  // (the record set and its record buffer) to onRow.
  template <class OnRow>
  void ForEachRow(TODBCStatement& statement, const std::string& sql, OnRow&& onRow);
  // Opens sql on recordSet; with bind, on the main record set's connection
  // and transaction first.
  void OpenQuery(TODBCStatement& statement, TJWRecordSet& recordSet, const std::string& sql, bool bind);
  // Builds result on the statement from the rows of sql: its columns, the
  // row makeRow gives for each row of the query (the record set and its
  // record buffer; a std::vector<Variant> in column order), then opens it.
  template <class MakeRow>
  void FillResult(TODBCStatement& statement, TCatalogResult result, const std::string& sql, MakeRow&& makeRow);
  // FillResult copying every row of sql column by column.
  void CopyQueryResult(TODBCStatement& statement, TCatalogResult result, const std::string& sql);
  // The type columns of a column or procedure parameter: SQLColumns and
  // SQLProcedureColumns describe one type alike, and as a query's
  // descriptors describe a column of it.
  TCatalogTypeColumns DescribeCatalogType(TODBCStatement& statement, const TCatalogTypeFacts& facts);
  // Internal type and ODBC SQL type of a column described by its database
  // type code, lengths and scale.
  void TypeOfColumn(TODBCStatement& statement, TDataType dbType, std::int32_t length, std::int32_t scale,
                    std::int32_t charsetID, std::int32_t chars, int& sqlType, int& outLength, int& outScale);
  TGDSConnection* ServerConnection(TODBCStatement& statement);
  // Whether the server keeps procedures in packages (Firebird 3 and later):
  // a packaged procedure is then listed, found and called as
  // PACKAGE.PROCEDURE, and its parameters are joined by package and name.
  bool HasPackages(TODBCStatement& statement);
  // A procedure catalog SELECT with its name expression and parameter join
  // for this server, the trim function put in.
  std::string ProcedureSQL(TODBCStatement& statement, const char* sql);
  // BUFFER_LENGTH and CHAR_OCTET_LENGTH of a character or binary column or
  // parameter of the given characters (0 for a blob: the largest size),
  // in the form a fetch transfers it: 8-bit text in the character set the
  // server sends it in (the connection's, or the column's own character
  // set charsetID of bytesPerChar bytes where the server converts none:
  // NONE and OCTETS columns, a connection without character set), and
  // never more than the server sends of a text in a set of several bytes
  // a character (MaxTextChars).
  Variant TransferOctets(TODBCStatement& statement, int sqlType, std::int64_t chars, int charsetID,
                         int bytesPerChar);
};
