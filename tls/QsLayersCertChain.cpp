// TQsTLSCertificateChain and the system trust store.
#include "tls/QsLayersCertChain.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>

#include "base/QsFunctions.h"
#include "keys/QsVaultFileStorage.h"
#include "keys/QsVaultStorageLists.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "x509/QsVaultCertificateChain.h"
#include "x509/QsVaultStorageX509.h"

namespace {

// The system trust store; exists between module start and stop.
std::atomic<TQsFileStorage*> SystemStore{nullptr};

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

}  // namespace

TQsCertificateStatus TQsTLSCertificateChain::VerifyCertificateChain(std::vector<TQsCertificate*>& certificates,
                                                                    TQsSecurityOptions& options) {
  if (certificates.empty() || certificates[0] == nullptr) throw EQsError(seCertificateNotExists);
  TQsCertificate& leaf = *certificates[0];

  // Issuer order: the chain is leaf, its issuer, ...; a root the peer sent
  // ends the ordering without joining the chain.
  std::vector<TQsCertificate*> chain{&leaf};
  TQsCertificate* current = &leaf;
  if (options.SortRemoteCertificates) {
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
    current = chain.back();
  }

  // The cross-signed ISRG Root X1: its self-signed namesake in the trust
  // store anchors the chain instead.
  if (chain.size() > 1 && SameTextAscii(current->GetIssuer(), "DST Root CA X3") &&
      SameTextAscii(current->GetSubject(), "ISRG Root X1")) {
    chain.pop_back();
    current = chain.back();
  }

  TQsCertificateStatus status;
  if (chain.size() == 1 && chain[0]->GetIsSelfSigned()) {
    if (!options.TrustSelfSignedCertificate) status = TQsCertificateStatus{csOtherError, csUntrustedRoot};
  } else if (options.CACertificate != nullptr) {
    chain.push_back(options.CACertificate);
    status = TQsCertificateChain::Verify(options.OnObtainCRL, chain);
    chain.pop_back();
  } else {
    // The anchors are appended to the local chain only; the caller's list
    // is never changed beyond its order.
    const std::size_t received = chain.size();
    TQsCertificate* anchor = FindIssuer(QsLayersCertChain::SystemTrustStore(), *current);
    if (anchor != nullptr) {
      chain.push_back(anchor);
    } else if (options.TrustStorage != nullptr) {
      anchor = FindIssuer(*options.TrustStorage, *current);
      if (anchor != nullptr) {
        chain.push_back(anchor);
        if (!anchor->GetIsSelfSigned()) {
          TQsCertificate* root = FindIssuer(QsLayersCertChain::SystemTrustStore(), *anchor);
          if (root != nullptr) chain.push_back(root);
        }
      }
    }
    status = TQsCertificateChain::Verify(options.OnObtainCRL, chain);
    chain.resize(received);
  }

  // Host name: an IP address only against the SubjectAltName IP
  // addresses (RFC 6125 6.2.1); a DNS name against the SubjectAltName DNS
  // names, else the common name.
  if (!options.ExpectedHostName.empty()) {
    std::string addressText;
    const bool isAddress = IPAddressText(options.ExpectedHostName, addressText);
    bool anyDNSName = false;
    bool matched = false;
    TQsExtensions& extensions = leaf.GetExtensions();
    if (auto* altNames = extensions.Find<TQsCertSubjectAlternativeNameExtension>()) {
      for (int i = 0; i < altNames->GeneralNames.GetCount() && !matched; ++i) {
        const TQsGeneralName* name = altNames->GeneralNames.GetName(i);
        if (name == nullptr) continue;
        if (isAddress) {
          matched = SameTextAscii(name->Kind, "IPAddress") && SameTextAscii(name->Value, addressText);
        } else if (SameTextAscii(name->Kind, "DNSName")) {
          anyDNSName = true;
          matched = MatchHostName(options.ExpectedHostName, name->Value);
        }
      }
    }
    if (!isAddress && !anyDNSName)
      matched = MatchHostName(options.ExpectedHostName, leaf.GetSubjectName().GetValueByOId("2.5.4.3"));
    if (!matched) status.Include(csInvalidSubjectName);
  }

  TQsExtensions& extensions = leaf.GetExtensions();
  if (auto* keyUsage = extensions.Find<TQsCertKeyUsageExtension>()) {
    if (!keyUsage->KeyUsage.Contains(kfDigitalSignature)) status.Include(csInvalidKeyUsage);
  }
  // Extended key usage, critical or not, must name the purpose the peer
  // serves: a server's certificate (checked by a client) server
  // authentication, a client's (checked by a server) client authentication.
  if (auto* extendedKeyUsage = extensions.Find<TQsCertExtendedKeyUsageExtension>()) {
    const char* purpose = options.ConnectionEnd == ceClient ? "1.3.6.1.5.5.7.3.1" : "1.3.6.1.5.5.7.3.2";
    bool listed = false;
    for (int i = 0; i < extendedKeyUsage->Usages.GetCount() && !listed; ++i) {
      const TQsOId* usage = extendedKeyUsage->Usages.GetOId(i);
      listed = usage != nullptr && usage->GetValue() == purpose;
    }
    if (!listed) status.Include(csInvalidKeyUsage);
  }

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
void Initialize() {
  if (SystemStore.load(std::memory_order_acquire) != nullptr) return;
  try {
    auto store = std::make_unique<TQsFileStorage>();
    store->SetPath("/etc/ssl/certs");
    store->SetCertificateExt("0");
    QsVaultStorageX509::InstallX509Classes(*store);
    store->SetReadOnly(true);
    SystemStore.store(store.release(), std::memory_order_release);
  } catch (...) {
    // Without the store, chains find no system anchor (SystemTrustStore
    // raises "Internal Error" when asked).
  }
}

void Finalize() { delete SystemStore.exchange(nullptr, std::memory_order_acq_rel); }
}  // namespace

TQsStorage& SystemTrustStore() {
  TQsFileStorage* store = SystemStore.load(std::memory_order_acquire);
  if (store == nullptr) throw EQsError(seInternalError);
  return *store;
}

TModuleEntry ModuleEntry() { return {"QsLayersCertChain", &Initialize, &Finalize}; }

}  // namespace QsLayersCertChain
