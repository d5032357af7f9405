// Handle objects: registry, child tree and diagnostic records.
#include "driver/ODBC_Base.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <thread>

#include "driver/ODBC_Common.h"

namespace {

// Removals from the registry so far; never reset, so a memo of one
// registry never matches another made later.
std::atomic<std::uint64_t> RemovalCount{0};

// The checks on the remembered road under way, counted on one of a few
// counters (a thread always uses the same one), each on its own cache line.
struct alignas(64) TCheckCounter {
  std::atomic<int> Running{0};
};
constexpr std::size_t CheckCounterCount = 16;
TCheckCounter CheckCounters[CheckCounterCount];

// A thread's remembered handle: where it last found it and at which
// removal count. Trivially destructible, so a thread's end runs no code of
// the driver (which may be unloaded by then).
struct THandleMemo {
  const void* Handle = nullptr;
  TODBCObject* Object = nullptr;
  std::uint64_t Removals = 0;
};
thread_local THandleMemo Memo;

TCheckCounter& CounterOf(const THandleMemo& memo) {
  return CheckCounters[(reinterpret_cast<std::uintptr_t>(&memo) >> 6) % CheckCounterCount];
}

// Waits until every check on the remembered road that was counted before
// the removal count changed has ended.
void WaitForRememberedChecks() {
  for (TCheckCounter& counter : CheckCounters)
    while (counter.Running.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

// Handles reopened (or freed while closed) so far, and the threads waiting
// for that to happen (EnterFound): a waiter reads the count, finds its
// handle closed, and sleeps while the count is unchanged; a reopening
// moves the count on and wakes the sleepers. Plain words (the count is the
// futex word), so nothing of them runs at a thread's end or the library's
// unload.
std::atomic<std::uint32_t> Reopenings{0};
std::atomic<int> ReopenWaiters{0};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is a plain 32-bit word");

void WaitForReopening(std::uint32_t seen) noexcept {
  ReopenWaiters.fetch_add(1, std::memory_order_seq_cst);
  if (Reopenings.load(std::memory_order_seq_cst) == seen) {
    // Bounded, so that a lost wake-up costs a retry, never a hang.
    timespec limit{0, 100 * 1000 * 1000};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Reopenings), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
  }
  ReopenWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

void WakeReopenWaiters() noexcept {
  Reopenings.fetch_add(1, std::memory_order_seq_cst);
  if (ReopenWaiters.load(std::memory_order_seq_cst) != 0)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Reopenings), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

// ---- THandleList ----

void THandleList::Add(TODBCObject* object) {
  std::unique_lock<std::shared_mutex> lock(Lock);
  Items.insert(object);
}

bool THandleList::Remove(TODBCObject* object) {
  {
    std::unique_lock<std::shared_mutex> lock(Lock);
    if (Items.erase(object) == 0) return false;
    RemovalCount.fetch_add(1, std::memory_order_seq_cst);
  }
  WaitForRememberedChecks();
  return true;
}

std::uint64_t THandleList::Removals() { return RemovalCount.load(std::memory_order_seq_cst); }

bool THandleList::Contains(const void* handle) const {
  std::shared_lock<std::shared_mutex> lock(Lock);
  return Items.count(static_cast<const TODBCObject*>(handle)) != 0;
}

std::size_t THandleList::Count() const {
  std::shared_lock<std::shared_mutex> lock(Lock);
  return Items.size();
}

namespace ODBC_Base {

namespace {
// Written only by the module's start-up and shut-down. Made on first use
// (during start-up), so it outlives the module shut-down that runs from a
// static object made after it.
std::unique_ptr<THandleList>& TheHandleList() {
  static std::unique_ptr<THandleList> list;
  return list;
}
}  // namespace

void InitHandleList() {
  if (!TheHandleList()) TheHandleList() = std::make_unique<THandleList>();
}

// Handle objects still registered are not freed. Every memo is forgotten.
void DoneHandleList() {
  RemovalCount.fetch_add(1, std::memory_order_seq_cst);
  WaitForRememberedChecks();
  TheHandleList().reset();
}

THandleList* HandleList() { return TheHandleList().get(); }

}  // namespace ODBC_Base

// ---- TODBCObject ----

TODBCObject::TODBCObject(TODBCObject* owner, SQLSMALLINT handleKind)
    : HandleKind(handleKind),
      Owner(owner),
      CountsOn(handleKind == SQL_HANDLE_STMT || handleKind == SQL_HANDLE_DESC ? owner : nullptr) {
  if (Owner != nullptr) {
    TLock lock(Owner->ChildLock);
    Owner->Children.push_back(this);
  }
}

void TODBCObject::Register() {
  TLock lock(ChildLock);
  if (Destroying) return;
  if (!Registered) {
    THandleList* list = ODBC_Base::HandleList();
    if (list == nullptr) return;
    list->Add(this);
    Registered = true;
  }
  for (TODBCObject* child : Children) child->Register();
}

TODBCObject* TODBCObject::CheckRemembered(const void* handle, SQLSMALLINT handleKind, bool clearErrors,
                                          bool enter) {
  THandleMemo& memo = Memo;
  if (memo.Handle != handle) return nullptr;
  // Counted first, then the removal count read (both sequentially
  // consistent): a removal either sees this check counted and waits for
  // it, or has changed the count this check reads.
  TCheckCounter& counter = CounterOf(memo);
  counter.Running.fetch_add(1, std::memory_order_seq_cst);
  struct TUncount {
    TCheckCounter& Counter;
    ~TUncount() { Counter.Running.fetch_sub(1, std::memory_order_release); }
  } uncount{counter};
  if (RemovalCount.load(std::memory_order_seq_cst) != memo.Removals) return nullptr;
  TODBCObject* object = memo.Object;
  if (object->HandleKind != handleKind) return nullptr;
  if (enter && !object->Enter()) return nullptr;
  if (clearErrors) object->ClearErrors();
  return object;
}

[[gnu::always_inline]] inline bool TODBCObject::EnterCounted() noexcept {
  // The handles counted on first, the top one first: a connection closed or
  // claimed keeps every call of its descendants out before any of them is
  // counted on the handle itself.
  TODBCObject* const owner = CountsOn;
  if (owner != nullptr) {
    TODBCObject* const top = owner->CountsOn;
    if (top != nullptr && (top->Inside.fetch_add(1, std::memory_order_acq_rel) & Marks) != 0) {
      top->Inside.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    if ((owner->Inside.fetch_add(1, std::memory_order_acq_rel) & Marks) != 0) {
      owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
      if (top != nullptr) top->Inside.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
  }
  if ((Inside.fetch_add(1, std::memory_order_acq_rel) & Marks) != 0) {
    LeaveHandle();
    return false;
  }
  return true;
}

bool TODBCObject::Enter() noexcept { return EnterCounted(); }

TODBCObject* TODBCObject::EnterRemembered(const void* handle, SQLSMALLINT handleKind) {
  THandleMemo& memo = Memo;
  if (memo.Handle != handle) return nullptr;
  // As CheckRemembered: counted, then the removal count read.
  TCheckCounter& counter = CounterOf(memo);
  counter.Running.fetch_add(1, std::memory_order_seq_cst);
  TODBCObject* object = memo.Object;
  if (RemovalCount.load(std::memory_order_seq_cst) != memo.Removals || object->HandleKind != handleKind ||
      !object->EnterCounted())
    object = nullptr;
  counter.Running.fetch_sub(1, std::memory_order_release);
  return object;
}

std::uint32_t TODBCObject::ChainMarks() const noexcept {
  std::uint32_t marks = Inside.load(std::memory_order_acquire) & Marks;
  for (const TODBCObject* next = CountsOn; next != nullptr; next = next->CountsOn)
    marks |= next->Inside.load(std::memory_order_acquire) & Marks;
  return marks;
}

void TODBCObject::LeaveHandle() noexcept {
  TODBCObject* const owner = CountsOn;
  Inside.fetch_sub(1, std::memory_order_acq_rel);
  if (owner != nullptr) {
    // Read while this call still counts on the owner, which keeps it alive.
    TODBCObject* const top = owner->CountsOn;
    owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
    if (top != nullptr) top->Inside.fetch_sub(1, std::memory_order_acq_rel);
  }
}

TODBCObject* TODBCObject::EnterFound(const void* handle, SQLSMALLINT handleKind) {
  THandleList* list = ODBC_Base::HandleList();
  if (list == nullptr) return nullptr;
  for (;;) {
    const std::uint32_t seen = Reopenings.load(std::memory_order_seq_cst);
    TODBCObject* result = nullptr;
    bool closed = false;
    std::uint32_t marks = 0;
    list->WithHandle(handle, [&](TODBCObject* object) {
      if (object->HandleKind != handleKind) return;
      Remember(handle, object, THandleList::Removals());
      if (object->Enter()) {
        result = object;
        return;
      }
      // Read after the refusal: a mark let go of meanwhile makes a retry.
      marks = object->ChainMarks();
      closed = (marks & FreeingMark) == 0;
    });
    if (!closed) return result;
    if (marks != 0) WaitForReopening(seen);
  }
}

bool TODBCObject::CloseForCall() noexcept {
  std::uint32_t expected = 1;
  return Inside.compare_exchange_strong(expected, ClosedMark | 1, std::memory_order_acq_rel);
}

void TODBCObject::Reopen() noexcept {
  Inside.fetch_and(~ClosedMark, std::memory_order_acq_rel);
  WakeReopenWaiters();
}

void TODBCObject::Remember(const void* handle, TODBCObject* object, std::uint64_t removals) noexcept {
  THandleMemo& memo = Memo;
  memo.Handle = handle;
  memo.Object = object;
  memo.Removals = removals;
}

bool TODBCObject::IsRegistered() const {
  TLock lock(ChildLock);
  return Registered;
}

TODBCObject::~TODBCObject() {
  BeginDestroy();
  ClearErrors();
}

void TODBCObject::Free(TODBCObject* object) {
  if (object == nullptr) return;
  object->Unregister();
  delete object;
}

bool TODBCObject::ClaimForFree(TODBCObject* object) noexcept {
  // Only the caller's own entry may be inside; from here on no check finds
  // the handle (Enter refuses it). Every call of a statement or
  // descriptor counts on its connection, and an implicit descriptor's on
  // its statement, so one test covers them.
  std::uint32_t expected = 1;
  if (object->HandleKind != SQL_HANDLE_ENV)
    return object->Inside.compare_exchange_strong(expected, FreeingMark | 1, std::memory_order_acq_rel);
  // An environment's connections count their calls on themselves only:
  // the environment is closed, then each connection, while none has a
  // call inside; calls that arrive meanwhile wait for the outcome, and a
  // refusal reopens all of them.
  if (!object->Inside.compare_exchange_strong(expected, ClosedMark | 1, std::memory_order_acq_rel)) return false;
  bool idle = true;
  {
    TLock lock(object->ChildLock);
    std::vector<TODBCObject*>& connections = object->Children;
    std::size_t closed = 0;
    for (; closed < connections.size(); ++closed) {
      std::uint32_t none = 0;
      if (!connections[closed]->Inside.compare_exchange_strong(none, ClosedMark, std::memory_order_acq_rel)) break;
    }
    idle = closed == connections.size();
    if (!idle)
      for (std::size_t k = 0; k < closed; ++k) connections[k]->Inside.fetch_and(~ClosedMark, std::memory_order_acq_rel);
  }
  if (!idle) {
    object->Reopen();
    return false;
  }
  object->Inside.fetch_or(FreeingMark, std::memory_order_acq_rel);
  return true;
}

void TODBCObject::FreeClaimed(TODBCObject* object) {
  TODBCObject* const owner = object->CountsOn;
  TODBCObject* const top = owner != nullptr ? owner->CountsOn : nullptr;
  const bool closedChildren = object->HandleKind == SQL_HANDLE_ENV;
  // The removal waits for the checks under way; the handles of the
  // descendants leave the registry before anything is destroyed.
  if (THandleList* list = ODBC_Base::HandleList()) list->Remove(object);
  Free(object);
  if (owner != nullptr) owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
  if (top != nullptr) top->Inside.fetch_sub(1, std::memory_order_acq_rel);
  // Calls that waited on the closed connections find them gone.
  if (closedChildren) WakeReopenWaiters();
}

void TODBCObject::Unregister() {
  TLock lock(ChildLock);
  if (Registered) {
    if (THandleList* list = ODBC_Base::HandleList()) list->Remove(this);
    Registered = false;
  }
  for (TODBCObject* child : Children) child->Unregister();
}

void TODBCObject::BeginDestroy() {
  if (Destroying) return;
  Destroying = true;
  Unregister();
  if (Owner != nullptr) Owner->RemoveChild(this);
  FreeChildren();
}

void TODBCObject::RemoveChild(TODBCObject* child) {
  TLock lock(ChildLock);
  auto found = std::find(Children.begin(), Children.end(), child);
  if (found != Children.end()) Children.erase(found);
}

int TODBCObject::GetChildCount() const {
  TLock lock(ChildLock);
  return static_cast<int>(Children.size());
}

TODBCObject* TODBCObject::GetChild(int index) const {
  TLock lock(ChildLock);
  if (index < 0 || index >= static_cast<int>(Children.size())) return nullptr;
  return Children[static_cast<std::size_t>(index)];
}

const std::vector<TODBCObject*>& TODBCObject::LockChildren() const {
  ChildLock.Enter();
  return Children;
}

void TODBCObject::UnlockChildren() const { ChildLock.Leave(); }

void TODBCObject::FreeChildren() {
  TLock lock(ChildLock);
  while (!Children.empty()) {
    TODBCObject* child = Children.front();
    std::size_t before = Children.size();
    Free(child);
    // A child always removes itself; guard against a subclass that skipped it.
    if (Children.size() == before && !Children.empty() && Children.front() == child)
      Children.erase(Children.begin());
  }
}

namespace {

// Inserts a record before the first record of a lower state, so that the
// records stand in descending state order, equal states in the order they
// came.
void InsertRecord(std::vector<TODBCError>& records, TODBCError&& record) {
  auto position = std::find_if(records.begin(), records.end(),
                               [state = record.State](const TODBCError& other) { return other.State < state; });
  records.insert(position, std::move(record));
}

// A record as SQLGetDiagRec reads it: the message with its prefixes, or
// the state's default text.
void ReadableRecord(const TODBCObject& object, const TODBCError& stored, TODBCError& record) {
  record = stored;
  if (record.Message.empty())
    record.Message = std::string(ODBCMessagePrefix) + ODBC_Errors::GetSQLStateDefaultText(record.State);
  else
    record.Message = std::string(ODBCMessagePrefix) + object.GetDbmsPrefix() + record.Message;
}

}  // namespace

// ---- TCallRecords, TCallDiagnostics ----

void TCallRecords::Insert(TODBCError&& record) {
  const TSQLState state = record.State;
  if (!List) List = std::make_unique<std::vector<TODBCError>>();
  InsertRecord(*List, std::move(record));
  if (state > WorstState) WorstState = state;
}

void TCallDiagnostics::Dismiss() noexcept {
  // Ended with nothing to publish (a Replace with no records would clear).
  if (Role == TRole::Claimed) Object.Claimed.Take();
  Own.Take();
  End = TEnd::ReplaceWhenRecorded;
  Object.EndCall(*this);
}

void TODBCObject::BeginOtherCall(TCallDiagnostics& call) noexcept {
  // A call of this thread already records here (an entry point called
  // within another on the same handle): the inner one records with it.
  if (RecordingThread.load(std::memory_order_relaxed) == call.Thread) {
    call.Role = TCallDiagnostics::TRole::Joined;
    return;
  }
  std::lock_guard<std::mutex> lock(ErrorLock);
  for (TCallDiagnostics* other = Listed; other != nullptr; other = other->NextListed) {
    if (other->Thread == call.Thread) {
      call.Role = TCallDiagnostics::TRole::Joined;
      return;
    }
  }
  call.NextListed = Listed;
  Listed = &call;
  ListedCalls.fetch_add(1, std::memory_order_relaxed);
  call.Role = TCallDiagnostics::TRole::Listed;
}

TCallRecords* TODBCObject::ListedCallOfThisThread() const noexcept {
  const void* self = CallingThread();
  std::lock_guard<std::mutex> lock(ErrorLock);
  for (TCallDiagnostics* call = Listed; call != nullptr; call = call->NextListed)
    if (call->Thread == self) return &call->Own;
  return nullptr;
}

void TODBCObject::EndCall(TCallDiagnostics& call) noexcept {
  using TRole = TCallDiagnostics::TRole;
  const TRole role = call.Role;
  if (role == TRole::Ended) return;
  call.Role = TRole::Ended;
  // A joined call's records were the outer call's all along.
  if (role == TRole::Joined) return;
  TCallRecords& records = role == TRole::Claimed ? Claimed : call.Own;
  const bool recorded = records.Count() != 0;
  const TSQLState worst = records.Worst();
  // The call's list (its records, which become the handle's when it
  // publishes them; the handle's old ones then, freed outside the lock).
  std::unique_ptr<std::vector<TODBCError>> list = records.Take();
  const bool publish = recorded || call.End == TCallDiagnostics::TEnd::Replace;
  // Nothing recorded, nothing to replace: no lock.
  const bool quiet = !publish || (!recorded && ErrorCount.load(std::memory_order_acquire) == 0);
  if (role == TRole::Listed || !quiet) {
    std::lock_guard<std::mutex> lock(ErrorLock);
    if (role == TRole::Listed) {
      for (TCallDiagnostics** link = &Listed; *link != nullptr; link = &(*link)->NextListed) {
        if (*link == &call) {
          *link = call.NextListed;
          break;
        }
      }
      ListedCalls.fetch_sub(1, std::memory_order_relaxed);
    }
    if (publish) {
      if (list) {
        Errors.swap(*list);
      } else {
        std::vector<TODBCError> none;
        Errors.swap(none);
      }
      ErrorCount.store(static_cast<int>(Errors.size()), std::memory_order_release);
      WorstState.store(worst, std::memory_order_release);
    }
  }
  if (role == TRole::Claimed) RecordingThread.store(nullptr, std::memory_order_release);
}

void TODBCObject::AddError(std::int64_t row, std::int32_t column, TSQLState state,
                           const std::string& message, std::int32_t nativeError) {
  if (TCallRecords* call = CallOfThisThread()) {
    call->Insert(TODBCError{row, column, state, message, nativeError});
    return;
  }
  std::lock_guard<std::mutex> lock(ErrorLock);
  InsertRecord(Errors, TODBCError{row, column, state, message, nativeError});
  ErrorCount.store(static_cast<int>(Errors.size()), std::memory_order_release);
  if (state > WorstState.load(std::memory_order_relaxed)) WorstState.store(state, std::memory_order_release);
}

void TODBCObject::PostState(TSQLState state) {
  if (state != ssSuccess) AddError(-1, -1, state, std::string());
}

void TODBCObject::PostError(TSQLState state, const std::string& message) { AddError(-1, -1, state, message); }

TSQLState TODBCObject::PostException(const std::exception& error, TSQLState fallback) {
  std::int32_t nativeError = 0;
  const TSQLState state = ODBC_Errors::ExceptionState(error, fallback, nativeError);
  PostServerError(state, state == ssHY001 ? std::string() : std::string(error.what()), nativeError);
  return state;
}

void TODBCObject::PostServerError(TSQLState state, const std::string& message, std::int32_t nativeError) {
  PostServerError(state, message, nativeError, state == ss08S01);
}

void TODBCObject::PostServerError(TSQLState state, const std::string& message, std::int32_t nativeError,
                                  bool linkLost) {
  AddError(-1, -1, state, message, nativeError);
  if (linkLost) LinkFailed();
}

void TODBCObject::ClearErrorRecords() {
  std::lock_guard<std::mutex> lock(ErrorLock);
  Errors.clear();
  ErrorCount.store(0, std::memory_order_release);
  WorstState.store(ssSuccess, std::memory_order_release);
}

bool TODBCObject::GetError(int index, TODBCError& record) const {
  if (const TCallRecords* call = CallOfThisThread()) {
    if (index < 1 || index > static_cast<int>(call->Count())) {
      record = TODBCError();
      return false;
    }
    ReadableRecord(*this, (*call->Records())[static_cast<std::size_t>(index - 1)], record);
    return true;
  }
  std::lock_guard<std::mutex> lock(ErrorLock);
  if (index < 1 || index > static_cast<int>(Errors.size())) {
    record = TODBCError();
    return false;
  }
  ReadableRecord(*this, Errors[static_cast<std::size_t>(index - 1)], record);
  return true;
}

std::vector<TODBCError> TODBCObject::GetRecords() const {
  if (const TCallRecords* call = CallOfThisThread())
    return call->Records() != nullptr ? *call->Records() : std::vector<TODBCError>();
  std::lock_guard<std::mutex> lock(ErrorLock);
  return Errors;
}

std::string TODBCObject::GetDbmsPrefix() const {
  const TODBCObject* root = this;
  while (root->Owner != nullptr) root = root->Owner;
  if (auto environment = dynamic_cast<const TODBCEnvironment*>(root))
    return "[" + environment->DbmsName() + "]";
  return std::string();
}

TSQLState TODBCObject::GetMaxStateForRow(std::int64_t row) const {
  auto maxOf = [row](const std::vector<TODBCError>& records) {
    TSQLState result = ssSuccess;
    for (const TODBCError& record : records)
      if (record.RowNumber == row && record.State > result) result = record.State;
    return result;
  };
  if (const TCallRecords* call = CallOfThisThread())
    return call->Records() != nullptr ? maxOf(*call->Records()) : ssSuccess;
  std::lock_guard<std::mutex> lock(ErrorLock);
  return maxOf(Errors);
}

