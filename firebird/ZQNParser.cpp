// The Firebird SQL dialect: keyword table, clause order, lexer and
// identifier rules.
#include "firebird/ZQNParser.h"

#include "rtl/Exceptions.h"

namespace {

// Everything the dialect shares sits in one object, so Initialize can publish it with a single
// move and Finalize can free it with a single reset.
struct TFirebirdTables {
  TLexemList Keywords;
  TClauseList Clauses;
  std::unique_ptr<TZQNSQLInfo> SharedInfo;
};

std::unique_ptr<TFirebirdTables> Tables;

// Use before Initialize or after Finalize ends in an assertion error rather than a null
// dereference; both list accessors and SharedSQLInfo come through here.
TFirebirdTables& RequireTables() {
  if (!Tables) AssertionFailed("Firebird lexeme tables are not initialised");
  return *Tables;
}

std::unique_ptr<TSQLInfo> CreateZQNSQLInfo(const TParserClass* parserClass) {
  return std::make_unique<TZQNSQLInfo>(parserClass);
}

}  // namespace

const TParserClass& TZQNParser::Class() {
  static const TParserClass cls{"TZQNParser", &CreateParserOf<TZQNParser>};
  return cls;
}

TLexemList* TZQNParser::FirebirdKeywordLexems() { return &RequireTables().Keywords; }
TClauseList* TZQNParser::FirebirdClauseList() { return &RequireTables().Clauses; }

void TZQNParser::InitParser() {
  // The base set-up runs first, so that the tables and comment marks set below have the last word.
  TSQLParser::InitParser();
  SetKeywordLexems(FirebirdKeywordLexems());
  SetClauseList(FirebirdClauseList());
  BlockCommentStart = "/*";
  BlockCommentEnd = "*/";
}

const TSQLInfoClass& TZQNSQLInfo::Class() {
  static const TSQLInfoClass cls{"TZQNSQLInfo", &CreateZQNSQLInfo};
  return cls;
}

namespace ZQNParser {

TZQNSQLInfo& SharedSQLInfo() { return *RequireTables().SharedInfo; }

void Initialize() {
  // A second call keeps the published tables, and with them the pointers already handed out.
  if (Tables) return;
  // Built in a local and published last: an exception on the way leaves Tables empty, and a later
  // call can start afresh.
  auto tables = std::make_unique<TFirebirdTables>();
  TLexemList& keywords = tables->Keywords;
  TLexemList& core = *TSQLParser::SQLKeywordLexems();
  // The core's keywords are copied in, so one look-up table answers for both; the core table must
  // be filled before this runs.
  for (int i = 0; i < core.GetCount(); ++i) keywords.Add(core.GetKey(i), core.GetValue(i));
  JWParser::FillLexemList(keywords, {{"ALTER", lxALTER},         {"AUTODDL", lxAUTODDL},
                                     {"BATCH", lxBATCH},         {"BLOCK", lxBLOCK},
                                     {"CONNECT", lxCONNECT},     {"CREATE", lxCREATE},
                                     {"DATABASE", lxDATABASE},   {"DECLARE", lxDECLARE},
                                     {"DIALECT", lxDIALECT},     {"DROP", lxDROP},
                                     {"FUNCTION", lxFUNCTION},   {"GENERATOR", lxGENERATOR},
                                     {"GRANT", lxGRANT},         {"NAMES", lxNAMES},
                                     {"PLAN", lxPLAN},           {"PROCEDURE", lxPROCEDURE},
                                     {"RECONNECT", lxRECONNECT}, {"RETAIN", lxRETAIN},
                                     {"REVOKE", lxREVOKE},       {"ROWS", lxROWS},
                                     {"SCHEMA", lxSCHEMA},       {"SQL", lxSQL},
                                     {"START", lxSTART},         {"TERM", lxTERM},
                                     {"TRIGGER", lxTRIGGER},     {"TYPE", lxTYPE},
                                     {"FIRST", lxFIRST}});
  // The order of the codes is the clause order: PLAN stands before ORDER, and ROWS after it.
  for (int code : {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxPLAN, lxORDER, lxROWS, lxFOR}) tables->Clauses.Add(code);
  tables->SharedInfo = std::make_unique<TZQNSQLInfo>(&TZQNParser::Class());
  Tables = std::move(tables);
}

// Pointers and references got from the accessors dangle from here on.
void Finalize() { Tables.reset(); }

}  // namespace ZQNParser
