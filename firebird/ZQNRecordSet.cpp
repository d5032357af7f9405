// TGDSRecordSet: statement life, describing a result and fetching rows.
// Fetched CHAR values of UTF-8 character sets keep their declared number of
// characters: the blanks the client pads beyond them are dropped, content
// never.
#include "firebird/ZQNRecordSet.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNParamColumns.h"
#include "firebird/ZQNParser.h"
#include "firebird/ZQNSQLGenerator.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTimeZone.h"
#include "firebird/ZQNTimeZoneValues.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/Blob.h"
#include "memdata/MemDataSort.h"
#include "memdata/MemDataUtils.h"
#include "memdata/StringHeap.h"
#include "rtl/Bcd.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"
#include "typemap/MapRules.h"

using namespace MemDataUtils;
using namespace ZQNSQLType;

namespace {

constexpr char isc_info_end = 1;
constexpr char isc_info_sql_select = 4;
constexpr char isc_info_sql_describe_vars = 7;
constexpr char isc_info_sql_describe_end = 8;
constexpr char isc_info_sql_sqlda_seq = 9;
constexpr char isc_info_sql_relation_alias = 25;
constexpr ISC_STATUS isc_bad_blob_lookup_desc = 335544396;

// Lexeme codes of the core SQL lexer.
constexpr int cOpen = 8, cClose = 9, cComma = 12, cAs = 102, cFrom = 116, cGroup = 118, cHaving = 119,
              cJoin = 125, cOrder = 135, cSelect = 147, cUnion = 152, cWhere = 155, cWith = 156;

bool IsBlobKind(TDataType t) { return t >= dtBlob && t <= dtWideMemo; }
bool IsTimeZoneKind(TDataType t) { return t >= dtTimeTZEx && t <= dtTimeStampTZ; }

TZQNFieldDesc* AsZQN(TFieldDesc* field) { return dynamic_cast<TZQNFieldDesc*>(field); }

// A blob-kind field that shows a string value rather than a server blob.
bool ShowsString(const TFieldDesc& f) {
  const TDataType s = f.SubDataType();
  return s == dtString || s == dtWideString || s == dtFixedString || s == dtFixedWideString;
}

int NullBit(TSQLVARAccessor& var) { return var.IsNullable() ? 1 : 0; }

// The SQL type of the variable changed, its NULL bit kept.
void SetDeliveredType(TSQLVARAccessor& var, int sqlType) { var.SetSQLType(sqlType | NullBit(var)); }

// Precision of the integer storage of an exact number (2, 4, 8, 16 bytes);
// other values are taken as precisions already.
std::int32_t StoragePrecision(std::int32_t dbLength) {
  switch (dbLength) {
    case 2: return 4;
    case 4: return 9;
    case 8: return 18;
    case 16: return 38;
    default: return dbLength;
  }
}

// A fixed-length value's bytes without the blanks the client adds beyond
// its declared characters (multi-byte character sets).
int FixedTextLength(const TZQNFieldDesc& field, const std::uint8_t* text, int length) {
  return ZQNCall::FixedCharByteLength(reinterpret_cast<const char*>(text), length, field.CharsetID,
                                      field.CharLength);
}

std::string TrimRightBlanks(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

class TGDSRecordSetClassImpl : public TJWRecordSetClass {
 public:
  std::unique_ptr<TJWRecordSet> Create() const override { return TJWRecordSet::New<TGDSRecordSet>(); }
};

}  // namespace

// ---- TZQNFieldDesc and the class objects ----

void TZQNFieldDesc::SetDataType(TDataType value) {
  TJWFieldDesc::SetDataType(value);
  UsesFetchBuffer = TGDSRecordSet::UsesFetchBufferType(value);
  NeedsFetchConversion = TGDSRecordSet::NeedsFetchConversionType(value);
}

void TZQNFieldDesc::SetFieldReadOnly(bool setReadOnly, const TJWTableInfo* updatingTable) {
  if (!KeepReadOnly) TJWFieldDesc::SetFieldReadOnly(setReadOnly, updatingTable);
}

std::unique_ptr<TFieldDesc> TZQNFieldDescClass::Create(const TDataClass& dataClass) const {
  return std::make_unique<TZQNFieldDesc>(dataClass);
}

const TZQNFieldDescClass& TZQNFieldDescClass::Instance() {
  static const TZQNFieldDescClass instance;
  return instance;
}

bool TGDSDataClass::IsObjectDataType(TDataType dataType) const { return dataType == dtArray; }

bool TGDSDataClass::IsSharedObjectDataType(TDataType dataType) const {
  return IsTimeZoneKind(dataType) || TJWDataClass::IsSharedObjectDataType(dataType);
}

int TGDSDataClass::GetBufferSize(TDataType dataType, int length) const {
  if (dataType == dtVarBytes) return length + 3;
  return TJWDataClass::GetBufferSize(dataType, length);
}

const TGDSDataClass& TGDSDataClass::Instance() {
  static const TGDSDataClass instance;
  return instance;
}

bool TGDSRecordSet::UsesFetchBufferType(TDataType dataType) {
  return TGDSDataClass::Instance().IsComplexDataType(dataType) || dataType == dtWideString;
}

bool TGDSRecordSet::NeedsFetchConversionType(TDataType dataType) {
  switch (dataType) {
    case dtString:
    case dtFMTBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtBytes:
    case dtVarBytes:
    case dtPackedDate:
    case dtPackedTime:
      return true;
    default:
      return UsesFetchBufferType(dataType);
  }
}

const TJWRecordSetClass& TGDSRecordSet::Class() {
  static const TGDSRecordSetClassImpl instance;
  return instance;
}

// ---- Life ----

TGDSRecordSet::TGDSRecordSet() { FetchRows = 25; }

TGDSRecordSet::~TGDSRecordSet() {
  try {
    Close();
  } catch (...) {
  }
  OutSQLDA.reset();
}

void TGDSRecordSet::CreateCommand() {
  auto command = std::make_unique<TGDSCommand>();
  command->Owner = this;
  SetCommand(std::move(command));
}

void TGDSRecordSet::SetCommand(std::unique_ptr<TJWCommand> value) {
  TJWRecordSet::SetCommand(std::move(value));
  GDSCommand = dynamic_cast<TGDSCommand*>(Command.get());
  if (GDSCommand) GDSConnection = GDSCommand->GetGDSConnection();
}

void TGDSRecordSet::SetConnection(TJWConnection* value) {
  TJWRecordSet::SetConnection(value);
  GDSConnection = dynamic_cast<TGDSConnection*>(value);
}

bool TGDSRecordSet::DescribeInput(int index, TInputDescription& answer) {
  if (GDSCommand == nullptr || !GDSCommand->HasStatement() || index < 0) return false;
  TSQLDA* input = GDSCommand->GetInSQLDA();
  if (input == nullptr || input->GetSQLD() == 0 || index >= input->VarCount()) {
    GDSCommand->DescribeInputArea();
    input = GDSCommand->GetInSQLDA();
  }
  if (input == nullptr || index >= input->GetSQLD() || index >= input->VarCount()) return false;
  TSQLVARAccessor& var = input->Vars(index);
  answer.SQLType = var.GetSQLType() | (var.IsNullable() ? 1 : 0);
  answer.SubType = var.GetSQLSubType();
  answer.Scale = var.GetSQLScale();
  answer.Length = var.GetSQLLen();
  answer.BytesPerChar = 1;
  const int type = answer.SQLType & ~1;
  if ((type == ZQNSQLType::SQL_TEXT || type == ZQNSQLType::SQL_VARYING) && GDSConnection != nullptr)
    answer.BytesPerChar = std::max(GDSConnection->GetCharsetBytesPerChar(answer.SubType & 0xFF, var.GetRelName()), 1);
  return true;
}

TGDSTransaction* TGDSRecordSet::GetTransaction() const {
  return GDSCommand ? GDSCommand->GetGDSTransaction() : nullptr;
}

TGDS* TGDSRecordSet::GetGDS() const { return GDSConnection ? GDSConnection->GetGDS() : nullptr; }

void TGDSRecordSet::CheckStatus(ISC_STATUS result) {
  if (result > 0 && GDSConnection) GDSConnection->CheckStatus(GDSCommand->GetStatusVector(), true);
}

void TGDSRecordSet::RefreshServerFacts() {
  if (!GDSConnection) return;
  CachedUseUnicode = GDSConnection->GetUseUnicode();
  CachedCharLength = GDSConnection->GetCharLength();
  CachedSQLDialect = GDSConnection->GetSQLDialect();
  if (GDSConnection->GetConnected()) {
    CachedIsFirebird = GDSConnection->IsFirebirdServer();
    CachedMajorVersion = GDSConnection->GetMajorServerVersion();
    CachedMinorVersion = GDSConnection->GetMinorServerVersion();
  }
}

bool TGDSRecordSet::IsFirebirdServer() {
  if (GDSConnection && GDSConnection->GetConnected()) CachedIsFirebird = GDSConnection->IsFirebirdServer();
  return CachedIsFirebird;
}

int TGDSRecordSet::GetMajorServerVersion() {
  if (GDSConnection && GDSConnection->GetConnected()) CachedMajorVersion = GDSConnection->GetMajorServerVersion();
  return CachedMajorVersion;
}

int TGDSRecordSet::GetMinorServerVersion() {
  if (GDSConnection && GDSConnection->GetConnected()) CachedMinorVersion = GDSConnection->GetMinorServerVersion();
  return CachedMinorVersion;
}

bool TGDSRecordSet::GetUseUnicode() {
  if (GDSConnection) CachedUseUnicode = GDSConnection->GetUseUnicode();
  return CachedUseUnicode;
}

int TGDSRecordSet::GetCharLength() {
  if (GDSConnection) CachedCharLength = GDSConnection->GetCharLength();
  return CachedCharLength;
}

int TGDSRecordSet::GetSQLDialect() {
  if (GDSConnection) CachedSQLDialect = GDSConnection->GetSQLDialect();
  return CachedSQLDialect;
}

void TGDSRecordSet::UpdateCommandType() {
  switch (GDSCommand->GetStatementType()) {
    case 0: Cmd().CommandType = ctUnknown; break;
    case ZQNStmtType::Select:
    case ZQNStmtType::SelectForUpdate: Cmd().CommandType = ctCursor; break;
    default: Cmd().CommandType = ctStatement; break;
  }
}

bool TGDSRecordSet::ReadsForwardOnce() const {
  // A record set that takes every row at its opening (a static cursor)
  // reads its server cursor forward once as a one-way read does; smart
  // fetch reads rows by key and keeps the isc_ road.
  return SmartFetchState == sfNone && (UniDirectional || FetchAllOption);
}

void TGDSRecordSet::InternalPrepare() {
  // Only a read forward once comes through the object interface.
  GDSCommand->SetObjectReadPlanned(ReadsForwardOnce());
  GDSCommand->Prepare();
  UpdateCommandType();
}

void TGDSRecordSet::InternalUnprepare() {
  try {
    TJWRecordSet::InternalUnprepare();
  } catch (...) {
    Cmd().CommandType = ctUnknown;
    throw;
  }
  Cmd().CommandType = ctUnknown;
}

bool TGDSRecordSet::RowsReturn() {
  if (Cmd().CommandType != ctUnknown) return TJWRecordSet::RowsReturn();
  const int type = GDSCommand->GetStatementType();
  return type == ZQNStmtType::Select || type == ZQNStmtType::SelectForUpdate;
}

void TGDSRecordSet::DetectIdentityField() { SetIdentityField(nullptr); }

void TGDSRecordSet::ExecCommand(std::int32_t iterations, std::int32_t offset) {
  bool preparedHere = false;
  if (Cmd().CommandType != ctCursor && !Prepared) {
    InternalPrepare();
    preparedHere = true;
  }
  try {
    TJWRecordSet::ExecCommand(iterations, offset);
    UpdateCommandType();
  } catch (...) {
    if (Cmd().CommandType != ctCursor && preparedHere) {
      try {
        InternalUnprepare();
      } catch (...) {
      }
    }
    throw;
  }
  if (Cmd().CommandType != ctCursor && preparedHere) InternalUnprepare();
}

void TGDSRecordSet::OpenCursor(bool infoQuery) {
  bool describedFirst = false;
  try {
    if (GDSCommand->GetCursorState() != csExecuted) {
      if (!GDSCommand->GetPrepared()) InternalPrepare();
      const bool oneWay = ReadsForwardOnce();
      if (oneWay && !infoQuery && (!Prepared || NeedInitFieldDescs()) && GDSConnection != nullptr &&
          GDSConnection->GetAttachmentIntf() != nullptr && GDSCommand->GetStatementType() == ZQNStmtType::Select) {
        // Described before the execution, so that a cursor opened through
        // the object interface delivers the rows as the fields take them.
        InitFields();
        describedFirst = true;
      }
      // The area the rows will be read into, when its layout is final.
      const bool laidOut = !infoQuery && (describedFirst || (Prepared && !NeedInitFieldDescs())) && OutSQLDA &&
                           !FetchFields.empty();
      GDSCommand->SetForwardOnlyRead(oneWay, laidOut ? OutSQLDA.get() : nullptr);
      GDSCommand->Execute();
      UpdateCommandType();
    }
    if (!RowsReturn()) throw Exception(ZQNRecordSetConsts::SNotRows);
    if (!infoQuery && !describedFirst && (!Prepared || NeedInitFieldDescs())) {
      // Smart fetch: the key-only and data-by-key results are described
      // beside the record set's own fields and checked against them; only
      // the empty-result query describes the fields themselves.
      // The fetch layout then follows the columns the result delivers.
      if (SmartFetchState == sfKeyOnly || (SmartFetchState == sfDataByKey && !DataByKeyChecked)) {
        DescribeReceived(SmartFetchState == sfDataByKey);
        BuildFetchLayout();
        AllocFetchBuffer();
      } else if (SmartFetchState != sfDataByKey) {
        if (SmartFetchState == sfMetaInfo) DataByKeyChecked = false;
        InitFields();
        if (SmartFetchState == sfMetaInfo && OnFieldsInfo) OnFieldsInfo();
      }
    }
  } catch (...) {
    if (Prepared && GDSCommand->GetCursorState() < csPrepared) Prepared = false;
    if (OnAfterOpen) OnAfterOpen(false);
    throw;
  }
  // A data-by-key query delivers one run of rows into the live block.
  if (SmartFetchState == sfDataByKey) {
    Fetch(false);
  } else if (FetchAllOption || SmartFetchState != sfNone || HasSortColumns()) {
    // A local sort order needs every row before the first is read.
    try {
      if (HasSortColumns() && SmartFetchState == sfNone)
        SortItems();
      else
        FetchAll();
    } catch (...) {
      Active = true;
      try {
        InternalClose();
      } catch (...) {
      }
      Active = false;
      throw;
    }
  }
  if (OnAfterOpen) OnAfterOpen(true);
}

void TGDSRecordSet::CloseServerCursor(bool checkTransaction, ISC_STATUS& result) {
  result = 0;
  if (!Active || !GDSCommand || !GDSCommand->HasStatement() || !GDSConnection) return;
  const int type = GDSCommand->GetStatementType();
  if (type != ZQNStmtType::Select && type != ZQNStmtType::SelectForUpdate) return;
  if (checkTransaction) {
    TGDSTransaction* transaction = GetTransaction();
    if (!transaction || !transaction->GetActive()) return;
  }
  if (!GDSConnection->GetConnected()) return;
  result = GDSCommand->CloseCursor();
}

void TGDSRecordSet::InternalClose() {
  if (GDSCommand->GetCursorState() > csPrepared) GDSCommand->SetCursorState(csPrepared);
  ISC_STATUS result = 0;
  CloseServerCursor(true, result);
  TJWRecordSet::InternalClose();
  if (!Prepared) InternalUnprepare();
  CheckStatus(result);
}

void TGDSRecordSet::Reopen() {
  if (!IsFullReopen() && Active && GDSCommand->HasStatement()) {
    ISC_STATUS result = 0;
    CloseServerCursor(false, result);
    CheckStatus(result);
  }
  TJWRecordSet::Reopen();
}

void TGDSRecordSet::Disconnect() {
  if (GDSConnection && !GDSConnection->GetHandlingLostConnection() &&
      !(GetGDS() && GetGDS()->HandlingLostConnection.load()))
    RefreshServerFacts();
  TJWRecordSet::Disconnect();
}

// ---- Properties ----

bool TGDSRecordSet::SetProp(int prop, const Variant& value) {
  using namespace ZQNRecordSetProps;
  switch (prop) {
    case prFieldsAsString: FieldsAsString = value.AsBoolean(); return true;
    case prAutoClose: AutoClose = value.AsBoolean(); return true;
    case prReadRowsAffected: return GDSCommand->SetProp(prReadRowsAffected, value);
    case prFitOutputArea: return GDSCommand->SetProp(ZQNCommandProps::prFitOutputArea, value);
    case prDeferredBlobRead: DeferredBlobRead = value.AsBoolean(); return true;
    case prComplexArrayFields: ComplexArrayFields = value.AsBoolean(); return true;
    case prDeferredArrayRead: DeferredArrayRead = value.AsBoolean(); return true;
    case prBooleanDomainFields: BooleanDomainFields = value.AsBoolean(); return true;
    case prDomainNames: DomainNames = value.AsBoolean(); return true;
    default: return TJWRecordSet::SetProp(prop, value);
  }
}

bool TGDSRecordSet::GetProp(int prop, Variant& value) {
  using namespace ZQNRecordSetProps;
  switch (prop) {
    case prFieldsAsString: value = FieldsAsString; return true;
    case prAutoClose: value = AutoClose; return true;
    case prCursorName: value = std::string(GDSCommand->GetCursorName()); return true;
    case prReadRowsAffected: return GDSCommand->GetProp(prReadRowsAffected, value);
    case prFitOutputArea: return GDSCommand->GetProp(ZQNCommandProps::prFitOutputArea, value);
    case prDeferredBlobRead: value = DeferredBlobRead; return true;
    case prComplexArrayFields: value = ComplexArrayFields; return true;
    case prDeferredArrayRead: value = DeferredArrayRead; return true;
    case prBooleanDomainFields: value = BooleanDomainFields; return true;
    case prDomainNames: value = DomainNames; return true;
    default: return TJWRecordSet::GetProp(prop, value);
  }
}

// ---- Describing ----

void TGDSRecordSet::BuildLongNames(std::vector<std::vector<std::string>>& names) {
  names.clear();
  TGDS* gds = GetGDS();
  if (!gds || gds->GetOOApiVersion() < ooVer4 || !gds->GetOOApi()) return;
  IMessageMetadata* meta = GDSCommand->GetOutputMetadata();
  if (!meta) return;
  TOOStatus status = gds->GetOOApi()->GetStatus();
  const unsigned count = meta->getCount(status.Get());
  gds->GetOOApi()->CheckStatus(status);
  const bool unicode = GetUseUnicode();
  names.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    const char* parts[4] = {meta->getField(status.Get(), i), meta->getRelation(status.Get(), i),
                            meta->getOwner(status.Get(), i), meta->getAlias(status.Get(), i)};
    gds->GetOOApi()->CheckStatus(status);
    names[i].resize(4);
    for (int k = 0; k < 4; ++k)
      if (parts[k]) ZQNCall::ClientTextToString(names[i][static_cast<std::size_t>(k)], parts[k], unicode);
  }
}

void TGDSRecordSet::RequestRelationAliases() {
  static const char items[5] = {isc_info_sql_select, isc_info_sql_describe_vars, isc_info_sql_sqlda_seq,
                                isc_info_sql_relation_alias, isc_info_sql_describe_end};
  char buffer[1024] = {};
  TGDS* gds = GetGDS();
  CheckStatus(GDSCommand->StatementInfo(items, 5, buffer, sizeof buffer));
  if (buffer[0] != isc_info_sql_select || buffer[1] != isc_info_sql_describe_vars) return;
  int pos = 2;
  // A counted integer: 2-byte length, then that many bytes.
  auto counted = [&](int& value) -> bool {
    if (pos + 2 > static_cast<int>(sizeof buffer)) return false;
    const int len = gds->isc_vax_integer(buffer + pos, 2);
    pos += 2;
    if (len < 0 || len > 4 || pos + len > static_cast<int>(sizeof buffer)) return false;
    value = len > 0 ? gds->isc_vax_integer(buffer + pos, static_cast<short>(len)) : 0;
    pos += len;
    return true;
  };
  int columns = 0;
  if (!counted(columns)) return;
  columns = std::min(columns, OutSQLDA->GetSQLN());
  int current = -1;
  int read = 0;
  while (read < columns && pos < static_cast<int>(sizeof buffer)) {
    const char item = buffer[pos++];
    if (item == isc_info_end) break;
    if (item == isc_info_sql_sqlda_seq) {
      int seq = 0;
      if (!counted(seq)) break;
      current = seq - 1;
    } else if (item == isc_info_sql_relation_alias) {
      if (pos + 2 > static_cast<int>(sizeof buffer)) break;
      const int len = gds->isc_vax_integer(buffer + pos, 2);
      pos += 2;
      if (len > 0 && pos + len > static_cast<int>(sizeof buffer)) break;
      std::string alias;
      if (len > 0) ZQNCall::ClientBufferToString(alias, buffer + pos, len, GetUseUnicode());
      if (len > 0) pos += len;
      if (current >= 0 && current < OutSQLDA->GetSQLN()) OutSQLDA->Vars(current).LongName.clear();
      if (current >= 0 && current < static_cast<int>(RelationAliases.size()))
        RelationAliases[static_cast<std::size_t>(current)] = alias;
      ++read;
    }
  }
}

void TGDSRecordSet::InternalInitFieldDescs() {
  TGDSCommand& cmd = *GDSCommand;
  const TCursorState oldState = cmd.GetCursorState();
  if (oldState == csInactive) cmd.Prepare();
  std::vector<std::vector<std::string>> longNames;
  auto finish = [&]() {
    longNames.clear();
    if (oldState != csInactive)
      cmd.SetCursorState(oldState);
    else
      cmd.FreeStatement();
  };
  try {
    if (cmd.GetCursorState() < csPrepared) throw Exception(ZQNRecordSetConsts::SCursorNotOpened);
    TGDS* gds = GetGDS();
    const TXSQLVARType layout = gds->GetClientVersion().Version >= 70000 ? vtGDS7 : vtGDS;
    if (!OutSQLDA || OutSQLDA->GetLayout() != layout) {
      OutSQLDA = std::make_unique<TSQLDA>(layout, GetUseUnicode());
      OutSQLDA->AllocSQLDA(1);
    }
    OutSQLDA->SetUseUnicode(GetUseUnicode());
    BuildLongNames(longNames);
    cmd.DescribeOutput(*OutSQLDA);
    if (OutSQLDA->GetSQLN() < OutSQLDA->GetSQLD()) {
      OutSQLDA->AllocSQLDA(OutSQLDA->GetSQLD());
      cmd.DescribeOutput(*OutSQLDA);
    }
    const int count = OutSQLDA->GetSQLD();
    RelationAliases.assign(static_cast<std::size_t>(std::max(count, 0)), std::string());
    const bool aliases = IsFirebirdServer() && GetMajorServerVersion() >= 2;
    if (aliases) RequestRelationAliases();
    TJWTablesInfo& tables = GetTablesInfo();
    tables.BeginUpdate();
    try {
      tables.SetCaseSensitive(true);
      HasWideStrings = false;
      for (int i = 0; i < count; ++i) {
        std::unique_ptr<TFieldDesc> desc = CreateFieldDesc();
        auto* field = AsZQN(desc.get());
        if (!field) AssertionFailed("The record set's descriptors must be TZQNFieldDesc");
        DescribeField(*field, OutSQLDA->Vars(i), i + 1,
                      i < static_cast<int>(longNames.size()) ? &longNames[static_cast<std::size_t>(i)] : nullptr);
        field->FieldNo = static_cast<std::uint16_t>(Fields->GetCount() + 1);
        Fields->Add(std::move(desc));
        const TDataType dt = field->DataType();
        if ((dt == dtObject || (dt == dtArray && ComplexArrayFields)) && field->ObjectType())
          CreateObjectFields(field->ObjectType(), field);
      }
      if (!aliases) ParseTablesFromSQL();
      if (DomainNames) FillDomainInfo(false);
      if (BooleanDomainFields) DescribeBooleanField();
      if (!InternalQuery) FillDeclaredPrecisions();
    } catch (...) {
      tables.EndUpdate();
      throw;
    }
    tables.EndUpdate();
    if (DetectReadOnlyFields && !InternalQuery) FillComputedFields();
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

void TGDSRecordSet::DescribeField(TZQNFieldDesc& field, TSQLVARAccessor& var, int index,
                                  const std::vector<std::string>* longNames) {
  const bool useLong = longNames && longNames->size() == 4;
  field.Name = useLong ? (*longNames)[3] : var.GetAliasName();
  field.ActualName = useLong ? (*longNames)[0] : var.GetSQLName();
  const std::string relation = useLong ? (*longNames)[1] : var.GetRelName();
  const std::string effectiveName = field.ActualName.empty() ? field.Name : field.ActualName;
  field.ActualFieldNo = index - 1;
  field.ReadOnly = relation.empty();
  field.CharsetID = 0;
  field.CharLength = 1;
  field.Length = 0;
  field.Scale = 0;
  field.SetSubDataType(0);

  // Table.
  TSQLInfo& info = Cmd().GetSQLInfo();
  const std::size_t slot = static_cast<std::size_t>(index - 1);
  const std::string relName = info.QuoteIfNeeded(relation);
  const std::string relAlias =
      info.QuoteIfNeeded(slot < RelationAliases.size() ? RelationAliases[slot] : std::string());
  field.TableInfo = nullptr;
  if (!relation.empty()) {
    TJWTablesInfo& tables = GetTablesInfo();
    TJWTableInfo* table = relAlias.empty() ? tables.FindByName(relName)
                                           : tables.FindByNameAndAlias(relName, relAlias, true);
    if (!table) {
      table = tables.Add();
      table->SetTableName(relName);
      if (!relAlias.empty()) table->SetTableAlias(relAlias);
    }
    field.TableInfo = table;
  }

  const int sqlType = var.GetSQLType();
  field.DBType = ZQNDataTypeMap::SQLTypeToDBType(sqlType, var.GetSQLSubType());
  field.DBLength = var.GetSQLLen();
  field.DBScale = std::abs(var.GetSQLScale());
  field.SQLSubType = var.GetSQLSubType();

  switch (sqlType) {
    case SQL_TEXT:
    case SQL_VARYING:
      if (field.ActualName == "DB_KEY" || field.ActualName == "RDB$DB_KEY") {
        field.Name = field.ActualName = "RDB$DB_KEY";
        field.SetSubDataType(dtDbKey);
        field.ReadOnly = true;
      }
      field.CharsetID = var.GetSQLSubType() & 255;
      field.CharLength = GDSConnection->GetCharsetBytesPerChar(field.CharsetID, effectiveName);
      if (field.CharLength < 1) field.CharLength = 1;
      break;
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_INT64:
    case SQL_INT128:
      if (!((sqlType == SQL_INT128 && field.SQLSubType < 1) || field.DBLength != 0))
        field.DBLength = sqlType == SQL_LONG ? 9 : sqlType == SQL_SHORT ? 4 : sqlType == SQL_INT64 ? 18 : 41;
      break;
    case SQL_BLOB:
    case SQL_QUAD:
      if (GetUseUnicode() && !relation.empty()) DetectTextBlobCharset(field, relation);
      break;
    default:
      break;
  }

  TDataType dataType = 0, sub = 0;
  int length = 0, scale = 0;
  bool fixed = false;
  DetectFieldType(field.Name, field.DBType, field.DBLength, field.DBScale, field.SubDataType() == dtDbKey,
                  field.CharsetID, field.CharLength, field.TableInfo != nullptr, dataType, sub, length, scale, fixed);
  if (field.DBType == zqnChar || field.DBType == zqnVarchar) field.DBLength /= std::max(field.CharLength, 1);
  if (dataType == dtFloat || dataType == dtBCD || dataType == dtFMTBCD) field.DBLength = length;
  field.SetDataType(dataType);
  if (field.SubDataType() == 0) field.SetSubDataType(sub);
  field.Length = static_cast<std::uint16_t>(std::min(length, 65535));
  field.Scale = static_cast<std::uint16_t>(scale);
  field.Fixed = fixed;

  bool textDelivery = false;
  if ((FieldsAsString || dataType == dtString || dataType == dtWideString) &&
      (sqlType == SQL_INT128 || sqlType == SQL_DEC16 || sqlType == SQL_DEC34 || sqlType == SQL_TIME_TZ ||
       sqlType == SQL_TIME_TZ_EX || sqlType == SQL_TIMESTAMP_TZ || sqlType == SQL_TIMESTAMP_TZ_EX)) {
    const int len = sqlType == SQL_INT128                                  ? 41
                    : (sqlType == SQL_DEC16 || sqlType == SQL_DEC34)       ? 1024
                    : (sqlType == SQL_TIME_TZ || sqlType == SQL_TIME_TZ_EX) ? 80
                                                                           : 100;
    field.DBLength = len;
    field.Length = static_cast<std::uint16_t>(len);
    SetDeliveredType(var, SQL_TEXT);
    var.SetSQLLen(len);
    textDelivery = true;
  }
  if (!textDelivery) {
    if (FieldsAsString && dataType >= 1 && dataType <= 6) {
      var.SetSQLLen(field.Length);
      SetDeliveredType(var, SQL_TEXT);
    }
    if (field.DataType() == dtWideString || field.SubDataType() == dtWideString ||
        field.SubDataType() == dtFixedWideString)
      var.SetSQLLen(field.Length);
  }

  // Heap strings.
  if ((!FlatBuffers && field.Length >= 32) || (field.DataType() == dtWideString && field.Length > 32765)) {
    switch (field.DataType()) {
      case dtString: field.SetDataType(dtExtString); break;
      case dtWideString: field.SetDataType(dtExtWideString); break;
      case dtBytes:
      case dtVarBytes:
        if (field.SubDataType() != dtDbKey) field.SetDataType(dtExtVarBytes);
        break;
      default: break;
    }
  }
  const int deliveredType = var.GetSQLType();
  if (field.DataType() == dtDateTime && (deliveredType == SQL_TIMESTAMP_TZ || deliveredType == SQL_TIMESTAMP_TZ_EX))
    field.Size = 12;
  else
    field.Size = GetBufferSize(field.DataType(), field.Length);

  switch (field.DataType()) {
    case dtFloat:
      if (var.GetSQLType() != SQL_FLOAT) {
        SetDeliveredType(var, SQL_DOUBLE);
        var.SetSQLScale(0);
        var.SetSQLLen(8);
      }
      break;
    case dtBCD:
      SetDeliveredType(var, SQL_INT64);
      var.SetSQLScale(-4);
      var.SetSQLLen(8);
      break;
    case dtBool: {
      const std::int64_t client = GetGDS()->GetClientVersion().Version;
      if (client < 70000 && (!IsFirebirdServer() || client < 30000)) {
        SetDeliveredType(var, SQL_SHORT);
        var.SetSQLLen(2);
      }
      break;
    }
    case dtExtVarBytes:
      SetDeliveredType(var, SQL_VARYING);
      break;
    case dtArray: {
      std::string table = TrimStr(field.GetTableName());
      if (info.IsQuoted(table)) table = info.Unquote(table);
      const RefPtr<TZQNArrayType> type =
          MakeRef<TZQNArrayType>(GDSConnection, GetTransaction(), table, field.ActualName, true);
      field.SetObjectType(type.Get());
      break;
    }
    default:
      break;
  }
  AdjustDelivery(field, var);

  field.Fixed = var.GetSQLType() == SQL_TEXT;
  field.Nullable = var.IsNullable();
  field.Required = !field.Nullable && !relation.empty() && field.SubDataType() != dtDbKey;
  HasWideStrings = HasWideStrings || field.DataType() == dtWideString;
}

// Makes the client's delivery fit the record's form where the choices above
// leave a mismatch (a chosen kind narrower or other than the column's).
void TGDSRecordSet::AdjustDelivery(TZQNFieldDesc& field, TSQLVARAccessor& var) {
  const int sqlType = var.GetSQLType();
  const bool isText = sqlType == SQL_TEXT || sqlType == SQL_VARYING;
  const TDataType dt = field.DataType();
  auto deliverInteger = [&](int type, int len) {
    if (sqlType == type) return;
    SetDeliveredType(var, type);
    var.SetSQLLen(len);
  };
  switch (dt) {
    case dtInt16:
    case dtUInt8:
    case dtInt8:
    case dtUInt16:
      deliverInteger(SQL_SHORT, 2);
      break;
    case dtInt32:
    case dtUInt32:
      deliverInteger(SQL_LONG, 4);
      break;
    case dtInt64:
    case dtUInt64:
      deliverInteger(SQL_INT64, 8);
      break;
    case dtSingle:
      if (sqlType != SQL_FLOAT) {
        SetDeliveredType(var, SQL_FLOAT);
        var.SetSQLScale(0);
        var.SetSQLLen(4);
      }
      break;
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
      if (!isText) {
        SetDeliveredType(var, SQL_TEXT);
        var.SetSQLScale(0);
        var.SetSQLLen(field.Length);
      }
      break;
    case dtMemo:
    case dtWideMemo:
      if (ShowsString(field) && !isText) {
        SetDeliveredType(var, SQL_TEXT);
        var.SetSQLLen(field.Length);
      }
      break;
    default:
      break;
  }
}

void TGDSRecordSet::DetectFieldType(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                                    std::int32_t dbScale, bool isDbKey, std::int32_t charsetID,
                                    std::int32_t /*charLength*/, bool /*hasTable*/, TDataType& dataType,
                                    TDataType& subDataType, int& length, int& scale, bool& fixed) {
  length = dbLength;
  scale = dbScale;
  int effective = dbLength;
  if (TFetchConverter* converter = FindMappedFetchConverter(fieldName, dbType, dbLength, dbScale, charsetID)) {
    dataType = converter->FieldType;
    if (IsBlobKind(dataType)) length = 0;
    subDataType = converter->DBType;
    effective = dbLength;
  } else {
    GetDefaultFieldType(dbType, dbLength, dbScale, isDbKey, charsetID, dataType, subDataType, length, effective);
    if (IsBlobKind(dataType)) length = 0;
    if (FieldsAsString && !IsBlobKind(dataType) && dataType != dtArray) {
      subDataType = dataType;
      dataType = (GetUseUnicode() && dataType != dtBytes && dataType != dtVarBytes) ? dtWideString : dtString;
    }
    if (!LongStrings && effective > 255) {
      if (dataType == dtString) {
        dataType = dtMemo;
        subDataType = dtString;
      } else if (dataType == dtWideString) {
        dataType = dtWideMemo;
        subDataType = dtWideString;
      }
    }
  }
  // Time values carry the server's four fraction digits (1/10,000 s).
  if (dbType == zqnTimeStamp || dbType == zqnTime) scale = 4;
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      length = effective;
      break;
    case dtFloat:
      scale = dbScale;
      length = dbType == zqnFloat ? 7 : 20;
      break;
    case dtBCD:
      scale = dbScale;
      length = 19;
      break;
    case dtFMTBCD:
      scale = dbScale;
      if (dbType != zqnInt128 && dbType != zqnDecFloat16 && dbType != zqnDecFloat34) length = 19;
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      if (dataType != dtBlob) length = 2147483647;
      if (subDataType == dtString || subDataType == dtWideString) length = effective;
      break;
    default:
      break;
  }
  fixed = dbType == zqnChar || dbType == zqnBinary;
  if (fixed) {
    if (dataType == dtString || dataType == dtExtString) subDataType = dtFixedString;
    if (dataType == dtWideString || dataType == dtExtWideString) subDataType = dtFixedWideString;
  }
}

void TGDSRecordSet::GetDefaultFieldType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale, bool isDbKey,
                                        std::int32_t charsetID, TDataType& dataType, TDataType& subDataType,
                                        int& length, int& effectiveLength) {
  length = 0;
  subDataType = 0;
  effectiveLength = dbLength;
  const bool simple = GDSConnection && GDSConnection->GetSimpleNumericMap();
  const bool useFMTBCD = GDSConnection && GDSConnection->NumericsAsFMTBCD && GetSQLDialect() != 1;
  const bool useBCD = GDSConnection && GDSConnection->NumericsAsBCD;
  const int w16 = simple ? 4 : 5, w32 = simple ? 9 : 10, w64 = simple ? 18 : 20;
  const bool exact = dbType == zqnDecimal || dbType == zqnNumeric;
  // The integer storage decides the width of an exact number, not its
  // declared precision: a slot is never narrower than the stored value.
  const std::int32_t precision = exact ? StoragePrecision(dbLength) : dbLength;
  if (dbType == zqnDecFloat16 || dbType == zqnDecFloat34 || dbType == zqnInt128 || (exact && precision > 18)) {
    if (useFMTBCD) {
      dataType = dtFMTBCD;
      length = 41;
    } else {
      dataType = dtFloat;
      length = 8;
    }
    return;
  }
  bool number = false;
  switch (dbType) {
    case zqnBoolean: dataType = dtBool; effectiveLength = 1; return;
    case zqnSmallInt: dataType = dtInt16; length = w16; number = true; break;
    case zqnInteger: dataType = dtInt32; length = w32; number = true; break;
    case zqnBigInt: dataType = dtInt64; length = w64; number = true; break;
    case zqnFloat: dataType = dtFloat; subDataType = dtSingle; effectiveLength = 17; return;
    case zqnDouble: dataType = dtFloat; subDataType = dtFloat; effectiveLength = 17; return;
    case zqnDecimal:
    case zqnNumeric:
      if (precision <= 4) {
        dataType = dtInt16;
        length = w16;
      } else if (precision <= 9) {
        dataType = dtInt32;
        length = w32;
      } else {
        dataType = dtInt64;
        length = w64;
      }
      number = true;
      break;
    case zqnDate: dataType = dtDate; effectiveLength = 11; return;
    case zqnTime: dataType = dtTime; effectiveLength = 13; return;
    case zqnTimeStamp: dataType = dtDateTime; effectiveLength = 25; return;
    case zqnChar:
    case zqnVarchar:
      dataType = isDbKey ? dtBytes : (GetUseUnicode() ? dtWideString : dtString);
      return;
    case zqnBinary: dataType = dtBytes; return;
    case zqnVarbinary: dataType = isDbKey ? dtBytes : dtVarBytes; return;
    case zqnBlob: dataType = dtBlob; return;
    case zqnText: {
      const bool memos = GDSConnection && GDSConnection->GetEnableMemos();
      if (!memos) {
        dataType = dtBlob;
      } else if (!GetUseUnicode()) {
        dataType = dtMemo;
      } else {
        const bool wide = charsetID == 3 || charsetID == 4 || charsetID == 0 ||
                          (GetGDS() && GetGDS()->GetClientVersion().Version > 70000 && GDSConnection &&
                           GDSConnection->GetDBCharsetID() == 59);
        dataType = wide ? dtWideMemo : dtMemo;
      }
      return;
    }
    case zqnArray: dataType = dtArray; return;
    case zqnTimeTZ:
    case zqnTimeStampTZ:
    case zqnTimeTZEx:
    case zqnTimeStampTZEx: {
      const bool objects = GDSConnection && GDSConnection->GetUseTimeZoneTypes();
      const TDataType kind = dbType == zqnTimeTZ         ? dtTimeTZ
                             : dbType == zqnTimeStampTZ  ? dtTimeStampTZ
                             : dbType == zqnTimeTZEx     ? dtTimeTZEx
                                                         : dtTimeStampTZEx;
      const bool isTime = dbType == zqnTimeTZ || dbType == zqnTimeTZEx;
      if (objects) {
        dataType = kind;
      } else {
        dataType = isTime ? dtTime : dtDateTime;
        subDataType = kind;
      }
      return;
    }
    default:
      throw Exception(ZQNRecordSetConsts::SDataTypeNotSupported);
  }
  if (number) {
    if (dbScale != 0 || (simple && exact)) {
      if (dbScale <= 4 && useBCD && (!simple || length <= 14))
        dataType = dtBCD;
      else if (useFMTBCD)
        dataType = dtFMTBCD;
      else
        dataType = dtFloat;
    }
    effectiveLength = length + 1;
  }
}

TJWMapRule* TGDSRecordSet::FindFieldMapRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                                            std::int32_t dbScale, std::int32_t charsetID, bool keyFieldsExcepted) {
  if (keyFieldsExcepted && !GetKeyFields().empty()) {
    std::vector<std::string> keys;
    Cmd().GetSQLInfo().NamesFromList(GetKeyFields(), keys, true);
    if (std::find(keys.begin(), keys.end(), fieldName) != keys.end()) return nullptr;
  }
  TJWConnection* connection = GetConnection();
  if (TJWMapRule* r = GetMapRules().FindRuleForField(fieldName, dbType, dbLength, dbScale)) return r;
  if (connection)
    if (TJWMapRule* r = connection->GetMapRules().FindRuleForField(fieldName, dbType, dbLength, dbScale)) return r;
  if (auto* own = dynamic_cast<TZQNMapRules*>(&GetMapRules()))
    if (TJWMapRule* r = own->FindRuleForType(dbType, dbLength, dbScale, charsetID)) return r;
  if (connection)
    if (auto* rules = dynamic_cast<TZQNMapRules*>(&connection->GetMapRules()))
      return rules->FindRuleForType(dbType, dbLength, dbScale, charsetID);
  return nullptr;
}

TFetchConverter* TGDSRecordSet::FindMappedFetchConverter(const std::string& fieldName, TDataType dbType,
                                                         std::int32_t dbLength, std::int32_t dbScale,
                                                         std::int32_t charsetID) {
  TJWMapRule* rule = FindFieldMapRule(fieldName, dbType, dbLength, dbScale, charsetID, true);
  if (!rule) return nullptr;
  return ZQNDataTypeMap::ZQNConverterManager().FindFetchConverter(dbType, dbLength, dbScale, rule->FieldType);
}

TOnDemandConverter* TGDSRecordSet::GetFieldMapRule(TJWFieldDesc* field, TJWMapRule*& rule) {
  auto* f = AsZQN(field);
  rule = FindFieldMapRule(field->Name, field->DBType, field->DBLength, field->DBScale, f ? f->CharsetID : -1, false);
  if (!rule) return nullptr;
  const TDataType dt = field->DataType();
  const TDataType ft = rule->FieldType;
  const bool same = ft == dt || (ft == dtString && dt == dtExtString) || (ft == dtWideString && dt == dtExtWideString);
  auto* zr = dynamic_cast<TZQNMapRule*>(rule);
  if (same && (!zr || zr->CharsetID != -1) && (rule->FieldLength == -1 || rule->FieldLength == field->DBLength) &&
      (rule->FieldScale == -1 || rule->FieldScale == field->DBScale)) {
    rule = nullptr;
    return nullptr;
  }
  TDataType source = dt;
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  return ZQNDataTypeMap::ZQNConverterManager().GetOnDemandConverter(source, ft);
}

std::string TGDSRecordSet::GetArrayFieldName(TObjectType* objectType, int index) {
  auto* type = dynamic_cast<TZQNArrayType*>(objectType);
  return "[" + std::to_string((type ? type->GetLowBound() : 0) + index) + "]";
}

void TGDSRecordSet::DetectTextBlobCharset(TZQNFieldDesc& field, const std::string& tableName) {
  TGDS* gds = GetGDS();
  const std::int64_t client = gds->GetClientVersion().Version;
  if (client >= 21000 && client < 60000) {
    field.CharsetID = GDSConnection->GetConnCharsetID() == 4 ? 4 : 3;
    field.CharLength = GDSConnection->GetCharsetBytesPerChar(field.CharsetID, tableName);
    return;
  }
  TGDSTransaction* transaction = GetTransaction();
  if (!transaction) return;
  // ISC_BLOB_DESC: subtype, charset, segment size (16-bit each), then the
  // field and relation names (32 bytes each).
  alignas(8) std::uint8_t desc[72] = {};
  const bool unicode = GetUseUnicode();
  ZQNCall::TClientText table = ZQNCall::StringToClientText(tableName, unicode);
  ZQNCall::TClientText column = ZQNCall::StringToClientText(field.ActualName, unicode);
  const ISC_STATUS result =
      gds->isc_blob_lookup_desc(GDSCommand->GetStatusVector(), GDSConnection->GetDatabaseHandleCell(),
                                transaction->GetHandleCell(), reinterpret_cast<const ISC_UCHAR*>(table.c_str()),
                                reinterpret_cast<const ISC_UCHAR*>(column.c_str()), desc, nullptr);
  if (result == isc_bad_blob_lookup_desc || GDSCommand->GetStatusVector()[1] == isc_bad_blob_lookup_desc) return;
  CheckStatus(result);
  field.CharsetID = Load<std::int16_t>(desc + 2);
  field.CharLength = GDSConnection->GetCharsetBytesPerChar(field.CharsetID, tableName);
}

std::unique_ptr<TGDSRecordSet> TGDSRecordSet::CreateInternalRecordSet(const std::string& sql) {
  std::unique_ptr<TGDSRecordSet> recordSet = TJWRecordSet::New<TGDSRecordSet>();
  recordSet->SetConnection(GDSConnection);
  recordSet->SetTransaction(GetTransaction());
  recordSet->SetSQL(sql);
  recordSet->SetProp(JWProps::prFlatBuffers, Variant(false));
  recordSet->SetProp(JWProps::prLongStrings, Variant(true));
  recordSet->SetTrimFixedChar(true);
  return recordSet;
}

std::string TGDSRecordSet::GetTableNamesList(bool integersOnly) {
  std::set<std::string> names;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!f || f->HasParent() || !f->TableInfo) continue;
    if (integersOnly && f->DataType() != dtInt16) continue;
    names.insert(ZQNConnection::QuoteSQLString(Cmd().GetSQLInfo().Unquote(f->TableInfo->TableName())));
  }
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

namespace {

// Runs an internal record set to its end and hands each row's values.
template <class F>
void ForEachRow(TGDSRecordSet& recordSet, F f) {
  recordSet.SetProp(JWProps::prFetchAll, Variant(true));
  recordSet.Open();
  TRecBuf buffer(recordSet);
  recordSet.SetToBegin();
  std::vector<Variant> row(static_cast<std::size_t>(recordSet.Fields->GetCount()));
  for (;;) {
    recordSet.GetNextRecord(buffer.Get());
    if (recordSet.GetEOF()) break;
    for (int i = 0; i < recordSet.Fields->GetCount(); ++i)
      recordSet.GetFieldAsVariant(recordSet.Fields->GetItem(i), buffer.Get(), row[static_cast<std::size_t>(i)]);
    f(row);
  }
  recordSet.Close();
}

std::string VarText(const Variant& v) { return v.IsNull() ? std::string() : TrimRightBlanks(v.AsString()); }

}  // namespace

void TGDSRecordSet::FillDomainInfo(bool integersOnly) {
  const std::string list = GetTableNamesList(integersOnly);
  if (list.empty()) return;
  std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
      "SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME "
      "IN (" + list + ")");
  query->InternalQuery = true;
  TSQLInfo& info = Cmd().GetSQLInfo();
  ForEachRow(*query, [&](const std::vector<Variant>& row) {
    const std::string relation = VarText(row[0]), name = VarText(row[1]), source = VarText(row[2]);
    for (int i = 0; i < Fields->GetCount(); ++i) {
      auto* f = AsZQN(Fields->GetItem(i));
      if (!f || f->HasParent() || !f->TableInfo) continue;
      if (integersOnly && f->DataType() != dtInt16) continue;
      if (f->ActualName == name && info.Unquote(f->TableInfo->TableName()) == relation) f->DomainName = source;
    }
  });
}

void TGDSRecordSet::FillDeclaredPrecisions() {
  std::set<std::string> names;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!f || f->HasParent() || !f->TableInfo || (f->DBType != zqnNumeric && f->DBType != zqnDecimal)) continue;
    names.insert(ZQNConnection::QuoteSQLString(Cmd().GetSQLInfo().Unquote(f->TableInfo->TableName())));
  }
  if (names.empty()) return;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_PRECISION FROM RDB$RELATION_FIELDS RF "
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE F.RDB$FIELD_PRECISION > 0 AND "
      "RF.RDB$RELATION_NAME IN (" + list + ")");
  query->InternalQuery = true;
  TSQLInfo& info = Cmd().GetSQLInfo();
  ForEachRow(*query, [&](const std::vector<Variant>& row) {
    const std::string relation = VarText(row[0]), name = VarText(row[1]);
    const std::int32_t precision = row[2].IsNull() ? 0 : row[2].AsInteger();
    for (int i = 0; i < Fields->GetCount(); ++i) {
      auto* f = AsZQN(Fields->GetItem(i));
      if (!f || f->HasParent() || !f->TableInfo || (f->DBType != zqnNumeric && f->DBType != zqnDecimal)) continue;
      if (f->ActualName == name && info.Unquote(f->TableInfo->TableName()) == relation) f->DeclaredPrecision = precision;
    }
  });
}

int TGDSRecordSet::DeclaredInputPrecision(int index, int scale) {
  if (GDSCommand == nullptr || !GDSCommand->HasStatement() || index < 0) return 0;
  const std::string& sql = GDSCommand->GetSQL();
  if (sql != DeclaredInputSQL || DeclaredInputs.empty()) {
    DeclaredInputSQL = sql;
    DeclaredInputs.clear();
    const std::vector<ZQNParamColumns::TMarkerColumn> columns = ZQNParamColumns::MatchMarkers(sql);
    DeclaredInputs.assign(columns.size(), {0, 0});
    std::set<std::string> tables;
    for (const auto& c : columns)
      if (c.Matched()) tables.insert(ZQNConnection::QuoteSQLString(c.Table));
    if (!tables.empty()) try {
      std::string list;
      for (const std::string& t : tables) list += (list.empty() ? "" : ", ") + t;
      std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
          "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE "
          "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
          "WHERE F.RDB$FIELD_PRECISION > 0 AND RF.RDB$RELATION_NAME IN (" + list + ")");
      query->InternalQuery = true;
      ForEachRow(*query, [&](const std::vector<Variant>& row) {
        const std::string relation = VarText(row[0]), name = VarText(row[1]);
        const int precision = row[2].IsNull() ? 0 : row[2].AsInteger();
        const int fieldScale = row[3].IsNull() ? 0 : -row[3].AsInteger();
        for (std::size_t i = 0; i < columns.size(); ++i)
          if (columns[i].Table == relation && columns[i].Column == name) DeclaredInputs[i] = {precision, fieldScale};
      });
    } catch (...) {
      // The storage precision answers instead.
      DeclaredInputs.assign(columns.size(), {0, 0});
    }
  }
  if (static_cast<std::size_t>(index) >= DeclaredInputs.size()) return 0;
  const auto& answer = DeclaredInputs[static_cast<std::size_t>(index)];
  return answer.first > 0 && answer.second == scale ? answer.first : 0;
}

void TGDSRecordSet::DescribeBooleanField() {
  if (!DomainNames) FillDomainInfo(true);
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!f) continue;
    const TDataType dt = f->DataType();
    if (dt != dtInt16 && dt != dtInt32 && dt != dtInt64) continue;
    if (UpperCaseStr(f->DomainName).find("BOOLEAN") == std::string::npos) continue;
    f->SetSubDataType(dt);
    f->SetDataType(dtBool);
    f->Size = 2;
    if (f->ActualFieldNo >= 0 && f->ActualFieldNo < OutSQLDA->GetSQLN()) AdjustDelivery(*f, OutSQLDA->Vars(f->ActualFieldNo));
  }
}

void TGDSRecordSet::FillComputedFields() {
  const std::string list = GetTableNamesList(false);
  if (list.empty()) return;
  std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
      "SELECT RELFL.RDB$FIELD_NAME, RELFL.RDB$RELATION_NAME, FLD.RDB$COMPUTED_BLR FROM RDB$FIELDS FLD JOIN "
      "RDB$RELATION_FIELDS RELFL ON (RELFL.RDB$FIELD_SOURCE = Fld.RDB$FIELD_NAME) JOIN RDB$RELATIONS REL ON "
      "(REL.RDB$RELATION_NAME = RELFL.RDB$RELATION_NAME) WHERE (RELFL.RDB$RELATION_NAME IN (" +
      list + ")) AND (NOT Fld.RDB$COMPUTED_BLR IS NULL) AND (REL.RDB$VIEW_BLR IS NULL)");
  query->InternalQuery = true;
  query->SetProp(ZQNRecordSetProps::prDeferredBlobRead, Variant(true));
  TSQLInfo& info = Cmd().GetSQLInfo();
  ForEachRow(*query, [&](const std::vector<Variant>& row) {
    if (row[2].IsNull()) return;
    const std::string name = VarText(row[0]), relation = VarText(row[1]);
    for (int i = 0; i < Fields->GetCount(); ++i) {
      auto* f = AsZQN(Fields->GetItem(i));
      if (!f || !f->TableInfo) continue;
      if (f->Name == name && info.Unquote(f->TableInfo->TableName()) == relation) {
        f->ReadOnly = true;
        f->KeepReadOnly = true;
      }
    }
  });
}

void TGDSRecordSet::ParseTablesFromSQL() {
  std::unique_ptr<TZQNParser> parser = TParser::New<TZQNParser>(Cmd().GetSQL());
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  TSQLInfo& info = Cmd().GetSQLInfo();
  TJWTablesInfo& tables = GetTablesInfo();
  int code = parser->ToOneOfLexems({cSelect, cWith});
  if (code == cWith) code = parser->ToLexem(cSelect, true);
  if (code == 0 || parser->ToLexem(cFrom, true) == 0) return;
  for (;;) {
    std::string text;
    do code = parser->GetNext(text);
    while (code == LexBlank);
    std::string name;
    while (code != 0 && code != cOpen && code != cClose && code != cComma && code != LexBlank) {
      name += text;
      code = parser->GetNext(text);
    }
    std::string alias;
    bool endedAtComma = code == cComma;
    if (code == LexBlank) {
      do code = parser->GetNext(text);
      while (code == LexBlank);
      if (code == cAs) {
        do code = parser->GetNext(text);
        while (code == LexBlank);
      }
      if (code == LexIdent) {
        alias = text;
        do code = parser->GetNext(text);
        while (code == LexBlank);
        if (code != 0) parser->Back();
      } else if (code == cComma) {
        endedAtComma = true;
      } else if (code != 0) {
        parser->Back();
      }
    }
    if (name.empty()) return;  // a derived table: nothing to record
    const std::string normalized = info.NormalizeName(name);
    const std::string normalizedAlias = alias.empty() ? std::string() : info.NormalizeName(alias);
    TJWTableInfo* table = alias.empty() ? tables.FindByName(normalized)
                                        : tables.FindByNameAndAlias(normalized, normalizedAlias, true);
    if (!table) {
      const std::string unquoted = info.Unquote(normalized);
      table = alias.empty() ? tables.FindByName(unquoted) : tables.FindByNameAndAlias(unquoted, normalizedAlias, true);
    }
    if (!table) table = tables.Add();
    table->SetTableName(normalized);
    table->SetTableAlias(std::string());
    if (!alias.empty()) table->SetTableAlias(normalizedAlias);
    if (!endedAtComma) {
      code = parser->ToOneOfLexems({cComma, cJoin, cWhere, cHaving, cGroup, cOrder, cUnion});
      if (code == cWhere || code == cGroup || code == cHaving || code == cOrder) code = parser->ToLexem(cUnion, true);
      if (code == cUnion) code = parser->ToLexem(cFrom, true);
      if (code == 0) return;
    }
  }
}

// ---- Record layout ----

void TGDSRecordSet::InitRecordSize() {
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    const TDataType s = f->SubDataType();
    if (f->DataType() == dtBool && (s == dtInt16 || s == dtInt32 || s == dtInt64)) f->Size = 2;
  }
  TJWRecordSet::InitRecordSize();
  BuildFetchLayout();
}

int TGDSRecordSet::GetFetchBufferSize(const TZQNFieldDesc& field, TSQLVARAccessor& var) {
  const TDataType dt = field.DataType();
  const TDataType sub = field.SubDataType();
  // Text and bytes: what the client writes (the declared bytes, after a
  // length word when varying) and the terminating NUL the readers add in
  // place. The declared bytes already count every byte of every character,
  // so nothing is multiplied by the character set's width again.
  if (dt == dtExtString || dt == dtExtVarBytes || (dt == dtMemo && (sub == dtString || sub == dtFixedString)) ||
      dt == dtWideString || dt == dtExtWideString ||
      (dt == dtWideMemo && (sub == dtWideString || sub == dtFixedWideString)))
    return ClientValueSize(var) + 1;
  if (dt == dtTimeTZEx || dt == dtTimeTZ) return 8;
  if (dt == dtTimeStampTZEx || dt == dtTimeStampTZ) return 12;
  return 8;
}

int TGDSRecordSet::ClientValueSize(TSQLVARAccessor& var) {
  const int type = var.GetSQLType();
  const int len = var.GetSQLLen();
  return type == SQL_VARYING ? len + 2 : len;
}

std::int16_t* TGDSRecordSet::IndicatorOf(TFieldDesc* field, void* recBuf) const {
  std::uint8_t* rec = Bytes(recBuf);
  if (field->FieldDescKind == fdkCalculated)
    return reinterpret_cast<std::int16_t*>(rec + RecordSize + CalcDataSize + (field->ActualFieldNo - 1) * 2);
  return reinterpret_cast<std::int16_t*>(rec + DataSize + (field->FieldNo - 1) * 2);
}

void TGDSRecordSet::BuildFetchLayout() {
  FetchFields.clear();
  WidenFloat.clear();
  WidenBoolean.clear();
  NotNullable.clear();
  ConvertedFields.clear();
  FetchRowSize = 0;
  NeedReadFetched = false;
  // Fields laid out by hand (a result the caller fills itself) fetch
  // nothing: a description left from an earlier query must not place them.
  if (!OutSQLDA || !AutoInitFields) return;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!f || f->FieldDescKind == fdkCalculated || f->HasParent() || f->ActualFieldNo < 0) continue;
    if (f->ActualFieldNo >= OutSQLDA->GetSQLD()) continue;
    TSQLVARAccessor& var = OutSQLDA->Vars(f->ActualFieldNo);
    TFetchField ff{};
    ff.Field = f;
    ff.Var = &var;
    ff.SQLType = var.GetSQLType();
    ff.Nullable = var.IsNullable();
    ff.InBuffer = f->UsesFetchBuffer;
    // An integer column of a Boolean domain: the whole integer goes to the
    // fetch buffer and becomes a 16-bit 0 or 1.
    ff.IntegerBoolean = f->DataType() == dtBool && (ff.SQLType == SQL_SHORT || ff.SQLType == SQL_LONG ||
                                                    ff.SQLType == SQL_INT64);
    if (ff.IntegerBoolean) ff.InBuffer = true;
    ff.ExternalIndex = -1;
    ff.ExternalDirect = false;
    ff.IndicatorPos = DataSize + (f->FieldNo - 1) * 2;
    int capacity = 0;
    const TDataType dt = f->DataType();
    if (ff.InBuffer) {
      ff.BufferOffset = FetchRowSize;
      ff.BufferSize = ff.IntegerBoolean ? 8 : GetFetchBufferSize(*f, var);
      FetchRowSize += ff.BufferSize;
      capacity = ff.BufferSize;
    } else if (ff.SQLType == SQL_VARYING && (dt == dtString || dt == dtVarBytes || dt == dtBytes)) {
      // The client's 2-byte length fills the record's length word.
      ff.RecordPos = f->Offset;
      capacity = f->Size;
    } else {
      ff.RecordPos = f->DataOffset;
      capacity = f->Size - (f->DataOffset - f->Offset);
    }
    const int needed = ClientValueSize(var);
    if (needed > capacity)
      AssertionFailed("Field " + f->Name + ": the client value (" + std::to_string(needed) +
                      " bytes) does not fit its slot (" + std::to_string(capacity) + " bytes)");
    FetchFields.push_back(ff);
  }
  for (TFetchField& ff : FetchFields) {
    if (ff.SQLType == SQL_FLOAT && ff.Field->DataType() == dtFloat && !ff.InBuffer) WidenFloat.push_back(&ff);
    if (ff.SQLType == SQL_BOOLEAN && !ff.InBuffer) WidenBoolean.push_back(&ff);
    if (!ff.Nullable) NotNullable.push_back(&ff);
    if (ff.Field->NeedsFetchConversion || ff.IntegerBoolean) ConvertedFields.push_back(&ff);
    if (ff.IntegerBoolean) NeedReadFetched = true;
  }
  const TFieldTypeSet converted{dtString,   dtExtString, dtWideString, dtExtWideString, dtFMTBCD,  dtDate,
                                dtTime,     dtDateTime,  dtBytes,      dtVarBytes,      dtExtVarBytes, dtBlob,
                                dtMemo,     dtWideMemo,  dtArray,      dtTimeTZEx,      dtTimeStampTZEx,
                                dtTimeTZ,   dtTimeStampTZ, dtPackedDate, dtPackedTime};
  for (const TFetchField& ff : FetchFields)
    if (converted.Contains(ff.Field->DataType())) NeedReadFetched = true;
}

bool TGDSRecordSet::HasPackedDateTimeFields() { return HasFieldOfTypes(TFieldTypeSet{dtPackedDate, dtPackedTime}); }

void TGDSRecordSet::FinishAreaRow(std::uint8_t* rec) {
  for (TFetchField* ff : WidenFloat) {
    std::uint8_t* p = static_cast<std::uint8_t*>(ff->Var->GetSQLData());
    Store<double>(p, static_cast<double>(Load<float>(p)));
  }
  for (TFetchField* ff : WidenBoolean) {
    std::uint8_t* p = static_cast<std::uint8_t*>(ff->Var->GetSQLData());
    Store<std::int16_t>(p, p[0] != 0 ? 1 : 0);
  }
  for (TFetchField* ff : NotNullable) Store<std::int16_t>(rec + ff->IndicatorPos, 0);
}

// ---- Null indicators ----

int TGDSRecordSet::PlainNullIndicator(const TFieldDesc& field) const {
  const TDataType dt = field.DataType();
  if (field.HasParent() || field.FieldDescKind == fdkCalculated || field.IsBlob() || dt == dtArray ||
      IsTimeZoneKind(dt))
    return -1;
  // IndicatorOf's place of a field of the record itself.
  return DataSize + (field.FieldNo - 1) * 2;
}

bool TGDSRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  EnsureRecordFetched(recBuf, field);
  if (field->HasParent()) return TJWRecordSet::GetNull(field, recBuf);
  const TDataType dt = field->DataType();
  if (dt == dtArray) {
    auto* array = dynamic_cast<TCustomZQNArray*>(TSharedObject::FromHandle(LoadPtr(Bytes(recBuf) + field->DataOffset)));
    return !array || array->GetIsNull();
  }
  if (IsTimeZoneKind(dt)) {
    auto* value = static_cast<TZQNTimeStampTZ*>(TSharedObject::FromHandle(LoadPtr(Bytes(recBuf) + field->DataOffset)));
    return !value || value->IsNull();
  }
  const bool isNull = Load<std::int16_t>(IndicatorOf(field, recBuf)) == -1;
  if (isNull && field->IsBlob()) {
    auto* blob = static_cast<TBlob*>(LoadPtr(Bytes(recBuf) + field->DataOffset));
    if (blob && blob->GetSize() != 0) return false;
  }
  return isNull;
}

void TGDSRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent()) {
    TJWRecordSet::SetNull(field, recBuf, value);
    return;
  }
  Store<std::int16_t>(IndicatorOf(field, recBuf), value ? -1 : 0);
  void* handle = field->IsComplex() ? LoadPtr(Bytes(recBuf) + field->DataOffset) : nullptr;
  if (value && handle) {
    if (field->IsBlob()) static_cast<TBlob*>(TSharedObject::FromHandle(handle))->Clear();
    if (IsTimeZoneKind(field->DataType())) static_cast<TZQNTimeStampTZ*>(TSharedObject::FromHandle(handle))->SetIsNull(true);
  }
  SetChanged(field, recBuf, !value);
}

// ---- Complex values ----

void TGDSRecordSet::CreateComplexField(void* recBuf, TFieldDesc* field) {
  std::uint8_t* slot = Bytes(recBuf) + field->DataOffset;
  const TDataType dt = field->DataType();
  // Text held on the heap (every row of a VARCHAR in the store) takes the
  // general slot: the Firebird field and the link are asked for only by
  // the kinds below that use them.
  if (!IsBlobKind(dt) && dt != dtArray && !IsTimeZoneKind(dt)) return TJWRecordSet::CreateComplexField(recBuf, field);
  auto* zf = AsZQN(field);
  const bool connected = GDSConnection && GDSConnection->GetConnected();
  if (IsBlobKind(dt)) {
    if (ShowsString(*field)) {
      TJWRecordSet::CreateComplexField(recBuf, field);
      auto* blob = static_cast<TBlob*>(LoadPtr(slot));
      if (blob) blob->SetIsUnicode(GetUseUnicode() && (!zf || zf->CharsetID != 1));
      return;
    }
    RefPtr<TZQNBlob> blob = MakeRef<TZQNBlob>(connected ? GDSConnection : nullptr, connected ? GetTransaction() : nullptr);
    if (zf) blob->SetCharsetID(zf->CharsetID);
    if (dt == dtWideMemo) blob->SetIsUnicode(true);
    Variant v;
    GDSCommand->GetProp(ZQNCommandProps::prBlobCache, v);
    blob->SetCached(v.AsBoolean());
    GDSCommand->GetProp(ZQNCommandProps::prBlobStreaming, v);
    blob->SetStreamed(v.AsBoolean());
    if (zf) blob->StoreSubType(zf->SQLSubType);
    StorePtr(slot, DetachShared(std::move(blob))->GetGCHandle());  // the slot's reference
    return;
  }
  if (dt == dtArray) {
    RefPtr<TCustomZQNArray> array =
        connected ? MakeRef<TCustomZQNArray>(GDSConnection, GetTransaction(), zf ? zf->GetTableName() : "",
                                             field->ActualName)
                  : MakeRef<TCustomZQNArray>(isc_db_handle(0), isc_tr_handle(0));
    Variant v;
    GDSCommand->GetProp(ZQNCommandProps::prArrayCache, v);
    array->SetCached(v.AsBoolean());
    if (field->ObjectType()) array->SetObjectType(field->ObjectType());
    StorePtr(slot, DetachShared(std::move(array))->GetGCHandle());  // the slot's reference
    return;
  }
  if (IsTimeZoneKind(dt)) {
    StorePtr(slot, DetachShared(MakeRef<TZQNTimeStampTZ>(GDSConnection, dt))->GetGCHandle());
    return;
  }
  TJWRecordSet::CreateComplexField(recBuf, field);
}

void TGDSRecordSet::FreeComplexField(void* recBuf, TFieldDesc* field) {
  const TDataType dt = field->DataType();
  if (dt == dtArray || IsTimeZoneKind(dt)) {
    std::uint8_t* slot = Bytes(recBuf) + field->DataOffset;
    if (TSharedObject* obj = TSharedObject::FromHandle(LoadPtr(slot))) {
      const bool last = obj->GetRefCount() == 1;
      AdoptShared(obj);  // the slot's reference, given back here
      if (last) StorePtr(slot, nullptr);
    }
    return;
  }
  TJWRecordSet::FreeComplexField(recBuf, field);
}

void TGDSRecordSet::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
  const TDataType dt = field->DataType();
  TSharedObject* from = TSharedObject::FromHandle(LoadPtr(Bytes(source) + field->DataOffset));
  TSharedObject* to = TSharedObject::FromHandle(LoadPtr(Bytes(dest) + field->DataOffset));
  if (dt == dtArray) {
    if (from && to) static_cast<TCustomZQNArray*>(to)->Assign(*static_cast<TCustomZQNArray*>(from));
    return;
  }
  if (IsTimeZoneKind(dt)) {
    if (from && to) static_cast<TZQNTimeStampTZ*>(to)->Assign(*static_cast<TZQNTimeStampTZ*>(from));
    return;
  }
  TJWRecordSet::CopyComplexField(source, dest, field);
}

void TGDSRecordSet::GetDataAsVariant(void* dataBuf, std::uint16_t dataLen, TDataType dataType, TDataType subDataType,
                                     bool hasParent, bool isFixed, Variant& value, bool useRollback) {
  if (IsBlobKind(dataType) && subDataType != dtString && subDataType != dtWideString) {
    auto* blob = static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(dataBuf)));
    if (!blob) {
      value = Variant::Null();
      return;
    }
    TRollbackReads reads(blob, useRollback);
    value = blob->GetAsString();
    return;
  }
  if (dataType == dtArray) {
    auto* array = static_cast<TCustomZQNArray*>(TSharedObject::FromHandle(LoadPtr(dataBuf)));
    value = array ? array->GetAsVariant() : Variant::Null();
    return;
  }
  if (IsTimeZoneKind(dataType)) {
    auto* tz = static_cast<TZQNTimeStampTZ*>(TSharedObject::FromHandle(LoadPtr(dataBuf)));
    if (!tz || tz->IsNull()) {
      value = Variant::Null();
      return;
    }
    std::string text;
    tz->GetAsString(text);
    value = text;
    return;
  }
  TJWRecordSet::GetDataAsVariant(dataBuf, dataLen, dataType, subDataType, hasParent, isFixed, value, useRollback);
}

TCompareOptions TGDSRecordSet::GetSortOptions(const TSortColumn& column) {
  TCompareOptions options = TJWRecordSet::GetSortOptions(column);
  if (!(IsFirebirdServer() && GetMajorServerVersion() >= 2) && !column.DescendingOrder) options |= coInvertNullOrder;
  return options;
}

// ---- Fetching ----

// ---- Direct binding ----

void TGDSRecordSet::SetDirectBinding(bool value) {
  if (DirectBinding == value) return;
  DirectBinding = value;
  RowPlanBuilt = false;
}

void TGDSRecordSet::SetExternalBinding(int fieldIndex, void* data, std::size_t stride, std::int64_t* lengths,
                                       std::size_t lengthStride) {
  if (fieldIndex < 0 || fieldIndex >= Fields->GetCount())
    throw Exception("Field index " + std::to_string(fieldIndex) + " out of bounds");
  if (data != nullptr && stride == 0) throw Exception("The row stride of an application buffer must not be 0");
  if (lengths != nullptr && lengthStride == 0)
    throw Exception("The row stride of an application length array must not be 0");
  const auto index = static_cast<std::size_t>(fieldIndex);
  if (ExternalBindings.size() <= index) ExternalBindings.resize(index + 1);
  TExternalBinding& b = ExternalBindings[index];
  auto* lengthCells = data != nullptr ? reinterpret_cast<std::uint8_t*>(lengths) : nullptr;
  // The same binding again (a caller that sets its bindings per fetch)
  // keeps the plan.
  if (b.Data == data && b.Stride == stride && b.Lengths == lengthCells && b.LengthStride == lengthStride) return;
  b.Data = static_cast<std::uint8_t*>(data);
  b.Stride = stride;
  b.Lengths = lengthCells;
  b.LengthStride = lengthStride;
  RowPlanBuilt = false;
}

void TGDSRecordSet::ClearExternalBindings() {
  if (ExternalBindings.empty()) return;
  ExternalBindings.clear();
  RowPlanBuilt = false;
}

int TGDSRecordSet::ExternalValueSize(int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= Fields->GetCount()) return 0;
  const TFieldDesc* field = Fields->GetItem(fieldIndex);
  for (const TFetchField& ff : FetchFields) {
    if (ff.Field != field) continue;
    const TZQNFieldDesc& f = *ff.Field;
    const TDataType dt = f.DataType();
    const int recordValue = f.Size - (f.DataOffset - f.Offset);
    if (ff.IntegerBoolean) return 2;
    if (ff.SQLType == SQL_FLOAT && !ff.InBuffer) return std::max(recordValue, 8);
    if (ff.SQLType == SQL_BOOLEAN && !ff.InBuffer) return std::max(recordValue, 2);
    // The heap kinds are written as their in-record kinds: all the bytes
    // their slot can hold (and a NUL), UTF-16 of their characters and NUL.
    if (dt == dtExtString || dt == dtExtVarBytes) return ff.BufferSize - (f.Fixed ? 0 : 2);
    if (dt == dtExtWideString) return (f.Length + 1) * 2;
    if (dt == dtWideString) return std::max(recordValue, (f.Length + 1) * 2);
    return std::max(recordValue, 1);
  }
  return 0;
}

void TGDSRecordSet::ResolveExternalBindings() {
  for (TFetchField& ff : FetchFields) {
    ff.ExternalIndex = -1;
    ff.ExternalDirect = false;
  }
  if (!DirectBinding || ExternalBindings.empty()) return;
  for (TFetchField& ff : FetchFields) {
    const int index = Fields->IndexOf(ff.Field);
    if (index < 0 || index >= static_cast<int>(ExternalBindings.size()) ||
        !ExternalBindings[static_cast<std::size_t>(index)].Data)
      continue;
    ff.ExternalIndex = index;
    // An integer of a Boolean domain is read from its slot into 0 or 1.
    ff.ExternalDirect = !ff.Field->NeedsFetchConversion && !ff.IntegerBoolean;
  }
}

void TGDSRecordSet::AllocFetchBuffer() {
  if (!HasComplexFields && !HasWideStrings) return;
  FreeFetchBuffer();
  if (FetchRowSize > 0) {
    FetchBufferSize = FetchRowSize * static_cast<int>(GetBlockItemCount());
    FetchBuffer.reset(new std::uint8_t[static_cast<std::size_t>(FetchBufferSize)]());
  }
}

void TGDSRecordSet::InitBlock(PBlockHeader block) {
  if (!HasComplexFields) return;
  std::uint8_t* buffer = FetchBuffer.get();
  for (int i = 0; i < static_cast<int>(block->ItemCount); ++i) {
    std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, i)));
    for (TFieldDesc* f : ComplexRecordFields()) StorePtr(rec + f->DataOffset, nullptr);
    CreateComplexFields(rec, true);
    if (!buffer) continue;
    std::uint8_t* row = buffer + static_cast<std::size_t>(i) * static_cast<std::size_t>(FetchRowSize);
    for (const TFetchField& ff : FetchFields) {
      if (!ff.InBuffer) continue;
      std::uint8_t* slot = row + ff.BufferOffset;
      const TDataType dt = ff.Field->DataType();
      if (dt == dtMemo && ShowsString(*ff.Field))
        slot[0] = 0;
      else if (dt == dtWideMemo && ShowsString(*ff.Field))
        std::memset(slot, 0, 2);
      else if (dt == dtWideString && !ff.Field->Fixed)
        std::memset(slot, 0, 2);
      else if (dt != dtWideString)
        std::memset(slot, 0, std::min(8, ff.BufferSize));
    }
  }
}

void TGDSRecordSet::FetchBlock(PBlockHeader block, bool /*fetchBack*/, std::int32_t& rowsFetched) {
  rowsFetched = 0;
  TGDSCommand& cmd = *GDSCommand;
  if (cmd.GetCursorState() < csPrepared) throw Exception(ZQNRecordSetConsts::SCursorNotOpened);
  if (FetchRowSize > 0 && !FetchBuffer) {
    FetchBufferSize = FetchRowSize * static_cast<int>(GetBlockItemCount());
    FetchBuffer.reset(new std::uint8_t[static_cast<std::size_t>(FetchBufferSize)]());
  }
  const int itemSize = BlockManager->ItemSize();
  std::uint8_t* firstRec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, 0)));
  std::uint8_t* buffer = FetchBuffer.get();
  ResolveExternalBindings();
  // Step 1: every variable at row 0.
  for (TFetchField& ff : FetchFields) {
    void* data = ff.InBuffer ? static_cast<void*>(buffer + ff.BufferOffset) : firstRec + ff.RecordPos;
    if (ff.ExternalDirect) data = ExternalValue(ff, 0);
    ff.Var->SetSQLData(data);
    ff.Var->SetSQLInd(reinterpret_cast<std::int16_t*>(firstRec + ff.IndicatorPos));
  }
  const auto dialect = static_cast<unsigned short>(GetSQLDialect());
  TSQLDA& area = *OutSQLDA;
  const int count = static_cast<int>(block->ItemCount);
  while (rowsFetched < count) {
    const ISC_STATUS result = cmd.FetchInto(area, dialect);
    if (result == 100) {
      cmd.SetCursorState(csFetched);
      break;
    }
    if (result != 0) {
      try {
        CheckStatus(result);
      } catch (...) {
        cmd.SetCursorState(csFetched);
        throw;
      }
    }
    std::uint8_t* rec = firstRec + static_cast<std::size_t>(rowsFetched) * static_cast<std::size_t>(itemSize);
    FinishAreaRow(rec);
    ++rowsFetched;
    if (rowsFetched >= count) break;
    std::uint8_t* next = rec + itemSize;
    for (TFetchField& ff : FetchFields) {
      void* data;
      if (ff.ExternalDirect) {
        data = ExternalValue(ff, static_cast<std::size_t>(rowsFetched));
      } else if (ff.InBuffer) {
        data = buffer + static_cast<std::size_t>(rowsFetched) * FetchRowSize + ff.BufferOffset;
      } else {
        data = next + ff.RecordPos;
      }
      ff.Var->SetSQLData(data);
      ff.Var->SetSQLInd(reinterpret_cast<std::int16_t*>(next + ff.IndicatorPos));
    }
  }
  if (rowsFetched > 0) {
    if (NeedReadFetched) ReadFetchedValues(block, rowsFetched);
    if (HasComplexFields) ReadComplexValues(block, rowsFetched);
  }
  if (SmartFetchState == sfDataByKey) cmd.SetCursorState(csFetched);
}

void TGDSRecordSet::ReadFetchedValues(PBlockHeader block, int rowCount) {
  std::uint8_t* buffer = FetchBuffer.get();
  for (int row = 0; row < rowCount; ++row) {
    std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, row)));
    std::uint8_t* bufRow = buffer ? buffer + static_cast<std::size_t>(row) * FetchRowSize : nullptr;
    for (TFetchField* ff : ConvertedFields) {
      if (Load<std::int16_t>(rec + ff->IndicatorPos) == -1 && !ff->Field->IsComplex()) continue;
      ReadFetchedValue(*ff, rec, ff->InBuffer && bufRow ? bufRow + ff->BufferOffset : nullptr, row);
    }
  }
}

void TGDSRecordSet::ReadFetchedValue(TFetchField& ff, std::uint8_t* rec, std::uint8_t* slot, int row) {
  TZQNFieldDesc& f = *ff.Field;
  TSQLVARAccessor& var = *ff.Var;
  std::uint8_t* S = rec + f.DataOffset;
  std::uint8_t* T = S;
  std::int64_t* N = nullptr;
  TDataType dt = f.DataType();
  if (ff.ExternalIndex >= 0) {
    const TExternalBinding& b = ExternalBindings[static_cast<std::size_t>(ff.ExternalIndex)];
    T = ExternalValue(ff, static_cast<std::size_t>(row));
    if (b.Lengths) N = reinterpret_cast<std::int64_t*>(b.Lengths + b.LengthStride * static_cast<std::size_t>(row));
    if (dt == dtExtString) dt = dtString;
    if (dt == dtExtWideString) dt = dtWideString;
    if (dt == dtExtVarBytes) dt = dtVarBytes;
  }
  const bool trim = TrimFixedChar;
  const bool isNull = Load<std::int16_t>(rec + ff.IndicatorPos) == -1;
  auto setLength = [&](std::int64_t n) {
    if (N) Store<std::int64_t>(reinterpret_cast<std::uint8_t*>(N), n);
  };

  // Strings shown as memos.
  if ((dt == dtMemo || dt == dtWideMemo) && ShowsString(f)) {
    if (isNull || !slot) return;
    auto* blob = static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(S)));
    if (!blob) return;
    int len;
    const std::uint8_t* bytes;
    if (f.Fixed) {
      len = var.GetSQLLen();
      bytes = slot;
    } else {
      len = Load<std::uint16_t>(slot);
      bytes = slot + 2;
    }
    if (f.Fixed) len = FixedTextLength(f, bytes, len);
    if (dt == dtMemo) {
      if (f.Fixed && trim)
        while (len > 0 && bytes[len - 1] == 0) --len;
      if (len > 0) {
        PPieceHeader piece = nullptr;
        blob->AllocPiece(piece, len);
        std::memcpy(TJWBlobData::PieceData(piece), bytes, static_cast<std::size_t>(len));
        piece->Used = len;
        blob->AppendPiece(piece);
      }
      setLength(len);
    } else {
      int written = 0;
      if (len > 0) {
        PPieceHeader piece = nullptr;
        blob->AllocPiece(piece, static_cast<std::int64_t>(f.Length) * 2 + 2);
        written = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(bytes), len,
                                      static_cast<WideChar*>(TJWBlobData::PieceData(piece)),
                                      static_cast<int>(piece->Size), false);
        auto* wide = static_cast<WideChar*>(TJWBlobData::PieceData(piece));
        if (f.Fixed && trim)
          while (written >= 2 && wide[written / 2 - 1] == u' ') written -= 2;
        piece->Used = written;
        blob->AppendPiece(piece);
        blob->CompressPiece(piece);
      }
      setLength(written);
    }
    if (ff.ExternalIndex >= 0) StorePtr(T, blob->GetGCHandle());
    return;
  }

  int L = 0;
  const std::uint8_t* P = slot;
  if (f.HasValueLen()) {
    const TDataType sub = f.SubDataType();
    if (f.Fixed || sub == dtFixedString || sub == dtFixedWideString) {
      L = var.GetSQLLen();
    } else if (ff.InBuffer && P) {
      L = Load<std::uint16_t>(P);
      P += 2;
    } else {
      L = Load<std::uint16_t>(rec + f.Offset);
    }
    if (f.Fixed) L = FixedTextLength(f, ff.InBuffer && P ? P : S, L);
  }
  std::uint8_t* lengthWord = rec + f.Offset;

  switch (dt) {
    case dtBool: {
      if (!ff.IntegerBoolean || !slot) break;
      std::int64_t v = ff.SQLType == SQL_SHORT  ? Load<std::int16_t>(slot)
                       : ff.SQLType == SQL_LONG ? Load<std::int32_t>(slot)
                                                : Load<std::int64_t>(slot);
      Store<std::int16_t>(T, v != 0 ? 1 : 0);
      break;
    }
    case dtString: {
      if (ff.InBuffer && P) std::memcpy(T, P, static_cast<std::size_t>(L));
      else if (T != S) std::memcpy(T, S, static_cast<std::size_t>(L));
      if (trim && f.Fixed)
        while (L > 0 && T[L - 1] == ' ') --L;
      T[L] = 0;
      setLength(L);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(L));
      break;
    }
    case dtExtString: {
      std::int32_t n = L;
      char* copy = (trim && f.Fixed) ? StringHeap->AllocTrimmedStr(reinterpret_cast<const char*>(P), n)
                                     : StringHeap->AllocStr(reinterpret_cast<const char*>(P), n);
      StorePtr(T, copy);
      setLength(n);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(n));
      break;
    }
    case dtWideString: {
      if (trim && f.Fixed)
        while (L > 0 && P[L - 1] == ' ') --L;
      int written = 2;
      if (L > 0)
        written = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(P), L, reinterpret_cast<WideChar*>(T),
                                      (f.Length + 1) * 2, true);
      else
        Store<std::uint16_t>(T, 0);
      const int bytes = std::max(written - 2, 0);
      setLength(bytes);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(bytes / 2));
      break;
    }
    case dtExtWideString: {
      if (trim && f.Fixed)
        while (L > 0 && P[L - 1] == ' ') --L;
      const std::size_t room = static_cast<std::size_t>(f.Length) * 2 + 2;
      if (WideScratch.size() < room / 2) WideScratch.resize(room / 2);
      int bytes = 0;
      if (L > 0)
        bytes = ZQNCall::Utf8ToWide(reinterpret_cast<const char*>(P), L, WideScratch.data(),
                                    static_cast<int>(room), false);
      if (f.Fixed) {
        bytes = std::min(bytes, f.Length * 2);
        // Padded to the declared number of characters (a surrogate pair
        // is one character), within the scratch buffer.
        if (!trim) {
          const int declared = ZQNCall::FixedCharCount(f.Length, f.CharsetID, f.CharLength);
          int chars = 0;
          for (int i = 0; i < bytes / 2; ++i) {
            const WideChar unit = WideScratch[static_cast<std::size_t>(i)];
            if (unit < 0xDC00 || unit > 0xDFFF) ++chars;
          }
          for (; chars < declared && bytes < f.Length * 2; ++chars) {
            WideScratch[static_cast<std::size_t>(bytes / 2)] = u' ';
            bytes += 2;
          }
        }
      }
      StorePtr(T, StringHeap->AllocWideStr(WideScratch.data(), bytes / 2));
      setLength(bytes);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(bytes / 2));
      break;
    }
    case dtFMTBCD: {
      TBcd bcd;
      const int sqlType = var.GetSQLType();
      if (sqlType == SQL_INT128 || sqlType == SQL_DEC16 || sqlType == SQL_DEC34) {
        TOOApi* api = GetGDS()->GetOOApi();
        if (!api) AssertionFailed("The client library has no object interface for " + f.Name);
        const std::string text =
            sqlType == SQL_INT128 ? api->Int128ToString(S, var.GetSQLScale()) : api->DecFloatToString(S, sqlType);
        bcd = StrToBcd(text);
      } else {
        std::int64_t v = 0;
        if (sqlType == SQL_LONG) v = Load<std::int32_t>(S);
        else if (sqlType == SQL_SHORT) v = Load<std::int16_t>(S);
        else v = Load<std::int64_t>(S);
        ZQNShared::ScaledInt64ToBcd(v, -var.GetSQLScale(), bcd);
      }
      std::memcpy(T, &bcd, sizeof bcd);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtPackedDate:
    case dtPackedTime: {
      const int sqlType = var.GetSQLType();
      TDateTime value = 0;
      bool converted = true;
      switch (sqlType) {
        case SQL_TIMESTAMP: value = ZQNShared::ISCTimeStampToDateTime(Load<ISC_TIMESTAMP>(S)); break;
        case SQL_TYPE_TIME: value = ZQNShared::ISCTimeToDateTime(Load<ISC_TIME>(S)); break;
        case SQL_TYPE_DATE: value = ZQNShared::ISCDateToDateTime(Load<ISC_DATE>(S)); break;
        case SQL_TIMESTAMP_TZ:
        case SQL_TIMESTAMP_TZ_EX:
        case SQL_TIME_TZ:
        case SQL_TIME_TZ_EX: {
          TTimeZoneUtils* zones = GetGDS()->GetOOApi() ? GetGDS()->GetOOApi()->GetTimeZoneUtils() : nullptr;
          if (!zones) AssertionFailed("The client library has no time-zone support for " + f.Name);
          if (sqlType == SQL_TIMESTAMP_TZ || sqlType == SQL_TIMESTAMP_TZ_EX) {
            ISC_TIMESTAMP_TZ_EX stamp{};
            std::memcpy(&stamp, S, sqlType == SQL_TIMESTAMP_TZ ? 10 : sizeof stamp);
            value = zones->TimeStampTzToProcessTime(stamp);
          } else {
            ISC_TIME_TZ_EX time{};
            std::memcpy(&time, S, sqlType == SQL_TIME_TZ ? 6 : sizeof time);
            value = zones->TimeTzToProcessTime(time);
            value -= static_cast<double>(static_cast<std::int64_t>(value));
            if (value < 0) value += 1;
          }
          break;
        }
        default: converted = false; break;
      }
      if (converted) Store<double>(T, value);
      break;
    }
    case dtBytes:
      if (T != S) std::memcpy(T, S, static_cast<std::size_t>(L));
      setLength(L);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(L));
      break;
    case dtVarBytes:
      if (ff.InBuffer && P)
        std::memcpy(T, P, static_cast<std::size_t>(L));
      else if (T != S)
        std::memcpy(T, S, static_cast<std::size_t>(L));
      setLength(L);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(L));
      break;
    case dtExtVarBytes: {
      void* copy = StringHeap->NewBuf(std::max(L, 1));
      if (L > 0) std::memcpy(copy, P, static_cast<std::size_t>(L));
      StorePtr(T, copy);
      setLength(L);
      Store<std::uint16_t>(lengthWord, static_cast<std::uint16_t>(L));
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      if (isNull || !slot) break;
      auto* blob = dynamic_cast<TZQNBlob*>(static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(S))));
      if (blob) blob->SetID(Load<ISC_QUAD>(slot));
      if (blob && ff.ExternalIndex >= 0) StorePtr(T, blob->GetGCHandle());
      break;
    }
    case dtArray: {
      if (isNull || !slot) break;
      auto* array = static_cast<TCustomZQNArray*>(TSharedObject::FromHandle(LoadPtr(S)));
      if (array) array->SetID(Load<ISC_QUAD>(slot));
      if (array && ff.ExternalIndex >= 0) StorePtr(T, array->GetGCHandle());
      break;
    }
    case dtTimeTZEx:
    case dtTimeStampTZEx:
    case dtTimeTZ:
    case dtTimeStampTZ: {
      if (isNull || !slot) break;
      const int size = (dt == dtTimeTZEx || dt == dtTimeTZ) ? 8 : 12;
      bool zero = true;
      for (int i = 0; i < size; ++i) zero = zero && slot[i] == 0;
      if (zero) break;
      auto* tz = static_cast<TZQNTimeStampTZ*>(TSharedObject::FromHandle(LoadPtr(S)));
      if (!tz) break;
      tz->AllocBuffer();
      std::memcpy(tz->GetValuePtr(), slot, static_cast<std::size_t>(size));
      break;
    }
    default:
      break;
  }
}

void TGDSRecordSet::ReadComplexValues(PBlockHeader block, int rowCount) {
  Variant v;
  GDSCommand->GetProp(ZQNCommandProps::prBlobCache, v);
  const bool blobCache = v.AsBoolean();
  GDSCommand->GetProp(ZQNCommandProps::prArrayCache, v);
  const bool arrayCache = v.AsBoolean();
  for (int row = 0; row < rowCount; ++row) {
    std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, row)));
    for (TFetchField& ff : FetchFields) {
      const TDataType dt = ff.Field->DataType();
      if (IsBlobKind(dt) && !ShowsString(*ff.Field)) {
        auto* blob = dynamic_cast<TZQNBlob*>(static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(rec + ff.Field->DataOffset))));
        if (!blob) continue;
        blob->SetDeferredLoad(true);
        if (!DeferredBlobRead && blobCache && blob->HasID()) blob->ReadSegments();
      } else if (dt == dtArray && !DeferredArrayRead && arrayCache) {
        auto* array = static_cast<TCustomZQNArray*>(TSharedObject::FromHandle(LoadPtr(rec + ff.Field->DataOffset)));
        if (array && !array->GetIsNull()) array->ReadArray();
      }
    }
  }
}

void TGDSRecordSet::FetchAll() {
  const TCursorState state = GDSCommand->GetCursorState();
  if (state >= csFetchingAll || state < csExecuted) return;
  GDSCommand->SetCursorState(csFetchingAll);
  try {
    while (Fetch(false)) {
    }
  } catch (...) {
    if (GDSCommand->GetCursorState() != csInactive) GDSCommand->SetCursorState(csFetched);
    throw;
  }
}

void TGDSRecordSet::SetToEnd() {
  FetchAll();
  TJWRecordSet::SetToEnd();
}

// ---- SQL generator ----

std::unique_ptr<TRNSQLGenerator> TGDSRecordSet::CreateSQLGenerator(
    const TJWClassOf<TSQLGeneratorService>& serviceClass) {
  auto generator = std::make_unique<TCustomZQNSQLGenerator>(serviceClass);
  generator->SetRecordSet(this);
  return generator;
}
