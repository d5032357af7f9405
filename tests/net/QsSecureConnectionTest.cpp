// Connection parameters, secure connections (plain TCP and a stand-in TLS
// engine over TCP) and the connection pool against a loopback echo server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "net/NetModules.h"
#include "net/QsSecureConnection.h"
#include "NetTestUtil.h"

namespace {

using nettest::MessageOf;

// ---- A stand-in TLS engine: "TLS" is plain TCP, the session is scripted ----

class TFakeOptions : public IQsSSLClientOptions {
 public:
  std::unique_ptr<IQsSSLClientOptions> Clone() const override { return std::make_unique<TFakeOptions>(*this); }
  void Assign(const IQsSSLClientOptions& source) override { *this = static_cast<const TFakeOptions&>(source); }
  bool Equals(const IQsSSLClientOptions& other) const override {
    // Trust alone decides equality. Two option sets with different host names still match.
    return Trust == static_cast<const TFakeOptions&>(other).Trust;
  }
  void SetHostName(const std::string& value) override { HostName = value; }
  // The setter knows two texts, but tests also write others such as "any" straight into Trust to
  // make two sets differ.
  void SetTrustServerCertificate(bool value) override { Trust = value ? "trust" : "verify"; }
  std::string Trust = "verify";
  std::string HostName;
};

class TFakeSession : public IQsSSLSessionInfo {
 public:
  // These three values are what the CopySession test varies: the protocol generation, the number
  // of tickets and the session ID.
  TFakeSession(bool tls13, int tickets, TBytes id) : Tls13(tls13), Tickets(tickets), Id(std::move(id)) {}
  bool IsTls13() const override { return Tls13; }
  int SessionTicketCount() const override { return Tickets; }
  TBytes SessionId() const override { return Id; }
  std::unique_ptr<IQsSSLSessionInfo> Clone() const override { return std::make_unique<TFakeSession>(*this); }
  bool Tls13;
  int Tickets;
  TBytes Id;
};

class TFakeClient : public IQsSSLClient {
 public:
  void SetHostName(const std::string& value) override { Host = value; }
  void SetPort(int value) override { Port = value; }
  void SetIPVersion(TIPVersion) override {}
  void SetEventsCallDirectly() override {}
  void SetDisableCloseSocketOnShutdownAlert(bool) override {}
  void SetProxyOptions(const TProxyOptions&) override {}
  void SetBindAddress(const std::string&) override {}
  void SetTimeout(int seconds) override { Timeout = seconds; }
  TQsNotifyEvent GetAfterDisconnect() override { return AfterDisconnect; }
  void SetAfterDisconnect(TQsNotifyEvent handler) override { AfterDisconnect = std::move(handler); }
  void SetOnAsyncReceive(TQsNotifyEvent) override {}
  void AssignOptions(const IQsSSLClientOptions& options) override { Options.Assign(options); }
  // Host and Port are read here, so both must be set before connecting. Each call makes a new
  // transport and frees the earlier one, and the cancellation token is ignored.
  void ConnectWithToken(TQsCancellationToken*) override {
    Vio = std::make_unique<TJWVioTcp>(Host, Port, ivIPv4);
    Vio->Connect();
  }
  // Ownership of the transport passes to the client, which uses it as it is and does not connect
  // it.
  void ConnectVio(std::unique_ptr<TJWVio> vio) override { Vio = std::move(vio); }
  // The call is counted even when there is no transport. The transport is closed but kept, so
  // later calls still find an object and report it as not connected.
  void Disconnect() override {
    ++Disconnects;
    if (Vio) Vio->Close();
  }
  bool GetConnected() override { return Vio && Vio->GetConnected(); }
  // There is no handshake, so being connected and being secure are the same thing for this client.
  bool GetIsSecure() override { return GetConnected(); }
  void SetIsSecure(bool) override {}
  const IQsSSLSessionInfo* GetSessionInfo() override { return Session.get(); }
  // The values are copied into a new object, so the caller may destroy its session afterwards. The
  // unchecked cast requires a TFakeSession.
  void SetSessionInfo(const IQsSSLSessionInfo& info) override {
    const auto& s = static_cast<const TFakeSession&>(info);
    Session = std::make_unique<TFakeSession>(s.Tls13, s.Tickets, s.Id);
  }
  bool HasSessionTicketExtension() override { return TicketExtension; }
  // Vio is null until a connect call has run. Reading then returns 0 instead of failing, and
  // writing and waiting are guarded in the same way.
  int ReadBuffer(std::uint8_t* buffer, int count) override { return Vio ? Vio->ReadNoWait(buffer, count) : 0; }
  int WriteBuffer(const std::uint8_t* buffer, int count) override { return Vio ? Vio->Write(buffer, count) : 0; }
  bool WaitForData(int timeoutMs) override { return Vio && Vio->WaitForData(timeoutMs); }
  const Exception* GetLastError() override { return nullptr; }
  void Renegotiate() override {}
  void SetSocketOption(int, int, int) override {}
  std::string GetLocalAddress() override { return "local"; }
  int GetLocalPort() override { return 1; }
  std::string GetRemoteAddress() override { return Host; }
  int GetRemotePort() override { return Port; }

  std::string Host;
  int Port = 0;
  int Timeout = 0;
  int Disconnects = 0;
  bool TicketExtension = false;
  TFakeOptions Options;
  std::unique_ptr<TFakeSession> Session;
  std::unique_ptr<TJWVio> Vio;
  TQsNotifyEvent AfterDisconnect;
};

class TFakeEngine : public IQsSSLEngine {
 public:
  std::unique_ptr<IQsSSLClient> CreateClient() override {
    auto client = std::make_unique<TFakeClient>();
    // Last does not own the client, since ownership goes to the caller. It is valid only while
    // that client lives, and the next CreateClient call moves it on.
    Last = client.get();
    return client;
  }
  std::unique_ptr<IQsSSLClientOptions> CreateOptions() override { return std::make_unique<TFakeOptions>(); }
  TFakeClient* Last = nullptr;  // the client made last
};

// Registers the stand-in engine for the scope.
struct EngineScope {
  TFakeEngine Engine;
  // The engine is registered by address, so the scope must be declared before the connections and
  // parameters that use it. They are then destroyed first, while the engine still exists.
  EngineScope() { QsSSLEngine::SetSSLEngine(&Engine); }
  // The registration is removed in the destructor body, which runs before the Engine member is
  // destroyed. Tests that expect no engine depend on this.
  ~EngineScope() { QsSSLEngine::SetSSLEngine(nullptr); }
};


// IsSecure is left at its default, which gives a plain connection. Tests that want TLS set it on
// the result.
TQsSecureConnectionParameters PlainTo(int port) {
  TQsSecureConnectionParameters p;
  p.HostName = "127.0.0.1";
  p.Port = port;
  p.Timeout = 2;
  return p;
}

// ---- Parameters ----

TEST(TQsVersion, ParseAndText) {
  struct Case {
    const char* Text;
    bool Ok;
    int Major, Minor, Build, Revision;
    const char* Printed;
  };
  // A value of -1 marks a part that the text does not give, and ToText leaves it out. Two to four
  // parts are accepted. An empty major or minor counts as 0, so "1." prints as "1.0" and ".5" as
  // "0.5". The largest major accepted is 134217727, and one more is refused.
  const Case cases[] = {
      {"1.1", true, 1, 1, -1, -1, "1.1"},
      {"1.2.3.4", true, 1, 2, 3, 4, "1.2.3.4"},
      {"1.2.3", true, 1, 2, 3, -1, "1.2.3"},
      {"1.", true, 1, 0, -1, -1, "1.0"},
      {".5", true, 0, 5, -1, -1, "0.5"},
      {"134217727.0", true, 134217727, 0, -1, -1, "134217727.0"},
      {"134217728.0", false, 0, 0, 0, 0, ""},
      {"1.2.3.4.5", false, 0, 0, 0, 0, ""},
      {"1", false, 0, 0, 0, 0, ""},
      {"1.a", false, 0, 0, 0, 0, ""},
      {"", false, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TQsVersion v;
    // MessageOf gives "ok" when the call does not throw and the exception's message otherwise, so
    // one comparison covers both outcomes.
    const std::string outcome = MessageOf([&] { v.Parse(c.Text); });
    EXPECT_EQ(outcome, c.Ok ? "ok" : "Invalid version format");
    if (!c.Ok) continue;
    EXPECT_TRUE(v.IsEqual(TQsVersion(c.Major, c.Minor, c.Build, c.Revision)));
    EXPECT_EQ(v.ToText(), c.Printed);
  }
}

TEST(TQsSecureConnectionParameters, PoolKey) {
  // The scope has to come before the parameters, because the casts to TFakeOptions below hold only
  // for options made by this engine.
  EngineScope engine;
  struct Case {
    const char* Name;
    std::function<void(TQsSecureConnectionParameters&)> Change;
    bool Equal;
  };
  // The Equal column shows what separates pools. Host names match without regard to case, while
  // the time-out and DNS resolving do not count. TLS options do not count either as long as the
  // connection is plain.
  const Case cases[] = {
      {"host name case", [](auto& p) { p.HostName = "LOCALHOST"; }, true},
      {"time-out", [](auto& p) { p.Timeout = 99; }, true},
      {"resolve DNS", [](auto& p) { p.ProxyOptions.ResolveDNS = false; }, true},
      {"TLS options of a plain connection", [](auto& p) { static_cast<TFakeOptions&>(*p.SSLOptions).Trust = "any"; },
       true},
      {"group", [](auto& p) { p.ConnectionGroupName = "g2"; }, false},
      {"port", [](auto& p) { p.Port = 2; }, false},
      {"proxy user", [](auto& p) { p.ProxyOptions.Username = "x"; }, false},
      {"secure", [](auto& p) { p.IsSecure = true; }, false},
      {"user agent", [](auto& p) { p.UserAgent = "other"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQsSecureConnectionParameters a;
    a.HostName = "localhost";
    a.Port = 1;
    a.ConnectionGroupName = "g";
    // Starting from a copy means that exactly one setting differs in each case, so the result can
    // be put down to that setting.
    TQsSecureConnectionParameters b(a);
    c.Change(b);
    EXPECT_EQ(a.Equals(&b), c.Equal);
  }
  TQsSecureConnectionParameters strict;
  strict.IsSecure = true;
  // The copy must get its own SSLOptions object. If the two shared one, the change of Trust below
  // would reach both sides and they would still compare as equal.
  TQsSecureConnectionParameters relaxed(strict);
  EXPECT_TRUE(strict.Equals(&relaxed));
  static_cast<TFakeOptions&>(*relaxed.SSLOptions).Trust = "any";
  EXPECT_FALSE(strict.Equals(&relaxed));  // a TLS connection is matched on its security settings
  EXPECT_FALSE(strict.Equals(nullptr));
}

TEST(TQsWebProxy, AssignCopiesTheCredentialsIntoItsOwnObject) {
  TQsWebProxy source;
  source.Address = "proxy";
  source.Port = 3128;
  source.GetCredentials().UserName = "u";
  TQsWebProxy target;
  target.Assign(&source);
  // The source is changed after the copy. If Assign had shared the credentials object, the target
  // would now read "changed" instead of "u".
  source.GetCredentials().UserName = "changed";
  EXPECT_EQ(target.Address, "proxy");
  EXPECT_EQ(target.Port, 3128);
  EXPECT_EQ(target.GetCredentials().UserName, "u");
  EXPECT_EQ(TQsWebProxy().Port, 8080);
}

// ---- Connection ----

TEST(TQsSecureConnection, PlainConnectionReadsLinesAndClosesOnce) {
  nettest::EchoServer echo;
  const RefPtr<TQsSecureConnection> c = TQsSecureConnection::New();
  const TQsSecureConnectionParameters p = PlainTo(echo.GetPort());
  // Open sets the connection up and Connect makes it. A second Open is refused even though nothing
  // has been connected yet.
  c->Open(p);
  EXPECT_EQ(MessageOf([&] { c->Open(p); }), "Secure connection is already created");
  int closes = 0;
  c->SetOnClose([&](void*) { ++closes; });
  c->Connect();
  EXPECT_TRUE(c->GetConnected());
  EXPECT_FALSE(c->GetIsSecure());
  // A plain connection has no session, which is reported as null and not as an error.
  EXPECT_EQ(c->GetSessionInfo(), nullptr);
  EXPECT_EQ(c->GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(c->GetRemotePort(), echo.GetPort());
  // The two lines are gathered until the flush. It has to come before ReadLine, which would
  // otherwise wait for the echo of bytes that were not sent.
  c->BeginWriteBuffering();
  c->WriteLine("HTTP/1.1 200 OK");
  c->WriteLine("");
  c->FlushWriteBuffer();
  std::string line;
  c->ReadLine(line);
  EXPECT_EQ(line, "HTTP/1.1 200 OK");
  // ReadLine strips the line ending, so the empty line that ends a header block arrives as an
  // empty string.
  c->ReadLine(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(MessageOf([&] { c->SetSessionInfo(nullptr); }), "Invalid input arguments");
  // Three calls end the connection, but the close event may fire only for the first.
  c->Close();
  c->Close();
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(closes, 1);
}

TEST(TQsSecureConnection, OpenOnVioAndErrors) {
  const RefPtr<TQsSecureConnection> c = TQsSecureConnection::New();
  // The null transport is refused without marking the connection as opened, which is why the next
  // OpenOnVio succeeds.
  EXPECT_EQ(MessageOf([&] { c->OpenOnVio(PlainTo(1), nullptr); }), "Invalid input arguments");
  // The transport is not connected, and OpenOnVio accepts it that way. Port 1 is never dialled in
  // this test.
  c->OpenOnVio(PlainTo(1), std::make_unique<TJWVioTcp>());
  EXPECT_EQ(MessageOf([&] { c->OpenOnVio(PlainTo(1), std::make_unique<TJWVioTcp>()); }),
            "Secure connection is already created");
  c->Bind("");  // nothing to do
  // No error has been recorded on this connection, so RaiseLastError throws this fixed text
  // instead of returning quietly.
  EXPECT_EQ(MessageOf([&] { c->RaiseLastError(); }),
            "Error on data reading from the connection: \r\nAn existing connection was forcibly closed by the remote "
            "host");

  TQsSecureConnectionParameters secure = PlainTo(1);
  secure.IsSecure = true;
  const RefPtr<TQsSecureConnection> s = TQsSecureConnection::New();
  // This test has no EngineScope. A secure connection without an I/O handler needs an engine, and
  // its absence is reported by Open, before any connect.
  EXPECT_EQ(MessageOf([&] { s->Open(secure); }), "Secure connection is not available");
}

TEST(TQsSecureConnection, SecureConnectionThroughTheEngineAndSessionCopies) {
  EngineScope engine;
  nettest::EchoServer echo;
  TQsSecureConnectionParameters p = PlainTo(echo.GetPort());
  p.IsSecure = true;
  const RefPtr<TQsSecureConnection> a = TQsSecureConnection::New();
  a->Open(p);
  a->Connect();
  EXPECT_TRUE(a->GetIsSecure());
  const std::uint8_t ping[] = {'p', 'i', 'n', 'g', '\r', '\n'};
  // The six bytes are "ping" and its line ending, which ReadLine needs to find the end of the
  // line.
  a->Write(ping, 6);
  std::string line;
  a->ReadLine(line);
  EXPECT_EQ(line, "ping");

  const RefPtr<TQsSecureConnection> plain = TQsSecureConnection::New();
  plain->Open(PlainTo(echo.GetPort()));
  // Both sides must be secure, and each has its own message. Neither refusal needs the plain
  // connection to be connected, since it has only been opened.
  EXPECT_EQ(MessageOf([&] { a->CopySession(plain.Get()); }), "Source connection is not secure");
  EXPECT_EQ(MessageOf([&] { plain->CopySession(a.Get()); }), "Connection is not secure");
  EXPECT_EQ(MessageOf([&] { a->CopySession(nullptr); }), "Invalid input arguments");

  struct Case {
    bool Tls13;
    int Tickets;
    TBytes Id;
    bool TicketExtension, Copied;
  };
  // With TLS 1.3 the ticket count decides: 0 tickets are not copied even with the extension, and 2
  // are copied without it. Otherwise either the ticket extension or a session ID that is not empty
  // is enough, so the third case, which has neither, copies nothing.
  const Case cases[] = {
      {true, 0, {}, true, false},   {true, 2, {}, false, true},     {false, 0, {}, false, false},
      {false, 0, {}, true, true},   {false, 0, {1, 2}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Tls13 << " " << c.Tickets << " " << c.Id.size() << " "
                                      << c.TicketExtension);
    const RefPtr<TQsSecureConnection> source = TQsSecureConnection::New();
    source->Open(p);
    // Last is the source's client at this point. The flag has to be set before the target is
    // opened, because that creates another client and moves Last to it.
    engine.Engine.Last->TicketExtension = c.TicketExtension;
    const TFakeSession session(c.Tls13, c.Tickets, c.Id);
    source->SetSessionInfo(&session);
    const RefPtr<TQsSecureConnection> target = TQsSecureConnection::New();
    target->Open(p);
    target->CopySession(source.Get());
    EXPECT_EQ(target->GetSessionInfo() != nullptr, c.Copied);
  }
  const RefPtr<TQsSecureConnection> empty = TQsSecureConnection::New();
  empty->Open(p);
  const RefPtr<TQsSecureConnection> target = TQsSecureConnection::New();
  target->Open(p);
  target->CopySession(empty.Get());  // no session: nothing to copy
  EXPECT_EQ(target->GetSessionInfo(), nullptr);
  a->Close();
}

// An I/O handler that carries "TLS" itself: a loopback TCP transport per
// handle, with a secure flag.
class TTcpHandler : public TJWIOHandler {
 public:
  struct THandle : TObject {
    // The transport is a member, so freeing the handle frees the socket with it.
    TJWVioTcp Vio;
    bool Secure = false;
  };
  std::unique_ptr<TObject> Connect(const std::string& host, int port, const THttpOptions*, const TProxyOptions*,
                                   const TSSLOptions* ssl, const TSSHOptions*, TIPVersion) override {
    // The options pointer is used without a test, so the caller must always pass TLS options. The
    // CA is kept to show that HandlerSSLOptions got this far.
    SeenCA = ssl->CA;
    auto handle = std::make_unique<THandle>();
    handle->Vio.SetHost(host);
    handle->Vio.SetPort(port);
    handle->Vio.Connect();
    // The caller receives ownership of the handle, and the handler keeps no list of them. Secure
    // is still false at this point.
    return handle;
  }
  void Disconnect(TObject* h) override { As(h).Vio.Close(); }
  int Read(TObject* h, std::uint8_t* buffer, int count) override { return As(h).Vio.ReadNoWait(buffer, count); }
  int Write(TObject* h, const std::uint8_t* buffer, int count) override { return As(h).Vio.Write(buffer, count); }
  bool WaitForData(TObject* h, int timeoutMs) override { return As(h).Vio.WaitForData(timeoutMs); }
  int GetTimeout(TObject* h) override { return As(h).Vio.GetTimeout(); }
  void SetTimeout(TObject* h, int seconds) override { As(h).Vio.SetTimeout(seconds); }
  void SetIsSecure(TObject* h, bool value) override { As(h).Secure = value; }
  bool GetIsSecure(TObject* h) override { return As(h).Secure; }
  // The cast is unchecked, so the other methods may be given only handles that Connect returned.
  static THandle& As(TObject* h) { return *static_cast<THandle*>(h); }
  std::string SeenCA;
};

TEST(TQsSecureConnection, SecureConnectionOverAnApplicationsIOHandler) {
  nettest::EchoServer echo;
  // The parameters hold a plain pointer to the handler. It is declared before the connection and
  // so outlives it.
  TTcpHandler handler;
  TQsSecureConnectionParameters p = PlainTo(echo.GetPort());
  p.IsSecure = true;
  // No engine is registered in this test. With a handler set, a secure connection opens without
  // one, unlike in OpenOnVioAndErrors.
  p.IOHandler = &handler;
  p.HandlerSSLOptions.CA = "ca.pem";
  const RefPtr<TQsSecureConnection> c = TQsSecureConnection::New();
  c->Open(p);
  c->Connect();
  EXPECT_EQ(handler.SeenCA, "ca.pem");
  // The answer comes from the handle's flag, not from IsSecure in the parameters, so it stays
  // false until SetIsSecure is called.
  EXPECT_FALSE(c->GetIsSecure());
  c->SetIsSecure(true);
  EXPECT_TRUE(c->GetIsSecure());
  c->WriteLine("over the handler");
  std::string line;
  c->ReadLine(line);
  EXPECT_EQ(line, "over the handler");
  c->Close();
  EXPECT_FALSE(c->GetConnected());

  TQsSecureConnectionParameters other(p);
  EXPECT_TRUE(p.Equals(&other));
  other.HandlerSSLOptions.TrustServerCertificate = true;
  EXPECT_FALSE(p.Equals(&other));
  // Assign makes the two equal again, so the last comparison fails because of the missing handler
  // alone.
  other.Assign(&p);
  other.IOHandler = nullptr;
  EXPECT_FALSE(p.Equals(&other));
}

// ---- Pool ----

struct PoolTest : ::testing::Test {
  nettest::EchoServer Echo;
  // The pools are shared by the whole process, so they are emptied after each test. The destructor
  // body runs before Echo is destroyed, while the server is still there.
  ~PoolTest() override { TQsConnectionPoolManager::Clear(); }
  TQsSecureConnectionParameters Params(int maxPool = 100) {
    TQsSecureConnectionParameters p = PlainTo(Echo.GetPort());
    p.ConnectionGroupName = "pool-test";
    p.MaxPoolSize = maxPool;
    return p;
  }
  static RefPtr<TQsSecureConnection> Connected(const TQsSecureConnectionParameters& p) {
    // A lent connection may be new and not yet connected, so it is connected before a test uses
    // it.
    RefPtr<TQsSecureConnection> c = TQsConnectionPoolManager::GetConnection(p);
    c->Connect();
    return c;
  }
  static std::shared_ptr<TQsConnectionPool> PoolOf(const TQsSecureConnectionParameters& p) {
    auto manager = TQsConnectionPoolManager::Current();
    auto pool = manager->GetPool(p);
    // The pool is released at once so that this look-up does not leave a caller registered. The
    // returned pointer still keeps the pool object alive.
    manager->ReleasePool(pool);
    return pool;
  }
};

TEST_F(PoolTest, ReturnedConnectionIsLentAgainAndClosedOneIsDisposed) {
  const TQsSecureConnectionParameters p = Params();
  RefPtr<TQsSecureConnection> first = Connected(p);
  auto pool = PoolOf(p);
  EXPECT_EQ(pool->GetInUseCount(), 1);
  first->ReturnToPool();
  EXPECT_EQ(pool->GetIdleCount(), 1);
  const RefPtr<TQsSecureConnection> again = TQsConnectionPoolManager::GetConnection(p);
  EXPECT_EQ(again, first);
  // The version is read before Close because the test compares it with the value afterwards.
  const int version = pool->GetVersion();
  again->Close();  // invalidates the pool and disposes of the connection
  EXPECT_EQ(pool->GetVersion(), version + 1);
  EXPECT_EQ(pool->GetCount(), 0);
}

TEST_F(PoolTest, ParametersThatDifferOnlyInTimeoutShareOnePool) {
  TQsSecureConnectionParameters a = Params();
  TQsSecureConnectionParameters b = Params();
  b.Timeout = 9;
  RefPtr<TQsSecureConnection> c = Connected(a);
  EXPECT_EQ(PoolOf(a), PoolOf(b));
  c->ReturnToPool();
  // The group name is part of the key, so this change leads to a different pool although host and
  // port are unchanged.
  b.ConnectionGroupName = "other";
  EXPECT_NE(PoolOf(a), PoolOf(b));
}

TEST_F(PoolTest, DisconnectedConnectionIsTestedAfterInvalidate) {
  const TQsSecureConnectionParameters p = Params();
  RefPtr<TQsSecureConnection> c = Connected(p);
  auto pool = PoolOf(p);
  // Closing the transport directly goes past the connection's own Close, so the connection still
  // counts as lent. Invalidate then makes the pool test it when it comes back.
  c->GetTransport()->Close();
  pool->Invalidate();
  EXPECT_FALSE(pool->PutConnection(c.Get()));  // revalidated: no longer connected, so disposed of
  EXPECT_EQ(pool->GetCount(), 0);
}

TEST_F(PoolTest, ConnectionPastItsLifetimeIsDisposedWhenReturned) {
  TQsSecureConnectionParameters p = Params();
  // The sleep of 120 ms is well past this lifetime. The connection is still connected when it is
  // returned, so its age is the only reason for PutConnection to give false.
  p.ConnectionLifetime = 50;
  RefPtr<TQsSecureConnection> c = Connected(p);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  auto pool = PoolOf(p);
  EXPECT_FALSE(pool->PutConnection(c.Get()));
  EXPECT_EQ(pool->GetCount(), 0);
}

TEST_F(PoolTest, SecondCallerWaitsForTheOnlySlot) {
  const TQsSecureConnectionParameters p = Params(1);
  RefPtr<TQsSecureConnection> first = Connected(p);
  RefPtr<TQsSecureConnection> second;
  std::atomic<bool> lent{false};
  std::thread waiter([&] {
    // The pool's single slot is taken, so this call blocks. The variable second is written here
    // and read only after the join, so it needs no lock.
    second = TQsConnectionPoolManager::GetConnection(p);
    lent = true;
  });
  // The pause gives the thread time to reach the wait. Without it the check below could pass
  // merely because the thread had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(lent);
  first->ReturnToPool();
  waiter.join();
  EXPECT_EQ(second, first);
  second->Close();
}

TEST_F(PoolTest, IdleConnectionGoesAfterEightValidationPeriods) {
  TQsSecureConnectionParameters p = Params();
  RefPtr<TQsSecureConnection> c = Connected(p);
  c->ReturnToPool();
  auto pool = PoolOf(p);
  // Eight passes leave the unused connection in place, and the ninth removes it.
  for (int i = 1; i <= 8; ++i) {
    pool->Validate();
    EXPECT_EQ(pool->GetIdleCount(), 1) << i;
  }
  pool->Validate();
  EXPECT_EQ(pool->GetIdleCount(), 0);
}

TEST_F(PoolTest, ValidationTrimsTheIdleSurplusStepByStep) {
  const TQsSecureConnectionParameters p = Params();
  std::vector<RefPtr<TQsSecureConnection>> lent;
  // All ten are borrowed before any is returned. Returning each one at once would lend the same
  // connection again and leave one idle.
  for (int i = 0; i < 10; ++i) lent.push_back(Connected(p));
  for (const RefPtr<TQsSecureConnection>& c : lent) c->ReturnToPool();
  auto pool = PoolOf(p);
  EXPECT_EQ(pool->GetIdleCount(), 10);
  pool->Validate();  // surplus 10 noted
  EXPECT_EQ(pool->GetIdleCount(), 10);
  pool->Validate();  // (10 + 6) / 8 = 2 go
  EXPECT_EQ(pool->GetIdleCount(), 8);
}

TEST_F(PoolTest, EmptyPoolWithoutCallersIsDroppedByTheValidationPass) {
  const TQsSecureConnectionParameters p = Params();
  RefPtr<TQsSecureConnection> c = Connected(p);
  auto manager = TQsConnectionPoolManager::Current();
  // Counts are compared with this starting number, so the test does not depend on how many pools
  // exist.
  const int pools = manager->GetPoolCount();
  manager->ValidatePools();
  EXPECT_EQ(manager->GetPoolCount(), pools);  // one connection is lent out
  c->Close();
  manager->ValidatePools();
  EXPECT_EQ(manager->GetPoolCount(), pools - 1);
}

TEST_F(PoolTest, ClearPoolsKeepsALentConnectionSafe) {
  const TQsSecureConnectionParameters p = Params();
  RefPtr<TQsSecureConnection> lent = Connected(p);
  // A weak pointer is used so that the test does not keep the pool alive itself. PoolOf's own
  // pointer is gone at the end of this statement.
  std::weak_ptr<TQsConnectionPool> pool = PoolOf(p);
  TQsConnectionPoolManager::Clear();
  EXPECT_EQ(TQsConnectionPoolManager::Current()->GetPoolCount(), 0);
  EXPECT_FALSE(pool.expired());  // the lent connection keeps its pool
  // The connection has to stay usable after its pool was cleared away, so data is written before
  // it is returned.
  const std::uint8_t x[] = {'x', '\r', '\n'};
  lent->Write(x, 3);
  lent->ReturnToPool();  // disposed of: its pool was cleared away
  EXPECT_TRUE(pool.expired());
}

TEST_F(PoolTest, ClearPoolsWakesACallerBlockedOnAFullPool) {
  const TQsSecureConnectionParameters p = Params(1);
  RefPtr<TQsSecureConnection> first = Connected(p);
  std::atomic<bool> done{false};
  std::string outcome;
  std::thread waiter([&] {
    outcome = MessageOf([&] { TQsConnectionPoolManager::GetConnection(p); });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  // Clear must wake the blocked thread with an exception. If it did not, the join below would
  // never return, because the only connection is still lent.
  TQsConnectionPoolManager::Clear();
  waiter.join();
  EXPECT_EQ(outcome, "Connection pool is closed");
  first->Close();
}

TEST_F(PoolTest, UnloadDoesNotWaitForABlockedCaller) {
  const TQsSecureConnectionParameters p = Params(1);
  RefPtr<TQsSecureConnection> first = Connected(p);
  std::string outcome;
  std::thread waiter([&] { outcome = MessageOf([&] { TQsConnectionPoolManager::GetConnection(p); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const TModuleEntry entry = QsSecureConnection::ModuleEntry();
  // The module's shutdown is run while the other thread is waiting for a slot. It must end that
  // wait itself, since the lent connection is returned only later.
  entry.Finalize();
  waiter.join();
  EXPECT_EQ(outcome, "Connection pool is closed");
  // A new request after the shutdown gets another message than the caller who was already waiting:
  // "pools are" against "pool is".
  EXPECT_EQ(MessageOf([&] { TQsConnectionPoolManager::GetConnection(p); }), "Connection pools are closed");
  first->Close();  // the pools are gone: it simply closes, and its holder frees it
  first.Reset();
  // The pools are started again because the fixture's destructor and later tests use them. The
  // connection made next shows that lending works after a restart.
  entry.Initialize();
  const RefPtr<TQsSecureConnection> again = Connected(p);
  again->Close();
}

}  // namespace
