// TLS client speed beside openssl's own client, against one `openssl
// s_server` on loopback (TLS 1.3, X25519, an ECDSA P-256 certificate,
// TLS_AES_128_GCM_SHA256) in the same run:
// - full handshakes per second: ours (TCP connect, the client handshake
//   through the secure controller, close_notify, close) beside
//   `openssl s_time -new` (the same steps in openssl's client);
// - bulk throughput: one file of 64 MiB served by s_server -WWW and read
//   to its end after a full handshake, ours beside `openssl s_time -new -www`
//   (the same per connection), both discarding the data.
// Rounds are interleaved (ours, then openssl's) and the figures printed are
// medians with the ratio ours / openssl. The server is the same process for
// both sides, so its share of the work cancels out of the ratio.
// Usage: tls_bench [seconds per measurement, default 1] [rounds, default 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayersController.h"
#include "tls/QsSSLExtensions.h"

#include "BenchSupport.h"
#include "TlsBenchSupport.h"

using BenchSupport::Median;
using TlsBench::Connect;
using TlsBench::FreePort;
using TlsBench::ReadText;
using TlsBench::TChild;
using TlsBench::TScratch;

namespace {

constexpr std::size_t FileSize = 64u << 20;

// One client connection of ours: TCP, the secure controller with the client
// handshake, the test CA as anchor.
class TOurClient {
 public:
  TOurClient(int port, TQsCertificate& ca) : Fd(Connect(port)) {
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"localhost"};
    Options.ConnectionEnd = ceClient;
    Options.Protocols = TQsSSLProtocols{spTls13};
    Options.CipherSuites = {caAES_128_GCM_SHA256};
    Options.ClientHelloExtensions = &Hello;
    Options.ServerHelloExtensions = &ServerHello;
    Options.CACertificate = &ca;
    Options.TimeoutMs = 10000;
    Controller = std::make_unique<TSecureController>(Options, CreateClientHandshakeLayer);
    TlsBench::AttachSocket(*Controller, Fd);
  }
  ~TOurClient() {
    Controller.reset();
    if (Fd >= 0) close(Fd);
  }
  TSecureController& operator*() { return *Controller; }
  TSecureController* operator->() { return Controller.get(); }

 private:
  int Fd;
  TTLSHelloExtensions Hello;
  TTLSHelloExtensions ServerHello;
  TQsSecurityOptions Options;
  std::unique_ptr<TSecureController> Controller;
};

// Full handshakes per second of ours.
double OurHandshakes(int port, TQsCertificate& ca, double seconds) {
  return BenchSupport::PerSecond(seconds, [&] {
    TOurClient client(port, ca);
    client->Start();
    client->Shutdown();
    client->Close();
  });
}

// Bytes per second of ours reading the served file.
double OurThroughput(int port, TQsCertificate& ca) {
  TOurClient client(port, ca);
  const auto start = std::chrono::steady_clock::now();
  client->Start();
  const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
  const TBytes bytes(request.begin(), request.end());
  client->Send(bytes, 0, static_cast<int>(bytes.size()));
  TBytes buffer(65536);
  std::size_t total = 0;
  for (;;) {
    int n = 0;
    try {
      n = client->Receive(buffer, 0, static_cast<int>(buffer.size()));
    } catch (const EQsError&) {
      break;  // the server closed the TCP connection after close_notify
    }
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  const double s = BenchSupport::Seconds(start);
  if (total < FileSize) std::fprintf(stderr, "ours read only %zu bytes\n", total);
  return static_cast<double>(total) / s;
}

// Handshakes per second of `openssl s_time -new`.
double OpensslHandshakes(const TScratch& scratch, int port, double seconds) {
  double n, bytes, elapsed;
  TlsBench::RunSTime(scratch, port, seconds, {"-CAfile", scratch.Dir + "/ca.pem"}, n, bytes, elapsed);
  return elapsed > 0 ? n / elapsed : 0;
}

// Bytes per second of `openssl s_time -new -www /big.bin` (a handshake and
// the whole file per connection, as ours).
double OpensslThroughput(const TScratch& scratch, int port, double seconds) {
  double n, bytes, elapsed;
  TlsBench::RunSTime(scratch, port, std::max(seconds, 3.0), {"-CAfile", scratch.Dir + "/ca.pem", "-www", "/big.bin"}, n,
                     bytes, elapsed);
  if (bytes > 0 && bytes < static_cast<double>(FileSize)) std::fprintf(stderr, "s_time read only %.0f bytes\n", bytes);
  return elapsed > 0 ? n * bytes / elapsed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchSupport::TRunArgs args = TlsBench::Start(argc, argv);

  TScratch scratch;
  if (!TlsBench::MakeLocalhostCertificate(scratch) ||
      scratch.Run("head -c " + std::to_string(FileSize) + " /dev/urandom > big.bin") != 0) {
    std::fprintf(stderr, "could not prepare the certificate and the file (is openssl installed?)\n");
    return 1;
  }
  TQsCertificate ca;
  ca.ImportFromFile(scratch.Dir + "/ca.pem");

  const int port = FreePort();
  if (chdir(scratch.Dir.c_str()) != 0) return 1;
  TChild server({"/usr/bin/openssl", "s_server", "-accept", std::to_string(port), "-cert", "cert.pem", "-key",
                 "key.pem", "-tls1_3", "-groups", "X25519", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-WWW",
                 "-quiet"},
                "/dev/null", scratch.Dir + "/server.out");
  TlsBench::WaitForPort(port);

  std::vector<double> ours, theirs, ourBytes, theirBytes;
  try {
    for (int r = 0; r < args.Rounds; ++r) {
      ours.push_back(OurHandshakes(port, ca, args.SecondsEach));
      theirs.push_back(OpensslHandshakes(scratch, port, args.SecondsEach));
      ourBytes.push_back(OurThroughput(port, ca));
      theirBytes.push_back(OpensslThroughput(scratch, port, args.SecondsEach));
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "failed: %s\n%s\n", e.Message.c_str(), ReadText(scratch.Dir + "/server.out").c_str());
    return 1;
  }
  server.Stop();

  const double h = Median(ours), ho = Median(theirs);
  const double b = Median(ourBytes) / 1048576.0, bo = Median(theirBytes) / 1048576.0;
  std::printf("TLS 1.3 X25519 + ECDSA P-256, AES-128-GCM, loopback; medians of %d rounds\n", args.Rounds);
  std::printf("%-34s %10s %10s %7s\n", "", "ours", "openssl", "ratio");
  std::printf("%-34s %10.1f %10.1f %7.3f\n", "full handshakes per second", h, ho, ho > 0 ? h / ho : 0);
  std::printf("%-34s %10.1f %10.1f %7.3f\n", "bulk read, MiB per second", b, bo, bo > 0 ? b / bo : 0);
  return 0;
}
