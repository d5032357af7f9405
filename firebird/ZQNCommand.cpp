// The Firebird command: prepare, execute and free; SQL parsing and
// parameter description; plans and stored-procedure calls (parameter
// values in ZQNCommandParams.cpp, parameter arrays in ZQNCommandBatch.cpp).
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

namespace {

// Whether sql reads rows as a plain select: its first word is SELECT or
// WITH, and no FOR UPDATE or WITH LOCK makes it a select for update (a
// word pair anywhere, in a comment too, counts: that text keeps the isc_
// functions).
bool IsPlainSelectText(const std::string& sql) {
  // Holds at most the last two words, which is enough to see a pair. In "select a from t for
  // update" the list ends with FOR when UPDATE arrives, and the answer is false. Punctuation
  // between the two words does not clear the list.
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
      // A comment that is not closed moves to the end of the text, so no first word is found and
      // the answer is false.
      i = end == std::string::npos ? n : end + 2;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      std::string word;
      while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '$'))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
      // The first word decides at once: "insert into t select ..." fails here although SELECT
      // follows later.
      if (first && word != "SELECT" && word != "WITH") return false;
      first = false;
      if (!words.empty() && ((words.back() == "FOR" && word == "UPDATE") || (words.back() == "WITH" && word == "LOCK")))
        return false;
      words.push_back(std::move(word));
      if (words.size() > 2) words.erase(words.begin());
    } else if (first && !std::isspace(static_cast<unsigned char>(c))) {
      // A sign before the first word, such as the bracket in "(select ...)", rejects the text, and
      // the statement then goes to the handle.
      return false;
    } else {
      ++i;
    }
  }
  // An empty text, or one that holds nothing but blanks and comments, leaves first set and is no
  // select.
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
// This option releases the statement handle itself. CloseCursor passes the other option, which
// ends the cursor and keeps the preparation.
constexpr unsigned short DSQL_drop = 2;

// The factory through which the metadata-neutral core gets the Firebird command and its helper
// classes. CreateBatchCommand relies on Create answering a TGDSCommand when it casts the batch
// command statically.
class TGDSCommandClass : public TJWCommandClass {
 public:
  std::unique_ptr<TJWCommand> Create() const override { return std::make_unique<TGDSCommand>(); }
  const TSQLInfoClass& GetSQLInfoClass() const override { return TZQNSQLInfo::Class(); }
  const TParserClass& GetParserClass() const override { return TZQNParser::Class(); }
  const TParamDescClass& GetParamDescClass() const override { return TZQNParamDesc::Class(); }
  const TJWMapRulesClass& GetMapRulesClass() const override { return TZQNMapRules::Class(); }
};

// The bytes are widened to unsigned before the shift, so a high bit in p[3] does not overflow a
// signed int. The bytes 44, 1, 0, 0 give 44 + 256 = 300, whatever the byte order of the machine.
std::int32_t ReadLE32(const Byte* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

// Gives 0 to 65535, so a length read with it is not negative; callers still have to limit it to
// their buffer.
int ReadLE16(const Byte* p) { return static_cast<int>(p[0] | (p[1] << 8)); }

}  // namespace

const TJWCommandClass& TGDSCommand::Class() {
  // The one instance is built at the first call and lives to the end of the program, so the
  // reference can be kept.
  static const TGDSCommandClass instance;
  return instance;
}

// ---- Life cycle ----

TGDSCommand::TGDSCommand() : CursorName(GenerateCursorName()) {}

// An exception leaving a destructor would end the program, so a failed free is dropped here.
// FreeStatement runs while the descriptor areas still exist. The last release serves a command
// that is already inactive, and does nothing after FreeStatement has cleared the pointers.
TGDSCommand::~TGDSCommand() {
  try {
    if (CursorState != csInactive) FreeStatement();
  } catch (...) {
  }
  InSQLDA.reset();
  OutSQLDA.reset();
  ReleaseStatementIntf();
}

// The letter in front is needed because an unquoted SQL name cannot begin with a digit; 32
// hexadecimal digits of a new GUID follow it. Commands that share a connection thereby get
// different cursor names.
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

// An inactive transaction is started here, so preparing a statement can be the step that begins
// it. A missing transaction is an error.
void TGDSCommand::CheckTransaction() {
  if (GDSTransaction == nullptr) RaiseError("Transaction not assigned");
  if (!GDSTransaction->GetActive()) GDSTransaction->StartTransaction();
}

void TGDSCommand::CheckActive() {
  if (CursorState == csInactive) RaiseError("Cursor must be opened");
}

// Raises for a positive result and lets 0 and negative ones pass. The details come from
// StatusVector, so this must run before another client call writes to that vector.
void TGDSCommand::CheckResult(ISC_STATUS result) {
  if (result > 0) GDSConnection->CheckStatus(StatusVector, true);
}

bool TGDSCommand::GetPrepared() { return CursorState > csParsed; }

// The range test depends on the enumerators from dtTimeTZEx to dtTimeStampTZ standing together; a
// new type put between them would count as supported.
bool TGDSCommand::IsSupportedDataType(TDataType dataType) {
  return (dataType >= dtTimeTZEx && dataType <= dtTimeStampTZ) || TJWCommand::IsSupportedDataType(dataType);
}

TJWTransaction* TGDSCommand::GetTransaction() { return GDSTransaction; }

// An object of another class casts to null and so detaches the transaction. The statement is freed
// before the pointer changes, because reading its pending counts and freeing its cursor still
// belong to the old transaction.
void TGDSCommand::SetTransaction(TJWTransaction* value) {
  auto* transaction = dynamic_cast<TGDSTransaction*>(value);
  if (transaction == GDSTransaction) return;
  if (CursorState != csInactive) FreeStatement();
  GDSTransaction = transaction;
}

void TGDSCommand::SetConnection(TJWConnection* value) {
  auto* connection = dynamic_cast<TGDSConnection*>(value);
  // Both pointers are compared. A connection of another class casts to null, which could equal a
  // null GDSConnection and hide that the core's Connection does change.
  if (connection == GDSConnection && value == Connection) return;
  if (CursorState != csInactive) FreeStatement();
  GDSConnection = connection;
  TJWCommand::SetConnection(value);
}

void TGDSCommand::CreateBatchCommand() {
  // Read before the core's call, because afterwards a new batch command cannot be told from an
  // older one. The owner, transaction and handler are set once, right after creation.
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
  // A command that is not inactive returns at once, so callers may ask for a preparation without
  // testing first.
  if (CursorState != csInactive) return;
  CheckConnection();
  CheckTransaction();
  StatementType = 0;
  PlacesDescribed = false;
  PlacesChecked = false;
  // A new preparation reads into no area until its reader lays one out.
  SetForwardOnlyRead(false, nullptr);
  if (TrimStr(SQL).empty()) RaiseError("SQL statement cannot be empty");
  TGDS* gds = GDSConnection->GetGDS();
  try {
    // The converted text is held in a local because both ways of preparing use a pointer into it.
    // The select may go to the object cursor, and otherwise the statement handle is prepared.
    ZQNCall::TClientText text = ZQNCall::StringToClientText(SQL, GDSConnection->GetUseUnicode());
    if (PrepareThroughObject(text.c_str(), static_cast<unsigned>(text.Length()))) {
      StatementType = ObjectCursor->GetType();
    } else {
      PrepareHandle(text.c_str());
      char item = isc_info_sql_stmt_type;
      char answer[8] = {};
      // The answer is the item code, a two-byte length and the value, at most 7 bytes here. With
      // the bytes 21, 4, 0, 1, 0, 0, 0 the length is 4 and StatementType becomes 1. A length other
      // than 2 or 4 leaves the type 0.
      CheckResult(gds->isc_dsql_sql_info(StatusVector, &StatementHandle, 1, &item, sizeof answer, answer));
      if (answer[0] != isc_info_sql_stmt_type) RaiseError("SQL information exception");
      const auto* bytes = reinterpret_cast<const Byte*>(answer);
      const int length = ReadLE16(bytes + 1);
      if (length == 2 || length == 4) StatementType = ReadLE16(bytes + 3);
    }
    // The type is known only after the server has prepared the text, so the refusal comes this
    // late; the handler below then drops the statement.
    if (StatementType == ZQNStmtType::GetSegment || StatementType == ZQNStmtType::PutSegment ||
        StatementType == ZQNStmtType::StartTransaction)
      RaiseError("Unsupported SQL type");
    // A select prepared through the object cursor has no handle yet and skips this. For the others
    // the interface later serves GetPlan and GetOutputMetadata.
    if (StatementHandle != 0 && gds->GetOOApiVersion() >= ooVer4 && gds->GetOOApi() != nullptr) {
      ISC_STATUS result = 0;
      StatementIntf = gds->GetOOApi()->GetStatementInterface(StatusVector, &StatementHandle, result);
      CheckResult(result);
    }
    if (DescribeOnly) UpdateParamDescs(CreateParamsFromSQL, 0);
    TJWCommand::Prepare();
  } catch (...) {
    // FreeStatement looks at the handle and not at CursorState, so it also drops a statement whose
    // preparation broke off before the state changed. A second error is swallowed so that the
    // first one reaches the caller.
    try {
      FreeStatement();
    } catch (...) {
    }
    throw;
  }
}

bool TGDSCommand::PrepareThroughObject(const char* text, unsigned length) {
  ObjectPrepared = false;
  // False means that the statement handle has to serve the text, and an error of the statement
  // itself is raised. The flags and the text are tested first because they need no client call.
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
      // A result that is not positive would pass CheckResult, so 1 is given to have the vector
      // examined. If the vector holds nothing to raise, control goes on below and the handle is
      // tried instead.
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
  // Set last, after the type is known to be a select. Describing, StatementInfo and
  // OpenObjectCursor look at this flag and not just at the pointer, so a cursor that was turned
  // down is not used.
  ObjectPrepared = true;
  return true;
}

void TGDSCommand::PrepareHandle(const char* text) {
  // An existing handle is kept, which lets RequireHandle and Prepare share this method without
  // preparing twice.
  if (StatementHandle != 0) return;
  TGDS* gds = GDSConnection->GetGDS();
  CheckResult(
      gds->isc_dsql_alloc_statement2(StatusVector, GDSConnection->GetDatabaseHandleCell(), &StatementHandle));
  // The length 0 tells the client that the text ends with a null byte, so a text longer than a
  // 16-bit length can express still goes through. No output area is passed; the describe methods
  // ask for the columns separately.
  CheckResult(gds->isc_dsql_prepare(StatusVector, GDSTransaction->GetHandleCell(), &StatementHandle, 0, text,
                                    static_cast<unsigned short>(GDSConnection->GetSQLDialect()), nullptr));
}

void TGDSCommand::RequireHandle() {
  // Serves a select that was prepared through the object cursor but has to run on the handle after
  // all, as when OpenObjectCursor declines. In other cases Prepare has already made the handle.
  if (StatementHandle != 0 || !ObjectPrepared) return;
  CheckConnection();
  CheckTransaction();
  ZQNCall::TClientText text = ZQNCall::StringToClientText(SQL, GDSConnection->GetUseUnicode());
  try {
    PrepareHandle(text.c_str());
  } catch (...) {
    // A handle allocated but not prepared is dropped again.
    if (StatementHandle != 0) {
      // A local vector takes the result of the drop, so StatusVector keeps the details of the
      // failed preparation.
      ISC_STATUS vector[ISC_STATUS_LENGTH] = {};
      GDSConnection->GetGDS()->isc_dsql_free_statement(vector, &StatementHandle, DSQL_drop);
      StatementHandle = 0;
    }
    throw;
  }
}

// Asks once and does not enlarge the area, unlike DescribeArea: on the handle, SQLD above SQLN
// tells the caller that there are more columns than places.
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
    // Asking for the counts needs a live connection. On a lost one the request is skipped and the
    // pending mark is still cleared.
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
  // A preparation made to describe parameters ends here when the execution
  // that owned it never ran (its values failed to convert): the next
  // preparation is its own caller's.
  PreparedToDescribe = false;
  // The area was laid out for this statement: the next one may differ.
  SetForwardOnlyRead(false, nullptr);
  ISC_STATUS result = 0;
  try {
    // Without a working connection nothing is sent, but the fields below are reset all the same,
    // so the command can be prepared again after a reconnect.
    if (StatementHandle != 0 && GDSConnection != nullptr && GDSConnection->GetConnected() &&
        !GDSConnection->GetHandlingLostConnection()) {
      // The interface was obtained from this handle, so its references are given back before the
      // handle is dropped. The later call serves the path that skips this block.
      ReleaseStatementIntf();
      result = GDSConnection->GetGDS()->isc_dsql_free_statement(StatusVector, &StatementHandle, DSQL_drop);
    }
  } catch (...) {
    // Repeats the reset below, which the exception would pass over; otherwise a dead handle would
    // remain and the next Prepare would return at once.
    StatementHandle = 0;
    StatementType = 0;
    CursorState = csInactive;
    throw;
  }
  StatementHandle = 0;
  StatementType = 0;
  CursorState = csInactive;
  ReleaseStatementIntf();
  // Checked after the reset, so a raised error leaves an inactive command. A network error is not
  // raised, because the statement has gone together with the connection.
  if (result != 0 && StatusVector[1] != isc_network_error) CheckResult(result);
}

// Goes further than Close, which frees the statement and leaves out the core's part. After either
// one the command is inactive and needs a new preparation.
void TGDSCommand::Unprepare() {
  if (CursorState == csInactive) return;
  FreeStatement();
  TJWCommand::Unprepare();
}

void TGDSCommand::Close() {
  if (CursorState != csInactive) FreeStatement();
}

void TGDSCommand::ReleaseStatementIntf() {
  // The metadata is released before the statement interface it was read from. Clearing both
  // pointers makes a repeated call do nothing.
  if (OutputMetadata != nullptr) OutputMetadata->release();
  OutputMetadata = nullptr;
  if (StatementIntf != nullptr) StatementIntf->release();
  StatementIntf = nullptr;
}

// On the handle path the metadata is fetched at the first request and kept. The command holds that
// reference until ReleaseStatementIntf, so the pointer must not be used after the statement is
// freed. Null means that the client has no such interface or that no statement interface was
// obtained.
IMessageMetadata* TGDSCommand::GetOutputMetadata() {
  if (GDSConnection == nullptr || GDSConnection->GetGDS()->GetOOApiVersion() < ooVer4) return nullptr;
  if (ObjectPrepared && ObjectCursor) return ObjectCursor->GetOutputMetadata();
  if (OutputMetadata == nullptr && StatementIntf != nullptr)
    OutputMetadata = GDSConnection->GetGDS()->GetOOApi()->GetOutputMetadata(StatementIntf);
  return OutputMetadata;
}

// ---- Descriptor areas ----

void TGDSCommand::AllocSQLDAs(int inCount, int outCount) {
  // The layout of the descriptor structures depends on the client library's version.
  // DescribeParamPlaces makes the same choice for its own areas, so the two tests have to stay
  // equal.
  const TXSQLVARType layout = GDSConnection->GetGDS()->GetClientVersion().Version < 70000 ? vtGDS : vtGDS7;
  for (std::unique_ptr<TSQLDA>* area : {&InSQLDA, &OutSQLDA}) {
    // An area of the right layout is kept and just sized again, so a pointer to the TSQLDA
    // survives, while its variables follow the new count.
    if (!*area || (*area)->GetLayout() != layout)
      *area = std::make_unique<TSQLDA>(layout, GDSConnection->GetUseUnicode());
    (*area)->AllocSQLDA(area == &InSQLDA ? inCount : outCount);
  }
}

void TGDSCommand::DescribeInputArea() {
  // Both areas start with no places. DescribeArea then enlarges the input area to the number the
  // server reports, while the output area stays empty until it is described on its own.
  AllocSQLDAs(0, 0);
  DescribeArea(*InSQLDA, true);
}

void TGDSCommand::DescribeArea(TSQLDA& area, bool input) {
  TGDS* gds = GDSConnection->GetGDS();
  const auto dialect = static_cast<unsigned short>(GDSConnection->GetSQLDialect());
  auto describe = [&] {
    if (ObjectPrepared && ObjectCursor) return CheckResult(ObjectCursor->Describe(input, area, StatusVector));
    CheckResult(input ? gds->isc_dsql_describe_bind(StatusVector, &StatementHandle, dialect, area.GetXSQLDA())
                      : gds->isc_dsql_describe(StatusVector, &StatementHandle, dialect, area.GetXSQLDA()));
  };
  describe();
  // SQLN is the number of places allocated and SQLD the number the statement has. With 0 places
  // and 3 parameters the first call reports 3, the area grows to 3 and the second call fills it.
  // An area that is large enough costs one call.
  if (area.GetSQLN() < area.GetSQLD()) {
    area.AllocSQLDA(area.GetSQLD());
    describe();
  }
}

// Copies what the server says about one place into the parameter: character sets, scale, and
// whether it is a single-precision or boolean place. DescribeParam and DescribeParamPlaces share
// it, so both ways of describing leave the same facts.
void TGDSCommand::DescribePlace(TZQNParamDesc& param, const TSQLVARAccessor& var, int connectionCharset) {
  param.TextCharsetID = ZQNSQLTypes::DescribedCharsetID(var);
  param.SetTextCharset(ZQNSQLTypes::DescribedTextCharset(var, connectionCharset));
  param.SinglePlace = var.GetSQLType() == ZQNSQLType::SQL_FLOAT;
  param.SetPlaceScale(ZQNSQLTypes::DescribedPlaceScale(var));
  param.SetBooleanPlace(var.GetSQLType() == ZQNSQLType::SQL_BOOLEAN || var.GetSQLType() == ZQNSQLType::SQL_IB_BOOLEAN);
}

void TGDSCommand::DescribeParamPlaces(bool prepare) {
  if (Params.Count() == 0) return;
  if (!GetPrepared()) {
    // Without leave to prepare, an unprepared command is left as it is, and its parameters keep
    // the description they had.
    if (!prepare) return;
    Prepare();
    // Tells InternalExecute that nobody asked for this preparation, so it is freed after the
    // execution like one made there.
    PreparedToDescribe = true;
  }
  // The parameters' directions decide which description each takes: a
  // change of them (a parameter bound for output now) describes anew.
  auto direction = [this](int i) {
    const TZQNParamDesc* param = ParamAt(i);
    return param->GetIsBound() ? param->GetParamType() : pdUnknown;
  };
  // The stored description is used again when the count and the direction of each parameter are
  // unchanged; this saves the round trips on repeated executions. An unbound parameter counts as
  // pdUnknown, so binding it later also describes anew.
  bool same = PlacesDescribed && PlaceDirections.size() == static_cast<std::size_t>(Params.Count());
  for (int i = 0; same && i < Params.Count(); ++i) same = PlaceDirections[static_cast<std::size_t>(i)] == direction(i);
  // Checked for this execution once described anew (not while that fails).
  PlacesChecked = same;
  if (same) return;
  std::vector<TParamDirection> directions;
  directions.reserve(static_cast<std::size_t>(Params.Count()));
  for (int i = 0; i < Params.Count(); ++i) directions.push_back(direction(i));
  const TXSQLVARType layout = GDSConnection->GetGDS()->GetClientVersion().Version < 70000 ? vtGDS : vtGDS7;
  const int connectionCharset = GDSConnection->GetConnCharsetID();
  // The method works with areas of its own, so the InSQLDA and OutSQLDA that an execution uses are
  // not disturbed. Sized by the parameter count, they normally need one describe call.
  TSQLDA inputs(layout, GDSConnection->GetUseUnicode());
  inputs.AllocSQLDA(Params.Count());
  DescribeArea(inputs, true);
  std::unique_ptr<TSQLDA> outputs;
  int inVar = 0;
  int outVar = 0;
  for (int i = 0; i < Params.Count(); ++i) {
    TZQNParamDesc& param = *ParamAt(i);
    // An unbound parameter takes no place. With an input A, an output B and an input C, all bound,
    // A gets input place 0, B output place 0 and C input place 1.
    if (!param.GetIsBound()) continue;
    const TParamDirection kind = param.GetParamType();
    if (kind == pdOutput || kind == pdResult) {
      // The outputs of a statement without a result set (EXECUTE
      // PROCEDURE, RETURNING); a select's columns are no parameters.
      if (StatementType == ZQNStmtType::Select) continue;
      if (!outputs) {
        outputs = std::make_unique<TSQLDA>(layout, GDSConnection->GetUseUnicode());
        outputs->AllocSQLDA(Params.Count());
        DescribeArea(*outputs, false);
      }
      // An output beyond the described columns keeps its earlier description, but the counter
      // still moves on.
      if (outVar < outputs->GetSQLD()) DescribePlace(param, outputs->Vars(outVar), connectionCharset);
      ++outVar;
      continue;
    }
    if (inVar < inputs.GetSQLD()) DescribePlace(param, inputs.Vars(inVar), connectionCharset);
    ++inVar;
  }
  // Recorded after the whole description has succeeded. An exception on the way leaves
  // PlacesChecked false and the new directions unrecorded.
  PlaceDirections = std::move(directions);
  PlacesDescribed = true;
  PlacesChecked = true;
}

void TGDSCommand::Describe(bool describeInput) {
  TGDS* gds = GDSConnection->GetGDS();
  const auto dialect = static_cast<unsigned short>(GDSConnection->GetSQLDialect());
  if (describeInput) DescribeInputArea();
  // The output of a select is not described here; DescribeOutput does that for an area of the
  // caller's. The other kinds go straight to the handle, because PrepareThroughObject accepts
  // selects alone.
  if (StatementType != ZQNStmtType::Select) {
    // Allocating touches both areas, so the present input count is passed along to keep the input
    // places.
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
  // A preparation made only to describe the parameters is the execution's
  // own: freed after it, as one made here.
  const bool wasPrepared = GetPrepared() && !PreparedToDescribe;
  PreparedToDescribe = false;
  // A preparation made here lasts for this one execution and is freed at the end, on success and
  // on failure. A statement the caller prepared stays, so it can be executed again.
  if (!GetPrepared()) Prepare();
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
        // The statement carries just the blob's ID, so the content must be on the server before
        // the execute. Null values and outputs have nothing to send.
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
    // Kept so that a failed execute can put the state back, which leaves a prepared statement
    // ready for another try.
    const TCursorState previous = CursorState;
    CursorState = csExecuting;
    TGDS* gds = GDSConnection->GetGDS();
    const auto dialect = static_cast<unsigned short>(GDSConnection->GetSQLDialect());
    // The client gets the address of the handle and not its value, because a COMMIT or ROLLBACK
    // run as SQL changes the handle.
    isc_tr_handle* tr = GDSTransaction->GetHandleCell();
    ISC_STATUS result = 0;
    switch (StatementType) {
      case ZQNStmtType::Select:
        // Taken before the cursor opens. CloseCursor compares it with the later count to see
        // whether the transaction, and the cursor with it, has ended meanwhile.
        CursorTransactionEnds = GDSTransaction->GetEndCount();
        ObjectExecution = OpenObjectCursor(result);
        // The answer says which way was taken, not whether it succeeded. A failed open also
        // answers true, so the select is not run a second time on the handle.
        if (!ObjectExecution) {
          RequireHandle();
          result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(), nullptr);
        }
        break;
      case ZQNStmtType::ExecProcedure:
        // The procedure's single row arrives with the execute itself, so OutSQLDA must be laid out
        // before this call; there is no fetch afterwards.
        result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(),
                                        OutSQLDA->GetXSQLDA());
        break;
      case ZQNStmtType::SelectForUpdate:
        CursorTransactionEnds = GDSTransaction->GetEndCount();
        result = gds->isc_dsql_execute2(StatusVector, tr, &StatementHandle, dialect, InSQLDA->GetXSQLDA(), nullptr);
        // The name is given after a successful execute, when the cursor is open; a statement with
        // WHERE CURRENT OF can then refer to its row.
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
    // The guard is told of success before it ends, since the reset on the next line destroys it.
    // After an error it ends without that word.
    if (uncancellable && result == 0) uncancellable->Succeeded();
    uncancellable.reset();
    if (result != 0) {
      // The state is put back first and the error is raised further down by CheckResult, after the
      // guard is gone.
      CursorState = previous;
    } else {
      CursorState = csExecuted;
      // The counts are asked for when someone needs them (ReadCounts): no
      // second round trip per execution.
      CountsPending = CountsWanted();
      if (CountedBlock) {
        CountsPending = false;
        // A null count, which the indicator marks with a value other than 0, is answered as 0
        // rows.
        RowsAffected = BlockCountNull == 0 ? BlockCount : 0;
      }
      // The statement is freed below and its counts go with it. FreeStatement would read them too,
      // but it hides a failure, while here the failure reaches the caller.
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
  // This also ends the cursor of a select that was prepared here, so a caller that wants to fetch
  // rows has to prepare the command before executing it.
  if (!wasPrepared) FreeStatement();
}

// ---- The open cursor ----

bool TGDSCommand::OpenObjectCursor(ISC_STATUS& result) {
  result = 0;
  // A cursor left open by the last execution is closed before the next one opens. No status vector
  // is passed, as a failure of this close is not reported.
  if (ObjectCursor) ObjectCursor->Close(nullptr);
  // The object cursor needs a forward-only reader that has already laid out its area, and a
  // described input area. Without one of these the answer is false and the handle takes over.
  if (!ObjectPrepared || !ObjectCursor || !ForwardOnlyRead || ReadArea == nullptr || !InSQLDA) return false;
  IAttachment* attachment = GDSConnection->GetAttachmentIntf();
  ITransaction* transaction = GDSTransaction->GetTransactionIntf();
  // The objects of an attachment are of no use on another one, so after a reconnect the cursor's
  // attachment differs and the handle is used.
  if (attachment == nullptr || transaction == nullptr || ObjectCursor->GetAttachment() != attachment) return false;
  if (!ObjectCursor->LayOut(*ReadArea)) return false;
  result = ObjectCursor->Open(transaction, InSQLDA.get(), StatusVector);
  // A cursor that opened is tied to the transaction; InternalExecute closes such cursors through
  // it before a COMMIT or ROLLBACK run as SQL. With an error in result the answer is still true.
  if (result == 0) ObjectCursor->WatchTransaction(GDSTransaction);
  return true;
}

void TGDSCommand::FreeObjectCursor() {
  // The TZQNObjectCursor itself stays in ObjectCursor. Callers that want it gone reset the pointer
  // afterwards.
  if (!ObjectCursor) return;
  // The client destroys the objects of an attachment it detaches.
  if (GDSConnection != nullptr && GDSConnection->GetConnected() && !GDSConnection->GetHandlingLostConnection() &&
      GDSConnection->GetAttachmentIntf() == ObjectCursor->GetAttachment())
    ObjectCursor->Free();
  else
    ObjectCursor->Forget();
}

ISC_STATUS TGDSCommand::FetchThroughHandle(TSQLDA& out, unsigned short dialect) {
  // The client's code is passed on as it is: 0 for a row, 100 after the last row, otherwise an
  // error. The caller has to tell them apart, because CheckResult would treat 100 as an error.
  return GDSConnection->GetGDS()->isc_dsql_fetch(StatusVector, &StatementHandle, dialect, out.GetXSQLDA());
}

ISC_STATUS TGDSCommand::CloseCursor() {
  // An open object cursor is closed first and its result is the answer. Either way the statement
  // stays prepared and can be executed again.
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
    // The server reports a statement with RETURNING as a procedure call, so the parsed type
    // decides. An INSERT with RETURNING and an EXECUTE BLOCK are counted, a plain EXECUTE
    // PROCEDURE is not.
    case ZQNStmtType::ExecProcedure: return ParsedSQLType == qtInsertReturning || ParsedSQLType == qtExecuteBlock;
    default: return true;
  }
}

void TGDSCommand::ReadCounts() {
  if (!CountsPending) return;
  // Cleared before the request, so one execution leads to one attempt. If it fails, the exception
  // goes to this caller and later ones find the counts as they stand.
  CountsPending = false;
  if (!HasStatement()) return;
  char item = isc_info_sql_records;
  char answer[1024] = {};
  CheckResult(StatementInfo(&item, 1, answer, sizeof answer));
  if (answer[0] != isc_info_sql_records) RaiseError("SQL information exception");
  // Sub-items: code byte, 2-byte length, value; walked within the answer.
  const auto* bytes = reinterpret_cast<const Byte*>(answer);
  // The length the server states is limited to the 1021 bytes that follow the three-byte header,
  // so the walk below stays inside the buffer.
  const int total = std::min(ReadLE16(bytes + 1), static_cast<int>(sizeof answer) - 3);
  int pos = 3;
  while (pos + 3 <= 3 + total && bytes[pos] != static_cast<Byte>(isc_info_end)) {
    const char code = static_cast<char>(bytes[pos]);
    const int len = ReadLE16(bytes + pos + 1);
    // An item whose value would run past the end is not read, and the walk stops with the counts
    // found so far.
    if (pos + 3 + len > 3 + total) break;
    const std::int32_t count = len == 4 ? ReadLE32(bytes + pos + 3) : 0;
    // The bytes 14, 4, 0, 5, 0, 0, 0 at position 3 set RowsInserted to 5 and move pos to 10. The
    // select count is passed over without being stored, and an unknown code ends the walk.
    if (code == isc_info_req_insert_count) RowsInserted = count;
    else if (code == isc_info_req_update_count) RowsUpdated = count;
    else if (code == isc_info_req_delete_count) RowsDeleted = count;
    else if (code != isc_info_req_select_count) break;
    pos += 3 + len;
  }
  RowsAffected = RowsInserted + RowsUpdated + RowsDeleted;
}

void TGDSCommand::Execute() {
  // A call that arrives while the command is executing, from a handler for instance, is ignored.
  if (CursorState == csExecuting) return;
  // BreakExec acts while this flag is set. It covers reading the output parameters too, and is
  // cleared before AfterExecute runs, so the handler meets a command that has finished.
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
  // A vector of its own, because the execute being cancelled is still using StatusVector.
  std::memset(CancelStatusVector, 0, sizeof CancelStatusVector);
  const ISC_STATUS result = gds->fb_cancel_operation(CancelStatusVector, handle, mode);
  // An answer that there was nothing to cancel means the execution ended before the request
  // arrived, and is no error here.
  if (result != 0 && CancelStatusVector[1] != isc_nothing_to_cancel) gds->CheckStatus(CancelStatusVector);
}

void TGDSCommand::CancelRequest(bool bounded) {
  if (GDSConnection == nullptr) return;
  TGDS* gds = GDSConnection->GetGDS();
  // A client without the cancel function falls back to BreakExec, where bounded has no effect.
  // Otherwise the connection handles the request.
  if (gds == nullptr || gds->GetCancelOperationMode() != 3) return BreakExec();
  GDSConnection->RaiseCancel(bounded);
}

void TGDSCommand::ClearCancelRequest() {
  if (GDSConnection != nullptr) GDSConnection->ClearCancelRequest();
}

void TGDSCommand::AbortConnection() {
  if (GDSConnection != nullptr) GDSConnection->AbortConnection();
}

// ---- SQL text ----

void TGDSCommand::SetSQL(const std::string& value) {
  // UserSQL keeps the text as given, and SQL receives the form with question marks that is sent to
  // the server.
  UserSQL = value;
  BatchIters = 1;
  BatchOffset = 0;
  const bool saved = CreateParamsFromSQL;
  // Switched off for this one parse when NoParamScan is set; both exits put it back. The markers
  // are still replaced, but the existing parameters are used and none are created.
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
  // The text is read lexeme by lexeme, and each marker becomes a question mark while the rest is
  // copied as written. "where a = :id and b = ?" gives "where a = ? and b = ?" with the parameters
  // id and p0. Without a list the names stay in the text behind renamePrefix.
  ParsedSQLType = qtUnknown;
  ParamsInfo.Clear();
  const bool create = CreateParamsFromSQL && params != nullptr;
  if (create) params->Clear();
  std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(sql);
  // Blanks and comments have to arrive as lexemes: a marker inside a comment is then not seen as
  // one, and a blank right after a marker shows that it has no name.
  lexer->SkipBlanks = false;
  lexer->SkipComments = false;
  lexer->KeepQuotes = true;
  lexer->UpperKeywords = false;
  lexer->DecimalSeparator = '.';

  std::string out;
  out.reserve(sql.size() + sql.size() / 2);
  // Index of the first source character not yet in out. Text is moved in pieces, up to a marker or
  // to the end, so spacing, comments and literals stay unchanged.
  std::size_t copied = 0;
  bool first = true;
  bool noParams = false;
  int prevCode = LexEnd;  // previous lexeme that is not a blank or a comment
  int unnamed = 0;
  bool returningMode = false;
  bool returningSeen = false;
  bool afterAs = false;
  std::string pending;
  // With no open connection the text is treated as meant for a Firebird server, so RETURNING is
  // recognised before connecting.
  const bool firebird = GDSConnection == nullptr || !GDSConnection->GetConnected() ||
                        GDSConnection->IsFirebirdServer();
  auto isName = [&](int code) {
    // Numbers and keywords count as names as well, so ":1" and ":date" are parameters; the test of
    // the first letter keeps signs such as a comma out.
    return code == LexIdent || code == LexNumber || (code > 0 && !lexer->Lexem().empty() && lexer->IsAlpha(lexer->Lexem()[0]));
  };
  auto unquoted = [](const std::string& name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return name;
  };
  auto flushPending = [&]() {
    if (create && !pending.empty()) {
      // The command's own list is filled through AddParam. For another list the descriptor is made
      // here and handed over, with this command as its owner.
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
      // Statements that are told by two words compare with the previous significant lexeme, so
      // blanks and comments between the words do not matter. In UPDATE OR INSERT the first word
      // sets qtUpdate, and INSERT after OR turns it into qtUpdateOrInsert.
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
        // The lexeme after an unnamed marker is given back, so that the loop still sees the comma
        // or bracket and copies it.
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
        // The colon was left out of the copy, so the prefix has to bring its own: ":id" with the
        // prefix ":OLD_" becomes ":OLD_id".
        out += renamePrefix + name;
      } else {
        TParamDesc* param = nullptr;
        // A new parameter is made, or an existing one is taken by the number of its unnamed marker
        // or by the count of positions so far. If none fits, the position is recorded without a
        // parameter.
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
        // Positions count from 1 in the new text, and the end lies one past the question mark.
        // With "where a = " in out, 10 characters, the mark is at 11 and the end is 12.
        const int start = static_cast<int>(out.size()) + 1;
        out += '?';
        AddParamPosition(name, start, start + 1, param);
      }
      prevCode = code;
      continue;
    }
    if (returningMode && significant) {
      // Builds one output parameter for each listed column. For "returning id, t.name as n" the
      // comma completes RET_id; then RET_t grows to RET_t_name, and the name after AS replaces it
      // with RET_n.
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
      // Set for a RETURNING after UPDATE or DELETE as well, so this type stands for a statement
      // that answers a row and not just for an insert.
      ParsedSQLType = qtInsertReturning;
    }
    if (significant) prevCode = code;
  }
  // The last column has no comma after it, so its parameter is added here.
  if (returningMode) flushPending();
  if (copied < sql.size()) out.append(sql, copied, std::string::npos);
  finalSQL = out;
}

// ---- Parameter description ----

int TGDSCommand::UpdateParamDescs(bool create, int outOffset) {
  Describe(create);
  // The parameters stand as inputs first and outputs behind them. With create the inputs are
  // counted from the description; without it the caller says through outOffset where the outputs
  // begin.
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
        // Without create, an output whose type the application has set keeps that type.
        if (!create && param->GetDataType() != dtUnknown) continue;
      } else {
        param = static_cast<TZQNParamDesc*>(AddParam());
        param->SetParamType(pdOutput);
      }
      DescribeParam(param->GetName(), *param, OutSQLDA->Vars(j));
    }
  }
  // Parameters beyond the described ones are removed from the end: with 2 inputs, 1 output and 5
  // parameters the last two go. Outside a select, a call without create leaves them.
  if (create || StatementType == ZQNStmtType::Select)
    while (Params.Count() > inCount + outCount) Params.Delete(Params.Count() - 1);
  return result;
}

void TGDSCommand::DescribeParam(const std::string& name, TZQNParamDesc& param, TSQLVARAccessor& var) {
  // A name that is already set wins over the server's alias. Scale, precision and size are cleared
  // first, so nothing of an earlier type remains where the new type sets none.
  param.SetName(name.empty() ? var.GetAliasName() : name);
  param.SetScale(0);
  param.SetPrecision(0);
  param.SetSize(0);
  const int sqlType = var.GetSQLType();
  param.DBType = ZQNDataTypeMap::SQLTypeToDBType(sqlType, var.GetSQLSubType());
  DescribePlace(param, var, GDSConnection->GetConnCharsetID());
  const ZQNSQLTypes::TParamDescribe describe{param, var, *GDSConnection,
                                             GDSConnection->NumericsAsBCD || NumericsAsBCD,
                                             GDSConnection->NumericsAsFMTBCD || NumericsAsFMTBCD};
  // The entry for the SQL type does the rest. Each BCD option holds when it is set on the
  // connection or on this command.
  ZQNSQLTypes::SQLTypeEntry(sqlType).DescribeParam(describe);
}

// ---- Plans and procedure calls ----

std::string TGDSCommand::GetPlan(bool explained) {
  std::string text;
  if (GDSConnection == nullptr) return text;
  TGDS* gds = GDSConnection->GetGDS();
  // The statement interface is asked first and returns the plan as a string of its own, which is
  // copied before anything can release it. A null plan gives an empty text.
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
  // The buffer is passed one byte short, 16383, which fits the 16-bit length the client call
  // takes.
  CheckResult(StatementInfo(&item, 1, answer.data(), static_cast<short>(answer.size() - 1)));
  // Another item code, as when the plan does not fit the buffer, gives an empty text instead of an
  // error.
  if (answer[0] != item) return text;
  const int length = std::min(ReadLE16(reinterpret_cast<const Byte*>(answer.data()) + 1),
                              static_cast<int>(answer.size()) - 3);
  ZQNCall::ClientBufferToString(text, answer.data() + 3, length, GDSConnection->GetUseUnicode());
  text = TrimStr(text);
  std::string result;
  // Line feeds become CR LF pairs. Trimming comes before this, so no line break remains at either
  // end.
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string TGDSCommand::NormalizeProcName(const std::string& name) {
  const std::string trimmed = TrimStr(name);
  // In dialect 3 a quoted name keeps its case, so it goes through the quoting rules. In the other
  // dialects names have no case and are simply put in capitals.
  if (GDSConnection != nullptr && GDSConnection->GetSQLDialect() == 3)
    return GetSQLInfo().NormalizeName(trimmed, QuoteNames);
  return UpperCaseStr(trimmed);
}

void TGDSCommand::CreateProcCall(std::string& sql, const std::string& name, bool needDescribe, bool isSelect) {
  try {
    // Two texts are built side by side: sql with names for UserSQL and final with question marks
    // for the server. Inputs A and B of procedure P give "EXECUTE PROCEDURE P(:A, :B)" and
    // "EXECUTE PROCEDURE P(?, ?)".
    sql = (isSelect ? "SELECT * FROM " : "EXECUTE PROCEDURE ") + NormalizeProcName(name);
    std::string final;
    if (needDescribe) {
      CheckConnection();
      CheckTransaction();
      TSQLInfo& info = GetSQLInfo();
      const std::string trimmed = TrimStr(name);
      // The catalog holds names as stored, without quotes and in capitals unless they were quoted,
      // so the given name is brought to that form before the comparison.
      const std::string procName = info.IsQuoted(trimmed) ? info.Unquote(trimmed) : UpperCaseStr(trimmed);
      // The package column exists from server version 3 on; naming it on an older server would
      // make the query fail.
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
      // A procedure without inputs is called without brackets.
      if (rows.empty()) {
        final = sql;
      } else {
        sql += "(";
        final = sql;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          TParamDesc* param = AddParam();
          param->SetParamType(pdInput);
          // The system tables pad names with blanks, which must not become part of the parameter's
          // name.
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
      // With this flag Prepare fills the parameters from the server's description, outputs
      // included. The statement is not wanted beyond that and is dropped at once, while the
      // parameters stay. The flag is put back on both exits.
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
        // The call follows the parameters already in the list. Outputs and unbound inputs leave no
        // marker, and if none is left the name stands without brackets.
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
  // This text has not passed through ParseSQL, so the type of an earlier text must not remain:
  // CountsWanted would act on it.
  ParsedSQLType = qtUnknown;
}

// ---- Properties ----

bool TGDSCommand::SetProp(int prop, const Variant& value) {
  using namespace ZQNCommandProps;
  // True tells the caller that the property was handled here; unknown numbers go to the core. The
  // fields are just stored, so prObjectRoad, for example, takes effect with the next preparation.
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
      // The first of the count properties read after an execution may ask the server and can
      // raise. The others then answer from the fields without another round trip.
      ReadCounts();
      value = Variant(RowsAffected);
      return true;
    case JWProps::prCommandOption29: value = Variant(Option29); return true;
    case JWProps::prIsDescribeOnly: value = Variant(DescribeOnly); return true;
    // Not stored: each read asks the client for the plan again, and this can raise.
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
