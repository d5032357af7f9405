// CMS building blocks: identifiers, the originator, S/MIME capabilities,
// the content info window, and the signer info's attributes (signing-time
// in UTC with a fixed format) and digests.
#include <algorithm>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "TestSupport.h"
#include "CMSTestSupport.h"
#include "keys/ASN1TestUtil.h"

using ASN1TestUtil::ErrorOf;
using ASN1TestUtil::Hex;
using ASN1TestUtil::ToHex;
using namespace CMSTest;

namespace {

// Decodes the DER of an identifier through the SignerInfo "Sid" choice or
// the key-agreement "Rid" choice.
void DecodeIdentifier(const TBytes& der, TQsCMSSubjectIdentifier& id) {
  // A SignerInfo around the Sid: version, sid, digest algorithm, signature
  // algorithm, signature.
  TBytes body = {0x02, 0x01, 0x01};
  body.insert(body.end(), der.begin(), der.end());
  // Both algorithm identifiers hold an OID and no parameters, SHA-256 and then rsaEncryption, and
  // the signature is an empty OCTET STRING. The parser needs these fields to accept the structure,
  // but no test looks at them.
  const TBytes tail = Hex("300B0609608648016503040201" "300B06092A864886F70D010101" "0400");
  body.insert(body.end(), tail.begin(), tail.end());
  TBytes whole(2 + body.size());
  whole[0] = 0x30;
  // One length byte in the short form, so the body must stay below 128 bytes. The fixed parts take
  // 3 + 28 = 31 of them, which leaves at most 96 for the encoded identifier.
  whole[1] = static_cast<Byte>(body.size());
  std::copy(body.begin(), body.end(), whole.begin() + 2);
  TQsASN1Compiler c;
  // ASSERT_TRUE returns from this function alone and requires it to be void, which is why the
  // result travels through id. After a failed parse id is left undecoded and the calling test goes
  // on to its own expectations.
  ASSERT_TRUE(c.ParseBytes(asn1_SIGNER_INFO_DESC, whole));
  id.Decode(c.GetRoot()->GetLexem("Sid"));
}

}  // namespace

TEST(CMSIdentifier, InitMatchEncodeDecode) {
  REQUIRE_TEST_PKI();
  auto good = TTestPKI::Get().Certificate("good");
  auto other = TTestPKI::Get().Certificate("revoked");
  TQsCMSSubjectIdentifier id;
  // A null certificate is refused before the identifier has been given any content.
  EXPECT_EQ(ErrorOf([&] { id.Init(nullptr); }), seInvalidInputArgs);
  id.Init(sitSubjectKeyIdentifier, good.get());
  EXPECT_EQ(id.GetSerialNumber(), good->GetSerialNumber());
  EXPECT_FALSE(id.GetSubjectKeyIdentifier().empty());
  EXPECT_TRUE(id.Matches(good.get()));
  EXPECT_FALSE(id.Matches(other.get()));
  // Key identifiers compare without regard to case.
  std::string upper = id.GetSubjectKeyIdentifier();
  // The identifier is text in hex digits, so toupper changes a to f and leaves the digits alone.
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  id.SetSubjectKeyIdentifier(upper);
  EXPECT_TRUE(id.Matches(good.get()));

  struct TRow {
    TQsCMSSubjectIdentifierType Type;
    TDateTime Date;
  };
  // The two forms a SignerInfo can hold, each encoded, wrapped by DecodeIdentifier and read back.
  // The sitKeyIdentifier form belongs to key agreement and is checked by its encoded size further
  // down.
  for (const TRow& row : {TRow{sitIssuerAndSerialNumber, 0}, TRow{sitSubjectKeyIdentifier, 0}}) {
    TQsCMSSubjectIdentifier source;
    source.Init(row.Type, good.get());
    TQsCMSSubjectIdentifier back;
    DecodeIdentifier(source.Encode(), back);
    EXPECT_EQ(back.GetIdentifierType(), row.Type);
    EXPECT_TRUE(back.Matches(good.get()));
    // Which fields are filled after decoding depends on the type, so each branch compares the
    // fields its own form carries.
    if (row.Type == sitIssuerAndSerialNumber) {
      EXPECT_EQ(back.GetSerialNumber(), good->GetSerialNumber());
      EXPECT_TRUE(back.GetIssuer().IsEqual(&good->GetIssuerName()));
    } else {
      EXPECT_EQ(back.GetSubjectKeyIdentifier(), source.GetSubjectKeyIdentifier());  // already lower case
    }
  }
  // A RecipientKeyIdentifier writes its date only when there is one.
  TQsCMSSubjectIdentifier keyId;
  keyId.Init(sitKeyIdentifier, good.get());
  // Two bytes of SEQUENCE header, two of OCTET STRING header, then one byte for two hex digits. A
  // 20-byte identifier is 40 digits long and gives 2 + 2 + 20 = 24. An empty date field would make
  // the encoding longer and fail here.
  EXPECT_EQ(keyId.Encode().size(), 2u + 2u + good->GetSubjectKeyIdentifier().size() / 2);
  keyId.SetDate(EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
  // The date is expected as GeneralizedTime text in UTC. The search compares hex with hex, so the
  // text is turned into its bytes first.
  EXPECT_NE(ToHex(keyId.Encode()).find(ToHex(Bytes("20260102030405Z"))), std::string::npos);

  // The lock comes last because every change made above would be refused after it.
  id.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { id.Init(good.get()); }), seChangingReadOnlyObject);
  EXPECT_EQ(ErrorOf([&] { id.SetSerialNumber("01"); }), seChangingReadOnlyObject);
}

TEST(CMSIdentifier, OriginatorPublicKeyRoundTrip) {
  TQsCMSOriginatorIdentifierOrKey originator;
  // Init with this type takes the key from a certificate, so null is an error. The fields are then
  // filled by hand, which needs no certificate.
  EXPECT_EQ(ErrorOf([&] { originator.Init(oitPublicKeyInfo, nullptr); }), seInvalidInputArgs);
  originator.OriginatorType = oitPublicKeyInfo;
  originator.Algorithm.SetAlgorithmText("1.2.840.10045.2.1");
  // The value starts like an uncompressed curve point but is far too short to be one. Encoding and
  // decoding must therefore carry the key bytes through without checking them against a curve.
  originator.PublicKey = Hex("04AABBCC");
  const TBytes der = originator.Encode();
  // [1] { SEQUENCE { OID }, BIT STRING 00 04 AA BB CC }
  EXPECT_EQ(ToHex(der), "A114" "3012" "3009" "06072A8648CE3D0201" "03050004AABBCC");
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_PUBLIC_KEY_DESC, der));
  TQsCMSOriginatorIdentifierOrKey back;
  // The template root is the alternative itself.
  c.GetRoot()->Name = "PublicKey";
  back.Decode(c.GetRoot());
  EXPECT_EQ(back.OriginatorType, oitPublicKeyInfo);
  EXPECT_EQ(back.Algorithm.GetAlgorithm().GetValue(), "1.2.840.10045.2.1");
  EXPECT_EQ(back.PublicKey, Hex("04AABBCC"));
}

TEST(CMSAttributes, SMIMECapabilitiesRoundTrip) {
  // aes256-CBC, aes128-CBC, des-EDE3-CBC, rc2-CBC with 128 bits.
  // The value's content octets: the capabilities one after the other.
  const TBytes der = Hex("300B060960864801650304012A" "300B0609608648016503040102"
                         "300A06082A864886F70D0307" "300E06082A864886F70D030202020080");
  // The constructor decodes content octets that have no outer SEQUENCE header, and Encode below
  // must return them in the same bare form.
  TQsCMSSMIMEAttributes attributes(der);
  ASSERT_EQ(attributes.GetCount(), 4);
  EXPECT_EQ(attributes.GetAttribute(2)->GetOId().GetValue(), "1.2.840.113549.3.7");
  // A capability without parameters is reported as dtAny with an empty value, which tells it apart
  // from one that has a parameter of a known type.
  EXPECT_EQ(attributes.GetAttribute(2)->GetDataType(), dtAny);
  EXPECT_TRUE(attributes.GetAttribute(2)->GetValue().empty());
  EXPECT_EQ(attributes.GetAttribute(3)->GetDataType(), dtInteger);
  // 128 is stored as 00 80. The leading zero keeps the INTEGER positive, since 80 alone would read
  // as -128, and it must survive for the encoding to match.
  EXPECT_EQ(attributes.GetAttribute(3)->GetValue(), Hex("0080"));
  EXPECT_EQ(attributes.Encode(), der);
  // Empty input counts as a bad argument, while an OCTET STRING where a capability SEQUENCE
  // belongs counts as bad data. Callers can tell the two apart by the code.
  EXPECT_EQ(ErrorOf([&] { attributes.Decode(TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { attributes.Decode(Hex("0401AA")); }), seWrongDataFormat);
}

TEST(CMSContentInfo, WindowAndReadOnly) {
  TBytesStream stream;
  TBytes data(100);
  // Each byte equals its own index, so content taken from the wrong offset shows up at once.
  for (int i = 0; i < 100; ++i) data[static_cast<std::size_t>(i)] = static_cast<Byte>(i);
  stream.WriteBytes(data);
  // The position has to be set before SetDataStream, because the window runs from the current
  // position to the end: start 10, count 100 - 10 = 90.
  stream.SetPosition(10);
  TQsCMSContentInfo info;
  EXPECT_EQ(info.GetContentType().GetValue(), QsCMSOId::Data);
  info.SetDataStream(&stream);
  EXPECT_EQ(info.GetStreamInfo().Position, 10);
  EXPECT_EQ(info.GetStreamInfo().Count, 90);
  EXPECT_EQ(info.GetContent(), TBytes(data.begin() + 10, data.end()));
  // Reading the content moves the caller's stream to the end of the window, 10 + 90.
  EXPECT_EQ(stream.GetPosition(), 100);
  TQsCMSContentInfo copy;
  copy.Assign(&info);
  // The stream still stands at 100 after the read above, so this second read must not depend on
  // the stream's current position.
  EXPECT_EQ(copy.GetContent(), info.GetContent());
  info.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { info.Clear(); }), seChangingReadOnlyObject);
  EXPECT_EQ(ErrorOf([&] { info.SetData(data); }), seChangingReadOnlyObject);
  // The refused calls must leave the window as it was, not cleared halfway.
  EXPECT_EQ(info.GetStreamInfo().Count, 90);
  // The copy was made before the lock and is still writable, so this call gets as far as the
  // argument check.
  EXPECT_EQ(ErrorOf([&] { copy.SetDataStream(nullptr); }), seInvalidInputArgs);
}

TEST(CMSSignerInfo, IncludedAttributesAndDefaults) {
  TQsCMSSignerInfo signer;
  EXPECT_EQ(signer.GetSignedAttributes().GetCount(), 0);
  EXPECT_EQ(signer.GetDigestHashAlgorithm(), haSHA2_256);
  EXPECT_EQ(signer.GetSignatureAlgorithmValue(), saRSA_Encryption);
  signer.SetIncludedAttributes({ciaContentType, ciaMessageDigest});
  // Signing time off: removed (there was none); content type stays off
  // until switched.
  EXPECT_EQ(signer.GetSignedAttributes().GetCount(), 0);
  // Only the signing time gets an attribute here. The content type and the digest are named in the
  // set too, but no value has been given for them yet.
  signer.SetIncludedAttributes({ciaContentType, ciaMessageDigest, ciaSigningTime});
  ASSERT_EQ(signer.GetSignedAttributes().GetCount(), 1);
  EXPECT_EQ(signer.GetSignedAttributes().GetAttribute(0)->GetOId().GetValue(), QsCMSOId::SigningTime);
  signer.SetContentType(QsCMSOId::Data);
  signer.SetIncludedAttributes({ciaMessageDigest, ciaSigningTime});
  // Leaving ciaContentType out of the set removes the attribute, even though a content type was
  // set just before.
  EXPECT_EQ(signer.FindSignedAttribute(QsCMSOId::ContentType), nullptr);
  // Setting a digest creates its attribute and marks it as included. The two bytes are stored
  // although a SHA-256 digest has 32; the mismatch is reported by CheckDigest.
  signer.SetMessageDigest(Hex("0102"));
  EXPECT_TRUE(signer.GetIncludedAttributes().Contains(ciaMessageDigest));
  EXPECT_EQ(signer.GetMessageDigest(), Hex("0102"));
  EXPECT_EQ(ErrorOf([&] { signer.CheckDigest(Bytes("abc")); }), seInvalidMessageDigest);
  signer.SetMessageDigest(signer.ComputeDigest(Bytes("abc")));
  EXPECT_EQ(ErrorOf([&] { signer.CheckDigest(Bytes("abc")); }), seSuccess);
  // An empty digest removes the attribute, so the check reports a missing digest and not a wrong
  // one.
  signer.SetMessageDigest(TBytes());
  EXPECT_EQ(ErrorOf([&] { signer.CheckDigest(Bytes("abc")); }), seMessageDigestNotExists);

  TBytesStream stream(Bytes("xyzabc"));
  stream.SetPosition(4);
  // A count of 0 means the whole stream from its start: position 4 is ignored and all six bytes
  // are hashed.
  EXPECT_EQ(signer.ComputeDigestStream(&stream, 0), signer.ComputeDigest(Bytes("xyzabc")));
  stream.SetPosition(3);
  // With a count above 0 the digest starts at the current position, so bytes 3 to 5 give "abc".
  EXPECT_EQ(signer.ComputeDigestStream(&stream, 3), signer.ComputeDigest(Bytes("abc")));

  signer.SetDigestHashAlgorithm(haSHA1);
  EXPECT_EQ(signer.GetDigestAlgorithm().GetAlgorithm().GetValue(), "1.3.14.3.2.26");
  EXPECT_TRUE(signer.GetDigestAlgorithm().GetParameters().empty());
  signer.SetSignatureAlgorithmValue(saRSA_PSS_Encryption);
  EXPECT_EQ(signer.GetSignatureAlgorithm().GetParameters(), (TBytes{0x05, 0x00}));
  EXPECT_EQ(ErrorOf([&] { signer.SetSignatureAlgorithmValue(saUnknown); }), seUnknownSignatureAlgorithm);
  EXPECT_EQ(ErrorOf([&] { signer.GetVersion(); }), seSuccess);

  auto clone = signer.Clone();
  // Clone returns a base class pointer, and the cast proves that the object has the signer class.
  // The clone variable keeps ownership, so copy is valid as long as it lives.
  auto* copy = dynamic_cast<TQsCMSSignerInfo*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSignedAttributes().GetCount(), signer.GetSignedAttributes().GetCount());
  signer.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { signer.SetDigestHashAlgorithm(haSHA1); }), seChangingReadOnlyObject);
  EXPECT_EQ(ErrorOf([&] { signer.Assign(copy); }), seChangingReadOnlyObject);
}

// signing-time is UTC written as YYMMDDHHMMSSZ whatever the time zone and
// locale; years outside 1950..2049 use GeneralizedTime.
TEST(CMSSignerInfo, SigningTimeIsUTCInAFixedForm) {
  // New York is five hours behind UTC in December. If the value were taken as local time, 23:04:05
  // on the 15th would be written as 040405Z on the 16th.
  const TestSupport::TZoneScope zone("America/New_York");
  struct TRow {
    int Year;
    TQsASN1DataType Type;
    const char* Text;
  };
  // The rows sit on both edges of the two-digit year rule, where 50 to 99 mean 19xx and 00 to 49
  // mean 20xx. Outside that range two digits would be read as the wrong century.
  const TRow rows[] = {{2026, dtUTCTime, "261215230405Z"},
                       {1950, dtUTCTime, "501215230405Z"},
                       {2050, dtGeneralizedTime, "20501215230405Z"},
                       {1949, dtGeneralizedTime, "19491215230405Z"}};
  for (const TRow& row : rows) {
    TQsCMSSignerInfo signer;
    // The 600 milliseconds must be cut off, not rounded: the text ends in 05, not 06.
    const TDateTime value = EncodeDateTime(row.Year, 12, 15, 23, 4, 5, 600);
    signer.SetSigningTime(value);
    const TQsASN1Attribute* v = signer.FindSignedAttribute(QsCMSOId::SigningTime)->GetValue(0);
    EXPECT_EQ(v->GetDataType(), row.Type);
    EXPECT_EQ(Text(v->GetValue()), row.Text);
    // The tolerance is in days and equals about 0.09 milliseconds, so a value that still carried
    // the 600 milliseconds would fail.
    EXPECT_NEAR(signer.GetSigningTime(), EncodeDateTime(row.Year, 12, 15, 23, 4, 5, 0), 1e-9);
  }
  // Now, in UTC.
  const TDateTime now = TQsCMSSignerInfo::UtcNow();
  // A TDateTime counts days from 30 December 1899, and 1 January 1970 is day 25569. Dividing the
  // Unix seconds by 86400 gives days on the same scale.
  const double unixNow = static_cast<double>(time(nullptr)) / 86400.0 + 25569.0;
  // Five seconds are allowed because the two clock readings are taken one after the other and
  // time() drops fractions.
  EXPECT_NEAR(now, unixNow, 5.0 / 86400);
}
