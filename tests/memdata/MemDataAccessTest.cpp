// Raw field access of the record store: stored forms, null indicators,
// trimming, line breaks, rounding, date forms, blobs, child fields, complex
// values and the edit protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "base/QsCLRClasses.h"
#include "memdata/Blob.h"
#include "memdata/MemDataStore.h"
#include "memdata/ObjectType.h"
#include "memdata/StringHeap.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

// Reads the pointer a record keeps at DataOffset for kinds whose value lives outside the record.
// memcpy is used because the offset need not be aligned for a pointer.
void* Slot(TFieldDesc* f, void* rec) {
  void* p;
  std::memcpy(&p, static_cast<std::uint8_t*>(rec) + f->DataOffset, sizeof p);
  return p;
}

// Fields that carry a length keep it as a 16-bit word at Offset, apart from the data or pointer at
// DataOffset.
std::uint16_t LengthWord(TFieldDesc* f, void* rec) {
  std::uint16_t v;
  std::memcpy(&v, static_cast<std::uint8_t*>(rec) + f->Offset, 2);
  return v;
}

// The buffer is filled with 'x' first, so a zero at out[len] can only come from GetField. Use it
// on non-null fields only: GetField leaves the buffer untouched for a null, and the terminator
// check would then fail. The text and its NUL must fit in 512 bytes.
std::string ReadText(TData& d, TFieldDesc* f, void* rec, std::uint16_t* lenOut = nullptr) {
  char out[512];
  std::memset(out, 'x', sizeof out);
  std::uint16_t len = 0;
  bool blank = false;
  d.GetField(f, rec, out, len, false, blank);
  if (lenOut) *lenOut = len;
  EXPECT_EQ(out[len], 0) << "NUL after the text";
  return std::string(out, len);
}

}  // namespace

// Eight characters go into fields declared with five, and the length word must hold the cut
// length, not the one passed in. The GUID text is exactly 38 characters with its braces, so it
// fits whole.
TEST(MemDataAccess, StringsAreCutToTheDeclaredLength) {
  TMemData d;
  TFieldDesc* s = AddField(d, dtString, 5, "S");
  TFieldDesc* e = AddField(d, dtExtString, 5, "E");
  TFieldDesc* g = AddField(d, dtGuid, 38, "G");
  Layout(d);
  TBuf rec(d);
  d.PutField(s, rec, "abcdefgh", 8);
  d.PutField(e, rec, "abcdefgh", 8);
  d.PutField(g, rec, "{01234567-89AB-CDEF-0123-456789ABCDEF}", 38);
  EXPECT_EQ(LengthWord(s, rec), 5);
  EXPECT_EQ(LengthWord(e, rec), 5);
  EXPECT_EQ(ReadText(d, s, rec), "abcde");
  EXPECT_EQ(ReadText(d, e, rec), "abcde");
  EXPECT_EQ(ReadText(d, g, rec), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_FALSE(d.GetNull(s, rec));
  // The dtExtString value is held outside the record, so it has to be released through the store
  // before the buffer goes away.
  d.FreeComplexFields(rec, true);
}

TEST(MemDataAccess, WideStringsKeepUtf16Units) {
  TMemData d;
  TFieldDesc* w = AddField(d, dtWideString, 4, "W");
  TFieldDesc* e = AddField(d, dtExtWideString, 4, "E");
  Layout(d);
  TBuf rec(d);
  // The last character takes two UTF-16 units, a surrogate pair. The cut counts units and not
  // characters, so only the first half of the pair is kept.
  const WideString text = u"\u00e9t\u00e9\U0001F600";  // 5 units, cut to 4
  d.PutField(w, rec, text.data(), std::uint16_t(text.size()));
  d.PutField(e, rec, text.data(), std::uint16_t(text.size()));
  for (TFieldDesc* f : {w, e}) {
    WideChar out[16];
    std::uint16_t len = 0;
    // Starting from true shows that GetField clears the flag for a field with a value.
    bool blank = true;
    d.GetField(f, rec, out, len, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(WideString(out, len), text.substr(0, 4));
    EXPECT_EQ(out[4], 0);
  }
  d.FreeComplexFields(rec, true);
}

TEST(MemDataAccess, FixedWidthValuesRoundTrip) {
  TMemData d;
  TFieldDesc* i8 = AddField(d, dtInt8);
  TFieldDesc* i64 = AddField(d, dtInt64);
  TFieldDesc* u32 = AddField(d, dtUInt32);
  TFieldDesc* bcd = AddField(d, dtFMTBCD);
  TFieldDesc* cur = AddField(d, dtBCD);
  TFieldDesc* ext = AddField(d, dtExtended);
  Layout(d);
  TBuf rec(d);
  const std::int16_t a = -5;  // 8-bit kinds travel in their 16-bit slot
  // A 64-bit value this close to the minimum can't be held exactly by a double, so a detour
  // through floating point would show up.
  const std::int64_t b = INT64_MIN + 3;
  // Above the largest signed 32-bit value, so the bytes must not pass through a range-checked
  // signed type.
  const std::uint32_t c = 4000000000u;
  const TBcd e = StrToBcd("-12345678901234567890.125");
  const std::int64_t money = 123456789;
  const long double x = 1.0L / 3.0L;
  // The length argument is 0 for all these kinds, yet the whole value comes back: the size follows
  // from the data type.
  d.PutField(i8, rec, &a, 0);
  d.PutField(i64, rec, &b, 0);
  d.PutField(u32, rec, &c, 0);
  d.PutField(bcd, rec, &e, 0);
  d.PutField(cur, rec, &money, 0);
  d.PutField(ext, rec, &x, 0);
  std::uint8_t out[64];
  std::uint16_t len = 0;
  bool blank = false;
  d.GetField(i8, rec, out, len, false, blank);
  // Only the low byte is compared, because the field keeps an 8-bit value.
  EXPECT_EQ(std::int8_t(out[0]), a);
  d.GetField(i64, rec, out, len, false, blank);
  EXPECT_EQ(std::memcmp(out, &b, 8), 0);
  d.GetField(u32, rec, out, len, false, blank);
  EXPECT_EQ(std::memcmp(out, &c, 4), 0);
  d.GetField(bcd, rec, out, len, false, blank);
  EXPECT_EQ(std::memcmp(out, &e, 34), 0);
  d.GetField(cur, rec, out, len, false, blank);
  EXPECT_EQ(std::memcmp(out, &money, 8), 0);
  d.GetField(ext, rec, out, len, false, blank);
  // An x87 extended value has 10 meaningful bytes. The rest of a long double is padding with no
  // defined content, so comparing sizeof(long double) bytes could fail at random.
  EXPECT_EQ(std::memcmp(out, &x, 10), 0);
}

TEST(MemDataAccess, BytesCarryTheirLength) {
  TMemData d;
  TFieldDesc* fixed = AddField(d, dtBytes, 4);
  TFieldDesc* var = AddField(d, dtVarBytes, 4);
  TFieldDesc* ext = AddField(d, dtExtVarBytes, 4);
  Layout(d);
  TBuf rec(d);
  const std::uint8_t raw[] = {1, 2, 3, 4, 5, 6};
  // For dtBytes the length comes from the argument: 6 is cut to the declared 4.
  d.PutField(fixed, rec, raw, 6);
  EXPECT_EQ(LengthWord(fixed, rec), 4);
  // For the two variable kinds the length is a little-endian word in front of the data, and the
  // length argument stays 0. The prefix {6, 0} announces six bytes, of which four are kept, so
  // reading returns {4, 0, 9, 8, 7, 6}. The output buffer therefore needs two bytes more than the
  // data.
  const std::uint8_t withLen[] = {6, 0, 9, 8, 7, 6, 5, 4};
  d.PutField(var, rec, withLen, 0);
  d.PutField(ext, rec, withLen, 0);
  for (TFieldDesc* f : {var, ext}) {
    std::uint8_t out[16] = {};
    std::uint16_t len = 0;
    bool blank = false;
    d.GetField(f, rec, out, len, false, blank);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(std::memcmp(out + 2, withLen + 2, 4), 0);
  }
  // An empty value through the data routine.
  d.PutFieldData(ext, static_cast<std::uint8_t*>(rec.Get()) + ext->DataOffset,
                 static_cast<std::uint8_t*>(rec.Get()) + ext->Offset, nullptr, 0, false, false);
  // An empty value is stored as length 0; the data address and the length address were passed to
  // PutFieldData separately.
  EXPECT_EQ(LengthWord(ext, rec), 0);
  d.FreeComplexFields(rec, true);
}

TEST(MemDataAccess, NullStateAndDestNull) {
  TMemData d;
  TFieldDesc* i = AddField(d, dtInt32);
  TFieldDesc* e = AddField(d, dtExtString, 10);
  Layout(d);
  TBuf rec(d);
  // A stale length shows that reading a null field resets it to 0.
  std::uint16_t len = 77;
  bool blank = false;
  // A null destination is accepted for a null field: the call just reports the length and the
  // blank flag.
  d.GetField(i, rec, nullptr, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(len, 0);

  // The text must survive the read, which shows that a null field writes nothing to the
  // destination, not even a terminator.
  char out[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 0};
  d.GetField(e, rec, out, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(out, "untouch");

  const std::int32_t v = 42;
  d.PutField(i, rec, &v, 0);
  EXPECT_FALSE(d.GetNull(i, rec));
  // A null source pointer is the way to store a null, and it must not mark the field as changed.
  d.PutField(i, rec, nullptr, 0);
  EXPECT_TRUE(d.GetNull(i, rec));
  EXPECT_FALSE(d.GetChanged(i, rec));
  // Only the value 1 means null.
  static_cast<std::uint8_t*>(rec.Get())[d.DataSize] = 2;
  EXPECT_FALSE(d.GetNull(i, rec));
}

TEST(MemDataAccess, TrimmingFollowsTheFixedFlag) {
  struct Case {
    // The field's Fixed flag selects which of the two settings applies. Each row sets them to
    // opposite values, so consulting the wrong one flips the expected text.
    bool fixed, trimFixed, trimVar;
    std::string want;
  };
  const Case cases[] = {
      {true, true, false, "ab"},
      {true, false, true, "ab   "},
      {false, false, true, "ab"},
      {false, true, false, "ab   "},
  };
  for (const Case& c : cases) {
    TMemData d;
    TFieldDesc* s = AddField(d, dtString, 5);
    s->Fixed = c.fixed;
    Layout(d);
    d.SetTrimFixedChar(c.trimFixed);
    d.SetTrimVarChar(c.trimVar);
    TBuf rec(d);
    d.PutField(s, rec, "ab   ", 5);
    EXPECT_EQ(ReadText(d, s, rec), c.want);
    Variant v;
    // The variant path has to trim by the same rule as the raw read.
    d.GetFieldAsVariant(s, rec, v);
    EXPECT_EQ(v.AsString(), c.want);
  }
}

TEST(MemDataAccess, ExpandLineBreaks) {
  struct Case {
    std::string in;
    // The limit leaves out the terminator, so the real buffer needs destLen + 1 elements. With a
    // limit of 2, "a\nb" yields 'a' and CR, and the NUL lands at index 2, where the LF of the pair
    // would have been.
    int destLen;
    // An existing CR LF pair is not doubled, and the copy stops at an embedded NUL even if the
    // given length goes further. That row builds its string with an explicit size, since a plain
    // literal would end at the NUL.
    std::string out;
  };
  const Case cases[] = {
      {"a\nb", 10, "a\r\nb"},
      {"a\nb", 2, "a\r"},
      {"a\r\nb", 10, "a\r\nb"},
      {std::string("ab\0cd", 5), 10, "ab"},
      {"\n\n", 10, "\r\n\r\n"},
      {"", 10, ""},
  };
  for (const Case& c : cases) {
    char dest[32];
    std::memset(dest, '#', sizeof dest);
    // The return value is the number of characters written without the terminator. The '#' filling
    // makes sure the zero at dest[n] was really written.
    int n = MemData::ExpandLineBreaks(c.in.data(), int(c.in.size()), dest, c.destLen);
    EXPECT_EQ(std::string(dest, std::size_t(n)), c.out);
    EXPECT_EQ(dest[n], 0);
    WideString w(c.in.begin(), c.in.end());
    WideChar wdest[32];
    // The wide version must give the same result. Widening character by character is enough here
    // because the inputs are ASCII.
    int m = MemData::ExpandLineBreaksW(w.data(), int(w.size()), wdest, c.destLen);
    EXPECT_EQ(WideString(wdest, std::size_t(m)), WideString(c.out.begin(), c.out.end()));
  }
  // The pair at the end of a short destination: 97 13 10, then the NUL at 2.
  char dest[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(MemData::ExpandLineBreaks("a\nb", 3, dest, 2), 2);
  EXPECT_EQ(dest[0], 'a');
  EXPECT_EQ(dest[1], 13);
  EXPECT_EQ(dest[2], 0);
}

TEST(MemDataAccess, LineBreaksExpandOnReadWhenAsked) {
  // Answers yes for every field, so the inline and the heap-stored string both take the expanding
  // path.
  struct TEolData : TMemData {
    bool NeedConvertEOL(TFieldDesc*) override { return true; }
  } d;
  TFieldDesc* s = AddField(d, dtString, 10);
  TFieldDesc* e = AddField(d, dtExtString, 10);
  Layout(d);
  TBuf rec(d);
  d.PutField(s, rec, "x\ny", 3);
  d.PutField(e, rec, "x\ny", 3);
  // Three characters were stored and four come back, so a reader's buffer has to allow for the
  // growth.
  EXPECT_EQ(ReadText(d, s, rec), "x\r\ny");
  EXPECT_EQ(ReadText(d, e, rec), "x\r\ny");
  d.FreeComplexFields(rec, true);
}

TEST(MemDataAccess, RoundToScaleHalfAwayFromZero) {
  struct Case {
    // Rounding applies to positive scales only; with 0 or -1 the value comes back as it was.
    int scale;
    // 1.005 stays at 1.0 because the nearest double times 100 is just under 100.5, so adding 0.5
    // and truncating gives 100. Negative values mirror positive ones: -12.5 minus 0.5 is -13,
    // giving -0.13. The tiny 1e-320 must be returned unchanged, although the plain rule would turn
    // it into 0.
    double in, out;
  };
  // Expected values from the rule worked in Python floats: value * 10^scale,
  // then +-0.5 and truncation (2.675 * 100 is exactly 267.5 in doubles).
  const Case cases[] = {
      {2, 0.125, 0.13},   {2, -0.125, -0.13},        {2, 1.005, 1.0},     {2, 2.675, 2.68},
      {2, 123.456789, 123.46}, {0, 0.5, 0.5},        {-1, 0.55, 0.55},    {2, 0.0, 0.0},
      {3, 1e-320, 1e-320}, {2, 1125899906842624.5, 1125899906842624.5},  // 2^50 + 0.5: left alone
      {2, 3.0, 3.0},
  };
  for (const Case& c : cases) EXPECT_EQ(TData::RoundToScale(c.scale, c.in), c.out) << c.in;

  TMemData d;
  // The last argument is the scale, which makes the field round to two decimals.
  TFieldDesc* f = AddField(d, dtFloat, 0, "F", 2);
  Layout(d);
  TBuf rec(d);
  const double v = 0.125;
  double out = 0;
  std::uint16_t len = 0;
  bool blank = false;
  d.PutField(f, rec, &v, 0);
  d.GetField(f, rec, &out, len, false, blank);
  EXPECT_EQ(out, 0.13);
  // The same number stored with noRound comes back as 0.125, which shows that rounding happens
  // while writing and not while reading.
  d.PutField(f, rec, &v, 0, false, /*noRound=*/true);
  d.GetField(f, rec, &out, len, false, blank);
  EXPECT_EQ(out, 0.125);
}

TEST(MemDataAccess, InternalDateForms) {
  // Day numbers from Python's date.toordinal(): 2024-01-01 is 738886.
  std::int32_t day = 0;
  double dt = 0.0;
  TData::DateTimeToInternal(&dt, &day, false, dfDate);
  // TDateTime 0 is 1899-12-30, so 693594 is the constant distance between the two day counts.
  EXPECT_EQ(day, 693594);
  double ms = 0;
  TData::DateTimeToInternal(&dt, &ms, false, dfMSecs);
  // The millisecond form counts from the same origin as the day number: 693594 days times
  // 86,400,000 ms.
  EXPECT_EQ(ms, 59926521600000.0);

  // Times count the database's 1/10,000 s since midnight.
  std::int32_t noon = 432000000;
  TData::InternalToDateTime(&dt, &noon, false, dfTime);
  EXPECT_EQ(dt, 0.5);
  std::int32_t d0 = 693594;
  TData::InternalToDateTime(&dt, &d0, false, dfDate);
  EXPECT_EQ(dt, 0.0);
  double stamp = 63839795696789.0;  // 2024-01-01 12:34:56.789
  TData::InternalToDateTime(&dt, &stamp, false, dfMSecs);
  // The day part is 738886 - 693594 = 45292, and the time of day follows as a fraction.
  EXPECT_NEAR(dt, 45292 + (12 * 3600 + 34 * 60 + 56.789) / 86400, 1e-9);
  double back = 0;
  TData::DateTimeToInternal(&dt, &back, false, dfMSecs);
  // An exact comparison works because the result is rounded back to whole milliseconds, removing
  // the error the double brought in.
  EXPECT_EQ(back, stamp);
  std::int32_t t = 0;
  TData::DateTimeToInternal(&dt, &t, false, dfTime);
  // 12:34:56.789 is 45296.789 seconds, or 452,967,890 units; the date part of the value is
  // ignored.
  EXPECT_EQ(t, 452967890);
  // A tenth of a millisecond survives the round trip through the record's
  // TDateTime; a time that rounds up to midnight is midnight.
  for (std::int32_t units : {452967891, 863999999, 1, 0}) {
    double timeOfDay = 0;
    TData::InternalToDateTime(&timeOfDay, &units, false, dfTime);
    // Starts at -1 so that the case with 0 units can't pass unless the call writes its result.
    // 863999999 is the last unit of the day.
    std::int32_t again = -1;
    TData::DateTimeToInternal(&timeOfDay, &again, false, dfTime);
    EXPECT_EQ(again, units);
  }
  // A fifth of a unit before midnight rounds to 864,000,000, a full day. That is outside the range
  // of a time of day, so it has to wrap to 0.
  const double almostMidnight = 1.0 - 0.2 / 864000000.0;
  TData::DateTimeToInternal(&almostMidnight, &t, false, dfTime);
  EXPECT_EQ(t, 0);
  TData::DateTimeToInternal(&dt, &day, false, dfDate);
  // dt still holds 12:34:56.789 on that day, so the date form must drop the time.
  EXPECT_EQ(day, 738886);

  // Day numbers start at 1, so 0 names no date and has to raise an error instead of producing a
  // value.
  std::int32_t bad = 0;
  try {
    TData::InternalToDateTime(&dt, &bad, false, dfDate);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'0.0' is not a valid timestamp");
  }
  std::int32_t negative = -1;
  EXPECT_THROW(TData::InternalToDateTime(&dt, &negative, false, dfTime), EConvertError);
}

TEST(MemDataAccess, DateFieldsStoreDateTimeAndExchangeInternalForms) {
  TMemData d;
  TFieldDesc* date = AddField(d, dtDate);
  TFieldDesc* time = AddField(d, dtTime);
  TFieldDesc* stamp = AddField(d, dtDateTime);
  Layout(d);
  TBuf rec(d);
  const std::int32_t day = 738886, msecs = 45296789;
  const double full = 63839795696789.0;
  d.PutField(date, rec, &day, 0);
  d.PutField(time, rec, &msecs, 0);
  d.PutField(stamp, rec, &full, 0);
  // The raw slot is read to show that the record holds a TDateTime double, while PutField and
  // GetField exchange the internal forms. Day 738886 is stored as 45292.0.
  double stored = 0;
  std::memcpy(&stored, static_cast<std::uint8_t*>(rec.Get()) + date->DataOffset, 8);
  EXPECT_EQ(stored, 45292.0);
  std::int32_t outDay = 0, outMs = 0;
  double outFull = 0;
  std::uint16_t len = 0;
  bool blank = false;
  d.GetField(date, rec, &outDay, len, false, blank);
  d.GetField(time, rec, &outMs, len, false, blank);
  d.GetField(stamp, rec, &outFull, len, false, blank);
  EXPECT_EQ(outDay, day);
  EXPECT_EQ(outMs, msecs);
  EXPECT_EQ(outFull, full);
}

TEST(MemDataAccess, BlobFieldsAndTheirNullState) {
  TMemData d;
  TFieldDesc* id = AddField(d, dtInt32, 0, "ID");
  TFieldDesc* b = AddField(d, dtBlob, 0, "B");
  TFieldDesc* m = AddField(d, dtWideMemo, 0, "M");
  Layout(d);
  TBuf rec(d);
  // Blob fields need their objects before first use. This call creates them empty, and an empty
  // blob still reads as null.
  d.CreateComplexFields(rec, true);
  EXPECT_TRUE(d.GetNull(b, rec));
  TBlob* blob = d.GetBlob(b, rec);
  EXPECT_TRUE(blob->IsCached());
  EXPECT_TRUE(d.GetBlob(m, rec)->IsUnicode());
  // Writing through the blob goes around PutField, so nothing updates the record's null indicator
  // at this point.
  blob->SetAsString("payload");
  // The indicator still says null, but the blob holds data.
  EXPECT_FALSE(d.GetNull(b, rec));
  // GetNull has a side effect: after finding data in the blob, it leaves the indicator at 0. The
  // indicators follow the data part, one byte per field, and FieldNo counts from 1.
  EXPECT_EQ(static_cast<std::uint8_t*>(rec.Get())[d.DataSize + b->FieldNo - 1], 0);
  EXPECT_EQ(d.GetBlobSize(b, rec, false, false), 7);
  // With the last flag set, the size is given for two-byte characters: 7 becomes 14.
  EXPECT_EQ(d.GetBlobSize(b, rec, false, true), 14);
  d.SetNull(b, rec, true);
  // SetNull empties the blob but keeps the object, so the pointer fetched earlier is still usable
  // here.
  EXPECT_EQ(blob->GetSize(), 0);
  EXPECT_EQ(d.GetBlobSize(b, rec, false, false), 0);

  try {
    d.GetBlob(id, rec);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Field is not BLOB");
  }
  d.FreeComplexFields(rec, true);
  // After the release the record has no blob object left, and asking for it fails an assertion.
  // The blob pointer from above must not be used from here on.
  EXPECT_THROW(d.GetBlob(b, rec), EAssertionFailed);
}

TEST(MemDataAccess, ComplexValuesAreCopiedAndReleasedPerRecord) {
  TMemData d;
  TFieldDesc* e = AddField(d, dtExtString, 20, "E");
  TFieldDesc* w = AddField(d, dtExtWideString, 20, "W");
  TFieldDesc* v = AddField(d, dtVariant, 0, "V");
  TFieldDesc* x = AddField(d, dtExtVarBytes, 20, "X");
  Layout(d);
  TBuf a(d), b(d);
  d.CreateComplexFields(a, true);
  d.CreateComplexFields(b, true);
  d.PutField(e, a, "hello", 5);
  d.PutField(w, a, u"wide", 4);
  const std::uint8_t bytes[] = {3, 0, 7, 8, 9};
  d.PutField(x, a, bytes, 0);
  const Variant value(std::string("in variant"));
  // A variant is passed by address, and the length argument is not needed for it.
  d.PutField(v, a, &value, 0);
  // Copies the values but not the null indicators. The test copies those itself further down, four
  // bytes for four fields; without them the fields of b would still read as null.
  d.CopyComplexFields(a, b, true);
  void* heapA = Slot(e, a);
  void* heapB = Slot(e, b);
  // Different addresses mean the text was duplicated and not shared, so a later change to a can't
  // reach b.
  EXPECT_NE(heapA, heapB);
  // The copies are equal and independent.
  std::memcpy(static_cast<std::uint8_t*>(b.Get()) + d.DataSize, static_cast<std::uint8_t*>(a.Get()) + d.DataSize,
              4);
  EXPECT_EQ(ReadText(d, e, b), "hello");
  Variant got;
  d.GetFieldAsVariant(v, b, got);
  EXPECT_EQ(got.AsString(), "in variant");
  d.GetFieldAsVariant(w, b, got);
  EXPECT_EQ(got.AsWideString(), u"wide");
  d.GetFieldAsVariant(x, b, got);
  EXPECT_EQ(got.AsBytes(), TBytes({7, 8, 9}));
  d.PutField(e, a, "changed", 7);
  EXPECT_EQ(ReadText(d, e, b), "hello");

  // A second reference survives one release.
  d.AddRefComplexFields(b, false);
  // The mark is 100 plus the number of references: 102 with two, 101 after one release.
  EXPECT_EQ(TStringHeap::BufMark(heapB), 102u);
  d.FreeComplexFields(b, true);
  EXPECT_EQ(TStringHeap::BufMark(heapB), 101u);
  // The first release only drops a reference, so the record's pointer stays readable until the
  // second one. Every AddRefComplexFields needs a matching FreeComplexFields.
  EXPECT_EQ(ReadText(d, e, b), "hello");
  d.FreeComplexFields(b, true);
  d.FreeComplexFields(a, true);
}

TEST(MemDataAccess, CancelledEditKeepsTheStoredText) {
  TMemData d;
  TFieldDesc* e = AddField(d, dtExtString, 20, "E");
  TFieldDesc* b = AddField(d, dtMemo, 0, "B");
  Layout(d);
  d.Open();
  {
    TBuf rec(d);
    // The blob object has to exist before GetBlob is called, and all values must be in place
    // before AppendRecord hands the record to the store.
    d.CreateComplexFields(rec, true);
    d.PutField(e, rec, "old", 3);
    d.GetBlob(b, rec)->SetAsString("old blob");
    d.AppendRecord(rec);
  }
  TBuf edit(d);
  d.SetToBegin();
  // SetToBegin only positions the store; this call moves to the first record and makes it the
  // current one, which the later GetRecord calls read again.
  d.GetNextRecord(edit);
  // Must come before the changes: it separates the buffer's text and blob from the stored ones.
  // Writing without it could alter the stored record, and CancelRecord would have nothing to go
  // back to.
  d.EditRecord(edit);
  d.PutField(e, edit, "new", 3);
  d.GetBlob(b, edit)->SetAsString("new blob");
  d.CancelRecord(edit);
  TBuf check(d);
  // Reads into a fresh buffer, so the result shows the stored record and not leftovers in the edit
  // buffer.
  d.GetRecord(check);
  EXPECT_EQ(ReadText(d, e, check), "old");
  EXPECT_EQ(d.GetBlob(b, check)->GetAsString(), "old blob");

  // Edit and post: the stored record takes the new values.
  d.GetRecord(edit);
  // The buffer was reloaded after the cancel, so this edit starts from the stored values again.
  d.EditRecord(edit);
  d.PutField(e, edit, "posted", 6);
  d.GetBlob(b, edit)->SetAsString("posted blob");
  d.PostRecord(edit);
  d.GetRecord(check);
  EXPECT_EQ(ReadText(d, e, check), "posted");
  TBlob* blob = d.GetBlob(b, check);
  EXPECT_EQ(blob->GetAsString(), "posted blob");
  // Posting makes the new content final, so the blob must no longer keep its earlier content for a
  // cancel.
  EXPECT_FALSE(blob->HasRollback());
  d.Close();
}

namespace {

// A structured value keeping attribute values by path; hands out copies
// (as a provider's arrays do) when asked to.
class TFakeObject : public TDBObject {
 public:
  // Chooses who owns the buffer GetAttributeValue returns: the map when false, the caller when
  // true.
  bool Copies = false;
  // A missing path is what stands for a null attribute; there is no separate flag.
  std::map<std::string, std::vector<std::uint8_t>> Values;

  // Returns the value through four outputs, and the caller has to look at nativeBuffer to know
  // whether to release the memory. A missing path gives a null pointer, length 0 and nativeBuffer
  // true, so there is nothing to free.
  void GetAttributeValue(const std::string& path, void*& valueBuf, std::uint16_t& len, bool& isBlank,
                         bool& nativeBuffer) override {
    auto it = Values.find(path);
    if (it == Values.end()) {
      valueBuf = nullptr;
      len = 0;
      isBlank = true;
      nativeBuffer = true;
      return;
    }
    isBlank = false;
    len = std::uint16_t(it->second.size());
    if (Copies) {
      // Nothing in this class frees the block. The false nativeBuffer flag passes that duty to the
      // caller.
      valueBuf = Marshal::AllocHGlobal(std::ptrdiff_t(it->second.size()));
      std::memcpy(valueBuf, it->second.data(), it->second.size());
      nativeBuffer = false;
    } else {
      // Lends the map's own storage, so the pointer is good only until this path is set again or
      // erased.
      valueBuf = it->second.data();
      nativeBuffer = true;
    }
  }
  // A null source erases the entry, which is how a field becomes null. Otherwise len bytes are
  // copied, so the caller's buffer may go away afterwards.
  void SetAttributeValue(const std::string& path, const void* source, std::uint16_t len) override {
    if (!source) {
      Values.erase(path);
      return;
    }
    const auto* p = static_cast<const std::uint8_t*>(source);
    Values[path].assign(p, p + len);
  }
  bool GetAttrIsNull(const std::string& path) override { return Values.count(path) == 0; }
  // The object as a whole is null once no attribute has a value.
  bool GetIsNull() override { return Values.empty(); }
};

}  // namespace

TEST(MemDataAccess, ChildFieldsGoThroughTheValueObject) {
  // The same steps run with lent and with allocated buffers, so callers must handle both kinds of
  // ownership.
  for (bool copies : {false, true}) {
    TMemData d;
    TFieldDesc* col = AddField(d, dtArray, 0, "ARR");
    RefPtr<TObjectType> typeOwner = MakeRef<TObjectType>();
    TObjectType* type = typeOwner.Get();
    type->DataType = dtArray;
    type->Size = 2;
    auto attr = std::make_unique<TAttribute>();
    attr->Name = "ELEMENT";
    attr->DataType = dtInt32;
    attr->Size = 4;
    type->AddAttribute(std::move(attr));
    // Builds the child fields of the array from its type, so it has to run before Layout assigns
    // the offsets.
    d.CreateObjectFields(type, col);
    // The test gives up its own reference to the type here. The later calls work only if the
    // fields keep one themselves.
    typeOwner.Reset();
    Layout(d);
    // This item is the child whose path is "[1]", as the check on Values below confirms.
    TFieldDesc* e1 = d.Fields->GetItem(2);
    TBuf rec(d);
    RefPtr<TFakeObject> objOwner = MakeRef<TFakeObject>();
    TFakeObject* obj = objOwner.Get();
    obj->Copies = copies;
    void* handle = obj->GetGCHandle();
    // The array column's slot holds a handle to the value object. Access to a child field finds
    // the object through this slot and then asks it for the path.
    std::memcpy(static_cast<std::uint8_t*>(rec.Get()) + col->DataOffset, &handle, sizeof handle);

    EXPECT_TRUE(d.GetNull(e1, rec));
    const std::int32_t v = 1234;
    d.PutField(e1, rec, &v, 4);
    EXPECT_FALSE(d.GetNull(e1, rec));
    EXPECT_EQ(obj->Values.count("[1]"), 1u);
    std::int32_t out = 0;
    std::uint16_t len = 0;
    bool blank = true;
    d.GetField(e1, rec, &out, len, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(out, 1234);
    Variant got;
    d.GetFieldAsVariant(e1, rec, got);
    EXPECT_EQ(got.AsInteger(), 1234);
    // Writing through a variant must reach the same entry in the object, replacing 1234.
    d.PutFieldAsVariant(e1, rec, Variant(std::int32_t(-7)));
    d.GetFieldAsVariant(e1, rec, got);
    EXPECT_EQ(got.AsInteger(), -7);
    d.GetMappedFieldAsVariant(e1, rec, got, false, false);
    EXPECT_EQ(got.AsInteger(), -7);
    d.SetNull(e1, rec, true);
    EXPECT_TRUE(d.GetNull(e1, rec));
    // Comes after the last access, because the handle in the record is used by every child read
    // and write above.
    objOwner.Reset();
  }
}

TEST(MemDataAccess, MappedBufferOfARecord) {
  TMemData d;
  TFieldDesc* i = AddField(d, dtInt32);
  TFieldDesc* e = AddField(d, dtExtString, 10);
  Layout(d);
  TBuf rec(d);
  std::uint16_t len = 0;
  TDataType dt = 0;
  // Each flag starts opposite to a value expected later, so a call that forgets to write it is
  // noticed.
  bool hasParent = true, fixed = true, blank = false, native = false;
  // A null field gives no buffer at all, and native is true because there is nothing for the
  // caller to release.
  EXPECT_EQ(d.GetMappedFieldBuf(rec, e, len, dt, hasParent, fixed, blank, native), nullptr);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(native);
  d.PutField(e, rec, "abc", 3);
  const std::int32_t v = 5;
  d.PutField(i, rec, &v, 0);
  void* p = d.GetMappedFieldBuf(rec, i, len, dt, hasParent, fixed, blank, native);
  // For a fixed-width field the result points straight into the record, without a copy, so it is
  // valid only as long as the record buffer.
  EXPECT_EQ(p, static_cast<std::uint8_t*>(rec.Get()) + i->DataOffset);
  EXPECT_EQ(dt, dtInt32);
  EXPECT_FALSE(hasParent);
  EXPECT_FALSE(blank);
  p = d.GetMappedFieldBuf(rec, e, len, dt, hasParent, fixed, blank, native);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(dt, dtExtString);
  Variant got;
  d.GetMappedFieldAsVariant(e, rec, got, false, false);
  EXPECT_EQ(got.AsString(), "abc");
  // Works from the pointer and length returned above instead of the record, so it must run before
  // FreeComplexFields releases the text p refers to.
  d.GetMappedDataAsVariant(e, p, len, got, false, false);
  EXPECT_EQ(got.AsString(), "abc");
  d.FreeComplexFields(rec, true);
}
