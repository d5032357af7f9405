// Memory pool, segments, read-only sequences and the pipe.
#include "tls/QsPipe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "base/QsConsts.h"
#include "base/QsUtils.h"

namespace {

// Carries bytes from a writer to a reader through a chain of pool-rented segments and holds the
// writer back when the reader lags. The writer fills memory from GetMemory, counts it with Advance
// and publishes it with Flush; the reader gets a sequence over the published stretch and ends each
// read with AdvanceTo, which recycles used segments. Both sides share one lock, and their state
// bits decide whether a call completes at once or waits on an event, continuation or token. The
// pool must exist before the first write, and Reset needs both sides completed.
const char* const SWritingAfterCompletion = "Writing is not allowed after writer was completed";
const char* const SReadingAfterCompletion = "Reading is not allowed after reader was completed";
const char* const SNotCompleted = "Can not GetResult unless awaiter is completed";
const char* const SAdvancedPast = "The PipeReader has already advanced past the provided position";
const char* const SEndNotReached = "End position was not reached during enumeration";

// The process-wide pool: made by the module's start-up, freed by its
// finalisation, written by nothing else (before any caller runs and after
// the last one finished), so reading it needs no lock. Segments read it
// when they rent and return blocks.
std::unique_ptr<TQsMemoryPool> GlobalPool;

// Pairs with the malloc in Rent, so blocks must never be released with delete.
void FreeBlock(std::uint8_t* block) { std::free(block); }

[[noreturn]] void ThrowEndNotReached() { throw InvalidOperationException(SEndNotReached); }

}  // namespace

// ---- TQsMemoryRefHelper ----

TQsMemoryRef TQsMemoryRefHelper::Slice(const TQsMemoryRef& memory, std::int32_t start, std::int32_t length) {
  // The length is compared with what remains after start, not by adding start and length, so large
  // values cannot overflow. Example: Length 10, start 4 allows a length of at most 6; start 10
  // with length 0 is a valid empty slice.
  if (start < 0 || start > memory.Length || length < 0 || length > memory.Length - start)
    throw ArgumentException("Offset");
  return TQsMemoryRef(memory.Address, memory.Offset + start, length);
}

TQsMemoryRef TQsMemoryRefHelper::Slice(const TQsMemoryRef& memory, std::int32_t start) {
  if (start < 0 || start > memory.Length) throw ArgumentException("Offset");
  return TQsMemoryRef(memory.Address, memory.Offset + start, memory.Length - start);
}

void TQsMemoryRefHelper::CopyTo(const TQsMemoryRef& source, const TQsMemoryRef& destination) {
  if (source.Length == 0) return;
  if (source.Address == nullptr || destination.Address == nullptr) throw ArgumentException("Memory");
  if (destination.Length < source.Length) throw ArgumentException("Destination too short");
  // memmove rather than memcpy, since both views may lie in the same block and overlap.
  std::memmove(destination.Data(), source.Data(), static_cast<std::size_t>(source.Length));
}

void TQsMemoryRefHelper::CopyTo(const TQsMemoryRef& source, TBytes& buffer, std::int32_t offset) {
  // An offset equal to the buffer size passes, which lets an empty source be copied to the very
  // end. The subtraction on the next line cannot wrap because of this check.
  if (offset < 0 || static_cast<std::size_t>(offset) > buffer.size()) throw ArgumentException("Offset");
  if (buffer.size() - static_cast<std::size_t>(offset) < static_cast<std::size_t>(source.Length))
    throw ArgumentException("Destination too short");
  if (source.Length == 0) return;
  if (source.Address == nullptr) throw ArgumentException("Memory");
  std::memcpy(buffer.data() + offset, source.Data(), static_cast<std::size_t>(source.Length));
}

void TQsMemoryRefHelper::CopyFrom(const TBytes& buffer, std::int32_t offset, std::int32_t count,
                                  const TQsMemoryRef& destination) {
  if (offset < 0 || static_cast<std::size_t>(offset) > buffer.size()) throw ArgumentException("Offset");
  // Checked against the bytes left after offset: a buffer of 10 with offset 8 allows a count of 2
  // at most.
  if (count < 0 || static_cast<std::size_t>(count) > buffer.size() - static_cast<std::size_t>(offset))
    throw ArgumentException("Count");
  if (destination.Length < count) throw ArgumentException("Destination too short");
  if (count == 0) return;
  if (destination.Address == nullptr) throw ArgumentException("Memory");
  std::memcpy(destination.Data(), buffer.data() + offset, static_cast<std::size_t>(count));
}

std::int32_t TQsMemoryRefHelper::IndexOf(const TQsMemoryRef& memory, std::uint8_t value) {
  if (memory.Length <= 0 || memory.Address == nullptr) return -1;
  const void* hit = std::memchr(memory.Data(), value, static_cast<std::size_t>(memory.Length));
  // The result counts from the start of the view, not of the underlying block, so callers add it
  // to the view's own start index.
  return hit == nullptr ? -1 : static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - memory.Data());
}

// ---- TQsMemoryPool ----

constexpr std::int32_t TQsMemoryPool::ClassSizes[TQsMemoryPool::ClassCount];

TQsMemoryPool::~TQsMemoryPool() {
  for (auto& cache : Cache)
    for (std::uint8_t* block : cache) FreeBlock(block);
}

// Matches exact class sizes only. A block of another size gives -1 and therefore never enters a
// cache.
int TQsMemoryPool::ClassIndexOf(std::int32_t size) {
  for (int i = 0; i < ClassCount; ++i)
    if (ClassSizes[i] == size) return i;
  return -1;
}

// Rounds size up to the first class that holds it, which relies on ClassSizes being in ascending
// order, and reuses a cached block if there is one. A size above the largest class is allocated
// exactly as asked. The returned size is the rounded one and must be handed back to Return
// unchanged, because it selects the cache.
TQsMemoryBlock TQsMemoryPool::Rent(std::int32_t size) {
  if (size < 0) throw ArgumentException("Size");
  std::int32_t rounded = size;
  int index = -1;
  for (int i = 0; i < ClassCount; ++i) {
    if (size <= ClassSizes[i]) {
      rounded = ClassSizes[i];
      index = i;
      break;
    }
  }
  if (index >= 0) {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::uint8_t*>& cache = Cache[index];
    if (!cache.empty()) {
      std::uint8_t* block = cache.back();  // the most recently returned one
      cache.pop_back();
      return {block, rounded};
    }
  }
  // Allocation runs outside the lock, so a slow malloc does not hold up other threads renting or
  // returning blocks.
  auto* block = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rounded)));
  if (block == nullptr) throw EOutOfMemory("Out of memory");
  return {block, rounded};
}

// Caches the block while its class has room and frees it otherwise. Null is ignored.
void TQsMemoryPool::Return(std::uint8_t* block, std::int32_t size) {
  if (block == nullptr) return;
  const int index = ClassIndexOf(size);
  if (index >= 0) {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::uint8_t*>& cache = Cache[index];
    if (static_cast<int>(cache.size()) < MaxCachedPerClass) {
      // The full capacity is reserved at the first return, so later returns to this class never
      // reallocate while the lock is held.
      if (cache.capacity() == 0) cache.reserve(MaxCachedPerClass);
      cache.push_back(block);
      return;
    }
  }
  FreeBlock(block);
}

int TQsMemoryPool::GetCachedCount(std::int32_t classSize) {
  const int index = ClassIndexOf(classSize);
  if (index < 0) return 0;
  std::lock_guard<std::mutex> guard(Lock);
  return static_cast<int>(Cache[index].size());
}

// Null before the module's start-up and after its finalisation; callers in this code test for
// that.
TQsMemoryPool* TQsMemoryPool::Instance() { return GlobalPool.get(); }

// ---- TQsBufferSegment ----

TQsBufferSegment::~TQsBufferSegment() { Reset(); }

// Takes over the block without releasing an earlier one, so the segment must be fresh or Reset.
// BlockSize keeps the rented size for the later return.
void TQsBufferSegment::SetOwnedMemory(std::uint8_t* block, std::int32_t size) {
  Block = block;
  BlockSize = size;
  AvailableMemory = TQsMemoryRef(block, 0, size);
}

void TQsBufferSegment::SetEnd(std::int32_t value) {
  if (value < 0 || value > AvailableMemory.Length) throw ArgumentException("End");
  End = value;
}

void TQsBufferSegment::SetNext(TQsBufferSegment* segment) {
  // The renumbering below starts from this segment, whose own RunningIndex and End must already be
  // final. Example: RunningIndex 100 and End 40 give the next segment 140.
  Next = segment;
  // Invariant: RunningIndex of a segment = its predecessor's RunningIndex +
  // End, so a length is a difference of two running indexes.
  for (TQsBufferSegment* prev = this; prev->Next != nullptr; prev = prev->Next)
    prev->Next->RunningIndex = prev->RunningIndex + prev->End;
}

void TQsBufferSegment::Reset() {
  // The block goes back to the pool, or straight to free when the pool is already gone, so a
  // segment may outlive the module's finalisation. Clearing Block afterwards makes a second Reset
  // harmless.
  if (Block != nullptr) {
    TQsMemoryPool* pool = TQsMemoryPool::Instance();
    if (pool != nullptr) pool->Return(Block, BlockSize);
    else FreeBlock(Block);
  }
  Block = nullptr;
  BlockSize = 0;
  AvailableMemory = TQsMemoryRef();
  End = 0;
  Next = nullptr;
  RunningIndex = 0;
}

std::int64_t TQsBufferSegment::GetLength(const TQsBufferSegment* startSegment, std::int32_t startIndex,
                                         const TQsBufferSegment* endSegment, std::int32_t endIndex) {
  // Example: start index 3 in a segment with RunningIndex 0 and end index 4 in one with
  // RunningIndex 10 give 10 + 4 - 3 - 0 = 11 bytes, without walking the segments between.
  return endSegment->RunningIndex + endIndex - startIndex - startSegment->RunningIndex;
}

std::int64_t TQsBufferSegment::GetLength(std::int64_t startPosition, const TQsBufferSegment* endSegment,
                                         std::int32_t endIndex) {
  return endSegment->RunningIndex + endIndex - startPosition;
}

// ---- TQsBufferSegmentStack ----

TQsBufferSegmentStack::TQsBufferSegmentStack(int room) { Items.reserve(static_cast<std::size_t>(std::max(room, 4))); }

bool TQsBufferSegmentStack::TryPop(std::unique_ptr<TQsBufferSegment>& segment) {
  if (Items.empty()) return false;
  segment = std::move(Items.back());
  Items.pop_back();
  return true;
}

void TQsBufferSegmentStack::Push(std::unique_ptr<TQsBufferSegment> segment) {
  // Doubling works because the constructor reserves at least 4 places, so the capacity is not zero
  // here.
  if (Items.size() == Items.capacity()) Items.reserve(Items.capacity() * 2);
  Items.push_back(std::move(segment));
}

// ---- TQsReadOnlySequence ----

TQsReadOnlySequence::TQsReadOnlySequence(TQsBufferSegment* startSegment, std::int32_t startIndex,
                                         TQsBufferSegment* endSegment, std::int32_t endIndex)
    : StartSegment(startSegment), StartIndex(startIndex), EndSegment(endSegment), EndIndex(endIndex) {
  // Only null segments and negative indexes are refused. Whether the end really follows the start
  // is not tested here, which is why ToArray checks for a negative length.
  if (startSegment == nullptr) throw ArgumentException("StartSegment");
  if (endSegment == nullptr) throw ArgumentException("EndSegment");
  if (startIndex < 0) throw ArgumentException("StartIndex");
  if (endIndex < 0) throw ArgumentException("EndIndex");
}

std::int64_t TQsReadOnlySequence::Length() const {
  return TQsBufferSegment::GetLength(StartSegment, StartIndex, EndSegment, EndIndex);
}

// The first contiguous piece: up to EndIndex when the sequence lies in one segment, otherwise up
// to that segment's End. It may be empty although later segments hold data.
TQsMemoryRef TQsReadOnlySequence::First() const {
  const TQsMemoryRef& all = StartSegment->GetAvailableMemory();
  const std::int32_t end = IsSingleSegment() ? EndIndex : StartSegment->GetEnd();
  if (end < StartIndex) return TQsMemoryRef();
  return TQsMemoryRefHelper::Slice(all, StartIndex, end - StartIndex);
}

// Turns a position into its distance from the start of the sequence by walking the segments, and
// gives -1 for a position outside it. The public Slice and GetPosition overloads use this as their
// range check, so foreign or recycled segments are compared by address only and never read.
std::int64_t TQsReadOnlySequence::OffsetOf(const TQsSequencePosition& position) const {
  if (position.Segment == nullptr || position.Index < 0) return -1;
  const std::int64_t base = StartSegment->GetRunningIndex() + StartIndex;
  for (const TQsBufferSegment* s = StartSegment;;) {
    if (s == position.Segment) {
      // The first and last segments are only partly inside the sequence, so their bounds come from
      // StartIndex and EndIndex; segments between them count from 0 to End.
      const std::int32_t low = s == StartSegment ? StartIndex : 0;
      const std::int32_t high = s == EndSegment ? EndIndex : s->GetEnd();
      if (position.Index < low || position.Index > high) return -1;
      return s->GetRunningIndex() + position.Index - base;
    }
    if (s == EndSegment) return -1;
    s = s->GetNext();
    if (s == nullptr) ThrowEndNotReached();
  }
}

TQsSequencePosition TQsReadOnlySequence::GetPosition(std::int64_t offset) const {
  return GetPosition(offset, Start());
}

TQsSequencePosition TQsReadOnlySequence::GetPosition(std::int64_t offset, const TQsSequencePosition& origin) const {
  if (offset < 0) throw ArgumentException("Offset");
  const std::int64_t from = OffsetOf(origin);
  if (from < 0) throw ArgumentException("Position out of range");
  // The limit is what remains after the origin. Without it the walk below could end at the last
  // segment with an index past EndIndex.
  if (offset > Length() - from) throw ArgumentException("Offset");
  // Walk from the origin; a position on a segment boundary is given as the
  // start of the following segment (except at the very end).
  TQsBufferSegment* s = origin.Segment;
  std::int32_t index = origin.Index;
  std::int64_t rest = offset;
  for (;;) {
    const std::int32_t high = s == EndSegment ? EndIndex : s->GetEnd();
    const std::int64_t available = high - index;
    // Example: segments with End 10 and 5, offset 10 from the start. The first has 10 available,
    // 10 < 10 fails, rest becomes 0 and the result is index 0 of the second segment.
    if (rest < available || s == EndSegment) return {s, static_cast<std::int32_t>(index + rest)};
    rest -= available;
    s = s->GetNext();
    if (s == nullptr) ThrowEndNotReached();
    index = 0;
  }
}

TQsSequencePosition TQsReadOnlySequence::PositionOf(std::uint8_t value) const {
  TQsSequencePosition position = Start();
  for (;;) {
    // TryGet moves position on to the next segment, so the start of the current piece is kept to
    // build the result.
    const TQsSequencePosition here = position;
    TQsMemoryRef memory;
    if (!TryGet(position, memory)) return TQsSequencePosition();
    const std::int32_t hit = TQsMemoryRefHelper::IndexOf(memory, value);
    if (hit >= 0) return {here.Segment, here.Index + hit};
  }
}

std::unique_ptr<TQsReadOnlySequence> TQsReadOnlySequence::Slice(std::int64_t start, std::int64_t length) const {
  if (start < 0 || length < 0) throw ArgumentException("Start, Count");
  const std::int64_t total = Length();
  if (start > total) throw ArgumentException("Start");
  if (length > total - start) throw ArgumentException("Count");
  const TQsSequencePosition begin = GetPosition(start);
  // The end is searched from begin, not from the start of the sequence, so the segments already
  // passed are not walked again.
  return std::make_unique<TQsReadOnlySequence>(begin, GetPosition(length, begin));
}

std::unique_ptr<TQsReadOnlySequence> TQsReadOnlySequence::Slice(std::int64_t start,
                                                                const TQsSequencePosition& end) const {
  if (start < 0) throw ArgumentException("Start");
  const std::int64_t endOffset = OffsetOf(end);
  if (endOffset < 0) throw ArgumentException("EndPos");
  if (start > endOffset) throw ArgumentException("Start");
  // The given end is kept as it stands; only the start offset is translated into a position.
  return std::make_unique<TQsReadOnlySequence>(GetPosition(start), end);
}

std::unique_ptr<TQsReadOnlySequence> TQsReadOnlySequence::Slice(const TQsSequencePosition& start,
                                                                std::int64_t length) const {
  const std::int64_t from = OffsetOf(start);
  if (from < 0) throw ArgumentException("Position out of range");
  if (length < 0 || length > Length() - from) throw ArgumentException("Count");
  return std::make_unique<TQsReadOnlySequence>(start, GetPosition(length, start));
}

std::unique_ptr<TQsReadOnlySequence> TQsReadOnlySequence::Slice(const TQsSequencePosition& start,
                                                                const TQsSequencePosition& end) const {
  const std::int64_t from = OffsetOf(start);
  if (from < 0) throw ArgumentException("Position out of range");
  const std::int64_t to = OffsetOf(end);
  // Offsets are compared rather than indexes, because indexes of different segments cannot be
  // ordered directly.
  if (to < 0 || to < from) throw ArgumentException("EndPos");
  return std::make_unique<TQsReadOnlySequence>(start, end);
}

std::unique_ptr<TQsReadOnlySequence> TQsReadOnlySequence::Slice(const TQsSequencePosition& start) const {
  if (OffsetOf(start) < 0) throw ArgumentException("Position out of range");
  return std::make_unique<TQsReadOnlySequence>(start, End());
}

std::unique_ptr<TQsReadOnlySequence> TQsReadOnlySequence::Slice(std::int64_t start) const {
  if (start < 0 || start > Length()) throw ArgumentException("Start");
  return std::make_unique<TQsReadOnlySequence>(GetPosition(start), End());
}

// Enumeration step: returns the piece from position to the end of its segment and moves position
// to the next segment. After the last segment position becomes empty, and the next call returns
// false. A true result can carry an empty piece, so callers must not take zero length as the end.
bool TQsReadOnlySequence::TryGet(TQsSequencePosition& position, TQsMemoryRef& memory) const {
  TQsBufferSegment* s = position.Segment;
  if (s == nullptr) return false;
  const std::int32_t high = s == EndSegment ? EndIndex : s->GetEnd();
  if (position.Index < 0 || position.Index > high) throw ArgumentException("Position out of range");
  memory = TQsMemoryRefHelper::Slice(s->GetAvailableMemory(), position.Index, high - position.Index);
  if (s == EndSegment) {
    position = TQsSequencePosition();
  } else {
    if (s->GetNext() == nullptr) ThrowEndNotReached();
    position = {s->GetNext(), 0};
  }
  return true;
}

// Sizes the array once from Length and then copies piece by piece. The check inside the loop stops
// a chain whose pieces add up to more than the running indexes promised from writing past the
// array.
void TQsReadOnlySequence::ToArray(TBytes& bytes) const {
  const std::int64_t total = Length();
  if (total < 0) throw ArgumentException("Position out of range");
  bytes.resize(static_cast<std::size_t>(total));
  std::size_t at = 0;
  TQsSequencePosition position = Start();
  TQsMemoryRef memory;
  while (TryGet(position, memory)) {
    if (memory.Length == 0) continue;
    if (at + static_cast<std::size_t>(memory.Length) > bytes.size()) ThrowEndNotReached();
    std::memcpy(bytes.data() + at, memory.Data(), static_cast<std::size_t>(memory.Length));
    at += static_cast<std::size_t>(memory.Length);
  }
}

TBytes TQsReadOnlySequence::ToArray() const {
  TBytes bytes;
  ToArray(bytes);
  return bytes;
}

// ---- TQsPipeWriter / TQsPipeReader ----

TQsMemoryRef TQsPipeWriter::GetMemory(std::int32_t sizeHint) { return Pipe->GetMemory(sizeHint); }
void TQsPipeWriter::Advance(std::int32_t count) { Pipe->Advance(count); }
TQsFlushResult TQsPipeWriter::Flush(std::int32_t timeoutMs) { return Pipe->Flush(timeoutMs); }
TQsFlushResult TQsPipeWriter::Write(const TQsMemoryRef& data, std::int32_t timeoutMs) {
  return Pipe->Write(data, timeoutMs);
}
TQsFlushResult TQsPipeWriter::Write(const TBytes& data, std::int32_t timeoutMs) {
  // The const_cast only satisfies the view type; the pipe's Write reads from this memory and does
  // not change it.
  return Pipe->Write(TQsMemoryRef(const_cast<std::uint8_t*>(data.data()), 0, static_cast<std::int32_t>(data.size())),
                     timeoutMs);
}
bool TQsPipeWriter::FlushAsync(TQsFlushResult& result, TQsCancellationToken* token) {
  return Pipe->FlushAsync(result, token);
}
TQsFlushResult TQsPipeWriter::GetFlushResult() { return Pipe->GetFlushResult(); }
TEvent& TQsPipeWriter::GetWaitEvent() { return Pipe->WriterEvent; }
void TQsPipeWriter::CancelPendingFlush() { Pipe->CancelPendingFlush(); }
void TQsPipeWriter::Complete(std::unique_ptr<Exception> e) { Pipe->CompleteWriter(std::move(e)); }
void TQsPipeWriter::OnReaderCompleted(TQsPipeCompletedEvent callback) { Pipe->OnReaderCompleted(std::move(callback)); }
void TQsPipeWriter::RegisterContinuation(TQsPipeContinuation callback) {
  Pipe->RegisterWriterContinuation(std::move(callback));
}

// A single attempt without a token: false means that nothing is ready, and no wait is started.
bool TQsPipeReader::TryRead(TQsReadResult& result) { return Pipe->ReadAsync(result, nullptr); }
TQsReadResult TQsPipeReader::Read(std::int32_t timeoutMs) { return Pipe->Read(timeoutMs); }
bool TQsPipeReader::ReadAsync(TQsReadResult& result, TQsCancellationToken* token) {
  return Pipe->ReadAsync(result, token);
}
TQsReadResult TQsPipeReader::GetReadResult() { return Pipe->GetReadResult(); }
TEvent& TQsPipeReader::GetWaitEvent() { return Pipe->ReaderEvent; }
// With one argument the consumed position also counts as examined, so bytes after it make the next
// read complete at once. A reader that needs more data before it can consume should use the
// two-argument form.
void TQsPipeReader::AdvanceTo(const TQsSequencePosition& consumed) { Pipe->AdvanceTo(&consumed, &consumed); }
void TQsPipeReader::AdvanceTo(const TQsSequencePosition& consumed, const TQsSequencePosition& examined) {
  Pipe->AdvanceTo(&consumed, &examined);
}
void TQsPipeReader::CancelPendingRead() { Pipe->CancelPendingRead(); }
void TQsPipeReader::Complete(std::unique_ptr<Exception> e) { Pipe->CompleteReader(std::move(e)); }
void TQsPipeReader::OnWriterCompleted(TQsPipeCompletedEvent callback) { Pipe->OnWriterCompleted(std::move(callback)); }
void TQsPipeReader::RegisterContinuation(TQsPipeContinuation callback) {
  Pipe->RegisterReaderContinuation(std::move(callback));
}

// ---- TQsPipe ----

TQsPipe::TQsPipe(const TQsPipeOptions& options)
    : MinimumSegmentSize(options.MinimumSegmentSize),
      PauseWriterThreshold(options.PauseWriterThreshold == -1 ? 64 * static_cast<std::int64_t>(options.MinimumSegmentSize)
                                                              : options.PauseWriterThreshold),
      ResumeWriterThreshold(options.ResumeWriterThreshold == -1
                                ? 16 * static_cast<std::int64_t>(options.MinimumSegmentSize)
                                : options.ResumeWriterThreshold),
      FReader(std::make_unique<TQsPipeReader>(this)),
      FWriter(std::make_unique<TQsPipeWriter>(this)) {}

TQsPipe::~TQsPipe() {
  TGuard guard(Lock);
  DisposeBuffers();
  // Registered tokens hold this pipe's address for their callbacks, so they are unregistered
  // before the pipe goes away.
  DropTokens();
  ReaderEvent.SetEvent();
  WriterEvent.SetEvent();
}

// Cancelling does not clear sAwaiting, it only overrides it. Once the canceled result has been
// taken and sCanceled cleared, the side is pending again if nothing else ended the wait.
bool TQsPipe::ReaderPending() const {
  return (ReaderState & Bit(sAwaiting)) != 0 && (ReaderState & Bit(sCanceled)) == 0;
}

bool TQsPipe::WriterPending() const {
  return (WriterState & Bit(sAwaiting)) != 0 && (WriterState & Bit(sCanceled)) == 0;
}

// Invariant (under the lock): each side's event is signalled exactly when
// that side is not pending.
void TQsPipe::SyncEvents() {
  if (ReaderPending()) ReaderEvent.ResetEvent();
  else ReaderEvent.SetEvent();
  if (WriterPending()) WriterEvent.ResetEvent();
  else WriterEvent.SetEvent();
}

std::int64_t TQsPipe::GetUnconsumedBytes() {
  TGuard guard(Lock);
  return UnconsumedBytes;
}

int TQsPipe::GetPooledSegmentCount() {
  TGuard guard(Lock);
  return SegmentStack.GetCount();
}

// ---- Writer side ----

TQsBufferSegment* TQsPipe::CreateSegment(std::int32_t sizeHint) {
  TQsMemoryPool* pool = TQsMemoryPool::Instance();
  if (pool == nullptr) throw InvalidOperationException("Internal Error");
  std::unique_ptr<TQsBufferSegment> segment;
  // Pooled segment objects were Reset when they were returned, so they carry no stale links or
  // indexes.
  if (!SegmentStack.TryPop(segment)) segment = std::make_unique<TQsBufferSegment>();
  // Both the caller's hint and the configured minimum are honoured; the block may be larger still,
  // because the pool rounds up.
  const TQsMemoryBlock block = pool->Rent(std::max(sizeHint, MinimumSegmentSize));
  segment->SetOwnedMemory(block.Block, block.Size);
  WritingHeadMemory = segment->GetAvailableMemory();
  // Ownership passes to the raw-pointer chain. From here a segment is released only through
  // ReturnSegment or DisposeBuffers.
  return segment.release();
}

// Empties a segment and keeps it for reuse. The caller must already have moved ReadHead, ReadTail
// and WritingHead off it, which is what the assertion checks.
void TQsPipe::ReturnSegment(TQsBufferSegment* segment) {
  if (segment == ReadHead || segment == ReadTail || segment == WritingHead)
    AssertionFailed("A segment still in use was returned");
  std::unique_ptr<TQsBufferSegment> owned(segment);
  owned->Reset();
  // At most 256 empty segment objects are kept; their blocks have already gone back with the
  // Reset.
  if (SegmentStack.GetCount() > 255) return;  // freed here
  SegmentStack.Push(std::move(owned));
}

void TQsPipe::AllocateWriteHeadLocked(std::int32_t sizeHint) {
  // Stays set until Commit. AdvanceTo looks at it to avoid recycling a segment whose memory the
  // writer may still be filling.
  OperationState.fetch_or(Bit(soWriting), std::memory_order_release);
  if (WritingHead != nullptr) {
    const std::int32_t free = WritingHeadMemory.Length;
    // The test for 0 matters when sizeHint is 0: a full head would otherwise count as large
    // enough, and Write could make no progress.
    if (free == 0 || free < sizeHint) {
      // The head keeps what was advanced into it; the new segment follows it.
      if (WritingHeadBytesBuffered > 0) {
        WritingHead->SetEnd(WritingHead->GetEnd() + WritingHeadBytesBuffered);
        WritingHeadBytesBuffered = 0;
      }
      TQsBufferSegment* segment = CreateSegment(sizeHint);
      WritingHead->SetNext(segment);
      WritingHead = segment;
    }
  } else {
    TQsBufferSegment* segment = CreateSegment(sizeHint);
    // With no chain left, the new segment serves as head and tail for both sides, and examined
    // bytes are counted from 0 again to match its running index.
    ReadHead = ReadTail = WritingHead = segment;
    ReadHeadIndex = ReadTailIndex = 0;
    LastExaminedIndex = 0;
  }
}

TQsMemoryRef TQsPipe::GetMemory(std::int32_t sizeHint) {
  // The sComplited bit of the writer is changed only by the writer itself.
  if ((WriterState.load(std::memory_order_relaxed) & Bit(sComplited)) != 0)
    throw InvalidOperationException(SWritingAfterCompletion);
  if (sizeHint < 0) throw ArgumentException("SizeHint");
  // Fast path: only this (writing) thread sets and clears soWriting, and
  // while it is set nobody else touches WritingHeadMemory, so both reads
  // below see this thread's own latest values.
  if ((OperationState.load(std::memory_order_acquire) & Bit(soWriting)) != 0 && WritingHeadMemory.Length > 0 &&
      WritingHeadMemory.Length >= sizeHint)
    return WritingHeadMemory;
  TGuard guard(Lock);
  if (WriterCompleted()) throw InvalidOperationException(SWritingAfterCompletion);
  AllocateWriteHeadLocked(sizeHint);
  return WritingHeadMemory;
}

// Moves the write window forward over count bytes without publishing them. UnflushedBytes sums all
// bytes since the last Commit, while WritingHeadBytesBuffered covers only those in the current
// head, so the two differ once a write spans segments.
void TQsPipe::AdvanceLocked(std::int32_t count) {
  if (count < 0 || count > WritingHeadMemory.Length) throw ArgumentException("Count");
  if (count == 0) return;
  UnflushedBytes += count;
  WritingHeadBytesBuffered += count;
  WritingHeadMemory = TQsMemoryRefHelper::Slice(WritingHeadMemory, count);
}

void TQsPipe::Advance(std::int32_t count) {
  TGuard guard(Lock);
  AdvanceLocked(count);
}

// Publishes everything advanced so far by moving the read tail up to the writing head's new End.
// Returns false when there was nothing to publish, which tells FinishFlush not to wake the reader.
bool TQsPipe::Commit() {
  OperationState.fetch_and(static_cast<TStateSet>(~Bit(soWriting)), std::memory_order_release);
  if (UnflushedBytes == 0) return false;
  WritingHead->SetEnd(WritingHead->GetEnd() + WritingHeadBytesBuffered);
  ReadTail = WritingHead;
  ReadTailIndex = WritingHead->GetEnd();
  const std::int64_t old = UnconsumedBytes;
  UnconsumedBytes += UnflushedBytes;
  // The writer is paused only at the crossing. Example: threshold 100, 90 bytes outstanding and 20
  // new ones: 90 < 100 <= 110, so it must wait. A threshold of 0 turns pausing off, and a
  // completed reader never pauses the writer, since nobody would drain the pipe.
  if (PauseWriterThreshold > 0 && old < PauseWriterThreshold && PauseWriterThreshold <= UnconsumedBytes &&
      !ReaderCompleted())
    WriterState = WriterState | Bit(sAwaiting);
  UnflushedBytes = 0;
  WritingHeadBytesBuffered = 0;
  // New bytes end the reader's wait; SyncEvents then signals its event.
  ReaderState = static_cast<TStateSet>(ReaderState & ~Bit(sAwaiting));
  SyncEvents();
  return true;
}

// Builds the result of a finished flush and uses up the cancellation, so one cancel request
// affects one result. An exception the reader completed with is raised here instead of being
// returned.
TQsFlushResult TQsPipe::TakeFlushResult() {
  TQsFlushResult result;
  result.IsCanceled = (WriterState & Bit(sCanceled)) != 0;
  WriterState = static_cast<TStateSet>(WriterState & ~Bit(sCanceled));
  SyncEvents();
  result.IsCompleted = ReaderCompleted();
  if (result.IsCompleted && ReaderException) {
    std::unique_ptr<Exception> e = std::move(ReaderException);
    e->Raise();  // delivered once
  }
  return result;
}

// Ends a flush once Commit has run. It returns true with a result if the writer may go on, or
// false if it must wait. It unlocks guard itself, because the token registration and the reader's
// continuation may call back into the pipe.
bool TQsPipe::FinishFlush(TGuard& guard, bool moved, TQsFlushResult& result, TQsCancellationToken* token) {
  bool ready = false;
  bool registerToken = false;
  std::exception_ptr error;
  try {
    if (token != nullptr && token->IsCancellationRequested())
      throw OperationCanceledException(QsCLRExceptions::SOperationCanceled);
    if (!WriterPending()) {
      result = TakeFlushResult();
      ready = true;
    } else {
      result = TQsFlushResult();
      // A token that is already registered is not registered again, so repeated flushes with the
      // same token leave one callback; a different token replaces the old one.
      if (token != nullptr && token->CanBeCanceled() && FlushToken != token) {
        DropFlushToken();
        FlushToken = token;
        registerToken = true;
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  guard.unlock();
  // Registered outside the lock: an already cancelled token runs the
  // callback at once, and the callback takes the lock.
  if (registerToken) token->Register(&TQsPipe::CancelFlushCallback, this);
  if (moved) RunReaderContinuation();
  // The error is rethrown only after the reader was woken. The bytes are already committed, and a
  // canceled flush must not leave the reader unaware of them.
  if (error) std::rethrow_exception(error);
  return ready;
}

bool TQsPipe::FlushAsync(TQsFlushResult& result, TQsCancellationToken* token) {
  TGuard guard(Lock);
  const bool moved = Commit();
  return FinishFlush(guard, moved, result, token);
}

// A negative timeout waits without limit. A timeout withdraws nothing: the committed bytes stay
// readable and the writer stays pending until the reader catches up.
TQsFlushResult TQsPipe::WaitFlush(std::int32_t timeoutMs) {
  if (WriterEvent.WaitFor(timeoutMs < 0 ? INFINITE_WAIT : static_cast<std::uint32_t>(timeoutMs)) ==
      TWaitResult::wrTimeout)
    throw OperationCanceledException(FormatStr("The writing timed out after %d milliseconds", timeoutMs));
  return GetFlushResult();
}

TQsFlushResult TQsPipe::Flush(std::int32_t timeoutMs) {
  TQsFlushResult result;
  if (FlushAsync(result, nullptr)) return result;
  return WaitFlush(timeoutMs);
}

TQsFlushResult TQsPipe::Write(const TQsMemoryRef& data, std::int32_t timeoutMs) {
  if ((WriterState.load(std::memory_order_relaxed) & Bit(sComplited)) != 0)
    throw InvalidOperationException(SWritingAfterCompletion);
  if (data.Length < 0 || (data.Length > 0 && data.Address == nullptr)) throw ArgumentException("Data");
  TQsFlushResult result;
  {
    TGuard guard(Lock);
    if (WriterCompleted()) throw InvalidOperationException(SWritingAfterCompletion);
    // Hint 0 accepts whatever room the current head has, so small writes fill up a segment before
    // another is rented.
    AllocateWriteHeadLocked(0);
    const std::uint8_t* source = data.Data();
    std::int32_t rest = data.Length;
    for (;;) {
      // Example: 30 bytes with 10 free in the head. The first round copies 10, the head is closed
      // and a new segment takes the other 20, if it has room for them. An empty write passes
      // through once with piece 0 and still flushes.
      const std::int32_t piece = std::min(WritingHeadMemory.Length, rest);
      if (piece > 0) std::memcpy(WritingHeadMemory.Data(), source, static_cast<std::size_t>(piece));
      AdvanceLocked(piece);
      source += piece;
      rest -= piece;
      if (rest == 0) break;
      // The head is full: it keeps its bytes and a new segment follows.
      WritingHead->SetEnd(WritingHead->GetEnd() + WritingHeadBytesBuffered);
      WritingHeadBytesBuffered = 0;
      TQsBufferSegment* segment = CreateSegment(MinimumSegmentSize);
      WritingHead->SetNext(segment);
      WritingHead = segment;
    }
    const bool moved = Commit();
    // FinishFlush has already released the lock here, so WaitFlush below runs without it and the
    // reader can advance.
    if (FinishFlush(guard, moved, result, nullptr)) return result;
  }
  return WaitFlush(timeoutMs);
}

TQsFlushResult TQsPipe::GetFlushResult() {
  TGuard guard(Lock);
  // Refuses to hand out a result while the writer is still held back; callers wait for the event
  // or continuation first.
  if (WriterPending()) throw InvalidOperationException(SNotCompleted);
  // The wait is over, so the token must no longer be able to cancel a later flush.
  DropFlushToken();
  return TakeFlushResult();
}

void TQsPipe::CancelPendingFlush() {
  {
    TGuard guard(Lock);
    // Set even when no flush is waiting; the next flush result then reports the cancellation.
    WriterState = WriterState | Bit(sCanceled);
    SyncEvents();
  }
  RunWriterContinuation();
}

// Ends the writing side. A waiting reader is released, and an optional exception reaches it either
// through the registered callback or through its next read result, not both.
void TQsPipe::CompleteWriter(std::unique_ptr<Exception> e) {
  TQsPipeCompletedEvent callback;
  std::unique_ptr<Exception> delivered;
  {
    TGuard guard(Lock);
    if (WriterCompleted()) return;  // completing twice changes nothing
    // Bytes advanced but never flushed are published first, so completing does not lose them.
    Commit();
    WriterException = std::move(e);
    WriterState = WriterState | Bit(sComplited);
    ReaderState = static_cast<TStateSet>(ReaderState & ~Bit(sAwaiting));
    SyncEvents();
    // Whichever side completes second frees the chain; until then the reader may still be working
    // through the remaining bytes.
    if (ReaderCompleted()) DisposeBuffers();
    if (WriterCompletedCallback) {
      callback = std::move(WriterCompletedCallback);
      WriterCompletedCallback = nullptr;
      delivered = std::move(WriterException);  // the callback receives it instead of a read result
    }
  }
  // Dispatched after the lock is released, because the callback may call the pipe again.
  if (callback)
    DispatchAsyncEvent(std::make_unique<TQsExecWithExceptionAsyncEvent>(this, std::move(callback), std::move(delivered)),
                       CallMode);
  RunReaderContinuation();
}

// Holds one callback, and a later registration replaces it. If the reader has already completed,
// the callback is dispatched now with a null exception; an exception not yet delivered stays in
// place for the next flush.
void TQsPipe::OnReaderCompleted(TQsPipeCompletedEvent callback) {
  if (!callback) throw ArgumentException("Event");
  {
    TGuard guard(Lock);
    if (!ReaderCompleted()) {
      ReaderCompletedCallback = std::move(callback);
      return;
    }
  }
  DispatchAsyncEvent(std::make_unique<TQsExecWithExceptionAsyncEvent>(this, std::move(callback), nullptr), CallMode);
}

void TQsPipe::RegisterWriterContinuation(TQsPipeContinuation callback) {
  {
    // Testing and storing under one lock closes the gap in which the writer could be released
    // between the two and the callback never run. If the writer is not pending, it is dispatched
    // at once.
    TGuard guard(Lock);
    if (WriterPending()) {
      WriterContinuation = std::move(callback);
      return;
    }
  }
  RunCallback(std::move(callback));
}

// ---- Reader side ----

bool TQsPipe::ReadAsync(TQsReadResult& result, TQsCancellationToken* token) {
  // A quick refusal without the lock; the same test is repeated under the lock, where its answer
  // is binding.
  if ((ReaderState.load(std::memory_order_relaxed) & Bit(sComplited)) != 0)
    throw InvalidOperationException(SReadingAfterCompletion);
  if (token != nullptr) token->ThrowIfCancellationRequested();
  bool registerToken = false;
  bool ready = false;
  {
    TGuard guard(Lock);
    if (ReaderCompleted()) throw InvalidOperationException(SReadingAfterCompletion);
    if (ReaderPending()) {
      // False with an empty result means the read is pending: wait for the event or continuation,
      // then call GetReadResult.
      result = TQsReadResult();
      if (token != nullptr && token->CanBeCanceled() && ReadToken != token) {
        DropReadToken();
        ReadToken = token;
        registerToken = true;
      }
    } else {
      result = TakeReadResult();
      ready = true;
    }
  }
  if (registerToken) token->Register(&TQsPipe::CancelReadCallback, this);
  return ready;
}

// Opens a read over the published bytes. A normal read sets soReading, and no other can be taken
// until AdvanceTo clears it; otherwise two results could cover the same segments while one of them
// recycles them.
TQsReadResult TQsPipe::TakeReadResult() {
  if ((OperationState.load(std::memory_order_relaxed) & Bit(soReading)) != 0)
    throw InvalidOperationException("Reading is already in progress");
  TQsReadResult result;
  result.IsCanceled = (ReaderState & Bit(sCanceled)) != 0;
  ReaderState = static_cast<TStateSet>(ReaderState & ~Bit(sCanceled));
  // Clearing sCanceled can make the reader pending again, so its event has to be brought into line
  // before the lock is released.
  SyncEvents();
  result.IsCompleted = WriterCompleted();
  // The writer's exception comes before any remaining bytes: it is raised before a buffer or
  // reading bit is set. A read after it can still fetch those bytes.
  if (result.IsCompleted && WriterException) {
    std::unique_ptr<Exception> e = std::move(WriterException);
    e->Raise();  // delivered once
  }
  if (ReadHead != nullptr) result.Buffer = std::make_unique<TQsReadOnlySequence>(ReadHead, ReadHeadIndex, ReadTail, ReadTailIndex);
  // A canceled result sets soTryReading instead, which permits AdvanceTo but does not block
  // another read if the caller skips it.
  OperationState.fetch_or(Bit(result.IsCanceled ? soTryReading : soReading), std::memory_order_release);
  return result;
}

TQsReadResult TQsPipe::Read(std::int32_t timeoutMs) {
  TQsReadResult result;
  if (ReadAsync(result, nullptr)) return result;
  // Waits outside the lock, so the writer can publish meanwhile. After a timeout the reader is
  // still pending and a later read can be tried.
  if (ReaderEvent.WaitFor(timeoutMs < 0 ? INFINITE_WAIT : static_cast<std::uint32_t>(timeoutMs)) ==
      TWaitResult::wrTimeout)
    throw OperationCanceledException(FormatStr("The reading timed out after %d milliseconds", timeoutMs));
  return GetReadResult();
}

TQsReadResult TQsPipe::GetReadResult() {
  TGuard guard(Lock);
  if (ReaderCompleted()) throw InvalidOperationException(SReadingAfterCompletion);
  if (ReaderPending()) throw InvalidOperationException(SNotCompleted);
  // Unregistered before the result is taken, so that the finished read's token does not cancel a
  // following one.
  DropReadToken();
  return TakeReadResult();
}

// Maps a position to its running index, the unit LastExaminedIndex uses, or -1 if it lies outside
// the published stretch between ReadHead and ReadTail. Segments already recycled are therefore
// rejected, and so are bytes written but not yet flushed.
std::int64_t TQsPipe::ChainIndexOf(const TQsSequencePosition& position) const {
  if (position.Segment == nullptr || position.Index < 0) return -1;
  for (const TQsBufferSegment* s = ReadHead; s != nullptr; s = s->GetNext()) {
    if (s == position.Segment) {
      const std::int32_t low = s == ReadHead ? ReadHeadIndex : 0;
      const std::int32_t high = s == ReadTail ? ReadTailIndex : s->GetEnd();
      if (position.Index < low || position.Index > high) return -1;
      return s->GetRunningIndex() + position.Index;
    }
    if (s == ReadTail) break;
  }
  return -1;
}

// Closes the open read: consumed says what may be released, examined how far the reader has
// looked. Every argument check comes before the first change of state, so a call refused for its
// positions leaves the read open and can be repeated.
void TQsPipe::AdvanceTo(const TQsSequencePosition* consumed, const TQsSequencePosition* examined) {
  if ((ReaderState.load(std::memory_order_relaxed) & Bit(sComplited)) != 0)
    throw InvalidOperationException(SReadingAfterCompletion);
  bool resumed = false;
  {
    TGuard guard(Lock);
    if (ReaderCompleted()) throw InvalidOperationException(SReadingAfterCompletion);
    if ((OperationState.load(std::memory_order_relaxed) & (Bit(soReading) | Bit(soTryReading))) == 0)
      throw InvalidOperationException("No reading operation to complete");
    // Both positions must lie in the readable stretch; an empty consumed
    // position (from a result without a buffer) consumes nothing.
    std::int64_t consumedIndex = -1;
    if (consumed != nullptr && !consumed->IsEmpty()) {
      if (ReadHead == nullptr) throw InvalidOperationException(SAdvancedPast);
      consumedIndex = ChainIndexOf(*consumed);
      if (consumedIndex < 0) throw InvalidOperationException(SAdvancedPast);
    }
    std::int64_t examinedIndex = -1;
    if (examined != nullptr && !examined->IsEmpty()) {
      examinedIndex = ChainIndexOf(*examined);
      if (examinedIndex < 0) throw InvalidOperationException(SAdvancedPast);
      if (consumedIndex >= 0 && examinedIndex < consumedIndex)
        throw InvalidOperationException("The examined position must be greater than or equal to the consumed position");
    }
    // Compared before the chain is altered below, since ReadTail may move or become null.
    const bool examinedEverything =
        examined != nullptr && examined->Segment == ReadTail && examined->Index == ReadTailIndex;

    // UnconsumedBytes falls by what was newly examined, not consumed. A reader that has seen
    // everything but needs more bytes thus releases a paused writer; counting consumed bytes would
    // leave both sides waiting for each other.
    if (examinedIndex >= 0 && LastExaminedIndex >= 0) {
      const std::int64_t examinedBytes = examinedIndex - LastExaminedIndex;
      if (examinedBytes < 0 || examinedBytes > UnconsumedBytes)
        throw InvalidOperationException("The examined position cannot be less than the previously examined position");
      const std::int64_t old = UnconsumedBytes;
      UnconsumedBytes -= examinedBytes;
      LastExaminedIndex = examinedIndex;
      // Resumes only when the count drops through the threshold. Example: threshold 25, 110 bytes
      // outstanding and 90 newly examined leave 20, so the writer goes on. Keeping this below the
      // pause threshold avoids stopping and starting on every few bytes.
      if (old >= ResumeWriterThreshold && UnconsumedBytes < ResumeWriterThreshold &&
          (WriterState & Bit(sAwaiting)) != 0) {
        WriterState = static_cast<TStateSet>(WriterState & ~Bit(sAwaiting));
        resumed = true;
      }
    }

    // The segments from returnStart up to (not including) returnEnd go back.
    TQsBufferSegment* returnStart = nullptr;
    TQsBufferSegment* returnEnd = nullptr;
    if (consumedIndex >= 0) {
      TQsBufferSegment* segment = consumed->Segment;
      const std::int32_t index = consumed->Index;
      returnStart = ReadHead;
      returnEnd = segment;
      // End leaves out bytes advanced into the writing head but not committed, so the branches for
      // that segment must check the writer's state before dropping it.
      if (index == segment->GetEnd()) {
        if (segment != WritingHead) {
          // Used up and not written into any more.
          returnEnd = segment->GetNext();
          // The used-up segment was also the read tail, so the tail moves to the start of the next
          // one, where unflushed bytes may already be waiting.
          if (ReadTail == segment) {
            ReadTail = segment->GetNext();
            ReadTailIndex = 0;
          }
          ReadHead = segment->GetNext();
          ReadHeadIndex = 0;
        } else if (WritingHeadBytesBuffered > 0) {
          ReadHead = segment;
          ReadHeadIndex = index;
        } else if ((OperationState.load(std::memory_order_relaxed) & Bit(soWriting)) != 0) {
          // The writer is filling this segment: keep it, counting afresh.
          LastExaminedIndex = ReadTailIndex;
          // Example: RunningIndex 4096 and tail index 100 become 0 and 100. When 20 more bytes are
          // committed, examining up to index 120 counts 120 - 100 = 20, just as before the change.
          segment->SetRunningIndex(0);
          ReadHead = segment;
          ReadHeadIndex = index;
        } else {
          // Everything was read and nobody writes: drop the writing head too.
          returnEnd = segment->GetNext();
          // All three chain pointers and the write window must be cleared before the segment is
          // returned; the next GetMemory or Write then starts a new chain.
          WritingHead = nullptr;
          WritingHeadMemory = TQsMemoryRef();
          ReadHead = ReadTail = nullptr;
          ReadHeadIndex = ReadTailIndex = 0;
        }
      } else {
        ReadHead = segment;
        ReadHeadIndex = index;
      }
    }

    // The reader waits only when it has looked at everything; otherwise the next read returns the
    // remaining bytes at once. After the writer has completed no more bytes can come, so the
    // reader must not start waiting.
    if (examinedEverything && !WriterCompleted())
      ReaderState = static_cast<TStateSet>(ReaderState | Bit(sAwaiting));
    SyncEvents();

    // Runs after the pointers were moved, as ReturnSegment requires. The next link is read first
    // because returning a segment clears it.
    for (TQsBufferSegment* s = returnStart; s != nullptr && s != returnEnd;) {
      TQsBufferSegment* next = s->GetNext();
      ReturnSegment(s);
      s = next;
    }
    OperationState.fetch_and(static_cast<TStateSet>(~(Bit(soReading) | Bit(soTryReading))), std::memory_order_release);
  }
  // Called after the lock is released, since RunWriterContinuation takes it again.
  if (resumed) RunWriterContinuation();
}

void TQsPipe::CancelPendingRead() {
  {
    TGuard guard(Lock);
    // Remembered even when no read is waiting, so the next read completes with IsCanceled set.
    ReaderState = static_cast<TStateSet>(ReaderState | Bit(sCanceled));
    SyncEvents();
  }
  RunReaderContinuation();
}

void TQsPipe::CompleteReader(std::unique_ptr<Exception> e) {
  TQsPipeCompletedEvent callback;
  std::unique_ptr<Exception> delivered;
  {
    TGuard guard(Lock);
    if (ReaderCompleted()) return;  // completing twice changes nothing
    // Closes a read that is still open, because AdvanceTo is refused from now on.
    OperationState.fetch_and(static_cast<TStateSet>(~(Bit(soReading) | Bit(soTryReading))), std::memory_order_release);
    ReaderException = std::move(e);
    ReaderState = static_cast<TStateSet>(ReaderState | Bit(sComplited));
    // A paused writer is released, as nothing will be drained any more; its flush result then
    // reports IsCompleted.
    WriterState = static_cast<TStateSet>(WriterState & ~Bit(sAwaiting));
    SyncEvents();
    if (WriterCompleted()) DisposeBuffers();
    if (ReaderCompletedCallback) {
      callback = std::move(ReaderCompletedCallback);
      ReaderCompletedCallback = nullptr;
      delivered = std::move(ReaderException);
    }
  }
  if (callback)
    DispatchAsyncEvent(std::make_unique<TQsExecWithExceptionAsyncEvent>(this, std::move(callback), std::move(delivered)),
                       CallMode);
  RunWriterContinuation();
}

// Mirror of OnReaderCompleted: one callback is kept, and it is dispatched now if the writer has
// already completed.
void TQsPipe::OnWriterCompleted(TQsPipeCompletedEvent callback) {
  if (!callback) throw ArgumentException("Event");
  {
    TGuard guard(Lock);
    if (!WriterCompleted()) {
      WriterCompletedCallback = std::move(callback);
      return;
    }
  }
  DispatchAsyncEvent(std::make_unique<TQsExecWithExceptionAsyncEvent>(this, std::move(callback), nullptr), CallMode);
}

void TQsPipe::RegisterReaderContinuation(TQsPipeContinuation callback) {
  {
    TGuard guard(Lock);
    // As on the writer side, test and store share one lock, so a flush in between cannot be
    // missed.
    if (ReaderPending()) {
      ReaderContinuation = std::move(callback);
      return;
    }
  }
  RunCallback(std::move(callback));
}

// ---- Shared ----

void TQsPipe::RunCallback(TQsPipeContinuation callback) {
  // Null is expected here: the callers pass on whatever was registered, which is often nothing.
  if (!callback) return;
  DispatchAsyncEvent(std::make_unique<TQsExecMethodAsyncEvent>(this, std::move(callback)), CallMode);
}

void TQsPipe::RunReaderContinuation() {
  TQsPipeContinuation callback;
  {
    TGuard guard(Lock);
    // Moved out and cleared under the lock, so each registration runs once, and started outside
    // it, so the continuation may read or register again.
    callback = std::move(ReaderContinuation);
    ReaderContinuation = nullptr;
  }
  RunCallback(std::move(callback));
}

void TQsPipe::RunWriterContinuation() {
  TQsPipeContinuation callback;
  {
    TGuard guard(Lock);
    callback = std::move(WriterContinuation);
    WriterContinuation = nullptr;
  }
  RunCallback(std::move(callback));
}

// Token callbacks get the pipe as an untyped pointer; Register and Unregister must be given the
// same pipe for the pair to match.
void TQsPipe::CancelReadCallback(void* pipe) { static_cast<TQsPipe*>(pipe)->CancelPendingRead(); }
void TQsPipe::CancelFlushCallback(void* pipe) { static_cast<TQsPipe*>(pipe)->CancelPendingFlush(); }

void TQsPipe::DropReadToken() {
  // Must use the same callback and pointer as the registration in ReadAsync.
  if (ReadToken != nullptr) ReadToken->Unregister(&TQsPipe::CancelReadCallback, this);
  ReadToken = nullptr;
}

void TQsPipe::DropFlushToken() {
  if (FlushToken != nullptr) FlushToken->Unregister(&TQsPipe::CancelFlushCallback, this);
  FlushToken = nullptr;
}

void TQsPipe::DropTokens() {
  DropReadToken();
  DropFlushToken();
}

// Deletes the chain; each segment's destructor gives its block back. Disposed makes this run once
// and is also what Reset requires, since it is set only when both sides have completed or the pipe
// is destroyed.
void TQsPipe::DisposeBuffers() {
  if (Disposed) return;
  Disposed = true;
  bool tailFreed = false;
  bool headFreed = false;
  // The walk from ReadHead normally meets the tail and the writing head too. The flags record
  // whether it did, so neither is deleted twice.
  for (TQsBufferSegment* s = ReadHead != nullptr ? ReadHead : ReadTail; s != nullptr;) {
    TQsBufferSegment* next = s->GetNext();
    tailFreed = tailFreed || s == ReadTail;
    headFreed = headFreed || s == WritingHead;
    delete s;
    s = next;
  }
  if (!tailFreed && ReadTail != nullptr) {
    headFreed = headFreed || ReadTail == WritingHead;
    delete ReadTail;
  }
  // Compares flags, not segments, because the pointers may refer to memory already freed above.
  if (!headFreed && WritingHead != nullptr) delete WritingHead;
  ReadHead = ReadTail = WritingHead = nullptr;
  ReadHeadIndex = ReadTailIndex = 0;
  WritingHeadMemory = TQsMemoryRef();
  WritingHeadBytesBuffered = 0;
  LastExaminedIndex = -1;
}

// Makes a finished pipe usable again while keeping its pooled segment objects. Callbacks, tokens
// and undelivered exceptions of the earlier use are dropped.
void TQsPipe::Reset() {
  TGuard guard(Lock);
  if (!Disposed)
    throw InvalidOperationException("Both reader and writer has to be completed to be able to reset the pipe");
  Disposed = false;
  DropTokens();
  ReaderException.reset();
  WriterException.reset();
  // A fresh pipe has nothing to read, so the reader starts out waiting, while the writer may begin
  // at once.
  ReaderState = Bit(sAwaiting);
  WriterState = 0;
  SyncEvents();
  ReaderContinuation = nullptr;
  WriterContinuation = nullptr;
  ReaderCompletedCallback = nullptr;
  WriterCompletedCallback = nullptr;
  UnconsumedBytes = UnflushedBytes = 0;
  WritingHeadBytesBuffered = 0;
  OperationState.store(0, std::memory_order_release);
  LastExaminedIndex = -1;
}

// ---- Duplex pipes ----

std::unique_ptr<TQsDuplexPipePair> TQsDuplexPipePair::CreatePair(const TQsPipeOptions& options) {
  auto pair = std::make_unique<TQsDuplexPipePair>();
  pair->Pipe1 = std::make_unique<TQsPipe>(options);
  pair->Pipe2 = std::make_unique<TQsPipe>(options);
  // The ends are crossed: First reads Pipe1 and writes Pipe2, Second the reverse, so what one end
  // writes the other reads.
  pair->First = std::make_unique<TQsDuplexPipe>(&pair->Pipe1->Reader(), &pair->Pipe2->Writer());
  pair->Second = std::make_unique<TQsDuplexPipe>(&pair->Pipe2->Reader(), &pair->Pipe1->Writer());
  return pair;
}

TQsDuplexPipePair::~TQsDuplexPipePair() {
  // The ends go before the pipes they point into.
  Second.reset();
  First.reset();
}

// ---- Stream adapters ----

TQsReadOnlyStream::TQsReadOnlyStream(const TQsReadOnlySequence* sequence) : Sequence(sequence), Size(0) {
  if (sequence == nullptr) throw ArgumentException("ReadOnlySequence");
  // Taken once; the stream's end does not move if the segments change later.
  Size = sequence->Length();
}

// Copies at most count bytes from the current position across as many segments as needed, and
// returns 0 at the end of the sequence.
std::int64_t TQsReadOnlyStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || Position >= Size) return 0;
  const std::int64_t wanted = std::min(count, Size - Position);
  // The byte position is translated into a segment position on each call, so the stream keeps no
  // segment pointer between reads, at the cost of a walk from the start.
  TQsSequencePosition position = Sequence->GetPosition(Position);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  TQsMemoryRef memory;
  while (done < wanted && Sequence->TryGet(position, memory)) {
    const std::int64_t piece = std::min<std::int64_t>(memory.Length, wanted - done);
    if (piece > 0) std::memcpy(out + done, memory.Data(), static_cast<std::size_t>(piece));
    done += piece;
  }
  Position += done;
  return done;
}

std::int64_t TQsReadOnlyStream::Write(const void*, std::int64_t) {
  throw NotSupportedException("The stream is read-only");
}

std::int64_t TQsReadOnlyStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset < 0) throw ArgumentException("Offset");
  std::int64_t target = offset;
  if (origin == soCurrent) target = Position + offset;
  else if (origin == soEnd) target = Size + offset;
  // A target equal to Size is allowed and makes the next Read return 0; anything beyond raises an
  // error and leaves Position unchanged.
  if (target > Size) throw EQsError(sePositionMoreSize);
  Position = target;
  return Position;
}

TQsPipeWriterStream::TQsPipeWriterStream(TQsPipeWriter* writer) : Writer(writer) {
  if (writer == nullptr) throw ArgumentException("PipeWriter");
}

std::int64_t TQsPipeWriterStream::Read(void*, std::int64_t) {
  throw NotSupportedException("The stream is write-only");
}

// Copies into the pipe's own memory and advances, but does not flush: the reader sees the bytes
// only after the writer's Flush or Complete. Nothing here waits for the reader, so large amounts
// should be flushed in between.
std::int64_t TQsPipeWriterStream::Write(const void* buffer, std::int64_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // GetMemory(0) gives a non-empty window, adding a segment when the head is full, so each round
    // makes progress.
    const TQsMemoryRef memory = Writer->GetMemory(0);
    const std::int32_t piece = static_cast<std::int32_t>(std::min<std::int64_t>(memory.Length, count - done));
    std::memcpy(memory.Data(), in + done, static_cast<std::size_t>(piece));
    Writer->Advance(piece);
    done += piece;
  }
  return done;
}

// ---- Module ----

namespace QsPipe {

namespace {
// A failure to make the pool leaves the module's start-up, which reports it;
// a second start keeps the pool.
void Initialize() {
  if (!GlobalPool) GlobalPool = std::make_unique<TQsMemoryPool>();
}

void Finalize() { GlobalPool.reset(); }
}  // namespace

TModuleEntry ModuleEntry() { return {"QsPipe", &Initialize, &Finalize}; }

}  // namespace QsPipe
