// The SQL generator of the data-access core.
//
// TRNSQLGenerator writes the statements that put one changed row of a
// record set back to its updating table (INSERT, UPDATE, DELETE), read it
// again (REFRESH variants) or lock it, and the whole-query texts a record set
// asks for: table query, record count, value select, table delete, the query
// with an empty result and the two queries of the smart fetch (key columns of
// every row; all columns of a run of rows by their keys). It reads row
// buffers and the query text only through a TSQLGeneratorService object that
// its owner supplies. Every parameter is written as an unnamed "?" marker and
// recorded (field, old or new value, name, builder and position) in the
// caller's TRNParamsInfo.
//
// Guarantees:
// - Table and column names are written through the dialect's quoting, which
//   doubles embedded quote characters, so no name (from the server, the
//   caller or the query) can end an identifier early and change the
//   statement; values never appear in the text, only "?" markers.
// - The key-only query of the smart fetch keeps the query's DISTINCT / ALL
//   modifier, so it selects the same rows as the query it stands for. A
//   query that limits its rows (FIRST, SKIP, TOP, ROWS, LIMIT, OFFSET,
//   FETCH) cannot be fetched by keys without losing rows, so the key-only
//   query refuses it with ESmartFetchError and the owner falls back to a
//   plain fetch.
// A generator belongs to one record set and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "access/JWParams.h"
#include "access/JWRecordSet.h"
#include "base/QsCLRClasses.h"
#include "rtl/Object.h"

class TSQLInfo;
class TSQLGenerator;

enum _TStatementType : std::uint8_t {
  _stQuery,
  _stInsert,
  _stUpdate,
  _stDelete,
  _stLock,
  _stRefresh,
  _stCustom,
  _stRefreshQuick,
  _stRefreshCheckDeleted,
  _stBatchUpdate,
  _stRecCount
};

// What the smart fetch of a record set keeps between its queries.
class TSmartFetchInfo : public TObject {
 public:
  TSmartFetchInfo();
  ~TSmartFetchInfo() override;

  // The record set's generator copy that writes the data-by-key queries.
  std::unique_ptr<TSQLGenerator> SQLGenerator;
  // The last data-by-key SQL added parameters to the command.
  bool ByKeyParamsAdded = false;
  // Parameter positions of the query itself (prepared by
  // PrepareSmartFetchParams: parameters after the condition place belong to
  // the generator's footer).
  TRNParamsInfo ParamsInfo;
  TJWFieldDescList KeyFieldDescs;
  // The query up to the condition place with the opening text, and the rest.
  std::string SQLHead;
  std::string SQLTail;
};

// The abstract generator a record set holds.
class TSQLGenerator : public TObject {
 public:
  virtual std::unique_ptr<TSQLGenerator> Clone() = 0;
  virtual void GenerateTableSQL(std::string& sql, const std::string& tableName, const std::string& orderFields) = 0;
  virtual void GenerateRecCountSQL(std::string& sql, bool useFinalSQL) = 0;
  virtual void GenerateSelectValues(std::string& sql, const std::string& text) = 0;
  virtual void GenerateTableDeleteSQL(std::string& sql, const std::string& tableName) = 0;
  virtual void GenerateEmptyResultSQL(std::string& sql) = 0;
  virtual void GenerateSmartFetchKeyOnlySQL(std::string& sql, const TJWFieldDescList& extraFields) = 0;
  virtual void GenerateSmartFetchDataByKeySQL(std::string& sql, TSmartFetchInfo& info, TRNParamsInfo& params,
                                              PItemHeader firstItem, int count) = 0;
  virtual void PrepareSmartFetchParams(const std::string& sql, TSmartFetchInfo& info) = 0;
};

// The owner's callbacks: row buffers, the query text, error reporting.
class TSQLGeneratorService : public TObject {
 public:
  // Raises a plain Exception with the message.
  [[noreturn]] virtual void RaiseError(const std::string& message);
  virtual void* GetOldRecBuf() = 0;
  virtual void* GetNewRecBuf() = 0;
  virtual bool IsBlobModified(TFieldDesc* /*field*/) { return false; }
  virtual TSharedObject* GetFieldObject(TFieldDesc* /*field*/, bool /*old*/) { return nullptr; }
  virtual TJWCommand* GetUpdateCommand() { return nullptr; }
  virtual std::string GetExtraText() { return std::string(); }
  virtual bool ParamNameExists(const std::string& /*name*/) { return false; }
  virtual std::string GetFinalSQL() = 0;
  virtual std::string GetSQL() = 0;
  virtual std::string GetExtraTextB() = 0;
};

using TSQLGeneratorServiceClass = TJWClassOf<TSQLGeneratorService>;

class TRNSQLGenerator : public TSQLGenerator {
 public:
  explicit TRNSQLGenerator(const TSQLGeneratorServiceClass& serviceClass);
  ~TRNSQLGenerator() override;
  TRNSQLGenerator(const TRNSQLGenerator&) = delete;
  TRNSQLGenerator& operator=(const TRNSQLGenerator&) = delete;

  // ---- Non-virtual operations ----
  void SetRecordSet(TJWRecordSet* value);
  TJWRecordSet* GetRecordSet() const { return RecordSet; }
  TJWCommand* GetCommand() const { return Command; }
  TJWConnection* GetConnection() const;
  // The command's dialect, or the shared default without a command.
  TSQLInfo& GetSQLInfo() const;
  // The command's lexer class, or TSQLParser without a command.
  const TParserClass& GetParserClass() const;
  // The command's QuoteNames option (property 21); false without a command.
  bool GetQuoteNames() const;
  // The name quoted when names are always quoted or the dialect needs it.
  std::string QuoteName(const std::string& name) const;
  std::string SetOrderBy(const std::string& sql, const std::string& orderFields) const;
  TSQLGeneratorService& GetService() const { return *Service; }
  const TSQLGeneratorServiceClass& GetServiceClass() const { return *ServiceClass; }
  // The aliases of encrypted fields in the last refresh SELECT, each after ';'.
  const std::string& GetRefreshAliases() const { return RefreshAliases; }
  // Optimistic row statements: an UPDATE or DELETE then also requires each
  // updatable column of the row that is not a blob or other object (nor a
  // key already named) to hold its old value, NULL as IS NULL, so a row
  // another transaction changed since it was read matches no row. Off by
  // default: the key columns alone find the row.
  void SetCompareOldValues(bool value) { CompareOldValues = value; }
  bool GetCompareOldValues() const { return CompareOldValues; }

  // ---- Virtual operations ----
  virtual void Clear();
  virtual bool FieldIsNullInBuffers(TJWFieldDesc* field, bool old, TJWRecordSet* recordSet, void* oldBuf,
                                    void* newBuf);
  virtual bool FieldIsNull(TJWFieldDesc* field, bool old);
  virtual bool FieldModifiedInBuffers(TJWFieldDesc* field, TJWRecordSet* recordSet, void* oldBuf, void* newBuf);
  virtual bool FieldModified(TJWFieldDesc* field);
  virtual std::string GetFieldTableName(TJWFieldDesc* field);
  virtual std::string IndexToParamName(const std::string& text) { return "_" + text; }
  virtual int GetMaxParamNameLength() { return 2147483647; }
  virtual char GetParamMarker() { return ':'; }
  virtual bool GetUseUnnamedParams() { return UseUnnamedParams; }
  virtual std::string GetUnnamedParamMarker() { return "?"; }
  virtual TRNParamInfo* AddParam(TRNParamsInfo& params, AnsiStringBuilder& builder, TJWFieldDesc* field,
                                 _TStatementType statementType, TParamDirection direction, int index, bool old,
                                 bool allowDuplicates);
  virtual void AddFieldToInsertSQL(TRNParamsInfo& params, TJWFieldDesc* field, int index);
  virtual void AddFieldToUpdateSQL(TRNParamsInfo& params, TJWFieldDesc* field, int index);
  virtual void AddFieldToRefreshSQL(TJWFieldDesc* field);
  virtual void AddFieldToCondition(TRNParamsInfo& params, AnsiStringBuilder& builder, TJWFieldDesc* field,
                                   _TStatementType statementType, int index);
  virtual void GenerateInsertSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                 const TJWFieldDescList& dataFields, bool modifiedFieldsOnly, int index);
  virtual void GenerateUpdateSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                 const TJWFieldDescList& dataFields, bool modifiedFieldsOnly, int index);
  virtual void GenerateDeleteSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                 const TJWFieldDescList& dataFields, int index);
  virtual void GenerateLockSQL(TRNParamsInfo& /*params*/, const TJWFieldDescList& /*keyFields*/,
                               const TJWFieldDescList& /*dataFields*/, int /*index*/) {}
  virtual void GenerateRefreshSelect(const TJWFieldDescList& keyFields, const TJWFieldDescList& dataFields);
  virtual void GenerateRefreshFrom();
  virtual void GenerateRefreshSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                  const TJWFieldDescList& dataFields);
  virtual void GenerateRefreshQuickSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                       const TJWFieldDescList& dataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const TJWFieldDescList& keyFields, const TJWFieldDescList& dataFields);
  virtual void GenerateConditions(TRNParamsInfo& params, AnsiStringBuilder& builder, _TStatementType statementType,
                                  const TJWFieldDescList& keyFields, const TJWFieldDescList& dataFields, int index);
  // The entry point: the statement of the given type for the current row
  // (empty text when none can be built).
  virtual void GenerateSQL(std::string& sql, TRNParamsInfo& params, _TStatementType statementType,
                           bool modifiedFieldsOnly = false, int index = -1);

  // The number after a leading "_" ("_12" → 12), else -1.
  static int ParamNameToIndex(const std::string& name);

  // ---- TSQLGenerator ----
  std::unique_ptr<TSQLGenerator> Clone() override;
  void GenerateTableSQL(std::string& sql, const std::string& tableName, const std::string& orderFields) override;
  void GenerateRecCountSQL(std::string& sql, bool useFinalSQL) override;
  void GenerateSelectValues(std::string& sql, const std::string& text) override;
  void GenerateTableDeleteSQL(std::string& sql, const std::string& tableName) override;
  void GenerateEmptyResultSQL(std::string& sql) override;
  void GenerateSmartFetchKeyOnlySQL(std::string& sql, const TJWFieldDescList& extraFields) override;
  void GenerateSmartFetchDataByKeySQL(std::string& sql, TSmartFetchInfo& info, TRNParamsInfo& params,
                                      PItemHeader firstItem, int count) override;
  void PrepareSmartFetchParams(const std::string& sql, TSmartFetchInfo& info) override;

 protected:
  // The six builders joined.
  std::string JoinBuilders() const;
  // The table's name as written in statements.
  std::string TableName(const TJWTableInfo* table) const;
  // The field's column name as written in statements.
  std::string FieldName(TJWFieldDesc* field) const;
  // The column name prefixed with its table's alias (or name) and '.'.
  std::string QualifiedFieldName(TJWFieldDesc* field) const;
  // The refresh of record sets whose SQL names several tables.
  bool MultiTableRefresh() const;
  bool RecordSetOption(int prop) const;
  void* OldBuf();
  void* NewBuf();
  // The child descriptors of a structured field.
  std::vector<TJWFieldDesc*> ChildFields(TJWFieldDesc* field) const;
  // The builder a recorded parameter position belongs to, by order.
  int BuilderOrder(const AnsiStringBuilder* builder) const;

  std::unique_ptr<TSQLGeneratorService> Service;
  const TSQLGeneratorServiceClass* ServiceClass;
  TJWRecordSet* RecordSet = nullptr;
  TJWCommand* Command = nullptr;
  AnsiStringBuilder HeaderText{100};
  AnsiStringBuilder FieldsText{100};
  AnsiStringBuilder MiddleText{100};
  AnsiStringBuilder ValuesText{100};
  AnsiStringBuilder ConditionText{100};
  AnsiStringBuilder FooterText{100};
  void* OldRecBuf = nullptr;
  void* NewRecBuf = nullptr;
  TJWTableInfo* TableInfo = nullptr;
  bool UseUnnamedParams = true;
  bool CompareOldValues = false;
  std::string RefreshAliases;
};
