// The event processor's queue (de-duplication, order, removal, reports),
// its worker and the main-thread hand-over (with and without a pump), the
// three dispatch modes, the interval thread, and a post/remove stress run
// (meant for ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/QsUtils.h"
#include "tls/QsThread.h"

namespace {

// Waits (without a time limit) until cond holds; cond is polled.
template <class F>
void WaitUntil(F&& cond) {
  while (!cond()) std::this_thread::yield();
}

// A request that records its runs.
struct TProbe {
  std::atomic<int> Runs{0};
  std::atomic<bool> Removed{false};
  std::atomic<int> RunsAfterRemove{0};
  std::thread::id RanOn;
  std::function<void()> Body;
  static void Run(void* data) {
    auto* self = static_cast<TProbe*>(data);
    if (self->Removed) ++self->RunsAfterRemove;
    self->RanOn = std::this_thread::get_id();
    ++self->Runs;
    if (self->Body) self->Body();
  }
};

// Every test leaves no processor, no pump and no error handler behind.
class QsThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QsUtils::Logger().OnError = [this](void*, const std::string& message, const Exception*) {
      std::lock_guard<std::mutex> guard(ErrorsLock);
      Errors.push_back(message);
    };
  }
  void TearDown() override {
    FreeAsyncEventProcessor();
    TQsMainThread::ClearPumpThread();
    QsUtils::Logger().OnError = nullptr;
  }
  std::vector<std::string> TakeErrors() {
    std::lock_guard<std::mutex> guard(ErrorsLock);
    return std::move(Errors);
  }
  std::mutex ErrorsLock;
  std::vector<std::string> Errors;
};

class TCountedEvent : public TQsAsyncEvent {
 public:
  TCountedEvent(std::function<void()> body, std::atomic<int>* freed) : Body(std::move(body)), Freed(freed) {}
  ~TCountedEvent() override { ++*Freed; }
  void Execute() override { Body(); }

 private:
  std::function<void()> Body;
  std::atomic<int>* Freed;
};

}  // namespace

// ---- Start-up ----

TEST_F(QsThreadTest, NothingRunsBeforeTheProcessorIsStarted) {
  // Loading the modules starts no thread: checked in a new process of this
  // program (the "threadsafe" style starts one), so that no earlier test
  // of this process counts.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(GetAsyncEventProcessor() == nullptr ? 0 : 1), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  // What tests of other suites in this process left running goes first.
  FreeAsyncEventProcessor();
  EXPECT_EQ(GetAsyncEventProcessor(), nullptr);
  TProbe probe;
  try {
    PostAsyncEvent(&TProbe::Run, &probe);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Async event processor must be started");
  }
  RemoveAsyncEvent(&TProbe::Run, &probe);
  StartAsyncEventProcessor();
  TQsAsyncEventProcessor* first = GetAsyncEventProcessor();
  StartAsyncEventProcessor();
  EXPECT_EQ(GetAsyncEventProcessor(), first);
}

// ---- The queue (no worker: the test runs it) ----

TEST_F(QsThreadTest, QueueKeepsOrderAndDeDuplicates) {
  TQsAsyncEventProcessor processor(false);
  TProbe a, b;
  std::string order;
  a.Body = [&] {
    order += "a";
    if (a.Runs == 1) processor.Post(&TProbe::Run, &a);  // while it runs: queued again
  };
  b.Body = [&] { order += "b"; };
  processor.Post(&TProbe::Run, &a);
  processor.Post(&TProbe::Run, &b);
  processor.Post(&TProbe::Run, &a);
  processor.Post(nullptr, &a);
  EXPECT_EQ(processor.GetCount(), 2);
  processor.ProcessAll();
  EXPECT_EQ(order, "aba");
  EXPECT_EQ(processor.GetCount(), 0);
}

TEST_F(QsThreadTest, RemoveTakesQueuedRequestsWithoutWaiting) {
  TQsAsyncEventProcessor processor(false);
  TProbe a, b, never;
  processor.Post(&TProbe::Run, &a);
  processor.Post(&TProbe::Run, &b);
  processor.Remove(&TProbe::Run, &a);
  processor.Remove(&TProbe::Run, &never);  // neither queued nor running
  EXPECT_EQ(processor.GetCount(), 1);
  // A request removing itself while it runs on this thread does not wait.
  b.Body = [&] { processor.Remove(&TProbe::Run, &b); };
  processor.ProcessAll();
  EXPECT_EQ(a.Runs, 0);
  EXPECT_EQ(b.Runs, 1);
}

TEST_F(QsThreadTest, FailuresAreReportedAndTheNextRequestRuns) {
  TQsAsyncEventProcessor processor(false);
  TProbe aborting, failing, fine;
  aborting.Body = [] { throw EAbort("silent"); };
  failing.Body = [] { throw Exception("boom"); };
  for (TProbe* p : {&aborting, &failing, &fine}) processor.Post(&TProbe::Run, p);
  processor.ProcessAll();
  EXPECT_EQ(fine.Runs, 1);
  const std::vector<std::string> errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("boom"), std::string::npos);
}

TEST_F(QsThreadTest, ProcessAllInsideProcessAllReturnsAtOnce) {
  TQsAsyncEventProcessor processor(false);
  TProbe outer, second;
  int queuedInside = -1;
  outer.Body = [&] {
    processor.ProcessAll();
    queuedInside = processor.GetCount();
    EXPECT_TRUE(processor.IsProcessing());
  };
  processor.Post(&TProbe::Run, &outer);
  processor.Post(&TProbe::Run, &second);
  processor.ProcessAll();
  EXPECT_EQ(queuedInside, 1);  // the nested call ran nothing
  EXPECT_EQ(second.Runs, 1);
  EXPECT_FALSE(processor.IsProcessing());
}

// ---- The worker without a pump ----

TEST_F(QsThreadTest, WithoutPumpRequestsRunOnTheWorker) {
  StartAsyncEventProcessor();
  TProbe probe;
  TEvent done;
  probe.Body = [&] { done.SetEvent(); };
  PostAsyncEvent(&TProbe::Run, &probe);
  done.WaitFor();
  EXPECT_NE(probe.RanOn, std::this_thread::get_id());
}

TEST_F(QsThreadTest, RemoveWaitsForARequestRunningElsewhere) {
  StartAsyncEventProcessor();
  TProbe probe;
  TEvent started, release;
  std::atomic<bool> finished{false};
  probe.Body = [&] {
    started.SetEvent();
    release.WaitFor();
    finished = true;
  };
  PostAsyncEvent(&TProbe::Run, &probe);
  started.WaitFor();
  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    RemoveAsyncEvent(&TProbe::Run, &probe);
    finishedWhenRemoved = finished.load();
  });
  release.SetEvent();
  remover.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

// ---- The hand-over to a pump ----

TEST_F(QsThreadTest, PumpRunsHandedOverRequests) {
  TQsMainThread::SetPumpThread();
  StartAsyncEventProcessor();
  TProbe probe;
  PostAsyncEvent(&TProbe::Run, &probe);
  while (probe.Runs == 0) TQsMainThread::CheckSynchronize(INFINITE_WAIT);
  EXPECT_EQ(probe.RanOn, std::this_thread::get_id());
  std::thread other([] { EXPECT_THROW(TQsMainThread::CheckSynchronize(0), EInvalidOperation); });
  other.join();
}

TEST_F(QsThreadTest, RemovingAHandedOverRequestOnThePumpDoesNotWait) {
  TQsMainThread::SetPumpThread();
  StartAsyncEventProcessor();
  TProbe probe;
  PostAsyncEvent(&TProbe::Run, &probe);
  WaitUntil([] { return TQsMainThread::GetQueuedCount() == 1; });  // the worker waits for this thread
  RemoveAsyncEvent(&TProbe::Run, &probe);  // would deadlock if it waited
  EXPECT_TRUE(TQsMainThread::CheckSynchronize(0));
  EXPECT_EQ(probe.Runs, 0);
}

TEST_F(QsThreadTest, WithdrawnPumpLetsWaitersRunTheirOwnWork) {
  TQsMainThread::SetPumpThread();
  std::thread::id ranOn;
  std::thread waiter([&] { TQsMainThread::Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
  const std::thread::id waiterId = waiter.get_id();
  WaitUntil([] { return TQsMainThread::GetQueuedCount() == 1; });
  TQsMainThread::ClearPumpThread();
  waiter.join();
  EXPECT_EQ(ranOn, waiterId);
}

TEST_F(QsThreadTest, FailureOnThePumpReachesTheWaiter) {
  TQsMainThread::SetPumpThread();
  std::string caught;
  std::thread waiter([&] {
    try {
      TQsMainThread::Synchronize([] { throw InvalidOperationException("on the pump"); });
    } catch (const InvalidOperationException& e) {
      caught = e.Message;
    }
  });
  WaitUntil([] { return TQsMainThread::GetQueuedCount() == 1; });
  EXPECT_TRUE(TQsMainThread::CheckSynchronize(0));
  waiter.join();
  EXPECT_EQ(caught, "on the pump");
}

TEST_F(QsThreadTest, FreeingOnThePumpServesTheWaitingWorker) {
  TQsMainThread::SetPumpThread();
  StartAsyncEventProcessor();
  TProbe probe;
  PostAsyncEvent(&TProbe::Run, &probe);
  WaitUntil([] { return TQsMainThread::GetQueuedCount() == 1; });
  FreeAsyncEventProcessor();  // would deadlock if it only joined
  EXPECT_EQ(GetAsyncEventProcessor(), nullptr);
  EXPECT_EQ(probe.Runs, 1);
}

TEST_F(QsThreadTest, RemovingOnThePumpServesTheRunningRequest) {
  // The request runs on the worker (no pump yet) and then hands work to the
  // pump, which meanwhile waits in Remove for that request to end.
  StartAsyncEventProcessor();
  TProbe probe;
  TEvent started, pumpSet;
  std::thread::id innerRanOn;
  probe.Body = [&] {
    started.SetEvent();
    pumpSet.WaitFor();
    TQsMainThread::Synchronize([&] { innerRanOn = std::this_thread::get_id(); });
  };
  PostAsyncEvent(&TProbe::Run, &probe);
  started.WaitFor();
  TQsMainThread::SetPumpThread();
  pumpSet.SetEvent();
  RemoveAsyncEvent(&TProbe::Run, &probe);  // would deadlock if it only waited
  EXPECT_EQ(innerRanOn, std::this_thread::get_id());
  EXPECT_EQ(probe.Runs, 1);
}

TEST_F(QsThreadTest, ModuleFinalisationStopsTheWorkerBeforeFreeingPendingEvents) {
  std::atomic<int> freed{0};
  TEvent running, release;
  DispatchAsyncEvent(std::make_unique<TCountedEvent>(
                         [&] {
                           running.SetEvent();
                           release.WaitFor();
                         },
                         &freed),
                     ecAsynchronous);
  // Runs or not, depending on when the finaliser stops the worker; freed
  // either way.
  DispatchAsyncEvent(std::make_unique<TCountedEvent>([] {}, &freed), ecAsynchronous);
  running.WaitFor();
  std::thread finaliser([] { QsThread::ModuleEntry().Finalize(); });
  release.SetEvent();
  finaliser.join();
  EXPECT_EQ(GetAsyncEventProcessor(), nullptr);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(GetPendingAsyncEventCount(), 0);
}

TEST_F(QsThreadTest, ProcessorCannotBeFreedFromItsOwnRequest) {
  StartAsyncEventProcessor();
  TProbe probe;
  TEvent done;
  std::string message;
  probe.Body = [&] {
    try {
      FreeAsyncEventProcessor();
    } catch (const EInvalidOperation& e) {
      message = e.Message;
    }
    done.SetEvent();
  };
  PostAsyncEvent(&TProbe::Run, &probe);
  done.WaitFor();
  EXPECT_EQ(message, "The async event processor cannot be freed from one of its requests");
}

// ---- Dispatch modes ----

TEST_F(QsThreadTest, DirectAndSynchronousDispatchRunBeforeReturning) {
  std::atomic<int> freed{0};
  std::thread::id ranOn;
  auto body = [&] { ranOn = std::this_thread::get_id(); };
  DispatchAsyncEvent(std::make_unique<TCountedEvent>(body, &freed), ecDirectly);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  DispatchAsyncEvent(std::make_unique<TCountedEvent>(body, &freed), ecSynchronous);  // no pump: here
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // With a pump, a synchronous dispatch from another thread runs on the pump.
  TQsMainThread::SetPumpThread();
  std::thread other([&] { DispatchAsyncEvent(std::make_unique<TCountedEvent>(body, &freed), ecSynchronous); });
  while (freed < 3) TQsMainThread::CheckSynchronize(1);
  other.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // Failures reach the caller and the event is freed all the same.
  EXPECT_THROW(DispatchAsyncEvent(std::make_unique<TCountedEvent>([] { throw Exception("x"); }, &freed), ecDirectly),
               Exception);
  EXPECT_EQ(freed, 4);
  try {
    DispatchAsyncEvent(std::make_unique<TCountedEvent>(body, &freed), static_cast<TQsEventCallMode>(7));
    FAIL() << "no exception";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seInternalError);
  }
  EXPECT_EQ(freed, 5);
  EXPECT_EQ(GetAsyncEventProcessor(), nullptr);  // none of these needed the worker
}

TEST_F(QsThreadTest, AsynchronousDispatchStartsTheProcessorAndFreesTheEvent) {
  std::atomic<int> freed{0};
  std::thread::id ranOn;
  DispatchAsyncEvent(std::make_unique<TCountedEvent>([&] { ranOn = std::this_thread::get_id(); }, &freed),
                     ecAsynchronous);
  EXPECT_NE(GetAsyncEventProcessor(), nullptr);
  DispatchAsyncEvent(std::make_unique<TCountedEvent>([] { throw Exception("late failure"); }, &freed),
                     ecAsynchronous);
  // The failing event is freed first; its failure is reported after that.
  WaitUntil([&] {
    std::lock_guard<std::mutex> guard(ErrorsLock);
    return freed == 2 && !Errors.empty();
  });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(GetPendingAsyncEventCount(), 0);
  const std::vector<std::string> errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("late failure"), std::string::npos);
}

// ---- Interval thread ----

TEST_F(QsThreadTest, IntervalThreadTicksUntilItsTimerFails) {
  TQsIntervalProcessor timer;
  EXPECT_EQ(timer.GetInterval(), 1000);
  EXPECT_TRUE(timer.GetEnabled());
  std::atomic<int> ticks{0};
  TEvent failed;
  timer.SetOnTimer([&](TQsIntervalThread*) {
    if (++ticks == 3) {
      failed.SetEvent();
      throw Exception("timer stops");
    }
  });
  timer.SetInterval(1);
  failed.WaitFor();
  // The error is reported once the timer has returned to the thread.
  WaitUntil([&] {
    std::lock_guard<std::mutex> guard(ErrorsLock);
    return !Errors.empty();
  });
  EXPECT_EQ(ticks, 3);
  EXPECT_NE(TakeErrors()[0].find("timer stops"), std::string::npos);
}

// ---- Stress ----

namespace {

// Posters post and remove their own probes at random while the worker runs
// them (through the pump when one is set). After Remove returns a probe must
// never run again.
void PostRemoveStress(bool withPump) {
  if (withPump) TQsMainThread::SetPumpThread();
  StartAsyncEventProcessor();
  constexpr int Posters = 4, ProbesEach = 8, Rounds = 400;
  std::vector<std::unique_ptr<TProbe>> probes;
  for (int i = 0; i < Posters * ProbesEach; ++i) probes.push_back(std::make_unique<TProbe>());
  std::atomic<int> running{Posters};
  std::vector<std::thread> posters;
  for (int t = 0; t < Posters; ++t) {
    posters.emplace_back([&, t] {
      std::uint32_t state = 7u + static_cast<std::uint32_t>(t);
      for (int r = 0; r < Rounds; ++r) {
        state = state * 1664525u + 1013904223u;
        TProbe* probe = probes[t * ProbesEach + (state >> 8) % ProbesEach].get();
        if ((state & 0x30000) != 0) {
          probe->Removed = false;
          PostAsyncEvent(&TProbe::Run, probe);
        } else {
          RemoveAsyncEvent(&TProbe::Run, probe);
          probe->Removed = true;
        }
      }
      // One request that is left to run, so that every poster sees work done.
      TProbe* last = probes[t * ProbesEach].get();
      const int before = last->Runs;
      last->Removed = false;
      PostAsyncEvent(&TProbe::Run, last);
      WaitUntil([&] { return last->Runs > before; });
      for (int i = 0; i < ProbesEach; ++i) {
        RemoveAsyncEvent(&TProbe::Run, probes[t * ProbesEach + i].get());
        probes[t * ProbesEach + i]->Removed = true;
      }
      --running;
    });
  }
  if (withPump)
    while (running > 0) TQsMainThread::CheckSynchronize(1);
  for (std::thread& poster : posters) poster.join();
  FreeAsyncEventProcessor();
  int runs = 0, late = 0;
  for (const auto& probe : probes) {
    runs += probe->Runs;
    late += probe->RunsAfterRemove;
  }
  EXPECT_GT(runs, 0);
  EXPECT_EQ(late, 0);
}

}  // namespace

TEST_F(QsThreadTest, StressPostAndRemoveWithoutPump) { PostRemoveStress(false); }

TEST_F(QsThreadTest, StressPostAndRemoveThroughThePump) { PostRemoveStress(true); }
