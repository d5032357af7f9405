// The Firebird connection: database path composition, SSL options, the
// database parameter buffer (DPB), attach and detach, connection properties
// and the character-set setup after an attach.
//
// Path composition turns server, port, protocol, IP version, database file
// and SSL options into the one database string the client's attach call
// takes (classic "host/port:file", "\\host@port\file", "host@file", or the
// inet4:// / inet6:// URL forms), and splits such a string again.
//
// Guarantees:
// - A requested SSL connection is never dropped in silence: a network path
//   whose form cannot carry the SSL options is refused with a clear error.
// - No DPB item is written whose value does not fit the one-byte length of
//   the item (at most 255 bytes), and no DPB longer than the 16-bit length
//   of the attach call: such values are refused naming the item.
// - The character-set name never reaches SQL text unescaped.
// - Reading property 26 (maximum string size) after a disconnect answers a
//   number instead of dividing by zero.
// - A lost-connection state is kept per connection, so one connection's
//   trouble never makes another connection's commit look done.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/JWConnection.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNTimeZone.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

class TGDSConnection;
class TGDSDatabaseInfo;
class TGDSTransaction;

// The lock of a connection's attachment with what the connection's event
// threads read under it, in an object of its own that the connection and
// its event threads share: an event thread that its alerter's Stop let go
// of keeps it and may outlive the connection.
struct TGDSAttachmentLink {
  // Taken around each client call on the attachment that runs beside the
  // connection's user (an event thread's queueing, count, check and cancel
  // of its event wait) and around the detach with the clearing of the
  // handle, so that no such call meets an attachment the client library is
  // tearing down. Held across the call's network wait; no call of another
  // connection ever takes it. Re-entrant.
  TCriticalSection Lock;
  // The connection; null once it is destroyed. Read and cleared under Lock.
  TGDSConnection* Connection = nullptr;
  // The detaches of the connection so far, counted under Lock: a wait
  // queued on one attachment is cancelled on that attachment only.
  std::uint64_t Detaches = 0;
};

// The SSL options of one connection (properties 61 and 1041-1045). The
// pass phrase never goes into the database path.
class TGDSSSLOptions {
 public:
  void AssignTo(TGDSSSLOptions& destination) const { destination = *this; }
  bool IsEqual(const TGDSSSLOptions* other) const;
  // GetSSLPathSuffix of these options.
  std::string GetPathSuffix() const;

  bool Enabled = false;
  std::string ServerPublicFile;
  std::string ServerPublicPath;
  std::string ClientCertFile;
  std::string ClientPassPhraseFile;
  std::string ClientPassPhrase;
};

// Settings a DPB is built from (the connection fills it from its fields).
struct TZQNDPBSettings {
  std::string Username;
  std::string Password;
  std::string CharsetText;   // already substituted (see ZQNConnection::DPBCharsetText)
  std::string Role;
  bool TrustedAuthentication = false;
  bool NoDBTriggers = false;
  bool WireCompression = false;
  std::int64_t ClientVersion = 0;  // fixed point x 10000 (3.0 = 30000)
  int SQLDialect = 3;
  std::int32_t ConnectTimeout = 0;  // seconds (isc_dpb_connect_timeout); 0: not sent
  std::vector<std::string> Params;  // "name=value" lines; a connect_timeout line there wins
};

namespace ZQNConnection {

// Parts of a split database path.
struct TDatabasePathParts {
  std::string Server;
  std::string Port;
  _TZQNProtocol Protocol = _TCP;
  std::string Database;
};

// Empty when not enabled; else "?ssl=true" + the non-empty file options
// (each "?name=value") + "??".
std::string GetSSLPathSuffix(bool enabled, const std::string& serverPublicFile, const std::string& serverPublicPath,
                             const std::string& clientCertFile, const std::string& clientPassPhraseFile,
                             const std::string& clientPassPhrase);
// The database string for the client's attach call. The SSL suffix goes
// into the classic TCP form only. forceDefaultPort (the connection's
// "Force Using Default Port") keeps a default port in the TCP and NetBEUI
// forms; without it the default port is left out.
std::string ComposeDatabasePath(const std::string& server, const std::string& port, _TZQNProtocol protocol,
                                const std::string& database, int ipVersion, const std::string& sslSuffix,
                                bool forceDefaultPort);
// The same, refusing a network path that would not carry a non-empty SSL
// suffix (the options would be dropped and the link go out unprotected).
std::string ComposeSecureDatabasePath(const std::string& server, const std::string& port, _TZQNProtocol protocol,
                                      const std::string& database, int ipVersion, const std::string& sslSuffix,
                                      bool forceDefaultPort);
bool IsURLPath(const std::string& text);
// 1-based position of the first separator when it is neither the first nor
// the last character, with the text behind it in after; else 0.
int SplitAfterSeparator(const std::string& text, char separator, std::string& after);
// A port inside the server text after "/" (tried first) or "@".
bool HasPortSeparator(const std::string& server, std::string& port);
// 1-based start of the file part of a path; below 1 for a local path.
int FindDatabaseFilePos(const std::string& path);
TDatabasePathParts ParseDatabasePath(const std::string& path, bool splitPort, int filePos);

// "UNICODE_FSS" when useUnicode and the upper-cased charset is not "UTF8",
// else the charset unchanged.
std::string DPBCharsetText(const std::string& charset, bool useUnicode);
// The DPB item name of a code (1-95), empty when the code has no name.
std::string DPBName(int code);
// The database parameter buffer for these settings.
TBytes BuildDPB(const TZQNDPBSettings& settings);
// The lines of a "Connection Options" text merged into params: ";" separates
// lines; a line replaces an earlier line of the same name (case-insensitive).
void ApplyConnectionOptions(const std::string& options, std::vector<std::string>& params);
// Firebird string literal of a text: quoted with "'", inner quotes doubled.
std::string QuoteSQLString(const std::string& text);

}  // namespace ZQNConnection

// Rows of a direct query: each value is Null or its text.
using TGDSRows = std::vector<std::vector<Variant>>;

class TGDSConnection : public TJWConnection, public IZQNTimeZoneServer {
 public:
  TGDSConnection();
  // Unregisters from the client library, disconnects (errors are dropped:
  // a destructor cannot report them) and frees what it owns.
  ~TGDSConnection() override;

  // ---- Factories ----
  const TJWTransactionClass& GetTransactionClass() override;
  // TGDSCommand (ZQNCommand).
  const TJWCommandClass& GetCommandClass() override;
  // TGDSRecordSet (ZQNRecordSet).
  const TJWRecordSetClass& GetRecordSetClass() override;
  const TJWLoaderClass& GetLoaderClass() override;
  // TGDSMetaData's class object.
  const TJWMetaDataClass& GetMetaDataClass() override;
  // TZQNMapRules, as the commands' rules: record sets look rules by type up
  // in the Firebird rule class only.
  const TJWMapRulesClass& GetMapRulesClass() override;
  void InitInternalCommand(TJWCommand* command) override;
  void InitInternalRecordSet(TJWRecordSet* recordSet) override;
  // No object types are served yet: "Invalid object type".
  RefPtr<TSharedObject> CreateObject(TDataType dataType, TObjectType* objectType) override;

  // ---- Attach and detach ----
  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Ping() override;
  void AssignConnect(TJWConnection* source) override;
  void SetUsername(const std::string& value) override;
  void SetPassword(const std::string& value) override;
  bool CheckIsValid() override;
  // RaiseCancel(true): a time-out's cancel, which the caller bounds.
  void CancelRequest() override;
  // fb_cancel_disable then fb_cancel_enable, which drops a raised cancel
  // that no request has taken; the raised mark is cleared with it.
  void ClearCancelRequest() override;

  // ---- The cancel gate ----
  // Firebird 3.0 loses the reply of a request without a result set (an
  // UPDATE, INSERT, DELETE, EXECUTE PROCEDURE or EXECUTE BLOCK, DDL) that a
  // raised cancel meets while the server executes it, about once in a
  // hundred cancels: the server ends the request and answers nothing, and
  // the client then waits for ever (shown with the client's isc_ functions
  // alone, whatever the driver sends before). Such executions run inside
  // a TUncancellable; a raised cancel that nothing bounds is not sent while
  // one runs, and one raised before it (in the same call, not yet
  // withdrawn) ends the call before the execution starts.
  //
  // fb_cancel_operation(fb_cancel_raise) on the database handle (a client
  // library without fb_cancel_operation cannot cancel here: nothing).
  // bounded: the caller closes the link when the request does not end soon
  // after (a time-out), so the request is sent even while an uncancellable
  // execution runs; otherwise it is not sent then (the execution runs to
  // its end). Safe from another thread.
  void RaiseCancel(bool bounded);
  // An execution the client cannot survive a cancel of, from construction
  // to destruction (nested ones count once each); inside an execution
  // scope, until the outermost scope closes. Raises "operation was
  // cancelled" instead when a cancel was raised and not withdrawn.
  class TUncancellable {
   public:
    explicit TUncancellable(TGDSConnection& connection);
    ~TUncancellable();
    TUncancellable(const TUncancellable&) = delete;
    TUncancellable& operator=(const TUncancellable&) = delete;
    // The execution succeeded on the server: ExecutedInScope answers true
    // until the open scope closes (nothing outside a scope).
    void Succeeded() { Connection.ScopeExecuted = Connection.ScopeDepth > 0; }

   private:
    TGDSConnection& Connection;
  };
  // Execution scopes (TJWConnection): the gate stays closed to an
  // application's cancel from the first uncancellable execution in the
  // scope until the outermost scope closes.
  void OpenExecutionScope() override { ++ScopeDepth; }
  void CloseExecutionScope() noexcept override;
  bool ExecutedInScope() const override { return ScopeExecuted; }
  // fb_cancel_operation(fb_cancel_abort): the client closes the link.
  void AbortConnection() override;
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool GetQueryFlagA() override { return false; }
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  // Turns a failed status vector into EZQNError (or EAbort when the error
  // handler cleared Fail); with handleErrors the core's lost-connection
  // handling runs first.
  virtual void CheckStatus(ISC_STATUS* statusVector, bool handleErrors);
  void CheckResult(ISC_STATUS result);
  // "Cannot perform this operation on an opened connection" when connected.
  void CheckInactive();

  // Binds the client library of the ClientLibrary name (empty: the default).
  void LoadClientLibrary();
  void CreateDatabase();
  void DropDatabase();
  void AttachForOnlineDump(const std::string& oldFileName, bool overwrite,
                           const std::vector<Variant>& additionalFiles);
  // The database string for the client from the path settings; a requested
  // SSL connection the path form cannot carry is refused.
  std::string GetDatabasePath() const;
  void BuildDPB();

  // ---- Direct statements through the client library ----
  // Run one statement, or one query fetching every row (each column read
  // as text), on transaction (the internal one when null), which must be
  // active. Used for the connection's own queries.
  void DirectExecute(const std::string& sql, TGDSTransaction* transaction = nullptr);
  TGDSRows DirectQuery(const std::string& sql, TGDSTransaction* transaction = nullptr);

  // ---- Character sets and server facts ----
  void SetupCharset();
  void LoadTimeZones(std::vector<std::string>& list);
  // Offset in minutes of a named zone at a moment, from the server's
  // transitions procedure; 0 while not connected or when it has none.
  int GetTimeZoneOffset(const std::string& zoneName, TDateTime value) override;
  std::uint16_t GetCharLength() const { return CharLength; }
  int GetCharsetBytesPerChar(int charsetId, const std::string& relationName);
  int GetMaxSQLSize();
  void ResetServerInfo();
  bool IsFirebirdServer();
  bool IsFirebird4() { return IsFirebirdServer() && GetMajorServerVersion() == 4; }
  bool IsFirebird5() { return IsFirebirdServer() && GetMajorServerVersion() == 5; }
  int GetMajorServerVersion();
  int GetMinorServerVersion();
  bool IsReadOnly();
  // The query a charset setup runs (the character-set text is quoted).
  static std::string CharsetQuery(const std::string& charsetText);

  // ---- Handles and state ----
  // The attachment's own lock (TGDSAttachmentLink::Lock): held across the
  // network wait of a call on this attachment, and taken by no call of
  // another connection.
  TCriticalSection& GetAttachmentLock() { return AttachmentLink->Lock; }
  // The lock with the connection and its detach count, shared with the
  // event threads (see TGDSAttachmentLink).
  const std::shared_ptr<TGDSAttachmentLink>& GetAttachmentLink() const { return AttachmentLink; }
  isc_db_handle* GetDatabaseHandleCell() { return &DatabaseHandle; }
  isc_db_handle GetDatabaseHandle() const { return DatabaseHandle; }
  void SetDatabaseHandle(isc_db_handle handle);
  // The object interface of the attachment while the connection holds the
  // handle it attached through that interface (TOOApi::HasObjectRoad);
  // nullptr otherwise (legacy attach, a handle from elsewhere, detached).
  // The handle owns the object: it lives until the handle is detached.
  IAttachment* GetAttachmentIntf() const {
    return DatabaseHandle != 0 && DatabaseHandle == AttachmentHandle ? Attachment : nullptr;
  }
  ISC_STATUS* GetStatusVector() { return StatusVector; }
  TGDS* GetGDS() const { return GDS; }
  TGDSDatabaseInfo& GetDatabaseInfo() { return *DatabaseInfo; }
  TGDSSSLOptions& GetGDSSSLOptions() { return *SSLOptions; }
  TGDSTransaction& GetGDSInternalTransaction();
  const std::vector<std::string>& GetParams() const { return Params; }
  void AssignParams(const std::vector<std::string>& lines);
  const TBytes& GetDPB() const { return DPB; }
  int GetLastErrorCode() const { return LastErrorCode; }
  void SetLastErrorCode(int value) { LastErrorCode = value; }
  int GetSQLDialect() const { return SQLDialect; }
  int GetDBSQLDialect() const { return DBSQLDialect; }
  bool GetUseUnicode() const { return UseUnicode; }
  std::uint16_t GetConnCharsetID() const { return ConnCharsetID; }
  // The database's default character set and its bytes per character,
  // read from the server at the first question after the attach where the
  // attach did not need them (ReadDBCharset).
  std::uint16_t GetDBCharsetID() {
    if (!DBCharsetKnown) ReadDBCharset();
    return DBCharsetID;
  }
  std::uint16_t GetDBCharLength() {
    if (!DBCharsetKnown) ReadDBCharset();
    return DBCharLength;
  }
  bool GetEnableMemos() const { return EnableMemos; }
  bool GetSimpleNumericMap() const { return SimpleNumericMap; }
  bool GetUseTimeZoneTypes() const { return UseTimeZoneTypes; }
  // Set while this connection handles the loss of its own link: detach and
  // commit are not sent, and no transaction reports a commit as done.
  bool GetHandlingLostConnection() const { return HandlingLostConnection.load(); }
  void SetHandlingLostConnection(bool value) { HandlingLostConnection.store(value); }

 private:
  // The client library this connection uses is going away (its TGDS is
  // destroyed: the driver's unload). An open transaction is rolled back,
  // never committed, and the database detached; once the process has begun
  // to exit (TGDSList::ExitStarted) the client is not called at all and
  // the attachment is abandoned to the server.
  static void ClientLibraryUnloading(void* data);
  // Forgets the attachment and the internal transaction's handle without
  // calling the client library.
  void AbandonAttachment() noexcept;
  void SetParamsText(const std::string& value);
  std::string GetParamsText() const;
  // Replaces the parameter list (a change while connected is refused).
  void ChangeParams(std::vector<std::string> lines);
  std::int64_t ClientVersionNumber() const;
  void ReadDBSQLDialect();
  // After the attach, in one information request: the database's dialect
  // (with DowngradeSQLDialect) and whether the server is Firebird, with its
  // full version (what ReadDBSQLDialect and IsFirebirdServer would ask).
  void ReadServerFacts();
  // Reads the database's character set in a transaction of its own (while
  // connected; nothing otherwise).
  void ReadDBCharset();
  // The database's character set and bytes per character from one row of
  // the character-set query (columns 2-4; none: id 0, one byte).
  void TakeDBCharset(const std::vector<Variant>& row);
  void ParseServerVersion();
  // The client library's time-zone helper (null when it has none).
  TTimeZoneUtils* GetTimeZoneUtils() const;
  void SetupTimeZones(TGDSTransaction& transaction);

  // Attaches to path with the DPB: through the object interface where the
  // client has it (the handle then comes from fb_get_database_handle), else
  // isc_attach_database. Returns the isc_ result; errors are in
  // StatusVector.
  ISC_STATUS AttachDatabase(const std::string& path);

  // Cleared under both the attachment lock and CancelGate by a detach, so
  // an event thread (under the one) and a time-out's cancel on the
  // watchdog's thread (under the other) never read it while it changes.
  isc_db_handle DatabaseHandle = 0;
  // Made by the constructor; its Connection is cleared by the destructor.
  std::shared_ptr<TGDSAttachmentLink> AttachmentLink;
  // The attachment object and the handle it was converted to (see
  // GetAttachmentIntf); AttachStatus holds the texts StatusVector points
  // at after a failed object-interface attach.
  IAttachment* Attachment = nullptr;
  isc_db_handle AttachmentHandle = 0;
  std::unique_ptr<TOOStatus> AttachStatus;
  bool HandleOwned = true;
  TISCStatusVector StatusVector = {};
  int LastErrorCode = 0;
  TGDS* GDS = nullptr;
  TBytes DPB;
  bool DPBDirty = true;
  std::vector<std::string> Params;
  std::atomic<bool> HandlingLostConnection{false};
  // The cancel gate: uncancellable executions running, and whether a raised
  // cancel is pending (sent and not withdrawn). Under CancelGate.
  std::mutex CancelGate;
  int UncancellableRunning = 0;
  bool CancelRaised = false;
  // The execution scopes open, the uncancellable executions that ended in
  // them and still keep the gate closed (counted in UncancellableRunning),
  // and whether one of them succeeded. Used only by the thread that holds
  // the connection (the session), which opens and closes the scopes.
  int ScopeDepth = 0;
  int ScopeKept = 0;
  bool ScopeExecuted = false;

  // DPB settings.
  std::string Role;
  std::string Charset;
  bool UseUnicode = false;
  bool TrustedAuthentication = false;
  bool NoDBTriggers = false;
  bool WireCompression = false;
  int SQLDialect = 3;
  std::string ConnectionOptions;
  // "Force Using Default Port": this connection's path keeps a default port.
  bool ForceUsingDefaultPort = true;
  // Path settings.
  std::string Database;
  std::string Port = "3050";
  _TZQNProtocol Protocol = _TCP;
  int IPVersion = 2;
  std::unique_ptr<TGDSSSLOptions> SSLOptions;
  bool DowngradeSQLDialect = true;
  std::string ClientLibrary;
  std::unique_ptr<TGDSDatabaseInfo> DatabaseInfo;

  // Character sets.
  std::uint16_t ConnCharsetID = 0;
  std::uint16_t DBCharsetID = 0;
  // Whether DBCharsetID and DBCharLength hold the database's values.
  bool DBCharsetKnown = true;
  std::uint16_t CharLength = 0;
  std::uint16_t DBCharLength = 1;
  bool AutoCharLength = true;
  bool EnableMemos = false;
  bool SimpleNumericMap = false;
  bool UseTimeZoneTypes = false;

  // Cached server facts.
  int DBSQLDialect = 3;
  std::string ServerVersionFull;
  std::string ServerVersion;
  int MajorServerVersion = 0;
  int MinorServerVersion = -1;
  bool IsFirebirdKnown = false;
  bool IsFirebird = false;
  bool ReadOnlyKnown = false;
  bool ReadOnly = false;
};
