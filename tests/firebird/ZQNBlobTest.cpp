// Blob tests: the BPB and blob-information parsing on constructed input,
// the fixed refusals, and round trips of text and binary blobs of several
// megabytes through the real server (segment boundaries, empty and NULL
// blobs, deferred loading, direct segmented and stream access), with the
// server's own length functions as the oracle.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "FirebirdTestConnection.h"
#include "ZQNQuadStatement.h"
#include "ZQNServerFixtures.h"
#include "ZQNTestUtil.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNError.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_blob_test {

namespace {

RefPtr<TZQNBlob> RawBlob(isc_db_handle db = 0, isc_tr_handle tr = 0) {
  return TZQNBlob::CreateWithHandles(db, tr);
}

TBytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  TBytes bytes(n);
  for (auto& b : bytes) b = static_cast<Byte>(gen());
  return bytes;
}

}  // namespace

TEST(ZQNBlob, ParameterBuffer) {
  auto blob = RawBlob();
  EXPECT_TRUE(blob->GetBPB().empty());
  blob->SetStreamed(true);
  EXPECT_EQ(blob->GetBPB(), (TBytes{1, 3, 1, 1}));
  blob->SetSubType(1);
  blob->SetTargetSubType(0x101);  // the low byte goes in
  blob->SetCharsetID(4);
  blob->SetTargetCharsetID(0);
  EXPECT_EQ(blob->GetBPB(), (TBytes{1, 1, 1, 1, 2, 1, 1, 4, 1, 4, 5, 1, 0, 3, 1, 1}));
  // A clone keeps the values but not the marks that put the types in.
  RefPtr<TZQNBlob> clone(static_cast<TZQNBlob*>(blob->CreateClone().Get()));
  EXPECT_EQ(clone->GetSubType(), 1);
  EXPECT_EQ(clone->GetBPB(), (TBytes{1, 4, 1, 4, 5, 1, 0, 3, 1, 1}));
  // A column's subtype stored directly does not enter the BPB.
  auto column = RawBlob();
  column->StoreSubType(1);
  EXPECT_TRUE(column->GetBPB().empty());
}

TEST(ZQNBlob, BlobInformation) {
  auto blob = RawBlob();
  blob->SetStreamed(true);
  // num_segments 3 (2 bytes), max_segment 65535 (2), total_length 196605 (4),
  // type 0 (segmented, 1 byte), end.
  const std::uint8_t answer[] = {4, 2, 0, 3, 0, 5, 2, 0, 0xFF, 0xFF, 6, 4, 0, 0xFD, 0xFF, 0x02, 0, 7, 1, 0, 0, 1};
  blob->ParseBlobInfo(answer, sizeof answer);
  EXPECT_TRUE(blob->GetInfoValid());
  EXPECT_EQ(blob->GetSegmentCount(), 3);
  EXPECT_EQ(blob->GetMaxSegment(), 65535);
  EXPECT_EQ(blob->GetTotalLength(), 196605);
  EXPECT_FALSE(blob->GetStreamed());  // a segmented server blob turns stream mode off
  // Values whose length runs past the answer are refused, not read.
  const std::uint8_t overrun[] = {6, 4, 0, 1, 2};
  EXPECT_EQ(MessageOf([&] { blob->ParseBlobInfo(overrun, sizeof overrun); }), "Invalid BLOB information");
  const std::uint8_t tooWide[] = {6, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1};
  EXPECT_EQ(MessageOf([&] { blob->ParseBlobInfo(tooWide, sizeof tooWide); }), "Invalid BLOB information");
}

TEST(ZQNBlob, Refusals) {
  EXPECT_EQ(MessageOf([] { RawBlob(0, 0)->ReadSegments(); }), "Connection is not defined");
  EXPECT_EQ(MessageOf([] { RawBlob(1, 0)->ReadSegments(); }), "Transaction not assigned");
  EXPECT_EQ(MessageOf([] { RawBlob(1, 1)->EnsureBlobInfo(); }), "Invalid BLOB ID");
  auto blob = RawBlob();
  blob->SetAsString("content");
  EXPECT_EQ(MessageOf([&] { blob->SetCached(false); }), "Can't disable BLOB cache");
  // Turning the cache on for a cached blob does not touch the server.
  blob->SetCached(true);
  EXPECT_EQ(blob->GetAsString(), "content");
  EXPECT_TRUE(blob->GetWrittenLocally());
}

// A table of a text and a binary blob column, made fresh for each test.
class ZQNBlobServer : public TZQNServerTableTest {
 protected:
  ZQNBlobServer()
      : TZQNServerTableTest("ZQN_BLOB_", "T BLOB SUB_TYPE TEXT CHARACTER SET UTF8, B BLOB SUB_TYPE BINARY") {}

  RefPtr<TZQNBlob> NewBlob(bool isUnicode = false) {
    return MakeRef<TZQNBlob>(Connection.get(), &Tr(), isUnicode);
  }
  // Stores the blob's content as a new server blob in column col of row key.
  void Store(TZQNBlob& blob, int key, const char* col) {
    blob.WriteSegments();
    ZQNQuadStatement::ExecuteWithID(*Connection, Tr(),
                                    "UPDATE OR INSERT INTO " + Table + " (ID, " + col + ") VALUES (?, ?) MATCHING (ID)",
                                    key, ZQNQuadStatement::SQL_BLOB, blob.GetIDPtr());
  }
  // A blob bound to the ID of column col of row key, marked for deferred load.
  RefPtr<TZQNBlob> Fetch(int key, const char* col, bool isUnicode = false) {
    ISC_QUAD id;
    auto blob = NewBlob(isUnicode);
    if (!ZQNQuadStatement::QueryID(*Connection, Tr(),
                                   "SELECT " + std::string(col) + " FROM " + Table + " WHERE ID = " + std::to_string(key), id))
      return RefPtr<TZQNBlob>();
    blob->SetID(id);
    blob->SetDeferredLoad(true);
    return blob;
  }
  // Stores data in column B of row 1 (streamed when asked), commits and
  // answers the blob fetched back without deferred loading or cache
  // (streamed when asked); empty when the row is not found.
  RefPtr<TZQNBlob> StoredAndFetchedUncached(const TBytes& data, bool streamed) {
    auto blob = NewBlob();
    if (streamed) blob->SetStreamed(true);
    blob->SetAsBytes(data);
    Store(*blob, 1, "B");
    Commit();
    auto read = Fetch(1, "B");
    if (!read) return read;
    read->SetDeferredLoad(false);
    if (streamed) read->SetStreamed(true);
    read->SetCached(false);
    return read;
  }
};

TEST_F(ZQNBlobServer, BinaryRoundTripsAtSegmentBoundaries) {
  const std::size_t sizes[] = {1, 65534, 65535, 65536, 65537, 131070, 131071, 3 * 1024 * 1024 + 17};
  int key = 0;
  for (std::size_t n : sizes) {
    auto blob = NewBlob();
    blob->SetAsBytes(RandomBytes(n, static_cast<unsigned>(n)));
    Store(*blob, ++key, "B");
  }
  Commit();
  key = 0;
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    ++key;
    EXPECT_EQ(Scalar("SELECT OCTET_LENGTH(B) FROM " + Table + " WHERE ID = " + std::to_string(key)), std::to_string(n));
    auto blob = Fetch(key, "B");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->GetSize(), static_cast<std::int64_t>(n));  // from the blob information, not loaded
    EXPECT_TRUE(blob->GetDeferredLoad());
    EXPECT_TRUE(blob->GetAsBytes() == RandomBytes(n, static_cast<unsigned>(n)));
    EXPECT_FALSE(blob->GetDeferredLoad());
    EXPECT_EQ(blob->GetHandle(), 0u);  // a loaded segmented blob is closed
  }
  Commit();
}

TEST_F(ZQNBlobServer, DirectWritesSplitIntoFullSegments) {
  // A direct write of 200000 bytes: three segments of 65535 and one of 3395.
  const TBytes data = RandomBytes(200000, 7);
  auto blob = NewBlob();
  blob->SetCached(false);
  blob->CreateServerBlob();
  EXPECT_EQ(blob->Write(0, static_cast<std::int64_t>(data.size()), data.data()), 200000);
  blob->CloseBlob();
  ZQNQuadStatement::ExecuteWithID(*Connection, Tr(), "INSERT INTO " + Table + " (ID, B) VALUES (?, ?)", 1,
                                  ZQNQuadStatement::SQL_BLOB, blob->GetIDPtr());
  Commit();
  auto read = Fetch(1, "B");
  ASSERT_TRUE(read);
  read->EnsureBlobInfo();
  EXPECT_EQ(read->GetTotalLength(), 200000);
  EXPECT_EQ(read->GetSegmentCount(), 4);
  EXPECT_EQ(read->GetMaxSegment(), 65535);
  EXPECT_TRUE(read->GetAsBytes() == data);
  Commit();
}

TEST_F(ZQNBlobServer, Utf8TextBeyondTheBasicPlane) {
  // 4-byte characters, 3-byte, 2-byte and ASCII; the surrogate pairs fall on
  // every position relative to the chunk boundaries.
  std::string text;
  std::int64_t chars = 0;
  const char* parts[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF0\x90\x8D\x88"};
  for (int i = 0; i < 400000; ++i, ++chars) text += parts[(i * 7 + i / 3) % 5];
  // Narrow content goes out byte for byte; wide content is encoded on the way.
  auto narrow = NewBlob();
  narrow->SetAsString(text);
  Store(*narrow, 1, "T");
  auto wide = NewBlob(true);
  wide->SetAsWideString(QsFunctions::Utf8Decode(text));
  Store(*wide, 2, "T");
  Commit();
  for (int key : {1, 2}) {
    SCOPED_TRACE(key);
    const std::string where = " FROM " + Table + " WHERE ID = " + std::to_string(key);
    EXPECT_EQ(Scalar("SELECT CHAR_LENGTH(T)" + where), std::to_string(chars));
    EXPECT_EQ(Scalar("SELECT OCTET_LENGTH(T)" + where), std::to_string(text.size()));
    auto bytes = Fetch(key, "T");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->GetAsString() == text);
    auto unicode = Fetch(key, "T", true);
    EXPECT_TRUE(unicode->GetAsWideString() == QsFunctions::Utf8Decode(text));
    EXPECT_EQ(unicode->GetSize(), 2 * static_cast<std::int64_t>(QsFunctions::Utf8Decode(text).size()));
  }
  Commit();
}

TEST_F(ZQNBlobServer, EmptyAndNullBlobs) {
  auto empty = NewBlob();
  Store(*empty, 1, "B");
  EXPECT_TRUE(empty->HasID());
  ZQNQuadStatement::ExecuteWithID(*Connection, Tr(), "INSERT INTO " + Table + " (ID, B) VALUES (?, ?)", 2,
                                  ZQNQuadStatement::SQL_BLOB, nullptr);
  Commit();
  EXPECT_EQ(Scalar("SELECT OCTET_LENGTH(B) FROM " + Table + " WHERE ID = 1"), "0");
  EXPECT_EQ(Scalar("SELECT B FROM " + Table + " WHERE ID = 2"), "(null)");
  auto read = Fetch(1, "B");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetSize(), 0);
  EXPECT_FALSE(read->GetDeferredLoad());  // length 0 drops the deferred load
  EXPECT_TRUE(read->GetAsBytes().empty());
  EXPECT_FALSE(Fetch(2, "B"));
  Commit();
}

TEST_F(ZQNBlobServer, DirectSegmentedReadIgnoresPosition) {
  const TBytes data = RandomBytes(150000, 3);
  auto read = StoredAndFetchedUncached(data, false);
  ASSERT_TRUE(read);
  read->EnsureBlobInfo();  // opens the handle
  TBytes first(100000), rest(100000);
  EXPECT_EQ(read->Read(99999, 100000, first.data()), 100000);  // the position is ignored
  EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
  // Asking past the end answers the bytes that were there.
  EXPECT_EQ(read->Read(0, 100000, rest.data()), 50000);
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 50000, data.begin() + 100000));
  EXPECT_TRUE(read->GetCached());
  EXPECT_EQ(read->GetHandle(), 0u);
  Commit();
}

TEST_F(ZQNBlobServer, StreamBlobSeeks) {
  const TBytes data = RandomBytes(300000, 11);
  auto read = StoredAndFetchedUncached(data, true);
  ASSERT_TRUE(read);
  read->EnsureBlobInfo();
  EXPECT_TRUE(read->GetStreamed());
  TBytes part(70000);
  EXPECT_EQ(read->Read(123456, 70000, part.data()), 70000);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 123456));
  EXPECT_EQ(read->Read(5, 10, part.data()), 10);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, data.begin() + 5));
  EXPECT_EQ(MessageOf([&] { read->SetStreamed(false); }), "Can't change Streamed mode with non-cached BLOB");
  EXPECT_EQ(MessageOf([&] { read->Read(400000, 1, part.data()); }), "Can't set BLOB read position");
  read->CloseBlob();
  // A segmented blob opened as a stream is reported segmented.
  auto segmented = NewBlob();
  segmented->SetAsBytes(data);
  Store(*segmented, 2, "B");
  auto again = Fetch(2, "B");
  again->SetStreamed(true);
  again->EnsureBlobInfo();
  EXPECT_FALSE(again->GetStreamed());
  Commit();
}

TEST_F(ZQNBlobServer, ServerErrorsRaise) {
  auto blob = NewBlob();
  blob->SetID(ISC_QUAD{0x7FFF, 0x7FFFFFFF});
  EXPECT_THROW(blob->ReadSegments(), EZQNError);
  Commit();
}

}  // namespace zqn_blob_test
