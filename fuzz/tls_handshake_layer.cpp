// libFuzzer target over the handshake layer base: arbitrary records fed in
// arbitrary pieces through TRecordLayer::ProcessInput into a handshake
// whose ProcessMessage accepts or refuses each message by a simple rule, so
// that message reassembly across records, the record-boundary rules, the
// bound on message lengths, the change_cipher_spec states (with key
// installation), KeyUpdate, alerts and the closure states are exercised.
// Any failure must be an EQsError; a crash, hang, leak, sanitizer report,
// or a pending message above the bound is a finding, and so is a second
// close_notify from this end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/QsCipher.h"
#include "crypto/QsHash.h"
#include "fuzz_modules.h"
#include "tls/QsLayers.h"
#include "tls/QsLayersProtocol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

// Fixed AES-GCM keys for both directions, SHA-256 transcript hash.
class FuzzService : public THandshakeProtocolService {
 public:
  FuzzService(THandshakeLayer& layer, TQsSSLConnectionEnd end, TQsSSLProtocol protocol)
      : THandshakeProtocolService(layer, end), Protocol(protocol) {}
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) override {
    auto suite = std::make_unique<TCipherSuite>();
    suite->LocalCipher = Aes(1);
    suite->RemoteCipher = Aes(2);
    suite->LocalIV.assign(Protocol == spTls13 ? 12 : 4, 3);
    suite->RemoteIV.assign(Protocol == spTls13 ? 12 : 4, 4);
    return suite;
  }
  void ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) override {}
  void WriteFinished(THandshakeMessage& message) override { message.WriteBuffer(GetTranscriptHash(), 0, 12); }
  void VerifyFinished(const TBytes&, int, int) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override { return std::make_unique<THash_SHA2_256>(); }
  TQsSSLProtocol GetProtocol() const override { return Protocol; }

 private:
  static std::unique_ptr<TSymmetricAlgorithm> Aes(Byte k) {
    auto c = std::make_unique<TCipher_Rijndael>();
    c->SetMode(cmGCM);
    c->SetKey(TBytes(16, k));
    return c;
  }
  TQsSSLProtocol Protocol;
};

// Refuses a message whose body starts with 0xEE; processes KeyUpdate;
// answers a Finished with its own Finished; ends the handshake at a
// Finished when told to.
class FuzzHandshake : public THandshakeLayer {
 public:
  FuzzHandshake(TRecordLayer& r, TQsSecurityOptions& o, TQsSSLProtocol protocol, std::uint8_t flags)
      : THandshakeLayer(r, o), Flags(flags) {
    SetProtocolService(std::make_unique<FuzzService>(*this, o.ConnectionEnd, protocol));
    SessionInfo->CipherAlgorithm = protocol == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256;
    Abbreviated = (flags & 1) != 0;
  }
  void StartNegotiation() override {}
  void StartRenegotiation() override { SetNegotiating(true); }
  void ProcessMessage(THandshakeMessage& message) override {
    if (message.GetBodyLength() > 0 && message.GetData()[static_cast<std::size_t>(message.GetBodyStart())] == 0xEE)
      RaiseAlert(adUnexpectedMessage, seUnexpectedPacketType);
    if (message.HandshakeType == htKeyUpdate) ProcessKeyUpdate(message);
    // A message must be whole: its body lies inside the data it came in.
    if (message.GetEndPosition() > static_cast<int>(message.GetData().size())) std::abort();
  }
  void AfterMessage(TQsHandshakeType type) override {
    if (type == htFinished) {
      if (Flags & 2) {
        SendChangeCipherSpec();
        SendFinished();
      }
      if (Flags & 4) SetNegotiating(false);
    }
  }
  int Pending() const { return PendingCount; }
  void SetState(TQsHandshakeType state) { State = state; }
  std::size_t PendingCapacity() const { return PendingHandshakeBytes.size(); }
  std::uint8_t Flags;
};

// Alert records in a stream of whole records (their outer type stays 21
// below TLS 1.3, and this target never encrypts under TLS 1.3).
int CountAlerts(const TBytes& stream) {
  int alerts = 0;
  for (std::size_t at = 0; at + 5 <= stream.size(); at += 5 + (stream[at + 3] << 8 | stream[at + 4]))
    alerts += stream[at] == 21;
  return alerts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const TQsSSLProtocol protocol = (data[0] & 0x01) ? spTls13 : spTls12;
  const TQsSSLConnectionEnd end = (data[0] & 0x02) ? ceServer : ceClient;
  const bool negotiating = (data[0] & 0x04) == 0;
  const bool closeFirst = (data[0] & 0x08) != 0;
  const std::uint8_t flags = static_cast<std::uint8_t>(data[0] >> 4);
  const std::size_t chunk = data[1] == 0 ? size : data[1];
  const TQsHandshakeType startState = static_cast<TQsHandshakeType>(data[2] % 20);
  data += 3;
  size -= 3;

  TQsSecurityOptions options;
  options.Protocols = TQsSSLProtocols{protocol};
  options.ConnectionEnd = end;
  FuzzHandshake* hs = nullptr;
  TRecordLayer layer(options, [&](TRecordLayer& r, TQsSecurityOptions& o) {
    auto h = std::make_unique<FuzzHandshake>(r, o, protocol, flags);
    hs = h.get();
    return h;
  });
  TRecordMessage records;
  TReceiveBuffer received;
  // Alerts written outside a refusal: only close_notify, at most once.
  int alerts = 0;
  auto drain = [&] {
    TQsReadResult out;
    while (layer.OutputReader().TryRead(out) && out.Buffer) {
      alerts += CountAlerts(out.Buffer->ToArray());
      layer.OutputReader().AdvanceTo(out.Buffer->End());
    }
  };
  try {
    layer.SetNegotiating(negotiating);
    if (closeFirst) layer.SendCloseNotify();
    for (std::size_t at = 0; at < size; at += chunk) {
      const std::size_t n = std::min(chunk, size - at);
      records.EnsureCapacity(static_cast<int>(n));
      std::memcpy(records.Buffer.data() + records.Count, data + at, n);
      records.Count += static_cast<int>(n);
      int needed = 0;
      const TQsSSLStatus status = layer.ProcessInput(records, received, needed);
      // Bounded reassembly: never more than one message of the longest
      // accepted length and one record.
      if (hs->Pending() > THandshakeLayer::MaxHandshakeMessageLength + 4 ||
          hs->PendingCapacity() > static_cast<std::size_t>(32768 + THandshakeLayer::MaxHandshakeMessageLength + 4))
        std::abort();
      drain();
      if (alerts > 1) std::abort();
      if (status == ssShuttedDown) break;
      if (at == 0 && startState != htNothing) {
        // Vary the state the change_cipher_spec table sees.
        if (startState < htShuttdownSent || startState > htShuttedDown) hs->SetState(startState);
      }
    }
  } catch (const EQsError&) {
    // A refused record or message: an alert was sent (or a peer's fatal
    // alert was received).
  }
  drain();
  return 0;
}
