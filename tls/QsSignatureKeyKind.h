// Signatures under TLS signature schemes with a certificate's key, and
// which RSA schemes that key may use in TLS 1.2 and TLS 1.3 (RFC 8446
// 4.2.3): the choice goes by the algorithm identifier of the certified key,
// never by the algorithm that signed the certificate.
//
// Guarantees: an id-RSASSA-PSS key (RFC 4055) takes only the rsa_pss_pss
// schemes, and of those only the ones its RSASSA-PSS-params allow; an
// rsaEncryption key takes the rsa_pss_rsae and rsa_pkcs1 schemes and never
// an rsa_pss_pss one. Nothing here changes the certificate or its key (a
// certificate's key may be shared by several connections): signing goes
// through the key object itself, which keeps its RSA blinding state from
// one signature to the next, except RSA-PSS under parameters other than
// the key's own, which runs on a private copy of the key.
#pragma once

#include "tls/QsSSLExtensions.h"
#include "tls/QsSSLTypes.h"
#include "x509/QsVaultCertificate.h"

namespace QsSignatureKeyKind {

// Whether scheme is one of rsa_pss_pss_sha256/384/512.
bool IsRsaPssPssScheme(TQsSSLSignatureScheme scheme);

// For an RSA scheme: whether the certificate's RSA key may sign or verify
// under it. An id-RSASSA-PSS key needs an rsa_pss_pss scheme, and when its
// identifier carries parameters, their hash and MGF1 hash must be the
// scheme's hash and their salt length at most the digest length (the salt
// TLS uses); an rsaEncryption key needs a scheme that is not rsa_pss_pss.
// Schemes of other key algorithms, and certificates whose key is not RSA,
// answer true: the callers check those themselves.
bool RsaSchemeFitsCertificate(TQsSSLSignatureScheme scheme, TQsCertificate& certificate);

// The RSA-PSS scheme of the certificate's RSA key when no list of the peer
// decides: rsa_pss_pss of the parameters' hash (SHA-256 without parameters
// or for a hash without a scheme) for an id-RSASSA-PSS key, else
// rsa_pss_rsae_sha256.
TQsSSLSignatureScheme DefaultRsaPssScheme(TQsCertificate& certificate);

// The signature_algorithms extension itself of a hello's extensions (never
// signature_algorithms_cert, its subclass, whatever their order), or null
// (also for null extensions).
const TTLSSignatureAlgorithmsExtension* OfferedSignatureAlgorithms(const TTLSHelloExtensions* extensions);

// Signs content under scheme with the certificate's private key (RSA-PSS
// with the scheme's hash for digest and MGF1 and a digest-long salt),
// through the key object itself whenever its own PSS parameters for the
// hash are the scheme's (always for an rsaEncryption key).
TBytes SignWithScheme(TQsCertificate& certificate, TQsSSLSignatureScheme scheme, const TBytes& content);

// Whether signature verifies content under scheme with the certificate's
// key; a signature the key cannot even parse counts as not verifying.
bool VerifyWithScheme(TQsCertificate& certificate, TQsSSLSignatureScheme scheme, const TBytes& content,
                      const TBytes& signature);

}  // namespace QsSignatureKeyKind
