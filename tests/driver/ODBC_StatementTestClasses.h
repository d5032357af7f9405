// Stand-ins for the statement-handle and SQL-rewriting tests: an escape
// processor that translates {d}, {t}, {ts} and {fn} in the manner of a
// provider's, a command and record set over no server whose execution
// blocks until it is broken off, an access-layer connection that hands out
// that record set, and an ODBC connection and statement built on them (the
// statement overrides what a Firebird statement overrides: bracket quoting,
// procedure-call text, parameter names, the LIKE escape clause).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "access/JWCommand.h"
#include "access/JWParser.h"
#include "access/JWRecordSet.h"
#include "base/QsTypes.h"
#include "driver/ODBC_Api.h"
#include "driver/ODBC_SQLRewrite.h"
#include "driver/ODBC_Statement.h"
#include "rtl/FormatSettings.h"
#include "rtl/Sync.h"
#include "tests/driver/ODBC_ConnectionTestClasses.h"

namespace StmtTest {

// ---- Escape processor ----

class TTestEscapes : public IODBCEscapeProcessor {
 public:
  // Starts just after the opening brace and leaves text empty for a kind it does not know. A date
  // or time kind turns into a keyword in front of the next token, so ts gives "TIMESTAMP " and
  // then that token. Nested escapes work because this method and ExpandTokens call each other on
  // the same lexer.
  void ExpandEscape(std::string& text, TParser& lexer) override {
    text.clear();
    // Stays on after the return, so a caller that needs blanks has to switch it off again, as
    // SplitArguments does.
    lexer.SkipBlanks = true;
    const int code = lexer.GetNextCode();
    if (code != LexIdent) return;
    const std::string kind = UpperCaseStr(lexer.Lexem());
    // The kind is already in upper case here, so FailOn only matches when it is given in upper
    // case, "TS" for example.
    if (FailOn == kind) throw Exception("Invalid escape sequence: " + kind);
    if (kind == "D" || kind == "T" || kind == "TS") {
      lexer.GetNextCode();
      text = (kind == "D" ? "DATE " : kind == "T" ? "TIME " : "TIMESTAMP ") + lexer.Lexem();
    } else if (kind == "FN") {
      std::string body;
      // This call also consumes the closing brace, which is why the branch returns without looking
      // for one. For {fn ucase(x)} the body is "ucase(x)"; its first five characters match and the
      // result is "UPPER(x)".
      ExpandTokens(body, lexer, false);
      if (UpperCaseStr(body.substr(0, 5)) == "UCASE") body = "UPPER" + body.substr(5);
      text = body;
      return;
    } else {
      return;
    }
    // Normally the token read here is the closing brace and the work is done. Any other token is
    // pushed back, and everything up to the brace is expanded and appended to the literal.
    if (lexer.GetNextCode() != LexEnd && lexer.Lexem() != "}") {
      lexer.Back();
      std::string rest;
      ExpandTokens(rest, lexer, false);
      text += rest;
    }
  }

  // Appends to text without clearing it and stops at the end of input or at a closing brace, which
  // is consumed but not copied. With nested set it also stops at a closing bracket that has no
  // opening one: from "a(b))c" it takes "a(b))", bracket included.
  void ExpandTokens(std::string& text, TParser& lexer, bool nested) override {
    int depth = 0;
    for (int code = lexer.GetNextCode(); code != LexEnd; code = lexer.GetNextCode()) {
      const std::string lexeme = lexer.Lexem();
      if (code == LexSymbol && lexeme == "}") return;
      if (code == LexSymbol && lexeme == "{") {
        std::string inner;
        ExpandEscape(inner, lexer);
        text += inner;
        continue;
      }
      if (code == lxLeftBracket) ++depth;
      text += lexeme;
      if (code == lxRightBracket && --depth < 0 && nested) return;
    }
  }

  // Splits a bracketed list at its outermost commas: "(a,f(b,c))" gives "a" and "f(b,c)". The
  // result is true only when the matching closing bracket is found. If a brace or the end of input
  // comes first it is false, and arguments already split off stay in the vector.
  bool SplitArguments(TParser& lexer, std::vector<std::string>& arguments) override {
    // Blanks must arrive as tokens so that they are kept inside the arguments; those before the
    // opening bracket are skipped by the loop below.
    lexer.SkipBlanks = false;
    int code = lexer.GetNextCode();
    while (code == LexBlank) code = lexer.GetNextCode();
    if (code != lxLeftBracket) return false;
    std::string current;
    bool any = false;
    int depth = 0;
    for (code = lexer.GetNextCode(); code != LexEnd; code = lexer.GetNextCode()) {
      const std::string lexeme = lexer.Lexem();
      if (code == LexSymbol && lexeme == "}") break;
      if (code == LexSymbol && lexeme == "{") {
        std::string inner;
        ExpandEscape(inner, lexer);
        // ExpandEscape has switched blank skipping on, which would drop the blanks in the rest of
        // this argument.
        lexer.SkipBlanks = false;
        current += inner;
        continue;
      }
      if (code == lxRightBracket && depth == 0) {
        // Tells an empty list from an empty last argument: "()" adds nothing, while "(a,)" adds
        // "a" and an empty text because a comma was seen.
        if (any || !TrimStr(current).empty()) arguments.push_back(current);
        lexer.SkipBlanks = true;
        return true;
      }
      if (code == lxComma && depth == 0) {
        arguments.push_back(current);
        current.clear();
        any = true;
        continue;
      }
      if (code == lxLeftBracket) ++depth;
      if (code == lxRightBracket) --depth;
      current += lexeme;
    }
    lexer.SkipBlanks = true;
    return false;
  }

  std::string FailOn;  // an escape kind whose translation raises
};

// ---- Access layer ----

struct TCommandProbe {
  TEvent Running;             // set while Execute waits
  std::atomic<int> Breaks{0};
  int FailBreak = 0;          // 1: EJWError, 2: another exception
  bool KeepTimeout = false;   // the command honours property 89
};

class TStubCommandClass : public TJWCommandClass {
 public:
  const TParserClass& GetParserClass() const override { return TSQLParser::Class(); }
};

// A command whose execution blocks until BreakExec.
class TStubCommand : public TJWCommand {
 public:
  explicit TStubCommand(TCommandProbe* probe) : Probe(probe) {}
  const TJWCommandClass& GetClass() const override {
    static const TStubCommandClass cls;
    return cls;
  }
  // Broken is reset before Running is signalled. In the other order, a break sent as soon as
  // Running is seen could be wiped out by the reset, and the wait would last to its limit. The
  // wait's result is ignored, so execution returns normally whether it was broken off or timed
  // out.
  void Execute() override {
    Broken.ResetEvent();
    Probe->Running.SetEvent();
    Broken.WaitFor(10000);
    Probe->Running.ResetEvent();
  }
  // Meant to be called from another thread while Execute waits, hence the atomic counter. The
  // attempt is counted before a failure is raised, and a failing break leaves Broken unset, so
  // Execute goes on waiting.
  void BreakExec() override {
    ++Probe->Breaks;
    if (Probe->FailBreak == 1) throw EJWError(335544794, "operation was cancelled");
    if (Probe->FailBreak == 2) throw Exception("cannot reach the server");
    Broken.SetEvent();
  }
  bool SetProp(int prop, const Variant& value) override {
    // The comma expression stores the value and then returns true; without KeepTimeout the
    // property goes to the base class like any other.
    if (prop == JWProps::prCommandValue89 && Probe->KeepTimeout) return Timeout = value.AsInteger(), true;
    return TJWCommand::SetProp(prop, value);
  }
  bool GetProp(int prop, Variant& value) override {
    if (prop == JWProps::prCommandValue89 && Probe->KeepTimeout) return value = Variant(Timeout), true;
    return TJWCommand::GetProp(prop, value);
  }

  // Not owned; the probe must outlive the command.
  TCommandProbe* Probe;
  TEvent Broken;
  std::int32_t Timeout = 0;
};

class TStubRecordSet : public TJWRecordSet {
 public:
  explicit TStubRecordSet(TCommandProbe* probe) : Probe(probe) {}
  // The command shares the record set's probe, so a test sees its execution without reaching the
  // command itself.
  void CreateCommand() override { SetCommand(std::make_unique<TStubCommand>(Probe)); }
  void BreakFetch() override {
    ++FetchBreaks;
    TJWRecordSet::BreakFetch();
  }
  bool GetFlatBuffers() const { return FlatBuffers; }
  TCommandProbe* Probe;
  int FetchBreaks = 0;
};

class TStubRecordSetClass : public TJWRecordSetClass {
 public:
  std::unique_ptr<TJWRecordSet> Create() const override { return TJWRecordSet::New<TStubRecordSet>(Probe); }
  // Has to be set before Create is called; the constructor of TStubAccessConnection does this.
  TCommandProbe* Probe = nullptr;
};

class TStubAccessConnection : public ConnTest::TLogConnection {
 public:
  TStubAccessConnection(ConnTest::TServerLog* log, TCommandProbe* probe) : TLogConnection(log) {
    RecordSets.Probe = probe;
  }
  const TJWRecordSetClass& GetRecordSetClass() override { return RecordSets; }
  TStubRecordSetClass RecordSets;
};

// ---- ODBC classes ----

// A statement with the Firebird statement's text choices.
class TTestStatement : public TODBCStatement {
 public:
  using TODBCStatement::TODBCStatement;
  bool ConvertBracketQuotes() override { return BracketQuotes; }
  // The caller owns the processor. Escapes is only a view of the latest one, for setting FailOn,
  // and is valid no longer than the caller keeps it.
  std::unique_ptr<IODBCEscapeProcessor> CreateEscapeProcessor() override {
    auto escapes = std::make_unique<TTestEscapes>();
    Escapes = escapes.get();
    return escapes;
  }
  // Only a call escape outside prepare is rewritten here; the rest goes to the base class. A
  // return value becomes one more "?" after the arguments. A list "(a)" for procedure P gives
  // "EXECUTE PROCEDURE P (a)", and an empty "()" is dropped, leaving just the name.
  void MakeProcedureCallSQL(std::string& text, const std::string& escapeText, bool inPrepare) override {
    if (!GetCallEscape().IsCall || inPrepare) return TODBCStatement::MakeProcedureCallSQL(text, escapeText, inPrepare);
    if (GetCallEscape().ReturnValue) Call.Arguments.push_back("?");
    std::string list;
    BuildParamList(list, false);
    if (list == "()") list.clear();
    text = "EXECUTE PROCEDURE " + GetCallEscape().Name + (list.empty() ? "" : " " + list);
  }
  void GetCallParamName(std::string& text, int number) override { text = "p" + std::to_string(number); }
  void GetLikeEscapeClause(std::string& text) override { text = ODBC_SQLRewrite::LikeBackslashEscapeClause; }
  bool UppercaseCatalogNames() override { return Uppercase; }
  std::string GetTableKeyColumns(const std::string& catalog, const std::string& schema,
                                 const std::string& table) override {
    // Records what was asked for, so catalog C, schema S and table T leave "C|S|T"; the answer is
    // the same for every table.
    KeyRequest = catalog + "|" + schema + "|" + table;
    return "ID;CODE";
  }
  // The cast is unchecked and relies on the connection handing out TStubRecordSet objects.
  TStubRecordSet& Stub() const { return static_cast<TStubRecordSet&>(GetRecordSet()); }

  bool BracketQuotes = true;
  bool Uppercase = false;
  TTestEscapes* Escapes = nullptr;
  std::string KeyRequest;
};

class TStmtODBCConnection : public ConnTest::TLogODBCConnection {
 public:
  using TLogODBCConnection::TLogODBCConnection;
  // Connections are created inside the ODBC calls, where a test cannot pass arguments, so the
  // probe is left here beforehand and picked up when the internal connection is made.
  static inline TCommandProbe* NextProbe = nullptr;
  std::unique_ptr<TJWConnection> CreateInternalConnection() override {
    // The log and the probe outlive the connection (the access-layer
    // connection logs its disconnect after this object's members are gone).
    Log = NextLog;
    Probe = NextProbe;
    return TJWConnection::New<TStubAccessConnection>(Log, Probe);
  }
  std::unique_ptr<TODBCStatementBase> CreateStatement() override {
    // Read at each allocation, so it affects only statements allocated after it is set. Such
    // statements are not TTestStatement objects, and the fixture's Statement() must not be used on
    // them.
    if (PlainStatements) return TODBCConnection::CreateStatement();
    return TODBCStatement::New<TTestStatement>(this);
  }
  bool IsAutoIPD() override { return AutoIPD; }
  std::string GetVarCharReplacement() override { return VarCharReplacement; }
  bool UseDefaultSchemaName() override { return DefaultSchema; }
  std::string GetCurrentSchema() override { return "SCH"; }

  TCommandProbe* Probe = nullptr;
  bool PlainStatements = false;
  bool AutoIPD = false;
  bool DefaultSchema = false;
  std::string VarCharReplacement;
};

class TStmtConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnectionBase> Create(TODBCEnvironment* owner) const override {
    return TODBCConnection::New<TStmtODBCConnection>(owner);
  }
};

// Head of the chain of factories: registering this class makes the driver create
// TStmtODBCConnection objects, which in turn create the test statements.
class TStmtEnvironmentClass : public TODBCEnvironmentClass {
 public:
  const TODBCConnectionClass& GetConnectionClass() const override { return Connections; }
  const TODBCDriverInfo& GetDriverInfoClass() const override { return Info; }
  std::string DbmsName() const override { return "Firebird"; }
  TStmtConnectionClass Connections;
  ConnTest::TTestDriverInfo Info;
};

// An environment of the stand-in classes with one connected connection and
// one statement.
class StatementFixture : public ::testing::Test {
 protected:
  // The registered driver is saved before it is replaced, and the probe and log are in place
  // before connecting, which reads them.
  void SetUp() override {
    Saved = ODBC_Common::EnvironmentClass();
    ODBC_Common::RegisterDriver(Classes);
    TStmtODBCConnection::NextProbe = &Probe;
    TStmtODBCConnection::NextLog = &Log;
    ASSERT_EQ(ODBC_Api::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &Env), SQL_SUCCESS);
    // ODBC requires the version to be set before a connection handle is allocated. It is an
    // integer attribute, so the value itself travels in the pointer argument.
    ODBC_Api::SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(ODBC_Api::SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
    // A writable array, because SQLDriverConnect takes a non-const string.
    char text[] = "DRIVER=Brelix;Database=db;UID=u;PWD=p";
    ASSERT_TRUE(SQL_SUCCEEDED(ODBC_Api::SQLDriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR*>(text), SQL_NTS,
                                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(ODBC_Api::SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  // Also runs after a failed assertion in SetUp, so Env may still be null. The environment is
  // freed while the classes, probe and log it uses exist; then the static pointers are cleared and
  // the earlier driver is registered again.
  void TearDown() override {
    if (Env != nullptr) ODBC_Api::SQLFreeHandle(SQL_HANDLE_ENV, Env);
    TStmtODBCConnection::NextProbe = nullptr;
    TStmtODBCConnection::NextLog = nullptr;
    if (Saved != nullptr)
      ODBC_Common::RegisterDriver(*Saved);
    else
      ODBC_Common::UnregisterDriver();
  }

  // A handle is a void pointer, so it is turned into the common base first and downcast from
  // there; a direct cast to a derived class would skip any pointer adjustment.
  static TODBCObject* Object(SQLHANDLE handle) { return static_cast<TODBCObject*>(handle); }
  TTestStatement& Statement(SQLHSTMT handle = nullptr) {
    return *static_cast<TTestStatement*>(Object(handle != nullptr ? handle : Stmt));
  }
  TStmtODBCConnection& Connection() { return *static_cast<TStmtODBCConnection*>(Object(Dbc)); }
  // The SQLSTATE of diagnostic record n, "none" without one.
  static std::string State(SQLHANDLE handle, SQLSMALLINT type = SQL_HANDLE_STMT, SQLSMALLINT n = 1) {
    // Five characters of SQLSTATE and the terminating zero.
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLSMALLINT length = 0;
    if (ODBC_Api::SQLGetDiagRec(type, handle, n, state, nullptr, message, sizeof message, &length) != SQL_SUCCESS)
      return "none";
    return reinterpret_cast<char*>(state);
  }
  static std::string Message(SQLHANDLE handle, SQLSMALLINT type = SQL_HANDLE_STMT) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLSMALLINT length = 0;
    // The return code is not checked; the zeroed buffer yields an empty text if nothing is written
    // to it.
    ODBC_Api::SQLGetDiagRec(type, handle, 1, state, nullptr, message, sizeof message, &length);
    return reinterpret_cast<char*>(message);
  }

  // The driver registration and the static pointers refer to members of this object, so they must
  // be undone before it is destroyed. GoogleTest builds a new fixture for each test, so counters
  // start at zero.
  TStmtEnvironmentClass Classes;
  const TODBCEnvironmentClass* Saved = nullptr;
  TCommandProbe Probe;
  ConnTest::TServerLog Log;
  SQLHENV Env = nullptr;
  SQLHDBC Dbc = nullptr;
  SQLHSTMT Stmt = nullptr;
};

}  // namespace StmtTest
