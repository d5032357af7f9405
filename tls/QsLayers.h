// The TLS record layer of one connection (TRecordLayer) and the base of the
// handshake layer it owns (THandshakeLayer), as far as the record layer
// drives it.
//
// TRecordLayer, outgoing: cuts data into fragments of at most
// MaxFragmentLength bytes, protects each (TRecordProtection) and writes the
// finished records into its output pipe, which the secure controller
// drains. Incoming: finds complete records in a TRecordMessage, checks
// their size, opens them and hands application data to a TReceiveBuffer
// and change_cipher_spec, handshake and alert records to the handshake
// layer.
//
// Guarantees:
// - A record length field above the read limit (ReadFragmentLength,
//   lowered by this end's record_size_limit for protected records) +
//   ReadExpansion, a TLS 1.3 inner plaintext (content, type and padding)
//   above that limit + 1 (RFC 8446 5.4), or an opened fragment above the
//   limit, is refused (record_overflow) before anything of it is used; the
//   record buffer never grows for it. A header whose content type no
//   version defines (an SSL 2.0 hello among them) is refused
//   (unexpected_message) before its body is waited for.
// - Protected records are opened in place and their plaintext is handed on
//   only after their MAC or tag checked out; a bad padding and a bad MAC
//   (and a bad AEAD tag) all answer bad_record_mac with seCorruptMessage
//   after the same work.
// - Records are never compressed: no compression object is ever created.
// - Under TLS 1.3, once the read keys are on, a record whose outer type is
//   not application data is refused (unexpected_message), but for a clear
//   change_cipher_spec or alert during the handshake; an opened record
//   without a content type or of type change_cipher_spec, and handshake or
//   alert content of length 0, are refused (unexpected_message).
// - Application data is taken only when the handshake layer accepts it
//   (IsApplicationDataAccepted); otherwise unexpected_message. Under TLS
//   1.3 no record of another type may come between the records of one
//   handshake message (RFC 8446 5.1): unexpected_message.
// - Every protocol violation sends an alert through the handshake layer's
//   RaiseAlert and raises EQsAlertError; ProcessInput never loops on a
//   record it cannot consume (an empty record is handed to its handler).
// - Records that carry nothing are taken only a few in a row, at any
//   version and state: the fifth warning alert in a row (close_notify is
//   no warning here), or the 33rd empty record in a row (a TLS 1.3
//   compatibility change_cipher_spec counts as one), is refused with
//   unexpected_message (seUnexpectedPacketType) before it is handled; a
//   record with handshake bytes, application data or a change of keys
//   starts both counts again. So a peer cannot keep this end busy with
//   records that move nothing on (the figures are OpenSSL's).
// - StateLock serialises every outgoing record, Reset and the handshake
//   entry points; it is re-entrant, so a handler may send an alert while
//   processing. ProcessInput is called by one reading thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/QsUtils.h"
#include "crypto/QsHashAlgorithm.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "rtl/Sync.h"
#include "tls/QsPipe.h"
#include "tls/QsReceiveBuffer.h"
#include "tls/QsRecordProtection.h"
#include "tls/QsSSLMessages.h"
#include "tls/QsSSLTypes.h"
#include "tls/QsSecurityOptions.h"
#include "x509/QsVaultCertificate.h"

class TRecordLayer;
class THandshakeProtocolService;
class TBigInteger;
class TQsCustomECPoint;
struct TQsECKeyRecord;
class TQsCertificate;
class IQsRandom;

// Which direction a key installation concerns.
enum TCipherPart : std::uint8_t { cpLocal, cpRemote, cpBoth };

// The error raised after this end has sent an alert; carries the error code
// given to RaiseAlert (not the alert description).
class EQsAlertError : public EQsError {
 public:
  explicit EQsAlertError(TQsErrorCode code) : EQsError(code) {}
  EQsAlertError(const std::string& message, TQsErrorCode code) : EQsError(message, code) {}
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EQsAlertError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

namespace QsLayers {
// Start-up entry: lets stored copies of EQsAlertError keep their class and
// code (QsUtils::CloneException).
TModuleEntry ModuleEntry();
}  // namespace QsLayers

// The base of the client and server handshakes. The record layer owns one
// and hands it every change_cipher_spec, handshake and alert record. The
// base reassembles handshake messages across records and enforces the
// record-boundary rules, keeps the handshake state, the transcript feed and
// the protocol service of the version in force, installs keys in the record
// layer, reads and checks the peer's Certificate message, sends and
// receives alerts, change_cipher_spec, close_notify and TLS 1.3 KeyUpdate,
// and starts renegotiations. Subclasses decide which message is acceptable
// in which state (ProcessMessage) and what to send next (AfterMessage).
//
// Every entry point from the record layer runs under the record layer's
// StateLock; Lock guards only the closure states.
//
// Bounds: a handshake message whose announced body is longer than
// MaxHandshakeMessageLength is refused (decode_error,
// seInvalidMessageLength) as soon as its header is there, before any of it
// is buffered, so PendingHandshakeBytes never holds more than one such
// message plus one record. A change_cipher_spec that arrives while a
// message is half received is refused (unexpected_message): keys change
// only between messages. Each end sends close_notify at most once.
class THandshakeLayer : public TObject {
 public:
  // The longest handshake message body accepted from the peer (128 KiB:
  // far above any certificate chain seen in practice).
  static constexpr int MaxHandshakeMessageLength = 0x20000;

  // recordLayer and options must outlive the object. Creates the session
  // info, the outgoing message and the protocol service of the lowest
  // enabled version, caps Options.TicketLifetime at seven days and copies a
  // resumable Options.SessionInfo. A missing process-wide random source
  // raises Exception "Internal Error".
  THandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options);
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;
  // Wipes the service's transcript and master secret and ClearSecrets.
  ~THandshakeLayer() override;

  // ---- Entry points of the record layer. The record handlers read the
  // fragment at records.Fragment()[records.ReadOffset], FragmentLength
  // bytes. Virtual so that test doubles can stand in for the handshake.

  // The protocol of the current service (before a version is negotiated,
  // the lowest enabled one).
  virtual TQsSSLProtocol GetProtocol() const;
  // Reassembles and processes every complete handshake message; ssOK. A
  // message may span records; one of a type EndsItsRecord names with more
  // bytes behind it in its record is refused (unexpected_message).
  virtual TQsSSLStatus ProcessHandshakeRecord(TRecordMessage& records);
  // Whether a message of type must end its record: ClientHello, Finished,
  // EndOfEarlyData and KeyUpdate always, ServerHello under TLS 1.3 (the
  // messages after which the keys may change).
  bool EndsItsRecord(TQsHandshakeType type) const;
  // Checks and applies a received change_cipher_spec; ssMessageIncomplete.
  virtual TQsSSLStatus ProcessChangeCipherSpec(TRecordMessage& records);
  // ssShuttedDown after close_notify (answered at once unless
  // KeepsWritingAfterPeerClosed), ssOK for other warnings; a fatal alert
  // raises EQsError seFailureAlert.
  virtual TQsSSLStatus ProcessAlert(TRecordMessage& records);
  // Writes the first flight of a client (its ClientHello).
  virtual void StartNegotiation() = 0;
  // Nothing while a handshake runs or a request is pending; otherwise a
  // KeyUpdate with update_requested (TLS 1.3) or StartRenegotiation.
  virtual void Renegotiate();
  // Sends close_notify at most once per connection (see the closure states).
  virtual void SendCloseNotify();
  // Writes the alert (warning for user_canceled, and below TLS 1.3 also for
  // bad_certificate, unsupported_certificate, certificate_revoked,
  // certificate_expired, certificate_unknown and no_renegotiation; fatal
  // for every other) as one alert record and raises EQsAlertError with
  // code, whatever the level and even when the alert could not be written.
  [[noreturn]] virtual void RaiseAlert(TQsAlertDescription description, TQsErrorCode code);
  // Writes the alert as RaiseAlert does (at the same level) without
  // raising; a failure to write it is ignored. For an error that goes on
  // as it is.
  void SendAlert(TQsAlertDescription description);

  // The peer's close_notify has been read.
  bool IsCloseNotifyReceived() {
    TLock g(Lock);
    return CloseNotifyReceived;
  }
  // Whether the peer's close_notify closes only the peer's writing side,
  // leaving this end free to send until it sends its own close_notify
  // (Shutdown, or the controller's Close): under TLS 1.3 (RFC 8446 6.1) on
  // a server, which may still answer a request that came with the client's
  // close_notify. Elsewhere a close_notify is answered at once and the
  // connection closes.
  bool KeepsWritingAfterPeerClosed() const { return Options.ConnectionEnd == ceServer && GetProtocol() == spTls13; }
  // The peer's close_notify was read and this end's has not gone out: the
  // connection is closed for reading only.
  bool IsHalfClosed() {
    TLock g(Lock);
    return CloseNotifyReceived && !CloseNotifySent;
  }
  // A handshake runs (true from creation until a handshake ends).
  bool IsNegotiating() const { return Negotiating; }
  // On a change: stores the value and resets (true) or signals (false) the
  // record layer's HandshakeDone event; false also ends Renegotiating.
  virtual void SetNegotiating(bool value);
  // This end asked for a renegotiation or key update that has not come.
  bool IsRenegotiationPending() const { return RenegotiationPending; }
  // A renegotiation this end started with its hello runs: the peer's
  // messages are due, so reading the transport is what ends it. Set by the
  // subclass with the hello; cleared when the handshake ends.
  bool IsRenegotiating() const { return Renegotiating; }
  // Whether application data from the peer may be taken now: while no
  // handshake runs. A subclass may also take it during a renegotiation
  // before the peer's hello (data the peer sent before it read ours).
  virtual bool IsApplicationDataAccepted() const { return !Negotiating; }
  // A handshake message began in an earlier record and has not ended.
  bool IsMessageIncomplete() const { return PendingCount > 0; }

  // ---- Operations the subclasses and the protocol services use.

  // Fixes the protocol: with ParametersFixed it must be the current one;
  // otherwise it must be enabled, and another version than the current one
  // replaces the service by one of that version that takes over the
  // transcript and the master secret. Otherwise protocol_version
  // (seNotAgreeOnProtocol).
  void SelectProtocol(TQsSSLProtocol protocol);
  // Replaces the service and sets SessionInfo.Protocol from it.
  void SetProtocolService(std::unique_ptr<THandshakeProtocolService> service);
  THandshakeProtocolService& GetProtocolService() { return *ProtocolService; }
  // Makes keys for SessionInfo.CipherAlgorithm and installs the write half
  // (cpLocal), the read half (cpRemote) or both in the record layer.
  void ActivateKeys(TCipherPart part);
  // One change_cipher_spec record (once until the next Finished); below
  // TLS 1.3 the pending write keys are installed after it.
  void SendChangeCipherSpec();
  // Finished, Certificate (null: an empty list) and CertificateVerify:
  // written by the service, added to the transcript and sent.
  void SendFinished();
  void SendCertificate(const std::vector<TQsCertificate*>* certificates);
  void SendCertificateVerify(TQsCertificate* certificate);
  // A KeyUpdate (not in the transcript); then this end's sending keys move on.
  void SendKeyUpdate(TQsKeyUpdateRequest request);
  // Reads the peer's Certificate message, keeps its first certificate as
  // PeerCertificate and checks the chain (alerts per status).
  void ProcessCertificate(THandshakeMessage& message);
  // The service's check of a received CertificateVerify with PeerCertificate.
  void VerifyCertificateVerify(THandshakeMessage& message);
  // A received KeyUpdate: records the request and installs new read keys.
  void ProcessKeyUpdate(THandshakeMessage& message);
  // After a received KeyUpdate that asked for an answer: KeyUpdate
  // (update_not_requested), then this end's new sending keys. Nothing
  // otherwise.
  void AnswerKeyUpdate();
  // The status of the peer's chain (handshake_failure seCertificateNotExists
  // for an empty list). The list's order may change; nothing is freed.
  // Sets Options.SortRemoteCertificates and Options.ExpectedHostName: on a
  // client the requested server name, or the preset ExpectedHostName when
  // no server_name was sent; empty on a server (a client's own server_name
  // says nothing about its certificate). Virtual for tests.
  virtual TQsCertificateStatus CheckCertificateChain(std::vector<TQsCertificate*>& certificates);
  // The last host name of the server_name extension of
  // Options.ClientHelloExtensions, or empty text.
  std::string GetServerName() const;
  // True under TLS 1.3 when Options.ClientHelloExtensions holds
  // post_handshake_auth.
  bool IsPostHandshakeAuthAllowed() const;
  // The first of LocalCertificates, or null.
  TQsCertificate* GetFirstLocalCertificate() const;
  // 4 bytes, big-endian: the local Unix time in seconds.
  static TBytes MakeUnixTime();
  // The service's ClearTranscript (transcript and master secret wiped).
  void ClearTranscript();

  // ---- Key-exchange arithmetic shared by the client and the server.

  // The ECDH secret of own's private value and the peer's point: the 32
  // X25519 bytes, or the x coordinate padded to the field size. A missing
  // value, the point at infinity or an all-zero X25519 result raise
  // EQsError seIllegalKeyShareParameters.
  static TBytes ECDHSharedSecret(const TQsECKeyRecord& own, const TQsCustomECPoint* peer);
  // Whether 2 <= value <= p - 2: only such a DH public value (or
  // generator) can give a sound secret; 0, 1 and p - 1 give 0 or +-1.
  static bool IsDHValueInRange(const TBigInteger& value, const TBigInteger& p);
  // The TLS 1.3 finite-field secret: peer^own mod p padded to the length of
  // p. A peer value outside [2, p - 2] raises EQsError seWrongExtensionData.
  static TBytes FiniteFieldSharedSecret(const TBigInteger& peer, const TBigInteger& own, const TBigInteger& p);
  // Whether a message of type enters the transcript: not HelloRequest, not
  // KeyUpdate, and not NewSessionTicket under TLS 1.3.
  bool IsTranscriptMessage(TQsHandshakeType type) const;

  // ---- Subclass hooks, in order.

  // Clears ChangeCipherSpecSent and Abbreviated.
  virtual void Reset();
  // Zero-fills Randoms and frees PendingCipherSuite.
  virtual void ClearSecrets();
  virtual void StartRenegotiation() = 0;
  // Checks and handles one complete received message (before it enters
  // the transcript).
  virtual void ProcessMessage(THandshakeMessage& message) = 0;
  // Runs after the message was added to the transcript.
  virtual void AfterMessage(TQsHandshakeType handshakeType) = 0;

  // ---- State the protocol services read.
  TRecordLayer& GetRecordLayer() { return RecordLayer; }
  TQsSecurityOptions& GetOptions() { return Options; }
  TQsSSLConnectionEnd GetConnectionEnd() const { return Options.ConnectionEnd; }
  IQsRandom& GetRandom() { return *Random; }
  // Client random (bytes 0..31), then server random (32..63).
  const TBytes& GetRandoms() const { return Randoms; }
  TQsSSLSessionInfo& GetSessionInfo() { return *SessionInfo; }
  TQsCertificate* GetPeerCertificate() const { return PeerCertificate.get(); }
  bool IsExtendedMasterSecretUsed() const { return ExtendedMasterSecretUsed; }
  TQsHandshakeType GetState() const { return State; }

 protected:
  // Hands one half of PendingCipherSuite (made first when missing) to the
  // record layer; the suite is freed once both halves are taken.
  void InstallPendingKeys(TCipherPart part);
  // Init, fill, Finish, transcript and write of OutgoingMessage.
  void SendMessage(TQsHandshakeType type, const std::function<void(THandshakeMessage&)>& fill);

  TRecordLayer& RecordLayer;
  TQsSecurityOptions& Options;
  RefPtr<IQsRandom> Random;
  std::unique_ptr<THandshakeProtocolService> ProtocolService;
  // Reused for every message this end sends.
  std::unique_ptr<THandshakeMessage> OutgoingMessage;
  // Bytes of a message that began in an earlier record: the first
  // PendingCount of PendingHandshakeBytes.
  TBytes PendingHandshakeBytes;
  int PendingCount = 0;
  TQsHandshakeType State = htNothing;
  std::atomic<bool> Negotiating{true};
  std::atomic<bool> RenegotiationPending{false};
  std::atomic<bool> Renegotiating{false};
  bool ParametersFixed = false;
  bool Abbreviated = false;
  bool FinishedSent = false;
  bool ChangeCipherSpecSent = false;
  bool ExtendedMasterSecretUsed = false;
  bool KeyUpdateRequested = false;
  TBytes Randoms;  // 64 bytes
  // Keys made for the coming change_cipher_spec, until both directions
  // took their half.
  std::unique_ptr<TCipherSuite> PendingCipherSuite;
  std::unique_ptr<TQsSSLSessionInfo> SessionInfo;
  // The chain this end presents; not owned.
  std::vector<TQsCertificate*> LocalCertificates;
  std::unique_ptr<TQsCertificate> PeerCertificate;
  TCriticalSection Lock;  // the closure states of State and the two flags below
  // Whether close_notify went out / came in. Kept apart from State, which a
  // later handshake message overwrites, so that each end sends close_notify
  // at most once whatever arrives in between.
  bool CloseNotifySent = false;
  bool CloseNotifyReceived = false;
};

// The class reference of a handshake layer: creates one for a record layer
// and its options.
using THandshakeLayerClass = std::function<std::unique_ptr<THandshakeLayer>(TRecordLayer&, TQsSecurityOptions&)>;

class TRecordLayer {
 public:
  static constexpr int DefaultMaxFragmentLength = 16384;
  static constexpr int DefaultReadExpansion = 2048;
  // Rekeying starts once a direction's sequence number passes this.
  static constexpr std::uint64_t KeyUsageLimit = 16777216;  // 2^24
  // Records the peer may still send after a requested rekeying.
  static constexpr std::uint64_t KeyUsageGrace = 20;
  // Memory asked of the pipe per record beyond its fragment.
  static constexpr int RecordRoom = 2048;
  // Records without content taken in a row (see the head comment): warning
  // alerts, and empty records.
  static constexpr int MaxWarningAlertsInARow = 4;
  static constexpr int MaxEmptyRecordsInARow = 32;

  // options must outlive the layer. A missing process-wide random source
  // raises Exception "Internal Error". Creates the output pipe (4,096-byte
  // segments), no protection, the limits at their defaults and finally the
  // handshake layer of handshakeLayerClass.
  TRecordLayer(TQsSecurityOptions& options, THandshakeLayerClass handshakeLayerClass);
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;
  ~TRecordLayer();

  // Under both locks: back to the state after creation with a fresh
  // handshake layer (protection dropped, sequence numbers and limits reset).
  void Reset();

  // Install the protection of one direction and restart its sequence
  // number; the layer takes cipher and mac (null for AEAD). A null cipher
  // raises EQsError seInvalidInputArgs; an AEAD IV outside 4..12 bytes or a
  // cipher that does not fit the protocol sends decode_error
  // (seInvalidInputArgs). The read side's ReadExpansion becomes 256 under
  // TLS 1.3, else 1,024.
  void SetWriteCipher(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv, std::unique_ptr<THashAlgorithm> mac);
  void SetReadCipher(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv, std::unique_ptr<THashAlgorithm> mac);

  // Sends count bytes as records of contentType (count 0: one empty
  // record), then, when the write sequence has passed 2^24 and this end is
  // the server or may start renegotiations, asks for new keys.
  void Write(const Byte* data, int count, TQsContentType contentType);
  void Write(const TBytes& data, int offset, int count, TQsContentType contentType);
  // Write of a finished message (header included) as a handshake record.
  void WriteHandshakeMessage(const THandshakeMessage& message);

  // Processes every complete record of records (see the head comment):
  // ssMessageIncomplete when none was complete, ssShuttedDown after a
  // close_notify, otherwise the status of the last handler. neededBytes:
  // how many more bytes the next record needs (0 or less: none missing).
  TQsSSLStatus ProcessInput(TRecordMessage& records, TReceiveBuffer& receiveBuffer, int& neededBytes);

  void Lock() { StateLock.Enter(); }
  void Unlock() { StateLock.Leave(); }
  void LockOutput() { OutputLock.Enter(); }
  void UnlockOutput() { OutputLock.Leave(); }

  // Take StateLock and call the handshake layer's operation.
  void StartNegotiation();
  void Renegotiate();
  void SendCloseNotify();
  bool IsNegotiating() const { return HandshakeLayer->IsNegotiating(); }
  void SetNegotiating(bool value) { HandshakeLayer->SetNegotiating(value); }

  THandshakeLayer& GetHandshakeLayer() { return *HandshakeLayer; }
  TQsSecurityOptions& GetOptions() { return Options; }
  // The pipe the records are written into; the controller drains its
  // reader.
  TQsPipe& GetOutputPipe() { return *OutputPipe; }
  TQsPipeReader& OutputReader() { return OutputPipe->Reader(); }
  // Signalled while no handshake runs.
  TEvent& HandshakeDone() { return HandshakeDoneEvent; }
  // The description of the record being written.
  const TRecordMessageInfo& GetWriteInfo() const { return WriteInfo; }
  // The protection of each direction (sequence numbers, nonces).
  TRecordProtection& WriteProtection() { return *Writer; }
  TRecordProtection& ReadProtection() { return *Reader; }
  std::uint64_t WriteSequence() const { return Writer->Sequence; }
  std::uint64_t ReadSequence() const { return Reader->Sequence; }

  // The longest fragment sent: lowered by the handshakes from a negotiated
  // max_fragment_length or the peer's record_size_limit.
  int MaxFragmentLength = DefaultMaxFragmentLength;
  // The longest fragment received: lowered by a negotiated
  // max_fragment_length (every record).
  int ReadFragmentLength = DefaultMaxFragmentLength;
  // The record_size_limit this end announced and the peer accepted (0:
  // none): it bounds the protected records received (under TLS 1.3 the
  // content type byte counts). Each end's limit bounds what it receives;
  // the two are independent.
  int OwnRecordSizeLimit = 0;
  // How far a received record body may exceed the read limit.
  int ReadExpansion = DefaultReadExpansion;

 private:
  TRecordVersion CurrentVersion() const;
  void Install(TRecordProtection& side, std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
               std::unique_ptr<THashAlgorithm> mac);
  void WriteFragment(const Byte* data, int count);
  // Reads the header at the read offset: sets RecordLength and returns the
  // bytes still missing (5 - available while the header is incomplete).
  int CheckHeader(TRecordMessage& records);
  void Unprotect(TRecordMessage& records);
  // The longest fragment accepted now: ReadFragmentLength, lowered by
  // OwnRecordSizeLimit once records are protected.
  int ReadLimit() const;
  TQsSSLStatus Dispatch(TRecordMessage& records, TReceiveBuffer& receiveBuffer);
  // Counts an opened record that carries nothing, or starts the counts
  // again; past a limit sends unexpected_message and raises EQsAlertError.
  void CountEmptyRecord(const TRecordMessage& records);
  bool MayStartRekeying() const;

  TQsSecurityOptions& Options;
  THandshakeLayerClass HandshakeLayerClass;
  RefPtr<IQsRandom> Random;
  std::unique_ptr<TQsPipe> OutputPipe;
  std::unique_ptr<TRecordProtection> Writer;
  std::unique_ptr<TRecordProtection> Reader;
  // Warning alerts and empty records received in a row (CountEmptyRecord).
  int WarningAlertsInARow = 0;
  int EmptyRecordsInARow = 0;
  TRecordMessageInfo WriteInfo;
  TCriticalSection StateLock;
  TCriticalSection OutputLock;
  TEvent HandshakeDoneEvent{true, false};
  std::unique_ptr<THandshakeLayer> HandshakeLayer;  // created last, freed first
};

// The record layer's StateLock held for one scope.
class TStateLock {
 public:
  explicit TStateLock(TRecordLayer& layer) : Layer(layer) { Layer.Lock(); }
  ~TStateLock() { Layer.Unlock(); }
  TStateLock(const TStateLock&) = delete;
  TStateLock& operator=(const TStateLock&) = delete;

 private:
  TRecordLayer& Layer;
};
