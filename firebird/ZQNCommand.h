// The Firebird command: one DSQL statement of the client library.
//
// TGDSCommand allocates the statement handle, prepares the text, learns the
// statement type, describes and fills the input and output descriptor
// areas (every parameter value written in the client's format into its
// parameter's buffer), executes, reads output parameters and (on the first
// ask, so that an execution is one round trip) the counts of affected rows
// back, and frees the handle. It also turns SQL text into the
// final text with "?" markers (naming parameters, detecting the statement
// kind and the output parameters of RETURNING), describes parameters from
// the server, builds stored-procedure calls and reads execution plans.
//
// Guarantees:
// - A failed prepare leaves no statement handle; a failed execute restores
//   the cursor state; a command executed without a prepare frees its
//   statement at the end.
// - Input variables are taken by bound input parameters only, in order, so
//   an unbound parameter never makes a later one index past the area.
// - No value is written past its parameter's buffer row: text longer than
//   the row is refused with an error naming the parameter.
// - Servers of Firebird 4 and later (5 included) get the INT128-era
//   handling: numbers of more than 18 digits travel as text, never squeezed
//   into 64 bits; on older servers such a number is refused.
// - Blob and array parameters pass the address of their object's ID cell:
//   an input blob is stored and an input cached array's slice is put before
//   the execute, so the server receives the new ID. An output blob or array
//   without an object takes its ID in the parameter's own row and gets a new
//   object after the execute; an output array takes its table and column
//   from the variable's description to read its bounds and elements.
// - BreakExec (the one call meant for another thread) uses a status vector
//   of its own and passes the handle the bound cancel function expects: the
//   database handle to fb_cancel_operation, the statement handle to the
//   isc_dsql_free_statement fallback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWCommand.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNObjectCursor.h"
#include "firebird/ZQNParamDescs.h"
#include "firebird/ZQNSQLDA.h"

class TGDSConnection;
class TGDSTransaction;

// Command property codes of the Firebird layer.
namespace ZQNCommandProps {
constexpr int prStatementType = 8;
constexpr int prRowsAffected = 9;
constexpr int prPlan = 1011;
constexpr int prReadRowsAffected = 1012;
constexpr int prParsedSQLType = 1013;
constexpr int prBlobStreaming = 1016;
constexpr int prBlobCache = 1017;
constexpr int prArrayCache = 1019;
constexpr int prRowsInserted = 1026;
constexpr int prRowsUpdated = 1027;
constexpr int prRowsDeleted = 1028;
constexpr int prExplainedPlan = 1046;
// Boolean, true by default: a plain select may be prepared through the
// client's object interface (see TGDSCommand::IsObjectPrepared); false
// keeps every statement of the command on the isc_ functions.
constexpr int prObjectRoad = 1051;
// Boolean, false by default: the output parameters stand for the outputs of
// an EXECUTE PROCEDURE (or ... RETURNING) statement in order, and need not
// be as many: the output area is laid out from the statement's own
// description, an output no parameter stands for is read into a parameter
// the command adds, and a parameter after the last output reads NULL.
// False: the output parameters must be exactly the statement's outputs.
constexpr int prFitOutputArea = 1052;
}  // namespace ZQNCommandProps

// The client's statement-type codes (isc_info_sql_stmt_*).
namespace ZQNStmtType {
constexpr int Select = 1;
constexpr int Insert = 2;
constexpr int Update = 3;
constexpr int Delete = 4;
constexpr int DDL = 5;
constexpr int GetSegment = 6;
constexpr int PutSegment = 7;
constexpr int ExecProcedure = 8;
constexpr int StartTransaction = 9;
constexpr int Commit = 10;
constexpr int Rollback = 11;
constexpr int SelectForUpdate = 12;
constexpr int SetGenerator = 13;
constexpr int Savepoint = 14;
}  // namespace ZQNStmtType

class TGDSCommand : public TJWCommand {
 public:
  TGDSCommand();
  ~TGDSCommand() override;

  static const TJWCommandClass& Class();
  const TJWCommandClass& GetClass() const override { return Class(); }

  // ---- Core operations ----
  void CreateBatchCommand() override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override;
  void Execute() override;
  void Close() override;
  void SetConnection(TJWConnection* value) override;
  void SetTransaction(TJWTransaction* value) override;
  TJWTransaction* GetTransaction() override;
  TCursorState GetCursorState() override { return CursorState; }
  void SetCursorState(TCursorState value) override { CursorState = value; }
  void SetSQL(const std::string& value) override;
  void ParseSQL(std::string& finalSQL, const std::string& sql, TParamDescs* params,
                const std::string& renamePrefix) override;
  void CreateProcCall(std::string& sql, const std::string& name, bool needDescribe, bool isSelect) override;
  bool IsNormalPrepare() override { return !DescribeOnly; }
  bool IsSupportedDataType(TDataType dataType) override;
  // What the statement's description of each parameter's place tells (see
  // DescribePlace): the input markers' for input parameters in order, the
  // outputs' for output parameters; once per preparation and parameter
  // directions (the client holds the description, so no round trip).
  void DescribeParamPlaces(bool prepare) override;
  // Whether the preparation standing is one DescribeParamPlaces made for the
  // coming execution; a cursor that opens on it takes it as its own (it
  // lives as long as the cursor, never freed after the execution).
  bool TakePreparationToDescribe() {
    const bool taken = PreparedToDescribe;
    PreparedToDescribe = false;
    return taken;
  }
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  void BreakExec() override;
  // The connection's RaiseCancel(bounded) (fb_cancel_operation with
  // fb_cancel_raise on the database handle, also while a fetch runs; not
  // sent, unless bounded, while an execution without a result set runs:
  // see TGDSConnection's cancel gate); with the free-statement fallback
  // only while executing.
  void CancelRequest(bool bounded) override;
  // fb_cancel_disable then fb_cancel_enable, which drops a raised cancel
  // that no request has taken; nothing with the fallback.
  void ClearCancelRequest() override;
  // fb_cancel_operation(fb_cancel_abort): the client closes the link.
  void AbortConnection() override;

  // ---- Batches (parameter arrays) ----
  // Also accepts procedure calls and UPDATE OR INSERT.
  bool IsValidBatchSQL() override;
  // Runs the statement for iters value rows from row offset: in blocks of
  // rows packed into EXECUTE BLOCK statements on Firebird 2 and later,
  // otherwise row by row. The run works in the command's own transaction
  // (started with its options when inactive) and, when it spans more than
  // one server statement, under a savepoint that a failure rolls back to,
  // so a failed run leaves none of its rows behind.
  void ExecuteBatch(int iters, int offset) override;
  // The EXECUTE BLOCK text that runs the statement for rows value rows;
  // when counted, it returns the count of rows they affected as its one
  // row (column BlockCountName).
  std::string BuildExecuteBlock(int rows, bool counted);
  // The statement's final text for an EXECUTE BLOCK body, cut at its
  // markers (ParamsInfo.Count() + 1 pieces, from the lexer's lexemes):
  // comments become one blank each (a line comment would take in the rest
  // of the block, a block comment may hold ';'), and blanks, comments and
  // ';' before the first and after the last lexeme that stays are dropped.
  std::vector<std::string> BlockStatementPieces();
  // The type an EXECUTE BLOCK declares for parameter position i (the
  // block's input of the position's value in every row).
  std::string BlockParamDeclaration(int i);
  static constexpr const char* BlockCountName = "ROWS_AFFECTED";

  // ---- Firebird operations ----
  [[noreturn]] virtual void RaiseError(const std::string& message);
  void CheckConnection();
  void CheckTransaction();
  void CheckActive();
  void CheckResult(ISC_STATUS result);
  // Builds or re-lays out both descriptor areas for the counts.
  void AllocSQLDAs(int inCount, int outCount);
  void Describe(bool describeInput);
  // Describes the input markers of the prepared statement into the input
  // area (each execution lays the area out again for its values).
  void DescribeInputArea();
  // Describes the input markers (input) or the outputs of the prepared
  // statement into area, grown to their count.
  void DescribeArea(TSQLDA& area, bool input);
  // From the description of param's place (its variable): the character
  // set (ID and converter) its text travels in, and whether it is a FLOAT.
  static void DescribePlace(TZQNParamDesc& param, const TSQLVARAccessor& var, int connectionCharset);
  void FreeStatement();
  // Writes every parameter value into the areas (before an execute).
  void DescribeParams();
  // Reads every output parameter back (after an execute).
  void ReadOutParams();
  // Brings the parameter list in line with the server's description;
  // answers the column count of a select, else 0.
  int UpdateParamDescs(bool create, int outOffset);
  // Names param (name, or the variable's alias when empty) and gives it the
  // database type and the data kind, size, precision and scale its
  // variable's SQL type takes (ZQNSQLTypes).
  void DescribeParam(const std::string& name, TZQNParamDesc& param, TSQLVARAccessor& var);
  // The execution plan of the prepared statement ("" when it has none).
  std::string GetPlan(bool explained);
  std::string NormalizeProcName(const std::string& name);

  TGDSConnection* GetGDSConnection() const { return GDSConnection; }
  TGDSTransaction* GetGDSTransaction() const { return GDSTransaction; }
  isc_stmt_handle* GetStatementHandleCell() { return &StatementHandle; }
  isc_stmt_handle GetStatementHandle() const { return StatementHandle; }
  int GetStatementType() const { return StatementType; }
  const char* GetCursorName() const { return CursorName.c_str(); }
  TSQLDA* GetInSQLDA() const { return InSQLDA.get(); }
  TSQLDA* GetOutSQLDA() const { return OutSQLDA.get(); }
  ISC_STATUS* GetStatusVector() { return StatusVector; }
  // The rows the last execution inserted, updated and deleted (read from
  // the server on the first ask, see ReadCounts).
  std::int32_t GetRowsAffected() {
    ReadCounts();
    return RowsAffected;
  }
  TZQNParamDesc* ParamAt(int index) const { return static_cast<TZQNParamDesc*>(Params.Items(index)); }

  // ---- The open cursor ----
  // Whether the next executions read their rows forward only, once each
  // (the record set's one-way read), into area (laid out already; nullptr
  // while its layout is not known): a select prepared through the client's
  // object interface (see IsObjectPrepared) is then opened there
  // (TZQNObjectCursor), with its rows laid out as area asks; every other
  // execution keeps the isc_ functions. The setting belongs to the current
  // preparation: Prepare and FreeStatement drop it, so an area laid out
  // for an earlier statement never lays out the rows of a later one.
  void SetForwardOnlyRead(bool value, TSQLDA* area) {
    ForwardOnlyRead = value;
    ReadArea = value ? area : nullptr;
  }
  // Whether the next Prepare may put a plain select in the object
  // interface alone (true by default): its reader sets false unless it
  // will read the rows forward only, once each, through an area laid out
  // before the execution (SetForwardOnlyRead), the one read the object
  // interface serves.
  void SetObjectReadPlanned(bool value) { ObjectReadPlanned = value; }
  // Whether the prepared statement lives in the client's object interface
  // alone: Prepare puts a plain select (not FOR UPDATE or WITH LOCK) there
  // when the connection and transaction were made through that interface,
  // and describes it from its layouts, so it is prepared on the server
  // once. An execution the object interface does not serve then prepares
  // the statement handle as well (once per preparation).
  bool IsObjectPrepared() const { return ObjectPrepared; }
  // Whether a statement is prepared (on either road).
  bool HasStatement() const { return StatementHandle != 0 || ObjectPrepared; }
  // Describes the prepared statement's output columns into area, as
  // isc_dsql_describe does (the count into SQLD; the variables when SQLN
  // holds them all). Raises the client's error.
  void DescribeOutput(TSQLDA& area);
  // The prepared statement's information items into buffer, as
  // isc_dsql_sql_info answers them; returns the client's result (errors in
  // the status vector).
  ISC_STATUS StatementInfo(const char* items, short itemsLength, char* buffer, short bufferLength);
  // Whether the last execution opened its cursor through the object
  // interface (it may have been read to its end and closed since).
  bool GetObjectExecution() const { return ObjectExecution; }
  // Whether the open cursor is read through the object interface.
  bool HasObjectCursor() const { return ObjectCursor && ObjectCursor->IsOpen(); }
  // The open cursor when it is read through the object interface (its rows
  // may be taken by plan, TZQNObjectCursor::FetchRow, with the errors in
  // this command's status vector); null on the isc_ road.
  TZQNObjectCursor* GetObjectCursor() const { return HasObjectCursor() ? ObjectCursor.get() : nullptr; }
  // The next row of the open cursor into out's variables (out describes
  // the statement's output): 0, 100 at the end, else the client's error
  // code with the errors in the status vector.
  ISC_STATUS FetchInto(TSQLDA& out, unsigned short dialect) {
    // A cursor of the object interface closed under the read (its
    // transaction ended) answers as a closed cursor.
    if (ObjectCursor && (ObjectCursor->IsOpen() || ObjectExecution)) return ObjectCursor->Fetch(out, StatusVector);
    return FetchThroughHandle(out, dialect);
  }
  // Closes the open cursor (isc_dsql_free_statement with DSQL_close on the
  // isc_ road; nothing when the transaction it was opened in has ended,
  // which closed it on the server); returns the client's result.
  ISC_STATUS CloseCursor();

  // "A" + 32 upper-case hexadecimal digits of a new GUID.
  static std::string GenerateCursorName();

 protected:
  void InternalExecute();
  // Whether the execution that just ran has counts of affected rows to
  // read (false for DDL, transaction statements, cursors of the object
  // interface, or when prReadRowsAffected is off).
  bool CountsWanted();
  // Reads the counts of the last execution (isc_info_sql_records, one round
  // trip) when they are still to be read; raises the client's error. An
  // execution only marks them to be read, so a statement executed again and
  // again makes one round trip per execution while nobody asks for them.
  void ReadCounts();
  // Value of one parameter row into its buffer, or an output's variable
  // prepared, by the writers of the parameter's data kind
  // (ZQNParamWriters); answers the data address for the variable.
  void* WriteParamValue(TZQNParamDesc& param, const Variant& value, void* data, TSQLVARAccessor& var);

 private:
  struct TParamItem {
    TZQNParamDesc* Param;
    bool Input;
    int ValueRow;
    int BufferRow;
  };
  // Fills items with the parameter items of the next execution (the batch
  // command's: one a marker position and row of the block), reusing its
  // storage.
  void ParamItems(std::vector<TParamItem>& items);
  // The items DescribeParams laid out for the current execution; its
  // storage is kept from one execution to the next.
  std::vector<TParamItem> ExecItems;
  // The returned value of an output parameter's row (its variable and
  // bytes in the output message) into the parameter, by its SQL type's
  // reader (ZQNSQLTypes::SQLTypeEntry).
  void ReadOutValue(TZQNParamDesc& param, int row, TSQLVARAccessor& var, const Byte* data);
  void SetVarType(TZQNParamDesc& param, TSQLVARAccessor& var, bool input, bool isNull);
  // A Boolean variable of the client's form (boolean: the value is a
  // Boolean, not the integer a Boolean sub-kind of another kind stands for).
  void SetBooleanVarType(TSQLVARAccessor& var, bool boolean);
  // The rows of each EXECUTE BLOCK a batch of `iters` rows (values from
  // row `offset` on) runs in: within the server's limits on text and
  // contexts, and few enough that one block's message fits the client's
  // send buffer (BlockMessageRowBytes), so that a block goes in one send.
  int BatchBlockRows(int iters, int offset);
  // The bytes one row of a block adds to the execute message on the wire
  // (every input: its 4-byte null flag and its value padded to 4 bytes,
  // text at the mean length of the batch's first values).
  int BlockMessageRowBytes(int iters, int offset);
  // The characters an EXECUTE BLOCK input declares for marker i when its
  // value travels as text to a marker the server describes as another
  // type (a number or date given as text); 0 when the marker's own
  // declaration serves.
  int BlockTextLength(int i);
  void ExecuteBatchRows(int iters, int offset);
  // After a failed run: its rows undone back to savepoint; when that undo
  // fails, BatchUndoFailure keeps its error (the run's rows stay in the
  // transaction) and the run's own error travels on (raises nothing of
  // the undo's).
  void UndoBatchRun(const std::string& savepoint);
  // The output area of a counted block (one INTEGER into BlockCount),
  // cleared for the next execution.
  TSQLDA* BlockCountArea();
  void ExecuteBatchBlocks(int iters, int offset, int rows);
  ISC_STATUS FetchThroughHandle(TSQLDA& out, unsigned short dialect);
  // Opens the select through the object interface when it qualifies (see
  // SetForwardOnlyRead); false leaves the execution to the isc_ road.
  bool OpenObjectCursor(ISC_STATUS& result);
  // Prepares text through the object interface when the statement
  // qualifies (see IsObjectPrepared): true when it is prepared there, false
  // when the isc_ functions are to prepare it; raises the prepare's error.
  bool PrepareThroughObject(const char* text, unsigned length);
  // Allocates and prepares the statement handle (isc_dsql_prepare) unless
  // it is prepared already.
  void PrepareHandle(const char* text);
  // The statement handle for a call the object interface does not serve:
  // prepared now when the statement lives there alone.
  void RequireHandle();
  // Frees the object-interface statement: through the client while its
  // attachment is alive, else forgotten.
  void FreeObjectCursor();

  TGDSConnection* GDSConnection = nullptr;
  TGDSTransaction* GDSTransaction = nullptr;
  // The transaction's end count when the open cursor was opened (see
  // TGDSTransaction::GetEndCount): at another count the cursor is gone.
  std::uint64_t CursorTransactionEnds = 0;
  int StatementType = 0;
  bool ReadRowsAffected = true;
  bool BlobCache = true;
  bool BlobStreaming = false;
  bool ArrayCache = true;
  bool DescribeOnly = false;
  bool Option29 = true;
  std::int32_t RowsInserted = 0;
  std::int32_t RowsUpdated = 0;
  std::int32_t RowsDeleted = 0;
  std::int32_t RowsAffected = 0;
  // The counts above are still to be read from the server (ReadCounts).
  bool CountsPending = false;
  // This command runs its owner's EXECUTE BLOCK (BuildExecuteBlock): each
  // execution takes its count of affected rows as the block's output.
  bool CountedBlock = false;
  // The command whose batch command this is (CreateBatchCommand), else
  // null; it owns this command, so it outlives it.
  TGDSCommand* BatchOwner = nullptr;
  std::int32_t BlockCount = 0;
  std::int16_t BlockCountNull = 0;
  std::unique_ptr<TSQLDA> CountArea;
  bool PositionsOnlyParse = false;
  int PreparedBlockRows = 0;  // rows of the block the batch command holds prepared
  std::string PreparedBlockSource;  // the text that block was built from
  TCursorState CursorState = csInactive;
  std::atomic<bool> Executing{false};
  isc_stmt_handle StatementHandle = 0;
  std::string CursorName;
  TISCStatusVector StatusVector = {};
  TISCStatusVector CancelStatusVector = {};
  std::unique_ptr<TSQLDA> InSQLDA;
  std::unique_ptr<TSQLDA> OutSQLDA;
  IStatement* StatementIntf = nullptr;
  IMessageMetadata* OutputMetadata = nullptr;
  bool ForwardOnlyRead = false;
  TSQLDA* ReadArea = nullptr;
  // The object-interface statement of this preparation (ObjectPrepared).
  std::unique_ptr<TZQNObjectCursor> ObjectCursor;
  bool ObjectPrepared = false;
  bool ObjectRoadAllowed = true;
  bool ObjectReadPlanned = true;
  bool FitOutputArea = false;  // prFitOutputArea
  bool PlacesDescribed = false;  // DescribeParamPlaces ran for this preparation
  // DescribeParamPlaces checked the places since the last execution began:
  // that execution's own check (DescribeParams) is then done already.
  bool PlacesChecked = false;
  bool PreparedToDescribe = false;  // DescribeParamPlaces prepared it; the execution owns that preparation
  std::vector<TParamDirection> PlaceDirections;  // ... with the parameters' directions then
  // The last execution opened its cursor through the object interface.
  bool ObjectExecution = false;

 public:
  // The output metadata of the object-interface statement, or null.
  IMessageMetadata* GetOutputMetadata();
  void ReleaseStatementIntf();
};
