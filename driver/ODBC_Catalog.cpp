// ODBC_Catalog: catalog function bodies of TODBCStatement.
#include "driver/ODBC_Catalog.h"

#include "driver/ODBC_Statement.h"

SQLRETURN TODBCStatement::SqlTables(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                    SQLSMALLINT n3, SQLCHAR* k, SQLSMALLINT n4) {
  return TODBCStatementBase::SqlTables(c, n1, s, n2, t, n3, k, n4);
}
SQLRETURN TODBCStatement::SqlColumns(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                     SQLSMALLINT n3, SQLCHAR* k, SQLSMALLINT n4) {
  return TODBCStatementBase::SqlColumns(c, n1, s, n2, t, n3, k, n4);
}
SQLRETURN TODBCStatement::SqlColumnPrivileges(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                              SQLSMALLINT n3, SQLCHAR* k, SQLSMALLINT n4) {
  return TODBCStatementBase::SqlColumnPrivileges(c, n1, s, n2, t, n3, k, n4);
}
SQLRETURN TODBCStatement::SqlTablePrivileges(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                             SQLSMALLINT n3) {
  return TODBCStatementBase::SqlTablePrivileges(c, n1, s, n2, t, n3);
}
SQLRETURN TODBCStatement::SqlPrimaryKeys(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                         SQLSMALLINT n3) {
  return TODBCStatementBase::SqlPrimaryKeys(c, n1, s, n2, t, n3);
}
SQLRETURN TODBCStatement::SqlForeignKeys(SQLCHAR* pc, SQLSMALLINT n1, SQLCHAR* ps, SQLSMALLINT n2, SQLCHAR* pt,
                                         SQLSMALLINT n3, SQLCHAR* fc, SQLSMALLINT n4, SQLCHAR* fs, SQLSMALLINT n5,
                                         SQLCHAR* ft, SQLSMALLINT n6) {
  return TODBCStatementBase::SqlForeignKeys(pc, n1, ps, n2, pt, n3, fc, n4, fs, n5, ft, n6);
}
SQLRETURN TODBCStatement::SqlSpecialColumns(SQLUSMALLINT id, SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s,
                                            SQLSMALLINT n2, SQLCHAR* t, SQLSMALLINT n3, SQLUSMALLINT scope,
                                            SQLUSMALLINT nullable) {
  return TODBCStatementBase::SqlSpecialColumns(id, c, n1, s, n2, t, n3, scope, nullable);
}
SQLRETURN TODBCStatement::SqlStatistics(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* t,
                                        SQLSMALLINT n3, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return TODBCStatementBase::SqlStatistics(c, n1, s, n2, t, n3, unique, reserved);
}
SQLRETURN TODBCStatement::SqlProcedures(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* p,
                                        SQLSMALLINT n3) {
  return TODBCStatementBase::SqlProcedures(c, n1, s, n2, p, n3);
}
SQLRETURN TODBCStatement::SqlProcedureColumns(SQLCHAR* c, SQLSMALLINT n1, SQLCHAR* s, SQLSMALLINT n2, SQLCHAR* p,
                                              SQLSMALLINT n3, SQLCHAR* k, SQLSMALLINT n4) {
  return TODBCStatementBase::SqlProcedureColumns(c, n1, s, n2, p, n3, k, n4);
}
SQLRETURN TODBCStatement::SqlGetTypeInfo(SQLSMALLINT dataType) { return TODBCStatementBase::SqlGetTypeInfo(dataType); }
