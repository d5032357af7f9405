// HTTP client body readers: one response body of 50 MiB from a loopback
// server thread (with a Content-Length, chunked in 16 KiB chunks, and
// delimited by the connection's close) and over TLS from `openssl s_server
// -WWW` (close-delimited, as it answers), read to its end through
// TQsHttpWebResponse::Read into one 64 KiB buffer (the reference: what a
// caller streaming the body pays) beside Read into one buffer of the
// body's size (each read asking for all the room left: far more than one
// read brings), ReadAsString and ReadAsBytes, which hand the whole body
// back in one piece. Each reading
// runs in a child process of its own, so its peak memory is its own;
// printed are the reading thread's CPU seconds and the growth of the
// child's peak resident memory, medians over the rounds, with the CPU
// ratio to the reference and the memory growth as a multiple of the body's
// size. A whole-body reader cannot cost less than its result: the first row
// writes the body's size into fresh memory (the page faults of the result
// alone), the floor beside which the whole-body readers are judged (ideal:
// CPU near that floor, memory near 1x the body). The TLS rows are left out
// when openssl cannot make the certificate or serve it.
// Usage: http_bench [unused, kept for the common command line] [rounds, default 3]
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "net/NetModules.h"
#include "net/QsHttp.h"
#include "tls/QsSSLClient.h"
#include "tls/TlsModules.h"
#include "x509/X509Modules.h"

#include "BenchModules.h"
#include "BenchSupport.h"
#include "TlsBenchSupport.h"

namespace {

constexpr std::size_t BodySize = 50u << 20;
constexpr std::size_t ChunkSize = 16u << 10;

enum TFraming { fLength, fChunked, fClose, fTlsClose };
enum TReader { rRead64K, rReadWhole, rString, rBytes, rFloor };

const char* const FramingNames[] = {"Content-Length", "chunked", "close-delimited", "TLS, close-delim."};
const char* const ReaderNames[] = {"Read into 64 KiB", "Read into body", "ReadAsString", "ReadAsBytes",
                                   "fresh memory"};

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Answers one request on fd with the body in the given framing.
void Serve(int fd, TFraming framing) {
  char head[4096];
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, head, sizeof head, 0);
    if (n <= 0) return;
    request.append(head, static_cast<std::size_t>(n));
  }
  std::string answer = "HTTP/1.1 200 OK\r\n";
  if (framing == fLength) answer += "Content-Length: " + std::to_string(BodySize) + "\r\n";
  if (framing == fChunked) answer += "Transfer-Encoding: chunked\r\n";
  if (framing == fClose) answer += "Connection: close\r\n";
  answer += "\r\n";
  if (!SendAll(fd, answer.data(), answer.size())) return;
  const std::string chunk(ChunkSize, 'x');
  const std::string sizeLine = [] {
    char text[32];
    std::snprintf(text, sizeof text, "%zx\r\n", ChunkSize);
    return std::string(text);
  }();
  for (std::size_t sent = 0; sent < BodySize; sent += ChunkSize) {
    if (framing == fChunked && !SendAll(fd, sizeLine.data(), sizeLine.size())) return;
    if (!SendAll(fd, chunk.data(), chunk.size())) return;
    if (framing == fChunked && !SendAll(fd, "\r\n", 2)) return;
  }
  if (framing == fChunked) SendAll(fd, "0\r\n\r\n", 5);
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct TFigure {
  double Cpu = 0;      // seconds of the reading thread
  double PeakMiB = 0;  // growth of the peak resident memory
  bool Ok = false;
};

// In a child process: the body's size written into fresh memory in pieces
// of 64 KiB.
TFigure MeasureFloorInChild() {
  TFigure figure;
  const std::string piece(64u << 10, 'x');
  const long before = PeakKiB();
  const double start = ThreadCpuSeconds();
  std::string body;
  body.reserve(BodySize);
  while (body.size() < BodySize) body.append(piece);
  figure.Cpu = ThreadCpuSeconds() - start;
  figure.PeakMiB = static_cast<double>(PeakKiB() - before) / 1024.0;
  figure.Ok = body.size() == BodySize;
  return figure;
}

// One GET of url read to its end with reader, timed from the answer's head.
TFigure ReadBody(const std::string& url, TFraming framing, TReader reader) {
  TFigure figure;
  try {
    TQsHttpWebRequest request(url);
    request.SetReadWriteTimeout(60);
    if (auto* tls = dynamic_cast<TQsSSLClientOptions*>(request.GetSSLOptions())) tls->TrustServerCertificate = true;
    auto response = request.GetResponse();
    const long before = PeakKiB();
    const double start = ThreadCpuSeconds();
    std::size_t total = 0;
    if (reader == rRead64K) {
      std::vector<std::uint8_t> buffer(64u << 10);
      for (int n; (n = response->Read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
        total += static_cast<std::size_t>(n);
    } else if (reader == rReadWhole) {
      // Each read asks for all the room that is left.
      const std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[BodySize]);
      for (int n; total < BodySize && (n = response->Read(body.get() + total, static_cast<int>(BodySize - total))) > 0;)
        total += static_cast<std::size_t>(n);
    } else if (reader == rString) {
      total = response->ReadAsString().size();
    } else {
      total = response->ReadAsBytes().size();
    }
    figure.Cpu = ThreadCpuSeconds() - start;
    figure.PeakMiB = static_cast<double>(PeakKiB() - before) / 1024.0;
    figure.Ok = total == BodySize;
    response.reset();
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s, %s: %s\n", FramingNames[framing], ReaderNames[reader], e.Message.c_str());
  }
  return figure;
}

// In a child process: one GET read to its end, from a server thread of its
// own or (TLS) from the s_server listening on tlsPort.
TFigure MeasureInChild(TFraming framing, TReader reader, int tlsPort) {
  if (reader == rFloor) return MeasureFloorInChild();
  if (framing == fTlsClose) return ReadBody("https://127.0.0.1:" + std::to_string(tlsPort) + "/body.bin", framing, reader);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return TFigure();
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    Serve(fd, framing);
    shutdown(fd, SHUT_WR);
    char drain[256];
    while (recv(fd, drain, sizeof drain, 0) > 0) {
    }
    close(fd);
  });
  const TFigure figure =
      ReadBody("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/body", framing, reader);
  server.join();
  close(listener);
  return figure;
}

TFigure Measure(TFraming framing, TReader reader, int tlsPort = 0) {
  return TlsBench::InChild<TFigure>([&] { return MeasureInChild(framing, reader, tlsPort); });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = TlsBench::Start(argc, argv).Rounds;

  // The TLS peer: s_server -WWW answers "GET /body.bin" with the file of
  // its working folder, then closes.
  TlsBench::TScratch scratch("http_bench");
  std::unique_ptr<TlsBench::TChild> tlsServer;
  const int tlsPort = TlsBench::FreePort();
  if (TlsBench::MakeLocalhostCertificate(scratch) &&
      scratch.Run("head -c " + std::to_string(BodySize) + " /dev/zero | tr '\\0' x > body.bin") == 0 &&
      chdir(scratch.Dir.c_str()) == 0) {
    tlsServer = std::make_unique<TlsBench::TChild>(
        std::vector<std::string>{"/usr/bin/openssl", "s_server", "-accept", std::to_string(tlsPort), "-cert",
                                 "cert.pem", "-key", "key.pem", "-WWW", "-quiet"},
        "/dev/null", scratch.Dir + "/server.out");
    if (!TlsBench::WaitForPort(tlsPort)) tlsServer.reset();
  }
  if (!tlsServer) std::fprintf(stderr, "openssl s_server could not be started: the TLS rows are left out\n");

  std::printf("HTTP body of %zu MiB over loopback; reading thread CPU and peak memory growth, median of %d\n",
              BodySize >> 20, rounds);
  std::printf("%-17s %-17s %9s %9s %10s %9s\n", "framing", "reader", "CPU s", "x Read", "peak MiB", "x body");
  const double bodyMiB = static_cast<double>(BodySize) / (1u << 20);
  {
    std::vector<double> cpu, mib;
    for (int i = 0; i < rounds; ++i) {
      const TFigure f = Measure(fLength, rFloor);
      cpu.push_back(f.Cpu);
      mib.push_back(f.PeakMiB);
    }
    std::printf("%-17s %-17s %9.3f %9s %10.1f %8.1fx\n", "(no HTTP)", ReaderNames[rFloor], BenchSupport::Median(cpu),
                "", BenchSupport::Median(mib), BenchSupport::Median(mib) / bodyMiB);
  }
  for (TFraming framing : {fLength, fChunked, fClose, fTlsClose}) {
    if (framing == fTlsClose && !tlsServer) continue;
    double referenceCpu = 0;
    for (TReader reader : {rRead64K, rReadWhole, rString, rBytes}) {
      std::vector<double> cpu, mib;
      bool ok = true;
      for (int i = 0; i < rounds; ++i) {
        const TFigure f = Measure(framing, reader, tlsPort);
        ok = ok && f.Ok;
        cpu.push_back(f.Cpu);
        mib.push_back(f.PeakMiB);
      }
      const double c = BenchSupport::Median(cpu), m = BenchSupport::Median(mib);
      if (reader == rRead64K) referenceCpu = c;
      std::printf("%-17s %-17s %9.3f %8.1fx %10.1f %8.1fx%s\n", FramingNames[framing], ReaderNames[reader], c,
                  referenceCpu > 0 ? c / referenceCpu : 0.0, m, m / bodyMiB, ok ? "" : "  (body incomplete)");
    }
  }
  return 0;
}
