// A byte pipe between one writer thread and one reader thread over a chain
// of pooled memory segments, with read-only views of the chain, stream
// adapters and duplex pairs.
//
// Use (writer): GetMemory(hint) -> fill -> Advance(n) -> Flush. Use
// (reader): TryRead/Read -> look at Buffer -> AdvanceTo(consumed[, examined]).
//
// Guarantees:
// - Memory comes from the process-wide TQsMemoryPool (4096, 16384, 32768,
//   65536-byte classes, 64 blocks cached each) and segment objects are
//   recycled per pipe, so steady traffic allocates nothing.
// - Every state change happens under the pipe's lock; callbacks and
//   continuations run after it is released, on the thread that causes them.
//   The writer's GetMemory takes no lock while a write is in progress and the
//   current segment has room (the operation state is atomic; only the
//   writer thread changes its writing bit and the writing memory while that
//   bit is set).
// - A side that may proceed has its event signalled; waits happen on those
//   events outside the lock.
// - An exception given to Complete by one side reaches the other side once:
//   from its completion callback, or else raised from its next result.
// - Positions given back to the reader are checked against the readable
//   stretch; a foreign or stale position is refused, never followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/QsCLRExceptions.h"
#include "rtl/Exceptions.h"
#include "rtl/ModuleList.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"
#include "tls/QsThread.h"

// ---- Memory references ----

// Length bytes at Address + Offset. Address is null only for empty memory.
struct TQsMemoryRef {
  std::uint8_t* Address = nullptr;
  std::int32_t Offset = 0;
  std::int32_t Length = 0;

  TQsMemoryRef() = default;
  TQsMemoryRef(std::uint8_t* address, std::int32_t offset, std::int32_t length)
      : Address(address), Offset(offset), Length(length) {}
  // The first byte (null for empty memory without an address).
  std::uint8_t* Data() const { return Address == nullptr ? nullptr : Address + Offset; }
  bool IsEmpty() const { return Length == 0; }
};

class TQsMemoryRefHelper {
 public:
  // Length bytes from Start; ArgumentException "Offset" when Start or
  // Start + Length lies outside the memory (or either is negative).
  static TQsMemoryRef Slice(const TQsMemoryRef& memory, std::int32_t start, std::int32_t length);
  static TQsMemoryRef Slice(const TQsMemoryRef& memory, std::int32_t start);
  // Copies all of source to the start of destination: ArgumentException
  // "Memory" for a null address (of a non-empty memory), "Destination too
  // short" when destination is shorter.
  static void CopyTo(const TQsMemoryRef& source, const TQsMemoryRef& destination);
  // Copies all of source into buffer[offset..]; ArgumentException
  // "Destination too short" when it does not fit.
  static void CopyTo(const TQsMemoryRef& source, TBytes& buffer, std::int32_t offset);
  // Copies count bytes of buffer[offset..] to the start of destination;
  // ArgumentException "Offset"/"Count" for a range outside the buffer,
  // "Destination too short" when they do not fit.
  static void CopyFrom(const TBytes& buffer, std::int32_t offset, std::int32_t count, const TQsMemoryRef& destination);
  // The offset of the first byte equal to value, or -1.
  static std::int32_t IndexOf(const TQsMemoryRef& memory, std::uint8_t value);
};

// ---- Memory pool ----

// A block and its size.
struct TQsMemoryBlock {
  std::uint8_t* Block = nullptr;
  std::int32_t Size = 0;
};

// Caches returned blocks of the four size classes, up to 64 per class, under
// one lock. Thread-safe.
class TQsMemoryPool {
 public:
  static constexpr int ClassCount = 4;
  static constexpr std::int32_t ClassSizes[ClassCount] = {4096, 16384, 32768, 65536};
  static constexpr int MaxCachedPerClass = 64;

  TQsMemoryPool() = default;
  // Frees every cached block.
  ~TQsMemoryPool();
  TQsMemoryPool(const TQsMemoryPool&) = delete;
  TQsMemoryPool& operator=(const TQsMemoryPool&) = delete;

  // A block of at least size bytes: size rounded up to the smallest class
  // holding it (the most recently returned block of that class when one is
  // cached); a size above 65536 is allocated as it is. ArgumentException
  // "Size" for a negative size; EOutOfMemory when the allocation fails.
  TQsMemoryBlock Rent(std::int32_t size);
  // Caches the block when size is a class size and that class holds fewer
  // than 64 blocks; frees it otherwise. Nothing for a null block.
  void Return(std::uint8_t* block, std::int32_t size);
  // Blocks cached in the class of exactly this size (0 for other sizes).
  int GetCachedCount(std::int32_t classSize);

  // The process-wide pool: created by the module's start-up, freed by its
  // finalisation; nullptr outside that time.
  static TQsMemoryPool* Instance();

 private:
  static int ClassIndexOf(std::int32_t size);  // exact class size -> index, else -1
  std::mutex Lock;
  std::vector<std::uint8_t*> Cache[ClassCount];
};

// ---- Segments ----

// One link of a pipe's chain. The pipe owns its segments; Next does not own.
class TQsBufferSegment {
 public:
  TQsBufferSegment() = default;
  // Returns the block to the pool.
  ~TQsBufferSegment();
  TQsBufferSegment(const TQsBufferSegment&) = delete;
  TQsBufferSegment& operator=(const TQsBufferSegment&) = delete;

  // Takes a block rented from the process-wide pool (returned on Reset).
  void SetOwnedMemory(std::uint8_t* block, std::int32_t size);
  // ArgumentException "End" for a value outside 0..AvailableMemory.Length.
  void SetEnd(std::int32_t value);
  std::int32_t GetEnd() const { return End; }
  // Links segment after this one; RunningIndex of every following segment
  // becomes its predecessor's RunningIndex + End.
  void SetNext(TQsBufferSegment* segment);
  TQsBufferSegment* GetNext() const { return Next; }
  std::int64_t GetRunningIndex() const { return RunningIndex; }
  void SetRunningIndex(std::int64_t value) { RunningIndex = value; }
  // The whole block, and the written part of it.
  const TQsMemoryRef& GetAvailableMemory() const { return AvailableMemory; }
  TQsMemoryRef GetMemory() const { return TQsMemoryRef(AvailableMemory.Address, AvailableMemory.Offset, End); }
  std::int32_t WritableBytes() const { return AvailableMemory.Length - End; }
  // Returns the block to the pool and clears every member.
  void Reset();

  static std::int64_t GetLength(const TQsBufferSegment* startSegment, std::int32_t startIndex,
                                const TQsBufferSegment* endSegment, std::int32_t endIndex);
  static std::int64_t GetLength(std::int64_t startPosition, const TQsBufferSegment* endSegment, std::int32_t endIndex);

 private:
  std::uint8_t* Block = nullptr;
  std::int32_t BlockSize = 0;
  TQsMemoryRef AvailableMemory;
  std::int32_t End = 0;
  TQsBufferSegment* Next = nullptr;
  std::int64_t RunningIndex = 0;
};

// Idle segment objects kept for reuse; owns what it holds.
class TQsBufferSegmentStack {
 public:
  // Room of at least 4; grows by doubling.
  explicit TQsBufferSegmentStack(int room);
  bool TryPop(std::unique_ptr<TQsBufferSegment>& segment);
  void Push(std::unique_ptr<TQsBufferSegment> segment);
  int GetCount() const { return static_cast<int>(Items.size()); }

 private:
  std::vector<std::unique_ptr<TQsBufferSegment>> Items;
};

// ---- Positions and read-only sequences ----

// A segment and an index into it; the empty position has no segment.
struct TQsSequencePosition {
  TQsBufferSegment* Segment = nullptr;
  std::int32_t Index = 0;
  bool IsEmpty() const { return Segment == nullptr; }
  friend bool operator==(const TQsSequencePosition& a, const TQsSequencePosition& b) {
    return a.Segment == b.Segment && a.Index == b.Index;
  }
  friend bool operator!=(const TQsSequencePosition& a, const TQsSequencePosition& b) { return !(a == b); }
};

// The bytes from a start position to an end position across a chain of
// segments. Does not own the segments: valid until the reader advances past
// them. Failures name the argument in an ArgumentException (see each
// operation); a chain that ends before the end segment raises
// InvalidOperationException "End position was not reached during
// enumeration".
class TQsReadOnlySequence {
 public:
  // ArgumentException for a null segment or a negative index.
  TQsReadOnlySequence(TQsBufferSegment* startSegment, std::int32_t startIndex, TQsBufferSegment* endSegment,
                      std::int32_t endIndex);
  TQsReadOnlySequence(const TQsSequencePosition& start, const TQsSequencePosition& end)
      : TQsReadOnlySequence(start.Segment, start.Index, end.Segment, end.Index) {}

  std::int64_t Length() const;
  bool IsEmpty() const { return Length() == 0; }
  bool IsSingleSegment() const { return StartSegment == EndSegment; }
  TQsSequencePosition Start() const { return {StartSegment, StartIndex}; }
  TQsSequencePosition End() const { return {EndSegment, EndIndex}; }
  // From the start to the end of the first segment, or to the end position
  // in a single-segment sequence.
  TQsMemoryRef First() const;

  // offset bytes after the start (or after origin): "Offset" for a negative
  // offset or one past the end, "Position out of range" for an origin
  // outside the sequence.
  TQsSequencePosition GetPosition(std::int64_t offset) const;
  TQsSequencePosition GetPosition(std::int64_t offset, const TQsSequencePosition& origin) const;
  // The first byte equal to value, or the empty position.
  TQsSequencePosition PositionOf(std::uint8_t value) const;

  // New sequences (owned by the caller). Refusals: "Start, Count" for a
  // negative start or length, "Start"/"Count" beyond the end, "EndPos" or
  // "Position out of range" for a position outside the sequence or before
  // the start.
  std::unique_ptr<TQsReadOnlySequence> Slice(std::int64_t start, std::int64_t length) const;
  std::unique_ptr<TQsReadOnlySequence> Slice(std::int64_t start, const TQsSequencePosition& end) const;
  std::unique_ptr<TQsReadOnlySequence> Slice(const TQsSequencePosition& start, std::int64_t length) const;
  std::unique_ptr<TQsReadOnlySequence> Slice(const TQsSequencePosition& start, const TQsSequencePosition& end) const;
  std::unique_ptr<TQsReadOnlySequence> Slice(const TQsSequencePosition& start) const;
  std::unique_ptr<TQsReadOnlySequence> Slice(std::int64_t start) const;

  // The memory from position to the end of its segment (to the end index in
  // the end segment); position moves to the next segment (the empty position
  // after the end segment). False for the empty position.
  bool TryGet(TQsSequencePosition& position, TQsMemoryRef& memory) const;
  // bytes resized to Length and filled.
  void ToArray(TBytes& bytes) const;
  TBytes ToArray() const;

 private:
  // Offset of position from the start, or -1 when it is not inside
  // start..end.
  std::int64_t OffsetOf(const TQsSequencePosition& position) const;

  TQsBufferSegment* StartSegment;
  std::int32_t StartIndex;
  TQsBufferSegment* EndSegment;
  std::int32_t EndIndex;
};

// ---- Pipe ----

enum TQsPipeState { sAwaiting, sCanceled, sComplited };
enum TQsPipeStateOperation { soReading, soTryReading, soWriting };

struct TQsPipeOptions {
  std::int32_t MinimumSegmentSize = 4096;
  // -1: 64 x MinimumSegmentSize; 0: the writer is never paused.
  std::int64_t PauseWriterThreshold = -1;
  // -1: 16 x MinimumSegmentSize.
  std::int64_t ResumeWriterThreshold = -1;
};

struct TQsReadResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
  // The readable bytes, or nullptr when there are none.
  std::unique_ptr<TQsReadOnlySequence> Buffer;
};

struct TQsFlushResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
};

// A continuation: runs when the other side lets this one proceed.
using TQsPipeContinuation = std::function<void()>;
// A completion callback: gets the exception the other side completed with
// (nullptr for none); it must not keep the pointer.
using TQsPipeCompletedEvent = std::function<void(const Exception* e)>;

class TQsPipe;

class TQsPipeWriter {
 public:
  explicit TQsPipeWriter(TQsPipe* pipe) : Pipe(pipe) {}
  // Free memory of at least sizeHint bytes (at least 1 for 0) at the
  // writing position. InvalidOperationException "Writing is not allowed
  // after writer was completed"; ArgumentException "SizeHint" for a
  // negative hint.
  TQsMemoryRef GetMemory(std::int32_t sizeHint = 0);
  // Counts count bytes of that memory as written; ArgumentException "Count"
  // for more than it has (or a negative count).
  void Advance(std::int32_t count);
  // Makes the written bytes readable and waits while the writer is paused,
  // up to timeoutMs (-1: without limit); OperationCanceledException "The
  // writing timed out after %d milliseconds" when the wait runs out.
  TQsFlushResult Flush(std::int32_t timeoutMs = -1);
  // Copies data in, then flushes as Flush.
  TQsFlushResult Write(const TQsMemoryRef& data, std::int32_t timeoutMs = -1);
  TQsFlushResult Write(const TBytes& data, std::int32_t timeoutMs = -1);
  // The flush without waiting: true with result set when the writer may
  // proceed; false when paused, with the token (if any) stored so that its
  // cancellation cancels the pending flush. Wait on GetWaitEvent, then take
  // GetFlushResult. OperationCanceledException when the token was already
  // cancelled.
  bool FlushAsync(TQsFlushResult& result, TQsCancellationToken* token = nullptr);
  // The result after an outside wait; InvalidOperationException "Can not
  // GetResult unless awaiter is completed" while still paused.
  TQsFlushResult GetFlushResult();
  // Signalled exactly when the writer may proceed.
  TEvent& GetWaitEvent();
  void CancelPendingFlush();
  // Completes the writer (flushing what was written); e (owned from now on)
  // reaches the reader once.
  void Complete(std::unique_ptr<Exception> e = nullptr);
  // Runs callback (with the reader's exception) when the reader completes;
  // at once, with no exception, when it already has. ArgumentException
  // "Event" for an empty callback.
  void OnReaderCompleted(TQsPipeCompletedEvent callback);
  // Runs callback once the writer may proceed: stored while it is paused,
  // at once otherwise.
  void RegisterContinuation(TQsPipeContinuation callback);

 private:
  TQsPipe* Pipe;
};

class TQsPipeReader {
 public:
  explicit TQsPipeReader(TQsPipe* pipe) : Pipe(pipe) {}
  // True with result set when data, a cancellation or the writer's
  // completion is there; false otherwise. Starts a read operation when
  // true; AdvanceTo ends it.
  bool TryRead(TQsReadResult& result);
  // Waits for the same, up to timeoutMs (-1: without limit);
  // OperationCanceledException "The reading timed out after %d
  // milliseconds" when the wait runs out.
  TQsReadResult Read(std::int32_t timeoutMs = -1);
  // The read without waiting, as TryRead, with a token whose cancellation
  // cancels the pending read (stored while pending). Wait on GetWaitEvent,
  // then take GetReadResult.
  bool ReadAsync(TQsReadResult& result, TQsCancellationToken* token = nullptr);
  // InvalidOperationException "Can not GetResult unless awaiter is
  // completed" while still pending.
  TQsReadResult GetReadResult();
  // Signalled exactly when the reader may proceed.
  TEvent& GetWaitEvent();
  // Frees everything before consumed; with everything examined, the next
  // read waits for new data. Failures: see the pipe's messages.
  void AdvanceTo(const TQsSequencePosition& consumed);
  void AdvanceTo(const TQsSequencePosition& consumed, const TQsSequencePosition& examined);
  void CancelPendingRead();
  // Completes the reader; e (owned from now on) reaches the writer once.
  void Complete(std::unique_ptr<Exception> e = nullptr);
  // Runs callback (with the writer's exception) when the writer completes;
  // at once, with no exception, when it already has. ArgumentException
  // "Event" for an empty callback.
  void OnWriterCompleted(TQsPipeCompletedEvent callback);
  // Runs callback once the reader may proceed: stored while it waits, at
  // once otherwise.
  void RegisterContinuation(TQsPipeContinuation callback);

 private:
  TQsPipe* Pipe;
};

// The pipe. One writer thread and one reader thread may use it at once.
class TQsPipe {
 public:
  explicit TQsPipe(const TQsPipeOptions& options = TQsPipeOptions());
  // Disposes the buffers and sets both events; nobody may be waiting on or
  // using the pipe any more.
  ~TQsPipe();
  TQsPipe(const TQsPipe&) = delete;
  TQsPipe& operator=(const TQsPipe&) = delete;

  TQsPipeReader& Reader() { return *FReader; }
  TQsPipeWriter& Writer() { return *FWriter; }
  // Starts over; InvalidOperationException "Both reader and writer has to be
  // completed to be able to reset the pipe" unless both completed.
  void Reset();

  std::int32_t GetMinimumSegmentSize() const { return MinimumSegmentSize; }
  std::int64_t GetPauseWriterThreshold() const { return PauseWriterThreshold; }
  std::int64_t GetResumeWriterThreshold() const { return ResumeWriterThreshold; }
  // Flushed bytes the reader has not examined yet.
  std::int64_t GetUnconsumedBytes();
  // Idle segment objects kept for reuse.
  int GetPooledSegmentCount();

 private:
  friend class TQsPipeWriter;
  friend class TQsPipeReader;
  using TGuard = std::unique_lock<std::mutex>;
  using TStateSet = std::uint8_t;
  static constexpr TStateSet Bit(int v) { return static_cast<TStateSet>(1u << v); }

  bool ReaderPending() const;
  bool WriterPending() const;
  bool ReaderCompleted() const { return (ReaderState & Bit(sComplited)) != 0; }
  bool WriterCompleted() const { return (WriterState & Bit(sComplited)) != 0; }
  void SyncEvents();

  // Writer side.
  TQsMemoryRef GetMemory(std::int32_t sizeHint);
  void AllocateWriteHeadLocked(std::int32_t sizeHint);
  TQsBufferSegment* CreateSegment(std::int32_t sizeHint);
  void ReturnSegment(TQsBufferSegment* segment);
  void Advance(std::int32_t count);
  void AdvanceLocked(std::int32_t count);
  bool Commit();
  bool FinishFlush(TGuard& guard, bool moved, TQsFlushResult& result, TQsCancellationToken* token);
  TQsFlushResult Flush(std::int32_t timeoutMs);
  TQsFlushResult Write(const TQsMemoryRef& data, std::int32_t timeoutMs);
  bool FlushAsync(TQsFlushResult& result, TQsCancellationToken* token);
  TQsFlushResult GetFlushResult();
  TQsFlushResult TakeFlushResult();
  TQsFlushResult WaitFlush(std::int32_t timeoutMs);
  void CancelPendingFlush();
  void CompleteWriter(std::unique_ptr<Exception> e);
  void OnReaderCompleted(TQsPipeCompletedEvent callback);
  void RegisterWriterContinuation(TQsPipeContinuation callback);

  // Reader side.
  bool ReadAsync(TQsReadResult& result, TQsCancellationToken* token);
  TQsReadResult Read(std::int32_t timeoutMs);
  TQsReadResult GetReadResult();
  TQsReadResult TakeReadResult();
  void AdvanceTo(const TQsSequencePosition* consumed, const TQsSequencePosition* examined);
  void CancelPendingRead();
  void CompleteReader(std::unique_ptr<Exception> e);
  void OnWriterCompleted(TQsPipeCompletedEvent callback);
  void RegisterReaderContinuation(TQsPipeContinuation callback);

  // Helpers.
  // Absolute index (RunningIndex + Index) of a position inside the
  // readable stretch ReadHead..ReadTail, or -1 when it is not there.
  std::int64_t ChainIndexOf(const TQsSequencePosition& position) const;
  void DisposeBuffers();
  void DropReadToken();
  void DropFlushToken();
  void DropTokens();
  void RunReaderContinuation();
  void RunWriterContinuation();
  static void CancelReadCallback(void* pipe);
  static void CancelFlushCallback(void* pipe);
  void RunCallback(TQsPipeContinuation callback);

  std::mutex Lock;
  std::int32_t MinimumSegmentSize;
  std::int64_t PauseWriterThreshold;
  std::int64_t ResumeWriterThreshold;
  std::unique_ptr<TQsPipeReader> FReader;
  std::unique_ptr<TQsPipeWriter> FWriter;

  // Changed under the lock only; atomic so that a side may test its own
  // sComplited bit without it.
  std::atomic<TStateSet> ReaderState{Bit(sAwaiting)};
  std::atomic<TStateSet> WriterState{0};
  TEvent ReaderEvent{true, false};
  TEvent WriterEvent{true, true};
  // Read by the writer's fast path without the lock; changed under it.
  std::atomic<TStateSet> OperationState{0};

  std::int64_t UnconsumedBytes = 0;
  std::int64_t UnflushedBytes = 0;
  std::int64_t LastExaminedIndex = -1;

  TQsBufferSegment* ReadHead = nullptr;
  std::int32_t ReadHeadIndex = 0;
  TQsBufferSegment* ReadTail = nullptr;
  std::int32_t ReadTailIndex = 0;
  TQsBufferSegment* WritingHead = nullptr;
  // Free memory of the writing head. While soWriting is set only the writer
  // thread changes it, so its fast path may read it without the lock.
  TQsMemoryRef WritingHeadMemory;
  std::int32_t WritingHeadBytesBuffered = 0;

  TQsBufferSegmentStack SegmentStack{16};

  std::unique_ptr<Exception> ReaderException;  // given by the reader, for the writer
  std::unique_ptr<Exception> WriterException;  // given by the writer, for the reader
  TQsPipeContinuation ReaderContinuation;
  TQsPipeContinuation WriterContinuation;
  TQsPipeCompletedEvent ReaderCompletedCallback;  // run when the reader completes
  TQsPipeCompletedEvent WriterCompletedCallback;  // run when the writer completes
  TQsCancellationToken* ReadToken = nullptr;
  TQsCancellationToken* FlushToken = nullptr;
  bool Disposed = false;
  // Callbacks run in this mode (always directly).
  TQsEventCallMode CallMode = ecDirectly;
};

// A reader of one pipe and a writer of another (or the same) pipe.
class TQsDuplexPipe {
 public:
  // Optionally owns a pipe, freed with the duplex pipe.
  TQsDuplexPipe(TQsPipeReader* input, TQsPipeWriter* output, std::unique_ptr<TQsPipe> owned = nullptr)
      : Owned(std::move(owned)), Input(input), Output(output) {}
  TQsPipeReader& GetInput() { return *Input; }
  TQsPipeWriter& GetOutput() { return *Output; }

 private:
  std::unique_ptr<TQsPipe> Owned;
  TQsPipeReader* Input;
  TQsPipeWriter* Output;
};

// Two pipes and the two duplex ends over them: First reads Pipe1 and writes
// Pipe2, Second reads Pipe2 and writes Pipe1. The pair owns both pipes, so
// neither end can outlive a pipe the other end still writes to.
struct TQsDuplexPipePair {
  std::unique_ptr<TQsPipe> Pipe1;
  std::unique_ptr<TQsPipe> Pipe2;
  std::unique_ptr<TQsDuplexPipe> First;
  std::unique_ptr<TQsDuplexPipe> Second;

  static std::unique_ptr<TQsDuplexPipePair> CreatePair(const TQsPipeOptions& options = TQsPipeOptions());
  ~TQsDuplexPipePair();
};

// ---- Pipe callbacks as queued events ----

// Calls a continuation.
class TQsExecMethodAsyncEvent : public TQsAsyncEvent {
 public:
  TQsExecMethodAsyncEvent(void* owner, TQsPipeContinuation method) : Owner(owner), Method(std::move(method)) {}
  void Execute() override {
    if (Method) Method();
  }
  void* Owner;

 private:
  TQsPipeContinuation Method;
};

// Calls a completion callback with an exception it owns.
class TQsExecWithExceptionAsyncEvent : public TQsAsyncEvent {
 public:
  TQsExecWithExceptionAsyncEvent(void* owner, TQsPipeCompletedEvent method, std::unique_ptr<Exception> e)
      : Owner(owner), Method(std::move(method)), Error(std::move(e)) {}
  void Execute() override {
    if (Method) Method(Error.get());
  }
  void* Owner;

 private:
  TQsPipeCompletedEvent Method;
  std::unique_ptr<Exception> Error;
};

// ---- Stream adapters ----

// Reads a sequence (not owned) as a stream.
class TQsReadOnlyStream : public TStream {
 public:
  // ArgumentException "ReadOnlySequence" for nullptr.
  explicit TQsReadOnlyStream(const TQsReadOnlySequence* sequence);
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // NotSupportedException "The stream is read-only".
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // A non-negative offset from the start, the current position or the end
  // (ArgumentException "Offset" for a negative one); a position past the
  // size raises EQsError sePositionMoreSize.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return Size; }

 private:
  const TQsReadOnlySequence* Sequence;
  std::int64_t Size;
  std::int64_t Position = 0;
  TQsSequencePosition Cursor;  // the sequence position of Position
};

// Writes into a pipe writer (not owned) without flushing.
class TQsPipeWriterStream : public TStream {
 public:
  // ArgumentException "PipeWriter" for nullptr.
  explicit TQsPipeWriterStream(TQsPipeWriter* writer);
  // NotSupportedException "The stream is write-only".
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  std::int64_t GetSize() override { return 0; }

 private:
  TQsPipeWriter* Writer;
};

namespace QsPipe {
// Start-up entry: creates the process-wide memory pool; finalisation frees it.
TModuleEntry ModuleEntry();
}  // namespace QsPipe
