// Converters from the four bytes kinds through a converter manager's
// registered pairs: exact sizes for fixed targets, text with and without
// trailing zeros, UTF-16 units (surrogate pairs kept), piece copies into
// bytes and blobs, variants, GUID text (bytes in stored order, as Python's
// uuid.UUID(bytes=...) spells them) and negative length words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConverterCallHarness.h"
#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"
#include "typemap/TextConverters.h"

// This file's own names: test files compile several to one translation unit.
namespace bytes_converters_test {

namespace {

// Built on the first call and shared by all tests here, so the pairs are registered once and no
// test may alter the manager.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

const TDataType BytesKinds[] = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};

// One conversion call: fill in Source and Target, then Run, then read Out, Obj or Info. Info holds
// the addresses of Heap, Dest, Stored and SourceSlot, so an object that was copied or moved would
// still point into the old one. Run reports lengths through Info, so they must be set again before
// a second Run.
struct TBytesCall : ConverterCall::TDestination<256> {
  TStringHeap Heap;
  TConvertInfo Info;
  std::vector<Byte> Stored;  // in-place source (length word first for dtVarBytes)
  void* SourceSlot = nullptr;

  TBytesCall() = default;
  // This body runs before the members are destroyed, so the target object is released while Heap
  // still exists. Left to the base class, it would be released after Heap was gone.
  ~TBytesCall() {
    ObjOwner.Reset();
  }

  // A source of the kind holding bytes; word overrides the length word.
  void Source(TDataType kind, const std::vector<Byte>& bytes, int word = -100000) {
    const bool var = kind == dtVarBytes || kind == dtExtVarBytes;
    Stored.clear();
    if (var) {
      // The default -100000 lies outside the 16-bit range, so it cannot be mistaken for a real
      // override such as -1 or -4.
      const std::int16_t w = static_cast<std::int16_t>(word != -100000 ? word : static_cast<int>(bytes.size()));
      Stored.resize(2);
      std::memcpy(Stored.data(), &w, 2);
    }
    Stored.insert(Stored.end(), bytes.begin(), bytes.end());
    // Counts the payload alone, without the two bytes of the length word, and ignores any override
    // of that word.
    Info.SourceLen = static_cast<std::int32_t>(bytes.size());
    if (kind == dtBytes || kind == dtVarBytes) {
      // The address is taken only after the last insert, since a growing vector may move its
      // bytes.
      Info.Source = Stored.data();
    } else {
      // The extended kinds are reached through one more pointer: Info.Source points to the slot,
      // and the slot to the buffer. The extra byte keeps the request above zero for an empty
      // dtExtBytes value.
      SourceSlot = Heap.NewBuf(static_cast<std::int32_t>(Stored.size()) + 1);
      if (!Stored.empty()) std::memcpy(SourceSlot, Stored.data(), Stored.size());
      Info.Source = &SourceSlot;
    }
  }
  void Target(TDataType t, std::int32_t destLen) {
    Info.StringHeap = &Heap;
    Info.Dest = Dest;
    Info.DestLen = destLen;
    Aim(Info, t, true);
  }
  TConvertStatus Run(TDataType s, TDataType t, bool ignore) { return ConverterCall::Run(Manager(), Info, s, t, ignore); }
  // Kinds stored in place are read from Dest, the others through the pointer in Slot. That pointer
  // is null until a conversion has produced a buffer, and blob and variant targets are read
  // through Obj instead.
  const Byte* Out(TDataType t) const {
    return t == dtBytes || t == dtVarBytes || t == dtString || t == dtWideString || t == dtGuid
               ? Dest
               : static_cast<const Byte*>(Slot);
  }
};

}  // namespace

TEST(BytesToFixed, ExactSizeOnly) {
  for (TDataType s : BytesKinds) {
    struct C {
      std::vector<Byte> Bytes;
      bool Ignore;
      TConvertStatus Status;
      int Copied;
    };
    // Copied is how many leading bytes reach the target. A wrong size is an error even with
    // Ignore, but then as much as fits is copied: three bytes of three, or four of five.
    const C cases[] = {{{1, 2, 3, 4}, false, csSuccess, 4},
                       {{1, 2, 3}, false, csInvalidBinaryValue, 0},
                       {{1, 2, 3}, true, csInvalidBinaryValue, 3},
                       {{}, true, csInvalidBinaryValue, 0},
                       {{1, 2, 3, 4, 5}, true, csInvalidBinaryValue, 4}};
    for (const C& k : cases) {
      TBytesCall c;
      c.Source(s, k.Bytes);
      c.Target(dtInt32, 0);
      EXPECT_EQ(c.Run(s, dtInt32, k.Ignore), k.Status) << s;
      // Bytes that were not copied must keep the fill, so 1, 2, 3 with Ignore leaves 01 02 03 CC
      // and the fourth byte is not cleared.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Dest[i], i < k.Copied ? k.Bytes[static_cast<std::size_t>(i)] : 0xCC) << s;
    }
    // Date and time checks as for blobs: a negative day number.
    TBytesCall d;
    // Four bytes are the right size, so the error can come only from the check of the value. With
    // Ignore the target receives the replacement day number 693594 instead of -3.
    const std::int32_t negative = -3;
    d.Source(s, std::vector<Byte>(reinterpret_cast<const Byte*>(&negative), reinterpret_cast<const Byte*>(&negative) + 4));
    d.Target(dtDate, 0);
    EXPECT_EQ(d.Run(s, dtDate, true), csInvalidDateTimeValue) << s;
    EXPECT_EQ(ReadStored<std::int32_t>(d.Dest), 693594) << s;
    // A zero-filled Boolean from a short source.
    TBytesCall b;
    b.Source(s, {0});
    b.Target(dtBool, 0);
    EXPECT_EQ(b.Run(s, dtBool, true), csInvalidBinaryValue) << s;
    // One byte was supplied and the whole 16-bit value must be 0. Unlike the integer above, the
    // second byte may not keep its 0xCC.
    EXPECT_EQ(ReadStored<std::int16_t>(b.Dest), 0) << s;
  }
  // A negative length word is a wrong size, and text and bytes targets copy nothing.
  for (TDataType s : {dtVarBytes, dtExtVarBytes}) {
    TBytesCall c;
    // The length word decides, not the bytes present: four bytes do follow, yet a length of -4
    // fails, and even Ignore copies nothing.
    c.Source(s, {1, 2, 3, 4}, -4);
    c.Target(dtInt32, 0);
    EXPECT_EQ(c.Run(s, dtInt32, true), csInvalidBinaryValue);
    EXPECT_EQ(c.Dest[0], 0xCC);
    for (TDataType t : {dtString, dtWideString, dtBytes, dtExtVarBytes}) {
      TBytesCall x;
      // For text and bytes the negative length means an empty value, so the call succeeds with
      // length 0 although two bytes are there.
      x.Source(s, {0x41, 0x42}, -1);
      x.Target(t, 10);
      EXPECT_EQ(x.Run(s, t, false), csSuccess) << s << " -> " << t;
      EXPECT_EQ(x.Info.DestLen, 0) << s << " -> " << t;
    }
  }
}

TEST(BytesToText, ZerosAndUnits) {
  struct C {
    TDataType Source;
    std::vector<Byte> Bytes;
    std::string Narrow;
    WideString Wide;
  };
  // dtBytes and dtExtBytes lose their trailing zeros, while the two variable kinds keep the stored
  // length: 41 42 00 00 is "AB" from the first and four characters from the second. Wide text
  // pairs the bytes low byte first, so 41 42 becomes 0x4241, and an odd last byte becomes a unit
  // of its own, as 42 does in 41 00 42. Texts with inner zeros are built with an explicit length,
  // since a plain literal would end at the first zero.
  const C cases[] = {
      {dtBytes, {0x41, 0x42, 0, 0}, "AB", u"\x4241"},
      {dtExtBytes, {0x41, 0x42, 0, 0}, "AB", u"\x4241"},
      {dtVarBytes, {0x41, 0x42, 0, 0}, std::string("AB\0\0", 4), WideString({0x4241, 0})},
      {dtBytes, {0x41, 0, 0x42}, std::string("A\0B", 3), u"AB"},
      {dtBytes, {0x41, 0, 0, 0}, "A", u"A"},
      {dtBytes, {0, 0}, "", u""},
      {dtVarBytes, {0x41, 0, 0x42}, std::string("A\0B", 3), u"AB"},
      {dtExtVarBytes, {0x41, 0, 0, 0}, std::string("A\0\0\0", 4), WideString({u'A', 0})},
      // U+1F600 as UTF-8 bytes and, read as units, its bytes pairwise.
      {dtBytes, {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80", WideString({0x9FF0, 0x8098})},
      {dtVarBytes, {0x3D, 0xD8, 0x00, 0xDE}, std::string("\x3D\xD8\x00\xDE", 4), WideString({0xD83D, 0xDE00})},
  };
  for (const C& k : cases) {
    for (TDataType t : {dtString, dtExtString}) {
      TBytesCall c;
      c.Source(k.Source, k.Bytes);
      c.Target(t, 20);
      EXPECT_EQ(c.Run(k.Source, t, false), csSuccess);
      // Built from the reported length and not up to a terminator, so zeros inside the text are
      // compared too.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.Out(t)), static_cast<std::size_t>(c.Info.DestLen)), k.Narrow)
          << k.Source << " -> " << t;
    }
    for (TDataType t : {dtWideString, dtExtWideString}) {
      TBytesCall c;
      c.Source(k.Source, k.Bytes);
      c.Target(t, 20);
      EXPECT_EQ(c.Run(k.Source, t, false), csSuccess);
      // DestLen counts 16-bit units here, not bytes: four source bytes can give at most 2.
      EXPECT_EQ(WideString(reinterpret_cast<const WideChar*>(c.Out(t)), static_cast<std::size_t>(c.Info.DestLen)), k.Wide)
          << k.Source << " -> " << t;
    }
  }
  TBytesCall s;
  s.Source(dtBytes, {0x61, 0x62, 0x63, 0x64});
  // Room for three of four characters. Without Ignore nothing is written, not even the part that
  // would fit.
  s.Target(dtString, 3);
  EXPECT_EQ(s.Run(dtBytes, dtString, false), csStringTruncated);
  EXPECT_EQ(s.Dest[0], 0xCC);
}

TEST(BytesToBytes, PiecesBlobsAndVariants) {
  const std::vector<Byte> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (TDataType s : BytesKinds)
    for (TDataType t : BytesKinds) {
      TBytesCall c;
      c.Source(s, ten);
      c.Target(t, 4);
      EXPECT_EQ(c.Run(s, t, false), csBinaryTruncated) << s << " -> " << t;
      // A refused call must not leave a buffer behind for the extended targets.
      EXPECT_EQ(c.Slot, nullptr);
      // The first call may have changed both lengths, so they are restored before the same
      // conversion is repeated with Ignore.
      c.Info.DestLen = 4;
      c.Info.SourceLen = 10;
      EXPECT_EQ(c.Run(s, t, true), csBinaryTruncated) << s << " -> " << t;
      const bool var = t == dtVarBytes || t == dtExtVarBytes;
      const Byte* out = c.Out(t);
      if (var) {
        // The length word gives the four bytes copied, not the ten of the source, and the payload
        // starts two bytes in.
        EXPECT_EQ(ReadStored<std::uint16_t>(out), 4) << s << " -> " << t;
      }
      EXPECT_EQ(std::memcmp(out + (var ? 2 : 0), ten.data(), 4), 0) << s << " -> " << t;
    }
  // Blob targets: DestLen 0 is no limit; offset 0 clears, a later offset appends.
  for (TDataType s : BytesKinds)
    for (TDataType t : {dtBlob, dtMemo, dtWideMemo}) {
      TBytesCall c;
      c.Source(s, ten);
      c.Target(t, 0);
      // Earlier content that must not survive: had the first piece been appended, DestLen would be
      // 13 instead of 10.
      static_cast<TBlob*>(c.Obj)->Write(0, 3, "old");
      EXPECT_EQ(c.Run(s, t, false), csSuccess) << s << " -> " << t;
      EXPECT_EQ(c.Info.DestLen, 10);
      // The second piece starts where the first ended, and the reported length is the total, 10 +
      // 10 = 20.
      c.Info.DestOffset = 10;
      c.Info.DestLen = 0;
      c.Info.SourceLen = 10;
      EXPECT_EQ(c.Run(s, t, false), csSuccess);
      EXPECT_EQ(c.Info.DestLen, 20);
      TBytes all = static_cast<TBlob*>(c.Obj)->GetAsBytes();
      TBytes want(ten.begin(), ten.end());
      want.insert(want.end(), ten.begin(), ten.end());
      EXPECT_EQ(all, want) << s << " -> " << t;
    }
  for (TDataType s : BytesKinds) {
    TBytesCall v;
    v.Source(s, ten);
    v.Target(dtVariant, 0);
    // Skips seven of the ten bytes, leaving 8, 9 and 10 for the variant.
    v.Info.SourceOffset = 7;
    EXPECT_EQ(v.Run(s, dtVariant, false), csSuccess);
    EXPECT_EQ(static_cast<TVariantObject*>(v.Obj)->Value.AsBytes(), (TBytes{8, 9, 10})) << s;
  }
}

TEST(BytesToGuid, SixteenBytesOnly) {
  std::vector<Byte> sixteen(16);
  // All sixteen bytes differ, so any reordering shows in the text. A GUID read as little-endian
  // fields would begin {03020100-0504 instead of {00010203-0405.
  for (int i = 0; i < 16; ++i) sixteen[static_cast<std::size_t>(i)] = static_cast<Byte>(i);
  for (TDataType s : BytesKinds) {
    TBytesCall c;
    c.Source(s, sixteen);
    // 38 characters are 32 hex digits, four hyphens and two braces.
    c.Target(dtGuid, 38);
    EXPECT_EQ(c.Run(s, dtGuid, false), csSuccess) << s;
    EXPECT_STREQ(reinterpret_cast<const char*>(c.Dest), "{00010203-0405-0607-0809-0A0B0C0D0E0F}") << s;
    EXPECT_EQ(c.Info.DestLen, 38);
    std::vector<Byte> fifteen(sixteen.begin(), sixteen.end() - 1);
    for (bool ignore : {false, true}) {
      TBytesCall f;
      f.Source(s, fifteen);
      f.Target(dtGuid, 38);
      EXPECT_EQ(f.Run(s, dtGuid, ignore), csInvalidGUIDValue) << s;
      // With Ignore the target gets a complete zero GUID, not the digits of the fifteen bytes that
      // were there.
      if (ignore) EXPECT_STREQ(reinterpret_cast<const char*>(f.Dest), "{00000000-0000-0000-0000-000000000000}");
      else EXPECT_EQ(f.Dest[0], 0xCC);
    }
  }
}

}  // namespace bytes_converters_test
