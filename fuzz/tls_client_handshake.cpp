// libFuzzer target over the client handshake: a real ClientHello goes out
// (versions from the first input byte, a wide list of suites: TLS 1.3,
// ECDHE, DHE, anonymous DH, RSA), then the rest of the input is fed as
// server records, in pieces of the second byte's size, through
// TRecordLayer::ProcessInput. The ServerHello, HelloRetryRequest,
// Certificate, ServerKeyExchange (DH and EC values), CertificateRequest,
// ServerHelloDone with the client's flight (RSA, DHE and ECDHE key
// exchanges), NewSessionTicket and HelloRequest paths are all reachable
// with plaintext records; peer certificates are taken without a chain
// check. 32 bytes of 0x53 in the input stand for the client's session id,
// so that a TLS 1.3 ServerHello can echo it.
// Any failure must be an EQsError; a crash, hang, leak or sanitizer report
// is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_modules.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayers.h"
#include "tls/QsSSLExtensions.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  return 0;
}

namespace {

const std::vector<TQsSSLCipherAlgorithm> Suites = {
    caAES_128_GCM_SHA256,           caAES_256_GCM_SHA384,          caCHACHA20_POLY1305_SHA256,
    caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_ECDSA_AES_128_CBC_SHA, caDHE_RSA_AES_128_GCM_SHA256,
    caAnon_AES_128_CBC_SHA,         caAnon_AES_128_CBC_SHA256,     caRSA_AES_128_CBC_SHA,
    caRSA_AES_256_GCM_SHA384};

// The version sets the first byte chooses among.
const TQsSSLProtocols VersionSets[] = {
    {spTls12}, {spTls12, spTls13}, {spTls13}, {spTls11, spTls12}, {spTls1}, {spSsl3, spTls1}, {spTls11}, {spTls12}};

void DrainOutput(TRecordLayer& layer) {
  TQsReadResult out;
  while (layer.OutputReader().TryRead(out) && out.Buffer) layer.OutputReader().AdvanceTo(out.Buffer->End());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TQsSecurityOptions options;
  options.Protocols = VersionSets[data[0] & 7];
  options.SetCipherSuites(Suites);
  options.TrustRemoteCertificate = true;
  TTLSHelloExtensions hello;
  TTLSHelloExtensions received;
  if (data[0] & 0x08) hello.GetOrAdd<TTLSRenegotiationIndicationExtension>();
  if (data[0] & 0x10) hello.GetOrAdd<TTLSSessionTicketExtension>();
  if (data[0] & 0x20) hello.GetOrAdd<TTLSExtendedMasterSecretExtension>();
  if (data[0] & 0x40) hello.GetOrAdd<TTLSPostHandshakeAuthExtension>();
  if (data[0] & 0x80) hello.GetOrAdd<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength = mfl_2_12;
  options.ClientHelloExtensions = &hello;
  options.ServerHelloExtensions = &received;
  const std::size_t chunk = data[1] == 0 ? size : data[1];

  try {
    TRecordLayer layer(options, CreateClientHandshakeLayer);
    TRecordMessage records;
    TReceiveBuffer receivedData;
    try {
      layer.StartNegotiation();
      DrainOutput(layer);
      // The client's session id in place of each run of 32 bytes 0x53.
      std::vector<std::uint8_t> input(data + 2, data + size);
      const TBytes& sessionId = layer.GetHandshakeLayer().GetSessionInfo().SessionID;
      if (sessionId.size() == 32)
        for (std::size_t i = 0; i + 32 <= input.size(); ++i)
          if (std::all_of(input.begin() + static_cast<std::ptrdiff_t>(i),
                          input.begin() + static_cast<std::ptrdiff_t>(i + 32), [](std::uint8_t b) { return b == 0x53; }))
            std::copy(sessionId.begin(), sessionId.end(), input.begin() + static_cast<std::ptrdiff_t>(i));
      for (std::size_t at = 0; at < input.size(); at += chunk) {
        const std::size_t n = std::min(chunk, input.size() - at);
        records.EnsureCapacity(static_cast<int>(n));
        std::memcpy(records.Buffer.data() + records.Count, input.data() + at, n);
        records.Count += static_cast<int>(n);
        int needed = 0;
        const TQsSSLStatus status = layer.ProcessInput(records, receivedData, needed);
        DrainOutput(layer);
        if (status == ssShuttedDown) break;
      }
    } catch (const EQsError&) {
      // A refused record or message: an alert went out.
    }
    DrainOutput(layer);
  } catch (const EQsError&) {
  }
  return 0;
}
