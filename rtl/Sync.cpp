// Event implementation on std::condition_variable.
#include "rtl/Sync.h"

void TEvent::SetEvent() {
  // Notify while holding the mutex: a waiter that wakes may destroy the
  // event at once, so nothing here may touch it after the lock is released.
  std::lock_guard<std::mutex> g(Mutex);
  Signaled = true;
  if (ManualReset) Cond.notify_all(); else Cond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(Mutex);
  Signaled = false;
}

bool TEvent::IsSet() {
  std::lock_guard<std::mutex> g(Mutex);
  return Signaled;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(Mutex);
  auto ready = [this] { return Signaled; };
  if (timeoutMs == INFINITE_WAIT) {
    Cond.wait(g, ready);
  } else if (!Cond.wait_for(g, std::chrono::milliseconds(timeoutMs), ready)) {
    return TWaitResult::wrTimeout;
  }
  if (!ManualReset) Signaled = false;
  return TWaitResult::wrSignaled;
}
