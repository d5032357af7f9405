// Database events of the Firebird layer: the alerter, its event threads and
// the callback the client library calls.
//
// Locks, in the order they may be taken: an alerter's StateLock; a
// thread's OwnerLock (every use of the alerter by the thread: handlers,
// the error report and the connection's status check, which take the
// alerter's StateLock, HandlerLock and StatusCheckLock within it); the
// attachment lock of the thread's connection (every allocation, queue,
// count, check and cancel of an event thread, and the connection's
// detach); then the process-wide event-buffer lock (the callback's copy,
// the registry, and freeing the client buffers). The attachment lock is
// held across client calls that wait on the network, and belongs to one
// connection: a link that stops answering holds that connection's event
// threads and detach, never another connection's. No other of these locks
// is held across a client call that reaches the server, so the alerter's
// Start and Stop never wait on the network: the cancel of a thread's wait
// is the thread's own last call, and Stop lets go of a thread that does
// not end within StopWait. Handlers run under the thread's OwnerLock and
// the alerter's HandlerLock only.
#include "firebird/ZQNEvents.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "access/JWCommand.h"
#include "access/JWParams.h"
#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNShared.h"
#include "memdata/DataTypes.h"
#include "rtl/FormatSettings.h"

namespace {

// Database information item answered by the server: the attachment's ID.
constexpr char isc_info_attachment_id = 22;

// Live event threads by the key handed to the client as callback argument.
// Keys are never reused, so a callback for an ended thread finds nothing.
// Also the pthreads of the threads let go of by their alerters, joined as
// they end (and all of them by the shut-down).
struct TEventThreadRegistry {
  std::unordered_map<std::uint64_t, TGDSAlerterThread*> Threads;
  std::uint64_t NextKey = 1;
  std::vector<pthread_t> LetGo;
};

// Created at start-up, freed at shut-down; guarded by the event-buffer lock.
std::unique_ptr<TEventThreadRegistry> Registry;

// Brackets a client call with the client-library object's hooks.
struct TGDSCallGuard {
  explicit TGDSCallGuard(TGDS* gds) : GDS(gds) { GDS->Lock(); }
  ~TGDSCallGuard() { GDS->Unlock(); }
  TGDSCallGuard(const TGDSCallGuard&) = delete;
  TGDSCallGuard& operator=(const TGDSCallGuard&) = delete;
  TGDS* GDS;
};

std::uint64_t RegisterThread(TGDSAlerterThread* thread) {
  TLock lock(ZQNShared::EventBufferLock());
  if (!Registry) throw Exception("Database events are not initialized");
  const std::uint64_t key = Registry->NextKey++;
  Registry->Threads.emplace(key, thread);
  return key;
}

void UnregisterThread(std::uint64_t key) {
  TLock lock(ZQNShared::EventBufferLock());
  if (Registry) Registry->Threads.erase(key);
}

// Keeps the pthread of a thread let go of until it has ended, and joins
// those that have (their stacks go back); the shut-down joins the rest.
void KeepLetGo(pthread_t handle) {
  TLock lock(ZQNShared::EventBufferLock());
  if (!Registry) return;
  std::vector<pthread_t>& letGo = Registry->LetGo;
  letGo.erase(std::remove_if(letGo.begin(), letGo.end(),
                             [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; }),
              letGo.end());
  letGo.push_back(handle);
}

}  // namespace

// ---- TGDSAlerterThread ----

TGDSAlerterThread::TGDSAlerterThread(TGDSAlerter& alerter, int groupIndex, std::vector<std::string> names)
    : Owner(&alerter),
      Connection(alerter.GetGDSConnection()),
      GDS(Connection != nullptr ? Connection->GetGDS() : nullptr),
      Names(std::move(names)),
      GroupIndex(groupIndex),
      CheckInterval(alerter.GetCheckInterval()) {
  if (Connection == nullptr) throw Exception(RNConsts::sconnectionnotdefined);
  if (GDS == nullptr) throw Exception(RNConsts::sconnectionnotconnected);
  Link = Connection->GetAttachmentLink();
  if (Names.size() > static_cast<std::size_t>(MaxGroupNames)) Names.resize(MaxGroupNames);
  CallbackKey = RegisterThread(this);
}

std::shared_ptr<TGDSAlerterThread> TGDSAlerterThread::Create(TGDSAlerter& alerter, int groupIndex,
                                                             std::vector<std::string> names) {
  std::shared_ptr<TGDSAlerterThread> thread(new TGDSAlerterThread(alerter, groupIndex, std::move(names)));
  // The running thread's share, handed over to ThreadProc.
  auto share = std::make_unique<std::shared_ptr<TGDSAlerterThread>>(thread);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, StackSize);
  const int rc = pthread_create(&thread->Handle, &attr, &TGDSAlerterThread::ThreadProc, share.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw EOSError(FormatStr("Cannot create thread: %s", std::strerror(rc)));
  share.release();
  thread->Started = true;
  return thread;
}

TGDSAlerterThread::~TGDSAlerterThread() {
  // The thread has ended: the buffers are its own, and a callback that
  // comes now finds it no longer registered.
  UnregisterThread(CallbackKey);
  FreeBuffers();
}

void* TGDSAlerterThread::ThreadProc(void* arg) {
  std::unique_ptr<std::shared_ptr<TGDSAlerterThread>> share(static_cast<std::shared_ptr<TGDSAlerterThread>*>(arg));
  try {
    (*share)->Execute();
  } catch (...) {
    // Execute reports its errors; nothing may leave a thread.
  }
  (*share)->Ended.SetEvent();
  // The last share frees the thread here when its alerter let go of it.
  share.reset();
  return nullptr;
}

void TGDSAlerterThread::Finish(std::chrono::steady_clock::time_point deadline) {
  if (!Started || IsCurrentThread()) return;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (Ended.WaitFor(static_cast<std::uint32_t>(std::max<std::int64_t>(0, left.count()))) == TWaitResult::wrTimeout) {
    {
      // Waits for a handler or status check that runs (application code),
      // never for the network: from here on the thread reports nothing.
      std::lock_guard<std::mutex> owner(OwnerLock);
      Owner = nullptr;
    }
    if (!Ended.IsSet()) {
      KeepLetGo(Handle);
      return;
    }
  }
  pthread_join(Handle, nullptr);
}

bool TGDSAlerterThread::IsCurrentThread() const { return Started && pthread_equal(pthread_self(), Handle) != 0; }

void TGDSAlerterThread::TerminateAndWake() {
  FTerminated = true;
  Signal.SetEvent();
}

void TGDSAlerterThread::Execute() {
  std::vector<TFiredEvent> fired;
  try {
    AllocEventBlock();
    QueueEvents();
    while (!Terminated()) {
      if (Signal.WaitFor(CheckInterval) == TWaitResult::wrTimeout) {
        if (!Terminated()) ProbeConnection();
        continue;
      }
      if (Terminated()) break;
      // A wake-up without counts (the client ended the wait) only queues
      // again, which reports a lost link.
      if (CountsArrived.exchange(false)) {
        fired.clear();
        CountEvents(fired);
        for (const TFiredEvent& event : fired)
          if (!Report(event)) break;
      }
      if (!Terminated()) QueueEvents();
    }
  } catch (const Exception& e) {
    Fail(e);
  } catch (const std::exception& e) {
    Fail(Exception(e.what()));
  } catch (...) {
    Fail(Exception("Unknown error in the event thread"));
  }
  // The thread's last client call: no wait of it stays queued. On a link
  // that does not answer this waits with the link (Stop lets go of it).
  try {
    CancelEvents();
  } catch (...) {
  }
}

bool TGDSAlerterThread::Report(const TFiredEvent& event) {
  std::lock_guard<std::mutex> owner(OwnerLock);
  if (Owner == nullptr || Terminated()) return false;
  Owner->ReportEvent(event.Name, event.Count);
  return true;
}

void TGDSAlerterThread::Fail(const Exception& error) {
  std::lock_guard<std::mutex> owner(OwnerLock);
  if (Owner == nullptr || Terminated()) return;
  Owner->ThreadFailed(*this, error);
}

void TGDSAlerterThread::AllocEventBlock() {
  TLock lock(Link->Lock);
  if (Terminated() || Link->Connection == nullptr) return;
  FirstCount = true;
  std::vector<ZQNCall::TClientText> texts;
  texts.reserve(Names.size());
  const bool useUnicode = Link->Connection->GetUseUnicode();
  for (const std::string& name : Names) texts.push_back(ZQNCall::StringToClientText(name, useUnicode));
  const char* p[MaxGroupNames] = {};
  for (std::size_t i = 0; i < texts.size(); ++i) p[i] = texts[i].c_str();
  ISC_UCHAR* eventBuffer = nullptr;
  ISC_UCHAR* resultBuffer = nullptr;
  ISC_LONG length;
  {
    TGDSCallGuard call(GDS);
    length = GDS->isc_event_block(&eventBuffer, &resultBuffer, static_cast<ISC_USHORT>(texts.size()), p[0], p[1],
                                  p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14]);
  }
  {
    // Published under the buffer lock the callback reads them in.
    TLock bufferLock(ZQNShared::EventBufferLock());
    EventBuffer = eventBuffer;
    ResultBuffer = resultBuffer;
    EventBufferLength = length;
  }
  if (eventBuffer == nullptr || resultBuffer == nullptr || length <= 0)
    throw Exception("Cannot allocate the event parameter buffer");
}

void TGDSAlerterThread::QueueEvents() {
  ISC_STATUS result = 0;
  {
    TLock lock(Link->Lock);
    TGDSConnection* connection = Link->Connection;
    if (EventBuffer == nullptr || Terminated() || connection == nullptr) return;
    TGDSCallGuard call(GDS);
    result = GDS->isc_que_events(StatusVector, connection->GetDatabaseHandleCell(), &EventID,
                                 static_cast<short>(EventBufferLength), EventBuffer,
                                 &TGDSAlerterThread::EventCallback, reinterpret_cast<void*>(CallbackKey));
    if (result == 0) {
      Queued = true;
      QueuedOn = Link->Detaches;
    }
  }
  // Checked without the attachment lock: the check may run the connection's
  // lost-connection handler, which is application code.
  CheckStatus(result);
}

void TGDSAlerterThread::EventCallback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) noexcept {
  // The client library calls this on its own thread: nothing may leave it.
  try {
    DeliverEvent(arg, length, updated);
  } catch (...) {
  }
}

void TGDSAlerterThread::DeliverEvent(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) {
  if (arg == nullptr) return;
  TLock lock(ZQNShared::EventBufferLock());
  if (!Registry) return;
  const auto found = Registry->Threads.find(reinterpret_cast<std::uintptr_t>(arg));
  if (found == Registry->Threads.end()) return;
  TGDSAlerterThread* thread = found->second;
  if (updated != nullptr && length > 0 && thread->ResultBuffer != nullptr) {
    // Never more than the result buffer holds.
    const std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(thread->EventBufferLength));
    std::memcpy(thread->ResultBuffer, updated, n);
    thread->CountsArrived = true;
  }
  thread->Signal.SetEvent();
}

void TGDSAlerterThread::CountEvents(std::vector<TFiredEvent>& fired) {
  TLock lock(Link->Lock);
  if (EventBuffer == nullptr) return;
  // The names whose count went down since the last count: the server's
  // counter of such a name began again (its record goes when nobody waits
  // for it), so its posts since then are its new count; the client's
  // difference would wrap round to some four thousand million.
  ISC_ULONG restarted[MaxGroupNames];
  bool wentDown[MaxGroupNames] = {};
  {
    TLock bufferLock(ZQNShared::EventBufferLock());
    const ISC_UCHAR* before = EventBuffer + 1;
    const ISC_UCHAR* after = ResultBuffer + 1;
    const ISC_UCHAR* const end = EventBuffer + EventBufferLength;
    auto counted = [](const ISC_UCHAR* at) {
      return static_cast<ISC_ULONG>(at[0]) | static_cast<ISC_ULONG>(at[1]) << 8 | static_cast<ISC_ULONG>(at[2]) << 16 |
             static_cast<ISC_ULONG>(at[3]) << 24;
    };
    for (std::size_t i = 0; i < Names.size() && before < end; ++i) {
      const std::size_t skip = 1u + *before;
      before += skip;
      after += skip;
      if (before + 4 > end) break;
      restarted[i] = counted(after);
      wentDown[i] = restarted[i] < counted(before);
      before += 4;
      after += 4;
    }
    TGDSCallGuard call(GDS);
    GDS->isc_event_counts(Counts, static_cast<short>(EventBufferLength), EventBuffer, ResultBuffer);
  }
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (wentDown[i]) Counts[i] = restarted[i];
  if (FirstCount) {
    // The first callback after queueing only delivers the current counts.
    FirstCount = false;
    Listening = true;
    return;
  }
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (Counts[i] > 0) fired.push_back({Names[i], static_cast<int>(std::min<ISC_ULONG>(Counts[i], 0x7FFFFFFF))});
}

void TGDSAlerterThread::CancelEvents() {
  {
    TLock lock(Link->Lock);
    TGDSConnection* connection = Link->Connection;
    // A wait queued on an attachment that has gone since went with it.
    if (Queued && connection != nullptr && Link->Detaches == QueuedOn && connection->GetDatabaseHandle() != 0) {
      // A status vector of its own, and the result is not checked: the
      // wait may be gone with the link.
      TISCStatusVector status = {};
      TGDSCallGuard call(GDS);
      GDS->isc_cancel_events(status, connection->GetDatabaseHandleCell(), &EventID);
    }
    Queued = false;
  }
  FreeBuffers();
}

void TGDSAlerterThread::FreeBuffers() {
  TLock bufferLock(ZQNShared::EventBufferLock());
  if (EventBuffer == nullptr && ResultBuffer == nullptr) return;
  GDS->isc_free(reinterpret_cast<ISC_SCHAR*>(EventBuffer));
  GDS->isc_free(reinterpret_cast<ISC_SCHAR*>(ResultBuffer));
  EventBuffer = nullptr;
  ResultBuffer = nullptr;
  EventBufferLength = 0;
}

void TGDSAlerterThread::ProbeConnection() {
  const char item = isc_info_attachment_id;
  char answer[32];
  ISC_STATUS result;
  {
    // Under the attachment's lock, as every other call of an event thread
    // on the attachment: the connection detaches (and clears its handle)
    // under the same lock, and the client library does not survive a
    // request on an attachment it is tearing down on another thread. On a
    // link that stopped answering this waits, holding only this attachment.
    TLock lock(Link->Lock);
    TGDSConnection* connection = Link->Connection;
    if (Terminated() || connection == nullptr) return;
    TGDSCallGuard call(GDS);
    result = GDS->isc_database_info(StatusVector, connection->GetDatabaseHandleCell(), 1, &item,
                                    static_cast<short>(sizeof answer), answer);
  }
  CheckStatus(result);
}

void TGDSAlerterThread::CheckStatus(ISC_STATUS result) {
  if (result < 1) return;
  // The connection's own check marks that connection (and no other) as
  // handling a lost link while its handler runs. The alerter's threads
  // (one per group of names, all on that connection) check one at a time:
  // the check writes the connection's state. A thread let go of checks
  // nothing (the connection may be gone): it is terminated and ends.
  std::lock_guard<std::mutex> owner(OwnerLock);
  if (Owner == nullptr) return;
  TLock lock(Owner->StatusCheckLock);
  Connection->CheckStatus(StatusVector, true);
}

// ---- TGDSAlerter ----

TGDSAlerter::TGDSAlerter() = default;

TGDSAlerter::~TGDSAlerter() {
  try {
    Stop();
  } catch (...) {
  }
}

TGDSConnection* TGDSAlerter::GetGDSConnection() const { return dynamic_cast<TGDSConnection*>(Connection); }

void TGDSAlerter::SendEvent(const std::string& eventName) {
  TGDSConnection* connection = GetGDSConnection();
  if (connection == nullptr) throw Exception(RNConsts::sconnectionnotdefined);
  if (!connection->IsFirebirdServer() || connection->GetMajorServerVersion() < 2)
    throw Exception("Sending events is supported starting with Firebird 2");
  std::unique_ptr<TJWCommand> command = connection->CreateInternalCommand();
  command->SetTransaction(Transaction);
  command->SetSQL("EXECUTE BLOCK (Name VARCHAR(1000) = :Name) AS\r\nBEGIN POST_EVENT Name; END");
  TParamDesc* param = command->GetParams().Items(0);
  param->SetParamType(pdInput);
  if (connection->GetUseUnicode()) {
    const WideString wide = QsFunctions::Utf8Decode(eventName);
    param->SetDataType(dtWideString);
    param->SetSize(static_cast<int>(wide.size()));
    param->SetValue(Variant(wide));
  } else {
    param->SetDataType(dtString);
    param->SetSize(static_cast<int>(eventName.size()));
    param->SetValue(Variant(eventName));
  }
  command->Execute();
}

void TGDSAlerter::CleanEventNames(std::vector<std::string>& names) {
  for (std::size_t i = names.size(); i-- > 0;) {
    const std::string trimmed = TrimStr(names[i]);
    if (trimmed.empty()) {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (QsFunctions::Utf8Decode(trimmed).size() >= static_cast<std::size_t>(MaxEventNameLength))
      throw Exception(FormatStr("Event name is too long. Maximum event name length is %d", MaxEventNameLength));
    // Only an exact repeat goes: the server tells names apart by case.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i))
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TGDSAlerter::Start() {
  bool restart;
  {
    TLock lock(StateLock);
    if (Active && !Failed) return;
    restart = Active;
  }
  if (restart) Stop();  // the threads of a listening that ended with an error
  TGDSConnection* connection = GetGDSConnection();
  if (connection == nullptr) throw Exception(RNConsts::sconnectionnotdefined);
  CleanEventNames(EventNames);
  if (EventNames.empty()) throw Exception("No event names to listen for");
  const int groups = static_cast<int>((EventNames.size() - 1) / TGDSAlerterThread::MaxGroupNames) + 1;
  try {
    TLock lock(StateLock);
    Error.reset();
    Failed = false;
    Active = true;
    for (int g = 0; g < groups; ++g) {
      const auto first = EventNames.begin() + static_cast<std::ptrdiff_t>(g) * TGDSAlerterThread::MaxGroupNames;
      const auto last = g == groups - 1 ? EventNames.end() : first + TGDSAlerterThread::MaxGroupNames;
      Threads.push_back(TGDSAlerterThread::Create(*this, g, std::vector<std::string>(first, last)));
    }
  } catch (...) {
    Stop();  // ends the threads already started (the state lock is free again)
    throw;
  }
}

void TGDSAlerter::Stop() {
  std::vector<std::shared_ptr<TGDSAlerterThread>> threads;
  {
    TLock lock(StateLock);
    if (!Active) return;
    for (const auto& thread : Threads)
      if (thread->IsCurrentThread()) throw Exception("An event handler cannot stop its own alerter");
    Active = false;
    Failed = false;
    for (const auto& thread : Threads) thread->TerminateAndWake();
    threads.swap(Threads);
  }
  // Finished without the state lock (a failing thread may be waiting for
  // it), all within one bound: a thread whose link does not answer is let
  // go of.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopWait);
  for (const auto& thread : threads) thread->Finish(deadline);
  threads.clear();
}

bool TGDSAlerter::IsActive() {
  TLock lock(StateLock);
  return Active && !Failed;
}

std::unique_ptr<Exception> TGDSAlerter::GetError() const {
  TLock lock(StateLock);
  return Error ? Error->Clone() : nullptr;
}

void TGDSAlerter::CheckError() const {
  std::unique_ptr<Exception> error = GetError();
  if (error) error->Raise();
}

bool TGDSAlerter::WaitForListening(std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      TLock lock(StateLock);
      if (!Active || Failed) return false;
      if (std::all_of(Threads.begin(), Threads.end(), [](const auto& t) { return t->IsListening(); })) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int TGDSAlerter::ThreadCount() const {
  TLock lock(StateLock);
  return static_cast<int>(Threads.size());
}

std::vector<std::vector<std::string>> TGDSAlerter::ThreadGroups() const {
  TLock lock(StateLock);
  std::vector<std::vector<std::string>> groups;
  for (const auto& thread : Threads) groups.push_back(thread->GetNames());
  return groups;
}

void TGDSAlerter::DoEvent(const std::string& eventName, int count) {
  if (OnEvent) OnEvent(eventName, Variant());
  if (OnEventCount) OnEventCount(eventName, count);
}

void TGDSAlerter::ReportEvent(const std::string& eventName, int count) {
  TLock lock(HandlerLock);
  DoEvent(eventName, count);
}

void TGDSAlerter::ThreadFailed(TGDSAlerterThread& thread, const Exception& error) {
  {
    TLock lock(StateLock);
    if (!Active || Failed) return;  // stopping, or already reported
    Failed = true;
    Error = error.Clone();
    // The other groups end too: the alerter listens completely or not at all.
    for (const auto& other : Threads)
      if (other.get() != &thread) other->TerminateAndWake();
  }
  TLock lock(HandlerLock);
  if (OnError) {
    try {
      OnError(error);
    } catch (...) {
      // The error is kept for GetError; a failing handler changes nothing.
    }
  }
}

// ---- Start-up ----

namespace ZQNEvents {

void Initialize() {
  TLock lock(ZQNShared::EventBufferLock());
  Registry = std::make_unique<TEventThreadRegistry>();
}

void Finalize() {
  // The threads let go of end with their links (their client calls return
  // when the link answers or is closed); their code and the client-library
  // objects they use stay until then.
  std::vector<pthread_t> letGo;
  {
    TLock lock(ZQNShared::EventBufferLock());
    if (Registry) letGo.swap(Registry->LetGo);
  }
  for (pthread_t thread : letGo) pthread_join(thread, nullptr);
  TLock lock(ZQNShared::EventBufferLock());
  Registry.reset();
}

int RegisteredThreadCount() {
  TLock lock(ZQNShared::EventBufferLock());
  return Registry ? static_cast<int>(Registry->Threads.size()) : 0;
}

}  // namespace ZQNEvents
