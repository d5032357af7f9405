// TJWLoader and TJWSimpleLoader: columns, value order, rows sent.
#include "access/JWLoader.h"

#include "access/JWCommand.h"
#include "access/JWConnection.h"
#include "access/JWParams.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "access/RNConsts.h"
#include "base/QsCLRClasses.h"
#include "memdata/MemDataFields.h"
#include "rtl/FormatSettings.h"

// ---- Columns ----

const TJWLoaderColumnClass& TJWLoaderColumn::Class() { return TJWClassImpl<TJWLoaderColumn, TJWLoaderColumn>::Instance(); }

// A linear scan in list order, so when two columns carry the same name the earlier one wins.
int TJWLoaderColumns::IndexOf(const std::string& name) const {
  for (int i = 0; i < GetCount(); ++i)
    if (MemDataFields::CompareNames(GetItem(i)->Name, name) == 0) return i;
  return -1;
}

// The returned pointer still belongs to the list; a missing name gives null, which ColumnByName
// turns into an exception.
TJWLoaderColumn* TJWLoaderColumns::FindColumn(const std::string& name) const {
  const int i = IndexOf(name);
  return i >= 0 ? GetItem(i) : nullptr;
}

TJWLoaderColumn* TJWLoaderColumns::ColumnByName(const std::string& name) const {
  TJWLoaderColumn* column = FindColumn(name);
  if (!column) throw Exception(RNConsts::sinvalidcolumnname);
  return column;
}

// ---- TJWLoader ----

TJWLoader::TJWLoader() : Columns(std::make_unique<TJWLoaderColumns>()) {}

TJWLoader::~TJWLoader() = default;

// Numeric types take the field's Length as Precision together with Scale; other types take it as
// Size and keep the field's buffer size in DataSize. The range test relies on the order of the
// constants from dtInt8 to dtFloat.
void TJWLoader::FillColumn(TJWLoaderColumn& column, TFieldDesc& field) {
  column.ActualFieldNo = field.ActualFieldNo;
  column.Name = field.Name;
  column.SetDataType(field.DataType());
  column.SubDataType = field.SubDataType();
  const TDataType t = field.DataType();
  if ((t >= dtInt8 && t <= dtFloat) || t == dtCurrency || t == dtBCD || t == dtFMTBCD) {
    column.Precision = field.Length;
    column.Scale = field.Scale;
  } else {
    column.Size = field.Length;
    column.DataSize = field.Size;
  }
}

// The default branch returns no value of its own, so it relies on UnknownProp not returning.
bool TJWLoader::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case JWProps::prQuoteNames:
      QuoteNames = value.AsBoolean();
      return true;
    case JWProps::prClearParamValues:
      ClearValues = value.AsBoolean();
      return true;
    default:
      JWAccess::UnknownProp(prop);
  }
}

bool TJWLoader::GetProp(int prop, Variant& value) {
  switch (prop) {
    case JWProps::prQuoteNames:
      value = Variant(QuoteNames);
      return true;
    case JWProps::prClearParamValues:
      value = Variant(ClearValues);
      return true;
    default:
      JWAccess::UnknownProp(prop);
  }
}

// The name is checked before Reset, so a blank table name leaves the row counters as they were.
// Reset comes before DoPrepare because an override may clear state that DoPrepare then builds up.
void TJWLoader::Prepare() {
  HasBlobValues = false;
  CheckTableName();
  Reset();
  DoPrepare();
}

// The base ignores the row count; it is there for loaders that send several rows at once.
void TJWLoader::PrepareRows(int) { Prepare(); }

// LastRow is the 0-based row being filled, -1 for none, while LoadedRows is a count. A row is
// pending exactly when LastRow >= LoadedRows: -1 against 0 is none, 0 against 0 is one.
void TJWLoader::Reset() {
  LastRow = -1;
  LoadedRows = 0;
}

void TJWLoader::CheckTableName() const {
  if (TrimStr(TableName).empty()) throw Exception(RNConsts::stablenamenotdefined);
}

// Takes back a pending row only. With LastRow 2 and LoadedRows 2 it becomes 1, and Flush then
// finds nothing to send.
void TJWLoader::DecCurrentRow() {
  if (LastRow >= LoadedRows) --LastRow;
}

// Here row is 1-based and LastRow 0-based, so LastRow + 1 is the current row and LastRow + 2 the
// next. With LastRow 4, rows 5 and 6 are accepted; at the start only row 1 is.
void TJWLoader::PutColumnData(int column, int row, const Variant& value) {
  if (column < 0 || column >= Columns->GetCount()) throw Exception(RNConsts::sinvalidcolumnnumber);
  if (row < 1 || (row != LastRow + 1 && row != LastRow + 2)) throw Exception(RNConsts::sinvalidrownumber);
  if (!IsPutColumnDataAllowed()) throw Exception(RNConsts::sputcolumndatanotallowed);
  LastRow = row - 1;
  DoPutColumnData(column, row, value);
}

// Without a connection the default dialect decides the form of the name.
std::string TJWLoader::NormalizedTableName() const {
  const TSQLInfo& info = Connection ? Connection->GetSQLInfo() : DefaultSQLInfo();
  return info.NormalizeName(TrimStr(TableName));
}

// The condition 1=0 brings back the field descriptions without any rows. The record set is local,
// so fn must copy what it needs from a field and keep no pointer to it.
template <class Fn>
void TJWLoader::ReadTableFields(Fn fn) {
  CheckTableName();
  if (!Connection) throw Exception(RNConsts::sconnectionnotdefined);
  std::unique_ptr<TJWRecordSet> recordSet = Connection->GetRecordSetClass().Create();
  recordSet->SetConnection(Connection);
  recordSet->SetTransaction(Transaction);
  recordSet->SetProp(JWProps::prFetchAll, Variant(true));
  recordSet->SetSQL("SELECT * FROM " + NormalizedTableName() + " WHERE 1=0");
  recordSet->Open();
  try {
    for (int i = 0; i < recordSet->Fields->GetCount(); ++i) fn(*recordSet->Fields->GetItem(i));
  } catch (...) {
    recordSet->Close();
    throw;
  }
  recordSet->Close();
}

// The old columns are dropped before the table is read, so a failing query leaves the list empty.
// Fields that are children of another field are skipped.
void TJWLoader::CreateColumns() {
  CheckTableName();
  Columns->Clear();
  ReadTableFields([this](TFieldDesc& field) {
    if (field.HasParent() || (field.ReadOnly && SkipReadOnlyFields)) return;
    std::unique_ptr<TJWLoaderColumn> column = GetColumnClass().Create();
    FillColumn(*column, field);
    Columns->Add(std::move(column));
  });
}

// Columns that already have a number keep it, and those with no matching field stay at -1.
void TJWLoader::UpdateColumnsInfo() {
  ReadTableFields([this](TFieldDesc& field) {
    for (int i = 0; i < Columns->GetCount(); ++i) {
      TJWLoaderColumn* column = Columns->GetItem(i);
      if (column->ActualFieldNo < 0 && MemDataFields::CompareNames(column->Name, field.Name) == 0)
        column->ActualFieldNo = field.ActualFieldNo;
    }
  });
}

// ---- TJWSimpleLoader ----

TJWSimpleLoader::TJWSimpleLoader() = default;

TJWSimpleLoader::~TJWSimpleLoader() {
  HeldObjects.clear();
  Command.reset();
}

// Kept out of the constructor because CreateCommand is pure virtual there. The other methods use
// Command unchecked, so Init has to run first.
void TJWSimpleLoader::Init() {
  Command = CreateCommand();
  Command->SetProp(JWProps::prDisableParamScan, Variant(true));
}

// Columns A and B of table T give INSERT INTO T(A,B) VALUES (?,?), subject to the dialect's form
// of the names. Markers and parameters match the columns by position, which DoPutColumnData relies
// on.
void TJWSimpleLoader::DoPrepare() {
  Command->Unprepare();
  Command->SetConnection(Connection);
  Command->SetTransaction(Transaction);
  const TSQLInfo& info = Connection ? Connection->GetSQLInfo() : DefaultSQLInfo();
  AnsiStringBuilder sql(1024);
  sql.Append("INSERT INTO " + NormalizedTableName() + "(");
  for (int i = 0; i < Columns->GetCount(); ++i) {
    if (i > 0) sql.Append(",");
    sql.Append(info.NormalizeName(Columns->GetItem(i)->Name, QuoteNames));
  }
  sql.Append(") VALUES (");
  for (int i = 0; i < Columns->GetCount(); ++i) sql.Append(i == 0 ? "?" : ",?");
  sql.Append(")");
  TParamDescs& params = Command->GetParams();
  // Starts at the present count, so parameters already there are kept and only the missing ones
  // are added.
  for (int i = params.GetCount(); i < Columns->GetCount(); ++i) {
    TParamDesc* param = Command->AddParam();
    param->SetDataType(Columns->GetItem(i)->DataType);
    param->SetSize(Columns->GetItem(i)->Size);
    param->SetParamType(pdInput);
  }
  Command->SetSQL(sql.ToString());
  Command->Prepare();
}

bool TJWSimpleLoader::IsPutColumnDataAllowed() { return !Command->GetSQL().empty(); }

// One set of parameters serves all rows, so the pending row must go out before a value of the next
// row overwrites it. With LastRow 0, a value for row 2 runs ExecuteBatch first. The column test
// keeps an invalid index from sending a row.
void TJWSimpleLoader::PutColumnData(int column, int row, const Variant& value) {
  if (LastRow != -1 && row > LastRow + 1 && column >= 0 && column < Columns->GetCount() && row == LastRow + 2)
    ExecuteBatch();
  TJWLoader::PutColumnData(column, row, value);
}

// The extra reference keeps a shared object alive until ReleaseValues drops it after the row was
// executed.
void TJWSimpleLoader::DoPutColumnData(int column, int, const Variant& value) {
  Command->GetParams().GetItem(column)->SetValue(value);
  if (value.VarType() == VarSharedObject()) {
    HeldObjects.emplace_back(TSharedObject::FromVariant(value));
    HasBlobValues = true;
  }
}

// If Execute throws, LoadedRows is unchanged and the row still counts as pending.
void TJWSimpleLoader::ExecuteBatch() {
  Command->Execute();
  LoadedRows = LastRow + 1;
  ReleaseValues();
}

void TJWSimpleLoader::ReleaseValues() {
  if (HasBlobValues) {
    HeldObjects.clear();
    HasBlobValues = false;
  }
  // With ClearValues on, a column not set in the next row is sent as null; with it off, it repeats
  // the previous row's value.
  if (ClearValues) {
    TParamDescs& params = Command->GetParams();
    for (int i = 0; i < params.GetCount(); ++i) params.GetItem(i)->SetNull(true);
  }
}

// The last row has no following row to push it out, so the caller must flush it. A second call
// does nothing, as LoadedRows is then LastRow + 1.
void TJWSimpleLoader::Flush() {
  if (LastRow >= LoadedRows) ExecuteBatch();
}

// Sends nothing: Reset forgets a pending row, so Flush has to come before it.
void TJWSimpleLoader::Finish() {
  Command->Unprepare();
  Reset();
}

void TJWSimpleLoader::Reset() {
  TJWLoader::Reset();
  Command->ClearParams();
}
