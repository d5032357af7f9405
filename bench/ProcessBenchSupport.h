// Helpers of the benchmark programs that run a peer beside our code
// (`openssl s_server`, `openssl s_time`): a scratch folder, a child
// process, a test CA with a P-256 certificate for localhost, and loopback
// sockets. Layer-free and POSIX only.
//
// Guarantees: the scratch folder and every child are gone when their
// objects are (a child is stopped with SIGTERM and reaped); nothing here
// raises an exception.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace BenchSupport {

// A scratch folder under /tmp (name from prefix), removed with its
// contents at destruction; Dir is empty when it could not be made.
struct TScratch {
  explicit TScratch(const std::string& prefix) {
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
  // Runs command through the shell inside Dir; answers its status.
  int Run(const std::string& command) const { return std::system(("cd '" + Dir + "' && " + command).c_str()); }
  std::string Dir;
};

// A child process (args[0] is the program's full path) with stdin from
// input and stdout and stderr into output; stopped by its pid.
struct TChild {
  TChild(const std::vector<std::string>& args, const std::string& input, const std::string& output) {
    Pid = fork();
    if (Pid == 0) {
      const int in = open(input.c_str(), O_RDONLY);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TChild() { Stop(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // Waits for the child's end; its exit status, -1 when it did not exit.
  int Wait() {
    int status = 0;
    if (Pid > 0 && waitpid(Pid, &status, 0) == Pid) Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  pid_t Pid = -1;
};

// The whole content of a file ("" when it cannot be read).
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// A TCP connection to the loopback port with TCP_NODELAY; -1 on failure.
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

// Waits up to 4 s for a listener on the loopback port (each probe is a
// connection, closed at once); true once one answered.
inline bool WaitForListener(int port) {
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

}  // namespace BenchSupport
