// TQsHttpWebRequest::BuildAuthorization and DigestHash: the request's
// answer to a Digest challenge, set as its "Authorization" header.
//
// Kept apart from the Digest computation (QsHttpDigest.cpp) because
// members of the request need the request object's code (its target, its
// type information); the computation links and is tested without it.
//
// Guarantee: on false nothing of the request changes; on true only the
// "Authorization" header, the credentials' type and the digest algorithm.
#include "net/QsHttp.h"

bool TQsHttpWebRequest::BuildAuthorization(const std::string& challenge) {
  std::string uri = RequestTarget();
  if (uri.empty()) uri = "/";
  std::string header;
  TQsDigestAlgorithm algorithm;
  if (!QsHttpDigest::Answer(challenge, Credentials.UserName, Credentials.Password,
                            QsHttp::RequestMethodName(Method), uri, QsHttpDigest::RandomClientNonce, header,
                            algorithm))
    return false;
  Headers->SetValue("Authorization", header);
  DigestAlgorithm = algorithm;
  Credentials.AuthenticationType = watDigest;
  return true;
}

std::string TQsHttpWebRequest::DigestHash(const std::string& text) const {
  return QsHttpDigest::Hash(DigestAlgorithm, text);
}
