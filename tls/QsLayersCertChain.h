// TQsTLSCertificateChain: the check of the certificates a TLS peer sent.
// It puts them in issuer order, drops a known cross-signed root, completes
// the chain from a trust anchor (an explicitly configured CA certificate,
// the system trust store or the application's storage), has the chain
// verified and adds the TLS checks: host name, key usage and extended key
// usage. Problems are reported as certificate status flags; the handshake
// layer turns them into alerts.
//
// The system trust store is one process-wide store over the hashed
// certificate links of "/etc/ssl/certs" (names hash.0). It is created by
// the module start, read on first use, kept for the life of the process and
// never written; its own locks guard the lazy load and the lookups.
//
// Guarantees:
// - VerifyCertificateChain neither frees nor takes over a certificate; it
//   may only reorder the list. It keeps no state of its own.
// - Host names match by the usual rule: labels compared ASCII
//   case-insensitively, a wildcard only as the whole left-most label of
//   the certificate's name ("*.example.com"), never across dots, and never
//   over a whole top-level domain ("*.com"); a trailing dot is ignored.
//   An expected name that is an IP address literal matches only the
//   certificate's iPAddress alternative names, octet for octet.
// - An extended-key-usage extension, critical or not, must name the purpose
//   the peer serves: server authentication when a client checks, client
//   authentication when a server checks (csInvalidKeyUsage otherwise).
// - Of several trust-store certificates with the issuer's subject (a key
//   rollover), the one whose key verifies the certificate anchors it.
#pragma once

#include <string>
#include <vector>

#include "rtl/ModuleList.h"
#include "tls/QsSecurityOptions.h"
#include "x509/QsVaultCertificate.h"

class TQsStorage;

class TQsTLSCertificateChain {
 public:
  TQsTLSCertificateChain() = delete;

  // The status of a received chain, end-entity certificate first, checked
  // with the trust and host-name settings of options. An empty list raises
  // EQsError seCertificateNotExists.
  static TQsCertificateStatus VerifyCertificateChain(std::vector<TQsCertificate*>& certificates,
                                                     TQsSecurityOptions& options);
  // Whether hostName is covered by a certificate's DNS name or common name
  // (see the head comment); empty labels in either make it false.
  static bool MatchHostName(const std::string& hostName, const std::string& certificateName);
};

namespace QsLayersCertChain {
// The process-wide system trust store (created by the module start).
TQsStorage& SystemTrustStore();
// Start-up entry: creates the store object (reads nothing).
TModuleEntry ModuleEntry();
}  // namespace QsLayersCertChain
