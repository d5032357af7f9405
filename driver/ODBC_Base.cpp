// Handle objects: registry, child tree and diagnostic records.
#include "driver/ODBC_Base.h"

#include <algorithm>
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

TODBCObject::TODBCObject(TODBCObject* owner, SQLSMALLINT handleKind) : HandleKind(handleKind), Owner(owner) {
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

TODBCObject* TODBCObject::CountingOwner() const {
  return HandleKind == SQL_HANDLE_STMT || HandleKind == SQL_HANDLE_DESC ? Owner : nullptr;
}

bool TODBCObject::Enter() noexcept {
  // The owner first: a connection closed to its children (or being freed)
  // keeps them out before any of them is counted.
  TODBCObject* owner = CountingOwner();
  if (owner != nullptr) {
    const std::uint32_t seen = owner->Inside.fetch_add(1, std::memory_order_acq_rel);
    if ((seen & (FreeingMark | ChildrenOutMark)) != 0) {
      owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
  }
  const std::uint32_t seen = Inside.fetch_add(1, std::memory_order_acq_rel);
  if ((seen & FreeingMark) != 0) {
    Inside.fetch_sub(1, std::memory_order_acq_rel);
    if (owner != nullptr) owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  return true;
}

void TODBCObject::LeaveHandle() noexcept {
  TODBCObject* owner = CountingOwner();
  Inside.fetch_sub(1, std::memory_order_acq_rel);
  if (owner != nullptr) owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
}

bool TODBCObject::CloseToChildren() noexcept {
  std::uint32_t expected = 1;
  return Inside.compare_exchange_strong(expected, ChildrenOutMark | 1, std::memory_order_acq_rel);
}

void TODBCObject::ReopenToChildren() noexcept { Inside.fetch_and(~ChildrenOutMark, std::memory_order_acq_rel); }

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

TODBCObject::TFreeResult TODBCObject::FreeHandle(TODBCObject* object) {
  THandleList* list = ODBC_Base::HandleList();
  if (object == nullptr || list == nullptr) return TFreeResult::NotFound;
  // Only the caller's own entry may be inside; from here on no check finds
  // the handle (Enter refuses it), and the removal below waits for the
  // checks under way.
  std::uint32_t expected = 1;
  if (!object->Inside.compare_exchange_strong(expected, FreeingMark | 1, std::memory_order_acq_rel))
    return (expected & FreeingMark) != 0 ? TFreeResult::NotFound : TFreeResult::Busy;
  TODBCObject* owner = object->CountingOwner();
  if (!list->Remove(object)) return TFreeResult::NotFound;
  Free(object);
  if (owner != nullptr) owner->Inside.fetch_sub(1, std::memory_order_acq_rel);
  return TFreeResult::Freed;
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

void TODBCObject::AddError(std::int64_t row, std::int32_t column, TSQLState state,
                           const std::string& message, std::int32_t nativeError) {
  std::lock_guard<std::mutex> lock(ErrorLock);
  auto position = std::find_if(Errors.begin(), Errors.end(),
                               [state](const TODBCError& record) { return record.State < state; });
  Errors.insert(position, TODBCError{row, column, state, message, nativeError});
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
  PostServerError(state, error.what(), nativeError);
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
  std::lock_guard<std::mutex> lock(ErrorLock);
  if (index < 1 || index > static_cast<int>(Errors.size())) {
    record = TODBCError();
    return false;
  }
  record = Errors[static_cast<std::size_t>(index - 1)];
  if (record.Message.empty())
    record.Message = std::string(ODBCMessagePrefix) + ODBC_Errors::GetSQLStateDefaultText(record.State);
  else
    record.Message = std::string(ODBCMessagePrefix) + GetDbmsPrefix() + record.Message;
  return true;
}

std::string TODBCObject::GetDbmsPrefix() const {
  const TODBCObject* root = this;
  while (root->Owner != nullptr) root = root->Owner;
  if (auto environment = dynamic_cast<const TODBCEnvironment*>(root))
    return "[" + environment->DbmsName() + "]";
  return std::string();
}

TSQLState TODBCObject::GetMaxStateForRow(std::int64_t row) const {
  std::lock_guard<std::mutex> lock(ErrorLock);
  TSQLState result = ssSuccess;
  for (const TODBCError& record : Errors)
    if (record.RowNumber == row && record.State > result) result = record.State;
  return result;
}

