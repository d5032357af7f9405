// Boolean converters: every stored Boolean (0 false, anything else true)
// into every target kind through the registry, with the capacity edges of
// the text, decimal and raw-bytes targets.
#include <cstring>

#include "NumericDateHarness.h"

using namespace numdate;

namespace {

// Zero, one, and values that are true without being 1, including both ends of the 16-bit range. A
// converter that copied the stored value would give 7 or -32768 where 1 is expected.
const std::int16_t Sources[] = {0, 1, -1, 7, -32768, 32767};

bool Truth(std::int16_t v) { return v != 0; }

}  // namespace

TEST(BooleanConverters, NumberTargets) {
  struct K { TDataType Type; int Size; };
  const K ints[] = {{dtInt8, 1}, {dtUInt8, 1}, {dtInt16, 2}, {dtUInt16, 2},
                    {dtInt32, 4}, {dtUInt32, 4}, {dtInt64, 8}, {dtUInt64, 8}};
  for (std::int16_t v : Sources) {
    // Every number target is held to this 0 or 1, never to v itself.
    const int b = Truth(v) ? 1 : 0;
    for (const K& k : ints) {
      TConvertCall r(dtBool, k.Type, &v);
      EXPECT_EQ(r.Status, csSuccess);
      // Cleared first, because the copy below fills just the low k.Size bytes. For v = -1 into
      // dtInt8 the byte must be 01, so bits is 1; a copied or sign-extended FF would read as 255.
      std::uint64_t bits = 0;
      std::memcpy(&bits, r.Target.Buf, static_cast<std::size_t>(k.Size));
      EXPECT_EQ(bits, static_cast<std::uint64_t>(b)) << v << " -> " << k.Type;
      // The byte right behind the target must keep its fill. This catches a routine that writes
      // four bytes for a two-byte kind, which the value check alone would miss.
      EXPECT_EQ(r.Target.Buf[k.Size], Fill) << k.Type;
    }
    TConvertCall s(dtBool, dtSingle, &v);
    EXPECT_EQ(s.Target.Value<float>(), static_cast<float>(b));
    // Both kinds are stored as a double here, so dtCurrency is read unscaled: true is 1.0 and not
    // 10000.
    for (TDataType t : {dtFloat, dtCurrency}) {
      TConvertCall d(dtBool, t, &v);
      EXPECT_EQ(d.Target.Value<double>(), static_cast<double>(b)) << t;
    }
    TConvertCall x(dtBool, dtExtended, &v);
    EXPECT_EQ(ReadExtended(x.Target.Buf), static_cast<long double>(b));
    TConvertCall var(dtBool, dtVariant, &v);
    EXPECT_EQ(var.Status, csSuccess);
    // The variant has to stay a Boolean; a numeric variant holding 1 would fail here.
    EXPECT_EQ(var.Target.VariantValue().VarType(), varBoolean);
    EXPECT_EQ(var.Target.VariantValue().AsBoolean(), Truth(v));
  }
}

TEST(BooleanConverters, DecimalTargets) {
  // dtBCD: 1.0000 passes every scale; dtFMTBCD: 1 fitted to the precision and scale.
  struct C { std::int32_t P, S; TConvertStatus TrueStatus; const char* TrueText; };
  // P goes into DestLen as the precision and S into DestScale. With 3,2 one digit is left before
  // the point, so 1 fits; with 0,2 none is left and 1 is out of range. Precision 0 with scale 0
  // still takes 1.
  const C cases[] = {{0, 0, csSuccess, "1"},      {1, 0, csSuccess, "1"},  {38, 0, csSuccess, "1"},
                     {3, 2, csSuccess, "1"},      {0, 2, csValueOutOfRange, "0"}};
  for (std::int16_t v : {std::int16_t(0), std::int16_t(-1)}) {
    for (const C& c : cases) {
      for (bool ignore : {false, true}) {
        TCallInfo call;
        call.DestLen = c.P;
        call.DestScale = c.S;
        call.Ignore = ignore;
        TConvertCall scaled(dtBool, dtBCD, &v, call);
        EXPECT_EQ(scaled.Status, csSuccess);
        // The value is a 64-bit integer in ten-thousandths, so true reads as 10000 whatever
        // precision and scale were passed.
        EXPECT_EQ(scaled.Target.Value<std::int64_t>(), Truth(v) ? 10000 : 0);
        TConvertCall packed(dtBool, dtFMTBCD, &v, call);
        // False fits even 0,2, so the status of the row counts for true alone.
        const TConvertStatus expected = Truth(v) ? c.TrueStatus : csSuccess;
        EXPECT_EQ(packed.Status, expected) << c.P << "," << c.S;
        // An out-of-range 1 still writes a decimal when errors are ignored, and it is 0. Without
        // Ignore the target must keep its fill.
        if (expected == csSuccess || ignore)
          EXPECT_EQ(BcdToStr(packed.Target.Value<TBcd>(), TFormatSettings()), Truth(v) ? c.TrueText : "0");
        else
          EXPECT_TRUE(packed.Target.Untouched());
      }
    }
  }
}

TEST(BooleanConverters, TextTargets) {
  for (std::int16_t v : Sources) {
    for (TDataType t : TextTargets) {
      TConvertCall r(dtBool, t, &v);
      EXPECT_EQ(r.Status, csSuccess);
      EXPECT_EQ(r.Target.Text(), Truth(v) ? "1" : "0") << t;
      // The source length is that of the text, one character, not the two bytes of the stored
      // Boolean; the raw-bytes test below expects 2.
      EXPECT_EQ(r.Info.SourceLen, 1);
      EXPECT_EQ(r.Info.DestLen, 1);
    }
  }
  // No room: csValueOverflow for text targets, the empty text only with
  // IgnoreConvertErrors; a memo at DestLen 0 has no limit.
  const std::int16_t t = -1;
  for (TDataType target : {dtString, dtWideString, dtExtString, dtExtWideString}) {
    for (bool ignore : {false, true}) {
      TCallInfo call;
      call.DestLen = 0;
      call.Ignore = ignore;
      TConvertCall r(dtBool, target, &t, call);
      EXPECT_EQ(r.Status, csValueOverflow) << target;
      if (ignore) EXPECT_EQ(r.Target.Text(), "") << target;
      else EXPECT_TRUE(r.Target.Untouched()) << target;
    }
  }
  // Second piece of a text: written after DestOffset characters.
  TCallInfo second;
  second.DestOffset = 3;
  second.DestLen = 4;
  TConvertCall piece(dtBool, dtString, &t, second);
  EXPECT_EQ(piece.Status, csSuccess);
  EXPECT_EQ(piece.Target.Buf[3], '1');
  EXPECT_EQ(piece.Target.Buf[4], 0);
  // The length reported is the end of the whole text so far: offset 3 plus one character gives 4.
  // It is not the length of this piece.
  EXPECT_EQ(piece.Info.DestLen, 4);
  TCallInfo memo;
  memo.DestLen = 0;
  TConvertCall m(dtBool, dtMemo, &t, memo);
  EXPECT_EQ(m.Status, csSuccess);
  EXPECT_EQ(m.Target.Text(), "1");
}

TEST(BooleanConverters, RawBytesTargets) {
  for (std::int16_t v : Sources) {
    // The normalised 16-bit value, not the stored one.
    const TBytes expected = Truth(v) ? TBytes{1, 0} : TBytes{0, 0};
    for (TDataType t : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob}) {
      TCallInfo call;
      call.DestLen = 2;
      TConvertCall r(dtBool, t, &v, call);
      EXPECT_EQ(r.Status, csSuccess) << t;
      EXPECT_EQ(r.Info.SourceLen, 2);
      EXPECT_EQ(r.Target.Bytes(2), expected) << v << " -> " << t;
      for (bool ignore : {false, true}) {
        // One byte of room for a two-byte value. Truncation is reported for false and true alike,
        // although the byte cut off is zero in both.
        TCallInfo small;
        small.DestLen = 1;
        small.Ignore = ignore;
        TConvertCall cut(dtBool, t, &v, small);
        EXPECT_EQ(cut.Status, csBinaryTruncated) << t;
        // The low byte comes first, so the part kept is 1 for true and 0 for false.
        if (ignore) EXPECT_EQ(cut.Target.Bytes(1), TBytes{expected[0]}) << t;
        else EXPECT_TRUE(cut.Target.Untouched()) << t;
      }
    }
  }
}
