// THandshakeLayer: message reassembly and the record-boundary rules, the
// change_cipher_spec states, certificates, alerts, closure, renegotiation
// and key update.
#include "tls/QsLayers.h"

#include <algorithm>
#include <cstring>

#include "keys/QsVault.h"
#include "rtl/Exceptions.h"
#include "tls/QsLayersProtocol.h"
#include "tls/QsSSL3HandshakeLayer.h"
#include "tls/QsTLS13HandshakeLayer.h"
#include "tls/QsTLS1HandshakeLayer.h"

namespace {
[[noreturn]] void NotBuilt() { throw EQsError(seInternalError); }
}  // namespace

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
  bool warning = false;
  switch (description) {
    case adBadCertificate:
    case adUnsupportedCertificate:
    case adCertificateRevoked:
    case adCertificateExpired:
    case adCertificateUnknown:
    case adUserCanceled:
    case adNoRenegotiation:
      warning = true;
      break;
    default:
      break;
  }
  const Byte alert[2] = {AlertLevelCodes[warning ? alWarning : alFatal], AlertDescriptionCodes[description]};
  try {
    RecordLayer.Write(alert, 2, ctAlert);
  } catch (const Exception&) {
    // The connection is failing anyway; the error below is what counts.
  }
  throw EQsAlertError(code);
}

void THandshakeLayer::SetNegotiating(bool value) {
  if (Negotiating.exchange(value) == value) return;
  if (value)
    RecordLayer.HandshakeDone().ResetEvent();
  else
    RecordLayer.HandshakeDone().SetEvent();
}

TQsSSLStatus THandshakeLayer::ProcessHandshakeRecord(TRecordMessage&) { NotBuilt(); }
TQsSSLStatus THandshakeLayer::ProcessChangeCipherSpec(TRecordMessage&) { NotBuilt(); }
TQsSSLStatus THandshakeLayer::ProcessAlert(TRecordMessage&) { NotBuilt(); }
void THandshakeLayer::Renegotiate() { NotBuilt(); }
void THandshakeLayer::SendCloseNotify() { NotBuilt(); }
