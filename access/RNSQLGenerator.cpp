// TRNSQLGenerator: row statements, record-set queries and smart-fetch queries.
#include "access/RNSQLGenerator.h"

#include <algorithm>
#include <cstdlib>

#include "access/JWCommand.h"
#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "access/JWTablesInfo.h"
#include "access/RNConsts.h"
#include "memdata/Blob.h"
#include "memdata/MemDataUtils.h"
#include "rtl/FormatSettings.h"

namespace {

// Builds SQL text for a record set from its field descriptors, its row buffers and the query it
// was opened with. GenerateSQL takes the updating table and its key and data fields, clears six
// text builders, lets one method per statement type fill them and joins them in a fixed order, so
// the pieces can be written in any order. AddParam writes each parameter marker and records its
// place within its builder. A smart fetch first reads keys with a cut-down query, then
// PrepareSmartFetchParams splits a query in two and GenerateSmartFetchDataByKeySQL puts the keys
// of a batch of rows between the halves.
const char* const MacroChar = "&";

void ClearBuilder(AnsiStringBuilder& builder) { builder.SetLength(0); }

// The next lexeme that is not a blank (its code; text in the lexer).
int NextSolid(TParser& lexer) {
  // A lexer with SkipBlanks off reports blanks as lexemes of their own, so looking at the next
  // word means stepping over them.
  int code = lexer.GetNextCode();
  while (code == LexBlank) code = lexer.GetNextCode();
  return code;
}

// The code is checked before the text, so the string literal 'limit' is not mistaken for the
// keyword LIMIT. The comparison ignores ASCII case.
bool IsWord(const TParser& lexer, int code, const char* word) {
  if (code == LexString || code == LexNumber || code == LexEnd || code == LexBlank) return false;
  return SameTextAscii(lexer.Lexem(), word);
}

// A row limit's argument: a number, a parameter marker or a bracketed expression.
bool IsLimitArgument(int code) {
  // Words such as LIMIT or FIRST can also name a column, so they count as a row limit only when
  // one of these follows: LIMIT 10, LIMIT ?, LIMIT :n or FIRST (n).
  return code == LexNumber || code == lxQuestion || code == lxColon || code == lxLeftBracket;
}

}  // namespace

// ---- TSmartFetchInfo ----

TSmartFetchInfo::TSmartFetchInfo() = default;
TSmartFetchInfo::~TSmartFetchInfo() = default;

// ---- TSQLGeneratorService ----

void TSQLGeneratorService::RaiseError(const std::string& message) { throw Exception(message); }

// ---- TRNSQLGenerator: life and helpers ----

TRNSQLGenerator::TRNSQLGenerator(const TSQLGeneratorServiceClass& serviceClass)
    : Service(serviceClass.Create()), ServiceClass(&serviceClass) {}

TRNSQLGenerator::~TRNSQLGenerator() = default;

void TRNSQLGenerator::SetRecordSet(TJWRecordSet* value) {
  RecordSet = value;
  // The command is taken once, here. Without a record set it is null, and the getters below fall
  // back to the default dialect, the standard parser and no forced quoting.
  Command = value ? value->GetCommand() : nullptr;
}

TJWConnection* TRNSQLGenerator::GetConnection() const { return Command ? Command->GetConnection() : nullptr; }

TSQLInfo& TRNSQLGenerator::GetSQLInfo() const { return Command ? Command->GetSQLInfo() : DefaultSQLInfo(); }

const TParserClass& TRNSQLGenerator::GetParserClass() const {
  return Command ? Command->GetParserClass() : TSQLParser::Class();
}

bool TRNSQLGenerator::GetQuoteNames() const {
  if (!Command) return false;
  Variant v;
  Command->GetProp(JWProps::prQuoteNames, v);
  return v.AsBoolean();
}

std::string TRNSQLGenerator::QuoteName(const std::string& name) const {
  TSQLInfo& info = GetSQLInfo();
  // Without forced quoting a name is still quoted when the dialect requires it.
  return (GetQuoteNames() || info.QuotesNeeded(name)) ? info.QuoteName(name) : name;
}

std::string TRNSQLGenerator::SetOrderBy(const std::string& sql, const std::string& orderFields) const {
  return JWParser::SetOrderBy(sql, orderFields, GetParserClass());
}

void TRNSQLGenerator::Clear() {
  for (AnsiStringBuilder* b : {&HeaderText, &FieldsText, &MiddleText, &ValuesText, &ConditionText, &FooterText})
    ClearBuilder(*b);
  RefreshAliases.clear();
  // The cached row buffers are dropped with the texts, so the next statement asks the service
  // again and does not read the row of the previous one.
  OldRecBuf = nullptr;
  NewRecBuf = nullptr;
}

std::string TRNSQLGenerator::JoinBuilders() const {
  // This order is repeated in BuilderOrder and in the offset sum of
  // GenerateSmartFetchDataByKeySQL; change all three together or parameter positions will point at
  // the wrong text.
  return HeaderText.ToString() + FieldsText.ToString() + MiddleText.ToString() + ValuesText.ToString() +
         ConditionText.ToString() + FooterText.ToString();
}

// Gives the builder's place in the joined text, from 0 for HeaderText to 5 for FooterText, and -1
// for a pointer that is none of the six.
int TRNSQLGenerator::BuilderOrder(const AnsiStringBuilder* builder) const {
  const AnsiStringBuilder* order[] = {&HeaderText, &FieldsText, &MiddleText, &ValuesText, &ConditionText, &FooterText};
  for (int i = 0; i < 6; ++i)
    if (order[i] == builder) return i;
  return -1;
}

std::string TRNSQLGenerator::TableName(const TJWTableInfo* table) const {
  return GetSQLInfo().NormalizeName(table->GetTableNameFull(), GetQuoteNames());
}

std::string TRNSQLGenerator::FieldName(TJWFieldDesc* field) const {
  return field->GetActualNameQuoted(GetSQLInfo(), GetQuoteNames());
}

std::string TRNSQLGenerator::QualifiedFieldName(TJWFieldDesc* field) const {
  if (!field->TableInfo) return FieldName(field);
  const std::string& alias = field->TableInfo->TableAlias();
  // A table with an alias is addressed by the alias, since SQL hides the table name behind it:
  // Orders with alias o gives o.Id, without one Orders.Id. A field with no table stays
  // unqualified.
  const std::string prefix = alias.empty() ? field->TableInfo->GetTableNameFull() : alias;
  return GetSQLInfo().NormalizeName(prefix, GetQuoteNames()) + "." + FieldName(field);
}

bool TRNSQLGenerator::RecordSetOption(int prop) const {
  Variant v;
  RecordSet->GetProp(prop, v);
  return v.AsBoolean();
}

bool TRNSQLGenerator::MultiTableRefresh() const {
  // The options alone are not enough; with a single table the refresh needs neither qualified
  // names nor the other set of key fields.
  return (RecordSetOption(JWProps::prRefreshOption30) || RecordSetOption(JWProps::prRefreshOption81)) &&
         RecordSet->GetTablesInfo().GetCount() > 1;
}

void* TRNSQLGenerator::OldBuf() {
  // The buffer is fetched on first use and kept until Clear, so all tests for one statement look
  // at the same row.
  if (!OldRecBuf) OldRecBuf = Service->GetOldRecBuf();
  return OldRecBuf;
}

void* TRNSQLGenerator::NewBuf() {
  if (!NewRecBuf) NewRecBuf = Service->GetNewRecBuf();
  return NewRecBuf;
}

std::vector<TJWFieldDesc*> TRNSQLGenerator::ChildFields(TJWFieldDesc* field) const {
  std::vector<TJWFieldDesc*> children;
  TFieldDescs& fields = *RecordSet->Fields;
  // The search starts behind the parent, so it relies on children standing after it in the field
  // list. Only direct children are returned; callers recurse for deeper levels.
  for (int i = fields.IndexOf(field) + 1; i < fields.GetCount(); ++i) {
    auto* f = dynamic_cast<TJWFieldDesc*>(fields.GetItem(i));
    if (f && f->ParentField() == field) children.push_back(f);
  }
  return children;
}

// ---- Null and modified tests ----

bool TRNSQLGenerator::FieldIsNullInBuffers(TJWFieldDesc* field, bool old, TJWRecordSet* recordSet, void* oldBuf,
                                           void* newBuf) {
  void* buf = old ? oldBuf : newBuf;
  // An object field has no null flag that is read here: it is null when all its children are, and
  // therefore also when it has none. Blobs are objects too but carry their own flag.
  if (field->IsObject() && !field->IsBlob()) {
    for (TJWFieldDesc* child : ChildFields(field))
      if (!FieldIsNullInBuffers(child, old, recordSet, oldBuf, newBuf)) return false;
    return true;
  }
  return recordSet->GetNull(field, buf);
}

bool TRNSQLGenerator::FieldIsNull(TJWFieldDesc* field, bool old) {
  // Only the buffer that is asked about is fetched; the other is passed as null and not read.
  return FieldIsNullInBuffers(field, old, RecordSet, old ? OldBuf() : nullptr, old ? nullptr : NewBuf());
}

bool TRNSQLGenerator::FieldModifiedInBuffers(TJWFieldDesc* field, TJWRecordSet* recordSet, void* oldBuf,
                                             void* newBuf) {
  if (field->IsBlob()) {
    // Blob contents are not compared. A blob counts as modified when its object in the new buffer
    // holds rollback data or the service reports it as changed.
    TBlob* blob = static_cast<TBlob*>(recordSet->GetFieldObject(field, newBuf));
    return (blob && blob->HasRollback()) || Service->IsBlobModified(field);
  }
  if (field->IsObject()) {
    for (TJWFieldDesc* child : ChildFields(field))
      if (FieldModifiedInBuffers(child, recordSet, oldBuf, newBuf)) return true;
    return false;
  }
  // Nulls are settled before values are compared: two nulls are equal, and a null on one side only
  // is a change. The comparison below therefore only sees real values.
  const bool oldNull = recordSet->GetNull(field, oldBuf);
  const bool newNull = recordSet->GetNull(field, newBuf);
  if (oldNull && newNull) return false;
  if (oldNull != newNull) return true;
  const std::uint8_t* rec = static_cast<const std::uint8_t*>(oldBuf);
  // A field with a stored length keeps it as 16 bits at Offset, with the value itself at
  // DataOffset. Fields without one pass 0.
  const int len = field->HasValueLen() ? MemDataUtils::Load<std::uint16_t>(rec + field->Offset) : 0;
  return recordSet->CompareFieldWithValue(rec + field->DataOffset, len, field->DataType(), field, newBuf,
                                          coOrdinalCompare, false) != 0;
}

bool TRNSQLGenerator::FieldModified(TJWFieldDesc* field) {
  return FieldModifiedInBuffers(field, RecordSet, OldBuf(), NewBuf());
}

std::string TRNSQLGenerator::GetFieldTableName(TJWFieldDesc* field) {
  return field->TableInfo ? field->TableInfo->TableName() : std::string();
}

int TRNSQLGenerator::ParamNameToIndex(const std::string& name) {
  // "_12" gives 12; "_", "12" and "_x" give -1.
  if (name.size() <= 1 || name[0] != '_') return -1;
  int value = 0;
  return TryStrToInt(name.substr(1), value) ? value : -1;
}

// ---- Parameters and fields ----

TRNParamInfo* TRNSQLGenerator::AddParam(TRNParamsInfo& params, AnsiStringBuilder& builder, TJWFieldDesc* field,
                                        _TStatementType statementType, TParamDirection direction, int index,
                                        bool old, bool allowDuplicates) {
  TSQLInfo& info = GetSQLInfo();
  std::string name = field->Name;
  std::string prefix = old ? "Old_" : "";
  // A refresh parameter whose plain name the service already knows gets index 1, so Id becomes
  // P_1_Id and does not clash with it.
  if (statementType == _stRefresh && Service->ParamNameExists(name)) index = 1;
  // Index 3 and an old value turn Id into P_3_Old_Id; a negative index and a new value leave it as
  // Id.
  if (index >= 0) prefix = "P_" + std::to_string(index) + "_" + prefix;
  bool isFieldName = true;
  // When the full name would be too long, or the dialect needs quotes it does not allow in
  // parameters, the field number stands in for the field name: Old_ with field 7 gives Old_7.
  if (static_cast<std::int64_t>(prefix.size() + name.size()) > GetMaxParamNameLength() ||
      (!info.ParamQuoteAllowed() && info.QuotesNeeded(name))) {
    name = std::to_string(field->FieldNo);
    isFieldName = false;
  }
  std::string paramName = prefix + name;
  // Quotes go around prefix and name together. A field number needs none for its own sake, but is
  // still quoted when quoting is forced.
  if (info.ParamQuoteAllowed() && (GetQuoteNames() || (isFieldName && info.QuotesNeeded(name))))
    paramName = info.QuoteName(paramName);

  // Positions are 1-based within this builder and the end is exclusive: a ? appended after four
  // characters gets start 5 and end 6.
  const int start = builder.GetLength() + 1;
  builder.Append(GetUnnamedParamMarker());
  const int end = builder.GetLength() + 1;

  // When duplicates are not allowed, the marker above has still been written, but the existing
  // entry is returned and keeps the position of its first marker. Its direction can only widen to
  // input/output. The callers here all pass true, so each marker has its own entry.
  if (!allowDuplicates) {
    for (int i = 0; i < params.Count(); ++i) {
      TRNParamInfo* p = params.GetItem(i);
      if (p->Field == field && p->ParamName == paramName) {
        if (direction == pdInputOutput) p->ParamType = pdInputOutput;
        return p;
      }
    }
  }
  TRNParamInfo* p = params.Add();
  p->Field = field;
  p->Old = old;
  p->ParamName = paramName;
  p->ParamType = direction;
  // The position means nothing without the builder it was measured in, so both are stored.
  p->Builder = &builder;
  p->StartPosition = start;
  p->EndPosition = end;
  return p;
}

void TRNSQLGenerator::AddFieldToInsertSQL(TRNParamsInfo& params, TJWFieldDesc* field, int index) {
  // Column list and value list grow in step, so the n-th marker belongs to the n-th column.
  if (FieldsText.GetLength() > 0) {
    FieldsText.Append(", ");
    ValuesText.Append(", ");
  }
  FieldsText.Append(FieldName(field));
  AddParam(params, ValuesText, field, _stInsert, pdInput, index, false, true);
}

void TRNSQLGenerator::AddFieldToUpdateSQL(TRNParamsInfo& params, TJWFieldDesc* field, int index) {
  if (FieldsText.GetLength() > 0) FieldsText.Append(", ");
  FieldsText.Append(FieldName(field));
  FieldsText.Append(" = ");
  AddParam(params, FieldsText, field, _stUpdate, pdInput, index, false, true);
}

void TRNSQLGenerator::AddFieldToRefreshSQL(TJWFieldDesc* field) {
  if (FieldsText.GetLength() > 0) FieldsText.Append(", ");
  // The column alias is made from the field's index in the record set, so a result column can be
  // traced back to its field whatever it is called.
  const std::string alias = IndexToParamName(std::to_string(RecordSet->Fields->IndexOf(field)));
  FieldsText.Append(FieldName(field) + " AS " + alias);
  // Aliases of fields with an encryption or decryption routine are also collected, each with a
  // leading semicolon.
  if (field->Decryptor || field->Encryptor) RefreshAliases += ";" + alias;
}

void TRNSQLGenerator::AddFieldToCondition(TRNParamsInfo& params, AnsiStringBuilder& builder, TJWFieldDesc* field,
                                          _TStatementType statementType, int index) {
  if (!field) AssertionFailed("AddFieldToCondition: no field");
  // The builder may hold nothing but conditions at this point, because any text in it brings an
  // AND.
  if (builder.GetLength() > 0) builder.Append(" AND ");
  if (statementType == _stRefresh && MultiTableRefresh() && field->TableInfo)
    builder.Append(QualifiedFieldName(field));
  else
    builder.Append(FieldName(field));
  // A full refresh looks the row up by its new values; every other statement type, the quick
  // refresh included, uses the old ones.
  const bool useNew = statementType == _stRefresh;
  // In SQL "= NULL" matches no row, so a null becomes IS NULL and takes no parameter. The text
  // thus depends on the row and cannot be reused for one whose nulls differ.
  if (FieldIsNull(field, !useNew)) {
    builder.Append(" IS NULL");
  } else {
    builder.Append(" = ");
    AddParam(params, builder, field, statementType, pdInput, index, !useNew, true);
  }
}

void TRNSQLGenerator::GenerateConditions(TRNParamsInfo& params, AnsiStringBuilder& builder,
                                         _TStatementType statementType, const TJWFieldDescList& keyFields,
                                         const TJWFieldDescList& dataFields, int index) {
  TJWFieldDescList named;
  // The row is identified by the key fields, failing those by the identity field, and failing that
  // by all data fields except blobs.
  if (!keyFields.empty()) {
    for (TJWFieldDesc* f : keyFields) AddFieldToCondition(params, builder, f, statementType, index);
    named = keyFields;
  } else if (TJWFieldDesc* identity = RecordSet->GetIdentityField()) {
    AddFieldToCondition(params, builder, identity, statementType, index);
    named.push_back(identity);
  } else {
    if (dataFields.empty()) Service->RaiseError(RNConsts::snokeyfields);
    for (TJWFieldDesc* f : dataFields)
      if (!f->IsBlob()) AddFieldToCondition(params, builder, f, statementType, index);
    // All data fields count as handled, the skipped blobs too, so the pass over old values below
    // adds nothing in this case.
    named = dataFields;
  }
  // If the data fields are all blobs, no condition was written; raising here keeps an UPDATE or
  // DELETE from going out with an empty WHERE.
  if (builder.GetLength() == 0) Service->RaiseError(RNConsts::snokeyfields);
  // The row's other comparable columns as they were read.
  if (CompareOldValues && (statementType == _stUpdate || statementType == _stDelete)) {
    for (TJWFieldDesc* f : dataFields) {
      if (f->IsSharedObject() || std::find(named.begin(), named.end(), f) != named.end()) continue;
      AddFieldToCondition(params, builder, f, statementType, index);
    }
  }
}

// ---- Row statements ----

void TRNSQLGenerator::GenerateInsertSQL(TRNParamsInfo& params, const TJWFieldDescList&,
                                        const TJWFieldDescList& dataFields, bool modifiedFieldsOnly, int index) {
  for (TJWFieldDesc* f : dataFields) {
    if (f->IgnoreForUpdate) continue;
    if (modifiedFieldsOnly || f == RecordSet->GetIdentityField()) {
      // A null that nobody set is left out so the server can supply a default or identity value,
      // while a null that was assigned on purpose is marked as changed and is sent. The identity
      // field gets this test even when all fields are wanted.
      if (FieldIsNull(f, false) && !RecordSet->GetChanged(f, NewBuf())) continue;
    }
    AddFieldToInsertSQL(params, f, index);
  }
  HeaderText.Append("INSERT INTO " + TableName(TableInfo) + "\n" + "  (");
  MiddleText.Append(")\nVALUES\n  (");
  FooterText.Append(")");
}

void TRNSQLGenerator::GenerateUpdateSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                        const TJWFieldDescList& dataFields, bool modifiedFieldsOnly, int index) {
  for (TJWFieldDesc* f : dataFields) {
    if (f->IgnoreForUpdate) continue;
    // The identity field is written only if it was really changed, even in a statement that sets
    // all fields.
    if ((modifiedFieldsOnly || f == RecordSet->GetIdentityField()) && !FieldModified(f)) continue;
    AddFieldToUpdateSQL(params, f, index);
  }
  // With nothing to set, all builders are still empty and GenerateSQL returns an empty string, so
  // callers must expect that for an update.
  if (FieldsText.GetLength() == 0) return;
  HeaderText.Append("UPDATE " + TableName(TableInfo) + "\nSET\n  ");
  MiddleText.Append("\nWHERE\n  ");
  // Conditions come after the SET list so that the parameter entries stand in the order of their
  // markers in the text.
  GenerateConditions(params, ConditionText, _stUpdate, keyFields, dataFields, index);
}

void TRNSQLGenerator::GenerateDeleteSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                        const TJWFieldDescList& dataFields, int index) {
  HeaderText.Append("DELETE FROM " + TableName(TableInfo) + "\nWHERE\n  ");
  GenerateConditions(params, ConditionText, _stDelete, keyFields, dataFields, index);
}

void TRNSQLGenerator::GenerateRefreshSelect(const TJWFieldDescList& keyFields, const TJWFieldDescList& dataFields) {
  HeaderText.Append("SELECT ");
  // If there are no data fields the key fields are selected, so the column list does not end up
  // empty for want of data fields.
  for (TJWFieldDesc* f : dataFields.empty() ? keyFields : dataFields) AddFieldToRefreshSQL(f);
}

void TRNSQLGenerator::GenerateRefreshFrom() {
  std::string text = " FROM " + TableName(TableInfo);
  if (!TableInfo->TableAlias().empty()) text += " " + GetSQLInfo().NormalizeName(TableInfo->TableAlias());
  MiddleText.Append(text + "\nWHERE\n  ");
}

void TRNSQLGenerator::GenerateRefreshSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                         const TJWFieldDescList& dataFields) {
  // The condition is built first because the branch for the refresh options inserts its finished
  // text into the query.
  GenerateConditions(params, ConditionText, _stRefresh, keyFields, dataFields, -1);
  // With neither refresh option on, a fresh SELECT on the updating table alone is enough.
  // Otherwise the record set's own query is kept and narrowed to the row.
  if (!RecordSetOption(JWProps::prRefreshOption30) && !RecordSetOption(JWProps::prRefreshOption81)) {
    GenerateRefreshSelect(keyFields, dataFields);
    GenerateRefreshFrom();
  } else if (ConditionText.GetLength() > 0) {
    const std::string condition = "\n  " + ConditionText.ToString();
    const std::string sql = Service->GetFinalSQL();
    HeaderText.Append(keyFields.empty()
                          ? JWParser::AddWhere(sql, condition, GetParserClass(), false, MacroChar)
                          : JWParser::SetWhere(sql, condition, GetParserClass(), false, MacroChar));
    // The condition is already inside HeaderText; left here, JoinBuilders would write it a second
    // time.
    ClearBuilder(ConditionText);
  } else {
    HeaderText.Append(Service->GetSQL());
  }
}

void TRNSQLGenerator::GenerateRefreshQuickSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                              const TJWFieldDescList& dataFields) {
  GenerateConditions(params, ConditionText, _stRefreshQuick, keyFields, dataFields, -1);
  HeaderText.Append(
      JWParser::AddWhere(Service->GetFinalSQL(), ConditionText.ToString(), GetParserClass(), false, MacroChar));
  ClearBuilder(ConditionText);
}

void TRNSQLGenerator::GenerateRefreshCheckDeletedSQL(const TJWFieldDescList& keyFields, const TJWFieldDescList&) {
  HeaderText.Append("SELECT ");
  for (TJWFieldDesc* f : keyFields) {
    if (FieldsText.GetLength() > 0) {
      FieldsText.Append(", ");
      // FooterText collects the same columns for the ORDER BY. They go in without the AS part,
      // which belongs to the select list only.
      FooterText.Append(", ");
    }
    const std::string name = QualifiedFieldName(f);
    FieldsText.Append(name);
    FooterText.Append(name);
    if (!SameTextAscii(f->Name, f->ActualName)) FieldsText.Append(" AS " + QuoteName(f->Name));
  }
  // The query's own FROM and WHERE are reused, so the result has the form SELECT o.Id FROM Orders
  // o WHERE ... ORDER BY o.Id and covers the same rows by key alone.
  const std::string sql = Service->GetFinalSQL();
  const TParserClass& parser = GetParserClass();
  std::string middle = " FROM " + JWParser::GetFromClause(sql, parser, true, MacroChar);
  const std::string where = JWParser::GetWhereClause(sql, parser, true, MacroChar);
  if (!where.empty()) middle += " WHERE " + where;
  MiddleText.Append(middle + " ORDER BY ");
}

void TRNSQLGenerator::GenerateSQL(std::string& sql, TRNParamsInfo& params, _TStatementType statementType,
                                  bool modifiedFieldsOnly, int index) {
  if (!RecordSet) AssertionFailed("The SQL generator has no record set");
  sql.clear();
  TJWTableInfo* table = RecordSet->GetUpdatingTableInfo();
  // Without an updating table the text comes back empty and params keeps its former entries.
  if (!table) return;
  const int kind = (statementType == _stRefresh && MultiTableRefresh()) ? 1 : 0;
  TKeyAndDataFields fields;
  RecordSet->GetKeyAndDataFields(fields, kind);
  if (table->TableName().empty()) Service->RaiseError(RNConsts::sbadtableinfoname);
  Clear();
  params.Clear();
  // The statement methods take the table from this member, so it must be set before the switch.
  TableInfo = table;
  switch (statementType) {
    case _stInsert:
      GenerateInsertSQL(params, fields.KeyFieldDescs, fields.DataFieldDescs, modifiedFieldsOnly, index);
      break;
    case _stUpdate:
      GenerateUpdateSQL(params, fields.KeyFieldDescs, fields.DataFieldDescs, modifiedFieldsOnly, index);
      break;
    case _stDelete:
      GenerateDeleteSQL(params, fields.KeyFieldDescs, fields.DataFieldDescs, index);
      break;
    case _stLock:
      GenerateLockSQL(params, fields.KeyFieldDescs, fields.DataFieldDescs, index);
      break;
    case _stRefresh:
      GenerateRefreshSQL(params, fields.KeyFieldDescs, fields.DataFieldDescs);
      break;
    case _stRefreshQuick:
      GenerateRefreshQuickSQL(params, fields.KeyFieldDescs, fields.DataFieldDescs);
      break;
    case _stRefreshCheckDeleted:
      GenerateRefreshCheckDeletedSQL(fields.KeyFieldDescs, fields.DataFieldDescs);
      break;
    case _stRecCount: {
      std::string text;
      // The count query is made whole and put in HeaderText, so the common join below returns it
      // unchanged.
      GenerateRecCountSQL(text, true);
      HeaderText.Append(text);
      break;
    }
    default:
      Service->RaiseError(RNConsts::sbadstatementtype);
  }
  sql = JoinBuilders();
}

// ---- Record-set queries ----

std::unique_ptr<TSQLGenerator> TRNSQLGenerator::Clone() {
  // The copy starts with empty builders and its own service object; only the service class and the
  // record set, and with it the command, are carried over. CompareOldValues is not.
  auto copy = std::make_unique<TRNSQLGenerator>(*ServiceClass);
  copy->SetRecordSet(RecordSet);
  return copy;
}

void TRNSQLGenerator::GenerateTableSQL(std::string& sql, const std::string& tableName,
                                       const std::string& orderFields) {
  sql = "SELECT * FROM " + GetSQLInfo().NormalizeName(tableName, GetQuoteNames()) + "\n";
  const std::string order = TrimStr(orderFields);
  // Order fields that are empty or blank give no ORDER BY; "Id" gives the line ORDER BY Id.
  if (!order.empty()) sql += "ORDER BY " + order + "\n";
}

void TRNSQLGenerator::GenerateRecCountSQL(std::string& sql, bool useFinalSQL) {
  const std::string query = useFinalSQL ? Service->GetFinalSQL() : Service->GetSQL();
  if (query.empty()) Service->RaiseError(RNConsts::semptysqlstatement);
  // Counting over the whole query as a subquery gives the number of rows it returns, also when it
  // groups or removes duplicates.
  sql = "SELECT COUNT(*) FROM (" + query + ")";
}

void TRNSQLGenerator::GenerateSelectValues(std::string& sql, const std::string& text) { sql = "SELECT " + text; }

void TRNSQLGenerator::GenerateTableDeleteSQL(std::string& sql, const std::string& tableName) {
  sql = "DELETE FROM " + GetSQLInfo().NormalizeName(tableName, GetQuoteNames());
}

void TRNSQLGenerator::GenerateEmptyResultSQL(std::string& sql) {
  // The condition 1=0 is false for every row, so the server can describe the columns without
  // sending data.
  sql = JWParser::AddWhere(RecordSet->GetSavedSQL(), "1=0", GetParserClass(), false, MacroChar);
}

void TRNSQLGenerator::GenerateSmartFetchKeyOnlySQL(std::string& sql, const TJWFieldDescList& extraFields) {
  sql.clear();
  Clear();
  TJWFieldDescList keys;
  RecordSet->GetKeyFieldDescs(keys, false);
  if (keys.empty()) throw ESmartFetchError(RNConsts::snokeyfields);

  TJWFieldDescList columns = keys;
  // An extra field that is already a key is not selected twice; keys always come first.
  for (TJWFieldDesc* f : extraFields)
    if (std::find(keys.begin(), keys.end(), f) == keys.end()) columns.push_back(f);
  for (TJWFieldDesc* f : columns) {
    if (FieldsText.GetLength() > 0) FieldsText.Append(", ");
    FieldsText.Append(QualifiedFieldName(f));
    if (!SameTextAscii(f->Name, f->ActualName)) FieldsText.Append(" AS " + QuoteName(f->Name));
  }

  const std::string& text = RecordSet->GetSavedSQL();
  std::unique_ptr<TParser> lexer = GetParserClass().Create(text);
  lexer->SkipBlanks = false;
  lexer->SkipComments = true;
  int code = lexer->GetNextCode();
  while (code != LexEnd && code != lxWITH && code != lxSELECT) code = lexer->GetNextCode();
  if (code == lxWITH) code = lexer->ToLexem(lxSELECT, true);
  // A text without a SELECT, or below without a FROM, is not an error here: sql stays empty and
  // the caller has to check for that.
  if (code != lxSELECT) return;
  std::int64_t headEnd = lexer->CurrPos();

  // Modifiers of the select list stay; a row limit cannot be kept equal in
  // the data-by-key query, so such a query is refused.
  auto* sqlLexer = dynamic_cast<TSQLParser*>(lexer.get());
  for (;;) {
    code = NextSolid(*lexer);
    // Each modifier moves the end of the head, so it is kept in front of the new column list; the
    // first other word ends the loop.
    if (sqlLexer && sqlLexer->IsSelectModifier(code)) {
      headEnd = lexer->CurrPos();
      continue;
    }
    if (IsWord(*lexer, code, "FIRST") || IsWord(*lexer, code, "SKIP") || IsWord(*lexer, code, "TOP")) {
      const int next = NextSolid(*lexer);
      if (IsLimitArgument(next)) throw ESmartFetchError(RNConsts::ssmartfetchrowlimit);
      // The word was a plain name, as in SELECT First FROM T, so the lexeme read ahead is given
      // back.
      lexer->Back();
    }
    break;
  }
  // Gives back the first lexeme of the select list as well, so the search for FROM begins right
  // after the head.
  lexer->Back();
  if (lexer->ToLexem(lxFROM, true) != lxFROM) return;
  const std::int64_t fromStart = lexer->PrevPos();

  // Row limits after the FROM clause (at the statement's own level).
  int depth = 0;
  for (code = lexer->GetNextCode(); code != LexEnd; code = lexer->GetNextCode()) {
    // Brackets are counted so that a LIMIT inside a subquery, which limits only that subquery, is
    // let through.
    if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    } else if (depth == 0 && (IsWord(*lexer, code, "ROWS") || IsWord(*lexer, code, "LIMIT") ||
                              IsWord(*lexer, code, "OFFSET") || IsWord(*lexer, code, "FETCH"))) {
      const bool fetch = IsWord(*lexer, code, "FETCH");
      const int next = NextSolid(*lexer);
      // FETCH may be followed by FIRST or NEXT instead of a number, as in FETCH FIRST 5 ROWS ONLY.
      if (IsLimitArgument(next) || (fetch && (IsWord(*lexer, next, "FIRST") || IsWord(*lexer, next, "NEXT"))))
        throw ESmartFetchError(RNConsts::ssmartfetchrowlimit);
      // The lexeme read ahead may itself be a bracket or a limit word, so the loop has to see it
      // again.
      lexer->Back();
    }
  }

  // For SELECT Name FROM T with key Id the head ends after 6 characters and FROM starts after 12,
  // giving SELECT Id FROM T.
  HeaderText.Append(text.substr(0, static_cast<std::size_t>(headEnd)) + " ");
  MiddleText.Append(" " + text.substr(static_cast<std::size_t>(fromStart)));
  sql = JoinBuilders();
}

void TRNSQLGenerator::PrepareSmartFetchParams(const std::string& sql, TSmartFetchInfo& info) {
  std::string opening;
  int condStart = 0;
  int condEnd = 0;
  JWParser::FindConditionPlace(sql, opening, GetParserClass(), false, MacroChar, condStart, condEnd);
  if (condStart == -1) throw ESmartFetchError(RNConsts::sonlyselectallowed);
  // The place finder ends the opening text with the blank that follows a
  // condition; the data-by-key condition brings its own.
  if (!opening.empty() && opening.back() == ' ') opening.pop_back();
  const int insertAt = condEnd;  // characters of the query before the new condition
  // condStart is 1-based. In SELECT Id FROM T WHERE A=1 the condition runs from 24 to 26; a start
  // beyond the end means there is none.
  const bool hasCondition = condStart <= condEnd;
  for (int i = 0; i < info.ParamsInfo.Count(); ++i) {
    TRNParamInfo* p = info.ParamsInfo.GetItem(i);
    // With insertAt 26, a marker at 30 becomes position 4 of the tail. The entries are changed in
    // place, so this method must run only once for a filled info.
    if (p->StartPosition > insertAt) {
      p->Builder = &FooterText;
      p->StartPosition -= insertAt;
      p->EndPosition -= insertAt;
    } else if (hasCondition && p->StartPosition >= condStart) {
      // The bracket put before the existing condition pushes everything in it one character to the
      // right.
      ++p->StartPosition;
      ++p->EndPosition;
    }
  }
  std::string head = sql.substr(0, static_cast<std::size_t>(insertAt));
  // The bracket keeps an OR in the old condition from combining with the key condition. Its
  // closing partner has to come from opening, as nothing here adds it.
  if (hasCondition) head.insert(static_cast<std::size_t>(condStart - 1), "(");
  info.SQLHead = head + opening;
  info.SQLTail = sql.substr(static_cast<std::size_t>(insertAt));
}

void TRNSQLGenerator::GenerateSmartFetchDataByKeySQL(std::string& sql, TSmartFetchInfo& info, TRNParamsInfo& params,
                                                     PItemHeader firstItem, int count) {
  Clear();
  UseUnnamedParams = true;
  // The query's own parameters, at their places in the head and the footer.
  params.Assign(info.ParamsInfo);
  // Entries below this count belong to the query itself, those from it on to the key values; the
  // steps at the end depend on the split.
  const int ownParams = params.Count();
  const TJWFieldDescList& keys = info.KeyFieldDescs;
  const bool several = keys.size() > 1;
  TParamDescs& commandParams = Command->GetParams();

  ConditionText.Append("(");
  int row = 0;
  // The batch ends after count rows or at the end of the item list. Two keys and two rows give
  // (((A=?) AND (B=?)) OR ((A=?) AND (B=?))).
  for (PItemHeader item = firstItem; item && row < count; item = item->Next, ++row) {
    void* rec = TBlockManager::GetRecordPtr(item);
    if (row > 0) ConditionText.Append(" OR ");
    if (several) ConditionText.Append("(");
    for (std::size_t k = 0; k < keys.size(); ++k) {
      TJWFieldDesc* f = keys[k];
      if (k > 0) ConditionText.Append(" AND ");
      ConditionText.Append("(" + QualifiedFieldName(f));
      if (RecordSet->GetNull(f, rec)) {
        ConditionText.Append(" IS NULL)");
        continue;
      }
      ConditionText.Append("=");
      // The row number serves as index, which keeps the names of a batch apart: P_0_Id, P_1_Id.
      TRNParamInfo* recorded = AddParam(params, ConditionText, f, _stCustom, pdInput, row, false, true);
      ConditionText.Append(")");
      // Each call appends key parameters to the command and removes none from an earlier batch.
      TParamDesc* param = Command->AddParam();
      TDataType dt = f->DataType();
      // The three dtExt types are passed as their plain counterparts; other types go unchanged.
      if (dt == dtExtString) dt = dtString;
      if (dt == dtExtWideString) dt = dtWideString;
      if (dt == dtExtVarBytes) dt = dtVarBytes;
      param->SetName(recorded->ParamName);
      param->SetDataType(dt);
      param->SetSubDataType(f->SubDataType());
      param->SetParamType(pdInput);
      param->SetSize(f->Length);
      param->SetPrecision(f->Length);
      param->SetScale(f->Scale);
      param->SetConvertEOL(RecordSet->NeedConvertEOL(f));
      // Values held as shared objects are handed over as objects, all others by way of a variant.
      if (f->IsSharedObject()) {
        param->SetItemObject(0, RecordSet->GetFieldObject(f, rec));
      } else {
        Variant value;
        RecordSet->GetFieldAsVariant(f, rec, value);
        param->SetValue(value);
      }
      recorded->ParamRef = param;
    }
    if (several) ConditionText.Append(")");
  }
  ConditionText.Append(") ");
  HeaderText.Append(info.SQLHead);
  FooterText.Append(info.SQLTail);
  sql = JoinBuilders();

  // Positions become absolute; the footer's parameters follow the condition's.
  for (int i = 0; i < params.Count(); ++i) {
    TRNParamInfo* p = params.GetItem(i);
    const int order = BuilderOrder(p->Builder);
    if (order < 0) continue;
    const AnsiStringBuilder* builders[] = {&HeaderText, &FieldsText, &MiddleText, &ValuesText, &ConditionText};
    int offset = 0;
    // With a head of 40 characters and the three builders after it empty, a condition marker at 6
    // ends up at 46. FooterText is not in the array because nothing follows it.
    for (int b = 0; b < order; ++b) offset += builders[b]->GetLength();
    p->StartPosition += offset;
    p->EndPosition += offset;
  }
  for (int i = 0; i < ownParams; ++i) {
    TRNParamInfo* p = params.GetItem(i);
    if (p->Builder != &FooterText || !p->ParamRef) continue;
    const int at = commandParams.IndexOf(p->ParamRef);
    // Unnamed markers are matched by order, so the tail's parameters go behind the keys. Moving
    // each to the end in turn keeps their own order: F1 F2 K1 K2 becomes K1 K2 F1 F2.
    if (at >= 0) commandParams.Move(at, commandParams.GetCount() - 1);
  }
  // Order of the position list follows the text.
  if (ownParams > 0 && params.Count() > ownParams) {
    TRNParamsInfo sorted;
    std::vector<int> order;
    for (int i = 0; i < params.Count(); ++i) order.push_back(i);
    // Sorting works on indexes and then copies the entries through a temporary list, because
    // params holds objects that are still being read. It is needed only when query and key
    // parameters are mixed.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return params.GetItem(a)->StartPosition < params.GetItem(b)->StartPosition;
    });
    for (int i : order) params.GetItem(i)->AssignTo(sorted.Add());
    params.Assign(sorted);
  }
}
