// The entry points: common frame, handle allocation and freeing,
// diagnostics, and the forwarding of every other export to its handle.
#include "driver/ODBC_Api.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "base/QsTypes.h"

namespace ODBC_Api {

namespace {

// Chooses the state under which an exception is recorded, given the state
// its server SQLSTATE maps to (HY000 when it has none).
using TExceptionState = TSQLState (*)(const std::exception&, TSQLState);

TSQLState GeneralError(const std::exception&, TSQLState mapped) { return mapped; }

// A data-access error while connecting means the connection failed, unless
// the server refused the credentials or the time ran out.
TSQLState ConnectError(const std::exception& error, TSQLState mapped) {
  if (mapped == ss28000 || mapped == ssHYT00) return mapped;
  return dynamic_cast<const EJWError*>(&error) != nullptr ? ss08001 : ssHY000;
}

// A failed commit: a lost link is a connection failure during the
// transaction (08007, the outcome unknown), a serialization failure stays,
// anything else is 25S01.
TSQLState CommitError(const std::exception&, TSQLState mapped) {
  switch (mapped) {
    case ss08S01: return ss08007;
    case ss40001:
    case ss40002:
    case ssHYT00: return mapped;
    default: return ss25S01;
  }
}

// A failed rollback: its outcome is known whatever happened to the link
// (the server drops the work of an attachment it lost), so a lost link
// stays 08S01; the rest as for a commit.
TSQLState RollbackError(const std::exception& error, TSQLState mapped) {
  return mapped == ss08S01 ? mapped : CommitError(error, mapped);
}

TExceptionState TransactionError(SQLSMALLINT completionType) {
  return completionType == SQL_COMMIT ? CommitError : RollbackError;
}

// The record of a failure that recorded nothing itself.
constexpr const char* NoRecordText = "The function failed without recording a cause";

// Runs body() under the exception guard and derives the return code: an
// explicit code from the body wins, SQL_SUCCESS defers to the worst state.
// With recordFailure, an SQL_ERROR the body answered without a record gets
// a general one (HY000). Nothing escapes: an exception that cannot even be
// recorded (no memory) ends the call with SQL_ERROR.
template <class Body>
SQLRETURN Guard(TCallDiagnostics& records, Body&& body, TExceptionState exceptionState = GeneralError,
                bool recordFailure = false) noexcept {
  TODBCObject& object = records.Handle();
  SQLRETURN result = SQL_SUCCESS;
  try {
    try {
      result = body();
    } catch (const std::exception& error) {
      std::int32_t nativeError = 0;
      const TSQLState mapped = ODBC_Errors::ExceptionState(error, ssHY000, nativeError);
      const TSQLState state = exceptionState(error, mapped);
      // A failed allocation reads as the state's own text.
      object.PostServerError(state, state == ssHY001 ? std::string() : std::string(error.what()), nativeError,
                             mapped == ss08S01);
      result = SQL_SUCCESS;
    } catch (...) {
      object.PostState(ssHY000);
      result = SQL_SUCCESS;
    }
    if (result == SQL_SUCCESS) return StateToReturnCode(records.WorstState());
    if (result == SQL_ERROR && recordFailure && !records.Recorded()) object.PostError(ssHY000, NoRecordText);
    return result;
  } catch (...) {
    return SQL_ERROR;
  }
}

// The frame for a handle of class T: check and enter, then body(object)
// under the guard, with the call's own diagnostic records (its return code
// follows them alone), which become the handle's when it ends; the handle
// is left after that, so no free takes it away meanwhile.
template <class T, class Body>
SQLRETURN Run(SQLHANDLE handle, Body&& body, TExceptionState exceptionState = GeneralError,
              bool recordFailure = false) noexcept {
  try {
    T* object = TODBCObject::EnterHandle<T>(handle);
    if (object == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(object);
    TCallDiagnostics records(*object);
    return Guard(records, [&] { return body(*object); }, exceptionState, recordFailure);
  } catch (...) {
    return SQL_ERROR;
  }
}

// The time-out that bounds a statement function: the query time-out, else
// the connection's request time-out; 0: none.
struct TCallBound {
  std::int32_t Seconds = 0;
  TSQLState State = ssHYT01;  // the state of a call that runs out of it
};

inline TCallBound BoundOf(TODBCStatementBase& statement, TODBCConnectionBase& connection) {
  const std::int32_t queryTimeout = statement.CallTimeout();
  if (queryTimeout > 0) return {queryTimeout, ssHYT00};
  return {connection.GetRequestTimeout(), ssHYT01};
}

// The session mark of a statement function (TStatementCalls::InSession),
// taken on construction unless a cancel came first, let go of on
// destruction.
// A cancel still marked when the mark goes (it came after the function's
// last look) is withdrawn then, while the session is still held, so that
// nothing of it reaches a later request.
class TSessionTurn {
 public:
  explicit TSessionTurn(TODBCStatementBase& statement)
      : Statement(statement), Taken(statement.Calls().EnterSession()) {}
  ~TSessionTurn() {
    if (Taken && Statement.Calls().LeaveSession()) Statement.WithdrawCancel();
  }
  TSessionTurn(const TSessionTurn&) = delete;
  TSessionTurn& operator=(const TSessionTurn&) = delete;
  bool Entered() const { return Taken; }

 private:
  TODBCStatementBase& Statement;
  const bool Taken;
};

// The end of a statement function that raised after a cancel was
// requested for it: the failure the cancel caused (the server's "operation
// was cancelled") is the cancellation, or the time-out when the watchdog
// cancelled: HYT00 under the query time-out, HYT01 under the connection's,
// whatever the call was. A link the watchdog had to close (aborted) is
// lost all the same.
[[gnu::noinline]] SQLRETURN EndStoppedCall(TODBCStatementBase& statement, const std::exception& error,
                                           bool aborted) {
  TStatementCalls& calls = statement.Calls();
  std::int32_t nativeError = 0;
  TSQLState state = ODBC_Errors::ExceptionState(error, ssHY008, nativeError);
  bool linkLost = state == ss08S01;
  if (calls.TimedOut()) {
    state = calls.TimeoutState();
    linkLost = linkLost || aborted;
  }
  statement.PostServerError(state, error.what(), nativeError, linkLost);
  return statement.FinishCancelledCall(SQL_ERROR);
}

// The end of a statement function that returned result while a cancel was
// requested for it: a record posted by the body alone decides the code
// otherwise.
[[gnu::noinline]] SQLRETURN EndCancelledCall(TODBCStatementBase& statement, SQLRETURN result) noexcept {
  if (result == SQL_SUCCESS) result = StateToReturnCode(statement.GetWorstState());
  return statement.FinishCancelledCall(result);
}

// The part of a statement function under the watchdog (bound.Seconds > 0):
// body(statement), then what the watchdog did to it. A failure the body
// recorded itself (the link the watchdog closed, a cancelled request) is
// the time-out, as a thrown one is.
template <class Body>
SQLRETURN RunWatched(TODBCStatementBase& statement, TODBCConnectionBase& connection, const TCallBound& bound,
                     Body& body) {
  TStatementCalls& calls = statement.Calls();
  SQLRETURN result = SQL_ERROR;
  TCallWatchdog::TWatch watch(connection.GetWatchdog(), statement, bound.Seconds);
  try {
    result = body(statement);
  } catch (const std::exception& error) {
    watch.Finish();
    if (!calls.CancelRequested()) throw;
    return EndStoppedCall(statement, error, watch.Aborted());
  }
  watch.Finish();
  if (watch.Aborted()) connection.MarkLinkLost();
  if (calls.TimedOut() && (result == SQL_ERROR || statement.GetWorstState() > ss02000)) {
    TODBCError first;
    statement.GetError(1, first);
    // A commit whose link had to be closed keeps its 08007: its outcome is
    // unknown, which the time-out's state would not say.
    if (first.State != ss08007) {
      std::string text = first.Message;
      while (!text.empty() && text[0] == '[' && text.find(']') != std::string::npos) text.erase(0, text.find(']') + 1);
      statement.ClearErrors();
      statement.PostServerError(calls.TimeoutState(), text, first.NativeError, watch.Aborted());
    }
    result = SQL_ERROR;
  }
  if (calls.CancelRequested()) result = EndCancelledCall(statement, result);
  return result;
}

// A statement function: it runs with the statement's call lock held, under
// the connection's watchdog when a time-out bounds it (the query time-out,
// else the connection's request time-out) and the function may reach the
// server (reachesServer(statement); a read of the row already fetched does
// not, and is not watched); when SQLCancel came from another thread
// meanwhile, or the time ran out, the statement ends the call as
// cancelled. A call that no time-out bounds registers no watch, and
// nothing can mark it timed out. Every SQL_ERROR it answers carries a
// record (Guard's recordFailure). Its diagnostic records are its own from
// the moment it holds the call lock, and become the statement's before it
// lets the lock go, so the statement's records are always those of the
// last function that held it.
// A function with a short way first tries quick(statement, result) under
// the call lock alone, when no cancel is pending and no time-out mark is
// left: a quick that answers true did all of the call without the server
// or anything the statement shares with its connection (nothing of it can
// be cancelled on the server or run out of time); a cancel that came while
// it ran ends the call as cancelled, as on the full way.
template <class Quick, class Body, class ReachesServer>
SQLRETURN OnStatementQuick(SQLHSTMT handle, Quick&& quick, Body&& body, ReachesServer&& reachesServer) noexcept {
  try {
    auto* entered = TODBCObject::EnterHandle<TODBCStatementBase>(handle);
    if (entered == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(entered);
    TODBCStatementBase& statement = *entered;
    TStatementCalls& calls = statement.Calls();
    std::lock_guard<TCallLock> call(calls.Lock());
    TCallDiagnostics records(statement);
    return Guard(records, [&]() -> SQLRETURN {
      TODBCConnectionBase& connection = *statement.GetConnection();
      // After the link died nothing more reaches the server.
      if (connection.IsLinkLost()) return statement.PostState(ss08S01), SQL_ERROR;
      // A cancel that came after the function it aimed at had ended must not
      // stop this one.
      if (calls.CancelRequested()) {
        calls.DropLateCancel();
      } else if (!calls.TimedOut()) {
        SQLRETURN result = SQL_ERROR;
        bool done = false;
        try {
          done = quick(statement, result);
        } catch (const std::exception& error) {
          if (!calls.CancelRequested()) throw;
          std::lock_guard<TCallLock> session(connection.GetSessionLock());
          return EndStoppedCall(statement, error, false);
        }
        if (done) {
          if (!calls.CancelRequested()) return result;
          std::lock_guard<TCallLock> session(connection.GetSessionLock());
          return EndCancelledCall(statement, result);
        }
      }
      std::lock_guard<TCallLock> session(connection.GetSessionLock());
      // Marks the function as holding the session until the mark's scope
      // ends (before the session lock is let go); a cancel that came while it
      // waited for the session ends it here, before anything reaches the
      // server.
      TSessionTurn turn(statement);
      if (!turn.Entered()) {
        statement.PostState(ssHY008);
        return statement.FinishCancelledCall(SQL_ERROR);
      }
      statement.CloseCursorEndedByTransaction();
      calls.ClearTimedOut();
      // Asked only when a time-out is set: without one nothing is watched.
      TCallBound bound = BoundOf(statement, connection);
      if (bound.Seconds > 0 && !reachesServer(statement)) bound.Seconds = 0;
      calls.SetTimeoutState(bound.State);
      if (bound.Seconds > 0) return RunWatched(statement, connection, bound, body);
      SQLRETURN result = SQL_ERROR;
      try {
        result = body(statement);
      } catch (const std::exception& error) {
        if (!calls.CancelRequested()) throw;
        return EndStoppedCall(statement, error, false);
      }
      if (calls.CancelRequested()) result = EndCancelledCall(statement, result);
      return result;
    }, GeneralError, true);
  } catch (...) {
    return SQL_ERROR;
  }
}

// A statement function without a short way.
template <class Body, class ReachesServer>
SQLRETURN OnStatement(SQLHSTMT handle, Body&& body, ReachesServer&& reachesServer) {
  return OnStatementQuick(handle, [](TODBCStatementBase&, SQLRETURN&) { return false; }, std::forward<Body>(body),
                          std::forward<ReachesServer>(reachesServer));
}

// A statement function that may always reach the server.
template <class Body>
SQLRETURN OnStatement(SQLHSTMT handle, Body&& body) {
  return OnStatement(handle, std::forward<Body>(body), [](TODBCStatementBase&) { return true; });
}

template <class Body>
SQLRETURN OnConnection(SQLHDBC handle, Body&& body, TExceptionState exceptionState = GeneralError) {
  return Run<TODBCConnectionBase>(handle, std::forward<Body>(body), exceptionState);
}

// A request of a connected connection that may reach the server (commit,
// rollback, disconnect, SQLGetInfo, attributes that run statements):
// body() runs under the watchdog with the connection's request time-out.
// When the time ran out and the request failed, the failure is posted on
// report as HYT01 (the link counts as lost when the watchdog had to close
// it) and the answer is SQL_ERROR; any other failure passes on. A request
// that ended in time anyway keeps its result. A commit whose link was lost
// on the way may have been applied: its outcome is unknown (08007).
template <class Body>
SQLRETURN BoundedRequest(TODBCConnectionBase& connection, TODBCObject& report, Body&& body, bool commit = false) {
  TCallWatchdog::TWatch watch(connection.GetWatchdog(), connection,
                              connection.IsConnected() ? connection.GetRequestTimeout() : 0);
  SQLRETURN result = SQL_ERROR;
  try {
    result = body();
  } catch (const std::exception& error) {
    watch.Finish();
    if (!watch.TimedOut()) throw;
    connection.WithdrawCancel();
    std::int32_t nativeError = 0;
    const TSQLState mapped = ODBC_Errors::ExceptionState(error, ssHYT01, nativeError);
    const bool lost = watch.Aborted() || mapped == ss08S01;
    if (lost) connection.MarkLinkLost();
    report.PostServerError(commit && lost ? ss08007 : ssHYT01, error.what(), nativeError, false);
    return SQL_ERROR;
  }
  watch.Finish();
  if (watch.TimedOut()) connection.WithdrawCancel();
  if (watch.Aborted()) connection.MarkLinkLost();
  return result;
}

// A connection function bounded as BoundedRequest says.
template <class Body>
SQLRETURN OnConnectionRequest(SQLHDBC handle, Body&& body, TExceptionState exceptionState = GeneralError) {
  return OnConnection(handle, [&](TODBCConnectionBase& connection) {
    return BoundedRequest(connection, connection, [&] { return body(connection); });
  }, exceptionState);
}

// A connection function that runs alone: SQLDisconnect and the connects,
// which free the connection's statements and descriptors. The connection
// is closed for it (CloseForCall): no other call is inside the connection
// or one of its statements or descriptors, and calls arriving there wait
// until it ends (then they find their handles freed, or the connection as
// it left it). Beside another call it answers HY010 at once and does
// nothing (the refusal's record is its own; the other call keeps its own).
template <class Body>
SQLRETURN OnClosedConnection(SQLHDBC handle, Body&& body, TExceptionState exceptionState = GeneralError) noexcept {
  try {
    auto* connection = TODBCObject::EnterHandle<TODBCConnectionBase>(handle);
    if (connection == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(connection);
    TCallDiagnostics records(*connection);
    if (!connection->CloseForCall()) return connection->PostState(ssHY010), SQL_ERROR;
    struct TReopen {
      TODBCConnectionBase& Connection;
      ~TReopen() { Connection.Reopen(); }
    } reopen{*connection};
    return Guard(records, [&] { return body(*connection); }, exceptionState);
  } catch (...) {
    return SQL_ERROR;
  }
}

// The locks of a descriptor function on one descriptor, or two
// (SQLCopyDesc): the call lock of the statement each implicit descriptor
// belongs to, then the session lock of each descriptor's connection. So a
// descriptor function runs between the functions of that statement and
// between the requests of the connection, and no function reads a
// descriptor's records while another changes or frees them. Call locks
// before session locks, as every statement function takes them, and each
// kind in address order, so that no two calls wait for each other.
class TDescriptorTurn {
 public:
  explicit TDescriptorTurn(TODBCDescriptorsBase& descriptor, TODBCDescriptorsBase* other = nullptr) {
    TODBCStatementBase* statements[2] = {descriptor.GetOwnerStatement(),
                                         other != nullptr ? other->GetOwnerStatement() : nullptr};
    TODBCConnectionBase* connections[2] = {descriptor.GetConnection(),
                                           other != nullptr ? other->GetConnection() : nullptr};
    if (std::less<const void*>()(statements[1], statements[0])) std::swap(statements[0], statements[1]);
    if (std::less<const void*>()(connections[1], connections[0])) std::swap(connections[0], connections[1]);
    for (TODBCStatementBase* statement : statements)
      if (statement != nullptr) Take(statement->Calls().Lock());
    for (TODBCConnectionBase* connection : connections)
      if (connection != nullptr) Take(connection->GetSessionLock());
  }
  ~TDescriptorTurn() {
    while (Count > 0) Held[--Count]->unlock();
  }
  TDescriptorTurn(const TDescriptorTurn&) = delete;
  TDescriptorTurn& operator=(const TDescriptorTurn&) = delete;

 private:
  void Take(TCallLock& lock) {
    lock.lock();
    Held[Count++] = &lock;
  }
  TCallLock* Held[4] = {};
  int Count = 0;
};

template <class Body>
SQLRETURN OnDescriptor(SQLHDESC handle, Body&& body) {
  return Run<TODBCDescriptorsBase>(handle, [&](TODBCDescriptorsBase& descriptor) {
    TDescriptorTurn turn(descriptor);
    return body(descriptor);
  });
}

bool IsHandleType(SQLSMALLINT handleType) { return handleType >= SQL_HANDLE_ENV && handleType <= SQL_HANDLE_DESC; }

// The live handle of the class handleType names (1..4), entered (the
// caller leaves it: THandleUse), or null.
TODBCObject* EnterTypedHandle(SQLSMALLINT handleType, SQLHANDLE handle) {
  switch (handleType) {
    case SQL_HANDLE_ENV: return TODBCObject::EnterHandle<TODBCEnvironment>(handle);
    case SQL_HANDLE_DBC: return TODBCObject::EnterHandle<TODBCConnectionBase>(handle);
    case SQL_HANDLE_STMT: return TODBCObject::EnterHandle<TODBCStatementBase>(handle);
    case SQL_HANDLE_DESC: return TODBCObject::EnterHandle<TODBCDescriptorsBase>(handle);
    default: return nullptr;
  }
}

// The ODBC version whose SQLSTATE texts a handle's records are read in.
std::int32_t DiagODBCVersion(TODBCObject* object, SQLSMALLINT handleType) {
  if (handleType == SQL_HANDLE_ENV) return static_cast<TODBCEnvironment*>(object)->ODBCVersion;
  TODBCConnectionBase* connection = GetHandleConnection(object, handleType);
  return connection != nullptr ? connection->GetODBCVersion() : 0;
}

// Fixed-size diagnostic answers; without a place to write them the call fails.
template <class T>
SQLRETURN WriteDiagValue(SQLPOINTER target, T value) {
  if (target == nullptr) return SQL_ERROR;
  std::memcpy(target, &value, sizeof value);
  return SQL_SUCCESS;
}

// The header fields of SQLGetDiagField; false for a record field.
bool GetDiagHeaderField(TODBCObject* object, SQLSMALLINT handleType, SQLSMALLINT diagIdentifier,
                        SQLPOINTER diagInfoPtr, SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr,
                        SQLRETURN& result) {
  auto* statement = handleType == SQL_HANDLE_STMT ? static_cast<TODBCStatementBase*>(object) : nullptr;
  switch (diagIdentifier) {
    case SQL_DIAG_RETURNCODE: result = SQL_ERROR; return true;
    case SQL_DIAG_NUMBER:
      result = WriteDiagValue<SQLINTEGER>(diagInfoPtr, object->GetErrorCount());
      return true;
    case SQL_DIAG_ROW_COUNT:
      result = statement ? WriteDiagValue<SQLLEN>(diagInfoPtr, statement->GetRowCount()) : SQL_ERROR;
      return true;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      result = statement ? CopyDiagString(std::string(), diagInfoPtr, bufferLength, stringLengthPtr) : SQL_ERROR;
      return true;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      result = statement ? WriteDiagValue<SQLINTEGER>(diagInfoPtr, 0) : SQL_ERROR;
      return true;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      result = statement ? WriteDiagValue<SQLLEN>(diagInfoPtr, statement->GetCursorRowCount()) : SQL_ERROR;
      return true;
    default: return false;
  }
}

SQLRETURN GetDiagRecordField(TODBCObject* object, SQLSMALLINT handleType, SQLSMALLINT recNumber,
                             SQLSMALLINT diagIdentifier, SQLPOINTER diagInfoPtr, SQLSMALLINT bufferLength,
                             SQLSMALLINT* stringLengthPtr) {
  if (recNumber < 1) return SQL_ERROR;
  TODBCError record;
  if (!object->GetError(recNumber, record)) return SQL_NO_DATA;
  TODBCConnectionBase* connection = GetHandleConnection(object, handleType);
  switch (diagIdentifier) {
    case SQL_DIAG_SQLSTATE:
      return CopyDiagString(ODBC_Errors::GetSQLStateText(record.State, DiagODBCVersion(object, handleType)),
                            diagInfoPtr, bufferLength, stringLengthPtr);
    case SQL_DIAG_NATIVE: return WriteDiagValue<SQLINTEGER>(diagInfoPtr, record.NativeError);
    case SQL_DIAG_MESSAGE_TEXT: return CopyDiagString(record.Message, diagInfoPtr, bufferLength, stringLengthPtr);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN: return CopyDiagString("ODBC 3.0", diagInfoPtr, bufferLength, stringLengthPtr);
    case SQL_DIAG_CONNECTION_NAME:
      return CopyDiagString(connection ? connection->GetServerName() : std::string(), diagInfoPtr, bufferLength,
                            stringLengthPtr);
    case SQL_DIAG_SERVER_NAME:
      return CopyDiagString(connection ? connection->GetDataSourceName() : std::string(), diagInfoPtr,
                            bufferLength, stringLengthPtr);
    case SQL_DIAG_ROW_NUMBER: return WriteDiagValue<SQLLEN>(diagInfoPtr, record.RowNumber);
    case SQL_DIAG_COLUMN_NUMBER: return WriteDiagValue<SQLINTEGER>(diagInfoPtr, record.ColumnNumber);
    default: return SQL_ERROR;
  }
}

// Reads a name argument that was given; posts a failed read.
TSQLState ReadNameText(SQLCHAR* text, SQLSMALLINT length, Variant& value) {
  std::string chars;
  TSQLState state = ODBC_Types::ReadInputString(text, length, chars);
  if (state == ssSuccess) value = Variant(chars);
  return state;
}

// The shared body of the catalog and schema readers.
TSQLState ReadQualifierArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value,
                           bool force, bool supported, bool nullRefused) {
  TODBCConnectionBase* connection = statement.GetConnection();
  TSQLState state = ssSuccess;
  value = Variant::Null();
  if (text == nullptr) {
    if (nullRefused) state = ssHY009;
  } else if (supported || connection->GetEmptyStringsAsNullInMetadata() || force) {
    state = ReadNameText(text, length, value);
    if (state == ssSuccess && !supported && !value.AsString().empty()) state = ssHYC00;
  } else {
    state = ssHYC00;
  }
  statement.PostState(state);
  return state;
}

// The three name readers differ only in when a null pointer is refused.
TSQLState ReadNameArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value,
                             bool nullRefused) {
  value = Variant::Null();
  TSQLState state = ssSuccess;
  if (text != nullptr)
    state = ReadNameText(text, length, value);
  else if (nullRefused)
    state = ssHY009;
  statement.PostState(state);
  return state;
}

}  // namespace

TODBCConnectionBase* GetHandleConnection(TODBCObject* handle, SQLSMALLINT handleType) {
  switch (handleType) {
    case SQL_HANDLE_DBC: return static_cast<TODBCConnectionBase*>(handle);
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC: return static_cast<TODBCConnectionBase*>(handle->GetOwner());
    default: return nullptr;
  }
}

SQLRETURN CopyDiagString(const std::string& text, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                         SQLSMALLINT* lengthPtr) {
  SQLINTEGER fullLength = 0;
  TSQLState state = ODBC_Types::WriteOutputString(text, buffer, bufferLength, fullLength);
  // The 16-bit length field cannot say more than its largest value.
  if (lengthPtr != nullptr) *lengthPtr = static_cast<SQLSMALLINT>(std::min<SQLINTEGER>(fullLength, 0x7FFF));
  return StateToReturnCode(state);
}

TSQLState ReadCatalogArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value,
                         bool force) {
  const bool supported = statement.GetConnection()->SupportsCatalogNames();
  return ReadQualifierArg(statement, text, length, value, force, supported,
                          statement.GetMetadataId() && supported);
}

TSQLState ReadSchemaArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value,
                        bool force) {
  TODBCConnectionBase* connection = statement.GetConnection();
  return ReadQualifierArg(statement, text, length, value, force, connection->SupportsSchemaNames(),
                          statement.GetMetadataId() && !connection->GetAllowNullStringsInMetadata());
}

TSQLState ReadOptionalNameArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value) {
  return ReadNameArg(statement, text, length, value, false);
}

TSQLState ReadPatternArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value) {
  return ReadNameArg(statement, text, length, value,
                     statement.GetMetadataId() && !statement.GetConnection()->GetAllowNullStringsInMetadata());
}

TSQLState ReadRequiredNameArg(TODBCStatementBase& statement, SQLCHAR* text, SQLSMALLINT length, Variant& value) {
  return ReadNameArg(statement, text, length, value, !statement.GetConnection()->GetAllowNullStringsInMetadata());
}

// ---- Handles ----

int ConfigDSN(void*, unsigned short, const char*, const char*) noexcept { return 0; }

SQLRETURN SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle, SQLHANDLE* outputHandlePtr) noexcept {
  // Nothing may leave an entry point.
  try {
    if (handleType == SQL_HANDLE_ENV) {
      // A failed start-up (the library's load routine recorded why)
      // leaves no environment to make; the answer is a null handle.
      const TODBCEnvironmentClass* environmentClass = ODBC_Common::EnvironmentClass();
      if (outputHandlePtr == nullptr) return SQL_ERROR;
      *outputHandlePtr = SQL_NULL_HANDLE;
      if (environmentClass == nullptr) return SQL_ERROR;
      try {
        std::unique_ptr<TODBCEnvironment> made = environmentClass->Create();
        made->Register();  // whole: its handle may be found from now on
        *outputHandlePtr = made.release()->GetHandle();
        return SQL_SUCCESS;
      } catch (...) {
        return SQL_ERROR;
      }
    }
    if (!IsHandleType(handleType)) return SQL_ERROR;

    // The creation step for a connection, statement or descriptor; any
    // exception while building gives HY013 without message. The new object
    // is registered only once it is built and set up.
    auto create = [outputHandlePtr](TODBCObject& input, auto&& build) -> SQLRETURN {
      try {
        auto made = build();
        made->Register();
        *outputHandlePtr = made.release()->GetHandle();
        return SQL_SUCCESS;
      } catch (...) {
        input.PostState(ssHY013);
        return SQL_ERROR;
      }
    };
    if (handleType == SQL_HANDLE_DBC) {
      auto* environment = TODBCObject::EnterHandle<TODBCEnvironment>(inputHandle);
      if (environment == nullptr) return SQL_INVALID_HANDLE;
      THandleUse use(environment);
      TCallDiagnostics records(*environment);
      if (outputHandlePtr == nullptr) return environment->PostState(ssHY009), SQL_ERROR;
      if (environment->ODBCVersion == 0) return environment->PostState(ssHY010), SQL_ERROR;
      return create(*environment, [environment] { return environment->CreateConnection(); });
    }
    auto* connection = TODBCObject::EnterHandle<TODBCConnectionBase>(inputHandle);
    if (connection == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(connection);
    TCallDiagnostics records(*connection);
    if (outputHandlePtr == nullptr) return connection->PostState(ssHY009), SQL_ERROR;
    if (!connection->IsConnected()) return connection->PostState(ss08003), SQL_ERROR;
    if (handleType == SQL_HANDLE_STMT) return create(*connection, [connection] { return connection->CreateStatement(); });
    return create(*connection,
                  [connection] { return connection->CreateDescriptors(TODBCDescriptorType::dtCustom, nullptr); });
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) noexcept {
  // Nothing may leave an entry point.
  try {
    // No handle of an unknown type exists to be freed.
    if (!IsHandleType(handleType)) return SQL_INVALID_HANDLE;
    TODBCObject* object = EnterTypedHandle(handleType, handle);
    if (object == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(object);
    // A refusal's record is its own; another thread's call on the handle
    // keeps its own records and return code.
    TCallDiagnostics records(*object);
    if (handleType == SQL_HANDLE_DESC && static_cast<TODBCDescriptorsBase*>(object)->IsAutoAllocated())
      return object->PostState(ssHY017), SQL_ERROR;
    // Another call is inside the handle or counts on it (for an
    // environment: is inside one of its connections): HY010 at once, and
    // the handle stays; the caller may free it once that call ended.
    if (!TODBCObject::ClaimForFree(object)) return object->PostState(ssHY010), SQL_ERROR;
    records.Dismiss();
    try {
      // A statement or descriptor goes within its connection's session:
      // its cursor and server statement are let go of, and the statements
      // that use a descriptor go back to their own, between the
      // connection's requests (a function of another statement using the
      // descriptor ends first).
      std::unique_lock<TCallLock> session;
      if (handleType == SQL_HANDLE_STMT || handleType == SQL_HANDLE_DESC)
        session = std::unique_lock<TCallLock>(GetHandleConnection(object, handleType)->GetSessionLock());
      TODBCObject::FreeClaimed(object);
      use.Release();
      return SQL_SUCCESS;
    } catch (...) {
      return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

// ---- Environment ----

SQLRETURN SQLSetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) noexcept {
  return Run<TODBCEnvironment>(environmentHandle, [&](TODBCEnvironment& environment) {
    return environment.SqlSetEnvAttr(attribute, value, stringLength);
  });
}

SQLRETURN SQLGetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* stringLengthPtr) noexcept {
  return Run<TODBCEnvironment>(environmentHandle, [&](TODBCEnvironment& environment) {
    return environment.SqlGetEnvAttr(attribute, value, bufferLength, stringLengthPtr);
  });
}

SQLRETURN SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType) noexcept {
  if (handleType == SQL_HANDLE_ENV) {
    // The count is taken once; the first failure ends the walk.
    return Run<TODBCEnvironment>(handle, [&](TODBCEnvironment& environment) -> SQLRETURN {
      const int count = environment.GetConnectionCount();
      for (int index = 0; index < count; ++index) {
        // Entered through the registry: a connection freed meanwhile is
        // skipped, and none is freed while its transaction ends.
        TODBCConnectionBase* connection =
            TODBCObject::EnterHandle<TODBCConnectionBase>(environment.GetConnection(index));
        if (connection == nullptr) continue;
        THandleUse use(connection);
        std::lock_guard<TCallLock> session(connection->GetSessionLock());
        const SQLRETURN result = BoundedRequest(*connection, environment, [&]() -> SQLRETURN {
          connection->EndTran(completionType);
          return SQL_SUCCESS;
        }, completionType == SQL_COMMIT);
        if (result == SQL_ERROR) return SQL_ERROR;
      }
      return SQL_SUCCESS;
    }, TransactionError(completionType));
  }
  if (handleType == SQL_HANDLE_DBC) {
    return OnConnection(handle, [&](TODBCConnectionBase& connection) {
      std::lock_guard<TCallLock> session(connection.GetSessionLock());
      return BoundedRequest(connection, connection, [&]() -> SQLRETURN {
        connection.EndTran(completionType);
        return SQL_SUCCESS;
      }, completionType == SQL_COMMIT);
    }, TransactionError(completionType));
  }
  return SQL_ERROR;
}

// ---- Diagnostics ----

SQLRETURN SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLCHAR* sqlState,
                        SQLINTEGER* nativeErrorPtr, SQLCHAR* messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLengthPtr) noexcept {
  // Nothing may leave an entry point.
  try {
    if (!IsHandleType(handleType)) return SQL_ERROR;
    TODBCObject* object = EnterTypedHandle(handleType, handle);
    if (object == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(object);
    try {
      TODBCError record;
      if (!object->GetError(recNumber, record)) return SQL_NO_DATA;
      if (sqlState != nullptr) {
        std::string text = ODBC_Errors::GetSQLStateText(record.State, DiagODBCVersion(object, handleType));
        text.resize(5, ' ');
        std::memcpy(sqlState, text.data(), 5);
        sqlState[5] = '\0';
      }
      if (nativeErrorPtr != nullptr) *nativeErrorPtr = record.NativeError;
      return CopyDiagString(record.Message, messageText, bufferLength, textLengthPtr);
    } catch (...) {
      return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                          SQLSMALLINT diagIdentifier, SQLPOINTER diagInfoPtr, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLengthPtr) noexcept {
  // Nothing may leave an entry point.
  try {
    if (!IsHandleType(handleType)) return SQL_ERROR;
    TODBCObject* object = EnterTypedHandle(handleType, handle);
    if (object == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(object);
    try {
      SQLRETURN result = SQL_ERROR;
      if (GetDiagHeaderField(object, handleType, diagIdentifier, diagInfoPtr, bufferLength, stringLengthPtr, result))
        return result;
      return GetDiagRecordField(object, handleType, recNumber, diagIdentifier, diagInfoPtr, bufferLength,
                                stringLengthPtr);
    } catch (...) {
      return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

// ---- Connections ----

SQLRETURN SQLConnect(SQLHDBC connectionHandle, SQLCHAR* serverName, SQLSMALLINT nameLength1, SQLCHAR* userName,
                     SQLSMALLINT nameLength2, SQLCHAR* authentication, SQLSMALLINT nameLength3) noexcept {
  // A connect with other settings first disconnects, freeing the
  // statements and descriptors: it runs alone.
  return OnClosedConnection(connectionHandle, [&](TODBCConnectionBase& connection) {
    return connection.SqlConnect(serverName, nameLength1, userName, nameLength2, authentication, nameLength3);
  }, ConnectError);
}

SQLRETURN SQLDriverConnect(SQLHDBC connectionHandle, SQLHWND windowHandle, SQLCHAR* inConnectionString,
                           SQLSMALLINT stringLength1, SQLCHAR* outConnectionString, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength2Ptr, SQLUSMALLINT driverCompletion) noexcept {
  return OnClosedConnection(connectionHandle, [&](TODBCConnectionBase& connection) {
    return connection.SqlDriverConnect(windowHandle, inConnectionString, stringLength1, outConnectionString,
                                       bufferLength, stringLength2Ptr, driverCompletion);
  }, ConnectError);
}

SQLRETURN SQLDisconnect(SQLHDBC connectionHandle) noexcept {
  // The statements and descriptors go with the connection: it runs alone
  // (HY010 beside another call), bounded by the connection time-out.
  return OnClosedConnection(connectionHandle, [](TODBCConnectionBase& connection) -> SQLRETURN {
    std::lock_guard<TCallLock> session(connection.GetSessionLock());
    const SQLRETURN result = BoundedRequest(connection, connection, [&] { return connection.SqlDisconnect(); });
    // A disconnect whose time-out closed the link (it starts with the link
    // taken as alive) has let go of the connection all the same: it
    // succeeded, and says that the server was not told (the server ends
    // the attachment when it notices the closed link).
    if (SQL_SUCCEEDED(result) && connection.IsLinkLost() && !connection.IsConnected())
      connection.PostError(ss01002, "Connection timeout expired; the link to the server was closed and the "
                                    "connection released");
    return result;
  });
}

SQLRETURN SQLSetConnectAttr(SQLHDBC connectionHandle, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER stringLength) noexcept {
  return OnConnectionRequest(connectionHandle, [&](TODBCConnectionBase& connection) {
    // Within the session: switching auto-commit on ends the transaction,
    // which no statement function may be inside.
    std::lock_guard<TCallLock> session(connection.GetSessionLock());
    return connection.SqlSetConnectAttr(attribute, value, stringLength);
  });
}

SQLRETURN SQLGetConnectAttr(SQLHDBC connectionHandle, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr) noexcept {
  return OnConnection(connectionHandle, [&](TODBCConnectionBase& connection) {
    return connection.SqlGetConnectAttr(attribute, value, bufferLength, stringLengthPtr);
  });
}

SQLRETURN SQLNativeSql(SQLHDBC connectionHandle, SQLCHAR* inStatementText, SQLINTEGER textLength1,
                       SQLCHAR* outStatementText, SQLINTEGER bufferLength, SQLINTEGER* textLength2Ptr) noexcept {
  return OnConnection(connectionHandle, [&](TODBCConnectionBase& connection) {
    return connection.SqlNativeSql(inStatementText, textLength1, outStatementText, bufferLength, textLength2Ptr);
  });
}

SQLRETURN SQLGetInfo(SQLHDBC connectionHandle, SQLUSMALLINT infoType, SQLPOINTER infoValue,
                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr) noexcept {
  return OnConnectionRequest(connectionHandle, [&](TODBCConnectionBase& connection) {
    return connection.SqlGetInfo(infoType, infoValue, bufferLength, stringLengthPtr);
  });
}

SQLRETURN SQLGetFunctions(SQLHDBC connectionHandle, SQLUSMALLINT functionId, SQLUSMALLINT* supported) noexcept {
  return OnConnection(connectionHandle, [&](TODBCConnectionBase& connection) {
    return connection.SqlGetFunctions(functionId, supported);
  });
}

// ---- Statements ----

SQLRETURN SQLFreeStmt(SQLHSTMT statementHandle, SQLUSMALLINT option) noexcept {
  // Dropping frees the handle, which the frame below would still use
  // afterwards: it takes the path of SQLFreeHandle instead.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, statementHandle);
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) { return statement.SqlFreeStmt(option); });
}

SQLRETURN SQLSetStmtAttr(SQLHSTMT statementHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlSetStmtAttr(attribute, value, stringLength);
  });
}

SQLRETURN SQLGetStmtAttr(SQLHSTMT statementHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                         SQLINTEGER* stringLengthPtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlGetStmtAttr(attribute, value, bufferLength, stringLengthPtr);
  });
}

SQLRETURN SQLCancel(SQLHSTMT statementHandle) noexcept {
  // Nothing may leave an entry point.
  try {
    auto* statement = TODBCObject::EnterHandle<TODBCStatementBase>(statementHandle);
    if (statement == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(statement);
    std::unique_lock<TCallLock> call(statement->Calls().Lock(), std::try_to_lock);
    if (call.owns_lock()) {
      // Nothing runs on the statement: its own cancel, which sends nothing
      // to the server and so never waits for the connection's session
      // (the work that needs the server is left to the statement's next
      // function: TODBCStatementBase::SqlCancel). One that acts
      // (CancelWhileIdleActs) replaces the records of the statement's last
      // function; one with nothing to act on leaves them, as another thread
      // may be about to read them, and fails only when SqlCancel itself
      // failed (which then replaced them).
      if (statement->CancelWhileIdleActs()) {
        TCallDiagnostics records(*statement);
        return Guard(records, [statement] { return statement->SqlCancel(); });
      }
      TCallDiagnostics records(*statement, TCallDiagnostics::TEnd::ReplaceWhenRecorded);
      return statement->SqlCancel() == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS;
    }
    // A function runs: ask the server to stop it and leave the rest to it.
    // One that does not hold the session yet ends as cancelled when it
    // reaches it; one that let it go ends as it ended (its next function
    // withdraws the mark). The running function's records stay its own; a
    // failed cancel replaces the statement's records with its own.
    TCallDiagnostics records(*statement, TCallDiagnostics::TEnd::ReplaceWhenRecorded);
    try {
      std::lock_guard<std::mutex> cancel(statement->Calls().CancelLock());
      statement->Calls().SetCancelRequested(true);
      if (!statement->Calls().InSession()) return SQL_SUCCESS;
      try {
        statement->CancelRunning(false);
      } catch (const std::exception& error) {
        statement->PostError(ssHY018, error.what());
        return SQL_ERROR;
      }
      return SQL_SUCCESS;
    } catch (...) {
      return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQLGetCursorName(SQLHSTMT statementHandle, SQLCHAR* cursorName, SQLSMALLINT bufferLength,
                           SQLSMALLINT* nameLengthPtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlGetCursorName(cursorName, bufferLength, nameLengthPtr);
  });
}

SQLRETURN SQLSetCursorName(SQLHSTMT statementHandle, SQLCHAR* cursorName, SQLSMALLINT nameLength) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlSetCursorName(cursorName, nameLength);
  });
}

SQLRETURN SQLPrepare(SQLHSTMT statementHandle, SQLCHAR* statementText, SQLINTEGER textLength) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlPrepare(statementText, textLength);
  });
}

SQLRETURN SQLExecute(SQLHSTMT statementHandle) noexcept {
  return OnStatement(statementHandle, [](TODBCStatementBase& statement) { return statement.SqlExecute(); });
}

SQLRETURN SQLExecDirect(SQLHSTMT statementHandle, SQLCHAR* statementText, SQLINTEGER textLength) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlExecDirect(statementText, textLength);
  });
}

SQLRETURN SQLBindParameter(SQLHSTMT statementHandle, SQLUSMALLINT parameterNumber, SQLSMALLINT inputOutputType,
                           SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                           SQLSMALLINT decimalDigits, SQLPOINTER parameterValuePtr, SQLLEN bufferLength,
                           SQLLEN* strLenOrIndPtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlBindParameter(parameterNumber, inputOutputType, valueType, parameterType, columnSize,
                                      decimalDigits, parameterValuePtr, bufferLength, strLenOrIndPtr);
  });
}

SQLRETURN SQLNumParams(SQLHSTMT statementHandle, SQLSMALLINT* parameterCountPtr) noexcept {
  return OnStatement(statementHandle,
                     [&](TODBCStatementBase& statement) { return statement.SqlNumParams(parameterCountPtr); });
}

SQLRETURN SQLDescribeParam(SQLHSTMT statementHandle, SQLUSMALLINT parameterNumber, SQLSMALLINT* dataTypePtr,
                           SQLULEN* parameterSizePtr, SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlDescribeParam(parameterNumber, dataTypePtr, parameterSizePtr, decimalDigitsPtr,
                                      nullablePtr);
  });
}

SQLRETURN SQLParamData(SQLHSTMT statementHandle, SQLPOINTER* valuePtrPtr) noexcept {
  return OnStatement(statementHandle,
                     [&](TODBCStatementBase& statement) { return statement.SqlParamData(valuePtrPtr); });
}

SQLRETURN SQLPutData(SQLHSTMT statementHandle, SQLPOINTER dataPtr, SQLLEN strLenOrInd) noexcept {
  return OnStatement(statementHandle,
                     [&](TODBCStatementBase& statement) { return statement.SqlPutData(dataPtr, strLenOrInd); });
}

SQLRETURN SQLNumResultCols(SQLHSTMT statementHandle, SQLSMALLINT* columnCountPtr) noexcept {
  return OnStatement(statementHandle,
                     [&](TODBCStatementBase& statement) { return statement.SqlNumResultCols(columnCountPtr); });
}

SQLRETURN SQLDescribeCol(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLCHAR* columnName,
                         SQLSMALLINT bufferLength, SQLSMALLINT* nameLengthPtr, SQLSMALLINT* dataTypePtr,
                         SQLULEN* columnSizePtr, SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlDescribeCol(columnNumber, columnName, bufferLength, nameLengthPtr, dataTypePtr,
                                    columnSizePtr, decimalDigitsPtr, nullablePtr);
  });
}

SQLRETURN SQLColAttribute(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLUSMALLINT fieldIdentifier,
                          SQLPOINTER characterAttributePtr, SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr,
                          SQLLEN* numericAttributePtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlColAttribute(columnNumber, fieldIdentifier, characterAttributePtr, bufferLength,
                                     stringLengthPtr, numericAttributePtr);
  });
}

SQLRETURN SQLTables(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                    SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* tableType,
                    SQLSMALLINT nameLength4) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlTables(catalogName, nameLength1, schemaName, nameLength2, tableName, nameLength3,
                               tableType, nameLength4);
  });
}

SQLRETURN SQLColumns(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                     SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* columnName,
                     SQLSMALLINT nameLength4) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlColumns(catalogName, nameLength1, schemaName, nameLength2, tableName, nameLength3,
                                columnName, nameLength4);
  });
}

SQLRETURN SQLColumnPrivileges(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                              SQLSMALLINT nameLength3, SQLCHAR* columnName, SQLSMALLINT nameLength4) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlColumnPrivileges(catalogName, nameLength1, schemaName, nameLength2, tableName,
                                         nameLength3, columnName, nameLength4);
  });
}

SQLRETURN SQLTablePrivileges(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                             SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                             SQLSMALLINT nameLength3) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlTablePrivileges(catalogName, nameLength1, schemaName, nameLength2, tableName, nameLength3);
  });
}

SQLRETURN SQLPrimaryKeys(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                         SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlPrimaryKeys(catalogName, nameLength1, schemaName, nameLength2, tableName, nameLength3);
  });
}

SQLRETURN SQLForeignKeys(SQLHSTMT statementHandle, SQLCHAR* pkCatalogName, SQLSMALLINT nameLength1,
                         SQLCHAR* pkSchemaName, SQLSMALLINT nameLength2, SQLCHAR* pkTableName,
                         SQLSMALLINT nameLength3, SQLCHAR* fkCatalogName, SQLSMALLINT nameLength4,
                         SQLCHAR* fkSchemaName, SQLSMALLINT nameLength5, SQLCHAR* fkTableName,
                         SQLSMALLINT nameLength6) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlForeignKeys(pkCatalogName, nameLength1, pkSchemaName, nameLength2, pkTableName,
                                    nameLength3, fkCatalogName, nameLength4, fkSchemaName, nameLength5,
                                    fkTableName, nameLength6);
  });
}

SQLRETURN SQLSpecialColumns(SQLHSTMT statementHandle, SQLUSMALLINT identifierType, SQLCHAR* catalogName,
                            SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                            SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLUSMALLINT scope, SQLUSMALLINT nullable) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlSpecialColumns(identifierType, catalogName, nameLength1, schemaName, nameLength2,
                                       tableName, nameLength3, scope, nullable);
  });
}

SQLRETURN SQLStatistics(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                        SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                        SQLUSMALLINT unique, SQLUSMALLINT reserved) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlStatistics(catalogName, nameLength1, schemaName, nameLength2, tableName, nameLength3,
                                   unique, reserved);
  });
}

SQLRETURN SQLProcedures(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                        SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlProcedures(catalogName, nameLength1, schemaName, nameLength2, procName, nameLength3);
  });
}

SQLRETURN SQLProcedureColumns(SQLHSTMT statementHandle, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* procName,
                              SQLSMALLINT nameLength3, SQLCHAR* columnName, SQLSMALLINT nameLength4) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlProcedureColumns(catalogName, nameLength1, schemaName, nameLength2, procName, nameLength3,
                                         columnName, nameLength4);
  });
}

SQLRETURN SQLGetTypeInfo(SQLHSTMT statementHandle, SQLSMALLINT dataType) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) { return statement.SqlGetTypeInfo(dataType); });
}

SQLRETURN SQLBindCol(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLSMALLINT targetType,
                     SQLPOINTER targetValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlBindCol(columnNumber, targetType, targetValuePtr, bufferLength, strLenOrIndPtr);
  });
}

SQLRETURN SQLFetch(SQLHSTMT statementHandle) noexcept {
  return OnStatement(statementHandle, [](TODBCStatementBase& statement) { return statement.SqlFetch(); });
}

SQLRETURN SQLFetchScroll(SQLHSTMT statementHandle, SQLSMALLINT fetchOrientation, SQLLEN fetchOffset) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlFetchScroll(fetchOrientation, fetchOffset);
  });
}

SQLRETURN SQLExtendedFetch(SQLHSTMT statementHandle, SQLUSMALLINT fetchOrientation, SQLLEN fetchOffset,
                           SQLULEN* rowCountPtr, SQLUSMALLINT* rowStatusArray) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlExtendedFetch(fetchOrientation, fetchOffset, rowCountPtr, rowStatusArray);
  });
}

SQLRETURN SQLCloseCursor(SQLHSTMT statementHandle) noexcept {
  return OnStatement(statementHandle, [](TODBCStatementBase& statement) { return statement.SqlCloseCursor(); });
}

SQLRETURN SQLRowCount(SQLHSTMT statementHandle, SQLLEN* rowCountPtr) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) { return statement.SqlRowCount(rowCountPtr); });
}

SQLRETURN SQLMoreResults(SQLHSTMT statementHandle) noexcept {
  return OnStatement(statementHandle, [](TODBCStatementBase& statement) { return statement.SqlMoreResults(); });
}

SQLRETURN SQLGetData(SQLHSTMT statementHandle, SQLUSMALLINT columnNumber, SQLSMALLINT targetType,
                     SQLPOINTER targetValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) noexcept {
  return OnStatementQuick(
      statementHandle,
      [&](TODBCStatementBase& statement, SQLRETURN& result) {
        return statement.ReadFetchedColumn(columnNumber, targetType, targetValuePtr, bufferLength, strLenOrIndPtr,
                                           result);
      },
      [&](TODBCStatementBase& statement) {
        return statement.SqlGetData(columnNumber, targetType, targetValuePtr, bufferLength, strLenOrIndPtr);
      },
      [columnNumber](TODBCStatementBase& statement) { return !statement.ReadsFetchedRow(columnNumber); });
}

SQLRETURN SQLSetPos(SQLHSTMT statementHandle, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation,
                    SQLUSMALLINT lockType) noexcept {
  return OnStatement(statementHandle, [&](TODBCStatementBase& statement) {
    return statement.SqlSetPos(rowNumber, operation, lockType);
  });
}

SQLRETURN SQLBulkOperations(SQLHSTMT statementHandle, SQLSMALLINT operation) noexcept {
  return OnStatement(statementHandle,
                     [&](TODBCStatementBase& statement) { return statement.SqlBulkOperations(operation); });
}

// ---- Descriptors ----

SQLRETURN SQLGetDescField(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                          SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr) noexcept {
  return OnDescriptor(descriptorHandle, [&](TODBCDescriptorsBase& descriptor) {
    return descriptor.SqlGetDescField(recNumber, fieldIdentifier, value, bufferLength, stringLengthPtr);
  });
}

SQLRETURN SQLSetDescField(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier,
                          SQLPOINTER value, SQLINTEGER bufferLength) noexcept {
  return OnDescriptor(descriptorHandle, [&](TODBCDescriptorsBase& descriptor) {
    return descriptor.SqlSetDescField(recNumber, fieldIdentifier, value, bufferLength);
  });
}

SQLRETURN SQLGetDescRec(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLengthPtr, SQLSMALLINT* typePtr, SQLSMALLINT* subTypePtr,
                        SQLLEN* lengthPtr, SQLSMALLINT* precisionPtr, SQLSMALLINT* scalePtr,
                        SQLSMALLINT* nullablePtr) noexcept {
  return OnDescriptor(descriptorHandle, [&](TODBCDescriptorsBase& descriptor) {
    return descriptor.SqlGetDescRec(recNumber, name, bufferLength, stringLengthPtr, typePtr, subTypePtr, lengthPtr,
                                    precisionPtr, scalePtr, nullablePtr);
  });
}

SQLRETURN SQLSetDescRec(SQLHDESC descriptorHandle, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                        SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr,
                        SQLLEN* stringLengthPtr, SQLLEN* indicatorPtr) noexcept {
  return OnDescriptor(descriptorHandle, [&](TODBCDescriptorsBase& descriptor) {
    return descriptor.SqlSetDescRec(recNumber, type, subType, length, precision, scale, dataPtr, stringLengthPtr,
                                    indicatorPtr);
  });
}

SQLRETURN SQLCopyDesc(SQLHDESC sourceDescHandle, SQLHDESC targetDescHandle) noexcept {
  // Nothing may leave an entry point.
  try {
    auto* source = TODBCObject::EnterHandle<TODBCDescriptorsBase>(sourceDescHandle);
    if (source == nullptr) return SQL_INVALID_HANDLE;
    THandleUse use(source);
    TCallDiagnostics records(*source);
    return Run<TODBCDescriptorsBase>(targetDescHandle, [source](TODBCDescriptorsBase& target) {
      TDescriptorTurn turn(target, source);
      return target.SqlCopyDesc(source);
    });
  } catch (...) {
    return SQL_ERROR;
  }
}

}  // namespace ODBC_Api
