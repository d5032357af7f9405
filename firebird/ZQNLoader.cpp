// The Firebird bulk loader: statement text, value rows and sending.
#include "firebird/ZQNLoader.h"

#include <algorithm>

#include "access/JWSQLInfo.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "rtl/Exceptions.h"

const TJWLoaderColumnClass& TGDSLoaderColumn::Class() {
  return TJWClassImpl<TJWLoaderColumn, TGDSLoaderColumn>::Instance();
}

const TJWLoaderClass& TGDSLoader::Class() { return TJWClassImpl<TJWLoader, TGDSLoader>::Instance(); }

// The loader owns its command for its whole life. Both properties are set once here, so each
// statement that PrepareRows gives the command runs under them.
TGDSLoader::TGDSLoader() : Command(std::make_unique<TGDSCommand>()) {
  Command->SetProp(JWProps::prIsDescribeOnly, Variant(true));
  Command->SetProp(ZQNCommandProps::prReadRowsAffected, Variant(false));
}

TGDSLoader::~TGDSLoader() = default;

// A connection of another class, or null, leaves GDSConnection null without an error here;
// PrepareRows raises for it later.
void TGDSLoader::SetConnection(TJWConnection* value) {
  TJWLoader::SetConnection(value);
  GDSConnection = dynamic_cast<TGDSConnection*>(value);
}

bool TGDSLoader::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case ZQNLoaderProps::prInsertMode: {
      // Checked before InsertMode is written, so a refused value leaves the earlier mode in force.
      const std::int32_t mode = value.AsInteger();
      // No statement can be written for any other mode.
      if (mode != _imInsert && mode != _imUpdateOrInsert)
        throw Exception("Invalid insert mode " + std::to_string(mode));
      InsertMode = static_cast<_TZQNInsertMode>(mode);
      return true;
    }
    case ZQNLoaderProps::prRowsPerStatement:
      // Zero and negative values become 1. PrepareRows reads the value, so a change counts from
      // the next prepare on and leaves rows already being collected alone.
      RowsPerStatement = std::max<std::int32_t>(1, value.AsInteger());
      return true;
    default: return TJWLoader::SetProp(prop, value);
  }
}

bool TGDSLoader::GetProp(int prop, Variant& value) {
  switch (prop) {
    case ZQNLoaderProps::prInsertMode: value = Variant(static_cast<std::int32_t>(InsertMode)); return true;
    case ZQNLoaderProps::prRowsPerStatement: value = Variant(RowsPerStatement); return true;
    default: return TJWLoader::GetProp(prop, value);
  }
}

void TGDSLoader::PrepareRows(int rows) {
  TJWLoader::Prepare();
  if (!GDSConnection) throw Exception("Connection is not defined");
  // Servers other than Firebird 2 or later get one row per statement. Otherwise the smaller of
  // both limits counts, but at least 1: rows 200 with RowsPerStatement 50 gives 50, rows 0 gives
  // 1.
  const int r = GDSConnection->IsFirebirdServer() && GDSConnection->GetMajorServerVersion() >= 2
                    ? std::max(1, std::min(rows, RowsPerStatement))
                    : 1;
  Command->SetConnection(Connection);
  Command->SetTransaction(Transaction);
  const TSQLInfo& info = Command->GetSQLInfo();
  std::string text = InsertMode == _imInsert ? "INSERT INTO " : "UPDATE OR INSERT INTO ";
  text += NormalizedTableName() + "(";
  for (int i = 0; i < Columns->GetCount(); ++i) {
    if (i > 0) text += ",";
    text += info.NormalizeName(Columns->GetItem(i)->Name, QuoteNames);
  }
  text += ") VALUES (";
  std::string statement;
  statement.reserve(static_cast<std::size_t>(GDSConnection->GetMaxSQLSize()));
  statement = text;
  // Parameters are named by column position, giving ":P0,:P1,:P2" for three columns, so no column
  // name has to be valid as a parameter name and PutColumnData can address them by index.
  for (int i = 0; i < Columns->GetCount(); ++i) statement += (i > 0 ? ",:P" : ":P") + std::to_string(i);
  statement += ")";
  Command->Unprepare();
  RowsInStatement = r;
  Command->SetSQL(statement);
  Command->Prepare();
  Command->Unprepare();
  // The sizes can be set only now, once the new text has given the command its parameters. A size
  // of 1 makes PutColumnData and Send take the single-row path.
  for (int i = 0; i < Command->GetParams().Count(); ++i) Command->GetParams().Items(i)->SetArraySize(r);
  // Set last: after a first prepare that raised, SQL is still empty and IsPutColumnDataAllowed
  // answers false.
  SQL = text;
}

void TGDSLoader::Reset() {
  TJWLoader::Reset();
  Command->ClearParams();
}

void TGDSLoader::PutColumnData(int column, int row, const Variant& value) {
  // Rows count from 1, LastRow from 0, so LastRow + 2 is the row after the last one. With 50 rows
  // per statement, LastRow 49 and LoadedRows 0, the first value for row 51 sends 50 rows; its
  // index k below is then 51 - 1 - 50 = 0. The test must come before the base call, as it needs
  // LastRow from before this value.
  if (LastRow >= 0 && row == LastRow + 2 && LastRow + 1 - LoadedRows >= RowsInStatement) Send();
  TJWLoader::PutColumnData(column, row, value);
  TParamDesc* param = Command->GetParams().Items(column);
  const int k = row - 1 - LoadedRows;
  if (param->GetArraySize() >= 2)
    param->SetItemValue(k, value);
  else
    param->SetValue(value);
}

void TGDSLoader::Flush() {
  // After a send LoadedRows is LastRow + 1, so a second Flush without new values does nothing.
  if (LastRow >= LoadedRows) Send();
}

void TGDSLoader::Send() {
  TParamDescs& params = Command->GetParams();
  const int pending = LastRow + 1 - LoadedRows;
  const bool rows = params.Count() > 0 && params.Items(0)->GetArraySize() >= 2;
  if (rows)
    Command->ExecuteBatch(pending, 0);
  else
    Command->Execute();
  // Reached only when the run did not raise; after an error the rows still count as not sent.
  LoadedRows = LastRow + 1;
  if (!ClearValues) return;
  for (int i = 0; i < params.Count(); ++i) {
    TParamDesc* param = params.Items(i);
    // Clearing keeps a column that the next row does not set from sending the previous row's value
    // again. Only the entries just sent are cleared, as a short last batch fills fewer than the
    // array holds.
    if (rows) {
      for (int k = 0; k < pending; ++k) param->SetItemNull(k, true);
    } else {
      param->SetValue(Variant::Null());
    }
  }
}
