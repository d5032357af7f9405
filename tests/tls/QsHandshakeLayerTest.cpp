// The handshake layer base: message reassembly and the record-boundary
// rules, the transcript feed, change_cipher_spec states, alerts and
// closure, the peer certificate checks, key update and renegotiation, the
// version switch, and two layers exchanging keys, Finished and data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tls/HandshakeTestSupport.h"
#include "tls/QsSSLExtensions.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_handshake_layer_test {

using namespace hstest;

namespace {

// One end: a record layer with a scripted handshake, fed as the
// controller feeds it.
struct End {
  // Any protocol but TLS 1.3 is enabled together with TLS 1.3, so End(spTls12) accepts a later
  // switch to spTls13 while spTls11 stays disabled. The version-switch test depends on this.
  explicit End(TQsSSLProtocol protocol = spTls12, TQsSSLConnectionEnd end = ceClient) {
    Options.Protocols = TQsSSLProtocols{protocol};
    if (protocol != spTls13) Options.Protocols.Include(spTls13);
    Options.ConnectionEnd = end;
    // ScriptedClass gets the address of Hs, which its initializer has already set to null by the
    // time this body runs. Options must be filled in before this line, as the record layer is
    // built from it.
    Record = std::make_unique<TRecordLayer>(Options, ScriptedClass(protocol, &Hs));
  }
  TQsSSLStatus Feed(const TBytes& bytes) {
    // New bytes go behind what an earlier call left unconsumed; Input.Count marks that end. A
    // record can therefore be fed in pieces. The needed count is dropped, as the tests look only
    // at the status and at Received.
    Input.EnsureCapacity(static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), Input.Buffer.begin() + Input.Count);
    Input.Count += static_cast<int>(bytes.size());
    int needed = 0;
    return Record->ProcessInput(Input, Received, needed);
  }
  // Draining empties the output, so a second call returns just what was written since the first. A
  // test that wants both to inspect and to deliver the bytes has to keep them in a variable.
  TBytes Out() { return Drain(*Record); }
  // The alert records written since the last drain, as (level, description).
  std::vector<std::pair<int, int>> Alerts() {
    std::vector<std::pair<int, int>> out;
    for (const tlsrig::Record& r : tlsrig::SplitRecords(Out()))
      if (r.Type == 21 && r.Bytes.size() == 7) out.emplace_back(r.Bytes[5], r.Bytes[6]);
    return out;
  }

  // Declared before Record, so it is built first and destroyed last. Tests change it after
  // construction and expect the layer to see the change, so an End must stay where it was built.
  TQsSecurityOptions Options;
  // Not owned: End never deletes it, and it is of use only while Record lives.
  ScriptedHandshake* Hs = nullptr;
  std::unique_ptr<TRecordLayer> Record;
  TRecordMessage Input;
  TReceiveBuffer Received;
};

// Runs action; expects EQsAlertError with code and one alert record of
// level and description.
void ExpectAlert(End& e, const std::function<void()>& action, int level, int description, TQsErrorCode code,
                 const std::string& name = "") {
  try {
    // Any exception other than EQsAlertError passes through and fails the test in gtest. If
    // nothing is thrown the helper returns before draining, so the output stays as it was.
    action();
    ADD_FAILURE() << name << ": no alert";
    return;
  } catch (const EQsAlertError& x) {
    EXPECT_EQ(x.ErrorCode, code) << name << ": " << x.what();
  }
  const auto alerts = e.Alerts();
  // Exactly one alert since the last drain: output left over from an earlier step would break the
  // count. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(alerts.size(), 1u) << name;
  EXPECT_EQ(alerts[0], std::make_pair(level, description)) << name;
}

// With the four-byte handshake header a message of this body is 7 bytes, which the transcript
// lengths further down build on.
const TBytes kBody3 = {1, 2, 3};

TEST(HandshakeLayer, ReassemblesMessagesAndEnforcesRecordBoundaries) {
  // 44 bytes with the header. The three-record case cuts it into 2, 28 and 14 bytes, so the first
  // cut falls inside the header, before the length is known.
  const TBytes certificate = Message(12, TBytes(40, 0xC0));  // a long ServerKeyExchange
  const TBytes finished = Message(20, TBytes(12, 0xF1));
  const TBytes serverHello = Message(2, kBody3);
  const TBytes clientHello = Message(1, TBytes(41, 0xC1));
  // The last piece may be shorter: the 45-byte ClientHello in steps of 2 gives 22 full pieces and
  // one single byte, and most of the header arrives across separate records.
  auto Split = [](const TBytes& message, std::size_t size) {
    std::vector<TBytes> out;
    for (std::size_t i = 0; i < message.size(); i += size)
      out.emplace_back(message.begin() + i, message.begin() + std::min(message.size(), i + size));
    return out;
  };
  struct Case {
    const char* Name;
    std::vector<TBytes> Fragments;  // one handshake record each
    std::vector<TQsHandshakeType> Processed;
    // The level is not in the table because the refusals here are all fatal, level 2.
    int RefusedCode;  // 0: accepted; else the description of the alert
    TQsErrorCode Code;
  };
  // The Processed lists also fix when a refusal happens. ClientHello, Finished, KeyUpdate and
  // EndOfEarlyData with data behind them are refused before they are handled, whereas ServerHello
  // is handled first and the message behind it is refused. The limit is on what follows, not on
  // what precedes: KeyUpdate may come last in a shared record. In the final case the header
  // announces 0x020001 = 131073 bytes and is refused with no body byte received.
  const std::vector<Case> cases = {
      {"two messages in one record", {Concat({Message(8, kBody3), Message(13, {})})}, {htEncryptedExtensions, htCertificateRequest}, 0, seSuccess},
      {"message over three records",
       {TBytes(certificate.begin(), certificate.begin() + 2), TBytes(certificate.begin() + 2, certificate.begin() + 30),
        TBytes(certificate.begin() + 30, certificate.end())},
       {htServerKeyExchange}, 0, seSuccess},
      {"carried message, then Finished in the same record",
       {TBytes(certificate.begin(), certificate.begin() + 10), Concat({TBytes(certificate.begin() + 10, certificate.end()), finished})},
       {htServerKeyExchange, htFinished}, 0, seSuccess},
      {"Finished followed by ClientHello", {Concat({finished, Message(1, kBody3)})}, {}, 10, seUnexpectedPacketType},
      {"ServerHello split over two records", {TBytes(serverHello.begin(), serverHello.begin() + 5), TBytes(serverHello.begin() + 5, serverHello.end())}, {htServerHello}, 0, seSuccess},
      {"ClientHello in 2-byte records", Split(clientHello, 2), {htClientHello}, 0, seSuccess},
      {"ServerHello after a carried message",
       {TBytes(certificate.begin(), certificate.begin() + 10), Concat({TBytes(certificate.begin() + 10, certificate.end()), serverHello})},
       {htServerKeyExchange, htServerHello}, 0, seSuccess},
      {"ServerHello followed by another message", {Concat({serverHello, Message(8, kBody3)})}, {htServerHello}, 10, seUnexpectedPacketType},
      {"ClientHello followed by another message", {Concat({clientHello, Message(8, kBody3)})}, {}, 10, seUnexpectedPacketType},
      {"Finished split over two records", {TBytes(finished.begin(), finished.begin() + 6), TBytes(finished.begin() + 6, finished.end())}, {htFinished}, 0, seSuccess},
      {"KeyUpdate behind another message", {Concat({Message(4, {}), Message(24, {0})})}, {htNewSessionTicket, htKeyUpdate}, 0, seSuccess},
      {"KeyUpdate followed by another message", {Concat({Message(24, {0}), Message(4, {})})}, {}, 10, seUnexpectedPacketType},
      {"EndOfEarlyData followed by another message", {Concat({Message(5, {}), Message(4, {})})}, {}, 10, seUnexpectedPacketType},
      {"empty handshake record", {TBytes{}}, {}, 50, seInvalidMessage},
      {"announced length above the bound", {TBytes{11, 0x02, 0x00, 0x01}}, {}, 50, seInvalidMessageLength},
  };
  for (const Case& c : cases) {
    // A fresh end per case, since a refused message or a half-filled buffer would carry over into
    // the next one.
    End e(spTls13);
    e.Hs->SetState(htClientHello);
    // One Feed per fragment, so the reassembly has to survive between calls. When a fragment is
    // refused, the exception ends the loop.
    auto run = [&] {
      for (const TBytes& f : c.Fragments) e.Feed(Record(22, f));
    };
    if (c.RefusedCode == 0) {
      run();
      EXPECT_TRUE(e.Out().empty()) << c.Name;
      // Zero means that no partial message is left waiting after the last fragment.
      EXPECT_EQ(e.Hs->GetPendingCount(), 0) << c.Name;
    } else {
      ExpectAlert(e, run, 2, c.RefusedCode, c.Code, c.Name);
    }
    // Checked after refusals too, to show which messages got through before the alert.
    EXPECT_EQ(e.Hs->Processed, c.Processed) << c.Name;
  }
}

TEST(HandshakeLayer, FeedsTheTranscriptAfterEachMessageExceptHelloRequestAndKeyUpdate) {
  End e(spTls12);
  // The messages are 7, 9, 4 and 4 bytes long. HelloRequest adds nothing, so the lengths seen
  // before them are 0, 7, 7 + 9 = 16 and again 16, and the final transcript is a, b and c with 20
  // bytes.
  const TBytes a = Message(2, kBody3), b = Message(12, TBytes(5, 9)), hr = Message(0, {}), c = Message(14, {});
  e.Feed(Record(22, Concat({a, b})));
  e.Feed(Record(22, hr));
  e.Feed(Record(22, c));
  EXPECT_EQ(e.Hs->Processed, (std::vector<TQsHandshakeType>{htServerHello, htServerKeyExchange, htHelloRequest, htServerHelloDone}));
  // The lists agree for HelloRequest as well, although the transcript leaves it out.
  EXPECT_EQ(e.Hs->After, e.Hs->Processed);
  // Each message is checked against the transcript without itself.
  EXPECT_EQ(e.Hs->TranscriptBefore, (std::vector<int>{0, 7, 16, 16}));
  TestService& s = e.Hs->Service();
  const TBytes expected = Concat({a, b, c});
  EXPECT_EQ(TBytes(s.GetTranscript(), s.GetTranscript() + s.GetTranscriptLength()), expected);
  EXPECT_EQ(e.Hs->GetState(), htServerHelloDone);
  EXPECT_EQ(e.Hs->Bodies[1], TBytes(5, 9));

  // A message of exactly the longest accepted length, in 16 KiB records.
  End big(spTls12);
  // The limit counts the body, so the whole message is four bytes longer than
  // MaxHandshakeMessageLength. It has to be split, because a TLS plaintext record carries at most
  // 16384 bytes.
  const TBytes large = Message(12, TBytes(THandshakeLayer::MaxHandshakeMessageLength, 0x5A));
  for (std::size_t at = 0; at < large.size(); at += 16384)
    big.Feed(Record(22, TBytes(large.begin() + static_cast<std::ptrdiff_t>(at),
                              large.begin() + static_cast<std::ptrdiff_t>(std::min(large.size(), at + 16384)))));
  // An ASSERT, because the next line reads Bodies[0], which exists only if the message was handed
  // over.
  ASSERT_EQ(big.Hs->Processed.size(), 1u);
  EXPECT_EQ(big.Hs->Bodies[0].size(), static_cast<std::size_t>(THandshakeLayer::MaxHandshakeMessageLength));
}

TEST(HandshakeLayer, AcceptsChangeCipherSpecOnlyInItsStates) {
  struct Case {
    TQsSSLProtocol Protocol;
    TQsSSLConnectionEnd End;
    bool Abbreviated;
    bool PeerCertificate;
    // The handshake state at the moment the change_cipher_spec record arrives.
    TQsHandshakeType State;
    bool Accepted;
  };
  // In TLS 1.2 the place depends on the kind of handshake. An abbreviated one goes from
  // ServerHello straight to the server's change_cipher_spec, while a full one must first reach
  // ServerHelloDone or the ticket. A server that holds a client certificate waits for
  // CertificateVerify, so the same ClientKeyExchange state is accepted without a certificate and
  // refused with one. TLS 1.3 takes the record just after the hello messages, and neither before
  // the first message nor after Finished.
  const Case cases[] = {
      {spTls12, ceClient, false, false, htServerHelloDone, true},
      {spTls12, ceClient, false, false, htNewSessionTicket, true},
      {spTls12, ceClient, false, false, htServerHello, false},  // full handshake, right after ServerHello
      {spTls12, ceClient, true, false, htServerHello, true},
      {spTls12, ceClient, true, false, htServerHelloDone, false},
      {spTls12, ceServer, true, false, htClientHello, true},
      {spTls12, ceServer, false, false, htClientKeyExchange, true},
      {spTls12, ceServer, false, true, htClientKeyExchange, false},
      {spTls12, ceServer, false, true, htCertificateVerify, true},
      {spTls12, ceServer, false, false, htClientHello, false},
      {spTls13, ceServer, false, false, htClientHello, true},
      {spTls13, ceClient, false, false, htServerHello, true},
      {spTls13, ceClient, false, false, htFinished, false},
      {spTls13, ceClient, false, false, htNothing, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.Protocol) + "/" + std::to_string(c.End) + "/" +
                             std::to_string(c.Abbreviated) + "/" + std::to_string(c.State);
    End e(c.Protocol, c.End);
    e.Hs->SetAbbreviated(c.Abbreviated);
    // Ownership passes to the layer. An empty certificate will do, as the test depends on its
    // presence and not on its content.
    if (c.PeerCertificate) e.Hs->SetPeerCertificate(std::make_unique<TQsCertificate>());
    e.Hs->SetState(c.State);
    if (!c.Accepted) {
      ExpectAlert(e, [&] { e.Feed(Record(20, {1})); }, 2, 10, seUnexpectedPacketType, name);
      continue;
    }
    EXPECT_EQ(e.Feed(Record(20, {1})), ssMessageIncomplete) << name;
    // In TLS 1.3 the record is only tolerated for compatibility, so keys and state stay put. In
    // TLS 1.2 it switches reading to the new keys and becomes the state from which Finished is
    // expected.
    if (c.Protocol == spTls13) {
      EXPECT_FALSE(e.Record->ReadProtection().Active()) << name;  // changes nothing
      EXPECT_EQ(e.Hs->GetState(), c.State) << name;
    } else {
      EXPECT_TRUE(e.Record->ReadProtection().Active()) << name;
      EXPECT_EQ(e.Hs->GetState(), htChangeCipherSpec) << name;
    }
  }
  // Not while a message is half received.
  End half(spTls12);
  // This state accepts change_cipher_spec, as the table shows, so the refusal below can come only
  // from the unfinished message. Its header announces 9 body bytes and one is present, which
  // leaves 8 outstanding.
  half.Hs->SetState(htServerHelloDone);
  half.Feed(Record(22, {4, 0, 0, 9, 1}));
  ExpectAlert(half, [&] { half.Feed(Record(20, {1})); }, 2, 10, seUnexpectedPacketType);
  // The state is right here and the content wrong: one byte too many, or a value other than 1.
  // That is a decode error, 50, where a record at the wrong time gives 10.
  for (const TBytes& bad : {TBytes{1, 1}, TBytes{2}}) {
    End e(spTls12);
    e.Hs->SetState(htServerHelloDone);
    ExpectAlert(e, [&] { e.Feed(Record(20, bad)); }, 2, 50, seInvalidMessage);
  }
}

// Two ends whose records go straight to each other.
struct Pair {
  explicit Pair(TQsSSLProtocol protocol = spTls12) : Client(protocol, ceClient), Server(protocol, ceServer) {
    // Each end is given only its own hello's extensions. The pointers lead into this same object,
    // so a Pair must not be copied or moved.
    Client.Options.ClientHelloExtensions = &ClientHello;
    Server.Options.ServerHelloExtensions = &ServerHello;
    // Added up front because the Finished verify data is read back from these two extensions
    // later.
    ClientHello.GetOrAdd<TTLSRenegotiationIndicationExtension>();
    ServerHello.GetOrAdd<TTLSRenegotiationIndicationExtension>();
  }
  // The status is the receiver's, and an exception thrown by the receiver surfaces here, in the
  // test that called. Everything the sender has written since its last drain is delivered at once.
  TQsSSLStatus ToServer() { return Server.Feed(Client.Out()); }
  TQsSSLStatus ToClient() { return Client.Feed(Server.Out()); }
  // The opening of a full handshake up to the client's key exchange:
  // ClientHello to the server, ServerHello and ServerHelloDone to the
  // client, then ClientKeyExchange written (not yet delivered).
  void HellosAndClientKeyExchange() {
    Client.Hs->Send(htClientHello, kBody3);
    ToServer();
    Server.Hs->Send(htServerHello, kBody3);
    Server.Hs->Send(htServerHelloDone, {});
    ToClient();
    // Left in the client's output on purpose: the next delivery carries it together with
    // change_cipher_spec and Finished, in that order.
    Client.Hs->Send(htClientKeyExchange, {4, 5});
  }
  // Declared ahead of the two ends, so the lists outlive the layers whose options point to them.
  TTLSHelloExtensions ClientHello, ServerHello;
  End Client, Server;
};

TEST(HandshakeLayer, ChangesKeysAndChecksFinishedBetweenTwoEnds) {
  Pair p;
  p.HellosAndClientKeyExchange();
  p.Client.Hs->SendChangeCipherSpec();
  // The repeated call must write nothing. The count of three records below shows it:
  // ClientKeyExchange, one change_cipher_spec and Finished.
  p.Client.Hs->SendChangeCipherSpec();  // once until the next Finished
  EXPECT_TRUE(p.Client.Record->WriteProtection().Active());
  p.Client.Hs->SendFinished();
  EXPECT_TRUE(p.Client.Hs->GetFinishedSent());
  // Sending Finished clears the mark, which allows a change_cipher_spec in a later handshake.
  EXPECT_FALSE(p.Client.Hs->GetChangeCipherSpecSent());
  // Kept in a variable because draining removes the bytes, and they are needed twice, for the
  // record count and for the server.
  const TBytes wire = p.Client.Out();
  const auto records = tlsrig::SplitRecords(wire);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].Type, 20);
  // Has to be set before the delivery, since Finished is checked while it is being processed.
  p.Server.Hs->CheckFinished = true;
  p.Server.Feed(wire);
  EXPECT_EQ(p.Server.Hs->Processed.back(), htFinished);
  // Both sides kept the same transcript, Finished included.
  TestService &cs = p.Client.Hs->Service(), &ss = p.Server.Hs->Service();
  EXPECT_EQ(TBytes(cs.GetTranscript(), cs.GetTranscript() + cs.GetTranscriptLength()),
            TBytes(ss.GetTranscript(), ss.GetTranscript() + ss.GetTranscriptLength()));
  // The client's verify data waits in its renegotiation_info.
  const auto* info = p.ClientHello.Find<TTLSRenegotiationIndicationExtension>();
  // TLS 1.2 verify data is 12 bytes long. The server received the same bytes as the Finished body,
  // which the next line compares.
  ASSERT_EQ(info->ClientVerifyData.size(), 12u);
  EXPECT_EQ(info->ClientVerifyData, p.Server.Hs->Bodies.back());

  p.Server.Hs->SendChangeCipherSpec();
  p.Server.Hs->SendFinished();
  // Puts the client in a state where a full handshake accepts the server's change_cipher_spec.
  p.Client.Hs->SetState(htServerHelloDone);
  p.Client.Hs->CheckFinished = true;
  p.ToClient();
  EXPECT_EQ(p.Client.Hs->Processed.back(), htFinished);
  EXPECT_EQ(p.ServerHello.Find<TTLSRenegotiationIndicationExtension>()->ServerVerifyData, p.Client.Hs->Bodies.back());
  // Each end made one suite for its change_cipher_spec pair.
  EXPECT_EQ(cs.SuitesMade, 1);
  EXPECT_EQ(ss.SuitesMade, 1);

  // Application data both ways under the new keys.
  p.Client.Record->SetNegotiating(false);
  p.Server.Record->SetNegotiating(false);
  p.Client.Record->Write(TBytes{'h', 'i'}, 0, 2, ctApplicationData);
  p.ToServer();
  EXPECT_EQ(p.Server.Received.GetAvailable(), 2);

  // A Finished that does not match the transcript: an alert (now under
  // the new keys) and the error.
  p.Server.Hs->Send(htFinished, TBytes(12, 0));
  // ExpectAlert cannot serve here: the client's answer is encrypted, and Alerts() recognizes plain
  // seven-byte records only. The record type stays readable in TLS 1.2, so the test checks that
  // alone.
  try {
    p.ToClient();
    ADD_FAILURE() << "no alert";
  } catch (const EQsAlertError& x) {
    EXPECT_EQ(x.ErrorCode, seHashVerificationNotCorrespond);
  }
  const auto alert = tlsrig::SplitRecords(p.Client.Out());
  ASSERT_EQ(alert.size(), 1u);
  EXPECT_EQ(alert[0].Type, 21);

  // Certificate and CertificateVerify through the service's writers.
  Pair q;
  auto cert = std::make_unique<TQsCertificate>();
  // Without a certificate the message is still sent, with an empty list: its body is just the
  // three-byte list length 0, which makes 7 bytes with the header.
  q.Client.Hs->SendCertificate(nullptr);
  q.Client.Hs->SendCertificateVerify(cert.get());
  const auto sent = tlsrig::SplitRecords(q.Client.Out());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Bytes, Record(22, Message(11, {0, 0, 0})));
  // The body is a two-byte length, 3, and three bytes of 7 from the test's service. With the
  // header that makes 9, so the transcript holds 7 + 9 = 16.
  EXPECT_EQ(sent[1].Bytes, Record(22, Message(15, {0, 3, 7, 7, 7})));
  EXPECT_EQ(q.Client.Hs->Service().GetTranscriptLength(), 7 + 9);
}

TEST(HandshakeLayer, ChangesKeysWithTheTls12ServiceOfTheVersion) {
  // The version's own service makes the keys and the Finished data; the
  // base installs them at change_cipher_spec and checks Finished.
  for (TQsSSLCipherAlgorithm suite : {caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_RSA_AES_128_CBC_SHA256,
                                      caECDHE_RSA_CHACHA20_POLY1305_SHA256}) {
    Pair p;
    // Both ends get the same 48-byte master secret, so no real key exchange is needed for their
    // keys to agree.
    const TBytes master(48, 0x4D);
    for (End* e : {&p.Client, &p.Server}) {
      e->Hs->UseRealService(spTls12, master);
      // Must be set before the first change_cipher_spec, where the keys for this suite are made.
      e->Hs->GetSessionInfo().CipherAlgorithm = suite;
      e->Hs->CheckFinished = true;
    }
    p.HellosAndClientKeyExchange();
    p.Client.Hs->SendChangeCipherSpec();
    p.Client.Hs->SendFinished();
    // Delivers ClientKeyExchange, change_cipher_spec and Finished in one input, so the read keys
    // have to change between two records of the same buffer.
    p.ToServer();
    EXPECT_EQ(p.Server.Hs->Processed.back(), htFinished) << suite;
    p.Server.Hs->SendChangeCipherSpec();
    p.Server.Hs->SendFinished();
    p.ToClient();
    EXPECT_EQ(p.Client.Hs->Processed.back(), htFinished) << suite;
    p.Client.Record->SetNegotiating(false);
    p.Server.Record->SetNegotiating(false);
    p.Server.Record->Write(TBytes{'o', 'k'}, 0, 2, ctApplicationData);
    p.ToClient();
    // The two bytes arrive only if the client can decrypt with the server's new write keys.
    EXPECT_EQ(p.Client.Received.GetAvailable(), 2) << suite;
  }
}

TEST(HandshakeLayer, SendsAlertsAtTheirLevels) {
  // The caller passes no level; it follows from the description. Note close_notify: raised as an
  // error it goes out as fatal, (2, 0), while SendCloseNotify writes the ordinary (1, 0).
  const std::pair<TQsAlertDescription, std::pair<int, int>> cases[] = {
      {adCertificateExpired, {1, 45}}, {adBadCertificate, {1, 42}}, {adNoRenegotiation, {1, 100}},
      {adUserCanceled, {1, 90}},       {adDecodeError, {2, 50}},    {adHandshakeFailure, {2, 40}},
      {adCloseNotify, {2, 0}},
  };
  for (const auto& c : cases) {
    End e;
    // The same error code throughout, to show that it reaches the exception unchanged and has no
    // influence on the level.
    ExpectAlert(e, [&] { e.Hs->RaiseAlert(c.first, seCertNotValidityPeriod); }, c.second.first, c.second.second,
                seCertNotValidityPeriod);
  }
}

TEST(HandshakeLayer, ReceivesAlertsAndClosesOnce) {
  End fatal;
  try {
    // Description 0 is close_notify, but the fatal level decides: this is reported as a failure
    // and not as an orderly closure.
    fatal.Feed(Record(21, {2, 0}));
    ADD_FAILURE() << "no error";
  } catch (const EQsAlertError&) {
    ADD_FAILURE() << "a fatal alert is not answered";
  } catch (const EQsError& x) {
    EXPECT_EQ(x.ErrorCode, seFailureAlert);
    EXPECT_STREQ(x.what(), "The other side has sent a failure alert: [0]");
  }
  EXPECT_TRUE(fatal.Out().empty());

  End e;
  // A warning no_renegotiation in TLS 1.2 is passed over: no answer, no change of state, and the
  // connection goes on to the closure below.
  EXPECT_EQ(e.Feed(Record(21, {1, 100})), ssOK);
  EXPECT_TRUE(e.Out().empty());
  EXPECT_EQ(e.Hs->GetState(), htNothing);
  EXPECT_EQ(e.Feed(Record(21, {1, 0})), ssShuttedDown);
  // The peer's close_notify is answered with one of our own. Alerts() drains the output, so the
  // check after SendCloseNotify sees only what that call added, which must be nothing.
  EXPECT_EQ(e.Alerts(), (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_EQ(e.Hs->GetState(), htShuttedDown);
  e.Record->SendCloseNotify();
  EXPECT_TRUE(e.Out().empty());

  // This end first: twice, one alert; the peer's answer ends it.
  End s;
  s.Record->SendCloseNotify();
  s.Record->SendCloseNotify();
  EXPECT_EQ(s.Alerts(), (std::vector<std::pair<int, int>>{{1, 0}}));
  // Closing takes two steps: this state waits for the peer's close_notify, which then leads to
  // htShuttedDown without another answer.
  EXPECT_EQ(s.Hs->GetState(), htShuttdownSent);
  EXPECT_EQ(s.Feed(Record(21, {1, 0})), ssShuttedDown);
  EXPECT_TRUE(s.Out().empty());
  EXPECT_EQ(s.Hs->GetState(), htShuttedDown);

  // A handshake message between the two close_notify alerts does not make
  // this end answer a second time.
  End m;
  m.Record->SendCloseNotify();
  m.Feed(Record(22, Message(4, {})));
  // The message has overwritten htShuttdownSent, so the state no longer tells that close_notify
  // went out. The layer must remember that separately, or it would write a second alert here.
  EXPECT_EQ(m.Hs->GetState(), htNewSessionTicket);
  EXPECT_EQ(m.Feed(Record(21, {1, 0})), ssShuttedDown);
  // Nothing was drained before, so the count covers both this end's own close_notify and a
  // possible answer.
  EXPECT_EQ(m.Alerts().size(), 1u);
  EXPECT_EQ(m.Hs->GetState(), htShuttedDown);

  End bad;
  // An alert is exactly two bytes, level and description; a third makes it a decode error.
  ExpectAlert(bad, [&] { bad.Feed(Record(21, {1, 0, 0})); }, 2, 50, seInvalidMessage);

  // Under TLS 1.3 an error alert sent as a warning still ends the
  // connection; user_canceled and close_notify do not.
  End tls13(spTls13);
  try {
    // Level 1 with description 42 is treated like a fatal alert: the same error, and nothing sent
    // back.
    tls13.Feed(Record(21, {1, 42}));
    ADD_FAILURE() << "a TLS 1.3 warning bad_certificate was ignored";
  } catch (const EQsError& x) {
    EXPECT_EQ(x.ErrorCode, seFailureAlert);
    EXPECT_STREQ(x.what(), "The other side has sent a failure alert: [42]");
  }
  EXPECT_TRUE(tls13.Out().empty());
  End canceled(spTls13);
  // user_canceled only announces the closure, so the connection must still be able to take the
  // close_notify that follows.
  EXPECT_EQ(canceled.Feed(Record(21, {1, 90})), ssOK);
  EXPECT_EQ(canceled.Feed(Record(21, {1, 0})), ssShuttedDown);
}

// Certificates made by openssl once for the suite.
class PeerCertificates : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. On a failure it just leaves Ready false, and the
  // tests then stop at their ASSERT_TRUE(Ready).
  static void SetUpTestSuite() {
    // A writable array and not a literal, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/brelix-hslayer-XXXXXX";
    Dir = mkdtemp(tmpl) ? tmpl : "";
    if (Dir.empty() || std::system("command -v openssl >/dev/null") != 0) return;
    const std::string d = "'" + Dir + "'";
    // The name serves as file name and as subject, so the certificate in rsa2048.pem is issued to
    // the host name "rsa2048". The host name tests below rely on that.
    auto make = [&](const std::string& key, const std::string& name) {
      return std::system(("cd " + d + " && openssl req -x509 -newkey " + key + " -nodes -keyout " + name +
                          ".key -out " + name + ".pem -subj /CN=" + name + " -days 2 >/dev/null 2>&1")
                             .c_str()) == 0;
    };
    // The parameter file has to exist before the dsa certificate is made from it. The chain stops
    // at the first failure, so Ready is true only when all four certificates are there.
    Ready = std::system(("cd " + d + " && openssl dsaparam -out dsa.param 1024 >/dev/null 2>&1").c_str()) == 0 &&
            make("rsa:2048", "rsa2048") && make("rsa:512", "rsa512") && make("dsa:dsa.param", "dsa") &&
            make("ec -pkeyopt ec_paramgen_curve:P-256", "ec");
  }
  static void TearDownTestSuite() {
    // The check matters: with no directory made there is nothing to remove.
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }
  // Reads the PEM file again on each call and returns the DER bytes, the form that goes into a
  // Certificate message.
  static TBytes Der(const std::string& name) {
    TQsCertificate c;
    c.ImportFromFile(Dir + "/" + name + ".pem");
    return c.GetRawData();
  }
  // A Certificate message body of the named certificates.
  static TBytes Body(const std::vector<std::string>& names) {
    TBytes list;
    for (const std::string& n : names) {
      const TBytes der = Der(n);
      // Each certificate is preceded by its length in three bytes, high byte first: 772 bytes
      // would be 0, 3, 4. The complete list gets a length of the same form, so no names at all
      // give the body 0, 0, 0.
      list.insert(list.end(), {static_cast<Byte>(der.size() >> 16), static_cast<Byte>(der.size() >> 8),
                               static_cast<Byte>(der.size())});
      list.insert(list.end(), der.begin(), der.end());
    }
    return tlsrig::Concat(
        {static_cast<Byte>(list.size() >> 16), static_cast<Byte>(list.size() >> 8), static_cast<Byte>(list.size())},
        list);
  }
  static std::string Dir;
  static bool Ready;
};
// Static members declared in the class need these definitions outside it.
std::string PeerCertificates::Dir;
bool PeerCertificates::Ready = false;

TEST_F(PeerCertificates, ReportsTheMostSeriousStatusNotTolerated) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(Ready);
  using S = TQsCertificateStatus;
  struct Case {
    const char* Name;
    S Status;
    // Applied to the options after the end is built and before the message is fed.
    std::function<void(TQsSecurityOptions&)> Set;
    TQsErrorCode Code;  // seSuccess: accepted
  };
  const auto none = [](TQsSecurityOptions&) {};
  // Rows with several statuses fix the order: a bad signature comes before expiry and a wrong
  // name, an untrusted root before the general error, a wrong name before a missing CRL. An ignore
  // option removes just its own kind, so a certificate both expired and revoked is still refused
  // as revoked when validity is ignored. TrustRemoteCertificate, or a hook that sets v to false,
  // lets even a bad signature pass.
  const std::vector<Case> cases = {
      {"valid", S{csValid}, none, seSuccess},
      {"expired", S{csExpired}, none, seCertNotValidityPeriod},
      {"expired, validity ignored", S{csExpired}, [](TQsSecurityOptions& o) { o.IgnoreRemoteCertificateValidity = true; }, seSuccess},
      {"revoked and expired, validity ignored", S{csExpired, csCertificateIsRevoked},
       [](TQsSecurityOptions& o) { o.IgnoreRemoteCertificateValidity = true; }, seCertificateIsRevoked},
      {"self-signed", S{csOtherError, csUntrustedRoot}, none, seCertNotTrusted},
      {"constraints ignored", S{csInvalidBasicConstraints, csInvalidKeyUsage},
       [](TQsSecurityOptions& o) { o.IgnoreRemoteCertificateConstraints = true; }, seSuccess},
      {"key usage", S{csInvalidKeyUsage, csInsecureSignature}, [](TQsSecurityOptions& o) { o.IgnoreRemoteCertificateInsecurity = true; },
       seCertKeyUsageNotValid},
      {"insecure ignored", S{csInsecureSignature}, [](TQsSecurityOptions& o) { o.IgnoreRemoteCertificateInsecurity = true; }, seSuccess},
      {"bad signature first", S{csInvalidSignature, csExpired, csInvalidSubjectName}, none, seCertSignatureNotValid},
      {"name", S{csInvalidSubjectName, csCRLNotFound}, none, seInvalidSubjectName},
      {"trusted remote", S{csInvalidSignature}, [](TQsSecurityOptions& o) { o.TrustRemoteCertificate = true; }, seSuccess},
      {"not validated", S{csInvalidSignature},
       [](TQsSecurityOptions& o) { o.OnBeforeCertificateValidation = [](TObject*, bool& v) { v = false; }; }, seSuccess},
  };
  // The two certificates are unrelated. That does not matter here, since the status comes from the
  // table and not from building a chain.
  const TBytes body = Body({"rsa2048", "ec"});
  for (const Case& c : cases) {
    End e(spTls12, ceClient);
    c.Set(e.Options);
    e.Hs->ScriptedStatus = &c.Status;
    const auto run = [&] { e.Feed(Record(22, Message(11, body))); };
    if (c.Code == seSuccess) {
      run();
      EXPECT_TRUE(e.Out().empty()) << c.Name;
    } else {
      // The refusals differ in error code only; the peer sees the same warning, bad_certificate
      // (42), for all of them.
      ExpectAlert(e, run, 1, 42, c.Code, c.Name);
    }
    // The first certificate stays as the peer's.
    ASSERT_NE(e.Hs->GetPeerCertificate(), nullptr) << c.Name;
    // Holds for refused certificates too: the peer's certificate is stored even when the check
    // ends in an alert.
    EXPECT_EQ(e.Hs->GetPeerCertificate()->GetRawData(), Der("rsa2048")) << c.Name;
    // The same pointer, not a copy, so the session info depends on the lifetime of the layer's
    // certificate.
    EXPECT_EQ(e.Hs->GetSessionInfo().PeerCertificate, e.Hs->GetPeerCertificate()) << c.Name;
  }
}

TEST_F(PeerCertificates, RefusesWeakKeysAndMissingCertificates) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(Ready);
  // The scripted chain status reports no problem, so the refusals below come from the key checks
  // and from the missing certificate.
  const TQsCertificateStatus valid;
  struct Case {
    const char* Name;
    TQsSSLConnectionEnd End;
    std::vector<std::string> Certificates;
    int Level, Description;
    TQsErrorCode Code;
  };
  // Unlike the chain statuses, these are fatal and have different descriptions: 40 for the key
  // algorithm, 71 for an RSA key that is too short, 50 for an empty list sent to a client.
  const Case cases[] = {
      {"dsa", ceClient, {"dsa"}, 2, 40, seInvalidPublicKeyAlgorithm},
      {"rsa 512", ceClient, {"rsa512"}, 2, 71, seErrorPublicKeyLength},
      {"none to a client", ceClient, {}, 2, 50, sePeerCertificateNotReceived},
  };
  for (const Case& c : cases) {
    End e(spTls12, c.End);
    e.Hs->ScriptedStatus = &valid;
    ExpectAlert(e, [&] { e.Feed(Record(22, Message(11, Body(c.Certificates)))); }, c.Level, c.Description, c.Code,
                c.Name);
  }
  // A server takes an empty list, unless its validation hook objects.
  End s(spTls12, ceServer);
  s.Feed(Record(22, Message(11, Body({}))));
  EXPECT_EQ(s.Hs->GetPeerCertificate(), nullptr);
  // With an empty list there is no chain, so the chain check is not called at all.
  EXPECT_EQ(s.Hs->ChainChecks, 0);
  End h(spTls12, ceServer);
  int calls = 0;
  // The hook runs even without a certificate and gets a null remote and an empty list, so a hook
  // must be ready for both. The status is passed by reference: the error added here is what turns
  // an accepted empty list into a refusal.
  h.Options.OnRemoteCertificateValidation = [&](TObject* sender, TQsCertificate* remote,
                                                const std::vector<TQsCertificate*>& list, TQsCertificateStatus& st) {
    ++calls;
    EXPECT_EQ(sender, h.Hs);
    EXPECT_EQ(remote, nullptr);
    EXPECT_TRUE(list.empty());
    st.Include(csOtherError);
  };
  ExpectAlert(h, [&] { h.Feed(Record(22, Message(11, Body({})))); }, 1, 42, seCertificateNotValid);
  EXPECT_EQ(calls, 1);
}

TEST_F(PeerCertificates, ChecksTheChainWithTheVersionsCertificateReader) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(Ready);
  struct Case {
    const char* Name;
    TQsSSLConnectionEnd End;
    bool TrustSelfSigned;
    const char* ServerName;
    TQsErrorCode Code;
  };
  const Case cases[] = {
      {"untrusted self-signed", ceClient, false, "rsa2048", seCertNotTrusted},
      {"trusted self-signed", ceClient, true, "rsa2048", seSuccess},
      {"wrong host name", ceClient, true, "other.example", seInvalidSubjectName},
      // A server holds a client certificate to no name, whatever the
      // client's own server_name says.
      {"client certificate", ceServer, true, "other.example", seSuccess},
  };
  for (const Case& c : cases) {
    End e(spTls12, c.End);
    // No master secret is needed, as the test stops at the certificate and makes no keys.
    e.Hs->UseRealService(spTls12, {});
    TTLSHelloExtensions hello;
    // Compared with the certificate's subject, which is "rsa2048", so "other.example" is a
    // mismatch on a client.
    hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {c.ServerName};
    e.Options.ClientHelloExtensions = &hello;
    e.Options.TrustSelfSignedCertificate = c.TrustSelfSigned;
    const auto run = [&] { e.Feed(Record(22, Message(11, Body({"rsa2048"})))); };
    if (c.Code == seSuccess) {
      run();
      EXPECT_TRUE(e.Out().empty()) << c.Name;
      ASSERT_NE(e.Hs->GetPeerCertificate(), nullptr) << c.Name;
    } else {
      ExpectAlert(e, run, 1, 42, c.Code, c.Name);
    }
    // One check per message, whether it was accepted or refused.
    EXPECT_EQ(e.Hs->ChainChecks, 1) << c.Name;
  }
}

TEST_F(PeerCertificates, ChecksTheHostNameOnlyOnAClient) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(Ready);
  TTLSHelloExtensions hello;
  // Two names, to show that the last one is taken as the expected host.
  hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"first.example", "rsa2048"};
  for (TQsSSLConnectionEnd end : {ceClient, ceServer}) {
    End e(spTls12, end);
    e.Options.ClientHelloExtensions = &hello;  // on a server: the client's SNI
    // A leftover value that the check has to replace: with the last server name on a client, with
    // an empty string on a server. A name left standing would be applied to the wrong certificate.
    e.Options.ExpectedHostName = "stale";
    TQsCertificate c;
    c.SetRawData(Der("rsa2048"));
    std::vector<TQsCertificate*> chain = {&c};
    // Whether the chain is accepted is not the point here. The options checked below must be set
    // in either case.
    try {
      e.Hs->CheckCertificateChain(chain);
    } catch (const EQsError&) {
      // The chain check itself may refuse the lone self-signed certificate.
    }
    EXPECT_TRUE(e.Options.SortRemoteCertificates);
    EXPECT_EQ(e.Options.ExpectedHostName, end == ceClient ? "rsa2048" : "") << end;
    std::vector<TQsCertificate*> empty;
    ExpectAlert(e, [&] { e.Hs->CheckCertificateChain(empty); }, 2, 40, seCertificateNotExists);
  }
}

TEST(HandshakeLayer, ProcessesAndSendsKeyUpdates) {
  struct Case {
    TBytes Body;
    int Description;  // 0: accepted
    bool Requested;
  };
  // The body is one byte, 0 or 1. Another value is an illegal parameter (47), a wrong length a
  // decode error (50), yet the error code is the same, seInvalidMessage.
  const Case cases[] = {{{0}, 0, false}, {{1}, 0, true}, {{2}, 47, false}, {{1, 0}, 50, false}, {{}, 50, false}};
  for (const Case& c : cases) {
    End e(spTls13, ceServer);
    e.Record->SetNegotiating(false);
    // Pretends that this end is waiting for an answer, so the test can see that a KeyUpdate clears
    // the wait, with or without a request in it.
    e.Hs->SetPending(true);
    const auto run = [&] { e.Feed(Record(22, Message(24, c.Body))); };
    if (c.Description) {
      ExpectAlert(e, run, 2, c.Description, seInvalidMessage);
      continue;
    }
    run();
    EXPECT_FALSE(e.Hs->IsRenegotiationPending());
    EXPECT_EQ(e.Hs->GetKeyUpdateRequested(), c.Requested);
    // A server moves the client's secret on and reads with new keys.
    EXPECT_EQ(e.Hs->Service().ClientGeneration, 1);
    EXPECT_TRUE(e.Record->ReadProtection().Active());
    // KeyUpdate stays out of the transcript, as its length of 0 shows.
    EXPECT_EQ(e.Hs->Service().GetTranscriptLength(), 0);
  }

  // Two ends: the client updates its keys, the server follows.
  Pair p(spTls13);
  // Installs keys in both directions on both ends, which takes the place of a handshake.
  p.Client.Hs->ActivateKeys(cpBoth);
  p.Server.Hs->ActivateKeys(cpBoth);
  p.Client.Record->SetNegotiating(false);
  p.Server.Record->SetNegotiating(false);
  p.Client.Hs->SendKeyUpdate(kurUpdateNotRequested);
  EXPECT_EQ(p.Client.Hs->Service().ClientGeneration, 1);
  // Written after the KeyUpdate and so under the client's new keys. Both records reach the server
  // in one input, and it can read the second only if it changed its keys after the first.
  p.Client.Record->Write(TBytes{'x'}, 0, 1, ctApplicationData);
  p.ToServer();
  EXPECT_EQ(p.Server.Received.GetAvailable(), 1);
  EXPECT_EQ(p.Client.Hs->Service().GetTranscriptLength(), 0);
}

TEST(HandshakeLayer, RenegotiatesOnceUntilThePeerAnswers) {
  End e(spTls12, ceServer);
  e.Record->Renegotiate();  // a handshake runs: nothing
  EXPECT_EQ(e.Hs->Renegotiations, 0);
  e.Record->SetNegotiating(false);
  e.Record->Renegotiate();
  e.Record->Renegotiate();
  // The second call found a renegotiation pending and did nothing.
  EXPECT_EQ(e.Hs->Renegotiations, 1);
  EXPECT_TRUE(e.Hs->IsRenegotiationPending());

  Pair p(spTls13);
  p.Client.Hs->ActivateKeys(cpBoth);
  p.Server.Hs->ActivateKeys(cpBoth);
  p.Client.Record->SetNegotiating(false);
  p.Server.Record->SetNegotiating(false);
  // TLS 1.3 has no renegotiation, so the call sends a KeyUpdate instead; the scripted
  // renegotiation count therefore stays at 0.
  p.Client.Record->Renegotiate();
  p.Client.Record->Renegotiate();
  const TBytes wire = p.Client.Out();
  EXPECT_EQ(tlsrig::SplitRecords(wire).size(), 1u);  // one KeyUpdate asking for an answer
  EXPECT_EQ(p.Client.Hs->Renegotiations, 0);
  EXPECT_TRUE(p.Client.Hs->IsRenegotiationPending());
  // The server's answer clears the pending request.
  p.Server.Feed(wire);
  EXPECT_TRUE(p.Server.Hs->GetKeyUpdateRequested());
  // The answer asks for nothing in return. A request here would oblige the client to answer again,
  // and the two would go on without end.
  p.Server.Hs->SendKeyUpdate(kurUpdateNotRequested);
  p.ToClient();
  EXPECT_FALSE(p.Client.Hs->IsRenegotiationPending());
  EXPECT_FALSE(p.Client.Hs->GetKeyUpdateRequested());
}

TEST(HandshakeLayer, SelectsOnlyAnEnabledOrTheFixedProtocol) {
  End e(spTls12);  // TLS 1.2 and 1.3 enabled
  // Three bytes that must still be there after the service is replaced below.
  e.Hs->Service().AppendTranscript(kBody3.data(), 3);
  e.Hs->SelectProtocol(spTls12);
  EXPECT_EQ(e.Hs->GetProtocol(), spTls12);
  // TLS 1.1 is not among the enabled versions, so the choice ends in protocol_version (70).
  ExpectAlert(e, [&] { e.Hs->SelectProtocol(spTls11); }, 2, 70, seNotAgreeOnProtocol);
  e.Hs->SelectProtocol(spTls13);  // a service of the other version takes the transcript
  EXPECT_EQ(e.Hs->GetProtocol(), spTls13);
  EXPECT_EQ(e.Hs->GetSessionInfo().Protocol, spTls13);
  EXPECT_EQ(e.Hs->GetProtocolService().GetTranscriptLength(), 3);
  // From here on only the current version passes: choosing TLS 1.3 again is accepted, while TLS
  // 1.2 is refused although it is enabled.
  e.Hs->SetParametersFixed(true);
  e.Hs->SelectProtocol(spTls13);
  ExpectAlert(e, [&] { e.Hs->SelectProtocol(spTls12); }, 2, 70, seNotAgreeOnProtocol);
}

TEST(HandshakeLayer, AnswersItsSmallQueries) {
  End e(spTls13);
  // No extensions have been set yet, so these queries must cope with a missing list and give their
  // empty answers.
  EXPECT_EQ(e.Hs->GetServerName(), "");
  EXPECT_FALSE(e.Hs->IsPostHandshakeAuthAllowed());
  EXPECT_EQ(e.Hs->GetFirstLocalCertificate(), nullptr);
  TTLSHelloExtensions hello;
  hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"a.example", "b.example"};
  hello.GetOrAdd<TTLSPostHandshakeAuthExtension>();
  e.Options.ClientHelloExtensions = &hello;
  // With several names the last one counts, as in the host name check.
  EXPECT_EQ(e.Hs->GetServerName(), "b.example");
  EXPECT_TRUE(e.Hs->IsPostHandshakeAuthAllowed());
  TQsCertificate c;
  e.Hs->Local().push_back(&c);
  EXPECT_EQ(e.Hs->GetFirstLocalCertificate(), &c);
  End t12(spTls12);
  t12.Options.ClientHelloExtensions = &hello;
  // The extension is there, but TLS 1.2 has no post-handshake authentication, so the version
  // decides.
  EXPECT_FALSE(t12.Hs->IsPostHandshakeAuthAllowed());
  const TBytes t = THandshakeLayer::MakeUnixTime();
  ASSERT_EQ(t.size(), 4u);
  const std::int64_t now = QsUtils::GetLocalUnixTime();
  // The time is stored high byte first. The first byte is widened to unsigned before the shift,
  // because a value of 128 or more shifted by 24 would not fit a signed int.
  const std::uint32_t got = static_cast<std::uint32_t>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3];
  // The clock is read after MakeUnixTime, so the difference is 0 or slightly more. It is unsigned:
  // a time ahead of the clock would wrap to a huge number and fail as well.
  EXPECT_LE(static_cast<std::uint32_t>(now) - got, 2u);
}

}  // namespace

}  // namespace qs_handshake_layer_test
