// Memory of the receiving end of a TLS connection beside what it receives:
// one body of 100 MiB over TLS 1.3 on loopback, read through the secure
// socket's read loop at both ends, each reading in a child process of its
// own; printed is the growth of the child's peak resident memory over the
// reading (median over the rounds), in MiB and as a multiple of the body.
// - Client end: a GET of /body.bin from openssl s_server -WWW (the body
//   delimited by the connection's close) through TQsHttpWebRequest, read at
//   a modest pace (Read into 64 KiB, then a 1 ms pause), and read whole by
//   ReadAsString and ReadAsBytes (these cannot cost less than the body).
// - Server end: a TSecureSocket server over an accepted socket (the server
//   handshake) receiving the body from openssl s_client (the file on its
//   standard input), read at the same pace.
// A reader that keeps up holds little whatever the engine does; the paced
// reader shows what the engine holds while the application lags.
// Usage: tls_window_bench [unused, kept for the common command line] [rounds, default 3]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keys/key/QsVaultKey.h"
#include "net/QsHttp.h"
#include "net/QsVioTcp.h"
#include "tls/QsSSLClient.h"
#include "tls/QsSecureSocket.h"

#include "BenchSupport.h"
#include "TlsBenchSupport.h"

namespace {

constexpr std::size_t BodySize = std::size_t{100} << 20;
constexpr std::size_t PieceSize = 64u << 10;

enum TReader { rPaced, rString, rBytes, rServerPaced };
const char* const ReaderNames[] = {"client, Read 64 KiB + 1 ms", "client, ReadAsString", "client, ReadAsBytes",
                                   "server, Receive 64 KiB + 1 ms"};

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct TFigure {
  double PeakMiB = 0;  // growth of the peak resident memory
  bool Ok = false;
};

TFigure FetchInChild(int port, TReader reader) {
  TFigure figure;
  try {
    TQsHttpWebRequest request("https://127.0.0.1:" + std::to_string(port) + "/body.bin");
    request.SetReadWriteTimeout(120);
    if (auto* tls = dynamic_cast<TQsSSLClientOptions*>(request.GetSSLOptions())) {
      tls->TrustServerCertificate = true;
      tls->Protocols = TQsSSLProtocols{spTls13};  // the server speaks TLS 1.3 only
    }
    auto response = request.GetResponse();
    const long before = PeakKiB();
    std::size_t total = 0;
    if (reader == rPaced) {
      std::vector<std::uint8_t> piece(PieceSize);
      for (int n; (n = response->Read(piece.data(), static_cast<int>(piece.size()))) > 0;) {
        total += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (reader == rString) {
      total = response->ReadAsString().size();
    } else {
      total = response->ReadAsBytes().size();
    }
    figure.PeakMiB = static_cast<double>(PeakKiB() - before) / 1024.0;
    figure.Ok = total == BodySize;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", ReaderNames[reader], e.Message.c_str());
  }
  return figure;
}

TFigure ServeInChild(const std::string& dir) {
  TFigure figure;
  try {
    auto certificate = std::make_unique<TQsCertificate>();
    certificate->ImportFromFile(dir + "/cert.pem");
    TQsKey key;
    key.ImportFromFile(dir + "/key.pem", "");
    certificate->GetKey().Assign(&key);
    TJWVioTcp listener;
    listener.SetBindAddress("127.0.0.1");
    listener.SetPort(0);
    listener.Bind();
    listener.Listen(1);
    TlsBench::TChild client({"/bin/sh", "-c",
                             "exec /usr/bin/openssl s_client -connect 127.0.0.1:" +
                                 std::to_string(listener.GetLocalPort()) + " -tls1_3 -quiet < '" + dir + "/body.bin'"},
                            "/dev/null", dir + "/s_client.out");
    int handle = -1;
    std::unique_ptr<TSockAddr> address;
    listener.Accept(handle, address);
    TSecureSocket socket(listener.CreateAccepted(handle, std::move(address)));
    TTLSHelloExtensions clientHello, serverHello;
    TQsSecurityOptions options;
    options.ConnectionEnd = ceServer;
    options.Protocols = TQsSSLProtocols{spTls13};
    options.CipherSuites = {caAES_128_GCM_SHA256};
    options.ClientHelloExtensions = &clientHello;
    options.ServerHelloExtensions = &serverHello;
    TQsCertificate* presented = certificate.get();
    options.OnCertificateRequest = [presented](TObject*, const TQsDistinguishedNameList*,
                                               std::vector<TQsCertificate*>& list) { list.push_back(presented); };
    socket.SetOptions(options);
    socket.SetTimeout(120);
    socket.SetSecure(true);
    const long before = PeakKiB();
    std::size_t total = 0;
    TBytes piece(PieceSize);
    while (total < BodySize) {
      const int n = socket.Receive(piece, 0, static_cast<int>(piece.size()));
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    figure.PeakMiB = static_cast<double>(PeakKiB() - before) / 1024.0;
    figure.Ok = total == BodySize;
    socket.Close();
    client.Stop();
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", ReaderNames[rServerPaced], e.Message.c_str());
  }
  return figure;
}

TFigure Measure(TReader reader, int port, const std::string& dir) {
  return TlsBench::InChild<TFigure>(
      [&] { return reader == rServerPaced ? ServeInChild(dir) : FetchInChild(port, reader); });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = TlsBench::Start(argc, argv).Rounds;
  TlsBench::TScratch scratch("tls_window_bench");
  if (!TlsBench::MakeLocalhostCertificate(scratch) ||
      scratch.Run("head -c " + std::to_string(BodySize) + " /dev/urandom > body.bin") != 0 ||
      chdir(scratch.Dir.c_str()) != 0) {
    std::fprintf(stderr, "could not make the certificate or the body (is openssl installed?)\n");
    return 1;
  }
  std::printf("TLS 1.3 body of %zu MiB over loopback; growth of the reading process's peak resident memory, "
              "median of %d\n",
              BodySize >> 20, rounds);
  std::printf("%-32s %10s %9s\n", "reader", "peak MiB", "x body");
  const double bodyMiB = static_cast<double>(BodySize) / (1u << 20);
  for (TReader reader : {rPaced, rString, rBytes, rServerPaced}) {
    std::vector<double> mib;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
      // A server of its own per reading, stopped with it.
      const int port = TlsBench::FreePort();
      std::unique_ptr<TlsBench::TChild> server;
      if (reader != rServerPaced) {
        server = std::make_unique<TlsBench::TChild>(
            std::vector<std::string>{"/usr/bin/openssl", "s_server", "-accept", std::to_string(port), "-cert",
                                     "cert.pem", "-key", "key.pem", "-WWW", "-quiet", "-tls1_3"},
            "/dev/null", scratch.Dir + "/s_server.out");
        if (!TlsBench::WaitForPort(port)) {
          std::fprintf(stderr, "openssl s_server did not start\n");
          return 1;
        }
      }
      const TFigure f = Measure(reader, port, scratch.Dir);
      ok = ok && f.Ok;
      mib.push_back(f.PeakMiB);
    }
    const double m = BenchSupport::Median(mib);
    std::printf("%-32s %10.1f %8.2fx%s\n", ReaderNames[reader], m, m / bodyMiB, ok ? "" : "  (body incomplete)");
  }
  return 0;
}
