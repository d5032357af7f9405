// The HTTP request object: its properties and their rules, the body buffer,
// and the request text (request line, header block, body with a length or
// chunked) written to the request's connection. Executing the request is in
// QsHttpExecute.cpp.
//
// Guarantees:
// - Every setter refuses changes while the request holds a connection, and
//   refuses texts holding CR or LF, so no value can add lines to the header
//   block.
// - The request target keeps the resource as addressed: spaces and other
//   control bytes become %XX, never '+'.
// - Basic credentials are written only after a Basic challenge from the
//   origin the credentials belong to; proxy lines only on the CONNECT that
//   opens a tunnel through the proxy (or a CONNECT the caller sends to it).
// - A chunked body ends with the size line "0" and an empty line; a body of
//   known length is written exactly up to ContentLength.
#include <algorithm>
#include <cstring>

#include "base/QsBase64.h"
#include "base/QsDates.h"
#include "net/QsHttp.h"
#include "net/QsHttpParser.h"
#include "rtl/FormatSettings.h"

namespace {

const char* const SExecuted = "The operation is not allowed when the request is executed";
const char* const SNotExecuted = "The operation is not allowed when the request is not executed";
const char* const SBufferedWhenChunked = "You can not write buffered data when SendChunked is set";
const char* const SStreamNeeded = "RequestStream must be assigned when SendChunked is set";

// A lone CR or a lone LF counts as a break, not just the pair.
bool HasLineBreak(const std::string& value) { return value.find_first_of("\r\n") != std::string::npos; }

// Appends one "name: value" line with its CR LF. The value is not checked here, so it must already
// be free of line breaks; the text setters see to that through CheckHeaderText.
void AddLine(std::string& block, const char* name, const std::string& value) {
  block += name;
  block += ": ";
  block += value;
  block += "\r\n";
}

// Joins the pair with ':' and encodes the bytes as Base64: user "a" with password "b" gives "a:b"
// and so "Basic YTpi".
std::string BasicCredentials(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  const TBytes encoded = TBase64::Encode(TBytes(pair.begin(), pair.end()));
  return "Basic " + std::string(encoded.begin(), encoded.end());
}

}  // namespace

// ---- Construction ----

TQsHttpWebRequest::TQsHttpWebRequest()
    : Headers(std::make_unique<TQsWebRequestHeaderCollection>([this] { return HeaderBlock(); })) {
  // Without a registered engine SSLOptions is not filled here, which is why SetSSLOptions has to
  // cope with an empty one.
  if (IQsSSLEngine* engine = QsSSLEngine::GetSSLEngine()) SSLOptions = engine->CreateOptions();
}

// The default constructor runs to its end first, so the object counts as built and its destructor
// runs even when the check below raises. Trimming comes before the check: a line break at either
// end is dropped, one inside the text raises. An unreadable port does not raise here, it gives
// TargetPort 0.
TQsHttpWebRequest::TQsHttpWebRequest(const std::string& url) : TQsHttpWebRequest() {
  RequestUri = TQsHttpParser::Trim(url);
  CheckHeaderText("RequestUri", RequestUri);
  Address = RequestUri;
  ParseAddress(false);
}

// Only the reference is dropped; the connection is not closed from here, since others may still
// hold it.
TQsHttpWebRequest::~TQsHttpWebRequest() { ReleaseConnection(false); }

// ---- Checks ----

void TQsHttpWebRequest::CheckNotExecuted() const {
  // Holding a connection is what "executed" means in this class; there is no separate flag. Reset
  // makes the setters usable again by giving the connection up.
  if (Connection) throw HttpException(SExecuted);
}

// The name goes into the message, so the caller learns which property was refused.
void TQsHttpWebRequest::CheckHeaderText(const char* name, const std::string& value) {
  if (HasLineBreak(value)) throw ArgumentException(std::string("The value of ") + name + " must not contain CR or LF");
}

// ---- Property setters ----

#define QS_TEXT_SETTER(Property, Field)                            \
  void TQsHttpWebRequest::Set##Property(const std::string& value) { \
    CheckNotExecuted();                                            \
    CheckHeaderText(#Property, value);                             \
    Field = value;                                                 \
  }

// Each setter checks the state first, then the text, and assigns last, so a refused value leaves
// the old one in place. SetConnection stores into ConnectionHeader, because the member Connection
// is the network connection itself; UpdateConnectionHeader later edits that text to agree with
// KeepAlive.
QS_TEXT_SETTER(Accept, Accept)
QS_TEXT_SETTER(Connection, ConnectionHeader)
QS_TEXT_SETTER(ConnectionGroupName, ConnectionGroupName)
QS_TEXT_SETTER(ContentType, ContentType)
QS_TEXT_SETTER(Expect, Expect)
QS_TEXT_SETTER(From, From)
QS_TEXT_SETTER(Host, Host)
QS_TEXT_SETTER(Range, Range)
QS_TEXT_SETTER(Referer, Referer)
QS_TEXT_SETTER(Upgrade, Upgrade)
QS_TEXT_SETTER(UserAgent, UserAgent)

#undef QS_TEXT_SETTER

#define QS_VALUE_SETTER(Property, Type, Field)      \
  void TQsHttpWebRequest::Set##Property(Type value) { \
    CheckNotExecuted();                             \
    Field = value;                                  \
  }

QS_VALUE_SETTER(ContentLength, std::int64_t, ContentLength)
QS_VALUE_SETTER(Date, TDateTime, Date)
QS_VALUE_SETTER(IfModifiedSince, TDateTime, IfModifiedSince)
QS_VALUE_SETTER(Method, TQsRequestMethod, Method)
QS_VALUE_SETTER(IPVersion, TIPVersion, IPVersion)
QS_VALUE_SETTER(MaximumAutomaticRedirections, int, MaximumAutomaticRedirections)
QS_VALUE_SETTER(MaximumAutomaticReconnections, int, MaximumAutomaticReconnections)
QS_VALUE_SETTER(SendBlockSize, int, SendBlockSize)
QS_VALUE_SETTER(RequestStream, TStream*, RequestStream)

#undef QS_VALUE_SETTER

void TQsHttpWebRequest::SetCachePolicy(const TQsRequestCachePolicy& value) {
  CheckNotExecuted();
  CachePolicy.Assign(&value);
}

void TQsHttpWebRequest::SetCookies(const std::vector<std::string>& value) {
  CheckNotExecuted();
  // The whole list is checked before it is assigned, so one bad cookie leaves the previous cookies
  // untouched.
  for (const std::string& cookie : value) CheckHeaderText("Cookies", cookie);
  Cookies = value;
}

void TQsHttpWebRequest::SetCredentials(const TQsNetworkCredential& value) {
  CheckNotExecuted();
  Credentials.Assign(&value);
  // New credentials have not been asked for by any server yet. Until a challenge sets the flag
  // again, HeaderBlock writes no Authorization line for them.
  BasicChallenged = false;
}

void TQsHttpWebRequest::SetHeaders(const TQsWebHeaderCollection& value) {
  CheckNotExecuted();
  Headers->Assign(value);  // each pair goes through the collection's checks
}

void TQsHttpWebRequest::SetKeepAlive(bool value) {
  CheckNotExecuted();
  // An unchanged value leaves the header text as it is for now; HeaderBlock brings it in line with
  // KeepAlive anyway.
  if (value == KeepAlive) return;
  KeepAlive = value;
  UpdateConnectionHeader();
}

void TQsHttpWebRequest::SetProtocolVersion(const TQsVersion& value) {
  CheckNotExecuted();
  ProtocolVersion.Assign(&value);
}

void TQsHttpWebRequest::SetProxy(const TQsWebProxy& value) {
  CheckNotExecuted();
  Proxy.Assign(&value);
}

void TQsHttpWebRequest::SetReadWriteTimeout(int value) {
  CheckNotExecuted();
  if (value == ReadWriteTimeout) return;
  ReadWriteTimeout = value;
}

// The checks come before the first assignment, so a refused URI leaves RequestUri, Address and the
// parsed parts as they were. RequestUri and Address start out equal; the parsed parts are taken
// from Address.
void TQsHttpWebRequest::SetRequestUri(const std::string& value) {
  CheckNotExecuted();
  const std::string uri = TQsHttpParser::Trim(value);
  CheckHeaderText("RequestUri", uri);
  RequestUri = uri;
  Address = uri;
  // A challenge answered for the old address says nothing about the new one.
  BasicChallenged = false;
  ParseAddress(false);
}

void TQsHttpWebRequest::SetTransferEncoding(const std::string& value) {
  CheckNotExecuted();
  CheckHeaderText("TransferEncoding", value);
  // The order of the two setters matters: "binary" is refused once SendChunked is set, whereas
  // SetSendChunked(true) replaces a "binary" set earlier with "chunked".
  if (SendChunked && SameTextAscii(value, "binary"))
    throw ArgumentException("TransferEncoding can not be 'binary' when SendChunked is set");
  TransferEncoding = value;
}

void TQsHttpWebRequest::SetSendChunked(bool value) {
  CheckNotExecuted();
  // Clearing the flag does not touch TransferEncoding. A "chunked" still standing there makes
  // CheckRequest raise.
  SendChunked = value;
  if (value && SameTextAscii(TransferEncoding, "binary")) TransferEncoding = "chunked";
}

void TQsHttpWebRequest::SetSSLOptions(const IQsSSLClientOptions& value) {
  CheckNotExecuted();
  // Existing options are overwritten in place; when there are none, a clone is taken, so the
  // request does not depend on the caller's object.
  if (SSLOptions) SSLOptions->Assign(value);
  else SSLOptions = value.Clone();
}

void TQsHttpWebRequest::SetAllowedStatusCodes(const TQsHttpStatusCodes& value) {
  CheckNotExecuted();
  AllowedStatusCodes = value;
}

// ---- Life ----

void TQsHttpWebRequest::ReleaseConnection(bool close) {
  // The reference moves into a local, so it is dropped on return whether Close was skipped,
  // succeeded or raised.
  RefPtr<TQsSecureConnection> connection = std::move(Connection);
  if (!connection || !close) return;
  try {
    connection->Close();
  } catch (...) {
    // the connection is given up either way
  }
}

void TQsHttpWebRequest::Reset() {
  // A pooled connection goes back to its pool through its response; closing
  // it here would end a connection the pool may already hold idle.
  ReleaseConnection(!ConnectionPooled);
  // Cleared only after the release above, which reads the flag to decide whether to close.
  ConnectionPooled = false;
  // A chunked send from a stream uses Body as its read buffer and leaves bytes in it. CheckRequest
  // refuses a chunked request with a filled Body, so it has to be emptied here.
  Body.clear();
  SentCount = 0;
}

void TQsHttpWebRequest::Abort() {
  // The executing thread drops its reference as soon as the disconnect
  // makes its read fail: this call holds one of its own meanwhile.
  const RefPtr<TQsSecureConnection> connection = Connection;
  if (connection) connection->Disconnect();
}

// Takes the TLS session of another request for later resumption. The source must hold a connection
// that has session information; a null source, one without a connection and one without a session
// all raise the same exception.
void TQsHttpWebRequest::CopySession(TQsHttpWebRequest* source) {
  const IQsSSLSessionInfo* info =
      (source && source->Connection) ? source->Connection->GetSessionInfo() : nullptr;
  if (!info) throw HttpException(SNotExecuted);
  // A clone stays usable after the source gives up its connection.
  SessionToResume = info->Clone();
}

bool TQsHttpWebRequest::GetIsSecure() { return Connection && Connection->GetIsSecure(); }

// The names carry their ':' because ParseURL delivers the protocol that way. Case is ignored, and
// an unlisted protocol gets 80.
int TQsHttpWebRequest::DefaultPort(const std::string& protocol) {
  static const struct {
    const char* Scheme;
    int Port;
  } table[] = {{"http:", 80},    {"https:", 443}, {"ws:", 80},     {"wss:", 443},    {"ftp:", 21},
               {"telnet:", 23},  {"smtp:", 25},   {"whois:", 43},  {"whois++:", 63}, {"gopher:", 70},
               {"pop3:", 110},   {"nntp:", 119},  {"news:", 119},  {"imap2:", 143},  {"irc:", 194},
               {"wais:", 210},   {"imap3:", 220}, {"ldap:", 389}};
  for (const auto& row : table)
    if (SameTextAscii(protocol, row.Scheme)) return row.Port;
  return 80;
}

// Splits Address into the member parts and works out TargetPort. User name and password are cut
// out of the host and handed back only to a caller that passes pointers; they are not kept in the
// members. PortText stays as written, with its ':', or empty when the URL names no port.
void TQsHttpWebRequest::ParseAddress(bool strict, std::string* user, std::string* password) {
  std::string u, p;
  TQsHttpParser::ParseURL(Address, Protocol, u, p, AddressHost, PortText, Path, Document, Params, Query, Fragment);
  if (Protocol.empty()) Protocol = "http:";
  if (user) *user = u;
  if (password) *password = p;
  if (PortText.empty()) {
    TargetPort = DefaultPort(Protocol);
  } else {
    // ":8443" gives "8443" and so TargetPort 8443. A text that is no number goes to StrToInt when
    // strict, and otherwise sets the port to 0.
    const std::string digits = PortText[0] == ':' ? PortText.substr(1) : PortText;
    if (strict) TargetPort = StrToInt(digits);
    else if (!TryStrToInt(digits, TargetPort)) TargetPort = 0;
  }
}

// The form in which origins are compared, here with CredentialOrigin. Case is folded and the
// resolved port is always written out, so an http address without a port and the same one with
// ":80" give the same text.
std::string TQsHttpWebRequest::AddressOrigin() const {
  return LowerCaseStr(Protocol) + "//" + LowerCaseStr(AddressHost) + ":" + IntToStr(TargetPort);
}

// The address without user information and fragment. The port appears just as it was written, so a
// default port that was left out stays out.
std::string TQsHttpWebRequest::AddressBase() const {
  return Protocol + "//" + AddressHost + PortText + Path + Document + Params + Query;
}

// ---- Body buffer ----

void TQsHttpWebRequest::WriteBuffer(const void* data, int count, int& written) {
  if (SendChunked) throw HttpException(SBufferedWhenChunked);
  written = count;
  if (!data || count < 1) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Appends, so several calls build up one body. ContentLength is not adjusted; the caller sets
  // it.
  Body.insert(Body.end(), bytes, bytes + count);
}

void TQsHttpWebRequest::WriteBuffer(const TBytes& bytes, int offset, int count) {
  if (SendChunked) throw HttpException(SBufferedWhenChunked);
  if (count < 1) return;
  // The sign is tested first because a negative offset would turn into a huge value in the cast.
  // Both numbers are widened before they are added, so the sum cannot overflow an int.
  if (offset < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > bytes.size())
    throw ArgumentException("The range lies outside the byte array");
  Body.insert(Body.end(), bytes.begin() + offset, bytes.begin() + offset + count);
}

void TQsHttpWebRequest::WriteBuffer(const TBytes& bytes) {
  if (SendChunked) throw HttpException(SBufferedWhenChunked);
  Body.insert(Body.end(), bytes.begin(), bytes.end());
}

// Replaces the body, unlike the WriteBuffer methods, which append. The data is collected in a
// local first, so a read that raises leaves the old body intact.
void TQsHttpWebRequest::LoadFromStream(TStream& stream) {
  if (SendChunked) throw HttpException(SBufferedWhenChunked);
  TBytes data;
  std::uint8_t block[16384];
  for (;;) {
    const std::int64_t n = stream.Read(block, sizeof block);
    if (n <= 0) break;
    data.insert(data.end(), block, block + n);
  }
  Body = std::move(data);
}

// Each element is a "name=value" line cut at its first '='; later ones belong to the value and are
// encoded. "a=b=c d" becomes "a=b%3Dc+d". A line without '=' is encoded whole. The joined text is
// appended to the body, and ContentLength is still up to the caller.
void TQsHttpWebRequest::WriteFormData(const std::vector<std::string>& pairs) {
  std::string text;
  for (const std::string& line : pairs) {
    if (!text.empty()) text += '&';
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      text += TQsHttpParser::UrlEncode(line);
    } else {
      text += TQsHttpParser::UrlEncode(line.substr(0, eq));
      text += '=';
      text += TQsHttpParser::UrlEncode(line.substr(eq + 1));
    }
  }
  WriteBuffer(TBytes(text.begin(), text.end()));
}

// Copies from the start of the body on every call; there is no read position. The size is the
// smallest of count, ContentLength (when set) and the body's size: count 10, ContentLength 5 and 8
// bytes held give 5.
void TQsHttpWebRequest::ReadBuffer(void* data, int count, int& read) const {
  std::int64_t n = std::max(count, 0);
  if (ContentLength >= 0) n = std::min(n, ContentLength);
  n = std::min<std::int64_t>(n, static_cast<std::int64_t>(Body.size()));
  if (n > 0 && data) std::memcpy(data, Body.data(), static_cast<std::size_t>(n));
  read = static_cast<int>(n);
}

// Bytes beyond ContentLength are left out, as they are when the body is sent.
TBytes TQsHttpWebRequest::GetBuffer() const {
  std::int64_t n = static_cast<std::int64_t>(Body.size());
  if (ContentLength >= 0) n = std::min(n, ContentLength);
  return TBytes(Body.begin(), Body.begin() + n);
}

// ---- Request text ----

void TQsHttpWebRequest::CheckRequest() const {
  // A ContentLength of -1 means "not set", so even an explicit 0 is refused for GET and HEAD.
  if ((Method == rmGET || Method == rmHEAD) && (ContentLength >= 0 || SendChunked))
    throw HttpException(std::string("Cannot send a content-body with the ") + QsHttp::RequestMethodName(Method) +
                        " verb-type");
  if ((Method == rmPOST || Method == rmPUT) && ContentLength == -1 && !SendChunked)
    throw HttpException("ContentLength must be set for POST or PUT requests");
  if (SendChunked) {
    if (!RequestStream && !OnGetNextChunkData) throw HttpException(SStreamNeeded);
    if (!Body.empty()) throw HttpException("Buffered data should not be wrote when SendChunked is set");
    return;
  }
  if (RequestStream) throw HttpException("RequestStream should not be assigned when SendChunked is set");
  // A body longer than ContentLength passes, because WriteBody stops at that length. A shorter one
  // must be refused here: WriteBody reads up to ContentLength without looking at the body's size.
  if (ContentLength > 0 && static_cast<std::int64_t>(Body.size()) < ContentLength)
    throw HttpException("You must write ContentLength bytes to the request buffer before calling GetResponse");
  if (TransferEncoding == "chunked") throw HttpException("SendChunked must be set when TransferEncoding is set");
}

// Removes the opposite token before setting the wanted one, and leaves other tokens alone. With
// KeepAlive, "close, Upgrade" becomes "Upgrade" and then "Upgrade, keep-alive"; running it again
// changes nothing.
void TQsHttpWebRequest::UpdateConnectionHeader() {
  if (KeepAlive) {
    ConnectionHeader = TQsHttpParser::SetToken(ConnectionHeader, "close", "");
    ConnectionHeader = TQsHttpParser::SetToken(ConnectionHeader, "keep-alive", "keep-alive");
  } else {
    ConnectionHeader = TQsHttpParser::SetToken(ConnectionHeader, "keep-alive", "");
    ConnectionHeader = TQsHttpParser::SetToken(ConnectionHeader, "close", "close");
  }
}

// Builds the header lines from the properties, both for sending and for the callback given to
// Headers. It is not const, since it brings ConnectionHeader up to date on the way. The qualified
// GetText call near the end picks the base collection's version and so bypasses any override in
// the request's own collection class.
std::string TQsHttpWebRequest::HeaderBlock() {
  std::string block;
  // PortText brings its own ':', so an address without a port gives the bare host name.
  AddLine(block, "Host", Host.empty() ? AddressHost + PortText : Host);
  // The request that goes to the proxy itself is the CONNECT (the tunnel's,
  // or the caller's own); requests inside the tunnel carry nothing of it.
  const bool httpProxy = !Proxy.Address.empty() && Proxy.SocksVersion == svNoSocks;
  if (httpProxy && Method == rmCONNECT) {
    if (KeepAlive) AddLine(block, "Proxy-Connection", "keep-alive");
    AddLine(block, "Port", IntToStr(TargetPort));
    TQsNetworkCredential& proxyCredentials = Proxy.GetCredentials();
    if (!proxyCredentials.UserName.empty() && !proxyCredentials.Password.empty())
      AddLine(block, "Proxy-Authorization", BasicCredentials(proxyCredentials.UserName, proxyCredentials.Password));
  }
  // SavedMethod differs from CONNECT when the CONNECT only opens a tunnel for another request.
  // That request's credentials, cookies and own headers are meant for the origin, so they are held
  // back from the proxy.
  const bool tunnelConnect = Method == rmCONNECT && SavedMethod != rmCONNECT;
  if (!tunnelConnect) {
    if (CachePolicy.Level == clNoCacheNoStore) {
      AddLine(block, "Cache-Control", "no-store,no-cache");
      AddLine(block, "Pragma", "no-cache");
    } else if (CachePolicy.Level == clReload) {
      AddLine(block, "Cache-Control", "no-cache");
      AddLine(block, "Pragma", "no-cache");
    }
    // Basic credentials only once their origin asked for them.
    if (BasicChallenged && Credentials.AuthenticationType == watBasic && !Credentials.UserName.empty() &&
        !Credentials.Password.empty() && AddressOrigin() == CredentialOrigin)
      AddLine(block, "Authorization", BasicCredentials(Credentials.UserName, Credentials.Password));
    if (!Upgrade.empty()) AddLine(block, "Upgrade", Upgrade);
    UpdateConnectionHeader();
    if (!ConnectionHeader.empty()) AddLine(block, "Connection", ConnectionHeader);
    // A date of 0 stands for "not set"; the same goes for IfModifiedSince.
    if (Date != 0) AddLine(block, "Date", QsFunctions::DateTimeToHttpDate(Date));
    if (!TransferEncoding.empty()) AddLine(block, "Transfer-Encoding", TransferEncoding);
    if (!Accept.empty()) AddLine(block, "Accept", Accept);
    if (!Expect.empty()) AddLine(block, "Expect", Expect);
    if (!From.empty()) AddLine(block, "From", From);
    if (IfModifiedSince != 0) AddLine(block, "If-Modified-Since", QsFunctions::DateTimeToHttpDate(IfModifiedSince));
    if (!Range.empty()) AddLine(block, "Range", Range);
    if (!Referer.empty()) AddLine(block, "Referer", Referer);
    if (!Cookies.empty()) {
      std::string cookie;
      // All cookies share one header line, joined by ';'.
      for (const std::string& element : Cookies) cookie += (cookie.empty() ? "" : ";") + element;
      AddLine(block, "Cookie", cookie);
    }
    if (QsHttp::IsContentBodyMethod(Method)) {
      if (!ContentType.empty()) AddLine(block, "Content-Type", ContentType);
      // With chunked sending ContentLength may still be set as a limit for WriteBody, but HTTP
      // does not allow the length line beside a chunked Transfer-Encoding.
      if (ContentLength >= 0 && !SendChunked) AddLine(block, "Content-Length", IntToStr(ContentLength));
    }
    // The collection's text refuses a pair holding a line break (also one
    // replaced in place), before anything reaches the wire.
    block += Headers->TQsWebHeaderCollection::GetText();
  }
  if (!UserAgent.empty()) AddLine(block, "User-Agent", UserAgent);
  return block;
}

std::string TQsHttpWebRequest::RequestTarget() const {
  // CONNECT names host and port instead of a path, with the port always written out, even when it
  // is the default.
  if (Method == rmCONNECT) return AddressHost + ":" + IntToStr(TargetPort);
  // Spaces (and any other control byte) are percent-encoded: '+' would name
  // another resource, and a raw control byte would break the request line.
  // The fragment is the client's own; a redirect still carries it on
  // through Address.
  std::string target;
  for (const char c : Path + Document + Params + Query) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below as
    // control bytes. As unsigned values they go through unchanged. So does '%', which keeps
    // escapes already in the URL from being encoded twice: "/a b" becomes "/a%20b" and "/a%20b"
    // stays.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) target += "%" + IntToHex(b, 2);
    else target += c;
  }
  return target.empty() ? "/" : target;
}

// Needs a connection in place. The whole text is built before the connection is touched, so an
// exception from HeaderBlock sends nothing. With withBody false the header goes out alone and
// WriteRequestBody sends the body afterwards, as a request expecting "100-continue" needs.
void TQsHttpWebRequest::WriteRequestHeader(TQsCancellationToken* token, bool withBody) {
  // Has to come before HeaderBlock, which writes the Transfer-Encoding line from this field.
  if (SendChunked && TransferEncoding.empty()) TransferEncoding = "chunked";
  const std::string text = std::string(QsHttp::RequestMethodName(Method)) + " " + RequestTarget() + " HTTP/" +
                           ProtocolVersion.ToText() + "\r\n" + HeaderBlock() + "\r\n";
  Connection->BeginWriteBuffering();
  Connection->WriteBuffered(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
  if (token) token->ThrowIfCancellationRequested();
  if (withBody && QsHttp::IsContentBodyMethod(Method)) WriteBody(token);
  // Header and body are buffered together up to this point; a cancellation or a failing body
  // source raises before the flush.
  Connection->FlushWriteBuffer();
}

void TQsHttpWebRequest::WriteRequestBody(TQsCancellationToken* token) {
  if (!QsHttp::IsContentBodyMethod(Method)) return;
  Connection->BeginWriteBuffering();
  WriteBody(token);
  Connection->FlushWriteBuffer();
}

bool TQsHttpWebRequest::ExpectsContinue() const {
  // Expect is read as a comma-separated list, ignoring case. Methods without a body have nothing
  // to hold back.
  return QsHttp::IsContentBodyMethod(Method) && TQsHttpParser::ContainsToken("100-continue", Expect);
}

void TQsHttpWebRequest::WriteBody(TQsCancellationToken* token) {
  // The count starts over with every body, so one sent again begins at its first byte.
  SentCount = 0;
  if (!SendChunked) {
    // Sends ContentLength bytes in pieces of at most SendBlockSize, or in one piece when that is 0
    // or less: 10 bytes with a block size of 4 go out as 4, 4 and 2. An unset length of -1 sends
    // nothing.
    while (SentCount < ContentLength) {
      std::int64_t piece = ContentLength - SentCount;
      if (SendBlockSize > 0) piece = std::min<std::int64_t>(piece, SendBlockSize);
      SendData(Body.data() + SentCount, static_cast<int>(piece), token);
    }
    return;
  }
  if (!RequestStream && !OnGetNextChunkData) throw HttpException(SStreamNeeded);
  if (RequestStream) {
    // Body becomes the read buffer for the stream, and its size is the largest chunk.
    // SendBlockSize decides first, then ContentLength capped at 1 GiB, otherwise 16384 bytes.
    std::size_t size = 16384;
    if (SendBlockSize >= 1) size = static_cast<std::size_t>(SendBlockSize);
    else if (ContentLength >= 1) size = static_cast<std::size_t>(std::min<std::int64_t>(ContentLength, 1 << 30));
    Body.assign(size, 0);
  }
  // Without a ContentLength the source alone decides when the body ends; with one, no further
  // chunk is requested once that many bytes are sent.
  while (ContentLength == -1 || SentCount < ContentLength) {
    const std::uint8_t* data = nullptr;
    const int count = GetNextChunk(data);
    // An empty chunk must not be written: its size line "0" would mark the end of the body.
    if (count <= 0) break;
    WriteChunkSize(count);
    SendData(data, count, token);
    Connection->WriteLine("");
  }
  Connection->WriteLine("0");
  Connection->WriteLine("");
}

// Delivers the next piece and points data at it; 0 or less means the source is finished. A stream
// takes precedence over the event. The event supplies its own memory, which has to stay valid
// until SendData has passed it on.
int TQsHttpWebRequest::GetNextChunk(const std::uint8_t*& data) {
  if (!RequestStream) {
    int count = 0;
    data = nullptr;
    OnGetNextChunkData(this, data, count);
    return data ? count : 0;
  }
  std::int64_t want = static_cast<std::int64_t>(Body.size());
  // Keeps the last read from going past ContentLength. The stream may return fewer bytes than
  // wanted; the chunk is then just that long, as its size line is written after the read.
  if (ContentLength != -1) want = std::min(want, ContentLength - SentCount);
  data = Body.data();
  return want > 0 ? static_cast<int>(RequestStream->Read(Body.data(), want)) : 0;
}

// Hexadecimal without padding: a chunk of 16384 bytes gets the line "4000".
void TQsHttpWebRequest::WriteChunkSize(int size) { Connection->WriteLine(IntToHex(static_cast<std::uint64_t>(size), 1)); }

// The event sees the count before this piece and the total, which is -1 when unknown. In a chunked
// body the size line has already been written by then, so canceling leaves the message incomplete.
void TQsHttpWebRequest::SendData(const std::uint8_t* data, int count, TQsCancellationToken* token) {
  if (BeforeSendData) {
    bool cancel = false;
    BeforeSendData(this, SentCount, ContentLength, cancel);
    if (cancel) throw OperationCanceledException("Data sending canceled");
  }
  Connection->WriteBuffered(data, count);
  // Counts body bytes only, not size lines or line ends, so it can be compared with ContentLength.
  SentCount += count;
  if (token) token->ThrowIfCancellationRequested();
}
