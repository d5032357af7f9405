// ODBC_Catalog: the catalog functions of a statement (SQLTables, SQLColumns,
// ... SQLGetTypeInfo) and the catalog object interface they call.
//
// A connection that answers catalog calls holds an IODBCCatalog (usually by
// deriving from TODBCCatalogHolder); the statement's Sql* catalog bodies
// check their arguments, reset the statement and hand the names to it. The
// catalog object builds the result on the statement's main record set with
// the result helpers below and opens it with OpenCatalogResult, after which
// the statement stands in ssFetching and is fetched like a query result.
//
// Guarantees:
// - Argument errors are posted before the statement is touched; at most one
//   argument error is reported per call.
// - A connection without a catalog object answers every catalog call with
//   IM001 (driver does not support this function), never with a crash.
// - A failure inside the catalog object is recorded as HY000 with its text
//   and leaves the statement reset (ssInactive) unless the result had been
//   opened.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>

#include "driver/ODBC_Descriptors.h"
#include "memdata/DataTypes.h"
#include "rtl/Variant.h"

class TODBCObject;
class TODBCStatement;
class TJWRecordSet;

// The catalog functions a catalog object may decline, in this order.
enum TODBCMetaDataKind : std::uint8_t {
  mkSchemas,
  mkTables,
  mkTablePrivileges,
  mkColumnPrivileges,
  mkColumns,
  mkPrimaryKeys,
  mkForeignKeys,
  mkSpecialColumns,
  mkStatistics,
  mkProcedures,
  mkProcedureColumns
};

// The catalog object of a connection as the statement calls it. Name
// arguments are Null (no restriction given) or the text the application
// passed. Each routine leaves its result open on the statement.
class IODBCCatalog : public IODBCTypeCatalog {
 public:
  // The type-row form stays callable beside the result-set form below.
  using IODBCTypeCatalog::GetTypeInfo;
  virtual bool IsKindSupported(TODBCMetaDataKind kind) = 0;
  virtual void ListCatalogs(TODBCStatement& statement) = 0;
  virtual void ListSchemas(TODBCStatement& statement) = 0;
  virtual void ListTableTypes(TODBCStatement& statement) = 0;
  virtual void Tables(TODBCStatement& statement, const Variant& catalog, const Variant& schema, const Variant& table,
                      const Variant& tableTypes) = 0;
  virtual void TablePrivileges(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                               const Variant& table) = 0;
  virtual void Columns(TODBCStatement& statement, const Variant& catalog, const Variant& schema, const Variant& table,
                       const Variant& column) = 0;
  virtual void ColumnPrivileges(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                                const Variant& table, const Variant& column) = 0;
  virtual void PrimaryKeys(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                           const Variant& table) = 0;
  virtual void ForeignKeys(TODBCStatement& statement, const Variant& pkCatalog, const Variant& pkSchema,
                           const Variant& pkTable, const Variant& fkCatalog, const Variant& fkSchema,
                           const Variant& fkTable) = 0;
  virtual void SpecialColumns(TODBCStatement& statement, std::int16_t identifierType, const Variant& catalog,
                              const Variant& schema, const Variant& table, std::int16_t scope,
                              std::int16_t nullable) = 0;
  virtual void Statistics(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                          const Variant& table, std::int16_t unique, std::int16_t reserved) = 0;
  virtual void Procedures(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                          const Variant& procedure) = 0;
  virtual void ProcedureColumns(TODBCStatement& statement, const Variant& catalog, const Variant& schema,
                                const Variant& procedure, const Variant& column) = 0;
  virtual void GetTypeInfo(TODBCStatement& statement, std::int16_t dataType) = 0;
  // The key columns of a table separated by ";" (empty: none known).
  virtual std::string GetKeyColumns(TODBCStatement& statement, const std::string& catalog, const std::string& schema,
                                    const std::string& table) = 0;
};

// Implemented by a connection handle that has a catalog object.
class IODBCCatalogOwner {
 public:
  virtual ~IODBCCatalogOwner() = default;
  virtual IODBCCatalog* GetCatalog() const = 0;
};

// A connection class derives from it and calls SetCatalog while it is
// created; the catalog object lives as long as the connection.
class TODBCCatalogHolder : public IODBCCatalogOwner {
 public:
  IODBCCatalog* GetCatalog() const override { return Catalog.get(); }
  void SetCatalog(std::unique_ptr<IODBCCatalog> catalog) { Catalog = std::move(catalog); }

 private:
  std::unique_ptr<IODBCCatalog> Catalog;
};

namespace ODBC_Catalog {

// The catalog object of the connection a handle belongs to (the handle
// itself, or its owner for a statement or descriptor); null when none.
IODBCCatalog* CatalogOf(const TODBCObject* handle);
// The same as a type catalog, for TODBCDescriptors::GetTypeCatalog.
inline IODBCTypeCatalog* TypeCatalogOf(const TODBCObject* handle) { return CatalogOf(handle); }

// ---- Building a result on a statement ----
// Closes and unprepares the statement's main record set, drops its fields
// and pending row bookkeeping; the statement goes to ssInactive.
void ResetStatement(TODBCStatement& statement);
// Starts a new result: the main record set's fields are emptied.
void BeginResult(TODBCStatement& statement);
// Adds a result column (size: characters of a text column).
void AddField(TODBCStatement& statement, const std::string& name, TDataType dataType, int size,
              TDataType subDataType = 0);
// Lays the record out from the columns added and keeps them as the record
// set's fields; the store is ready for rows.
void InitResultFields(TODBCStatement& statement);
// Appends one row of values (Null variants leave their column Null);
// nothing is added once SQL_ATTR_MAX_ROWS rows are there. recBuf is a
// record buffer of the main record set.
void AddResultRow(TODBCStatement& statement, void* recBuf, const Variant* values, int count);
// True when SQL_ATTR_MAX_ROWS rows are already in the result.
bool RowLimitReached(TODBCStatement& statement);
// Makes the filled record set the statement's open result: not forward
// only, fetch-all off, active, before the first row; IRD records for its
// columns; state ssFetching.
void OpenCatalogResult(TODBCStatement& statement);

}  // namespace ODBC_Catalog
