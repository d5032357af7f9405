// Call-lock benchmark: the entry frame's locks (driver/ODBC_Common.h's
// TCallLock) beside std::recursive_mutex, the standard lock of the same
// (re-entrant) semantics, and std::mutex for reference, in one process.
//
// One "call" is what a statement function's frame does with its locks
// (driver/ODBC_Api.cpp, OnStatement): take the statement's call lock, take
// the connection's session lock, run the body, let both go in reverse
// order: two lock and two unlock operations.
//
//   call_lock_bench [seconds] [rounds]  CPU nanoseconds per call, median of
//       the rounds, the kinds interleaved within each round (their order
//       turned every round): the uncontended call (one thread) and 2 and 4
//       threads making calls on one connection (each thread its own
//       statement's call lock, all of them the session lock), each call
//       with a body of about 1,200 instructions inside the session and as
//       much outside it; the contended lines print calls per CPU second of
//       the process and per second of wall time.
//   call_lock_bench callgrind  instructions per uncontended call under
//       valgrind's callgrind, whole process: (300,000 calls - 100,000
//       calls) / 200,000, so start-up cancels.
//   call_lock_bench profile <kind> <calls>  the calls alone (callgrind's
//       subject; kind 0 TCallLock, 1 std::recursive_mutex, 2 std::mutex).
//
// Every figure is printed as a ratio against std::recursive_mutex of the
// same run. No figure is checked: the program prints.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "driver/ODBC_Common.h"

namespace {

// The lock kinds, in the order of the profile mode's kind numbers.
enum TKind { kCallLock = 0, kRecursive = 1, kPlain = 2 };
const char* const KindNames[] = {"TCallLock", "std::recursive_mutex", "std::mutex"};
constexpr int KindCount = 3;

// A statement's call lock and its connection's session lock, each on its
// own cache line as in the handles.
template <class Lock>
struct alignas(64) TPaddedLock {
  Lock Value;
};

// Work of about `units` * 6 instructions the compiler cannot remove.
[[gnu::noinline]] void Work(int units) {
  static thread_local volatile unsigned sink = 0;
  for (int i = 0; i < units; ++i) sink = sink + 1;
}

// One statement call's frame: call lock, session lock, body, release in
// reverse order. Not inlined, so each call is one frame as in the driver.
template <class Lock>
[[gnu::noinline]] void Call(Lock& call, Lock& session, int body) {
  std::lock_guard<Lock> callGuard(call);
  std::lock_guard<Lock> sessionGuard(session);
  if (body > 0) Work(body);
  asm volatile("" ::: "memory");
}

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double WallNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The uncontended calls of one kind: `calls` calls with an empty body.
template <class Lock>
void UncontendedCalls(long calls) {
  TPaddedLock<Lock> call, session;
  for (long i = 0; i < calls; ++i) Call(call.Value, session.Value, 0);
}

void UncontendedCalls(int kind, long calls) {
  switch (kind) {
    case kCallLock: UncontendedCalls<TCallLock>(calls); break;
    case kRecursive: UncontendedCalls<std::recursive_mutex>(calls); break;
    default: UncontendedCalls<std::mutex>(calls); break;
  }
}

// CPU nanoseconds per uncontended call over about `seconds` of CPU time.
double UncontendedNs(int kind, double seconds) {
  long calls = 1 << 16;
  UncontendedCalls(kind, calls);
  for (;;) {
    const double start = CpuNow();
    UncontendedCalls(kind, calls);
    const double elapsed = CpuNow() - start;
    if (elapsed >= seconds) return elapsed * 1e9 / static_cast<double>(calls);
    calls *= 2;
  }
}

// The figures of one contended run: calls per process CPU second and per
// wall second.
struct TRate {
  double PerCpuSecond = 0;
  double PerWallSecond = 0;
};

// `threads` threads, each with its own call lock and all on one session
// lock, each making calls until `seconds` of wall time have passed.
template <class Lock>
TRate Contended(int threads, double seconds, int body) {
  TPaddedLock<Lock> session;
  std::vector<TPaddedLock<Lock>> callLocks(static_cast<std::size_t>(threads));
  std::vector<long> counts(static_cast<std::size_t>(threads) * 16, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      long n = 0;
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 64; ++k) {
          Call(callLocks[static_cast<std::size_t>(t)].Value, session.Value, body);
          Work(body);
        }
        n += 64;
      }
      counts[static_cast<std::size_t>(t) * 16] = n;
    });
  while (ready.load() != threads) std::this_thread::yield();
  const double cpu0 = CpuNow(), wall0 = WallNow();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& w : workers) w.join();
  const double cpu = CpuNow() - cpu0, wall = WallNow() - wall0;
  long total = 0;
  for (int t = 0; t < threads; ++t) total += counts[static_cast<std::size_t>(t) * 16];
  return {static_cast<double>(total) / cpu, static_cast<double>(total) / wall};
}

TRate Contended(int kind, int threads, double seconds, int body) {
  switch (kind) {
    case kCallLock: return Contended<TCallLock>(threads, seconds, body);
    case kRecursive: return Contended<std::recursive_mutex>(threads, seconds, body);
    default: return Contended<std::mutex>(threads, seconds, body);
  }
}

// The body's work units: about 1,200 instructions.
constexpr int BodyUnits = 200;

int Timed(const BenchSupport::TRunArgs& args) {
  std::printf("call lock, one statement call = 2 locks + 2 unlocks; median of %d rounds, kinds interleaved\n",
              args.Rounds);
  std::vector<double> ns[KindCount];
  for (int r = 0; r < args.Rounds; ++r)
    for (int i = 0; i < KindCount; ++i) {
      const int kind = (r % 2 == 0) ? i : KindCount - 1 - i;
      ns[kind].push_back(UncontendedNs(kind, args.SecondsEach));
    }
  const double reference = BenchSupport::Median(ns[kRecursive]);
  std::printf("uncontended, CPU ns per call:\n");
  for (int k = 0; k < KindCount; ++k) {
    const double value = BenchSupport::Median(ns[k]);
    std::printf("  %-22s %7.2f ns  %.3fx std::recursive_mutex (%+.2f ns)\n", KindNames[k], value,
                value / reference, value - reference);
  }
  for (const int threads : {2, 4}) {
    std::vector<double> cpu[KindCount], wall[KindCount];
    for (int r = 0; r < args.Rounds; ++r)
      for (int i = 0; i < KindCount; ++i) {
        const int kind = (r % 2 == 0) ? i : KindCount - 1 - i;
        const TRate rate = Contended(kind, threads, args.SecondsEach, BodyUnits);
        cpu[kind].push_back(rate.PerCpuSecond);
        wall[kind].push_back(rate.PerWallSecond);
      }
    const double cpuRef = BenchSupport::Median(cpu[kRecursive]), wallRef = BenchSupport::Median(wall[kRecursive]);
    std::printf("%d threads on one session lock, calls with a body (~1,200 instructions in, ~1,200 out):\n", threads);
    for (int k = 0; k < KindCount; ++k) {
      const double c = BenchSupport::Median(cpu[k]), w = BenchSupport::Median(wall[k]);
      std::printf("  %-22s %10.0f calls/CPU s (%.3fx)  %10.0f calls/s wall (%.3fx)\n", KindNames[k], c, c / cpuRef,
                  w, w / wallRef);
    }
  }
  return 0;
}

int Callgrind() {
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("the callgrind mode needs valgrind on the PATH\n");
    return 1;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    std::printf("cannot find this program\n");
    return 1;
  }
  constexpr long Few = 100000, Many = 300000;
  double perCall[KindCount];
  int rc = 0;
  for (int k = 0; k < KindCount; ++k) {
    long long totals[2] = {-1, -1};
    const long counts[2] = {Few, Many};
    for (int c = 0; c < 2; ++c) {
      const std::string out = "/tmp/brelix-call-lock-callgrind-" + std::to_string(getpid()) + "-" +
                              std::to_string(k) + "-" + std::to_string(counts[c]) + ".out";
      const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + out + " " + self +
                                  " profile " + std::to_string(k) + " " + std::to_string(counts[c]) +
                                  " >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) totals[c] = BenchSupport::CallgrindTotal(out);
      unlink(out.c_str());
    }
    perCall[k] = totals[0] < 0 || totals[1] < 0 ? -1 : static_cast<double>(totals[1] - totals[0]) / (Many - Few);
    if (perCall[k] < 0) rc = 1;
  }
  std::printf("instructions per uncontended call (2 locks + 2 unlocks and the frame) under callgrind,\n"
              "(%ld calls - %ld calls) / %ld, whole process:\n",
              Many, Few, Many - Few);
  for (int k = 0; k < KindCount; ++k) {
    if (perCall[k] < 0) {
      std::printf("  %-22s failed\n", KindNames[k]);
      continue;
    }
    std::printf("  %-22s %6.1f", KindNames[k], perCall[k]);
    if (k != kRecursive && perCall[kRecursive] > 0)
      std::printf("  %.3fx std::recursive_mutex (%+.1f per call)", perCall[k] / perCall[kRecursive],
                  perCall[k] - perCall[kRecursive]);
    std::printf("\n");
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "callgrind") == 0) return Callgrind();
  if (argc > 3 && std::strcmp(argv[1], "profile") == 0) {
    UncontendedCalls(std::atoi(argv[2]), std::atol(argv[3]));
    return 0;
  }
  return Timed(BenchSupport::RunArgs(argc, argv));
}
