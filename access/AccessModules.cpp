// Start-up entries of the data-access core, in order: the SQL lexeme tables
// first (the dialect rules and everything that lexes need them), then the
// shared neutral dialect object.
#include "access/AccessModules.h"

#include "access/JWParser.h"
#include "access/JWSQLInfo.h"

TModuleEntries AccessModules() {
  return {
      {"JWParser", &JWParser::InitializeLexemTables, &JWParser::FinalizeLexemTables},
      {"JWSQLInfo", &JWSQLInfo::Initialize, &JWSQLInfo::Finalize},
  };
}
