// Fuzz target: the HTTP client's text routines and the Digest answer over
// hostile text. The input is cut at 0x01 bytes into up to three pieces (a
// list, a name, a value); the whole input also goes through every routine
// as a URL, a header line, a parameter text and a challenge (as is and
// behind "Digest "), and the first two pieces as a base URI and a reference
// to resolve. Besides the sanitizers, the routines' promises are
// checked: the parts of a URL are pieces of it with their delimiters, split
// fields are found again by ContainsToken, and an answer is one header
// value that starts with its scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/QsHttp.h"
#include "net/QsHttpParser.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool StartsWith(const std::string& text, char c) { return text.empty() || text[0] == c; }

void FuzzUrl(const std::string& url) {
  std::string protocol, user, password, host, port, path, document, params, query, fragment;
  TQsHttpParser::ParseURL(url, protocol, user, password, host, port, path, document, params, query, fragment);
  Check(!path.empty() && path[0] == '/');
  Check(StartsWith(port, ':') && StartsWith(params, ';') && StartsWith(query, '?') && StartsWith(fragment, '#'));
  for (const std::string* part : {&protocol, &user, &password, &host, &port, &document, &params, &query, &fragment})
    Check(part->empty() || url.find(*part) != std::string::npos);
}

void FuzzLists(const std::string& list, const std::string& name, const std::string& value) {
  for (const std::string& field : TQsHttpParser::Split(list, ',')) Check(TQsHttpParser::ContainsToken(field, list));
  Check(TQsHttpParser::Split(list, ';').size() <= static_cast<std::size_t>(TQsHttpParser::CountTokens(list, ';')));
  const std::string edited = TQsHttpParser::SetToken(list, name, value);
  Check(edited.size() <= list.size() + value.size() + 2);
  TQsHttpParser::ContainsToken(name, list);
  TQsHttpParser::GetToken(list, ',', static_cast<int>(name.size() % 5));
}

// A reference resolved against a fixed base and against another piece:
// the result is bounded by its inputs and, against a base with a scheme,
// always has one.
void FuzzReference(const std::string& base, const std::string& reference) {
  const std::string fixed = "http://a/b/c/d;p?q";
  const std::string against = TQsHttpParser::ResolveReference(fixed, reference);
  Check(against.size() <= fixed.size() + reference.size() + 1);
  Check(against.find(':') != std::string::npos);
  const std::string resolved = TQsHttpParser::ResolveReference(base, reference);
  Check(resolved.size() <= base.size() + reference.size() + 1);
}

void FuzzDigest(const std::string& challenge, const std::string& user, const std::string& password) {
  std::string header;
  TQsDigestAlgorithm algorithm;
  auto nonce = [](TQsDigestAlgorithm a) { return QsHttpDigest::Hash(a, "fixed"); };
  if (QsHttpDigest::Answer(challenge, user, password, "GET", "/a b?c", nonce, header, algorithm)) {
    Check(header.compare(0, 16, "Digest username=") == 0);
    Check(header.find_first_of("\r\n") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces(3);
  std::size_t piece = 0;
  for (char c : text) {
    if (c == '\x01' && piece < 2)
      ++piece;
    else
      pieces[piece] += c;
  }

  FuzzUrl(text);
  std::string name, value;
  TQsHttpParser::SplitHeaderLine(text, name, value);
  Check(name.find(':') == std::string::npos);
  auto params = TQsHttpParser::ParseParams(text);
  for (int i = 0; i < params->GetCount(); ++i) Check(!params->GetKey(i).empty());
  TQsHttpParser::UrlEncode(text);
  FuzzLists(pieces[0], pieces[1], pieces[2]);
  FuzzReference(pieces[0], pieces[1]);
  FuzzDigest(text, pieces[1], pieces[2]);
  FuzzDigest("Digest " + pieces[0], pieces[1], pieces[2]);
  return 0;
}
