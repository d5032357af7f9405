// The Firebird connection (TGDSConnection): the client library's loading
// and unloading, attach and detach (through the object interface or the
// isc_ calls), database creation, dropping and the online-dump attach,
// error checks, the cancel gate, direct statements, the character-set and
// time-zone setup after an attach, the server's facts and the connection's
// properties. The path and DPB it attaches with are composed in
// firebird/ZQNConnectionParams.cpp.
//
// Guarantees:
// - An attachment whose setup after the attach fails is detached again,
//   never left half open.
// - When the client library unloads, an open transaction of the
//   connection is rolled back (or left to the server), never committed.
// - A lost-connection state is kept per connection, so one connection's
//   lost link never marks another connection of the same client library.
// - An application's cancel is not sent while an execution without a
//   result set runs, and a cancel raised earlier in the call ends it before
//   such an execution starts.
// - Reading the maximum string size after a disconnect answers a number
//   instead of dividing by zero.
#include "firebird/ZQNConnection.h"

#include <signal.h>

#include <atomic>
#include <cstring>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNCatalog.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNDatabaseInfo.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNLoader.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// The placeholder takes the name of the offending argument; AttachForOnlineDump fills it through
// FormatStr.
const char* const SInvalidArgument = "Invalid %s argument";

// Holds the client library's lock for the length of a block, so a throw inside the block still
// gives it back. The pointer must not be null. DirectQuery checks results while it holds the lock,
// and CheckStatus then takes it again on the same thread, so the lock has to be re-entrant.
struct TCallGuard {
  explicit TCallGuard(TGDS* gds) : GDS(gds) { GDS->Lock(); }
  ~TCallGuard() { GDS->Unlock(); }
  TGDS* GDS;
};

// Every row of a query run on a record set of the connection's own (rows
// counted off, long strings, heap strings, no computed-column lookup),
// with the values of its parameters.
TGDSRows RecordSetRows(TGDSConnection* connection, TGDSTransaction& transaction, const std::string& sql,
                       const std::vector<std::pair<TDataType, Variant>>& params = {}) {
  std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(connection);
  rs->SetTransaction(&transaction);
  rs->SetSQL(sql);
  rs->SetProp(ZQNRecordSetProps::prReadRowsAffected, Variant(false));
  rs->SetProp(JWProps::prLongStrings, Variant(true));
  rs->SetProp(JWProps::prFlatBuffers, Variant(false));
  rs->SetProp(JWProps::prDetectReadOnly, Variant(false));
  rs->SetProp(JWProps::prFetchAll, Variant(true));
  TParamDescs& list = rs->GetCommand()->GetParams();
  // Values go to the parameters by position, not by name, and the shorter of the two lists ends
  // the loop. The list comes from the command, so this has to stand after SetSQL.
  for (std::size_t i = 0; i < params.size() && static_cast<int>(i) < list.GetCount(); ++i) {
    list[static_cast<int>(i)]->SetDataType(params[i].first);
    list[static_cast<int>(i)]->SetValue(params[i].second);
  }
  rs->Open();
  TGDSRows rows;
  MemDataUtils::TRecBuf buffer(*rs);
  rs->SetToBegin();
  // The end shows only after a read: the call that finds no further row sets EOF. The test
  // therefore sits between the read and the copying, and an empty result returns no rows.
  for (;;) {
    rs->GetNextRecord(buffer.Get());
    if (rs->GetEOF()) break;
    std::vector<Variant> row(static_cast<std::size_t>(rs->Fields->GetCount()));
    for (int i = 0; i < rs->Fields->GetCount(); ++i)
      rs->GetFieldAsVariant(rs->Fields->GetItem(i), buffer.Get(), row[static_cast<std::size_t>(i)]);
    rows.push_back(std::move(row));
  }
  rs->Close();
  return rows;
}

// Runs body in the connection's internal transaction, starting it when it is
// not active and committing it afterwards in that case (also when body
// fails, the failure then being the one reported).
template <class Body>
void InInternalTransaction(TGDSTransaction& transaction, Body&& body) {
  // A transaction that is already active belongs to someone else. The body then joins it, and
  // neither the success path nor the failure path below ends it.
  const bool started = !transaction.GetInTransaction();
  if (started) transaction.StartTransaction();
  try {
    body();
  } catch (...) {
    if (started) {
      try {
        // A failure of this commit is swallowed so that the rethrow below reports what went wrong
        // in body.
        transaction.Commit();
      } catch (...) {
      }
    }
    throw;
  }
  // Unlike the commit on the failure path, an error here reaches the caller, because the body's
  // work has then not been kept.
  if (started) transaction.Commit();
}

// The line is trimmed and lowered before the comparison but name is not, so name must be passed in
// lower case. The whole line has to match: " UTF8_FileName " is found for "utf8_filename", while
// "utf8_filename=1" is not.
bool HasLine(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines)
    if (LowerCaseStr(TrimStr(line)) == name) return true;
  return false;
}

// The last line gets a line break too: {"a", "b"} gives "a\nb\n". GetProp trims that off for
// prParams.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The option of isc_dsql_free_statement that releases the statement itself rather than just
// closing its cursor.
constexpr unsigned short DSQL_drop = 2;
// Type codes in their not-null form. Adding 1 marks a variable as having a null indicator, which
// is why DirectQuery binds its columns as 449.
constexpr int SQL_VARYING = 448;
constexpr int SQL_TEXT = 452;

}  // namespace

// The link is a shared object because event threads may hold it longer than the connection lives.
// It points back here until the destructor clears that pointer under the link's lock.
TGDSConnection::TGDSConnection()
    : AttachmentLink(std::make_shared<TGDSAttachmentLink>()),
      SSLOptions(std::make_unique<TGDSSSLOptions>()),
      DatabaseInfo(std::make_unique<TGDSDatabaseInfo>(this)) {
  AttachmentLink->Connection = this;
  ResetServerInfo();
}

// The order matters. The unload callback goes first, so the library cannot call into an object
// that is being destroyed. Disconnect comes next and still needs the link's lock and its back
// pointer's owner, and only then is the link cut. Errors of the detach are swallowed because a
// destructor must not throw.
TGDSConnection::~TGDSConnection() {
  if (TTimeZoneUtils* zones = GetTimeZoneUtils()) zones->ReleaseConnection(this);
  if (GDS != nullptr) GDS->UnregisterUnloadCallback(&TGDSConnection::ClientLibraryUnloading, this);
  try {
    Disconnect();
  } catch (...) {
  }
  {
    // An event thread let go of by its alerter may still hold the link: it
    // finds the connection gone and calls nothing on it from here on.
    TLock attachment(AttachmentLink->Lock);
    AttachmentLink->Connection = nullptr;
  }
  DatabaseInfo.reset();
  SSLOptions.reset();
}

// ---- Factories ----

const TJWTransactionClass& TGDSConnection::GetTransactionClass() { return TGDSTransaction::Class(); }

const TJWCommandClass& TGDSConnection::GetCommandClass() { return TGDSCommand::Class(); }

const TJWRecordSetClass& TGDSConnection::GetRecordSetClass() { return TGDSRecordSet::Class(); }
const TJWLoaderClass& TGDSConnection::GetLoaderClass() { return TGDSLoader::Class(); }
const TJWMetaDataClass& TGDSConnection::GetMetaDataClass() { return TGDSMetaData::Class(); }

const TJWMapRulesClass& TGDSConnection::GetMapRulesClass() { return TZQNMapRules::Class(); }

// The connection's own statements run in its internal transaction, so they neither need nor
// disturb a transaction the application has open.
void TGDSConnection::InitInternalCommand(TJWCommand* command) { command->SetTransaction(InternalTransaction.get()); }

void TGDSConnection::InitInternalRecordSet(TJWRecordSet* recordSet) {
  TJWConnection::InitInternalRecordSet(recordSet);
  recordSet->SetProp(JWProps::prDetectReadOnly, Variant(false));
}

// Arrays are the one kind created here; any other data type raises, and the object type argument
// is ignored.
RefPtr<TSharedObject> TGDSConnection::CreateObject(TDataType dataType, TObjectType*) {
  if (dataType != dtArray) throw Exception("Invalid object type");
  RefPtr<TCustomZQNArray> array = MakeRef<TCustomZQNArray>(this, nullptr);
  // Without a transaction the constructor takes no handles; the array
  // still needs this connection's database handle for its client calls.
  array->SetConnection(this);
  return array;
}

// The cast is unchecked: InternalTransaction must be set and must be a TGDSTransaction.
TGDSTransaction& TGDSConnection::GetGDSInternalTransaction() {
  return static_cast<TGDSTransaction&>(*InternalTransaction);
}

// ---- Client library ----

void TGDSConnection::LoadClientLibrary() {
  // GDS is taken anew from the ClientLibrary name, so a changed name has no effect until this runs
  // again. The callback registered next is keyed by this connection and has to be unregistered
  // before the object goes away or moves to another library.
  GDS = TGDSList::GetGDS(ClientLibrary);
  GDS->RegisterUnloadCallback(&TGDSConnection::ClientLibraryUnloading, this);
}

// Called by the library with the pointer given at registration. GDS is cleared last because the
// rollback and the detach still go through it; afterwards the connection has to load the library
// again before it can be used.
void TGDSConnection::ClientLibraryUnloading(void* data) {
  auto* connection = static_cast<TGDSConnection*>(data);
  if (TTimeZoneUtils* zones = connection->GetTimeZoneUtils()) zones->ReleaseConnection(connection);
  if (TGDSList::ExitStarted()) {
    // The client library may have run its exit handlers already: it is not
    // called again. The attachment ends with the process, and the server
    // rolls its transaction back.
    connection->AbandonAttachment();
  } else {
    // Nobody asked for the open transaction's work to be kept: it is
    // rolled back (or, when that fails, left to the server), never
    // committed by the detach.
    TJWTransaction* internal = connection->InternalTransaction.get();
    // This has to come before Disconnect, which commits an internal transaction it finds active.
    if (internal != nullptr && internal->GetInTransaction()) {
      try {
        internal->Rollback();
      } catch (...) {
        // After Reset the transaction no longer counts as active, so the Disconnect below does not
        // try to commit it.
        internal->Reset();
      }
    }
    try {
      connection->Disconnect();
    } catch (...) {
    }
  }
  connection->GDS = nullptr;
}

// Clears the connection's state without a single client call. With Connected false, the Disconnect
// made later by the destructor returns at once.
void TGDSConnection::AbandonAttachment() noexcept {
  if (InternalTransaction) InternalTransaction->Reset();
  Connected = false;
  DatabaseHandle = 0;
  Attachment = nullptr;
  AttachmentHandle = 0;
}

// Answers 0 while no library is loaded, so a lower bound such as version >= 25000 fails and an
// upper bound such as version < 30000 holds.
std::int64_t TGDSConnection::ClientVersionNumber() const { return GDS ? GDS->GetClientVersion().Version : 0; }

std::string TGDSConnection::GetClientVersion() { return GDS ? GDS->GetClientVersion().VersionText : std::string(); }

// ---- Path and DPB ----

std::string TGDSConnection::GetDatabasePath() const {
  return ZQNConnection::ComposeSecureDatabasePath(Server, Port, Protocol, Database, IPVersion,
                                                  SSLOptions->GetPathSuffix(), ForceUsingDefaultPort);
}

// Copies the properties into a settings record and encodes that. The block is emptied first and
// again on failure, so no partial block is left. DPBDirty is not touched here: Connect clears it
// once this has returned, so a failed build is tried again by the next Connect.
void TGDSConnection::BuildDPB() {
  TZQNDPBSettings settings;
  settings.Username = Username;
  settings.Password = Password;
  settings.CharsetText = ZQNConnection::DPBCharsetText(Charset, UseUnicode);
  settings.Role = Role;
  settings.TrustedAuthentication = TrustedAuthentication;
  settings.NoDBTriggers = NoDBTriggers;
  settings.WireCompression = WireCompression;
  // Read from the loaded library, so GDS should be set before the block is built; without it the
  // encoder is given version 0.
  settings.ClientVersion = ClientVersionNumber();
  settings.SQLDialect = SQLDialect;
  settings.ConnectTimeout = ConnectionTimeout;
  settings.Params = Params;
  DPB.clear();
  try {
    DPB = ZQNConnection::BuildDPB(settings);
  } catch (...) {
    DPB.clear();
    throw;
  }
}

// Guards the changes that make sense only before an attach, such as new parameter lines or
// creating a database.
void TGDSConnection::CheckInactive() {
  if (Connected) throw Exception(RNConsts::sconnectionopen);
}

void TGDSConnection::ChangeParams(std::vector<std::string> lines) {
  // Identical lines return before the check for an open connection, so assigning the same list
  // again is allowed while connected.
  if (lines == Params) return;
  CheckInactive();
  Params = std::move(lines);
  DPBDirty = true;
}

void TGDSConnection::AssignParams(const std::vector<std::string>& lines) { ChangeParams(lines); }

std::string TGDSConnection::GetParamsText() const { return JoinLines(Params); }

void TGDSConnection::SetParamsText(const std::string& value) {
  // A connection bound to a transport of its own keeps its file-name line.
  if (IOHandler != nullptr && TrimStr(value).empty() && HasLine(Params, "utf8_filename")) return;
  if (value != GetParamsText() && Connected) Disconnect();
  std::vector<std::string> lines;
  // Lines are separated by semicolons and empty pieces are dropped: "a=1;;b=2" gives the two lines
  // a=1 and b=2.
  for (const std::string& piece : QsFunctions::SplitString(TrimStr(value), ";"))
    if (!piece.empty()) lines.push_back(piece);
  if (!Params.empty() || !lines.empty()) CheckInactive();
  Params = std::move(lines);
  DPBDirty = true;
}

// ---- Attach and detach ----

namespace {

// Keeps the process's answer to SIGINT and SIGTERM over a client-library
// call: the Firebird client installs handlers of its own when it starts
// (they shut every attachment down with "connection shutdown" and let the
// program go on, so a process connected through the driver no longer ends
// on SIGTERM). Whatever the application had in place is put back.
class TSignalKeeper {
 public:
  // Passing no new action makes sigaction a pure read. Where the read fails, Saved stays false and
  // the destructor leaves that signal alone.
  TSignalKeeper() {
    for (std::size_t i = 0; i < Count; ++i) Saved[i] = sigaction(Signals[i], nullptr, &Before[i]) == 0;
  }
  ~TSignalKeeper() {
    for (std::size_t i = 0; i < Count; ++i) {
      struct sigaction now {};
      if (!Saved[i] || sigaction(Signals[i], nullptr, &now) != 0) continue;
      // The two handler members may share storage, and SA_SIGINFO says which one is valid. The
      // flag is therefore compared first, and only the member it selects is looked at.
      const bool sameHandler = (now.sa_flags & SA_SIGINFO) == (Before[i].sa_flags & SA_SIGINFO) &&
                               ((now.sa_flags & SA_SIGINFO) != 0 ? now.sa_sigaction == Before[i].sa_sigaction
                                                                 : now.sa_handler == Before[i].sa_handler);
      // Written back only when the handler itself differs. A changed mask or another flag with the
      // same handler is left as it is.
      if (!sameHandler) sigaction(Signals[i], &Before[i], nullptr);
    }
  }
  // A copy would restore the saved actions a second time, at whatever moment it happened to be
  // destroyed.
  TSignalKeeper(const TSignalKeeper&) = delete;
  TSignalKeeper& operator=(const TSignalKeeper&) = delete;

 private:
  static constexpr std::size_t Count = 2;
  static constexpr int Signals[Count] = {SIGINT, SIGTERM};
  struct sigaction Before[Count] {};
  bool Saved[Count] = {false, false};
};

}  // namespace

// Loads the library, settles path and parameter lines, rebuilds the DPB if something changed,
// attaches, and then reads the server's facts and sets up the character set. A failure up to the
// attach leaves the connection closed; a failure after it goes through Disconnect.
void TGDSConnection::Connect(const std::string& connectString) {
  // Declared before everything else so that it is destroyed last. It thus covers both the loading
  // of the library and the attach, on every way out of the method.
  const TSignalKeeper signals;
  if (Connected) return;
  LoadClientLibrary();
  const std::string path = GetDatabasePath();
  // The attach call takes the length as a signed short. 0x7FFF is 32767, the largest value that
  // fits; a path of 32768 bytes would turn into a negative length.
  if (path.size() > 0x7FFF) throw Exception("The database path is too long");
  const std::int64_t version = ClientVersionNumber();
  // The line is added to Params itself and stays there, so HasLine keeps a later Connect from
  // adding it twice. Version 25000 gets it, 60000 does not.
  if (version >= 25000 && version < 60000 && !HasLine(Params, "utf8_filename")) {
    Params.push_back("utf8_filename");
    DPBDirty = true;
  }
  if (!ConnectionOptions.empty()) {
    // The options are applied to a copy so that the result can be compared. Options that change
    // nothing leave the DPB of the previous attach usable.
    std::vector<std::string> lines = Params;
    ZQNConnection::ApplyConnectionOptions(ConnectionOptions, lines);
    if (lines != Params) {
      Params = std::move(lines);
      DPBDirty = true;
    }
  }
  // A reconnect with unchanged settings reuses the block. A setter whose value goes into the DPB
  // therefore has to set DPBDirty, or the new value does not reach the server.
  if (DPBDirty) {
    BuildDPB();
    DPBDirty = false;
  }
  try {
    ISC_STATUS result;
    {
      TCallGuard guard(GDS);
      result = AttachDatabase(path);
    }
    // Checked after the guard is released, since the check may run the lost-connection handler. An
    // EFailOver from it is not treated as a failure: control goes on below, while any other
    // exception clears the handle and leaves.
    CheckResult(result);
  } catch (const EFailOver&) {
  } catch (...) {
    DatabaseHandle = 0;
    throw;
  }
  // Marks the attachment as made here, which is what lets Disconnect detach it.
  HandleOwned = true;
  TJWConnection::Connect(connectString);
  // Set before the setup below because SetupCharset does nothing on a connection that is not
  // marked as connected.
  Connected = true;
  try {
    // With KeepServerInfo the last Disconnect left the old facts in place. They are dropped now,
    // so that the facts describe the server just attached to.
    if (KeepServerInfo) ResetServerInfo();
    ReadServerFacts();
    SetupCharset();
  } catch (...) {
    // An attachment whose setup failed is not left half open.
    try {
      // An error of this detach is swallowed; the caller gets the setup's own failure from the
      // rethrow.
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Attaches through the object interface when the library has it, otherwise through the isc_ call.
// Both ways return 0 on success and leave their errors in StatusVector, so Connect can check the
// result without knowing which one was taken.
ISC_STATUS TGDSConnection::AttachDatabase(const std::string& path) {
  Attachment = nullptr;
  AttachmentHandle = 0;
  TOOApi* api = GDS->GetOOApi();
  if (api == nullptr || !api->HasObjectRoad())
    return GDS->isc_attach_database(StatusVector, static_cast<short>(path.size()), path.c_str(), &DatabaseHandle,
                                    static_cast<short>(DPB.size()), reinterpret_cast<const char*>(DPB.data()));
  AttachStatus = std::make_unique<TOOStatus>(api->GetStatus());
  IStatus* status = AttachStatus->Get();
  IProvider* dispatcher = api->GetMaster()->getDispatcher();
  if (dispatcher == nullptr) ZQNError::RaiseError("The client library gave no dispatcher");
  IAttachment* attachment =
      dispatcher->attachDatabase(status, path.c_str(), static_cast<unsigned>(DPB.size()), DPB.data());
  // The dispatcher is reference counted and is needed for this one call only, so it is released
  // before the outcome is looked at.
  dispatcher->release();
  if (AttachStatus->HasErrors() || attachment == nullptr) return TOOApi::ToStatusVector(*AttachStatus, StatusVector);
  // Gets an isc_ handle for the attachment the object interface made. The isc_ calls elsewhere in
  // the class then work on the same attachment.
  const ISC_STATUS result = GDS->fb_get_database_handle(StatusVector, &DatabaseHandle, attachment);
  if (result != 0) {
    DatabaseHandle = 0;
    return result;
  }
  // Attachment is set only once its handle is known, and AttachmentHandle records which handle it
  // belongs to.
  Attachment = attachment;
  AttachmentHandle = DatabaseHandle;
  return 0;
}

void TGDSConnection::ReadServerFacts() {
  // Both facts are asked for in one request. The answers come in the order of the items:
  // answers[0] is the dialect, answers[1] the version.
  const std::vector<std::vector<std::uint8_t>> answers = DatabaseInfo->AskItems(
      {static_cast<std::uint8_t>(ZQNInfo::isc_info_db_sql_dialect),
       static_cast<std::uint8_t>(ZQNInfo::isc_info_firebird_version)});
  if (DowngradeSQLDialect) {
    // An empty answer counts as dialect 1. The dialect is then only ever lowered: 3 against a
    // dialect 1 database becomes 1, while 1 against a dialect 3 database stays 1.
    DBSQLDialect =
        answers[0].empty() ? 1 : TGDSDatabaseInfo::DecodeInteger(ZQNInfo::isc_info_db_sql_dialect, answers[0]);
    if (DBSQLDialect < SQLDialect) SQLDialect = DBSQLDialect;
  }
  // As IsFirebirdServer would ask it.
  const std::vector<std::string> version =
      TGDSDatabaseInfo::DecodeStrings(ZQNInfo::isc_info_firebird_version, answers[1]);
  IsFirebird = !version.empty() && !version[0].empty();
  IsFirebirdKnown = true;
  if (IsFirebird && ServerVersionFull.empty()) ServerVersionFull = version[0];
}

// Asks for the dialect on its own and lowers SQLDialect the same way, but without looking at
// DowngradeSQLDialect.
void TGDSConnection::ReadDBSQLDialect() {
  DBSQLDialect = DatabaseInfo->GetIntegerInfo(ZQNInfo::isc_info_db_sql_dialect);
  if (DBSQLDialect < SQLDialect) SQLDialect = DBSQLDialect;
}

// Ends the internal transaction, detaches, then resets the state. If the commit throws, the method
// leaves before Connected is cleared, so the connection still counts as open. An error of the
// detach itself is reported only after all state has been reset.
void TGDSConnection::Disconnect() {
  if (!Connected) return;
  TJWTransaction* internal = InternalTransaction.get();
  if (internal != nullptr && internal->GetInTransaction()) {
    if (GetHandlingLostConnection())
      internal->Reset();  // the server has dropped it with the link
    else
      internal->Commit();
  }
  Connected = false;
  std::exception_ptr error;
  ISC_STATUS result = 0;
  {
    // Event threads queue, check and cancel their waits on this attachment
    // under its own lock: detaching and clearing the handle under the same
    // lock keeps such a call from meeting an attachment the client library
    // is tearing down. A detach that waits on a link that stopped answering
    // holds this attachment's lock alone, never another connection's. The
    // detach goes through a copy of the handle, and the handle is cleared
    // under the cancel gate, where a time-out's cancel reads it on the
    // watchdog's thread. The result is checked after the lock (the check
    // may run the lost-connection handler, which is application code).
    TLock attachment(AttachmentLink->Lock);
    // A handle taken over from elsewhere is forgotten but not detached, since its owner still uses
    // it. A lost link is not asked to detach either.
    if (HandleOwned && !GetHandlingLostConnection() && DatabaseHandle != 0 && GDS != nullptr) {
      isc_db_handle handle = DatabaseHandle;
      TCallGuard guard(GDS);
      result = GDS->isc_detach_database(StatusVector, &handle);
    }
    // Counted for each handle given up, including borrowed ones and those whose detach failed, and
    // raised under the link's lock.
    if (DatabaseHandle != 0) ++AttachmentLink->Detaches;
    std::lock_guard<std::mutex> gate(CancelGate);
    DatabaseHandle = 0;
  }
  try {
    CheckResult(result);
  } catch (...) {
    // Kept until the facts and the ownership flag are reset, so a failed detach leaves the same
    // state as a successful one.
    error = std::current_exception();
  }
  HandleOwned = true;
  if (!KeepServerInfo) ResetServerInfo();
  if (error) std::rethrow_exception(error);
}

// Zero and negative results pass, and every positive one is an error. The fetch result 100 is
// positive too, which is why DirectQuery looks for it before it calls this.
void TGDSConnection::CheckResult(ISC_STATUS result) {
  if (result > 0) CheckStatus(StatusVector, true);
}

// Turns a status vector into an exception and does not return normally: it ends in EAbort or
// EZQNError. With handleErrors false the lost-connection handler is left out.
void TGDSConnection::CheckStatus(ISC_STATUS* statusVector, bool handleErrors) {
  if (GDS == nullptr) throw Exception(RNConsts::sconnectionnotconnected);
  int sqlCode;
  {
    TCallGuard guard(GDS);
    sqlCode = GDS->isc_sqlcode(statusVector);
  }
  int iscCode = 0;
  std::string message, sqlMessage;
  GDS->GetErrorMessage(sqlCode, false, iscCode, statusVector, message, sqlMessage);
  LastErrorCode = sqlCode;
  EZQNError error(sqlCode, iscCode, message, sqlMessage, GDS->StatusSQLState(statusVector));
  bool fail = true;
  if (handleErrors) {
    // Only this connection's own lost link marks it; other connections of
    // the same client library are not affected.
    const bool wasHandling = GetHandlingLostConnection();
    // While the handler runs, this flag tells Disconnect not to commit or detach over the dead
    // link. The earlier value is put back on both ways out, so a check nested inside a handler
    // does not clear the outer one's mark.
    SetHandlingLostConnection(ZQNError::IsConnectionLost(iscCode));
    try {
      HandleConnectionLost(error, fail);
    } catch (...) {
      SetHandlingLostConnection(wasHandling);
      throw;
    }
    SetHandlingLostConnection(wasHandling);
  }
  // The handler can clear fail. The caller's work is still interrupted, but by an EAbort instead
  // of the database error.
  if (!fail) throw EAbort(message);
  throw error;
}

// Takes over an attachment made elsewhere, or lets go of one when handle is 0. A connection that
// owns its attachment must be closed first and raises otherwise; a borrowed one is released by
// Disconnect without a detach.
void TGDSConnection::SetDatabaseHandle(isc_db_handle handle) {
  if (handle == DatabaseHandle) return;
  if (HandleOwned)
    CheckInactive();
  else
    Disconnect();
  DatabaseHandle = handle;
  // A handle other than 0 gives a connected connection that does not own it. Handle 0 gives the
  // closed state, in which ownership is true again.
  HandleOwned = handle == 0;
  Connected = handle != 0;
  if (handle != 0 && GDS == nullptr) LoadClientLibrary();
}

// Makes this connection share the attachment of source. The handle is borrowed, so closing this
// connection leaves the other one attached.
void TGDSConnection::AssignConnect(TJWConnection* source) {
  // Without this test the Disconnect below would close the very attachment that is to be shared.
  if (source == this) return;
  Disconnect();
  auto* other = dynamic_cast<TGDSConnection*>(source);
  // A null source or one of another connection class just leaves this connection closed.
  if (other == nullptr) {
    SetDatabaseHandle(0);
    return;
  }
  Port = other->Port;
  ForceUsingDefaultPort = other->ForceUsingDefaultPort;
  Charset = other->Charset;
  CharLength = other->CharLength;
  ConnCharsetID = other->ConnCharsetID;
  DBSQLDialect = other->DBSQLDialect;
  UseUnicode = other->UseUnicode;
  ClientLibrary = other->ClientLibrary;
  UseTimeZoneTypes = other->UseTimeZoneTypes;
  // The unload callback moves along with the library. It must be unregistered while GDS still
  // points to the old one.
  if (GDS != other->GDS) {
    if (GDS != nullptr) GDS->UnregisterUnloadCallback(&TGDSConnection::ClientLibraryUnloading, this);
    GDS = other->GDS;
    if (GDS != nullptr) GDS->RegisterUnloadCallback(&TGDSConnection::ClientLibraryUnloading, this);
  }
  SetDatabaseHandle(other->DatabaseHandle);
  // Below this client version the internal transaction is shared as well. The other connection's
  // transaction is committed before it is assigned and started again afterwards if it was active,
  // so work pending in it is committed by this call.
  if (ClientVersionNumber() < 30000) {
    TJWTransaction* otherInternal = other->InternalTransaction.get();
    const bool wasActive = otherInternal->GetInTransaction();
    if (wasActive) otherInternal->Commit();
    InternalTransaction->AssignConnect(otherInternal);
    if (wasActive) otherInternal->StartTransaction();
  }
}

// The parameter lines become clauses of the CREATE DATABASE statement: lines {"a", "b"} give
// "CREATE DATABASE 'path' a", a line break, and "b". The utf8_filename line is an attach option
// and not SQL, so it is taken out of the statement and kept in Params.
void TGDSConnection::CreateDatabase() {
  CheckInactive();
  if (GDS == nullptr) LoadClientLibrary();
  const std::string path = GetDatabasePath();
  std::vector<std::string> lines;
  bool hadUtf8 = false;
  for (const std::string& line : Params)
    if (LowerCaseStr(TrimStr(line)) == "utf8_filename")
      hadUtf8 = true;
    else
      lines.push_back(line);
  std::string sql = "CREATE DATABASE " + ZQNConnection::QuoteSQLString(path) + " ";
  for (std::size_t i = 0; i < lines.size(); ++i) sql += (i ? "\n" : "") + lines[i];
  if (hadUtf8) {
    Params = lines;
    Params.push_back("utf8_filename");
  }
  TSQLDA sqlda(ClientVersionNumber() >= 70000 ? vtGDS7 : vtGDS, UseUnicode);
  // An area without variables, as the statement has no parameters.
  sqlda.AllocSQLDA(0);
  isc_tr_handle transaction = 0;
  ISC_STATUS result;
  {
    TCallGuard guard(GDS);
    // There is no database yet, so DatabaseHandle is filled by this call and the transaction
    // handle is 0. The length 0 means that the text ends at its null character.
    result = GDS->isc_dsql_execute_immediate(StatusVector, &DatabaseHandle, &transaction, 0, sql.c_str(),
                                             static_cast<unsigned short>(SQLDialect), sqlda.GetXSQLDA());
  }
  try {
    CheckResult(result);
  } catch (...) {
    DatabaseHandle = 0;
    throw;
  }
  HandleOwned = true;
  Connected = true;
  DBSQLDialect = DatabaseInfo->GetIntegerInfo(ZQNInfo::isc_info_db_sql_dialect);
}

// Needs an open connection. The error is held back until the state is cleared, so a failed drop is
// reported by a connection that is already closed.
void TGDSConnection::DropDatabase() {
  if (!Connected) throw Exception(RNConsts::sconnectionclosed);
  ISC_STATUS result;
  {
    TCallGuard guard(GDS);
    result = GDS->isc_drop_database(StatusVector, &DatabaseHandle);
  }
  // A dropped (or failed) database is detached either way.
  std::exception_ptr error;
  try {
    CheckResult(result);
  } catch (...) {
    error = std::current_exception();
  }
  DatabaseHandle = 0;
  HandleOwned = true;
  Connected = false;
  // Reset and not Commit: the attachment the transaction ran on is gone.
  InternalTransaction->Reset();
  if (error) std::rethrow_exception(error);
}

// Swaps the dump's options in for the parameter lines, builds a DPB from them and attaches. The
// saved lines come back on success and on failure, and DPBDirty makes the next Connect build its
// ordinary block again.
void TGDSConnection::AttachForOnlineDump(const std::string& oldFileName, bool overwrite,
                                         const std::vector<Variant>& additionalFiles) {
  CheckInactive();
  if (GDS == nullptr) LoadClientLibrary();
  const std::string path = GetDatabasePath();
  const std::vector<std::string> saved = Params;
  try {
    Params = {"online_dump=1", overwrite ? "old_overwrite=1" : "old_overwrite=0", "old_file_name=" + oldFileName};
    // The second element decides how the list is read. {"f1", 100, "f2", 200} is names with sizes,
    // {"f1", "f2"} is names alone. A Boolean is an ordinal too and is excluded explicitly.
    const bool pairs = additionalFiles.size() > 1 && additionalFiles[1].IsOrdinal() && !additionalFiles[1].IsStr() &&
                       additionalFiles[1].VarType() != varBoolean;
    for (std::size_t i = 0; i < additionalFiles.size(); ++i) {
      if (!additionalFiles[i].IsStr()) throw Exception(FormatStr(SInvalidArgument, "AdditionalDumpFiles"));
      Params.push_back("old_file_name=" + VarToStr(additionalFiles[i]));
      if (pairs) {
        // Steps onto the size, and the loop's own increment then goes to the next name. In {"f1",
        // 100, "f2"} the index becomes 3, the list's size, and the missing size raises.
        ++i;
        if (i >= additionalFiles.size() || !additionalFiles[i].IsOrdinal() ||
            additionalFiles[i].VarType() == varBoolean)
          throw Exception(FormatStr(SInvalidArgument, "AdditionalDumpFiles"));
        Params.push_back("old_file_size=" + std::to_string(additionalFiles[i].AsInt64()));
      }
    }
    const std::int64_t version = ClientVersionNumber();
    if (version >= 25000 && version < 60000 && !HasLine(Params, "utf8_filename")) Params.push_back("utf8_filename");
    BuildDPB();
    ISC_STATUS result;
    {
      TCallGuard guard(GDS);
      result = GDS->isc_attach_database(StatusVector, static_cast<short>(path.size()), path.c_str(), &DatabaseHandle,
                                        static_cast<short>(DPB.size()), reinterpret_cast<const char*>(DPB.data()));
    }
    CheckResult(result);
  } catch (...) {
    Params = saved;
    DPBDirty = true;
    throw;
  }
  Params = saved;
  DPBDirty = true;
}

// Returns quietly when the server answers and raises when it does not. If no internal transaction
// is active, one is started and committed around the query.
void TGDSConnection::Ping() {
  TGDSTransaction& transaction = GetGDSInternalTransaction();
  InInternalTransaction(transaction, [&] {
    std::unique_ptr<TJWCommand> command = CreateInternalCommand();
    command->SetTransaction(&transaction);
    command->SetSQL("SELECT 1 FROM RDB$DATABASE");
    try {
      command->Execute();
    } catch (...) {
      // The command is handed back on the failure path as well as on the normal one.
      ReleaseInternalCommand(command);
      throw;
    }
    ReleaseInternalCommand(command);
  });
}

namespace {
constexpr ISC_STATUS isc_nothing_to_cancel = 335544933;
constexpr ISC_STATUS isc_cancelled = 335544794;
// fb_cancel_operation options.
constexpr ISC_USHORT fb_cancel_disable = 1, fb_cancel_enable = 2, fb_cancel_raise = 3, fb_cancel_abort = 4;
}  // namespace

// Sends the cancel even while an uncancellable execution is running, because bounded is true.
void TGDSConnection::CancelRequest() { RaiseCancel(true); }

// With bounded false a cancel is dropped while an uncancellable execution runs. In any cancel mode
// but 3 the method does nothing, and ClearCancelRequest and AbortConnection follow the same rule.
void TGDSConnection::RaiseCancel(bool bounded) {
  if (GDS == nullptr || GDS->GetCancelOperationMode() != 3) return;
  // A status vector of its own: the call may come from another thread while the session's thread
  // is using StatusVector.
  TISCStatusVector status = {};
  ISC_STATUS result = 0;
  {
    // Held while sending, so no uncancellable execution starts meanwhile.
    std::lock_guard<std::mutex> gate(CancelGate);
    if (UncancellableRunning > 0 && !bounded) return;
    // Set before the cancel is sent, so the next TUncancellable refuses to start. The flag stays
    // set when the server had nothing to cancel, until ClearCancelRequest removes it.
    CancelRaised = true;
    result = GDS->fb_cancel_operation(status, &DatabaseHandle, fb_cancel_raise);
  }
  if (result != 0 && status[1] != isc_nothing_to_cancel) GDS->CheckStatus(status);
}

// Switches cancelling off and on again and clears the flag, all under the gate. A cancel raised by
// another thread thus falls entirely before or entirely after it. Neither result is checked.
void TGDSConnection::ClearCancelRequest() {
  if (GDS == nullptr || GDS->GetCancelOperationMode() != 3) return;
  std::lock_guard<std::mutex> gate(CancelGate);
  TISCStatusVector status = {};
  GDS->fb_cancel_operation(status, &DatabaseHandle, fb_cancel_disable);
  std::memset(status, 0, sizeof status);
  GDS->fb_cancel_operation(status, &DatabaseHandle, fb_cancel_enable);
  CancelRaised = false;
}

// Either registers the execution or throws. The flag is tested and the counter raised under the
// gate that RaiseCancel holds while sending, so a cancel cannot slip in between. When the
// constructor throws, the destructor does not run and the counter has not been raised.
TGDSConnection::TUncancellable::TUncancellable(TGDSConnection& connection) : Connection(connection) {
  {
    std::lock_guard<std::mutex> gate(Connection.CancelGate);
    if (!Connection.CancelRaised) {
      ++Connection.UncancellableRunning;
      return;
    }
  }
  // The call was cancelled before this execution: it does not start.
  TISCStatusVector status = {1, isc_cancelled, 0};
  // The vector is made by hand: 1 introduces an error code, and 0 ends the list. It goes through
  // CheckStatus so the caller sees an ordinary cancellation error, without the lost-connection
  // handler.
  Connection.CheckStatus(status, false);
}

TGDSConnection::TUncancellable::~TUncancellable() {
  // In a scope the execution's place stays taken until the scope closes.
  if (Connection.ScopeDepth > 0) {
    // The place is handed to the scope instead of being given back. Three executions in one scope
    // leave both counters at 3, and closing the scope takes 3 off UncancellableRunning again.
    ++Connection.ScopeKept;
    return;
  }
  std::lock_guard<std::mutex> gate(Connection.CancelGate);
  --Connection.UncancellableRunning;
}

void TGDSConnection::CloseExecutionScope() noexcept {
  // Scopes nest, and only the outermost one gives the kept places back.
  if (--ScopeDepth > 0) return;
  ScopeExecuted = false;
  if (ScopeKept == 0) return;
  std::lock_guard<std::mutex> gate(CancelGate);
  UncancellableRunning -= ScopeKept;
  ScopeKept = 0;
}

void TGDSConnection::AbortConnection() {
  if (GDS == nullptr || GDS->GetCancelOperationMode() != 3) return;
  isc_db_handle handle;
  {
    // A copy: the session's thread may be detaching meanwhile, and the
    // abort is what ends a detach that waits on a silent link.
    std::lock_guard<std::mutex> gate(CancelGate);
    handle = DatabaseHandle;
  }
  if (handle == 0) return;
  TISCStatusVector status = {};
  // The result is ignored, and the connection's own state is left for the session's thread to
  // clear.
  GDS->fb_cancel_operation(status, &handle, fb_cancel_abort);
}

// The answer to the request does not matter, only whether it raises. Once IsValid is false the
// server is not asked again here.
bool TGDSConnection::CheckIsValid() {
  if (IsValid) {
    try {
      DatabaseInfo->GetIntegerInfo(ZQNInfo::isc_info_base_level);
    } catch (...) {
      IsValid = false;
    }
  }
  return IsValid;
}

void TGDSConnection::SetUsername(const std::string& value) {
  // Compared before the base setter runs, as afterwards the old value would be gone.
  if (value != Username) DPBDirty = true;
  TJWConnection::SetUsername(value);
}

void TGDSConnection::SetPassword(const std::string& value) {
  if (value != Password) DPBDirty = true;
  TJWConnection::SetPassword(value);
}

// ---- Direct statements ----

void TGDSConnection::DirectExecute(const std::string& sql, TGDSTransaction* transaction) {
  if (!Connected || GDS == nullptr) throw Exception(RNConsts::sconnectionnotconnected);
  TGDSTransaction& tr = transaction ? *transaction : GetGDSInternalTransaction();
  tr.CheckActive();
  ZQNCall::TClientText text = ZQNCall::StringToClientText(sql, UseUnicode);
  ISC_STATUS result;
  {
    // Built before the guard, so an execution that was cancelled earlier is refused before the
    // library's lock is taken for it.
    TUncancellable uncancellable(*this);
    TCallGuard guard(GDS);
    result = GDS->isc_dsql_execute_immediate(StatusVector, &DatabaseHandle, tr.GetHandleCell(), 0, text.c_str(),
                                             static_cast<unsigned short>(SQLDialect), nullptr);
    if (result == 0) uncancellable.Succeeded();
  }
  // Checked after the block, when the library's lock is released and the execution's place has
  // been given up or passed to its scope.
  CheckResult(result);
}

// Runs a statement and returns every value as text or NULL. The transaction must already be
// active. The statement is dropped on the failure path too.
TGDSRows TGDSConnection::DirectQuery(const std::string& sql, TGDSTransaction* transaction) {
  if (!Connected || GDS == nullptr) throw Exception(RNConsts::sconnectionnotconnected);
  TGDSTransaction& tr = transaction ? *transaction : GetGDSInternalTransaction();
  tr.CheckActive();
  const auto dialect = static_cast<unsigned short>(SQLDialect);
  ZQNCall::TClientText text = ZQNCall::StringToClientText(sql, UseUnicode);
  isc_stmt_handle statement = 0;
  auto call = [this](ISC_STATUS result) { CheckResult(result); };
  {
    TCallGuard guard(GDS);
    call(GDS->isc_dsql_alloc_statement2(StatusVector, &DatabaseHandle, &statement));
  }
  TGDSRows rows;
  try {
    TSQLDA out(vtGDS, UseUnicode);
    // Room for one column is a first guess. Preparing reports the real number: with 3 columns
    // GetSQLD is 3 and GetSQLN 1, so the area is enlarged and described again.
    out.AllocSQLDA(1);
    {
      TCallGuard guard(GDS);
      call(GDS->isc_dsql_prepare(StatusVector, tr.GetHandleCell(), &statement, 0, text.c_str(), dialect,
                                 out.GetXSQLDA()));
    }
    const int columns = out.GetSQLD();
    if (columns > out.GetSQLN()) {
      out.AllocSQLDA(columns);
      TCallGuard guard(GDS);
      call(GDS->isc_dsql_describe(StatusVector, &statement, dialect, out.GetXSQLDA()));
    }
    // Every column is read as nullable text; the server converts the value.
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(columns));
    std::vector<std::int16_t> nulls(static_cast<std::size_t>(columns), 0);
    for (int i = 0; i < columns; ++i) {
      TSQLVARAccessor& var = out.Vars(i);
      const int type = var.GetSQLType();
      // A value often needs more characters than its binary size, so 64 is added: a 4-byte integer
      // gets 68. The cap keeps the length within 32000, so a column of 40000 is bound as 32000.
      const int length = std::min(var.GetSQLLen() + 64, 32000);
      // For text the subtype names the character set and must stay. For other types it means
      // something else and would be misread once the column is bound as text.
      if (type != SQL_VARYING && type != SQL_TEXT) var.SetSQLSubType(0);
      var.SetSQLType(SQL_VARYING + 1);
      var.SetSQLScale(0);
      var.SetSQLLen(length);
      // Two bytes more than the text, for the length that precedes a varying value. The outer
      // vector has its final size already, so the pointers handed out below stay valid for every
      // fetch.
      buffers[static_cast<std::size_t>(i)].assign(static_cast<std::size_t>(length) + 2, 0);
      var.SetSQLData(buffers[static_cast<std::size_t>(i)].data());
      var.SetSQLInd(&nulls[static_cast<std::size_t>(i)]);
    }
    {
      TCallGuard guard(GDS);
      call(GDS->isc_dsql_execute(StatusVector, tr.GetHandleCell(), &statement, dialect, nullptr));
    }
    // A statement without result columns has been executed at this point and is not fetched from.
    while (columns > 0) {
      ISC_STATUS result;
      {
        TCallGuard guard(GDS);
        result = GDS->isc_dsql_fetch(StatusVector, &statement, dialect, out.GetXSQLDA());
      }
      // 100 means that there are no more rows. It has to be caught before the check, which would
      // raise on it.
      if (result == 100) break;
      call(result);
      std::vector<Variant> row;
      for (int i = 0; i < columns; ++i) {
        const std::vector<char>& buffer = buffers[static_cast<std::size_t>(i)];
        if (nulls[static_cast<std::size_t>(i)] == -1) {
          row.push_back(Variant::Null());
          continue;
        }
        // The length comes low byte first: bytes 5 and 1 give 5 + 256 = 261. The casts to unsigned
        // keep a byte above 127 from turning negative.
        const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(buffer[0]) |
                                                     (static_cast<std::uint8_t>(buffer[1]) << 8));
        std::string value;
        ZQNCall::ClientBufferToString(value, buffer.data() + 2,
                                      static_cast<int>(std::min(length, buffer.size() - 2)), UseUnicode);
        row.push_back(Variant(value));
      }
      rows.push_back(std::move(row));
    }
  } catch (...) {
    // The clean-up uses its own status vector and ignores the outcome, so it cannot replace the
    // error being rethrown.
    ISC_STATUS dummy[ISC_STATUS_LENGTH] = {};
    TCallGuard guard(GDS);
    GDS->isc_dsql_free_statement(dummy, &statement, DSQL_drop);
    throw;
  }
  {
    TCallGuard guard(GDS);
    // On the normal path a failed drop raises, and the rows already read are not returned.
    call(GDS->isc_dsql_free_statement(StatusVector, &statement, DSQL_drop));
  }
  return rows;
}

// ---- Character sets ----

std::string TGDSConnection::CharsetQuery(const std::string& charsetText) {
  // The column order is fixed by the readers: SetupCharset takes columns 0 and 1 for the
  // connection's set, TakeDBCharset takes 2 to 4 for the database's. A database with no character
  // set recorded is matched with NONE.
  std::string sql =
      "SELECT CST.RDB$CHARACTER_SET_ID CONN_CH, CST.RDB$BYTES_PER_CHARACTER CONN_CH_LEN,\r\n"
      "DB.RDB$CHARACTER_SET_NAME DB_CH, DB_CST.RDB$BYTES_PER_CHARACTER DB_CH_LEN, DB_CST.RDB$CHARACTER_SET_ID "
      "DB_CH_ID\r\n"
      "FROM RDB$CHARACTER_SETS CST, RDB$DATABASE DB, RDB$CHARACTER_SETS DB_CST\r\n"
      "WHERE ((DB_CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME) OR "
      "((DB_CST.RDB$CHARACTER_SET_NAME = 'NONE') AND (DB.RDB$CHARACTER_SET_NAME IS NULL) AND "
      "NOT(DB.RDB$RELATION_ID IS NULL)))\r\n";
  // A named set is looked up in upper case, and an unknown name yields no row. Without a name the
  // connection's columns describe the database's own set.
  if (!charsetText.empty())
    sql += "AND (CST.RDB$CHARACTER_SET_NAME = UPPER(" + ZQNConnection::QuoteSQLString(charsetText) + "))";
  else
    sql += "AND ((CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME) OR "
           "((CST.RDB$CHARACTER_SET_NAME = 'NONE') AND (DB.RDB$CHARACTER_SET_NAME IS NULL) AND "
           "NOT(DB.RDB$RELATION_ID IS NULL)))";
  return sql;
}

void TGDSConnection::SetupCharset() {
  // A character set chosen before the connection is open is just stored; Connect calls this again
  // after the attach.
  if (!Connected) return;
  const std::string charsetText = ZQNConnection::DPBCharsetText(Charset, UseUnicode);
  const bool requested = !charsetText.empty();
  // A Firebird server's built-in character sets keep their IDs and sizes:
  // a requested one needs no query (nor a transaction) at the attach, and
  // the database's own set is read when it is first asked for. Firebird 4
  // sets its time zones up in that transaction, so it keeps the query.
  if (requested && IsFirebirdKnown && IsFirebird && !IsFirebird4()) {
    const std::string name = UpperCaseStr(charsetText);
    for (const TCharsetMap& known : ZQNCall::GDSCharsets) {
      // The table's names are compared with the upper-cased request, so "utf8" matches an entry
      // UTF8. Entries without a known size are passed over, and such a set is then looked up by
      // the query.
      if (known.BytesPerChar <= 0 || name != known.Name) continue;
      ConnCharsetID = known.ID;
      // As the query's answer sets it (1 under a fixed length).
      CharLength = AutoCharLength ? static_cast<std::uint16_t>(known.BytesPerChar) : 1;
      DBCharsetKnown = false;
      return;
    }
  }
  DBCharsetKnown = true;
  TGDSTransaction& transaction = GetGDSInternalTransaction();
  transaction.StartTransaction();
  try {
    TGDSRows rows = RecordSetRows(this, transaction, CharsetQuery(charsetText));
    // These values stand when the query returns no row, as for an unknown name.
    ConnCharsetID = 0;
    CharLength = 1;
    for (const std::vector<Variant>& row : rows) {
      if (AutoCharLength) CharLength = static_cast<std::uint16_t>(StrToInt(VarToStr(row[1])));
      // Without a requested set the ID stays 0, although the row carries the ID of the database's
      // set.
      if (requested) ConnCharsetID = static_cast<std::uint16_t>(StrToInt(VarToStr(row[0])));
      TakeDBCharset(row);
    }
    // Done before the commit because SetupTimeZones executes its statement in this same
    // transaction.
    if (!rows.empty() && IsFirebird4()) SetupTimeZones(transaction);
  } catch (...) {
    try {
      transaction.Commit();
    } catch (...) {
    }
    throw;
  }
  transaction.Commit();
}

void TGDSConnection::TakeDBCharset(const std::vector<Variant>& row) {
  // No recorded name means the set NONE: ID 0, one byte per character.
  if (row[2].IsNull()) {
    DBCharsetID = 0;
    DBCharLength = 1;
  } else {
    DBCharLength = static_cast<std::uint16_t>(StrToInt(VarToStr(row[3])));
    DBCharsetID = static_cast<std::uint16_t>(StrToInt(VarToStr(row[4])));
  }
}

// Uses a read-only transaction of its own, so asking for this fact in the middle of other work
// does not start or end the internal transaction. Only the database's half of each row is used.
void TGDSConnection::ReadDBCharset() {
  if (!Connected) return;
  TGDSTransaction transaction;
  transaction.AddConnection(this);
  transaction.SetProp(JWProps::prTransactionReadOnly, Variant(true));
  transaction.StartTransaction();
  try {
    const TGDSRows rows =
        RecordSetRows(this, transaction, CharsetQuery(ZQNConnection::DPBCharsetText(Charset, UseUnicode)));
    for (const std::vector<Variant>& row : rows) TakeDBCharset(row);
  } catch (...) {
    try {
      transaction.Rollback();
    } catch (...) {
    }
    throw;
  }
  transaction.Commit();
  // Set after everything has succeeded, so a failed read does not mark the fact as known.
  DBCharsetKnown = true;
}

// Null when no library is loaded or the library has no object interface, so callers have to test
// the result.
TTimeZoneUtils* TGDSConnection::GetTimeZoneUtils() const {
  TOOApi* api = GDS ? GDS->GetOOApi() : nullptr;
  return api ? api->GetTimeZoneUtils() : nullptr;
}

// A Firebird 4 server whose client has no time-zone database of its own:
// values travel with their offsets and named zones are resolved by asking
// this connection.
void TGDSConnection::SetupTimeZones(TGDSTransaction& transaction) {
  TTimeZoneUtils* zones = GetTimeZoneUtils();
  if (zones == nullptr || zones->GetUseOOApi()) return;
  DirectExecute("SET BIND OF TIME ZONE TO EXTENDED", &transaction);
  // The list is loaded once and then kept by the utilities object. The internal transaction is
  // already open at this point, so LoadTimeZones joins it and does not commit it.
  if (!zones->GetZoneListLoaded()) {
    std::vector<std::string> list;
    LoadTimeZones(list);
    zones->SetZoneList(list);
  }
  // From here on the utilities may ask this connection about zones. The destructor and the unload
  // callback therefore call ReleaseConnection.
  zones->SetConnection(this);
}

// Passing the same moment as both ends of the range asks for the period that contains it. The
// offset is the fifth column. The answer is 0 without a connection or a matching row, which cannot
// be told from a true offset of 0.
int TGDSConnection::GetTimeZoneOffset(const std::string& zoneName, TDateTime value) {
  if (!Connected) return 0;
  TGDSTransaction& transaction = GetGDSInternalTransaction();
  TGDSRows rows;
  InInternalTransaction(transaction, [&] {
    rows = RecordSetRows(this, transaction,
                         "Select * From rdb$time_zone_util.transitions(:TIME_ZONE_NAME, :FROM_TIMESTAMP, "
                         ":TO_TIMESTAMP)",
                         {{dtString, Variant(zoneName)}, {dtDateTime, Variant::FromDate(value)},
                          {dtDateTime, Variant::FromDate(value)}});
  });
  int offset = 0;
  for (const std::vector<Variant>& row : rows)
    if (row.size() >= 5 && !row[4].IsNull()) offset = StrToInt(VarToStr(row[4]));
  return offset;
}

void TGDSConnection::LoadTimeZones(std::vector<std::string>& list) {
  if (!Connected) return;
  TGDSTransaction& transaction = GetGDSInternalTransaction();
  TGDSRows rows;
  InInternalTransaction(transaction, [&] { rows = RecordSetRows(this, transaction, "select * from RDB$TIME_ZONES"); });
  // Each zone becomes "id=name", and rows with a NULL in either column are skipped. The sort that
  // follows compares text, so "10=" comes before "9=".
  for (const std::vector<Variant>& row : rows)
    if (row.size() >= 2 && !row[0].IsNull() && !row[1].IsNull())
      list.push_back(VarToStr(row[0]) + "=" + VarToStr(row[1]));
  std::sort(list.begin(), list.end());
}

int TGDSConnection::GetCharsetBytesPerChar(int charsetId, const std::string& relationName) {
  switch (charsetId) {
    case 4: case 59: return 4;
    case 5: case 6: case 8: case 44: case 56: case 57: case 64: return 2;
    case 3: {
      // For ID 3 an ordinary relation uses 3 bytes. For names starting with RDB$, compared in that
      // exact case, it depends on the server: 3 bytes for major versions 2 to 7, otherwise 1, also
      // when the version is unknown and reads as 0.
      if (relationName.compare(0, 4, "RDB$") != 0) return 3;
      const int major = GetMajorServerVersion();
      return major >= 2 && major <= 7 ? 3 : 1;
    }
    default: return 1;
  }
}

// Also the basis of prMaxStringSize: 262144 with 4 bytes per character gives 65536 characters.
int TGDSConnection::GetMaxSQLSize() {
  return IsFirebirdServer() && GetMajorServerVersion() > 2 ? 262144 : 65536;
}

// ---- Server facts ----

void TGDSConnection::ResetServerInfo() {
  DBSQLDialect = 3;
  ConnCharsetID = 0;
  ServerVersionFull.clear();
  ServerVersion.clear();
  MajorServerVersion = 0;
  MinorServerVersion = -1;
  IsFirebirdKnown = false;
  IsFirebird = false;
  ReadOnlyKnown = false;
  ReadOnly = false;
  if (AutoCharLength) CharLength = 0;
}

bool TGDSConnection::IsFirebirdServer() {
  // Without an attachment only cached facts are answered.
  if (!IsFirebirdKnown && Connected) {
    const std::string version = DatabaseInfo->GetStringInfo(ZQNInfo::isc_info_firebird_version);
    IsFirebird = !version.empty();
    IsFirebirdKnown = true;
    // The same item is the full version of a Firebird server: kept, so
    // the version is not asked for a second time.
    if (IsFirebird && ServerVersionFull.empty()) ServerVersionFull = version;
  }
  return IsFirebird;
}

std::string TGDSConnection::GetServerVersionFull() {
  // Asked once and cached until ResetServerInfo. A server that is not Firebird is asked for its
  // general version item instead.
  if (ServerVersionFull.empty() && Connected)
    ServerVersionFull = DatabaseInfo->GetStringInfo(IsFirebirdServer() ? ZQNInfo::isc_info_firebird_version
                                                                       : ZQNInfo::isc_info_version);
  return ServerVersionFull;
}

void TGDSConnection::ParseServerVersion() {
  std::string number;
  int major = 0, minor = -1;
  // Text that cannot be parsed leaves ServerVersion empty, so the next getter tries again and the
  // numbers stay at 0 and -1.
  if (ZQNDatabaseInfo::ParseServerVersion(GetServerVersionFull(), number, major, minor)) {
    ServerVersion = number;
    MajorServerVersion = major;
    MinorServerVersion = minor;
  }
}

std::string TGDSConnection::GetServerVersion() {
  if (ServerVersion.empty()) ParseServerVersion();
  return ServerVersion;
}

int TGDSConnection::GetMajorServerVersion() {
  // The version text, not the number, tells whether parsing has been done, so a result of 0 means
  // that the version is unknown.
  if (ServerVersion.empty()) GetServerVersion();
  return MajorServerVersion;
}

int TGDSConnection::GetMinorServerVersion() {
  if (ServerVersion.empty()) GetServerVersion();
  return MinorServerVersion;
}

bool TGDSConnection::IsReadOnly() {
  // Without a connection the cached value is returned, which is false after a reset.
  if (!ReadOnlyKnown && Connected) {
    ReadOnly = DatabaseInfo->GetBooleanInfo(ZQNInfo::isc_info_db_read_only);
    ReadOnlyKnown = true;
  }
  return ReadOnly;
}

// ---- Properties ----

bool TGDSConnection::SetProp(int prop, const Variant& value) {
  using namespace ZQNProps;
  // Returns true for a property handled here and passes the others to the base class. Cases whose
  // value goes into the DPB set DPBDirty.
  switch (prop) {
    case JWProps::prDatabase: Database = VarToStr(value); return true;
    case JWProps::prPort: Port = VarToStr(value); return true;
    case JWProps::prUseSsl: SSLOptions->Enabled = value.AsBoolean(); return true;
    case prIPVersion: IPVersion = value.AsInteger(); return true;
    case prUseUnicode:
      UseUnicode = value.AsBoolean();
      // Setting this property also ends a length fixed through prCharLength; the length follows
      // the character set again.
      AutoCharLength = true;
      DPBDirty = true;
      return true;
    case prCharset: {
      const std::string text = VarToStr(value);
      if (text == Charset) return true;
      const std::string oldCharset = Charset;
      const std::uint16_t oldId = ConnCharsetID;
      Charset = text;
      DPBDirty = true;
      try {
        // On an open connection this may query the server. If it fails, the previous name and ID
        // are put back, so the property still reads as it did before.
        SetupCharset();
      } catch (...) {
        Charset = oldCharset;
        ConnCharsetID = oldId;
        throw;
      }
      return true;
    }
    case prRole:
      if (VarToStr(value) != Role) {
        Role = VarToStr(value);
        DPBDirty = true;
      }
      return true;
    case prSQLDialect: SQLDialect = value.AsInteger(); return true;
    case prCharLength: {
      const int length = value.AsInteger();
      // Length 0 stands for automatic. Nothing happens when the mode and the length are already as
      // asked.
      if ((AutoCharLength && length == 0) || (!AutoCharLength && length == CharLength)) return true;
      CharLength = static_cast<std::uint16_t>(length);
      AutoCharLength = length == 0;
      // Going back to automatic needs the size from the character set. A fixed length needs no
      // lookup.
      if (length == 0) SetupCharset();
      return true;
    }
    case prEnableMemos: EnableMemos = value.AsBoolean(); return true;
    case prClientLibrary: ClientLibrary = VarToStr(value); return true;
    case prSimpleNumericMap: SimpleNumericMap = value.AsBoolean(); return true;
    case prProtocol: {
      // TCP is the fallback: an unknown name, or a number outside 0 to 3, leaves it in place.
      Protocol = _TCP;
      if (value.IsStr()) {
        const std::string text = UpperCaseStr(VarToStr(value));
        // A name's position is its enum value, so the order must match _TZQNProtocol: "spx" is
        // upper-cased, found at index 2 and stored as value 2.
        const char* const names[] = {"TCP", "NETBEUI", "SPX", "LOCAL"};
        for (int i = 0; i < 4; ++i)
          if (text == names[i]) Protocol = static_cast<_TZQNProtocol>(i);
      } else if (value.IsOrdinal() && value.AsInt64() >= 0 && value.AsInt64() <= 3) {
        Protocol = static_cast<_TZQNProtocol>(value.AsInteger());
      }
      return true;
    }
    case prTrustedAuthentication:
      if (value.AsBoolean() != TrustedAuthentication) {
        TrustedAuthentication = value.AsBoolean();
        DPBDirty = true;
      }
      return true;
    case prNoDBTriggers:
      if (value.AsBoolean() != NoDBTriggers) {
        NoDBTriggers = value.AsBoolean();
        DPBDirty = true;
      }
      return true;
    case prForceUsingDefaultPort: ForceUsingDefaultPort = value.AsBoolean(); return true;
    case prWireCompression:
      WireCompression = value.AsBoolean();
      DPBDirty = true;
      return true;
    case prConnectionOptions:
      if (VarToStr(value) != ConnectionOptions) {
        ConnectionOptions = VarToStr(value);
        DPBDirty = true;
      }
      return true;
    case prParams: SetParamsText(VarToStr(value)); return true;
    case prSSLServerPublicFile: SSLOptions->ServerPublicFile = VarToStr(value); return true;
    case prSSLServerPublicPath: SSLOptions->ServerPublicPath = VarToStr(value); return true;
    case prSSLClientCertFile: SSLOptions->ClientCertFile = VarToStr(value); return true;
    case prSSLClientPassPhraseFile: SSLOptions->ClientPassPhraseFile = VarToStr(value); return true;
    case prSSLClientPassPhrase: SSLOptions->ClientPassPhrase = VarToStr(value); return true;
    case prUseTimeZoneTypes: UseTimeZoneTypes = value.AsBoolean(); return true;
    case prDowngradeSQLDialect: DowngradeSQLDialect = value.AsBoolean(); return true;
    default: return TJWConnection::SetProp(prop, value);
  }
}

bool TGDSConnection::GetProp(int prop, Variant& value) {
  using namespace ZQNProps;
  switch (prop) {
    case JWProps::prDatabase: value = Variant(Database); return true;
    case JWProps::prPort: value = Variant(Port); return true;
    case JWProps::prMaxStringSize:
      // Before the first character-set setup (and after a disconnect) the
      // bytes per character are unknown: the size is then given in bytes.
      value = Variant(static_cast<std::int32_t>(GetMaxSQLSize() / (CharLength == 0 ? 1 : CharLength)));
      return true;
    // Not always a plain read: the first call on an attachment asks the server.
    case JWProps::prRefreshOption30: value = Variant(IsReadOnly()); return true;
    case JWProps::prUseSsl: value = Variant(SSLOptions->Enabled); return true;
    case prIPVersion: value = Variant(static_cast<std::int32_t>(IPVersion)); return true;
    case prUseUnicode: value = Variant(UseUnicode); return true;
    case prCharset: value = Variant(Charset); return true;
    case prRole: value = Variant(Role); return true;
    case prDBSQLDialect: value = Variant(static_cast<std::int32_t>(DBSQLDialect)); return true;
    case prSQLDialect: value = Variant(static_cast<std::int32_t>(SQLDialect)); return true;
    // Answers 0 in automatic mode, not the length in use, so the value can be passed back to
    // SetProp with the same meaning.
    case prCharLength: value = Variant(static_cast<std::int32_t>(AutoCharLength ? 0 : CharLength)); return true;
    case prEnableMemos: value = Variant(EnableMemos); return true;
    case prClientLibrary: value = Variant(ClientLibrary); return true;
    case prProtocol: value = Variant(static_cast<std::int32_t>(Protocol)); return true;
    case prTrustedAuthentication: value = Variant(TrustedAuthentication); return true;
    case prNoDBTriggers: value = Variant(NoDBTriggers); return true;
    case prForceUsingDefaultPort: value = Variant(ForceUsingDefaultPort); return true;
    case prWireCompression: value = Variant(WireCompression); return true;
    case prConnectionOptions: value = Variant(ConnectionOptions); return true;
    case prParams: value = Variant(TrimStr(GetParamsText())); return true;
    case prSSLServerPublicFile: value = Variant(SSLOptions->ServerPublicFile); return true;
    case prSSLServerPublicPath: value = Variant(SSLOptions->ServerPublicPath); return true;
    case prSSLClientCertFile: value = Variant(SSLOptions->ClientCertFile); return true;
    case prSSLClientPassPhraseFile: value = Variant(SSLOptions->ClientPassPhraseFile); return true;
    case prSSLClientPassPhrase: value = Variant(SSLOptions->ClientPassPhrase); return true;
    case prUseTimeZoneTypes: value = Variant(UseTimeZoneTypes); return true;
    case prDowngradeSQLDialect: value = Variant(DowngradeSQLDialect); return true;
    default: return TJWConnection::GetProp(prop, value);
  }
}
