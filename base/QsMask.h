// File-name style masks and the certificate host-name matcher.
//
// TQsMask is the general wildcard mask of QsUtils: '*' any run of characters
// (dots included), '?' one character, '[...]' a set with ranges and '!'
// negation; ASCII letters compare without case. It is not a safe way to
// check a server's name against a certificate: MatchesCertificateHostName
// applies the standard rule for that (a '*' only in the left-most label,
// never crossing a dot, no other wildcards). Both live in namespace QsUtils
// with the rest of that unit.
#pragma once

#include <bitset>
#include <string>
#include <vector>

class TQsMask {
 public:
  // Compiles the mask; an invalid mask raises Exception "'%s' is an invalid
  // mask at (%d)" with the 1-based position of the offending character.
  explicit TQsMask(const std::string& mask);
  bool Matches(const std::string& name) const;

  // At most this many parts may follow a '*'.
  static constexpr int MaxWildcards = 30;

 private:
  enum TPartKind { pkLiteral, pkAnyChar, pkSet };
  struct TPart {
    bool AnyText = false;  // a '*' came before this part
    TPartKind Kind = pkLiteral;
    unsigned char Literal = 0;  // upper-cased; 0 = end of text
    bool Negate = false;
    std::bitset<256> Set;  // upper-cased members
    bool Accepts(unsigned char c) const;
  };
  std::vector<TPart> Parts;
};

namespace QsUtils {

// Compiles the mask for one call and matches name against it.
bool MatchesMask(const std::string& name, const std::string& mask);

// True when hostName is covered by a certificate's DNS name pattern by the
// rule of RFC 6125: labels compare without ASCII case (a final dot is
// ignored); the only wildcard is one '*' in the left-most label, as the whole
// label or part of it, standing for characters of exactly that one label
// (the host's label must not be empty); a wildcard pattern needs at least
// two labels after the wildcard label ("*.com" and "*" match nothing); an
// "xn--" label gets no partial wildcard; an IP-address host matches only an
// identical pattern. '?', '[' and ']' are plain characters.
bool MatchesCertificateHostName(const std::string& hostName, const std::string& pattern);

}  // namespace QsUtils
