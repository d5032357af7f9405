// Catalog queries of the Firebird layer: tables, columns, procedures and
// their parameters, indexes and their columns, constraints and their
// columns, roles and generators, read from the RDB$ system tables.
//
// TGDSMetaData composes one SELECT per request from the restrictions,
// runs it on its query record set (a TGDSRecordSet that closes its cursor
// after the last row and trims fixed-length values) and copies the rows
// into an in-memory result with fixed columns, computing the columns the
// system tables do not hold directly. Roles and generators are answered by
// the opened query record set itself.
//
// Guarantees: a restriction value reaches the SQL text only as a string
// literal with its quotes doubled; the query texts are exact and can be
// built without a server (the *Query functions). A result lives until the
// next request or the metadata object's end. One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "memdata/MemDataStore.h"

class TGDSConnection;
class TGDSTransaction;
class TGDSRecordSet;

// Restrictions of a request: (name, value) pairs; names compare without case.
using TGDSRestrictions = std::vector<std::pair<std::string, std::string>>;

class TGDSMetaData {
 public:
  TGDSMetaData(TGDSConnection* connection, TGDSTransaction* transaction);
  ~TGDSMetaData();
  TGDSMetaData(const TGDSMetaData&) = delete;
  TGDSMetaData& operator=(const TGDSMetaData&) = delete;

  // The answer to a request (kind case-insensitive): the result data, or
  // the open query record set for roles and generators. Raises
  // "Unsupported metadata kind" for an unknown kind.
  TMemData& GetMetaData(const std::string& kind, const TGDSRestrictions& restrictions);
  static void GetMetaDataKindsList(std::vector<std::string>& list);
  static void GetRestrictionsList(std::vector<std::string>& list, const std::string& kind);

  // ---- Query texts ----
  static std::string TablesQuery(const TGDSRestrictions& r);
  static std::string ColumnsQuery(const TGDSRestrictions& r);
  static std::string ProceduresQuery(const TGDSRestrictions& r, bool packages);
  static std::string ProcedureParametersQuery(const TGDSRestrictions& r, bool packages);
  static std::string IndexesQuery(const TGDSRestrictions& r);
  static std::string IndexColumnsQuery(const TGDSRestrictions& r);
  static std::string ConstraintsQuery(const TGDSRestrictions& r);
  static std::string ConstraintColumnsQuery(const TGDSRestrictions& r);
  static std::string RolesQuery(const TGDSRestrictions& r);
  static std::string GeneratorsQuery(const TGDSRestrictions& r);
  // " AND "-joined condition column = 'VALUE' for a non-empty value (upper
  // case unless quoted, quotes doubled).
  static void AddWhere(std::string& where, const std::string& column, const std::string& value);
  static std::string Restriction(const TGDSRestrictions& r, const std::string& name);

  TGDSRecordSet& GetQuery() const { return *Query; }

 private:
  bool HasPackages() const;
  void RunQuery(const std::string& sql);
  void NewResult(const std::vector<std::pair<std::string, std::pair<TDataType, int>>>& columns);
  // Copies every query row: listed query fields into listed result fields,
  // then compute fills the rest of the row.
  template <class F>
  void CopyRows(const std::vector<int>& from, const std::vector<int>& to, F compute);
  TMemData& GetTables(const TGDSRestrictions& r);
  TMemData& GetColumns(const TGDSRestrictions& r);
  TMemData& GetProcedures(const TGDSRestrictions& r);
  TMemData& GetProcedureParameters(const TGDSRestrictions& r);
  TMemData& GetIndexes(const TGDSRestrictions& r);
  TMemData& GetIndexColumns(const TGDSRestrictions& r);
  TMemData& GetConstraints(const TGDSRestrictions& r);
  TMemData& GetConstraintColumns(const TGDSRestrictions& r);
  TMemData& OpenQueryAsResult(const std::string& sql);

  TGDSConnection* Connection;
  TGDSTransaction* Transaction;
  std::unique_ptr<TGDSRecordSet> Query;
  std::unique_ptr<TMemData> Result;
};
