// A test dialect with its own keyword table and clause order (PLAN between
// UNION and ORDER, ROWS and FOR after ORDER), built the way a provider layer
// derives its SQL lexer from the core's.
#pragma once

#include "access/JWParser.h"

constexpr int lxTestPLAN = 1013;
constexpr int lxTestROWS = 1018;
constexpr int lxTestDECLARE = 107;

class TDialectParser : public TSQLParser {
 public:
  using TSQLParser::TSQLParser;
  static const TParserClass& Class() {
    static const TParserClass cls{"TDialectParser", &CreateParserOf<TDialectParser>};
    return cls;
  }
  void InitParser() override {
    TSQLParser::InitParser();
    SetKeywordLexems(&Keywords());
    SetClauseList(&Clauses());
  }

 private:
  static TLexemList& Keywords() {
    static TLexemList list;
    static const bool filled = [] {
      JWParser::FillLexemList(list, {{"SELECT", lxSELECT}, {"FROM", lxFROM}, {"WHERE", lxWHERE},
                                     {"ORDER", lxORDER}, {"BY", lxBY}, {"GROUP", lxGROUP}, {"UNION", lxUNION},
                                     {"FOR", lxFOR}, {"WITH", lxWITH}, {"PLAN", lxTestPLAN},
                                     {"ROWS", lxTestROWS}, {"DECLARE", lxTestDECLARE}});
      return true;
    }();
    (void)filled;
    return list;
  }
  static TClauseList& Clauses() {
    static TClauseList list{lxWHERE, lxGROUP, lxHAVING, lxUNION, lxTestPLAN, lxORDER, lxTestROWS, lxFOR};
    return list;
  }
};
