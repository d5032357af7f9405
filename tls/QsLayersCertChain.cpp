// TQsTLSCertificateChain and the system trust store.
#include "tls/QsLayersCertChain.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include "base/QsFunctions.h"
#include "keys/store/QsVaultFileStorage.h"
#include "keys/store/QsVaultStorageLists.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "x509/QsVaultCertificateChain.h"
#include "x509/QsVaultStorageX509.h"

namespace {

// The system trust store: made by the module's start-up, freed by its
// finalisation, written by nothing else (before any caller runs and after
// the last one finished).
std::unique_ptr<TQsFileStorage> SystemStore;

// The labels of a DNS name without one trailing dot; false when a label is
// empty (or the name is).
bool SplitLabels(std::string name, std::vector<std::string>& labels) {
  labels.clear();
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty()) return false;
    labels.push_back(label);
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Whether name is an IPv4 or IPv6 address literal (IPv6 also in
// brackets); text: its octets as a GeneralName iPAddress value shows them
// (hexadecimal pairs joined by spaces).
bool IPAddressText(std::string name, std::string& text) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  unsigned char octets[16];
  std::size_t size = 0;
  if (inet_pton(AF_INET, name.c_str(), octets) == 1)
    size = 4;
  else if (inet_pton(AF_INET6, name.c_str(), octets) == 1)
    size = 16;
  else
    return false;
  text = QsFunctions::BytesToHexSep(TBytes(octets, octets + size), " ");
  return true;
}

// The certificate of store whose subject is certificate's issuer name. When
// several share that subject (key rollover), the one whose key verifies
// certificate; when none does, the first of them; nullptr when none.
// Items that cannot be loaded or decoded are passed over.
TQsCertificate* FindIssuer(TQsStorage& store, TQsCertificate& certificate) {
  TQsCustomStorageList* list = store.GetCertificates();
  if (list == nullptr) return nullptr;
  const TQsDistinguishedName& issuerName = certificate.GetIssuerName();
  TQsCertificate* first = nullptr;
  const int count = list->GetCount();
  for (int i = 0; i < count; ++i) {
    TQsCertificate* candidate = nullptr;
    try {
      candidate = dynamic_cast<TQsCertificate*>(list->GetItem(i));
      if (candidate == nullptr || !candidate->GetSubjectName().IsEqual(&issuerName)) continue;
    } catch (const Exception&) {
      continue;
    }
    if (first == nullptr) first = candidate;
    try {
      if (certificate.VerifySignature(*candidate)) return candidate;
    } catch (const Exception&) {
      // A key that cannot verify this signature is not the issuer's.
    }
  }
  return first;
}

bool IsSelfIssued(TQsCertificate& certificate) {
  return certificate.GetIssuerName().IsEqual(&certificate.GetSubjectName());
}

// The chain to verify, leaf first. Sorted: the received certificates are
// put in issuer order behind the leaf (the list itself reordered); a root
// the peer sent ends the ordering without joining the chain. Unsorted: the
// received certificates as they came. A cross-signed ISRG Root X1 at the
// end is dropped, so that its self-signed namesake in the trust store
// anchors the chain instead.
std::vector<TQsCertificate*> OrderChain(std::vector<TQsCertificate*>& certificates, bool sort) {
  TQsCertificate& leaf = *certificates[0];
  std::vector<TQsCertificate*> chain{&leaf};
  if (sort) {
    TQsCertificate* current = &leaf;
    if (!IsSelfIssued(leaf)) {
      for (std::size_t i = 1; i < certificates.size(); ++i) {
        std::size_t found = certificates.size();
        for (std::size_t j = i; j < certificates.size(); ++j) {
          if (certificates[j] != nullptr && certificates[j]->GetSubjectName().IsEqual(&current->GetIssuerName())) {
            found = j;
            break;
          }
        }
        if (found == certificates.size()) break;
        std::swap(certificates[i], certificates[found]);
        if (IsSelfIssued(*certificates[i])) break;
        chain.push_back(certificates[i]);
        current = certificates[i];
      }
    }
  } else {
    chain.clear();
    for (TQsCertificate* certificate : certificates)
      if (certificate != nullptr) chain.push_back(certificate);
  }
  TQsCertificate* last = chain.back();
  if (chain.size() > 1 && SameTextAscii(last->GetIssuer(), "DST Root CA X3") &&
      SameTextAscii(last->GetSubject(), "ISRG Root X1"))
    chain.pop_back();
  return chain;
}

// The chain's status up to a trusted anchor: a lone self-signed
// certificate is trusted only when the options say so; otherwise the
// options' CA certificate, or else the issuer of the chain's last
// certificate in the system trust store, or else in the options' trust
// storage (with its own root from the system store) anchors it. The
// anchors are appended to the chain for the check only.
TQsCertificateStatus VerifyToAnchor(std::vector<TQsCertificate*>& chain, TQsSecurityOptions& options) {
  if (chain.size() == 1 && chain[0]->GetIsSelfSigned()) {
    if (!options.TrustSelfSignedCertificate) return TQsCertificateStatus{csOtherError, csUntrustedRoot};
    return TQsCertificateStatus();
  }
  const std::size_t received = chain.size();
  if (options.CACertificate != nullptr) {
    chain.push_back(options.CACertificate);
  } else if (TQsCertificate* anchor = FindIssuer(QsLayersCertChain::SystemTrustStore(), *chain.back())) {
    chain.push_back(anchor);
  } else if (options.TrustStorage != nullptr) {
    anchor = FindIssuer(*options.TrustStorage, *chain.back());
    if (anchor != nullptr) {
      chain.push_back(anchor);
      if (!anchor->GetIsSelfSigned()) {
        TQsCertificate* root = FindIssuer(QsLayersCertChain::SystemTrustStore(), *anchor);
        if (root != nullptr) chain.push_back(root);
      }
    }
  }
  const TQsCertificateStatus status = TQsCertificateChain::Verify(options.OnObtainCRL, chain);
  chain.resize(received);
  return status;
}

// Whether the leaf is the host's: an IP address only against the
// SubjectAltName IP addresses (RFC 6125 6.2.1); a DNS name against the
// SubjectAltName DNS names, else the common name.
bool NamesHost(TQsCertificate& leaf, const std::string& host) {
  std::string addressText;
  const bool isAddress = IPAddressText(host, addressText);
  bool anyDNSName = false;
  if (auto* altNames = leaf.GetExtensions().Find<TQsCertSubjectAlternativeNameExtension>()) {
    for (int i = 0; i < altNames->GeneralNames.GetCount(); ++i) {
      const TQsGeneralName* name = altNames->GeneralNames.GetName(i);
      if (name == nullptr) continue;
      if (isAddress) {
        if (SameTextAscii(name->Kind, "IPAddress") && SameTextAscii(name->Value, addressText)) return true;
      } else if (SameTextAscii(name->Kind, "DNSName")) {
        anyDNSName = true;
        if (TQsTLSCertificateChain::MatchHostName(host, name->Value)) return true;
      }
    }
  }
  return !isAddress && !anyDNSName &&
         TQsTLSCertificateChain::MatchHostName(host, leaf.GetSubjectName().GetValueByOId("2.5.4.3"));
}

// Whether the leaf's key usage allows signing, and its extended key usage,
// critical or not, names the purpose the peer serves: a server's
// certificate (checked by a client) server authentication, a client's
// (checked by a server) client authentication.
bool UsageFits(TQsCertificate& leaf, const TQsSecurityOptions& options) {
  TQsExtensions& extensions = leaf.GetExtensions();
  if (auto* keyUsage = extensions.Find<TQsCertKeyUsageExtension>())
    if (!keyUsage->KeyUsage.Contains(kfDigitalSignature)) return false;
  if (auto* extendedKeyUsage = extensions.Find<TQsCertExtendedKeyUsageExtension>()) {
    const char* purpose = options.ConnectionEnd == ceClient ? "1.3.6.1.5.5.7.3.1" : "1.3.6.1.5.5.7.3.2";
    for (int i = 0; i < extendedKeyUsage->Usages.GetCount(); ++i) {
      const TQsOId* usage = extendedKeyUsage->Usages.GetOId(i);
      if (usage != nullptr && usage->GetValue() == purpose) return true;
    }
    return false;
  }
  return true;
}

}  // namespace

TQsCertificateStatus TQsTLSCertificateChain::VerifyCertificateChain(std::vector<TQsCertificate*>& certificates,
                                                                    TQsSecurityOptions& options) {
  if (certificates.empty() || certificates[0] == nullptr) throw EQsError(seCertificateNotExists);
  TQsCertificate& leaf = *certificates[0];
  std::vector<TQsCertificate*> chain = OrderChain(certificates, options.SortRemoteCertificates);
  TQsCertificateStatus status = VerifyToAnchor(chain, options);
  if (!options.ExpectedHostName.empty() && !NamesHost(leaf, options.ExpectedHostName))
    status.Include(csInvalidSubjectName);
  if (!UsageFits(leaf, options)) status.Include(csInvalidKeyUsage);
  if (options.OnRemoteCertificateValidation) options.OnRemoteCertificateValidation(nullptr, &leaf, chain, status);
  return status;
}

bool TQsTLSCertificateChain::MatchHostName(const std::string& hostName, const std::string& certificateName) {
  std::vector<std::string> host, pattern;
  if (!SplitLabels(hostName, host) || !SplitLabels(certificateName, pattern)) return false;
  if (host.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (i == 0 && pattern[0] == "*") {
      // A wildcard stands for one whole label and needs two labels after
      // it, so that it never covers a whole top-level domain ("*.com").
      if (pattern.size() < 3) return false;
      continue;
    }
    if (pattern[i].find('*') != std::string::npos) return false;
    if (!SameTextAscii(host[i], pattern[i])) return false;
  }
  return true;
}

namespace QsLayersCertChain {

namespace {
// A failure to make the store leaves the module's start-up, which reports
// it; a second start keeps the store. The folder is read on first use, not
// here.
void Initialize() {
  if (SystemStore) return;
  auto store = std::make_unique<TQsFileStorage>();
  store->SetPath("/etc/ssl/certs");
  store->SetCertificateExt("0");
  QsVaultStorageX509::InstallX509Classes(*store);
  store->SetReadOnly(true);
  SystemStore = std::move(store);
}

void Finalize() { SystemStore.reset(); }
}  // namespace

TQsStorage& SystemTrustStore() {
  if (!SystemStore) throw EQsError(seInternalError);
  return *SystemStore;
}

TModuleEntry ModuleEntry() { return {"QsLayersCertChain", &Initialize, &Finalize}; }

}  // namespace QsLayersCertChain
