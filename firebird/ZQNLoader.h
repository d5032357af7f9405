// The Firebird bulk loader.
//
// TGDSLoader puts rows into one table through a parameterised
// "INSERT INTO" (or "UPDATE OR INSERT INTO") statement on a command of its
// own: the values of up to RowsPerStatement rows are collected in the
// parameters' value rows and sent as one parameter-array run (EXECUTE BLOCK
// on Firebird 2 and later; a row at a time on other servers).
//
// Guarantees: the caller's table name reaches SQL only as an identifier of
// the connection's dialect (quoted when it needs quoting, embedded quotes
// doubled), the column names likewise; values are always parameters. A row
// is sent only once it is complete (when the next row begins, or on Flush).
// An insert mode other than 0 and 1 is refused when it is set. A loader is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "access/JWLoader.h"

class TGDSCommand;
class TGDSConnection;

// Loader property codes of the Firebird layer.
namespace ZQNLoaderProps {
constexpr int prInsertMode = 1030;
constexpr int prRowsPerStatement = 1031;
}  // namespace ZQNLoaderProps

enum _TZQNInsertMode : std::uint8_t { _imInsert = 0, _imUpdateOrInsert = 1 };

class TGDSLoaderColumn : public TJWLoaderColumn {
 public:
  static const TJWLoaderColumnClass& Class();
};

class TGDSLoader : public TJWLoader {
 public:
  TGDSLoader();
  ~TGDSLoader() override;

  static const TJWLoaderClass& Class();

  void SetConnection(TJWConnection* value) override;
  bool IsPutColumnDataAllowed() override { return !SQL.empty(); }
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  const TJWLoaderColumnClass& GetColumnClass() const override { return TGDSLoaderColumn::Class(); }
  void Prepare() override { PrepareRows(RowsPerStatement); }
  void PrepareRows(int rows) override;
  void Reset() override;
  void Flush() override;
  void Finish() override { Reset(); }
  void PutColumnData(int column, int row, const Variant& value) override;

  TGDSCommand& GetCommand() const { return *Command; }
  // The statement text up to ") VALUES (" ("" until prepared).
  const std::string& GetSQL() const { return SQL; }
  std::int32_t GetRowsInStatement() const { return RowsInStatement; }

 private:
  // Sends the filled rows not sent yet.
  void Send();

  TGDSConnection* GDSConnection = nullptr;
  std::unique_ptr<TGDSCommand> Command;
  std::string SQL;
  std::int32_t RowsInStatement = 1;
  _TZQNInsertMode InsertMode = _imInsert;
  std::int32_t RowsPerStatement = 50;
};
