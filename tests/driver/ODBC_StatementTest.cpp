// The statement handle through the entry points: defaults, the statement
// attribute table with its SQLSTATEs and read-backs, the cursor attribute
// state rule, descriptor attributes (explicit, implicit, foreign, freed),
// SQLFreeStmt options, the state-test table of the statement functions,
// state transitions of SQLCancel, CloseCursor and SetSQL, SQLCancel from a
// second thread breaking a running execution, cursor names, key fields and
// bookmarks.
#include <gtest/gtest.h>

#include <thread>

#include "access/JWCommand.h"
#include "typemap/MapRules.h"
#include "tests/driver/ODBC_StatementTestClasses.h"

using namespace StmtTest;
namespace Api = ODBC_Api;

namespace {

// Get fills its buffer with this pattern before the call, so a test can tell that the driver wrote
// nothing from any real answer. It also catches an answer of only four bytes, because the other
// half would still hold 5A bytes and the comparison would fail.
constexpr std::int64_t Untouched = 0x5A5A5A5A5A5A5A5ALL;

// The tests work on the statement from two sides. Set and Get go through the entry points as an
// application would, while Statement() reaches the object behind Stmt directly, to force a state
// or to check what an attribute changed inside.
class ODBCStatement : public StatementFixture {
 protected:
  // An integer attribute travels in the pointer argument itself, as ODBC defines it, so the value
  // is cast and no address is taken. A null handle means the fixture's Stmt, so a test that works
  // on another statement must pass its handle explicitly.
  SQLRETURN Set(SQLINTEGER attribute, std::intptr_t value, SQLHSTMT handle = nullptr) {
    return Api::SQLSetStmtAttr(handle != nullptr ? handle : Stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  // The 64-bit answer; Untouched when nothing was written.
  std::int64_t Get(SQLINTEGER attribute, SQLRETURN* rc = nullptr, SQLHSTMT handle = nullptr) {
    // The pattern must be in place before the call, since an attribute that is accepted without an
    // answer leaves the buffer as it is.
    std::int64_t value = Untouched;
    const SQLRETURN result = Api::SQLGetStmtAttr(handle != nullptr ? handle : Stmt, attribute, &value, 0, nullptr);
    if (rc != nullptr) *rc = result;
    return value;
  }
  // The check is an EXPECT because gtest's ASSERT macros need a function returning void. After a
  // failed allocation the caller gets whatever desc then holds, null if nothing was written.
  SQLHDESC NewDescriptor(SQLHDBC dbc) {
    SQLHDESC desc = nullptr;
    EXPECT_EQ(Api::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    return desc;
  }
  // The descriptor attributes exchange handles, not object addresses, so expected values have to
  // be converted with this first. ApplicationDescriptorAttributes shows that a bare object address
  // is refused with HY024.
  SQLHANDLE Handle(TODBCObject* object) { return object->GetHandle(); }
};

TEST_F(ODBCStatement, FreshStatementDefaults) {
  TTestStatement& statement = Statement();
  // Zero stands for several things here: no limit for the timeout and row count,
  // SQL_CURSOR_FORWARD_ONLY for the cursor type, and a null pointer for the two pointer
  // attributes.
  const struct {
    SQLINTEGER Attribute;
    std::int64_t Expected;
  } cases[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 0},     {SQL_ATTR_MAX_ROWS, 0},
      {SQL_ATTR_MAX_LENGTH, 0},        {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN},
      {SQL_ATTR_CURSOR_TYPE, 0},       {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES},  
      {SQL_ATTR_KEYSET_SIZE, 0},       {SQL_ROWSET_SIZE, 1},
      {SQL_ATTR_RETRIEVE_DATA, 1},     {SQL_ATTR_USE_BOOKMARKS, 0},
      {SQL_ATTR_ENABLE_AUTO_IPD, 0},   {SQL_ATTR_PARAMSET_SIZE, 1},
      {SQL_ATTR_ROW_ARRAY_SIZE, 1},    {SQL_ATTR_METADATA_ID, 0},
      {SQL_ATTR_CURSOR_SCROLLABLE, 0}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE},
      {SQL_ATTR_ROW_STATUS_PTR, 0},    {SQL_ATTR_FETCH_BOOKMARK_PTR, 0},
  };
  for (const auto& c : cases) {
    SQLRETURN rc = SQL_ERROR;
    EXPECT_EQ(Get(c.Attribute, &rc), c.Expected) << c.Attribute;
    EXPECT_EQ(rc, SQL_SUCCESS) << c.Attribute;
  }
  // With no descriptor assigned by the application, the two application attributes answer with the
  // handles of the statement's implicit descriptors.
  EXPECT_EQ(Get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<std::intptr_t>(Handle(statement.GetImplicitARD())));
  EXPECT_EQ(Get(SQL_ATTR_APP_PARAM_DESC), reinterpret_cast<std::intptr_t>(Handle(statement.GetImplicitAPD())));
  EXPECT_EQ(Get(SQL_ATTR_IMP_ROW_DESC), reinterpret_cast<std::intptr_t>(Handle(statement.GetIRD())));
  EXPECT_EQ(Get(SQL_ATTR_IMP_PARAM_DESC), reinterpret_cast<std::intptr_t>(Handle(statement.GetIPD())));
  EXPECT_EQ(statement.GetState(), ssInactive);
  // Nothing has been executed yet, so the row count is -1 and not 0, which would read as a
  // statement that touched no rows.
  EXPECT_EQ(statement.GetRowCount(), -1);
  // Both record sets were set up as the statement needs them.
  EXPECT_FALSE(statement.Stub().GetFlatBuffers());
  // The cast is unchecked. It holds only while the test statement builds its update record set as
  // a TStubRecordSet too.
  EXPECT_FALSE(static_cast<TStubRecordSet&>(statement.GetUpdateRecordSet()).GetFlatBuffers());
  EXPECT_FALSE(statement.GetRecordSet().GetMapRules().Enabled);
  EXPECT_FALSE(statement.GetRecordSet().GetFetchAllOption());
}

// The rows run in order on one statement, and a refused value must leave the previous one in
// effect. Cursor type 7 fails with HY024 and still reads back SQL_CURSOR_DYNAMIC because the row
// before set it, so moving or inserting rows can change what a later row expects.
TEST_F(ODBCStatement, AttributeTable) {
  // Setting and reading are judged apart. SQL_ATTR_NOSCAN is accepted and its read succeeds
  // without writing; 1227 is accepted but cannot be read; SQL_ATTR_MAX_LENGTH takes 100 with a
  // warning and reads 0; SQL_ATTR_METADATA_ID takes 2 without a warning and reads SQL_FALSE.
  const struct {
    SQLINTEGER Attribute;
    std::intptr_t Value;
    SQLRETURN SetResult;
    const char* SetState;
    std::int64_t ReadBack;  // Untouched: nothing written
    SQLRETURN GetResult;
  } cases[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "none", 30, SQL_SUCCESS},
      {SQL_ATTR_QUERY_TIMEOUT, 0, SQL_SUCCESS, "none", 0, SQL_SUCCESS},
      {SQL_ATTR_MAX_ROWS, 10, SQL_SUCCESS, "none", 10, SQL_SUCCESS},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, SQL_SUCCESS, "none", Untouched, SQL_SUCCESS},
      {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO, "01S02", 0, SQL_SUCCESS},
      {SQL_ATTR_ROW_BIND_TYPE, 24, SQL_SUCCESS, "none", 24, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "none", SQL_CURSOR_STATIC, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, SQL_SUCCESS, "none", SQL_CURSOR_KEYSET_DRIVEN, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS, "none", SQL_CURSOR_DYNAMIC, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_TYPE, 7, SQL_ERROR, "HY024", SQL_CURSOR_DYNAMIC, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, SQL_SUCCESS, "none", SQL_CURSOR_FORWARD_ONLY, SQL_SUCCESS},
      // Kept as set; lock and row versions are taken as values (01S02).
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, "none", SQL_CONCUR_READ_ONLY, SQL_SUCCESS},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CONCUR_VALUES, SQL_SUCCESS},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CONCUR_VALUES, SQL_SUCCESS},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, "none", SQL_CONCUR_READ_ONLY, SQL_SUCCESS},
      {SQL_ATTR_CONCURRENCY, 0, SQL_ERROR, "HY024", SQL_CONCUR_READ_ONLY, SQL_SUCCESS},
      {SQL_ATTR_CONCURRENCY, 5, SQL_ERROR, "HY024", SQL_CONCUR_READ_ONLY, SQL_SUCCESS},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, SQL_SUCCESS, "none", SQL_CONCUR_VALUES, SQL_SUCCESS},
      {SQL_ATTR_KEYSET_SIZE, 10, SQL_ERROR, "HYC00", 0, SQL_SUCCESS},
      {SQL_ROWSET_SIZE, 5, SQL_SUCCESS, "none", 5, SQL_SUCCESS},
      {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, SQL_SUCCESS, "none", Untouched, SQL_SUCCESS},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_SUCCESS, "none", SQL_RD_OFF, SQL_SUCCESS},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, SQL_SUCCESS, "none", SQL_RD_ON, SQL_SUCCESS},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_SUCCESS, "none", SQL_UB_VARIABLE, SQL_SUCCESS},
      {SQL_ATTR_USE_BOOKMARKS, 3, SQL_ERROR, "HY024", SQL_UB_VARIABLE, SQL_SUCCESS},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, SQL_SUCCESS, "none", SQL_UB_OFF, SQL_SUCCESS},
      {SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE, SQL_ERROR, "HYC00", SQL_FALSE, SQL_SUCCESS},
      {SQL_ATTR_PARAMSET_SIZE, 10, SQL_SUCCESS, "none", 10, SQL_SUCCESS},
      {SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, "none", 20, SQL_SUCCESS},
      {SQL_ATTR_PARAM_BIND_TYPE, 16, SQL_SUCCESS, "none", 16, SQL_SUCCESS},
      {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "none", SQL_TRUE, SQL_SUCCESS},
      {SQL_ATTR_METADATA_ID, 2, SQL_SUCCESS, "none", SQL_FALSE, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_SCROLLABLE, 2, SQL_ERROR, "HY024", SQL_NONSCROLLABLE, SQL_SUCCESS},
      {SQL_ATTR_CURSOR_SENSITIVITY, 3, SQL_ERROR, "HY024", SQL_INSENSITIVE, SQL_SUCCESS},
      {1227, 1, SQL_SUCCESS, "none", Untouched, SQL_ERROR},
      {1228, 1, SQL_SUCCESS, "none", Untouched, SQL_ERROR},
      {1230, 1, SQL_SUCCESS, "none", Untouched, SQL_SUCCESS},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ERROR, "HYC00", SQL_ASYNC_ENABLE_OFF, SQL_SUCCESS},
      {SQL_GET_BOOKMARK, 0, SQL_ERROR, "HYC00", Untouched, SQL_ERROR},
      {9999, 0, SQL_ERROR, "HYC00", Untouched, SQL_ERROR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Set(c.Attribute, c.Value), c.SetResult) << c.Attribute << "=" << c.Value;
    // The diagnostics have to be looked at before the read below, because the next call on the
    // same handle replaces them.
    EXPECT_EQ(State(Stmt), c.SetState) << c.Attribute << "=" << c.Value;
    SQLRETURN rc = SQL_SUCCESS;
    EXPECT_EQ(Get(c.Attribute, &rc), c.ReadBack) << c.Attribute << "=" << c.Value;
    EXPECT_EQ(rc, c.GetResult) << c.Attribute;
    // Every refused read in the table is refused for the same reason, so the table has no column
    // for its SQLSTATE.
    if (rc == SQL_ERROR) {
      EXPECT_EQ(State(Stmt), "HYC00") << c.Attribute;
    }
  }
}

TEST_F(ODBCStatement, QueryTimeoutIsReportedAsItIsInEffect) {
  // The connection's timeout reaches the statement when it is built; the
  // statement keeps it itself (its watchdog applies it).
  ASSERT_EQ(Api::SQLSetConnectAttr(Dbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0), SQL_SUCCESS);
  // A new statement is needed because the connection's timeout is handed over at construction.
  SQLHSTMT second = nullptr;
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &second), SQL_SUCCESS);
  EXPECT_EQ(Get(SQL_ATTR_QUERY_TIMEOUT, nullptr, second), 20);
  // A command that applies the timeout takes it without a warning.
  Probe.KeepTimeout = true;
  SQLHSTMT third = nullptr;
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &third), SQL_SUCCESS);
  EXPECT_EQ(Get(SQL_ATTR_QUERY_TIMEOUT, nullptr, third), 20);
  // The statement's own setting replaces the 20 it took from the connection.
  EXPECT_EQ(Set(SQL_ATTR_QUERY_TIMEOUT, 45, third), SQL_SUCCESS);
  EXPECT_EQ(Get(SQL_ATTR_QUERY_TIMEOUT, nullptr, third), 45);
  // Only the low 32 bits of the value count.
  EXPECT_EQ(Set(SQL_ATTR_QUERY_TIMEOUT, static_cast<std::intptr_t>(0x100000007LL), third), SQL_SUCCESS);
  // 0x100000007 is 2^32 + 7, so dropping the upper half leaves 7.
  EXPECT_EQ(Get(SQL_ATTR_QUERY_TIMEOUT, nullptr, third), 7);
}

// Whether the attribute can be switched on is decided by the connection's AutoIPD flag at the time
// of the call, so the same call succeeds and later fails on one statement.
TEST_F(ODBCStatement, AutoIPDFollowsTheConnection) {
  Connection().AutoIPD = true;
  EXPECT_EQ(Set(SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE), SQL_SUCCESS);
  EXPECT_EQ(Get(SQL_ATTR_ENABLE_AUTO_IPD), SQL_TRUE);
  Connection().AutoIPD = false;
  EXPECT_EQ(Set(SQL_ATTR_ENABLE_AUTO_IPD, SQL_TRUE), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HYC00");
  // The SQL_TRUE accepted earlier does not outlive the connection's support: after the refused
  // call the attribute reads SQL_FALSE.
  EXPECT_EQ(Get(SQL_ATTR_ENABLE_AUTO_IPD), SQL_FALSE);
}

// Neither attribute is independent of the cursor type. A request changes the type only if the
// present one does not satisfy it: SQL_SCROLLABLE lifts forward-only to static but leaves
// keyset-driven alone, and SQL_SENSITIVE turns static into dynamic but again leaves keyset-driven
// alone.
TEST_F(ODBCStatement, ScrollableAndSensitivityMoveTheCursorType) {
  const struct {
    TCursorType Initial;
    SQLINTEGER Attribute;
    std::intptr_t Value;
    TCursorType Expected;
  } cases[] = {
      {ctForwardOnly, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, ctStatic},
      {ctKeysetDriven, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, ctKeysetDriven},
      {ctDynamic, SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, ctForwardOnly},
      {ctStatic, SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, ctDynamic},
      {ctKeysetDriven, SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, ctKeysetDriven},
      {ctForwardOnly, SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, ctDynamic},
      {ctDynamic, SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, ctStatic},
      {ctKeysetDriven, SQL_ATTR_CURSOR_SENSITIVITY, SQL_UNSPECIFIED, ctKeysetDriven},
  };
  for (const auto& c : cases) {
    // The starting type is set on the object for each row, so these rows do not depend on their
    // order.
    Statement().SetCursorType(c.Initial);
    EXPECT_EQ(Set(c.Attribute, c.Value), SQL_SUCCESS);
    EXPECT_EQ(Statement().GetCursorType(), c.Expected) << c.Attribute << "=" << c.Value << " from " << int(c.Initial);
  }
  Statement().SetCursorType(ctKeysetDriven);
  // The way back is derived from the type as well: keyset-driven reads as scrollable and
  // sensitive, although neither attribute was set after the type.
  EXPECT_EQ(Get(SQL_ATTR_CURSOR_SCROLLABLE), SQL_SCROLLABLE);
  EXPECT_EQ(Get(SQL_ATTR_CURSOR_SENSITIVITY), SQL_SENSITIVE);
}

TEST_F(ODBCStatement, CursorAttributesFollowTheStateRule) {
  // Per state: "." accepted, "H" HY011, "2" 24000. A statement executed
  // without result set holds no cursor and takes the attribute.
  const char* expected = "..HHH.22222";
  // The state's number is the index into the string, so the eleven characters must match the
  // enumeration from ssInactive to ssFetched. A state added or moved there needs the string
  // changed with it.
  for (int state = ssInactive; state <= ssFetched; ++state) {
    for (SQLINTEGER attribute : {SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CONCURRENCY, SQL_ATTR_SIMULATE_CURSOR,
                                 SQL_ATTR_CURSOR_SCROLLABLE, SQL_ATTR_CURSOR_SENSITIVITY}) {
      Statement().SetState(static_cast<TStatementState>(state));
      // An accepted attribute may have moved the cursor type in an earlier round, so it is put
      // back before each call. Otherwise the check after a refusal would compare against a
      // leftover.
      Statement().SetCursorType(ctForwardOnly);
      // The value 1 is valid for all five attributes, so a refusal can come only from the state
      // and not from the value.
      const SQLRETURN rc = Set(attribute, 1);
      const char want = expected[state];
      EXPECT_EQ(rc, want == '.' ? SQL_SUCCESS : SQL_ERROR) << state << " " << attribute;
      EXPECT_EQ(State(Stmt), want == '.' ? "none" : want == 'H' ? "HY011" : "24000") << state << " " << attribute;
      if (want != '.') {
        EXPECT_EQ(Statement().GetCursorType(), ctForwardOnly);
      }
    }
  }
  // SQL_ATTR_MAX_ROWS keeps the new value in a cursor state and warns.
  Statement().SetState(ssFetching);
  // Unlike the cursor attributes above, this one is not refused while a cursor is open: the call
  // succeeds with a warning and the 50 is stored.
  EXPECT_EQ(Set(SQL_ATTR_MAX_ROWS, 50), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(Stmt), "01S02");
  EXPECT_EQ(Get(SQL_ATTR_MAX_ROWS), 50);
}

// The row number belongs to a cursor position. Without a cursor the read fails with 24000 and
// leaves the caller's buffer alone.
TEST_F(ODBCStatement, RowNumberOnlyWhileFetching) {
  SQLRETURN rc = SQL_SUCCESS;
  EXPECT_EQ(Get(SQL_ATTR_ROW_NUMBER, &rc), Untouched);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(State(Stmt), "24000");
  Statement().SetState(ssFetching);
  // This stands in for a fetch: the attribute is answered from the rowset's current row number, so
  // no data is needed.
  Statement().GetRowset().SetCurrentRowNumber(7);
  EXPECT_EQ(Get(SQL_ATTR_ROW_NUMBER, &rc), 7);
  EXPECT_EQ(rc, SQL_SUCCESS);
  // The attribute is read-only, and being on a row does not change that.
  EXPECT_EQ(Set(SQL_ATTR_ROW_NUMBER, 3), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HYC00");
}

// The null pointer matters only where an answer would be written. SQL_ATTR_NOSCAN succeeds with it
// because reading that attribute writes nothing, as AttributeTable shows.
TEST_F(ODBCStatement, NullValuePointerOfSQLGetStmtAttr) {
  EXPECT_EQ(Api::SQLGetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY009");
  EXPECT_EQ(Api::SQLGetStmtAttr(Stmt, SQL_ATTR_NOSCAN, nullptr, 0, nullptr), SQL_SUCCESS);
}

TEST_F(ODBCStatement, PointerAttributesLandInTheirDescriptors) {
  TTestStatement& statement = Statement();
  // Only the addresses of these locals count. No fetch or execution runs here, so nothing is
  // stored through them.
  SQLUSMALLINT statuses[4] = {0};
  SQLLEN offset = 0;
  SQLULEN processed = 0;
  // Field is the address of the member itself and is read after the call, so it shows the new
  // pointer. The casts bring members of different pointer types into one table. Several rows share
  // a buffer but name different members, so a pointer stored in the wrong descriptor leaves the
  // expected member unset.
  const struct {
    SQLINTEGER Attribute;
    void* Pointer;
    TODBCDescriptors* Descriptor;
    const void* const* Field;
  } cases[] = {
      {SQL_ATTR_ROW_STATUS_PTR, statuses, statement.GetIRD(),
       reinterpret_cast<const void* const*>(&statement.GetIRD()->ArrayStatusPtr)},
      {SQL_ATTR_ROWS_FETCHED_PTR, &processed, statement.GetIRD(),
       reinterpret_cast<const void* const*>(&statement.GetIRD()->RowsProcessedPtr)},
      {SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, statement.GetARD(),
       reinterpret_cast<const void* const*>(&statement.GetARD()->BindOffsetPtr)},
      {SQL_ATTR_ROW_OPERATION_PTR, statuses, statement.GetARD(),
       reinterpret_cast<const void* const*>(&statement.GetARD()->ArrayStatusPtr)},
      {SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, statement.GetAPD(),
       reinterpret_cast<const void* const*>(&statement.GetAPD()->BindOffsetPtr)},
      {SQL_ATTR_PARAM_OPERATION_PTR, statuses, statement.GetAPD(),
       reinterpret_cast<const void* const*>(&statement.GetAPD()->ArrayStatusPtr)},
      {SQL_ATTR_PARAM_STATUS_PTR, statuses, statement.GetIPD(),
       reinterpret_cast<const void* const*>(&statement.GetIPD()->ArrayStatusPtr)},
      {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, statement.GetIPD(),
       reinterpret_cast<const void* const*>(&statement.GetIPD()->RowsProcessedPtr)},
      {SQL_ATTR_FETCH_BOOKMARK_PTR, &offset, nullptr,
       reinterpret_cast<const void* const*>(&statement.GetFetchBookmarkPtr())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Set(c.Attribute, reinterpret_cast<std::intptr_t>(c.Pointer)), SQL_SUCCESS) << c.Attribute;
    // The member is checked before the read-back. Reading alone would also pass if set and get
    // agreed on the same wrong place.
    EXPECT_EQ(*c.Field, c.Pointer) << c.Attribute;
    EXPECT_EQ(Get(c.Attribute), reinterpret_cast<std::intptr_t>(c.Pointer)) << c.Attribute;
  }
}

// One explicit descriptor serves as row and parameter descriptor at once, and the steps build on
// each other: it stays the ARD through the refusals, is then replaced there, and remains the APD
// until it is freed.
TEST_F(ODBCStatement, ApplicationDescriptorAttributes) {
  TTestStatement& statement = Statement();
  SQLHDESC desc = NewDescriptor(Dbc);
  // This pointer dies with the handle when SQLFreeHandle runs near the end, so it must not be used
  // after that call.
  auto* explicitDesc = static_cast<TODBCDescriptors*>(Object(desc));
  // The two records give SQL_RESET_PARAMS something to remove. As the descriptor is also the ARD,
  // the row side loses them too.
  explicitDesc->SetCount(2);
  ASSERT_EQ(Set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<std::intptr_t>(desc)), SQL_SUCCESS);
  ASSERT_EQ(Set(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<std::intptr_t>(desc)), SQL_SUCCESS);
  EXPECT_EQ(statement.GetARD(), explicitDesc);
  EXPECT_EQ(Get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<std::intptr_t>(desc));
  // Header attributes now act on the explicit descriptor.
  EXPECT_EQ(Set(SQL_ATTR_ROW_ARRAY_SIZE, 9), SQL_SUCCESS);
  EXPECT_EQ(explicitDesc->ArraySize, 9U);
  EXPECT_EQ(statement.GetImplicitARD()->ArraySize, 1U);
  // SQL_RESET_PARAMS empties the explicit APD.
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(explicitDesc->GetCount(), 0);

  // The two SQLSTATEs separate the reasons. HY017 answers a real descriptor in a place it may not
  // take, such as the implicit APD as ARD or anything assigned to the implementation descriptors.
  // HY024 answers a value that is no descriptor handle at all.
  const struct {
    std::intptr_t Value;
    SQLINTEGER Attribute;
    const char* State;
  } refusals[] = {
      {reinterpret_cast<std::intptr_t>(Handle(statement.GetImplicitAPD())), SQL_ATTR_APP_ROW_DESC, "HY017"},
      {reinterpret_cast<std::intptr_t>(Handle(statement.GetIRD())), SQL_ATTR_APP_PARAM_DESC, "HY017"},
      {reinterpret_cast<std::intptr_t>(&statement), SQL_ATTR_APP_ROW_DESC, "HY024"},
      {0x10, SQL_ATTR_APP_ROW_DESC, "HY024"},
      {reinterpret_cast<std::intptr_t>(desc), SQL_ATTR_IMP_ROW_DESC, "HY017"},
      {reinterpret_cast<std::intptr_t>(desc), SQL_ATTR_IMP_PARAM_DESC, "HY017"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(Set(r.Attribute, r.Value), SQL_ERROR) << r.Attribute;
    EXPECT_EQ(State(Stmt), r.State) << r.Attribute;
    // A refusal must not detach the descriptor already in use.
    EXPECT_EQ(statement.GetARD(), explicitDesc);
  }
  // A descriptor of another connection.
  SQLHDBC other = nullptr;
  // The second connection shares the environment, so its descriptor has a valid handle and only
  // its owner is wrong. It is connected first because ODBC allocates descriptors on an open
  // connection.
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_DBC, Env, &other), SQL_SUCCESS);
  char text[] = "DRIVER=Brelix;Database=db2;UID=u;PWD=p";
  ASSERT_TRUE(SQL_SUCCEEDED(Api::SQLDriverConnect(other, nullptr, reinterpret_cast<SQLCHAR*>(text), SQL_NTS,
                                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  SQLHDESC foreign = NewDescriptor(other);
  EXPECT_EQ(Set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<std::intptr_t>(foreign)), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY024");
  // The setters check the owner themselves. Through the entry point the application sees a
  // SQLSTATE, while a direct caller gets the exception.
  EXPECT_THROW(statement.SetARD(static_cast<TODBCDescriptors*>(Object(foreign))), Exception);
  EXPECT_THROW(statement.SetAPD(static_cast<TODBCDescriptors*>(Object(foreign))), Exception);

  // The statement's own implicit ARD may be named; null goes back to it.
  EXPECT_EQ(Set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<std::intptr_t>(Handle(statement.GetImplicitARD()))),
            SQL_SUCCESS);
  EXPECT_EQ(statement.GetARD(), statement.GetImplicitARD());
  // The explicit descriptor is installed again so that the null below has something to undo.
  EXPECT_EQ(Set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<std::intptr_t>(desc)), SQL_SUCCESS);
  EXPECT_EQ(Set(SQL_ATTR_APP_ROW_DESC, 0), SQL_SUCCESS);
  EXPECT_EQ(statement.GetARD(), statement.GetImplicitARD());

  // Freeing the explicit descriptor sends the statement back to its own.
  EXPECT_EQ(statement.GetAPD(), explicitDesc);
  // It is freed while still in use as the APD. The statement must let go of it here, or it would
  // keep a pointer to a destroyed object.
  EXPECT_EQ(Api::SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(statement.GetAPD(), statement.GetImplicitAPD());
  EXPECT_EQ(Get(SQL_ATTR_APP_PARAM_DESC), reinterpret_cast<std::intptr_t>(Handle(statement.GetImplicitAPD())));
}

TEST_F(ODBCStatement, ImplicitDescriptorsLiveAndDieWithTheStatement) {
  // The handles are taken while the statement exists, since it cannot be asked for them after
  // SQL_DROP.
  SQLHDESC ird = Handle(Statement().GetIRD());
  SQLHDESC ard = Handle(Statement().GetImplicitARD());
  EXPECT_EQ(Api::SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
  // The failed call was made on the descriptor, so its diagnostics are on that handle and not on
  // the statement.
  EXPECT_EQ(State(ard, SQL_HANDLE_DESC), "HY017");
  EXPECT_EQ(Statement().GetIRD()->GetStatement(), &Statement());
  EXPECT_EQ(Statement().GetIPD()->GetStatement(), &Statement());
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_DROP), SQL_SUCCESS);
  // A dropped handle is recognised as unknown and refused, even for an option that would otherwise
  // succeed.
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_CLOSE), SQL_INVALID_HANDLE);
  EXPECT_EQ(TODBCObject::CheckHandle<TODBCDescriptorsBase>(ird, false), nullptr);
  EXPECT_EQ(TODBCObject::CheckHandle<TODBCDescriptorsBase>(ard, false), nullptr);
  Stmt = nullptr;
  // A connection freed with its statements frees their descriptors too.
  SQLHSTMT a = nullptr;
  SQLHSTMT b = nullptr;
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &a), SQL_SUCCESS);
  // The descriptor is created between the two statements and used by both, as ARD of one and APD
  // of the other. Tearing down the connection therefore has to cope with these links whatever it
  // frees first.
  SQLHDESC desc = NewDescriptor(Dbc);
  ASSERT_EQ(Api::SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &b), SQL_SUCCESS);
  ASSERT_EQ(Set(SQL_ATTR_APP_ROW_DESC, reinterpret_cast<std::intptr_t>(desc), b), SQL_SUCCESS);
  ASSERT_EQ(Set(SQL_ATTR_APP_PARAM_DESC, reinterpret_cast<std::intptr_t>(desc), a), SQL_SUCCESS);
  EXPECT_EQ(Api::SQLDisconnect(Dbc), SQL_SUCCESS);
  EXPECT_EQ(Api::SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  EXPECT_EQ(TODBCObject::CheckHandle<TODBCStatementBase>(a, false), nullptr);
  EXPECT_EQ(TODBCObject::CheckHandle<TODBCDescriptorsBase>(desc, false), nullptr);
}

TEST_F(ODBCStatement, FreeStmtOptions) {
  TTestStatement& statement = Statement();
  // Closing without an open cursor succeeds silently here. The state test for sfCloseCursor
  // answers 24000 in the same state, so the two ways of closing are not interchangeable.
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(State(Stmt), "none");
  // ODBC defines the options 0 to 3, so 4 is the first value outside the range.
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, 4), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "HY092");

  statement.GetARD()->SetCount(3);
  ASSERT_EQ(Set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS);
  // The bookmark record is checked separately from the count, and SQL_UNBIND has to remove it
  // along with the three ordinary records.
  statement.GetARD()->EnsureBookmarkRecord();
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(statement.GetARD()->GetCount(), 0);
  EXPECT_EQ(statement.GetARD()->GetBookmarkRecord(), nullptr);
  // The IRD keeps its bookmark column while bookmarks are on.
  EXPECT_NE(statement.GetIRD()->GetBookmarkRecord(), nullptr);

  statement.GetAPD()->SetCount(2);
  EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(statement.GetAPD()->GetCount(), 0);
}

TEST_F(ODBCStatement, BookmarksOnAndOff) {
  TTestStatement& statement = Statement();
  ASSERT_EQ(Set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
  EXPECT_NE(statement.GetIRD()->GetBookmarkRecord(), nullptr);
  EXPECT_NE(statement.GetBookmarks(), nullptr);
  // This makes sure the application side has a bookmark record too; without one, the check after
  // switching off would prove nothing for the ARD.
  statement.GetARD()->EnsureBookmarkRecord();
  ASSERT_EQ(Set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF), SQL_SUCCESS);
  EXPECT_EQ(statement.GetIRD()->GetBookmarkRecord(), nullptr);
  EXPECT_EQ(statement.GetARD()->GetBookmarkRecord(), nullptr);
  EXPECT_EQ(statement.GetBookmarks(), nullptr);
}

// StateTest is static and needs only the function and the state, so the whole table is checked
// without a statement. For sfExecute, "H..H..H2H22" gives HY010 in state 0, success in state 1 and
// 24000 in state 7.
TEST_F(ODBCStatement, StateTestsOfTheStatementFunctions) {
  // Per state ssInactive .. ssFetched: "." goes on, "H" HY010, "2" 24000.
  const struct {
    TStatementFunction Function;
    const char* Expected;
  } cases[] = {
      {sfExecute, "H..H..H2H22"},   {sfDescribe, "H..H..H.H.."},    {sfPrepare, ".......2222"},
      {sfNumParams, "H.........."}, {sfParamData, "HHH.HH.H.HH"},   {sfPutData, "HHH.HHHH.HH"},
      {sfFetch, "222H22H.H.."},     {sfGetData, "H22H22..H22"},     {sfRowCount, "HHHHH.H.HH."},
      {sfCloseCursor, "2222222...."}, {sfCatalog, ".......2222"},
  };
  for (const auto& c : cases) {
    for (int state = ssInactive; state <= ssFetched; ++state) {
      const char want = c.Expected[state];
      const TSQLState expected = want == '.' ? ssSuccess : want == 'H' ? ssHY010 : ss24000;
      EXPECT_EQ(TODBCStatement::StateTest(c.Function, static_cast<TStatementState>(state)), expected)
          << "function " << int(c.Function) << " state " << state;
    }
  }
}

// Each row forces a state, fills the exchange with progress, runs one operation and checks the
// resulting state. Where the operation should also wipe something, the values planted beforehand
// make that visible.
TEST_F(ODBCStatement, StateTransitionsOfCancelCloseAndSetSQL) {
  enum TOperation { opCancel, opClose, opSetSQL };
  const struct {
    TStatementState From;
    TOperation Operation;
    TStatementState To;
  } cases[] = {
      {ssNeedParamData, opCancel, ssPrepared},    {ssParamDataAvailable, opCancel, ssExecuted},
      // With nothing running, an ODBC 3 application's cancel leaves an open
      // cursor open.
      {ssNeedColumnData, opCancel, ssFetching},   {ssFetching, opCancel, ssFetching},
      {ssFetched, opCancel, ssFetched},           {ssInactive, opCancel, ssInactive},
      {ssExecuted, opCancel, ssExecuted},         {ssFetching, opClose, ssSqlParsed},
      {ssFetched, opClose, ssSqlParsed},          {ssExecuted, opClose, ssExecuted},
      {ssPrepared, opClose, ssPrepared},          {ssFetching, opSetSQL, ssSqlParsed},
      {ssNeedParamData, opSetSQL, ssSqlParsed},   {ssInactive, opSetSQL, ssSqlParsed},
  };
  TTestStatement& statement = Statement();
  for (const auto& c : cases) {
    statement.SetState(c.From);
    TParamExchangeState& exchange = statement.GetExchange();
    // Some operations leave the item where it was, so it is reset first. The three NextItem calls
    // then always end at 3.
    exchange.ResetItem();
    for (int i = 0; i < 3; ++i) exchange.NextItem();
    exchange.SetWritten(100);
    exchange.StartStream();
    exchange.AddStreamRead(5);
    statement.SetRowCount(12);
    switch (c.Operation) {
      case opCancel: EXPECT_EQ(Api::SQLCancel(Stmt), SQL_SUCCESS); break;
      case opClose: EXPECT_EQ(Api::SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS); break;
      case opSetSQL: statement.SetSQL("SELECT 1 FROM t"); break;
    }
    EXPECT_EQ(statement.GetState(), c.To) << int(c.From) << " op " << int(c.Operation);
    // This picks the cancels that end an exchange: from ssNeedParamData, ssParamDataAvailable and
    // ssNeedColumnData. There the item 3, the 100 written and the 5 read must all be back at 0.
    if (c.Operation == opCancel && c.To != c.From && c.From != ssFetching && c.From != ssFetched) {
      EXPECT_EQ(statement.GetExchange().Item(), 0);
      EXPECT_EQ(statement.GetExchange().Written(), 0);
      EXPECT_EQ(statement.GetExchange().StreamRead(), 0);
    }
    if (c.Operation == opClose) {
      // The planted 12 is gone after a close even from ssExecuted and ssPrepared, where the state
      // itself does not change.
      EXPECT_EQ(statement.GetRowCount(), -1);
    }
  }
}

TEST_F(ODBCStatement, CancelFromAnotherThreadBreaksARunningExecution) {
  TTestStatement& statement = Statement();
  statement.SetSQL("SELECT * FROM big");
  TJWCommand& command = statement.GetCommand();
  // The command is run directly and not through the statement, so the statement's state stays
  // ssSqlParsed throughout and the cancel is expected to leave it there.
  std::thread runner([&command] { command.Execute(); });
  // The cancel may be sent only once the execution is known to be running, as an earlier one would
  // find nothing to break. The wait is bounded so that a missing signal fails the test.
  ASSERT_EQ(Probe.Running.WaitFor(5000), TWaitResult::wrSignaled);
  EXPECT_EQ(Api::SQLCancel(Stmt), SQL_SUCCESS);
  // The counters are read after the join, when the other thread can no longer change them.
  runner.join();
  // One cancel must reach both the command and the record set's fetch, and each exactly once.
  EXPECT_EQ(Probe.Breaks.load(), 1);
  EXPECT_EQ(statement.Stub().FetchBreaks, 1);
  EXPECT_EQ(statement.GetState(), ssSqlParsed);
}

// No execution is running here, yet the failures appear, so SQLCancel attempts the break on an
// idle statement as well. Probe.FailBreak chooses how that attempt fails.
TEST_F(ODBCStatement, CancelFailuresAreReported) {
  const struct {
    int Fail;
    const char* State;
    const char* Text;
  } cases[] = {
      {1, "HY018", "operation was cancelled"},
      {2, "HY000", "cannot reach the server"},
  };
  for (const auto& c : cases) {
    Probe.FailBreak = c.Fail;
    EXPECT_EQ(Api::SQLCancel(Stmt), SQL_ERROR);
    EXPECT_EQ(State(Stmt), c.State);
    // Only a part of the message is searched for, so any text placed around it does not matter.
    EXPECT_NE(Message(Stmt).find(c.Text), std::string::npos) << Message(Stmt);
  }
}

TEST_F(ODBCStatement, CursorNamesAreNotSupported) {
  // The buffer and the length start with recognisable values to show that the refused call writes
  // to neither.
  char buffer[16] = "unchanged";
  SQLSMALLINT length = 77;
  EXPECT_EQ(Api::SQLGetCursorName(Stmt, reinterpret_cast<SQLCHAR*>(buffer), sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "IM001");
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(length, 77);
  char name[] = "C1";
  EXPECT_EQ(Api::SQLSetCursorName(Stmt, reinterpret_cast<SQLCHAR*>(name), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(Stmt), "IM001");
  // The third argument picks the diagnostic record: the refusal leaves exactly one, so there is no
  // second.
  EXPECT_EQ(State(Stmt, SQL_HANDLE_STMT, 2), "none");
}

TEST_F(ODBCStatement, KeyFieldsOfTheUpdatedTable) {
  TTestStatement& statement = Statement();
  std::string list;
  // The quoted name is split at the dot outside the quotes and loses its quotes, while the blank
  // within the schema name stays. The request then reads catalog, schema and table, joined by
  // bars.
  statement.GetRecordSet().OnGetKeyFields(list, "\"My Schema\".\"Orders\"", false);
  EXPECT_EQ(list, "ID;CODE");
  EXPECT_EQ(statement.KeyRequest, Connection().GetCurrentCatalog() + "|My Schema|Orders");
  statement.GetKeyFields(list, "ORDERS");
  // A name without a schema is completed with SCH before the keys are asked for.
  EXPECT_EQ(statement.KeyRequest, Connection().GetCurrentCatalog() + "|SCH|ORDERS");
}

TEST_F(ODBCStatement, PrepareNeedsParsedText) {
  TTestStatement& statement = Statement();
  // The exception is caught by hand because its text is compared too. FAIL covers the case that
  // Prepare returns normally.
  try {
    statement.Prepare();
    FAIL() << "Prepare in ssInactive";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), ODBC_StatementConsts::SPrepareNotParsed);
  }
}

TEST_F(ODBCStatement, SetParamNullWritesTheRowIndicator) {
  TTestStatement& statement = Statement();
  statement.GetAPD()->SetCount(1);
  // Records count from 1, while the row passed to SetParamNull counts from 0.
  auto* record = statement.GetAPD()->GetRecordAs<TAppDesc>(1);
  ASSERT_NE(record, nullptr);
  SQLLEN indicators[3] = {0, 0, 0};
  record->IndicatorPtr = indicators;
  // Row 2 is the third element, so the indicator array must have at least three. The check on
  // element 0 shows that the mark went to the row's own place and not to the start of the array.
  statement.SetParamNull(*record, 2);
  EXPECT_EQ(indicators[2], SQL_NULL_DATA);
  EXPECT_EQ(indicators[0], 0);
}

}  // namespace
