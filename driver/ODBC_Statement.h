// The ODBC statement handle: its two access-layer record sets, its four
// implicit descriptors, the statement attributes, the statement state
// machine and the SQL text it runs.
//
// TODBCStatement is built with TODBCStatement::New<T>(connection), which runs
// the virtual construction steps (Init) once the object is complete; a
// failure there frees whatever was built and reaches the caller. The
// implicit descriptors are handle objects owned by the connection; the
// statement creates them, frees them when it is freed, and never frees an
// explicit descriptor it uses.
//
// Guarantees:
// - SQLSetStmtAttr changes nothing when it posts an error (SQL_ATTR_MAX_ROWS
//   in a cursor state keeps the new value and warns with 01S02).
// - An attribute value the statement cannot honour as given is never
//   reported as accepted: SQL_ATTR_QUERY_TIMEOUT answers with the timeout
//   actually in effect, and setting another one warns with 01S02.
// - SQLGetStmtAttr never writes through a null value pointer (HY009).
// - When SetSQL fails the statement is left in ssInactive with the
//   procedure-call fields cleared.
// - SQLCancel only asks the access layer to break a running execution or
//   fetch and may be called from any thread while another one runs the
//   statement.
#pragma once

#include <atomic>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/JWAccess.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_Descriptors.h"
#include "driver/ODBC_SQLRewrite.h"
#include "driver/ODBC_StatementState.h"
#include "driver/ODBC_Types.h"
#include "memdata/MemDataStore.h"
#include "typemap/ConvertInfo.h"

class TJWCommand;
class TJWRecordSet;
class TOnDemandConverter;
class TConverterManager;
class TODBCConnection;
class TParamDesc;
class TParser;

// Texts of the statement's internal failures.
namespace ODBC_StatementConsts {
constexpr const char* SInvalidSetARD = "Internal error on set ARDs";
constexpr const char* SInvalidSetAPD = "Internal error on set APDs";
constexpr const char* SPrepareNotParsed = "Internal error on prepare not parsed SQL";
constexpr const char* SInvalidFieldMapRule = "Internal error on set field map rule";
constexpr const char* SNoConverterManager = "Internal error: no converter manager";
// Said of a failure that came after the statement ran in a transaction the
// application ends itself.
constexpr const char* SExecutedInTransaction = "the statement was executed: its work is part of the open transaction";
}  // namespace ODBC_StatementConsts

// Bookmarks of the rows of a cursor while SQL_ATTR_USE_BOOKMARKS is on.
// A bookmark is the 1-based number a row got when it was first asked for.
class TODBCBookmarks : public TObject {
 public:
  // The row's bookmark (a new one on first use).
  std::uint64_t GetBookmark(PItemHeader item);
  // The row of a bookmark; null when unknown or forgotten.
  PItemHeader GetItem(std::uint64_t bookmark) const;
  // The row was deleted: its bookmark names no row from now on, and a row
  // stored later in its memory gets a bookmark of its own.
  void Forget(PItemHeader item);
  virtual void Clear();

 private:
  std::vector<PItemHeader> Items;
  std::unordered_map<PItemHeader, std::uint64_t> Numbers;
};

// Fetch orientation of FetchRowset.
enum TFetchOrientation : std::uint8_t { foNext, foPrior, foFirst, foLast, foAbsolute, foRelative, foBookmark };

// The statement functions whose calls depend on the statement state.
enum TStatementFunction : std::uint8_t {
  sfExecute,          // SQLExecute
  sfDescribe,         // SQLNumResultCols, SQLDescribeCol, SQLColAttribute, SQLDescribeParam
  sfPrepare,          // SQLPrepare, SQLExecDirect
  sfNumParams,        // SQLNumParams
  sfParamData,        // SQLParamData
  sfPutData,          // SQLPutData
  sfFetch,            // SQLFetch, SQLFetchScroll, SQLExtendedFetch
  sfGetData,          // SQLGetData
  sfRowCount,         // SQLRowCount
  sfCloseCursor,      // SQLCloseCursor
  sfCatalog           // SQLGetTypeInfo and the catalog functions
};

class TODBCStatement : public TODBCStatementBase {
 public:
  explicit TODBCStatement(TODBCConnection* owner);
  ~TODBCStatement() override;

  // Builds a statement of class T owned by connection, runs Init and
  // registers the whole object with the descriptors Init made (their
  // handles are valid from then on).
  template <class T>
  static std::unique_ptr<T> New(TODBCConnection* connection) {
    std::unique_ptr<T> statement(new T(connection));
    static_cast<TODBCStatement*>(statement.get())->Init();
    statement->Register();
    return statement;
  }

  // The state a statement function posts before doing any work in state
  // (ssSuccess: the call goes on).
  static TSQLState StateTest(TStatementFunction function, TStatementState state);

  // ---- Construction ----
  // Record sets, implicit descriptors, column-data record, query timeout
  // and defaults.
  virtual void Init();
  TODBCConnection* GetODBCConnection() const;

  // ---- Virtual operations ----
  // A new record set of the statement's record-set class (base: the
  // access-layer connection's record-set class).
  virtual std::unique_ptr<TJWRecordSet> NewRecordSet();
  // The query timeout in effect (SQL_ATTR_QUERY_TIMEOUT), in seconds.
  virtual std::int32_t GetQueryTimeout();
  // Sets the query timeout (0: none; negative values count as 0); every
  // statement function then runs under a watchdog (see CallTimeout).
  // False when the timeout in effect afterwards is not the one asked for.
  virtual bool SetQueryTimeout(std::int32_t seconds);
  // Whether names in square brackets get the identifier quote.
  virtual bool ConvertBracketQuotes() { return false; }
  virtual void SetCommandText(const std::string& sql);
  virtual void DetectStatementKind();
  virtual void ScanParameters();
  virtual void MakeProcedureCallSQL(std::string& text, const std::string& escapeText, bool inPrepare);
  virtual void BuildParamList(std::string& text, bool fromIPD);
  virtual void GetCallParamName(std::string& text, int number);
  virtual bool ParamListInParentheses() { return true; }
  virtual bool InitFieldsOnDescribe() { return false; }
  // Sets the row's indicator of an application record to SQL_NULL_DATA.
  virtual void SetParamNull(TAppDesc& record, std::uint64_t row);
  // Record-set property 15 false on both record sets.
  virtual void ResetRecordSets();
  virtual void PrepareProcedureCall() {}
  virtual void GetLikeEscapeClause(std::string& text) { text.clear(); }
  virtual bool UppercaseCatalogNames() { return true; }
  virtual bool BoolOptionA() { return true; }
  virtual void AddNameCondition(std::string& condition, const std::string& column, const std::string& value,
                                bool usePattern);
  virtual bool BoolOptionB() { return true; }
  virtual bool PrepareOnExecute() { return true; }
  // Preparation and execution; in any state other than ssSqlParsed,
  // Prepare raises SPrepareNotParsed.
  virtual void Prepare();
  virtual void Execute();
  // After a parameter row of an array (arraySize > 1; nothing for a single
  // row) stopped the execution (an error of the row's
  // values or of the server): undoes what no commit will follow (the
  // transaction this call started; in auto-commit mode the array's rows
  // that ran), and sets the rows' statuses and the processed count: the
  // failed row SQL_PARAM_ERROR, rows not run SQL_PARAM_UNUSED, rows undone
  // SQL_PARAM_ERROR (the whole array when it ran as one statement).
  // rowSent: the failed row reached the server. After a lost link (the
  // failure being handled, or the connection's mark) nothing is undone:
  // the rows that ran went with the transaction and are SQL_PARAM_ERROR; a
  // failed undo is raised after the statuses are set.
  void StopParamArray(std::uint64_t arraySize, bool started, bool rowSent);
  // While a single row's failure (the exception being handled) is handled:
  // true when the row had run on the server (ExecutedInScope) in a
  // transaction the application ends itself, where its work stays: the
  // failure is posted as a warning (01000) and the row's count is unknown.
  // False otherwise, after undoing what ran (the transaction this call
  // started, or the row in auto-commit mode) and marking the row failed;
  // the caller raises the failure then.
  bool KeepExecutedWork(bool started);
  // The execution ends in SQL_NO_DATA when it changed no row: a searched
  // UPDATE or DELETE, INSERT ... SELECT, for an ODBC 3 application.
  bool CountDecidesNoData();
  // After the statement's auto-commit failed: every row the status array
  // does not mark unused becomes SQL_PARAM_ERROR.
  void FailParamRowsRun();
  virtual void AfterExecute() {}
  virtual void NextResult() {}
  virtual bool IsDataModification() { return DataModification; }
  // Configuration of the main record set from the cursor attributes
  // (provider hooks: a provider may keep fetching into application buffers
  // off, regenerate procedure-call text or start its transaction here).
  virtual void ApplyCursorType();
  // A keyset-driven or dynamic cursor the record set cannot serve by key
  // becomes static, with 01S02 (once: the attribute then reads static).
  void SubstituteStaticCursor();
  virtual void ApplyFetchOptions();
  virtual void ApplyFetchRows();
  virtual std::uint64_t GetFetchRows();
  void AdjustCursorType();
  // Runs or opens the main record set once for rowCount parameter rows.
  void ExecuteRecordSet(std::int32_t rowCount);
  // Runs a record set's command, inside a read-only transaction when the
  // connection is read-only.
  void ExecuteCommand(TJWRecordSet& recordSet, std::int32_t rowCount);
  // Shared bodies of the exports (return code from the recorded states).
  SQLRETURN PrepareStatement();
  SQLRETURN ExecuteStatement();
  // Whether the statement has, or will have, a result set.
  bool GetHasResultSet();
  // Binds the IRD records to the visible fields of the main record set.
  void DescribeColumns();
  // Chooses the conversion between a result field and an application
  // record; false when a diagnostic was posted.
  bool ApplyFieldMapRule(TAppDesc& ard, TIRDesc& ird, bool piecewise, TColumnConversion& conversion);
  // Applies every changed bound column; false when a diagnostic exists.
  bool CheckBoundColumns();
  // Result columns of catalog results.
  void AddField(const std::string& name, TDataType dataType, int length) {
    AddFieldWithSubType(name, dataType, length, 0);
  }
  void AddFieldWithSubType(const std::string& name, TDataType dataType, int length, TDataType subType);
  // Closes an open cursor: the main record set is closed, the fetch state
  // reset, and a statement with an open cursor goes back to ssSqlParsed.
  virtual void CloseCursor();
  // Before every function: CloseCursor when the connection's transaction
  // ended since the last call of this statement while its cursor was open,
  // and the work an SQLCancel with nothing running left to this function
  // (LeaveToNextFunction); a failure of that work is dropped (the cursor
  // ended with its transaction, or the cancel ended it).
  void CloseCursorEndedByTransaction() noexcept override;
  // SQL_ATTR_ROW_NUMBER: the 1-based number in the result set of the row
  // the cursor stands on (the current rowset row, as SQLSetPos positions
  // it); 0 when no row is current.
  std::uint64_t GetRowNumber() const;
  // Before a catalog query: the main record set closed and unprepared.
  void Reset();
  virtual bool MoreResults();
  // ---- Fetching ----
  void FetchRowset(TFetchOrientation orientation, std::int64_t offset);
  // The next rowset of a forward-only cursor without bookmarks or row
  // limit by the provider's direct road: its first row (rows chained by
  // Next, valid until the next fetch), null at the end; direct false when
  // the cursor goes through the record store (base: always).
  virtual PItemHeader FetchDirectRowset(std::uint64_t /*rows*/, bool& direct) {
    direct = false;
    return nullptr;
  }
  // Whether the rows of the provider's direct road (FetchDirectRowset)
  // hold field's value as a scaled integer (an exact number: bytes 2, 4 or
  // 8 bytes at the field's DataOffset, scale places) instead of the packed
  // decimal the record store holds (base: never).
  virtual bool ScaledIntegerForm(const TFieldDesc& /*field*/, int& /*bytes*/, int& /*scale*/) const {
    return false;
  }
  // The client's form those rows hold field's date-time value in instead of
  // the date-time the record store holds (ClientTimeStamps::TClientForm: a
  // dtDateTime column as TClientTimeStamp, a dtDate column as the client's
  // day count, a dtTime column as its 1/10,000 s; base: never).
  virtual ClientTimeStamps::TClientForm ClientDateTimeForm(const TFieldDesc& /*field*/) const {
    return ClientTimeStamps::TClientForm::None;
  }
  // Where the rows of the provider's direct road, and its record store's
  // rows (laid out alike), hold field's NULL indicator when nothing but it
  // decides whether the value is NULL once the row's values are there: its
  // offset in the record (an int16, -1 for NULL); -1 when the record set's
  // GetNull must be asked (base: always).
  virtual int DirectNullIndicator(const TFieldDesc& /*field*/) const { return -1; }
  void ConvertRow(PItemHeader item, std::uint64_t index);
  // Converts one column of one row into the application's record; the
  // state of the column (ssSuccess, a warning or an error) is returned and
  // posted.
  TSQLState ReadColumn(TAppDesc& ard, TIRDesc& ird, const TColumnConversion& conversion, void* record,
                       std::uint64_t index, std::int64_t sourceOffset, std::int64_t& sourceRemaining);
  // The reader of one column for the descriptor record's current binding.
  TColumnReader MakeColumnReader(TAppDesc& ard, TIRDesc& ird, const TColumnConversion& conversion) const;
  // The readers of the bound columns (RowReaders) for the rowset to come.
  void PrepareRowReaders();
  // The key the current bindings give a fetch's bound columns and readers
  // (TColumnReadState::ReadyFor).
  TColumnReadState::TBindingKey CurrentBindingKey() const;
  // ConvertRow with the readers PrepareRowReaders made.
  void ConvertPreparedRow(PItemHeader item, std::uint64_t index);
  // ReadColumn with a prepared reader: its routine for the current
  // rowset's road.
  TSQLState ReadColumnWith(const TColumnReader& reader, void* record, std::uint64_t index,
                           std::int64_t sourceOffset, std::int64_t& sourceRemaining) {
    return reader.Read[DirectRowset ? 1 : 0](*this, reader, static_cast<std::uint8_t*>(record), index, sourceOffset,
                                             sourceRemaining);
  }
  void WriteBookmark(PItemHeader item, std::uint64_t index);
  void CheckMaxRows(bool& cancel);
  // ---- Reading column data in pieces ----
  // SQLGetData of a result column (column at most the result's column
  // count) on the current row of an open cursor, with its return code:
  // SQL_NO_DATA once the column's value was all returned.
  SQLRETURN GetData(int column, SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength, SQLLEN* lengthPtr);
  // The return code of a SQLGetData call from the records it posted.
  SQLRETURN GetDataResult() const;
  // GetData's short way: the column's record, conversion and reader as the
  // last call left them (TGetDataReader::SameCall), moved to this call's
  // buffers.
  void ReuseGetDataCall(TColumnReadState::TGetDataColumn& slot, SQLPOINTER data, SQLLEN* lengthPtr);
  // GetData's read of the piece under way of column (slot) on the record of
  // current, through the reader set up for this call, and its return code.
  SQLRETURN ReadGetDataPiece(PItemHeader current, TColumnReadState::TGetDataColumn& slot, SQLLEN* lengthPtr);
  // GetData's set-up of a call that cannot reuse the column's last one as
  // it stands (slot: the column's record, kept conversion and reader): the
  // record takes the target (from the ARD record for
  // SQL_ARD_TYPE and for number targets with fromArd), the conversion is
  // chosen or taken from the one kept, the reader made again when its
  // target or buffers changed, and the call kept for the short way when it
  // qualifies. The record's length pointer is localLength when the call
  // gives none. False, with the failure posted, when the call cannot read.
  [[gnu::noinline]] bool SetUpGetDataRead(int column, TIRDesc& ird, TColumnReadState::TGetDataColumn& slot,
                                          SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength,
                                          SQLLEN* lengthPtr, bool fromArd, SQLLEN& localLength);
  void ReadBookmarkColumn(SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength, SQLLEN* lengthPtr);
  static SQLSMALLINT AdjustIntegerCType(SQLSMALLINT cType, int dataType);
  void ReadValue(int number, SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength, SQLLEN* lengthPtr,
                 bool& noData);
  // ---- Parameters ----
  virtual void MapParamType(TParamDesc& param, TDataType dataType, TDataType subType);
  // Applies the parameter bindings to the command's parameters. At
  // execution a binding that cannot serve is an error (07002, 07006,
  // HY021); before the server prepares the text for a description
  // (forExecution false) a marker whose binding is not described yet (one
  // left from an earlier text) is passed over: bindings are checked when
  // the statement runs, never when it is only described. A parameter bound
  // input-output where the statement has an output (ParamAtOutput) is made
  // an output parameter of the command.
  void CheckParameters(bool forExecution);
  void CheckParamRecord(TParamDesc& param, TIPDesc& ipd, int arraySize);
  bool ApplyParamMapRule(TAppDesc& apd, TIPDesc& ipd, int number, bool piecewise);
  // The conversion of the application's values (apd, an SQL_C_DEFAULT kind
  // resolved from ipd) into the place ipd describes, chosen into
  // conversion: passed as they are, or through a converter. The SQLSTATE
  // of a binding that cannot serve (07006, HY021), else ssSuccess.
  // receives: an input-output parameter that stands for an output (its
  // value is read back as an output parameter's is).
  TSQLState ChooseParamConversion(TAppDesc& apd, TIPDesc& ipd, bool piecewise, TColumnConversion& conversion,
                                  bool receives = false);
  void BindInputParams();
  // Whether a bound parameter's conversion needs the parameter's character
  // set: its text changes width on its way (UTF-16 for an 8-bit parameter
  // or the other way round), or it is UTF-16 text of a parameter array,
  // whose every row is checked against the set before any row is sent.
  bool ParamTextNeedsCharset();
  // Stores the application's value of parameter `number` (length in bytes,
  // SQL_NTS or SQL_NULL_DATA) into the command's parameter, converted; a
  // fault is posted for the row and nothing is stored.
  void WriteParamValue(int number, const void* data, std::int64_t length);
  // The same for parameter `number`'s command parameter and APD record,
  // which the caller has at hand.
  void WriteParamValue(int number, TParamDesc& param, TAppDesc& apd, const void* data, std::int64_t length);
  // Where one application value goes as a parameter's value: the
  // parameter (its element Item of a parameter array; its value when Item
  // is negative), the application's record, the record of the place the
  // value is for (its kind, precision, scale and value buffer, which a blob
  // parameter's converter finds the blob through), the conversion chosen
  // for the two, and the number and row the diagnostics name. Positioned:
  // the value of a row added or updated through the cursor, whose place is
  // its column (described by the column itself, never asked of the
  // server): a number into a Boolean column follows ODBC's bit rule as a
  // number into a place the server describes as BOOLEAN does.
  struct TParamValueTarget {
    TParamDesc& Param;
    TAppDesc& Apd;
    TIPDesc& Ipd;
    const TColumnConversion& Conversion;
    int Number;
    std::int64_t RowNumber;
    int Item;
    bool Positioned;
  };
  // The application's value at data (length in bytes, SQL_NTS or
  // SQL_NULL_DATA) converted into target's parameter: the one road of every
  // value a statement writes, its parameters' and the rows it adds or
  // updates through its cursor (ODBC_SetPos). A fault is posted for the row
  // and nothing is stored.
  void ConvertParamValue(const TParamValueTarget& target, const void* data, std::int64_t length);
  // The travelling value of parameter `number`, declared with an SQL
  // interval type (IsIntervalKind), from the application's value at data
  // (sourceLength as SourceLength measures it): converted to the interval by
  // conversion's routine (none: data is the interval itself), then to its
  // travelling form (IntervalWireType). False, with the row's diagnostic,
  // when a step fails.
  bool IntervalParamValue(int number, std::int64_t rowNumber, const TColumnConversion& conversion, TIPDesc& ipd,
                          const void* data, std::int64_t sourceLength, Variant& value);
  // A NUMERIC or DECIMAL value whose fraction the declared scale cut
  // (info as the conversion left it): converted again to the places the
  // statement's place keeps when those are more (TParamDesc::GetPlaceScale),
  // its whole digits as declared; the status of the conversion that stands.
  TConvertStatus FitDecimalToPlace(const TColumnConversion& conversion, TParamDesc& param, const TIPDesc& ipd,
                                   TConvertInfo& info, std::int32_t sourceLen);
  // Whether the character set a UTF-16 parameter's text travels in holds
  // every character of units UTF-16 units at data (a parameter array's rows
  // are checked so before any row is sent); true for any other parameter.
  static bool WideTextFitsCharset(const TParamDesc& param, TDataType paramType, const void* data,
                                  std::int64_t units);
  // Text declared SQL_BIT, or a number of the application's (appType)
  // written into a Boolean column through the cursor: its number read as
  // ODBC reads it into a bit (0 and 1 as they are, a fraction between 0
  // and 2 cut with 01S07, anything else 22003); text that is no number
  // keeps the conversion's answer.
  TConvertStatus BitRule(const TConvertInfo& info, TDataType appType, TConvertStatus status);
  // Converts the output values of the current parameter row into the
  // application's buffers of the output parameters; a parameter still
  // input-output (at an input of the statement) receives nothing.
  void FetchOutputParams();
  // Whether the SQL text is a plain form whose outputs the server returns
  // with the execution (EXECUTE PROCEDURE, ... RETURNING; not the call
  // escape, whose outputs have markers of their own): they come back in
  // output parameters numbered after the markers.
  bool OutputsFollowMarkers() const;
  // Whether parameter `number` stands where the statement has an output
  // (so that one bound input-output receives it): after the markers of a
  // text whose OutputsFollowMarkers. A provider that knows the outputs of
  // a call escape's arguments answers for them.
  virtual bool ParamAtOutput(int number);
  // The number of IPD records after the markers, from the first one on,
  // bound as SQL_PARAM_OUTPUT or SQL_PARAM_INPUT_OUTPUT (each receives an
  // output), for a text whose OutputsFollowMarkers; else 0.
  int TrailingOutputCount() const;
  // Makes the command's parameters the markers followed by one output
  // parameter for each trailing output record (TrailingOutputCount), and
  // tells the command whether such outputs stand for the statement's own
  // (FitOutputArea).
  void FitOutputParams();
  // Tells the provider's command that its output parameters after the
  // markers stand for the statement's outputs in order: there may be fewer
  // or more of them than the statement returns (base: nothing to tell).
  virtual void FitOutputArea(bool /*on*/) {}
  bool ParamData(SQLPOINTER& token);
  // One piece of the value under way (SQLPutData), a parameter's or a
  // column's of SQLSetPos and SQLBulkOperations: a number or a date in its
  // C structure is written at once; text and binary pieces are kept for
  // FinishPieces.
  void PutData(const void* data, std::int64_t length);
  // Writes the value of the data-at-execution item `number` under way:
  // parameter `number` (WriteParamValue), or column `number` of the row of
  // the pending add or update (TODBCRowOperations::WriteColumn).
  void WriteItemValue(int number, const void* data, std::int64_t length);
  // Whether parameter `number` takes text or bytes that grow piece by piece
  // (text, binary, blob); a number or a date does not.
  bool GrowsInPieces(int number);
  // Finishes the value sent in pieces to the current data-at-execution
  // parameter (or column) once its last piece is in: the pieces of text or binary data
  // are converted together now (UTF-16 text may not end inside a
  // character: 22018). False when a fault was posted.
  bool FinishPieces();
  void DefaultUntypedParam(TIPDesc& ipd);
  // What the server says of parameter marker `number` (1-based) of the
  // prepared statement (of a call escape: also before it prepares): SQL
  // type, size, decimal digits and nullability. False when the provider
  // cannot tell (the caller answers the IPD).
  struct TServerParamDescription {
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = SQL_NULLABLE;
  };
  virtual bool DescribeServerParam(int /*number*/, TServerParamDescription& /*answer*/) { return false; }
  // Abandons a data-at-execution or streamed-output exchange.
  virtual void CancelDataAtExec();
  // After an execution failed before its values reached the server, or
  // while they were sent at execution: the statement is prepared again
  // (back to ssSqlParsed for a text run by SQLExecDirect, which leaves no
  // prepared statement to the application), with no item, piece or stream
  // under way, so that the next execution converts every bound value
  // afresh from the application's buffers.
  void ReturnToPrepared();
  // A value sent at execution failed (at SQLPutData or SQLParamData): rows
  // of a parameter array that ran are undone as StopParamArray does, and
  // the statement returns to its prepared state.
  void AbandonDataAtExec();
  // The connection's escape-sequence processor (none: escapes are left as
  // written).
  virtual std::unique_ptr<IODBCEscapeProcessor> CreateEscapeProcessor() { return nullptr; }
  // The key columns of a table, separated by ";" (base: none known).
  virtual std::string GetTableKeyColumns(const std::string& catalog, const std::string& schema,
                                         const std::string& table);

  // ---- SQL text ----
  // The whole rewriting of an application's SQL text (may raise).
  void SetSQL(const std::string& text);
  void ExpandEscapes(std::string& text);
  void StripDefaultQualifiers(std::string& text);
  void RewriteBareVarChar(std::string& text);
  void ParseCallEscape(TParser& lexer);
  static void AppendCondition(std::string& condition, const std::string& text) {
    ODBC_SQLRewrite::AppendCondition(condition, text);
  }
  // The IPD's record count := the number of markers, and the records
  // bound as outputs after them for a text whose outputs follow its
  // markers (TrailingOutputCount).
  void SizeIPDToParams();

  // ---- Descriptors, bookmarks, rows ----
  void SetARD(TODBCDescriptors* descriptor);
  void SetAPD(TODBCDescriptors* descriptor);
  void SetUseBookmarks(TUseBookmarks value);
  // The key-fields callback of the main record set.
  void GetKeyFields(std::string& list, const std::string& tableName);
  // The number of parameter markers of the SQL text (what SQLNumParams
  // answers); the command may hold output parameters after them.
  int GetParamCount() const;
  void ResetFetchState();

  // ---- Accessors ----
  TStatementState GetState() const { return State; }
  void SetState(TStatementState value) { State = value; }
  TJWRecordSet& GetRecordSet() const { return *MainRecordSet; }
  TJWRecordSet& GetUpdateRecordSet() const { return *UpdateRecordSet; }
  TJWCommand& GetCommand() const;
  TODBCDescriptors* GetARD() const { return CurrentARD; }
  TODBCDescriptors* GetAPD() const { return CurrentAPD; }
  TODBCDescriptors* GetIRD() const { return ImplicitIRD; }
  TODBCDescriptors* GetIPD() const { return ImplicitIPD; }
  TODBCDescriptors* GetImplicitARD() const { return ImplicitARD; }
  TODBCDescriptors* GetImplicitAPD() const { return ImplicitAPD; }
  TAppDesc* GetColumnDataRecord() const { return ColumnDataRecord.get(); }
  TODBCBookmarks* GetBookmarks() const { return Bookmarks.get(); }
  const TProcedureCallEscape& GetCallEscape() const { return Call; }

  // ---- TODBCStatementBase ----
  // The row count, read from the command when it is still to be read
  // (-1 when reading it fails).
  std::int64_t GetRowCount() const override;
  std::int64_t GetCursorRowCount() const override;
  bool GetMetadataId() const override { return MetadataId; }
  void DetachDescriptor(TODBCDescriptorsBase* descriptor) override;
  SQLRETURN SqlFreeStmt(SQLUSMALLINT option) override;
  SQLRETURN SqlSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) override;
  SQLRETURN SqlGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                           SQLINTEGER* stringLengthPtr) override;
  // Asks the server to stop the running request (the command's
  // CancelRequest); touches no buffer.
  void CancelRunning(bool bounded) override;
  // Also withdraws the server-side cancel, so that it cannot stop a later
  // request of the connection.
  void WithdrawCancel() noexcept override;
  // Closes the cursor of a function that failed, then as the base. A call
  // whose time-out expired while a cursor is open fails with the time-out's
  // state (and closes the cursor) even when its requests ended, unless it
  // applied work (TStatementCalls::Applied).
  SQLRETURN FinishCancelledCall(SQLRETURN result) noexcept override;
  // A data-at-execution exchange to abandon, or an ODBC 2 application's
  // open cursor to close (SqlCancel).
  bool CancelWhileIdleActs() override;
  std::int32_t CallTimeout() override { return QueryTimeoutSeconds; }
  // True on a positioned forward-fetching cursor for a result column that
  // is no BLOB or object (those are read from the server when asked for).
  bool ReadsFetchedRow(SQLUSMALLINT column) override;
  bool ReadFetchedColumn(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER data, SQLLEN bufferLength,
                         SQLLEN* lengthPtr, SQLRETURN& result) override;
  void AbortLink() override;
  // SQLCancel with no function running: abandons a data-at-execution
  // exchange, closes an ODBC 2 application's cursor, else asks the command
  // and record set to stop (nothing runs). A failure replaces the records
  // and answers SQL_ERROR; otherwise SQL_SUCCESS, the records left alone.
  SQLRETURN SqlCancel() override;
  SQLRETURN SqlGetCursorName(SQLCHAR* cursorName, SQLSMALLINT bufferLength, SQLSMALLINT* nameLengthPtr) override;
  SQLRETURN SqlSetCursorName(SQLCHAR* cursorName, SQLSMALLINT nameLength) override;
  SQLRETURN SqlPrepare(SQLCHAR* statementText, SQLINTEGER textLength) override;
  SQLRETURN SqlExecute() override;
  SQLRETURN SqlExecDirect(SQLCHAR* statementText, SQLINTEGER textLength) override;
  SQLRETURN SqlNumResultCols(SQLSMALLINT* columnCountPtr) override;
  SQLRETURN SqlDescribeCol(SQLUSMALLINT columnNumber, SQLCHAR* columnName, SQLSMALLINT bufferLength,
                           SQLSMALLINT* nameLengthPtr, SQLSMALLINT* dataTypePtr, SQLULEN* columnSizePtr,
                           SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr) override;
  SQLRETURN SqlColAttribute(SQLUSMALLINT columnNumber, SQLUSMALLINT fieldIdentifier,
                            SQLPOINTER characterAttributePtr, SQLSMALLINT bufferLength,
                            SQLSMALLINT* stringLengthPtr, SQLLEN* numericAttributePtr) override;
  SQLRETURN SqlBindCol(SQLUSMALLINT columnNumber, SQLSMALLINT targetType, SQLPOINTER targetValuePtr,
                       SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) override;
  SQLRETURN SqlFetch() override;
  SQLRETURN SqlFetchScroll(SQLSMALLINT fetchOrientation, SQLLEN fetchOffset) override;
  SQLRETURN SqlExtendedFetch(SQLUSMALLINT fetchOrientation, SQLLEN fetchOffset, SQLULEN* rowCountPtr,
                             SQLUSMALLINT* rowStatusArray) override;
  SQLRETURN SqlCloseCursor() override;
  SQLRETURN SqlRowCount(SQLLEN* rowCountPtr) override;
  SQLRETURN SqlMoreResults() override;
  SQLRETURN SqlGetData(SQLUSMALLINT columnNumber, SQLSMALLINT targetType, SQLPOINTER targetValuePtr,
                       SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) override;
  SQLRETURN SqlBindParameter(SQLUSMALLINT parameterNumber, SQLSMALLINT inputOutputType, SQLSMALLINT valueType,
                             SQLSMALLINT parameterType, SQLULEN columnSize, SQLSMALLINT decimalDigits,
                             SQLPOINTER parameterValuePtr, SQLLEN bufferLength, SQLLEN* strLenOrIndPtr) override;
  SQLRETURN SqlNumParams(SQLSMALLINT* parameterCountPtr) override;
  SQLRETURN SqlDescribeParam(SQLUSMALLINT parameterNumber, SQLSMALLINT* dataTypePtr, SQLULEN* parameterSizePtr,
                             SQLSMALLINT* decimalDigitsPtr, SQLSMALLINT* nullablePtr) override;
  SQLRETURN SqlParamData(SQLPOINTER* valuePtrPtr) override;
  // SQLParamData's step of the exchange under way (SqlParamData keeps the
  // warnings of the steps that answer SQL_NEED_DATA for the last one).
  SQLRETURN ParamDataStep(SQLPOINTER* valuePtrPtr);
  // A new data-at-execution exchange of a row operation starts.
  void ClearDataAtExecWarnings() { DataAtExecWarnings.clear(); }
  SQLRETURN SqlPutData(SQLPOINTER dataPtr, SQLLEN strLenOrInd) override;

  // ---- Catalog functions (bodies in ODBC_Catalog.cpp) ----
  SQLRETURN SqlTables(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                      SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* tableType,
                      SQLSMALLINT nameLength4) override;
  SQLRETURN SqlColumns(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName, SQLSMALLINT nameLength2,
                       SQLCHAR* tableName, SQLSMALLINT nameLength3, SQLCHAR* columnName,
                       SQLSMALLINT nameLength4) override;
  SQLRETURN SqlColumnPrivileges(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                                SQLCHAR* columnName, SQLSMALLINT nameLength4) override;
  SQLRETURN SqlTablePrivileges(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                               SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlPrimaryKeys(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                           SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlForeignKeys(SQLCHAR* pkCatalogName, SQLSMALLINT nameLength1, SQLCHAR* pkSchemaName,
                           SQLSMALLINT nameLength2, SQLCHAR* pkTableName, SQLSMALLINT nameLength3,
                           SQLCHAR* fkCatalogName, SQLSMALLINT nameLength4, SQLCHAR* fkSchemaName,
                           SQLSMALLINT nameLength5, SQLCHAR* fkTableName, SQLSMALLINT nameLength6) override;
  SQLRETURN SqlSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR* catalogName, SQLSMALLINT nameLength1,
                              SQLCHAR* schemaName, SQLSMALLINT nameLength2, SQLCHAR* tableName,
                              SQLSMALLINT nameLength3, SQLUSMALLINT scope, SQLUSMALLINT nullable) override;
  SQLRETURN SqlStatistics(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                          SQLSMALLINT nameLength2, SQLCHAR* tableName, SQLSMALLINT nameLength3,
                          SQLUSMALLINT unique, SQLUSMALLINT reserved) override;
  SQLRETURN SqlProcedures(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                          SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3) override;
  SQLRETURN SqlProcedureColumns(SQLCHAR* catalogName, SQLSMALLINT nameLength1, SQLCHAR* schemaName,
                                SQLSMALLINT nameLength2, SQLCHAR* procName, SQLSMALLINT nameLength3,
                                SQLCHAR* columnName, SQLSMALLINT nameLength4) override;
  SQLRETURN SqlGetTypeInfo(SQLSMALLINT dataType) override;

  // ---- Positioned operations (bodies in ODBC_SetPos.cpp) ----
  SQLRETURN SqlSetPos(SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT lockType) override;
  SQLRETURN SqlBulkOperations(SQLSMALLINT operation) override;

  // ---- State objects ----
  // The cursor's rowset and position, how columns reach the application,
  // the parameter exchange and the positioned operation; each is changed
  // only through its own methods.
  TRowsetState& GetRowset() { return RowsetState; }
  const TRowsetState& GetRowset() const { return RowsetState; }
  TColumnReadState& GetColumnReads() { return ColumnReads; }
  TParamExchangeState& GetExchange() { return Exchange; }
  const TParamExchangeState& GetExchange() const { return Exchange; }
  TPositionedState& GetPositioned() { return Positioned; }

  // ---- Attributes ----
  TCursorType GetCursorType() const { return CursorType; }
  // The cursor kind the statement's next execution opens.
  void SetCursorType(TCursorType value) { CursorType = value; }
  // SQL_ATTR_CONCURRENCY: SQL_CONCUR_READ_ONLY or SQL_CONCUR_VALUES (the
  // default; lock and row versions are taken as values). A read-only
  // cursor's rows are not changed by SQLSetPos or SQLBulkOperations; under
  // values a row is changed or deleted only while it holds the values it
  // was fetched with.
  SQLULEN GetConcurrency() const { return Concurrency; }
  bool IsReadOnlyCursor() const { return Concurrency == SQL_CONCUR_READ_ONLY; }
  // SQL_ATTR_MAX_ROWS (0: no limit).
  std::uint64_t GetMaxRows() const { return MaxRows; }
  // SQL_ATTR_RETRIEVE_DATA.
  bool GetRetrieveData() const { return RetrieveData; }
  void SetRetrieveData(bool value) { RetrieveData = value; }
  TUseBookmarks GetUseBookmarks() const { return UseBookmarks; }
  // SQL_ATTR_FETCH_BOOKMARK_PTR, where the statement keeps it.
  const SQLPOINTER& GetFetchBookmarkPtr() const { return FetchBookmarkPtr; }
  // SQL_ATTR_METADATA_ID.
  void SetMetadataId(bool value) { MetadataId = value; }

  // ---- Result ----
  // The row count SQLRowCount reports (-1: none).
  void SetRowCount(std::int64_t value) {
    RowCount = value;
    RowCountPending = false;
  }
  void AddRowCount(std::int64_t rows) { RowCount = ResolveRowCount() + rows; }
  // The row count of the last execution: asked of the command (a round
  // trip to the server) on the first call after it; raises its error.
  std::int64_t ResolveRowCount() const;
  // Whether the SQL text makes a result set, as its kind tells.
  bool TextReturnsRows() const { return HasResultSet; }
  // A result the statement makes itself (catalogs): no result set and no
  // data modification until SetHasResultSet.
  void ClearResultKind() {
    HasResultSet = false;
    DataModification = false;
    InsertValues = false;
  }
  void SetHasResultSet(bool value) { HasResultSet = value; }
  // Preparation waits for the first call that needs it.
  bool IsPrepareDeferred() const { return PrepareDeferred; }
  void DeferPrepare() { PrepareDeferred = true; }
  // True when preparation was waiting; it waits no longer.
  bool TakeDeferredPrepare() {
    const bool deferred = PrepareDeferred;
    PrepareDeferred = false;
    return deferred;
  }

 protected:
  // Posts the state of the cursor-attribute rule; true when posted. A
  // statement executed without result set takes the attribute and is
  // prepared again by its next run (as after a closed cursor).
  bool CursorAttributeRefused();
  // The descriptor rule of SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC.
  void SetAppDescriptor(SQLPOINTER value, bool row);
  // The descriptor whose header field an attribute names; null otherwise.
  TODBCDescriptors* HeaderDescriptor(SQLINTEGER attribute) const;

  TStatementState State = ssInactive;
  TRowsetState RowsetState;
  TColumnReadState ColumnReads;
  TParamExchangeState Exchange;
  TPositionedState Positioned;
  // Attributes.
  TCursorType CursorType = ctForwardOnly;
  // Row changes through the cursor are optimistic by default, so that
  // applications that never set the attribute keep updating rows.
  SQLULEN Concurrency = SQL_CONCUR_VALUES;
  std::uint64_t MaxRows = 0;
  std::atomic<std::int32_t> QueryTimeoutSeconds{0};
  bool MetadataId = false;
  bool RetrieveData = true;
  TUseBookmarks UseBookmarks = ubOff;
  SQLPOINTER FetchBookmarkPtr = nullptr;
  // Result.
  // The count SQLRowCount reports; while RowCountPending it is still to be
  // asked of the command (ResolveRowCount), so that an execution nobody
  // asks the count of makes no second round trip.
  mutable std::int64_t RowCount = -1;
  mutable bool RowCountPending = false;
  // The rows a parameter array run row by row changed in the rows run so
  // far (its one count once the last row has run).
  std::int64_t ArrayRowsChanged = 0;
  // The statement is an INSERT ... VALUES, which never ends in SQL_NO_DATA.
  bool InsertValues = false;
  bool PrepareDeferred = false;
  // The text running (or last run) came through SQLExecDirect: a failed or
  // cancelled execution of it leaves the statement unprepared, as the
  // driver manager sees it, rather than prepared (ReturnToPrepared).
  bool DirectExecution = false;
  bool HasResultSet = false;
  bool DataModification = false;
  bool FetchIntoAppBuffers = false;  // the cursor qualifies for block fetches into buffers
  bool DirectRowset = false;         // the current rowset came from FetchDirectRowset
  bool SmartFetch = false;           // keyset-driven / dynamic cursors
  TProcedureCallEscape Call;
  // The parameter markers ScanParameters found in the SQL text.
  int MarkerCount = 0;
  std::unique_ptr<TJWRecordSet> MainRecordSet;
  std::unique_ptr<TJWRecordSet> UpdateRecordSet;
  // Handle objects owned by the connection; created and freed here.
  TODBCDescriptors* ImplicitARD = nullptr;
  TODBCDescriptors* ImplicitAPD = nullptr;
  TODBCDescriptors* ImplicitIRD = nullptr;
  TODBCDescriptors* ImplicitIPD = nullptr;
  TODBCDescriptors* CurrentARD = nullptr;
  TODBCDescriptors* CurrentAPD = nullptr;
  std::unique_ptr<TAppDesc> ColumnDataRecord;
  std::unique_ptr<TODBCBookmarks> Bookmarks;
  std::unique_ptr<IODBCEscapeProcessor> EscapeProcessor;
  bool EscapeProcessorMade = false;
  // The connection's TransactionEndCount as this statement last saw it, or
  // LeftByCancel while an SQLCancel left work to the next function (a
  // value no count reaches, so that function's first test fails).
  std::uint64_t SeenTransactionEnds = 0;
  static constexpr std::uint64_t LeftByCancel = ~std::uint64_t(0);
  // What an SQLCancel with nothing running left to the next function,
  // since it may reach the server (the cancel never waits for the
  // connection's session): closing the cursor (an ODBC 2 application's
  // cancel) and letting go of an abandoned row operation's rows (their
  // values may hold server blobs); and the count it found.
  bool CancelClosesCursor = false;
  bool CancelFreesRows = false;
  std::uint64_t SeenBeforeCancel = 0;
  // Warnings of the data-at-execution exchange under way that calls
  // answering SQL_NEED_DATA posted (SqlParamData), for the call that ends
  // it; an exchange starts without any.
  std::vector<TODBCError> DataAtExecWarnings;

 private:
  TODBCDescriptors* CreateImplicitDescriptor(TODBCDescriptorType kind);
  // Leaves work to the statement's next function (see CancelClosesCursor).
  void LeaveToNextFunction(bool closeCursor, bool freeRows);
  // SetSQL under a guard (false on failure): a text the rewriting refuses
  // posts 42000; a failure the server reported (releasing the previous
  // statement reaches it: a lost link may be noticed there first) is
  // posted with its own state.
  bool SetSQLGuarded(const std::string& text);
  // The state test and deferred preparation of the describing exports.
  bool EnsureDescribed(bool forDataModification);
  // The IRD record of a column number, or null after posting 07005/07009.
  TIRDesc* DescribedColumn(SQLUSMALLINT columnNumber);
  // A row of the parameter arrays the application marked to be skipped.
  bool ParamRowIgnored(std::uint64_t row) const;
  void StoreParamsProcessed(std::uint64_t rows);
  // The status of a parameter row from the diagnostics of that row.
  void StoreParamRowStatus(std::uint64_t row);
  static bool IsHiddenField(const TFieldDesc& field);
  TConverterManager* GetConverterManager() const;
  // Converts one value with the reader's converter into an application
  // buffer; the length goes to lengthPtr when it is not null. Values in the
  // client's date-time form go to ConvertClientDateTime instead.
  TSQLState ConvertValue(const TColumnReader& reader, void* record, void* dest, SQLLEN* lengthPtr,
                         std::int64_t sourceOffset, std::int64_t& sourceRemaining, std::int64_t row,
                         std::int32_t column);
  // ConvertValue for a scaled integer (a column of ScaledIntegerForm on
  // the direct road): the same bytes, length and state as the converter
  // gives for the packed decimal the record store holds.
  TSQLState ConvertScaledValue(const TColumnReader& reader, std::int64_t value, std::int32_t sourceLength,
                               void* dest, SQLLEN* lengthPtr, std::int64_t sourceOffset,
                               std::int64_t& sourceRemaining, std::int64_t row, std::int32_t column);
  // ConvertValue for a date-time value in the client's form (a column of
  // ClientDateTimeForm on the direct road): the same bytes, length and
  // state as the converter gives for the date-time the record store holds.
  TSQLState ConvertClientDateTime(const TColumnReader& reader, const void* source, std::int32_t sourceLength,
                                  void* dest, SQLLEN* lengthPtr, std::int64_t sourceOffset,
                                  std::int64_t& sourceRemaining, std::int64_t row, std::int32_t column);
  // The state of a conversion that ended with status: posted, the length
  // written unless it failed.
  // sourceLen: the source units from the read's offset on (the
  // converter's SourceLen afterwards).
  TSQLState ConvertedState(const TColumnReader& reader, std::int32_t sourceLen, TConvertStatus status,
                           SQLLEN* lengthPtr, std::int64_t& sourceRemaining, std::int64_t row, std::int32_t column);
  // The value of a reader of the text way Way (its TColumnReader::Way) in record
  // written by the way's own writer into the application's buffer, with
  // the bytes, length and state of the general routine it stands in for
  // (sourceLength: the length that routine would be handed); the general
  // road where the writer declines.
  template <TReadWay Way>
  TSQLState ReadTextWay(const TColumnReader& reader, const std::uint8_t* record, std::int32_t sourceLength, void* dest,
                        SQLLEN* lengthPtr, std::int64_t sourceOffset, std::int64_t& sourceRemaining,
                        std::int64_t row, std::int32_t column);
  // The reader routines (TColumnReadRoutine) MakeColumnReader chooses from.
  friend struct TColumnRoutines;
  void PostRowState(TSQLState state, std::int64_t row, std::int32_t column);
  SQLRETURN FetchResult(bool scroll);
  void MoveForward(std::uint64_t count);
  void MoveBack(std::uint64_t count);
  IODBCEscapeProcessor* GetEscapeProcessor();
};

// Inline: each caller names its function, so the test folds to the few
// comparisons of that function's row.
inline TSQLState TODBCStatement::StateTest(TStatementFunction function, TStatementState state) {
  const bool waitsForData = state == ssNeedParamData || state == ssParamDataAvailable || state == ssNeedColumnData;
  switch (function) {
    case sfExecute:
      if (state == ssInactive || waitsForData) return ssHY010;
      return state >= ssFetching ? ss24000 : ssSuccess;
    case sfDescribe:
      return state == ssInactive || waitsForData ? ssHY010 : ssSuccess;
    case sfPrepare:
    case sfCatalog:
      return state >= ssFetching ? ss24000 : ssSuccess;
    case sfNumParams:
      return state == ssInactive ? ssHY010 : ssSuccess;
    case sfParamData:
      return waitsForData ? ssSuccess : ssHY010;
    case sfPutData:
      return state == ssNeedParamData || state == ssNeedColumnData ? ssSuccess : ssHY010;
    case sfFetch:
      if (waitsForData) return ssHY010;
      return state < ssFetching ? ss24000 : ssSuccess;
    case sfGetData:
      if (state == ssInactive || state == ssNeedParamData || state == ssNeedColumnData) return ssHY010;
      return state == ssParamDataAvailable || state == ssFetching ? ssSuccess : ss24000;
    case sfRowCount:
      return state == ssExecuted || state == ssFetching || state == ssFetched ? ssSuccess : ssHY010;
    case sfCloseCursor:
      return state < ssFetching ? ss24000 : ssSuccess;
  }
  return ssSuccess;
}
