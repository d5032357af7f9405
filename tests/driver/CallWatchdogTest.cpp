// The call watchdog of a connection: calls without a time-out are never
// acted on; a call that runs past its time-out is cancelled (CallTimedOut),
// and when it still runs a short grace period later (StuckGrace) its link
// is closed (CallStuck); a call that ends in time is left alone; one watchdog
// serves several calls at once, each on its own deadline. Also the call
// lock the entry points hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/ODBC_Common.h"

namespace {

using namespace std::chrono_literals;

// Counts what the watchdog did to it.
class TCountingTarget : public TWatchedCallTarget {
 public:
  void CallTimedOut() noexcept override { ++Cancelled; }
  void CallStuck() noexcept override { ++Aborted; }
  std::atomic<int> Cancelled{0};
  std::atomic<int> Aborted{0};
};

}  // namespace

TEST(CallWatchdog, CallsWithoutATimeOutOrEndingInTimeAreLeftAlone) {
  TCallWatchdog watchdog;
  TCountingTarget untimed, quick;
  {
    TCallWatchdog::TWatch none(watchdog, untimed, 0);
    TCallWatchdog::TWatch inTime(watchdog, quick, 1);
    std::this_thread::sleep_for(300ms);
    inTime.Finish();
    EXPECT_FALSE(inTime.TimedOut());
    std::this_thread::sleep_for(1s);
    none.Finish();
    EXPECT_FALSE(none.TimedOut());
  }
  EXPECT_EQ(untimed.Cancelled + untimed.Aborted, 0);
  EXPECT_EQ(quick.Cancelled + quick.Aborted, 0);
}

TEST(CallWatchdog, ALateCallIsCancelledThenItsLinkClosedEachOnItsOwnDeadline) {
  TCallWatchdog watchdog;
  TCountingTarget late, patient;
  TCallWatchdog::TWatch lateCall(watchdog, late, 1);
  TCallWatchdog::TWatch patientCall(watchdog, patient, 30);
  std::this_thread::sleep_for(1000ms + TCallWatchdog::StuckGrace / 2);
  EXPECT_EQ(late.Cancelled, 1);
  EXPECT_EQ(late.Aborted, 0);
  // The link is closed once the grace period is over, well within a second.
  std::this_thread::sleep_for(TCallWatchdog::StuckGrace);
  lateCall.Finish();
  EXPECT_TRUE(lateCall.TimedOut());
  EXPECT_TRUE(lateCall.Aborted());
  EXPECT_EQ(late.Cancelled, 1);
  EXPECT_EQ(late.Aborted, 1);
  patientCall.Finish();
  EXPECT_FALSE(patientCall.TimedOut());
  EXPECT_EQ(patient.Cancelled + patient.Aborted, 0);
}

// The call lock: re-entrant on its holder, refused to another thread by
// try_lock, and mutually exclusive under contention (threads that find it
// held sleep and are woken; an unguarded count would lose increments).
TEST(CallLock, ReentrantExclusiveAndWakesWaiters) {
  TCallLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = lock.try_lock(); }).join();
  EXPECT_FALSE(otherGotIt);
  lock.unlock();
  lock.unlock();
  std::thread([&] {
    otherGotIt = lock.try_lock();
    if (otherGotIt) lock.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);

  constexpr int kThreads = 4, kRounds = 50000;
  long count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::lock_guard<TCallLock> outer(lock);
        std::lock_guard<TCallLock> inner(lock);
        const long seen = count;
        if (round % 1000 == 0) std::this_thread::yield();  // holders get descheduled: waiters sleep
        count = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count, static_cast<long>(kThreads) * kRounds);
}
