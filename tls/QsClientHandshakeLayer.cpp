// The client handshake: the ClientHello, the acceptance of server messages
// by state, ServerHello / HelloRetryRequest, EncryptedExtensions,
// CertificateRequest, tickets, Finished, HelloRequest and KeyUpdate. The
// key exchanges below TLS 1.3 live in QsClientHandshakeLayerKeyExchange.cpp.
#include "tls/QsClientHandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "crypto/QsCryptoBytes.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsLayersProtocol.h"

namespace {

// The curves a ClientHello offers when the application named none, in
// preference order; then the ffdhe groups when TLS 1.3 is enabled.
constexpr TQsKExNamedGroupType DefaultCurves[] = {kex_x25519,   kex_secp384r1, kex_secp256r1, kex_secp521r1,
                                                  kex_sect571r1, kex_sect571k1, kex_sect409r1, kex_sect409k1,
                                                  kex_sect283r1, kex_sect283k1, kex_secp256k1};
constexpr TQsKExNamedGroupType FiniteFieldGroups[] = {kex_ffDHE2048, kex_ffDHE3072, kex_ffDHE4096, kex_ffDHE6144,
                                                      kex_ffDHE8192};

// Two protocol sets intersect when a single bit is common to both; an empty set intersects
// nothing, so a suite without protocols is not offered.
bool Intersects(TQsSSLProtocols a, TQsSSLProtocols b) { return (a.GetBits() & b.GetBits()) != 0; }

bool IsTls13Suite(const TCipherSuiteInfo& info) { return info.Protocols.Contains(spTls13); }

bool IsECDHESuite(const TCipherSuiteInfo& info) {
  return IsECDHEKeyExchange(info.KeyExchange);
}

// The alert a handshake error without one of its own is answered with.
TQsAlertDescription AlertFor(TQsErrorCode code) {
  // Reached through ProcessMessage for an EQsError that has not sent an alert yet. A code missing
  // from the cases falls to illegal_parameter, so a new error code that deserves another alert
  // needs its own case here.
  switch (code) {
    case seInvalidMessage:
    case seInvalidMessageLength:
      return adDecodeError;
    case seUnsupportedExtension:
    case seUnknownExtensionClass:
      return adUnsupportedExtension;
    case seRenegotiationDenied:
    case seInvalidRenegotiationInfo:
    case seSessionTicketDenied:
      return adHandshakeFailure;
    default:
      return adIllegalParameter;
  }
}

}  // namespace

TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options)
    : THandshakeLayer(recordLayer, options) {}

// The qualified call is deliberate: during destruction virtual dispatch no longer reaches a
// derived override, and the base destructor could not reach this one.
TClientHandshakeLayer::~TClientHandshakeLayer() { TClientHandshakeLayer::ClearSecrets(); }

std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options) {
  return std::make_unique<TClientHandshakeLayer>(recordLayer, options);
}

// Runs at the end of a handshake (AfterFinished) as well as on destruction. After the resets the
// pointers are null, so values of one key exchange cannot be picked up by the next handshake on
// the same object.
void TClientHandshakeLayer::ClearSecrets() {
  THandshakeLayer::ClearSecrets();
  DHPrime.reset();
  DHGenerator.reset();
  DHServerPublic.reset();
  EphemeralKey.reset();
  ServerPoint.reset();
}

// RaiseAlert reports by throwing EQsAlertError, which would replace the more specific error. It is
// swallowed here so that the alert goes out and the caller still sees the original code and text.
void TClientHandshakeLayer::FailWithAlert(TQsAlertDescription description, const EQsError& error) {
  try {
    RaiseAlert(description, error.ErrorCode);
  } catch (const EQsAlertError&) {
    // The alert went out; the caller's error (with its text) is what counts.
  }
  // Throws a copy of the static type EQsError; a more derived type of the error passed in is not
  // kept.
  throw error;
}

// ---------------------------------------------------------------- ClientHello

void TClientHandshakeLayer::StartNegotiation() {
  // StartRenegotiation calls this while holding its own guard on the same record layer, so the
  // lock has to allow nesting on one thread.
  TStateLock guard(RecordLayer);
  if (Options.ClientHelloExtensions == nullptr) throw EQsError(seInvalidInputArgs);
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  // The flags of the previous hello are reset, but HelloRetryReceived is left alone: OfferTicket
  // below still reads it to tell a second hello from a first one.
  FinishedSent = false;
  CertificateRequested = false;
  ExtendedMasterSecretUsed = false;
  const bool tls13Enabled = Options.Protocols.Contains(spTls13);

  // ParametersFixed is already true when AfterHelloRetryRequest calls in, because
  // ProcessServerHello set it. Skipping the call then keeps the group and key share lists as that
  // method narrowed them.
  if (!ParametersFixed) PrepareCurveExtensions(hello);

  // Resumption of a saved session: its version's service, its master secret.
  if (!ParametersFixed && SessionInfo->GetResumable()) {
    // The saved session's own protocol decides which service must hold the master secret. Without
    // a session in the options the current protocol is used, and the service is not replaced.
    const TQsSSLProtocol saved = Options.SessionInfo != nullptr ? Options.SessionInfo->Protocol : GetProtocol();
    if (Options.Protocols.Contains(saved) && saved != GetProtocol())
      SetProtocolService(CreateProtocolService(saved, *this, ProtocolService.get()));
    ProtocolService->SetMasterSecret(SessionInfo->GetMasterSecret());
    // From here the session dictates the hello: one suite is offered, and ProcessServerHello
    // insists on the same suite and compression method. Abbreviated is a first assumption that the
    // server's answer can still withdraw.
    ParametersFixed = true;
    Abbreviated = true;
  } else {
    Abbreviated = false;
  }

  std::vector<TQsSSLCipherAlgorithm> suites;
  // A hello with fixed parameters names just the suite of the session, both for resumption and
  // after a HelloRetryRequest. A fresh hello filters the application's list by the enabled
  // protocols: with TLS 1.2 alone enabled, a suite defined for TLS 1.3 alone is dropped.
  if (ParametersFixed) {
    HelloVersion = TQsSSLVersionHelper::ProtocolToVersion(GetProtocol());
    suites.push_back(SessionInfo->CipherAlgorithm);
  } else {
    HelloVersion = TQsSSLVersionHelper::ProtocolToVersion(TQsSSLVersionHelper::HighestProtocol(Options.Protocols));
    for (TQsSSLCipherAlgorithm suite : Options.CipherSuites)
      if (suite != caNone && Intersects(TCipherSuites::GetInfo(suite).Protocols, Options.Protocols))
        suites.push_back(suite);
    // Fails before anything is written when the filter leaves no suite, for example when the
    // enabled protocols and the configured suites do not overlap.
    if (suites.empty()) throw EQsError(seInvalidCipherAlgorithm);
    // A cookie belongs in the answer to a HelloRetryRequest, where CheckServerExtension puts it
    // into this list. That second hello runs with ParametersFixed set and so does not reach this
    // check.
    if (hello.Find<TTLSCookieExtension>() != nullptr) throw EQsError(seCookiesInInitialClientHello);
  }

  // TLS 1.3 middlebox compatibility: a fresh 32-byte session id.
  if (!ParametersFixed && tls13Enabled) {
    SessionInfo->SessionID.assign(32, 0);
    Random->Random(SessionInfo->SessionID, 0, 32);
  }
  // Kept apart from SessionInfo because ProcessServerHello may overwrite the id there. Under TLS
  // 1.3 the server has to echo this value; below it, an equal id means that the session is
  // resumed.
  SentSessionID = SessionInfo->SessionID;

  // The list is assigned, not extended, so versions of an earlier hello do not linger. With TLS
  // 1.2 and 1.3 enabled a fresh hello lists both; the hello after a HelloRetryRequest, with TLS
  // 1.3 settled, lists TLS 1.3 alone.
  if ((!ParametersFixed && tls13Enabled) || (ParametersFixed && GetProtocol() == spTls13)) {
    auto* versions = hello.GetOrAdd<TTLSSupportedVersionsExtension>();
    versions->Versions = TQsSSLProtocols{spTls13};
    if (!ParametersFixed && Options.Protocols.Contains(spTls12)) versions->Versions.Include(spTls12);
  }

  // Has to precede WriteClientHello, since it adds or removes extensions. The binder is filled in
  // later, once the message bytes exist.
  const bool ticketOffered = OfferTicket(hello);

  // The time stays in bytes 0 to 3 and 28 random bytes fill 4 to 31. They become the first half of
  // Randoms; the server's random goes into bytes 32 to 63.
  TBytes random = MakeUnixTime();
  random.resize(32);
  Random->Random(random, 4, 28);
  std::copy(random.begin(), random.end(), Randoms.begin());

  OutgoingMessage->Init(htClientHello);
  WriteClientHello(*OutgoingMessage, HelloVersion, suites);
  OutgoingMessage->Finish();
  // The binder is a MAC over the hello itself, with its final lengths, so it can be computed only
  // after Finish. It must also be in place before the message enters the transcript, or the two
  // ends would hash different bytes.
  if (ticketOffered) {
    const TQsNewSessionTicket& ticket = *SessionInfo->Tickets.GetItem(0);
    ProtocolService->WritePskBinder(*OutgoingMessage, SessionInfo->GetMasterSecret(), ticket.Nonce);
  }
  ProtocolService->AddMessageToTranscript(*OutgoingMessage);
  RecordLayer.WriteHandshakeMessage(*OutgoingMessage);
  // IsAcceptable admits a ServerHello in this state and in no other.
  State = htClientHello;
}

void TClientHandshakeLayer::WriteClientHello(THandshakeMessage& m, const TQsProtocolVersion& version,
                                             const std::vector<TQsSSLCipherAlgorithm>& suites) {
  m.WriteUInt8(version.Major);
  m.WriteUInt8(version.Minor);
  m.WriteBuffer(Randoms, 0, 32);
  m.WriteVector8(SessionInfo->SessionID);
  // Two bytes per suite, with suite i at offset 2 * i: three suites give 6 bytes, the last one
  // starting at offset 4.
  TBytes codes(suites.size() * 2);
  for (std::size_t i = 0; i < suites.size(); ++i)
    TCipherSuites::WriteCipherSuiteCode(suites[i], codes, static_cast<int>(2 * i));
  m.WriteVector16(codes);
  TBytes methods;
  // ProcessServerHello builds the same list from the same option to check the server's choice, so
  // the option must not change between the two.
  TQsCompressionHelper::CompressionToMethods(Options.GetCompression(), methods);
  m.WriteVector8(methods);
  Options.ClientHelloExtensions->WriteExtensions(m, false, GetProtocol());
}

void TClientHandshakeLayer::PrepareCurveExtensions(TTLSHelloExtensions& hello) {
  // Groups are worth sending if at least one suite that is usable with the enabled protocols needs
  // them: an ECDHE suite, or a TLS 1.3 suite, whose key exchange is negotiated apart from the
  // suite.
  bool wanted = false;
  for (TQsSSLCipherAlgorithm suite : Options.CipherSuites) {
    const TCipherSuiteInfo& info = TCipherSuites::GetInfo(suite);
    if (Intersects(info.Protocols, Options.Protocols) && (IsECDHESuite(info) || IsTls13Suite(info))) wanted = true;
  }
  // The extension list belongs to the options and outlives one hello, so entries from an earlier
  // configuration have to be taken out and not merely left unset.
  if (!wanted) {
    hello.Remove<TTLSEllipticCurvePointFormatsExtension>();
    hello.Remove<TTLSSupportedGroupsExtension>();
    return;
  }
  hello.GetOrAdd<TTLSEllipticCurvePointFormatsExtension>()->Formats = TQsECPointFormats{ecpfUncompressed};
  auto* groups = hello.GetOrAdd<TTLSSupportedGroupsExtension>();
  // One value is drawn for both extensions: a key share must belong to a group listed in
  // supported_groups, and that goes for the GREASE entry too.
  const TQsGreaseType grease = QsSSLExtensions::RandomGrease();
  groups->Grease = grease;
  hello.GetOrAdd<TTLSGreaseExtension>();
  // Lists filled below by an earlier hello count as a choice as well, so a repeated call does not
  // add the groups twice.
  if (groups->GetCount() > 0) return;  // the application's choice, key_share included
  for (TQsKExNamedGroupType group : DefaultCurves) groups->AddGroup(group);
  if (!Options.Protocols.Contains(spTls13)) return;
  for (TQsKExNamedGroupType group : FiniteFieldGroups) groups->AddGroup(group);
  auto* share = hello.GetOrAdd<TTLSKeyShareExtension>();
  // A single share saves generating keys for groups the server may not want. If the server prefers
  // another listed group, it asks for it with a HelloRetryRequest, at the cost of one more round
  // trip.
  if (share->GetCount() == 0) share->AddGroup(kex_x25519);
  share->Grease = grease;
}

bool TClientHandshakeLayer::OfferTicket(TTLSHelloExtensions& hello) {
  // ParametersFixed is also true on the hello after a HelloRetryRequest, hence the separate test
  // that keeps that hello free of a ticket.
  const bool offer = ParametersFixed && !HelloRetryReceived && GetProtocol() == spTls13 &&
                     SessionInfo->Tickets.GetCount() > 0;
  if (offer) {
    const TQsNewSessionTicket& ticket = *SessionInfo->Tickets.GetItem(0);
    // The ticket is usable while 0 <= age < Lifetime. Created at 1000 with a lifetime of 7200, it
    // is offered at 8199 (age 7199) but not at 8200. A negative age, as after the local clock was
    // set back, also rules it out.
    const std::int64_t age = QsUtils::GetLocalUnixTime() - static_cast<std::int64_t>(ticket.CreationTime);
    if (age >= 0 && age < static_cast<std::int64_t>(ticket.Lifetime)) {
      hello.GetOrAdd<TTLSPskKeyExchangeModesExtension>();
      auto* psk = hello.GetOrAdd<TTLSPreSharedKeyExtension>();
      // Exactly one identity may remain: StartNegotiation writes one binder, for ticket 0, and
      // ProcessServerHello refuses a SelectedIdentity other than 0.
      psk->ClearIdentities();
      // The binder's length and algorithm follow the hash of the suite the ticket was issued
      // under, which is also the one suite this hello offers.
      psk->BinderHash = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).Hash;
      psk->AddIdentity(ticket);
      return true;
    }
  }
  // A pre_shared_key left from an earlier hello would carry an identity
  // without a valid binder.
  hello.Remove<TTLSPreSharedKeyExtension>();
  return false;
}

void TClientHandshakeLayer::StartRenegotiation() {
  TStateLock guard(RecordLayer);
  // Makes the call harmless while a handshake runs; a second hello in the middle of one would
  // reset its flags and state.
  if (IsNegotiating()) return;
  if (Options.ClientHelloExtensions != nullptr)
    if (auto* info = Options.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
      info->StartRenegotiating();
  // Set under the state lock before the hello is written: no application
  // record of this end can follow the hello until the handshake has ended.
  Renegotiating = true;
  SetNegotiating(true);
  StartNegotiation();
}

bool TClientHandshakeLayer::IsApplicationDataAccepted() const {
  return !IsNegotiating() || (IsRenegotiating() && State == htClientHello);
}

TQsSSLStatus TClientHandshakeLayer::ProcessAlert(TRecordMessage& records) {
  TStateLock guard(RecordLayer);
  // The base runs first because it validates the record; the fixed offset read on the next line
  // depends on that.
  const TQsSSLStatus status = THandshakeLayer::ProcessAlert(records);  // checked: two bytes, not fatal
  const bool refused = records.Fragment()[records.ReadOffset + 1] == AlertDescriptionCodes[adNoRenegotiation];
  // Restricted to the time between this client's hello and the ServerHello. In another state the
  // warning gets the base's handling alone and the handshake state is left untouched.
  if (refused && IsRenegotiating() && State == htClientHello) {
    // The refused hello leaves nothing behind: the next renegotiation
    // starts a fresh transcript, and a late ServerHello is unexpected.
    ClearTranscript();
    State = htFinished;
    RenegotiationPending = false;
    SetNegotiating(false);
  }
  return status;
}

// ---------------------------------------------------------------- acceptance

bool TClientHandshakeLayer::IsAcceptable(TQsHandshakeType type) const {
  // State names the last handshake step taken, and each case lists the steps its message may
  // follow. Both tables admit a ServerHello after htClientHello, because the protocol in force at
  // that moment may not yet be the one the server is about to choose.
  if (GetProtocol() == spTls13) {
    switch (type) {
      case htServerHello:
        return State == htClientHello;
      case htEncryptedExtensions:
        return State == htServerHello;
      case htCertificate:
        // The CertificateRequest in between is optional, so both predecessors are valid.
        return State == htEncryptedExtensions || State == htCertificateRequest;
      case htCertificateRequest:
        // Two different uses share this type: within the handshake it must directly follow
        // EncryptedExtensions, and after the client's Finished it counts as post-handshake
        // authentication, which has to be allowed.
        return FinishedSent ? IsPostHandshakeAuthAllowed() : State == htEncryptedExtensions;
      case htCertificateVerify:
        return State == htCertificate;
      case htFinished:
        // With an accepted pre-shared key the server sends no certificate, so its Finished follows
        // EncryptedExtensions directly. In a full handshake it has to wait for CertificateVerify;
        // leaving out the certificate messages is therefore unexpected_message.
        return !FinishedSent && State == (Abbreviated ? htEncryptedExtensions : htCertificateVerify);
      // After the client's Finished, in any order (a KeyUpdate may come
      // before, between or after the tickets).
      case htNewSessionTicket:
      case htKeyUpdate:
        return FinishedSent;
      default:
        return false;
    }
  }
  const TQsSSLKeyExchange exchange = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).KeyExchange;
  switch (type) {
    case htHelloRequest:
      return true;  // ignored while a handshake runs
    case htServerHello:
      return State == htClientHello;
    case htNewSessionTicket:
      // Below TLS 1.3 the ticket comes just ahead of the server's ChangeCipherSpec: right after
      // ServerHello when resuming, otherwise after the ServerHelloDone that the client's flight
      // has answered.
      return State == (Abbreviated ? htServerHello : htServerHelloDone);
    case htCertificate:
      return State == htServerHello && exchange != kxDH_anon;
    case htServerKeyExchange:
      // An anonymous exchange has no Certificate, so its parameters follow the ServerHello
      // directly.
      return State == (exchange == kxDH_anon ? htServerHello : htCertificate);
    case htCertificateRequest:
      return State == htCertificate || State == htServerKeyExchange;
    case htServerHelloDone:
      // ServerKeyExchange and CertificateRequest are both optional here, since RSA key exchange
      // sends no parameters. Whether the suite did need them is not decided by this table.
      return State == htCertificate || State == htServerKeyExchange || State == htCertificateRequest ||
             (State == htServerHello && exchange == kxDH_anon);
    case htFinished:
      // ChangeCipherSpec is a record type of its own and not a handshake message. Requiring its
      // state means that a Finished arriving before the cipher switch is refused.
      return State == htChangeCipherSpec;
    default:
      return false;
  }
}

void TClientHandshakeLayer::ProcessMessage(THandshakeMessage& message) {
  // Checked before the body is parsed, so an out-of-order message changes no session data.
  // RaiseAlert leaves by exception.
  if (!IsAcceptable(message.HandshakeType)) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  try {
    DispatchMessage(message);
  } catch (const EQsAlertError&) {
    // This exception means that an alert has already gone out. Passing it on unchanged avoids
    // sending a second one from the handler below.
    throw;
  } catch (const EQsError& e) {
    // A reader's own failure or a refused value: the server hears of it.
    FailWithAlert(AlertFor(e.ErrorCode), e);
  }
}

void TClientHandshakeLayer::DispatchMessage(THandshakeMessage& message) {
  switch (message.HandshakeType) {
    case htHelloRequest:
      ProcessHelloRequest(message);
      break;
    case htServerHello:
      ProcessServerHello(message);
      break;
    case htEncryptedExtensions:
      ProcessEncryptedExtensions(message);
      break;
    case htCertificate:
      ProcessCertificate(message);
      break;
    case htServerKeyExchange:
      ProcessServerKeyExchange(message);
      break;
    case htCertificateRequest:
      ProcessCertificateRequest(message);
      break;
    case htServerHelloDone:
      if (message.GetBodyLength() != 0) RaiseAlert(adDecodeError, seInvalidMessage);
      // The ServerHelloDone proves a full handshake. It corrects the assumption made in
      // StartNegotiation when the server declined to resume, and IsAcceptable then expects a
      // ticket after htServerHelloDone.
      Abbreviated = false;
      break;
    case htCertificateVerify:
      VerifyCertificateVerify(message);
      break;
    case htNewSessionTicket:
      ProcessNewSessionTicket(message);
      break;
    case htFinished:
      ProcessFinished(message);
      break;
    case htKeyUpdate:
      ProcessKeyUpdate(message);
      break;
    default:
      RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  }
}

void TClientHandshakeLayer::AfterMessage(TQsHandshakeType handshakeType) {
  switch (handshakeType) {
    case htHelloRequest:
      // Not a handshake message: the state stays where it was.
      State = StateBeforeHelloRequest;
      // Works on the state just restored; tested earlier, it would not have told whether a hello
      // is already out. A server without secure renegotiation has been turned away in
      // ProcessHelloRequest by then.
      if (!IsNegotiating() && State != htClientHello) StartRenegotiation();
      break;
    case htServerHello:
      // Below TLS 1.3 nothing is sent yet: the client waits for ServerHelloDone, or for the
      // server's Finished when resuming.
      if (GetProtocol() == spTls13) AfterServerHello();
      break;
    case htServerHelloDone:
      SendClientFlight();
      break;
    case htCertificateRequest:
      // Post-handshake authentication: answered at once.
      if (GetProtocol() == spTls13 && FinishedSent) {
        // The order matters: the resumption secret covers the transcript up to and including the
        // client's Finished, so the transcript can be dropped only afterwards.
        SendTls13ClientAuthAndFinished();
        ProtocolService->DeriveResumptionSecret();
        ClearTranscript();
      }
      break;
    case htFinished:
      AfterFinished();
      break;
    case htKeyUpdate:
      AnswerKeyUpdate();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- HelloRequest

void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& message) {
  if (message.GetBodyLength() != 0) RaiseAlert(adDecodeError, seInvalidMessage);
  // Saved before the early return, because AfterMessage restores it for an ignored request too.
  StateBeforeHelloRequest = State;
  if (IsNegotiating() || State == htClientHello) return;
  const auto* info = Options.ClientHelloExtensions != nullptr
                         ? Options.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>()
                         : nullptr;
  // Renegotiation needs the renegotiation_info binding to the first handshake. Without it the
  // request is refused with no_renegotiation and no new hello is sent.
  if (info == nullptr || !info->SecureRenegotiation) RaiseAlert(adNoRenegotiation, seRenegotiationDenied);
}

// ---------------------------------------------------------------- ServerHello

void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& message) {
  if (Options.ServerHelloExtensions == nullptr) throw EQsError(seInvalidInputArgs);
  RenegotiationPending = false;
  SetNegotiating(true);

  const Byte major = message.ReadUInt8();
  const Byte minor = message.ReadUInt8();
  if (major < 3) RaiseAlert(adProtocolVersion, seNotAgreeOnProtocol);
  const TQsSSLProtocol fieldVersion = TQsSSLVersionHelper::VersionToProtocol(major, minor);

  message.ReadInto(Randoms, 32, 32);
  // A HelloRetryRequest has the form of a ServerHello and is told apart by a fixed value in its
  // random field alone.
  const bool retry = std::equal(Randoms.begin() + 32, Randoms.end(), HelloRetryRequestRandom);
  // One retry per handshake is permitted. The test needs the old flag, so it has to come before
  // the assignment; the real ServerHello that follows a retry sets the flag back to false.
  if (retry && HelloRetryReceived) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  HelloRetryReceived = retry;

  const int idLength = message.ReadUInt8();
  // 32 bytes is the longest session id the protocol knows. The error reaches ProcessMessage, which
  // answers it with decode_error.
  if (idLength > 32) throw EQsError(seInvalidMessage);
  const TBytes sessionId = message.ReadBytes(idLength);

  const TQsSSLCipherAlgorithm suite = TCipherSuites::CodeToCipherAlgorithm(message.ReadUInt16());
  // An unknown code maps to caNone and is refused together with known suites that the application
  // did not enable.
  if (suite == caNone || std::find(Options.CipherSuites.begin(), Options.CipherSuites.end(), suite) ==
                             Options.CipherSuites.end())
    RaiseAlert(adIllegalParameter, seVerifyEncAlgFailed);
  // Only a method the hello offered (RFC 5246 7.4.1.3; under TLS 1.3 the
  // null method, RFC 8446 4.1.3).
  const Byte method = message.ReadUInt8();
  TBytes offered;
  TQsCompressionHelper::CompressionToMethods(Options.GetCompression(), offered);
  if (std::find(offered.begin(), offered.end(), method) == offered.end())
    RaiseAlert(adIllegalParameter, seVerifyCompressAlgFailed);
  const TQsCompression compression = TQsCompressionHelper::MethodToCompression(method);
  if (Options.GetCompression() != csAllowed && compression != Options.GetCompression())
    RaiseAlert(adIllegalParameter, seVerifyCompressAlgFailed);
  // Also applies to the ServerHello after a HelloRetryRequest: the retry has fixed suite and
  // compression, and the second message must name the same ones.
  if (ParametersFixed) {
    if (suite != SessionInfo->CipherAlgorithm) RaiseAlert(adIllegalParameter, seVerifyEncAlgFailed);
    if (compression != SessionInfo->Compression) RaiseAlert(adIllegalParameter, seVerifyCompressAlgFailed);
  } else {
    SessionInfo->CipherAlgorithm = suite;
    SessionInfo->Compression = compression;
    SessionInfo->DisableInsertEmptyFragment = Options.DisableInsertEmptyFragment;
  }

  TTLSHelloExtensions& received = *Options.ServerHelloExtensions;
  // The object is reused across handshakes. Without clearing, an extension from an earlier
  // ServerHello could pass for an answer to this one.
  received.Clear();
  ReadServerHelloExtensions(message);
  if (message.Remaining() != 0) RaiseAlert(adDecodeError, seInvalidMessage);

  TQsSSLProtocol negotiated = fieldVersion;
  // TLS 1.3 keeps the version field at TLS 1.2 (3, 3) and signals itself by this extension. So (3,
  // 3) with it means TLS 1.3 and without it TLS 1.2; a lower field value together with it is
  // refused.
  if (received.Find<TTLSSupportedVersionsExtension>() != nullptr) {
    if (fieldVersion < spTls12) throw EQsError::CreateFmt(seUnsupportedExtension, QsConsts::ErrorMessage(seUnsupportedExtension), "43");
    negotiated = spTls13;
  }
  bool sizeSeen = false;
  for (int i = 0; i < received.GetCount(); ++i) CheckServerExtension(*received.GetExtension(i), true, sizeSeen);
  ExtendedMasterSecretUsed = received.Find<TTLSExtendedMasterSecretExtension>() != nullptr;

  SelectProtocol(negotiated);

  auto* renegotiation = received.Find<TTLSRenegotiationIndicationExtension>();
  if (negotiated == spTls13) {
    // TLS 1.3 has no renegotiation, so the extension has no place in its ServerHello.
    if (renegotiation != nullptr) RaiseAlert(adIllegalParameter, seRenegotiationDenied);
    if (sessionId != SentSessionID) RaiseAlert(adIllegalParameter, seIllegalSessionIDParameter);
    Abbreviated = received.Find<TTLSPreSharedKeyExtension>() != nullptr;
    if (Abbreviated && received.Find<TTLSPreSharedKeyExtension>()->SelectedIdentity != 0)
      RaiseAlert(adIllegalParameter, seWrongExtensionData);
    // The server did not take the ticket. Clearing the flag lets the steps below record the
    // protocol afresh and derive the early secret without a pre-shared key. The suite was already
    // compared with the saved session's above.
    if (SessionInfo->GetResumable() && !Abbreviated) ParametersFixed = false;
  } else {
    // The server resumes the session whose id this hello offered (also the
    // current one, offered again by a renegotiation): an abbreviated
    // handshake on that session's master secret.
    const bool resumedById = !Abbreviated && !sessionId.empty() && sessionId == SentSessionID &&
                             !SessionInfo->GetMasterSecret().empty();
    if (resumedById) {
      ProtocolService->SetMasterSecret(SessionInfo->GetMasterSecret());
      Abbreviated = true;
    }
    // Stored after the comparison above, which needs the master secret and id of the old session.
    // The server may have assigned a new id, or none.
    SessionInfo->SessionID = sessionId;
    // HelloRetryRequest does not exist below TLS 1.3; with the flag cleared, the downgrade check
    // further down is not skipped.
    HelloRetryReceived = false;
    // A session made with the extended master secret must be resumed with it, and one made without
    // it must be resumed without it. Otherwise the two ends would disagree on how its secret is
    // bound to the handshake.
    if (ParametersFixed && SessionInfo->ExtendedMasterSecret != ExtendedMasterSecretUsed)
      throw EQsError::CreateFmt(seUnsupportedExtension, QsConsts::ErrorMessage(seUnsupportedExtension),
                                TTLSExtendedMasterSecretExtension::ClassInfo.ClassName);
    SessionInfo->ExtendedMasterSecret = ExtendedMasterSecretUsed;
    const auto* own = Options.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
    // Once secure renegotiation has been established, a ServerHello that omits the extension
    // breaks the link to the earlier handshake and is refused.
    if (own != nullptr && own->SecureRenegotiation && renegotiation == nullptr)
      RaiseAlert(adHandshakeFailure, seRenegotiationDenied);
  }

  if (ParametersFixed) {
    if (negotiated != SessionInfo->Protocol) RaiseAlert(adIllegalParameter, seNotAgreeOnProtocol);
  } else {
    SessionInfo->Protocol = negotiated;
  }

  // The random of a HelloRetryRequest is a fixed constant and carries no downgrade marker; the
  // check waits for the real ServerHello.
  if (!HelloRetryReceived) CheckDowngrade(negotiated);

  // Being offered is not enough: a hello for several versions lists suites of each. A TLS 1.3
  // suite in a TLS 1.2 answer passes the earlier test and fails here.
  if (!TCipherSuites::GetInfo(suite).Protocols.Contains(negotiated))
    RaiseAlert(adIllegalParameter, seInvalidCipherAlgorithm);

  // Not entered for an accepted ticket, nor a second time after a retry, since ParametersFixed is
  // then set. The empty argument stands for the absent pre-shared key. After a retry TLS 1.3
  // replaces the first ClientHello in the transcript by its hash.
  if (negotiated == spTls13 && !ParametersFixed) {
    ProtocolService->SaveTranscriptHash();
    ProtocolService->DeriveEarlySecret(TBytes());
    if (HelloRetryReceived) ProtocolService->HashRetryTranscript();
  }
  ParametersFixed = true;
}

void TClientHandshakeLayer::ReadServerHelloExtensions(THandshakeMessage& message) {
  try {
    Options.ServerHelloExtensions->ReadExtensions(message, false);
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError& e) {
    // A block that cannot be parsed gets decode_error. Well-formed content that an extension
    // refuses gets illegal_parameter and keeps its own error code.
    if (e.ErrorCode == seInvalidMessage) RaiseAlert(adDecodeError, seInvalidMessage);
    RaiseAlert(adIllegalParameter, e.ErrorCode);
  } catch (const Exception&) {
    RaiseAlert(adDecodeError, seInvalidMessage);
  }
}

void TClientHandshakeLayer::CheckServerExtension(TTLSHelloExtension& extension, bool inServerHello, bool& sizeSeen) {
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  const TTLSExtensionType type = extension.GetExtensionType();
  const auto unsupported = [&extension]() {
    return EQsError::CreateFmt(seUnsupportedExtension, QsConsts::ErrorMessage(seUnsupportedExtension),
                               extension.ClassType()->ClassName);
  };
  // This first switch settles the types whose answer does not depend on the hello: unknown and
  // GREASE codes, extensions a server may not send, and the cookie. The rest fall through to the
  // comparison with the hello.
  switch (type) {
    case etUnknown:
    case etGrease:
      throw EQsError::CreateFmt(seUnknownExtensionClass, QsConsts::ErrorMessage(seUnknownExtensionClass),
                                std::to_string(extension.GetExtensionCode()).c_str());
    case etSignatureAlgorithms:
    case etSignatureAlgorithmsCert:
    case etPostHandshakeAuth:
      throw unsupported();
    case etCookie:
      // The cookie is the exception to the rule that a server may answer only what was offered: it
      // arrives unasked, but just in a HelloRetryRequest.
      if (!inServerHello || !HelloRetryReceived) throw unsupported();
      if (hello.Find<TTLSCookieExtension>() != nullptr) throw EQsError(seCookiesInInitialClientHello);
      // A copy goes into the hello, because the received list is cleared at the next ServerHello.
      // The second ClientHello then returns the cookie to the server.
      hello.Add(std::unique_ptr<TTLSHelloExtension>(static_cast<TTLSHelloExtension*>(extension.Clone().release())));
      return;
    default:
      break;
  }
  // A server may answer only an extension the hello carried. Passing this line also guarantees
  // that the Find calls below return an entry, which is why they are dereferenced without a test.
  if (hello.IndexOfClass(extension.ClassType()) < 0) throw unsupported();
  switch (type) {
    case etMaxFragmentLength: {
      const auto& mine = *hello.Find<TTLSMaxFragmentLengthExtension>();
      const auto& theirs = static_cast<const TTLSMaxFragmentLengthExtension&>(extension);
      // The server has to repeat the offered length exactly. sizeSeen also refuses a message that
      // contains both size extensions, whichever comes first, as they would set the same limits
      // twice.
      if (sizeSeen || mine.MaxFragmentLength != theirs.MaxFragmentLength)
        RaiseAlert(adIllegalParameter, seWrongExtensionData);
      sizeSeen = true;
      // The negotiated maximum holds both ways.
      RecordLayer.MaxFragmentLength = theirs.GetFragmentLength();
      RecordLayer.ReadFragmentLength = theirs.GetFragmentLength();
      break;
    }
    case etRecordSizeLimit: {
      // A server limit of 1001 under TLS 1.3 leaves 1000 bytes of data per record, and 1001 below
      // it; the layer's default maximum caps both.
      if (sizeSeen) RaiseAlert(adIllegalParameter, seWrongExtensionData);
      sizeSeen = true;
      // Under TLS 1.3 the limit counts the inner content-type byte too.
      const int limit = static_cast<const TTLSRecordSizeLimitExtension&>(extension).GetRecordSizeLimit();
      // The server's limit bounds what this end sends; this end's own
      // limit, now accepted, what it receives.
      RecordLayer.MaxFragmentLength =
          std::min(limit - (GetProtocol() == spTls13 ? 1 : 0), TRecordLayer::DefaultMaxFragmentLength);
      RecordLayer.OwnRecordSizeLimit = hello.Find<TTLSRecordSizeLimitExtension>()->GetRecordSizeLimit();
      break;
    }
    case etRenegotiationIndication:
      hello.Find<TTLSRenegotiationIndicationExtension>()->CheckReceived(
          static_cast<const TTLSRenegotiationIndicationExtension&>(extension));
      break;
    default:
      break;
  }
}

void TClientHandshakeLayer::CheckDowngrade(TQsSSLProtocol negotiated) {
  // The last 8 bytes of the server's random: it occupies bytes 32 to 63 of Randoms, so they start
  // at 56.
  const Byte* tail = Randoms.data() + 56;
  // The first 7 bytes are common to both markers; the eighth tells them apart, 1 for a choice of
  // TLS 1.2 and 0 for something older.
  const bool sentinel = std::memcmp(tail, DowngradeSentinel, 7) == 0;
  if (!sentinel) return;
  bool refused = false;
  // With TLS 1.3 enabled and TLS 1.2 chosen, a marker ending in 1 is refused. With TLS 1.2 as the
  // highest enabled version, choosing TLS 1.1 with a 0 is refused, while choosing TLS 1.2 with a 1
  // passes, since the client could not have had more.
  if (Options.Protocols.Contains(spTls13) && negotiated < spTls13)
    refused = tail[7] == 1 || tail[7] == 0;
  else if (Options.Protocols.Contains(spTls12) && negotiated < spTls12)
    refused = tail[7] == 0;
  if (refused) RaiseAlert(adIllegalParameter, seIllegalRandomParameter);
}

void TClientHandshakeLayer::AfterServerHello() {
  SendChangeCipherSpec();  // the compatibility record, once per handshake
  // A retry carries a group and no public key, so there is no shared secret to derive keys from
  // yet.
  if (HelloRetryReceived) {
    AfterHelloRetryRequest();
    return;
  }
  TBytes shared = Tls13SharedSecret();
  // Declared before the secret is used, so that the buffer is wiped even if the derivation throws.
  QsCryptoBytes::TWipeGuard wipe{&shared};
  ProtocolService->DeriveHandshakeSecrets(shared);
  // Everything after the ServerHello is encrypted under TLS 1.3, so the keys must be active before
  // EncryptedExtensions is read.
  ActivateKeys(cpBoth);
}

void TClientHandshakeLayer::AfterHelloRetryRequest() {
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  const auto* selected = Options.ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* share = hello.Find<TTLSKeyShareExtension>();
  auto* groups = hello.Find<TTLSSupportedGroupsExtension>();
  if (selected == nullptr || selected->GetCount() != 1 || share == nullptr || groups == nullptr)
    RaiseAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  const TQsKExNamedGroupType group = selected->GetGroup(0);
  if (!groups->Contains(group)) RaiseAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  // A retry must ask for something new. If x25519 was shared and secp384r1 merely listed,
  // secp384r1 is accepted, while x25519 is refused because the server already had that share.
  for (int i = 0; i < share->GetCount(); ++i)
    if (share->GetGroup(i) == group) RaiseAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  groups->Clear();
  groups->AddGroup(group);
  share->Clear();
  share->Add(group);
  // Sends the second hello. ParametersFixed is set, so the suite and session id stay as they were
  // and the lists just narrowed are not rebuilt.
  StartNegotiation();
}

// ---------------------------------------------------------------- TLS 1.3 messages

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& message) {
  TTLSHelloExtensions& received = *Options.ServerHelloExtensions;
  try {
    // The block is mandatory here: at least its two length bytes.
    if (message.Remaining() < 2) throw EQsError(seInvalidMessage);
    received.ReadExtensions(message, false);
    if (message.Remaining() != 0) throw EQsError(seInvalidMessage);
  } catch (const EQsAlertError&) {
    // RaiseAlert already sent its alert; caught by the general handler below, the exception would
    // cause another.
    throw;
  } catch (const Exception&) {
    RaiseAlert(adIllegalParameter, seWrongExtensionData);
  }
  bool sizeSeen = false;
  // The false argument marks this as not being a ServerHello, which makes a cookie here an
  // unsupported extension.
  for (int i = 0; i < received.GetCount(); ++i) CheckServerExtension(*received.GetExtension(i), false, sizeSeen);
}

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& message) {
  // A TLS 1.3 request in the handshake has an empty context (RFC 8446 4.3.2).
  if (GetProtocol() == spTls13 && !FinishedSent && message.GetBodyLength() > 0 &&
      message.GetData()[static_cast<std::size_t>(message.GetBodyStart())] != 0)
    RaiseAlert(adIllegalParameter, seInvalidMessage);
  std::unique_ptr<TQsDistinguishedNameList> authorities = ProtocolService->ReadCertificateRequest(message);
  // Certificates chosen for an earlier request must not answer this one. If the hook adds none,
  // the list stays empty and an empty Certificate is sent.
  LocalCertificates.clear();
  // Below TLS 1.3 no list means no certificate type this end can answer
  // with. A TLS 1.3 request names no authorities here, yet a client
  // configured with a certificate must still be able to present it: the
  // hook is asked with no issuers.
  if (Options.OnCertificateRequest && (authorities || GetProtocol() == spTls13))
    Options.OnCertificateRequest(this, authorities.get(), LocalCertificates);
  // A post-handshake request is always answered with a Certificate.
  CertificateRequested = FinishedSent || !Abbreviated;
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& message) {
  // Below TLS 1.3 the server must have announced the ticket with the session_ticket extension in
  // its ServerHello. TLS 1.3 tickets need no such announcement.
  if (GetProtocol() != spTls13 && Options.ServerHelloExtensions->Find<TTLSSessionTicketExtension>() == nullptr)
    RaiseAlert(adUnexpectedMessage, seSessionTicketDenied);
  ProtocolService->ReadNewSessionTicket(message, *SessionInfo);
}

void TClientHandshakeLayer::ProcessFinished(THandshakeMessage& message) {
  // The server's verify data is kept for the renegotiation_info of a later handshake, which proves
  // that both belong to the same connection.
  if (auto* info = Options.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
    info->SetServerVerifyData(message.GetData(), message.GetBodyStart(), message.GetBodyLength());
  ProtocolService->VerifyFinished(message.GetData(), message.GetBodyStart(), message.GetBodyLength());
}

void TClientHandshakeLayer::SendTls13ClientAuthAndFinished() {
  if (CertificateRequested) {
    SendCertificate(&LocalCertificates);
    // Without a certificate there is no key to sign with, so the empty Certificate goes out alone.
    if (!LocalCertificates.empty()) SendCertificateVerify(LocalCertificates.front());
  }
  SendFinished();
}

void TClientHandshakeLayer::AfterFinished() {
  const bool tls13 = GetProtocol() == spTls13;
  if (tls13) {
    // Derived before the client's own messages are sent, because the application secrets cover the
    // transcript up to the server's Finished.
    ProtocolService->DeriveApplicationSecrets();
    if (!FinishedSent) {
      SendTls13ClientAuthAndFinished();
      SetNegotiating(false);
      // Must follow the client's Finished, which is part of the transcript this secret is derived
      // from.
      ProtocolService->DeriveResumptionSecret();
    }
    // Comes last because the client's certificate and Finished still travel under the handshake
    // keys.
    ActivateKeys(cpBoth);
  } else {
    // True in an abbreviated handshake, where the server finishes first. In a full one
    // SendClientFlight has sent this end's Finished before the server's arrived.
    if (!FinishedSent) {
      SendChangeCipherSpec();
      SendFinished();
    }
    SetNegotiating(false);
  }
  // A later CertificateRequest is answered with a signature and Finished over the handshake
  // transcript, so it is kept if such a request may still come.
  const bool postHandshakeAuth = tls13 && IsPostHandshakeAuthAllowed() && !CertificateRequested;
  ClearSecrets();
  if (!postHandshakeAuth) ClearTranscript();
}

// ---------------------------------------------------------------- the flight below TLS 1.3

void TClientHandshakeLayer::SendClientFlight() {
  if (CertificateRequested) SendCertificate(&LocalCertificates);
  SendClientKeyExchange();
  // The signature covers the messages up to and including ClientKeyExchange, so it cannot be sent
  // earlier. It still precedes the cipher switch and the Finished.
  if (CertificateRequested && !LocalCertificates.empty()) SendCertificateVerify(LocalCertificates.front());
  SendChangeCipherSpec();
  SendFinished();
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm);
  // With the chained CBC of TLS 1.0 and older, the last block of one record is the IV of the next.
  // An empty record ahead of the first real data gives that data an IV that could not be known
  // beforehand. DisableInsertEmptyFragment turns this off for peers that cannot handle it.
  if (info.CipherMode == cmCBC && !SessionInfo->DisableInsertEmptyFragment) {
    // Gives Write a valid pointer although the length is zero.
    const Byte none = 0;
    RecordLayer.Write(&none, 0, ctApplicationData);
  }
}
