// Proxy handshakes of the TCP transport: the client and server sides over a
// scripted transport (exact bytes, malformed replies), then over loopback
// sockets against the system's own SOCKS server side, microsocks (SOCKS 5)
// and tinyproxy (HTTP CONNECT).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <thread>

#include "net/QsVioTcp.h"
#include "NetTestUtil.h"

namespace {

// Each int is narrowed to one byte, so 255 becomes 0xFF. Zeros are appended like other bytes,
// which a string built from a plain C literal would lose by ending at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A TCP transport whose socket is a script: reads take bytes from the
// incoming segments (at most Chunk per read and never across a segment's
// end, as a peer's separate sends arrive; 0 once all is used up, as after
// the peer's close) and writes append to Written.
class TScriptedTcp : public TJWVioTcp {
 public:
  TScriptedTcp(std::vector<std::string> segments, int chunk = 1 << 20) : Chunk(chunk) {
    for (const std::string& segment : segments) {
      Incoming += segment;
      Ends.push_back(Incoming.size());
    }
    SetHost("127.0.0.1");
    SetPort(80);
  }
  // The whole text becomes one segment, so only Chunk and the caller's count split the reads.
  explicit TScriptedTcp(std::string incoming, int chunk = 1 << 20)
      : TScriptedTcp(std::vector<std::string>{std::move(incoming)}, chunk) {}
  using TJWVio::ReadNoWait;
  using TJWVio::WriteNoWait;
  // The first end beyond Pos limits the read. With Ends {2, 12}, a request for 10 bytes at Pos 0
  // returns 2, and the next one starts at 2 and may run to 12. Once Pos reaches the last end, no
  // entry is greater, end stays at Incoming.size() and the result is 0, which the handshakes must
  // take as a closed connection.
  int ReadNoWait(std::uint8_t* buffer, int count) override {
    std::size_t end = Incoming.size();
    for (std::size_t e : Ends)
      if (e > Pos) {
        end = e;
        break;
      }
    // The smallest of three limits wins: what the caller has room for, what one read may give, and
    // what is left of the segment.
    const int n = std::min({count, Chunk, static_cast<int>(end - Pos)});
    std::copy(Incoming.begin() + Pos, Incoming.begin() + Pos + n, buffer);
    Pos += static_cast<std::size_t>(n);
    return n;
  }
  // The full count is accepted every time, so partial writes are not exercised by the scripted
  // tests.
  int WriteNoWait(const std::uint8_t* buffer, int count) override {
    Written.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
  }
  // Pos moves only forward, so a byte that a handshake has read too far is missing here.
  std::string Remaining() const { return Incoming.substr(Pos); }

  std::string Incoming;
  std::vector<std::size_t> Ends;
  std::size_t Pos = 0;
  int Chunk;
  std::string Written;
};

// The peer's sends: one text or a list of them.
struct Segments {
  // The constructors are implicit so that a table row can give plain text or a braced list.
  Segments(std::string one) : Parts{std::move(one)} {}
  // A literal needs its own constructor: going through std::string to Segments would take two
  // user-defined conversions, and the language applies only one implicitly.
  Segments(const char* one) : Parts{one} {}
  Segments(std::initializer_list<std::string> parts) : Parts(parts) {}
  std::vector<std::string> Parts;
};

// Runs op and answers the SocketException's message, or "ok".
template <class Op>
std::string Outcome(Op op) {
  // Other exception types are not caught here, so they leave the test body and fail it instead of
  // being mistaken for an expected message.
  try {
    op();
    return "ok";
  } catch (const SocketException& e) {
    return e.Message;
  }
}

// A granted SOCKS 5 reply: version, result 0, a reserved byte, address type 1 (IPv4), four address
// bytes, then the port with its high byte first (0 * 256 + 80).
const std::string kSocks5Ok = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
// It has the same layout as the reply, but the second byte is the command, 1 for CONNECT.
const std::string kRequestTo127 = Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});

// ---- Client side over a script ----

TEST(TJWVioTcpProxy, ClientHandshakes) {
  struct Case {
    const char* Name;
    TJWSocksVersion Version;
    std::string User, Password, Host, UserAgent;
    // When true, the client resolves the name and sends an address; when false, the name itself
    // goes to the proxy, as the "socks5 name" row shows with its length byte 12 before
    // "example.test".
    bool ResolveDNS;
    Segments Incoming;
    // 99 exceeds every SOCKS segment here, so segment ends alone split the reads. 2 splits a
    // single segment instead: in "socks5 login refused", {5, 2, 1, 1} arrives as the method choice
    // {5, 2} and then the login result {1, 1}.
    int Chunk;
    std::string Expected;  // "ok" or the exception's message
    std::string Written;   // checked unless empty
  };
  // SOCKS 5 sends names and users after a one-byte length, so 255 is the longest that fits and 256
  // is the first length to be refused.
  const std::string longName(256, 'a');
  // Byte counts in the expected messages span several reads: "socks5 reply short" gets 7 bytes and
  // then 1, reported as 8. "socks5 name" splits the reply inside its address, so the client must
  // read the length byte 4 and go on until name and port are complete. A user agent of blanks adds
  // no header, and a user switches the request line from HTTP/1.0 to HTTP/1.1. "HTTP/1.1 200 OK"
  // plus CR LF makes the 17 bytes of "connect closed".
  const Case cases[] = {
      {"socks4 granted", svSocks4, "usr", "", "127.0.0.1", "", true, Bytes({0, 90, 0, 0, 0, 0, 0, 0}), 99, "ok",
       Bytes({4, 1, 0, 80, 127, 0, 0, 1, 'u', 's', 'r', 0})},
      {"socks4 by name", svSocks4, "", "", "localhost", "", true, Bytes({0, 90, 0, 0, 0, 0, 0, 0}), 99, "ok",
       Bytes({4, 1, 0, 80, 127, 0, 0, 1, 0})},
      {"socks4 rejected", svSocks4, "", "", "127.0.0.1", "", true, Bytes({0, 91, 0, 0, 0, 0, 0, 0}), 99,
       "Socks access denided", ""},
      {"socks4 short", svSocks4, "", "", "127.0.0.1", "", true, Bytes({0, 90, 0}), 99,
       "SOCKS 4 proxy: the reply to the CONNECT request ended after 3 bytes (the connection closed)", ""},
      {"socks5 plain", svSocks5, "", "", "127.0.0.1", "", true, {Bytes({5, 0}), kSocks5Ok}, 99, "ok",
       Bytes({5, 1, 0}) + kRequestTo127},
      {"socks5 user, proxy picks none", svSocks5, "usr", "pwd", "127.0.0.1", "", true,
       {Bytes({5, 0}), kSocks5Ok}, 99, "ok", Bytes({5, 2, 0, 2}) + kRequestTo127},
      {"socks5 login", svSocks5, "usr", "pwd", "127.0.0.1", "", true, {Bytes({5, 2}), Bytes({1, 0}), kSocks5Ok}, 99, "ok",
       Bytes({5, 2, 0, 2, 1, 3, 'u', 's', 'r', 3, 'p', 'w', 'd'}) + kRequestTo127},
      {"socks5 login refused", svSocks5, "usr", "bad", "127.0.0.1", "", true, Bytes({5, 2, 1, 1}), 2,
       "Socks access denided", ""},
      {"socks5 no method", svSocks5, "", "", "127.0.0.1", "", true, Bytes({5, 255}), 2, "Socks access denided", ""},
      {"socks5 wrong version", svSocks5, "", "", "127.0.0.1", "", true, Bytes({4, 0}), 2, "Socks access denided",
       ""},
      {"socks5 reply code", svSocks5, "", "", "127.0.0.1", "", true, {Bytes({5, 0}), Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}, 99,
       "Socks access denided [5]", ""},
      {"socks5 address type", svSocks5, "", "", "127.0.0.1", "", true, {Bytes({5, 0}), Bytes({5, 0, 0, 9, 0, 0, 0})}, 99,
       "Unknown Socks address type [9]", ""},
      {"socks5 reply too large", svSocks5, "", "", "127.0.0.1", "", true, {Bytes({5, 0}), kSocks5Ok + "xx"}, 99,
       "Socks response is too large", ""},
      {"socks5 reply short", svSocks5, "", "", "127.0.0.1", "", true, {Bytes({5, 0}), Bytes({5, 0, 0, 1, 1, 2, 3}), Bytes({4})}, 99,
       "SOCKS 5 proxy: the reply to the CONNECT request ended after 8 bytes (the connection closed)", ""},
      {"socks5 name", svSocks5, "", "", "example.test", "", false,
       {Bytes({5, 0}), Bytes({5, 0, 0, 3, 4, 'h', 'o'}), Bytes({'s', 't', 0, 80})}, 99, "ok",
       Bytes({5, 1, 0, 5, 1, 0, 3, 12}) + "example.test" + Bytes({0, 80})},
      {"socks5 name too long", svSocks5, "", "", longName, "", false, Bytes({5, 0}), 2,
       "Socks parameter is too long", ""},
      {"socks5 user too long", svSocks5, longName, "", "127.0.0.1", "", true, {Bytes({5, 2}), Bytes({1, 0})}, 99,
       "Socks parameter is too long", ""},
      {"connect", svNoSocks, "", "", "127.0.0.1", "", true, "HTTP/1.1 200 Connection established\r\n\r\n", 1 << 20,
       "ok", "CONNECT 127.0.0.1:80 HTTP/1.0\r\n\r\n"},
      {"connect byte by byte", svNoSocks, "", "", "127.0.0.1", "", true, "HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", 1,
       "ok", ""},
      {"connect with user", svNoSocks, "usr", "pwd", "127.0.0.1", "  ", true, "HTTP/1.0 200 OK\r\n\r\n", 1 << 20,
       "ok", "CONNECT 127.0.0.1:80 HTTP/1.1\r\nProxy-Authorization: Basic dXNyOnB3ZA==\r\n\r\n"},
      {"connect user agent", svNoSocks, "", "", "127.0.0.1", "Brelix/1", true, "HTTP/1.0 200 OK\r\n\r\n", 1 << 20,
       "ok", "CONNECT 127.0.0.1:80 HTTP/1.0\r\nUser-Agent: Brelix/1\r\n\r\n"},
      {"connect 407", svNoSocks, "", "", "127.0.0.1", "", true,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", 1 << 20,
       "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic", ""},
      {"connect version", svNoSocks, "", "", "127.0.0.1", "", true, "HTTP/2.0 200 OK\r\n\r\n", 1 << 20,
       "Unknown HTTP version: HTTP/2.0 ", ""},
      {"connect header too large", svNoSocks, "", "", "127.0.0.1", "", true,
       "HTTP/1.1 200 OK\r\n" + std::string(2000, 'x'), 1 << 20, "HTTP response is too large", ""},
      {"connect closed", svNoSocks, "", "", "127.0.0.1", "", true, "HTTP/1.1 200 OK\r\n", 1 << 20,
       "HTTP proxy: the reply to the CONNECT request ended after 17 bytes (the connection closed)", ""},
      {"CR LF in the user agent", svNoSocks, "", "", "127.0.0.1", "x\r\nX-Evil: 1", true, "", 1,
       "Invalid user agent for a proxy request", ""},
      {"CR LF in the host", svNoSocks, "", "", "a.test\r\nX-Evil: 1", "", true, "", 1,
       "Invalid host name for a proxy request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedTcp vio(c.Incoming.Parts, c.Chunk);
    // This replaces the constructor's host, while port 80 stays. That is why the expected requests
    // end in the bytes 0, 80 or name port 80.
    vio.SetHost(c.Host);
    vio.UserAgent = c.UserAgent;
    // No proxy host is set in these options, so the expected messages say "SOCKS 4 proxy:" without
    // an address. ProxyClosingBeforeItsReplyIsNamed covers the form with one.
    vio.GetProxyOptions().Username = c.User;
    vio.GetProxyOptions().Password = c.Password;
    vio.GetProxyOptions().ResolveDNS = c.ResolveDNS;
    // The handshake methods are called directly, without Connect, so no socket is opened and the
    // script is the only peer.
    const std::string outcome = Outcome([&] {
      switch (c.Version) {
        case svSocks4: vio.Socks4Connect(); break;
        case svSocks5: vio.Socks5Connect(); break;
        default: vio.HttpProxyConnect(); break;
      }
    });
    EXPECT_EQ(outcome, c.Expected);
    if (!c.Written.empty()) { EXPECT_EQ(vio.Written, c.Written); }
    // rfind with position 0 tests for a prefix. These rows leave Written empty, which the line
    // above takes as "not checked", so the demand that nothing was sent needs its own check.
    if (c.Expected.rfind("Invalid", 0) == 0) { EXPECT_EQ(vio.Written, ""); }  // nothing reached the proxy
  }
}

TEST(TJWVioTcpProxy, ConnectReplyLeavesTheTunnelledBytesUnread) {
  // The header is 19 bytes long. With a chunk of 3, a client that kept filling its buffer would
  // take bytes 18 to 20 in one read, the last header byte together with "DA". Those bytes belong
  // to the tunnel, so the client must limit its reads near the header's end.
  for (int chunk : {1, 3, 1 << 20}) {
    TScriptedTcp vio("HTTP/1.0 200 OK\r\n\r\nDATA", chunk);
    vio.HttpProxyConnect();
    EXPECT_EQ(vio.Remaining(), "DATA") << chunk;
  }
}

// ---- Server side over a script ----

TEST(TJWVioTcpProxy, ServerHandshakes) {
  struct Case {
    const char* Name;
    std::string User, Password;
    std::string Incoming;
    std::string Expected;  // "ok" or the exception's message
    // Host and Port are compared only when Expected is "ok"; the refused rows hold "" and 0 as
    // fillers.
    std::string Host;
    int Port;
    // As on the client side, an empty text means that the written bytes are not checked.
    std::string Written;
  };
  const std::string ipv4Request = Bytes({5, 1, 0, 1, 10, 0, 0, 1, 1, 187});
  // The counts in the messages start anew with each part of the handshake: in "socks5 login cut
  // short" the 3 bytes are {1, 9, 'u'}, after a greeting that was complete. A configured user
  // makes the server choose method 2, even when the client also offers 0. SOCKS 4 carries a user
  // id but no password, so a configured password refuses such a client even if its user id
  // matches.
  const Case cases[] = {
      {"socks5 without authentication", "", "", Bytes({5, 1, 0}) + ipv4Request, "ok", "10.0.0.1", 443,
       Bytes({5, 0})},
      {"socks5 pipelined in one read", "", "", Bytes({5, 2, 2, 0}) + ipv4Request, "ok", "10.0.0.1", 443,
       Bytes({5, 0})},
      {"socks5 login not configured", "", "", Bytes({5, 1, 2}), "Unsupported Socks auth type", "", 0,
       Bytes({5, 255})},
      {"socks5 login required, not offered", "usr", "pwd", Bytes({5, 1, 0}), "Unsupported Socks auth type", "",
       0, Bytes({5, 255})},
      {"socks5 login accepted", "usr", "pwd",
       Bytes({5, 2, 0, 2, 1, 3, 'u', 's', 'r', 3, 'p', 'w', 'd'}) + ipv4Request, "ok", "10.0.0.1", 443,
       Bytes({5, 2, 1, 0})},
      {"socks5 wrong password", "usr", "pwd", Bytes({5, 1, 2, 1, 3, 'u', 's', 'r', 3, 'p', 'w', 'x'}),
       "Socks access denided", "", 0, Bytes({5, 2, 1, 1})},
      {"socks5 wrong user", "usr", "pwd", Bytes({5, 1, 2, 1, 2, 'u', 's', 3, 'p', 'w', 'd'}),
       "Socks access denided", "", 0, Bytes({5, 2, 1, 1})},
      {"socks5 login cut short", "usr", "pwd", Bytes({5, 1, 2, 1, 9, 'u'}),
       "SOCKS client: the login ended after 3 bytes (the connection closed)", "", 0, Bytes({5, 2})},
      {"socks5 name", "", "", Bytes({5, 1, 0, 5, 1, 0, 3, 4, 'h', 'o', 's', 't', 0, 21}), "ok", "host", 21, ""},
      {"socks5 IPv6", "", "", Bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}),
       "ok", "0000:0000:0000:0000:0000:0000:0000:0001", 22, ""},
      {"socks5 bind command", "", "", Bytes({5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 1}),
       "Unsupported Socks command type", "", 0, ""},
      {"socks5 address type", "", "", Bytes({5, 1, 0, 5, 1, 0, 7, 1, 2, 3, 4, 0, 1}), "Unknown Socks address type",
       "", 0, ""},
      {"socks5 request version", "", "", Bytes({5, 1, 0, 4, 1, 0, 1, 1, 2, 3, 4, 0, 1}), "Unknown Socks version",
       "", 0, ""},
      {"socks5 request short", "", "", Bytes({5, 1, 0, 5, 1, 0, 1, 1}),
       "SOCKS client: the CONNECT request ended after 5 bytes (the connection closed)", "", 0, ""},
      {"socks4 without authentication", "", "", Bytes({4, 1, 0, 80, 127, 0, 0, 1, 'b', 'o', 'b', 0}), "ok",
       "127.0.0.1", 80, ""},
      {"socks4 user id accepted", "bob", "", Bytes({4, 1, 0, 80, 127, 0, 0, 1, 'b', 'o', 'b', 0}), "ok",
       "127.0.0.1", 80, ""},
      {"socks4 user id refused", "bob", "", Bytes({4, 1, 0, 80, 127, 0, 0, 1, 'e', 'v', 'e', 0}),
       "Socks access denided", "", 0, Bytes({0, 91, 0, 0, 0, 0, 0, 0})},
      {"socks4 with a password configured", "bob", "pwd", Bytes({4, 1, 0, 80, 127, 0, 0, 1, 'b', 'o', 'b', 0}),
       "Socks access denided", "", 0, Bytes({0, 91, 0, 0, 0, 0, 0, 0})},
      {"socks4 bind command", "", "", Bytes({4, 2, 0, 80, 127, 0, 0, 1, 0}), "Unsupported Socks command type", "",
       0, ""},
      {"socks4 user id without end", "", "", Bytes({4, 1, 0, 80, 127, 0, 0, 1}) + std::string(2000, 'x'),
       "Socks request is too large", "", 0, ""},
      {"socks4 short", "", "", Bytes({4, 1, 0, 80}),
       "SOCKS client: the CONNECT request ended after 4 bytes (the connection closed)", "", 0, ""},
      {"unknown version", "", "", Bytes({6, 1, 0}), "Unknown Socks version", "", 0, ""},
      {"one byte", "", "", Bytes({5}), "SOCKS client: the greeting ended after 1 byte (the connection closed)", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Greeting, login and request lie in one segment, so a server step that read past its own
    // message would take bytes the next step needs.
    TScriptedTcp vio(c.Incoming);
    vio.GetProxyOptions().Username = c.User;
    vio.GetProxyOptions().Password = c.Password;
    std::string host;
    int port = 0;
    // On success the server has written just the method choice and any login result; the final
    // answer is left to SendSocksReply. A refused SOCKS 4 login is different: its {0, 91, ...}
    // reply is already sent here.
    EXPECT_EQ(Outcome([&] { vio.ServeSocksRequest(host, port); }), c.Expected);
    if (c.Expected == "ok") {
      EXPECT_EQ(host, c.Host);
      EXPECT_EQ(port, c.Port);
    }
    if (!c.Written.empty()) { EXPECT_EQ(vio.Written, c.Written); }
  }
}

// SendSocksReply takes its format from the version seen by ServeSocksRequest on the same
// transport, so the two must run in this order.
TEST(TJWVioTcpProxy, ServerReplies) {
  {
    TScriptedTcp vio(Bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}));
    std::string host;
    int port = 0;
    vio.ServeSocksRequest(host, port);
    vio.SendSocksReply(host, port);
    EXPECT_EQ(vio.Written, Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
  }
  {
    TScriptedTcp vio(Bytes({5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 1, 187}));
    std::string host;
    int port = 0;
    vio.ServeSocksRequest(host, port);
    vio.SendSocksReply(host, port);
    // The first {5, 0} is the method choice from the greeting; the reply proper starts at the
    // third byte and repeats the host and port passed in.
    EXPECT_EQ(vio.Written, Bytes({5, 0, 5, 0, 0, 1, 10, 0, 0, 1, 1, 187}));
  }
  // No request was served on this transport, so there is no version to answer in and the call is
  // refused.
  TScriptedTcp idle("");
  EXPECT_EQ(Outcome([&] { idle.SendSocksReply("10.0.0.1", 1); }), "Unknown Socks version");
}

// ---- Over loopback sockets ----

// Writes text through vio and reads the echo back.
std::string EchoThrough(TJWVioTcp& vio, const std::string& text) {
  EXPECT_EQ(vio.Write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  std::string got(text.size(), '\0');
  const int n = vio.Read(reinterpret_cast<std::uint8_t*>(&got[0]), static_cast<int>(got.size()));
  // A negative result is raised to 0, since a cast to size_t would turn it into a huge length. A
  // failed read thus gives an empty text and a short one a shorter text, and the caller's
  // comparison fails.
  got.resize(static_cast<std::size_t>(std::max(n, 0)));
  return got;
}

std::unique_ptr<TJWVioTcp> ProxiedClient(const std::string& host, int port, TJWSocksVersion version, int proxyPort,
                                         const std::string& user = "", const std::string& password = "") {
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = proxyPort;
  proxy.SocksVersion = version;
  proxy.Username = user;
  proxy.Password = password;
  auto vio = std::make_unique<TJWVioTcp>(&proxy, "", host, port, ivIPv4);
  vio->SetReceiveTimeout(2);
  vio->SetConnectionTimeout(2);
  return vio;
}

// The system's own SOCKS server side on a loopback listener: serves one
// client, answers success and then echoes (it stands in for the target).
class OwnSocksServer {
 public:
  OwnSocksServer(std::string user, std::string password) {
    Listener.SetBindAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, so the real number can be read only after Bind.
    Listener.SetPort(0);
    Listener.Bind();
    Listener.Listen(4);
    Port = Listener.GetLocalPort();
    // The strings are captured by value because the constructor's parameters are gone while the
    // thread still runs. The captured this stays valid because the destructor joins. The thread
    // starts last, when the listener is ready for clients.
    Worker = std::thread([this, user, password] {
      try {
        int handle = -1;
        std::unique_ptr<TSockAddr> address;
        Listener.Accept(handle, address);
        std::unique_ptr<TJWVioTcp> client = Listener.CreateAccepted(handle, std::move(address));
        client->SetReceiveTimeout(2);
        client->GetProxyOptions().Username = user;
        client->GetProxyOptions().Password = password;
        // The host and port found here go straight into the reply below, and they stay in the
        // object for the test to compare.
        client->ServeSocksRequest(Host, TargetPort);
        client->SendSocksReply(Host, TargetPort);
        std::uint8_t buffer[256];
        for (;;) {
          const int n = client->ReadNoWait(buffer, sizeof buffer);
          // The loop ends when the client closes, when a read fails or when an echo is not written
          // in full.
          if (n <= 0 || client->Write(buffer, n) != n) break;
        }
      } catch (const SocketException& e) {
        // An exception leaving a thread's function would end the whole process, so the message is
        // stored for the test instead.
        Error = e.Message;
      }
    });
  }
  // join needs a joinable thread; a test that has joined Worker itself must put another thread in
  // its place first.
  ~OwnSocksServer() { Worker.join(); }

  TJWVioTcp Listener;
  int Port = 0;
  std::string Host;
  int TargetPort = 0;
  // The worker writes Error, Host and TargetPort without a lock, so read them only after joining
  // Worker.
  std::string Error;
  std::thread Worker;
};

TEST(TJWVioTcpProxy, OwnSocksServerWithOwnClients) {
  struct Case {
    TJWSocksVersion Version;
    std::string ServerUser, ServerPassword, ClientUser, ClientPassword;
    // The two sides may report different causes: a client without a login offers no method the
    // server accepts, so the server reports the method while the client sees only a refusal.
    std::string Expected, ServerError;
  };
  const Case cases[] = {
      {svSocks5, "", "", "", "", "ok", ""},
      {svSocks4, "", "", "", "", "ok", ""},
      {svSocks5, "usr", "pwd", "usr", "pwd", "ok", ""},
      {svSocks4, "usr", "", "usr", "", "ok", ""},
      {svSocks5, "usr", "pwd", "", "", "Socks access denided", "Unsupported Socks auth type"},
      {svSocks5, "usr", "pwd", "usr", "nope", "Socks access denided", "Socks access denided"},
      {svSocks4, "usr", "pwd", "usr", "pwd", "Socks access denided", "Socks access denided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.Version) << " " << c.ServerUser << "/" << c.ClientUser << "/"
                                      << c.ClientPassword);
    std::string outcome;
    std::string echoed;
    {
      OwnSocksServer server(c.ServerUser, c.ServerPassword);
      auto vio = ProxiedClient("10.1.2.3", 4321, c.Version, server.Port, c.ClientUser, c.ClientPassword);
      outcome = Outcome([&] { vio->Connect(); });
      if (outcome == "ok") {
        echoed = EchoThrough(*vio, "through the tunnel");
      } else {
        EXPECT_FALSE(vio->GetConnected());
      }
      // Closing comes before the join because it ends the server's echo loop; otherwise the worker
      // would still be waiting for more data.
      vio->Close();
      server.Worker.join();
      // An empty thread takes the place of the joined one, so that the destructor's join has
      // something to join. Without it, join would throw inside a destructor and end the process.
      server.Worker = std::thread([] {});
      EXPECT_EQ(server.Error, c.ServerError);
      if (outcome == "ok") {
        EXPECT_EQ(server.Host, "10.1.2.3");
        EXPECT_EQ(server.TargetPort, 4321);
      }
    }
    EXPECT_EQ(outcome, c.Expected);
    if (outcome == "ok") { EXPECT_EQ(echoed, "through the tunnel"); }
  }
}

// A scripted proxy on a loopback listener: it reads the client's first
// messages (each comes in one write), answers each with its reply while it
// has one (the last one perhaps cut short), and then closes with nothing
// unread: an orderly end. The client's error names the proxy with its
// address and the reply it waited for, and the transport is closed.
TEST(TJWVioTcpProxy, ProxyClosingBeforeItsReplyIsNamed) {
  struct Case {
    TJWSocksVersion Version;
    std::string User;
    // One more message than there are replies means that the last one is read and left unanswered.
    // With 2 messages and the reply {5, 2}, the proxy answers the greeting, reads the login and
    // closes.
    int Messages;                      // read before closing
    std::vector<std::string> Replies;  // sent after the first messages
    const char* Expected;              // with %d for the proxy's port
  };
  // The wording depends on whether any byte of the awaited reply came: none gives "no reply to",
  // while the 4 bytes {5, 0, 0, 1} give "ended after 4 bytes".
  const Case cases[] = {
      {svSocks5, "", 1, {}, "SOCKS 5 proxy 127.0.0.1:%d: no reply to the greeting (the connection closed)"},
      {svSocks5, "usr", 2, {Bytes({5, 2})},
       "SOCKS 5 proxy 127.0.0.1:%d: no reply to the login (the connection closed)"},
      {svSocks5, "", 2, {Bytes({5, 0})},
       "SOCKS 5 proxy 127.0.0.1:%d: no reply to the CONNECT request (the connection closed)"},
      {svSocks5, "", 2, {Bytes({5, 0}), Bytes({5, 0, 0, 1})},
       "SOCKS 5 proxy 127.0.0.1:%d: the reply to the CONNECT request ended after 4 bytes (the connection closed)"},
      {svSocks4, "", 1, {}, "SOCKS 4 proxy 127.0.0.1:%d: no reply to the CONNECT request (the connection closed)"},
      {svNoSocks, "", 1, {}, "HTTP proxy 127.0.0.1:%d: no reply to the CONNECT request (the connection closed)"},
      {svNoSocks, "", 1, {"HTTP/1.1 200 OK\r\n"},
       "HTTP proxy 127.0.0.1:%d: the reply to the CONNECT request ended after 17 bytes (the connection closed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    int port = 0;
    nettest::Fd listener = nettest::Listen(1, port);
    std::thread proxy([&] {
      pollfd p{listener.Get(), POLLIN, 0};
      // The wait is limited to 5000 ms, so the thread still ends, and the join below returns, if
      // the client does not connect.
      if (poll(&p, 1, 5000) != 1) return;
      nettest::Fd peer(accept(listener.Get(), nullptr, nullptr));
      char buffer[1024];
      for (int i = 0; i < c.Messages; ++i) {
        pollfd q{peer.Get(), POLLIN, 0};
        // Each recv stands for one client message, which relies on the client sending each message
        // in a single write. Reading it also matters for the close: TCP may answer a close over
        // unread data with a reset, and the client would then see a system error instead of an
        // end.
        if (poll(&q, 1, 5000) != 1 || recv(peer.Get(), buffer, sizeof buffer, 0) <= 0) return;
        if (i < static_cast<int>(c.Replies.size()))
          send(peer.Get(), c.Replies[i].data(), c.Replies[i].size(), MSG_NOSIGNAL);
      }
    });
    auto vio = ProxiedClient("10.1.2.3", 4321, c.Version, port, c.User, "pwd");
    // The start value -1 differs from the expected 0, so the check below passes only if an
    // exception was caught and its code copied.
    std::int32_t code = -1;
    std::string outcome;
    try {
      vio->Connect();
      outcome = "ok";
    } catch (const SocketException& e) {
      outcome = e.Message;
      code = e.ErrorCode;
    }
    // The thread uses c, port and listener by reference, so it must be finished before this round
    // of the loop ends.
    proxy.join();
    EXPECT_EQ(outcome, FormatStr(c.Expected, port));
    EXPECT_EQ(code, 0);  // the peer closed: no system error
    EXPECT_FALSE(vio->GetConnected());
  }
}

TEST(TJWVioTcpProxy, ConnectGoesToTheProxyHostAndPort) {
  const int closed = nettest::ClosedPort();
  // The target and the proxy have different addresses, so the host named in the error shows which
  // one was dialled.
  auto vio = ProxiedClient("10.9.9.9", 80, svSocks5, closed);
  vio->SetConnectionTimeout(0);
  const std::string outcome = Outcome([&] { vio->Connect(); });
  // Only the start is compared; the text after the colon is not fixed by this test, and it is
  // printed if the check fails.
  EXPECT_EQ(outcome.rfind("Cannot connect to server on host '127.0.0.1':", 0), 0u) << outcome;
}

TEST(TJWVioTcpProxy, IgnoreHttpProxyConnectsDirectly) {
  nettest::EchoServer echo;
  // The proxy port has no listener, so the echo can succeed only if the proxy settings are passed
  // over.
  auto vio = ProxiedClient("127.0.0.1", echo.GetPort(), svNoSocks, nettest::ClosedPort());
  vio->GetProxyOptions().IgnoreHttpProxy = true;
  vio->Connect();
  EXPECT_EQ(EchoThrough(*vio, "direct"), "direct");
}

TEST(TJWVioTcpProxy, UnknownSocksVersionIsRefusedAndCloses) {
  OwnSocksServer server("", "");
  // The cast yields a version for which Connect has no handshake. The server is real, so the TCP
  // connection succeeds first and the refusal has an open socket to close. vio is declared after
  // server and so is destroyed before the server's destructor joins its worker.
  auto vio = ProxiedClient("10.1.2.3", 1, static_cast<TJWSocksVersion>(5), server.Port);
  EXPECT_EQ(Outcome([&] { vio->Connect(); }), "Unknown Socks version");
  EXPECT_FALSE(vio->GetConnected());
}

// microsocks on a free loopback port, with optional credentials.
class Microsocks {
 public:
  Microsocks(const std::string& user, const std::string& password) : Port(nettest::ClosedPort()) {
    std::vector<std::string> args{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(Port)};
    // The password is passed along with the user; an empty user starts a proxy that asks for no
    // login, whatever password is given.
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    Process = std::make_unique<nettest::PeerProcess>(args);
    // The constructor records the result rather than failing, so the test can stop with
    // ASSERT_TRUE before it runs any case.
    Ready = nettest::WaitForPort(Port);
  }
  int Port;
  bool Ready = false;
  std::unique_ptr<nettest::PeerProcess> Process;
};

TEST(TJWVioTcpProxy, ThroughMicrosocks) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/microsocks", "microsocks");
  nettest::EchoServer echo;
  Microsocks open("", "");
  Microsocks locked("usr", "pwd");
  ASSERT_TRUE(open.Ready && locked.Ready) << "microsocks did not start";
  struct Case {
    int ProxyPort;
    std::string Host;
    bool ResolveDNS;
    std::string User, Password, Expected;
  };
  // The "localhost" rows differ only in who resolves the name: the proxy when ResolveDNS is false,
  // the client when it is true. The last two rows use the locked proxy and are refused with the
  // same text for a wrong password and for no login at all.
  const Case cases[] = {
      {open.Port, "127.0.0.1", true, "", "", "ok"},
      {open.Port, "localhost", false, "", "", "ok"},
      {open.Port, "localhost", true, "", "", "ok"},
      {locked.Port, "127.0.0.1", true, "usr", "pwd", "ok"},
      {locked.Port, "127.0.0.1", true, "usr", "bad", "Socks access denided"},
      {locked.Port, "127.0.0.1", true, "", "", "Socks access denided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Host << " " << c.ResolveDNS << " " << c.User << "/" << c.Password);
    auto vio = ProxiedClient(c.Host, echo.GetPort(), svSocks5, c.ProxyPort, c.User, c.Password);
    vio->GetProxyOptions().ResolveDNS = c.ResolveDNS;
    const std::string outcome = Outcome([&] { vio->Connect(); });
    EXPECT_EQ(outcome, c.Expected);
    if (outcome == "ok") { EXPECT_EQ(EchoThrough(*vio, "hello socks"), "hello socks"); }
  }
}

// tinyproxy on a free loopback port with a configuration in a temporary
// folder.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::string& basicAuth) : Port(nettest::ClosedPort()) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/brelix-tinyproxy-XXXXXX";
    Folder = mkdtemp(dir) ? dir : "";
    Config = Folder + "/tinyproxy.conf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the proxy is started to read it.
    std::ofstream(Config) << "Port " << Port << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 10\n"
                          << "Allow 127.0.0.1\nLogLevel Critical\n"
                          << (basicAuth.empty() ? "" : "BasicAuth " + basicAuth + "\n");
    Process = std::make_unique<nettest::PeerProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", Config});
    Ready = nettest::WaitForPort(Port);
  }
  ~Tinyproxy() {
    // The process goes first, while its configuration still exists. The file must then be removed
    // before the folder, because rmdir works only on an empty one.
    Process.reset();
    unlink(Config.c_str());
    rmdir(Folder.c_str());
  }
  int Port;
  bool Ready = false;
  std::string Folder, Config;
  std::unique_ptr<nettest::PeerProcess> Process;
};

TEST(TJWVioTcpProxy, ThroughTinyproxy) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/tinyproxy", "tinyproxy-bin");
  nettest::EchoServer echo;
  Tinyproxy open("");
  // The text goes unchanged into the BasicAuth line, so user and password are separated by a space
  // here and not by a colon.
  Tinyproxy locked("usr pwd");
  ASSERT_TRUE(open.Ready && locked.Ready) << "tinyproxy did not start";
  struct Case {
    int ProxyPort;
    std::string User, Password, UserAgent, Expected;  // Expected: "ok" or the start of the message
  };
  const Case cases[] = {
      {open.Port, "", "", "", "ok"},
      {open.Port, "", "", "Brelix test", "ok"},
      {locked.Port, "usr", "pwd", "", "ok"},
      {locked.Port, "", "", "", "HTTP error: 407 "},
      {locked.Port, "usr", "bad", "", "HTTP error: 401 "},  // tinyproxy refuses wrong credentials so
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ProxyPort << " " << c.User << "/" << c.Password);
    auto vio = ProxiedClient("127.0.0.1", echo.GetPort(), svNoSocks, c.ProxyPort, c.User, c.Password);
    // The user agent is part of the CONNECT request, so it must be set before Connect.
    vio->UserAgent = c.UserAgent;
    const std::string outcome = Outcome([&] { vio->Connect(); });
    // Only as many characters as Expected has are compared, because a refusal's message goes on
    // with the proxy's own status text and headers. For success this compares the first two
    // characters with "ok".
    EXPECT_EQ(outcome.substr(0, c.Expected.size()), c.Expected) << outcome;
    if (outcome == "ok") { EXPECT_EQ(EchoThrough(*vio, "hello connect"), "hello connect"); }
  }
}

}  // namespace
