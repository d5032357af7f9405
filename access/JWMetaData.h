// The provider-neutral catalog reader of the data-access core.
//
// TJWMetaData answers a metadata kind ("tables", "columns", ...) with a list
// of restrictions (lines "NAME=value") by an in-memory result whose columns
// are fixed per kind. The base class defines the kinds, their result columns
// and restriction names, answers "metadatakinds" and "restrictions" itself
// and offers providers the pieces for their catalog queries: AddField,
// CopyRecord, ParseTypes, ParseCommaList and AddWhere. A provider derives
// from it, makes its record set (CreateRecordSet) and answers the other
// kinds.
//
// Guarantees: the "restrictions" kind reads the restriction it advertises
// (METADATA_NAME). AddWhere writes a restriction value as the name it
// stands for (unquoted identifiers case-converted by the dialect, quoted ones
// unquoted) inside a string literal whose single quotes are doubled, so a
// value never gets identifier quotes inside the literal and can never leave
// it. A metadata object is used by one thread at a time; its result lives
// until the next call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "access/JWAlerter.h"
#include "memdata/MemDataStore.h"
#include "rtl/Object.h"

// Restriction lines "NAME=value" (names compared ignoring ASCII case).
using TJWStrings = std::vector<std::string>;

class TJWMetaData : public TObject {
 public:
  TJWMetaData();
  ~TJWMetaData() override;
  TJWMetaData(const TJWMetaData&) = delete;
  TJWMetaData& operator=(const TJWMetaData&) = delete;

  // Builds a metadata object of class T and runs its Init.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> metaData(new T(std::forward<Args>(args)...));
    metaData->Init();
    return metaData;
  }
  // Second construction step: the query record set and the helpers.
  virtual void Init();

  // The only entry of callers: the result of the kind (owned here, valid
  // until the next call).
  TData* GetMetaData(TJWConnection* connection, TJWTransaction* transaction, const std::string& kind,
                     const TJWStrings& restrictions);
  void GetMetaDataKindNames(TJWStrings& list);
  void GetRestrictionNames(TJWStrings& list, const std::string& kind);

  // ---- Helpers for providers ----
  // A result column (1-based field numbers in the order added).
  void AddField(const std::string& name, TDataType dataType, int length = -1);
  // Query fields sourceFields[i] into result fields destFields[i].
  void CopyRecord(const std::vector<int>& sourceFields, const std::vector<int>& destFields);
  static void ParseTypes(std::vector<bool>& flags, const std::string& text, const std::vector<std::string>& names);
  static void ParseCommaList(const std::string& text, std::vector<std::string>& list);
  void AddWhere(std::string& where, const std::string& fieldName, const std::string& value, bool addIfNull);
  // The value of the line NAME=value ("" when missing).
  static std::string RestrictionValue(const TJWStrings& restrictions, const std::string& name);

  TMemData& GetResultData() const { return *ResultData; }
  TJWRecordSet* GetQueryRecordSet() const { return QueryRecordSet.get(); }
  std::string CompareOperator = "=";

 protected:
  virtual std::unique_ptr<TJWRecordSet> CreateRecordSet();
  virtual TData* InternalGetMetaData(const std::string& kind, const TJWStrings& restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void GetMetaDataKindsList(TJWStrings& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void GetRestrictionsList(TJWStrings& list, const std::string& kind);
  virtual TData* GetRestrictions(const TJWStrings& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TJWStrings& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TJWStrings& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TJWStrings& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TJWStrings& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TJWStrings& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TJWStrings& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TJWStrings& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TJWStrings& restrictions);
  virtual TData* GetDatabases(const TJWStrings& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TJWStrings& restrictions);
  virtual TData* GetUsers(const TJWStrings& restrictions);
  virtual TData* GetRoles(const TJWStrings& restrictions);
  virtual TData* GetUserDefinedTypes(const TJWStrings& restrictions);
  virtual TData* GetPackages(const TJWStrings& restrictions);

  // Clears the result's columns, adds (name, type, length) ones, lays out.
  struct TColumnDef {
    const char* Name;
    TDataType DataType;
    int Length;
  };
  void DefineFields(std::initializer_list<TColumnDef> columns);
  // Opens the result and its helper buffer.
  void OpenResult();

  std::unique_ptr<TMemData> ResultData;
  std::unique_ptr<TDataHelper> ResultHelper;
  std::unique_ptr<TJWRecordSet> QueryRecordSet;
  std::unique_ptr<TDataHelper> QueryHelper;
};
