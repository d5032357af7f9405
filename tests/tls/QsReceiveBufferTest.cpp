// The receive buffer: order and count of bytes across blocks, discarding
// reads, block reuse, peeking and searching, waiting with time-out and
// close, and one writer thread against one reader thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/QsUtils.h"
#include "tls/QsReceiveBuffer.h"

namespace {

// Steps of 31 modulo 256 reach each byte value once in 256 positions, so a value recurs exactly
// 256 bytes later; seed shifts the sequence.
TBytes Pattern(int n, int seed = 0) {
  TBytes b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<Byte>(i * 31 + seed);
  return b;
}

TEST(ReceiveBuffer, KeepsOrderAcrossBlocksInAnyChunking) {
  for (int chunk : {1, 7, 100, 4096, 5000}) {
    TReceiveBuffer b(4096);
    const TBytes data = Pattern(20000);
    // 3333 does not divide 4096, so writes straddle block ends; the seventh and last carries 2
    // bytes (20000 - 6 * 3333).
    for (int at = 0; at < 20000; at += 3333) b.Write(data, at, std::min(3333, 20000 - at));
    EXPECT_EQ(b.GetAvailable(), 20000);
    EXPECT_EQ(b.PeekByte(4096), data[4096]);
    // The search starts on the match itself, and the result counts from the read position, not
    // from the start index.
    EXPECT_EQ(b.IndexOf(data[9000], 9000), 9000);
    TBytes out(20000);
    int got = 0;
    // Once got is 20000 the requested count is 0, so Read returns 0 and the loop ends.
    for (int n; (n = b.Read(out, got, std::min(chunk, 20000 - got))) > 0;) got += n;
    EXPECT_EQ(got, 20000) << chunk;
    EXPECT_EQ(out, data) << chunk;
    EXPECT_EQ(b.GetAvailable(), 0);
    EXPECT_EQ(b.Read(out, 0, 10), 0);
  }
}

TEST(ReceiveBuffer, DiscardsReusesAndPeeks) {
  TReceiveBuffer b(16384);
  const TBytes data = Pattern(16384);
  b.Write(data, 0, 16384);
  EXPECT_EQ(b.Read(nullptr, 0, 100), 100);  // discarded
  EXPECT_EQ(b.PeekByte(0), data[100]);
  const auto next = std::find(data.begin() + 101, data.end(), data[100]);
  // Positions count from the first unread byte: data[100] recurs at 356, so 256 is expected.
  // Starting at 1 skips the match at 0.
  EXPECT_EQ(b.IndexOf(data[100], 1), next - data.begin() - 100);
  EXPECT_EQ(b.IndexOf(data[100], 16384), -1);
  TBytes out(16384);
  EXPECT_EQ(b.Read(out, 0, 16384), 16384 - 100);
  // The lone full block was read to its end: it starts over.
  EXPECT_EQ(b.GetAvailable(), 0);
  b.Write(data, 0, 10);
  EXPECT_EQ(b.GetAvailable(), 10);
  EXPECT_EQ(b.Read(out, 0, 16384), 10);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin()));
  try {
    b.PeekByte(0);
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seNotEnoughData);
    EXPECT_STREQ(e.what(), "There is no enough data to read");
  }
  b.Write(data, 0, 0);  // nothing
  EXPECT_EQ(b.GetAvailable(), 0);
}

TEST(ReceiveBuffer, WaitsForDataUntilTimeOutOrClose) {
  TReceiveBuffer b;
  EXPECT_FALSE(b.WaitForData(1, 0));
  EXPECT_FALSE(b.WaitForData(1, 30));
  int calls = 0;
  // Counts a notification only if the written bytes are already available inside it. The plain int
  // is read after the writer is joined.
  b.SetOnDataReceived([&](TReceiveBuffer& buffer) { calls += buffer.GetAvailable() > 0; });
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const TBytes one = {1, 2};
    b.Write(one, 0, 2);
  });
  EXPECT_TRUE(b.WaitForData(2, 5000));
  writer.join();
  EXPECT_EQ(calls, 1);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.Close();
  });
  // Two bytes are still unread, so a request for 3 has to wait until Close ends it.
  EXPECT_FALSE(b.WaitForData(3, 5000));
  closer.join();
  EXPECT_TRUE(b.IsClosed());
}

TEST(ReceiveBuffer, OneWriterThreadAndOneReaderThread) {
  TReceiveBuffer b(1024);
  const TBytes data = Pattern(300000, 5);
  std::thread writer([&] {
    for (int at = 0; at < 300000; at += 777) b.Write(data, at, std::min(777, 300000 - at));
  });
  TBytes out(300000);
  int got = 0;
  while (got < 300000) {
    // Leaves the loop instead of asserting: returning with writer still joinable would terminate
    // the program. A stall shows up in got below.
    if (!b.WaitForData(1, 5000)) break;
    got += b.Read(out, got, std::min(500, 300000 - got));
  }
  writer.join();
  EXPECT_EQ(got, 300000);
  EXPECT_EQ(out, data);
}

}  // namespace
