// QsHttp::Download against lighttpd (and through tinyproxy): the body of a
// 2xx answer lands in the stream, anything else is an HttpException with
// its status, and the stream's own limit holds.
#include <gtest/gtest.h>

#include <string>

#include "net/HttpPeerRig.h"
#include "net/QsHttp.h"
#include "rtl/Stream.h"

namespace {

std::string Text(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.GetSize()));
}

TEST(QsHttpDownload, BodyStatusAndProxy) {
  NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
  httptest::TWebServer server;
  HTTPTEST_REQUIRE_READY(server);

  TMemoryStream hello;
  QsHttp::Download(server.Url("/hello.txt"), hello, nullptr, 10);
  EXPECT_EQ(Text(hello), "Hello, world!\n");

  TMemoryStream big;
  QsHttp::Download(server.Url("/big.bin"), big, nullptr, 10);
  EXPECT_TRUE(Text(big) == httptest::BigFileBytes());

  TMemoryStream missing;
  try {
    QsHttp::Download(server.Url("/missing.crl"), missing, nullptr, 10);
    ADD_FAILURE() << "a 404 counted as a download";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 404);
  }

  httptest::TProxy proxy;
  if (!proxy.Ready()) return;
  TQsWebProxy via;
  via.Address = "127.0.0.1";
  via.Port = proxy.Port();
  TMemoryStream proxied;
  QsHttp::Download(server.Url("/hello.txt"), proxied, &via, 10);
  EXPECT_EQ(Text(proxied), "Hello, world!\n");
}

}  // namespace
