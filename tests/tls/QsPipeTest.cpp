// The memory pool, read-only sequences, the pipe's reader and writer
// protocols (pausing, cancellation, completion, continuations), the stream
// adapters, and a producer/consumer stress run (meant for ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/QsUtils.h"
#include "tls/QsPipe.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_pipe_test {

namespace {

// Adding i >> 8 keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is 0 +
// 1792 + 1, which is 1 after the cast. Blocks lost or swapped at a 256-byte or 4096-byte boundary
// therefore show up in comparisons.
TBytes Pattern(std::size_t count, std::uint8_t seed = 0) {
  TBytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// Thresholds are in bytes. Passing -1 asks the pipe for its own values, and 0 for both turns
// pausing off, which lets a test write large amounts and read them back on one thread.
TQsPipeOptions Options(std::int32_t segment, std::int64_t pause, std::int64_t resume) {
  TQsPipeOptions options;
  options.MinimumSegmentSize = segment;
  options.PauseWriterThreshold = pause;
  options.ResumeWriterThreshold = resume;
  return options;
}

// TryGet hands out one contiguous piece per call and moves the position on, so the result shows
// how the bytes are split over segments, which ToArray would hide.
std::vector<std::int32_t> PieceLengths(const TQsReadOnlySequence& sequence) {
  std::vector<std::int32_t> lengths;
  TQsSequencePosition position = sequence.Start();
  TQsMemoryRef memory;
  while (sequence.TryGet(position, memory)) lengths.push_back(memory.Length);
  return lengths;
}

// Exceptions that are not an E pass through and fail the test. The placeholder text returned when
// nothing is thrown matches no expected message, so a missing exception is reported as a plain
// mismatch.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message;
  }
  return "(no exception)";
}

// Writes bytes through GetMemory/Advance and flushes.
void WriteThrough(TQsPipeWriter& writer, const TBytes& bytes) {
  // The whole array is copied into one piece of memory, so this relies on GetMemory returning at
  // least the size asked for. The bytes reach the reader with the Flush at the end, not with
  // Advance.
  TQsMemoryRef memory = writer.GetMemory(static_cast<std::int32_t>(bytes.size()));
  TQsMemoryRefHelper::CopyFrom(bytes, 0, static_cast<std::int32_t>(bytes.size()), memory);
  writer.Advance(static_cast<std::int32_t>(bytes.size()));
  writer.Flush();
}

}  // namespace

// ---- Memory pool ----

TEST(QsMemoryPool, RoundsToSizeClassesAndCachesUpTo64PerClass) {
  TQsMemoryPool pool;
  // Small requests, zero included, get the smallest class. 4097 goes straight to 16384, and 70000
  // is above the largest class and is given exactly as asked.
  const struct {
    std::int32_t Asked, Given;
  } cases[] = {{0, 4096}, {1, 4096}, {4096, 4096}, {4097, 16384}, {20000, 32768}, {65536, 65536}, {70000, 70000}};
  for (const auto& c : cases) {
    TQsMemoryBlock block = pool.Rent(c.Asked);
    EXPECT_EQ(block.Size, c.Given) << c.Asked;
    // Each block goes back before the next Rent, so the requests for 0, 1 and 4096 share one
    // block. That is why the cached count below is 1 and not 3.
    pool.Return(block.Block, block.Size);
  }
  // One block of each class is cached now; the 70000-byte block was freed.
  EXPECT_EQ(pool.GetCachedCount(4096), 1);
  EXPECT_EQ(pool.GetCachedCount(70000), 0);

  // The most recently returned block comes back first.
  TQsMemoryBlock a = pool.Rent(100), b = pool.Rent(100);
  // The block returned last here is b, so a last-in, first-out cache must hand out b next.
  pool.Return(a.Block, a.Size);
  pool.Return(b.Block, b.Size);
  EXPECT_EQ(pool.Rent(1).Block, b.Block);
  // The Rent inside the expectation took b out of the cache again, so it is given back before the
  // bulk part starts.
  pool.Return(b.Block, b.Size);

  // All 70 blocks are held at once, which forces that many distinct ones. Returning them then
  // overfills the class: 64 stay cached and 6 are freed.
  std::vector<TQsMemoryBlock> blocks;
  for (int i = 0; i < 70; ++i) blocks.push_back(pool.Rent(4096));
  for (const TQsMemoryBlock& block : blocks) pool.Return(block.Block, block.Size);
  EXPECT_EQ(pool.GetCachedCount(4096), 64);  // the 65th and later were freed
  // A null block must be accepted quietly, while a negative size is an argument error.
  pool.Return(nullptr, 4096);
  EXPECT_THROW(pool.Rent(-1), ArgumentException);
}

TEST(QsMemoryPool, ProcessWidePoolExistsWhileTheModuleRuns) { EXPECT_NE(TQsMemoryPool::Instance(), nullptr); }

// ---- Pipe: reading and writing ----

TEST(QsPipe, WriteFillsSegmentsAndReaderSeesOneSequence) {
  // With -1 the pause threshold for 4096-byte segments is far above 10000, so Write returns
  // although nobody is reading yet.
  TQsPipe pipe(Options(4096, -1, -1));
  const TBytes data = Pattern(10000);
  // Write flushes by itself, so Read below finds the data without a separate Flush. The split is
  // 4096 + 4096 + 1808 = 10000.
  pipe.Writer().Write(data);
  TQsReadResult result = pipe.Reader().Read();
  ASSERT_TRUE(result.Buffer);
  EXPECT_EQ(result.Buffer->Length(), 10000);
  EXPECT_FALSE(result.Buffer->IsSingleSegment());
  EXPECT_EQ(PieceLengths(*result.Buffer), (std::vector<std::int32_t>{4096, 4096, 1808}));
  EXPECT_EQ(result.Buffer->ToArray(), data);
  // With a single argument, everything before the position counts as both consumed and examined.
  // The call also ends the open read.
  pipe.Reader().AdvanceTo(result.Buffer->End());
  EXPECT_EQ(pipe.GetUnconsumedBytes(), 0);
}

TEST(QsPipe, TryReadFollowsFlushAndAdvance) {
  TQsPipe pipe;
  TQsReadResult result;
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  // A hint of 0 means any size will do, but the memory returned still has room for at least one
  // byte.
  TQsMemoryRef memory = pipe.Writer().GetMemory(0);
  EXPECT_GE(memory.Length, 1);
  std::memset(memory.Data(), 'x', 10);
  // Advance records that ten bytes were written without showing them to the reader; Flush is the
  // step that publishes them.
  pipe.Writer().Advance(10);
  EXPECT_FALSE(pipe.Reader().TryRead(result));  // not flushed yet
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  ASSERT_TRUE(result.Buffer);
  EXPECT_EQ(result.Buffer->Length(), 10);
  // Nothing consumed or examined: the same bytes come again.
  pipe.Reader().AdvanceTo(result.Buffer->Start(), result.Buffer->Start());
  TQsReadResult again;
  ASSERT_TRUE(pipe.Reader().TryRead(again));
  EXPECT_EQ(again.Buffer->Length(), 10);
  // Everything examined, half consumed: the reader waits for new bytes.
  pipe.Reader().AdvanceTo(again.Buffer->GetPosition(5), again.Buffer->End());
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  WriteThrough(pipe.Writer(), TBytes{'y'});
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  EXPECT_EQ(result.Buffer->ToArray(), (TBytes{'x', 'x', 'x', 'x', 'x', 'y'}));
  pipe.Reader().AdvanceTo(result.Buffer->End());
  EXPECT_FALSE(pipe.Reader().TryRead(result));
}

TEST(QsPipe, SegmentsAreRecycledThroughTheStack) {
  // Pausing is off, so one thread can write 20000 bytes before reading. That takes five segments a
  // round: four full ones hold 16384 bytes and the fifth holds 3616.
  TQsPipe pipe(Options(4096, 0, 0));
  for (int round = 0; round < 3; ++round) {
    pipe.Writer().Write(Pattern(20000));
    TQsReadResult result = pipe.Reader().Read();
    pipe.Reader().AdvanceTo(result.Buffer->End());
  }
  // Segments that were read go back to the pipe's stack for the next writes.
  EXPECT_GE(pipe.GetPooledSegmentCount(), 4);
}

TEST(QsPipe, WriterPausesAtThresholdAndResumesBelowIt) {
  // -1 thresholds with 4096-byte segments: pause at 262144, resume below 65536.
  TQsPipe pipe(Options(4096, -1, -1));
  EXPECT_EQ(pipe.GetPauseWriterThreshold(), 262144);
  EXPECT_EQ(pipe.GetResumeWriterThreshold(), 65536);
  TQsFlushResult flush;
  // One byte short of the threshold. Write also waits for its flush, so reaching the threshold
  // here would block the test's only thread.
  pipe.Writer().Write(Pattern(262143));
  EXPECT_TRUE(pipe.Writer().GetWaitEvent().IsSet());
  TQsMemoryRef memory = pipe.Writer().GetMemory(1);
  memory.Data()[0] = 1;
  pipe.Writer().Advance(1);
  // False means the flush is pending and its result has to be fetched later with GetFlushResult,
  // once the wait event is set. Asking earlier raises the error checked below.
  EXPECT_FALSE(pipe.Writer().FlushAsync(flush));  // 262144 reached: paused
  EXPECT_FALSE(pipe.Writer().GetWaitEvent().IsSet());
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Writer().GetFlushResult(); }),
            "Can not GetResult unless awaiter is completed");

  TQsReadResult result = pipe.Reader().Read();
  // Examining down to exactly 65536 unconsumed bytes keeps the writer paused.
  pipe.Reader().AdvanceTo(result.Buffer->Start(), result.Buffer->GetPosition(262144 - 65536));
  EXPECT_FALSE(pipe.Writer().GetWaitEvent().IsSet());
  // A second read succeeds at once because 65536 bytes have not been examined yet.
  result = pipe.Reader().Read();
  // Examining one byte more leaves 65535, which is below the resume threshold, and the writer is
  // released. Nothing has been consumed, so it is the examined position that drives resuming.
  pipe.Reader().AdvanceTo(result.Buffer->Start(), result.Buffer->GetPosition(262144 - 65535));
  EXPECT_TRUE(pipe.Writer().GetWaitEvent().IsSet());
  flush = pipe.Writer().GetFlushResult();
  EXPECT_FALSE(flush.IsCanceled);
  EXPECT_FALSE(flush.IsCompleted);
}

TEST(QsPipe, ZeroThresholdsNeverPause) {
  TQsPipe pipe(Options(4096, 0, 0));
  TQsFlushResult flush;
  for (int i = 0; i < 64; ++i) {
    // Each round commits at least 18432 bytes, so 64 rounds give at least 1179648, more than the
    // 1048576 checked at the end. The contents do not matter, just the count.
    TQsMemoryRef memory = pipe.Writer().GetMemory(16384 + 2048);
    pipe.Writer().Advance(memory.Length);
    EXPECT_TRUE(pipe.Writer().FlushAsync(flush));
  }
  EXPECT_GT(pipe.GetUnconsumedBytes(), 1 << 20);
}

TEST(QsPipe, ReadTimesOutWithItsMessage) {
  TQsPipe pipe;
  // The pipe is empty and has no writer activity, so the timeout is the one thing that can end
  // this read. The message repeats the number passed in.
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { pipe.Reader().Read(100); }),
            "The reading timed out after 100 milliseconds");
}

TEST(QsPipe, FlushTimesOutWhilePaused) {
  TQsPipe pipe(Options(4096, 10, 5));
  // Ten bytes reach the pause threshold of 10 and no reader drains them, so Write waits until its
  // timeout of 1 millisecond runs out.
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { pipe.Writer().Write(Pattern(10), 1); }),
            "The writing timed out after 1 milliseconds");
}

// ---- Pipe: cancellation ----

TEST(QsPipe, CancelPendingReadAndFlushGiveOneCanceledResult) {
  TQsPipe pipe(Options(4096, 10, 5));
  // Cancelling with no read in progress is remembered, and the next Read returns immediately with
  // IsCanceled set and no buffer.
  pipe.Reader().CancelPendingRead();
  TQsReadResult result = pipe.Reader().Read();
  EXPECT_TRUE(result.IsCanceled);
  EXPECT_FALSE(result.Buffer);
  // A cancelled result still opens a read, which must be closed before the next one. With no
  // buffer there is no position to give, so an empty one is passed.
  pipe.Reader().AdvanceTo(TQsSequencePosition());
  EXPECT_FALSE(pipe.Reader().TryRead(result));  // the flag was cleared

  TQsFlushResult flush;
  TQsMemoryRef memory = pipe.Writer().GetMemory(10);
  pipe.Writer().Advance(10);
  EXPECT_FALSE(pipe.Writer().FlushAsync(flush));
  // Cancelling wakes the flush once but does not lift the pause: the ten bytes are still unread,
  // so the wait event is clear again after the result is taken.
  pipe.Writer().CancelPendingFlush();
  flush = pipe.Writer().GetFlushResult();
  EXPECT_TRUE(flush.IsCanceled);
  EXPECT_FALSE(pipe.Writer().GetWaitEvent().IsSet());  // paused again
  (void)memory;
}

TEST(QsPipe, CancellationTokensCancelPendingOperations) {
  TQsPipe pipe(Options(4096, 10, 5));
  TQsCancellationToken readToken;
  TQsReadResult result;
  // Nothing is readable, so the read stays pending and is tied to the token. Cancelling the token
  // completes it on the calling thread, which is why the event can be checked right away.
  EXPECT_FALSE(pipe.Reader().ReadAsync(result, &readToken));
  readToken.Cancel();
  EXPECT_TRUE(pipe.Reader().GetWaitEvent().IsSet());
  result = pipe.Reader().GetReadResult();
  EXPECT_TRUE(result.IsCanceled);
  pipe.Reader().AdvanceTo(TQsSequencePosition());
  // A token that is already cancelled raises an exception at the start of the call instead of
  // giving a cancelled result.
  EXPECT_THROW(pipe.Reader().ReadAsync(result, &readToken), OperationCanceledException);

  TQsCancellationToken flushToken;
  TQsFlushResult flush;
  pipe.Writer().GetMemory(20);
  pipe.Writer().Advance(20);
  EXPECT_FALSE(pipe.Writer().FlushAsync(flush, &flushToken));
  flushToken.Cancel();
  EXPECT_TRUE(pipe.Writer().GetFlushResult().IsCanceled);
}

// ---- Pipe: completion ----

TEST(QsPipe, WriterExceptionReachesTheReaderOnce) {
  TQsPipe pipe;
  WriteThrough(pipe.Writer(), TBytes{1, 2, 3});
  // The pipe takes ownership of the exception and raises it in the first Read. After that, reads
  // return normally, first with the three bytes and then with IsCompleted and no buffer.
  pipe.Writer().Complete(std::make_unique<EQsError>(seConnectionClosed));
  try {
    pipe.Reader().Read();
    FAIL() << "no exception";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seConnectionClosed);
  }
  TQsReadResult result = pipe.Reader().Read();
  EXPECT_TRUE(result.IsCompleted);
  ASSERT_TRUE(result.Buffer);
  EXPECT_EQ(result.Buffer->ToArray(), (TBytes{1, 2, 3}));  // written bytes stay readable
  pipe.Reader().AdvanceTo(result.Buffer->End());
  result = pipe.Reader().Read();
  EXPECT_TRUE(result.IsCompleted);
  EXPECT_FALSE(result.Buffer);
  pipe.Reader().AdvanceTo(TQsSequencePosition());
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Writer().GetMemory(1); }),
            "Writing is not allowed after writer was completed");
}

TEST(QsPipe, CompletionCallbacksTakeTheExceptionInstead) {
  TQsPipe pipe;
  std::string seen;
  // The callback gets a null pointer when there is no exception to report, so it must test before
  // reading the message. It runs inside Complete, on the thread that calls it.
  pipe.Reader().OnWriterCompleted([&](const Exception* e) { seen = e != nullptr ? e->Message : "none"; });
  pipe.Writer().Complete(std::make_unique<InvalidDataException>("broken"));
  EXPECT_EQ(seen, "broken");
  TQsReadResult result = pipe.Reader().Read();  // delivered already: no raise
  EXPECT_TRUE(result.IsCompleted);
  pipe.Reader().AdvanceTo(TQsSequencePosition());

  // Registered after completion: runs at once without an exception.
  pipe.Reader().OnWriterCompleted([&](const Exception* e) { seen = e != nullptr ? e->Message : "none"; });
  EXPECT_EQ(seen, "none");
  EXPECT_THROW(pipe.Reader().OnWriterCompleted(nullptr), ArgumentException);

  bool readerDone = false;
  pipe.Writer().OnReaderCompleted([&](const Exception*) { readerDone = true; });
  pipe.Reader().Complete();
  EXPECT_TRUE(readerDone);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Reader().Read(); }),
            "Reading is not allowed after reader was completed");
}

TEST(QsPipe, ReaderCompletionReleasesAPausedWriter) {
  TQsPipe pipe(Options(4096, 10, 5));
  TQsFlushResult flush;
  pipe.Writer().GetMemory(20);
  pipe.Writer().Advance(20);
  EXPECT_FALSE(pipe.Writer().FlushAsync(flush));
  // The reader's exception surfaces in the writer's pending flush, and just once: the next Flush
  // returns normally, with IsCompleted telling the writer that nobody reads any more.
  pipe.Reader().Complete(std::make_unique<InvalidOperationException>("reader gone"));
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Writer().GetFlushResult(); }), "reader gone");
  flush = pipe.Writer().Flush();
  EXPECT_TRUE(flush.IsCompleted);
}

TEST(QsPipe, ResetNeedsBothSidesCompleted) {
  TQsPipe pipe;
  // These 5000 bytes are left unread on purpose. After Reset, the reader must see the single new
  // byte and none of them, and the completed state must be gone too.
  WriteThrough(pipe.Writer(), Pattern(5000));
  pipe.Reader().Complete();
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { pipe.Reset(); }),
            "Both reader and writer has to be completed to be able to reset the pipe");
  pipe.Writer().Complete();
  pipe.Reset();
  WriteThrough(pipe.Writer(), TBytes{9});
  TQsReadResult result = pipe.Reader().Read();
  EXPECT_EQ(result.Buffer->ToArray(), TBytes{9});
  EXPECT_FALSE(result.IsCompleted);
}

TEST(QsPipe, ContinuationsRunWhenTheSideMayProceed) {
  TQsPipe pipe(Options(4096, 10, 5));
  int readerRuns = 0, writerRuns = 0;
  pipe.Reader().RegisterContinuation([&] { ++readerRuns; });
  EXPECT_EQ(readerRuns, 0);  // stored: the reader waits
  WriteThrough(pipe.Writer(), TBytes{1});
  EXPECT_EQ(readerRuns, 1);
  pipe.Writer().RegisterContinuation([&] { ++writerRuns; });
  EXPECT_EQ(writerRuns, 1);  // not paused: runs at once

  TQsFlushResult flush;
  pipe.Writer().GetMemory(20);
  // With the byte written earlier the pipe holds 21 bytes, above the threshold of 10, so the flush
  // stays pending and the continuation registered next is stored instead of run.
  pipe.Writer().Advance(20);
  EXPECT_FALSE(pipe.Writer().FlushAsync(flush));
  pipe.Writer().RegisterContinuation([&] { ++writerRuns; });
  EXPECT_EQ(writerRuns, 1);
  TQsReadResult result = pipe.Reader().Read();
  pipe.Reader().AdvanceTo(result.Buffer->End());  // resumes the writer
  // Two and not three: the first continuation already ran when it was registered and must not run
  // a second time on resume.
  EXPECT_EQ(writerRuns, 2);
}

// ---- Pipe: refusals ----

TEST(QsPipe, MisuseIsRefusedWithItsMessage) {
  using Op = std::function<void(TQsPipe&)>;
  // Prepare may be null and runs outside the try block, so a failure in the setup is not mistaken
  // for the expected refusal. For bad arguments the message is just the argument's name.
  const struct {
    const char* Name;
    Op Prepare;
    Op Act;
    const char* Message;
  } cases[] = {
      {"negative size hint", nullptr, [](TQsPipe& p) { p.Writer().GetMemory(-1); }, "SizeHint"},
      {"advance past memory", nullptr,
       [](TQsPipe& p) {
         // The length actually granted is used, since the memory can be larger than the one byte
         // asked for.
         TQsMemoryRef m = p.Writer().GetMemory(1);
         p.Writer().Advance(m.Length + 1);
       },
       "Count"},
      {"advance without read", [](TQsPipe& p) { WriteThrough(p.Writer(), TBytes{1}); },
       [](TQsPipe& p) { p.Reader().AdvanceTo(TQsSequencePosition()); }, "No reading operation to complete"},
      {"second read", [](TQsPipe& p) { WriteThrough(p.Writer(), TBytes{1}); },
       [](TQsPipe& p) {
         p.Reader().Read();
         p.Reader().Read();
       },
       "Reading is already in progress"},
      {"examined before consumed", [](TQsPipe& p) { WriteThrough(p.Writer(), TBytes{1, 2, 3}); },
       [](TQsPipe& p) {
         TQsReadResult r = p.Reader().Read();
         p.Reader().AdvanceTo(r.Buffer->GetPosition(2), r.Buffer->GetPosition(1));
       },
       "The examined position must be greater than or equal to the consumed position"},
      {"examined moves back", [](TQsPipe& p) { WriteThrough(p.Writer(), TBytes{1, 2, 3}); },
       [](TQsPipe& p) {
         TQsReadResult r = p.Reader().Read();
         // Leaving the third byte unexamined lets the next Read return at once. Examining up to 1
         // after having examined up to 2 is then the refused step.
         p.Reader().AdvanceTo(r.Buffer->Start(), r.Buffer->GetPosition(2));
         r = p.Reader().Read();
         p.Reader().AdvanceTo(r.Buffer->Start(), r.Buffer->GetPosition(1));
       },
       "The examined position cannot be less than the previously examined position"},
      {"consumed position already passed", [](TQsPipe& p) { WriteThrough(p.Writer(), TBytes{1, 2, 3}); },
       [](TQsPipe& p) {
         TQsReadResult r = p.Reader().Read();
         const TQsSequencePosition start = r.Buffer->Start();
         // Two bytes are consumed while one stays unexamined, so the next Read does not wait. The
         // saved start position now lies before the consumed point.
         p.Reader().AdvanceTo(r.Buffer->GetPosition(2), r.Buffer->GetPosition(2));
         p.Reader().Read();
         p.Reader().AdvanceTo(start);
       },
       "The PipeReader has already advanced past the provided position"},
  };
  for (const auto& c : cases) {
    TQsPipe pipe;
    if (c.Prepare) c.Prepare(pipe);
    std::string message = "(no exception)";
    try {
      c.Act(pipe);
    } catch (const Exception& e) {
      // Catching the base type lets one table cover argument errors and invalid operations; the
      // message tells them apart.
      message = e.Message;
    }
    EXPECT_EQ(message, c.Message) << c.Name;
  }
}

TEST(QsPipe, ForeignPositionIsRefusedNotFollowed) {
  TQsPipe pipe, other;
  WriteThrough(pipe.Writer(), TBytes{1, 2, 3});
  WriteThrough(other.Writer(), TBytes{4, 5, 6});
  TQsReadResult mine = pipe.Reader().Read();
  TQsReadResult theirs = other.Reader().Read();
  // Both pipes hold three bytes, so the offset alone would look valid here. The position must be
  // refused because its segment belongs to the other pipe, and the refusal must not close the open
  // read.
  EXPECT_THROW(pipe.Reader().AdvanceTo(theirs.Buffer->End()), InvalidOperationException);
  pipe.Reader().AdvanceTo(mine.Buffer->End());  // the read is still open and ends normally
  other.Reader().AdvanceTo(theirs.Buffer->End());
}

// ---- Read-only sequences ----

class QsSequence : public ::testing::Test {
 protected:
  // 10000 bytes over segments of 4096, 4096 and 1808 bytes.
  void SetUp() override {
    Data = Pattern(10000, 3);
    Pipe.Writer().Write(Data);
    Result = Pipe.Reader().Read();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so Seq() is not called on a
    // missing buffer. The read stays open for the whole test, which keeps the sequence usable.
    ASSERT_TRUE(Result.Buffer);
  }
  const TQsReadOnlySequence& Seq() { return *Result.Buffer; }
  TBytes Sub(std::size_t start, std::size_t count) { return TBytes(Data.begin() + start, Data.begin() + start + count); }

  // Declared before Result and so destroyed after it: the pipe outlives the buffer that refers to
  // its segments.
  TQsPipe Pipe{Options(4096, 0, 0)};
  TBytes Data;
  TQsReadResult Result;
};

TEST_F(QsSequence, SlicesAcrossSegments) {
  // The pairs aim at the boundaries: 4095 with 2 takes the last byte of one segment and the first
  // of the next, 4096 with 4096 is exactly the middle segment, and 10000 with 0 is an empty slice
  // at the very end.
  const struct {
    std::int64_t Start, Length;
  } cases[] = {{0, 10000}, {0, 0}, {4095, 2}, {4096, 4096}, {5000, 5000}, {10000, 0}, {100, 9000}};
  for (const auto& c : cases) {
    auto slice = Seq().Slice(c.Start, c.Length);
    EXPECT_EQ(slice->Length(), c.Length);
    EXPECT_EQ(slice->ToArray(), Sub(c.Start, c.Length)) << c.Start << "+" << c.Length;
    // The other forms give the same bytes.
    const TQsSequencePosition begin = Seq().GetPosition(c.Start);
    EXPECT_EQ(Seq().Slice(begin, c.Length)->ToArray(), slice->ToArray());
    EXPECT_EQ(Seq().Slice(c.Start, slice->End())->ToArray(), slice->ToArray());
    EXPECT_EQ(Seq().Slice(begin, slice->End())->ToArray(), slice->ToArray());
    EXPECT_EQ(Seq().Slice(begin)->Length(), 10000 - c.Start);
    EXPECT_EQ(Seq().Slice(c.Start)->ToArray(), Sub(c.Start, 10000 - c.Start));
  }
  EXPECT_EQ(Seq().First().Length, 4096);
  // The last segment covers 8192 to 9999, so this slice lies inside it and its first piece is the
  // whole slice.
  EXPECT_EQ(Seq().Slice(9000, 500)->First().Length, 500);
  EXPECT_TRUE(Seq().Slice(9000, 500)->IsSingleSegment());
}

TEST_F(QsSequence, PositionsAndSearch) {
  const TQsSequencePosition p = Seq().GetPosition(5000);
  EXPECT_EQ(Seq().GetPosition(1000, p), Seq().GetPosition(6000));
  EXPECT_EQ(Seq().GetPosition(10000), Seq().End());
  // A position on a segment boundary is the start of the following segment.
  EXPECT_EQ(Seq().GetPosition(4096).Index, 0);
  EXPECT_NE(Seq().GetPosition(4096).Segment, Seq().Start().Segment);

  // A separate pipe of zeros makes the searched byte unique. At 7000 it sits in the second
  // segment, so the search has to cross a boundary, and the slice that ends just before it must
  // find nothing.
  TQsPipe pipe(Options(4096, 0, 0));
  TBytes zeros(10000, 0);
  zeros[7000] = 0xEE;
  pipe.Writer().Write(zeros);
  TQsReadResult result = pipe.Reader().Read();
  EXPECT_EQ(result.Buffer->PositionOf(0xEE), result.Buffer->GetPosition(7000));
  EXPECT_TRUE(result.Buffer->Slice(0, 7000)->PositionOf(0xEE).IsEmpty());
  pipe.Reader().AdvanceTo(result.Buffer->End());
}

TEST_F(QsSequence, RefusalsNameTheArgument) {
  // Limits are tested one step past the valid value: 9000 + 1001 is 10001, one more than the
  // length. A position is checked against the slice it is used on, not against the whole sequence.
  const struct {
    const char* Name;
    std::function<void()> Act;
    const char* Message;
  } cases[] = {
      {"negative offset", [&] { Seq().GetPosition(-1); }, "Offset"},
      {"offset past end", [&] { Seq().GetPosition(10001); }, "Offset"},
      {"negative slice", [&] { Seq().Slice(-1, 1); }, "Start, Count"},
      {"start past end", [&] { Seq().Slice(10001, 0); }, "Start"},
      {"count past end", [&] { Seq().Slice(9000, 1001); }, "Count"},
      {"end before start", [&] { Seq().Slice(5000, Seq().GetPosition(100)); }, "Start"},
      {"position outside", [&] { Seq().Slice(Seq().Slice(100)->Start(), Seq().GetPosition(50)); }, "EndPos"},
      {"origin outside", [&] { Seq().Slice(50)->GetPosition(0, Seq().Start()); }, "Position out of range"},
      {"null segment", [&] { TQsReadOnlySequence(nullptr, 0, nullptr, 0); }, "StartSegment"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf<ArgumentException>(c.Act), c.Message) << c.Name;
}

TEST(QsMemoryRefHelper, SliceCopyAndSearch) {
  TBytes block = Pattern(16);
  // The window covers block[2] to block[11], and offsets count from its start: slicing at 3 points
  // to block[5], and block[6] is found at index 4.
  TQsMemoryRef memory(block.data(), 2, 10);
  EXPECT_EQ(TQsMemoryRefHelper::Slice(memory, 3).Length, 7);
  EXPECT_EQ(TQsMemoryRefHelper::Slice(memory, 3, 4).Data(), block.data() + 5);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { TQsMemoryRefHelper::Slice(memory, 11); }), "Offset");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { TQsMemoryRefHelper::Slice(memory, 5, 6); }), "Offset");
  EXPECT_EQ(TQsMemoryRefHelper::IndexOf(memory, block[6]), 4);
  // block[0] lies before the window and must not be found. The condition covers a pattern in which
  // both bytes happen to be equal.
  EXPECT_EQ(TQsMemoryRefHelper::IndexOf(memory, block[0]), block[0] == block[6] ? 4 : -1);
  TBytes out(4);
  EXPECT_EQ(MessageOf<ArgumentException>([&] { TQsMemoryRefHelper::CopyTo(memory, out, 0); }),
            "Destination too short");
  // The length of 20 is large enough for the ten bytes, so the missing block is what gets refused.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { TQsMemoryRefHelper::CopyTo(memory, TQsMemoryRef(nullptr, 0, 20)); }),
            "Memory");
  TQsMemoryRefHelper::CopyTo(TQsMemoryRefHelper::Slice(memory, 0, 4), out, 0);
  EXPECT_EQ(out, TBytes(block.begin() + 2, block.begin() + 6));
}

// ---- Stream adapters and duplex pipes ----

TEST_F(QsSequence, ReadOnlyStreamReadsAndSeeks) {
  // The stream works on the sequence through a pointer, so Result must keep the buffer while the
  // stream is in use.
  TQsReadOnlyStream stream(Result.Buffer.get());
  EXPECT_EQ(stream.GetSize(), 10000);
  TBytes buffer(6000);
  EXPECT_EQ(stream.Read(buffer.data(), 6000), 6000);
  EXPECT_EQ(buffer, Sub(0, 6000));
  // A read near the end returns what is left, 10000 - 6000 = 4000, and a read at the end returns 0
  // instead of raising an error.
  EXPECT_EQ(stream.Read(buffer.data(), 6000), 4000);
  EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 4000), Sub(6000, 4000));
  EXPECT_EQ(stream.Read(buffer.data(), 1), 0);
  EXPECT_EQ(stream.Seek(4090, soBeginning), 4090);
  EXPECT_EQ(stream.Read(buffer.data(), 20), 20);
  EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 20), Sub(4090, 20));
  EXPECT_EQ(stream.Seek(0, soEnd), 10000);  // the end itself is a valid position
  try {
    stream.Seek(1, soEnd);
    FAIL() << "no exception";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, sePositionMoreSize);
    EXPECT_EQ(e.Message, "Position can not be more than Size");
  }
  // The stream stands at the end, so one step back would be a valid position; the negative offset
  // is refused all the same.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { stream.Seek(-1, soCurrent); }), "Offset");
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { stream.Write(buffer.data(), 1); }), "The stream is read-only");
  EXPECT_EQ(MessageOf<ArgumentException>([] { TQsReadOnlyStream(nullptr); }), "ReadOnlySequence");
}

TEST(QsPipeWriterStream, WritesWithoutFlushing) {
  TQsPipe pipe(Options(4096, 0, 0));
  TQsPipeWriterStream stream(&pipe.Writer());
  const TBytes data = Pattern(9000);
  // The stream leaves flushing to the caller, so the 9000 bytes stay invisible until the writer is
  // flushed. Size and Seek both answer 0, and the Seek does not disturb the bytes already written.
  stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.Seek(10, soBeginning), 0);
  TQsReadResult result;
  EXPECT_FALSE(pipe.Reader().TryRead(result));
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(result));
  EXPECT_EQ(result.Buffer->ToArray(), data);
  TBytes buffer(1);
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { stream.Read(buffer.data(), 1); }), "The stream is write-only");
  EXPECT_EQ(MessageOf<ArgumentException>([] { TQsPipeWriterStream(nullptr); }), "PipeWriter");
}

TEST(QsDuplexPipe, PairCarriesBytesBothWays) {
  auto pair = TQsDuplexPipePair::CreatePair();
  pair->First->GetOutput().Write(TBytes{1, 2});
  pair->Second->GetOutput().Write(TBytes{3});
  // The output of one end is the input of the other. The two directions are separate pipes, so
  // both reads can be open together.
  TQsReadResult atSecond = pair->Second->GetInput().Read();
  TQsReadResult atFirst = pair->First->GetInput().Read();
  EXPECT_EQ(atSecond.Buffer->ToArray(), (TBytes{1, 2}));
  EXPECT_EQ(atFirst.Buffer->ToArray(), TBytes{3});
  pair->Second->GetInput().AdvanceTo(atSecond.Buffer->End());
  pair->First->GetInput().AdvanceTo(atFirst.Buffer->End());
}

// ---- Stress: one producer, one consumer ----

// The producer writes a counting byte stream in pieces of varying size,
// through both writing forms, with a small pause threshold so that it is
// paused and resumed often; the consumer consumes part of what it sees and
// checks every byte; a third thread keeps cancelling pending reads and
// flushes. Run under ThreadSanitizer as well.
TEST(QsPipeStress, ProducerAndConsumerAgreeOnEveryByte) {
  TQsPipe pipe(Options(4096, 32768, 8192));
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2 == 0) pipe.Reader().CancelPendingRead();
      else pipe.Writer().CancelPendingFlush();
      std::this_thread::yield();
    }
  });
  const std::int64_t total = 4 << 20;
  std::thread producer([&] {
    std::int64_t written = 0;
    std::uint32_t step = 1;
    while (written < total) {
      // Unsigned arithmetic wraps by definition, and the fixed start value gives the same sequence
      // of sizes in each run; only the thread timing varies.
      step = step * 1103515245u + 12345u;
      // Sizes run from 1 to 9000, so many pieces span several segments. The last one is cut to
      // what is left, so exactly 4194304 bytes are written.
      const std::int32_t size = static_cast<std::int32_t>(std::min<std::int64_t>(1 + (step >> 16) % 9000, total - written));
      if ((step & 0x100) != 0) {
        TQsMemoryRef memory = pipe.Writer().GetMemory(size);
        // A byte's value is the low eight bits of its offset in the stream, so the consumer can
        // check it from its own count without sharing data with the producer.
        for (std::int32_t i = 0; i < size; ++i) memory.Data()[i] = static_cast<std::uint8_t>(written + i);
        pipe.Writer().Advance(size);
        pipe.Writer().Flush();
      } else {
        TBytes piece(static_cast<std::size_t>(size));
        for (std::int32_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>(written + i);
        pipe.Writer().Write(piece);
      }
      written += size;
    }
    pipe.Writer().Complete();
  });
  std::int64_t consumed = 0;
  bool ok = true;
  for (;;) {
    TQsReadResult result = pipe.Reader().Read();
    // A cancelled read, or a completed one with nothing left, can come without a buffer. It counts
    // as zero bytes and still has to be closed with AdvanceTo.
    const std::int64_t length = result.Buffer ? result.Buffer->Length() : 0;
    if (length > 0) {
      const TBytes bytes = result.Buffer->ToArray();
      for (std::size_t i = 0; i < bytes.size() && ok; ++i)
        ok = bytes[i] == static_cast<std::uint8_t>(consumed + static_cast<std::int64_t>(i));
      // Consume about three quarters; the rest is examined and seen again.
      const std::int64_t take = result.IsCompleted ? length : length - length / 4;
      // At least one byte is consumed here: 100 gives 75, and 3 gives 3 because 3 / 4 is 0.
      // Marking the rest as examined makes the next Read wait for news instead of returning the
      // same bytes at once.
      pipe.Reader().AdvanceTo(result.Buffer->GetPosition(take), result.Buffer->End());
      consumed += take;
    } else {
      pipe.Reader().AdvanceTo(TQsSequencePosition());
    }
    if (result.IsCompleted && consumed == total) break;
    if (!ok) break;
  }
  producer.join();
  // The canceller loops until this flag is set and uses the pipe all the while, so it is stopped
  // and joined before the reader is completed and the pipe destroyed.
  stop = true;
  canceller.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(consumed, total);
  pipe.Reader().Complete();
}

}  // namespace qs_pipe_test
