// A million rows of mixed types (integers, doubles, currency and decimal
// BCD, inline and heap strings of varied length, NULLs, blobs) appended to
// the record store and read back exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memdata/Blob.h"
#include "memdata/MemDataStore.h"
#include "MemDataTestHelpers.h"

using namespace MemDataTest;

namespace {

constexpr int RowCount = 1000000;

// The members stand in the same order as the AddField calls in the test's braced initializer.
// Reordering one side alone would pair a descriptor with the wrong column type.
struct TRowFields {
  TFieldDesc *I32, *I64, *Dbl, *Cur, *Dec, *Str, *Ext, *Blob;
};

// Decimal values repeat with a period of 997 rows (building a TBcd is the
// slow part of the test, not of the store).
const TBcd& DecimalOf(int row) {
  // Built on the first call and kept for the whole run, so the returned reference and its address
  // stay valid. Entry k runs from -498000000 at k = 0 to 498002988 at k = 996, which gives values
  // of both signs.
  static const std::vector<TBcd> table = [] {
    std::vector<TBcd> t;
    for (int k = 0; k < 997; ++k) t.push_back(IntegerToBcd(std::int64_t(k) * 1000003 - 498000000));
    return t;
  }();
  return table[std::size_t(row % 997)];
}

bool Nulled(int row, int every) { return row % every == 0; }

// Text of varied length (0 .. maxLen) into out; returns the length.
std::uint16_t TextOf(int row, int maxLen, char* out) {
  static const std::string pattern = [] {
    std::string p;
    // 7 and 94 share no factor, so 94 characters in a row are all different. The 64 extra
    // characters keep a late start inside the pattern: offset 93 plus 60 characters ends at 153 of
    // 158.
    for (int k = 0; k < 94 + 64; ++k) p.push_back(char('!' + (k * 7) % 94));
    return p;
  }();
  // Row 41 with maxLen 40 gives 1271 % 41 = 0, an empty text. No terminator is written, so callers
  // depend on the returned length.
  const int len = (row * 31) % (maxLen + 1);
  std::memcpy(out, pattern.data() + row % 94, std::size_t(len));
  return std::uint16_t(len);
}

bool SameText(const std::uint8_t* got, std::uint16_t len, int row, int maxLen) {
  char want[64];
  return len == TextOf(row, maxLen, want) && std::memcmp(got, want, len) == 0;
}

TBytes BlobOf(int row) {
  TBytes b(std::size_t(row % 300 + 1));
  for (std::size_t k = 0; k < b.size(); ++k) b[k] = Byte((row + k) & 0xFF);
  return b;
}

}  // namespace

TEST(MemDataMillionRows, MixedRowsReadBackExactly) {
  TMemData d;
  TRowFields f{AddField(d, dtInt32, 0, "I32"),       AddField(d, dtInt64, 0, "I64"),
               AddField(d, dtFloat, 0, "DBL"),       AddField(d, dtBCD, 0, "CUR"),
               AddField(d, dtFMTBCD, 0, "DEC"),      AddField(d, dtString, 40, "STR"),
               AddField(d, dtExtString, 60, "EXT"),  AddField(d, dtBlob, 0, "BLB")};
  Layout(d);
  d.Open();
  {
    TBuf rec(d);
    for (int row = 1; row <= RowCount; ++row) {
      // One buffer serves all rows, so it is reset each time; the fields skipped below must read
      // back as NULL, not as the previous row's value.
      d.InitRecord(rec);
      // Heap strings start empty; a blob object only where the row has one
      // (a null slot reads as a null blob).
      d.CreateComplexFields(rec, false);
      const std::int32_t i32 = row * 7 - 3;
      // The cast comes before the multiplication because row 1000000 gives about 10^12, too large
      // for 32 bits. Odd rows are negative.
      const std::int64_t i64 = std::int64_t(row) * 1000003 * ((row & 1) ? -1 : 1);
      const double dbl = row / 7.0;
      // The raw value changes sign inside the run: row 405022 gives -3410 and row 405023 gives
      // 8935.
      const std::int64_t cur = std::int64_t(row) * 12345 - 5000000000LL;
      if (!Nulled(row, 11)) d.PutField(f.I32, rec, &i32, 0);
      d.PutField(f.I64, rec, &i64, 0);
      if (!Nulled(row, 13)) d.PutField(f.Dbl, rec, &dbl, 0, false, true);
      d.PutField(f.Cur, rec, &cur, 0);
      if (row % 4 == 0) d.PutField(f.Dec, rec, &DecimalOf(row), 0);
      char text[64];
      // The call to TextOf is an argument, so text is filled before PutField starts to read it.
      d.PutField(f.Str, rec, text, TextOf(row, 40, text));
      if (!Nulled(row, 17)) d.PutField(f.Ext, rec, text, TextOf(row * 3, 60, text));
      if (row % 64 == 0) {
        d.CreateComplexField(rec, f.Blob);
        d.GetBlob(f.Blob, rec)->SetAsBytes(BlobOf(row));
      }
      d.AppendRecord(rec);
    }
  }
  ASSERT_EQ(d.GetRecordCount(), RowCount);

  TBuf rec(d);
  std::uint8_t out[128];
  std::uint16_t len = 0;
  bool blank = false;
  int row = 0;
  int mismatches = 0;
  // Counts each mismatch but reports the first ten, so a fault that hits every row does not print
  // a million messages. It captures row by reference and so names the row being read.
  auto check = [&](bool ok, const char* what) {
    if (!ok && ++mismatches <= 10) ADD_FAILURE() << "row " << row << ": " << what;
  };
  d.SetToBegin();
  // The end shows up only after a fetch has run past the last record, so GetEOF is tested between
  // the fetch and the use of rec.
  for (d.GetNextRecord(rec); !d.GetEOF(); d.GetNextRecord(rec)) {
    ++row;
    d.GetField(f.I32, rec, out, len, false, blank);
    std::int32_t i32;
    std::memcpy(&i32, out, 4);
    check(blank == Nulled(row, 11) && (blank || i32 == row * 7 - 3), "int32");
    d.GetField(f.I64, rec, out, len, false, blank);
    std::int64_t i64;
    std::memcpy(&i64, out, 8);
    check(!blank && i64 == std::int64_t(row) * 1000003 * ((row & 1) ? -1 : 1), "int64");
    d.GetField(f.Dbl, rec, out, len, false, blank);
    double dbl;
    std::memcpy(&dbl, out, 8);
    check(blank == Nulled(row, 13) && (blank || dbl == row / 7.0), "double");
    d.GetField(f.Cur, rec, out, len, false, blank);
    std::int64_t cur;
    std::memcpy(&cur, out, 8);
    check(cur == std::int64_t(row) * 12345 - 5000000000LL, "currency");
    d.GetField(f.Dec, rec, out, len, false, blank);
    if (row % 4 == 0) {
      check(!blank && std::memcmp(out, &DecimalOf(row), sizeof(TBcd)) == 0, "bcd");
    } else {
      check(blank, "bcd null");
    }
    d.GetField(f.Str, rec, out, len, false, blank);
    check(SameText(out, len, row, 40), "string");
    d.GetField(f.Ext, rec, out, len, false, blank);
    check(blank == Nulled(row, 17) && (blank || SameText(out, len, row * 3, 60)), "heap string");
    const bool blobNull = d.GetNull(f.Blob, rec);
    check(blobNull == (row % 64 != 0), "blob null");
    if (row % 64 == 0) check(d.GetBlob(f.Blob, rec)->GetAsBytes() == BlobOf(row), "blob");
  }
  // A scan that stopped early would have no mismatches, so the number of rows seen is checked too.
  EXPECT_EQ(row, RowCount);
  EXPECT_EQ(mismatches, 0);

  // A sample through the Variant path.
  d.SetRecNo(123456);
  d.GetRecord(rec);
  Variant v;
  // Row 123456 is a multiple of 4 and not of 11, so both its decimal and its INTEGER hold values.
  d.GetFieldAsVariant(f.Dec, rec, v);
  EXPECT_EQ(BcdToStr(VarToBcd(v)), "327002475");  // 123456 mod 997 = 825: 825 * 1000003 - 498000000
  d.GetFieldAsVariant(f.Cur, rec, v);
  EXPECT_EQ(v.AsCurrency().Raw, 123456LL * 12345 - 5000000000LL);
  d.GetFieldAsVariant(f.I32, rec, v);
  EXPECT_EQ(v.AsInteger(), 123456 * 7 - 3);
  d.SetRecNo(123453);  // a multiple of 11: INTEGER is NULL
  d.GetRecord(rec);
  d.GetFieldAsVariant(f.I32, rec, v);
  EXPECT_TRUE(v.IsNull());
}
