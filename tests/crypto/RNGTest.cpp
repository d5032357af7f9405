// Random generators: interface rules and that the output does not follow
// caller seeds (it comes from the operating system).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CryptoTestUtil.h"
#include "crypto/QsRNG.h"
#include "rtl/Exceptions.h"

using namespace CryptoTest;

namespace {

TEST(RNG, CountsAndRanges) {
  TQsRandomLFSR r;
  EXPECT_EQ(r.RegisterSize(), 128);
  r.SetDefaultRegister();
  EXPECT_EQ(r.RegisterSize(), 128);
  TBytes buf(8, 0xAB);
  r.Random(buf.data(), 0);
  r.Random(buf.data(), -3);
  r.RandomRange(buf, 2, 0);
  EXPECT_EQ(buf, TBytes(8, 0xAB));
  EXPECT_EQ(r.ProducedCount(), 0u);
  r.RandomRange(buf, 3, 5);
  EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 3), TBytes(3, 0xAB));
  EXPECT_EQ(r.ProducedCount(), 5u);
  EXPECT_THROW(r.RandomRange(buf, 4, 5), EArgumentOutOfRangeException);
}

// Seeding with the same data never replays output, neither on one object
// nor across objects: a caller cannot make keys or nonces predictable.
TEST(RNG, SeedsDoNotMakeOutputRepeat) {
  RefPtr<IQsRandom> a = MakeRef<TQsRandomLFSR>(), b = MakeRef<TQsRandomLFSR>();
  const TBytes seed = Pattern(40);
  std::set<TBytes> blocks;
  for (int round = 0; round < 2; ++round) {
    for (IQsRandom* g : {a.Get(), b.Get()}) {
      g->Seed(seed);
      for (int i = 0; i < 2; ++i) {
        TBytes block(16);
        g->Random(block, 0, 16);
        blocks.insert(block);
      }
    }
  }
  EXPECT_EQ(blocks.size(), 8u);
}

TEST(RNG, OutputLooksUniform) {
  TQsRandomLFSR r;
  TBytes buf(1 << 16);
  r.Random(buf.data(), static_cast<int>(buf.size()));
  int counts[256] = {};
  for (Byte b : buf) ++counts[b];
  // 256 expected per value; a working source stays far inside these bounds.
  for (int c : counts) {
    EXPECT_GT(c, 150);
    EXPECT_LT(c, 370);
  }
}

TEST(RNG, SharedAcrossThreads) {
  RefPtr<TQsRandomLFSR> r = MakeRef<TQsRandomLFSR>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([r] {
      Byte b[64];
      for (int i = 0; i < 200; ++i) r->Random(b, sizeof b);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(r->ProducedCount(), 4u * 200u * 64u);
}

}  // namespace

namespace {
// A seed stream is read whole from its start, wherever it was positioned.
TEST(RNG, SeedFromStreamReadsWholeStream) {
  TMemoryStream stream;
  const TBytes seed = CryptoTest::Pattern(100);
  stream.WriteBuffer(seed.data(), static_cast<std::int64_t>(seed.size()));
  stream.SetPosition(40);
  TQsRandomLFSR r;
  r.SeedFromStream(stream);
  EXPECT_EQ(stream.GetPosition(), 100);
  TMemoryStream empty;
  r.SeedFromStream(empty);
}
}  // namespace
