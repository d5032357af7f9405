// libFuzzer target over the TLS 1.3 protocol service's readers of peer
// bytes: the first input byte chooses Certificate (with and without a sent
// request context), CertificateRequest, NewSessionTicket, CertificateVerify
// (against a fixed P-256 certificate) or a ClientHello extension block fed
// to the server's resumption check; the rest is the message body. A
// refusal must be an EQsError (an alert for the protocol readers); a crash,
// hang, leak or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_modules.h"
#include "rtl/Exceptions.h"
#include "tls/QsLayers.h"
#include "tls/QsTLS13HandshakeLayer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

class FuzzHandshake : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartNegotiation() override {}
  void StartRenegotiation() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AfterMessage(TQsHandshakeType) override {}
};

// A self-signed P-256 certificate (CN=f).
const char* const CertificateHex = "3082016c30820113a00302010202147968d0940e0b6aa5f11c13080574e80fddd3b058300a06082a8648ce3d040302300c310a300806035504030c0166301e170d3236313231353036313035365a170d3336313231323036313035365a300c310a300806035504030c01663059301306072a8648ce3d020106082a8648ce3d030107034200048c73611a48a0327396eda170c4e8c0c85504fe4b67be80e12a3c157c9d20b7dac4c9ee0ec31f62b383fde31983b7e30f92e882683e6d98840bbe8eadf870140ea3533051301d0603551d0e0416041422a749377b153453b37552d2155dd657b9f43d89301f0603551d2304183016801422a749377b153453b37552d2155dd657b9f43d89300f0603551d130101ff040530030101ff300a06082a8648ce3d0403020347003044022001eeb151b9a605b60486cd7b1f25925c087e41badaa59d2416308c1d718d898b02204975c33af534d7cd6611ab2108b8aaa8445700542dcdca75c74b58fdf550fe69";

TBytes FromHex(const char* hex) {
  TBytes out;
  for (; hex[0] && hex[1]; hex += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out.push_back(static_cast<Byte>(nibble(hex[0]) << 4 | nibble(hex[1])));
  }
  return out;
}

TQsCertificate& Certificate() {
  static TQsCertificate* certificate = [] {
    auto* c = new TQsCertificate();
    c->SetRawData(FromHex(CertificateHex));
    c->GetKey();
    return c;
  }();
  return *certificate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  const Byte op = data[0];
  TQsSecurityOptions options;
  options.Protocols = TQsSSLProtocols{spTls13};
  options.ConnectionEnd = op & 0x80 ? ceServer : ceClient;
  FuzzHandshake* handshake = nullptr;
  TRecordLayer record(options, [&](TRecordLayer& r, TQsSecurityOptions& o) {
    auto h = std::make_unique<FuzzHandshake>(r, o);
    handshake = h.get();
    return h;
  });
  auto owned = std::make_unique<TTls13HandshakeProtocol>(*handshake, options.ConnectionEnd);
  TTls13HandshakeProtocol& service = *owned;
  handshake->SetProtocolService(std::move(owned));
  handshake->GetSessionInfo().CipherAlgorithm = op & 0x40 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256;
  service.AppendTranscript(data, static_cast<int>(size < 64 ? size : 64));

  THandshakeMessage writer;
  writer.Init(htNothing);
  writer.WriteBuffer(data + 1, static_cast<int>(size - 1));
  writer.Finish();
  const TBytes bytes(writer.GetData().begin(), writer.GetData().begin() + writer.GetEndPosition());
  THandshakeMessage message(bytes, 0);
  try {
    switch (op % 6) {
      case 0:
      case 1: {
        if (op % 6 == 1) {
          // A server that sent a request context.
          THandshakeMessage request;
          request.Init(htCertificateRequest);
          service.WriteCertificateRequest(request, nullptr);
        }
        TQsCertificateOwnedList certificates;
        service.ReadCertificate(message, certificates);
        break;
      }
      case 2: service.ReadCertificateRequest(message); break;
      case 3: service.ReadNewSessionTicket(message, handshake->GetSessionInfo()); break;
      case 4: service.VerifyCertificateVerify(message, &Certificate()); break;
      default: {
        TTLSHelloExtensions extensions;
        extensions.ReadExtensions(message, true);
        int index = 0;
        service.CheckResumption(message, extensions, handshake->GetSessionInfo(), index);
        if (index < -1 || index >= 65536) std::abort();
        break;
      }
    }
  } catch (const EQsError&) {
  }
  return 0;
}
