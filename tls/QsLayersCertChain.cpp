// TQsTLSCertificateChain and the system trust store.
#include "tls/QsLayersCertChain.h"

#include "rtl/Exceptions.h"

TQsCertificateStatus TQsTLSCertificateChain::VerifyCertificateChain(std::vector<TQsCertificate*>&, TQsSecurityOptions&) {
  throw EQsError(seInternalError);
}

bool TQsTLSCertificateChain::MatchHostName(const std::string&, const std::string&) { throw EQsError(seInternalError); }
