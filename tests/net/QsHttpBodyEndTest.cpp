// The HTTP client against a scripted peer for how a body ends and what it
// may come in: a server that closes the connection in order at any point
// of its answer (reported as what happened, never as a failed socket), and
// transfer codings (RFC 9112 6.1: content under a coding the client did
// not ask for is not delivered, yet the framing still lets the connection
// serve the next request).
#include <gtest/gtest.h>

#include <string>

#include "net/HttpScriptServer.h"
#include "net/QsHttp.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_http_body_end_test {

namespace {

using httptest::Answer;
using httptest::TScriptServer;

std::string Base(const TScriptServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

// ---- The server's orderly close ----

struct CloseCase {
  const char* Name;
  const char* Answer;   // sent, then the server closes the connection
  const char* Body;     // the body read; nullptr: the call fails
  const char* Failure;  // the failure's message
  bool Socket;          // the failure is a SocketException (an HttpException otherwise)
};

const CloseCase CloseCases[] = {
    {"NothingAtAll", "", nullptr, "The server closed the connection without an answer", true},
    {"HTTP09Reply", "<html>no status line</html>", nullptr, "Unknown protocol", false},
    {"StatusLineCut", "HTTP/1.1 200 O", nullptr, "Protocol error: the connection was closed inside the header",
     false},
    {"HeaderCut", "HTTP/1.1 200 OK\r\nContent-Le", nullptr,
     "Protocol error: the connection was closed inside the header", false},
    {"CloseDelimitedBody", "HTTP/1.1 200 OK\r\n\r\nup to the close", "up to the close", nullptr, false},
    {"CloseDelimitedHTTP10Body", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nold style", "old style", nullptr,
     false},
    {"CloseDelimitedEmptyBody", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "", nullptr, false},
    {"LengthCut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", nullptr,
     "Protocol error: message length is invalid", false},
    {"ChunkedWithoutLastChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", nullptr,
     "Protocol error: the connection was closed before the end of the chunked body", false},
    {"ChunkCutInItsData", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", nullptr,
     "Protocol error: the connection was closed before the end of the chunked body", false},
    {"ChunkCutBeforeItsLineEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", nullptr,
     "Protocol error: the connection was closed before the end of the chunked body", false},
    {"TrailerCut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n", nullptr,
     "Protocol error: the connection was closed before the end of the chunked body", false},
};

class HttpServerClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(HttpServerClose, IsReportedAsWhatHappened) {
  const CloseCase& c = GetParam();
  TScriptServer server([&](const std::string&, int, bool& close) {
    close = true;
    return std::string(c.Answer);
  });
  TQsHttpWebRequest request(Base(server) + "/");
  std::string body, failure, kind;
  try {
    auto response = request.GetResponse();
    body = response->ReadAsString();
  } catch (const HttpException& e) {
    kind = "HttpException";
    failure = e.Message;
  } catch (const SocketException& e) {
    kind = "SocketException";
    failure = e.Message;
  }
  if (c.Body != nullptr) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(body, c.Body);
  } else {
    EXPECT_EQ(failure, c.Failure);
    EXPECT_EQ(kind, c.Socket ? "SocketException" : "HttpException");
  }
}

INSTANTIATE_TEST_SUITE_P(Scripted, HttpServerClose, ::testing::ValuesIn(CloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.Name); });

// ---- Transfer codings ----

struct CodingCase {
  const char* Name;
  const char* Fields;  // the answer's Transfer-Encoding fields
  const char* TE;      // the request's TE field ('' for none)
  const char* Bytes;   // the body as sent
  const char* Body;    // what Read delivers; nullptr: refused
  const char* Coding;  // the coding named when refused
  bool Chunked;        // framed by chunked: the connection serves the next request
};

const CodingCase CodingCases[] = {
    {"Chunked", "Transfer-Encoding: chunked\r\n", "", "3\r\nabc\r\n0\r\n\r\n", "abc", nullptr, true},
    {"ChunkedInCapitals", "Transfer-Encoding: CHUNKED\r\n", "", "3\r\nabc\r\n0\r\n\r\n", "abc", nullptr, true},
    {"IdentityIsNoCoding", "Transfer-Encoding: identity, chunked\r\n", "", "3\r\nabc\r\n0\r\n\r\n", "abc", nullptr,
     true},
    {"UnknownCoding", "Transfer-Encoding: foo, chunked\r\n", "", "3\r\nabc\r\n0\r\n\r\n", nullptr, "foo", true},
    {"UnknownCodingInAFieldOfItsOwn", "Transfer-Encoding: foo\r\nTransfer-Encoding: chunked\r\n", "",
     "3\r\nabc\r\n0\r\n\r\n", nullptr, "foo", true},
    {"UnknownCodingWithParameters", "Transfer-Encoding: foo;level=1, chunked\r\n", "", "3\r\nabc\r\n0\r\n\r\n",
     nullptr, "foo", true},
    {"GzipNotAskedFor", "Transfer-Encoding: gzip, chunked\r\n", "", "3\r\nabc\r\n0\r\n\r\n", nullptr, "gzip", true},
    {"GzipAskedFor", "Transfer-Encoding: gzip, chunked\r\n", "gzip;q=1, trailers", "3\r\nabc\r\n0\r\n\r\n", "abc",
     nullptr, true},
    {"OtherCodingAskedFor", "Transfer-Encoding: deflate, chunked\r\n", "gzip", "3\r\nabc\r\n0\r\n\r\n", nullptr,
     "deflate", true},
    // Without chunked last, the body ends with the connection (RFC 9112 6.3).
    {"GzipUpToTheClose", "Transfer-Encoding: gzip\r\n", "", "abc", nullptr, "gzip", false},
    {"GzipAskedForUpToTheClose", "Transfer-Encoding: gzip\r\n", "gzip", "abc", "abc", nullptr, false},
    {"ChunkedNotLast", "Transfer-Encoding: chunked, gzip\r\n", "gzip", "abc", nullptr, "chunked", false},
};

class HttpTransferCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(HttpTransferCoding, IsDeliveredOnlyWhenAskedFor) {
  const CodingCase& c = GetParam();
  TScriptServer server([&](const std::string& request, int, bool& close) {
    if (TScriptServer::RequestLine(request).find("/next") != std::string::npos) return Answer("200 OK", "", "next");
    close = !c.Chunked;
    return "HTTP/1.1 200 OK\r\n" + std::string(c.Fields) + "\r\n" + c.Bytes;
  });
  const std::string group = "coding-" + std::to_string(server.Port());
  {
    TQsHttpWebRequest request(Base(server) + "/coded");
    request.SetConnectionGroupName(group);
    if (*c.TE != '\0') request.GetHeaders().Add("TE", c.TE);
    auto response = request.GetResponse();
    EXPECT_EQ(response->HasUndecodableCoding(), c.Body == nullptr);
    std::string body, failure;
    try {
      body = response->ReadAsString();
    } catch (const HttpException& e) {
      failure = e.Message;
    }
    if (c.Body != nullptr) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(body, c.Body);
    } else {
      EXPECT_EQ(failure, std::string("Protocol error: the transfer coding \"") + c.Coding + "\" cannot be decoded");
    }
  }
  TQsHttpWebRequest next(Base(server) + "/next");
  next.SetConnectionGroupName(group);
  EXPECT_EQ(next.GetResponse()->ReadAsString(), "next");
  EXPECT_EQ(server.Connections(), c.Chunked ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Scripted, HttpTransferCoding, ::testing::ValuesIn(CodingCases),
                         [](const ::testing::TestParamInfo<CodingCase>& info) { return std::string(info.param.Name); });

// An error answer whose body comes under a coding not asked for still
// fails with its status, its body left unread.
TEST(HttpTransferCodingOfAnError, FailsWithTheStatus) {
  TScriptServer server([](const std::string&, int, bool&) {
    return std::string("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: foo, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  });
  TQsHttpWebRequest request(Base(server) + "/missing");
  try {
    request.GetResponse();
    ADD_FAILURE() << "no failure";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_EQ(e.Message, "Not Found");
    EXPECT_EQ(e.ResponseBody, "");
  }
}

}  // namespace

}  // namespace qs_http_body_end_test
