// Certificate verification: one certificate against its issuer, a chain
// from the end-entity certificate to its root, and revocation through the
// CRLs (and delta CRLs) of the distribution points.
//
// The checks never raise for a bad certificate: they add
// TQsCertificateStatus flags, and an empty set means nothing was found
// wrong. Assembling the chain and checking host names and key purposes is
// the caller's business.
//
// Guarantees:
// - "Now" is the UTC clock (or the instant the caller gives), compared with
//   the certificate and CRL times as encoded (UTC) in whole seconds, "now"
//   floored: a period includes its first and its last second.
// - An issuer's basic-constraints path length is enforced over the chain.
// - Every certificate's and CRL's signature is checked only when its outer
//   signature algorithm equals the signed one (csInvalidSignature
//   otherwise, also for an algorithm nothing here knows).
// - A self-signed root's own critical extensions are judged like any
//   other certificate's (csUnknownCriticalExtension).
// - The end entity of a chain (index 0, unless it is a lone self-signed
//   certificate) must not be a CA (cA TRUE: csInvalidBasicConstraints) and
//   may assert keyCertSign only with cA (csInvalidKeyUsage).
// - A base or delta CRL that is not current (its thisUpdate still to come
//   or its nextUpdate past) after asking the supplier for a fresh one adds
//   csCRLIsNotValid; it is still looked into.
// - Weak signature hashes (SHA-1: csInsecureSignature; MD2, MD4, MD5 or
//   none: csForbiddenSignature) are judged for every certificate below the
//   root, whatever its key type; pure EdDSA carries no separate hash.
// - CRLs are asked for only for a certificate whose signature verified
//   with its issuer: a certificate nobody vouched for never makes the
//   supplier fetch anything.
// - Keys and extensions of the certificates are only read (the revocation
//   reason of the certificate being checked is written), so CA
//   certificates can be shared between threads.
// - Exceptions of the CRL supplier skip that CRL; exceptions of signature
//   verification and of decoding pass to the caller.
#pragma once

#include <vector>

#include "rtl/DateTime.h"
#include "x509/QsVaultCRL.h"
#include "x509/QsVaultCertificate.h"

class TQsCertificateChain {
 public:
  TQsCertificateChain() = delete;

  // The current UTC time as a date-time value.
  static TDateTime NowUTC();

  // Verifies chain (end entity at index 0, root last). The status starts as
  // [csUntrustedRoot]; each certificate is verified with the next as its
  // issuer, the last without one. now < 0: the UTC clock.
  static TQsCertificateStatus Verify(const TQsObtainCRLEvent& supplier, const std::vector<TQsCertificate*>& chain,
                                     TDateTime now = -1);

  // Adds the flags of one certificate to status. issuer may be nullptr;
  // caCertsBelowIssuer counts the CA certificates (not self-issued) between
  // the issuer and the end entity, for the issuer's path length.
  static void VerifyCertificate(TQsCertificate& certificate, const TQsObtainCRLEvent& supplier, TQsCertificate* issuer,
                                TQsCertificateStatus& status, TDateTime now, int caCertsBelowIssuer = 0);

  // False when either is missing; true when the issuer allows anyPolicy or
  // every policy of own is in the issuer's list.
  static bool CheckPolicies(const TQsCertPoliciesExtension* own, const TQsCertPoliciesExtension* issuer);

  // Revocation by the certificate's CRL distribution points (and its and
  // the CRLs' freshest-CRL points); seInvalidInputArgs without supplier.
  static void CheckRevocation(TQsCertificate& certificate, const TQsObtainCRLEvent& supplier, TQsCertificate* issuer,
                              TQsCertificateStatus& status, TDateTime now);

  // One delta CRL named by names, belonging to base; seInvalidInputArgs
  // without supplier.
  static void CheckDeltaCRL(TQsCertificate& certificate, const TQsObtainCRLEvent& supplier,
                            const TQsGeneralNames& names, TQsCRL& base, TQsCertificate* issuer,
                            TQsCertificateStatus& status, TDateTime now);
};
