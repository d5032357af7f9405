// The HTTP response reader: the status line and header fields, then the
// body by its framing (RFC 9112 section 6): none (the answer to HEAD, 1xx,
// 204, 304), Content-Length, chunked transfer coding with its trailer, or
// up to the connection's close.
//
// Guarantees:
// - Bytes from the server reach only bounded parsers: a line is capped by
//   the connection's ReadLine, a header or trailer section by
//   kMaxSectionFields fields and kMaxSectionBytes bytes; a Content-Length or
//   chunk size that is not a plain number within 63 bits is refused with
//   HttpException, never converted loosely.
// - A body never reads past its own end, and a body that ends early raises
//   HttpException instead of looking complete.
// - The connection goes back to its pool only when the body was read to its
//   end (the destructor drains what the caller left), the connection still
//   stands and the server keeps it open; a body delimited by the
//   connection's close, a broken body, a failed header, "Connection: close",
//   HTTP/1.0 without keep-alive and 101 end the connection instead, so the
//   next request on a pooled connection always starts at the next response
//   of a server that still listens.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/QsDates.h"
#include "net/QsHttp.h"
#include "net/QsHttpParser.h"
#include "rtl/HexText.h"

namespace {

const char* const SUnknownProtocol = "Unknown protocol";
const char* const SMessageInvalid = "Protocol error: message is invalid";
const char* const SMessageLengthInvalid = "Protocol error: message length is invalid";
const char* const SReadingCanceled = "Data reading canceled";

// Bounds of one header or trailer section.
constexpr int kMaxSectionFields = 1000;
constexpr std::size_t kMaxSectionBytes = TJWWebHandler::MaxLineBuffer;

// The whole-body readers start with this much room and double it whenever
// less than kMinFree bytes are free.
constexpr std::size_t kInitialBodyBuffer = 16384;
constexpr std::size_t kMinFree = 1024;
constexpr int kStreamPiece = 65536;

bool EqualsNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A plain decimal number (digits only) no larger than limit; -1 otherwise.
std::int64_t ParseDecimal(const std::string& text, std::int64_t limit) {
  if (text.empty()) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    const int digit = c - '0';
    if (value > (limit - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// The size of a chunk-size line: the hexadecimal number before an optional
// ';' (chunk extensions are ignored), spaces and tabs around it allowed;
// -1 when it is missing, not hexadecimal or above 63 bits.
std::int64_t ParseChunkSize(const std::string& line) {
  const std::string text = TQsHttpParser::Trim(line.substr(0, line.find(';')));
  if (text.empty()) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = HexText::Value(c);
    if (digit < 0 || value > (INT64_MAX - digit) / 16) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

TQsHttpWebResponse::TQsHttpWebResponse() : Headers(std::make_unique<TQsWebResponseHeaderCollection>()) {}

TQsHttpWebResponse::~TQsHttpWebResponse() {
  if (!Connection) return;
  // The drain is housekeeping: the caller's handler is not run from here,
  // where what it refers to may already be gone.
  OnReadProgress = nullptr;
  bool reusable = false;
  try {
    SkipBody();
    reusable = BodyComplete() && KeepsConnection() && Connection->GetConnected();
  } catch (...) {
    // A body that cannot be drained leaves the connection in an unknown
    // place: it is ended below.
  }
  try {
    if (reusable)
      Connection->ReturnToPool();
    else
      Connection->Disconnect();
  } catch (...) {
    // the connection is given up either way
  }
}

void TQsHttpWebResponse::SetConnection(TQsSecureConnection* connection) {
  RequestBodyUnsent = false;
  Connection = RefPtr<TQsSecureConnection>(connection);
}

// ---- Header ----

void TQsHttpWebResponse::ReadHeader(TQsCancellationToken* token) {
  // Interim answers (1xx but 101) precede the final one (RFC 9110 15.2).
  do {
    ReadHead(token);
  } while (IsInterim());
}

bool TQsHttpWebResponse::IsInterim() const { return StatusCode >= 100 && StatusCode < 200 && StatusCode != 101; }

void TQsHttpWebResponse::ReadHead(TQsCancellationToken* token) {
  StatusCode = 0;
  StatusDescription.clear();
  RetryAfter = 0;
  ContentLength = -1;
  BytesRead = 0;
  Chunked = false;
  HeaderRead = false;
  Broken = false;
  Headers->Clear();
  Cookies.clear();
  Location.clear();
  AuthenticateHeader.clear();

  std::string line;
  if (Connection) {
    // Bytes already buffered belong to this response (a final answer after
    // a 1xx, or bytes that came together with the previous response's
    // end); only an empty buffer is renewed.
    if (!Connection->TJWWebHandler::DataAvailable(0)) Connection->ResetReadBuffer();
    Connection->ReadLine(line, token);
  }
  try {
    ParseStatusLine(line);
    ReadFieldSection(token);
    TakeHeaderFields();
  } catch (...) {
    // Nothing of a head that failed is delivered.
    StatusCode = 0;
    StatusDescription.clear();
    Headers->Clear();
    throw;
  }
  HeaderRead = true;
}

void TQsHttpWebResponse::ParseStatusLine(const std::string& line) {
  // status-line = HTTP-version SP 3DIGIT SP [ reason-phrase ] (RFC 9112
  // 4); a missing space before an empty reason is tolerated.
  if (!StartsWithNoCase(line, "HTTP/")) throw HttpException(SUnknownProtocol);
  const std::size_t space = line.find(' ');
  const std::string version = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
  ProtocolVersion.Parse(TQsHttpParser::Trim(version));  // EConvertError "Invalid version format"
  if (space == std::string::npos) throw HttpException(SMessageInvalid);
  const std::string rest = line.substr(space + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) throw HttpException(SMessageInvalid);
  const std::int64_t code = ParseDecimal(rest.substr(0, 3), 999);
  if (code < 100 || code > 599) throw HttpException(SMessageInvalid);
  StatusCode = static_cast<int>(code);
  StatusDescription = rest.size() > 4 ? rest.substr(4) : std::string();
}

void TQsHttpWebResponse::ReadFieldSection(TQsCancellationToken* token) {
  std::size_t bytes = 0;
  for (int fields = 0;; ++fields) {
    std::string line;
    if (Connection) Connection->ReadLine(line, token);
    line = TQsHttpParser::Trim(line);
    if (line.empty()) return;
    bytes += line.size();
    if (fields >= kMaxSectionFields || bytes > kMaxSectionBytes) throw HttpException(SMessageInvalid);
    std::string name, value;
    TQsHttpParser::SplitHeaderLine(line, name, value);
    Headers->Add(name, value);
  }
}

void TQsHttpWebResponse::TakeHeaderFields() {
  std::string value;
  if (Headers->TryGetValue("Set-Cookie", value))
    for (const std::string& element : TQsHttpParser::Split(value, ';')) Cookies.push_back(element);
  Location = Headers->GetValue("Location");
  AuthenticateHeader = Headers->GetValue("WWW-Authenticate");
  RetryAfter = static_cast<int>(std::max<std::int64_t>(0, ParseDecimal(Headers->GetValue("Retry-After"), INT_MAX)));

  std::string transferEncoding;
  if (Headers->TryGetValue("Transfer-Encoding", transferEncoding)) {
    // Without "chunked" the body ends with the connection.
    if (TQsHttpParser::ContainsToken("chunked", transferEncoding)) {
      Chunked = true;
      ContentLength = 0;
    }
  } else if (Headers->TryGetValue("Content-Length", value)) {
    ContentLength = ParseDecimal(value, INT64_MAX);
    if (ContentLength < 0) throw HttpException(SMessageLengthInvalid);
    // Several Content-Length fields must all say the same (RFC 9112 6.3).
    for (int i = 0; i < Headers->GetCount(); ++i)
      if (EqualsNoCase(Headers->GetKey(i), "Content-Length") && Headers->GetValueAt(i) != value)
        throw HttpException(SMessageLengthInvalid);
  }
  if (HasNoBody()) Chunked = false;
}

std::string TQsHttpWebResponse::GetHeader(const std::string& name) const {
  const int index = Headers->IndexOf(name);
  if (index < 0) throw Exception(FormatStr("\"%s\" header field is not found", name.c_str()));
  return Headers->GetValueAt(index);
}

std::string TQsHttpWebResponse::GetContentEncoding() const { return Headers->GetValue("Content-Encoding"); }

std::string TQsHttpWebResponse::GetContentType() const { return Headers->GetValue("Content-Type"); }

std::string TQsHttpWebResponse::GetServer() const { return Headers->GetValue("Server"); }

TDateTime TQsHttpWebResponse::GetLastModified() const {
  std::string value;
  if (!Headers->TryGetValue("Last-Modified", value)) return 0;
  return QsFunctions::InternetDateToDateTime(value);
}

bool TQsHttpWebResponse::GetIsSecure() { return Connection && Connection->GetIsSecure(); }

// ---- Body ----

bool TQsHttpWebResponse::HasNoBody() const {
  return NoBody || (StatusCode >= 100 && StatusCode < 200) || StatusCode == 204 || StatusCode == 304;
}

bool TQsHttpWebResponse::KeepsConnection() const {
  // After 101 the connection speaks another protocol; "close" announces
  // the server's close (RFC 9112 section 9.6); HTTP/1.0 persists only with
  // "keep-alive".
  if (StatusCode == 101 || RequestBodyUnsent) return false;
  const std::string options = Headers->GetValue("Connection");
  if (TQsHttpParser::ContainsToken("close", options)) return false;
  const bool atLeast11 = ProtocolVersion.Major > 1 || (ProtocolVersion.Major == 1 && ProtocolVersion.Minor >= 1);
  return atLeast11 || TQsHttpParser::ContainsToken("keep-alive", options);
}

bool TQsHttpWebResponse::BodyComplete() const {
  return HeaderRead && !Broken && (HasNoBody() || (!Chunked && ContentLength >= 0 && BytesRead >= ContentLength));
}

int TQsHttpWebResponse::ReadRaw(std::uint8_t* buffer, int count) {
  if (!Connection || !Connection->GetConnected() || count < 1) return 0;
  if (ContentLength >= 0) {
    const std::int64_t rest = ContentLength - BytesRead;
    if (rest <= 0) return 0;
    if (rest < count) count = static_cast<int>(rest);
  }
  // Buffered bytes first; then reads while bytes are wanted and either none
  // came yet, the length is known, or more are waiting at once.
  int total = Connection->ReadBuffered(buffer, count);
  while (total < count && (total == 0 || ContentLength >= 0 || Connection->DataAvailable(0))) {
    const int n = Connection->ReadData(buffer ? buffer + total : nullptr, count - total);
    if (n <= 0) break;
    total += n;
  }
  if (total > 0) {
    BytesRead += total;
    DoReadProgress();
  }
  return total;
}

void TQsHttpWebResponse::DoReadProgress() {
  if (!OnReadProgress) return;
  bool cancel = false;
  OnReadProgress(this, ContentLength, BytesRead, cancel);
  if (cancel) throw OperationCanceledException(SReadingCanceled);
}

int TQsHttpWebResponse::Read(std::uint8_t* buffer, int count) {
  if (!Connection || count < 1 || !HeaderRead || HasNoBody()) return 0;
  if (Broken) throw HttpException(SMessageInvalid);
  try {
    return Chunked ? ReadChunked(buffer, count) : ReadPlain(buffer, count);
  } catch (const OperationCanceledException&) {
    throw;  // the bytes read so far are counted: the framing still holds
  } catch (...) {
    Chunked = false;
    Broken = true;
    throw;
  }
}

int TQsHttpWebResponse::ReadPlain(std::uint8_t* buffer, int count) {
  const int n = ReadRaw(buffer, count);
  if (n == 0 && ContentLength >= 0 && BytesRead < ContentLength) throw HttpException(SMessageLengthInvalid);
  return n;
}

int TQsHttpWebResponse::ReadChunked(std::uint8_t* buffer, int count) {
  if (BytesRead >= ContentLength && !ReadChunkSize()) return 0;
  const int wanted = static_cast<int>(std::min<std::int64_t>(count, ContentLength - BytesRead));
  const int n = ReadRaw(buffer, wanted);
  if (n < wanted) throw HttpException(SMessageLengthInvalid);
  if (BytesRead == ContentLength) ReadChunkEnd();
  return n;
}

int TQsHttpWebResponse::Read(TBytes& buffer, int offset, int count) {
  QsVio::CheckRange(buffer.size(), offset, count);
  return Read(buffer.data() + offset, count);
}

bool TQsHttpWebResponse::ReadChunkSize() {
  std::string line;
  Connection->ReadLine(line);
  const std::int64_t size = ParseChunkSize(line);
  if (size < 0 || size > INT64_MAX - ContentLength) throw HttpException(SMessageInvalid);
  if (size == 0) {
    Chunked = false;
    ReadTrailer();
    return false;
  }
  ContentLength += size;
  return true;
}

void TQsHttpWebResponse::ReadChunkEnd() {
  std::uint8_t end[2] = {0, 0};
  int got = 0;
  while (got < 2 && Connection->GetConnected()) {
    const int n = Connection->ReadData(end + got, 2 - got);
    if (n <= 0) break;
    got += n;
  }
  if (got < 2 || end[0] != '\r' || end[1] != '\n') throw HttpException(SMessageInvalid);
}

void TQsHttpWebResponse::ReadTrailer() { ReadFieldSection(nullptr); }

std::string TQsHttpWebResponse::ReadAsString() {
  const TBytes bytes = ReadAsBytes();
  return std::string(bytes.begin(), bytes.end());
}

TBytes TQsHttpWebResponse::ReadAsBytes() {
  TBytes body(kInitialBodyBuffer);
  std::size_t used = 0;
  for (;;) {
    if (body.size() - used < kMinFree) body.resize(body.size() * 2);
    const int n = Read(body.data() + used, static_cast<int>(std::min<std::size_t>(body.size() - used, INT_MAX)));
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  body.resize(used);
  return body;
}

std::int64_t TQsHttpWebResponse::ReadToStream(TStream& stream) {
  TBytes piece(kStreamPiece);
  std::int64_t total = 0;
  for (int n; (n = Read(piece.data(), kStreamPiece)) > 0;) {
    stream.WriteBuffer(piece.data(), n);
    total += n;
  }
  return total;
}

bool TQsHttpWebResponse::HasData(int timeoutMs) {
  if (!Connection || !HeaderRead || HasNoBody() || Broken) return false;
  if (Chunked) return true;
  // A known length decides alone: buffered bytes past it are the next
  // response's.
  if (ContentLength >= 0) return BytesRead < ContentLength;
  return Connection->DataAvailable(timeoutMs);
}

void TQsHttpWebResponse::Abort() {
  if (Connection) Connection->Disconnect();
}

void TQsHttpWebResponse::SkipBody() {
  if (!Connection || !HeaderRead || HasNoBody() || Broken) return;
  if (!Chunked && ContentLength < 0) {
    // The body ends with the connection: it cannot be drained, so the
    // connection is ended (and never pooled).
    Connection->Disconnect();
    return;
  }
  while (Read(nullptr, INT_MAX) > 0) {
  }
}
