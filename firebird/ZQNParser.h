// The Firebird SQL dialect: its lexer (TZQNParser: the core's SQL lexer
// with Firebird's statement keywords and clause order) and its identifier
// rules (TZQNSQLInfo: unquoted identifiers are upper case, statements with
// RETURNING are told apart).
//
// Guarantees: the Firebird keyword table and clause list are built once by
// the module's start-up and only read afterwards, so lexers on any thread
// share them; the one shared TZQNSQLInfo exists from start-up to shut-down.
#pragma once

#include <memory>

#include "access/JWParser.h"
#include "access/JWSQLInfo.h"

// Firebird keyword codes (DECLARE reuses a free code of the core range).
constexpr int lxDECLARE = 107;
constexpr int lxALTER = 1000;
constexpr int lxAUTODDL = 1001;
constexpr int lxBATCH = 1002;
constexpr int lxBLOCK = 1003;
constexpr int lxCONNECT = 1004;
constexpr int lxCREATE = 1005;
constexpr int lxDATABASE = 1006;
constexpr int lxDIALECT = 1007;
constexpr int lxDROP = 1008;
constexpr int lxFUNCTION = 1009;
constexpr int lxGENERATOR = 1010;
constexpr int lxGRANT = 1011;
constexpr int lxNAMES = 1012;
constexpr int lxPLAN = 1013;
constexpr int lxPROCEDURE = 1014;
constexpr int lxRECONNECT = 1015;
constexpr int lxRETAIN = 1016;
constexpr int lxREVOKE = 1017;
constexpr int lxROWS = 1018;
constexpr int lxSCHEMA = 1019;
constexpr int lxSQL = 1020;
constexpr int lxSTART = 1021;
constexpr int lxTERM = 1022;
constexpr int lxTRIGGER = 1023;
constexpr int lxTYPE = 1024;
constexpr int lxFIRST = 1025;

class TZQNParser : public TSQLParser {
 public:
  using TSQLParser::TSQLParser;
  static const TParserClass& Class();

  // The core's set-up, then the Firebird keywords and clause order.
  void InitParser() override;

  static TLexemList* FirebirdKeywordLexems();
  static TClauseList* FirebirdClauseList();
};

class TZQNSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  static const TSQLInfoClass& Class();

  TIdentCase IdentCase() const override { return icUpper; }
  bool DetectReturningSQLType() const override { return true; }
};

namespace ZQNParser {

// The shared Firebird dialect object (with the Firebird lexer class).
TZQNSQLInfo& SharedSQLInfo();

// Start-up: builds the keyword table and the clause list, then the shared
// dialect object; shut-down frees them.
void Initialize();
void Finalize();

}  // namespace ZQNParser
