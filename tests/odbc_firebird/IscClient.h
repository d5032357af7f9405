// The Firebird client library's own interface (the isc_ functions of
// libfbclient, called straight, no ODBC and no code of the driver in
// between), for tests that check the driver's values against what the
// client library reads and writes.
//
//   IscClient::CreateDatabase(path, "WIN1252");      // default character set
//   IscClient::TIscConnection c(path, "UTF8");       // attachment's character set
//   c.Execute("CREATE TABLE T (ID INTEGER, V VARCHAR(10))");
//   c.Insert("INSERT INTO T VALUES (?, ?)", {IscClient::TIscValue::OfExact(1, 0), IscClient::TIscValue::OfText("x")});
//   auto rows = c.Query("SELECT ID, V FROM T ORDER BY ID");
//
// Every statement runs in a transaction of its own, committed at once.
// Text travels as the attachment's bytes; text blobs as the server hands
// them to that attachment. Failures throw std::runtime_error with the
// client library's message; SQL errors carry their SQLSTATE first.
// The implementation (IscClient.cpp) is the only file that includes the
// client's header, whose type codes collide with the ODBC headers' names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace IscClient {

// The kinds of value the client library hands out, one per family of
// Firebird types.
enum class TIscKind { Null, Exact, Float, Double, Date, Time, Stamp, Text, Blob, Bool };

// A value as the client library reads or writes it. Exact numbers are the
// scaled integer (value = Exact / 10^Scale) of SMALLINT, INTEGER, BIGINT,
// NUMERIC and DECIMAL; times carry 1/10,000 s; text and blobs their bytes.
struct TIscValue {
  TIscKind Kind = TIscKind::Null;
  int64_t Exact = 0;
  int Scale = 0;
  double Real = 0;  // FLOAT (exactly a float) and DOUBLE PRECISION
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Fraction = 0;
  std::string Bytes;
  bool Bool = false;

  static TIscValue OfNull() { return TIscValue(); }
  static TIscValue OfExact(int64_t scaled, int scale) {
    TIscValue v;
    v.Kind = TIscKind::Exact;
    v.Exact = scaled;
    v.Scale = scale;
    return v;
  }
  static TIscValue OfReal(TIscKind kind, double real) {
    TIscValue v;
    v.Kind = kind;
    v.Real = real;
    return v;
  }
  static TIscValue OfText(const std::string& bytes, TIscKind kind = TIscKind::Text) {
    TIscValue v;
    v.Kind = kind;
    v.Bytes = bytes;
    return v;
  }
  static TIscValue OfBool(bool b) {
    TIscValue v;
    v.Kind = TIscKind::Bool;
    v.Bool = b;
    return v;
  }
};

// Creates a dialect-3 database at path ("host/port:file") with the given
// default character set; drops it.
void CreateDatabase(const std::string& path, const std::string& user, const std::string& password,
                    const std::string& charset);
void DropDatabase(const std::string& path, const std::string& user, const std::string& password);

// One attachment with the given connection character set.
class TIscConnection {
 public:
  TIscConnection(const std::string& path, const std::string& user, const std::string& password,
                 const std::string& charset);
  ~TIscConnection();
  TIscConnection(const TIscConnection&) = delete;
  TIscConnection& operator=(const TIscConnection&) = delete;

  void Execute(const std::string& sql);
  // Runs each statement in one transaction, committed at the end; answers
  // each one's SQLSTATE ("" when it succeeded).
  std::vector<std::string> ExecuteEach(const std::vector<std::string>& statements);
  // Every row of a select, each column as the client library reads it.
  std::vector<std::vector<TIscValue>> Query(const std::string& sql);
  // Runs sql once per row of values, each row's values into its markers as
  // the client library takes a value of the marker's type, in one
  // transaction.
  void Insert(const std::string& sql, const std::vector<std::vector<TIscValue>>& rows);

 private:
  struct TState;
  TState* State;
};

}  // namespace IscClient
