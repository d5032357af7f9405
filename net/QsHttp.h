// The HTTP/1.x client: request methods, status codes, header collections,
// HttpException, the request (its properties, body buffer and request
// text), the response reader and the execution of a request (connection
// choice, proxy tunnel, redirects, reconnects, authentication).
//
// The module is split by class: QsHttp.cpp holds the vocabulary types and
// header collections, QsHttpRequest.cpp the request object and its text,
// QsHttpExecute.cpp GetResponse, QsHttpDigest.cpp the Digest computation
// and QsHttpDigestRequest.cpp the request's answer built on it,
// QsHttpResponse.cpp the response reader and QsHttpDownload.cpp
// QsHttp::Download.
//
// Guarantees:
// - No header line carries a CR or LF that a caller or a server put into a
//   value: such values are refused before anything is written.
// - Credentials go only where they were asked for: Basic credentials only
//   after the server (or the proxy) challenged for them, never to another
//   host or from https to http after a redirect; a 305 never changes the
//   proxy.
// - A connection goes back to its pool only at the start of the next
//   response: a body that was not read to its end is drained, and one whose
//   end is the connection's close ends the connection instead.
// - Bodies are buffered with geometric growth; bytes from the network reach
//   parsers that refuse malformed input with HttpException.
//
// A request is used by one thread at a time; only the connection pools are
// shared between requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/QsCLRExceptions.h"
#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "base/QsTypes.h"
#include "net/QsSSLEngine.h"
#include "net/QsSecureConnection.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "rtl/Stream.h"

// ---- Vocabulary ----

enum TQsRequestMethod { rmGET, rmHEAD, rmOPTIONS, rmPOST, rmPUT, rmDELETE, rmTRACE, rmCONNECT, rmPATCH };

namespace QsHttp {
// "GET", "HEAD", ... as the request line carries it.
const char* RequestMethodName(TQsRequestMethod method);
// OPTIONS, POST, PUT, DELETE, TRACE and PATCH carry a request body.
bool IsContentBodyMethod(TQsRequestMethod method);
}  // namespace QsHttp

// In declaration order; each but scUnknown has a numeric code
// (TQsHttpStatusCodeValue).
enum TQsHttpStatusCode {
  scAccepted, scAlreadyReported, scBadGateway, scBadRequest, scConflict, scContinue, scCreated, scEarlyHints,
  scExpectationFailed, scFailedDependency, scForbidden, scFound, scGatewayTimeout, scGone,
  scHttpVersionNotSupported, scIMUsed, scInsufficientStorage, scInternalServerError, scLengthRequired, scLocked,
  scLoopDetected, scMethodNotAllowed, scMisdirectedRequest, scMovedPermanently, scMultipleChoices, scMultiStatus,
  scNetworkAuthenticationRequired, scNoContent, scNonAuthoritativeInformation, scNotAcceptable, scNotExtended,
  scNotFound, scNotImplemented, scNotModified, scOK, scPartialContent, scPaymentRequired, scPermanentRedirect,
  scPreconditionFailed, scPreconditionRequired, scProcessing, scProxyAuthenticationRequired, scRedirect,
  scRedirectKeepVerb, scRedirectMethod, scRequestedRangeNotSatisfiable, scRequestEntityTooLarge,
  scRequestHeaderFieldsTooLarge, scRequestTimeout, scRequestUriTooLong, scResetContent, scSeeOther,
  scServiceUnavailable, scSwitchingProtocols, scTemporaryRedirect, scTooManyRequests, scUnauthorized,
  scUnavailableForLegalReasons, scUnprocessableEntity, scUnsupportedMediaType, scUnused, scUpgradeRequired,
  scUseProxy, scVariantAlsoNegotiates, scUnknown
};
using TQsHttpStatusCodes = std::set<TQsHttpStatusCode>;

// The numeric code of a value (0 for scUnknown).
int TQsHttpStatusCodeValue(TQsHttpStatusCode status);
// The first value in declaration order whose code is code; scUnknown when
// none (302 gives scFound, 303 scRedirectMethod, 307 scRedirectKeepVerb).
TQsHttpStatusCode TQsHttpStatusCodeOf(int code);

enum TQsRequestCacheLevel { clDefault, clNoCacheNoStore, clReload };

class TQsRequestCachePolicy : public TQsPersistent {
 public:
  explicit TQsRequestCachePolicy(TQsRequestCacheLevel level = clDefault) : Level(level) {}
  std::unique_ptr<TQsPersistent> Clone() const override { return std::make_unique<TQsRequestCachePolicy>(*this); }
  void Assign(const TQsPersistent* source) override;
  TQsRequestCacheLevel Level;
};

// Sender is the request or the response.
using TQsBeforeSendDataEvent = std::function<void(TObject* sender, std::int64_t offset, std::int64_t count,
                                                  bool& cancel)>;
// Supplies the next piece of a chunked body; count 0 ends the body. The
// bytes stay valid until the next call.
using TQsOnGetNextChunkDataEvent = std::function<void(TObject* sender, const std::uint8_t*& buffer, int& count)>;
// Decides alone whether a header pair may be added (raise to refuse).
using TQsOnCheckNewStrValueEvent = std::function<void(const std::string& key, const std::string& value)>;
using TQsReadProgressEvent = std::function<void(TObject* sender, std::int64_t contentLength,
                                                std::int64_t bytesRead, bool& cancel)>;

// Name/value pairs looked up ASCII case-insensitively, in insertion order.
class TQsWebHeaderCollection : public TStrValueStringList {
 public:
  // Every pair as "Name: value" CR LF, in list order.
  virtual std::string GetText() const;
  // Each pair as Name + separator + value + CR LF (GetTextWith("=") read
  // back by SetText restores the same pairs).
  std::string GetTextWith(const std::string& separator) const;
  // Clears, then reads "Name=value" lines (a line without '=' is a name
  // with an empty value).
  void SetText(const std::string& text);

  TQsOnCheckNewStrValueEvent OnCheckNewValue;
};

class TQsHttpWebRequest;
class TQsHttpWebResponse;

// The custom headers of a request. Without OnCheckNewValue, the 19 names
// that request properties own ("Accept", "Cache-Control", "Connection",
// "Content-Length", "Content-Type", "Cookie", "Date", "Expect", "From",
// "Host", "If-Modified-Since", "Port", "Pragma", "Proxy-Connection",
// "Range", "Referer", "Transfer-Encoding", "Upgrade", "User-Agent") are
// refused with Exception "The '%s' header must be modified using the
// appropriate property or method"; a name or value holding CR or LF is
// always refused (ArgumentException).
class TQsWebRequestHeaderCollection : public TQsWebHeaderCollection {
 public:
  // blockText gives the request's whole header block (the request passes
  // its HeaderBlock); without it GetText is the base text.
  explicit TQsWebRequestHeaderCollection(std::function<std::string()> blockText = nullptr)
      : BlockText(std::move(blockText)) {}
  std::string GetText() const override;

 protected:
  void CheckItem(const std::string& name, const std::string& value) override;

 private:
  std::function<std::string()> BlockText;
};

// The header fields of a response, as read (no check on insertion).
class TQsWebResponseHeaderCollection : public TQsWebHeaderCollection {};

// The HTTP client's error: StatusCode 0 when there is none; ResponseBody
// the body text of a failed response ('' when not read).
class HttpException : public Exception {
 public:
  explicit HttpException(const std::string& message) : Exception(message) {}
  HttpException(int code, const std::string& message) : Exception(message), StatusCode(code) {}
  HttpException(TQsHttpStatusCode status, const std::string& message)
      : Exception(message), StatusCode(TQsHttpStatusCodeValue(status)) {}
  HttpException(int code, const std::string& message, std::string body)
      : Exception(message), StatusCode(code), ResponseBody(std::move(body)) {}
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<HttpException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
  TQsHttpStatusCode GetStatus() const { return TQsHttpStatusCodeOf(StatusCode); }

  int StatusCode = 0;
  std::string ResponseBody;
};

// ---- Request ----

enum TQsDigestAlgorithm { daMD5, daSHA256, daSHA512_256 };

class TQsHttpWebRequest : public TObject {
 public:
  // The defaults: GET, HTTP/1.1, KeepAlive, ReadWriteTimeout 15 s, no
  // proxy (port 8080), 50 redirections, 10 reconnections, SendBlockSize
  // 16384, TLS options from the registered engine (none without one).
  TQsHttpWebRequest();
  // The same, then RequestUri and Address := url trimmed.
  explicit TQsHttpWebRequest(const std::string& url);
  // Releases the connection reference.
  ~TQsHttpWebRequest() override;
  TQsHttpWebRequest(const TQsHttpWebRequest&) = delete;
  TQsHttpWebRequest& operator=(const TQsHttpWebRequest&) = delete;

  // ---- Properties. Every setter raises HttpException "The operation is
  // not allowed when the request is executed" between GetResponse and
  // Reset; a text holding CR or LF is refused with ArgumentException. ----
  const std::string& GetAccept() const { return Accept; }
  void SetAccept(const std::string& value);
  const TQsRequestCachePolicy& GetCachePolicy() const { return CachePolicy; }
  void SetCachePolicy(const TQsRequestCachePolicy& value);
  const std::string& GetConnection() const { return ConnectionHeader; }
  void SetConnection(const std::string& value);
  const std::string& GetConnectionGroupName() const { return ConnectionGroupName; }
  void SetConnectionGroupName(const std::string& value);
  std::int64_t GetContentLength() const { return ContentLength; }  // -1: not set
  void SetContentLength(std::int64_t value);
  const std::string& GetContentType() const { return ContentType; }
  void SetContentType(const std::string& value);
  // Cookie elements, joined by ';' in the "Cookie" line.
  const std::vector<std::string>& GetCookies() const { return Cookies; }
  void SetCookies(const std::vector<std::string>& value);
  TQsNetworkCredential& GetCredentials() { return Credentials; }
  void SetCredentials(const TQsNetworkCredential& value);
  TDateTime GetDate() const { return Date; }  // 0: none
  void SetDate(TDateTime value);
  const std::string& GetExpect() const { return Expect; }
  void SetExpect(const std::string& value);
  const std::string& GetFrom() const { return From; }
  void SetFrom(const std::string& value);
  // Custom headers; additions go through the collection's checks, and
  // every pair is checked for line breaks again before it is sent. Edits
  // through this reference are not refused while executed (the Digest
  // answer sets "Authorization" here during GetResponse); SetHeaders is.
  TQsWebRequestHeaderCollection& GetHeaders() { return *Headers; }
  void SetHeaders(const TQsWebHeaderCollection& value);
  const std::string& GetHost() const { return Host; }  // '': from the address
  void SetHost(const std::string& value);
  TDateTime GetIfModifiedSince() const { return IfModifiedSince; }
  void SetIfModifiedSince(TDateTime value);
  bool GetKeepAlive() const { return KeepAlive; }
  void SetKeepAlive(bool value);
  TQsRequestMethod GetMethod() const { return Method; }
  void SetMethod(TQsRequestMethod value);
  const TQsVersion& GetProtocolVersion() const { return ProtocolVersion; }
  void SetProtocolVersion(const TQsVersion& value);
  TQsWebProxy& GetProxy() { return Proxy; }
  void SetProxy(const TQsWebProxy& value);
  const std::string& GetRange() const { return Range; }
  void SetRange(const std::string& value);
  int GetReadWriteTimeout() const { return ReadWriteTimeout; }  // seconds
  void SetReadWriteTimeout(int value);
  const std::string& GetReferer() const { return Referer; }
  void SetReferer(const std::string& value);
  const std::string& GetRequestUri() const { return RequestUri; }
  // Trimmed; Address follows it.
  void SetRequestUri(const std::string& value);
  const std::string& GetTransferEncoding() const { return TransferEncoding; }
  // "binary" while SendChunked raises ArgumentException "TransferEncoding
  // can not be 'binary' when SendChunked is set".
  void SetTransferEncoding(const std::string& value);
  const std::string& GetUpgrade() const { return Upgrade; }
  void SetUpgrade(const std::string& value);
  const std::string& GetUserAgent() const { return UserAgent; }
  void SetUserAgent(const std::string& value);
  TIPVersion GetIPVersion() const { return IPVersion; }
  void SetIPVersion(TIPVersion value);
  int GetMaximumAutomaticRedirections() const { return MaximumAutomaticRedirections; }
  void SetMaximumAutomaticRedirections(int value);
  int GetMaximumAutomaticReconnections() const { return MaximumAutomaticReconnections; }
  void SetMaximumAutomaticReconnections(int value);
  bool GetSendChunked() const { return SendChunked; }
  // True while TransferEncoding is "binary" makes it "chunked".
  void SetSendChunked(bool value);
  int GetSendBlockSize() const { return SendBlockSize; }
  void SetSendBlockSize(int value);
  // The TLS settings (null when no TLS engine is registered).
  IQsSSLClientOptions* GetSSLOptions() { return SSLOptions.get(); }
  void SetSSLOptions(const IQsSSLClientOptions& value);
  TStream* GetRequestStream() const { return RequestStream; }
  // Not owned: the source of a chunked body.
  void SetRequestStream(TStream* value);
  const TQsHttpStatusCodes& GetAllowedStatusCodes() const { return AllowedStatusCodes; }
  void SetAllowedStatusCodes(const TQsHttpStatusCodes& value);

  TQsNotifyEvent OnConnected;
  TQsNotifyEvent OnAuthenticationNeeded;
  TQsNotifyEvent BeforeSendRequest;
  TQsNotifyEvent AfterSendRequest;
  TQsNotifyEvent AfterRetrieveHeaders;
  TQsBeforeSendDataEvent BeforeSendData;
  TQsOnGetNextChunkDataEvent OnGetNextChunkData;

  // ---- Life ----
  // Sends the request and answers the response with its status line and
  // header fields read; the caller owns it (freeing it drains the body and
  // returns a pooled connection). token may be null. Connections are pooled
  // with ConnectionGroupName and KeepAlive, except https through an HTTP
  // proxy (TLS starts inside the CONNECT tunnel on a private connection).
  // Failures: HttpException with the status (and the body of a 4xx/5xx)
  // unless AllowedStatusCodes holds it; socket failures of private
  // connections, TLS failures, cancellation and conversion errors as they
  // are.
  std::unique_ptr<TQsHttpWebResponse> GetResponse(TQsCancellationToken* token = nullptr);
  // Releases the connection (closing a private one; a pooled one goes back
  // through its response) and empties the body buffer, so that properties
  // can be set and the request sent again.
  void Reset();
  // Disconnects the current connection (from another thread).
  void Abort();
  // Resumes source's TLS session on this request's next secure
  // connection; source must hold a connection with a session, else
  // HttpException "The operation is not allowed when the request is not
  // executed".
  void CopySession(TQsHttpWebRequest* source);
  bool GetIsSecure();
  TQsHttpStatusCode GetLastStatus() const { return TQsHttpStatusCodeOf(LastStatusCode); }
  int GetLastStatusCode() const { return LastStatusCode; }
  const std::string& GetLastStatusText() const { return LastStatusText; }
  // The address being requested (after redirects).
  const std::string& GetAddress() const { return Address; }

  // ---- Body buffer (writers raise HttpException "You can not write
  // buffered data when SendChunked is set" while SendChunked) ----
  void WriteBuffer(const void* data, int count, int& written);
  void WriteBuffer(const TBytes& bytes, int offset, int count);
  void WriteBuffer(const TBytes& bytes);
  // Replaces the buffer with the stream's bytes from its position on.
  void LoadFromStream(TStream& stream);
  // Appends "name=value" lines as a form body (both parts UrlEncode'd,
  // joined by '&'); ContentType and ContentLength stay.
  void WriteFormData(const std::vector<std::string>& pairs);
  // At most count bytes from the start of the buffer (and at most
  // ContentLength when set).
  void ReadBuffer(void* data, int count, int& read) const;
  TBytes GetBuffer() const;

  // ---- Request text (used by GetResponse; public for the tests) ----
  // Raises HttpException for a request that cannot be sent (body rules).
  void CheckRequest() const;
  // The header block: every line "Name: value" CR LF, in the fixed order.
  std::string HeaderBlock();
  // The request line's target: the address's path, document, params and
  // query with control bytes and spaces percent-encoded; host:port for
  // CONNECT. Never the fragment: it stays with the client (RFC 9110 7.1,
  // RFC 9112 3.2), so a Digest answer's uri never holds one either.
  std::string RequestTarget() const;
  // Connection: with KeepAlive "close" removed and "keep-alive" set;
  // without, the reverse.
  void UpdateConnectionHeader();
  // The default port of a scheme ("http:" 80, "https:" 443, ...; 80 for
  // any other).
  static int DefaultPort(const std::string& protocol);
  // Answers a Digest challenge (the "WWW-Authenticate" value): sets the
  // "Authorization" header and watDigest and answers true, or answers false
  // and changes nothing.
  bool BuildAuthorization(const std::string& challenge);
  // Lower-case hexadecimal digest of text's bytes with the algorithm of the
  // current answer.
  std::string DigestHash(const std::string& text) const;

 private:
  friend class TQsWebRequestHeaderCollection;
  // The attempts of one GetResponse call (net/QsHttpExecute.cpp).
  friend class TQsHttpExecution;

  // Raises while a connection is held.
  void CheckNotExecuted() const;
  // Raises ArgumentException for a value holding CR or LF.
  static void CheckHeaderText(const char* name, const std::string& value);
  // Splits Address into its parts and the numeric target port. strict: a
  // port that is not a number raises EConvertError (else the port is 0);
  // user and password (when given) receive the address's user information.
  void ParseAddress(bool strict, std::string* user = nullptr, std::string* password = nullptr);
  // "scheme://host:port" of Address (the default port filled in), lower
  // case; what credentials are bound to.
  std::string AddressOrigin() const;
  // Address as the base of a relative reference (a redirect's Location):
  // scheme, "//", host and port text, path, parameters and query, without
  // user information or fragment.
  std::string AddressBase() const;
  // Writes the request line, the header block and (for body methods, when
  // withBody) the body to the connection.
  void WriteRequestHeader(TQsCancellationToken* token, bool withBody = true);
  // Writes the body of a body method alone (after "100 Continue").
  void WriteRequestBody(TQsCancellationToken* token);
  // A body method whose Expect names 100-continue: the body waits for the
  // server's interim answer (or a short time without one).
  bool ExpectsContinue() const;
  void WriteBody(TQsCancellationToken* token);
  void SendData(const std::uint8_t* data, int count, TQsCancellationToken* token);
  // The next piece of a chunked body; 0 at its end.
  int GetNextChunk(const std::uint8_t*& data);
  void WriteChunkSize(int size);
  // Drops the connection reference (closing it first when asked).
  void ReleaseConnection(bool close);

  std::string Accept;
  TQsRequestCachePolicy CachePolicy;
  std::string ConnectionHeader;
  std::string ConnectionGroupName;
  std::int64_t ContentLength = -1;
  std::string ContentType;
  std::vector<std::string> Cookies;
  TQsNetworkCredential Credentials;
  TDateTime Date = 0;
  std::string Expect;
  std::string From;
  std::unique_ptr<TQsWebRequestHeaderCollection> Headers;
  std::string Host;
  TDateTime IfModifiedSince = 0;
  bool KeepAlive = true;
  TQsRequestMethod Method = rmGET;
  TQsVersion ProtocolVersion{1, 1};
  TQsWebProxy Proxy;
  std::string Range;
  int ReadWriteTimeout = 15;
  std::string Referer;
  std::string RequestUri;
  std::string TransferEncoding;
  std::string Upgrade;
  std::string UserAgent;
  TIPVersion IPVersion = ivIPv4;
  int MaximumAutomaticRedirections = 50;
  int MaximumAutomaticReconnections = 10;
  bool SendChunked = false;
  int SendBlockSize = 16384;
  std::unique_ptr<IQsSSLClientOptions> SSLOptions;

  TStream* RequestStream = nullptr;  // not owned
  TBytes Body;
  TQsHttpStatusCodes AllowedStatusCodes;
  int LastStatusCode = 0;
  std::string LastStatusText;
  std::int64_t SentCount = 0;
  RefPtr<TQsSecureConnection> Connection;  // while executed
  std::unique_ptr<IQsSSLSessionInfo> SessionToResume;
  // Basic credentials go out only after a Basic challenge for this
  // address's origin (scheme, host, port); a redirect to another origin
  // clears it.
  bool BasicChallenged = false;
  // The origin the credentials belong to: RequestUri's, or that of an
  // address that carried user information. Neither Basic credentials nor a
  // Digest answer go to another origin.
  std::string CredentialOrigin;
  // The "Authorization" header was set by the Digest answer (dropped on a
  // redirect to another origin).
  bool DigestAnswered = false;
  // Connection came from a pool: Reset releases it without closing (the
  // response hands it back).
  bool ConnectionPooled = false;
  std::string Address;
  std::string Protocol, AddressHost, PortText, Path, Document, Params, Query, Fragment;
  int TargetPort = 0;
  TQsRequestMethod SavedMethod = rmGET;
  TQsDigestAlgorithm DigestAlgorithm = daMD5;
};

// ---- Response ----

class TQsHttpWebResponse : public TObject {
 public:
  TQsHttpWebResponse();
  // Drains the body (errors swallowed), then hands the connection back to
  // its pool (or ends it when its body could not be drained or the server
  // closes it) and releases it.
  ~TQsHttpWebResponse() override;
  TQsHttpWebResponse(const TQsHttpWebResponse&) = delete;
  TQsHttpWebResponse& operator=(const TQsHttpWebResponse&) = delete;

  // Reads the status line and the header fields of the final answer from
  // the connection, passing over interim ones (1xx; 101 only when no
  // upgrade was offered). HttpException "Unknown protocol" for a line that
  // is not HTTP/x.y (also a reply without any status line, HTTP/0.9),
  // "Protocol error: HTTP/2.0 is not supported" for a major version other
  // than 1, "Protocol error: message is invalid" for a status that is not
  // three digits from 100 to 599 (the reason phrase may be missing) or a
  // line holding NUL, CR or LF, "Protocol error: message length is
  // invalid" for a bad or conflicting Content-Length, "Protocol error: the
  // connection was closed inside the header"; SocketException "The server
  // closed the connection without an answer" when nothing came. Then no
  // status or field of that answer is kept.
  void ReadHeader(TQsCancellationToken* token = nullptr);
  // One answer's head, interim or final (as ReadHeader otherwise).
  void ReadHead(TQsCancellationToken* token = nullptr);
  // The head read is an interim answer (1xx; 101 only when no upgrade was
  // offered).
  bool IsInterim() const;
  // The request offered an upgrade (an Upgrade field): a 101 is its final
  // answer; otherwise a 101 is passed over like any unexpected 1xx.
  void SetUpgradeOffered(bool value) { UpgradeOffered = value; }
  // The request's TE field: transfer codings other than chunked that the
  // caller decodes itself, so that content under them is delivered.
  void SetAcceptedTransferCodings(const std::string& te);
  // The body is under a transfer coding that was not asked for: Read
  // refuses it (draining still works).
  bool HasUndecodableCoding() const { return !UndecodableCoding.empty(); }
  // The request's body was not sent (a final answer came before it): the
  // connection is not kept. Cleared by SetConnection.
  void SetRequestBodyUnsent() { RequestBodyUnsent = true; }
  // The first field of that name; Exception "\"%s\" header field is not
  // found" when there is none.
  std::string GetHeader(const std::string& name) const;
  std::string GetContentEncoding() const;
  std::string GetContentType() const;
  std::string GetServer() const;
  // "Last-Modified" as written (no zone adjustment); 0 when absent or bad.
  TDateTime GetLastModified() const;
  TQsHttpStatusCode GetStatus() const { return TQsHttpStatusCodeOf(StatusCode); }
  bool GetIsSecure();

  // Up to count body bytes; 0 at the end of the body (for a body delimited
  // by the connection, the server's orderly close). A chunked body is read
  // one chunk at a time. HttpException for a body cut short or malformed,
  // or under a transfer coding that was not asked for; the connection's
  // error for a failed read.
  int Read(std::uint8_t* buffer, int count);
  int Read(TBytes& buffer, int offset, int count);
  // The rest of the body. Room for a body of known length is reserved at
  // once, and only the bytes written are ever touched (the result's
  // capacity may exceed its size).
  std::string ReadAsString();
  TBytes ReadAsBytes();
  std::int64_t ReadToStream(TStream& stream);
  // Whether more body bytes can be read (timeoutMs for a body of unknown
  // length).
  bool HasData(int timeoutMs);
  // Disconnects the connection.
  void Abort();
  // Reads and discards the rest of the body.
  void SkipBody();

  // The answer carries no body whatever its header says (a HEAD request,
  // 1xx, 204, 304); set by the request before ReadHeader.
  void SetNoBody(bool value) { NoBody = value; }
  TQsSecureConnection* GetConnection() const { return Connection.Get(); }
  // Takes a reference to connection (null: none), releasing an earlier one.
  void SetConnection(TQsSecureConnection* connection);

  std::vector<std::string> Cookies;
  std::unique_ptr<TQsWebResponseHeaderCollection> Headers;
  TQsVersion ProtocolVersion;
  std::string Location;
  std::string AuthenticateHeader;
  int StatusCode = 0;
  std::string StatusDescription;
  std::string ResponseUri;
  int RetryAfter = 0;
  std::int64_t ContentLength = -1;  // chunked: the sizes announced so far
  TQsReadProgressEvent OnReadProgress;

 private:
  // The status line: version, code and reason (HttpException "Unknown
  // protocol", EConvertError "Invalid version format").
  void ParseStatusLine(const std::string& line);
  // One line from the connection; false when the server closed the
  // connection in order before its end (line: what came); a failed read
  // raises the connection's error.
  bool ReadLine(std::string& line, TQsCancellationToken* token);
  // Field lines up to an empty one into Headers (HttpException "Protocol
  // error: message is invalid" past the section's bounds or for a line
  // holding NUL, CR or LF; cutMessage when the connection ends first).
  void ReadFieldSection(TQsCancellationToken* token, const char* cutMessage);
  // Cookies, Location, the challenge, Retry-After and the body's framing
  // from the header fields.
  void TakeHeaderFields();
  // NoBody, or a status whose answer never has a body (1xx, 204, 304).
  bool HasNoBody() const;
  // The header was read and the body to its end, without a framing error.
  bool BodyComplete() const;
  // The server keeps the connection open after this answer.
  bool KeepsConnection() const;
  // Body bytes within the known length (any for a close-delimited body);
  // buffer null skips them.
  int ReadRaw(std::uint8_t* buffer, int count);
  // Read by the body's framing; content false skips the check of the
  // transfer codings (draining).
  int ReadBody(std::uint8_t* buffer, int count, bool content);
  // ReadAsString and ReadAsBytes.
  template <class TContainer>
  TContainer ReadWhole();
  int ReadPlain(std::uint8_t* buffer, int count);
  // Never crosses a chunk's end.
  int ReadChunked(std::uint8_t* buffer, int count);
  // Reads the next chunk-size line; false at the last chunk (trailer read).
  bool ReadChunkSize();
  // The CR LF after a chunk's data.
  void ReadChunkEnd();
  void ReadTrailer();
  void DoReadProgress();

  std::int64_t BytesRead = 0;
  bool Chunked = false;
  bool NoBody = false;
  bool HeaderRead = false;  // ReadHeader completed
  bool Broken = false;      // the body's framing was lost (bad chunk, short body, read failure)
  bool RequestBodyUnsent = false;  // see SetRequestBodyUnsent
  bool UpgradeOffered = false;
  std::vector<std::string> AcceptedCodings;  // lower case
  std::string UndecodableCoding;             // the first coding of the body not asked for ('' when none)
  RefPtr<TQsSecureConnection> Connection;
};

namespace QsHttpDigest {

// Gives the client nonce of one answer; algorithm is the answer's.
using TClientNonceSource = std::function<std::string(TQsDigestAlgorithm algorithm)>;

// Lower-case hexadecimal digest of text's bytes with algorithm (32 digits
// for MD5, 64 for the others).
std::string Hash(TQsDigestAlgorithm algorithm, const std::string& text);
// The hash of the hexadecimal text of 16 bytes from the operating system's
// random source.
std::string RandomClientNonce(TQsDigestAlgorithm algorithm);

// Answers a Digest challenge (a "WWW-Authenticate" value) for method and
// uri (the request target as written in the request line) with qop "auth"
// and MD5, SHA-256 or SHA-512-256 (user-name hashing when asked): true with
// header (the "Authorization" value) and algorithm set, or false with both
// unchanged for a challenge it cannot answer (another scheme, no "auth"
// first in qop, another algorithm, a line break in a value). The answer's
// fields: username, realm, uri, nonce, qop, nc, cnonce, response, opaque,
// then algorithm (when the challenge named one) and userhash (when used).
// clientNonce is asked once per answer.
bool Answer(const std::string& challenge, const std::string& userName, const std::string& password,
            const std::string& method, const std::string& uri, const TClientNonceSource& clientNonce,
            std::string& header, TQsDigestAlgorithm& algorithm);

}  // namespace QsHttpDigest

namespace QsHttp {

// A GET of url into body through a private connection (proxy may be
// null), following redirects; HttpException for a status other than 2xx.
// The revocation-list download of the certificate checks uses it.
void Download(const std::string& url, TStream& body, const TQsWebProxy* proxy, int timeoutSeconds);

}  // namespace QsHttp
