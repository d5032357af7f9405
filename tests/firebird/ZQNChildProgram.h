// Child programs for tests of process exit: the running test program starts
// a fresh copy of itself that runs one disabled child test with a mode taken
// from the environment, and answers how the copy ended. The child ends with
// ExitChild(), which leaves a marker so the parent knows the mode ran to its
// end before the process exited. Leak detection is off in the child (it
// exits with its objects live on purpose); its standard output is dropped.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace ZQNChildProgram {

constexpr const char* ModeVariable = "BRELIX_EXIT_CHILD";
constexpr const char* MarkerVariable = "BRELIX_EXIT_MARKER";

// The child's mode, or nullptr in the parent.
inline const char* Mode() { return std::getenv(ModeVariable); }

// Ends the child as an application would: marker first, then exit(0) with
// everything still live.
[[noreturn]] inline void ExitChild() {
  if (const char* marker = std::getenv(MarkerVariable)) {
    if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
  }
  std::exit(0);
}

struct TResult {
  int Status = -1;        // wait status
  bool Finished = false;  // the mode ran to its end
  bool ExitedWithZero() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// Runs the test named testName (a DISABLED_ one) in a copy of this program
// with the mode set. extraEnvironment adds "NAME=value" entries to the
// child's environment; an "ASAN_OPTIONS=..." entry adds its options to the
// child's sanitizer options.
inline TResult Run(const std::string& testName, const std::string& mode,
                   const std::vector<std::string>& extraEnvironment = {}) {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  char markerTemplate[] = "/tmp/brelix_exit_XXXXXX";
  const int fd = mkstemp(markerTemplate);
  if (fd < 0) return {};
  close(fd);
  unlink(markerTemplate);
  const std::string marker = markerTemplate;

  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
      asan = std::string(*e) + ":detect_leaks=0";
    else if (std::strncmp(*e, ModeVariable, std::strlen(ModeVariable)) != 0 &&
             std::strncmp(*e, MarkerVariable, std::strlen(MarkerVariable)) != 0)
      env.push_back(*e);
  }
  for (const std::string& entry : extraEnvironment) {
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
      asan += ":" + entry.substr(13);
    else
      env.push_back(entry);
  }
  env.push_back(asan);
  env.push_back(std::string(ModeVariable) + "=" + mode);
  env.push_back(std::string(MarkerVariable) + "=" + marker);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + testName;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, disabled.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  TResult result;
  if (waitpid(pid, &result.Status, 0) != pid) return {};
  struct stat st;
  result.Finished = stat(marker.c_str(), &st) == 0;
  unlink(marker.c_str());
  return result;
}

}  // namespace ZQNChildProgram
