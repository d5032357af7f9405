// The HTTP client against a scripted peer for how answers begin: interim
// 1xx answers before the final one (a 101 nobody asked for among them),
// "Expect: 100-continue" (the body after the server's 100, after a short
// wait without one, or never when a final answer comes first), status
// lines without a reason phrase, with a bad code or another major version,
// lines holding NUL or a bare CR (RFC 9110 5.5), and several
// Content-Length fields. A bad head delivers nothing.
#include <gtest/gtest.h>

#include <string>

#include "net/HttpScriptServer.h"
#include "net/QsHttp.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_http_interim_and_status_test {

namespace {

using httptest::Answer;
using httptest::TScriptServer;
using namespace std::string_literals;

std::string Base(const TScriptServer& server) { return "http://127.0.0.1:" + std::to_string(server.Port()); }

// What a request got: the answer's status and body, or, when it raised an
// HttpException, that exception's status and message (and no body).
struct Outcome {
  int Status = -1;
  std::string Body;
  bool Raised = false;
  std::string Error;
};

// Sends request and reads the whole answer.
Outcome Exchange(TQsHttpWebRequest& request) {
  Outcome got;
  try {
    auto response = request.GetResponse();
    got.Status = response->StatusCode;
    got.Body = response->ReadAsString();
  } catch (const HttpException& e) {
    got.Raised = true;
    got.Status = e.StatusCode;
    got.Error = e.Message;
  }
  return got;
}

struct HeadCase {
  const char* Name;
  std::string Answer;  // what the server sends for a GET
  int Status;          // the final status; 0: refused
  std::string Body;    // the body read (success), or the error message (refused)
  const char* Upgrade = "";  // the request's Upgrade field
};

const HeadCase HeadCases[] = {
    {"OneInterimAnswer", "HTTP/1.1 100 Continue\r\n\r\n" + Answer("200 OK", "", "ok"), 200, "ok"},
    {"SeveralInterimAnswers",
     "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" + Answer("200 OK", "", "ok"),
     200, "ok"},
    {"NoReasonPhrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    {"EmptyReasonPhrase", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    {"NotFoundWithoutReason", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 404, ""},
    {"SameLengthTwice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    {"LettersForTheCode", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok", 0, "Protocol error: message is invalid"},
    {"TwoDigitCode", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", 0, "Protocol error: message is invalid"},
    {"FourDigitCode", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", 0, "Protocol error: message is invalid"},
    {"CodeOutOfRange", "HTTP/1.1 700 Odd\r\nContent-Length: 2\r\n\r\nok", 0, "Protocol error: message is invalid"},
    {"NoCode", "HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", 0, "Protocol error: message is invalid"},
    {"ConflictingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", 0,
     "Protocol error: message length is invalid"},
    // A 101 is the final answer only to a request that offered an upgrade
    // (RFC 9110 15.2.2); otherwise it is an unexpected 1xx, passed over.
    {"UnsolicitedSwitchingProtocols",
     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" +
         Answer("200 OK", "", "ok"),
     200, "ok"},
    {"SolicitedSwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\nframes", 101,
     "", "websocket"},
    // RFC 9112 2.3: any HTTP/1 minor version; another major is refused.
    {"HigherMinorVersion", "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    {"MajorVersionTwo", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 0,
     "Protocol error: HTTP/2.0 is not supported"},
    {"MajorVersionZero", "HTTP/0.9 200 OK\r\nContent-Length: 2\r\n\r\nok", 0,
     "Protocol error: HTTP/0.9 is not supported"},
    // RFC 9110 5.5: NUL, CR and LF never belong to a field value.
    {"NulInAFieldValue", "HTTP/1.1 200 OK\r\nX-Odd: a\0b\r\nContent-Length: 2\r\n\r\nok"s, 0,
     "Protocol error: message is invalid"},
    {"NulAtTheEndOfAFieldValue", "HTTP/1.1 200 OK\r\nX-Odd: ab\0\r\nContent-Length: 2\r\n\r\nok"s,
     0, "Protocol error: message is invalid"},
    {"BareCRInAFieldValue", "HTTP/1.1 200 OK\r\nX-Odd: a\rb\r\nContent-Length: 2\r\n\r\nok", 0,
     "Protocol error: message is invalid"},
    {"LFInAFieldValue", "HTTP/1.1 200 OK\r\nX-Odd: a\nb\r\nContent-Length: 2\r\n\r\nok", 0,
     "Protocol error: message is invalid"},
    {"NulInTheReason", "HTTP/1.1 200 O\0K\r\nContent-Length: 2\r\n\r\nok"s, 0,
     "Protocol error: message is invalid"},
};

class HttpAnswerHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HttpAnswerHead, FinalAnswerOrRefusal) {
  const HeadCase& c = GetParam();
  TScriptServer server([&](const std::string&, int, bool& close) {
    close = true;
    return c.Answer;
  });
  TQsHttpWebRequest request(Base(server) + "/");
  request.SetUpgrade(c.Upgrade);
  const Outcome got = Exchange(request);
  // An error status raises with it; a bad head raises with status 0.
  EXPECT_EQ(got.Status, c.Status);
  EXPECT_EQ(got.Raised && c.Status == 0 ? got.Error : got.Body, c.Body);
}

INSTANTIATE_TEST_SUITE_P(Scripted, HttpAnswerHead, ::testing::ValuesIn(HeadCases),
                         [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.Name); });

// "Expect: 100-continue": the head goes alone; the body follows the
// server's 100, or a short wait without an answer; a final answer that
// comes first leaves the body unsent and the connection ended.
struct ExpectCase {
  const char* Name;
  const char* Early;   // what the server answers to the head alone (nullptr: nothing)
  bool EarlyIsFinal;   // and then ends the connection
  int Status;
  bool BodySent;
};

TEST(HttpExpectContinue, BodyWaitsForTheInterimAnswer) {
  const ExpectCase cases[] = {
      {"after 100", "HTTP/1.1 100 Continue\r\n\r\n", false, 200, true},
      {"after a wait", nullptr, false, 200, true},
      {"never after a final answer", "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n", true, 417, false},
  };
  for (const ExpectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptServer::THeadHandler early;
    if (c.Early != nullptr)
      early = [&c](const std::string&, bool& close) {
        close = c.EarlyIsFinal;
        return std::string(c.Early);
      };
    TScriptServer server(
        [](const std::string& request, int, bool&) { return Answer("200 OK", "", "got " + TScriptServer::Body(request)); },
        early);
    TQsHttpWebRequest request(Base(server) + "/upload");
    request.SetMethod(rmPOST);
    request.SetExpect("100-continue");
    request.WriteBuffer(TBytes{'d', 'a', 't', 'a'});
    request.SetContentLength(4);
    const Outcome got = Exchange(request);
    EXPECT_EQ(got.Status, c.Status);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(TScriptServer::Header(requests[0], "Expect"), "100-continue");
    if (c.BodySent) {
      EXPECT_EQ(TScriptServer::Body(requests[0]), "data");
      EXPECT_EQ(got.Body, "got data");
    } else {
      EXPECT_EQ(TScriptServer::Body(requests[0]), "");
    }
  }
}

}  // namespace

}  // namespace qs_http_interim_and_status_test
