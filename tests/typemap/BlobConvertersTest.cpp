// Converters from blob, memo and wide-memo values through a converter
// manager's registered pairs: fixed-size targets need the exact byte size
// (an empty blob is zero), date and time values are checked, text and bytes
// targets are read piece by piece, memos read as text become numbers,
// Booleans and dates, and UTF-16 content with surrogate pairs survives the
// width changes.
#include <gtest/gtest.h>

#include <cstring>

#include "base/QsFunctions.h"
#include "ConverterCallHarness.h"
#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

namespace {

// The static is built on the first call, and every test shares that one instance, so a converter
// looked up in one test comes from the same registrations as in the next.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// A blob-kind source slot and a target with its storage.
struct TBlobCall : ConverterCall::TDestination<256> {
  TStringHeap Heap;
  RefPtr<TCompressedBlob> SourceOwner;  // owns Source
  // Declared after SourceOwner because members are initialised in declaration order and this
  // pointer is taken from the owner.
  TCompressedBlob* Source;
  void* SourceSlot;
  TConvertInfo Info;
  TFormatSettings Settings;

  // Only dtWideMemo makes a wide blob; dtBlob and dtMemo both pass false. Info is then filled with
  // addresses of this object's own members, so a copied TBlobCall would still point into the one
  // it was copied from.
  explicit TBlobCall(TDataType kind)
      : SourceOwner(MakeRef<TCompressedBlob>(kind == dtWideMemo)), Source(SourceOwner.Get()) {
    SourceSlot = Source->GetGCHandle();
    Info.Source = &SourceSlot;
    Info.StringHeap = &Heap;
    Info.Dest = Dest;
    Info.FormatSettings = &Settings;
  }
  // Both references are dropped in the body, while Heap is still alive. ObjOwner is inherited, so
  // left to itself it would be released only after Heap was destroyed.
  ~TBlobCall() {
    SourceOwner.Reset();
    ObjOwner.Reset();
  }

  // Clearing first lets one call object be loaded again without leftovers from a longer value.
  // With n of zero the blob stays empty and data is not read, so the pointer of an empty vector is
  // fine here.
  void Bytes(const void* data, std::int64_t n) {
    Source->Clear();
    if (n > 0) Source->Write(0, n, data);
  }
  void Target(TDataType t, std::int32_t destLen) {
    Info.DestLen = destLen;
    Aim(Info, t, false);
  }
  // The kinds passed here only select the converter; nothing ties s to the kind the blob was built
  // with, and one test uses that on purpose. EXPECT_NE does not stop the function, so the null
  // check has to return by itself before the pointer is used.
  TConvertStatus Run(TDataType s, TDataType t, bool ignore) {
    Info.IgnoreConvertErrors = ignore;
    const TOnDemandConverter* c = Manager().GetOnDemandConverter(s, t);
    EXPECT_NE(c, nullptr) << s << " -> " << t;
    if (!c) return csInvalidDataMapping;
    EXPECT_NE(c->GetDataConverter, &TDataConverters::RoutineNotAvailable) << s << " -> " << t;
    return c->GetDataConverter(Info);
  }
};

}  // namespace

TEST(BlobToFixed, SizeRules) {
  struct C {
    // A wrong size fails either way, but Ignore decides what is stored. Five bytes into dtInt32
    // leave the target alone without it and store the first four with it; three bytes with it
    // replace three and leave the fourth at the 0xCC filler.
    TDataType Target;
    std::int64_t Size;  // blob bytes (0x11, 0x22, ...)
    bool Ignore;
    TConvertStatus Status;
    std::int32_t Copied;  // target bytes taken from the blob; -1: zero value
  };
  const C cases[] = {
      {dtInt32, 0, false, csSuccess, -1},          {dtInt32, 4, false, csSuccess, 4},
      {dtInt32, 5, false, csInvalidBlobValue, 0},  {dtInt32, 5, true, csInvalidBlobValue, 4},
      {dtInt32, 3, true, csInvalidBlobValue, 3},   {dtInt8, 1, false, csSuccess, 1},
      {dtUInt16, 2, false, csSuccess, 2},          {dtUInt64, 8, false, csSuccess, 8},
      {dtExtended, 10, false, csSuccess, 10},      {dtExtended, 8, false, csInvalidBlobValue, 0},
      {dtFMTBCD, 34, false, csSuccess, 34},        {dtBCD, 8, false, csSuccess, 8},
      {dtCurrency, 8, false, csSuccess, 8},        {dtSingle, 0, true, csSuccess, -1},
  };
  for (const C& k : cases) {
    TBlobCall c(dtBlob);
    Byte data[40];
    // The largest product is 0x11 * 15 = 0xFF, which still fits a byte, and none is zero, so
    // copied bytes cannot be mistaken for the zero value of an empty blob.
    for (int i = 0; i < 40; ++i) data[i] = static_cast<Byte>(0x11 * (i % 15 + 1));
    c.Bytes(data, k.Size);
    c.Target(k.Target, 0);
    const std::string where = "target " + std::to_string(k.Target) + " size " + std::to_string(k.Size);
    EXPECT_EQ(c.Run(dtBlob, k.Target, k.Ignore), k.Status) << where;
    const int n = TDataConverters::FixedTargetSize(k.Target);
    for (int i = 0; i < n; ++i) {
      const Byte want = k.Copied < 0 ? 0 : i < k.Copied ? data[i] : 0xCC;
      EXPECT_EQ(c.Dest[i], want) << where << " byte " << i;
    }
  }
}

TEST(BlobToFixed, DateTimeChecks) {
  struct C {
    TDataType Target;
    std::vector<Byte> Bytes;
    bool Ignore;
    TConvertStatus Status;
    std::vector<Byte> Stored;  // empty: target unchanged
  };
  // Copies the value's bytes as they lie in memory, so expected results can be compared with the
  // target by memcmp.
  auto le = [](auto v) {
    std::vector<Byte> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  auto ts = [&](TSQLTimeStamp t) { return le(t); };
  // The copy relies on TSQLTimeStampOffset starting with the same layout as TSQLTimeStamp, with
  // the zone fields behind it.
  auto tso = [&](TSQLTimeStamp t, std::int16_t h, std::int16_t m) {
    TSQLTimeStampOffset o;
    std::memcpy(&o, &t, sizeof t);
    o.TimeZoneHour = h;
    o.TimeZoneMinute = m;
    return le(o);
  };
  // The replacement for a bad timestamp. The date rows fall back to the same day as 693594,
  // counting 1 January of year 1 as day 1, and the date-time rows to 693594 * 86400000 =
  // 59926521600000 milliseconds.
  const TSQLTimeStamp epoch{1899, 12, 30, 0, 0, 0, 0};
  // Unlike integers, these targets never keep part of a wrong-sized blob: one byte for dtBool
  // stores 0 and three for dtDateTime store the fallback. dtBool is also normalised, 5 becoming
  // -1. An all-zero timestamp passes although its month is 0, and a zone of 3:60 loses only its
  // minutes, keeping the date and the hour.
  const C cases[] = {
      {dtBool, {0}, true, csInvalidBlobValue, le(std::int16_t(0))},
      {dtBool, {0}, false, csInvalidBlobValue, {}},
      {dtBool, {5, 0}, false, csSuccess, le(std::int16_t(-1))},
      {dtBool, {}, false, csSuccess, le(std::int16_t(0))},
      {dtDate, le(std::int32_t(-5)), false, csInvalidDateTimeValue, {}},
      {dtDate, le(std::int32_t(-5)), true, csInvalidDateTimeValue, le(std::int32_t(693594))},
      {dtDate, le(std::int32_t(3652059)), false, csSuccess, le(std::int32_t(3652059))},
      {dtTime, le(std::int32_t(-1)), true, csInvalidDateTimeValue, le(std::int32_t(0))},
      {dtDateTime, le(-1.0), false, csInvalidDateTimeValue, {}},
      {dtDateTime, le(-1.0), true, csInvalidDateTimeValue, le(59926521600000.0)},
      {dtDateTime, le(1e300), true, csInvalidDateTimeValue, le(59926521600000.0)},
      {dtDateTime, {1, 2, 3}, true, csInvalidBlobValue, le(59926521600000.0)},
      {dtDateTime, le(86400000.0), false, csSuccess, le(86400000.0)},
      {dtSQLTimeStamp, ts({2023, 2, 29, 0, 0, 0, 0}), false, csInvalidSQLTimeStampValue, {}},
      {dtSQLTimeStamp, ts({2023, 2, 29, 0, 0, 0, 0}), true, csInvalidSQLTimeStampValue, ts(epoch)},
      {dtSQLTimeStamp, ts({2023, 13, 1, 0, 0, 0, 0}), true, csInvalidSQLTimeStampValue, ts(epoch)},
      {dtSQLTimeStamp, ts({2024, 2, 29, 24, 0, 0, 0}), true, csInvalidSQLTimeStampValue, ts(epoch)},
      {dtSQLTimeStamp, ts({2024, 2, 29, 23, 59, 59, 7}), false, csSuccess, ts({2024, 2, 29, 23, 59, 59, 7})},
      {dtSQLTimeStamp, std::vector<Byte>(16, 0), false, csSuccess, std::vector<Byte>(16, 0)},
      {dtSQLTimeStamp, std::vector<Byte>(3, 0), false, csInvalidBlobValue, {}},
      {dtSQLTimeStampOffset, tso({2024, 1, 1, 0, 0, 0, 0}, 3, 60), false, csInvalidSQLTimeStampValue, {}},
      {dtSQLTimeStampOffset, tso({2024, 1, 1, 0, 0, 0, 0}, 3, 60), true, csInvalidSQLTimeStampValue,
       tso({2024, 1, 1, 0, 0, 0, 0}, 3, 0)},
      {dtSQLTimeStampOffset, tso({1, 1, 1, 0, 0, 0, 0}, -5, 30), false, csSuccess,
       tso({1, 1, 1, 0, 0, 0, 0}, -5, 30)},
  };
  int row = 0;
  for (const C& k : cases) {
    TBlobCall c(dtBlob);
    c.Bytes(k.Bytes.data(), static_cast<std::int64_t>(k.Bytes.size()));
    c.Target(k.Target, 0);
    EXPECT_EQ(c.Run(dtBlob, k.Target, k.Ignore), k.Status) << "row " << row;
    // An empty Stored means the call must not write, which is judged by the first filler byte
    // alone.
    if (k.Stored.empty()) EXPECT_EQ(c.Dest[0], 0xCC) << "row " << row;
    else EXPECT_EQ(std::memcmp(c.Dest, k.Stored.data(), k.Stored.size()), 0) << "row " << row;
    ++row;
  }
}

TEST(BlobToText, PiecesAndWidths) {
  // A 100-byte memo read in pieces of 40.
  TBlobCall m(dtMemo);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
  m.Source->SetAsString(hundred);
  m.Target(dtString, 40);
  // Without the ignore flag, truncation is an error that leaves the target untouched, so no first
  // piece is delivered.
  EXPECT_EQ(m.Run(dtMemo, dtString, false), csStringTruncated);
  EXPECT_EQ(m.Dest[0], 0xCC);
  // DestLen is both input and output: it carries the capacity in and the delivered length out, so
  // it is set again before each run.
  m.Info.DestLen = 40;
  EXPECT_EQ(m.Run(dtMemo, dtString, true), csStringTruncated);
  // Building the string from a bare pointer needs a terminator after the 40 characters, so the
  // converter writes one beyond DestLen.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Dest)), hundred.substr(0, 40));
  EXPECT_EQ(m.Info.DestLen, 40);
  EXPECT_EQ(m.Info.SourceLen, 100);
  m.Info.SourceOffset = 40;
  m.Info.DestLen = 40;
  EXPECT_EQ(m.Run(dtMemo, dtString, true), csStringTruncated);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Dest)), hundred.substr(40, 40));
  // SourceLen is what remained from the offset before this piece was taken: 100 - 40 = 60, not the
  // 20 still to come.
  EXPECT_EQ(m.Info.SourceLen, 60);

  // An 11-byte blob gives 5 UTF-16 characters.
  TBlobCall b(dtBlob);
  // The length is given because the text holds zero bytes. Two bytes make one character, so 11
  // bytes give five and the odd last one is dropped without changing the success status.
  b.Bytes("a\0b\0c\0d\0e\0f", 11);
  b.Target(dtWideString, 10);
  EXPECT_EQ(b.Run(dtBlob, dtWideString, false), csSuccess);
  EXPECT_EQ(WideString(reinterpret_cast<const WideChar*>(b.Dest)), u"abcde");

  // UTF-16 content with a surrogate pair crosses widths intact.
  const WideString wide = {u'x', 0xD83D, 0xDE00, u'y', 0xD840, 0xDC00};
  // A hex escape runs on over every hex digit after it. The y ends \x80 here; a letter from a to f
  // in its place would be swallowed.
  const std::string utf8 = "x\xF0\x9F\x98\x80y\xF0\xA0\x80\x80";
  for (TDataType t : {dtString, dtExtString}) {
    TBlobCall w(dtWideMemo);
    w.Source->SetAsWideString(wide);
    w.Target(t, 20);
    EXPECT_EQ(w.Run(dtWideMemo, t, false), csSuccess);
    // dtString lands directly in Dest, while dtExtString is reached through the pointer in Slot.
    const char* p = t == dtString ? reinterpret_cast<const char*>(w.Dest) : static_cast<const char*>(w.Slot);
    EXPECT_EQ(std::string(p), utf8);
    // Counted in UTF-8 bytes: 1 + 4 + 1 + 4 = 10.
    EXPECT_EQ(w.Info.DestLen, 10);
  }
  for (TDataType t : {dtWideString, dtExtWideString}) {
    TBlobCall n(dtMemo);
    n.Source->SetAsString(utf8);
    n.Target(t, 20);
    EXPECT_EQ(n.Run(dtMemo, t, false), csSuccess);
    const WideChar* p = t == dtWideString ? reinterpret_cast<const WideChar*>(n.Dest) : static_cast<const WideChar*>(n.Slot);
    EXPECT_EQ(WideString(p), wide);
    TBlobCall w(dtWideMemo);
    w.Source->SetAsWideString(wide);
    w.Target(t, 3);
    // Offsets and lengths count UTF-16 units here. From 1, five of the six units remain and do not
    // fit in 3; from 3, exactly y and its following surrogate pair remain, which fit.
    w.Info.SourceOffset = 1;
    EXPECT_EQ(w.Run(dtWideMemo, t, false), csStringTruncated);
    w.Info.SourceOffset = 3;
    w.Info.DestLen = 3;
    EXPECT_EQ(w.Run(dtWideMemo, t, false), csSuccess);
    EXPECT_EQ(w.Info.SourceLen, 3);
    p = t == dtWideString ? reinterpret_cast<const WideChar*>(w.Dest) : static_cast<const WideChar*>(w.Slot);
    EXPECT_EQ(WideString(p), wide.substr(3));
  }
  // Readers of one width refuse a blob of the other.
  TBlobCall wrong(dtWideMemo);
  wrong.Source->SetAsWideString(u"abc");
  wrong.Target(dtString, 10);
  // The blob is wide, but the dtMemo converter is asked for, so the mismatch is met inside the
  // reader and raises an exception instead of returning a status.
  EXPECT_THROW(wrong.Run(dtMemo, dtString, false), EAssertionFailed);
}

TEST(BlobToBytes, PiecesAndVariant) {
  const Byte ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (bool ignore : {false, true}) {
    TBlobCall c(dtBlob);
    c.Bytes(ten, 10);
    c.Target(dtVarBytes, 4);
    EXPECT_EQ(c.Run(dtBlob, dtVarBytes, ignore), csBinaryTruncated);
    if (!ignore) {
      EXPECT_EQ(c.Dest[0], 0xCC);
      continue;
    }
    // dtVarBytes starts with a 16-bit count of the bytes actually stored, 4 of the 10, and the
    // data follows at offset 2.
    EXPECT_EQ(ReadStored<std::uint16_t>(c.Dest), 4);
    EXPECT_EQ(std::memcmp(c.Dest + 2, ten, 4), 0);
  }
  for (TDataType s : {dtBlob, dtMemo, dtWideMemo})
    for (TDataType t : {dtBytes, dtExtBytes, dtExtVarBytes}) {
      if (s == dtBlob && t == dtExtBytes) continue;  // put-only pair
      TBlobCall c(s);
      c.Bytes(ten, 10);
      c.Target(t, 16);
      // The offset counts bytes even for dtWideMemo, so each pair delivers 10 - 3 = 7 bytes.
      c.Info.SourceOffset = 3;
      EXPECT_EQ(c.Run(s, t, false), csSuccess) << s << " -> " << t;
      EXPECT_EQ(c.Info.DestLen, 7);
      // dtBytes is stored inline and the other two through Slot; dtExtVarBytes also has a two-byte
      // length to step over.
      const Byte* p = t == dtBytes ? c.Dest : static_cast<const Byte*>(c.Slot) + (t == dtExtVarBytes ? 2 : 0);
      EXPECT_EQ(std::memcmp(p, ten + 3, 7), 0) << s << " -> " << t;
    }
  TBlobCall v(dtBlob);
  v.Target(dtVariant, 0);
  EXPECT_EQ(v.Run(dtBlob, dtVariant, false), csSuccess);
  // The reference is read again after the second run, so the test depends on the converter writing
  // into the same variant object. An empty blob gives an empty byte array.
  auto& value = static_cast<TVariantObject*>(v.Obj)->Value;
  EXPECT_TRUE(value.IsByteArray());
  EXPECT_EQ(value.ByteCount(), 0u);
  v.Bytes(ten, 10);
  v.Info.SourceOffset = 6;
  EXPECT_EQ(v.Run(dtBlob, dtVariant, false), csSuccess);
  EXPECT_EQ(value.AsBytes(), (TBytes{7, 8, 9, 10}));
  EXPECT_EQ(v.Info.SourceLen, 4);
}

TEST(MemoToValue, ReadAsText) {
  struct C {
    TDataType Source;
    const char* Text;
    TDataType Target;
    TConvertStatus Status;
    std::vector<Byte> Stored;
  };
  auto le = [](auto v) {
    std::vector<Byte> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  // Every row runs with errors ignored, so failing rows show the fallback: 300 is clamped to 127
  // for dtInt8, and unreadable numbers give 0. dtBCD is scaled by 10000, so 12.3456 becomes
  // 123456, and dtTime counts ten-thousandths of a second: 37800 s * 10000 = 378000000.
  const C cases[] = {
      {dtMemo, "300", dtInt8, csValueOutOfRange, le(std::int8_t(127))},
      {dtWideMemo, "300", dtInt8, csValueOutOfRange, le(std::int8_t(127))},
      {dtMemo, " 42 ", dtUInt64, csSuccess, le(std::uint64_t(42))},
      {dtWideMemo, "1.5", dtFloat, csSuccess, le(1.5)},
      {dtWideMemo, "1,5", dtFloat, csInvalidNumericValue, le(0.0)},
      {dtMemo, "12.3456", dtBCD, csSuccess, le(std::int64_t(123456))},
      {dtMemo, "true", dtBool, csSuccess, le(std::int16_t(-1))},
      {dtWideMemo, "15.01.2024", dtDate, csSuccess, le(std::int32_t(738900))},
      {dtMemo, "10:30:00", dtTime, csSuccess, le(std::int32_t(378000000))},
      {dtWideMemo, "\xF0\x9F\x98\x80", dtInt32, csInvalidIntegerValue, le(std::int32_t(0))},
  };
  for (const C& k : cases) {
    TBlobCall c(k.Source);
    if (k.Source == dtMemo) c.Source->SetAsString(k.Text);
    else c.Source->SetAsWideString(QsFunctions::Utf8Decode(k.Text));
    c.Target(k.Target, 0);
    EXPECT_EQ(c.Run(k.Source, k.Target, true), k.Status) << k.Text;
    EXPECT_EQ(std::memcmp(c.Dest, k.Stored.data(), k.Stored.size()), 0) << k.Text;
  }
  // The text is read from SourceOffset on.
  TBlobCall o(dtMemo);
  o.Source->SetAsString("xx123");
  o.Target(dtInt32, 0);
  // Skips the two letters; with errors not ignored, success shows that only "123" was parsed.
  o.Info.SourceOffset = 2;
  EXPECT_EQ(o.Run(dtMemo, dtInt32, false), csSuccess);
  EXPECT_EQ(ReadStored<std::int32_t>(o.Dest), 123);
}
