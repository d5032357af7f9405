// ODBC_MetaData: the generic catalog object of a connection handle.
//
// TODBCMetaData keeps the type-information rows that SQLGetTypeInfo reports
// and the descriptors consult (TODBCTypeInfo), the size rules by SQL type
// (column size, display size, buffer length, decimal digits, radix), the
// column table of each catalog result (TCatalogResult), which one set of
// routines builds every result from (CreateFields, EmptyResult, AddRow),
// and the entry routines that normalise the name arguments before a provider
// subclass runs its catalog queries (the Get* operations).
//
// Guarantees:
// - FindTypeInfo always answers a valid row index (row 0, "UNKNOWN", when
//   nothing fits); the size rules accept every SQL type code.
// - The type rows are built once, when the object is created, and are only
//   read afterwards, so statements of one connection share them freely.
// - Every catalog result has the full column list of its function, also
//   when it is empty; rows beyond SQL_ATTR_MAX_ROWS are dropped silently;
//   row buffers are released on every path.
// - Absent values are Null in the result, never empty texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/ODBC_Catalog.h"
#include "memdata/DataTypes.h"
#include "rtl/Variant.h"

class TODBCConnection;
class TODBCStatement;

// Texts of the operations a provider must override.
namespace ODBC_MetaDataConsts {
constexpr const char* SGetSupportedTableTypes = "The GetSupportedTableTypes function must be overriden";
constexpr const char* SGetTables = "The GetTables procedure must be overriden";
constexpr const char* SGetTablePrivileges = "The GetTablePrivileges procedure must be overriden";
constexpr const char* SGetColumns = "The GetColumns procedure must be overriden";
constexpr const char* SGetColumnPrivileges = "The GetColumnPrivileges procedure must be overriden";
constexpr const char* SGetPrimaryKeys = "The GetPrimaryKeys procedure must be overriden";
constexpr const char* SGetForeignKeys = "The GetForeignKeys procedure must be overriden";
constexpr const char* SGetSpecialColumns = "The GetSpecialColumns procedure must be overriden";
constexpr const char* SGetStatistics = "The GetStatistics procedure must be overriden";
constexpr const char* SGetProcedures = "The GetProcedures procedure must be overriden";
constexpr const char* SGetProcedureColumns = "The GetProcedureColumns procedure must be overriden";
// The pseudo catalog and schema name.
constexpr const char* SDefaultName = "default";
}  // namespace ODBC_MetaDataConsts

// One row of SQLGetTypeInfo, in result-column order, and the internal data
// types the row serves.
struct TODBCTypeInfo {
  std::string TypeName;
  std::int16_t DataType = 0;
  Variant ColumnSize = Variant::Null();
  Variant LiteralPrefix = Variant::Null();
  Variant LiteralSuffix = Variant::Null();
  Variant CreateParams = Variant::Null();
  std::int16_t Nullable = 1;
  std::int16_t CaseSensitive = 0;
  std::int16_t Searchable = 0;
  Variant UnsignedAttribute = Variant::Null();
  Variant FixedPrecScale = Variant::Null();
  Variant AutoUniqueValue = Variant::Null();
  Variant LocalTypeName = Variant::Null();
  Variant MinimumScale = Variant::Null();
  Variant MaximumScale = Variant::Null();
  std::int16_t SQLDataType = 0;
  Variant SQLDateTimeSub = Variant::Null();
  Variant NumPrecRadix = Variant::Null();
  Variant IntervalPrecision = Variant::Null();
  std::vector<std::uint16_t> InternalDataTypes;
};
using TODBCTypeInfos = std::vector<TODBCTypeInfo>;

// The per-row values a type registration gives besides name and SQL type.
struct TODBCTypeInfoArgs {
  Variant LiteralPrefix = Variant::Null();
  Variant LiteralSuffix = Variant::Null();
  Variant CreateParams = Variant::Null();
  std::int16_t Nullable = 1;
  std::int16_t CaseSensitive = 0;
  std::int16_t Searchable = 0;
  Variant UnsignedAttribute = Variant::Null();
  Variant FixedPrecScale = Variant::Null();
  Variant AutoUniqueValue = Variant::Null();
  Variant MinimumScale = Variant::Null();
  Variant MaximumScale = Variant::Null();
  Variant IntervalPrecision = Variant::Null();
};

// The result sets the catalog functions leave on a statement (SQLTables'
// listings of catalogs, schemas and table types use crTables).
enum TCatalogResult : std::uint8_t {
  crTables,
  crTablePrivileges,
  crColumns,
  crColumnPrivileges,
  crPrimaryKeys,
  crForeignKeys,
  crSpecialColumns,
  crStatistics,
  crProcedures,
  crProcedureColumns,
  crTypeInfo,
};

class TODBCMetaData : public IODBCCatalog {
 public:
  // connection may be null (type rules only: ODBC 3 codes, no catalogs).
  explicit TODBCMetaData(TODBCConnection* connection);
  ~TODBCMetaData() override;
  TODBCMetaData(const TODBCMetaData&) = delete;
  TODBCMetaData& operator=(const TODBCMetaData&) = delete;

  // Builds a catalog object of class T and registers its type rows.
  template <class T>
  static std::unique_ptr<T> Create(TODBCConnection* connection) {
    std::unique_ptr<T> metaData(new T(connection));
    static_cast<TODBCMetaData*>(metaData.get())->InitTypeInfo();
    return metaData;
  }

  TODBCConnection* GetODBCConnection() const { return Connection; }
  const TODBCTypeInfos& GetTypeInfos() const { return TypeInfos; }

  // ---- Virtual operations ----
  virtual void InitTypeInfo();
  // Whether SQLGetTypeInfo lists a registered row on the statement's
  // connection (base: every row).
  virtual bool IsTypeInfoListed(TODBCStatement& statement, const TODBCTypeInfo& row);
  virtual std::vector<std::string> GetSupportedTableTypes();
  virtual void FillTableTypes(TODBCStatement& statement);
  virtual void FillCatalogs(TODBCStatement& statement);
  // A query listing catalogs, its sort fields and the column of the name
  // (base: no query).
  virtual void GetCatalogRow(std::string& sql, std::string& sortFields, int& column);
  virtual void FillSchemas(TODBCStatement& statement);
  virtual void GetTables(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                         const std::string& table, const std::vector<std::string>& tableTypes);
  virtual void GetTablePrivileges(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                                  const std::string& table);
  virtual void GetColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                          const std::string& table, const std::string& column);
  virtual void GetColumnPrivileges(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                                   const std::string& table, const std::string& column);
  virtual void GetPrimaryKeys(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                              const std::string& table);
  virtual void GetForeignKeys(TODBCStatement& statement, const std::string& pkCatalog, const std::string& pkSchema,
                              const std::string& pkTable, const std::string& fkCatalog, const std::string& fkSchema,
                              const std::string& fkTable);
  virtual void GetSpecialColumns(TODBCStatement& statement, std::int16_t identifierType, const std::string& catalog,
                                 const std::string& schema, const std::string& table, std::int16_t scope,
                                 std::int16_t nullable);
  virtual void GetStatistics(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                             const std::string& table, std::int16_t unique, std::int16_t reserved);
  virtual void GetProcedures(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                             const std::string& procedure);
  virtual void GetProcedureColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                                   const std::string& procedure, const std::string& column);
  virtual std::int32_t GetDefaultCharSize();
  virtual std::int32_t GetDefaultWCharSize();
  virtual std::int32_t GetDefaultBinarySize();
  virtual std::int32_t GetDefaultVarCharSize();
  virtual std::int32_t GetDefaultWVarCharSize();
  virtual std::int32_t GetDefaultVarBinarySize();
  virtual std::int32_t GetDefaultLongVarCharSize();
  virtual std::int32_t GetDefaultWLongVarCharSize();
  virtual std::int32_t GetDefaultLongVarBinarySize();
  virtual bool BoolOption() { return false; }

  // ---- Size rules (s: declared size, d: scale, u: unsigned) ----
  std::int64_t GetColumnSize(int sqlType, std::int64_t s, int d, bool u) override;
  std::int64_t GetDisplaySize(int sqlType, std::int64_t s, int d, bool u) override;
  std::int64_t GetDefaultColumnSize(int sqlType) { return GetColumnSize(sqlType, 0, 0, true); }
  Variant GetBufferLength(int sqlType, std::int64_t s) override;
  virtual Variant GetDecimalDigits(int sqlType, int d);
  Variant GetNumPrecRadix(int sqlType) override;

  // ---- Type information ----
  int FindTypeInfo(int sqlType, int internalDataType, std::int64_t size) override;
  bool GetTypeInfo(int index, TODBCTypeInfoAnswers& answers) override;
  void GetTypeInfo(TODBCStatement& statement, std::int16_t dataType) override;
  void AddTypeInfoExForTypes(const TODBCTypeInfo& row);
  void AddTypeInfoEx(TODBCTypeInfo row);
  void AddTypeInfoForTypes(const std::string& typeName, std::int16_t sqlType, const TODBCTypeInfoArgs& args,
                           std::vector<std::uint16_t> internalDataTypes);
  void AddTypeInfo(const std::string& typeName, std::int16_t sqlType, const TODBCTypeInfoArgs& args);

  // ---- SQL-type services ----
  static std::int16_t SplitSQLType(int sqlType, Variant& subCode);
  // The SQL type a statement's descriptors give a data type and sub-type.
  static std::int16_t GetSQLTypeForDataType(TODBCStatement& statement, int dataType, int subType);
  std::int16_t VersionedSQLType(int sqlType) const;
  static int GetCTypeSize(int cType);

  // ---- Services ----
  static bool IsPattern(const std::string& text);
  bool IsKindSupported(TODBCMetaDataKind kind) override;
  std::string GetKeyColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                            const std::string& table) override;
  static std::string GetDefaultCatalog() { return ODBC_MetaDataConsts::SDefaultName; }
  static std::string GetDefaultSchema() { return ODBC_MetaDataConsts::SDefaultName; }
  void FinishResult(TODBCStatement& statement);

  // ---- Catalog results ----
  // Starts the statement's result with the columns of result: their names,
  // types, sizes and order are fixed per catalog function.
  void CreateFields(TODBCStatement& statement, TCatalogResult result);
  // The result with the columns of result and no rows, opened.
  void EmptyResult(TODBCStatement& statement, TCatalogResult result);
  // Adds a row of result (values in column order; missing values leave
  // their columns Null) with the statement's row limit, through recBuf, a
  // record buffer of the main record set. A column the function never
  // fills (SQLProcedures' REMARKS) stays Null whatever its value.
  void AddRow(TODBCStatement& statement, TCatalogResult result, void* recBuf, const std::vector<Variant>& values);

  // ---- Entry routines ----
  void ListCatalogs(TODBCStatement& statement) override;
  void ListSchemas(TODBCStatement& statement) override;
  void ListTableTypes(TODBCStatement& statement) override;
  void Tables(TODBCStatement& statement, const Variant& catalog, const Variant& schema, const Variant& table,
              const Variant& tableTypes) override;
  void TablePrivileges(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                       const Variant& table) override;
  void Columns(TODBCStatement& statement, const Variant& catalog, const Variant& schema, const Variant& table,
               const Variant& column) override;
  void ColumnPrivileges(TODBCStatement& statement, const Variant& catalog, const Variant& schema, const Variant& table,
                        const Variant& column) override;
  void PrimaryKeys(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                   const Variant& table) override;
  void ForeignKeys(TODBCStatement& statement, const Variant& pkCatalog, const Variant& pkSchema, const Variant& pkTable,
                   const Variant& fkCatalog, const Variant& fkSchema, const Variant& fkTable) override;
  void SpecialColumns(TODBCStatement& statement, std::int16_t identifierType, const Variant& catalog,
                      const Variant& schema, const Variant& table, std::int16_t scope, std::int16_t nullable) override;
  void Statistics(TODBCStatement& statement, const Variant& catalog, const Variant& schema, const Variant& table,
                  std::int16_t unique, std::int16_t reserved) override;
  void Procedures(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                  const Variant& procedure) override;
  void ProcedureColumns(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                        const Variant& procedure, const Variant& column) override;

  // Writes "default" into the listed catalog and schema columns of every
  // row while the connection reports the pseudo names.
  void ApplyDefaultNames(TODBCStatement& statement, const std::vector<int>& catalogColumns,
                         const std::vector<int>& schemaColumns, const std::vector<bool>& catalogWasEmpty,
                         const std::vector<bool>& schemaWasEmpty);

 protected:
  bool SupportsCatalogs() const;
  bool SupportsSchemas() const;
  bool UseDefaultCatalogName() const;
  bool UseDefaultSchemaName() const;
  bool EmptyStringsAsNull() const;
  // An empty-string catalog while catalogs are supported, or schema while
  // schemas are.
  bool QualifierEmpty(const Variant& catalog, const Variant& schema) const;
  // The connection's client setting of that name (TClientSettings).
  bool LongTextAsLongTypes() const;
  std::string Unquote(const std::string& name) const;
  std::string CurrentCatalog() const;

  TODBCTypeInfos TypeInfos;

 private:
  // Argument normalisation of the entry routines.
  struct TNameArg {
    std::string Text;
    bool WasEmpty = false;
  };
  enum TNameRule : std::uint8_t { nrPlain, nrPercent, nrCurrent };
  // False when a pseudo name does not match "default".
  bool Normalize(const Variant& value, TNameRule rule, bool isCatalog, bool isSchema, bool patternAccepted,
                 TNameArg& result);

  TODBCConnection* Connection;  // not owned
};
