// TQsSecurityOptions: defaults, copying and the small queries on the
// settings.
#include "tls/QsSecurityOptions.h"

#include "base/QsUtils.h"

// Builds, copies and queries the settings of a connection. Clone and Assign both end in AssignTo,
// whose memberwise copy shares the referenced objects, so a copy depends on their lifetime just as
// its source does.
TQsSecurityOptions::TQsSecurityOptions() {
  // The mask 0x7FF00F01 has bits 0, 8 to 11 and 20 to 30 set, so 16 groups start enabled.
  for (int bit = 0; bit < 32; ++bit)
    if (DefaultEnabledGroups & (std::uint32_t{1} << bit)) EnabledGroups.Include(static_cast<TQsKExNamedGroupType>(bit));
}

std::unique_ptr<TQsPersistent> TQsSecurityOptions::Clone() const {
  auto copy = std::make_unique<TQsSecurityOptions>();
  AssignTo(copy.get());
  return copy;
}

void TQsSecurityOptions::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsSecurityOptions*>(source);
  // A null source also ends here, because dynamic_cast of null gives null.
  if (!other) RaiseAssignError(source, this);
  other->AssignTo(this);
}

void TQsSecurityOptions::AssignTo(TQsPersistent* target) const {
  auto* other = dynamic_cast<TQsSecurityOptions*>(target);
  if (!other) RaiseAssignError(this, target);
  if (other == this) return;
  *other = *this;
}

void TQsSecurityOptions::SetCompression(TQsCompression value) {
  if (value == csRequired) QsUtils::RaiseError(seInvalidCompressionAlgorithm);
  // csAllowed is stored as csNone too, so a later GetCompression cannot tell which was asked for.
  Compression = csNone;
}

TQsCertificateStatus TQsSecurityOptions::ToleratedStatuses() const {
  TQsCertificateStatus result;
  if (IgnoreRemoteCertificateValidity) {
    result.Include(csOtherError);
    result.Include(csExpired);
  }
  if (IgnoreRemoteCertificateConstraints) {
    result.Include(csInvalidBasicConstraints);
    result.Include(csInvalidKeyUsage);
  }
  if (IgnoreRemoteCertificateInsecurity) result.Include(csInsecureSignature);
  return result;
}

bool TQsSecurityOptions::IsGroupEnabled(TQsKExNamedGroupType group) const { return EnabledGroups.Contains(group); }

void TQsSecurityOptions::CapTicketLifetime() {
  // A lifetime of 1000000 becomes 604800; zero and negative values pass unchanged.
  if (TicketLifetime > MaxTicketLifetime) TicketLifetime = MaxTicketLifetime;
}
