// Delivery of the transport library's notifications away from the thread
// that detects them: the process-wide asynchronous event processor with its
// worker thread, the hand-over of work to the host's main thread, queued
// events that run in any of the three TQsEventCallMode modes, and an
// interval timer thread.
//
// Guarantees:
// - No thread exists before it is needed: the worker starts with the
//   processor (StartAsyncEventProcessor, or the first asynchronous
//   dispatch); library start-up starts nothing. Every thread is joined when
//   its owner is freed; the module's finalisation frees the processor.
// - Requests run one at a time, in posting order, never while the
//   processor's lock is held; a (proc, data) pair is queued at most once.
// - RemoveAsyncEvent returns only when the request can no longer run: a
//   queued or handed-over request that has not started is withdrawn without
//   waiting; one that is running on another thread is waited for outside
//   the lock; one running on the calling thread is not waited for.
// - The main-thread hand-over cannot deadlock a host that does not pump it:
//   see TQsMainThread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/QsLogger.h"
#include "net/QsVio.h"
#include "rtl/Exceptions.h"
#include "rtl/ModuleList.h"
#include "rtl/Sync.h"

// ---- Hand-over to the host's main thread ----
//
// A process that hosts this library may have no main-thread message loop at
// all (an ODBC driver's host does not). The hand-over therefore works like
// this:
// - A host that services a loop makes the loop's thread the pump
//   (SetPumpThread) and calls CheckSynchronize from it regularly; work handed
//   over from other threads then runs on that thread, one request at a time
//   in hand-over order, while the handing thread waits.
// - Without a pump (the default, and the case inside the ODBC driver) the
//   work runs at once on the handing thread: nobody would ever run it
//   otherwise.
// - On the pump thread itself the work always runs at once.
// - When the pump is withdrawn (ClearPumpThread) while requests wait, each
//   waiting thread takes its own request back and runs it itself; a request
//   the pump has already started is waited for.
// A pump that stops calling CheckSynchronize without ClearPumpThread leaves
// the handing threads waiting: that is the host's promise to keep.
class TQsMainThread {
 public:
  // The calling thread becomes the pump. A second pump replaces the first.
  static void SetPumpThread();
  // No pump any more; waiting requests run on their own threads.
  static void ClearPumpThread();
  static bool HasPump();
  static bool IsPumpThread();
  // Runs method on the pump thread and returns when it has run (see above);
  // an exception of the method is raised again here.
  static void Synchronize(const std::function<void()>& method);
  // For the pump: waits up to timeoutMs (0: no wait, INFINITE_WAIT: without
  // limit) for handed-over work, then runs every request queued at that
  // moment. True when something ran. Raises EInvalidOperation on a thread
  // that is not the pump.
  static bool CheckSynchronize(std::uint32_t timeoutMs = 0);
  // For the pump: services handed-over work until done() is true. done is
  // tested under the queue's lock after every request and on every Wake.
  static void PumpUntil(const std::function<bool()>& done);
  // Wakes a PumpUntil so that it tests its condition again.
  static void Wake();
  // Requests handed over and not yet started.
  static int GetQueuedCount();
};

// ---- The asynchronous event processor ----

// A request: a routine and the data it is called with. Two requests are the
// same when both parts are equal.
using TQsAsyncProc = void (*)(void* data);

struct TQsAsyncRequest {
  TQsAsyncProc Proc = nullptr;
  void* Data = nullptr;
  bool IsEmpty() const { return Proc == nullptr; }
  friend bool operator==(const TQsAsyncRequest& a, const TQsAsyncRequest& b) {
    return a.Proc == b.Proc && a.Data == b.Data;
  }
};

class TQsAsyncEventProcessor;

// The processor's worker: waits for work and hands every request to the
// main thread (TQsMainThread), one at a time. Freed (terminated, woken and
// joined) by its processor.
class TQsEventHandlerThread : public TVioThread {
 public:
  explicit TQsEventHandlerThread(TQsAsyncEventProcessor* processor) : Processor(processor) {}
  ~TQsEventHandlerThread() override;

 protected:
  void Execute() override;

 private:
  TQsAsyncEventProcessor* Processor;
};

// A de-duplicated FIFO of requests served by its worker thread. Any thread
// may post and remove; requests run outside the lock, one at a time.
class TQsAsyncEventProcessor {
 public:
  // Creates the queue (room 32) and starts the worker thread; raises EOSError
  // when the thread cannot be created. Without startThread there is no
  // worker: requests run only through ProcessNext and ProcessAll.
  explicit TQsAsyncEventProcessor(bool startThread = true);
  // Stops the worker after the request it is running (if any) and joins it;
  // requests still queued are dropped. On the pump thread it services
  // handed-over work while it waits, so a worker waiting for the pump can
  // finish. Must not run inside a request of this processor.
  ~TQsAsyncEventProcessor();
  TQsAsyncEventProcessor(const TQsAsyncEventProcessor&) = delete;
  TQsAsyncEventProcessor& operator=(const TQsAsyncEventProcessor&) = delete;

  // Appends (proc, data) unless an equal request is queued (a running one
  // does not count); nothing for a null proc.
  void Post(TQsAsyncProc proc, void* data);
  // Withdraws the first equal queued request; then, when the request being
  // processed is equal: not started yet -> it is withdrawn too (it will not
  // run); running on another thread -> waits, without the lock, until it has
  // ended (on the pump thread serving hand-overs meanwhile); running on this
  // thread, or over already -> returns at once.
  void Remove(TQsAsyncProc proc, void* data);
  // Takes the first queued request and runs it: through the main thread
  // (TQsMainThread::Synchronize) when throughMainThread, else here.
  // Exceptions of the request are reported (EAbort silently dropped) and not
  // raised. Runs nothing and returns false when nothing is queued or another
  // request is being processed; true when a request was taken.
  bool ProcessNext(bool throughMainThread);
  // Runs queued requests on this thread until none is left or another
  // runner holds one; does nothing when already inside ProcessAll.
  void ProcessAll();

  // Requests queued (not counting one being processed).
  int GetCount();
  bool IsProcessing();
  // True inside a request of this processor running on the calling thread.
  bool IsRunningOnThisThread();

 private:
  friend class TQsEventHandlerThread;
  // The worker's wait: true when a request may be taken, false once
  // terminated.
  bool WaitForWork();
  void RunRequest(std::uint64_t serial, const TQsAsyncRequest& request);

  std::mutex Lock;
  std::condition_variable Changed;  // work queued, a run ended, termination
  std::vector<TQsAsyncRequest> Queue;  // FIFO; room 32 at first, doubled when full
  TQsAsyncRequest Current;              // being processed (handed over or running)
  // Serial of Current; 0 when none. Changed under the lock; read without it
  // by a pump waiting in Remove.
  std::atomic<std::uint64_t> CurrentSerial{0};
  std::uint64_t NextSerial = 0;
  std::thread::id CurrentThread;        // running thread; none until started
  // Current's progress: waiting to start (perhaps handed over to the main
  // thread), running, or over; a waiting one removed is withdrawn and skipped.
  enum TRunState { rsWaiting, rsRunning, rsDone, rsWithdrawn };
  TRunState CurrentState = rsWaiting;
  bool Processing = false;
  bool Terminated = false;
  std::atomic<bool> WorkerDone{false};
  std::unique_ptr<TQsEventHandlerThread> Thread;
};

// Raised by PostAsyncEvent before the processor was started.
extern const char* const SAsyncEventProcessorNotStarted;  // "Async event processor must be started"

// Creates the process-wide processor once (thread-safe).
void StartAsyncEventProcessor();
// Posts to the process-wide processor; Exception
// SAsyncEventProcessorNotStarted when it was not started.
void PostAsyncEvent(TQsAsyncProc proc, void* data);
// Removes from the process-wide processor; nothing when there is none.
void RemoveAsyncEvent(TQsAsyncProc proc, void* data);
// Frees the process-wide processor (joining its thread) and clears the
// reference; nothing when there is none. EInvalidOperation when called from
// inside one of its requests.
void FreeAsyncEventProcessor();
// The process-wide processor, or nullptr before it was started.
TQsAsyncEventProcessor* GetAsyncEventProcessor();

// ---- Queued events ----

// A unit of work that DispatchAsyncEvent runs in one of the three modes.
class TQsAsyncEvent {
 public:
  TQsAsyncEvent() = default;
  TQsAsyncEvent(const TQsAsyncEvent&) = delete;
  TQsAsyncEvent& operator=(const TQsAsyncEvent&) = delete;
  // An asynchronous event still queued is withdrawn first.
  virtual ~TQsAsyncEvent();
  virtual void Execute() = 0;

  // Set by DispatchAsyncEvent.
  TQsEventCallMode CallMode = ecDirectly;
};

// Runs or queues the event, which it owns from then on:
// - ecAsynchronous: kept in the process-wide list of pending events and
//   posted to the processor (started when needed); Execute runs later on
//   the worker's hand-over, then the event is freed (also when it failed;
//   the failure is reported, not raised).
// - ecSynchronous: Execute runs through TQsMainThread::Synchronize, the
//   caller waiting; then the event is freed.
// - ecDirectly: Execute runs at once; then the event is freed.
// Failures of Execute in the last two modes reach the caller. Any other
// mode raises EQsError seInternalError. A null event does nothing.
void DispatchAsyncEvent(std::unique_ptr<TQsAsyncEvent> event, TQsEventCallMode mode);
// Asynchronous events posted and not yet run.
int GetPendingAsyncEventCount();

// Reports an exception that escaped a request or a timer: nothing for
// EAbort; otherwise the transport library's logger (QsUtils::Logger) gets it
// as an error, where the host's OnError handler sees it.
void HandleAsyncException(const std::exception& e);

// ---- Interval timer ----

class TQsIntervalThread;
using TQsTimerEvent = std::function<void(TQsIntervalThread* sender)>;

// Calls OnTimer every Interval ms while Enabled, Interval > 0 and OnTimer is
// set; otherwise sleeps until one of them changes. An exception escaping
// OnTimer is reported (HandleAsyncException) and ends the thread.
class TQsIntervalThread : public TVioThread {
 public:
  // Starts at once (4 MiB stack); EOSError when it cannot.
  TQsIntervalThread();
  // Terminates, disables, wakes and joins the thread.
  ~TQsIntervalThread() override;

  bool GetEnabled();
  void SetEnabled(bool value);
  std::int32_t GetInterval();
  void SetInterval(std::int32_t value);
  TQsTimerEvent GetOnTimer();
  void SetOnTimer(TQsTimerEvent value);

 protected:
  void Execute() override;

 private:
  // Called with Lock held after a change: wakes the thread when it can run.
  void WakeIfReady();
  bool IsReady() const { return Interval > 0 && Enabled && OnTimer; }

  std::mutex Lock;
  TEvent WakeEvent{true, false};
  std::int32_t Interval = 1000;
  bool Enabled = true;
  TQsTimerEvent OnTimer;
};

// Owns one interval thread and forwards its settings.
class TQsIntervalProcessor {
 public:
  TQsIntervalProcessor() : Thread(std::make_unique<TQsIntervalThread>()) {}
  bool GetEnabled() { return Thread->GetEnabled(); }
  void SetEnabled(bool value) { Thread->SetEnabled(value); }
  std::int32_t GetInterval() { return Thread->GetInterval(); }
  void SetInterval(std::int32_t value) { Thread->SetInterval(value); }
  TQsTimerEvent GetOnTimer() { return Thread->GetOnTimer(); }
  void SetOnTimer(TQsTimerEvent value) { Thread->SetOnTimer(std::move(value)); }

 private:
  std::unique_ptr<TQsIntervalThread> Thread;
};

namespace QsThread {
// Start-up entry: starts nothing; finalisation frees the processor, then the
// events still pending, and withdraws the pump.
TModuleEntry ModuleEntry();
}  // namespace QsThread
