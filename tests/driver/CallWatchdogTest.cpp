// The call watchdog of a connection: calls without a time-out are never
// acted on; a call that runs past its time-out is cancelled (CallTimedOut),
// and when it still runs a short grace period later (StuckGrace) its link
// is closed (CallStuck); a call that ends in time is left alone; one watchdog
// serves several calls at once, each on its own deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
