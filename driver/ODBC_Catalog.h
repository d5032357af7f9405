// ODBC_Catalog: the catalog functions of a statement (SQLTables, SQLColumns,
// ... SQLGetTypeInfo). Each checks its arguments, resets the statement and
// hands the names to the connection's catalog object, which builds the
// result set the application then fetches.
#pragma once
