// A scripted client handshake for tests against real peers: the smallest
// client that completes one fixed handshake on top of THandshakeLayer, so
// that the base, the protocol services, their key schedules, the record
// layer and the secure controller can be seen working together.
//
// It offers exactly one suite (the first of Options.CipherSuites), one
// version (the lowest of Options.Protocols) and, under TLS 1.3, one key
// share (the group of the key_share extension the test put into
// Options.ClientHelloExtensions). It negotiates nothing: whatever the
// server answers must be what was offered, in the order of a full
// handshake (TLS 1.3: ServerHello, EncryptedExtensions, Certificate,
// CertificateVerify, Finished; below: ServerHello, Certificate,
// ServerHelloDone, then change_cipher_spec and Finished after the
// client's RSA ClientKeyExchange). Every failure ends in RaiseAlert.
//
// Guarantees: a message out of order is unexpected_message; a malformed
// one or a bad value decode_error / illegal_parameter; the pre-master
// secret and the shared secret are wiped after use. The secrets the
// protocol service derived are kept in Secrets under their key-log labels,
// for comparison with what the peer logged.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsLayers.h"
#include "tls/QsLayersProtocol.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsTLS13HandshakeLayer.h"

namespace minitls {

// Reads a TLS 1.3 service's traffic secrets, which only the service and
// its subclasses see.
struct TTls13SecretReader : TTls13HandshakeProtocol {
  static TBytes Read(THandshakeProtocolService& service, TBytes TTls13HandshakeProtocol::*secret) {
    return dynamic_cast<TTls13HandshakeProtocol&>(service).*secret;
  }
  static TBytes ClientHandshake(THandshakeProtocolService& s) { return Read(s, &TTls13SecretReader::ClientHandshakeTrafficSecret); }
  static TBytes ServerHandshake(THandshakeProtocolService& s) { return Read(s, &TTls13SecretReader::ServerHandshakeTrafficSecret); }
  static TBytes ClientApplication(THandshakeProtocolService& s) {
    return Read(s, &TTls13SecretReader::ClientApplicationTrafficSecret);
  }
  static TBytes ServerApplication(THandshakeProtocolService& s) {
    return Read(s, &TTls13SecretReader::ServerApplicationTrafficSecret);
  }
};

class TMiniClientHandshake : public THandshakeLayer {
 public:
  TMiniClientHandshake(TRecordLayer& recordLayer, TQsSecurityOptions& options)
      : THandshakeLayer(recordLayer, options) {}

  // The ClientHello: fixed version and suite, no session id, the test's
  // extensions.
  void StartNegotiation() override {
    Protocol = GetProtocol();
    SessionInfo->CipherAlgorithm = Options.CipherSuites.front();
    Random->Random(Randoms, 0, 32);
    Script = Protocol == spTls13
                 ? std::vector<TQsHandshakeType>{htServerHello, htEncryptedExtensions, htCertificate,
                                                 htCertificateVerify, htFinished}
                 : std::vector<TQsHandshakeType>{htServerHello, htCertificate, htServerHelloDone, htFinished};
    Step = 0;
    SendMessage(htClientHello, [this](THandshakeMessage& m) {
      const TQsProtocolVersion version = TQsSSLVersionHelper::ProtocolToVersion(Protocol);
      m.WriteUInt8(version.Major);
      m.WriteUInt8(version.Minor);
      m.WriteBuffer(Randoms, 0, 32);
      m.WriteVector8(TBytes());
      m.WriteUInt16(2);
      m.WriteUInt16(TCipherSuites::GetInfo(SessionInfo->CipherAlgorithm).Code);
      m.WriteVector8(TBytes{0});
      Options.ClientHelloExtensions->WriteExtensions(m, false, Protocol);
    });
  }

  void StartRenegotiation() override { throw EQsError(seInvalidOperation); }

  void ProcessMessage(THandshakeMessage& message) override {
    const TQsHandshakeType type = message.HandshakeType;
    try {
      if (IsNegotiating()) {
        if (Step >= Script.size() || Script[Step] != type) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
        ++Step;
      } else if (!(Protocol == spTls13 && (type == htNewSessionTicket || type == htKeyUpdate))) {
        RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
      }
      switch (type) {
        case htServerHello:
          ReadServerHello(message);
          break;
        case htEncryptedExtensions: {
          TTLSHelloExtensions encrypted;
          encrypted.ReadExtensions(message, false);
          break;
        }
        case htCertificate:
          ProcessCertificate(message);
          if (Protocol != spTls13 && PeerCertificate->GetKey().GetAlgorithm() != aaRSA)
            RaiseAlert(adHandshakeFailure, seInvalidPublicKeyAlgorithm);
          break;
        case htCertificateVerify:
          VerifyCertificateVerify(message);
          break;
        case htServerHelloDone:
          if (message.GetBodyLength() != 0) RaiseAlert(adDecodeError, seInvalidMessage);
          break;
        case htFinished:
          ProtocolService->VerifyFinished(message.GetData(), message.GetBodyStart(), message.GetBodyLength());
          break;
        case htNewSessionTicket:
          ProtocolService->ReadNewSessionTicket(message, *SessionInfo);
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
      // A reader's own error (a short body, a bad extension): the peer
      // sent something malformed.
      RaiseAlert(adDecodeError, e.ErrorCode);
    }
  }

  void AfterMessage(TQsHandshakeType type) override {
    if (type == htServerHello && Protocol == spTls13) {
      TBytes shared = SharedSecret();
      ProtocolService->DeriveEarlySecret(TBytes());
      ProtocolService->DeriveHandshakeSecrets(shared);
      std::fill(shared.begin(), shared.end(), Byte{0});
      Secrets["CLIENT_HANDSHAKE_TRAFFIC_SECRET"] = TTls13SecretReader::ClientHandshake(*ProtocolService);
      Secrets["SERVER_HANDSHAKE_TRAFFIC_SECRET"] = TTls13SecretReader::ServerHandshake(*ProtocolService);
      ActivateKeys(cpBoth);  // the handshake traffic keys of both directions
    } else if (type == htServerHelloDone) {
      SendRsaKeyExchange();
      SendChangeCipherSpec();
      SendFinished();
    } else if (type == htFinished && Protocol == spTls13) {
      // The application secrets cover the transcript up to the server's
      // Finished; the client's Finished still goes out under its
      // handshake key.
      ProtocolService->DeriveApplicationSecrets();
      Secrets["CLIENT_TRAFFIC_SECRET_0"] = TTls13SecretReader::ClientApplication(*ProtocolService);
      Secrets["SERVER_TRAFFIC_SECRET_0"] = TTls13SecretReader::ServerApplication(*ProtocolService);
      if (FinishedPadding > 0)
        SendPaddedFinished();
      else if (AlterFinished)
        SendAlteredFinished();
      else
        SendFinished();
      ActivateKeys(cpBoth);
      ProtocolService->DeriveResumptionSecret();
      SetNegotiating(false);
    } else if (type == htFinished) {
      SetNegotiating(false);
    } else if (type == htKeyUpdate && KeyUpdateRequested) {
      KeyUpdateRequested = false;
      SendKeyUpdate(kurUpdateNotRequested);
    }
  }

  // The server's hello extensions (after the ServerHello).
  TTLSHelloExtensions& ServerExtensions() { return *ServerHello; }

  // Added to the minor version byte of the RSA pre-master secret (a test of
  // the server's countermeasure sets it to send a wrong version).
  int PreMasterMinorDelta = 0;
  // TLS 1.3: above 0, the client's Finished record carries this many zero
  // bytes of padding after its content type (RFC 8446 5.4).
  int FinishedPadding = 0;
  // TLS 1.3: when set, changes the body of the client's Finished (its
  // verify_data) before it goes out (a long one spans records).
  std::function<void(TBytes& body)> AlterFinished;

  // The secrets the protocol service derived, under the labels of the key
  // log openssl -keylogfile writes: "CLIENT_RANDOM" (the master secret)
  // below TLS 1.3; the handshake and first application traffic secrets of
  // both ends under TLS 1.3.
  std::map<std::string, TBytes> Secrets;

 private:
  void ReadServerHello(THandshakeMessage& m) {
    const Byte major = m.ReadUInt8();
    const Byte minor = m.ReadUInt8();
    m.ReadInto(Randoms, 32, 32);
    m.Skip(m.ReadUInt8());  // the session id: nothing is resumed
    if (TCipherSuites::CodeToCipherAlgorithm(m.ReadUInt16()) != SessionInfo->CipherAlgorithm)
      RaiseAlert(adIllegalParameter, seInvalidCipherAlgorithm);
    if (m.ReadUInt8() != 0) RaiseAlert(adIllegalParameter, seInvalidMessage);
    ServerHello->ReadExtensions(m, false);
    TQsSSLProtocol selected = TQsSSLVersionHelper::VersionToProtocol(major, minor);
    if (const auto* versions = ServerHello->Find<TTLSSupportedVersionsExtension>()) selected = versions->SelectedVersion;
    SelectProtocol(selected);
    // A HelloRetryRequest would carry a key_share without a key: one share
    // was offered and it is the only one taken.
    if (Protocol == spTls13) {
      auto* share = ServerHello->Find<TTLSKeyShareExtension>();
      const auto* offered = Options.ClientHelloExtensions->Find<TTLSKeyShareExtension>();
      if (share == nullptr || share->GetCount() != 1 || share->GetPeerPoint(0) == nullptr ||
          share->GetGroup(0) != offered->GetGroup(0))
        RaiseAlert(adIllegalParameter, seInvalidEllipticCurveName);
    }
    ExtendedMasterSecretUsed = ServerHello->Find<TTLSExtendedMasterSecretExtension>() != nullptr;
  }

  // The (EC)DH shared secret of the offered share and the server's: the
  // X25519 output, or the x-coordinate of the product point.
  TBytes SharedSecret() {
    auto* offered = Options.ClientHelloExtensions->Find<TTLSKeyShareExtension>();
    const TQsECKeyRecord& own = offered->GetKey(0)->GetECRecord();
    const std::unique_ptr<TQsCustomECPoint> product =
        own.Curve->MulPoint(ServerHello->Find<TTLSKeyShareExtension>()->GetPeerPoint(0), own.PrivateValue.get());
    TBytes encoded = own.Curve->EncodePoint(product.get());
    if (encoded.size() % 2 == 0) return encoded;  // X25519: 32 bytes
    TBytes x(encoded.begin() + 1, encoded.begin() + 1 + static_cast<std::ptrdiff_t>(encoded.size() / 2));
    std::fill(encoded.begin(), encoded.end(), Byte{0});
    return x;
  }

  // The Finished message in a record of its own whose inner plaintext is
  // the message, its content type and FinishedPadding zero bytes: sealed
  // with content type 0 (whose byte is one more zero) over the message,
  // the handshake type byte and FinishedPadding - 1 zeros.
  void SendPaddedFinished() {
    OutgoingMessage->Init(htFinished);
    ProtocolService->WriteFinished(*OutgoingMessage);
    OutgoingMessage->Finish();
    ProtocolService->AddMessageToTranscript(*OutgoingMessage);
    TBytes inner(OutgoingMessage->GetData().begin(), OutgoingMessage->GetData().begin() + OutgoingMessage->GetEndPosition());
    inner.push_back(ContentTypeCodes[ctHandshake]);
    inner.resize(inner.size() + static_cast<std::size_t>(FinishedPadding - 1), 0);
    TQsPipeWriter& out = RecordLayer.GetOutputPipe().Writer();
    const TQsMemoryRef memory = out.GetMemory(static_cast<int>(inner.size()) + 5 + TRecordProtection::MaxOverhead);
    const int size =
        RecordLayer.WriteProtection().Seal(memory.Data(), 0, 3, 3, inner.data(), static_cast<int>(inner.size()));
    out.Advance(size);
    out.Flush();
  }

  // The Finished message with its body as AlterFinished leaves it.
  void SendAlteredFinished() {
    THandshakeMessage proper;
    proper.Init(htFinished);
    ProtocolService->WriteFinished(proper);
    proper.Finish();
    TBytes body(proper.GetData().begin() + proper.GetBodyStart(), proper.GetData().begin() + proper.GetEndPosition());
    AlterFinished(body);
    SendMessage(htFinished, [&body](THandshakeMessage& m) { m.WriteBuffer(body, 0, static_cast<int>(body.size())); });
  }

  // The RSA ClientKeyExchange: the offered version and 46 random bytes,
  // encrypted with the server certificate's key; then the master secret.
  void SendRsaKeyExchange() {
    const TQsProtocolVersion version = TQsSSLVersionHelper::ProtocolToVersion(Protocol);
    TBytes preMaster(48);
    preMaster[0] = version.Major;
    preMaster[1] = static_cast<Byte>(version.Minor + PreMasterMinorDelta);
    Random->Random(preMaster, 2, 46);
    const TBytes encrypted = PeerCertificate->GetKey().Encrypt(preMaster, TQsPaddingMode::pmPKCS2);
    SendMessage(htClientKeyExchange, [&](THandshakeMessage& m) { m.WriteVector16(encrypted); });
    ProtocolService->MakeMasterSecret(preMaster);
    std::fill(preMaster.begin(), preMaster.end(), Byte{0});
    Secrets["CLIENT_RANDOM"] = ProtocolService->GetMasterSecret();
  }

  TQsSSLProtocol Protocol = spTls12;
  std::vector<TQsHandshakeType> Script;
  std::size_t Step = 0;
  std::unique_ptr<TTLSHelloExtensions> ServerHello = std::make_unique<TTLSHelloExtensions>();
};

}  // namespace minitls
