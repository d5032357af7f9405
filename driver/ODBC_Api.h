// The ODBC entry points of the driver and their common frame.
//
// Each function here is the body of the exported C function of the same
// name (the driver library exports thin C wrappers around them, so that
// programs linking the driver's layers can also link a driver manager).
// The frame: a HandleType out of range gives SQL_ERROR with nothing
// recorded; the handle must be a live handle of the class its type names
// (else SQL_INVALID_HANDLE); the call gathers diagnostic records of its own
// (TCallDiagnostics), which replace the handle's records when it ends (a
// statement function's before it lets the statement go), so the
// diagnostic functions, which clear nothing, read those of the last call
// that ended on the handle; the work runs inside an exception guard that
// turns every exception into one diagnostic record (HY000 with the
// exception's message unless the function maps it otherwise; HY001 for a
// failed allocation); the return code follows the worst state among the
// call's own records unless the work returns an explicit code, so another
// thread's call on the same handle never changes it. No exception leaves
// an entry point.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "driver/ODBC_Common.h"
#include "rtl/Variant.h"

namespace ODBC_Api {

// SQL_SUCCESS for ssSuccess, SQL_SUCCESS_WITH_INFO for a warning,
// SQL_ERROR for the no-data state and every error. (Inline: every call
// ends with it.)
inline SQLRETURN StateToReturnCode(TSQLState state) {
  if (state == ssSuccess) return SQL_SUCCESS;
  if (ODBC_Errors::IsWarningState(state)) return SQL_SUCCESS_WITH_INFO;
  return SQL_ERROR;
}

// The connection a checked handle belongs to: the connection itself, the
// owner of a statement or descriptor, none for an environment.
TODBCConnectionBase* GetHandleConnection(TODBCObject* handle, SQLSMALLINT handleType);

// Writes a diagnostic text into the caller's buffer; the full length goes
// as 16-bit through lengthPtr when given. SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO (truncated) or SQL_ERROR (negative length).
SQLRETURN CopyDiagString(const std::string& text, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                         SQLSMALLINT* lengthPtr);

// Readers of the name arguments of the catalog functions. Each yields a
// text or Null (no restriction), posts any non-success state on the
// statement and returns it.
TSQLState ReadCatalogArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value,
                         bool force);
TSQLState ReadSchemaArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value,
                        bool force);
TSQLState ReadOptionalNameArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value);
TSQLState ReadPatternArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value);
TSQLState ReadRequiredNameArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value);

// ---- The entry points ----

int ConfigDSN(void* windowHandle, unsigned short request, const char* driver, const char* attributes) noexcept;

SQLRETURN SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle, SQLHANDLE* outputHandlePtr) noexcept;
SQLRETURN SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) noexcept;
SQLRETURN SQLSetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) noexcept;
SQLRETURN SQLGetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* stringLengthPtr) noexcept;
SQLRETURN SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType) noexcept;
SQLRETURN SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLCHAR* sqlState,
                        SQLINTEGER* nativeErrorPtr, SQLCHAR* messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLengthPtr) noexcept;
SQLRETURN SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                          SQLSMALLINT diagIdentifier, SQLPOINTER diagInfoPtr, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLengthPtr) noexcept;

SQLRETURN SQLConnect(SQLHDBC connectionHandle, SQLCHAR* serverName, SQLSMALLINT nameLength1, SQLCHAR* userName,
                     SQLSMALLINT nameLength2, SQLCHAR* authentication, SQLSMALLINT nameLength3) noexcept;
SQLRETURN SQLDriverConnect(SQLHDBC connectionHandle, SQLHWND windowHandle, SQLCHAR* inConnectionString,
                           SQLSMALLINT stringLength1, SQLCHAR* outConnectionString, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength2Ptr, SQLUSMALLINT driverCompletion) noexcept;
SQLRETURN SQLDisconnect(SQLHDBC connectionHandle) noexcept;
SQLRETURN SQLSetConnectAttr(SQLHDBC connectionHandle, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER stringLength) noexcept;
SQLRETURN SQLGetConnectAttr(SQLHDBC connectionHandle, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr) noexcept;
SQLRETURN SQLNativeSql(SQLHDBC connectionHandle, SQLCHAR* inStatementText, SQLINTEGER textLength1,
                       SQLCHAR* outStatementText, SQLINTEGER bufferLength, SQLINTEGER* textLength2Ptr) noexcept;
SQLRETURN SQLGetInfo(SQLHDBC connectionHandle, SQLUSMALLINT infoType, SQLPOINTER infoValue,
                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr) noexcept;
SQLRETURN SQLGetFunctions(SQLHDBC connectionHandle, SQLUSMALLINT functionId, SQLUSMALLINT* supported) noexcept;

SQLRETURN SQLFreeStmt(SQLHSTMT statementHandle, SQLUSMALLINT option) noexcept;
SQLRETURN SQLSetStmtAttr(SQLHSTMT statementHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) noexcept;
SQLRETURN SQLGetStmtAttr(SQLHSTMT statementHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                         SQLINTEGER* stringLengthPtr) noexcept;
SQLRETURN SQLCancel(SQLHSTMT statementHandle) noexcept;
SQLRETURN SQLGetCursorName(SQLHSTMT statementHandle, SQLCHAR* cursorName, SQLSMALLINT bufferLength,
                           SQLSMALLINT* nameLengthPtr) noexcept;
SQLRETURN SQLSetCursorName(SQLHSTMT statementHandle, SQLCHAR* cursorName, SQLSMALLINT nameLength) noexcept;
SQLRETURN SQLPrepare(SQLHSTMT statementHandle, SQLCHAR* statementText, SQLINTEGER textLength) noexcept;
SQLRETURN SQLExecute(SQLHSTMT statementHandle) noexcept;
SQLRETURN SQLExecDirect(SQLHSTMT statementHandle, SQLCHAR* statementText, SQLINTEGER textLength) noexcept;
SQLRETURN SQLBindParameter(SQLHSTMT statementHandle, SQLUSMALLINT parameterNumber, SQLSMALLINT inputOutputType,
                           SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                           SQLSMALLINT decimalDigits, SQLPOINTER parameterValuePtr, SQLLEN bufferLength,
                           SQLLEN* strLenOrIndPtr) noexcept;
SQLRETURN SQLNumParams(SQLHSTMT statementHandle, SQLSMALLINT* parameterCountPtr) noexcept;
SQLRETURN SQLDescribeParam(SQLHSTMT statementHandle, SQLUSMALLINT parameterNumber, SQLSMALLINT* dataTypePtr,
                           SQLULEN* parameterSizePtr, SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr) noexcept;
SQLRETURN SQLParamData(SQLHSTMT statementHandle, SQLPOINTER* valuePtrPtr) noexcept;
SQLRETURN SQLPutData(SQLHSTMT statementHandle, SQLPOINTER dataPtr, SQLLEN strLenOrInd) noexcept;
SQLRETURN SQLNumResultCols(SQLHSTMT statementHandle, SQLSMALLINT* columnCountPtr) noexcept;
SQLRETURN SQLDescribeCol(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLCHAR* columnName,
                         SQLSMALLINT bufferLength, SQLSMALLINT* nameLengthPtr, SQLSMALLINT* dataTypePtr,
                         SQLULEN* columnSizePtr, SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr) noexcept;
SQLRETURN SQLColAttribute(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLUSMALLINT fieldIdentifier,
                          SQLPOINTER characterAttributePtr, SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr,
                          SQLLEN* numericAttributePtr) noexcept;
SQLRETURN SQLTables(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                    SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* tableType,
                    SQLSMALLINT nameLength4) noexcept;
SQLRETURN SQLColumns(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                     SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* columnName,
                     SQLSMALLINT nameLength4) noexcept;
SQLRETURN SQLColumnPrivileges(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                              SQLSMALLINT nameLength3, SQLCHAR* columnName, SQLSMALLINT nameLength4) noexcept;
SQLRETURN SQLTablePrivileges(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                             SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                             SQLSMALLINT nameLength3) noexcept;
SQLRETURN SQLPrimaryKeys(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                         SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3) noexcept;
SQLRETURN SQLForeignKeys(SQLHSTMT statementHandle, SQLCHAR* pkCatalogName, SQLSMALLINT nameLength1,
                         SQLCHAR* pkSchemaName, SQLSMALLINT nameLength2, SQLCHAR* pkTableName,
                         SQLSMALLINT nameLength3, SQLCHAR* fkCatalogName, SQLSMALLINT nameLength4,
                         SQLCHAR* fkSchemaName, SQLSMALLINT nameLength5, SQLCHAR* fkTableName,
                         SQLSMALLINT nameLength6) noexcept;
SQLRETURN SQLSpecialColumns(SQLHSTMT statementHandle, SQLUSMALLINT identifierType, SQLCHAR* catalogName,
                            SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                            SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLUSMALLINT scope, SQLUSMALLINT nullable) noexcept;
SQLRETURN SQLStatistics(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                        SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                        SQLUSMALLINT unique, SQLUSMALLINT reserved) noexcept;
SQLRETURN SQLProcedures(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                        SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3) noexcept;
SQLRETURN SQLProcedureColumns(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* procName,
                              SQLSMALLINT nameLength3, SQLCHAR* columnName, SQLSMALLINT nameLength4) noexcept;
SQLRETURN SQLGetTypeInfo(SQLHSTMT statementHandle, SQLSMALLINT dataType) noexcept;
SQLRETURN SQLBindCol(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLSMALLINT targetType,
                     SQLPOINTER targetValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) noexcept;
SQLRETURN SQLFetch(SQLHSTMT statementHandle) noexcept;
SQLRETURN SQLFetchScroll(SQLHSTMT statementHandle, SQLSMALLINT fetchOrientation, SQLLEN fetchOffset) noexcept;
SQLRETURN SQLExtendedFetch(SQLHSTMT statementHandle, SQLUSMALLINT fetchOrientation, SQLLEN fetchOffset,
                           SQLULEN* rowCountPtr, SQLUSMALLINT* rowStatusArray) noexcept;
SQLRETURN SQLCloseCursor(SQLHSTMT statementHandle) noexcept;
SQLRETURN SQLRowCount(SQLHSTMT statementHandle, SQLLEN* rowCountPtr) noexcept;
SQLRETURN SQLMoreResults(SQLHSTMT statementHandle) noexcept;
SQLRETURN SQLGetData(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLSMALLINT targetType,
                     SQLPOINTER targetValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) noexcept;
SQLRETURN SQLSetPos(SQLHSTMT statementHandle, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation,
                    SQLUSMALLINT lockType) noexcept;
SQLRETURN SQLBulkOperations(SQLHSTMT statementHandle, SQLSMALLINT operation) noexcept;

SQLRETURN SQLGetDescField(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                          SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr) noexcept;
SQLRETURN SQLSetDescField(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                          SQLPOINTER value, SQLINTEGER bufferLength) noexcept;
SQLRETURN SQLGetDescRec(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLengthPtr, SQLSMALLINT* typePtr, SQLSMALLINT* subTypePtr,
                        SQLLEN* lengthPtr, SQLSMALLINT* precisionPtr, SQLSMALLINT* scalePtr,
                        SQLSMALLINT* nullablePtr) noexcept;
SQLRETURN SQLSetDescRec(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                        SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr,
                        SQLLEN* stringLengthPtr, SQLLEN* indicatorPtr) noexcept;
SQLRETURN SQLCopyDesc(SQLHDESC sourceDescHandle, SQLHDESC targetDescHandle) noexcept;

}  // namespace ODBC_Api
