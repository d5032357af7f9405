// A transport that reaches a TCP server through a script on a web server,
// for networks where only HTTP or HTTPS gets out. Every operation is one
// HTTP request to the script, told apart by a one-letter action in the
// query string ("xrwslct": close, read, write, wait, keep alive, connect,
// test). The script holds the real TCP connection between requests and
// names it by a number it returns; later requests send that number back.
//
// Connect sends the connect request on a background thread and polls with
// test requests until the script reports the connection, within the
// connection time-out. While connected, a timer thread sends a keep-alive
// request when the tunnel has been idle; its failure is kept and raised by
// the next operation that checks for it.
//
// Guarantees: the connection id is drawn from the operating system's
// random source; the target host is URL-encoded into the query; Connect
// ends within its time-out (0: no limit); ReadNoWait and WriteNoWait never
// raise (LastError and a short count); a script error closes the
// transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "net/QsHttp.h"
#include "net/QsVio.h"
#include "rtl/Sync.h"

class TTimerThread;
class THttpConnector;

class TJWVioHttp : public TJWVio {
 public:
  // Copies the options and prepares the script address, the connection id
  // and the connect request; closed until Connect succeeds.
  TJWVioHttp(const THttpOptions& httpOptions, const TProxyOptions* proxyOptions, const std::string& host, int port,
             TIPVersion ipVersion);
  ~TJWVioHttp() override;

  // Opens the tunnel or raises HttpException "Cannot establish HTTP
  // connection" (": " and the last failure's text when known).
  void Connect() override;
  bool GetConnected() override;
  // Sends the close request (errors ignored) and stops the timer.
  void Close() override;
  // One read request (or the rest of a pending one); 0 with LastError on
  // failure.
  int ReadNoWait(std::uint8_t* buffer, int count) override;
  // POST requests of at most 2 MiB each; answers the bytes written.
  int WriteNoWait(const std::uint8_t* buffer, int count) override;
  int Write(const std::uint8_t* buffer, int count) override;
  // Polls the script with wait requests (15 s each) until data waits,
  // timeoutMs passes (negative: no limit) or the transport closes.
  bool WaitForData(int timeoutMs) override;

  int GetConnectionTimeout() override { return ConnectionTimeout; }
  void SetConnectionTimeout(int seconds) override { ConnectionTimeout = seconds; }
  int GetSendTimeout() override { return SendTimeout; }
  void SetSendTimeout(int seconds) override { SendTimeout = seconds; }
  int GetReceiveTimeout() override { return ReceiveTimeout; }
  void SetReceiveTimeout(int seconds) override { ReceiveTimeout = seconds; }
  // While connected: SocketException "Cannot change TCP/IP version for the
  // active connection".
  void SetIPVersion(TIPVersion value);
  TIPVersion GetIPVersion() const { return IPVersion; }

  // For tests: the script address, the connection id, the number the
  // script returned and the keep-alive interval in milliseconds.
  const std::string& GetUrl() const { return Url; }
  const std::string& GetConnectionId() const { return ConnectionId; }
  int GetScriptPort() const { return ScriptPort; }
  int GetKeepAliveInterval() const { return KeepAliveInterval; }

 private:
  // One request to the script for address and action (index into
  // "xrwslct").
  std::unique_ptr<TQsHttpWebRequest> CreateRequest(const std::string& address, int action);
  // Reads the three-byte flag: "OK:" passes, anything else closes the
  // transport and raises.
  void CheckScriptResponse(TQsHttpWebResponse& response);
  std::unique_ptr<TQsHttpWebResponse> SendGetRequest(const std::string& address, int action, bool checkError,
                                                     int timeoutSeconds);
  void SendConnectRequest();
  void ParseTestResponse(TQsHttpWebResponse& response);
  void PostData(const std::uint8_t* buffer, int count);
  void KeepAliveTick();
  // Raises (and clears) the stored keep-alive failure.
  void CheckError();
  void TouchTimer();

  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  std::string Url;
  std::string ConnectUrl;
  std::string TestUrl;
  std::string ConnectionId;
  std::atomic<int> ScriptPort{0};
  std::atomic<bool> Closed{true};
  std::unique_ptr<TQsHttpWebRequest> ConnectRequest;
  std::unique_ptr<TQsHttpWebResponse> PendingResponse;
  int ConnectionTimeout = 30;
  int SendTimeout = 0;
  int ReceiveTimeout = 30;
  int KeepAliveInterval = 0;
  TCriticalSection ErrorLock;
  std::unique_ptr<Exception> StoredError;  // guarded by ErrorLock
  TIPVersion IPVersion;
  TEvent ConnectEvent{true, false};
  std::unique_ptr<TTimerThread> Timer;
};
