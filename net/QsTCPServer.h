// The TCP connection object and the listening server thread.
//
// TQsTCPConnection wraps a TJWVioTcp (its own or a given one) and forwards
// the transport's operations; it chains itself into the transport's
// disconnect handler so its OnBeforeClose and OnClose fire once when the
// transport closes, and the handler it replaced still runs afterwards. The
// chain stays safe when the connection goes before a transport it does not
// own: the transport then only calls the replaced handler.
//
// TQsTCPServerThread binds and listens in its constructor (errors come from
// the transport and no thread is created), then runs the accept loop on its
// own thread (4 MiB stack) once Start is called. All six handlers run on that
// thread. Terminate wakes a loop that waits for a client, so destruction
// never hangs; the loop closes the listener and fires OnStop whatever ended
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "net/QsVioTcp.h"

class TQsTCPConnection : public TObject {
 public:
  // Creates and owns its own transport.
  TQsTCPConnection();
  // Wraps vio (owned when ownsVio); a null vio raises EQsError
  // seInvalidInputArgs.
  TQsTCPConnection(TJWVioTcp* vio, bool ownsVio);
  explicit TQsTCPConnection(std::unique_ptr<TJWVioTcp> vio);
  TQsTCPConnection(const TQsTCPConnection&) = delete;
  TQsTCPConnection& operator=(const TQsTCPConnection&) = delete;
  // Frees an owned transport (closing it fires the close handlers first).
  ~TQsTCPConnection() override;

  // Not connected.
  virtual bool IsClosed();

  // Forwarders to the transport.
  bool GetConnected() { return Vio->GetConnected(); }
  void Bind() { Vio->Bind(); }
  void Connect() { Vio->Connect(); }
  void Close() { Vio->Close(); }
  int ReadNoWait(std::uint8_t* buffer, int count) { return Vio->ReadNoWait(buffer, count); }
  int ReadNoWait(TBytes& buffer, int offset, int count) { return Vio->ReadNoWait(buffer, offset, count); }
  int Write(const std::uint8_t* buffer, int count) { return Vio->Write(buffer, count); }
  int Write(const TBytes& buffer, int offset, int count) { return Vio->Write(buffer, offset, count); }
  bool WaitForData(int timeoutMs) { return Vio->WaitForData(timeoutMs); }
  std::string GetLocalAddress() { return Vio->GetLocalAddress(); }
  int GetLocalPort() { return Vio->GetLocalPort(); }
  std::string GetRemoteAddress() { return Vio->GetRemoteAddress(); }
  int GetRemotePort() { return Vio->GetRemotePort(); }
  TSockAddr GetLocalSockAddr() { return Vio->GetLocalSockAddr(); }
  TSockAddr GetRemoteSockAddr() { return Vio->GetRemoteSockAddr(); }
  std::string GetBindAddress() { return Vio->GetBindAddress(); }
  void SetBindAddress(const std::string& value) { Vio->SetBindAddress(value); }
  std::string GetHost() { return Vio->GetHost(); }
  void SetHost(const std::string& value) { Vio->SetHost(value); }
  int GetPort() { return Vio->GetPort(); }
  void SetPort(int value) { Vio->SetPort(value); }
  TIPVersion GetIPVersion() { return Vio->GetIPVersion(); }
  void SetIPVersion(TIPVersion value) { Vio->SetIPVersion(value); }
  int GetConnectionTimeout() { return Vio->GetConnectionTimeout(); }
  void SetConnectionTimeout(int seconds) { Vio->SetConnectionTimeout(seconds); }
  int GetSendTimeout() { return Vio->GetSendTimeout(); }
  void SetSendTimeout(int seconds) { Vio->SetSendTimeout(seconds); }
  int GetReceiveTimeout() { return Vio->GetReceiveTimeout(); }
  void SetReceiveTimeout(int seconds) { Vio->SetReceiveTimeout(seconds); }
  std::string LastErrorText() { return Vio->GetLastError(); }
  std::int32_t LastErrorCode() { return Vio->GetLastErrorCode(); }

  TJWVioTcp* GetVio() const { return Vio; }

  // Sender: this connection. Called on whatever thread closes the
  // transport: OnBeforeClose, then OnClose even if the first raised, then
  // the first one's error goes on.
  TQsNotifyEvent OnClose;
  TQsNotifyEvent OnBeforeClose;

 private:
  struct TCloseLink;

  void Attach();
  void FireClose();

  std::shared_ptr<TCloseLink> Link;
  std::unique_ptr<TJWVioTcp> OwnedVio;
  TJWVioTcp* Vio = nullptr;
};

// A connection with an object the owner attaches and that is freed with it.
class TQsTCPConnectionWithWrapper : public TQsTCPConnection {
 public:
  using TQsTCPConnection::TQsTCPConnection;
  ~TQsTCPConnectionWithWrapper() override;

  // False while no wrapper is attached, else not connected.
  bool IsClosed() override;

  std::unique_ptr<TObject> Wrapper;
};

struct TQsTCPServerThreadEvents {
  TQsNotifyEvent OnBeforeBind;
  TQsNotifyEvent OnStart;
  TQsNotifyEvent OnStop;
  // Receives each accepted transport and owns it from the call on.
  TQsAfterAcceptEvent OnAfterAccept;
  TQsCheckIfStopListenEvent OnCheckIfStopListen;
  TQsErrorEvent OnError;
};

class TQsTCPServerThread : public TVioThread {
 public:
  // Creates, binds and listens (port 0: the system picks one, see
  // GetListenPort), then starts the thread, which waits for Start.
  // connectionLimit 0: no limit.
  TQsTCPServerThread(const TQsTCPServerThreadEvents& events, const std::string& bindAddress, int port,
                     TIPVersion ipVersion, int receiveTimeout, bool keepAlive, int backlog, int connectionLimit);
  // Terminates the thread (waking it), waits for it, frees the listener.
  ~TQsTCPServerThread() override;

  // Lets the accept loop run.
  void Start() { StartEvent.SetEvent(); }
  // Asks the loop to end and wakes it from its wait for a client or for
  // Start.
  void Terminate() override;
  // True when a limit above 0 is reached; otherwise OnCheckIfStopListen
  // decides (false when it is not set).
  bool LimitReached();

  int GetAcceptedCount() const { return AcceptedCount; }
  int GetListenPort() const { return ListenPort; }
  // The error that ended the loop (OnStart, the wait or the stop check), if
  // any; read it after the thread has finished.
  const Exception* GetFatalException() const { return FatalException.get(); }

  // Set to true when the loop has ended (after OnStop), when given.
  std::atomic<bool>* Finished = nullptr;

 protected:
  void Execute() override;
  std::unique_ptr<TJWVioTcp> CreateListener(const std::string& bindAddress, int port, TIPVersion ipVersion,
                                            int receiveTimeout, bool keepAlive, int backlog);

 private:
  void AcceptOne();
  void ReportError(const std::exception& e);

  TEvent StartEvent{true, false};
  TQsTCPServerThreadEvents Events;
  int ConnectionLimit;
  std::atomic<int> AcceptedCount{0};
  std::unique_ptr<TJWVioTcp> Listener;
  int ListenPort = 0;
  std::unique_ptr<Exception> FatalException;
};
