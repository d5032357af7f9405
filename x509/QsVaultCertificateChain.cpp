// Certificate and chain verification (see QsVaultCertificateChain.h).
#include "x509/QsVaultCertificateChain.h"

#include <cmath>
#include <typeinfo>

#include "base/QsUtils.h"

namespace {

constexpr std::uint8_t NoReason = 255;
constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as a date-time value

// A CRL from the supplier, or nullptr (its exceptions mean no CRL).
TQsCRL* Obtain(const TQsObtainCRLEvent& supplier, TQsCertificate& certificate, const TQsGeneralNames& names,
               bool update) {
  TQsCRL* crl = nullptr;
  try {
    supplier(certificate, names, update, crl);
  } catch (const Exception&) {
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return crl;
}

// A certificate's or CRL's date in seconds since 1970. Their dates hold
// whole seconds; rounding absorbs the last-bit error of the day fraction.
long long DateSeconds(TDateTime date) { return std::llround((date - UnixEpochDays) * 86400.0); }

// "Now" in whole seconds since 1970, floored (00:00:00.999 is second 0, not
// 1). It is rounded to the millisecond first, so that an instant computed
// from the Unix clock that falls one bit short of a whole second is still
// that second.
long long NowSeconds(TDateTime now) {
  const long long ms = std::llround((now - UnixEpochDays) * 86400000.0);
  return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
}

// Whether crl applies at now: from its thisUpdate through its nextUpdate
// (RFC 5280 5.1.2.4, 5.1.2.5). An absent nextUpdate reads as the zero date,
// so such a CRL is never current.
bool IsCurrent(TQsCRL& crl, TDateTime now) {
  const long long at = NowSeconds(now);
  return DateSeconds(crl.GetThisUpdate()) <= at && at <= DateSeconds(crl.GetNextUpdate());
}

// The critical extension kinds the checks understand.
bool IsUnderstood(const TQsCertificateExtension& e) {
  const std::type_info& t = typeid(e);
  return t == typeid(TQsCertBasicConstraintsExtension) || t == typeid(TQsCertKeyUsageExtension) ||
         t == typeid(TQsCertExtendedKeyUsageExtension) || t == typeid(TQsCertSubjectAlternativeNameExtension) ||
         t == typeid(TQsCertPoliciesExtension) || t == typeid(TQsCertCRLDistributionPointsExtension);
}

bool IsPureEdDSA(const TQsSignatureAlgorithmIdentifier& algorithm) {
  const std::string& oid = algorithm.GetAlgorithm().GetValue();
  return oid == "1.3.101.112" || oid == "1.3.101.113";
}

bool IsSelfIssued(TQsCertificate& certificate) {
  return certificate.GetIssuerName().IsEqual(&certificate.GetSubjectName());
}

// Adds csUnknownCriticalExtension for a critical extension of certificate
// that none of the checks interprets.
void CheckCriticalExtensions(TQsCertificate& certificate, TQsCertificateStatus& status) {
  TQsExtensions& extensions = certificate.GetExtensions();
  for (int i = 0; i < extensions.GetCount(); ++i) {
    TQsCertificateExtension* e = extensions.GetExtension(i);
    if (e->GetCritical() && !IsUnderstood(*e)) status.Include(csUnknownCriticalExtension);
  }
}

// The end entity's own extensions must agree with its use as a leaf: a key
// allowed to sign certificates (keyCertSign) needs cA in the basic
// constraints (RFC 5280 4.2.1.3), and a CA certificate (cA TRUE) is not an
// end entity.
void CheckEndEntity(TQsCertificate& certificate, TQsCertificateStatus& status) {
  TQsExtensions& extensions = certificate.GetExtensions();
  auto* bc = extensions.Find<TQsCertBasicConstraintsExtension>();
  const bool ca = bc != nullptr && bc->CA;
  if (ca) status.Include(csInvalidBasicConstraints);
  auto* usage = extensions.Find<TQsCertKeyUsageExtension>();
  if (usage != nullptr && usage->KeyUsage.Contains(kfKeyCertSign) && !ca) status.Include(csInvalidKeyUsage);
}

// Looks the certificate up in crl and takes its reason unless an earlier
// (delta) entry released it with removeFromCRL.
void LookUp(TQsCRL& crl, TQsCertificate& certificate) {
  TQsCRLReason reason = crUnspecified;
  if (crl.IsRevoked(certificate, reason) && certificate.RevocationReason != crRemoveFromCRL)
    certificate.RevocationReason = reason;
}

}  // namespace

TDateTime TQsCertificateChain::NowUTC() {
  return UnixEpochDays + static_cast<double>(QsUtils::GetUnixTime()) / 86400.0;
}

TQsCertificateStatus TQsCertificateChain::Verify(const TQsObtainCRLEvent& supplier,
                                                 const std::vector<TQsCertificate*>& chain, TDateTime now) {
  if (now < 0) now = NowUTC();
  TQsCertificateStatus status{csUntrustedRoot};
  if (chain.empty()) return status;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  }
  int caBelow = 0;  // CA certificates (not self-issued) between the issuer and the end entity
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (i > 0 && !IsSelfIssued(*chain[i])) ++caBelow;
    VerifyCertificate(*chain[i], supplier, chain[i + 1], status, now, caBelow);
  }
  VerifyCertificate(*chain.back(), supplier, nullptr, status, now, 0);
  // A lone self-signed certificate is its own anchor, not an end entity.
  if (chain.size() > 1 || !chain[0]->GetIsSelfSigned()) CheckEndEntity(*chain[0], status);
  return status;
}

void TQsCertificateChain::VerifyCertificate(TQsCertificate& certificate, const TQsObtainCRLEvent& supplier,
                                            TQsCertificate* issuer, TQsCertificateStatus& status, TDateTime now,
                                            int caCertsBelowIssuer) {
  if (now < 0) now = NowUTC();
  // 1. Validity, in UTC. Dates that do not decode (a 13th month, say) leave
  // the certificate outside any period and make it invalid; they never end
  // the check with a conversion error.
  // Compared in whole seconds, "now" floored: a certificate made this
  // second counts as valid, one valid from the next second does not yet.
  bool inPeriod = false;
  try {
    const long long at = NowSeconds(now);
    inPeriod = at >= DateSeconds(certificate.GetNotBefore()) && at <= DateSeconds(certificate.GetNotAfter());
  } catch (const Exception&) {
    status.Include(csOtherError);
  }
  if (!inPeriod) status.Include(csExpired);
  bool signatureVerified = false;
  if (issuer != nullptr) {
    // 2. Against the issuer.
    if (!certificate.GetIssuerName().IsEqual(&issuer->GetSubjectName())) status.Include(csIssuerNotEqualSubject);
    const TQsCertPoliciesExtension* pending = nullptr;
    if (auto* own = certificate.GetExtensions().Find<TQsCertPoliciesExtension>(); own != nullptr && own->GetCritical())
      pending = own;
    bool basicConstraintsSeen = false;
    TQsExtensions& issuerExtensions = issuer->GetExtensions();
    for (int i = 0; i < issuerExtensions.GetCount(); ++i) {
      TQsCertificateExtension* e = issuerExtensions.GetExtension(i);
      if (typeid(*e) == typeid(TQsCertBasicConstraintsExtension)) {
        auto* bc = static_cast<TQsCertBasicConstraintsExtension*>(e);
        basicConstraintsSeen = true;
        if (!bc->CA) status.Include(csInvalidBasicConstraints);
        if (bc->HasPathLengthConstraint && caCertsBelowIssuer > bc->PathLengthConstraint)
          status.Include(csInvalidBasicConstraints);
      } else if (typeid(*e) == typeid(TQsCertKeyUsageExtension)) {
        if (!static_cast<TQsCertKeyUsageExtension*>(e)->KeyUsage.Contains(kfKeyCertSign))
          status.Include(csInvalidKeyUsage);
      } else if (typeid(*e) == typeid(TQsCertPoliciesExtension)) {
        if (pending != nullptr && !CheckPolicies(pending, static_cast<TQsCertPoliciesExtension*>(e)))
          status.Include(csInvalidPolicies);
        pending = nullptr;
      }
    }
    if (!basicConstraintsSeen) status.Include(csInvalidBasicConstraints);
    if (pending != nullptr && !issuer->GetIsSelfSigned() && !IsSelfIssued(*issuer)) status.Include(csInvalidPolicies);
    signatureVerified = certificate.VerifySignature(*issuer);
    if (!signatureVerified) status.Include(csInvalidSignature);
  } else if (certificate.GetIsSelfSigned()) {
    // 3. A self-signed root ends the chain; its own critical extensions
    // still have to be understood.
    status.Exclude(csUntrustedRoot);
    CheckCriticalExtensions(certificate, status);
    return;
  }
  // 4. Signature strength, for every key type.
  const TQsSignatureAlgorithmIdentifier& algorithm = certificate.GetSignatureAlgorithm();
  if (!IsPureEdDSA(algorithm)) {
    TQsPaddingMode padding;
    TQsHashAlgorithm hash;
    TQsCertificate::GetSignatureHashAndPadding(algorithm, padding, hash);
    if (hash == haNone || hash == haMD5 || hash == haMD4 || hash == haMD2)
      status.Include(csForbiddenSignature);
    else if (hash == haSHA1)
      status.Include(csInsecureSignature);
  }
  // 5. Revocation, only for a certificate its issuer vouched for.
  if (supplier && signatureVerified) CheckRevocation(certificate, supplier, issuer, status, now);
  // 6. Critical extensions nothing here understands.
  CheckCriticalExtensions(certificate, status);
}

bool TQsCertificateChain::CheckPolicies(const TQsCertPoliciesExtension* own, const TQsCertPoliciesExtension* issuer) {
  if (own == nullptr || issuer == nullptr) return false;
  for (int i = 0; i < issuer->Policies.GetCount(); ++i)
    if (issuer->Policies.GetPolicy(i)->PolicyIdentifier == "2.5.29.32.0") return true;
  for (int i = 0; i < own->Policies.GetCount(); ++i) {
    bool found = false;
    for (int j = 0; j < issuer->Policies.GetCount() && !found; ++j)
      found = issuer->Policies.GetPolicy(j)->PolicyIdentifier == own->Policies.GetPolicy(i)->PolicyIdentifier;
    if (!found) return false;
  }
  return true;
}

void TQsCertificateChain::CheckRevocation(TQsCertificate& certificate, const TQsObtainCRLEvent& supplier,
                                          TQsCertificate* issuer, TQsCertificateStatus& status, TDateTime now) {
  if (!supplier) QsUtils::RaiseError(seInvalidInputArgs);
  TQsExtensions& extensions = certificate.GetExtensions();
  auto* points = extensions.Find<TQsCertCRLDistributionPointsExtension>();
  if (points == nullptr) return;
  auto* freshest = extensions.Find<TQsCertFreshestCRLExtension>();
  certificate.RevocationReason = NoReason;
  bool obtained = false;
  for (int i = 0; i < points->DistributionPoints.GetCount(); ++i) {
    certificate.RevocationReason = NoReason;
    const TQsCRLDistributionPoint* point = points->DistributionPoints.GetPoint(i);
    if (point->DistributionPointName.GetCount() == 0) continue;
    TQsCRL* crl = Obtain(supplier, certificate, point->DistributionPointName, false);
    if (crl == nullptr) continue;
    if (!IsCurrent(*crl, now)) {
      crl = Obtain(supplier, certificate, point->DistributionPointName, true);
      if (crl == nullptr) continue;
    }
    obtained = true;
    // No current copy to be had: a list out of date or not yet valid is
    // still read (a listed certificate stays revoked), but an absent one is
    // not known good.
    if (!IsCurrent(*crl, now)) status.Include(csCRLIsNotValid);
    if (!crl->CheckScope(certificate, *point)) status.Include(csCRLIsNotValid);
    if (freshest != nullptr && i < freshest->DistributionPoints.GetCount()) {
      const TQsCRLDistributionPoint* delta = freshest->DistributionPoints.GetPoint(i);
      if (delta->DistributionPointName.GetCount() == 0) {
        status.Include(csCRLIsNotValid);
        continue;
      }
      CheckDeltaCRL(certificate, supplier, delta->DistributionPointName, *crl, issuer, status, now);
    }
    if (auto* crlFreshest = crl->GetExtensions().Find<TQsCertFreshestCRLExtension>()) {
      for (int d = 0; d < crlFreshest->DistributionPoints.GetCount(); ++d) {
        const TQsCRLDistributionPoint* delta = crlFreshest->DistributionPoints.GetPoint(d);
        if (delta->DistributionPointName.GetCount() == 0)
          status.Include(csCRLIsNotValid);
        else
          CheckDeltaCRL(certificate, supplier, delta->DistributionPointName, *crl, issuer, status, now);
      }
    }
    if (issuer != nullptr) crl->CheckIssuer(*issuer, status);
    LookUp(*crl, certificate);
    if (certificate.RevocationReason != NoReason && certificate.RevocationReason != crRemoveFromCRL) {
      status.Include(csCertificateIsRevoked);
      return;
    }
  }
  if (!obtained && points->DistributionPoints.GetCount() > 0) status.Include(csCRLNotFound);
}

void TQsCertificateChain::CheckDeltaCRL(TQsCertificate& certificate, const TQsObtainCRLEvent& supplier,
                                        const TQsGeneralNames& names, TQsCRL& base, TQsCertificate* issuer,
                                        TQsCertificateStatus& status, TDateTime now) {
  if (!supplier) QsUtils::RaiseError(seInvalidInputArgs);
  TQsCRL* delta = Obtain(supplier, certificate, names, false);
  if (delta == nullptr) return;
  if (!IsCurrent(*delta, now)) {
    delta = Obtain(supplier, certificate, names, true);
    if (delta == nullptr) {
      status.Include(csCRLNotFound);
      return;
    }
  }
  if (!IsCurrent(*delta, now)) status.Include(csCRLIsNotValid);
  if (!base.HasSameScope(*delta)) status.Include(csCRLIsNotValid);
  if (issuer != nullptr) delta->CheckIssuer(*issuer, status);
  LookUp(*delta, certificate);
}
