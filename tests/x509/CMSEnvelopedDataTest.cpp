// CMS EnvelopedData: openssl cms -encrypt into Decrypt and Encode into
// openssl cms -decrypt for every kind of recipient and content cipher,
// streamed decoding and decryption, padding and error cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CMSPeer.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/ASN1TestUtil.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsKeyWrap.h"
#include "x509/QsCMSEnvelopedData.h"

using ASN1TestUtil::ErrorOf;

namespace {

// The 48 hex digits make a key-encryption key of 24 octets, the length of an AES-192 key. Both
// sides use the same text: openssl takes it as hex in -secretkey, our side through
// ASN1TestUtil::Hex.
const char* const KekHex = "000102030405060708090A0B0C0D0E0F1011121314151617";
const char* const KekIdHex = "C0FFEE";
const char* const Password = "correct horse";

// The order matters: KindName uses these values as indexes into its array of names, so a new kind
// needs its name at the same place, and a case in each switch over the kind.
enum TKind { kRSA, kRSAKeyId, kEC, kKEK, kPassword };

// One content cipher as both sides name it. Flag is the openssl option; Block is the cipher's
// block size in octets, used only for the lower bound on the encoded size.
struct TCipherCase {
  TQsSymmetricAlgorithm Algorithm;
  const char* Flag;
  std::size_t Block;
};
const TCipherCase Ciphers[] = {
    {saAES128_cbc, "-aes128", 16},
    {saAES192_cbc, "-aes192", 16},
    {saAES256_cbc, "-aes256", 16},
    {saTripleDES_cbc, "-des3", 8},
};
const TKind Kinds[] = {kRSA, kRSAKeyId, kEC, kKEK, kPassword};

const char* KindName(TKind kind) {
  static const char* const names[] = {"rsa", "rsa-keyid", "ec", "kek", "password"};
  return names[kind];
}

// The octets run 3, 10, 17 and so on modulo 256. As 7 is odd, the pattern repeats only after 256
// octets, so a repeated or misplaced cipher block shows up in a comparison.
TBytes Plain(std::size_t n) {
  TBytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<Byte>(i * 7 + 3);
  return data;
}

// The recipient options of openssl cms for a kind.
std::string PeerRecipient(TKind kind, bool decrypting) {
  // Encrypting to a certificate needs the PEM file alone, while decrypting needs its private key
  // as well. A KEK or a password is shared, so those two cases ignore the direction. The plain
  // certificate names are positional arguments, which is why callers put this text at the end of
  // the command.
  switch (kind) {
    case kRSA: return decrypting ? "-recip rsa.pem -inkey rsa.key" : "rsa.pem";
    case kRSAKeyId: return decrypting ? "-recip rsa.pem -inkey rsa.key" : "-keyid rsa.pem";
    case kEC: return decrypting ? "-recip ec.pem -inkey ec.key" : "ec.pem";
    case kKEK: return std::string("-secretkey ") + KekHex + " -secretkeyid " + KekIdHex;
    // The password contains a space, so the shell needs the quotes to pass it as one argument.
    case kPassword: return std::string("-pwri_password '") + Password + "'";
  }
  return "";
}

// Opens a decoded envelope with the secret that fits the kind. Both RSA kinds make the same call:
// the caller doesn't say how the message identifies the certificate, so the envelope must match it
// by either identifier.
TBytes Decrypt(TQsCMSEnvelopedData& envelope, TKind kind, TQsCertificate& rsa, TQsCertificate& ec) {
  switch (kind) {
    case kRSA:
    case kRSAKeyId: return envelope.Decrypt(&rsa);
    case kEC: return envelope.Decrypt(&ec);
    case kKEK: return envelope.DecryptWithKEK(ASN1TestUtil::Hex(KekIdHex), ASN1TestUtil::Hex(KekHex));
    case kPassword: return envelope.DecryptWithPassword(Password);
  }
  return {};
}

}  // namespace

TEST(CMSEnvelopedData, OpenSSLEncryptsWeDecrypt) {
  // A missing openssl fails the test instead of skipping it, as the macro is an ASSERT_TRUE.
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  auto ec = peer.Certificate("ec");
  const TBytes plain = Plain(1000);
  // The tests share one scratch folder, so each test that reads plain.bin writes its own content
  // there first.
  peer.Write("plain.bin", plain);
  for (const TCipherCase& c : Ciphers)
    for (TKind kind : Kinds) {
      SCOPED_TRACE(std::string(c.Flag) + " " + KindName(kind));
      ASSERT_EQ(peer.Run(std::string("openssl cms -encrypt -binary -in plain.bin -outform DER -out in.der ") + c.Flag +
                         " " + PeerRecipient(kind, false)),
                0);
      TQsCMSEnvelopedData envelope;
      envelope.Decode(peer.Read("in.der"));
      // Checks the cipher named in the message itself, so a run in which openssl used another
      // cipher can't pass on a correct plaintext alone.
      EXPECT_EQ(envelope.GetContentEncryptionAlgorithm().GetAlgorithm().GetValue(),
                TQsCMSEnvelopedData::OIdOfCipher(c.Algorithm));
      EXPECT_EQ(Decrypt(envelope, kind, *rsa, *ec), plain);
    }
  // Streamed BER (indefinite lengths, content in segments), from bytes and
  // from a stream.
  for (TKind kind : Kinds) {
    SCOPED_TRACE(std::string("-stream ") + KindName(kind));
    ASSERT_EQ(peer.Run("openssl cms -encrypt -binary -stream -in plain.bin -outform DER -out ber.der -aes128 " +
                       PeerRecipient(kind, false)),
              0);
    const TBytes ber = peer.Read("ber.der");
    TQsCMSEnvelopedData fromBytes, fromStream;
    fromBytes.Decode(ber);
    EXPECT_EQ(Decrypt(fromBytes, kind, *rsa, *ec), plain);
    TBytesStream stream(ber);
    // A decoded envelope can keep referring to its source stream for the content, as the in-place
    // test below shows, so the stream has to stay alive and unchanged until Decrypt is done.
    fromStream.Decode(&stream);
    EXPECT_EQ(Decrypt(fromStream, kind, *rsa, *ec), plain);
  }
}

TEST(CMSEnvelopedData, WeEncryptOpenSSLDecrypts) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  auto ec = peer.Certificate("ec");
  // The sizes cover the padding cases: empty content becomes one block of padding, 16 octets fill
  // whole blocks and gain another, and 1000 leaves 8 octets over for AES (62 * 16 + 8) but is a
  // whole 125 blocks for triple DES.
  for (std::size_t size : {0u, 16u, 1000u})
    for (const TCipherCase& c : Ciphers)
      for (TKind kind : Kinds) {
        SCOPED_TRACE(std::to_string(size) + " " + c.Flag + " " + KindName(kind));
        const TBytes plain = Plain(size);
        TQsCMSEnvelopedData envelope;
        // The calls depend on this order: Init sets content and cipher, an Encrypt call adds the
        // recipient, and Encode then writes the message.
        envelope.Init(plain, c.Algorithm);
        switch (kind) {
          case kRSA: {
            TQsCMSRecipient r(rsa.get());
            envelope.Encrypt(&r);
            break;
          }
          case kRSAKeyId: {
            TQsCMSRecipient r(sitSubjectKeyIdentifier, rsa.get());
            envelope.Encrypt(&r);
            break;
          }
          case kEC: {
            TQsCMSRecipient r(ec.get());
            envelope.Encrypt(&r);
            break;
          }
          case kKEK: envelope.EncryptForKEK(ASN1TestUtil::Hex(KekIdHex), ASN1TestUtil::Hex(KekHex)); break;
          case kPassword: envelope.EncryptForPassword(Password, 1000); break;
        }
        const TBytes der = envelope.Encode();
        // The content key must be gone from the envelope once Encode has returned.
        EXPECT_FALSE(envelope.HasContentKey());
        // Only a lower bound: the IV takes one block and padding adds at least one octet. For 1000
        // octets under AES that is 1008 + 16 = 1024 before any header, against a limit of 1016.
        EXPECT_EQ(der.size() > size + c.Block, true);
        peer.Write("out.der", der);
        ASSERT_EQ(peer.Run("openssl cms -decrypt -binary -inform DER -in out.der -out back.bin " +
                           PeerRecipient(kind, true)),
                  0);
        EXPECT_EQ(peer.Read("back.bin"), plain);
        // And back through our own reader.
        TQsCMSEnvelopedData reader;
        reader.Decode(der);
        EXPECT_EQ(Decrypt(reader, kind, *rsa, *ec), plain);
      }
}

TEST(CMSEnvelopedData, OAEPKeyTransportFromOpenSSL) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  const TBytes plain = Plain(300);
  peer.Write("plain.bin", plain);
  for (const char* options : {"-keyopt rsa_padding_mode:oaep",
                              "-keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256 -keyopt rsa_mgf1_md:sha256"}) {
    SCOPED_TRACE(options);
    // openssl applies -keyopt to the recipient named before it, so the options must follow -recip.
    ASSERT_EQ(peer.Run(std::string("openssl cms -encrypt -binary -in plain.bin -outform DER -out oaep.der -aes256 "
                                   "-recip rsa.pem ") + options),
              0);
    TQsCMSEnvelopedData envelope;
    envelope.Decode(peer.Read("oaep.der"));
    // The hash and mask settings have to come from the message. In the second round they are
    // SHA-256, yet the key object must still report SHA-1 afterwards, so decryption may not write
    // them back into the certificate's key.
    EXPECT_EQ(envelope.Decrypt(rsa.get()), plain);
    // The certificate's key keeps its own OAEP parameters.
    EXPECT_EQ(rsa->GetKey().GetOAEPParams().GetHashAlgorithm(), haSHA1);
  }
}

TEST(CMSEnvelopedData, SeveralRecipientsShareOneKey) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  auto ec = peer.Certificate("ec");
  const TBytes plain = Plain(100);
  TQsCMSEnvelopedData envelope;
  envelope.Init(plain, saAES256_cbc);
  TQsCMSRecipient r1(rsa.get()), r2(ec.get());
  envelope.Encrypt(&r1);
  envelope.Encrypt(&r1);  // the same certificate again adds nothing
  envelope.Encrypt(&r2);
  envelope.EncryptForPassword(Password, 100);
  // Four calls leave three entries: RSA, EC and password.
  ASSERT_EQ(envelope.GetRecipientInfos().GetCount(), 3);
  peer.Write("multi.der", envelope.Encode());
  // Each run opens the same file with one secret only, so every entry must carry the same content
  // key for the single ciphertext.
  for (const char* who : {"-recip rsa.pem -inkey rsa.key", "-recip ec.pem -inkey ec.key", "-pwri_password 'correct horse'"}) {
    SCOPED_TRACE(who);
    ASSERT_EQ(peer.Run(std::string("openssl cms -decrypt -binary -inform DER -in multi.der -out m.bin ") + who), 0);
    EXPECT_EQ(peer.Read("m.bin"), plain);
  }
  // The pwri raises the version to 3.
  EXPECT_NE(peer.Run("openssl cms -cmsout -print -inform DER -in multi.der | grep -q 'version: 3'"), 1);
}

TEST(CMSEnvelopedData, StreamedDecodeAndInPlaceDecrypt) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  const TBytes plain = Plain(200000);  // several chunks
  TQsCMSEnvelopedData envelope;
  TMemoryStream source;
  source.WriteBuffer(plain.data(), static_cast<std::int64_t>(plain.size()));
  source.SetPosition(0);
  TQsCMSRecipient r(rsa.get());
  for (TQsCMSEncoding form : {ceDER, cePEM}) {
    // Earlier use moves the position of source, so it is rewound before each Init to make the
    // message cover the content from its first octet.
    source.SetPosition(0);
    envelope.Init(&source, saAES192_cbc);
    envelope.Encrypt(&r);
    // The form concerns only the output of Encode, so it can be chosen after the recipient has
    // been added.
    envelope.SetEncoding(form);
    TMemoryStream message;
    envelope.Encode(&message);
    const TBytes written(message.Memory(),
                         message.Memory() + message.GetSize());
    peer.Write("big.msg", written);
    ASSERT_EQ(peer.Run(std::string("openssl cms -decrypt -binary -inform ") + (form == ceDER ? "DER" : "PEM") +
                       " -in big.msg -out big.bin -recip rsa.pem -inkey rsa.key"),
              0);
    EXPECT_EQ(peer.Read("big.bin"), plain);
  }
  // In place: the message's own stream receives the plaintext.
  envelope.SetEncoding(ceDER);
  source.SetPosition(0);
  envelope.Init(&source, saAES192_cbc);
  envelope.Encrypt(&r);
  const TBytes der = envelope.Encode();
  TMemoryStream io;
  io.WriteBuffer(der.data(), static_cast<std::int64_t>(der.size()));
  io.SetPosition(0);
  TQsCMSEnvelopedData reader;
  reader.Decode(&io);
  // A non-null Stream shows that decoding left the content in io instead of copying it. Until
  // decryption, io is therefore part of the reader's state.
  EXPECT_NE(reader.GetContentInfo().GetStreamInfo().Stream, nullptr);
  io.SetPosition(0);
  reader.Decrypt(rsa.get(), &io);
  // The message is longer than its content: 200000 is a multiple of 16, so the ciphertext alone
  // has 200016 octets. The exact size proves that the rest of the old message was cut off.
  ASSERT_EQ(io.GetSize(), static_cast<std::int64_t>(plain.size()));
  EXPECT_EQ(TBytes(io.Memory(), io.Memory() + io.GetSize()),
            plain);
}

TEST(CMSEnvelopedData, PaddingIsCheckedStrictly) {
  // A kekri message under a known KEK, whose last ciphertext block is
  // replaced by the encryption of a crafted last plaintext block.
  const TBytes kek = ASN1TestUtil::Hex(KekHex), id = ASN1TestUtil::Hex(KekIdHex);
  // Valid padding ends in an octet n from 1 to 16, with the last n octets all equal to n. Twelve
  // 7s and four 4s thus keep 12 octets, while 3, 4, 4, 4 at the end is refused because the fourth
  // octet from the end isn't 4. The values 0, 17 and 255 are out of range.
  struct {
    const char* Name;
    TBytes Last;
    int Kept;  // octets of the last block kept; -1: refused
  } const cases[] = {
      {"pad 1", TBytes(16, 0x01), 15},
      {"pad 16", TBytes(16, 0x10), 0},
      {"pad 0", TBytes(16, 0x00), -1},
      {"pad 17", TBytes(16, 0x11), -1},
      {"pad 255", TBytes(16, 0xFF), -1},
      {"mixed", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 3, 4, 4, 4}, -1},
      {"pad 4 over others", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 4, 4, 4, 4}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TQsCMSEnvelopedData envelope;
    // Sixteen octets of content are padded to two blocks, the same length as the crafted plaintext
    // below, so the ciphertext can be replaced without touching any DER length.
    envelope.Init(TBytes(16, 'x'), saAES128_cbc);
    envelope.EncryptForKEK(id, kek);
    TBytes der = envelope.Encode();
    TQsCMSEnvelopedData first;
    first.Decode(der);
    TBytes cek;
    // The test needs the real content key to craft a ciphertext that decrypts to chosen octets, so
    // it unwraps the key from the message with the known KEK.
    ASSERT_TRUE(QsKeyWrap::AESUnwrap(kek, first.GetRecipientInfos().GetRecipientInfo(0)->GetEncryptedKey(), cek));
    const TBytes& params = first.GetContentEncryptionAlgorithm().GetParameters();
    // The parameters are a DER OCTET STRING. Skipping its tag and length octets leaves the 16
    // octets of the IV.
    const TBytes iv(params.begin() + 2, params.end());
    TBytes plain(16, 'x');
    plain.insert(plain.end(), c.Last.begin(), c.Last.end());
    // Both blocks are encrypted again under the same key and IV, since CBC chains the last block
    // to the first. The cipher object adds no padding here, so the data stays at 32 octets.
    CipherFactory::CreateCipher(saAES128_cbc, cek, iv)->Encrypt(plain.data(), plain.data(), plain.size());
    // The ciphertext is the last field of this message, so its two blocks are the final 32 octets.
    std::copy(plain.begin(), plain.end(), der.end() - 32);
    TQsCMSEnvelopedData reader;
    reader.Decode(der);
    TMemoryStream out;
    if (c.Kept < 0) {
      // The bytes form and the stream form must refuse bad padding with the same error.
      EXPECT_EQ(ErrorOf([&] { reader.DecryptWithKEK(id, kek); }), seIPCorruptData);
      EXPECT_EQ(ErrorOf([&] { reader.DecryptWithKEK(id, kek, &out); }), seIPCorruptData);
    } else {
      // Made at its full size: GCC 12 sees a bounds fault in the grow-after-filling form at -O3.
      TBytes expected(16 + static_cast<std::size_t>(c.Kept), 'x');
      std::copy(c.Last.begin(), c.Last.begin() + c.Kept, expected.begin() + 16);
      EXPECT_EQ(reader.DecryptWithKEK(id, kek), expected);
      // The second decryption uses the same reader, so the first must leave the decoded message
      // intact.
      reader.DecryptWithKEK(id, kek, &out);
      EXPECT_EQ(out.GetSize(), static_cast<std::int64_t>(expected.size()));
    }
  }
}

TEST(CMSEnvelopedData, Refusals) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto rsa = peer.Certificate("rsa");
  auto ec = peer.Certificate("ec");
  auto small = peer.Certificate("small");
  TQsCMSEnvelopedData envelope;
  envelope.Init(TBytes{1, 2, 3}, saAES128_cbc);
  // The peer makes this certificate with a 768-bit RSA key.
  TQsCMSRecipient tiny(small.get());
  EXPECT_EQ(ErrorOf([&] { envelope.Encrypt(&tiny); }), seSmallCertificateKeyLength);
  // The refused recipient must not have been added, so the envelope still has nobody to encrypt
  // for.
  EXPECT_EQ(ErrorOf([&] { envelope.Encode(); }), seDataNotEncrypted);
  EXPECT_EQ(ErrorOf([&] { envelope.Init(TBytes{1}, saAES256_ctr); }), seCipherNotSupported);
  // This works on the content from the first Init: the refused cipher in between must leave the
  // envelope usable.
  envelope.EncryptForKEK(ASN1TestUtil::Hex(KekIdHex), ASN1TestUtil::Hex(KekHex));
  const TBytes der = envelope.Encode();
  TQsCMSEnvelopedData reader;
  reader.Decode(der);
  // The message holds only a KEK entry, so neither a certificate nor a password finds one of its
  // kind.
  EXPECT_EQ(ErrorOf([&] { reader.Decrypt(rsa.get()); }), seRecipientInfoNotFound);
  EXPECT_EQ(ErrorOf([&] { reader.DecryptWithPassword(Password); }), seRecipientInfoNotFound);
  // With an empty identifier the KEK entry is still tried: the key has the right length but the
  // wrong value, and the error is about corrupt data, not about a missing recipient.
  EXPECT_EQ(ErrorOf([&] { reader.DecryptWithKEK({}, TBytes(24, 0x55)); }), seIPCorruptData);
  EXPECT_EQ(ErrorOf([&] { reader.Decode(TBytes()); }), seInvalidInputArgs);
  // Well-formed DER, a SEQUENCE holding INTEGER 0, but without the content type that a CMS message
  // starts with.
  EXPECT_EQ(ErrorOf([&] { reader.Decode(TBytes{0x30, 0x03, 0x02, 0x01, 0x00}); }), seWrongDataFormat);
  TBytes truncated(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2));
  // The cut can fall inside different fields, so the exact error is left open and only an internal
  // error is ruled out.
  EXPECT_NE(ErrorOf([&] { reader.Decode(truncated); }), seInternalError);
  // A SignedData is no EnvelopedData.
  ASSERT_EQ(peer.Run("printf abc > s.txt && openssl cms -sign -in s.txt -signer rsa.pem -inkey rsa.key "
                     "-outform DER -out signed.der"),
            0);
  // A valid CMS message of another type has its own error, distinct from the one for malformed
  // input.
  EXPECT_EQ(ErrorOf([&] { reader.Decode(peer.Read("signed.der")); }), seNotEnvelopedData);
  // A wrong password: the pwri's check fails.
  ASSERT_EQ(peer.Run("openssl cms -encrypt -in s.txt -outform DER -out pw.der -aes256 -pwri_password secret"), 0);
  reader.Decode(peer.Read("pw.der"));
  EXPECT_EQ(ErrorOf([&] { reader.DecryptWithPassword("wrong"); }), seIPCorruptData);
  // The same reader succeeds after the wrong password, so a failed attempt must not spoil its
  // state. The text has no line end, so openssl's text conversion without -binary leaves it
  // unchanged.
  EXPECT_EQ(reader.DecryptWithPassword("secret"), (TBytes{'a', 'b', 'c'}));
  // An EC recipient's message is not opened with the RSA certificate.
  ASSERT_EQ(peer.Run("openssl cms -encrypt -in s.txt -outform DER -out ec.der -aes128 ec.pem"), 0);
  reader.Decode(peer.Read("ec.der"));
  // Looking for the RSA certificate among the entries must fail cleanly on a key agreement entry,
  // and the reader must still open the message for the EC certificate afterwards.
  EXPECT_EQ(ErrorOf([&] { reader.Decrypt(rsa.get()); }), seRecipientInfoNotFound);
  EXPECT_EQ(reader.Decrypt(ec.get()), (TBytes{'a', 'b', 'c'}));
}
