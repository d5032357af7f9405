// The TLS 1.3 protocol service: HKDF and the whole key schedule checked
// step by step against openssl's HKDF and TLS13-KDF, the CertificateRequest,
// Certificate and CertificateVerify bodies (schemes by key and curve, their
// refusals, signatures checked by openssl dgst), Finished, tickets, PSK
// binders and the server's resumption check; and openssl s_server/s_client
// handshakes (three suites, RSA-PSS, P-256 and P-384 certificates, key
// updates, resumption; rsaEncryption and id-RSASSA-PSS keys) checked against
// what the service computes.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHash.h"
#include "crypto/QsRNG.h"
#include "keys/ASN1TestUtil.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsLayers.h"
#include "tls/QsRecordProtection.h"
#include "tls/QsTLS13HandshakeLayer.h"
#include "tls/CertificateFolderSuite.h"
#include "tls/HandshakeMessageTestUtil.h"
#include "tls/IdleHandshakeLayer.h"
#include "tls/TlsPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_tls13_handshake_layer_test {

namespace {

// An idle handshake layer that records the last alert it raised.
class TestHandshake : public tlsrig::TIdleHandshakeLayer {
 public:
  using TIdleHandshakeLayer::TIdleHandshakeLayer;
  // The description is stored before the base call because THandshakeLayer::RaiseAlert does not
  // return; an assignment after it would not be reached. Tests read LastAlert once the exception
  // has been caught.
  [[noreturn]] void RaiseAlert(TQsAlertDescription description, TQsErrorCode code) override {
    LastAlert = description;
    THandshakeLayer::RaiseAlert(description, code);
  }
  // The case tables use adCloseNotify as the expected value wherever no alert may be raised, for
  // successes as well as for the missing certificate.
  TQsAlertDescription LastAlert = adCloseNotify;  // close_notify: none sent
};

// The service with its secrets in reach of the tests.
class Tls13 : public TTls13HandshakeProtocol {
 public:
  using TTls13HandshakeProtocol::TTls13HandshakeProtocol;
  using TTls13HandshakeProtocol::BinderKey;
  using TTls13HandshakeProtocol::BinderFinishedKey;
  using TTls13HandshakeProtocol::ClientApplicationTrafficSecret;
  using TTls13HandshakeProtocol::ClientHandshakeTrafficSecret;
  using TTls13HandshakeProtocol::ClientTrafficSecret;
  using TTls13HandshakeProtocol::ComputeBinder;
  using TTls13HandshakeProtocol::CurrentSecret;
  using TTls13HandshakeProtocol::RequestContextReceived;
  using TTls13HandshakeProtocol::RequestContextSent;
  using TTls13HandshakeProtocol::ResumptionMasterSecret;
  using TTls13HandshakeProtocol::ServerApplicationTrafficSecret;
  using TTls13HandshakeProtocol::ServerHandshakeTrafficSecret;
  using TTls13HandshakeProtocol::ServerTrafficSecret;
};

// One end of a connection without a socket. Record owns the handshake layer and that layer owns
// the service, so Handshake and Service are plain pointers, valid as long as Record lives. Tests
// change Options after construction, for example ClientHelloExtensions, and the layers see it
// because they were given this very object; a Rig must therefore stay where it was built. Record
// is declared last so that it is destroyed before Options.
struct Rig {
  explicit Rig(TQsSSLConnectionEnd end, TQsSSLCipherAlgorithm suite = caAES_128_GCM_SHA256) {
    Options.Protocols = TQsSSLProtocols{spTls13};
    Options.ConnectionEnd = end;
    // The factory has to run inside the TRecordLayer constructor: it sets Handshake, which the
    // statements after this one dereference.
    Record = std::make_unique<TRecordLayer>(Options, [this](TRecordLayer& r, TQsSecurityOptions& o) {
      auto h = std::make_unique<TestHandshake>(r, o);
      Handshake = h.get();
      return h;
    });
    auto s = std::make_unique<Tls13>(*Handshake, end);
    Service = s.get();
    Handshake->SetProtocolService(std::move(s));
    // No hello negotiates a suite here, so it is put straight into the session. It settles the
    // hash of the key schedule: secrets are 48 bytes long for caAES_256_GCM_SHA384 and 32 for the
    // other two suites used.
    Handshake->GetSessionInfo().CipherAlgorithm = suite;
  }
  // Appends to what was added before, so hashes cover the concatenation: after "ClientHello and
  // ServerHello" and " up to the server Finished" the transcript hash equals that of the joined
  // text.
  void Transcript(const TBytes& bytes) { Service->AppendTranscript(bytes.data(), static_cast<int>(bytes.size())); }
  TQsSecurityOptions Options;
  TestHandshake* Handshake = nullptr;
  Tls13* Service = nullptr;
  std::unique_ptr<TRecordLayer> Record;
};

using hsmsg::BodyOf;
using hsmsg::ErrorOf;
using hsmsg::ReadMessage;

// Two lowercase digits per byte, high half first, so 0x0b becomes "0b". The lower case matters
// where the result is compared with a literal.
std::string Hex(const TBytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (Byte x : b) s += digits[x >> 4], s += digits[x & 15];
  return s;
}

// The characters alone, without a terminating zero, as TLS labels and transcript texts need them.
TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// Binary mode keeps bytes such as 0x0a unchanged. The stream closes on return, so an openssl
// command started afterwards reads the complete file.
void WriteFile(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Repeatable test bytes: Pattern(32, 9) starts 9, 22, 35. The step is odd, so values repeat only
// after 256 bytes, and two ends that call it with the same arguments hold the same secret.
TBytes Pattern(std::size_t n, Byte seed) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(seed + i * 13);
  return b;
}

// Every suite whose table row does not name SHA-384 is treated as a SHA-256 suite, which holds for
// the TLS 1.3 suites used in these tests.
THashClass HashOf(TQsSSLCipherAlgorithm suite) {
  return CipherFactory::GetHashClass(TCipherSuites::GetInfo(suite).Hash == haSHA2_384 ? haSHA2_384 : haSHA2_256);
}

// ---- openssl kdf

struct OpensslKdf {
  ASN1TestUtil::TScratch Dir;
  // The output of `openssl kdf` (hex with colons) as bytes; empty on failure.
  TBytes Run(const std::string& args) {
    std::string out = Dir.Capture("/usr/bin/openssl kdf " + args);
    std::string hex;
    for (char c : out)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    // Keeping just the hex digits drops the colons and the line end: "AB:CD" and a newline become
    // "ABCD", two bytes.
    return tlsrig::FromHex(hex);
  }
  // Told apart by digest size alone, so it fits just the two hashes used here; any size other than
  // 48 is reported as SHA256.
  static std::string Digest(THashClass hash) { return hash->DigestSize() == 48 ? "SHA384" : "SHA256"; }
  TBytes Extract(THashClass hash, const TBytes& salt, const TBytes& key) {
    // An empty salt leaves the option out. RFC 5869 then takes a salt of hash-length zeros, which
    // HMAC treats like an empty key, so this matches the first step of the schedule, where there
    // is no earlier secret.
    return Run("-keylen " + std::to_string(hash->DigestSize()) + " -kdfopt digest:" + Digest(hash) +
               " -kdfopt mode:EXTRACT_ONLY -kdfopt hexkey:" + Hex(key) +
               (salt.empty() ? std::string() : " -kdfopt hexsalt:" + Hex(salt)) + " HKDF");
  }
  // HKDF-Expand-Label through openssl's own TLS 1.3 label builder.
  TBytes ExpandLabel(THashClass hash, const TBytes& secret, const std::string& label, const TBytes& context,
                     int length) {
    // The prefix goes in as hex because it ends in a space, and the label is quoted because labels
    // such as "c hs traffic" contain spaces. openssl adds the length fields itself, so the
    // encoding of the label structure is checked independently of the service's own.
    return Run("-keylen " + std::to_string(length) + " -kdfopt digest:" + Digest(hash) +
               " -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:" + Hex(secret) + " -kdfopt hexprefix:" +
               Hex(Bytes("tls13 ")) + " -kdfopt label:'" + label + "'" +
               (context.empty() ? std::string() : " -kdfopt hexdata:" + Hex(context)) + " TLS13-KDF");
  }
};

// ===========================================================================
// HKDF

TEST(Tls13Hkdf, AgreesWithOpensslAndRfc5869) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  OpensslKdf kdf;
  // RFC 5869 test case 1, then longer outputs over both hashes.
  const TBytes ikm(22, 0x0b), salt = tlsrig::FromHex("000102030405060708090a0b0c"),
               info = tlsrig::FromHex("f0f1f2f3f4f5f6f7f8f9");
  // The salt comes before the key material. Both are byte strings, so swapped arguments would
  // compile and only the comparison with the published value would show it.
  const TBytes prk = TTls13HandshakeProtocol::HkdfExtract(&THash_SHA2_256::ClassInfo, salt, ikm);
  EXPECT_EQ(Hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  THMACDeriveKeyBytes rfc(&THash_SHA2_256::ClassInfo, prk, info);
  // 42 bytes need two SHA-256 blocks: 32 bytes of the first and 10 of the second, so the chaining
  // of blocks and the cut of the last one are both covered.
  EXPECT_EQ(Hex(rfc.GetBytes(42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  // The lengths lie around the block sizes: 31 and 32 at the end of a SHA-256 block, 48 at the end
  // of a SHA-384 block, and 1000 takes 32 blocks of SHA-256 or 21 of SHA-384, so the block counter
  // is tested well past 1.
  for (THashClass hash : {static_cast<THashClass>(&THash_SHA2_256::ClassInfo),
                          static_cast<THashClass>(&THash_SHA2_384::ClassInfo)})
    for (int length : {1, 31, 32, 48, 100, 1000}) {
      const TBytes key = Pattern(static_cast<std::size_t>(hash->DigestSize()), 7);
      const TBytes expected = kdf.Run("-keylen " + std::to_string(length) + " -kdfopt digest:" +
                                      OpensslKdf::Digest(hash) + " -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:" +
                                      Hex(key) + " -kdfopt hexinfo:" + Hex(info) + " HKDF");
      // Read in uneven pieces: the stream continues across calls.
      THMACDeriveKeyBytes stream(hash, key, info);
      // For length 1 this asks for 0 bytes, which must be accepted and must not advance the
      // stream. For length 100 it reads 33 and then 67, so with SHA-256 the second call starts one
      // byte into the second block.
      TBytes got = stream.GetBytes(length / 3);
      const TBytes rest = stream.GetBytes(length - length / 3);
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, expected) << hash->DigestSize() << " " << length;
    }
}

TEST(Tls13Hkdf, RefusesBadArgumentsAndOutputBeyond255Blocks) {
  const THashClass sha256 = &THash_SHA2_256::ClassInfo;
  // Without a hash or without a key there is nothing to expand, and the constructor refuses both;
  // ErrorOf returns the code of the error raised, or -1 when there was none.
  EXPECT_EQ(ErrorOf([&] { THMACDeriveKeyBytes(nullptr, TBytes(32, 1), TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { THMACDeriveKeyBytes(sha256, TBytes(), TBytes()); }), seInvalidInputArgs);
  THMACDeriveKeyBytes stream(sha256, TBytes(32, 1), TBytes());
  EXPECT_EQ(ErrorOf([&] { stream.GetBytes(-1); }), seInvalidInputArgs);
  // HKDF counts its blocks in one byte, so 255 * 32 = 8160 bytes is the most a SHA-256 stream can
  // give. The stream is the one that has just refused -1, which shows that a refused call takes no
  // output; the single byte asked for next is over the limit.
  EXPECT_EQ(stream.GetBytes(255 * 32).size(), 255u * 32u);
  EXPECT_EQ(ErrorOf([&] { stream.GetBytes(1); }), seInvalidInputArgs);
  // The context is written with a one-byte length, so 255 bytes is the longest that fits; 256 must
  // be refused rather than have its length wrap to 0.
  EXPECT_EQ(ErrorOf([&] {
              TTls13HandshakeProtocol::HkdfExpandLabel(sha256, TBytes(32, 1), "key", TBytes(256, 0), 16);
            }),
            seInvalidInputArgs);
}

// ===========================================================================
// The schedule, every step against openssl

TEST(Tls13Schedule, EveryStepAgreesWithOpensslTls13Kdf) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  OpensslKdf kdf;
  for (TQsSSLCipherAlgorithm suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384, caCHACHA20_POLY1305_SHA256}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    const THashClass hash = HashOf(suite);
    const int n = hash->DigestSize();
    Rig rig(ceClient, suite);
    Tls13& s = *rig.Service;
    // The hash of no bytes at all. "res binder" and "derived" take this digest as their context,
    // while "finished", "iv" and "traffic upd" take a context of length zero; mixing the two up
    // gives different secrets.
    const TBytes empty = hash->Create()->ComputeHash(TBytes());
    // The PSK is as long as the hash, like a resumption PSK. The shared secret stays at 32 bytes
    // for every suite, since a key exchange result does not depend on the hash.
    const TBytes psk = Pattern(static_cast<std::size_t>(n), 3), shared = Pattern(32, 9);

    s.DeriveEarlySecret(psk);
    const TBytes early = kdf.Extract(hash, TBytes(), psk);
    const TBytes binderKey = kdf.ExpandLabel(hash, early, "res binder", empty, n);
    EXPECT_EQ(s.BinderKey, binderKey);
    EXPECT_EQ(s.BinderFinishedKey, kdf.ExpandLabel(hash, binderKey, "finished", TBytes(), n));
    const TBytes derived1 = kdf.ExpandLabel(hash, early, "derived", empty, n);
    // CurrentSecret is left one step further than the early secret: it already holds the "derived"
    // value, which the next step uses as the salt of its extract.
    EXPECT_EQ(s.CurrentSecret, derived1);

    rig.Transcript(Bytes("ClientHello and ServerHello"));
    const TBytes helloHash = hash->Create()->ComputeHash(Bytes("ClientHello and ServerHello"));
    // The hellos must be in the transcript before this call, because both traffic secrets are
    // bound to the transcript hash at that moment; bytes appended later do not change them.
    s.DeriveHandshakeSecrets(shared);
    const TBytes handshake = kdf.Extract(hash, derived1, shared);
    EXPECT_EQ(s.ClientHandshakeTrafficSecret, kdf.ExpandLabel(hash, handshake, "c hs traffic", helloHash, n));
    EXPECT_EQ(s.ServerHandshakeTrafficSecret, kdf.ExpandLabel(hash, handshake, "s hs traffic", helloHash, n));
    // ClientTrafficSecret and ServerTrafficSecret are the ones in force and the source of record
    // keys. They start as the handshake secrets and are replaced when the application secrets are
    // derived.
    EXPECT_EQ(s.ClientTrafficSecret, s.ClientHandshakeTrafficSecret);
    EXPECT_EQ(s.ServerTrafficSecret, s.ServerHandshakeTrafficSecret);
    const TBytes derived2 = kdf.ExpandLabel(hash, handshake, "derived", empty, n);
    EXPECT_EQ(s.CurrentSecret, derived2);

    // Record keys of the handshake secrets: a client writes with its own.
    const TCipherSuiteInfo& row = TCipherSuites::GetInfo(suite);
    auto keys = s.CreateCipherSuite(row, cpBoth);
    EXPECT_EQ(keys->LocalIV, kdf.ExpandLabel(hash, s.ClientTrafficSecret, "iv", TBytes(), 12));
    EXPECT_EQ(keys->RemoteIV, kdf.ExpandLabel(hash, s.ServerTrafficSecret, "iv", TBytes(), 12));
    ASSERT_NE(keys->LocalCipher, nullptr);
    ASSERT_NE(keys->RemoteCipher, nullptr);
    // The TLS 1.3 suites are AEAD: the cipher authenticates the record itself, so no separate MAC
    // is made.
    EXPECT_EQ(keys->LocalMAC, nullptr);
    // One direction can be made alone, because the two directions change keys at different
    // moments, for instance at a KeyUpdate. The part not asked for stays null.
    auto writeOnly = s.CreateCipherSuite(row, cpLocal);
    EXPECT_NE(writeOnly->LocalCipher, nullptr);
    EXPECT_EQ(writeOnly->RemoteCipher, nullptr);

    rig.Transcript(Bytes(" up to the server Finished"));
    const TBytes serverFinishedHash = hash->Create()->ComputeHash(Bytes("ClientHello and ServerHello up to the server Finished"));
    s.DeriveApplicationSecrets();
    const TBytes master = kdf.Extract(hash, derived2, TBytes(static_cast<std::size_t>(n), 0));
    // Here CurrentSecret holds the master secret itself and not a "derived" value, because there
    // is no further extract; the resumption secret is still expanded from it. Its key input is a
    // run of n zeros, with the previous "derived" value as salt.
    EXPECT_EQ(s.CurrentSecret, master);
    const TBytes clientApp = kdf.ExpandLabel(hash, master, "c ap traffic", serverFinishedHash, n);
    const TBytes serverApp = kdf.ExpandLabel(hash, master, "s ap traffic", serverFinishedHash, n);
    EXPECT_EQ(s.ClientApplicationTrafficSecret, clientApp);
    EXPECT_EQ(s.ServerApplicationTrafficSecret, serverApp);
    EXPECT_EQ(s.ClientTrafficSecret, clientApp);

    rig.Transcript(Bytes(" and the client Finished"));
    const TBytes clientFinishedHash =
        hash->Create()->ComputeHash(Bytes("ClientHello and ServerHello up to the server Finished and the client Finished"));
    // Must follow the client Finished in the transcript: the resumption secret covers the whole
    // handshake, whereas the application secrets stopped at the server Finished.
    s.DeriveResumptionSecret();
    const TBytes resumption = kdf.ExpandLabel(hash, master, "res master", clientFinishedHash, n);
    EXPECT_EQ(s.ResumptionMasterSecret, resumption);
    // The master secret is dropped once nothing more is derived from it. The repeated call
    // therefore has no input left and must leave the stored resumption secret alone, or tickets
    // issued before and after it would not share one secret.
    EXPECT_TRUE(s.CurrentSecret.empty());
    // A second call (after post-handshake authentication) keeps it.
    s.DeriveResumptionSecret();
    EXPECT_EQ(s.ResumptionMasterSecret, resumption);
    // The ticket nonce is the context of the expansion, so several tickets of one connection each
    // get their own PSK from the same resumption secret.
    const TBytes nonce = {0, 0, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(TTls13HandshakeProtocol::ResumptionPsk(hash, resumption, nonce),
              kdf.ExpandLabel(hash, resumption, "resumption", nonce, n));

    // Each update expands the new secret from the old one with an empty context and touches one
    // direction. The checks read the client side through the secret in force and the server side
    // through its application secret.
    s.UpdateClientTrafficSecret();
    s.UpdateServerTrafficSecret();
    EXPECT_EQ(s.ClientTrafficSecret, kdf.ExpandLabel(hash, clientApp, "traffic upd", TBytes(), n));
    EXPECT_EQ(s.ServerApplicationTrafficSecret, kdf.ExpandLabel(hash, serverApp, "traffic upd", TBytes(), n));

    // Without a PSK: zeros, no binder key; the known RFC 8446 constants.
    s.DeriveEarlySecret(TBytes());
    // The service has been through a complete schedule by now, so this also shows that starting
    // over clears the binder key of the earlier PSK.
    EXPECT_TRUE(s.BinderKey.empty());
    EXPECT_EQ(s.CurrentSecret,
              kdf.ExpandLabel(hash, kdf.Extract(hash, TBytes(), TBytes(static_cast<std::size_t>(n), 0)), "derived",
                              empty, n));
    if (n == 32) {
      // Without a PSK this value depends on the hash alone and on nothing of the connection, so it
      // can be checked as a literal; the length test picks the SHA-256 suites.
      EXPECT_EQ(Hex(s.CurrentSecret), "6f2cff1269cdcfe8b6f36d5e1f6f04d775e2b218d78de32e7e4bff857618b673");
    }
    EXPECT_EQ(s.CreateHandshakeHash()->GetHashSize(), n);
  }
}

TEST(Tls13Schedule, RetryTranscriptAndSuitesThatAreNotAead) {
  Rig rig(ceClient);
  rig.Transcript(Bytes("first ClientHello"));
  // The hash of the first ClientHello has to be saved before HashRetryTranscript, which replaces
  // the transcript by a message built from it.
  rig.Service->SaveTranscriptHash();
  const TBytes helloHash = THash_SHA2_256().ComputeHash(Bytes("first ClientHello"));
  rig.Service->HashRetryTranscript();
  // The header of the synthetic message_hash message: type 254, then the three-byte length 32.
  // With the SHA-256 digest behind it the new transcript is 4 + 32 = 36 bytes.
  TBytes expected = {254, 0, 0, 32};
  expected.insert(expected.end(), helloHash.begin(), helloHash.end());
  ASSERT_EQ(rig.Service->GetTranscriptLength(), 36);
  EXPECT_EQ(TBytes(rig.Service->GetTranscript(), rig.Service->GetTranscript() + 36), expected);

  // A CBC suite has no TLS 1.3 record protection, so asking for its keys is an argument error and
  // not a null result.
  EXPECT_EQ(ErrorOf([&] { rig.Service->CreateCipherSuite(TCipherSuites::GetInfo(caRSA_AES_128_CBC_SHA), cpBoth); }),
            seInvalidInputArgs);
  EXPECT_EQ(rig.Service->GetProtocol(), spTls13);
}

// ===========================================================================
// Finished

TEST(Tls13Finished, BothEndsAgreeAndRefuseWrongData) {
  for (TQsSSLCipherAlgorithm suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}) {
    Rig client(ceClient, suite), server(ceServer, suite);
    // Both ends get the same steps in the same order. The secrets are derived between the two
    // pieces, so they cover "hellos" alone, while the Finished covers "hellos" and "server
    // flight".
    for (Rig* r : {&client, &server}) {
      r->Service->DeriveEarlySecret(TBytes());
      r->Transcript(Bytes("hellos"));
      r->Service->DeriveHandshakeSecrets(Pattern(32, 1));
      r->Transcript(Bytes("server flight"));
    }
    THandshakeMessage serverFinished;
    serverFinished.Init(htFinished);
    server.Service->WriteFinished(serverFinished);
    const TBytes verifyData = BodyOf(serverFinished);
    const int n = HashOf(suite)->DigestSize();
    ASSERT_EQ(static_cast<int>(verifyData.size()), n);
    // Writing the Finished uses up the handshake secret of the writer's own direction and clears
    // it. An empty handshake secret is also what makes a later Finished take the application
    // secret as its key, as shown further down.
    EXPECT_TRUE(server.Service->ServerHandshakeTrafficSecret.empty());

    // A short one is a decode_error, a changed byte a decrypt_error.
    EXPECT_EQ(ErrorOf([&] { client.Service->VerifyFinished(verifyData, 0, n - 1); }), seInvalidMessage);
    TBytes changed = verifyData;
    changed[5] ^= 1;
    EXPECT_EQ(ErrorOf([&] { client.Service->VerifyFinished(changed, 0, n); }), seHashVerificationNotCorrespond);
    // The accepted case runs on an end that has seen no refused Finished, so its result rests on
    // the inputs alone.
    Rig fresh(ceClient, suite);
    fresh.Service->DeriveEarlySecret(TBytes());
    fresh.Transcript(Bytes("hellos"));
    fresh.Service->DeriveHandshakeSecrets(Pattern(32, 1));
    fresh.Transcript(Bytes("server flight"));
    // Two unrelated bytes in front and an offset of 2 show that the offset is respected. With a
    // framed message the offset is 4, behind the handshake header.
    const TBytes framed = tlsrig::Concat({9, 9}, verifyData);
    EXPECT_EQ(ErrorOf([&] { fresh.Service->VerifyFinished(framed, 2, n); }), -1);
    EXPECT_TRUE(fresh.Service->ServerHandshakeTrafficSecret.empty());

    // A post-handshake Finished is keyed from the current traffic secret.
    fresh.Service->DeriveApplicationSecrets();
    // Cleared by hand to reach the state after the client's own Finished has gone out; with the
    // handshake secret still there, WriteFinished would use that one.
    fresh.Service->ClientHandshakeTrafficSecret.clear();
    THandshakeMessage late;
    late.Init(htFinished);
    fresh.Service->WriteFinished(late);
    const THashClass hash = HashOf(suite);
    // The expected value is built from its parts: a key expanded from the application secret with
    // the label "finished", then an HMAC with it over the transcript hash.
    const TBytes key = TTls13HandshakeProtocol::HkdfExpandLabel(hash, fresh.Service->ClientApplicationTrafficSecret,
                                                                "finished", TBytes(), n);
    EXPECT_EQ(BodyOf(late), tlsrig::Hmac(hash, key, fresh.Service->GetTranscriptHash()));
  }
}

// ===========================================================================
// Certificates

// Self-signed certificates with keys (name.pem, name.key, name.pub), each
// for /CN=name: RSA, RSA-PSS, P-256, P-384, P-521, secp256k1, Ed25519 and
// an RSA key in a certificate signed with RSASSA-PSS.
class Tls13PKI : public tlsrig::TCertificateFolderSuite<Tls13PKI> {
 public:
  // The certificates in dir; whether openssl made them all.
  static bool MakeCertificates(const ASN1TestUtil::TScratch& dir) {
    // True only when openssl exits with 0. The name gives the key, certificate and public key
    // files as well as the subject, which is how Load and the openssl checks find them again.
    auto make = [&dir](const std::string& name, const std::string& newkey) {
      return dir.Run(tlsrig::SelfSignedCommand(newkey, name + ".key", name + ".pem", name, name + ".pub")) == 0;
    };
    // The chain stops at the first command that fails, and the suite then has no complete set.
    // "pss" has a key restricted to RSASSA-PSS; "pss_signed" has an ordinary RSA key and only its
    // signature uses PSS, a difference that several tests below depend on.
    return make("rsa", "-newkey rsa:2048") && make("pss", "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048") &&
            make("p256", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1") &&
            make("p384", "-newkey ec -pkeyopt ec_paramgen_curve:secp384r1") &&
            make("p521", "-newkey ec -pkeyopt ec_paramgen_curve:secp521r1") &&
            make("k256", "-newkey ec -pkeyopt ec_paramgen_curve:secp256k1") && make("ed", "-newkey ed25519") &&
            make("pss_signed", "-newkey rsa:2048 -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32");
  }

 protected:
  // The certificate name, with its private key when withKey.
  static std::unique_ptr<TQsCertificate> Load(const std::string& name, bool withKey) {
    // An empty key path loads the certificate alone, the view a peer has of it.
    return tlsrig::LoadCertificate(Dir->Path(name + ".pem"), withKey ? Dir->Path(name + ".key") : "");
  }
};

TEST_F(Tls13PKI, CertificateRequestListsAcceptedSchemesAndCertificateEchoesItsContext) {
  Rig server(ceServer), client(ceClient);
  THandshakeMessage request;
  request.Init(htCertificateRequest);
  // After the handshake (a post-handshake request) the context is 16
  // fresh bytes; in the handshake it is empty (below).
  server.Handshake->SetNegotiating(false);
  server.Service->WriteCertificateRequest(request, nullptr);
  ASSERT_EQ(server.Service->RequestContextSent.size(), 16u);

  // The body: context, then signature_algorithms (13) with every scheme a
  // CertificateVerify may use (no SHA-1, no rsa_pkcs1: RFC 8446 4.2.3), and
  // signature_algorithms_cert (50) that adds rsa_pkcs1 with SHA-2 for the
  // certificates.
  const TBytes body = BodyOf(request);
  // 17 bytes are the context and its length byte. The other 8 are the length of the extension
  // block (2), the header of one extension (4) and the length of its scheme list (2), the least
  // that the parsing below needs.
  ASSERT_GE(body.size(), 17u + 8u);
  EXPECT_EQ(body[0], 16);
  EXPECT_EQ(TBytes(body.begin() + 1, body.begin() + 17), server.Service->RequestContextSent);
  // The extension block starts behind 17 + 2 = 19 bytes, and its length must cover the rest of the
  // body exactly, with no bytes left over.
  EXPECT_EQ(body[17] << 8 | body[18], static_cast<int>(body.size()) - 19);
  std::map<int, std::vector<int>> schemeLists;  // extension code -> scheme codes
  // Each extension is a two-byte code, a two-byte length and then a scheme list with its own
  // two-byte length, so the codes start at at + 6. A list of two schemes has extension length 6:
  // codes at at + 6 and at + 8, and the next extension at at + 10.
  for (std::size_t at = 19; at + 4 <= body.size();) {
    const int code = body[at] << 8 | body[at + 1];
    const std::size_t end = at + 4 + (body[at + 2] << 8 | body[at + 3]);
    for (std::size_t i = at + 6; i + 1 < end && i + 1 < body.size(); i += 2) schemeLists[code].push_back(body[i] << 8 | body[i + 1]);
    at = end;
  }
  ASSERT_EQ(schemeLists.size(), 2u);
  const auto codesOf = [](const std::vector<TQsSSLSignatureScheme>& schemes) {
    std::vector<int> codes;
    for (TQsSSLSignatureScheme s : schemes) codes.push_back(TCipherSuites::SignatureSchemeToCode(s));
    return codes;
  };
  // Vectors are compared, so the order must agree as well as the content; the order states the
  // preference to the peer.
  EXPECT_EQ(schemeLists[13], codesOf(TTls13HandshakeProtocol::AcceptedSignatureSchemes()));
  EXPECT_EQ(schemeLists[50], codesOf(TTls13HandshakeProtocol::AcceptedCertificateSchemes()));
  const std::vector<int>& codes = schemeLists[13];
  const std::vector<int>& certificateCodes = schemeLists[50];
  // These codes are written out instead of taken from the service's tables, which supplied both
  // sides of the comparison above, so an error in the tables shows here. Counting exactly 1 for a
  // wanted code also catches duplicates.
  for (int forbidden : {0x0201, 0x0203, 0x0401, 0x0501, 0x0601})
    EXPECT_EQ(std::count(codes.begin(), codes.end(), forbidden), 0) << forbidden;
  for (int wanted : {0x0403, 0x0503, 0x0603, 0x0804, 0x0809}) EXPECT_EQ(std::count(codes.begin(), codes.end(), wanted), 1);
  for (int forbidden : {0x0201, 0x0203}) EXPECT_EQ(std::count(certificateCodes.begin(), certificateCodes.end(), forbidden), 0);
  for (int wanted : {0x0401, 0x0501, 0x0601, 0x0403, 0x0804})
    EXPECT_EQ(std::count(certificateCodes.begin(), certificateCodes.end(), wanted), 1) << wanted;

  ReadMessage received(request);
  EXPECT_EQ(client.Service->ReadCertificateRequest(*received.Message), nullptr);
  // The client has to remember the context, because its Certificate must repeat it and the server
  // compares it with RequestContextSent.
  EXPECT_EQ(client.Service->RequestContextReceived, server.Service->RequestContextSent);

  // The client's Certificate carries the context, with or without
  // certificates, and the server takes both.
  auto rsa = Load("rsa", false), p256 = Load("p256", false);
  // The null entry in the middle must be skipped when writing: the server then reads two
  // certificates, not three and not a chain cut short at the gap.
  std::vector<TQsCertificate*> chain{rsa.get(), nullptr, p256.get()};
  const std::vector<const std::vector<TQsCertificate*>*> lists = {&chain, nullptr};
  for (const std::vector<TQsCertificate*>* list : lists) {
    THandshakeMessage certificate;
    certificate.Init(htCertificate);
    client.Service->WriteCertificate(certificate, list);
    const TBytes written = BodyOf(certificate);
    EXPECT_EQ(TBytes(written.begin(), written.begin() + 17), TBytes(body.begin(), body.begin() + 17));
    ReadMessage in(certificate);
    TQsCertificateOwnedList read;
    ASSERT_EQ(ErrorOf([&] { server.Service->ReadCertificate(*in.Message, read); }), -1);
    // A null list is a valid answer from a client that has no certificate; it arrives as an empty
    // list and without an error.
    ASSERT_EQ(read.size(), list ? 2u : 0u);
    if (list) {
      EXPECT_EQ(read[0]->GetRawData(), rsa->GetRawData());
      // The name is the position in the received list counted from 0, so the P-256 certificate is
      // "1" although it stood at index 2 of the written chain.
      EXPECT_EQ(read[1]->GetItemName(), "1");
    }
  }

  // In the handshake the context is empty (RFC 8446 4.3.2).
  Rig handshaking(ceServer);
  THandshakeMessage inHandshake;
  inHandshake.Init(htCertificateRequest);
  handshaking.Service->WriteCertificateRequest(inHandshake, nullptr);
  EXPECT_TRUE(handshaking.Service->RequestContextSent.empty());
  EXPECT_EQ(BodyOf(inHandshake)[0], 0);
}

TEST_F(Tls13PKI, MalformedCertificateBodiesAreDecodeErrors) {
  Rig server(ceServer);
  // Set directly, as if a post-handshake request with this context had gone out. An answer with an
  // empty context must therefore be refused too.
  server.Service->RequestContextSent = TBytes(16, 0xAB);
  const TBytes der = Load("p256", false)->GetRawData();
  auto body = [&](const TBytes& context, int listDelta, int certDelta, const TBytes& certificate, bool extensions) {
    TBytes b = tlsrig::Concat({static_cast<Byte>(context.size())}, context);
    // The list length is computed from the bytes really written, so a delta of 0 gives a
    // consistent body and each case has a single fault. Without the extension field the entry is
    // counted 2 bytes shorter, so that case fails on the missing field and not on the list length.
    const std::size_t entry = 3 + certificate.size() + (extensions ? 2 : 0);
    const std::size_t list = entry + static_cast<std::size_t>(listDelta);
    b.insert(b.end(), {static_cast<Byte>(list >> 16), static_cast<Byte>(list >> 8), static_cast<Byte>(list)});
    // A delta of 3 is the smallest that leaves the list: the two extension bytes behind the
    // certificate would absorb 1 or 2.
    const std::size_t length = certificate.size() + static_cast<std::size_t>(certDelta);
    b.insert(b.end(), {static_cast<Byte>(length >> 16), static_cast<Byte>(length >> 8), static_cast<Byte>(length)});
    b.insert(b.end(), certificate.begin(), certificate.end());
    if (extensions) b.insert(b.end(), {0, 0});
    return b;
  };
  TBytes otherContext(16, 0xAB);
  otherContext[15] ^= 1;
  TBytes broken = der;
  // Bytes 0 to 3 are the tag and length of the outer sequence, so this changes the first tag
  // inside it. All lengths of the message stay right and the certificate decoder alone has to
  // refuse.
  broken[4] ^= 0xFF;
  struct Case {
    const char* Name;
    TBytes Body;
    int Error;
  } cases[] = {
      {"well formed", body(TBytes(16, 0xAB), 0, 0, der, true), -1},
      {"context differs in one byte", body(otherContext, 0, 0, der, true), seInvalidMessage},
      {"context missing", body(TBytes(), 0, 0, der, true), seInvalidMessage},
      {"list longer than the body", body(TBytes(16, 0xAB), 1, 0, der, true), seInvalidMessage},
      {"certificate longer than the list", body(TBytes(16, 0xAB), 0, 3, der, true), seInvalidMessage},
      {"extension field missing", body(TBytes(16, 0xAB), 0, 0, der, false), seInvalidMessage},
      {"certificate does not decode", body(TBytes(16, 0xAB), 0, 0, broken, true), seInvalidMessage},
      {"empty body", TBytes(), seInvalidMessage},
  };
  for (const Case& c : cases) {
    ReadMessage m(htCertificate, c.Body);
    TQsCertificateOwnedList got;
    bool alert = false;
    EXPECT_EQ(ErrorOf([&] { server.Service->ReadCertificate(*m.Message, got); }, &alert), c.Error) << c.Name;
    // ErrorOf reports through its second argument whether an alert was raised. Every refusal must
    // have told the peer, not just thrown.
    if (c.Error != -1) {
      EXPECT_TRUE(alert) << c.Name;
    }
  }
}

// Signs a CertificateVerify at one end and checks it at the other; the
// scheme code written.
int SignAndVerify(TQsCertificate& signer, TQsCertificate& peerView, TQsSSLConnectionEnd end, TBytes* signature = nullptr,
                  TBytes* content = nullptr, TTLSHelloExtensions* clientHello = nullptr) {
  // The checking rig is the opposite end, because the signed text names the signer's role: a
  // server's signature can be checked by a client and not by another server.
  Rig a(end), b(end == ceClient ? ceServer : ceClient);
  // A plain pointer to the caller's extensions, which must outlive the signing call. Null means
  // that no ClientHello list limits the choice of scheme.
  a.Options.ClientHelloExtensions = clientHello;
  a.Transcript(Bytes("transcript"));
  b.Transcript(Bytes("transcript"));
  THandshakeMessage m;
  m.Init(htCertificateVerify);
  a.Service->SignCertificateVerify(m, &signer);
  ReadMessage in(m);
  EXPECT_EQ(ErrorOf([&] { b.Service->VerifyCertificateVerify(*in.Message, &peerView); }), -1);
  const TBytes body = BodyOf(m);
  // The body is the scheme (2 bytes), the signature length (2 bytes) and the signature, which
  // therefore starts at byte 4.
  if (signature) *signature = TBytes(body.begin() + 4, body.end());
  if (content) {
    *content = TBytes(64, 0x20);
    // Builds the signed content of RFC 8446 4.4.3 by hand so that openssl can check it: 64 spaces,
    // this text, a zero byte and the transcript hash. With a SHA-256 suite that is 64 + 33 + 1 +
    // 32 = 130 bytes.
    const TBytes label = Bytes(end == ceServer ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify");
    content->insert(content->end(), label.begin(), label.end());
    content->push_back(0);
    const TBytes& h = a.Service->GetTranscriptHash();
    content->insert(content->end(), h.begin(), h.end());
  }
  return body[0] << 8 | body[1];
}

TEST_F(Tls13PKI, CertificateVerifySchemeFollowsTheKeyAndOpensslAcceptsIt) {
  struct Case {
    const char* Name;
    int Scheme;
    const char* OpensslCheck;  // verifies sig.bin over content.bin with <name>.pub
  } cases[] = {
      {"rsa", 0x0804, "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify rsa.pub"},
      {"p256", 0x0403, "openssl dgst -sha256 -verify p256.pub"},
      {"p384", 0x0503, "openssl dgst -sha384 -verify p384.pub"},
      {"p521", 0x0603, "openssl dgst -sha512 -verify p521.pub"},
      {"ed", 0x0807, "openssl pkeyutl -verify -pubin -inkey ed.pub -rawin"},
  };
  for (const Case& c : cases)
    for (TQsSSLConnectionEnd end : {ceServer, ceClient}) {
      SCOPED_TRACE(std::string(c.Name) + (end == ceServer ? " server" : " client"));
      // The signer has the private key and the verifier just the certificate, so the check cannot
      // lean on private key data.
      auto signer = Load(c.Name, true), verifier = Load(c.Name, false);
      TBytes signature, content;
      EXPECT_EQ(SignAndVerify(*signer, *verifier, end, &signature, &content), c.Scheme);
      WriteFile(Dir->Path("sig.bin"), signature);
      WriteFile(Dir->Path("content.bin"), content);
      const std::string check = c.OpensslCheck;
      // The two openssl commands take their files differently: pkeyutl, used for Ed25519, names
      // the data with -in, while dgst expects it as the last argument.
      const std::string args = check.find("pkeyutl") != std::string::npos ? " -in content.bin -sigfile sig.bin"
                                                                           : " -signature sig.bin content.bin";
      EXPECT_EQ(Dir->Run(check + args), 0) << "openssl refused our signature";
      // The PSS parameters were set on a copy: the certificate's key keeps
      // its defaults.
      EXPECT_EQ(signer->GetKey().GetPSSParams().HashAlgorithm, haSHA1);
      EXPECT_EQ(signer->GetKey().GetPSSParams().SaltLength, 20);
    }
}

TEST_F(Tls13PKI, ServerPicksFromTheClientListByKeyAndCurve) {
  struct Case {
    const char* Name;
    std::vector<TQsSSLSignatureScheme> Offered;
    int Scheme;
    bool ServerRefuses = false;  // none fits: a server refuses, a client signs with its key's own
  } cases[] = {
      {"p384", {ssECDSA_SHA1, ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}, 0x0503},
      {"p384", {ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA256}, 0x0503, true},
      {"p256", {ssEd25519, ssECDSA_SECP521r1_SHA512, ssECDSA_SECP256r1_SHA256}, 0x0403},
      {"rsa", {ssRSA_PKCS1_SHA256, ssRSA_PSS_PSS_SHA384, ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_RSAE_SHA256}, 0x0806},
      {"rsa", {ssRSA_PKCS1_SHA256, ssRSA_PSS_PSS_SHA256}, 0x0804, true},
  };
  for (const Case& c : cases) {
    TTLSHelloExtensions hello;
    auto list = std::make_unique<TTLSSignatureAlgorithmsExtension>();
    // The order offered is kept and decides. For the RSA key with PKCS1_SHA256, PSS_PSS_SHA384,
    // PSS_RSAE_SHA512 and PSS_RSAE_SHA256 the first two do not fit an rsaEncryption key in TLS
    // 1.3, so the third wins and the code is 0x0806, although SHA-256 would fit as well.
    for (TQsSSLSignatureScheme s : c.Offered) list->Add(s);
    hello.Add(std::move(list));
    auto signer = Load(c.Name, true), verifier = Load(c.Name, false);
    if (c.ServerRefuses) {
      // RFC 8446 4.2.3: only a scheme the client offered.
      Rig a(ceServer);
      a.Options.ClientHelloExtensions = &hello;
      THandshakeMessage m;
      m.Init(htCertificateVerify);
      bool alert = false;
      EXPECT_EQ(ErrorOf([&] { a.Service->SignCertificateVerify(m, signer.get()); }, &alert), seCannotSignData) << c.Name;
      EXPECT_TRUE(alert);
      continue;
    }
    EXPECT_EQ(SignAndVerify(*signer, *verifier, ceServer, nullptr, nullptr, &hello), c.Scheme) << c.Name;
  }
  // A client picks from the CertificateRequest's list the same way; without
  // a fitting scheme there it signs with its key's own.
  for (const Case& c : cases) {
    Rig server(ceServer), client(ceClient), checker(ceServer);
    TTLSHelloExtensions extensions;
    auto list = std::make_unique<TTLSSignatureAlgorithmsExtension>();
    for (TQsSSLSignatureScheme s : c.Offered) list->Add(s);
    extensions.Add(std::move(list));
    THandshakeMessage request;
    request.Init(htCertificateRequest);
    // The request is put together by hand, a 16-byte context and then the extensions, because
    // WriteCertificateRequest lists the service's own schemes and not those of the case.
    request.WriteVector8(TBytes(16, 7));
    extensions.WriteExtensions(request, true, spTls13);
    ReadMessage in(request);
    // Reading the request is what gives the client the list that SignCertificateVerify picks from
    // below.
    ASSERT_EQ(ErrorOf([&] { client.Service->ReadCertificateRequest(*in.Message); }), -1);
    client.Transcript(Bytes("transcript"));
    checker.Transcript(Bytes("transcript"));
    auto signer = Load(c.Name, true), verifier = Load(c.Name, false);
    THandshakeMessage m;
    m.Init(htCertificateVerify);
    client.Service->SignCertificateVerify(m, signer.get());
    ReadMessage answer(m);
    // The checker accepts the fallback schemes too: its test is against the schemes a server lists
    // by default, not against the shortened list of the case.
    EXPECT_EQ(ErrorOf([&] { checker.Service->VerifyCertificateVerify(*answer.Message, verifier.get()); }), -1);
    const TBytes body = BodyOf(m);
    EXPECT_EQ(body[0] << 8 | body[1], c.Scheme) << c.Name << " client";
  }
  // A curve without a scheme cannot sign.
  Rig server(ceServer);
  auto k256 = Load("k256", true);
  THandshakeMessage m;
  m.Init(htCertificateVerify);
  bool alert = false;
  // The key exists, but TLS 1.3 has no scheme for secp256k1, so the handshake fails and the peer
  // is alerted. The null certificate after it is a mistake of the caller and raises no alert;
  // ErrorOf resets the flag on each call.
  EXPECT_EQ(ErrorOf([&] { server.Service->SignCertificateVerify(m, k256.get()); }, &alert), seCannotSignData);
  EXPECT_TRUE(alert);
  EXPECT_EQ(ErrorOf([&] { server.Service->SignCertificateVerify(m, nullptr); }, &alert), seInvalidInputArgs);
  EXPECT_FALSE(alert);
}

TEST_F(Tls13PKI, VerifyRefusesWrongSchemesCurvesAndSignatures) {
  auto p384 = Load("p384", false), rsa = Load("rsa", false), p256Signer = Load("p256", true);
  auto p256 = Load("p256", false);
  // Real P-256 signatures, a server's and a client's, to be presented under
  // other schemes.
  TBytes signature, clientSignature;
  // Two signatures are needed because the role is part of the signed text: the server's is valid
  // in the cases checked at a client, and the client's in those checked at a server.
  SignAndVerify(*p256Signer, *p256, ceServer, &signature);
  SignAndVerify(*p256Signer, *p256, ceClient, &clientSignature);
  // The error and the alert of a CertificateVerify body checked at end.
  auto verify = [&](TQsSSLConnectionEnd end, std::uint16_t code, const TBytes& sig, const TBytes& trailer,
                    TQsCertificate* certificate, TQsAlertDescription& alert) {
    // A new checker for every case, so that LastAlert cannot be left over from the case before.
    Rig checker(end);
    checker.Transcript(Bytes("transcript"));
    // The length field counts the signature alone; the trailer comes after it, so the body is
    // longer than its fields say and must be refused even though the signature is good.
    const TBytes body = tlsrig::Concat(tlsrig::Concat({static_cast<Byte>(code >> 8), static_cast<Byte>(code),
                                                       static_cast<Byte>(sig.size() >> 8), static_cast<Byte>(sig.size())},
                                                      sig),
                                       trailer);
    ReadMessage m(htCertificateVerify, body);
    const int error = ErrorOf([&] { checker.Service->VerifyCertificateVerify(*m.Message, certificate); });
    alert = checker.Handshake->LastAlert;
    return error;
  };
  TBytes changed = signature;
  // The third byte from the end lies in the value of the last integer of the DER signature. The
  // encoding stays valid, so the refusal must come from the signature check and not from parsing.
  changed[changed.size() - 3] ^= 1;
  // One error code with two alerts. A server first tests the scheme against its own list and
  // answers illegal_parameter, so ecdsa_sha1 is a misfit there, while a client reports the hash
  // with insufficient_security. A listed scheme that does not fit the key, such as 0x0403 with
  // P-384, gives decrypt_error at both ends.
  const int misfit = seCertificateNotCorrespondToRequiredSignatureAlgorithms;
  // A server also refuses, with illegal_parameter, every scheme its
  // CertificateRequest did not list (RFC 8446 4.4.3).
  struct Case {
    const char* Name;
    TQsSSLConnectionEnd End;
    std::uint16_t Code;
    TBytes Signature;
    TQsCertificate* Certificate;
    int Error;
    TQsAlertDescription Alert;
    TBytes Trailer = {};
  } cases[] = {
      {"the real one", ceClient, 0x0403, signature, p256.get(), -1, adCloseNotify},
      {"the real one at a server", ceServer, 0x0403, clientSignature, p256.get(), -1, adCloseNotify},
      {"P-256 scheme on a P-384 key", ceClient, 0x0403, signature, p384.get(), misfit, adDecryptError},
      {"P-256 scheme on a P-384 key at a server", ceServer, 0x0403, clientSignature, p384.get(), misfit, adDecryptError},
      {"P-384 scheme on a P-256 key", ceClient, 0x0503, signature, p256.get(), misfit, adDecryptError},
      {"Ed25519 scheme on a P-256 key", ceClient, 0x0807, signature, p256.get(), misfit, adDecryptError},
      {"ECDSA scheme on an RSA key", ceClient, 0x0403, signature, rsa.get(), misfit, adDecryptError},
      {"ecdsa_sha1", ceClient, 0x0203, signature, p256.get(), seInvalidHashAlgorithm, adInsufficientSecurity},
      {"rsa_pkcs1_sha1", ceClient, 0x0201, signature, rsa.get(), seInvalidHashAlgorithm, adInsufficientSecurity},
      {"ecdsa_sha1 at a server", ceServer, 0x0203, clientSignature, p256.get(), misfit, adIllegalParameter},
      {"rsa_pkcs1_sha256 at a server", ceServer, 0x0401, clientSignature, rsa.get(), misfit, adIllegalParameter},
      {"unknown scheme", ceClient, 0x0904, signature, p256.get(), seInvalidSignatureSchemeAlgorithm, adDecryptError},
      {"unknown scheme at a server", ceServer, 0x0904, clientSignature, p256.get(), misfit, adIllegalParameter},
      {"empty signature", ceClient, 0x0403, TBytes(), p256.get(), seInvalidMessage, adDecodeError},
      {"a byte after the signature", ceClient, 0x0403, signature, p256.get(), seInvalidMessage, adDecodeError, {0}},
      {"a byte after the signature at a server", ceServer, 0x0403, clientSignature, p256.get(), seInvalidMessage,
       adDecodeError, {0}},
      {"changed signature", ceClient, 0x0403, changed, p256.get(), seHashVerificationNotCorrespond, adDecryptError},
      {"no certificate", ceClient, 0x0403, signature, nullptr, sePeerCertificateNotReceived, adCloseNotify},
  };
  for (const Case& c : cases) {
    TQsAlertDescription alert = adCloseNotify;
    EXPECT_EQ(verify(c.End, c.Code, c.Signature, c.Trailer, c.Certificate, alert), c.Error) << c.Name;
    EXPECT_EQ(alert, c.Alert) << c.Name;
  }
}

// An id-RSASSA-PSS certificate key (openssl req -newkey rsa-pss) and its
// PKCS#8 private key decode as RSA keys restricted to RSASSA-PSS; the
// certificate signs and checks under rsa_pss_pss only, and openssl accepts
// the signature with the PSS public key.
TEST_F(Tls13PKI, RsaPssCertificateKeyDecodesAndSignsUnderRsaPssPss) {
  auto signer = Load("pss", true), verifier = Load("pss", false);
  EXPECT_TRUE(verifier->GetKeyIsRSAPSS());
  EXPECT_EQ(verifier->GetPublicKeyAlgorithm().GetAlgorithm().GetValue(), "1.2.840.113549.1.1.10");
  // The key counts as RSA with a restriction added, so code that asks just for the algorithm sees
  // aaRSA; GetIsRSAPSSKey is what tells the two kinds apart.
  EXPECT_EQ(verifier->GetKey().GetAlgorithm(), aaRSA);
  EXPECT_TRUE(verifier->GetKey().GetIsRSAPSSKey());
  EXPECT_TRUE(signer->GetKey().GetIsPrivate());
  EXPECT_TRUE(signer->GetKey().GetIsRSAPSSKey());
  EXPECT_TRUE(verifier->GetIsSelfSigned());
  for (TQsSSLConnectionEnd end : {ceServer, ceClient}) {
    TBytes signature, content;
    EXPECT_EQ(SignAndVerify(*signer, *verifier, end, &signature, &content), 0x0809);
    WriteFile(Dir->Path("sig.bin"), signature);
    WriteFile(Dir->Path("content.bin"), content);
    EXPECT_EQ(Dir->Run("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify pss.pub "
                       "-signature sig.bin content.bin"),
              0)
        << "openssl refused our signature";
    // The same signature goes through a second openssl command, which takes the hash as an
    // explicit option and the data as a raw file.
    EXPECT_EQ(Dir->Run("openssl pkeyutl -verify -pubin -inkey pss.pub -rawin -digest sha256 -pkeyopt "
                       "rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -in content.bin -sigfile sig.bin"),
              0)
        << "openssl pkeyutl refused our signature";
  }
  // A server offered rsa_pss_rsae first still answers with rsa_pss_pss.
  TTLSHelloExtensions hello;
  auto list = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  // The two rsa_pss_rsae schemes are passed over because the key identifier is id-RSASSA-PSS. The
  // third one is the first that fits, hence 0x080A, and SHA-384 follows from the offer and not
  // from the key.
  for (TQsSSLSignatureScheme s : {ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_PSS_SHA384}) list->Add(s);
  hello.Add(std::move(list));
  EXPECT_EQ(SignAndVerify(*signer, *verifier, ceServer, nullptr, nullptr, &hello), 0x080A);
  // PKCS#1 v1.5 is refused with the restricted key.
  EXPECT_EQ(ErrorOf([&] { signer->GetKey().Sign(Bytes("data"), haSHA2_256, TQsPaddingMode::pmPKCS1); }),
            seImproperPaddingMode);
}

// A certificate that its issuer signed with RSASSA-PSS but whose key is an
// rsaEncryption key signs under rsa_pss_rsae (RFC 8446 4.2.3): the key's
// algorithm identifier decides, not the certificate's signature.
TEST_F(Tls13PKI, PssSignedCertificateWithRsaKeySignsUnderRsaPssRsae) {
  auto signer = Load("pss_signed", true), verifier = Load("pss_signed", false);
  // The two checks set up the point of the test: the signature on the certificate uses PSS padding
  // while the key in it is an ordinary RSA key, and the scheme expected next follows the key.
  EXPECT_EQ(verifier->GetSignatureAlgorithm().GetPaddingMode(), TQsPaddingMode::pmPSS);
  EXPECT_FALSE(verifier->GetKeyIsRSAPSS());
  EXPECT_EQ(SignAndVerify(*signer, *verifier, ceClient), 0x0804);
}

// Each RSA scheme only with its key kind, in both directions: an
// rsa_pss_pss signature over an rsaEncryption key and an rsa_pss_rsae one
// over an id-RSASSA-PSS key are refused before any signature check, and
// so is rsa_pkcs1 (no PKCS#1 v1.5 in a TLS 1.3 CertificateVerify).
TEST_F(Tls13PKI, RsaSchemesOnlyWithTheirKeyKind) {
  auto rsa = Load("rsa", false), pss = Load("pss", false), pssSigned = Load("pss_signed", false);
  auto verify = [&](std::uint16_t code, TQsCertificate* certificate) {
    Rig client(ceClient);
    client.Transcript(Bytes("transcript"));
    // As long as a signature of a 2048-bit key, and its value is below the modulus because it
    // starts with a 1 byte. It is equally wrong in every case, so the error code tells which check
    // refused it.
    const TBytes sig(256, 1);
    // The bytes 1, 0 are the signature length, 1 * 256 + 0 = 256.
    const TBytes body = tlsrig::Concat({static_cast<Byte>(code >> 8), static_cast<Byte>(code), 1, 0}, sig);
    ReadMessage m(htCertificateVerify, body);
    return ErrorOf([&] { client.Service->VerifyCertificateVerify(*m.Message, certificate); });
  };
  // Expected wherever scheme and key kind do not belong together. The last two cases have a
  // matching pair and get as far as the signature check, which shows that the misfit comes from
  // the pairing and not from the bad signature.
  const int misfit = seCertificateNotCorrespondToRequiredSignatureAlgorithms;
  struct Case {
    const char* Name;
    std::uint16_t Code;
    TQsCertificate* Certificate;
    int Error;
  } cases[] = {
      {"rsa_pss_pss on rsaEncryption", 0x0809, rsa.get(), misfit},
      {"rsa_pss_pss on rsaEncryption, PSS-signed", 0x080B, pssSigned.get(), misfit},
      {"rsa_pss_rsae on id-RSASSA-PSS", 0x0804, pss.get(), misfit},
      {"rsa_pkcs1 on id-RSASSA-PSS", 0x0401, pss.get(), misfit},
      {"rsa_pkcs1 on rsaEncryption", 0x0401, rsa.get(), misfit},
      {"rsa_pss_pss on id-RSASSA-PSS, bad signature", 0x0809, pss.get(), seHashVerificationNotCorrespond},
      {"rsa_pss_rsae on rsaEncryption, bad signature", 0x0804, rsa.get(), seHashVerificationNotCorrespond},
  };
  for (const Case& c : cases) EXPECT_EQ(verify(c.Code, c.Certificate), c.Error) << c.Name;
}

// ===========================================================================
// Tickets, binders and resumption

// A ClientHello body stand-in followed by the given extensions, finished.
void WriteHello(THandshakeMessage& m, TTLSHelloExtensions& extensions) {
  m.Init(htClientHello);
  m.WriteBytes(Pattern(40, 1));
  // The pre_shared_key extension must end the ClientHello. The binder positions used by the
  // callers are counted back from the end of the message, so nothing may be written behind the
  // extensions.
  extensions.WriteExtensions(m, false, spTls13);
  m.Finish();
}

TEST(Tls13Resumption, TicketBinderAndResumptionCheckAgree) {
  for (TQsSSLCipherAlgorithm suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    const THashClass hash = HashOf(suite);
    const int n = hash->DigestSize();
    // A server that finished a handshake issues a ticket; the client keeps it.
    Rig server(ceServer, suite), client(ceClient, suite);
    // The secret is set directly instead of running a handshake. Both ends need the same one,
    // since the PSK of the ticket is derived from it and the ticket's nonce.
    server.Service->ResumptionMasterSecret = Pattern(static_cast<std::size_t>(n), 21);
    client.Service->ResumptionMasterSecret = server.Service->ResumptionMasterSecret;
    THandshakeMessage ticketMessage;
    ticketMessage.Init(htNewSessionTicket);
    server.Service->WriteNewSessionTicket(ticketMessage, server.Handshake->GetSessionInfo());
    ReadMessage in(ticketMessage);
    TQsSSLSessionInfo& kept = client.Handshake->GetSessionInfo();
    client.Service->ReadNewSessionTicket(*in.Message, kept);
    ASSERT_EQ(kept.Tickets.GetCount(), 1);
    const TQsNewSessionTicket& ticket = *kept.Tickets.GetItem(0);
    // Reading the ticket also stores the resumption secret as the session's master secret, which
    // is the value a later connection needs to derive the PSK.
    EXPECT_EQ(kept.GetMasterSecret(), server.Service->ResumptionMasterSecret);
    EXPECT_EQ(ticket.Ticket.size(), 192u);
    EXPECT_EQ(ticket.Nonce.size(), 8u);
    EXPECT_NE(dynamic_cast<const TQsNewSessionTicketExt*>(&ticket), nullptr);

    struct Case {
      const char* Name;
      bool GarbageFirst;  // an identity that cannot be opened comes first
      bool Retry;         // after a HelloRetryRequest
      bool Tamper;        // the binder is changed on the way
      int Index;
    } cases[] = {
        {"one ticket", false, false, false, 0},
        {"second identity", true, false, false, 1},
        {"after a retry", false, true, false, 0},
        {"binder changed", false, false, true, -1},
    };
    for (const Case& c : cases) {
      // The checking server is a new service and not the one that issued the ticket, so the ticket
      // must open with keys that do not belong to the issuing service alone.
      Rig hello(ceClient, suite), check(ceServer, suite);
      if (c.Retry)
        for (Rig* r : {&hello, &check}) {
          // After a retry the binder also covers the hash message of the first hello and the
          // HelloRetryRequest, so both ends must hold the same transcript before the second hello
          // is written or checked.
          r->Transcript(Bytes("first ClientHello"));
          r->Service->SaveTranscriptHash();
          r->Service->HashRetryTranscript();
          r->Transcript(Bytes("HelloRetryRequest"));
        }
      TTLSHelloExtensions extensions;
      auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
      // Sets the hash and with it the length n of the binders to reserve; it must agree with the
      // suite from which the ticket came.
      psk->BinderHash = TCipherSuites::GetInfo(suite).Hash;
      if (c.GarbageFirst) {
        TQsNewSessionTicket garbage;
        // Copies everything from the real ticket and then replaces the ticket bytes alone, so this
        // identity has a valid shape and fails just because it cannot be opened.
        garbage.Assign(&ticket);
        garbage.Ticket = Pattern(192, 5);
        // The position in the list is the index the server answers with, so adding this one first
        // moves the usable ticket to index 1.
        psk->AddIdentity(garbage);
      }
      psk->AddIdentity(ticket);
      extensions.Add(std::move(psk));
      THandshakeMessage m;
      WriteHello(m, extensions);
      if (c.GarbageFirst) {
        // Two binders: the service writes only the last, so compute over
        // the hello up to the list of both and place it by hand.
        hello.Service->DeriveEarlySecret(
            TTls13HandshakeProtocol::ResumptionPsk(hash, kept.GetMasterSecret(), ticket.Nonce));
        // The binder covers the hello up to its binder list. That list is 2 bytes of length and
        // two binders of 1 + n bytes each: for n = 32 the hash stops 2 + 2 * 33 = 68 bytes before
        // the end.
        const TBytes binder = hello.Service->ComputeBinder(hash, m, m.GetEndPosition() - (2 + 2 * (1 + n)));
        // The last n bytes are the binder of the second identity. The first binder is not computed
        // at all, which is enough because the server checks the binder of the identity it selects.
        for (int i = 0; i < n; ++i) m.SetUInt8At(binder[static_cast<std::size_t>(i)], m.GetEndPosition() - n + i);
      } else {
        hello.Service->WritePskBinder(m, kept.GetMasterSecret(), ticket.Nonce);
      }
      // The last byte of the message is the last byte of the binder. Flipping one bit there leaves
      // every length and the covered part of the hello intact, so just the binder comparison can
      // fail.
      if (c.Tamper) m.SetUInt8At(static_cast<Byte>(m.GetData()[static_cast<std::size_t>(m.GetEndPosition() - 1)] ^ 1),
                                 m.GetEndPosition() - 1);
      ReadMessage received(m);
      // Steps over the 40 bytes that WriteHello puts in front, so that reading goes on at the
      // extension block; the two numbers must stay equal.
      received.Message->Skip(40);
      TTLSHelloExtensions read;
      read.ReadExtensions(*received.Message, true);
      // Starts at a value that is no possible result: -1 means no resumption, so a call that left
      // the index untouched would be noticed.
      int index = -2;
      check.Service->CheckResumption(*received.Message, read, check.Handshake->GetSessionInfo(), index);
      EXPECT_EQ(index, c.Index) << c.Name;
      if (c.Index >= 0) {
        // Equal early secrets at both ends are what lets the schedule go on with the key exchange;
        // a matching index alone would not prove that.
        EXPECT_EQ(check.Service->BinderKey, hello.Service->BinderKey) << c.Name;
        EXPECT_EQ(check.Service->CurrentSecret, hello.Service->CurrentSecret) << c.Name;
        EXPECT_EQ(check.Handshake->GetSessionInfo().CipherAlgorithm, suite);
      } else {
        // A binder that does not match must leave nothing of the PSK schedule behind in the
        // service.
        EXPECT_TRUE(check.Service->CurrentSecret.empty()) << c.Name;
      }
    }
  }
}

TEST(Tls13Resumption, MalformedNewSessionTicketsAreDecodeErrors) {
  Rig client(ceClient);
  // In order: lifetime 0x0e10 = 3600, age_add 1 2 3 4, nonce length 1 and nonce 7, ticket length 2
  // and AA BB, and an empty extension block.
  const TBytes good = {0, 0, 0x0e, 0x10, 1, 2, 3, 4, 1, 7, 0, 2, 0xAA, 0xBB, 0, 0};
  struct Case {
    const char* Name;
    TBytes Body;
    int Error;
  } cases[] = {
      {"well formed", good, -1},
      {"extensions missing", TBytes(good.begin(), good.end() - 2), seInvalidMessage},
      {"ticket past the end", {0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 9, 0xAA}, seInvalidMessage},
      {"nonce past the end", {0, 0, 0, 1, 1, 2, 3, 4, 200}, seInvalidMessage},
      {"extension block past the end", {0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 1, 0xAA, 0, 9}, seInvalidMessage},
  };
  for (const Case& c : cases) {
    ReadMessage m(htNewSessionTicket, c.Body);
    EXPECT_EQ(ErrorOf([&] { client.Service->ReadNewSessionTicket(*m.Message, client.Handshake->GetSessionInfo()); }),
              c.Error)
        << c.Name;
  }
  // Item 0 comes from the well-formed case, which runs first on the session that all cases share;
  // moving that case down the table could change what is read here.
  const TQsNewSessionTicket& t = *client.Handshake->GetSessionInfo().Tickets.GetItem(0);
  EXPECT_EQ(t.Lifetime, 3600u);
  EXPECT_EQ(t.AgeAdd, 0x01020304u);
  EXPECT_EQ(t.Nonce, TBytes{7});
  EXPECT_EQ(t.Ticket, (TBytes{0xAA, 0xBB}));
}

// ===========================================================================
// openssl s_server and s_client

// Opens the protected records of one captured direction with the keys the
// service makes from its current traffic secrets, and hands each inner
// handshake message (header included) and application-data fragment on.
class DirectionReader {
 public:
  // Keeps references to the service and the suite row, so both must outlive the reader. Each Rekey
  // reads the secrets the service holds at that time.
  DirectionReader(Tls13& service, TCipherPart part, const TCipherSuiteInfo& row)
      : Service(service), Part(part), Row(row) {}
  // Call it after a secret has changed. The new TRecordProtection starts counting records from 0
  // again, as TLS 1.3 requires with every new key; keeping the old object would build wrong
  // nonces.
  void Rekey() {
    auto keys = Service.CreateCipherSuite(Row, Part);
    Reader = std::make_unique<TRecordProtection>(false, Random);
    if (Part == cpLocal)
      ASSERT_TRUE(Reader->Install(rvTls13, std::move(keys->LocalCipher), keys->LocalIV, nullptr));
    else
      ASSERT_TRUE(Reader->Install(rvTls13, std::move(keys->RemoteCipher), keys->RemoteIV, nullptr));
  }
  // Opens records from the next unread one until onMessage says stop.
  void Run(const std::vector<tlsrig::Record>& records,
           const std::function<bool(const TBytes& message)>& onMessage) {
    // Next is a member, so a later Run goes on where the last one stopped. That is how one capture
    // is read in stages, with handshake keys first and application keys after.
    for (; Next < records.size(); ++Next) {
      const tlsrig::Record& r = records[Next];
      // Plaintext hellos and change_cipher_spec records are skipped without calling Open, so they
      // do not advance the record counter that goes into the nonce.
      if (r.Type != 23) continue;
      TBytes buf(r.Bytes.size() + TRecordProtection::MaxOverhead);
      // Works on a copy because Open changes the buffer it is given; the captured records stay as
      // they were.
      std::copy(r.Bytes.begin(), r.Bytes.end(), buf.begin());
      int off = 0, len = 0;
      Byte type = 0;
      // On success off and len give the plaintext inside buf and type is the inner content type,
      // since the outer type is 23 for every protected record. A failed assertion leaves just this
      // method, not the calling test.
      ASSERT_EQ(Reader->Open(buf.data(), r.BodyLength(), off, len, type), rfNone) << "record " << Next;
      if (type == 23) AppData.append(buf.begin() + off, buf.begin() + off + len);
      if (type != 22) continue;
      // Handshake messages do not follow record limits: one record may hold several and one
      // message may span records, so bytes are collected until a message is complete.
      Pending.insert(Pending.end(), buf.begin() + off, buf.begin() + off + len);
      while (Pending.size() >= 4) {
        // The length is the three bytes behind the type. A Finished of a SHA-256 suite starts 20,
        // 0, 0, 32, so n is 32 and the message takes 36 bytes.
        const std::size_t n = static_cast<std::size_t>(Pending[1]) << 16 | Pending[2] << 8 | Pending[3];
        if (Pending.size() < 4 + n) break;
        const TBytes message(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(4 + n));
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(4 + n));
        if (!onMessage(message)) {
          // The return skips the loop's own increment, so the record is counted here. Without it
          // the next Run would open the same record again with other keys and fail.
          ++Next;
          return;
        }
      }
    }
  }
  std::string AppData;

 private:
  Tls13& Service;
  TCipherPart Part;
  const TCipherSuiteInfo& Row;
  TQsRandom Random;
  std::unique_ptr<TRecordProtection> Reader;
  std::size_t Next = 0;
  TBytes Pending;
};

struct PeerCase {
  const char* Name;
  TQsSSLCipherAlgorithm Suite;
  const char* Certificate;  // openssl req -newkey argument
  int ServerScheme;         // what openssl's server signs with
  // Not null: the server asks for a client certificate with this key
  // (openssl req -newkey argument), and the client's scheme.
  const char* ClientCertificate = nullptr;
  int ClientScheme = 0;
};

class Tls13Peer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(Tls13Peer, FinishedCertificateVerifyTicketsKeyUpdateAndBinderAgreeWithOpenssl) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  const PeerCase& c = GetParam();
  ASN1TestUtil::TScratch dir;
  ASSERT_EQ(dir.Run(std::string("openssl req -x509 -newkey ") + c.Certificate +
                    " -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=localhost"),
            0);
  const std::string suiteName = "TLS_" + TCipherSuites::CipherAlgorithmToName(c.Suite);
  const TCipherSuiteInfo& row = TCipherSuites::GetInfo(c.Suite);
  const THashClass hash = HashOf(c.Suite);
  const int n = hash->DigestSize();

  tlsrig::PairOptions o;
  // One ticket, so that the session below has exactly one to compare with the one openssl offers
  // again.
  o.ServerArgs = {"-tls1_3", "-ciphersuites", suiteName, "-num_tickets", "1"};
  o.ClientArgs = {"-tls1_3", "-ciphersuites", suiteName, "-sess_out", dir.Path("sess.pem")};
  if (c.ClientCertificate != nullptr) {
    ASSERT_EQ(dir.Run(std::string("openssl req -x509 -newkey ") + c.ClientCertificate +
                      " -nodes -keyout client.key -out client.pem -days 2 -subj /CN=client"),
              0);
    // The client certificate is self-signed and therefore serves as its own CA file for the
    // server's check.
    o.ServerArgs.insert(o.ServerArgs.end(), {"-verify", "1", "-CAfile", dir.Path("client.pem")});
    o.ClientArgs.insert(o.ClientArgs.end(), {"-cert", dir.Path("client.pem"), "-key", dir.Path("client.key")});
  }
  o.ClientInput = "hello\n";
  o.ExpectedOutput = "olleh";
  // The client asks for a key update; both ends move on before the line.
  o.MoreSteps = {{"K\n", ""}, {"third line\n", "enil driht"}};
  tlsrig::Capture cap;
  ASSERT_EQ(tlsrig::RunPair(dir.Dir, o, cap), "");
  const auto c2s = tlsrig::SplitRecords(cap.ClientToServer), s2c = tlsrig::SplitRecords(cap.ServerToClient);
  // The key log names each secret by its label and the client random, so the random is needed to
  // find the secrets of this connection.
  const TBytes clientRandom = tlsrig::HelloRandom(c2s);
  ASSERT_EQ(clientRandom.size(), 32u);
  auto secret = [&](const char* label) {
    const TBytes s = tlsrig::KeyLogSecret(cap.KeyLog, label, clientRandom);
    EXPECT_EQ(static_cast<int>(s.size()), n) << label;
    return s;
  };

  Rig rig(ceClient, c.Suite);
  Tls13& service = *rig.Service;
  // A server-end service on the same transcript checks the client's
  // Certificate and CertificateVerify.
  Rig checker(ceServer, c.Suite);
  // Both services must see the same messages in the same order, or the checker would refuse a good
  // CertificateVerify.
  auto transcript = [&](const TBytes& message) {
    rig.Transcript(message);
    checker.Transcript(message);
  };
  // Both members are needed: the record keys come from the secret in force, and the Finished is
  // keyed from the handshake secret. The logged values take the place of a key exchange, for which
  // the capture has no private key.
  service.ClientHandshakeTrafficSecret = service.ClientTrafficSecret = secret("CLIENT_HANDSHAKE_TRAFFIC_SECRET");
  service.ServerHandshakeTrafficSecret = service.ServerTrafficSecret = secret("SERVER_HANDSHAKE_TRAFFIC_SECRET");
  // ClientHello and ServerHello, one record each.
  for (const auto* records : {&c2s, &s2c}) {
    ASSERT_EQ((*records)[0].Type, 22);
    // The transcript covers handshake messages without record headers, so the 5 header bytes are
    // left out.
    transcript(TBytes((*records)[0].Bytes.begin() + 5, (*records)[0].Bytes.end()));
  }

  // The server's flight: Certificate, CertificateVerify and Finished
  // checked by the service.
  DirectionReader server(service, cpRemote, row);
  // The traffic secrets must be set before this, as the keys are made at once from whatever the
  // service holds.
  server.Rekey();
  TQsCertificateOwnedList peer;
  int scheme = 0;
  bool requested = false;
  server.Run(s2c, [&](const TBytes& message) {
    ReadMessage m(static_cast<TQsHandshakeType>(TQsLayersHelper::HandshakeTypeFromCode(message[0])),
                  TBytes(message.begin() + 4, message.end()));
    if (message[0] == 13) {
      EXPECT_EQ(ErrorOf([&] { service.ReadCertificateRequest(*m.Message); }), -1);
      // The checker plays the server that sent the request, so it needs the context as the one
      // sent; ReadCertificate compares the client's Certificate with it.
      checker.Service->RequestContextSent = service.RequestContextReceived;
      requested = true;
    }
    if (message[0] == 11) service.ReadCertificate(*m.Message, peer);
    if (message[0] == 15) {
      scheme = message[4] << 8 | message[5];
      EXPECT_EQ(ErrorOf([&] { service.VerifyCertificateVerify(*m.Message, peer.at(0).get()); }), -1);
    }
    if (message[0] == 20) {
      EXPECT_EQ(ErrorOf([&] { service.VerifyFinished(message, 4, static_cast<int>(message.size()) - 4); }), -1);
    }
    // Appended after the checks, because CertificateVerify and Finished cover the messages before
    // them and not themselves. Adding the message first would make both checks fail.
    transcript(message);
    // Stops behind the server Finished, since the server's later records are protected with
    // application keys, which are not installed yet.
    return message[0] != 20;
  });
  EXPECT_EQ(scheme, c.ServerScheme);
  EXPECT_EQ(requested, c.ClientCertificate != nullptr);
  EXPECT_TRUE(service.ServerHandshakeTrafficSecret.empty());

  // The client's flight: its Certificate (with the request's context) and
  // CertificateVerify checked by the server-end service; our client
  // Finished over the same transcript is the one openssl sent.
  THandshakeMessage ours;
  ours.Init(htFinished);
  DirectionReader client(service, cpLocal, row);
  client.Rekey();
  TBytes theirs;
  TQsCertificateOwnedList clientChain;
  int clientScheme = 0;
  client.Run(c2s, [&](const TBytes& message) {
    ReadMessage m(static_cast<TQsHandshakeType>(TQsLayersHelper::HandshakeTypeFromCode(message[0])),
                  TBytes(message.begin() + 4, message.end()));
    if (message[0] == 11) {
      EXPECT_EQ(ErrorOf([&] { checker.Service->ReadCertificate(*m.Message, clientChain); }), -1);
    }
    if (message[0] == 15) {
      clientScheme = message[4] << 8 | message[5];
      EXPECT_EQ(ErrorOf([&] { checker.Service->VerifyCertificateVerify(*m.Message, clientChain.at(0).get()); }), -1);
    }
    if (message[0] != 20) {
      transcript(message);
      return true;
    }
    // Computed while the transcript ends just before the client's Finished, the same state from
    // which openssl made its own. The result can then be compared byte by byte.
    service.WriteFinished(ours);
    theirs = message;
    return false;
  });
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(clientScheme, c.ClientScheme);
  EXPECT_EQ(BodyOf(ours), TBytes(theirs.begin() + 4, theirs.end()));

  // Application keys from the logged secrets; the ticket parses; each
  // KeyUpdate moves the keys on and the records after it open.
  service.ClientApplicationTrafficSecret = service.ClientTrafficSecret = secret("CLIENT_TRAFFIC_SECRET_0");
  service.ServerApplicationTrafficSecret = service.ServerTrafficSecret = secret("SERVER_TRAFFIC_SECRET_0");
  server.Rekey();
  client.Rekey();
  int serverUpdates = 0, clientUpdates = 0;
  server.Run(s2c, [&](const TBytes& message) {
    if (message[0] == 4) {
      ReadMessage m(htNewSessionTicket, TBytes(message.begin() + 4, message.end()));
      EXPECT_EQ(ErrorOf([&] { service.ReadNewSessionTicket(*m.Message, rig.Handshake->GetSessionInfo()); }), -1);
    }
    if (message[0] == 24) {
      // The KeyUpdate itself was still protected with the old key, so the secret moves on after it
      // has been read. The order matters: Rekey builds the keys from the updated secret, and the
      // next record is opened with them.
      service.UpdateServerTrafficSecret();
      server.Rekey();
      ++serverUpdates;
    }
    return true;
  });
  client.Run(c2s, [&](const TBytes& message) {
    if (message[0] == 24) {
      service.UpdateClientTrafficSecret();
      client.Rekey();
      ++clientUpdates;
    }
    return true;
  });
  EXPECT_EQ(serverUpdates, 1);
  EXPECT_EQ(clientUpdates, 1);
  // The third line was sent after the key update, so finding it in clear text shows that the
  // updated keys opened the records.
  EXPECT_NE(server.AppData.find("enil driht"), std::string::npos);
  EXPECT_NE(client.AppData.find("third line"), std::string::npos);
  const TQsSSLSessionInfo& session = rig.Handshake->GetSessionInfo();
  ASSERT_EQ(session.Tickets.GetCount(), 1);
  EXPECT_GT(session.Tickets.GetItem(0)->Lifetime, 0u);
  EXPECT_FALSE(session.Tickets.GetItem(0)->Ticket.empty());
  EXPECT_FALSE(session.Tickets.GetItem(0)->Nonce.empty());

  // Resumption: openssl's session file holds the ticket's PSK; the binder
  // of its second ClientHello is the one the service computes. (The second
  // s_server has new ticket keys, so it does not resume.)
  const std::string text = dir.Capture("openssl sess_id -in sess.pem -noout -text");
  const std::string field = "Resumption PSK: ";
  const std::size_t at = text.find(field);
  ASSERT_NE(at, std::string::npos) << text;
  // The PSK is printed as hex, two digits for each of the n bytes, so 64 or 96 characters are
  // taken behind the field name.
  const TBytes psk = tlsrig::FromHex(text.substr(at + field.size(), static_cast<std::size_t>(2 * n)));
  ASSERT_EQ(static_cast<int>(psk.size()), n);
  tlsrig::PairOptions again = o;
  again.ClientArgs = {"-tls1_3", "-ciphersuites", suiteName, "-sess_in", dir.Path("sess.pem")};
  // The second run is needed for its ClientHello alone, so the key update and the third line are
  // left out.
  again.MoreSteps.clear();
  tlsrig::Capture second;
  ASSERT_EQ(tlsrig::RunPair(dir.Dir, again, second), "");
  const auto hello = tlsrig::SplitRecords(second.ClientToServer);
  ASSERT_FALSE(hello.empty());
  const TBytes helloBytes(hello[0].Bytes.begin() + 5, hello[0].Bytes.end());
  auto message = THandshakeMessage::CreateForReading(helloBytes, 0);
  // Walks over the ClientHello fields in front of the extensions: version and random here, then
  // the session id, the cipher suites and the compression methods, each with its own length prefix
  // of 1, 2 and 1 bytes.
  message->Skip(2 + 32);
  message->Skip(message->ReadUInt8());
  message->Skip(message->ReadUInt16());
  message->Skip(message->ReadUInt8());
  TTLSHelloExtensions extensions;
  extensions.ReadExtensions(*message, true);
  auto* offered = extensions.Find<TTLSPreSharedKeyExtension>();
  ASSERT_NE(offered, nullptr);
  ASSERT_EQ(offered->IdentityCount(), 1);
  // Ties the two runs together: the identity openssl offers is the ticket that the service parsed
  // out of the first connection.
  EXPECT_EQ(offered->GetIdentity(0)->Ticket, session.Tickets.GetItem(0)->Ticket);
  Rig resumed(ceClient, c.Suite);
  resumed.Service->DeriveEarlySecret(psk);
  // One binder this time, so the part left out is the list length (2), the binder length (1) and n
  // bytes: 35 bytes for SHA-256. There was no retry, so the transcript of this rig is empty and
  // the hello alone is covered.
  EXPECT_EQ(resumed.Service->ComputeBinder(hash, *message, message->GetEndPosition() - (2 + 1 + n)),
            offered->GetIdentity(0)->Binder);
}

// Cases that leave out the last two fields run without a client certificate. In the last case the
// server key is restricted to SHA-384 with a 48-byte salt, which gives 0x080A, while the
// unrestricted client key gives 0x0809; each end's scheme follows its own key. The names become
// part of the test names, so they may contain letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Openssl, Tls13Peer,
    ::testing::Values(PeerCase{"Aes128Rsa", caAES_128_GCM_SHA256, "rsa:2048", 0x0804},
                      PeerCase{"Aes256P384", caAES_256_GCM_SHA384, "ec -pkeyopt ec_paramgen_curve:secp384r1", 0x0503},
                      PeerCase{"ChaChaP256", caCHACHA20_POLY1305_SHA256, "ec -pkeyopt ec_paramgen_curve:prime256v1", 0x0403},
                      PeerCase{"Aes256RsaClientP384", caAES_256_GCM_SHA384, "rsa:2048", 0x0804,
                               "ec -pkeyopt ec_paramgen_curve:secp384r1", 0x0503},
                      PeerCase{"Aes128P256ClientRsa", caAES_128_GCM_SHA256, "ec -pkeyopt ec_paramgen_curve:prime256v1",
                               0x0403, "rsa:2048", 0x0804},
                      PeerCase{"Aes128RsaPssKey", caAES_128_GCM_SHA256, "rsa-pss -pkeyopt rsa_keygen_bits:2048", 0x0809},
                      PeerCase{"Aes256RsaPssKeyClientRsaPss", caAES_256_GCM_SHA384,
                               "rsa-pss -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha384 -pkeyopt "
                               "rsa_pss_keygen_mgf1_md:sha384 -pkeyopt rsa_pss_keygen_saltlen:48",
                               0x080A, "rsa-pss -pkeyopt rsa_keygen_bits:2048", 0x0809}),
    [](const ::testing::TestParamInfo<PeerCase>& i) { return std::string(i.param.Name); });

}  // namespace

}  // namespace qs_tls13_handshake_layer_test
