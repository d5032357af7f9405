// Transport options, the handler-driven transport over a stand-in handler,
// and the buffered web connection base over a scripted connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/QsCLRExceptions.h"
#include "base/QsUtils.h"
#include "NetTestUtil.h"
#include "net/QsVio.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_vio_handler_test {

namespace {

using nettest::MessageOf;

// ---- Options ----

TEST(TransportOptions, AssignCopiesEveryFieldOfTheSameClass) {
  TProxyOptions source;
  source.Hostname = "proxy";
  source.Port = 1080;
  source.Username = "u";
  source.Password = "p";
  source.SocksVersion = svSocks5;
  source.ResolveDNS = false;
  source.IgnoreHttpProxy = true;
  TProxyOptions target;
  target.Assign(source);
  EXPECT_TRUE(target.Equals(&source));
  // Equals leaves ResolveDNS out, so the copy of this field needs a check of its own.
  EXPECT_FALSE(target.ResolveDNS);
  EXPECT_TRUE(target.IgnoreHttpProxy);

  TSSLOptions ssl;
  TSSHOptions ssh;
  // The pointer form accepts options of another class and rejects them at run time. The message
  // names the source class first, then the target.
  EXPECT_EQ(MessageOf([&] { ssh.Assign(&ssl); }), "Cannot assign a TSSLOptions to a TSSHOptions");
}

TEST(TransportOptions, EqualityIgnoresWhatDoesNotReachTheServer) {
  TProxyOptions a, b;
  // The differences in b add up: with ResolveDNS alone the two are still equal, and it is
  // IgnoreHttpProxy that then makes them differ.
  b.ResolveDNS = false;
  EXPECT_TRUE(a.Equals(&b));
  b.IgnoreHttpProxy = true;
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
  // Copying a removes the earlier differences, so only the letter case of the host name is left,
  // and that counts.
  b = a;
  b.Hostname = "PROXY";
  a.Hostname = "proxy";
  EXPECT_FALSE(a.Equals(&b));

  THttpOptions h1, h2;
  // Enabled alone does not make two HTTP options differ, but the address does.
  h2.Enabled = true;
  EXPECT_TRUE(h1.Equals(&h2));
  h2.Url = "http://x";
  EXPECT_FALSE(h1.Equals(&h2));

  TSSLOptions s1, s2;
  EXPECT_TRUE(s1.Equals(&s2));
  s2.ServerHostName = "host";
  EXPECT_FALSE(s1.Equals(&s2));
}

TEST(TransportOptions, HttpOptionsReachTheirProxyOptionsThroughTheReference) {
  THttpOptions fresh;
  EXPECT_EQ(MessageOf([&] { fresh.GetProxyOptions(); }), "ProxyOptions");
  // The property name is recognised even though no proxy options are linked, so the result is true
  // and there is nowhere to store the value. An unknown name, as in the third call on linked
  // below, gives false.
  EXPECT_TRUE(fresh.ReadLegacyProperty("HttpOptions.ProxyOptions.Port", Variant(std::int32_t(8080))));

  TProxyOptions proxy;
  THttpOptions linked;
  // Only the pointer is linked: the values read below land in proxy itself, which therefore has to
  // outlive its use through linked.
  linked.SetProxyOptions(&proxy);
  EXPECT_TRUE(linked.ReadLegacyProperty("HttpOptions.ProxyOptions.Port", Variant(std::int32_t(8080))));
  EXPECT_TRUE(linked.ReadLegacyProperty("HttpOptions.ProxyOptions.Hostname", Variant(std::string("px"))));
  EXPECT_FALSE(linked.ReadLegacyProperty("HttpOptions.Other", Variant(std::string("x"))));
  EXPECT_EQ(proxy.Port, 8080);
  EXPECT_EQ(proxy.Hostname, "px");

  TProxyOptions otherProxy;
  otherProxy.Hostname = "other";
  THttpOptions source;
  source.SetProxyOptions(&otherProxy);
  source.Url = "u";
  // Assign copies the contents of the source's proxy options into the object linked already refers
  // to. That is why proxy changes its host name to "other".
  linked.Assign(source);
  EXPECT_EQ(linked.Url, "u");
  EXPECT_EQ(proxy.Hostname, "other");
}

// ---- Handler transport ----

struct THandleObject : TObject {
  explicit THandleObject(std::vector<std::string>& log, int id) : Log(log), Id(id) {}
  // Logging the destruction shows when the transport gives up a handle, relative to its calls on
  // the handler. Log belongs to the handler, so the handler has to outlive its handles.
  ~THandleObject() override { Log.push_back("free " + std::to_string(Id)); }
  std::vector<std::string>& Log;
  int Id;
};

// A stand-in handler that logs its calls.
class TLoggingHandler : public TJWIOHandler {
 public:
  std::unique_ptr<TObject> Connect(const std::string& host, int port, const THttpOptions*, const TProxyOptions* proxy,
                                   const TSSLOptions*, const TSSHOptions*, TIPVersion) override {
    // proxy is read without a null check, so a test using this handler has to pass proxy options.
    Log.push_back("connect " + host + ":" + std::to_string(port) + " via " + proxy->Hostname);
    return std::make_unique<THandleObject>(Log, ++Handles);
  }
  void Disconnect(TObject* handle) override { Log.push_back("disconnect " + Id(handle)); }
  int Read(TObject* handle, std::uint8_t* buffer, int count) override {
    Log.push_back("read " + Id(handle));
    // At most 3 bytes are returned whatever is asked for, so a test can tell the handler's answer
    // from the size of its buffer.
    const int n = std::min(count, 3);
    std::fill(buffer, buffer + n, 'r');
    return n;
  }
  int Write(TObject* handle, const std::uint8_t*, int count) override {
    Log.push_back("write " + Id(handle));
    return count;
  }
  bool WaitForData(TObject*, int) override { return true; }
  int GetTimeout(TObject*) override { return Timeout; }
  void SetTimeout(TObject* handle, int seconds) override {
    Log.push_back("timeout " + Id(handle) + " " + std::to_string(seconds));
    Timeout = seconds;
  }
  // The cast relies on the handle being one that Connect above made.
  static std::string Id(TObject* handle) { return std::to_string(static_cast<THandleObject*>(handle)->Id); }

  std::vector<std::string> Log;
  int Handles = 0;
  int Timeout = 0;
};

TEST(TJWVioHandler, ConnectCloseAndTimeouts) {
  TLoggingHandler handler;
  TProxyOptions proxy;
  proxy.Hostname = "px";
  {
    // The transport lives in an inner block so that it is destroyed before the log is compared.
    // Anything its destructor did to the handler would show there too.
    TJWVioHandler vio("host", 99, &handler, nullptr, &proxy, nullptr, nullptr, ivIPv4);
    std::uint8_t buffer[8];
    EXPECT_EQ(vio.ReadNoWait(buffer, 8), 0);  // not connected: the handler is not called
    EXPECT_FALSE(vio.WaitForData(0));
    // Without a connection the transport keeps the value itself. It reaches the handler only after
    // Connect, as "timeout 1 7".
    vio.SetTimeout(7);
    EXPECT_EQ(vio.GetTimeout(), 7);
    vio.Connect();
    EXPECT_TRUE(vio.GetConnected());
    EXPECT_EQ(vio.ReadNoWait(buffer, 8), 3);
    EXPECT_EQ(vio.Write(buffer, 2), 2);
    // This value goes to the current handle only. The second connection starts with the stored 7
    // again, which the log shows as "timeout 2 7".
    vio.SetTimeout(0);  // connected: goes to the handler
    vio.Connect();      // the first handle is freed before the second is asked for
    vio.Close();
    EXPECT_FALSE(vio.GetConnected());
    // A second Close adds nothing to the log, and the read after it does not reach the handler.
    vio.Close();
    EXPECT_EQ(vio.ReadNoWait(buffer, 8), 0);
  }
  // Connecting again frees handle 1 without a "disconnect 1" before it. Only the explicit Close
  // disconnects, and it does so before handle 2 is freed, since the handler still needs the
  // object.
  const std::vector<std::string> expected = {"connect host:99 via px", "timeout 1 7", "read 1", "write 1",
                                             "timeout 1 0", "free 1", "connect host:99 via px", "timeout 2 7", "disconnect 2",
                                             "free 2"};
  EXPECT_EQ(handler.Log, expected);
}

TEST(TJWVioHandler, WithoutOverridesAndAsynchronousReceive) {
  // Only Connect is overridden, so the other operations fall through to the base class. Read and
  // Disconnect raise there, while GetIsSecure simply answers false.
  struct TBareHandler : TJWIOHandler {
    std::unique_ptr<TObject> Connect(const std::string&, int, const THttpOptions*, const TProxyOptions*,
                                     const TSSLOptions*, const TSSHOptions*, TIPVersion) override {
      return std::make_unique<TObject>();
    }
  } bare;
  TJWVioHandler vio("h", 1, &bare, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  vio.Connect();
  std::uint8_t buffer[4];
  EXPECT_EQ(MessageOf([&] { vio.ReadNoWait(buffer, 4); }), "Not overriden in an inherited class");
  EXPECT_FALSE(vio.GetIsSecure());
  IQsAsyncResult* result = nullptr;
  // Asynchronous receive is refused even though the transport is connected.
  EXPECT_EQ(MessageOf([&] { vio.BeginAsyncReceive(result, buffer, 4, nullptr, nullptr); }), "Input/Output error");
  EXPECT_EQ(MessageOf([&] { vio.EndAsyncReceive(nullptr); }), "Input/Output error");
  // Close passes on the error the handler raises from Disconnect.
  EXPECT_EQ(MessageOf([&] { vio.Close(); }), "Not overriden in an inherited class");
  EXPECT_EQ(MessageOf([&] { TJWVioHandler(std::string("h"), 1, nullptr, nullptr, nullptr, nullptr, nullptr, ivIPv4); }),
            "TJWVioHandler: the I/O handler must be given");

  TObject a, b;
  TJWIOHandlerUtils::RegisterClient(&bare, &a);
  TJWIOHandlerUtils::RegisterClient(&bare, &b);
  // Clients are kept per handler, and removing one leaves the others registered.
  TJWIOHandlerUtils::UnRegisterClient(&bare, &a);
  EXPECT_EQ(TJWIOHandlerUtils::Clients(&bare), std::vector<TObject*>{&b});
}

// ---- Web connection base ----

class TScriptedWeb : public TJWWebHandler {
 public:
  static RefPtr<TScriptedWeb> New(std::vector<std::string> reads = {}) {
    RefPtr<TScriptedWeb> web(new TScriptedWeb);
    web->Reads = std::move(reads);
    return web;
  }
  ~TScriptedWeb() override {
    if (Freed) *Freed = true;
  }
  void Write(const std::uint8_t* buffer, int count) override {
    // The size of each call is recorded apart from the bytes, so a test can check where the blocks
    // were cut.
    Writes.push_back(count);
    Sent.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
  }
  bool GetConnected() override { return true; }
  [[noreturn]] void RaiseLastError() override { throw Exception("closed by peer"); }
  int Read(std::uint8_t* buffer, int count) override {
    if (Next >= Reads.size()) return 0;
    // One call takes bytes from one piece at most, so the piece boundaries act like separate
    // arrivals from a network. A piece longer than count stays in place with its front removed,
    // and 0 is returned once the pieces run out.
    std::string& piece = Reads[Next];
    const int n = std::min(count, static_cast<int>(piece.size()));
    std::copy(piece.begin(), piece.begin() + n, buffer);
    piece.erase(0, static_cast<std::size_t>(n));
    if (piece.empty()) ++Next;
    return n;
  }

  std::vector<std::string> Reads;
  std::size_t Next = 0;
  std::vector<int> Writes;
  std::string Sent;
  bool* Freed = nullptr;  // set on destruction when given
};

TEST(TJWWebHandler, BufferedWritesGatherBlocks) {
  struct Case {
    int Held, Count;
    std::vector<int> Writes;
    int LeftHeld;
  };
  // The block size is 16384. With 1000 bytes held, 15384 of the new ones complete the first block.
  // Of 20000 that leaves 4616, which stay held, and of 31384 it leaves 16000, which are written at
  // once without being gathered.
  const Case cases[] = {
      {1000, 20000, {16384}, 4616},
      {1000, 31384, {16384, 16000}, 0},
      {0, 16384, {16384}, 0},
      {0, 100, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    const RefPtr<TScriptedWeb> web = TScriptedWeb::New();
    web->BeginWriteBuffering();
    const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.Held + c.Count), 'x');
    if (c.Held) web->WriteBuffered(bytes.data(), c.Held);
    // The return value is the full count accepted, including bytes that are still held.
    EXPECT_EQ(web->WriteBuffered(bytes.data(), c.Count), c.Count);
    EXPECT_EQ(web->Writes, c.Writes);
    // Cleared so that the next check sees only what the flush writes. With nothing held, the flush
    // must make no write at all.
    web->Writes.clear();
    web->FlushWriteBuffer();
    EXPECT_EQ(web->Writes, c.LeftHeld ? std::vector<int>{c.LeftHeld} : std::vector<int>{});
  }
  const RefPtr<TScriptedWeb> web = TScriptedWeb::New();
  web->BeginWriteBuffering();
  const std::uint8_t hundred[100] = {0};
  // 100 times 100 bytes are 10000, still below one block, so they go out together at the flush.
  for (int i = 0; i < 100; ++i) web->WriteBuffered(hundred, 100);
  EXPECT_TRUE(web->Writes.empty());
  web->FlushWriteBuffer();
  EXPECT_EQ(web->Writes, std::vector<int>{10000});
  web->WriteLine("GET / HTTP/1.1");  // buffering is off again
  EXPECT_EQ(web->Sent.substr(10000), "GET / HTTP/1.1\r\n");
}

TEST(TJWWebHandler, ReadLineJoinsPiecesAndEndsOnlyAtCRLF) {
  // The first line is spread over all three pieces. It contains a lone LF, which must not end it,
  // and its CR and LF arrive in different pieces.
  const RefPtr<TScriptedWeb> web = TScriptedWeb::New({"HTTP/1.1 2", "00 OK\nstill\r", "\nNext: 1\r\n\r\nbody"});
  std::string line;
  web->ReadLine(line);
  EXPECT_EQ(line, "HTTP/1.1 200 OK\nstill");
  web->ReadLine(line);
  EXPECT_EQ(line, "Next: 1");
  web->ReadLine(line);
  EXPECT_EQ(line, "");
  std::uint8_t body[16];
  // The body came in the same piece as the last header line, so these bytes were already read
  // ahead by ReadLine and have to be handed out from its buffer.
  EXPECT_EQ(web->ReadData(body, 16), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body), 4), "body");
  // No piece is left, so Read returns 0 and ReadLine turns that into the connection's own error.
  EXPECT_EQ(MessageOf([&] { web->ReadLine(line); }), "closed by peer");
}

TEST(TJWWebHandler, ReadLineRefusesAnEndlessLine) {
  // 130 pieces of 32768 bytes are 4259840 bytes without a line end. The size limit has to strike
  // before they run out, or the error would be "closed by peer".
  const RefPtr<TScriptedWeb> web = TScriptedWeb::New(std::vector<std::string>(130, std::string(32768, 'a')));
  std::string line;
  EXPECT_EQ(MessageOf([&] { web->ReadLine(line); }), "Read string is too large to process");
}

TEST(TJWWebHandler, ReadLineHonoursACancelledToken) {
  // The first piece holds no line end, so the line cannot be completed without a further read.
  const RefPtr<TScriptedWeb> web = TScriptedWeb::New({"no line end", "more"});
  TQsCancellationToken token;
  token.Cancel();
  std::string line;
  EXPECT_EQ(MessageOf([&] { web->ReadLine(line, &token); }), "Operation canceled");
}

TEST(TJWWebHandler, ReadDataTakesBufferedBytesFirst) {
  const RefPtr<TScriptedWeb> web = TScriptedWeb::New({"abc", std::string(5000, 'z')});
  // Loads the first piece into the read buffer, so that the ReadData below has to combine buffered
  // and fresh bytes.
  EXPECT_EQ(web->FillReadBuffer(3, -1), 3);
  std::vector<std::uint8_t> out(5003);
  EXPECT_EQ(web->ReadData(out.data(), 5003), 5003);  // 3 buffered, then 5000 straight in
  EXPECT_EQ(out[2], 'c');
  EXPECT_EQ(out[5002], 'z');
  EXPECT_FALSE(web->DataAvailable(0));
}

TEST(TJWWebHandler, ReferenceCount) {
  bool freed = false;
  RefPtr<TScriptedWeb> web = TScriptedWeb::New();
  // The flag lives outside the object because the object cannot be asked once it is freed.
  web->Freed = &freed;
  EXPECT_EQ(web->GetRefCount(), 1);
  {
    // A pointer to the base class shares the same count, and leaving the block gives its reference
    // back.
    const RefPtr<TJWWebHandler> other = web;
    EXPECT_EQ(web->GetRefCount(), 2);
  }
  EXPECT_EQ(web->GetRefCount(), 1);
  EXPECT_FALSE(freed);
  web.Reset();  // the last reference frees it
  EXPECT_TRUE(freed);
}

}  // namespace

}  // namespace qs_vio_handler_test
