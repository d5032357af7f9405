// The rules of an SQL dialect that the provider-neutral code needs.
//
// TSQLInfo answers the identifier quote characters, the letter case of
// unquoted identifiers and the parameter prefix, and builds on them the
// quoting, unquoting, normalising and splitting of (dotted) object names.
// Dialects (the Firebird layer) derive from it and override the virtual
// answers. One shared neutral instance, DefaultSQLInfo(), serves code that
// has no connection; it exists from module start-up to shut-down.
//
// Guarantees: a name produced by Quote / QuoteName is always one well-formed
// quoted identifier: every right-quote character inside it is doubled, and a
// name is taken as "already quoted" only when it is such a well-formed
// identifier. Unquote reverses Quote exactly. So no name, however crafted,
// can end the identifier early and change the SQL it is written into.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/JWParser.h"
#include "rtl/Object.h"

enum TIdentCase { icUpper, icLower, icMixed, icMixedCaseSensitive };

// The parts of an object name, rightmost first (Extra always stays empty).
struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string Extra;
};

class TSQLInfo;
class TJWTablesInfo;
class TJWColumnsInfo;

// Class reference of a dialect: Create builds one with a lexer class.
struct TSQLInfoClass {
  const char* ClassName;
  std::unique_ptr<TSQLInfo> (*Create)(const TParserClass* parserClass);
};

class TSQLInfo : public TObject {
 public:
  explicit TSQLInfo(const TParserClass* parserClass) : ParserClass(parserClass) {}
  ~TSQLInfo() override = default;
  static const TSQLInfoClass& Class();

  // The lexer class of the operations that read SQL text; null in the
  // shared default instance.
  const TParserClass* ParserClass;

  // Hooks of the SELECT readers (called after a column or a table name).
  virtual void ProcessLexem(TParser& lexer, int& code, std::string& lexem);
  virtual bool FirstCharQuotesNeed(char ch, TIdentCase identCase) const;
  virtual bool NextCharQuotesNeed(char ch, TIdentCase identCase) const;
  // AS may stand between a table name and its alias.
  virtual bool TableAliasAsAllowed() const { return true; }
  virtual bool SkipOnlyKeyword() const { return false; }
  virtual void ProcessTableName(TParser& lexer, int& code, std::string& lexem, const std::string& tableName);

  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char ParamPrefix() const { return ':'; }
  virtual bool IsCursorSQLType(int code) const;
  virtual bool DetectReturningSQLType() const { return false; }

  // The name unchanged when it is already a well-formed quoted identifier
  // (judged by this dialect's quote characters); else left + the name with
  // every `right` character doubled + right.
  virtual std::string Quote(const std::string& name, char left, char right) const;
  // The identifier inside the quotes, doubled right quotes made single, when
  // the name is quoted; else the name unchanged.
  virtual std::string Unquote(const std::string& name) const;
  // Longer than one character, begins with LeftQuote, ends with RightQuote
  // and every RightQuote between them is doubled.
  virtual bool IsQuoted(const std::string& name) const;
  virtual bool QuotesNeeded(const std::string& name) const;
  virtual std::string NormalizeName(const std::string& name, bool quoteNames = false, bool unQuote = false) const;
  virtual std::string NormalizeNameEx(const std::string& name, char left, char right, bool quoteNames,
                                      bool unQuote) const;
  virtual void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const;
  virtual std::string NamesToList(const std::vector<std::string>& names, bool normalize,
                                  const std::string& separator = ",") const;
  // Splits text at ',' and ';' outside quoted identifiers; pieces trimmed,
  // normalised (case, unquoted) when asked, empty ones dropped.
  virtual void NamesFromList(const std::string& text, std::vector<std::string>& names, bool normalize) const;

  // The tables of a SELECT (name and alias, normalised) added to tablesInfo,
  // which stays in update mode while the text is read. Needs a lexer class.
  virtual void ParseTablesInfo(const std::string& sql, TJWTablesInfo& tablesInfo);
  // The select-list columns of a SELECT appended to columnsInfo. Needs a
  // lexer class.
  virtual void ParseColumnsInfo(const std::string& sql, TJWColumnsInfo& columnsInfo);

  std::string QuoteName(const std::string& name) const { return Quote(name, LeftQuote(), RightQuote()); }
  std::string QuoteIfNeeded(const std::string& name) const {
    return QuotesNeeded(name) ? QuoteName(name) : name;
  }
  // A string literal: "'" + text with every "'" doubled + "'".
  static std::string QuoteString(const std::string& text);

 protected:
  // Index of the '.' that ends the first part of a dotted name, or npos.
  std::size_t FindNameSeparator(const std::string& name, char left, char right) const;
  std::string NormalizePart(const std::string& part, char left, char right, bool quoteNames, bool unQuote) const;
};

// The shared neutral dialect (start-up creates it with no lexer class).
TSQLInfo& DefaultSQLInfo();

namespace JWSQLInfo {
void Initialize();
void Finalize();
}  // namespace JWSQLInfo
