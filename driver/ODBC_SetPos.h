// ODBC_SetPos: SQLSetPos and SQLBulkOperations of a statement: positioning,
// refreshing, adding, updating and deleting rows of the current rowset.
#pragma once
