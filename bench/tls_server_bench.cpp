// TLS server speed beside `openssl s_server`: both serve the same client,
// `openssl s_time -new` (a full handshake per connection, then the client
// closes), on loopback, and the figure is full handshakes per second of
// server CPU time (user + system), for four cases: TLS 1.2 (ECDHE, AES-128-
// GCM) and TLS 1.3 (X25519, AES-128-GCM), each with an RSA-2048 and an
// ECDSA P-256 certificate.
// - Ours: a thread of this process per case accepting one connection at a
//   time (as s_server does), the secure controller with the server
//   handshake over the socket, one certificate object per case shared by
//   all its connections (as a server holds its certificate); after the
//   handshake it reads until the client closes. Its CPU time is this
//   process's during the s_time run (the main thread only waits then, the
//   other cases' threads block in accept).
// - openssl: one `openssl s_server -www` per case with the same
//   certificate and no session tickets (ours issues none either); its CPU
//   time is read from /proc around the s_time run.
// Rounds are interleaved (for each case: ours, then s_server) and the
// figures printed are medians with the ratio ours / openssl of
// handshakes per server CPU second, and each side's server CPU time per
// handshake.
// Usage: tls_server_bench [seconds per measurement, default 1] [rounds,
// default 3] [--cpu avx2]
// --cpu avx2 runs both servers as on a processor without AVX-512: ours
// limited to the extensions up to AVX2, s_server (and the s_time client)
// with OPENSSL_ia32cap holding OpenSSL to the same.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keys/key/QsVaultKey.h"
#include "tls/QsLayersController.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsServerHandshakeLayer.h"

#include "BenchSupport.h"
#include "CpuClassSupport.h"
#include "TlsBenchSupport.h"

using BenchSupport::Median;
using TlsBench::TChild;
using TlsBench::TScratch;

namespace {

struct TCase {
  const char* Name;
  const char* Key;  // rsa or ec: the files <key>.pem and <key>.key
  bool Tls13;
  std::vector<std::string> ClientArgs;  // s_time's version and suite
};

const TCase Cases[] = {
    {"TLS 1.2 ECDHE-RSA-AES128-GCM, RSA-2048", "rsa", false, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}},
    {"TLS 1.2 ECDHE-ECDSA-AES128-GCM, P-256", "ec", false, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}},
    {"TLS 1.3 AES-128-GCM X25519, RSA-2048", "rsa", true, {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}},
    {"TLS 1.3 AES-128-GCM X25519, P-256", "ec", true, {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}},
};

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Our server for one case: a listening socket and the thread that serves
// its connections one at a time until Stop.
class TOurServer {
 public:
  TOurServer(TQsCertificate& certificate, int port) : Certificate(certificate) {
    Listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Listener, 64) != 0) {
      close(Listener);
      Listener = -1;
      return;
    }
    Thread = std::thread([this] { Serve(); });
  }
  ~TOurServer() {
    Stopping = true;
    if (Listener >= 0) shutdown(Listener, SHUT_RDWR);
    if (Thread.joinable()) Thread.join();
    if (Listener >= 0) close(Listener);
  }
  bool Listening() const { return Listener >= 0; }
  // Handshakes completed and failed so far.
  int Completed() const { return Handshakes; }
  int Failed() const { return Failures; }

 private:
  void Serve() {
    while (!Stopping) {
      const int fd = accept(Listener, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ServeOne(fd);
      close(fd);
    }
  }
  void ServeOne(int fd) {
    TTLSHelloExtensions clientHello, serverHello;
    TQsSecurityOptions options;
    options.ConnectionEnd = ceServer;
    options.Protocols = TQsSSLProtocols{spTls12, spTls13};
    for (int i = 1; i < SSLCipherAlgorithmCount; ++i)
      options.CipherSuites.push_back(static_cast<TQsSSLCipherAlgorithm>(i));
    options.ClientHelloExtensions = &clientHello;
    options.ServerHelloExtensions = &serverHello;
    TQsCertificate* certificate = &Certificate;
    options.OnCertificateRequest = [certificate](TObject*, const TQsDistinguishedNameList*,
                                                 std::vector<TQsCertificate*>& list) { list.push_back(certificate); };
    try {
      TSecureController controller(options, CreateServerHandshakeLayer);
      TlsBench::AttachSocket(controller, fd);
      controller.Start();
      ++Handshakes;
      TBytes buffer(4096);
      while (controller.Receive(buffer, 0, static_cast<int>(buffer.size())) > 0) {
      }
    } catch (const EQsError& e) {
      // s_time closes without close_notify once its handshake is done.
      if (e.ErrorCode != seConnectionClosed) ++Failures;
    } catch (const Exception&) {
      ++Failures;
    }
  }

  TQsCertificate& Certificate;
  int Listener = -1;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Handshakes{0};
  std::atomic<int> Failures{0};
  std::thread Thread;
};

// One s_time run against port: handshakes per server CPU second, with the
// server's CPU seconds read by cpu; the connection count goes to count.
template <class F>
double HandshakesPerCpuSecond(const TScratch& scratch, int port, const TCase& c, double seconds, F cpu, double& count) {
  double bytes = 0, elapsed = 0;
  const double before = cpu();
  TlsBench::RunSTime(scratch, port, seconds, c.ClientArgs, count, bytes, elapsed);
  const double used = cpu() - before;
  return used > 0 ? count / used : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool avx2 = BenchSupport::TakeCpuAvx2(argc, argv);
  const BenchSupport::TRunArgs args = TlsBench::Start(argc, argv);
  if (avx2) {
    QsCpuFeatures::Restrict(BenchSupport::Avx2ClassFeatures);
    setenv("OPENSSL_ia32cap", BenchSupport::OpensslAvx2Cap, 1);  // inherited by s_server and s_time
  }

  TScratch scratch;
  if (scratch.Dir.empty() ||
      scratch.Run("(openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 2 -subj "
                  "/CN=localhost && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
                  "ec.key -out ec.pem -days 2 -subj /CN=localhost) >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "could not make the certificates (is openssl installed?)\n");
    return 1;
  }
  if (chdir(scratch.Dir.c_str()) != 0) return 1;

  constexpr int CaseCount = static_cast<int>(sizeof Cases / sizeof Cases[0]);
  std::vector<std::unique_ptr<TQsCertificate>> certificates;
  std::vector<std::unique_ptr<TOurServer>> ours;
  std::vector<std::unique_ptr<TChild>> theirs;
  std::vector<int> ourPorts, theirPorts;
  try {
    for (const TCase& c : Cases) {
      auto certificate = std::make_unique<TQsCertificate>();
      certificate->ImportFromFile(scratch.Dir + "/" + c.Key + ".pem");
      TQsKey key;
      key.ImportFromFile(scratch.Dir + "/" + c.Key + ".key", "");
      certificate->GetKey().Assign(&key);
      ourPorts.push_back(TlsBench::FreePort());
      ours.push_back(std::make_unique<TOurServer>(*certificate, ourPorts.back()));
      if (!ours.back()->Listening()) {
        std::fprintf(stderr, "could not listen on port %d\n", ourPorts.back());
        return 1;
      }
      certificates.push_back(std::move(certificate));
      theirPorts.push_back(TlsBench::FreePort());
      const std::string name = c.Key;
      theirs.push_back(std::make_unique<TChild>(
          std::vector<std::string>{"/usr/bin/openssl", "s_server", "-accept", std::to_string(theirPorts.back()),
                                   "-cert", name + ".pem", "-key", name + ".key", "-www", "-quiet", "-no_ticket",
                                   "-num_tickets", "0"},
          "/dev/null", scratch.Dir + "/s_server." + name + (c.Tls13 ? "13" : "12") + ".out"));
      TlsBench::WaitForPort(ourPorts.back());
      TlsBench::WaitForPort(theirPorts.back());
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.Message.c_str());
    return 1;
  }

  std::vector<std::vector<double>> ourRates(CaseCount), theirRates(CaseCount);
  for (int r = 0; r < args.Rounds; ++r) {
    for (int i = 0; i < CaseCount; ++i) {
      double n = 0;
      const int served = ours[i]->Completed();
      ourRates[i].push_back(
          HandshakesPerCpuSecond(scratch, ourPorts[i], Cases[i], args.SecondsEach, ProcessCpuSeconds, n));
      if (n <= 0) std::fprintf(stderr, "%s: s_time made no connection with ours\n", Cases[i].Name);
      // s_time counts a connection once its handshake is done; ours may
      // still be finishing its last one.
      if (ours[i]->Completed() - served + 1 < n)
        std::fprintf(stderr, "%s: s_time counted %.0f connections, our server completed %d\n", Cases[i].Name, n,
                     ours[i]->Completed() - served);
      TChild& server = *theirs[i];
      theirRates[i].push_back(HandshakesPerCpuSecond(scratch, theirPorts[i], Cases[i], args.SecondsEach,
                                                     [&server] { return server.CpuSeconds(); }, n));
      if (n <= 0) std::fprintf(stderr, "%s: s_time made no connection with s_server\n", Cases[i].Name);
    }
  }
  for (int i = 0; i < CaseCount; ++i)
    if (ours[i]->Failed() > 0)
      std::fprintf(stderr, "%s: %d of our handshakes failed\n", Cases[i].Name, ours[i]->Failed());

  std::printf("Server full handshakes per server CPU second under openssl s_time -new, loopback; medians of %d "
              "rounds of %.0f s%s\n",
              args.Rounds, std::max(1.0, args.SecondsEach),
              avx2 ? " (--cpu avx2: no AVX-512 on either side)" : "");
  std::printf("%-40s %9s %9s %7s %9s %9s\n", "", "ours/s", "openssl/s", "ratio", "ours ms", "openssl ms");
  for (int i = 0; i < CaseCount; ++i) {
    const double o = Median(ourRates[i]), t = Median(theirRates[i]);
    std::printf("%-40s %9.1f %9.1f %7.3f %9.3f %9.3f\n", Cases[i].Name, o, t, t > 0 ? o / t : 0,
                o > 0 ? 1000.0 / o : 0, t > 0 ? 1000.0 / t : 0);
  }
  return 0;
}
