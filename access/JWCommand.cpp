// The provider-neutral command: SQL text, parameter scan, statement kind,
// properties and batch execution.
#include "access/JWCommand.h"

#include <cstdint>

#include "access/JWConnection.h"
#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "access/JWTransaction.h"
#include "access/RNConsts.h"
#include "base/QsCLRClasses.h"
#include "rtl/Exceptions.h"

// ---- Class object ----

std::unique_ptr<TJWCommand> TJWCommandClass::Create() const { return std::make_unique<TJWCommand>(); }
const TJWTableInfoClass& TJWCommandClass::GetTableInfoClass() const { return TJWTableInfoClass::Base(); }
const TSQLInfoClass& TJWCommandClass::GetSQLInfoClass() const { return TSQLInfo::Class(); }
const TParserClass& TJWCommandClass::GetParserClass() const { JWAccess::MustBeOverrided(); }
const TParamDescClass& TJWCommandClass::GetParamDescClass() const { return TParamDescClass::Base(); }
const TJWMapRulesClass& TJWCommandClass::GetMapRulesClass() const { return TJWMapRulesClass::Base(); }

const TJWCommandClass& TJWCommandClass::Base() {
  static const TJWCommandClass instance;
  return instance;
}

// ---- Command ----

TJWCommand::TJWCommand() = default;

TJWCommand::~TJWCommand() = default;

std::unique_ptr<TSQLInfo> TJWCommand::CreateSQLInfo() { return GetSQLInfoClass().Create(&GetParserClass()); }

// A connected command uses the connection's dialect object. Without a connection it builds its own
// on first use and keeps it for later calls.
TSQLInfo& TJWCommand::GetSQLInfo() {
  if (Connection) return Connection->GetSQLInfo();
  if (!OwnSQLInfo) OwnSQLInfo = CreateSQLInfo();
  return *OwnSQLInfo;
}

void TJWCommand::ProcessParam(AnsiStringBuilder&, TParser&, TParamDesc*) {}

// A provider that returns true here makes ParseParam leave the marker in the text. It receives the
// code after the marker and the code before it.
bool TJWCommand::SkipParamLexem(int, int) { return false; }

void TJWCommand::Prepare() { SetCursorState(csPrepared); }

// The batch command holds a prepared state of its own, so it is unprepared along with this one.
void TJWCommand::Unprepare() {
  SetCursorState(csInactive);
  if (BatchCommand && BatchCommand->GetPrepared()) BatchCommand->Unprepare();
}

bool TJWCommand::GetPrepared() { AbstractError(); }
void TJWCommand::Execute() { AbstractError(); }
TCursorState TJWCommand::GetCursorState() { AbstractError(); }
// Prepare and Unprepare both go through this call, so neither works until a derived class
// overrides it.
void TJWCommand::SetCursorState(TCursorState) { AbstractError(); }
void TJWCommand::CreateProcCall(std::string&, const std::string&, bool, bool) { AbstractError(); }
void TJWCommand::OptionalOperation() { JWAccess::OperationNotSupported(); }

// The raw pointer is taken before the move; Params owns the descriptor from then on, and the
// result is valid only while it stays in that list.
TParamDesc* TJWCommand::AddParam() {
  std::unique_ptr<TParamDesc> param = GetParamDescClass().Create();
  param->SetOwner(this);
  TParamDesc* result = param.get();
  Params.Add(std::move(param));
  return result;
}

void TJWCommand::AddParamPosition(const std::string& name, int start, int end, TParamDesc* param) {
  TRNParamInfo* info = ParamsInfo.Add();
  info->ParamName = name;
  info->ParamRef = param;
  info->StartPosition = start;
  info->EndPosition = end;
  info->Builder = nullptr;
}

void TJWCommand::RescanParams() { ParseSQL(SQL, UserSQL, &Params, std::string()); }

// The name is built from the object's address as 16 hex digits, so two live commands in one
// process never share it: address 0x7F00 gives SAVEPOINT_BU_0000000000007F00. Successive batches
// of the same command use the same name.
std::string TJWCommand::MakeSavepointName() const {
  return FormatStr("SAVEPOINT_BU_%016llX",
                   static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
}

// ---- SQL text and parameter scan ----

void TJWCommand::SetSQL(const std::string& value) {
  // The kind is reset before the text is scanned, because ParseSQL may set it; resetting it later
  // would lose what the scan found.
  ParsedSQLType = qtUnparsed;
  BatchIters = 1;
  BatchOffset = 0;
  ProviderRowCounter = 0;
  UserSQL = value;
  // With the scan off, the text is taken as it stands and Params is left alone. The batch command
  // works this way, since its text has already been through a scan.
  if (NoParamScan)
    SQL = value;
  else
    ParseSQL(SQL, value, &Params, std::string());
}

namespace {

// Lets a reserved word serve as a parameter name, as in :VALUES. The letter test keeps out lexemes
// that have a positive code but are symbols.
bool IsKeywordLexem(const TParser& lexer, int code) {
  const std::string& text = lexer.Lexem();
  return code > 0 && !text.empty() && lexer.IsAlpha(text[0]);
}

}  // namespace

// Handles one marker, with the lexer standing just after it. It either writes the text back
// unchanged, writes a renamed parameter, or writes '?' and records its position. On return the
// lexer stands after all that was consumed, which is where ParseSQL resumes copying.
void TJWCommand::ParseParam(TParser& lexer, AnsiStringBuilder& builder, TParamDescs* params,
                            const std::string& renamePrefix, int markerCode, int prevCode, int index) {
  int code = lexer.GetNextCode();
  bool at = false;
  if (code == lxAt) {
    at = true;
    code = lexer.GetNextCode();
  }
  // A marker followed by a comma, a closing bracket, a blank or the end has no name. This test
  // needs blanks to be reported, which is why ParseSQL turns SkipBlanks off.
  const bool positional = code == lxComma || code == lxRightBracket || code == LexBlank || code == LexEnd;
  const bool named = code == LexIdent || code == LexNumber || IsKeywordLexem(lexer, code);
  if (!(positional || named) || SkipParamLexem(code, prevCode)) {
    // Not a parameter: the text stays as written.
    builder.AppendChar(markerCode == lxColon ? ':' : '?');
    if (at) builder.AppendChar('@');
    builder.Append(lexer.Lexem());
    return;
  }
  std::string name;
  if (positional) {
    // The index counts markers from 0, so "a = ? AND b = ?" yields p0 and p1. The lexeme that
    // ended the marker is not part of it and is put back, so that ParseSQL copies it to the
    // output.
    name = "p" + std::to_string(index);
    lexer.Back();
  } else {
    name = (at ? "@" : "") + lexer.Lexem();
    // A name may start with digits: :1abc arrives as the number 1 and the identifier abc, which
    // are joined. Anything else after the number is put back.
    if (code == LexNumber) {
      if (lexer.GetNextCode() == LexIdent)
        name += lexer.Lexem();
      else
        lexer.Back();
    }
  }
  TSQLInfo& info = GetSQLInfo();
  // The lexer keeps quotes, so a quoted name still carries them here; they are removed so that the
  // parameter is known by its bare name.
  if (name.size() >= 2 && name.front() == info.LeftQuote() && name.back() == info.RightQuote())
    name = name.substr(1, name.size() - 2);

  // Without a list the parameters are only renamed. The marker itself is not written, so it has to
  // be part of renamePrefix if the result needs one: prefix ":OLD_" and name id give ":OLD_id".
  if (!params) {
    builder.Append(renamePrefix + name);
    return;
  }
  TParamDesc* param = nullptr;
  if (CreateParamsFromSQL) {
    if (params == &Params) {
      param = AddParam();
    } else {
      std::unique_ptr<TParamDesc> created = GetParamDescClass().Create();
      created->SetOwner(this);
      param = created.get();
      params->Add(std::move(created));
    }
    // When parameters are not created from the text, existing ones are matched by order: the third
    // recorded marker takes the third descriptor. Once the list runs out, param stays null and is
    // recorded so.
    param->SetName(name);
  } else if (ParamsInfo.Count() < params->Count()) {
    param = params->Items(ParamsInfo.Count());
  }
  // Positions count from 1 in the final text, and the end is exclusive. For "WHERE id=:id" the
  // builder holds 9 characters, so the '?' gets start 10 and end 11.
  const int start = builder.Length() + 1;
  builder.AppendChar('?');
  AddParamPosition(name, start, start + 1, param);
  ProcessParam(builder, lexer, param);
}

// Copies the text to finalSQL in stretches, replacing each parameter on the way, and works out the
// statement kind in the same pass. Text between markers is taken from sql itself rather than
// rebuilt from lexemes, so comments and spacing there survive.
void TJWCommand::ParseSQL(std::string& finalSQL, const std::string& sql, TParamDescs* params,
                          const std::string& renamePrefix) {
  ParamsInfo.Clear();
  if (CreateParamsFromSQL && params) params->Clear();
  // A text without markers needs no lexer. The kind is not set on this path, so after SetSQL it
  // remains qtUnparsed and IsValidBatchSQL has it detected when needed.
  if (sql.find(':') == std::string::npos && sql.find('?') == std::string::npos) {
    finalSQL = sql;
    return;
  }
  ParsedSQLType = qtUnknown;
  TSQLInfo& info = GetSQLInfo();
  AnsiStringBuilder builder(static_cast<int>(sql.size() + sql.size() / 2));
  std::unique_ptr<TParser> lexer = GetParserClass().Create(sql);
  lexer->SkipBlanks = false;
  lexer->SkipComments = true;
  lexer->KeepQuotes = true;
  lexer->DecimalSeparator = '.';

  std::size_t copied = 0;
  int index = 0;
  int prevCode = LexEnd;
  for (;;) {
    const int code = lexer->GetNextCode();
    if (code == LexEnd) break;
    if (code == lxColon || code == lxQuestion) {
      // The marker is the one character before the lexer's position.
      const std::size_t marker = static_cast<std::size_t>(lexer->CurrPos() - 1);
      builder.Append(sql.substr(copied, marker - copied));
      ParseParam(*lexer, builder, params, renamePrefix, code, prevCode, index);
      ++index;
      copied = static_cast<std::size_t>(lexer->CurrPos());
    } else if (ParsedSQLType == qtUnknown) {
      switch (code) {
        case lxDELETE: ParsedSQLType = qtDelete; break;
        case lxINSERT: ParsedSQLType = qtInsert; break;
        case lxSELECT:
        case lxWITH: ParsedSQLType = qtSelect; break;
        case lxUPDATE: ParsedSQLType = qtUpdate; break;
        default:
          if (info.IsCursorSQLType(code)) ParsedSQLType = qtCursor;
      }
    } else if (code == lxRETURNING && info.DetectReturningSQLType()) {
      if (ParsedSQLType == qtInsert)
        ParsedSQLType = qtInsertReturning;
      else if (ParsedSQLType == qtUpdate)
        ParsedSQLType = qtUpdateReturning;
    }
    // ParseParam may have moved the lexer on, so the previous code is read from the lexer and not
    // from the local code.
    prevCode = lexer->LastCode();
  }
  if (copied < sql.size()) builder.Append(sql.substr(copied));
  finalSQL = builder.ToString();
}

// Works on the final SQL, not on the user's text. Brackets are counted so that a subquery inside
// them does not matter: INSERT INTO t VALUES ((SELECT 1)) still counts, while INSERT INTO t SELECT
// 1 does not.
bool TJWCommand::IsInsertValues() {
  std::unique_ptr<TParser> lexer = GetParserClass().Create(SQL);
  lexer->SkipBlanks = true;
  lexer->SkipComments = true;
  if (lexer->GetNextCode() != lxINSERT) return false;
  // The first of VALUES, SELECT and WITH outside brackets tells; a
  // RETURNING after VALUES makes the statement return a row.
  int depth = 0;
  bool values = false;
  for (int code = lexer->GetNextCode(); code != LexEnd; code = lexer->GetNextCode()) {
    if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    } else if (depth == 0) {
      if (code == lxRETURNING) return false;
      if (!values && (code == lxSELECT || code == lxWITH)) return false;
      if (code == lxVALUES) values = true;
    }
  }
  return values;
}

// Finds the kind from the first lexeme and then searches ahead where that is not enough. It is
// finer than the scan in ParseSQL, which reports any SELECT as qtSelect.
void TJWCommand::ParseSQLType(const std::string& sql) {
  ParsedSQLType = qtUnknown;
  TSQLInfo& info = GetSQLInfo();
  std::unique_ptr<TParser> lexer = GetParserClass().Create(sql);
  lexer->SkipBlanks = true;
  lexer->SkipComments = true;
  const int code = lexer->GetNextCode();
  switch (code) {
    case lxDELETE:
      ParsedSQLType = qtDelete;
      break;
    case lxINSERT:
    case lxUPDATE: {
      // The dialect is asked first, so the rest of the text is searched only where RETURNING
      // counts.
      const bool returning = info.DetectReturningSQLType() && lexer->ToLexem(lxRETURNING) == lxRETURNING;
      if (code == lxINSERT)
        ParsedSQLType = returning ? qtInsertReturning : qtInsert;
      else
        ParsedSQLType = returning ? qtUpdateReturning : qtUpdate;
      break;
    }
    case lxSELECT: {
      // INTO may stand before or after FROM, so "SELECT a INTO v FROM t" and "SELECT a FROM t INTO
      // v" both become qtSelectInto. A SELECT with neither word is taken as qtSelectProc.
      const int found = lexer->ToOneOfLexems({lxFROM, lxINTO});
      if (found == lxINTO)
        ParsedSQLType = qtSelectInto;
      else if (found == lxFROM)
        ParsedSQLType = lexer->ToLexem(lxINTO) == lxINTO ? qtSelectInto : qtSelect;
      else
        ParsedSQLType = qtSelectProc;
      break;
    }
    case lxWITH:
      ParsedSQLType = qtSelect;
      break;
    default:
      ParsedSQLType = info.IsCursorSQLType(code) ? qtCursor : qtUnknown;
  }
}

// ---- Batch execution ----

bool TJWCommand::IsValidBatchSQL() {
  if (ParsedSQLType == qtUnparsed) DetectSQLType();
  switch (ParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning:
      return true;
    default:
      return false;
  }
}

// The inner command is built once and reused for later batches. Its parameter scan is turned off
// because it is given SQL whose markers are already replaced.
void TJWCommand::CreateBatchCommand() {
  if (BatchCommand) return;
  if (!Connection) throw Exception(RNConsts::sconnectionnotdefined);
  BatchCommand = Connection->GetCommandClass().Create();
  BatchCommand->Owner = this;
  BatchCommand->SetConnection(Connection);
  BatchCommand->SetProp(JWProps::prDisableParamScan, Variant(true));
  BatchCommand->TrimFixedChar = TrimFixedChar;
}

std::string TJWCommand::GetBatchSQL(int, int) { return SQL; }
int TJWCommand::GetBatchIterations(int iters) { return iters; }
bool TJWCommand::NeedBatchTransaction() { return false; }
bool TJWCommand::NeedBatchSavepoint() { return false; }

void TJWCommand::ExecuteBatchPart(int iters, int offset) {
  if (!BatchCommand) AssertionFailed("TJWCommand.ExecuteBatchPart: no batch command");
  // SetSQL resets the iteration count to 1 and the offset to 0, so both must be assigned after it.
  BatchCommand->SetSQL(GetBatchSQL(iters, offset));
  BatchCommand->BatchIters = iters;
  BatchCommand->BatchOffset = offset;
  BatchCommand->RowsProcessed = 0;
  BatchCommand->Execute();
}

namespace {

// Holds a transaction's lock for a scope when asked to.
class TTransactionLockGuard {
 public:
  TTransactionLockGuard(TJWTransaction& transaction, bool take) : Transaction(transaction), Taken(take) {
    if (Taken) Transaction.Lock();
  }
  ~TTransactionLockGuard() {
    if (Taken) Transaction.Unlock();
  }
  TTransactionLockGuard(const TTransactionLockGuard&) = delete;
  TTransactionLockGuard& operator=(const TTransactionLockGuard&) = delete;

 private:
  TJWTransaction& Transaction;
  bool Taken;
};

}  // namespace

// Runs iters rows of the parameter arrays starting at offset. A transaction that was already
// active is left open and at most gets a savepoint; one that began during the batch is committed
// or rolled back here.
void TJWCommand::ExecuteBatch(int iters, int offset) {
  if (!IsValidBatchSQL()) throw Exception(RNConsts::sinvalidbatchoperation);
  // The first parameter's array size sets the limit: 10 iterations from offset 5 need at least 15
  // elements.
  if (Params.Count() > 0 && iters + offset > Params.Items(0)->GetArraySize())
    throw Exception(RNConsts::sinvalidbatchparameters);
  CreateBatchCommand();

  TJWTransaction& transaction = *Connection->GetInternalTransaction();
  const bool wasActive = transaction.GetActive();
  {
    // The lock is taken only for a transaction that was already active, and the inner block
    // releases it before the success callback runs.
    TTransactionLockGuard guard(transaction, wasActive);
    std::string savepoint;
    try {
      const int n = GetBatchIterations(iters);
      // A count from GetBatchIterations that differs from iters asks for protection just as the
      // two Need hooks do: a new transaction if none was active, otherwise a savepoint. With the
      // base hooks neither is requested.
      if ((NeedBatchTransaction() || n != iters) && !wasActive) transaction.StartTransaction();
      if ((NeedBatchSavepoint() || n != iters) && transaction.GetActive() && wasActive) {
        savepoint = MakeSavepointName();
        transaction.Savepoint(savepoint);
      }
      ExecuteBatchPart(iters, offset);
      // Also commits a transaction that ExecuteBatchPart itself started, since only the state
      // before the batch is compared.
      if (transaction.GetActive() && !wasActive) transaction.Commit();
    } catch (...) {
      // Undo what the batch did: back to its savepoint, or the whole
      // transaction when it began during the batch (it would have been
      // committed on success), so no partial batch stays behind.
      if (transaction.GetActive()) {
        if (!savepoint.empty())
          transaction.RollbackToSavepoint(savepoint);
        else if (!wasActive)
          transaction.Rollback();
      }
      if (AfterExecute) AfterExecute(false);
      throw;
    }
  }
  if (AfterExecute) AfterExecute(true);
}

// ---- Properties ----

bool TJWCommand::SetProp(int prop, const Variant& value) {
  using namespace JWProps;
  switch (prop) {
    case prAutoCommit:
      Option5 = value.AsBoolean();
      return true;
    case prCreateParamsFromSQL: {
      const bool v = value.AsBoolean();
      if (v != CreateParamsFromSQL) {
        CreateParamsFromSQL = v;
        // The scan restarts from UserSQL, because SQL already has its markers replaced. Turning
        // the option off does not rescan and keeps the current parameters.
        if (v && !UserSQL.empty()) RescanParams();
      }
      return true;
    }
    // Takes effect at the next SetSQL; the current text is not scanned again.
    case prDisableParamScan:
      NoParamScan = value.AsBoolean();
      return true;
    case prQuoteNames:
      QuoteNames = value.AsBoolean();
      return true;
    case prNumericsAsBCD:
      NumericsAsBCD = value.AsBoolean();
      return true;
    case prNumericsAsFMTBCD:
      NumericsAsFMTBCD = value.AsBoolean();
      return true;
    // These codes are accepted and their values ignored, so the row count, for one, cannot be
    // changed through a property.
    case prCommandOption29:
    case prCommandOption31:
    case prRowsProcessed:
    case prCommandValue89:
    case prCommandOption92:
      return true;
    case prBatchIters:
      BatchIters = value.AsInteger();
      return true;
    case prBatchOffset:
      BatchOffset = value.AsInteger();
      return true;
    default:
      JWAccess::UnknownProp(prop);
  }
}

bool TJWCommand::GetProp(int prop, Variant& value) {
  using namespace JWProps;
  switch (prop) {
    case prCreateParamsFromSQL:
      value = Variant(CreateParamsFromSQL);
      return true;
    case prDisableParamScan:
      value = Variant(NoParamScan);
      return true;
    case prQuoteNames:
      value = Variant(QuoteNames);
      return true;
    case prCommandOption29:
      value = Variant(true);
      return true;
    case prCommandOption32:
    case prIsDescribeOnly:
    case prCommandOption92:
      value = Variant(false);
      return true;
    case prRowsProcessed:
      value = Variant(static_cast<std::int32_t>(RowsProcessed));
      return true;
    case prCommandValue89:
      value = Variant(static_cast<std::int32_t>(0));
      return true;
    // Being settable does not make a code readable: prAutoCommit and prBatchIters, for example,
    // end here.
    default:
      JWAccess::UnknownProp(prop);
  }
}
