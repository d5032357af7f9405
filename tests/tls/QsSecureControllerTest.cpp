// The secure controller: start checks, two controllers wired back to back
// whose scripted handshakes exchange hellos, change_cipher_spec and
// Finished, then application data in pull and reader-thread mode,
// close_notify, failures of the send callback and of the peer, time-outs,
// renegotiation and key update with a concurrent sender, and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tls/HandshakeTestSupport.h"
#include "tls/QsLayersController.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_secure_controller_test {

using namespace hstest;

namespace {

// One direction of an in-memory transport; records what passed.
class Channel {
 public:
  void Write(const TBytes& b, int offset, int count) {
    std::lock_guard<std::mutex> g(M);
    Bytes.insert(Bytes.end(), b.begin() + offset, b.begin() + offset + count);
    Wire.insert(Wire.end(), b.begin() + offset, b.begin() + offset + count);
    C.notify_all();
  }
  // Up to count bytes; 0 once closed and empty, or after timeoutMs.
  int Read(TBytes& b, int offset, int count, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> g(M);
    C.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !Bytes.empty() || Closed; });
    const int n = std::min<int>(count, static_cast<int>(Bytes.size()));
    for (int i = 0; i < n; ++i) {
      b[static_cast<std::size_t>(offset + i)] = Bytes.front();
      Bytes.pop_front();
    }
    return n;
  }
  void Close() {
    std::lock_guard<std::mutex> g(M);
    Closed = true;
    C.notify_all();
  }
  TBytes Seen() {
    std::lock_guard<std::mutex> g(M);
    return Wire;
  }

 private:
  std::mutex M;
  std::condition_variable C;
  std::deque<Byte> Bytes;
  TBytes Wire;
  bool Closed = false;
};

// Exposes the reader's entry points.
class ReaderController : public TSecureController {
 public:
  using TSecureController::ReadTransport;
  using TSecureController::TSecureController;
};

// The scripted handshake both ends run: an abbreviated exchange below
// TLS 1.3 (ClientHello; ServerHello, change_cipher_spec, Finished; the
// client's change_cipher_spec and Finished), Finished checked on both
// sides; a HelloRequest starts a one-message renegotiation the server
// answers with HelloRequest; a requested KeyUpdate is answered.
void Script(ScriptedHandshake& h) {
  h.SetAbbreviated(true);
  h.CheckFinished = true;
  const bool client = h.GetConnectionEnd() == ceClient;
  h.OnStart = [](ScriptedHandshake& s) { s.Send(htClientHello, {1}); };
  h.OnRenegotiate = [](ScriptedHandshake& s) {
    s.SetNegotiating(true);
    s.Send(htHelloRequest, {});
  };
  h.OnMessage = [](ScriptedHandshake& s, THandshakeMessage& m) {
    if (m.HandshakeType == htKeyUpdate && s.GetKeyUpdateRequested()) s.SendKeyUpdate(kurUpdateNotRequested);
  };
  h.OnAfter = [client](ScriptedHandshake& s, TQsHandshakeType type) {
    if (!client && type == htClientHello) {
      s.Send(htServerHello, {2});
      s.SendChangeCipherSpec();
      s.SendFinished();
    } else if (client && type == htFinished) {
      s.SendChangeCipherSpec();
      s.SendFinished();
      s.SetNegotiating(false);
    } else if (!client && type == htFinished) {
      s.SetNegotiating(false);
    } else if (type == htHelloRequest) {
      if (client) {
        s.SetNegotiating(false);  // the server's answer ends the renegotiation
        s.SetPending(false);
      } else {
        s.Send(htHelloRequest, {});
      }
    }
  };
}

struct Peer {
  Peer(TQsSSLConnectionEnd end, Channel& in, Channel& out, TQsSSLProtocol protocol = spTls12) : In(in), Out(out) {
    Options.Protocols = TQsSSLProtocols{protocol};
    Options.CipherSuites = {caECDHE_RSA_AES_128_GCM_SHA256};
    Options.ConnectionEnd = end;
    Options.OnCertificateRequest = [](TObject*, const TQsDistinguishedNameList*, std::vector<TQsCertificate*>&) {};
    C = std::make_unique<ReaderController>(Options, ScriptedClass(protocol, &Hs, Script));
    C->OnSend = [this](const TBytes& b, int offset, int count) {
      ++Sends;
      if (SendFails) throw EQsError("wire cut", seCannotWriteSocketData);
      Out.Write(b, offset, count);
    };
    C->OnReceive = [this](TBytes& b, int offset, int count) {
      ++Receives;
      return In.Read(b, offset, count);
    };
    C->OnDisconnect = [this](TSecureController&) { ++Disconnects; };
  }
  std::string ReceiveText(int count) {
    TBytes b(static_cast<std::size_t>(count));
    const int n = C->Receive(b, 0, count);
    return std::string(b.begin(), b.begin() + n);
  }
  void SendText(const std::string& s) { C->Send(TBytes(s.begin(), s.end()), 0, static_cast<int>(s.size())); }
  ScriptedHandshake& Hs_() { return static_cast<ScriptedHandshake&>(C->GetRecordLayer().GetHandshakeLayer()); }

  Channel& In;
  Channel& Out;
  TQsSecurityOptions Options;
  ScriptedHandshake* Hs = nullptr;
  std::unique_ptr<ReaderController> C;
  std::atomic<int> Sends{0}, Receives{0}, Disconnects{0};
  std::atomic<bool> SendFails{false};
};

// A client and a server connected back to back.
struct Link {
  explicit Link(TQsSSLProtocol protocol = spTls12)
      : Client(ceClient, ToClient, ToServer, protocol), Server(ceServer, ToServer, ToClient, protocol) {}
  // Both Starts, the server's on a thread of its own.
  void Handshake() {
    std::exception_ptr failure;
    std::thread server([&] {
      try {
        Server.C->Start();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    Client.C->Start();
    server.join();
    if (failure) std::rethrow_exception(failure);
  }
  Channel ToServer, ToClient;
  Peer Client, Server;
};

// Records of one type in bytes.
int CountRecords(const TBytes& wire, int type) {
  int n = 0;
  for (const tlsrig::Record& r : tlsrig::SplitRecords(wire)) n += r.Type == type;
  return n;
}

template <class F>
TQsErrorCode ErrorOf(F action) {
  try {
    action();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

TEST(SecureController, StartRefusesIncompleteSettings) {
  struct Case {
    const char* Name;
    std::function<void(Peer&)> Break;
    TQsErrorCode Code;
  };
  const Case cases[] = {
      {"no receive callback", [](Peer& p) { p.C->OnReceive = nullptr; }, seInvalidInputArgs},
      {"no send callback", [](Peer& p) { p.C->OnSend = nullptr; }, seInvalidInputArgs},
      {"no protocol", [](Peer& p) { p.Options.Protocols = TQsSSLProtocols{}; }, seNormalConnectionIsNotSupported},
      {"no cipher suite", [](Peer& p) { p.Options.CipherSuites.clear(); }, seInvalidCipherAlgorithm},
      {"server without certificate", [](Peer& p) {
         p.Options.ConnectionEnd = ceServer;
         p.Options.OnCertificateRequest = nullptr;
       }, seServerCertificateNotSpecified},
  };
  for (const Case& c : cases) {
    Channel in, out;
    Peer p(ceClient, in, out);
    c.Break(p);
    EXPECT_EQ(ErrorOf([&] { p.C->Start(); }), c.Code) << c.Name;
    EXPECT_EQ(p.Sends, 0) << c.Name;
    EXPECT_EQ(p.Receives, 0) << c.Name;
  }
  // A deferred server writes and reads nothing.
  Channel in, out;
  Peer s(ceServer, in, out);
  s.Options.DeferServerStart = true;
  s.C->Start();
  EXPECT_EQ(s.Sends, 0);
  EXPECT_EQ(s.Receives, 0);
  EXPECT_TRUE(s.C->GetRecordLayer().IsNegotiating());
}

TEST(SecureController, HandshakesCarriesDataAndClosesInPullMode) {
  Link l;
  l.Handshake();
  EXPECT_FALSE(l.Client.C->GetRecordLayer().IsNegotiating());
  EXPECT_FALSE(l.Server.C->GetRecordLayer().IsNegotiating());
  // The client wrote its ClientHello first; everything after the hellos is
  // protected.
  const auto c2s = tlsrig::SplitRecords(l.ToServer.Seen());
  ASSERT_GE(c2s.size(), 3u);
  EXPECT_EQ(c2s[0].Bytes, Record(22, Message(1, {1})));
  EXPECT_TRUE(l.Client.C->GetRecordLayer().WriteProtection().Active());

  l.Client.SendText("ping");
  EXPECT_EQ(l.Server.ReceiveText(100), "ping");
  // More than a record and a transport read, in pieces.
  std::string big(50000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  l.Server.SendText(big);
  std::string got;
  while (got.size() < big.size()) got += l.Client.ReceiveText(7000);
  EXPECT_EQ(got, big);
  EXPECT_EQ(l.Client.C->GetAvailable(), 0);

  // close_notify once; the peer's Receive then gives 0 and closes.
  l.Client.C->Shutdown();
  l.Client.C->Shutdown();
  EXPECT_EQ(l.Server.ReceiveText(10), "");
  EXPECT_EQ(l.Server.Disconnects, 1);
  EXPECT_EQ(ErrorOf([&] { l.Server.SendText("late"); }), seConnectionClosed);
  // The server answered the close_notify; the client sees it and closes.
  EXPECT_EQ(l.Client.ReceiveText(10), "");
  EXPECT_EQ(l.Client.Disconnects, 1);
  EXPECT_EQ(CountRecords(l.ToServer.Seen(), 21), 1);
  EXPECT_EQ(CountRecords(l.ToClient.Seen(), 21), 1);
  l.Client.C->Shutdown();  // closed: nothing
  EXPECT_EQ(CountRecords(l.ToServer.Seen(), 21), 1);
}

TEST(SecureController, TransportEndDuringTheHandshakeEndsStart) {
  Channel in, out;
  Peer c(ceClient, in, out);
  in.Close();
  EXPECT_EQ(ErrorOf([&] { c.C->Start(); }), seConnectionClosed);
  EXPECT_EQ(c.Sends, 1);  // the ClientHello went out before anything was read
  EXPECT_TRUE(c.C->IsClosed());
  EXPECT_EQ(c.Disconnects, 1);
}

TEST(SecureController, AFailingSendCallbackClosesWithItsError) {
  Link l;
  l.Handshake();
  l.Client.SendFails = true;
  try {
    l.Client.SendText("x");
    ADD_FAILURE() << "no error";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seCannotWriteSocketData);
    EXPECT_STREQ(e.what(), "wire cut");
  }
  EXPECT_TRUE(l.Client.C->IsClosed());
  EXPECT_EQ(l.Client.C->GetLastError(), nullptr);  // raised once, then forgotten
  EXPECT_EQ(l.Client.Disconnects, 1);
  EXPECT_EQ(ErrorOf([&] { l.Client.SendText("x"); }), seConnectionClosed);
  EXPECT_EQ(ErrorOf([&] { l.Client.C->Renegotiate(); }), seInvalidOperation);
}

TEST(SecureController, ClosesOnceAndForgetsTheDisconnectCallback) {
  Link l;
  l.Handshake();
  l.Client.C->Close();
  EXPECT_EQ(l.Client.Disconnects, 1);
  const EQsError late(seInternalError);
  l.Client.C->Abort(&late);
  EXPECT_EQ(l.Client.C->GetLastError(), nullptr);
  l.Client.C->Close();
  EXPECT_EQ(l.Client.Disconnects, 1);
  l.Client.C->Shutdown();  // after Close: nothing
  EXPECT_EQ(CountRecords(l.ToServer.Seen(), 21), 0);
  // A reader waiting in the receive buffer wakes up.
  EXPECT_FALSE(l.Client.C->WaitForData(1, 1000));
}

TEST(SecureController, APeerProtocolErrorClosesAndIsRaisedOnceMore) {
  Link l;
  l.Handshake();
  // A heartbeat record, protected as the peer's records are: not taken.
  const Byte beat = 1;
  l.Server.C->GetRecordLayer().Write(&beat, 1, ctHeartBeat);
  l.Server.C->FlushOutput();
  try {
    l.Client.ReceiveText(10);
    ADD_FAILURE() << "no error";
  } catch (const EQsAlertError& e) {
    EXPECT_EQ(e.ErrorCode, seUnknownMessageType);
  }
  // The alert left before the connection closed.
  EXPECT_EQ(CountRecords(l.ToServer.Seen(), 21), 1);
  EXPECT_TRUE(l.Client.C->IsClosed());
  // The stored copy keeps its class and code; after it, the plain closure.
  try {
    l.Client.ReceiveText(10);
    ADD_FAILURE() << "no stored error";
  } catch (const EQsAlertError& e) {
    EXPECT_EQ(e.ErrorCode, seUnknownMessageType);
  }
  EXPECT_EQ(ErrorOf([&] { l.Client.ReceiveText(10); }), seConnectionClosed);

  // A fatal alert during the handshake ends Start.
  Channel in, out;
  Peer c(ceClient, in, out);
  in.Write(Record(21, {2, 40}), 0, 7);
  EXPECT_EQ(ErrorOf([&] { c.C->Start(); }), seFailureAlert);
  EXPECT_TRUE(c.C->IsClosed());
}

TEST(SecureController, SendWaitsForARunningHandshake) {
  Link l;
  l.Handshake();
  TRecordLayer& record = l.Client.C->GetRecordLayer();
  record.SetNegotiating(true);
  l.Client.Options.TimeoutMs = 50;
  EXPECT_EQ(ErrorOf([&] { l.Client.SendText("x"); }), seTimeoutSession);
  EXPECT_EQ(ErrorOf([&] { l.Client.C->Renegotiate(); }), seInvalidOperation);
  EXPECT_EQ(ErrorOf([&] { l.Client.C->Shutdown(); }), seInvalidOperation);
  l.Client.Options.TimeoutMs = 10000;
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    record.SetNegotiating(false);
  });
  l.Client.SendText("after");
  ends.join();
  EXPECT_EQ(l.Server.ReceiveText(10), "after");
}

TEST(SecureController, RenegotiatesWhileAnotherThreadSends) {
  Link l;
  l.Handshake();
  l.Client.Options.UseClientInitiatedRenegotiation = true;
  l.Client.Options.TimeoutMs = 10000;
  l.Client.C->Renegotiate();
  ASSERT_TRUE(l.Client.C->GetRecordLayer().IsNegotiating());
  EXPECT_EQ(l.Client.Hs->Renegotiations, 1);
  // The sender waits for the renegotiation, which the reader completes.
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    l.Client.SendText("during");
    sent = true;
  });
  std::thread server([&] { EXPECT_EQ(l.Server.ReceiveText(100), "during"); });
  EXPECT_EQ(ErrorOf([&] {
              // The server's answer ends the renegotiation; no data comes yet.
              l.Client.C->ReadTransport(0);
              l.Client.C->ProcessIncoming();
            }),
            seSuccess);
  sender.join();
  server.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(l.Client.C->GetRecordLayer().IsNegotiating());
}

// A renegotiation the client starts with its hello, as the client
// handshake does: the peer's answer is due, so reading ends it.
void RenegotiateByHello(ScriptedHandshake& s) {
  s.SetRenegotiating(true);
  s.SetNegotiating(true);
  s.Send(htHelloRequest, {});
}

// In pull mode no other thread reads: Send reads the renegotiation through
// to its end itself, and only then does the data leave.
TEST(SecureController, PullModeSendReadsARenegotiationThrough) {
  Link l;
  l.Handshake();
  l.Client.Options.TimeoutMs = 5000;
  l.Client.Hs->OnRenegotiate = RenegotiateByHello;
  l.Client.C->Renegotiate();
  ASSERT_TRUE(l.Client.C->GetRecordLayer().IsNegotiating());
  std::thread server([&] {
    EXPECT_EQ(l.Server.ReceiveText(100), "during");  // answers the hello first
    l.Server.SendText("reply");
  });
  EXPECT_EQ(ErrorOf([&] { l.Client.SendText("during"); }), seSuccess);
  EXPECT_FALSE(l.Client.C->GetRecordLayer().IsNegotiating());
  EXPECT_FALSE(l.Client.Hs->IsRenegotiating());
  ASSERT_FALSE(l.Client.Hs->Processed.empty());
  EXPECT_EQ(l.Client.Hs->Processed.back(), htHelloRequest);
  server.join();
  EXPECT_EQ(l.Client.ReceiveText(100), "reply");
}

// A thread blocked in Receive holds the transport: a sender during the
// renegotiation waits for that reader to end it and never reads itself.
TEST(SecureController, PullModeSendLeavesTheReadingToAReceivingThread) {
  Link l;
  l.Handshake();
  l.Client.Options.TimeoutMs = 5000;
  l.Client.Hs->OnRenegotiate = RenegotiateByHello;
  std::mutex m;
  std::set<std::thread::id> readers;
  const TQsControllerReceiveEvent receive = l.Client.C->OnReceive;
  l.Client.C->OnReceive = [&, receive](TBytes& b, int offset, int count) {
    {
      std::lock_guard<std::mutex> g(m);
      readers.insert(std::this_thread::get_id());
    }
    return receive(b, offset, count);
  };
  const int before = l.Client.Receives;
  std::string received;
  std::thread reader([&] { received = l.Client.ReceiveText(100); });
  const std::thread::id readerId = reader.get_id();
  while (l.Client.Receives == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  l.Client.C->Renegotiate();
  std::thread sender([&] { EXPECT_EQ(ErrorOf([&] { l.Client.SendText("during"); }), seSuccess); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread server([&] {
    EXPECT_EQ(l.Server.ReceiveText(100), "during");
    l.Server.SendText("reply");
  });
  sender.join();
  server.join();
  reader.join();
  EXPECT_EQ(received, "reply");
  EXPECT_FALSE(l.Client.C->GetRecordLayer().IsNegotiating());
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(readers, std::set<std::thread::id>{readerId});
}

TEST(SecureController, KeyUpdateThroughTheControllers) {
  Link l(spTls13);
  // Under TLS 1.3 the script's keys come from ActivateKeys: plaintext hellos.
  l.Handshake();
  l.Client.Hs->ActivateKeys(cpBoth);
  l.Server.Hs->ActivateKeys(cpBoth);
  l.Client.C->Renegotiate();  // KeyUpdate asking for an answer
  l.Client.SendText("one");
  EXPECT_EQ(l.Server.ReceiveText(10), "one");  // the server answered with its own
  l.Server.SendText("two");
  EXPECT_EQ(l.Client.ReceiveText(10), "two");
  EXPECT_FALSE(l.Client.Hs->IsRenegotiationPending());
  EXPECT_EQ(l.Client.Hs->Service().ClientGeneration, 1);
  EXPECT_EQ(l.Client.Hs->Service().ServerGeneration, 1);
}

TEST(SecureController, ReaderThreadModeWaitsOnTheReceiveBuffer) {
  Link l;
  l.Client.Options.ReaderThreadMode = true;
  l.Client.Options.TimeoutMs = 30;
  l.Handshake();
  EXPECT_EQ(l.Client.ReceiveText(10), "");  // time-out: 0
  std::thread reader([&] {
    try {
      for (;;) {
        l.Client.C->ReadTransport(0);
        if (l.Client.C->ProcessIncoming() == ssShuttedDown) {
          l.Client.C->Abort(nullptr);
          return;
        }
      }
    } catch (const Exception& e) {
      l.Client.C->Abort(&e);
    }
  });
  l.Client.Options.TimeoutMs = 5000;
  l.Server.SendText("abc");
  EXPECT_EQ(l.Client.ReceiveText(10), "abc");
  l.Server.C->Shutdown();
  reader.join();
  EXPECT_EQ(l.Client.ReceiveText(10), "");
  EXPECT_TRUE(l.Client.C->IsClosed());
  EXPECT_EQ(l.Client.Disconnects, 1);
}

TEST(SecureController, RestartRunsANewHandshakeOnAFreshLayer) {
  Link l;
  l.Handshake();
  std::exception_ptr failure;
  std::thread server([&] {
    try {
      l.Server.C->Restart();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  l.Client.C->Restart();
  server.join();
  ASSERT_FALSE(failure);
  // A fresh layer: only the new handshake's messages.
  EXPECT_EQ(l.Client.Hs->Processed, (std::vector<TQsHandshakeType>{htServerHello, htFinished}));
  l.Client.SendText("again");
  EXPECT_EQ(l.Server.ReceiveText(10), "again");
}

TEST(SecureController, FreeingClosesUnlessKept) {
  for (bool keep : {false, true}) {
    Channel in, out;
    int disconnects = 0;
    {
      TQsSecurityOptions o;
      o.Protocols = TQsSSLProtocols{spTls12};
      o.KeepConnectionOnFree = keep;
      TSecureController c(o, ScriptedClass(spTls12, nullptr, Script));
      c.OnDisconnect = [&](TSecureController&) { ++disconnects; };
    }
    EXPECT_EQ(disconnects, keep ? 0 : 1);
  }
}

}  // namespace

}  // namespace qs_secure_controller_test
