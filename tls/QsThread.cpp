// The main-thread hand-over, the asynchronous event processor, queued events
// and the interval thread.
#include "tls/QsThread.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"

const char* const SAsyncEventProcessorNotStarted = "Async event processor must be started";

// ---- TQsMainThread ----

namespace {

// One piece of handed-over work; lives on the stack of the thread that
// handed it over, which waits until it is Done or takes it back.
struct THandOver {
  enum TState { hsQueued, hsRunning, hsDone };
  const std::function<void()>* Method = nullptr;
  TState State = hsQueued;
  std::exception_ptr Error;
};

struct TMainThreadState {
  std::mutex Lock;
  std::condition_variable Changed;  // queue, pump or a hand-over changed
  std::deque<THandOver*> Queue;
  bool HasPump = false;
  std::thread::id Pump;
};

// Created on first use; nothing is queued once the module is finalised.
TMainThreadState& MainState() {
  static TMainThreadState state;
  return state;
}

// Runs the first queued hand-over on this (the pump) thread; the lock is
// released while it runs.
void RunFirst(TMainThreadState& st, std::unique_lock<std::mutex>& guard) {
  THandOver* item = st.Queue.front();
  st.Queue.pop_front();
  item->State = THandOver::hsRunning;
  guard.unlock();
  std::exception_ptr error;
  try {
    (*item->Method)();
  } catch (...) {
    error = std::current_exception();
  }
  guard.lock();
  item->Error = error;
  item->State = THandOver::hsDone;
  st.Changed.notify_all();
}

}  // namespace

void TQsMainThread::SetPumpThread() {
  TMainThreadState& st = MainState();
  std::lock_guard<std::mutex> guard(st.Lock);
  st.HasPump = true;
  st.Pump = std::this_thread::get_id();
  st.Changed.notify_all();
}

void TQsMainThread::ClearPumpThread() {
  TMainThreadState& st = MainState();
  std::lock_guard<std::mutex> guard(st.Lock);
  st.HasPump = false;
  st.Pump = std::thread::id();
  st.Changed.notify_all();  // waiting threads take their work back
}

bool TQsMainThread::HasPump() {
  TMainThreadState& st = MainState();
  std::lock_guard<std::mutex> guard(st.Lock);
  return st.HasPump;
}

bool TQsMainThread::IsPumpThread() {
  TMainThreadState& st = MainState();
  std::lock_guard<std::mutex> guard(st.Lock);
  return st.HasPump && st.Pump == std::this_thread::get_id();
}

void TQsMainThread::Synchronize(const std::function<void()>& method) {
  if (!method) return;
  TMainThreadState& st = MainState();
  std::unique_lock<std::mutex> guard(st.Lock);
  if (!st.HasPump || st.Pump == std::this_thread::get_id()) {
    guard.unlock();
    QsFunctions::SynchronizeMethod(method);  // runs it here
    return;
  }
  THandOver item;
  item.Method = &method;
  st.Queue.push_back(&item);
  st.Changed.notify_all();
  st.Changed.wait(guard, [&] {
    return item.State == THandOver::hsDone || (item.State == THandOver::hsQueued && !st.HasPump);
  });
  if (item.State == THandOver::hsQueued) {
    // The pump went away before it started this: run it here.
    st.Queue.erase(std::find(st.Queue.begin(), st.Queue.end(), &item));
    guard.unlock();
    QsFunctions::SynchronizeMethod(method);
    return;
  }
  guard.unlock();
  if (item.Error) std::rethrow_exception(item.Error);
}

bool TQsMainThread::CheckSynchronize(std::uint32_t timeoutMs) {
  TMainThreadState& st = MainState();
  std::unique_lock<std::mutex> guard(st.Lock);
  const auto self = std::this_thread::get_id();
  if (!st.HasPump || st.Pump != self) throw EInvalidOperation("CheckSynchronize called outside the pump thread");
  auto ready = [&] { return !st.Queue.empty() || !st.HasPump || st.Pump != self; };
  if (timeoutMs == INFINITE_WAIT) st.Changed.wait(guard, ready);
  else if (timeoutMs > 0) st.Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
  // Only what is queued now: work handed over meanwhile waits for the next call.
  std::size_t count = st.Queue.size();
  bool ran = false;
  while (count-- > 0 && !st.Queue.empty() && st.HasPump && st.Pump == self) {
    RunFirst(st, guard);
    ran = true;
  }
  return ran;
}

void TQsMainThread::PumpUntil(const std::function<bool()>& done) {
  TMainThreadState& st = MainState();
  std::unique_lock<std::mutex> guard(st.Lock);
  for (;;) {
    if (done()) return;
    if (!st.Queue.empty()) RunFirst(st, guard);
    else st.Changed.wait(guard);
  }
}

int TQsMainThread::GetQueuedCount() {
  TMainThreadState& st = MainState();
  std::lock_guard<std::mutex> guard(st.Lock);
  return static_cast<int>(st.Queue.size());
}

void TQsMainThread::Wake() {
  TMainThreadState& st = MainState();
  std::lock_guard<std::mutex> guard(st.Lock);
  st.Changed.notify_all();
}

// ---- Reporting ----

void HandleAsyncException(const std::exception& e) {
  try {
    if (dynamic_cast<const EAbort*>(&e) != nullptr) return;
    if (const auto* ex = dynamic_cast<const Exception*>(&e)) {
      TQsLogger::LogError(&QsUtils::Logger(), "Unhandled exception in an asynchronous event", ex);
    } else {
      const Exception wrapped(e.what());
      TQsLogger::LogError(&QsUtils::Logger(), "Unhandled exception in an asynchronous event", &wrapped);
    }
  } catch (...) {
    // A failing handler must not take the worker down.
  }
}

// ---- TQsEventHandlerThread ----

TQsEventHandlerThread::~TQsEventHandlerThread() { TerminateAndWait(); }

void TQsEventHandlerThread::Execute() {
  while (Processor->WaitForWork()) {
    try {
      Processor->ProcessNext(true);
    } catch (...) {
      // ProcessNext reports its requests' failures; nothing else may stop
      // the worker.
    }
  }
  Processor->WorkerDone.store(true, std::memory_order_release);
  TQsMainThread::Wake();  // a destructor pumping on the main thread re-tests
}

// ---- TQsAsyncEventProcessor ----

TQsAsyncEventProcessor::TQsAsyncEventProcessor(bool startThread) {
  Queue.reserve(32);
  if (!startThread) {
    WorkerDone = true;
    return;
  }
  Thread = std::make_unique<TQsEventHandlerThread>(this);
  Thread->StartThread();
}

TQsAsyncEventProcessor::~TQsAsyncEventProcessor() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Terminated = true;
    Changed.notify_all();
  }
  // A worker waiting for this (pump) thread to run its request can only
  // finish if this thread keeps pumping.
  if (TQsMainThread::IsPumpThread())
    TQsMainThread::PumpUntil([this] { return WorkerDone.load(std::memory_order_acquire); });
  Thread.reset();  // joins
}

bool TQsAsyncEventProcessor::WaitForWork() {
  std::unique_lock<std::mutex> guard(Lock);
  Changed.wait(guard, [this] { return Terminated || (!Queue.empty() && CurrentSerial == 0); });
  return !Terminated;
}

void TQsAsyncEventProcessor::Post(TQsAsyncProc proc, void* data) {
  if (proc == nullptr) return;
  const TQsAsyncRequest request{proc, data};
  std::lock_guard<std::mutex> guard(Lock);
  if (std::find(Queue.begin(), Queue.end(), request) != Queue.end()) return;  // already queued
  if (Queue.size() == Queue.capacity()) Queue.reserve(Queue.capacity() * 2);
  Queue.push_back(request);
  Changed.notify_all();
}

void TQsAsyncEventProcessor::Remove(TQsAsyncProc proc, void* data) {
  const TQsAsyncRequest request{proc, data};
  // Asked before the lock: the hand-over's lock is never taken under it.
  const bool onPump = TQsMainThread::IsPumpThread();
  std::unique_lock<std::mutex> guard(Lock);
  auto it = std::find(Queue.begin(), Queue.end(), request);
  if (it != Queue.end()) Queue.erase(it);
  if (CurrentSerial == 0 || !(Current == request)) return;
  if (CurrentState == rsWaiting) {
    // Taken from the queue (perhaps waiting for the main thread) but not
    // started: it will not start now, and nobody has to wait for it.
    CurrentState = rsWithdrawn;
    return;
  }
  if (CurrentState != rsRunning) return;                    // over already
  if (CurrentThread == std::this_thread::get_id()) return;  // removing itself
  const std::uint64_t serial = CurrentSerial;
  if (onPump) {
    // The running request may itself hand work to this thread and wait for
    // it: keep serving hand-overs until the run is over.
    guard.unlock();
    TQsMainThread::PumpUntil([&] { return CurrentSerial.load() != serial; });
    return;
  }
  Changed.wait(guard, [&] { return CurrentSerial != serial; });  // the lock is free meanwhile
}

void TQsAsyncEventProcessor::RunRequest(std::uint64_t serial, const TQsAsyncRequest& request) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (CurrentSerial != serial || CurrentState != rsWaiting) return;
    CurrentState = rsRunning;
    CurrentThread = std::this_thread::get_id();
  }
  try {
    request.Proc(request.Data);
  } catch (const std::exception& e) {
    HandleAsyncException(e);
  } catch (...) {
    HandleAsyncException(Exception("Unknown exception"));
  }
  std::lock_guard<std::mutex> guard(Lock);
  CurrentState = rsDone;
}

bool TQsAsyncEventProcessor::ProcessNext(bool throughMainThread) {
  TQsAsyncRequest request;
  std::uint64_t serial;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (Queue.empty() || CurrentSerial != 0) return false;  // one request at a time
    request = Queue.front();
    Queue.erase(Queue.begin());
    Current = request;
    serial = CurrentSerial = ++NextSerial;
    CurrentThread = std::thread::id();
    CurrentState = rsWaiting;
  }
  try {
    if (throughMainThread) TQsMainThread::Synchronize([&] { RunRequest(serial, request); });
    else RunRequest(serial, request);
  } catch (const std::exception& e) {
    HandleAsyncException(e);
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    Current = TQsAsyncRequest();
    CurrentSerial = 0;
    CurrentThread = std::thread::id();
    CurrentState = rsWaiting;
    Changed.notify_all();
  }
  TQsMainThread::Wake();  // a pump waiting in Remove re-tests
  return true;
}

void TQsAsyncEventProcessor::ProcessAll() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (Processing) return;
    Processing = true;
  }
  struct TReset {
    TQsAsyncEventProcessor* Self;
    ~TReset() {
      std::lock_guard<std::mutex> guard(Self->Lock);
      Self->Processing = false;
    }
  } reset{this};
  while (ProcessNext(false)) {
  }
}

int TQsAsyncEventProcessor::GetCount() {
  std::lock_guard<std::mutex> guard(Lock);
  return static_cast<int>(Queue.size());
}

bool TQsAsyncEventProcessor::IsProcessing() {
  std::lock_guard<std::mutex> guard(Lock);
  return Processing;
}

bool TQsAsyncEventProcessor::IsRunningOnThisThread() {
  std::lock_guard<std::mutex> guard(Lock);
  return CurrentSerial != 0 && CurrentState == rsRunning && CurrentThread == std::this_thread::get_id();
}

// ---- The process-wide processor and pending events ----

namespace {

// The processor's owner, guarded by StartLock: made on the first
// asynchronous delivery (its thread never starts at load), freed by
// FreeAsyncEventProcessor or the module's finalisation. Running publishes
// it to the posting and withdrawing callers, which take no lock.
std::mutex StartLock;
std::unique_ptr<TQsAsyncEventProcessor> Processor;
std::atomic<TQsAsyncEventProcessor*> Running{nullptr};

struct TPendingEvents {
  std::mutex Lock;
  std::vector<std::unique_ptr<TQsAsyncEvent>> Items;
};

TPendingEvents& PendingEvents() {
  static TPendingEvents pending;
  return pending;
}

// Takes an event out of the pending list; nullptr when it is not there.
std::unique_ptr<TQsAsyncEvent> TakePending(TQsAsyncEvent* event) {
  TPendingEvents& pending = PendingEvents();
  std::lock_guard<std::mutex> guard(pending.Lock);
  for (auto it = pending.Items.begin(); it != pending.Items.end(); ++it) {
    if (it->get() == event) {
      std::unique_ptr<TQsAsyncEvent> owned = std::move(*it);
      pending.Items.erase(it);
      return owned;
    }
  }
  return nullptr;
}

// The request behind an asynchronous dispatch: runs the event, then frees
// it (also when it failed; the failure goes on to the processor's report).
void DispatchRoutine(void* data) {
  auto* event = static_cast<TQsAsyncEvent*>(data);
  struct TFree {
    TQsAsyncEvent* Event;
    ~TFree() { TakePending(Event); }  // freed outside the list's lock
  } free{event};
  event->Execute();
}

}  // namespace

void StartAsyncEventProcessor() {
  if (Running.load(std::memory_order_acquire) != nullptr) return;
  std::lock_guard<std::mutex> guard(StartLock);
  if (Processor) return;
  Processor = std::make_unique<TQsAsyncEventProcessor>();
  Running.store(Processor.get(), std::memory_order_release);
}

void PostAsyncEvent(TQsAsyncProc proc, void* data) {
  TQsAsyncEventProcessor* processor = Running.load(std::memory_order_acquire);
  if (processor == nullptr) throw Exception(SAsyncEventProcessorNotStarted);
  processor->Post(proc, data);
}

void RemoveAsyncEvent(TQsAsyncProc proc, void* data) {
  TQsAsyncEventProcessor* processor = Running.load(std::memory_order_acquire);
  if (processor != nullptr) processor->Remove(proc, data);
}

void FreeAsyncEventProcessor() {
  std::unique_ptr<TQsAsyncEventProcessor> processor;
  {
    std::lock_guard<std::mutex> guard(StartLock);
    if (!Processor) return;
    if (Processor->IsRunningOnThisThread())
      throw EInvalidOperation("The async event processor cannot be freed from one of its requests");
    Running.store(nullptr, std::memory_order_release);
    processor = std::move(Processor);
  }
  processor.reset();  // stops and joins the worker outside the start lock
}

TQsAsyncEventProcessor* GetAsyncEventProcessor() { return Running.load(std::memory_order_acquire); }

// ---- TQsAsyncEvent ----

TQsAsyncEvent::~TQsAsyncEvent() {
  if (CallMode == ecAsynchronous) RemoveAsyncEvent(&DispatchRoutine, this);
}

void DispatchAsyncEvent(std::unique_ptr<TQsAsyncEvent> event, TQsEventCallMode mode) {
  if (!event) return;
  event->CallMode = mode;
  switch (mode) {
    case ecAsynchronous: {
      StartAsyncEventProcessor();
      TQsAsyncEvent* raw = event.get();
      {
        TPendingEvents& pending = PendingEvents();
        std::lock_guard<std::mutex> guard(pending.Lock);
        pending.Items.push_back(std::move(event));
      }
      try {
        PostAsyncEvent(&DispatchRoutine, raw);
      } catch (...) {
        TakePending(raw);
        throw;
      }
      return;
    }
    case ecSynchronous:
      TQsMainThread::Synchronize([&] { event->Execute(); });
      return;
    case ecDirectly:
      event->Execute();
      return;
  }
  event->CallMode = ecDirectly;  // nothing was queued for it
  throw EQsError(seInternalError);
}

int GetPendingAsyncEventCount() {
  TPendingEvents& pending = PendingEvents();
  std::lock_guard<std::mutex> guard(pending.Lock);
  return static_cast<int>(pending.Items.size());
}

// ---- TQsIntervalThread ----

TQsIntervalThread::TQsIntervalThread() { StartThread(); }

TQsIntervalThread::~TQsIntervalThread() {
  Terminate();
  {
    std::lock_guard<std::mutex> guard(Lock);
    Enabled = false;
  }
  WakeEvent.SetEvent();
  WaitFor();
}

bool TQsIntervalThread::GetEnabled() {
  std::lock_guard<std::mutex> guard(Lock);
  return Enabled;
}

void TQsIntervalThread::SetEnabled(bool value) {
  std::lock_guard<std::mutex> guard(Lock);
  if (Enabled == value) return;
  Enabled = value;
  WakeIfReady();
}

std::int32_t TQsIntervalThread::GetInterval() {
  std::lock_guard<std::mutex> guard(Lock);
  return Interval;
}

void TQsIntervalThread::SetInterval(std::int32_t value) {
  std::lock_guard<std::mutex> guard(Lock);
  if (Interval == value) return;
  Interval = value;
  WakeIfReady();
}

TQsTimerEvent TQsIntervalThread::GetOnTimer() {
  std::lock_guard<std::mutex> guard(Lock);
  return OnTimer;
}

void TQsIntervalThread::SetOnTimer(TQsTimerEvent value) {
  std::lock_guard<std::mutex> guard(Lock);
  // std::function has no equality: any assignment counts as a change.
  OnTimer = std::move(value);
  WakeIfReady();
}

void TQsIntervalThread::WakeIfReady() {
  if (IsReady()) WakeEvent.SetEvent();
}

void TQsIntervalThread::Execute() {
  while (!Terminated()) {
    bool ready;
    std::int32_t interval;
    {
      std::lock_guard<std::mutex> guard(Lock);
      ready = IsReady();
      interval = Interval;
    }
    const TWaitResult waited = WakeEvent.WaitFor(ready ? static_cast<std::uint32_t>(interval) : INFINITE_WAIT);
    WakeEvent.ResetEvent();  // settings are read again at the top
    if (Terminated()) break;
    if (!ready || waited != TWaitResult::wrTimeout) continue;
    TQsTimerEvent timer;
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Enabled && OnTimer) timer = OnTimer;
    }
    if (!timer) continue;
    try {
      timer(this);
    } catch (const std::exception& e) {
      HandleAsyncException(e);
      return;
    } catch (...) {
      return;
    }
  }
}

// ---- Module ----

namespace QsThread {

namespace {
void Initialize() {}

void Finalize() {
  try {
    FreeAsyncEventProcessor();
  } catch (...) {
    // Finalisation never raises.
  }
  // The worker is gone: no dispatch runs while the events are freed. They
  // are freed outside the list's lock (each one withdraws its request).
  std::vector<std::unique_ptr<TQsAsyncEvent>> rest;
  {
    TPendingEvents& pending = PendingEvents();
    std::lock_guard<std::mutex> guard(pending.Lock);
    rest.swap(pending.Items);
  }
  rest.clear();
  TQsMainThread::ClearPumpThread();
}
}  // namespace

TModuleEntry ModuleEntry() { return {"QsThread", &Initialize, &Finalize}; }

}  // namespace QsThread
