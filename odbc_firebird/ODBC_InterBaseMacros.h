// The escape processor of Firebird and InterBase connections: the ODBC
// escape grammar of TODBCMacros with Firebird SQL renderings. Scalar
// functions become Firebird functions or expressions, CONVERT becomes CAST
// (to SQL_BIT on a Firebird 3 server: the BOOLEAN of a comparison with 0),
// {d}, {t} and {ts} become casts, {guid} becomes CHAR_TO_UUID; a few
// renderings differ for InterBase servers (SUBSTR, STRLEN, VARCHAR(80)
// wrapping of string results) and servers before Firebird 3 (SECOND keeps
// the server's fraction, SQL_BIT is SMALLINT).
//
// Guarantees: every rendering of an expression that combines operators is
// parenthesised where a neighbouring operator could otherwise change its
// value; lengths are measured on values, never on the text of a column
// name; the fractional-second unit of TIMESTAMPDIFF counts billionths; the
// long-character size never divides by zero. Renderings raise only the
// run-time library's conversion error for a non-numeric argument that must
// be read as an integer (REPEAT of a literal, SUBSTRING on InterBase).
// The SQL_CONVERT_* answers of SQLGetInfo are read off the same CONVERT
// renderings, so they name exactly the targets the escape casts to.
//
// Wiring (the Firebird statement class):
//
//   std::unique_ptr<IODBCEscapeProcessor> CreateEscapeProcessor() override {
//     return TODBCCustomInterBaseMacros::Create(gdsConnection);
//   }
//
// where gdsConnection is the attached TGDSConnection of the statement's
// connection handle. Create reads the server kind and the bytes per
// character of the connection character set once; a statement lives within
// one attachment, so the processor never needs refreshing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "odbc_firebird/ODBC_Macros.h"

class TGDSConnection;

// What the renderings depend on.
struct TInterBaseMacrosOptions {
  // True for a Firebird server, false for an InterBase server.
  bool FirebirdServer = true;
  // A Firebird 3 or later server: BOOLEAN values and the built-in FLOOR.
  bool Firebird3 = true;
  // Bytes per character of the connection character set (0 counts as 1).
  int CharLength = 1;
};

class TODBCCustomInterBaseMacros : public TODBCMacros {
 public:
  TODBCCustomInterBaseMacros(const TParserClass& parserClass, const TInterBaseMacrosOptions& options);

  // The processor for statements of an attached connection: the Firebird
  // lexer, the server kind (IsFirebirdServer) and GetCharLength.
  static std::unique_ptr<TODBCCustomInterBaseMacros> Create(TGDSConnection& connection);

  const TInterBaseMacrosOptions& GetOptions() const { return Options; }

  // The SQLGetInfo answer of a SQL_CONVERT_* information type: the SQL_CVT_*
  // bit of every target {fn CONVERT(v, type)} turns a value of that type
  // into on such a server, read off the rendering ExpandConvert writes and
  // the server's casts between the kinds of values. False (value untouched)
  // for any other information type.
  static bool ConvertInfo(std::uint16_t infoType, const TInterBaseMacrosOptions& options, std::uint32_t& value);

 protected:
  void ExpandFunction(std::string& result, const std::string& name, const std::string& arguments) override;
  void ExpandConvert(std::string& result, const std::string& value, const std::string& type) override;
  void ExpandDate(std::string& result, TParser& lexer) override;
  void ExpandTime(std::string& result, TParser& lexer) override;
  void ExpandTimestamp(std::string& result, TParser& lexer) override;
  void ExpandGuid(std::string& result, TParser& lexer) override;

 private:
  // On InterBase servers a string result is cast to VARCHAR(80).
  std::string Wrap(const std::string& text) const;
  // The length function of a string value on this server.
  std::string LengthOf(const std::string& value) const;
  std::string RepeatForm(const std::string& value, const std::string& count) const;
  std::string InsertForm(const std::vector<std::string>& a) const;
  std::string SubstringForm(const std::vector<std::string>& a, const std::string& arguments) const;
  static std::string TimestampDiffForm(const std::vector<std::string>& a, const std::string& arguments);

  TInterBaseMacrosOptions Options;
};
