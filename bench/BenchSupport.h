// Helpers shared by the benchmark programs: the command line, timing,
// medians, DER lengths, callgrind totals and the figures of `openssl speed` to print beside
// ours. Layer-free (the driver-manager programs use it too); module
// start-up is in BenchModules.h, the record store helpers in
// MemDataBenchSupport.h.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace BenchSupport {

// The total instructions of a callgrind output file (its "totals:" line, or
// its "summary:" line when it has no totals), -1 when it has neither.
inline long long CallgrindTotal(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long long total = -1;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0) total = std::atoll(line.c_str() + 7);
    else if (line.rfind("summary:", 0) == 0 && total < 0) total = std::atoll(line.c_str() + 8);
  }
  return total;
}

// The command line of the timed benchmarks: seconds per figure (first
// argument, default 1) and the number of rounds whose median is printed
// (second argument, default 3, at least 1).
struct TRunArgs {
  double SecondsEach = 1.0;
  int Rounds = 3;
};
inline TRunArgs RunArgs(int argc, char** argv) {
  TRunArgs a;
  if (argc > 1) a.SecondsEach = std::atof(argv[1]);
  if (argc > 2) a.Rounds = std::max(1, std::atoi(argv[2]));
  return a;
}

// Appends a DER length (short form below 128, else the long form with the
// fewest octets).
inline void AppendDERLength(std::vector<std::uint8_t>& out, std::size_t n) {
  if (n < 128) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  int k = 0;
  for (std::size_t v = n; v != 0; v >>= 8) ++k;
  out.push_back(static_cast<std::uint8_t>(0x80 | k));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (i * 8)));
}

// Seconds since a point in time.
inline double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Calls of step per second: one untimed call first, then calls until
// `seconds` have passed (at least one timed call).
inline double PerSecond(double seconds, const std::function<void()>& step) {
  using Clock = std::chrono::steady_clock;
  step();
  std::size_t rounds = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    step();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(rounds) / elapsed;
}

// Calls of step per second of this process's CPU time, the divisor
// `openssl speed` uses (CPU time unless -elapsed): on a loaded machine the
// time the process waits for a core counts on neither side. One untimed
// call first, then calls in groups of eight until `seconds` of CPU time
// have passed.
inline double PerCpuSecond(double seconds, const std::function<void()>& step) {
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  step();
  std::size_t rounds = 0;
  const double start = now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 8; ++i) step();
    rounds += 8;
    elapsed = now() - start;
  } while (elapsed < seconds);
  return static_cast<double>(rounds) / elapsed;
}

// The middle value (the upper of the two middle ones for an even count);
// 0 for no values.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The output lines (at most 511 characters each; longer ones come in
// pieces) of `openssl speed -seconds <seconds> <algorithms>`, run with
// OPENSSL_ia32cap set to ia32cap when that is given; none when openssl
// cannot be run.
inline std::vector<std::string> OpensslSpeed(int seconds, const std::string& algorithms,
                                             const char* ia32cap = nullptr) {
  std::string cmd;
  if (ia32cap) cmd += std::string("OPENSSL_ia32cap='") + ia32cap + "' ";
  cmd += "openssl speed -seconds " + std::to_string(seconds) + " " + algorithms + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char line[512];
  while (fgets(line, sizeof line, p)) lines.emplace_back(line);
  pclose(p);
  return lines;
}

// Reads a sign/verify row of `openssl speed` output: rowLabel is a scanf
// pattern for the text before the time columns with no stored conversions
// (e.g. "rsa %*s bits"); the two time columns are skipped and the sign/s
// and verify/s columns stored. False, and nothing stored, when the line is
// not such a row.
inline bool SignVerifyRow(const std::string& line, const std::string& rowLabel, double& sign, double& verify) {
  double s1, s2, sps, vps;
  const std::string format = rowLabel + " %lfs %lfs %lf %lf";
  if (std::sscanf(line.c_str(), format.c_str(), &s1, &s2, &sps, &vps) != 4) return false;
  sign = sps;
  verify = vps;
  return true;
}

}  // namespace BenchSupport
