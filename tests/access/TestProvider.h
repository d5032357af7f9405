// A small in-memory provider for the data-access core's tests.
//
// TTestConnection, TTestTransaction and TTestCommand implement what a real
// provider implements, over a simulated server (TTestServer): every server
// call is logged, rows that a batch inserts land in the transaction's
// pending rows and reach the committed table only on commit, savepoints
// remember how many pending rows existed, and a row holding the text
// "FAIL" (or a statement containing RAISE) makes execution fail after the rows before it were written (a
// partial batch). Output parameters get values on execution. Other test
// classes (the record set) are appended below and registered through
// TTestConnection::RecordSetClass.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "access/JWTransaction.h"
#include "base/QsTypes.h"

using TTestRow = std::vector<Variant>;

// The simulated server.
struct TTestServer {
  std::vector<std::string> Log;      // server calls in order
  std::vector<TTestRow> Committed;   // rows of the one table
  int FailConnects = 0;              // that many Connect calls fail
  bool Contains(const std::string& entry) const {
    return std::find(Log.begin(), Log.end(), entry) != Log.end();
  }
};

class TTestTransaction : public TJWTransaction {
 public:
  void StartTransaction() override {
    CheckInactive();
    Active = true;
    OwnsNativeHandle = true;
    Note("START");
  }
  void Commit() override {
    CheckActive();
    MovePending();
    Active = false;
    Note("COMMIT");
  }
  void Rollback() override {
    CheckActive();
    Pending.clear();
    Savepoints.clear();
    Active = false;
    Note("ROLLBACK");
  }
  void CommitRetaining() override {
    CheckActive();
    MovePending();
    Note("COMMIT RETAINING");
  }
  void RollbackRetaining() override {
    CheckActive();
    Pending.clear();
    Savepoints.clear();
    Note("ROLLBACK RETAINING");
  }
  void Savepoint(const std::string& name) override {
    CheckActive();
    Savepoints.emplace_back(name, Pending.size());
    Note("SAVEPOINT " + name);
  }
  void ReleaseSavepoint(const std::string& name) override {
    CheckActive();
    auto it = Find(name);
    Savepoints.erase(it, Savepoints.end());
    Note("RELEASE " + name);
  }
  void RollbackToSavepoint(const std::string& name) override {
    CheckActive();
    auto it = Find(name);
    Pending.resize(it->second);
    Savepoints.erase(it + 1, Savepoints.end());
    Note("ROLLBACK TO " + name);
  }
  // Writes a row: into the pending rows when active, else straight into
  // the table (auto-commit).
  void WriteRow(const TTestRow& row) {
    if (Active)
      Pending.push_back(row);
    else if (Server)
      Server->Committed.push_back(row);
  }
  bool TryLock() { return FLock.TryEnter(); }
  void Note(const std::string& entry) {
    if (Server) Server->Log.push_back(entry);
  }

  std::shared_ptr<TTestServer> Server;
  std::vector<TTestRow> Pending;
  std::vector<std::pair<std::string, std::size_t>> Savepoints;

 private:
  void MovePending() {
    if (Server) Server->Committed.insert(Server->Committed.end(), Pending.begin(), Pending.end());
    Pending.clear();
    Savepoints.clear();
  }
  std::vector<std::pair<std::string, std::size_t>>::iterator Find(const std::string& name) {
    auto it = std::find_if(Savepoints.begin(), Savepoints.end(), [&](const auto& s) { return s.first == name; });
    if (it == Savepoints.end()) throw EJWError(1, "Unknown savepoint " + name);
    return it;
  }
};

// A dialect that marks INSERT/UPDATE ... RETURNING.
class TTestSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  bool DetectReturningSQLType() const override { return true; }
  static const TSQLInfoClass& Class() {
    static const TSQLInfoClass cls{"TTestSQLInfo", [](const TParserClass* parserClass) -> std::unique_ptr<TSQLInfo> {
                                     return std::make_unique<TTestSQLInfo>(parserClass);
                                   }};
    return cls;
  }
};

class TTestCommand;

class TTestCommandClass : public TJWCommandClass {
 public:
  std::unique_ptr<TJWCommand> Create() const override;
  const TParserClass& GetParserClass() const override { return TSQLParser::Class(); }
  const TSQLInfoClass& GetSQLInfoClass() const override { return TTestSQLInfo::Class(); }
  static const TTestCommandClass& Instance() {
    static const TTestCommandClass instance;
    return instance;
  }
};

class TTestCommand : public TJWCommand {
 public:
  ~TTestCommand() override {
    // Like a provider's command, the destructor still talks to its
    // transaction (freeing a statement handle).
    if (Transaction) Transaction->Note("FREE STATEMENT " + std::to_string(Transaction->GetInTransaction()));
  }
  const TJWCommandClass& GetClass() const override { return TTestCommandClass::Instance(); }

  bool GetPrepared() override { return State >= csPrepared; }
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }
  void SetTransaction(TJWTransaction* value) override { Transaction = dynamic_cast<TTestTransaction*>(value); }
  TJWTransaction* GetTransaction() override { return Transaction; }

  // Runs the statement: a batch command writes one row per parameter row
  // of its owner; any other command sets its output parameters.
  void Execute() override {
    TTestTransaction* transaction = Transaction ? Transaction : InternalTransaction();
    if (transaction) transaction->Note("EXECUTE " + SQL);
    ++Executions;
    if (SQL.find("RAISE") != std::string::npos) throw EJWError(335544569, "Dynamic SQL Error");
    if (auto* owner = dynamic_cast<TJWCommand*>(Owner)) {
      TParamDescs& params = owner->GetParams();
      for (int row = BatchOffset; row < BatchOffset + BatchIters; ++row) {
        TTestRow values;
        for (int i = 0; i < params.Count(); ++i) {
          Variant v = params.Items(i)->GetItemValue(row);
          if (v.IsStr() && v.AsString() == "FAIL") throw EJWError(335544347, "validation error in row " + std::to_string(row));
          values.push_back(v);
        }
        if (transaction) transaction->WriteRow(values);
        ++RowsProcessed;
      }
      return;
    }
    for (int i = 0; i < Params.Count(); ++i) {
      TParamDesc* p = Params.Items(i);
      if (p->GetParamType() == pdOutput) p->SetValue(Variant(std::string("out:") + p->GetName()));
      if (p->GetParamType() == pdInputOutput) p->SetValue(Variant(p->GetValue().AsInteger() * 2));
    }
  }
  void CreateProcCall(std::string& sql, const std::string& name, bool, bool) override {
    sql = "EXECUTE PROCEDURE " + name;
  }

  // Batch hooks steered by the tests.
  int GetBatchIterations(int iters) override { return BatchPartSize > 0 ? std::min(iters, BatchPartSize) : iters; }
  bool NeedBatchTransaction() override { return WantBatchTransaction; }
  bool NeedBatchSavepoint() override { return WantBatchSavepoint; }

  TTestTransaction* InternalTransaction() const;

  TCursorState State = csInactive;
  TTestTransaction* Transaction = nullptr;
  int Executions = 0;
  int BatchPartSize = 0;
  bool WantBatchTransaction = false;
  bool WantBatchSavepoint = false;
};

inline std::unique_ptr<TJWCommand> TTestCommandClass::Create() const { return std::make_unique<TTestCommand>(); }

class TTestConnection : public TJWConnection {
 public:
  ~TTestConnection() override {
    if (Connected) Disconnect();
  }
  void Init() override {
    TJWConnection::Init();
    GetTestTransaction()->Server = Server;
  }
  const TJWCommandClass& GetCommandClass() override { return TTestCommandClass::Instance(); }
  const TJWTransactionClass& GetTransactionClass() override { return TestTransactionClass(); }
  const TJWRecordSetClass& GetRecordSetClass() override {
    if (!RecordSetClass) AbstractError();
    return *RecordSetClass;
  }
  void InitInternalCommand(TJWCommand* command) override { command->SetTransaction(GetInternalTransaction()); }

  void Connect(const std::string& connectString) override {
    Server->Log.push_back("CONNECT");
    if (Server->FailConnects > 0) {
      --Server->FailConnects;
      throw EJWError(335544721, "Unable to complete network request");
    }
    Connected = true;
    TJWConnection::Connect(connectString);
  }
  void Disconnect() override {
    Server->Log.push_back("DISCONNECT timeout=" + std::to_string(Timeout));
    Connected = false;
  }
  void Ping() override { Server->Log.push_back("PING"); }
  bool CheckIsValid() override { return IsValid = Connected; }
  std::string GetServerVersion() override { return "3.0.11"; }
  std::string GetServerVersionFull() override { return "LI-V3.0.11 Test"; }
  std::string GetClientVersion() override { return "3.0.11"; }

  // The provider keeps the timeout (code 4) itself.
  bool SetProp(int prop, const Variant& value) override {
    if (prop == JWProps::prConnectionTimeout) {
      Timeout = value.AsInteger();
      return true;
    }
    return TJWConnection::SetProp(prop, value);
  }
  bool GetProp(int prop, Variant& value) override {
    if (prop == JWProps::prConnectionTimeout) {
      value = Variant(Timeout);
      return true;
    }
    return TJWConnection::GetProp(prop, value);
  }

  TTestTransaction* GetTestTransaction() { return static_cast<TTestTransaction*>(GetInternalTransaction()); }
  // The class of the idle cached internal command (null when none).
  TJWCommand* CachedCommand() const { return InternalCommand.get(); }
  bool IsHandlingError() const { return HandlingError; }

  static const TJWTransactionClass& TestTransactionClass() {
    class TClass : public TJWTransactionClass {
     public:
      std::unique_ptr<TJWTransaction> Create() const override { return std::make_unique<TTestTransaction>(); }
    };
    static const TClass instance;
    return instance;
  }

  // Shared with the transaction, so tests can read it after teardown.
  std::shared_ptr<TTestServer> Server = std::make_shared<TTestServer>();
  std::int32_t Timeout = 15;
  const TJWRecordSetClass* RecordSetClass = nullptr;
};

inline TTestTransaction* TTestCommand::InternalTransaction() const {
  return Connection ? dynamic_cast<TTestTransaction*>(Connection->GetInternalTransaction()) : nullptr;
}

// The message of the exception of type E that fn raises.
template <class E, class Fn>
 std::string MessageOf(Fn fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.Message;
  }
  return "<no exception>";
}

// A connected test connection.
inline std::unique_ptr<TTestConnection> NewTestConnection() {
  std::unique_ptr<TTestConnection> connection = TJWConnection::New<TTestConnection>();
  connection->SetConnected(true);
  connection->Server->Log.clear();
  return connection;
}
