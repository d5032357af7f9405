// Proxy handshakes of the TCP transport: the SOCKS 4, SOCKS 5 and HTTP
// CONNECT client sides and the SOCKS 4/5 server side.
//
// Every reply is read into a fixed 1024-byte buffer and checked field by
// field before use, so a hostile or broken peer can only cause a
// SocketException: never an overrun, an unbounded read or a wait beyond the
// socket's receive time-out per read. A reply that stops short (the peer
// closed, the read failed or timed out) raises a message naming the peer
// (the proxy with its address, or the SOCKS client), the step whose answer
// was awaited, how many of its bytes came and the transport's error text,
// or that the connection closed; the code is the transport's.
#include <netinet/in.h>

#include <cstring>

#include "base/QsBase64.h"
#include "net/QsVioTcp.h"

namespace {

constexpr int kReplyBufferSize = 1024;
constexpr int kHttpReplyLimit = 1020;
constexpr std::uint8_t kSocks4Granted = 90;
constexpr std::uint8_t kSocks4Rejected = 91;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;

const char* const kAccessDenied = "Socks access denided";
const char* const kUnknownAddressType = "Unknown Socks address type";
const char* const kUnknownVersion = "Unknown Socks version";
const char* const kUnsupportedCommand = "Unsupported Socks command type";
const char* const kUnsupportedAuth = "Unsupported Socks auth type";

void AppendText(TBytes& message, const std::string& text) { message.insert(message.end(), text.begin(), text.end()); }

void AppendPort(TBytes& message, int port) {
  message.push_back(static_cast<std::uint8_t>((port >> 8) & 0xFF));
  message.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

// A text with a one-byte length prefix; longer texts do not fit the field.
void AppendShortText(TBytes& message, const std::string& text) {
  if (text.size() > 255) throw SocketException("Socks parameter is too long");
  message.push_back(static_cast<std::uint8_t>(text.size()));
  AppendText(message, text);
}

// Compares secrets in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Blanks and control characters would end or split a request line.
bool HasLineBreaking(const std::string& text, bool blanksToo) {
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7F || (blanksToo && ch == ' ')) return true;
  return false;
}

std::string Trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string DottedQuad(const std::uint8_t* b) { return FormatStr("%u.%u.%u.%u", b[0], b[1], b[2], b[3]); }

std::string IPv6Groups(const std::uint8_t* b) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i) text += ':';
    text += FormatStr("%02X%02X", b[2 * i], b[2 * i + 1]);
  }
  return text;
}

// The peer of a client-side handshake, for messages: the proxy's kind and
// address.
std::string ProxyName(TJWVioTcp& vio, const char* kind) {
  const TProxyOptions& proxy = vio.GetProxyOptions();
  if (proxy.Hostname.empty()) return FormatStr("%s proxy", kind);
  return FormatStr("%s proxy %s:%d", kind, proxy.Hostname.c_str(), proxy.Port);
}

// The bytes received from a peer during one handshake: a fixed buffer
// filled by single reads. peer names the other end and awaited the
// message read ("reply to the greeting"), for the error of one that stops
// short.
class TReplyReader {
 public:
  TReplyReader(TJWVioTcp& vio, std::string peer, const char* awaited)
      : Vio(vio), Peer(std::move(peer)), Awaited(awaited) {}

  // One read of up to max bytes; answers the count.
  int ReadOnce(int max) {
    const int room = std::min(max, kReplyBufferSize - Count);
    if (room <= 0) return 0;
    const int n = Vio.ReadNoWait(Buffer + Count, room);
    if (n > 0) Count += n;
    return std::max(n, 0);
  }
  // Makes sure need bytes from Pos are there with at most one more read;
  // otherwise raises with the transport's error.
  void Need(int need) {
    if (Available() >= need) return;
    if (Pos + need > kReplyBufferSize) throw SocketException("Socks request is too large");
    ReadOnce(kReplyBufferSize - Count);
    if (Available() < need) RaiseShort();
  }
  // "<peer>: no <awaited> (<cause>)", or "<peer>: the <awaited> ended
  // after n bytes (<cause>)"; the cause is the transport's error text or
  // "the connection closed".
  [[noreturn]] void RaiseShort() {
    const std::string error = Vio.GetLastError();
    const char* cause = error.empty() ? "the connection closed" : error.c_str();
    const int got = Available();
    if (got <= 0) throw SocketException(FormatStr("%s: no %s (%s)", Peer.c_str(), Awaited, cause), Vio.GetLastErrorCode());
    throw SocketException(
        FormatStr("%s: the %s ended after %d byte%s (%s)", Peer.c_str(), Awaited, got, got == 1 ? "" : "s", cause),
        Vio.GetLastErrorCode());
  }
  // The next message read (the bytes from Pos on).
  void Await(const char* awaited) { Awaited = awaited; }
  int Available() const { return Count - Pos; }
  std::uint8_t At(int i) const { return Buffer[Pos + i]; }
  const std::uint8_t* Ptr(int i) const { return Buffer + Pos + i; }
  void Skip(int n) { Pos += n; }

  std::uint8_t Buffer[kReplyBufferSize] = {0};
  int Count = 0;
  int Pos = 0;

 private:
  TJWVioTcp& Vio;
  std::string Peer;
  const char* Awaited;
};

}  // namespace

void TJWVioTcp::RaiseLastError() { throw SocketException(GetLastError(), GetLastErrorCode()); }

void TJWVioTcp::SendMessage(const TBytes& message) {
  const int n = WriteNoWait(message.data(), static_cast<int>(message.size()));
  if (n < static_cast<int>(message.size())) RaiseLastError();
}

// ---- Client side ----

void TJWVioTcp::Socks4Connect() {
  std::int64_t address = QsVioTcp::ParseIPv4Address(Host);
  if (address == -1) {
    std::unique_ptr<TAddrRecord> record;
    const int rc = QsVioTcp::ResolveHost(Host, ivIPv4, record);
    if (rc != 0 || !record)
      RaiseStored(FormatStr("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", Host.c_str(), rc,
                            static_cast<unsigned>(rc)),
                  rc);
    address = reinterpret_cast<const sockaddr_in*>(&record->Address.Storage)->sin_addr.s_addr;
  }
  TBytes request{4, 1};
  AppendPort(request, Port);
  const auto ip = static_cast<std::uint32_t>(address);
  const auto* ipBytes = reinterpret_cast<const std::uint8_t*>(&ip);
  request.insert(request.end(), ipBytes, ipBytes + 4);
  if (ProxyOptions->Username.find('\0') != std::string::npos) throw SocketException("Invalid Socks user name");
  AppendText(request, ProxyOptions->Username);
  request.push_back(0);
  SendMessage(request);
  TReplyReader reply(*this, ProxyName(*this, "SOCKS 4"), "reply to the CONNECT request");
  if (reply.ReadOnce(8) < 8) reply.RaiseShort();
  if (reply.At(1) != kSocks4Granted) throw SocketException(kAccessDenied);
}

void TJWVioTcp::Socks5Connect() {
  const std::string& user = ProxyOptions->Username;
  SendMessage(user.empty() ? TBytes{5, 1, 0} : TBytes{5, 2, 0, 2});
  const std::string proxy = ProxyName(*this, "SOCKS 5");
  TReplyReader reply(*this, proxy, "reply to the greeting");
  if (reply.ReadOnce(2) < 2) reply.RaiseShort();
  if (reply.At(0) != 5 || reply.At(1) == kNoAcceptableMethod) throw SocketException(kAccessDenied);
  if (reply.At(1) == 2) {
    TBytes login{1};
    AppendShortText(login, user);
    AppendShortText(login, ProxyOptions->Password);
    SendMessage(login);
    TReplyReader status(*this, proxy, "reply to the login");
    if (status.ReadOnce(2) < 2) status.RaiseShort();
    if (status.At(1) != 0) throw SocketException(kAccessDenied);
  }
  TBytes request{5, 1, 0};
  Socks5Request(request, Host, Port);
  SendMessage(request);
  TReplyReader answer(*this, proxy, "reply to the CONNECT request");
  if (answer.ReadOnce(kReplyBufferSize) < 7) answer.RaiseShort();
  if (answer.At(1) != 0) throw SocketException(FormatStr("%s [%u]", kAccessDenied, answer.At(1)));
  int expected = 0;
  switch (answer.At(3)) {
    case 1: expected = 10; break;
    case 3: expected = 7 + answer.At(4); break;
    case 4: expected = 22; break;
    default: throw SocketException(FormatStr("%s [%u]", kUnknownAddressType, answer.At(3)));
  }
  if (answer.Count < expected) {
    answer.ReadOnce(expected - answer.Count);
    if (answer.Count < expected) answer.RaiseShort();
  }
  if (answer.Count > expected) throw SocketException("Socks response is too large");
}

void TJWVioTcp::Socks5Request(TBytes& message, const std::string& host, int port) {
  const std::int64_t ip = QsVioTcp::ParseIPv4Address(host);
  if (ip != -1) {
    message.push_back(1);
    const auto value = static_cast<std::uint32_t>(ip);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
    message.insert(message.end(), b, b + 4);
  } else if (ProxyOptions->ResolveDNS) {
    std::unique_ptr<TAddrRecord> record;
    const int rc = QsVioTcp::ResolveHost(host, IPVersion, record);
    if (rc != 0 || !record)
      RaiseStored(FormatStr("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", host.c_str(), rc,
                            static_cast<unsigned>(rc)),
                  rc);
    if (record->Family == AF_INET6) {
      message.push_back(4);
      const auto* b = reinterpret_cast<const sockaddr_in6*>(&record->Address.Storage)->sin6_addr.s6_addr;
      message.insert(message.end(), b, b + 16);
    } else {
      message.push_back(1);
      const auto* b =
          reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&record->Address.Storage)->sin_addr);
      message.insert(message.end(), b, b + 4);
    }
  } else {
    message.push_back(3);
    AppendShortText(message, host);
  }
  AppendPort(message, port);
}

void TJWVioTcp::HttpProxyConnect() {
  if (Host.empty() || HasLineBreaking(Host, true)) throw SocketException("Invalid host name for a proxy request");
  std::string agentLine;
  if (!Trimmed(UserAgent).empty()) {
    if (HasLineBreaking(UserAgent, false)) throw SocketException("Invalid user agent for a proxy request");
    agentLine = "\r\nUser-Agent: " + UserAgent;
  }
  std::string request;
  if (!ProxyOptions->Username.empty()) {
    const std::string credentials = ProxyOptions->Username + ":" + ProxyOptions->Password;
    const TBytes encoded = TBase64::Encode(TBytes(credentials.begin(), credentials.end()));
    request = FormatStr("CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic %s\r\n\r\n", Host.c_str(), Port,
                        agentLine.c_str(), std::string(encoded.begin(), encoded.end()).c_str());
  } else {
    request = FormatStr("CONNECT %s:%d HTTP/1.0%s\r\n\r\n", Host.c_str(), Port, agentLine.c_str());
  }
  SendMessage(TBytes(request.begin(), request.end()));
  CheckHttpProxyReply(ReadHttpProxyReply());
}

std::string TJWVioTcp::ReadHttpProxyReply() {
  TReplyReader reply(*this, ProxyName(*this, "HTTP"), "reply to the CONNECT request");
  if (reply.ReadOnce(16) < 1) reply.RaiseShort();
  int matched = 0;
  int scanned = 0;
  for (;;) {
    for (; scanned < reply.Count; ++scanned) {
      const std::uint8_t ch = reply.Buffer[scanned];
      if (ch == '\r') matched = matched == 2 ? 3 : 1;
      else if (ch == '\n') matched = matched == 1 ? 2 : matched == 3 ? 4 : 0;
      else matched = 0;
      if (matched == 4) {
        const int length = scanned + 1 - 4;
        return std::string(reinterpret_cast<const char*>(reply.Buffer), static_cast<std::size_t>(length));
      }
    }
    if (reply.Count >= kHttpReplyLimit) throw SocketException("HTTP response is too large");
    if (reply.ReadOnce(4 - matched) < 1) reply.RaiseShort();
  }
}

void TJWVioTcp::CheckHttpProxyReply(const std::string& reply) {
  const std::string version = reply.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ") throw SocketException("Unknown HTTP version: " + version);
  if (reply.compare(9, 3, "200") != 0) throw SocketException("HTTP error: " + reply.substr(9));
}

// ---- Server side ----

void TJWVioTcp::ServeSocksRequest(std::string& host, int& port) {
  const std::string& user = ProxyOptions->Username;
  const std::string& password = ProxyOptions->Password;
  const bool authRequired = !user.empty() || !password.empty();
  TReplyReader in(*this, "SOCKS client", "greeting");
  if (in.ReadOnce(kReplyBufferSize) < 2) in.RaiseShort();
  SocksVersionSeen = svNoSocks;
  if (in.At(0) == 4) {
    in.Await("CONNECT request");
    in.Need(9);
    // The user id ends with a 0 byte; it is read on as needed, within the
    // buffer.
    int end = 8;
    for (;;) {
      while (end < in.Available() && in.At(end) != 0) ++end;
      if (end < in.Available()) break;
      if (in.Count >= kReplyBufferSize) throw SocketException("Socks request is too large");
      if (in.ReadOnce(kReplyBufferSize) < 1) in.RaiseShort();
    }
    const std::string userId(reinterpret_cast<const char*>(in.Ptr(8)), static_cast<std::size_t>(end - 8));
    if (in.At(1) != 1) throw SocketException(kUnsupportedCommand);
    // SOCKS 4 carries no password: with one configured it is refused.
    if (authRequired && (!password.empty() || !SameSecret(userId, user))) {
      SendMessage(TBytes{0, kSocks4Rejected, 0, 0, 0, 0, 0, 0});
      throw SocketException(kAccessDenied);
    }
    port = in.At(2) * 256 + in.At(3);
    host = DottedQuad(in.Ptr(4));
    SocksVersionSeen = svSocks4;
    return;
  }
  if (in.At(0) != 5) throw SocketException(kUnknownVersion);
  const int methods = in.At(1);
  in.Need(2 + methods);
  bool offersNone = false, offersLogin = false;
  for (int i = 0; i < methods; ++i) {
    offersNone |= in.At(2 + i) == 0;
    offersLogin |= in.At(2 + i) == 2;
  }
  in.Skip(2 + methods);
  in.Await("login");
  if (authRequired ? !offersLogin : !offersNone) {
    SendMessage(TBytes{5, kNoAcceptableMethod});
    throw SocketException(kUnsupportedAuth);
  }
  if (authRequired) {
    SendMessage(TBytes{5, 2});
    in.Need(2);
    const int userLength = in.At(1);
    in.Need(2 + userLength + 1);
    const int passwordLength = in.At(2 + userLength);
    in.Need(3 + userLength + passwordLength);
    const bool versionOk = in.At(0) == 1;
    const std::string givenUser(reinterpret_cast<const char*>(in.Ptr(2)), static_cast<std::size_t>(userLength));
    const std::string givenPassword(reinterpret_cast<const char*>(in.Ptr(3 + userLength)),
                                    static_cast<std::size_t>(passwordLength));
    in.Skip(3 + userLength + passwordLength);
    const bool userOk = SameSecret(givenUser, user);
    const bool passwordOk = SameSecret(givenPassword, password);
    if (!versionOk || !userOk || !passwordOk) {
      SendMessage(TBytes{1, 1});
      throw SocketException(kAccessDenied);
    }
    SendMessage(TBytes{1, 0});
  } else {
    SendMessage(TBytes{5, 0});
  }
  in.Await("CONNECT request");
  in.Need(5);
  if (in.At(0) != 5) throw SocketException(kUnknownVersion);
  if (in.At(1) != 1) throw SocketException(kUnsupportedCommand);
  int expected = 0;
  switch (in.At(3)) {
    case 1: expected = 10; break;
    case 3: expected = 7 + in.At(4); break;
    case 4: expected = 22; break;
    default: throw SocketException(kUnknownAddressType);
  }
  in.Need(expected);
  int portAt = 0;
  switch (in.At(3)) {
    case 1:
      host = DottedQuad(in.Ptr(4));
      portAt = 8;
      break;
    case 3:
      host.assign(reinterpret_cast<const char*>(in.Ptr(5)), in.At(4));
      portAt = 5 + in.At(4);
      break;
    default:
      host = IPv6Groups(in.Ptr(4));
      portAt = 20;
      break;
  }
  port = in.At(portAt) * 256 + in.At(portAt + 1);
  SocksVersionSeen = svSocks5;
}

void TJWVioTcp::SendSocksReply(const std::string& host, int port) {
  TBytes reply;
  if (SocksVersionSeen == svSocks4) {
    reply = {0, kSocks4Granted, 0, 0, 0, 0, 0, 0};
  } else if (SocksVersionSeen == svSocks5) {
    reply = {5, 0, 0};
    Socks5Request(reply, host, port);
  } else {
    throw SocketException(kUnknownVersion);
  }
  SendMessage(reply);
}
