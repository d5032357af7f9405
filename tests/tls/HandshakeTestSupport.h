// Test doubles for the handshake layer base and the secure controller: a
// protocol service with fixed keys and a SHA-256 transcript hash, and a
// scripted handshake layer that records what the base hands it and lets a
// test decide what each message does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/QsCipher.h"
#include "crypto/QsHash.h"
#include "tls/QsLayers.h"
#include "tls/QsLayersProtocol.h"
#include "tls/TlsPeerRig.h"

namespace hstest {

// Keys per direction: the client writes with ClientKey, the server with
// ServerKey (AES-128-GCM, 4-byte salt), so two ends fit together. Every
// key update moves a generation counter into the key, so both ends stay in
// step when they update in step.
class TestService : public THandshakeProtocolService {
 public:
  TestService(THandshakeLayer& layer, TQsSSLConnectionEnd end, TQsSSLProtocol protocol)
      : THandshakeProtocolService(layer, end), Protocol(protocol) {}

  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) override {
    auto suite = std::make_unique<TCipherSuite>();
    const bool client = ConnectionEnd == ceClient;
    suite->LocalCipher = Aes(client ? ClientGeneration : ServerGeneration, client ? 1 : 2);
    suite->RemoteCipher = Aes(client ? ServerGeneration : ClientGeneration, client ? 2 : 1);
    const std::size_t iv = Protocol == spTls13 ? 12 : 4;
    suite->LocalIV.assign(iv, client ? 0x31 : 0x32);
    suite->RemoteIV.assign(iv, client ? 0x32 : 0x31);
    ++SuitesMade;
    return suite;
  }
  void ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) override {}
  void UpdateClientTrafficSecret() override { ++ClientGeneration; }
  void UpdateServerTrafficSecret() override { ++ServerGeneration; }
  // Verify data: the first 12 bytes of the transcript hash.
  void WriteFinished(THandshakeMessage& message) override {
    const TBytes& hash = GetTranscriptHash();
    message.WriteBuffer(hash, 0, 12);
  }
  void VerifyFinished(const TBytes& data, int offset, int count) override {
    const TBytes& hash = GetTranscriptHash();
    if (count != 12 || !std::equal(hash.begin(), hash.begin() + 12, data.begin() + offset))
      HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
  }
  // The usual Certificate body: a 3-byte total, then each DER with a
  // 3-byte length.
  void WriteCertificate(THandshakeMessage& message, const std::vector<TQsCertificate*>* certificates) override {
    const int total = message.Reserve(3);
    int length = 0;
    if (certificates)
      for (TQsCertificate* c : *certificates) {
        const TBytes der = c->GetRawData();
        message.WriteVector24(der);
        length += 3 + static_cast<int>(der.size());
      }
    message.SetUInt24At(static_cast<std::uint32_t>(length), total);
  }
  void ReadCertificate(THandshakeMessage& message, TQsCertificateOwnedList& certificates) override {
    message.ReadUInt24();
    while (message.Remaining() > 0) {
      const int n = static_cast<int>(message.ReadUInt24());
      auto c = std::make_unique<TQsCertificate>();
      c->SetRawData(message.ReadBytes(n));
      certificates.push_back(std::move(c));
    }
  }
  void SignCertificateVerify(THandshakeMessage& message, TQsCertificate*) override {
    message.WriteVector16(TBytes{7, 7, 7});
  }
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override { return std::make_unique<THash_SHA2_256>(); }
  TQsSSLProtocol GetProtocol() const override { return Protocol; }

  static std::unique_ptr<TSymmetricAlgorithm> Aes(int generation, Byte direction) {
    auto c = std::make_unique<TCipher_Rijndael>();
    c->SetMode(cmGCM);
    c->SetKey(TBytes(16, static_cast<Byte>(direction * 16 + generation)));
    return c;
  }

  TQsSSLProtocol Protocol;
  int ClientGeneration = 0;
  int ServerGeneration = 0;
  int SuitesMade = 0;
};

// A handshake whose messages do what the test says. By default every
// message is accepted; Certificate goes through ProcessCertificate,
// KeyUpdate through ProcessKeyUpdate and Finished through the service's
// check. Hooks run from ProcessMessage and AfterMessage.
class ScriptedHandshake : public THandshakeLayer {
 public:
  ScriptedHandshake(TRecordLayer& r, TQsSecurityOptions& o, TQsSSLProtocol protocol) : THandshakeLayer(r, o) {
    SetProtocolService(std::make_unique<TestService>(*this, o.ConnectionEnd, protocol));
    SessionInfo->CipherAlgorithm = protocol == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256;
  }

  void StartNegotiation() override {
    if (OnStart) OnStart(*this);
  }
  void StartRenegotiation() override {
    ++Renegotiations;
    if (OnRenegotiate) OnRenegotiate(*this);
  }
  void ProcessMessage(THandshakeMessage& message) override {
    Processed.push_back(message.HandshakeType);
    Bodies.emplace_back(message.GetData().begin() + message.GetBodyStart(),
                        message.GetData().begin() + message.GetEndPosition());
    TranscriptBefore.push_back(GetProtocolService().GetTranscriptLength());
    if (Refused.count(message.HandshakeType)) RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    switch (message.HandshakeType) {
      case htCertificate:
        ProcessCertificate(message);
        break;
      case htKeyUpdate:
        ProcessKeyUpdate(message);
        break;
      case htFinished:
        if (CheckFinished)
          GetProtocolService().VerifyFinished(message.GetData(), message.GetBodyStart(), message.GetBodyLength());
        break;
      default:
        break;
    }
    if (OnMessage) OnMessage(*this, message);
  }
  void AfterMessage(TQsHandshakeType type) override {
    After.push_back(type);
    if (OnAfter) OnAfter(*this, type);
  }
  TQsCertificateStatus CheckCertificateChain(std::vector<TQsCertificate*>& certificates) override {
    ++ChainChecks;
    if (ScriptedStatus) return *ScriptedStatus;
    return THandshakeLayer::CheckCertificateChain(certificates);
  }

  // Puts the real service of protocol in place (the version's own keys,
  // Finished and Certificate reader), with master secret and randoms.
  void UseRealService(TQsSSLProtocol protocol, const TBytes& masterSecret) {
    SetProtocolService(CreateProtocolService(protocol, *this, nullptr));
    GetProtocolService().SetMasterSecret(masterSecret);
    for (std::size_t i = 0; i < Randoms.size(); ++i) Randoms[i] = static_cast<Byte>(i);
  }
  // Access to the base's state for the tests.
  TestService& Service() { return static_cast<TestService&>(GetProtocolService()); }
  void SetState(TQsHandshakeType s) { State = s; }
  void SetAbbreviated(bool v) { Abbreviated = v; }
  void SetParametersFixed(bool v) { ParametersFixed = v; }
  void SetPeerCertificate(std::unique_ptr<TQsCertificate> c) { PeerCertificate = std::move(c); }
  void SetPending(bool v) { RenegotiationPending = v; }
  void SetRenegotiating(bool v) { Renegotiating = v; }
  bool GetKeyUpdateRequested() const { return KeyUpdateRequested; }
  bool GetFinishedSent() const { return FinishedSent; }
  bool GetChangeCipherSpecSent() const { return ChangeCipherSpecSent; }
  int GetPendingCount() const { return PendingCount; }
  std::vector<TQsCertificate*>& Local() { return LocalCertificates; }
  // Sends one handshake message of type with body (through the base's
  // message writer, transcript included except HelloRequest and KeyUpdate).
  void Send(TQsHandshakeType type, const TBytes& body) {
    SendMessage(type, [&](THandshakeMessage& m) { m.WriteBytes(body); });
  }

  std::set<TQsHandshakeType> Refused;
  bool CheckFinished = false;
  const TQsCertificateStatus* ScriptedStatus = nullptr;
  std::vector<TQsHandshakeType> Processed, After;
  std::vector<TBytes> Bodies;
  std::vector<int> TranscriptBefore;
  int Renegotiations = 0;
  int ChainChecks = 0;
  std::function<void(ScriptedHandshake&)> OnStart, OnRenegotiate;
  std::function<void(ScriptedHandshake&, THandshakeMessage&)> OnMessage;
  std::function<void(ScriptedHandshake&, TQsHandshakeType)> OnAfter;
};

inline THandshakeLayerClass ScriptedClass(TQsSSLProtocol protocol, ScriptedHandshake** made,
                                          const std::function<void(ScriptedHandshake&)>& setup = nullptr) {
  return [=](TRecordLayer& r, TQsSecurityOptions& o) {
    auto h = std::make_unique<ScriptedHandshake>(r, o, protocol);
    if (made) *made = h.get();
    if (setup) setup(*h);
    return h;
  };
}

// Everything written to a record layer's output pipe since the last call.
inline TBytes Drain(TRecordLayer& layer) {
  TBytes out;
  TQsReadResult r;
  while (layer.OutputReader().TryRead(r) && r.Buffer) {
    const TBytes b = r.Buffer->ToArray();
    out.insert(out.end(), b.begin(), b.end());
    layer.OutputReader().AdvanceTo(r.Buffer->End());
  }
  return out;
}

// A handshake message: type code, 24-bit length, body.
inline TBytes Message(Byte type, const TBytes& body) {
  return tlsrig::Concat({type, static_cast<Byte>(body.size() >> 16), static_cast<Byte>(body.size() >> 8),
                        static_cast<Byte>(body.size())},
                       body);
}

// A plaintext record of type holding fragment.
inline TBytes Record(Byte type, const TBytes& fragment) {
  return tlsrig::Concat({type, 3, 3, static_cast<Byte>(fragment.size() >> 8), static_cast<Byte>(fragment.size())},
                       fragment);
}

inline TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace hstest
