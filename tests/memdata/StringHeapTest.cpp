// The string heap: size classes, reuse of freed chunks, reference marks,
// block remainders, large buffers, copies of text, and use from several
// threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "memdata/StringHeap.h"
#include "rtl/Exceptions.h"

namespace {

// Checks the heap from outside, through the returned pointers and the size and mark that BufSize
// and BufMark read for them. Requests up to 2000 bytes are rounded up to a multiple of 8 and cut
// from shared blocks; larger ones keep their exact size and are allocated apart. A mark starts at
// MarkUsed, rises with each added reference and becomes MarkFree at the last dispose. Each test
// has a heap of its own, so buffers still live at its end go with the heap.
TEST(StringHeap, SizeClassesRoundUpToEightBytes) {
  TStringHeap heap;
  struct Case {
    int request, usable;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {100, 104}, {1999, 2000}, {2000, 2000}, {2001, 2001}, {100000, 100000}};
  for (const Case& c : cases) {
    void* buf = heap.NewBuf(c.request);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(TStringHeap::BufSize(buf), c.usable) << c.request;
    EXPECT_EQ(TStringHeap::BufMark(buf), TStringHeap::MarkUsed);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buf) % 8, 0u) << "data is 8-byte aligned";
    // Fills the usable size, not the requested one: the rounded-up bytes belong to the caller too.
    std::memset(buf, 0xAB, static_cast<std::size_t>(c.usable));
    heap.DisposeBuf(buf);
  }
  // A zero or negative size gives nullptr and raises nothing.
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
}

TEST(StringHeap, LargeBuffersAreSeparateAndFlagged) {
  TStringHeap heap;
  EXPECT_TRUE(heap.Empty());
  void* small = heap.NewBuf(2000);
  EXPECT_FALSE(heap.HasLargeBuffers());
  void* large = heap.NewBuf(2001);
  EXPECT_TRUE(heap.HasLargeBuffers());
  heap.DisposeBuf(small);
  // A large buffer outlives Clear; its owner still disposes of it.
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  // Clear stops tracking the large buffer without freeing it, so the heap reports none although
  // the pointer is still valid.
  EXPECT_FALSE(heap.HasLargeBuffers());
  std::memset(large, 1, 2001);
  EXPECT_TRUE(heap.DisposeBuf(large));
  // One left alive when the heap goes is freed with it (LSan would see a leak).
  heap.NewBuf(5000);
}

TEST(StringHeap, FreedChunkIsReusedForTheSameClass) {
  TStringHeap heap;
  void* a = heap.NewBuf(20);  // class 3 (24 bytes)
  void* b = heap.NewBuf(20);
  heap.DisposeBuf(a);
  // The mark can still be read because a freed small chunk stays inside its block.
  EXPECT_EQ(TStringHeap::BufMark(a), TStringHeap::MarkFree);
  EXPECT_EQ(heap.NewBuf(17), a);  // same class, same chunk
  EXPECT_EQ(TStringHeap::BufMark(a), TStringHeap::MarkUsed);
  // Chunk a is in use again and b was not freed, so this request needs a third chunk.
  EXPECT_NE(heap.NewBuf(24), b);
}

TEST(StringHeap, ReferencesKeepABufferUntilTheLastDispose) {
  TStringHeap heap;
  void* buf = heap.NewBuf(10);
  heap.AddRefBuf(buf);
  EXPECT_EQ(TStringHeap::BufMark(buf), TStringHeap::MarkUsed + 1);
  // DisposeBuf returns true only when it drops the last reference; here one is left.
  EXPECT_FALSE(heap.DisposeBuf(buf));
  EXPECT_EQ(TStringHeap::BufMark(buf), TStringHeap::MarkUsed);
  EXPECT_TRUE(heap.DisposeBuf(buf));
  EXPECT_EQ(TStringHeap::BufMark(buf), TStringHeap::MarkFree);
  // A free chunk must be refused, or it could be handed out twice and end up with two owners.
  EXPECT_THROW(heap.DisposeBuf(buf), EAssertionFailed);
  EXPECT_THROW(heap.AddRefBuf(buf), EAssertionFailed);
  heap.AddRefBuf(nullptr);
  EXPECT_FALSE(heap.DisposeBuf(nullptr));
}

TEST(StringHeap, DisposeMessagesAreExact) {
  TStringHeap heap;
  void* buf = heap.NewBuf(10);
  heap.DisposeBuf(buf);
  try {
    heap.DisposeBuf(buf);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "DisposeBuf failed");
  }
  try {
    heap.AddRefBuf(buf);
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The expected text says AddRefStr although the call is AddRefBuf; the match is exact.
    EXPECT_STREQ(e.what(), "AddRefStr failed");
  }
}

TEST(StringHeap, BlockRemainderServesItsOwnClassLater) {
  TStringHeap heap;
  // 2000-byte chunks take 2008 bytes of a block's 16376: eight fit and
  // 312 bytes remain, too few for a ninth.
  std::vector<void*> big;
  for (int i = 0; i < 8; ++i) big.push_back(heap.NewBuf(2000));
  void* ninth = heap.NewBuf(2000);  // new block; the rest becomes a free chunk of 304 bytes
  void* rest = heap.NewBuf(304);
  // The remainder starts right after the eighth chunk: 2000 data bytes plus the 8 bytes in front
  // of the next data give 2008. The same 8 bytes reduce the remaining 312 to 304 usable.
  EXPECT_EQ(static_cast<char*>(rest), static_cast<char*>(big[7]) + 2008);
  EXPECT_EQ(TStringHeap::BufSize(rest), 304);
  EXPECT_NE(ninth, rest);
}

TEST(StringHeap, ClearOnEmptyHeapDoesNothingAndAfterClearANewBlockIsUsed) {
  TStringHeap heap;
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  char* s = heap.AllocStr("hello");
  EXPECT_FALSE(heap.Empty());
  // s points to released memory from here on and must not be read.
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  char* t = heap.AllocStr("world");
  EXPECT_STREQ(t, "world");
  (void)s;
}

TEST(StringHeap, TextCopies) {
  TStringHeap heap;
  EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
  EXPECT_STREQ(heap.AllocStr("abc"), "abc");
  char* part = heap.AllocStr("abcdef", 3);
  EXPECT_STREQ(part, "abc");
  // Three characters and the terminator take 4 bytes, which round up to 8.
  EXPECT_EQ(TStringHeap::BufSize(part), 8);

  struct Trim {
    const char* text;
    int length;
    int kept;
  } trims[] = {{"ab  ", 4, 2}, {"    ", 4, 0}, {"a\0 \0", 4, 1}, {"", 0, 0}, {" a", 2, 2}};
  for (const Trim& c : trims) {
    // The length goes in as the size of the text and comes back as the size kept. Trailing blanks
    // and NULs are both cut, so "a\0 \0" shrinks from 4 to 1, while the leading blank of " a"
    // stays. Text of blanks only still gives a terminated buffer, not nullptr.
    std::int32_t len = c.length;
    char* buf = heap.AllocTrimmedStr(c.text, len);
    EXPECT_EQ(len, c.kept) << c.text;
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), std::string(c.text, static_cast<std::size_t>(c.kept)));
    EXPECT_EQ(buf[len], '\0');
  }

  const WideChar text[] = u"h\u00e9llo \U0001F600  ";
  WideChar* w = heap.AllocWideStr(text);
  EXPECT_EQ(WideString(w), WideString(text));
  // Starts at a value no result can have, so the 8 below must come from the call.
  std::int32_t wl = -1;
  WideChar* tw = heap.AllocTrimmedWideStr(text, wl);
  EXPECT_EQ(wl, 8);  // "h\u00e9llo " + surrogate pair
  EXPECT_EQ(WideString(tw), WideString(u"h\u00e9llo \U0001F600"));
  EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
}

// Several threads allocate, share and free buffers of one heap at once; each
// checks its bytes survive. Run under AddressSanitizer by the test build.
TEST(StringHeap, ConcurrentAllocateAndFree) {
  TStringHeap heap;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread writes only its own element, and the totals are
  // read after the joins, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread repeats the same sequence of requests in every run, though not the
      // interleaving.
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      std::vector<std::pair<char*, int>> live;
      for (int i = 0; i < kRounds; ++i) {
        // Allocates in about two of three rounds, and whenever nothing is live, which also keeps
        // the modulo below from dividing by zero. At 64 live buffers it only frees.
        if (live.size() < 64 && (rng() % 3 != 0 || live.empty())) {
          // Sizes run from 1 to 3000, so both block chunks and large buffers take part.
          int size = static_cast<int>(rng() % 3000) + 1;
          auto* buf = static_cast<char*>(heap.NewBuf(size));
          std::memset(buf, t + 1, static_cast<std::size_t>(size));
          // Takes a reference and gives it back, leaving the buffer live with its count unchanged.
          if (rng() % 4 == 0) heap.AddRefBuf(buf), heap.DisposeBuf(buf);
          live.emplace_back(buf, size);
        } else {
          std::size_t k = rng() % live.size();
          // Copies the pair, so buf and size stay valid when the entry is erased.
          auto [buf, size] = live[k];
          for (int j = 0; j < size; ++j)
            if (buf[j] != t + 1) {
              // A foreign byte means the memory was shared with another owner. The break counts
              // each damaged buffer once.
              ++failures[t];
              break;
            }
          heap.DisposeBuf(buf);
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      for (auto& [buf, size] : live) heap.DisposeBuf(buf);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
