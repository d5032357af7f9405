// TJWMetaData: kinds, result columns, restrictions and catalog-query helpers.
#include "access/JWMetaData.h"

#include <algorithm>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "access/JWSQLInfo.h"
#include "access/RNConsts.h"
#include "rtl/FormatSettings.h"
#include "typemap/MapRules.h"

namespace {

// Adds 32 to A to Z only ('A' 65 becomes 'a' 97), so the result does not depend on the locale and
// bytes outside ASCII stay as they are.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// The counterpart used for comparing restriction names and type names without regard to case.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

}  // namespace

TJWMetaData::TJWMetaData() = default;

// The helpers were built on references to the record set and the result, so they go before the
// objects they refer to.
TJWMetaData::~TJWMetaData() {
  ResultHelper.reset();
  QueryHelper.reset();
  QueryRecordSet.reset();
  ResultData.reset();
}

// Calls the virtual CreateRecordSet, which would not reach the provider's override from the base
// constructor. The helpers come last because they bind to objects that must exist by then.
void TJWMetaData::Init() {
  ResultData = std::make_unique<TMemData>();
  // DefineFields lays out the columns itself through InitFields once all of them are added.
  ResultData->AutoInitFields = false;
  QueryRecordSet = CreateRecordSet();
  QueryRecordSet->GetMapRules().Enabled = false;
  QueryRecordSet->SetProp(JWProps::prFetchAll, Variant(true));
  QueryRecordSet->SetProp(JWProps::prFlatBuffers, Variant(false));
  ResultHelper = std::make_unique<TDataHelper>(*ResultData);
  QueryHelper = std::make_unique<TDataHelper>(*QueryRecordSet);
  CompareOperator = "=";
}

// Init calls this, so a provider that does not override it cannot be initialised.
std::unique_ptr<TJWRecordSet> TJWMetaData::CreateRecordSet() { AbstractError(); }

// Closing both data sets first ends the previous result, so a pointer returned earlier must no
// longer be read. The kind is trimmed and lower-cased here, so " Tables " arrives at the dispatch
// as "tables".
TData* TJWMetaData::GetMetaData(TJWConnection* connection, TJWTransaction* transaction, const std::string& kind,
                                const TJWStrings& restrictions) {
  ResultData->Close();
  QueryRecordSet->Close();
  QueryRecordSet->SetConnection(connection);
  QueryRecordSet->SetTransaction(transaction);
  return InternalGetMetaData(LowerAscii(TrimStr(kind)), restrictions);
}

// Compares exactly, so it expects the trimmed, lower-case kind that GetMetaData passes. An empty
// kind lists the available kinds, and an unknown one throws. An override can handle its own kinds
// and leave the rest to this one.
TData* TJWMetaData::InternalGetMetaData(const std::string& kind, const TJWStrings& r) {
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  if (kind == "restrictions") return GetRestrictions(r);
  if (kind == "tables") return GetTables(r);
  if (kind == "columns") return GetColumns(r);
  if (kind == "procedures") return GetProcedures(r);
  if (kind == "procedureparameters") return GetProcedureParameters(r);
  if (kind == "indexes") return GetIndexes(r);
  if (kind == "indexcolumns") return GetIndexColumns(r);
  if (kind == "constraints") return GetConstraints(r);
  if (kind == "constraintcolumns") return GetConstraintColumns(r);
  if (kind == "databases") return GetDatabases(r);
  if (kind == "datatypes") return GetDataTypes(r);
  if (kind == "users") return GetUsers(r);
  if (kind == "roles") return GetRoles(r);
  if (kind == "userdefinedtypes") return GetUserDefinedTypes(r);
  if (kind == "packages") return GetPackages(r);
  throw Exception(RNConsts::sunsupportedmetadatakind);
}

// ---- Result columns ----

void TJWMetaData::AddField(const std::string& name, TDataType dataType, int length) {
  // The query record set creates the description, but ownership passes to the result's field list.
  std::unique_ptr<TFieldDesc> field = QueryRecordSet->CreateFieldDesc();
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dataType);
  field->Size = ResultData->GetBufferSize(dataType, length);
  // A length of -1 or 0 leaves the field's Length at its default; fixed-size types such as dtInt32
  // are passed with -1.
  if (length > 0) field->Length = static_cast<std::uint16_t>(length);
  // Must be taken before Add: with three fields present the new one gets number 4.
  field->FieldNo = static_cast<std::uint16_t>(ResultData->Fields->GetCount() + 1);
  ResultData->Fields->Add(std::move(field));
}

// Clearing first keeps the columns of the previous kind out of this result. InitFields has to
// follow the last AddField, since it lays out the complete list.
void TJWMetaData::DefineFields(std::initializer_list<TColumnDef> columns) {
  ResultData->Fields->Clear();
  for (const TColumnDef& c : columns) AddField(c.Name, c.DataType, c.Length);
  ResultData->InitFields();
}

// Needs the columns from DefineFields. The record buffer is allocated after opening, and the
// InitRecord and SetFieldValue calls that follow work on it.
void TJWMetaData::OpenResult() {
  ResultData->Open();
  ResultHelper->AllocBuffer();
}

// The single column is field 1, the number GetMetaDataKinds writes to.
void TJWMetaData::CreateMetaDataKindsFields() { DefineFields({{"METADATA_NAME", dtString, 50}}); }

void TJWMetaData::CreateRestrictionsFields() {
  DefineFields({{"METADATA_NAME", dtString, 50}, {"RESTRICTION_NAME", dtString, 50}});
}

// The order fixes the field numbers that providers pass to CopyRecord: TABLE_NAME is 3 and
// TABLE_TYPE is 4. Moving a column here shifts those numbers, and the same holds for the other
// column sets.
void TJWMetaData::CreateTablesFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"TABLE_TYPE", dtString, 50}});
}

// POSITION is field 5, DATA_TYPE 6 and DEFAULT_VALUE 11. The default is a memo, so it has no
// declared length.
void TJWMetaData::CreateColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"POSITION", dtInt32, -1},
                {"DATA_TYPE", dtString, 50},
                {"DATA_LENGTH", dtInt32, -1},
                {"DATA_PRECISION", dtInt32, -1},
                {"DATA_SCALE", dtInt32, -1},
                {"NULLABLE", dtInt32, -1},
                {"DEFAULT_VALUE", dtMemo, -1}});
}

void TJWMetaData::CreateProceduresFields() {
  DefineFields({{"PROCEDURE_CATALOG", dtString, 100},
                {"PROCEDURE_SCHEMA", dtString, 100},
                {"PROCEDURE_NAME", dtString, 100},
                {"PROCEDURE_TYPE", dtString, 50}});
}

// DIRECTION sits at field 6, so the type columns start at 7, one later than in
// CreateColumnsFields.
void TJWMetaData::CreateProcedureParametersFields() {
  DefineFields({{"PROCEDURE_CATALOG", dtString, 100},
                {"PROCEDURE_SCHEMA", dtString, 100},
                {"PROCEDURE_NAME", dtString, 100},
                {"PARAMETER_NAME", dtString, 100},
                {"POSITION", dtInt32, -1},
                {"DIRECTION", dtString, 10},
                {"DATA_TYPE", dtString, 50},
                {"DATA_LENGTH", dtInt32, -1},
                {"DATA_PRECISION", dtInt32, -1},
                {"DATA_SCALE", dtInt32, -1}});
}

// The table takes fields 1 to 3 and the index 4 to 6, the same numbers as in
// CreateIndexColumnsFields.
void TJWMetaData::CreateIndexesFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100},
                {"UNIQUE", dtInt32, -1}});
}

void TJWMetaData::CreateIndexColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"COLUMN_POSITION", dtInt32, -1},
                {"SORT_ORDER", dtString, 4}});
}

// The constraint's name and type come before the index columns, so INDEX_NAME is field 8 here and
// not 6.
void TJWMetaData::CreateConstraintsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100},
                {"CONSTRAINT_TYPE", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100}});
}

void TJWMetaData::CreateConstraintColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"COLUMN_POSITION", dtInt32, -1}});
}

// The base GetDatabases only throws, so this layout is for a provider that overrides it.
void TJWMetaData::CreateDatabasesFields() { DefineFields({{"DATABASE_NAME", dtString, 100}}); }

// ---- Kinds and restrictions ----

void TJWMetaData::GetMetaDataKindsList(TJWStrings& list) {
  // These names can be passed back to GetMetaData as they are, because it lower-cases the kind.
  // Kinds such as "users" or "packages" are dispatched but not listed here, so a provider that
  // answers them has to add them in an override.
  list = {"MetaDataKinds", "Restrictions", "Tables",      "Columns",     "Procedures",
          "ProcedureParameters", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"};
}

// Expects a lower-case kind. One without restrictions, or an unknown one, gives an empty list and
// no exception.
void TJWMetaData::GetRestrictionsList(TJWStrings& list, const std::string& kind) {
  list.clear();
  if (kind == "restrictions")
    list = {"METADATA_NAME"};
  else if (kind == "tables")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  else if (kind == "columns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "procedures")
    list = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  else if (kind == "procedureparameters")
    list = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  else if (kind == "indexes" || kind == "indexcolumns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  else if (kind == "constraints")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
}

// The virtual call fills a temporary, so the caller's list is unchanged if an override throws.
void TJWMetaData::GetMetaDataKindNames(TJWStrings& list) {
  TJWStrings temp;
  GetMetaDataKindsList(temp);
  list = temp;
}

// Normalises the kind before the exact comparisons of GetRestrictionsList, so "Tables" and
// "tables" give the same names. The list is replaced, not extended.
void TJWMetaData::GetRestrictionNames(TJWStrings& list, const std::string& kind) {
  TJWStrings temp;
  GetRestrictionsList(temp, LowerAscii(TrimStr(kind)));
  list = temp;
}

// Fields, opening and rows must come in this order. SetToBegin rewinds after the appends so that
// the caller reads from the first kind.
TData* TJWMetaData::GetMetaDataKinds() {
  TJWStrings kinds;
  GetMetaDataKindsList(kinds);
  CreateMetaDataKindsFields();
  OpenResult();
  for (const std::string& k : kinds) {
    ResultHelper->InitRecord();
    ResultHelper->SetFieldValue(1, Variant(k));
    ResultHelper->AppendRecord();
  }
  ResultData->SetToBegin();
  return ResultData.get();
}

// Splits at the first '=', so "TABLE_NAME=a=b" yields "a=b". The name is trimmed but the value is
// not. Lines without '=' are skipped and the first match wins; an empty value cannot be told from
// a missing line.
std::string TJWMetaData::RestrictionValue(const TJWStrings& restrictions, const std::string& name) {
  for (const std::string& line : restrictions) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && UpperAscii(TrimStr(line.substr(0, eq))) == UpperAscii(name))
      return line.substr(eq + 1);
  }
  return std::string();
}

TData* TJWMetaData::GetRestrictions(const TJWStrings& restrictions) {
  // The restriction is advertised as METADATA_NAME; the older spelling
  // METAINFO_NAME is still understood.
  std::string kind = RestrictionValue(restrictions, "METADATA_NAME");
  // A blank METADATA_NAME counts as missing, so the older spelling is tried then too.
  if (TrimStr(kind).empty()) kind = RestrictionValue(restrictions, "METAINFO_NAME");
  kind = LowerAscii(TrimStr(kind));
  CreateRestrictionsFields();
  OpenResult();
  auto addRow = [this](const std::string& k, const std::string& r) {
    ResultHelper->InitRecord();
    ResultHelper->SetFieldValue(1, Variant(k));
    ResultHelper->SetFieldValue(2, Variant(r));
    ResultHelper->AppendRecord();
  };
  TJWStrings names;
  // With a kind given, the first column shows it in lower case; in the full listing it appears as
  // GetMetaDataKindsList spells it. An unknown kind yields an empty result.
  if (!kind.empty()) {
    GetRestrictionNames(names, kind);
    for (const std::string& n : names) addRow(kind, n);
  } else {
    TJWStrings kinds;
    GetMetaDataKindsList(kinds);
    for (const std::string& k : kinds) {
      // Replaces names on each pass. MetaDataKinds has no restrictions and so adds no rows to the
      // listing.
      GetRestrictionNames(names, k);
      for (const std::string& n : names) addRow(k, n);
    }
  }
  ResultData->SetToBegin();
  return ResultData.get();
}

// ---- Kinds a provider answers ----

TData* TJWMetaData::GetTables(const TJWStrings&) { AbstractError(); }
// Like the neighbouring kinds that end in AbstractError, this one has to be overridden by the
// provider before it can be asked for.
TData* TJWMetaData::GetColumns(const TJWStrings&) { AbstractError(); }
TData* TJWMetaData::GetProcedures(const TJWStrings&) { AbstractError(); }
TData* TJWMetaData::GetProcedureParameters(const TJWStrings&) { AbstractError(); }
TData* TJWMetaData::GetIndexes(const TJWStrings&) { AbstractError(); }
TData* TJWMetaData::GetIndexColumns(const TJWStrings&) { AbstractError(); }
TData* TJWMetaData::GetConstraints(const TJWStrings&) { AbstractError(); }
// From here down the kinds are optional: a provider that leaves one out raises the same exception
// as for an unknown kind.
TData* TJWMetaData::GetConstraintColumns(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }
TData* TJWMetaData::GetDatabases(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }
TData* TJWMetaData::GetDataTypes(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }
TData* TJWMetaData::GetUsers(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }
TData* TJWMetaData::GetRoles(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }
TData* TJWMetaData::GetUserDefinedTypes(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }
TData* TJWMetaData::GetPackages(const TJWStrings&) { throw Exception(RNConsts::sunsupportedmetadatakind); }

// ---- Helpers ----

void TJWMetaData::CopyRecord(const std::vector<int>& sourceFields, const std::vector<int>& destFields) {
  // The shorter list sets the number of fields copied. Sources {2, 1} with destinations {3, 4} put
  // query field 2 into result field 3 and query field 1 into 4. The caller starts and appends the
  // result record itself.
  const std::size_t n = std::min(sourceFields.size(), destFields.size());
  for (std::size_t i = 0; i < n; ++i) ResultHelper->SetFieldValue(destFields[i], QueryHelper->GetFieldValue(sourceFields[i]));
}

// An empty text means no filter and sets every flag. With names TABLE and VIEW, the text "view"
// gives false, true. Pieces that match no name are ignored, so a text of blanks leaves all flags
// false.
void TJWMetaData::ParseTypes(std::vector<bool>& flags, const std::string& text, const std::vector<std::string>& names) {
  flags.assign(names.size(), text.empty());
  if (text.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma, npos goes to substr as the count and takes the rest of the text.
    // After a trailing comma start equals the text's size, which substr accepts and answers with
    // an empty piece.
    const std::string piece = UpperAscii(TrimStr(text.substr(start, comma == std::string::npos ? comma : comma - start)));
    for (std::size_t i = 0; i < names.size(); ++i)
      if (UpperAscii(names[i]) == piece) {
        flags[i] = true;
        break;
      }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// The text "b, a,,b" becomes A, B, B: blank pieces are dropped, duplicates stay and the result is
// sorted.
void TJWMetaData::ParseCommaList(const std::string& text, std::vector<std::string>& list) {
  list.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = TrimStr(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (!piece.empty()) list.push_back(UpperAscii(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(list.begin(), list.end());
  // The list is never returned empty, so a caller can loop over it and still make one pass, with
  // an empty value, when nothing was given.
  if (list.empty()) list.emplace_back();
}

// An empty value adds nothing, or an IS NULL test when addIfNull is set. The field name and
// CompareOperator go into the text as they are, so they must come from the provider's code and not
// from a restriction.
void TJWMetaData::AddWhere(std::string& where, const std::string& fieldName, const std::string& value,
                           bool addIfNull) {
  if (value.empty() && !addIfNull) return;
  // The name as the catalog stores it: unquoted names case-converted by the
  // dialect, quoted ones without their quotes.
  const TSQLInfo& info = QueryRecordSet->GetCommand() ? QueryRecordSet->GetCommand()->GetSQLInfo() : DefaultSQLInfo();
  // The literal is built from the normalised name: in a dialect that upper-cases unquoted names,
  // emp on field NAME gives NAME = 'EMP'.
  const std::string v = info.NormalizeName(value, false, true);
  if (v.empty() && !addIfNull) return;
  // The condition is appended to what the caller already has, so one string can be passed through
  // several calls and AND appears only between conditions.
  if (!where.empty()) where += " AND ";
  if (!value.empty())
    where += fieldName + " " + CompareOperator + " " + TSQLInfo::QuoteString(v);
  else
    where += fieldName + " IS NULL";
}
