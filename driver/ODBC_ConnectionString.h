// The driver's own connection-string keys and the rules of ODBC connection
// strings.
//
// TODBCConnectionStringBuilder registers the keys every ODBC connection
// understands (DRIVER, DSN, FILEDSN, SAVEFILE, Description, the metadata and
// regional switches, String Types, ODBC Behavior, ConfigLibrary); the server
// keys come from the provider's builder attached as the extended builder. On
// top of the data-access builder it adds brace quoting ({value}, "}}" for a
// closing brace; a ";" inside braces belongs to the value), drops keys that
// no builder knows instead of failing (UnknownKeySeen tells the caller), and
// writes and reads password-like keys in the "protected" form.
//
// The protected form ("$" payload "$A"|"$W" check "$") is an obfuscation
// with a fixed, keyless, reversible scrambling: anyone holding the text can
// recover the value. It keeps passwords from being readable at a glance in
// odbc.ini or an output connection string, nothing more. Failures about a
// protected key never carry its value in their message.
//
// SplitConnectionString separates the routing keys DRIVER, DSN, FILEDSN and
// SAVEFILE from the rest of an input string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWConnectionString.h"
#include "driver/ODBC_Types.h"
#include "rtl/EnumNames.h"

// The value names of the "String Types" key.
template <>
struct TEnumNames<TStringTypesMode> {
  static constexpr const char* Names[] = {"stmDefault", "stmAnsi", "stmUnicode"};
};

// Property codes of the ODBC connection (the connection keeps them itself).
namespace ODBCProp {
constexpr int QueryTimeout = 89;
constexpr int Driver = 10001;
constexpr int DSN = 10002;
constexpr int FileDSN = 10003;
constexpr int SaveFile = 10004;
constexpr int Option10005 = 10005;
constexpr int Description = 10006;
constexpr int ReadOnly = 10007;
constexpr int AllowNullStringsInMetadata = 10009;
constexpr int EmptyStringsAsNullInMetadata = 10010;
constexpr int Option10011 = 10011;
constexpr int RegionalNumberSettings = 10012;
constexpr int RegionalDateTimeSettings = 10013;
constexpr int PrefetchRows = 10015;
constexpr int StringTypes = 10018;
constexpr int ODBCBehavior = 10019;
constexpr int ConfigLibrary = 10020;
}  // namespace ODBCProp

class TODBCConnectionStringBuilder : public TJWConnectionStringBuilder {
 public:
  // Create: installs the protected-value hooks; every flag false.
  TODBCConnectionStringBuilder(TGetPropFunc getProp, TSetPropFunc setProp, TGetDefaultFunc getDefault = nullptr);

  // The builder as a connection creates it: keys registered and protected
  // values decoded when read (ProtectValues true).
  template <class T>
  static std::unique_ptr<T> CreateWithDefaults(TGetPropFunc getProp, TSetPropFunc setProp,
                                               TGetDefaultFunc getDefault = nullptr) {
    std::unique_ptr<T> builder = New<T>(std::move(getProp), std::move(setProp), std::move(getDefault));
    builder->ProtectValues = true;
    return builder;
  }
  // Class reference whose Create is CreateWithDefaults.
  static const TConnectionStringBuilderClass& Class();

  // ---- Overridden steps of the base builder ----
  // Notes unknown keys and completeness; a refused value of a protected key
  // fails with a message that leaves the value out.
  void ParseConnectionString(const std::string& value) override;
  // Braces: more than one character, "{" first and "}" last; else the base
  // rule (double quotes).
  bool IsQuotedValue(const std::string& text) const override;
  // The base set plus "{" and "}".
  std::string GetSpecialChars() const override;
  // Drops every pair no builder of the chain took, noting it.
  bool SkipParam(const std::string& name, const std::string& value) override;
  // Braces: the inner text trimmed of blanks and control characters, "}}"
  // read as "}"; else the base rule.
  std::string UnquoteValue(const std::string& text, bool& wasQuoted) const override;
  // An enumeration text that names none of its values fails instead of
  // falling back to the default.
  Variant ConvertStrToVariant(const TConnectionStringParam& param, const std::string& text) override;

  // True when none of GetRequiredKeys holds a value (so always true
  // when the class requires none).
  virtual bool IsIncomplete();
  // Names of the keys a complete connection string must set; none here.
  virtual std::vector<std::string> GetRequiredKeys() const { return {}; }

  // ---- Protected values ----
  // Property codes whose values are written in the protected form.
  static bool IsProtectedKey(int propCode);
  // Text-to-value step: the decoded value of a protected text of a protected
  // key while ProtectValues is set; otherwise the text itself.
  std::string StrToValueHook(int propCode, const std::string& text) const;
  // Value-to-text step: protected keys' non-empty values in the protected
  // form (an already protected text unchanged); other keys unchanged.
  std::string ValueToStrHook(int propCode, const std::string& text) const;
  // The plain value of a protected text; empty when the text is not in the
  // protected form or its check does not match.
  static std::string DecodeProtectedValue(const std::string& text);
  // The protected text of a plain value.
  static std::string EncodeProtectedValue(const std::string& value);

  bool UnknownKeySeen = false;
  bool Complete = false;
  bool ProtectValues = false;

 protected:
  void InitParams() override;
  // The connection-string lexer that also reads a braced value as one
  // lexeme.
  std::unique_ptr<TParser> CreateParser(const std::string& text) const override;
};

// The Create of a class reference for an ODBC builder class T (T's keys
// registered, ProtectValues set).
template <class T>
std::unique_ptr<TConnectionStringBuilder> CreateODBCBuilderOf(const TGetPropFunc& getProp, const TSetPropFunc& setProp,
                                                              const TGetDefaultFunc& getDefault) {
  return TODBCConnectionStringBuilder::CreateWithDefaults<T>(getProp, setProp, getDefault);
}

// The lexer of ODBC connection strings: a "{" that opens a value and whose
// matching "}" ("}}" inside stands for one brace) ends it is read as one
// string lexeme.
class TODBCConnectionStringParser : public TConnectionStringParser {
 public:
  using TConnectionStringParser::TConnectionStringParser;
  static const TParserClass& Class();
  int GetNext(std::string& text) override;
  bool IsStringQuote(char ch) const override;

 protected:
  void SkipToChar(char ch) override;

 private:
  // The position of the brace that closes a braced value whose text starts
  // at position; past the end when there is none.
  int FindClosingBrace(int position) const;

  int LastSignificant = LexBlank;  // code of the last lexeme that was not a blank
};

namespace ODBC_ConnectionString {

// The routing keys of an input string and the rest of it.
struct TSplitConnectionString {
  std::string Driver;
  std::string DSN;
  std::string FileDSN;
  std::string SaveFile;
  std::string Rest;
};

// Splits input with the builder's lexer (names compared in upper case):
// DRIVER is returned and kept in the rest; DSN, FILEDSN and SAVEFILE are
// returned and removed; other pairs with an empty value are removed, braced
// values lose their braces; the rest is written with the builder's quoting.
void SplitConnectionString(TConnectionStringBuilder& builder, const std::string& input, std::string& driver,
                           std::string& dsn, std::string& fileDsn, std::string& saveFile, std::string& rest);
TSplitConnectionString SplitConnectionString(TConnectionStringBuilder& builder, const std::string& input);

}  // namespace ODBC_ConnectionString
