/*
 * Exercises locking, events, reference counting and exception copies with small objects local to
 * each test. Threads capture those objects by reference, so each test joins them before its locals
 * go away.
 */
#include <gtest/gtest.h>

#include <thread>

#include "rtl/Exceptions.h"
#include "rtl/RefCounted.h"
#include "rtl/Sync.h"

TEST(Sync, CriticalSectionIsReentrant) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  cs.Leave();
  cs.Leave();
  // A second thread is needed: the owner could re-enter even with one Leave missing.
  std::thread t([&] { EXPECT_TRUE(cs.TryEnter()); cs.Leave(); });
  t.join();
}

TEST(Sync, ManualResetEventReleasesAllWaiters) {
  TEvent ev(true, false);
  // A timeout must leave the event unsignaled.
  EXPECT_EQ(ev.WaitFor(10), TWaitResult::wrTimeout);
  std::thread a([&] { EXPECT_EQ(ev.WaitFor(), TWaitResult::wrSignaled); });
  std::thread b([&] { EXPECT_EQ(ev.WaitFor(), TWaitResult::wrSignaled); });
  ev.SetEvent();
  a.join();
  b.join();
  EXPECT_TRUE(ev.IsSet());
}

TEST(Sync, AutoResetEventResetsOnWait) {
  TEvent ev(false, true);
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
  // The first wait consumed the signal.
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);
}

namespace {
struct Counted : TRefCounted {
  explicit Counted(int* d) : Deleted(d) {}
  ~Counted() override { ++*Deleted; }
  // Points to the test's counter, which must outlive the object.
  int* Deleted;
};
}  // namespace

TEST(RefCounted, LastReferenceDeletes) {
  int deleted = 0;
  {
    RefPtr<Counted> a = MakeRef<Counted>(&deleted);
    RefPtr<Counted> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    a.Reset();
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(Exceptions, CloneKeepsDynamicClass) {
  EConvertError e("bad value");
  // Held as the base class, so Raise must still throw the derived one.
  std::unique_ptr<Exception> c = e.Clone();
  EXPECT_THROW(c->Raise(), EConvertError);
  EXPECT_EQ(FormatStr("%s=%d", "x", 5), "x=5");
  EXPECT_EQ(FormatStr("%s", std::string(300, 'a').c_str()).size(), 300u);
}
