// libFuzzer target over the server handshake: client records (a
// ClientHello first, then whatever follows) fed in arbitrary pieces through
// TRecordLayer::ProcessInput into a TServerHandshakeLayer that presents an
// RSA or a P-256 certificate with its private key. The first input byte
// chooses the certificate and the options (enabled versions, client
// certificate request, tickets, renegotiation, extended master secret,
// record_size_limit), the second the piece size; the rest is the record
// stream. Any failure must be an EQsError; a crash, hang, leak or sanitizer
// report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_modules.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"
#include "tls/QsLayers.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsServerHandshakeLayer.h"

namespace {

// Self-signed test certificates with their keys (no secret of anything).
const char* const RsaCertificate = R"PEM(-----BEGIN CERTIFICATE-----
MIICBjCCAW+gAwIBAgIURM6bBkzZAl8wwFAgHHxF5izr5Q8wDQYJKoZIhvcNAQEL
BQAwFDESMBAGA1UEAwwJZnV6ei50ZXN0MCAXDTI2MTIxNTA5MTEyMVoYDzIxMjYx
MTIxMDkxMTIxWjAUMRIwEAYDVQQDDAlmdXp6LnRlc3QwgZ8wDQYJKoZIhvcNAQEB
BQADgY0AMIGJAoGBAOImR/yk8mG1GflUeRmw6TKVqU7DngBBQkVH2EIvmNVoFEww
GT3sBU/hOHvrHyCu7ZnhvNL3lXYly6C3CvcLXTCFmhK/zI9XLpI+tICSRo/V/O17
o0qKehfBmiSvlygVphhsQj46eysftixCLzTRepLkEuVBRE23kh8BZgsDVpeRAgMB
AAGjUzBRMB0GA1UdDgQWBBRJXSXLFEAo6tDOOUaeJXoxAT9REDAfBgNVHSMEGDAW
gBRJXSXLFEAo6tDOOUaeJXoxAT9REDAPBgNVHRMBAf8EBTADAQH/MA0GCSqGSIb3
DQEBCwUAA4GBAJBZi5Q/ZTQwN1IA6NmdBiiIxMiJHdgiXvB6CU5LGMUdJIR193V/
404P/cm9JHj0D6syz5Fe90o77xcFdRoJxrXHFBXF5Kfb0S9TjFp+kzVDOIxzoNqy
i3r1F4wjFGT6lNyEgn5i603hpWJzjdRA34AUARewxMiT8nTvfnCQFi1X
-----END CERTIFICATE-----
)PEM";
const char* const RsaKey = R"PEM(-----BEGIN PRIVATE KEY-----
MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAOImR/yk8mG1GflU
eRmw6TKVqU7DngBBQkVH2EIvmNVoFEwwGT3sBU/hOHvrHyCu7ZnhvNL3lXYly6C3
CvcLXTCFmhK/zI9XLpI+tICSRo/V/O17o0qKehfBmiSvlygVphhsQj46eysftixC
LzTRepLkEuVBRE23kh8BZgsDVpeRAgMBAAECgYBjo7A17Urpp8xQ4VoV6q9kXTJi
hKe5vwb+1V/AEY6KADhpNQv6D2JrxnSHjJmDYe9HzIDQhsswagikv+Ex5azhnwFE
uBCl0+frZIjj+boZFHtw9kdq7sU2YlF3fVhE/G1OB6qrSeMnUn966Wh3XrW7pOTb
5d9ib0RQMrgp5n47jQJBAPNw41tdPJ5nUj+5l6/nGQUPoZsRW+7dDiOeAR+G+mZA
VeJ/gfOoRjJWEet7Wc5lKSr3eL5QceaFpIVCnisAus8CQQDt0QarMswZO0qzrivy
1gc3lppHrQqzsRBlDxY68d0Elh5qKCJO586LUAIAx94ayjXKX4zvp1XQJ9EDzLZP
ZJ+fAkEAoRyMC5JoJPmCUJRWlF7gix3uOT9C1ZHM4ruWSLQ/Ed7wOCdk7MnoMzYN
RAhtxg/jMAF6EpIQ35yA5oTRQuqHtwJAUoGvb5vLBYH1k8r8gl5Q2K9OTUmyqc7n
YjhOvRqGVH4EhU3xQTDZDqouV7j/zImVCeYGjmqesf3uXQQbyAWf/wJBAJYfUmpk
7kwLaNfncylmptVzoX544WvbTXYax+I3dGXf4sL4UyGE0mmqN9EcTPg2CLkPRSU1
9sl9uxqMylWJFUc=
-----END PRIVATE KEY-----
)PEM";
const char* const EcCertificate = R"PEM(-----BEGIN CERTIFICATE-----
MIIBgDCCASWgAwIBAgIUZWKPbhDG/wIvSE3Trr6qFvTKfx0wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJZnV6ei50ZXN0MCAXDTI2MTIxNTA5MTEyMVoYDzIxMjYxMTIx
MDkxMTIxWjAUMRIwEAYDVQQDDAlmdXp6LnRlc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQihNz8QJ1FE9F8YrDu8rXj89Pw4ste9hsLhoSNjkbCaHx5IxiGugKo
5kvL+G8DxsFL//nqlJY6qjnBLuq286Yzo1MwUTAdBgNVHQ4EFgQU7x27A9pdk8Ln
MD7Gw6b8XzsgzYowHwYDVR0jBBgwFoAU7x27A9pdk8LnMD7Gw6b8XzsgzYowDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAjrKuGX5deHFWkp5jQGtN
YLXpv5uxFuVHVhrWuivSu0UCIQDUWmx6Dy6Rol3GZoJjjukqbUcAuJLqFWkYsK5z
XZgS0w==
-----END CERTIFICATE-----
)PEM";
const char* const EcKey = R"PEM(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgSXtnsthj2s7Dl+1i
7GkKXjG+tRwWo6k1SkdYENUWS7ihRANCAAQihNz8QJ1FE9F8YrDu8rXj89Pw4ste
9hsLhoSNjkbCaHx5IxiGugKo5kvL+G8DxsFL//nqlJY6qjnBLuq286Yz
-----END PRIVATE KEY-----
)PEM";

std::unique_ptr<TQsCertificate> Load(const char* certificate, const char* key) {
  auto c = std::make_unique<TQsCertificate>();
  TBytesStream certificateStream(TBytes(certificate, certificate + std::strlen(certificate)));
  c->ImportFromStream(certificateStream);
  TQsKey privateKey;
  TBytesStream keyStream(TBytes(key, key + std::strlen(key)));
  privateKey.ImportFromStream(keyStream, "");
  c->GetKey().Assign(&privateKey);
  return c;
}

TQsCertificate* Rsa = nullptr;
TQsCertificate* Ec = nullptr;

std::vector<TQsSSLCipherAlgorithm> AllSuites() {
  std::vector<TQsSSLCipherAlgorithm> all;
  for (int i = 1; i < SSLCipherAlgorithmCount; ++i) all.push_back(static_cast<TQsSSLCipherAlgorithm>(i));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTlsModules();
  Rsa = Load(RsaCertificate, RsaKey).release();
  Ec = Load(EcCertificate, EcKey).release();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t chunk = data[1] == 0 ? size : data[1];
  data += 2;
  size -= 2;

  static const TQsSSLProtocols protocolSets[4] = {TQsSSLProtocols{spTls1, spTls11, spTls12, spTls13},
                                                  TQsSSLProtocols{spTls12}, TQsSSLProtocols{spTls13},
                                                  TQsSSLProtocols{spTls12, spTls13}};
  TTLSHelloExtensions clientHello, serverHello;
  TQsSecurityOptions options;
  options.ConnectionEnd = ceServer;
  options.Protocols = protocolSets[(flags >> 1) & 3];
  options.CipherSuites = AllSuites();
  // The two longest finite-field groups run the code of the others on
  // longer numbers, at seconds per handshake in this build: left out.
  options.EnabledGroups.Exclude(kex_ffDHE6144);
  options.EnabledGroups.Exclude(kex_ffDHE8192);
  options.ClientHelloExtensions = &clientHello;
  options.ServerHelloExtensions = &serverHello;
  TQsCertificate* certificate = (flags & 1) ? Ec : Rsa;
  options.OnCertificateRequest = [certificate](TObject*, const TQsDistinguishedNameList*,
                                               std::vector<TQsCertificate*>& list) { list.push_back(certificate); };
  options.TrustRemoteCertificate = true;
  options.RequestClientCertificate = (flags & 0x08) != 0;
  options.NewSessionTicketCount = (flags & 0x10) ? 2 : 0;
  options.AllowServerRenegotiation = (flags & 0x20) != 0;
  if (flags & 0x40) options.ExtendedMasterSecretMode = emsmRequire;
  if (flags & 0x80) options.RecordSizeLimit = 512;

  TRecordLayer layer(options, CreateServerHandshakeLayer);
  TRecordMessage records;
  TReceiveBuffer received;
  auto drain = [&] {
    TQsReadResult out;
    while (layer.OutputReader().TryRead(out) && out.Buffer) layer.OutputReader().AdvanceTo(out.Buffer->End());
  };
  try {
    for (std::size_t at = 0; at < size; at += chunk) {
      const std::size_t n = std::min(chunk, size - at);
      records.EnsureCapacity(static_cast<int>(n));
      std::memcpy(records.Buffer.data() + records.Count, data + at, n);
      records.Count += static_cast<int>(n);
      int needed = 0;
      const TQsSSLStatus status = layer.ProcessInput(records, received, needed);
      drain();
      if (status == ssShuttedDown) break;
    }
  } catch (const EQsError&) {
    // A refused record or message: the alert went out (or none, for a
    // ClientHello without a common version).
  }
  drain();
  return 0;
}
