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

// The class of the test dialect TInfo (a TSQLInfo made from a parser
// class), named name; one instance per TInfo for the process.
template <typename TInfo>
const TSQLInfoClass& TestSQLInfoClass(const char* name) {
  static const TSQLInfoClass cls{name, [](const TParserClass* parserClass) -> std::unique_ptr<TSQLInfo> {
                                   return std::make_unique<TInfo>(parserClass);
                                 }};
  return cls;
}

// A dialect that marks INSERT/UPDATE ... RETURNING.
class TTestSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  bool DetectReturningSQLType() const override { return true; }
  static const TSQLInfoClass& Class() { return TestSQLInfoClass<TTestSQLInfo>("TTestSQLInfo"); }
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
  // Every command gets the next serial number, and counts itself out when
  // it is destroyed: tests tell commands apart by these, never by address
  // (a freed command's address may come back for the next one).
  static int& Made() {
    static int made = 0;
    return made;
  }
  static int& Destroyed() {
    static int destroyed = 0;
    return destroyed;
  }
  const int Serial = ++Made();

  ~TTestCommand() override {
    ++Destroyed();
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

#include "access/JWRecordSet.h"
#include "typemap/ConverterManager.h"
#include "typemap/MapRules.h"

// ---- Record sets ----
// TMemRecordSet runs a TMemCommand whose result rows are held in memory
// (Columns, Rows) and fetches them block by block; the end of the rows is
// noticed, as with a server cursor, when a block comes back short. Hooks
// make a block fetch fail or over-report its rows.

class TMemMapRules : public TJWMapRules {
 public:
  TConverterManager* GetConverterManager() const override {
    static TConverterManager manager;
    return &manager;
  }
};

class TMemMapRulesClass : public TJWMapRulesClass {
 public:
  std::unique_ptr<TJWMapRules> Create() const override { return std::make_unique<TMemMapRules>(); }
};

class TMemCommandClass : public TJWCommandClass {
 public:
  const TParserClass& GetParserClass() const override { return TSQLParser::Class(); }
  const TJWMapRulesClass& GetMapRulesClass() const override {
    static const TMemMapRulesClass cls;
    return cls;
  }
};

struct TMemColumn {
  std::string Name;
  TDataType DataType;
  int Length;
};

// A command whose result rows live in memory. Execute rewinds the rows and
// copies every input parameter's value, plus one, into the next output
// parameter.
class TMemCommand : public TJWCommand {
 public:
  const TJWCommandClass& GetClass() const override {
    static const TMemCommandClass cls;
    return cls;
  }
  bool GetPrepared() override { return State >= csPrepared; }
  void Prepare() override {
    State = csPrepared;
    CommandType = ctCursor;
  }
  void Execute() override {
    ++Executions;
    Position = 0;
    CommandType = ctCursor;
    State = csExecuted;
    TParamDescs& params = GetParams();
    for (int i = 0; i + 1 < params.GetCount(); ++i)
      if (params[i]->GetParamType() == pdInput && params[i + 1]->GetParamType() == pdOutput &&
          params[i]->GetArraySize() <= 1)
        params[i + 1]->SetValue(Variant(params[i]->GetValue().AsInteger() + 1));
  }
  void ExecuteBatch(int iters, int offset) override {
    BatchCalls.push_back({iters, offset});
    Execute();
  }
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }

  std::vector<TMemColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  int Position = 0;
  int Executions = 0;
  std::vector<std::pair<int, int>> BatchCalls;
  TCursorState State = csInactive;
};

class TMemRecordSet : public TJWRecordSet {
 public:
  void CreateCommand() override { SetCommand(std::make_unique<TMemCommand>()); }
  TMemCommand& Mem() { return static_cast<TMemCommand&>(*GetCommand()); }

  void InternalInitFieldDescs() override {
    int no = 0;
    for (const TMemColumn& c : Mem().Columns) {
      std::unique_ptr<TFieldDesc> owned = CreateFieldDesc();
      auto* f = static_cast<TJWFieldDesc*>(owned.get());
      f->Name = c.Name;
      f->ActualName = c.Name;
      f->SetDataType(c.DataType);
      f->Length = static_cast<std::uint16_t>(c.Length);
      f->Size = GetBufferSize(c.DataType, c.Length);
      f->DBType = static_cast<std::uint16_t>(900 + (c.DataType == dtInt32 ? 1 : c.DataType == dtString ? 2 : 3));
      f->DBLength = c.Length;
      f->FieldNo = static_cast<std::uint16_t>(++no);
      if (c.Name == "ID") f->IsAutoIncrement = AutoIncrementId;
      if (TablesInfo->GetCount() > 0) f->TableInfo = c.Name == "OTHER" ? TablesInfo->GetItem(TablesInfo->GetCount() - 1)
                                                                        : TablesInfo->GetItem(0);
      Fields->Add(std::move(owned));
    }
  }

  void AllocFetchBuffer() override {
    FetchBuffer.reset(new std::uint8_t[16]);
    FetchBufferSize = 16;
    ++BufferAllocations;
  }

  void FetchBlock(PBlockHeader block, bool, std::int32_t& rowsFetched) override {
    ++BlockCalls;
    LastBlockItems = static_cast<int>(block->ItemCount);
    if (FailAtCall == BlockCalls) throw Exception("fetch failed");
    TMemCommand& cmd = Mem();
    const int remaining = static_cast<int>(cmd.Rows.size()) - cmd.Position;
    const int n = std::min<int>(remaining, static_cast<int>(block->ItemCount));
    for (int i = 0; i < n; ++i) {
      void* rec = TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, i));
      InitRecord(rec);
      const std::vector<Variant>& row = cmd.Rows[static_cast<std::size_t>(cmd.Position + i)];
      for (int c = 0; c < Fields->GetCount(); ++c) PutFieldAsVariant(Fields->GetItem(c), rec, row[static_cast<std::size_t>(c)]);
    }
    cmd.Position += n;
    rowsFetched = OverReport ? static_cast<int>(block->ItemCount) + 1 : n;
    // Like a server cursor, the end is known when a fetch comes back short.
    if (n < static_cast<int>(block->ItemCount)) cmd.State = csFetched;
  }

  bool HasFetchBuffer() const { return FetchBuffer != nullptr; }
  int BlockCount() const {
    int n = 0;
    for (PBlockHeader b = BlockManager->FirstBlock; b; b = b->Next) ++n;
    return n;
  }
  // Exposed for the tests.
  using TJWRecordSet::GetFirstItem;

  int BlockCalls = 0;
  int FailAtCall = 0;
  int BufferAllocations = 0;
  int LastBlockItems = 0;
  bool OverReport = false;
  bool AutoIncrementId = false;
};

// ---- A table-backed record set (SQL generator, smart fetch, loader) ----
// TTableCommand answers over one in-memory table the queries a record set
// sends: a text holding "1=0" returns no rows; a text whose parameters are
// named "P_..." (the smart fetch's data-by-key query) returns every column
// of the rows whose key values are among those parameters; any other SELECT
// returns its listed columns ("*" = all) of every row. Its dialect keeps
// unquoted identifiers in upper case, so mixed-case names need quotes.

struct TMemTable {
  std::vector<TMemColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  std::vector<std::string> KeyColumns;
  int ColumnIndex(const std::string& name) const {
    for (std::size_t i = 0; i < Columns.size(); ++i)
      if (Columns[i].Name == name) return static_cast<int>(i);
    return -1;
  }
};

class TUpperSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icUpper; }
  static const TSQLInfoClass& Class() { return TestSQLInfoClass<TUpperSQLInfo>("TUpperSQLInfo"); }
};

class TTableCommandClass : public TMemCommandClass {
 public:
  const TSQLInfoClass& GetSQLInfoClass() const override { return TUpperSQLInfo::Class(); }
};

class TTableCommand : public TMemCommand {
 public:
  const TJWCommandClass& GetClass() const override {
    static const TTableCommandClass cls;
    return cls;
  }
  void Prepare() override {
    TMemCommand::Prepare();
    Evaluate();
  }
  void Execute() override {
    TMemCommand::Execute();
    Evaluate();
    ExecutedSQL.push_back(SQL);
  }

  std::shared_ptr<TMemTable> Table;
  std::vector<std::string> ExecutedSQL;

 private:
  static std::string Unquoted(std::string name) {
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    return name;
  }
  void Evaluate() {
    Columns.clear();
    Rows.clear();
    if (!Table) return;
    if (SQL.find("1=0") != std::string::npos) {
      Columns = Table->Columns;
      return;
    }
    std::vector<Variant> keyValues;
    TParamDescs& params = GetParams();
    for (int i = 0; i < params.GetCount(); ++i)
      if (params[i]->GetName().rfind("P_", 0) == 0) keyValues.push_back(params[i]->GetValue());
    if (!keyValues.empty()) {
      Columns = Table->Columns;
      const std::size_t k = Table->KeyColumns.size();
      for (const auto& row : Table->Rows)
        for (std::size_t g = 0; g + k <= keyValues.size(); g += k) {
          bool match = true;
          for (std::size_t j = 0; j < k; ++j)
            if (row[static_cast<std::size_t>(Table->ColumnIndex(Table->KeyColumns[j]))].AsString() !=
                keyValues[g + j].AsString())
              match = false;
          if (match) {
            Rows.push_back(row);
            break;
          }
        }
      return;
    }
    const std::size_t select = SQL.find("SELECT ");
    const std::size_t from = SQL.find(" FROM ");
    std::string list = SQL.substr(select + 7, from - select - 7);
    for (const char* modifier : {"DISTINCT "})
      if (list.rfind(modifier, 0) == 0) list = list.substr(std::string(modifier).size());
    std::vector<int> picked;
    if (TrimStr(list) == "*") {
      for (std::size_t i = 0; i < Table->Columns.size(); ++i) picked.push_back(static_cast<int>(i));
    } else {
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = list.find(", ", start);
        std::string item = TrimStr(list.substr(start, comma == std::string::npos ? comma : comma - start));
        const std::size_t as = item.find(" AS ");
        if (as != std::string::npos) item = item.substr(0, as);
        const std::size_t dot = item.rfind('.');
        if (dot != std::string::npos) item = item.substr(dot + 1);
        picked.push_back(Table->ColumnIndex(Unquoted(item)));
        if (comma == std::string::npos) break;
        start = comma + 2;
      }
    }
    for (int c : picked) Columns.push_back(Table->Columns[static_cast<std::size_t>(c)]);
    for (const auto& row : Table->Rows) {
      std::vector<Variant> projected;
      for (int c : picked) projected.push_back(row[static_cast<std::size_t>(c)]);
      Rows.push_back(projected);
    }
  }
};

class TTableRecordSet : public TMemRecordSet {
 public:
  void CreateCommand() override { SetCommand(std::make_unique<TTableCommand>()); }
  TTableCommand& TableCmd() { return static_cast<TTableCommand&>(*GetCommand()); }

  // Columns keep their place in the result (ActualFieldNo) and come from
  // the updating table.
  void InternalInitFieldDescs() override {
    const int before = Fields->GetCount();
    TMemRecordSet::InternalInitFieldDescs();
    for (int i = before; i < Fields->GetCount(); ++i) {
      auto* f = static_cast<TJWFieldDesc*>(Fields->GetItem(i));
      f->ActualFieldNo = i - before;
      f->TableInfo = GetUpdatingTableInfo();
    }
  }
  // Writes each result column into the field that receives it.
  void FetchBlock(PBlockHeader block, bool, std::int32_t& rowsFetched) override {
    TMemCommand& cmd = Mem();
    const int remaining = static_cast<int>(cmd.Rows.size()) - cmd.Position;
    const int n = std::min<int>(remaining, static_cast<int>(block->ItemCount));
    for (int i = 0; i < n; ++i) {
      void* rec = TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, i));
      InitRecord(rec);
      const std::vector<Variant>& row = cmd.Rows[static_cast<std::size_t>(cmd.Position + i)];
      for (int c = 0; c < Fields->GetCount(); ++c) {
        TFieldDesc* f = Fields->GetItem(c);
        if (f->ActualFieldNo >= 0 && f->ActualFieldNo < static_cast<int>(row.size()))
          PutFieldAsVariant(f, rec, row[static_cast<std::size_t>(f->ActualFieldNo)]);
      }
    }
    cmd.Position += n;
    rowsFetched = n;
    if (n < static_cast<int>(block->ItemCount)) cmd.State = csFetched;
  }
};
