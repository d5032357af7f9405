// Attributes, distinguished names and general names: read from
// certificates openssl makes, encoded, printed, looked up and compared.
#include <gtest/gtest.h>

#include <functional>

#include "../keys/ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "rtl/Exceptions.h"
#include "x509/QsX509Names.h"

using namespace ASN1TestUtil;

namespace {

// Checks the name classes from two sides: the fixture tests read a certificate that openssl
// writes, the NamesBuilt tests assemble names in memory or from short hex strings. In both, a name
// is compared through its text, through its encoded octets and through IsEqual, and encoded names
// are read back to close the circle. The fixture makes its certificate once per suite and shares
// it through two statics, so each fixture test has to assert Ready before it opens c.der. The
// NamesBuilt tests need no openssl and share nothing.
class Names : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch();
    // The && chain makes Run return 0 only if both the key and the certificate were made. One
    // subject carries a two-valued set (OU+CN) and a type given as a bare OID. The subjectAltName
    // mixes seven entries of six kinds, which the expected texts below list in the same order.
    Ready = S->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k.pem && "
                   "openssl req -x509 -new -key k.pem -subj '/C=XX/O=Org/OU=A+CN=B/2.5.4.97=VATXX-1' -days 3 "
                   "-addext 'subjectAltName=DNS:host.example,IP:192.168.1.1,IP:::1,email:a@b.c,"
                   "URI:http://x.example/,RID:1.2.3.4,otherName:1.2.3.4;UTF8:hello' "
                   "-outform DER -out c.der") == 0;
  }
  static void TearDownTestSuite() {
    delete S;
    // Cleared so that the static does not keep pointing at the deleted scratch folder.
    S = nullptr;
  }
  static TScratch* S;
  // Stays false when the shell commands fail, so the tests stop at their first assertion instead
  // of parsing an empty file.
  static bool Ready;
};
TScratch* Names::S = nullptr;
bool Names::Ready = false;

TEST_F(Names, SubjectOfACertificate) {
  ASSERT_TRUE(Ready);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(S->Path("c.der"))));
  TQsDistinguishedName subject;
  subject.ReadLexem(c.GetLexem("Subject"));
  // openssl sorts the two-valued set (DER): CN comes before OU.
  EXPECT_EQ(subject.GetText(), "C=XX; O=Org; CN=B, OU=A; 2.5.4.97=VATXX-1");
  EXPECT_EQ(subject.GetCount(), 4);
  EXPECT_EQ(subject.GetAttributeCount(), 5);
  EXPECT_EQ(subject.GetValueByOId("cn"), "B");
  EXPECT_EQ(subject.GetValueByOId("2.5.4.3"), "B");
  EXPECT_EQ(subject.IndexOf("CN"), 2);
  EXPECT_EQ(subject.IndexOf("ou"), 3);
  EXPECT_EQ(subject.GetAttributeName(3), "OU");
  EXPECT_EQ(subject.GetAttributeValue(4), "VATXX-1");
  try {
    subject.GetAttributeName(7);
    FAIL();
  } catch (const EListError& e) {
    // The number in the message is what remains of the index after the 5 attributes are passed: 7
    // - 5 = 2, not the 7 that was asked for.
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
  // The encoding of the name is the subject's own octets.
  EXPECT_EQ(ToHex(subject.Encode()), ToHex(c.GetLexem("Subject")->GetEncodedData()));
  TQsDistinguishedName again;
  const TBytes der = subject.Encode();
  again.Decode(der, 0, static_cast<std::int64_t>(der.size()));
  EXPECT_TRUE(again.IsEqual(&subject));
  // An OCTET STRING is not a name. Decode neither throws nor clears here: the name read before it
  // stays in place, as the next line checks.
  again.Decode(Hex("0401ff"), 0, 3);
  EXPECT_TRUE(again.IsEqual(&subject));
  TQsDistinguishedName issuer;
  issuer.ReadLexem(c.GetLexem("Issuer"));
  // The certificate is self-signed, so issuer and subject are the same name.
  EXPECT_TRUE(issuer.IsEqual(&subject));
}

TEST_F(Names, GeneralNamesOfACertificate) {
  ASSERT_TRUE(Ready);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(S->Path("c.der"))));
  TQsLexemInfo* exts = c.GetLexem("Extensions");
  TBytes san;
  // Extensions are searched by OID because their position is not fixed. ExtnValue is an OCTET
  // STRING whose content is DER of its own, which is why a second compiler parses it with the
  // description of the extension.
  for (int i = 0; i < exts->GetCount(); ++i)
    if (exts->GetItem(i)->GetLexem("ExtnID")->GetAsOId() == "2.5.29.17")
      san = exts->GetItem(i)->GetLexem("ExtnValue")->GetAsBytes();
  ASSERT_FALSE(san.empty());
  TQsASN1Compiler e;
  ASSERT_TRUE(e.ParseBytes(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, san));
  TQsGeneralNames names;
  names.ReadLexem(e.GetRoot());
  EXPECT_EQ(names.GetText(),
            "DNSName=host.example; IPAddress=c0 a8 01 01; "
            "IPAddress=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01; Rfc822Name=a@b.c; "
            "URL=http://x.example/; RegisteredID=1.2.3.4; OtherName: 1.2.3.4=hello");
  // Kinds are found without regard to case, and a kind that is not in the list gives a null
  // pointer rather than an exception.
  ASSERT_NE(names.FindByKind("dnsname"), nullptr);
  EXPECT_EQ(names.FindByKind("dnsname")->Value, "host.example");
  EXPECT_EQ(names.FindByKind("DirectoryName"), nullptr);
  // Re-encoding the extension gives its octets back.
  EXPECT_EQ(ToHex(ReEncode(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, san)), ToHex(san));
  TQsGeneralNames copy;
  copy.Assign(&names);
  EXPECT_TRUE(copy.IsEqual(&names));
  // Shortening the copy must leave the original as it was, so the two now differ by one entry.
  copy.Delete(0);
  EXPECT_FALSE(copy.IsEqual(&names));
  TQsGeneralNames absent;
  TQsASN1Compiler empty;
  // Only the description is parsed, without data, so the optional CRLIssuer holds nothing. Reading
  // it must give an empty list.
  empty.Parse(asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC);
  absent.ReadLexem(empty.GetLexem("CRLIssuer"));
  EXPECT_EQ(absent.GetCount(), 0);
}

TEST(NamesBuilt, TextLookupAndEquality) {
  TQsDistinguishedName name;
  name.AddAttribute("2.5.4.6", "XX", dtPrintableString);
  name.AddAttribute("2.5.4.10", "Org", dtUTF8String);
  name.AddAttribute("2.5.4.3", "host", dtUTF8String);
  EXPECT_EQ(name.GetText(), "C=XX; O=Org; CN=host");
  // The string type given to AddAttribute becomes the tag: 13 (PrintableString) before 5858, 0C
  // (UTF8String) before 4F7267. The sets take 13, 14 and 15 octets, together 42 = 2A.
  EXPECT_EQ(ToHex(name.Encode()),
            "302A310B3009060355040613025858310C300A060355040A0C034F7267310D300B06035504030C04686F7374");
  TQsDistinguishedName other;
  other.AddAttribute("2.5.4.6", "XX", dtPrintableString);
  other.AddAttribute("2.5.4.10", "Org", dtPrintableString);
  other.AddAttribute("2.5.4.3", "host", dtUTF8String);
  EXPECT_FALSE(name.IsEqual(&other));  // PrintableString is not UTF8String
  TQsDistinguishedName empty1, empty2;
  EXPECT_TRUE(empty1.IsEqual(&empty2));
  EXPECT_EQ(empty1.GetText(), "");
  EXPECT_EQ(CodeOf([&] { name.GetValueByOId("OU"); }), seDistinguishedNameNotFound);
  try {
    name.GetValueByOId("ou");
  } catch (const EQsError& e) {
    // The message repeats the name as the caller spelled it, here in lower case.
    EXPECT_STREQ(e.what(), "Distinguished name ou not found");
  }
  // Multi-valued sets: order inside a set does not matter; a repeated type
  // is compared with the first of that type only.
  TQsRelativeDistinguishedName a, b;
  a.AddAttribute("2.5.4.11", "A", dtUTF8String);
  a.AddAttribute("2.5.4.3", "B", dtUTF8String);
  b.AddAttribute("2.5.4.3", "B", dtUTF8String);
  b.AddAttribute("2.5.4.11", "A", dtUTF8String);
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_EQ(a.GetText(), "OU=A, CN=B");
  TQsRelativeDistinguishedName twoOU, twoOUSwapped;
  twoOU.AddAttribute("2.5.4.11", "X", dtUTF8String);
  twoOU.AddAttribute("2.5.4.11", "Y", dtUTF8String);
  twoOUSwapped.AddAttribute("2.5.4.11", "Y", dtUTF8String);
  twoOUSwapped.AddAttribute("2.5.4.11", "X", dtUTF8String);
  // The first OU of the swapped set is Y, so X fails against it although both sets hold the same
  // two values.
  EXPECT_FALSE(twoOU.IsEqual(&twoOUSwapped));
  // IndexOf counts over all attributes.
  TQsDistinguishedName two;
  auto r1 = std::make_unique<TQsRelativeDistinguishedName>();
  r1->AddAttribute("2.5.4.6", "XX", dtPrintableString);
  r1->AddAttribute("2.5.4.10", "O", dtUTF8String);
  auto r2 = std::make_unique<TQsRelativeDistinguishedName>();
  r2->AddAttribute("2.5.4.11", "U", dtUTF8String);
  r2->AddAttribute("2.5.4.3", "N", dtUTF8String);
  two.AddRDN(std::move(r1));
  two.AddRDN(std::move(r2));
  // The first set takes indexes 0 and 1 and the second starts at 2 with OU, which puts CN at 3.
  EXPECT_EQ(two.IndexOf("cn"), 3);
  // Encoding and reading back gives an equal name.
  const TBytes der = two.Encode();
  TQsDistinguishedName back;
  back.Decode(der, 0, static_cast<std::int64_t>(der.size()));
  EXPECT_TRUE(back.IsEqual(&two));
  // Commas separate attributes inside a set and semicolons separate sets. Both orders come back as
  // they were added.
  EXPECT_EQ(back.GetText(), "C=XX, O=O; OU=U, CN=N");
  auto clone = two.Clone();
  EXPECT_TRUE(static_cast<TQsDistinguishedName*>(clone.get())->IsEqual(&two));
  TQsDistinguishedNameList list;
  EXPECT_EQ(CodeOf([&] { list.SetName(0, nullptr); }), seInvalidInputArgs);
}

// A BER name whose value is a UTF8String in two segments reads as the
// joined text and encodes as DER.
TEST(NamesBuilt, ConstructedStringValue) {
  // 2c is the UTF8String tag 0c with the constructed bit 20, holding the segments 48 and 69. Each
  // 80 is an indefinite length, and the four 0000 pairs close the string, the attribute, the set
  // and the sequence in turn.
  const TBytes ber = ASN1TestUtil::Hex("3080 3180 3080 0603550403 2c80 040148 040169 0000 0000 0000 0000");
  TQsDistinguishedName name;
  name.Decode(ber, 0, static_cast<std::int64_t>(ber.size()));
  EXPECT_EQ(name.GetText(), "CN=Hi");
  EXPECT_EQ(ASN1TestUtil::ToHex(name.Encode()), "300D310B300906035504030C024869");
}

TEST(NamesBuilt, Pkcs7Attributes) {
  TQsPKCS7Attributes attrs;
  auto a = std::make_unique<TQsPKCS7Attribute>();
  a->GetOId().SetValue("1.2.840.113549.1.9.3");
  // AddValueBytes takes content octets only; the second argument supplies the tag. These nine
  // octets are the OID 1.2.840.113549.1.7.1, and they appear in the encoding behind 0609.
  a->AddValueBytes(Hex("2a864886f70d010701"), dtObjectIdentifier);
  attrs.Add(std::move(a));
  auto b = std::make_unique<TQsPKCS7Attribute>();
  b->GetOId().SetValue("1.2.840.113549.1.9.4");
  b->AddValueBytes(Hex("0102"), dtOctetString);
  attrs.Add(std::move(b));
  const TBytes der = attrs.Encode();
  EXPECT_EQ(ToHex(der),
            "312D301806092A864886F70D010903310B06092A864886F70D010701"
            "301106092A864886F70D010904310404020102");
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_ATTRIBUTES_DESC, der));
  TQsPKCS7Attributes back;
  back.ReadLexem(c.GetRoot());
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetAttribute(0)->GetOId().GetName(), "Content Type");
  // The value text depends on the type: an object identifier reads as dotted numbers, an OCTET
  // STRING as spaced hex.
  EXPECT_EQ(back.GetAttribute(0)->GetValue(0)->GetValueText(), "1.2.840.113549.1.7.1");
  EXPECT_EQ(back.GetAttribute(1)->GetValue(0)->GetValueText(), "01 02");
  EXPECT_EQ(ToHex(back.Encode()), ToHex(der));
  // Null is refused both for a value and for a whole attribute.
  EXPECT_EQ(CodeOf([&] { back.GetAttribute(0)->AddValue(nullptr); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { back.SetAttribute(0, nullptr); }), seInvalidInputArgs);
}

TEST(NamesBuilt, GeneralNameTexts) {
  TQsGeneralName dns, url, dir, edi;
  dns.Kind = "DNSName";
  dns.Value = "Host.Example";
  url.Kind = "URL";
  url.Value = "host.example";
  // Equality here ignores both the kind (DNSName against URL) and the letter case of the value.
  EXPECT_TRUE(dns.IsEqual(&url));
  TQsDistinguishedName n;
  n.AddAttribute("2.5.4.6", "XX", dtPrintableString);
  n.AddAttribute("2.5.4.10", "Org", dtPrintableString);
  dir.Kind = "DirectoryName";
  dir.SetDirectoryName(n);
  // The text is set next to the structured name, so that both describe the same directory name.
  dir.Value = n.GetText();
  TQsGeneralNames list;
  // The list receives clones, so dir and dns remain usable after the calls.
  list.Add(dir.Clone());
  list.Add(dns.Clone());
  EXPECT_EQ(list.GetText(), "Directory Address: C=XX; O=Org; DNSName=Host.Example");
  EXPECT_TRUE(list.ContainsDirectoryName(&n));
  // A null name is simply not contained; it raises no error.
  EXPECT_FALSE(list.ContainsDirectoryName(nullptr));
  edi.Kind = "EdiPartyName";
  // The text before the equals sign is the name assigner, here absent, and the text after it is
  // the party.
  edi.Value = "=party";
  EXPECT_EQ(edi.GetText(), "EdiPartyName: =party");
  EXPECT_EQ(CodeOf([&] { list.SetName(0, nullptr); }), seInvalidInputArgs);
  // An EDI party name without a name assigner, decoded.
  TQsASN1Compiler c;
  // A5 is the context tag [5] of an EDI party name. Inside it only [1], the party name, is
  // present, with the UTF8String abc. The assigner would be [0], so the text starts with the
  // equals sign.
  ASSERT_TRUE(c.ParseBytes(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, Hex("3009 A507 A1050C03 616263")));
  TQsGeneralNames read;
  read.ReadLexem(c.GetRoot());
  ASSERT_EQ(read.GetCount(), 1);
  EXPECT_EQ(read.GetName(0)->GetText(), "EdiPartyName: =abc");
}

}  // namespace
