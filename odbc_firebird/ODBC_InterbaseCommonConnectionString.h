// The connection-string builder of Firebird and InterBase connections.
//
// TODBCCustomInterBaseConnectionStringBuilder joins three key tables: the
// generic ODBC keys of TODBCConnectionStringBuilder, its own two keys
// (EmptyStringsAsNullInMetadata, re-registered with the default true, and
// ReadOnly with its aliases "Read Only" and "Read Only Connection"), and the
// Firebird server keys of TZQNConnectionStringBuilder, which it owns as its
// extended builder. Parsing, writing and defaults follow the base builder's
// rules; a key that no table holds posts 01S00 through the connection.
#pragma once

#include "driver/ODBC_ConnectionString.h"

class TODBCCustomInterBaseConnectionStringBuilder : public TODBCConnectionStringBuilder {
 public:
  // The base builder, then a Firebird server-key builder sharing the same
  // property callbacks as the extended builder.
  TODBCCustomInterBaseConnectionStringBuilder(TGetPropFunc getProp, TSetPropFunc setProp,
                                              TGetDefaultFunc getDefault = nullptr);
  // The class reference the Firebird connection names (keys registered,
  // protected values decoded).
  static const TConnectionStringBuilderClass& Class();

 protected:
  // The generic keys, then EmptyStringsAsNullInMetadata (default true, in
  // the place of the generic entry) and ReadOnly.
  void InitParams() override;
};
