// Tests of the abstract connection and the transaction over the in-memory
// test provider: construction, property codes, connect/disconnect, the
// internal transaction, the internal command cache and teardown order, the
// connection-lost loop, mapping rules, and transaction states, savepoints
// and retaining operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestProvider.h"
#include "access/JWConnection.h"
#include "access/JWTransaction.h"
#include "rtl/Exceptions.h"
#include "typemap/MapRules.h"

namespace {

// ---- Construction ----

TEST(JWConnection, NewCreatesTheInternalTransactionListingTheConnection) {
  // New does more than construct: it also has the provider build the internal transaction and
  // links the two, which the checks below rely on.
  auto connection = TJWConnection::New<TTestConnection>();
  TJWTransaction* transaction = connection->GetInternalTransaction();
  ASSERT_NE(transaction, nullptr);
  // The dynamic type shows that the provider's transaction class was used and not the base one.
  EXPECT_NE(dynamic_cast<TTestTransaction*>(transaction), nullptr);
  ASSERT_EQ(transaction->GetConnectionCount(), 1);
  EXPECT_EQ(transaction->GetConnection(0), connection.get());
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_TRUE(connection->IsValid);
  EXPECT_TRUE(connection->OwnsNativeHandle);
  EXPECT_EQ(connection->GetIsolationLevel(), ilReadCommitted);
}

TEST(JWConnection, BaseClassLeavesTheFactoriesToTheProvider) {
  // The base has no transaction class: building it fails as abstract.
  EXPECT_THROW(TJWConnection::New<TJWConnection>(), EAbstractError);
  // Plain construction skips the creation of the transaction, so the base object can exist and its
  // factories can be called one by one.
  TJWConnection bare;
  EXPECT_THROW(bare.GetCommandClass(), EAbstractError);
  EXPECT_THROW(bare.GetRecordSetClass(), EAbstractError);
  EXPECT_THROW(bare.GetLoaderClass(), EAbstractError);
  EXPECT_THROW(bare.GetMetaDataClass(), EAbstractError);
  EXPECT_THROW(bare.Disconnect(), EAbstractError);
  EXPECT_THROW(bare.Ping(), EAbstractError);
  EXPECT_THROW(bare.CheckIsValid(), EAbstractError);
  EXPECT_THROW(bare.GetServerVersion(), EAbstractError);
  EXPECT_THROW(bare.AssignConnect(nullptr), EAbstractError);
  // Not an abstract error: the base implements CreateObject by refusing it with an ordinary
  // exception and its own text.
  EXPECT_EQ(MessageOf<Exception>([&] { bare.CreateObject(dtObject, nullptr); }),
            "Operation is not supported by the database");
  EXPECT_EQ(bare.GetQueryValue(), 0);
  EXPECT_TRUE(bare.GetQueryFlagA());
  EXPECT_FALSE(bare.GetQueryFlagB());
}

// ---- Connect and disconnect ----

TEST(JWConnection, SetConnectedConnectsAndDisconnects) {
  auto connection = TJWConnection::New<TTestConnection>();
  // Cleared first so that the check below proves that connecting sets it again.
  connection->IsValid = false;
  connection->SetConnected(true);
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_TRUE(connection->IsValid);
  EXPECT_GT(connection->ConnectTime, 0);
  EXPECT_TRUE(connection->CheckIsValid());
  connection->SetConnected(false);
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(connection->CheckIsValid());
  // Fixes the exact sequence at the server, including the timeout of 15 in force at the
  // disconnect.
  EXPECT_EQ(connection->Server->Log, (std::vector<std::string>{"CONNECT", "DISCONNECT timeout=15"}));
}

// ---- Property codes ----

struct TPropCase {
  int Prop;
  Variant Value;     // set, then read back
  // Kept apart from Value because some codes narrow the number and return it in a wider type.
  Variant Expected;  // what GetProp answers
};

TEST(JWConnection, PropertiesRoundTrip) {
  // Codes 98 and 22 keep the low byte and answer as a 64-bit integer: 0x1FF comes back as 0xFF,
  // and 258, which is 0x102, comes back as 2. The other rows return what was set, in the same
  // type.
  const std::vector<TPropCase> cases = {
      {1, Variant("SYSDBA"), Variant("SYSDBA")},
      {2, Variant("masterkey"), Variant("masterkey")},
      {3, Variant("localhost"), Variant("localhost")},
      {5, Variant(true), Variant(true)},
      {47, Variant(false), Variant(false)},
      {50, Variant(true), Variant(true)},
      {51, Variant("https://h/tunnel.php"), Variant("https://h/tunnel.php")},
      {52, Variant("hu"), Variant("hu")},
      {53, Variant("hp"), Variant("hp")},
      {54, Variant(true), Variant(true)},
      {55, Variant("proxy"), Variant("proxy")},
      {56, Variant(std::int32_t(1080)), Variant(std::int32_t(1080))},
      {57, Variant("pu"), Variant("pu")},
      {58, Variant("pp"), Variant("pp")},
      {59, Variant(std::int32_t(5)), Variant(std::int32_t(5))},
      {60, Variant(false), Variant(false)},
      {61, Variant(true), Variant(true)},
      {62, Variant("ca.pem"), Variant("ca.pem")},
      {63, Variant("cert.pem"), Variant("cert.pem")},
      {64, Variant("key.pem"), Variant("key.pem")},
      {65, Variant("AES256"), Variant("AES256")},
      {66, Variant(true), Variant(true)},
      {67, Variant(true), Variant(true)},
      {68, Variant(true), Variant(true)},
      {69, Variant(true), Variant(true)},
      {71, Variant(true), Variant(true)},
      {72, Variant("ssh-host"), Variant("ssh-host")},
      {73, Variant(std::int32_t(22)), Variant(std::int32_t(22))},
      {74, Variant("su"), Variant("su")},
      {75, Variant("sp"), Variant("sp")},
      {76, Variant("ck"), Variant("ck")},
      {77, Variant("sk"), Variant("sk")},
      {78, Variant("/keys"), Variant("/keys")},
      {79, Variant("ckp"), Variant("ckp")},
      {98, Variant(std::int32_t(0x1FF)), Variant(std::int64_t(0xFF))},
      {22, Variant(std::int32_t(2)), Variant(std::int64_t(2))},
      {22, Variant(std::int32_t(258)), Variant(std::int64_t(2))},
  };
  // One connection serves the whole table, so later rows must not disturb earlier ones, and the
  // getters after the loop see the final values.
  auto connection = TJWConnection::New<TTestConnection>();
  for (const TPropCase& c : cases) {
    SCOPED_TRACE(c.Prop);
    EXPECT_TRUE(connection->SetProp(c.Prop, c.Value));
    Variant v;
    EXPECT_TRUE(connection->GetProp(c.Prop, v));
    // The type is compared separately so that the change from 32 to 64 bits is part of the test
    // and not just the number.
    EXPECT_EQ(v.VarType(), c.Expected.VarType());
    EXPECT_TRUE(VarSameValue(v, c.Expected));
  }
  EXPECT_EQ(connection->GetProxyOptions().SocksVersion, 5);
  EXPECT_EQ(connection->GetUsername(), "SYSDBA");
  // The last row for code 22 stored 258, and its low byte 2 is ilRepeatableRead.
  EXPECT_EQ(connection->GetIsolationLevel(), ilRepeatableRead);
}

TEST(JWConnection, PropertyDefaults) {
  auto connection = TJWConnection::New<TTestConnection>();
  // The expected Variants carry the type as well as the value: codes 22 and 98 answer with 64-bit
  // zeros, codes 56 and 59 with 32-bit ones.
  struct {
    int Prop;
    Variant Expected;
  } cases[] = {{1, Variant("")},        {5, Variant(false)},          {22, Variant(std::int64_t(0))},
               {47, Variant(true)},     {98, Variant(std::int64_t(0))}, {60, Variant(true)},
               {59, Variant(std::int32_t(0))}, {61, Variant(false)}, {56, Variant(std::int32_t(0))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Prop);
    Variant v;
    connection->GetProp(c.Prop, v);
    EXPECT_EQ(v.VarType(), c.Expected.VarType());
    EXPECT_TRUE(VarSameValue(v, c.Expected));
  }
}

TEST(JWConnection, WriteOnlyAndConstantCodes) {
  auto connection = TJWConnection::New<TTestConnection>();
  // Accepted by SetProp, not handled by GetProp.
  for (int prop : {16, 19, 24, 25, 27, 28, 34}) {
    SCOPED_TRACE(prop);
    EXPECT_TRUE(connection->SetProp(prop, Variant(std::int32_t(1))));
    Variant v;
    // The assertion message is the bare code in decimal, which tells a maintainer which number
    // reached the end of the dispatch.
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { connection->GetProp(prop, v); }), std::to_string(prop));
  }
  // These fields are read directly because GetProp has no answer for their codes. The integer 1
  // written above became true in the flags and stayed 1 in the sort type.
  EXPECT_TRUE(connection->ConvertEOL);
  EXPECT_TRUE(connection->NumericsAsBCD);
  EXPECT_TRUE(connection->NumericsAsFMTBCD);
  EXPECT_EQ(connection->DefaultSortType, 1);
  // Read-only constants of the base (code 4 through the base class).
  for (int prop : {4, 26, 35}) {
    Variant v;
    // The qualified call bypasses the virtual override, so the base's own answer is tested and not
    // the provider's.
    EXPECT_TRUE(connection->TJWConnection::GetProp(prop, v));
    EXPECT_EQ(v.AsInteger(), 0);
  }
  // A true result means that the code is known, not that the value was kept; the timeout below is
  // still 15.
  EXPECT_TRUE(connection->TJWConnection::SetProp(4, Variant(std::int32_t(30))));
  EXPECT_EQ(connection->Timeout, 15);  // the base ignores it
  // Codes 26 and 35 can be read but not written, so SetProp treats them like unknown ones.
  EXPECT_THROW(connection->SetProp(26, Variant(std::int32_t(1))), EAssertionFailed);
  EXPECT_THROW(connection->SetProp(35, Variant(std::int32_t(1))), EAssertionFailed);
}

TEST(JWConnection, UnknownCodesFailWithTheCode) {
  auto connection = TJWConnection::New<TTestConnection>();
  // Many of these lie next to handled codes, such as 46 beside 47 and 70 between 69 and 71, which
  // would expose a range drawn too wide. Code 23 belongs to the transaction and not to the
  // connection.
  for (int prop : {0, 6, 15, 17, 18, 20, 21, 23, 29, 33, 36, 46, 48, 49, 70, 80, 97, 99, 1001, 10001}) {
    SCOPED_TRACE(prop);
    Variant v;
    // Both directions must fail with the code as text; a silent false would let a wrong code pass
    // unnoticed.
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { connection->SetProp(prop, Variant(true)); }), std::to_string(prop));
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { connection->GetProp(prop, v); }), std::to_string(prop));
  }
}

TEST(JWConnection, AssignCopiesSettingsAndOptions) {
  auto source = TJWConnection::New<TTestConnection>();
  auto dest = TJWConnection::New<TTestConnection>();
  source->SetProp(1, Variant("u"));
  source->SetProp(2, Variant("p"));
  source->SetProp(3, Variant("s"));
  // Given as a Boolean here and as the integer 1 in an earlier test; the setter takes both.
  source->SetProp(27, Variant(true));
  source->SetProp(47, Variant(false));
  source->SetProp(98, Variant(std::int32_t(7)));
  source->SetProp(62, Variant("ca"));
  source->SetProp(72, Variant("ssh"));
  source->SetProp(51, Variant("url"));
  source->SetProp(55, Variant("proxy"));
  source->SetProp(22, Variant(std::int32_t(3)));  // not copied
  int calls = 0;
  // The handler counts through a captured reference, so a copy of it in another connection still
  // raises this same counter.
  source->OnError = [&](const Exception&, bool&, bool&, bool&, int, TConnLostCause&) { ++calls; };
  dest->Assign(*source);
  EXPECT_EQ(dest->GetUsername(), "u");
  EXPECT_EQ(dest->GetPassword(), "p");
  EXPECT_EQ(dest->GetServer(), "s");
  EXPECT_TRUE(dest->NumericsAsBCD);
  Variant v;
  dest->GetProp(47, v);
  EXPECT_FALSE(v.AsBoolean());
  dest->GetProp(98, v);
  EXPECT_EQ(v.AsInteger(), 7);
  EXPECT_EQ(dest->GetSslOptions().CA, "ca");
  EXPECT_EQ(dest->GetSshOptions().Hostname, "ssh");
  EXPECT_EQ(dest->GetHttpOptions().Url, "url");
  EXPECT_EQ(dest->GetProxyOptions().Hostname, "proxy");
  // The source was set to 3, so the default level here proves that Assign left the isolation level
  // alone.
  EXPECT_EQ(dest->GetIsolationLevel(), ilReadCommitted);
  // ASSERT ends the test if no handler was copied, because the next step calls it.
  ASSERT_TRUE(static_cast<bool>(dest->OnError));
  bool f = true, r = false, rep = false;
  TConnLostCause cause = clUnknown;
  // Called through the destination, yet the counter belongs to the handler given to the source,
  // which shows that the event was copied too.
  dest->OnError(Exception("x"), f, r, rep, 0, cause);
  EXPECT_EQ(calls, 1);
}

// ---- Dialect and mapping rules ----

TEST(JWConnection, SQLInfoComesFromTheCommandClassOnFirstUse) {
  auto connection = TJWConnection::New<TTestConnection>();
  TSQLInfo& info = connection->GetSQLInfo();
  EXPECT_NE(dynamic_cast<TTestSQLInfo*>(&info), nullptr);
  EXPECT_EQ(info.ParserClass, &TSQLParser::Class());
  // A second call must return the same object, so a reference kept from the first one stays
  // usable.
  EXPECT_EQ(&connection->GetSQLInfo(), &info);
}

// The using declaration makes AddItem callable from the test, which adds a rule directly.
class TTestMapRules : public TJWMapRules {
 public:
  using TMapRules::AddItem;
};

class TMapRulesConnection : public TTestConnection {
 public:
  // The connection asks this class for its rules object, so overriding this one method replaces
  // the rules type without touching GetMapRules. The static instance keeps the returned reference
  // valid.
  const TJWMapRulesClass& GetMapRulesClass() override {
    class TClass : public TJWMapRulesClass {
     public:
      std::unique_ptr<TJWMapRules> Create() const override { return std::make_unique<TTestMapRules>(); }
    };
    static const TClass instance;
    return instance;
  }
};

TEST(JWConnection, MappingRulesAreMadeByTheRulesClass) {
  auto base = TJWConnection::New<TTestConnection>();
  const auto& baseRules = base->GetMapRules();
  // Compares the exact dynamic type; a dynamic_cast would also accept a derived rules class.
  EXPECT_EQ(typeid(baseRules), typeid(TJWMapRules));
  auto provider = TJWConnection::New<TMapRulesConnection>();
  EXPECT_NE(dynamic_cast<TTestMapRules*>(&provider->GetMapRules()), nullptr);
  // Rules handed to the connection are kept there.
  auto& rules = static_cast<TTestMapRules&>(provider->GetMapRules());
  std::unique_ptr<TJWMapRule> rule = rules.CreateMapRule();
  rule->FieldName = "PRICE";
  rule->FieldType = dtFloat;
  // Ownership moves into the rules, so the local pointer is empty afterwards and the rule is
  // reached through the connection.
  rules.AddItem(std::move(rule));
  EXPECT_EQ(provider->GetMapRules().Count(), 1);
  // Found through a fresh GetMapRules call, so the rules object must be the one filled above and
  // not a newly built one.
  EXPECT_EQ(provider->GetMapRules().FindRuleForField("PRICE", 0, 0, 0)->FieldType, dtFloat);
}

// ---- Internal command cache ----

TEST(JWConnection, InternalCommandsAreBoundAndCachedOnce) {
  auto connection = NewTestConnection();
  int context = 0;
  // Set before the first command is requested, since the command receives the context when it is
  // bound.
  connection->CommandContext = &context;
  std::unique_ptr<TJWCommand> first = connection->GetInternalCommand();
  std::unique_ptr<TJWCommand> second = connection->GetInternalCommand();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The first command is still in use, so a second request must produce another object and not
  // share it.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetConnection(), connection.get());
  EXPECT_EQ(first->Context, &context);
  EXPECT_EQ(first->GetTransaction(), connection->GetInternalTransaction());
  EXPECT_EQ(second->GetTransaction(), connection->GetInternalTransaction());

  // Releasing empties the caller's pointer, so the address is saved for the comparison with the
  // cache.
  TJWCommand* firstRaw = first.get();
  connection->ReleaseInternalCommand(first);
  // The cache has one slot. The first command released takes it, and this second one is not kept
  // in its place.
  connection->ReleaseInternalCommand(second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(connection->CachedCommand(), firstRaw);
  std::unique_ptr<TJWCommand> again = connection->GetInternalCommand();
  EXPECT_EQ(again.get(), firstRaw);
  // Taking the command out empties the slot, so the same object cannot be handed out twice at
  // once.
  EXPECT_EQ(connection->CachedCommand(), nullptr);
  std::unique_ptr<TJWCommand> none;
  connection->ReleaseInternalCommand(none);  // null does nothing
  connection->ReleaseInternalCommand(again);
}

// Refuses reuse each time, which forces the path where a cached command is present but must be
// replaced.
class TNoReuseConnection : public TTestConnection {
 public:
  bool CanReuseInternalCommand(TJWCommand*) override { return false; }
};

TEST(JWConnection, UnreusableCachedCommandIsReplaced) {
  auto connection = TJWConnection::New<TNoReuseConnection>();
  auto command = connection->GetInternalCommand();
  // A serial number is compared instead of the address, because the new command could be allocated
  // where the freed one stood.
  const int serial = dynamic_cast<TTestCommand&>(*command).Serial;
  // The counter is static and may already include commands from other tests, so the check below
  // uses the difference.
  const int destroyed = TTestCommand::Destroyed();
  connection->ReleaseInternalCommand(command);
  auto next = connection->GetInternalCommand();
  // The cached command could not be reused: it was freed and a new one made.
  EXPECT_EQ(TTestCommand::Destroyed(), destroyed + 1);
  EXPECT_NE(dynamic_cast<TTestCommand&>(*next).Serial, serial);
  EXPECT_EQ(connection->CachedCommand(), nullptr);
  connection->ReleaseInternalCommand(next);
}

TEST(JWConnection, ExecuteSQLReleasesTheCommandAlsoOnError) {
  auto connection = NewTestConnection();
  connection->ExecuteSQL("UPDATE T SET A = 1");
  EXPECT_TRUE(connection->Server->Contains("EXECUTE UPDATE T SET A = 1"));
  // A command in the slot after the call shows that ExecuteSQL handed its own command back when it
  // finished.
  TJWCommand* cached = connection->CachedCommand();
  ASSERT_NE(cached, nullptr);
  // A failing statement: the command still goes back to the cache.
  EXPECT_THROW(connection->ExecuteSQL("EXECUTE PROCEDURE RAISE"), EJWError);
  // The same address means that the failing call took the cached command out and still put it
  // back.
  EXPECT_EQ(connection->CachedCommand(), cached);
}

TEST(JWConnection, TeardownFreesCachedCommandBeforeTheTransaction) {
  // Declared outside the block so that the server log can still be read once the connection has
  // been destroyed.
  std::shared_ptr<TTestServer> server;
  {
    auto connection = NewTestConnection();
    server = connection->Server;
    auto command = connection->GetInternalCommand();
    connection->ReleaseInternalCommand(command);
    // Leaves the transaction active at teardown, so freeing the statement happens while a live
    // transaction is still needed.
    connection->GetInternalTransaction()->StartTransaction();
  }
  // The cached command's destructor reached a live transaction (under the
  // sanitizer a freed one would be reported).
  EXPECT_TRUE(server->Contains("FREE STATEMENT 1"));
}

// ---- Connection-lost loop ----

TEST(JWConnection, ConnectionLostWithoutHandlerReturnsAtOnce) {
  auto connection = NewTestConnection();
  bool fail = true;
  // With no OnError assigned nothing decides on a reconnect, so the call returns with fail
  // unchanged and the log still empty.
  connection->HandleConnectionLost(Exception("lost"), fail);
  EXPECT_TRUE(fail);
  EXPECT_TRUE(connection->Server->Log.empty());
}

TEST(JWConnection, ReconnectAndRepeatRaisesFailOver) {
  auto connection = NewTestConnection();
  std::vector<int> attempts;
  int reconnected = 0;
  connection->OnReconnected = [&] { ++reconnected; };
  // The handler decides through its reference parameters: fail, reconnect, repeat and cause are
  // read back after it returns, while attempt is passed by value and counts from zero.
  connection->OnError = [&](const Exception& e, bool& fail, bool& reconnect, bool& repeat, int attempt,
                            TConnLostCause& cause) {
    EXPECT_EQ(e.Message, "lost");
    // The flag is true while the handler runs and false again after the call, even though that
    // call ends with an exception.
    EXPECT_TRUE(connection->IsHandlingError());
    attempts.push_back(attempt);
    fail = false;
    reconnect = true;
    repeat = true;
    cause = clExecute;
  };
  bool fail = true;
  try {
    // A successful reconnect with repeat set does not return normally: EFailOver is raised so that
    // the caller can run its operation again. Reaching the next line is therefore a failure.
    connection->HandleConnectionLost(Exception("lost"), fail);
    FAIL() << "no EFailOver";
  } catch (const EFailOver& e) {
    // The cause chosen by the handler travels in the exception, whose message stays empty.
    EXPECT_EQ(e.Cause, clExecute);
    EXPECT_EQ(e.Message, "");
  }
  // The out parameter receives the handler's false although the call ended by throwing.
  EXPECT_FALSE(fail);
  EXPECT_EQ(attempts, std::vector<int>{0});
  EXPECT_EQ(reconnected, 1);
  EXPECT_FALSE(connection->IsHandlingError());
  // The first reconnect disconnects with timeout 1 and restores it.
  EXPECT_EQ(connection->Server->Log, (std::vector<std::string>{"DISCONNECT timeout=1", "CONNECT"}));
  // The timeout of 1 applied to that one disconnect, and the previous value is back afterwards.
  EXPECT_EQ(connection->Timeout, 15);
  EXPECT_TRUE(connection->GetConnected());
}

TEST(JWConnection, ReconnectLoopRunsUntilTheHandlerGivesUp) {
  auto connection = NewTestConnection();
  // Far more failures than the loop can use up, so the loop ends by the handler's decision and not
  // by a successful connect.
  connection->Server->FailConnects = 100;
  std::vector<int> attempts;
  bool connectedDuringError = false;
  int reconnectErrors = 0;
  connection->OnReconnectError = [&] {
    ++reconnectErrors;
    // Recorded inside the event because the state is temporary: the connection reads as connected
    // here and as disconnected once the loop has returned.
    connectedDuringError = connection->GetConnected() && connection->IsHandlingError();
    // This exception must not escape; if it did, HandleConnectionLost would throw and end the
    // test.
    throw Exception("discarded");
  };
  connection->OnError = [&](const Exception&, bool&, bool& reconnect, bool&, int attempt, TConnLostCause&) {
    attempts.push_back(attempt);
    // Attempts 0, 1 and 2 ask for a reconnect and attempt 3 declines, giving four handler calls
    // but three connects.
    reconnect = attempt < 3;
  };
  bool fail = true;
  connection->HandleConnectionLost(Exception("lost"), fail);
  // The handler leaves fail alone, so the caller's true comes back and the original error still
  // counts.
  EXPECT_TRUE(fail);
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 3}));
  // The event is raised once for the whole loop and not for each of the three failed connects.
  EXPECT_EQ(reconnectErrors, 1);
  EXPECT_TRUE(connectedDuringError);
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(connection->IsHandlingError());
  // One disconnect (first attempt only), three failed connects.
  EXPECT_EQ(connection->Server->Log,
            (std::vector<std::string>{"DISCONNECT timeout=1", "CONNECT", "CONNECT", "CONNECT"}));
}

TEST(JWConnection, HandlerExceptionPassesOnAndResetsTheFlag) {
  auto connection = NewTestConnection();
  connection->OnError = [](const Exception&, bool&, bool&, bool&, int, TConnLostCause&) {
    // A different type from the lost-connection error, so the check below can tell that the
    // handler's own exception came through.
    throw EJWError(1, "handler failed");
  };
  bool fail = true;
  EXPECT_THROW(connection->HandleConnectionLost(Exception("lost"), fail), EJWError);
  // The flag must be cleared on the exception path too, or the connection would go on reporting
  // that it is inside error handling.
  EXPECT_FALSE(connection->IsHandlingError());
}

TEST(JWConnection, ConnectorClonesAnExceptionMessage) {
  TJWConnector connector(nullptr);
  // The clone keeps the message but not the class: an EJWError goes in and a plain Exception comes
  // out, so the code 5 is not carried along.
  std::unique_ptr<Exception> e = connector.CloneException(EJWError(5, "boom"));
  EXPECT_EQ(e->Message, "boom");
  const Exception& raised = *e;
  // The exact type is compared, since a check that accepted derived classes would also pass for
  // EJWError.
  EXPECT_EQ(typeid(raised), typeid(Exception));
  EXPECT_EQ(connector.GetText(), "");
}

// ---- Transaction ----

TEST(JWTransaction, ConnectionListAddsOnceAndRemovesListedOnly) {
  TJWTransaction transaction;
  auto a = TJWConnection::New<TTestConnection>();
  auto b = TJWConnection::New<TTestConnection>();
  EXPECT_TRUE(transaction.AddConnection(a.get()));
  // Adding a listed connection again returns false and leaves the list as it is, so the count
  // after adding b is 2 and not 3.
  EXPECT_FALSE(transaction.AddConnection(a.get()));
  EXPECT_TRUE(transaction.AddConnection(b.get()));
  EXPECT_EQ(transaction.GetConnectionCount(), 2);
  EXPECT_EQ(transaction.GetConnection(1), b.get());
  EXPECT_TRUE(transaction.RemoveConnection(a.get()));
  EXPECT_FALSE(transaction.RemoveConnection(a.get()));
  // Removal closes the gap: b moves from index 1 to index 0, and index 1 becomes out of range.
  EXPECT_EQ(transaction.GetConnection(0), b.get());
  EXPECT_THROW(transaction.GetConnection(1), EListError);
}

TEST(JWTransaction, Properties) {
  TJWTransaction transaction;
  Variant v;
  transaction.GetProp(22, v);
  EXPECT_EQ(v.VarType(), varInt64);
  EXPECT_EQ(v.AsInteger(), 0);
  // 258 is 0x102, and its low byte 2 is kept, the same narrowing that the connection applies to
  // this code.
  EXPECT_TRUE(transaction.SetProp(22, Variant(std::int32_t(258))));
  transaction.GetProp(22, v);
  EXPECT_EQ(v.VarType(), varInt64);
  EXPECT_EQ(v.AsInteger(), 2);
  EXPECT_EQ(transaction.GetIsolationLevel(), ilRepeatableRead);
  EXPECT_TRUE(transaction.SetProp(23, Variant(true)));
  transaction.GetProp(23, v);
  EXPECT_EQ(v.VarType(), varBoolean);
  EXPECT_TRUE(v.AsBoolean());
  // Code 5 is valid on a connection but unknown to a transaction; the two have separate sets of
  // codes.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { transaction.SetProp(5, Variant(true)); }), "5");
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { transaction.GetProp(24, v); }), "24");
}

TEST(JWTransaction, BaseOperations) {
  TJWTransaction transaction;
  // Starting and ending a transaction is the duty of a derived class, so the base reports a
  // programming error through an assertion.
  for (auto op : {&TJWTransaction::StartTransaction, &TJWTransaction::Commit, &TJWTransaction::Rollback})
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { (transaction.*op)(); }), "Must be overrided");
  // Retaining operations are optional for a database, so the base answers with an ordinary
  // exception that callers can show to a user.
  for (auto op : {&TJWTransaction::CommitRetaining, &TJWTransaction::RollbackRetaining})
    EXPECT_EQ(MessageOf<Exception>([&] { (transaction.*op)(); }), "Operation is not supported by the database");
  // The savepoint methods take a name and so need a loop of their own, but they refuse in the same
  // way.
  for (auto op : {&TJWTransaction::Savepoint, &TJWTransaction::ReleaseSavepoint, &TJWTransaction::RollbackToSavepoint})
    EXPECT_EQ(MessageOf<Exception>([&] { (transaction.*op)("S1"); }), "Operation is not supported by the database");
  EXPECT_EQ(transaction.GetTransactionId(), 0);
  EXPECT_FALSE(transaction.IsReadOnlyReadCommitted());
  EXPECT_EQ(MessageOf<Exception>([&] { transaction.CheckActive(); }), "Can't perform operation on inactive transaction");
  // A new transaction is inactive, so of the two state checks CheckActive throws and this one
  // passes.
  EXPECT_NO_THROW(transaction.CheckInactive());
}

TEST(JWTransaction, AssignConnectAndReset) {
  TTestTransaction source;
  TJWTransaction dest;
  // Since nothing is taken over, the destination keeps owning its own handle.
  dest.AssignConnect(&source);  // inactive source: nothing borrowed
  EXPECT_FALSE(dest.GetActive());
  EXPECT_TRUE(dest.GetOwnsNativeHandle());
  source.StartTransaction();
  dest.AssignConnect(&source);
  EXPECT_TRUE(dest.GetActive());
  // A borrowed handle belongs to the source, so the ownership flag must go off as soon as the
  // active state is taken over.
  EXPECT_FALSE(dest.GetOwnsNativeHandle());
  EXPECT_EQ(MessageOf<Exception>([&] { dest.CheckInactive(); }), "Can't perform operation on active transaction");
  // Ends the borrowed state in the destination; afterwards it no longer counts as being in a
  // transaction.
  dest.Reset();
  EXPECT_FALSE(dest.GetInTransaction());
}

TEST(JWTransaction, CommitRollbackRetainingAndSavepoints) {
  auto connection = NewTestConnection();
  TTestTransaction& tr = *connection->GetTestTransaction();
  // Checked before the first start, when there is nothing to commit.
  EXPECT_THROW(tr.Commit(), Exception);
  tr.StartTransaction();
  EXPECT_EQ(MessageOf<Exception>([&] { tr.StartTransaction(); }), "Can't perform operation on active transaction");
  tr.WriteRow({Variant(std::int32_t(1))});
  // Makes row 1 permanent and keeps the transaction open, so the next WriteRow needs no new start.
  tr.CommitRetaining();
  EXPECT_TRUE(tr.GetActive());
  EXPECT_EQ(connection->Server->Committed.size(), 1u);
  tr.WriteRow({Variant(std::int32_t(2))});
  tr.Savepoint("S1");
  tr.WriteRow({Variant(std::int32_t(3))});
  tr.Savepoint("S2");
  tr.WriteRow({Variant(std::int32_t(4))});
  // Rows 2, 3 and 4 are pending, with S1 set after row 2 and S2 after row 3. Going back to S1
  // drops rows 3 and 4 and leaves row 2, hence a pending count of 1.
  tr.RollbackToSavepoint("S1");
  EXPECT_EQ(tr.Pending.size(), 1u);
  EXPECT_THROW(tr.RollbackToSavepoint("S2"), EJWError);  // released by the rollback to S1
  // Drops row 2 as well but keeps the transaction active, and row 1 stays committed.
  tr.RollbackRetaining();
  EXPECT_TRUE(tr.GetActive());
  EXPECT_TRUE(tr.Pending.empty());
  tr.WriteRow({Variant(std::int32_t(5))});
  tr.Commit();
  EXPECT_FALSE(tr.GetActive());
  ASSERT_EQ(connection->Server->Committed.size(), 2u);
  // The committed rows are now 1 and 5, so index 1 holds 5; rows 2 to 4 left no trace.
  EXPECT_EQ(connection->Server->Committed[1][0].AsInteger(), 5);
  tr.StartTransaction();
  tr.WriteRow({Variant(std::int32_t(6))});
  tr.Rollback();
  // Still two rows: row 6 was written in a new transaction and discarded by the full rollback.
  EXPECT_EQ(connection->Server->Committed.size(), 2u);
}

}  // namespace
