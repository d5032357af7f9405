// The text work of the HTTP client: splitting a URL into its parts, reading
// and editing comma-separated header values, parsing the parameters of an
// authentication challenge, and percent-encoding form values.
//
// Every routine works on byte strings, never raises for odd input (an
// unexpected text gives empty parts or an empty list), reads only inside
// its argument and allocates no more than a few times the input's size.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/QsTypes.h"

class TQsHttpParser {
 public:
  // The parts of a URL, each with its delimiter as written: Protocol
  // "https:", Port ":8443", Path "/a/", Document "b.html", Params ";x=1",
  // Query "?q=2", Fragment "#top"; User and Password without delimiters.
  // Path is "/" when the URL names none.
  static void ParseURL(const std::string& url, std::string& protocol, std::string& user, std::string& password,
                       std::string& host, std::string& port, std::string& path, std::string& document,
                       std::string& params, std::string& query, std::string& fragment);
  // The target URI of reference (a Location value, say) resolved against
  // the absolute URI base as RFC 3986 section 5.2 does it, strictly: a
  // reference with a scheme stands alone, one with an authority keeps only
  // base's scheme, a path is merged with base's and its dot segments are
  // removed (5.2.4), an empty one keeps base's path (and query when it has
  // none). Fragments are resolved like the rest; no character is decoded
  // or encoded.
  static std::string ResolveReference(const std::string& base, const std::string& reference);
  // The index-th field (1-based) of text cut at delimiter; '' when there
  // are fewer fields.
  static std::string GetToken(const std::string& text, char delimiter, int index);
  // 0 for an empty text, else 1 + the number of delimiters.
  static int CountTokens(const std::string& text, char delimiter);
  // Name: the text before the first ':'; Value: the trimmed rest. Without
  // ':' the whole line is the name and the value is empty.
  static void SplitHeaderLine(const std::string& line, std::string& name, std::string& value);
  // The trimmed fields; the part after the last delimiter only when it is
  // not empty (empty fields between delimiters stay as '').
  static std::vector<std::string> Split(const std::string& text, char delimiter);
  // Whether the comma-separated list holds token (elements trimmed,
  // compared ASCII case-insensitively).
  static bool ContainsToken(const std::string& token, const std::string& list);
  // The list with the first element equal to name replaced by newValue,
  // removed when newValue is empty, or newValue appended when absent.
  static std::string SetToken(const std::string& list, const std::string& name, const std::string& newValue);
  // The name/value pairs of a challenge's or header's parameter text (in
  // braces or not; quoted values keep their commas); owned by the caller.
  static std::unique_ptr<TStrValueStringList> ParseParams(const std::string& text);
  // Form encoding of UTF-8 text: a space becomes '+', the safe characters
  // stay, every other byte becomes %XX (upper-case hexadecimal).
  static std::string UrlEncode(const std::string& text);
  // One of "A-Z a-z 0-9 * - . _".
  static bool IsSafeChar(char c);
  // The text without leading and trailing bytes up to and including ' '.
  static std::string Trim(const std::string& text);
};
