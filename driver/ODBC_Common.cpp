// Environment handle, handle-class bases, driver registration, the
// driver's format settings and the type-code checks.
#include "driver/ODBC_Common.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <mutex>

#include "driver/ODBC_Consts.h"
#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_DSN.h"

namespace {

// Start-up state: written by RegisterDriver / InitFormatSettings only.
const TODBCEnvironmentClass* RegisteredEnvironmentClass = nullptr;
// Start-up state: written by RegisterStartupFailure from the load routine.
char StartupFailureText[512] = {};

// Made on first use (during start-up), so it outlives the module shut-down
// that runs from a static object made after it.
struct TFormatState {
  // Non-null only between InitFormatSettings and DoneFormatSettings; DriverFormatSettings tests it
  // to choose between sharing these settings and building a fresh set.
  std::shared_ptr<const TFormatSettings> Driver;
  // The default found by InitFormatSettings, kept so that DoneFormatSettings can put it back. Null
  // means there is nothing to restore.
  std::shared_ptr<const TFormatSettings> Previous;
};
TFormatState& FormatState() {
  static TFormatState state;
  return state;
}

// Writes a 32-bit answer of an attribute; HY009 when there is nowhere to write it.
TSQLState WriteInt32(SQLPOINTER value, SQLINTEGER answer) {
  // The state is returned, not posted, so the caller passes the result to PostState for good and
  // bad outcomes alike.
  if (value == nullptr) return ssHY009;
  *static_cast<SQLINTEGER*>(value) = answer;
  return ssSuccess;
}

}  // namespace

// ---- TODBCEnvironmentClass ----

std::unique_ptr<TODBCEnvironment> TODBCEnvironmentClass::Create() const {
  // Passes itself as the class, which is where the environment later looks up its connection class
  // and driver info.
  return std::make_unique<TODBCEnvironment>(*this);
}

// There is no return statement here or in GetDriverInfoClass: both rely on AbstractError not
// returning, so a driver's environment class has to override them.
const TODBCConnectionClass& TODBCEnvironmentClass::GetConnectionClass() const { AbstractError(); }

const TODBCDriverInfo& TODBCEnvironmentClass::GetDriverInfoClass() const { AbstractError(); }

std::string TODBCEnvironmentClass::DbmsName() const {
  throw Exception("The DbmsName function must be overriden");
}

const TODBCEnvironmentClass& TODBCEnvironmentClass::Base() {
  // Built on the first call; C++ guarantees that simultaneous first calls still make one instance.
  static const TODBCEnvironmentClass instance;
  return instance;
}

// ---- TODBCEnvironment ----

TODBCEnvironment::TODBCEnvironment(const TODBCEnvironmentClass& classRef)
    : TODBCObject(nullptr, ClassHandleKind), DataSources(std::make_unique<TODBCDSN>()), ClassRef(classRef) {}

// Connections go first, while the environment they belong to is whole.
TODBCEnvironment::~TODBCEnvironment() { BeginDestroy(); }

TODBCConnectionBase* TODBCEnvironment::GetConnection(int index) const {
  // The cast is unchecked. It holds only as long as connections are the sole children registered
  // with an environment.
  return static_cast<TODBCConnectionBase*>(GetChild(index));
}

std::unique_ptr<TODBCConnectionBase> TODBCEnvironment::CreateConnection() {
  // The connection class picks the concrete type, and this environment becomes the owner of the
  // new connection.
  return ClassRef.GetConnectionClass().Create(this);
}

std::string TODBCEnvironment::GetDriverVersionText() const {
  return GetDriverVersionText(ClassRef.GetDriverInfoClass().GetVersion());
}

std::string TODBCEnvironment::GetDriverVersionText(const std::string& driverInfoVersion) {
  return ODBC_Common::FormatDriverVersion(driverInfoVersion);
}

// The return value is SQL_SUCCESS on every path. A refusal shows only in the posted state: HY024
// for a bad version, HYC00 for an attribute that cannot be set.
SQLRETURN TODBCEnvironment::SqlSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER /*stringLength*/) {
  // An integer attribute travels in the pointer argument itself, so the pointer is converted and
  // never dereferenced: SQL_OV_ODBC3 arrives as a pointer whose value is 3.
  const auto number = reinterpret_cast<std::intptr_t>(value);
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      // A refused value leaves the stored version as it was.
      if (number == SQL_OV_ODBC2 || number == SQL_OV_ODBC3 || number == SQL_OV_ODBC3_80)
        ODBCVersion = static_cast<std::int32_t>(number);
      else
        PostState(ssHY024);
      break;
    // Accepted whatever the value, and not stored: SqlGetEnvAttr answers a fixed 0 for the first
    // and a fixed 1 for the second.
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
      break;
    default:  // 1065 and SQL_ATTR_CONNECTION_POOLING included
      PostState(ssHYC00);
      break;
  }
  return SQL_SUCCESS;
}

// Each answer is one 32-bit integer, so the buffer length is ignored and no length is written
// back. A null value pointer ends as a posted HY009, while the return value stays SQL_SUCCESS.
SQLRETURN TODBCEnvironment::SqlGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER /*bufferLength*/,
                                          SQLINTEGER* /*stringLength*/) {
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION: PostState(WriteInt32(value, ODBCVersion)); break;
    case SQL_ATTR_CP_MATCH: PostState(WriteInt32(value, 0)); break;
    case SQL_ATTR_OUTPUT_NTS:
    // 1065 can be read although SqlSetEnvAttr refuses to set it.
    case 1065: PostState(WriteInt32(value, 1)); break;
    default: PostState(ssHYC00); break;
  }
  return SQL_SUCCESS;
}

// ---- TODBCConnectionBase ----

TODBCConnectionBase::TODBCConnectionBase(TODBCEnvironment* owner) : TODBCObject(owner, ClassHandleKind) {}

// A connection without an environment answers 0, which is none of the versions SqlSetEnvAttr
// accepts, so callers comparing versions must expect it.
std::int32_t TODBCConnectionBase::GetODBCVersion() const {
  TODBCEnvironment* environment = GetEnvironment();
  return environment != nullptr ? environment->ODBCVersion : 0;
}

std::unique_ptr<TODBCStatementBase> TODBCConnectionBase::CreateStatement() { AbstractError(); }

std::unique_ptr<TODBCDescriptorsBase> TODBCConnectionBase::CreateDescriptors(TODBCDescriptorType kind,
                                                                           TODBCStatementBase* statement) {
  // Unlike CreateStatement, this has a working default: a connection class overrides it only when
  // it needs a descriptor class of its own.
  return TODBCDescriptors::New<TODBCDescriptors>(this, kind, statement);
}

// Does nothing and posts nothing, so without an override a request to end a transaction passes
// silently instead of giving IM001.
void TODBCConnectionBase::EndTran(SQLSMALLINT /*completionType*/) {}

// First stage of the watchdog. It runs on the watchdog's thread with the watchdog's lock released;
// an exception leaving a noexcept function would end the process, so everything is swallowed.
void TODBCConnectionBase::CallTimedOut() noexcept {
  try {
    CancelRunning();
  } catch (...) {
  }
}

// Second and last stage, reached when the call is still registered one grace period after
// CallTimedOut came back. It goes for the link instead of asking the running call to cancel.
void TODBCConnectionBase::CallStuck() noexcept {
  try {
    AbortLink();
  } catch (...) {
  }
}

// The shared body of the Sql* defaults below. The posted IM001 carries the outcome, not the
// SQL_SUCCESS returned; output arguments are left untouched.
SQLRETURN TODBCConnectionBase::NotSupported() {
  PostState(ssIM001);
  return SQL_SUCCESS;
}

SQLRETURN TODBCConnectionBase::SqlConnect(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCConnectionBase::SqlDriverConnect(SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                                SQLSMALLINT*, SQLUSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCConnectionBase::SqlDisconnect() { return NotSupported(); }
SQLRETURN TODBCConnectionBase::SqlSetConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCConnectionBase::SqlGetConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return NotSupported();
}
SQLRETURN TODBCConnectionBase::SqlNativeSql(SQLCHAR*, SQLINTEGER, SQLCHAR*, SQLINTEGER, SQLINTEGER*) {
  return NotSupported();
}
SQLRETURN TODBCConnectionBase::SqlGetInfo(SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) {
  return NotSupported();
}
SQLRETURN TODBCConnectionBase::SqlGetFunctions(SQLUSMALLINT, SQLUSMALLINT*) { return NotSupported(); }

// ---- TODBCStatementBase ----

TODBCStatementBase::TODBCStatementBase(TODBCConnectionBase* owner) : TODBCObject(owner, ClassHandleKind) {}

void TODBCStatementBase::CallTimedOut() noexcept {
  try {
    // Held across both flags and the cancel itself. WithdrawCancel takes the same lock, so a call
    // that is finishing cannot clear the request halfway through; it waits until the cancel has
    // been issued.
    std::lock_guard<std::mutex> cancel(Calls().CancelLock());
    // Both flags are set before CancelRunning, so a call interrupted by it already finds the
    // timeout and the request recorded.
    Calls().MarkTimedOut();
    Calls().SetCancelRequested(true);
    // A watched call holds the session (the watch starts after it).
    CancelRunning(true);
  } catch (...) {
  }
}

// Takes no CancelLock, so it does not have to wait for a thread that is holding that lock.
void TODBCStatementBase::CallStuck() noexcept {
  try {
    AbortLink();
  } catch (...) {
  }
}

// ---- TCallLock ----

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is a plain 32-bit word");

void TCallLock::Wait() noexcept {
  // Marks the word as having sleepers before each sleep, so the holder's
  // unlock wakes one; a woken thread takes the word marked the same way,
  // as other sleepers may remain.
  std::uint32_t seen = Word.exchange(2, std::memory_order_acquire);
  // A previous value of 0 means the word was free and this thread now owns it. Any other value
  // means it is still held, and the loop sleeps.
  while (seen != 0) {
    // The kernel sleeps only if the word is still 2, so an unlock between the exchange and this
    // call is not missed. The result is ignored because a signal, a changed word or a spurious
    // wake-up all lead to the same next step: trying the exchange again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    seen = Word.exchange(2, std::memory_order_acquire);
  }
}

// Wakes at most one sleeper and does not hand it the lock: the woken thread has to win the
// exchange in Wait and may lose to a newcomer and sleep again.
void TCallLock::Wake() noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// ---- TCallWatchdog ----

void TCallWatchdog::TWatch::Register(TCallWatchdog& watchdog, std::int32_t seconds) {
  // Measured on the steady clock from the moment of registration, so changes to the system time
  // neither shorten nor stretch the timeout.
  Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Grace = StuckGrace;
  std::lock_guard<std::mutex> lock(watchdog.Lock);
  // The thread starts with the first watch, so a process that never registers one has no extra
  // thread. Testing under the lock keeps two calls from both starting it, and the new thread
  // blocks on that lock until this registration is done.
  if (!watchdog.Thread.joinable()) watchdog.Thread = std::thread([&watchdog] { watchdog.Run(); });
  watchdog.Watches.push_back(this);
  // Set once the watch is in the list. Withdraw dereferences it unchecked, so it may be called
  // only on a registered watch.
  Watchdog = &watchdog;
  // Calls that end in time, the usual case, cost no wake-up of the thread.
  if (Deadline < watchdog.WaitingUntil) watchdog.Changed.notify_all();
}

void TCallWatchdog::TWatch::Withdraw() noexcept {
  std::unique_lock<std::mutex> lock(Watchdog->Lock);
  // Run still writes to the watch after its action returns, so a watch must not vanish while
  // Acting is set. The wait lets go of the lock, which Run needs to finish and clear the flag.
  Watchdog->Changed.wait(lock, [this] { return !Acting; });
  auto& watches = Watchdog->Watches;
  // The thread is not notified. At the latest it wakes at the old deadline, finds the watch gone
  // and looks for the next one.
  watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
  Watchdog = nullptr;
}

TCallWatchdog::~TCallWatchdog() {
  {
    std::lock_guard<std::mutex> lock(Lock);
    // Set under the lock, so Run cannot test the flag, miss the notification and then go to sleep
    // for good.
    Stopping = true;
  }
  Changed.notify_all();
  // Waits for an action in progress to end. The thread is not joinable when no watch was ever
  // registered.
  if (Thread.joinable()) Thread.join();
}

// Each pass scans the list afresh and either sleeps or performs one action. A call with a 30
// second timeout gets CallTimedOut at about 30 seconds, CallStuck one grace period after that
// returns, and nothing further. The lock is held except while waiting and during the action.
void TCallWatchdog::Run() noexcept {
  std::unique_lock<std::mutex> lock(Lock);
  while (!Stopping) {
    // The next call due for an action: running, not being acted on, and
    // short of the last stage.
    TWatch* next = nullptr;
    // On equal deadlines the watch registered first wins, since the comparison is strict.
    for (TWatch* watch : Watches)
      if (!watch->Acting && watch->Stage < 2 && (next == nullptr || watch->Deadline < next->Deadline)) next = watch;
    if (next == nullptr) {
      // With the maximum here, any newly registered deadline is earlier and wakes the thread.
      WaitingUntil = std::chrono::steady_clock::time_point::max();
      Changed.wait(lock);
      // Rescans after any wake-up, so spurious ones do no harm and need no predicate.
      continue;
    }
    // A copy: the watch may be gone once the wait has let go of the lock.
    const std::chrono::steady_clock::time_point deadline = next->Deadline;
    if (std::chrono::steady_clock::now() < deadline) {
      // Register wakes the thread only for something earlier: if it sleeps until second 30, a
      // deadline at 45 leaves it asleep and one at 10 wakes it.
      WaitingUntil = deadline;
      Changed.wait_until(lock, deadline);
      continue;
    }
    // No deadline is earlier than the minimum, so registrations made during the action send no
    // notification. None is needed, because the list is scanned again before the next sleep.
    WaitingUntil = std::chrono::steady_clock::time_point::min();
    // Act without the lock (the target may block on the client library);
    // the call's Finish waits until the action is over.
    next->Acting = true;
    const int stage = next->Stage;
    lock.unlock();
    if (stage == 0)
      next->Target.CallTimedOut();
    else
      next->Target.CallStuck();
    lock.lock();
    // A stage of 2 drops the watch from the scan above, though it stays in the list until its call
    // withdraws it.
    next->Stage = stage + 1;
    // The grace period counts from the end of the action, not from the old deadline: a
    // CallTimedOut that blocks for 5 seconds moves CallStuck back by those 5 seconds.
    next->Deadline = std::chrono::steady_clock::now() + next->Grace;
    next->Acting = false;
    // All waiters are woken because several withdrawing calls may wait on this one condition, each
    // for its own watch; waking a single one could pick the wrong call.
    Changed.notify_all();
  }
}

// Blocks while CallTimedOut is issuing a cancel, so once this returns that cancel is no longer
// under way and its request is cleared.
void TODBCStatementBase::WithdrawCancel() noexcept {
  std::lock_guard<std::mutex> cancel(Calls().CancelLock());
  Calls().SetCancelRequested(false);
}

// Fits into a return statement: the argument is evaluated first, then the request is withdrawn,
// and the result passes through unchanged.
SQLRETURN TODBCStatementBase::FinishCancelledCall(SQLRETURN result) noexcept {
  WithdrawCancel();
  return result;
}

// Works as on the connection: the posted IM001 is the real outcome, and the defaults below write
// nothing to their output arguments.
SQLRETURN TODBCStatementBase::NotSupported() {
  PostState(ssIM001);
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatementBase::SqlFreeStmt(SQLUSMALLINT) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlSetStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlGetStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlCancel() { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlGetCursorName(SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlSetCursorName(SQLCHAR*, SQLSMALLINT) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlPrepare(SQLCHAR*, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlExecute() { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlExecDirect(SQLCHAR*, SQLINTEGER) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlBindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                               SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlNumParams(SQLSMALLINT*) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlDescribeParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlParamData(SQLPOINTER*) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlPutData(SQLPOINTER, SQLLEN) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlNumResultCols(SQLSMALLINT*) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlDescribeCol(SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                             SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlColAttribute(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                                              SQLLEN*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlTables(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                        SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlColumns(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                         SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlColumnPrivileges(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                                  SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlTablePrivileges(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                                 SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlPrimaryKeys(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlForeignKeys(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                             SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlSpecialColumns(SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                                SQLCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlStatistics(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                            SQLUSMALLINT, SQLUSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlProcedures(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlProcedureColumns(SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                                  SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlGetTypeInfo(SQLSMALLINT) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlBindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlFetch() { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlFetchScroll(SQLSMALLINT, SQLLEN) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlExtendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlCloseCursor() { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlRowCount(SQLLEN*) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlMoreResults() { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlGetData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return NotSupported();
}
SQLRETURN TODBCStatementBase::SqlSetPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return NotSupported(); }
SQLRETURN TODBCStatementBase::SqlBulkOperations(SQLSMALLINT) { return NotSupported(); }

// ---- TODBCDescriptorsBase ----

TODBCDescriptorsBase::TODBCDescriptorsBase(TODBCConnectionBase* owner, TODBCDescriptorType kind)
    : TODBCObject(owner, ClassHandleKind), Kind(kind) {}

SQLRETURN TODBCDescriptorsBase::NotSupported() {
  PostState(ssIM001);
  return SQL_SUCCESS;
}

SQLRETURN TODBCDescriptorsBase::SqlGetDescField(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return NotSupported();
}
SQLRETURN TODBCDescriptorsBase::SqlSetDescField(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) {
  return NotSupported();
}
SQLRETURN TODBCDescriptorsBase::SqlGetDescRec(SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                              SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*) {
  return NotSupported();
}
SQLRETURN TODBCDescriptorsBase::SqlSetDescRec(SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                                              SQLSMALLINT, SQLPOINTER, SQLLEN*, SQLLEN*) {
  return NotSupported();
}
SQLRETURN TODBCDescriptorsBase::SqlCopyDesc(TODBCDescriptorsBase*) { return NotSupported(); }

namespace ODBC_Common {

void RegisterDriver(const TODBCEnvironmentClass& environmentClass) {
  // Only the address is kept, so the class object must stay alive until UnregisterDriver. It is
  // stored before the converters are looked at, so a driver without any is registered too.
  RegisteredEnvironmentClass = &environmentClass;
  const TODBCConverterManagerClass* converters = environmentClass.GetConverterManagerClass();
  if (converters == nullptr) return;
  // Reached only when there are converters; such a driver must therefore override
  // GetConnectionClass, whose base version raises an abstract error.
  TConverterManager* registry = environmentClass.GetConnectionClass().GetMapRulesConverterManager();
  converters->RegisterConverters(registry);
}

const TODBCEnvironmentClass* EnvironmentClass() { return RegisteredEnvironmentClass; }

void RegisterStartupFailure(const std::string& message) noexcept {
  // The text is cut to the 511 bytes that leave room for the terminator, so a 600-byte message
  // loses its last 89. A fixed buffer needs no allocation, which suits a noexcept function.
  const std::size_t length = std::min(message.size(), sizeof StartupFailureText - 1);
  std::memcpy(StartupFailureText, message.data(), length);
  StartupFailureText[length] = '\0';
}

// Empty when no failure was recorded, because the buffer starts zeroed.
std::string StartupFailure() { return StartupFailureText; }

// Forgets the class only; converters that RegisterDriver added to the registry are not taken back
// here.
void UnregisterDriver() { RegisteredEnvironmentClass = nullptr; }

TFormatSettings MakeDriverFormatSettings(const TFormatSettings& base) {
  // Starts from a copy, so whatever is not assigned below keeps the value from base.
  TFormatSettings settings = base;
  settings.DecimalSeparator = '.';
  settings.ThousandSeparator = ' ';
  settings.DateSeparator = '-';
  settings.TimeSeparator = ':';
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.LongDateFormat = "yyyy-mmm-dd";
  settings.ShortTimeFormat = "hh:mm";
  settings.LongTimeFormat = "hh:mm:ss";
  for (std::string& name : settings.ShortMonthNames) name = UpperCaseStr(name);
  for (std::string& name : settings.ShortDayNames) name = UpperCaseStr(name);
  settings.TimeAMString = UpperCaseStr(settings.TimeAMString);
  settings.TimePMString = UpperCaseStr(settings.TimePMString);
  return settings;
}

void InitFormatSettings() {
  TFormatState& state = FormatState();
  // The old default has to be read before the new one is installed. Calling this twice without
  // DoneFormatSettings in between would record the driver's own settings as the ones to restore.
  state.Previous = DefaultFormatSettingsPtr();
  state.Driver = std::make_shared<const TFormatSettings>(MakeDriverFormatSettings(*state.Previous));
  SetDefaultFormatSettings(*state.Driver);
}

void DoneFormatSettings() {
  TFormatState& state = FormatState();
  // Without a preceding InitFormatSettings nothing is changed, and a second call finds Previous
  // already empty.
  if (state.Previous) SetDefaultFormatSettings(*state.Previous);
  state.Previous.reset();
  state.Driver.reset();
}

std::shared_ptr<const TFormatSettings> DriverFormatSettings() {
  // The caller shares ownership, so the settings it holds stay valid after DoneFormatSettings lets
  // go of them.
  if (FormatState().Driver) return FormatState().Driver;
  // Outside the Init/Done span a new object is built on each call from the default then in force,
  // and it is not kept.
  return std::make_shared<const TFormatSettings>(MakeDriverFormatSettings(DefaultFormatSettings()));
}

std::string FormatDriverVersion(const std::string& versionText) {
  std::string parts[4];
  std::size_t start = 0;
  // A start equal to the length is still allowed, so text ending in a dot, such as "7.", yields
  // one more, empty part.
  for (int index = 0; index < 4 && start <= versionText.size(); ++index) {
    std::size_t dot = versionText.find('.', start);
    std::string part = versionText.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int number = 0;
    if (!TryStrToInt(part, number)) number = 0;
    // The precision sets a minimum of two digits, not a maximum: 3 gives "03" but 123 stays "123"
    // and lengthens the text. The cast keeps the low 16 bits, so 65541 counts as 5.
    parts[index] = FormatStr("%.*d", 2, static_cast<int>(static_cast<std::uint16_t>(number)));
    if (dot == std::string::npos) {
      // One past the length ends the loop, leaving the remaining parts empty.
      start = versionText.size() + 1;
    } else {
      start = dot + 1;
    }
  }
  // Fills only the parts the text did not have; those that were read hold at least two digits.
  for (std::string& part : parts)
    if (part.empty()) part = "00";
  return FormatStr("%s.%s.%s%s", parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str());
}

// The gaps matter: 3 and 6 are refused here although IsValidSQLType accepts both, so the two
// checks are not interchangeable.
bool IsValidCType(SQLSMALLINT type) {
  return type == 1 || type == 2 || type == 4 || type == 5 || (type >= 7 && type <= 11) ||
         (type >= 91 && type <= 93) || type == 99 || (type >= 101 && type <= 113) ||
         (type >= -28 && type <= -25) || (type >= -18 && type <= -15) || type == -11 ||
         (type >= -8 && type <= -5) || type == -2;
}

// Likewise 99 passes as a C type but not here. The low codes are single values, so -151 is refused
// between -152 and -150, and 0 is refused as well.
bool IsValidSQLType(SQLSMALLINT type) {
  return type == -1000 || type == -152 || type == -150 || type == -11 || (type >= -10 && type <= -1) ||
         (type >= 1 && type <= 12) || (type >= 91 && type <= 93) || (type >= 101 && type <= 113);
}

// Each code accepted here also passes IsValidSQLType; -7 to -5 lie between the two negative ranges
// and answer false.
bool IsCharOrBinarySQLType(SQLSMALLINT type) {
  return (type >= -10 && type <= -8) || (type >= -4 && type <= -1) || type == 1 || type == 12;
}

// 11 to 14 fall between the two ranges and answer false.
bool IsSignedNumericDataType(int dataType) {
  return (dataType >= 7 && dataType <= 10) || (dataType >= 15 && dataType <= 20) || dataType == 153 ||
         dataType == 154;
}

}  // namespace ODBC_Common
