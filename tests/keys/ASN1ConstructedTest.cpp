// Strings in the BER constructed form: OCTET STRING, BIT STRING and the
// character strings read as the concatenation of their segments, bounded
// nesting, malformed segment lists refused, and DER-only decoding that
// refuses the form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/Exceptions.h"

// This file's own names: test files compile several to one translation unit.
namespace asn1_constructed_test {

using namespace ASN1TestUtil;

namespace {

// The node a row reads: the root's first child, or a named node.
TQsLexemInfo* Target(TQsASN1Compiler& c, const char* name) {
  return name == nullptr ? c.GetRoot() : c.GetLexem(name);
}

struct TRow {
  const char* Note;
  TQsASN1Description Description;
  const char* Node;   // nullptr: the root's first child
  const char* Input;
  bool Ok;            // decodes under BER
  const char* Bytes;  // GetAsBytes when Ok
};

const TRow Rows[] = {
    {"primitive", asn1_EC_POINT_DESC, nullptr, "0403aabbcc", true, "AABBCC"},
    {"definite, two segments", asn1_EC_POINT_DESC, nullptr, "2407 0401aa 0402bbcc", true, "AABBCC"},
    {"indefinite", asn1_EC_POINT_DESC, nullptr, "2480 0401aa 0402bbcc 0000", true, "AABBCC"},
    {"nested", asn1_EC_POINT_DESC, nullptr, "240b 2480 0401aa 0000 0402bbcc", true, "AABBCC"},
    {"empty", asn1_EC_POINT_DESC, nullptr, "2400", true, ""},
    {"empty segments", asn1_EC_POINT_DESC, nullptr, "2480 0400 2400 0401aa 0000", true, "AA"},
    {"segment of another type", asn1_EC_POINT_DESC, nullptr, "2403 020101", false, ""},
    {"segment in the indefinite form", asn1_EC_POINT_DESC, nullptr, "2480 0480 aa 0000 0000", false, ""},
    {"end-of-contents missing", asn1_EC_POINT_DESC, nullptr, "2480 0401aa", false, ""},
    {"segment past its parent", asn1_EC_POINT_DESC, nullptr, "2403 0402aabb", false, ""},
    {"segment longer than the rest", asn1_EC_POINT_DESC, nullptr, "2404 0401aa 04", false, ""},
    {"implicit tag", asn1_SUBJECT_KEY_IDENTIFIER_DESC, nullptr, "a080 0401aa 0401bb 0000", true, "AABB"},
    {"implicit tag, primitive", asn1_SUBJECT_KEY_IDENTIFIER_DESC, nullptr, "8002aabb", true, "AABB"},
    {"explicit tag around it", asn1_SAFE_BAG_VALUE_DESC, "Value",
     "3080 06032a0304 a080 2480 0401aa 0000 0000 0000", true, "AA"},
    {"ANY", asn1_ATTR_AND_VALUE_DESC, "AttrValue", "06032a0304 2c80 04026869 0000", true, "6869"},
    {"ANY, definite", asn1_ATTR_AND_VALUE_DESC, "AttrValue", "06032a0304 2c06 040168 040169", true, "6869"},
    {"ANY, unknown segment", asn1_ATTR_AND_VALUE_DESC, "AttrValue", "06032a0304 2c80 0c026869 0000", false, ""},
    {"bit string", asn1_KEY_USAGE_EXTENSION_DESC, "Data", "2380 030200aa 030204b0 0000", true, "AAB0"},
    {"bit string, bits unused before the last", asn1_KEY_USAGE_EXTENSION_DESC, "Data",
     "2380 030204aa 030200b0 0000", false, ""},
    {"bit string, octet string segment", asn1_KEY_USAGE_EXTENSION_DESC, "Data", "2304 040200aa", false, ""},
    {"bit string, more than 7 unused", asn1_KEY_USAGE_EXTENSION_DESC, "Data", "2304 030208aa", false, ""},
    // An encapsulating OCTET STRING is bound in place and must be one run.
    {"encapsulating", asn1_Ed25519_PKCS8_KEY_DESC, nullptr,
     "3080 020100 3005 06032b6570 2480 0402 0400 0000 0000", false, ""},
};

TEST(ASN1Constructed, SegmentsAreJoined) {
  for (const TRow& r : Rows) {
    SCOPED_TRACE(std::string(r.Note) + ": " + r.Input);
    TQsASN1Compiler c;
    bool ok = false;
    try {
      ok = c.ParseBytes(r.Description, Hex(r.Input));
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, seWrongDataFormat);
    }
    EXPECT_EQ(ok, r.Ok);
    if (!ok || !r.Ok) continue;
    TQsLexemInfo* n = Target(c, r.Node);
    EXPECT_EQ(ToHex(n->GetAsBytes()), r.Bytes);
    // The encoding as read stays the input's own.
    const TBytes input = Hex(r.Input);
    const TBytes encoded = n->GetEncodedData();
    EXPECT_NE(std::search(input.begin(), input.end(), encoded.begin(), encoded.end()), input.end());
    // DER only: a constructed string never matches.
    TQsASN1Compiler strict;
    strict.SetDerOnly(true);
    bool strictOk = false;
    try {
      strictOk = strict.ParseBytes(r.Description, input);
    } catch (const EQsError& e) {
      EXPECT_EQ(e.ErrorCode, seWrongDataFormat);
    }
    EXPECT_EQ(strictOk, !n->GetIsConstructed());
  }
}

TEST(ASN1Constructed, CharacterStrings) {
  // An rfc822Name ([1] IMPLICIT IA5String) in two OCTET STRING segments.
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, Hex("300b a109 0403614062 04022e63")));
  TQsLexemInfo* name = c.GetRoot()->GetItem(0)->GetLexem("Name");
  EXPECT_EQ(name->Name, "Rfc822Name");
  EXPECT_EQ(name->GetAsString(), "a@b.c");
  // A CPS URI (IA5String) as a CHOICE alternative, and a BMPString in a
  // simple CHOICE keeping its UTF-16 pairs across segments.
  auto qualifier = [](TQsASN1Compiler& x) {
    return x.GetRoot()->GetItem(0)->GetLexem("Qualifiers")->GetItem(0)->GetLexem("Qualifier");
  };
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
                           Hex("3080 3080 06032a0304 3080 3080 06032b0601 3680 0402 6874 0401 70 0000 0000 0000"
                               " 0000 0000")));
  EXPECT_EQ(qualifier(c)->GetAsString(), "htp");
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
                           Hex("3080 3080 06032a0304 3080 3080 06032b0601 3080 3e80 04020068 04020069 0000"
                               " 0000 0000 0000 0000 0000")));
  TQsLexemInfo* text = qualifier(c)->GetLexem("ExplicitText");
  EXPECT_EQ(text->GetDataType(), dtBMPString);
  EXPECT_EQ(text->GetAsString(), "hi");
  // A name's attribute value (an ANY) takes the string type of the element.
  ASSERT_TRUE(
      c.ParseBytes(asn1_DISTINGUISHED_NAMES, Hex("3080 3180 3080 0603550403 2c80 04024869 0000 0000 0000 0000")));
  TQsLexemInfo* value = c.GetLexem("AttrValue");
  EXPECT_EQ(value->GetDataType(), dtUTF8String);
  EXPECT_EQ(value->GetAsString(), "Hi");
}

TEST(ASN1Constructed, NestingIsBounded) {
  // 31 levels below the string decode; 32 and 10,000 are refused without
  // following them down.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "2480";
    s += "0401aa";
    for (int i = 0; i < depth; ++i) s += "0000";
    return Hex(s);
  };
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_EC_POINT_DESC, nested(32)));
  EXPECT_EQ(ToHex(c.GetRoot()->GetAsBytes()), "AA");
  for (int depth : {33, 10000}) {
    bool ok = true;
    try {
      ok = c.ParseBytes(asn1_EC_POINT_DESC, nested(depth));
    } catch (const EQsError& e) {
      ok = false;
      EXPECT_EQ(e.ErrorCode, seWrongDataFormat);
    }
    EXPECT_FALSE(ok) << depth;
  }
}

TEST(ASN1Constructed, DerOnlyRefusesIndefiniteLengths) {
  TQsASN1Compiler c;
  c.SetDerOnly(true);
  EXPECT_TRUE(c.ParseBytes(asn1_EC_SIGN_DESC, Hex("3006020101020102")));
  EXPECT_THROW(c.ParseBytes(asn1_EC_SIGN_DESC, Hex("3080020101020102 0000")), EQsError);
  EXPECT_THROW(c.ParseBytes(asn1_ATTR_AND_VALUE_DESC, Hex("06032a0304 3080 020101 0000")), EQsError);
  c.SetDerOnly(false);
  EXPECT_TRUE(c.ParseBytes(asn1_EC_SIGN_DESC, Hex("3080020101020102 0000")));
}

}  // namespace

}  // namespace asn1_constructed_test
