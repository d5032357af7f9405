// TQsSecurityOptions: the complete set of settings one TLS connection runs
// with, for either end. The TLS client component builds one from its
// properties; the secure connection owns a copy and hands it to the secure
// controller, the record layer and the handshake layer, which read it for
// the whole connection.
//
// Guarantees:
// - A new object holds the defaults listed at each member.
// - The options own nothing: certificates, the trust storage, the two
//   hello-extension lists, the saved session and the objects behind the
//   hooks belong to whoever filled them in and must outlive every
//   connection that uses them. AssignTo copies the cipher-suite array by
//   value and every reference as a reference.
// - Record compression is never used: the only compression wish the
//   options carry is csNone (see SetCompression), so no hello offers
//   DEFLATE and no connection compresses.
// - The class raises nothing on its own except from SetCompression; the
//   checks on its content happen when a secure controller starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "tls/QsSSLTypes.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsVaultCRL.h"
#include "x509/QsX509Names.h"

class TQsStorage;
class TTLSHelloExtensions;

// A set of named groups (bit n = TQsKExNamedGroupType ordinal n).
using TQsKExNamedGroupTypes = TQsEnumSet<TQsKExNamedGroupType>;

// ---- hooks (the sender is the object that asks: a handshake layer or a
// protocol service)

// Asked for the local certificate to present: the hook adds the chosen
// certificate (not owned by the list) to certificates. issuers: the CA
// names the peer accepts (nullptr or empty when it named none).
using TQsCertificateRequestEvent = std::function<void(
    TObject* sender, const TQsDistinguishedNameList* issuers, std::vector<TQsCertificate*>& certificates)>;
// Called after the peer chain was checked (and on a server that received no
// client certificate: remoteCertificate nullptr, an empty list); the hook
// may change the status set.
using TQsRemoteCertificateValidationEvent =
    std::function<void(TObject* sender, TQsCertificate* remoteCertificate,
                       const std::vector<TQsCertificate*>& certificateList, TQsCertificateStatus& errors)>;
// Decides whether the peer chain is checked at all.
using TQsBeforeCertificateValidationEvent = std::function<void(TObject* sender, bool& validate)>;
// Server: the ClientHello has been processed; cancel refuses the handshake.
using TQsCheckClientHelloEvent = std::function<void(TObject* sender, bool& cancel)>;
// Server: fills ticket for session instead of the built-in sealing.
using TQsSealTicketEvent =
    std::function<void(TObject* service, TQsSSLSessionInfo& session, TQsNewSessionTicket& ticket)>;
// Server: opens a received ticket into session instead of the built-in
// opening; accept tells whether the ticket is good.
using TQsOpenTicketEvent =
    std::function<void(TObject* service, TQsNewSessionTicket& ticket, TQsSSLSessionInfo& session, bool& accept)>;
// Server: the current ticket key name and key.
using TQsGetTicketKeysEvent = std::function<void(TObject* service, TBytes& keyName, TBytes& key)>;
// Server: the key for a received key name (empty when none).
using TQsFindTicketKeyEvent = std::function<void(TObject* service, const TBytes& keyName, TBytes& key)>;

class TQsSecurityOptions : public TQsPersistent {
 public:
  // The default of EnabledGroups by bit (= TQsKExNamedGroupType ordinal):
  // x25519, secp256r1, secp256k1, secp384r1, secp521r1, the sect283, sect409
  // and sect571 curves and the five ffdhe groups.
  static constexpr std::uint32_t DefaultEnabledGroups = 0x7FF00F01;
  // The longest ticket lifetime the engine uses (7 days, RFC 8446 4.6.1).
  static constexpr std::int32_t MaxTicketLifetime = 604800;
  // The default server handshake limit: one minute.
  static constexpr std::int32_t DefaultHandshakeTimeoutMs = 60000;
  // The default client handshake limit: one minute as well, far above what
  // a handshake over a slow link takes.
  static constexpr std::int32_t DefaultClientHandshakeTimeoutMs = 60000;
  // The default receive window: 256 KiB.
  static constexpr std::int32_t DefaultReceiveWindow = 262144;

  TQsSecurityOptions();

  std::unique_ptr<TQsPersistent> Clone() const override;
  // Assign(source) = source's AssignTo(this): from another
  // TQsSecurityOptions every member; another class raises seAssignError.
  void Assign(const TQsPersistent* source) override;
  // Into another TQsSecurityOptions: every member, the cipher suites by
  // value, the references as references. Another class raises
  // seAssignError.
  void AssignTo(TQsPersistent* target) const;

  // Replaces CipherSuites with a copy of suites.
  void SetCipherSuites(const std::vector<TQsSSLCipherAlgorithm>& suites) { CipherSuites = suites; }

  // Always csNone: records are never compressed.
  TQsCompression GetCompression() const { return Compression; }
  // csNone and csAllowed leave csNone (not compressing is what csAllowed
  // permits); csRequired raises seInvalidCompressionAlgorithm, since no
  // connection can meet it without the compression attacks on TLS
  // (CRIME).
  void SetCompression(TQsCompression value);

  // Suites to offer (client) or accept (server), in preference order.
  std::vector<TQsSSLCipherAlgorithm> CipherSuites;
  // Enabled versions (empty: the controller refuses to start).
  TQsSSLProtocols Protocols;
  TQsSSLConnectionEnd ConnectionEnd = ceClient;

  TQsCertificateRequestEvent OnCertificateRequest;
  TQsRemoteCertificateValidationEvent OnRemoteCertificateValidation;
  // Unassigned: no revocation lookup.
  TQsObtainCRLEvent OnObtainCRL;
  // Unassigned counts as validate = True.
  TQsBeforeCertificateValidationEvent OnBeforeCertificateValidation;

  // Appended to the received chain as its anchor when set (not owned).
  TQsCertificate* CACertificate = nullptr;
  // Its certificates may complete and anchor the peer chain (not owned).
  TQsStorage* TrustStorage = nullptr;
  // Tolerate constraint problems (invalid basic constraints, key usage).
  bool IgnoreRemoteCertificateConstraints = false;
  // Tolerate an insecure signature.
  bool IgnoreRemoteCertificateInsecurity = false;
  // Tolerate validity-period and other problems of that kind.
  bool IgnoreRemoteCertificateValidity = false;
  // A single self-signed peer certificate passes.
  bool TrustSelfSignedCertificate = false;
  // The peer chain is not checked.
  bool TrustRemoteCertificate = false;
  // The name the peer certificate must carry.
  std::string ExpectedHostName;
  // Put the received list in issuer order before checking it.
  bool SortRemoteCertificates = false;
  // False: a client with a CBC write cipher sends one empty application-
  // data record right after its handshake.
  bool DisableInsertEmptyFragment = false;
  // A received close_notify does not close the transport.
  bool DisableCloseSocketOnShutdownAlert = false;
  // False: freeing the secure controller first closes the TLS connection.
  bool KeepConnectionOnFree = false;
  // Received data arrive from a reader thread; reads wait with TimeoutMs.
  bool ReaderThreadMode = false;
  // Reader-thread mode over a transport (TSecureSocket): once this many
  // decrypted bytes wait for the application, nothing more is read from
  // the transport until the application has taken some, so what one
  // connection holds stays within the window plus one read of records,
  // however fast the peer sends (0 or less: no window).
  std::int32_t ReceiveWindow = DefaultReceiveWindow;
  // A server-side controller's start does not begin the handshake.
  bool DeferServerStart = false;
  // Bits; a client refuses a DH prime or public value shorter than this.
  std::int32_t MinDHEKeyLength = 1024;
  // A client may start a renegotiation itself (a server always may).
  bool UseClientInitiatedRenegotiation = false;
  // Milliseconds the controller's blocking reads wait.
  std::int32_t TimeoutMs = 0;
  // Server: milliseconds the first handshake may take from the
  // controller's start (0 or less: no limit). Reads during it wait at most
  // for what is left of it (over a transport that can wait: TSecureSocket),
  // and past it the connection fails with seTimeoutSession, so a client
  // that sends nothing, or trickles its hello a byte per read time-out,
  // cannot hold a handshake longer.
  std::int32_t HandshakeTimeoutMs = DefaultHandshakeTimeoutMs;
  // Client: milliseconds the first handshake may take from the
  // controller's start (0 or less: no limit), as HandshakeTimeoutMs for a
  // server: a server that says nothing, or trickles its answer, cannot hold
  // the client longer.
  std::int32_t ClientHandshakeTimeoutMs = DefaultClientHandshakeTimeoutMs;
  TQsExtendedMasterSecretMode ExtendedMasterSecretMode = emsmAllow;
  // ClientHello side: a client sends them, a server receives into them.
  TTLSHelloExtensions* ClientHelloExtensions = nullptr;
  // ServerHello side: a client receives into them, a server sends them.
  TTLSHelloExtensions* ServerHelloExtensions = nullptr;
  // A saved session to resume (not owned).
  TQsSSLSessionInfo* SessionInfo = nullptr;
  // A server processes a new ClientHello on an established connection.
  bool AllowServerRenegotiation = false;
  // Server: when above 0 and the client sent record_size_limit, the answer
  // carries this value.
  std::int32_t RecordSizeLimit = 0;
  // Server: the CA names of its CertificateRequest (not owned).
  TQsDistinguishedNameList* CertificateRequestCAs = nullptr;
  // Server: send a CertificateRequest.
  bool RequestClientCertificate = false;
  // Seconds; issued tickets' lifetime and received tickets' age limit.
  std::int32_t TicketLifetime = 600;
  // TLS 1.3 server: NewSessionTicket messages to send; below TLS 1.3 one
  // when positive and the client offered session_ticket.
  std::int32_t NewSessionTicketCount = 0;
  // Server: the groups accepted from key_share and supported_groups.
  TQsKExNamedGroupTypes EnabledGroups;
  TQsCheckClientHelloEvent OnCheckClientHello;
  TQsSealTicketEvent OnSealTicket;
  TQsOpenTicketEvent OnOpenTicket;
  TQsGetTicketKeysEvent OnGetTicketKeys;
  TQsFindTicketKeyEvent OnFindTicketKey;

  // The chain problems the three ignore flags tolerate: Validity
  // csOtherError and csExpired, Constraints csInvalidBasicConstraints and
  // csInvalidKeyUsage, Insecurity csInsecureSignature.
  TQsCertificateStatus ToleratedStatuses() const;
  // Whether a group is in EnabledGroups.
  bool IsGroupEnabled(TQsKExNamedGroupType group) const;
  // Lowers TicketLifetime to MaxTicketLifetime when above it (done by the
  // handshake layer when it is created on the options).
  void CapTicketLifetime();

 private:
  TQsCompression Compression = csNone;
};
