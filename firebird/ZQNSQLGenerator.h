// The Firebird SQL generator.
//
// TCustomZQNSQLGenerator is the core generator (TRNSQLGenerator) with the
// statement forms that differ on Firebird and InterBase: the table query,
// the record-count query, value selects from RDB$DATABASE, the
// empty-result form of a query (FIRST 0 or ROWS 0), the row lock
// (SELECT ... FOR UPDATE WITH LOCK, or a self-assignment UPDATE on old
// servers), an INSERT that never comes out without columns, "ZQN$" alias
// names, and null / modified tests that read the service's row buffers
// afresh and know array objects.
//
// Guarantees:
// - The record-count query counts the rows the query returns. The cheap
//   form (the select list replaced by a constant in a derived table) is used
//   only when the list cannot change the count; a list with DISTINCT,
//   FIRST, SKIP or a parenthesised expression (aggregates, window
//   functions, subqueries) stays inside the derived table, as it does for
//   GROUP BY, ORDER or UNION.
// - Object names keep their identity: a well-formed quoted identifier is
//   never case-folded or re-quoted, in any dialect; table and column names
//   go through the dialect's quoting, which doubles embedded quotes.
// - Values never appear in generated text: every value is a "?" parameter
//   recorded in the caller's parameter list.
// A generator belongs to one record set and is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "access/RNSQLGenerator.h"

class TGDSConnection;

class TCustomZQNSQLGenerator : public TRNSQLGenerator {
 public:
  explicit TCustomZQNSQLGenerator(const TSQLGeneratorServiceClass& serviceClass);

  // ---- TSQLGenerator ----
  // A new generator of this class, with the same service class and record set.
  std::unique_ptr<TSQLGenerator> Clone() override;
  void GenerateTableSQL(std::string& sql, const std::string& tableName, const std::string& orderFields) override;
  void GenerateRecCountSQL(std::string& sql, bool useFinalSQL) override;
  void GenerateSelectValues(std::string& sql, const std::string& text) override;
  void GenerateEmptyResultSQL(std::string& sql) override;

  // ---- TRNSQLGenerator ----
  // The null test on the old and new buffers asked from the service on
  // every call.
  bool FieldIsNull(TJWFieldDesc* field, bool old) override;
  // An array field is modified when its array object says so.
  bool FieldModified(TJWFieldDesc* field) override;
  std::string IndexToParamName(const std::string& text) override { return "ZQN$" + text; }
  void GenerateInsertSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                         const TJWFieldDescList& dataFields, bool modifiedFieldsOnly, int index) override;
  void GenerateLockSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields, const TJWFieldDescList& dataFields,
                       int index) override;
  // The integer after a leading "ZQN$" (exact case), else -1.
  static int ParamNameToIndex(const std::string& name);

  // ---- Own operations ----
  // Dialect 3: the name through the Firebird dialect's rules (unquoted
  // names upper-cased and quoted where needed). Other dialects: trimmed of
  // blanks and control characters, the letters a to z of unquoted parts
  // upper-cased.
  std::string NormalizeObjectName(const std::string& objectName) const;
  // The lock statement's conditions: the data fields and the read-only key
  // fields, with their old values.
  void GenerateLockConditions(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                              const TJWFieldDescList& dataFields);
  // Whether an ORDER keyword stands inside the parentheses of a PLAN clause.
  bool PlanHasOrder(const std::string& sql) const;

 protected:
  // Server facts from the command's connection; without a connection, a
  // current Firebird server (3.0).
  virtual bool IsFirebird() const;
  virtual int MajorVersion() const;
  virtual int MinorVersion() const;
  // The connection's SQL dialect; 1 without a connection.
  virtual int SQLDialect() const;

 private:
  TGDSConnection* GDSConnection() const;
};
