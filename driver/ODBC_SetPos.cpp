// ODBC_SetPos: positioned operation bodies of TODBCStatement.
#include "driver/ODBC_SetPos.h"

#include "driver/ODBC_Statement.h"

SQLRETURN TODBCStatement::SqlSetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  return TODBCStatementBase::SqlSetPos(rowNumber, operation, lockType);
}
SQLRETURN TODBCStatement::SqlBulkOperations(SQLSMALLINT operation) {
  return TODBCStatementBase::SqlBulkOperations(operation);
}
