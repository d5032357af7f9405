// Entry points called directly: handle allocation and freeing, environment
// attributes, the frame's handle checks and exception guard, diagnostics
// (ordering, message composition, truncation, 2.x/3.x codes, header and
// record fields) and the catalog-name readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/QsTypes.h"
#include "driver/ODBC_Api.h"
#include "tests/driver/DriverTestClasses.h"

namespace {

using ODBC_Api::ConfigDSN;
using ODBC_Api::ReadCatalogArg;
using ODBC_Api::ReadOptionalNameArg;
using ODBC_Api::ReadPatternArg;
using ODBC_Api::ReadRequiredNameArg;
using ODBC_Api::ReadSchemaArg;
using ODBC_Api::SQLAllocHandle;
using ODBC_Api::SQLConnect;
using ODBC_Api::SQLCopyDesc;
using ODBC_Api::SQLDisconnect;
using ODBC_Api::SQLEndTran;
using ODBC_Api::SQLExecDirect;
using ODBC_Api::SQLExecute;
using ODBC_Api::SQLFetch;
using ODBC_Api::SQLFreeHandle;
using ODBC_Api::SQLGetConnectAttr;
using ODBC_Api::SQLGetCursorName;
using ODBC_Api::SQLGetDescField;
using ODBC_Api::SQLGetDiagField;
using ODBC_Api::SQLGetDiagRec;
using ODBC_Api::SQLGetEnvAttr;
using ODBC_Api::SQLGetInfo;
using ODBC_Api::SQLSetCursorName;
using ODBC_Api::SQLSetEnvAttr;
using ODBC_Api::SQLSetPos;
using ODBC_Api::SQLTables;


// Calls the driver's entry points in the test process, with no driver manager or database between.
// The fixture registers its own environment class and allocates one environment; the tests build
// connections, statements and descriptors below it. A handle is a pointer to a TODBCObject, so a
// test can set a connection's state, post records or count children behind the entry points and
// then look at what these answer. The last tests use several threads on shared handles and on the
// records of calls still running. Teardown frees the environment and puts the earlier registration
// back.
class ODBCHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = ODBC_Common::EnvironmentClass();
    // Registered before the allocation below, so that the environment and its connections are
    // built from Classes.
    ODBC_Common::RegisterDriver(Classes);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &Env), SQL_SUCCESS);
  }
  void TearDown() override {
    // Freed while Classes is still registered; connections a test left behind go with it. A test
    // that frees the environment itself must set Env to null, or it would be freed again here.
    if (Env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, Env);
    if (Saved != nullptr) {
      ODBC_Common::RegisterDriver(*Saved);
    } else {
      // With nothing registered before, the registration is removed, as Classes is destroyed with
      // the fixture and must not stay behind as the registered class.
      ODBC_Common::UnregisterDriver();
    }
  }

  // Sets the version first, because an environment without one refuses to allocate connections. It
  // is set to 3 at each call, replacing a version the test chose earlier. Passing true merely sets
  // the flag: no connect runs, but statements and descriptors can then be allocated.
  SQLHDBC NewConnection(bool connected) {
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc), SQL_SUCCESS);
    if (connected) Connection(dbc)->Connected = true;
    return dbc;
  }
  // The handle is a void pointer to the TODBCObject part, so the cast has to pass through that
  // type before going down to the derived class. Nothing checks the kind, so pass only connection
  // handles made by this fixture.
  static TTestConnection* Connection(SQLHDBC dbc) { return static_cast<TTestConnection*>(static_cast<TODBCObject*>(dbc)); }
  static TODBCObject* Object(SQLHANDLE handle) { return static_cast<TODBCObject*>(handle); }

  // SQLSTATE and message of record n.
  static std::pair<std::string, std::string> Diag(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT n = 1) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, n, state, nullptr, message, sizeof message, &length);
    // SQL_NO_DATA gets its own marker. Other results return whatever was written into the zeroed
    // buffers, which is empty text if nothing was.
    if (rc == SQL_NO_DATA) return {"no data", ""};
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
  }
  static SQLINTEGER DiagCount(SQLSMALLINT type, SQLHANDLE handle) {
    // Starts at -1 so that a count left unwritten cannot pass for an empty list.
    SQLINTEGER count = -1;
    EXPECT_EQ(SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    return count;
  }

  TTestEnvironmentClass Classes;
  // Null when no driver was registered before the test.
  const TODBCEnvironmentClass* Saved = nullptr;
  SQLHENV Env = nullptr;
};

TEST_F(ODBCHandles, EnvironmentAllocation) {
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  SQLHANDLE out = nullptr;
  EXPECT_EQ(SQLAllocHandle(0, nullptr, &out), SQL_ERROR);
  // Types 0 and 5 lie just outside the four handle types. The environment passed along is valid,
  // yet gets no record.
  EXPECT_EQ(SQLAllocHandle(5, Env, &out), SQL_ERROR);
  EXPECT_EQ(DiagCount(SQL_HANDLE_ENV, Env), 0);
  EXPECT_EQ(ConfigDSN(nullptr, 1, "x", "y"), 0);
}

TEST_F(ODBCHandles, EnvironmentAttributes) {
  SQLINTEGER value = -1;
  EXPECT_EQ(SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  // A new environment reads 0, meaning that no version has been chosen yet.
  EXPECT_EQ(value, 0);
  // A refused version is not stored: it reads back as before and a
  // connection still cannot be allocated.
  EXPECT_EQ(SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).second, "[Brelix][ODBC]Invalid attribute value");
  EXPECT_EQ(SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  SQLHDBC dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).second, "[Brelix][ODBC]Function sequence error");

  // The version travels in the pointer argument itself, not behind it, hence the widening to
  // intptr_t before the cast.
  for (SQLINTEGER version : {SQL_OV_ODBC2, SQL_OV_ODBC3, SQL_OV_ODBC3_80}) {
    EXPECT_EQ(SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(std::intptr_t{version}), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, version);
  }
  // Setting and reading are judged apart: 1065 cannot be set but still reads as 1. A Value of -1
  // means that the read failed and left the output alone.
  struct Case {
    SQLINTEGER Attribute;
    SQLRETURN SetResult;
    SQLRETURN GetResult;
    SQLINTEGER Value;
  } cases[] = {
      {SQL_ATTR_CP_MATCH, SQL_SUCCESS, SQL_SUCCESS, 0},
      {SQL_ATTR_OUTPUT_NTS, SQL_SUCCESS, SQL_SUCCESS, 1},
      {1065, SQL_ERROR, SQL_SUCCESS, 1},
      {SQL_ATTR_CONNECTION_POOLING, SQL_ERROR, SQL_ERROR, -1},
      {12345, SQL_ERROR, SQL_ERROR, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SQLSetEnvAttr(Env, c.Attribute, reinterpret_cast<SQLPOINTER>(1), 0), c.SetResult) << c.Attribute;
    if (c.SetResult == SQL_ERROR) {
      EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).first, "HYC00");
    }
    // Reset in each round, so that a value read for the previous attribute cannot pass for this
    // one.
    value = -1;
    EXPECT_EQ(SQLGetEnvAttr(Env, c.Attribute, &value, 0, nullptr), c.GetResult) << c.Attribute;
    EXPECT_EQ(value, c.Value) << c.Attribute;
    if (c.GetResult == SQL_ERROR) {
      EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).first, "HYC00");
    }
  }
  // No place for a fixed-size answer.
  EXPECT_EQ(SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).first, "HY009");
}

TEST_F(ODBCHandles, AllocateAndFreeEveryKind) {
  SQLHDBC dbc = NewConnection(false);
  SQLHANDLE out = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, nullptr), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).first, "HY009");
  // Both kinds need an open connection. The missing output pointer is judged before that: with
  // null the state is HY009, although the connection is still closed.
  for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    EXPECT_EQ(SQLAllocHandle(type, dbc, &out), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc), std::make_pair(std::string("08003"), std::string("[Brelix][ODBC]Connection not open")));
    EXPECT_EQ(SQLAllocHandle(type, dbc, nullptr), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc).first, "HY009");
  }
  // Opens the connection by its flag; the same two allocations now succeed.
  Connection(dbc)->Connected = true;
  SQLHSTMT stmt = nullptr;
  SQLHDESC desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  EXPECT_EQ(Object(stmt)->GetOwner(), Object(dbc));
  EXPECT_EQ(Object(desc)->GetOwner(), Object(dbc));
  // The connection is the owner of both, the descriptor included, and the frees below must bring
  // this count back to 0.
  EXPECT_EQ(Object(dbc)->GetChildCount(), 2);
  // A handle of the wrong kind is invalid for every function.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, desc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(7, dbc), SQL_INVALID_HANDLE);  // no handle of an unknown type exists
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  // The first free took the handle out of the registry, so the second is refused as an invalid
  // handle and not as an error with a record.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(Object(dbc)->GetChildCount(), 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);
}

TEST_F(ODBCHandles, FreeingAnEnvironmentFreesTheTree) {
  SQLHDBC first = NewConnection(true);
  SQLHDBC second = NewConnection(true);
  SQLHSTMT stmt = nullptr;
  SQLHDESC desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, first, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, second, &desc), SQL_SUCCESS);
  // Counted just before the free, since the registry belongs to the process and may hold handles
  // from elsewhere.
  const std::size_t before = ODBC_Base::HandleList()->Count();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
  // Five handles go: the environment, two connections, the statement and the descriptor.
  EXPECT_EQ(ODBC_Base::HandleList()->Count(), before - 5);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DESC, desc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(second), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLSetEnvAttr(Env, SQL_ATTR_OUTPUT_NTS, nullptr, 0), SQL_INVALID_HANDLE);
  // Keeps TearDown from freeing the environment a second time.
  Env = nullptr;
}

TEST_F(ODBCHandles, ImplicitDescriptorCannotBeFreed) {
  SQLHDBC dbc = NewConnection(true);
  // Ownership is released because the connection frees the descriptor as its child; a unique_ptr
  // kept here would delete it too. The type dtARD makes it an automatic descriptor, unlike one
  // allocated through SQLAllocHandle, which the application may free.
  TODBCDescriptorsBase* implicit = Connection(dbc)->CreateDescriptors(TODBCDescriptorType::dtARD, nullptr).release();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit->GetHandle()), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, implicit->GetHandle()).second,
            "[Brelix][ODBC]Invalid use of an automatically allocated descriptor handle");
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, implicit->GetHandle()).first, "HY017");
  // The connection still frees it with its other children.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

TEST_F(ODBCHandles, InvalidHandles) {
  SQLHDBC dbc = NewConnection(true);
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // A readable address that was never registered: it must be refused by looking it up, as its
  // bytes are no handle object.
  int notAHandle = 0;
  SQLHANDLE bogus[] = {nullptr, &notAHandle};
  for (SQLHANDLE h : bogus) {
    EXPECT_EQ(SQLSetEnvAttr(h, SQL_ATTR_OUTPUT_NTS, nullptr, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLConnect(h, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLExecute(h), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDescField(h, 0, 0, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_ENV, h, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  }
  EXPECT_EQ(SQLConnect(stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLExecute(dbc), SQL_INVALID_HANDLE);
  // The null value pointer, an error of its own on a real environment, is not reached: the handle
  // is judged first.
  EXPECT_EQ(SQLGetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  // The parent must be of the right kind for the type asked. A refusal here leaves the output as
  // it was, which the test relies on, since it goes on using stmt.
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, Env, &stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, dbc, &stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLCopyDesc(stmt, stmt), SQL_INVALID_HANDLE);
  // Handle types out of range: SQL_ERROR, nothing recorded anywhere.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagRec(0, Env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(5, Env, 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr), SQL_ERROR);
  // The refused SQLEndTran was given this valid statement and still left no record on it.
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, stmt), 0);
}

TEST_F(ODBCHandles, UnimplementedExportsReportIM001) {
  SQLHDBC dbc = NewConnection(true);
  SQLHSTMT stmt = nullptr;
  SQLHDESC desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  SQLCHAR name[8];
  SQLSMALLINT length = 0;
  // Each call is paired with the kind of handle that must receive its record.
  const std::vector<std::pair<SQLSMALLINT, std::function<SQLRETURN()>>> calls = {
      {SQL_HANDLE_STMT, [&] { return SQLGetCursorName(stmt, name, sizeof name, &length); }},
      {SQL_HANDLE_STMT, [&] { return SQLSetCursorName(stmt, nullptr, 0); }},
      {SQL_HANDLE_STMT, [&] { return SQLExecDirect(stmt, name, 0); }},
      {SQL_HANDLE_STMT, [&] { return SQLFetch(stmt); }},
      {SQL_HANDLE_STMT, [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_HANDLE_STMT, [&] { return SQLSetPos(stmt, 70000, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
      {SQL_HANDLE_DBC, [&] { return SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length); }},
  };
  for (const auto& call : calls) {
    SQLHANDLE handle = call.first == SQL_HANDLE_STMT ? stmt : call.first == SQL_HANDLE_DESC ? desc : dbc;
    EXPECT_EQ(call.second(), SQL_ERROR);
    // One record each time, although six of the calls share the statement: every call starts by
    // dropping what the last one left.
    EXPECT_EQ(DiagCount(call.first, handle), 1);
    EXPECT_EQ(Diag(call.first, handle),
              std::make_pair(std::string("IM001"), std::string("[Brelix][ODBC]Driver does not support this function")));
  }
}

// Throws from inside the connect and reads back what the guard made of it. Text from an exception
// is marked with the database's name in brackets. The thrown 42 carries no text, so the state's
// default text stands there without that mark. The EJWError has no server state and becomes 08001
// here, while the other exceptions become HY000.
TEST_F(ODBCHandles, ExceptionGuardMapsStates) {
  SQLHDBC dbc = NewConnection(false);
  TTestConnection* connection = Connection(dbc);
  struct Case {
    std::function<void()> Raise;
    std::string State;
    std::string Message;
  } cases[] = {
      {[] { throw EJWError(335544344, "I/O error"); }, "08001", "[Brelix][ODBC][Firebird]I/O error"},
      {[] { throw Exception("plain failure"); }, "HY000", "[Brelix][ODBC][Firebird]plain failure"},
      {[] { throw std::runtime_error("std failure"); }, "HY000", "[Brelix][ODBC][Firebird]std failure"},
      {[] { throw 42; }, "HY000", "[Brelix][ODBC]General error"},
  };
  for (const Case& c : cases) {
    // The callback runs before the connection is marked open, so each round starts from a closed
    // connection.
    connection->OnConnect = c.Raise;
    EXPECT_EQ(SQLConnect(dbc, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc), 1);
    EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc), std::make_pair(c.State, c.Message));
  }
  // With no callback the connect succeeds, and that success also removes the record of the last
  // failure.
  connection->OnConnect = nullptr;
  EXPECT_EQ(SQLConnect(dbc, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc), 0);
}

TEST_F(ODBCHandles, ConnectionBuildFailureIsHY013) {
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // The registered class is this very object, so the flag acts on the next allocation.
  Classes.Connections.Fail = true;
  SQLHDBC dbc = reinterpret_cast<SQLHDBC>(1);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc), SQL_ERROR);
  // The thrown text "cannot build" does not appear: a failure while building is reported with the
  // state's default text, on the environment, as there is no connection to hold it.
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env), std::make_pair(std::string("HY013"), std::string("[Brelix][ODBC]Memory management error")));
  // The failed connection must not remain as a child of the environment.
  EXPECT_EQ(Object(Env)->GetChildCount(), 0);
}

TEST_F(ODBCHandles, EndTranWalksConnectionsAndStopsAtFailure) {
  SQLHDBC first = NewConnection(true);
  SQLHDBC second = NewConnection(true);
  SQLHDBC third = NewConnection(true);
  // This rollback succeeds on all three and gives the baseline: after the commit below, a
  // connection still showing SQL_ROLLBACK was not reached.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, Env, SQL_ROLLBACK), SQL_SUCCESS);
  for (SQLHDBC dbc : {first, second, third}) EXPECT_EQ(Connection(dbc)->LastCompletion, SQL_ROLLBACK);
  Connection(second)->OnEndTran = [] { throw EJWError(1, "lock conflict"); };
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_ERROR);
  // The record is on the environment, the handle the call was made on, with the text of the
  // connection's failure.
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env), std::make_pair(std::string("25S01"), std::string("[Brelix][ODBC][Firebird]lock conflict")));
  EXPECT_EQ(Connection(first)->LastCompletion, SQL_COMMIT);
  EXPECT_EQ(Connection(third)->LastCompletion, SQL_ROLLBACK);  // not reached
  // Called on the connection itself, the same failure is recorded there.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, second, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, second).first, "25S01");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, third, SQL_COMMIT), SQL_SUCCESS);
}

TEST_F(ODBCHandles, DiagnosticsOrderAndComposition) {
  SQLHDBC dbc = NewConnection(true);
  TODBCObject* object = Object(dbc);
  object->PostError(ssHY000, "first");
  object->PostState(ss01004);
  object->PostError(ssHY000, "second");
  object->PostState(ss42S23);
  object->PostState(ssSuccess);  // adds nothing
  // The first two arguments are the row and the column.
  object->AddError(3, 2, ss01S01, "row");
  EXPECT_EQ(object->GetWorstState(), ssHY000);
  // Records come out by falling place in the state table: HY000, 42S23, 01S01, 01004. Equal states
  // keep the order of posting, so "first" stays ahead of "second". Records posted by state alone
  // have the default text and no database mark; 42S23 has no default text, so its prefix stands
  // alone.
  const std::pair<std::string, std::string> expected[] = {
      {"HY000", "[Brelix][ODBC][Firebird]first"},
      {"HY000", "[Brelix][ODBC][Firebird]second"},
      {"42S23", "[Brelix][ODBC]"},
      {"01S01", "[Brelix][ODBC][Firebird]row"},
      {"01004", "[Brelix][ODBC]String data, right-truncated"},
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc, static_cast<SQLSMALLINT>(i + 1)), expected[i]) << i;
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc, 6).first, "no data");
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc, 0).first, "no data");
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc, -1).first, "no data");
  // Row 3 sees its own 01S01 though worse records exist on the handle; a row without records, like
  // 7, answers ssSuccess.
  EXPECT_EQ(object->GetMaxStateForRow(3), ss01S01);
  EXPECT_EQ(object->GetMaxStateForRow(-1), ssHY000);
  EXPECT_EQ(object->GetMaxStateForRow(7), ssSuccess);

  // Reading leaves the records; the next call on the handle clears them.
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc), 5);
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc), 5);
  SQLINTEGER value = 0;
  SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc), 1);  // only the new call's record
  // The call posted IM001, which can be the worst state only because the HY000 records are gone.
  EXPECT_EQ(object->GetWorstState(), ssIM001);
}

TEST_F(ODBCHandles, DiagRecTruncationAndVersions) {
  SQLHDBC dbc = NewConnection(true);
  Object(dbc)->PostError(ssHY000, "abcdef");
  SQLCHAR state[6];
  SQLCHAR text[16];
  std::memset(text, 'x', sizeof text);
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, 3, &length), SQL_SUCCESS_WITH_INFO);
  // A length of 3 holds two characters and the NUL; the byte after them must keep its fill.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "[B");
  EXPECT_EQ(text[3], 'x');
  // The full length is reported despite the cut: 8 + 6 + 10 for the three bracketed parts and 6
  // for the text.
  EXPECT_EQ(length, 30);  // "[Brelix][ODBC][Firebird]abcdef"
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, -1, &length), SQL_ERROR);
  // A null buffer just asks for the length, so nothing counts as truncated and the state is still
  // written.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 30);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), "HY000");

  // The environment's version chooses the codes; a connection may override it.
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
  // The same record reads as S1000 or HY000: it keeps the state, and the code is chosen at each
  // reading. Setting the environment's version does not clear the connection's records.
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc).first, "S1000");
  Connection(dbc)->ODBCBehavior = 3;
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc).first, "HY000");
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Connection(dbc)->ODBCBehavior = 2;
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc).first, "S1000");
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  Object(stmt)->PostState(ss07005);
  // The statement follows its connection, which answers 2 here, and not the environment's 3.
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).first, "24000");
  Object(Env)->PostState(ss07005);
  // The environment goes by its own version, untouched by the connection's override.
  EXPECT_EQ(Diag(SQL_HANDLE_ENV, Env).first, "07005");
}

TEST_F(ODBCHandles, DiagFields) {
  SQLHDBC dbc = NewConnection(true);
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // Row 4, column 7 and no text; the message read below is therefore the default one for 22003.
  Object(stmt)->AddError(4, 7, ss22003, "");
  char text[64];
  SQLSMALLINT length = 0;
  SQLINTEGER int32 = -5;
  // Two widths are needed: row counts and the row number are read into an SQLLEN, while the record
  // count, native code, column number and function code go into an SQLINTEGER. Both start at -5 so
  // that a value not written shows.
  SQLLEN int64 = -5;
  // Header fields.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &int32, 0, nullptr), SQL_ERROR);
  // The refused read above posts nothing, on the statement or on its connection.
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, stmt), 1);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc), 0);
  // The record number 9 does not matter for a header field, although the statement has a single
  // record.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 9, SQL_DIAG_ROW_COUNT, &int64, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(int64, -1);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &int64, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(int64, 0);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &int32, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(int32, 0);
  std::strcpy(text, "zz");
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(text), "");
  for (SQLSMALLINT id : {SQL_DIAG_ROW_COUNT, SQL_DIAG_CURSOR_ROW_COUNT, SQL_DIAG_DYNAMIC_FUNCTION,
                         SQL_DIAG_DYNAMIC_FUNCTION_CODE})
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, id, text, sizeof text, &length), SQL_ERROR) << id;
  // A numeric field has no length to ask for, so a null output is an error.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr), SQL_ERROR);

  // Record fields.
  struct TextCase {
    // The connection name comes from GetServerName() and the server name from GetDataSourceName().
    // The crossing is right: in ODBC the server name field holds the data source name.
    SQLSMALLINT Id;
    std::string Value;
  } texts[] = {
      {SQL_DIAG_SQLSTATE, "22003"},
      {SQL_DIAG_MESSAGE_TEXT, "[Brelix][ODBC]Numeric value out of range"},
      {SQL_DIAG_CLASS_ORIGIN, "ODBC 3.0"},
      {SQL_DIAG_SUBCLASS_ORIGIN, "ODBC 3.0"},
      {SQL_DIAG_CONNECTION_NAME, "server-name"},
      {SQL_DIAG_SERVER_NAME, "dsn-name"},
  };
  for (const TextCase& c : texts) {
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, c.Id, text, sizeof text, &length), SQL_SUCCESS) << c.Id;
    EXPECT_EQ(std::string(text), c.Value);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.Value.size()));
  }
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, 5, &length),
            SQL_SUCCESS_WITH_INFO);
  // A length of 5 leaves room for four characters and the NUL.
  EXPECT_EQ(std::string(text), "[Bre");
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, -2, &length), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &int64, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(int64, 4);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &int32, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(int32, 7);
  // Set to 9 so that the 0 below is known to be written, not left over.
  int32 = 9;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &int32, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(int32, 0);
  // A record field asked of the header, number 0, is an error; a number past the last record is
  // SQL_NO_DATA.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_SQLSTATE, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_SQLSTATE, text, sizeof text, &length), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, 999, text, sizeof text, &length), SQL_ERROR);
  // An environment has no connection names.
  Object(Env)->PostState(ssHY010);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_ENV, Env, 1, SQL_DIAG_SERVER_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(text), "");
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, stmt), 1);  // nothing was cleared or posted
}

TEST_F(ODBCHandles, CatalogNameReaders) {
  SQLHDBC dbc = NewConnection(true);
  TTestConnection* connection = Connection(dbc);
  // A local object, not a handle from SQLAllocHandle: the readers take the statement itself and
  // post their failures on it. It is destroyed before teardown frees its connection.
  TODBCStatementBase statement(connection);
  SQLCHAR name[] = "T1";
  SQLCHAR empty[] = "";
  struct Case {
    const char* Reader;
    // Without catalog support "T1" is refused with ssHYC00, while an empty name passes in the rows
    // where EmptyAsNull or Force is set. AllowNull decides for the required reader alone: null is
    // ssHY009 without it and Null with it. The optional and pattern readers take null even when it
    // is off.
    bool Catalogs, AllowNull, EmptyAsNull, Force;
    SQLCHAR* Text;
    SQLSMALLINT Length;
    TSQLState State;
    // Compared only when State is ssSuccess; in a failing row it has no effect.
    const char* Value;  // null: Null
  } cases[] = {
      {"catalog", false, true, false, false, name, SQL_NTS, ssHYC00, nullptr},
      {"catalog", true, true, false, false, name, SQL_NTS, ssSuccess, "T1"},
      {"catalog", false, true, true, false, name, SQL_NTS, ssHYC00, "T1"},
      {"catalog", false, true, true, false, empty, SQL_NTS, ssSuccess, ""},
      {"catalog", false, true, false, true, empty, 0, ssSuccess, ""},
      {"catalog", true, true, false, false, name, -1, ssHY090, nullptr},
      {"catalog", true, true, false, false, nullptr, 0, ssSuccess, nullptr},
      {"schema", false, true, false, false, name, SQL_NTS, ssHYC00, nullptr},
      {"schema", true, true, false, false, name, 1, ssSuccess, "T"},
      {"optional", false, false, false, false, nullptr, 0, ssSuccess, nullptr},
      {"optional", false, false, false, false, name, SQL_NTS, ssSuccess, "T1"},
      {"pattern", false, false, false, false, nullptr, 0, ssSuccess, nullptr},  // metadata id off
      {"required", false, false, false, false, nullptr, 0, ssHY009, nullptr},
      {"required", false, true, false, false, nullptr, 0, ssSuccess, nullptr},
      {"required", false, true, false, false, name, -5, ssHY090, nullptr},
  };
  for (const Case& c : cases) {
    // One column drives both settings, as each row runs a single reader.
    connection->Catalogs = connection->Schemas = c.Catalogs;
    connection->AllowNullStrings = c.AllowNull;
    connection->EmptyStringsAsNull = c.EmptyAsNull;
    // Clears the previous row's record, so the worst state below belongs to this row alone.
    statement.ClearErrors();
    // The old value shows that a successful reader really sets its output, to Null as well as to
    // text.
    Variant value = Variant("stale");
    std::string reader = c.Reader;
    // A name not listed in this chain runs the required reader, so a new reader needs its own
    // branch.
    TSQLState state = reader == "catalog"    ? ReadCatalogArg(statement, c.Text, c.Length, value, c.Force)
                      : reader == "schema"   ? ReadSchemaArg(statement, c.Text, c.Length, value, c.Force)
                      : reader == "optional" ? ReadOptionalNameArg(statement, c.Text, c.Length, value)
                      : reader == "pattern"  ? ReadPatternArg(statement, c.Text, c.Length, value)
                                             : ReadRequiredNameArg(statement, c.Text, c.Length, value);
    SCOPED_TRACE(reader + " " + std::to_string(c.Length));
    EXPECT_EQ(state, c.State);
    EXPECT_EQ(statement.GetWorstState(), c.State);
    if (c.State == ssSuccess && c.Value == nullptr) {
      EXPECT_TRUE(value.IsNull());
    } else if (c.State == ssSuccess) {
      EXPECT_EQ(value.AsString(), c.Value);
    }
  }
}

// Threads that allocate, check and free connections of one environment at
// the same time, each only its own handles (as ODBC lets an application):
// the registry and the environment's children stay consistent (a lost or
// doubled entry shows in the counts), every live handle is found with its
// class, and no check or free touches another thread's object half-built
// or freed (the sanitizer and Release builds report or crash on that).
// Handles are registered only when whole, so a check never finds one that
// is still being built.
TEST_F(ODBCHandles, ChecksRaceWithFrees) {
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // Already includes the environment; the connections made below must all be gone again at the
  // end.
  const std::size_t before = ODBC_Base::HandleList()->Count();
  constexpr int kThreads = 4, kRounds = 500, kHeld = 4;
  // The threads just count their failures, and the test asserts the sum once they have all joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Local to the thread, so that no thread frees or checks a handle of another.
      SQLHANDLE held[kHeld] = {};
      SQLINTEGER count = 0;
      for (int round = 0; round < kRounds; ++round) {
        // Slots are reused in turn: round 4 frees the connection made in round 0 and fills its
        // slot again, so from round 3 on a thread ends each round with four live connections.
        SQLHANDLE& slot = held[round % kHeld];
        if (slot != nullptr && SQLFreeHandle(SQL_HANDLE_DBC, slot) != SQL_SUCCESS) ++failures;
        // Cleared after the free, so that the checks below cannot pick up the freed handle if the
        // next allocation fails.
        slot = nullptr;
        if (SQLAllocHandle(SQL_HANDLE_DBC, Env, &slot) != SQL_SUCCESS) ++failures;
        for (SQLHANDLE handle : held) {
          if (handle == nullptr) continue;
          // The check, the class test and the clearing of the records.
          TODBCConnectionBase* found = TODBCObject::CheckHandle<TODBCConnectionBase>(handle, true);
          // Compares the address too: being found is not enough, it must be the object behind this
          // handle.
          if (found == nullptr || static_cast<TODBCObject*>(found) != Object(handle)) ++failures;
          // A class test that fails.
          if (SQLGetDiagField(SQL_HANDLE_STMT, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr) != SQL_INVALID_HANDLE)
            ++failures;
        }
      }
      // Frees what the last rounds left, or the two counts after the join could not return to
      // their start.
      for (SQLHANDLE handle : held)
        if (handle != nullptr && SQLFreeHandle(SQL_HANDLE_DBC, handle) != SQL_SUCCESS) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ODBC_Base::HandleList()->Count(), before);
  EXPECT_EQ(Object(Env)->GetChildCount(), 0);
}

// A thread checks the same handle again and again (the remembered road)
// while other handles are made and freed around it: every check finds the
// handle with its class; once another thread has freed it, the next check
// of the thread that remembered it answers SQL_INVALID_HANDLE.
TEST_F(ODBCHandles, RememberedHandleIsForgottenWhenAnyHandleIsFreed) {
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC kept = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, &kept), SQL_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Keeps adding and removing handles for as long as the checkers run.
  std::thread churn([&] {
    while (!stop.load()) {
      SQLHDBC other = nullptr;
      if (SQLAllocHandle(SQL_HANDLE_DBC, Env, &other) != SQL_SUCCESS || SQLFreeHandle(SQL_HANDLE_DBC, other) != SQL_SUCCESS)
        ++failures;
    }
  });
  std::vector<std::thread> checkers;
  for (int t = 0; t < 3; ++t) {
    checkers.emplace_back([&] {
      SQLINTEGER count = 0;
      for (int round = 0; round < 20000; ++round) {
        if (SQLGetDiagField(SQL_HANDLE_DBC, kept, 0, SQL_DIAG_NUMBER, &count, 0, nullptr) != SQL_SUCCESS) ++failures;
        // A handle remembered as a connection must still be refused as a statement.
        if (TODBCObject::CheckHandle<TODBCStatementBase>(kept, false) != nullptr) ++failures;
      }
    });
  }
  // The checkers are joined before the stop, so the churn goes on through all of their rounds.
  for (auto& checker : checkers) checker.join();
  stop = true;
  churn.join();
  EXPECT_EQ(failures.load(), 0);

  // Remembered by a thread, freed by another, checked again by the first.
  std::atomic<int> step{0};
  // Needs no atomic: the user thread writes it, and it is read after the join.
  SQLRETURN afterFree = SQL_SUCCESS;
  std::thread user([&] {
    SQLINTEGER count = 0;
    SQLGetDiagField(SQL_HANDLE_DBC, kept, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    // Checked twice so that the handle is one this thread has already seen when it is freed
    // elsewhere.
    SQLGetDiagField(SQL_HANDLE_DBC, kept, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    afterFree = SQLGetDiagField(SQL_HANDLE_DBC, kept, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, kept), SQL_SUCCESS);
  step = 2;
  user.join();
  EXPECT_EQ(afterFree, SQL_INVALID_HANDLE);
}

// A call's records are its own from its start to its end and are made
// only when it records: the records a call leaves on the handle, read on
// another thread (which sees only ended calls), for a call alone on the
// handle, one inside another call of its thread, one beside another
// thread's call, and one dismissed.
TEST_F(ODBCHandles, CallFramesPublishOnlyTheirOwnRecords) {
  using TEnd = TCallDiagnostics::TEnd;
  SQLHDBC dbc = NewConnection(true);
  TODBCObject& object = *Object(dbc);
  // The handle's records as another thread sees them: count and worst state.
  auto published = [&object] {
    std::pair<int, TSQLState> seen;
    // A separate thread is needed because the test's own thread sees the records of its open call.
    // The join comes before the return, so the pair is complete when it is read.
    std::thread([&] { seen = {object.GetErrorCount(), object.GetWorstState()}; }).join();
    return seen;
  };
  using TSeen = std::pair<int, TSQLState>;
  object.ClearErrors();
  // No call is open on this thread, so the record goes straight to the handle.
  object.PostError(ssHY000, "left by the last call");
  {
    // Recording nothing, ReplaceWhenRecorded: the last call's records stay.
    TCallDiagnostics call(object, TEnd::ReplaceWhenRecorded);
    // Within the open call the thread sees the call's own list, still empty, and not the record
    // left on the handle.
    EXPECT_EQ(object.GetErrorCount(), 0);
    EXPECT_EQ(call.WorstState(), ssSuccess);
    EXPECT_FALSE(call.Recorded());
  }
  EXPECT_EQ(published(), TSeen(1, ssHY000));
  { TCallDiagnostics call(object); }  // nothing recorded, Replace: none left
  // The end of a call clears the handle by default, even when the call recorded nothing.
  EXPECT_EQ(published(), TSeen(0, ssSuccess));
  {
    // Recorded, then cleared: success, nothing left.
    object.PostError(ssHY000, "left by the last call");
    // Opened after the post, so that record belongs to the past: other threads see it until this
    // call ends.
    TCallDiagnostics call(object);
    object.PostState(ss01004);
    EXPECT_EQ(call.WorstState(), ss01004);
    // Clears the call's own records; the one on the handle stays until the end, as the last check
    // in this block shows.
    object.ClearErrors();
    EXPECT_EQ(call.WorstState(), ssSuccess);
    EXPECT_FALSE(call.Recorded());
    EXPECT_EQ(published(), TSeen(1, ssHY000));
  }
  EXPECT_EQ(published(), TSeen(0, ssSuccess));
  {
    // An inner call of the same thread records with the outer one, and a
    // call of another thread beside them keeps its own.
    TCallDiagnostics outer(object);
    object.PostState(ss01004);
    {
      TCallDiagnostics inner(object);
      object.PostError(ss42S02, "inner");
      // The inner call shares the outer one's list, and ss42S02 is the worst of the two records in
      // it.
      EXPECT_EQ(inner.WorstState(), ss42S02);
    }
    EXPECT_EQ(outer.WorstState(), ss42S02);
    EXPECT_EQ(object.GetErrorCount(), 2);
    // The end of the inner call publishes nothing: its record waits with the outer one's until the
    // outer call ends.
    EXPECT_EQ(published(), TSeen(0, ssSuccess));
    // The other thread's call starts with an empty list, sees its own ss01S02 and not the two
    // records waiting here, and publishes when it ends.
    std::thread([&] {
      TCallDiagnostics beside(object);
      EXPECT_EQ(beside.WorstState(), ssSuccess);
      object.PostState(ss01S02);
      EXPECT_EQ(beside.WorstState(), ss01S02);
      EXPECT_EQ(object.GetErrorCount(), 1);
    }).join();
    EXPECT_EQ(published(), TSeen(1, ss01S02));
    // This thread still reads its own two records, although the handle now holds the other
    // thread's one.
    EXPECT_EQ(object.GetErrorCount(), 2);
    EXPECT_EQ(object.GetWorstState(), ss42S02);
  }
  // The outer call ends last and replaces what the other thread published: the handle has its two
  // records, not three.
  EXPECT_EQ(published(), TSeen(2, ss42S02));
  {
    // Dismissed: nothing published, recorded or not.
    TCallDiagnostics call(object);
    object.PostState(ss01004);
    call.Dismiss();
  }
  // The two records are still those of the outer call above; the dismissed call neither added its
  // warning nor cleared them.
  EXPECT_EQ(published(), TSeen(2, ss42S02));
}

}  // namespace
