// THandshakeLayer: message reassembly and the record-boundary rules, the
// change_cipher_spec states, certificates, alerts, closure, renegotiation
// and key update.
#include "tls/QsLayers.h"

#include <algorithm>
#include <cstring>

#include "crypto/QsBigInteger.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/key/QsVault.h"
#include "keys/curves/QsVaultEC.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsLayersCertChain.h"
#include "tls/QsSSLExtensions.h"
#include "rtl/Exceptions.h"
#include "tls/QsLayersProtocol.h"
#include "tls/QsSSL3HandshakeLayer.h"
#include "tls/QsTLS13HandshakeLayer.h"
#include "tls/QsTLS1HandshakeLayer.h"

namespace {

// A certificate status and the error that reports it, from the most
// serious down; csValid never counts.
struct TStatusError {
  TQsCertificateStatusFlag Status;
  TQsErrorCode Code;
};
constexpr TStatusError StatusErrors[] = {
    {csInvalidSignature, seCertSignatureNotValid},
    {csUntrustedRoot, seCertNotTrusted},
    {csInvalidSubjectName, seInvalidSubjectName},
    {csIssuerNotEqualSubject, seIssuerNotEqualSubject},
    {csInvalidKeyUsage, seCertKeyUsageNotValid},
    {csInvalidBasicConstraints, seCertCANotValid},
    {csCertificateIsRevoked, seCertificateIsRevoked},
    {csCRLIsNotValid, seCRLIsNotValid},
    {csCRLNotFound, seCRLNotFound},
    {csUnknownCriticalExtension, seUnknownCriticalExtension},
    {csInvalidPolicies, seInvalidPolicies},
    {csForbiddenSignature, seForbiddenSignature},
    {csInsecureSignature, seInsecureSignature},
    {csExpired, seCertNotValidityPeriod},
    {csOtherError, seCertificateNotValid},
};

void RegisterAlertError() { QsUtils::RegisterCloneableException(typeid(EQsAlertError)); }
void UnregisterAlertError() { QsUtils::UnregisterCloneableException(typeid(EQsAlertError)); }

}  // namespace

TModuleEntry QsLayers::ModuleEntry() { return {"QsLayers", RegisterAlertError, UnregisterAlertError}; }

std::unique_ptr<THandshakeProtocolService> CreateProtocolService(TQsSSLProtocol protocol,
                                                                 THandshakeLayer& handshakeLayer,
                                                                 THandshakeProtocolService* previous) {
  const TQsSSLConnectionEnd end = handshakeLayer.GetConnectionEnd();
  auto make = [&](auto* tag) -> std::unique_ptr<THandshakeProtocolService> {
    using T = std::remove_pointer_t<decltype(tag)>;
    if (previous != nullptr) return std::make_unique<T>(*previous, end);
    return std::make_unique<T>(handshakeLayer, end);
  };
  switch (protocol) {
    case spSsl3:
      return make(static_cast<TSsl3HandshakeProtocol*>(nullptr));
    case spTls1:
      return make(static_cast<TTls10HandshakeProtocol*>(nullptr));
    case spTls11:
      return make(static_cast<TTls11HandshakeProtocol*>(nullptr));
    case spTls12:
      return make(static_cast<TTls12HandshakeProtocol*>(nullptr));
    case spTls13:
      return make(static_cast<TTls13HandshakeProtocol*>(nullptr));
  }
  throw EQsError(seInvalidInputArgs);
}

THandshakeLayer::THandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options)
    : RecordLayer(recordLayer), Options(options) {
  Random = QsVault::GlobalRandom();
  if (!Random) throw Exception("Internal Error");
  SessionInfo = std::make_unique<TQsSSLSessionInfo>();
  OutgoingMessage = THandshakeMessage::CreateForWriting();
  PendingHandshakeBytes.assign(32768, 0);
  Randoms.assign(64, 0);
  SessionInfo->CipherAlgorithm = caNone;
  Options.CapTicketLifetime();
  if (Options.SessionInfo != nullptr && Options.SessionInfo->GetResumable()) SessionInfo->Assign(Options.SessionInfo);
  SetProtocolService(
      CreateProtocolService(TQsSSLVersionHelper::LowestProtocol(Options.Protocols), *this, nullptr));
  // Reset is virtual: a subclass's own part runs from its constructor.
  THandshakeLayer::Reset();
}

THandshakeLayer::~THandshakeLayer() {
  if (ProtocolService) ProtocolService->ClearTranscript();
  THandshakeLayer::ClearSecrets();
}

TQsSSLProtocol THandshakeLayer::GetProtocol() const { return ProtocolService->GetProtocol(); }

bool THandshakeLayer::IsTranscriptMessage(TQsHandshakeType type) const {
  // TLS 1.3 post-handshake messages other than the authentication ones stay
  // out of the transcript (RFC 8446 4.4.1), or a later post-handshake
  // CertificateVerify and Finished would cover the tickets too.
  if (type == htNewSessionTicket) return GetProtocol() != spTls13;
  return type != htHelloRequest && type != htKeyUpdate;
}

void THandshakeLayer::SetProtocolService(std::unique_ptr<THandshakeProtocolService> service) {
  if (!service) throw EQsError(seInvalidInputArgs);
  ProtocolService = std::move(service);
  SessionInfo->Protocol = ProtocolService->GetProtocol();
}

void THandshakeLayer::Reset() {
  ChangeCipherSpecSent = false;
  Abbreviated = false;
}

void THandshakeLayer::ClearSecrets() {
  if (!Randoms.empty()) std::fill(Randoms.begin(), Randoms.end(), Byte{0});
  PendingCipherSuite.reset();
}

void THandshakeLayer::RaiseAlert(TQsAlertDescription description, TQsErrorCode code) {
  SendAlert(description);
  throw EQsAlertError(code);
}

void THandshakeLayer::SendAlert(TQsAlertDescription description) {
  bool warning = false;
  switch (description) {
    case adBadCertificate:
    case adUnsupportedCertificate:
    case adCertificateRevoked:
    case adCertificateExpired:
    case adCertificateUnknown:
    case adNoRenegotiation:
      // TLS 1.3 sends every error alert as fatal.
      warning = GetProtocol() != spTls13;
      break;
    case adUserCanceled:
      warning = true;
      break;
    default:
      break;
  }
  const Byte alert[2] = {AlertLevelCodes[warning ? alWarning : alFatal], AlertDescriptionCodes[description]};
  try {
    RecordLayer.Write(alert, 2, ctAlert);
  } catch (const Exception&) {
    // The connection is failing anyway; the error raised is what counts.
  }
}

void THandshakeLayer::SetNegotiating(bool value) {
  if (!value) Renegotiating = false;
  if (Negotiating.exchange(value) == value) return;
  if (value)
    RecordLayer.HandshakeDone().ResetEvent();
  else
    RecordLayer.HandshakeDone().SetEvent();
}

// ---------------------------------------------------------------- receiving

bool THandshakeLayer::EndsItsRecord(TQsHandshakeType type) const {
  switch (type) {
    case htClientHello:
    case htFinished:
    case htEndOfEarlyData:
    case htKeyUpdate:
      return true;
    case htServerHello:
      // Below TLS 1.3 the server's first flight follows in the same record.
      return GetProtocol() == spTls13;
    default:
      return false;
  }
}

TQsSSLStatus THandshakeLayer::ProcessHandshakeRecord(TRecordMessage& records) {
  TStateLock guard(RecordLayer);
  const int length = records.FragmentLength;
  if (length <= 0) RaiseAlert(adDecodeError, seInvalidMessage);
  // Messages are parsed from the record itself, or, when a message began
  // in an earlier record, from PendingHandshakeBytes with this fragment
  // appended.
  const bool carried = PendingCount > 0;
  const TBytes* source = &records.Fragment();
  int position = records.ReadOffset;
  int end = position + length;
  if (carried) {
    const std::size_t need = static_cast<std::size_t>(PendingCount) + static_cast<std::size_t>(length);
    if (need > PendingHandshakeBytes.size()) PendingHandshakeBytes.resize(need);
    std::memcpy(PendingHandshakeBytes.data() + PendingCount, records.Fragment().data() + records.ReadOffset,
                static_cast<std::size_t>(length));
    source = &PendingHandshakeBytes;
    position = 0;
    end = static_cast<int>(need);
  }
  PendingCount = 0;

  while (end - position >= THandshakeMessage::HeaderSize) {
    const Byte* header = source->data() + position;
    const int bodyLength = header[1] << 16 | header[2] << 8 | header[3];
    // Refused from its header on, before its body is waited for.
    if (bodyLength > MaxHandshakeMessageLength) RaiseAlert(adDecodeError, seInvalidMessageLength);
    if (end - position < THandshakeMessage::HeaderSize + bodyLength) break;
    const TQsHandshakeType type = TQsLayersHelper::HandshakeTypeFromCode(header[0]);
    const int next = position + THandshakeMessage::HeaderSize + bodyLength;
    // Record-boundary rule: a message after which the keys may change ends
    // its record, so that no byte read under the old keys is taken as
    // sent under the new ones. Any message may begin in an earlier record
    // and span any number of them. Whether a ServerHello is one is known
    // once it has been read.
    const bool endsRecord = next == end;
    if (!endsRecord && type != htServerHello && EndsItsRecord(type)) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    THandshakeMessage message(*source, position);
    ProcessMessage(message);
    if (!endsRecord && type == htServerHello && EndsItsRecord(type)) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    State = type;
    // After ProcessMessage, so that a Finished is checked against the
    // transcript without itself.
    if (IsTranscriptMessage(type)) ProtocolService->AddMessageToTranscript(message);
    AfterMessage(type);
    position = next;
  }

  // Keep the start of an incomplete message (its length already checked).
  const int rest = end - position;
  if (rest > 0) {
    if (static_cast<std::size_t>(rest) > PendingHandshakeBytes.size()) PendingHandshakeBytes.resize(static_cast<std::size_t>(rest));
    std::memmove(PendingHandshakeBytes.data(), source->data() + position, static_cast<std::size_t>(rest));
    PendingCount = rest;
  }
  return ssOK;
}

TQsSSLStatus THandshakeLayer::ProcessChangeCipherSpec(TRecordMessage& records) {
  TStateLock guard(RecordLayer);
  if (records.FragmentLength != 1 || records.Fragment()[static_cast<std::size_t>(records.ReadOffset)] != 1)
    RaiseAlert(adDecodeError, seInvalidMessage);
  if (GetProtocol() == spTls13) {
    // The compatibility message changes nothing, and only comes after a hello.
    if (State != htClientHello && State != htServerHello) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    return ssMessageIncomplete;
  }
  bool accepted;
  if (Options.ConnectionEnd == ceClient)
    accepted = State == htNewSessionTicket || State == (Abbreviated ? htServerHello : htServerHelloDone);
  else if (Abbreviated)
    accepted = State == htClientHello;
  else
    accepted = State == (PeerCertificate ? htCertificateVerify : htClientKeyExchange);
  // Keys change only between messages: a message begun under the old keys
  // must not end under the new ones.
  if (!accepted || PendingCount > 0) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  InstallPendingKeys(cpRemote);
  State = htChangeCipherSpec;
  return ssMessageIncomplete;
}

TQsSSLStatus THandshakeLayer::ProcessAlert(TRecordMessage& records) {
  if (records.FragmentLength != 2) RaiseAlert(adDecodeError, seInvalidMessage);
  const Byte* alert = records.Fragment().data() + records.ReadOffset;
  // Under TLS 1.3 every alert but close_notify and user_canceled is an
  // error, whatever level the peer gave it (RFC 8446 6).
  const bool error = alert[0] == AlertLevelCodes[alFatal] ||
                     (GetProtocol() == spTls13 && alert[1] != AlertDescriptionCodes[adCloseNotify] &&
                      alert[1] != AlertDescriptionCodes[adUserCanceled]);
  if (error) throw EQsError(FormatStr(QsConsts::ErrorMessage(seFailureAlert), alert[1]), seFailureAlert);
  if (alert[1] != AlertDescriptionCodes[adCloseNotify]) return ssOK;  // a warning
  bool answer;
  {
    TLock g(Lock);
    CloseNotifyReceived = true;
    State = CloseNotifySent ? htShuttedDown : htShuttdownRecv;
    // Where the peer closed only its writing side, this end's close_notify
    // waits for Shutdown or Close (KeepsWritingAfterPeerClosed).
    answer = !CloseNotifySent && !KeepsWritingAfterPeerClosed();
  }
  // Outside Lock: writing takes the record layer's StateLock, which
  // SendCloseNotify's callers hold before Lock.
  if (answer) SendCloseNotify();
  return ssShuttedDown;
}

// ---------------------------------------------------------------- sending

void THandshakeLayer::SendCloseNotify() {
  {
    TLock g(Lock);
    if (CloseNotifySent) return;
    CloseNotifySent = true;
    State = CloseNotifyReceived ? htShuttedDown : htShuttdownSent;
  }
  const Byte alert[2] = {AlertLevelCodes[alWarning], AlertDescriptionCodes[adCloseNotify]};
  RecordLayer.Write(alert, 2, ctAlert);
}

void THandshakeLayer::SendMessage(TQsHandshakeType type, const std::function<void(THandshakeMessage&)>& fill) {
  TStateLock guard(RecordLayer);
  OutgoingMessage->Init(type);
  fill(*OutgoingMessage);
  OutgoingMessage->Finish();
  if (IsTranscriptMessage(type)) ProtocolService->AddMessageToTranscript(*OutgoingMessage);
  RecordLayer.WriteHandshakeMessage(*OutgoingMessage);
}

void THandshakeLayer::SendChangeCipherSpec() {
  TStateLock guard(RecordLayer);
  if (ChangeCipherSpecSent) return;
  const Byte one = 1;
  RecordLayer.Write(&one, 1, ctChangeCipherSpec);
  ChangeCipherSpecSent = true;
  if (GetProtocol() != spTls13) InstallPendingKeys(cpLocal);
}

void THandshakeLayer::SendFinished() {
  SendMessage(htFinished, [this](THandshakeMessage& m) {
    ProtocolService->WriteFinished(m);
    // Kept for the renegotiation_info of a later renegotiation.
    TTLSHelloExtensions* hello =
        Options.ConnectionEnd == ceServer ? Options.ServerHelloExtensions : Options.ClientHelloExtensions;
    if (hello == nullptr) return;
    if (auto* info = hello->Find<TTLSRenegotiationIndicationExtension>()) {
      if (Options.ConnectionEnd == ceServer)
        info->SetServerVerifyData(m.GetData(), m.GetBodyStart(), m.GetBodyLength());
      else
        info->SetClientVerifyData(m.GetData(), m.GetBodyStart(), m.GetBodyLength());
    }
  });
  FinishedSent = true;
  ChangeCipherSpecSent = false;
}

void THandshakeLayer::SendCertificate(const std::vector<TQsCertificate*>* certificates) {
  SendMessage(htCertificate, [&](THandshakeMessage& m) { ProtocolService->WriteCertificate(m, certificates); });
}

void THandshakeLayer::SendCertificateVerify(TQsCertificate* certificate) {
  SendMessage(htCertificateVerify, [&](THandshakeMessage& m) { ProtocolService->SignCertificateVerify(m, certificate); });
}

void THandshakeLayer::SendKeyUpdate(TQsKeyUpdateRequest request) {
  TStateLock guard(RecordLayer);
  SendMessage(htKeyUpdate, [&](THandshakeMessage& m) { m.WriteUInt8(KeyUpdateRequestCodes[request]); });
  if (Options.ConnectionEnd == ceServer)
    ProtocolService->UpdateServerTrafficSecret();
  else
    ProtocolService->UpdateClientTrafficSecret();
  ActivateKeys(cpLocal);
}

// ---------------------------------------------------------------- keys

void THandshakeLayer::InstallPendingKeys(TCipherPart part) {
  if (!PendingCipherSuite)
    PendingCipherSuite =
        ProtocolService->CreateCipherSuite(TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm), cpBoth);
  if (!PendingCipherSuite) throw EQsError(seInternalError);
  TCipherSuite& suite = *PendingCipherSuite;
  if (part == cpLocal)
    RecordLayer.SetWriteCipher(std::move(suite.LocalCipher), suite.LocalIV, std::move(suite.LocalMAC));
  else
    RecordLayer.SetReadCipher(std::move(suite.RemoteCipher), suite.RemoteIV, std::move(suite.RemoteMAC));
  // Both halves taken: the next change_cipher_spec gets keys of its own.
  if (!suite.LocalCipher && !suite.RemoteCipher) PendingCipherSuite.reset();
}

void THandshakeLayer::ActivateKeys(TCipherPart part) {
  std::unique_ptr<TCipherSuite> suite =
      ProtocolService->CreateCipherSuite(TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm), part);
  if (!suite) throw EQsError(seInternalError);
  if (part == cpLocal || part == cpBoth)
    RecordLayer.SetWriteCipher(std::move(suite->LocalCipher), suite->LocalIV, std::move(suite->LocalMAC));
  if (part == cpRemote || part == cpBoth)
    RecordLayer.SetReadCipher(std::move(suite->RemoteCipher), suite->RemoteIV, std::move(suite->RemoteMAC));
}

void THandshakeLayer::SelectProtocol(TQsSSLProtocol protocol) {
  if (ParametersFixed) {
    if (protocol != GetProtocol()) RaiseAlert(adProtocolVersion, seNotAgreeOnProtocol);
    return;
  }
  if (!Options.Protocols.Contains(protocol)) RaiseAlert(adProtocolVersion, seNotAgreeOnProtocol);
  if (protocol != GetProtocol()) SetProtocolService(CreateProtocolService(protocol, *this, ProtocolService.get()));
}

// ---------------------------------------------------------------- certificates

void THandshakeLayer::ProcessCertificate(THandshakeMessage& message) {
  SessionInfo->PeerCertificate = nullptr;
  PeerCertificate.reset();
  TQsCertificateOwnedList received;
  ProtocolService->ReadCertificate(message, received);
  if (received.empty()) {
    if (Options.ConnectionEnd != ceServer) RaiseAlert(adDecodeError, sePeerCertificateNotReceived);
    // A client may answer a request with no certificate; the application
    // decides through its validation hook.
    if (Options.OnRemoteCertificateValidation) {
      TQsCertificateStatus status;
      const std::vector<TQsCertificate*> none;
      Options.OnRemoteCertificateValidation(this, nullptr, none, status);
      if (!status.Empty()) RaiseAlert(adBadCertificate, seCertificateNotValid);
    }
    return;
  }
  std::vector<TQsCertificate*> chain;
  for (const auto& certificate : received) chain.push_back(certificate.get());
  PeerCertificate = std::move(received.front());
  SessionInfo->PeerCertificate = PeerCertificate.get();
  TQsAsymmetricAlgorithm algorithm = aaDSA;  // set below or RaiseAlert raises
  int bits = 0;
  try {
    const TQsKey& key = PeerCertificate->GetKey();
    algorithm = key.GetAlgorithm();
    bits = key.GetBitCount();
  } catch (const EQsError& e) {
    if (e.ErrorCode != seInvalidPublicKeyAlgorithm) throw;
    RaiseAlert(adHandshakeFailure, seInvalidPublicKeyAlgorithm);
  }
  if (algorithm == aaDSA) RaiseAlert(adHandshakeFailure, seInvalidPublicKeyAlgorithm);
  if (algorithm == aaRSA && bits < 1024) RaiseAlert(adInsufficientSecurity, seErrorPublicKeyLength);

  bool validate = true;
  if (Options.OnBeforeCertificateValidation) Options.OnBeforeCertificateValidation(this, validate);
  if (validate && !Options.TrustRemoteCertificate) {
    const TQsCertificateStatus status = CheckCertificateChain(chain);
    const TQsCertificateStatus tolerated = Options.ToleratedStatuses();
    for (const TStatusError& entry : StatusErrors)
      if (status.Contains(entry.Status) && !tolerated.Contains(entry.Status)) RaiseAlert(adBadCertificate, entry.Code);
  }
  // The other certificates of the list are freed with it; PeerCertificate stays.
}

TQsCertificateStatus THandshakeLayer::CheckCertificateChain(std::vector<TQsCertificate*>& certificates) {
  if (certificates.empty()) RaiseAlert(adHandshakeFailure, seCertificateNotExists);
  Options.SortRemoteCertificates = true;
  // Only a client checks the name it asked for; a server has no name to
  // hold a client certificate to (the client's server_name is its own).
  // A client that sent no server_name keeps the name its owner preset
  // (the host it connected to, which may be an IP address).
  if (Options.ConnectionEnd != ceClient) {
    Options.ExpectedHostName.clear();
  } else if (std::string serverName = GetServerName(); !serverName.empty()) {
    Options.ExpectedHostName = std::move(serverName);
  }
  return TQsTLSCertificateChain::VerifyCertificateChain(certificates, Options);
}

void THandshakeLayer::VerifyCertificateVerify(THandshakeMessage& message) {
  ProtocolService->VerifyCertificateVerify(message, PeerCertificate.get());
}

// ---------------------------------------------------------------- renegotiation and key update

void THandshakeLayer::Renegotiate() {
  TStateLock guard(RecordLayer);
  if (Negotiating || RenegotiationPending) return;
  RenegotiationPending = true;
  if (GetProtocol() == spTls13)
    SendKeyUpdate(kurUpdateRequested);
  else
    StartRenegotiation();
}

void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage& message) {
  if (message.GetBodyLength() != 1) RaiseAlert(adDecodeError, seInvalidMessage);
  RenegotiationPending = false;
  switch (message.ReadUInt8()) {
    case 0:
      KeyUpdateRequested = false;
      break;
    case 1:
      KeyUpdateRequested = true;
      break;
    default:
      RaiseAlert(adIllegalParameter, seInvalidMessage);
  }
  if (Options.ConnectionEnd == ceServer)
    ProtocolService->UpdateClientTrafficSecret();
  else
    ProtocolService->UpdateServerTrafficSecret();
  ActivateKeys(cpRemote);
}

void THandshakeLayer::AnswerKeyUpdate() {
  if (!KeyUpdateRequested) return;
  KeyUpdateRequested = false;
  SendKeyUpdate(kurUpdateNotRequested);
}

// ---------------------------------------------------------------- key-exchange arithmetic

TBytes THandshakeLayer::ECDHSharedSecret(const TQsECKeyRecord& own, const TQsCustomECPoint* peer) {
  if (peer == nullptr || !own.Curve || !own.PrivateValue) throw EQsError(seIllegalKeyShareParameters);
  std::unique_ptr<TQsCustomECPoint> product;
  try {
    product = own.Curve->MulPoint(peer, own.PrivateValue.get());
  } catch (const EQsError&) {
    throw EQsError(seIllegalKeyShareParameters);  // the point at infinity
  }
  TBytes encoded = own.Curve->EncodePoint(product.get());
  if (own.CurveName == x25519) {
    // RFC 7748 6.1: the all-zero output (a low-order peer point) is
    // refused by a check that reads every octet whatever they hold.
    if (QsCryptoBytes::IsZero(encoded.data(), encoded.size())) {
      QsCryptoBytes::Wipe(encoded);
      throw EQsError(seIllegalKeyShareParameters);
    }
    return encoded;
  }
  QsCryptoBytes::TWipeGuard wipe({&encoded});
  const int size = own.Curve->GetSize();
  if (static_cast<int>(encoded.size()) < 1 + size) throw EQsError(seIllegalKeyShareParameters);
  return TBytes(encoded.begin() + 1, encoded.begin() + 1 + size);
}

bool THandshakeLayer::IsDHValueInRange(const TBigInteger& value, const TBigInteger& p) {
  const std::unique_ptr<TBigInteger> top = p.SubtractInt(2);
  return !value.IsNegative() && value.BitCount() >= 2 && value.LessOrEqual(*top);
}

TBytes THandshakeLayer::FiniteFieldSharedSecret(const TBigInteger& peer, const TBigInteger& own, const TBigInteger& p) {
  if (!IsDHValueInRange(peer, p)) throw EQsError(seWrongExtensionData);
  // At the length of p, the exponent read at its stored width and the
  // result never trimmed: nothing in the work depends on either value.
  return peer.ModPowFixed(own, p);
}

// ---------------------------------------------------------------- queries

std::string THandshakeLayer::GetServerName() const {
  if (Options.ClientHelloExtensions == nullptr) return std::string();
  const auto* names = Options.ClientHelloExtensions->Find<TTLSServerNameExtension>();
  if (names == nullptr || names->ServerNames.empty()) return std::string();
  return names->ServerNames.back();
}

bool THandshakeLayer::IsPostHandshakeAuthAllowed() const {
  return GetProtocol() == spTls13 && Options.ClientHelloExtensions != nullptr &&
         Options.ClientHelloExtensions->Find<TTLSPostHandshakeAuthExtension>() != nullptr;
}

TQsCertificate* THandshakeLayer::GetFirstLocalCertificate() const {
  return LocalCertificates.empty() ? nullptr : LocalCertificates.front();
}

TBytes THandshakeLayer::MakeUnixTime() {
  const auto now = static_cast<std::uint32_t>(QsUtils::GetLocalUnixTime());
  return {static_cast<Byte>(now >> 24), static_cast<Byte>(now >> 16), static_cast<Byte>(now >> 8),
          static_cast<Byte>(now)};
}

void THandshakeLayer::ClearTranscript() { ProtocolService->ClearTranscript(); }
