// QsHttp::Download: one GET of a URL into a stream through a private
// connection, for the revocation-list download of the certificate checks.
// The body goes straight into the caller's stream, which decides how much
// it takes (the CRL download's stream refuses to grow past its limit).
#include "net/QsHttp.h"

namespace QsHttp {

void Download(const std::string& url, TStream& body, const TQsWebProxy* proxy, int timeoutSeconds) {
  TQsHttpWebRequest request(url);
  // No connection group: the request opens its own connection and ends it.
  request.SetKeepAlive(false);
  request.SetMethod(rmGET);
  if (proxy) request.SetProxy(*proxy);
  if (timeoutSeconds > 0) request.SetReadWriteTimeout(timeoutSeconds);
  std::unique_ptr<TQsHttpWebResponse> response = request.GetResponse();
  const int status = response->StatusCode;
  if (status < 200 || status > 299) throw HttpException(status, response->StatusDescription);
  response->ReadToStream(body);
}

}  // namespace QsHttp
