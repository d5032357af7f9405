// The ODBC entry points of the driver and their common frame.
//
// Each function here is the body of the exported C function of the same
// name (the driver library exports thin C wrappers around them, so that
// programs linking the driver's layers can also link a driver manager).
// The frame: a HandleType out of range gives SQL_ERROR with nothing
// recorded; the handle must be a live handle of the class its type names
// (else SQL_INVALID_HANDLE); its diagnostics are cleared (not by the
// diagnostic functions); the work runs inside an exception guard that
// turns every exception into one diagnostic record (HY000 with the
// exception's message unless the function maps it otherwise); the return
// code follows the handle's worst recorded state unless the work returns an
// explicit code. No exception leaves an entry point.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "driver/ODBC_Common.h"
#include "rtl/Variant.h"

namespace ODBC_Api {

// SQL_SUCCESS for ssSuccess, SQL_SUCCESS_WITH_INFO for a warning,
// SQL_ERROR for the no-data state and every error.
SQLRETURN StateToReturnCode(TSQLState state);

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

int ConfigDSN(void* windowHandle, unsigned short request, const char* driver, const char* attributes);

SQLRETURN SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle, SQLHANDLE* outputHandlePtr);
SQLRETURN SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle);
SQLRETURN SQLSetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
SQLRETURN SQLGetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* stringLengthPtr);
SQLRETURN SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType);
SQLRETURN SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLCHAR* sqlState,
                        SQLINTEGER* nativeErrorPtr, SQLCHAR* messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLengthPtr);
SQLRETURN SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                          SQLSMALLINT diagIdentifier, SQLPOINTER diagInfoPtr, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLengthPtr);

SQLRETURN SQLConnect(SQLHDBC connectionHandle, SQLCHAR* serverName, SQLSMALLINT nameLength1, SQLCHAR* userName,
                     SQLSMALLINT nameLength2, SQLCHAR* authentication, SQLSMALLINT nameLength3);
SQLRETURN SQLDriverConnect(SQLHDBC connectionHandle, SQLHWND windowHandle, SQLCHAR* inConnectionString,
                           SQLSMALLINT stringLength1, SQLCHAR* outConnectionString, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength2Ptr, SQLUSMALLINT driverCompletion);
SQLRETURN SQLDisconnect(SQLHDBC connectionHandle);
SQLRETURN SQLSetConnectAttr(SQLHDBC connectionHandle, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER stringLength);
SQLRETURN SQLGetConnectAttr(SQLHDBC connectionHandle, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr);
SQLRETURN SQLNativeSql(SQLHDBC connectionHandle, SQLCHAR* inStatementText, SQLINTEGER textLength1,
                       SQLCHAR* outStatementText, SQLINTEGER bufferLength, SQLINTEGER* textLength2Ptr);
SQLRETURN SQLGetInfo(SQLHDBC connectionHandle, SQLUSMALLINT infoType, SQLPOINTER infoValue,
                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr);
SQLRETURN SQLGetFunctions(SQLHDBC connectionHandle, SQLUSMALLINT functionId, SQLUSMALLINT* supported);

SQLRETURN SQLFreeStmt(SQLHSTMT statementHandle, SQLUSMALLINT option);
SQLRETURN SQLSetStmtAttr(SQLHSTMT statementHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
SQLRETURN SQLGetStmtAttr(SQLHSTMT statementHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                         SQLINTEGER* stringLengthPtr);
SQLRETURN SQLCancel(SQLHSTMT statementHandle);
SQLRETURN SQLGetCursorName(SQLHSTMT statementHandle, SQLCHAR* cursorName, SQLSMALLINT bufferLength,
                           SQLSMALLINT* nameLengthPtr);
SQLRETURN SQLSetCursorName(SQLHSTMT statementHandle, SQLCHAR* cursorName, SQLSMALLINT nameLength);
SQLRETURN SQLPrepare(SQLHSTMT statementHandle, SQLCHAR* statementText, SQLINTEGER textLength);
SQLRETURN SQLExecute(SQLHSTMT statementHandle);
SQLRETURN SQLExecDirect(SQLHSTMT statementHandle, SQLCHAR* statementText, SQLINTEGER textLength);
SQLRETURN SQLBindParameter(SQLHSTMT statementHandle, SQLUSMALLINT parameterNumber, SQLSMALLINT inputOutputType,
                           SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                           SQLSMALLINT decimalDigits, SQLPOINTER parameterValuePtr, SQLLEN bufferLength,
                           SQLLEN* strLenOrIndPtr);
SQLRETURN SQLNumParams(SQLHSTMT statementHandle, SQLSMALLINT* parameterCountPtr);
SQLRETURN SQLDescribeParam(SQLHSTMT statementHandle, SQLUSMALLINT parameterNumber, SQLSMALLINT* dataTypePtr,
                           SQLULEN* parameterSizePtr, SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr);
SQLRETURN SQLParamData(SQLHSTMT statementHandle, SQLPOINTER* valuePtrPtr);
SQLRETURN SQLPutData(SQLHSTMT statementHandle, SQLPOINTER dataPtr, SQLLEN strLenOrInd);
SQLRETURN SQLNumResultCols(SQLHSTMT statementHandle, SQLSMALLINT* columnCountPtr);
SQLRETURN SQLDescribeCol(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLCHAR* columnName,
                         SQLSMALLINT bufferLength, SQLSMALLINT* nameLengthPtr, SQLSMALLINT* dataTypePtr,
                         SQLULEN* columnSizePtr, SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr);
SQLRETURN SQLColAttribute(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLUSMALLINT fieldIdentifier,
                          SQLPOINTER characterAttributePtr, SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr,
                          SQLLEN* numericAttributePtr);
SQLRETURN SQLTables(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                    SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* tableType,
                    SQLSMALLINT nameLength4);
SQLRETURN SQLColumns(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                     SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* columnName,
                     SQLSMALLINT nameLength4);
SQLRETURN SQLColumnPrivileges(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                              SQLSMALLINT nameLength3, SQLCHAR* columnName, SQLSMALLINT nameLength4);
SQLRETURN SQLTablePrivileges(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                             SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                             SQLSMALLINT nameLength3);
SQLRETURN SQLPrimaryKeys(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                         SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3);
SQLRETURN SQLForeignKeys(SQLHSTMT statementHandle, SQLCHAR* pkCatalogName, SQLSMALLINT nameLength1,
                         SQLCHAR* pkSchemaName, SQLSMALLINT nameLength2, SQLCHAR* pkTableName,
                         SQLSMALLINT nameLength3, SQLCHAR* fkCatalogName, SQLSMALLINT nameLength4,
                         SQLCHAR* fkSchemaName, SQLSMALLINT nameLength5, SQLCHAR* fkTableName,
                         SQLSMALLINT nameLength6);
SQLRETURN SQLSpecialColumns(SQLHSTMT statementHandle, SQLUSMALLINT identifierType, SQLCHAR* catalogName,
                            SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                            SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLUSMALLINT scope, SQLUSMALLINT nullable);
SQLRETURN SQLStatistics(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                        SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                        SQLUSMALLINT unique, SQLUSMALLINT reserved);
SQLRETURN SQLProcedures(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                        SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3);
SQLRETURN SQLProcedureColumns(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* procName,
                              SQLSMALLINT nameLength3, SQLCHAR* columnName, SQLSMALLINT nameLength4);
SQLRETURN SQLGetTypeInfo(SQLHSTMT statementHandle, SQLSMALLINT dataType);
SQLRETURN SQLBindCol(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLSMALLINT targetType,
                     SQLPOINTER targetValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr);
SQLRETURN SQLFetch(SQLHSTMT statementHandle);
SQLRETURN SQLFetchScroll(SQLHSTMT statementHandle, SQLSMALLINT fetchOrientation, SQLLEN fetchOffset);
SQLRETURN SQLExtendedFetch(SQLHSTMT statementHandle, SQLUSMALLINT fetchOrientation, SQLLEN fetchOffset,
                           SQLULEN* rowCountPtr, SQLUSMALLINT* rowStatusArray);
SQLRETURN SQLCloseCursor(SQLHSTMT statementHandle);
SQLRETURN SQLRowCount(SQLHSTMT statementHandle, SQLLEN* rowCountPtr);
SQLRETURN SQLMoreResults(SQLHSTMT statementHandle);
SQLRETURN SQLGetData(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLSMALLINT targetType,
                     SQLPOINTER targetValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr);
SQLRETURN SQLSetPos(SQLHSTMT statementHandle, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation,
                    SQLUSMALLINT lockType);
SQLRETURN SQLBulkOperations(SQLHSTMT statementHandle, SQLSMALLINT operation);

SQLRETURN SQLGetDescField(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                          SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr);
SQLRETURN SQLSetDescField(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                          SQLPOINTER value, SQLINTEGER bufferLength);
SQLRETURN SQLGetDescRec(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLengthPtr, SQLSMALLINT* typePtr, SQLSMALLINT* subTypePtr,
                        SQLLEN* lengthPtr, SQLSMALLINT* precisionPtr, SQLSMALLINT* scalePtr,
                        SQLSMALLINT* nullablePtr);
SQLRETURN SQLSetDescRec(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                        SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr,
                        SQLLEN* stringLengthPtr, SQLLEN* indicatorPtr);
SQLRETURN SQLCopyDesc(SQLHDESC sourceDescHandle, SQLHDESC targetDescHandle);

}  // namespace ODBC_Api
