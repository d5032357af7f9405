// Start-up entries of the TLS engine layer, in order. Modules of the layer
// append their entry here as they gain start-up work.
#include "tls/TlsModules.h"

#include "tls/QsLayers.h"
#include "tls/QsLayersCertChain.h"
#include "tls/QsLayersProtocol.h"
#include "tls/QsPipe.h"
#include "tls/QsSSLClient.h"
#include "tls/QsThread.h"

TModuleEntries TlsModules() {
  return {
      QsPipe::ModuleEntry(),    // the process-wide memory pool
      QsThread::ModuleEntry(),  // starts no thread; stops the event processor
      QsLayers::ModuleEntry(),           // stored alert errors keep their class
      QsLayersCertChain::ModuleEntry(),  // the system trust store object (reads nothing)
      QsLayersProtocol::ModuleEntry(),   // the holder of the session-ticket keys
      QsSSLClient::ModuleEntry(),        // registers the TLS engine with the transport layer
  };
}
