// The server handshake: which client message may come when, the
// ClientHello with every choice it leads to (version, resumption, suite,
// compression, key share), the server's flights and the end of the
// handshake. The key exchanges themselves are in
// QsServerHandshakeLayerKeyExchange.cpp.
//
// Invariants kept here:
// - State is the type of the last message received (the base sets it);
//   the server's own messages never change it, so the acceptance table
//   reads only what the client did.
// - A client certificate that was received (PeerCertificate set in this
//   handshake) is followed by CertificateVerify before Finished under every
//   version: Finished and change_cipher_spec are refused until it came.
// - The answer (Options.ServerHelloExtensions) holds only what this
//   ClientHello asked for, apart from renegotiation_info, which carries the
//   verify data from one handshake to the next.
#include "tls/QsServerHandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "crypto/QsCryptoBytes.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsLayersProtocol.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSignatureKeyKind.h"
#include "tls/QsTLS13HandshakeLayer.h"

namespace {

// RFC 5746 3.3: TLS_EMPTY_RENEGOTIATION_INFO_SCSV.
constexpr std::uint16_t RenegotiationScsvCode = 0x00FF;

}  // namespace

std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options) {
  return std::make_unique<TServerHandshakeLayer>(recordLayer, options);
}

TServerHandshakeLayer::TServerHandshakeLayer(TRecordLayer& recordLayer, TQsSecurityOptions& options)
    : THandshakeLayer(recordLayer, options) {
  TServerHandshakeLayer::Reset();
}

TServerHandshakeLayer::~TServerHandshakeLayer() { TServerHandshakeLayer::ClearSecrets(); }

void TServerHandshakeLayer::Reset() {
  THandshakeLayer::Reset();
  HelloRetrySent = false;
  AwaitingRetryHello = false;
  RetryNow = false;
  if (!ResumedSession) ResumedSession = std::make_unique<TQsSSLSessionInfo>();
}

void TServerHandshakeLayer::StartNegotiation() { throw EQsError(seInvalidOperation); }

void TServerHandshakeLayer::StartRenegotiation() {
  SendMessage(htHelloRequest, [](THandshakeMessage&) {});
}

void TServerHandshakeLayer::ClearSecrets() {
  THandshakeLayer::ClearSecrets();
  QsCryptoBytes::Wipe(PreMasterSecret);
  DHPrime.reset();
  DHGenerator.reset();
  DHPrivate.reset();  // TBigInteger keeps its words in wiping storage
  EphemeralKey.reset();
}

// ---------------------------------------------------------------- acceptance

bool TServerHandshakeLayer::IsAcceptable(TQsHandshakeType type) const {
  const bool tls13 = GetProtocol() == spTls13;
  // A certificate is asked for only in a full handshake (no ticket, no PSK).
  const bool certificateAsked = Options.RequestClientCertificate && !Abbreviated;
  const bool running = IsNegotiating() && !AwaitingRetryHello && !ClientHelloIgnored;
  switch (type) {
    case htClientHello:
      if (tls13) return State == htNothing || (State == htClientHello && AwaitingRetryHello);
      return State == htNothing || State == htFinished;
    case htCertificate:
      // Only when asked for: an unsolicited certificate is not taken.
      return running && certificateAsked && State == htClientHello;
    case htClientKeyExchange:
      return running && !tls13 && !Abbreviated && State == (certificateAsked ? htCertificate : htClientHello);
    case htCertificateVerify:
      // Only after a certificate that holds a key to check.
      return running && PeerCertificate != nullptr && State == (tls13 ? htCertificate : htClientKeyExchange);
    case htFinished:
      if (!running) return false;
      if (!tls13) return State == htChangeCipherSpec;
      if (!FinishedSent) return false;
      if (!certificateAsked) return State == htClientHello;
      // An empty Certificate ends the client's part; a certificate with a
      // key needs its CertificateVerify first.
      return State == htCertificateVerify || (State == htCertificate && PeerCertificate == nullptr);
    case htKeyUpdate:
      // RFC 8446 4.6.3: not before the client's Finished.
      return tls13 && !IsNegotiating();
    default:
      return false;
  }
}

void TServerHandshakeLayer::ProcessMessage(THandshakeMessage& message) {
  const TQsHandshakeType type = message.HandshakeType;
  if (!IsAcceptable(type)) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
  try {
    switch (type) {
      case htClientHello:
        ProcessClientHello(message);
        break;
      case htCertificate:
        ProcessCertificate(message);
        break;
      case htClientKeyExchange:
        ProcessClientKeyExchange(message);
        break;
      case htCertificateVerify:
        VerifyCertificateVerify(message);
        break;
      case htFinished:
        if (Options.ServerHelloExtensions != nullptr)
          if (auto* info = Options.ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
            info->SetClientVerifyData(message.GetData(), message.GetBodyStart(), message.GetBodyLength());
        ProtocolService->VerifyFinished(message.GetData(), message.GetBodyStart(), message.GetBodyLength());
        break;
      case htKeyUpdate:
        ProcessKeyUpdate(message);
        break;
      default:
        RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    }
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError& e) {
    // A read past the end of the message body: the client sent it short.
    if (e.ErrorCode == seInvalidMessage) RaiseAlert(adDecodeError, seInvalidMessage);
    // Whatever else ends the reading of a ClientHello is told to the
    // client as well, so that it never waits on a silent close: no version
    // in common (RFC 5246 E.1, RFC 8446 4.2.1), or this end's own failure
    // (an application callback among them). The error stays as it was.
    if (type == htClientHello) SendAlert(e.ErrorCode == seNotAgreeOnProtocol ? adProtocolVersion : adInternalError);
    throw;
  } catch (...) {
    if (type == htClientHello) SendAlert(adInternalError);
    throw;
  }
}

void TServerHandshakeLayer::AfterMessage(TQsHandshakeType handshakeType) {
  switch (handshakeType) {
    case htClientHello:
      if (ClientHelloIgnored) {
        // Nothing of it stays: the connection goes on as before, and
        // ignored hellos cannot pile up in the transcript.
        State = htFinished;
        ClearTranscript();
        break;
      }
      SendServerFlight();
      break;
    case htClientKeyExchange: {
      // The session hash of the extended master secret covers this message.
      QsCryptoBytes::TWipeGuard wipe({&PreMasterSecret});
      ProtocolService->MakeMasterSecret(PreMasterSecret);
      break;
    }
    case htFinished:
      FinishHandshake();
      break;
    case htKeyUpdate:
      AnswerKeyUpdate();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- ClientHello

void TServerHandshakeLayer::ProcessClientHello(THandshakeMessage& message) {
  if (Options.ClientHelloExtensions == nullptr || Options.ServerHelloExtensions == nullptr)
    throw EQsError(seInvalidInputArgs);
  const bool retry = AwaitingRetryHello;
  ClientHelloIgnored = false;
  // After the server's Finished: a renegotiation, unless it is not allowed
  // (an answer to this end's own HelloRequest always is).
  if (State == htFinished && !Options.AllowServerRenegotiation && !RenegotiationPending) {
    ClientHelloIgnored = true;
    // The refusal is told with a no_renegotiation warning (TLS 1.0 and
    // later; RFC 5246 7.2.2), so the client goes on under the current keys
    // instead of waiting for an answer that never comes.
    const TQsSSLProtocol protocol = GetProtocol();
    if (protocol != spSsl3 && protocol != spTls13) {
      const Byte alert[2] = {AlertLevelCodes[alWarning], AlertDescriptionCodes[adNoRenegotiation]};
      RecordLayer.Write(alert, 2, ctAlert);
    }
    return;
  }
  SetNegotiating(true);
  RenegotiationPending = false;
  FinishedSent = false;
  AwaitingRetryHello = false;
  RetryNow = false;
  if (!retry) {
    HelloRetrySent = false;
    Abbreviated = false;
    ResumedIndex = -1;
    PeerCertificate.reset();
    SessionInfo->PeerCertificate = nullptr;
  }
  const int firstRecordSizeLimit = ClientRecordSizeLimit;
  ReadHelloBody(message);
  ReadHelloExtensions(message);
  ApplyHelloExtensions();
  // RFC 8446 4.1.2: the second hello repeats the first but for its key
  // share, cookie, early data, PSK and padding.
  if (retry && ClientRecordSizeLimit != firstRecordSizeLimit) RaiseAlert(adIllegalParameter, seWrongExtensionData);
  NegotiateVersion();
  if (!ParametersFixed) {
    CheckResumption(message);
  } else if (GetProtocol() != spTls13) {
    // A renegotiation is always a full handshake, whatever ticket the hello
    // shows; a client that asks for a ticket gets a new one for the new
    // master secret, as in the first handshake (GnuTLS clients wait for it
    // whenever an earlier handshake of the connection echoed the extension).
    AnswerTicketRequest();
  }
  CheckVersionExtensions();
  AskLocalCertificates();
  const TQsSSLCipherAlgorithm suite = SelectCipherSuite();
  SelectCompression();
  FixSessionParameters(suite);
  if (Options.OnCheckClientHello) {
    bool cancel = false;
    Options.OnCheckClientHello(this, cancel);
    if (cancel) RaiseAlert(adHandshakeFailure, seSSLNegotiationCommandFailed);
  }
}

void TServerHandshakeLayer::ReadHelloBody(THandshakeMessage& message) {
  LegacyMajor = message.ReadUInt8();
  LegacyMinor = message.ReadUInt8();
  if (LegacyMajor < 3) RaiseAlert(adProtocolVersion, seNotAgreeOnProtocol);
  ClientVersion = TQsSSLVersionHelper::VersionToProtocol(LegacyMajor, LegacyMinor);
  message.ReadInto(Randoms, 0, 32);
  const int idLength = message.ReadUInt8();
  if (idLength > 32) RaiseAlert(adDecodeError, seInvalidMessage);
  SessionInfo->SessionID = message.ReadBytes(idLength);

  const int suitesLength = message.ReadUInt16();
  if (suitesLength == 0 || suitesLength % 2 != 0) RaiseAlert(adDecodeError, seInvalidMessage);
  OfferedSuites.clear();
  RenegotiationScsv = false;
  for (int i = 0; i < suitesLength / 2; ++i) {
    const std::uint16_t code = message.ReadUInt16();
    if (code == RenegotiationScsvCode) RenegotiationScsv = true;
    OfferedSuites.push_back(TCipherSuites::CodeToCipherAlgorithm(code));
  }

  // Any number of methods (1 .. 255), known or not: the ones this end does
  // not know are ignored (RFC 5246 7.4.1.2); the choice waits for the
  // version (SelectCompression).
  const int methods = message.ReadUInt8();
  if (methods == 0) RaiseAlert(adDecodeError, seInvalidMessage);
  OfferedNullCompression = false;
  OfferedDeflate = false;
  for (int i = 0; i < methods; ++i) {
    const Byte method = message.ReadUInt8();
    if (method == 0) OfferedNullCompression = true;
    if (method == 1) OfferedDeflate = true;
  }
  OfferedOnlyNullCompression = methods == 1 && OfferedNullCompression;
}

void TServerHandshakeLayer::ReadHelloExtensions(THandshakeMessage& message) {
  ExtendedMasterSecretUsed = false;
  SignatureAlgorithmsReceived = false;
  SupportedGroupsReceived = false;
  KeyShareReceived = false;
  ClientRecordSizeLimit = 0;
  RecordLayer.MaxFragmentLength = TRecordLayer::DefaultMaxFragmentLength;
  RecordLayer.ReadFragmentLength = TRecordLayer::DefaultMaxFragmentLength;
  RecordLayer.OwnRecordSizeLimit = 0;
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  hello.Clear();
  try {
    hello.ReadExtensions(message, true);
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError& e) {
    if (e.ErrorCode == seInvalidMessage) RaiseAlert(adDecodeError, seInvalidMessage);
    RaiseAlert(adIllegalParameter, e.ErrorCode);
  } catch (const Exception&) {
    RaiseAlert(adDecodeError, seInvalidMessage);
  }
  // Nothing may follow the extensions block.
  if (message.Remaining() != 0) RaiseAlert(adDecodeError, seInvalidMessage);
}

void TServerHandshakeLayer::ApplyHelloExtensions() {
  PrepareAnswer();
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  TTLSHelloExtensions& answer = *Options.ServerHelloExtensions;
  for (int i = 0; i < hello.GetCount(); ++i) {
    TTLSHelloExtension* extension = hello.GetExtension(i);
    switch (extension->GetExtensionType()) {
      case etSupportedVersions: {
        const TQsSSLProtocols offered = static_cast<TTLSSupportedVersionsExtension*>(extension)->Versions;
        bool any = false;
        for (TQsSSLProtocol p : {spTls1, spTls11, spTls12, spTls13})
          if (offered.Contains(p) && Options.Protocols.Contains(p)) {
            ClientVersion = p;
            any = true;
          }
        if (!any) RaiseAlert(adProtocolVersion, seNotAgreeOnProtocol);
        break;
      }
      case etExtendedMasterSecret:
        if (Options.ExtendedMasterSecretMode != emsmDisable) ExtendedMasterSecretUsed = true;
        break;
      case etMaxFragmentLength: {
        if (ClientRecordSizeLimit > 0) break;
        auto* requested = static_cast<TTLSMaxFragmentLengthExtension*>(extension);
        RecordLayer.MaxFragmentLength = requested->GetFragmentLength();
        RecordLayer.ReadFragmentLength = requested->GetFragmentLength();
        answer.GetOrAdd<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength = requested->MaxFragmentLength;
        break;
      }
      case etRecordSizeLimit:
        answer.Remove<TTLSMaxFragmentLengthExtension>();
        // The reader keeps the value within 64 .. 16385; the limit is
        // applied once the version is known.
        ClientRecordSizeLimit = static_cast<TTLSRecordSizeLimitExtension*>(extension)->GetRecordSizeLimit();
        break;
      case etServerName:
        CheckServerNames(static_cast<TTLSServerNameExtension*>(extension)->ServerNames);
        break;
      case etSignatureAlgorithms:
        SignatureAlgorithmsReceived = true;
        break;
      case etSupportedGroups:
        SupportedGroupsReceived = true;
        break;
      case etKeyShare:
        KeyShareReceived = true;
        break;
      case etPreSharedKey:
        if (i != hello.GetCount() - 1) RaiseAlert(adIllegalParameter, seInvalidMessage);
        break;
      default:
        break;  // unknown and GREASE extensions are ignored
    }
  }
}

void TServerHandshakeLayer::CheckServerNames(const std::vector<std::string>& names) {
  // RFC 6066 3: an ASCII host name without a trailing dot. A name with a
  // NUL or another control byte, a trailing dot or more than 255 bytes
  // names no host: unrecognized_name, as OpenSSL answers a NUL or an
  // over-long name.
  for (const std::string& name : names) {
    bool bad = name.empty() || name.size() > MaxServerNameLength || name.back() == '.';
    for (const char c : name) bad = bad || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (bad) RaiseAlert(adUnrecognizedName, seWrongExtensionData);
  }
}

void TServerHandshakeLayer::CheckPointFormats() {
  // RFC 8422 5.1.2: a client that lists curves and point formats must list
  // the uncompressed format.
  const TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  const auto* formats = hello.Find<TTLSEllipticCurvePointFormatsExtension>();
  const auto* groups = hello.Find<TTLSSupportedGroupsExtension>();
  if (formats == nullptr || groups == nullptr || formats->Formats.Contains(ecpfUncompressed)) return;
  for (int i = 0; i < groups->GetCount(); ++i)
    if (static_cast<int>(groups->GetGroup(i)) < NamedCurveCount) RaiseAlert(adIllegalParameter, seWrongExtensionData);
}

void TServerHandshakeLayer::PrepareAnswer() {
  TTLSHelloExtensions& answer = *Options.ServerHelloExtensions;
  for (int i = answer.GetCount() - 1; i >= 0; --i) {
    const TTLSExtensionType type = answer.GetExtension(i)->GetExtensionType();
    const bool keep = type == etRenegotiationIndication || (type == etKeyShare && HelloRetrySent);
    if (!keep) answer.Delete(i);
  }
}

void TServerHandshakeLayer::NegotiateVersion() {
  TQsSSLProtocol protocol = spTls12;
  // A client below every enabled version: protocol_version, sent by
  // ProcessMessage, which keeps this error as it is.
  if (!TQsSSLVersionHelper::TryNegotiate(Options.Protocols, ClientVersion, protocol))
    throw EQsError(seNotAgreeOnProtocol);
  SelectProtocol(protocol);
}

void TServerHandshakeLayer::CheckResumption(THandshakeMessage& message) {
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  ResumedSession = std::make_unique<TQsSSLSessionInfo>();
  int index = -1;
  if (GetProtocol() == spTls13) {
    if (hello.Find<TTLSPreSharedKeyExtension>() == nullptr) return;
    // RFC 8446 4.2.9: only psk_dhe_ke is served; without the modes
    // extension the PSK is not used.
    const auto* modes = hello.Find<TTLSPskKeyExchangeModesExtension>();
    if (modes == nullptr || !modes->Modes.Contains(kemPskWithECDHE)) return;
    ProtocolService->CheckResumption(message, hello, *ResumedSession, index);
    if (index < 0) return;
    ResumedSession->Protocol = spTls13;
  } else {
    if (hello.Find<TTLSSessionTicketExtension>() == nullptr) return;
    AnswerTicketRequest();
    ProtocolService->CheckResumption(message, hello, *ResumedSession, index);
    if (index < 0) return;
    // The ticket's version, when the client allows it and it is enabled.
    if (ResumedSession->Protocol > ClientVersion || !Options.Protocols.Contains(ResumedSession->Protocol) ||
        ResumedSession->Protocol == spTls13)
      return;
    SelectProtocol(ResumedSession->Protocol);
  }
  ResumedIndex = index;
  Abbreviated = true;
}

void TServerHandshakeLayer::AnswerTicketRequest() {
  if (Options.ClientHelloExtensions->Find<TTLSSessionTicketExtension>() == nullptr) return;
  if (Options.NewSessionTicketCount > 0 && GetProtocol() != spSsl3 && GetProtocol() != spTls13)
    Options.ServerHelloExtensions->GetOrAdd<TTLSSessionTicketExtension>();
}

void TServerHandshakeLayer::CheckVersionExtensions() {
  TTLSHelloExtensions& answer = *Options.ServerHelloExtensions;
  const TQsSSLProtocol protocol = GetProtocol();
  if (protocol == spTls13) {
    answer.GetOrAdd<TTLSSupportedVersionsExtension>()->SelectedVersion = spTls13;
    // signature_algorithms is checked once it is known whether the
    // handshake is a resumption, which signs nothing (RFC 8446 9.2).
    if (!SupportedGroupsReceived || !KeyShareReceived) RaiseAlert(adMissingExtension, seMissingExtension);
    ExtendedMasterSecretUsed = false;
  } else {
    CheckRenegotiationInfo();
    CheckPointFormats();
    if (protocol == spSsl3) {
      ExtendedMasterSecretUsed = false;
    } else {
      if (Options.ExtendedMasterSecretMode == emsmRequire && !ExtendedMasterSecretUsed)
        RaiseAlert(adHandshakeFailure, seExtendedMasterSecretModeRequired);
      if (ExtendedMasterSecretUsed) answer.GetOrAdd<TTLSExtendedMasterSecretExtension>();
    }
    // RFC 7627 5.3: a ticket is honoured only when both the old and the new
    // handshake use the extended master secret. A ticket does not record
    // it, so tickets are issued only in such handshakes, and honoured only
    // in such handshakes.
    if (!ExtendedMasterSecretUsed) {
      Abbreviated = false;
      answer.Remove<TTLSSessionTicketExtension>();
    }
  }
  if (ClientRecordSizeLimit > 0) {
    // TLS 1.3 counts the content type byte in the limit; older versions
    // never send more than 2^14 bytes.
    RecordLayer.MaxFragmentLength = protocol == spTls13
                                        ? ClientRecordSizeLimit - 1
                                        : std::min(ClientRecordSizeLimit, TRecordLayer::DefaultMaxFragmentLength);
    if (Options.RecordSizeLimit > 0) {
      // This end's own limit bounds what it receives, whatever the
      // client's (RFC 8449 4); below TLS 1.3 at most 2^14.
      const int ceiling = protocol == spTls13 ? TTLSRecordSizeLimitExtension::MaxRecordSizeLimit
                                              : TRecordLayer::DefaultMaxFragmentLength;
      const int announced = std::max(std::min<int>(Options.RecordSizeLimit, ceiling),
                                     TTLSRecordSizeLimitExtension::MinRecordSizeLimit);
      answer.GetOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(announced);
      RecordLayer.OwnRecordSizeLimit = announced;
    }
  }
}

void TServerHandshakeLayer::CheckRenegotiationInfo() {
  TTLSHelloExtensions& answer = *Options.ServerHelloExtensions;
  const auto* received = Options.ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
  auto* own = answer.Find<TTLSRenegotiationIndicationExtension>();
  if (received == nullptr) {
    if (own != nullptr || ParametersFixed) RaiseAlert(adMissingExtension, seRenegotiationDenied);
    // RFC 5746 3.6: the signalling suite stands for an empty extension.
    if (RenegotiationScsv) answer.GetOrAdd<TTLSRenegotiationIndicationExtension>()->SecureRenegotiation = true;
    return;
  }
  if (own == nullptr)
    own = answer.GetOrAdd<TTLSRenegotiationIndicationExtension>();
  else
    own->StartRenegotiating();
  try {
    own->CheckReceived(*received);
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError& e) {
    RaiseAlert(adHandshakeFailure, e.ErrorCode);
  }
}

void TServerHandshakeLayer::AskLocalCertificates() {
  LocalCertificates.clear();
  if (Options.OnCertificateRequest) Options.OnCertificateRequest(this, nullptr, LocalCertificates);
  LocalCertificates.erase(std::remove(LocalCertificates.begin(), LocalCertificates.end(), nullptr),
                          LocalCertificates.end());
}

TQsCertificate& TServerHandshakeLayer::SigningCertificate() {
  TQsCertificate* certificate = GetFirstLocalCertificate();
  if (certificate == nullptr) RaiseAlert(adHandshakeFailure, seServerCertificateNotSpecified);
  bool hasPrivateKey = false;
  try {
    hasPrivateKey = certificate->GetKey().GetIsPrivate();
  } catch (const EQsError&) {
    hasPrivateKey = false;
  }
  if (!hasPrivateKey) RaiseAlert(adHandshakeFailure, seCertificateMustBePrivate);
  return *certificate;
}

bool TServerHandshakeLayer::GroupFitsSuite(TQsSSLCipherAlgorithm suite) const {
  const TQsSSLKeyExchange kx = TCipherSuites::GetInfo(suite).KeyExchange;
  TQsKExNamedGroupType group = kex_x25519;
  if (IsECDHEKeyExchange(kx)) return KeyExchangeGroup(false, group);
  if (kx == kxDHE_RSA) return KeyExchangeGroup(true, group);
  return true;
}

bool TServerHandshakeLayer::SuiteFitsCertificate(TQsSSLCipherAlgorithm suite) {
  const TQsSSLKeyExchange kx = TCipherSuites::GetInfo(suite).KeyExchange;
  // No ServerKeyExchange would carry the anonymous parameters: never served.
  if (kx == kxDH_anon) return false;
  if (kx == kxNone) return true;  // TLS 1.3: the signature scheme is chosen later
  TQsCertificate* certificate = GetFirstLocalCertificate();
  if (certificate == nullptr) return false;
  try {
    const TQsAsymmetricAlgorithm algorithm = certificate->GetKey().GetAlgorithm();
    if (kx == kxECDHE_ECDSA) return algorithm == aaEC;
    if (algorithm != aaRSA) return false;
    // An RSA-PSS key neither decrypts a pre-master secret nor signs PKCS#1.
    return kx != kxRSA || !certificate->GetKeyIsRSAPSS();
  } catch (const EQsError&) {
    return false;
  }
}

TQsSSLCipherAlgorithm TServerHandshakeLayer::SelectCipherSuite() {
  const TQsSSLProtocol protocol = GetProtocol();
  auto usable = [&](TQsSSLCipherAlgorithm suite) {
    return suite != caNone && TCipherSuites::GetInfo(suite).Protocols.Contains(protocol) &&
           std::find(Options.CipherSuites.begin(), Options.CipherSuites.end(), suite) != Options.CipherSuites.end() &&
           SuiteFitsCertificate(suite) && GroupFitsSuite(suite);
  };
  TQsSSLCipherAlgorithm chosen = caNone;
  if (Abbreviated) {
    const TQsSSLCipherAlgorithm resumed = ResumedSession->CipherAlgorithm;
    if (usable(resumed) && std::find(OfferedSuites.begin(), OfferedSuites.end(), resumed) != OfferedSuites.end())
      chosen = resumed;
    else
      Abbreviated = false;
  }
  if (chosen == caNone)
    for (TQsSSLCipherAlgorithm suite : OfferedSuites)
      if (usable(suite)) {
        chosen = suite;
        break;
      }
  if (chosen == caNone) RaiseAlert(adHandshakeFailure, seVerifyEncAlgFailed);
  // RFC 8422 5.2: the ECC point format list is answered (uncompressed only).
  TTLSHelloExtensions& answer = *Options.ServerHelloExtensions;
  const TQsSSLKeyExchange kx = TCipherSuites::GetInfo(chosen).KeyExchange;
  if (protocol != spTls13 && IsECDHEKeyExchange(kx) &&
      Options.ClientHelloExtensions->Find<TTLSEllipticCurvePointFormatsExtension>() != nullptr)
    answer.GetOrAdd<TTLSEllipticCurvePointFormatsExtension>()->Formats = TQsECPointFormats{ecpfUncompressed};
  else
    answer.Remove<TTLSEllipticCurvePointFormatsExtension>();
  return chosen;
}

void TServerHandshakeLayer::SelectCompression() {
  // RFC 8446 4.1.2: a TLS 1.3 hello offers the null method and nothing else.
  if (GetProtocol() == spTls13 && !OfferedOnlyNullCompression)
    RaiseAlert(adIllegalParameter, seVerifyCompressAlgFailed);
  // RFC 5246 7.4.1.2: every hello offers the null method; one without it
  // is malformed.
  if (!OfferedNullCompression) RaiseAlert(adDecodeError, seVerifyCompressAlgFailed);
  // Records are never compressed: the options only ever ask for csNone.
  const TQsCompression wanted = Options.GetCompression();
  const bool offered = wanted == csRequired ? OfferedDeflate : OfferedNullCompression;
  if (!offered) RaiseAlert(adHandshakeFailure, seVerifyCompressAlgFailed);
  if (Abbreviated && ResumedSession->Compression != wanted) Abbreviated = false;
  if (GetProtocol() == spTls13 && wanted != csNone) RaiseAlert(adIllegalParameter, seVerifyCompressAlgFailed);
}

void TServerHandshakeLayer::FixSessionParameters(TQsSSLCipherAlgorithm suite) {
  const TQsCompression compression = Options.GetCompression();
  if (ParametersFixed) {
    // A renegotiation, or the second ClientHello after a HelloRetryRequest.
    if (suite != SessionInfo->CipherAlgorithm) RaiseAlert(adHandshakeFailure, seVerifyEncAlgFailed);
    if (compression != SessionInfo->Compression) RaiseAlert(adHandshakeFailure, seVerifyCompressAlgFailed);
    if (ExtendedMasterSecretUsed != SessionInfo->ExtendedMasterSecret)
      RaiseAlert(adHandshakeFailure, seExtendedMasterSecretModeRequired);
    return;
  }
  SessionInfo->CipherAlgorithm = suite;
  SessionInfo->Compression = compression;
  SessionInfo->ExtendedMasterSecret = ExtendedMasterSecretUsed;
}

// ---------------------------------------------------------------- flights

void TServerHandshakeLayer::SendServerFlight() {
  if (GetProtocol() == spTls13)
    SendTls13Flight();
  else
    SendTls12Flight();
}

void TServerHandshakeLayer::SelectKeyShare() {
  TTLSHelloExtensions& hello = *Options.ClientHelloExtensions;
  const auto* groups = hello.Find<TTLSSupportedGroupsExtension>();
  auto* shares = hello.Find<TTLSKeyShareExtension>();
  if (groups == nullptr || shares == nullptr) RaiseAlert(adMissingExtension, seVerifyKeyExAlgFailed);
  // RFC 8446 4.2.8: a share only of a group the client lists.
  for (int i = 0; i < shares->GetCount(); ++i)
    if (!groups->Contains(shares->GetGroup(i))) RaiseAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  // Enabled, and defined for TLS 1.3 (RFC 8446 4.2.7): the default set also
  // holds curves that only TLS 1.2 may use.
  const auto usable = [this](TQsKExNamedGroupType group) {
    return Options.IsGroupEnabled(group) && IsTls13Group(group);
  };
  ChosenShare = -1;
  for (int i = 0; i < shares->GetCount(); ++i)
    if (usable(shares->GetGroup(i))) {
      ChosenShare = i;
      break;
    }
  TQsKExNamedGroupType group = kex_x25519;
  if (ChosenShare >= 0) {
    group = shares->GetGroup(ChosenShare);
    RetryNow = false;
  } else {
    if (HelloRetrySent) RaiseAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
    bool found = false;
    for (int i = 0; i < groups->GetCount() && !found; ++i)
      if (usable(groups->GetGroup(i))) {
        group = groups->GetGroup(i);
        found = true;
      }
    if (!found) RaiseAlert(adHandshakeFailure, seVerifyKeyExAlgFailed);  // RFC 8446 4.1.1
    HelloRetrySent = true;
    RetryNow = true;
  }
  auto* answer = Options.ServerHelloExtensions->GetOrAdd<TTLSKeyShareExtension>();
  if (answer->GetCount() == 0)
    answer->Add(group);
  else if (answer->GetGroup(0) != group)
    RaiseAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  answer->GroupOnly = RetryNow;
}

void TServerHandshakeLayer::SendTls13Flight() {
  TTLSHelloExtensions& answer = *Options.ServerHelloExtensions;
  const bool firstHello = !ParametersFixed;
  SelectKeyShare();
  // A PSK is not carried across a HelloRetryRequest: the handshake after
  // it is a full one.
  if (RetryNow) Abbreviated = false;
  if (!Abbreviated) {
    if (!SignatureAlgorithmsReceived) RaiseAlert(adMissingExtension, seMissingExtension);
    // A full handshake signs with a scheme the client offered (RFC 8446
    // 4.2.3): none that fits the key is a handshake_failure before any
    // answer.
    std::vector<TQsSSLSignatureScheme> offered;
    if (const auto* list = QsSignatureKeyKind::OfferedSignatureAlgorithms(Options.ClientHelloExtensions))
      for (int i = 0; i < list->GetCount(); ++i) offered.push_back(list->GetScheme(i));
    TQsSSLSignatureScheme scheme = ssRSA_PSS_RSAE_SHA256;
    if (offered.empty() || !TTls13HandshakeProtocol::SelectCertificateVerifyScheme(SigningCertificate(), offered, scheme))
      RaiseAlert(adHandshakeFailure, seCannotSignData);
  }
  // RFC 8446 7.4.2: the client's share is checked, and the secret made,
  // before anything is answered.
  TBytes shared;
  QsCryptoBytes::TWipeGuard wipe({&shared});
  if (!RetryNow) shared = Tls13SharedSecret();
  if (Abbreviated)
    answer.GetOrAdd<TTLSPreSharedKeyExtension>()->SelectedIdentity = static_cast<std::uint16_t>(ResumedIndex);
  else
    answer.Remove<TTLSPreSharedKeyExtension>();
  if (firstHello) {
    ProtocolService->SaveTranscriptHash();
    if (!Abbreviated) ProtocolService->DeriveEarlySecret(TBytes());
    if (RetryNow) ProtocolService->HashRetryTranscript();
  }
  SendServerHello();
  SendChangeCipherSpec();  // the compatibility record, once per handshake
  if (RetryNow) {
    AwaitingRetryHello = true;
    RetryNow = false;
    return;
  }
  ProtocolService->DeriveHandshakeSecrets(shared);
  ActivateKeys(cpBoth);
  SendMessage(htEncryptedExtensions, [&](THandshakeMessage& m) {
    answer.WriteExtensions(m, true, spTls13);
    if (m.GetBodyLength() == 0) m.WriteUInt16(0);  // the block is mandatory
  });
  if (!Abbreviated) {
    TQsCertificate& certificate = SigningCertificate();
    if (Options.RequestClientCertificate) SendCertificateRequest();
    SendCertificate(&LocalCertificates);
    SendCertificateVerify(&certificate);
  }
  SendFinished();
  ProtocolService->DeriveApplicationSecrets();
  ActivateKeys(cpLocal);  // the client's Finished still comes under its handshake key
}

void TServerHandshakeLayer::SendTls12Flight() {
  SendServerHello();
  if (Abbreviated) {
    // The master secret came with the ticket.
    if (Options.ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr && GetProtocol() != spSsl3)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
    return;
  }
  SigningCertificate();
  SendCertificate(&LocalCertificates);
  const TQsSSLKeyExchange kx = TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).KeyExchange;
  if (kx == kxDHE_RSA || IsECDHEKeyExchange(kx)) SendServerKeyExchange();
  if (Options.RequestClientCertificate) SendCertificateRequest();
  SendMessage(htServerHelloDone, [](THandshakeMessage&) {});
}

void TServerHandshakeLayer::SendServerHello() {
  const TQsSSLProtocol protocol = GetProtocol();
  if (RetryNow) {
    std::copy(std::begin(HelloRetryRequestRandom), std::end(HelloRetryRequestRandom), Randoms.begin() + 32);
  } else {
    const TBytes time = MakeUnixTime();
    std::copy(time.begin(), time.end(), Randoms.begin() + 32);
    Random->Random(Randoms, 36, 28);
    // RFC 8446 4.1.3: tell a client that could have had a higher version.
    int sentinel = -1;
    if (protocol == spTls12 && Options.Protocols.Contains(spTls13))
      sentinel = 1;
    else if (protocol < spTls12 && (Options.Protocols.Contains(spTls12) || Options.Protocols.Contains(spTls13)))
      sentinel = 0;
    if (sentinel >= 0) {
      std::copy(std::begin(DowngradeSentinel), std::end(DowngradeSentinel), Randoms.begin() + 56);
      Randoms[63] = static_cast<Byte>(sentinel);
    }
  }
  if (protocol != spTls13 && !Abbreviated) SessionInfo->SessionID.clear();
  SendMessage(htServerHello, [&](THandshakeMessage& m) {
    const TQsProtocolVersion version = TQsSSLVersionHelper::ProtocolToVersion(protocol == spTls13 ? spTls12 : protocol);
    m.WriteUInt8(version.Major);
    m.WriteUInt8(version.Minor);
    m.WriteBuffer(Randoms, 32, 32);
    m.WriteVector8(SessionInfo->SessionID);
    m.WriteUInt16(TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).Code);
    m.WriteUInt8(SessionInfo->Compression == csNone ? 0 : 1);
    Options.ServerHelloExtensions->WriteExtensions(m, true, protocol);
  });
  ParametersFixed = true;
}

void TServerHandshakeLayer::SendCertificateRequest() {
  SendMessage(htCertificateRequest, [this](THandshakeMessage& m) {
    ProtocolService->WriteCertificateRequest(m, Options.CertificateRequestCAs);
  });
}

void TServerHandshakeLayer::SendNewSessionTicket() {
  if (GetProtocol() != spTls13) {
    SendMessage(htNewSessionTicket, [this](THandshakeMessage& m) {
      ProtocolService->WriteNewSessionTicket(m, *SessionInfo);
    });
    return;
  }
  // TLS 1.3 tickets come after the handshake and stay out of its transcript.
  OutgoingMessage->Init(htNewSessionTicket);
  ProtocolService->WriteNewSessionTicket(*OutgoingMessage, *SessionInfo);
  OutgoingMessage->Finish();
  RecordLayer.WriteHandshakeMessage(*OutgoingMessage);
}

void TServerHandshakeLayer::FinishHandshake() {
  if (GetProtocol() == spTls13) {
    ActivateKeys(cpRemote);
    ProtocolService->DeriveResumptionSecret();
    for (int i = 0; i < Options.NewSessionTicketCount; ++i) SendNewSessionTicket();
  } else if (!FinishedSent) {
    if (Options.NewSessionTicketCount > 0 && GetProtocol() != spSsl3 &&
        Options.ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
  }
  SetNegotiating(false);
  ClearSecrets();
  ClearTranscript();
}
