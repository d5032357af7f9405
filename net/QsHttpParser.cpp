// The HTTP client's text routines: URL splitting, comma-separated header
// lists, challenge parameters and form encoding.
//
// Every routine takes its input by value semantics (const references, new
// results), indexes only inside its argument (every position is checked
// against the text's size before it is read) and never raises for odd
// input: malformed text gives empty parts, an empty list or the input
// unchanged.
#include "net/QsHttpParser.h"

#include <algorithm>
#include <cctype>

#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Whitespace of challenge parameter texts.
bool IsParamSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// text without one pair of surrounding double quotes.
std::string Unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The length of a leading scheme with its ':' ("https:"), when the text
// starts with scheme characters followed by ":/"; 0 otherwise.
std::size_t SchemeLength(const std::string& url) {
  if (url.size() < 3) return 0;
  std::size_t i = 0;
  while (i < url.size() && IsSchemeChar(url[i])) ++i;
  if (i == 0 || i + 1 >= url.size() || url[i] != ':' || url[i + 1] != '/') return 0;
  return i + 1;
}

// Cuts rest at the first c: the part from c on goes to part, rest keeps
// what comes before.
void CutFrom(std::string& rest, char c, std::string& part) {
  std::size_t at = rest.find(c);
  if (at == std::string::npos) {
    part.clear();
    return;
  }
  part = rest.substr(at);
  rest.erase(at);
}

// Takes the authority off the front of rest (see ParseURL).
std::string CutHost(std::string& rest) {
  std::string host;
  if (rest.compare(0, 2, "//") == 0) {
    std::size_t slash = rest.find('/', 2);
    if (slash == std::string::npos) slash = rest.size();
    host = rest.substr(2, slash - 2);
    rest.erase(0, slash);
  } else if (!rest.empty() && rest[0] != '/') {
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) slash = rest.size();
    host = rest.substr(0, slash);
    rest.erase(0, slash);
  }
  return host;
}

// Splits host into user information, host and port. The user information
// ends at the last '@' (a host name never holds one); a bracketed IPv6
// literal keeps its colons, the port starts at the first ':' after it.
void SplitAuthority(std::string& host, std::string& user, std::string& password, std::string& port) {
  std::size_t at = host.rfind('@');
  if (at != std::string::npos) {
    std::string info = host.substr(0, at);
    host.erase(0, at + 1);
    std::size_t colon = info.find(':');
    user = info.substr(0, colon);
    if (colon != std::string::npos) password = info.substr(colon + 1);
  }
  std::size_t from = 0;
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    from = close == std::string::npos ? host.size() : close + 1;
  }
  std::size_t colon = host.find(':', from);
  if (colon != std::string::npos) {
    port = host.substr(colon);
    host.erase(colon);
  }
}

// One element of a comma-separated list: [Begin, End) of the list text.
struct TListElement {
  std::size_t Begin;
  std::size_t End;
};

std::vector<TListElement> ListElements(const std::string& list) {
  std::vector<TListElement> elements;
  if (list.empty()) return elements;
  std::size_t begin = 0;
  for (;;) {
    std::size_t comma = list.find(',', begin);
    if (comma == std::string::npos) {
      elements.push_back({begin, list.size()});
      return elements;
    }
    elements.push_back({begin, comma});
    begin = comma + 1;
  }
}

// Reads one parameter item from text at pos (up to the first ',' outside
// quotes); pos ends on that ',' or at the end.
void ReadParamItem(const std::string& text, std::size_t& pos, std::string& name, std::string& value) {
  std::size_t start = pos;
  std::size_t nameEnd = std::string::npos;
  bool quoted = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == ',') break;
      if ((c == '=' || c == ':') && nameEnd == std::string::npos) nameEnd = pos;
    }
  }
  if (nameEnd == std::string::npos) {
    name = text.substr(start, pos - start);
    value.clear();
    return;
  }
  name = text.substr(start, nameEnd - start);
  std::size_t v = nameEnd + 1;
  while (v < pos && IsParamSpace(text[v])) ++v;
  value = text.substr(v, pos - v);
}

// The five components of a URI reference (RFC 3986 appendix B); each
// optional one records whether it was there, even when empty.
struct TUriParts {
  bool HasScheme = false, HasAuthority = false, HasQuery = false, HasFragment = false;
  std::string Scheme, Authority, Path, Query, Fragment;
};

TUriParts SplitUri(const std::string& uri) {
  TUriParts parts;
  std::size_t pos = 0;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before a ':' that
  // comes before any '/', '?' or '#'.
  std::size_t i = 0;
  while (i < uri.size() && IsSchemeChar(uri[i])) ++i;
  if (i > 0 && i < uri.size() && uri[i] == ':' && std::isalpha(static_cast<unsigned char>(uri[0]))) {
    parts.HasScheme = true;
    parts.Scheme = uri.substr(0, i);
    pos = i + 1;
  }
  if (uri.compare(pos, 2, "//") == 0) {
    const std::size_t end = std::min(uri.find_first_of("/?#", pos + 2), uri.size());
    parts.HasAuthority = true;
    parts.Authority = uri.substr(pos + 2, end - pos - 2);
    pos = end;
  }
  const std::size_t pathEnd = std::min(uri.find_first_of("?#", pos), uri.size());
  parts.Path = uri.substr(pos, pathEnd - pos);
  pos = pathEnd;
  if (pos < uri.size() && uri[pos] == '?') {
    const std::size_t end = std::min(uri.find('#', pos), uri.size());
    parts.HasQuery = true;
    parts.Query = uri.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos < uri.size() && uri[pos] == '#') {
    parts.HasFragment = true;
    parts.Fragment = uri.substr(pos + 1);
  }
  return parts;
}

// RFC 3986 section 5.3.
std::string JoinUri(const TUriParts& parts) {
  std::string uri;
  if (parts.HasScheme) uri += parts.Scheme + ":";
  if (parts.HasAuthority) uri += "//" + parts.Authority;
  uri += parts.Path;
  if (parts.HasQuery) uri += "?" + parts.Query;
  if (parts.HasFragment) uri += "#" + parts.Fragment;
  return uri;
}

// RFC 3986 section 5.2.4: "." and ".." segments resolved (".." never climbs
// above the root).
std::string RemoveDotSegments(std::string input) {
  std::string output;
  const auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0) {
      input.erase(0, 3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The first segment, with its leading '/', up to the next '/'.
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output += input.substr(0, end);
      input.erase(0, end);
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const TUriParts& base, const std::string& path) {
  if (base.HasAuthority && base.Path.empty()) return "/" + path;
  const std::size_t slash = base.Path.rfind('/');
  return slash == std::string::npos ? path : base.Path.substr(0, slash + 1) + path;
}

}  // namespace

std::string TQsHttpParser::ResolveReference(const std::string& base, const std::string& reference) {
  // RFC 3986 section 5.2.2, strict.
  const TUriParts b = SplitUri(base);
  const TUriParts r = SplitUri(reference);
  TUriParts t;
  if (r.HasScheme) {
    t = r;
    t.Path = RemoveDotSegments(r.Path);
  } else {
    if (r.HasAuthority) {
      t = r;
      t.Path = RemoveDotSegments(r.Path);
    } else {
      if (r.Path.empty()) {
        t.Path = b.Path;
        t.HasQuery = r.HasQuery || b.HasQuery;
        t.Query = r.HasQuery ? r.Query : b.Query;
      } else {
        t.Path = RemoveDotSegments(r.Path[0] == '/' ? r.Path : MergePaths(b, r.Path));
        t.HasQuery = r.HasQuery;
        t.Query = r.Query;
      }
      t.HasAuthority = b.HasAuthority;
      t.Authority = b.Authority;
    }
    t.HasScheme = b.HasScheme;
    t.Scheme = b.Scheme;
  }
  t.HasFragment = r.HasFragment;
  t.Fragment = r.Fragment;
  return JoinUri(t);
}

void TQsHttpParser::ParseURL(const std::string& url, std::string& protocol, std::string& user, std::string& password,
                             std::string& host, std::string& port, std::string& path, std::string& document,
                             std::string& params, std::string& query, std::string& fragment) {
  user.clear();
  password.clear();
  port.clear();
  std::string rest = url;
  std::size_t scheme = SchemeLength(rest);
  protocol = rest.substr(0, scheme);
  rest.erase(0, scheme);
  CutFrom(rest, '#', fragment);
  CutFrom(rest, '?', query);
  host = CutHost(rest);
  CutFrom(rest, ';', params);
  document.clear();
  if (rest.find('.') != std::string::npos) {
    std::size_t slash = rest.rfind('/');
    if (slash != std::string::npos) {
      document = rest.substr(slash + 1);
      rest.erase(slash + 1);
    }
  }
  path = rest.empty() ? std::string("/") : rest;
  if (!host.empty()) SplitAuthority(host, user, password, port);
}

std::string TQsHttpParser::GetToken(const std::string& text, char delimiter, int index) {
  if (index < 1) return std::string();
  std::size_t begin = 0;
  for (int i = 1; i < index; ++i) {
    std::size_t next = text.find(delimiter, begin);
    if (next == std::string::npos) return std::string();
    begin = next + 1;
  }
  std::size_t end = text.find(delimiter, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

int TQsHttpParser::CountTokens(const std::string& text, char delimiter) {
  if (text.empty()) return 0;
  int count = 1;
  for (char c : text)
    if (c == delimiter) ++count;
  return count;
}

void TQsHttpParser::SplitHeaderLine(const std::string& line, std::string& name, std::string& value) {
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    name = line;
    value.clear();
    return;
  }
  name = line.substr(0, colon);
  value = Trim(line.substr(colon + 1));
}

std::vector<std::string> TQsHttpParser::Split(const std::string& text, char delimiter) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = text.find(delimiter, begin);
    if (end == std::string::npos) break;
    fields.push_back(Trim(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  std::string last = Trim(text.substr(begin));
  if (!last.empty()) fields.push_back(last);
  return fields;
}

bool TQsHttpParser::ContainsToken(const std::string& token, const std::string& list) {
  for (const std::string& element : Split(list, ','))
    if (SameTextAscii(element, token)) return true;
  return false;
}

std::string TQsHttpParser::SetToken(const std::string& list, const std::string& name, const std::string& newValue) {
  std::vector<TListElement> elements = ListElements(list);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const TListElement& e = elements[i];
    std::string element = Trim(list.substr(e.Begin, e.End - e.Begin));
    if (element.empty() || !SameTextAscii(element, name)) continue;
    bool last = i + 1 == elements.size();
    if (!last) {
      if (newValue.empty()) {
        // The element, its comma and the one space after it go; a byte
        // that is not a space belongs to the next element and stays.
        std::size_t end = e.End + 1;
        if (end < list.size() && list[end] == ' ') ++end;
        return list.substr(0, e.Begin) + list.substr(end);
      }
      std::string replacement = i == 0 ? newValue : " " + newValue;
      return list.substr(0, e.Begin) + replacement + list.substr(e.End);
    }
    if (i == 0) return newValue;
    if (newValue.empty()) return list.substr(0, e.Begin - 1);  // the preceding comma goes too
    return list.substr(0, e.Begin) + " " + newValue;
  }
  if (newValue.empty()) return list;
  if (list.empty()) return newValue;
  return list + ", " + newValue;
}

std::unique_ptr<TStrValueStringList> TQsHttpParser::ParseParams(const std::string& text) {
  auto pairs = std::make_unique<TStrValueStringList>();
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsParamSpace(text[begin])) ++begin;
  while (end > begin && IsParamSpace(text[end - 1])) --end;
  if (end - begin >= 2 && text[begin] == '{' && text[end - 1] == '}') {
    ++begin;
    --end;
    while (begin < end && IsParamSpace(text[begin])) ++begin;
    while (end > begin && IsParamSpace(text[end - 1])) --end;
  }
  const std::string body = text.substr(begin, end - begin);
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::string name, value;
    ReadParamItem(body, pos, name, value);
    name = Unquote(name);
    if (!name.empty()) pairs->Add(name, Unquote(value));
    if (pos < body.size()) ++pos;  // the ','
    while (pos < body.size() && IsParamSpace(body[pos])) ++pos;
  }
  return pairs;
}

std::string TQsHttpParser::UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (c == ' ') {
      out += '+';
    } else if (IsSafeChar(c)) {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += HexText::Upper(b >> 4);
      out += HexText::Upper(b);
    }
  }
  return out;
}

bool TQsHttpParser::IsSafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::string TQsHttpParser::Trim(const std::string& text) { return TrimStr(text); }
