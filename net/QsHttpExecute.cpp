// Executing an HTTP request (TQsHttpWebRequest::GetResponse): the choice of
// connection (pooled or private, plain or TLS), the tunnel through an HTTP
// proxy, and the decisions on the answer (reconnect after gateway errors,
// follow redirects, answer authentication challenges, fail).
//
// Guarantees:
// - The request owns one reference to its connection while executed, the
//   response another; every failure that is not let through by
//   AllowedStatusCodes closes and releases the connection and frees the
//   response before the exception leaves.
// - Through an HTTP proxy, the request sends the CONNECT itself and TLS
//   starts only after the proxy opened the tunnel; the proxy's lines and
//   credentials go only on that CONNECT.
// - Credentials stay with their origin: Basic credentials are sent only
//   after that origin answered 401 with a Basic challenge (one retry), a
//   Digest challenge is answered only for it, and a redirect to another
//   origin drops both. A 305 ends the call; it never changes the proxy.
// - Answers that carry no body (to HEAD; 1xx, 204, 304) are marked so, and
//   draining them never waits for bytes that never come.
// - A redirect's Location is resolved against the request's target (RFC
//   3986 5) and followed only to an http or https target with a host; a
//   303 makes the request a GET without content (RFC 9110 15.4.4).
#include <chrono>
#include <thread>

#include "net/QsHttp.h"
#include "net/QsHttpParser.h"
#include "rtl/FormatSettings.h"

namespace {

bool IsSecureProtocol(const std::string& protocol) {
  return SameTextAscii(protocol, "https:") || SameTextAscii(protocol, "wss:");
}

bool IsBodylessStatus(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The scheme word of a challenge ("Basic realm=..." gives "basic").
std::string ChallengeScheme(const std::string& challenge) {
  const std::string text = TQsHttpParser::Trim(challenge);
  return LowerCaseStr(text.substr(0, text.find(' ')));
}

// "scheme//host:port" of url, lower case, the default port filled in (the
// form of TQsHttpWebRequest::AddressOrigin).
std::string OriginOf(const std::string& url) {
  std::string protocol, user, password, host, port, path, document, params, query, fragment;
  TQsHttpParser::ParseURL(url, protocol, user, password, host, port, path, document, params, query, fragment);
  if (protocol.empty()) protocol = "http:";
  const int number = port.empty() ? TQsHttpWebRequest::DefaultPort(protocol) : StrToIntDef(port.substr(1), 0);
  return LowerCaseStr(protocol) + "//" + LowerCaseStr(host) + ":" + IntToStr(number);
}

// An absolute http or https URI with a host: the targets a redirect may
// lead to (the client speaks no other scheme).
bool IsHttpTarget(const std::string& uri) {
  std::string protocol, user, password, host, port, path, document, params, query, fragment;
  TQsHttpParser::ParseURL(uri, protocol, user, password, host, port, path, document, params, query, fragment);
  return (SameTextAscii(protocol, "http:") || SameTextAscii(protocol, "https:")) &&
         uri.compare(protocol.size(), 2, "//") == 0 && !host.empty() && uri.find_first_of("\r\n", 0) == std::string::npos;
}

void Fire(const TQsNotifyEvent& event, void* sender) {
  if (event) event(sender);
}

// A transport handed to a plain connection for the CONNECT exchange with a
// proxy, owning the TCP transport until TakeInner gives it to the TLS
// connection that continues over the tunnel. After that every operation is
// a no-op.
class TTunnelVio : public TJWVio {
 public:
  explicit TTunnelVio(std::unique_ptr<TJWVio> inner) : Inner(std::move(inner)) {}
  ~TTunnelVio() override { Close(); }

  std::unique_ptr<TJWVio> TakeInner() { return std::move(Inner); }

  void Connect() override {
    TryConnect();
    if (Inner) Inner->Connect();
  }
  void Close() override {
    if (Inner) Inner->Close();
    TJWVio::Close();
  }
  bool GetConnected() override { return Inner && Inner->GetConnected(); }
  void SetTimeout(int seconds) override {
    if (Inner) Inner->SetTimeout(seconds);
  }
  int ReadNoWait(std::uint8_t* buffer, int count) override { return Forward(Inner ? Inner->ReadNoWait(buffer, count) : 0); }
  int WriteNoWait(const std::uint8_t* buffer, int count) override {
    return Forward(Inner ? Inner->WriteNoWait(buffer, count) : 0);
  }
  bool WaitForData(int timeoutMs) override { return Inner && Inner->WaitForData(timeoutMs); }

 private:
  // Mirrors the inner transport's error state.
  int Forward(int result) {
    if (Inner) SetLastError(Inner->GetLastError(), Inner->GetLastErrorCode());
    return result;
  }

  std::unique_ptr<TJWVio> Inner;
};

}  // namespace

// The state of one GetResponse call and its steps. Friend of the request.
class TQsHttpExecution {
 public:
  TQsHttpExecution(TQsHttpWebRequest& request, TQsCancellationToken* token) : R(request), Token(token) {}

  std::unique_ptr<TQsHttpWebResponse> Run();

 private:
  enum TDecision { dSuccess, dRetry };
  // How long a body announced with "Expect: 100-continue" waits for the
  // server's interim answer before it is sent anyway.
  static constexpr int ContinueWaitMs = 1000;

  void Attempt();
  // Step 1-6: the connection for this attempt, held by request and response.
  void OpenConnection();
  TQsSecureConnectionParameters Parameters(bool secure, bool viaProxy) const;
  // Attaches connection (one reference taken over) to request and response.
  void Attach(RefPtr<TQsSecureConnection> connection, bool pooled);
  // Steps 7-8.
  void ConnectAndTunnel(bool secure, bool viaProxy);
  void WriteConnect();
  // The TLS connection over the tunnel that the plain connection holds.
  void SecureOverTunnel();
  void SendRequest(bool secure);
  TDecision Decide();
  TDecision Reconnect(int status);
  TDecision Redirect(int status);
  // After a 303 (RFC 9110 15.4.4): a GET without content, and without the
  // fields that described it.
  void DropRequestContent();
  TDecision Fail(int status);
  [[noreturn]] void FinalFailure();
  void Sleep(int ms);
  void DropConnection();
  std::unique_ptr<TQsHttpWebResponse> HandleFailure(const Exception* error);
  bool ResponseHasBody();

  TQsHttpWebRequest& R;
  TQsCancellationToken* Token;
  std::unique_ptr<TQsHttpWebResponse> Response;
  TTunnelVio* Tunnel = nullptr;  // owned by the tunnel connection, while it exists
  int Reconnections = 0;
  int Redirections = 0;
  bool AuthenticationTried = false;
  bool SocketFailure = false;
  std::string ErrorBody;
};

std::unique_ptr<TQsHttpWebResponse> TQsHttpWebRequest::GetResponse(TQsCancellationToken* token) {
  CheckNotExecuted();
  CheckRequest();
  LastStatusCode = 0;
  LastStatusText.clear();
  TQsHttpExecution execution(*this, token);
  return execution.Run();
}

std::unique_ptr<TQsHttpWebResponse> TQsHttpExecution::Run() {
  Response = std::make_unique<TQsHttpWebResponse>();
  R.CredentialOrigin = OriginOf(R.RequestUri.empty() ? R.Address : R.RequestUri);
  try {
    for (;;) {
      Attempt();
      if (Decide() == dSuccess) break;
      DropConnection();
    }
  } catch (const Exception& e) {
    return HandleFailure(&e);
  } catch (...) {
    return HandleFailure(nullptr);
  }
  Fire(R.OnConnected, &R);
  Response->ResponseUri = R.Address;
  return std::move(Response);
}

void TQsHttpExecution::Attempt() {
  SocketFailure = false;
  ErrorBody.clear();
  Fire(R.BeforeSendRequest, &R);
  std::string user, password;
  R.ParseAddress(true, &user, &password);
  if (!user.empty() || !password.empty()) {
    R.Credentials.UserName = user;
    R.Credentials.Password = password;
    R.CredentialOrigin = R.AddressOrigin();  // credentials given with the address belong to it
  }
  const bool viaProxy = !R.Proxy.Address.empty() && R.Proxy.SocksVersion == svNoSocks;
  const bool secure = IsSecureProtocol(R.Protocol);
  if (R.SSLOptions) R.SSLOptions->SetHostName(R.AddressHost);
  OpenConnection();
  ConnectAndTunnel(secure, viaProxy);
  const int status = Response->StatusCode;
  if (status == 0 || status == 200) {
    try {
      if (Tunnel) SecureOverTunnel();
      SendRequest(secure);
    } catch (const SocketException&) {
      if (!R.ConnectionPooled) throw;
      SocketFailure = true;
      Response->StatusCode = 504;
    }
  }
}

TQsSecureConnectionParameters TQsHttpExecution::Parameters(bool secure, bool viaProxy) const {
  TQsSecureConnectionParameters p;
  p.ConnectionGroupName = R.ConnectionGroupName;
  p.HostName = viaProxy ? R.Proxy.Address : R.AddressHost;
  p.Port = viaProxy ? R.Proxy.Port : R.TargetPort;
  p.IPVersion = R.IPVersion;
  p.Timeout = R.ReadWriteTimeout;
  p.IsSecure = secure;
  if (R.SSLOptions) {
    if (p.SSLOptions) p.SSLOptions->Assign(*R.SSLOptions);
    else p.SSLOptions = R.SSLOptions->Clone();
  }
  p.ProxyOptions.Hostname = R.Proxy.Address;
  p.ProxyOptions.Port = R.Proxy.Port;
  p.ProxyOptions.Username = R.Proxy.GetCredentials().UserName;
  p.ProxyOptions.Password = R.Proxy.GetCredentials().Password;
  p.ProxyOptions.SocksVersion = R.Proxy.SocksVersion;
  // The request speaks to an HTTP proxy itself (CONNECT below).
  p.ProxyOptions.IgnoreHttpProxy = true;
  return p;
}

void TQsHttpExecution::Attach(RefPtr<TQsSecureConnection> connection, bool pooled) {
  R.Connection = std::move(connection);
  R.ConnectionPooled = pooled;
  Response->SetConnection(R.Connection.Get());
  Response->StatusCode = 0;
}

void TQsHttpExecution::OpenConnection() {
  const bool viaProxy = !R.Proxy.Address.empty() && R.Proxy.SocksVersion == svNoSocks;
  const bool secure = IsSecureProtocol(R.Protocol);
  if (secure && viaProxy) {
    // TLS must start only once the tunnel is open: a plain connection over
    // the proxy's TCP connection carries the CONNECT exchange, and the TLS
    // connection takes the TCP connection over afterwards (never pooled).
    TQsSecureConnectionParameters plain = Parameters(false, true);
    auto tcp = std::make_unique<TJWVioTcp>(R.Proxy.Address, R.Proxy.Port, R.IPVersion);
    auto tunnel = std::make_unique<TTunnelVio>(std::move(tcp));
    TTunnelVio* view = tunnel.get();
    RefPtr<TQsSecureConnection> connection = TQsSecureConnection::New();
    connection->OpenOnVio(plain, std::move(tunnel));
    Tunnel = view;
    Attach(std::move(connection), false);
  } else {
    const TQsSecureConnectionParameters p = Parameters(secure, viaProxy);
    if (!R.ConnectionGroupName.empty() && R.KeepAlive) {
      // The lent connection goes back through the pool (the response returns
      // it, or Close disposes of it).
      RefPtr<TQsSecureConnection> connection = TQsConnectionPoolManager::GetConnection(p);
      Attach(std::move(connection), true);
      R.Connection->SetTimeout(R.ReadWriteTimeout);
    } else {
      RefPtr<TQsSecureConnection> connection = TQsSecureConnection::New();
      connection->Open(p);
      Attach(std::move(connection), false);
    }
  }
  if (Token) Token->ThrowIfCancellationRequested();
}

void TQsHttpExecution::ConnectAndTunnel(bool secure, bool viaProxy) {
  TQsSecureConnection* connection = R.Connection.Get();
  if (connection->UpdateConnected()) return;  // a reused pooled connection
  if (secure && !Tunnel && R.SessionToResume) connection->SetSessionInfo(R.SessionToResume.get());
  connection->Connect(Token);
  if (viaProxy && R.Method != rmCONNECT) WriteConnect();
}

void TQsHttpExecution::WriteConnect() {
  R.SavedMethod = R.Method;
  R.Method = rmCONNECT;
  try {
    R.WriteRequestHeader(Token);
    Response->SetNoBody(false);
    Response->SetUpgradeOffered(false);
    Response->SetAcceptedTransferCodings("");
    Response->ReadHeader(Token);
    // A tunnel's 2xx answer has no body: what follows belongs to the tunnel.
    if (Response->StatusCode >= 200 && Response->StatusCode < 300) Response->SetNoBody(true);
  } catch (...) {
    R.Method = R.SavedMethod;
    throw;
  }
  R.Method = R.SavedMethod;
}

void TQsHttpExecution::SecureOverTunnel() {
  std::unique_ptr<TJWVio> tcp = Tunnel->TakeInner();
  Tunnel = nullptr;
  // The TLS client is told the origin server (whose certificate it checks),
  // not the proxy it is connected to.
  const TQsSecureConnectionParameters p = Parameters(true, false);
  RefPtr<TQsSecureConnection> connection = TQsSecureConnection::New();
  R.ReleaseConnection(false);  // the plain connection over the tunnel; it no longer owns the TCP connection
  Response->SetConnection(nullptr);
  connection->OpenOnVio(p, std::move(tcp));  // the TLS handshake runs here
  Attach(std::move(connection), false);
}

void TQsHttpExecution::SendRequest(bool secure) {
  TQsSecureConnection* connection = R.Connection.Get();
  Response->StatusCode = 0;
  if (secure) connection->SetIsSecure(true);
  R.SavedMethod = R.Method;
  const bool expectContinue = R.ExpectsContinue();
  R.WriteRequestHeader(Token, !expectContinue);
  Fire(R.AfterSendRequest, &R);
  Fire(R.OnConnected, &R);
  Response->SetNoBody(R.Method == rmHEAD);
  Response->SetUpgradeOffered(!R.Upgrade.empty() || R.Headers->IndexOf("Upgrade") >= 0);
  Response->SetAcceptedTransferCodings(R.Headers->GetValue("TE"));
  if (expectContinue) {
    // RFC 9110 10.1.1: the body follows an interim answer, or a short wait
    // without any; a final answer before it leaves the body unsent and the
    // connection spent.
    bool final = false;
    if (connection->DataAvailable(ContinueWaitMs)) {
      Response->ReadHead(Token);
      final = !Response->IsInterim();
    }
    if (final) {
      Response->SetRequestBodyUnsent();
    } else {
      R.WriteRequestBody(Token);
      Response->ReadHeader(Token);
    }
  } else {
    Response->ReadHeader(Token);
  }
  if (R.Method == rmHEAD || IsBodylessStatus(Response->StatusCode)) Response->SetNoBody(true);
  Fire(R.AfterRetrieveHeaders, &R);
}

TQsHttpExecution::TDecision TQsHttpExecution::Decide() {
  const int status = Response->StatusCode;
  if (status == 502 || status == 503 || status == 504) return Reconnect(status);
  if (status >= 300 && status <= 308) return Redirect(status);
  if (status >= 400) return Fail(status);
  return dSuccess;
}

TQsHttpExecution::TDecision TQsHttpExecution::Reconnect(int status) {
  ++Reconnections;
  if (Reconnections > R.MaximumAutomaticReconnections) {
    if (SocketFailure) R.Connection->RaiseLastError();
    FinalFailure();
  }
  if (status == 503 && !SocketFailure) {
    if (Response->RetryAfter < 1 || Response->RetryAfter > R.ReadWriteTimeout) FinalFailure();
    Sleep(Response->RetryAfter * 1000);
  } else {
    Sleep(Reconnections * 1000);
  }
  return dRetry;
}

TQsHttpExecution::TDecision TQsHttpExecution::Redirect(int status) {
  ++Redirections;
  const std::string& location = Response->Location;
  // A 305 would hand the choice of proxy (and its credentials) to the
  // server: it ends the call like a redirect that is not followed.
  if (status == 305 || Redirections > R.MaximumAutomaticRedirections || location.empty() || location == R.Address)
    FinalFailure();
  // RFC 9110 10.2.2: a relative reference names a resource relative to the
  // target of the request (RFC 3986 5), whose fragment it keeps when it
  // has none of its own.
  std::string next = TQsHttpParser::ResolveReference(R.AddressBase(), location);
  if (next.find('#') == std::string::npos) next += R.Fragment;
  if (!IsHttpTarget(next)) FinalFailure();
  const std::string previousOrigin = R.AddressOrigin();
  R.Address = next;
  if (!Response->Cookies.empty()) R.Cookies = Response->Cookies;
  if (R.Method == rmCONNECT) R.Method = rmGET;
  if (status == 303 && R.Method != rmHEAD) DropRequestContent();
  R.ParseAddress(false);
  if (R.AddressOrigin() != previousOrigin) {
    // Credentials do not follow a redirect to another origin.
    R.BasicChallenged = false;
    if (R.DigestAnswered) {
      R.Headers->Remove("Authorization");
      R.DigestAnswered = false;
    }
  }
  return dRetry;
}

void TQsHttpExecution::DropRequestContent() {
  R.Method = rmGET;
  R.ContentLength = -1;
  R.SendChunked = false;
  R.TransferEncoding.clear();
  R.Expect = TQsHttpParser::SetToken(R.Expect, "100-continue", "");
  // RFC 9110 15.4: the fields that described the content go with it.
  for (const char* name : {"Content-Encoding", "Content-Language", "Content-Location", "Content-Range", "Digest",
                           "Last-Modified"})
    while (R.Headers->IndexOf(name) >= 0) R.Headers->Remove(name);
}

bool TQsHttpExecution::ResponseHasBody() {
  if (Response->ContentLength > 0) return true;
  std::string encoding;
  return Response->Headers->TryGetValue("Transfer-Encoding", encoding) &&
         TQsHttpParser::ContainsToken("chunked", encoding);
}

TQsHttpExecution::TDecision TQsHttpExecution::Fail(int status) {
  if (R.Method != rmHEAD && ResponseHasBody() && !Response->HasUndecodableCoding()) ErrorBody = Response->ReadAsString();
  if (status == 401) {
    const bool ownOrigin = R.AddressOrigin() == R.CredentialOrigin;
    if (!AuthenticationTried) {
      AuthenticationTried = true;
      if (ownOrigin && R.BuildAuthorization(Response->AuthenticateHeader)) {
        R.DigestAnswered = true;
        return dRetry;
      }
      const TQsNetworkCredential& c = R.Credentials;
      if (ownOrigin && ChallengeScheme(Response->AuthenticateHeader) == "basic" && c.AuthenticationType == watBasic &&
          !c.UserName.empty() && !c.Password.empty() && !R.BasicChallenged) {
        R.BasicChallenged = true;
        return dRetry;
      }
    }
    if (R.OnAuthenticationNeeded) {
      R.OnAuthenticationNeeded(&R);
      // The handler may have fixed the credentials: a Digest answer made
      // with the old ones would only be refused again, so the challenge is
      // answered anew.
      if (ownOrigin && R.DigestAnswered) R.BuildAuthorization(Response->AuthenticateHeader);
      return dRetry;
    }
  }
  throw HttpException(status, Response->StatusDescription, ErrorBody);
}

void TQsHttpExecution::FinalFailure() { throw HttpException(Response->StatusCode, Response->StatusDescription); }

void TQsHttpExecution::Sleep(int ms) {
  if (Token) Token->Wait(static_cast<std::uint32_t>(ms));
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TQsHttpExecution::DropConnection() {
  R.ReleaseConnection(true);
  Response->SetConnection(nullptr);
  Tunnel = nullptr;
}

std::unique_ptr<TQsHttpWebResponse> TQsHttpExecution::HandleFailure(const Exception* error) {
  try {
    Fire(R.OnConnected, &R);
  } catch (...) {
    // the original failure is reported
  }
  R.LastStatusCode = Response->StatusCode;
  R.LastStatusText = Response->StatusDescription;
  if (R.LastStatusText.empty() && error) R.LastStatusText = error->Message;
  if (error && R.AllowedStatusCodes.count(TQsHttpStatusCodeOf(R.LastStatusCode)) != 0) {
    Response->ResponseUri = R.Address;
    return std::move(Response);
  }
  DropConnection();
  Response.reset();
  // Cancellation is reported as such, also while waiting to reconnect.
  if (error && dynamic_cast<const OperationCanceledException*>(error)) throw;
  if (error && !SocketFailure && R.LastStatusCode != 0 && R.LastStatusCode != 200)
    throw HttpException(R.LastStatusCode, R.LastStatusText, ErrorBody);
  throw;
}
