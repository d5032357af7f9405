// What the transport library needs of the TLS engine, as interfaces: the
// TLS client of one secure connection, its settings and the session it
// negotiated. The TLS engine sits above this library; it implements these
// interfaces and registers its factory at start-up (SetSSLEngine). Until an
// engine is registered, secure connections cannot be opened ("Secure
// connection is not available") while plain ones work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/QsCLRExceptions.h"
#include "base/QsLogger.h"
#include "net/QsVio.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"

// The settings of a TLS client (cipher suites, protocols, key storage,
// certificate checks, host name, ...).
class IQsSSLClientOptions : public TObject {
 public:
  virtual std::unique_ptr<IQsSSLClientOptions> Clone() const = 0;
  // Copies every setting.
  virtual void Assign(const IQsSSLClientOptions& source) = 0;
  // Whether every setting that bears on the security of a connection (the
  // accepted protocols and suites, the certificate checks and trust, the
  // client identity, the expected host) is equal: only then may a
  // connection opened with one be used for the other.
  virtual bool Equals(const IQsSSLClientOptions& other) const = 0;
  virtual void SetHostName(const std::string& value) = 0;
  // Accepts the server's certificate without checking its validity, its
  // constraints or its trust (value true), or checks all three again
  // (false). For a peer the application vouches for in its own way.
  virtual void SetTrustServerCertificate(bool value) = 0;
};

// A negotiated TLS session, as far as resuming it is concerned.
class IQsSSLSessionInfo : public TObject {
 public:
  virtual bool IsTls13() const = 0;
  virtual int SessionTicketCount() const = 0;
  virtual TBytes SessionId() const = 0;
  // An independent copy that stays valid after the connection it came from
  // is gone.
  virtual std::unique_ptr<IQsSSLSessionInfo> Clone() const = 0;
};

// One TLS client connection over a transport of this library.
class IQsSSLClient : public TObject {
 public:
  virtual void SetHostName(const std::string& value) = 0;
  virtual void SetPort(int value) = 0;
  virtual void SetIPVersion(TIPVersion value) = 0;
  // Events are called on the thread that raises them.
  virtual void SetEventsCallDirectly() = 0;
  virtual void SetDisableCloseSocketOnShutdownAlert(bool value) = 0;
  virtual void SetProxyOptions(const TProxyOptions& value) = 0;
  virtual void SetBindAddress(const std::string& value) = 0;
  virtual void SetTimeout(int seconds) = 0;
  virtual TQsNotifyEvent GetAfterDisconnect() = 0;
  virtual void SetAfterDisconnect(TQsNotifyEvent handler) = 0;
  virtual void SetOnAsyncReceive(TQsNotifyEvent handler) = 0;
  // Copies the settings (including the host name they carry).
  virtual void AssignOptions(const IQsSSLClientOptions& options) = 0;
  // Opens the connection and runs the handshake; token (may be null) can
  // abort the transport connect. Failures raise.
  virtual void ConnectWithToken(TQsCancellationToken* token) = 0;
  // Takes an already open transport over and runs TLS on it.
  virtual void ConnectVio(std::unique_ptr<TJWVio> vio) = 0;
  virtual void Disconnect() = 0;
  virtual bool GetConnected() = 0;
  virtual bool GetIsSecure() = 0;
  virtual void SetIsSecure(bool value) = 0;
  // The current session (null without one); owned by the client.
  virtual const IQsSSLSessionInfo* GetSessionInfo() = 0;
  virtual void SetSessionInfo(const IQsSSLSessionInfo& info) = 0;
  // Whether the client's hello extensions hold a session-ticket extension.
  virtual bool HasSessionTicketExtension() = 0;
  // Up to count decrypted bytes (0 when not connected); writes count bytes.
  virtual int ReadBuffer(std::uint8_t* buffer, int count) = 0;
  virtual int WriteBuffer(const std::uint8_t* buffer, int count) = 0;
  virtual bool WaitForData(int timeoutMs) = 0;
  // The last failure (null when none); the caller raises a copy.
  virtual const Exception* GetLastError() = 0;
  virtual void Renegotiate() = 0;
  virtual void SetSocketOption(int level, int name, int value) = 0;
  virtual std::string GetLocalAddress() = 0;
  virtual int GetLocalPort() = 0;
  virtual std::string GetRemoteAddress() = 0;
  virtual int GetRemotePort() = 0;
};

// Makes TLS clients and their settings objects.
class IQsSSLEngine {
 public:
  virtual ~IQsSSLEngine() = default;
  virtual std::unique_ptr<IQsSSLClient> CreateClient() = 0;
  virtual std::unique_ptr<IQsSSLClientOptions> CreateOptions() = 0;
};

namespace QsSSLEngine {

// Registers the engine (null: none); the engine must outlive its use. Meant
// for start-up (and tests).
void SetSSLEngine(IQsSSLEngine* engine);
// The registered engine, or null.
IQsSSLEngine* GetSSLEngine();

}  // namespace QsSSLEngine
