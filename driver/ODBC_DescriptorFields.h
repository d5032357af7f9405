// ODBC_DescriptorFields: reading, writing and copying descriptor fields
// (SQLGetDescField, SQLSetDescField, SQLGetDescRec, SQLSetDescRec,
// SQLCopyDesc), the bodies of TODBCDescriptors' field-access operations.
//
// Guarantees:
// - Fixed-size answers are written with the width of the field (16-bit,
//   32-bit, 64-bit or pointer) and never through a null value pointer;
//   StringLengthPtr is written for text fields only.
// - A refused set leaves the field as it was; only a record number above
//   COUNT on a set raises COUNT first, and that stays.
// - An IRD accepts no set but its array-status and rows-processed pointers.
// - Copying a descriptor onto itself changes nothing.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace ODBC_DescriptorFields {

// The header fields: answered whatever the record number is.
bool IsHeaderField(SQLSMALLINT fieldIdentifier);

}  // namespace ODBC_DescriptorFields
