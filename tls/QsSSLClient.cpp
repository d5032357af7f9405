// The TLS client component, its settings objects and the engine the
// transport layer reaches it through.
#include "tls/QsSSLClient.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/QsUtils.h"
#include "keys/store/QsVaultStorage.h"
#include "keys/store/QsVaultStorageLists.h"
#include "rtl/FormatSettings.h"
#include "tls/QsThread.h"
#include "net/QsHttp.h"
#include "x509/QsVaultCRLList.h"

namespace {

// Downloads a CRL with the HTTP client, through the client's proxy (an
// empty host name: none) and within its time-out.
TQsCRLFetch MakeCRLFetch(const TProxyOptions& options, int timeoutSeconds) {
  // Stays null without a proxy host. The returned function holds a share of it, so the raw pointer
  // given to Download stays valid for as long as the function exists, even after options changes
  // or goes away.
  std::shared_ptr<TQsWebProxy> proxy;
  if (!options.Hostname.empty()) {
    proxy = std::make_shared<TQsWebProxy>();
    proxy->Address = options.Hostname;
    proxy->Port = options.Port;
    proxy->SocksVersion = options.SocksVersion;
    TQsNetworkCredential credentials;
    credentials.UserName = options.Username;
    credentials.Password = options.Password;
    proxy->SetCredentials(credentials);
  }
  return [proxy, timeoutSeconds](const std::string& url, TStream& body) {
    QsHttp::Download(url, body, proxy.get(), timeoutSeconds);
  };
}

}  // namespace

// ---------------------------------------------------------------- default suites

namespace {

// The order matters: FillDefaultCipherSuites adds the entries in this sequence, and the short list
// is simply the first ShortSuiteCount of them. The first eleven are GCM and ChaCha20-Poly1305
// suites, ending with caDHE_RSA_AES_128_GCM_SHA256; the CBC suites start at the twelfth. Inserting
// or moving an entry near that border changes what the short list contains, so adjust
// ShortSuiteCount with it.
const TQsSSLCipherAlgorithm DefaultSuites[] = {
    caAES_256_GCM_SHA384,
    caAES_128_GCM_SHA256,
    caCHACHA20_POLY1305_SHA256,
    caECDHE_RSA_AES_256_GCM_SHA384,
    caECDHE_RSA_AES_128_GCM_SHA256,
    caECDHE_RSA_CHACHA20_POLY1305_SHA256,
    caECDHE_ECDSA_AES_256_GCM_SHA384,
    caECDHE_ECDSA_AES_128_GCM_SHA256,
    caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
    caDHE_RSA_AES_256_GCM_SHA384,
    caDHE_RSA_AES_128_GCM_SHA256,
    caECDHE_RSA_AES_256_CBC_SHA,
    caECDHE_RSA_AES_128_CBC_SHA,
    caECDHE_RSA_AES_256_CBC_SHA384,
    caECDHE_RSA_AES_128_CBC_SHA256,
    caECDHE_RSA_3DES_168_CBC_SHA,
    caECDHE_ECDSA_AES_256_CBC_SHA,
    caECDHE_ECDSA_AES_128_CBC_SHA,
    caECDHE_ECDSA_AES_256_CBC_SHA384,
    caECDHE_ECDSA_AES_128_CBC_SHA256,
    caECDHE_ECDSA_3DES_168_CBC_SHA,
    caDHE_RSA_AES_256_CBC_SHA,
    caDHE_RSA_AES_128_CBC_SHA,
    caDHE_RSA_AES_256_CBC_SHA256,
    caDHE_RSA_AES_128_CBC_SHA256,
    caDHE_RSA_3DES_168_CBC_SHA,
    caRSA_AES_256_GCM_SHA384,
    caRSA_AES_128_GCM_SHA256,
    caRSA_AES_256_CBC_SHA,
    caRSA_AES_128_CBC_SHA,
    caRSA_AES_256_CBC_SHA256,
    caRSA_AES_128_CBC_SHA256,
    caRSA_3DES_168_CBC_SHA,
};
// Follows the table by itself, 33 at present, so that the full list and IsDefaultCipherSuites need
// no change when a suite is added.
constexpr int DefaultSuiteCount = static_cast<int>(sizeof(DefaultSuites) / sizeof(DefaultSuites[0]));
constexpr int ShortSuiteCount = 11;

// A 32-bit signed int holds at most 2147483647: 2147483 * 1000 = 2147483000 still fits, while
// 2147484 * 1000 would overflow. BuildSecurityOptions treats a longer time-out as no limit instead
// of multiplying it.
constexpr std::int32_t MaxTimeoutSeconds = 2147483;  // the largest that fits in milliseconds

// Whether name is an IPv4 or IPv6 address literal (IPv6 possibly in
// brackets); its octets go to address.
bool ParseIPLiteral(std::string name, TBytes& address) {
  // The size test leaves "[]" as it is, so an empty name is never cut out of it; inet_pton then
  // refuses it. The parameter is taken by value because it is shortened here.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // Sized for the larger of the two forms, the 16 octets of IPv6; an IPv4 result fills the first
  // four. On failure address is left as the caller passed it.
  unsigned char buffer[16];
  if (inet_pton(AF_INET, name.c_str(), buffer) == 1) {
    address.assign(buffer, buffer + 4);
    return true;
  }
  if (inet_pton(AF_INET6, name.c_str(), buffer) == 1) {
    address.assign(buffer, buffer + 16);
    return true;
  }
  return false;
}

bool IsIPLiteral(const std::string& name) {
  TBytes address;
  return ParseIPLiteral(name, address);
}

// The option flags built on this have no storage of their own: an option is on exactly while its
// extension is in the list.
template <class T>
bool HasExtension(const TTLSHelloExtensions& list) {
  return list.Find<T>() != nullptr;
}

// Switching on keeps an extension that is already there, so its content, such as a session ticket
// or a chosen set of signature algorithms, survives a repeated true. Switching off removes the
// extension together with that content. make supplies an instance with default content where an
// empty one is not enough.
template <class T>
void SetExtension(TTLSHelloExtensions& list, bool value, std::unique_ptr<T> (*make)() = nullptr) {
  if (value) {
    if (list.Find<T>() != nullptr) return;
    if (make != nullptr)
      list.Add(make());
    else
      list.Add(std::make_unique<T>());
  } else {
    list.Remove<T>();
  }
}

}  // namespace

namespace QsSSLClient {

// Replaces the whole content of suites. The list is cleared and refilled inside one update
// bracket, and EndUpdate runs on the failing path too, because a bracket left open would leave the
// list in its updating state.
void FillDefaultCipherSuites(TQsSSLCipherSuites& suites, bool shortList) {
  const int count = shortList ? ShortSuiteCount : DefaultSuiteCount;
  suites.BeginUpdate();
  try {
    suites.Clear();
    for (int i = 0; i < count; ++i) suites.Add(DefaultSuites[i]);
  } catch (...) {
    suites.EndUpdate();
    throw;
  }
  suites.EndUpdate();
}

// Compares position by position, so the same suites in another order are not the default. The
// short list is not either: its 11 entries already fail the count test.
bool IsDefaultCipherSuites(const TQsSSLCipherSuites& suites) {
  if (suites.GetCount() != DefaultSuiteCount) return false;
  for (int i = 0; i < DefaultSuiteCount; ++i)
    if (suites.GetItem(i)->GetCipherAlgorithm() != DefaultSuites[i]) return false;
  return true;
}

// Shared by the constructors of the client and of the options object, so both start from the same
// set. An application that wants spTls13 has to put it into Protocols itself.
TQsSSLProtocols DefaultProtocols() { return TQsSSLProtocols{spTls11, spTls12}; }

}  // namespace QsSSLClient

// ---------------------------------------------------------------- TQsSSLSecurityOptions

TQsSSLSecurityOptions::TQsSSLSecurityOptions(TQsSSLClient* client)
    : Extensions(client != nullptr ? client->ClientHelloExtensions.get() : nullptr) {
  // A null client gives a null Extensions above, which Init turns into seInvalidInputArgs. The
  // list is borrowed, not owned: it has to outlive this object.
  Init();
}

TQsSSLSecurityOptions::TQsSSLSecurityOptions(TTLSHelloExtensions* extensions) : Extensions(extensions) { Init(); }

// Runs from both constructors and writes into the borrowed list at once, so creating the options
// object already changes the hello extensions. Session resumption is not switched on here;
// SetSession does that when it has a session to offer.
void TQsSSLSecurityOptions::Init() {
  if (Extensions == nullptr) throw EQsError(seInvalidInputArgs);
  SetUseExtendedMasterSecret(true);
  SetUseSecureRenegotiation(true);
  SetUseSignatureAlgorithmsExtension(true);
}

void TQsSSLSecurityOptions::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsSSLSecurityOptions*>(source);
  // A null source also ends here, since the cast of null gives null. The code below relies on
  // RaiseAssignError not returning.
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  // These four go through the setters because they live in the extension lists: the target's own
  // list gains or loses the extension, and the Extensions pointer itself stays. The remaining
  // settings are plain fields.
  SetUseExtendedMasterSecret(other->GetUseExtendedMasterSecret());
  SetUseSecureSessionResumption(other->GetUseSecureSessionResumption());
  SetUseSecureRenegotiation(other->GetUseSecureRenegotiation());
  SetUseSignatureAlgorithmsExtension(other->GetUseSignatureAlgorithmsExtension());
  AllowLoadCRLByHttp = other->AllowLoadCRLByHttp;
  DisableCRLValidation = other->DisableCRLValidation;
  IgnoreServerCertificateConstraints = other->IgnoreServerCertificateConstraints;
  IgnoreServerCertificateInsecurity = other->IgnoreServerCertificateInsecurity;
  IgnoreServerCertificateValidity = other->IgnoreServerCertificateValidity;
  TrustSelfSignedCertificate = other->TrustSelfSignedCertificate;
  TrustServerCertificate = other->TrustServerCertificate;
  TrustStorageCertificates = other->TrustStorageCertificates;
  UseClientInitiatedRenegotiation = other->UseClientInitiatedRenegotiation;
  ServerName = other->ServerName;
}

bool TQsSSLSecurityOptions::GetUseExtendedMasterSecret() const {
  return HasExtension<TTLSExtendedMasterSecretExtension>(*Extensions);
}
void TQsSSLSecurityOptions::SetUseExtendedMasterSecret(bool value) {
  SetExtension<TTLSExtendedMasterSecretExtension>(*Extensions, value);
}
bool TQsSSLSecurityOptions::GetUseSecureSessionResumption() const {
  return HasExtension<TTLSSessionTicketExtension>(*Extensions);
}
void TQsSSLSecurityOptions::SetUseSecureSessionResumption(bool value) {
  SetExtension<TTLSSessionTicketExtension>(*Extensions, value);
}
bool TQsSSLSecurityOptions::GetUseSecureRenegotiation() const {
  return HasExtension<TTLSRenegotiationIndicationExtension>(*Extensions);
}
void TQsSSLSecurityOptions::SetUseSecureRenegotiation(bool value) {
  SetExtension<TTLSRenegotiationIndicationExtension>(*Extensions, value);
}
bool TQsSSLSecurityOptions::GetUseSignatureAlgorithmsExtension() const {
  return HasExtension<TTLSSignatureAlgorithmsExtension>(*Extensions);
}
void TQsSSLSecurityOptions::SetUseSignatureAlgorithmsExtension(bool value) {
  // This extension needs content to be of use, so it is made by CreateDefault rather than by its
  // plain constructor. A list of algorithms the application has already set is kept.
  SetExtension<TTLSSignatureAlgorithmsExtension>(*Extensions, value, &TTLSSignatureAlgorithmsExtension::CreateDefault);
}

// ---------------------------------------------------------------- TQsSSLClientOptions

TQsSSLClientOptions::TQsSSLClientOptions()
    : Protocols(QsSSLClient::DefaultProtocols()),
      CipherSuites(std::make_unique<TQsSSLCipherSuites>(nullptr)),
      ClientHelloExtensions(std::make_unique<TTLSHelloExtensions>()) {
  QsSSLClient::FillDefaultCipherSuites(*CipherSuites);
}

// The copy gets its own suite and extension lists, but Storage is copied as a pointer: both
// objects refer to the same storage.
std::unique_ptr<IQsSSLClientOptions> TQsSSLClientOptions::Clone() const {
  auto copy = std::make_unique<TQsSSLClientOptions>();
  copy->Assign(*this);
  return copy;
}

void TQsSSLClientOptions::Assign(const IQsSSLClientOptions& source) {
  const auto* other = dynamic_cast<const TQsSSLClientOptions*>(&source);
  // Another implementation of the interface cannot be read here and is refused before a field
  // changes.
  if (other == nullptr) TQsPersistent::RaiseAssignError(&source, this);
  if (other == this) return;
  CipherSuites->Assign(*other->CipherSuites);
  Protocols = other->Protocols;
  Storage = other->Storage;
  ClientCertificateName = other->ClientCertificateName;
  CACertificateName = other->CACertificateName;
  AllowLoadCRLByHttp = other->AllowLoadCRLByHttp;
  DisableCRLValidation = other->DisableCRLValidation;
  IgnoreServerCertificateConstraints = other->IgnoreServerCertificateConstraints;
  IgnoreServerCertificateInsecurity = other->IgnoreServerCertificateInsecurity;
  IgnoreServerCertificateValidity = other->IgnoreServerCertificateValidity;
  TrustSelfSignedCertificate = other->TrustSelfSignedCertificate;
  TrustServerCertificate = other->TrustServerCertificate;
  TrustStorageCertificates = other->TrustStorageCertificates;
  UseClientInitiatedRenegotiation = other->UseClientInitiatedRenegotiation;
  OnServerCertificateValidation = other->OnServerCertificateValidation;
  OnObtainCRL = other->OnObtainCRL;
  ServerName = other->ServerName;
  UseSecureSessionResumption = other->UseSecureSessionResumption;
  DisableInsertEmptyFragment = other->DisableInsertEmptyFragment;
  ClientHelloExtensions->Assign(*other->ClientHelloExtensions);
}

// Sets three flags as one switch. Passing false also clears the validity and constraints flags
// that may have been set one by one; IgnoreServerCertificateInsecurity is left alone in both
// cases.
void TQsSSLClientOptions::SetTrustServerCertificate(bool value) {
  IgnoreServerCertificateValidity = value;
  IgnoreServerCertificateConstraints = value;
  TrustServerCertificate = value;
}

// A reference may point at a session that belongs to a connection and ends with it. The clone
// therefore takes a full copy into Owned and points at that, so it can be kept after the
// connection is gone. A reference without a session gives a clone without one.
std::unique_ptr<IQsSSLSessionInfo> TQsSSLSessionRef::Clone() const {
  auto copy = std::make_unique<TQsSSLSessionRef>();
  if (Session != nullptr) {
    copy->Owned = std::make_unique<TQsSSLSessionInfo>();
    copy->Owned->Assign(Session);
    copy->Session = copy->Owned.get();
  }
  return copy;
}

bool TQsSSLClientOptions::Equals(const IQsSSLClientOptions& source) const {
  const auto* other = dynamic_cast<const TQsSSLClientOptions*>(&source);
  if (other == nullptr) return false;
  if (other == this) return true;
  // Handlers are not compared, so two distinct objects are unequal as soon as one of them has a
  // handler, even if one was cloned from the other. An object still equals itself, because
  // identity is tested first.
  if (OnServerCertificateValidation || OnObtainCRL || other->OnServerCertificateValidation || other->OnObtainCRL)
    return false;
  // The suites are compared as sequences: the same algorithms in another order make the options
  // different.
  std::vector<TQsSSLCipherAlgorithm> mine, theirs;
  CipherSuites->GetCipherAlgorithms(mine);
  other->CipherSuites->GetCipherAlgorithms(theirs);
  return mine == theirs && Protocols == other->Protocols && Storage == other->Storage &&
         ClientCertificateName == other->ClientCertificateName && CACertificateName == other->CACertificateName &&
         AllowLoadCRLByHttp == other->AllowLoadCRLByHttp && DisableCRLValidation == other->DisableCRLValidation &&
         IgnoreServerCertificateConstraints == other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == other->IgnoreServerCertificateInsecurity &&
         IgnoreServerCertificateValidity == other->IgnoreServerCertificateValidity &&
         TrustSelfSignedCertificate == other->TrustSelfSignedCertificate &&
         TrustServerCertificate == other->TrustServerCertificate &&
         TrustStorageCertificates == other->TrustStorageCertificates &&
         UseClientInitiatedRenegotiation == other->UseClientInitiatedRenegotiation && ServerName == other->ServerName &&
         UseSecureSessionResumption == other->UseSecureSessionResumption &&
         DisableInsertEmptyFragment == other->DisableInsertEmptyFragment;
}

// ---------------------------------------------------------------- TQsSSLClient: life

TQsSSLClient::TQsSSLClient()
    : ProxyOptions(std::make_unique<TProxyOptions>()),
      HttpOptions(std::make_unique<THttpOptions>()),
      ClientHelloExtensions(std::make_unique<TTLSHelloExtensions>()),
      ServerHelloExtensions(std::make_unique<TTLSHelloExtensions>()),
      CipherSuites(std::make_unique<TQsSSLCipherSuites>(this)),
      Protocols(QsSSLClient::DefaultProtocols()) {
  // The HTTP options are given this very proxy object, so later changes made by SetProxyOptions,
  // which assigns into it, are seen there as well. It must not be replaced by a new object without
  // repeating this call.
  HttpOptions->SetProxyOptions(ProxyOptions.get());
  QsSSLClient::FillDefaultCipherSuites(*CipherSuites);
  // Guards edits made directly on the suite list, which do not pass through SetCipherSuites:
  // changing it while the connection is secure raises seClientOpened.
  CipherSuites->OnChanged = [this](TQsCollection*) { CheckInactiveSecure(); };
  // Created last, in the body, because its constructor reads ClientHelloExtensions from this
  // client and fails on a null list.
  SecurityOptions = std::make_unique<TQsSSLSecurityOptions>(this);
}

TQsSSLClient::~TQsSSLClient() {
  // Closing may throw, also from an application's disconnect handler, and an exception leaving a
  // destructor would end the program. ReleaseConnection still runs afterwards, so that no queued
  // notification can reach the destroyed object.
  try {
    DoDisconnect();
  } catch (...) {
  }
  ReleaseConnection();
}

void TQsSSLClient::ReleaseConnection() {
  {
    // The lock is held just for setting the flag. RemoveAsyncEvent below waits for a running
    // notification, and one that reaches DataArrived needs this lock; holding it across the wait
    // could block both for good.
    std::lock_guard<std::mutex> guard(NotifyLock);
    NotifyHeld = true;
  }
  // No notification is queued from here on; a queued one is withdrawn and a
  // running one (which may read through the connection) is waited for.
  RemoveAsyncEvent(&TQsSSLClient::AsyncReceiveProc, this);
  // Done while NotifyHeld is still set: data arriving as the connection is torn down queues
  // nothing for it.
  Connection.reset();
  std::lock_guard<std::mutex> guard(NotifyLock);
  // Lifts the hold so that the next connection can notify again.
  NotifyHeld = false;
}

void TQsSSLClient::AssignTo(TQsSSLClient& target) const {
  // Goes through the target's setters, so its own state checks apply: a setting it cannot change
  // in its present state raises an error, and the settings before that one are already copied.
  // Event handlers and a saved session are not transferred. A different Storage closes the
  // target's connection.
  if (&target == this) return;
  target.SetBindAddress(BindAddress);
  target.SetHostName(HostName);
  target.SetPort(Port);
  target.SetTimeout(Timeout);
  target.SetIPVersion(IPVersion);
  target.SetCipherSuites(*CipherSuites);
  target.SetCompression(Compression);
  target.SetProtocols(Protocols);
  target.SetDisableInsertEmptyFragment(DisableInsertEmptyFragment);
  target.SetDisableCloseSocketOnShutdownAlert(DisableCloseSocketOnShutdownAlert);
  target.SetMinDHEKeyLength(MinDHEKeyLength);
  target.SetEventsCallMode(EventsCallMode);
  target.SetStorage(Storage);
  target.SetCertName(CertName);
  target.SetCACertName(CACertName);
  target.SetHttpOptions(*HttpOptions);
  target.SetProxyOptions(*ProxyOptions);
  target.SetSecurityOptions(*SecurityOptions);
}

void TQsSSLClient::Loaded() {
  // Has to be cleared before SetConnectedEx, which would otherwise just record the request again.
  // ConnectAfterLoading is likewise reset first, so a connect that throws does not leave the
  // request standing.
  Loading = false;
  const bool connect = ConnectAfterLoading;
  ConnectAfterLoading = false;
  if (connect) SetConnectedEx(true, nullptr);
}

void TQsSSLClient::Notification(const TObject* component, bool removing) {
  // The storage is about to go away. SetStorage closes the connection before dropping the pointer,
  // since the handshake options may refer to the storage and its certificates.
  if (removing && component != nullptr && component == Storage) SetStorage(nullptr);
}

// ---------------------------------------------------------------- setters

void TQsSSLClient::CheckInactive() const {
  if (Connection && Connection->IsConnected()) throw EQsError(seClientOpened);
}

void TQsSSLClient::CheckInactiveSecure() {
  // Weaker than CheckInactive: an open but still plain connection passes. The TLS settings are
  // read when SetIsSecure(true) builds the options, so they may change until then, whereas the
  // host, port and proxy are already used by the connect.
  if (GetConnected() && GetIsSecure()) throw EQsError(seClientOpened);
}

void TQsSSLClient::SetBindAddress(const std::string& value) {
  ChangeWhileClosed(BindAddress, TrimStr(value));
}

void TQsSSLClient::SetHostName(const std::string& value) {
  ChangeWhileClosed(HostName, TrimStr(value));
}

void TQsSSLClient::SetPort(int value) {
  ChangeWhileClosed(Port, value);
}

void TQsSSLClient::SetTimeout(int seconds) {
  // Allowed at any moment and passed on to an existing connection. The handshake options get their
  // own value in milliseconds when SetIsSecure builds them.
  Timeout = seconds;
  if (Connection) Connection->SetTimeout(seconds);
}

void TQsSSLClient::SetIPVersion(TIPVersion value) {
  ChangeWhileClosed(IPVersion, value);
}

void TQsSSLClient::SetHttpOptions(const THttpOptions& value) {
  CheckInactive();
  HttpOptions->Assign(value);
}

void TQsSSLClient::SetProxyOptions(const TProxyOptions& value) {
  CheckInactive();
  ProxyOptions->Assign(value);
}

void TQsSSLClient::SetSecurityOptions(const TQsSSLSecurityOptions& value) {
  CheckInactiveSecure();
  SecurityOptions->Assign(&value);
}

void TQsSSLClient::SetCipherSuites(const TQsSSLCipherSuites& value) {
  if (&value == CipherSuites.get()) return;
  // Checked before Assign, so that a refused call leaves the list untouched instead of failing
  // from the change notification halfway through.
  CheckInactiveSecure();
  CipherSuites->Assign(value);
}

void TQsSSLClient::SetCompression(TQsCompression value) {
  ChangeWhilePlain(Compression, value);
}

void TQsSSLClient::SetProtocols(TQsSSLProtocols value) {
  ChangeWhilePlain(Protocols, value);
}

void TQsSSLClient::SetDisableInsertEmptyFragment(bool value) {
  ChangeWhilePlain(DisableInsertEmptyFragment, value);
}

void TQsSSLClient::SetDisableCloseSocketOnShutdownAlert(bool value) {
  DisableCloseSocketOnShutdownAlert = value;
  // Can be switched during a secure session, so it is also written into the options the connection
  // is using, not just kept for the next handshake.
  if (Connection) Connection->GetOptions().DisableCloseSocketOnShutdownAlert = value;
}

void TQsSSLClient::SetStorage(TQsStorage* value) {
  if (value == Storage) return;
  // Closes first, while the old storage still exists: the connection's options may hold its
  // certificates and the storage itself as trust store. Without an open connection this does
  // nothing, and setting the same storage again returns above without disconnecting.
  SetConnectedEx(false, nullptr);
  Storage = value;
}

void TQsSSLClient::SetCertName(const std::string& value) {
  ChangeWhilePlain(CertName, value);
}

void TQsSSLClient::SetCACertName(const std::string& value) {
  ChangeWhilePlain(CACertName, value);
}

void TQsSSLClient::SetEventsCallMode(TQsEventCallMode value) {
  ChangeWhileClosed(EventsCallMode, value);
}

void TQsSSLClient::SetMinDHEKeyLength(int value) {
  ChangeWhilePlain(MinDHEKeyLength, value);
}

void TQsSSLClient::SetOnAsyncReceive(TQsNotifyEvent handler) {
  // The connect methods start the event processor only if a handler is set at that time. A handler
  // added to an open connection has to start it here. Tested before the move below, which empties
  // handler.
  if (handler && EventsCallMode == ecAsynchronous && GetConnected()) StartAsyncEventProcessor();
  OnAsyncReceive = std::move(handler);
  // The connection carries a hook just while there is a handler; clearing the handler removes it.
  // The hook calls DataArrived, which reads OnAsyncReceive afresh, so replacing one handler by
  // another also works.
  if (Connection) {
    if (OnAsyncReceive)
      Connection->SetOnAsyncReceive([this](void*) { DataArrived(); });
    else
      Connection->SetOnAsyncReceive(nullptr);
  }
}

// ---------------------------------------------------------------- connecting

bool TQsSSLClient::GetConnected() { return Connection && Connection->IsConnected(); }

void TQsSSLClient::SetConnectedEx(bool value, TQsCancellationToken* token) {
  // While the component is being loaded its properties may not be complete yet. The request is
  // noted and carried out by Loaded.
  if (Loading && value) {
    ConnectAfterLoading = true;
    return;
  }
  // Asking for the present state raises no events.
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect(token);
    // Not reached when DoConnect throws. Its counterpart AfterDisconnect is not raised here but by
    // the hook set on the connection, so it follows the connection's own disconnect report.
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
  }
}

void TQsSSLClient::ConnectWithToken(TQsCancellationToken* token) {
  // With a plain connection already open this does nothing, and the call just adds TLS to it.
  SetConnectedEx(true, token);
  SetIsSecure(true);
}

void TQsSSLClient::StartEventProcessorIfNeeded() {
  if (EventsCallMode == ecAsynchronous && OnAsyncReceive) StartAsyncEventProcessor();
}

void TQsSSLClient::PrepareConnection(TCustomSecureConnection& connection) {
  connection.SetTimeout(Timeout);
  // An empty class leaves the connection with its own handshake layer. Each way of connecting
  // calls this before the connection is used.
  if (THandshakeLayerClass layerClass = HandshakeLayerClass()) connection.SetHandshakeLayerClass(std::move(layerClass));
}

void TQsSSLClient::DoConnect(TQsCancellationToken* token) {
  // The settings and certificates are checked before ReleaseConnection. A refused connect
  // therefore leaves the previous connection object in place, with its unread data and last error.
  if (HostName.empty()) throw EQsError(seWrongHostname);
  if (Port == 0) throw EQsError(seWrongPort);
  CheckCertificates();
  StartEventProcessorIfNeeded();
  ReleaseConnection();
  auto socket = std::make_unique<TSecureSocket>(HttpOptions.get(), ProxyOptions.get(), std::string(), HostName, Port,
                                                IPVersion);
  PrepareConnection(*socket);
  if (!BindAddress.empty()) socket->Bind(BindAddress);
  // If this throws, the local socket is destroyed and Connection stays empty, so the client
  // reports itself as not connected.
  socket->Connect(token);
  // Hooked once connected: a connect that fails or is cancelled closes a
  // transport that was never open, which is no disconnect to report.
  socket->SetOnDisconnect([this](void*) {
    if (AfterDisconnect) AfterDisconnect(this);
  });
  if (OnAsyncReceive) socket->SetOnAsyncReceive([this](void*) { DataArrived(); });
  Connection = std::move(socket);
}

void TQsSSLClient::DoDisconnect() {
  if (GetConnected()) {
    // The orderly end is a courtesy to the peer. If it fails, for example because the peer has
    // already gone, the connection must still be closed below.
    try {
      Connection->Shutdown();
    } catch (...) {
    }
  }
  // The object is closed but kept: Ready still lets the application read data that had arrived,
  // and GetLastError stays available. The next connect replaces it.
  if (Connection) Connection->Close();
}

// Takes over a transport supplied by the caller, so no host or port is required and no Connect is
// made. BeforeConnect and AfterConnect are not raised on this path.
void TQsSSLClient::ConnectVioPlain(std::unique_ptr<TJWVio> vio) {
  CheckCertificates();
  StartEventProcessorIfNeeded();
  ReleaseConnection();
  auto socket = std::make_unique<TSecureSocket>(std::move(vio));
  PrepareConnection(*socket);
  socket->SetOnDisconnect([this](void*) {
    if (AfterDisconnect) AfterDisconnect(this);
  });
  if (OnAsyncReceive) socket->SetOnAsyncReceive([this](void*) { DataArrived(); });
  Connection = std::move(socket);
}

void TQsSSLClient::ConnectVio(std::unique_ptr<TJWVio> vio) {
  // HostName is not needed to reach the peer here, but BuildSecurityOptions still takes the
  // expected certificate name from it or from ServerName; set one of them before this call.
  ConnectVioPlain(std::move(vio));
  SetIsSecure(true);
}

void TQsSSLClient::ConnectEvents(TSecureConnection::TReceiveDataEvent onReceiveDataFromSource,
                                 TSecureConnection::TSendDataEvent onSendDataToTarget) {
  CheckCertificates();
  StartEventProcessorIfNeeded();
  ReleaseConnection();
  auto connection = std::make_unique<TSecureConnection>();
  PrepareConnection(*connection);
  connection->SetOnDisconnect([this](void*) {
    if (AfterDisconnect) AfterDisconnect(this);
  });
  if (OnAsyncReceive) connection->SetOnAsyncReceive([this](void*) { DataArrived(); });
  // Both callbacks are the transport itself, so they are in place before Connect. The connection
  // is left plain; TLS starts with SetIsSecure(true).
  connection->OnReceiveDataFromSource = std::move(onReceiveDataFromSource);
  connection->OnSendDataToTarget = std::move(onSendDataToTarget);
  connection->Connect(nullptr);
  Connection = std::move(connection);
}

// ---------------------------------------------------------------- certificates

TQsCertificate* TQsSSLClient::FindCertificate(const std::string& name) {
  if (Storage == nullptr || name.empty()) return nullptr;
  TQsCustomStorageList* list = Storage->GetCertificates();
  // An unknown name and an item that is not a certificate both give null. The result belongs to
  // the storage and must not be kept beyond it.
  return list ? dynamic_cast<TQsCertificate*>(list->FindItem(name)) : nullptr;
}

void TQsSSLClient::CheckCertificates() {
  // Runs before each kind of connect, so that an unusable certificate is reported before the
  // previous connection is released. A configured name without a storage is an error.
  if (!CACertName.empty()) {
    if (Storage == nullptr) throw EQsError(seStorageNoSet);
    if (TQsCertificate* ca = FindCertificate(CACertName)) ca->CheckReady();
  }
  if (!CertName.empty()) {
    if (Storage == nullptr) throw EQsError(seStorageNoSet);
    if (TQsCertificate* own = FindCertificate(CertName)) {
      own->CheckReady();
      // Client authentication signs with the private key, so a certificate holding just the public
      // part cannot serve.
      if (!own->GetKey().GetIsPrivate()) throw EQsError(seCertificateMustBePrivate);
    }
  }
}

void TQsSSLClient::ChooseClientCertificate(const TQsDistinguishedNameList* issuers,
                                           std::vector<TQsCertificate*>& certificates) {
  if (Storage == nullptr) return;
  // A configured name is decisive: if that certificate is missing or has no private key, nothing
  // is offered and the search by issuer is not tried.
  if (!CertName.empty()) {
    TQsCertificate* own = FindCertificate(CertName);
    if (own != nullptr && own->GetKey().GetIsPrivate()) certificates.push_back(own);
    return;
  }
  TQsCustomStorageList* list = Storage->GetCertificates();
  if (issuers == nullptr || list == nullptr) return;
  // The server's issuer order decides, not the storage order. With issuers A, B and a storage
  // holding first a certificate from B, then one from A, both with private keys, the second is
  // chosen because A is tried first. At most one certificate is added. The match is on the direct
  // issuer; no chain is followed.
  for (int i = 0; i < issuers->GetCount(); ++i) {
    const TQsDistinguishedName* issuer = issuers->GetName(i);
    for (int j = 0; j < list->GetCount(); ++j) {
      auto* candidate = dynamic_cast<TQsCertificate*>(list->GetItem(j));
      if (candidate == nullptr) continue;
      try {
        if (candidate->GetIssuerName().IsEqual(issuer) && candidate->GetKey().GetIsPrivate()) {
          certificates.push_back(candidate);
          return;
        }
      } catch (const Exception&) {
        // An item that cannot be decoded is no candidate.
      }
    }
  }
}

// ---------------------------------------------------------------- TLS

bool TQsSSLClient::GetIsSecure() { return Connection && Connection->GetIsSecure(); }

std::string TQsSSLClient::ExpectedServerName() const {
  return SecurityOptions->ServerName.empty() ? HostName : SecurityOptions->ServerName;
}

void TQsSSLClient::BuildSecurityOptions(TQsSecurityOptions& options) {
  // The name the server's certificate must carry: the configured server
  // name, else the host connected to. A DNS name is announced in
  // server_name (whose name the handshake then checks); an IP literal is
  // never sent there (RFC 6066 3) but is still checked.
  // A host name announced for an earlier connection is taken back first,
  // so that a changed HostName is never checked against the old one.
  const std::string name = ExpectedServerName();
  // Example: a connect to a.example adds that name and records it in AutoServerName. After
  // HostName becomes b.example, a.example is erased here and b.example added below. An extension
  // left without names is removed, so that a change to an IP literal does not announce an empty
  // list.
  if (auto* previous = ClientHelloExtensions->Find<TTLSServerNameExtension>(); previous && !AutoServerName.empty()) {
    std::vector<std::string>& names = previous->ServerNames;
    names.erase(std::remove(names.begin(), names.end(), AutoServerName), names.end());
    if (names.empty()) ClientHelloExtensions->Remove<TTLSServerNameExtension>();
  }
  AutoServerName.clear();
  if (!name.empty() && !IsIPLiteral(name)) {
    auto* serverName = ClientHelloExtensions->GetOrAdd<TTLSServerNameExtension>();
    std::vector<std::string>& names = serverName->ServerNames;
    // A name already in the list is neither added twice nor recorded as automatic: it was put
    // there by someone else and has to stay when HostName changes.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
      if (SecurityOptions->ServerName.empty()) AutoServerName = name;
    }
  }
  options.ExpectedHostName = name;

  options.Protocols = Protocols;
  // Flattened into plain algorithm values, in list order.
  CipherSuites->GetCipherAlgorithms(options.CipherSuites);
  options.SetCompression(Compression);

  options.IgnoreRemoteCertificateConstraints = SecurityOptions->IgnoreServerCertificateConstraints;
  options.IgnoreRemoteCertificateInsecurity = SecurityOptions->IgnoreServerCertificateInsecurity;
  options.IgnoreRemoteCertificateValidity = SecurityOptions->IgnoreServerCertificateValidity;
  options.TrustSelfSignedCertificate = SecurityOptions->TrustSelfSignedCertificate;
  options.TrustRemoteCertificate = SecurityOptions->TrustServerCertificate;
  options.UseClientInitiatedRenegotiation = SecurityOptions->UseClientInitiatedRenegotiation;

  // These are the client's own lists, passed as pointers, so they must outlive the connection's
  // use of them. HasSessionTicketExtension and AssignSession later look in ServerHelloExtensions
  // for the server's answer.
  options.ClientHelloExtensions = ClientHelloExtensions.get();
  options.ServerHelloExtensions = ServerHelloExtensions.get();

  options.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  options.DisableCloseSocketOnShutdownAlert = DisableCloseSocketOnShutdownAlert;
  options.MinDHEKeyLength = MinDHEKeyLength;
  // 0 means no limit, as for the connection's own time-out.
  options.TimeoutMs = Timeout == 0 || Timeout > MaxTimeoutSeconds ? TCustomSecureConnection::NoTimeout : Timeout * 1000;

  // Null when no session was set, which leaves a full handshake. Up to TLS 1.2 a saved session is
  // also marked as not resumable if resumption has been switched off since SetSession. TLS 1.3 is
  // left out because its resumption does not use the session_ticket extension behind that flag.
  options.SessionInfo = SavedSession.get();
  if (SavedSession && SavedSession->Protocol != spTls13 && !SecurityOptions->GetUseSecureSessionResumption())
    SavedSession->SetResumable(false);

  if (Storage != nullptr) {
    TQsCertificate* own = FindCertificate(CertName);
    // CheckCertificates tested this at connect time, but CertName may be changed while the
    // connection is still plain, so it is tested again before the handshake.
    if (own != nullptr && !own->GetKey().GetIsPrivate()) throw EQsError(seCertificateMustBePrivate);
    // Called when the server asks for a certificate; the choice is made then, since the accepted
    // issuers are not known before.
    options.OnCertificateRequest = [this](TObject*, const TQsDistinguishedNameList* issuers,
                                          std::vector<TQsCertificate*>& certificates) {
      ChooseClientCertificate(issuers, certificates);
    };
    options.CACertificate = FindCertificate(CACertName);
    if (SecurityOptions->TrustStorageCertificates) options.TrustStorage = Storage;
  }

  options.OnRemoteCertificateValidation = [this](TObject*, TQsCertificate* certificate,
                                                 const std::vector<TQsCertificate*>& list,
                                                 TQsCertificateStatus& errors) {
    // The handler is looked up at the time of the call, so one set after the options were built is
    // used too. errors is passed on by reference: what the handler changes in it is seen by the
    // caller.
    if (OnServerCertificateValidation) OnServerCertificateValidation(this, certificate, list, errors);
  };
  if (!SecurityOptions->DisableCRLValidation) {
    // With AllowLoadCRLByHttp a CRL named by an http distribution point is
    // downloaded by the HTTP client (through this client's proxy, within its
    // time-out) into a list that lives as long as these options (the CRLs
    // handed out stay valid for the handshake's checks); otherwise the
    // lookup falls through to the application's OnObtainCRL.
    auto downloaded = std::make_shared<TQsCRLList>();
    options.OnObtainCRL = [this, downloaded](TQsCertificate& certificate, const TQsGeneralNames& names,
                                             bool update, TQsCRL*& crl) {
      TQsCRLFetch fetch;
      // Built anew for each lookup from the current proxy and time-out settings. When downloading
      // is not allowed, fetch stays empty and the same setting is passed along with it.
      if (SecurityOptions->AllowLoadCRLByHttp) fetch = MakeCRLFetch(*ProxyOptions, Timeout);
      crl = QsCRLSource::FindOrDownloadCRL(certificate, downloaded.get(), nullptr,
                                           SecurityOptions->AllowLoadCRLByHttp, fetch, names, OnObtainCRL, update);
    };
  }
}

void TQsSSLClient::SetIsSecure(bool value) {
  if (!Connection) throw EQsError(seClientClosed);
  // Checked before the options are built, so repeating the present state neither touches the hello
  // extensions nor starts a handshake.
  if (value == Connection->GetIsSecure()) return;
  if (value) {
    TQsSecurityOptions options;
    BuildSecurityOptions(options);
    // The options have to be in place before SetSecure, which starts TLS with them. Leaving TLS
    // needs none.
    Connection->SetOptions(options);
  }
  Connection->SetSecure(value);
}

// Belongs to the connection: the pointer ends with it, at the latest when the next connect
// releases the connection. Clone the result of GetSessionInfo to keep a session longer.
TQsSSLSessionInfo* TQsSSLClient::GetSession() { return Connection ? Connection->GetSessionInfo() : nullptr; }

void TQsSSLClient::SetSession(const TQsSSLSessionInfo* info) {
  if (info == nullptr) throw EQsError(seInvalidInputArgs);
  // Refused before anything changes (the suites change below).
  CheckInactiveSecure();
  if (!SavedSession) SavedSession = std::make_unique<TQsSSLSessionInfo>();
  // The caller may pass the saved session itself; it is then kept as it is rather than assigned to
  // itself.
  if (info != SavedSession.get()) SavedSession->Assign(info);
  // An earlier BuildSecurityOptions may have marked the saved session as not resumable; setting it
  // again is a fresh wish to resume.
  SavedSession->SetResumable(true);
  CipherSuites->BeginUpdate();
  // A session can be resumed only with the parameters it was made with, so the client is narrowed
  // to them: one suite, one protocol, the same compression. The former lists are not restored
  // afterwards; an application that wants a wider offer later has to set them again.
  CipherSuites->Clear();
  CipherSuites->Add(info->CipherAlgorithm);
  CipherSuites->EndUpdate();
  Compression = info->Compression;
  Protocols = TQsSSLProtocols{info->Protocol};
  DisableInsertEmptyFragment = info->DisableInsertEmptyFragment;
  // TLS 1.3 offers its tickets as pre-shared keys, not in the session_ticket extension, so the
  // steps below do not apply. The session itself is handed over through options.SessionInfo.
  if (info->Protocol == spTls13) return;
  // Adds the extension if it is absent, which is why the search that follows expects to find it.
  SecurityOptions->SetUseSecureSessionResumption(true);
  auto* ticket = ClientHelloExtensions->Find<TTLSSessionTicketExtension>();
  if (ticket == nullptr) throw EQsError(seMissingExtension);
  // Without a ticket the extension is sent empty, which offers ticket support without resuming by
  // ticket. The assignment also clears a ticket left from an earlier session.
  ticket->Ticket = info->Tickets.GetCount() > 0 ? info->Tickets.GetItem(0)->Ticket : TBytes();
}

void TQsSSLClient::AssignSession(const TQsSSLClient* source) {
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  // GetSession is not a const method, hence the cast; the source is only read.
  auto* from = const_cast<TQsSSLClient*>(source);
  const TQsSSLSessionInfo* session = from->GetSession();
  if (session == nullptr) throw EQsError(seSourceConnectionNotSecure);
  // TLS 1.3 resumes by ticket alone, so one must have arrived, which can be some time after the
  // handshake. Earlier protocols can resume either by ticket, seen from the server's
  // session_ticket extension, or by a non-empty session ID.
  const bool resumable = session->Protocol == spTls13
                             ? session->Tickets.GetCount() > 0
                             : from->ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr ||
                                   !session->SessionID.empty();
  if (!resumable) throw EQsError(seSourceSessionTicketAbsent);
  SetSession(session);
}

const IQsSSLSessionInfo* TQsSSLClient::GetSessionInfo() {
  // The view is one member refreshed on each call, so a pointer returned earlier shows the newer
  // session after another call.
  SessionView.Session = GetSession();
  return SessionView.Session ? &SessionView : nullptr;
}

void TQsSSLClient::SetSessionInfo(const IQsSSLSessionInfo& info) {
  const auto* view = dynamic_cast<const TQsSSLSessionRef*>(&info);
  // A foreign implementation of the interface and a view without a session both become null here,
  // which SetSession refuses with seInvalidInputArgs.
  SetSession(view ? view->Session : nullptr);
}

bool TQsSSLClient::HasSessionTicketExtension() {
  return ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr;
}

const Exception* TQsSSLClient::GetLastError() { return Connection ? Connection->GetLastError() : nullptr; }

void TQsSSLClient::AssignOptions(const IQsSSLClientOptions& source) {
  const auto* options = dynamic_cast<const TQsSSLClientOptions*>(&source);
  if (options == nullptr) TQsPersistent::RaiseAssignError(&source, this);
  // Tested once ahead of the first change, so that a secure connection refuses the options as a
  // whole rather than after part of them has been applied.
  CheckInactiveSecure();
  SetCipherSuites(options->GetCipherSuites());
  SetProtocols(options->Protocols);
  // A storage other than the present one closes an open plain connection, so apply options before
  // connecting.
  SetStorage(options->Storage);
  SetCertName(options->ClientCertificateName);
  SetCACertName(options->CACertificateName);
  TQsSSLSecurityOptions& security = *SecurityOptions;
  security.AllowLoadCRLByHttp = options->AllowLoadCRLByHttp;
  security.DisableCRLValidation = options->DisableCRLValidation;
  security.IgnoreServerCertificateConstraints = options->IgnoreServerCertificateConstraints;
  security.IgnoreServerCertificateInsecurity = options->IgnoreServerCertificateInsecurity;
  security.IgnoreServerCertificateValidity = options->IgnoreServerCertificateValidity;
  security.TrustSelfSignedCertificate = options->TrustSelfSignedCertificate;
  security.TrustServerCertificate = options->TrustServerCertificate;
  security.TrustStorageCertificates = options->TrustStorageCertificates;
  security.UseClientInitiatedRenegotiation = options->UseClientInitiatedRenegotiation;
  security.ServerName = options->ServerName;
  // Works on ClientHelloExtensions through the setter, before the carried extensions are merged
  // below. An extension carried by the options therefore has the last word, even if this flag has
  // just removed its class.
  security.SetUseSecureSessionResumption(options->UseSecureSessionResumption);
  SetDisableInsertEmptyFragment(options->DisableInsertEmptyFragment);
  OnServerCertificateValidation = options->OnServerCertificateValidation;
  OnObtainCRL = options->OnObtainCRL;
  const TTLSHelloExtensions& carried = options->GetClientHelloExtensions();
  // A merge, not a replacement: an extension of the same class takes over the carried content, a
  // missing one is created, and the client's other extensions stay. For instance, a client with
  // extended_master_secret that is given options carrying server_name ends up with both.
  for (int i = 0; i < carried.GetCount(); ++i) {
    const TTLSHelloExtension* extension = carried.GetExtension(i);
    const int index = ClientHelloExtensions->IndexOfClass(extension->ClassType());
    TTLSHelloExtension* target = index >= 0 ? ClientHelloExtensions->GetExtension(index) : nullptr;
    if (target == nullptr) {
      std::unique_ptr<TTLSHelloExtension> created = extension->ClassType()->Create();
      // Taken before the move: ownership passes to the list, while the object stays where it is
      // and is filled through this pointer.
      target = created.get();
      ClientHelloExtensions->Add(std::move(created));
    }
    target->Assign(extension);
  }
}

void TQsSSLClient::Renegotiate() {
  // On a closed or plain connection this is silently ignored.
  if (GetConnected() && GetIsSecure()) Connection->Renegotiate();
}

// ---------------------------------------------------------------- data

bool TQsSSLClient::Ready() { return Connection && (Connection->IsConnected() || Connection->HasData()); }

int TQsSSLClient::ReadFull(TBytes& buffer, int offset, int count) {
  // The reading methods test Ready rather than GetConnected, so data received before the peer
  // closed can still be fetched. With nothing left they return 0 instead of raising an error.
  return Ready() ? Connection->ReceiveAll(buffer, offset, count) : 0;
}

int TQsSSLClient::ReadFull(std::uint8_t* buffer, int count) {
  return Ready() ? Connection->ReceiveAll(buffer, std::max(count, 0)) : 0;
}

int TQsSSLClient::ReadBuffer(TBytes& buffer, int offset, int count) {
  return Ready() ? Connection->Receive(buffer, offset, count) : 0;
}

int TQsSSLClient::ReadBuffer(std::uint8_t* buffer, int count) {
  // Straight into the caller's memory: a large count costs nothing until
  // bytes come.
  return Ready() ? Connection->Receive(buffer, std::max(count, 0)) : 0;
}

int TQsSSLClient::WriteBuffer(const TBytes& buffer, int offset, int count) {
  // Writing needs a live connection, unlike reading. A result of 0 on a closed one is not an
  // exception, so callers have to look at the returned count.
  return GetConnected() ? Connection->Send(buffer, offset, count) : 0;
}

int TQsSSLClient::WriteBuffer(const std::uint8_t* buffer, int count) {
  // A negative count would make an invalid range for the copy below, so it ends here together with
  // zero.
  if (count <= 0) return 0;
  const TBytes bytes(buffer, buffer + count);
  return WriteBuffer(bytes, 0, count);
}

bool TQsSSLClient::WaitForData(int timeoutMs) { return Ready() && Connection->WaitForData(timeoutMs); }

int TQsSSLClient::GetAvailable() { return Ready() ? Connection->GetAvailable() : 0; }

// ---------------------------------------------------------------- transport

bool TQsSSLClient::TrySetSocketOption(int level, int name, int value) {
  // A connection made by ConnectEvents has no socket, and the cast gives null for it as for no
  // connection. The result is then false; the address and port getters below answer with an empty
  // string or 0 in the same way.
  auto* socket = dynamic_cast<TSecureSocket*>(Connection.get());
  return socket != nullptr && GetConnected() && socket->SetSocketOption(level, name, value);
}

std::string TQsSSLClient::GetLocalAddress() {
  auto* socket = dynamic_cast<TSecureSocket*>(Connection.get());
  return socket ? socket->GetLocalAddress() : std::string();
}

int TQsSSLClient::GetLocalPort() {
  auto* socket = dynamic_cast<TSecureSocket*>(Connection.get());
  return socket ? socket->GetLocalPort() : 0;
}

std::string TQsSSLClient::GetRemoteAddress() {
  auto* socket = dynamic_cast<TSecureSocket*>(Connection.get());
  return socket ? socket->GetRemoteAddress() : std::string();
}

int TQsSSLClient::GetRemotePort() {
  auto* socket = dynamic_cast<TSecureSocket*>(Connection.get());
  return socket ? socket->GetRemotePort() : 0;
}

// ---------------------------------------------------------------- notifications

void TQsSSLClient::DataArrived() {
  if (!OnAsyncReceive) return;
  switch (EventsCallMode) {
    case ecAsynchronous: {
      // Started before the lock is taken, so that NotifyLock covers just the test and the post.
      StartAsyncEventProcessor();
      std::lock_guard<std::mutex> guard(NotifyLock);
      // Test and post happen under one lock. Either the post comes before ReleaseConnection sets
      // NotifyHeld, and is withdrawn there, or it finds the flag set and is dropped; an event for
      // a released connection cannot slip in between.
      if (!NotifyHeld) PostAsyncEvent(&TQsSSLClient::AsyncReceiveProc, this);
      break;
    }
    case ecSynchronous:
      TQsMainThread::Synchronize([this] { DoAsyncReceive(); });
      break;
    case ecDirectly:
      // Runs the handler on the thread that reported the data, which is why DoAsyncReceive lets
      // its exceptions through in this mode.
      DoAsyncReceive();
      break;
  }
}

// The queue takes a plain function and a pointer. ReleaseConnection withdraws events by this same
// pair, so both places must name the same function and object.
void TQsSSLClient::AsyncReceiveProc(void* client) { static_cast<TQsSSLClient*>(client)->DoAsyncReceive(); }

void TQsSSLClient::DoAsyncReceive() {
  // Works on a copy, so the handler may replace or clear OnAsyncReceive while it is running
  // without destroying the function being executed.
  TQsNotifyEvent handler = OnAsyncReceive;
  if (!handler) return;
  try {
    handler(this);
  } catch (const EAbort&) {
    // A silent abort ends the notification.
  } catch (const Exception& e) {
    if (OnAsyncError) OnAsyncError(this, &e);
    // Only in direct mode is there a caller to receive the error. In the other modes it ends with
    // OnAsyncError, as nothing above this call belongs to the receiving code.
    if (EventsCallMode == ecDirectly) throw;
  } catch (const std::exception& e) {
    // OnAsyncError takes an Exception, so the text of a standard exception is wrapped in one that
    // lives for the duration of the call. The rethrow below still passes on the original.
    const Exception copy(e.what());
    if (OnAsyncError) OnAsyncError(this, &copy);
    if (EventsCallMode == ecDirectly) throw;
  }
}

// ---------------------------------------------------------------- the engine

namespace {

// Lets the transport layer obtain clients and options through interfaces, without depending on
// this unit. Each call returns a new object owned by the caller.
class TQsTLSEngine : public IQsSSLEngine {
 public:
  std::unique_ptr<IQsSSLClient> CreateClient() override { return std::make_unique<TQsSSLClient>(); }
  std::unique_ptr<IQsSSLClientOptions> CreateOptions() override { return std::make_unique<TQsSSLClientOptions>(); }
};

// Has static lifetime because SetSSLEngine is given its address; the engine itself holds no state.
TQsTLSEngine Engine;

void RegisterEngine() { QsSSLEngine::SetSSLEngine(&Engine); }

void WithdrawEngine() {
  // Withdraws just its own registration: an engine that was set in the meantime stays in force.
  if (QsSSLEngine::GetSSLEngine() == &Engine) QsSSLEngine::SetSSLEngine(nullptr);
}

}  // namespace

namespace QsSSLClient {

// Registration does not happen by static initialisation but when the entry's first function is
// called; the second one undoes it.
TModuleEntry ModuleEntry() { return {"QsSSLClient", &RegisterEngine, &WithdrawEngine}; }

}  // namespace QsSSLClient
