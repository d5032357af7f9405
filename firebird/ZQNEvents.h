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
// - No process-wide or attachment lock is held while application handlers
//   run (only the thread's OwnerLock and the alerter's HandlerLock).
//   Handlers of one alerter run one at a time on its event threads.
// - What waits on the network waits under the lock of its own connection's
//   attachment only: an event thread whose link stopped answering holds up
//   its own connection's detach, never another connection's calls, event
//   threads or alerters.
// - Start and Stop never wait on the network. Start only starts threads;
//   Stop ends them and waits at most StopWait milliseconds for them to end
//   (an event thread ends by cancelling its wait on the server, one round
//   trip). A thread still running then (its link does not answer) is let
//   go of: Stop returns, and the thread ends by itself when its client call
//   returns (the link answers again or is closed) without touching the
//   alerter or its handlers again, and the connection only through the
//   attachment link while the connection lives (the cancel of its wait).
//   The connection's detach waits for that call. Stop waits for a handler
//   that runs (application code) without a bound; no handler or OnError
//   runs after it returns.
// - The client's callback reaches a thread only through a registry of live
//   threads taken under the event-buffer lock, so a late callback after a
//   cancel, a stop, a lost link or a thread let go of never writes into
//   freed memory.
// - Stop may not be called from a handler of the same alerter (that is
//   refused with an error, not a hang). The layer's shut-down waits for the
//   threads let go of.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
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
struct TGDSAttachmentLink;

// The layer's event handler: the event name and how often it fired.
using TGDSEventCountEvent = std::function<void(const std::string& eventName, int count)>;
// Called once when listening ends with an error.
using TGDSAlerterErrorEvent = std::function<void(const Exception& error)>;

// One event thread: serves the names GroupIndex * 15 .. GroupIndex * 15 + 14
// of its alerter, with a 4 MiB stack. Made and started by Create; owned
// together by its alerter and by the running thread, so that a thread its
// alerter let go of frees itself when it ends.
class TGDSAlerterThread {
 public:
  static constexpr int MaxGroupNames = 15;
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // A started thread for the names (at most 15, copied) of the alerter's
  // connection; raises when the alerter has no connection or the thread
  // cannot be made.
  static std::shared_ptr<TGDSAlerterThread> Create(TGDSAlerter& alerter, int groupIndex,
                                                   std::vector<std::string> names);
  // Unregisters the thread and frees the client buffers left; runs once
  // the thread has ended (joined by Finish, or on the thread itself).
  ~TGDSAlerterThread();
  TGDSAlerterThread(const TGDSAlerterThread&) = delete;
  TGDSAlerterThread& operator=(const TGDSAlerterThread&) = delete;

  // Marks the thread terminated and wakes it; it then cancels its wait on
  // the server and ends. No client call: safe from any thread, also more
  // than once.
  void TerminateAndWake();
  bool Terminated() const { return FTerminated; }
  // Waits until the thread has ended, at most until deadline, and joins it;
  // a thread still running then is let go of (see the head comment). Once,
  // by the alerter's Stop, after TerminateAndWake; never on the thread.
  void Finish(std::chrono::steady_clock::time_point deadline);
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

  TGDSAlerterThread(TGDSAlerter& alerter, int groupIndex, std::vector<std::string> names);
  static void* ThreadProc(void* arg);
  // The thread body: queue, wait, count, report, queue again; at the end
  // the cancel of its wait.
  void Execute();
  void AllocEventBlock();
  void QueueEvents();
  // Reads the counts since the last call; the events that fired go to fired.
  void CountEvents(std::vector<TFiredEvent>& fired);
  // Cancels the queued wait when the attachment it was queued on is still
  // there, then frees the client buffers.
  void CancelEvents();
  void FreeBuffers();
  // Asks the server about the attachment, so that a lost link is noticed.
  void ProbeConnection();
  // Nothing for a result below 1, or once let go of; else the connection's
  // status check.
  void CheckStatus(ISC_STATUS result);
  // Reports to the alerter while it holds this thread; false once let go
  // of or terminated.
  bool Report(const TFiredEvent& event);
  // Hands the error that ended the thread to the alerter while it holds it.
  void Fail(const Exception& error);

  // Guards Owner: taken around every use of the alerter (handlers, the
  // error report, the connection's status check) and by Finish when it
  // lets the thread go; never around a client call.
  std::mutex OwnerLock;
  // The alerter; null once it let go of the thread.
  TGDSAlerter* Owner;
  // The alerter's connection: its status check, used under OwnerLock
  // while Owner is set. Calls on the attachment go through Link.
  TGDSConnection* Connection;
  std::shared_ptr<TGDSAttachmentLink> Link;
  TGDS* GDS;
  std::vector<std::string> Names;
  int GroupIndex;
  std::uint32_t CheckInterval;
  TISCStatusVector StatusVector = {};
  ISC_ULONG Counts[MaxGroupNames] = {};
  // Client buffers: written by the thread (the callback copies into
  // ResultBuffer under the event-buffer lock); freed under that lock.
  ISC_UCHAR* EventBuffer = nullptr;
  ISC_LONG EventBufferLength = 0;
  ISC_UCHAR* ResultBuffer = nullptr;
  ISC_LONG EventID = 0;
  // A wait is queued, on the attachment of Link's detach count QueuedOn.
  bool Queued = false;
  std::uint64_t QueuedOn = 0;
  bool FirstCount = true;
  // Set by the callback when it brought counts (not on a bare wake-up).
  std::atomic<bool> CountsArrived{false};
  std::atomic<bool> Listening{false};
  std::uint64_t CallbackKey = 0;
  TEvent Signal{false, false};
  // Set by the thread as its last use of the alerter's share of it.
  TEvent Ended{true, false};
  std::atomic<bool> FTerminated{false};
  pthread_t Handle{};
  bool Started = false;
};

class TGDSAlerter : public TJWAlerter {
 public:
  // Longest accepted event name plus one.
  static constexpr int MaxEventNameLength = 64;
  // Default of CheckInterval (milliseconds).
  static constexpr std::uint32_t DefaultCheckInterval = 5000;
  // How long Stop waits for its threads to end before it lets go of those
  // still waiting on their link (milliseconds).
  static constexpr std::uint32_t StopWait = 2000;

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
  // Ends every thread and frees it, or lets it go when its link does not
  // answer within StopWait; nothing when not active.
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
  // (TGDSAlerterThread::CheckStatus).
  TCriticalSection StatusCheckLock;
  std::vector<std::shared_ptr<TGDSAlerterThread>> Threads;
  std::unique_ptr<Exception> Error;
  bool Failed = false;
  std::uint32_t CheckInterval = DefaultCheckInterval;
};

namespace ZQNEvents {

// Start-up entry: creates the registry of live event threads; shut-down
// waits for the threads alerters let go of (they end with their links) and
// frees it.
void Initialize();
void Finalize();
// Live event threads in the registry, threads let go of included (for
// tests).
int RegisteredThreadCount();

}  // namespace ZQNEvents
