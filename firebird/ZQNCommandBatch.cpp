// TGDSCommand's parameter arrays: a batch run row by row, or as EXECUTE
// BLOCKs of up to 128 value rows, each block's text built from the
// statement's lexemes and prepared once per size and text, and each
// block's execute message kept within the client's send buffer.
//
// Guarantees: a block's parameters are declared as the values bound for
// them travel (a text value for a blob column a text blob in the
// character set of what it sends, bytes a binary blob); the command's
// parse flags that describing the parameter positions changes are restored
// however that ends.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNParamDescs.h"
#include "firebird/ZQNParser.h"
#include "firebird/ZQNSQLTypes.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/SharedObject.h"
#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "rtl/Guid.h"
#include "rtl/HexText.h"

using ZQNSQLTypes::TextBlobCharset;

namespace {

// The declaration of a text blob in character set `charset` (without the
// set when its name is not known).
// " CHARACTER SET <name>" for a known character set, "" otherwise.
std::string CharsetClause(int charset) {
  if (charset < 0 || charset >= ZQNCall::CharsetCount || ZQNCall::GDSCharsets[charset].ID != charset ||
      ZQNCall::GDSCharsets[charset].BytesPerChar <= 0)
    return std::string();
  return std::string(" CHARACTER SET ") + ZQNCall::GDSCharsets[charset].Name;
}

std::string TextBlobDeclaration(int charset) { return "BLOB SUB_TYPE TEXT" + CharsetClause(charset); }

}  // namespace

// ---- Batches ----

bool TGDSCommand::IsValidBatchSQL() {
  if (TJWCommand::IsValidBatchSQL()) return true;
  return ParsedSQLType == qtCallProc || ParsedSQLType == qtUpdateOrInsert;
}

namespace {

// Restores a Boolean member when the scope ends, also on an exception.
class TFlagRestore {
 public:
  TFlagRestore(bool& flag, bool value) : Flag(flag), Saved(flag) { Flag = value; }
  ~TFlagRestore() { Flag = Saved; }
  TFlagRestore(const TFlagRestore&) = delete;
  TFlagRestore& operator=(const TFlagRestore&) = delete;

 private:
  bool& Flag;
  bool Saved;
};

}  // namespace

int TGDSCommand::BlockTextLength(int i) {
  if (i >= ParamsInfo.Count() || !InSQLDA || i >= InSQLDA->VarCount()) return 0;
  const auto* param = static_cast<TZQNParamDesc*>(ParamsInfo.GetItem(i)->ParamRef);
  if (param == nullptr) return 0;
  const TDataType type = param->GetDataType();
  if (type != dtString && type != dtExtString && type != dtWideString && type != dtExtWideString &&
      type != dtFixedString && type != dtFixedWideString)
    return 0;
  const int sqlType = InSQLDA->Vars(i).GetSQLType() & ~1;
  if (sqlType == ZQNSQLType::SQL_TEXT || sqlType == ZQNSQLType::SQL_VARYING || sqlType == ZQNSQLType::SQL_BLOB ||
      sqlType == ZQNSQLType::SQL_ARRAY)
    return 0;
  // Room for any text form of a number, date or time, and for the size
  // the application declared, within one in-row value of four-byte
  // characters.
  return std::clamp(param->GetSize(), 64, 8191);
}

int TGDSCommand::BlockMessageRowBytes(int iters, int offset) {
  const int inCount = InSQLDA ? std::min(InSQLDA->GetSQLD(), InSQLDA->VarCount()) : 0;
  // A sample of the batch's first rows measures text: values of one batch
  // are alike in length as a rule, and a longer one costs a send, not a
  // result.
  const int sample = std::min(iters, 256);
  int bytes = 0;
  for (int i = 0; i < inCount; ++i) {
    const int sqlType = InSQLDA->Vars(i).GetSQLType() & ~1;
    auto* param =
        i < ParamsInfo.Count() ? static_cast<TZQNParamDesc*>(ParamsInfo.GetItem(i)->ParamRef) : nullptr;
    const bool text = BlockTextLength(i) > 0 || sqlType == ZQNSQLType::SQL_TEXT || sqlType == ZQNSQLType::SQL_VARYING;
    int value = (InSQLDA->Vars(i).GetSQLLen() + 3) & ~3;
    if (text) {
      std::int64_t total = 0;
      for (int row = 0; param != nullptr && row < sample && offset + row < param->GetArraySize(); ++row) {
        const Variant& item = *param->GetItemPtr(offset + row);
        if (const std::string* s = item.StrRef()) total += static_cast<std::int64_t>(s->size());
        else if (const WideString* w = item.WideRef()) total += static_cast<std::int64_t>(w->size()) * 3;
        else if (item.IsByteArray()) total += static_cast<std::int64_t>(item.ByteCount());
        else total += 32;  // a number or date sent as text
      }
      value = 4 + ((static_cast<int>(total / std::max(sample, 1)) + 3) & ~3);
    }
    bytes += 4 + value;
  }
  return bytes;
}

int TGDSCommand::BatchBlockRows(int iters, int offset) {
  int rowSize = 0;
  const int inCount = InSQLDA ? InSQLDA->GetSQLD() : 0;
  const int outCount = OutSQLDA && StatementType != ZQNStmtType::Select ? OutSQLDA->GetSQLD() : 0;
  for (int i = 0; i < inCount && i < InSQLDA->VarCount(); ++i) {
    const int text = BlockTextLength(i);
    rowSize += 28 + (text > 0 ? text * 4 + 2 : InSQLDA->Vars(i).GetSQLLen());
  }
  for (int i = 0; i < outCount && i < OutSQLDA->VarCount(); ++i) rowSize += 28 + OutSQLDA->Vars(i).GetSQLLen();
  const int maxSize = GDSConnection->GetMaxSQLSize();
  int rows = rowSize == 0 ? maxSize : maxSize / rowSize;
  const int textLength = ZQNCall::StringToClientText(SQL, GDSConnection->GetUseUnicode()).Length();
  rows = std::min<std::int64_t>(
      rows, maxSize / ((inCount + outCount) * 200 + 4 + 40 + static_cast<std::int64_t>(textLength)));
  // The server allows 255 relation contexts per request; an UPDATE or
  // DELETE takes two per statement, so 256 of them could never run.
  const int limit = StatementType == ZQNStmtType::Insert ? 128 : ParsedSQLType == qtUpdateOrInsert ? 64 : 120;
  rows = std::min({rows, iters, limit});
  // The client sends a message in pieces of its 8 KB buffer: a block whose
  // message passes it costs a second send (and round of the network) for
  // a few rows more.
  constexpr int ClientSendBuffer = 8192;
  constexpr int ExecuteHeaderBytes = 256;
  const int messageRow = BlockMessageRowBytes(iters, offset);
  if (messageRow > 0) rows = std::min(rows, std::max(1, (ClientSendBuffer - ExecuteHeaderBytes) / messageRow));
  if (rows <= 1 || ParsedSQLType == qtInsertReturning) return 1;
  // A block already prepared for this text serves while it still fits:
  // a size that wavers with the values' lengths would prepare anew.
  if (PreparedBlockRows > 1 && PreparedBlockSource == SQL && PreparedBlockRows <= rows &&
      PreparedBlockRows * 2 > rows && iters % PreparedBlockRows == 0)
    return PreparedBlockRows;
  if (rows < iters) {
    const int divisor = QsFunctions::LargestDivisorUpTo(iters, rows);
    if (divisor >= 2 && divisor >= rows / 5) rows = divisor;
  }
  return rows;
}

TSQLDA* TGDSCommand::BlockCountArea() {
  if (!CountArea) {
    const TXSQLVARType layout = GDSConnection->GetGDS()->GetClientVersion().Version < 70000 ? vtGDS : vtGDS7;
    CountArea = std::make_unique<TSQLDA>(layout, GDSConnection->GetUseUnicode());
    CountArea->AllocSQLDA(1);
  }
  TSQLVARAccessor& var = CountArea->Vars(0);
  var.SetSQLType(ZQNSQLType::SQL_LONG + 1);
  var.SetSQLLen(4);
  var.SetSQLScale(0);
  var.SetSQLSubType(0);
  var.SetSQLData(&BlockCount);
  var.SetSQLInd(&BlockCountNull);
  BlockCount = 0;
  BlockCountNull = 0;
  return CountArea.get();
}

void TGDSCommand::ExecuteBatch(int iters, int offset) {
  if (CursorState == csExecuting) return;
  if (!IsValidBatchSQL()) throw Exception(RNConsts::sinvalidbatchoperation);
  if (Params.Count() > 0 && Params.Items(0)->GetArraySize() < iters + offset)
    throw Exception(RNConsts::sinvalidbatchparameters);
  CheckConnection();
  // The batch runs in this command's transaction, so the isolation and
  // options the caller asked for hold for every row.
  CheckTransaction();
  CreateBatchCommand();
  BatchUndoFailure.clear();
  // The run's counts are its own (RowsAffected below): the statement's last
  // lone execution, whose counts nobody asked for, no longer answers.
  CountsPending = false;
  const bool blockCapable = GDSConnection->IsFirebirdServer() && GDSConnection->GetMajorServerVersion() >= 2 &&
                            ParsedSQLType != qtCallProc;
  const bool wasPrepared = GetPrepared();
  Executing = true;
  try {
    if (!wasPrepared || !DescribeOnly) {
      {
        TFlagRestore describeOnly(DescribeOnly, false);
        if (!wasPrepared) Prepare();
        Describe(true);
      }
      TFlagRestore create(CreateParamsFromSQL, false);
      TFlagRestore positions(PositionsOnlyParse, true);
      std::string final;
      ParseSQL(final, SQL, &Params, std::string());
    }
    // The rows' values are written as a lone statement writes them: in the
    // character set and to the places of the statement's own places (once
    // per preparation; the blocks' writers see only the blocks' places),
    // unless the caller checked them for this execution.
    if (!PlacesChecked) DescribeParamPlaces(false);
    PlacesChecked = false;
    const int rows = blockCapable ? BatchBlockRows(iters, offset) : 1;
    if (rows <= 1)
      ExecuteBatchRows(iters, offset);
    else
      ExecuteBatchBlocks(iters, offset, rows);
  } catch (...) {
    Executing = false;
    if (!wasPrepared && GetPrepared()) {
      try {
        Unprepare();
      } catch (...) {
      }
    }
    throw;
  }
  Executing = false;
  if (!wasPrepared && GetPrepared()) Unprepare();
}

void TGDSCommand::ExecuteBatchRows(int iters, int offset) {
  const std::string savepoint = MakeSavepointName();
  GDSTransaction->Savepoint(savepoint);
  std::int32_t affected = 0;
  std::int32_t count = 0;
  try {
    for (int i = 0; i < iters; ++i) {
      BatchIters = 1;
      BatchOffset = offset + i;
      InternalExecute();
      ReadCounts();
      ReadOutParams();
      affected += RowsAffected;
      ++count;
    }
  } catch (...) {
    BatchIters = 1;
    BatchOffset = 0;
    UndoBatchRun(savepoint);
    if (AfterExecute) AfterExecute(false);
    throw;
  }
  BatchIters = 1;
  BatchOffset = 0;
  RowsAffected = affected;
  RowsProcessed = count;
  if (AfterExecute) AfterExecute(true);
}

void TGDSCommand::ExecuteBatchBlocks(int iters, int offset, int rows) {
  auto* batch = static_cast<TGDSCommand*>(BatchCommand.get());
  std::string savepoint;
  if (rows != iters) {
    savepoint = MakeSavepointName();
    GDSTransaction->Savepoint(savepoint);
  }
  batch->SetTransaction(GDSTransaction);
  int done = 0;
  // A block prepared for this text and size serves as it is.
  int lastRows = batch->GetPrepared() && PreparedBlockSource == SQL ? PreparedBlockRows : 0;
  // An INSERT ... VALUES adds one row a value row or fails: its blocks
  // need no count (one execution, one send); the others count theirs.
  const bool counted = !(StatementType == ZQNStmtType::Insert && IsInsertValues());
  std::int32_t affected = 0;
  std::int32_t count = 0;
  batch->RowsAffected = 0;
  batch->RowsProcessed = 0;
  try {
    while (done < iters) {
      if (done + rows > iters) rows = iters - done;
      if (rows != lastRows) {
        if (batch->GetPrepared()) batch->Unprepare();
        batch->CountedBlock = false;
        PreparedBlockRows = 0;
        batch->SetSQL(BuildExecuteBlock(rows, counted));
        try {
          batch->Prepare();
        } catch (const EZQNError& e) {
          // The statement itself is prepared, so a block that the server
          // refuses is too large for it (a statement with joins or
          // subqueries passes the server's 256 relation contexts in fewer
          // rows than the limit assumes): the blocks are halved, down to
          // one row. From here on the rows run in more than one block, so
          // they need the savepoint that undoes all of them.
          // A cancelled preparation (HY008) or a lost link says nothing of
          // the block's size: it ends the run.
          if (rows <= 1 || ZQNError::IsConnectionLost(e.ISCErrorCode) || e.SQLState == "HY008") throw;
          rows /= 2;
          lastRows = 0;
          if (savepoint.empty()) {
            // Named once the server holds it: the undo rolls back only to
            // a savepoint that exists.
            const std::string name = MakeSavepointName();
            GDSTransaction->Savepoint(name);
            savepoint = name;
          }
          continue;
        }
        batch->StatementType = StatementType;
        batch->ParsedSQLType = ParsedSQLType;
        batch->CountedBlock = counted;
        PreparedBlockRows = rows;
        PreparedBlockSource = SQL;
      }
      batch->BatchIters = rows;
      batch->BatchOffset = offset + done;
      batch->InternalExecute();
      if (!counted) {
        batch->CountsPending = false;
        batch->RowsAffected = batch->RowsInserted = rows;
      }
      affected += batch->RowsAffected;
      count += rows;
      done += rows;
      lastRows = rows;
    }
  } catch (...) {
    PreparedBlockRows = 0;
    if (!savepoint.empty()) UndoBatchRun(savepoint);
    if (AfterExecute) AfterExecute(false);
    throw;
  }
  RowsAffected = affected;
  RowsProcessed = count;
  if (AfterExecute) AfterExecute(true);
}

void TGDSCommand::UndoBatchRun(const std::string& savepoint) {
  // The run's own error is the one reported; a failed undo (on a live
  // link: a lost one takes the transaction with it) is the caller's to
  // settle, since rows of blocks that succeeded stay in the transaction.
  try {
    GDSTransaction->RollbackToSavepoint(savepoint);
  } catch (const std::exception& error) {
    BatchUndoFailure = *error.what() != '\0' ? error.what() : "ROLLBACK TO SAVEPOINT failed";
  } catch (...) {
    BatchUndoFailure = "ROLLBACK TO SAVEPOINT failed";
  }
}

std::vector<std::string> TGDSCommand::BlockStatementPieces() {
  // The final text, whose "?" markers are the ones the positions were
  // recorded for (named markers of the given text are not).
  const std::string& s = SQL;
  const int positions = ParamsInfo.Count();
  std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(s);
  lexer->SkipBlanks = false;
  lexer->SkipComments = false;
  lexer->KeepQuotes = true;
  std::vector<std::string> pieces(1);
  int next = 0;             // the next marker
  std::size_t kept = 0;     // the last piece up to its last lexeme that stays
  bool started = false;     // a lexeme that stays was seen
  for (int code = lexer->GetNextCode(); code != LexEnd; code = lexer->GetNextCode()) {
    const auto start = static_cast<std::size_t>(lexer->PrevPos());
    const auto end = std::min(static_cast<std::size_t>(lexer->CurrPos()), s.size());
    if (next < positions && start + 1 == static_cast<std::size_t>(ParamsInfo.GetItem(next)->StartPosition)) {
      pieces.emplace_back();
      ++next;
      kept = 0;
      continue;
    }
    const bool significant = code != LexBlank && code != LexComment && code != lxSemicolon;
    if (!significant && !started) continue;
    started = true;
    std::string& piece = pieces.back();
    if (code == LexComment)
      piece += ' ';
    else if (end > start)
      piece.append(s, start, end - start);
    if (significant) kept = piece.size();
  }
  if (next != positions) RaiseError("The statement's parameter markers are not where they were found");
  pieces.back().resize(kept);
  return pieces;
}

std::string TGDSCommand::BlockParamDeclaration(int i) {
  const TRNParamInfo* info = ParamsInfo.GetItem(i);
  auto* param = static_cast<TZQNParamDesc*>(info->ParamRef);
  if (param == nullptr || !InSQLDA || i >= InSQLDA->VarCount())
    RaiseError(FormatStr("The statement has no place for parameter %s", info->ParamName.c_str()));
  TSQLVARAccessor& var = InSQLDA->Vars(i);
  const int sqlType = var.GetSQLType() & ~1;
  const int subType = var.GetSQLSubType();
  const TDataType type = param->GetDataType();
  const int textLength = BlockTextLength(i);
  if (textLength > 0) return "VARCHAR(" + std::to_string(textLength) + ")";
  const bool isText = sqlType == ZQNSQLType::SQL_TEXT || sqlType == ZQNSQLType::SQL_VARYING;
  const int bytesPerChar = isText ? GDSConnection->GetCharsetBytesPerChar(subType & 0xFF, var.GetRelName()) : 1;
  // Text sent as a blob to a text place: the block's parameter is that
  // place, so the server converts every row's value on receipt, as it does
  // for a lone statement, and an over-long value fails (22001) whether or
  // not its row meets a row of the table.
  if ((type == dtMemo || type == dtWideMemo) && isText) {
    return "VARCHAR(" + std::to_string(std::max(var.GetSQLLen() / std::max(bytesPerChar, 1), 1)) + ")" +
           CharsetClause(subType & 0xFF);
  }
  // A blob's place: the single-row area describes it only by its 8-byte
  // ID. Text becomes the text blob the parameter sends (WriteParamValue),
  // or that its in-row text makes, bytes a binary blob, so that the
  // statement converts the value to its column as a lone statement would.
  const bool wide = type == dtWideMemo || type == dtWideString || type == dtExtWideString || type == dtFixedWideString;
  const bool blobPlace = sqlType == ZQNSQLType::SQL_BLOB;
  if (type == dtMemo || type == dtWideMemo ||
      (blobPlace && (wide || type == dtString || type == dtExtString || type == dtFixedString)))
    return TextBlobDeclaration(TextBlobCharset(*GDSConnection, *param, wide ? dtWideMemo : dtMemo));
  if (blobPlace && (type == dtBytes || type == dtVarBytes || type == dtExtVarBytes)) return "BLOB";
  int precision = param->GetSize();
  int scale = param->GetScale();
  const bool isInt128 = sqlType == ZQNSQLType::SQL_INT128;
  const int length = var.GetSQLLen() / std::max(bytesPerChar, 1);
  if (precision == 0 && (type == dtBCD || type == dtFMTBCD || (isInt128 && subType > 0))) {
    precision = isInt128 ? 38 : 18;
    scale = std::abs(var.GetSQLScale());
  } else if (type == dtFMTBCD && !isInt128) {
    // The row's value goes as the 64-bit integer a lone statement sends
    // (WriteExactNumber), whatever precision the application declared. The
    // block's parameter takes it as the statement's place does: an exact
    // place as the exact number of 18 digits of that place's scale (which
    // holds every such integer the column holds, and to whose places the
    // server rounds once), a floating or text place as itself, so that no
    // place the column keeps is lost on the way. Elsewhere it is the
    // exact number of the declared scale, of more than 18 digits only
    // where the server has them (Firebird 4 and later).
    switch (sqlType) {
      case ZQNSQLType::SQL_SHORT:
      case ZQNSQLType::SQL_LONG:
      case ZQNSQLType::SQL_INT64:
        return "NUMERIC(18," + std::to_string(std::clamp(-var.GetSQLScale(), 0, 18)) + ")";
      case ZQNSQLType::SQL_FLOAT: return "FLOAT";
      case ZQNSQLType::SQL_DOUBLE:
      case ZQNSQLType::SQL_D_FLOAT: return "DOUBLE PRECISION";
      case ZQNSQLType::SQL_TEXT:
      case ZQNSQLType::SQL_VARYING:
        return "VARCHAR(" + std::to_string(std::max(length, 1)) + ")" + CharsetClause(subType & 0xFF);
      default: break;
    }
    precision = precision > 18 && ZQNParamDescs::IsFirebird4OrLater(GDSConnection) ? std::min(precision, 38) : 18;
    scale = std::clamp(scale, 0, precision);
  }
  // Text into a text place is that place's text: its length counts the
  // characters of the place's character set (on a connection of set NONE
  // the column's), not the connection's bytes.
  const std::string declaration =
      ZQNTypeDecl::GetFieldTypeDeclaration(type, length, precision, scale, sqlType, subType);
  const bool textKind = type == dtString || type == dtExtString || type == dtWideString || type == dtExtWideString ||
                        type == dtFixedString || type == dtFixedWideString;
  return textKind && isText ? declaration + CharsetClause(subType & 0xFF) : declaration;
}

std::string TGDSCommand::BuildExecuteBlock(int rows, bool counted) {
  const int positions = ParamsInfo.Count();
  const std::vector<std::string> pieces = BlockStatementPieces();
  std::string text = "EXECUTE BLOCK ";
  if (positions > 0) {
    // Every row declares its parameters alike.
    std::vector<std::string> declarations;
    declarations.reserve(static_cast<std::size_t>(positions));
    for (int i = 0; i < positions; ++i) declarations.push_back(BlockParamDeclaration(i));
    text += '(';
    int n = 0;
    for (int row = 0; row < rows; ++row) {
      for (int i = 0; i < positions; ++i, ++n) {
        if (n > 0) text += ',';
        text += "p" + std::to_string(n) + " ";
        text += declarations[static_cast<std::size_t>(i)];
        text += " = ?";
      }
    }
    text += ") ";
  }
  // The block counts the rows its statements affect into its one output
  // row, which the execution's reply carries (isc_dsql_execute2 as a
  // singleton): no second round trip for the count.
  if (counted)
    text += "RETURNS (" + std::string(BlockCountName) + " INTEGER) AS BEGIN " + BlockCountName + " = 0; ";
  else
    text += "AS BEGIN ";
  const std::string count =
      counted ? std::string(" ") + BlockCountName + " = " + BlockCountName + " + ROW_COUNT; " : std::string();
  int n = 0;
  for (int row = 0; row < rows; ++row) {
    text += pieces[0];
    for (int i = 0; i < positions; ++i, ++n) {
      text += ":p" + std::to_string(n);
      text += pieces[static_cast<std::size_t>(i) + 1];
    }
    text += ';';
    text += count;
  }
  // SUSPEND hands the count out as the block's one row.
  text += counted ? "SUSPEND; END" : " END";
  return text;
}
