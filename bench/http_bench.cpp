// HTTP client body readers: one response body of 50 MiB from a loopback
// server thread (with a Content-Length, chunked in 16 KiB chunks, and
// delimited by the connection's close), read to its end through
// TQsHttpWebResponse::Read into one 64 KiB buffer (the reference: what a
// caller streaming the body pays) beside ReadAsString and ReadAsBytes,
// which hand the whole body back in one piece. Each reading runs in a
// child process of its own, so its peak memory is its own; printed are the
// reading thread's CPU seconds and the growth of the child's peak resident
// memory, medians over the rounds, with the CPU ratio to the reference and
// the memory growth as a multiple of the body's size. A whole-body reader
// cannot cost less than its result: the first row writes the body's size
// into fresh memory (the page faults of the result alone), the floor
// beside which the whole-body readers are judged (ideal: CPU near that
// floor, memory near 1x the body).
// Usage: http_bench [unused, kept for the common command line] [rounds, default 3]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "net/NetModules.h"
#include "net/QsHttp.h"

#include "BenchModules.h"
#include "BenchSupport.h"

namespace {

constexpr std::size_t BodySize = 50u << 20;
constexpr std::size_t ChunkSize = 16u << 10;

enum TFraming { fLength, fChunked, fClose };
enum TReader { rRead64K, rString, rBytes, rFloor };

const char* const FramingNames[] = {"Content-Length", "chunked", "close-delimited"};
const char* const ReaderNames[] = {"Read into 64 KiB", "ReadAsString", "ReadAsBytes", "fresh memory"};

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

// In a child process: a server thread and one GET read to its end.
TFigure MeasureInChild(TFraming framing, TReader reader) {
  if (reader == rFloor) return MeasureFloorInChild();
  TFigure figure;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return figure;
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
  try {
    TQsHttpWebRequest request("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/body");
    request.SetReadWriteTimeout(60);
    auto response = request.GetResponse();
    const long before = PeakKiB();
    const double start = ThreadCpuSeconds();
    std::size_t total = 0;
    if (reader == rRead64K) {
      std::vector<std::uint8_t> buffer(64u << 10);
      for (int n; (n = response->Read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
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
  server.join();
  close(listener);
  return figure;
}

TFigure Measure(TFraming framing, TReader reader) {
  int channel[2];
  if (pipe(channel) != 0) return TFigure();
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const TFigure figure = MeasureInChild(framing, reader);
    const ssize_t written = write(channel[1], &figure, sizeof figure);
    _exit(written == static_cast<ssize_t>(sizeof figure) ? 0 : 1);
  }
  close(channel[1]);
  TFigure figure;
  if (read(channel[0], &figure, sizeof figure) != static_cast<ssize_t>(sizeof figure)) figure = TFigure();
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), NetModules()});
  const int rounds = BenchSupport::RunArgs(argc, argv).Rounds;
  std::printf("HTTP body of %zu MiB over loopback; reading thread CPU and peak memory growth, median of %d\n",
              BodySize >> 20, rounds);
  std::printf("%-16s %-17s %9s %9s %10s %9s\n", "framing", "reader", "CPU s", "x Read", "peak MiB", "x body");
  const double bodyMiB = static_cast<double>(BodySize) / (1u << 20);
  {
    std::vector<double> cpu, mib;
    for (int i = 0; i < rounds; ++i) {
      const TFigure f = Measure(fLength, rFloor);
      cpu.push_back(f.Cpu);
      mib.push_back(f.PeakMiB);
    }
    std::printf("%-16s %-17s %9.3f %9s %10.1f %8.1fx\n", "(no HTTP)", ReaderNames[rFloor], BenchSupport::Median(cpu), "",
                BenchSupport::Median(mib), BenchSupport::Median(mib) / bodyMiB);
  }
  for (TFraming framing : {fLength, fChunked, fClose}) {
    double referenceCpu = 0;
    for (TReader reader : {rRead64K, rString, rBytes}) {
      std::vector<double> cpu, mib;
      bool ok = true;
      for (int i = 0; i < rounds; ++i) {
        const TFigure f = Measure(framing, reader);
        ok = ok && f.Ok;
        cpu.push_back(f.Cpu);
        mib.push_back(f.PeakMiB);
      }
      const double c = BenchSupport::Median(cpu), m = BenchSupport::Median(mib);
      if (reader == rRead64K) referenceCpu = c;
      std::printf("%-16s %-17s %9.3f %8.1fx %10.1f %8.1fx%s\n", FramingNames[framing], ReaderNames[reader], c,
                  referenceCpu > 0 ? c / referenceCpu : 0.0, m, m / bodyMiB,
                  ok ? "" : "  (body incomplete)");
    }
  }
  return 0;
}
