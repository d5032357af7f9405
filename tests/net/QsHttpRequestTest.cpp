// The HTTP request as its users set it up: the body rules checked before
// anything is sent, the setter rules (refused while executed, no line
// breaks, the chunked/binary pair), the form body, and the exact bytes a
// request puts on the wire (request line, header block, body with a length
// or chunked, the proxy's CONNECT), captured by a scripted loopback peer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "net/HttpScriptServer.h"
#include "net/QsHttp.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_http_request_test {

namespace {

using httptest::Answer;
using httptest::TScriptServer;

// "ok", or the class-free message of the failure.
std::string Outcome(const std::function<void()>& action) {
  // Catches Exception alone, so a throw of another type leaves the helper and fails the test. A
  // refusal is therefore compared by its exact text, and "ok" means the action ran to its end.
  try {
    action();
    return "ok";
  } catch (const Exception& e) {
    return e.Message;
  }
}

// Answers every request with an empty 200.
TScriptServer::THandler AlwaysOk() {
  return [](const std::string&, int, bool&) { return Answer("200 OK"); };
}

// No trailing slash, so callers append a path that starts with one.
std::string Base(const TScriptServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

TEST(HttpRequest, BodyRulesAreCheckedBeforeSending) {
  TScriptServer server(AlwaysOk());
  // Captured by reference in the rows below that need a RequestStream, so it has to outlive the
  // table.
  TBytesStream stream(TBytes(10, 'x'));
  struct Case {
    const char* Name;
    std::function<void(TQsHttpWebRequest&)> Setup;
    std::string Expected;
  };
  // Each row is meant to break one rule. A ContentLength of 0 counts as set: GET with 0 is refused
  // for having a body, while POST with no length at all is refused for lacking one. The two states
  // must stay distinct.
  const Case cases[] = {
      {"GET with ContentLength 0", [](TQsHttpWebRequest& r) { r.SetContentLength(0); },
       "Cannot send a content-body with the GET verb-type"},
      {"HEAD chunked",
       [&](TQsHttpWebRequest& r) {
         // Chunked mode and its stream are both in place, which leaves the verb as the one thing
         // to refuse.
         r.SetMethod(rmHEAD);
         r.SetSendChunked(true);
         r.SetRequestStream(&stream);
       },
       "Cannot send a content-body with the HEAD verb-type"},
      {"POST without length", [](TQsHttpWebRequest& r) { r.SetMethod(rmPOST); },
       "ContentLength must be set for POST or PUT requests"},
      {"POST 9 of 10 bytes",
       [](TQsHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         r.SetContentLength(10);
         // Nine bytes against a declared ten are accepted here; the comparison with ContentLength
         // is made in GetResponse.
         r.WriteBuffer(TBytes(9, 'a'));
       },
       "You must write ContentLength bytes to the request buffer before calling GetResponse"},
      {"chunked without source",
       [](TQsHttpWebRequest& r) {
         r.SetMethod(rmPUT);
         r.SetSendChunked(true);
       },
       "RequestStream must be assigned when SendChunked is set"},
      {"chunked with buffered data",
       [&](TQsHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         // The write has to come before SetSendChunked(true), because WriteBuffer is itself
         // refused once chunked mode is on and the row would fail in its setup.
         r.WriteBuffer(TBytes(3, 'a'));
         r.SetSendChunked(true);
         r.SetRequestStream(&stream);
       },
       "Buffered data should not be wrote when SendChunked is set"},
      {"stream without chunked",
       [&](TQsHttpWebRequest& r) {
         r.SetMethod(rmPOST);
         // Ten matches the stream's size, so the length cannot be the reason for the refusal.
         r.SetContentLength(10);
         r.SetRequestStream(&stream);
       },
       "RequestStream should not be assigned when SendChunked is set"},
      {"chunked encoding without SendChunked", [](TQsHttpWebRequest& r) { r.SetTransferEncoding("chunked"); },
       "SendChunked must be set when TransferEncoding is set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh request per row keeps one row's settings out of the next, while the server is shared
    // so that one check after the loop covers all rows.
    TQsHttpWebRequest request(Base(server) + "/x");
    c.Setup(request);
    EXPECT_EQ(Outcome([&] { request.GetResponse(); }), c.Expected);
  }
  EXPECT_TRUE(server.Requests().empty()) << "a refused request reached the server";
}

TEST(HttpRequest, DefaultRequestBytesKeepTheSpaceOfThePath) {
  TScriptServer server(AlwaysOk());
  TQsHttpWebRequest request(Base(server) + "/a b/c?x=1");
  auto response = request.GetResponse();
  EXPECT_EQ(response->StatusCode, 200);
  response.reset();
  ASSERT_EQ(server.Requests().size(), 1u);
  // The space in the path becomes %20, not the + used in form data, and the query is passed on as
  // given. With nothing else set, the block holds just Host, with the port, and Connection.
  EXPECT_EQ(server.Requests()[0], "GET /a%20b/c?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                      "\r\nConnection: keep-alive\r\n\r\n");
}

// The order on the wire is the request's own, not that of the setter calls: User-Agent is set
// before Content-Type yet comes out last, even after the custom X-Trace field.
TEST(HttpRequest, HeaderLinesInTheirOrder) {
  TScriptServer server(AlwaysOk());
  TQsHttpWebRequest request(Base(server) + "/form");
  request.SetMethod(rmPOST);
  // Combines with the Connection text set next: the two go out as one line, "Upgrade, close".
  request.SetKeepAlive(false);
  request.SetConnection("Upgrade");
  request.SetUpgrade("websocket");
  request.SetAccept("text/plain");
  request.SetUserAgent("brelix-test");
  request.SetContentType("application/x-www-form-urlencoded");
  request.SetCookies({"a=1", "b=2"});
  request.SetCachePolicy(TQsRequestCachePolicy(clReload));
  request.GetHeaders().Add("X-Trace", "7");
  // Entries are joined with &, and the = between name and value is kept. Inside the texts a space
  // becomes +, & becomes %26 and + becomes %2B. An entry without =, such as flag, goes out bare.
  request.WriteFormData({"name=a b&c", "flag", "sum=1+1"});
  const std::string body = "name=a+b%26c&flag&sum=1%2B1";
  EXPECT_EQ(request.GetBuffer(), TBytes(body.begin(), body.end()));
  // The length is set by hand from the encoded text, 27 bytes here, since GetResponse compares it
  // with what was buffered.
  request.SetContentLength(static_cast<std::int64_t>(body.size()));
  request.GetResponse().reset();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "POST /form HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                      "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade, close\r\nAccept: text/plain\r\nCookie: a=1;b=2\r\n"
                                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                      std::to_string(body.size()) +
                                      "\r\nX-Trace: 7\r\nUser-Agent: brelix-test\r\n\r\n" + body);
}

TEST(HttpRequest, ChunkedBodyFromAStream) {
  TScriptServer server(AlwaysOk());
  // 40000 bytes make two full pieces of 16384 and a rest of 7232, so both a full and a short chunk
  // are covered.
  TBytes data(40000);
  // The pattern repeats every 26 bytes, which does not divide 16384, so a piece sent twice or out
  // of order would change the text.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>('a' + i % 26);
  TBytesStream stream(data);
  TQsHttpWebRequest request(Base(server) + "/upload");
  request.SetMethod(rmPOST);
  request.SetSendChunked(true);
  request.SetRequestStream(&stream);
  int pieces = 0;
  // Raised once per piece with the offset at which it starts: 0, 16384, 32768. The length is -1
  // because a chunked body has no total announced. The closing zero chunk raises no event, hence
  // three calls in all.
  request.BeforeSendData = [&](TObject*, std::int64_t offset, std::int64_t length, bool&) {
    EXPECT_EQ(offset, pieces * 16384);
    EXPECT_EQ(length, -1);
    ++pieces;
  };
  request.GetResponse().reset();
  EXPECT_EQ(pieces, 3);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string sent = server.Requests()[0];
  EXPECT_EQ(TScriptServer::Header(sent, "Transfer-Encoding"), "chunked");
  EXPECT_FALSE(TScriptServer::HasHeader(sent, "Content-Length"));
  const std::string text(data.begin(), data.end());
  // Chunk sizes are upper-case hexadecimal: 4000 is 16384 and 1C40 is 7232. The zero chunk and an
  // empty line end the body.
  EXPECT_EQ(TScriptServer::Body(sent), "4000\r\n" + text.substr(0, 16384) + "\r\n4000\r\n" + text.substr(16384, 16384) +
                                           "\r\n1C40\r\n" + text.substr(32768) + "\r\n0\r\n\r\n");
}

TEST(HttpRequest, ChunkedBodyFromTheEventAndItsCancellation) {
  TScriptServer server(AlwaysOk());
  const std::string parts[] = {"first", "second"};
  int next = 0;
  TQsHttpWebRequest request(Base(server) + "/upload");
  request.SetMethod(rmPUT);
  request.SetSendChunked(true);
  // The event stands in for a RequestStream, so the rule that demands one does not apply here. It
  // hands over a pointer into parts rather than a copy, which is why parts is declared before the
  // request and outlives it. A count of 0 ends the body.
  request.OnGetNextChunkData = [&](TObject*, const std::uint8_t*& buffer, int& count) {
    if (next == 2) {
      count = 0;
      return;
    }
    buffer = reinterpret_cast<const std::uint8_t*>(parts[next].data());
    count = static_cast<int>(parts[next].size());
    ++next;
  };
  request.GetResponse().reset();
  ASSERT_EQ(server.Requests().size(), 1u);
  // Each answer of the event becomes a chunk of its own; the two short texts are not merged.
  EXPECT_EQ(TScriptServer::Body(server.Requests()[0]), "5\r\nfirst\r\n6\r\nsecond\r\n0\r\n\r\n");

  // Reset clears the executed state but keeps the method, chunked mode and the event, so the
  // second run gets as far as sending. The index goes back to 0 so that there is data to cancel.
  request.Reset();
  next = 0;
  request.BeforeSendData = [](TObject*, std::int64_t, std::int64_t, bool& cancel) { cancel = true; };
  EXPECT_EQ(Outcome([&] { request.GetResponse(); }), "Data sending canceled");
  // No Reset is needed after a failure, unlike after a successful run, where setters stay refused
  // until Reset.
  EXPECT_NO_THROW(request.SetUserAgent("again")) << "a failed request keeps no connection";
}

TEST(HttpRequest, SettersAreRefusedWhileExecuted) {
  TScriptServer server(AlwaysOk());
  TQsHttpWebRequest request(Base(server) + "/x");
  // The response is kept alive on purpose: the request counts as executed while the refusals below
  // are checked, and a second GetResponse is among them.
  auto response = request.GetResponse();
  const std::string refused = "The operation is not allowed when the request is executed";
  EXPECT_EQ(Outcome([&] { request.SetUserAgent("late"); }), refused);
  EXPECT_EQ(Outcome([&] { request.SetKeepAlive(false); }), refused);
  EXPECT_EQ(Outcome([&] { request.SetRequestUri(Base(server) + "/y"); }), refused);
  EXPECT_EQ(Outcome([&] { request.GetResponse(); }), refused);
  // The response is let go before Reset, after which setters work again and the same object can be
  // sent once more.
  response.reset();
  request.Reset();
  EXPECT_EQ(Outcome([&] { request.SetUserAgent("now"); }), "ok");
  request.GetResponse().reset();
  EXPECT_EQ(TScriptServer::Header(server.Requests().back(), "User-Agent"), "now");
}

TEST(HttpRequest, TextsWithLineBreaksAreRefused) {
  TQsHttpWebRequest request("http://127.0.0.1/");
  // The breaks are CR, LF or both, at the start, middle or end of a text. In the cookie list just
  // the second entry is bad, and the whole call must still throw. Nothing is sent here, so the
  // check has to sit in the setters.
  const std::function<void()> setters[] = {
      [&] { request.SetAccept("a\r\nX-Evil: 1"); },
      [&] { request.SetUserAgent("ua\n"); },
      [&] { request.SetReferer("\rr"); },
      [&] { request.SetHost("h\r\n"); },
      [&] { request.SetContentType("t\n"); },
      [&] { request.SetConnection("close\r\n"); },
      [&] { request.SetRange("bytes=0-1\n"); },
      [&] { request.SetRequestUri("http://127.0.0.1/a\r\nX: y"); },
      [&] { request.SetCookies({"a=1", "b=2\r\nX: y"}); },
      [&] { request.SetTransferEncoding("gzip\r\n"); },
      [&] { request.GetHeaders().Add("X-Ok", "v\r\nX-Evil: 1"); },
  };
  for (const auto& set : setters) EXPECT_THROW(set(), ArgumentException);
  // A refused call leaves the old state: the text stays empty, the URI is the constructor's and no
  // field was added.
  EXPECT_EQ(request.GetAccept(), "");
  EXPECT_EQ(request.GetRequestUri(), "http://127.0.0.1/");
  EXPECT_EQ(request.GetHeaders().GetCount(), 0);
}

// A custom header value replaced in place is refused like an added one, and
// the request goes out with the value it had.
TEST(HttpRequest, ReplacedHeaderValueWithLineBreakIsRefused) {
  TScriptServer server(AlwaysOk());
  TQsHttpWebRequest request(Base(server) + "/");
  request.GetHeaders().Add("X-A", "1");
  // Index and name are two separate ways to replace a value, and both need the check that Add
  // makes.
  EXPECT_THROW(request.GetHeaders().SetValueAt(0, "1\r\nHost: evil"), ArgumentException);
  EXPECT_THROW(request.GetHeaders().SetValue("X-A", "1\nHost: evil"), ArgumentException);
  request.GetResponse();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].find("X-A: 1\r\n"), std::string::npos);
  EXPECT_EQ(server.Requests()[0].find("evil"), std::string::npos);
}

TEST(HttpRequest, ChunkedAndBinaryTransferEncoding) {
  TQsHttpWebRequest request("http://127.0.0.1/");
  request.SetTransferEncoding("Binary");
  // Switching chunked mode on silently replaces a binary encoding that was set before. The reverse
  // order is refused, and the word is matched whatever its case.
  request.SetSendChunked(true);
  EXPECT_EQ(request.GetTransferEncoding(), "chunked");
  EXPECT_EQ(Outcome([&] { request.SetTransferEncoding("BINARY"); }),
            "TransferEncoding can not be 'binary' when SendChunked is set");
  EXPECT_EQ(Outcome([&] { request.WriteBuffer(TBytes(1, 'a')); }),
            "You can not write buffered data when SendChunked is set");
}

TEST(HttpRequest, ConnectionHeaderFollowsKeepAlive) {
  TQsHttpWebRequest request("http://127.0.0.1/");
  request.SetConnection("Upgrade");
  // Needed once to merge the keep-alive state into the text set above. From then on SetKeepAlive
  // rewrites the line itself, swapping its own word and keeping Upgrade, so repeated calls do not
  // pile up words.
  request.UpdateConnectionHeader();
  EXPECT_EQ(request.GetConnection(), "Upgrade, keep-alive");
  request.SetKeepAlive(false);
  EXPECT_EQ(request.GetConnection(), "Upgrade, close");
  request.SetKeepAlive(true);
  EXPECT_EQ(request.GetConnection(), "Upgrade, keep-alive");
}

TEST(HttpRequest, DefaultPorts) {
  // Schemes are given with their colon and matched whatever their case. An unknown one, such as
  // foo:, falls back to 80.
  const std::pair<const char*, int> table[] = {{"http:", 80},  {"HTTPS:", 443}, {"wss:", 443}, {"ftp:", 21},
                                               {"ldap:", 389}, {"whois++:", 63}, {"foo:", 80}};
  for (const auto& [scheme, port] : table) EXPECT_EQ(TQsHttpWebRequest::DefaultPort(scheme), port) << scheme;
}

// Through an HTTP proxy the request opens a tunnel with CONNECT; the proxy's
// lines and credentials go only there, and the request inside the tunnel
// carries none of them (nor unasked Basic credentials).
TEST(HttpRequest, ProxyLinesOnlyOnTheConnect) {
  // One peer plays both the proxy and the origin: it accepts the CONNECT, and the next request it
  // sees is the one inside the tunnel. The CONNECT answer is just a status line and an empty line,
  // as the tunnel starts right after it.
  TScriptServer proxy([](const std::string& request, int, bool&) {
    if (request.rfind("CONNECT ", 0) == 0) return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
    return Answer("200 OK", "", "inside");
  });
  // The origin host need not exist: the connection goes to the proxy on loopback, and the name
  // travels as text in the CONNECT line.
  TQsHttpWebRequest request("http://origin.example:8081/doc?q=1");
  TQsWebProxy p;
  p.Address = "127.0.0.1";
  p.Port = proxy.Port();
  TQsNetworkCredential proxyUser;
  proxyUser.UserName = "pu";
  proxyUser.Password = "pp";
  p.SetCredentials(proxyUser);
  request.SetProxy(p);
  TQsNetworkCredential user;
  user.UserName = "alice";
  user.Password = "secret";
  request.SetCredentials(user);
  request.SetUserAgent("ua");
  auto response = request.GetResponse();
  EXPECT_EQ(response->ReadAsString(), "inside");
  response.reset();
  const auto sent = proxy.Requests();
  ASSERT_EQ(sent.size(), 2u);
  // The proxy credentials are user and password joined by a colon, in Base64 as Basic requires.
  // User-Agent is the one optional line that appears on both requests.
  EXPECT_EQ(sent[0],
            "CONNECT origin.example:8081 HTTP/1.1\r\nHost: origin.example:8081\r\nProxy-Connection: keep-alive\r\n"
            "Port: 8081\r\nProxy-Authorization: Basic cHU6cHA=\r\nUser-Agent: ua\r\n\r\n");
  // Inside the tunnel the target is the bare path and query, as if the origin had been reached
  // directly.
  EXPECT_EQ(sent[1], "GET /doc?q=1 HTTP/1.1\r\nHost: origin.example:8081\r\nConnection: keep-alive\r\n"
                     "User-Agent: ua\r\n\r\n");
}

}  // namespace

}  // namespace qs_http_request_test
