// TGDSMetaData: catalog requests composed over the RDB$ system tables.
#include "firebird/ZQNCatalog.h"

#include <algorithm>

#include "access/JWAlerter.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNRecordSet.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

// A restriction's value without surrounding blanks ("" when missing).
std::string Restriction(const TJWStrings& r, const std::string& name) {
  return TrimStr(TJWMetaData::RestrictionValue(r, name));
}

// Puts the WHERE clause in place of the first "%s", or removes the marker when there is no
// condition. The query must contain a "%s". Text inserted from the condition is not scanned again,
// so a "%s" inside a restriction value does no harm here.
std::string WithWhere(const std::string& query, const std::string& where) {
  const std::string clause = where.empty() ? std::string() : "WHERE " + where;
  const std::size_t pos = query.find("%s");
  return query.substr(0, pos) + clause + query.substr(pos + 2);
}

// Flags for each known name listed in the comma-separated text (all when
// the text is empty).
std::vector<bool> Types(const std::string& text, const std::vector<std::string>& known) {
  std::vector<bool> flags;
  TJWMetaData::ParseTypes(flags, TrimStr(text), known);
  return flags;
}

// Factory object through which generic code can create a TGDSMetaData without naming the type.
class TGDSMetaDataClass : public TJWMetaDataClass {
 public:
  std::unique_ptr<TJWMetaData> Create() const override { return TJWMetaData::New<TGDSMetaData>(); }
};

}  // namespace

// The single factory instance is built on the first call and lives until the program ends, so
// callers may keep the reference.
const TJWMetaDataClass& TGDSMetaData::Class() {
  static const TGDSMetaDataClass instance;
  return instance;
}

// Builds the record set that the catalog queries run on. Ownership passes to the caller as the
// base type.
std::unique_ptr<TJWRecordSet> TGDSMetaData::CreateRecordSet() {
  std::unique_ptr<TGDSRecordSet> query = TJWRecordSet::New<TGDSRecordSet>();
  query->SetProp(ZQNRecordSetProps::prAutoClose, Variant(true));
  query->SetProp(JWProps::prDetectReadOnly, Variant(false));
  // System tables hold names and type words in blank-padded CHAR columns. Trimming them is what
  // lets exact comparisons such as the one with "UNIQUE" in CopyConstraintsData succeed, and keeps
  // padding out of the result names.
  query->SetTrimFixedChar(true);
  return query;
}

// Adds the one kind that is dispatched here and leaves the others to the base class. The
// comparison is case-sensitive, so the kind must arrive in lower case.
TData* TGDSMetaData::InternalGetMetaData(const std::string& kind, const TJWStrings& restrictions) {
  if (kind == "generators") return GetGenerators(restrictions);
  return TJWMetaData::InternalGetMetaData(kind, restrictions);
}

void TGDSMetaData::GetMetaDataKindsList(TJWStrings& list) {
  TJWMetaData::GetMetaDataKindsList(list);
  list.emplace_back("Roles");
  list.emplace_back("Generators");
  // The two added kinds go in at the end, so the whole list is sorted again. The order is by
  // character code, which puts upper case before lower case.
  std::sort(list.begin(), list.end());
}

// Replaces whatever the list held. As in InternalGetMetaData, the kind is matched in lower case.
void TGDSMetaData::GetRestrictionsList(TJWStrings& list, const std::string& kind) {
  list.clear();
  if (kind == "roles")
    list = {"ROLE_NAME"};
  else if (kind == "generators")
    list = {"GENERATOR_NAME"};
  else
    TJWMetaData::GetRestrictionsList(list, kind);
}

// ---- Query texts ----

std::string TGDSMetaData::TablesQuery(const TJWStrings& r) {
  std::string tableType = Restriction(r, "TABLE_TYPE");
  // A LOCAL scope only supplies a default that leaves out system tables; an explicit TABLE_TYPE
  // takes precedence over it.
  if (tableType.empty() && UpperCaseStr(Restriction(r, "SCOPE")) == "LOCAL") tableType = "TABLE, VIEW";
  std::string where;
  AddWhere(where, "RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"), false);
  if (!tableType.empty()) {
    // The flags follow the order of this list: f[0] tables, f[1] views, f[2] system tables.
    const std::vector<bool> f = Types(tableType, {"TABLE", "VIEW", "SYSTEM TABLE"});
    std::string t;
    // Conditions are added for the kinds that were not asked for. "TABLE" alone gives
    // "RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0". If neither tables nor views are wanted, the
    // two tests contradict each other, and only the system table branch below can still match
    // rows.
    if (!f[0]) t = "NOT (RDB$VIEW_BLR IS NULL)";
    if (!f[1]) t += (t.empty() ? "" : " AND ") + std::string("RDB$VIEW_BLR IS NULL");
    t += (t.empty() ? "" : " AND ") + std::string("RDB$SYSTEM_FLAG = 0");
    // AND binds tighter than OR, so this branch admits system relations whatever the view tests
    // say. That is also why the text is put in parentheses when it is joined to a name condition;
    // otherwise the OR would bypass the name filter.
    if (f[2]) t += " OR RDB$SYSTEM_FLAG <> 0";
    where = where.empty() ? t : where + " AND (" + t + ")";
  }
  return WithWhere(
      "SELECT RDB$RELATION_NAME, RDB$VIEW_BLR, RDB$SYSTEM_FLAG, RDB$DESCRIPTION FROM RDB$RELATIONS %s ORDER BY "
      "RDB$RELATION_NAME",
      where);
}

// Joins each column to the domain that RDB$FIELD_SOURCE names, which holds the actual data type. A
// default or description set on the column itself wins over the one from the domain.
// CopyColumnsData reads the selected columns by number, so their order must not change on its own.
std::string TGDSMetaData::ColumnsQuery(const TJWStrings& r) {
  std::string where;
  AddWhere(where, "RF.RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"), false);
  AddWhere(where, "RF.RDB$FIELD_NAME", Restriction(r, "COLUMN_NAME"), false);
  return WithWhere(
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, "
      "F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE, RF.RDB$NULL_FLAG, CASE "
      "WHEN RF.RDB$DEFAULT_VALUE IS NOT NULL THEN RF.RDB$DEFAULT_VALUE ELSE F.RDB$DEFAULT_VALUE END, CASE WHEN "
      "RF.RDB$DESCRIPTION IS NOT NULL THEN RF.RDB$DESCRIPTION ELSE F.RDB$DESCRIPTION END FROM RDB$RELATION_FIELDS RF "
      "INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY RF.RDB$RELATION_NAME, "
      "RF.RDB$FIELD_POSITION",
      where);
}

// With packages, the package name becomes column 1 and each later column moves up by one.
// CopyProceduresData applies the same shift, so both must be given the same answer from
// HasPackages.
std::string TGDSMetaData::ProceduresQuery(const TJWStrings& r, bool packages) {
  std::string where;
  AddWhere(where, "RDB$PROCEDURE_NAME", Restriction(r, "PROCEDURE_NAME"), false);
  return WithWhere(std::string("SELECT ") + (packages ? "RDB$PACKAGE_NAME, " : "") +
                       "RDB$PROCEDURE_NAME, RDB$PROCEDURE_INPUTS, RDB$PROCEDURE_OUTPUTS FROM RDB$PROCEDURES %s ORDER "
                       "BY RDB$PROCEDURE_NAME",
                   where);
}

// Uses the same optional leading package column as ProceduresQuery. Sorting by parameter type
// before number lists the inputs (type 0) of a procedure ahead of its outputs, since numbering
// alone would mix the two groups.
std::string TGDSMetaData::ProcedureParametersQuery(const TJWStrings& r, bool packages) {
  std::string where;
  AddWhere(where, "P.RDB$PROCEDURE_NAME", Restriction(r, "PROCEDURE_NAME"), false);
  AddWhere(where, "P.RDB$PARAMETER_NAME", Restriction(r, "PARAMETER_NAME"), false);
  return WithWhere(std::string("SELECT ") + (packages ? "RDB$PACKAGE_NAME, " : "") +
                       "P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_NUMBER, P.RDB$PARAMETER_TYPE, "
                       "F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_PRECISION, "
                       "F.RDB$FIELD_SCALE FROM RDB$PROCEDURE_PARAMETERS P INNER JOIN RDB$FIELDS F ON "
                       "(P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY P.RDB$PROCEDURE_NAME, "
                       "P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER",
                   where);
}

std::string TGDSMetaData::IndexesQuery(const TJWStrings& r) {
  std::string where;
  AddWhere(where, "RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"), false);
  AddWhere(where, "RDB$INDEX_NAME", Restriction(r, "INDEX_NAME"), false);
  return WithWhere(
      "SELECT RDB$RELATION_NAME, RDB$INDEX_NAME, RDB$UNIQUE_FLAG, RDB$INDEX_TYPE FROM RDB$INDICES %s ORDER BY "
      "RDB$RELATION_NAME, RDB$INDEX_NAME",
      where);
}

std::string TGDSMetaData::IndexColumnsQuery(const TJWStrings& r) {
  std::string where;
  AddWhere(where, "I.RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"), false);
  AddWhere(where, "I.RDB$INDEX_NAME", Restriction(r, "INDEX_NAME"), false);
  const std::string unique = Restriction(r, "UNIQUE");
  // Any value other than "0" or "1" is ignored, so it does not narrow the result.
  if (unique == "0" || unique == "1") AddWhere(where, "I.RDB$UNIQUE_FLAG", unique, false);
  return WithWhere(
      "SELECT I.RDB$RELATION_NAME TABLE_NAME, I.RDB$INDEX_NAME INDEX_NAME, S.RDB$FIELD_NAME COLUMN_NAME, "
      "S.RDB$FIELD_POSITION COLUMN_POSITION, I.RDB$INDEX_TYPE FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON "
      "(I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) %s ORDER BY S.RDB$INDEX_NAME, S.RDB$FIELD_POSITION",
      where);
}

std::string TGDSMetaData::ConstraintsQuery(const TJWStrings& r) {
  std::string where;
  AddWhere(where, "RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"), false);
  AddWhere(where, "RDB$CONSTRAINT_NAME", Restriction(r, "CONSTRAINT_NAME"), false);
  const std::string types = Restriction(r, "CONSTRAINT_TYPE");
  if (!types.empty()) {
    const std::vector<bool> f = Types(types, {"CHECK", "PRIMARY KEY", "UNIQUE", "FOREIGN KEY", "UNKNOWN"});
    // When all five kinds are selected no condition is needed, and rows of any type come through.
    if (!std::all_of(f.begin(), f.end(), [](bool b) { return b; })) {
      static const char* const kinds[4] = {"'PCHECK', 'NOT NULL'", "'PRIMARY KEY'", "'UNIQUE'", "'FOREIGN KEY'"};
      std::string list;
      // UNKNOWN means any type not named in the table above, so it can only be expressed by
      // exclusion. Without it, the requested kinds are collected for IN; with it, the kinds not
      // requested are collected for NOT IN. For example, "UNIQUE, UNKNOWN" gives NOT IN ('PCHECK',
      // 'NOT NULL', 'PRIMARY KEY', 'FOREIGN KEY').
      for (int i = 0; i < 4; ++i)
        if (f[static_cast<std::size_t>(i)] != f[4]) list += (list.empty() ? "" : ", ") + std::string(kinds[i]);
      // The list can be empty only if no known kind was recognised, because the case with all
      // flags set was handled above. "0 = 1" then returns no rows and avoids an invalid empty IN
      // ().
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

// Reaches the columns through the index that backs the constraint, so constraints without an
// index, such as NOT NULL, yield no rows. Segment positions are stored from 0, and the added 1
// makes the first column of a key number 1.
std::string TGDSMetaData::ConstraintColumnsQuery(const TJWStrings& r) {
  std::string where;
  AddWhere(where, "I.RDB$RELATION_NAME", Restriction(r, "TABLE_NAME"), false);
  AddWhere(where, "RC.RDB$CONSTRAINT_NAME", Restriction(r, "CONSTRAINT_NAME"), false);
  AddWhere(where, "S.RDB$FIELD_NAME", Restriction(r, "COLUMN_NAME"), false);
  return WithWhere(
      "SELECT I.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_NAME AS COLUMN_NAME, (S.RDB$FIELD_POSITION + "
      "1) AS COLUMN_POSITION FROM RDB$INDEX_SEGMENTS S INNER JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = "
      "S.RDB$INDEX_NAME INNER JOIN RDB$RELATION_CONSTRAINTS RC ON RC.RDB$INDEX_NAME = S.RDB$INDEX_NAME %s ORDER BY "
      "S.RDB$FIELD_POSITION ",
      where);
}

// The alias matters: this query's record set is handed out directly, so ROLE_NAME is the field
// name the caller sees. The same holds for GENERATOR_NAME in GeneratorsQuery.
std::string TGDSMetaData::RolesQuery(const TJWStrings& r) {
  std::string where;
  AddWhere(where, "RDB$ROLE_NAME", Restriction(r, "ROLE_NAME"), false);
  return WithWhere("SELECT RDB$ROLE_NAME ROLE_NAME FROM RDB$ROLES %s ORDER BY RDB$ROLE_NAME", where);
}

std::string TGDSMetaData::GeneratorsQuery(const TJWStrings& r) {
  // The scope condition starts the clause, and AddWhere then extends it with the name condition.
  std::string where = UpperCaseStr(Restriction(r, "SCOPE")) == "LOCAL" ? "RDB$SYSTEM_FLAG = 0" : "";
  AddWhere(where, "RDB$GENERATOR_NAME", Restriction(r, "GENERATOR_NAME"), false);
  return WithWhere("SELECT RDB$GENERATOR_NAME GENERATOR_NAME FROM RDB$GENERATORS %s ORDER BY RDB$GENERATOR_NAME",
                   where);
}

// ---- Requests ----

bool TGDSMetaData::HasPackages() const {
  // A missing connection or one of another class makes the cast yield null, and the layout without
  // packages is used. The query text, the result fields and the copying each ask this separately,
  // so the answer must stay the same throughout one request.
  auto* connection = dynamic_cast<TGDSConnection*>(GetQueryRecordSet()->GetConnection());
  return connection && connection->IsFirebirdServer() && connection->GetMajorServerVersion() > 2;
}

// Returns the query record set itself, left open, with no copy into ResultData. This object keeps
// ownership, and the next request puts new SQL into the same record set, so the caller must be
// done with the rows by then.
TData* TGDSMetaData::OpenQueryAsResult(const std::string& sql) {
  QueryRecordSet->SetSQL(sql);
  QueryRecordSet->Open();
  return QueryRecordSet.get();
}

// Runs the query and lets the given member function define the result fields and move the rows.
// The copy has to happen while the query is open; afterwards the query is closed and the caller
// reads ResultData, which this object still owns.
TData* TGDSMetaData::RunAndCopy(const std::string& sql, void (TGDSMetaData::*copy)()) {
  QueryRecordSet->SetSQL(sql);
  QueryRecordSet->Open();
  (this->*copy)();
  QueryRecordSet->Close();
  return ResultData.get();
}

// Reads a numeric column of the current query row, counting from 1. Null becomes 0, so an unset
// flag counts as off.
int TGDSMetaData::QueryInt(int fieldNo) {
  const Variant v = QueryHelper->GetFieldValue(fieldNo);
  return v.IsNull() ? 0 : v.AsInteger();
}

// Shared row loop of the copy methods. The result fields must be defined before the call. Query
// column from[i] goes to result field to[i], so both lists need the same length; compute then
// fills the fields that have to be derived, while the query row is still current.
template <class F>
void TGDSMetaData::CopyRows(const std::vector<int>& from, const std::vector<int>& to, F compute) {
  OpenResult();
  QueryHelper->AllocBuffer();
  QueryRecordSet->SetToBegin();
  while (QueryHelper->Next()) {
    // Each row starts from a fresh record, so fields that neither the lists nor compute write,
    // such as the catalog and schema names, carry nothing over from the previous row.
    ResultHelper->InitRecord();
    CopyRecord(from, to);
    compute();
    ResultHelper->AppendRecord();
  }
  QueryHelper->FreeBuffer();
  // Appending leaves the position at the end; rewinding lets the caller read from the first row.
  ResultData->SetToBegin();
}

TData* TGDSMetaData::GetTables(const TJWStrings& r) { return RunAndCopy(TablesQuery(r), &TGDSMetaData::CopyTablesData); }
TData* TGDSMetaData::GetColumns(const TJWStrings& r) {
  return RunAndCopy(ColumnsQuery(r), &TGDSMetaData::CopyColumnsData);
}
// HasPackages is asked before the query text is built, because selecting RDB$PACKAGE_NAME on a
// server that lacks the column would fail.
TData* TGDSMetaData::GetProcedures(const TJWStrings& r) {
  return RunAndCopy(ProceduresQuery(r, HasPackages()), &TGDSMetaData::CopyProceduresData);
}
TData* TGDSMetaData::GetProcedureParameters(const TJWStrings& r) {
  return RunAndCopy(ProcedureParametersQuery(r, HasPackages()), &TGDSMetaData::CopyProcedureParametersData);
}
TData* TGDSMetaData::GetIndexes(const TJWStrings& r) {
  return RunAndCopy(IndexesQuery(r), &TGDSMetaData::CopyIndexesData);
}
TData* TGDSMetaData::GetIndexColumns(const TJWStrings& r) {
  return RunAndCopy(IndexColumnsQuery(r), &TGDSMetaData::CopyIndexColumnsData);
}
TData* TGDSMetaData::GetConstraints(const TJWStrings& r) {
  return RunAndCopy(ConstraintsQuery(r), &TGDSMetaData::CopyConstraintsData);
}
TData* TGDSMetaData::GetConstraintColumns(const TJWStrings& r) {
  return RunAndCopy(ConstraintColumnsQuery(r), &TGDSMetaData::CopyConstraintColumnsData);
}
TData* TGDSMetaData::GetRoles(const TJWStrings& r) { return OpenQueryAsResult(RolesQuery(r)); }
TData* TGDSMetaData::GetGenerators(const TJWStrings& r) { return OpenQueryAsResult(GeneratorsQuery(r)); }

// ---- Result layouts ----

void TGDSMetaData::CreateTablesFields() {
  // The copy methods address fields by their place in these lists, counted from 1: TABLE_NAME is 3
  // and TABLE_TYPE is 4 here. Inserting or moving a field means adjusting the numbers in the
  // matching copy method.
  DefineFields({{"TABLE_CATALOG", dtString, 0},
                {"TABLE_SCHEMA", dtString, 0},
                {"TABLE_NAME", dtString, 100},
                {"TABLE_TYPE", dtString, 20},
                {"DESCRIPTION", dtMemo, 0}});
}

void TGDSMetaData::CreateColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 0},  {"TABLE_SCHEMA", dtString, 0},  {"TABLE_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},  {"POSITION", dtInt32, 0},       {"DATA_TYPE", dtInt32, 0},
                {"DATA_SUBTYPE", dtInt32, 0},    {"DATA_LENGTH", dtInt32, 0},    {"DATA_PRECISION", dtInt32, 0},
                {"DATA_SCALE", dtInt32, 0},      {"NULLABLE", dtInt32, 0},       {"DEFAULT_VALUE", dtMemo, 0},
                {"DESCRIPTION", dtMemo, 0}});
}

void TGDSMetaData::CreateProceduresFields() {
  // PROCEDURE_PACKAGE takes place 3 and pushes the later fields up by one, which mirrors the extra
  // query column.
  if (HasPackages())
    DefineFields({{"PROCEDURE_CATALOG", dtString, 0}, {"PROCEDURE_SCHEMA", dtString, 0},
                  {"PROCEDURE_PACKAGE", dtString, 100}, {"PROCEDURE_NAME", dtString, 100},
                  {"PROCEDURE_TYPE", dtString, 0}, {"IN_PARAMETERS", dtInt32, 0}, {"OUT_PARAMETERS", dtInt32, 0}});
  else
    DefineFields({{"PROCEDURE_CATALOG", dtString, 0}, {"PROCEDURE_SCHEMA", dtString, 0},
                  {"PROCEDURE_NAME", dtString, 100}, {"PROCEDURE_TYPE", dtString, 0},
                  {"IN_PARAMETERS", dtInt32, 0}, {"OUT_PARAMETERS", dtInt32, 0}});
}

void TGDSMetaData::CreateProcedureParametersFields() {
  if (HasPackages())
    DefineFields({{"PROCEDURE_CATALOG", dtString, 0}, {"PROCEDURE_SCHEMA", dtString, 0},
                  {"PROCEDURE_PACKAGE", dtString, 100}, {"PROCEDURE_NAME", dtString, 100},
                  {"PARAMETER_NAME", dtString, 100}, {"POSITION", dtInt32, 0}, {"DIRECTION", dtString, 10},
                  {"DATA_TYPE", dtInt32, 0}, {"DATA_SUBTYPE", dtInt32, 0}, {"DATA_LENGTH", dtInt32, 0},
                  {"DATA_PRECISION", dtInt32, 0}, {"DATA_SCALE", dtInt32, 0}});
  else
    DefineFields({{"PROCEDURE_CATALOG", dtString, 0}, {"PROCEDURE_SCHEMA", dtString, 0},
                  {"PROCEDURE_NAME", dtString, 100}, {"PARAMETER_NAME", dtString, 100}, {"POSITION", dtInt32, 0},
                  {"DIRECTION", dtString, 10}, {"DATA_TYPE", dtInt32, 0}, {"DATA_SUBTYPE", dtInt32, 0},
                  {"DATA_LENGTH", dtInt32, 0}, {"DATA_PRECISION", dtInt32, 0}, {"DATA_SCALE", dtInt32, 0}});
}

void TGDSMetaData::CreateIndexesFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 0}, {"TABLE_SCHEMA", dtString, 0}, {"TABLE_NAME", dtString, 100},
                {"INDEX_CATALOG", dtString, 0}, {"INDEX_SCHEMA", dtString, 0}, {"INDEX_NAME", dtString, 100},
                {"UNIQUE", dtInt32, 0}, {"SORT_ORDER", dtString, 4}});
}

void TGDSMetaData::CreateIndexColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 0}, {"TABLE_SCHEMA", dtString, 0}, {"TABLE_NAME", dtString, 100},
                {"INDEX_CATALOG", dtString, 0}, {"INDEX_SCHEMA", dtString, 0}, {"INDEX_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100}, {"COLUMN_POSITION", dtInt32, 0}, {"SORT_ORDER", dtString, 4}});
}

void TGDSMetaData::CreateConstraintsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 0}, {"TABLE_SCHEMA", dtString, 0}, {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100}, {"CONSTRAINT_TYPE", dtString, 100},
                {"INDEX_CATALOG", dtString, 0}, {"INDEX_SCHEMA", dtString, 0}, {"INDEX_NAME", dtString, 100}});
}

void TGDSMetaData::CreateConstraintColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 0}, {"TABLE_SCHEMA", dtString, 0}, {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100}, {"COLUMN_NAME", dtString, 100},
                {"COLUMN_POSITION", dtInt32, 0}});
}

// ---- Copying the query rows ----

void TGDSMetaData::CopyTablesData() {
  CreateTablesFields();
  // The system flag is tested first, so a system view is reported as "SYSTEM TABLE". Otherwise a
  // null RDB$VIEW_BLR means a table, and anything else a view.
  CopyRows({1, 4}, {3, 5}, [this] {
    const char* type = QueryInt(3) == 1                              ? "SYSTEM TABLE"
                       : QueryHelper->GetFieldValue(2).IsNull() ? "TABLE"
                                                                      : "VIEW";
    ResultHelper->SetFieldValue(4, Variant(std::string(type)));
  });
}

void TGDSMetaData::CopyColumnsData() {
  CreateColumnsFields();
  CopyRows({1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, {3, 4, 5, 6, 7, 8, 9, 10, 12, 13}, [this] {
    // RDB$NULL_FLAG marks NOT NULL despite its name, so a null flag gives NULLABLE = 1.
    ResultHelper->SetFieldValue(11, Variant(std::int32_t(QueryHelper->GetFieldValue(9).IsNull() ? 1 : 0)));
  });
}

void TGDSMetaData::CopyProceduresData() {
  CreateProceduresFields();
  // p is the shift caused by the package column, on the query side and the result side alike.
  // Without packages, column 1 goes to field 3 and the input count from column 2 to field 5. With
  // packages, columns 1 and 2 go to 3 and 4, and the input count moves from column 3 to field 6.
  const int p = HasPackages() ? 1 : 0;
  std::vector<int> from = {1 + p}, to = {3 + p};
  if (p) {
    from.insert(from.begin(), 1);
    to.insert(to.begin(), 3);
  }
  CopyRows(from, to, [this, p] {
    ResultHelper->SetFieldValue(5 + p, Variant(std::int32_t(QueryInt(2 + p))));
    ResultHelper->SetFieldValue(6 + p, Variant(std::int32_t(QueryInt(3 + p))));
  });
}

void TGDSMetaData::CopyProcedureParametersData() {
  CreateProcedureParametersFields();
  const int p = HasPackages() ? 1 : 0;
  std::vector<int> from, to;
  if (p) {
    from.push_back(1);
    to.push_back(3);
  }
  // Column 4, the parameter type, is left out because it becomes text in DIRECTION below. The
  // offset of 2 skips the catalog and schema fields: without packages, column 5 goes to field 7;
  // with them, column 6 goes to field 8.
  for (int i : {1, 2, 3, 5, 6, 7, 8, 9}) {
    from.push_back(i + p);
    to.push_back(i + 2 + p);
  }
  CopyRows(from, to, [this, p] {
    ResultHelper->SetFieldValue(6 + p, Variant(std::string(QueryInt(4 + p) == 0 ? "IN" : "OUT")));
  });
}

void TGDSMetaData::CopyIndexesData() {
  CreateIndexesFields();
  CopyRows({1, 2}, {3, 6}, [this] {
    ResultHelper->SetFieldValue(7, Variant(std::int32_t(QueryInt(3) == 1 ? 1 : 0)));
    // RDB$INDEX_TYPE is 1 for a descending index; null or 0 means ascending.
    ResultHelper->SetFieldValue(8, Variant(std::string(QueryInt(4) == 1 ? "DESC" : "ASC")));
  });
}

void TGDSMetaData::CopyIndexColumnsData() {
  CreateIndexColumnsFields();
  CopyRows({1, 2, 3, 4}, {3, 6, 7, 8}, [this] {
    ResultHelper->SetFieldValue(9, Variant(std::string(QueryInt(5) == 1 ? "DESC" : "ASC")));
  });
}

void TGDSMetaData::CopyConstraintsData() {
  CreateConstraintsFields();
  CopyRows({1, 2, 4}, {3, 4, 8}, [this] {
    const Variant type = QueryHelper->GetFieldValue(3);
    // A null type becomes an empty string, matches none of the names and stays "UNKNOWN".
    const std::string t = type.IsNull() ? std::string() : type.AsString();
    std::string kind = "UNKNOWN";
    if (t == "PRIMARY KEY" || t == "FOREIGN KEY" || t == "UNIQUE")
      kind = t;
    else if (t == "PCHECK" || t == "NOT NULL")
      kind = "CHECK";
    // These names are the ones the CONSTRAINT_TYPE restriction accepts, so a value read here can
    // be passed back as a filter.
    ResultHelper->SetFieldValue(5, Variant(kind));
  });
}

void TGDSMetaData::CopyConstraintColumnsData() {
  CreateConstraintColumnsFields();
  // Each value comes straight from the query, position included, so there is nothing to compute.
  CopyRows({1, 2, 3, 4}, {3, 4, 5, 6}, [] {});
}
