// CMS SignedData: signing and checking our own messages, the message
// layout, tampering, detached and streamed content, and both directions
// with openssl cms and GnuTLS's certtool --p7-verify / --p7-sign (RSA, EC
// and DSA signers; DER, PEM and S/MIME), which encodes the signed
// attributes again and so needs them in DER order.
#include <gtest/gtest.h>

#include "CMSTestSupport.h"
#include "keys/ASN1TestUtil.h"
#include "x509/QsCMSEncoding.h"

using ASN1TestUtil::ErrorOf;
using namespace CMSTest;

namespace {

// Three bytes, so that "abd" below differs in one character and not in length.
const std::string Message = "abc";

// Signs the content with one signer and returns the encoded message. With include false the
// content is left out; with an empty attribute list the signature covers the content directly
// instead of the signed attributes. The encoding can be chosen after Sign because it shapes the
// output, not what was signed.
TBytes SignOnce(TQsCertificate& cert, TQsCMSEncoding encoding, bool include, const TBytes& content,
                TQsCMSIncludedAttributes attributes = {ciaContentType, ciaMessageDigest, ciaSigningTime}) {
  TQsCMSSignedData data;
  data.SetData(content);
  TQsCMSSignerInfo signer(&cert);
  signer.SetIncludedAttributes(attributes);
  data.Sign(&signer);
  data.SetEncoding(encoding);
  return data.Encode(include);
}

}  // namespace

TEST(CMSSignedData, LayoutOfOneRSASigner) {
  REQUIRE_TEST_PKI();
  // In these tests Signer supplies the certificates that sign, while TTestPKI's Certificate
  // supplies those used just for checking.
  auto cert = Signer("good");
  TQsCMSSignedData data;
  data.SetData(Bytes(Message));
  TQsCMSSignerInfo signer(cert.get());
  data.Sign(&signer);
  // The attributes are built in the message's own signature object. This lets the streaming test
  // below sign two messages with one signer info.
  EXPECT_EQ(signer.GetSignedAttributes().GetCount(), 0);  // the caller's copy is untouched
  const TBytes der = data.Encode(true);

  TQsCMSSignedData read;
  read.Decode(der);
  ASSERT_EQ(read.GetSignatures().GetCount(), 1);
  const TQsCMSSignature* s = read.GetSignatures().GetSignature(0);
  EXPECT_EQ(s->GetVersion(), 1);
  ASSERT_EQ(s->GetSignedAttributes().GetCount(), 3);
  // In DER order (RFC 5652 5.4): ascending encodings, here the shorter
  // first.
  EXPECT_EQ(s->GetSignedAttributes().GetAttribute(0)->GetOId().GetValue(), QsCMSOId::ContentType);
  EXPECT_EQ(s->GetSignedAttributes().GetAttribute(1)->GetOId().GetValue(), QsCMSOId::SigningTime);
  EXPECT_EQ(s->GetSignedAttributes().GetAttribute(2)->GetOId().GetValue(), QsCMSOId::MessageDigest);
  // Each encoding starts with 0x30 and a length byte, so that byte decides the order here: 24 for
  // the content type, 28 for a signing time in UTCTime, 47 for a digest of 32 bytes.
  EXPECT_LT(s->GetSignedAttributes().GetAttribute(0)->Encode(), s->GetSignedAttributes().GetAttribute(1)->Encode());
  EXPECT_LT(s->GetSignedAttributes().GetAttribute(1)->Encode(), s->GetSignedAttributes().GetAttribute(2)->Encode());
  EXPECT_EQ(s->GetContentType(), QsCMSOId::Data);
  EXPECT_EQ(s->GetMessageDigest(), s->ComputeDigest(Bytes(Message)));
  // Times are counted in days, so 2.0 / 86400 is two seconds. UTCTime holds whole seconds, and
  // signing itself takes a moment, so an exact match cannot be asked for.
  EXPECT_NEAR(s->GetSigningTime(), TQsCMSSignerInfo::UtcNow(), 2.0 / 86400);
  // This is SHA-256, used when the caller sets no hash, with the parameters absent. The signature
  // algorithm is plain rsaEncryption, whose parameters are an encoded NULL (05 00).
  EXPECT_EQ(s->GetDigestAlgorithm().GetAlgorithm().GetValue(), "2.16.840.1.101.3.4.2.1");
  EXPECT_TRUE(s->GetDigestAlgorithm().GetParameters().empty());
  EXPECT_EQ(s->GetSignatureAlgorithm().GetAlgorithm().GetValue(), "1.2.840.113549.1.1.1");
  EXPECT_EQ(s->GetSignatureAlgorithm().GetParameters(), (TBytes{0x05, 0x00}));
  EXPECT_EQ(read.GetDigestAlgorithms().size(), 1u);
  ASSERT_EQ(read.GetCertificates().GetCount(), 1);
  EXPECT_EQ(read.GetCertificates().GetCertificate(0)->GetItemName(),
            std::string(QsCMSOId::TempCertificatePrefix) + "1");
  // Pointer equality: Decode links the signature to the certificate object held by the message,
  // not to a copy of it.
  EXPECT_EQ(s->GetCertificate(), read.GetCertificates().GetCertificate(0));
  EXPECT_EQ(read.GetContentInfo().GetContent(), Bytes(Message));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);

  // openssl agrees on the layout.
  const TTestPKI& pki = TTestPKI::Get();
  WriteFile(pki.Path("layout.der"), der);
  const std::string printed = pki.Capture("openssl cms -cmsout -print -inform DER -in layout.der");
  EXPECT_NE(printed.find("version: 1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("signingTime"), std::string::npos) << printed;
  EXPECT_NE(printed.find("UTCTIME"), std::string::npos) << printed;
  EXPECT_NE(printed.find("messageDigest"), std::string::npos) << printed;
  EXPECT_NE(printed.find("rsaEncryption"), std::string::npos) << printed;
}

// Two signatures by one certificate, differing in attributes, hash and identifier type, show what
// the message merges (certificates) and what it collects from each signer (digest algorithms).
TEST(CMSSignedData, VersionsAttributesAndDigestList) {
  REQUIRE_TEST_PKI();
  auto cert = Signer("good");
  TQsCMSSignedData data;
  data.SetData(Bytes(Message));
  TQsCMSSignerInfo plain(cert.get());
  // No signed attributes at all, so this signature is made over the content itself.
  plain.SetIncludedAttributes({});
  data.Sign(&plain);
  TQsCMSSignerInfo bySki(sitSubjectKeyIdentifier, cert.get());
  bySki.SetDigestHashAlgorithm(haSHA1);
  EXPECT_EQ(bySki.GetDigestAlgorithm().GetAlgorithm().GetValue(), "1.3.14.3.2.26");
  data.Sign(&bySki);
  TQsCMSSignedData read;
  read.Decode(data.Encode(true));
  EXPECT_EQ(read.GetSignatures().GetSignature(0)->GetSignedAttributes().GetCount(), 0);
  // A signer named by subject key identifier has version 3; one named by issuer and serial has
  // version 1, as in the layout test.
  EXPECT_EQ(read.GetSignatures().GetSignature(1)->GetVersion(), 3);
  // One entry comes from each signer: SHA-1 from bySki and the default SHA-256 from plain.
  EXPECT_EQ(read.GetDigestAlgorithms(), (std::set<std::string>{"1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1"}));
  EXPECT_EQ(read.GetCertificates().GetCount(), 1);  // one signer certificate, listed once
  const std::string printed = [&] {
    WriteFile(TTestPKI::Get().Path("versions.der"), data.Encode(true));
    return TTestPKI::Get().Capture("openssl cms -cmsout -print -inform DER -in versions.der");
  }();
  EXPECT_NE(printed.find("version: 3"), std::string::npos) << printed;
  for (int i = 0; i < 2; ++i) {
    // Both signatures belong to the same certificate, so looking them up by certificate would not
    // tell them apart. Each one is bound and checked on its own instead.
    read.GetSignatures().GetSignature(i)->BindCertificate(read.GetCertificates().GetCertificate(0));
    EXPECT_EQ(ErrorOf([&] { read.GetSignatures().GetSignature(i)->CheckSignature(); }), seSuccess);
  }
}

// Each case spoils one thing in a freshly decoded message and expects its own error code, so a
// check that fails for the wrong reason is noticed too.
TEST(CMSSignedData, TamperingAndMissingDigestAreRefused) {
  REQUIRE_TEST_PKI();
  auto cert = Signer("good");
  TQsCMSSignedData read;
  read.Decode(SignOnce(*cert, ceDER, true, Bytes(Message)));
  TQsCMSSignature* s = read.GetSignatures().GetSignature(0);
  // The digest attribute still matches the content, but the signed attributes are no longer the
  // ones that were signed, so the signature itself fails.
  s->SetSigningTime(EncodeDateTime(2030, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seInvalidSignature);

  read.Decode(SignOnce(*cert, ceDER, true, Bytes(Message)));
  // The pointer has to be fetched again, because the Decode above replaced the signatures of the
  // message.
  s = read.GetSignatures().GetSignature(0);
  // This spoils both the digest attribute and the signature over the attributes. The expected code
  // shows that the digest mismatch is the one reported.
  s->SetMessageDigest(s->ComputeDigest(Bytes("abd")));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seInvalidMessageDigest);

  // Signed attributes without a message digest bind no content: refused,
  // with or without content at hand.
  read.Decode(SignOnce(*cert, ceDER, true, Bytes(Message), {ciaContentType, ciaSigningTime}));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seMessageDigestNotExists);
  // The same attributes in a detached message: the missing digest must be reported even though
  // there is no content to compare it with.
  read.Decode(SignOnce(*cert, ceDER, false, Bytes(Message), {ciaContentType, ciaSigningTime}));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seMessageDigestNotExists);

  // A certificate that signed nothing here.
  auto other = TTestPKI::Get().Certificate("revoked");
  read.Decode(SignOnce(*cert, ceDER, true, Bytes(Message)));
  // No signer in the message matches this certificate, so there is no signature to check. The
  // lookup reports the recipient error code for signers as well.
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(other.get()); }), seRecipientInfoNotFound);
}

// With signed attributes the signature can be checked without the content, and the digest
// attribute ties the content to it once that is supplied. Without them the content is the signed
// data, so nothing can be checked until it is there.
TEST(CMSSignedData, DetachedContent) {
  REQUIRE_TEST_PKI();
  auto cert = Signer("good");
  const TBytes der = SignOnce(*cert, ceDER, false, Bytes(Message));
  TQsCMSSignedData read;
  read.Decode(der);
  EXPECT_TRUE(read.GetContentInfo().GetContent().empty());
  // Success at this point says that the attributes are genuine. It says nothing about the content,
  // which a caller must supply to have it compared with the digest.
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);  // signed attributes only
  read.SetDetachedContent(Bytes(Message));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
  // A second call replaces the content set before. The signature still holds, so the digest
  // comparison is what fails.
  read.SetDetachedContent(Bytes("abd"));
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seInvalidMessageDigest);
  // Without signed attributes the content itself is needed.
  read.Decode(SignOnce(*cert, ceDER, false, Bytes(Message), {}));
  // This also shows that Decode drops earlier detached content: had "abd" been kept, the check
  // would have failed in another way than for lack of content.
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seContentDataNotFound);
  TBytesStream content(Bytes(Message));
  // The stream is handed over by pointer, so it has to live until the check has read it.
  read.SetDetachedContentStream(&content);
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
}

// Signs the same content once from memory and once from a stream and compares the whole output.
// That works because nothing in the message varies: the signing time is fixed and the RSA
// signature used here is deterministic. An ECDSA signer, with its random value per signature,
// would not normally give equal bytes.
TEST(CMSSignedData, StreamedContentWritesTheSameText) {
  REQUIRE_TEST_PKI();
  auto cert = Signer("good");
  // 100000 is 0x0186A0, so the DER length of the content needs three bytes after the 0x83 marker.
  TBytes big(100000);
  // The values run 3, 10, 17 and so on and repeat after 256 bytes, so content shifted by anything
  // but a multiple of 256 would differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<Byte>(i * 7 + 3);
  for (TQsCMSEncoding encoding : {cePEM, ceSMIME, ceDER}) {
    TQsCMSSignerInfo signer(cert.get());
    // Without a fixed time the two Sign calls could fall into different seconds, and the outputs
    // would differ.
    signer.SetSigningTime(EncodeDateTime(2026, 12, 15, 1, 2, 3, 0));
    TQsCMSSignedData memory;
    memory.SetEncoding(encoding);
    memory.SetData(big);
    memory.Sign(&signer);
    TQsCMSSignedData streamed;
    streamed.SetEncoding(encoding);
    // Five foreign bytes stand before the content, and the stream is left at position 5. The
    // message must start at the stream's current position, not at its beginning; otherwise the
    // 0xEE bytes would be signed and written too.
    TBytesStream source(TBytes(5, 0xEE));
    source.SetPosition(5);
    source.WriteBytes(big);
    source.SetPosition(5);
    streamed.SetDataStream(&source);
    // Nothing moves the source back between Sign and Encode, so a caller need not do so either;
    // the comparison below would fail if the content were read from the wrong place.
    streamed.Sign(&signer);
    const TBytes fromMemory = memory.Encode(true);
    EXPECT_EQ(streamed.Encode(true), fromMemory) << encoding;
    if (encoding == ceSMIME) {
      // A search from the end limited to position 0 is a test for the start of the text: the
      // header must be the very first line.
      EXPECT_EQ(Text(fromMemory).rfind("MIME-Version: 1.0\n", 0), 0u);
      EXPECT_NE(Text(fromMemory).find("smime-type=signed-data;"), std::string::npos);
    }

    // Read back from a stream: the content stays a window of it.
    TBytesStream in(QsCMSEncoding::DecodeBytes(fromMemory));
    TQsCMSSignedData read;
    // DecodeBytes has already removed the PEM or S/MIME wrapping. The message keeps reading its
    // content from this stream, so the stream must outlive the checks below.
    read.Decode(&in);
    EXPECT_TRUE(read.GetContentInfo().HasStream());
    EXPECT_EQ(read.GetContentInfo().GetContent(), big);
    EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
  }
}

// Each refusal has its own error code: empty input, unknown format, nothing signed yet, no
// certificate, another CMS type and a key that is too short.
TEST(CMSSignedData, RefusedInputAndSigners) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  TQsCMSSignedData data;
  EXPECT_EQ(ErrorOf([&] { data.Decode(TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { data.Decode(Bytes("not a message at all, not even close to one")); }), seWrongDataFormat);
  EXPECT_EQ(ErrorOf([&] { data.Encode(true); }), seDataNotSigned);
  TQsCMSSignerInfo noCert;
  EXPECT_EQ(ErrorOf([&] { data.Sign(&noCert); }), seInvalidInputArgs);

  ASSERT_EQ(pki.Run("printf abc > m.txt && openssl cms -encrypt -in m.txt -outform DER -out env.der good.pem"), 0);
  // The message is well-formed CMS but holds enveloped data, so it gets another code than the
  // unreadable text above.
  EXPECT_EQ(ErrorOf([&] { data.Decode(ASN1TestUtil::ReadFile(pki.Path("env.der"))); }), seNotSignedData);

  // A 512-bit RSA key is made on the spot to fall below the accepted key length.
  ASSERT_EQ(pki.Run("openssl req -x509 -newkey rsa:512 -nodes -keyout small.key -subj /CN=small -days 2 "
                    "-out small.pem"),
            0);
  auto small = Signer("small");
  data.SetData(Bytes(Message));
  TQsCMSSignerInfo signer(small.get());
  EXPECT_EQ(ErrorOf([&] { data.Sign(&signer); }), seSmallCertificateKeyLength);
  // A refused Sign must leave nothing behind, neither a signature without a value nor the
  // certificate of the refused signer.
  EXPECT_EQ(data.GetSignatures().GetCount(), 0);
  EXPECT_EQ(data.GetCertificates().GetCount(), 0);
}

// Our messages into openssl cms -verify and certtool --p7-verify (DER;
// broken algorithms allowed, for the SHA-1 and DSA-1024 rows).
TEST(CMSSignedData, PeersVerifyOurMessages) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  // A missing certtool fails the test instead of skipping it.
  ASSERT_EQ(pki.Run("command -v certtool"), 0) << "certtool (GnuTLS, a test peer) is needed";
  // The CA file holds the intermediate as well, because our messages carry just the signer's
  // certificate and the peers need the rest of the chain.
  ASSERT_EQ(pki.Run("cat root.pem int.pem > chain.pem && printf 'Hello, CMS\\n' > msg.txt"), 0);
  const TBytes content = ASN1TestUtil::ReadFile(pki.Path("msg.txt"));
  // The rows are a selection, not all combinations: each key type appears attached and detached,
  // with and without attributes where there are two or more rows to spread them over.
  struct TRow {
    const char* Signer;
    const char* CAFile;
    TQsHashAlgorithm Hash;
    bool Attributes;
    bool Include;
    TQsCMSSubjectIdentifierType Id;
    TQsCMSEncoding Encoding;
  };
  const TRow rows[] = {
      {"good", "chain.pem", haSHA2_256, true, true, sitIssuerAndSerialNumber, ceDER},
      {"good", "chain.pem", haSHA2_256, true, false, sitIssuerAndSerialNumber, cePEM},
      {"good", "chain.pem", haSHA1, false, true, sitSubjectKeyIdentifier, ceSMIME},
      {"good", "chain.pem", haSHA2_512, false, false, sitIssuerAndSerialNumber, ceDER},
      {"ec256", "chain.pem", haSHA2_256, true, true, sitIssuerAndSerialNumber, ceSMIME},
      {"ec256", "chain.pem", haSHA2_384, false, false, sitSubjectKeyIdentifier, cePEM},
      {"ec384", "chain.pem", haSHA1, true, false, sitIssuerAndSerialNumber, ceDER},
      {"dsaleaf", "dsaroot.pem", haSHA2_256, true, true, sitIssuerAndSerialNumber, cePEM},
      {"dsaleaf", "dsaroot.pem", haSHA1, false, false, sitIssuerAndSerialNumber, ceDER},
  };
  // Indexed by the value of TQsCMSEncoding, so the order of the names must follow that
  // enumeration; otherwise openssl would be told the wrong input form.
  const char* forms[] = {"PEM", "SMIME", "DER"};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Signer) + " " + forms[row.Encoding] + (row.Include ? " attached" : " detached") +
                 (row.Attributes ? " attrs" : " noattr") + " hash " + std::to_string(row.Hash));
    auto cert = Signer(row.Signer);
    TQsCMSSignedData data;
    data.SetData(content);
    TQsCMSSignerInfo signer(row.Id, cert.get());
    signer.SetDigestHashAlgorithm(row.Hash);
    if (!row.Attributes) signer.SetIncludedAttributes({});
    data.Sign(&signer);
    data.SetEncoding(row.Encoding);
    WriteFile(pki.Path("ours.msg"), data.Encode(row.Include));
    // The -binary option keeps openssl from converting line ends, which would change the content.
    // A detached message needs the original file as well.
    const std::string verify = std::string("openssl cms -verify -binary -inform ") + forms[row.Encoding] +
                               " -in ours.msg -CAfile " + row.CAFile + " -out verified.txt" +
                               (row.Include ? "" : " -content msg.txt");
    // The old result is removed first, so that a file left by the previous row cannot pass for
    // this row's output.
    ASSERT_EQ(pki.Run("rm -f verified.txt && " + verify), 0) << verify;
    EXPECT_EQ(ASN1TestUtil::ReadFile(pki.Path("verified.txt")), content);
    // The signed message is encoded a second time as DER for certtool. There is no new Sign call,
    // so both peers see the same signature.
    data.SetEncoding(ceDER);
    WriteFile(pki.Path("ours.p7"), data.Encode(row.Include));
    const std::string gnutls = std::string("certtool --p7-verify --verify-allow-broken --inder --infile ours.p7 "
                                           "--load-ca-certificate ") +
                               row.CAFile + (row.Include ? "" : " --load-data msg.txt");
    EXPECT_EQ(pki.Run(gnutls + " > certtool.log 2>&1"), 0) << gnutls << "\n" << pki.Capture("cat certtool.log");
    // Comparing with a std::string compares the text; two char pointers would be compared as
    // addresses.
    if (row.Signer != std::string("good")) {
      const std::string printed = pki.Capture(std::string("openssl cms -cmsout -print -inform ") +
                                              forms[row.Encoding] + " -in ours.msg");
      // EC and DSA signers must not be labelled with the RSA identifier. Names starting with 'e'
      // are the EC rows; the remaining ones here are DSA.
      EXPECT_EQ(printed.find("rsaEncryption"), std::string::npos) << printed;
      EXPECT_NE(printed.find(row.Signer[0] == 'e' ? "ecdsa-with-" : "dsa_with_"), std::string::npos) << printed;
    }
  }
}

// openssl cms -sign into our decoder and CheckSignature.
TEST(CMSSignedData, WeVerifyOpenSSLMessages) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("printf 'Signed by openssl\\n' > in.txt"), 0);
  const TBytes content = ASN1TestUtil::ReadFile(pki.Path("in.txt"));
  const char* signers[] = {"good", "ec256"};
  // Openssl signs detached unless told otherwise, so the empty entry is a case of its own: a
  // detached message with the default attributes.
  const char* options[] = {"-nodetach", "", "-nodetach -noattr", "-noattr", "-nodetach -md sha1",
                           "-nodetach -keyid", "-keyid -md sha512", "-nodetach -stream"};
  const char* forms[] = {"DER", "PEM", "SMIME"};
  for (const char* name : signers) {
    auto cert = TTestPKI::Get().Certificate(name);
    for (const char* option : options) {
      for (const char* form : forms) {
        const std::string opts = option;
        // Derived from the option text: "-keyid -md sha512" lacks -nodetach and counts as
        // detached, "-nodetach -stream" does not.
        const bool detached = opts.find("-nodetach") == std::string::npos;
        SCOPED_TRACE(std::string(name) + " [" + opts + "] " + form);
        const std::string sign = std::string("openssl cms -sign -binary -in in.txt -signer ") + name +
                                 ".pem -inkey " + name + ".key " + opts + " -outform " + form + " -out theirs.msg";
        ASSERT_EQ(pki.Run("rm -f theirs.msg && " + sign), 0) << sign;
        TQsCMSEncoding found = ceDER;
        // The second argument reports the form that was recognised, which the next line compares
        // with the one openssl was asked to write.
        const TBytes der = QsCMSEncoding::DecodeBytes(ASN1TestUtil::ReadFile(pki.Path("theirs.msg")), found);
        EXPECT_EQ(found, form[0] == 'D' ? ceDER : form[0] == 'P' ? cePEM : ceSMIME);
        TQsCMSSignedData read;
        ASSERT_EQ(ErrorOf([&] { read.Decode(der); }), seSuccess);
        ASSERT_EQ(read.GetSignatures().GetCount(), 1);
        EXPECT_NE(read.GetSignatures().GetSignature(0)->GetCertificate(), nullptr);
        if (detached) {
          EXPECT_TRUE(read.GetContentInfo().GetContent().empty());
          read.SetDetachedContent(content);
        } else {
          EXPECT_EQ(read.GetContentInfo().GetContent(), content);
        }
        EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
        TBytes wrong = content;
        // Flipping the lowest bit turns the leading 'S' (0x53) into 'R' (0x52), a change of one
        // bit with the length kept.
        wrong[0] ^= 1;
        // Supplied content takes precedence over content inside the message, so this has to fail
        // for attached messages too. The code depends on the options: a digest mismatch with
        // attributes, a bad signature without them, hence the plain inequality.
        read.SetDetachedContent(wrong);
        EXPECT_NE(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
      }
    }
  }
}

// RSASSA-PSS: the rsaEncryption NULL parameters are no PSS parameters; with
// explicit parameters the key signs with them and openssl verifies.
TEST(CMSSignedData, RSASSAPSSSigner) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  auto cert = Signer("good");
  TQsCMSSignedData data;
  data.SetData(Bytes(Message));
  TQsCMSSignerInfo nullParams(cert.get());
  nullParams.SetSignatureAlgorithmValue(saRSA_PSS_Encryption);
  // The setter accepts the algorithm; the unusable parameters come to light in Sign. The same data
  // object signs successfully afterwards.
  EXPECT_EQ(ErrorOf([&] { data.Sign(&nullParams); }), seWrongDataFormat);

  TQsPSSParams params;
  params.HashAlgorithm = haSHA2_256;
  params.MaskGenHashAlgorithm = haSHA2_256;
  // The salt is as long as the SHA-256 digest, 32 bytes, and the mask generation uses the same
  // hash.
  params.SaltLength = 32;
  TQsASN1AlgorithmIdentifier pss;
  pss.SetAlgorithmText("1.2.840.113549.1.1.10");
  pss.SetParameters(params.Encode());
  TQsCMSSignerInfo signer(cert.get());
  signer.SetSignatureAlgorithm(pss);
  data.Sign(&signer);
  const TBytes der = data.Encode(true);
  TQsCMSSignedData read;
  read.Decode(der);
  // The parameters must reach the message byte for byte, since a verifier takes hash, mask
  // generation and salt length from them.
  EXPECT_EQ(read.GetSignatures().GetSignature(0)->GetSignatureAlgorithm().GetParameters(), params.Encode());
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
  ASSERT_EQ(pki.Run("cat root.pem int.pem > chain.pem"), 0);
  WriteFile(pki.Path("pss.der"), der);
  EXPECT_EQ(pki.Run("openssl cms -verify -inform DER -in pss.der -CAfile chain.pem -out pss.txt"), 0);
  EXPECT_EQ(ASN1TestUtil::ReadFile(pki.Path("pss.txt")), Bytes(Message));
}

// Content of another type than id-data: the content-type attribute names
// that type (RFC 5652 section 11.1), the version is 3 and openssl accepts it.
TEST(CMSSignedData, OtherContentTypeIsNamedInTheAttribute) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  auto cert = Signer("ec256");
  const std::string type = "1.2.840.113549.1.9.16.1.4";
  TQsCMSContentInfo info;
  TQsOId oid(type);
  info.SetContent(&oid, Bytes(Message));
  TQsCMSSignedData data;
  // SetContentInfo brings its own content type along, unlike the plain SetData of the other tests.
  data.SetContentInfo(&info);
  TQsCMSSignerInfo signer(cert.get());
  data.Sign(&signer);
  const TBytes der = data.Encode(true);
  TQsCMSSignedData read;
  read.Decode(der);
  EXPECT_EQ(read.GetContentInfo().GetContentType().GetValue(), type);
  EXPECT_EQ(read.GetSignatures().GetSignature(0)->GetContentType(), type);
  EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
  ASSERT_EQ(pki.Run("cat root.pem int.pem > chain.pem"), 0);
  WriteFile(pki.Path("other.der"), der);
  // The signer is named by issuer and serial, which gives signer version 1, so the 3 found here is
  // that of the SignedData.
  EXPECT_NE(pki.Capture("openssl cms -cmsout -print -inform DER -in other.der").find("version: 3"), std::string::npos);
  EXPECT_EQ(pki.Run("openssl cms -verify -inform DER -in other.der -CAfile chain.pem -out other.txt"), 0);
}

// Certificates read from a message are named in order and belong to it; the
// signer's is found among them by key identifier.
TEST(CMSSignedData, MessageCertificates) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("printf abc > two.txt && openssl cms -sign -binary -nodetach -keyid -in two.txt -signer good.pem "
                    "-inkey good.key -certfile int.pem -outform DER -out two.der"),
            0);
  TQsCMSSignedData read;
  read.Decode(ASN1TestUtil::ReadFile(pki.Path("two.der")));
  // One certificate is the signer's, the other comes from -certfile.
  ASSERT_EQ(read.GetCertificates().GetCount(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(read.GetCertificates().GetCertificate(i)->GetItemName(),
              std::string(QsCMSOId::TempCertificatePrefix) + std::to_string(i + 1));
  const TQsCMSSignature* s = read.GetSignatures().GetSignature(0);
  EXPECT_EQ(s->GetSignerIdentifier().GetIdentifierType(), sitSubjectKeyIdentifier);
  ASSERT_NE(s->GetCertificate(), nullptr);
  // With two certificates present the right one must be picked by key identifier, whatever its
  // position.
  EXPECT_EQ(s->GetCertificate()->GetSubject(), "good");
  EXPECT_EQ(ErrorOf([&] { read.GetSignatures().GetSignature(0)->CheckSignature(); }), seSuccess);
  // Decoding into the same object replaces its certificates: one is left, not three. The pointer s
  // is not used after this, and the signature is fetched anew.
  read.Decode(SignOnce(*Signer("ec256"), ceDER, true, Bytes(Message)));
  EXPECT_EQ(read.GetCertificates().GetCount(), 1);
  EXPECT_EQ(read.GetSignatures().GetSignature(0)->GetCertificate()->GetSubject(), "ec256");
}

// Ed25519 signers (RFC 8419): id-Ed25519 without parameters, SHA-512 as the
// digest algorithm, pure EdDSA over the signed attributes (or the content).
// openssl 3.0's cms cannot sign or verify EdDSA at all, so the peer that
// checks both directions is GnuTLS's certtool; openssl shows the
// identifiers.
TEST(CMSSignedData, Ed25519SignersFollowRFC8419) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("command -v certtool"), 0) << "certtool (GnuTLS, a test peer) is needed";
  ASSERT_EQ(pki.Run("cat root.pem int.pem > chain.pem && printf 'Signed with Ed25519\\n' > ed.txt"), 0);
  const TBytes content = ASN1TestUtil::ReadFile(pki.Path("ed.txt"));
  const struct {
    const char* Signer;
    const char* CAFile;
    TQsHashAlgorithm Hash;  // what the caller asks for: SHA-512 is used
    bool Attributes;
    bool Include;
  } rows[] = {
      {"ed25519", "chain.pem", haSHA2_256, true, true},
      {"ed25519", "chain.pem", haSHA2_512, false, true},
      {"edleaf", "edroot.pem", haSHA1, true, false},
      {"edleaf", "edroot.pem", haSHA2_512, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Signer) + (row.Attributes ? " attrs" : " noattr") +
                 (row.Include ? " attached" : " detached"));
    auto cert = Signer(row.Signer);
    TQsCMSSignedData data;
    data.SetData(content);
    TQsCMSSignerInfo signer(cert.get());
    signer.SetDigestHashAlgorithm(row.Hash);
    if (!row.Attributes) signer.SetIncludedAttributes({});
    data.Sign(&signer);
    data.SetEncoding(ceDER);
    WriteFile(pki.Path("ed.p7"), data.Encode(row.Include));
    const std::string printed = pki.Capture("openssl cms -cmsout -print -inform DER -in ed.p7");
    // The pattern spans the line break and the indentation, so the absent parameters are tied to
    // this very algorithm. It depends on openssl's print layout.
    EXPECT_NE(printed.find("algorithm: ED25519 (1.3.101.112)\n          parameter: <ABSENT>"), std::string::npos)
        << printed;
    // Holds also for the rows that asked for SHA-256 or SHA-1: the requested hash gives way to
    // SHA-512.
    EXPECT_NE(printed.find("algorithm: sha512 (2.16.840.1.101.3.4.2.3)"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("ecdsa"), std::string::npos) << printed;
    const std::string verify = std::string("certtool --p7-verify --inder --infile ed.p7 --load-ca-certificate ") +
                               row.CAFile + (row.Include ? "" : " --load-data ed.txt");
    EXPECT_EQ(pki.Run(verify + " > /dev/null"), 0) << verify;
    // And here, also after a round trip.
    TQsCMSSignedData read;
    // Encoded with the content even in the detached rows, so the check here has something to work
    // on before other content is supplied.
    read.Decode(data.Encode(true));
    EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
    read.SetDetachedContent(Bytes("another text"));
    EXPECT_NE(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
  }
}

// certtool --p7-sign into our decoder and CheckSignature, for every key
// type: attached, with and without a signing-time attribute, and
// detached.
TEST(CMSSignedData, WeVerifyCerttoolMessages) {
  REQUIRE_TEST_PKI();
  const TTestPKI& pki = TTestPKI::Get();
  ASSERT_EQ(pki.Run("command -v certtool"), 0) << "certtool (GnuTLS, a test peer) is needed";
  ASSERT_EQ(pki.Run("printf 'Signed by certtool\\n' > gnutls.txt"), 0);
  const TBytes content = ASN1TestUtil::ReadFile(pki.Path("gnutls.txt"));
  for (const char* name : {"good", "ec256", "dsaleaf", "ed25519"}) {
    auto cert = TTestPKI::Get().Certificate(name);
    for (const char* options : {"--p7-sign", "--p7-sign --p7-time", "--p7-detached-sign"}) {
      SCOPED_TRACE(std::string(name) + " " + options);
      const std::string sign = std::string("certtool ") + options + " --outder --load-privkey " + name +
                               ".key --load-certificate " + name + ".pem --infile gnutls.txt --outfile theirs.p7";
      ASSERT_EQ(pki.Run(sign + " > certtool.log 2>&1"), 0) << sign << "\n" << pki.Capture("cat certtool.log");
      TQsCMSSignedData read;
      ASSERT_EQ(ErrorOf([&] { read.Decode(ASN1TestUtil::ReadFile(pki.Path("theirs.p7"))); }), seSuccess);
      // The signed text is not empty, so empty content means that certtool made a detached
      // message.
      if (read.GetContentInfo().GetContent().empty()) read.SetDetachedContent(content);
      EXPECT_EQ(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
      // For the attached messages this replaces the embedded content, so a wrong text must fail
      // with each of the three options.
      read.SetDetachedContent(Bytes("another text"));
      EXPECT_NE(ErrorOf([&] { read.CheckSignature(cert.get()); }), seSuccess);
    }
  }
}
