// The TLS 1.0-1.2 services: the PRFs against `openssl kdf TLS1-PRF`; the
// master secret (with and without the extended master secret), the key
// block and Finished against real openssl handshakes with RSA key exchange
// (the pre-master secret decrypted with the server's key); ServerKeyExchange
// signatures of openssl servers checked by VerifyKeyExchange; our own
// signatures checked by openssl; the refusals of each operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "../keys/ASN1TestUtil.h"
#include "ServiceTestLayer.h"
#include "TlsPeerRig.h"
#include "crypto/QsHash.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsRecordProtection.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsTLS1HandshakeLayer.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_tls1_handshake_layer_test {

using ASN1TestUtil::CodeOf;
using ASN1TestUtil::Hex;
using ASN1TestUtil::ToHex;

namespace {

// Byte i is (i * 13 + salt) mod 256, so Pattern(3, 5) is 5, 18, 31. As 13 is odd, a run repeats
// only after 256 bytes, and a different salt gives different data. A swapped half or a wrong
// offset therefore shows up in the comparisons.
TBytes Pattern(std::size_t n, int salt) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 13 + static_cast<std::size_t>(salt));
  return b;
}

// Takes n bytes at the cursor and moves the cursor past them, so consecutive calls must follow the
// layout of the buffer. There is no range check: the caller makes sure that at + n lies within b.
// With n = 0 the result is empty and the cursor stays.
TBytes Slice(const TBytes& b, std::size_t& at, std::size_t n) {
  TBytes r(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return r;
}

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The bytes after the header of a message the service wrote.
template <class F>
TBytes Written(F write) {
  // The type given here has no effect on the result, because the four header bytes (type and
  // 24-bit length) are cut off below. The content ends at GetEndPosition(), which is used instead
  // of the size of the underlying buffer.
  THandshakeMessage m;
  m.Init(htFinished);
  write(m);
  m.Finish();
  return TBytes(m.GetData().begin() + 4, m.GetData().begin() + m.GetEndPosition());
}

// A message for reading: header of type, then body.
TBytes MessageBytes(TQsHandshakeType type, const TBytes& body) {
  // The length is written as three bytes, high byte first: a body of 5 bytes gets 00 00 05 after
  // the type code. It is derived from the body, so bodies that are malformed on purpose still sit
  // in a well-formed message.
  return tlsrig::Concat({HandshakeTypeCodes[type], static_cast<Byte>(body.size() >> 16),
                        static_cast<Byte>(body.size() >> 8), static_cast<Byte>(body.size())},
                       body);
}

// ---------------------------------------------------------------- PRF

TEST(Tls1Prf, MatchesOpensslKdf) {
  ASN1TestUtil::TScratch dir;
  // Create selects the PRF construction and Hash is the suite's hash passed to it. The two differ
  // in the second row: a TLS 1.2 suite with SHA-1 as its hash must still run the PRF with SHA-256.
  struct Case {
    const char* Digest;
    TPseudoRandomDeriveBytes::TCreate Create;
    TQsHashAlgorithm Hash;
  };
  const Case cases[] = {
      {"MD5-SHA1", &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes1>, haSHA1},
      {"SHA256", &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes12>, haSHA1},  // CBC-SHA suites
      {"SHA256", &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes12>, haSHA2_256},
      {"SHA384", &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes12>, haSHA2_384},
  };
  const std::string label = "key expansion";
  const TBytes seed = Pattern(64, 5);
  for (const Case& c : cases) {
    // The MD5-SHA1 construction splits the secret into two halves of (n + 1) / 2 bytes. For 47
    // bytes both halves have 24 and share the byte at index 23, for 48 they meet without sharing,
    // and for 1 both are the same single byte.
    for (std::size_t secretLength : {47, 48, 1}) {  // odd: the middle byte in both halves
      const TBytes secret = Pattern(secretLength, 9);
      // The PRF hashes label and seed as one string, and openssl takes them as one value, so the
      // label's hex is put directly in front of the seed's. Our Create gets them as separate
      // arguments and has to join them in the same order.
      std::string want = dir.Capture("openssl kdf -keylen 100 -kdfopt digest:" + std::string(c.Digest) +
                                     " -kdfopt hexsecret:" + ToHex(secret) + " -kdfopt hexseed:" +
                                     ToHex(Bytes(label)) + ToHex(seed) + " TLS1-PRF");
      // Decoding and encoding again brings openssl's text into the form that ToHex gives for our
      // own bytes, so that plain string comparison works. 100 bytes make the 200 digits asserted
      // next.
      want = ToHex(Hex(want));
      ASSERT_EQ(want.size(), 200u) << c.Digest;
      EXPECT_EQ(ToHex(c.Create(secret, label, seed, c.Hash)->GetBytes(100)), want) << c.Digest << secretLength;
      // Pieces of 0, 1, 33 and 66 bytes continue the same stream.
      auto prf = c.Create(secret, label, seed, c.Hash);
      TBytes pieces;
      // The sizes add up to 100. After 1 + 33 = 34 bytes the stream stands inside a block for each
      // hash: 2 bytes into the third MD5 block, 14 into the second SHA-1 block, 2 into the second
      // SHA-256 block and within the first SHA-384 block. The last piece must go on from there
      // without dropping the unused bytes.
      for (int n : {0, 1, 33, 0, 66}) {
        const TBytes part = prf->GetBytes(n);
        EXPECT_EQ(part.size(), static_cast<std::size_t>(n));
        pieces.insert(pieces.end(), part.begin(), part.end());
      }
      EXPECT_EQ(ToHex(pieces), want) << c.Digest;
    }
  }
}

// CodeOf gives the error code of the exception, or -1 when nothing was thrown. An empty label or
// seed and a negative byte count are refused, while the previous test shows that a count of 0 is
// valid and gives an empty result.
TEST(Tls1Prf, RefusesBadArguments) {
  const TBytes secret(48, 1), seed(64, 2);
  EXPECT_EQ(CodeOf([&] { TExpansionDeriveBytes(nullptr, secret, seed); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TExpansionDeriveBytes(&THash_SHA2_256::ClassInfo, secret, TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TExpansionDeriveBytes(&THash_SHA2_256::ClassInfo, secret, seed).GetBytes(-1); }),
            seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes12>(secret, "", seed, haSHA2_256); }),
            seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes1>(secret, "x", seed, haNone)->GetBytes(-1); }),
            seInvalidInputArgs);
}

// ---------------------------------------------------------------- key block, hashes, Finished

TEST(Tls1Service, KeyBlockOfEachSuiteFamily) {
  // The three lengths are written out by hand instead of being read from TCipherSuiteInfo, so a
  // wrong entry in the suite table makes the comparison fail rather than shifting both sides
  // alike.
  struct Case {
    TQsSSLProtocol Protocol;
    TQsSSLCipherAlgorithm Suite;
    THashClass Prf;  // null: the TLS 1.0/1.1 PRF
    int MacLength, KeyLength, IVLength;
  };
  const THashClass sha256 = &THash_SHA2_256::ClassInfo, sha384 = &THash_SHA2_384::ClassInfo;
  const Case cases[] = {
      {spTls1, caRSA_AES_128_CBC_SHA, nullptr, 20, 16, 16},
      {spTls1, caRSA_3DES_168_CBC_SHA, nullptr, 20, 24, 8},
      {spTls11, caRSA_DES_56_CBC_SHA, nullptr, 20, 8, 8},
      {spTls1, caRSA_RC4_128_SHA, nullptr, 20, 16, 0},
      {spTls12, caRSA_AES_128_CBC_SHA, sha256, 20, 16, 16},
      {spTls12, caRSA_AES_256_CBC_SHA256, sha256, 32, 32, 16},
      {spTls12, caECDHE_RSA_AES_256_CBC_SHA384, sha384, 48, 32, 16},
      {spTls12, caRSA_AES_128_GCM_SHA256, sha256, 0, 16, 4},
      {spTls12, caRSA_AES_256_GCM_SHA384, sha384, 0, 32, 4},
      {spTls12, caECDHE_RSA_CHACHA20_POLY1305_SHA256, sha256, 0, 32, 12},
  };
  const TBytes randoms = Pattern(64, 3), master = Pattern(48, 7);
  // The layer holds the randoms with the client's 32 bytes first. Key expansion needs the server's
  // first, whereas the master secret uses them as stored, so the halves are separated here and
  // joined in reverse for the expected block.
  const TBytes sr(randoms.begin() + 32, randoms.end()), cr(randoms.begin(), randoms.begin() + 32);
  for (const Case& c : cases) {
    const TCipherSuiteInfo& info = TCipherSuites::GetInfo(c.Suite);
    const std::size_t m = static_cast<std::size_t>(c.MacLength), k = static_cast<std::size_t>(c.KeyLength),
                      v = static_cast<std::size_t>(c.IVLength);
    // The expected block holds both MAC keys, then both cipher keys, then both IVs, each pair with
    // the client's first. AES-128-CBC-SHA takes 2 * (20 + 16 + 16) = 104 bytes and AES-128-GCM 2 *
    // (0 + 16 + 4) = 40. The Slice calls below must keep this order.
    const TBytes block = tlsrig::Prf(c.Prf, master, "key expansion", tlsrig::Concat(sr, cr), 2 * (m + k + v));
    std::size_t at = 0;
    const TBytes clientMac = Slice(block, at, m), serverMac = Slice(block, at, m);
    const TBytes clientKey = Slice(block, at, k), serverKey = Slice(block, at, k);
    const TBytes clientIV = Slice(block, at, v), serverIV = Slice(block, at, v);
    for (TQsSSLConnectionEnd end : {ceClient, ceServer}) {
      SCOPED_TRACE(std::string(info.Name) + (end == ceClient ? " client" : " server"));
      TServiceRig rig(c.Protocol, end, c.Suite);
      // The randoms and the master secret are the inputs of the key block, so both have to be set
      // before CreateCipherSuite is called.
      rig.Layer->SetRandoms(randoms);
      rig.Service().SetMasterSecret(master);
      auto suite = rig.Service().CreateCipherSuite(info, cpBoth);
      const bool client = end == ceClient;
      // An AEAD suite has no MAC keys and hands out its fixed IV part, 4 bytes for GCM and 12 for
      // ChaCha20-Poly1305. Local means the direction this end writes, so a server's LocalIV is the
      // server write IV. The MAC and cipher comparisons below are for suites with a MAC.
      if (c.MacLength == 0) {
        EXPECT_EQ(suite->LocalMAC, nullptr);
        EXPECT_EQ(suite->RemoteMAC, nullptr);
        EXPECT_EQ(suite->LocalIV, client ? clientIV : serverIV);
        EXPECT_EQ(suite->RemoteIV, client ? serverIV : clientIV);
        continue;
      }
      // For suites with a MAC the IV is already loaded into the cipher object, so the separate
      // field stays empty. The reference cipher below gets its IV through SetIV for the same
      // reason.
      EXPECT_TRUE(suite->LocalIV.empty());
      const THashClass macHash = CipherFactory::GetHashClass(info.Hash);
      // The MAC object is compared through its output: the HMAC of a fixed text equals the
      // expected value only if the right half of the key block became its key.
      EXPECT_EQ(suite->LocalMAC->ComputeHash(Bytes("record")), tlsrig::Hmac(macHash, client ? clientMac : serverMac, Bytes("record")));
      EXPECT_EQ(suite->RemoteMAC->ComputeHash(Bytes("record")), tlsrig::Hmac(macHash, client ? serverMac : clientMac, Bytes("record")));
      // The ciphers: the same output as ciphers set up with the expected key and IV.
      for (int local = 0; local < 2; ++local) {
        // True when this direction carries the client's keys: a client's local half and a server's
        // remote half. The other two combinations use the server's keys.
        const bool clientSide = (local == 1) == client;
        auto reference = info.CipherClass->Create();
        reference->SetMode(info.CipherMode);
        reference->SetKey(clientSide ? clientKey : serverKey);
        // RC4 is a stream cipher without an IV, so its row has length 0 and nothing is set.
        if (v > 0) reference->SetIV(clientSide ? clientIV : serverIV);
        // 48 bytes are a whole number of blocks for both block sizes, three for AES and six for
        // DES, so no padding is involved and chaining is covered. The remote cipher encrypts here
        // as well, because equal output proves equal key and IV in either direction.
        TBytes a(48, 0x11), b(48, 0x11);
        (local == 1 ? suite->LocalCipher : suite->RemoteCipher)->Encrypt(a.data(), a.data(), a.size());
        reference->Encrypt(b.data(), b.data(), b.size());
        EXPECT_EQ(a, b) << local;
      }
    }
  }
}

TEST(Tls1Service, TranscriptHashAndFinishedFollowTheVersionAndSuite) {
  // HashSize is the length of the transcript hash: 36 is MD5 (16) followed by SHA-1 (20) for TLS
  // 1.0 and 1.1. Under TLS 1.2 it is the size of the PRF hash, which is SHA-256 even for the
  // CBC-SHA suite.
  struct Case {
    TQsSSLProtocol Protocol;
    TQsSSLCipherAlgorithm Suite;
    std::size_t HashSize;
  };
  const Case cases[] = {{spTls1, caRSA_AES_128_CBC_SHA, 36},
                        {spTls11, caRSA_AES_128_CBC_SHA, 36},
                        {spTls12, caRSA_AES_128_CBC_SHA, 32},
                        {spTls12, caRSA_AES_128_GCM_SHA256, 32},
                        {spTls12, caRSA_AES_256_GCM_SHA384, 48},
                        {spTls12, caECDHE_ECDSA_AES_256_CBC_SHA384, 48}};
  const TBytes transcript = Pattern(3000, 1), master = Pattern(48, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(TCipherSuites::GetInfo(c.Suite).Name);
    TServiceRig client(c.Protocol, ceClient, c.Suite), server(c.Protocol, ceServer, c.Suite);
    // Both ends get the same transcript and master secret. Finished depends on nothing else but
    // the label, so each end can check what the other wrote.
    for (TServiceRig* r : {&client, &server}) {
      r->Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
      r->Service().SetMasterSecret(master);
    }
    const TBytes hash = client.Service().GetTranscriptHash();
    EXPECT_EQ(hash.size(), c.HashSize);
    // Null selects the MD5-SHA1 PRF of the versions before TLS 1.2. For TLS 1.2 the expected hash
    // size tells SHA-384 (48) from SHA-256 (32).
    const THashClass prf = c.Protocol < spTls12 ? nullptr : c.HashSize == 48 ? &THash_SHA2_384::ClassInfo : &THash_SHA2_256::ClassInfo;
    const TBytes clientFinished = Written([&](THandshakeMessage& m) { client.Service().WriteFinished(m); });
    // The verify data is the first 12 bytes of the PRF output, with the transcript hash as seed
    // and the label naming the sender. The label is why the two ends produce different values from
    // the same transcript.
    EXPECT_EQ(clientFinished, tlsrig::Prf(prf, master, "client finished", hash, 12));
    EXPECT_EQ(Written([&](THandshakeMessage& m) { server.Service().WriteFinished(m); }),
              tlsrig::Prf(prf, master, "server finished", hash, 12));
    // The arguments after the bytes are the offset and length of the verify data. Written has
    // removed the header, so the data starts at 0; the tests on captured messages pass 4.
    server.Service().VerifyFinished(clientFinished, 0, 12);

    // 11 or 13 bytes: decode_error; a changed byte: decrypt_error.
    TBytes longer = clientFinished;
    longer.push_back(0);
    EXPECT_EQ(CodeOf([&] { server.Service().VerifyFinished(longer, 0, 13); }), seInvalidMessage);
    EXPECT_EQ(server.LastAlert(), adDecodeError);
    EXPECT_EQ(CodeOf([&] { server.Service().VerifyFinished(longer, 0, 11); }), seInvalidMessage);
    EXPECT_EQ(server.LastAlert(), adDecodeError);
    // The length goes back to 12, which leaves the appended zero out. The flipped bit at index 5
    // is then the only difference, and the refusal comes from the comparison and not from the
    // length check.
    longer[5] ^= 1;
    EXPECT_EQ(CodeOf([&] { server.Service().VerifyFinished(longer, 0, 12); }), seHashVerificationNotCorrespond);
    EXPECT_EQ(server.LastAlert(), adDecryptError);
    // A client checks the server's label.
    EXPECT_EQ(CodeOf([&] { client.Service().VerifyFinished(clientFinished, 0, 12); }), seHashVerificationNotCorrespond);
  }
}

// The service keeps its hash object across a renegotiation; the transcript
// hash still follows the suite in force.
TEST(Tls1Service, TranscriptHashFollowsASuiteChangedByRenegotiation) {
  const TBytes transcript = Pattern(700, 3);
  TServiceRig rig(spTls12, ceClient, caRSA_AES_128_GCM_SHA256);
  rig.Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
  EXPECT_EQ(rig.Service().GetTranscriptHash(), THash_SHA2_256().ComputeHash(transcript));
  // The transcript has to be emptied before the suite changes, since bytes fed under the old suite
  // would otherwise be part of the new hash. The steps go from SHA-256 to SHA-384 and back, so a
  // hash object kept from either earlier round would give the wrong digest.
  rig.Service().ClearTranscript();
  rig.Layer->SetSuite(caRSA_AES_256_GCM_SHA384);
  rig.Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
  EXPECT_EQ(rig.Service().GetTranscriptHash(), THash_SHA2_384().ComputeHash(transcript));
  rig.Service().ClearTranscript();
  rig.Layer->SetSuite(caRSA_AES_128_CBC_SHA);
  rig.Service().AppendTranscript(transcript.data(), 100);
  EXPECT_EQ(rig.Service().GetTranscriptHash(), THash_SHA2_256().ComputeHash(transcript.data(), 100));
}

TEST(Tls1Service, MasterSecretFromRandomsOrSessionHash) {
  const TBytes randoms = Pattern(64, 4), pms = Pattern(48, 8), transcript = Pattern(900, 6);
  TServiceRig rig(spTls12, ceClient, caRSA_AES_256_GCM_SHA384);
  rig.Layer->SetRandoms(randoms);
  // The caller chooses the seed and the label, and the service adds only the PRF of its version
  // and suite, SHA-384 here. The result is 48 bytes long in both forms, and the second call below
  // replaces the first secret.
  rig.Service().ComputeMasterSecret(pms, randoms, "master secret");
  EXPECT_EQ(rig.Service().GetMasterSecret(), tlsrig::Prf(&THash_SHA2_384::ClassInfo, pms, "master secret", randoms, 48));
  rig.Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
  const TBytes sessionHash = rig.Service().GetTranscriptHash();
  rig.Service().ComputeMasterSecret(pms, sessionHash, "extended master secret");
  EXPECT_EQ(rig.Service().GetMasterSecret(),
            tlsrig::Prf(&THash_SHA2_384::ClassInfo, pms, "extended master secret", sessionHash, 48));
}

// ---------------------------------------------------------------- real handshakes with RSA key exchange

using tlsrig::PlainHandshake;

// Opens every record after the direction's change_cipher_spec with the
// given half of a suite; the plaintexts in order (empty on a failure).
std::vector<std::pair<Byte, TBytes>> OpenDirection(const std::vector<tlsrig::Record>& records, TRecordVersion version,
                                                   std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
                                                   std::unique_ptr<THashAlgorithm> mac) {
  // Declared before the reader, which is built on it, so it is destroyed after the reader.
  RefPtr<IQsRandom> random = QsVault::GlobalRandom();
  TRecordProtection reader(false, *random);
  std::vector<std::pair<Byte, TBytes>> out;
  // Ownership of the cipher and the MAC moves into the reader, so the suite half given to this
  // function cannot be used again by the caller.
  if (!reader.Install(version, std::move(cipher), iv, std::move(mac))) return {};
  bool on = false;
  for (const auto& r : records) {
    // Type 20 is change_cipher_spec. The records before it are plaintext and must not reach Open:
    // the record sequence number starts at 0 with the first protected record, and counting earlier
    // ones would make each later check fail.
    if (r.Type == 20) {
      on = true;
      continue;
    }
    if (!on) continue;
    // Open works inside the buffer and reports the plaintext as offset and length, so each record
    // is opened in a copy with MaxOverhead spare bytes. The captured record stays unchanged.
    TBytes buf(r.Bytes.size() + TRecordProtection::MaxOverhead);
    std::copy(r.Bytes.begin(), r.Bytes.end(), buf.begin());
    int off = 0, len = 0;
    Byte type = 0;
    // One record that does not open discards the earlier plaintexts too. The caller sees an empty
    // list and stops at its check for at least two records.
    if (reader.Open(buf.data(), r.BodyLength(), off, len, type) != rfNone) return {};
    out.emplace_back(type, TBytes(buf.begin() + off, buf.begin() + off + len));
  }
  return out;
}

// Args go to both the openssl server and the client and have to negotiate exactly Protocol and
// Suite, because the services under test are set up from these two fields and not from the
// captured ServerHello.
struct RsaCase {
  const char* Name;
  std::vector<std::string> Args;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  bool ExtendedMasterSecret;
};

class Tls1Peer : public ::testing::TestWithParam<RsaCase> {
 protected:
  // Runs once for all parameters, which share the certificate and the configuration file. If no
  // directory can be made, Dir stays empty and HaveCertificate false, and each test stops at its
  // first assertion on it.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/brelix-tls1svc-XXXXXX";
    Dir = mkdtemp(tmpl) ? tmpl : "";
    HaveCertificate = !Dir.empty() && tlsrig::MakeCertificate(Dir);
    // Each entry names the section that follows: openssl_conf leads to the init section, ssl_conf
    // to the list of TLS configurations, and system_default to the options that openssl applies to
    // new TLS contexts.
    std::ofstream(Dir + "/noems.cnf") << "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n"
                                         "[ssl_sect]\nsystem_default = system_default_sect\n"
                                         "[system_default_sect]\nOptions = -ExtendedMasterSecret\n";
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }
  static std::string Dir;
  static bool HaveCertificate;
};
std::string Tls1Peer::Dir;
bool Tls1Peer::HaveCertificate = false;

TEST_P(Tls1Peer, MasterSecretKeysAndFinishedMatchOpenssl) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(HaveCertificate);
  const RsaCase& c = GetParam();
  tlsrig::PairOptions o;
  o.ServerArgs = c.Args;
  // With tickets the server would send a NewSessionTicket in plaintext after the client's
  // Finished. The transcript built below puts all the server's plaintext messages before
  // ClientKeyExchange, so such a message would be hashed in the wrong place.
  o.ServerArgs.push_back("-no_ticket");
  o.ServerArgs.push_back("-no_etm");  // records MAC-then-encrypt, as this library writes them
  o.ClientArgs = c.Args;
  o.ClientInput = "hello protocol services\n";
  // The server sends each line back reversed, with the line end kept last. The newline is
  // therefore added again when the decrypted text is compared.
  o.ExpectedOutput = "secivres locotorp olleh";
  // Without the extended master secret: both ends run with a configuration
  // that turns it off.
  tlsrig::Capture cap;
  std::string error;
  {
    const std::string noEms = Dir + "/noems.cnf";
    // The variable is changed for the block only, which has to enclose RunPair because the openssl
    // processes inherit the environment when they start. With the extended master secret the
    // present value is passed again.
    const TestSupport::TEnvScope conf("OPENSSL_CONF", c.ExtendedMasterSecret ? std::getenv("OPENSSL_CONF") : noEms.c_str());
    error = tlsrig::RunPair(Dir, o, cap);
  }
  ASSERT_EQ(error, "") << c.Name;

  const auto c2s = tlsrig::SplitRecords(cap.ClientToServer), s2c = tlsrig::SplitRecords(cap.ServerToClient);
  const auto clientFlight = PlainHandshake(c2s), serverFlight = PlainHandshake(s2c);
  // Exactly two plaintext messages mean that the client sent no certificate, so nothing but its
  // ClientKeyExchange lies between the server's flight and the Finished.
  ASSERT_EQ(clientFlight.size(), 2u);  // ClientHello, ClientKeyExchange
  ASSERT_GE(serverFlight.size(), 3u);  // ServerHello, Certificate, ServerHelloDone
  ASSERT_EQ(clientFlight[1][0], 16);
  const TBytes randoms = tlsrig::Concat(tlsrig::HelloRandom(c2s), tlsrig::HelloRandom(s2c));
  ASSERT_EQ(randoms.size(), 64u);

  // The pre-master secret, decrypted with the server's key.
  TQsKey key;
  key.ImportFromFile(Dir + "/key.pem", "");
  // Six bytes are skipped: the 4-byte handshake header and the 2-byte length in front of the
  // encrypted secret. The decrypted secret has 48 bytes, a 2-byte version and 46 random bytes.
  const TBytes encrypted(clientFlight[1].begin() + 6, clientFlight[1].end());
  const TBytes pms = key.Decrypt(encrypted, TQsPaddingMode::pmPKCS2);
  ASSERT_EQ(pms.size(), 48u);

  TServiceRig client(c.Protocol, ceClient, c.Suite), server(c.Protocol, ceServer, c.Suite);
  auto append = [&](const TBytes& m) {
    for (TServiceRig* r : {&client, &server}) r->Service().AppendTranscript(m.data(), static_cast<int>(m.size()));
  };
  // The order is that of the wire: ClientHello, the server's flight, ClientKeyExchange. The
  // session hash of the extended master secret ends with ClientKeyExchange, so GetTranscriptHash
  // can be taken right after these calls, and the client's Finished covers the same bytes.
  append(clientFlight[0]);
  for (const TBytes& m : serverFlight) append(m);
  append(clientFlight[1]);
  for (TServiceRig* r : {&client, &server}) r->Layer->SetRandoms(randoms);
  if (c.ExtendedMasterSecret)
    client.Service().ComputeMasterSecret(pms, client.Service().GetTranscriptHash(), "extended master secret");
  else
    client.Service().ComputeMasterSecret(pms, randoms, "master secret");
  // The key log lists the 48-byte master secret under the client random, which picks the line of
  // this connection. It is the independent value that our derivation from the decrypted pre-master
  // secret is held against.
  const TBytes logged = tlsrig::KeyLogSecret(cap.KeyLog, "CLIENT_RANDOM", tlsrig::HelloRandom(c2s));
  ASSERT_EQ(logged.size(), 48u);
  EXPECT_EQ(ToHex(client.Service().GetMasterSecret()), ToHex(logged)) << c.Name;
  server.Service().SetMasterSecret(client.Service().GetMasterSecret());

  // The key block opens both directions.
  const TCipherSuiteInfo& info = TCipherSuites::GetInfo(c.Suite);
  // The suite is made for the client's end, so its local half opens what the client sent and its
  // remote half what the server sent. Both halves are moved out below, after which keys has no
  // ciphers or MACs left.
  auto keys = client.Service().CreateCipherSuite(info, cpBoth);
  // TLS 1.2 records are opened with rvTls11 too. The distinction matters for CBC: from TLS 1.1 on
  // a record carries its own IV, while TLS 1.0 continues from the last block of the record before.
  const TRecordVersion version = c.Protocol == spTls1 ? rvTls10 : rvTls11;
  const auto sent = OpenDirection(c2s, version, std::move(keys->LocalCipher), keys->LocalIV, std::move(keys->LocalMAC));
  const auto received =
      OpenDirection(s2c, version, std::move(keys->RemoteCipher), keys->RemoteIV, std::move(keys->RemoteMAC));
  ASSERT_GE(sent.size(), 2u) << c.Name;
  ASSERT_GE(received.size(), 2u) << c.Name;
  std::string sentText, receivedText;
  // Type 23 is application data. One line of text may be spread over several records, so the
  // pieces are joined before comparing, and other types such as alerts are left out.
  for (const auto& [type, data] : sent) if (type == 23) sentText.append(data.begin(), data.end());
  for (const auto& [type, data] : received) if (type == 23) receivedText.append(data.begin(), data.end());
  EXPECT_EQ(sentText, o.ClientInput);
  EXPECT_EQ(receivedText, o.ExpectedOutput + "\n");

  // Finished of each end: what the service writes and what it accepts.
  const TBytes& clientFinished = sent[0].second;
  const TBytes& serverFinished = received[0].second;
  ASSERT_EQ(clientFinished.size(), 16u);
  ASSERT_EQ(serverFinished.size(), 16u);
  EXPECT_EQ(Written([&](THandshakeMessage& m) { client.Service().WriteFinished(m); }),
            TBytes(clientFinished.begin() + 4, clientFinished.end()));
  // The client's Finished must be checked before it is appended, since its hash covers only the
  // messages before it. The server's Finished covers the client's as well, header included, so the
  // append has to come between the two halves of this check.
  server.Service().VerifyFinished(clientFinished, 4, 12);
  append(clientFinished);
  EXPECT_EQ(Written([&](THandshakeMessage& m) { server.Service().WriteFinished(m); }),
            TBytes(serverFinished.begin() + 4, serverFinished.end()));
  client.Service().VerifyFinished(serverFinished, 4, 12);
}

// These cipher names stand for RSA key exchange, which the test needs in order to recover the
// pre-master secret with the server's key. SECLEVEL=0 is there for TLS 1.0 and 1.1, which openssl
// refuses at its higher security levels.
INSTANTIATE_TEST_SUITE_P(
    Openssl, Tls1Peer,
    ::testing::Values(
        RsaCase{"Tls10Ems", {"-tls1", "-cipher", "AES128-SHA:@SECLEVEL=0"}, spTls1, caRSA_AES_128_CBC_SHA, true},
        RsaCase{"Tls10", {"-tls1", "-cipher", "AES128-SHA:@SECLEVEL=0"}, spTls1, caRSA_AES_128_CBC_SHA, false},
        RsaCase{"Tls11Ems", {"-tls1_1", "-cipher", "AES128-SHA:@SECLEVEL=0"}, spTls11, caRSA_AES_128_CBC_SHA, true},
        RsaCase{"Tls11", {"-tls1_1", "-cipher", "AES256-SHA:@SECLEVEL=0"}, spTls11, caRSA_AES_256_CBC_SHA, false},
        RsaCase{"Tls12Ems", {"-tls1_2", "-cipher", "AES128-SHA"}, spTls12, caRSA_AES_128_CBC_SHA, true},
        RsaCase{"Tls12", {"-tls1_2", "-cipher", "AES128-SHA"}, spTls12, caRSA_AES_128_CBC_SHA, false},
        RsaCase{"Tls12Sha256Ems", {"-tls1_2", "-cipher", "AES256-SHA256"}, spTls12, caRSA_AES_256_CBC_SHA256, true},
        RsaCase{"Tls12GcmSha384Ems", {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, spTls12, caRSA_AES_256_GCM_SHA384, true},
        RsaCase{"Tls12GcmSha384", {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, spTls12, caRSA_AES_256_GCM_SHA384, false}),
    [](const ::testing::TestParamInfo<RsaCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- TLS 1.2 signatures

// Certificates with private keys: RSA (made by the peer rig) and P-256.
struct TestCertificates {
  // Builds one folder per key kind, each with cert.pem and key.pem, the names that Load relies on.
  // Ok becomes true only when all three certificates were made, and a failure to create the
  // directory returns early with Ok still false.
  TestCertificates() {
    char tmpl[] = "/tmp/brelix-tls1sig-XXXXXX";
    Dir = mkdtemp(tmpl) ? tmpl : "";
    if (Dir.empty()) return;
    std::system(("mkdir -p '" + Dir + "/rsa' '" + Dir + "/ec' '" + Dir + "/ed'").c_str());
    auto make = [&](const std::string& kind, const std::string& key) {
      return std::system(("/usr/bin/openssl req -x509 -newkey " + key + " -nodes -keyout '" + Dir + "/" + kind +
                          "/key.pem' -out '" + Dir + "/" + kind + "/cert.pem' -days 2 -subj /CN=localhost >/dev/null 2>&1")
                             .c_str()) == 0;
    };
    Ok = tlsrig::MakeCertificate(Dir + "/rsa") && make("ec", "ec -pkeyopt ec_paramgen_curve:prime256v1") &&
         make("ed", "ed25519");
  }
  ~TestCertificates() {
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }
  // The certificate of kind ("rsa", "ec" or "ed"), with its private key
  // when asked.
  std::unique_ptr<TQsCertificate> Load(const std::string& kind, bool withKey) const {
    // An empty key path loads the certificate with its public key only, which is what a verifying
    // peer would have.
    return tlsrig::LoadCertificate(Dir + "/" + kind + "/cert.pem", withKey ? Dir + "/" + kind + "/key.pem" : "");
  }
  std::string Dir;
  bool Ok = false;
};

const TestCertificates& Certificates() {
  // Made on the first call and shared by the signature tests. The static object lives until the
  // program ends, when its destructor removes the directory, so paths taken from Dir stay valid
  // throughout the tests.
  static TestCertificates certificates;
  return certificates;
}

// Scheme is the 16-bit code expected in the message. Args limit both ends to that one scheme, so
// the openssl server has no other choice to sign with.
struct SkeCase {
  const char* Name;
  const char* Kind;  // certificate
  std::vector<std::string> Args;
  std::uint16_t Scheme;
  bool AcceptedByDefault;  // without a signature_algorithms list of this client
};

class Tls12ServerKeyExchange : public ::testing::TestWithParam<SkeCase> {};

TEST_P(Tls12ServerKeyExchange, OpensslSignatureVerifies) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  const SkeCase& c = GetParam();
  ASSERT_TRUE(Certificates().Ok);
  const std::string dir = Certificates().Dir + "/" + c.Kind;
  tlsrig::PairOptions o;
  o.ServerArgs = c.Args;
  o.ClientArgs = c.Args;
  o.ClientInput = "abc\n";
  o.ExpectedOutput = "cba";
  tlsrig::Capture cap;
  ASSERT_EQ(tlsrig::RunPair(dir, o, cap), "") << c.Name;
  const auto c2s = tlsrig::SplitRecords(cap.ClientToServer), s2c = tlsrig::SplitRecords(cap.ServerToClient);
  TBytes ske;
  // Type 12 is ServerKeyExchange. If the negotiated suite had no such message, ske would stay
  // empty and the assertion below would stop the test.
  for (const TBytes& m : PlainHandshake(s2c))
    if (m[0] == 12) ske = m;
  ASSERT_FALSE(ske.empty());
  // The signature covers the client random, the server random and the parameters. The captured
  // randoms must therefore be given to the service, or a valid signature would not verify.
  const TBytes randoms = tlsrig::Concat(tlsrig::HelloRandom(c2s), tlsrig::HelloRandom(s2c));
  auto cert = Certificates().Load(c.Kind, false);

  // offered: null = no list of ours (the 13 defaults), else the 15 schemes
  // of the default extension (SHA-1 included).
  auto verify = [&](const TBytes& bytes, TTLSHelloExtensions* offered, TQsAlertDescription& alert) {
    // Each call gets a new rig, so the alert read afterwards belongs to this message and not to an
    // earlier refusal.
    TServiceRig rig(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    rig.Options.ClientHelloExtensions = offered;
    rig.Layer->SetRandoms(randoms);
    THandshakeMessage m(bytes, 0);
    // VerifyKeyExchange expects the read position at the signature scheme, so the caller has to
    // read past the parameters first. For a P-256 point they take 1 + 2 + 1 + 65 = 69 bytes.
    m.ReadUInt8();                    // curve_type
    m.ReadUInt16();                   // named_curve
    m.ReadBytes(m.ReadUInt8());       // public point
    // Looks at the two scheme bytes without moving the read position, which VerifyKeyExchange
    // still needs. It makes sure that openssl really signed with the scheme the case is meant to
    // cover.
    EXPECT_EQ(m.GetData()[static_cast<std::size_t>(m.GetReadPosition())] << 8 |
                  m.GetData()[static_cast<std::size_t>(m.GetReadPosition()) + 1],
              c.Scheme);
    const int code = CodeOf([&] { rig.Service().VerifyKeyExchange(m, cert.get()); });
    alert = rig.LastAlert();
    return code;
  };
  TTLSHelloExtensions withList;
  withList.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  TQsAlertDescription alert;
  EXPECT_EQ(verify(ske, &withList, alert), -1) << c.Name;
  if (c.AcceptedByDefault) {
    EXPECT_EQ(verify(ske, nullptr, alert), -1) << c.Name;
  } else {
    EXPECT_EQ(verify(ske, nullptr, alert), seInvalidSignatureSchemeAlgorithm) << c.Name;
    EXPECT_EQ(alert, adIllegalParameter);
  }
  // A list of ours without the scheme: refused as well.
  TTLSHelloExtensions other;
  auto only = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  // The list must lack the scheme in the message. RSA PKCS#1 with SHA-512 appears in no case, and
  // the P-256 case gets the P-384 scheme. The signature itself is valid, so the refusal can only
  // come from the list.
  only->Add(c.Scheme == 0x0403 ? ssECDSA_SECP384r1_SHA384 : ssRSA_PKCS1_SHA512);
  other.Add(std::move(only));
  EXPECT_EQ(verify(ske, &other, alert), seInvalidSignatureSchemeAlgorithm);
  EXPECT_EQ(alert, adIllegalParameter);
  // A changed parameter byte breaks the signature.
  TBytes changed = ske;
  // The public point starts at index 8, after the header (4), curve type (1), curve (2) and point
  // length (1), so index 10 is its third byte. Lengths and scheme stay intact, and the message
  // passes the parsing and the list check before the signature fails.
  changed[10] ^= 1;
  EXPECT_EQ(verify(changed, &withList, alert), seHashVerificationNotCorrespond);
  EXPECT_EQ(alert, adDecryptError);
}

INSTANTIATE_TEST_SUITE_P(
    Openssl, Tls12ServerKeyExchange,
    ::testing::Values(
        SkeCase{"RsaPssRsaeSha256", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-sigalgs", "rsa_pss_rsae_sha256"}, 0x0804, true},
        SkeCase{"RsaPssRsaeSha512", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-sigalgs", "rsa_pss_rsae_sha512"}, 0x0806, true},
        SkeCase{"RsaPkcs1Sha256", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-sigalgs", "RSA+SHA256"}, 0x0401, true},
        SkeCase{"RsaPkcs1Sha384", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384", "-sigalgs", "RSA+SHA384"}, 0x0501, true},
        SkeCase{"RsaPkcs1Sha1", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0", "-sigalgs", "RSA+SHA1"}, 0x0201, false},
        SkeCase{"EcdsaSha256", "ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256", "-sigalgs", "ECDSA+SHA256"}, 0x0403, true},
        SkeCase{"EcdsaSha384", "ec", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384", "-sigalgs", "ECDSA+SHA384"}, 0x0503, true},
        SkeCase{"Ed25519", "ed", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256", "-sigalgs", "ed25519"}, 0x0807, true}),
    [](const ::testing::TestParamInfo<SkeCase>& i) { return std::string(i.param.Name); });

// Our ServerKeyExchange signature: the scheme picked from the client's list,
// checked by openssl and by VerifyKeyExchange; the certificate's key keeps
// its PSS settings.
TEST(Tls12Signatures, SignKeyExchangeChoosesFromTheClientListAndOpensslVerifies) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(Certificates().Ok);
  // An empty Offered list stands for a client that sent no extension, not for an extension with an
  // empty list. Check is run with the file names pub.pem, sig and data that the loop writes for
  // each case.
  struct Case {
    const char* Kind;
    std::vector<TQsSSLSignatureScheme> Offered;  // empty: no extension
    std::uint16_t Expected;
    const char* Check;  // the openssl command that verifies sig over data with pub.pem
  };
  // The choice is not simply the first entry of the list. In the second row SHA-1 is passed over
  // and ECDSA does not fit an RSA key, which leaves PSS with SHA-384. In the longer "ec" row a
  // P-256 key signs under 0x0503, since a TLS 1.2 scheme code does not fix the curve.
  const Case cases[] = {
      // Without signature_algorithms: SHA-1 with the key's algorithm.
      {"rsa", {}, 0x0201, "dgst -sha1 -verify pub.pem -signature sig data"},
      {"rsa", {ssRSA_PKCS1_SHA1, ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA384}, 0x0805,
       "dgst -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:48 -sigopt rsa_mgf1_md:sha384 -verify pub.pem "
       "-signature sig data"},
      {"rsa", {ssRSA_PKCS1_SHA512}, 0x0601, "dgst -sha512 -verify pub.pem -signature sig data"},
      {"ec", {}, 0x0203, "dgst -sha1 -verify pub.pem -signature sig data"},
      {"ec", {ssRSA_PSS_RSAE_SHA256, ssECDSA_SHA1, ssEd25519, ssECDSA_SECP384r1_SHA384}, 0x0503,
       "dgst -sha384 -verify pub.pem -signature sig data"},
      // Ed25519 keys sign only under ed25519, ECDSA keys never under it.
      {"ed", {}, 0x0807, "pkeyutl -verify -pubin -inkey pub.pem -rawin -in data -sigfile sig"},
      {"ed", {ssECDSA_SECP256r1_SHA256, ssEd25519}, 0x0807,
       "pkeyutl -verify -pubin -inkey pub.pem -rawin -in data -sigfile sig"},
  };
  // The parameters have the length of a P-256 key exchange but arbitrary content. This is enough
  // because signing and verifying treat them as plain bytes.
  const TBytes randoms = Pattern(64, 11), params = Pattern(69, 12);
  ASN1TestUtil::TScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Expected));
    auto cert = Certificates().Load(c.Kind, true);
    const TBytes message = SignedServerKeyExchange(*cert, c.Offered, randoms, params);
    // The scheme follows the 4-byte header and the 69 parameter bytes, at index 73. Two bytes of
    // scheme and two of length come next, so the signature starts at at + 4 = 77.
    const std::size_t at = 4 + params.size();
    EXPECT_EQ(message[at] << 8 | message[at + 1], c.Expected);
    // The 0x0805 case signs with SHA-384 and a 48-byte salt. Settings left behind in the
    // certificate's key by that signature would show up here as something other than SHA-1 and 20.
    EXPECT_EQ(cert->GetKey().GetPSSParams().HashAlgorithm, haSHA1);  // untouched
    EXPECT_EQ(cert->GetKey().GetPSSParams().SaltLength, 20);

    // openssl checks the signature over randoms + parameters.
    const TBytes signature(message.begin() + static_cast<std::ptrdiff_t>(at + 4), message.end());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before openssl reads it. The joined bytes are also a temporary and live just as long,
    // so the pointer is valid during the write.
    std::ofstream(scratch.Path("data"), std::ios::binary)
        .write(reinterpret_cast<const char*>(tlsrig::Concat(randoms, params).data()), 64 + 69);
    std::ofstream(scratch.Path("sig"), std::ios::binary)
        .write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    EXPECT_EQ(scratch.Run("openssl x509 -in '" + Certificates().Dir + "/" + c.Kind +
                          "/cert.pem' -pubkey -noout > pub.pem && openssl " + c.Check),
              0);

    // And our client accepts it when it offered the scheme.
    auto publicOnly = Certificates().Load(c.Kind, false);
    VerifyServerKeyExchange(message, params.size(), *publicOnly, randoms);
  }
  auto cert = Certificates().Load("rsa", true);
  TServiceRig server(spTls12, ceServer);
  THandshakeMessage m;
  m.Init(htServerKeyExchange);
  EXPECT_EQ(CodeOf([&] { server.Service().SignKeyExchange(m, nullptr); }), seServerCertificateNotSpecified);
  TServiceRig client(spTls12, ceClient);
  // The body has no parameters: scheme 0x0401, length 1 and one signature byte. The read position
  // is then at the scheme from the start, where VerifyKeyExchange needs it.
  const TBytes body = MessageBytes(htServerKeyExchange, {4, 1, 0, 1, 0});
  THandshakeMessage read(body, 0);
  EXPECT_EQ(CodeOf([&] { client.Service().VerifyKeyExchange(read, nullptr); }), seServerCertificateNotReceived);
  // Unknown scheme; scheme of another key kind.
  const TBytes unknownBytes = MessageBytes(htServerKeyExchange, {0x09, 0x99, 0, 1, 0});
  THandshakeMessage u(unknownBytes, 0);
  EXPECT_EQ(CodeOf([&] { client.Service().VerifyKeyExchange(u, cert.get()); }), seInvalidSignatureSchemeAlgorithm);
  EXPECT_EQ(client.LastAlert(), adDecryptError);
  // ECDSA with SHA-256 is a known scheme that the client accepts by default, but the certificate
  // has an RSA key. ServerKeyExchange reports this as a failed signature, while CertificateVerify
  // has a separate error code for the same mismatch.
  const TBytes ecBytes = MessageBytes(htServerKeyExchange, {0x04, 0x03, 0, 1, 0});
  THandshakeMessage e(ecBytes, 0);
  EXPECT_EQ(CodeOf([&] { client.Service().VerifyKeyExchange(e, cert.get()); }), seHashVerificationNotCorrespond);
  EXPECT_EQ(client.LastAlert(), adDecryptError);
}

// CertificateRequest's list and CertificateVerify in both directions.
TEST(Tls12Signatures, CertificateVerifyFollowsTheRequestedSchemes) {
  ASSERT_TRUE(Certificates().Ok);
  const TBytes transcript = Pattern(2500, 21);
  // VerifyCode counts only in rows where signing succeeds. Alert is read from the client when
  // signing is refused and from the server otherwise; adCloseNotify is the value LastAlert has
  // when no alert was raised.
  struct Case {
    const char* Kind;
    std::vector<std::uint16_t> Requested;  // codes of the CertificateRequest list
    int SignCode;                          // the error of SignCertificateVerify, -1 none
    std::uint16_t Scheme;                  // the scheme it wrote
    int VerifyCode;                        // the error of VerifyCertificateVerify
    TQsAlertDescription Alert;
  };
  // The client takes the first requested scheme that its key can use: 0x0999 is unknown and
  // skipped, so the first row gives 0x0804. The "ec" row passes over an RSA and an Ed25519 scheme
  // to reach 0x0503. With nothing usable, or an empty list, signing is refused.
  const Case cases[] = {
      {"rsa", {0x0999, 0x0804, 0x0401}, -1, 0x0804, -1, adCloseNotify},
      {"rsa", {0x0601}, -1, 0x0601, -1, adCloseNotify},
      {"ec", {0x0804, 0x0807, 0x0503}, -1, 0x0503, -1, adCloseNotify},
      {"ed", {0x0403, 0x0807}, -1, 0x0807, -1, adCloseNotify},
      {"rsa", {0x0403}, seCertificateNotCorrespondToCertificateRequest, 0, 0, adUnsupportedCertificate},
      {"rsa", {}, seCertificateNotCorrespondToCertificateRequest, 0, 0, adUnsupportedCertificate},
      // Signed under the client's only choice, which this server's request
      // did not list (RFC 5246 7.4.8).
      {"rsa", {0x0201}, -1, 0x0201, seCertificateNotCorrespondToRequiredSignatureAlgorithms, adIllegalParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " " + std::to_string(c.Requested.size()) + " " + std::to_string(c.Scheme));
    TServiceRig client(spTls12, ceClient, caRSA_AES_128_GCM_SHA256), server(spTls12, ceServer, caRSA_AES_128_GCM_SHA256);
    for (TServiceRig* r : {&client, &server}) r->Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
    // The list length is counted in bytes, two for each scheme, so three schemes give 00 06. The
    // multiplication binds tighter than the shift, which makes the first byte the high half of
    // that length.
    TBytes list = {static_cast<Byte>(c.Requested.size() * 2 >> 8), static_cast<Byte>(c.Requested.size() * 2)};
    for (std::uint16_t code : c.Requested) list.insert(list.end(), {static_cast<Byte>(code >> 8), static_cast<Byte>(code)});
    const TBytes request = MessageBytes(htCertificateRequest, list);
    THandshakeMessage r(request, 0);
    // Has to run before SignCertificateVerify, which chooses from the schemes stored here. The
    // check after it makes sure that the list was consumed to its last byte, so a caller can go on
    // reading at the right place.
    client.Service().ReadSignatureAlgorithms(r);
    EXPECT_EQ(r.Remaining(), 0);
    auto cert = Certificates().Load(c.Kind, true);
    THandshakeMessage m;
    m.Init(htCertificateVerify);
    EXPECT_EQ(CodeOf([&] { client.Service().SignCertificateVerify(m, cert.get()); }), c.SignCode);
    if (c.SignCode != -1) {
      EXPECT_EQ(client.LastAlert(), c.Alert);
      continue;
    }
    m.Finish();
    // Finish completes the message, and the copy ends at GetEndPosition(). The scheme is then
    // directly behind the 4-byte header, because CertificateVerify has no parameters in front of
    // it.
    const TBytes message(m.GetData().begin(), m.GetData().begin() + m.GetEndPosition());
    EXPECT_EQ(message[4] << 8 | message[5], c.Scheme);
    THandshakeMessage read(message, 0);
    auto publicOnly = Certificates().Load(c.Kind, false);
    // The signature covers the handshake transcript, so it verifies only because the server was
    // fed the same bytes as the client. The certificate has no private key here, like one received
    // from a peer.
    EXPECT_EQ(CodeOf([&] { server.Service().VerifyCertificateVerify(read, publicOnly.get()); }), c.VerifyCode);
    EXPECT_EQ(server.LastAlert(), c.Alert);
  }

  // An empty list keeps the previous one; the refusals of the verifier.
  TServiceRig client(spTls12, ceClient), server(spTls12, ceServer);
  auto* tls12 = dynamic_cast<TTls12HandshakeProtocol*>(&client.Service());
  ASSERT_NE(tls12, nullptr);
  // A list length of 4 holds two schemes, 0x0403 and 0x0804. The order expected below is that of
  // the message, which matters because the client signs with the first one it can use.
  const TBytes first = MessageBytes(htCertificateRequest, {0, 4, 0x04, 0x03, 0x08, 0x04});
  THandshakeMessage r1(first, 0);
  tls12->ReadSignatureAlgorithms(r1);
  const TBytes empty = MessageBytes(htCertificateRequest, {0, 0});
  THandshakeMessage r2(empty, 0);
  tls12->ReadSignatureAlgorithms(r2);
  EXPECT_EQ(tls12->GetPeerSignatureSchemes(), (std::vector<TQsSSLSignatureScheme>{ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA256}));
  // What this end offers: 13 schemes, no SHA-1.
  const TBytes offered = Written([&](THandshakeMessage& m) { server.Service().WriteSignatureAlgorithms(m); });
  // 001A is 26, the byte length of 13 codes of two bytes. The adjacent literals join to one string
  // and are split only to show the single codes.
  EXPECT_EQ(ToHex(offered), "001A" "0401" "0501" "0601" "0403" "0503" "0603" "0804" "0805" "0806" "0809" "080A" "080B" "0807");
  auto cert = Certificates().Load("rsa", false);
  // Body is what follows the message header: two bytes of scheme, two of signature length, then
  // the signature. Certificate is a plain pointer into cert, which must outlive the table.
  struct Refusal {
    TBytes Body;
    TQsCertificate* Certificate;
    int Code;
    TQsAlertDescription Alert;
  };
  // The rows separate the stages of the check: no certificate, an unknown scheme, a scheme that
  // does not fit the key, a signature of length 0, and a well-formed signature that is wrong. A
  // length of 9 with one byte left fails while reading and is expected to raise no alert.
  const Refusal refusals[] = {
      {{0x08, 0x04, 0, 1, 0}, nullptr, sePeerCertificateNotReceived, adCloseNotify},
      {{0x09, 0x99, 0, 1, 0}, cert.get(), seInvalidSignatureSchemeAlgorithm, adDecryptError},
      {{0x04, 0x03, 0, 1, 0}, cert.get(), seCertificateNotCorrespondToRequiredSignatureAlgorithms, adDecryptError},
      {{0x08, 0x04, 0, 0}, cert.get(), seInvalidMessage, adDecodeError},
      {{0x08, 0x04, 0, 2, 1, 2}, cert.get(), seHashVerificationNotCorrespond, adDecryptError},
      {{0x08, 0x04, 0, 9, 1}, cert.get(), seInvalidMessage, adCloseNotify},  // past the end
      {{0x08, 0x04, 0, 1, 1, 0}, cert.get(), seInvalidMessage, adDecodeError},  // a byte after the signature
  };
  for (const Refusal& f : refusals) {
    // A new verifier for each row keeps the alert of one refusal from being taken for that of the
    // next, which matters for the rows that expect none.
    TServiceRig verifier(spTls12, ceServer);
    const TBytes bytes = MessageBytes(htCertificateVerify, f.Body);
    THandshakeMessage m(bytes, 0);
    EXPECT_EQ(CodeOf([&] { verifier.Service().VerifyCertificateVerify(m, f.Certificate); }), f.Code) << ToHex(f.Body);
    EXPECT_EQ(verifier.LastAlert(), f.Alert) << ToHex(f.Body);
  }
  TServiceRig signer(spTls12, ceClient);
  THandshakeMessage m;
  m.Init(htCertificateVerify);
  // A missing certificate is treated as a wrong argument here, unlike in SignKeyExchange, which
  // has its own code for a server without a certificate.
  EXPECT_EQ(CodeOf([&] { signer.Service().SignCertificateVerify(m, nullptr); }), seInvalidInputArgs);
}

}  // namespace

}  // namespace qs_tls1_handshake_layer_test
