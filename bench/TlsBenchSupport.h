// Helpers of the TLS benchmarks that run openssl beside our engine on
// loopback: a scratch folder removed at exit, child processes stopped by
// their own pid, loopback sockets and ports, and `openssl s_time`, whose
// connection count they parse, a secure controller bound to a socket, a
// measurement in a child process of its own, and the start of such a
// program.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "BenchModules.h"
#include "BenchSupport.h"
#include "tests/ChildProcess.h"
#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "net/NetModules.h"
#include "tls/QsLayersController.h"
#include "tls/TlsModules.h"
#include "x509/X509Modules.h"

namespace TlsBench {

// A scratch folder removed at exit.
struct TScratch {
  explicit TScratch(const std::string& prefix = "tls_bench") {
    std::string path = "/tmp/" + prefix + ".XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) Dir = name.data();
  }
  ~TScratch() {
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  // Runs command in the folder; its exit status.
  int Run(const std::string& command) const { return std::system(("cd '" + Dir + "' && " + command).c_str()); }
  std::string Dir;
};

// A child process with stdin from input and stdout and stderr to output;
// stopped by its pid (SIGTERM) when not waited for.
struct TChild {
  TChild(const std::vector<std::string>& args, const std::string& input, const std::string& output) {
    const int in = ChildProcess::OpenInput(input);
    const int out = ChildProcess::OpenOutput(output);
    Pid = ChildProcess::Start(args, in, out, out);
    if (in != -1) close(in);
    if (out != -1) close(out);
  }
  ~TChild() { Stop(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // Waits for the child's end; its exit status (-1 when it did not exit).
  int Wait() {
    int status = 0;
    if (Pid > 0 && waitpid(Pid, &status, 0) == Pid) Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() { ChildProcess::Stop(Pid); }
  // User plus system CPU seconds the running child has used so far (from
  // /proc/<pid>/stat, in clock ticks); 0 when it cannot be read.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses: state is
    // the first, utime the twelfth and stime the thirteenth.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size() && fields.size() < 13) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      fields.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
  }
  pid_t Pid = -1;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TCP connection to 127.0.0.1:port with TCP_NODELAY, or -1.
inline int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A free loopback port (bound, then released).
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Makes the controller send and receive through the connected socket fd
// (blocking; a closed peer reads as 0, a failed send raises
// seCannotWriteSocketData).
inline void AttachSocket(TSecureController& controller, int fd) {
  controller.OnSend = [fd](const TBytes& buffer, int offset, int count) {
    for (int sent = 0; sent < count;) {
      const ssize_t n = send(fd, buffer.data() + offset + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
      if (n <= 0) throw EQsError(seCannotWriteSocketData);
      sent += static_cast<int>(n);
    }
  };
  controller.OnReceive = [fd](TBytes& buffer, int offset, int count) {
    return static_cast<int>(recv(fd, buffer.data() + offset, static_cast<std::size_t>(count), 0));
  };
}

// The start of a TLS benchmark: SIGPIPE ignored (a peer that goes makes a
// send fail, not the process end), the command line read, the module
// layers up to the TLS engine started.
inline BenchSupport::TRunArgs Start(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const BenchSupport::TRunArgs args = BenchSupport::RunArgs(argc, argv);
  BenchSupport::StartModuleLayers(
      {BaseModules(), CryptoModules(), NetModules(), KeysModules(), X509Modules(), TlsModules()});
  return args;
}

// Runs measure in a child process of its own, so that what it measures of
// the process (its peak memory) is its own, and answers what it returned;
// a T() when the child gave nothing. T is copied as bytes.
template <class T>
T InChild(const std::function<T()>& measure) {
  static_assert(std::is_trivially_copyable<T>::value, "the figure crosses a pipe as bytes");
  int channel[2];
  if (pipe(channel) != 0) return T();
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const T figure = measure();
    const ssize_t written = write(channel[1], &figure, sizeof figure);
    _exit(written == static_cast<ssize_t>(sizeof figure) ? 0 : 1);
  }
  close(channel[1]);
  T figure;
  if (read(channel[0], &figure, sizeof figure) != static_cast<ssize_t>(sizeof figure)) figure = T();
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figure;
}

// Waits (up to four seconds) until something accepts on port; true once
// it did.
inline bool WaitForPort(int port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Writes into scratch a test CA (ca.pem, ca.key) and a P-256 certificate
// for localhost signed by it (cert.pem, key.pem); true on success.
inline bool MakeLocalhostCertificate(const TScratch& scratch) {
  return !scratch.Dir.empty() &&
         scratch.Run("(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out "
                     "ca.pem -days 2 -subj '/CN=Bench CA' && openssl req -newkey ec -pkeyopt "
                     "ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.csr -subj /CN=localhost && printf "
                     "'subjectAltName=DNS:localhost\\n' > cert.ext && openssl x509 -req -in cert.csr -CA ca.pem "
                     "-CAkey ca.key -CAcreateserial -days 2 -extfile cert.ext -out cert.pem) >/dev/null 2>&1") == 0;
}

// Runs `openssl s_time -connect 127.0.0.1:port -new -time <seconds>` with
// extra arguments (output in the scratch folder) and returns its
// connection count and bytes read per connection; the wall time of the
// whole run goes to elapsed (s_time's own figure is in whole seconds).
inline void RunSTime(const TScratch& scratch, int port, double seconds, const std::vector<std::string>& extra,
                     double& connections, double& bytesEach, double& elapsed) {
  const int whole = std::max(1, static_cast<int>(seconds + 0.5));
  const std::string out = scratch.Dir + "/s_time.out";
  std::vector<std::string> args = {"/usr/bin/openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port),
                                   "-new", "-time", std::to_string(whole)};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto start = std::chrono::steady_clock::now();
  TChild child(args, "/dev/null", out);
  child.Wait();
  elapsed = BenchSupport::Seconds(start);
  // "<n> connections in <t> real seconds, <b> bytes read per connection"
  const std::string text = ReadText(out);
  const std::size_t at = text.find(" real seconds, ");
  connections = bytesEach = 0;
  if (at == std::string::npos) return;
  std::size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  connections = std::atof(text.c_str() + begin);
  bytesEach = std::atof(text.c_str() + at + 15);
}

}  // namespace TlsBench
