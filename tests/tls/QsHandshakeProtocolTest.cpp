// The handshake protocol service base: sealed session tickets (round trip,
// tampering, age and lifetime, key rotation, callback keys), the TLS 1.2
// NewSessionTicket and resumption check, the master secret with and
// without the extended master secret, the Certificate and
// CertificateRequest bodies, and the MD5+SHA-1 signatures checked against
// openssl pkeyutl in both directions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "crypto/QsCipher.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "keys/ASN1TestUtil.h"
#include "rtl/Stream.h"
#include "tls/QsLayers.h"
#include "tls/QsLayersCertChain.h"
#include "tls/QsLayersProtocol.h"
#include "tls/CertificateFolderSuite.h"
#include "tls/HandshakeMessageTestUtil.h"
#include "tls/IdleHandshakeLayer.h"
#include "tls/TlsPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_handshake_protocol_test {

namespace {

// A handshake layer that does nothing on its own; the tests reach its
// state through the accessors below.
class TestHandshake : public tlsrig::TIdleHandshakeLayer {
 public:
  using TIdleHandshakeLayer::TIdleHandshakeLayer;
  // Stands in for the negotiation of the extension, so a test can choose which seed
  // MakeMasterSecret takes.
  void SetExtendedMasterSecret(bool value) { ExtendedMasterSecretUsed = value; }
  // Gives the layer's own buffer, not a copy: a byte changed through it is seen by the next
  // MakeMasterSecret or key exchange signature.
  TBytes& MutableRandoms() { return Randoms; }
};

// A service with the simplest forms of the version operations: SHA-256
// transcript hash, a master secret of HMAC-SHA-256(pre-master, label +
// seed) that records its arguments, and a settable clock.
class TestService : public THandshakeProtocolService {
 public:
  // Without an end passed by the test, Rig makes this a server; the end matters where tickets are
  // written on one side and read on the other.
  TestService(THandshakeLayer& layer, TQsSSLConnectionEnd end) : THandshakeProtocolService(layer, end) {}
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TCipherSuiteInfo&, TCipherPart) override { return nullptr; }
  // Seed and Label keep what MakeMasterSecret passed in, which is how the tests see its choice
  // between randoms and transcript hash. The secret depends on all three arguments, so a change in
  // one of them shows in the result.
  void ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const std::string& label) override {
    Seed = seed;
    Label = label;
    TBytes input(label.begin(), label.end());
    input.insert(input.end(), seed.begin(), seed.end());
    SetMasterSecret(tlsrig::Hmac(&THash_SHA2_256::ClassInfo, preMasterSecret, input));
  }
  void WriteFinished(THandshakeMessage&) override {}
  void VerifyFinished(const TBytes&, int, int) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override { return std::make_unique<THash_SHA2_256>(); }
  // Read from the field at each call, so a test can change the version after the service is made.
  // The default spTls1 selects the MD5+SHA-1 signatures and the CertificateRequest without
  // signature algorithms, although Rig's Options name TLS 1.2.
  TQsSSLProtocol GetProtocol() const override { return Protocol; }
  // The sum is formed in 64 bits and cut back to 32, so a negative shift works too: -1 gives a
  // clock one second behind the real one.
  std::uint32_t UnixNow() const override { return THandshakeProtocolService::UnixNow() + ClockShift; }

  TQsSSLProtocol Protocol = spTls1;
  std::int64_t ClockShift = 0;
  TBytes Seed;
  std::string Label;
};

struct Rig {
  // Builds record layer, handshake layer and service in the order they depend on one another. The
  // lambda and the layers refer to this object's Options, so a Rig has to stay where it was built.
  explicit Rig(TQsSSLConnectionEnd end = ceServer) {
    Options.Protocols = TQsSSLProtocols{spTls12};
    Options.ConnectionEnd = end;
    // The factory runs inside the record layer's constructor. It notes the raw pointer before
    // ownership goes to the record layer, and the service below needs that pointer at once.
    Record = std::make_unique<TRecordLayer>(Options, [this](TRecordLayer& r, TQsSecurityOptions& o) {
      auto h = std::make_unique<TestHandshake>(r, o);
      Handshake = h.get();
      return h;
    });
    auto s = std::make_unique<TestService>(*Handshake, end);
    Service = s.get();
    // Ownership moves to the handshake layer; the Service pointer kept above stays valid as long
    // as Record lives.
    Handshake->SetProtocolService(std::move(s));
  }
  // Tests change these after construction, for example the ticket callbacks, and the service sees
  // the new values.
  TQsSecurityOptions Options;
  TestHandshake* Handshake = nullptr;
  TestService* Service = nullptr;
  // Declared last so that it is destroyed first, while the Options its layers refer to still
  // exist.
  std::unique_ptr<TRecordLayer> Record;
};

// A session worth resuming.
void FillSession(TQsSSLSessionInfo& s) {
  // Sets the fields that a ticket has to bring back, with values that differ from those of an
  // empty session.
  s.Protocol = spTls12;
  s.CipherAlgorithm = TCipherSuites::CodeToCipherAlgorithm(0xC02F);
  s.Compression = csRequired;
  s.SessionID.assign(32, 0x5A);
  TBytes secret(48);
  // The factor 7 is odd, so the 48 bytes are all different (1, 8, 15, and so on, modulo 256) and a
  // shifted or cut copy of the secret would not compare equal.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<Byte>(i * 7 + 1);
  s.SetMasterSecret(secret);
}

using hsmsg::BodyOf;
using hsmsg::ErrorOf;
using hsmsg::ReadMessage;

// ---- Session tickets

TEST(HandshakeProtocolTickets, SealedTicketRestoresTheSessionAndAnyChangedByteIsRefused) {
  Rig rig;
  TQsSSLSessionInfo session;
  FillSession(session);
  auto ticket = rig.Service->SealSessionTicket(session);
  // 16 bytes of key name, 16 of IV, 128 of ciphertext and 32 of HMAC-SHA-256 tag make 192.
  ASSERT_EQ(ticket->Ticket.size(), 192u);
  EXPECT_EQ(ticket->Lifetime, 600u);

  TQsSSLSessionInfo opened;
  TQsNewSessionTicket received;
  // Just the sealed bytes are handed over. CreationTime and AgeAdd, compared further down, can
  // therefore only have been filled in by UnsealSessionTicket from the ticket's contents.
  received.Ticket = ticket->Ticket;
  ASSERT_TRUE(rig.Service->UnsealSessionTicket(received, opened));
  EXPECT_EQ(opened.Protocol, spTls12);
  EXPECT_EQ(opened.CipherAlgorithm, session.CipherAlgorithm);
  EXPECT_EQ(opened.Compression, csRequired);
  EXPECT_EQ(opened.SessionID, session.SessionID);
  EXPECT_EQ(opened.GetMasterSecret(), session.GetMasterSecret());
  EXPECT_EQ(received.CreationTime, ticket->CreationTime);
  EXPECT_EQ(received.AgeAdd, ticket->AgeAdd);
  // The nonce ends up in the session, not in the ticket object, unlike the creation time and
  // AgeAdd.
  EXPECT_EQ(opened.TicketNonce, ticket->Nonce);

  // One bit is flipped in each position in turn, so key name, IV, ciphertext and tag are all
  // covered. A refused ticket must also leave the target session without a master secret, so
  // nothing may be stored there before the check has passed.
  for (std::size_t i = 0; i < 192; ++i) {
    TQsNewSessionTicket changed;
    changed.Ticket = ticket->Ticket;
    changed.Ticket[i] ^= 0x01;
    TQsSSLSessionInfo target;
    EXPECT_FALSE(rig.Service->UnsealSessionTicket(changed, target)) << "byte " << i;
    EXPECT_TRUE(target.GetMasterSecret().empty()) << "byte " << i;
  }
}

TEST(HandshakeProtocolTickets, ShortOrUnknownTicketsAreRefused) {
  Rig rig;
  TQsSSLSessionInfo session;
  FillSession(session);
  const TBytes sealed = rig.Service->SealSessionTicket(session)->Ticket;
  TBytes longer = sealed;
  longer.push_back(0);
  TBytes foreign = sealed;
  // Inverting the first byte of the key name makes the lookup fail, so this case is refused before
  // a key comes into play.
  foreign[0] ^= 0xFF;
  const struct {
    const char* Name;
    TBytes Ticket;
    bool Opens;
  } cases[] = {
      {"192 bytes", sealed, true},
      {"extra bytes ignored", longer, true},
      {"191 bytes", TBytes(sealed.begin(), sealed.end() - 1), false},
      {"unknown key name", foreign, false},
      {"empty", TBytes(), false},
  };
  // The length is a minimum: 192 bytes open, a 193rd is not looked at, and 191 are too few. The
  // name is taken from the front, so the empty ticket also has to be caught by the length check.
  for (const auto& c : cases) {
    TQsNewSessionTicket t;
    t.Ticket = c.Ticket;
    TQsSSLSessionInfo s;
    EXPECT_EQ(rig.Service->UnsealSessionTicket(t, s), c.Opens) << c.Name;
  }
}

TEST(HandshakeProtocolTickets, AgeAndLifetimeLimits) {
  Rig rig;
  // Set explicitly so that the limits in the table do not depend on the default: 600 seconds still
  // open and 601 do not, and 600000 ms of age pass where 600001 fail.
  rig.Options.TicketLifetime = 600;
  TQsSSLSessionInfo session;
  FillSession(session);
  // Sealed with the clock unshifted, so ClockShift in the loop is the time elapsed since sealing.
  // With -1 the ticket seems to come from the future and is refused.
  auto sealed = rig.Service->SealSessionTicket(session);
  const struct {
    std::int64_t Elapsed;      // seconds since sealing
    std::uint32_t AgeMs;       // 0: a TLS 1.2 ticket; else obfuscated-age minus AgeAdd
    bool Opens;
  } cases[] = {
      {0, 0, true},     {600, 0, true},          {601, 0, false},           {-1, 0, false},
      {1, 600000, true}, {1, 600001, false},     {1, 0xFFFFFFFFu, true},  // a negative age passes the age check
  };
  for (const auto& c : cases) {
    rig.Service->ClockShift = c.Elapsed;
    TQsNewSessionTicket t;
    t.Ticket = sealed->Ticket;
    t.Lifetime = c.AgeMs == 0 ? 0 : sealed->AgeAdd + c.AgeMs;
    TQsSSLSessionInfo s;
    EXPECT_EQ(rig.Service->UnsealSessionTicket(t, s), c.Opens) << c.Elapsed << " s, " << c.AgeMs << " ms";
  }
}

TEST(HandshakeProtocolTickets, KeysSurviveOneRotationNotTwo) {
  Rig rig;
  TQsSSLSessionInfo session;
  FillSession(session);
  const TBytes sealed = rig.Service->SealSessionTicket(session)->Ticket;
  // Uses a new ticket and a new session on each call, so an earlier success cannot leave anything
  // behind that affects the next answer.
  const auto opens = [&] {
    TQsNewSessionTicket t;
    t.Ticket = sealed;
    TQsSSLSessionInfo s;
    return rig.Service->UnsealSessionTicket(t, s);
  };
  // The first rotation turns the sealing key into the previous one, which is still searched. The
  // second pushes it out, so the ticket's key name is no longer known.
  QsLayersProtocol::RotateTicketKeys();
  EXPECT_TRUE(opens());
  QsLayersProtocol::RotateTicketKeys();
  EXPECT_FALSE(opens());

  // The keys also rotate on their own after a day.
  TBytes name1, key1, name2, key2;
  // The keys belong to the process and not to the service. This pair was made by the rotation just
  // above, so its day begins there.
  rig.Service->GetTicketKeys(name1, key1);
  // Exactly 86400 seconds still return the same pair; the change comes one second later, at 86401.
  rig.Service->ClockShift = 86400;
  rig.Service->GetTicketKeys(name2, key2);
  EXPECT_EQ(name1, name2);
  rig.Service->ClockShift = 86401;
  rig.Service->GetTicketKeys(name2, key2);
  EXPECT_NE(name1, name2);
  EXPECT_NE(key1, key2);
  QsLayersProtocol::RotateTicketKeys();  // back to a pair made by the real clock
}

TEST(HandshakeProtocolTickets, NonceCountsTicketsOfTheSession) {
  Rig rig;
  TQsSSLSessionInfo session;
  FillSession(session);
  std::unique_ptr<TQsNewSessionTicketExt> ticket;
  // The counter is used first and raised afterwards. Six tickets take the nonces 0 to 5, written
  // as eight big-endian bytes, and leave the counter at 6.
  for (int i = 0; i < 6; ++i) ticket = rig.Service->SealSessionTicket(session);
  EXPECT_EQ(ticket->Nonce, (TBytes{0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(session.TicketCounter, 6);
}

TEST(HandshakeProtocolTickets, CallbackKeyIsSplitIntoSeparateCipherAndMacKeys) {
  Rig rig;
  const TBytes name(16, 0x11), key(16, 0x22), otherKey(16, 0x33);
  // Kept apart from key so that the test can later answer the same key name with a different key.
  TBytes findKey = key;
  rig.Options.OnGetTicketKeys = [&](TObject*, TBytes& n, TBytes& k) {
    n = name;
    k = key;
  };
  // An empty key is this callback's answer for a name it does not know.
  rig.Options.OnFindTicketKey = [&](TObject*, const TBytes& n, TBytes& k) { k = n == name ? findKey : TBytes(); };
  TQsSSLSessionInfo session;
  FillSession(session);
  const TBytes sealed = rig.Service->SealSessionTicket(session)->Ticket;
  EXPECT_EQ(TBytes(sealed.begin(), sealed.begin() + 16), name);
  // Neither the tag nor the encryption is keyed with the ticket key itself:
  // AES-128-CBC under it does not reveal the session ID at offset 53.
  const TBytes direct = tlsrig::Hmac(&THash_SHA2_256::ClassInfo, key, TBytes(sealed.begin(), sealed.begin() + 160));
  EXPECT_NE(direct, TBytes(sealed.begin() + 160, sealed.end()));
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(key);
  aes.SetIV(TBytes(sealed.begin() + 16, sealed.begin() + 32));
  // The 128 bytes of ciphertext between IV and tag, decrypted in place.
  TBytes opened(sealed.begin() + 32, sealed.begin() + 160);
  aes.Decrypt(opened.data(), opened.data(), opened.size());
  // The ciphertext starts at offset 32, so ticket offset 53 is offset 21 of the plaintext, and the
  // session ID takes the 32 bytes from there to 53.
  EXPECT_NE(TBytes(opened.begin() + 21, opened.begin() + 53), session.SessionID);

  TQsNewSessionTicket t;
  t.Ticket = sealed;
  TQsSSLSessionInfo s;
  EXPECT_TRUE(rig.Service->UnsealSessionTicket(t, s));
  EXPECT_EQ(s.GetMasterSecret(), session.GetMasterSecret());
  // The name is still found but now leads to another key, so the tag no longer matches and the
  // ticket is refused without an exception.
  findKey = otherKey;
  EXPECT_FALSE(rig.Service->UnsealSessionTicket(t, s));

  rig.Options.OnGetTicketKeys = [&](TObject*, TBytes& n, TBytes& k) {
    // A key name has to be 16 bytes, since its length fixes the ticket layout. The key itself is
    // left right, so the 15-byte name is what raises the error.
    n = TBytes(15, 1);
    k = key;
  };
  EXPECT_EQ(ErrorOf([&] { rig.Service->SealSessionTicket(session); }), seInternalError);
}

// The handshake layer's start-up entries: starting makes only the holders
// (no key is drawn, no folder read) and never throws; after a stop,
// sealing a ticket and asking for the trust store raise "Internal Error";
// after a new start (twice in a row changes nothing) both work again, with
// new ticket keys.
TEST(HandshakeProtocolStartUp, StopAndStartAgain) {
  // Listed in start order. The stop below runs through the list backwards, so a unit goes down
  // before those started ahead of it.
  const TModuleEntry entries[] = {QsLayers::ModuleEntry(), QsLayersCertChain::ModuleEntry(),
                                  QsLayersProtocol::ModuleEntry()};
  TQsSSLSessionInfo session;
  FillSession(session);
  TBytes before;
  {
    Rig rig;
    // Sealed under the keys of the first run; the inner scope ends this rig before the entries are
    // stopped.
    before = rig.Service->SealSessionTicket(session)->Ticket;
  }
  for (auto it = std::rbegin(entries); it != std::rend(entries); ++it) it->Finalize();
  {
    // Building a connection must still work while stopped. The error comes later, when a ticket
    // key or the trust store is asked for.
    Rig rig;
    EXPECT_EQ(ErrorOf([&] { rig.Service->SealSessionTicket(session); }), seInternalError);
    EXPECT_EQ(ErrorOf([&] { QsLayersCertChain::SystemTrustStore(); }), seInternalError);
  }
  // The second round meets holders that already exist. The loop also leaves the process started
  // again for the tests that run after this one.
  for (int round = 0; round < 2; ++round)
    for (const TModuleEntry& e : entries) EXPECT_NO_THROW(e.Initialize());
  Rig rig;
  TQsNewSessionTicket old;
  old.Ticket = before;
  TQsSSLSessionInfo restored;
  // The new start draws new keys under new names, so the earlier ticket is refused quietly instead
  // of raising an error.
  EXPECT_FALSE(rig.Service->UnsealSessionTicket(old, restored));
  TQsNewSessionTicket fresh;
  fresh.Ticket = rig.Service->SealSessionTicket(session)->Ticket;
  EXPECT_TRUE(rig.Service->UnsealSessionTicket(fresh, restored));
  // ErrorOf gives -1 when nothing was thrown.
  EXPECT_EQ(ErrorOf([&] { QsLayersCertChain::SystemTrustStore(); }), -1);
}

TEST(HandshakeProtocolTickets, NewSessionTicketAndResumption) {
  Rig server(ceServer), client(ceClient);
  const TBytes secret(48, 0x42);
  // Both ends hold the same secret, as they would after a full handshake. It differs from the one
  // FillSession puts into the session, which makes the copying below visible.
  server.Service->SetMasterSecret(secret);
  client.Service->SetMasterSecret(secret);
  TQsSSLSessionInfo serverSession;
  FillSession(serverSession);
  THandshakeMessage out;
  out.Init(htNewSessionTicket);
  server.Service->WriteNewSessionTicket(out, serverSession);
  out.Finish();
  // WriteNewSessionTicket has replaced the session's own secret with that of the connection, so
  // the ticket holds the one the client also knows.
  EXPECT_EQ(serverSession.GetMasterSecret(), secret);

  ReadMessage in(htNewSessionTicket, BodyOf(out));
  TQsSSLSessionInfo clientSession;
  client.Service->ReadNewSessionTicket(*in.Message, clientSession);
  ASSERT_EQ(clientSession.Tickets.GetCount(), 1);
  const TQsNewSessionTicket* ticket = clientSession.Tickets.GetItem(0);
  EXPECT_EQ(ticket->Lifetime, 600u);
  EXPECT_EQ(ticket->Ticket.size(), 192u);
  // The message carries just a lifetime and the ticket, so the client has to stamp the time of
  // receipt itself. CheckResumption and the age reckoning are separate from this value on the
  // server.
  EXPECT_NE(ticket->CreationTime, 0u);
  EXPECT_EQ(clientSession.GetMasterSecret(), secret);

  // A fresh server connection resumes from the ticket.
  Rig next(ceServer);
  TTLSHelloExtensions extensions;
  THandshakeMessage hello;
  // Starts at a value that is neither result, so the -1 expected next must have been written by
  // CheckResumption.
  int index = 5;
  next.Service->CheckResumption(hello, extensions, clientSession, index);
  EXPECT_EQ(index, -1);
  extensions.GetOrAdd<TTLSSessionTicketExtension>();
  next.Service->CheckResumption(hello, extensions, clientSession, index);
  EXPECT_EQ(index, -1);  // an empty ticket asks for one, resumes nothing
  extensions.Find<TTLSSessionTicketExtension>()->Ticket = ticket->Ticket;
  TQsSSLSessionInfo resumed;
  next.Service->CheckResumption(hello, extensions, resumed, index);
  EXPECT_EQ(index, 0);
  // This connection was never given a secret; it can only have come out of the ticket.
  EXPECT_EQ(next.Service->GetMasterSecret(), secret);

  // The lifetime 0x258 is 600, then a ticket length of 5 is announced with a single byte behind
  // it. The read must fail with an alert and leave the list at the one ticket it had.
  ReadMessage truncated(htNewSessionTicket, TBytes{0, 0, 2, 0x58, 0, 5, 1});
  bool alert = false;
  EXPECT_EQ(ErrorOf([&] { client.Service->ReadNewSessionTicket(*truncated.Message, clientSession); }, &alert),
            seInvalidMessage);
  EXPECT_TRUE(alert);
  EXPECT_EQ(clientSession.Tickets.GetCount(), 1);
}

// ---- Master secret

TEST(HandshakeProtocolTranscript, WrittenAndReceivedMessagesEnterWithTheirHeaders) {
  Rig rig;
  THandshakeMessage written;
  written.Init(htServerHelloDone);
  written.Finish();
  rig.Service->AddMessageToTranscript(written);
  // A received message behind other bytes of its record.
  const TBytes record = {0xAA, 0xBB, 20, 0, 0, 3, 7, 8, 9, 0xCC};
  // Starts at offset 2. The header there is type 20 with length 3, so the message ends after the 9
  // and the trailing 0xCC must stay out of the transcript.
  THandshakeMessage received(record, 2);
  rig.Service->AddMessageToTranscript(received);
  // Four header bytes for the empty message, then four header bytes and three of body: 11 in
  // total, in the order the messages were added.
  const TBytes expected = {14, 0, 0, 0, 20, 0, 0, 3, 7, 8, 9};
  ASSERT_EQ(rig.Service->GetTranscriptLength(), static_cast<int>(expected.size()));
  EXPECT_EQ(TBytes(rig.Service->GetTranscript(), rig.Service->GetTranscript() + expected.size()), expected);
}

TEST(HandshakeProtocolMasterSecret, ExtendedMasterSecretUsesTheTranscriptHash) {
  for (const bool ems : {false, true}) {
    Rig rig;
    TBytes& randoms = rig.Handshake->MutableRandoms();
    // Distinct bytes, so the seed comparison below would also notice a changed order.
    for (std::size_t i = 0; i < randoms.size(); ++i) randoms[i] = static_cast<Byte>(i);
    rig.Handshake->SetExtendedMasterSecret(ems);
    // A complete message as it enters the transcript: type 1, length 2, two bytes of body.
    const Byte message[] = {1, 0, 0, 2, 3, 3};
    rig.Service->AppendTranscript(message, sizeof message);
    rig.Service->MakeMasterSecret(TBytes(48, 9));
    if (ems) {
      EXPECT_EQ(rig.Service->Label, "extended master secret");
      // Hashed here independently over the same bytes. The seed is then the 32-byte hash and no
      // longer the randoms.
      THash_SHA2_256 sha;
      EXPECT_EQ(rig.Service->Seed, sha.ComputeHash(message, sizeof message));
    } else {
      EXPECT_EQ(rig.Service->Label, "master secret");
      EXPECT_EQ(rig.Service->Seed, randoms);
    }
    // Only the randoms change: the master secret follows them without EMS.
    const TBytes first = rig.Service->GetMasterSecret();
    randoms[0] ^= 1;
    rig.Service->MakeMasterSecret(TBytes(48, 9));
    // The comparison itself is expected to equal ems. With the extension the transcript is
    // unchanged and so is the secret; without it the flipped random byte gives a new one.
    EXPECT_EQ(rig.Service->GetMasterSecret() == first, ems);
  }
}

TEST(HandshakeProtocolMasterSecret, SessionKeepsTheSecretOnlyWhenResumable) {
  TTLSHelloExtensions withTicket;
  withTicket.GetOrAdd<TTLSSessionTicketExtension>();
  const struct {
    const char* Name;
    bool SessionID;
    bool TicketExtension;
    bool Kept;
  } cases[] = {
      {"neither", false, false, false},
      {"session ID", true, false, true},
      {"session_ticket in ServerHello", false, true, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.SessionID) rig.Handshake->GetSessionInfo().SessionID.assign(32, 1);
    // Stored as a plain pointer, so withTicket is declared outside the loop and outlives the rigs.
    if (c.TicketExtension) rig.Options.ServerHelloExtensions = &withTicket;
    rig.Service->MakeMasterSecret(TBytes(48, 9));
    // The service gets its master secret in all three cases; what varies is whether a copy goes
    // into the session. With neither an ID nor a ticket nothing could be resumed, and the session
    // stays empty.
    EXPECT_EQ(rig.Handshake->GetSessionInfo().GetMasterSecret().empty(), !c.Kept) << c.Name;
    if (c.Kept) {
      EXPECT_EQ(rig.Handshake->GetSessionInfo().GetMasterSecret(), rig.Service->GetMasterSecret());
    }
  }
}

// ---- Certificate and CertificateRequest bodies; signatures

// An RSA certificate for server.test (cert.pem, key.pem, pub.pem) and a
// P-256 one for /O=Test/CN=Second CA (ca.pem, ca.key, ecpub.pem).
class HandshakeProtocolPKI : public tlsrig::TCertificateFolderSuite<HandshakeProtocolPKI> {
 public:
  // The two certificates in dir; whether openssl made both.
  static bool MakeCertificates(const ASN1TestUtil::TScratch& dir) {
    // The commands are joined with &&, so a status of 0 means that none of them failed.
    return dir.Run(tlsrig::SelfSignedCommand("-newkey rsa:2048", "key.pem", "cert.pem", "server.test", "pub.pem") +
                   " && "
                   "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
                   "-out ca.pem -days 2 -subj '/O=Test/CN=Second CA' && "
                   "openssl x509 -in ca.pem -pubkey -noout > ecpub.pem") == 0;
  }

 protected:
  // A file of the folder as a certificate, with the private key of keyFile
  // when given.
  static std::unique_ptr<TQsCertificate> Load(const std::string& file, const std::string& keyFile = "") {
    // Without a key file the certificate can verify but not sign, which is how the tests tell
    // signer from verifier.
    return tlsrig::LoadCertificate(Dir->Path(file), keyFile.empty() ? "" : Dir->Path(keyFile));
  }
};

TEST_F(HandshakeProtocolPKI, CertificateBodyRoundTripAndMalformedBodies) {
  Rig rig;
  auto a = Load("cert.pem"), b = Load("ca.pem");
  // The null entry in the middle must be skipped without leaving a gap: two certificates come
  // back, named by their position in the list that was read.
  std::vector<TQsCertificate*> list{a.get(), nullptr, b.get()};
  THandshakeMessage out;
  out.Init(htCertificate);
  rig.Service->WriteCertificate(out, &list);
  out.Finish();
  ReadMessage in(htCertificate, BodyOf(out));
  TQsCertificateOwnedList read;
  rig.Service->ReadCertificate(*in.Message, read);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->GetRawData(), a->GetRawData());
  EXPECT_EQ(read[1]->GetRawData(), b->GetRawData());
  EXPECT_EQ(read[0]->GetItemName(), "0");
  EXPECT_EQ(read[1]->GetItemName(), "1");

  THandshakeMessage none;
  none.Init(htCertificate);
  // No list at all still gives a valid body: a three-byte total of zero.
  rig.Service->WriteCertificate(none, nullptr);
  EXPECT_EQ(BodyOf(none), (TBytes{0, 0, 0}));

  const TBytes der = a->GetRawData();
  const auto n = static_cast<std::uint32_t>(der.size());
  // An entry on the wire is a 24-bit big-endian length followed by the DER bytes.
  const TBytes entry = tlsrig::Concat({static_cast<Byte>(n >> 16), static_cast<Byte>(n >> 8), static_cast<Byte>(n)}, der);
  // The total is passed in and not computed from rest, so that a case can announce more or less
  // than what follows.
  const auto withTotal = [](std::uint32_t total, const TBytes& rest) {
    return tlsrig::Concat({static_cast<Byte>(total >> 16), static_cast<Byte>(total >> 8), static_cast<Byte>(total)},
                          rest);
  };
  TBytes longEntry = entry;
  longEntry[2] += 1;
  TBytes garbage = entry;
  // Skips the three length bytes and four of DER, and so hits the tag of the inner SEQUENCE. The
  // lengths stay right, and it is the decoding of the certificate that fails.
  garbage[3 + 4] ^= 0xFF;
  // A total larger than the body is refused, but a smaller one does not stop the reader: with
  // total 0 and an entry behind it, one certificate is still read. Lengths that run out, such as
  // two bytes where three are needed, are decode errors.
  const struct {
    const char* Name;
    TBytes Body;
    int Error;  // -1: reads; else decode_error with this code
    std::size_t Count;
  } cases[] = {
      {"total 0", TBytes{0, 0, 0}, -1, 0},
      {"one entry", withTotal(n + 3, entry), -1, 1},
      {"runs past the announced total", withTotal(0, entry), -1, 1},
      {"total beyond the body", withTotal(n + 4, entry), seInvalidMessage, 0},
      {"entry longer than the rest", withTotal(n + 3, longEntry), seInvalidMessage, 0},
      {"two-byte entry length", withTotal(2, TBytes{0, 1}), seInvalidMessage, 0},
      {"no total", TBytes{0, 0}, seInvalidMessage, 0},
      {"not a certificate", withTotal(n + 3, garbage), seInvalidMessage, 0},
  };
  for (const auto& c : cases) {
    ReadMessage m(htCertificate, c.Body);
    TQsCertificateOwnedList got;
    bool alert = false;
    EXPECT_EQ(ErrorOf([&] { rig.Service->ReadCertificate(*m.Message, got); }, &alert), c.Error) << c.Name;
    if (c.Error >= 0) {
      EXPECT_TRUE(alert) << c.Name;
    } else {
      EXPECT_EQ(got.size(), c.Count) << c.Name;
    }
  }
}

TEST_F(HandshakeProtocolPKI, CertificateRequestBodies) {
  Rig rig;
  auto a = Load("cert.pem"), b = Load("ca.pem");
  TQsDistinguishedNameList names;
  auto n1 = std::make_unique<TQsDistinguishedName>(), n2 = std::make_unique<TQsDistinguishedName>();
  n1->Assign(&a->GetSubjectName());
  n2->Assign(&b->GetSubjectName());
  names.Add(std::move(n1));
  names.Add(std::move(n2));
  THandshakeMessage out;
  out.Init(htCertificateRequest);
  rig.Service->WriteCertificateRequest(out, &names);
  out.Finish();
  const TBytes body = BodyOf(out);
  ASSERT_GE(body.size(), 5u);
  // Two certificate types, rsa_sign (1) and ecdsa_sign (64). Before TLS 1.2 the list of names
  // follows directly, with no signature algorithms between.
  EXPECT_EQ(TBytes(body.begin(), body.begin() + 3), (TBytes{2, 1, 64}));
  {
    ReadMessage in(htCertificateRequest, body);
    auto read = rig.Service->ReadCertificateRequest(*in.Message);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetCount(), 2);
    EXPECT_TRUE(read->GetName(0)->IsEqual(&a->GetSubjectName()));
    EXPECT_TRUE(read->GetName(1)->IsEqual(&b->GetSubjectName()));
  }
  {
    // An empty name goes out as the empty SEQUENCE, not as a zero length
    // (which would end the list).
    TQsDistinguishedNameList one;
    one.Add(std::make_unique<TQsDistinguishedName>());
    THandshakeMessage w;
    w.Init(htCertificateRequest);
    rig.Service->WriteCertificateRequest(w, &one);
    // The total 4 counts the two-byte name length and the two bytes of the empty SEQUENCE (30 00).
    EXPECT_EQ(BodyOf(w), (TBytes{2, 1, 64, 0, 4, 0, 2, 0x30, 0}));
  }
  // Begins with the two-byte total; the first name's length is at 2 and 3 and its SEQUENCE tag at
  // 4, which the two altered copies below rely on.
  const TBytes caList(body.begin() + 3, body.end());
  const auto request = [](const TBytes& types, const TBytes& rest) {
    return tlsrig::Concat(tlsrig::Concat({static_cast<Byte>(types.size())}, types), rest);
  };
  TBytes longName = caList;
  longName[3] += 1;  // the first name's length
  TBytes badName = caList;
  badName[4] = 0x04;  // the first name is no SEQUENCE
  // Nil and an empty list differ: with a CA list present, dss_sign alone gives nil, while a body
  // that stops after the types gives a list of no names whatever the type. In the case with length
  // 4, the first SEQUENCE uses two bytes and the two left over make it an error.
  const struct {
    const char* Name;
    TBytes Body;
    int Result;  // names read; -1: nil; -2: decode_error
  } cases[] = {
      {"dss_sign only, with CA list", request({2}, caList), -1},
      {"dss_sign only, ends after the types", request({2}, {}), 0},
      {"rsa_sign, ends after the types", request({1}, {}), 0},
      {"ecdsa_sign among others", request({2, 64}, caList), 2},
      {"empty CA list", request({1}, {0, 0}), 0},
      {"name length past the end", request({1}, longName), -2},
      {"name that does not decode", request({1}, badName), -2},
      {"type count past the end", TBytes{3, 1}, -2},
      {"bytes after a name inside its length", request({1}, {0, 6, 0, 4, 0x30, 0, 0x30, 0}), -2},
      {"empty name", request({1}, {0, 4, 0, 2, 0x30, 0}), 1},
      {"one byte of total", request({1}, {0}), -2},
  };
  for (const auto& c : cases) {
    ReadMessage in(htCertificateRequest, c.Body);
    std::unique_ptr<TQsDistinguishedNameList> read;
    bool alert = false;
    const int error = ErrorOf([&] { read = rig.Service->ReadCertificateRequest(*in.Message); }, &alert);
    if (c.Result == -2) {
      EXPECT_EQ(error, seInvalidMessage) << c.Name;
      EXPECT_TRUE(alert) << c.Name;
    } else if (c.Result == -1) {
      EXPECT_EQ(read, nullptr) << c.Name;
    } else {
      ASSERT_NE(read, nullptr) << c.Name;
      EXPECT_EQ(read->GetCount(), c.Result) << c.Name;
    }
  }
}

// MD5 || SHA-1 of data.
TBytes Md5Sha1(const TBytes& data) {
  // The result is 36 bytes, MD5 in the first 16 and SHA-1 in the other 20; the ECDSA test splits
  // it at that point.
  THash_MD5 md5;
  THash_SHA1 sha1;
  TBytes out = md5.ComputeHash(data);
  const TBytes s = sha1.ComputeHash(data);
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

void WriteFile(const std::string& path, const TBytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  // A failed ASSERT leaves this function only; the calling test is marked as failed but runs on.
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

TEST_F(HandshakeProtocolPKI, KeyExchangeSignatureAgreesWithOpenssl) {
  Rig rig;
  auto signer = Load("cert.pem", "key.pem");
  auto verifier = Load("cert.pem");
  TBytes& randoms = rig.Handshake->MutableRandoms();
  // Falling values from 200, so the randoms are neither zero nor symmetrical and their place in
  // the signed data matters.
  for (std::size_t i = 0; i < randoms.size(); ++i) randoms[i] = static_cast<Byte>(200 - i);
  // Named curve 23 and a four-byte point that lies on no curve: signing and verifying treat the
  // parameters as plain bytes.
  const TBytes params{3, 0, 23, 4, 9, 8, 7, 6};

  THandshakeMessage out;
  out.Init(htServerKeyExchange);
  out.WriteBytes(params);
  // Must come after the parameters are written: the signature covers the randoms and the body so
  // far, and is then appended behind a two-byte length.
  rig.Service->SignKeyExchange(out, signer.get());
  out.Finish();
  const TBytes body = BodyOf(out);
  // Skips the parameters and the two length bytes of the signature.
  const TBytes signature(body.begin() + static_cast<long>(params.size()) + 2, body.end());
  TBytes signed_ = randoms;
  signed_.insert(signed_.end(), params.begin(), params.end());

  // openssl recovers MD5+SHA-1 of randoms + params from our signature.
  WriteFile(Dir->Path("sig.bin"), signature);
  // Recovering undoes the RSA padding and prints what was signed as hex. The 36 bytes must come
  // out bare, without the DigestInfo that later versions put in front.
  const std::string recovered =
      Dir->Capture("openssl pkeyutl -verifyrecover -pubin -inkey pub.pem -in sig.bin | od -An -tx1 | tr -d ' \\n'");
  EXPECT_EQ(tlsrig::FromHex(recovered), Md5Sha1(signed_));

  // Ours verifies it, and one openssl made; a changed byte is decrypt_error.
  const auto verify = [&](const TBytes& sig, const TBytes& p) {
    TBytes b = p;
    b.push_back(static_cast<Byte>(sig.size() >> 8));
    b.push_back(static_cast<Byte>(sig.size()));
    b.insert(b.end(), sig.begin(), sig.end());
    ReadMessage in(htServerKeyExchange, b);
    // The read position tells VerifyKeyExchange where the parameters end, so the message has to
    // stand just before the signature length, as it does after parsing them.
    in.Message->Skip(static_cast<int>(p.size()));
    return ErrorOf([&] { rig.Service->VerifyKeyExchange(*in.Message, verifier.get()); });
  };
  EXPECT_EQ(verify(signature, params), -1);
  WriteFile(Dir->Path("digest.bin"), Md5Sha1(signed_));
  ASSERT_EQ(Dir->Run("openssl pkeyutl -sign -inkey key.pem -in digest.bin -out theirs.bin"), 0);
  const std::string theirs = tlsrig::ReadFile(Dir->Path("theirs.bin"));
  EXPECT_EQ(verify(TBytes(theirs.begin(), theirs.end()), params), -1);
  TBytes changed = params;
  changed[1] ^= 1;
  EXPECT_EQ(verify(signature, changed), seHashVerificationNotCorrespond);
  // Five bytes are far too short for a 2048-bit key; this must give the same error as a wrong
  // signature, not one of its own.
  EXPECT_EQ(verify(TBytes(5, 1), params), seHashVerificationNotCorrespond);
  EXPECT_EQ(ErrorOf([&] { rig.Service->SignKeyExchange(out, nullptr); }), seServerCertificateNotSpecified);
}

TEST_F(HandshakeProtocolPKI, EcdsaKeyExchangeSignsTheSha1Half) {
  Rig rig;
  auto signer = Load("ca.pem", "ca.key");
  auto verifier = Load("ca.pem");
  const TBytes params{3, 0, 23, 1, 4};
  THandshakeMessage out;
  out.Init(htServerKeyExchange);
  out.WriteBytes(params);
  rig.Service->SignKeyExchange(out, signer.get());
  out.Finish();
  const TBytes body = BodyOf(out);
  TBytes signed_ = rig.Handshake->GetRandoms();
  signed_.insert(signed_.end(), params.begin(), params.end());
  const TBytes digest = Md5Sha1(signed_);
  WriteFile(Dir->Path("ecsig.bin"), TBytes(body.begin() + static_cast<long>(params.size()) + 2, body.end()));
  // Drops the 16 bytes of MD5 and leaves the 20 of SHA-1, which is what an ECDSA key signs here.
  WriteFile(Dir->Path("sha1.bin"), TBytes(digest.begin() + 16, digest.end()));
  // An ECDSA signature gives no digest back and differs from one run to the next, so openssl is
  // asked to verify it instead of recovering the hash.
  EXPECT_EQ(Dir->Run("openssl pkeyutl -verify -pubin -inkey ecpub.pem -in sha1.bin -sigfile ecsig.bin"), 0);
  ReadMessage in(htServerKeyExchange, body);
  in.Message->Skip(static_cast<int>(params.size()));
  EXPECT_EQ(ErrorOf([&] { rig.Service->VerifyKeyExchange(*in.Message, verifier.get()); }), -1);
}

TEST_F(HandshakeProtocolPKI, CertificateVerifyOverTheTranscript) {
  // TLS 1.2 is not in the list because its CertificateVerify names a signature algorithm in front
  // of the signature.
  for (const TQsSSLProtocol protocol : {spSsl3, spTls1, spTls11}) {
    Rig client(ceClient), server(ceServer);
    client.Service->Protocol = server.Service->Protocol = protocol;
    // In SSL 3.0 the signed hashes include the master secret, so both ends need the same one for
    // the check to succeed.
    const TBytes secret(48, 0x31);
    client.Service->SetMasterSecret(secret);
    server.Service->SetMasterSecret(secret);
    // Two whole messages with their headers, 3 bytes and 1 byte of body; both ends must have the
    // same transcript when signing and verifying.
    const Byte transcript[] = {1, 0, 0, 3, 7, 7, 7, 11, 0, 0, 1, 0};
    client.Service->AppendTranscript(transcript, sizeof transcript);
    server.Service->AppendTranscript(transcript, sizeof transcript);
    auto signer = Load("cert.pem", "key.pem");
    auto verifier = Load("cert.pem");
    THandshakeMessage out;
    out.Init(htCertificateVerify);
    client.Service->SignCertificateVerify(out, signer.get());
    out.Finish();
    TBytes body = BodyOf(out);
    {
      ReadMessage in(htCertificateVerify, body);
      EXPECT_EQ(ErrorOf([&] { server.Service->VerifyCertificateVerify(*in.Message, verifier.get()); }), -1);
    }
    {
      // Nothing may follow the signature.
      ReadMessage in(htCertificateVerify, tlsrig::Concat(body, {0}));
      bool alert = false;
      EXPECT_EQ(ErrorOf([&] { server.Service->VerifyCertificateVerify(*in.Message, verifier.get()); }, &alert),
                seInvalidMessage);
      EXPECT_TRUE(alert);
    }
    // The SSL 3.0 hashes also take in the master secret and padding, so a plain digest of the
    // transcript would not match there.
    if (protocol != spSsl3) {
      // TLS: the signature is over MD5+SHA-1 of the transcript itself.
      WriteFile(Dir->Path("cv.bin"), TBytes(body.begin() + 2, body.end()));
      const std::string recovered =
          Dir->Capture("openssl pkeyutl -verifyrecover -pubin -inkey pub.pem -in cv.bin | od -An -tx1 | tr -d ' \\n'");
      EXPECT_EQ(tlsrig::FromHex(recovered), Md5Sha1(TBytes(transcript, transcript + sizeof transcript)));
    }
    // Changes one bit at the end of the signature and leaves its length right, so the message
    // parses and fails in the signature check.
    body[body.size() - 1] ^= 1;
    ReadMessage bad(htCertificateVerify, body);
    bool alert = false;
    EXPECT_EQ(ErrorOf([&] { server.Service->VerifyCertificateVerify(*bad.Message, verifier.get()); }, &alert),
              seHashVerificationNotCorrespond);
    EXPECT_TRUE(alert);
    // The previous reader has been used up, hence a new one. The signature is still the changed
    // one, yet the error is about the certificate, so that is checked first.
    ReadMessage again(htCertificateVerify, body);
    EXPECT_EQ(ErrorOf([&] { server.Service->VerifyCertificateVerify(*again.Message, nullptr); }),
              seServerCertificateNotReceived);
    // A missing certificate of our own is a local mistake and sends no alert. The flag was true
    // from the check before, so it also shows that ErrorOf sets it anew.
    EXPECT_EQ(ErrorOf([&] { client.Service->SignCertificateVerify(out, nullptr); }, &alert), seInvalidInputArgs);
    EXPECT_FALSE(alert);
  }
}

}  // namespace

}  // namespace qs_handshake_protocol_test
