// The HTTP client's vocabulary: request method names, the status-code
// table, the cache policy and the header collections.
//
// The status table is constant data in declaration order of
// TQsHttpStatusCode; a lookup by number answers the first match. The request
// header collection refuses every name or value that holds CR or LF before
// it is stored, so no header line built from it can be split in two.
#include "net/QsHttp.h"

#include <iterator>

#include "rtl/FormatSettings.h"

// ---- Methods ----

namespace QsHttp {

const char* RequestMethodName(TQsRequestMethod method) {
  switch (method) {
    case rmGET: return "GET";
    case rmHEAD: return "HEAD";
    case rmOPTIONS: return "OPTIONS";
    case rmPOST: return "POST";
    case rmPUT: return "PUT";
    case rmDELETE: return "DELETE";
    case rmTRACE: return "TRACE";
    case rmCONNECT: return "CONNECT";
    case rmPATCH: return "PATCH";
  }
  return "GET";
}

bool IsContentBodyMethod(TQsRequestMethod method) {
  switch (method) {
    case rmOPTIONS:
    case rmPOST:
    case rmPUT:
    case rmDELETE:
    case rmTRACE:
    case rmPATCH:
      return true;
    default:
      return false;
  }
}

}  // namespace QsHttp

// ---- Status codes ----

namespace {

// Index i is the code of the TQsHttpStatusCode with ordinal i; every value
// but scUnknown (the last) has one.
const int StatusCodeTable[] = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226,
    507, 500, 411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404,
    501, 304, 200, 206, 402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431,
    408, 414, 205, 303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506};
static_assert(std::size(StatusCodeTable) == scUnknown, "one code per status value before scUnknown");

}  // namespace

int TQsHttpStatusCodeValue(TQsHttpStatusCode status) {
  if (status < 0 || status >= scUnknown) return 0;
  return StatusCodeTable[status];
}

TQsHttpStatusCode TQsHttpStatusCodeOf(int code) {
  for (std::size_t i = 0; i < std::size(StatusCodeTable); ++i)
    if (StatusCodeTable[i] == code) return static_cast<TQsHttpStatusCode>(i);
  return scUnknown;
}

// ---- Cache policy ----

void TQsRequestCachePolicy::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsRequestCachePolicy*>(source);
  if (!other) RaiseAssignError(source, this);
  Level = other->Level;
}

// ---- Header collections ----

std::string TQsWebHeaderCollection::GetText() const { return GetTextWith(": "); }

std::string TQsWebHeaderCollection::GetTextWith(const std::string& separator) const {
  std::string text;
  text.reserve(1024);
  for (int i = 0; i < GetCount(); ++i) {
    text += GetKey(i);
    text += separator;
    text += GetValueAt(i);
    text += "\r\n";
  }
  return text;
}

void TQsWebHeaderCollection::SetText(const std::string& text) {
  // Every pair is checked before the list changes, so a refused pair leaves
  // the old pairs in place.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end;
    if (begin < text.size() && text[begin] == '\r') ++begin;
    if (begin < text.size() && text[begin] == '\n') ++begin;
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      pairs.emplace_back(line, std::string());
    else
      pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  for (const auto& pair : pairs) CheckItem(pair.first, pair.second);
  BeginUpdate();
  try {
    Clear();
    for (const auto& pair : pairs) Add(pair.first, pair.second);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

namespace {

// The headers that request properties own.
const char* const ProtectedHeaders[] = {
    "Accept", "Cache-Control", "Connection", "Content-Length", "Content-Type", "Cookie", "Date",
    "Expect", "From", "Host", "If-Modified-Since", "Port", "Pragma", "Proxy-Connection",
    "Range", "Referer", "Transfer-Encoding", "Upgrade", "User-Agent"};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string TQsWebRequestHeaderCollection::GetText() const {
  return BlockText ? BlockText() : TQsWebHeaderCollection::GetText();
}

void TQsWebRequestHeaderCollection::CheckItem(const std::string& name, const std::string& value) {
  // A line break would end the header line and start another one the
  // caller never asked for; refused whatever OnCheckNewValue says.
  if (HasLineBreak(name)) throw ArgumentException("A header name must not contain CR or LF");
  if (HasLineBreak(value)) throw ArgumentException(FormatStr("The '%s' header value must not contain CR or LF", name.c_str()));
  if (OnCheckNewValue) {
    OnCheckNewValue(name, value);
    return;
  }
  for (const char* protectedName : ProtectedHeaders)
    if (SameTextAscii(name, protectedName))
      throw Exception(FormatStr("The '%s' header must be modified using the appropriate property or method",
                                name.c_str()));
}
