// The HTTP response reader over real connections: scripted server bytes
// through a connection opened on an in-memory transport (served in pieces
// of one byte, a few bytes, or all at once), and lighttpd on loopback
// through plain and pooled TCP connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpPeerRig.h"
#include "net/QsHttp.h"

namespace {

// What the transport saw, kept beyond the transport's life.
struct TVioTrace {
  // Set by CloseConnection. Tests read it after the transport may be gone, to tell a reusable
  // connection from an ended one.
  bool Closed = false;
  std::string Written;
};

// The server's bytes, at most Piece per read, then 0 as after the peer's
// close.
class TServerBytesVio : public TJWVio {
 public:
  TServerBytesVio(std::string bytes, int piece, std::shared_ptr<TVioTrace> trace)
      : Bytes(std::move(bytes)), Piece(piece), Trace(std::move(trace)) {}
  // Close is called here and not left to the base class: once this destructor has finished, a
  // virtual call no longer reaches the CloseConnection below and Trace is gone.
  ~TServerBytesVio() override { Close(); }
  using TJWVio::ReadNoWait;
  using TJWVio::WriteNoWait;
  void Connect() override { TryConnect(); }
  int ReadNoWait(std::uint8_t* buffer, int count) override {
    // The smallest of the room asked for, the piece size and what is left. With nothing left n is
    // 0, which the reader takes as the peer's close.
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), static_cast<std::size_t>(Piece),
                                                 Bytes.size() - Pos});
    std::copy(Bytes.begin() + static_cast<std::ptrdiff_t>(Pos), Bytes.begin() + static_cast<std::ptrdiff_t>(Pos + n),
              buffer);
    Pos += n;
    return static_cast<int>(n);
  }
  int WriteNoWait(const std::uint8_t* buffer, int count) override {
    Trace->Written.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
  }
  // Ignores the timeout and answers at once, since no more bytes can arrive later than those given
  // to the constructor.
  bool WaitForData(int) override { return Pos < Bytes.size(); }
  void CloseConnection() override { Trace->Closed = true; }

 private:
  std::string Bytes;
  std::size_t Pos = 0;
  int Piece;
  std::shared_ptr<TVioTrace> Trace;
};

// A plain connection over the server's bytes; the test holds one
// reference.
class TScriptedConnection {
 public:
  // The default piece size puts no limit on a read. The trace is shared with the transport, which
  // the connection takes over, so Trace stays readable whatever the connection does with the
  // transport.
  explicit TScriptedConnection(const std::string& bytes, int piece = INT_MAX)
      : Trace(std::make_shared<TVioTrace>()), Connection(TQsSecureConnection::New()) {
    TQsSecureConnectionParameters parameters;
    Connection->OpenOnVio(parameters, std::make_unique<TServerBytesVio>(bytes, piece, Trace));
  }
  TScriptedConnection(const TScriptedConnection&) = delete;
  TScriptedConnection& operator=(const TScriptedConnection&) = delete;

  // A response on this connection with its header read.
  std::unique_ptr<TQsHttpWebResponse> Respond(bool noBody = false) {
    auto response = std::make_unique<TQsHttpWebResponse>();
    response->SetConnection(Connection.Get());
    response->SetNoBody(noBody);
    response->ReadHeader();
    return response;
  }

  std::shared_ptr<TVioTrace> Trace;
  RefPtr<TQsSecureConnection> Connection;
};

// One byte at a time splits every CR LF and chunk size, and three bytes move the cuts around. With
// no limit, a single read can bring header, body and the following response, so the reader must
// keep what it read too far.
const int kPieces[] = {1, 3, INT_MAX};

// The message of the exception the action raised ('' when none), checking
// its class.
template <class E, class Action>
std::string FailureOf(Action action) {
  // An exception of another class comes back as text with a prefix, so the comparison fails with a
  // readable message instead of the test breaking off. Catching E first matters, as E may itself
  // derive from std::exception.
  try {
    action();
  } catch (const E& e) {
    return e.Message;
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return std::string();
}

// ---- Status line and header fields ----

TEST(HttpResponseHeader, StatusLineGivesVersionCodeAndDescription) {
  TScriptedConnection c("HTTP/1.1 404 Not Found\r\nServer: test\r\n\r\n");
  auto r = c.Respond();
  EXPECT_EQ(r->ProtocolVersion.Major, 1);
  EXPECT_EQ(r->ProtocolVersion.Minor, 1);
  EXPECT_EQ(r->StatusCode, 404);
  EXPECT_EQ(r->GetStatus(), scNotFound);
  EXPECT_EQ(r->StatusDescription, "Not Found");
  EXPECT_EQ(r->GetServer(), "test");
  // Asking for an absent field throws and names the field, rather than giving an empty text.
  EXPECT_EQ(FailureOf<Exception>([&] { r->GetHeader("X-None"); }), "\"X-None\" header field is not found");
}

TEST(HttpResponseHeader, RefusesWhatIsNotAnHttpStatusLine) {
  struct Case {
    const char* Line;
    const char* Message;
    bool Conversion;  // EConvertError rather than HttpException
  };
  // A line that does not start as HTTP fails as a protocol error. One that does, but without a
  // major.minor number pair, fails in the conversion: HTTP/2 has no minor part and x.y has no
  // digits.
  for (const Case& c : {Case{"FTP/1.0 200 OK", "Unknown protocol", false},
                        Case{"<html>", "Unknown protocol", false},
                        Case{"HTTP/2 200 OK", "Invalid version format", true},
                        Case{"HTTP/x.y 200 OK", "Invalid version format", true}}) {
    TScriptedConnection connection(std::string(c.Line) + "\r\n\r\n");
    // The expected class is part of the check: had the other one been thrown, FailureOf would
    // return its prefixed text and the comparison would fail.
    const std::string failure = c.Conversion ? FailureOf<EConvertError>([&] { connection.Respond(); })
                                             : FailureOf<HttpException>([&] { connection.Respond(); });
    EXPECT_EQ(failure, c.Message) << c.Line;
  }
}

TEST(HttpResponseHeader, FieldsSetFramingCookiesAndRetry) {
  struct Case {
    const char* Fields;
    std::int64_t ContentLength;
    std::vector<std::string> Cookies;
    int RetryAfter;
  };
  // ContentLength is -1 when the length is unknown and starts at 0 for a chunked body, where it
  // grows as chunks are read. A Transfer-Encoding that does not end in chunked cancels the
  // Content-Length beside it, so 10 turns into -1. Retry-After is taken as seconds; the date form
  // gives 0.
  const Case cases[] = {
      {"Transfer-Encoding: gzip, chunked\r\n", 0, {}, 0},
      {"Transfer-Encoding: gzip\r\nContent-Length: 10\r\n", -1, {}, 0},
      {"Content-Length: 10\r\n", 10, {}, 0},
      {"Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n", -1, {"a=1", "Path=/"}, 0},
      {"Retry-After: 120\r\n", -1, {}, 120},
      {"Retry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n", -1, {}, 0},
  };
  for (const Case& c : cases) {
    TScriptedConnection connection(std::string("HTTP/1.1 200 OK\r\n") + c.Fields + "\r\n");
    auto r = connection.Respond();
    EXPECT_EQ(r->ContentLength, c.ContentLength) << c.Fields;
    EXPECT_EQ(r->Cookies, c.Cookies) << c.Fields;
    EXPECT_EQ(r->RetryAfter, c.RetryAfter) << c.Fields;
  }
}

TEST(HttpResponseHeader, LocationChallengeAndLastModified) {
  TScriptedConnection c(
      "HTTP/1.1 401 Unauthorized\r\nLocation: /next\r\nWWW-Authenticate: Digest realm=\"r\"\r\n"
      "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Type: text/plain\r\n\r\n");
  auto r = c.Respond();
  EXPECT_EQ(r->Location, "/next");
  EXPECT_EQ(r->AuthenticateHeader, "Digest realm=\"r\"");
  EXPECT_EQ(r->GetContentType(), "text/plain");
  // The expected value is the GMT time of the field as it stands, with no shift to local time.
  EXPECT_DOUBLE_EQ(r->GetLastModified(), EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0));
}

// A length that is not a plain number within 63 bits would leave the body
// (or part of it) to be read as the next response.
TEST(HttpResponseHeader, RefusesABadContentLength) {
  // The values are a negative number, a word, nothing, a number above 9223372036854775807, a list
  // and a hexadecimal form. Each must fail while the header is read, before a body read could rely
  // on it.
  for (const char* value : {"-5", "abc", "", "99999999999999999999", "5, 5", "0x10"}) {
    TScriptedConnection c(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\n");
    EXPECT_EQ(FailureOf<HttpException>([&] { c.Respond(); }), "Protocol error: message length is invalid") << value;
  }
}

TEST(HttpResponseHeader, BoundsTheHeaderSection) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  // 1001 fields are over the bound, though each line is short and well formed. The failure must
  // come from ReadHeader itself, so a server cannot make the reader collect fields without end.
  for (int i = 0; i < 1001; ++i) many += "X-F" + std::to_string(i) + ": v\r\n";
  TScriptedConnection c(many + "\r\n");
  EXPECT_EQ(FailureOf<HttpException>([&] { c.Respond(); }), "Protocol error: message is invalid");
}

// ---- Bodies ----

struct BodyCase {
  const char* Name;
  std::string Bytes;  // after the status line
  std::string Body;
  // When this is set, Body is not compared.
  std::string Failure;  // HttpException message, '' for none
};

// The EXTRA after some bodies stands for bytes of a following response and must not show up in the
// text. Sizes are hexadecimal in either case, with leading zeros allowed: A is 10 bytes and 00B is
// 11.
std::vector<BodyCase> BodyCases() {
  // Two rows sit right at the 63-bit limit. 8000000000000000 is one above the largest value. In
  // the other, 1 and 7fffffffffffffff each fit, but their sum does not, so the running total needs
  // its own check before it is added up. A body cut short has its own message for chunked framing,
  // apart from the one for a plain length.
  return {
      {"length", "Content-Length: 5\r\n\r\nhelloEXTRA", "hello", ""},
      {"empty length", "Content-Length: 0\r\n\r\nEXTRA", "", ""},
      {"close-delimited", "\r\nto the end", "to the end", ""},
      {"chunks", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\n\r\nEXTRA",
       "hello 0123456789", ""},
      {"gzip, chunked (not asked for)", "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "",
       "Protocol error: the transfer coding \"gzip\" cannot be decoded"},
      {"extension and trailer", "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n",
       "hello", ""},
      {"upper-case size, zeros", "Transfer-Encoding: chunked\r\n\r\n00B\r\nhello world\r\n000\r\n\r\n",
       "hello world", ""},
      {"no CR LF after a chunk", "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", "",
       "Protocol error: message is invalid"},
      {"chunk cut short", "Transfer-Encoding: chunked\r\n\r\na\r\nhello", "",
       "Protocol error: the connection was closed before the end of the chunked body"},
      {"size not hexadecimal", "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "",
       "Protocol error: message is invalid"},
      {"size empty", "Transfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n", "", "Protocol error: message is invalid"},
      {"size above 63 bits", "Transfer-Encoding: chunked\r\n\r\n8000000000000000\r\nhello\r\n", "",
       "Protocol error: message is invalid"},
      {"sizes summing above 63 bits",
       "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n7fffffffffffffff\r\nhello\r\n", "",
       "Protocol error: message is invalid"},
      {"length cut short", "Content-Length: 10\r\n\r\nhello", "", "Protocol error: message length is invalid"},
  };
}

TEST(HttpResponseBody, ReadsEveryFramingInAnyPieces) {
  for (const BodyCase& c : BodyCases()) {
    for (int piece : kPieces) {
      TScriptedConnection connection("HTTP/1.1 200 OK\r\n" + c.Bytes, piece);
      // Outside FailureOf on purpose: every header in the table must be accepted, even the one
      // with gzip coding, and a failure may appear only when the body is read.
      auto r = connection.Respond();
      std::string body;
      const std::string failure = FailureOf<HttpException>([&] { body = r->ReadAsString(); });
      EXPECT_EQ(failure, c.Failure) << c.Name << ", pieces of " << piece;
      // After an expected failure ReadAsString has thrown and body was left unassigned, so there
      // is nothing to compare.
      if (c.Failure.empty()) {
        EXPECT_EQ(body, c.Body) << c.Name << ", pieces of " << piece;
      }
    }
  }
}

TEST(HttpResponseBody, TrailerFieldsJoinTheHeaders) {
  TScriptedConnection c("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n");
  auto r = c.Respond();
  // The body has to be read first, since the trailer comes after the last chunk and X-Check is not
  // known until then. ContentLength ends at 5, the sum of the chunk sizes.
  EXPECT_EQ(r->ReadAsString(), "hello");
  EXPECT_EQ(r->GetHeader("X-Check"), "1");
  EXPECT_EQ(r->ContentLength, 5);
}

TEST(HttpResponseBody, BoundsTheTrailer) {
  std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  // The trailer is bounded like the header section. The header here is short and valid, so the
  // failure comes out of the body read and not out of Respond.
  for (int i = 0; i < 1001; ++i) bytes += "X-T" + std::to_string(i) + ": v\r\n";
  TScriptedConnection c(bytes + "\r\n");
  auto r = c.Respond();
  EXPECT_EQ(FailureOf<HttpException>([&] { r->ReadAsString(); }), "Protocol error: message is invalid");
}

TEST(HttpResponseBody, AReadNeverCrossesAChunk) {
  TScriptedConnection c("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n");
  auto r = c.Respond();
  TBytes buffer(100);
  EXPECT_TRUE(r->HasData(0));
  // Both chunks are available at once and the buffer has room for them, yet the read stops at 5,
  // the end of the first. Callers must loop until 0 and not take a short read for the end.
  EXPECT_EQ(r->Read(buffer, 0, 100), 5);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
  EXPECT_EQ(r->Read(buffer, 0, 100), 3);
  // The running total of the chunks opened so far, 5 + 3, not a length the server announced.
  EXPECT_EQ(r->ContentLength, 8);
  EXPECT_EQ(r->Read(buffer, 0, 100), 0);
  EXPECT_FALSE(r->HasData(0));
}

TEST(HttpResponseBody, ProgressReportsAndCancels) {
  TScriptedConnection c("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", 2);
  auto r = c.Respond();
  std::vector<std::int64_t> seen;
  // Raised after each read with the running total, so the bytes of the current read are already
  // counted when the handler decides.
  r->OnReadProgress = [&](TObject* sender, std::int64_t length, std::int64_t read, bool& cancel) {
    EXPECT_EQ(sender, r.get());
    EXPECT_EQ(length, 6);
    seen.push_back(read);
    // The second read brings the total to 4 and sets cancel, so that read throws although its two
    // bytes had arrived. The last two are never reported.
    cancel = read >= 4;
  };
  std::uint8_t buffer[2];
  EXPECT_EQ(r->Read(buffer, 2), 2);
  EXPECT_EQ(FailureOf<OperationCanceledException>([&] { r->Read(buffer, 2); }), "Data reading canceled");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 4}));
}

TEST(HttpResponseBody, ReadToStreamCopiesTheBody) {
  const std::string body(200000, 'x');
  // At 7000 bytes a read, the body takes at least 29 reads, so the copy has to loop. The returned
  // count and the stream's size must both come to the full length.
  TScriptedConnection c("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body, 7000);
  auto r = c.Respond();
  TMemoryStream stream;
  EXPECT_EQ(r->ReadToStream(stream), 200000);
  EXPECT_EQ(stream.GetSize(), 200000);
}

// ---- The connection after the response ----

// A body left unread is drained by the destructor, which leaves the
// connection at the start of the next response, still open.
TEST(HttpResponseConnection, DrainingLeavesTheConnectionAtTheNextResponse) {
  // Its status, 201, differs from the 200 of the first response, so an answer read from the wrong
  // place is noticed.
  const char* const next = "HTTP/1.1 201 Created\r\nContent-Length: 6\r\n\r\nsecond";
  // A plain length, chunks with a trailer, and a body of 40000 bytes. The trailer must be drained
  // as well, or "X-T: 1" would be read as the next status line.
  for (const std::string& first :
       {std::string("Content-Length: 7\r\n\r\nunread "),
        std::string("Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\nX-T: 1\r\n\r\n"),
        std::string("Content-Length: 40000\r\n\r\n") + std::string(40000, 'z')}) {
    for (int piece : kPieces) {
      TScriptedConnection c("HTTP/1.1 200 OK\r\n" + first + next, piece);
      // The response is destroyed right here with its body untouched, so the draining is finished
      // before the next Respond reads on.
      c.Respond().reset();
      // The label is cut to 30 characters because one of the bodies is 40000 bytes long.
      EXPECT_FALSE(c.Trace->Closed) << first.substr(0, 30) << ", pieces of " << piece;
      auto second = c.Respond();
      EXPECT_EQ(second->StatusCode, 201) << first.substr(0, 30) << ", pieces of " << piece;
      EXPECT_EQ(second->ReadAsString(), "second");
    }
  }
}

// A half-read body is drained from where the reader stopped.
TEST(HttpResponseConnection, DrainingContinuesAPartlyReadBody) {
  TScriptedConnection c(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n"
      "HTTP/1.1 204 No Content\r\n\r\n");
  {
    auto r = c.Respond();
    std::uint8_t buffer[3];
    // Stops inside the first chunk. The destructor at the end of this block has to skip "lo", the
    // second chunk and the closing zero chunk to reach the 204.
    EXPECT_EQ(r->Read(buffer, 3), 3);
  }
  EXPECT_EQ(c.Respond()->StatusCode, 204);
}

// A body that ends with the connection cannot be drained: the connection
// is ended rather than reused. So is one whose framing broke, and one the
// server closes after its answer (or hands to another protocol).
TEST(HttpResponseConnection, EndsTheConnectionWhenTheBodyCannotBeDrained) {
  // The rows with Connection: close and with HTTP/1.0 have complete bodies that could be drained,
  // yet the connection must still end, because the server will not serve another request on it.
  // After 101 the bytes that follow are no longer HTTP.
  for (const char* bytes : {"HTTP/1.1 200 OK\r\n\r\nuntil the close",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nuntil the close",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX",
                            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "HTTP/1.1 200",
                            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
                            "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
                            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"}) {
    TScriptedConnection c(bytes);
    // Respond throws for the row that stops at "HTTP/1.1 200", and the response is then destroyed
    // during the unwinding. The connection must be closed on that path as well as on the ordinary
    // one.
    try {
      c.Respond().reset();
    } catch (const Exception&) {  // the last one has no header end
    }
    EXPECT_TRUE(c.Trace->Closed) << bytes;
  }
}

// The answer to HEAD and the statuses without a body (RFC 9112 section 6.3)
// carry none whatever Content-Length says: nothing is read or drained.
TEST(HttpResponseConnection, NoBodyReadsNothingWhateverTheLength) {
  struct Case {
    const char* First;
    bool NoBody;
  };
  // The reader cannot tell from the bytes that the request was a HEAD, so the first row passes the
  // flag. For 304 and 204 the status alone decides, and the flag stays false.
  for (const Case& c : {Case{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true},
                        Case{"HTTP/1.1 304 Not Modified\r\nContent-Length: 1000\r\n\r\n", false},
                        Case{"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", false}}) {
    // The next response follows the header directly. A reader that trusted the length of 1000
    // would swallow it as body, and one that expected chunks would fail on its status line.
    TScriptedConnection connection(std::string(c.First) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    {
      auto r = connection.Respond(c.NoBody);
      EXPECT_FALSE(r->HasData(0)) << c.First;
      std::uint8_t buffer[16];
      EXPECT_EQ(r->Read(buffer, 16), 0) << c.First;
    }
    // Having no body is a clean end of the message, so the connection stays open and the next
    // answer can be read from it.
    EXPECT_FALSE(connection.Trace->Closed) << c.First;
    EXPECT_EQ(connection.Respond()->ReadAsString(), "ok") << c.First;
  }
}

// Interim answers (1xx but 101) carry no body and are passed over by
// ReadHeader; ReadHead stops at each.
TEST(HttpResponseConnection, InterimAnswersArePassedOver) {
  const std::string bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  for (int piece : kPieces) {
    // Respond goes through ReadHeader, which must skip both interim answers and stop at the 200,
    // however the bytes are cut.
    TScriptedConnection connection(bytes, piece);
    EXPECT_EQ(connection.Respond()->ReadAsString(), "ok") << piece;
  }
  TScriptedConnection connection(bytes);
  // Declared after the connection, so it is destroyed first and its destructor still finds the
  // connection alive.
  TQsHttpWebResponse r;
  r.SetConnection(connection.Connection.Get());
  r.ReadHead();
  EXPECT_EQ(r.StatusCode, 100);
  EXPECT_TRUE(r.IsInterim());
  // The bytes after the 100 are the next head, so they must not be offered as its body.
  EXPECT_FALSE(r.HasData(0));
  r.ReadHead();
  EXPECT_EQ(r.StatusCode, 103);
  EXPECT_EQ(r.Headers->GetValue("Link"), "</a>");
  // Picks up where the single steps left off: the same object reads on to the final answer, and
  // its status replaces that of the 103.
  r.ReadHeader();
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_FALSE(r.IsInterim());
  EXPECT_EQ(r.ReadAsString(), "ok");
}

TEST(HttpResponseConnection, HoldsOneReferenceAndAbortEndsTheConnection) {
  TScriptedConnection c("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  {
    auto r = c.Respond();
    // One reference is the test's own and one is the response's.
    EXPECT_EQ(c.Connection->GetRefCount(), 2);
    EXPECT_EQ(r->GetConnection(), c.Connection.Get());
    EXPECT_FALSE(r->GetIsSecure());
    // Ends the connection at once, without waiting for the destructor and without draining.
    r->Abort();
    EXPECT_TRUE(c.Trace->Closed);
    std::uint8_t buffer[8];
    // The five announced bytes were not delivered, so the read fails as for a body cut short
    // instead of returning 0, which would look like a regular end.
    EXPECT_EQ(FailureOf<HttpException>([&] { r->Read(buffer, 8); }), "Protocol error: message length is invalid");
  }
  // The destructor gives its reference back after an Abort too, and does so just once.
  EXPECT_EQ(c.Connection->GetRefCount(), 1);
}

// ---- Against lighttpd ----

class HttpResponseServer : public httptest::TWebServerSuite {
 protected:
  void SetUp() override {
    NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
    HTTPTEST_REQUIRE_READY(*Server);
  }
  // The pool is static and outlives each test, so it is emptied here to keep a connection of one
  // test from being handed to another.
  void TearDown() override { TQsConnectionPoolManager::Clear(); }

  static TQsSecureConnectionParameters Parameters(const std::string& group = "") {
    TQsSecureConnectionParameters p;
    p.HostName = "127.0.0.1";
    p.Port = Server->Port();
    p.Timeout = 10;
    p.ConnectionGroupName = group;
    return p;
  }
  static void Send(TQsSecureConnection* c, const std::string& target) {
    // There is no Connection line, and HTTP/1.1 keeps the connection open by default, which the
    // pooled test relies on.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    c->Write(reinterpret_cast<const std::uint8_t*>(request.data()), static_cast<int>(request.size()));
  }
  // The caller must have sent a request first; otherwise ReadHeader waits for an answer that
  // nothing asked for. The response adds its own reference to the connection, and the caller keeps
  // the one it had.
  static std::unique_ptr<TQsHttpWebResponse> Respond(TQsSecureConnection* c) {
    auto r = std::make_unique<TQsHttpWebResponse>();
    r->SetConnection(c);
    r->ReadHeader();
    return r;
  }
};

TEST_F(HttpResponseServer, ReadsAStaticFile) {
  // Held outside the inner block, so the response is destroyed, and has let go of the connection,
  // before this last reference goes.
  const RefPtr<TQsSecureConnection> c = TQsSecureConnection::New();
  c->Open(Parameters());
  c->Connect();
  Send(c.Get(), "/big.bin");
  {
    auto r = Respond(c.Get());
    EXPECT_EQ(r->StatusCode, 200);
    EXPECT_EQ(r->ContentLength, 1 << 20);
    // Just the eight letters of the name are compared, since the field may go on with a version.
    EXPECT_EQ(r->GetServer().substr(0, 8), "lighttpd");
    const TBytes body = r->ReadAsBytes();
    // EXPECT_TRUE on the comparison, as EXPECT_EQ would print up to a megabyte of bytes on a
    // mismatch.
    EXPECT_TRUE(std::string(body.begin(), body.end()) == httptest::BigFileBytes());
  }
}

TEST_F(HttpResponseServer, ReadsAChunkedScriptBody) {
  const RefPtr<TQsSecureConnection> c = TQsSecureConnection::New();
  c->Open(Parameters());
  c->Connect();
  Send(c.Get(), "/chunked.php");
  {
    auto r = Respond(c.Get());
    // On a failure the server's error log is printed, where a fault in the script would show.
    EXPECT_EQ(r->StatusCode, 200) << Server->ErrorLog();
    EXPECT_EQ(r->GetHeader("Transfer-Encoding"), "chunked");
    // The chunk borders must leave no trace in the joined text.
    EXPECT_EQ(r->ReadAsString(), "part0\npart1\npart2\n");
  }
}

// Two responses on one pooled keep-alive connection: the first body is left
// unread, the destructor drains it and hands the connection back, and the
// next request on the same connection reads its own answer.
TEST_F(HttpResponseServer, KeepAliveConnectionServesTheNextRequestAfterAnUnreadBody) {
  const TQsSecureConnectionParameters p = Parameters("response-test");
  // One body has a known length and the other is chunked, so both ways of draining come before a
  // hand-back to the pool.
  for (const char* first : {"/big.bin", "/chunked.php"}) {
    const RefPtr<TQsSecureConnection> c = TQsConnectionPoolManager::GetConnection(p);
    c->Connect();
    Send(c.Get(), first);
    // The temporary response dies at the end of this statement, which must happen before the next
    // GetConnection for the pool to have the connection back.
    EXPECT_EQ(Respond(c.Get())->StatusCode, 200) << first;  // freed at once, body unread

    const RefPtr<TQsSecureConnection> again = TQsConnectionPoolManager::GetConnection(p);
    // The first reference is still held at this point, so the pool gets the connection from the
    // response's destructor and not from the release of the last reference. It also makes the
    // pointer comparison sound: a new object cannot have taken the address of a freed one.
    EXPECT_EQ(again.Get(), c.Get()) << first;
    // Sent without a Connect, because the connection is still open from the first request.
    Send(again.Get(), "/hello.txt");
    {
      auto r = Respond(again.Get());
      EXPECT_EQ(r->StatusCode, 200) << first;
      EXPECT_EQ(r->ReadAsString(), "Hello, world!\n") << first;
    }
    TQsConnectionPoolManager::Clear();  // the next round starts with a new connection
  }
}

}  // namespace
