// The start and stop of an outside program (openssl, gnutls-serv, ...) as a
// child process, shared by the real-peer TLS tests (tests/tls/TlsPeerRig.h)
// and the TLS benchmarks (bench/TlsBenchSupport.h). Plain POSIX, no test
// framework, so the benchmarks include it too.
//
// Guarantees: the child sees exactly the three standard descriptors it was
// given (every other descriptor below 1024 is closed before the program
// runs); a program that cannot be run ends the child with status 127; a
// child is stopped by its own pid only, never by name.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ChildProcess {

// Starts the program at args[0] (a path) with args as its argument vector,
// its stdin, stdout and stderr on the descriptors in, out and err (which
// stay open in the caller). The child's pid, or -1 when fork failed.
inline pid_t Start(const std::vector<std::string>& args, int in, int out, int err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A descriptor on the file at path, created (mode 0600) and emptied, for a
// child's output; -1 when it cannot be opened. Closed on exec, so only the
// child it is given to keeps it.
inline int OpenOutput(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// A descriptor on the file at path for a child's input (-1 when it cannot
// be opened); closed on exec like OpenOutput's.
inline int OpenInput(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Stops the child pid (SIGTERM) and waits for its end; pid becomes -1.
// Nothing for a pid of 0 or below.
inline void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace ChildProcess
