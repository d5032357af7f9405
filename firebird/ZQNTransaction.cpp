// The Firebird transaction: TPB, start, commit, rollback, savepoints.
#include "firebird/ZQNTransaction.h"

#include <algorithm>

#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNObjectCursor.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// Runs a Firebird transaction over one or more connections, from its parameter block to its end.
// Property and parameter changes mark the block dirty; StartTransaction rebuilds it when needed
// and obtains Handle, which the later client calls use. Client calls run under the TGDS lock and
// leave errors in StatusVector, which CheckResult turns into exceptions after the lock is
// released. Open object cursors register here and are told before a commit or rollback reaches the
// client, or that the transaction is lost when the connection is gone.
const char* const STPBConstantNotSupported = "Unsupported TPB constant (isc_tpb_%s)";
const char* const STPBConstantUnknown = "Unknown TPB constant (%s)";
const char* const SConnClosedOnTrStart = "Can't start transaction with closed connection";
const char* const SNotCommittedConnectionLost =
    "The connection to the server is lost; the transaction was not committed";

// BuildTPB searches this table and uses the index as the item code, so the order must not change.
// Entry 0 is a placeholder that lets code 0 mean "not found".
const char* const TPBNames[23] = {"",           "consistency",   "concurrency",  "shared",          "protected",
                                  "exclusive",  "wait",          "nowait",       "read",            "write",
                                  "lock_read",  "lock_write",    "verb_time",    "commit_time",     "ignore_limbo",
                                  "read_committed", "autocommit", "rec_version", "no_rec_version",
                                  "restart_requests", "no_auto_undo", "no_savepoint", "lock_timeout"};

constexpr std::uint8_t tpbVersion3 = 3;
// Differs from the name's index in TPBNames, which is 22; BuildTPB translates between the two.
constexpr std::uint8_t tpbLockTimeout = 21;  // the byte Firebird gives its lock time-out item

// Table reservations and their modifiers may repeat, one group per table.
bool MayRepeat(int code) { return code == 3 || code == 4 || code == 5 || code == 10 || code == 11; }

// Empty pieces are dropped, so doubled or trailing semicolons do no harm. Spaces around inner
// pieces stay; BuildTPB trims the item names.
std::vector<std::string> SplitAtSemicolons(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& piece : QsFunctions::SplitString(TrimStr(text), ";"))
    if (!piece.empty()) lines.push_back(piece);
  return lines;
}

// Releases the client lock on every way out of a block, exceptions included. The methods below
// close that block before CheckResult, because CheckStatus takes the lock again.
struct TGDSCallGuard {
  explicit TGDSCallGuard(TGDS* gds) : GDS(gds) { GDS->Lock(); }
  ~TGDSCallGuard() { GDS->Unlock(); }
  TGDS* GDS;
};

}  // namespace

namespace ZQNTransaction {

std::string TPBName(int code) { return code >= 1 && code <= 22 ? TPBNames[code] : std::string(); }

// Writes the version byte, the items of the isolation level, then those of the parameter lines.
// Read committed with write access and no lines gives 3, 15, 17, 7, 9. For ilCustom the lines
// alone decide, so no lines leave just the version byte.
TBytes BuildTPB(TJWIsolationLevel level, bool readOnly, const std::vector<std::string>& params) {
  TBytes tpb;
  tpb.reserve(2048);
  tpb.push_back(tpbVersion3);
  // Kept apart from tpb because the block also holds lengths, table names and time-out bytes,
  // which a search for an item code could mistake for items.
  std::vector<int> written;  // item codes written so far
  const std::uint8_t access = readOnly ? 8 : 9;
  auto item = [&](std::uint8_t code) {
    tpb.push_back(code);
    written.push_back(code);
  };
  switch (level) {
    case ilReadCommitted: item(15); item(17); item(7); item(access); break;
    case ilRepeatableRead:
    case ilSnapshot: item(2); item(7); item(access); break;
    case ilIsolated: item(1); item(access); break;
    case ilReadUnCommitted: throw Exception(RNConsts::sunsupportedisolationlevel);
    case ilCustom: break;
  }
  for (const std::string& line : params) {
    std::size_t eq = line.find('=');
    std::string name = LowerCaseStr(TrimStr(eq == std::string::npos ? line : line.substr(0, eq)));
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name.empty()) continue;
    // Names are accepted with or without the prefix and in any letter case: "isc_tpb_NoWait" and
    // "nowait" both give code 7.
    if (name.compare(0, 8, "isc_tpb_") == 0) name.erase(0, 8);
    int code = 0;
    for (int c = 1; c <= 22 && code == 0; ++c)
      if (name == TPBNames[c]) code = c;
    if (code == 12 || code == 13) throw Exception(FormatStr(STPBConstantNotSupported, name.c_str()));
    if (code == 0) throw Exception(FormatStr(STPBConstantUnknown, name.c_str()));
    // Duplicates are looked for by the byte really written, which for lock_timeout is 21 and not
    // 22.
    const int itemCode = code == 22 ? tpbLockTimeout : code;
    // The first occurrence wins: an item already set by the isolation level or an earlier line is
    // skipped without an error.
    if (!MayRepeat(code) && std::find(written.begin(), written.end(), itemCode) != written.end()) continue;
    if (code == 10 || code == 11) {
      // The length goes into a single byte, so a longer name would be cut to a wrong length and
      // the rest read as items.
      if (value.size() > 255)
        throw Exception(FormatStr("The table name of TPB item isc_tpb_%s is %zu bytes long; at most 255 bytes "
                                  "are allowed",
                                  name.c_str(), value.size()));
      item(static_cast<std::uint8_t>(code));
      tpb.push_back(static_cast<std::uint8_t>(value.size()));
      tpb.insert(tpb.end(), value.begin(), value.end());
    } else if (code == 22) {
      int timeout = 10;
      // The default is set again because a failed conversion may have changed the variable.
      if (!TryStrToInt(value, timeout)) timeout = 10;
      item(tpbLockTimeout);
      tpb.push_back(4);
      auto u = static_cast<std::uint32_t>(timeout);
      // The value follows its length of 4 with the lowest byte first: 300 is written as 44, 1, 0,
      // 0.
      for (int i = 0; i < 4; ++i) tpb.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    } else {
      item(static_cast<std::uint8_t>(code));
    }
  }
  return tpb;
}

}  // namespace ZQNTransaction

// ---- TGDSTransaction ----

const TJWTransactionClass& TGDSTransaction::Class() {
  struct TClass : TJWTransactionClass {
    std::unique_ptr<TJWTransaction> Create() const override { return std::make_unique<TGDSTransaction>(); }
  };
  // One shared instance, built on the first call and kept until the program ends, so the returned
  // reference stays valid.
  static const TClass instance;
  return instance;
}

TGDSTransaction::TGDSTransaction() = default;

TGDSTransaction::~TGDSTransaction() {
  Handle = 0;
  // The cursors outlive no transaction object of theirs.
  const std::vector<TZQNObjectCursor*> cursors = std::move(ObjectCursors);
  // The list was moved out first, so a cursor that calls ObjectCursorClosed meanwhile does not
  // alter the list being walked.
  for (TZQNObjectCursor* cursor : cursors) cursor->TransactionGone();
}

void TGDSTransaction::ObjectCursorOpened(TZQNObjectCursor* cursor) {
  // A cursor opened again is not listed twice, so it is told only once when the transaction ends.
  if (std::find(ObjectCursors.begin(), ObjectCursors.end(), cursor) == ObjectCursors.end())
    ObjectCursors.push_back(cursor);
}

void TGDSTransaction::ObjectCursorClosed(TZQNObjectCursor* cursor) {
  ObjectCursors.erase(std::remove(ObjectCursors.begin(), ObjectCursors.end(), cursor), ObjectCursors.end());
}

// For an end that still reaches the server: cursors get TransactionEnding while their client
// objects exist. The list is emptied before the loop, so cursors may report back through
// ObjectCursorClosed without disturbing it.
void TGDSTransaction::CloseObjectCursors() {
  ++EndCount;
  const std::vector<TZQNObjectCursor*> cursors = std::move(ObjectCursors);
  ObjectCursors.clear();
  for (TZQNObjectCursor* cursor : cursors) cursor->TransactionEnding();
}

// The counterpart for a lost connection: cursors get TransactionLost instead, as there is no
// server left to close them on. EndCount rises here too, so both kinds of end are counted.
void TGDSTransaction::ForgetObjectCursors() {
  ++EndCount;
  const std::vector<TZQNObjectCursor*> cursors = std::move(ObjectCursors);
  ObjectCursors.clear();
  for (TZQNObjectCursor* cursor : cursors) cursor->TransactionLost();
}

bool TGDSTransaction::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case JWProps::prIsolationLevel: {
      auto level = static_cast<TJWIsolationLevel>(static_cast<std::uint8_t>(value.AsInteger()));
      // Setting the same level again keeps the block already built.
      if (level != IsolationLevel) {
        IsolationLevel = level;
        TPBDirty = true;
      }
      return true;
    }
    case JWProps::prTransactionReadOnly:
      if (value.AsBoolean() == ReadOnly) return TJWTransaction::SetProp(prop, value);
      ReadOnly = value.AsBoolean();
      TPBDirty = true;
      return true;
    case ZQNProps::prTransactionParams:
      // Lines are kept only at ilCustom; at other levels this property empties the list. The
      // isolation level must therefore be set before the parameters.
      SetParamLines(IsolationLevel == ilCustom ? SplitAtSemicolons(VarToStr(value)) : std::vector<std::string>());
      return true;
    default: return true;
  }
}

bool TGDSTransaction::GetProp(int prop, Variant& value) {
  if (prop == ZQNProps::prTransactionParams) {
    value = Variant(GetParamsText());
    return true;
  }
  return TJWTransaction::GetProp(prop, value);
}

std::string TGDSTransaction::GetParamsText() const {
  std::string text;
  for (const std::string& line : Params) text += line + "\n";
  return TrimStr(text);
}

void TGDSTransaction::SetParamLines(std::vector<std::string> lines) {
  // Unchanged lines return before the activity check, so setting them again is accepted during a
  // transaction.
  if (lines == Params) return;
  // Comes before the list is replaced, so if it raises, the old lines and the old block still
  // match.
  if (GetInTransaction() && OwnsNativeHandle) CheckInactive();
  Params = std::move(lines);
  TPBDirty = true;
}

void TGDSTransaction::SetParams(const std::vector<std::string>& lines) {
  if (IsolationLevel != ilCustom) {
    SetParamLines(lines);
    return;
  }
  // Joining and splitting again gives one item per line: "read_committed;wait" and "write" become
  // three lines.
  std::string text;
  for (const std::string& line : lines) text += line + ";";
  SetParamLines(SplitAtSemicolons(text));
}

void TGDSTransaction::AssignConnect(TJWTransaction* source) {
  TJWTransaction::AssignConnect(source);
  auto* other = dynamic_cast<TGDSTransaction*>(source);
  // The handle is copied as a number, so later changes in the source are not followed. A source of
  // another class leaves no handle and no client library.
  Handle = other ? other->Handle : 0;
  GDS = other ? other->GDS : nullptr;
}

void TGDSTransaction::AssignHandle(TGDSTransaction* other) {
  // Assigning to itself is let through even while active; for another object this transaction must
  // be inactive.
  if (other == this) return;
  CheckInactive();
  Handle = other ? other->Handle : 0;
}

// A missing connection comes back as nullptr, while one of another provider raises, so callers
// test only for nullptr.
TGDSConnection* TGDSTransaction::GetGDSConnection(int index) const {
  TJWConnection* connection = GetConnection(index);
  auto* gds = dynamic_cast<TGDSConnection*>(connection);
  if (connection != nullptr && gds == nullptr) throw EInvalidCast("The transaction holds a connection of another provider");
  return gds;
}

// One lost connection is enough to count the whole transaction as lost.
bool TGDSTransaction::IsConnectionLost() const {
  for (int i = 0; i < GetConnectionCount(); ++i) {
    TGDSConnection* connection = GetGDSConnection(i);
    if (connection != nullptr && connection->GetHandlingLostConnection()) return true;
  }
  return false;
}

void TGDSTransaction::BuildTPB() {
  TPB.clear();
  try {
    TPB = ZQNTransaction::BuildTPB(IsolationLevel, ReadOnly, Params);
  } catch (...) {
    // A failed build leaves an empty block, not half of one. TPBDirty also stays set, so the next
    // start builds again.
    TPB.clear();
    throw;
  }
}

void TGDSTransaction::StartTransaction() {
  CheckInactive();
  if (GetConnectionCount() == 0) throw Exception(RNConsts::snoconnectionsintransaction);
  // All connections are checked before any client call, so a closed one stops the start with
  // nothing begun on the others.
  for (int i = 0; i < GetConnectionCount(); ++i) {
    TGDSConnection* connection = GetGDSConnection(i);
    if (connection != nullptr && !connection->GetConnected()) throw Exception(SConnClosedOnTrStart);
  }
  TGDSConnection* first = GetGDSConnection(0);
  if (first == nullptr || first->GetGDS() == nullptr) throw Exception(SConnClosedOnTrStart);
  GDS = first->GetGDS();
  if (TPBDirty) {
    BuildTPB();
    TPBDirty = false;
  }
  std::vector<TGDSTEB> teb;
  for (int i = 0; i < GetConnectionCount(); ++i) {
    TGDSConnection* connection = GetGDSConnection(i);
    // Each entry points at the same block and at the connection's own handle cell. TPB must not
    // change until the start call returns, or these pointers would dangle.
    teb.push_back(TGDSTEB{connection->GetDatabaseHandleCell(), static_cast<std::int32_t>(TPB.size()), 0, TPB.data()});
  }
  try {
    ISC_STATUS result;
    {
      TGDSCallGuard guard(GDS);
      result = StartOnHandles(teb);
    }
    CheckResult(result);
  } catch (...) {
    // Leaves no half-made handle behind, so a failed start does not look like a running
    // transaction.
    Handle = 0;
    throw;
  }
  // Set only after a successful start; Commit and Rollback make no client call without it.
  OwnsNativeHandle = true;
}

// With a single connection whose client offers the object interface, the transaction is started
// through the attachment. Otherwise, and for several connections, isc_start_multiple is used. Both
// ways end with a value in Handle, so the other methods need not know which was taken.
ISC_STATUS TGDSTransaction::StartOnHandles(std::vector<TGDSTEB>& teb) {
  // Cleared first, so that a start by handle or a failed one leaves no interface of an earlier
  // transaction.
  TransactionIntf = nullptr;
  TransactionIntfHandle = 0;
  TGDSConnection* first = GetConnectionCount() == 1 ? GetGDSConnection(0) : nullptr;
  IAttachment* attachment = first != nullptr ? first->GetAttachmentIntf() : nullptr;
  TOOApi* api = GDS->GetOOApi();
  if (attachment == nullptr || api == nullptr || !api->HasObjectRoad())
    return GDS->isc_start_multiple(StatusVector, &Handle, static_cast<short>(teb.size()), teb.data());
  if (!StartStatus) StartStatus = std::make_unique<TOOStatus>(api->GetStatus());
  IStatus* status = StartStatus->Get();
  status->init();
  ITransaction* transaction = attachment->startTransaction(status, static_cast<unsigned>(TPB.size()), TPB.data());
  if (StartStatus->HasErrors() || transaction == nullptr) return TOOApi::ToStatusVector(*StartStatus, StatusVector);
  // Gets an ordinary handle for the started object, which commit, rollback and savepoints need
  // because they call the handle functions.
  const ISC_STATUS result = GDS->fb_get_transaction_handle(StatusVector, &Handle, transaction);
  if (result != 0) {
    Handle = 0;
    return result;
  }
  TransactionIntf = transaction;
  // Remembers which handle the interface belongs to.
  TransactionIntfHandle = Handle;
  return 0;
}

void TGDSTransaction::Commit() {
  CheckActive();
  // A transaction this object did not start is not ended here.
  if (!OwnsNativeHandle) return;
  FailedCommit = false;
  if (IsConnectionLost()) {
    // The server never saw a commit: say so instead of reporting success.
    Handle = 0;
    ForgetObjectCursors();
    throw Exception(SNotCommittedConnectionLost);
  }
  // The client releases the cursors of a transaction that ends through
  // its handle: they are closed while they still exist.
  CloseObjectCursors();
  ISC_STATUS result;
  {
    TGDSCallGuard guard(GDS);
    result = GDS->isc_commit_transaction(StatusVector, &Handle);
  }
  bool forget = true;
  if (result > 0) {
    // The second element of the status vector holds the main error code. After a lost connection
    // the handle is dropped; after any other failure it is kept, because the transaction is still
    // open and Rollback needs it.
    forget = ZQNError::IsConnectionLost(static_cast<int>(StatusVector[1]));
    FailedCommit = true;
  }
  if (forget) Handle = 0;
  try {
    CheckResult(result);
  } catch (...) {
    if (FailedCommit) {
      try {
        // Errors of this rollback are swallowed so that the caller sees why the commit failed.
        Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  // Reached with FailedCommit set only when CheckResult returned without raising; the open
  // transaction is then rolled back here.
  if (FailedCommit) Rollback();
}

void TGDSTransaction::Rollback() {
  CheckActive();
  if (!OwnsNativeHandle) return;
  // Unlike in Commit this is no error: the server undoes uncommitted work when its connection
  // goes, which is what was asked for.
  if (IsConnectionLost()) {
    Handle = 0;
    ForgetObjectCursors();
    return;
  }
  CloseObjectCursors();
  ISC_STATUS result;
  {
    TGDSCallGuard guard(GDS);
    result = GDS->isc_rollback_transaction(StatusVector, &Handle);
  }
  // After a failed commit the handle stays as the client call left it; otherwise it is dropped
  // even when the rollback failed.
  if (FailedCommit)
    FailedCommit = false;
  else
    Handle = 0;
  CheckResult(result);
}

// The transaction goes on under the same handle, so the object cursors are not closed and EndCount
// does not rise.
void TGDSTransaction::CommitRetaining() {
  CheckActive();
  ISC_STATUS result;
  {
    TGDSCallGuard guard(GDS);
    result = GDS->isc_commit_retaining(StatusVector, &Handle);
  }
  CheckResult(result);
}

// Undoes the work but keeps the transaction and its handle, so no new start is needed.
void TGDSTransaction::RollbackRetaining() {
  CheckActive();
  ISC_STATUS result;
  {
    TGDSCallGuard guard(GDS);
    result = GDS->isc_rollback_retaining(StatusVector, &Handle);
  }
  CheckResult(result);
}

// Runs the statement on each connection in turn. The first failure raises, and the connections
// after it do not get the statement.
void TGDSTransaction::ExecuteImmediate(const std::string& sql) {
  for (int i = 0; i < GetConnectionCount(); ++i) {
    TGDSConnection* connection = GetGDSConnection(i);
    ISC_STATUS result;
    {
      // A statement without a result set: see TGDSConnection's cancel gate.
      TGDSConnection::TUncancellable uncancellable(*connection);
      TGDSCallGuard guard(GDS);
      // The length 0 tells the client that the text ends at its zero byte.
      result = GDS->isc_dsql_execute_immediate(StatusVector, connection->GetDatabaseHandleCell(), &Handle, 0,
                                               sql.c_str(), static_cast<unsigned short>(connection->GetSQLDialect()),
                                               nullptr);
      if (result == 0) uncancellable.Succeeded();
    }
    CheckResult(result);
  }
}

void TGDSTransaction::Savepoint(const std::string& name) {
  CheckActive();
  // The name goes into the statement as given, without quotes, so the server reads it as a plain
  // identifier.
  ExecuteImmediate("SAVEPOINT " + name);
}

void TGDSTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActive();
  ExecuteImmediate("RELEASE SAVEPOINT " + name);
}

void TGDSTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActive();
  ExecuteImmediate("ROLLBACK TO SAVEPOINT " + name);
}

std::int64_t TGDSTransaction::GetTransactionId() {
  CheckActive();
  const char items[1] = {4};  // isc_info_tra_id
  char answer[64] = {};
  ISC_STATUS result;
  {
    TGDSCallGuard guard(GDS);
    result = GDS->isc_transaction_info(StatusVector, &Handle, 1, items, 64, answer);
  }
  CheckResult(result);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer);
  // The answer is the item byte, a two-byte length and the number, all lowest byte first. For
  // example 4, 4, 0, 210, 4, 0, 0 has length 4 and the ID 4 * 256 + 210 = 1234.
  const int length = bytes[1] | (bytes[2] << 8);
  if (length == 4) {
    std::uint32_t id = 0;
    for (int i = 0; i < 4; ++i) id |= static_cast<std::uint32_t>(bytes[3 + i]) << (8 * i);
    return static_cast<std::int32_t>(id);
  }
  if (length == 8) {
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= static_cast<std::uint64_t>(bytes[3 + i]) << (8 * i);
    return static_cast<std::int64_t>(id);
  }
  // Also reached when the client answers with something other than a number of 4 or 8 bytes.
  throw Exception("Unsupported length of TransactionID (isc_info_tra_id)");
}

void TGDSTransaction::CheckResult(ISC_STATUS result) {
  // Only a positive result counts as an error.
  if (result <= 0) return;
  // With one connection the error goes to that connection's own check; with several, none can be
  // singled out and CheckStatus here raises it.
  if (GetConnectionCount() == 1) {
    TGDSConnection* connection = GetGDSConnection(0);
    if (connection != nullptr) {
      connection->CheckStatus(StatusVector, true);
      return;
    }
  }
  CheckStatus(StatusVector, true);
}

// Does not return normally: it reads the SQL code and the messages from the vector, keeps the code
// in LastErrorCode and raises. Call it only with a vector that holds an error and with GDS set.
void TGDSTransaction::CheckStatus(ISC_STATUS* statusVector, bool /*handleErrors*/) {
  int sqlCode;
  int iscCode = 0;
  std::string message, sqlMessage;
  {
    TGDSCallGuard guard(GDS);
    sqlCode = GDS->isc_sqlcode(statusVector);
  }
  GDS->GetErrorMessage(sqlCode, false, iscCode, statusVector, message, sqlMessage);
  LastErrorCode = sqlCode;
  // The core transaction has no error handler that could clear Fail.
  throw EZQNError(sqlCode, iscCode, message, sqlMessage, GDS->StatusSQLState(statusVector));
}
