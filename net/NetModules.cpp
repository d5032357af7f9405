// Start-up entries of the network transport layer, in order: the socket
// exception joins the exception cloner first; the TCP transport's entry
// marks the library as unloading when it is finalised (failing reads and
// writes then leave the error state alone); the connection pools are
// available from their entry's start until its finalisation, which clears
// them without waiting for callers.
#include "net/NetModules.h"

#include "net/QsVio.h"
#include "net/QsSecureConnection.h"
#include "net/QsVioTcp.h"

TModuleEntries NetModules() {
  return {
      QsVio::ModuleEntry(),
      QsVioTcp::ModuleEntry(),
      QsSecureConnection::ModuleEntry(),
  };
}
