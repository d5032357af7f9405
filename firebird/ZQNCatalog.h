// Catalog queries of the Firebird layer: tables, columns, procedures and
// their parameters, indexes and their columns, constraints and their
// columns, roles and generators, read from the RDB$ system tables.
//
// TGDSMetaData is the Firebird implementation of the data-access core's
// metadata class: callers ask the core's GetMetaData (kind, restriction
// lines "NAME=value") and the core's dispatch reaches the operations here.
// Each request composes one SELECT from the restrictions, runs it on the
// query record set (a TGDSRecordSet that closes its cursor after the last
// row and trims fixed-length values) and copies the rows into the core's
// in-memory result, computing the columns the system tables do not hold
// directly. Roles and generators are answered by the opened query record
// set itself.
//
// Guarantees: a restriction value reaches the SQL text only through the
// core's AddWhere, as a string literal with its quotes doubled; the query
// texts can be built without a server (the *Query functions). A result
// lives until the next request or the metadata object's end. One thread at
// a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/JWMetaData.h"

class TGDSConnection;

class TGDSMetaData : public TJWMetaData {
 public:
  // The class object the Firebird connection names for its metadata; its
  // Create builds an initialised TGDSMetaData.
  static const TJWMetaDataClass& Class();

  // ---- Query texts (the restrictions as "NAME=value" lines) ----
  std::string TablesQuery(const TJWStrings& r);
  std::string ColumnsQuery(const TJWStrings& r);
  std::string ProceduresQuery(const TJWStrings& r, bool packages);
  std::string ProcedureParametersQuery(const TJWStrings& r, bool packages);
  std::string IndexesQuery(const TJWStrings& r);
  std::string IndexColumnsQuery(const TJWStrings& r);
  std::string ConstraintsQuery(const TJWStrings& r);
  std::string ConstraintColumnsQuery(const TJWStrings& r);
  std::string RolesQuery(const TJWStrings& r);
  std::string GeneratorsQuery(const TJWStrings& r);

 protected:
  // A TGDSRecordSet closing its cursor after the last row, without
  // computed-column lookup, trimming fixed-length values.
  std::unique_ptr<TJWRecordSet> CreateRecordSet() override;
  // "generators" is answered here; every other kind by the core's dispatch.
  TData* InternalGetMetaData(const std::string& kind, const TJWStrings& restrictions) override;
  // The core's kinds with "Roles" and "Generators", sorted.
  void GetMetaDataKindsList(TJWStrings& list) override;
  // "roles": ROLE_NAME; "generators": GENERATOR_NAME; others the core's.
  void GetRestrictionsList(TJWStrings& list, const std::string& kind) override;

  void CreateTablesFields() override;
  TData* GetTables(const TJWStrings& restrictions) override;
  void CreateColumnsFields() override;
  TData* GetColumns(const TJWStrings& restrictions) override;
  void CreateProceduresFields() override;
  TData* GetProcedures(const TJWStrings& restrictions) override;
  void CreateProcedureParametersFields() override;
  TData* GetProcedureParameters(const TJWStrings& restrictions) override;
  void CreateIndexesFields() override;
  TData* GetIndexes(const TJWStrings& restrictions) override;
  void CreateIndexColumnsFields() override;
  TData* GetIndexColumns(const TJWStrings& restrictions) override;
  void CreateConstraintsFields() override;
  TData* GetConstraints(const TJWStrings& restrictions) override;
  void CreateConstraintColumnsFields() override;
  TData* GetConstraintColumns(const TJWStrings& restrictions) override;
  TData* GetRoles(const TJWStrings& restrictions) override;
  // The generators, optionally only the user's (SCOPE=LOCAL).
  virtual TData* GetGenerators(const TJWStrings& restrictions);

  // Copy operations: lay the result out, open it and append one result row
  // per query row; the result is left before its first row.
  virtual void CopyTablesData();
  virtual void CopyColumnsData();
  virtual void CopyProceduresData();
  virtual void CopyProcedureParametersData();
  virtual void CopyIndexesData();
  virtual void CopyIndexColumnsData();
  virtual void CopyConstraintsData();
  virtual void CopyConstraintColumnsData();

 private:
  // Whether procedures live in packages (a Firebird server above 2.x).
  bool HasPackages() const;
  // Runs sql on the query record set, copies its rows with copy, closes the
  // query and answers the result.
  TData* RunAndCopy(const std::string& sql, void (TGDSMetaData::*copy)());
  // Opens sql on the query record set and answers it as the result.
  TData* OpenQueryAsResult(const std::string& sql);
  // For each query row: a new result row, the listed query fields copied
  // into the listed result fields, then compute fills the rest.
  template <class F>
  void CopyRows(const std::vector<int>& from, const std::vector<int>& to, F compute);
  // The value of a query field of the current row as an integer (0 for null).
  int QueryInt(int fieldNo);
};
