// The HTTP test rig's peers answer as the HTTP client's tests expect:
// lighttpd's static files, a streamed PHP body, the three authentication
// paths and TLS with the test CA; tinyproxy's CONNECT with and without
// credentials. Everything is spoken over plain sockets (and the openssl
// command line for TLS), so a fault here is the rig's, not the client's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/HttpPeerRig.h"
#include "net/NetTestUtil.h"

namespace {

// "alice:secret" in Base64.
const char* const kBasicCredentials = "YWxcN1T6w3LerkR7";

// send may take only part of the text, so the loop goes on from what is already out. MSG_NOSIGNAL
// turns a write to a closed peer into a false result instead of a SIGPIPE that would end the test
// program.
bool SendAll(const nettest::Fd& fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = send(fd.Get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes, or until nothing comes for five seconds, or
// (with until) until that text arrived.
std::string ReceiveAll(const nettest::Fd& fd, const std::string& until = "") {
  std::string in;
  char buffer[65536];
  for (;;) {
    // The whole text so far is searched, so a marker split over two reads is still found. The
    // check comes before the wait because the peer may send nothing more after the marker and yet
    // keep the connection open.
    if (!until.empty() && in.find(until) != std::string::npos) break;
    pollfd p{fd.Get(), POLLIN, 0};
    // A timeout, a failed poll and, below, a close or a receive error all just end the loop, so
    // the caller has to judge by the content of what arrived.
    if (poll(&p, 1, 5000) != 1) break;
    const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  return in;
}

// One request on a new connection; the whole answer (the request should
// ask for the connection's close).
std::string Exchange(int port, const std::string& request) {
  nettest::Fd fd = nettest::ConnectTo(port);
  if (fd.Get() == -1 || !SendAll(fd, request)) return std::string();
  return ReceiveAll(fd);
}

// Each line in extraHeaders must bring its own CR LF, because the empty line that ends the head
// follows directly. Connection: close asks the server to end the answer by closing, which spares
// ReceiveAll its five-second wait.
std::string Get(int port, const std::string& target, const std::string& extraHeaders = "") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders +
                            "\r\n");
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Returns the bytes after the first empty line as they came, so a chunked body still holds its
// sizes; Unchunk takes them out.
std::string Body(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// A chunked body's data (the sizes and line ends taken out).
std::string Unchunk(const std::string& body) {
  std::string data;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find("\r\n", at);
    if (end == std::string::npos) break;
    // Chunk sizes are hexadecimal, and parsing stops at the first other character, so an extension
    // after a semicolon is ignored.
    const std::size_t size = std::stoul(body.substr(at, end - at), nullptr, 16);
    if (size == 0) break;
    data += body.substr(end + 2, size);
    // Steps over the size line, the data and the line end after it. With
    // "6\r\npart0\n\r\n0\r\n\r\n" the first size line ends at 1, the data starts at 3 and the next
    // size is read at 1 + 2 + 6 + 2 = 11, where 0 ends the loop.
    at = end + 2 + size + 2;
  }
  return data;
}

class HttpPeerRigWebServer : public httptest::TWebServerSuite {
 protected:
  // A skip or fatal failure in SetUp keeps googletest from running the test body, so the missing
  // programs are dealt with before Server is used.
  void SetUp() override {
    NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
    NETTEST_REQUIRE_PROGRAM(httptest::kPhpCgi, "php-cgi");
    HTTPTEST_REQUIRE_READY(*Server);
  }
};

TEST_F(HttpPeerRigWebServer, ServesStaticFilesWithTheirLength) {
  const std::string hello = Get(Server->Port(), "/hello.txt");
  EXPECT_EQ(StatusLine(hello), "HTTP/1.1 200 OK");
  EXPECT_NE(hello.find("Content-Length: 14\r\n"), std::string::npos) << hello;
  EXPECT_EQ(Body(hello), "Hello, world!\n");

  const std::string big = Get(Server->Port(), "/big.bin");
  EXPECT_NE(big.find("Content-Length: 1048576\r\n"), std::string::npos);
  // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of binary data.
  EXPECT_TRUE(Body(big) == httptest::BigFileBytes());
}

TEST_F(HttpPeerRigWebServer, StreamsAScriptBodyChunked) {
  const std::string answer = Get(Server->Port(), "/chunked.php");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << Server->ErrorLog();
  EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << answer;
  // Size 6 is "part0" with its newline, alone in its chunk; had the output been gathered first, a
  // larger size would stand here.
  EXPECT_NE(Body(answer).find("6\r\npart0\n\r\n"), std::string::npos) << answer;
  EXPECT_NE(Body(answer).find("part2\n\r\n0\r\n\r\n"), std::string::npos) << answer;
}

TEST_F(HttpPeerRigWebServer, RunsAScriptDroppedInByTheTest) {
  ASSERT_TRUE(Server->AddScript("tests/added.php", "<?php\nheader('X-Added: yes');\necho 'added';\n"));
  const std::string answer = Get(Server->Port(), "/tests/added.php");
  EXPECT_NE(answer.find("X-Added: yes\r\n"), std::string::npos) << answer << Server->ErrorLog();

  const std::string echo = Exchange(Server->Port(),
                                    "POST /echo.php?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody");
  // The answer may be framed either way, so the body is brought to one form before it is compared.
  const bool chunked = echo.find("Transfer-Encoding: chunked\r\n") != std::string::npos;
  EXPECT_EQ(chunked ? Unchunk(Body(echo)) : Body(echo), "POST /echo.php?x=1\nbody") << echo;
}

TEST_F(HttpPeerRigWebServer, AsksForCredentialsOnTheProtectedPaths) {
  struct Case {
    const char* Path;
    const char* Challenge;
  };
  for (const Case& c : {Case{"/basic/secret.txt", "WWW-Authenticate: Basic realm=\"Basic Realm\""},
                        Case{"/digest/secret.txt", "WWW-Authenticate: Digest realm=\"Digest Realm\""},
                        Case{"/digest-sha256/secret.txt", "algorithm=SHA-256"}}) {
    const std::string answer = Get(Server->Port(), c.Path);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 401 Unauthorized") << c.Path;
    EXPECT_NE(answer.find(c.Challenge), std::string::npos) << answer;
  }
  const std::string allowed =
      Get(Server->Port(), "/basic/secret.txt", std::string("Authorization: Basic ") + kBasicCredentials + "\r\n");
  EXPECT_EQ(StatusLine(allowed), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(allowed), "protected\n");
}

TEST(HttpPeerRigHttps, ServesWithACertificateOfTheTestCa) {
  NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
  NETTEST_REQUIRE_PROGRAM(httptest::kOpenSsl, "openssl");
  httptest::TWebServerOptions options;
  options.Https = true;
  httptest::TWebServer server(options);
  HTTPTEST_REQUIRE_READY(server);
  EXPECT_EQ(server.BaseUrl(), "https://localhost:" + std::to_string(server.Port()));

  // The doubled backslashes leave \r\n for the shell's printf to expand. -verify_return_error
  // breaks off the handshake when the certificate does not match the CA file or the name
  // localhost, so out then has no status line. -quiet keeps session details out of the output and
  // makes s_client read on after its input has ended.
  const std::string command = "printf 'GET /hello.txt HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n' | " +
                              std::string(httptest::kOpenSsl) + " s_client -connect 127.0.0.1:" +
                              std::to_string(server.Port()) + " -servername localhost -verify_hostname localhost" +
                              " -verify_return_error -CAfile '" + server.CaFile() + "' -quiet 2>/dev/null";
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    pclose(f);
  }
  EXPECT_EQ(StatusLine(out), "HTTP/1.1 200 OK") << out << server.ErrorLog();
  EXPECT_EQ(Body(out), "Hello, world!\n");
}

// A CONNECT through the proxy, then a request to the web server inside the
// tunnel.
TEST(HttpPeerRigProxy, TunnelsToAnyPortAndAsksForItsCredentials) {
  NETTEST_REQUIRE_PROGRAM(httptest::kTinyproxy, "tinyproxy-bin");
  NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
  httptest::TWebServer server;
  HTTPTEST_REQUIRE_READY(server);
  httptest::TProxy open;
  HTTPTEST_REQUIRE_READY(open);
  httptest::TProxyOptions withUser;
  withUser.User = httptest::kUser;
  withUser.Password = httptest::kPassword;
  httptest::TProxy guarded(withUser);
  HTTPTEST_REQUIRE_READY(guarded);

  const std::string target = "127.0.0.1:" + std::to_string(server.Port());
  // Returns the web server's answer from inside the tunnel, or an empty string when the proxy did
  // not open one. reply receives the proxy's own answer, for the checks and the failure messages.
  auto tunnel = [&](int proxyPort, const std::string& extra, std::string& reply) {
    nettest::Fd fd = nettest::ConnectTo(proxyPort);
    if (fd.Get() == -1 || !SendAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + extra + "\r\n"))
      return std::string();
    // Reads only to the end of the proxy's head: after a 200 the connection stays open for the
    // tunnel, and waiting for a close would run into the timeout.
    reply = ReceiveAll(fd, "\r\n\r\n");
    if (StatusLine(reply).find(" 200 ") == std::string::npos) return std::string();
    if (!SendAll(fd, "GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return std::string();
    return ReceiveAll(fd);
  };

  std::string reply;
  EXPECT_EQ(Body(tunnel(open.Port(), "", reply)), "Hello, world!\n") << reply << open.Log();

  // Without credentials the proxy refuses, so the GET is not sent and the result is empty; the
  // refusal itself is in reply.
  EXPECT_EQ(tunnel(guarded.Port(), "", reply), "");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 407 Proxy Authentication Required") << reply;

  const std::string answer =
      tunnel(guarded.Port(), std::string("Proxy-Authorization: Basic ") + kBasicCredentials + "\r\n", reply);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << reply << guarded.Log();
  EXPECT_EQ(Body(answer), "Hello, world!\n");
}

}  // namespace
