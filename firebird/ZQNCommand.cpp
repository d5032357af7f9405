// The Firebird command: prepare, execute and free; parameter values in the
// descriptor areas; SQL parsing and parameter description; plans and
// stored-procedure calls.
#include "firebird/ZQNCommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNParser.h"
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

namespace {

// Whether value is a text (narrow or wide) with no characters; read in
// place, without the copy AsString makes.
bool IsEmptyText(const Variant& value) {
  if (const std::string* text = value.StrRef()) return text->empty();
  if (const WideString* text = value.WideRef()) return text->empty();
  return false;
}

// Whether sql reads rows as a plain select: its first word is SELECT or
// WITH, and no FOR UPDATE or WITH LOCK makes it a select for update (a
// word pair anywhere, in a comment too, counts: that text keeps the isc_
// functions).
bool IsPlainSelectText(const std::string& sql) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  bool first = true;
  while (i < n) {
    const char c = sql[i];
    if (first && c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (first && c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      std::string word;
      while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '$'))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
      if (first && word != "SELECT" && word != "WITH") return false;
      first = false;
      if (!words.empty() && ((words.back() == "FOR" && word == "UPDATE") || (words.back() == "WITH" && word == "LOCK")))
        return false;
      words.push_back(std::move(word));
      if (words.size() > 2) words.erase(words.begin());
    } else if (first && !std::isspace(static_cast<unsigned char>(c))) {
      return false;
    } else {
      ++i;
    }
  }
  return !first;
}

// Client information items.
constexpr char isc_info_end = 1;
constexpr char isc_info_sql_stmt_type = 21;
constexpr char isc_info_sql_get_plan = 22;
constexpr char isc_info_sql_records = 23;
constexpr char isc_info_sql_explain_plan = 26;
constexpr char isc_info_req_select_count = 13;
constexpr char isc_info_req_insert_count = 14;
constexpr char isc_info_req_update_count = 15;
constexpr char isc_info_req_delete_count = 16;
// Client results the command treats specially.
constexpr ISC_STATUS isc_network_error = 335544741;
constexpr ISC_STATUS isc_nothing_to_cancel = 335544933;
constexpr unsigned short DSQL_drop = 2;

class TGDSCommandClass : public TJWCommandClass {
 public:
  std::unique_ptr<TJWCommand> Create() const override { return std::make_unique<TGDSCommand>(); }
  const TSQLInfoClass& GetSQLInfoClass() const override { return TZQNSQLInfo::Class(); }
  const TParserClass& GetParserClass() const override { return TZQNParser::Class(); }
  const TParamDescClass& GetParamDescClass() const override { return TZQNParamDesc::Class(); }
  const TJWMapRulesClass& GetMapRulesClass() const override { return TZQNMapRules::Class(); }
};

bool IsInputDirection(TParamDirection d) { return d == pdUnknown || d == pdInput || d == pdInputOutput; }

bool IsStringKind(TDataType t) {
  return t == dtString || t == dtWideString || t == dtFixedString || t == dtFixedWideString || t == dtBytes ||
         t == dtVarBytes;
}

// The shared object a value refers to, or null for any other value.
TSharedObject* ObjectOf(const Variant& value) {
  return value.VarType() == VarSharedObject() ? TSharedObject::FromVariant(value) : nullptr;
}

bool IsBlobKind(TDataType t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }

// The character set of a text blob parameter's content: the connection's
// for 8-bit text (its bytes are the application's, in the connection's
// set), UTF-8 for UTF-16 text (the blob sends it as UTF-8).
int TextBlobCharset(TGDSConnection& connection, TDataType type) {
  if (type == dtMemo || connection.GetUseUnicode()) return connection.GetConnCharsetID();
  return connection.IsFirebirdServer() ? 4 : 59;
}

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

std::int32_t ReadLE32(const Byte* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

int ReadLE16(const Byte* p) { return static_cast<int>(p[0] | (p[1] << 8)); }

// The digits of a BCD as one integer (its scale ignored); false when it
// does not fit into 64 bits.
bool BcdUnscaledInt64(const TBcd& bcd, std::int64_t& result) {
  unsigned __int128 acc = 0;
  for (int k = 0; k < bcd.Precision; ++k) {
    acc = acc * 10 + static_cast<unsigned>(bcd.Digit(k));
    if (acc > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
  }
  if (bcd.IsNegative()) {
    result = static_cast<std::int64_t>(-static_cast<__int128>(acc));
    return true;
  }
  if (acc > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return false;
  result = static_cast<std::int64_t>(acc);
  return true;
}

// Digits of a BCD from the first to the last significant one.
int BcdSignificantDigits(const TBcd& bcd) {
  int first = -1;
  for (int k = 0; k < bcd.Precision; ++k)
    if (bcd.Digit(k) != 0) {
      first = k;
      break;
    }
  if (first < 0) return 0;
  return bcd.Precision - first;
}

TBcd ValueAsBcd(const Variant& value) {
  if (value.IsStr()) return StrToBcd(TrimStr(value.AsString()));
  return value.AsBcd();
}

// A text or SQL timestamp value as a date-time (fractions to the server's
// 1/10,000 s, truncated); any other value converted.
// A whole-second date-time moved on by units of 1/10,000 s (away from
// 1899-12-30 for the negative convention of earlier dates).
TDateTime AddTimeUnits(TDateTime whole, std::uint32_t units) {
  const double fraction = static_cast<double>(units) / static_cast<double>(TimeUnitsPerDay);
  return whole < 0 ? whole - fraction : whole + fraction;
}

TDateTime ValueAsDateTime(const Variant& value) {
  TSQLTimeStamp ts{};
  if (value.VarType() == JWTimeStamp::VarSQLTimeStamp()) {
    ts = JWTimeStamp::VarToSQLTimeStamp(value);
  } else if (value.VarType() == JWTimeStamp::VarSQLTimeStampOffset()) {
    TSQLTimeStampOffset tso = JWTimeStamp::VarToSQLTimeStampOffset(value);
    const std::uint32_t units = tso.Fractions / NSecsPerTimeUnit;
    tso.Fractions = 0;
    return AddTimeUnits(JWTimeStamp::SQLTimeStampOffsetToDateTime(tso), units);
  } else if (value.IsStr()) {
    // The process's formats first, then the ISO form the server writes.
    const std::string text = TrimStr(value.AsString());
    if (!JWTimeStamp::TryStrToSQLTimeStamp(text, ts, 9)) {
      TFormatSettings iso = DefaultFormatSettings();
      iso.ShortDateFormat = "yyyy-mm-dd";
      iso.DateSeparator = '-';
      iso.TimeSeparator = ':';
      iso.DecimalSeparator = '.';
      if (!JWTimeStamp::TryStrToSQLTimeStampFmt(text, ts, iso, 9)) return value.AsDateTime();
    }
  } else {
    return value.AsDateTime();
  }
  const std::uint32_t units = ts.Fractions / NSecsPerTimeUnit;
  ts.Fractions = 0;
  return AddTimeUnits(JWTimeStamp::SQLTimeStampToDateTime(ts), units);
}

}  // namespace

const TJWCommandClass& TGDSCommand::Class() {
  static const TGDSCommandClass instance;
  return instance;
}

// ---- Life cycle ----

TGDSCommand::TGDSCommand() : CursorName(GenerateCursorName()) {}

TGDSCommand::~TGDSCommand() {
  try {
    if (CursorState != csInactive) FreeStatement();
  } catch (...) {
  }
  InSQLDA.reset();
  OutSQLDA.reset();
  ReleaseStatementIntf();
}

std::string TGDSCommand::GenerateCursorName() {
  const TGUID g = CreateGUID();
  return FormatStr("A%.8X%.4X%.4X%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X", g.D1, g.D2, g.D3, g.D4[0], g.D4[1], g.D4[2],
                   g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
}

void TGDSCommand::RaiseError(const std::string& message) { throw Exception(message); }

void TGDSCommand::CheckConnection() {
  if (GDSConnection == nullptr) RaiseError(RNConsts::sconnectionnotdefined);
  if (!GDSConnection->GetConnected()) RaiseError(RNConsts::sconnectionclosed);
}

void TGDSCommand::CheckTransaction() {
  if (GDSTransaction == nullptr) RaiseError("Transaction not assigned");
  if (!GDSTransaction->GetActive()) GDSTransaction->StartTransaction();
}

void TGDSCommand::CheckActive() {
  if (CursorState == csInactive) RaiseError("Cursor must be opened");
}

void TGDSCommand::CheckResult(ISC_STATUS result) {
  if (result > 0) GDSConnection->CheckStatus(StatusVector, true);
}

bool TGDSCommand::GetPrepared() { return CursorState > csParsed; }

bool TGDSCommand::IsFirebird4OrLater() const { return ZQNParamDescs::IsFirebird4OrLater(GDSConnection); }

bool TGDSCommand::IsSupportedDataType(TDataType dataType) {
  return (dataType >= dtTimeTZEx && dataType <= dtTimeStampTZ) || TJWCommand::IsSupportedDataType(dataType);
}

TJWTransaction* TGDSCommand::GetTransaction() { return GDSTransaction; }

void TGDSCommand::SetTransaction(TJWTransaction* value) {
  auto* transaction = dynamic_cast<TGDSTransaction*>(value);
  if (transaction == GDSTransaction) return;
  if (CursorState != csInactive) FreeStatement();
  GDSTransaction = transaction;
}

void TGDSCommand::SetConnection(TJWConnection* value) {
  auto* connection = dynamic_cast<TGDSConnection*>(value);
  if (connection == GDSConnection && value == Connection) return;
  if (CursorState != csInactive) FreeStatement();
  GDSConnection = connection;
  TJWCommand::SetConnection(value);
}

void TGDSCommand::CreateBatchCommand() {
  const bool existed = BatchCommand != nullptr;
  TJWCommand::CreateBatchCommand();
  if (existed) return;
  // The connection's command class is this one's: a GDS command.
  static_cast<TGDSCommand*>(BatchCommand.get())->BatchOwner = this;
  BatchCommand->SetTransaction(GDSTransaction);
  BatchCommand->AfterExecute = AfterExecute;
}

// ---- Prepare and free ----

void TGDSCommand::Prepare() {
  if (CursorState != csInactive) return;
  CheckConnection();
  CheckTransaction();
  StatementType = 0;
  // A new preparation reads into no area until its reader lays one out.
  SetForwardOnlyRead(false, nullptr);
  if (TrimStr(SQL).empty()) RaiseError("SQL statement cannot be empty");
  TGDS* gds = GDSConnection->GetGDS();
  try {
    ZQNCall::TClientText text = ZQNCall::StringToClientText(SQL, GDSConnection->GetUseUnicode());
    if (PrepareThroughObject(text.c_str(), static_cast<unsigned>(text.Length()))) {
      StatementType = ObjectCursor->GetType();
    } else {
      PrepareHandle(text.c_str());
      char item = isc_info_sql_stmt_type;
      char answer[8] = {};
      CheckResult(gds->isc_dsql_sql_info(StatusVector, &StatementHandle, 1, &item, sizeof answer, answer));
      if (answer[0] != isc_info_sql_stmt_type) RaiseError("SQL information exception");
      const auto* bytes = reinterpret_cast<const Byte*>(answer);
      const int length = ReadLE16(bytes + 1);
      if (length == 2 || length == 4) StatementType = ReadLE16(bytes + 3);
    }
    if (StatementType == ZQNStmtType::GetSegment || StatementType == ZQNStmtType::PutSegment ||
        StatementType == ZQNStmtType::StartTransaction)
      RaiseError("Unsupported SQL type");
    if (StatementHandle != 0 && gds->GetOOApiVersion() >= ooVer4 && gds->GetOOApi() != nullptr) {
      ISC_STATUS result = 0;
      StatementIntf = gds->GetOOApi()->GetStatementInterface(StatusVector, &StatementHandle, result);
      CheckResult(result);
    }
    if (DescribeOnly) UpdateParamDescs(CreateParamsFromSQL, 0);
    TJWCommand::Prepare();
  } catch (...) {
    try {
      FreeStatement();
    } catch (...) {
    }
    throw;
  }
}

bool TGDSCommand::PrepareThroughObject(const char* text, unsigned length) {
  ObjectPrepared = false;
  if (!ObjectRoadAllowed || !ObjectReadPlanned || !IsPlainSelectText(SQL)) return false;
  TOOApi* api = GDSConnection->GetGDS()->GetOOApi();
  IAttachment* attachment = GDSConnection->GetAttachmentIntf();
  ITransaction* transaction = GDSTransaction->GetTransactionIntf();
  if (api == nullptr || !api->HasObjectRoad() || attachment == nullptr || transaction == nullptr) return false;
  FreeObjectCursor();
  ObjectCursor = std::make_unique<TZQNObjectCursor>(*api);
  ISC_STATUS result = 0;
  if (!ObjectCursor->Prepare(attachment, transaction, text, length,
                             static_cast<unsigned>(GDSConnection->GetSQLDialect()), StatusVector, result)) {
    // The errors' texts belong to the cursor's status: raised before it goes.
    try {
      CheckResult(result > 0 ? result : 1);
    } catch (...) {
      FreeObjectCursor();
      ObjectCursor.reset();
      throw;
    }
    FreeObjectCursor();
    ObjectCursor.reset();
    return false;
  }
  if (ObjectCursor->GetType() != ZQNStmtType::Select) {
    // Not a select after all: the statement handle serves it.
    FreeObjectCursor();
    return false;
  }
  ObjectPrepared = true;
  return true;
}

void TGDSCommand::PrepareHandle(const char* text) {
  if (StatementHandle != 0) return;
  TGDS* gds = GDSConnection->GetGDS();
  CheckResult(
      gds->isc_dsql_alloc_statement2(StatusVector, GDSConnection->GetDatabaseHandleCell(), &StatementHandle));
  CheckResult(gds->isc_dsql_prepare(StatusVector, GDSTransaction->GetHandleCell(), &StatementHandle, 0, text,
                                    static_cast<unsigned short>(GDSConnection->GetSQLDialect()), nullptr));
}

void TGDSCommand::RequireHandle() {
  if (StatementHandle != 0 || !ObjectPrepared) return;
  CheckConnection();
  CheckTransaction();
  ZQNCall::TClientText text = ZQNCall::StringToClientText(SQL, GDSConnection->GetUseUnicode());
  try {
    PrepareHandle(text.c_str());
  } catch (...) {
    // A handle allocated but not prepared is dropped again.
    if (StatementHandle != 0) {
      ISC_STATUS vector[ISC_STATUS_LENGTH] = {};
      GDSConnection->GetGDS()->isc_dsql_free_statement(vector, &StatementHandle, DSQL_drop);
      StatementHandle = 0;
    }
    throw;
  }
}

void TGDSCommand::DescribeOutput(TSQLDA& area) {
  if (ObjectPrepared && ObjectCursor) {
    CheckResult(ObjectCursor->Describe(false, area, StatusVector));
    return;
  }
  CheckResult(GDSConnection->GetGDS()->isc_dsql_describe(
      StatusVector, &StatementHandle, static_cast<unsigned short>(GDSConnection->GetSQLDialect()), area.GetXSQLDA()));
}

ISC_STATUS TGDSCommand::StatementInfo(const char* items, short itemsLength, char* buffer, short bufferLength) {
  // The handle's own answer when it ran the execution.
  if (StatementHandle == 0 && ObjectPrepared && ObjectCursor)
    return ObjectCursor->Info(items, static_cast<unsigned>(itemsLength), buffer, static_cast<unsigned>(bufferLength),
                              StatusVector);
  return GDSConnection->GetGDS()->isc_dsql_sql_info(StatusVector, &StatementHandle, itemsLength, items, bufferLength,
                                                    buffer);
}

void TGDSCommand::FreeStatement() {
  // The counts of the last execution live with the statement: read before
  // it goes (they are only information, so a failure leaves them 0).
  if (CountsPending) {
    if (GDSConnection != nullptr && GDSConnection->GetConnected() && !GDSConnection->GetHandlingLostConnection()) {
      try {
        ReadCounts();
      } catch (...) {
        RowsInserted = RowsUpdated = RowsDeleted = RowsAffected = 0;
      }
    }
    CountsPending = false;
  }
  FreeObjectCursor();
  ObjectPrepared = false;
  ObjectExecution = false;
  // The area was laid out for this statement: the next one may differ.
  SetForwardOnlyRead(false, nullptr);
  ISC_STATUS result = 0;
  try {
    if (StatementHandle != 0 && GDSConnection != nullptr && GDSConnection->GetConnected() &&
        !GDSConnection->GetHandlingLostConnection()) {
      ReleaseStatementIntf();
      result = GDSConnection->GetGDS()->isc_dsql_free_statement(StatusVector, &StatementHandle, DSQL_drop);
    }
  } catch (...) {
    StatementHandle = 0;
    StatementType = 0;
    CursorState = csInactive;
    throw;
  }
  StatementHandle = 0;
  StatementType = 0;
  CursorState = csInactive;
  ReleaseStatementIntf();
  if (result != 0 && StatusVector[1] != isc_network_error) CheckResult(result);
}

void TGDSCommand::Unprepare() {
  if (CursorState == csInactive) return;
  FreeStatement();
  TJWCommand::Unprepare();
}

void TGDSCommand::Close() {
  if (CursorState != csInactive) FreeStatement();
}

void TGDSCommand::ReleaseStatementIntf() {
  if (OutputMetadata != nullptr) OutputMetadata->release();
  OutputMetadata = nullptr;
  if (StatementIntf != nullptr) StatementIntf->release();
  StatementIntf = nullptr;
}

IMessageMetadata* TGDSCommand::GetOutputMetadata() {
  if (GDSConnection == nullptr || GDSConnection->GetGDS()->GetOOApiVersion() < ooVer4) return nullptr;
  if (ObjectPrepared && ObjectCursor) return ObjectCursor->GetOutputMetadata();
  if (OutputMetadata == nullptr && StatementIntf != nullptr)
    OutputMetadata = GDSConnection->GetGDS()->GetOOApi()->GetOutputMetadata(StatementIntf);
  return OutputMetadata;
}

// ---- Descriptor areas ----

void TGDSCommand::AllocSQLDAs(int inCount, int outCount) {
  const TXSQLVARType layout = GDSConnection->GetGDS()->GetClientVersion().Version < 70000 ? vtGDS : vtGDS7;
  for (std::unique_ptr<TSQLDA>* area : {&InSQLDA, &OutSQLDA}) {
    if (!*area || (*area)->GetLayout() != layout)
      *area = std::make_unique<TSQLDA>(layout, GDSConnection->GetUseUnicode());
    (*area)->AllocSQLDA(area == &InSQLDA ? inCount : outCount);
  }
}

void TGDSCommand::DescribeInputArea() {
  TGDS* gds = GDSConnection->GetGDS();
  const auto dialect = static_cast<unsigned short>(GDSConnection->GetSQLDialect());
  AllocSQLDAs(0, 0);
  if (ObjectPrepared && ObjectCursor) {
    CheckResult(ObjectCursor->Describe(true, *InSQLDA, StatusVector));
    if (InSQLDA->GetSQLN() < InSQLDA->GetSQLD()) {
      InSQLDA->AllocSQLDA(InSQLDA->GetSQLD());
      CheckResult(ObjectCursor->Describe(true, *InSQLDA, StatusVector));
    }
    return;
  }
  CheckResult(gds->isc_dsql_describe_bind(StatusVector, &StatementHandle, dialect, InSQLDA->GetXSQLDA()));
  if (InSQLDA->GetSQLN() < InSQLDA->GetSQLD()) {
    InSQLDA->AllocSQLDA(InSQLDA->GetSQLD());
    CheckResult(gds->isc_dsql_describe_bind(StatusVector, &StatementHandle, dialect, InSQLDA->GetXSQLDA()));
  }
}

void TGDSCommand::Describe(bool describeInput) {
  TGDS* gds = GDSConnection->GetGDS();
  const auto dialect = static_cast<unsigned short>(GDSConnection->GetSQLDialect());
  if (describeInput) DescribeInputArea();
  if (StatementType != ZQNStmtType::Select) {
    if (!OutSQLDA) AllocSQLDAs(InSQLDA ? InSQLDA->GetSQLN() : 0, 0);
    CheckResult(gds->isc_dsql_describe(StatusVector, &StatementHandle, dialect, OutSQLDA->GetXSQLDA()));
    if (OutSQLDA->GetSQLN() < OutSQLDA->GetSQLD()) {
      OutSQLDA->AllocSQLDA(OutSQLDA->GetSQLD());
      CheckResult(gds->isc_dsql_describe(StatusVector, &StatementHandle, dialect, OutSQLDA->GetXSQLDA()));
    }
  }
}

// ---- Execute ----

void TGDSCommand::InternalExecute() {
  const bool wasPrepared = GetPrepared();
  if (!wasPrepared) Prepare();
  // A new execution: the counts of the last one no longer answer.
  RowsInserted = RowsUpdated = RowsDeleted = RowsAffected = 0;
  CountsPending = false;
  try {
    DescribeParams();
    for (const TParamItem& item : ExecItems) {
      TZQNParamDesc& param = *item.Param;
      // Only blobs and arrays hold objects to store before the execute.
      const TDataType kind = param.GetDataType();
      if (!param.GetIsBound() || (!IsBlobKind(kind) && kind != dtArray)) continue;
      TSharedObject* object = param.GetItemObject(item.ValueRow);
      if (auto* blob = IsBlobKind(kind) ? dynamic_cast<TZQNBlob*>(object) : nullptr) {
        if (!blob->GetWrittenLocally()) blob->SetCached(BlobCache);
        blob->SetStreamed(BlobStreaming);
        blob->SetCached(true);
        if (item.Input && !param.GetItemNull(item.ValueRow)) blob->WriteSegments();
      } else if (auto* array = kind == dtArray ? dynamic_cast<TCustomZQNArray*>(object) : nullptr) {
        // The client writes the new array's ID into the cell the input
        // variable already points at.
        if (item.Input && !param.GetItemNull(item.ValueRow) && array->GetCached()) array->WriteArray();
      }
    }
    // COMMIT or ROLLBACK as SQL ends the transaction through its handle,
    // which releases the transaction's result sets: its object cursors
    // are closed first.
    if (StatementType == ZQNStmtType::Commit || StatementType == ZQNStmtType::Rollback)
      GDSTransaction->CloseObjectCursors();
    // An execution without a result set passes the connection's cancel
    // gate (before the state changes: the gate may end the call).
    std::optional<TGDSConnection::TUncancellable> uncancellable;
    if (StatementType != ZQNStmtType::Select && StatementType != ZQNStmtType::SelectForUpdate)
      uncancellable.emplace(*GDSConnection);
    const TCursorState previous = CursorState;
    CursorState = csExecuting;
    TGDS* gds = GDSConnection->GetGDS();
    const auto dialect = static_cast<unsigned short>(GDSConnection->GetSQLDialect());
    isc_tr_handle* tr = GDSTransaction->GetHandleCell();
    ISC_STATUS result = 0;
    switch (StatementType) {
      case ZQNStmtType::Select:
        CursorTransactionEnds = GDSTransaction->GetEndCount();
        ObjectExecution = OpenObjectCursor(result);
        if (!ObjectExecution) {
          RequireHandle();
          result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(), nullptr);
        }
        break;
      case ZQNStmtType::ExecProcedure:
        result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(),
                                        OutSQLDA->GetXSQLDA());
        break;
      case ZQNStmtType::SelectForUpdate:
        CursorTransactionEnds = GDSTransaction->GetEndCount();
        result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(), nullptr);
        if (result == 0)
          CheckResult(gds->isc_dsql_set_cursor_name(StatusVector, &StatementHandle, CursorName.c_str(), 0));
        break;
      default:
        if (CountedBlock) {
          // The block answers its count of affected rows in the execute's
          // own reply.
          result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(),
                                          BlockCountArea()->GetXSQLDA());
        } else {
          result = gds->isc_dsql_execute(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA());
        }
    }
    uncancellable.reset();
    if (result != 0) {
      CursorState = previous;
    } else {
      CursorState = csExecuted;
      // The counts are asked for when someone needs them (ReadCounts): no
      // second round trip per execution.
      CountsPending = CountsWanted();
      if (CountedBlock) {
        CountsPending = false;
        RowsAffected = BlockCountNull == 0 ? BlockCount : 0;
      }
      if (!wasPrepared) {
        try {
          ReadCounts();
        } catch (...) {
          if (GetPrepared()) FreeStatement();
          throw;
        }
      }
    }
    CheckResult(result);
  } catch (...) {
    if (!wasPrepared) {
      try {
        FreeStatement();
      } catch (...) {
      }
    }
    throw;
  }
  if (!wasPrepared) FreeStatement();
}

// ---- The open cursor ----

bool TGDSCommand::OpenObjectCursor(ISC_STATUS& result) {
  result = 0;
  if (ObjectCursor) ObjectCursor->Close(nullptr);
  if (!ObjectPrepared || !ObjectCursor || !ForwardOnlyRead || ReadArea == nullptr || !InSQLDA) return false;
  IAttachment* attachment = GDSConnection->GetAttachmentIntf();
  ITransaction* transaction = GDSTransaction->GetTransactionIntf();
  if (attachment == nullptr || transaction == nullptr || ObjectCursor->GetAttachment() != attachment) return false;
  if (!ObjectCursor->LayOut(*ReadArea)) return false;
  result = ObjectCursor->Open(transaction, InSQLDA.get(), StatusVector);
  if (result == 0) ObjectCursor->WatchTransaction(GDSTransaction);
  return true;
}

void TGDSCommand::FreeObjectCursor() {
  if (!ObjectCursor) return;
  // The client destroys the objects of an attachment it detaches.
  if (GDSConnection != nullptr && GDSConnection->GetConnected() && !GDSConnection->GetHandlingLostConnection() &&
      GDSConnection->GetAttachmentIntf() == ObjectCursor->GetAttachment())
    ObjectCursor->Free();
  else
    ObjectCursor->Forget();
}

ISC_STATUS TGDSCommand::FetchThroughHandle(TSQLDA& out, unsigned short dialect) {
  return GDSConnection->GetGDS()->isc_dsql_fetch(StatusVector, &StatementHandle, dialect, out.GetXSQLDA());
}

ISC_STATUS TGDSCommand::CloseCursor() {
  if (ObjectCursor && ObjectCursor->IsOpen()) return ObjectCursor->Close(StatusVector);
  if (StatementHandle == 0) return 0;
  // The server closed the cursor with the transaction it was opened in;
  // the client answers a close of it with an error (or with a status
  // whose code is 0) once another transaction runs.
  if (GDSTransaction != nullptr && GDSTransaction->GetEndCount() != CursorTransactionEnds) return 0;
  constexpr unsigned short dsqlClose = 1;
  return GDSConnection->GetGDS()->isc_dsql_free_statement(StatusVector, &StatementHandle, dsqlClose);
}

bool TGDSCommand::CountsWanted() {
  if (!ReadRowsAffected || !GetPrepared()) return false;
  // A cursor read through the object interface ran no request on the
  // handle, whose counts would all be 0: no round trip for them.
  if (HasObjectCursor()) return false;
  switch (StatementType) {
    case ZQNStmtType::DDL:
    case ZQNStmtType::Commit:
    case ZQNStmtType::Rollback:
    case ZQNStmtType::SetGenerator: return false;
    case ZQNStmtType::ExecProcedure: return ParsedSQLType == qtInsertReturning || ParsedSQLType == qtExecuteBlock;
    default: return true;
  }
}

void TGDSCommand::ReadCounts() {
  if (!CountsPending) return;
  CountsPending = false;
  if (!HasStatement()) return;
  char item = isc_info_sql_records;
  char answer[1024] = {};
  CheckResult(StatementInfo(&item, 1, answer, sizeof answer));
  if (answer[0] != isc_info_sql_records) RaiseError("SQL information exception");
  // Sub-items: code byte, 2-byte length, value; walked within the answer.
  const auto* bytes = reinterpret_cast<const Byte*>(answer);
  const int total = std::min(ReadLE16(bytes + 1), static_cast<int>(sizeof answer) - 3);
  int pos = 3;
  while (pos + 3 <= 3 + total && bytes[pos] != static_cast<Byte>(isc_info_end)) {
    const char code = static_cast<char>(bytes[pos]);
    const int len = ReadLE16(bytes + pos + 1);
    if (pos + 3 + len > 3 + total) break;
    const std::int32_t count = len == 4 ? ReadLE32(bytes + pos + 3) : 0;
    if (code == isc_info_req_insert_count) RowsInserted = count;
    else if (code == isc_info_req_update_count) RowsUpdated = count;
    else if (code == isc_info_req_delete_count) RowsDeleted = count;
    else if (code != isc_info_req_select_count) break;
    pos += 3 + len;
  }
  RowsAffected = RowsInserted + RowsUpdated + RowsDeleted;
}

void TGDSCommand::Execute() {
  if (CursorState == csExecuting) return;
  Executing = true;
  try {
    InternalExecute();
  } catch (...) {
    Executing = false;
    if (AfterExecute) AfterExecute(false);
    throw;
  }
  try {
    ReadOutParams();
  } catch (...) {
    Executing = false;
    throw;
  }
  Executing = false;
  Option29 = true;
  if (AfterExecute) AfterExecute(true);
}

void TGDSCommand::BreakExec() {
  if (!Executing || GDSConnection == nullptr) return;
  TGDS* gds = GDSConnection->GetGDS();
  if (gds == nullptr) return;
  const ISC_USHORT mode = gds->GetCancelOperationMode();
  // fb_cancel_operation takes the database handle; the free-statement
  // fallback in the same slot takes the statement handle.
  FB_API_HANDLE* handle = mode == 3 ? GDSConnection->GetDatabaseHandleCell() : &StatementHandle;
  std::memset(CancelStatusVector, 0, sizeof CancelStatusVector);
  const ISC_STATUS result = gds->fb_cancel_operation(CancelStatusVector, handle, mode);
  if (result != 0 && CancelStatusVector[1] != isc_nothing_to_cancel) gds->CheckStatus(CancelStatusVector);
}

void TGDSCommand::CancelRequest(bool bounded) {
  if (GDSConnection == nullptr) return;
  TGDS* gds = GDSConnection->GetGDS();
  if (gds == nullptr || gds->GetCancelOperationMode() != 3) return BreakExec();
  GDSConnection->RaiseCancel(bounded);
}

void TGDSCommand::ClearCancelRequest() {
  if (GDSConnection != nullptr) GDSConnection->ClearCancelRequest();
}

void TGDSCommand::AbortConnection() {
  if (GDSConnection != nullptr) GDSConnection->AbortConnection();
}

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
    try {
      GDSTransaction->RollbackToSavepoint(savepoint);
    } catch (...) {
    }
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
          if (rows <= 1 || ZQNError::IsConnectionLost(e.ISCErrorCode)) throw;
          rows /= 2;
          lastRows = 0;
          if (savepoint.empty()) {
            savepoint = MakeSavepointName();
            GDSTransaction->Savepoint(savepoint);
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
    if (!savepoint.empty()) {
      try {
        GDSTransaction->RollbackToSavepoint(savepoint);
      } catch (...) {
      }
    }
    if (AfterExecute) AfterExecute(false);
    throw;
  }
  RowsAffected = affected;
  RowsProcessed = count;
  if (AfterExecute) AfterExecute(true);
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
    return TextBlobDeclaration(TextBlobCharset(*GDSConnection, wide ? dtWideMemo : dtMemo));
  if (blobPlace && (type == dtBytes || type == dtVarBytes || type == dtExtVarBytes)) return "BLOB";
  int precision = param->GetSize();
  int scale = param->GetScale();
  const bool isInt128 = sqlType == ZQNSQLType::SQL_INT128;
  if (precision == 0 && (type == dtBCD || type == dtFMTBCD || (isInt128 && subType > 0))) {
    precision = isInt128 ? 38 : 18;
    scale = std::abs(var.GetSQLScale());
  }
  return ZQNTypeDecl::GetFieldTypeDeclaration(type, var.GetSQLLen() / std::max(bytesPerChar, 1), precision, scale,
                                              sqlType, subType);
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

// ---- SQL text ----

void TGDSCommand::SetSQL(const std::string& value) {
  UserSQL = value;
  BatchIters = 1;
  BatchOffset = 0;
  const bool saved = CreateParamsFromSQL;
  CreateParamsFromSQL = saved && !NoParamScan;
  try {
    std::string final;
    ParseSQL(final, value, &Params, std::string());
    // A statement prepared for another text goes, with its object cursor
    // and layout: nothing of it may serve the new text.
    if (final != SQL && CursorState != csInactive) FreeStatement();
    SQL = final;
  } catch (...) {
    CreateParamsFromSQL = saved;
    throw;
  }
  CreateParamsFromSQL = saved;
}

void TGDSCommand::ParseSQL(std::string& finalSQL, const std::string& sql, TParamDescs* params,
                           const std::string& renamePrefix) {
  ParsedSQLType = qtUnknown;
  ParamsInfo.Clear();
  const bool create = CreateParamsFromSQL && params != nullptr;
  if (create) params->Clear();
  std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(sql);
  lexer->SkipBlanks = false;
  lexer->SkipComments = false;
  lexer->KeepQuotes = true;
  lexer->UpperKeywords = false;
  lexer->DecimalSeparator = '.';

  std::string out;
  out.reserve(sql.size() + sql.size() / 2);
  std::size_t copied = 0;
  bool first = true;
  bool noParams = false;
  int prevCode = LexEnd;  // previous lexeme that is not a blank or a comment
  int unnamed = 0;
  bool returningMode = false;
  bool returningSeen = false;
  bool afterAs = false;
  std::string pending;
  const bool firebird = GDSConnection == nullptr || !GDSConnection->GetConnected() ||
                        GDSConnection->IsFirebirdServer();
  auto isName = [&](int code) {
    return code == LexIdent || code == LexNumber || (code > 0 && !lexer->Lexem().empty() && lexer->IsAlpha(lexer->Lexem()[0]));
  };
  auto unquoted = [](const std::string& name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return name;
  };
  auto flushPending = [&]() {
    if (create && !pending.empty()) {
      TParamDesc* param = params == &Params ? AddParam() : nullptr;
      if (param == nullptr) {
        std::unique_ptr<TParamDesc> made = GetParamDescClass().Create();
        made->SetOwner(this);
        param = made.get();
        params->Add(std::move(made));
      }
      param->SetName(pending);
      param->SetParamType(pdOutput);
    }
    pending.clear();
  };

  for (;;) {
    const int code = lexer->GetNextCode();
    if (code == LexEnd) break;
    const bool significant = code != LexBlank && code != LexComment;
    if (significant && first) {
      first = false;
      switch (code) {
        case lxSELECT:
        case lxWITH: ParsedSQLType = qtSelect; break;
        case lxINSERT:
          if (ParsedSQLType != qtInsertReturning) ParsedSQLType = qtInsert;
          break;
        case lxUPDATE: ParsedSQLType = qtUpdate; break;
        case lxDELETE: ParsedSQLType = qtDelete; break;
        default: break;
      }
    }
    if (significant) {
      if (code == lxBLOCK && prevCode == lxEXECUTE) ParsedSQLType = qtExecuteBlock;
      if (code == lxPROCEDURE && prevCode == lxEXECUTE) ParsedSQLType = qtCallProc;
      if (code == lxINSERT && prevCode == lxOR && ParsedSQLType == qtUpdate) ParsedSQLType = qtUpdateOrInsert;
      if (code == lxBEGIN || code == lxDECLARE || code == lxALTER || code == lxCREATE || code == lxDROP ||
          code == lxGRANT || code == lxREVOKE)
        noParams = true;
    }
    if ((code == lxColon || code == lxQuestion) && !noParams) {
      const std::size_t marker = static_cast<std::size_t>(lexer->CurrPos() - 1);
      const int next = lexer->GetNextCode();
      std::string name;
      if (isName(next)) {
        name = unquoted(lexer->Lexem());
      } else if (next == LexEnd || next == lxRightBracket || next == lxComma || next == LexBlank ||
                 code == lxQuestion) {
        name = "p" + std::to_string(unnamed++);
        if (next != LexEnd) lexer->Back();
      } else {
        // Not a parameter marker: the text stays as written.
        lexer->Back();
        prevCode = code;
        continue;
      }
      out.append(sql, copied, marker - copied);
      copied = static_cast<std::size_t>(std::max<std::int64_t>(lexer->CurrPos(), 0));
      if (next == LexEnd) copied = sql.size();
      if (params == nullptr) {
        out += renamePrefix + name;
      } else {
        TParamDesc* param = nullptr;
        if (create) {
          if (params == &Params) {
            param = AddParam();
          } else {
            std::unique_ptr<TParamDesc> made = GetParamDescClass().Create();
            made->SetOwner(this);
            param = made.get();
            params->Add(std::move(made));
          }
          param->SetName(name);
        } else if (PositionsOnlyParse && unnamed - 1 >= 0 && unnamed - 1 < params->Count()) {
          param = params->Items(unnamed - 1);
        } else if (ParamsInfo.Count() < params->Count()) {
          param = params->Items(ParamsInfo.Count());
        }
        const int start = static_cast<int>(out.size()) + 1;
        out += '?';
        AddParamPosition(name, start, start + 1, param);
      }
      prevCode = code;
      continue;
    }
    if (returningMode && significant) {
      if (code == lxComma) {
        flushPending();
        afterAs = false;
      } else if (code == lxAS) {
        afterAs = true;
      } else if (isName(code)) {
        const std::string name = unquoted(lexer->Lexem());
        if (pending.empty() || afterAs)
          pending = "RET_" + name;
        else
          pending += "_" + name;
        afterAs = false;
      }
    }
    if (code == lxRETURNING && !noParams && !returningSeen && firebird) {
      returningSeen = true;
      returningMode = true;
      ParsedSQLType = qtInsertReturning;
    }
    if (significant) prevCode = code;
  }
  if (returningMode) flushPending();
  if (copied < sql.size()) out.append(sql, copied, std::string::npos);
  finalSQL = out;
}

// ---- Parameter description ----

int TGDSCommand::UpdateParamDescs(bool create, int outOffset) {
  Describe(create);
  int inCount = outOffset;
  if (create) {
    inCount = InSQLDA->GetSQLD();
    for (int i = 0; i < inCount; ++i) {
      TZQNParamDesc* param = nullptr;
      if (i < Params.Count()) {
        param = ParamAt(i);
      } else {
        param = static_cast<TZQNParamDesc*>(AddParam());
        param->SetParamType(pdInput);
      }
      DescribeParam(param->GetName(), *param, InSQLDA->Vars(i));
    }
  }
  int result = 0;
  int outCount = 0;
  if (StatementType == ZQNStmtType::Select) {
    result = OutSQLDA ? OutSQLDA->GetSQLD() : 0;
  } else {
    outCount = OutSQLDA->GetSQLD();
    for (int j = 0; j < outCount; ++j) {
      TZQNParamDesc* param = nullptr;
      if (inCount + j < Params.Count()) {
        param = ParamAt(inCount + j);
        if (!create && param->GetDataType() != dtUnknown) continue;
      } else {
        param = static_cast<TZQNParamDesc*>(AddParam());
        param->SetParamType(pdOutput);
      }
      DescribeParam(param->GetName(), *param, OutSQLDA->Vars(j));
    }
  }
  if (create || StatementType == ZQNStmtType::Select)
    while (Params.Count() > inCount + outCount) Params.Delete(Params.Count() - 1);
  return result;
}

TDataType TGDSCommand::DescribeNumeric(TDataType plain, int sqlScale, int subType) {
  if (sqlScale == 0 && !(GDSConnection->GetSimpleNumericMap() && subType != 0)) return plain;
  if (sqlScale >= -4 && (GDSConnection->NumericsAsBCD || NumericsAsBCD)) return dtBCD;
  if (GDSConnection->GetSQLDialect() == 1) return dtFloat;
  if (GDSConnection->NumericsAsFMTBCD || NumericsAsFMTBCD) return dtFMTBCD;
  return dtFloat;
}

void TGDSCommand::DescribeParam(const std::string& name, TZQNParamDesc& param, TSQLVARAccessor& var) {
  using namespace ZQNSQLType;
  param.SetName(name.empty() ? var.GetAliasName() : name);
  param.SetScale(0);
  param.SetPrecision(0);
  param.SetSize(0);
  const int sqlType = var.GetSQLType();
  const int subType = var.GetSQLSubType();
  param.DBType = ZQNDataTypeMap::SQLTypeToDBType(sqlType, subType);
  switch (sqlType) {
    case SQL_TEXT:
    case SQL_VARYING: {
      param.SetSize(var.GetSQLLen());
      const int charset = subType & 0xFF;
      if (charset == 1) {
        if (sqlType == SQL_TEXT) {
          param.SetSubDataType(param.GetDataType());
          param.SetDataType(dtBytes);
        } else {
          param.SetDataType(dtVarBytes);
        }
      } else if (GDSConnection->GetUseUnicode()) {
        const int bpc = std::max(1, GDSConnection->GetCharsetBytesPerChar(charset, var.GetRelName()));
        param.SetSize(var.GetSQLLen() / bpc);
        param.SetDataType(sqlType == SQL_TEXT ? dtFixedWideString : dtWideString);
        var.SetSQLLen(param.GetSize() * bpc);
      } else {
        param.SetDataType(sqlType == SQL_TEXT ? dtFixedString : dtString);
      }
      break;
    }
    case SQL_DOUBLE:
      param.SetDataType(dtFloat);
      param.SetSubDataType(dtFloat);
      break;
    case SQL_FLOAT:
      param.SetDataType(dtFloat);
      param.SetSubDataType(dtSingle);
      break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      const TDataType plain = sqlType == SQL_SHORT ? dtInt16 : sqlType == SQL_LONG ? dtInt32 : dtInt64;
      param.SetPrecision(sqlType == SQL_SHORT ? 5 : sqlType == SQL_LONG ? 10 : 20);
      param.SetScale(std::abs(var.GetSQLScale()));
      param.SetDataType(DescribeNumeric(plain, var.GetSQLScale(), subType));
      break;
    }
    case SQL_TYPE_DATE: param.SetDataType(dtDate); break;
    case SQL_TYPE_TIME: param.SetDataType(dtTime); break;
    case SQL_TIMESTAMP: param.SetDataType(dtDateTime); break;
    case SQL_BLOB:
    case SQL_QUAD:
      if (subType == 1 && GDSConnection->GetEnableMemos()) {
        const int dbCharset = GDSConnection->GetDBCharsetID();
        const bool unicodeCharset =
            dbCharset == 3 || dbCharset == 4 || dbCharset == 0 ||
            (dbCharset == 59 && GDSConnection->GetGDS()->GetClientVersion().Version > 70000);
        param.SetDataType(GDSConnection->GetUseUnicode() && unicodeCharset ? dtWideMemo : dtMemo);
      } else {
        param.SetDataType(dtBlob);
      }
      break;
    case SQL_ARRAY: param.SetDataType(dtArray); break;
    case SQL_IB_BOOLEAN:
    case SQL_BOOLEAN:
      param.SetDataType(dtBool);
      param.SetSubDataType(dtBool);
      break;
    case SQL_TIMESTAMP_TZ:
    case SQL_TIMESTAMP_TZ_EX:
      param.SetSize(var.GetSQLLen());
      if (GDSConnection->GetUseTimeZoneTypes()) {
        param.SetDataType(dtTimeStampTZ);
      } else {
        param.SetDataType(dtDateTime);
        param.SetSubDataType(sqlType == SQL_TIMESTAMP_TZ ? dtTimeStampTZ : dtTimeStampTZEx);
      }
      break;
    case SQL_TIME_TZ:
    case SQL_TIME_TZ_EX:
      param.SetSize(var.GetSQLLen());
      if (GDSConnection->GetUseTimeZoneTypes()) {
        param.SetDataType(dtTimeTZ);
      } else {
        param.SetDataType(dtTime);
        param.SetSubDataType(sqlType == SQL_TIME_TZ ? dtTimeTZ : dtTimeTZEx);
      }
      break;
    case SQL_INT128:
    case SQL_DEC16:
    case SQL_DEC34:
      param.SetScale(std::abs(var.GetSQLScale()));
      if (GDSConnection->NumericsAsFMTBCD || NumericsAsFMTBCD) {
        param.SetDataType(dtFMTBCD);
        param.SetPrecision(16);
      } else {
        param.SetDataType(dtFloat);
        param.SetPrecision(8);
      }
      break;
    default: break;
  }
}

// ---- Parameter values ----

void TGDSCommand::ParamItems(std::vector<TParamItem>& items) {
  items.clear();
  TGDSCommand* owner = BatchOwner;
  if (owner != nullptr && owner->GetBatchCommand() == this && owner->GetParamsInfo().Count() > 0) {
    TRNParamsInfo& positions = owner->GetParamsInfo();
    const int p = positions.Count();
    items.reserve(static_cast<std::size_t>(p) * static_cast<std::size_t>(std::max(BatchIters, 1)));
    // The positions' items of the first row, then the same for every
    // further row of the block.
    for (int i = 0; i < p && BatchIters > 0; ++i) {
      auto* param = static_cast<TZQNParamDesc*>(positions.GetItem(i)->ParamRef);
      if (param == nullptr) continue;
      items.push_back({param, IsInputDirection(param->GetParamType()), BatchOffset, 0});
    }
    const std::size_t perRow = items.size();
    for (int row = 1; row < BatchIters; ++row)
      for (std::size_t k = 0; k < perRow; ++k) {
        TParamItem item = items[k];
        item.ValueRow = row + BatchOffset;
        item.BufferRow = row;
        items.push_back(item);
      }
    return;
  }
  items.reserve(static_cast<std::size_t>(Params.Count()));
  for (int i = 0; i < Params.Count(); ++i) {
    TZQNParamDesc* param = ParamAt(i);
    items.push_back({param, IsInputDirection(param->GetParamType()), param->GetArraySize() > 1 ? BatchOffset : 0, 0});
  }
}

void TGDSCommand::DescribeParams() {
  std::vector<TParamItem>& items = ExecItems;
  ParamItems(items);
  int inCount = 0;
  int unbound = 0;
  bool needDescribe = false;
  // Read from the connection for the first output item only: inputs never
  // need it.
  int maxString = -1;
  for (const TParamItem& item : items) {
    const TZQNParamDesc& param = *item.Param;
    if (item.Input) {
      ++inCount;
      if (!param.GetIsBound()) ++unbound;
      continue;
    }
    if (maxString < 0) maxString = TParamDesc::GetMaxStringSize(GDSConnection);
    const TDataType t = param.GetDataType();
    if (t == dtUnknown || (IsStringKind(t) && (param.GetSize() == 0 || param.GetSize() == maxString)) ||
        (t == dtFMTBCD && param.GetScale() == 0))
      needDescribe = true;
  }
  const int outCount = static_cast<int>(items.size()) - inCount;
  // Output parameters that need not match the statement's outputs take
  // their area from its description (UpdateParamDescs adds a parameter for
  // each output they leave over).
  if (FitOutputArea && outCount > 0 && StatementType == ZQNStmtType::ExecProcedure) needDescribe = true;
  AllocSQLDAs(inCount - unbound, outCount);
  if (needDescribe) UpdateParamDescs(false, inCount);

  // Bound input items take the input variables in order and output items
  // the output variables: no item ever indexes past its area.
  int inVar = 0;
  int outVar = 0;
  // The description may have added output parameters to the list.
  if (needDescribe) ParamItems(items);
  static const Variant nullValue = Variant::Null();
  for (const TParamItem& item : items) {
    TZQNParamDesc& param = *item.Param;
    if (!param.GetIsBound()) continue;
    TSQLDA& area = item.Input ? *InSQLDA : *OutSQLDA;
    const int index = item.Input ? inVar++ : outVar++;
    if (index >= area.VarCount())
      RaiseError(FormatStr("The statement has no place for parameter %s", param.GetName().c_str()));
    TSQLVARAccessor& var = area.Vars(index);
    // An input's buffer holds every row of the block: its first row's item
    // sizes it (a later row's call would find it fitting).
    if (!item.Input || item.BufferRow == 0) param.AllocParamBuffer(BatchIters, var);
    bool isNull = param.GetItemNull(item.ValueRow);
    const Variant& value = param.GetArraySize() > 1 || param.GetDataType() != dtUnknown || !isNull
                               ? *param.GetItemPtr(item.ValueRow)
                               : nullValue;
    if (!isNull && IsEmptyText(value) &&
        ((param.DBType >= zqnBoolean && param.DBType <= zqnTimeStamp) ||
         (param.DBType >= zqnInt128 && param.DBType <= zqnDecFloat34)))
      isNull = true;
    param.SetItemIndicator(item.BufferRow, isNull);
    void* data = param.GetItemDataPtr(item.BufferRow);
    void* address = data;
    if (item.Input && isNull) {
      if (IsStringKind(param.GetDataType()) || param.GetDataType() == dtGuid) var.SetSQLLen(0);
    } else {
      address = WriteParamValue(param, value, data, var);
    }
    var.SetSQLInd(param.GetItemIndicatorPtr(item.BufferRow));
    var.SetSQLPrecision(0);
    SetVarType(param, var, item.Input, isNull);
    var.SetSQLData(address);
  }
}

void TGDSCommand::SetVarType(TZQNParamDesc& param, TSQLVARAccessor& var, bool input, bool isNull) {
  auto set = [&](int type, int len = -1, int scale = std::numeric_limits<int>::min()) {
    var.SetSQLType(type);
    if (len >= 0) var.SetSQLLen(len);
    if (scale != std::numeric_limits<int>::min()) var.SetSQLScale(scale);
  };
  switch (param.GetTimeZoneKind()) {
    case dtTimeTZ: set(32757, 8); return;
    case dtTimeStampTZ: set(32755, 12); return;
    case dtTimeTZEx: set(32751, 8); return;
    case dtTimeStampTZEx: set(32749, 12); return;
    default: break;
  }
  if (param.DBType == zqnInt128) return set(32753, 16);
  if (param.DBType == zqnDecFloat16) return set(32761, 8);
  if (param.DBType == zqnDecFloat34) return set(32763, 16);
  switch (param.GetDataType()) {
    case dtUnknown:
      if (input && isNull) return set(453);
      throw Exception(FormatStr("Unknown data type of parameter %s", param.GetName().c_str()));
    case dtString: return set(input ? 453 : 449);
    case dtFixedString:
    case dtBytes:
    case dtFixedWideString:
    case dtGuid: return set(453);
    case dtWideString: return set(param.GetParamType() == pdOutput ? 449 : 453);
    case dtVarBytes: return set(449);
    case dtInt8:
    case dtInt16:
    case dtUInt8: return set(501, 2, 0);
    case dtInt32:
    case dtUInt16: return set(497, 4, 0);
    case dtInt64:
    case dtUInt32:
    case dtUInt64: return set(581, 8, 0);
    case dtSingle: return set(483, 4, 0);
    case dtFloat: return set(481, 8, 0);
    case dtCurrency:
    case dtBCD: return set(581, 8, -4);
    case dtFMTBCD:
      if (var.GetSQLType() == ZQNSQLType::SQL_VARYING || var.GetSQLType() == ZQNSQLType::SQL_TEXT)
        return set(input ? 453 : 449);  // WriteParamValue chose text
      return set(581, 8);
    case dtDate: return set(GDSConnection->GetSQLDialect() < 3 ? 511 : 571, GDSConnection->GetSQLDialect() < 3 ? 8 : 4);
    case dtTime: return set(GDSConnection->GetSQLDialect() < 3 ? 511 : 561, GDSConnection->GetSQLDialect() < 3 ? 8 : 4);
    case dtDateTime:
    case dtSQLTimeStamp: return set(511, 8);
    case dtBool: {
      const std::int64_t client = GDSConnection->GetGDS()->GetClientVersion().Version;
      if (client >= 70000) return set(591, 2, 0);
      if (GDSConnection->IsFirebirdServer() && client >= 30000 &&
          (param.GetSubDataType() == dtBool || param.GetSubDataType() == 0))
        return set(32765, 1, 0);
      return set(501, 2, 0);
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return set(521, 8, 0);
    case dtArray: return set(541, 8);
    default: return;
  }
}

void TGDSCommand::WriteTextValue(TZQNParamDesc& param, const std::string& utf8, void* data, TSQLVARAccessor& var) {
  if (utf8.size() > static_cast<std::size_t>(param.GetItemSize()) || utf8.size() > 65535)
    RaiseError(FormatStr("Value of parameter %s is longer than the parameter's size", param.GetName().c_str()));
  if (!utf8.empty()) std::memcpy(data, utf8.data(), utf8.size());
  var.SetSQLLen(static_cast<int>(utf8.size()));
}

void TGDSCommand::WriteBcdValue(TZQNParamDesc& param, const Variant& value, void* data, TSQLVARAccessor& var) {
  TBcd bcd = ValueAsBcd(value);
  std::int64_t unscaled = 0;
  bool fits = BcdSignificantDigits(bcd) < 19 && BcdUnscaledInt64(bcd, unscaled);
  // More digits than 18 only through its fraction: the fraction is rounded
  // (half away from zero) to the places that fit, as the server rounds a
  // value with more places than its column keeps; 18 digits hold every
  // place an exact column of Firebird 3 can declare beside that integer
  // part.
  const int integerDigits = fits ? 0 : BcdPrecision(bcd);
  if (!fits && integerDigits <= 18 && bcd.Places() > 18 - integerDigits) {
    const int places = 18 - integerDigits;
    TBcd rounded;
    if (NormalizeBcd(bcd, rounded, 19, places)) {
      bcd = rounded;
      fits = BcdSignificantDigits(bcd) < 19 && BcdUnscaledInt64(bcd, unscaled);
    }
  }
  if (fits) {
    var.SetSQLScale(-bcd.Places());
    std::memcpy(data, &unscaled, sizeof unscaled);
    var.SetSQLLen(8);
    var.SetSQLType(581);
    return;
  }
  if (!IsFirebird4OrLater()) {
    // A value out of the parameter's range, as the server reports an
    // arithmetic overflow (SQLCODE -802, isc_arith_except).
    std::string label = param.GetName();
    if (label.empty()) {
      for (int k = 0; k < GetParams().GetCount(); ++k)
        if (GetParams().Items(k) == &param) label = std::to_string(k + 1);
    }
    throw EZQNError(-802, 335544321, "Numeric value of parameter " + label + " does not fit into 18 digits",
                    "arithmetic exception, numeric overflow, or string truncation", "22003");
  }
  // Firebird 4 and later read more than 18 digits from text.
  var.SetSQLType(453);
  WriteTextValue(param, BcdToStr(bcd), data, var);
}

void TGDSCommand::WriteTimeValue(TZQNParamDesc& param, const Variant& value, void* data) {
  const TDateTime dt = ValueAsDateTime(value);
  if (param.GetTimeZoneKind() != 0) {
    TZQNTimeStampTZ encoder(GDSConnection, param.GetTimeZoneKind());
    encoder.SetDateTime(dt);
    if (encoder.IsNull()) RaiseError(FormatStr("Time zone value of parameter %s cannot be encoded", param.GetName().c_str()));
    std::memcpy(data, encoder.GetValuePtr(), static_cast<std::size_t>(encoder.GetValueSize()));
    return;
  }
  if (GDSConnection->GetSQLDialect() < 3)
    ZQNShared::DateTimeToISCTimeStamp(dt, *static_cast<ISC_TIMESTAMP*>(data));
  else
    ZQNShared::DateTimeToISCTime(dt, *static_cast<ISC_TIME*>(data));
}

void TGDSCommand::WriteTimeStampValue(TZQNParamDesc& param, const Variant& value, void* data) {
  if (param.GetTimeZoneKind() != 0) {
    WriteTimeValue(param, value, data);
    return;
  }
  // A plain SQL timestamp goes straight into the client's form.
  if (value.VarType() == JWTimeStamp::VarSQLTimeStamp() &&
      ZQNShared::PlainSQLTimeStampToISCTimeStamp(JWTimeStamp::VarToSQLTimeStamp(value),
                                                 *static_cast<ISC_TIMESTAMP*>(data)))
    return;
  ZQNShared::DateTimeToISCTimeStamp(ValueAsDateTime(value), *static_cast<ISC_TIMESTAMP*>(data));
}

void* TGDSCommand::WriteParamValue(TZQNParamDesc& param, const Variant& value, void* data, TSQLVARAccessor& var) {
  const bool input = IsInputDirection(param.GetParamType());
  const bool useUnicode = GDSConnection->GetUseUnicode();
  const int bpc = std::max<int>(1, GDSConnection->GetCharLength());
  const TDataType type = param.GetDataType();

  if (param.GetTimeZoneKind() != 0) {
    if (auto* obj = dynamic_cast<TZQNTimeStampTZ*>(ObjectOf(value))) {
      if (!obj->IsNull()) return obj->GetValuePtr();
      return input ? nullptr : data;
    }
  }
  if (input && (type == dtGuid || param.GetSubDataType() == dtGuid)) {
    std::string text = value.AsString();
    if (!text.empty() && text[0] == '{') text = text.substr(1, 36);
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    auto* bytes = static_cast<Byte*>(data);
    std::memset(bytes, 0, 16);
    for (int i = 0; i < 16 && 2 * i + 1 < static_cast<int>(text.size()); ++i) {
      const int hi = ::HexText::Value(text[static_cast<std::size_t>(2 * i)]);
      const int lo = ::HexText::Value(text[static_cast<std::size_t>(2 * i + 1)]);
      if (hi < 0 || lo < 0) break;
      bytes[i] = static_cast<Byte>(hi * 16 + lo);
    }
    var.SetSQLLen(16);
    return data;
  }
  switch (type) {
    case dtString:
    case dtFixedString:
      // An output's size counts characters, and the server sends each in
      // up to bpc bytes of the connection's character set, Use Unicode or
      // not (AllocParamBuffer makes room for them).
      if (!input) {
        if (param.GetSize() > 0) var.SetSQLLen(param.GetSize() * bpc);
      } else if (const std::string* text = value.StrRef()) {
        WriteTextValue(param, *text, data, var);
      } else {
        WriteTextValue(param, value.AsString(), data, var);
      }
      return data;
    case dtWideString:
    case dtFixedWideString:
    case dtGuid:
      if (!input) {
        if (param.GetSize() > 0) var.SetSQLLen(useUnicode || type != dtGuid ? param.GetSize() * bpc : param.GetSize());
      } else {
        if (const std::string* text = value.StrRef())
          WriteTextValue(param, *text, data, var);
        else
          WriteTextValue(param, QsFunctions::Utf8Encode(value.AsWideString()), data, var);
      }
      return data;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtBool:
      if (input) {
        auto* bytes = static_cast<Byte*>(data);
        if (type == dtBool || value.VarType() == varBoolean) {
          bytes[0] = value.AsBoolean() ? 1 : 0;
          bytes[1] = 0;
        } else {
          const auto v = static_cast<std::int16_t>(value.AsInteger());
          std::memcpy(data, &v, sizeof v);
        }
      }
      return data;
    case dtInt32:
    case dtUInt16:
      if (input) {
        const std::int32_t v = value.AsInteger();
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtInt64:
    case dtUInt32:
    case dtUInt64:
      if (input) {
        const std::int64_t v = value.AsInt64();
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtSingle:
      if (input) {
        const float v = static_cast<float>(value.AsDouble());
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtFloat:
    case dtFMTBCD:
      if (param.DBType == zqnInt128 || param.DBType == zqnDecFloat16 || param.DBType == zqnDecFloat34) {
        if (input) {
          const std::string text = type == dtFloat ? FloatToStr(value.AsDouble()) : BcdToStr(ValueAsBcd(value));
          TOOApi* api = GDSConnection->GetGDS()->GetOOApi();
          if (api == nullptr) RaiseError(RNConsts::sunknowndatatype);
          if (param.DBType == zqnInt128)
            api->StringToInt128(-param.GetScale(), text, data);
          else
            api->StringToDecFloat(param.DBType == zqnDecFloat16 ? TOOApi::SQL_DEC16 : TOOApi::SQL_DEC34, text, data);
        }
        return data;
      }
      if (type == dtFloat) {
        if (input) {
          const double v = value.AsDouble();
          std::memcpy(data, &v, sizeof v);
        }
        return data;
      }
      if (!input) {
        if (IsFirebird4OrLater()) {
          var.SetSQLType(449);
          var.SetSQLLen(std::min(1024 * (useUnicode ? bpc : 1), param.GetItemSize() - 2));
        } else if (param.GetScale() != 0) {
          var.SetSQLScale(-param.GetScale());
          var.SetSQLPrecision(param.GetPrecision());
        } else {
          param.SetScale(-var.GetSQLScale());
          param.SetPrecision(var.GetSQLPrecision());
        }
        return data;
      }
      WriteBcdValue(param, value, data, var);
      return data;
    case dtCurrency:
    case dtBCD:
      if (input) {
        const std::int64_t v = value.AsCurrency().Raw;
        std::memcpy(data, &v, sizeof v);
      }
      return data;
    case dtDate:
      if (input) {
        const TDateTime dt = ValueAsDateTime(value);
        if (GDSConnection->GetSQLDialect() < 3)
          ZQNShared::DateTimeToISCTimeStamp(dt, *static_cast<ISC_TIMESTAMP*>(data));
        else
          ZQNShared::DateTimeToISCDate(dt, *static_cast<ISC_DATE*>(data));
      }
      return data;
    case dtTime:
      if (input) WriteTimeValue(param, value, data);
      return data;
    case dtDateTime:
    case dtSQLTimeStamp:
      if (input) WriteTimeStampValue(param, value, data);
      return data;
    case dtBytes:
    case dtVarBytes: {
      if (!input) {
        if (param.GetSize() > 0) var.SetSQLLen(param.GetSize());
        return data;
      }
      std::size_t count = 0;
      const Byte* bytes = value.IsStr() ? reinterpret_cast<const Byte*>(value.StrRef()->data())
                                        : TZQNParamDesc::GetBytesPtr(value, count);
      if (value.IsStr()) count = value.StrRef()->size();
      std::size_t n = param.GetSize() > 0 ? std::min<std::size_t>(count, static_cast<std::size_t>(param.GetSize())) : 0;
      n = std::min<std::size_t>(n, static_cast<std::size_t>(param.GetItemSize() - 2));
      var.SetSQLLen(static_cast<int>(n));
      auto* target = static_cast<Byte*>(data);
      if (type == dtVarBytes) {
        const auto len = static_cast<std::uint16_t>(n);
        std::memcpy(target, &len, 2);
        target += 2;
      }
      if (n > 0) std::memcpy(target, bytes, n);
      return data;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = dynamic_cast<TZQNBlob*>(ObjectOf(value));
      if (blob == nullptr) {
        if (input) RaiseError(FormatStr("Parameter %s holds no blob object", param.GetName().c_str()));
        // The client writes the returned ID into the parameter's own row;
        // ReadOutValue makes the blob from it.
        return data;
      }
      if (input) {
        blob->SetConnection(GDSConnection);
        blob->SetTransaction(GDSTransaction);
        blob->SetStreamed(BlobStreaming);
        // Text travels as a text blob in its character set, which the
        // server converts to the target column's (a VARCHAR or CHAR
        // column included); a blob without one would be taken byte by
        // byte as binary data.
        if (type != dtBlob) blob->SetTextContent(TextBlobCharset(*GDSConnection, type));
      }
      var.SetSQLSubType(blob->GetSubType());
      return blob->GetIDPtr();
    }
    case dtArray: {
      auto* array = dynamic_cast<TCustomZQNArray*>(ObjectOf(value));
      if (array == nullptr) {
        if (input) RaiseError(FormatStr("Parameter %s holds no array object", param.GetName().c_str()));
        return data;
      }
      if (input) {
        array->SetConnection(GDSConnection);
        array->SetTransaction(GDSTransaction);
      }
      var.SetSQLScale(array->GetScale());
      return TZQNArrayUtils::GetArrayIDPtr(*array);
    }
    default: return data;
  }
}

void TGDSCommand::ReadOutParams() {
  // No output variable: no item has anything to read.
  if (!OutSQLDA || OutSQLDA->GetXSQLDA() == nullptr || OutSQLDA->VarCount() == 0) return;
  int outVar = 0;
  ParamItems(ExecItems);
  for (const TParamItem& item : ExecItems) {
    if (item.Input || !item.Param->GetIsBound()) continue;
    if (outVar >= OutSQLDA->VarCount()) break;
    // A parameter after the statement's last output (prFitOutputArea)
    // got no value: it reads NULL.
    const bool returned = outVar < OutSQLDA->GetSQLD();
    TSQLVARAccessor& var = OutSQLDA->Vars(outVar++);
    TZQNParamDesc& param = *item.Param;
    const bool isNull = !returned || *param.GetItemIndicatorPtr(item.BufferRow) == -1;
    if (param.GetArraySize() > 1) {
      if (isNull) param.SetItemNull(item.ValueRow, true);
    } else {
      param.SetNullFlag(isNull);
    }
    if (isNull) continue;
    ReadOutValue(param, item.ValueRow, var, static_cast<const Byte*>(var.GetSQLData()));
  }
}

void TGDSCommand::ReadOutValue(TZQNParamDesc& param, int row, TSQLVARAccessor& var, const Byte* data) {
  using namespace ZQNSQLType;
  const TDataType type = param.GetDataType();
  Variant* target = param.GetItemPtr(row);
  Variant value = *target;
  bool numericText = false;
  const int sqlType = var.GetSQLType();
  switch (sqlType) {
    case SQL_TEXT:
    case SQL_VARYING: {
      const char* text = reinterpret_cast<const char*>(data);
      int length = var.GetSQLLen();
      if (sqlType == SQL_VARYING) {
        length = std::min(ReadLE16(data), param.GetItemSize() - 2);
        text += 2;
      }
      std::string bytes(text, static_cast<std::size_t>(std::max(length, 0)));
      if (sqlType == SQL_TEXT) {
        // A CHAR(n) value in a multi-byte character set arrives padded to
        // n times the character width: keep n characters.
        const int charset = var.GetSQLSubType() & 0xFF;
        if (charset < ZQNCall::CharsetCount)
          bytes.resize(static_cast<std::size_t>(ZQNCall::FixedCharByteLength(
              bytes.data(), static_cast<int>(bytes.size()), charset, ZQNCall::GDSCharsets[charset].BytesPerChar)));
      }
      if ((type == dtFixedString || type == dtFixedWideString) && TrimFixedChar) {
        const std::size_t end = bytes.find_last_not_of(' ');
        bytes.erase(end == std::string::npos ? 0 : end + 1);
      }
      const bool octets = (var.GetSQLSubType() & 0xFF) == 1;
      if (type == dtGuid || param.GetSubDataType() == dtGuid) {
        if (bytes.size() >= 16) {
          TGUID g;
          std::memcpy(&g, bytes.data(), 16);
          value = Variant(GUIDToString(g));
        } else {
          value = Variant(bytes);
        }
      } else if (!octets || !(type == dtBytes || type == dtVarBytes || type == dtExtVarBytes)) {
        if (type == dtString || type == dtFixedString || type == dtFMTBCD || type == dtFloat || !GDSConnection->GetUseUnicode() ||
            octets)
          value = Variant(bytes);
        else
          value = Variant(QsFunctions::Utf8Decode(bytes));
        if (octets && (type == dtBytes || type == dtVarBytes)) value = Variant::FromBytes(bytes.data(), bytes.size());
      } else {
        value = Variant::FromBytes(bytes.data(), bytes.size());
      }
      numericText = true;
      break;
    }
    case SQL_DOUBLE: {
      double v;
      std::memcpy(&v, data, sizeof v);
      value = Variant(v);
      break;
    }
    case SQL_FLOAT: {
      float v;
      std::memcpy(&v, data, sizeof v);
      value = Variant(v);
      break;
    }
    case SQL_LONG: {
      std::int32_t v;
      std::memcpy(&v, data, sizeof v);
      if (type == dtInt32) value = Variant(v);
      else if (type == dtUInt16) value = Variant(static_cast<std::uint16_t>(v));
      break;
    }
    case SQL_SHORT: {
      std::int16_t v;
      std::memcpy(&v, data, sizeof v);
      if (type == dtInt8) value = Variant(static_cast<std::int8_t>(data[0]));
      else if (type == dtInt16) value = Variant(v);
      else if (type == dtUInt8) value = Variant(static_cast<std::uint8_t>(data[0]));
      else if (type == dtBool) value = Variant(data[0] != 0);
      break;
    }
    case SQL_TIMESTAMP:
      value = Variant::FromDate(ZQNShared::ISCTimeStampToDateTime(*reinterpret_cast<const ISC_TIMESTAMP*>(data)));
      break;
    case SQL_TYPE_TIME:
      value = Variant::FromDate(ZQNShared::ISCTimeToDateTime(*reinterpret_cast<const ISC_TIME*>(data)));
      break;
    case SQL_TYPE_DATE:
      value = Variant::FromDate(ZQNShared::ISCDateToDateTime(*reinterpret_cast<const ISC_DATE*>(data)));
      break;
    case SQL_INT64: {
      std::int64_t v;
      std::memcpy(&v, data, sizeof v);
      switch (type) {
        case dtInt64: value = Variant(static_cast<long long>(v)); break;
        case dtUInt32: value = Variant(static_cast<std::uint32_t>(v)); break;
        case dtUInt64: value = Variant(static_cast<unsigned long long>(v)); break;
        case dtCurrency:
        case dtBCD: value = Variant(Currency::FromRaw(v)); break;
        case dtFMTBCD: {
          TBcd bcd;
          ZQNShared::ScaledInt64ToBcd(v, -var.GetSQLScale(), bcd);
          value = Variant::FromBcd(bcd);
          break;
        }
        default: break;
      }
      break;
    }
    case SQL_IB_BOOLEAN:
    case SQL_BOOLEAN: value = Variant(data[0] != 0); break;
    case SQL_TIMESTAMP_TZ_EX:
    case SQL_TIME_TZ_EX:
    case SQL_TIMESTAMP_TZ:
    case SQL_TIME_TZ: {
      auto* obj = dynamic_cast<TZQNTimeStampTZ*>(ObjectOf(value));
      if (obj == nullptr) {
        // The parameter's reference keeps the value; the holder's goes
        // with it, also when the parameter refuses it.
        const RefPtr<TSharedObject> created = param.NewValueObject();
        param.SetItemObject(param.GetArraySize() > 1 ? row : 0, created.Get());
        obj = static_cast<TZQNTimeStampTZ*>(created.Get());
      }
      if (obj->IsNull()) obj->AllocBuffer();
      std::memcpy(obj->GetValuePtr(), data, static_cast<std::size_t>(obj->GetValueSize()));
      return;
    }
    case SQL_INT128:
    case SQL_DEC16:
    case SQL_DEC34: numericText = true; break;
    default: break;
  }
  if (numericText) {
    std::string text;
    bool haveText = false;
    TOOApi* api = GDSConnection->GetGDS()->GetOOApi();
    // The value's SQL type decides, not its database type: a NUMERIC of
    // 19 to 38 digits arrives as a 16-byte INT128 and is read whole.
    if (sqlType == SQL_INT128 && api != nullptr) {
      text = api->Int128ToString(data, var.GetSQLScale());
      haveText = true;
    } else if ((sqlType == SQL_DEC16 || sqlType == SQL_DEC34) && api != nullptr) {
      text = api->DecFloatToString(data, sqlType);
      haveText = true;
    } else if (IsFirebird4OrLater() && type == dtFMTBCD && value.IsStr()) {
      text = value.AsString();
      haveText = true;
    }
    if (haveText) {
      text = TrimStr(text);
      if (type == dtFloat) value = Variant(StrToFloat(text));
      else if (type == dtFMTBCD) value = Variant::FromBcd(StrToBcd(text));
    }
  }
  if (IsBlobKind(type) && (sqlType == SQL_BLOB || sqlType == SQL_QUAD)) {
    auto* blob = dynamic_cast<TZQNBlob*>(ObjectOf(value));
    if (blob == nullptr) {
      const RefPtr<TSharedObject> created = param.NewValueObject();
      blob = static_cast<TZQNBlob*>(created.Get());
      blob->SetID(*reinterpret_cast<const ISC_QUAD*>(data));
      param.SetItemObject(param.GetArraySize() > 1 ? row : 0, blob);
    }
    blob->SetConnection(GDSConnection);
    blob->SetTransaction(GDSTransaction);
    blob->SetCached(BlobCache);
    blob->SetStreamed(BlobStreaming);
    blob->CloseBlob();
    if (blob->GetCached()) blob->ReadSegments();
    return;
  }
  if (type == dtArray && sqlType == SQL_ARRAY) {
    ReadOutArray(param, row, var, value, data);
    return;
  }
  *target = value;
}

void TGDSCommand::ReadOutArray(TZQNParamDesc& param, int row, TSQLVARAccessor& var, const Variant& value,
                               const Byte* data) {
  // The server's ID (data may be the array's own ID cell, which the client
  // wrote into; links set below would clear it).
  const ISC_QUAD id = *reinterpret_cast<const ISC_QUAD*>(data);
  auto* array = dynamic_cast<TCustomZQNArray*>(ObjectOf(value));
  if (array == nullptr) {
    const RefPtr<TCustomZQNArray> created = MakeRef<TCustomZQNArray>(GDSConnection, GDSTransaction);
    param.SetItemObject(param.GetArraySize() > 1 ? row : 0, created.Get());
    array = created.Get();
  }
  array->SetConnection(GDSConnection);
  array->SetTransaction(GDSTransaction);
  array->SetID(id);
  // The column the value comes from names the array for its bounds; an
  // array that cannot be named (an expression) keeps only its ID.
  if (array->GetTableName().empty() && array->GetColumnName().empty() && array->GetDesc() != nullptr) {
    array->SetTableName(var.GetRelName());
    array->SetColumnName(var.GetSQLName());
  }
  if (array->GetTableName().empty() || array->GetColumnName().empty()) return;
  const bool wasCached = array->GetCached();
  array->SetCached(ArrayCache);  // turning the cache on reads the array
  if (wasCached && array->GetCached()) {
    if (array->GetDimensionCount() == 0) array->LookupBounds();
    array->ReadArray();
  }
}

// ---- Plans and procedure calls ----

std::string TGDSCommand::GetPlan(bool explained) {
  std::string text;
  if (GDSConnection == nullptr) return text;
  TGDS* gds = GDSConnection->GetGDS();
  if (gds->GetOOApiVersion() >= ooVer4 && StatementIntf != nullptr) {
    TOOStatus status = gds->GetOOApi()->GetStatus();
    const char* plan = StatementIntf->V()->getPlan(StatementIntf, status.Get(), explained ? 1 : 0);
    gds->GetOOApi()->CheckStatus(status);
    return plan ? std::string(plan) : std::string();
  }
  switch (StatementType) {
    case ZQNStmtType::Select:
    case ZQNStmtType::Insert:
    case ZQNStmtType::Update:
    case ZQNStmtType::Delete:
    case ZQNStmtType::ExecProcedure:
    case ZQNStmtType::SelectForUpdate: break;
    default: return text;
  }
  if (!GetPrepared()) return text;
  const char item = explained ? isc_info_sql_explain_plan : isc_info_sql_get_plan;
  std::vector<char> answer(16384);
  CheckResult(StatementInfo(&item, 1, answer.data(), static_cast<short>(answer.size() - 1)));
  if (answer[0] != item) return text;
  const int length = std::min(ReadLE16(reinterpret_cast<const Byte*>(answer.data()) + 1),
                              static_cast<int>(answer.size()) - 3);
  ZQNCall::ClientBufferToString(text, answer.data() + 3, length, GDSConnection->GetUseUnicode());
  text = TrimStr(text);
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string TGDSCommand::NormalizeProcName(const std::string& name) {
  const std::string trimmed = TrimStr(name);
  if (GDSConnection != nullptr && GDSConnection->GetSQLDialect() == 3)
    return GetSQLInfo().NormalizeName(trimmed, QuoteNames);
  return UpperCaseStr(trimmed);
}

void TGDSCommand::CreateProcCall(std::string& sql, const std::string& name, bool needDescribe, bool isSelect) {
  try {
    sql = (isSelect ? "SELECT * FROM " : "EXECUTE PROCEDURE ") + NormalizeProcName(name);
    std::string final;
    if (needDescribe) {
      CheckConnection();
      CheckTransaction();
      TSQLInfo& info = GetSQLInfo();
      const std::string trimmed = TrimStr(name);
      const std::string procName = info.IsQuoted(trimmed) ? info.Unquote(trimmed) : UpperCaseStr(trimmed);
      const bool packages = GDSConnection->IsFirebirdServer() && GDSConnection->GetMajorServerVersion() >= 3;
      const std::string query =
          std::string("SELECT P.RDB$PARAMETER_NAME \r\nFROM RDB$PROCEDURE_PARAMETERS P\r\n") +
          (packages ? "WHERE CASE WHEN P.RDB$PACKAGE_NAME IS NOT NULL THEN "
                      "TRIM(P.RDB$PACKAGE_NAME)||'.'||TRIM(P.RDB$PROCEDURE_NAME) ELSE TRIM(P.RDB$PROCEDURE_NAME) END = "
                    : "WHERE P.RDB$PROCEDURE_NAME = ") +
          TSQLInfo::QuoteString(procName) + "\r\n" + "  AND P.RDB$PARAMETER_TYPE = 0 " + "\r\n" +
          "ORDER BY P.RDB$PARAMETER_NUMBER";
      const TGDSRows rows = GDSConnection->DirectQuery(query, GDSTransaction);
      Params.Clear();
      if (rows.empty()) {
        final = sql;
      } else {
        sql += "(";
        final = sql;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          TParamDesc* param = AddParam();
          param->SetParamType(pdInput);
          param->SetName(TrimStr(VarToStr(rows[i][0])));
          final += "?";
          sql += ":" + NormalizeProcName(param->GetName());
          const char* sep = i + 1 < rows.size() ? ", " : ")";
          final += sep;
          sql += sep;
        }
      }
      UserSQL = sql;
      SQL = final;
      const bool saved = DescribeOnly;
      DescribeOnly = true;
      try {
        Prepare();
        Unprepare();
      } catch (...) {
        DescribeOnly = saved;
        throw;
      }
      DescribeOnly = saved;
    } else {
      final = sql;
      bool any = false;
      for (int i = 0; i < Params.Count(); ++i) {
        TParamDesc* param = Params.Items(i);
        if (param->GetParamType() != pdInput || !param->GetIsBound()) continue;
        const char* sep = any ? ", " : "(";
        final += sep;
        sql += sep;
        final += "?";
        sql += ":" + NormalizeProcName(param->GetName());
        any = true;
      }
      if (any) {
        final += ")";
        sql += ")";
      }
      UserSQL = sql;
      SQL = final;
    }
  } catch (...) {
    ParsedSQLType = qtUnknown;
    throw;
  }
  ParsedSQLType = qtUnknown;
}

// ---- Properties ----

bool TGDSCommand::SetProp(int prop, const Variant& value) {
  using namespace ZQNCommandProps;
  switch (prop) {
    case JWProps::prCommandOption29: Option29 = value.AsBoolean(); return true;
    case JWProps::prIsDescribeOnly: DescribeOnly = value.AsBoolean(); return true;
    case prReadRowsAffected: ReadRowsAffected = value.AsBoolean(); return true;
    case prParsedSQLType: ParsedSQLType = static_cast<TParsedSQLType>(value.AsInteger()); return true;
    case prBlobStreaming: BlobStreaming = value.AsBoolean(); return true;
    case prBlobCache: BlobCache = value.AsBoolean(); return true;
    case prArrayCache: ArrayCache = value.AsBoolean(); return true;
    case prObjectRoad: ObjectRoadAllowed = value.AsBoolean(); return true;
    case prFitOutputArea: FitOutputArea = value.AsBoolean(); return true;
    default: return TJWCommand::SetProp(prop, value);
  }
}

bool TGDSCommand::GetProp(int prop, Variant& value) {
  using namespace ZQNCommandProps;
  switch (prop) {
    case prStatementType: value = Variant(static_cast<std::int16_t>(StatementType)); return true;
    case prRowsAffected:
      ReadCounts();
      value = Variant(RowsAffected);
      return true;
    case JWProps::prCommandOption29: value = Variant(Option29); return true;
    case JWProps::prIsDescribeOnly: value = Variant(DescribeOnly); return true;
    case prPlan: value = Variant(GetPlan(false)); return true;
    case prReadRowsAffected: value = Variant(ReadRowsAffected); return true;
    case prObjectRoad: value = Variant(ObjectRoadAllowed); return true;
    case prFitOutputArea: value = Variant(FitOutputArea); return true;
    case prParsedSQLType: value = Variant(static_cast<std::int32_t>(ParsedSQLType)); return true;
    case prBlobStreaming: value = Variant(BlobStreaming); return true;
    case prBlobCache: value = Variant(BlobCache); return true;
    case prArrayCache: value = Variant(ArrayCache); return true;
    case prRowsInserted:
      ReadCounts();
      value = Variant(RowsInserted);
      return true;
    case prRowsUpdated:
      ReadCounts();
      value = Variant(RowsUpdated);
      return true;
    case prRowsDeleted:
      ReadCounts();
      value = Variant(RowsDeleted);
      return true;
    case prExplainedPlan: value = Variant(GetPlan(true)); return true;
    default: return TJWCommand::GetProp(prop, value);
  }
}
