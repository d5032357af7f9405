// The Firebird SQL generator: table, record-count, value and empty-result
// queries, row locks, inserts, parameter and object names.
#include "firebird/ZQNSQLGenerator.h"

#include "access/JWCommand.h"
#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "access/JWTablesInfo.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNParser.h"
#include "rtl/FormatSettings.h"

namespace {

// Blanks and control characters.
bool IsBlank(char ch) { return static_cast<unsigned char>(ch) <= ' '; }

// A Firebird lexer over text, comments skipped.
std::unique_ptr<TParser> Lexer(const std::string& text) {
  std::unique_ptr<TParser> lexer = TZQNParser::Class().Create(text);
  lexer->SkipComments = true;
  return lexer;
}

// Index of the last character of the lexeme just read.
std::size_t LastCharOfLexeme(const TParser& lexer) { return static_cast<std::size_t>(lexer.CurrPos() - 1); }

bool IsWordLexeme(const TParser& lexer, int code, const char* word) {
  if (code == LexString || code == LexNumber || code == LexEnd || code == LexBlank) return false;
  return UpperCaseStr(lexer.Lexem()) == word;
}


// What the record count needs to know of a select list.
struct TSelectList {
  // DISTINCT, FIRST, SKIP or a parenthesised expression: the list decides
  // how many rows there are.
  bool KeepList = false;
  int Items = 1;
  // A "*" or "x.*" item: the number of columns is not known here.
  bool Star = false;
  // " (C1, ..., Cn)": names for the columns of a derived table (Firebird
  // refuses unnamed ones, such as COUNT(*) or an expression); empty when
  // a star item leaves their number open.
  std::string ColumnNames() const {
    if (Star) return std::string();
    std::string names = " (";
    for (int i = 1; i <= Items; ++i) names += (i > 1 ? ", C" : "C") + std::to_string(i);
    return names + ")";
  }
};

// Reads the select list after SELECT up to FROM at its own level (code
// ends as lxFROM, or LexEnd when there is none).
TSelectList ReadSelectList(TParser& lexer, int& code) {
  TSelectList list;
  code = lexer.GetNextCode();
  // Modifiers: DISTINCT / ALL, FIRST n, SKIP n.
  for (;;) {
    if (code == lxDISTINCT || code == lxALL) {
      list.KeepList = list.KeepList || code == lxDISTINCT;
    } else if (code == lxFIRST || IsWordLexeme(lexer, code, "SKIP")) {
      list.KeepList = true;
      code = lexer.GetNextCode();
      for (int depth = code == lxLeftBracket ? 1 : 0; depth > 0 && code != LexEnd;) {
        code = lexer.GetNextCode();
        if (code == lxLeftBracket) ++depth;
        if (code == lxRightBracket) --depth;
      }
      if (code == LexEnd) return list;
    } else {
      break;
    }
    code = lexer.GetNextCode();
  }
  int depth = 0;
  int previous = lxComma;  // as at the start of an item
  for (; code != LexEnd; previous = code, code = lexer.GetNextCode()) {
    if (code == lxLeftBracket) {
      list.KeepList = true;
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
    } else if (depth == 0) {
      if (code == lxFROM) return list;
      if (code == lxComma) ++list.Items;
      if (code == lxStar && (previous == lxComma || previous == lxDot)) list.Star = true;
    }
  }
  return list;
}
}  // namespace

TCustomZQNSQLGenerator::TCustomZQNSQLGenerator(const TSQLGeneratorServiceClass& serviceClass)
    : TRNSQLGenerator(serviceClass) {}

std::unique_ptr<TSQLGenerator> TCustomZQNSQLGenerator::Clone() {
  auto copy = std::make_unique<TCustomZQNSQLGenerator>(GetServiceClass());
  copy->SetRecordSet(GetRecordSet());
  return copy;
}

int TCustomZQNSQLGenerator::ParamNameToIndex(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "ZQN$") != 0) return -1;
  int value = 0;
  return TryStrToInt(name.substr(4), value) ? value : -1;
}

// ---- Server facts ----

TGDSConnection* TCustomZQNSQLGenerator::GDSConnection() const {
  return dynamic_cast<TGDSConnection*>(GetConnection());
}

bool TCustomZQNSQLGenerator::IsFirebird() const {
  TGDSConnection* c = GDSConnection();
  return c == nullptr || !c->GetConnected() || c->IsFirebirdServer();
}

int TCustomZQNSQLGenerator::MajorVersion() const {
  TGDSConnection* c = GDSConnection();
  return c == nullptr || !c->GetConnected() ? 3 : c->GetMajorServerVersion();
}

int TCustomZQNSQLGenerator::MinorVersion() const {
  TGDSConnection* c = GDSConnection();
  return c == nullptr || !c->GetConnected() ? 0 : c->GetMinorServerVersion();
}

int TCustomZQNSQLGenerator::SQLDialect() const {
  TGDSConnection* c = GDSConnection();
  return c != nullptr ? c->GetSQLDialect() : 1;
}

// ---- Names ----

std::string TCustomZQNSQLGenerator::NormalizeObjectName(const std::string& objectName) const {
  if (SQLDialect() == 3) return ZQNParser::SharedSQLInfo().NormalizeName(objectName, GetQuoteNames());
  std::size_t from = 0;
  std::size_t to = objectName.size();
  while (from < to && IsBlank(objectName[from])) ++from;
  while (to > from && IsBlank(objectName[to - 1])) --to;
  std::string name = objectName.substr(from, to - from);
  // Letters inside a quoted identifier ("..." with doubled quotes) keep
  // their case: folding them would name another object.
  bool quoted = false;
  for (char& ch : name) {
    if (ch == '"')
      quoted = !quoted;
    else if (!quoted && ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 'a' + 'A');
  }
  return name;
}

// ---- Record-set queries ----

void TCustomZQNSQLGenerator::GenerateTableSQL(std::string& sql, const std::string& tableName,
                                              const std::string& orderFields) {
  sql = "SELECT * FROM " + NormalizeObjectName(tableName) + "\r";
  if (!TrimStr(orderFields).empty()) {
    sql += "ORDER BY ";
    std::string item;
    for (char ch : orderFields) {
      if (ch == ';' || ch == ',') {
        sql += item + ",";
        item.clear();
      } else {
        item += ch;
      }
    }
    sql += item;
  }
  sql += "\r";
}

void TCustomZQNSQLGenerator::GenerateSelectValues(std::string& sql, const std::string& text) {
  sql = "SELECT " + text + " FROM RDB$DATABASE";
}

bool TCustomZQNSQLGenerator::PlanHasOrder(const std::string& sql) const {
  std::unique_ptr<TParser> lexer = Lexer(sql);
  for (int code = lexer->GetNextCode(); code != LexEnd && code != lxSemicolon; code = lexer->GetNextCode()) {
    if (code != lxPLAN) continue;
    lexer->GetNextCode();
    int depth = 1;
    for (int c = lexer->GetNextCode(); c != LexEnd; c = lexer->GetNextCode()) {
      if (c == lxORDER) return true;
      if (c == lxSemicolon) return false;
      if (c == lxLeftBracket) ++depth;
      if (c == lxRightBracket && --depth == 0) break;
    }
  }
  return false;
}

void TCustomZQNSQLGenerator::GenerateRecCountSQL(std::string& sql, bool useFinalSQL) {
  Clear();
  sql.clear();
  std::string text = useFinalSQL ? Service->GetFinalSQL() : Service->GetSQL();
  // Read as Firebird SQL even without a command: its ROWS ends the ORDER BY.
  if (!PlanHasOrder(text)) text = JWParser::SetOrderBy(text, "", TZQNParser::Class());
  std::unique_ptr<TParser> lexer = Lexer(text);
  int depth = 0;
  int code = lexer->GetNextCode();
  for (; code != LexEnd; code = lexer->GetNextCode()) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket) --depth;
    if (depth == 0 && (code == lxWITH || code == lxSELECT)) break;
  }
  if (code == lxWITH) code = lexer->ToLexem(lxSELECT, true);
  if (code != lxSELECT) return;
  const std::size_t s = LastCharOfLexeme(*lexer);
  const TSelectList list = ReadSelectList(*lexer, code);
  if (code != lxFROM) return;
  const std::size_t f = LastCharOfLexeme(*lexer);
  std::size_t e = text.size();
  bool simple = !list.KeepList;
  for (code = lexer->GetNextCode(); code != LexEnd; code = lexer->GetNextCode()) {
    if (code == lxSemicolon) {
      e = LastCharOfLexeme(*lexer);
      break;
    }
    if (code == lxGROUP || code == lxORDER || code == lxUNION) simple = false;
  }
  const std::string head = text.substr(0, s + 1);
  if (IsFirebird() && MajorVersion() >= 2) {
    if (simple)
      sql = "SELECT COUNT(*) FROM (\r" + head + " 1 AS C " + text.substr(f - 4, e - (f - 4)) + "\r) q" + text.substr(e);
    else
      sql = head + " COUNT(*) FROM (SELECT " + text.substr(s + 1, e - (s + 1)) + ") q" + list.ColumnNames() +
            text.substr(e);
  } else {
    sql = head + " COUNT(*)" + text.substr(f - 4);
  }
  // The text is returned, not left in the head section: GenerateSQL puts
  // the returned text there itself, and would otherwise write it twice.
}

void TCustomZQNSQLGenerator::GenerateEmptyResultSQL(std::string& sql) {
  // The record set's query (as saved by the smart fetch), else the service's.
  std::string text = RecordSet ? RecordSet->GetSavedSQL() : std::string();
  if (text.empty()) text = Service->GetSQL();
  sql = text;
  std::unique_ptr<TParser> lexer = Lexer(text);
  int code = lexer->ToLexem(lxSELECT);
  if (code != lxSELECT) return;
  const std::size_t s = LastCharOfLexeme(*lexer);
  for (code = lexer->GetNextCode(); code != LexEnd && code != lxFIRST && code != lxFROM; code = lexer->GetNextCode()) {
  }
  if (code == LexEnd) return;
  if (code == lxFIRST) {
    const std::size_t afterFirst = static_cast<std::size_t>(lexer->CurrPos());
    code = lexer->GetNextCode();
    if (code == LexEnd) return;
    if (code == lxLeftBracket) {
      int depth = 1;
      while (depth > 0) {
        code = lexer->GetNextCode();
        if (code == LexEnd) return;
        if (code == lxLeftBracket) ++depth;
        if (code == lxRightBracket) --depth;
      }
    }
    const std::size_t argumentEnd = static_cast<std::size_t>(lexer->CurrPos());
    sql = text.substr(0, afterFirst + 1) + "0" + text.substr(argumentEnd);
    return;
  }
  if (IsFirebird())
    sql = text.substr(0, s + 1) + " FIRST 0" + text.substr(s + 1);
  else
    sql = text + " ROWS 0";
}

// ---- Row statements ----

bool TCustomZQNSQLGenerator::FieldIsNull(TJWFieldDesc* field, bool old) {
  return FieldIsNullInBuffers(field, old, RecordSet, Service->GetOldRecBuf(), Service->GetNewRecBuf());
}

bool TCustomZQNSQLGenerator::FieldModified(TJWFieldDesc* field) {
  if (field->DataType() == dtArray) {
    if (auto* array = dynamic_cast<TCustomZQNArray*>(Service->GetFieldObject(field, false)))
      return array->GetModified();
  }
  return TRNSQLGenerator::FieldModified(field);
}

void TCustomZQNSQLGenerator::GenerateInsertSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                               const TJWFieldDescList& dataFields, bool modifiedFieldsOnly,
                                               int index) {
  if (TJWCommand* update = Service->GetUpdateCommand())
    update->SetProp(ZQNCommandProps::prParsedSQLType, Variant(0));
  TRNSQLGenerator::GenerateInsertSQL(params, keyFields, dataFields, modifiedFieldsOnly, index);
  if (FieldsText.GetLength() > 0) return;
  // No column qualified (every one null and unchanged): an INSERT without
  // columns is no statement, so every column is written.
  Clear();
  params.Clear();
  TRNSQLGenerator::GenerateInsertSQL(params, keyFields, dataFields, false, index);
}

void TCustomZQNSQLGenerator::GenerateLockConditions(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                                    const TJWFieldDescList& dataFields) {
  TJWFieldDescList fields = dataFields;
  for (TJWFieldDesc* f : keyFields)
    if (f->ReadOnly) fields.push_back(f);
  GenerateConditions(params, ConditionText, _stUpdate, TJWFieldDescList(), fields, -1);
}

void TCustomZQNSQLGenerator::GenerateLockSQL(TRNParamsInfo& params, const TJWFieldDescList& keyFields,
                                             const TJWFieldDescList& dataFields, int index) {
  const std::string table = GetSQLInfo().NormalizeName(TableInfo->GetTableNameFull(), GetQuoteNames());
  const int major = MajorVersion();
  if (IsFirebird() && (major > 1 || (major == 1 && MinorVersion() > 4))) {
    HeaderText.Append("SELECT NULL FROM " + table + "\rWHERE\r");
    GenerateLockConditions(params, keyFields, dataFields);
    FooterText.Append("\rFOR UPDATE WITH LOCK");
    return;
  }
  // Older servers: the row's first column set to its own value locks it.
  if (dataFields.size() < 2) return;
  HeaderText.Append("UPDATE " + table + "\rSET\r  ");
  TJWFieldDesc* first = dataFields.front();
  FieldsText.Append(first->GetActualNameQuoted(GetSQLInfo(), GetQuoteNames()) + " = ");
  AddParam(params, FieldsText, first, _stLock, pdInput, index, false, true);
  MiddleText.Append("\rWHERE\r  ");
  GenerateLockConditions(params, keyFields, dataFields);
}
