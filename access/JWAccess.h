// Shared declarations of the provider-neutral data-access core.
//
// The property codes every core class understands (SetProp / GetProp take a
// code and a Variant), the enumerations the connection, transaction, command
// and record set share, forward declarations of the core classes, and the
// class objects through which a class is chosen, stored and instantiated
// ("class references"). A class object is an immutable static: its Create
// builds an instance of its class, and its other virtual functions answer
// class-level questions. A provider derives its own class objects and hands
// them out from its factory operations (TJWConnection::GetCommandClass, ...).
//
// Guarantees: class objects hold no mutable state, so any thread may use
// them; an instance built by Create is fully constructed and owned by the
// caller.
#pragma once

#include <cstdint>
#include <memory>

class TJWConnection;
class TJWTransaction;
class TJWCommand;
class TParamDesc;
class TParamDescs;
class TJWRecordSet;
class TJWTableInfo;
class TJWTablesInfo;
class TJWLoader;
class TJWMetaData;
class TJWMapRules;
class TSQLInfo;
struct TSQLInfoClass;
struct TParserClass;

// ---- Property codes ----
// A class handles its own codes and hands every other code to its base; a
// code no class of the chain handles fails an assertion naming the code.
// The same number may mean different things on different classes.
namespace JWProps {
constexpr int prUsername = 1;                // connection: text
constexpr int prPassword = 2;                // connection: text
constexpr int prServer = 3;                  // connection: text
constexpr int prConnectionTimeout = 4;       // connection: integer
constexpr int prAutoCommit = 5;              // connection, command, alerter: Boolean flag
constexpr int prCreateParamsFromSQL = 7;     // command: Boolean
constexpr int prUniDirectional = 10;         // record set
constexpr int prFetchRows = 11;              // record set
constexpr int prFetchAll = 12;               // record set
constexpr int prLongStrings = 14;            // record set
constexpr int prFlatBuffers = 15;            // record set
constexpr int prConvertEOL = 16;             // connection: Boolean
constexpr int prIndexFieldNames = 17;        // record set
constexpr int prKeepServerInfo = 19;         // connection: Boolean (provider flag)
constexpr int prDisableParamScan = 20;       // command: Boolean
constexpr int prQuoteNames = 21;             // command, loader: Boolean
constexpr int prIsolationLevel = 22;         // connection, transaction: integer
constexpr int prTransactionReadOnly = 23;    // transaction: Boolean
constexpr int prDatabase = 24;               // connection: text (provider)
constexpr int prPort = 25;                   // connection: integer (provider)
constexpr int prMaxStringSize = 26;          // connection: integer, read only
constexpr int prNumericsAsBCD = 27;          // connection, command: Boolean
constexpr int prNumericsAsFMTBCD = 28;       // connection, command: Boolean
constexpr int prCommandOption29 = 29;        // command: provider flag
constexpr int prRefreshOption30 = 30;        // record set
constexpr int prCommandOption31 = 31;        // command: accepted
constexpr int prCommandOption32 = 32;        // command: read as false
constexpr int prFetchAllLocked = 33;         // record set
constexpr int prDefaultSortType = 34;        // connection: integer (8 bits)
constexpr int prConnectionValue35 = 35;      // connection: read-only integer
constexpr int prDetectReadOnly = 37;         // record set
constexpr int prForceFieldsInfo = 38;        // record set
constexpr int prFieldOrigins = 39;           // record set
constexpr int prIsDescribeOnly = 40;         // command: read as false
constexpr int prRecordSetOption41 = 41;      // record set: accepted
constexpr int prEncryptedFields = 42;        // record set
constexpr int prConnectionOption47 = 47;     // connection: Boolean, default true
constexpr int prHttpEnabled = 50;            // connection: HTTP options 50-54
constexpr int prHttpUrl = 51;
constexpr int prHttpUsername = 52;
constexpr int prHttpPassword = 53;
constexpr int prHttpTrustServerCertificate = 54;
constexpr int prProxyHostname = 55;          // connection: proxy options 55-60
constexpr int prProxyPort = 56;
constexpr int prProxyUsername = 57;
constexpr int prProxyPassword = 58;
constexpr int prProxySocksVersion = 59;
constexpr int prProxyResolveDNS = 60;
constexpr int prUseSsl = 61;                 // connection: SSL options 61-69
constexpr int prSslCA = 62;
constexpr int prSslCert = 63;
constexpr int prSslKey = 64;
constexpr int prSslCipher = 65;
constexpr int prSslIgnoreServerCertificateValidity = 66;
constexpr int prSslIgnoreServerCertificateConstraints = 67;
constexpr int prSslTrustServerCertificate = 68;
constexpr int prSslIgnoreServerCertificateInsecurity = 69;
constexpr int prSshEnabled = 71;             // connection: SSH options 71-79
constexpr int prSshHostname = 72;
constexpr int prSshPort = 73;
constexpr int prSshUsername = 74;
constexpr int prSshPassword = 75;
constexpr int prSshClientKey = 76;
constexpr int prSshServerKey = 77;
constexpr int prSshPath = 78;
constexpr int prSshClientKeyPassword = 79;
constexpr int prRefreshOption81 = 81;        // record set
constexpr int prRecordSetOption82 = 82;      // record set
constexpr int prKeyFields = 83;              // record set
constexpr int prUpdatingTable = 84;          // record set
constexpr int prPrefetchedFields = 86;       // record set
constexpr int prLiveBlock = 87;              // record set
constexpr int prRowsProcessed = 88;          // command
constexpr int prCommandValue89 = 89;         // command: read as 0
constexpr int prTrackChangedFields = 91;     // record set
constexpr int prCommandOption92 = 92;        // command: read as false
constexpr int prBatchIters = 93;             // command
constexpr int prBatchOffset = 94;            // command
constexpr int prClearParamValues = 95;       // loader
constexpr int prConnectionOption98 = 98;     // connection: integer (8 bits)
}  // namespace JWProps

// ---- Shared enumerations ----

enum TJWIsolationLevel : std::uint8_t {
  ilReadCommitted = 0,
  ilReadUnCommitted = 1,
  ilRepeatableRead = 2,
  ilIsolated = 3,
  ilSnapshot = 4,
  ilCustom = 5
};

// What a connection-lost handler asks to repeat.
enum TConnLostCause : std::uint8_t {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};

enum TJWTransactionAction : std::uint8_t { taCommit, taRollback };

enum TParsedSQLType : std::uint8_t {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtCursor = 3,
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtInsertReturning = 7,
  qtUpdateReturning = 8,
  qtExecuteBlock = 9,
  qtCreate = 10,
  qtDrop = 11,
  qtCallProc = 12,
  qtSelectProc = 13,
  qtSelectInto = 14,
  qtDeleteReturning = 15,
  qtInsertOnConflict = 16,
  qtUpdateOrInsert = 17,
  qtInsertOnConflictReturning = 18
};

enum TCursorState : std::uint8_t {
  csInactive,
  csOpen,
  csParsed,
  csPrepared,
  csBound,
  csExecuteFetchAll,
  csExecuting,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};

enum TCommandType : std::uint8_t { ctUnknown, ctStatement, ctCursor };

enum TParamDirection : std::uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// ---- Class objects ----

// The class object of a class T whose instances are built without
// arguments.
template <class T>
class TJWClassOf {
 public:
  virtual ~TJWClassOf() = default;
  virtual std::unique_ptr<T> Create() const = 0;
};

// Class object that builds instances of the concrete class C (derived from
// T); Instance() is its one static object. Providers use it for classes that
// need no class-level answers of their own.
template <class T, class C>
class TJWClassImpl : public TJWClassOf<T> {
 public:
  std::unique_ptr<T> Create() const override { return std::unique_ptr<T>(new C()); }
  static const TJWClassImpl& Instance() {
    static const TJWClassImpl instance;
    return instance;
  }
};

// Transactions (JWTransaction.h). Base(): TJWTransaction itself.
class TJWTransactionClass : public TJWClassOf<TJWTransaction> {
 public:
  std::unique_ptr<TJWTransaction> Create() const override;
  static const TJWTransactionClass& Base();
};

// Parameter descriptors (JWParams.h). Base(): TParamDesc itself.
class TParamDescClass : public TJWClassOf<TParamDesc> {
 public:
  std::unique_ptr<TParamDesc> Create() const override;
  static const TParamDescClass& Base();
};

// Data-type mapping rule collections (typemap/MapRules.h). Base():
// TJWMapRules itself.
class TJWMapRulesClass : public TJWClassOf<TJWMapRules> {
 public:
  std::unique_ptr<TJWMapRules> Create() const override;
  static const TJWMapRulesClass& Base();
};

// Record sets. Base() and its Create belong to the record-set module.
class TJWRecordSetClass : public TJWClassOf<TJWRecordSet> {
 public:
  static const TJWRecordSetClass& Base();
};

// Table information entries of a statement; built with the list that owns
// them. Base() belongs to the table-information module.
class TJWTableInfoClass {
 public:
  virtual ~TJWTableInfoClass() = default;
  virtual std::unique_ptr<TJWTableInfo> Create(TJWTablesInfo* owner) const = 0;
  static const TJWTableInfoClass& Base();
};

// Bulk loaders and metadata readers: providers supply them (the core has
// no instance class of its own yet).
using TJWLoaderClass = TJWClassOf<TJWLoader>;
using TJWMetaDataClass = TJWClassOf<TJWMetaData>;

// Commands (JWCommand.h): besides building a command, the class object
// answers the command class's class-level choices, which the connection
// asks before any command exists.
class TJWCommandClass : public TJWClassOf<TJWCommand> {
 public:
  // A new command of this class (the base builds a TJWCommand).
  std::unique_ptr<TJWCommand> Create() const override;
  // TJWTableInfoClass::Base().
  virtual const TJWTableInfoClass& GetTableInfoClass() const;
  // TSQLInfo::Class().
  virtual const TSQLInfoClass& GetSQLInfoClass() const;
  // The command's SQL lexer class: providers answer theirs; the base fails
  // the assertion "Must be overrided".
  virtual const TParserClass& GetParserClass() const;
  // TParamDescClass::Base().
  virtual const TParamDescClass& GetParamDescClass() const;
  // TJWMapRulesClass::Base().
  virtual const TJWMapRulesClass& GetMapRulesClass() const;

  static const TJWCommandClass& Base();
};

namespace JWAccess {
// Raises EAssertionFailed whose message is the property code in decimal:
// the answer to a code that no class of a chain handles.
[[noreturn]] void UnknownProp(int prop);
// Raises EAssertionFailed "Must be overrided".
[[noreturn]] void MustBeOverrided();
// Raises Exception "Operation is not supported by the database".
[[noreturn]] void OperationNotSupported();
}  // namespace JWAccess
