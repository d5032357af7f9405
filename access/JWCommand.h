// The provider-neutral SQL command of the data-access core.
//
// TJWCommand keeps the SQL text its caller set (UserSQL) and the final text
// sent to the server (SQL), in which every parameter marker (':' name or
// '?') stands as '?'. It classifies the statement by its leading keywords
// (TParsedSQLType), keeps the parameter list and one TRNParamInfo per marker
// with its position in SQL, and runs a statement for many parameter rows at
// once (ExecuteBatch) on a second, internal command, guarded by a
// transaction or a savepoint. Providers derive from it and implement
// prepare, execute, cursor state and procedure calls; a provider's class
// object (TJWCommandClass) names its lexer, dialect, parameter and mapping
// classes.
//
// Guarantees: markers inside comments, string literals and quoted
// identifiers are never taken for parameters; a batch execution that
// started its own transaction never leaves it open: it commits it after
// success and rolls it back after an error, and a batch on a transaction
// that was already active holds that transaction's lock for its duration and
// neither commits nor rolls it back (only to its own savepoint, when it made
// one). A command is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "access/JWAccess.h"
#include "access/JWParams.h"
#include "rtl/Object.h"
#include "rtl/Variant.h"

class AnsiStringBuilder;
class TParser;

class TJWCommand : public TObject {
 public:
  TJWCommand();
  ~TJWCommand() override;
  TJWCommand(const TJWCommand&) = delete;
  TJWCommand& operator=(const TJWCommand&) = delete;

  // The class object of this command's class; providers override it.
  virtual const TJWCommandClass& GetClass() const { return TJWCommandClass::Base(); }
  // Class-level answers, through GetClass().
  const TJWTableInfoClass& GetTableInfoClass() const { return GetClass().GetTableInfoClass(); }
  const TSQLInfoClass& GetSQLInfoClass() const { return GetClass().GetSQLInfoClass(); }
  const TParserClass& GetParserClass() const { return GetClass().GetParserClass(); }
  const TParamDescClass& GetParamDescClass() const { return GetClass().GetParamDescClass(); }
  const TJWMapRulesClass& GetMapRulesClass() const { return GetClass().GetMapRulesClass(); }

  // ---- Virtual operations ----
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Called after each parameter marker ParseSQL wrote ('?' just appended).
  virtual void ProcessParam(AnsiStringBuilder& builder, TParser& lexer, TParamDesc* param);
  // True excludes the lexeme after a marker from naming a parameter.
  virtual bool SkipParamLexem(int code, int prevCode);
  // Makes BatchCommand on first use.
  virtual void CreateBatchCommand();
  virtual std::string GetBatchSQL(int iters, int offset);
  virtual int GetBatchIterations(int iters);
  virtual bool NeedBatchTransaction();
  virtual bool NeedBatchSavepoint();
  virtual void ExecuteBatchPart(int iters, int offset);
  virtual void Prepare();
  virtual void Unprepare();
  virtual bool GetPrepared();
  virtual void Execute();
  virtual void ExecuteBatch(int iters, int offset);
  virtual void Close() {}
  virtual void SetConnection(TJWConnection* value) { Connection = value; }
  virtual void SetTransaction(TJWTransaction* /*value*/) {}
  virtual TJWTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState();
  virtual void SetCursorState(TCursorState value);
  virtual void SetSQL(const std::string& value);
  // The parameter scan: finalSQL := sql with markers replaced by '?'
  // (params given) or by renamePrefix + name (params null).
  virtual void ParseSQL(std::string& finalSQL, const std::string& sql, TParamDescs* params,
                        const std::string& renamePrefix);
  virtual void DetectSQLType() { ParseSQLType(SQL); }
  virtual void ParseSQLType(const std::string& sql);
  virtual bool IsValidBatchSQL();
  // Whether the SQL text is an INSERT of one row of values (INSERT ...
  // VALUES or DEFAULT VALUES, no RETURNING), which adds exactly one row
  // whenever it succeeds; false for INSERT ... SELECT and anything else.
  bool IsInsertValues();
  virtual void CreateProcCall(std::string& sql, const std::string& name, bool needDescribe, bool isSelect);
  virtual bool IsNormalPrepare() { return false; }
  virtual bool IsSupportedDataType(TDataType dataType) { return dataType < 34; }
  // Gives each parameter of the prepared statement what the description of
  // its place tells about its values, where the provider knows it (the
  // character set its text travels in, TParamDesc::GetTextCharset); with
  // prepare, a statement not prepared yet is prepared for it, and the
  // execution that follows still treats it as not prepared before (it
  // frees it afterwards as it would have). Nothing here.
  virtual void DescribeParamPlaces(bool /*prepare*/) {}
  // A new parameter of GetParamDescClass(), appended to Params.
  virtual TParamDesc* AddParam();
  virtual int GetOptionalValue() { return 0; }
  virtual void OptionalOperation();
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  // The batch values a record set reads when it opens (properties 93, 94;
  // stored by SetProp but not answered by GetProp).
  std::int32_t GetBatchIters() const { return BatchIters; }
  std::int32_t GetBatchOffset() const { return BatchOffset; }
  virtual void BreakExec() {}
  // Asks the server to stop the request of this command's connection that
  // runs now (an execute or a fetch on another thread); safe to call from
  // another thread while the command is in use. bounded: the caller closes
  // the link when the request does not end soon after (a time-out); a
  // provider may otherwise leave alone a request that its client library
  // cannot survive cancelling. The base calls BreakExec.
  virtual void CancelRequest(bool /*bounded*/) { BreakExec(); }
  // Withdraws a cancel request that reached no running request, so that it
  // cannot stop the connection's next request. Called on the thread that
  // uses the command, after CancelRequest has returned. Does nothing here.
  virtual void ClearCancelRequest() {}
  // Closes the link of this command's connection at once, so that a call
  // blocked on a server that no longer answers returns (with a lost-link
  // error); safe from another thread. Does nothing here.
  virtual void AbortConnection() {}

  // ---- Non-virtual operations ----
  TJWConnection* GetConnection() const { return Connection; }
  // The connection's dialect, or the command's own one without connection.
  TSQLInfo& GetSQLInfo();
  TJWCommand* GetBatchCommand() const { return BatchCommand.get(); }
  void ClearParams() { Params.Clear(); }
  void AddParamPosition(const std::string& name, int start, int end, TParamDesc* param);
  // Rebuilds SQL, Params and ParamsInfo from UserSQL.
  void RescanParams();
  // "SAVEPOINT_BU_" + 16 upper-case hexadecimal digits unique to the command.
  std::string MakeSavepointName() const;

  const std::string& GetSQL() const { return SQL; }
  const std::string& GetUserSQL() const { return UserSQL; }
  TParsedSQLType GetParsedSQLType() const { return ParsedSQLType; }
  TParamDescs& GetParams() { return Params; }
  TRNParamsInfo& GetParamsInfo() { return ParamsInfo; }

  // ---- Fields other classes read and write ----
  TObject* Owner = nullptr;           // creator; for a batch command, its command
  void* Context = nullptr;            // provider's reference (internal commands)
  TCommandType CommandType = ctUnknown;
  std::function<void(bool success)> AfterExecute;
  bool TrimFixedChar = false;
  std::int32_t RowsProcessed = 0;     // property 88
  // After a failed ExecuteBatch of a provider that undoes it to a
  // savepoint: empty when its rows were undone (or it made no savepoint),
  // else the error of the failed undo, and the rows it ran stay in the
  // transaction for the caller to end. Cleared by each ExecuteBatch.
  std::string BatchUndoFailure;

 protected:
  std::unique_ptr<TSQLInfo> OwnSQLInfo;
  std::unique_ptr<TJWCommand> BatchCommand;
  TJWConnection* Connection = nullptr;
  std::string SQL;
  std::string UserSQL;
  TParsedSQLType ParsedSQLType = qtUnparsed;
  TParamDescs Params;
  TRNParamsInfo ParamsInfo;
  bool Option5 = false;               // property 5, stored only
  bool CreateParamsFromSQL = true;    // property 7
  bool NoParamScan = false;           // property 20
  bool QuoteNames = false;            // property 21
  bool NumericsAsBCD = false;         // property 27
  bool NumericsAsFMTBCD = false;      // property 28
  std::int32_t BatchIters = 1;        // property 93
  std::int32_t BatchOffset = 0;       // property 94
  std::int32_t ProviderRowCounter = 0;

 private:
  // Reads the parameter after a marker (ParseSQL step).
  void ParseParam(TParser& lexer, AnsiStringBuilder& builder, TParamDescs* params,
                  const std::string& renamePrefix, int markerCode, int prevCode, int index);
};
