// The HTTP tunnel transport against the tunnel script (tests/net/tunnel)
// under lighttpd with php-cgi, reaching the echo server of the tests, and
// against a small scripted HTTP server where the exact requests or odd
// answers matter: the script address forms, the queries, the test answer,
// script errors, 2 MiB write requests, partly read answers, keep-alives
// and a Connect that runs into its time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpPeerRig.h"
#include "net/NetTestUtil.h"
#include "net/QsVioHttp.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- A scripted HTTP server ----

// Answers each request with handler(request line, body): a body text sent
// as a 200 response with Content-Length, or nothing (the connection is
// held without an answer until the server stops). Records the request
// lines.
class TScriptedServer {
 public:
  // An answer that closes the connection without a response.
  static constexpr const char* kDropConnection = "<drop>";

  using THandler = std::function<std::optional<std::string>(const std::string& line, const std::string& body)>;

  // Members are initialised in the order of their declaration, not of this list. Port must be set
  // to 0 before Listen fills it in, and Worker must come last because Run starts at once and uses
  // the other members.
  explicit TScriptedServer(THandler handler)
      : Handler(std::move(handler)), Listener(nettest::Listen(64, Port)), Worker([this] { Run(); }) {}
  ~TScriptedServer() {
    // The flag has to be set before the join. Run and the connections being held watch it, and the
    // join would otherwise not return.
    Stopping = true;
    Worker.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port) + path; }
  std::vector<std::string> Lines() {
    // Returns a copy made under the lock, because requests may still be arriving while a test
    // looks at the lines.
    std::lock_guard<std::mutex> g(Mutex);
    return RequestLines;
  }
  // The request lines whose target holds text.
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  void Run() {
    // A held request stays in Serve until the server stops or the peer closes. Other requests,
    // such as the test query during a connect, have to be served alongside it, which is why
    // RequestLines needs the lock.
    nettest::ServeEach(Listener, Stopping, [this](nettest::Fd client) { Serve(std::move(client)); });
  }

  // Reads what is there within 50 ms steps until the server stops; false
  // when the peer closed.
  bool ReadMore(const nettest::Fd& fd, std::string& into) { return nettest::ReceiveSome(fd, into, Stopping); }

  void Serve(nettest::Fd fd) {
    // One read may bring part of the head, or the head together with part of the body. Whatever
    // follows the blank line is carried over into body below.
    std::string data;
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore(fd, data)) return;
    const std::string head = data.substr(0, end);
    // Stays 0 without a Content-Length header, so a plain GET goes on to the handler without
    // waiting for a body.
    std::size_t length = 0;
    std::smatch m;
    if (std::regex_search(head, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase)))
      length = std::stoul(m[1]);
    std::string body = data.substr(end + 4);
    while (body.size() < length)
      if (!ReadMore(fd, body)) return;
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard<std::mutex> g(Mutex);
      // Stored before the handler runs, so a test that has seen an answer or a side effect of the
      // handler also finds the line.
      RequestLines.push_back(line);
    }
    const std::optional<std::string> answer = Handler(line, body);
    // Returning ends the life of fd, so the client sees the connection end without a single
    // response byte.
    if (answer && *answer == kDropConnection) return;
    if (!answer) {
      std::string ignored;
      // Reading on is how the hold notices that the peer has closed or the server is stopping. The
      // bytes themselves do not matter.
      while (ReadMore(fd, ignored)) {
      }
      return;
    }
    // Each connection carries one request: the header announces the close, and the return from
    // Serve carries it out.
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(answer->size()) + "\r\nConnection: close\r\n\r\n" + *answer;
    // The client may have given up already. Without MSG_NOSIGNAL, sending to a closed connection
    // could end the whole test process with SIGPIPE.
    send(fd.Get(), response.data(), response.size(), MSG_NOSIGNAL);
  }

  THandler Handler;
  // Has to stay before Listener: its initial 0 would otherwise overwrite the port number that
  // Listen has stored.
  int Port = 0;
  nettest::Fd Listener;
  std::atomic<bool> Stopping{false};
  std::mutex Mutex;
  std::vector<std::string> RequestLines;
  // Has to stay the last member, so that everything the thread uses exists before it starts.
  std::thread Worker;
};

bool Has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// A script that holds every connect request, reports connection 4711 with
// the given idle limit and answers reads with readAnswer.
TScriptedServer::THandler FakeScript(int idleLimit, std::string readAnswer = "OK:") {
  return [idleLimit, readAnswer](const std::string& line, const std::string&) -> std::optional<std::string> {
    // Matching from "?" to "&" compares the whole action value, so the same letters elsewhere in
    // the address do not count.
    if (Has(line, "?a=c&")) return std::nullopt;
    // The answer is two lines after "OK:", the connection number and the idle limit in seconds.
    // For a limit of 60 it is "OK:4711\n60\n".
    if (Has(line, "?a=t&")) return "OK:4711\n" + std::to_string(idleLimit) + "\n";
    if (Has(line, "?a=r&")) return readAnswer;
    // Other actions, such as the close or a keep-alive, just succeed with an empty answer.
    return std::string("OK:");
  };
}

THttpOptions Options(const std::string& url) {
  THttpOptions options;
  options.Enabled = true;
  options.Url = url;
  return options;
}

std::unique_ptr<TJWVioHttp> Tunnel(const std::string& url, const std::string& host, int port) {
  return std::make_unique<TJWVioHttp>(Options(url), nullptr, host, port, ivIPv4);
}

// ---- Without a web server ----

TEST(QsVioHttpTest, ScriptAddressGetsASlashUnlessItIsAPhpScript) {
  // No connection is made here: the address is already put into its final form by the constructor.
  // Blanks and line ends around it are dropped first, and ".phpx" shows that the ending has to
  // match exactly.
  const struct {
    const char* Given;
    const char* Expected;
  } cases[] = {
      {"http://host/tunnel", "http://host/tunnel/"},
      {"http://host/tunnel/", "http://host/tunnel/"},
      {"http://host/tunnel.php", "http://host/tunnel.php"},
      {"  http://host/t.php \t\r\n", "http://host/t.php"},
      {"http://host/tunnel.phpx", "http://host/tunnel.phpx/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tunnel(c.Given, "db", 3050)->GetUrl(), c.Expected) << c.Given;
}

TEST(QsVioHttpTest, ConnectionIdsAreTwoRandomNumbersBelowAMillion) {
  // Each half is 0 or a number of up to six digits without a leading zero, so 0 to 999999.
  const std::regex form("(0|[1-9][0-9]{0,5})_(0|[1-9][0-9]{0,5})");
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(Tunnel("http://h/x.php", "db", 1)->GetConnectionId());
    EXPECT_TRUE(std::regex_match(ids.back(), form)) << ids.back();
  }
  // unique only finds equal neighbours, so the ids have to be sorted first. Twenty ids form 190
  // pairs against 10^12 possible values, so a chance repeat is not a practical concern.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// ---- Against the scripted server ----

TEST(QsVioHttpTest, QueriesCarryTheEncodedTargetFirstAndThenOnlyActionAndNumber) {
  TScriptedServer server(FakeScript(60, "OK:hello"));
  // The host name contains a blank, "&" and "=", which would break the query if sent as they are.
  // They have to arrive as "+", "%26" and "%3D".
  auto vio = Tunnel(server.Url("/gate.php"), "db host&x=1", 3050);
  vio->Connect();
  const std::string id = vio->GetConnectionId();
  std::uint8_t buffer[16];
  // The "OK:" in front is part of the protocol and not of the data, so 5 bytes are left of
  // "OK:hello".
  EXPECT_EQ(vio->ReadNoWait(buffer, sizeof buffer), 5);
  vio->Close();

  const std::vector<std::string> lines = server.Lines();
  // At least four requests are needed: connect, one test or more, read and close.
  ASSERT_GE(lines.size(), 4u);
  // Until the script has reported its number, requests are tied together by the id and carry
  // port=0. Afterwards 4711 identifies the connection, and host and id are no longer sent.
  EXPECT_EQ(server.Count("GET /gate.php?a=c&s=db+host%26x%3D1&p=3050&id=" + id + "&port=0 HTTP/1.1"), 1);
  EXPECT_GE(server.Count("GET /gate.php?a=t&s=db+host%26x%3D1&p=3050&id=" + id + "&port=0 HTTP/1.1"), 1);
  EXPECT_EQ(server.Count("GET /gate.php?a=r&port=4711 HTTP/1.1"), 1);
  EXPECT_EQ(server.Count("GET /gate.php?a=x&port=4711 HTTP/1.1"), 1);
  // How often the test query is repeated depends on timing, so its own count is added to the three
  // fixed requests. Anything else the client sent would break the sum.
  EXPECT_EQ(lines.size(), 3u + static_cast<std::size_t>(server.Count("?a=t&")));
}

TEST(QsVioHttpTest, TestAnswerGivesNumberAndKeepAliveInterval) {
  // The interval is the limit less the receive time-out where that leaves enough: 100 - 30 gives
  // 70 s. For 40 the result is half the limit, 20 s, instead of the remaining 10. A limit of 1
  // still gives 1 s rather than 0, and without a receive time-out a limit of 60 gives 53 s.
  const struct {
    int Limit;
    int ReceiveTimeout;
    int IntervalMs;
  } cases[] = {{60, 30, 30000}, {40, 30, 20000}, {100, 30, 70000}, {60, 0, 53000}, {1, 30, 1000}};
  for (const auto& c : cases) {
    TScriptedServer server(FakeScript(c.Limit));
    auto vio = Tunnel(server.Url("/t.php"), "db", 1);
    // Has to be set before Connect, since the interval is worked out from the test answer received
    // there.
    vio->SetReceiveTimeout(c.ReceiveTimeout);
    vio->Connect();
    EXPECT_TRUE(vio->GetConnected());
    EXPECT_EQ(vio->GetScriptPort(), 4711) << c.Limit;
    EXPECT_EQ(vio->GetKeepAliveInterval(), c.IntervalMs) << c.Limit << " " << c.ReceiveTimeout;
    vio->Close();
  }
}

TEST(QsVioHttpTest, MalformedTestAnswersNeverConnect) {
  // In turn: the limit is missing, its closing line end is missing, the number contains a letter,
  // both lines are empty, and the limit is not a number.
  for (const char* answer : {"OK:4711", "OK:4711\n60", "OK:47x1\n60\n", "OK:\n\n", "OK:4711\nsixty\n"}) {
    TScriptedServer server([answer](const std::string& line, const std::string&) -> std::optional<std::string> {
      if (Has(line, "?a=c&")) return std::nullopt;
      return std::string(answer);
    });
    auto vio = Tunnel(server.Url("/t.php"), "db", 1);
    // Each of the five cases may use up its whole time-out, so it is kept at one second.
    vio->SetConnectionTimeout(1);
    EXPECT_THROW(vio->Connect(), HttpException) << answer;
    EXPECT_FALSE(vio->GetConnected());
  }
}

TEST(QsVioHttpTest, ScriptErrorClosesTheTunnelAndIsReported) {
  TScriptedServer server(FakeScript(60, "ER:target went away"));
  auto vio = Tunnel(server.Url("/t.php"), "db", 1);
  vio->Connect();
  std::uint8_t buffer[16];
  EXPECT_EQ(vio->ReadNoWait(buffer, sizeof buffer), 0);
  // The error text is the answer without its "ER:" mark. The read itself reports the failure only
  // as 0 bytes.
  EXPECT_EQ(vio->GetLastError(), "target went away");
  EXPECT_FALSE(vio->GetConnected());
  // The tunnel still sends its close request, once, although the script reported the error itself.
  EXPECT_EQ(server.Count("?a=x&"), 1);
  EXPECT_EQ(vio->WriteNoWait(buffer, 4), 0);

  // An answer that starts with neither "OK:" nor "ER:" is quoted whole in the error, and it ends
  // the tunnel as well.
  TScriptedServer other(FakeScript(60, "XY:odd"));
  auto second = Tunnel(other.Url("/t.php"), "db", 1);
  second->Connect();
  EXPECT_EQ(second->ReadNoWait(buffer, sizeof buffer), 0);
  EXPECT_EQ(second->GetLastError(), "HTTP script unknown error: XY:odd");
  EXPECT_FALSE(second->GetConnected());
}

TEST(QsVioHttpTest, AFailedKeepAliveSurfacesAtTheNextRead) {
  // Declared before the server because the handler uses it from the server's threads, which end
  // only in the server's destructor.
  std::atomic<int> keepAlives{0};
  TScriptedServer server([&](const std::string& line, const std::string&) -> std::optional<std::string> {
    if (Has(line, "?a=c&")) return std::nullopt;
    if (Has(line, "?a=t&")) return std::string("OK:4711\n1\n");  // idle limit 1 s: keep-alive every second
    // Only the first keep-alive loses its connection. The later ones succeed, so a stored error
    // can only come from the first.
    if (Has(line, "?a=l&")) return ++keepAlives == 1 ? std::string(TScriptedServer::kDropConnection) : "OK:";
    if (Has(line, "?a=r&")) return std::string("OK:data");
    return std::string("OK:");
  });
  auto vio = Tunnel(server.Url("/t.php"), "db", 1);
  vio->Connect();
  EXPECT_EQ(vio->GetKeepAliveInterval(), 1000);
  // The timer thread sends one keep-alive after the other: when the second
  // one arrives, the first one's failure has been stored. (60 s: a bound
  // against a hang only, far beyond the two 1 s intervals.)
  const auto start = Clock::now();
  while (keepAlives < 2 && nettest::SecondsSince(start) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(keepAlives.load(), 2);
  std::uint8_t buffer[16];
  EXPECT_EQ(vio->ReadNoWait(buffer, sizeof buffer), 0);
  EXPECT_NE(vio->GetLastError(), "");
  // Unlike an "ER:" answer, a keep-alive that failed on the way leaves the tunnel open.
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_EQ(server.Count("?a=r&"), 0);  // raised before the read request
  EXPECT_EQ(vio->ReadNoWait(buffer, sizeof buffer), 4);  // the error was taken
  vio->Close();
}

TEST(QsVioHttpTest, WaitForDataPollsUntilDataAndEndsWithTheTunnel) {
  std::atomic<int> waits{0};
  std::atomic<bool> gone{false};
  TScriptedServer server([&](const std::string& line, const std::string&) -> std::optional<std::string> {
    if (Has(line, "?a=c&")) return std::nullopt;
    if (Has(line, "?a=t&")) return std::string("OK:4711\n60\n");
    // The first two polls answer "NO:" and later ones "OK:". Once gone is set the counter is no
    // longer touched, so waits counts only the polls before that.
    if (Has(line, "?a=s&")) return gone ? "ER:no such connection" : ++waits < 3 ? "NO:" : "OK:";
    return std::string("OK:");
  });
  auto vio = Tunnel(server.Url("/t.php"), "db", 1);
  vio->Connect();
  EXPECT_FALSE(vio->WaitForData(0));
  EXPECT_TRUE(vio->WaitForData(10000));  // "NO:" twice, then "OK:"
  // The total covers both waits above, including the one with a time of 0.
  EXPECT_EQ(waits.load(), 3);
  gone = true;
  // The script lost the connection: the wait ends and so does the tunnel.
  EXPECT_TRUE(vio->WaitForData(-1));
  // A true result from the endless wait does not by itself mean data. Only the connection state
  // tells that the tunnel has ended.
  EXPECT_FALSE(vio->GetConnected());
}

TEST(QsVioHttpTest, ReadingPartOfAnAnswerKeepsTheRestForTheNextRead) {
  // The payload holds the byte values 0 to 99, including zero, CR and LF, so treating the answer
  // as a C string or as lines of text would damage it.
  std::string payload(100, '\0');
  for (int i = 0; i < 100; ++i) payload[i] = static_cast<char>(i);
  TScriptedServer server(FakeScript(60, "OK:" + payload));
  auto vio = Tunnel(server.Url("/t.php"), "db", 1);
  vio->Connect();
  std::uint8_t buffer[200];
  ASSERT_EQ(vio->ReadNoWait(buffer, 10), 10);
  EXPECT_TRUE(vio->WaitForData(0));
  // 190 bytes are asked for but only the 90 that were kept come back. The request count below
  // confirms that no second read request was sent to fill the rest.
  ASSERT_EQ(vio->ReadNoWait(buffer + 10, 190), 90);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 100), payload);
  EXPECT_EQ(server.Count("?a=r&"), 1);
  vio->Close();
}

TEST(QsVioHttpTest, ConnectEndsWithinItsTimeOutWhenTheScriptNeverAnswers) {
  // Even the test queries are held here, so Connect has only its own time-out to end it.
  TScriptedServer server([](const std::string&, const std::string&) { return std::optional<std::string>(); });
  auto vio = Tunnel(server.Url("/t.php"), "db", 1);
  vio->SetConnectionTimeout(2);
  const auto start = Clock::now();
  EXPECT_THROW(vio->Connect(), HttpException);
  EXPECT_LT(nettest::SecondsSince(start), 30.0);  // the script would hold it until the server stops
  EXPECT_FALSE(vio->GetConnected());
}

TEST(QsVioHttpTest, ConnectFailsWhenNoWebServerListens) {
  auto vio = Tunnel("http://127.0.0.1:" + std::to_string(nettest::ClosedPort()) + "/t.php", "db", 1);
  vio->SetConnectionTimeout(3);
  const auto start = Clock::now();
  // Written out instead of EXPECT_THROW because the message is checked as well. rfind with
  // position 0 tests only the beginning, so the details after it may vary.
  try {
    vio->Connect();
    FAIL() << "connected";
  } catch (const HttpException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot establish HTTP connection", 0), 0u) << e.what();
  }
  EXPECT_LT(nettest::SecondsSince(start), 30.0);  // a bound against a hang, not a speed check
}

// ---- Against lighttpd with the tunnel script ----

std::string TunnelScript() { return httptest::ReadFile(TestSupport::SourceDir() + "/tests/net/tunnel/tunnel.php"); }

class QsVioHttpScriptTest : public httptest::TWebServerSuite {
 protected:
  static void SetUpTestSuite() {
    TWebServerSuite::SetUpTestSuite();
    // Without a running server there is nowhere to put the files. The tests themselves then deal
    // with that in SetUp.
    if (!Server->Ready()) return;
    // The state and the logs lie beside the document root and not in it, so the web server does
    // not serve them.
    const std::string base = Server->DocumentRoot() + "/..";
    const std::string script = TunnelScript();
    Server->AddScript("tunnel.php", script);
    Server->AddFile("tunnel.ini", "state = \"" + base + "/state\"\nlog = \"" + base + "/tunnel.log\"\n");
    // A second copy in its own directory gets its own settings, an idle limit of 3 seconds and a
    // separate log, and leaves the normal tunnel unchanged.
    Server->AddScript("short/tunnel.php", script);
    Server->AddFile("short/tunnel.ini", "idle = 3\nstate = \"" + base + "/state\"\nlog = \"" + base +
                                            "/short.log\"\n");
    // The 20 seconds have to stay longer than the bound in the test that uses this script, or the
    // script's answer could be what ends Connect.
    Server->AddScript("hang.php", "<?php\nsleep(20);\necho 'OK:';\n");
  }
  void SetUp() override {
    ASSERT_NE(Server, nullptr);
    HTTPTEST_REQUIRE_READY(*Server);
    // The logs belong to the whole suite, so they are removed before each test to keep earlier
    // entries out of its checks. A missing file does not matter.
    std::remove(LogPath("tunnel.log").c_str());
    std::remove(LogPath("short.log").c_str());
  }
  static std::string LogPath(const std::string& name) { return Server->DocumentRoot() + "/../" + name; }
  static std::string Log(const std::string& name) { return httptest::ReadFile(LogPath(name)); }
  // True once the script's log holds text. The close request is sent with
  // a short time-out and not waited for beyond it, so the script may write
  // its line after Close returned (30 s: a bound against a hang only).
  static bool LogGets(const std::string& name, const std::string& text) {
    const auto start = Clock::now();
    while (Log(name).find(text) == std::string::npos) {
      if (nettest::SecondsSince(start) > 30) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  static void RoundTrip(TJWVio& vio, const std::string& text) {
    // Write and Read have to handle the full size in one call, however many requests that takes. A
    // failed ASSERT leaves only this function, so the calling test goes on.
    ASSERT_EQ(vio.Write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size())),
              static_cast<int>(text.size()))
        << vio.GetLastError();
    std::string back(text.size(), '\0');
    ASSERT_EQ(vio.Read(reinterpret_cast<std::uint8_t*>(&back[0]), static_cast<int>(back.size())),
              static_cast<int>(back.size()))
        << vio.GetLastError();
    // Compared as a truth value, so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(back == text);
  }

  // A member of the fixture, so each test gets an echo server of its own.
  nettest::EchoServer Echo;
};

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  // i * 31 alone repeats every 256 bytes. Adding i / 4096 shifts each 4096-byte block by one, so
  // byte 0 is 0 and byte 4096 is 1, and a lost or doubled block shows up. The whole sequence
  // repeats after 1 MiB.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
  return text;
}

TEST_F(QsVioHttpScriptTest, EchoRoundTripsThroughTheTunnel) {
  auto vio = Tunnel(Server->Url("/tunnel.php"), "127.0.0.1", Echo.GetPort());
  vio->Connect();
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_GT(vio->GetScriptPort(), 0);
  EXPECT_EQ(vio->GetKeepAliveInterval(), 30000);  // idle limit 60, receive time-out 30
  // The sizes run from a single byte to 300000, all over the same connection, so a byte left over
  // from one round would spoil the next.
  for (std::size_t size : {1u, 100u, 5000u, 300000u}) RoundTrip(*vio, Pattern(size));
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_TRUE(LogGets("tunnel.log", "x 0\n")) << Log("tunnel.log");
}

TEST_F(QsVioHttpScriptTest, AFiveMebibyteWriteGoesAsThreeRequests) {
  auto vio = Tunnel(Server->Url("/tunnel.php"), "127.0.0.1", Echo.GetPort());
  vio->Connect();
  // 5 MiB are 5242880 bytes: two full requests of 2097152 and a last one of 1048576.
  RoundTrip(*vio, Pattern(5 * 1048576));
  vio->Close();
  std::string writes;
  std::istringstream log(Log("tunnel.log"));
  // Only the write entries are kept, in their order, because the number of reads and tests varies
  // with timing. An empty line is harmless: its element 0 is the terminating zero.
  for (std::string line; std::getline(log, line);)
    if (line[0] == 'w') writes += line + ";";
  EXPECT_EQ(writes, "w 2097152;w 2097152;w 1048576;");
}

TEST_F(QsVioHttpScriptTest, KeepAlivesHoldAnIdleTunnelOpen) {
  auto vio = Tunnel(Server->Url("/short/tunnel.php"), "127.0.0.1", Echo.GetPort());
  vio->Connect();
  // An interval of one second leaves room for a late keep-alive before the 3 seconds are over.
  EXPECT_EQ(vio->GetKeepAliveInterval(), 1000);  // idle limit 3 s
  RoundTrip(*vio, "before");
  // Five seconds without data exceed the limit of 3, so the second round trip can succeed only if
  // the keep-alives have held the connection.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  RoundTrip(*vio, "after a pause longer than the idle limit");
  vio->Close();
  // At least one keep-alive went out during the pause (how many depends on
  // the load of the machine).
  const std::string log = Log("short.log");
  EXPECT_GE(std::count(log.begin(), log.end(), 'l'), 1) << log;
}

TEST_F(QsVioHttpScriptTest, WaitForDataSeesEchoedBytesAndTheTargetsEnd) {
  auto vio = Tunnel(Server->Url("/tunnel.php"), "127.0.0.1", Echo.GetPort());
  vio->Connect();
  // Nothing has been written yet, so the echo server is silent and both the immediate and the 300
  // ms wait have to end without data.
  EXPECT_FALSE(vio->WaitForData(0));
  EXPECT_FALSE(vio->WaitForData(300));
  const std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
  ASSERT_EQ(vio->Write(ping, 4), 4);
  // The echo has to travel through the script first, so this wait gets a generous limit and
  // returns as soon as the bytes are there.
  EXPECT_TRUE(vio->WaitForData(10000));
  std::uint8_t back[4];
  EXPECT_EQ(vio->Read(back, 4), 4);
  vio->Close();
}

TEST_F(QsVioHttpScriptTest, ThroughAnHttpProxy) {
  httptest::TProxy proxy;
  HTTPTEST_REQUIRE_READY(proxy);
  ::TProxyOptions via;
  via.Hostname = "127.0.0.1";
  via.Port = proxy.Port();
  // The address of via is handed over here, so it is declared before the transport and outlives
  // it.
  TJWVioHttp vio(Options(Server->Url("/tunnel.php")), &via, "127.0.0.1", Echo.GetPort(), ivIPv4);
  vio.Connect();
  RoundTrip(vio, "via the proxy");
  vio.Close();
  // The proxy is asked for a CONNECT to the web server's port. The echo server's port does not
  // appear in that request, since only the script connects to it.
  EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(Server->Port())), std::string::npos)
      << proxy.Log();
}

TEST_F(QsVioHttpScriptTest, AScriptThatNeverAnswersEndsConnectAtItsTimeOut) {
  auto vio = Tunnel(Server->Url("/hang.php"), "127.0.0.1", Echo.GetPort());
  vio->SetConnectionTimeout(2);
  const auto start = Clock::now();
  EXPECT_THROW(vio->Connect(), HttpException);
  EXPECT_LT(nettest::SecondsSince(start), 15.0);  // before the script's own answer after 20 s
}

TEST_F(QsVioHttpScriptTest, AClosedTargetPortIsReportedByTheScript) {
  // The web server and the script both work here. Only the script's own connection to the target
  // fails, and Connect has to pass that on as an exception.
  auto vio = Tunnel(Server->Url("/tunnel.php"), "127.0.0.1", nettest::ClosedPort());
  vio->SetConnectionTimeout(5);
  EXPECT_THROW(vio->Connect(), HttpException);
  EXPECT_FALSE(vio->GetConnected());
}

}  // namespace
