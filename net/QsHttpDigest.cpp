// The answer to an HTTP Digest challenge (RFC 7616 with qop "auth"): the
// hash of the chosen algorithm, the client nonce and the "Authorization"
// value. The request's members over them are in QsHttpDigestRequest.cpp.
//
// Guarantees: a challenge is answered only with qop "auth" and MD5,
// SHA-256 or SHA-512-256, else nothing is produced; the answer names the
// algorithm whenever the challenge did; the client nonce comes
// from the operating system's random source; quoted values are written as
// quoted strings (a '"' or '\' inside gets a backslash) and a value holding
// CR or LF is never answered, so the answer is always one header value.
// One hash object per computation, freed on every path; nothing shared.
#include <memory>

#include "base/QsFunctions.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "crypto/QsRNG.h"
#include "net/QsHttp.h"
#include "net/QsHttpParser.h"
#include "rtl/FormatSettings.h"

namespace {

std::unique_ptr<THashAlgorithm> NewHash(TQsDigestAlgorithm algorithm) {
  switch (algorithm) {
    case daSHA256: return std::make_unique<THash_SHA2_256>();
    case daSHA512_256: return std::make_unique<THash_SHA2_512_256>();
    case daMD5: break;
  }
  return std::make_unique<THash_MD5>();
}

// The algorithm named by a challenge's "algorithm" value; false for a name
// this client does not answer (the -sess variants among them).
bool AlgorithmOf(const std::string& name, TQsDigestAlgorithm& algorithm) {
  const std::string upper = UpperCaseStr(name);
  if (upper.empty() || upper == "MD5")
    algorithm = daMD5;
  else if (upper == "SHA-256")
    algorithm = daSHA256;
  else if (upper == "SHA-512-256")
    algorithm = daSHA512_256;
  else
    return false;
  return true;
}

const char* AlgorithmName(TQsDigestAlgorithm algorithm) {
  switch (algorithm) {
    case daSHA256: return "SHA-256";
    case daSHA512_256: return "SHA-512-256";
    case daMD5: break;
  }
  return "MD5";
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// text as a quoted string.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

namespace QsHttpDigest {

std::string Hash(TQsDigestAlgorithm algorithm, const std::string& text) {
  return QsFunctions::BytesToHex(NewHash(algorithm)->ComputeHash(text.data(), text.size()));
}

std::string RandomClientNonce(TQsDigestAlgorithm algorithm) {
  std::uint8_t bytes[16];
  QsRNG::OSRandomBytes(bytes, sizeof bytes);
  return Hash(algorithm, QsFunctions::BytesToHex(bytes, sizeof bytes));
}

bool Answer(const std::string& challenge, const std::string& userName, const std::string& password,
            const std::string& method, const std::string& uri, const TClientNonceSource& clientNonce,
            std::string& header, TQsDigestAlgorithm& algorithm) {
  std::size_t space = challenge.find(' ');
  if (space == std::string::npos || !SameTextAscii(challenge.substr(0, space), "digest")) return false;
  const std::string rest = challenge.substr(space + 1);
  if (rest.empty()) return false;
  const std::unique_ptr<TStrValueStringList> params = TQsHttpParser::ParseParams(rest);

  if (!SameTextAscii(TQsHttpParser::GetToken(params->GetValue("qop"), ',', 1), "auth")) return false;
  TQsDigestAlgorithm chosen = daMD5;
  if (!AlgorithmOf(params->GetValue("algorithm"), chosen)) return false;
  const std::string realm = params->GetValue("realm");
  const std::string nonce = params->GetValue("nonce");
  const std::string opaque = params->GetValue("opaque");
  for (const std::string* text : {&realm, &nonce, &opaque, &userName, &uri, &method})
    if (HasLineBreak(*text)) return false;

  // The user name field carries the hash of name and realm when asked; A1
  // is always built from the user's own name.
  const bool userHash = SameTextAscii(params->GetValue("userhash"), "true");
  const std::string user = userHash ? Hash(chosen, userName + ":" + realm) : userName;
  std::string a1 = userName + ":" + realm + ":" + password;
  const std::string ha1 = Hash(chosen, a1);
  QsCryptoBytes::SecureZero(&a1[0], a1.size());  // the copy of the password
  const std::string ha2 = Hash(chosen, method + ":" + uri);
  const std::string cnonce = clientNonce(chosen);
  if (HasLineBreak(cnonce)) return false;
  // The qop written and the qop hashed are the same text.
  const std::string response = Hash(chosen, ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);

  header = "Digest username=" + Quoted(user) + ", realm=" + Quoted(realm) + ", uri=" + Quoted(uri) +
           ", nonce=" + Quoted(nonce) + ", qop=auth, nc=00000001, cnonce=" + Quoted(cnonce) +
           ", response=" + Quoted(response) + ", opaque=" + Quoted(opaque);
  // Without the field a server takes the answer for MD5.
  if (params->IndexOf("algorithm") >= 0) header += std::string(", algorithm=") + AlgorithmName(chosen);
  if (userHash) header += ", userhash=true";
  algorithm = chosen;
  return true;
}

}  // namespace QsHttpDigest
