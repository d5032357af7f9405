// TGDSRecordSet: statement life, the record layout and fetching rows
// (describing a result in ZQNRecordSetDescribe.cpp, each kind's reading of
// a fetched value in ZQNSQLTypes, rows into caller-owned records in
// ZQNRecordSetDirectFetch.cpp).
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
#include "firebird/ZQNObjectCursor.h"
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

// Relies on the order of the enumeration: a kind inserted between dtTimeTZEx and dtTimeStampTZ is
// treated as a time-zone value throughout the record set.
bool IsTimeZoneKind(TDataType t) { return t >= dtTimeTZEx && t <= dtTimeStampTZ; }

TZQNFieldDesc* AsZQN(TFieldDesc* field) { return dynamic_cast<TZQNFieldDesc*>(field); }

using ZQNSQLTypes::ShowsString;

// A fetch call's result for a block of the record store: false at the end
// of the result; an error is raised. Either marks the cursor fetched.
bool StoreRowFetched(TGDSRecordSet& recordSet, TGDSCommand& cmd, ISC_STATUS result) {
  if (result == 100) {
    cmd.SetCursorState(csFetched);
    return false;
  }
  if (result != 0) {
    // The cursor is marked before the error travels on, so the command does not look as if it
    // still had rows to deliver.
    try {
      recordSet.CheckStatus(result);
    } catch (...) {
      cmd.SetCursorState(csFetched);
      throw;
    }
  }
  return true;
}

class TGDSRecordSetClassImpl : public TJWRecordSetClass {
 public:
  std::unique_ptr<TJWRecordSet> Create() const override { return TJWRecordSet::New<TGDSRecordSet>(); }
};

}  // namespace

// ---- TZQNFieldDesc and the class objects ----

void TZQNFieldDesc::SetDataType(TDataType value) {
  // Both flags follow from the kind and are worked out when it is set. BuildFetchLayout reads them
  // to choose between a fetch-buffer slot and the record itself, and to list the fields whose
  // reader must run.
  TJWFieldDesc::SetDataType(value);
  UsesFetchBuffer = TGDSRecordSet::UsesFetchBufferType(value);
  NeedsFetchConversion = TGDSRecordSet::NeedsFetchConversionType(value);
}

void TZQNFieldDesc::SetFieldReadOnly(bool setReadOnly, const TJWTableInfo* updatingTable) {
  // While KeepReadOnly is set the flag is frozen in both directions: a request to make the field
  // writable is passed over just as one to make it read-only.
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
  // The data follows a length word of 2 bytes, and one byte more is kept behind it. For 10
  // declared bytes this gives 13, while the client writes 12 (ClientValueSize).
  if (dataType == dtVarBytes) return length + 3;
  return TJWDataClass::GetBufferSize(dataType, length);
}

const TGDSDataClass& TGDSDataClass::Instance() {
  static const TGDSDataClass instance;
  return instance;
}

bool TGDSRecordSet::UsesFetchBufferType(TDataType dataType) {
  // A complex kind keeps just a handle in the record, so the client's bytes need a place of their
  // own until they are read. dtWideString is added because its text is converted on the way into
  // the record.
  return TGDSDataClass::Instance().IsComplexDataType(dataType) || dataType == dtWideString;
}

// A kind that answers false here never gets its reader called by ReadFetchedValues, and with an
// external binding the client writes it straight into the caller's memory. A new kind that needs
// any conversion must therefore be listed, unless it goes through the fetch buffer, which the
// default branch covers.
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
  // An exception leaving a destructor would end the program, so an error of the closing is dropped
  // here. A caller who wants to see it has to call Close first.
  try {
    Close();
  } catch (...) {
  }
  OutSQLDA.reset();
}

void TGDSRecordSet::CreateCommand() {
  auto command = std::make_unique<TGDSCommand>();
  // The owner is set before the command is handed over, so it is already there for whatever
  // SetCommand does with the command.
  command->Owner = this;
  SetCommand(std::move(command));
}

void TGDSRecordSet::SetCommand(std::unique_ptr<TJWCommand> value) {
  TJWRecordSet::SetCommand(std::move(value));
  // A typed view of the command the base now holds, not a second owner. It becomes null when the
  // command is of another class, and GDSConnection then keeps its earlier value.
  GDSCommand = dynamic_cast<TGDSCommand*>(Command.get());
  if (GDSCommand) GDSConnection = GDSCommand->GetGDSConnection();
}

void TGDSRecordSet::SetConnection(TJWConnection* value) {
  TJWRecordSet::SetConnection(value);
  // Null, or a connection of another class, leaves GDSConnection null; the methods below then
  // answer from the cached facts or do nothing.
  GDSConnection = dynamic_cast<TGDSConnection*>(value);
}

namespace {

// The server's description of one variable of a describe area.
void ReadDescription(TSQLVARAccessor& var, TGDSConnection* connection, TGDSRecordSet::TInputDescription& answer) {
  // The lowest bit of a Firebird type code says that the variable may be NULL: a nullable VARCHAR
  // is 449, one declared NOT NULL is 448. The bit is masked off again below before the type is
  // compared.
  answer.SQLType = var.GetSQLType() | (var.IsNullable() ? 1 : 0);
  answer.SubType = var.GetSQLSubType();
  answer.Scale = var.GetSQLScale();
  answer.Length = var.GetSQLLen();
  answer.BytesPerChar = 1;
  const int type = answer.SQLType & ~1;
  // Character width matters for text alone, and without a connection it stays 1. The low byte of a
  // text sub-type is the character set number, the rest belongs to the collation. With 4 bytes per
  // character a length of 40 means 10 characters.
  if ((type == ZQNSQLType::SQL_TEXT || type == ZQNSQLType::SQL_VARYING) && connection != nullptr)
    answer.BytesPerChar = std::max(connection->GetCharsetBytesPerChar(answer.SubType & 0xFF, var.GetRelName()), 1);
}

}  // namespace

bool TGDSRecordSet::DescribeOutput(int index, TInputDescription& answer) {
  if (GDSCommand == nullptr || !GDSCommand->HasStatement() || index < 0 || GetGDS() == nullptr) return false;
  // A describe area of its own: the record set's is laid out for its
  // fetches (AdjustDelivery), not as the server describes.
  const TXSQLVARType layout = GetGDS()->GetClientVersion().Version >= 70000 ? vtGDS7 : vtGDS;
  TSQLDA area(layout, GetUseUnicode());
  // A first guess with room for the asked column. For index 0 of a five-column result the describe
  // reports 5 variables against 1 allocated, so the area grows to 5 and the describe is repeated
  // to fill it.
  area.AllocSQLDA(std::max(index + 1, 1));
  GDSCommand->DescribeOutput(area);
  if (area.GetSQLN() < area.GetSQLD()) {
    area.AllocSQLDA(area.GetSQLD());
    GDSCommand->DescribeOutput(area);
  }
  // A column past the result, or a statement without columns at all, is answered with false and no
  // error.
  if (index >= area.GetSQLD() || index >= area.VarCount()) return false;
  ReadDescription(area.Vars(index), GDSConnection, answer);
  return true;
}

bool TGDSRecordSet::DescribeInput(int index, TInputDescription& answer) {
  if (GDSCommand == nullptr || !GDSCommand->HasStatement() || index < 0) return false;
  TSQLDA* input = GDSCommand->GetInSQLDA();
  // A parameter area that already covers the index is used as it stands. Otherwise the command
  // describes its parameters, and the pointer is asked for again because the area may have been
  // made by that call.
  if (input == nullptr || input->GetSQLD() == 0 || index >= input->VarCount()) {
    GDSCommand->DescribeInputArea();
    input = GDSCommand->GetInSQLDA();
  }
  if (input == nullptr || index >= input->GetSQLD() || index >= input->VarCount()) return false;
  ReadDescription(input->Vars(index), GDSConnection, answer);
  return true;
}

TGDSTransaction* TGDSRecordSet::GetTransaction() const {
  return GDSCommand ? GDSCommand->GetGDSTransaction() : nullptr;
}

TGDS* TGDSRecordSet::GetGDS() const { return GDSConnection ? GDSConnection->GetGDS() : nullptr; }

void TGDSRecordSet::CheckStatus(ISC_STATUS result) {
  // The error itself is read from the command's status vector; the result just says whether to
  // look. The end-of-rows answer 100 is positive too, so a caller must sort it out first, as
  // StoreRowFetched does.
  if (result > 0 && GDSConnection) GDSConnection->CheckStatus(GDSCommand->GetStatusVector(), true);
}

void TGDSRecordSet::RefreshServerFacts() {
  // The copies let the getters below answer after the connection is gone. Without a connection the
  // earlier copies stay.
  if (!GDSConnection) return;
  CachedUseUnicode = GDSConnection->GetUseUnicode();
  CachedCharLength = GDSConnection->GetCharLength();
  CachedSQLDialect = GDSConnection->GetSQLDialect();
  // These facts belong to the server and can be asked for only while connected; the three above
  // are settings of the connection object and are read at any time.
  if (GDSConnection->GetConnected()) {
    CachedIsFirebird = GDSConnection->IsFirebirdServer();
    CachedMajorVersion = GDSConnection->GetMajorServerVersion();
    CachedMinorVersion = GDSConnection->GetMinorServerVersion();
  }
}

bool TGDSRecordSet::IsFirebirdServer() {
  // The live answer replaces the copy; offline the last known one serves, for example when
  // GetSortOptions sorts rows that are still held locally.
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
  // Has to run again after each preparation or execution, since the type is known only from the
  // statement. Whatever is not a SELECT, a procedure call included, counts as ctStatement and is
  // not read as a cursor.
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
  // The type is reset whether or not the base call succeeds: a leftover ctCursor would make
  // ExecCommand skip the preparation the statement now needs.
  try {
    TJWRecordSet::InternalUnprepare();
  } catch (...) {
    Cmd().CommandType = ctUnknown;
    throw;
  }
  Cmd().CommandType = ctUnknown;
}

bool TGDSRecordSet::RowsReturn() {
  // Before the command type has been set, the statement itself is asked.
  if (Cmd().CommandType != ctUnknown) return TJWRecordSet::RowsReturn();
  const int type = GDSCommand->GetStatementType();
  return type == ZQNStmtType::Select || type == ZQNStmtType::SelectForUpdate;
}

void TGDSRecordSet::DetectIdentityField() { SetIdentityField(nullptr); }

void TGDSRecordSet::ExecCommand(std::int32_t iterations, std::int32_t offset) {
  bool preparedHere = false;
  // A statement not known to be a cursor is prepared for this one run, and preparedHere remembers
  // who did it: a preparation made by the caller is never undone here.
  if (Cmd().CommandType != ctCursor && !Prepared) {
    InternalPrepare();
    preparedHere = true;
  }
  try {
    TJWRecordSet::ExecCommand(iterations, offset);
    UpdateCommandType();
  } catch (...) {
    if (Cmd().CommandType != ctCursor && preparedHere) {
      // A second error from the clean-up is dropped, so that the caller sees the one that made the
      // execution fail.
      try {
        InternalUnprepare();
      } catch (...) {
      }
    }
    throw;
  }
  // The preparation above may have shown the statement to be a SELECT and changed the type to
  // ctCursor. It is then kept, because the cursor still needs its statement.
  if (Cmd().CommandType != ctCursor && preparedHere) InternalUnprepare();
}

void TGDSRecordSet::OpenCursor(bool infoQuery) {
  // A row plan belongs to one cursor and its layout, so a new opening starts without one and
  // FetchBlock builds it again.
  StorePlanBuilt = false;
  bool describedFirst = false;
  try {
    // A command that has already been executed is not run a second time; the method then goes
    // straight to describing its result.
    if (GDSCommand->GetCursorState() != csExecuted) {
      // A preparation made to describe the parameters before their values
      // were written (a statement run directly) serves the cursor as its
      // own would: the execution must not free it under the cursor.
      if (!GDSCommand->GetPrepared())
        InternalPrepare();
      else if (GDSCommand->TakePreparationToDescribe())
        UpdateCommandType();
      const bool oneWay = ReadsForwardOnce();
      // Early describing is worth it just for a plain SELECT over an attachment interface whose
      // fields are not yet known. With fields already laid out, the existing layout is used below.
      if (oneWay && !infoQuery && (!Prepared || NeedInitFieldDescs()) && GDSConnection != nullptr &&
          GDSConnection->GetAttachmentIntf() != nullptr && GDSCommand->GetStatementType() == ZQNStmtType::Select) {
        // Described before the execution, so that a cursor opened through
        // the object interface delivers the rows as the fields take them.
        InitFields();
        // Keeps the describing step after the execution from running InitFields again, which would
        // replace the layout the cursor has just been opened with.
        describedFirst = true;
      }
      // The area the rows will be read into, when its layout is final.
      const bool laidOut = !infoQuery && (describedFirst || (Prepared && !NeedInitFieldDescs())) && OutSQLDA &&
                           !FetchFields.empty();
      // Must come before Execute. A null area tells the command that no final layout exists yet,
      // as with an info query or fields that are still to be described.
      GDSCommand->SetForwardOnlyRead(oneWay, laidOut ? OutSQLDA.get() : nullptr);
      GDSCommand->Execute();
      UpdateCommandType();
    }
    // Opening a statement that delivers no rows, such as a plain UPDATE, is an error; it passes
    // through the handler below like any other.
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
        // The empty-result query defines the fields anew, so the next data-by-key result has to be
        // checked against them again.
        if (SmartFetchState == sfMetaInfo) DataByKeyChecked = false;
        InitFields();
        if (SmartFetchState == sfMetaInfo && OnFieldsInfo) OnFieldsInfo();
      }
    }
  } catch (...) {
    // When the command has lost its preparation on the way, the record set's own flag follows, so
    // that the next opening prepares again instead of relying on a statement that is gone.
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
      // CloseServerCursor does nothing while the record set is not active, and at this point the
      // opening has not finished. The flag is therefore raised for the length of the clean-up and
      // lowered again before the fetch error goes on.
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
  // The result is handed back rather than raised, so that InternalClose can finish its local work
  // first. Each early return leaves 0, meaning there was nothing to close.
  result = 0;
  if (!Active || !GDSCommand || !GDSCommand->HasStatement() || !GDSConnection) return;
  const int type = GDSCommand->GetStatementType();
  if (type != ZQNStmtType::Select && type != ZQNStmtType::SelectForUpdate) return;
  // When the transaction has ended, the server has closed the cursor with it, and a close call
  // would report an error.
  if (checkTransaction) {
    TGDSTransaction* transaction = GetTransaction();
    if (!transaction || !transaction->GetActive()) return;
  }
  if (!GDSConnection->GetConnected()) return;
  result = GDSCommand->CloseCursor();
}

void TGDSRecordSet::InternalClose() {
  // The state is lowered to csPrepared but never raised: a command that is not even prepared keeps
  // the state it has.
  if (GDSCommand->GetCursorState() > csPrepared) GDSCommand->SetCursorState(csPrepared);
  ISC_STATUS result = 0;
  // The server cursor goes first, while the statement still exists; its error waits in result
  // until the base has closed and a temporary preparation is released. A failing server call thus
  // does not leave the record set half closed.
  CloseServerCursor(true, result);
  TJWRecordSet::InternalClose();
  if (!Prepared) InternalUnprepare();
  CheckStatus(result);
}

void TGDSRecordSet::Reopen() {
  // A partial reopen executes the same statement again, and Firebird refuses to open a cursor that
  // is still open on it. The transaction is not asked about here, so an error of the close is
  // raised at once.
  if (!IsFullReopen() && Active && GDSCommand->HasStatement()) {
    ISC_STATUS result = 0;
    CloseServerCursor(false, result);
    CheckStatus(result);
  }
  TJWRecordSet::Reopen();
}

void TGDSRecordSet::Disconnect() {
  // The facts are copied while the connection can still be asked. After a lost connection the
  // questions would fail, so the copies made earlier have to do.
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
    // Read by ReadComplexValues for each block, so a change takes effect with the next block
    // fetched; blobs already loaded keep their data.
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
    // The cursor name can be read here, while SetProp has no case for it and leaves the request to
    // the base.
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

// ---- Record layout ----

void TGDSRecordSet::InitRecordSize() {
  for (int i = 0; i < Fields->GetCount(); ++i) {
    TFieldDesc* f = Fields->GetItem(i);
    const TDataType s = f->SubDataType();
    // A Boolean over an integer column is kept as a 16-bit 0 or 1 even when the column is 4 or 8
    // bytes wide. The size must be set before the base adds up the record's offsets.
    if (f->DataType() == dtBool && (s == dtInt16 || s == dtInt32 || s == dtInt64)) f->Size = 2;
  }
  TJWRecordSet::InitRecordSize();
  // Needs the offsets and DataSize the base has just worked out, so it cannot run earlier.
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
  // The client's form is a time of 4 bytes with 2 bytes each for zone and offset, 8 in all; a
  // timestamp has a date of 4 bytes more, which makes 12.
  if (dt == dtTimeTZEx || dt == dtTimeTZ) return 8;
  if (dt == dtTimeStampTZEx || dt == dtTimeStampTZ) return 12;
  // Enough for the 8-byte ID that stands for a blob or an array.
  return 8;
}

// A varying value arrives with a 2-byte length in front. For 10 declared bytes VARCHAR needs 12
// and CHAR 10, so their fetch-buffer slots, with the NUL, take 13 and 11.
int TGDSRecordSet::ClientValueSize(TSQLVARAccessor& var) {
  const int type = var.GetSQLType();
  const int len = var.GetSQLLen();
  return type == SQL_VARYING ? len + 2 : len;
}

std::int16_t* TGDSRecordSet::IndicatorOf(TFieldDesc* field, void* recBuf) const {
  std::uint8_t* rec = Bytes(recBuf);
  // Calculated fields keep their indicators behind the calculated data and count from
  // ActualFieldNo; the others keep them behind the record's data and count from FieldNo. Both
  // numbers start at 1: with DataSize 40, field 3 has its indicator at byte 44.
  if (field->FieldDescKind == fdkCalculated)
    return reinterpret_cast<std::int16_t*>(rec + RecordSize + CalcDataSize + (field->ActualFieldNo - 1) * 2);
  return reinterpret_cast<std::int16_t*>(rec + DataSize + (field->FieldNo - 1) * 2);
}

void TGDSRecordSet::BuildFetchLayout() {
  // Everything is emptied before the early return below, so a record set without a usable
  // description ends up with no fetch fields rather than those of its last query.
  FetchFields.clear();
  WidenFloat.clear();
  WidenBoolean.clear();
  NotNullable.clear();
  ConvertedFields.clear();
  FetchRowSize = 0;
  NeedReadFetched = false;
  FetchesObjects = false;
  StorePlanBuilt = false;
  HasExternalReaders = false;
  // Fields laid out by hand (a result the caller fills itself) fetch
  // nothing: a description left from an earlier query must not place them.
  if (!OutSQLDA || !AutoInitFields) return;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    // ActualFieldNo is the column's index in the describe area, from 0. Calculated fields, parts
    // of an object and fields without a column have nothing to receive.
    if (!f || f->FieldDescKind == fdkCalculated || f->HasParent() || f->ActualFieldNo < 0) continue;
    if (f->ActualFieldNo >= OutSQLDA->GetSQLD()) continue;
    TSQLVARAccessor& var = OutSQLDA->Vars(f->ActualFieldNo);
    TFetchField ff{};
    ff.Field = f;
    // The layout keeps the address of the area's variable, so it holds only as long as those
    // variables do and must be built again after a new description.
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
    // Picked once per column, after the flags that describe the column are set;
    // ResolveExternalBindings picks again when the caller's buffers come into play.
    ff.Reader = ZQNSQLTypes::FetchReaderFor(ff);
    int capacity = 0;
    const TDataType dt = f->DataType();
    if (ff.InBuffer) {
      // Slots are packed one after another without padding: after a VARCHAR slot of 13 bytes the
      // next one starts at offset 13. Code that reads numbers from a slot must not count on
      // alignment.
      ff.BufferOffset = FetchRowSize;
      ff.BufferSize = ff.IntegerBoolean ? 8 : GetFetchBufferSize(*f, var);
      FetchRowSize += ff.BufferSize;
      capacity = ff.BufferSize;
    } else if (ff.SQLType == SQL_VARYING && (dt == dtString || dt == dtVarBytes || dt == dtBytes)) {
      // The client's 2-byte length fills the record's length word.
      ff.RecordPos = f->Offset;
      capacity = f->Size;
    } else {
      // The value goes behind whatever the field keeps between Offset and DataOffset, and the room
      // left shrinks by the same amount.
      ff.RecordPos = f->DataOffset;
      capacity = f->Size - (f->DataOffset - f->Offset);
    }
    // The client writes this many bytes whatever the slot's size. A VARCHAR of 10 bytes with a
    // 10-byte slot would run 2 bytes into its neighbour, so the mismatch is raised before any row
    // is fetched.
    const int needed = ClientValueSize(var);
    if (needed > capacity)
      AssertionFailed("Field " + f->Name + ": the client value (" + std::to_string(needed) +
                      " bytes) does not fit its slot (" + std::to_string(capacity) + " bytes)");
    FetchFields.push_back(ff);
  }
  // These lists hold pointers into FetchFields, so they are filled in a second pass: while the
  // vector is still growing, a push_back could move its elements and leave the pointers dangling.
  for (TFetchField& ff : FetchFields) {
    if (ff.SQLType == SQL_FLOAT && ff.Field->DataType() == dtFloat && !ff.InBuffer) WidenFloat.push_back(&ff);
    if (ff.SQLType == SQL_BOOLEAN && !ff.InBuffer) WidenBoolean.push_back(&ff);
    if (!ff.Nullable) NotNullable.push_back(&ff);
    if (ff.Field->NeedsFetchConversion || ff.IntegerBoolean) ConvertedFields.push_back(&ff);
    // Set here because the field's kind is dtBool, which the set of converted kinds below does not
    // contain.
    if (ff.IntegerBoolean) NeedReadFetched = true;
    if (IsBlobKind(ff.Field->DataType()) || ff.Field->DataType() == dtArray) FetchesObjects = true;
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
    // The client has filled 4 bytes of an 8-byte place. The float is read in full before the
    // double is written over it. With a direct binding the place is the caller's own, which is why
    // ExternalValueSize asks for at least 8 bytes there.
    Store<double>(p, static_cast<double>(Load<float>(p)));
  }
  for (TFetchField* ff : WidenBoolean) {
    std::uint8_t* p = static_cast<std::uint8_t*>(ff->Var->GetSQLData());
    // A server BOOLEAN is one byte; the record keeps 16 bits, so the second byte has to be written
    // as well.
    Store<std::int16_t>(p, p[0] != 0 ? 1 : 0);
  }
  // The client does not write the indicator of a column that cannot be NULL, so without this the
  // record would keep whatever an earlier row left there.
  for (TFetchField* ff : NotNullable) Store<std::int16_t>(rec + ff->IndicatorPos, 0);
}

// ---- Null indicators ----

int TGDSRecordSet::PlainNullIndicator(const TFieldDesc& field) const {
  // An answer of 0 or more is an offset in the record whose 16-bit value alone decides about NULL.
  // With -1 the caller must use GetNull, which looks into the object, the parent or the calculated
  // part.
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
    // An array's own state decides, not the record's indicator; a slot without an object counts as
    // NULL.
    auto* array = dynamic_cast<TCustomZQNArray*>(TSharedObject::FromHandle(LoadPtr(Bytes(recBuf) + field->DataOffset)));
    return !array || array->GetIsNull();
  }
  if (IsTimeZoneKind(dt)) {
    auto* value = static_cast<TZQNTimeStampTZ*>(TSharedObject::FromHandle(LoadPtr(Bytes(recBuf) + field->DataOffset)));
    return !value || value->IsNull();
  }
  const bool isNull = Load<std::int16_t>(IndicatorOf(field, recBuf)) == -1;
  // A blob may have been given content through its object while the record's indicator still says
  // NULL. Content wins, so the field is then reported as not NULL.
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
  // The object is emptied together with the indicator. A blob that kept its bytes would make
  // GetNull answer false straight after it was set to NULL. Setting a field to not NULL leaves the
  // object as it is.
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
  // Offline the objects are still created, but blobs and arrays are not tied to a connection or
  // transaction, so a record can be edited without a server.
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
    // The caching and streaming options are read from the command each time, so a change applies
    // to objects created afterwards and not to those already in records.
    Variant v;
    GDSCommand->GetProp(ZQNCommandProps::prBlobCache, v);
    blob->SetCached(v.AsBoolean());
    GDSCommand->GetProp(ZQNCommandProps::prBlobStreaming, v);
    blob->SetStreamed(v.AsBoolean());
    if (zf) blob->StoreSubType(zf->SQLSubType);
    // The local pointer gives its count over to the slot. Nothing else releases it on the slot's
    // behalf, so each slot filled here has to be passed to FreeComplexField.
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
      // Asked before the reference is given back, since afterwards the object may no longer exist.
      const bool last = obj->GetRefCount() == 1;
      // The returned pointer is a temporary that ends with this statement, and its end is what
      // drops the count.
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
    // The content is copied into the object the destination already has, so the two records never
    // share one array. If either slot is empty, nothing is copied.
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
  // Long text held as a string is not a blob object of this kind and is left to the base.
  if (IsBlobKind(dataType) && subDataType != dtString && subDataType != dtWideString) {
    auto* blob = static_cast<TBlob*>(TSharedObject::FromHandle(LoadPtr(dataBuf)));
    if (!blob) {
      value = Variant::Null();
      return;
    }
    // Stays in force until the return, so it covers the read on the next line.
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
    // A missing object and one marked NULL give the same answer, a NULL variant; any other value
    // is handed out as text.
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
  // Firebird before 2.0 puts NULLs last in either direction, later versions treat them as lowest.
  // Inverting the order for ascending columns alone makes the local sort agree with the ORDER BY
  // of an old server; a descending sort already ends with them.
  if (!(IsFirebirdServer() && GetMajorServerVersion() >= 2) && !column.DescendingOrder) options |= coInvertNullOrder;
  return options;
}

// ---- Fetching ----

// ---- Direct binding ----

void TGDSRecordSet::SetDirectBinding(bool value) {
  // Setting the same value again keeps the row plans; a real change makes both stale, since they
  // contain the places the values are written to.
  if (DirectBinding == value) return;
  DirectBinding = value;
  RowPlanBuilt = false;
  StorePlanBuilt = false;
}

void TGDSRecordSet::SetExternalBinding(int fieldIndex, void* data, std::size_t stride, std::int64_t* lengths,
                                       std::size_t lengthStride) {
  if (fieldIndex < 0 || fieldIndex >= Fields->GetCount())
    throw Exception("Field index " + std::to_string(fieldIndex) + " out of bounds");
  // With a stride of 0 each row would be written over the one before.
  if (data != nullptr && stride == 0) throw Exception("The row stride of an application buffer must not be 0");
  if (lengths != nullptr && lengthStride == 0)
    throw Exception("The row stride of an application length array must not be 0");
  const auto index = static_cast<std::size_t>(fieldIndex);
  // Fields skipped over by the growth get an empty binding, whose null Data means not bound.
  if (ExternalBindings.size() <= index) ExternalBindings.resize(index + 1);
  TExternalBinding& b = ExternalBindings[index];
  // Null data removes a binding, and its length cells go with it so that none are written for an
  // unbound field.
  auto* lengthCells = data != nullptr ? reinterpret_cast<std::uint8_t*>(lengths) : nullptr;
  // The same binding again (a caller that sets its bindings per fetch)
  // keeps the plan.
  if (b.Data == data && b.Stride == stride && b.Lengths == lengthCells && b.LengthStride == lengthStride) return;
  // The memory stays the caller's and is only pointed at. It must live until the binding is
  // replaced or cleared, and hold as many rows as a fetched block can bring.
  b.Data = static_cast<std::uint8_t*>(data);
  b.Stride = stride;
  b.Lengths = lengthCells;
  b.LengthStride = lengthStride;
  RowPlanBuilt = false;
  StorePlanBuilt = false;
}

void TGDSRecordSet::ClearExternalBindings() {
  if (ExternalBindings.empty()) return;
  ExternalBindings.clear();
  RowPlanBuilt = false;
  StorePlanBuilt = false;
}

int TGDSRecordSet::ExternalValueSize(int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= Fields->GetCount()) return 0;
  const TFieldDesc* field = Fields->GetItem(fieldIndex);
  for (const TFetchField& ff : FetchFields) {
    if (ff.Field != field) continue;
    const TZQNFieldDesc& f = *ff.Field;
    const TDataType dt = f.DataType();
    // The bytes of the value proper, without what the record keeps in front of it.
    const int recordValue = f.Size - (f.DataOffset - f.Offset);
    if (ff.IntegerBoolean) return 2;
    if (ff.SQLType == SQL_FLOAT && !ff.InBuffer) return std::max(recordValue, 8);
    if (ff.SQLType == SQL_BOOLEAN && !ff.InBuffer) return std::max(recordValue, 2);
    // The heap kinds are written as their in-record kinds: all the bytes
    // their slot can hold (and a NUL), UTF-16 of their characters and NUL.
    if (dt == dtExtString || dt == dtExtVarBytes) return ff.BufferSize - (f.Fixed ? 0 : 2);
    // Room for two bytes per character and a closing NUL: 10 characters take 22 bytes.
    if (dt == dtExtWideString) return (f.Length + 1) * 2;
    if (dt == dtWideString) return std::max(recordValue, (f.Length + 1) * 2);
    return std::max(recordValue, 1);
  }
  // A field that receives nothing from the server, such as a calculated one, needs no room.
  return 0;
}

void TGDSRecordSet::ResolveExternalBindings() {
  const bool wanted = DirectBinding && !ExternalBindings.empty();
  // Runs for each block, so the usual case without bindings must cost nothing. When bindings have
  // just been removed, HasExternalReaders is still true and the loop runs once more to give the
  // fields their ordinary readers back.
  if (!wanted && !HasExternalReaders) return;
  HasExternalReaders = false;
  for (TFetchField& ff : FetchFields) {
    ff.ExternalIndex = -1;
    ff.ExternalDirect = false;
    ff.ExternalData = nullptr;
    ff.ExternalStride = 0;
    ff.ExternalLengths = nullptr;
    ff.ExternalLengthStride = 0;
    if (wanted) {
      const int index = Fields->IndexOf(ff.Field);
      if (index >= 0 && index < static_cast<int>(ExternalBindings.size()) &&
          ExternalBindings[static_cast<std::size_t>(index)].Data) {
        const TExternalBinding& b = ExternalBindings[static_cast<std::size_t>(index)];
        // A value that needs no conversion is written by the client straight into the caller's
        // buffer. The others still land in their usual place, and their reader carries them out to
        // the caller.
        ff.ExternalIndex = index;
        // An integer of a Boolean domain is read from its slot into 0 or 1.
        ff.ExternalDirect = !ff.Field->NeedsFetchConversion && !ff.IntegerBoolean;
        ff.ExternalData = b.Data;
        ff.ExternalStride = b.Stride;
        ff.ExternalLengths = b.Lengths;
        ff.ExternalLengthStride = b.LengthStride;
        HasExternalReaders = true;
      }
    }
    // Picked again after the binding is settled, because the right reader depends on where the
    // value has to go.
    ff.Reader = ZQNSQLTypes::FetchReaderFor(ff);
  }
}

void TGDSRecordSet::AllocFetchBuffer() {
  if (!HasComplexFields && !HasWideStrings) return;
  FreeFetchBuffer();
  if (FetchRowSize > 0) {
    FetchBufferSize = FetchRowSize * static_cast<int>(GetBlockItemCount());
    // One row of slots per record of a block, zeroed: 21 bytes of slots and 25 records make 525
    // bytes.
    FetchBuffer.reset(new std::uint8_t[static_cast<std::size_t>(FetchBufferSize)]());
  }
}

void TGDSRecordSet::InitBlock(PBlockHeader block) {
  if (!HasComplexFields) return;
  std::uint8_t* buffer = FetchBuffer.get();
  // Heap-held text and bytes are made by the null reference stored first;
  // only blobs, arrays and time-zone values have objects to create.
  const std::vector<TFieldDesc*>& complexFields = ComplexRecordFields();
  const bool objects = std::any_of(complexFields.begin(), complexFields.end(),
                                   [](const TFieldDesc* f) {
                                     const TDataType dt = f->DataType();
                                     return dt != dtExtString && dt != dtExtWideString && dt != dtExtVarBytes;
                                   });
  // The zero bytes each fetch-buffer slot of a row starts with, decided
  // once for the block: (slot offset, bytes), up to 8 bytes each.
  struct TSlotClear {
    int Offset;
    int Bytes;
  };
  // Most results have few such slots; more go to the heap.
  constexpr std::size_t InlineClears = 16;
  TSlotClear inlineClears[InlineClears];
  std::vector<TSlotClear> moreClears;
  std::size_t clearCount = 0;
  auto add = [&](const TSlotClear& clear) {
    if (clearCount < InlineClears) {
      inlineClears[clearCount] = clear;
    } else {
      // The first entry beyond the 16 moves the earlier ones to the vector as well, so that the
      // row loop below can walk a single array whichever store is used.
      if (moreClears.empty()) moreClears.assign(inlineClears, inlineClears + InlineClears);
      moreClears.push_back(clear);
    }
    ++clearCount;
  };
  // Clearing the start of a slot is enough: it gives text a length or first character of zero, and
  // a blob or array a zero ID. Wiping whole slots would cost time for long columns without
  // changing what the readers see.
  if (buffer != nullptr) {
    for (const TFetchField& ff : FetchFields) {
      if (!ff.InBuffer) continue;
      const TDataType dt = ff.Field->DataType();
      if (dt == dtMemo && ShowsString(*ff.Field))
        add({ff.BufferOffset, 1});
      else if (dt == dtWideMemo && ShowsString(*ff.Field))
        add({ff.BufferOffset, 2});
      else if (dt == dtWideString && !ff.Field->Fixed)
        add({ff.BufferOffset, 2});
      else if (dt != dtWideString && ff.BufferSize > 0)
        add({ff.BufferOffset, std::min(8, ff.BufferSize)});
    }
  }
  const TSlotClear* clears = clearCount > InlineClears ? moreClears.data() : inlineClears;
  const auto itemSize = static_cast<std::size_t>(BlockManager->ItemSize());
  std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, 0)));
  std::uint8_t* row = buffer;
  for (int i = 0; i < static_cast<int>(block->ItemCount); ++i, rec += itemSize) {
    // The block's memory may hold leftovers, and a stray pointer must not be taken for an object.
    // The nulls therefore come before any object is created, so that a failure half-way leaves
    // null slots behind.
    for (TFieldDesc* f : complexFields) StorePtr(rec + f->DataOffset, nullptr);
    if (objects) CreateComplexFields(rec, true);
    if (row == nullptr) continue;
    for (std::size_t k = 0; k < clearCount; ++k) {
      std::uint8_t* slot = row + clears[k].Offset;
      if (clears[k].Bytes == 8)
        Store<std::uint64_t>(slot, 0);
      else
        std::memset(slot, 0, static_cast<std::size_t>(clears[k].Bytes));
    }
    row += static_cast<std::size_t>(FetchRowSize);
  }
}

void TGDSRecordSet::FetchBlock(PBlockHeader block, bool /*fetchBack*/, std::int32_t& rowsFetched) {
  rowsFetched = 0;
  TGDSCommand& cmd = *GDSCommand;
  if (cmd.GetCursorState() < csPrepared) throw Exception(ZQNRecordSetConsts::SCursorNotOpened);
  // AllocFetchBuffer passes over results without complex fields or wide strings, but a Boolean
  // over an integer column needs a slot too. Such a result gets its buffer here, at its first
  // block.
  if (FetchRowSize > 0 && !FetchBuffer) {
    FetchBufferSize = FetchRowSize * static_cast<int>(GetBlockItemCount());
    FetchBuffer.reset(new std::uint8_t[static_cast<std::size_t>(FetchBufferSize)]());
  }
  const int itemSize = BlockManager->ItemSize();
  std::uint8_t* firstRec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, 0)));
  std::uint8_t* buffer = FetchBuffer.get();
  ResolveExternalBindings();
  // A cursor of the object interface copies each row by its plan straight
  // to the places the variables are pointed at below (the same bytes,
  // widening and indicators as the read through the area).
  TZQNObjectCursor* cursor = cmd.GetObjectCursor();
  // Planned once per opening, layout or binding, and again if the present cursor has lost its
  // plan. When no plan can be made, StorePlanned stays false and the following blocks go through
  // the area without another attempt.
  if (cursor != nullptr && (!StorePlanBuilt || (StorePlanned && !cursor->HasRowPlan()))) {
    StorePlanned = PlanCursorRows(*cursor);
    StorePlanBuilt = true;
  }
  if (cursor != nullptr && StorePlanned && cursor->HasRowPlan()) {
    FetchBlockByPlan(*cursor, block, rowsFetched);
    return;
  }
  // Step 1: every variable at row 0.
  for (TFetchField& ff : FetchFields) {
    void* data = ff.InBuffer ? static_cast<void*>(buffer + ff.BufferOffset) : firstRec + ff.RecordPos;
    if (ff.ExternalDirect) data = ExternalValue(ff, 0);
    ff.Var->SetSQLData(data);
    // The indicator goes to the record even when the value itself is written to the caller's
    // buffer.
    ff.Var->SetSQLInd(reinterpret_cast<std::int16_t*>(firstRec + ff.IndicatorPos));
  }
  const auto dialect = static_cast<unsigned short>(GetSQLDialect());
  TSQLDA& area = *OutSQLDA;
  const int count = static_cast<int>(block->ItemCount);
  while (rowsFetched < count) {
    // The row is counted only after it has arrived, so at the end of the result rowsFetched holds
    // the complete rows and the rest of the block stays unused.
    if (!StoreRowFetched(*this, cmd, cmd.FetchInto(area, dialect))) break;
    std::uint8_t* rec = firstRec + static_cast<std::size_t>(rowsFetched) * static_cast<std::size_t>(itemSize);
    // Must run before the variables move on: the widening finds its values through the pointers
    // that still aim at this row.
    FinishAreaRow(rec);
    ++rowsFetched;
    // After the last record there is no next one, and aiming the variables past the block would
    // have them point at foreign memory.
    if (rowsFetched >= count) break;
    std::uint8_t* next = rec + itemSize;
    for (TFetchField& ff : FetchFields) {
      void* data;
      if (ff.ExternalDirect) {
        data = ExternalValue(ff, static_cast<std::size_t>(rowsFetched));
      } else if (ff.InBuffer) {
        // Row number times the slot row's size, plus the slot's offset: row 2 with 21-byte slot
        // rows and offset 13 is at byte 55.
        data = buffer + static_cast<std::size_t>(rowsFetched) * FetchRowSize + ff.BufferOffset;
      } else {
        data = next + ff.RecordPos;
      }
      ff.Var->SetSQLData(data);
      ff.Var->SetSQLInd(reinterpret_cast<std::int16_t*>(next + ff.IndicatorPos));
    }
  }
  FinishBlock(block, rowsFetched);
}

void TGDSRecordSet::FetchBlockByPlan(TZQNObjectCursor& cursor, PBlockHeader block, std::int32_t& rowsFetched) {
  TGDSCommand& cmd = *GDSCommand;
  const auto itemSize = static_cast<std::size_t>(BlockManager->ItemSize());
  std::uint8_t* rec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, 0)));
  std::uint8_t* slotRow = FetchBuffer.get();
  const auto slotBytes = static_cast<std::size_t>(std::max(FetchRowSize, 0));
  ISC_STATUS* statusVector = cmd.GetStatusVector();
  const int count = static_cast<int>(block->ItemCount);
  while (rowsFetched < count) {
    const auto row = static_cast<std::size_t>(rowsFetched);
    // Record and slot pointers move along with the loop, while the row number is passed for the
    // caller's buffers, each of which has a stride of its own.
    if (!StoreRowFetched(*this, cmd, cursor.FetchRow(rec, slotRow, row, statusVector))) break;
    ++rowsFetched;
    rec += itemSize;
    // A layout without slots has no buffer, and the null pointer must stay null.
    if (slotRow != nullptr) slotRow += slotBytes;
  }
  FinishBlock(block, rowsFetched);
}

void TGDSRecordSet::FinishBlock(PBlockHeader block, int rowsFetched) {
  // The order of the two steps matters: the readers first turn the fetched bytes into values and
  // IDs, and the blob and array contents are loaded by those IDs afterwards.
  if (rowsFetched > 0) {
    if (NeedReadFetched) ReadFetchedValues(block, rowsFetched);
    if (HasComplexFields && FetchesObjects) ReadComplexValues(block, rowsFetched);
  }
  // A data-by-key query brings all its rows in one block, so no further fetch may be tried.
  if (SmartFetchState == sfDataByKey) GDSCommand->SetCursorState(csFetched);
}

ZQNSQLTypes::TFetchContext TGDSRecordSet::FetchContext() {
  // The context only borrows the record set's heap and scratch space, so it must not outlive the
  // block it is made for, and blocks of one record set cannot be converted in parallel.
  ZQNSQLTypes::TFetchContext context;
  context.Heap = StringHeap;
  context.WideScratch = &WideScratch;
  context.GDS = GetGDS();
  context.Trim = TrimFixedChar;
  return context;
}

void TGDSRecordSet::ReadFetchedValues(PBlockHeader block, int rowCount) {
  const ZQNSQLTypes::TFetchContext context = FetchContext();
  std::uint8_t* buffer = FetchBuffer.get();
  // The block's records follow each other at the item size (as the fetch
  // wrote them).
  // Each value's reader reads and writes that value's own places only, so
  // the block is read a column at a time.
  const auto itemSize = static_cast<std::size_t>(BlockManager->ItemSize());
  std::uint8_t* const firstRec = Bytes(TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, 0)));
  const auto slotRowBytes = static_cast<std::size_t>(std::max(FetchRowSize, 0));
  for (TFetchField* ff : ConvertedFields) {
    const TFetchField& field = *ff;
    const ZQNSQLTypes::TFetchReader reader = field.Reader;
    const std::size_t indicator = static_cast<std::size_t>(field.IndicatorPos);
    // A NULL is read only where the value is an object (a complex field).
    const bool readNulls = field.Field->IsComplex();
    std::uint8_t* slot = field.InBuffer && buffer ? buffer + field.BufferOffset : nullptr;
    std::uint8_t* rec = firstRec;
    for (int row = 0; row < rowCount; ++row, rec += itemSize) {
      // For plain kinds a NULL leaves the record's bytes untouched. An object has to hear of the
      // NULL, since it may keep a NULL state itself.
      if (readNulls || Load<std::int16_t>(rec + indicator) != -1) reader(context, field, rec, slot, row);
      // The slot moves on for skipped NULL rows too; otherwise the following rows would read their
      // neighbour's bytes.
      if (slot != nullptr) slot += slotRowBytes;
    }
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
        // Set first for each blob, so that contents not loaded on the next line are read on
        // demand. Loading now needs caching, no deferred reading and an ID, which a NULL blob
        // lacks; it costs server calls for each row.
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
  // Nothing happens before the execution or once fetching everything has begun, so a second call,
  // even one made from inside the loop, returns at once.
  if (state >= csFetchingAll || state < csExecuted) return;
  GDSCommand->SetCursorState(csFetchingAll);
  try {
    while (Fetch(false)) {
    }
  } catch (...) {
    // After a failed fetch the cursor counts as finished, so it does not stay in csFetchingAll. If
    // the error has already made it inactive, that state must not be overwritten.
    if (GDSCommand->GetCursorState() != csInactive) GDSCommand->SetCursorState(csFetched);
    throw;
  }
}

void TGDSRecordSet::SetToEnd() {
  // The last row is known only when all rows are held locally, so moving to the end can mean
  // reading a large result to its finish.
  FetchAll();
  TJWRecordSet::SetToEnd();
}

// ---- SQL generator ----

std::unique_ptr<TRNSQLGenerator> TGDSRecordSet::CreateSQLGenerator(
    const TJWClassOf<TSQLGeneratorService>& serviceClass) {
  auto generator = std::make_unique<TCustomZQNSQLGenerator>(serviceClass);
  // The generator is given this record set's address, so it must not be used after the record set
  // is destroyed.
  generator->SetRecordSet(this);
  return generator;
}
