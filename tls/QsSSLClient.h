// The TLS client component and its settings objects.
//
// TQsSSLClient opens a TLS client connection: it holds the connection
// settings as properties, opens the transport (a TSecureSocket over TCP,
// optionally through a proxy), switches TLS on over it by handing the
// secure connection one complete TQsSecurityOptions, and offers read,
// write, wait and shutdown operations. Data-arrival notifications run in
// one of three call modes: queued to the process-wide event processor
// (ecAsynchronous), on the host's main thread with the delivering thread
// waiting (ecSynchronous), or on the delivering thread (ecDirectly).
//
// TQsSSLSecurityOptions holds the client's certificate-checking and
// protocol flags, four of which live as extensions in the client's hello
// list. TQsSSLClientOptions carries the TLS settings of an HTTP-level
// request into a client. TQsSSLClientUtils puts a client on an open
// transport or on two user events.
//
// The transport layer reaches this engine only through net/QsSSLEngine.h:
// TQsSSLClient implements IQsSSLClient, TQsSSLClientOptions implements
// IQsSSLClientOptions, TQsSSLSessionRef presents a session as
// IQsSSLSessionInfo, and the module entry (QsSSLClient::ModuleEntry)
// registers the engine that makes them.
//
// There is no component framework here: "being read from a stream" is an
// explicit loading bracket (BeginLoading / Loaded), and the owner of a key
// storage that goes away tells the client through Notification.
//
// Guarantees:
// - A setting refused while connected (or while secure) raises
//   seClientOpened and changes nothing.
// - The peer certificate is always checked against a name when one is
//   known: the security options' ServerName, else the HostName connected
//   to (a DNS name is also announced in server_name; an IP literal is
//   only checked, against the certificate's IP address names).
// - A failed connect leaves no connection object.
// - Freeing a client withdraws its queued notifications first; none runs
//   afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/QsCLRExceptions.h"
#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "net/QsSSLEngine.h"
#include "net/QsVio.h"
#include "rtl/ModuleList.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsLayers.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSSLTypes.h"
#include "tls/QsSecureSocket.h"
#include "tls/QsSecurityOptions.h"

class TQsSSLClient;
class TQsStorage;

// Called after the server chain was checked; may change the status set.
using TQsServerCertificateValidationEvent =
    std::function<void(void* sender, TQsCertificate* remoteCertificate,
                       const std::vector<TQsCertificate*>& certificateList, TQsCertificateStatus& errors)>;

namespace QsSSLClient {

// Fills suites with the default order (33 suites; shortList: the first 11).
void FillDefaultCipherSuites(TQsSSLCipherSuites& suites, bool shortList = false);
// Same count as a freshly filled default list and the same suite at every
// index.
bool IsDefaultCipherSuites(const TQsSSLCipherSuites& suites);
// The protocols of a new client: TLS 1.1 and TLS 1.2.
TQsSSLProtocols DefaultProtocols();

// Start-up entry: registers the TLS engine with the transport layer (and
// withdraws it at finalisation). Cheap; raises nothing.
TModuleEntry ModuleEntry();

}  // namespace QsSSLClient

// The client's certificate-checking and protocol flags.
class TQsSSLSecurityOptions : public TQsPersistent {
 public:
  // Works on client's ClientHelloExtensions (client must not be null:
  // seInvalidInputArgs) and puts the three default extensions in:
  // extended_master_secret, renegotiation_info, signature_algorithms.
  explicit TQsSSLSecurityOptions(TQsSSLClient* client);
  // The same over a list of its own choosing (not owned; must outlive it).
  explicit TQsSSLSecurityOptions(TTLSHelloExtensions* extensions);

  // From another TQsSSLSecurityOptions: the four extension-backed flags
  // through the setters, the nine plain flags and ServerName.
  void Assign(const TQsPersistent* source) override;

  // Backed by the presence of their extension in the hello list: the
  // getter looks the class up (subclasses match), the setter adds one
  // (true, when absent) or removes the first (false).
  bool GetUseExtendedMasterSecret() const;
  void SetUseExtendedMasterSecret(bool value);
  bool GetUseSecureSessionResumption() const;
  void SetUseSecureSessionResumption(bool value);
  bool GetUseSecureRenegotiation() const;
  void SetUseSecureRenegotiation(bool value);
  bool GetUseSignatureAlgorithmsExtension() const;
  void SetUseSignatureAlgorithmsExtension(bool value);

  // A missing CRL may be downloaded over HTTP.
  bool AllowLoadCRLByHttp = true;
  // No revocation lookup.
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  // The server chain is not checked at all.
  bool TrustServerCertificate = false;
  // The client's Storage anchors server chains.
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  // The name to announce in server_name and to check the certificate
  // against; empty: the client's HostName (see TQsSSLClient).
  std::string ServerName;

 private:
  void Init();
  TTLSHelloExtensions* Extensions;  // not owned
};

// The TLS settings of an HTTP-level request's connection.
class TQsSSLClientOptions : public IQsSSLClientOptions {
 public:
  // Default suite order, an empty hello list, TLS 1.1 and 1.2,
  // AllowLoadCRLByHttp.
  TQsSSLClientOptions();

  std::unique_ptr<IQsSSLClientOptions> Clone() const override;
  // From another TQsSSLClientOptions: every setting, the events and the
  // extension list (cleared, then a copy of each). Another class:
  // seAssignError.
  void Assign(const IQsSSLClientOptions& source) override;
  // Equal suites, protocols, storage, certificate names, the nine flags,
  // ServerName, UseSecureSessionResumption and DisableInsertEmptyFragment;
  // options with a validation or CRL event are never equal to others (their
  // effect cannot be compared).
  bool Equals(const IQsSSLClientOptions& other) const override;
  // The request's host: ServerName.
  void SetHostName(const std::string& value) override { ServerName = value; }
  // IgnoreServerCertificateValidity, IgnoreServerCertificateConstraints and
  // TrustServerCertificate together.
  void SetTrustServerCertificate(bool value) override;

  // The suites are stored only when they differ from the default order.
  bool IsCipherSuitesStored() const { return !QsSSLClient::IsDefaultCipherSuites(*CipherSuites); }
  TQsSSLCipherSuites& GetCipherSuites() { return *CipherSuites; }
  const TQsSSLCipherSuites& GetCipherSuites() const { return *CipherSuites; }
  TTLSHelloExtensions& GetClientHelloExtensions() { return *ClientHelloExtensions; }
  const TTLSHelloExtensions& GetClientHelloExtensions() const { return *ClientHelloExtensions; }

  TQsSSLProtocols Protocols;
  TQsStorage* Storage = nullptr;  // not owned
  std::string ClientCertificateName;
  std::string CACertificateName;
  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  TQsServerCertificateValidationEvent OnServerCertificateValidation;
  TQsObtainCRLEvent OnObtainCRL;
  std::string ServerName;
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;

 private:
  std::unique_ptr<TQsSSLCipherSuites> CipherSuites;
  std::unique_ptr<TTLSHelloExtensions> ClientHelloExtensions;
};

// A TLS session as the transport layer sees it: a view of a session owned
// elsewhere, or (made by Clone) the owner of its own copy.
class TQsSSLSessionRef : public IQsSSLSessionInfo {
 public:
  explicit TQsSSLSessionRef(const TQsSSLSessionInfo* session = nullptr) : Session(session) {}
  // A reference owning a copy of Session (an empty reference without one).
  std::unique_ptr<IQsSSLSessionInfo> Clone() const override;
  bool IsTls13() const override { return Session != nullptr && Session->Protocol == spTls13; }
  int SessionTicketCount() const override { return Session ? Session->Tickets.GetCount() : 0; }
  TBytes SessionId() const override { return Session ? Session->SessionID : TBytes(); }

  const TQsSSLSessionInfo* Session;

 private:
  std::unique_ptr<TQsSSLSessionInfo> Owned;  // Session points here when set
};

class TQsSSLClient : public IQsSSLClient {
 public:
  // Defaults: no host, port 0, time-out 30 s, ivIPv4, the default suite
  // order, no compression, TLS 1.1 and 1.2, ecAsynchronous, MinDHEKeyLength
  // 1024, the three default hello extensions; no connection object.
  TQsSSLClient();
  // Disconnects (errors swallowed), withdraws queued notifications of this
  // client, then frees the connection and the settings.
  ~TQsSSLClient() override;
  TQsSSLClient(const TQsSSLClient&) = delete;
  TQsSSLClient& operator=(const TQsSSLClient&) = delete;

  // Copies the settings (not the events) through the target's setters.
  void AssignTo(TQsSSLClient& target) const;

  // ---- Loading: while loading, Connected := true is only remembered;
  // Loaded applies it (and raises a failure of that connect).
  void BeginLoading() { Loading = true; }
  void Loaded();
  // The owner of component tells the client it is going away: a Storage
  // that goes becomes nil (which disconnects).
  void Notification(const TObject* component, bool removing);

  // ---- Properties (see the setter rules in the head comment)
  bool GetConnected() override;
  // SetConnectedEx(value, nullptr).
  void SetConnected(bool value) { SetConnectedEx(value, nullptr); }
  // True: BeforeConnect, DoConnect, AfterConnect (the connection is plain);
  // false: BeforeDisconnect, DoDisconnect. Nothing when value equals
  // GetConnected.
  virtual void SetConnectedEx(bool value, TQsCancellationToken* token);
  // A plain connect.
  void Connect() { SetConnectedEx(true, nullptr); }
  // Opens the connection and switches TLS on (what the transport layer
  // expects of an engine client).
  void ConnectWithToken(TQsCancellationToken* token) override;
  void Disconnect() override { SetConnectedEx(false, nullptr); }

  const std::string& GetBindAddress() const { return BindAddress; }
  void SetBindAddress(const std::string& value) override;
  const std::string& GetHostName() const { return HostName; }
  void SetHostName(const std::string& value) override;
  int GetPort() const { return Port; }
  void SetPort(int value) override;
  int GetTimeout() const { return Timeout; }
  // Always accepted; reaches a live connection at once.
  void SetTimeout(int seconds) override;
  TIPVersion GetIPVersion() const { return IPVersion; }
  void SetIPVersion(TIPVersion value) override;
  THttpOptions& GetHttpOptions() { return *HttpOptions; }
  void SetHttpOptions(const THttpOptions& value);
  TProxyOptions& GetProxyOptions() { return *ProxyOptions; }
  void SetProxyOptions(const TProxyOptions& value) override;
  TQsSSLSecurityOptions& GetSecurityOptions() { return *SecurityOptions; }
  // Refused while secure.
  void SetSecurityOptions(const TQsSSLSecurityOptions& value);
  TQsSSLCipherSuites& GetCipherSuites() { return *CipherSuites; }
  // Refused while secure (also any change made to the collection itself).
  void SetCipherSuites(const TQsSSLCipherSuites& value);
  bool IsCipherSuitesStored() const { return !QsSSLClient::IsDefaultCipherSuites(*CipherSuites); }
  TQsCompression GetCompression() const { return Compression; }
  void SetCompression(TQsCompression value);
  TQsSSLProtocols GetProtocols() const { return Protocols; }
  void SetProtocols(TQsSSLProtocols value);
  bool GetDisableInsertEmptyFragment() const { return DisableInsertEmptyFragment; }
  void SetDisableInsertEmptyFragment(bool value);
  bool GetDisableCloseSocketOnShutdownAlert() const { return DisableCloseSocketOnShutdownAlert; }
  // Always accepted; written into a live connection's options at once.
  void SetDisableCloseSocketOnShutdownAlert(bool value) override;
  TQsStorage* GetStorage() const { return Storage; }
  // A different storage disconnects the client first.
  void SetStorage(TQsStorage* value);
  const std::string& GetCertName() const { return CertName; }
  void SetCertName(const std::string& value);
  const std::string& GetCACertName() const { return CACertName; }
  void SetCACertName(const std::string& value);
  TQsEventCallMode GetEventsCallMode() const { return EventsCallMode; }
  void SetEventsCallMode(TQsEventCallMode value);
  void SetEventsCallDirectly() override { SetEventsCallMode(ecDirectly); }
  int GetMinDHEKeyLength() const { return MinDHEKeyLength; }
  void SetMinDHEKeyLength(int value);
  TTLSHelloExtensions& GetClientHelloExtensions() { return *ClientHelloExtensions; }
  TTLSHelloExtensions& GetServerHelloExtensions() { return *ServerHelloExtensions; }

  TQsNotifyEvent BeforeConnect;
  TQsNotifyEvent AfterConnect;
  TQsNotifyEvent BeforeDisconnect;
  TQsNotifyEvent AfterDisconnect;
  TQsServerCertificateValidationEvent OnServerCertificateValidation;
  TQsObtainCRLEvent OnObtainCRL;
  TQsErrorEvent OnAsyncError;
  TQsNotifyEvent GetAfterDisconnect() override { return AfterDisconnect; }
  void SetAfterDisconnect(TQsNotifyEvent handler) override { AfterDisconnect = std::move(handler); }
  TQsNotifyEvent GetOnAsyncReceive() const { return OnAsyncReceive; }
  // Re-hooks a live connection.
  void SetOnAsyncReceive(TQsNotifyEvent handler) override;

  // ---- TLS
  // True when a connection object exists and its secure flag is set.
  bool GetIsSecure() override;
  // seClientClosed without a connection object; true builds the security
  // options and starts the handshake.
  void SetIsSecure(bool value) override;
  // The session of the current secure connection (null without one).
  TQsSSLSessionInfo* GetSession();
  // Prepares resumption of info (null: seInvalidInputArgs).
  void SetSession(const TQsSSLSessionInfo* info);
  // Resumes source's session (see the rules in the source).
  void AssignSession(const TQsSSLClient* source);
  const IQsSSLSessionInfo* GetSessionInfo() override;
  // info must come from a TQsSSLClient (GetSessionInfo).
  void SetSessionInfo(const IQsSSLSessionInfo& info) override;
  // Whether the server answered with session_ticket (the server's hello
  // extensions): an older session without an id is then still resumable.
  bool HasSessionTicketExtension() override;
  const Exception* GetLastError() override;
  // Refused while secure.
  void AssignOptions(const IQsSSLClientOptions& options) override;
  void Renegotiate() override;

  // ---- Data: 0 when the client is not ready. The pointer forms read
  // straight into the caller's memory (not null when count > 0, else
  // seInvalidInputArgs); a negative count reads nothing.
  int ReadFull(TBytes& buffer, int offset, int count);
  int ReadFull(std::uint8_t* buffer, int count);
  int ReadBuffer(TBytes& buffer, int offset, int count);
  int ReadBuffer(std::uint8_t* buffer, int count) override;
  int WriteBuffer(const TBytes& buffer, int offset, int count);
  int WriteBuffer(const std::uint8_t* buffer, int count) override;
  bool WaitForData(int timeoutMs) override;
  int GetAvailable();

  // ---- Transport
  bool TrySetSocketOption(int level, int name, int value);
  void SetSocketOption(int level, int name, int value) override { TrySetSocketOption(level, name, value); }
  std::string GetLocalAddress() override;
  int GetLocalPort() override;
  std::string GetRemoteAddress() override;
  int GetRemotePort() override;

  // A plain TLS-capable connection over an open transport, owned (no
  // connect is made); the engine form then switches TLS on.
  void ConnectVioPlain(std::unique_ptr<TJWVio> vio);
  void ConnectVio(std::unique_ptr<TJWVio> vio) override;
  // A connection over two user events; Connect is called (plain).
  void ConnectEvents(TSecureConnection::TReceiveDataEvent onReceiveDataFromSource,
                     TSecureConnection::TSendDataEvent onSendDataToTarget);

  TCustomSecureConnection* GetConnection() { return Connection.get(); }

 protected:
  virtual void DoConnect(TQsCancellationToken* token);
  virtual void DoDisconnect();
  // The handshake layer class every new connection starts TLS with; empty
  // (the default): the connection's choice by connection end. Lets a
  // subclass run another handshake implementation.
  virtual THandshakeLayerClass HandshakeLayerClass() { return nullptr; }

 private:
  friend class TQsSSLSecurityOptions;

  void CheckInactive() const;         // seClientOpened when connected
  void CheckInactiveSecure();         // seClientOpened when connected and secure
  // Stores value into field unless they are equal, after CheckInactive
  // (ChangeWhileClosed) or CheckInactiveSecure (ChangeWhilePlain).
  template <class T>
  void ChangeWhileClosed(T& field, T value) {
    if (value == field) return;
    CheckInactive();
    field = std::move(value);
  }
  template <class T>
  void ChangeWhilePlain(T& field, T value) {
    if (value == field) return;
    CheckInactiveSecure();
    field = std::move(value);
  }
  void CheckCertificates();
  void PrepareConnection(TCustomSecureConnection& connection);
  void StartEventProcessorIfNeeded();
  bool Ready();
  // The name the certificate is checked against: ServerName, else HostName.
  std::string ExpectedServerName() const;
  void BuildSecurityOptions(TQsSecurityOptions& options);
  TQsCertificate* FindCertificate(const std::string& name);
  void ChooseClientCertificate(const TQsDistinguishedNameList* issuers, std::vector<TQsCertificate*>& certificates);
  void DataArrived();
  // Frees Connection once no asynchronous notification can run against it:
  // none is queued meanwhile, a queued one is withdrawn, a running one ends
  // first.
  void ReleaseConnection();
  void DoAsyncReceive();
  static void AsyncReceiveProc(void* client);

  bool Loading = false;
  bool ConnectAfterLoading = false;
  std::string BindAddress;
  std::string HostName;
  int Port = 0;
  int Timeout = 30;
  TIPVersion IPVersion = ivIPv4;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  std::unique_ptr<THttpOptions> HttpOptions;  // refers to ProxyOptions
  std::unique_ptr<TTLSHelloExtensions> ClientHelloExtensions;
  std::unique_ptr<TTLSHelloExtensions> ServerHelloExtensions;
  std::unique_ptr<TQsSSLCipherSuites> CipherSuites;
  TQsCompression Compression = csNone;
  TQsSSLProtocols Protocols;
  bool DisableInsertEmptyFragment = false;
  bool DisableCloseSocketOnShutdownAlert = false;
  TQsStorage* Storage = nullptr;  // not owned
  std::string CertName;
  std::string CACertName;
  TQsEventCallMode EventsCallMode = ecAsynchronous;
  int MinDHEKeyLength = 1024;
  TQsNotifyEvent OnAsyncReceive;
  std::unique_ptr<TQsSSLSecurityOptions> SecurityOptions;
  std::unique_ptr<TQsSSLSessionInfo> SavedSession;  // created on first SetSession
  TQsSSLSessionRef SessionView;
  // The HostName this client put into server_name itself (taken back
  // before the next TLS start).
  std::string AutoServerName;
  std::unique_ptr<TCustomSecureConnection> Connection;
  // Guards NotifyHeld against DataArrived's queueing of a notification.
  std::mutex NotifyLock;
  bool NotifyHeld = false;  // while ReleaseConnection runs
};

// Puts a client on an open transport or on user events.
class TQsSSLClientUtils {
 public:
  static void ConnectVio(TQsSSLClient& client, std::unique_ptr<TJWVio> vio) {
    client.ConnectVioPlain(std::move(vio));
  }
  static void ConnectEvents(TQsSSLClient& client, TSecureConnection::TReceiveDataEvent onReceiveDataFromSource,
                            TSecureConnection::TSendDataEvent onSendDataToTarget) {
    client.ConnectEvents(std::move(onReceiveDataFromSource), std::move(onSendDataToTarget));
  }
};
