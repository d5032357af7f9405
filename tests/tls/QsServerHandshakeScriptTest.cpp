// The server handshake against scripted clients, for what real clients do
// not send: suite choice by the client's order, a second ClientHello still
// without an acceptable key share, a TLS 1.3 hello without
// signature_algorithms but with a PSK, a ticket without the extended master
// secret, a TLS 1.1-only client, the downgrade sentinels, pre_shared_key
// before another extension, anonymous suites, a client certificate without
// CertificateVerify, TLS 1.3 groups and key shares, GREASE extensions with
// a body, long and repetitive signature lists, malformed host names, point
// formats without the uncompressed one, an all-zero X25519 share, a second
// hello that changes record_size_limit, an SSL 2.0 hello, a hello trickled
// past the handshake limit; and, on a server layer put into the state at
// hand, the DHE secret with a leading zero byte, out-of-range DH values and
// the RSA pre-master secret with a wrong version. A table of hellos checks
// that every one is answered, by a ServerHello or by its alert: compression
// lists, hellos cut short, length fields past the end, oversized records.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <thread>

#include "crypto/QsRNG.h"
#include "tls/MiniClientHandshake.h"
#include "tls/QsClientHandshakeLayer.h"
#include "tls/QsLayersProtocol.h"
#include "tls/ServerPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_server_handshake_script_test {

namespace {

using srvtest::PKI;

// ---------------------------------------------------------------- building client messages

// One extension as it goes on the wire: code, length, body (client side).
TBytes ExtensionBytes(TTLSHelloExtension& extension) {
  THandshakeMessage m;
  m.Init(htClientHello);
  extension.IsServerSide = false;
  m.WriteUInt16(extension.GetExtensionCode());
  const int lengthAt = m.WriteUInt16(0);
  extension.WriteData(m);
  m.SetUInt16At(static_cast<std::uint16_t>(m.GetEndPosition() - lengthAt - 2), lengthAt);
  return TBytes(m.GetData().begin() + m.GetBodyStart(), m.GetData().begin() + m.GetEndPosition());
}

template <class T>
TBytes Ext(const std::function<void(T&)>& fill = nullptr) {
  T e;
  if (fill) fill(e);
  return ExtensionBytes(e);
}

TBytes Groups(std::initializer_list<TQsKExNamedGroupType> groups) {
  return Ext<TTLSSupportedGroupsExtension>([&](auto& e) {
    for (auto g : groups) e.AddGroup(g);
  });
}
TBytes Share(TQsKExNamedGroupType group) {
  return Ext<TTLSKeyShareExtension>([&](auto& e) { e.AddGroup(group); });
}
TBytes Versions(TQsSSLProtocols versions) {
  return Ext<TTLSSupportedVersionsExtension>([&](auto& e) { e.Versions = versions; });
}
TBytes SignatureAlgorithms() { return ExtensionBytes(*TTLSSignatureAlgorithmsExtension::CreateDefault()); }
TBytes Ems() { return Ext<TTLSExtendedMasterSecretExtension>(); }
TBytes PskModes() { return Ext<TTLSPskKeyExchangeModesExtension>(); }
TBytes ServerName() {
  return Ext<TTLSServerNameExtension>([](auto& e) { e.ServerNames = {"localhost"}; });
}
// A pre_shared_key with one identity nobody issued.
TBytes Psk() {
  // identities: one 4-byte identity and its age; binders: one of 32 bytes.
  TBytes e = {0x00, 0x29, 0x00, 0x2F, 0x00, 0x0A, 0x00, 0x04, 1, 2, 3, 4, 0, 0, 0, 0, 0x00, 0x21, 0x20};
  e.resize(e.size() + 32, 0x11);
  return e;
}

// An extension from its code and raw body.
TBytes RawExtension(std::uint16_t code, const TBytes& body) {
  return tlsrig::Concat({static_cast<Byte>(code >> 8), static_cast<Byte>(code), static_cast<Byte>(body.size() >> 8),
                         static_cast<Byte>(body.size())},
                        body);
}
// signature_algorithms with exactly these scheme codes.
TBytes SchemeList(const std::vector<std::uint16_t>& codes) {
  TBytes list = {static_cast<Byte>((codes.size() * 2) >> 8), static_cast<Byte>(codes.size() * 2)};
  for (std::uint16_t c : codes) list.insert(list.end(), {static_cast<Byte>(c >> 8), static_cast<Byte>(c)});
  return RawExtension(13, list);
}
TBytes Schemes(std::initializer_list<std::uint16_t> codes) { return SchemeList(codes); }
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
TBytes PointFormats() { return RawExtension(11, {1, 0}); }

struct Hello {
  Byte Minor = 3;  // legacy version 3.Minor
  std::vector<TQsSSLCipherAlgorithm> Suites;
  std::vector<TBytes> Extensions;
  TBytes SessionId;
  TBytes Compression = {0};  // the compression methods offered
};

// A handshake message of type with body, in one plaintext record.
TBytes Record(Byte contentType, const TBytes& fragment) {
  // Built at full size at once (GCC 12 misreads growing a short vector).
  const TBytes header = {contentType, 3, 1, static_cast<Byte>(fragment.size() >> 8),
                        static_cast<Byte>(fragment.size())};
  return tlsrig::Concat(header, fragment);
}
TBytes Message(Byte type, const TBytes& body) {
  return tlsrig::Concat({type, static_cast<Byte>(body.size() >> 16), static_cast<Byte>(body.size() >> 8),
                         static_cast<Byte>(body.size())},
                        body);
}

// The body of a ClientHello message.
TBytes HelloBody(const Hello& h) {
  TBytes body = {3, h.Minor};
  TBytes random(32);
  QsRNG::OSRandomBytes(random.data(), random.size());
  body.insert(body.end(), random.begin(), random.end());
  body.push_back(static_cast<Byte>(h.SessionId.size()));
  body.insert(body.end(), h.SessionId.begin(), h.SessionId.end());
  const std::size_t suites = h.Suites.size() * 2;
  body.push_back(static_cast<Byte>(suites >> 8));
  body.push_back(static_cast<Byte>(suites));
  for (TQsSSLCipherAlgorithm s : h.Suites) {
    const std::uint16_t code = TCipherSuites::GetInfo(s).Code;
    body.push_back(static_cast<Byte>(code >> 8));
    body.push_back(static_cast<Byte>(code));
  }
  body.push_back(static_cast<Byte>(h.Compression.size()));
  body.insert(body.end(), h.Compression.begin(), h.Compression.end());
  TBytes extensions;
  for (const TBytes& e : h.Extensions) extensions.insert(extensions.end(), e.begin(), e.end());
  body.push_back(static_cast<Byte>(extensions.size() >> 8));
  body.push_back(static_cast<Byte>(extensions.size()));
  body.insert(body.end(), extensions.begin(), extensions.end());
  return body;
}

TBytes ClientHello(const Hello& h) { return Record(22, Message(1, HelloBody(h))); }

// ---------------------------------------------------------------- the server under script

// A server controller reading the scripted records, one per read, and
// keeping what it sends; once the script ends the transport is closed.
struct ScriptedServer {
  explicit ScriptedServer(TQsCertificate* certificate) : Server(certificate) {
    Server.Options.TrustRemoteCertificate = true;
    Controller = std::make_unique<TSecureController>(Server.Options, CreateServerHandshakeLayer);
    Controller->OnSend = [this](const TBytes& buffer, int offset, int count) {
      Sent.insert(Sent.end(), buffer.begin() + offset, buffer.begin() + offset + count);
    };
    Controller->OnReceive = [this](TBytes& buffer, int offset, int count) {
      if (Script.empty()) return 0;
      TBytes& next = Script.front();
      const int n = std::min<int>(count, static_cast<int>(next.size()));
      std::copy(next.begin(), next.begin() + n, buffer.begin() + offset);
      next.erase(next.begin(), next.begin() + n);
      if (next.empty()) Script.pop_front();
      return n;
    };
  }
  // Runs the handshake over the script; the error that ended it.
  const EQsError Run() {
    try {
      Controller->Start();
    } catch (const EQsError& e) {
      return e;
    }
    return EQsError(seSuccess);
  }
  // The alert descriptions sent in plaintext.
  std::vector<int> Alerts() const {
    std::vector<int> out;
    for (const auto& r : tlsrig::SplitRecords(Sent))
      if (r.Type == 21 && r.BodyLength() == 2) out.push_back(r.Bytes[6]);
    return out;
  }
  // The types of the plaintext handshake messages sent, and whether a
  // change_cipher_spec followed.
  std::vector<int> HandshakeTypes(bool* changeCipherSpec = nullptr) const {
    std::vector<int> types;
    TBytes stream;
    for (const auto& r : tlsrig::SplitRecords(Sent)) {
      if (r.Type == 20) {
        if (changeCipherSpec) *changeCipherSpec = true;
        break;
      }
      if (r.Type == 22) stream.insert(stream.end(), r.Bytes.begin() + 5, r.Bytes.end());
    }
    for (std::size_t i = 0; i + 4 <= stream.size(); i += 4 + (stream[i + 1] << 16 | stream[i + 2] << 8 | stream[i + 3]))
      types.push_back(stream[i]);
    return types;
  }
  // The body of the first ServerHello.
  TBytes ServerHello() const {
    const auto records = tlsrig::SplitRecords(Sent);
    if (records.empty() || records[0].Type != 22 || records[0].Bytes[5] != 2) return {};
    return TBytes(records[0].Bytes.begin() + 9, records[0].Bytes.end());
  }

  srvtest::ServerOptions Server;
  std::unique_ptr<TSecureController> Controller;
  std::deque<TBytes> Script;
  TBytes Sent;
};

class ServerScript : public ::testing::Test {
 protected:
  void SetUp() override {
    TLSRIG_REQUIRE_PKI(*PKI());
    Certificate = srvtest::LoadCertificate("rsa", true);
  }
  std::unique_ptr<TQsCertificate> Certificate;
};

TBytes Tls13Hello(std::vector<TBytes> extensions) {
  Hello h;
  h.Suites = {caAES_128_GCM_SHA256};
  h.SessionId.assign(32, 7);
  h.Extensions = std::move(extensions);
  return ClientHello(h);
}

// ---------------------------------------------------------------- refused hellos

struct RefusedCase {
  const char* Name;
  std::function<std::vector<TBytes>()> Script;
  std::function<void(TQsSecurityOptions&)> Configure;
  TQsErrorCode Error;
  std::vector<int> Alerts;  // the descriptions sent
  bool HelloSent = false;   // a ServerHello (or HelloRetryRequest) went out first
};

// server_name with one host name of these bytes.
TBytes ServerNameOf(const std::string& name) {
  const std::size_t n = name.size();
  TBytes body = {static_cast<Byte>((n + 3) >> 8), static_cast<Byte>(n + 3), 0, static_cast<Byte>(n >> 8),
                 static_cast<Byte>(n)};
  body.insert(body.end(), name.begin(), name.end());
  return RawExtension(0, body);
}
TBytes Tls12EcdheHello(std::vector<TBytes> extensions) {
  return ClientHello({3, {caECDHE_RSA_AES_128_GCM_SHA256}, std::move(extensions), {}});
}
TBytes RecordSizeLimit(int limit) {
  return Ext<TTLSRecordSizeLimitExtension>([limit](auto& e) { e.SetRecordSizeLimit(limit); });
}
// A TLS 1.3 hello with a key_share of no entries (a HelloRetryRequest for
// x25519 follows) or of x25519, and the given further extensions.
TBytes RetryHello(bool share, std::vector<TBytes> more) {
  std::vector<TBytes> extensions = {Versions({spTls13}), Groups({kex_x25519}),
                                    share ? Share(kex_x25519) : RawExtension(0x0033, {0, 0}), SignatureAlgorithms()};
  extensions.insert(extensions.end(), more.begin(), more.end());
  return Tls13Hello(extensions);
}

const RefusedCase RefusedCases[] = {
    {"NoCommonSuite",
     [] { return std::vector<TBytes>{ClientHello({3, {caRSA_AES_256_CBC_SHA}, {Ems()}, {}})}; },
     [](TQsSecurityOptions& o) { o.CipherSuites = {caRSA_AES_128_GCM_SHA256}; }, seVerifyEncAlgFailed, {40}},
    // Enabled or not, the anonymous suites are never served: there would
    // be no ServerKeyExchange for them.
    {"OnlyAnonymousSuites",
     [] { return std::vector<TBytes>{ClientHello({3, {caAnon_AES_128_CBC_SHA, caAnon_AES_256_CBC_SHA256}, {}, {}})}; },
     nullptr, seVerifyEncAlgFailed, {40}},
    // The only share is secp224r1, which is not enabled: a
    // HelloRetryRequest for x25519, then the same again.
    {"SecondHelloWithoutAcceptableShare",
     [] {
       const TBytes hello = Tls13Hello({Versions({spTls13}), Groups({kex_secp224r1, kex_x25519}),
                                        Share(kex_secp224r1), SignatureAlgorithms()});
       return std::vector<TBytes>{hello, hello};
     },
     nullptr, seVerifyKeyExAlgFailed, {47}, true},
    // RFC 8446 4.1.2: the second hello repeats the first but for the
    // extensions the retry is about.
    {"RecordSizeLimitChangedAfterRetry",
     [] { return std::vector<TBytes>{RetryHello(false, {RecordSizeLimit(1000)}), RetryHello(true, {RecordSizeLimit(2000)})}; },
     nullptr, seWrongExtensionData, {47}, true},
    {"RecordSizeLimitDroppedAfterRetry",
     [] { return std::vector<TBytes>{RetryHello(false, {RecordSizeLimit(1000)}), RetryHello(true, {})}; }, nullptr,
     seWrongExtensionData, {47}, true},
    {"RecordSizeLimitAddedAfterRetry",
     [] { return std::vector<TBytes>{RetryHello(false, {}), RetryHello(true, {RecordSizeLimit(1000)})}; }, nullptr,
     seWrongExtensionData, {47}, true},
    // RFC 8446 7.4.2: an all-zero X25519 secret is refused before anything
    // is answered.
    {"AllZeroX25519Share",
     [] {
       TBytes share = {0, 0x24, 0, 0x1d, 0, 0x20};
       share.resize(share.size() + 32, 0);
       return std::vector<TBytes>{
           Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), RawExtension(0x0033, share), SignatureAlgorithms()})};
     },
     nullptr, seIllegalKeyShareParameters, {47}},
    // RFC 6066 3: a host name in ASCII without a trailing dot.
    {"ServerNameWithNul", [] { return std::vector<TBytes>{Tls12EcdheHello({ServerNameOf(std::string("a\0b", 3)), Ems()})}; },
     nullptr, seWrongExtensionData, {112}},
    {"ServerNameWithControlByte",
     [] { return std::vector<TBytes>{Tls12EcdheHello({ServerNameOf("local\x01host"), Ems()})}; }, nullptr,
     seWrongExtensionData, {112}},
    {"ServerNameWithDelete", [] { return std::vector<TBytes>{Tls12EcdheHello({ServerNameOf("localhost\x7f"), Ems()})}; },
     nullptr, seWrongExtensionData, {112}},
    {"ServerNameWithTrailingDot",
     [] { return std::vector<TBytes>{Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519),
                                                 SignatureAlgorithms(), ServerNameOf("localhost.")})}; },
     nullptr, seWrongExtensionData, {112}},
    {"ServerNameOf256Bytes",
     [] { return std::vector<TBytes>{Tls12EcdheHello({ServerNameOf(std::string(256, 'a')), Ems()})}; }, nullptr,
     seWrongExtensionData, {112}},
    // RFC 8422 5.1.2: point formats without the uncompressed one, from a
    // client that lists curves.
    {"PointFormatsWithoutUncompressed",
     [] { return std::vector<TBytes>{Tls12EcdheHello({Groups({kex_x25519}), RawExtension(11, {1, 1}), Ems()})}; },
     nullptr, seWrongExtensionData, {47}},
    {"EmptyPointFormats",
     [] { return std::vector<TBytes>{Tls12EcdheHello({Groups({kex_secp256r1}), RawExtension(11, {0}), Ems()})}; },
     nullptr, seWrongExtensionData, {47}},
    // An SSL 2.0 hello (RFC 6176, RFC 8446 D.5): refused from its first
    // bytes, not waited on for the length its version bytes would give.
    {"Sslv2Hello",
     [] {
       TBytes hello = {0x80, 0x2e, 0x01, 0x03, 0x01, 0x00, 0x15, 0x00, 0x00, 0x00, 0x10};
       hello.insert(hello.end(), {0x00, 0x00, 0x2f, 0x00, 0x00, 0x35, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x05, 0x00,
                                  0x00, 0x04, 0x00, 0x00, 0xff, 0x00, 0x00, 0x33});
       hello.resize(hello.size() + 16, 0x5a);  // the challenge
       return std::vector<TBytes>{hello};
     },
     nullptr, seUnknownMessageType, {10}},
    {"Tls13PskWithoutSignatureAlgorithms",
     [] {
       return std::vector<TBytes>{
           Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519), PskModes(), Psk()})};
     },
     nullptr, seMissingExtension, {109}},
    {"PskNotLast",
     [] {
       return std::vector<TBytes>{Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519),
                                              SignatureAlgorithms(), PskModes(), Psk(), ServerName()})};
     },
     nullptr, seInvalidMessage, {47}},
    // No version in common (RFC 5246 E.1): protocol_version, the error
    // with its own text.
    {"Tls11ClientWith12And13Enabled",
     [] { return std::vector<TBytes>{ClientHello({2, {caRSA_AES_128_CBC_SHA}, {}, {}})}; },
     [](TQsSecurityOptions& o) { o.Protocols = TQsSSLProtocols{spTls12, spTls13}; }, seNotAgreeOnProtocol, {70}},
    // The application's own check fails: the client hears internal_error,
    // the error stays the callback's.
    {"CheckClientHelloCallbackFails", [] { return std::vector<TBytes>{Tls12EcdheHello({Groups({kex_x25519}), Ems()})}; },
     [](TQsSecurityOptions& o) { o.OnCheckClientHello = [](TObject*, bool&) { throw EQsError(seInvalidOperation); }; },
     seInvalidOperation, {80}},
    {"TruncatedHello", [] { return std::vector<TBytes>{Record(22, Message(1, {3, 3, 1, 2}))}; }, nullptr,
     seInvalidMessage, {50}},
    // RFC 8422 5.1: only a curve the client listed; here it listed only a
    // finite-field group and offered no other key exchange.
    {"EcdheCurveNotListed",
     [] {
       return std::vector<TBytes>{
           ClientHello({3, {caECDHE_RSA_AES_128_GCM_SHA256}, {Groups({kex_ffDHE2048}), SignatureAlgorithms(), Ems()}, {}})};
     },
     nullptr, seVerifyEncAlgFailed, {40}},
    {"EmptySignatureAlgorithms",
     [] {
       return std::vector<TBytes>{
           ClientHello({3, {caECDHE_RSA_AES_128_GCM_SHA256}, {Groups({kex_x25519}), RawExtension(13, {0, 0}), Ems()}, {}})};
     },
     nullptr, seInvalidMessage, {50}},
    {"OddLengthSignatureAlgorithms",
     [] {
       return std::vector<TBytes>{ClientHello(
           {3, {caECDHE_RSA_AES_128_GCM_SHA256}, {Groups({kex_x25519}), RawExtension(13, {0, 3, 4, 1, 5}), Ems()}, {}})};
     },
     nullptr, seInvalidMessage, {50}},
    {"MalformedServerName",
     [] {
       return std::vector<TBytes>{ClientHello(
           {3, {caECDHE_RSA_AES_128_GCM_SHA256}, {RawExtension(0, {0, 6, 0, 0, 9, 'a', 'b', 'c'}), Ems()}, {}})};
     },
     nullptr, seInvalidMessage, {50}},
    {"EmptyServerName",
     [] {
       return std::vector<TBytes>{
           ClientHello({3, {caECDHE_RSA_AES_128_GCM_SHA256}, {RawExtension(0, {0, 3, 0, 0, 0}), Ems()}, {}})};
     },
     nullptr, seInvalidMessage, {50}},
    // RFC 8446 4.2.3: an rsaEncryption key signs TLS 1.3 with
    // rsa_pss_rsae_* only.
    {"Tls13OnlyPkcs1Schemes",
     [] {
       return std::vector<TBytes>{Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519), Schemes({0x0401, 0x0501})})};
     },
     nullptr, seCannotSignData, {40}},
    {"Tls13OnlyPssPssSchemesForAnRsaeKey",
     [] {
       return std::vector<TBytes>{Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519), Schemes({0x0809, 0x080A})})};
     },
     nullptr, seCannotSignData, {40}},
    // RFC 8446 4.1.1: no group in common.
    {"Tls13NoCommonGroup",
     [] {
       return std::vector<TBytes>{Tls13Hello({Versions({spTls13}), Groups({kex_secp224r1}), Share(kex_secp224r1), SignatureAlgorithms()})};
     },
     nullptr, seVerifyKeyExAlgFailed, {40}},
};

class ServerRefuses : public ServerScript, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ServerRefuses, WithTheAlert) {
  const RefusedCase& c = GetParam();
  ScriptedServer server(Certificate.get());
  if (c.Configure) c.Configure(server.Server.Options);
  for (TBytes& r : c.Script()) server.Script.push_back(r);
  const EQsError error = server.Run();
  EXPECT_EQ(error.ErrorCode, c.Error) << error.what();
  EXPECT_EQ(server.Alerts(), c.Alerts);
  EXPECT_EQ(!server.ServerHello().empty(), c.HelloSent);
  if (c.Error == seNotAgreeOnProtocol) {
    EXPECT_STREQ(error.what(), "The client and server could not agree on the protocol version to use");
  }
  if (std::string(c.Name) == "SecondHelloWithoutAcceptableShare") {
    // The first answer was a HelloRetryRequest naming x25519.
    const TBytes hello = server.ServerHello();
    ASSERT_GE(hello.size(), 34u);
    EXPECT_EQ(hello[2], 0xCF);
    EXPECT_EQ(hello[33], 0x9C);
    const TBytes keyShare = {0x00, 0x33, 0x00, 0x02, 0x00, 0x1D};
    EXPECT_NE(std::search(hello.begin(), hello.end(), keyShare.begin(), keyShare.end()), hello.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Script, ServerRefuses, ::testing::ValuesIn(RefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------- every hello read to an answer

// Whatever a ClientHello holds, the client gets an answer: a ServerHello
// with the null method or the alert for what is wrong, never a silent
// close. Compression lists (RFC 5246 7.4.1.2: methods this end does not
// know are ignored beside null, which every hello must offer; RFC 8446
// 4.1.2: a TLS 1.3 hello offers exactly null), hellos cut short in every
// field, length fields that run past what follows them, and records above
// 2^14 octets (what tlsfuzzer's test-invalid-client-hello-w-record-overflow
// sends).
struct AnswerCase {
  const char* Name;
  std::function<std::vector<TBytes>()> Script;
  int Alert;  // the one alert sent; -1: a ServerHello with the null method
  TQsErrorCode Error;
};

// Body offsets of these hellos: version 0, random 2, session id length 34,
// session id 35 (32 octets), suites length 67, suite 69, compression count
// 71, methods 72; then the extensions' length and the extensions.
Hello Tls12HelloOffering(TBytes methods) {
  Hello h;
  h.Suites = {caECDHE_RSA_AES_128_GCM_SHA256};
  h.SessionId.assign(32, 9);
  h.Extensions = {Groups({kex_x25519}), SignatureAlgorithms(), Ems()};
  h.Compression = std::move(methods);
  return h;
}
Hello Tls13HelloOffering(TBytes methods) {
  Hello h;
  h.Suites = {caAES_128_GCM_SHA256};
  h.SessionId.assign(32, 7);
  h.Extensions = {Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519), SignatureAlgorithms()};
  h.Compression = std::move(methods);
  return h;
}
std::vector<TBytes> Alone(const Hello& h) { return {ClientHello(h)}; }
// The hello's body cut to its first length octets, as one whole message.
std::vector<TBytes> Cut(const Hello& h, std::size_t length) {
  TBytes body = HelloBody(h);
  body.resize(length);
  return {Record(22, Message(1, body))};
}
// The hello's body with octets written over it from offset (from the end
// when offset is negative).
std::vector<TBytes> Patched(const Hello& h, std::ptrdiff_t offset, std::initializer_list<Byte> octets) {
  TBytes body = HelloBody(h);
  if (offset < 0) offset += static_cast<std::ptrdiff_t>(body.size());
  std::copy(octets.begin(), octets.end(), body.begin() + offset);
  return {Record(22, Message(1, body))};
}
// The extensions' length of Tls12HelloOffering({0}) changed by delta.
std::vector<TBytes> ExtensionsLengthOff(int delta) {
  TBytes body = HelloBody(Tls12HelloOffering({0}));
  const int length = (body[73] << 8 | body[74]) + delta;
  body[73] = static_cast<Byte>(length >> 8);
  body[74] = static_cast<Byte>(length);
  return {Record(22, Message(1, body))};
}
// A TLS 1.2 hello whose handshake message is exactly size octets, by a
// padding extension, in one record.
TBytes HelloOfSize(std::size_t size) {
  Hello h = Tls12HelloOffering({0});
  const std::size_t base = 4 + HelloBody(h).size() + 4;  // message header, body, padding's own header
  const std::size_t padding = size - base;
  h.Extensions.push_back(RawExtension(0x0015, TBytes(padding, 0)));
  return Record(22, Message(1, HelloBody(h)));
}
// 255 methods: every one but null, then null.
TBytes AllMethods() {
  TBytes methods;
  for (int m = 1; m < 255; ++m) methods.push_back(static_cast<Byte>(m));
  methods.push_back(0);
  return methods;
}

const AnswerCase AnswerCases[] = {
    // Unknown methods beside null: null is chosen.
    {"Tls12NullThen40", [] { return Alone(Tls12HelloOffering({0, 0x40})); }, -1, seSuccess},
    {"Tls12Method40ThenNull", [] { return Alone(Tls12HelloOffering({0x40, 0})); }, -1, seSuccess},
    {"Tls12NullThen5", [] { return Alone(Tls12HelloOffering({0, 5})); }, -1, seSuccess},
    {"Tls12MethodFFThenNull", [] { return Alone(Tls12HelloOffering({0xFF, 0})); }, -1, seSuccess},
    {"Tls12NullAndDeflate", [] { return Alone(Tls12HelloOffering({0, 1})); }, -1, seSuccess},
    {"Tls12DeflateAndNull", [] { return Alone(Tls12HelloOffering({1, 0})); }, -1, seSuccess},
    {"Tls12All255Methods", [] { return Alone(Tls12HelloOffering(AllMethods())); }, -1, seSuccess},
    {"Tls13OnlyNull", [] { return Alone(Tls13HelloOffering({0})); }, -1, seSuccess},
    // TLS 1.3: exactly null, else illegal_parameter.
    {"Tls13NullAndDeflate", [] { return Alone(Tls13HelloOffering({0, 1})); }, 47, seVerifyCompressAlgFailed},
    {"Tls13DeflateAndNull", [] { return Alone(Tls13HelloOffering({1, 0})); }, 47, seVerifyCompressAlgFailed},
    {"Tls13NullThen40", [] { return Alone(Tls13HelloOffering({0, 0x40})); }, 47, seVerifyCompressAlgFailed},
    {"Tls13NullTwice", [] { return Alone(Tls13HelloOffering({0, 0})); }, 47, seVerifyCompressAlgFailed},
    {"Tls13OnlyDeflate", [] { return Alone(Tls13HelloOffering({1})); }, 47, seVerifyCompressAlgFailed},
    {"Tls13Only40", [] { return Alone(Tls13HelloOffering({0x40})); }, 47, seVerifyCompressAlgFailed},
    // No null at all, or no method.
    {"Tls12OnlyDeflate", [] { return Alone(Tls12HelloOffering({1})); }, 50, seVerifyCompressAlgFailed},
    {"Tls12Only40", [] { return Alone(Tls12HelloOffering({0x40})); }, 50, seVerifyCompressAlgFailed},
    {"Tls12ThreeMethodsWithoutNull", [] { return Alone(Tls12HelloOffering({1, 2, 3})); }, 50, seVerifyCompressAlgFailed},
    {"Tls12NoMethod", [] { return Alone(Tls12HelloOffering({})); }, 50, seInvalidMessage},
    // Cut short in each field.
    {"EmptyBody", [] { return Cut(Tls12HelloOffering({0}), 0); }, 50, seInvalidMessage},
    {"CutInVersion", [] { return Cut(Tls12HelloOffering({0}), 1); }, 50, seInvalidMessage},
    {"CutAfterVersion", [] { return Cut(Tls12HelloOffering({0}), 2); }, 50, seInvalidMessage},
    {"CutInRandom", [] { return Cut(Tls12HelloOffering({0}), 20); }, 50, seInvalidMessage},
    {"CutAfterRandom", [] { return Cut(Tls12HelloOffering({0}), 34); }, 50, seInvalidMessage},
    {"CutInSessionId", [] { return Cut(Tls12HelloOffering({0}), 50); }, 50, seInvalidMessage},
    {"CutInSuitesLength", [] { return Cut(Tls12HelloOffering({0}), 68); }, 50, seInvalidMessage},
    {"CutInSuites", [] { return Cut(Tls12HelloOffering({0}), 70); }, 50, seInvalidMessage},
    {"CutBeforeCompression", [] { return Cut(Tls12HelloOffering({0}), 71); }, 50, seInvalidMessage},
    {"CutInCompression", [] { return Cut(Tls12HelloOffering({0, 0x40}), 73); }, 50, seInvalidMessage},
    {"CutInExtensionsLength", [] { return Cut(Tls12HelloOffering({0}), 74); }, 50, seInvalidMessage},
    {"CutInLastExtension", [] { return Cut(Tls12HelloOffering({0}), HelloBody(Tls12HelloOffering({0})).size() - 1); },
     50, seInvalidMessage},
    // Length fields that run past what follows them.
    {"SessionIdOf33", [] { return Patched(Tls12HelloOffering({0}), 34, {33}); }, 50, seInvalidMessage},
    {"SuitesPastTheEnd", [] { return Patched(Tls12HelloOffering({0}), 67, {0xFF, 0xFF}); }, 50, seInvalidMessage},
    {"SuitesOfOddLength", [] { return Patched(Tls12HelloOffering({0}), 67, {0, 3}); }, 50, seInvalidMessage},
    {"CompressionPastTheEnd", [] { return Patched(Tls12HelloOffering({0}), 71, {0xFF}); }, 50, seInvalidMessage},
    {"CompressionOneTooLong", [] { return Patched(Tls12HelloOffering({0}), 71, {2}); }, 50, seInvalidMessage},
    {"ExtensionsOneTooLong", [] { return ExtensionsLengthOff(1); }, 50, seInvalidMessage},
    {"ExtensionsOneTooShort", [] { return ExtensionsLengthOff(-1); }, 50, seInvalidMessage},
    {"LastExtensionPastTheEnd", [] { return Patched(Tls12HelloOffering({0}), -2, {0xFF}); }, 50, seInvalidMessage},
    // A message one octet shorter than its record: the hello does not end
    // its record.
    {"MessageShorterThanItsRecord",
     [] {
       const TBytes body = HelloBody(Tls12HelloOffering({0}));
       TBytes message = Message(1, body);
       message[3] = static_cast<Byte>(message[3] - 1);
       return std::vector<TBytes>{Record(22, message)};
     },
     10, seUnexpectedPacketType},
    // Records above 2^14 octets of plaintext (RFC 5246 6.2.1), and one of
    // exactly 2^14.
    {"RecordOf2To14", [] { return std::vector<TBytes>{HelloOfSize(16384)}; }, -1, seSuccess},
    {"RecordOf2To14Plus1", [] { return std::vector<TBytes>{HelloOfSize(16385)}; }, 22, seInvalidMessageLength},
    {"RecordOf2To14Plus4096", [] { return std::vector<TBytes>{HelloOfSize(16384 + 4096)}; }, 22, seInvalidMessageLength},
    // Refused from its header: nothing of the body is waited for.
    {"RecordHeaderOf65535",
     [] {
       TBytes record = ClientHello(Tls12HelloOffering({0}));
       record[3] = 0xFF;
       record[4] = 0xFF;
       return std::vector<TBytes>{record};
     },
     22, seInvalidMessageLength},
};

class ServerAnswers : public ServerScript, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ServerAnswers, EveryHello) {
  const AnswerCase& c = GetParam();
  ScriptedServer server(Certificate.get());
  for (TBytes& r : c.Script()) server.Script.push_back(r);
  const EQsError error = server.Run();
  const TBytes hello = server.ServerHello();
  if (c.Alert < 0) {
    EXPECT_EQ(error.ErrorCode, seConnectionClosed) << error.what();  // waits for the client's next flight
    EXPECT_TRUE(server.Alerts().empty());
    ASSERT_GE(hello.size(), 38u);
    EXPECT_EQ(hello[34 + 1 + hello[34] + 2], 0) << "the compression method chosen";
  } else {
    EXPECT_EQ(error.ErrorCode, c.Error) << error.what();
    EXPECT_EQ(server.Alerts(), std::vector<int>{c.Alert});
    EXPECT_TRUE(hello.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Script, ServerAnswers, ::testing::ValuesIn(AnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- accepted hellos

TEST_F(ServerScript, SuiteIsTheClientsFirstAcceptableOne) {
  ScriptedServer server(Certificate.get());
  server.Server.Options.CipherSuites = {caECDHE_RSA_AES_128_GCM_SHA256, caRSA_AES_128_GCM_SHA256};
  server.Script.push_back(ClientHello({3,
                                       {caRSA_AES_256_GCM_SHA384, caRSA_AES_128_GCM_SHA256,
                                        caECDHE_RSA_AES_128_GCM_SHA256},
                                       {Groups({kex_x25519}), SignatureAlgorithms(), Ems()},
                                       {}}));
  EXPECT_EQ(server.Run().ErrorCode, seConnectionClosed);  // waits for the client's next flight
  const TBytes hello = server.ServerHello();
  ASSERT_GE(hello.size(), 38u);
  const int idLength = hello[34];
  EXPECT_EQ(hello[35 + idLength] << 8 | hello[36 + idLength], 0x009C);  // TLS_RSA_WITH_AES_128_GCM_SHA256
  EXPECT_EQ(server.HandshakeTypes(), (std::vector<int>{2, 11, 14}));     // no ServerKeyExchange for RSA
}

// A ClientHello may be cut into records of any size, and one over 16 KiB
// has to be: the server answers it as if it had come in one record.
struct SpanningCase {
  const char* Name;
  bool Tls13;
  std::size_t RecordSize;
  std::size_t Padding;  // the length of a padding extension; 0: none
};

TEST_F(ServerScript, HelloSpanningRecordsIsAnswered) {
  const SpanningCase cases[] = {
      {"TLS 1.2 hello in 20-byte records", false, 20, 0},
      {"TLS 1.3 hello in 20-byte records", true, 20, 0},
      {"TLS 1.2 hello over 16 KiB", false, 16384, 17000},
      {"TLS 1.3 hello over 16 KiB", true, 16384, 17000},
      {"TLS 1.3 hello over 16 KiB in 1000-byte records", true, 1000, 17000},
  };
  for (const SpanningCase& c : cases) {
    std::vector<TBytes> extensions = {Groups({kex_x25519}), SignatureAlgorithms(), Ems()};
    if (c.Tls13) {
      extensions.push_back(Versions({spTls13}));
      extensions.push_back(Share(kex_x25519));
    }
    if (c.Padding > 0) {
      TBytes padding = {0x00, 0x15, static_cast<Byte>(c.Padding >> 8), static_cast<Byte>(c.Padding)};
      padding.resize(4 + c.Padding, 0);
      extensions.push_back(padding);
    }
    Hello h;
    h.Suites = {c.Tls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256};
    h.SessionId.assign(32, 7);
    h.Extensions = extensions;
    const TBytes record = ClientHello(h);
    const TBytes message(record.begin() + 5, record.end());
    ScriptedServer server(Certificate.get());
    for (std::size_t i = 0; i < message.size(); i += c.RecordSize)
      server.Script.push_back(
          Record(22, TBytes(message.begin() + i, message.begin() + std::min(message.size(), i + c.RecordSize))));
    EXPECT_EQ(server.Run().ErrorCode, seConnectionClosed) << c.Name;  // waits for the client's next flight
    EXPECT_TRUE(server.Alerts().empty()) << c.Name;
    const TBytes hello = server.ServerHello();
    ASSERT_GE(hello.size(), 38u) << c.Name;
    const int idLength = hello[34];
    EXPECT_EQ(hello[35 + idLength] << 8 | hello[36 + idLength], c.Tls13 ? 0x1301 : 0xC02F) << c.Name;
  }
}

// TLS 1.2 negotiation by the hello: without extensions the server picks
// the curve (and signs with SHA-1); a curve the client did not list is not
// used, another offered key exchange is; ec_point_formats is answered; the
// ServerKeyExchange is signed with a scheme the client offered.
struct NegotiationCase {
  const char* Name;
  std::vector<TQsSSLCipherAlgorithm> Suites;
  std::vector<TBytes> Extensions;
  std::uint16_t Suite;
  int Curve;  // the named curve of an ECDHE ServerKeyExchange; -1: DHE
  std::uint16_t Scheme;
  bool PointFormats;  // ec_point_formats in the ServerHello
};

// The extension codes of a ServerHello body.
std::vector<int> ExtensionCodes(const TBytes& hello) {
  std::vector<int> codes;
  std::size_t at = 34;
  at += 1 + hello[at];
  at += 3;
  if (at + 2 > hello.size()) return codes;
  const std::size_t end = at + 2 + (hello[at] << 8 | hello[at + 1]);
  for (at += 2; at + 4 <= end; at += 4 + (hello[at + 2] << 8 | hello[at + 3])) codes.push_back(hello[at] << 8 | hello[at + 1]);
  return codes;
}

// The body of the first plaintext handshake message of type.
TBytes SentMessage(const TBytes& sent, Byte type) {
  TBytes stream;
  for (const auto& r : tlsrig::SplitRecords(sent))
    if (r.Type == 22) stream.insert(stream.end(), r.Bytes.begin() + 5, r.Bytes.end());
  for (std::size_t i = 0; i + 4 <= stream.size();) {
    const std::size_t length = stream[i + 1] << 16 | stream[i + 2] << 8 | stream[i + 3];
    if (stream[i] == type) return TBytes(stream.begin() + i + 4, stream.begin() + i + 4 + length);
    i += 4 + length;
  }
  return {};
}

TEST_F(ServerScript, Tls12NegotiationFollowsTheHello) {
  const NegotiationCase cases[] = {
      {"no extensions", {caECDHE_RSA_AES_128_GCM_SHA256, caDHE_RSA_AES_128_GCM_SHA256}, {}, 0xC02F, 23, 0x0201, false},
      {"curve not listed, DHE offered",
       {caECDHE_RSA_AES_128_GCM_SHA256, caDHE_RSA_AES_128_GCM_SHA256},
       {Groups({kex_secp224r1}), SignatureAlgorithms(), Ems()},
       0x009E, -1, 0x0401, false},
      {"listed curve, point formats, one scheme",
       {caECDHE_RSA_AES_128_GCM_SHA256},
       {Groups({kex_secp384r1, kex_x25519}), PointFormats(), Schemes({0x0403, 0x0501}), Ems()},
       0xC02F, 24, 0x0501, true},
      {"only SHA-1 offered", {caECDHE_RSA_AES_128_GCM_SHA256}, {Groups({kex_x25519}), Schemes({0x0201}), Ems()}, 0xC02F, 29,
       0x0201, false},
      // The list is read whole, each scheme once.
      {"an ECDSA scheme twenty times before rsa_pkcs1_sha256", {caECDHE_RSA_AES_128_GCM_SHA256},
       {Groups({kex_x25519}), SchemeList(std::vector<std::uint16_t>(20, 0x0403) + std::vector<std::uint16_t>{0x0401}),
        Ems()},
       0xC02F, 29, 0x0401, false},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(Certificate.get());
    server.Server.Options.Protocols = TQsSSLProtocols{spTls12};
    server.Script.push_back(ClientHello({3, c.Suites, c.Extensions, {}}));
    EXPECT_EQ(server.Run().ErrorCode, seConnectionClosed);  // waits for the client's next flight
    EXPECT_TRUE(server.Alerts().empty());
    const TBytes hello = server.ServerHello();
    ASSERT_GE(hello.size(), 38u);
    const int idLength = hello[34];
    EXPECT_EQ(hello[35 + idLength] << 8 | hello[36 + idLength], c.Suite);
    const std::vector<int> codes = ExtensionCodes(hello);
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 11) != codes.end(), c.PointFormats);
    const TBytes exchange = SentMessage(server.Sent, 12);
    ASSERT_GT(exchange.size(), 4u);
    std::size_t at = 0;
    if (c.Curve >= 0) {
      EXPECT_EQ(exchange[0], 3);
      EXPECT_EQ(exchange[1] << 8 | exchange[2], c.Curve);
      at = 4 + exchange[3];
    } else {
      for (int i = 0; i < 3; ++i) at += 2 + (exchange[at] << 8 | exchange[at + 1]);  // p, g, Ys
    }
    ASSERT_GT(exchange.size(), at + 2);
    EXPECT_EQ(exchange[at] << 8 | exchange[at + 1], c.Scheme);
  }
}

// The group of the key_share extension of a ServerHello body; -1: none.
int AnsweredGroup(const TBytes& hello) {
  std::size_t at = 34;
  at += 1 + hello[at];
  at += 3;
  if (at + 2 > hello.size()) return -1;
  const std::size_t end = at + 2 + (hello[at] << 8 | hello[at + 1]);
  for (at += 2; at + 4 <= end && at + 4 <= hello.size(); at += 4 + (hello[at + 2] << 8 | hello[at + 3]))
    if ((hello[at] << 8 | hello[at + 1]) == 0x0033 && at + 6 <= hello.size()) return hello[at + 4] << 8 | hello[at + 5];
  return -1;
}

bool IsHelloRetryRequest(const TBytes& hello) {
  return hello.size() >= 34 && std::equal(std::begin(HelloRetryRequestRandom), std::end(HelloRetryRequestRandom),
                                          hello.begin() + 2);
}

TBytes Shares(std::initializer_list<TQsKExNamedGroupType> groups) {
  return Ext<TTLSKeyShareExtension>([&](auto& e) {
    for (auto g : groups) e.Add(g);
  });
}

// TLS 1.3 groups (RFC 8446 4.2.7, 4.2.8): of the enabled groups only those
// TLS 1.3 defines are chosen, from the shares first, then from the listed
// groups for a HelloRetryRequest; a share of a group the client does not
// list is illegal_parameter.
struct GroupCase {
  const char* Name;
  std::initializer_list<TQsKExNamedGroupType> Listed;
  std::initializer_list<TQsKExNamedGroupType> Shared;
  int Alert;  // the alert sent; -1: answered
  bool Retry;  // answered with a HelloRetryRequest
  int Group;   // the group of the answer's key_share
};

TEST_F(ServerScript, Tls13GroupsAreThoseTls13Defines) {
  const GroupCase cases[] = {
      {"secp256k1 share, x25519 listed after it", {kex_secp256k1, kex_x25519}, {kex_secp256k1}, -1, true, 0x001d},
      {"sect283r1 share first, then x25519", {kex_sect283r1, kex_x25519}, {kex_sect283r1, kex_x25519}, -1, false, 0x001d},
      {"secp256k1 only", {kex_secp256k1}, {kex_secp256k1}, 40, false, -1},
      {"binary curves only", {kex_sect571r1, kex_sect283k1, kex_sect409r1}, {kex_sect571r1}, 40, false, -1},
      {"secp384r1", {kex_secp384r1}, {kex_secp384r1}, -1, false, 0x0018},
      {"secp521r1 after secp256k1", {kex_secp256k1, kex_secp521r1}, {kex_secp256k1, kex_secp521r1}, -1, false, 0x0019},
      {"ffdhe2048", {kex_ffDHE2048}, {kex_ffDHE2048}, -1, false, 0x0100},
      {"share outside supported_groups", {kex_secp256r1}, {kex_x25519}, 47, false, -1},
      {"second share outside supported_groups", {kex_x25519}, {kex_x25519, kex_secp256r1}, 47, false, -1},
      {"no share, secp256k1 listed first", {kex_secp256k1, kex_secp256r1}, {}, -1, true, 0x0017},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(Certificate.get());
    server.Script.push_back(Tls13Hello({Versions({spTls13}), Ext<TTLSSupportedGroupsExtension>([&](auto& e) {
                                          for (auto g : c.Listed) e.AddGroup(g);
                                        }),
                                        Shares(c.Shared), SignatureAlgorithms()}));
    const EQsError error = server.Run();
    if (c.Alert >= 0) {
      EXPECT_EQ(server.Alerts(), std::vector<int>{c.Alert}) << error.what();
      continue;
    }
    EXPECT_TRUE(server.Alerts().empty()) << error.what();
    const TBytes hello = server.ServerHello();
    ASSERT_GE(hello.size(), 38u);
    EXPECT_EQ(IsHelloRetryRequest(hello), c.Retry);
    EXPECT_EQ(AnsweredGroup(hello), c.Group);
  }
}

// A server's first handshake has an overall limit (HandshakeTimeoutMs): a
// client that trickles its hello a byte at a time, each well inside the
// read time-out, is cut off with seTimeoutSession once the limit has
// passed; without a limit the same hello is answered in the end; and the
// limit ends with the handshake, so a client that sends its data later is
// read as usual.
TEST_F(ServerScript, FirstHandshakeHasAnOverallLimit) {
  const struct {
    const char* Name;
    bool Trickle;  // the hello a byte at a time; otherwise our own client
    int LimitMs;
    TQsErrorCode Error;  // of the server's Start
  } cases[] = {
      {"a trickled hello, limited", true, 300, seTimeoutSession},
      {"a trickled hello, no limit", true, 0, seConnectionClosed},  // answered, then the client goes
      // A limit that a handshake under the sanitizers on a loaded machine
      // keeps well within; the data comes after it.
      {"a prompt handshake, data after the limit", false, 3000, seSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    nettest::Fd serverSocket(fds[0]), clientSocket(fds[1]);
    srvtest::ServerOptions server(Certificate.get());
    server.Options.HandshakeTimeoutMs = c.LimitMs;
    auto controller = std::make_unique<TSecureController>(server.Options, CreateServerHandshakeLayer);
    tlsrig::AttachToSocket(*controller, serverSocket.Get(), 5000);
    TTLSHelloExtensions clientHello, serverHello;
    TQsSecurityOptions clientOptions;
    std::unique_ptr<TSecureController> ownClient;
    std::thread client;
    if (c.Trickle) {
      const TBytes hello = Tls12EcdheHello({Groups({kex_x25519}), SignatureAlgorithms(), Ems()});
      const int fd = clientSocket.Get();
      client = std::thread([hello, fd] {
        for (Byte b : hello) {
          if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        shutdown(fd, SHUT_WR);  // the hello is out: nothing more comes
      });
    } else {
      clientHello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
      clientOptions.ConnectionEnd = ceClient;
      clientOptions.Protocols = TQsSSLProtocols{spTls13};
      clientOptions.CipherSuites = {caAES_128_GCM_SHA256};
      clientOptions.ClientHelloExtensions = &clientHello;
      clientOptions.ServerHelloExtensions = &serverHello;
      clientOptions.TrustRemoteCertificate = true;
      ownClient = std::make_unique<TSecureController>(clientOptions, CreateClientHandshakeLayer);
      tlsrig::AttachToSocket(*ownClient, clientSocket.Get(), 5000);
      TSecureController* own = ownClient.get();
      client = std::thread([own, limit = c.LimitMs] {
        try {
          own->Start();
          std::this_thread::sleep_for(std::chrono::milliseconds(limit + 500));
          tlsrig::SendText(*own, "late data\n");
        } catch (const EQsError& e) {
          ADD_FAILURE() << "client: " << e.what();
        }
      });
    }
    TQsErrorCode error = seSuccess;
    std::string line;
    try {
      controller->Start();
      line = tlsrig::ReadLine(*controller);
    } catch (const EQsError& e) {
      error = e.ErrorCode;
    }
    controller->Close();
    shutdown(serverSocket.Get(), SHUT_RDWR);  // a trickler still writing stops
    client.join();
    EXPECT_EQ(error, c.Error);
    EXPECT_TRUE(controller->IsClosed());
    if (c.Error == seSuccess) {
      EXPECT_EQ(line, "late data\n");
    }
  }
}

// A second hello after a HelloRetryRequest that repeats the first's
// record_size_limit is answered with the ServerHello.
// Records that carry nothing are taken only a few in a row, at every
// version: after the hello, a client that floods warning alerts (a
// user_canceled; TLS 1.3 takes no other warning) is refused at the fifth
// with unexpected_message, one that floods TLS 1.3's compatibility
// change_cipher_spec at the 33rd; an empty record does not start the
// warnings' count again, and a record with content starts both again.
// Under TLS 1.3 the alert goes out under the handshake keys: one
// protected record of an alert's size.
TEST_F(ServerScript, RecordsCarryingNothingAreTakenAFewInARow) {
  const TBytes userCanceled = Record(21, {1, 90});
  const TBytes changeCipherSpec = Record(20, {1});
  const TBytes tls12Hello = Tls12EcdheHello({Groups({kex_x25519}), SignatureAlgorithms(), Ems()});
  const auto tls1Hello = [](Byte minor) {
    return ClientHello({minor, {caECDHE_RSA_AES_128_CBC_SHA}, {Groups({kex_x25519}), PointFormats()}, {}});
  };
  const TBytes tls13Hello =
      Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Shares({kex_x25519}), SignatureAlgorithms()});
  const auto times = [](const TBytes& record, int count) { return std::vector<TBytes>(count, record); };
  const auto then = [](std::vector<TBytes> a, const std::vector<TBytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* Name;
    TBytes Hello;
    std::vector<TBytes> Before;  // sent after the hello, before the flood
    TBytes Flood;                // then sent 1,000 times
    int Consumed;                // records of the flood read, the refused one included
    const char* Message;
    bool Tls13;
  } cases[] = {
      {"TLS 1.0, user_canceled", tls1Hello(1), {}, userCanceled, 5, "5 warning alerts", false},
      {"TLS 1.1, user_canceled", tls1Hello(2), {}, userCanceled, 5, "5 warning alerts", false},
      {"TLS 1.2, user_canceled", tls12Hello, {}, userCanceled, 5, "5 warning alerts", false},
      {"TLS 1.2, no_renegotiation", tls12Hello, {}, Record(21, {1, 100}), 5, "5 warning alerts", false},
      {"TLS 1.3, user_canceled", tls13Hello, {}, userCanceled, 5, "5 warning alerts", true},
      {"TLS 1.3, change_cipher_spec", tls13Hello, {}, changeCipherSpec, 33, "33 empty records", true},
      {"TLS 1.3, four warnings, then change_cipher_spec", tls13Hello, times(userCanceled, 4), changeCipherSpec, 33,
       "33 empty records", true},
      {"TLS 1.3, 32 change_cipher_spec, then warnings", tls13Hello, times(changeCipherSpec, 32), userCanceled, 5,
       "5 warning alerts", true},
      {"TLS 1.3, four warnings and 32 change_cipher_spec, then warnings", tls13Hello,
       then(times(userCanceled, 4), times(changeCipherSpec, 32)), userCanceled, 1, "5 warning alerts", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(Certificate.get());
    server.Script.push_back(c.Hello);
    for (const TBytes& r : c.Before) server.Script.push_back(r);
    constexpr int flood = 1000;
    for (int i = 0; i < flood; ++i) server.Script.push_back(c.Flood);
    const EQsError error = server.Run();
    EXPECT_EQ(error.ErrorCode, seUnexpectedPacketType) << error.what();
    EXPECT_EQ(std::string(error.what()), std::string("Protocol error: unexpected packet type: ") + c.Message + " in a row");
    EXPECT_EQ(flood - static_cast<int>(server.Script.size()), c.Consumed);
    const auto sent = tlsrig::SplitRecords(server.Sent);
    ASSERT_FALSE(sent.empty());
    EXPECT_FALSE(server.ServerHello().empty());  // the hello itself was answered
    if (c.Tls13) {
      EXPECT_TRUE(server.Alerts().empty());
      EXPECT_EQ(sent.back().Type, 23);
      EXPECT_EQ(sent.back().BodyLength(), 2 + 1 + 16);  // alert, content type, tag
    } else {
      EXPECT_EQ(server.Alerts(), std::vector<int>{10});  // unexpected_message
      EXPECT_EQ(sent.back().Type, 21);
    }
  }
  // A record with content starts the count again: four warnings, a
  // fragment of the client's next message, four more warnings, and the
  // server still waits for the rest of the message.
  ScriptedServer server(Certificate.get());
  server.Script.push_back(tls12Hello);
  for (const TBytes& r : times(userCanceled, 4)) server.Script.push_back(r);
  server.Script.push_back(Record(22, {16, 0}));  // the start of a ClientKeyExchange header
  for (const TBytes& r : times(userCanceled, 4)) server.Script.push_back(r);
  const EQsError error = server.Run();
  EXPECT_EQ(error.ErrorCode, seConnectionClosed) << error.what();
  EXPECT_TRUE(server.Alerts().empty());
}

// The count of warning alerts taken in a row is OpenSSL's: after a TLS 1.2
// hello, k warning alerts (user_canceled); openssl s_server and this server
// both answer unexpected_message when k reaches five, and below that send
// no alert and wait for more.
TEST_F(ServerScript, WarningAlertsInARowCountAsOpenSSLCountsThem) {
  const TBytes hello = Tls12EcdheHello({Groups({kex_x25519}), SignatureAlgorithms(), Ems()});
  // In records of version 3.3: once TLS 1.2 is chosen OpenSSL takes no other.
  const TBytes warning = {21, 3, 3, 0, 2, 1, 90};
  const std::vector<int> counts = {3, 4, 5, 6};
  // -rev: no standard input to wait on between connections.
  tlsrig::TPeerServer openssl(tlsrig::OpenSslServerArgs(*PKI(), "rsa", {}, static_cast<int>(counts.size()), true),
                              "ACCEPT", PKI()->Path("alerts-server.out"), false);
  ASSERT_EQ(openssl.Error, "");
  // The alert descriptions a server sent in clear.
  const auto alertsIn = [](const TBytes& sent) {
    std::vector<int> out;
    for (const auto& r : tlsrig::SplitRecords(sent))
      if (r.Type == 21 && r.BodyLength() == 2) out.push_back(r.Bytes[6]);
    return out;
  };
  for (const int k : counts) {
    SCOPED_TRACE(k);
    TBytes script = hello;
    for (int i = 0; i < k; ++i) script = tlsrig::Concat(script, warning);
    // openssl s_server: everything at once (so it never closes with bytes
    // unread, which would reset the connection), then all it sends until
    // it closes, or until three quiet seconds.
    nettest::Fd socket = nettest::ConnectTo(openssl.Port);
    ASSERT_NE(socket.Get(), -1);
    ASSERT_EQ(send(socket.Get(), script.data(), script.size(), MSG_NOSIGNAL), static_cast<ssize_t>(script.size()));
    TBytes theirs;
    for (Byte buffer[4096];;) {
      pollfd p{socket.Get(), POLLIN, 0};
      if (poll(&p, 1, 3000) != 1) break;
      const ssize_t n = recv(socket.Get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      theirs.insert(theirs.end(), buffer, buffer + n);
    }
    ScriptedServer ours(Certificate.get());
    ours.Script.push_back(script);
    ours.Run();
    const std::vector<int> expected = k >= 5 ? std::vector<int>{10} : std::vector<int>{};
    EXPECT_EQ(alertsIn(theirs), expected) << openssl.Log();
    EXPECT_EQ(ours.Alerts(), expected);
  }
}

TEST_F(ServerScript, SecondHelloWithTheSameRecordSizeLimitIsAnswered) {
  ScriptedServer server(Certificate.get());
  server.Script.push_back(RetryHello(false, {RecordSizeLimit(1000)}));
  server.Script.push_back(RetryHello(true, {RecordSizeLimit(1000)}));
  EXPECT_EQ(server.Run().ErrorCode, seConnectionClosed);  // waits for the client's Finished
  EXPECT_TRUE(server.Alerts().empty());
  EXPECT_EQ(server.Controller->GetRecordLayer().MaxFragmentLength, 999);
}

// TLS 1.3 signs with an RSA-PSS scheme the client lists, however far into
// its signature_algorithms list and behind however many repeats.
TEST_F(ServerScript, Tls13SchemeListsAreReadWhole) {
  const std::vector<std::uint16_t> lists[] = {
      std::vector<std::uint16_t>(20, 0x0201) + std::vector<std::uint16_t>{0x0804},
      std::vector<std::uint16_t>(300, 0x0401) + std::vector<std::uint16_t>{0x0203, 0x0805},
      std::vector<std::uint16_t>(1000, 0x1234) + std::vector<std::uint16_t>{0x0806},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    ScriptedServer server(Certificate.get());
    server.Script.push_back(Tls13Hello({Versions({spTls13}), Groups({kex_x25519}), Share(kex_x25519), SchemeList(list)}));
    EXPECT_EQ(server.Run().ErrorCode, seConnectionClosed);  // waits for the client's Finished
    EXPECT_TRUE(server.Alerts().empty());
    EXPECT_EQ(AnsweredGroup(server.ServerHello()), 0x001d);
  }
}

// RFC 8701 3.1: a GREASE extension is ignored whatever its body holds,
// under TLS 1.2 and TLS 1.3 alike.
TEST_F(ServerScript, GreaseExtensionsWithABodyAreIgnored) {
  const struct {
    const char* Name;
    bool Tls13;
    TBytes Grease;
  } cases[] = {
      {"TLS 1.3, empty body first", true, RawExtension(0x0a0a, {})},
      {"TLS 1.3, two-byte body", true, RawExtension(0x1a1a, {0, 0})},
      {"TLS 1.3, 100-byte body", true, RawExtension(0xeaea, TBytes(100, 0x42))},
      {"TLS 1.2, one-byte body", false, RawExtension(0x3a3a, {0})},
      {"TLS 1.2, list-like body", false, RawExtension(0xfafa, {0, 4, 4, 3, 8, 4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(Certificate.get());
    std::vector<TBytes> extensions = {c.Grease, Groups({kex_x25519}), SignatureAlgorithms(), Ems()};
    if (c.Tls13) {
      extensions.push_back(Versions({spTls13}));
      extensions.push_back(Share(kex_x25519));
    }
    Hello h;
    h.Suites = {c.Tls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256};
    h.Extensions = extensions;
    server.Script.push_back(ClientHello(h));
    EXPECT_EQ(server.Run().ErrorCode, seConnectionClosed);  // waits for the client's next flight
    EXPECT_TRUE(server.Alerts().empty());
    const TBytes hello = server.ServerHello();
    ASSERT_GE(hello.size(), 38u);
    const int idLength = hello[34];
    EXPECT_EQ(hello[35 + idLength] << 8 | hello[36 + idLength], c.Tls13 ? 0x1301 : 0xC02F);
  }
}

// RFC 8446 4.1.3: a server able to do more ends its random with "DOWNGRD"
// and 1 when it settles for TLS 1.2, and 0 for TLS 1.1 and below.
struct DowngradeCase {
  Byte Minor;
  TQsSSLProtocols Enabled;
  int Sentinel;  // -1: none
};

TEST_F(ServerScript, DowngradeSentinel) {
  const DowngradeCase cases[] = {
      {3, TQsSSLProtocols{spTls12, spTls13}, 1},
      {2, TQsSSLProtocols{spTls11, spTls12}, 0},
      {2, TQsSSLProtocols{spTls11, spTls13}, 0},
      {3, TQsSSLProtocols{spTls12}, -1},
  };
  for (const DowngradeCase& c : cases) {
    ScriptedServer server(Certificate.get());
    server.Server.Options.Protocols = c.Enabled;
    server.Script.push_back(ClientHello({c.Minor, {caRSA_AES_128_CBC_SHA}, {Ems()}, {}}));
    server.Run();
    const TBytes hello = server.ServerHello();
    ASSERT_GE(hello.size(), 34u);
    const std::string tail(hello.begin() + 26, hello.begin() + 33);
    if (c.Sentinel < 0) {
      EXPECT_NE(tail, "DOWNGRD");
    } else {
      EXPECT_EQ(tail, "DOWNGRD");
      EXPECT_EQ(hello[33], c.Sentinel);
    }
  }
}

// A ticket is honoured only together with the extended master secret: the
// same ticket resumes with the extension and leads to a full handshake
// without it.
TEST_F(ServerScript, TicketWithoutExtendedMasterSecretGivesFullHandshake) {
  TBytes ticket;
  {
    srvtest::ServerOptions options(Certificate.get());
    options.Options.Protocols = TQsSSLProtocols{spTls12};
    TRecordLayer record(options.Options, CreateServerHandshakeLayer);
    TQsSSLSessionInfo session;
    session.Protocol = spTls12;
    session.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
    session.ExtendedMasterSecret = true;
    session.SetMasterSecret(TBytes(48, 0x5A));
    ticket = record.GetHandshakeLayer().GetProtocolService().SealSessionTicket(session)->Ticket;
  }
  for (const bool ems : {true, false}) {
    ScriptedServer server(Certificate.get());
    server.Server.Options.NewSessionTicketCount = 1;
    std::vector<TBytes> extensions = {Groups({kex_x25519}), SignatureAlgorithms(),
                                      Ext<TTLSSessionTicketExtension>([&](auto& e) { e.Ticket = ticket; })};
    if (ems) extensions.push_back(Ems());
    server.Script.push_back(ClientHello({3, {caECDHE_RSA_AES_128_GCM_SHA256}, extensions, TBytes(32, 9)}));
    server.Run();
    bool changeCipherSpec = false;
    const std::vector<int> types = server.HandshakeTypes(&changeCipherSpec);
    if (ems) {
      EXPECT_EQ(types, (std::vector<int>{2, 4})) << "ServerHello, NewSessionTicket";
      EXPECT_TRUE(changeCipherSpec);
    } else {
      EXPECT_EQ(types, (std::vector<int>{2, 11, 12, 14})) << "a full handshake";
      EXPECT_FALSE(changeCipherSpec);
    }
  }
}

// ---------------------------------------------------------------- the client's certificate must be proven

// Below TLS 1.3, after a non-empty Certificate the client's
// change_cipher_spec may not skip CertificateVerify; a CertificateVerify
// without a certificate is out of place too.
TEST_F(ServerScript, ClientCertificateNeedsCertificateVerify) {
  const TBytes der = Certificate->GetRawData();
  TBytes list = {static_cast<Byte>((der.size() + 3) >> 16), static_cast<Byte>((der.size() + 3) >> 8),
                 static_cast<Byte>(der.size() + 3), static_cast<Byte>(der.size() >> 16),
                 static_cast<Byte>(der.size() >> 8), static_cast<Byte>(der.size())};
  list.insert(list.end(), der.begin(), der.end());
  TBytes keyExchange = {0x01, 0x00};
  keyExchange.resize(2 + 256, 0x42);
  TBytes verify = {0x04, 0x01, 0x01, 0x00};
  verify.resize(4 + 256, 0x17);
  struct Case {
    const char* Name;
    std::vector<TBytes> Flight;
    TQsErrorCode Error;
    int Alert;
  };
  const Case cases[] = {
      {"CertificateThenChangeCipherSpec",
       {Record(22, Message(11, list)), Record(22, Message(16, keyExchange)), Record(20, {1})},
       seUnexpectedPacketType, 10},
      {"EmptyCertificateThenCertificateVerify",
       {Record(22, Message(11, {0, 0, 0})), Record(22, Message(16, keyExchange)), Record(22, Message(15, verify))},
       seUnexpectedPacketType, 10},
      // With the certificate, CertificateVerify is taken and checked.
      {"CertificateWithBadCertificateVerify",
       {Record(22, Message(11, list)), Record(22, Message(16, keyExchange)), Record(22, Message(15, verify))},
       seHashVerificationNotCorrespond, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server(Certificate.get());
    server.Server.Options.RequestClientCertificate = true;
    server.Script.push_back(ClientHello({3, {caRSA_AES_128_GCM_SHA256}, {SignatureAlgorithms(), Ems()}, {}}));
    for (const TBytes& r : c.Flight) server.Script.push_back(r);
    EXPECT_EQ(server.Run().ErrorCode, c.Error);
    EXPECT_EQ(server.Alerts(), std::vector<int>{c.Alert});
  }
}

// ---------------------------------------------------------------- a server layer put into a state

// Exposes the state a test puts the server into.
class TServerProbe : public TServerHandshakeLayer {
 public:
  using TServerHandshakeLayer::TServerHandshakeLayer;
  void Enter(TQsSSLProtocol protocol, TQsSSLCipherAlgorithm suite, TQsHandshakeType state) {
    SelectProtocol(protocol);
    SessionInfo->CipherAlgorithm = suite;
    State = state;
  }
  void SetPeer(std::unique_ptr<TQsCertificate> peer) { PeerCertificate = std::move(peer); }
  void SetFinishedSent() { FinishedSent = true; }
  void AddLocal(TQsCertificate* certificate) { LocalCertificates.push_back(certificate); }
  void SetDH(const TBigInteger& x) {
    DHPrime = TBigInteger::CreateCopy(GetFFDHEPrime(ffDHE2048));
    DHPrivate = TBigInteger::CreateCopy(x);
  }
  const TBytes& PreMaster() const { return PreMasterSecret; }
};

struct ProbeRig {
  explicit ProbeRig(TQsCertificate* certificate) : Server(certificate) {
    Record = std::make_unique<TRecordLayer>(Server.Options, [](TRecordLayer& r, TQsSecurityOptions& o) {
      return std::unique_ptr<THandshakeLayer>(std::make_unique<TServerProbe>(r, o));
    });
    Probe = dynamic_cast<TServerProbe*>(&Record->GetHandshakeLayer());
  }
  // Processes one client message; the error it ended with, seSuccess when
  // none.
  TQsErrorCode Process(Byte type, const TBytes& body) {
    const TBytes bytes = Message(type, body);
    THandshakeMessage message(bytes, 0);
    try {
      Probe->ProcessMessage(message);
    } catch (const EQsError& e) {
      return e.ErrorCode;
    }
    return seSuccess;
  }
  bool NothingSent() {
    TQsReadResult out;
    return !Record->OutputReader().TryRead(out) || !out.Buffer || out.Buffer->Length() == 0;
  }
  srvtest::ServerOptions Server;
  std::unique_ptr<TRecordLayer> Record;
  TServerProbe* Probe = nullptr;
};

// TLS 1.3: Finished may follow the client's Certificate only when it was
// empty; a certificate needs its CertificateVerify first.
TEST_F(ServerScript, Tls13FinishedCannotSkipCertificateVerify) {
  struct Case {
    TQsHandshakeType State;
    bool Certificate;
    Byte Message;
    bool Refused;
  };
  const Case cases[] = {
      {htCertificate, true, 20, true},          // Finished right after a certificate
      {htCertificate, false, 15, true},         // CertificateVerify after an empty Certificate
      {htCertificate, false, 20, false},        // Finished after an empty Certificate
      {htCertificateVerify, true, 20, false},   // Finished after CertificateVerify
  };
  for (const Case& c : cases) {
    ProbeRig rig(Certificate.get());
    rig.Server.Options.RequestClientCertificate = true;
    rig.Probe->Enter(spTls13, caAES_128_GCM_SHA256, c.State);
    rig.Probe->SetFinishedSent();
    if (c.Certificate) rig.Probe->SetPeer(srvtest::LoadCertificate("client", false));
    const TQsErrorCode error = rig.Process(c.Message, TBytes(32, 0));
    if (c.Refused)
      EXPECT_EQ(error, seUnexpectedPacketType) << "state " << c.State << " message " << int(c.Message);
    else
      EXPECT_NE(error, seUnexpectedPacketType) << "state " << c.State << " message " << int(c.Message);
  }
}

TBytes Vector16(const TBytes& value) {
  return tlsrig::Concat({static_cast<Byte>(value.size() >> 8), static_cast<Byte>(value.size())}, value);
}

// RFC 5246 8.1.2: the DHE pre-master secret is Z without leading zero
// bytes. The client's exponent is searched until Z starts with a zero
// byte; the server must take the stripped Z.
TEST_F(ServerScript, DheSecretWithLeadingZeroIsStripped) {
  const TBigInteger& p = GetFFDHEPrime(ffDHE2048);
  const TBigInteger& g = GetFFDHEGenerator();
  TBytes xBytes(64);
  QsRNG::OSRandomBytes(xBytes.data(), xBytes.size());
  xBytes[0] = 0x55;
  const auto x = TBigInteger::CreateFromBytes(xBytes);
  const auto ys = g.ModPow(*x, p);
  TBytes z;
  std::unique_ptr<TBigInteger> yc;
  for (int tries = 0; tries < 20000; ++tries) {
    TBytes yBytes(8);
    QsRNG::OSRandomBytes(yBytes.data(), yBytes.size());
    yBytes[0] |= 0x40;
    const auto y = TBigInteger::CreateFromBytes(yBytes);
    z = ys->ModPow(*y, p)->GetBytesPadded(256);
    if (z[0] == 0) {
      yc = g.ModPow(*y, p);
      break;
    }
  }
  ASSERT_TRUE(yc) << "no Z with a leading zero byte found";
  ProbeRig rig(Certificate.get());
  rig.Probe->Enter(spTls12, caDHE_RSA_AES_128_GCM_SHA256, htClientHello);
  rig.Probe->SetDH(*x);
  ASSERT_EQ(rig.Process(16, Vector16(yc->GetBytesPadded(256))), seSuccess);
  const auto first = std::find_if(z.begin(), z.end(), [](Byte b) { return b != 0; });
  EXPECT_EQ(rig.Probe->PreMaster(), TBytes(first, z.end()));
  EXPECT_LT(rig.Probe->PreMaster().size(), 256u);
}

// Yc must lie in 2 .. p - 2.
TEST_F(ServerScript, DhePublicValueOutOfRange) {
  const TBigInteger& p = GetFFDHEPrime(ffDHE2048);
  const auto pMinusOne = p.SubtractInt(1);
  const auto pMinusTwo = p.SubtractInt(2);
  struct Case {
    TBytes Yc;
    TQsErrorCode Error;
  };
  const Case cases[] = {
      {TBytes{1}, seIllegalKeyShareParameters},
      {TBytes{0}, seIllegalKeyShareParameters},
      {pMinusOne->GetBytesPadded(256), seIllegalKeyShareParameters},
      {p.GetBytesPadded(256), seIllegalKeyShareParameters},
      {TBytes{2}, seSuccess},
      {pMinusTwo->GetBytesPadded(256), seSuccess},
  };
  for (const Case& c : cases) {
    ProbeRig rig(Certificate.get());
    rig.Probe->Enter(spTls12, caDHE_RSA_AES_128_GCM_SHA256, htClientHello);
    rig.Probe->SetDH(*TBigInteger::CreateFromInt(0x123456789));
    EXPECT_EQ(rig.Process(16, Vector16(c.Yc)), c.Error);
  }
}

// An RSA pre-master secret with the wrong version, or of the wrong length,
// is replaced by random bytes without an alert; the right one is taken.
TEST_F(ServerScript, RsaPreMasterSecretChecks) {
  struct Case {
    Byte Major, Minor;
    std::size_t Length;
    bool Taken;
  };
  const Case cases[] = {{3, 3, 48, true}, {3, 1, 48, false}, {3, 3, 47, false}, {2, 0, 48, false}};
  for (const Case& c : cases) {
    ProbeRig rig(Certificate.get());
    rig.Probe->Enter(spTls12, caRSA_AES_128_GCM_SHA256, htClientHello);
    rig.Probe->AddLocal(Certificate.get());
    TBytes preMaster(c.Length, 0x33);
    preMaster[0] = c.Major;
    preMaster[1] = c.Minor;
    const TBytes encrypted = Certificate->GetKey().Encrypt(preMaster, TQsPaddingMode::pmPKCS2);
    EXPECT_EQ(rig.Process(16, Vector16(encrypted)), seSuccess);
    EXPECT_TRUE(rig.NothingSent());
    EXPECT_EQ(rig.Probe->PreMaster().size(), 48u);
    EXPECT_EQ(rig.Probe->PreMaster() == preMaster, c.Taken);
  }
}

// Our server against the scripted client of the controller tests, in one
// process over a socket pair: an RSA key exchange completes, and one whose
// pre-master secret carries a wrong version draws no alert at the
// ClientKeyExchange but fails at the client's Finished.
TEST_F(ServerScript, RsaWrongVersionFailsAtFinished) {
  for (const int delta : {0, -1}) {
    SCOPED_TRACE(delta);
    srvtest::ServerOptions server(Certificate.get());
    server.Options.CipherSuites = {caRSA_AES_128_GCM_SHA256};
    TTLSHelloExtensions hello;
    hello.GetOrAdd<TTLSExtendedMasterSecretExtension>();
    hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    const srvtest::MiniClientRun run =
        srvtest::RunMiniClient(server.Options, spTls12, caRSA_AES_128_GCM_SHA256, hello,
                               [delta](minitls::TMiniClientHandshake& h) { h.PreMasterMinorDelta = delta; });
    if (delta == 0) {
      EXPECT_EQ(run.ServerResult, seSuccess);
      EXPECT_EQ(run.ClientResult, seSuccess);
      EXPECT_EQ(run.Line, "hello\n");
    } else {
      // The keys differ: the client's Finished record does not open.
      EXPECT_EQ(run.ServerResult, seCorruptMessage);
      EXPECT_EQ(run.ClientResult, seFailureAlert);
    }
  }
}

}  // namespace

}  // namespace qs_server_handshake_script_test
