// The environment handle, the bases of the other handle classes, the class
// objects through which the driver chooses its concrete classes, the call
// watchdog that bounds a connection's calls in time, the driver's format
// settings and the shared type-code checks.
//
// The registered environment class (RegisterDriver, at start-up only)
// decides which classes the driver builds: the environment class names its
// connection class; a connection builds its statements and descriptors.
// TODBCConnectionBase, TODBCStatementBase and TODBCDescriptorsBase are the
// bases that the entry points know: each export, after its handle check,
// calls the handle's virtual operation Sql<Name>. The operations return
// SQL_SUCCESS to let the handle's recorded states decide the return code,
// or an explicit code (SQL_NO_DATA, SQL_NEED_DATA, ...). Operations that no
// class implements yet post IM001 ("Driver does not support this
// function").
#pragma once

#include <pthread.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/ODBC_Base.h"
#include "driver/ODBC_Types.h"
#include "rtl/FormatSettings.h"

class TConverterManager;
class TODBCConnectionBase;
class TODBCDescriptorsBase;
class TODBCDriverInfo;
class TODBCDSN;
class TODBCEnvironment;
class TODBCStatementBase;

// ---- Class objects ----

// Class object of a connection class: builds connections with an
// environment as owner and answers the class-level questions asked before
// any connection exists.
class TODBCConnectionClass {
 public:
  virtual ~TODBCConnectionClass() = default;
  virtual std::unique_ptr<TODBCConnectionBase> Create(TODBCEnvironment* owner) const = 0;
  // The converter registry of the mapping rules of this class's
  // access-layer connection class; null when it has none.
  virtual TConverterManager* GetMapRulesConverterManager() const { return nullptr; }
};

// Class object of an ODBC converter manager: adds the conversions between
// internal field types and ODBC C types to a converter registry.
class TODBCConverterManagerClass {
 public:
  virtual ~TODBCConverterManagerClass() = default;
  virtual void RegisterConverters(TConverterManager* registry) const = 0;
};

// Class object of an environment class. The base answers as the abstract
// environment: no connection or driver-information class (EAbstractError),
// no converter manager, and DbmsName raises.
class TODBCEnvironmentClass {
 public:
  virtual ~TODBCEnvironmentClass() = default;
  virtual std::unique_ptr<TODBCEnvironment> Create() const;
  virtual const TODBCConnectionClass& GetConnectionClass() const;
  virtual const TODBCConverterManagerClass* GetConverterManagerClass() const { return nullptr; }
  // The driver-information class (declared with the driver information).
  virtual const TODBCDriverInfo& GetDriverInfoClass() const;
  // The DBMS name of the driver ("Firebird"); the base raises
  // "The DbmsName function must be overriden".
  virtual std::string DbmsName() const;
  static const TODBCEnvironmentClass& Base();
};

// ---- Environment ----

class TODBCEnvironment : public TODBCObject {
 public:
  // The handle type checked by TODBCObject::CheckHandle.
  static constexpr SQLSMALLINT ClassHandleKind = SQL_HANDLE_ENV;
  explicit TODBCEnvironment(const TODBCEnvironmentClass& classRef);
  ~TODBCEnvironment() override;

  const TODBCEnvironmentClass& GetClass() const { return ClassRef; }
  std::string DbmsName() const { return ClassRef.DbmsName(); }
  virtual std::string GetCompatDbmsNameA() const { return DbmsName(); }
  virtual std::string GetCompatDbmsNameB() const { return DbmsName(); }
  virtual std::string GetDriverName() const { return std::string(); }

  int GetConnectionCount() const { return GetChildCount(); }
  // Child connection by 0-based index; null when out of range.
  TODBCConnectionBase* GetConnection(int index) const;
  // A connection of the class's connection class, owned by this environment.
  std::unique_ptr<TODBCConnectionBase> CreateConnection();
  // The SQL_DRIVER_VER text: FormatDriverVersion of the version of the
  // class's driver information ("3.6.1" gives "03.06.0100").
  std::string GetDriverVersionText() const;
  static std::string GetDriverVersionText(const std::string& driverInfoVersion);
  std::string GetDriverODBCVer() const { return "03.51"; }

  // SQLSetEnvAttr / SQLGetEnvAttr bodies.
  virtual SQLRETURN SqlSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN SqlGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength);

  std::int32_t ODBCVersion = 0;  // SQL_ATTR_ODBC_VERSION; 0 until set
  std::unique_ptr<TODBCDSN> DataSources;  // data sources through the installer library
  // Set when a connection sees the Jet engine as its client; the whole
  // environment then behaves for Jet (its connections share one client), so
  // the flag is the environment's, written by any of its connections:
  // atomic, since those connections may run on different threads.
  std::atomic<bool> JetCompatible{false};

 private:
  const TODBCEnvironmentClass& ClassRef;
};

// ---- Call locks ----

// A re-entrant lock for the one-at-a-time rules of the entry points (a
// statement's calls, a connection's session). Taking it free or again on
// the thread that holds it costs a few instructions and no call into the
// system; a thread that finds it held by another sleeps (futex) until it is
// let go. Meets the standard's Lockable requirements (lock, try_lock,
// unlock), so the standard lock holders work with it.
class TCallLock {
 public:
  TCallLock() = default;
  TCallLock(const TCallLock&) = delete;
  TCallLock& operator=(const TCallLock&) = delete;

  // Takes the lock, waiting while another thread holds it.
  void lock() noexcept {
    const void* const self = CallingThread();
    if (Owner.load(std::memory_order_relaxed) == self) {
      ++Depth;
      return;
    }
    std::uint32_t expected = 0;
    if (!Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      Wait();
    Owner.store(self, std::memory_order_relaxed);
    Depth = 1;
  }
  // Takes the lock when it is free or held by this thread; false otherwise.
  bool try_lock() noexcept {
    const void* const self = CallingThread();
    if (Owner.load(std::memory_order_relaxed) == self) {
      ++Depth;
      return true;
    }
    std::uint32_t expected = 0;
    if (!Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    Owner.store(self, std::memory_order_relaxed);
    Depth = 1;
    return true;
  }
  // Lets go of one level; the last wakes a waiting thread. Only the holder calls it.
  void unlock() noexcept {
    if (--Depth != 0) return;
    Owner.store(nullptr, std::memory_order_relaxed);
    if (Word.exchange(0, std::memory_order_release) == 2) Wake();
  }

 private:
  // The contended ways: sleep until the word can be taken / wake one sleeper.
  void Wait() noexcept;
  void Wake() noexcept;

  // 0 free, 1 held, 2 held with threads (maybe) sleeping on it.
  std::atomic<std::uint32_t> Word{0};
  // The holder's thread (CallingThread; compared only with the asking
  // thread's own, which only that thread stores); null when free.
  std::atomic<const void*> Owner{nullptr};
  unsigned Depth = 0;  // the holder's levels; used only by the holder
};

// ---- Call watchdog ----

// What a watched call does when it runs too long. Both operations run on
// the watchdog's thread while the call still runs on its own thread.
class TWatchedCallTarget {
 public:
  virtual ~TWatchedCallTarget() = default;
  // The call's time is up: ask the server to stop it. Never throws.
  virtual void CallTimedOut() noexcept = 0;
  // The call is still blocked a grace period after CallTimedOut: close the
  // link, so that it returns. Never throws.
  virtual void CallStuck() noexcept = 0;
};

// Bounds calls in time. One watchdog serves every call of one connection
// with a single thread, started by the first call that has a time-out and
// stopped and joined by the destructor (no call may be watched then); calls
// without a time-out never touch it. A call whose time runs out gets
// CallTimedOut; when it still runs StuckGrace later (a cancel the server
// answers takes a few milliseconds), CallStuck, so that a call on a silent
// link returns within its time-out and one second.
class TCallWatchdog {
 public:
  static constexpr std::chrono::milliseconds StuckGrace{500};

  TCallWatchdog() = default;
  ~TCallWatchdog();
  TCallWatchdog(const TCallWatchdog&) = delete;
  TCallWatchdog& operator=(const TCallWatchdog&) = delete;

  // One watched call, living on the calling thread's stack: the
  // constructor registers it (nothing happens for 0 seconds or less),
  // Finish (or the destructor) withdraws it, waiting for an action of the
  // watchdog on it that is under way; after Finish the watchdog no longer
  // touches the target, and TimedOut / Aborted say what it did.
  class TWatch {
   public:
    // (Inline: a call without a time-out, the usual one, costs a test.)
    TWatch(TCallWatchdog& watchdog, TWatchedCallTarget& target, std::int32_t seconds) : Target(target) {
      if (seconds > 0) Register(watchdog, seconds);
    }
    ~TWatch() { Finish(); }
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;
    void Finish() noexcept {
      if (Watchdog != nullptr) Withdraw();
    }
    // CallTimedOut ran for this call. Read after Finish.
    bool TimedOut() const { return Stage >= 1; }
    // CallStuck ran for this call (the link is closed). Read after Finish.
    bool Aborted() const { return Stage >= 2; }

   private:
    friend class TCallWatchdog;
    // Puts the watch on watchdog's list for seconds (> 0).
    void Register(TCallWatchdog& watchdog, std::int32_t seconds);
    // Takes the registered watch off the list, after any action under way.
    void Withdraw() noexcept;

    TCallWatchdog* Watchdog = nullptr;  // null when not (or no longer) registered
    TWatchedCallTarget& Target;
    std::chrono::steady_clock::time_point Deadline;
    std::chrono::milliseconds Grace{0};
    int Stage = 0;        // 0 running, 1 cancelled, 2 link closed; under the watchdog's lock
    bool Acting = false;  // the watchdog's thread is calling the target; under the lock
  };

 private:
  void Run() noexcept;

  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TWatch*> Watches;  // under Lock
  // The time the thread sleeps until (max: until woken); a new watch wakes
  // it only when it is due earlier. Under Lock.
  std::chrono::steady_clock::time_point WaitingUntil = std::chrono::steady_clock::time_point::max();
  bool Stopping = false;         // under Lock
  std::thread Thread;            // started under Lock by the first watch
};

// ---- Connection base ----

class TODBCConnectionBase : public TODBCObject, public TWatchedCallTarget {
 public:
  // The handle type checked by TODBCObject::CheckHandle.
  static constexpr SQLSMALLINT ClassHandleKind = SQL_HANDLE_DBC;
  explicit TODBCConnectionBase(TODBCEnvironment* owner);

  TODBCEnvironment* GetEnvironment() const { return static_cast<TODBCEnvironment*>(GetOwner()); }

  // Services the entry points and the diagnostics use.
  virtual bool IsConnected() const { return false; }
  // The ODBC version that chooses 2.x or 3.x SQLSTATE texts; the base
  // answers the environment's SQL_ATTR_ODBC_VERSION.
  virtual std::int32_t GetODBCVersion() const;
  // SQL_SERVER_NAME and SQL_DATA_SOURCE_NAME texts (diagnostic fields).
  virtual std::string GetServerName() const { return std::string(); }
  virtual std::string GetDataSourceName() const { return std::string(); }
  // A statement / descriptor of this connection's classes, owned by it. A
  // statement's implicit descriptor names the statement, whose calls its
  // own count on (null for an explicit descriptor).
  virtual std::unique_ptr<TODBCStatementBase> CreateStatement();
  virtual std::unique_ptr<TODBCDescriptorsBase> CreateDescriptors(TODBCDescriptorType kind,
                                                                  TODBCStatementBase* statement);
  // Commits (SQL_COMMIT) or rolls back (any other completion type) the
  // open transaction; nothing when none is open.
  virtual void EndTran(SQLSMALLINT completionType);
  // Settings read by the catalog-name readers.
  virtual bool SupportsCatalogNames() { return false; }  // answers "Y" to SQL_CATALOG_NAME
  virtual bool SupportsSchemaNames() { return false; }   // the catalog object supports schemas
  virtual bool GetAllowNullStringsInMetadata() const { return true; }
  virtual bool GetEmptyStringsAsNullInMetadata() const { return false; }

  // Bodies of the connection exports.
  virtual SQLRETURN SqlConnect(SQLCHAR* serverName, SQLSMALLINT nameLength1, SQLCHAR* userName,
                               SQLSMALLINT nameLength2, SQLCHAR* authentication, SQLSMALLINT nameLength3);
  virtual SQLRETURN SqlDriverConnect(SQLHWND windowHandle, SQLCHAR* inConnectionString,
                                     SQLSMALLINT stringLength1, SQLCHAR* outConnectionString,
                                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLength2Ptr,
                                     SQLUSMALLINT driverCompletion);
  virtual SQLRETURN SqlDisconnect();
  virtual SQLRETURN SqlSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN SqlGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                      SQLINTEGER* stringLengthPtr);
  virtual SQLRETURN SqlNativeSql(SQLCHAR* inStatementText, SQLINTEGER textLength1,
                                 SQLCHAR* outStatementText, SQLINTEGER bufferLength,
                                 SQLINTEGER* textLength2Ptr);
  virtual SQLRETURN SqlGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue, SQLSMALLINT bufferLength,
                               SQLSMALLINT* stringLengthPtr);
  virtual SQLRETURN SqlGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);

  // ---- Time-outs ----
  // SQL_ATTR_CONNECTION_TIMEOUT: seconds any request on the connection may
  // take that no query time-out bounds (then it fails with HYT01); 0: no
  // limit, the default.
  std::int32_t GetRequestTimeout() const { return RequestTimeoutSeconds.load(); }
  void SetRequestTimeout(std::int32_t seconds) { RequestTimeoutSeconds.store(seconds > 0 ? seconds : 0); }
  // The watchdog of this connection's calls (its own and its statements').
  TCallWatchdog& GetWatchdog() { return Watchdog; }
  // Held by every statement function (after the statement's call lock),
  // every descriptor function, SQLEndTran, SQLSetConnectAttr, SQLDisconnect
  // and the freeing of a statement or explicit descriptor: the connection
  // is one session, its requests run one at a time whatever threads make
  // them, so that no statement runs inside another thread's commit (an
  // auto-commit of one statement would otherwise commit or undo another's
  // work half-way) and no descriptor changes under a function that reads
  // it. SQLCancel never takes it. Every call's rule: docs/architecture.md,
  // "The rules of the call frame".
  TCallLock& GetSessionLock() { return SessionLock; }
  // Asks the server to stop the connection's running request; called from
  // another thread. Raises what the server answers. Does nothing here.
  virtual void CancelRunning() {}
  // Withdraws a cancel request that reached no request (after a timed-out
  // call ended). Never throws. Does nothing here.
  virtual void WithdrawCancel() noexcept {}
  // Closes the link at once; safe from another thread. Does nothing here.
  virtual void AbortLink() {}
  // TWatchedCallTarget: CancelRunning and AbortLink, exceptions dropped.
  void CallTimedOut() noexcept override;
  void CallStuck() noexcept override;

  // ---- Lost link ----
  // True once an error of this connection or one of its statements said
  // that the link to the server is gone (08S01); cleared by a new connect.
  bool IsLinkLost() const { return LinkLost.load(); }
  void MarkLinkLost() noexcept { LinkLost.store(true); }
  void ClearLinkLost() noexcept { LinkLost.store(false); }

 protected:
  // Posts IM001 for an export that this class does not implement.
  SQLRETURN NotSupported();
  void LinkFailed() noexcept override { MarkLinkLost(); }

 private:
  std::atomic<bool> LinkLost{false};
  std::atomic<std::int32_t> RequestTimeoutSeconds{0};
  TCallWatchdog Watchdog;
  TCallLock SessionLock;
};

// ---- Statement base ----

// The call and cancel state of one statement: the lock its functions run
// under, the cancel request of another thread (or of the watchdog), and
// whether the running function ran out of time and which state says so.
class TStatementCalls {
 public:
  // Held for the whole of every statement function except SQLCancel.
  TCallLock& Lock() { return CallLock; }
  // Held while a cancel is requested or withdrawn, so that a withdrawal
  // waits until the cancelling thread has sent its request.
  std::mutex& CancelLock() { return CancelGuard; }
  // A cancel was requested while a function ran; set and cleared under
  // CancelLock, read anywhere.
  bool CancelRequested() const { return Cancel.load(); }
  void SetCancelRequested(bool value) { Cancel.store(value); }
  // The running function holds the connection's session: its requests may
  // be on the server, and a cancel sent now can reach only them. Set once
  // the session lock is taken and cleared before it is let go, so that a
  // cancel sent under CancelLock never reaches the next holder of the
  // session (another statement's request).
  // Invariant (both flags sequentially consistent): a canceller sets Cancel
  // and then reads Session, under CancelLock; the function sets or clears
  // Session and then reads Cancel. So of a cancel and a mark taken or let
  // go at the same time, at least one side sees the other, and the mark
  // never takes or leaves the cancel lock unless a cancel is marked.
  bool InSession() const { return Session.load(); }
  // Takes the session mark (TSessionTurn): false, and no mark, when a
  // cancel came for the function before it reached the session. A
  // canceller that saw the mark for a moment may have sent its request
  // meanwhile: the refused function withdraws it (FinishCancelledCall)
  // while it still holds the session, as any cancelled function does.
  bool EnterSession() {
    Session.store(true);
    if (!Cancel.load()) return true;
    // Waits until a canceller that saw the mark has sent its request.
    std::lock_guard<std::mutex> cancel(CancelGuard);
    Session.store(false);
    return false;
  }
  // Lets the mark go; true when a cancel is still marked (it may have
  // reached the server, or be on its way under CancelLock: the caller
  // withdraws it while it holds the session, WithdrawCancel waiting for
  // the cancel lock).
  bool LeaveSession() {
    Session.store(false);
    return Cancel.load();
  }
  // Forgets a cancel marked after the last function had let the session go
  // (so none of it reached the server).
  void DropLateCancel() {
    std::lock_guard<std::mutex> cancel(CancelGuard);
    Cancel.store(false);
  }
  // Set by the watchdog when it cancelled the running function; cleared by
  // the entry point before each function (a plain load when already clear).
  bool TimedOut() const { return Expired.load(); }
  void MarkTimedOut() { Expired.store(true); }
  void ClearTimedOut() {
    if (Expired.load(std::memory_order_relaxed)) Expired.store(false);
    AppliedWork = false;
  }
  // The running function changed data that stays changed whatever follows
  // (a row operation committed): a time-out that came during it does not
  // make it fail. Set and read by the function's own thread; cleared with
  // the time-out mark before each function.
  bool Applied() const { return AppliedWork; }
  void MarkApplied() { AppliedWork = true; }
  // The state of a function that ran out of time: HYT00 under the query
  // time-out, HYT01 under the connection's. Set by the entry point, on the
  // calling thread, before a watched function.
  TSQLState TimeoutState() const { return ExpiredState; }
  void SetTimeoutState(TSQLState state) { ExpiredState = state; }

 private:
  TCallLock CallLock;
  std::mutex CancelGuard;
  std::atomic<bool> Cancel{false};   // set under CancelGuard
  std::atomic<bool> Session{false};  // set by the function's own thread
  std::atomic<bool> Expired{false};
  bool AppliedWork = false;
  TSQLState ExpiredState = ssHYT00;
};

class TODBCStatementBase : public TODBCObject, public TWatchedCallTarget {
 public:
  // The handle type checked by TODBCObject::CheckHandle.
  static constexpr SQLSMALLINT ClassHandleKind = SQL_HANDLE_STMT;
  explicit TODBCStatementBase(TODBCConnectionBase* owner);

  TODBCConnectionBase* GetConnection() const { return static_cast<TODBCConnectionBase*>(GetOwner()); }

  // SQL_DIAG_ROW_COUNT (-1 when unknown) and SQL_DIAG_CURSOR_ROW_COUNT.
  virtual std::int64_t GetRowCount() const { return -1; }
  virtual std::int64_t GetCursorRowCount() const { return 0; }
  // The statement's SQL_ATTR_METADATA_ID.
  virtual bool GetMetadataId() const { return false; }
  // An explicit descriptor of the connection is being freed: a statement
  // that uses it as its ARD or APD goes back to its implicit one.
  virtual void DetachDescriptor(TODBCDescriptorsBase* /*descriptor*/) {}

  // ---- Calls and cancellation ----
  // The statement's functions run one at a time: the entry points hold
  // the call lock for the whole of every statement function except
  // SQLCancel (and of every function on one of its implicit descriptors).
  // SQLCancel while a function runs on another thread does not touch the
  // statement's buffers: under the cancel lock it marks the cancel
  // requested and, when the function holds the connection's session
  // (TStatementCalls::InSession), calls CancelRunning; a function that has
  // not reached the session yet ends there as cancelled; the running
  // function, when it ends, sees the mark and calls FinishCancelledCall on
  // its own thread. SQLCancel while nothing runs holds the call lock and
  // not the session (SqlCancel).
  TStatementCalls& Calls() { return CallState; }
  // Asks the server to stop the request this statement runs; called from
  // the cancelling thread. bounded: a time-out's cancel, whose wait the
  // watchdog bounds by closing the link; an application's cancel is not
  // sent to a request the client library cannot survive cancelling (that
  // request then runs to its end). Raises what the server answers. Does
  // nothing here.
  virtual void CancelRunning(bool /*bounded*/) {}
  // Withdraws a cancel request (waiting, under CancelLock, until the
  // cancelling thread has sent it) and clears CancelRequested; called,
  // while the function still holds the session, when a function that a
  // cancel was requested for ends. Never throws.
  virtual void WithdrawCancel() noexcept;
  // Ends a function that a cancel was requested for while it ran (called on
  // its thread, with CallLock held): result is what the function returned
  // (or SQL_ERROR when it raised, its failure posted). Withdraws the
  // cancel, leaves the statement usable and answers result: a function
  // that ended anyway (the cancel came too late, or was not sent) keeps its
  // own outcome, so work that was done is never reported as cancelled.
  // Never throws.
  virtual SQLRETURN FinishCancelledCall(SQLRETURN result) noexcept;
  // Whether SQLCancel while no function runs on the statement has work to
  // do; when it has none it changes nothing, the statement's diagnostics
  // included. Called with CallLock held. The base answers true.
  virtual bool CancelWhileIdleActs() { return true; }
  // The query time-out: seconds a function of this statement may run
  // before the watchdog cancels it (then it fails with HYT00); 0: none, and
  // the connection's request time-out bounds it instead (HYT01). The base
  // has none.
  virtual std::int32_t CallTimeout() { return 0; }
  // Closes the connection's link at once: the watchdog's last resort when a
  // cancelled function is still blocked. Does nothing here.
  virtual void AbortLink() {}
  // Called by every statement function before its work, within the
  // connection's session: a cursor that was open when the connection's
  // transaction ended is closed, as SQLCloseCursor closes it (the end
  // closed it on the server), and the work an SQLCancel with nothing
  // running left to the next function is done. Never throws. The base does
  // nothing.
  virtual void CloseCursorEndedByTransaction() noexcept {}
  // Whether SQLGetData of column (on the current row) is answered from the
  // row already fetched, with no request to the server; such a call is not
  // watched for time. The base answers false.
  virtual bool ReadsFetchedRow(SQLUSMALLINT /*column*/) { return false; }
  // SQLGetData of a column of the row already fetched, the short way: when
  // the call can reuse the column's last call as it stands (same target
  // type and buffer length, its conversion and reader kept), it reads the
  // value into the call's buffers, sets result and answers true. The call
  // holds the statement's call lock alone: the short way reaches no server
  // and touches nothing the statement shares with its connection or with
  // an explicit descriptor. False, with nothing done, when the call must
  // go the full way (then it runs as any statement function). The base
  // answers false.
  virtual bool ReadFetchedColumn(SQLUSMALLINT /*column*/, SQLSMALLINT /*targetType*/, SQLPOINTER /*data*/,
                                 SQLLEN /*bufferLength*/, SQLLEN* /*lengthPtr*/, SQLRETURN& /*result*/) {
    return false;
  }
  // TWatchedCallTarget: as SQLCancel from another thread, with the call
  // marked timed out / AbortLink; exceptions dropped.
  void CallTimedOut() noexcept override;
  void CallStuck() noexcept override;

  // Bodies of the statement exports.
  virtual SQLRETURN SqlFreeStmt(SQLUSMALLINT option);
  virtual SQLRETURN SqlSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN SqlGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                   SQLINTEGER* stringLengthPtr);
  // SQLCancel with nothing running on the statement (the call lock held,
  // the connection's session not: it must not wait for another
  // statement's function, so work that needs the server is left to the
  // statement's next function).
  virtual SQLRETURN SqlCancel();
  virtual SQLRETURN SqlGetCursorName(SQLCHAR* cursorName, SQLSMALLINT bufferLength, SQLSMALLINT* nameLengthPtr);
  virtual SQLRETURN SqlSetCursorName(SQLCHAR* cursorName, SQLSMALLINT nameLength);
  virtual SQLRETURN SqlPrepare(SQLCHAR* statementText, SQLINTEGER textLength);
  virtual SQLRETURN SqlExecute();
  virtual SQLRETURN SqlExecDirect(SQLCHAR* statementText, SQLINTEGER textLength);
  virtual SQLRETURN SqlBindParameter(SQLUSMALLINT parameterNumber, SQLSMALLINT inputOutputType,
                                     SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                                     SQLSMALLINT decimalDigits, SQLPOINTER parameterValuePtr,
                                     SQLLEN bufferLength, SQLLEN* strLenOrIndPtr);
  virtual SQLRETURN SqlNumParams(SQLSMALLINT* parameterCountPtr);
  virtual SQLRETURN SqlDescribeParam(SQLUSMALLINT parameterNumber, SQLSMALLINT* dataTypePtr,
                                     SQLULEN* parameterSizePtr, SQLSMALLINT* decimalDigitsPtr,
                                     SQLSMALLINT* nullablePtr);
  virtual SQLRETURN SqlParamData(SQLPOINTER* valuePtrPtr);
  virtual SQLRETURN SqlPutData(SQLPOINTER dataPtr, SQLLEN strLenOrInd);
  virtual SQLRETURN SqlNumResultCols(SQLSMALLINT* columnCountPtr);
  virtual SQLRETURN SqlDescribeCol(SQLUSMALLINT columnNumber, SQLCHAR* columnName, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* nameLengthPtr, SQLSMALLINT* dataTypePtr, SQLULEN* columnSizePtr,
                                   SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr);
  virtual SQLRETURN SqlColAttribute(SQLUSMALLINT columnNumber, SQLUSMALLINT fieldIdentifier,
                                    SQLPOINTER characterAttributePtr, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* stringLengthPtr, SQLLEN* numericAttributePtr);
  virtual SQLRETURN SqlTables(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                              SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                              SQLCHAR* tableType, SQLSMALLINT nameLength4);
  virtual SQLRETURN SqlColumns(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                               SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                               SQLCHAR* columnName, SQLSMALLINT nameLength4);
  virtual SQLRETURN SqlColumnPrivileges(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                        SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                                        SQLCHAR* columnName, SQLSMALLINT nameLength4);
  virtual SQLRETURN SqlTablePrivileges(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                       SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3);
  virtual SQLRETURN SqlPrimaryKeys(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                   SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3);
  virtual SQLRETURN SqlForeignKeys(SQLCHAR* pkCatalogName, SQLSMALLINT nameLength1, SQLCHAR* pkSchemaName,
                                   SQLSMALLINT nameLength2, SQLCHAR* pkTableName, SQLSMALLINT nameLength3,
                                   SQLCHAR* fkCatalogName, SQLSMALLINT nameLength4, SQLCHAR* fkSchemaName,
                                   SQLSMALLINT nameLength5, SQLCHAR* fkTableName, SQLSMALLINT nameLength6);
  virtual SQLRETURN SqlSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                                      SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                                      SQLSMALLINT nameLength3, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  virtual SQLRETURN SqlStatistics(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                  SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                                  SQLUSMALLINT unique, SQLUSMALLINT reserved);
  virtual SQLRETURN SqlProcedures(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                  SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3);
  virtual SQLRETURN SqlProcedureColumns(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                        SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3,
                                        SQLCHAR* columnName, SQLSMALLINT nameLength4);
  virtual SQLRETURN SqlGetTypeInfo(SQLSMALLINT dataType);
  virtual SQLRETURN SqlBindCol(SQLUSMALLINT columnNumber, SQLSMALLINT targetType, SQLPOINTER targetValuePtr,
                               SQLLEN bufferLength, SQLLEN* strLenOrIndPtr);
  virtual SQLRETURN SqlFetch();
  virtual SQLRETURN SqlFetchScroll(SQLSMALLINT fetchOrientation, SQLLEN fetchOffset);
  virtual SQLRETURN SqlExtendedFetch(SQLUSMALLINT fetchOrientation, SQLLEN fetchOffset, SQLULEN* rowCountPtr,
                                     SQLUSMALLINT* rowStatusArray);
  virtual SQLRETURN SqlCloseCursor();
  virtual SQLRETURN SqlRowCount(SQLLEN* rowCountPtr);
  virtual SQLRETURN SqlMoreResults();
  virtual SQLRETURN SqlGetData(SQLUSMALLINT columnNumber, SQLSMALLINT targetType, SQLPOINTER targetValuePtr,
                               SQLLEN bufferLength, SQLLEN* strLenOrIndPtr);
  virtual SQLRETURN SqlSetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  virtual SQLRETURN SqlBulkOperations(SQLSMALLINT operation);

 protected:
  SQLRETURN NotSupported();
  void LinkFailed() noexcept override { GetConnection()->MarkLinkLost(); }

 private:
  TStatementCalls CallState;
};

// ---- Descriptor base ----

class TODBCDescriptorsBase : public TODBCObject {
 public:
  // The handle type checked by TODBCObject::CheckHandle.
  static constexpr SQLSMALLINT ClassHandleKind = SQL_HANDLE_DESC;
  // The owner of every descriptor, implicit or explicit, is the connection.
  TODBCDescriptorsBase(TODBCConnectionBase* owner, TODBCDescriptorType kind);

  TODBCConnectionBase* GetConnection() const { return static_cast<TODBCConnectionBase*>(GetOwner()); }
  // The statement an implicit descriptor belongs to (its calls count on it
  // and run under its call lock); null for an explicit descriptor.
  TODBCStatementBase* GetOwnerStatement() const {
    TODBCObject* target = CallsCountOn();
    return target != GetOwner() ? static_cast<TODBCStatementBase*>(target) : nullptr;
  }
  TODBCDescriptorType GetKind() const { return Kind; }
  // SQL_DESC_ALLOC_TYPE is SQL_DESC_ALLOC_AUTO (an implicit descriptor).
  bool IsAutoAllocated() const { return Kind != TODBCDescriptorType::dtCustom; }

  virtual SQLRETURN SqlGetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier, SQLPOINTER value,
                                    SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr);
  virtual SQLRETURN SqlSetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier, SQLPOINTER value,
                                    SQLINTEGER bufferLength);
  virtual SQLRETURN SqlGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLengthPtr, SQLSMALLINT* typePtr, SQLSMALLINT* subTypePtr,
                                  SQLLEN* lengthPtr, SQLSMALLINT* precisionPtr, SQLSMALLINT* scalePtr,
                                  SQLSMALLINT* nullablePtr);
  virtual SQLRETURN SqlSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                  SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr,
                                  SQLLEN* stringLengthPtr, SQLLEN* indicatorPtr);
  // Copies source into this descriptor (SQLCopyDesc: this is the target,
  // which also receives the diagnostics).
  virtual SQLRETURN SqlCopyDesc(TODBCDescriptorsBase* source);

 protected:
  SQLRETURN NotSupported();

 private:
  TODBCDescriptorType Kind;
};

namespace ODBC_Common {

// ---- Driver registration (start-up only) ----

// Makes E the environment class that SQLAllocHandle(SQL_HANDLE_ENV)
// builds, and has its converter manager add the ODBC conversions to the
// converter registry of its connections' mapping rules.
void RegisterDriver(const TODBCEnvironmentClass& environmentClass);
// The registered environment class; null before RegisterDriver.
const TODBCEnvironmentClass* EnvironmentClass();
// Remembers why the library's start-up failed (called by the load routine
// only); StartupFailure answers it, empty when start-up succeeded.
void RegisterStartupFailure(const std::string& message) noexcept;
std::string StartupFailure();
// Forgets the registration (shut-down).
void UnregisterDriver();

// ---- The driver's format settings ----

// Builds the driver's format settings from the run-time default ('.'
// decimals, blank thousands, "yyyy-mm-dd" dates, "hh:mm:ss" times,
// upper-case month and day abbreviations and AM/PM) and publishes them as
// the process default; DoneFormatSettings restores the previous default.
void InitFormatSettings();
void DoneFormatSettings();
// The driver's format settings (built from the current default before start-up).
std::shared_ptr<const TFormatSettings> DriverFormatSettings();
// The driver's format settings derived from a given record.
TFormatSettings MakeDriverFormatSettings(const TFormatSettings& base);

// "3.6.1" → "03.06.0100": the first four "."-separated parts as 16-bit
// numbers (not a number, or missing: 0), at least two digits each.
std::string FormatDriverVersion(const std::string& versionText);

// ---- Type-code checks ----
bool IsValidCType(SQLSMALLINT type);
bool IsValidSQLType(SQLSMALLINT type);
bool IsCharOrBinarySQLType(SQLSMALLINT type);
// Internal data-type codes of the signed numeric kinds.
bool IsSignedNumericDataType(int dataType);

}  // namespace ODBC_Common
