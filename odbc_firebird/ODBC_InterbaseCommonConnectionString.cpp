// The connection-string builder of Firebird and InterBase connections.
#include "odbc_firebird/ODBC_InterbaseCommonConnectionString.h"

#include <utility>

#include "firebird/ZQNConnectionString.h"

// Assembles the keys of a Firebird or InterBase connection string: the constructor passes the
// property callbacks to the generic ODBC builder and attaches the server-key builder by its class
// reference, and InitParams registers the keys.
TODBCCustomInterBaseConnectionStringBuilder::TODBCCustomInterBaseConnectionStringBuilder(TGetPropFunc getProp,
                                                                                         TSetPropFunc setProp,
                                                                                         TGetDefaultFunc getDefault)
    : TODBCConnectionStringBuilder(std::move(getProp), std::move(setProp), std::move(getDefault)) {
  SetExtBuilderClass(&TZQNConnectionStringBuilder::Class());
}

const TConnectionStringBuilderClass& TODBCCustomInterBaseConnectionStringBuilder::Class() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference.
  static const TConnectionStringBuilderClass cls{"TODBCCustomInterBaseConnectionStringBuilder",
                                                 &CreateODBCBuilderOf<TODBCCustomInterBaseConnectionStringBuilder>};
  return cls;
}

void TODBCCustomInterBaseConnectionStringBuilder::InitParams() {
  // The generic keys go in first; in the other order the generic EmptyStringsAsNullInMetadata
  // entry would replace the one registered below.
  TODBCConnectionStringBuilder::InitParams();
  // Registering a property code again replaces the generic entry in place.
  AddParam(ppNormal, "EmptyStringsAsNullInMetadata", {}, ODBCProp::EmptyStringsAsNullInMetadata, cstBoolean,
           Variant(true));
  AddParam(ppNormal, "ReadOnly", {"Read Only", "Read Only Connection"}, ODBCProp::ReadOnly, cstBoolean,
           Variant(false));
}
