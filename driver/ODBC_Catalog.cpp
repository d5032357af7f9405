// ODBC_Catalog: catalog function bodies of TODBCStatement and the helpers
// with which a catalog object builds its result on a statement.
#include "driver/ODBC_Catalog.h"

#include <algorithm>

#include "access/JWAccess.h"
#include "access/JWRecordSet.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Statement.h"

namespace {

// Given empty text (not Null).
bool IsEmptyText(const Variant& value) { return !value.IsNull() && value.AsString().empty(); }
// Null or empty text: this data source has no catalog or schema names, so
// a null catalog or schema argument says the same as an empty one.
bool IsNoName(const Variant& value) { return value.IsNull() || value.AsString().empty(); }
// The match is exact: "%" matches, but "%%" or " %" does not. Null never matches, so an omitted
// argument cannot select one of the listings in SqlTables.
bool IsText(const Variant& value, const char* text) { return !value.IsNull() && value.AsString() == text; }

// The common steps of every catalog function before its names are read:
// a required table name (HY009), then the cursor state (24000). False when
// a state was posted.
bool CheckCall(TODBCStatement& statement, bool tableRefused) {
  // The missing table name is tested first, so a call that breaks both rules reports HY009 and not
  // 24000.
  if (tableRefused) {
    statement.PostState(ssHY009);
    return false;
  }
  // OpenCatalogResult leaves the statement in ssFetching, so a second catalog call on the same
  // statement stops here until its state has dropped below that value.
  if (statement.GetState() >= ssFetching) {
    statement.PostState(ss24000);
    return false;
  }
  return true;
}

// Runs a catalog routine after the arguments were read: resets the
// statement, calls the catalog object. IM001 without a catalog object.
template <class Body>
SQLRETURN RunCatalog(TODBCStatement& statement, Body&& body) {
  // The lookup comes before the reset, so a call that ends in IM001 leaves the fields and result
  // of the statement as they were. SQL_SUCCESS is returned on both paths; a failure is told only
  // by the posted state.
  IODBCCatalog* catalog = ODBC_Catalog::CatalogOf(&statement);
  if (catalog == nullptr) {
    statement.PostState(ssIM001);
    return SQL_SUCCESS;
  }
  ODBC_Catalog::ResetStatement(statement);
  // The body runs before this function returns, which is why the callers' lambdas can capture
  // their local Variants by reference.
  body(*catalog);
  return SQL_SUCCESS;
}

// The argument readers return a state, and anything other than ssSuccess ends the call before
// RunCatalog resets the statement.
bool Failed(TSQLState state) { return state != ssSuccess; }

// Reads the catalog, schema and object name that most functions start
// with; false when a state was posted.
bool ReadQualifiedName(TODBCStatement& statement, SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                       SQLSMALLINT n3, Variant& catalog, Variant& schema, Variant& name) {
  // Reading stops at the first argument that fails, so the Variants after it are left unread and
  // must not be used when this returns false. SqlTables does not come through here because it
  // passes true, not false, as the last argument of the catalog and schema readers.
  return !Failed(ODBC_Api::ReadCatalogArg(statement, c, n1, catalog, false)) &&
         !Failed(ODBC_Api::ReadSchemaArg(statement, s, n2, schema, false)) &&
         !Failed(ODBC_Api::ReadPatternArg(statement, t, n3, name));
}

}  // namespace

// ---- Helpers ----

namespace ODBC_Catalog {

// Walks from the handle itself up through its owners and asks the first one that implements
// IODBCCatalogOwner. The walk ends there even if that owner returns null, so an owner further up
// is not tried. Null is also the answer for a null handle or a chain without such an owner.
IODBCCatalog* CatalogOf(const TODBCObject* handle) {
  for (const TODBCObject* object = handle; object != nullptr; object = object->GetOwner())
    if (const auto* owner = dynamic_cast<const IODBCCatalogOwner*>(object)) return owner->GetCatalog();
  return nullptr;
}

// Clears what an earlier execution left behind: pending data-at-execution, fields, fetch position,
// result kind and the row descriptor count. RunCatalog calls it only once the arguments have been
// read, so a refused argument does not cost the statement its present contents.
void ResetStatement(TODBCStatement& statement) {
  statement.CancelDataAtExec();
  statement.Reset();
  TJWRecordSet& recordSet = statement.GetRecordSet();
  recordSet.AutoInitFields = true;
  recordSet.ClearFields();
  statement.ResetFetchState();
  statement.ClearResultKind();
  statement.GetIRD()->SetCount(0);
}

// First step of building a result. An active record set is closed before its fields are cleared,
// and the row descriptor is emptied with them so that it does not go on describing columns that
// are gone. Fields added before this call are lost.
void BeginResult(TODBCStatement& statement) {
  TJWRecordSet& recordSet = statement.GetRecordSet();
  if (recordSet.Active) recordSet.Close();
  recordSet.ClearFields();
  statement.GetIRD()->SetCount(0);
}

// Call it after BeginResult, which clears the fields, and before InitResultFields, which lays out
// the record from them. The order of the calls is the order in which AddResultRow matches its
// values.
void AddField(TODBCStatement& statement, const std::string& name, TDataType dataType, int size, TDataType subDataType) {
  statement.AddFieldWithSubType(name, dataType, size, subDataType);
}

void InitResultFields(TODBCStatement& statement) {
  TJWRecordSet& recordSet = statement.GetRecordSet();
  // The columns were added by hand: laying the record out must keep them
  // instead of asking the server to describe a query.
  recordSet.AutoInitFields = false;
  // AutoInitFields is put back on the error path too; otherwise a later query on this statement
  // would keep its fields instead of having them described by the server.
  try {
    recordSet.InitFields();
  } catch (...) {
    recordSet.AutoInitFields = true;
    throw;
  }
  recordSet.AutoInitFields = true;
  // Rows are appended from here on, so the position goes to the end.
  recordSet.SetToEnd();
}

// A limit of 0 means no limit, and so does one above 2147483647. With a limit of 3, the answer is
// false while the set holds 0 to 2 records and true from the third on.
bool RowLimitReached(TODBCStatement& statement) {
  const std::uint64_t limit = statement.GetMaxRows();
  return limit >= 1 && limit <= 2147483647u &&
         static_cast<std::uint64_t>(statement.GetRecordSet().GetRecordCount()) >= limit;
}

// Appends one row, matching values to fields by position; recBuf is the caller's buffer and is
// initialised anew for each row. Once the row limit is reached the row is dropped silently, with
// no state posted.
void AddResultRow(TODBCStatement& statement, void* recBuf, const Variant* values, int count) {
  if (RowLimitReached(statement)) return;
  TJWRecordSet& recordSet = statement.GetRecordSet();
  recordSet.InitRecord(recBuf);
  // Surplus values are ignored, and surplus fields keep what InitRecord gave them: 5 values for 3
  // fields write 3, while 2 values for 3 fields leave the last one untouched. Null and empty
  // values are skipped in the same way.
  const int n = std::min(count, recordSet.Fields->GetCount());
  for (int i = 0; i < n; ++i)
    if (!values[i].IsNull() && !values[i].IsEmpty())
      recordSet.PutFieldAsVariant(recordSet.Fields->GetItem(i), recBuf, values[i]);
  recordSet.InsertRecordItem(recBuf);
  recordSet.SetToEnd();
}

// Last step, after the rows were added: turns the filled record set into an open result that the
// application can fetch from.
void OpenCatalogResult(TODBCStatement& statement) {
  TJWRecordSet& recordSet = statement.GetRecordSet();
  statement.ResetFetchState();
  // Both properties are set before the record set becomes active.
  recordSet.SetProp(JWProps::prUniDirectional, Variant(false));
  recordSet.SetProp(JWProps::prFetchAll, Variant(false));
  recordSet.Active = true;
  // Adding rows left the position at the end, so without this step fetching would not start at the
  // first row.
  recordSet.SetToBegin();
  statement.DescribeColumns();
  statement.SetHasResultSet(true);
  statement.SetState(ssFetching);
}

}  // namespace ODBC_Catalog

// ---- The catalog functions ----

using namespace ODBC_Api;

// Besides the normal search, "%" in one argument with the others blank asks for a list of
// catalogs, schemas or table types.
SQLRETURN TODBCStatement::SqlTables(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t, SQLSMALLINT n3,
                                    SQLCHAR* k, SQLSMALLINT n4) {
  if (!CheckCall(*this, false)) return SQL_SUCCESS;
  Variant catalog, schema, table, types;
  if (Failed(ReadCatalogArg(*this, c, n1, catalog, true)) || Failed(ReadSchemaArg(*this, s, n2, schema, true)) ||
      Failed(ReadPatternArg(*this, t, n3, table)) || Failed(ReadOptionalNameArg(*this, k, n4, types)))
    return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& metaData) {
    // The table must be given as empty text here, while catalog and schema may also be Null. So
    // "%", Null, "" lists the catalogs, but "%", Null, Null goes on to the normal search. The
    // first two listings ignore the table types argument.
    if (IsText(catalog, "%") && IsNoName(schema) && IsEmptyText(table)) {
      metaData.ListCatalogs(*this);
    } else if (IsText(schema, "%") && IsNoName(catalog) && IsEmptyText(table)) {
      metaData.ListSchemas(*this);
    } else if (IsText(types, "%") && IsNoName(catalog) && IsNoName(schema) && IsEmptyText(table)) {
      metaData.ListTableTypes(*this);
    } else {
      TODBCConnectionBase* connection = GetConnection();
      const bool emptyAsNull = connection->GetEmptyStringsAsNullInMetadata();
      // Without the empty-as-null option, any catalog that is not Null, even empty text, is
      // refused when the connection has no catalog names. The schema is treated alike, but there
      // the catalog object is asked.
      if (!emptyAsNull && !catalog.IsNull() && !connection->SupportsCatalogNames()) {
        PostState(ssHYC00);
      } else if (!emptyAsNull && !schema.IsNull() && !metaData.IsKindSupported(mkSchemas)) {
        PostState(ssHYC00);
      } else {
        metaData.Tables(*this, catalog, schema, table, types);
      }
    }
  });
}

SQLRETURN TODBCStatement::SqlColumns(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t, SQLSMALLINT n3,
                                     SQLCHAR* k, SQLSMALLINT n4) {
  if (!CheckCall(*this, false)) return SQL_SUCCESS;
  Variant catalog, schema, table, column;
  if (!ReadQualifiedName(*this, c, n1, s, n2, t, n3, catalog, schema, table) ||
      Failed(ReadPatternArg(*this, k, n4, column)))
    return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.Columns(*this, catalog, schema, table, column); });
}

SQLRETURN TODBCStatement::SqlColumnPrivileges(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                              SQLSMALLINT n3, SQLCHAR* k, SQLSMALLINT n4) {
  // Only a null pointer is refused here; an empty table name passes this check.
  if (!CheckCall(*this, t == nullptr)) return SQL_SUCCESS;
  Variant catalog, schema, table, column;
  if (!ReadQualifiedName(*this, c, n1, s, n2, t, n3, catalog, schema, table) ||
      Failed(ReadPatternArg(*this, k, n4, column)))
    return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.ColumnPrivileges(*this, catalog, schema, table, column); });
}

SQLRETURN TODBCStatement::SqlTablePrivileges(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                             SQLSMALLINT n3) {
  if (!CheckCall(*this, false)) return SQL_SUCCESS;
  Variant catalog, schema, table;
  if (!ReadQualifiedName(*this, c, n1, s, n2, t, n3, catalog, schema, table)) return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.TablePrivileges(*this, catalog, schema, table); });
}

SQLRETURN TODBCStatement::SqlPrimaryKeys(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                         SQLSMALLINT n3) {
  if (!CheckCall(*this, t == nullptr)) return SQL_SUCCESS;
  Variant catalog, schema, table;
  if (!ReadQualifiedName(*this, c, n1, s, n2, t, n3, catalog, schema, table)) return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.PrimaryKeys(*this, catalog, schema, table); });
}

SQLRETURN TODBCStatement::SqlForeignKeys(SQLCHAR* pc, SQLSMALLINT n1, SQLCHAR* ps, SQLSMALLINT n2, SQLCHAR* pt,
                                         SQLSMALLINT n3, SQLCHAR* fc, SQLSMALLINT n4, SQLCHAR* fs, SQLSMALLINT n5,
                                         SQLCHAR* ft, SQLSMALLINT n6) {
  // Either table alone is enough, so HY009 is posted only when both pointers are null.
  if (!CheckCall(*this, pt == nullptr && ft == nullptr)) return SQL_SUCCESS;
  Variant pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable;
  if (!ReadQualifiedName(*this, pc, n1, ps, n2, pt, n3, pkCatalog, pkSchema, pkTable) ||
      !ReadQualifiedName(*this, fc, n4, fs, n5, ft, n6, fkCatalog, fkSchema, fkTable))
    return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) {
    m.ForeignKeys(*this, pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable);
  });
}

SQLRETURN TODBCStatement::SqlSpecialColumns(SQLUSMALLINT id, SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2,
                                            SQLCHAR* t, SQLSMALLINT n3, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  if (!CheckCall(*this, t == nullptr)) return SQL_SUCCESS;
  // The identifier type is checked before any name is read, so a bad one reports HY097 even if a
  // name is bad as well. Scope and nullable are handed on unchecked.
  if (id != SQL_BEST_ROWID && id != SQL_ROWVER) {
    PostState(ssHY097);
    return SQL_SUCCESS;
  }
  Variant catalog, schema, table;
  if (!ReadQualifiedName(*this, c, n1, s, n2, t, n3, catalog, schema, table)) return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) {
    m.SpecialColumns(*this, static_cast<std::int16_t>(id), catalog, schema, table, static_cast<std::int16_t>(scope),
                     static_cast<std::int16_t>(nullable));
  });
}

SQLRETURN TODBCStatement::SqlStatistics(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                        SQLSMALLINT n3, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  if (!CheckCall(*this, t == nullptr)) return SQL_SUCCESS;
  Variant catalog, schema, table;
  if (!ReadQualifiedName(*this, c, n1, s, n2, t, n3, catalog, schema, table)) return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) {
    m.Statistics(*this, catalog, schema, table, static_cast<std::int16_t>(unique), static_cast<std::int16_t>(reserved));
  });
}

SQLRETURN TODBCStatement::SqlProcedures(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* p,
                                        SQLSMALLINT n3) {
  // The procedure name may be a null pointer, unlike the table name in SqlPrimaryKeys or
  // SqlStatistics.
  if (!CheckCall(*this, false)) return SQL_SUCCESS;
  Variant catalog, schema, procedure;
  if (!ReadQualifiedName(*this, c, n1, s, n2, p, n3, catalog, schema, procedure)) return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.Procedures(*this, catalog, schema, procedure); });
}

SQLRETURN TODBCStatement::SqlProcedureColumns(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* p,
                                              SQLSMALLINT n3, SQLCHAR* k, SQLSMALLINT n4) {
  if (!CheckCall(*this, false)) return SQL_SUCCESS;
  Variant catalog, schema, procedure, column;
  if (!ReadQualifiedName(*this, c, n1, s, n2, p, n3, catalog, schema, procedure) ||
      Failed(ReadPatternArg(*this, k, n4, column)))
    return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.ProcedureColumns(*this, catalog, schema, procedure, column); });
}

// There are no names to read, so only the cursor state is checked; the type code goes to the
// catalog object unchecked.
SQLRETURN TODBCStatement::SqlGetTypeInfo(SQLSMALLINT dataType) {
  if (!CheckCall(*this, false)) return SQL_SUCCESS;
  return RunCatalog(*this, [&](IODBCCatalog& m) { m.GetTypeInfo(*this, dataType); });
}
