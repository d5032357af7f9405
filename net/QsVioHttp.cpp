// The HTTP tunnel transport: every transport operation is one HTTP request
// to a script on a web server that holds the real TCP connection.
//
// Threads: the caller's; during Connect one connector thread that sends the
// connect request (the caller polls with test requests meanwhile); while the
// tunnel is open one keep-alive timer thread. The timer thread touches only
// StoredError (under ErrorLock), the Closed flag and its own activity stamp;
// every other member belongs to the caller. No exception leaves a thread.
#include "net/QsVioHttp.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include "crypto/QsRNG.h"
#include "net/QsHttpParser.h"

namespace {

// The one-letter actions, by index.
constexpr char kActions[] = "xrwslct";
enum { aClose = 0, aRead = 1, aWrite = 2, aWait = 3, aKeepAlive = 4, aConnect = 5, aTest = 6 };

constexpr int kMaxPostSize = 0x200000;  // 2 MiB per write request
constexpr int kWaitRequestTimeout = 15;
constexpr int kConnectAttempts = 3;
constexpr int kPollPauseMs = 50;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Seconds to milliseconds, capped at 0x7FFFFFFF.
int SecondsToMs(int seconds) { return seconds >= 2147484 ? 0x7FFFFFFF : seconds * 1000; }

// A uniform number in [0, 999999] from the operating system's generator
// (draws above the largest multiple of 10^6 are thrown away).
std::uint32_t RandomBelowMillion() {
  constexpr std::uint32_t kLimit = 4294000000u;  // 4294 * 10^6
  for (;;) {
    std::uint32_t value = 0;
    QsRNG::OSRandomBytes(&value, sizeof value);
    if (value < kLimit) return value % 1000000u;
  }
}

// A whole decimal integer with nothing else; false otherwise.
bool ParseInteger(const std::string& text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long long result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  if (text[0] == '-') result = -result;
  if (result < INT_MIN || result > INT_MAX) return false;
  value = static_cast<int>(result);
  return true;
}

// Reads until count bytes came or the body ends; answers the bytes read.
int ReadBody(TQsHttpWebResponse& response, std::uint8_t* buffer, int count) {
  int total = 0;
  while (total < count) {
    const int n = response.Read(buffer + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace

// ---- Threads ----

// Calls the callback whenever the tunnel has been idle for the interval.
// Invariant: LastActivity is only ever moved forward by Touch.
class TTimerThread : public TVioThread {
 public:
  TTimerThread(int intervalMs, std::function<void()> callback)
      : Interval(std::max(1, intervalMs)), Callback(std::move(callback)) {
    Touch();
  }
  ~TTimerThread() override { Stop(); }

  // Asks the thread to end and wakes it; waits for it unless called on it.
  void Stop() {
    Terminate();
    Event.SetEvent();
    WaitFor();
  }
  void Touch() { LastActivity = NowMs(); }

 protected:
  void Execute() override {
    const int step = std::max(1, Interval / 10);
    while (!Terminated()) {
      while (!Terminated() && NowMs() - LastActivity + step < Interval) Event.WaitFor(static_cast<std::uint32_t>(step));
      if (Terminated()) break;
      try {
        Callback();
      } catch (...) {
        // The callback keeps its own failures.
      }
      Touch();
    }
  }

 private:
  const int Interval;
  std::function<void()> Callback;
  std::atomic<std::int64_t> LastActivity{0};
  TEvent Event{true, false};
};

// Runs the work once on its own thread. Its destructor runs the completion
// once when the work is still going on (it must make the work end, e.g. by
// aborting its connection) and then waits for the thread.
class THttpConnector : public TVioThread {
 public:
  THttpConnector(std::function<void()> work, std::function<void()> completion)
      : Work(std::move(work)), Completion(std::move(completion)) {}
  ~THttpConnector() override {
    if (!IsFinished()) {
      try {
        Completion();
      } catch (...) {
      }
    }
    WaitFor();
  }
  // The text of the work's failure ('' when it did not fail); valid once
  // finished.
  const std::string& GetErrorText() const { return ErrorText; }

 protected:
  void Execute() override {
    try {
      Work();
    } catch (const std::exception& e) {
      ErrorText = e.what();
    } catch (...) {
      ErrorText = "Unknown error";
    }
  }

 private:
  std::function<void()> Work;
  std::function<void()> Completion;
  std::string ErrorText;
};

// ---- TJWVioHttp ----

TJWVioHttp::TJWVioHttp(const THttpOptions& httpOptions, const TProxyOptions* proxyOptions, const std::string& host,
                       int port, TIPVersion ipVersion)
    : IPVersion(ipVersion) {
  HttpOptions.SetProxyOptions(&ProxyOptions);
  HttpOptions.Assign(httpOptions);
  if (proxyOptions) ProxyOptions.Assign(*proxyOptions);

  ConnectionId = std::to_string(RandomBelowMillion()) + "_" + std::to_string(RandomBelowMillion());

  Url = TQsHttpParser::Trim(HttpOptions.Url);
  const bool isScript = Url.size() >= 4 && Url.compare(Url.size() - 4, 4, ".php") == 0;
  if (Url.empty() || (Url.back() != '/' && !isScript)) Url += '/';

  const std::string target =
      "&s=" + TQsHttpParser::UrlEncode(host) + "&p=" + std::to_string(port) + "&id=" + ConnectionId;
  ConnectUrl = Url + "?a=c" + target;
  TestUrl = Url + "?a=t" + target;

  ConnectRequest = CreateRequest(ConnectUrl, aConnect);
  ConnectRequest->OnConnected = [this](void*) { ConnectEvent.SetEvent(); };
}

TJWVioHttp::~TJWVioHttp() {
  try {
    Close();
  } catch (...) {
  }
  Timer.reset();
  PendingResponse.reset();
  ConnectRequest.reset();
}

std::unique_ptr<TQsHttpWebRequest> TJWVioHttp::CreateRequest(const std::string& address, int action) {
  std::string full = address;
  if (action != aConnect && action != aTest) full += std::string("?a=") + kActions[action];
  full += "&port=" + std::to_string(ScriptPort.load());

  auto request = std::make_unique<TQsHttpWebRequest>(full);
  request->SetIPVersion(IPVersion);
  request->SetReadWriteTimeout(ReceiveTimeout);
  request->SetContentType("application/octet-stream");
  request->SetCachePolicy(TQsRequestCachePolicy(clNoCacheNoStore));
  TQsNetworkCredential credentials;
  credentials.UserName = HttpOptions.Username;
  credentials.Password = HttpOptions.Password;
  request->SetCredentials(credentials);
  TQsWebProxy proxy;
  proxy.Address = ProxyOptions.Hostname;
  proxy.Port = ProxyOptions.Port;
  proxy.SocksVersion = ProxyOptions.SocksVersion;
  TQsNetworkCredential proxyCredentials;
  proxyCredentials.UserName = ProxyOptions.Username;
  proxyCredentials.Password = ProxyOptions.Password;
  proxy.SetCredentials(proxyCredentials);
  request->SetProxy(proxy);
  if (IQsSSLClientOptions* ssl = request->GetSSLOptions())
    ssl->SetTrustServerCertificate(HttpOptions.TrustServerCertificate);
  return request;
}

void TJWVioHttp::CheckScriptResponse(TQsHttpWebResponse& response) {
  try {
    std::uint8_t flag[3];
    if (ReadBody(response, flag, 3) < 3)
      throw HttpException("Invalid script response. Failed to read success flag");
    const std::string text(reinterpret_cast<const char*>(flag), 3);
    if (text == "OK:") return;
    std::string message = text == "ER:" ? std::string() : "HTTP script unknown error: " + text;
    std::uint8_t rest[1024];
    const int n = ReadBody(response, rest, sizeof rest);
    message.append(reinterpret_cast<const char*>(rest), static_cast<std::size_t>(n));
    throw HttpException(message.empty() ? "HTTP script reported error" : message);
  } catch (...) {
    // An open tunnel ends with a script failure; while connecting nothing
    // is open yet (a test request fails until the script has connected).
    if (!Closed) {
      try {
        Close();
      } catch (...) {
      }
    }
    throw;
  }
}

std::unique_ptr<TQsHttpWebResponse> TJWVioHttp::SendGetRequest(const std::string& address, int action,
                                                               bool checkError, int timeoutSeconds) {
  if (checkError) CheckError();
  auto request = CreateRequest(address, action);
  if (timeoutSeconds >= 0) request->SetReadWriteTimeout(timeoutSeconds);
  request->SetMethod(rmGET);
  std::unique_ptr<TQsHttpWebResponse> response = request->GetResponse();
  CheckScriptResponse(*response);
  return response;
}

void TJWVioHttp::SendConnectRequest() {
  try {
    if (ConnectionTimeout > 0) ConnectRequest->SetReadWriteTimeout(ConnectionTimeout);
    else if (ConnectRequest->GetReadWriteTimeout() == 0) ConnectRequest->SetReadWriteTimeout(30);
    ConnectRequest->SetMethod(rmGET);
    ConnectRequest->GetResponse().reset();
  } catch (...) {
    ConnectRequest->Reset();
    throw;
  }
  ConnectRequest->Reset();
}

void TJWVioHttp::ParseTestResponse(TQsHttpWebResponse& response) {
  std::uint8_t buffer[64];
  const int n = ReadBody(response, buffer, sizeof buffer);
  const HttpException invalid("Invalid HTTP script response on connection");
  if (n < 4) throw invalid;
  const std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) throw invalid;
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) throw invalid;
  int port = 0, limit = 0;
  if (!ParseInteger(TQsHttpParser::Trim(text.substr(0, first)), port) ||
      !ParseInteger(TQsHttpParser::Trim(text.substr(first + 1, second - first - 1)), limit))
    throw invalid;
  ScriptPort = port;
  const int expected = ReceiveTimeout < 1 ? 7 : ReceiveTimeout;
  int seconds = 2LL * expected < limit ? limit - expected : limit / 2;
  seconds = std::max(1, seconds);
  KeepAliveInterval = SecondsToMs(seconds);
}

void TJWVioHttp::Connect() {
  if (!Closed) Close();  // a tunnel still open is ended first
  TryConnect();
  ClearLastError();
  // A timer left by a tunnel that its own timer thread closed goes now.
  Timer.reset();
  PendingResponse.reset();
  {
    std::lock_guard<TCriticalSection> guard(ErrorLock);
    StoredError.reset();
  }
  ScriptPort = 0;
  try {
    ConnectRequest->SetIPVersion(IPVersion);
    const int limit = ConnectionTimeout <= 0 ? 0 : SecondsToMs(ConnectionTimeout);
    const std::int64_t start = NowMs();
    auto expired = [&] { return limit > 0 && NowMs() - start >= limit; };
    bool connected = false;
    for (int attempt = 0; attempt < kConnectAttempts && !connected && !expired(); ++attempt) {
      ConnectEvent.ResetEvent();
      auto connector = std::make_unique<THttpConnector>([this] { SendConnectRequest(); },
                                                        [this] { ConnectRequest->Abort(); });
      connector->StartThread();
      // Until the connect request reached the web server (or gave up).
      while (!ConnectEvent.IsSet() && !connector->IsFinished() && !expired())
        ConnectEvent.WaitFor(kPollPauseMs / 2);
      while (!expired()) {
        // Taken before the test: a connect request that came back while the
        // test was under way still gets one test after it.
        const bool finished = connector->IsFinished();
        if (ConnectEvent.IsSet()) {
          try {
            int seconds = std::max(1, ConnectionTimeout);
            if (limit > 0) seconds = std::min(seconds, static_cast<int>((limit - (NowMs() - start) + 999) / 1000));
            auto response = SendGetRequest(TestUrl, aTest, true, std::max(1, seconds));
            ParseTestResponse(*response);
            connected = true;
            break;
          } catch (const std::exception&) {
            // Not connected yet: poll again.
          }
        }
        if (finished) {
          std::string failure;
          if (ConnectRequest->GetLastStatus() != scOK) {
            failure = ConnectRequest->GetLastStatusText();
            if (failure.empty()) failure = connector->GetErrorText();
          }
          SetLastError(failure, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseMs));
      }
      connector.reset();  // aborts the connect request and waits for it
    }
    if (!connected) {
      const std::string failure = GetLastError();
      throw HttpException("Cannot establish HTTP connection" + (failure.empty() ? std::string() : ": " + failure));
    }
  } catch (const SocketException& e) {
    SetLastError(e.Message, e.ErrorCode);
    throw;
  } catch (const std::exception& e) {
    SetLastError(MessageOf(e), 0);
    throw;
  }
  Closed = false;
  Timer = std::make_unique<TTimerThread>(KeepAliveInterval, [this] { KeepAliveTick(); });
  Timer->StartThread();
  TouchTimer();
}

bool TJWVioHttp::GetConnected() { return !Closed; }

void TJWVioHttp::Close() {
  if (Closed) {
    TJWVio::Close();
    return;
  }
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    if (Closed) {
      // Closed meanwhile on another thread: the base part only.
      TJWVio::Close();
      return;
    }
    Closed = true;
  }
  try {
    SendGetRequest(Url, aClose, false, 1).reset();
  } catch (...) {
    // The tunnel may already be gone.
  }
  TJWVio::Close();
  {
    std::lock_guard<TCriticalSection> guard(ErrorLock);
    StoredError.reset();
  }
  if (Timer && Timer->IsCurrentThread()) {
    // Closed by a keep-alive failure: the timer ends after this call and is
    // freed by the owner (next Connect or the destructor), as is a pending
    // response the caller's thread may be reading.
    Timer->Terminate();
    return;
  }
  Timer.reset();
  PendingResponse.reset();
}

int TJWVioHttp::ReadNoWait(std::uint8_t* buffer, int count) {
  if (Closed || count <= 0) return 0;
  ClearLastError();
  try {
    std::unique_ptr<TQsHttpWebResponse> response = std::move(PendingResponse);
    int n = response ? ReadBody(*response, buffer, count) : 0;
    if (n == 0) {
      // No kept answer, or one whose body ended right after the bytes
      // taken before (HasData cannot always tell): a new read request.
      response = SendGetRequest(Url, aRead, true, -1);
      TouchTimer();
      n = ReadBody(*response, buffer, count);
    }
    if (n == count && response->HasData(SecondsToMs(std::max(1, ReceiveTimeout))))
      PendingResponse = std::move(response);
    return n;
  } catch (const SocketException& e) {
    SetLastError(e.Message, e.ErrorCode);
  } catch (const std::exception& e) {
    SetLastError(MessageOf(e), 0);
  }
  return 0;
}

int TJWVioHttp::WriteNoWait(const std::uint8_t* buffer, int count) {
  if (Closed) return 0;
  int written = 0;
  while (written < count) {
    const int chunk = std::min(kMaxPostSize, count - written);
    ClearLastError();
    try {
      PostData(buffer + written, chunk);
    } catch (const SocketException& e) {
      SetLastError(e.Message, e.ErrorCode);
      break;
    } catch (const std::exception& e) {
      SetLastError(MessageOf(e), 0);
      break;
    }
    written += chunk;
  }
  return written;
}

int TJWVioHttp::Write(const std::uint8_t* buffer, int count) { return WriteNoWait(buffer, count); }

void TJWVioHttp::PostData(const std::uint8_t* buffer, int count) {
  CheckError();
  auto request = CreateRequest(Url, aWrite);
  request->SetMethod(rmPOST);
  request->SetContentLength(count);
  int written = 0;
  request->WriteBuffer(buffer, count, written);
  std::unique_ptr<TQsHttpWebResponse> response = request->GetResponse();
  CheckScriptResponse(*response);
  TouchTimer();
}

bool TJWVioHttp::WaitForData(int timeoutMs) {
  if (PendingResponse) return true;
  if (timeoutMs == 0) return false;
  const std::int64_t start = NowMs();
  while (!Closed && (timeoutMs < 0 || NowMs() - start < timeoutMs)) {
    std::unique_ptr<TQsHttpWebResponse> response;
    try {
      auto request = CreateRequest(Url, aWait);
      request->SetReadWriteTimeout(kWaitRequestTimeout);
      request->SetMethod(rmGET);
      response = request->GetResponse();
    } catch (const std::exception&) {
      // The web server did not answer this time: ask again after a pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseMs));
      continue;
    }
    std::uint8_t flag[3];
    if (ReadBody(*response, flag, 3) < 3)
      throw HttpException("Invalid script response. Failed to read success flag");
    TouchTimer();
    const std::string text(reinterpret_cast<const char*>(flag), 3);
    if (text == "OK:") return true;
    if (text == "ER:") {
      // The script no longer holds the connection: the tunnel is over and
      // the next read reports its end.
      response.reset();
      Close();
      return true;
    }
  }
  return Closed.load();
}

void TJWVioHttp::KeepAliveTick() {
  if (Closed) return;  // whoever closed stops the timer
  std::unique_ptr<Exception> failure;
  try {
    SendGetRequest(Url, aKeepAlive, false, 30).reset();
  } catch (const Exception& e) {
    failure = e.Clone();
  } catch (const std::exception& e) {
    failure = std::make_unique<Exception>(e.what());
  } catch (...) {
    failure = std::make_unique<Exception>("Unknown error");
  }
  if (failure) {
    std::lock_guard<TCriticalSection> guard(ErrorLock);
    StoredError = std::move(failure);
  }
}

void TJWVioHttp::CheckError() {
  std::unique_ptr<Exception> stored;
  {
    std::lock_guard<TCriticalSection> guard(ErrorLock);
    stored = std::move(StoredError);
  }
  if (stored) stored->Raise();
}

void TJWVioHttp::TouchTimer() {
  if (Timer) Timer->Touch();
}

void TJWVioHttp::SetIPVersion(TIPVersion value) {
  if (!Closed) {
    const char* message = "Cannot change TCP/IP version for the active connection";
    SetLastError(message, 0);
    throw SocketException(message, 0);
  }
  IPVersion = value;
}
