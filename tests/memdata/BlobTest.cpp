// Blobs: byte-exact round trips across piece boundaries and multi-megabyte
// sizes, positional reads and writes, size changes, defragmentation, cached
// mode, text forms with characters outside the basic plane, and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "memdata/Blob.h"
#include "rtl/Exceptions.h"
#include "rtl/Stream.h"

namespace {

// The generator is seeded from the arguments alone, so the same n and seed give the same bytes on
// each run and a failing case can be repeated. Each byte keeps the low bits of one draw.
TBytes Pattern(std::size_t n, unsigned seed) {
  TBytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<Byte>(rng());
  return b;
}

// Pieces are counted by following Next, whether or not they hold content, so an emptied piece that
// is still linked counts as well. A blob without a chain gives 0.
int PieceCount(const TBlob& blob) {
  int n = 0;
  for (PPieceHeader p = blob.GetFirstPiece(); p; p = p->Next) ++n;
  return n;
}

// A blob whose content is split into pieces at the given lengths.
void BuildPieces(TBlob& blob, const TBytes& content, const std::vector<std::size_t>& lengths) {
  // The lengths must not add up to more than the content, since the offset moves on without a
  // check and memcpy would read past the buffer. Each length must be above zero, as AllocPiece
  // rejects a size of 0.
  std::size_t at = 0;
  for (std::size_t len : lengths) {
    PPieceHeader piece = nullptr;
    blob.AllocPiece(piece, static_cast<std::int64_t>(len));
    std::memcpy(TJWBlobData::PieceData(piece), content.data() + at, len);
    // A fresh piece reports Used as 0 whatever its size, so the count has to be set by hand for
    // the copied bytes to become content.
    piece->Used = static_cast<std::int64_t>(len);
    blob.AppendPiece(piece);
    at += len;
  }
  // The pieces were filled directly and not through Write, so the null flag is cleared explicitly
  // here.
  blob.GetData()->SetNull(false);
}

const std::int64_t kPiece = TJWBlobData::DefaultPieceSize;
const std::int64_t kLarge = TJWBlobData::DefaultLargePieceSize;

class BlobSizes : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(BlobSizes, WholeAndChunkedWritesReadBackExactly) {
  const std::int64_t size = GetParam();
  const TBytes data = Pattern(static_cast<std::size_t>(size), static_cast<unsigned>(size) + 7);

  TBlob whole;
  whole.Write(0, size, data.data());
  EXPECT_EQ(whole.GetSize(), size);
  EXPECT_EQ(whole.GetAsBytes(), data);
  // This holds for size 0 too: a write of zero bytes at position 0 leaves the blob empty but no
  // longer null.
  EXPECT_FALSE(whole.IsNull());

  // Appends in uneven chunks, then reads back in other uneven chunks.
  TBlob chunked;
  std::mt19937 rng(static_cast<unsigned>(size));
  for (std::int64_t at = 0; at < size;) {
    // Chunks run from 1 to 70000 bytes, and the minimum trims the last one so that the position
    // lands exactly on size. With size 0 neither this loop nor the reading loop runs.
    std::int64_t n = std::min<std::int64_t>(size - at, 1 + rng() % 70000);
    // Write returns the position just after the last byte written, not the count.
    EXPECT_EQ(chunked.Write(at, n, data.data() + at), at + n);
    at += n;
  }
  TBytes back(static_cast<std::size_t>(size));
  for (std::int64_t at = 0; at < size;) {
    // The same generator carries on, so the read cuts fall at other places than the write cuts.
    std::int64_t n = std::min<std::int64_t>(size - at, 1 + rng() % 50000);
    ASSERT_EQ(chunked.Read(at, n, back.data() + at), n);
    at += n;
  }
  EXPECT_EQ(back, data);

  // Through a stream and back.
  TMemoryStream stream;
  chunked.SaveToStream(stream);
  EXPECT_EQ(stream.Bytes(), data);
  TBlob loaded;
  // The test does not rewind the stream after saving, yet expects the load to deliver its whole
  // content.
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.GetAsBytes(), data);
  // Loading an empty stream leaves the blob null, unlike the zero-byte write above, which made it
  // not null.
  EXPECT_EQ(loaded.IsNull(), size == 0);
}

// Both piece sizes are tried one byte below, exactly at and one byte above the limit. The last
// value is 5242883 bytes, an odd length of several megabytes.
INSTANTIATE_TEST_SUITE_P(Sizes, BlobSizes,
                         ::testing::Values(0, 1, kPiece - 1, kPiece, kPiece + 1, kLarge - 1, kLarge, kLarge + 1,
                                           5 * 1024 * 1024 + 3));

TEST(Blob, SmallAppendsKeepTheChainShort) {
  // 4 MB appended 4 KB at a time: pieces grow with the content up to the
  // large piece size instead of one piece per write.
  const TBytes data = Pattern(4 << 20, 11);
  TBlob blob;
  for (std::size_t at = 0; at < data.size(); at += 4096) blob.Write(static_cast<std::int64_t>(at), 4096, data.data() + at);
  // The loop makes 4194304 / 4096 = 1024 writes, so one piece per write would give 1024 pieces
  // against the 20 allowed here.
  EXPECT_LE(PieceCount(blob), 20);
  EXPECT_EQ(blob.GetAsBytes(), data);
}

TEST(Blob, ReadEdges) {
  TBlob blob;
  const TBytes data = Pattern(100, 1);
  blob.SetAsBytes(data);
  Byte buf[200];
  EXPECT_EQ(blob.Read(100, 10, buf), 0);   // at the end
  EXPECT_EQ(blob.Read(150, 10, buf), 0);   // beyond
  EXPECT_EQ(blob.Read(90, 50, buf), 10);   // cut at the end
  EXPECT_EQ(blob.Read(40, 0, buf), 60);    // count 0: to the end
  // The buffer still holds the result of the last read, which is bytes 40 to 99.
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 40, 60));
  TBlob empty;
  EXPECT_EQ(empty.Read(0, 0, buf), 0);
}

TEST(Blob, WriteBeyondTheEndAppends) {
  TBlob blob;
  blob.SetAsString("12345");
  // Position 1000 is far past the size of 5. The ten bytes land at position 5 with no filler in
  // between, giving 15 bytes.
  blob.Write(1000, 10, "abcdefghij");
  EXPECT_EQ(blob.GetAsString(), "12345abcdefghij");
}

TEST(Blob, OverwriteInsideKeepsTheSizeAcrossPieces) {
  TBlob blob;
  TBytes content = Pattern(30, 3);
  BuildPieces(blob, content, {10, 10, 10});
  // Positions 8 and 9 are the last two bytes of the first piece, and 10 to 12 are the first three
  // of the second.
  blob.Write(8, 5, "XYZUV");  // spans pieces 1 and 2
  std::memcpy(content.data() + 8, "XYZUV", 5);
  EXPECT_EQ(blob.GetAsBytes(), content);
  EXPECT_EQ(blob.GetSize(), 30);
}

TEST(Blob, WriteNeverShiftsBytesAfterAPieceWithSpareRoom) {
  // A short piece followed by content (after a truncation and a size
  // change): an overwrite must stay an overwrite.
  TBlob blob;
  blob.SetAsString("abcde");
  blob.Truncate(2);
  blob.SetSize(10);  // "ab" + 8 zero bytes in a second piece
  // Positions 2 to 4 belong to the second piece. Putting the three bytes into the spare room of
  // the first piece instead would push the zeros back and make the size 13.
  blob.Write(2, 3, "XYZ");
  EXPECT_EQ(blob.GetSize(), 10);
  // The explicit length is needed because a string built from the bare literal would stop at its
  // first zero byte.
  EXPECT_EQ(blob.GetAsString(), std::string("abXYZ\0\0\0\0\0", 10));
  blob.Write(10, 2, "!!");
  EXPECT_EQ(blob.GetAsString(), std::string("abXYZ\0\0\0\0\0!!", 12));
}

TEST(Blob, SizeChangesAndNullness) {
  TBlob blob;
  EXPECT_TRUE(blob.IsNull());
  EXPECT_TRUE(blob.IsEmpty());
  blob.SetAsString("xyz");
  blob.SetSize(6);
  EXPECT_EQ(blob.GetAsString(), std::string("xyz\0\0\0", 6));
  blob.SetSize(2);
  EXPECT_EQ(blob.GetAsString(), "xy");
  blob.Truncate(0);
  EXPECT_EQ(blob.GetFirstPiece(), nullptr);
  EXPECT_FALSE(blob.IsNull());  // empty but not null
  blob.Clear();
  EXPECT_TRUE(blob.IsNull());
  blob.SetAsString("");
  EXPECT_FALSE(blob.IsNull());  // an empty value is not null
}

TEST(Blob, TruncateKeepsLaterPiecesEmpty) {
  TBlob blob;
  TBytes content = Pattern(30, 4);
  BuildPieces(blob, content, {10, 10, 10});
  // The content now ends in the middle of the second piece, and the third stays linked with
  // nothing in it.
  blob.Truncate(15);
  EXPECT_EQ(PieceCount(blob), 3);
  EXPECT_EQ(blob.GetAsBytes(), TBytes(content.begin(), content.begin() + 15));
  // The 15 bytes fit exactly: 5 go into the rest of the second piece and 10 into the third, so no
  // piece needs to be added.
  blob.Write(15, 15, content.data() + 15);  // refills the pieces in place
  EXPECT_EQ(blob.GetAsBytes(), content);
  EXPECT_EQ(PieceCount(blob), 3);
}

TEST(Blob, DefragJoinsPieces) {
  TBlob blob;
  TBytes content = Pattern(1000, 5);
  BuildPieces(blob, content, {100, 0 + 1, 299, 250, 350});
  // With 0 as the piece size everything goes into one piece, whose Size equals its Used, so no
  // spare room is left.
  blob.Defrag(0);
  ASSERT_EQ(PieceCount(blob), 1);
  EXPECT_EQ(blob.GetFirstPiece()->Used, 1000);
  EXPECT_EQ(blob.GetFirstPiece()->Size, 1000);
  EXPECT_EQ(blob.GetAsBytes(), content);

  TBlob parts;
  BuildPieces(parts, content, {400, 50, 50, 50, 450});
  // The first piece already holds 400 bytes, more than the 300 asked for. The others hold 50 + 50
  // + 50 + 450 = 600 bytes, which makes two pieces of 300.
  parts.Defrag(300);  // the first piece stays; the rest refills in 300-byte pieces
  std::vector<std::int64_t> used;
  for (PPieceHeader p = parts.GetFirstPiece(); p; p = p->Next) used.push_back(p->Used);
  EXPECT_EQ(used, (std::vector<std::int64_t>{400, 300, 300}));
  EXPECT_EQ(parts.GetAsBytes(), content);
}

TEST(Blob, CompressShrinksAndDropsEmptyPieces) {
  TBlob blob;
  blob.SetAsString("abcdefghij");
  blob.Truncate(4);
  blob.SetSize(6);
  blob.Compress();
  // The loop would also pass on an empty chain, so the content check after it is what proves that
  // nothing was lost.
  for (PPieceHeader p = blob.GetFirstPiece(); p; p = p->Next) EXPECT_EQ(p->Used, p->Size);
  EXPECT_EQ(blob.GetAsString(), std::string("abcd\0\0", 6));
}

TEST(Blob, CachedWriteThenCancelRestores) {
  TBlob blob;
  blob.SetAsString("original");
  // Caching is switched on after the first value is set, so that value is what the next change
  // keeps for rollback.
  blob.EnableCache();
  blob.Write(0, 3, "NEW");
  EXPECT_TRUE(blob.HasRollback());
  EXPECT_EQ(blob.GetAsString(), "NEWginal");
  blob.SetUseRollback(true);
  EXPECT_EQ(blob.GetAsString(), "original");  // reads see the old content
  // Reads must go back to the current content before Cancel, or the next check would not show that
  // the current content was restored.
  blob.SetUseRollback(false);
  blob.Cancel();
  EXPECT_EQ(blob.GetAsString(), "original");
  EXPECT_FALSE(blob.HasRollback());
}

TEST(Blob, CachedWriteThenCommitKeeps) {
  TBlob blob;
  blob.SetAsString("original");
  blob.EnableCache();
  blob.Clear();
  blob.SetAsString("changed");
  blob.Commit();
  EXPECT_FALSE(blob.HasRollback());
  EXPECT_EQ(blob.GetAsString(), "changed");
  blob.Cancel();  // nothing to cancel
  EXPECT_EQ(blob.GetAsString(), "changed");
}

TEST(Blob, CancelOfAFirstValueBringsNullBack) {
  TBlob blob;
  blob.EnableCache();
  blob.SetAsString("typed in");
  blob.Cancel();
  // Nullness is rolled back along with the bytes: the blob was null when caching began, so it is
  // null again and not merely empty.
  EXPECT_TRUE(blob.IsNull());
}

TEST(Blob, SaveToRollbackNeedsCachedMode) {
  TBlob blob;
  blob.SetAsString("x");
  try {
    blob.CheckCached();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Blob must be in cached mode");
  }
}

TEST(Blob, ClonesShareStores) {
  TBlob blob;
  blob.SetAsString("shared");
  const RefPtr<TBlob> clone = blob.Clone();
  EXPECT_EQ(clone->GetData(), blob.GetData());
  // The blob holds one reference to the store and the clone holds the second, so the text is
  // shared and not copied.
  EXPECT_EQ(blob.GetData()->GetRefCount(), 2);
  EXPECT_EQ(clone->GetAsString(), "shared");
  const RefPtr<TBlob> empty = blob.Clone(false, false);
  EXPECT_TRUE(empty->IsNull());
  blob.EnableCache();
  blob.SetAsString("edited");
  // Passing true clones the content kept for rollback, so this clone shows the text from before
  // the cached edit.
  const RefPtr<TBlob> old = blob.Clone(true);
  EXPECT_EQ(old->GetAsString(), "shared");
}

TEST(Blob, WideAndUtf8Forms) {
  // The text is five UTF-16 units, as the last character takes a surrogate pair, which makes 10
  // bytes. In UTF-8 it takes 1 + 2 + 3 + 4 = 10 bytes too, so the sizes below agree by chance and
  // only the content checks tell the two forms apart.
  const WideString text = u"a\u00e9\u4e2d\U0001F600";
  const TBytes utf8 = {0x61, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80};

  TBlob memo;  // 8-bit content holds UTF-8
  memo.SetAsWideString(text);
  EXPECT_EQ(memo.GetAsBytes(), utf8);
  EXPECT_EQ(memo.GetAsWideString(), text);
  EXPECT_EQ(memo.GetWideSize(), 10);
  // Each size method answers only for the opposite form: GetWideSize works on 8-bit content and
  // GetAnsiSize on UTF-16 content. The wrong pairing is an assertion failure, not a conversion.
  EXPECT_THROW(memo.GetAnsiSize(), EAssertionFailed);

  TBlob wide(true);  // UTF-16 content
  wide.SetAsString(std::string(utf8.begin(), utf8.end()));
  EXPECT_EQ(wide.GetSize(), 10);
  EXPECT_EQ(wide.GetAsWideString(), text);
  EXPECT_EQ(wide.GetAsString(), std::string(utf8.begin(), utf8.end()));
  EXPECT_EQ(wide.GetAnsiSize(), 10);
  EXPECT_THROW(wide.GetWideSize(), EAssertionFailed);

  // Mode switches keep the text.
  memo.SetIsUnicode(true);
  EXPECT_EQ(memo.GetAsWideString(), text);
  EXPECT_EQ(memo.GetSize(), 10);
  memo.SetIsUnicode(false);
  EXPECT_EQ(memo.GetAsBytes(), utf8);
  TBlob ascii;
  ascii.SetAsString("plain text");
  ascii.SetIsUnicode(true);
  ascii.SetIsUnicode(false);
  EXPECT_EQ(ascii.GetAsString(), "plain text");
}

TEST(Blob, TextSizesCountCharactersSplitBetweenPieces) {
  // UTF-16 "x" + U+1F600 + U+00E9: split inside the surrogate pair and
  // inside a code unit.
  const WideString text = u"x\U0001F600\u00e9";
  TBytes bytes(text.size() * 2);
  std::memcpy(bytes.data(), text.data(), bytes.size());
  TBlob wide(true);
  // The eight bytes are cut after byte 3, inside the first half of the surrogate pair, and after
  // byte 5, inside its second half.
  BuildPieces(wide, bytes, {3, 2, 3});
  // The expected size is in UTF-8 bytes: 1 for the x, 4 for the pair and 2 for the last character.
  // Counting piece by piece without carrying over the split units would give something else.
  EXPECT_EQ(wide.GetAnsiSize(), 1 + 4 + 2);
  EXPECT_EQ(wide.GetAsWideString(), text);

  // UTF-8 of the same text split inside the four-byte sequence.
  const TBytes utf8 = {0x78, 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9};
  TBlob memo;
  // The cuts fall after bytes 2, 4 and 6, so the four-byte sequence lies in three pieces and the
  // final two-byte one is split as well.
  BuildPieces(memo, utf8, {2, 2, 2, 1});
  EXPECT_EQ(memo.GetWideSize(), 2 * 4);
  EXPECT_EQ(memo.GetAsWideString(), text);
}

TEST(Blob, PieceOperations) {
  TBlob blob;
  PPieceHeader a = nullptr;
  blob.AllocPiece(a, 16);
  EXPECT_EQ(a->Owner, 0);
  EXPECT_EQ(a->Size, 16);
  EXPECT_EQ(a->Used, 0);
  std::memcpy(TJWBlobData::PieceData(a), "0123456789", 10);
  a->Used = 10;
  blob.AppendPiece(a);
  EXPECT_NE(a->Owner, 0);
  EXPECT_THROW(blob.AppendPiece(a), EAssertionFailed);  // already in a chain
  // The pointer is passed so that it can be updated if the piece moves. The checks below go on
  // using it and expect it to be the head of the chain.
  blob.CompressPiece(a);  // may move; the chain follows
  EXPECT_EQ(blob.GetFirstPiece(), a);
  EXPECT_EQ(a->Size, 10);
  EXPECT_EQ(blob.GetAsString(), "0123456789");
  PPieceHeader none = nullptr;
  EXPECT_THROW(blob.AllocPiece(none, 0), EAssertionFailed);
  EXPECT_EQ(TJWBlobData::PieceData(nullptr), nullptr);

  TBlob other;
  // The piece belongs to the store of the first blob, and a store refuses to delete a piece it
  // does not own.
  EXPECT_THROW(other.GetData()->DeletePiece(a), EAssertionFailed);
  blob.FreePiece(a);
  EXPECT_EQ(blob.GetFirstPiece(), nullptr);
}

TEST(Blob, MoveToHandsOverTheChainAndKeepsACopy) {
  RefPtr<TJWBlobData> sourceOwner = MakeRef<TJWBlobData>();
  TJWBlobData* source = sourceOwner.Get();
  RefPtr<TJWBlobData> destOwner = MakeRef<TJWBlobData>();
  TJWBlobData* dest = destOwner.Get();
  const TBytes data = Pattern(200000, 9);
  source->Write(0, static_cast<std::int64_t>(data.size()), data.data());
  // The address is kept to show that MoveTo hands over the piece itself and does not copy it into
  // dest.
  PPieceHeader first = source->FirstPiece;
  source->MoveTo(*dest);
  EXPECT_EQ(dest->FirstPiece, first);
  // This has to be an assertion that ends the test, because the next line dereferences the
  // pointer.
  ASSERT_NE(source->FirstPiece, nullptr);
  EXPECT_EQ(source->FirstPiece->Next, nullptr);
  TBytes a(data.size()), b(data.size());
  // A count of 0 reads to the end, so each buffer must already have room for the whole content.
  source->Read(0, 0, a.data());
  dest->Read(0, 0, b.data());
  EXPECT_EQ(a, data);
  EXPECT_EQ(b, data);
  dest->FreePiece(first);  // the pieces now belong to dest
  sourceOwner.Reset();
  destOwner.Reset();
}

}  // namespace
