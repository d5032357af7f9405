// The CMS processor: its defaults and settings, the certificate lookup,
// every operation against openssl in both directions (RSA and EC
// certificates, the three forms), stream and file forms.
#include <gtest/gtest.h>

#include <string>

#include "CMSPeer.h"
#include "base/QsConsts.h"
#include "keys/ASN1TestUtil.h"
#include "x509/QsCMSProcessor.h"
#include "x509/QsVaultStorageX509.h"

// This file's own names: test files compile several to one translation unit.
namespace cms_processor_test {

using ASN1TestUtil::ErrorOf;

namespace {

const char* FormName(TQsCMSEncoding form) { return form == cePEM ? "PEM" : form == ceSMIME ? "SMIME" : "DER"; }

TBytes Plain(std::size_t n) {
  TBytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<Byte>('a' + i % 26);
  return data;
}

// Plain(n), also written to the peer's p.bin.
TBytes PlainAtPeer(TCMSPeer& peer, std::size_t n) {
  const TBytes plain = Plain(n);
  peer.Write("p.bin", plain);
  return plain;
}

// openssl signs p.bin with the RSA certificate, the content inside, into
// s.der (DER); its exit status.
int OpenSSLSignsPlain(TCMSPeer& peer) {
  return peer.Run("openssl cms -sign -binary -nodetach -in p.bin -signer rsa.pem -inkey rsa.key "
                  "-outform DER -out s.der");
}

TBytes Bytes(TMemoryStream& stream) { return TBytes(stream.Memory(), stream.Memory() + stream.GetSize()); }

}  // namespace

TEST(CMSProcessor, DefaultsAndSettings) {
  TQsCMSProcessor p;
  EXPECT_EQ(p.GetDigestAlgorithm(), haSHA2_256);
  EXPECT_EQ(p.GetEncryptionAlgorithm(), saAES192_cbc);
  EXPECT_EQ(ErrorOf([&] { p.SetDigestAlgorithm(haNone); }), seUnknownHashAlgorithm);
  EXPECT_EQ(p.GetDigestAlgorithm(), haSHA2_256);
  for (auto bad : {saAES256_ctr, saBlowfish_cbc, saCast128_cbc})
    EXPECT_EQ(ErrorOf([&] { p.SetEncryptionAlgorithm(bad); }), seCipherNotSupported);
  EXPECT_EQ(p.GetEncryptionAlgorithm(), saAES192_cbc);
  EXPECT_EQ(ErrorOf([&] { p.Encrypt(TBytes{1}, ceDER); }), seStorageNoSet);
}

TEST(CMSProcessor, CertificateFromStore) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  ASSERT_EQ(peer.Run("openssl pkcs12 -export -in rsa.pem -inkey rsa.key -name cms -passout pass:pw -out rsa.p12"), 0);
  auto store = std::make_shared<TQsMemoryStorage>();
  QsVaultStorageX509::InstallX509Classes(*store);
  store->ImportFromPKCS12File(peer.Path("rsa.p12"), "pw");
  TQsCMSProcessor p;
  p.SetStorage(store);
  p.SetCertificateName("other");
  EXPECT_EQ(ErrorOf([&] { p.Encrypt(TBytes{1}, ceDER); }), seCertificateNotDefined);
  p.SetCertificateName("cms");
  const TBytes plain = Plain(77);
  EXPECT_EQ(p.Decrypt(p.Encrypt(plain, cePEM)), plain);
  // A certificate set directly empties the name; a new name drops it again.
  auto direct = peer.Certificate("rsa");
  p.SetCertificate(direct.get());
  EXPECT_EQ(p.GetCertificateName(), "");
  p.SetCertificateName("cms");
  EXPECT_EQ(p.GetCertificate(), nullptr);
  // The store's end leaves the processor without one.
  store.reset();
  EXPECT_EQ(p.GetStorage(), nullptr);
  EXPECT_EQ(ErrorOf([&] { p.Decrypt(TBytes(100, 0x30)); }), seStorageNoSet);
}

TEST(CMSProcessor, EncryptDecryptWithOpenSSL) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  const TBytes plain = PlainAtPeer(peer, 3000);
  for (const char* name : {"rsa", "ec"}) {
    auto cert = peer.Certificate(name);
    TQsCMSProcessor p;
    p.SetCertificate(cert.get());
    const std::string who = std::string(" -recip ") + name + ".pem -inkey " + name + ".key";
    for (TQsCMSEncoding form : {cePEM, ceSMIME, ceDER}) {
      SCOPED_TRACE(std::string(name) + " " + FormName(form));
      const TBytes message = p.Encrypt(plain, form);
      EXPECT_EQ(p.Decrypt(message), plain);
      peer.Write("e.msg", message);
      ASSERT_EQ(peer.Run(std::string("openssl cms -decrypt -binary -inform ") + FormName(form) +
                         " -in e.msg -out e.bin" + who),
                0);
      EXPECT_EQ(peer.Read("e.bin"), plain);
      ASSERT_EQ(peer.Run(std::string("openssl cms -encrypt -binary -aes256 -in p.bin -outform ") + FormName(form) +
                         " -out o.msg " + name + ".pem"),
                0);
      EXPECT_EQ(p.Decrypt(peer.Read("o.msg")), plain);
      // The stream form: the plaintext alone in the output, position 0.
      TMemoryStream in, out;
      const TBytes text = peer.Read("o.msg");
      in.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
      in.SetPosition(0);
      p.DecryptStream(&in, &out);
      EXPECT_EQ(out.GetPosition(), 0);
      EXPECT_EQ(Bytes(out), plain);
    }
    TMemoryStream same;
    EXPECT_EQ(ErrorOf([&] { p.DecryptStream(&same, &same); }), seInvalidInputArgs);
    // An envelope of plain data is no signed message.
    EXPECT_EQ(ErrorOf([&] { p.DecryptAndVerify(p.Encrypt(plain, cePEM)); }), seWrongDataFormat);
  }
}

TEST(CMSProcessor, SignAndEncryptWithOpenSSL) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  const TBytes plain = PlainAtPeer(peer, 5000);
  auto cert = peer.Certificate("rsa");
  TQsCMSProcessor p;
  p.SetCertificate(cert.get());
  const std::string who = " -recip rsa.pem -inkey rsa.key";
  for (TQsCMSEncoding form : {cePEM, ceDER}) {
    SCOPED_TRACE(FormName(form));
    // Ours into openssl: decrypt, then verify the inner SignedData.
    const TBytes message = p.SignAndEncrypt(plain, form);
    peer.Write("se.msg", message);
    ASSERT_EQ(peer.Run(std::string("openssl cms -decrypt -binary -inform ") + FormName(form) +
                       " -in se.msg -out inner.der" + who +
                       " && openssl cms -verify -binary -inform DER -in inner.der -CAfile rsa.pem -out v.bin"),
              0);
    EXPECT_EQ(peer.Read("v.bin"), plain);
    EXPECT_EQ(p.DecryptAndVerify(message), plain);
  }
  ASSERT_EQ(OpenSSLSignsPlain(peer), 0);
  // openssl's own sign-then-encrypt carries the SignedData as plain data
  // (content type id-data), which is no signed envelope.
  ASSERT_EQ(peer.Run("openssl cms -encrypt -binary -aes128 -in s.der -outform DER -out os.der rsa.pem"), 0);
  EXPECT_EQ(ErrorOf([&] { p.DecryptAndVerify(peer.Read("os.der")); }), seWrongDataFormat);
  // Sign alone, both ways; a detached signature carries no content to verify.
  const TBytes signedMessage = p.Sign(plain, true, cePEM);
  EXPECT_NO_THROW(p.Verify(signedMessage));
  peer.Write("sig.pem", signedMessage);
  EXPECT_EQ(peer.Run("openssl cms -verify -binary -inform PEM -in sig.pem -CAfile rsa.pem -out sv.bin"), 0);
  EXPECT_EQ(peer.Read("sv.bin"), plain);
  EXPECT_EQ(ErrorOf([&] { p.Verify(p.Sign(plain, false, ceDER)); }), seContentDataNotFound);
}

// openssl's SignedData verifies alone and inside an envelope of ours.
TEST(CMSProcessor, OpenSSLSignedDataInsideEnvelope) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  const TBytes plain = PlainAtPeer(peer, 5000);
  auto cert = peer.Certificate("rsa");
  TQsCMSProcessor p;
  p.SetCertificate(cert.get());
  ASSERT_EQ(OpenSSLSignsPlain(peer), 0);
  EXPECT_NO_THROW(p.Verify(peer.Read("s.der")));
  TQsCMSContentInfo inner;
  const TQsOId signedType(QsCMSOId::SignedData);
  inner.SetContent(&signedType, peer.Read("s.der"));
  TQsCMSEnvelopedData envelope;
  envelope.Init(&inner, saAES128_cbc);
  TQsCMSRecipient recipient(cert.get());
  envelope.Encrypt(&recipient);
  const TBytes wrapped = envelope.Encode();
  TBytes back;
  EXPECT_NO_THROW(back = p.DecryptAndVerify(wrapped));
  EXPECT_EQ(back, plain);
}

// An EC certificate signs (ECDSA) and receives the key by agreement.
TEST(CMSProcessor, SignAndEncryptWithECCertificate) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto cert = peer.Certificate("ec");
  TQsCMSProcessor p;
  p.SetCertificate(cert.get());
  const TBytes plain = Plain(100);
  TBytes message;
  ASSERT_NO_THROW(message = p.SignAndEncrypt(plain, ceDER));
  EXPECT_EQ(p.DecryptAndVerify(message), plain);
  peer.Write("ecse.der", message);
  ASSERT_EQ(peer.Run("openssl cms -decrypt -binary -inform DER -in ecse.der -out ecinner.der -recip ec.pem "
                     "-inkey ec.key && openssl cms -verify -binary -inform DER -in ecinner.der -CAfile ec.pem "
                     "-out ecv.bin"),
            0);
  EXPECT_EQ(peer.Read("ecv.bin"), plain);
}

TEST(CMSProcessor, StreamAndFileForms) {
  REQUIRE_CMS_PEER();
  TCMSPeer& peer = TCMSPeer::Get();
  auto cert = peer.Certificate("rsa");
  TQsCMSProcessor p;
  p.SetCertificate(cert.get());
  const TBytes plain = Plain(150000);
  peer.Write("big.bin", plain);
  p.EncryptFile(peer.Path("big.bin"), peer.Path("big.pem"), cePEM);
  p.DecryptFile(peer.Path("big.pem"), peer.Path("big.out"));
  EXPECT_EQ(peer.Read("big.out"), plain);
  ASSERT_EQ(peer.Run("openssl cms -decrypt -binary -inform PEM -in big.pem -out big.o2 -recip rsa.pem -inkey rsa.key"),
            0);
  EXPECT_EQ(peer.Read("big.o2"), plain);
  p.SignAndEncryptFile(peer.Path("big.bin"), peer.Path("se.der"), peer.Path("scratch1"), ceDER);
  p.DecryptAndVerifyFile(peer.Path("se.der"), peer.Path("se.out"), peer.Path("scratch2"));
  EXPECT_EQ(peer.Read("se.out"), plain);
  p.SignFile(peer.Path("big.bin"), peer.Path("s.pem"), true, cePEM);
  EXPECT_NO_THROW(p.VerifyFile(peer.Path("s.pem"), peer.Path("scratch3")));
  // Streams without scratch streams.
  TMemoryStream in, message, out;
  in.WriteBuffer(plain.data(), static_cast<std::int64_t>(plain.size()));
  in.SetPosition(0);
  p.SignAndEncryptStream(&in, &message, nullptr, ceSMIME);
  message.SetPosition(0);
  p.DecryptAndVerifyStream(&message, &out, nullptr);
  EXPECT_EQ(Bytes(out), plain);
  // A missing input file fails and leaves the processor usable.
  EXPECT_ANY_THROW(p.DecryptFile(peer.Path("missing"), peer.Path("x.out")));
  EXPECT_EQ(p.Decrypt(p.Encrypt(TBytes{1, 2, 3}, ceDER)), (TBytes{1, 2, 3}));
}

}  // namespace cms_processor_test
