// The bulk loader of the data-access core.
//
// TJWLoader puts many rows into one table: the caller names the table, gets
// (CreateColumns) or defines the columns, then hands over values column by
// column and row by row (PutColumnData); the loader checks their order and
// counts the rows sent. TJWSimpleLoader sends each row through a prepared,
// parameterised INSERT on a command of the provider (CreateCommand).
//
// Guarantees: the caller's table name reaches SQL only as a normalised
// identifier (quoted by the dialect, embedded quotes doubled), in the column
// discovery query as in the INSERT, so a name can never change the
// statement; values are always parameters. A value out of order is refused
// before anything is stored. A loader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "base/QsTypes.h"
#include "memdata/DataTypes.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "memdata/SharedObject.h"
#include "rtl/Variant.h"

class TFieldDesc;
class TJWLoaderColumn;

using TJWLoaderColumnClass = TJWClassOf<TJWLoaderColumn>;

class TJWLoaderColumn : public TObject {
 public:
  TJWLoaderColumn() = default;
  virtual void SetDataType(TDataType value) { DataType = value; }
  static const TJWLoaderColumnClass& Class();

  std::int32_t ActualFieldNo = -1;
  std::string Name;
  TDataType DataType = 0;
  TDataType SubDataType = 0;
  std::int32_t Size = 0;
  std::int32_t DataSize = 0;
  std::int32_t Precision = 0;
  std::int32_t Scale = 0;
};

class TJWLoaderColumns : public TJWObjectListOf<TJWLoaderColumn> {
 public:
  // Position of the first column whose name equals name ignoring case; -1.
  int IndexOf(const std::string& name) const;
  TJWLoaderColumn* FindColumn(const std::string& name) const;
  // FindColumn, or Exception "Invalid column name".
  TJWLoaderColumn* ColumnByName(const std::string& name) const;
  TJWLoaderColumn* GetColumn(int index) const { return GetItem(index); }
  void SetColumn(int index, std::unique_ptr<TJWLoaderColumn> column) { SetItem(index, std::move(column)); }
};

class TJWLoader : public TObject {
 public:
  TJWLoader();
  ~TJWLoader() override;
  TJWLoader(const TJWLoader&) = delete;
  TJWLoader& operator=(const TJWLoader&) = delete;

  virtual void SetConnection(TJWConnection* value) { Connection = value; }
  virtual void SetTransaction(TJWTransaction* value) { Transaction = value; }
  virtual void FillColumn(TJWLoaderColumn& column, TFieldDesc& field);
  virtual void DoPrepare() {}
  virtual void DoPutColumnData(int /*column*/, int /*row*/, const Variant& /*value*/) {}
  virtual bool IsPutColumnDataAllowed() { return true; }
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual const TJWLoaderColumnClass& GetColumnClass() const { return TJWLoaderColumn::Class(); }
  virtual void Prepare();
  virtual void PrepareRows(int rowsPerSend);
  virtual void Reset();
  virtual void Flush() {}
  virtual void Finish() {}
  // column: 0-based index; row: counted from 1 (the current or the next row).
  virtual void PutColumnData(int column, int row, const Variant& value);

  void CheckTableName() const;
  // The table's columns (read-only ones left out unless asked for).
  void CreateColumns();
  // ActualFieldNo of the columns that have none, from the table.
  void UpdateColumnsInfo();
  void DecCurrentRow();

  TJWConnection* GetConnection() const { return Connection; }
  TJWTransaction* GetTransaction() const { return Transaction; }
  const std::string& GetTableName() const { return TableName; }
  void SetTableName(const std::string& value) { TableName = value; }
  TJWLoaderColumns& GetColumns() { return *Columns; }
  std::int32_t GetLastRow() const { return LastRow; }
  std::int32_t GetLoadedRows() const { return LoadedRows; }
  bool SkipReadOnlyFields = true;

 protected:
  // The table name as an identifier of the connection's dialect.
  std::string NormalizedTableName() const;
  // Opens "SELECT * FROM <table> WHERE 1=0" and passes its fields to fn.
  template <class Fn>
  void ReadTableFields(Fn fn);

  TJWConnection* Connection = nullptr;
  TJWTransaction* Transaction = nullptr;
  std::string TableName;
  std::unique_ptr<TJWLoaderColumns> Columns;
  std::int32_t LastRow = -1;
  std::int32_t LoadedRows = 0;
  bool HasBlobValues = false;
  bool QuoteNames = false;
  bool ClearValues = true;
};

class TJWSimpleLoader : public TJWLoader {
 public:
  // Runs the base constructor; the command comes from Init (CreateCommand).
  TJWSimpleLoader();
  ~TJWSimpleLoader() override;
  // Builds a loader of class T and creates its command.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> loader(new T(std::forward<Args>(args)...));
    loader->Init();
    return loader;
  }
  virtual void Init();

  void DoPrepare() override;
  void DoPutColumnData(int column, int row, const Variant& value) override;
  bool IsPutColumnDataAllowed() override;
  void Reset() override;
  void Flush() override;
  void Finish() override;
  void PutColumnData(int column, int row, const Variant& value) override;
  virtual std::unique_ptr<TJWCommand> CreateCommand() = 0;
  virtual void ExecuteBatch();

  TJWCommand* GetCommand() const { return Command.get(); }

 protected:
  void ReleaseValues();
  std::unique_ptr<TJWCommand> Command;
  // The loader's references to the shared objects of the pending row.
  std::vector<RefPtr<TSharedObject>> HeldObjects;
};
