// Decoding, encoding and value conversion of the ASN.1 engine: the edge
// cases of the codec as tables, and malformed input.
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>

#include "ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace asn1_codec_test {

using namespace ASN1TestUtil;

namespace {

// A DER certificate without the [0] version element, built by hand.
TBytes MiniCert(bool withVersion) {
  TQsASN1Compiler c;
  c.Parse(asn1_CERTIFICATE_DESC);
  // A version that is never set stays null, and Build then leaves out its whole [0] element.
  if (withVersion) c.GetLexem("Version")->SetAsInteger(2);
  c.GetLexem("SerialNumber")->SetAsInteger(0x1234);
  // A certificate carries its signature algorithm twice, inside the signed part and after it.
  // Parameters take a complete element, here a NULL, instead of a value.
  for (const char* alg : {"Signature", "SignatureAlgorithm"}) {
    TQsLexemInfo* a = c.GetLexem(alg);
    a->GetLexem("Algorithm")->SetAsOId("1.2.840.113549.1.1.11");
    a->GetLexem("Parameters")->SetEncodedData(Hex("0500"));
  }
  TQsLexemInfo* issuer = c.GetLexem("Issuer");
  // SetCount creates the elements of a SET OF or SEQUENCE OF; GetItem has nothing to return before
  // it.
  issuer->SetCount(1);
  TQsLexemInfo* attrs = issuer->GetItem(0)->GetLexem("Attrs");
  attrs->SetCount(1);
  attrs->GetItem(0)->GetLexem("AttrType")->SetAsOId("2.5.4.3");
  TQsLexemInfo* v = attrs->GetItem(0)->GetLexem("AttrValue");
  // AttrValue may be of any type, so its type has to be chosen before the text: the type decides
  // the tag and how the characters are encoded.
  v->SetDataType(dtUTF8String);
  v->SetAsString("host");
  c.GetLexem("Subject")->SetEncodedData(Hex("3000"));
  // The two dates are given as whole elements with different tags, 17 for UTCTime and 18 for
  // GeneralizedTime, so that decoding has to pick the type from the tag.
  c.GetLexem("NotBefore")->SetEncodedData(Hex("170d3230303130313030303030305a"));
  c.GetLexem("NotAfter")->SetEncodedData(Hex("180f32303530303130313030303030305a"));
  TQsLexemInfo* spki = c.GetLexem("SubjectPublicKeyInfo");
  spki->GetLexem("Algorithm")->GetLexem("Algorithm")->SetAsOId("1.2.840.113549.1.1.1");
  spki->GetLexem("SubjectPublicKey")->SetAsBytes(Hex("3006020101020103"));
  c.GetLexem("SignatureValue")->SetAsBytes(Hex("abcd"));
  return c.Build();
}

TEST(ASN1Codec, VersionAbsentAndPresent) {
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, MiniCert(false)));
  // The missing optional element must not use up the serial number that stands in its place.
  EXPECT_TRUE(c.GetLexem("Version")->GetIsNull());
  EXPECT_EQ(c.GetLexem("SerialNumber")->GetAsInteger(), 0x1234);
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, MiniCert(true)));
  EXPECT_EQ(c.GetLexem("Version")->GetAsInteger(), 2);
  EXPECT_EQ(c.GetLexem("NotBefore")->GetDataType(), dtUTCTime);
  EXPECT_EQ(c.GetLexem("NotAfter")->GetDataType(), dtGeneralizedTime);
  // The name is looked up from the root and found several levels down, inside the first element of
  // the issuer.
  EXPECT_EQ(c.GetLexem("AttrValue")->GetAsString(), "host");
  EXPECT_EQ(c.GetLexem("AttrValue")->GetDataType(), dtUTF8String);
  // Re-encoding gives the same octets.
  EXPECT_EQ(ToHex(ReEncode(asn1_CERTIFICATE_DESC, MiniCert(true))), ToHex(MiniCert(true)));
}

TEST(ASN1Codec, TrailingDataAndBer) {
  struct Row {
    const char* Input;
    bool Ok;
  } rows[] = {
      {"3006020101020102", true},
      {"30090201010201020500ff", true},       // extra element inside the sequence
      {"3006020101020102 ffff", true},        // garbage after the top-level element
      {"3080020101020102 0000", true},        // indefinite length
      {"3080020101020102", false},            // end-of-contents missing
      {"308200060201010201 02", true},        // non-minimal long length
      {"3006 0201 01", false},                // mandatory S missing
      {"3006020101020202", false},            // S runs past the sequence
      {"3006020101 0400 0000", false},        // wrong type
      {"3006 0280 0101 0000", false},         // primitive element in indefinite form
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Input);
    TQsASN1Compiler c;
    bool ok = false;
    // A return of False and an EQsError both count as a refusal; the table only tells accepted
    // input from refused input.
    try {
      ok = c.ParseBytes(asn1_EC_SIGN_DESC, Hex(r.Input));
    } catch (const EQsError&) {
      ok = false;
    }
    EXPECT_EQ(ok, r.Ok);
    if (ok) {
      // What follows S must not disturb the values. In the second row the sequence has 9 octets,
      // of which R and S take 3 each; the last 3 are skipped.
      EXPECT_EQ(c.GetLexem("R")->GetAsInteger(), 1);
      EXPECT_EQ(c.GetLexem("S")->GetAsInteger(), 2);
    }
  }
}

TEST(ASN1Codec, MalformedInputIsRefused) {
  // Each either returns False or raises EQsError; none may crash or hang.
  std::vector<std::string> inputs = {
      "",           "30",           "3082",         "308900000000000000000005",  // nine length octets
      "30ff",       "3085ffffffffff", "30880fffffffffffffff0201", "3002020",
      "30800201",   "3f00",         "a08000",     "30 8480000000",
  };
  // Nesting 10,000 deep, definite and indefinite.
  std::string deepDef, deepIndef;
  for (int i = 0; i < 10000; ++i) deepIndef += "3080";
  for (int i = 0; i < 10000; ++i) deepIndef += "0000";
  inputs.push_back(deepIndef);
  TBytes nested;
  // Wraps the content so far in one more SEQUENCE per turn, beginning with the empty 3000. The
  // length takes the shortest form that fits, so this is valid DER of nearly 40,000 octets and
  // depth is its one unusual feature.
  for (int i = 0; i < 10000; ++i) {
    TBytes wrap{0x30};
    const std::size_t n = nested.size();
    if (n < 128) wrap.push_back(static_cast<Byte>(n));
    else if (n < 256) wrap.insert(wrap.end(), {0x81, static_cast<Byte>(n)});
    else if (n < 65536) wrap.insert(wrap.end(), {0x82, static_cast<Byte>(n >> 8), static_cast<Byte>(n)});
    else wrap.insert(wrap.end(), {0x83, static_cast<Byte>(n >> 16), static_cast<Byte>(n >> 8), static_cast<Byte>(n)});
    wrap.insert(wrap.end(), nested.begin(), nested.end());
    nested.swap(wrap);
  }
  // Each description meets each input with a fresh compiler, so no state from a refused input can
  // influence the next one.
  for (int d = 0; d < QsASN1DescriptionCount; ++d) {
    for (const std::string& in : inputs) {
      TQsASN1Compiler c;
      bool ok = false;
      const int code = CodeOf([&] { ok = c.ParseBytes(static_cast<TQsASN1Description>(d), Hex(in)); });
      EXPECT_FALSE(ok) << d << " " << in.substr(0, 40);
      // -1 stands for a call that raised nothing, in which case ParseBytes must have returned
      // False. An error of another kind would mean that a check was passed and something deeper
      // failed.
      EXPECT_TRUE(code == -1 || code == seWrongDataFormat) << d << " " << in.substr(0, 40) << " code " << code;
    }
    TQsASN1Compiler c;
    // The return value is not tested here: the nesting is well formed, so a description may accept
    // it or not. What counts is that no other error comes out.
    const int code = CodeOf([&] { c.ParseBytes(static_cast<TQsASN1Description>(d), nested); });
    EXPECT_TRUE(code == -1 || code == seWrongDataFormat) << d;
  }
  // An ANY holding deeply nested indefinite content is refused with an
  // error, not followed down.
  std::string anyDeep = "3080 0603 2a0304";
  for (int i = 0; i < 5000; ++i) anyDeep += "3080";
  for (int i = 0; i < 5000; ++i) anyDeep += "0000";
  anyDeep += "0000";
  TQsASN1Compiler c;
  // The description starts at the attribute type, without an enclosing sequence. The substring
  // therefore drops the first four digits, 3080, and the last four, 0000, which leaves 5,000
  // balanced levels after the OID.
  EXPECT_EQ(CodeOf([&] { c.ParseBytes(asn1_ATTR_AND_VALUE_DESC, Hex(anyDeep.substr(4, anyDeep.size() - 8))); }),
            seWrongDataFormat);
}

// Each element of a certificate set copies the whole element template (two
// certificate templates among the CHOICE's alternatives): many four-octet
// elements are refused with an error before they make millions of nodes,
// while a set of real size decodes.
TEST(ASN1Codec, ElementCopiesAreBounded) {
  auto signedData = [](int elements) {
    TBytes items;
    // Each element is a [1] holding a NULL: four octets of input that still cost a full copy of
    // the element template.
    for (int i = 0; i < elements; ++i) items.insert(items.end(), {0xA1, 0x02, 0x05, 0x00});
    // Uses the short form below 128 octets and three length octets for everything longer. Twenty
    // elements fit the short form throughout; 25,000 elements make 100,000 octets and need the
    // long one.
    auto wrap = [](Byte tag, const TBytes& content) {
      TBytes out{tag};
      const std::size_t n = content.size();
      if (n < 128) out.push_back(static_cast<Byte>(n));
      else out.insert(out.end(), {0x83, static_cast<Byte>(n >> 16), static_cast<Byte>(n >> 8), static_cast<Byte>(n)});
      out.insert(out.end(), content.begin(), content.end());
      return out;
    };
    // The fields before the certificates: version 1, an empty set of digest algorithms and the
    // content type. The empty set added after the certificates closes the structure with no
    // signers.
    TBytes body = Hex("020101 3100 300b 06092a864886f70d010701");
    const TBytes certs = wrap(0xA0, items);
    body.insert(body.end(), certs.begin(), certs.end());
    body.insert(body.end(), {0x31, 0x00});
    TBytes msg = Hex("06092a864886f70d010702");
    const TBytes content = wrap(0xA0, wrap(0x30, body));
    msg.insert(msg.end(), content.begin(), content.end());
    return wrap(0x30, msg);
  };
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_SIGNED_DATA_DESC, signedData(20)));
  EXPECT_EQ(c.GetLexem("Certificates")->GetCount(), 20);
  // Tag A1 selects the alternative. The lexem is found under the name of the CHOICE, while its
  // Name member gives the alternative taken.
  EXPECT_EQ(c.GetLexem("Certificates")->GetItem(0)->GetLexem("CertificateDesc")->Name, "v1AttrCert");
  EXPECT_EQ(CodeOf([&] { c.ParseBytes(asn1_SIGNED_DATA_DESC, signedData(25000)); }), seWrongDataFormat);
  // The densest valid form, a name of 20,000 one-attribute RDNs (about one
  // node per octet), stays within the bound.
  TBytes rdns;
  // One RDN takes 9 octets: a set, a sequence, a one-octet OID and a NULL. 20,000 of them make
  // 180,000 octets, or 02 BF 20 in the three length octets written below.
  for (int i = 0; i < 20000; ++i) rdns.insert(rdns.end(), {0x31, 0x07, 0x30, 0x05, 0x06, 0x01, 0x01, 0x05, 0x00});
  TBytes name(5 + rdns.size());
  name[0] = 0x30;
  name[1] = 0x83;
  name[2] = static_cast<Byte>(rdns.size() >> 16);
  name[3] = static_cast<Byte>(rdns.size() >> 8);
  name[4] = static_cast<Byte>(rdns.size());
  std::copy(rdns.begin(), rdns.end(), name.begin() + 5);
  ASSERT_TRUE(c.ParseBytes(asn1_DISTINGUISHED_NAME_FORMAT, name));
  EXPECT_EQ(c.GetRoot()->GetCount(), 20000);
}

TEST(ASN1Codec, LengthOctets) {
  TQsASN1Compiler c;
  // Leading zeros in the length are accepted as long as the number of length octets is. Nine of
  // them are refused below, although their value is also 5.
  EXPECT_TRUE(c.ParseBytes(asn1_EC_POINT_DESC, Hex("04820005 0102030405")));
  EXPECT_EQ(ToHex(c.GetRoot()->GetAsBytes()), "0102030405");
  EXPECT_EQ(CodeOf([&] { c.ParseBytes(asn1_EC_POINT_DESC, Hex("0489000000000000000005 0102030405")); }),
            seWrongDataFormat);
}

TEST(ASN1Codec, IntegerConversions) {
  // The same content read in three ways. As a number it is unsigned, so ff is 255; as a big
  // integer it loses leading zero octets but keeps one for zero; as a string it shows every octet,
  // so 008001 stays 008001.
  struct Row {
    const char* Content;
    std::int64_t AsInteger;
    const char* AsBig;
    const char* AsString;
  } rows[] = {{"ff", 255, "FF", "FF"}, {"008001", 0x8001, "8001", "008001"}, {"00ff", 255, "FF", "00FF"},
              {"00", 0, "00", "00"}};
  for (const Row& r : rows) {
    TBytes der{0x02, static_cast<Byte>(Hex(r.Content).size())};
    const TBytes content = Hex(r.Content);
    der.insert(der.end(), content.begin(), content.end());
    TQsASN1Compiler c;
    ASSERT_TRUE(c.ParseBytes(asn1_DSA_CERT_PUBLIC_KEY_DESC, der));
    TQsLexemInfo* y = c.GetLexem("Y");
    EXPECT_EQ(y->GetAsInteger(), r.AsInteger);
    EXPECT_EQ(ToHex(y->GetAsBigInteger()), r.AsBig);
    EXPECT_EQ(y->GetAsString(), r.AsString);
  }
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_DSA_CERT_PUBLIC_KEY_DESC, Hex("0209 010203040506070809")));
  // Nine significant octets do not fit the 64-bit result, so an error is raised instead of a
  // cut-off number.
  EXPECT_EQ(CodeOf([&] { c.GetLexem("Y")->GetAsInteger(); }), seCannotConvert);
  struct SetRow {
    std::int64_t Value;
    const char* Der;
  } sets[] = {{128, "02020080"}, {0, "020100"}, {255, "020200ff"}, {-1, "0201ff"}, {-129, "0202ff7f"}};
  // SetAsInteger writes the shortest two's complement form: 128 needs a leading 00 to stay
  // positive, and -129 takes the two octets ff7f.
  for (const SetRow& s : sets) {
    TQsASN1Compiler b;
    b.Parse(asn1_DSA_CERT_PUBLIC_KEY_DESC);
    b.GetLexem("Y")->SetAsInteger(s.Value);
    EXPECT_EQ(ToHex(b.Build()), ToHex(Hex(s.Der))) << s.Value;
  }
  TQsASN1Compiler b;
  b.Parse(asn1_DSA_CERT_PUBLIC_KEY_DESC);
  // The big integer counts as unsigned: its top bit is set, so a 00 goes in front.
  b.GetLexem("Y")->SetAsBigInteger(Hex("8001"));
  EXPECT_EQ(ToHex(b.Build()), "0203008001");
  // An INTEGER that was never set is left out; one set to empty content
  // is written as 0.
  b.Parse(asn1_EC_SIGN_DESC);
  b.GetLexem("R")->SetAsInteger(7);
  EXPECT_EQ(ToHex(b.Build()), "3003020107");
  // Build does not use up the tree: after the first result S can still be set, and the second
  // Build includes it.
  b.GetLexem("S")->SetAsBytes(TBytes());
  EXPECT_EQ(ToHex(b.Build()), "3006020107020100");
}

TEST(ASN1Codec, ObjectIdentifiers) {
  // The first two arcs share one number, 40 times the first plus the second: 1.2 gives 42, or 2a,
  // and 2.999 gives 1079, or 88 37. Numbers are written in groups of seven bits with the high bit
  // set on all but the last, so 128 becomes 81 00. The rows around 16384 check the step to three
  // octets.
  struct Row {
    const char* Text;
    const char* Content;
  } rows[] = {{"1.2.840.113549.1.1.1", "2a864886f70d010101"},
              {"1.2.128", "2a8100"},
              {"1.2.16384", "2a818000"},
              {"1.2.16385", "2a818001"},
              {"2.999.3", "883703"},
              {"0.9.2342.19200300.100.1.25", "0992268993f22c640119"},
              {"2.5.4.3", "550403"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    EXPECT_EQ(ToHex(TQsASN1Writer::WriteOId(r.Text)), ToHex(Hex(r.Content)));
    EXPECT_EQ(TQsASN1Reader::ReadOId(Hex(r.Content)), r.Text);
  }
  EXPECT_EQ(TQsASN1Reader::ReadOId(TBytes()), "");
  // The last octet still announces another one, so the number is incomplete. The next line has
  // more groups than a 64-bit number can hold.
  EXPECT_EQ(CodeOf([] { TQsASN1Reader::ReadOId(Hex("2a86")); }), seWrongDataFormat);
  EXPECT_EQ(CodeOf([] { TQsASN1Reader::ReadOId(Hex("2affffffffffffffffffff01")); }), seWrongDataFormat);
  // At least two arcs are needed, the first at most 2, and the second below 40 when the first is 0
  // or 1; otherwise the shared first number could not be split again.
  for (const char* bad : {"1.2.a", "1..2", "", "1", "3.1", "1.40", "1.2.", "-1.2"})
    EXPECT_EQ(CodeOf([&] { TQsASN1Writer::WriteOId(bad); }), seCannotConvert) << bad;
  // A predefined OID must match.
  TQsASN1Compiler c;
  // The two inputs differ in the last octet of the OID. A mismatch gives False, not an error.
  EXPECT_FALSE(c.ParseBytes(asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2,
                            Hex("301a300d06092a864886f70d0101020500 0309 00 3006020101020103")));
  EXPECT_TRUE(c.ParseBytes(asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2,
                           Hex("301a300d06092a864886f70d0101010500 0309 00 3006020101020103")));
  // The key lies inside a BIT STRING: the decoder steps over the octet for unused bits and goes on
  // into the nested sequence.
  EXPECT_EQ(c.GetLexem("PubExp")->GetAsInteger(), 3);
}

TEST(ASN1Codec, Times) {
  // UTCTime has two year digits: 49 is read as 2049 and 50 as 1950. Writing the value back must
  // give the same text.
  struct Row {
    TQsASN1DataType Type;
    const char* Text;
    int Year;
  } rows[] = {{dtUTCTime, "491231235959Z", 2049}, {dtUTCTime, "500101000000Z", 1950},
              {dtGeneralizedTime, "21000101000000Z", 2100}};
  for (const Row& r : rows) {
    const std::string t = r.Text;
    const TDateTime v = TQsASN1Reader::ReadDateTime(TBytes(t.begin(), t.end()), r.Type);
    int y, mo, d;
    DecodeDate(v, y, mo, d);
    EXPECT_EQ(y, r.Year) << r.Text;
    EXPECT_EQ(ToHex(TQsASN1Writer::WriteDateTime(v, r.Type)), ToHex(TBytes(t.begin(), t.end())));
  }
  auto bytes = [](const std::string& s) { return TBytes(s.begin(), s.end()); };
  // A wrong length, as with missing seconds or a numeric offset, is a conversion error. Text of
  // the right length with a wrong character, such as a final 0 in place of Z or a space among the
  // digits, is a format error.
  EXPECT_EQ(CodeOf([&] { TQsASN1Reader::ReadDateTime(bytes("4912312359Z"), dtUTCTime); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { TQsASN1Reader::ReadDateTime(bytes("491231235959+0000"), dtUTCTime); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { TQsASN1Reader::ReadDateTime(bytes("4912312359590"), dtUTCTime); }), seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { TQsASN1Reader::ReadDateTime(bytes("49123123 959Z"), dtUTCTime); }), seWrongDataFormat);
  // Month 13 consists of proper digits and fails only when the date is made, so CodeOf gives -2
  // and not one of the engine's codes.
  EXPECT_EQ(CodeOf([&] { TQsASN1Reader::ReadDateTime(bytes("491331235959Z"), dtUTCTime); }), -2);
  EXPECT_EQ(TQsASN1Reader::ReadDateTime(TBytes(), dtUTCTime), 0.0);
  // 2050 is the first year past the two-digit range, where 50 would be read back as 1950.
  EXPECT_EQ(CodeOf([] { TQsASN1Writer::WriteDateTime(EncodeDate(2050, 1, 1), dtUTCTime); }), seCannotConvert);
  // A simple CHOICE takes the type it was bound to.
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, Hex("180f32303530303130313030303030305a")));
  EXPECT_EQ(c.GetRoot()->GetDataType(), dtGeneralizedTime);
}

TEST(ASN1Codec, StringForms) {
  // Octet strings show as lower-case pairs with spaces, integers as upper-case digits without
  // them. A bit string leaves out its first octet, the count of unused bits, and any non-zero
  // octet is True.
  struct Row {
    TQsASN1DataType Type;
    const char* Content;
    const char* Text;
  } rows[] = {{dtOctetString, "abcd", "ab cd"},     {dtInteger, "00ff", "00FF"},  {dtBoolean, "05", "True"},
              {dtBoolean, "00", "False"},           {dtBit, "00abcd", "ABCD"},    {dtBit, "00", ""},
              {dtNull, "", ""},                     {dtUTF8String, "c3a9", "\xc3\xa9"},
              {dtBMPString, "00e90041", "\xc3\xa9" "A"}, {dtUniversalString, "000000e900000041", "\xc3\xa9" "A"},
              {dtPrintableString, "4142", "AB"},    {dtSequence, "0102", "01 02"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    EXPECT_EQ(TQsASN1Reader::ReadString(Hex(r.Content), r.Type), r.Text);
    // Booleans are not written back here because the octet is not kept: 05 reads as True, but True
    // is written as 01.
    if (r.Type != dtBoolean) {
      EXPECT_EQ(ToHex(TQsASN1Writer::WriteString(r.Text, r.Type)), ToHex(Hex(r.Content)));
    }
  }
  // Separators between pairs are skipped. A single digit left at the end is dropped for an octet
  // string, while an integer with an odd number of digits gets a leading 0: 123 becomes 01 23.
  // Reading stops at a character that is not hexadecimal.
  EXPECT_EQ(ToHex(TQsASN1Writer::WriteString("ab:cd", dtOctetString)), "ABCD");
  EXPECT_EQ(ToHex(TQsASN1Writer::WriteString("ab cd e", dtOctetString)), "ABCD");
  EXPECT_EQ(ToHex(TQsASN1Writer::WriteString("123", dtInteger)), "0123");
  EXPECT_EQ(ToHex(TQsASN1Writer::WriteString("12x3", dtInteger)), "12");
  EXPECT_EQ(ToHex(TQsASN1Writer::WriteBoolean(true)), "01");
  EXPECT_EQ(TQsASN1Reader::ReadWideString(Hex("00e9"), dtBMPString), WideString(u"\u00e9"));
  TQsASN1Compiler c;
  c.Parse(asn1_EC_SIGN_DESC);
  // The lexem's type limits its setters: R is an INTEGER and takes neither a boolean nor an OID.
  EXPECT_EQ(CodeOf([&] { c.GetLexem("R")->SetAsBoolean(true); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { c.GetLexem("R")->SetAsOId("1.2"); }), seCannotConvert);
}

TEST(ASN1Codec, BuildOmitsNullSiblingsAndKeepsNull) {
  // Only the salt length of the PSS parameters: a sequence with [2] alone.
  TQsASN1Compiler c;
  c.Parse(asn1_RSASSA_PSS_PARAMS_DESC);
  // With nothing set, even the outer sequence is left out and the result has no octets.
  EXPECT_TRUE(c.Build().empty());
  c.GetLexem("SaltLength")->SetAsInteger(32);
  EXPECT_EQ(ToHex(c.Build()), "3005A203020120");
  // A NULL item is always written.
  c.Parse(asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2);
  // The OID and the NULL come from the description and need no setting. The modulus c1 has its top
  // bit set and is written as 00C1.
  c.GetLexem("PubMod")->SetAsBigInteger(Hex("c1"));
  c.GetLexem("PubExp")->SetAsInteger(3);
  EXPECT_EQ(ToHex(c.Build()), "301B300D06092A864886F70D0101010500030A0030070202" "00C1020103");
}

TEST(ASN1Codec, DeclaredContentLength) {
  TQsASN1Compiler c;
  c.Parse(asn1_PRIVATE_KEY_PKCS8ENC_DESC);
  c.GetLexem("EncryptionAlgorithm")->GetLexem("Algorithm")->SetAsOId("1.2.3");
  // Only the length is declared. Build writes the header 04 82 03E8 and ends there, so that the
  // caller can send the content separately. The outer length already counts it: 6 octets of
  // algorithm, 4 of header and 1000 of content make 1010, or 03F2.
  c.GetLexem("EncryptedData")->SetDataSize(1000);
  const TBytes out = c.Build();
  EXPECT_EQ(ToHex(out), "308203F2300406022A03048203E8");
  // The offset is 14, the size of what was built: the place where the first content octet belongs.
  EXPECT_EQ(c.GetLexem("EncryptedData")->GetOffset(), static_cast<std::int64_t>(out.size()));
  EXPECT_EQ(CodeOf([&] { c.GetLexem("EncryptedData")->SetDataSize(-1); }), seInvalidInputArgs);
}

TEST(ASN1Codec, IndefiniteFormsAndExplicitTags) {
  // An ANY in the indefinite form ends at its own end-of-contents octets.
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_ATTR_AND_VALUE_DESC, Hex("06032a0304 3080 020101 0000")));
  TQsLexemInfo* v = c.GetLexem("AttrValue");
  EXPECT_EQ(v->GetDataType(), dtSequence);
  // The encoded form includes the end-of-contents octets, so it can be copied elsewhere as a
  // complete element.
  EXPECT_EQ(ToHex(v->GetEncodedData()), "3080020101" "0000");
  EXPECT_FALSE(c.ParseBytes(asn1_ATTR_AND_VALUE_DESC, Hex("06032a0304 3080 020101")));
  struct Row {
    const char* Input;
    bool Ok;
  } rows[] = {
      {"3005 A203 020120", true},
      {"3080 A280 020120 0000 0000", true},   // indefinite explicit tag
      {"3080 A280 020120 0000", false},       // its end-of-contents octets missing
      {"3006 A204 020120 00", false},         // explicit length does not match the element
      {"3005 A203 028001", false},            // INTEGER in the indefinite form
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Input);
    bool ok = false;
    try {
      ok = c.ParseBytes(asn1_RSASSA_PSS_PARAMS_DESC, Hex(r.Input));
    } catch (const EQsError&) {
    }
    EXPECT_EQ(ok, r.Ok);
    if (ok) {
      EXPECT_EQ(c.GetLexem("SaltLength")->GetAsInteger(), 32);
    }
  }
  // A SET OF in the indefinite form keeps its elements.
  ASSERT_TRUE(c.ParseBytes(asn1_ATTRIBUTES_DESC, Hex("3180 3009 0603550403 3102 0500 0000")));
  // The two closing octets end the set and must not be counted as another element.
  EXPECT_EQ(c.GetRoot()->GetCount(), 1);
  EXPECT_EQ(c.GetRoot()->GetItem(0)->GetLexem("Type")->GetAsOId(), "2.5.4.3");
}

TEST(ASN1Codec, StreamPositionsAreAbsolute) {
  // Decoding a borrowed stream from its current position: offsets count
  // from the start of the stream.
  TMemoryStream stream;
  const TBytes data = Hex("ffff 3006020101020102");
  stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  // Skips the two octets in front, so the root starts at 2, R at 4 and S at 7. The content of S is
  // at 9, after its tag and length.
  stream.SetPosition(2);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseStream(asn1_EC_SIGN_DESC, stream));
  TQsLexemInfo* s = c.GetLexem("S");
  EXPECT_EQ(c.GetRoot()->GetOffset(), 2);
  EXPECT_EQ(s->GetOffset(), 7);
  TStream* from = nullptr;
  std::int64_t pos = 0, len = 0;
  s->GetDataInfo(from, pos, len);
  // The lexem refers to the caller's own stream, not to a copy, and its position can be used there
  // directly.
  EXPECT_EQ(from, &stream);
  EXPECT_EQ(pos, 9);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(ToHex(c.GetRoot()->GetEncodedData()), "3006020101020102");
  EXPECT_EQ(ToHex(s->GetEncodedData()), "020102");
  // ParseBuffer takes a range of a byte array.
  ASSERT_TRUE(c.ParseBuffer(asn1_EC_SIGN_DESC, data, 2, 8));
  EXPECT_EQ(c.GetLexem("R")->GetAsInteger(), 1);
  // The array has 10 octets, and 8 octets from index 4 would end at 12. The range is refused as a
  // wrong argument before anything is decoded.
  EXPECT_EQ(CodeOf([&] { c.ParseBuffer(asn1_EC_SIGN_DESC, data, 4, 8); }), seInvalidInputArgs);
}

TEST(ASN1Codec, BuildErrors) {
  TQsASN1Compiler c;
  // Build needs a description, so Parse has to come first.
  EXPECT_EQ(CodeOf([&] { c.Build(); }), seInternalError);
  c.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC);
  c.GetRoot()->SetCount(1);
  // Clearing the null mark without choosing an alternative leaves an element that must be written
  // but has no type; Build raises an error instead of leaving it out.
  c.GetRoot()->GetItem(0)->GetLexem("Name")->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
  c.GetRoot()->GetItem(0)->GetLexem("Name")->ClearNullFlags();
  EXPECT_EQ(CodeOf([&] { c.Build(); }), seChoiceLexemNotDefined);
  // A lexem that belongs to no compiler has no data to read from.
  TQsLexemInfo orphan;
  EXPECT_EQ(CodeOf([&] { orphan.GetAsBytes(); }), seInvalidInputArgs);
}

TEST(ASN1Codec, ChoicesDecodeAndBuild) {
  // General names: DNS, IP, directory name, EDI party without assigner.
  TQsASN1Compiler c;
  c.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC);
  c.GetRoot()->SetCount(2);
  TQsLexemInfo* n0 = c.GetRoot()->GetItem(0)->GetLexem("Name");
  n0->SelectChoice("DNSName");
  // The chosen alternative is looked up again under Name, the name of the CHOICE, which stays
  // valid after the selection.
  c.GetRoot()->GetItem(0)->GetLexem("Name")->SetAsString("host.example");
  TQsLexemInfo* n1 = c.GetRoot()->GetItem(1)->GetLexem("Name");
  n1->SelectChoice("EdiPartyName");
  // PartyName is given as a complete string element and gets [1] around it: A1 03 0C0178, then A5
  // 05 for the choice itself. The assigner was never set and is left out.
  c.GetRoot()->GetItem(1)->GetLexem("PartyName")->SetEncodedData(Hex("0c0178"));
  const TBytes der = c.Build();
  EXPECT_EQ(ToHex(der), "3015820C686F73742E6578616D706C65A505A1030C0178");
  TQsASN1Compiler d;
  ASSERT_TRUE(d.ParseBytes(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, der));
  EXPECT_EQ(d.GetRoot()->GetCount(), 2);
  EXPECT_EQ(d.GetRoot()->GetItem(0)->GetLexem("Name")->Name, "DNSName");
  EXPECT_EQ(d.GetRoot()->GetItem(0)->GetLexem("Name")->GetAsString(), "host.example");
  TQsLexemInfo* edi = d.GetRoot()->GetItem(1)->GetLexem("Name");
  EXPECT_EQ(edi->Name, "EdiPartyName");
  EXPECT_TRUE(edi->GetLexem("NameAssigner")->GetIsNull());
  // PartyName gives back the whole inner element with its tag and length, just as it was put in.
  EXPECT_EQ(ToHex(edi->GetLexem("PartyName")->GetAsBytes()), "0C0178");
  EXPECT_EQ(ToHex(ReEncode(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, der)), ToHex(der));
}

}  // namespace

}  // namespace asn1_codec_test
