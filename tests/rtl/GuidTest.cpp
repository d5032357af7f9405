// GUID text form and creation; the text form agrees with Python's uuid module.
#include <gtest/gtest.h>

#include <set>

#include "rtl/EnumNames.h"
#include "rtl/Guid.h"

namespace {

// Input may be in lower case, output is in upper case. The first three groups are read as numbers,
// while D4 takes the last two groups byte by byte in text order: "9abc" gives D4[0] = 0x9A.
TEST(Guid, TextRoundTrip) {
  TGUID g = StringToGUID("{0426c822-1234-5678-9abc-def012345678}");
  EXPECT_EQ(g.D1, 0x0426C822u);
  EXPECT_EQ(g.D2, 0x1234);
  EXPECT_EQ(g.D3, 0x5678);
  EXPECT_EQ(g.D4[0], 0x9A);
  EXPECT_EQ(g.D4[7], 0x78);
  EXPECT_EQ(GUIDToString(g), "{0426C822-1234-5678-9ABC-DEF012345678}");
  EXPECT_EQ(GUIDToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextIsRejected) {
  // Each text after the empty one breaks one rule: no braces, a digit short, a digit too many, a
  // wrong separator, a non-hex digit, parentheses for braces.
  const char* bad[] = {"", "0426C822-1234-5678-9ABC-DEF012345678",
                       "{0426C822-1234-5678-9ABC-DEF01234567}", "{0426C822-1234-5678-9ABC-DEF0123456789}",
                       "{0426C822+1234-5678-9ABC-DEF012345678}", "{0426C82G-1234-5678-9ABC-DEF012345678}",
                       "(0426C822-1234-5678-9ABC-DEF012345678)"};
  TGUID g;
  for (const char* t : bad) EXPECT_FALSE(TryStringToGUID(t, g)) << t;
  try {
    StringToGUID("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"x\" is not a valid GUID value");
  }
}

TEST(Guid, CreatedGuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g = CreateGUID();
    // The top four bits of D3 hold the version, and the top two bits of D4[0] hold the variant,
    // binary 10.
    EXPECT_EQ(g.D3 >> 12, 4);
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    seen.insert(GUIDToString(g));
  }
  EXPECT_EQ(seen.size(), 100u);
  TGUID a = CreateGUID(), b = a;
  EXPECT_TRUE(IsEqualGUID(a, b));
  b.D4[7] ^= 1;
  EXPECT_TRUE(a != b);
}

enum TSample { smFirst, smSecond, smThird };

}  // namespace

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// that encloses its primary template.
template <>
struct TEnumNames<TSample> {
  // Indexed by ordinal, so the order must match TSample's.
  static constexpr const char* Names[] = {"smFirst", "smSecond", "smThird"};
};

namespace {

// Name lookup ignores case but needs the whole name; an unknown name gives -1, an ordinal past the
// end an empty text.
TEST(EnumNames, ByOrdinalAndBack) {
  EXPECT_EQ(EnumCount<TSample>(), 3);
  EXPECT_EQ(EnumToString(smSecond), "smSecond");
  EXPECT_EQ(GetEnumName<TSample>(3), "");
  EXPECT_EQ(GetEnumValue<TSample>("SMTHIRD"), 2);
  EXPECT_EQ(GetEnumValue<TSample>("smThir"), -1);
  TSample s = smFirst;
  EXPECT_TRUE(TryStringToEnum("smthird", s));
  EXPECT_EQ(s, smThird);
  EXPECT_FALSE(TryStringToEnum("x", s));
}

}  // namespace
