// The SSL 3.0 service, checked against the formulas of RFC 6101 computed
// here with plain MD5 and SHA-1 (no SSL 3.0 peer exists on this machine):
// the key derivation and its 416-byte limit, the master secret and key
// block (opposite random orders), the record MAC as the record layer uses
// it, Finished, and SSL 3.0 being off by default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../keys/ASN1TestUtil.h"
#include "ServiceTestLayer.h"
#include "crypto/QsCipher.h"
#include "crypto/QsHash.h"
#include "keys/key/QsVault.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsMD5SHA1CSP.h"
#include "tls/QsRecordProtection.h"
#include "tls/QsSSL3HandshakeLayer.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_ssl3_handshake_layer_test {

using ASN1TestUtil::CodeOf;

namespace {

// Gives byte i the value i * 29 + salt modulo 256, so Pattern(3, 1) is 1, 30, 59. As 29 is odd,
// 256 bytes pass before a value repeats, and a swapped or shifted piece shows up in a comparison.
TBytes Pattern(std::size_t n, int salt) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 29 + static_cast<std::size_t>(salt));
  return b;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes r;
  for (const TBytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TBytes Md5(const TBytes& b) { return THash_MD5().ComputeHash(b); }
TBytes Sha1(const TBytes& b) { return THash_SHA1().ComputeHash(b); }

// RFC 6101 6.1 / 6.2.2: MD5(secret + SHA1("A".."ZZ.." + secret + seed)) ...
TBytes Derive(const TBytes& secret, const TBytes& seed, std::size_t length) {
  TBytes out;
  for (int i = 1; out.size() < length; ++i) {
    // Round i uses the letter 64 + i repeated i times: "A", then "BB". Round 26 is 26 times "Z",
    // and 26 blocks of 16 bytes make the 416-byte limit. This loop would run on past "Z"; the
    // limit is checked only on the class under test.
    const TBytes label(static_cast<std::size_t>(i), static_cast<Byte>(64 + i));
    const TBytes block = Md5(Cat({secret, Sha1(Cat({label, secret, seed}))}));
    out.insert(out.end(), block.begin(), block.end());
  }
  // The last MD5 block is cut when length is no multiple of 16: 104 bytes take 7 blocks (112
  // bytes) and drop the last 8.
  out.resize(length);
  return out;
}

// RFC 6101 5.2.3.1 and 5.6.9: hash(secret + pad_2 + hash(inner + secret + pad_1)).
TBytes Ssl3Mac(bool md5, const TBytes& secret, const TBytes& innerData, bool secretFirst) {
  // The pad length depends on the hash alone, so it stays 48 or 40 for a 16- or 20-byte MAC secret
  // as well as for the 48-byte master secret.
  const std::size_t pad = md5 ? 48 : 40;
  auto h = [&](const TBytes& b) { return md5 ? Md5(b) : Sha1(b); };
  const TBytes pad1(pad, 0x36), pad2(pad, 0x5C);
  // The record MAC puts the secret before the data. Finished puts it after, so the transcript can
  // be hashed before the master secret is known. The outer hash is the same for both.
  const TBytes inner = secretFirst ? h(Cat({secret, pad1, innerData})) : h(Cat({innerData, secret, pad1}));
  return h(Cat({secret, pad2, inner}));
}

// Returns n bytes from at and moves at past them, so successive calls walk through the buffer. The
// caller must keep at + n within b, as nothing is checked here; n == 0 gives an empty result.
TBytes Slice(const TBytes& b, std::size_t& at, std::size_t n) {
  TBytes r(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return r;
}

TEST(Ssl3DeriveBytes, MatchesTheFormulaUpTo416Bytes) {
  const TBytes secret = Pattern(48, 1), randoms = Pattern(64, 2);
  // The two 32-byte randoms with their halves exchanged, which is the order the third constructor
  // argument selects when it is false.
  const TBytes serverFirst = Cat({TBytes(randoms.begin() + 32, randoms.end()), TBytes(randoms.begin(), randoms.begin() + 32)});
  EXPECT_EQ(TSsl3DeriveBytes(secret, randoms, true).GetBytes(416), Derive(secret, randoms, 416));
  EXPECT_EQ(TSsl3DeriveBytes(secret, randoms, false).GetBytes(416), Derive(secret, serverFirst, 416));
  // Pieces continue the stream; count 0 leaves it where it was.
  TSsl3DeriveBytes pieces(secret, randoms, true);
  TBytes joined;
  // The counts add up to 416. The 1 and 15 finish the first 16-byte block, 17 runs one byte into
  // the third, and 383 takes the rest. The zeros come before the first block and on a block
  // boundary.
  for (int n : {0, 1, 15, 0, 17, 383}) {
    const TBytes part = pieces.GetBytes(n);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, Derive(secret, randoms, 416));
  // The limit holds for the stream as a whole: after 416 bytes in pieces, even one more is
  // refused, just like a single request for 417.
  EXPECT_EQ(CodeOf([&] { pieces.GetBytes(1); }), seSsl3PseudoRandomError);
  EXPECT_EQ(CodeOf([&] { TSsl3DeriveBytes(secret, randoms, true).GetBytes(417); }), seSsl3PseudoRandomError);
  EXPECT_EQ(CodeOf([&] { TSsl3DeriveBytes(secret, TBytes(63, 0), true); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TSsl3DeriveBytes(secret, randoms, true).GetBytes(-1); }), seInvalidInputArgs);
}

TEST(Ssl3Macs, RefuseBadArguments) {
  THash_MD5 running;
  // Each of these four cases has one bad argument, an empty secret or an unsupported hash, so the
  // expected code can come from one cause only.
  EXPECT_EQ(CodeOf([] { TSsl3RecordMAC(haMD5, TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([] { TSsl3RecordMAC(haSHA2_256, TBytes(20, 1)); }), seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([&] { TSsl3HandshakeMac(haMD5, running, TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { TSsl3HandshakeMac(haSHA2_384, running, TBytes(48, 1)); }), seInvalidHashAlgorithm);
  // The record MAC over no data, and reused after each digest.
  TSsl3RecordMAC mac(haSHA1, TBytes(20, 7));
  EXPECT_EQ(mac.GetHashSize(), 20);
  EXPECT_EQ(mac.ComputeHash(TBytes()), Ssl3Mac(false, TBytes(20, 7), TBytes(), true));
  // The second digest must not carry anything over from the first, so the object has to start
  // again from secret and pad_1 after each one.
  EXPECT_EQ(mac.ComputeHash(Pattern(100, 3)), Ssl3Mac(false, TBytes(20, 7), Pattern(100, 3), true));
}

TEST(Ssl3Service, MasterSecretAndKeyBlockUseOppositeRandomOrders) {
  struct Case {
    TQsSSLCipherAlgorithm Suite;
    // Lengths in bytes for one direction. An IVLength of 0 marks a stream suite and selects the
    // RC4 check below, and a MacLength of 16 means MD5.
    std::size_t MacLength, KeyLength, IVLength;
  };
  const Case cases[] = {{caRSA_3DES_168_CBC_SHA, 20, 24, 8},
                        {caRSA_AES_128_CBC_SHA, 20, 16, 16},
                        {caRSA_AES_256_CBC_SHA, 20, 32, 16},
                        {caRSA_RC4_128_MD5, 16, 16, 0},
                        {caRSA_RC4_128_SHA, 20, 16, 0}};
  const TBytes randoms = Pattern(64, 5), pms = Pattern(48, 6);
  const TBytes serverFirst = Cat({TBytes(randoms.begin() + 32, randoms.end()), TBytes(randoms.begin(), randoms.begin() + 32)});
  const TBytes master = Derive(pms, randoms, 48);
  for (const Case& c : cases) {
    const TCipherSuiteInfo& info = TCipherSuites::GetInfo(c.Suite);
    SCOPED_TRACE(info.Name);
    // Both directions come out of one block: 3DES needs 2 * (20 + 24 + 8) = 104 bytes, RC4 with
    // MD5 2 * (16 + 16) = 64.
    const TBytes block = Derive(master, serverFirst, 2 * (c.MacLength + c.KeyLength + c.IVLength));
    std::size_t at = 0;
    // Each Slice moves at, so the order of these declarations is the layout of the key block:
    // MACs, keys, IVs, with the client's before the server's. Reordering them would change the
    // expected values.
    const TBytes clientMac = Slice(block, at, c.MacLength), serverMac = Slice(block, at, c.MacLength);
    const TBytes clientKey = Slice(block, at, c.KeyLength), serverKey = Slice(block, at, c.KeyLength);
    const TBytes clientIV = Slice(block, at, c.IVLength), serverIV = Slice(block, at, c.IVLength);

    TServiceRig client(spSsl3, ceClient, c.Suite), server(spSsl3, ceServer, c.Suite);
    for (TServiceRig* r : {&client, &server}) {
      r->Layer->SetRandoms(randoms);
      // The expected master secret is built from pms and randoms alone, so the label passed here
      // must have no effect.
      r->Service().ComputeMasterSecret(pms, TBytes(), "ignored");
      EXPECT_EQ(r->Service().GetMasterSecret(), master);
    }
    auto clientKeys = client.Service().CreateCipherSuite(info, cpBoth);
    auto serverKeys = server.Service().CreateCipherSuite(info, cpBoth);
    EXPECT_EQ(clientKeys->LocalMAC->GetHashSize(), static_cast<int>(c.MacLength));
    // LocalIV stays empty because the cipher already holds its IV, which is also why Install gets
    // an empty one below.
    EXPECT_TRUE(clientKeys->LocalIV.empty());

    // A record written by the client opens on the server; its MAC and
    // cipher are those of the formula.
    RefPtr<IQsRandom> random = QsVault::GlobalRandom();
    TRecordProtection writer(true, *random), reader(false, *random);
    ASSERT_TRUE(writer.Install(rvSsl3, std::move(clientKeys->LocalCipher), TBytes(), std::move(clientKeys->LocalMAC)));
    ASSERT_TRUE(reader.Install(rvSsl3, std::move(serverKeys->RemoteCipher), TBytes(), std::move(serverKeys->RemoteMAC)));
    for (int n : {0, 5, 300}) {
      const TBytes data = Pattern(static_cast<std::size_t>(n), n);
      TBytes record(static_cast<std::size_t>(n) + 5 + TRecordProtection::MaxOverhead);
      const int size = writer.Seal(record.data(), 23, 3, 0, data.data(), n);
      // Open decrypts in place, so the sealed bytes are copied first for the RC4 check.
      TBytes sealed(record.begin(), record.begin() + size);
      int off = 0, len = 0;
      Byte type = 0;
      // Open gets the length without the 5-byte header, while off counts from the start of the
      // record.
      ASSERT_EQ(reader.Open(record.data(), size - 5, off, len, type), rfNone) << n;
      EXPECT_EQ(TBytes(record.begin() + off, record.begin() + off + len), data);
      if (n == 0 || c.IVLength > 0) continue;
      // Stream suites: the body is RC4(data + MAC) of the first record
      // after the n == 0 one (sequence 1).
      auto rc4 = info.CipherClass->Create();
      rc4->SetMode(info.CipherMode);
      rc4->SetKey(clientKey);
      TBytes body(sealed.begin() + 5, sealed.end());
      TBytes skip(c.MacLength, 0);  // the keystream of the empty record before
      // RC4 runs on from record to record. The empty record's body was only its MAC, so MacLength
      // bytes of keystream are used up before this record begins.
      rc4->Encrypt(skip.data(), skip.data(), skip.size());
      rc4->Decrypt(body.data(), body.data(), body.size());
      // Sequence number 1 in eight bytes, type 23, then the length 5 in two bytes. SSL 3.0 leaves
      // the version out of the MAC.
      const TBytes head = {0, 0, 0, 0, 0, 0, 0, 1, 23, 0, 5};
      EXPECT_EQ(TBytes(body.begin() + 5, body.end()), Ssl3Mac(c.MacLength == 16, clientMac, Cat({head, data}), true));
      // Stream suites stop here, since head fits only this record; the 300-byte record runs for
      // the CBC suites.
      break;
    }
    (void)serverMac, (void)serverKey, (void)clientIV, (void)serverIV;
    // The server's write half matches the client's read half.
    EXPECT_EQ(serverKeys->LocalMAC->ComputeHash(Pattern(9, 9)), Ssl3Mac(c.MacLength == 16, serverMac, Pattern(9, 9), true));
    // The other two MACs were moved into writer and reader, so only this direction can still be
    // called directly.
    EXPECT_EQ(clientKeys->RemoteMAC->ComputeHash(Pattern(9, 9)), Ssl3Mac(c.MacLength == 16, serverMac, Pattern(9, 9), true));
    if (c.IVLength > 0) {
      auto reference = info.CipherClass->Create();
      reference->SetMode(info.CipherMode);
      reference->SetKey(serverKey);
      reference->SetIV(serverIV);
      // 32 bytes are whole blocks for both 3DES and AES, so no padding is needed, and the first
      // block depends on the IV as well as the key.
      TBytes a(32, 1), b(32, 1);
      serverKeys->LocalCipher->Encrypt(a.data(), a.data(), a.size());
      reference->Encrypt(b.data(), b.data(), b.size());
      EXPECT_EQ(a, b);
    }
  }
}

TEST(Ssl3Service, FinishedOfEachSender) {
  const TBytes transcript = Pattern(4000, 8), master = Pattern(48, 9);
  auto expectedWith = [&](const TBytes& secret, const char* sender) {
    // The sender is four characters without the terminating zero. The result is 16 bytes of MD5
    // followed by 20 of SHA-1, 36 in all.
    const TBytes inner = Cat({transcript, TBytes(sender, sender + 4)});
    return Cat({Ssl3Mac(true, secret, inner, false), Ssl3Mac(false, secret, inner, false)});
  };
  auto expected = [&](const char* sender) { return expectedWith(master, sender); };
  TServiceRig client(spSsl3, ceClient, caRSA_AES_128_CBC_SHA), server(spSsl3, ceServer, caRSA_AES_128_CBC_SHA);
  for (TServiceRig* r : {&client, &server}) {
    r->Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
    r->Service().SetMasterSecret(master);
  }
  auto written = [](THandshakeProtocolService& s) {
    THandshakeMessage m;
    m.Init(htFinished);
    s.WriteFinished(m);
    // Skips the 4-byte handshake header and stops at the message's end position.
    return TBytes(m.GetData().begin() + 4, m.GetData().begin() + m.GetEndPosition());
  };
  const TBytes clientFinished = written(client.Service());
  EXPECT_EQ(clientFinished, expected("CLNT"));
  EXPECT_EQ(written(server.Service()), expected("SRVR"));
  // The server has already written its own Finished, yet still expects the hash of the same
  // transcript, so writing must not add to it.
  server.Service().VerifyFinished(clientFinished, 0, 36);
  client.Service().VerifyFinished(expected("SRVR"), 0, 36);

  // 12 bytes is the length of a TLS Finished; here it is a malformed message, answered with a
  // decode error instead of a failed comparison.
  EXPECT_EQ(CodeOf([&] { server.Service().VerifyFinished(clientFinished, 0, 12); }), seInvalidMessage);
  EXPECT_EQ(server.LastAlert(), adDecodeError);
  TBytes changed = clientFinished;
  // Byte 30 lies in the SHA-1 part (16 to 35), so the MD5 part still matches and the change is
  // found only if both are compared.
  changed[30] ^= 4;
  EXPECT_EQ(CodeOf([&] { server.Service().VerifyFinished(changed, 0, 36); }), seHashVerificationNotCorrespond);
  EXPECT_EQ(server.LastAlert(), adDecryptError);
  // The client's own Finished sent back to it must fail, because it expects the hash made with
  // "SRVR".
  EXPECT_EQ(CodeOf([&] { client.Service().VerifyFinished(clientFinished, 0, 36); }), seHashVerificationNotCorrespond);

  // The handshake hash of the service is the MD5+SHA-1 hash in SSL 3.0 mode.
  auto hash = server.Service().CreateHandshakeHash();
  EXPECT_EQ(hash->ComputeHash(Cat({transcript, TBytes{'S', 'R', 'V', 'R'}})), expected("SRVR"));
  EXPECT_EQ(server.Service().GetProtocol(), spSsl3);
  // The service's own transcript hash uses the master secret in force.
  EXPECT_EQ(server.Service().GetTranscriptHash().size(), 36u);
  // Without this the earlier transcript would still be part of the next hash.
  server.Service().ClearTranscript();
  const TBytes master2 = Pattern(48, 77);
  server.Service().SetMasterSecret(master2);
  server.Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
  const TBytes srvr = {'S', 'R', 'V', 'R'};
  // GetTranscriptHash adds no sender by itself, so it is appended by hand to match the formula.
  server.Service().AppendTranscript(srvr.data(), 4);
  EXPECT_EQ(server.Service().GetTranscriptHash(), expectedWith(master2, "SRVR"));
}

TEST(Ssl3Service, NotEnabledByDefault) {
  // The default options and the DefaultSSLProtocols constant are checked separately, so neither
  // can gain SSL 3.0 unnoticed.
  EXPECT_FALSE(TQsSecurityOptions().Protocols.Contains(spSsl3));
  EXPECT_FALSE(DefaultSSLProtocols.Contains(spSsl3));
}

}  // namespace

}  // namespace qs_ssl3_handshake_layer_test
