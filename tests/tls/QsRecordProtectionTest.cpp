// Record protection: every suite family checked against openssl's own
// traffic (decrypt what the peers sent, re-encrypt it byte for byte), and
// the record-format rules a peer cannot show (padding sizes, bad padding
// and MAC answered alike, SSL 3.0 padding, TLS 1.3 inner types, nonces).
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "crypto/QsCipher.h"
#include "crypto/QsHash.h"
#include "crypto/QsHMAC.h"
#include "tls/TlsPeerRig.h"
#include "tls/QsRecordProtection.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_record_protection_test {

namespace {

using tlsrig::Record;

// A random source that hands out queued bytes first (to replay a peer's
// explicit IVs), then bytes of the operating system.
class ScriptedRandom : public IQsRandom {
 public:
  // Seeding does nothing: what this source hands out depends on Queue and the operating system
  // alone.
  void Seed(const TBytes&) override {}
  void Random(TBytes& buffer, int offset, int count) override { Random(buffer.data() + offset, count); }
  // The choice is made for each byte, so one request may mix both sources: with 16 bytes queued
  // and 20 asked for, the first 16 are the queued ones in order and the last 4 are random. Bytes
  // not drawn stay queued and would shift the next explicit IV.
  void Random(void* buffer, int count) override {
    Byte* p = static_cast<Byte*>(buffer);
    for (int i = 0; i < count; ++i) {
      if (Queue.empty()) {
        QsRNG::OSRandomBytes(p + i, 1);
      } else {
        p[i] = Queue.front();
        Queue.pop_front();
      }
    }
  }
  void Push(const Byte* p, std::size_t n) { Queue.insert(Queue.end(), p, p + n); }
  std::deque<Byte> Queue;
};

enum Family { fAesCbc, fAesGcm, fChaCha };

// The IV goes to the cipher for CBC alone. The AEAD families leave iv unused here and get their
// salt or fixed IV through Install, since their nonce changes with each record. ChaCha20-Poly1305
// is also put in cmGCM. An empty iv is allowed for CBC, for formats whose records carry their own.
std::unique_ptr<TSymmetricAlgorithm> MakeCipher(Family f, const TBytes& key, const TBytes& iv) {
  std::unique_ptr<TSymmetricAlgorithm> c;
  if (f == fChaCha)
    c = std::make_unique<TCipher_Chacha20Poly1305>();
  else
    c = std::make_unique<TCipher_Rijndael>();
  c->SetMode(f == fAesCbc ? cmCBC : cmGCM);
  c->SetKey(key);
  if (f == fAesCbc && !iv.empty()) c->SetIV(iv);
  return c;
}

// Cuts the next n bytes and moves at past them, so successive calls walk through a key block in
// order. There is no bounds check: the caller must have made b long enough. With n = 0 the result
// is empty and at stays.
TBytes Slice(const TBytes& b, std::size_t& at, std::size_t n) {
  TBytes r(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return r;
}

// ---------------------------------------------------------------- real peers

struct PeerCase {
  const char* Name;
  std::vector<std::string> Args;  // for both ends
  Family Cipher;
  int KeyLength;
  int IVLength;     // key-block IV (CBC: block, GCM: salt, ChaCha: 12)
  THashClass Mac;   // CBC MAC hash; null for AEAD
  THashClass Prf;   // TLS 1.2 PRF / TLS 1.3 hash; null: the TLS 1.0/1.1 PRF
  // Names the record format, not the protocol: the TLS 1.2 cases below use rvTls11 too, as TLS 1.1
  // and 1.2 share the CBC format with an explicit IV.
  TRecordVersion Version;
};

// One direction's keys: for TLS 1.3 the handshake keys and then the
// application keys, switched after the direction's Finished.
struct DirectionKeys {
  // MacKey is empty for AEAD suites. Below TLS 1.3 these keys serve the whole connection, and
  // Key2, IV2 and Secret2 stay empty.
  TBytes Key, IV, MacKey;
  TBytes Key2, IV2;
  TBytes Secret2;  // TLS 1.3: the application traffic secret, moved on by KeyUpdate
};

class PeerRecords : public ::testing::TestWithParam<PeerCase> {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into tmpl itself, so it must be a writable array. If it fails,
    // Dir stays empty, which makes HaveCertificate false and fails the tests at their assertion;
    // the teardown then has nothing to delete.
    char tmpl[] = "/tmp/brelix-tlsrecord-XXXXXX";
    Dir = mkdtemp(tmpl) ? tmpl : "";
    HaveCertificate = !Dir.empty() && tlsrig::MakeCertificate(Dir);
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) std::system(("rm -rf '" + Dir + "'").c_str());
  }

  // Decrypts every protected record of one direction, re-encrypts it and
  // compares; returns the application data carried.
  std::string CheckDirection(const PeerCase& c, const std::vector<Record>& records, const DirectionKeys& k,
                             int& protectedCount) {
    ScriptedRandom random;
    TRecordProtection reader(false, random), writer(true, random);
    // Puts the same keys on both ends, each with a cipher and MAC object of its own, because each
    // keeps running state. It is called again at each key change, so reader and writer always move
    // to the new keys at the same record.
    auto install = [&](const TBytes& key, const TBytes& iv) {
      auto mac = [&]() -> std::unique_ptr<THashAlgorithm> {
        return c.Mac ? std::make_unique<THMAC>(c.Mac, k.MacKey) : nullptr;
      };
      // Only TLS 1.0 starts its CBC chain from the key-block IV and carries it on from record to
      // record. From TLS 1.1 on each record brings its own IV, so the cipher is made without one.
      const TBytes cbcIV = c.Cipher == fAesCbc && c.Version == rvTls10 ? iv : TBytes();
      EXPECT_TRUE(reader.Install(c.Version, MakeCipher(c.Cipher, key, cbcIV), iv, mac()));
      EXPECT_TRUE(writer.Install(c.Version, MakeCipher(c.Cipher, key, cbcIV), iv, mac()));
    };
    std::string appData;
    TBytes handshake;  // TLS 1.3: the handshake stream, to find Finished and KeyUpdate
    std::size_t parsed = 0;
    TBytes secret = k.Secret2;
    bool keysOn = false, appKeys = false, nonceSet = false;
    for (const Record& r : records) {
      if (c.Version == rvTls13) {
        if (r.Type != 23) continue;  // hellos and the compatibility change_cipher_spec
        if (!keysOn) install(k.Key, k.IV), keysOn = true;
      } else if (r.Type == 20 && !keysOn) {
        // The change_cipher_spec record itself is in clear. The keys apply from the record after
        // it, hence the continue without counting or opening this one.
        install(k.Key, k.IV);
        keysOn = true;
        continue;
      }
      if (!keysOn) continue;
      ++protectedCount;
      // Open leaves its plaintext in the buffer it is given, so it works on a copy. r.Bytes must
      // stay as captured, for the explicit IV or nonce below and for the final comparison.
      TBytes buf(r.Bytes.size() + TRecordProtection::MaxOverhead);
      std::copy(r.Bytes.begin(), r.Bytes.end(), buf.begin());
      int off = 0, len = 0;
      Byte type = 0;
      EXPECT_EQ(reader.Open(buf.data(), r.BodyLength(), off, len, type), rfNone) << c.Name;
      // One failed record would make the following ones fail too, so the loop stops here.
      // HasFailure also sees earlier failures of the same test: after one in the client's
      // direction, the server's direction ends at its first protected record.
      if (::testing::Test::HasFailure()) return appData;
      const TBytes plain(buf.begin() + off, buf.begin() + off + len);
      // The 16 bytes after the 5-byte header are the peer's explicit IV. Queued here, they are
      // what Seal draws as its IV, without which the ciphertext could not match.
      if (c.Cipher == fAesCbc && c.Version >= rvTls11) random.Push(r.Bytes.data() + 5, 16);
      // The explicit nonce is the 8 bytes after the header, read big-endian: bytes ending in 01 02
      // after six zeros give 258. It is taken from the first protected record only; later records
      // match because both the peer and the writer count up by one.
      if (c.Cipher == fAesGcm && c.Version != rvTls13 && !nonceSet) {
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n = n << 8 | r.Bytes[5 + i];
        writer.SetExplicitNonce(n);
        nonceSet = true;
      }
      TBytes out(plain.size() + 5 + TRecordProtection::MaxOverhead);
      // Seal writes header and body and returns their whole size. Under TLS 1.3 type is the inner
      // type that Open found. Equality also relies on the peer padding no more than the writer
      // does, since Open has already dropped the padding.
      const int size = writer.Seal(out.data(), type, r.Major, r.Minor, plain.data(), static_cast<int>(plain.size()));
      out.resize(static_cast<std::size_t>(size));
      EXPECT_EQ(out, r.Bytes) << c.Name << " record " << protectedCount << " type " << int(type);
      if (type == 23) appData.append(plain.begin(), plain.end());
      if (c.Version == rvTls13 && type == 22) {
        handshake.insert(handshake.end(), plain.begin(), plain.end());
        // A message may span records and a record may hold several, so the stream is kept and
        // parsed points at the first message not yet complete. Each has a type byte and a 3-byte
        // length: a SHA-256 Finished begins 20, 0, 0, 32, so n = 32 and parsed moves by 36. The
        // keys change only after the current record has been compared, so they take effect with
        // the next one.
        while (parsed + 4 <= handshake.size()) {
          const std::size_t n =
              static_cast<std::size_t>(handshake[parsed + 1]) << 16 | handshake[parsed + 2] << 8 | handshake[parsed + 3];
          if (parsed + 4 + n > handshake.size()) break;
          if (handshake[parsed] == 20 && !appKeys) {
            // Finished: the application keys follow.
            install(k.Key2, k.IV2);
            appKeys = true;
          } else if (handshake[parsed] == 24 && appKeys) {
            // KeyUpdate: the next traffic secret and keys, sequence from 0.
            secret = tlsrig::ExpandLabel(c.Prf, secret, "traffic upd", static_cast<std::size_t>(c.Prf->DigestSize()));
            // Both values come from the secret just replaced, which is kept across the loop so
            // that a second KeyUpdate would build on the first. The IV is 12 bytes for each TLS
            // 1.3 suite.
            install(tlsrig::ExpandLabel(c.Prf, secret, "key", static_cast<std::size_t>(c.KeyLength)),
                    tlsrig::ExpandLabel(c.Prf, secret, "iv", 12));
            ++KeyUpdates;
          }
          parsed += 4 + n;
        }
      }
    }
    return appData;
  }

  static std::string Dir;
  static bool HaveCertificate;
  // Adds up over both calls of CheckDirection. It starts at 0 for each case because gtest builds a
  // new fixture object for each test.
  int KeyUpdates = 0;
};

std::string PeerRecords::Dir;
bool PeerRecords::HaveCertificate = false;

// Runs an openssl server and client against each other, derives both directions' keys from the key
// log and passes the captured records through CheckDirection. The server sends each line back
// reversed, so the reversed text in the received data shows that the right plaintext came out.
TEST_P(PeerRecords, DecryptAndReencryptByteForByte) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  ASSERT_TRUE(HaveCertificate);
  const PeerCase& c = GetParam();
  tlsrig::PairOptions o;
  o.ServerArgs = c.Args;
  // With encrypt-then-MAC the CBC records would carry their MAC outside the encryption, a
  // different format from the one checked here. It needs both ends to agree, so refusing it at the
  // server is enough.
  o.ServerArgs.push_back("-no_etm");
  o.ClientArgs = c.Args;
  const std::string line = "hello record layer " + std::string(3000, 'x') + "\n";
  o.ClientInput = line + "second line\n";
  o.ExpectedOutput = "enil dnoces";
  // Under TLS 1.3 the client asks for a key update ("K"), which both ends
  // carry out before the third line.
  if (c.Version == rvTls13) o.MoreSteps = {{"K\n", ""}, {"third line\n", "enil driht"}};
  tlsrig::Capture cap;
  const std::string error = tlsrig::RunPair(Dir, o, cap);
  // These two errors mean that the local openssl lacks the suite or protocol, so the case is
  // skipped. This must come before the assertion below, which treats every other error as a
  // failure.
  if (error.find("no cipher match") != std::string::npos || error.find("no protocols available") != std::string::npos)
    GTEST_SKIP() << c.Name << " is not offered by this openssl";
  ASSERT_EQ(error, "") << c.Name;

  const auto c2s = tlsrig::SplitRecords(cap.ClientToServer);
  const auto s2c = tlsrig::SplitRecords(cap.ServerToClient);
  const TBytes clientRandom = tlsrig::HelloRandom(c2s), serverRandom = tlsrig::HelloRandom(s2c);
  ASSERT_EQ(clientRandom.size(), 32u);
  ASSERT_EQ(serverRandom.size(), 32u);

  DirectionKeys client, server;
  if (c.Version == rvTls13) {
    const int keyLength = c.KeyLength;
    auto keys = [&](const char* label) {
      const TBytes secret = tlsrig::KeyLogSecret(cap.KeyLog, label, clientRandom);
      EXPECT_FALSE(secret.empty()) << label;
      // Only the two application labels end in _TRAFFIC_SECRET_0; the handshake labels do not
      // match, so Secret2 holds just the secret that KeyUpdate starts from. The first letter of
      // the label picks the direction.
      if (std::string(label).find("_TRAFFIC_SECRET_0") != std::string::npos)
        (label[0] == 'C' ? client : server).Secret2 = secret;
      return std::make_pair(tlsrig::ExpandLabel(c.Prf, secret, "key", static_cast<std::size_t>(keyLength)),
                            tlsrig::ExpandLabel(c.Prf, secret, "iv", 12));
    };
    std::tie(client.Key, client.IV) = keys("CLIENT_HANDSHAKE_TRAFFIC_SECRET");
    std::tie(server.Key, server.IV) = keys("SERVER_HANDSHAKE_TRAFFIC_SECRET");
    std::tie(client.Key2, client.IV2) = keys("CLIENT_TRAFFIC_SECRET_0");
    std::tie(server.Key2, server.IV2) = keys("SERVER_TRAFFIC_SECRET_0");
  } else {
    const TBytes master = tlsrig::KeyLogSecret(cap.KeyLog, "CLIENT_RANDOM", clientRandom);
    ASSERT_EQ(master.size(), 48u);
    const std::size_t macLength = c.Mac ? static_cast<std::size_t>(c.Mac->DigestSize()) : 0;
    const std::size_t keyLength = static_cast<std::size_t>(c.KeyLength), ivLength = static_cast<std::size_t>(c.IVLength);
    // Key expansion takes the server's random first, the reverse of the order used for the master
    // secret. For AES-128-CBC with SHA-1 the block is 2 * (20 + 16 + 16) = 104 bytes; for
    // AES-128-GCM it is 2 * (0 + 16 + 4) = 40.
    const TBytes block = tlsrig::Prf(c.Prf, master, "key expansion", tlsrig::Concat(serverRandom, clientRandom),
                                     2 * (macLength + keyLength + ivLength));
    std::size_t at = 0;
    // The order is fixed by the protocol: MAC keys, cipher keys, IVs, the client's before the
    // server's each time. As the IVs come last, deriving them where CBC does not use them leaves
    // the keys before them unchanged.
    client.MacKey = Slice(block, at, macLength);
    server.MacKey = Slice(block, at, macLength);
    client.Key = Slice(block, at, keyLength);
    server.Key = Slice(block, at, keyLength);
    client.IV = Slice(block, at, ivLength);
    server.IV = Slice(block, at, ivLength);
  }
  int clientRecords = 0, serverRecords = 0;
  const std::string sent = CheckDirection(c, c2s, client, clientRecords);
  const std::string received = CheckDirection(c, s2c, server, serverRecords);
  EXPECT_NE(sent.find("hello record layer xxx"), std::string::npos) << c.Name;
  EXPECT_NE(received.find("reyal drocer olleh"), std::string::npos) << c.Name;
  EXPECT_GE(clientRecords, 3) << c.Name;  // Finished, two lines (and close_notify)
  EXPECT_GE(serverRecords, 3) << c.Name;
  if (c.Version == rvTls13) {
    EXPECT_NE(received.find("enil driht"), std::string::npos) << c.Name;
    EXPECT_EQ(KeyUpdates, 2) << c.Name;  // the client's request and the server's answer
  }
}

const THashClass kSha1 = &THash_SHA1::ClassInfo;
const THashClass kSha256 = &THash_SHA2_256::ClassInfo;
const THashClass kSha384 = &THash_SHA2_384::ClassInfo;

// The PRF hash is separate from the MAC hash: the TLS 1.2 suite with a SHA-1 MAC still derives its
// keys with SHA-256. SECLEVEL=0 lets openssl builds with stricter defaults negotiate TLS 1.0 and
// 1.1. Name becomes part of the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Openssl, PeerRecords,
    ::testing::Values(
        PeerCase{"Tls13Aes128Gcm", {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, fAesGcm, 16, 12, nullptr, kSha256, rvTls13},
        PeerCase{"Tls13Aes256Gcm", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, fAesGcm, 32, 12, nullptr, kSha384, rvTls13},
        PeerCase{"Tls13ChaCha20", {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, fChaCha, 32, 12, nullptr, kSha256, rvTls13},
        PeerCase{"Tls12Aes128Gcm", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, fAesGcm, 16, 4, nullptr, kSha256, rvTls11},
        PeerCase{"Tls12Aes256Gcm", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, fAesGcm, 32, 4, nullptr, kSha384, rvTls11},
        PeerCase{"Tls12ChaCha20", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, fChaCha, 32, 12, nullptr, kSha256, rvTls11},
        PeerCase{"Tls12Aes128CbcSha", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, fAesCbc, 16, 16, kSha1, kSha256, rvTls11},
        PeerCase{"Tls12Aes256CbcSha384", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, fAesCbc, 32, 16, kSha384, kSha384, rvTls11},
        PeerCase{"Tls11Aes128CbcSha", {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, fAesCbc, 16, 16, kSha1, nullptr, rvTls11},
        PeerCase{"Tls10Aes256CbcSha", {"-tls1", "-cipher", "AES256-SHA:@SECLEVEL=0"}, fAesCbc, 32, 16, kSha1, nullptr, rvTls10}),
    [](const ::testing::TestParamInfo<PeerCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- format rules

struct Pair {
  // Must stay declared before Writer and Reader: members are initialised in declaration order, and
  // both are constructed with it.
  ScriptedRandom Random;
  TRecordProtection Writer{true, Random};
  TRecordProtection Reader{false, Random};
};

// Installs the same AES-CBC-SHA1 (or other) keys on both sides.
void InstallCbc(Pair& p, TRecordVersion v, THashClass mac = &THash_SHA1::ClassInfo) {
  const TBytes key(16, 7), iv(16, 9), macKey(20, 3);
  // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
  // here. Both ciphers start from the same IV, which TLS 1.0 needs for its first record.
  ASSERT_TRUE(p.Writer.Install(v, MakeCipher(fAesCbc, key, iv), {}, std::make_unique<THMAC>(mac, macKey)));
  ASSERT_TRUE(p.Reader.Install(v, MakeCipher(fAesCbc, key, iv), {}, std::make_unique<THMAC>(mac, macKey)));
}

// The header version is 3.3 whatever format is installed. Seal fills the buffer before resize
// trims it to the returned size.
TBytes SealOne(TRecordProtection& w, Byte type, const TBytes& data) {
  TBytes out(data.size() + 5 + TRecordProtection::MaxOverhead);
  out.resize(static_cast<std::size_t>(w.Seal(out.data(), type, 3, 3, data.data(), static_cast<int>(data.size()))));
  return out;
}

// rec is taken by value because Open changes the buffer, so the caller can still use its record.
// The record must hold at least the 5-byte header. plain is written only on rfNone, type on every
// outcome.
TRecordFault OpenOne(TRecordProtection& r, TBytes rec, TBytes* plain = nullptr, Byte* type = nullptr) {
  int off = 0, len = 0;
  Byte t = 0;
  const TRecordFault f = r.Open(rec.data(), static_cast<int>(rec.size()) - 5, off, len, t);
  if (f == rfNone && plain) *plain = TBytes(rec.begin() + off, rec.begin() + off + len);
  if (type) *type = t;
  return f;
}

TEST(RecordProtection, CbcPaddingIsTheLeastThatFillsTheBlock) {
  // 16-byte blocks and a 20-byte MAC: 11 bytes need no padding, 12 need 15.
  for (TRecordVersion v : {rvTls10, rvTls11}) {
    Pair p;
    InstallCbc(p, v);
    const int iv = v == rvTls11 ? 16 : 0;
    // The padding length byte always counts: 11 + 20 + 1 = 32 fits exactly, while 12 + 20 + 1 = 33
    // grows to 48 with a length byte of 15. The empty fragment's 0 + 20 + 1 = 21 grows to 32.
    EXPECT_EQ(SealOne(p.Writer, 23, TBytes(11, 1)).size(), 5u + iv + 32);
    EXPECT_EQ(SealOne(p.Writer, 23, TBytes(12, 1)).size(), 5u + iv + 48);
    // An empty fragment: MAC plus one padding block.
    EXPECT_EQ(SealOne(p.Writer, 23, TBytes()).size(), 5u + iv + 32);
  }
}

TEST(RecordProtection, RoundTripsEveryFamilyAndLength) {
  struct Case {
    const char* Name;
    Family Cipher;
    TRecordVersion Version;
    int KeyLength;
    int IVLength;
  };
  const Case cases[] = {{"gcm12", fAesGcm, rvTls11, 16, 4},  {"chacha12", fChaCha, rvTls11, 32, 12},
                        {"gcm13", fAesGcm, rvTls13, 32, 12}, {"chacha13", fChaCha, rvTls13, 32, 12},
                        {"cbc10", fAesCbc, rvTls10, 16, 16}, {"cbc11", fAesCbc, rvTls11, 32, 16},
                        {"cbcssl3", fAesCbc, rvSsl3, 16, 16}};
  for (const Case& c : cases) {
    Pair p;
    const TBytes key(static_cast<std::size_t>(c.KeyLength), 5), iv(static_cast<std::size_t>(c.IVLength), 6);
    auto mac = [&]() -> std::unique_ptr<THashAlgorithm> {
      return c.Cipher == fAesCbc ? std::make_unique<THMAC>(&THash_SHA2_256::ClassInfo, TBytes(32, 1)) : nullptr;
    };
    ASSERT_TRUE(p.Writer.Install(c.Version, MakeCipher(c.Cipher, key, iv), iv, mac())) << c.Name;
    ASSERT_TRUE(p.Reader.Install(c.Version, MakeCipher(c.Cipher, key, iv), iv, mac())) << c.Name;
    // The lengths sit around the block edges: with the 32-byte MAC, 15 + 32 + 1 = 48 needs no
    // extra padding and 16 bytes need 15 more. 16384 is the largest plaintext fragment. All go
    // through the same pair, so sequence numbers and the CBC chain are carried on too.
    for (int n : {0, 1, 15, 16, 17, 255, 1000, 16384}) {
      TBytes data(static_cast<std::size_t>(n));
      // As 7 is odd, the pattern repeats only after 256 bytes, so a shifted or swapped block
      // shows.
      for (int i = 0; i < n; ++i) data[static_cast<std::size_t>(i)] = static_cast<Byte>(i * 7);
      TBytes plain;
      Byte type = 0;
      ASSERT_EQ(OpenOne(p.Reader, SealOne(p.Writer, 22, data), &plain, &type), rfNone) << c.Name << " " << n;
      EXPECT_EQ(plain, data) << c.Name << " " << n;
      EXPECT_EQ(type, 22) << c.Name;
    }
    // One for each length in the list above; a change to that list changes this number.
    EXPECT_EQ(p.Writer.Sequence, 8u);
    EXPECT_EQ(p.Reader.Sequence, 8u);
  }
}

TEST(RecordProtection, RoundTripsStreamCipher) {
  Pair p;
  const TBytes key(16, 4), macKey(16, 2);
  // RC4 has neither blocks nor IV. Its key stream runs on from record to record, so each end needs
  // its own object and records must be opened in the order they were sealed.
  auto rc4 = [&] {
    auto c = std::make_unique<TCipher_RC4>();
    c->SetMode(cmECB);
    c->SetKey(key);
    return c;
  };
  ASSERT_TRUE(p.Writer.Install(rvTls10, rc4(), {}, std::make_unique<THMAC>(&THash_MD5::ClassInfo, macKey)));
  ASSERT_TRUE(p.Reader.Install(rvTls10, rc4(), {}, std::make_unique<THMAC>(&THash_MD5::ClassInfo, macKey)));
  for (int n : {0, 5, 3000}) {
    const TBytes data(static_cast<std::size_t>(n), 0x41);
    const TBytes rec = SealOne(p.Writer, 23, data);
    EXPECT_EQ(rec.size(), 5u + n + 16);
    TBytes plain;
    ASSERT_EQ(OpenOne(p.Reader, rec, &plain), rfNone) << n;
    EXPECT_EQ(plain, data);
  }
  TBytes rec = SealOne(p.Writer, 23, TBytes(10, 1));
  // Index 7 is the third body byte. In a stream cipher this flips the same bit of the plaintext
  // and nothing else, so only the MAC can notice.
  rec[7] ^= 1;
  EXPECT_EQ(OpenOne(p.Reader, rec), rfBadMac);
}

// Re-encrypts a CBC record with a chosen plaintext block sequence, so that
// padding and MAC can be broken independently.
TEST(RecordProtection, BadPaddingAndBadMacGiveTheSameAnswer) {
  const TBytes key(16, 7), macKey(20, 3);
  // A record of 12 data bytes: 12 + 20 MAC + 16 bytes padding (pad 15).
  auto build = [&](TRecordVersion v, int corruptAt) {
    ScriptedRandom random;
    TRecordProtection w(true, random);
    EXPECT_TRUE(w.Install(v, MakeCipher(fAesCbc, key, TBytes(16, 9)), {}, std::make_unique<THMAC>(&THash_SHA1::ClassInfo, macKey)));
    // Seal, decrypt with a plain cipher, corrupt one plaintext byte,
    // encrypt again.
    TBytes rec = SealOne(w, 23, TBytes(12, 0x55));
    const std::size_t ivLen = v >= rvTls11 ? 16 : 0;
    TBytes iv = ivLen ? TBytes(rec.begin() + 5, rec.begin() + 21) : TBytes(16, 9);
    auto d = MakeCipher(fAesCbc, key, iv);
    TBytes body(rec.begin() + 5 + static_cast<std::ptrdiff_t>(ivLen), rec.end());
    d->Decrypt(body.data(), body.data(), body.size());
    // The body is data at 0 to 11, MAC at 12 to 31, padding at 32 to 46 and the length byte at 47.
    // Changing the plaintext and encrypting again with the same IV alters just that byte; a change
    // in the ciphertext would garble a whole block. -1 leaves the record sound.
    if (corruptAt >= 0) body[static_cast<std::size_t>(corruptAt)] ^= 0x01;
    auto e = MakeCipher(fAesCbc, key, iv);
    e->Encrypt(body.data(), body.data(), body.size());
    std::copy(body.begin(), body.end(), rec.begin() + 5 + static_cast<std::ptrdiff_t>(ivLen));
    return rec;
  };
  auto open = [&](TRecordVersion v, const TBytes& rec) {
    ScriptedRandom random;
    // A new reader for each record, because every record from build was sealed with sequence
    // number 0, which the MAC covers.
    TRecordProtection r(false, random);
    EXPECT_TRUE(r.Install(v, MakeCipher(fAesCbc, key, TBytes(16, 9)), {}, std::make_unique<THMAC>(&THash_SHA1::ClassInfo, macKey)));
    return OpenOne(r, rec);
  };
  for (TRecordVersion v : {rvTls10, rvTls11}) {
    EXPECT_EQ(open(v, build(v, -1)), rfNone);
    EXPECT_EQ(open(v, build(v, 3)), rfBadMac);    // data byte
    EXPECT_EQ(open(v, build(v, 20)), rfBadMac);   // MAC byte
    EXPECT_EQ(open(v, build(v, 40)), rfBadMac);   // padding byte
    // The length byte turns from 15 into 14, which disagrees with the padding bytes and moves the
    // place where the MAC is looked for. The answer is the same as for a wrong MAC, so it does not
    // tell which check failed.
    EXPECT_EQ(open(v, build(v, 47)), rfBadMac);   // padding length byte
  }
  // SSL 3.0 does not look at the padding bytes, only at their count.
  EXPECT_EQ(open(rvSsl3, build(rvSsl3, 40)), rfNone);
  EXPECT_EQ(open(rvSsl3, build(rvSsl3, 20)), rfBadMac);
}

TEST(RecordProtection, RefusesBodiesTooShortForTheirProtection) {
  Pair p;
  InstallCbc(p, rvTls11);
  EXPECT_EQ(OpenOne(p.Reader, TBytes(5 + 20, 0)), rfBadLength);      // not above the MAC
  EXPECT_EQ(OpenOne(p.Reader, TBytes(5 + 33, 0)), rfBadLength);      // not whole blocks
  EXPECT_EQ(OpenOne(p.Reader, TBytes(5 + 16 + 16, 0)), rfBadLength);  // IV and one block < MAC + 1
  // 48 bytes are an IV and two blocks, enough for MAC and length byte, so the length checks pass
  // and the content is what fails.
  EXPECT_EQ(OpenOne(p.Reader, TBytes(5 + 48, 0)), rfBadMac);
  // Refused records do not advance the sequence number.
  EXPECT_EQ(p.Reader.Sequence, 0u);

  Pair g;
  ASSERT_TRUE(g.Writer.Install(rvTls11, MakeCipher(fAesGcm, TBytes(16, 1), {}), TBytes(4, 2), nullptr));
  ASSERT_TRUE(g.Reader.Install(rvTls11, MakeCipher(fAesGcm, TBytes(16, 1), {}), TBytes(4, 2), nullptr));
  // The least GCM body in this format is an 8-byte nonce and a 16-byte tag, 24 in all, so 23 is
  // refused by length before any decryption result matters.
  EXPECT_EQ(OpenOne(g.Reader, TBytes(5 + 23, 0)), rfBadLength);
  EXPECT_EQ(OpenOne(g.Reader, TBytes(5 + 24, 0)), rfBadMac);  // empty fragment, wrong tag
  // An empty fragment: the 8-byte nonce plus the tag.
  EXPECT_EQ(SealOne(g.Writer, 23, {}).size(), 5u + 8 + 16);
  // Install reports a wrong setup by returning false: a GCM salt that is not 4 bytes, CBC under
  // TLS 1.3, which has only AEAD suites, and a missing cipher.
  EXPECT_FALSE(g.Writer.Install(rvTls11, MakeCipher(fAesGcm, TBytes(16, 1), {}), TBytes(3, 2), nullptr));
  EXPECT_FALSE(g.Writer.Install(rvTls11, MakeCipher(fAesGcm, TBytes(16, 1), {}), TBytes(13, 2), nullptr));
  EXPECT_FALSE(g.Writer.Install(rvTls13, MakeCipher(fAesCbc, TBytes(16, 1), {}), {}, std::make_unique<THMAC>(kSha1, TBytes(20, 1))));
  EXPECT_FALSE(g.Writer.Install(rvTls11, nullptr, TBytes(4, 2), nullptr));
}

TEST(RecordProtection, Tls12GcmExplicitNoncesCountUpByOne) {
  Pair p;
  ASSERT_TRUE(p.Writer.Install(rvTls11, MakeCipher(fAesGcm, TBytes(16, 1), {}), TBytes(4, 2), nullptr));
  const TBytes a = SealOne(p.Writer, 23, TBytes(3, 1)), b = SealOne(p.Writer, 23, TBytes(3, 1));
  std::uint64_t na = 0, nb = 0;
  for (int i = 0; i < 8; ++i) na = na << 8 | a[5 + i], nb = nb << 8 | b[5 + i];
  // The starting value is left open; only the step is checked. The sum is unsigned 64-bit, so it
  // would hold even across a wrap to 0.
  EXPECT_EQ(nb, na + 1);
}

TEST(RecordProtection, Tls13InnerTypeAndPadding) {
  Pair p;
  const TBytes key(16, 1), iv(12, 2);
  ASSERT_TRUE(p.Writer.Install(rvTls13, MakeCipher(fAesGcm, key, {}), iv, nullptr));
  ASSERT_TRUE(p.Reader.Install(rvTls13, MakeCipher(fAesGcm, key, {}), iv, nullptr));
  const TBytes rec = SealOne(p.Writer, 21, TBytes{1, 0});
  EXPECT_EQ(rec[0], 23);  // the outer type is always application data
  // Two content bytes, one inner type byte and the 16-byte tag; the writer adds no padding of its
  // own.
  EXPECT_EQ(rec.size(), 5u + 2 + 1 + 16);
  TBytes plain;
  Byte type = 0;
  ASSERT_EQ(OpenOne(p.Reader, rec, &plain, &type), rfNone);
  EXPECT_EQ(type, 21);
  EXPECT_EQ(plain, (TBytes{1, 0}));

  // Hand-made inner plaintexts: zero padding is dropped; all zeros and an
  // inner change_cipher_spec are refused.
  auto seal = [&](const TBytes& inner) {
    TBytes nonce = iv;
    // The nonce is the fixed IV with the sequence number, big-endian, XORed into its last 8 bytes.
    // After the first record Sequence is 1, so the last byte becomes 2 ^ 1 = 3. Reading it from
    // the reader at each call keeps the hand-made records in step with what Open expects next.
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<Byte>(p.Reader.Sequence >> (56 - 8 * i));
    auto c = MakeCipher(fAesGcm, key, {});
    // Only the low length byte is filled in, so inner may be at most 239 bytes. The six-byte one
    // below gives 6 + 16 = 22.
    TBytes rec = {23, 3, 3, 0, static_cast<Byte>(inner.size() + 16)};
    c->SetIV(nonce);
    // The additional data is the 5-byte header alone, so it must be set before body and tag are
    // appended to rec.
    c->AAD = rec;
    TBytes body = inner;
    c->Encrypt(body.data(), body.data(), body.size());
    const TBytes tag = c->GetTag();
    rec.insert(rec.end(), body.begin(), body.end());
    rec.insert(rec.end(), tag.begin(), tag.end());
    return rec;
  };
  // Read from the end, the three zeros are padding and the first nonzero byte, 22, is the type;
  // what stands before it is the content.
  ASSERT_EQ(OpenOne(p.Reader, seal({7, 7, 22, 0, 0, 0}), &plain, &type), rfNone);
  EXPECT_EQ(type, 22);
  EXPECT_EQ(plain, (TBytes{7, 7}));
  EXPECT_EQ(OpenOne(p.Reader, seal({0, 0, 0})), rfBadInner);
  EXPECT_EQ(OpenOne(p.Reader, seal({1, 20})), rfBadInner);
  TBytes bad = seal({1, 23});
  // Index 6 is the encrypted type byte. The answer is rfBadMac, not rfBadInner, as the tag covers
  // the type as well.
  bad[6] ^= 1;
  EXPECT_EQ(OpenOne(p.Reader, bad), rfBadMac);
}

}  // namespace

}  // namespace qs_record_protection_test
