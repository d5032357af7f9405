// Field values as Variants: which Variant each stored kind becomes, which
// Variants each kind accepts, which codes have a read or write rule at all,
// and the refusals that keep values intact (integer ranges, 64-bit text,
// 16-bit byte-array lengths).
#include <gtest/gtest.h>

#include <cstring>

#include "memdata/Blob.h"
#include "memdata/JWTimeStamp.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemDataVariant.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

// One field of a type in a fresh store, written and read back as Variants.
class TOneField {
 public:
  // The order matters: the field is added and laid out first, then the buffer is allocated for
  // that layout, and last the complex fields are created inside the buffer. The pair of
  // FreeComplexFields in the destructor needs the same buffer.
  explicit TOneField(TDataType type, std::uint16_t length = 0, std::uint16_t scale = 0) {
    Field = AddField(Data, type, length, "F", scale);
    Layout(Data);
    Rec = std::make_unique<TBuf>(Data);
    Data.CreateComplexFields(*Rec, true);
  }
  // The destructor body runs before the members are destroyed, so the complex fields are released
  // while the buffer and the store still exist. Data is declared before Rec, so the buffer then
  // goes first and the store last.
  ~TOneField() { Data.FreeComplexFields(*Rec, true); }
  void Put(const Variant& v, bool noRound = false) { Data.PutFieldAsVariant(Field, *Rec, v, noRound); }
  Variant Get() {
    Variant v;
    Data.GetFieldAsVariant(Field, *Rec, v);
    return v;
  }
  // Points at the field's raw bytes inside the record, found through the offset the layout gave
  // it. Tests use it to look at the stored form or to plant one without going through a Variant.
  void* Value() { return static_cast<std::uint8_t*>(Rec->Get()) + Field->DataOffset; }

  TMemData Data;
  TFieldDesc* Field;
  std::unique_ptr<TBuf> Rec;
};

}  // namespace

TEST(MemDataVariant, ReadKindsGiveTheirVariantTypes) {
  struct Case {
    TDataType type;
    Variant in;
    TVarType vtype;
  };
  // The type read back depends on the field and not on the Variant written: an Integer of -3 comes
  // back as ShortInt from dtInt8 and as Int64 from dtInt64. Note that dtCurrency reads as Double,
  // while dtBCD reads as Currency.
  const Case cases[] = {
      {dtInt8, Variant(std::int32_t(-3)), varShortInt},   {dtInt16, Variant(std::int32_t(-3)), varSmallint},
      {dtInt32, Variant(std::int32_t(-3)), varInteger},   {dtInt64, Variant(std::int32_t(-3)), varInt64},
      {dtUInt8, Variant(std::int32_t(3)), varByte},       {dtUInt16, Variant(std::int32_t(3)), varWord},
      {dtUInt32, Variant(std::int32_t(3)), varLongWord},  {dtUInt64, Variant(std::int32_t(3)), varUInt64},
      {dtSingle, Variant(1.5), varSingle},                {dtFloat, Variant(1.5), varDouble},
      {dtCurrency, Variant(1.5), varDouble},              {dtExtended, Variant(1.5), varDouble},
      {dtBCD, Variant(1.5), varCurrency},                 {dtDateTime, Variant(1.5), varDate},
      {dtDate, Variant(1.5), varDate},                    {dtTime, Variant(1.5), varDate},
      {dtBool, Variant(true), varBoolean},                {dtString, Variant("x"), varString},
      {dtExtString, Variant("x"), varString},             {dtWideString, Variant("x"), varUString},
      {dtExtWideString, Variant("x"), varUString},        {dtGuid, Variant("x"), varString},
      {dtMemo, Variant("x"), varString},                  {dtWideMemo, Variant("x"), varUString},
      {dtPackedBoolean, Variant(true), varByte},
  };
  for (const Case& c : cases) {
    // A fresh store for each case keeps them independent. The length of 10 is passed for every
    // kind and leaves the string kinds ample room for "x".
    TOneField f(c.type, 10);
    f.Put(c.in);
    EXPECT_EQ(f.Get().VarType(), c.vtype) << "type " << c.type;
  }
}

TEST(MemDataVariant, ValuesRoundTrip) {
  {
    TOneField f(dtInt64);
    // The lowest Int64 has no positive counterpart in the type, so a path that negates the value
    // or passes it through 32 bits would show here.
    f.Put(Variant(static_cast<long long>(INT64_MIN)));
    EXPECT_EQ(f.Get().AsInt64(), INT64_MIN);
  }
  {
    TOneField f(dtUInt64);
    // As a signed 64-bit number this bit pattern is -1, so both directions have to stay unsigned.
    f.Put(Variant(static_cast<unsigned long long>(UINT64_MAX)));
    EXPECT_EQ(f.Get().AsUInt64(), UINT64_MAX);
  }
  {
    TOneField f(dtExtended);
    // Rounding is switched off because the field has scale 0 and the check wants exactly the
    // double 0.1 back.
    f.Put(Variant(0.1), true);
    EXPECT_EQ(f.Get().AsDouble(), 0.1);
  }
  {
    TOneField f(dtFMTBCD);
    // With 20 digits before the point and 10 after, this is more than a double can hold, so the
    // text must reach the BCD without a floating-point step.
    f.Put(Variant(std::string("-98765432109876543210.0123456789")));
    EXPECT_EQ(BcdToStr(VarToBcd(f.Get())), "-98765432109876543210.0123456789");
  }
  {
    TOneField f(dtBCD);
    f.Put(Variant(std::string("12.3456")));
    // Currency counts ten-thousandths, so 12.3456 is held as the integer 123456.
    EXPECT_EQ(f.Get().AsCurrency().Raw, 123456);
  }
  {
    TOneField f(dtWideString, 3);
    // Four characters go into a field of length 3: the fourth is cut off silently, with no
    // exception.
    f.Put(Variant(WideString(u"\u0436\u0437\u0438\u0439")));
    EXPECT_EQ(f.Get().AsWideString(), u"\u0436\u0437\u0438");
  }
  {
    TOneField f(dtVariant);
    f.Put(Variant(std::string("kept")));
    EXPECT_EQ(f.Get().AsString(), "kept");
  }
  {
    TOneField f(dtBlob);
    // The leading zero byte shows that blob data is carried by its length and does not end at a
    // zero.
    f.Put(Variant::FromBytes(TBytes{0, 1, 2, 255}));
    EXPECT_EQ(f.Get().AsBytes(), TBytes({0, 1, 2, 255}));
  }
  {
    TOneField f(dtWideMemo);
    f.Put(Variant(WideString(u"\u00fcber")));
    EXPECT_EQ(f.Get().AsWideString(), u"\u00fcber");
  }
}

TEST(MemDataVariant, DatesDropTheOtherPart) {
  TOneField date(dtDate);
  // The whole part of a date value counts days and the fraction is the time of day, so 45000.75 is
  // 18:00 on day 45000. The date field keeps 45000.0 and the time field keeps 0.75.
  date.Put(Variant::FromDate(45000.75));
  EXPECT_EQ(date.Get().AsDouble(), 45000.0);
  TOneField time(dtTime);
  time.Put(Variant::FromDate(45000.75));
  EXPECT_EQ(time.Get().AsDouble(), 0.75);
  TOneField stamp(dtDateTime);
  stamp.Put(Variant::FromDate(45292.5238054282));  // rounded to the millisecond on read
  // The tolerance is half a millisecond expressed in days, as a day has 86,400,000 milliseconds.
  EXPECT_NEAR(stamp.Get().AsDouble(), 45292.5238054282, 0.5 / 86400000);
}

TEST(MemDataVariant, GuidBoolAndPackedKinds) {
  // The length 38 fits the braced text form: 32 hex digits, 4 hyphens and 2 braces.
  TOneField guid(dtGuid, 38);
  guid.Put(Variant(std::string()));
  EXPECT_EQ(guid.Get().AsString(), "{00000000-0000-0000-0000-000000000000}");

  TOneField b(dtBool);
  b.Put(Variant(std::int32_t(2)));
  // A boolean occupies a 16-bit word that keeps the number written, here 2, and is not normalised
  // to 1. Code reading the raw word must therefore test for nonzero, as the Variant read does.
  std::uint16_t raw = 0;
  std::memcpy(&raw, b.Value(), 2);
  EXPECT_EQ(raw, 2);
  EXPECT_TRUE(b.Get().AsBoolean());
  b.Put(Variant(std::string("False")));
  EXPECT_FALSE(b.Get().AsBoolean());

  TMemData d;
  Variant v;
  // The three words are hour, minute and second. Hour 25 is not a time, and the read answers with
  // a ShortInt 0 instead of a date Variant or an exception, so callers have to check the type.
  const std::uint16_t badTime[3] = {25, 0, 0};
  d.GetDataAsVariant(const_cast<std::uint16_t*>(badTime), 0, dtPackedTime, 0, false, false, v, false);
  EXPECT_EQ(v.VarType(), varShortInt);
  EXPECT_EQ(v.AsInteger(), 0);
  const std::uint16_t goodTime[3] = {12, 0, 0};
  d.GetDataAsVariant(const_cast<std::uint16_t*>(goodTime), 0, dtPackedTime, 0, false, false, v, false);
  EXPECT_EQ(v.AsDouble(), 0.5);
  // 29 February 2023 does not exist. Unlike a bad time, a bad date still yields a date Variant,
  // holding one fixed value that is compared bit for bit.
  const std::uint16_t badDate[3] = {2023, 2, 29};
  d.GetDataAsVariant(const_cast<std::uint16_t*>(badDate), 0, dtPackedDate, 0, false, false, v, false);
  const std::uint64_t minBits = 0xC1252AB3FFFFFFAAull;
  double minDate;
  std::memcpy(&minDate, &minBits, 8);
  EXPECT_EQ(v.VarType(), varDate);
  EXPECT_EQ(v.AsDouble(), minDate);
  const std::uint16_t goodDate[3] = {2024, 1, 1};
  d.GetDataAsVariant(const_cast<std::uint16_t*>(goodDate), 0, dtPackedDate, 0, false, false, v, false);
  // Day 0 is 30 December 1899, which makes 1 January 2024 day 45292.
  EXPECT_EQ(v.AsDouble(), 45292.0);
}

TEST(MemDataVariant, PackedDecimalUsesTheOdbcNumericStructure) {
  TMemData d;
  // The 19 bytes are one each for precision, scale and sign, followed by a 16-byte magnitude with
  // its lowest byte first.
  std::uint8_t numeric[19] = {};
  // 123.45 as precision 5, scale 2, positive, magnitude 12345 = 0x3039.
  d.PutDataAsVariant(numeric, nullptr, dtPackedDecimal, 19, 0, false, Variant(std::string("-123.45")), false);
  // For -123.45 the scale byte is 2, the sign byte is 0 because the value is negative, and 12345 =
  // 0x3039 is stored as 0x39, 0x30.
  EXPECT_EQ(numeric[1], 2);
  EXPECT_EQ(numeric[2], 0);
  EXPECT_EQ(numeric[3], 0x39);
  EXPECT_EQ(numeric[4], 0x30);
  Variant v;
  // Written as dtPackedDecimal and read as dtPackedDecimal2: both codes share one layout.
  d.GetDataAsVariant(numeric, 0, dtPackedDecimal2, 0, false, false, v, false);
  EXPECT_EQ(BcdToStr(VarToBcd(v)), "-123.45");
  // 10^39 needs 17 bytes.
  EXPECT_THROW(d.PutDataAsVariant(numeric, nullptr, dtPackedDecimal, 19, 0, false,
                                  Variant(std::string("1000000000000000000000000000000000000000")), false),
               Exception);
}

TEST(MemDataVariant, SqlTimeStampsKeepTheStoredOffset) {
  TOneField f(dtSQLTimeStampOffset);
  // The offset is planted straight into the record, because the timestamp written below carries
  // none. The write must replace the date and time parts only and leave these two members as they
  // were.
  TSQLTimeStampOffset stored{};
  stored.TimeZoneHour = -3;
  stored.TimeZoneMinute = 30;
  std::memcpy(f.Value(), &stored, sizeof stored);
  TSQLTimeStamp ts{2024, 2, 29, 23, 59, 58, 123000000};
  f.Put(JWTimeStamp::VarSQLTimeStampCreate(ts));
  TSQLTimeStampOffset after;
  std::memcpy(&after, f.Value(), sizeof after);
  EXPECT_EQ(after.TimeZoneHour, -3);
  EXPECT_EQ(after.TimeZoneMinute, 30);
  Variant v = f.Get();
  EXPECT_TRUE(JWTimeStamp::VarIsSQLTimeStamp(v));
  TSQLTimeStamp back = JWTimeStamp::VarToSQLTimeStamp(v);
  EXPECT_EQ(std::memcmp(&back, &ts, sizeof ts), 0);
}

TEST(MemDataVariant, FloatsRoundToTheScaleUnlessAsked) {
  TOneField f(dtFloat, 0, 2);
  // 0.125 is exact in binary, so this is a true tie at scale 2. The result 0.13 shows that ties
  // round away from zero; rounding to even would give 0.12.
  f.Put(Variant(0.125));
  EXPECT_EQ(f.Get().AsDouble(), 0.13);
  f.Put(Variant(0.125), true);
  EXPECT_EQ(f.Get().AsDouble(), 0.125);
  // Text is rounded to the scale just as a floating-point Variant is.
  f.Put(Variant(std::string("0.125")));
  EXPECT_EQ(f.Get().AsDouble(), 0.13);
  f.Put(Variant(std::int32_t(1)));
  EXPECT_EQ(f.Get().AsDouble(), 1.0);
  TOneField s(dtSingle, 0, 1);
  s.Put(Variant(0.25));
  // The expected value is the float 0.3f widened to double, which differs from the double 0.3.
  EXPECT_EQ(s.Get().AsDouble(), 0.3f);
}

TEST(MemDataVariant, EmptyOrNullSetsTheFieldNull) {
  TOneField f(dtInt32);
  f.Put(Variant(std::int32_t(5)));
  EXPECT_FALSE(f.Data.GetNull(f.Field, *f.Rec));
  // An unassigned Variant and an explicit Null have the same effect on the field.
  f.Put(Variant());
  EXPECT_TRUE(f.Data.GetNull(f.Field, *f.Rec));
  EXPECT_TRUE(f.Get().IsNull());
  // The field is given a value again so that the Null write below has something to clear.
  f.Put(Variant(std::int32_t(5)));
  f.Put(Variant::Null());
  EXPECT_TRUE(f.Get().IsNull());
}

TEST(MemDataVariant, IntegerFieldsRefuseValuesOutOfRange) {
  struct Case {
    TDataType type;
    Variant value;
    bool fits;
  };
  // The cases sit at or beyond the limits of each kind, for example 32767 and -32769 for dtInt16.
  // Signed, unsigned, 64-bit and text sources are mixed because each has to be range-checked
  // before it is narrowed.
  const Case cases[] = {
      {dtInt16, Variant(std::int32_t(70000)), false},
      {dtInt16, Variant(std::int32_t(32767)), true},
      {dtInt16, Variant(std::int32_t(-32769)), false},
      {dtInt16, Variant(std::string("40000")), false},
      {dtUInt16, Variant(std::int32_t(65535)), true},
      {dtUInt16, Variant(std::int32_t(-1)), false},
      {dtInt8, Variant(std::int32_t(-128)), true},
      {dtInt8, Variant(std::int32_t(200)), false},
      {dtUInt8, Variant(std::int32_t(255)), true},
      {dtUInt8, Variant(std::int32_t(256)), false},
      {dtInt32, Variant(static_cast<long long>(2147483648LL)), false},
      {dtInt32, Variant(static_cast<long long>(-2147483648LL)), true},
      {dtUInt32, Variant(static_cast<long long>(4294967295LL)), true},
      {dtUInt32, Variant(static_cast<long long>(4294967296LL)), false},
      {dtUInt32, Variant(std::int32_t(-1)), false},
      {dtUInt32, Variant(static_cast<unsigned long long>(1ull << 40)), false},
      {dtUInt64, Variant(std::int32_t(-1)), false},
      {dtUInt64, Variant(static_cast<long long>(INT64_MAX)), true},
  };
  for (const Case& c : cases) {
    TOneField f(c.type);
    // 7 fits every kind in the table and serves as the old value that a refused write must leave
    // in place.
    f.Put(Variant(std::int32_t(7)));
    if (c.fits) {
      f.Put(c.value);
      // The comparison is by value, since the Variant read back has the field's own type and not
      // that of the Variant written.
      EXPECT_EQ(VarCompareValue(f.Get(), c.value), vrEqual) << "type " << c.type << " " << VarToStr(c.value);
    } else {
      EXPECT_THROW(f.Put(c.value), EVariantOverflowError) << "type " << c.type << " " << VarToStr(c.value);
      EXPECT_EQ(f.Get().AsInteger(), 7) << "value kept";
    }
  }
}

TEST(MemDataVariant, SixtyFourBitFieldsParseSixtyFourBitText) {
  TOneField i(dtInt64);
  // 3000000000 is above the signed 32-bit limit of 2147483647, so parsing the text as a 32-bit
  // integer would fail.
  i.Put(Variant(std::string("3000000000")));
  EXPECT_EQ(i.Get().AsInt64(), 3000000000LL);
  i.Put(Variant(std::string("-9223372036854775808")));
  EXPECT_EQ(i.Get().AsInt64(), INT64_MIN);
  TOneField u(dtUInt64);
  u.Put(Variant(std::string("18446744073709551615")));
  EXPECT_EQ(u.Get().AsUInt64(), UINT64_MAX);
  TOneField u32(dtUInt32);
  // 4000000000 fits an unsigned 32-bit field but not a signed one, so its text also has to be
  // parsed wider than 32 bits.
  u32.Put(Variant(std::string("4000000000")));
  EXPECT_EQ(u32.Get().AsInt64(), 4000000000LL);
  // Text that is not a number is a conversion error, distinct from the overflow error for numbers
  // out of range.
  EXPECT_THROW(i.Put(Variant(std::string("12x"))), EConvertError);
}

TEST(MemDataVariant, BooleansStayTrueOutsideSixteenBits) {
  TOneField b(dtBool);
  // 65536 is 0x10000, whose low 16 bits are all zero. Plain narrowing to the stored word would
  // turn this true value into false.
  b.Put(Variant(std::int32_t(65536)));
  EXPECT_TRUE(b.Get().AsBoolean());
  b.Put(Variant(std::int32_t(0)));
  EXPECT_FALSE(b.Get().AsBoolean());
  TOneField p(dtPackedBoolean);
  // The same trap for the one-byte kind: the low 8 bits of 256 are zero.
  p.Put(Variant(std::int32_t(256)));
  EXPECT_NE(p.Get().AsInteger(), 0);
}

TEST(MemDataVariant, ByteArraysCheckTypeAndSize) {
  TOneField var(dtVarBytes, 4);
  // Three bytes in a field of length 4 come back as three, so the actual length is stored with the
  // data.
  var.Put(Variant::FromBytes(TBytes{1, 2, 3}));
  EXPECT_EQ(var.Get().AsBytes(), TBytes({1, 2, 3}));
  try {
    var.Put(Variant::FromBytes(TBytes{1, 2, 3, 4, 5}));
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    // Finding the text at position 0 means only the start of the message is checked, and details
    // may follow it.
    EXPECT_EQ(e.Message.rfind("Invalid data size", 0), 0u) << e.Message;
  }
  try {
    var.Put(Variant(std::string("text")));
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message.rfind("Invalid VType", 0), 0u) << e.Message;
  }

  TOneField ext(dtExtVarBytes, 10);
  TBytes big(70000, 0x5A);
  // 65535 is the largest length a 16-bit prefix can hold. It is accepted although the field was
  // declared with length 10, so the declared length is not the limit for this kind.
  ext.Put(Variant::FromBytes(TBytes(65535, 0x11)));
  EXPECT_EQ(ext.Get().AsBytes().size(), 65535u);
  // Cut to 16 bits, the length 70000 would become 4464. The write has to be refused before it
  // touches the value already stored.
  EXPECT_THROW(ext.Put(Variant::FromBytes(big)), EAssertionFailed);
  EXPECT_EQ(ext.Get().AsBytes(), TBytes(65535, 0x11)) << "value kept";
}

TEST(MemDataVariant, KindsWithoutAVariantForm) {
  TOneField u64(dtUInt64);
  try {
    // The amount is 1.0000 and would fit the field, so it is the Variant's type that is refused
    // and not its size.
    u64.Put(Variant(Currency::FromRaw(10000)));
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot convert type");
  }
  EXPECT_THROW(TOneField(dtInt16).Put(Variant(true)), EConvertError);
  TMemData d;
  std::uint8_t buf[16] = {};
  Variant v;
  try {
    d.GetDataAsVariant(buf, 0, dtObject, 0, false, false, v, false);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    // A failed read names the numeric type code in its message, while a failed write gives the
    // bare text.
    EXPECT_EQ(e.Message, "Cannot convert type 35");
  }
  // A packed date can be read as a Variant but has no write rule.
  EXPECT_THROW(d.PutDataAsVariant(buf, nullptr, dtPackedDate, 6, 0, false, Variant(1.0), false), EConvertError);
}

// Every code, up to the largest a TDataType holds, has exactly the rules
// listed here; a code past the last rule fails like any code without one.
TEST(MemDataVariant, RulesExistForTheKindsWithAVariantFormOnly) {
  const TFieldTypeSet writable{dtString,  dtExtString,   dtWideString,    dtExtWideString,
                               dtInt8,    dtInt16,       dtInt32,         dtInt64,
                               dtUInt8,   dtUInt16,      dtUInt32,        dtUInt64,
                               dtSingle,  dtFloat,       dtExtended,      dtCurrency,
                               dtBCD,     dtFMTBCD,      dtDate,          dtTime,
                               dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtBool,
                               dtBytes,   dtVarBytes,    dtExtVarBytes,   dtBlob,
                               dtMemo,    dtWideMemo,    dtVariant,       dtGuid,
                               dtPackedDecimal, dtPackedDecimal2, dtPackedBoolean};
  // Whatever can be written can also be read; the three kinds added below are read-only.
  TFieldTypeSet readable = writable;
  for (TDataType t : {dtPackedDate, dtPackedTime, dtPackedGuid}) readable.Include(t);
  // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop would
  // not end.
  for (std::uint32_t code = 0; code <= UINT16_MAX; ++code) {
    const auto t = static_cast<TDataType>(code);
    // ASSERT stops at the first wrong code, where EXPECT could report tens of thousands of them.
    ASSERT_EQ(MemDataVariant::CanRead(t), readable.Contains(t)) << "code " << code;
    ASSERT_EQ(MemDataVariant::CanWrite(t), writable.Contains(t)) << "code " << code;
  }
  TMemData d;
  std::uint8_t buf[16] = {};
  // These are the code just after dtPackedBoolean, an interval kind and the largest possible code.
  // Each must end in the ordinary conversion error, so a lookup by code has to check its bounds.
  for (TDataType t : {TDataType(dtPackedBoolean + 1), TDataType(dtIntervalMinuteToSecond), TDataType(UINT16_MAX)}) {
    Variant v;
    try {
      d.GetDataAsVariant(buf, 0, t, 0, false, false, v, false);
      // ADD_FAILURE records the failure and carries on, so the remaining codes are still tried.
      ADD_FAILURE() << "no exception for " << t;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Cannot convert type " + std::to_string(t));
    }
    try {
      d.PutDataAsVariant(buf, nullptr, t, 8, 0, false, Variant(1), false);
      ADD_FAILURE() << "no exception for " << t;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Cannot convert type");
    }
  }
}

TEST(MemDataVariant, BlobsReadFromTheirRollbackWhenAsked) {
  TOneField f(dtMemo);
  f.Put(Variant(std::string("before")));
  TBlob* blob = f.Data.GetBlob(f.Field, *f.Rec);
  // Commit makes "before" the value to roll back to; the change that follows leaves that copy
  // alone.
  blob->Commit();
  blob->SetAsString("after");
  Variant v;
  // The last argument asks for the rollback value, for this one read.
  f.Data.GetFieldAsVariant(f.Field, *f.Rec, v, true);
  EXPECT_EQ(v.AsString(), "before");
  f.Data.GetFieldAsVariant(f.Field, *f.Rec, v, false);
  EXPECT_EQ(v.AsString(), "after");
  // Reading the rollback value must not leave the blob switched to it, or later reads would return
  // the old text.
  EXPECT_FALSE(blob->GetUseRollback());
}
