// The TCP transport.
//
// TJWVioTcp resolves its host, creates a stream socket and connects, or binds
// and listens and accepts; it reads and writes with retries. A connect with a
// time-out runs resolve and connect on a connector thread while the caller
// waits; when the caller gives up, the connector is told to stop, closes its
// own socket and frees itself, and its late result never reaches the
// transport. A close from another thread aborts a running connect. The
// configured receive time-out bounds a read (it is not multiplied by
// retries).
//
// With a proxy host in ProxyOptions, Connect reaches the proxy and asks it
// for a tunnel to Host:Port (SOCKS 4, SOCKS 5 with optional user name and
// password, or HTTP CONNECT). The listening side can serve SOCKS 4/5
// requests of accepted clients; it demands the user name and password set in
// its own ProxyOptions when they are set. Every reply read from a peer is
// checked before use: a malformed, short or oversized reply raises
// SocketException and reads at most 1024 bytes. Host names and the user
// agent never carry control characters into an HTTP CONNECT request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/QsVioSocket.h"

enum TJWConnectMode { cmBind, cmConnect };

class TConnector;

class TJWVioTcp : public TJWVioSocket {
 public:
  // No socket; receive time-out 30 s; buffers 8192 bytes; ivIPv4.
  TJWVioTcp();
  TJWVioTcp(std::string host, int port, TIPVersion ipVersion, std::string userAgent = std::string());
  // The proxy options are copied from proxyOptions when it is given.
  TJWVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int port,
            TIPVersion ipVersion);
  ~TJWVioTcp() override;

  using TJWVio::Read;
  using TJWVio::ReadNoWait;
  using TJWVio::Write;
  using TJWVio::WriteNoWait;
  using TJWVioSocket::Shutdown;

  // Answers success; on failure leaves LastError/LastErrorCode and no socket.
  bool TryConnect() override;
  // TryConnect, raising SocketException with the stored error (or "Unknown
  // socket error"); then, with a proxy host set, the proxy handshake for
  // ProxyOptions.SocksVersion. A failed handshake closes the socket and
  // raises.
  void Connect() override;
  // Abandons a running connect, then closes once.
  void Close() override;
  // Closes the socket and forgets the local and remote addresses.
  void CloseSocket() override;
  // One recv: EINTR is retried up to five times 10 ms apart; a receive
  // time-out ends the read at once. 0 at the peer's end of stream or with
  // LastError set on failure. "Socket not connected" without a socket.
  int ReadNoWait(std::uint8_t* buffer, int count) override;
  // One send without SIGPIPE; 0 with LastError set on failure.
  int WriteNoWait(const std::uint8_t* buffer, int count) override;
  // Without a socket: LastError "Error on data writing to the connection:
  // Invalid socket" and 0; otherwise the retrying base Write.
  int Write(const std::uint8_t* buffer, int count) override;
  bool DataAvailable() override;
  void Shutdown(int how);

  // Resolves host, creates (unless socket is already open), then connects or
  // binds; every step checks aborted. Answers success; on failure closes the
  // socket it made and fills errorMessage/errorCode. Class-level: touches no
  // transport.
  static bool CreateSocket(const std::string& host, int port, TIPVersion ipVersion, TJWConnectMode mode,
                           const std::atomic<bool>& aborted, int& socket, std::unique_ptr<TSockAddr>& address,
                           std::string& errorMessage, std::int32_t& errorCode);

  // Listening side. TryBind raises "Socket error" when a socket is open; an
  // empty bind address is "0.0.0.0" (ivIPv4) or "::".
  bool TryBind();
  void Bind();
  // SO_LINGER on (5 s) and listen; any failure closes the socket.
  void Listen(int backlog);
  void Accept(int& handle, std::unique_ptr<TSockAddr>& address);
  // A transport for an accepted socket (owns handle and address): the
  // listener's IP version and keep-alive, TCP_NODELAY on. On failure the
  // handle is closed and the error propagates.
  std::unique_ptr<TJWVioTcp> CreateAccepted(int handle, std::unique_ptr<TSockAddr> address);

  // ---- Proxy handshakes (client side), on the connected socket ----
  // Each message goes out with one WriteNoWait; replies are read with
  // ReadNoWait. Failures raise SocketException.
  void Socks4Connect();
  void Socks5Connect();
  void HttpProxyConnect();
  // Appends a SOCKS 5 address (IPv4 text: type 1; with ResolveDNS the
  // locally resolved address, type 1 or 4; otherwise the name, type 3) and
  // the port (big-endian) to message. Names over 255 bytes raise.
  void Socks5Request(TBytes& message, const std::string& host, int port);
  // Reads an HTTP reply header up to its blank line (at most 1020 bytes,
  // else "HTTP response is too large"); answers it without the blank line.
  std::string ReadHttpProxyReply();
  // Raises unless the reply is "HTTP/1.x 200...".
  static void CheckHttpProxyReply(const std::string& reply);

  // ---- Proxy handshakes (server side), on an accepted socket ----
  // Reads a client's SOCKS 4 or 5 negotiation and CONNECT request and
  // answers the target. With a user name or password set in ProxyOptions
  // the client must present them (SOCKS 5 user/password; SOCKS 4 user id,
  // only when no password is set); otherwise no authentication is asked
  // for and a SOCKS 5 client must offer "no authentication". A refused
  // client gets the protocol's refusal before the SocketException.
  void ServeSocksRequest(std::string& host, int& port);
  // The success reply for the request served last (SOCKS 5: with host and
  // port as the bound address).
  void SendSocksReply(const std::string& host, int port);

  TProxyOptions& GetProxyOptions() { return *ProxyOptions; }

  int GetSocketOption(int level, int name);
  int SetSocketOption(int level, int name, int value);

  TSockAddr GetLocalSockAddr();
  TSockAddr GetRemoteSockAddr();
  std::string GetLocalAddress();
  int GetLocalPort();
  std::string GetRemoteAddress();
  int GetRemotePort();

  std::string UserAgent;

 protected:
  // Clears message and waits up to timeoutMs for the connector's result (or
  // an abort).
  virtual bool WaitForConnector(TConnector* connector, int timeoutMs, std::string& message);
  // Lets go of a running connector (it stops and frees itself) or frees a
  // finished one.
  void AbortConnect();

 private:
  friend class TConnector;

  // Runs the connect on a connector thread that takes socket over.
  bool TryConnectTimed(const std::string& target, int port, int socket);
  void ApplyOptionsAfterConnect();
  // Sends message with one WriteNoWait; a short write raises.
  void SendMessage(const TBytes& message);
  // Raises SocketException with the stored error.
  [[noreturn]] void RaiseLastError();

  std::unique_ptr<TProxyOptions> ProxyOptions = std::make_unique<TProxyOptions>();
  std::mutex ConnectorLock;  // guards the Connector pointer only
  std::shared_ptr<TConnector> Connector;
  std::unique_ptr<TSockAddr> LocalAddress;   // guarded by SocketLock
  std::unique_ptr<TSockAddr> RemoteAddress;  // guarded by SocketLock
  TJWConnectMode ConnectMode = cmConnect;
  TJWSocksVersion SocksVersionSeen = svNoSocks;
};

namespace QsVioTcp {

// Start-up entry: its finalisation marks the library as unloading, after
// which failing reads and writes leave the error state alone.
TModuleEntry ModuleEntry();

}  // namespace QsVioTcp
