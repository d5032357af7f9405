// The client handshake against a scripted server, for what no real server
// sends: the ClientHello's content for the version settings, the downgrade
// sentinel, refused suites, compression and extensions in a ServerHello, a
// second HelloRetryRequest, DHE parameters out of range (each refused
// with an alert at once, none looping), a shared value that is never as
// long as p, a compressed EC point, and HelloRequest and NewSessionTicket
// in states that do not allow them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "TestSupport.h"
#include "keys/ASN1TestUtil.h"
#include "tls/HandshakeTestSupport.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsSSLExtensions.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_client_handshake_scripted_test {

using hstest::Concat;
using hstest::Message;
using hstest::Record;

namespace {

// The fields of a ClientHello record the tests look at.
struct HelloView {
  Byte Major = 0, Minor = 0;
  TBytes SessionId;
  std::vector<std::uint16_t> Suites;
  std::vector<std::pair<std::uint16_t, TBytes>> Extensions;

  // Walks the record with one cursor, p, that steps over each length-prefixed field in turn, so
  // the order of these steps is the wire order and none can be left out. Single bytes are read
  // with at(), so an empty or cut-off record throws instead of being misread. The fixed part puts
  // the version at bytes 9 and 10 and the session id's length byte at 9 + 2 + 32 = 43.
  explicit HelloView(const TBytes& record) {
    std::size_t p = 5 + 4;  // record and message headers
    Major = record.at(p);
    Minor = record.at(p + 1);
    p += 2 + 32;
    SessionId.assign(record.begin() + static_cast<std::ptrdiff_t>(p + 1),
                     record.begin() + static_cast<std::ptrdiff_t>(p + 1 + record.at(p)));
    p += 1 + record.at(p);
    // The length counts bytes, not suites, hence the step of two: a length of 4 gives two suites.
    const std::size_t suites = static_cast<std::size_t>(record.at(p) << 8 | record.at(p + 1));
    for (std::size_t i = 0; i < suites; i += 2)
      Suites.push_back(static_cast<std::uint16_t>(record.at(p + 2 + i) << 8 | record.at(p + 3 + i)));
    p += 2 + suites;
    // Compression methods are skipped, not kept: one length byte and that many methods.
    p += 1 + record.at(p);
    // A hello may end here without an extension block; Extensions then stays empty and Find
    // returns null for every code.
    if (p >= record.size()) return;
    const std::size_t end = p + 2 + static_cast<std::size_t>(record.at(p) << 8 | record.at(p + 1));
    // Each entry is a two-byte code, a two-byte length and the body. The bound asks for a full
    // four-byte header before the end of the block, so an empty body in the last entry is still
    // read.
    for (p += 2; p + 4 <= end;) {
      const auto code = static_cast<std::uint16_t>(record.at(p) << 8 | record.at(p + 1));
      const std::size_t length = static_cast<std::size_t>(record.at(p + 2) << 8 | record.at(p + 3));
      Extensions.emplace_back(code, TBytes(record.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                           record.begin() + static_cast<std::ptrdiff_t>(p + 4 + length)));
      p += 4 + length;
    }
  }
  // Returns the first body with this code, or null when the extension is absent, which lets a test
  // tell a missing extension from an empty one. The pointer leads into Extensions and lives only
  // as long as this view.
  const TBytes* Find(std::uint16_t code) const {
    for (const auto& e : Extensions)
      if (e.first == code) return &e.second;
    return nullptr;
  }
  // The groups of supported_groups or key_share, GREASE left out.
  std::vector<std::uint16_t> Groups(std::uint16_t code) const {
    std::vector<std::uint16_t> out;
    const TBytes* body = Find(code);
    if (body == nullptr) return out;
    // Both extension bodies open with a two-byte list length, so the entries begin at 2.
    for (std::size_t i = 2; i + 2 <= body->size();) {
      const auto group = static_cast<std::uint16_t>((*body)[i] << 8 | (*body)[i + 1]);
      if (!QsSSLExtensions::IsGreaseCode(group)) out.push_back(group);
      // A supported_groups entry is the two-byte code alone. A key_share entry goes on with a
      // two-byte key length and the key, so an x25519 share of 32 bytes advances i by 4 + 32 = 36.
      i += code == 0x0033 ? 4 + static_cast<std::size_t>((*body)[i + 2] << 8 | (*body)[i + 3]) : 2;
    }
    return out;
  }
};

// Extension codes as they stand on the wire: 10, 43, 51 and 44.
constexpr std::uint16_t SupportedGroups = 0x000A, SupportedVersions = 0x002B, KeyShare = 0x0033, Cookie = 0x002C;

TBytes U16(std::uint16_t v) { return {static_cast<Byte>(v >> 8), static_cast<Byte>(v)}; }
// Puts a big-endian two-byte length before b. The cast keeps only the low 16 bits, so b must stay
// below 65536 bytes for the length to be true.
TBytes Vector16(const TBytes& b) { return Concat({U16(static_cast<std::uint16_t>(b.size())), b}); }
TBytes Extension(std::uint16_t code, const TBytes& body) { return Concat({U16(code), Vector16(body)}); }

// A ServerHello body.
TBytes ServerHello(Byte minor, const TBytes& random, const TBytes& sessionId, std::uint16_t suite,
                   const TBytes& extensions, Byte compression = 0) {
  // The body is put together without any check, so that the tests can send what is not allowed: a
  // 33-byte session id or an unknown compression method goes out as given. The caller must pass a
  // random of 32 bytes to keep the later fields in place.
  TBytes body = {3, minor};
  body.insert(body.end(), random.begin(), random.end());
  body.push_back(static_cast<Byte>(sessionId.size()));
  body.insert(body.end(), sessionId.begin(), sessionId.end());
  body = Concat({body, U16(suite), {compression}});
  // With no extensions the whole block is left out, its length field included, rather than sent
  // with length zero.
  if (!extensions.empty()) body = Concat({body, Vector16(extensions)});
  return Message(2, body);
}

// TLS 1.3 has no message type of its own for HelloRetryRequest: it is a ServerHello with this
// fixed random, so ServerHello() above builds both.
const TBytes HelloRetryRandom = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                 0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// Overwrites the end of a constant 32-byte random with tail, which must not be longer than 32
// bytes. An eight-byte tail lands in bytes 24 to 31, and an empty one leaves the plain filler.
TBytes RandomEndingIn(const TBytes& tail) {
  TBytes r(32, 0x5A);
  std::copy(tail.begin(), tail.end(), r.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return r;
}

// The client layer, with the states a finished handshake leaves reachable.
class TestClient : public TClientHandshakeLayer {
 public:
  using TClientHandshakeLayer::TClientHandshakeLayer;
  // Puts the layer into a state of a finished or nearly finished handshake by setting its members
  // directly. No message is exchanged and no keys are set up here, so the test can go on feeding
  // plaintext records afterwards.
  void PretendFinished(TQsSSLProtocol protocol, TQsHandshakeType state) {
    SelectProtocol(protocol);
    ParametersFixed = true;
    State = state;
    SetNegotiating(false);
  }
};

// A client record layer fed by the test.
struct Client {
  // Options gets pointers to the members Hello and Received, and the factory below captures this,
  // so a Client must stay where it was built. A test may still fill Hello after construction, as
  // long as it does so before Start.
  Client(TQsSSLProtocols protocols, std::vector<TQsSSLCipherAlgorithm> suites) {
    Options.Protocols = protocols;
    Options.CipherSuites = std::move(suites);
    Options.ClientHelloExtensions = &Hello;
    Options.ServerHelloExtensions = &Received;
    Options.TrustRemoteCertificate = true;
    // The factory keeps a raw pointer to the layer it makes before giving up ownership, which is
    // how the tests reach TestClient's state and PretendFinished.
    Layer = std::make_unique<TRecordLayer>(Options, [this](TRecordLayer& r, TQsSecurityOptions& o) {
      auto made = std::make_unique<TestClient>(r, o);
      Handshake = made.get();
      return std::unique_ptr<THandshakeLayer>(std::move(made));
    });
  }
  // Sends the ClientHello; returns it.
  HelloView Start() {
    Layer->StartNegotiation();
    // Reading the hello drains the output, so whatever a test drains later was sent after the
    // ClientHello.
    return HelloView(LastHandshakeRecord());
  }
  TBytes LastHandshakeRecord() {
    // The last handshake record wins and other types are passed over, such as a change_cipher_spec
    // sent alongside. Without a handshake record the result is empty, and HelloView throws on it.
    TBytes last;
    for (const tlsrig::Record& r : tlsrig::SplitRecords(hstest::Drain(*Layer)))
      if (r.Type == 22) last = r.Bytes;
    return last;
  }
  void Feed(const TBytes& messages, Byte type = 22) {
    // Everything passed in one call travels in one record, so joined messages also test that
    // several messages are taken from the same fragment.
    const TBytes bytes = Record(type, messages);
    Input.EnsureCapacity(static_cast<int>(bytes.size()));
    // Count is the write position: new bytes go behind whatever an earlier call left unconsumed.
    std::copy(bytes.begin(), bytes.end(), Input.Buffer.begin() + Input.Count);
    Input.Count += static_cast<int>(bytes.size());
    int needed = 0;
    Layer->ProcessInput(Input, Received_, needed);
  }
  // Feeds messages (in a record of type); expects an alert record of description and the error
  // code (and text, when given) to leave.
  void ExpectRefused(const TBytes& messages, int description, TQsErrorCode code, const std::string& text = "",
                     Byte type = 22) {
    // A refusal has two halves, the exception for the application and the alert for the peer. The
    // alert is looked for after the catch, because it must be in the output although processing
    // threw. Only EQsError is caught; another exception fails the test by leaving this function.
    try {
      Feed(messages, type);
      ADD_FAILURE() << "accepted";
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, code) << e.what();
      if (!text.empty()) {
        EXPECT_EQ(std::string(e.what()), text);
      }
    }
    // Stays -1 when no alert was sent, which matches no description. A plaintext alert is 7 bytes:
    // 5 of record header, the level, and the description at index 6.
    int alert = -1;
    for (const tlsrig::Record& r : tlsrig::SplitRecords(hstest::Drain(*Layer)))
      if (r.Type == 21 && r.Bytes.size() == 7) alert = r.Bytes[6];
    EXPECT_EQ(alert, description);
  }

  // The order of these members matters: they are destroyed from the last to the first, so Layer
  // goes before the options and the extension lists it was given to work with.
  TTLSHelloExtensions Hello;
  TTLSHelloExtensions Received;
  TQsSecurityOptions Options;
  // Not owned: the record layer receives the unique_ptr from the factory, so this must not be
  // deleted or used after Layer is gone.
  TestClient* Handshake = nullptr;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage Input;
  // Takes the application data that Feed brings in, unlike Received, which holds the ServerHello's
  // extensions.
  TReceiveBuffer Received_;
};

TEST(ClientHandshakeScripted, ClientHelloFollowsTheVersionSettings) {
  {
    // The default versions (TLS 1.1 and 1.2): no TLS 1.3 extensions, no
    // session id, the eleven curves.
    Client c(DefaultSSLProtocols, {caECDHE_RSA_AES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA});
    const HelloView hello = c.Start();
    EXPECT_EQ(hello.Minor, 3);
    EXPECT_TRUE(hello.SessionId.empty());
    EXPECT_EQ(hello.Find(SupportedVersions), nullptr);
    EXPECT_EQ(hello.Find(KeyShare), nullptr);
    EXPECT_EQ(hello.Groups(SupportedGroups).size(), 11u);
    EXPECT_EQ(hello.Groups(SupportedGroups).front(), 29);  // x25519
    // The codes appear in the order in which the suites were configured, which is the client's
    // order of preference.
    EXPECT_EQ(hello.Suites, (std::vector<std::uint16_t>{0xC02F, 0x002F}));
  }
  {
    // TLS 1.3 and 1.2: both listed, a random session id, an x25519 share,
    // the ffdhe groups too; the suites of versions not enabled are left out.
    Client c(TQsSSLProtocols{spTls12, spTls13}, {caAES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA, caRSA_RC4_128_MD5});
    const HelloView hello = c.Start();
    // The version field stays at 3.3 even with TLS 1.3 enabled; 1.3 is announced in
    // supported_versions alone, checked below.
    EXPECT_EQ(hello.Minor, 3);
    EXPECT_EQ(hello.SessionId.size(), 32u);
    ASSERT_NE(hello.Find(SupportedVersions), nullptr);
    // One length byte for the 6 bytes that follow, then the versions from the highest down: 3.4,
    // the draft code 7F 1C, and 3.3.
    EXPECT_EQ(*hello.Find(SupportedVersions), (TBytes{6, 3, 4, 0x7F, 0x1C, 3, 3}));
    // A share goes out for one group only, although sixteen are listed next. A server that wants
    // another group has to ask with a HelloRetryRequest.
    EXPECT_EQ(hello.Groups(KeyShare), std::vector<std::uint16_t>{29});
    // The eleven curves of the case above and five ffdhe groups.
    EXPECT_EQ(hello.Groups(SupportedGroups).size(), 16u);
    EXPECT_EQ(hello.Suites, (std::vector<std::uint16_t>{0x1301, 0x002F}));
  }
  {
    // No suite of the enabled versions.
    Client c(TQsSSLProtocols{spTls13}, {caRSA_AES_128_CBC_SHA});
    // The error comes from Start itself, before the server has sent anything, so there is no alert
    // to check and ExpectRefused does not fit.
    try {
      c.Start();
      ADD_FAILURE();
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, seInvalidCipherAlgorithm);
    }
  }
}

TEST(ClientHandshakeScripted, ServerHelloChecks) {
  // TLS 1.3 reserves these last eight bytes of the random: a server able to do 1.3 ends it with 1
  // when it settles for TLS 1.2, and with 0 when it settles for 1.1 or lower. A client that
  // offered more can tell from them that its offer was tampered with.
  const TBytes downgrade12 = RandomEndingIn({'D', 'O', 'W', 'N', 'G', 'R', 'D', 1});
  const TBytes downgrade11 = RandomEndingIn({'D', 'O', 'W', 'N', 'G', 'R', 'D', 0});
  const TBytes plain = RandomEndingIn({});
  struct Case {
    const char* Name;
    TQsSSLProtocols Protocols;
    TBytes Hello;
    int Alert;  // -1: accepted
    TQsErrorCode Code;
    // Empty: the wording is not compared, only the alert and the error code.
    std::string Text;
  };
  // The alerts are 47 illegal_parameter, 50 decode_error and 110 unsupported_extension. Two suite
  // rows differ in their reason: 0x009C was never offered, while 0xC02F was offered but needs TLS
  // 1.2 and comes with a 1.1 hello, hence another error code. The unknown extension 0x1234 shows
  // up in the text in decimal, 4660.
  const std::vector<Case> cases = {
      {"TLS 1.2 with the TLS 1.3 sentinel", {spTls12, spTls13}, ServerHello(3, downgrade12, {}, 0xC02F, {}), 47,
       seIllegalRandomParameter, ""},
      {"TLS 1.2 with the TLS 1.2 sentinel, TLS 1.3 enabled", {spTls12, spTls13},
       ServerHello(3, downgrade11, {}, 0xC02F, {}), 47, seIllegalRandomParameter, ""},
      {"TLS 1.1 with the TLS 1.2 sentinel", {spTls11, spTls12}, ServerHello(2, downgrade11, {}, 0xC013, {}), 47,
       seIllegalRandomParameter, ""},
      {"TLS 1.2 with the TLS 1.3 sentinel, TLS 1.3 not enabled", {spTls12}, ServerHello(3, downgrade12, {}, 0xC02F, {}),
       -1, seSuccess, ""},
      {"a suite not offered", {spTls12}, ServerHello(3, plain, {}, 0x009C, {}), 47, seVerifyEncAlgFailed, ""},
      {"compression 1", {spTls12}, ServerHello(3, plain, {}, 0xC02F, {}, 1), 47, seVerifyCompressAlgFailed, ""},
      {"compression 2", {spTls12}, ServerHello(3, plain, {}, 0xC02F, {}, 2), 47, seVerifyCompressAlgFailed, ""},
      {"compression 0x40", {spTls12}, ServerHello(3, plain, {}, 0xC02F, {}, 0x40), 47, seVerifyCompressAlgFailed, ""},
      {"compression 0xFF", {spTls11, spTls12}, ServerHello(2, plain, {}, 0xC013, {}, 0xFF), 47,
       seVerifyCompressAlgFailed, ""},
      {"TLS 1.3 with compression 1", {spTls12, spTls13}, ServerHello(3, plain, {}, 0x1301, Extension(SupportedVersions, {3, 4}), 1),
       47, seVerifyCompressAlgFailed, ""},
      {"a suite the version does not allow", {spTls11, spTls12}, ServerHello(2, plain, {}, 0xC02F, {}), 47,
       seInvalidCipherAlgorithm, "Invalid cipher algorithm"},
      {"an extension not offered", {spTls12}, ServerHello(3, plain, {}, 0xC02F, Extension(0x0023, {})), 110,
       seUnsupportedExtension, "Unsupported extension: TTLSSessionTicketExtension"},
      {"an unknown extension", {spTls12}, ServerHello(3, plain, {}, 0xC02F, Extension(0x1234, {})), 110,
       seUnknownExtensionClass, "Unknown extension class type: 4660"},
      {"supported_versions with TLS 1.1 in the version field", {spTls12, spTls13},
       ServerHello(2, plain, {}, 0x1301, Extension(SupportedVersions, {3, 4})), 110, seUnsupportedExtension,
       "Unsupported extension: 43"},
      {"a session id above 32 bytes", {spTls12}, ServerHello(3, plain, TBytes(33, 1), 0xC02F, {}), 50,
       seInvalidMessage, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // A new client for each case, since a ServerHello, taken or refused, moves the handshake on.
    // The same three suites serve all the cases; those that no enabled version can use are dropped
    // from the hello.
    Client c(k.Protocols, {caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_RSA_AES_128_CBC_SHA, caAES_128_GCM_SHA256});
    c.Start();
    if (k.Alert < 0) {
      EXPECT_NO_THROW(c.Feed(k.Hello));
      // The state names the last message handled, so this shows the hello was processed and not
      // merely skipped.
      EXPECT_EQ(c.Handshake->GetState(), htServerHello);
    } else {
      c.ExpectRefused(k.Hello, k.Alert, k.Code, k.Text);
    }
  }
}

// max_fragment_length and record_size_limit lower the record layer's
// fragment size; both in one hello, or another value than offered, are
// refused.
TEST(ClientHandshakeScripted, FragmentLimitsFromTheServer) {
  const TBytes random = RandomEndingIn({});
  const TBytes mfl = Extension(0x0001, {2});      // 2^10
  const TBytes mflOther = Extension(0x0001, {3});  // 2^11
  const TBytes rsl = Extension(0x001C, U16(300));
  struct Case {
    const char* Name;
    TBytes Extensions;
    int Limit;  // -1: refused (illegal_parameter)
  };
  const std::vector<Case> cases = {
      {"max_fragment_length", mfl, 1024},
      {"record_size_limit", rsl, 300},
      {"another max_fragment_length", mflOther, -1},
      {"both", Concat({rsl, mfl}), -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
    // Both extensions are offered, so no case can fail for an extension that was not asked for;
    // what remains is the value or the combination.
    c.Hello.GetOrAdd<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength = mfl_2_10;
    // The server's limit need not repeat this one: its 300 against the 1000 offered is accepted,
    // because each side states its own limit. The max_fragment_length answer has to echo the
    // offer, so code 3 against the offered 2 is refused.
    c.Hello.GetOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(1000);
    c.Start();
    const TBytes hello = ServerHello(3, random, {}, 0xC02F, k.Extensions);
    if (k.Limit < 0) {
      c.ExpectRefused(hello, 47, seWrongExtensionData);
    } else {
      ASSERT_NO_THROW(c.Feed(hello));
      EXPECT_EQ(c.Layer->MaxFragmentLength, k.Limit);
    }
  }
}

TEST(ClientHandshakeScripted, SecondHelloRetryRequestIsUnexpected) {
  Client c(TQsSSLProtocols{spTls13}, {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384});
  const HelloView first = c.Start();
  // In a HelloRetryRequest the key_share body is the chosen group alone, without a key: 23 is
  // secp256r1, which the first hello lists but sends no share for. The session id has to repeat
  // the client's.
  const TBytes retry =
      ServerHello(3, HelloRetryRandom, first.SessionId, 0x1301,
                  Concat({Extension(SupportedVersions, {3, 4}), Extension(KeyShare, U16(23)),
                          Extension(Cookie, Vector16({0xC0, 0x0C, 0x1E}))}));
  ASSERT_NO_THROW(c.Feed(retry));
  EXPECT_TRUE(c.Handshake->IsHelloRetryReceived());
  // The second hello: the chosen group alone, one suite, only TLS 1.3, the
  // server's cookie.
  const HelloView second(c.LastHandshakeRecord());
  EXPECT_EQ(second.Groups(SupportedGroups), std::vector<std::uint16_t>{23});
  EXPECT_EQ(second.Groups(KeyShare), std::vector<std::uint16_t>{23});
  EXPECT_EQ(second.Suites, std::vector<std::uint16_t>{0x1301});
  ASSERT_NE(second.Find(SupportedVersions), nullptr);
  EXPECT_EQ(*second.Find(SupportedVersions), (TBytes{4, 3, 4, 0x7F, 0x1C}));  // 1.3 (and its draft code)
  ASSERT_NE(second.Find(Cookie), nullptr);
  // The body comes back byte for byte, its inner length of 3 included.
  EXPECT_EQ(*second.Find(Cookie), (TBytes{0, 3, 0xC0, 0x0C, 0x1E}));
  EXPECT_EQ(second.SessionId, first.SessionId);
  // The very message that was accepted before is now refused with unexpected_message (10), so its
  // content cannot be the reason, only that it is the second.
  c.ExpectRefused(retry, 10, seUnexpectedPacketType);
}

TEST(ClientHandshakeScripted, HelloRetryRequestForAGroupAlreadyShared) {
  Client c(TQsSSLProtocols{spTls13}, {caAES_128_GCM_SHA256});
  const HelloView first = c.Start();
  // Group 29 is x25519, for which the first hello already carries a share. Such a retry would
  // change nothing in the next hello, so it is refused with illegal_parameter.
  c.ExpectRefused(ServerHello(3, HelloRetryRandom, first.SessionId, 0x1301,
                              Concat({Extension(SupportedVersions, {3, 4}), Extension(KeyShare, U16(29))})),
                  47, seVerifyKeyExAlgFailed);
}

// ---- DHE: an anonymous suite, so that nothing but the DH values counts.

std::unique_ptr<TBigInteger> Big(const std::string& hex) { return TBigInteger::CreateFromString(hex, 16); }

// The ServerDHParams of a ServerKeyExchange: p, g and Ys, each with a two-byte length. Giving
// pLength writes p with leading zero bytes up to that length, so its size in bytes and in bits can
// disagree.
TBytes DHParams(const TBigInteger& p, const TBigInteger& g, const TBigInteger& ys, int pLength = -1) {
  return Concat({Vector16(p.GetBytesPadded(pLength)), Vector16(g.GetBytes()), Vector16(ys.GetBytes())});
}

// Brings a client to the point where the ServerKeyExchange is due. Suite 0x0034 has neither a
// Certificate nor a signature over the parameters, so message 12 may come right after the
// ServerHello and holds nothing but the DH values.
struct AnonymousDHE {
  AnonymousDHE() : C(TQsSSLProtocols{spTls12}, {caAnon_AES_128_CBC_SHA}) {
    C.Start();
    C.Feed(ServerHello(3, RandomEndingIn({}), {}, 0x0034, {}));
  }
  Client C;
};

TEST(ClientHandshakeScripted, DHEValuesOutOfRangeAreRefusedAtOnce) {
  const TBigInteger& p = GetFFDHEPrime(ffDHE2048);
  const auto two = TBigInteger::CreateFromInt(2);
  const auto one = TBigInteger::CreateFromInt(1);
  const auto zero = TBigInteger::CreateFromInt(0);
  const auto pMinus1 = p.SubtractInt(1);
  // The prime is odd, so p + 1 is even, and evenness is what this case is about.
  const auto even = p.AddInt(1);
  // 1000 bits, and 1016 bits written in 128 bytes (long enough by bytes).
  const auto p1000 = Big("F" + std::string(248, '0') + "1");
  // 254 hex digits of 4 bits are 1016 bits, or 127 bytes. Padded to 128 bytes it takes as much
  // room as a 1024-bit prime, so only a check that counts bits refuses it.
  const auto p1016 = Big("F" + std::string(252, '0') + "1");
  const auto ys = TBigInteger::CreateFromInt(0x123456789);
  // 2^Max + 1 is one bit longer than the longest prime allowed, and odd, so it is not caught by
  // the check for an even p.
  const auto huge = TBigInteger::CreateFromInt(1)->ShiftLeft(TClientHandshakeLayer::MaxDHEPrimeBits)->AddInt(1);
  struct Case {
    const char* Name;
    TBytes Params;
    int Alert;
    TQsErrorCode Code;
  };
  // Ys and g must lie strictly between 1 and p - 1; the rows try the values at and beyond both
  // ends. A malformed value gives alert 47, illegal_parameter, and a p that is merely too short
  // gives 71, insufficient_security.
  const std::vector<Case> cases = {
      {"Ys = 0", DHParams(p, *two, *zero), 47, seErrorServerKeyExchangePublicKey},
      {"Ys = 1", DHParams(p, *two, *one), 47, seErrorServerKeyExchangePublicKey},
      {"Ys = p - 1", DHParams(p, *two, *pMinus1), 47, seErrorServerKeyExchangePublicKey},
      {"Ys = p", DHParams(p, *two, p), 47, seErrorServerKeyExchangePublicKey},
      {"g = 1", DHParams(p, *one, *ys), 47, seErrorServerKeyExchangePublicKey},
      {"g = p - 1", DHParams(p, *pMinus1, *ys), 47, seErrorServerKeyExchangePublicKey},
      {"an even p", DHParams(*even, *two, *ys), 47, seErrorServerKeyExchangePublicKey},
      {"a p above the longest group", DHParams(*huge, *two, *ys), 47, seErrorServerKeyExchangePublicKey},
      {"a 1000-bit p", DHParams(*p1000, *two, *ys), 71, seErrorDiffieHelmanKeyLength},
      {"a 1016-bit p in 128 bytes", DHParams(*p1016, *two, *ys, 128), 71, seErrorDiffieHelmanKeyLength},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    AnonymousDHE s;
    // The clock starts after the handshake has been set up, so only the refusal itself is timed.
    // The generous bound is there to catch long computation on bad values, not to measure speed.
    const auto start = std::chrono::steady_clock::now();
    s.C.ExpectRefused(Message(12, k.Params), k.Alert, k.Code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // Guards the two constructed numbers: with a digit too many or too few the cases above would
  // test another length than their names say.
  EXPECT_EQ(p1000->BitCount(), 1000);
  EXPECT_EQ(p1016->BitCount(), 1016);
}

TEST(ClientHandshakeScripted, SoundDHEValuesGiveAClientKeyExchange) {
  AnonymousDHE s;
  const TBigInteger& p = GetFFDHEPrime(ffDHE2048);
  const auto g = TBigInteger::CreateFromInt(2);
  // A genuine public value, 2^123456789 mod p, so it passes the range checks as a real server's
  // would.
  const auto ys = g->ModPow(*TBigInteger::CreateFromInt(123456789), p);
  // The client answers only once it has ServerHelloDone (14), so both messages are fed before the
  // output is read.
  ASSERT_NO_THROW(s.C.Feed(Concat({Message(12, DHParams(p, *g, *ys)), Message(14, {})})));
  // ClientKeyExchange (Yc as long as p), change_cipher_spec, Finished.
  const auto records = tlsrig::SplitRecords(hstest::Drain(*s.C.Layer));
  ASSERT_GE(records.size(), 3u);
  // Byte 5 is the first after the record header, the handshake type: 16 is ClientKeyExchange.
  EXPECT_EQ(records[0].Bytes[5], 16);
  // 4 bytes of message header, 2 of length and 256 of Yc, the size of a 2048-bit p: 262 in all.
  EXPECT_EQ(records[0].BodyLength(), 4 + 2 + 256);
  EXPECT_EQ(records[1].Type, 20);
}

// p = e (e - 1) / 2 with e = 2^1024 + 3: odd, 2047 bits, and e * e = e
// (mod p), so Ys = e gives the shared value e, never as long as p, for
// every exponent. The client gives up after its bounded number of draws
// (an unbounded one would never end: the test's time-out is the guard, no
// wall-clock bound that a loaded sanitizer build could overrun).
TEST(ClientHandshakeScripted, DHESharedValueNeverAsLongAsPEndsTheHandshake) {
  // Why it works: e * e - e = e (e - 1) = 2p, a multiple of p, so every power of e is e again. The
  // product is even, since e - 1 is, and the shift by one divides it without remainder.
  const auto e = TBigInteger::CreateFromInt(1)->ShiftLeft(1024)->AddInt(3);
  const auto p = e->Multiply(*e->SubtractInt(1))->ShiftRight(1);
  // The case depends on this arithmetic, so both properties are asserted first; an even p would be
  // refused for that alone.
  ASSERT_TRUE(p->IsOdd());
  ASSERT_TRUE(e->Multiply(*e)->Modulo(*p)->Equals(e.get()));
  AnonymousDHE s;
  // The parameters themselves are accepted, as p is odd and e lies well inside the range. The
  // trouble appears only when the client computes the shared value, after ServerHelloDone, and
  // ends in handshake_failure (40).
  ASSERT_NO_THROW(s.C.Feed(Message(12, DHParams(*p, *TBigInteger::CreateFromInt(2), *e))));
  s.C.ExpectRefused(Message(14, {}), 40, seErrorServerKeyExchangePublicKey);
}

// ---- ECDHE with a certificate (never checked: TrustRemoteCertificate).

class ClientHandshakeCertified : public ::testing::Test {
 protected:
  // Runs once for the whole suite, as making an RSA key is slow. Der stays null when a command
  // fails, which SetUp looks at before each test.
  static void SetUpTestSuite() {
    Dir = new ASN1TestUtil::TScratch();
    if (Dir->Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 1 -subj /CN=localhost "
                 "&& openssl x509 -in c.pem -outform DER -out c.der") == 0)
      Der = new TBytes(tlsrig::FromHex(Dir->Capture("od -An -tx1 -v c.der | tr -d ' \\n'")));
  }
  static void TearDownTestSuite() {
    delete Der;
    delete Dir;
    Der = nullptr;
    Dir = nullptr;
  }
  void SetUp() override {
    REQUIRE_PEER(Der != nullptr && !Der->empty(), "openssl could not make a certificate");
  }
  // Two nested three-byte lengths: the inner one for the certificate, the outer one for the list,
  // which counts the inner length too. A certificate of 800 bytes gives 00 03 20 inside and 803,
  // 00 03 23, outside.
  static TBytes CertificateMessage() {
    const std::size_t n = Der->size();
    const TBytes one = Concat({{static_cast<Byte>(n >> 16), static_cast<Byte>(n >> 8), static_cast<Byte>(n)}, *Der});
    return Message(11, Concat({{static_cast<Byte>(one.size() >> 16), static_cast<Byte>(one.size() >> 8),
                                static_cast<Byte>(one.size())},
                               one}));
  }
  static ASN1TestUtil::TScratch* Dir;
  static TBytes* Der;
};

ASN1TestUtil::TScratch* ClientHandshakeCertified::Dir = nullptr;
TBytes* ClientHandshakeCertified::Der = nullptr;

TEST_F(ClientHandshakeCertified, CompressedPointIsRefused) {
  Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  c.Start();
  c.Feed(Concat({ServerHello(3, RandomEndingIn({}), {}, 0xC02F, {}), CertificateMessage()}));
  // A first byte of 2 marks a compressed point, which has only the 32-byte x coordinate after it;
  // the uncompressed form on this curve takes 65 bytes.
  TBytes point(33, 0x11);
  point[0] = 2;
  // The fields are curve type 3 (a named curve), curve 23, the point's length and the point; eight
  // zero bytes stand where the signature would follow.
  c.ExpectRefused(Message(12, Concat({{3}, U16(23), {33}, point, TBytes(8, 0)})), 50, seInvalidMessage);
}

TEST_F(ClientHandshakeCertified, ServerHelloDoneWithoutKeyExchangeIsUnexpected) {
  Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  c.Start();
  c.Feed(Concat({ServerHello(3, RandomEndingIn({}), {}, 0xC02F, {}), CertificateMessage()}));
  // An ECDHE suite cannot go on without the server's public point, so message 14 straight after
  // the Certificate is out of order. With an RSA key exchange the same order would be the normal
  // one.
  c.ExpectRefused(Message(14, {}), 10, seUnexpectedPacketType);
}

// ---- HelloRequest and NewSessionTicket.

TEST(ClientHandshakeScripted, HelloRequestDuringAHandshakeIsIgnored) {
  Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  c.Start();
  ASSERT_NO_THROW(c.Feed(Message(0, {})));
  EXPECT_EQ(c.Handshake->GetState(), htClientHello);
  // Ignored means without any answer: neither an alert nor a second ClientHello.
  EXPECT_TRUE(hstest::Drain(*c.Layer).empty());
  ASSERT_NO_THROW(c.Feed(ServerHello(3, RandomEndingIn({}), {}, 0xC02F, {})));
  EXPECT_EQ(c.Handshake->GetState(), htServerHello);
}

TEST(ClientHandshakeScripted, HelloRequestWithoutSecureRenegotiationIsDenied) {
  Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  c.Start();
  hstest::Drain(*c.Layer);
  // No ServerHello was fed, so the server never confirmed secure renegotiation, although the state
  // says the handshake is over.
  c.Handshake->PretendFinished(spTls12, htFinished);
  // Alert 100 is no_renegotiation.
  c.ExpectRefused(Message(0, {}), 100, seRenegotiationDenied, "Renegotiation is denied");
}

TEST(ClientHandshakeScripted, NewSessionTicketWithoutTheExtensionIsDenied) {
  Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  c.Start();
  hstest::Drain(*c.Layer);
  // In TLS 1.2 a ticket comes between the client's Finished and the server's change_cipher_spec,
  // so the state alone would permit it. What is missing is the session ticket extension, which
  // this client did not offer.
  c.Handshake->PretendFinished(spTls12, htServerHelloDone);
  // A four-byte lifetime hint, here 256 seconds, and a three-byte ticket with its length, so the
  // message is well formed.
  c.ExpectRefused(Message(4, Concat({{0, 0, 1, 0}, Vector16({1, 2, 3})})), 10, seSessionTicketDenied,
                  "Session Ticket extension is denied");
}

// ---- Records that carry nothing.

// Records from the server that carry nothing are taken only a few in a
// row, at every version, in the handshake and after it: the fifth warning
// alert in a row (TLS 1.3 takes no warning but user_canceled) and the 33rd
// empty record (an empty application-data record, or TLS 1.3's
// compatibility change_cipher_spec) are refused with unexpected_message.
TEST(ClientHandshakeScripted, RecordsCarryingNothingAreTakenAFewInARow) {
  const TBytes userCanceled = {1, 90};
  const struct {
    const char* Name;
    TQsSSLProtocol Protocol;
    TQsSSLCipherAlgorithm Suite;
    bool Established;  // after the handshake
    Byte Type;
    TBytes Fragment;
    // How many in a row are accepted; the next one must be refused, so 4 goes with the fifth
    // warning and 32 with the 33rd empty record.
    int Taken;
    const char* Message;
  } cases[] = {
      {"TLS 1.0, handshake, user_canceled", spTls1, caECDHE_RSA_AES_128_CBC_SHA, false, 21, userCanceled, 4,
       "5 warning alerts"},
      {"TLS 1.1, handshake, user_canceled", spTls11, caECDHE_RSA_AES_128_CBC_SHA, false, 21, userCanceled, 4,
       "5 warning alerts"},
      {"TLS 1.2, handshake, user_canceled", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, false, 21, userCanceled, 4,
       "5 warning alerts"},
      {"TLS 1.2, handshake, no_renegotiation", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, false, 21, {1, 100}, 4,
       "5 warning alerts"},
      {"TLS 1.3, handshake, user_canceled", spTls13, caAES_128_GCM_SHA256, false, 21, userCanceled, 4,
       "5 warning alerts"},
      {"TLS 1.3, handshake, change_cipher_spec", spTls13, caAES_128_GCM_SHA256, false, 20, {1}, 32,
       "33 empty records"},
      {"TLS 1.0, established, user_canceled", spTls1, caECDHE_RSA_AES_128_CBC_SHA, true, 21, userCanceled, 4,
       "5 warning alerts"},
      {"TLS 1.0, established, empty application data", spTls1, caECDHE_RSA_AES_128_CBC_SHA, true, 23, {}, 32,
       "33 empty records"},
      {"TLS 1.2, established, user_canceled", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, true, 21, userCanceled, 4,
       "5 warning alerts"},
      {"TLS 1.2, established, empty application data", spTls12, caECDHE_RSA_AES_128_GCM_SHA256, true, 23, {}, 32,
       "33 empty records"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Name);
    Client c(TQsSSLProtocols{t.Protocol}, {t.Suite});
    c.Start();
    hstest::Drain(*c.Layer);
    if (t.Established) c.Handshake->PretendFinished(t.Protocol, htFinished);
    for (int i = 0; i < t.Taken; ++i) ASSERT_NO_THROW(c.Feed(t.Fragment, t.Type)) << i;
    // Records carrying nothing are also taken without an answer.
    EXPECT_TRUE(hstest::Drain(*c.Layer).empty());
    c.ExpectRefused(t.Fragment, 10, seUnexpectedPacketType,
                    std::string("Protocol error: unexpected packet type: ") + t.Message + " in a row", t.Type);
  }
  // Application data starts both counts again; an empty record does not
  // start the warnings' count again.
  Client c(TQsSSLProtocols{spTls12}, {caECDHE_RSA_AES_128_GCM_SHA256});
  c.Start();
  hstest::Drain(*c.Layer);
  c.Handshake->PretendFinished(spTls12, htFinished);
  // Each round goes right up to both limits and then sends one byte of data. Over three rounds
  // that makes 12 warnings and 96 empty records, far more than either limit, so this passes only
  // if the data resets both counts.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_NO_THROW(c.Feed(userCanceled, 21));
    for (int i = 0; i < 32; ++i) ASSERT_NO_THROW(c.Feed({}, 23));
    ASSERT_NO_THROW(c.Feed({'x'}, 23));
  }
  // One byte from each round; the empty records added nothing.
  EXPECT_EQ(c.Received_.GetAvailable(), 3);
  // Four warnings, an empty record and a fifth warning: the refusal shows that the empty record in
  // between did not break the row.
  for (int i = 0; i < 4; ++i) ASSERT_NO_THROW(c.Feed(userCanceled, 21));
  ASSERT_NO_THROW(c.Feed({}, 23));
  c.ExpectRefused(userCanceled, 10, seUnexpectedPacketType,
                  "Protocol error: unexpected packet type: 5 warning alerts in a row", 21);
}

}  // namespace

}  // namespace qs_client_handshake_scripted_test
