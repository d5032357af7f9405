// The base of every ODBC handle object, its diagnostic records, and the
// process-wide registry of live handles.
//
// A handle value is the address of its TODBCObject and is valid exactly
// while the object is registered. An object is registered only once it is
// whole: the code that makes a handle registers it (with the descendants
// its construction made) after the most derived constructor and the
// object's own set-up have run, so no other thread can find it, check it
// or free it half-built. Handles form a tree: an object is added to its
// owner's children when it is created and frees its own children when it
// is destroyed.
//
// Diagnostic records belong to calls. Each object keeps the records of the
// last call that ended on it (what SQLGetDiagRec reads), sorted by
// descending SQLSTATE ordinal (records of equal state in the order they
// were added), together with the worst state among them. A call running on
// the handle keeps its own records apart (TCallDiagnostics): what it posts
// on the handle and what it reads back on its own thread (the worst state
// that makes its return code, the records of a row) are its records alone,
// whatever other threads' calls on the same handle post meanwhile, and
// when it ends they replace the handle's records. So no call answers with
// another call's failure, and a failure's records are there when its call
// returns.
//
// A handle check is answered in one of two ways. Each thread remembers the
// last handle it found in the registry, with the removal count of the
// registry at that moment; while no handle has left the registry since, the
// same handle is checked against that memo alone (no lock, no lookup).
// Otherwise the registry is searched under its read lock.
//
// Calls inside a handle are counted: an entry point enters the handle in
// the same protected step as its check (EnterHandle) and leaves it when
// the call ends (THandleUse). A call counts on the handles whose freeing
// would free its handle: a statement's and an explicit descriptor's on the
// connection, an implicit descriptor's on its statement and the
// connection. A handle is claimed for freeing only when no other call is
// inside it (ClaimForFree refuses otherwise; an environment, whose
// connections' calls are not counted on it, also when one of its
// connections has a call inside), and once claimed no check finds it. A
// handle can be closed for a call that must run alone (CloseForCall:
// SQLDisconnect, the connects): then no other call is inside it or its
// descendants, and calls arriving there wait (EnterHandle) until it is
// reopened or freed.
//
// Guarantees: the registry lookup, the class test and the (optional)
// clearing of the diagnostics that follow a successful check all happen
// while the registry is locked for reading, or, on the remembered road,
// while the checking thread is counted as checking, and a removal waits
// until no check that began before it is still counted; a handle leaves
// the registry (with all of its descendants) before any destructor runs.
// So a handle check never touches an object that another thread is
// freeing, and a handle freed before the check began is never taken for
// live. A value that is not registered is never dereferenced.
#pragma once

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "driver/ODBC_Errors.h"
#include "rtl/Object.h"
#include "rtl/Sync.h"

// One diagnostic record.
struct TODBCError {
  std::int64_t RowNumber = -1;     // 1-based rowset or parameter row; -1 when none
  std::int32_t ColumnNumber = -1;  // 1-based column or parameter; -1 when none
  TSQLState State = ssSuccess;
  std::string Message;             // as raised; empty: the state's default text
  std::int32_t NativeError = 0;    // the server's error code; 0 when none
};

class TODBCObject;

// The identity of the calling thread: its thread pointer, one load, no call.
inline const void* CallingThread() noexcept { return __builtin_thread_pointer(); }

// The diagnostic records of one call (TCallDiagnostics): nothing is made
// until its first record, so a call that records nothing costs two words
// here. Read and written only by the call's own thread.
class TCallRecords {
 public:
  TSQLState Worst() const { return WorstState; }
  std::size_t Count() const { return List ? List->size() : 0; }
  // The records in descending state order; null while there are none yet.
  const std::vector<TODBCError>* Records() const { return List.get(); }
  // Adds a record before the first of a lower state (equal states in the
  // order they came).
  void Insert(TODBCError&& record);
  void Clear() {
    if (List) List->clear();
    WorstState = ssSuccess;
  }
  // Gives the list away (null when none was made) and starts empty again.
  std::unique_ptr<std::vector<TODBCError>> Take() {
    WorstState = ssSuccess;
    return std::move(List);
  }

 private:
  std::unique_ptr<std::vector<TODBCError>> List;  // made at the first record
  TSQLState WorstState = ssSuccess;
};

// The diagnostic records of one call on a handle, from its start to its
// end (a scope in the entry point, on the calling thread). Meanwhile
// everything the call posts on the handle (PostState, AddError, ...) goes
// to these records, and what the calling thread reads of the handle's
// diagnostics (GetWorstState, GetErrorCount, GetError, GetMaxStateForRow)
// and clears (ClearErrors) are these records; other threads, SQLGetDiagRec
// among them, see the handle's records, those of the last call that ended.
// At the end the call's records become the handle's (Replace), or, with
// ReplaceWhenRecorded, only when the call recorded something (an SQLCancel
// that leaves the last function's records to the thread about to read
// them). Two calls of one thread on one handle at once share the outer
// call's records.
//
// Costs: a call that records nothing builds, fills and publishes nothing.
// A call alone on its handle claims it with one atomic exchange and keeps
// its records in the handle's claimed record set (TCallRecords, whose list
// is made at the first record), read without a lock; at its end it lets
// the claim go, and takes the handle's error lock only when it recorded
// something or the last call left records to replace. A call beside
// another on the same handle keeps its records in the frame, is listed on
// the handle and found under the handle's error lock.
class TCallDiagnostics {
 public:
  enum class TEnd : std::uint8_t { Replace, ReplaceWhenRecorded };
  // (Inline, as the destructor: a call alone on its handle that records
  // nothing costs a few instructions here.)
  explicit inline TCallDiagnostics(TODBCObject& object, TEnd end = TEnd::Replace) noexcept;
  // Ends the call: its records go to the handle as End says.
  inline ~TCallDiagnostics();
  TCallDiagnostics(const TCallDiagnostics&) = delete;
  TCallDiagnostics& operator=(const TCallDiagnostics&) = delete;
  // Ends the call on a handle that is about to be freed: nothing is
  // published, and the handle is not touched after this.
  void Dismiss() noexcept;
  // The handle, the worst state among the call's records and whether it
  // has any (for a call joined to an outer one: the outer call's).
  TODBCObject& Handle() const { return Object; }
  inline TSQLState WorstState() const;
  inline bool Recorded() const;

 private:
  friend class TODBCObject;
  enum class TRole : std::uint8_t { Claimed, Listed, Joined, Ended };

  TODBCObject& Object;
  const void* const Thread;
  TCallRecords Own;               // a listed call's records
  TCallDiagnostics* NextListed;   // the handle's list of other calls (under its error lock); set when listed
  TEnd End;
  TRole Role = TRole::Ended;
};

// The set of live handle objects behind a reader/writer lock.
class THandleList {
 public:
  void Add(TODBCObject* object);
  // False when the object was not registered. A removal counts as a change
  // of the registry for every thread's remembered handle, and it returns
  // only once no remembered-road check that began before it still runs.
  bool Remove(TODBCObject* object);
  bool Contains(const void* handle) const;
  std::size_t Count() const;
  // Runs action(object) under the read lock when handle is registered;
  // false (action not run) otherwise.
  template <class F>
  bool WithHandle(const void* handle, F&& action) const {
    std::shared_lock<std::shared_mutex> lock(Lock);
    auto found = Items.find(static_cast<const TODBCObject*>(handle));
    if (found == Items.end()) return false;
    action(const_cast<TODBCObject*>(*found));
    return true;
  }
  // The number of removals so far (of any registry of the process). Read
  // under the read lock (inside WithHandle) it says which registry state a
  // found handle belongs to.
  static std::uint64_t Removals();

 private:
  mutable std::shared_mutex Lock;
  std::unordered_set<const TODBCObject*> Items;
};

namespace ODBC_Base {

// Start-up and shut-down of the registry (module entry of this unit).
void InitHandleList();
void DoneHandleList();
// The registry; null outside the module's lifetime.
THandleList* HandleList();

}  // namespace ODBC_Base

class TODBCObject : public TObject {
 public:
  // Adds the object to owner's children (when given); it is not registered
  // yet (Register). handleKind: the handle type of the four handle classes
  // (checked by CheckHandle), 0 for other objects.
  explicit TODBCObject(TODBCObject* owner, SQLSMALLINT handleKind = 0);
  ~TODBCObject() override;
  TODBCObject(const TODBCObject&) = delete;
  TODBCObject& operator=(const TODBCObject&) = delete;

  // Enters the object and its descendants not yet registered into the
  // registry, making their handles valid. Called once the object is whole
  // (fully constructed and set up), before its handle is given out;
  // nothing when the registry is not running.
  void Register();
  // True while the object is in the registry.
  bool IsRegistered() const;

  // Destroys a handle object: first the object and all its descendants
  // leave the registry, then it is deleted (children first).
  static void Free(TODBCObject* object);
  // Claims a handle given by the application for freeing; the caller
  // entered it once (EnterHandle). True when no other call is inside it or
  // counts on it (for an environment: nor inside one of its connections):
  // from then on every entry is refused, and the caller frees it with
  // FreeClaimed. False (nothing changed, the caller leaves as usual) when
  // another call is inside. Calls that arrive while an environment's
  // connections are being checked wait for the outcome.
  static bool ClaimForFree(TODBCObject* object) noexcept;
  // Frees a handle claimed with ClaimForFree; the caller's entry goes with
  // it (its count on the handles it counts on is left here).
  static void FreeClaimed(TODBCObject* object);

  // ---- Calls inside the handle ----
  // CheckHandle of one of the four handle classes that also enters the
  // handle found (one call inside it and inside the handles it counts on,
  // CallsCountOn); null when it is not found or has been claimed for
  // freeing. A handle closed for another call (CloseForCall) is entered
  // once it is reopened; when it is freed meanwhile, the answer is null.
  // Every entry is left once (LeaveHandle). The handle's diagnostic
  // records stay as they are: a call's own records replace them when it
  // ends (TCallDiagnostics). (The remembered road, EnterRemembered, is
  // the whole of a call's check; the registry's road is the fallback.)
  template <class T>
  static T* EnterHandle(const void* handle) {
    if (handle == nullptr) return nullptr;
    if (TODBCObject* remembered = EnterRemembered(handle, T::ClassHandleKind)) return static_cast<T*>(remembered);
    return static_cast<T*>(EnterFound(handle, T::ClassHandleKind));
  }
  void LeaveHandle() noexcept;
  // The calls inside this handle, those counted on it included.
  std::uint32_t CallsInside() const { return Inside.load(std::memory_order_acquire) & CountMask; }
  // The handle this one's calls also count on (and, through it, the one
  // that one counts on): a statement's and an explicit descriptor's
  // connection, an implicit descriptor's statement; null for a connection
  // and an environment.
  TODBCObject* CallsCountOn() const { return CountsOn; }
  // Closes the handle for the caller's call, which entered it: false
  // (nothing done) when another call is inside it or counts on it;
  // otherwise no other call enters it or a handle counting on it until
  // Reopen, and those that try wait for Reopen (EnterHandle).
  bool CloseForCall() noexcept;
  void Reopen() noexcept;

  // The registered object of class T (or a subclass) at handle, or null.
  // With clearErrors its diagnostic records are removed (those of the
  // calling thread's call on it, when it has one there).
  // A class with a handle kind (the four handle classes) is recognised by
  // its kind, read while the registry guarantees the object lives; any
  // other class by its dynamic type.
  // The four handle classes are first checked on the remembered road.
  // With enter, the handle is entered as EnterHandle says.
  template <class T>
  static T* CheckHandle(const void* handle, bool clearErrors, bool enter = false) {
    if (handle == nullptr) return nullptr;
    if constexpr (HasHandleKind<T>(0)) {
      if (TODBCObject* remembered = CheckRemembered(handle, T::ClassHandleKind, clearErrors, enter))
        return static_cast<T*>(remembered);
    }
    THandleList* list = ODBC_Base::HandleList();
    if (list == nullptr) return nullptr;
    T* result = nullptr;
    list->WithHandle(handle, [&](TODBCObject* object) {
      if constexpr (HasHandleKind<T>(0)) {
        result = object->HandleKind == T::ClassHandleKind ? static_cast<T*>(object) : nullptr;
        if (result != nullptr) Remember(handle, object, THandleList::Removals());
      } else {
        result = dynamic_cast<T*>(object);
      }
      if (result != nullptr && enter && !result->Enter()) result = nullptr;
      if (result != nullptr && clearErrors) result->ClearErrors();
    });
    return result;
  }

  TODBCObject* GetOwner() const { return Owner; }
  SQLHANDLE GetHandle() { return static_cast<SQLHANDLE>(this); }

  // ---- Children ----
  int GetChildCount() const;
  // Child by 0-based index; null when out of range.
  TODBCObject* GetChild(int index) const;
  // Takes the child lock and gives the list; UnlockChildren releases it.
  const std::vector<TODBCObject*>& LockChildren() const;
  void UnlockChildren() const;
  // Frees every child (each child's destruction removes it from the list).
  void FreeChildren();

  // ---- Diagnostics ----
  // Each of these works on the records of the calling thread's call on
  // this handle (TCallDiagnostics) while there is one, and otherwise on
  // the handle's records, those of the last call that ended.
  void AddError(std::int64_t row, std::int32_t column, TSQLState state, const std::string& message,
                std::int32_t nativeError = 0);
  // Adds a record with the state's default text; ssSuccess adds nothing.
  void PostState(TSQLState state);
  void PostError(TSQLState state, const std::string& message);
  // Records an exception with its message, under the state and native
  // error ODBC_Errors::ExceptionState chooses (fallback for an exception
  // that carries no server state), and returns that state. A communication
  // link failure (08S01) is also reported to LinkFailed.
  TSQLState PostException(const std::exception& error, TSQLState fallback = ssHY000);
  // Records an error with its native code; a communication link failure
  // (linkLost, by default when the state is 08S01) is also reported to
  // LinkFailed.
  void PostServerError(TSQLState state, const std::string& message, std::int32_t nativeError);
  void PostServerError(TSQLState state, const std::string& message, std::int32_t nativeError, bool linkLost);
  // (Inline, as GetWorstState and GetErrorCount: a call alone on its handle
  // finds its records in a few instructions.)
  void ClearErrors() {
    if (TCallRecords* call = CallOfThisThread()) {
      call->Clear();
    } else if (ErrorCount.load(std::memory_order_acquire) != 0) {
      ClearErrorRecords();
    }
  }
  int GetErrorCount() const {
    if (const TCallRecords* call = CallOfThisThread()) return static_cast<int>(call->Count());
    return ErrorCount.load(std::memory_order_acquire);
  }
  // Record index (1-based) with its full message text:
  // "[Brelix][ODBC]" + GetDbmsPrefix() + message, or "[Brelix][ODBC]" + the
  // state's default text for a record without message. False and an empty
  // record {-1, -1, ssSuccess, ""} when index is out of range.
  bool GetError(int index, TODBCError& record) const;
  // Every record as it was posted (the message without prefixes), in the
  // order GetError gives them.
  std::vector<TODBCError> GetRecords() const;
  // "[" + DBMS name + "]" when the root of the handle tree is an
  // environment, else empty.
  std::string GetDbmsPrefix() const;
  // The highest state among the records of a row; ssSuccess when none.
  TSQLState GetMaxStateForRow(std::int64_t row) const;
  [[gnu::always_inline]] TSQLState GetWorstState() const {
    if (const TCallRecords* call = CallOfThisThread()) return call->Worst();
    return WorstState.load(std::memory_order_acquire);
  }

 protected:
  // The handle type (SQL_HANDLE_ENV .. SQL_HANDLE_DESC) of the four handle
  // classes, fixed before the object is registered; 0 for other objects.
  const SQLSMALLINT HandleKind;

  // Makes this handle's calls count on target (and what it counts on)
  // instead of the owner: an implicit descriptor's on its statement. Only
  // before the object is registered.
  void CountCallsOn(TODBCObject* target) { CountsOn = target; }

  // Called when an error of this handle says the link to the server is
  // gone; a connection marks itself dead. The default does nothing. Must
  // not throw.
  virtual void LinkFailed() noexcept {}

  // Runs the first steps of destruction once: leave the registry, leave
  // the owner's children, free the children. A subclass whose members its
  // children use calls it at the start of its own destructor.
  void BeginDestroy();

 private:
  void RemoveChild(TODBCObject* child);
  friend class TCallDiagnostics;
  // Removes every record of the handle (ClearErrors when there are some).
  void ClearErrorRecords();
  // The records of the calling thread's call on this handle; null when it
  // has none here. The claimed call is recognised without a lock: only
  // its own thread ever stores its identity into RecordingThread.
  [[gnu::always_inline]] TCallRecords* CallOfThisThread() const noexcept {
    if (RecordingThread.load(std::memory_order_relaxed) == CallingThread()) return &Claimed;
    // A thread sees its own listing: no listing of its own while none shows.
    if (ListedCalls.load(std::memory_order_relaxed) == 0) return nullptr;
    return ListedCallOfThisThread();
  }
  TCallRecords* ListedCallOfThisThread() const noexcept;
  // The start of a call's records that found the handle claimed by another
  // call (TCallDiagnostics), and the end of any call's records but a
  // claimed one with nothing to publish.
  void BeginOtherCall(TCallDiagnostics& call) noexcept;
  void EndCall(TCallDiagnostics& call) noexcept;
  // Removes this object and its descendants from the registry.
  void Unregister();

  // The remembered road: the object this thread last found at handle, when
  // no handle left the registry since and its kind is handleKind (its
  // diagnostics cleared with clearErrors); null otherwise.
  static TODBCObject* CheckRemembered(const void* handle, SQLSMALLINT handleKind, bool clearErrors, bool enter);
  // CheckRemembered entering the handle, diagnostics untouched: the road
  // of every call's check (EnterHandle).
  static TODBCObject* EnterRemembered(const void* handle, SQLSMALLINT handleKind);
  // Counts one call inside this handle and the handles it counts on;
  // false, nothing counted, while one of them is claimed for freeing or
  // closed for another call. Called only while the handle is known to be
  // registered.
  bool Enter() noexcept;
  // Enter's body (inline in this class's unit, for EnterRemembered).
  inline bool EnterCounted() noexcept;
  // The marks on this handle and the handles it counts on.
  std::uint32_t ChainMarks() const noexcept;
  // EnterHandle's road through the registry, when the remembered road did
  // not answer: the handle of kind handleKind found, remembered and
  // entered; while it is closed for another call, waits until that ends and
  // tries again; null when it is not registered (or of another kind) or
  // claimed for freeing.
  static TODBCObject* EnterFound(const void* handle, SQLSMALLINT handleKind);
  // Makes object, found at handle in the registry at removal count
  // removals, this thread's remembered handle.
  static void Remember(const void* handle, TODBCObject* object, std::uint64_t removals) noexcept;

  template <class T>
  static constexpr auto HasHandleKind(int) -> decltype(T::ClassHandleKind, bool()) { return true; }
  template <class T>
  static constexpr bool HasHandleKind(long) { return false; }

  TODBCObject* Owner;
  mutable TCriticalSection ChildLock;  // re-entrant: FreeChildren holds it while children remove themselves
  std::vector<TODBCObject*> Children;  // owned: freed by FreeChildren
  mutable std::mutex ErrorLock;
  std::vector<TODBCError> Errors;      // the last ended call's; descending State
  // Written under ErrorLock together with Errors; read without it, so a
  // call's end takes no lock while neither it nor the last call recorded
  // anything.
  std::atomic<TSQLState> WorstState{ssSuccess};
  std::atomic<int> ErrorCount{0};
  // The thread of the call that claimed the handle's records (one at a
  // time): set and cleared by that thread only, which alone reads and
  // writes Claimed, that call's records (empty, no list, when it ends).
  // Calls that find it claimed are listed instead (under ErrorLock),
  // ListedCalls counting them.
  std::atomic<const void*> RecordingThread{nullptr};
  mutable TCallRecords Claimed;
  TCallDiagnostics* Listed = nullptr;
  std::atomic<int> ListedCalls{0};
  bool Registered = false;  // under ChildLock
  bool Destroying = false;
  // The handle this one's calls also count on (see CallsCountOn); fixed
  // before the object is registered.
  TODBCObject* CountsOn = nullptr;
  // Calls inside (low bits, those counted on this handle included) and two
  // marks: claimed for freeing (every entry refused, for good) and closed
  // for one call (entries wait until it is reopened).
  static constexpr std::uint32_t FreeingMark = 1u << 31;
  static constexpr std::uint32_t ClosedMark = 1u << 30;
  static constexpr std::uint32_t Marks = FreeingMark | ClosedMark;
  static constexpr std::uint32_t CountMask = ClosedMark - 1;
  std::atomic<std::uint32_t> Inside{0};
};

// One call inside a handle that EnterHandle entered: left when the scope
// ends, unless Release said the handle went away (FreeClaimed).
class THandleUse {
 public:
  explicit THandleUse(TODBCObject* object) : Object(object) {}
  ~THandleUse() {
    if (Object != nullptr) Object->LeaveHandle();
  }
  THandleUse(const THandleUse&) = delete;
  THandleUse& operator=(const THandleUse&) = delete;
  void Release() { Object = nullptr; }

 private:
  TODBCObject* Object;
};

TCallDiagnostics::TCallDiagnostics(TODBCObject& object, TEnd end) noexcept
    : Object(object), Thread(CallingThread()), End(end) {
  const void* none = nullptr;
  if (Object.RecordingThread.compare_exchange_strong(none, Thread, std::memory_order_acquire,
                                                     std::memory_order_relaxed))
    Role = TRole::Claimed;
  else
    Object.BeginOtherCall(*this);
}

TCallDiagnostics::~TCallDiagnostics() {
  // Alone on the handle, nothing recorded and nothing to replace: the
  // claim goes, and that is all.
  if (Role == TRole::Claimed && Object.Claimed.Records() == nullptr &&
      (End == TEnd::ReplaceWhenRecorded || Object.ErrorCount.load(std::memory_order_acquire) == 0))
    Object.RecordingThread.store(nullptr, std::memory_order_release);
  else if (Role != TRole::Ended)
    Object.EndCall(*this);
}

TSQLState TCallDiagnostics::WorstState() const {
  switch (Role) {
    case TRole::Claimed: return Object.Claimed.Worst();
    case TRole::Listed: return Own.Worst();
    default: return Object.GetWorstState();
  }
}

bool TCallDiagnostics::Recorded() const {
  switch (Role) {
    case TRole::Claimed: return Object.Claimed.Count() != 0;
    case TRole::Listed: return Own.Count() != 0;
    default: return Object.GetErrorCount() != 0;
  }
}

// The prefix of every message text the driver reports.
constexpr const char* ODBCMessagePrefix = "[Brelix][ODBC]";
