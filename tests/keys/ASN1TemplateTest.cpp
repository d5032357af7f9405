// Template compilation, tag octets, lookups, arrays and choices of the
// ASN.1 engine.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "keys/asn1/QsASN1.h"

using ASN1TestUtil::CodeOf;

namespace {

// Checks how ASN.1 template texts become node trees. A test compiles either a numbered description
// through a TQsASN1Compiler or a raw text through QsASN1::CompileText, then inspects the nodes or
// provokes an error, whose code CodeOf turns into a value to compare. Compilers parsing the same
// description share one cached template but work on separate clones. The last test empties that
// cache, so it has to finish its reset before its threads start.
TEST(ASN1Template, AllEightyCompile) {
  for (int d = 0; d < QsASN1DescriptionCount; ++d) {
    SCOPED_TRACE(d);
    TQsASN1Compiler c;
    ASSERT_TRUE(c.Parse(static_cast<TQsASN1Description>(d)));
    EXPECT_NE(c.GetRoot(), nullptr);
  }
}

TEST(ASN1Template, NothingParsedGivesNone) {
  TQsASN1Compiler c;
  // With nothing parsed a lookup returns null, whereas a missing name in a parsed tree throws
  // seLexemNotFound.
  EXPECT_EQ(c.GetRoot(), nullptr);
  EXPECT_EQ(c.GetLexem("SerialNumber"), nullptr);
}

TEST(ASN1Template, TagOctets) {
  // An explicit tag is context class plus the constructed bit plus the number, so [30] ANY gives
  // 0x80 + 0x20 + 0x1E = 0xBE. IMPLICIT keeps the form of the type it replaces: BIT stays
  // primitive (0x81), SET and SEQ stay constructed (0xA0, 0xA3). An untagged ANY carries 0xFF.
  struct Row {
    const char* Text;
    std::uint8_t Tag;
  } rows[] = {{"[0] INT", 0xA0},     {"[1] IMPLICIT BIT", 0x81}, {"[0] IMPLICIT SET[] {INT}", 0xA0},
              {"ANY", 0xFF},         {"SEQ {INT}", 0x30},        {"[3] IMPLICIT SEQ {INT}", 0xA3},
              {"[2] IMPLICIT OCTSTR", 0x82}, {"[30] ANY", 0xBE}, {"UTCTIME", 0x17}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    auto root = QsASN1::CompileText(r.Text);
    ASSERT_EQ(root->Children.size(), 1u);
    EXPECT_EQ(root->Children[0]->Tag, r.Tag);
  }
}

TEST(ASN1Template, SyntaxErrors) {
  // A tag number has to fit the low five bits of one octet, where 31 marks the multi-octet form,
  // so [30] compiles and [31] is refused. CHOICE and ANY have no tag of their own for IMPLICIT to
  // replace.
  const char* bad[] = {"[1] IMPLICIT CHOICE {INT, BOOL}", "SEQ[x] {INT}", "SEQ", "SET INT", "\"Name INT",
                       "[0 INT",  "OID(1.2.3", "SEQ {INT", "FOO", "IMPLICIT INT", "[0] IMPLICIT ANY", "[31] INT"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_EQ(CodeOf([&] { QsASN1::CompileText(t); }), seWrongDataFormat);
  }
}

TEST(ASN1Template, SimpleChoiceFolds) {
  auto root = QsASN1::CompileText("\"T\" CHOICE {UTCTIME, GENTIME}");
  TQsLexemInfo* n = root->Children[0].get();
  EXPECT_EQ(n->DataType, dtSimpleChoice);
  EXPECT_EQ(n->GetClass(), lcPlain);
  // The folded node keeps its alternatives as a mask, one bit per data type, instead of as child
  // nodes.
  EXPECT_EQ(n->ChoiceTypes, (1u << dtUTCTime) | (1u << dtGeneralizedTime));
  EXPECT_EQ(n->Name, "T");
  auto other = QsASN1::CompileText("CHOICE{OCTSTR, IA5STR, ANY}");
  EXPECT_EQ(other->Children[0]->DataType, dtChoice);
  EXPECT_EQ(static_cast<TQsComplexLexemInfo*>(other->Children[0].get())->Children.size(), 3u);
}

TEST(ASN1Template, LookupByName) {
  TQsASN1Compiler c;
  c.Parse(asn1_CERTIFICATE_DESC);
  // Lookup ignores case, while the node keeps the spelling of the template.
  TQsLexemInfo* serial = c.GetLexem("serialnumber");
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->Name, "SerialNumber");
  try {
    c.GetLexem("NoSuchNode");
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seLexemNotFound);
    EXPECT_STREQ(e.what(), "Lexem 'NoSuchNode' not found");
  }
  TQsASN1Compiler ec;
  ec.Parse(asn1_EC_PUBLIC_KEY_DESC);
  // Two nodes bear this name. From the root the outer sequence is found first; searching from that
  // sequence yields the identifier inside it, not the sequence itself.
  TQsLexemInfo* outer = ec.GetLexem("Algorithm");
  EXPECT_EQ(outer->DataType, dtSequence);
  EXPECT_EQ(outer->GetLexem("Algorithm")->DataType, dtObjectIdentifier);
}

TEST(ASN1Template, QuirksOfTheTexts) {
  // The trailing comma in the EC parameters and the stray closing brace of
  // the issuing distribution point compile.
  TQsASN1Compiler c;
  EXPECT_TRUE(c.Parse(asn1_EC_DOMAIN_PARAMS_DESC));
  EXPECT_NE(c.GetLexem("Seed"), nullptr);
  // The compiler is reused, so the next lookup must see the tree of this second Parse.
  EXPECT_TRUE(c.Parse(asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC));
  EXPECT_NE(c.GetLexem("OnlyContainsAttributeCerts"), nullptr);
}

TEST(ASN1Template, ArraysAndCounts) {
  TQsASN1Compiler c;
  c.Parse(asn1_EXTENSIONS_DESC);
  TQsLexemInfo* arr = c.GetRoot();
  arr->SetCount(3);
  EXPECT_EQ(arr->GetCount(), 3);
  // Items count from zero, so 2 is the last of three.
  EXPECT_NE(arr->GetItem(2)->GetLexem("ExtnID"), nullptr);
  arr->SetCount(0);
  EXPECT_EQ(arr->GetCount(), 0);
  EXPECT_EQ(CodeOf([&] { arr->GetItem(0); }), seInvalidInputArgs);
  TQsASN1Compiler k;
  k.Parse(asn1_EC_SIGN_DESC);
  EXPECT_EQ(CodeOf([&] { k.GetLexem("R")->SetCount(2); }), seCannotConvert);
  // The template already fixes the type of R, so it can't be set.
  EXPECT_EQ(CodeOf([&] { k.GetLexem("R")->SetDataType(dtOctetString); }), seDataTypeIsSet);
  TQsASN1Compiler a;
  a.Parse(asn1_ATTR_AND_VALUE_DESC);
  TQsLexemInfo* any = a.GetLexem("AttrValue");
  any->SetDataType(dtUTF8String);
  // An ANY node takes a type once; even repeating the same type is refused.
  EXPECT_EQ(CodeOf([&] { any->SetDataType(dtUTF8String); }), seDataTypeIsSet);
}

TEST(ASN1Template, ChoiceSelection) {
  TQsASN1Compiler c;
  c.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC);
  TQsLexemInfo* arr = c.GetRoot();
  arr->SetCount(1);
  TQsLexemInfo* name = arr->GetItem(0)->GetLexem("Name");
  EXPECT_EQ(name->DataType, dtChoice);
  name->SelectChoice("dnsname");
  // After the selection, looking up the choice's name yields the chosen alternative, while the
  // pointer held in name still refers to the choice node.
  EXPECT_EQ(arr->GetItem(0)->GetLexem("Name")->Name, "DNSName");
  EXPECT_EQ(CodeOf([&] { name->SelectChoice("Nope"); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { arr->GetItem(0)->GetLexem("DNSName")->SelectChoice("URL"); }), seInvalidInputArgs);
}

TEST(ASN1Template, CacheGivesTheSameTreeAndClonesAreIndependent) {
  const TQsRootLexemInfo* a = QsASN1::CompiledTemplate(asn1_CERTIFICATE_DESC);
  const TQsRootLexemInfo* b = QsASN1::CompiledTemplate(asn1_CERTIFICATE_DESC);
  // Comparing pointers proves that the second call returned the cached tree, not an equal copy.
  EXPECT_EQ(a, b);
  TQsASN1Compiler c1, c2;
  c1.Parse(asn1_EC_SIGN_DESC);
  c2.Parse(asn1_EC_SIGN_DESC);
  // A value written into one clone must not show in another clone of the same template.
  c1.GetLexem("R")->SetAsInteger(5);
  EXPECT_TRUE(c2.GetLexem("R")->GetIsNull());
}

}  // namespace

namespace {

// Many threads compiling the same templates for the first time at once get
// one cached tree each and independent clones.
TEST(ASN1Template, FirstUseFromManyThreads) {
  QsASN1::ModuleEntry().Finalize();
  QsASN1::ModuleEntry().Initialize();  // an empty cache: every template compiles at first use below
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&failures] {
      // All threads walk the descriptions in the same order, which makes them likely to meet on
      // the same uncompiled template.
      for (int d = 0; d < QsASN1DescriptionCount; ++d) {
        TQsASN1Compiler c;
        if (!c.Parse(static_cast<TQsASN1Description>(d)) || c.GetRoot() == nullptr) ++failures;
      }
    });
  // The threads hold failures by reference, so they must end before it is read or destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int d = 0; d < QsASN1DescriptionCount; ++d)
    EXPECT_EQ(QsASN1::CompiledTemplate(static_cast<TQsASN1Description>(d)),
              QsASN1::CompiledTemplate(static_cast<TQsASN1Description>(d)));
}

}  // namespace
