// The TLS client component as its users drive it: defaults and the
// default-order rule of the suites, the setter rules while connected and
// while secure, connect failures and their events, the certificate names,
// the security options the TLS start builds (time-outs, the name checked
// and announced, saved sessions), session reuse rules, the three call
// modes of data-arrival notifications and freeing a client with a queued
// one. TLS against openssl s_server runs with a scripted client handshake
// (a subclass picks the layer class); the tests marked WithClientHandshake
// use the client's own handshake and the registered engine (their fixture
// first asserts that the record layer builds that handshake layer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "keys/store/QsVaultStorage.h"
#include "net/QsSecureConnection.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayersCertChain.h"
#include "tls/QsSSLClient.h"
#include "tls/QsThread.h"
#include "tls/SecurePeerUtil.h"
#include "x509/QsVaultStorageX509.h"

namespace {

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

template <class F>
void ExpectCode(TQsErrorCode code, F action, const char* what) {
  try {
    action();
    ADD_FAILURE() << what << ": no error";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, code) << what << ": " << e.what();
  }
}

// A key storage with the test CA ("ca") and the RSA server certificate
// without its key ("public").
struct Store {
  const std::unique_ptr<TQsMemoryStorage> Storage = tlsrig::CertificateStore(
      {{"ca", securetest::PKI()->Path("ca.pem")}, {"public", securetest::PKI()->Path("rsa.pem")}});
};

// Puts the client on an event channel that delivers nothing and switches
// TLS on: the start fails, and the options it built stay with the
// connection.
const TQsSecurityOptions& OptionsOfATlsStart(TQsSSLClient& client) {
  client.ConnectEvents([](TBytes&, int, int) { return 0; }, [](const TBytes&, int, int) {});
  EXPECT_ANY_THROW(client.SetIsSecure(true));
  return client.GetConnection()->GetOptions();
}

// A client whose TLS runs the scripted handshake.
class MiniSSLClient : public TQsSSLClient {
 protected:
  THandshakeLayerClass HandshakeLayerClass() override { return securetest::MiniClient(); }
};

TEST(SSLClient, Defaults) {
  TQsSSLClient client;
  EXPECT_EQ(client.GetPort(), 0);
  EXPECT_EQ(client.GetTimeout(), 30);
  EXPECT_EQ(client.GetIPVersion(), ivIPv4);
  EXPECT_EQ(client.GetProtocols(), (TQsSSLProtocols{spTls11, spTls12}));
  EXPECT_EQ(client.GetCompression(), csNone);
  EXPECT_EQ(client.GetEventsCallMode(), ecAsynchronous);
  EXPECT_EQ(client.GetMinDHEKeyLength(), 1024);
  EXPECT_FALSE(client.GetConnected());
  EXPECT_FALSE(client.GetIsSecure());
  EXPECT_EQ(client.GetSession(), nullptr);
  EXPECT_EQ(client.GetLastError(), nullptr);
  // The three default extensions, in order.
  TTLSHelloExtensions& hello = client.GetClientHelloExtensions();
  ASSERT_EQ(hello.GetCount(), 3);
  EXPECT_NE(dynamic_cast<TTLSExtendedMasterSecretExtension*>(hello.GetExtension(0)), nullptr);
  EXPECT_NE(dynamic_cast<TTLSRenegotiationIndicationExtension*>(hello.GetExtension(1)), nullptr);
  EXPECT_NE(dynamic_cast<TTLSSignatureAlgorithmsExtension*>(hello.GetExtension(2)), nullptr);
  const TQsSSLSecurityOptions& security = client.GetSecurityOptions();
  EXPECT_TRUE(security.AllowLoadCRLByHttp);
  EXPECT_TRUE(security.GetUseExtendedMasterSecret());
  EXPECT_TRUE(security.GetUseSecureRenegotiation());
  EXPECT_TRUE(security.GetUseSignatureAlgorithmsExtension());
  EXPECT_FALSE(security.GetUseSecureSessionResumption());
  EXPECT_FALSE(security.TrustServerCertificate);
  // The default suite order: 33 suites, streamed only once changed.
  TQsSSLCipherSuites& suites = client.GetCipherSuites();
  ASSERT_EQ(suites.GetCount(), 33);
  EXPECT_EQ(suites.GetItem(0)->GetCipherAlgorithm(), caAES_256_GCM_SHA384);
  EXPECT_EQ(suites.GetItem(10)->GetCipherAlgorithm(), caDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(suites.GetItem(32)->GetCipherAlgorithm(), caRSA_3DES_168_CBC_SHA);
  EXPECT_FALSE(client.IsCipherSuitesStored());
  suites.Delete(5);
  EXPECT_TRUE(client.IsCipherSuitesStored());
  QsSSLClient::FillDefaultCipherSuites(suites, true);
  EXPECT_EQ(suites.GetCount(), 11);
  EXPECT_TRUE(client.IsCipherSuitesStored());
  // The request-side settings object starts the same way.
  TQsSSLClientOptions options;
  EXPECT_FALSE(options.IsCipherSuitesStored());
  EXPECT_EQ(options.Protocols, (TQsSSLProtocols{spTls11, spTls12}));
  EXPECT_TRUE(options.AllowLoadCRLByHttp);
  EXPECT_EQ(options.GetClientHelloExtensions().GetCount(), 0);
}

TEST(SSLClient, ExtensionBackedFlags) {
  TQsSSLClient client;
  TQsSSLSecurityOptions& security = client.GetSecurityOptions();
  TTLSHelloExtensions& hello = client.GetClientHelloExtensions();
  security.SetUseSignatureAlgorithmsExtension(false);
  EXPECT_EQ(hello.Find<TTLSSignatureAlgorithmsExtension>(), nullptr);
  security.SetUseSignatureAlgorithmsExtension(true);
  security.SetUseSignatureAlgorithmsExtension(true);
  int count = 0;
  for (int i = 0; i < hello.GetCount(); ++i)
    count += dynamic_cast<TTLSSignatureAlgorithmsExtension*>(hello.GetExtension(i)) != nullptr;
  EXPECT_EQ(count, 1);
  security.SetUseSecureSessionResumption(true);
  EXPECT_NE(hello.Find<TTLSSessionTicketExtension>(), nullptr);
  EXPECT_THROW(TQsSSLSecurityOptions(static_cast<TQsSSLClient*>(nullptr)), EQsError);
}

// A request's settings carried into a client, and compared for reuse.
TEST(SSLClient, RequestOptionsAssignedCopiedAndCompared) {
  TQsMemoryStorage storage;
  TQsSSLClientOptions options;
  options.GetCipherSuites().Delete(0);
  options.Protocols = TQsSSLProtocols{spTls12, spTls13};
  options.Storage = &storage;
  options.CACertificateName = "ca";
  options.TrustSelfSignedCertificate = true;
  options.ServerName = "api.example.test";
  options.UseSecureSessionResumption = true;
  options.GetClientHelloExtensions().GetOrAdd<TTLSApplicationLayerProtocolNegotiationExtension>()->Protocols = {"h2"};

  TQsSSLClient client;
  client.AssignOptions(options);
  EXPECT_EQ(client.GetCipherSuites().GetCount(), 32);
  EXPECT_EQ(client.GetProtocols(), (TQsSSLProtocols{spTls12, spTls13}));
  EXPECT_EQ(client.GetStorage(), &storage);
  EXPECT_EQ(client.GetCACertName(), "ca");
  EXPECT_TRUE(client.GetSecurityOptions().TrustSelfSignedCertificate);
  EXPECT_EQ(client.GetSecurityOptions().ServerName, "api.example.test");
  EXPECT_TRUE(client.GetSecurityOptions().GetUseSecureSessionResumption());
  const auto* alpn = client.GetClientHelloExtensions().Find<TTLSApplicationLayerProtocolNegotiationExtension>();
  ASSERT_NE(alpn, nullptr);
  EXPECT_EQ(alpn->Protocols, std::vector<std::string>{"h2"});

  // Another client takes the settings through its setters.
  TQsSSLClient copy;
  client.SetHostName("db.example.test");
  client.SetPort(3050);
  client.AssignTo(copy);
  EXPECT_EQ(copy.GetHostName(), "db.example.test");
  EXPECT_EQ(copy.GetPort(), 3050);
  EXPECT_EQ(copy.GetCipherSuites().GetCount(), 32);
  EXPECT_EQ(copy.GetSecurityOptions().ServerName, "api.example.test");

  // Equal copies may share a pooled connection; any security setting, or
  // an event whose effect cannot be compared, tells them apart.
  const std::unique_ptr<IQsSSLClientOptions> clone = options.Clone();
  EXPECT_TRUE(clone->Equals(options));
  const std::function<void(TQsSSLClientOptions&)> changes[] = {
      [](TQsSSLClientOptions& o) { o.TrustServerCertificate = true; },
      [](TQsSSLClientOptions& o) { o.ServerName = "other.example.test"; },
      [](TQsSSLClientOptions& o) { o.ClientCertificateName = "me"; },
      [](TQsSSLClientOptions& o) { o.GetCipherSuites().Delete(0); },
      [](TQsSSLClientOptions& o) { o.OnServerCertificateValidation = [](void*, TQsCertificate*, const std::vector<TQsCertificate*>&, TQsCertificateStatus&) {}; },
  };
  for (const auto& change : changes) {
    TQsSSLClientOptions changed;
    changed.Assign(options);
    EXPECT_TRUE(changed.Equals(options));
    change(changed);
    EXPECT_FALSE(changed.Equals(options));
  }
}

TEST(SSLClient, ConnectFailuresRunBeforeConnectOnly) {
  struct Case {
    const char* Host;
    int Port;
    TQsErrorCode Code;
  };
  for (const Case& c : {Case{"", 1, seWrongHostname}, Case{"localhost", 0, seWrongPort}}) {
    TQsSSLClient client;
    int before = 0, after = 0;
    client.BeforeConnect = [&](void* sender) {
      EXPECT_EQ(sender, &client);
      ++before;
    };
    client.AfterConnect = [&](void*) { ++after; };
    client.SetHostName(c.Host);
    client.SetPort(c.Port);
    ExpectCode(c.Code, [&] { client.SetConnected(true); }, c.Host);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(client.GetConnection(), nullptr);
  }
}

TEST(SSLClient, LoadingDefersTheConnect) {
  nettest::EchoServer echo;
  TQsSSLClient client;
  client.BeginLoading();
  client.SetHostName("127.0.0.1");
  client.SetPort(echo.GetPort());
  client.SetConnected(true);
  EXPECT_FALSE(client.GetConnected());
  client.Loaded();
  EXPECT_TRUE(client.GetConnected());
}

TEST(SSLClient, SettersWhileConnectedPlain) {
  nettest::EchoServer echo;
  TQsSSLClient client;
  client.SetHostName("  127.0.0.1 \t");
  EXPECT_EQ(client.GetHostName(), "127.0.0.1");
  client.SetPort(echo.GetPort());
  client.Connect();
  ASSERT_TRUE(client.GetConnected());
  EXPECT_FALSE(client.GetIsSecure());

  client.SetHostName(" 127.0.0.1 ");  // the stored text again
  const struct {
    const char* Name;
    std::function<void()> Change;
  } refused[] = {
      {"HostName", [&] { client.SetHostName("localhost"); }},
      {"Port", [&] { client.SetPort(echo.GetPort() + 1); }},
      {"BindAddress", [&] { client.SetBindAddress("127.0.0.2"); }},
      {"IPVersion", [&] { client.SetIPVersion(ivIPv6); }},
      {"EventsCallMode", [&] { client.SetEventsCallMode(ecDirectly); }},
      {"ProxyOptions", [&] { client.SetProxyOptions(TProxyOptions()); }},
      {"HttpOptions", [&] { client.SetHttpOptions(THttpOptions()); }},
  };
  for (const auto& r : refused) ExpectCode(seClientOpened, r.Change, r.Name);
  EXPECT_EQ(client.GetPort(), echo.GetPort());

  // TLS settings may still change on a plain connection.
  client.SetProtocols(TQsSSLProtocols{spTls12});
  client.GetCipherSuites().Delete(0);
  client.SetCertName("someone");
  client.SetCertName("");
  // Always accepted, and reaching the live connection.
  client.SetTimeout(7);
  EXPECT_EQ(client.GetConnection()->GetTimeout(), 7);
  client.SetDisableCloseSocketOnShutdownAlert(true);
  EXPECT_TRUE(client.GetConnection()->GetOptions().DisableCloseSocketOnShutdownAlert);

  // Plain traffic.
  const TBytes out = Bytes("plain client");
  EXPECT_EQ(client.WriteBuffer(out, 0, static_cast<int>(out.size())), static_cast<int>(out.size()));
  TBytes in(out.size());
  EXPECT_EQ(client.ReadFull(in, 0, static_cast<int>(in.size())), static_cast<int>(in.size()));
  EXPECT_EQ(in, out);
  EXPECT_EQ(client.GetRemotePort(), echo.GetPort());

  int beforeDisconnect = 0, afterDisconnect = 0;
  client.BeforeDisconnect = [&](void*) { ++beforeDisconnect; };
  client.AfterDisconnect = [&](void*) { ++afterDisconnect; };
  client.Disconnect();
  EXPECT_FALSE(client.GetConnected());
  EXPECT_EQ(beforeDisconnect, 1);
  EXPECT_EQ(afterDisconnect, 1);
  EXPECT_NE(client.GetConnection(), nullptr);  // kept until the next connect
  EXPECT_EQ(client.WriteBuffer(out, 0, 1), 0);
  EXPECT_EQ(client.ReadBuffer(in, 0, 1), 0);
  ExpectCode(seClientClosed, [] { TQsSSLClient().SetIsSecure(true); }, "IsSecure without connection");
}

TEST(SSLClient, StorageAndCertificateNames) {
  TLSRIG_REQUIRE_PKI(*securetest::PKI());
  nettest::EchoServer echo;
  Store store;
  TQsSSLClient client;
  client.SetHostName("127.0.0.1");
  client.SetPort(echo.GetPort());
  client.SetCACertName("ca");
  ExpectCode(seStorageNoSet, [&] { client.Connect(); }, "CA name without storage");
  client.SetCACertName("");
  client.SetCertName("public");
  ExpectCode(seStorageNoSet, [&] { client.Connect(); }, "certificate name without storage");
  client.SetStorage(store.Storage.get());
  ExpectCode(seCertificateMustBePrivate, [&] { client.Connect(); }, "public-only certificate");
  client.SetCertName("not there");
  client.SetCACertName("ca");
  client.Connect();
  EXPECT_TRUE(client.GetConnected());

  // A different storage disconnects first.
  int beforeDisconnect = 0;
  client.BeforeDisconnect = [&](void*) { ++beforeDisconnect; };
  TQsMemoryStorage other;
  client.SetStorage(&other);
  EXPECT_FALSE(client.GetConnected());
  EXPECT_EQ(beforeDisconnect, 1);
  // Its owner tells the client when it goes.
  client.Notification(&other, true);
  EXPECT_EQ(client.GetStorage(), nullptr);
}

TEST(SSLClient, TimeoutReachesTheSecurityOptions) {
  const struct {
    int Seconds;
    std::int32_t Milliseconds;
  } cases[] = {{30, 30000}, {3000000, 2147483647}, {2147483, 2147483000}, {0, 2147483647}};
  for (const auto& c : cases) {
    TQsSSLClient client;
    client.SetTimeout(c.Seconds);
    EXPECT_EQ(OptionsOfATlsStart(client).TimeoutMs, c.Milliseconds) << c.Seconds;
  }
}

// The name the server certificate is checked against, and what goes into
// server_name: the configured ServerName, else the HostName; an IP
// literal is checked but never announced.
TEST(SSLClient, ServerNameAnnouncedAndChecked) {
  const struct {
    const char* ServerName;
    const char* HostName;
    const char* Announced;  // nullptr: no server_name
    const char* Checked;
  } cases[] = {
      {"", "db.example.test", "db.example.test", "db.example.test"},
      {"", "127.0.0.1", nullptr, "127.0.0.1"},
      {"", "::1", nullptr, "::1"},
      {"api.example.test", "127.0.0.1", "api.example.test", "api.example.test"},
      {"api.example.test", "db.example.test", "api.example.test", "api.example.test"},
  };
  for (const auto& c : cases) {
    TQsSSLClient client;
    client.GetSecurityOptions().ServerName = c.ServerName;
    client.SetHostName(c.HostName);
    const TQsSecurityOptions& options = OptionsOfATlsStart(client);
    EXPECT_EQ(options.ExpectedHostName, c.Checked) << c.HostName;
    const auto* names = client.GetClientHelloExtensions().Find<TTLSServerNameExtension>();
    if (c.Announced == nullptr) {
      EXPECT_EQ(names, nullptr) << c.HostName;
    } else {
      ASSERT_NE(names, nullptr) << c.HostName;
      EXPECT_EQ(names->ServerNames, std::vector<std::string>{c.Announced});
    }
  }
  // A later host replaces the name announced for an earlier one.
  TQsSSLClient client;
  client.SetHostName("first.example.test");
  OptionsOfATlsStart(client);
  client.Disconnect();
  client.SetHostName("second.example.test");
  EXPECT_EQ(OptionsOfATlsStart(client).ExpectedHostName, "second.example.test");
  EXPECT_EQ(client.GetClientHelloExtensions().Find<TTLSServerNameExtension>()->ServerNames,
            std::vector<std::string>{"second.example.test"});
}

// The peer chain's name check: an IP address only against iPAddress
// names (octet for octet, never the common name), a DNS name against DNS
// names; the name preset in the options is what a handshake without
// server_name checks.
TEST(SSLClient, CertificateNameCheck) {
  TLSRIG_REQUIRE_PKI(*securetest::PKI());
  const tlsrig::TPki* pki = securetest::PKI();
  TQsCertificate ca;
  ca.ImportFromFile(pki->Path("ca.pem"));
  const struct {
    const char* Certificate;  // rsa: DNS:localhost, IP:127.0.0.1; cnip: CN=127.0.0.1, DNS:cn.test
    const char* Expected;
    bool Matches;
  } cases[] = {
      {"rsa", "localhost", true},       {"rsa", "LOCALHOST.", true},  {"rsa", "127.0.0.1", true},
      {"rsa", "127.0.0.2", false},      {"rsa", "::1", false},        {"rsa", "::ffff:127.0.0.1", false},
      {"rsa", "other.test", false},     {"cnip", "127.0.0.1", false}, {"cnip", "cn.test", true},
  };
  for (const auto& c : cases) {
    TQsCertificate leaf;
    leaf.ImportFromFile(pki->Path(std::string(c.Certificate) + ".pem"));
    TQsSecurityOptions options;
    options.CACertificate = &ca;
    options.ExpectedHostName = c.Expected;
    std::vector<TQsCertificate*> chain = {&leaf};
    const TQsCertificateStatus status = TQsTLSCertificateChain::VerifyCertificateChain(chain, options);
    EXPECT_EQ(!status.Contains(csInvalidSubjectName), c.Matches) << c.Certificate << " " << c.Expected;
  }
}

std::unique_ptr<TQsSSLSessionInfo> MakeSession(TQsSSLProtocol protocol, bool withTicket) {
  auto made = std::make_unique<TQsSSLSessionInfo>();
  TQsSSLSessionInfo& session = *made;
  session.Protocol = protocol;
  session.CipherAlgorithm = protocol == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256;
  session.SetMasterSecret(TBytes(48, 0x5A));
  session.SetResumable(true);
  if (withTicket) {
    auto ticket = std::make_unique<TQsNewSessionTicket>();
    ticket->Ticket = TBytes{1, 2, 3};
    session.Tickets.Add(std::move(ticket));
  }
  return made;
}

TEST(SSLClient, SavedSessionPreparesResumption) {
  TQsSSLClient client;
  const std::unique_ptr<TQsSSLSessionInfo> tls12 = MakeSession(spTls12, true);
  client.SetSession(tls12.get());
  EXPECT_EQ(client.GetProtocols(), TQsSSLProtocols{spTls12});
  ASSERT_EQ(client.GetCipherSuites().GetCount(), 1);
  EXPECT_EQ(client.GetCipherSuites().GetItem(0)->GetCipherAlgorithm(), caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_TRUE(client.GetSecurityOptions().GetUseSecureSessionResumption());
  const auto* ticket = client.GetClientHelloExtensions().Find<TTLSSessionTicketExtension>();
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->Ticket, (TBytes{1, 2, 3}));

  // TLS 1.3: no session_ticket extension is involved.
  TQsSSLClient other;
  const std::unique_ptr<TQsSSLSessionInfo> tls13 = MakeSession(spTls13, true);
  other.SetSession(tls13.get());
  EXPECT_EQ(other.GetProtocols(), TQsSSLProtocols{spTls13});
  EXPECT_FALSE(other.GetSecurityOptions().GetUseSecureSessionResumption());

  ExpectCode(seInvalidInputArgs, [&] { client.SetSession(nullptr); }, "null session");
  ExpectCode(seInvalidInputArgs, [&] { client.AssignSession(nullptr); }, "null source");
  ExpectCode(seSourceConnectionNotSecure, [&] { client.AssignSession(&other); }, "source without session");
}

TEST(SSLClient, SessionWithoutResumptionIsWipedAtTlsStart) {
  for (const bool resumption : {true, false}) {
    TQsSSLClient client;
    const std::unique_ptr<TQsSSLSessionInfo> tls12 = MakeSession(spTls12, true);
    client.SetSession(tls12.get());
    client.GetSecurityOptions().SetUseSecureSessionResumption(resumption);
    const TQsSecurityOptions& options = OptionsOfATlsStart(client);
    ASSERT_NE(options.SessionInfo, nullptr);
    EXPECT_EQ(options.SessionInfo->GetMasterSecret().empty(), !resumption);
    EXPECT_EQ(options.SessionInfo->GetResumable(), resumption);
    EXPECT_EQ(tls12->GetMasterSecret().size(), 48u);  // the caller's session is untouched
  }
}

// ---------------------------------------------------------------- call modes

struct Notified {
  std::atomic<int> Calls{0};
  std::atomic<int> Errors{0};
};

// A plain client to an echo server whose OnAsyncReceive reads what came and
// then ends as outcome says: normally, with an error or with EAbort.
enum Outcome { Normally, WithError, WithAbort };

std::unique_ptr<TQsSSLClient> NotifyingClient(int port, TQsEventCallMode mode, Outcome outcome, Notified& seen) {
  auto client = std::make_unique<TQsSSLClient>();
  TQsSSLClient* c = client.get();
  c->SetHostName("127.0.0.1");
  c->SetPort(port);
  c->SetEventsCallMode(mode);
  c->SetOnAsyncReceive([c, outcome, &seen](void* sender) {
    EXPECT_EQ(sender, c);
    TBytes buffer(64);
    if (c->GetAvailable() > 0) c->ReadBuffer(buffer, 0, static_cast<int>(buffer.size()));
    ++seen.Calls;
    if (outcome == WithError) throw EQsError("handler failed");
    if (outcome == WithAbort) throw EAbort("quiet");
  });
  c->OnAsyncError = [&seen](void*, const Exception* e) {
    EXPECT_STREQ(e->what(), "handler failed");
    ++seen.Errors;
  };
  c->Connect();
  return client;
}

TEST(SSLClient, CallModesAndHandlerFailures) {
  nettest::EchoServer echo;
  const TQsEventCallMode modes[] = {ecDirectly, ecSynchronous, ecAsynchronous};
  for (const TQsEventCallMode mode : modes) {
    for (const Outcome outcome : {Normally, WithError, WithAbort}) {
      SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(outcome));
      Notified seen;
      std::unique_ptr<TQsSSLClient> client = NotifyingClient(echo.GetPort(), mode, outcome, seen);
      const TBytes ping = Bytes("ping");
      client->WriteBuffer(ping, 0, static_cast<int>(ping.size()));
      ASSERT_TRUE(tlsrig::WaitUntil([&] { return seen.Calls > 0; }));
      if (outcome == WithError) {
        EXPECT_TRUE(tlsrig::WaitUntil([&] { return seen.Errors > 0; }));
        if (mode == ecDirectly) {
          // The error reached the receive thread, which ends and closes.
          EXPECT_TRUE(tlsrig::WaitUntil([&] { return !client->GetConnected(); }));
        } else {
          EXPECT_TRUE(client->GetConnected());
        }
      } else {
        EXPECT_EQ(seen.Errors.load(), 0);
        EXPECT_TRUE(client->GetConnected());
      }
      client.reset();
    }
  }
}

// A client freed while its asynchronous handler is still reading: the free
// waits for the handler, which reads through a connection still alive.
TEST(SSLClient, FreedWhileItsHandlerReads) {
  nettest::EchoServer echo;
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto client = std::make_unique<TQsSSLClient>();
    TQsSSLClient* c = client.get();
    c->SetHostName("127.0.0.1");
    c->SetPort(echo.GetPort());
    c->SetEventsCallMode(ecAsynchronous);
    c->SetOnAsyncReceive([c, &entered, &finished](void*) {
      if (entered.load() || c->GetAvailable() == 0) return;
      struct TFinish {
        std::atomic<bool>& Flag;
        ~TFinish() { Flag = true; }
      } finish{finished};
      entered = true;
      // The owner frees the client meanwhile.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < end) c->GetAvailable();
      TBytes buffer(64);
      c->ReadBuffer(buffer, 0, static_cast<int>(buffer.size()));
    });
    c->Connect();
    const TBytes ping = Bytes("ping");
    c->WriteBuffer(ping, 0, static_cast<int>(ping.size()));
    ASSERT_TRUE(tlsrig::WaitUntil([&] { return entered.load(); }));
    client.reset();
    EXPECT_TRUE(finished.load()) << "round " << round;
  }
}

// With a host that pumps its main thread, ecSynchronous runs the handler
// there while the receive thread waits; ecAsynchronous hands it over too
// (through the event processor's worker).
TEST(SSLClient, HandlersRunOnThePumpingMainThread) {
  nettest::EchoServer echo;
  for (const TQsEventCallMode mode : {ecSynchronous, ecAsynchronous}) {
    TQsMainThread::SetPumpThread();
    std::atomic<bool> ran{false};
    std::thread::id where;
    TQsSSLClient client;
    client.SetHostName("127.0.0.1");
    client.SetPort(echo.GetPort());
    client.SetEventsCallMode(mode);
    client.SetOnAsyncReceive([&](void*) {
      TBytes buffer(16);
      if (client.GetAvailable() > 0) client.ReadBuffer(buffer, 0, static_cast<int>(buffer.size()));
      where = std::this_thread::get_id();
      ran = true;
    });
    client.Connect();
    const TBytes ping = Bytes("ping");
    client.WriteBuffer(ping, 0, static_cast<int>(ping.size()));
    const auto start = std::chrono::steady_clock::now();
    while (!ran && nettest::SecondsSince(start) < 10) TQsMainThread::CheckSynchronize(50);
    EXPECT_TRUE(ran.load()) << mode;
    EXPECT_EQ(where, std::this_thread::get_id()) << mode;
    // The pump goes first: a notification still waiting for it then runs
    // on its own thread, so nothing waits for this thread meanwhile.
    TQsMainThread::ClearPumpThread();
    client.SetOnAsyncReceive(nullptr);
    client.Disconnect();
  }
}

// The processor's worker is held by another request while the client's
// notification waits in the queue; the client is freed; the notification
// never runs.
TEST(SSLClient, FreedClientsQueuedNotificationNeverRuns) {
  nettest::EchoServer echo;
  StartAsyncEventProcessor();
  // Static: the worker may still be leaving the gate's request when the
  // test ends.
  static struct Gate {
    std::atomic<bool> Started{false};
    std::atomic<bool> Open{false};
  } gate;
  PostAsyncEvent(
      [](void* data) {
        auto* g = static_cast<Gate*>(data);
        g->Started = true;
        while (!g->Open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      &gate);
  ASSERT_TRUE(tlsrig::WaitUntil([&] { return gate.Started.load(); }));

  Notified seen;
  std::unique_ptr<TQsSSLClient> client = NotifyingClient(echo.GetPort(), ecAsynchronous, Normally, seen);
  const TBytes ping = Bytes("ping");
  client->WriteBuffer(ping, 0, static_cast<int>(ping.size()));
  ASSERT_TRUE(tlsrig::WaitUntil([] { return GetAsyncEventProcessor()->GetCount() > 0; }));
  client.reset();
  gate.Open = true;
  TQsAsyncEventProcessor* processor = GetAsyncEventProcessor();
  EXPECT_TRUE(tlsrig::WaitUntil([&] { return processor->GetCount() == 0 && !processor->IsProcessing(); }));
  EXPECT_EQ(seen.Calls.load(), 0);
}

// ---------------------------------------------------------------- TLS with the scripted handshake

struct MiniCase {
  const char* Name;
  const char* HostName;
  const char* Certificate;
  TQsErrorCode Error;  // seSuccess: accepted
};

const MiniCase MiniCases[] = {
    {"HostName", "localhost", "rsa", seSuccess},
    {"OtherHostName", "localhost", "other", seInvalidSubjectName},
    {"IPLiteral", "127.0.0.1", "rsa", seSuccess},
    {"OtherIPLiteral", "127.0.0.1", "other", seInvalidSubjectName},
};

class SSLClientMiniTls : public ::testing::TestWithParam<MiniCase> {
 protected:
  void SetUp() override { TLSRIG_REQUIRE_PKI(*securetest::PKI()); }
};

// TLS 1.2 with one RSA suite (what the scripted handshake can do), trust
// through the storage's CA, the name from HostName.
TEST_P(SSLClientMiniTls, HostCheckedAndSettingsLockedWhileSecure) {
  const MiniCase& c = GetParam();
  securetest::Server server(c.Certificate, {"-tls1_2", "-cipher", "AES128-GCM-SHA256"});
  ASSERT_EQ(server.Error, "");
  Store store;
  MiniSSLClient client;
  client.SetHostName(c.HostName);
  client.SetPort(server.Port);
  client.SetStorage(store.Storage.get());
  client.SetCACertName("ca");
  client.SetProtocols(TQsSSLProtocols{spTls12});
  client.GetCipherSuites().Clear();
  client.GetCipherSuites().Add(caRSA_AES_128_GCM_SHA256);
  client.Connect();
  if (c.Error != seSuccess) {
    try {
      client.SetIsSecure(true);
      ADD_FAILURE() << "accepted";
    } catch (const EQsAlertError& e) {
      EXPECT_EQ(e.ErrorCode, c.Error);
    }
    EXPECT_FALSE(client.GetIsSecure());
    ASSERT_NE(client.GetLastError(), nullptr);
    return;
  }
  ASSERT_NO_THROW(client.SetIsSecure(true)) << server.Log();
  EXPECT_TRUE(client.GetIsSecure());
  ASSERT_NE(client.GetSession(), nullptr);
  EXPECT_EQ(client.GetSession()->Protocol, spTls12);
  EXPECT_EQ(client.GetClientHelloExtensions().Find<TTLSServerNameExtension>() != nullptr,
            std::string(c.HostName) == "localhost");

  const TBytes out = Bytes("secure client\n");
  EXPECT_EQ(client.WriteBuffer(out, 0, static_cast<int>(out.size())), static_cast<int>(out.size()));
  const std::string reply =
      tlsrig::ReadLineWith([&client](TBytes& in, int offset, int count) { return client.ReadBuffer(in, offset, count); });
  EXPECT_EQ(reply, "tneilc eruces\n");

  ExpectCode(seClientOpened, [&] { client.SetProtocols(TQsSSLProtocols{spTls13}); }, "Protocols");
  ExpectCode(seClientOpened, [&] { client.GetCipherSuites().Add(caRSA_AES_256_CBC_SHA); }, "CipherSuites");
  ExpectCode(seClientOpened, [&] { client.SetCertName("x"); }, "CertName");
  ExpectCode(seClientOpened, [&] { client.SetSession(client.GetSession()); }, "SessionInfo");
  ExpectCode(seClientOpened, [&] { client.AssignOptions(TQsSSLClientOptions()); }, "AssignOptions");
  ExpectCode(seClientOpened, [&] { client.SetSecurityOptions(client.GetSecurityOptions()); }, "SecurityOptions");
  client.SetTimeout(9);
  EXPECT_EQ(client.GetConnection()->GetOptions().TimeoutMs, 9000);
  client.SetDisableCloseSocketOnShutdownAlert(true);
  EXPECT_TRUE(client.GetConnection()->GetOptions().DisableCloseSocketOnShutdownAlert);
  client.Disconnect();
  EXPECT_FALSE(client.GetConnected());
}

INSTANTIATE_TEST_SUITE_P(OpenSSL, SSLClientMiniTls, ::testing::ValuesIn(MiniCases),
                         [](const ::testing::TestParamInfo<MiniCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- with the client handshake

// Empty when a record layer builds with the client handshake layer, else
// what refused it.
std::string ClientHandshakeRefusal() {
  try {
    TQsSecurityOptions options;
    TRecordLayer layer(options, CreateClientHandshakeLayer);
    return std::string();
  } catch (const std::exception& e) {
    return e.what();
  }
}

class WithClientHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    TLSRIG_REQUIRE_PKI(*securetest::PKI());
    ASSERT_EQ(ClientHandshakeRefusal(), "") << "the record layer does not build the client handshake layer";
  }
  // A client for s_server on port, trusting the test CA.
  void Prepare(TQsSSLClient& client, const std::string& host, int port) {
    client.SetHostName(host);
    client.SetPort(port);
    client.SetStorage(Keys.Storage.get());
    client.SetCACertName("ca");
  }
  Store Keys;
};

TEST_F(WithClientHandshake, HostNameAndIPLiteralAgainstOpenSSL) {
  const struct {
    const char* Host;
    const char* Certificate;
    bool Accepted;
  } cases[] = {{"localhost", "rsa", true}, {"localhost", "other", false}, {"127.0.0.1", "rsa", true},
               {"127.0.0.1", "other", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Host) + " " + c.Certificate);
    securetest::Server server(c.Certificate, {});
    ASSERT_EQ(server.Error, "");
    TQsSSLClient client;
    Prepare(client, c.Host, server.Port);
    client.Connect();
    if (!c.Accepted) {
      try {
        client.SetIsSecure(true);
        ADD_FAILURE() << "accepted";
      } catch (const EQsError& e) {
        EXPECT_EQ(e.ErrorCode, seInvalidSubjectName) << e.what();
      }
      continue;
    }
    ASSERT_NO_THROW(client.SetIsSecure(true)) << server.Log();
    const TBytes out = Bytes("real client\n");
    client.WriteBuffer(out, 0, static_cast<int>(out.size()));
    TBytes in(12);
    EXPECT_EQ(client.ReadFull(in, 0, 12), 12);
    EXPECT_EQ(std::string(in.begin(), in.end()), "tneilc laer\n");
    client.Disconnect();
  }
}

// Sends a line and reads the server's reversed answer (under TLS 1.3 the
// session tickets come before it).
std::string Exchange(TQsSSLClient& client, const std::string& line) {
  const TBytes out = Bytes(line);
  client.WriteBuffer(out, 0, static_cast<int>(out.size()));
  TBytes in(out.size());
  const int n = client.ReadFull(in, 0, static_cast<int>(in.size()));
  return std::string(in.begin(), in.begin() + (n > 0 ? n : 0));
}

TEST_F(WithClientHandshake, ResumptionThroughAssignSession) {
  for (const TQsSSLProtocol protocol : {spTls12, spTls13}) {
    SCOPED_TRACE(protocol == spTls13 ? "TLS 1.3" : "TLS 1.2");
    securetest::Server server("rsa", {protocol == spTls13 ? "-tls1_3" : "-tls1_2", "-naccept", "2"});
    ASSERT_EQ(server.Error, "");
    TQsSSLClient first;
    Prepare(first, "localhost", server.Port);
    first.SetProtocols(TQsSSLProtocols{protocol});
    first.GetSecurityOptions().SetUseSecureSessionResumption(true);
    first.Connect();
    ASSERT_NO_THROW(first.SetIsSecure(true)) << server.Log();
    EXPECT_EQ(Exchange(first, "first\n"), "tsrif\n");
    ASSERT_NE(first.GetSession(), nullptr);
    TQsSSLClient second;
    Prepare(second, "localhost", server.Port);
    second.AssignSession(&first);
    EXPECT_EQ(second.GetProtocols(), TQsSSLProtocols{protocol});
    first.Disconnect();
    second.Connect();
    ASSERT_NO_THROW(second.SetIsSecure(true)) << server.Log();
    EXPECT_EQ(Exchange(second, "second\n"), "dnoces\n");
    second.Disconnect();
    EXPECT_TRUE(server.Child->WaitExit(5000));
    EXPECT_NE(server.Log().find("1 session cache hits"), std::string::npos) << server.Log();
  }
}

// Reads straight into the caller's memory, over TLS (s_server -rev) and
// plain (an echo server): the bytes come whole and in order whatever piece
// a read asks for (one byte, an odd size, more than a plain read takes at
// once, far more than ever comes), ReadFull fills exactly what it is asked
// for, a zero or negative count reads nothing, and a null buffer is
// refused with the connection still usable after.
TEST_F(WithClientHandshake, ReadsIntoTheCallersMemoryInAnyPieces) {
  std::string sent, answered;  // about 100 KB: several records, several transport reads
  for (int i = 0; i < 300; ++i) {
    std::string line;
    for (int j = 0; j < 332; ++j) line += static_cast<char>('a' + (i * 7 + j) % 26);
    sent += line + "\n";
    answered += std::string(line.rbegin(), line.rend()) + "\n";
  }
  const int pieces[] = {1, 13, TCustomSecureConnection::PlainReadPiece + 1, 1 << 22};
  const std::unique_ptr<Byte[]> memory(new Byte[1 << 22]);  // never written before a read
  for (const bool secure : {true, false}) {
    for (const int piece : pieces) {
      SCOPED_TRACE(std::string(secure ? "TLS" : "plain") + ", pieces of " + std::to_string(piece));
      std::unique_ptr<securetest::Server> server;
      std::unique_ptr<nettest::EchoServer> echo;
      TQsSSLClient client;
      if (secure) {
        server = std::make_unique<securetest::Server>("rsa", std::vector<std::string>{});
        ASSERT_EQ(server->Error, "");
        Prepare(client, "localhost", server->Port);
      } else {
        echo = std::make_unique<nettest::EchoServer>();
        client.SetHostName("127.0.0.1");
        client.SetPort(echo->GetPort());
      }
      client.SetTimeout(10);
      client.Connect();
      if (secure) {
        ASSERT_NO_THROW(client.SetIsSecure(true)) << server->Log();
      }
      const std::string& expected = secure ? answered : sent;
      client.WriteBuffer(reinterpret_cast<const std::uint8_t*>(sent.data()), static_cast<int>(sent.size()));
      std::string got;
      while (got.size() < expected.size()) {
        const int n = client.ReadBuffer(memory.get(), piece);
        ASSERT_GT(n, 0) << got.size() << " bytes came";
        ASSERT_LE(n, piece);
        got.append(reinterpret_cast<const char*>(memory.get()), static_cast<std::size_t>(n));
      }
      EXPECT_TRUE(got == expected) << "the bytes differ";

      EXPECT_EQ(client.ReadBuffer(memory.get(), 0), 0);
      EXPECT_EQ(client.ReadBuffer(memory.get(), -1), 0);
      EXPECT_EQ(client.ReadFull(memory.get(), -1), 0);
      ExpectCode(seInvalidInputArgs, [&] { client.ReadBuffer(nullptr, 10); }, "ReadBuffer into null");
      ExpectCode(seInvalidInputArgs, [&] { client.ReadFull(nullptr, 10); }, "ReadFull into null");
      const std::string tail = "tail\n";
      client.WriteBuffer(reinterpret_cast<const std::uint8_t*>(tail.data()), static_cast<int>(tail.size()));
      ASSERT_EQ(client.ReadFull(memory.get(), 5), 5);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.get()), 5), secure ? "liat\n" : "tail\n");
      client.Disconnect();
    }
  }
}

// The transport layer's secure connection, with the engine registered at
// start-up: the host name of the parameters is checked, and a second
// connection resumes the first one's session (CopySession).
TEST_F(WithClientHandshake, SecureConnectionThroughTheRegisteredEngine) {
  ASSERT_NE(QsSSLEngine::GetSSLEngine(), nullptr);
  securetest::Server server("rsa", {"-tls1_2", "-naccept", "2"});
  ASSERT_EQ(server.Error, "");
  TQsSecureConnectionParameters parameters;
  parameters.IsSecure = true;
  parameters.HostName = "localhost";
  parameters.Port = server.Port;
  parameters.Timeout = 10;
  auto* options = dynamic_cast<TQsSSLClientOptions*>(parameters.SSLOptions.get());
  ASSERT_NE(options, nullptr);
  options->Storage = Keys.Storage.get();
  options->CACertificateName = "ca";
  options->UseSecureSessionResumption = true;
  const RefPtr<TQsSecureConnection> connections[2] = {TQsSecureConnection::New(), TQsSecureConnection::New()};
  try {
    for (int i = 0; i < 2; ++i) {
      TQsSecureConnection* connection = connections[i].Get();
      connection->Open(parameters);
      if (i == 1) connection->CopySession(connections[0].Get());
      connection->Connect(nullptr);
      EXPECT_TRUE(connection->GetIsSecure());
      const std::string line = "through the engine\n";
      connection->Write(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<int>(line.size()));
      std::string reply;
      std::uint8_t buffer[64];
      while (reply.find('\n') == std::string::npos) {
        const int n = connection->Read(buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      }
      EXPECT_EQ(reply, "enigne eht hguorht\n");
      connection->Disconnect();  // the server takes one connection at a time
    }
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what() << "\n" << server.Log();
  }
  EXPECT_TRUE(server.Child->WaitExit(5000));
  EXPECT_NE(server.Log().find("1 session cache hits"), std::string::npos) << server.Log();
}

}  // namespace
