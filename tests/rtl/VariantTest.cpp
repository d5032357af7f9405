// Variant storage, conversions, comparison, arrays and custom kinds.
#include <gtest/gtest.h>

#include "rtl/DateTime.h"
#include "rtl/Variant.h"

namespace {

// The C++ argument type alone picks the code, so the casts matter: a plain 1 is varInteger, and a
// narrow literal is varString where a UTF-16 one is varUString. OLE strings and dates have no C++
// type of their own here and come from named functions.
TEST(Variant, TypeCodesOfTheConstructors) {
  struct Case { Variant v; TVarType type; };
  const Case cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(std::int16_t(1)), varSmallint},
      {Variant(1), varInteger},
      {Variant(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant(Currency::FromRaw(1)), varCurrency},
      {Variant::FromDate(1.5), varDate},
      {Variant::FromOleStr(u"x"), varOleStr},
      {Variant(true), varBoolean},
      {Variant(std::int8_t(1)), varShortInt},
      {Variant(std::uint8_t(1)), varByte},
      {Variant(std::uint16_t(1)), varWord},
      {Variant(std::uint32_t(1)), varLongWord},
      {Variant(std::int64_t(1)), varInt64},
      {Variant(std::uint64_t(1)), varUInt64},
      {Variant("x"), varString},
      {Variant(u"x"), varUString},
      {Variant::FromBytes(TBytes{1, 2}), TVarType(varArray | varByte)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.VarType(), c.type) << VarTypeAsText(c.type);
  EXPECT_EQ(VarTypeAsText(varArray | varByte), "Array Byte");
}

TEST(Variant, CopiesHaveValueSemantics) {
  Variant a = VarArrayOf({Variant(1), Variant("two")});
  Variant b = a;
  // Writing through b must not reach a, even though both came from one array.
  b.PutElement({0}, Variant(10));
  EXPECT_EQ(a.GetElement({0}).AsInt64(), 1);
  EXPECT_EQ(b.GetElement({0}).AsInt64(), 10);
  Variant s("text");
  Variant t = s;
  t = Variant(5);
  EXPECT_EQ(s.AsString(), "text");
  Variant moved = std::move(s);
  // Moving from a Variant leaves it empty, not merely unspecified, and this check relies on that.
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(moved.AsString(), "text");
  Variant& same = moved;
  moved = same;  // self-assignment keeps the value
  EXPECT_EQ(moved.AsString(), "text");
}

// Texts given as temporaries or moved in hold the same bytes as copied ones,
// embedded NULs and long (heap) buffers included; the copied source is kept.
TEST(Variant, TextsMovedInHoldTheSameValue) {
  for (const std::string& text : {std::string(), std::string("a\0b", 3), std::string(300, 'x')}) {
    std::string source = text;
    const Variant copied(source);
    EXPECT_EQ(source, text);
    const Variant moved(std::move(source));
    const Variant temporary{std::string(text)};
    // Pointers, because a braced list of Variants would copy each one and the checks would then
    // see the copies.
    for (const Variant* v : {&copied, &moved, &temporary}) {
      EXPECT_EQ(v->VarType(), varString);
      EXPECT_EQ(v->AsString(), text);
    }
    // Widens char by char without decoding, which is correct only because the sample texts are
    // plain ASCII.
    const WideString wide(text.begin(), text.end());
    WideString wideSource = wide;
    const Variant wideMoved(std::move(wideSource));
    EXPECT_EQ(wideMoved.VarType(), varUString);
    EXPECT_EQ(wideMoved.AsWideString(), wide);
  }
}

// Fractions round half to even from text, doubles and Currency alike: 2.5 gives 2 and 3.5 gives 4.
// True is -1 and an empty variant 0, but Null throws. Values out of range raise the overflow
// error, and text that is no number the cast error.
TEST(Variant, IntegerConversions) {
  EXPECT_EQ(Variant("  42").AsInt64(), 42);
  EXPECT_EQ(Variant("2.5").AsInt64(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).AsInt64(), 4);
  EXPECT_EQ(Variant(true).AsInt64(), -1);
  EXPECT_EQ(Variant(Currency::FromRaw(25000)).AsInt64(), 2);
  EXPECT_EQ(Variant(Currency::FromRaw(35000)).AsInt64(), 4);
  EXPECT_EQ(Variant().AsInt64(), 0);
  EXPECT_THROW(Variant::Null().AsInt64(), EVariantTypeCastError);
  EXPECT_THROW(Variant("abc").AsInt64(), EVariantTypeCastError);
  EXPECT_THROW(Variant(std::uint64_t(UINT64_MAX)).AsInt64(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsInt64(), EVariantOverflowError);
  // 2^40 fits a 64-bit integer but not the 32 bits of AsInteger.
  EXPECT_THROW(Variant(std::int64_t(1) << 40).AsInteger(), EVariantOverflowError);
  EXPECT_EQ(Variant("18446744073709551615").AsUInt64(), UINT64_MAX);
  EXPECT_THROW(Variant(300).CastTo(varByte), EVariantOverflowError);
  EXPECT_EQ(Variant(255).CastTo(varByte).VarType(), varByte);
  try {
    Variant::Null().AsDouble();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Double)");
  }
}

TEST(Variant, TextConversions) {
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  // Formatted from the single itself; widened to double first, 0.1f would show digits such as
  // 0.100000001490116.
  EXPECT_EQ(Variant(0.1f).AsString(), "0.1");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(Currency::FromRaw(-12345)).AsString(), "-1.2345");
  EXPECT_EQ(Variant(std::uint64_t(UINT64_MAX)).AsString(), "18446744073709551615");
  EXPECT_EQ(Variant::FromDate(EncodeDate(2024, 3, 1)).AsString(), "1-3-24");
  EXPECT_EQ(Variant(u"h\u00e9\U0001F600").AsString(), "h\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(Variant("h\xc3\xa9\xf0\x9f\x98\x80").AsWideString(), u"h\u00e9\U0001F600");
  // A byte that is not valid UTF-8 becomes U+FFFD instead of making the conversion fail.
  EXPECT_EQ(Variant("bad\xff").AsWideString(), u"bad\uFFFD");
  // VarToStr turns Null into an empty text, where AsString on the same value throws.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_THROW(Variant::Null().AsString(), EVariantTypeCastError);
  EXPECT_THROW(Variant::FromBytes(TBytes{1}).AsString(), EVariantTypeCastError);
}

TEST(Variant, BooleanDateAndCurrencyConversions) {
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  // Numeric text counts as true when it is not zero, while a word other than true or false throws.
  EXPECT_TRUE(Variant("2").AsBoolean());
  EXPECT_FALSE(Variant(0.0).AsBoolean());
  EXPECT_THROW(Variant("yes").AsBoolean(), EVariantTypeCastError);
  // Dates count days from 30-12-1899, so noon on that day is half a day, 0.5.
  EXPECT_EQ(Variant("30-12-1899 12:00:00").AsDateTime(), 0.5);
  EXPECT_THROW(Variant("not a date").AsDateTime(), EVariantTypeCastError);
  EXPECT_EQ(Variant("1.23455").AsCurrency().Raw, 12346);
  EXPECT_EQ(Variant(7).AsCurrency().Raw, 70000);
  // A currency holds the value times 10000 in 64 bits, which INT64_MAX exceeds by far.
  EXPECT_THROW(Variant(std::int64_t(INT64_MAX)).AsCurrency(), EVariantOverflowError);
  EXPECT_EQ(Variant::FromBytes(TBytes{1, 2, 3}).AsBytes(), (TBytes{1, 2, 3}));
}

TEST(Variant, Comparison) {
  EXPECT_EQ(VarCompareValue(Variant(1), Variant(2.5)), vrLessThan);
  // Compared by value: read as signed bits, UINT64_MAX would be -1 and the two would come out
  // equal.
  EXPECT_EQ(VarCompareValue(Variant(std::uint64_t(UINT64_MAX)), Variant(-1)), vrGreaterThan);
  EXPECT_EQ(VarCompareValue(Variant("b"), Variant(u"a")), vrGreaterThan);
  // Text against a number compares as numbers, 10 above 9; as text "10" would sort before "9".
  // When the text is no number, as on the next line, the answer is vrNotEqual and nothing is
  // thrown.
  EXPECT_EQ(VarCompareValue(Variant("10"), Variant(9)), vrGreaterThan);
  EXPECT_EQ(VarCompareValue(Variant("x"), Variant(9)), vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant::Null(), Variant::Null()), vrEqual);
  // Null equals another Null but not zero.
  EXPECT_EQ(VarCompareValue(Variant::Null(), Variant(0)), vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant(), Variant()), vrEqual);
  EXPECT_TRUE(Variant(2) == Variant(2.0));
  EXPECT_TRUE(Variant("abc") == Variant(u"abc"));
  EXPECT_TRUE(Variant::FromBytes(TBytes{1, 2}) == Variant::FromBytes(TBytes{1, 2}));
  EXPECT_FALSE(Variant::FromBytes(TBytes{1, 2}) == Variant::FromBytes(TBytes{1, 3}));
  EXPECT_TRUE(Variant(Currency::FromRaw(5000)) == Variant(0.5));
}

TEST(Variant, MultiDimensionalArrays) {
  // The bounds come in low, high pairs: the first dimension runs from 1 to 2, the second from 0 to
  // 2. The bound functions count dimensions from 1.
  Variant a = VarArrayCreate({1, 2, 0, 2}, varInteger);
  EXPECT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 2), 2);
  EXPECT_EQ(a.GetElement({2, 2}).VarType(), varInteger);
  // Elements keep the array's type, so the text "7" is converted to an integer when stored.
  a.PutElement({2, 1}, Variant("7"));
  EXPECT_EQ(a.GetElement({2, 1}).VarType(), varInteger);
  EXPECT_EQ(a.GetElement({2, 1}).AsInt64(), 7);
  EXPECT_THROW(a.GetElement({0, 0}), EVariantArrayBoundsError);
  // Too few indexes are a bounds error too, not a way to get a whole row.
  EXPECT_THROW(a.GetElement({1}), EVariantArrayBoundsError);
  Variant bytes = VarArrayCreate({0, 3}, varByte);
  bytes.PutElement({3}, Variant(200));
  // The elements not written read as zero.
  EXPECT_EQ(bytes.AsBytes(), (TBytes{0, 0, 0, 200}));
  EXPECT_THROW(Variant(1).GetElement({0}), EVariantError);
}

// Decimal values are a registered custom kind whose code is assigned at run time, hence the checks
// against 0 and varFirstCustom instead of a fixed number. The kind still takes part in numeric
// conversion and in comparison with ordinary numbers, on either side.
TEST(Variant, FMTBcdKind) {
  ASSERT_NE(VarFMTBcd(), 0);
  EXPECT_GE(VarFMTBcd(), varFirstCustom);
  Variant v = VarFMTBcdCreate(StrToBcd("-12.50", TFormatSettings()));
  EXPECT_TRUE(VarIsFMTBcd(v));
  EXPECT_TRUE(v.IsNumeric());
  EXPECT_EQ(v.AsString(), "-12.5");
  EXPECT_EQ(v.AsDouble(), -12.5);
  EXPECT_EQ(v.AsInt64(), -12);
  EXPECT_EQ(v.AsCurrency().Raw, -125000);
  EXPECT_EQ(BcdToStr(Variant(3).CastTo(VarFMTBcd()).AsBcd()), "3");
  Variant copy = v;
  EXPECT_EQ(VarCompareValue(copy, v), vrEqual);
  EXPECT_EQ(VarCompareValue(v, Variant(-12)), vrLessThan);
  EXPECT_EQ(VarCompareValue(Variant(0), v), vrGreaterThan);
  // Rounds to two decimals with the half going up: 1.005 becomes 1.01, where half to even would
  // give 1.00.
  EXPECT_EQ(VarFMTBcdCreate("1.005", 4, 2).AsString(), "1.01");
  EXPECT_EQ(BcdToStr(Variant("0.1").AsBcd()), "0.1");
  // The double yields the short decimal 0.1, not the long expansion of its binary value.
  EXPECT_EQ(BcdToStr(Variant(0.1).AsBcd()), "0.1");
}

// A custom kind as the record store registers them.
class TPointData : public TRefCounted {
 public:
  explicit TPointData(int x) : X(x) {}
  int X;
};
// Casts the custom data to TPointData without a check, so variants with this type's code must
// carry exactly that class.
class TPointType : public TCustomVariantType {
 public:
  std::string Name() const override { return "Point"; }
  void Copy(Variant& dest, const Variant& src) const override {
    ++Copies;
    // Creates a new data object, so source and copy do not share one.
    dest = Variant::MakeCustom(src.VarType(), new TPointData(static_cast<TPointData*>(src.CustomData())->X));
  }
  std::string CastToString(const Variant& src) const override {
    return "P" + std::to_string(static_cast<TPointData*>(src.CustomData())->X);
  }
  TVariantRelationship Compare(const Variant& a, const Variant& b) const override {
    // Must come before the casts below: data of another kind may not be a TPointData.
    if (a.VarType() != b.VarType()) return vrNotEqual;
    int x = static_cast<TPointData*>(a.CustomData())->X, y = static_cast<TPointData*>(b.CustomData())->X;
    return x < y ? vrLessThan : (x > y ? vrGreaterThan : vrEqual);
  }
  // Mutable because Copy is const and has to count its calls.
  mutable int Copies = 0;
};

TEST(Variant, CustomTypeRegistry) {
  auto owned = std::make_unique<TPointType>();
  // Taken before the move below empties owned; the registry then holds the object, and the test
  // uses this pointer to look at it.
  TPointType* type = owned.get();
  TVarType code = TCustomVariantType::Register(std::move(owned));
  EXPECT_NE(code, VarFMTBcd());
  EXPECT_EQ(TCustomVariantType::Find(code), type);
  {
    Variant p = Variant::MakeCustom(code, new TPointData(3));
    Variant q = p;  // copied through the type
    EXPECT_EQ(type->Copies, 1);
    EXPECT_NE(p.CustomData(), q.CustomData());
    EXPECT_EQ(VarCompareValue(p, q), vrEqual);
    EXPECT_EQ(p.AsString(), "P3");
    EXPECT_EQ(VarTypeAsText(code), "Point");
    // TPointType defines only a cast to text, so asking for an integer is a cast error.
    EXPECT_THROW(p.AsInt64(), EVariantTypeCastError);
  }
  TCustomVariantType::Unregister(code);
  EXPECT_EQ(TCustomVariantType::Find(code), nullptr);
}

}  // namespace
