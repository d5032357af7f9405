// Executing HTTP requests as clients do, over plain HTTP: against lighttpd
// with php-cgi (static files, script bodies, uploads, keep-alive pooling,
// Basic and Digest authentication, redirects and cookies, HEAD), through
// tinyproxy (CONNECT, 407), and against a scripted peer for the answers a
// real server will not give on demand (502/503 with Retry-After, redirect
// loops, relative locations, 305, a proxy's 407, 204 with a bogus length)
// and to see exactly which credentials went where.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/HttpPeerRig.h"
#include "net/HttpScriptServer.h"
#include "net/QsHttp.h"

namespace {

using httptest::Answer;
using httptest::TScriptServer;

// "alice:secret" in Base64.
const char* const kAliceBasic = "Basic YWxpY2U6c2VjcmV0";

std::string Base(const TScriptServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

// Without an argument the credentials are the ones the rig's servers accept; a test passes another
// password to get a known user who is refused. The user and password must go on matching
// kAliceBasic and the Digest user name expected below, which are written out as literals.
TQsNetworkCredential Alice(const std::string& password = httptest::kPassword) {
  TQsNetworkCredential c;
  c.UserName = httptest::kUser;
  c.Password = password;
  return c;
}

// The status and body of the HttpException that action raises (-1 and the
// message of anything else; 0 when nothing is raised).
struct Failure {
  int Status = 0;
  std::string Message, Body;
};
// Handlers are tried in order, so the one for HttpException stands first and keeps the status and
// body that the general one cannot give. An exception of neither type passes through to the test.
Failure FailureOf(const std::function<void()>& action) {
  Failure f;
  try {
    action();
  } catch (const HttpException& e) {
    f.Status = e.StatusCode;
    f.Message = e.Message;
    f.Body = e.ResponseBody;
  } catch (const Exception& e) {
    f.Status = -1;
    f.Message = e.Message;
  }
  return f;
}

// Drops its response handle on return, after the body has been read to its end. Tests that look at
// headers, the connection or the final address call GetResponse themselves.
std::string Fetch(TQsHttpWebRequest& request) {
  auto response = request.GetResponse();
  return response->ReadAsString();
}

// ---- lighttpd ----

class HttpExecuteWebServer : public httptest::TWebServerSuite {
 protected:
  // Runs once for the whole suite, so the tests share one server and its scripts. The redirect
  // rules have to be in the options before the server is constructed, while scripts can be added
  // once it is ready; when it is not, SetUp deals with that for each test.
  static void SetUpTestSuite() {
    httptest::TWebServerOptions options;
    // Both patterns are anchored at each end, so /moved matches and /moved2 does not. /to-cookie
    // starts a chain of two redirects: lighttpd sends the client to setcookie.php, and that script
    // sends it on to cookie.php.
    options.ExtraConfig =
        "server.modules += (\"mod_redirect\")\n"
        "url.redirect = (\"^/moved$\" => \"/hello.txt\", \"^/to-cookie$\" => \"/setcookie.php\")\n";
    Server = new httptest::TWebServer(options);
    if (Server->Ready()) {
      Server->AddScript("setcookie.php",
                        "<?php\nsetcookie('sid', '42');\nheader('Location: /cookie.php', true, 302);\n");
      // Echoes the Cookie header as the server received it. The fallback keeps the output at a
      // bare "cookie=" when no cookie came, so a lost cookie shows up as a plain text difference.
      Server->AddScript("cookie.php", "<?php\necho 'cookie=', $_SERVER['HTTP_COOKIE'] ?? '';\n");
      Server->AddScript("missing.php", "<?php\nhttp_response_code(404);\necho 'no such thing';\n");
      // These two scripts lie one directory down so that their Location has a ".." to resolve:
      // from /forms/see.php, ../echo.php leads to /echo.php.
      Server->AddScript("forms/see.php", "<?php\nheader('Location: ../echo.php?from=see', true, 303);\n");
      Server->AddScript("forms/again.php", "<?php\nheader('Location: ../echo.php?from=again', true, 307);\n");
    }
  }
  void SetUp() override {
    NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
    NETTEST_REQUIRE_PROGRAM(httptest::kPhpCgi, "php-cgi");
    HTTPTEST_REQUIRE_READY(*Server);
  }
  static std::string Url(const std::string& path) { return Server->Url(path); }

};

TEST_F(HttpExecuteWebServer, StaticFiles) {
  TQsHttpWebRequest hello(Url("/hello.txt"));
  auto response = hello.GetResponse();
  EXPECT_EQ(response->StatusCode, 200);
  // The 13 characters of the greeting and its newline make 14. The length comes from the answer's
  // header and is known before the body is read.
  EXPECT_EQ(response->ContentLength, 14);
  EXPECT_EQ(response->ResponseUri, Url("/hello.txt"));
  EXPECT_EQ(response->ReadAsString(), "Hello, world!\n");
  EXPECT_EQ(hello.GetLastStatusCode(), 0) << "set only when the call fails";

  TQsHttpWebRequest big(Url("/big.bin"));
  EXPECT_EQ(Fetch(big), httptest::BigFileBytes());
}

TEST_F(HttpExecuteWebServer, PostAndChunkedUploadToAScript) {
  TQsHttpWebRequest post(Url("/echo.php?a=1"));
  post.SetMethod(rmPOST);
  const std::string body = "posted body";
  post.WriteBuffer(TBytes(body.begin(), body.end()));
  // The length is stated by the caller beside the buffer and must equal its size, 11 bytes here.
  // The chunked upload below sets none, because chunked coding marks its own end.
  post.SetContentLength(static_cast<std::int64_t>(body.size()));
  post.SetContentType("text/plain");
  EXPECT_EQ(Fetch(post), "POST /echo.php?a=1\nposted body");

  TBytes data(40000);
  // A period of 23 does not divide the usual power-of-two buffer sizes, so a block that is lost,
  // repeated or swapped shifts the letters and breaks the comparison. With 40000 bytes the last
  // index is 39999, which gives 39999 % 23 = 2 and the letter C.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>('A' + i % 23);
  TBytesStream stream(data);
  TQsHttpWebRequest chunked(Url("/echo.php"));
  chunked.SetMethod(rmPUT);
  chunked.SetSendChunked(true);
  // The request is handed only a pointer to a stream on the test's stack, so the stream must live
  // until the upload is over.
  chunked.SetRequestStream(&stream);
  EXPECT_EQ(Fetch(chunked), "PUT /echo.php\n" + std::string(data.begin(), data.end()));
}

TEST_F(HttpExecuteWebServer, ChunkedAnswerOfAScript) {
  TQsHttpWebRequest request(Url("/chunked.php"));
  EXPECT_EQ(Fetch(request), "part0\npart1\npart2\n");
}

// Two requests of one connection group share one connection; the first
// body, never read, is drained when its response goes.
TEST_F(HttpExecuteWebServer, KeepAlivePoolReusesTheConnection) {
  // The pool outlives the request objects, since the second request finds the first one's
  // connection. Putting the port in the group name keeps this server's connections apart from
  // those of other servers in the same process.
  const std::string group = "keep-alive-" + std::to_string(Server->Port());
  int firstPort = 0;
  {
    TQsHttpWebRequest first(Url("/big.bin"));
    first.SetConnectionGroupName(group);
    auto response = first.GetResponse();
    EXPECT_EQ(response->StatusCode, 200);
    // The client's local port identifies the TCP connection: a later request that reports the same
    // port went out on the same socket. It is read while the response still holds the connection.
    firstPort = response->GetConnection()->GetLocalPort();
    EXPECT_NE(firstPort, 0);
  }
  TQsHttpWebRequest second(Url("/hello.txt"));
  second.SetConnectionGroupName(group);
  auto response = second.GetResponse();
  EXPECT_EQ(response->GetConnection()->GetLocalPort(), firstPort);
  EXPECT_EQ(response->ReadAsString(), "Hello, world!\n");
  // Gives the connection back before the next request of the group asks for one. While a response
  // is held its connection is in use, and the port comparison further down could not hold.
  response.reset();

  // A HEAD answer announces a length but carries no body: the next request
  // on the connection reads its own answer.
  TQsHttpWebRequest head(Url("/hello.txt"));
  head.SetConnectionGroupName(group);
  head.SetMethod(rmHEAD);
  auto headResponse = head.GetResponse();
  EXPECT_EQ(headResponse->ContentLength, 14);
  EXPECT_EQ(headResponse->ReadAsString(), "");
  headResponse.reset();
  TQsHttpWebRequest third(Url("/echo.php"));
  third.SetConnectionGroupName(group);
  auto thirdResponse = third.GetResponse();
  // The same port after the HEAD shows that the connection was kept and not replaced. Had the
  // client waited for the 14 announced bytes, it would have stalled or eaten the start of this
  // answer.
  EXPECT_EQ(thirdResponse->GetConnection()->GetLocalPort(), firstPort);
  EXPECT_EQ(thirdResponse->ReadAsString(), "GET /echo.php\n");
}

TEST_F(HttpExecuteWebServer, BasicAuthentication) {
  TQsHttpWebRequest request(Url("/basic/secret.txt"));
  request.SetCredentials(Alice());
  EXPECT_EQ(Fetch(request), "protected\n");

  TQsHttpWebRequest wrong(Url("/basic/secret.txt"));
  wrong.SetCredentials(Alice("wrong"));
  const Failure f = FailureOf([&] { wrong.GetResponse(); });
  EXPECT_EQ(f.Status, 401);
  // The error page that came with the refusal travels in the exception, so the body is read even
  // though the call fails.
  EXPECT_NE(f.Body.find("401"), std::string::npos) << f.Body;
  EXPECT_EQ(wrong.GetLastStatusCode(), 401);

  TQsHttpWebRequest none(Url("/basic/secret.txt"));
  EXPECT_EQ(FailureOf([&] { none.GetResponse(); }).Status, 401);
}

TEST_F(HttpExecuteWebServer, DigestAuthentication) {
  for (const char* path : {"/digest/secret.txt", "/digest-sha256/secret.txt"}) {
    SCOPED_TRACE(path);
    TQsHttpWebRequest request(Url(path));
    request.SetCredentials(Alice());
    EXPECT_EQ(Fetch(request), "protected\n");
    // Alice() leaves the authentication type alone, so the value found here was set by the request
    // while it answered the server's challenge.
    EXPECT_EQ(request.GetCredentials().AuthenticationType, watDigest);

    TQsHttpWebRequest wrong(Url(path));
    wrong.SetCredentials(Alice("wrong"));
    EXPECT_EQ(FailureOf([&] { wrong.GetResponse(); }).Status, 401);
  }
  // A 401 after the Digest answer goes to the handler, which retries until
  // it gives up by raising (reported with the server's status) or fixes
  // the credentials.
  TQsHttpWebRequest handled(Url("/digest/secret.txt"));
  handled.SetCredentials(Alice("wrong"));
  int calls = 0;
  // The first call returns with the password still wrong, so the next try is refused again and
  // brings the second call, which raises. The caller sees the server's 401 and not the handler's
  // own exception, whose status would be -1 in FailureOf.
  handled.OnAuthenticationNeeded = [&](void*) {
    if (++calls == 2) throw Exception("given up");
  };
  EXPECT_EQ(FailureOf([&] { handled.GetResponse(); }).Status, 401);
  EXPECT_EQ(calls, 2);
  TQsHttpWebRequest fixed(Url("/digest/secret.txt"));
  fixed.SetCredentials(Alice("wrong"));
  // GetCredentials returns a reference into the request, so the assignment changes what the next
  // try sends. The lambda captures the request it belongs to and therefore must not outlive it.
  fixed.OnAuthenticationNeeded = [&](void*) { fixed.GetCredentials().Password = httptest::kPassword; };
  EXPECT_EQ(Fetch(fixed), "protected\n");
}

TEST_F(HttpExecuteWebServer, RedirectsAndTheirCookies) {
  TQsHttpWebRequest moved(Url("/moved"));
  auto response = moved.GetResponse();
  EXPECT_EQ(response->ReadAsString(), "Hello, world!\n");
  // After a redirect the response's uri and GetAddress both name the place finally reached, while
  // GetRequestUri keeps what the caller asked for.
  EXPECT_EQ(response->ResponseUri, Url("/hello.txt"));
  EXPECT_EQ(moved.GetAddress(), Url("/hello.txt"));
  EXPECT_EQ(moved.GetRequestUri(), Url("/moved"));
  response.reset();

  TQsHttpWebRequest cookie(Url("/to-cookie"));
  // The cookie arrives with the second redirect of the chain and has to be on the request that
  // follows it. A client that took cookies only from the final answer would get an empty echo.
  EXPECT_EQ(Fetch(cookie), "cookie=sid=42");
  EXPECT_EQ(cookie.GetCookies(), std::vector<std::string>{"sid=42"});
}

// A script's relative Location, resolved against the request's target; a
// 303 turns the POST into a GET without its body, a 307 keeps both.
TEST_F(HttpExecuteWebServer, RelativeRedirectsOfAScript) {
  for (const char* script : {"see", "again"}) {
    SCOPED_TRACE(script);
    TQsHttpWebRequest post(Url(std::string("/forms/") + script + ".php"));
    post.SetMethod(rmPOST);
    post.WriteBuffer(TBytes{'x', 'y'});
    post.SetContentLength(2);
    post.SetContentType("text/plain");
    // The echo script writes the method and target, a newline and then the body. The text after
    // the newline is therefore the check on the content: nothing after a 303, the two posted bytes
    // after a 307.
    EXPECT_EQ(Fetch(post), std::string(script) == "see" ? "GET /echo.php?from=see\n" : "POST /echo.php?from=again\nxy");
    EXPECT_EQ(post.GetAddress(), Url(std::string("/echo.php?from=") + script));
  }
}

// Asked in HTTP/1.0, a script's answer has no length and ends with the
// connection: the whole body, and no error.
TEST_F(HttpExecuteWebServer, CloseDelimitedBodyOfAScript) {
  TQsHttpWebRequest request(Url("/chunked.php"));
  // Chunked coding belongs to HTTP/1.1, so a 1.0 request makes the server send the same script's
  // output unframed. A length of -1 means that none was announced, and the close of the connection
  // has to count as the end of the body.
  request.SetProtocolVersion(TQsVersion{1, 0});
  auto response = request.GetResponse();
  EXPECT_EQ(response->ContentLength, -1);
  EXPECT_EQ(response->Headers->IndexOf("Transfer-Encoding"), -1);
  EXPECT_EQ(response->ReadAsString(), "part0\npart1\npart2\n");
}

TEST_F(HttpExecuteWebServer, AllowedStatusCodes) {
  TQsHttpWebRequest plain(Url("/missing.php"));
  const Failure f = FailureOf([&] { plain.GetResponse(); });
  EXPECT_EQ(f.Status, 404);
  EXPECT_EQ(f.Body, "no such thing");
  // The setter serves as a probe: it must work again once the failed call has let go of its
  // connection. The abort test below ends with the same probe.
  EXPECT_NO_THROW(plain.SetUserAgent("x")) << "the failed call released its connection";

  TQsHttpWebRequest allowed(Url("/missing.php"));
  allowed.SetAllowedStatusCodes({scNotFound});
  auto response = allowed.GetResponse();
  EXPECT_EQ(response->StatusCode, 404);
  // The last status is filled in here although the call returns normally, because 404 is an error
  // that was allowed. After the plain 200 in StaticFiles it stays 0.
  EXPECT_EQ(allowed.GetLastStatus(), scNotFound);
  EXPECT_EQ(allowed.GetLastStatusText(), response->StatusDescription);
}

// ---- tinyproxy ----

TEST_F(HttpExecuteWebServer, ThroughTinyproxy) {
  NETTEST_REQUIRE_PROGRAM(httptest::kTinyproxy, "tinyproxy-bin");
  httptest::TProxy open;
  HTTPTEST_REQUIRE_READY(open);
  httptest::TProxy guarded({httptest::kUser, httptest::kPassword});
  HTTPTEST_REQUIRE_READY(guarded);
  // Default-constructed credentials stand for a proxy used without a login, so one helper serves
  // the open and the guarded proxy.
  auto proxyAt = [](int port, const TQsNetworkCredential& credentials) {
    TQsWebProxy p;
    p.Address = "127.0.0.1";
    p.Port = port;
    p.SetCredentials(credentials);
    return p;
  };

  TQsHttpWebRequest request(Url("/hello.txt"));
  request.SetProxy(proxyAt(open.Port(), TQsNetworkCredential()));
  EXPECT_EQ(Fetch(request), "Hello, world!\n");
  // The target is plain http, yet the client opens a tunnel for it; the proxy's log is the
  // evidence, since the body would look the same without a proxy.
  EXPECT_NE(open.Log().find("CONNECT"), std::string::npos) << open.Log();

  TQsHttpWebRequest refused(Url("/hello.txt"));
  refused.SetProxy(proxyAt(guarded.Port(), TQsNetworkCredential()));
  EXPECT_EQ(FailureOf([&] { refused.GetResponse(); }).Status, 407);

  TQsHttpWebRequest admitted(Url("/basic/secret.txt"));
  // Two separate logins are needed here, one for the proxy's tunnel and one for the protected
  // file. If either were left out, the call would end with 407 or 401.
  admitted.SetProxy(proxyAt(guarded.Port(), Alice()));
  admitted.SetCredentials(Alice());
  EXPECT_EQ(Fetch(admitted), "protected\n");
}

// ---- Scripted peer ----

TEST(HttpExecuteScripted, GatewayErrorsAreRetried) {
  std::mutex lock;
  std::map<std::string, int> seen;  // requests per target line
  TScriptServer server([&](const std::string& request, int, bool&) {
    const std::string line = TScriptServer::RequestLine(request);
    int count = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      // Reads the old count and raises it in one step under the lock, so the first request for a
      // line sees 0 and its retry sees 1. That is how /flaky and /busy-short fail exactly once.
      count = seen[line]++;
    }
    if (line.find("/flaky") != std::string::npos && count == 0) return Answer("502 Bad Gateway");
    if (line.find("/busy-short") != std::string::npos && count == 0)
      return Answer("503 Service Unavailable", "Retry-After: 1\r\n");
    if (line.find("/busy-long") != std::string::npos) return Answer("503 Service Unavailable", "Retry-After: 20\r\n");
    if (line.find("/busy-bare") != std::string::npos) return Answer("503 Service Unavailable");
    if (line.find("/down") != std::string::npos) return Answer("504 Gateway Timeout");
    return Answer("200 OK", "", "fine");
  });
  const auto start = std::chrono::steady_clock::now();
  TQsHttpWebRequest flaky(Base(server) + "/flaky");
  EXPECT_EQ(Fetch(flaky), "fine");
  TQsHttpWebRequest busy(Base(server) + "/busy-short");
  EXPECT_EQ(Fetch(busy), "fine");
  // Each of the two requests waits about one second before its retry, 2 s together; the bound of
  // 1.9 allows for coarse timers.
  EXPECT_GE(nettest::SecondsSince(start), 1.9) << "1 s after the 502, Retry-After 1 s after the 503";
  EXPECT_EQ(server.Requests().size(), 4u);

  TQsHttpWebRequest longWait(Base(server) + "/busy-long");
  EXPECT_EQ(FailureOf([&] { longWait.GetResponse(); }).Status, 503);
  TQsHttpWebRequest bare(Base(server) + "/busy-bare");
  EXPECT_EQ(FailureOf([&] { bare.GetResponse(); }).Status, 503);
  TQsHttpWebRequest down(Base(server) + "/down");
  down.SetMaximumAutomaticReconnections(1);
  const Failure f = FailureOf([&] { down.GetResponse(); });
  EXPECT_EQ(f.Status, 504);
  EXPECT_EQ(f.Message, "Gateway Timeout");
  // The first two requests took 2 tries each, which makes 4. The 20 s and the bare 503 add 1 each,
  // and /down adds its first try and the one reconnection allowed: 4 + 1 + 1 + 2 = 8.
  EXPECT_EQ(server.Requests().size(), 8u) << "503s without a usable Retry-After fail at once; 504 once retried";
}

TEST(HttpExecuteScripted, RedirectDecisions) {
  TScriptServer server([](const std::string& request, int, bool&) {
    const std::string line = TScriptServer::RequestLine(request);
    // Cuts out what lies between the first and the last space. In "GET /loop HTTP/1.1" these are
    // at 3 and 9, so 9 - 3 - 1 = 5 characters from position 4 give "/loop".
    const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    if (target == "/relative") return Answer("301 Moved Permanently", "Location: /next\r\n");
    if (target == "/loop") return Answer("302 Found", "Location: /loop\r\n");
    // The absolute address is rebuilt from the request's Host header, because this handler
    // captures nothing and so has no port of its own to use.
    if (target == "/self") return Answer("302 Found", "Location: http://" + TScriptServer::Header(request, "Host") + "/self\r\n");
    if (target == "/use-proxy") return Answer("305 Use Proxy", "Location: http://127.0.0.1:1/\r\n");
    if (target == "/nowhere") return Answer("302 Found");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The relative "next" replaces the last segment of /fragment and leads to /next.
    if (target.rfind("/fragment", 0) == 0) return Answer("302 Found", "Location: next\r\n");
    return Answer("200 OK", "", "at " + target);
  });
  TQsHttpWebRequest relative(Base(server) + "/relative");
  EXPECT_EQ(Fetch(relative), "at /next");
  EXPECT_EQ(relative.GetAddress(), Base(server) + "/next");
  // The fragment of the target goes along (RFC 9110 10.2.2).
  TQsHttpWebRequest fragment(Base(server) + "/fragment#part");
  // Requests() grows over the life of the peer, so each check notes the size beforehand and looks
  // only at what was added after it.
  const std::size_t sentBefore = server.Requests().size();
  fragment.GetResponse().reset();
  EXPECT_EQ(fragment.GetAddress(), Base(server) + "/next#part");
  const auto sent = server.Requests();
  ASSERT_EQ(sent.size() - sentBefore, 2u);
  EXPECT_EQ(TScriptServer::RequestLine(sent[sentBefore]), "GET /fragment HTTP/1.1") << "the fragment stays here";
  EXPECT_EQ(TScriptServer::RequestLine(sent[sentBefore + 1]), "GET /next HTTP/1.1");

  const std::size_t before = server.Requests().size();
  TQsHttpWebRequest loop(Base(server) + "/loop");
  loop.SetMaximumAutomaticRedirections(3);
  EXPECT_EQ(FailureOf([&] { loop.GetResponse(); }).Status, 302);
  // The original request and three followed redirects make four. The fourth 302 is reached with
  // the allowance used up and is raised as the failure.
  EXPECT_EQ(server.Requests().size() - before, 4u) << "three redirects followed, the fourth refused";

  TQsHttpWebRequest self(Base(server) + "/self");
  EXPECT_EQ(FailureOf([&] { self.GetResponse(); }).Status, 302);
  TQsHttpWebRequest nowhere(Base(server) + "/nowhere");
  EXPECT_EQ(FailureOf([&] { nowhere.GetResponse(); }).Status, 302);

  TQsHttpWebRequest useProxy(Base(server) + "/use-proxy");
  EXPECT_EQ(FailureOf([&] { useProxy.GetResponse(); }).Status, 305);
  EXPECT_EQ(useProxy.GetProxy().Address, "") << "a 305 never sets a proxy";
}

// The fragment of an address is the client's own (RFC 9110 7.1, RFC 9112
// 3.2): neither the request line nor the Host field nor the uri of a Digest
// answer carries it, whatever precedes it. {port} stands for the peer's.
TEST(HttpExecuteScripted, FragmentNeverLeavesTheClient) {
  struct Case {
    const char* Address;  // after "http://127.0.0.1"
    const char* Target;   // the request line's target
  };
  // The fragment starts at the first '#', so "/q?x=#y#z" leaves "/q?x=" with its empty value. An
  // address with no path at all still asks for "/", and the space before the fragment is escaped
  // while the one inside it is dropped with it.
  const Case cases[] = {
      {":{port}/page#top", "/page"},
      {":{port}/a/b.html;p=1?q=2#frag", "/a/b.html;p=1?q=2"},
      {":{port}#only", "/"},
      {":{port}/#", "/"},
      {":{port}/q?x=#y#z", "/q?x="},
      {":{port}/sp ace#with space", "/sp%20ace"},
  };
  TScriptServer server([](const std::string& request, int, bool&) {
    // Every request without credentials is challenged, so each address yields two requests: one
    // bare and one with a Digest answer to inspect.
    if (!TScriptServer::HasHeader(request, "Authorization"))
      return Answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\", qop=\"auth\"\r\n");
    return Answer("200 OK", "", "in");
  });
  const std::string port = std::to_string(server.Port());
  for (const Case& c : cases) {
    std::string address = std::string("http://127.0.0.1") + c.Address;
    // The 6 is the length of the placeholder. Every row must contain it, because replace throws
    // when find has returned npos.
    address.replace(address.find("{port}"), 6, port);
    const std::size_t before = server.Requests().size();
    TQsHttpWebRequest request(address);
    request.SetCredentials(Alice());
    EXPECT_EQ(Fetch(request), "in") << address;
    const auto sent = server.Requests();
    ASSERT_EQ(sent.size() - before, 2u) << address;
    for (std::size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(TScriptServer::RequestLine(sent[i]), std::string("GET ") + c.Target + " HTTP/1.1") << address;
      EXPECT_EQ(TScriptServer::Header(sent[i], "Host"), "127.0.0.1:" + port) << address;
    }
    // The Digest answer is computed over this uri, so it has to be the same text as the target in
    // the request line, query included.
    EXPECT_NE(TScriptServer::Header(sent[before + 1], "Authorization").find(std::string("uri=\"") + c.Target + "\""),
              std::string::npos)
        << address;
  }
}

// Where a redirect leads (RFC 9110 15.4, 10.2.2; RFC 3986 5): the Location
// resolved against the request's target, the method and content a 303
// turns into a GET without them (307 and 308 keep both; 301 and 302 keep
// them too), and no redirect to a scheme the client does not speak or to a
// target without a host. {port} stands for the peer's port.
struct RedirectCase {
  // Becomes part of the gtest name, so it has to be unique in the table and made of letters,
  // digits and underscores only.
  const char* Name;
  const char* Start;     // the first request's target
  TQsRequestMethod Method;
  // Has to begin with the three digits, since the test reads the expected status of a refused
  // redirect from this text.
  const char* Answer;    // status line text of the redirect
  const char* Location;
  const char* Followed;  // the second request's line; nullptr: not followed (fails with the status)
  bool KeepsContent;     // the second request carries the body and its Content-Type
};

// For DotSegments the base directory is /dir/sub/; ".." takes away sub and "." vanishes, which
// leaves /dir/up/x. QueryOnly keeps the path and replaces the whole old query. In rows that are
// not followed, KeepsContent is never looked at.
const RedirectCase RedirectCases[] = {
    {"RelativePath", "/dir/page", rmGET, "302 Found", "final", "GET /dir/final HTTP/1.1", false},
    {"QueryOnly", "/dir/page?old=1", rmGET, "302 Found", "?x=1", "GET /dir/page?x=1 HTTP/1.1", false},
    {"AbsolutePathWithEmptySegment", "/dir/page", rmGET, "301 Moved Permanently", "/a//b", "GET /a//b HTTP/1.1",
     false},
    {"DotSegments", "/dir/sub/page", rmGET, "302 Found", "../up/./x", "GET /dir/up/x HTTP/1.1", false},
    {"NetworkPath", "/dir/page", rmGET, "307 Temporary Redirect", "//127.0.0.1:{port}/net", "GET /net HTTP/1.1",
     false},
    {"SchemeInCapitals", "/dir/page", rmGET, "302 Found", "HTTP://127.0.0.1:{port}/upper", "GET /upper HTTP/1.1",
     false},
    {"FtpRefused", "/dir/page", rmGET, "302 Found", "ftp://127.0.0.1:{port}/file", nullptr, false},
    {"MailtoRefused", "/dir/page", rmGET, "301 Moved Permanently", "mailto:someone@example.com", nullptr, false},
    {"NoHostRefused", "/dir/page", rmGET, "302 Found", "http:/elsewhere", nullptr, false},
    {"SeeOtherMakesPostAGet", "/form", rmPOST, "303 See Other", "/result", "GET /result HTTP/1.1", false},
    {"SeeOtherMakesPutAGet", "/form", rmPUT, "303 See Other", "result", "GET /result HTTP/1.1", false},
    {"SeeOtherKeepsHead", "/form", rmHEAD, "303 See Other", "/result", "HEAD /result HTTP/1.1", false},
    {"TemporaryKeepsPost", "/form", rmPOST, "307 Temporary Redirect", "/again", "POST /again HTTP/1.1", true},
    {"PermanentKeepsPut", "/form", rmPUT, "308 Permanent Redirect", "/again", "PUT /again HTTP/1.1", true},
    {"FoundKeepsPost", "/form", rmPOST, "302 Found", "/again", "POST /again HTTP/1.1", true},
};

class HttpRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(HttpRedirect, LeadsWhereTheRFCsSay) {
  const RedirectCase& c = GetParam();
  // A copy that the handler captures by reference. The port exists only once the server runs, so
  // the placeholder is filled in after that, but before the first request can reach the handler.
  std::string location = c.Location;
  TScriptServer server([&](const std::string&, int index, bool&) {
    if (index == 0) return Answer(c.Answer, "Location: " + location + "\r\n");
    return Answer("200 OK", "", "landed");
  });
  const std::size_t at = location.find("{port}");
  if (at != std::string::npos) location.replace(at, 6, std::to_string(server.Port()));
  TQsHttpWebRequest request(Base(server) + c.Start);
  request.SetMethod(c.Method);
  const bool body = QsHttp::IsContentBodyMethod(c.Method);
  if (body) {
    request.WriteBuffer(TBytes{'x', 'y'});
    request.SetContentLength(2);
    request.SetContentType("text/plain");
    // A content header set through the general list, beside the two with setters of their own,
    // shows that a 303 drops the fields describing the body by kind and not just those the request
    // manages itself.
    request.GetHeaders().Add("Content-Language", "en");
  }
  const Failure f = FailureOf([&] { request.GetResponse().reset(); });
  const auto sent = server.Requests();
  if (c.Followed == nullptr) {
    // atoi stops at the space, so "302 Found" gives 302. The single request shows that the refused
    // address was not tried on this peer.
    EXPECT_EQ(f.Status, std::atoi(c.Answer));
    EXPECT_EQ(sent.size(), 1u);
    return;
  }
  EXPECT_EQ(f.Status, 0) << f.Message;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(TScriptServer::RequestLine(sent[1]), c.Followed);
  EXPECT_EQ(TScriptServer::Body(sent[1]), c.KeepsContent ? "xy" : "");
  EXPECT_EQ(TScriptServer::HasHeader(sent[1], "Content-Length"), c.KeepsContent);
  EXPECT_EQ(TScriptServer::HasHeader(sent[1], "Content-Type"), c.KeepsContent);
  EXPECT_EQ(TScriptServer::HasHeader(sent[1], "Content-Language"), c.KeepsContent);
}

INSTANTIATE_TEST_SUITE_P(Scripted, HttpRedirect, ::testing::ValuesIn(RedirectCases),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.Name); });

// Basic credentials go only after the server asked for them, once, and
// never to the origin a redirect leads to; a Digest answer does not follow
// either.
TEST(HttpExecuteScripted, CredentialsStayWithTheirOrigin) {
  TScriptServer other([](const std::string& request, int, bool&) {
    if (!TScriptServer::HasHeader(request, "Authorization"))
      return Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"other\"\r\n", "who?");
    return Answer("200 OK", "", "leaked");
  });
  // The handler below sends this address, so the other peer has to be running before the first
  // request. A different port is enough to make it a different origin.
  const std::string away = Base(other) + "/landing";
  TScriptServer server([&](const std::string& request, int, bool&) {
    const std::string line = TScriptServer::RequestLine(request);
    const std::string auth = TScriptServer::Header(request, "Authorization");
    // The order matters: no credentials brings the challenge, wrong ones a 403, and only the right
    // ones reach the redirects. A 302 in these tests thus implies that the login was sent
    // correctly.
    if (auth.empty()) return Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"here\"\r\n");
    if (auth != kAliceBasic) return Answer("403 Forbidden");
    if (line.find("/go-away") != std::string::npos) return Answer("302 Found", "Location: " + away + "\r\n");
    if (line.find("/go-home") != std::string::npos) return Answer("302 Found", "Location: /home\r\n");
    return Answer("200 OK", "", "welcome");
  });

  TQsHttpWebRequest home(Base(server) + "/go-home");
  home.SetCredentials(Alice());
  EXPECT_EQ(Fetch(home), "welcome");
  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(TScriptServer::HasHeader(sent[0], "Authorization")) << "never sent before a challenge";
  EXPECT_EQ(TScriptServer::Header(sent[1], "Authorization"), kAliceBasic);
  EXPECT_EQ(TScriptServer::Header(sent[2], "Authorization"), kAliceBasic) << "same origin after the redirect";

  TQsHttpWebRequest away1(Base(server) + "/go-away");
  away1.SetCredentials(Alice());
  const Failure f = FailureOf([&] { away1.GetResponse(); });
  EXPECT_EQ(f.Status, 401);
  // Only the other peer answers with this text, so the 401 comes from the redirect's destination
  // and not from the server that was asked first.
  EXPECT_EQ(f.Body, "who?");
  ASSERT_EQ(other.Requests().size(), 1u) << "the other origin's challenge is not answered";
  EXPECT_FALSE(TScriptServer::HasHeader(other.Requests()[0], "Authorization"));

  // A Digest answer does not follow a redirect to another origin either.
  TScriptServer digest([&](const std::string& request, int, bool&) {
    if (!TScriptServer::HasHeader(request, "Authorization"))
      return Answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\", qop=\"auth\"\r\n");
    return Answer("302 Found", "Location: " + away + "\r\n");
  });
  TQsHttpWebRequest away2(Base(digest) + "/start");
  away2.SetCredentials(Alice());
  EXPECT_EQ(FailureOf([&] { away2.GetResponse(); }).Status, 401);
  ASSERT_EQ(digest.Requests().size(), 2u);
  EXPECT_EQ(TScriptServer::Header(digest.Requests()[1], "Authorization").rfind("Digest username=\"alice\"", 0), 0u);
  // The count runs on from the Basic case above: one request then and one now.
  ASSERT_EQ(other.Requests().size(), 2u);
  EXPECT_FALSE(TScriptServer::HasHeader(other.Requests()[1], "Authorization"));
  // The Digest answer must not linger in the request's own header list either, from where a later
  // send could carry it along.
  EXPECT_EQ(away2.GetHeaders().IndexOf("Authorization"), -1);

  // Over plain HTTP without a challenge nothing is sent at all.
  TScriptServer open([](const std::string&, int, bool&) { return Answer("200 OK", "", "public"); });
  TQsHttpWebRequest plain(Base(open) + "/");
  plain.SetCredentials(Alice());
  EXPECT_EQ(Fetch(plain), "public");
  EXPECT_FALSE(TScriptServer::HasHeader(open.Requests()[0], "Authorization"));
}

// A pooled connection that the server closed while it lay idle fails on
// its next use; the request retries on a new connection.
TEST(HttpExecuteScripted, StalePooledConnectionIsReplaced) {
  TScriptServer server([](const std::string&, int index, bool& close) {
    // The answer carries no notice of the close, so the client puts the connection in the pool as
    // usable. Only the second request finds out that it is dead.
    close = true;  // without saying so
    return Answer("200 OK", "", "answer " + std::to_string(index));
  });
  const std::string group = "stale-" + std::to_string(server.Port());
  TQsHttpWebRequest first(Base(server) + "/");
  first.SetConnectionGroupName(group);
  EXPECT_EQ(Fetch(first), "answer 0");
  TQsHttpWebRequest second(Base(server) + "/");
  second.SetConnectionGroupName(group);
  // The index counts requests across connections. A value of 1 shows that the attempt on the dead
  // connection never reached the peer as a request.
  EXPECT_EQ(Fetch(second), "answer 1");
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpExecuteScripted, CancellationWhileWaitingToReconnect) {
  // The server asks for a 10 s pause before the next try.
  TScriptServer server(
      [](const std::string&, int, bool&) { return Answer("503 Service Unavailable", "Retry-After: 10\r\n"); });
  TQsCancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    token.Cancel();
  });
  TQsHttpWebRequest request(Base(server) + "/");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(request.GetResponse(&token), OperationCanceledException);
  EXPECT_LT(nettest::SecondsSince(start), 8.0);  // the pause ended by the cancellation, not waited out
  EXPECT_EQ(server.Requests().size(), 1u);
  // The thread uses the token by reference, so it has to finish before the token goes. Destroying
  // a thread that was not joined would also end the whole process.
  canceller.join();
}

// Abort from another thread ends a request that waits for its answer.
TEST(HttpExecuteScripted, AbortEndsAWaitingRequest) {
  std::atomic<bool> received{false}, released{false};
  // Holds the answer back until the test releases it, so the client can only be waiting when Abort
  // comes. The returned empty string sends no status line.
  TScriptServer server([&](const std::string&, int, bool& close) {
    received = true;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close = true;
    return std::string();
  });
  TQsHttpWebRequest request(Base(server) + "/never");
  std::thread aborter([&] {
    while (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The peer has the request by now; the extra 100 ms give the client time to get from sending
    // to waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(request.GetResponse(), Exception);
  EXPECT_LT(nettest::SecondsSince(start), 5.0);
  // Lets the handler out of its loop. This has to happen before the peer is destroyed, or the
  // handler would go on spinning.
  released = true;
  aborter.join();
  EXPECT_NO_THROW(request.SetUserAgent("x"));
}

TEST(HttpExecuteScripted, ProxyRefusesTheTunnel) {
  TScriptServer proxy([](const std::string&, int, bool& close) {
    close = true;
    return Answer("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\n", "go away");
  });
  TQsHttpWebRequest request("http://origin.example/");
  TQsWebProxy p;
  p.Address = "127.0.0.1";
  p.Port = proxy.Port();
  request.SetProxy(p);
  const Failure f = FailureOf([&] { request.GetResponse(); });
  EXPECT_EQ(f.Status, 407);
  EXPECT_EQ(f.Body, "go away");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The proxy receives the host by name, with port 80 supplied for an http address that states
  // none, so the client needs no lookup of its own. Without proxy credentials the 407 is final
  // after one request.
  EXPECT_EQ(TScriptServer::RequestLine(proxy.Requests()[0]), "CONNECT origin.example:80 HTTP/1.1");
}

// Answers that carry no body whatever their header says leave a pooled
// connection at the start of the next answer.
TEST(HttpExecuteScripted, BodylessAnswersOnAPooledConnection) {
  TScriptServer server([](const std::string& request, int, bool&) {
    const std::string line = TScriptServer::RequestLine(request);
    // Written out in full so that a length of 10 can stand in front of no body at all. A client
    // that believed it would wait, or take ten bytes from the next answer.
    if (line.find("/empty") != std::string::npos) return std::string("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n");
    if (line.find("/same") != std::string::npos)
      return std::string("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n");
    return Answer("200 OK", "", "next answer");
  });
  const std::string group = "bodyless-" + std::to_string(server.Port());
  for (const char* path : {"/empty", "/same"}) {
    SCOPED_TRACE(path);
    TQsHttpWebRequest bodyless(Base(server) + path);
    bodyless.SetConnectionGroupName(group);
    // Without this the 304 would be raised as a failure; the 204 needs no such leave, being a
    // success status.
    bodyless.SetAllowedStatusCodes({scNotModified});
    const auto start = std::chrono::steady_clock::now();
    bodyless.GetResponse().reset();
    EXPECT_LT(nettest::SecondsSince(start), 5.0);
    TQsHttpWebRequest next(Base(server) + "/next");
    next.SetConnectionGroupName(group);
    EXPECT_EQ(Fetch(next), "next answer");
  }
  // Four requests, two for each path, went over a single connection. A client that gave up on the
  // connection after a bodyless answer would still get the right texts but fail here.
  EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
