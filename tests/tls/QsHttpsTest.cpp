// HTTPS requests as clients make them, with the TLS engine registered at
// start-up: against lighttpd speaking TLS with a certificate of a test CA
// (trusted through a key storage), pooled keep-alive connections, a session
// taken over from another request, and through tinyproxy, where TLS starts
// only once the CONNECT tunnel is open.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keys/store/QsVaultStorage.h"
#include "net/HttpPeerRig.h"
#include "net/HttpScriptServer.h"
#include "net/QsHttp.h"
#include "tls/QsSSLClient.h"
#include "tls/TlsPeerRig.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsVaultStorageX509.h"

namespace {

// Sends HTTPS requests to one lighttpd that is started once for the suite and shared through the
// static Server, with the CA that signed its certificate held in the static Keys. SetUp checks the
// programs, the server and the registered TLS engine before each test body runs. Tests take their
// requests from Trusting, which ties Keys into the TLS options, and mostly read them through
// Fetch, which also checks that the answer came over TLS. The redirect and proxy tests start
// further peers of their own next to the shared server or instead of it.
class HttpsAgainstLighttpd : public httptest::TWebServerSuite {
 protected:
  static void SetUpTestSuite() {
    httptest::TWebServerOptions options;
    options.Https = true;
    Server = new httptest::TWebServer(options);
    if (Server->Ready()) {
      // The CA file comes from the running server, so the store is built after the readiness
      // check. release() hands the storage to a raw static pointer, which TearDownTestSuite must
      // delete.
      Keys = tlsrig::CertificateStore({{"ca", Server->CaFile()}}).release();
    }
  }
  static void TearDownTestSuite() {
    // This static function hides the one of the base class, so the base's clean-up has to be
    // called by name or it would not run.
    TWebServerSuite::TearDownTestSuite();
    delete Keys;
    Keys = nullptr;
  }
  void SetUp() override {
    NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
    NETTEST_REQUIRE_PROGRAM(httptest::kOpenSsl, "openssl");
    HTTPTEST_REQUIRE_READY(*Server);
    // A fatal failure in SetUp keeps GoogleTest from running the test body.
    ASSERT_NE(QsSSLEngine::GetSSLEngine(), nullptr);
  }

  // A request for path that trusts the test CA.
  static std::unique_ptr<TQsHttpWebRequest> Trusting(const std::string& path) {
    auto request = std::make_unique<TQsHttpWebRequest>(Server->Url(path));
    auto* options = dynamic_cast<TQsSSLClientOptions*>(request->GetSSLOptions());
    // EXPECT and a branch instead of ASSERT, because ASSERT macros return without a value and
    // cannot stand in a function that returns one.
    EXPECT_NE(options, nullptr);
    if (options) {
      // A plain pointer to the suite's storage: Keys has to outlive the request, which holds as
      // requests are locals of the tests. The name must match the "ca" entry made in
      // SetUpTestSuite.
      options->Storage = Keys;
      options->CACertificateName = "ca";
    }
    // A stalled peer then ends in a failed test instead of a hanging one.
    request->SetReadWriteTimeout(10);
    return request;
  }

  static std::string Fetch(TQsHttpWebRequest& request) {
    auto response = request.GetResponse();
    // A right body over a plain connection would still fail here.
    EXPECT_TRUE(response->GetIsSecure());
    return response->ReadAsString();
  }

  // Without a user the proxy still gets a credential object, with both strings empty; the refused
  // request in ThroughTinyproxy runs this way.
  static TQsWebProxy ProxyAt(int port, const std::string& user = "", const std::string& password = "") {
    TQsWebProxy p;
    p.Address = "127.0.0.1";
    p.Port = port;
    TQsNetworkCredential c;
    c.UserName = user;
    c.Password = password;
    p.SetCredentials(c);
    return p;
  }

  static TQsMemoryStorage* Keys;
};
TQsMemoryStorage* HttpsAgainstLighttpd::Keys = nullptr;

TEST_F(HttpsAgainstLighttpd, FilesScriptsAndCredentials) {
  auto hello = Trusting("/hello.txt");
  EXPECT_EQ(Fetch(*hello), "Hello, world!\n");
  EXPECT_TRUE(hello->GetIsSecure());

  auto big = Trusting("/big.bin");
  EXPECT_EQ(Fetch(*big), httptest::BigFileBytes());

  auto post = Trusting("/echo.php");
  post->SetMethod(rmPOST);
  post->WriteBuffer(TBytes{'o', 'v', 'e', 'r', ' ', 't', 'l', 's'});
  // The length has to agree with the eight bytes of "over tls" written above; the script echoes
  // method, path and body, so a cut or padded body would show.
  post->SetContentLength(8);
  EXPECT_EQ(Fetch(*post), "POST /echo.php\nover tls");

  auto basic = Trusting("/basic/secret.txt");
  TQsNetworkCredential alice;
  alice.UserName = httptest::kUser;
  alice.Password = httptest::kPassword;
  basic->SetCredentials(alice);
  EXPECT_EQ(Fetch(*basic), "protected\n");
}

TEST_F(HttpsAgainstLighttpd, UntrustedServerIsRefused) {
  // Built by hand and not through Trusting, so no storage names the test CA and the server's
  // certificate has nothing to chain to.
  TQsHttpWebRequest request(Server->Url("/hello.txt"));
  request.SetReadWriteTimeout(10);
  EXPECT_THROW(request.GetResponse(), Exception);
  // The setter serves as a probe of the request's state after the failure: it must be accepted
  // again.
  EXPECT_NO_THROW(request.SetUserAgent("x")) << "the failed call released its connection";
}

TEST_F(HttpsAgainstLighttpd, PooledConnectionIsReused) {
  // The port in the name keeps these connections in a group of their own, apart from those of
  // other tests or servers in the process.
  const std::string group = "tls-" + std::to_string(Server->Port());
  int port = 0;
  for (const char* path : {"/big.bin", "/hello.txt", "/echo.php"}) {
    SCOPED_TRACE(path);
    auto request = Trusting(path);
    request->SetConnectionGroupName(group);
    auto response = request->GetResponse();
    // The local port identifies the TCP connection, as a second socket to the server open beside
    // the first would have another one. The bodies of the first two answers are left unread, so
    // reuse also depends on their remains not reaching the next answer; the exact text expected
    // from /echo.php would show stray bytes.
    const int local = response->GetConnection()->GetLocalPort();
    // Zero means that no connection has been seen yet; the first pass sets the port the later two
    // are held to.
    if (port == 0) port = local;
    EXPECT_EQ(local, port);
    if (std::string(path) == "/echo.php") {
      EXPECT_EQ(response->ReadAsString(), "GET /echo.php\n");
    }
  }
}

TEST_F(HttpsAgainstLighttpd, SessionTakenOverFromAnotherRequest) {
  auto first = Trusting("/hello.txt");
  auto notYet = Trusting("/hello.txt");
  auto second = Trusting("/hello.txt");
  try {
    // The source request has not been sent, so the copy must be refused, and second must stay
    // usable for the real copy below.
    second->CopySession(notYet.get());
    ADD_FAILURE() << "a request that was not executed has no session";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message, "The operation is not allowed when the request is not executed");
  }
  // The first connection asks for a session ticket.
  dynamic_cast<TQsSSLClientOptions*>(first->GetSSLOptions())->UseSecureSessionResumption = true;
  auto firstResponse = first->GetResponse();
  EXPECT_EQ(firstResponse->ReadAsString(), "Hello, world!\n");
  const IQsSSLSessionInfo* firstSession = firstResponse->GetConnection()->GetSessionInfo();
  ASSERT_NE(firstSession, nullptr);
  EXPECT_EQ(firstSession->SessionTicketCount(), 1);
  // The copy has to come after first was executed and before second is, since the session is
  // needed when second opens its connection.
  second->CopySession(first.get());
  auto secondResponse = second->GetResponse();
  EXPECT_EQ(secondResponse->ReadAsString(), "Hello, world!\n");
  const IQsSSLSessionInfo* secondSession = secondResponse->GetConnection()->GetSessionInfo();
  ASSERT_NE(secondSession, nullptr);
  // Distinct connections show that second made a handshake of its own and was not simply given the
  // first one's connection.
  EXPECT_NE(secondResponse->GetConnection(), firstResponse->GetConnection());
}

// Basic credentials sent over https after the server's challenge do not
// follow a redirect to plain http, even on the same host.
TEST_F(HttpsAgainstLighttpd, CredentialsNeverGoFromHttpsToHttp) {
  // Answers 401 until a request carries an Authorization header, whatever its value; the body
  // "leaked" would mean that credentials had arrived.
  httptest::TScriptServer plain([](const std::string& request, int, bool&) {
    if (!httptest::TScriptServer::HasHeader(request, "Authorization"))
      return httptest::Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"plain\"\r\n");
    return httptest::Answer("200 OK", "", "leaked");
  });
  httptest::TWebServerOptions options;
  options.Https = true;
  httptest::TWebServer redirecting(options);
  HTTPTEST_REQUIRE_READY(redirecting);
  // Under the Basic path: the redirect comes only after the credentials
  // were accepted.
  ASSERT_TRUE(redirecting.AddScript("basic/go.php", "<?php\nheader('Location: http://127.0.0.1:" +
                                                        std::to_string(plain.Port()) + "/landing', true, 302);\n"));
  // This second server has its own CA file, so the suite's Keys are not used. Declared before the
  // request, the storage is destroyed after it.
  const std::unique_ptr<TQsMemoryStorage> keys = tlsrig::CertificateStore({{"ca", redirecting.CaFile()}});
  TQsHttpWebRequest request(redirecting.Url("/basic/go.php"));
  auto* tls = dynamic_cast<TQsSSLClientOptions*>(request.GetSSLOptions());
  ASSERT_NE(tls, nullptr);
  tls->Storage = keys.get();
  tls->CACertificateName = "ca";
  TQsNetworkCredential alice;
  alice.UserName = httptest::kUser;
  alice.Password = httptest::kPassword;
  request.SetCredentials(alice);
  try {
    request.GetResponse();
    ADD_FAILURE() << "the plain server's challenge must not be answered";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 401);
  }
  // The address has moved to the landing page, so the 401 above came from the plain server and not
  // from lighttpd's own challenge.
  EXPECT_EQ(request.GetAddress(), "http://127.0.0.1:" + std::to_string(plain.Port()) + "/landing");
  // One request means that the challenge was not followed by a second try; the assertion also
  // guards the index below.
  ASSERT_EQ(plain.Requests().size(), 1u);
  EXPECT_FALSE(httptest::TScriptServer::HasHeader(plain.Requests()[0], "Authorization"));
}

// TLS starts inside the tunnel: the proxy sees a CONNECT to the server and
// the handshake is with the server (its certificate is checked for
// "localhost").
TEST_F(HttpsAgainstLighttpd, ThroughTinyproxy) {
  NETTEST_REQUIRE_PROGRAM(httptest::kTinyproxy, "tinyproxy-bin");
  httptest::TProxy open;
  HTTPTEST_REQUIRE_READY(open);
  auto request = Trusting("/hello.txt");
  request->SetProxy(ProxyAt(open.Port()));
  EXPECT_EQ(Fetch(*request), "Hello, world!\n");
  // The proxy's log proves that the request went through the tunnel, as a direct connection would
  // have fetched the same text.
  EXPECT_NE(open.Log().find("CONNECT localhost:" + std::to_string(Server->Port())), std::string::npos) << open.Log();

  httptest::TProxy guarded({httptest::kUser, httptest::kPassword});
  HTTPTEST_REQUIRE_READY(guarded);
  auto refused = Trusting("/hello.txt");
  refused->SetProxy(ProxyAt(guarded.Port()));
  try {
    refused->GetResponse();
    ADD_FAILURE() << "the proxy wanted credentials";
  } catch (const HttpException& e) {
    // The refusal answers the CONNECT, so it surfaces as an HTTP status before any handshake with
    // the server.
    EXPECT_EQ(e.StatusCode, 407);
  }
  auto admitted = Trusting("/echo.php");
  admitted->SetProxy(ProxyAt(guarded.Port(), httptest::kUser, httptest::kPassword));
  EXPECT_EQ(Fetch(*admitted), "GET /echo.php\n");
}

}  // namespace
