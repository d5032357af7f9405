// Converters from dtGuid text through a converter manager's registered
// pairs: text copies and the 16 bytes the digits spell (expected bytes from
// Python's uuid.UUID(...).bytes, which keeps text order).
#include <gtest/gtest.h>

#include <cstring>

#include "typemap/JWDataTypeMap.h"
#include "typemap/StoredValues.h"

// This file's own names: test files compile several to one translation unit.
namespace guid_converters_test {

namespace {

// Built on the first call and then shared by the tests here, so the converter registration runs
// once.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

const char* const Upper = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
const Byte Spelled[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Holds everything one converter call points at. Info keeps raw pointers into Text, Dest, Slot and
// Heap, so an instance must stay where it was built and not be copied.
struct TGuidCall {
  TStringHeap Heap;
  std::string Text;
  TConvertInfo Info;
  alignas(8) Byte Dest[128];
  void* Slot = nullptr;

  TGuidCall(const std::string& text, TDataType t, std::int32_t destLen) : Text(text) {
    // The 0xCC fill lets a test tell an untouched destination from one that was written.
    std::memset(Dest, 0xCC, sizeof Dest);
    Info.Source = Text.c_str();
    Info.SourceLen = static_cast<std::int32_t>(Text.size());
    Info.StringHeap = &Heap;
    // The dtExt kinds hand back a pointer to a heap buffer, so their destination is Slot; the
    // other kinds are written in place into Dest.
    Info.Dest = t == dtExtString || t == dtExtWideString || t == dtExtBytes || t == dtExtVarBytes
                    ? static_cast<void*>(&Slot)
                    : Dest;
    Info.DestLen = destLen;
  }
  // Looks for the pair dtGuid to t first, then for the reverse pair, whose Put routine converts in
  // the same direction. Pass the same t as to the constructor, which chose the destination by it.
  TConvertStatus Run(TDataType t, bool ignore) {
    Info.IgnoreConvertErrors = ignore;
    TConvertProcedure p = nullptr;
    if (const TOnDemandConverter* c = Manager().GetOnDemandConverter(dtGuid, t)) p = c->GetDataConverter;
    else if (const TOnDemandConverter* r = Manager().GetOnDemandConverter(t, dtGuid)) p = r->PutDataConverter;
    EXPECT_NE(p, nullptr) << t;
    EXPECT_NE(p, &TDataConverters::RoutineNotAvailable) << t;
    // EXPECT_NE does not stop the test, so a missing routine has to return a status here instead
    // of being called.
    return p ? p(Info) : csInvalidDataMapping;
  }
};

}  // namespace

TEST(GuidToText, Copies) {
  // The 38 characters do not count the terminator, which the string comparison below still needs
  // at Dest[38].
  TGuidCall s(Upper, dtString, 38);
  EXPECT_EQ(s.Run(dtString, false), csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(s.Dest), Upper);
  for (bool ignore : {false, true}) {
    TGuidCall t(Upper, dtExtString, 20);
    EXPECT_EQ(t.Run(dtExtString, ignore), csStringTruncated);
    if (ignore) EXPECT_EQ(std::string(static_cast<const char*>(t.Slot)), std::string(Upper, 20));
    else EXPECT_EQ(t.Slot, nullptr);
  }
  TGuidCall n(Upper, dtString, 38);
  // With a length of -1 the end comes from the terminator; offset 1 then drops the opening brace
  // and leaves 37 characters.
  n.Info.SourceLen = -1;
  n.Info.SourceOffset = 1;
  EXPECT_EQ(n.Run(dtString, false), csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(n.Dest), Upper + 1);
  for (TDataType t : {dtWideString, dtExtWideString}) {
    TGuidCall w(Upper, t, 38);
    w.Info.SourceOffset = 10;  // not applied to UTF-16 targets
    EXPECT_EQ(w.Run(t, false), csSuccess);
    const WideChar* p = t == dtWideString ? reinterpret_cast<const WideChar*>(w.Dest) : static_cast<const WideChar*>(w.Slot);
    EXPECT_EQ(WideString(p), WideString(Upper, Upper + 38));
  }
}

TEST(GuidToBytes, SpelledBytes) {
  const char* texts[] = {Upper, "{00112233-4455-6677-8899-aabbccddeeff}", "00112233-4455-6677-8899-AABBCCDDEEFF"};
  for (const char* text : texts)
    for (TDataType t : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes}) {
      TGuidCall c(text, t, 16);
      EXPECT_EQ(c.Run(t, false), csSuccess) << text << " -> " << t;
      // The var kinds put a 16-bit length before the data, so the 16 bytes start at offset 2.
      const bool var = t == dtVarBytes || t == dtExtVarBytes;
      const Byte* out = t == dtBytes || t == dtVarBytes ? c.Dest : static_cast<const Byte*>(c.Slot);
      if (var) {
        EXPECT_EQ(ReadStored<std::uint16_t>(out), 16);
      }
      EXPECT_EQ(std::memcmp(out + (var ? 2 : 0), Spelled, 16), 0) << text << " -> " << t;
      // SourceLen is also an output: 38 or 36 characters go in, the byte count comes out.
      EXPECT_EQ(c.Info.SourceLen, 16);
    }
  // A digit that is no hexadecimal digit: reported, zero bytes with errors ignored.
  for (bool ignore : {false, true}) {
    TGuidCall g("{0011G233-4455-6677-8899-AABBCCDDEEFF}", dtBytes, 16);
    // The bad digit follows the valid pairs 00 and 11, yet neither may reach the destination in
    // either mode.
    EXPECT_EQ(g.Run(dtBytes, ignore), csInvalidGUIDValue);
    const Byte zero[16] = {};
    if (ignore) EXPECT_EQ(std::memcmp(g.Dest, zero, 16), 0);
    else EXPECT_EQ(g.Dest[0], 0xCC);
  }
  // Short targets.
  TGuidCall s(Upper, dtBytes, 8);
  EXPECT_EQ(s.Run(dtBytes, false), csBinaryTruncated);
  EXPECT_EQ(s.Dest[0], 0xCC);
  TGuidCall v(Upper, dtVarBytes, 8);
  EXPECT_EQ(v.Run(dtVarBytes, true), csBinaryTruncated);
  // The prefix gives the 8 bytes stored, not the 16 the text spells.
  EXPECT_EQ(ReadStored<std::uint16_t>(v.Dest), 8);
  EXPECT_EQ(std::memcmp(v.Dest + 2, Spelled, 8), 0);
  TGuidCall h(Upper, dtExtVarBytes, 10);
  EXPECT_EQ(h.Run(dtExtVarBytes, false), csBinaryTruncated);
  EXPECT_EQ(h.Slot, nullptr);
  // SourceLen doubles as an output, so it is set back to the text length before Info is used
  // again.
  h.Info.SourceLen = 38;
  EXPECT_EQ(h.Run(dtExtVarBytes, true), csBinaryTruncated);
  EXPECT_EQ(ReadStored<std::uint16_t>(h.Slot), 10);
}

}  // namespace guid_converters_test
