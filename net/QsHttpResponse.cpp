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
//   HttpException, never converted loosely. A status or field line holding
//   NUL, CR or LF (RFC 9110 5.5), and a major version other than 1, are
//   refused.
// - A body never reads past its own end, and a body that ends early raises
//   HttpException instead of looking complete; a failed read (time-out,
//   reset) raises the connection's error, so only the server's orderly
//   close ends a body delimited by it. A server that closes in order is
//   reported as what happened: no answer at all (SocketException, which
//   a pooled request retries), a reply that is no HTTP/1.x answer
//   ("Unknown protocol", HTTP/0.9 included), a header or a chunked body cut
//   short.
// - Content under a transfer coding other than chunked is delivered only
//   when the request asked for that coding (TE): the caller decodes it.
//   Otherwise Read refuses it (RFC 9112 6.1), while the framing still lets
//   the body be drained.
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
const char* const SNoAnswer = "The server closed the connection without an answer";
const char* const SHeaderCut = "Protocol error: the connection was closed inside the header";
const char* const SChunkedBodyCut = "Protocol error: the connection was closed before the end of the chunked body";

// Bounds of one header or trailer section.
constexpr int kMaxSectionFields = 1000;
constexpr std::size_t kMaxSectionBytes = TJWWebHandler::MaxLineBuffer;

// The whole-body readers reserve room for the rest of a body of known
// length at once, up to kMaxUpFront; the body comes in pieces of
// kStreamPiece.
constexpr std::int64_t kMaxUpFront = std::int64_t{64} << 20;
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

// Whether a status or field line holds a byte no field may carry (RFC 9110
// 5.5: NUL, CR, LF; the line's own CR LF is already gone).
bool HasForbiddenByte(const std::string& line) { return line.find_first_of(std::string("\0\r\n", 3)) != std::string::npos; }

// The elements of a comma-separated list of codings (Transfer-Encoding,
// TE), lower case, without parameters or empty elements.
void AddCodings(const std::string& list, std::vector<std::string>& codings) {
  for (const std::string& element : TQsHttpParser::Split(list, ',')) {
    std::string coding = LowerCaseStr(TQsHttpParser::Trim(element.substr(0, element.find(';'))));
    if (!coding.empty()) codings.push_back(std::move(coding));
  }
}

// count bytes appended to a container of bytes (std::string or TBytes).
// Full, it grows to four times its room: only the bytes written are ever
// touched, so the wider step costs address space, not memory, and leaves
// fewer (and smaller) earlier buffers filled and copied.
template <class TContainer>
void Append(TContainer& body, const std::uint8_t* data, int count) {
  const std::size_t n = static_cast<std::size_t>(count);
  if (body.capacity() - body.size() < n) body.reserve(std::max(body.size() + n, body.capacity() * 4));
  body.insert(body.end(), data, data + n);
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
  // Interim answers precede the final one (RFC 9110 15.2).
  do {
    ReadHead(token);
  } while (IsInterim());
}

bool TQsHttpWebResponse::IsInterim() const {
  // A 101 the request did not ask for switches nothing: an unexpected 1xx
  // like any other (RFC 9110 15.2, 15.2.2).
  return StatusCode >= 100 && StatusCode < 200 && (StatusCode != 101 || !UpgradeOffered);
}

void TQsHttpWebResponse::SetAcceptedTransferCodings(const std::string& te) {
  AcceptedCodings.clear();
  AddCodings(te, AcceptedCodings);
}

void TQsHttpWebResponse::ReadHead(TQsCancellationToken* token) {
  StatusCode = 0;
  StatusDescription.clear();
  RetryAfter = 0;
  ContentLength = -1;
  BytesRead = 0;
  Chunked = false;
  HeaderRead = false;
  Broken = false;
  UndecodableCoding.clear();
  Headers->Clear();
  Cookies.clear();
  Location.clear();
  AuthenticateHeader.clear();

  std::string line;
  bool whole = true;
  if (Connection) {
    // Bytes already buffered belong to this response (a final answer after
    // a 1xx, or bytes that came together with the previous response's
    // end); only an empty buffer is renewed.
    if (!Connection->TJWWebHandler::DataAvailable(0)) Connection->ResetReadBuffer();
    whole = ReadLine(line, token);
  }
  try {
    if (!whole) {
      // The server closed the connection before a whole status line.
      if (line.empty()) throw SocketException(SNoAnswer);
      if (!StartsWithNoCase(line, "HTTP/")) throw HttpException(SUnknownProtocol);
      throw HttpException(SHeaderCut);
    }
    ParseStatusLine(line);
    ReadFieldSection(token, SHeaderCut);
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
  const std::string version = TQsHttpParser::Trim(line.substr(5, space == std::string::npos ? std::string::npos : space - 5));
  ProtocolVersion.Parse(version);  // EConvertError "Invalid version format"
  // RFC 9112 2.3: an HTTP/1.1 connection carries HTTP/1.x answers (any
  // minor version).
  if (ProtocolVersion.Major != 1) throw HttpException("Protocol error: HTTP/" + version + " is not supported");
  if (space == std::string::npos || HasForbiddenByte(line)) throw HttpException(SMessageInvalid);
  const std::string rest = line.substr(space + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) throw HttpException(SMessageInvalid);
  const std::int64_t code = ParseDecimal(rest.substr(0, 3), 999);
  if (code < 100 || code > 599) throw HttpException(SMessageInvalid);
  StatusCode = static_cast<int>(code);
  StatusDescription = rest.size() > 4 ? rest.substr(4) : std::string();
}

bool TQsHttpWebResponse::ReadLine(std::string& line, TQsCancellationToken* token) {
  if (Connection->TryReadLine(line, token)) return true;
  if (Connection->HasReadError()) Connection->RaiseLastError();
  return false;
}

void TQsHttpWebResponse::ReadFieldSection(TQsCancellationToken* token, const char* cutMessage) {
  std::size_t bytes = 0;
  for (int fields = 0;; ++fields) {
    std::string line;
    if (Connection && !ReadLine(line, token)) throw HttpException(cutMessage);
    if (HasForbiddenByte(line)) throw HttpException(SMessageInvalid);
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

  if (Headers->IndexOf("Transfer-Encoding") >= 0) {
    // Every Transfer-Encoding field, in order, is one list of the codings
    // applied (RFC 9110 5.3). Chunked last frames the body; otherwise it
    // ends with the connection (RFC 9112 6.3). Every other coding (a
    // chunked not last among them) must be one the request asked for.
    std::vector<std::string> codings;
    for (int i = 0; i < Headers->GetCount(); ++i)
      if (EqualsNoCase(Headers->GetKey(i), "Transfer-Encoding")) AddCodings(Headers->GetValueAt(i), codings);
    if (!codings.empty() && codings.back() == "chunked") {
      Chunked = true;
      ContentLength = 0;
      codings.pop_back();
    }
    for (const std::string& coding : codings) {
      if (coding == "identity" || std::find(AcceptedCodings.begin(), AcceptedCodings.end(), coding) != AcceptedCodings.end())
        continue;
      UndecodableCoding = coding;
      break;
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
    if (n <= 0) {
      // A failed read (time-out, reset) is no end of the body.
      if (Connection->HasReadError()) Connection->RaiseLastError();
      break;
    }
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

int TQsHttpWebResponse::Read(std::uint8_t* buffer, int count) { return ReadBody(buffer, count, true); }

int TQsHttpWebResponse::ReadBody(std::uint8_t* buffer, int count, bool content) {
  if (!Connection || count < 1 || !HeaderRead || HasNoBody()) return 0;
  if (Broken) throw HttpException(SMessageInvalid);
  if (content && !UndecodableCoding.empty())
    throw HttpException("Protocol error: the transfer coding \"" + UndecodableCoding + "\" cannot be decoded");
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
  if (n < wanted) throw HttpException(SChunkedBodyCut);
  if (BytesRead == ContentLength) ReadChunkEnd();
  return n;
}

int TQsHttpWebResponse::Read(TBytes& buffer, int offset, int count) {
  QsVio::CheckRange(buffer.size(), offset, count);
  return Read(buffer.data() + offset, count);
}

bool TQsHttpWebResponse::ReadChunkSize() {
  std::string line;
  if (!ReadLine(line, nullptr)) throw HttpException(SChunkedBodyCut);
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
    if (n <= 0) {
      if (Connection->HasReadError()) Connection->RaiseLastError();
      break;
    }
    got += n;
  }
  if (got < 2) throw HttpException(SChunkedBodyCut);
  if (end[0] != '\r' || end[1] != '\n') throw HttpException(SMessageInvalid);
}

void TQsHttpWebResponse::ReadTrailer() { ReadFieldSection(nullptr, SChunkedBodyCut); }

template <class TContainer>
TContainer TQsHttpWebResponse::ReadWhole() {
  TContainer body;
  // Room for the rest of a known length at once; only the bytes written are
  // ever touched, so an announced length costs no memory before its bytes
  // come. Past that room (or without a length) it grows geometrically.
  if (!Chunked && ContentLength > BytesRead)
    body.reserve(static_cast<std::size_t>(std::min(ContentLength - BytesRead, kMaxUpFront)));
  TBytes piece(kStreamPiece);
  for (int n; (n = Read(piece.data(), kStreamPiece)) > 0;) Append(body, piece.data(), n);
  return body;
}

std::string TQsHttpWebResponse::ReadAsString() { return ReadWhole<std::string>(); }

TBytes TQsHttpWebResponse::ReadAsBytes() { return ReadWhole<TBytes>(); }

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
  while (ReadBody(nullptr, INT_MAX, false) > 0) {
  }
}
