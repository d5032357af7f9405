// TGDSMetaData: catalog requests composed over the RDB$ system tables.
#include "firebird/ZQNCatalog.h"

#include <algorithm>

#include "access/JWAlerter.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Flags for each known name listed in the comma-separated text (all when
// the text is empty).
std::vector<bool> ParseTypes(const std::string& text, const std::vector<std::string>& known) {
  std::vector<bool> flags(known.size(), TrimStr(text).empty());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = TrimStr(text.substr(start, end - start));
    for (std::size_t i = 0; i < known.size(); ++i)
      if (SameText(name, known[i])) flags[i] = true;
    start = end + 1;
  }
  return flags;
}

std::string WithWhere(const std::string& query, const std::string& where) {
  const std::string clause = where.empty() ? std::string() : "WHERE " + where;
  const std::size_t pos = query.find("%s");
  return query.substr(0, pos) + clause + query.substr(pos + 2);
}

constexpr int dtStr = dtString;

}  // namespace

TGDSMetaData::TGDSMetaData(TGDSConnection* connection, TGDSTransaction* transaction)
    : Connection(connection), Transaction(transaction) {
  Query = TJWRecordSet::New<TGDSRecordSet>();
  Query->SetProp(ZQNRecordSetProps::prAutoClose, Variant(true));
  Query->SetProp(JWProps::prDetectReadOnly, Variant(false));
  Query->SetTrimFixedChar(true);
}

TGDSMetaData::~TGDSMetaData() {
  try {
    if (Result) Result->Close();
    Query->Close();
  } catch (...) {
  }
}

std::string TGDSMetaData::Restriction(const TGDSRestrictions& r, const std::string& name) {
  for (const auto& item : r)
    if (SameText(item.first, name)) return TrimStr(item.second);
  return std::string();
}

void TGDSMetaData::AddWhere(std::string& where, const std::string& column, const std::string& value) {
  const std::string v = TrimStr(value);
  if (v.empty()) return;
  // Identifiers are upper case in the catalog unless written quoted.
  std::string name = v.size() > 1 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : UpperCaseStr(v);
  if (name.empty()) return;
  if (!where.empty()) where += " AND ";
  where += column + " = " + ZQNConnection::QuoteSQLString(name);
}

void TGDSMetaData::GetMetaDataKindsList(std::vector<std::string>& list) {
  list = {"Columns", "ConstraintColumns", "Constraints", "Generators", "IndexColumns", "Indexes",
          "MetaDataKinds", "ProcedureParameters", "Procedures", "Restrictions", "Roles", "Tables"};
  std::sort(list.begin(), list.end());
}

void TGDSMetaData::GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) {
  list.clear();
  const std::string k = Lower(kind);
  if (k == "roles") list = {"ROLE_NAME"};
  else if (k == "generators") list = {"GENERATOR_NAME"};
  else if (k == "tables") list = {"TABLE_NAME", "SCOPE", "TABLE_TYPE"};
  else if (k == "columns") list = {"TABLE_NAME", "COLUMN_NAME"};
  else if (k == "procedures") list = {"PROCEDURE_NAME"};
  else if (k == "procedureparameters") list = {"PROCEDURE_NAME", "PARAMETER_NAME"};
  else if (k == "indexes") list = {"TABLE_NAME", "INDEX_NAME"};
  else if (k == "indexcolumns") list = {"TABLE_NAME", "INDEX_NAME", "UNIQUE"};
  else if (k == "constraints") list = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (k == "constraintcolumns") list = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
}

// ---- Query texts ----

std::string TGDSMetaData::TablesQuery(const TGDSRestrictions& r) {
  std::string tableType = Restriction(r, "TABLE_TYPE");
  if (tableType.empty() && UpperCaseStr(Restriction(r, "SCOPE")) == "LOCAL") tableType = "TABLE, VIEW";
  std::string where;
  AddWhere(where, "RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"));
  if (!tableType.empty()) {
    const std::vector<bool> f = ParseTypes(tableType, {"TABLE", "VIEW", "SYSTEM TABLE"});
    std::string t;
    if (!f[0]) t = "NOT (RDB$VIEW_BLR IS NULL)";
    if (!f[1]) t += (t.empty() ? "" : " AND ") + std::string("RDB$VIEW_BLR IS NULL");
    t += (t.empty() ? "" : " AND ") + std::string("RDB$SYSTEM_FLAG = 0");
    if (f[2]) t += " OR RDB$SYSTEM_FLAG <> 0";
    where = where.empty() ? t : where + " AND (" + t + ")";
  }
  return WithWhere(
      "SELECT RDB$RELATION_NAME, RDB$VIEW_BLR, RDB$SYSTEM_FLAG, RDB$DESCRIPTION FROM RDB$RELATIONS %s ORDER BY "
      "RDB$RELATION_NAME",
      where);
}

std::string TGDSMetaData::ColumnsQuery(const TGDSRestrictions& r) {
  std::string where;
  AddWhere(where, "RF.RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"));
  AddWhere(where, "RF.RDB$FIELD_NAME", Restriction(r, "COLUMN_NAME"));
  return WithWhere(
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, "
      "F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE, RF.RDB$NULL_FLAG, CASE "
      "WHEN RF.RDB$DEFAULT_VALUE IS NOT NULL THEN RF.RDB$DEFAULT_VALUE ELSE F.RDB$DEFAULT_VALUE END, CASE WHEN "
      "RF.RDB$DESCRIPTION IS NOT NULL THEN RF.RDB$DESCRIPTION ELSE F.RDB$DESCRIPTION END FROM RDB$RELATION_FIELDS RF "
      "INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY RF.RDB$RELATION_NAME, "
      "RF.RDB$FIELD_POSITION",
      where);
}

std::string TGDSMetaData::ProceduresQuery(const TGDSRestrictions& r, bool packages) {
  std::string where;
  AddWhere(where, "RDB$PROCEDURE_NAME", Restriction(r, "PROCEDURE_NAME"));
  return WithWhere(std::string("SELECT ") + (packages ? "RDB$PACKAGE_NAME, " : "") +
                       "RDB$PROCEDURE_NAME, RDB$PROCEDURE_INPUTS, RDB$PROCEDURE_OUTPUTS FROM RDB$PROCEDURES %s ORDER "
                       "BY RDB$PROCEDURE_NAME",
                   where);
}

std::string TGDSMetaData::ProcedureParametersQuery(const TGDSRestrictions& r, bool packages) {
  std::string where;
  AddWhere(where, "P.RDB$PROCEDURE_NAME", Restriction(r, "PROCEDURE_NAME"));
  AddWhere(where, "P.RDB$PARAMETER_NAME", Restriction(r, "PARAMETER_NAME"));
  return WithWhere(std::string("SELECT ") + (packages ? "RDB$PACKAGE_NAME, " : "") +
                       "P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_NUMBER, P.RDB$PARAMETER_TYPE, "
                       "F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_PRECISION, "
                       "F.RDB$FIELD_SCALE FROM RDB$PROCEDURE_PARAMETERS P INNER JOIN RDB$FIELDS F ON "
                       "(P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY P.RDB$PROCEDURE_NAME, "
                       "P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER",
                   where);
}

std::string TGDSMetaData::IndexesQuery(const TGDSRestrictions& r) {
  std::string where;
  AddWhere(where, "RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"));
  AddWhere(where, "RDB$INDEX_NAME", Restriction(r, "INDEX_NAME"));
  return WithWhere(
      "SELECT RDB$RELATION_NAME, RDB$INDEX_NAME, RDB$UNIQUE_FLAG, RDB$INDEX_TYPE FROM RDB$INDICES %s ORDER BY "
      "RDB$RELATION_NAME, RDB$INDEX_NAME",
      where);
}

std::string TGDSMetaData::IndexColumnsQuery(const TGDSRestrictions& r) {
  std::string where;
  AddWhere(where, "I.RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"));
  AddWhere(where, "I.RDB$INDEX_NAME", Restriction(r, "INDEX_NAME"));
  const std::string unique = Restriction(r, "UNIQUE");
  if (unique == "0" || unique == "1") AddWhere(where, "I.RDB$UNIQUE_FLAG", unique);
  return WithWhere(
      "SELECT I.RDB$RELATION_NAME TABLE_NAME, I.RDB$INDEX_NAME INDEX_NAME, S.RDB$FIELD_NAME COLUMN_NAME, "
      "S.RDB$FIELD_POSITION COLUMN_POSITION, I.RDB$INDEX_TYPE FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON "
      "(I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) %s ORDER BY S.RDB$INDEX_NAME, S.RDB$FIELD_POSITION",
      where);
}

std::string TGDSMetaData::ConstraintsQuery(const TGDSRestrictions& r) {
  std::string where;
  AddWhere(where, "RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"));
  AddWhere(where, "RDB$CONSTRAINT_NAME", Restriction(r, "CONSTRAINT_NAME"));
  const std::string types = Restriction(r, "CONSTRAINT_TYPE");
  if (!types.empty()) {
    const std::vector<bool> f = ParseTypes(types, {"CHECK", "PRIMARY KEY", "UNIQUE", "FOREIGN KEY", "UNKNOWN"});
    if (!std::all_of(f.begin(), f.end(), [](bool b) { return b; })) {
      static const char* const kinds[4] = {"'PCHECK', 'NOT NULL'", "'PRIMARY KEY'", "'UNIQUE'", "'FOREIGN KEY'"};
      std::string list;
      for (int i = 0; i < 4; ++i)
        if (f[static_cast<std::size_t>(i)] != f[4]) list += (list.empty() ? "" : ", ") + std::string(kinds[i]);
      const std::string condition =
          list.empty() ? "0 = 1" : (f[4] ? "NOT " : "") + std::string("RDB$CONSTRAINT_TYPE IN (") + list + ")";
      where += (where.empty() ? "" : " AND ") + condition;
    }
  }
  return WithWhere(
      "SELECT RDB$RELATION_NAME, RDB$CONSTRAINT_NAME, RDB$CONSTRAINT_TYPE, RDB$INDEX_NAME FROM "
      "RDB$RELATION_CONSTRAINTS %s ORDER BY RDB$RELATION_NAME, RDB$CONSTRAINT_NAME",
      where);
}

std::string TGDSMetaData::ConstraintColumnsQuery(const TGDSRestrictions& r) {
  std::string where;
  AddWhere(where, "I.RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"));
  AddWhere(where, "RC.RDB$CONSTRAINT_NAME", Restriction(r, "CONSTRAINT_NAME"));
  AddWhere(where, "S.RDB$FIELD_NAME", Restriction(r, "COLUMN_NAME"));
  return WithWhere(
      "SELECT I.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_NAME AS COLUMN_NAME, (S.RDB$FIELD_POSITION + "
      "1) AS COLUMN_POSITION FROM RDB$INDEX_SEGMENTS S INNER JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = "
      "S.RDB$INDEX_NAME INNER JOIN RDB$RELATION_CONSTRAINTS RC ON RC.RDB$INDEX_NAME = S.RDB$INDEX_NAME %s ORDER BY "
      "S.RDB$FIELD_POSITION ",
      where);
}

std::string TGDSMetaData::RolesQuery(const TGDSRestrictions& r) {
  std::string where;
  AddWhere(where, "RDB$ROLE_NAME", Restriction(r, "ROLE_NAME"));
  return WithWhere("SELECT RDB$ROLE_NAME ROLE_NAME FROM RDB$ROLES %s ORDER BY RDB$ROLE_NAME", where);
}

std::string TGDSMetaData::GeneratorsQuery(const TGDSRestrictions& r) {
  std::string where = UpperCaseStr(Restriction(r, "SCOPE")) == "LOCAL" ? "RDB$SYSTEM_FLAG = 0" : "";
  AddWhere(where, "RDB$GENERATOR_NAME", Restriction(r, "GENERATOR_NAME"));
  return WithWhere("SELECT RDB$GENERATOR_NAME GENERATOR_NAME FROM RDB$GENERATORS %s ORDER BY RDB$GENERATOR_NAME",
                   where);
}

// ---- Requests ----

bool TGDSMetaData::HasPackages() const {
  return Connection && Connection->IsFirebirdServer() && Connection->GetMajorServerVersion() > 2;
}

TMemData& TGDSMetaData::GetMetaData(const std::string& kind, const TGDSRestrictions& restrictions) {
  if (Result) Result->Close();
  Query->Close();
  Query->SetConnection(Connection);
  Query->SetTransaction(Transaction);
  const std::string k = Lower(kind);
  if (k == "tables") return GetTables(restrictions);
  if (k == "columns") return GetColumns(restrictions);
  if (k == "procedures") return GetProcedures(restrictions);
  if (k == "procedureparameters") return GetProcedureParameters(restrictions);
  if (k == "indexes") return GetIndexes(restrictions);
  if (k == "indexcolumns") return GetIndexColumns(restrictions);
  if (k == "constraints") return GetConstraints(restrictions);
  if (k == "constraintcolumns") return GetConstraintColumns(restrictions);
  if (k == "roles") return OpenQueryAsResult(RolesQuery(restrictions));
  if (k == "generators") return OpenQueryAsResult(GeneratorsQuery(restrictions));
  throw Exception("Unsupported metadata kind");
}

TMemData& TGDSMetaData::OpenQueryAsResult(const std::string& sql) {
  Query->SetSQL(sql);
  Query->Open();
  return *Query;
}

void TGDSMetaData::RunQuery(const std::string& sql) {
  Query->SetSQL(sql);
  Query->Open();
}

void TGDSMetaData::NewResult(const std::vector<std::pair<std::string, std::pair<TDataType, int>>>& columns) {
  Result = std::make_unique<TMemData>();
  Result->AutoInitFields = false;
  for (const auto& c : columns) {
    std::unique_ptr<TFieldDesc> f = Result->CreateFieldDesc();
    f->Name = f->ActualName = c.first;
    f->SetDataType(c.second.first);
    f->Length = static_cast<std::uint16_t>(c.second.second);
    f->FieldNo = static_cast<std::uint16_t>(Result->Fields->GetCount() + 1);
    f->Size = Result->GetBufferSize(c.second.first, c.second.second);
    Result->Fields->Add(std::move(f));
  }
  Result->InitFields();
  Result->Open();
}

template <class F>
void TGDSMetaData::CopyRows(const std::vector<int>& from, const std::vector<int>& to, F compute) {
  TDataHelper result(*Result);
  result.AllocBuffer();
  MemDataUtils::TRecBuf buffer(*Query);
  std::vector<Variant> row(static_cast<std::size_t>(Query->Fields->GetCount()));
  Query->SetToBegin();
  for (;;) {
    Query->GetNextRecord(buffer.Get());
    if (Query->GetEOF()) break;
    for (int i = 0; i < Query->Fields->GetCount(); ++i)
      Query->GetFieldAsVariant(Query->Fields->GetItem(i), buffer.Get(), row[static_cast<std::size_t>(i)]);
    result.InitRecord();
    for (std::size_t i = 0; i < from.size(); ++i)
      result.SetFieldValue(to[i], row[static_cast<std::size_t>(from[i] - 1)]);
    compute(result, row);
    result.AppendRecord();
  }
  Query->Close();
  Result->SetToBegin();
}

namespace {
using TCols = std::vector<std::pair<std::string, std::pair<TDataType, int>>>;
std::pair<TDataType, int> Str(int n) { return {dtStr, n}; }
std::pair<TDataType, int> Int() { return {dtInt32, 0}; }
std::pair<TDataType, int> Memo() { return {dtMemo, 0}; }
int IntOf(const Variant& v) { return v.IsNull() ? 0 : v.AsInteger(); }
}  // namespace

TMemData& TGDSMetaData::GetTables(const TGDSRestrictions& r) {
  RunQuery(TablesQuery(r));
  NewResult({{"TABLE_CATALOG", Str(0)}, {"TABLE_SCHEMA", Str(0)}, {"TABLE_NAME", Str(100)},
             {"TABLE_TYPE", Str(20)}, {"DESCRIPTION", Memo()}});
  CopyRows({1, 4}, {3, 5}, [](TDataHelper& out, const std::vector<Variant>& row) {
    const char* type = IntOf(row[2]) == 1 ? "SYSTEM TABLE" : row[1].IsNull() ? "TABLE" : "VIEW";
    out.SetFieldValue(4, Variant(std::string(type)));
  });
  return *Result;
}

TMemData& TGDSMetaData::GetColumns(const TGDSRestrictions& r) {
  RunQuery(ColumnsQuery(r));
  NewResult({{"TABLE_CATALOG", Str(0)}, {"TABLE_SCHEMA", Str(0)}, {"TABLE_NAME", Str(100)},
             {"COLUMN_NAME", Str(100)}, {"POSITION", Int()}, {"DATA_TYPE", Int()}, {"DATA_SUBTYPE", Int()},
             {"DATA_LENGTH", Int()}, {"DATA_PRECISION", Int()}, {"DATA_SCALE", Int()}, {"NULLABLE", Int()},
             {"DEFAULT_VALUE", Memo()}, {"DESCRIPTION", Memo()}});
  CopyRows({1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, {3, 4, 5, 6, 7, 8, 9, 10, 12, 13},
           [](TDataHelper& out, const std::vector<Variant>& row) {
             out.SetFieldValue(11, Variant(std::int32_t(row[8].IsNull() ? 1 : 0)));
           });
  return *Result;
}

TMemData& TGDSMetaData::GetProcedures(const TGDSRestrictions& r) {
  const bool packages = HasPackages();
  RunQuery(ProceduresQuery(r, packages));
  TCols cols = {{"PROCEDURE_CATALOG", Str(0)}, {"PROCEDURE_SCHEMA", Str(0)}};
  if (packages) cols.push_back({"PROCEDURE_PACKAGE", Str(100)});
  for (const auto& c : TCols{{"PROCEDURE_NAME", Str(100)}, {"PROCEDURE_TYPE", Str(0)}, {"IN_PARAMETERS", Int()},
                             {"OUT_PARAMETERS", Int()}})
    cols.push_back(c);
  NewResult(cols);
  const int p = packages ? 1 : 0;
  std::vector<int> from = {1 + p}, to = {3 + p};
  if (packages) {
    from.insert(from.begin(), 1);
    to.insert(to.begin(), 3);
  }
  CopyRows(from, to, [p](TDataHelper& out, const std::vector<Variant>& row) {
    out.SetFieldValue(5 + p, Variant(std::int32_t(IntOf(row[static_cast<std::size_t>(1 + p)]))));
    out.SetFieldValue(6 + p, Variant(std::int32_t(IntOf(row[static_cast<std::size_t>(2 + p)]))));
  });
  return *Result;
}

TMemData& TGDSMetaData::GetProcedureParameters(const TGDSRestrictions& r) {
  const bool packages = HasPackages();
  RunQuery(ProcedureParametersQuery(r, packages));
  TCols cols = {{"PROCEDURE_CATALOG", Str(0)}, {"PROCEDURE_SCHEMA", Str(0)}};
  if (packages) cols.push_back({"PROCEDURE_PACKAGE", Str(100)});
  for (const auto& c : TCols{{"PROCEDURE_NAME", Str(100)}, {"PARAMETER_NAME", Str(100)}, {"POSITION", Int()},
                             {"DIRECTION", Str(10)}, {"DATA_TYPE", Int()}, {"DATA_SUBTYPE", Int()},
                             {"DATA_LENGTH", Int()}, {"DATA_PRECISION", Int()}, {"DATA_SCALE", Int()}})
    cols.push_back(c);
  NewResult(cols);
  const int p = packages ? 1 : 0;
  std::vector<int> from, to;
  if (packages) {
    from.push_back(1);
    to.push_back(3);
  }
  for (int i : {1, 2, 3}) {
    from.push_back(i + p);
    to.push_back(i + 2 + p);
  }
  for (int i : {5, 6, 7, 8, 9}) {
    from.push_back(i + p);
    to.push_back(i + 2 + p);
  }
  CopyRows(from, to, [p](TDataHelper& out, const std::vector<Variant>& row) {
    out.SetFieldValue(6 + p, Variant(std::string(IntOf(row[static_cast<std::size_t>(3 + p)]) == 0 ? "IN" : "OUT")));
  });
  return *Result;
}

TMemData& TGDSMetaData::GetIndexes(const TGDSRestrictions& r) {
  RunQuery(IndexesQuery(r));
  NewResult({{"TABLE_CATALOG", Str(0)}, {"TABLE_SCHEMA", Str(0)}, {"TABLE_NAME", Str(100)},
             {"INDEX_CATALOG", Str(0)}, {"INDEX_SCHEMA", Str(0)}, {"INDEX_NAME", Str(100)}, {"UNIQUE", Int()},
             {"SORT_ORDER", Str(4)}});
  CopyRows({1, 2}, {3, 6}, [](TDataHelper& out, const std::vector<Variant>& row) {
    out.SetFieldValue(7, Variant(std::int32_t(IntOf(row[2]) == 1 ? 1 : 0)));
    out.SetFieldValue(8, Variant(std::string(IntOf(row[3]) == 1 ? "DESC" : "ASC")));
  });
  return *Result;
}

TMemData& TGDSMetaData::GetIndexColumns(const TGDSRestrictions& r) {
  RunQuery(IndexColumnsQuery(r));
  NewResult({{"TABLE_CATALOG", Str(0)}, {"TABLE_SCHEMA", Str(0)}, {"TABLE_NAME", Str(100)},
             {"INDEX_CATALOG", Str(0)}, {"INDEX_SCHEMA", Str(0)}, {"INDEX_NAME", Str(100)},
             {"COLUMN_NAME", Str(100)}, {"COLUMN_POSITION", Int()}, {"SORT_ORDER", Str(4)}});
  CopyRows({1, 2, 3, 4}, {3, 6, 7, 8}, [](TDataHelper& out, const std::vector<Variant>& row) {
    out.SetFieldValue(9, Variant(std::string(IntOf(row[4]) == 1 ? "DESC" : "ASC")));
  });
  return *Result;
}

TMemData& TGDSMetaData::GetConstraints(const TGDSRestrictions& r) {
  RunQuery(ConstraintsQuery(r));
  NewResult({{"TABLE_CATALOG", Str(0)}, {"TABLE_SCHEMA", Str(0)}, {"TABLE_NAME", Str(100)},
             {"CONSTRAINT_NAME", Str(100)}, {"CONSTRAINT_TYPE", Str(100)}, {"INDEX_CATALOG", Str(0)},
             {"INDEX_SCHEMA", Str(0)}, {"INDEX_NAME", Str(100)}});
  CopyRows({1, 2, 4}, {3, 4, 8}, [](TDataHelper& out, const std::vector<Variant>& row) {
    const std::string t = row[2].IsNull() ? std::string() : row[2].AsString();
    std::string kind = "UNKNOWN";
    if (t == "PRIMARY KEY" || t == "FOREIGN KEY" || t == "UNIQUE") kind = t;
    else if (t == "PCHECK" || t == "NOT NULL") kind = "CHECK";
    out.SetFieldValue(5, Variant(kind));
  });
  return *Result;
}

TMemData& TGDSMetaData::GetConstraintColumns(const TGDSRestrictions& r) {
  RunQuery(ConstraintColumnsQuery(r));
  NewResult({{"TABLE_CATALOG", Str(0)}, {"TABLE_SCHEMA", Str(0)}, {"TABLE_NAME", Str(100)},
             {"CONSTRAINT_NAME", Str(100)}, {"COLUMN_NAME", Str(100)}, {"COLUMN_POSITION", Int()}});
  CopyRows({1, 2, 3, 4}, {3, 4, 5, 6}, [](TDataHelper&, const std::vector<Variant>&) {});
  return *Result;
}
