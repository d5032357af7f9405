// Locks and events.
//
// TCriticalSection is re-entrant: the thread that holds it may enter again
// and must leave as often as it entered. TEvent is a manual- or auto-reset
// event built on a condition variable. TLock is the scope guard for both
// kinds of lock; prefer it over explicit Enter/Leave pairs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TCriticalSection {
 public:
  void Enter() { Mutex.lock(); }
  bool TryEnter() { return Mutex.try_lock(); }
  void Leave() { Mutex.unlock(); }
  // Standard Lockable names, so std::lock_guard / std::unique_lock work.
  void lock() { Mutex.lock(); }
  bool try_lock() { return Mutex.try_lock(); }
  void unlock() { Mutex.unlock(); }

 private:
  std::recursive_mutex Mutex;
};

using TLock = std::lock_guard<TCriticalSection>;

enum class TWaitResult { wrSignaled, wrTimeout };

// Infinite wait for TEvent::WaitFor.
constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : ManualReset(manualReset), Signaled(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Waits until signalled or until the timeout (milliseconds) passes. An
  // auto-reset event is reset by the wait that sees it signalled.
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE_WAIT);
  bool IsSet();

 private:
  std::mutex Mutex;
  std::condition_variable Cond;
  bool ManualReset;
  bool Signaled;
};
