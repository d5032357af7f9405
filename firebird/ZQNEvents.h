// Database events of the Firebird layer.
//
// TGDSAlerter listens for named events posted on the server (POST_EVENT)
// and reports each event that fired with the number of times it fired; it
// also posts an event itself. Listening is done by TGDSAlerterThread
// objects, one per group of at most 15 names, with the client's
// asynchronous event calls; the client calls EventCallback on a thread of
// its own, which only copies the event result and wakes the waiting thread.
//
// Guarantees:
// - Names are kept exactly as given: only an exact repeat of a name is
//   dropped (event names are case-sensitive on the server).
// - Listening never stops in silence. Any failure of an event thread (a
//   failing client call, a lost attachment, a handler that raises) ends
//   listening with the error kept by the alerter (GetError, CheckError) and
//   handed to OnError; IsActive answers false from then on. A lost
//   attachment is noticed even when no event arrives: a waiting thread
//   checks its attachment every CheckInterval milliseconds.
// - No event lock is held while application handlers run. Handlers of one
//   alerter run one at a time on its event threads.
// - What waits on the network waits under the lock of its own connection's
//   attachment only: an event thread whose link stopped answering holds up
//   its own connection's detach and its own alerters' Stop, never another
//   connection's calls, event threads or alerters.
// - The client's callback reaches a thread only through a registry of live
//   threads taken under the event-buffer lock, so a late callback after a
//   cancel, a stop or a lost link never writes into freed memory.
// - Stop ends and joins every thread; it may not be called from a handler
//   of the same alerter (that is refused with an error, not a hang).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/JWAlerter.h"
#include "firebird/ZQNCall.h"
#include "rtl/Exceptions.h"
#include "rtl/Sync.h"

class TGDSAlerter;
class TGDSConnection;

// The layer's event handler: the event name and how often it fired.
using TGDSEventCountEvent = std::function<void(const std::string& eventName, int count)>;
// Called once when listening ends with an error.
using TGDSAlerterErrorEvent = std::function<void(const Exception& error)>;

// One event thread: serves the names GroupIndex * 15 .. GroupIndex * 15 + 14
// of its alerter. Created by the alerter's Start, started by its constructor
// with a 4 MiB stack.
class TGDSAlerterThread {
 public:
  static constexpr int MaxGroupNames = 15;
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // names: the names of this group (at most 15), copied.
  TGDSAlerterThread(TGDSAlerter& alerter, int groupIndex, std::vector<std::string> names);
  // Terminates, waits for the thread, cancels a wait still queued and frees
  // the client buffers.
  ~TGDSAlerterThread();
  TGDSAlerterThread(const TGDSAlerterThread&) = delete;
  TGDSAlerterThread& operator=(const TGDSAlerterThread&) = delete;

  // Marks the thread terminated, cancels its wait and wakes it. Safe from
  // any thread, also more than once.
  void TerminateAndWake();
  bool Terminated() const { return FTerminated; }
  // Waits until the thread has ended; nothing on the thread itself.
  void WaitFor();
  bool IsCurrentThread() const;

  int GetGroupIndex() const { return GroupIndex; }
  // The thread has taken the base counts: posts from now on are reported.
  bool IsListening() const { return Listening; }
  const std::vector<std::string>& GetNames() const { return Names; }

  // The routine given to isc_que_events; arg is the thread's registry key.
  static void EventCallback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) noexcept;
  // The body of EventCallback, which may raise.
  static void DeliverEvent(void* arg, ISC_USHORT length, const ISC_UCHAR* updated);

 private:
  struct TFiredEvent {
    std::string Name;
    int Count;
  };

  static void* ThreadProc(void* arg);
  // The thread body: queue, wait, count, report, queue again.
  void Execute();
  void AllocEventBlock();
  void QueueEvents();
  // Reads the counts since the last call; the events that fired go to fired.
  void CountEvents(std::vector<TFiredEvent>& fired);
  void CancelEvents();
  // Asks the server about the attachment, so that a lost link is noticed.
  void ProbeConnection();
  // Nothing for a result below 1; else the connection's status check.
  void CheckStatus(ISC_STATUS result);

  TGDSAlerter& Alerter;
  TGDSConnection* Connection;
  TGDS* GDS;
  std::vector<std::string> Names;
  int GroupIndex;
  TISCStatusVector StatusVector = {};
  ISC_ULONG Counts[MaxGroupNames] = {};
  // Client buffers: written under the attachment lock of the connection;
  // freed under that lock and the event-buffer lock.
  ISC_UCHAR* EventBuffer = nullptr;
  ISC_LONG EventBufferLength = 0;
  ISC_UCHAR* ResultBuffer = nullptr;
  ISC_LONG EventID = 0;
  bool FirstCount = true;
  // Set by the callback when it brought counts (not on a bare wake-up).
  std::atomic<bool> CountsArrived{false};
  std::atomic<bool> Listening{false};
  std::uint64_t CallbackKey = 0;
  TEvent Signal{false, false};
  std::atomic<bool> FTerminated{false};
  pthread_t Handle{};
  std::mutex JoinLock;
  bool Joined = false;
};

class TGDSAlerter : public TJWAlerter {
 public:
  // Longest accepted event name plus one.
  static constexpr int MaxEventNameLength = 64;
  // Default of CheckInterval (milliseconds).
  static constexpr std::uint32_t DefaultCheckInterval = 5000;

  TGDSAlerter();
  // Stops (errors are dropped).
  ~TGDSAlerter() override;

  // Posts the event through the connection on the alerter's transaction
  // (Firebird 2 or later); it reaches listeners when that transaction
  // commits.
  void SendEvent(const std::string& eventName) override;
  // Cleans the names and starts one thread per group of 15; nothing when
  // listening already. After a failure it first stops the ended threads.
  void Start() override;
  // Ends and frees every thread; nothing when not active.
  void Stop() override;
  // Listening: started and not ended by an error.
  bool IsActive() override;

  // The error that ended listening (null while none).
  std::unique_ptr<Exception> GetError() const;
  // Raises the error that ended listening, with its class; nothing if none.
  void CheckError() const;

  // How long a thread waits for an event before it checks its attachment
  // (milliseconds; INFINITE_WAIT never checks). Read when threads start.
  void SetCheckInterval(std::uint32_t value) { CheckInterval = value; }
  std::uint32_t GetCheckInterval() const { return CheckInterval; }

  // Waits until every thread has taken its base counts, so that events
  // posted from then on are reported; false after timeoutMs milliseconds,
  // or at once when not listening.
  bool WaitForListening(std::uint32_t timeoutMs);

  // The threads running now (for inspection).
  int ThreadCount() const;
  std::vector<std::vector<std::string>> ThreadGroups() const;

  // The connection as a Firebird connection (null when none or another).
  TGDSConnection* GetGDSConnection() const;

  TGDSEventCountEvent OnEventCount;
  TGDSAlerterErrorEvent OnError;

  // Checks and cleans a name list in place as Start does: blank names go,
  // a name of 64 or more characters (trimmed) raises, an exact repeat of an
  // earlier name goes.
  static void CleanEventNames(std::vector<std::string>& names);

 protected:
  // The core handler with the name, then OnEventCount with name and count.
  virtual void DoEvent(const std::string& eventName, int count);

 private:
  friend class TGDSAlerterThread;

  // Runs DoEvent with the handler lock held.
  void ReportEvent(const std::string& eventName, int count);
  // Keeps the first error, ends the other threads and calls OnError.
  void ThreadFailed(TGDSAlerterThread& thread, const Exception& error);

  // Guards Threads, Error and Failed.
  mutable TCriticalSection StateLock;
  // Handlers of this alerter run one at a time.
  TCriticalSection HandlerLock;
  // The threads' status checks on the connection run one at a time
  // (TGDSAlerterThread::CheckStatus); taken with none of the other locks.
  TCriticalSection StatusCheckLock;
  std::vector<std::unique_ptr<TGDSAlerterThread>> Threads;
  std::unique_ptr<Exception> Error;
  bool Failed = false;
  std::uint32_t CheckInterval = DefaultCheckInterval;
};

namespace ZQNEvents {

// Start-up entry: creates the registry of live event threads; shut-down
// frees it.
void Initialize();
void Finalize();
// Live event threads in the registry (for tests).
int RegisteredThreadCount();

}  // namespace ZQNEvents
