// Wildcard masks and the certificate host-name matcher.
#include "base/QsMask.h"

#include <algorithm>

#include "base/QsConsts.h"
#include "rtl/Exceptions.h"

namespace {

unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

[[noreturn]] void InvalidMask(const std::string& mask, std::size_t index) {
  throw Exception(FormatStr(QsConsts::sinvalidmask, mask.c_str(), static_cast<int>(index + 1)));
}

}  // namespace

// Character 0 stands for the position past the name's end, so '?' and sets refuse it; otherwise
// "[!a]" would match where no character is left. The literal comparison lets it through, which is
// how the end part succeeds.
bool TQsMask::TPart::Accepts(unsigned char c) const {
  switch (Kind) {
    case pkAnyChar:
      return c != 0;
    case pkSet:
      // Set holds upper-cased members, so c is folded before the lookup, and the inequality flips
      // the result for a negated set: with "[!a]" and 'b', test gives false and Negate is true, so
      // 'b' is accepted.
      return c != 0 && Set.test(UpperAscii(c)) != Negate;
    case pkLiteral:
      break;
  }
  return UpperAscii(c) == Literal;
}

TQsMask::TQsMask(const std::string& mask) {
  bool anyText = false;
  int wildcards = 0;
  // A '*' makes no part of its own: it is remembered in anyText and marks the next part added.
  // "a*b" becomes 'A', 'B' with AnyText, and the end part. "**" therefore counts as one wildcard,
  // and the 31st marked part raises.
  auto add = [&](TPart part, std::size_t index) {
    if (anyText) {
      if (wildcards == MaxWildcards) InvalidMask(mask, index);
      ++wildcards;
      part.AnyText = true;
    }
    anyText = false;
    Parts.push_back(std::move(part));
  };
  const std::size_t n = mask.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(mask[i]);
    if (c == '*') {
      anyText = true;
      ++i;
    } else if (c == '?') {
      // A '?' right after '*' adds nothing: "*?" behaves as "*".
      if (!anyText) {
        TPart part;
        part.Kind = pkAnyChar;
        add(part, i);
      }
      ++i;
    } else if (c == '[') {
      TPart part;
      part.Kind = pkSet;
      ++i;
      if (i < n && mask[i] == '!') {
        part.Negate = true;
        ++i;
      }
      int last = -1;  // the last single character, start of a later range
      for (;;) {
        if (i >= n) InvalidMask(mask, i);
        const unsigned char s = static_cast<unsigned char>(mask[i]);
        if (s == ']') break;
        if (s == '-') {
          if (last < 0 || i + 1 >= n) InvalidMask(mask, i);
          const unsigned char to = UpperAscii(static_cast<unsigned char>(mask[i + 1]));
          // Both ends are upper-cased, so "[a-c]" sets 65 to 67. A range whose end lies below its
          // start adds nothing here; the start is in the set already as a single character.
          for (int ch = last; ch <= to; ++ch) part.Set.set(static_cast<std::size_t>(ch));
          i += 2;
        } else {
          last = UpperAscii(s);
          part.Set.set(last);
          ++i;
        }
      }
      // "[]" and "[!]" arrive here without a member. i still points at the ']', so that is the
      // position reported.
      if (part.Set.none()) InvalidMask(mask, i);
      add(std::move(part), i);
      ++i;
    } else {
      TPart part;
      part.Literal = UpperAscii(c);
      add(part, i);
      ++i;
    }
  }
  TPart end;  // the end of the text
  // Passing the end part through add lets a trailing '*' mark it: "a*" compiles to 'A' and an end
  // part with AnyText. An empty mask consists of this part alone.
  add(end, n);
}

// Greedy matching that returns to the most recent '*' on a mismatch. Every
// part takes exactly one character, so resuming at the latest '*' finds a
// match whenever any assignment of runs does, in O(name x parts) steps.
bool TQsMask::Matches(const std::string& name) const {
  const std::size_t len = name.size();
  auto at = [&](std::size_t pos) -> unsigned char {
    return pos < len ? static_cast<unsigned char>(name[pos]) : 0;
  };
  std::size_t part = 0, pos = 0;
  bool haveStar = false;
  std::size_t starPart = 0, starPos = 0;
  while (part < Parts.size()) {
    const TPart& p = Parts[part];
    if (p.AnyText) {
      haveStar = true;
      starPart = part;
      starPos = pos;
    }
    if (pos <= len && p.Accepts(at(pos))) {
      if (p.Kind == pkLiteral && p.Literal == 0) return true;  // end of text reached at the end part
      ++part;
      ++pos;
      continue;
    }
    // Without an earlier '*', or when its run already reaches the end of the name, no other
    // assignment is left to try.
    if (!haveStar || starPos >= len) return false;
    // Let the latest '*' swallow one more character and retry from its part.
    part = starPart;
    // For "*ab" and "aab", 'A' takes index 0 and 'B' fails at 1, so the retry starts at 1 and
    // takes 1, 2 and the end. The flag cleared below is set again at once, because starPart has
    // AnyText.
    pos = ++starPos;
    haveStar = false;
  }
  return false;
}

namespace QsUtils {

bool MatchesMask(const std::string& name, const std::string& mask) { return TQsMask(mask).Matches(name); }

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Empty labels are kept ("a..b" gives "a", "", "b"), so the caller can refuse them.
std::vector<std::string> SplitLabels(const std::string& s) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    labels.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels;
}

// Any ':' counts as IPv6, and a host of digits and dots alone counts as IPv4 without a check of
// its form, so "123" is also kept away from wildcards.
bool IsIpLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

bool MatchesCertificateHostName(const std::string& hostName, const std::string& pattern) {
  std::string host = LowerAscii(hostName);
  std::string pat = LowerAscii(pattern);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (!pat.empty() && pat.back() == '.') pat.pop_back();
  if (host.empty() || pat.empty()) return false;
  if (IsIpLiteral(host) || pat.find('*') == std::string::npos) return host == pat;

  const std::vector<std::string> hostLabels = SplitLabels(host);
  const std::vector<std::string> patLabels = SplitLabels(pat);
  // Equal label counts keep the '*' inside one label: "*.example.com" has three and
  // "a.b.example.com" four, so they do not match.
  if (hostLabels.size() != patLabels.size() || patLabels.size() < 3) return false;
  for (std::size_t i = 0; i < patLabels.size(); ++i) {
    if (hostLabels[i].empty() || patLabels[i].empty()) return false;
    if (i > 0 && hostLabels[i] != patLabels[i]) return false;  // a '*' elsewhere is plain text, and no label has one
  }
  const std::string& wild = patLabels[0];
  const std::string& label = hostLabels[0];
  const std::size_t star = wild.find('*');
  if (star == std::string::npos) return wild == label;
  if (wild.find('*', star + 1) != std::string::npos) return false;
  if (wild != "*" && wild.compare(0, 4, "xn--") == 0) return false;
  const std::string prefix = wild.substr(0, star), suffix = wild.substr(star + 1);
  // The length test stops prefix and suffix from sharing characters ("w*w" must not match "w") and
  // keeps the subtraction below from wrapping around.
  return label.size() >= prefix.size() + suffix.size() && label.compare(0, prefix.size(), prefix) == 0 &&
         label.compare(label.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace QsUtils
