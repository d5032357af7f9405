// The record layer: fragmentation, size limits, dispatch and its refusals,
// the TLS 1.3 compatibility change_cipher_spec, the 2^24-record rekeying,
// layer-to-layer round trips in every chunking, and openssl's own server
// traffic fed through ProcessInput with the keys installed where the
// handshake installs them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/QsCipher.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "tls/IdleHandshakeLayer.h"
#include "tls/QsLayers.h"
#include "tls/TlsPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_layers_test {

namespace {

// A handshake layer that records what it is given.
class TestHandshake : public tlsrig::TIdleHandshakeLayer {
 public:
  using TIdleHandshakeLayer::TIdleHandshakeLayer;
  TQsSSLProtocol GetProtocol() const override { return Protocol; }
  // The record is stored before the hook runs, so a hook that installs keys or ends the
  // negotiation cannot affect what the tests later compare.
  TQsSSLStatus ProcessHandshakeRecord(TRecordMessage& r) override {
    Take(ctHandshake, r);
    if (OnHandshake) OnHandshake(r);
    return ssOK;
  }
  // The hook is the place to install read keys, because the next record is already protected with
  // them. The status is the one that Feed hands back in the TLS 1.3 compatibility test.
  TQsSSLStatus ProcessChangeCipherSpec(TRecordMessage& r) override {
    Take(ctChangeCipherSpec, r);
    if (OnChangeCipherSpec) OnChangeCipherSpec(r);
    return ssMessageIncomplete;
  }
  TQsSSLStatus ProcessAlert(TRecordMessage& r) override {
    Take(ctAlert, r);
    // The second byte of an alert is its description, and 0 is close_notify: {1, 0} gives
    // ssShuttedDown, {1, 100} gives ssOK. The length is tested first, so a short fragment is not
    // indexed.
    return r.FragmentLength == 2 && r.Fragment()[static_cast<std::size_t>(r.ReadOffset + 1)] == 0 ? ssShuttedDown : ssOK;
  }
  void Renegotiate() override {
    // A request already pending is not counted again, which lets the tests tell one request from
    // one per record.
    if (IsNegotiating() || IsRenegotiationPending()) return;
    RenegotiationPending = true;
    ++Renegotiations;
  }
  void SendCloseNotify() override {}
  // Lets a test start with a request outstanding, without driving the sequence over the limit
  // first.
  void SetPending(bool v) { RenegotiationPending = v; }

  // Copies the FragmentLength bytes from ReadOffset on, since the buffer behind Fragment() can
  // hold more than this record. An empty fragment still adds an entry.
  void Take(TQsContentType type, TRecordMessage& r) {
    const TBytes& f = r.Fragment();
    Received.push_back({type, TBytes(f.begin() + r.ReadOffset, f.begin() + r.ReadOffset + r.FragmentLength)});
  }

  TQsSSLProtocol Protocol = spTls12;
  std::vector<std::pair<TQsContentType, TBytes>> Received;
  std::function<void(TRecordMessage&)> OnHandshake, OnChangeCipherSpec;
  int Renegotiations = 0;
};

// One end of a connection without a transport: a record layer, the handshake layer it built, and
// the buffers for both directions. The factory lambda captures this, so a Layer has to stay where
// it was constructed. Options is declared before Record and therefore outlives it.
struct Layer {
  explicit Layer(TQsSSLProtocol protocol = spTls12, TQsSSLConnectionEnd end = ceClient) {
    Options.Protocols = TQsSSLProtocols{protocol};
    Options.ConnectionEnd = end;
    Record = std::make_unique<TRecordLayer>(Options, [this, protocol](TRecordLayer& r, TQsSecurityOptions& o) {
      auto h = std::make_unique<TestHandshake>(r, o);
      h->Protocol = protocol;
      // The record layer owns the handshake; this pointer is refreshed at each build, because
      // Reset replaces the object and the old pointer would dangle.
      Handshake = h.get();
      ++HandshakesBuilt;
      return h;
    });
  }
  // Everything written to the output pipe since the last call.
  TBytes Drain() {
    TBytes out;
    TQsReadResult r;
    while (Record->OutputReader().TryRead(r) && r.Buffer) {
      const TBytes b = r.Buffer->ToArray();
      out.insert(out.end(), b.begin(), b.end());
      // Marks the bytes as consumed, without which the next TryRead would offer them again; they
      // were copied out just before.
      Record->OutputReader().AdvanceTo(r.Buffer->End());
    }
    return out;
  }
  // Feeds bytes into the layer as the controller does.
  TQsSSLStatus Feed(const TBytes& bytes, int& needed) {
    // New bytes go behind the Input.Count bytes already held, so a record cut across several calls
    // is joined again.
    Input.EnsureCapacity(static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), Input.Buffer.begin() + Input.Count);
    Input.Count += static_cast<int>(bytes.size());
    // On an incomplete record, needed receives the number of bytes still missing: 4 after the
    // first header byte, the body length after the whole header.
    return Record->ProcessInput(Input, Received, needed);
  }

  TQsSecurityOptions Options;
  TestHandshake* Handshake = nullptr;  // the last handshake layer built
  int HandshakesBuilt = 0;             // how many the record layer asked for
  std::unique_ptr<TRecordLayer> Record;
  TRecordMessage Input;
  TReceiveBuffer Received;
};

// Lengths are those of the bodies, without the five header bytes.
std::vector<int> RecordLengths(const TBytes& stream) {
  std::vector<int> out;
  for (const tlsrig::Record& r : tlsrig::SplitRecords(stream)) out.push_back(r.BodyLength());
  return out;
}

TBytes Header(Byte type, int length, Byte minor = 3) {
  // The length is big-endian: 16640 is 0x4100 and gives the bytes 0x41, 0x00.
  return {type, 3, minor, static_cast<Byte>(length >> 8), static_cast<Byte>(length)};
}

// The alert record a refusal wrote, and the error it raised.
void ExpectAlert(Layer& l, const std::function<void()>& action, Byte description, TQsErrorCode code) {
  try {
    action();
    ADD_FAILURE() << "no alert";
  } catch (const EQsAlertError& e) {
    EXPECT_EQ(e.ErrorCode, code);
  }
  // Earlier output may precede the alert, so the last record is the one checked.
  const auto records = tlsrig::SplitRecords(l.Drain());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().Type, 21);
  // With write keys active the two alert bytes are encrypted, so level and description can be
  // compared in clear records alone. Seven bytes are the five of the header and these two.
  if (!l.Record->WriteProtection().Active()) {
    ASSERT_EQ(records.back().Bytes.size(), 7u);
    EXPECT_EQ(records.back().Bytes[5], 2);  // fatal
    EXPECT_EQ(records.back().Bytes[6], description);
  }
}

std::unique_ptr<TSymmetricAlgorithm> Aes(TCipherMode mode, const TBytes& key, const TBytes& iv = {}) {
  auto c = std::make_unique<TCipher_Rijndael>();
  c->SetMode(mode);
  c->SetKey(key);
  // The GCM callers leave iv empty and give their nonce part to the record layer instead; the CBC
  // callers set it here.
  if (!iv.empty()) c->SetIV(iv);
  return c;
}

std::unique_ptr<TSymmetricAlgorithm> ChaCha(const TBytes& key) {
  auto c = std::make_unique<TCipher_Chacha20Poly1305>();
  // The mode is cmGCM for this cipher too, and the record layer takes it like AES-GCM, but with a
  // 12-byte IV in TLS 1.2 as well.
  c->SetMode(cmGCM);
  c->SetKey(key);
  return c;
}

TEST(RecordLayer, CutsDataIntoFragments) {
  Layer l;
  const TBytes data(40000, 0x61);
  l.Record->Write(data, 0, 40000, ctApplicationData);
  // 40000 is 2 * 16384 + 7232.
  EXPECT_EQ(RecordLengths(l.Drain()), (std::vector<int>{16384, 16384, 7232}));
  // Writing nothing still produces a record, one with an empty body.
  l.Record->Write(nullptr, 0, ctApplicationData);
  EXPECT_EQ(l.Drain(), Header(23, 0));
  l.Record->MaxFragmentLength = 512;
  // One byte more than two full fragments, so the remainder must get its own record.
  l.Record->Write(data, 0, 1025, ctHandshake);
  EXPECT_EQ(RecordLengths(l.Drain()), (std::vector<int>{512, 512, 1}));
}

TEST(RecordLayer, RefusesRecordsAboveTheSizeLimits) {
  struct Case {
    const char* Name;
    TQsSSLProtocol Protocol;
    bool Keys;
    int Limit;
  };
  // Each limit is 16384 plus an expansion: 2048 without keys, 256 for TLS 1.3 and 1024 for TLS 1.2
  // with keys.
  for (const Case& c : {Case{"no keys", spTls12, false, 18432}, Case{"tls13", spTls13, true, 16640},
                        Case{"tls12", spTls12, true, 17408}}) {
    Layer l(c.Protocol);
    // AES-GCM takes a full 12-byte IV in TLS 1.3, but in TLS 1.2 a 4-byte salt, the rest of the
    // nonce travelling in the record.
    if (c.Keys) l.Record->SetReadCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(c.Protocol == spTls13 ? 12 : 4, 2), nullptr);
    int needed = 0;
    // A body of exactly the limit is still waited for, and the whole of it is reported as needed.
    EXPECT_EQ(l.Feed(Header(23, c.Limit), needed), ssMessageIncomplete) << c.Name;
    EXPECT_EQ(needed, c.Limit) << c.Name;
    // A fresh layer, because l is still waiting for the body of the header it was given.
    Layer m(c.Protocol);
    if (c.Keys) m.Record->SetReadCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(c.Protocol == spTls13 ? 12 : 4, 2), nullptr);
    // The header alone is enough for the refusal; no byte of the oversized body has to be buffered
    // first. 22 is record_overflow.
    ExpectAlert(m, [&] { m.Feed(Header(23, c.Limit + 1), needed); }, 22, seInvalidMessageLength);
  }
  // An opened fragment longer than the negotiated maximum.
  Layer l;
  // 101 bytes are far below the record limit of 18432, so this refusal can come from the fragment
  // limit alone.
  l.Record->ReadFragmentLength = 100;
  TBytes rec = Header(22, 101);
  rec.resize(5 + 101, 1);
  int needed = 0;
  ExpectAlert(l, [&] { l.Feed(rec, needed); }, 22, seInvalidMessageLength);
}

TEST(RecordLayer, DispatchesRecordsAndRefusesWhatNoHandlerTakes) {
  Layer l;
  int needed = 0;
  TBytes stream = Header(22, 3);
  stream.insert(stream.end(), {1, 2, 3});
  const TBytes ccs = {20, 3, 3, 0, 1, 1};
  stream.insert(stream.end(), ccs.begin(), ccs.end());
  stream.insert(stream.end(), {21, 3, 3, 0, 2, 1, 100});
  stream.insert(stream.end(), {22, 3, 3, 0, 0});  // empty: handed on, not left behind
  // Byte by byte: nothing is processed before its record is complete.
  TQsSSLStatus status = ssMessageIncomplete;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    status = l.Feed(TBytes{stream[i]}, needed);
    if (i + 1 < 5) {
      // A header has five bytes and i + 1 of them have arrived, which leaves 4 - i: 4 after the
      // first byte, 1 after the fourth.
      EXPECT_EQ(needed, static_cast<int>(4 - i));
    }
  }
  // The status of the last record, the empty handshake one; the change_cipher_spec before it had
  // reported ssMessageIncomplete.
  EXPECT_EQ(status, ssOK);
  EXPECT_LE(needed, 0);
  ASSERT_EQ(l.Handshake->Received.size(), 4u);
  EXPECT_EQ(l.Handshake->Received[0].second, (TBytes{1, 2, 3}));
  EXPECT_EQ(l.Handshake->Received[1].first, ctChangeCipherSpec);
  EXPECT_EQ(l.Handshake->Received[2].first, ctAlert);
  EXPECT_TRUE(l.Handshake->Received[3].second.empty());
  EXPECT_EQ(l.Input.Count, 0);  // all consumed and compacted

  // close_notify ends processing with the rest left for later.
  TBytes closing = {21, 3, 3, 0, 2, 1, 0};
  closing.insert(closing.end(), {22, 3, 3, 0, 1, 9});
  EXPECT_EQ(l.Feed(closing, needed), ssShuttedDown);
  // The five header bytes and the one body byte of the record behind the alert, not yet consumed.
  EXPECT_EQ(l.Input.Count - l.Input.ReadOffset, 6);

  Layer h;
  // 24 is a content type without a handler here; alert 10 is unexpected_message.
  ExpectAlert(h, [&] { h.Feed({24, 3, 3, 0, 1, 1}, needed); }, 10, seUnknownMessageType);
  Layer a;  // application data before the first handshake ends
  ExpectAlert(a, [&] { a.Feed({23, 3, 3, 0, 1, 1}, needed); }, 10, seErrorHandshakeProcedure);
  Layer b;
  // Ending the negotiation both sets the HandshakeDone event and opens the way for application
  // data, which the layer before this one was refused.
  b.Record->SetNegotiating(false);
  EXPECT_TRUE(b.Record->HandshakeDone().IsSet());
  EXPECT_EQ(b.Feed({23, 3, 3, 0, 2, 7, 8}, needed), ssOK);
  EXPECT_EQ(b.Received.GetAvailable(), 2);
}

TEST(RecordLayer, RoundTripsBetweenTwoLayersInEveryChunking) {
  struct Case {
    const char* Name;
    TQsSSLProtocol Protocol;
    // A factory and not an object, since each direction and each chunking takes ownership of a
    // cipher with fresh state.
    std::function<std::unique_ptr<TSymmetricAlgorithm>()> Cipher;
    // Zero for CBC, whose IV is set on the cipher itself.
    int IVLength;
    bool Mac;
  };
  const TBytes key(32, 3), iv(16, 4);
  const Case cases[] = {
      {"tls12 gcm", spTls12, [&] { return Aes(cmGCM, TBytes(16, 3)); }, 4, false},
      {"tls13 chacha", spTls13, [&] { return ChaCha(key); }, 12, false},
      {"tls10 cbc", spTls1, [&] { return Aes(cmCBC, key, iv); }, 0, true},
      {"tls12 cbc", spTls12, [&] { return Aes(cmCBC, key, iv); }, 0, true},
  };
  TBytes data(50000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>(i * 13);
  for (const Case& c : cases) {
    auto mac = [&]() -> std::unique_ptr<THashAlgorithm> {
      return c.Mac ? std::make_unique<THMAC>(&THash_SHA1::ClassInfo, TBytes(20, 5)) : nullptr;
    };
    Layer w(c.Protocol), r(c.Protocol);
    w.Record->SetWriteCipher(c.Cipher(), TBytes(static_cast<std::size_t>(c.IVLength), 6), mac());
    r.Record->SetReadCipher(c.Cipher(), TBytes(static_cast<std::size_t>(c.IVLength), 6), mac());
    r.Record->SetNegotiating(false);
    // 50000 bytes make four records, 3 * 16384 + 848; with the handshake record below that is the
    // read sequence of 5 expected later.
    w.Record->Write(data, 0, static_cast<int>(data.size()), ctApplicationData);
    const Byte hs[] = {20, 0, 0, 0};
    w.Record->Write(hs, 4, ctHandshake);
    const TBytes wire = w.Drain();
    // The first size exceeds the whole stream and delivers it at once, 7 cuts through headers, and
    // 4096 cuts the full-size records several times.
    for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(7), std::size_t(4096)}) {
      // Each chunking needs a new reader: the stream was protected from sequence 0 on, and a
      // reader that had already opened records would fail on it.
      Layer rr(c.Protocol);
      rr.Record->SetReadCipher(c.Cipher(), TBytes(static_cast<std::size_t>(c.IVLength), 6), mac());
      rr.Record->SetNegotiating(false);
      int needed = 0;
      for (std::size_t at = 0; at < wire.size(); at += chunk)
        rr.Feed(TBytes(wire.begin() + static_cast<std::ptrdiff_t>(at),
                       wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), at + chunk))),
                needed);
      TBytes got(data.size());
      EXPECT_EQ(rr.Received.Read(got, 0, static_cast<int>(got.size())), static_cast<int>(data.size())) << c.Name;
      EXPECT_EQ(got, data) << c.Name << " chunk " << chunk;
      ASSERT_EQ(rr.Handshake->Received.size(), 1u) << c.Name;
      EXPECT_EQ(rr.Handshake->Received[0].second, TBytes(hs, hs + 4)) << c.Name;
      EXPECT_EQ(rr.Record->ReadSequence(), 5u) << c.Name;
    }
    // One flipped bit anywhere in a protected record: bad_record_mac.
    TBytes bad = wire;
    // Byte 100 lies in the body of the first record, behind its five header bytes. The reader r
    // has opened nothing so far, so its sequence fits and the flipped bit is the sole reason for
    // the failure.
    bad[100] ^= 0x10;
    ExpectAlert(r, [&] { int n; r.Feed(bad, n); }, 20, seCorruptMessage);
  }
}

TEST(RecordLayer, Tls13CompatibilityChangeCipherSpecOnlyDuringTheHandshake) {
  Layer l(spTls13);
  l.Record->SetReadCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(12, 2), nullptr);
  int needed = 0;
  // The record is accepted in clear although read keys are installed, and still reaches the
  // handshake layer.
  EXPECT_EQ(l.Feed({20, 3, 3, 0, 1, 1}, needed), ssMessageIncomplete);
  ASSERT_EQ(l.Handshake->Received.size(), 1u);
  l.Record->SetNegotiating(false);
  ExpectAlert(l, [&] { l.Feed({20, 3, 3, 0, 1, 1}, needed); }, 10, seUnexpectedPacketType);
  // The write side sends it in clear while negotiating.
  Layer w(spTls13);
  w.Record->SetWriteCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(12, 2), nullptr);
  const Byte one = 1;
  w.Record->Write(&one, 1, ctChangeCipherSpec);
  EXPECT_EQ(w.Drain(), (TBytes{20, 3, 3, 0, 1, 1}));
  w.Record->SetNegotiating(false);
  w.Record->Write(&one, 1, ctApplicationData);
  const auto recs = tlsrig::SplitRecords(w.Drain());
  ASSERT_EQ(recs.size(), 1u);
  // One byte of data, one for the inner content type that TLS 1.3 appends, and the 16-byte tag.
  EXPECT_EQ(recs[0].BodyLength(), 1 + 1 + 16);
}

TEST(RecordLayer, AsksForNewKeysAfterTwoToThe24Records) {
  // A server whose write sequence has passed 2^24 asks on its next Write.
  Layer s(spTls12, ceServer);
  s.Record->SetWriteCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(4, 2), nullptr);
  s.Record->SetNegotiating(false);
  // The counter is set by hand to spare the test 2^24 writes. It is done after SetWriteCipher, so
  // that installing the keys cannot undo it.
  s.Record->WriteProtection().Sequence = TRecordLayer::KeyUsageLimit;
  const Byte b = 0;
  s.Record->Write(&b, 1, ctApplicationData);
  EXPECT_EQ(s.Handshake->Renegotiations, 1);
  s.Record->Write(&b, 1, ctApplicationData);  // pending: asked once
  EXPECT_EQ(s.Handshake->Renegotiations, 1);
  // A client does not, unless allowed to.
  Layer c(spTls12, ceClient);
  c.Record->SetNegotiating(false);
  c.Record->SetWriteCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(4, 2), nullptr);
  c.Record->WriteProtection().Sequence = TRecordLayer::KeyUsageLimit + 5;
  c.Record->Write(&b, 1, ctApplicationData);
  EXPECT_EQ(c.Handshake->Renegotiations, 0);
  // The record layer works on this same Options object, so the change counts from the next Write
  // on, with no rebuild.
  c.Options.UseClientInitiatedRenegotiation = true;
  c.Record->Write(&b, 1, ctApplicationData);
  EXPECT_EQ(c.Handshake->Renegotiations, 1);

  // The read side: a peer that ignores the request for more than 20
  // records is cut off.
  Layer r(spTls12, ceServer);
  r.Record->SetNegotiating(false);
  r.Handshake->SetPending(true);
  // With a grace of 20 records this is 2^24 + 21, the first value beyond what a pending request
  // allows.
  r.Record->ReadProtection().Sequence = TRecordLayer::KeyUsageLimit + TRecordLayer::KeyUsageGrace + 1;
  int needed = 0;
  // Feeding no bytes shows that the sequence is checked even when there is no record to open.
  ExpectAlert(r, [&] { r.Feed({}, needed); }, 10, seErrorHandshakeProcedure);
  Layer q(spTls12, ceServer);
  q.Record->SetNegotiating(false);
  q.Record->ReadProtection().Sequence = TRecordLayer::KeyUsageLimit + 1;
  q.Feed({}, needed);
  // Past the limit with nothing pending, the layer asks for new keys instead of refusing; the
  // request is the same one the write side makes.
  EXPECT_EQ(q.Handshake->Renegotiations, 1);
}

TEST(RecordLayer, RefusesBadKeysAndResets) {
  Layer l;
  EXPECT_THROW(l.Record->SetWriteCipher(nullptr, {}, nullptr), EQsError);
  // TLS 1.2 with GCM takes a 4-byte IV, so three bytes are refused with alert 50, decode_error. No
  // write keys are active yet, which keeps the alert readable for ExpectAlert.
  ExpectAlert(l, [&] { l.Record->SetReadCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(3, 2), nullptr); }, 50,
              seInvalidInputArgs);
  l.Record->SetWriteCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(4, 2), nullptr);
  l.Record->SetReadCipher(Aes(cmGCM, TBytes(16, 1)), TBytes(4, 2), nullptr);
  // Installing read keys has lowered the allowance from the 2048 that holds without them; Reset
  // must bring it back.
  EXPECT_EQ(l.Record->ReadExpansion, 1024);
  l.Record->MaxFragmentLength = 1000;
  const int built = l.HandshakesBuilt;
  // Keys, size limits and handshake layer all go back to their initial state. The factory runs
  // again in this call, so l.Handshake then points to the new layer.
  l.Record->Reset();
  EXPECT_EQ(l.HandshakesBuilt, built + 1);  // a new handshake layer
  EXPECT_FALSE(l.Record->WriteProtection().Active());
  EXPECT_FALSE(l.Record->ReadProtection().Active());
  EXPECT_EQ(l.Record->MaxFragmentLength, 16384);
  EXPECT_EQ(l.Record->ReadExpansion, 2048);
}

// openssl's server side of a connection, fed through ProcessInput: the test
// handshake installs the read keys at change_cipher_spec (TLS 1.2) or after
// ServerHello and Finished (TLS 1.3), as a real handshake would.
struct ServerCase {
  const char* Name;
  // Given to both the openssl server and its client, which pins the connection to one version and
  // suite.
  std::vector<std::string> Args;
  TQsSSLProtocol Protocol;
  bool ChaCha;
  // Selects CBC with an HMAC-SHA1 key; with ChaCha and Cbc both false the cipher is AES-128-GCM.
  bool Cbc;
};

// All cases share one temporary directory with one certificate, since making a key pair for each
// would only cost time.
class PeerInput : public ::testing::TestWithParam<ServerCase> {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place. On failure Dir stays
    // empty, no certificate is made, and the test stops at its HaveCertificate assertion.
    char tmpl[] = "/tmp/brelix-tlslayer-XXXXXX";
    Dir = mkdtemp(tmpl) ? tmpl : "";
    HaveCertificate = !Dir.empty() && tlsrig::MakeCertificate(Dir);
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }
  static std::string Dir;
  static bool HaveCertificate;
};
std::string PeerInput::Dir;
bool PeerInput::HaveCertificate = false;

TEST_P(PeerInput, ServerTrafficThroughProcessInput) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(HaveCertificate);
  const ServerCase& c = GetParam();
  tlsrig::PairOptions o;
  o.ServerArgs = c.Args;
  // Without encrypt-then-MAC the CBC records have the classic form, MAC inside the encryption, for
  // which the read cipher is set up below.
  o.ServerArgs.push_back("-no_etm");
  o.ClientArgs = c.Args;
  o.ClientInput = std::string(10000, 'z') + "tail\n";
  // The server sends each line back reversed, so the end of the input, "tail", comes back first.
  o.ExpectedOutput = "liat";
  tlsrig::Capture cap;
  ASSERT_EQ(tlsrig::RunPair(Dir, o, cap), "") << c.Name;
  const auto c2s = tlsrig::SplitRecords(cap.ClientToServer), s2c = tlsrig::SplitRecords(cap.ServerToClient);
  const TBytes clientRandom = tlsrig::HelloRandom(c2s), serverRandom = tlsrig::HelloRandom(s2c);
  ASSERT_EQ(serverRandom.size(), 32u);

  Layer l(c.Protocol);
  const THashClass sha256 = &THash_SHA2_256::ClassInfo;
  auto aead = [&](const TBytes& key) { return c.ChaCha ? ChaCha(key) : Aes(cmGCM, key); };
  if (c.Protocol == spTls13) {
    auto install = [&](const char* label) {
      // The client random selects this connection's line in the key log. Key and IV are then
      // expanded from the traffic secret, with SHA-256 as the hash of both TLS 1.3 suites used
      // here.
      const TBytes secret = tlsrig::KeyLogSecret(cap.KeyLog, label, clientRandom);
      const std::size_t keyLength = c.ChaCha ? 32 : 16;
      l.Record->SetReadCipher(aead(tlsrig::ExpandLabel(sha256, secret, "key", keyLength)),
                              tlsrig::ExpandLabel(sha256, secret, "iv", 12), nullptr);
    };
    // ServerHello arrives in clear; the server's Finished ends its flight.
    l.Handshake->OnHandshake = [&l, install](TRecordMessage& r) {
      const Byte type = r.Fragment()[static_cast<std::size_t>(r.ReadOffset)];
      // Type 2 is ServerHello, the last handshake message in clear: the keys must be in place
      // before the next protected record is opened.
      if (type == 2) install("SERVER_HANDSHAKE_TRAFFIC_SECRET");
      // One record can carry several handshake messages, so they are walked one by one; the loop
      // stops when fewer than the four bytes of a message header remain.
      for (int at = 0; at + 4 <= r.FragmentLength;) {
        const Byte* m = r.Fragment().data() + r.ReadOffset + at;
        // Type 20 is Finished. What the server sends next uses the application secret, and
        // application data is refused until the negotiation is ended.
        if (m[0] == 20) {
          install("SERVER_TRAFFIC_SECRET_0");
          l.Record->SetNegotiating(false);
        }
        // Four header bytes plus the 24-bit big-endian length: a Finished starting with 20, 0, 0,
        // 32 moves at on by 36.
        at += 4 + (m[1] << 16 | m[2] << 8 | m[3]);
      }
    };
  } else {
    const TBytes master = tlsrig::KeyLogSecret(cap.KeyLog, "CLIENT_RANDOM", clientRandom);
    const std::size_t macLength = c.Cbc ? 20 : 0, keyLength = c.ChaCha ? 32 : 16, ivLength = c.Cbc ? 16 : c.ChaCha ? 12 : 4;
    // For the key block the server random comes first in the seed, the opposite of the order used
    // for the master secret; swapped, they would give wrong keys.
    const TBytes block = tlsrig::Prf(sha256, master, "key expansion", tlsrig::Concat(serverRandom, clientRandom),
                                     2 * (macLength + keyLength + ivLength));
    auto part = [&](std::size_t at, std::size_t n) { return TBytes(block.begin() + at, block.begin() + at + n); };
    // The block holds client and server MAC keys, then both cipher keys, then both IVs, and the
    // server's half is taken each time. For CBC with lengths 20, 16 and 16 the offsets are 20, 56
    // and 88; for AES-GCM with 0, 16 and 4 the key is at 16 and the IV at 36.
    const TBytes macKey = part(macLength, macLength), key = part(2 * macLength + keyLength, keyLength),
                 iv = part(2 * macLength + 2 * keyLength + ivLength, ivLength);
    l.Handshake->OnChangeCipherSpec = [&l, &c, aead, macKey, key, iv](TRecordMessage&) {
      // TLS 1.2 CBC records carry their own IV, so the one cut from the key block is not passed
      // on.
      if (c.Cbc)
        l.Record->SetReadCipher(Aes(cmCBC, key), {}, std::make_unique<THMAC>(&THash_SHA1::ClassInfo, macKey));
      else
        l.Record->SetReadCipher(aead(key), iv, nullptr);
    };
    l.Handshake->OnHandshake = [&](TRecordMessage& r) {
      // With read keys active the next handshake message of type 20 is the server's Finished, the
      // first protected record; after it application data may come.
      if (l.Record->ReadProtection().Active() && r.Fragment()[static_cast<std::size_t>(r.ReadOffset)] == 20)
        l.Record->SetNegotiating(false);
    };
  }
  // In pieces of 1,000 bytes, as a transport might deliver them.
  TQsSSLStatus status = ssOK;
  int needed = 0;
  // close_notify ends the loop, as later bytes would no longer belong to the connection's data.
  for (std::size_t at = 0; at < cap.ServerToClient.size() && status != ssShuttedDown; at += 1000)
    status = l.Feed(TBytes(cap.ServerToClient.begin() + static_cast<std::ptrdiff_t>(at),
                           cap.ServerToClient.begin() +
                               static_cast<std::ptrdiff_t>(std::min(cap.ServerToClient.size(), at + 1000))),
                    needed);
  TBytes got(static_cast<std::size_t>(l.Received.GetAvailable()));
  l.Received.Read(got, 0, static_cast<int>(got.size()));
  const std::string text(got.begin(), got.end());
  // A search and not a comparison, so other text from the server does not matter. The 10000
  // letters must follow "liat" without a gap, which a lost or repeated piece would break.
  EXPECT_NE(text.find("liat" + std::string(10000, 'z')), std::string::npos) << c.Name;
  EXPECT_FALSE(l.Record->IsNegotiating()) << c.Name;
}

// The case names become part of the test names, where GoogleTest wants letters and digits; hence
// no dashes in them.
INSTANTIATE_TEST_SUITE_P(
    Openssl, PeerInput,
    ::testing::Values(
        ServerCase{"Tls13Aes128Gcm", {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, spTls13, false, false},
        ServerCase{"Tls13ChaCha20", {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, spTls13, true, false},
        ServerCase{"Tls12Aes128Gcm", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, spTls12, false, false},
        ServerCase{"Tls12ChaCha20", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, spTls12, true, false},
        ServerCase{"Tls12Aes128CbcSha", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, spTls12, false, true}),
    [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.Name); });

}  // namespace

}  // namespace qs_layers_test
