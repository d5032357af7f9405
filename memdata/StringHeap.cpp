// The string heap: block allocation in 8-byte size classes with reference
// marks in each buffer's header (see StringHeap.h).
#include "memdata/StringHeap.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "rtl/Exceptions.h"

// Header of every buffer, directly before its data.
struct TStringHeap::TChunkHeader {
  // For a small chunk this is a multiple of 8 and may exceed the request: asking for 5 bytes gives
  // 8. A large buffer keeps the exact size asked for.
  std::int32_t Size;   // usable bytes
  std::uint32_t Mark;  // MarkFree, or MarkUsed + further references
};

// A large buffer: links of the live-buffer list, then the common header.
struct TStringHeap::TLargeHeader {
  TLargeHeader* Prev;
  TLargeHeader* Next;
  // Must stay the last member, so that the common header lies directly before the data and ChunkAt
  // finds it for small and large buffers alike.
  TChunkHeader Chunk;
};

static_assert(sizeof(void*) <= 8, "a free chunk's link must fit its 8 data bytes");

namespace {

constexpr std::size_t kHeaderSize = 8;

template <class H>
inline H* ChunkAt(const void* data) {
  return reinterpret_cast<H*>(static_cast<char*>(const_cast<void*>(data)) - kHeaderSize);
}

// The link lives in the free chunk's own data bytes, so freeing a small buffer overwrites the
// start of its contents.
inline void* NextFree(void* data) {
  void* next;
  std::memcpy(&next, data, sizeof next);
  return next;
}

inline void SetNextFree(void* data, void* next) { std::memcpy(data, &next, sizeof next); }

inline std::size_t WideLen(const WideChar* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

TStringHeap::TStringHeap()
    : FreeBytes(0), Root(nullptr), LargeList(nullptr), IsEmpty(true), LargeBuffers(false) {
  static_assert(sizeof(TChunkHeader) == kHeaderSize, "chunk header is 8 bytes");
  static_assert(sizeof(TLargeHeader) % 8 == 0, "large header keeps data aligned");
  std::memset(SmallTab, 0, sizeof SmallTab);
}

TStringHeap::~TStringHeap() {
  ClearBlocks();
  while (LargeList) {
    TLargeHeader* next = LargeList->Next;
    std::free(LargeList);
    LargeList = next;
  }
}

std::int32_t TStringHeap::Len32(std::size_t n) {
  // The limit is 1073741822, the largest count for which the wide form, 2 * n + 2 bytes, still
  // fits a 32-bit size.
  if (n > static_cast<std::size_t>(INT32_MAX - 2) / 2)
    throw EArgumentOutOfRangeException("String heap buffer too large");
  return static_cast<std::int32_t>(n);
}

std::int32_t TStringHeap::BufSize(const void* buf) {
  return ChunkAt<TChunkHeader>(buf)->Size;
}

std::uint32_t TStringHeap::BufMark(const void* buf) {
  return ChunkAt<TChunkHeader>(buf)->Mark;
}

bool TStringHeap::Empty() const {
  std::lock_guard<std::mutex> guard(Lock);
  return IsEmpty;
}

bool TStringHeap::HasLargeBuffers() const {
  std::lock_guard<std::mutex> guard(Lock);
  return LargeBuffers;
}

void* TStringHeap::NewBlock() {
  char* block = static_cast<char*>(std::malloc(BlockSize));
  if (!block) throw EOutOfMemory("Out of memory");
  return block;
}

// Takes a chunk from the class's free list, else cuts one from the current block. The caller holds
// Lock and passes a class from 1 to 250. A reused chunk keeps its Size, which already matches the
// list it was on.
void* TStringHeap::NewSmall(int cls) {
  if (void* head = SmallTab[cls]) {
    SmallTab[cls] = NextFree(head);
    ChunkAt<TChunkHeader>(head)->Mark = MarkUsed;
    return head;
  }
  std::int32_t size = cls * 8;
  if (!Root || FreeBytes < size + static_cast<std::int32_t>(kHeaderSize)) {
    // Allocated before any field changes, so a failed allocation leaves the heap as it was.
    char* block = static_cast<char*>(NewBlock());
    // The rest of the old block becomes a free chunk of its own class.
    if (Root && FreeBytes >= static_cast<std::int32_t>(kHeaderSize) + 8) {
      // With 1000 bytes left and 2008 needed, the rest becomes a chunk of 992 bytes in class 124.
      // The rest is always smaller than the failed request, so its class stays within SmallTab.
      auto* rest = reinterpret_cast<TChunkHeader*>(Root + BlockSize - FreeBytes);
      rest->Size = FreeBytes - static_cast<std::int32_t>(kHeaderSize);
      rest->Mark = MarkFree;
      void* data = rest + 1;
      int restCls = rest->Size / 8;
      SetNextFree(data, SmallTab[restCls]);
      SmallTab[restCls] = data;
    }
    // The first 8 bytes of a block are reserved for this link, which ClearBlocks follows;
    // BlockUsable leaves them out.
    std::memcpy(block, &Root, sizeof Root);
    Root = block;
    FreeBytes = BlockUsable;
  }
  auto* chunk = reinterpret_cast<TChunkHeader*>(Root + BlockSize - FreeBytes);
  chunk->Size = size;
  FreeBytes -= size + static_cast<std::int32_t>(kHeaderSize);
  // Sizes are multiples of 8, so the remainder here is 0 or 8. A 24-byte chunk with 8 left over
  // grows to 32 and later returns to class 4, not 3; a 2000-byte chunk cannot grow, and the 8
  // bytes stay unused.
  if (FreeBytes < static_cast<std::int32_t>(kHeaderSize) + 8) {
    // Too little left for another chunk: give it to this one when the
    // result stays within the small classes, and start a new block next time.
    if (size + FreeBytes <= MaxSmallSize) chunk->Size += FreeBytes;
    FreeBytes = 0;
  }
  chunk->Mark = MarkUsed;
  return chunk + 1;
}

void* TStringHeap::NewBuf(std::int32_t size) {
  if (size <= 0) return nullptr;
  std::lock_guard<std::mutex> guard(Lock);
  // Rounds up to whole classes: 1 gives class 1, 2000 gives 250, and 2001 gives 251, which goes to
  // a separate allocation.
  int cls = (size + 7) / 8;
  if (cls <= SmallSizeCount) {
    void* result = NewSmall(cls);
    IsEmpty = false;
    return result;
  }
  auto* large = static_cast<TLargeHeader*>(std::malloc(sizeof(TLargeHeader) + static_cast<std::size_t>(size)));
  if (!large) throw EOutOfMemory("Out of memory");
  large->Prev = nullptr;
  large->Next = LargeList;
  if (LargeList) LargeList->Prev = large;
  LargeList = large;
  large->Chunk.Size = size;
  large->Chunk.Mark = MarkUsed;
  IsEmpty = false;
  LargeBuffers = true;
  return large + 1;
}

bool TStringHeap::DisposeBuf(void* buf) {
  if (!buf) return false;
  std::lock_guard<std::mutex> guard(Lock);
  TChunkHeader* chunk = ChunkAt<TChunkHeader>(buf);
  if (chunk->Mark < MarkUsed) AssertionFailed("DisposeBuf failed");
  // A mark of 103 means three references: two calls lower it to 101, and the third releases the
  // buffer.
  if (chunk->Mark > MarkUsed) {
    --chunk->Mark;
    return false;
  }
  // Size alone decides which kind of header the buffer has, so it must not change while the buffer
  // is in use. A small chunk goes back to its block's free list; its memory returns to the system
  // only with the block.
  int cls = (chunk->Size + 7) / 8;
  if (cls <= 0) AssertionFailed("SmallTab in DisposeBuf failed");
  chunk->Mark = MarkFree;
  if (cls <= SmallSizeCount) {
    SetNextFree(buf, SmallTab[cls]);
    SmallTab[cls] = buf;
  } else {
    auto* large = reinterpret_cast<TLargeHeader*>(static_cast<char*>(buf) - sizeof(TLargeHeader));
    if (large->Prev) large->Prev->Next = large->Next;
    else LargeList = large->Next;
    if (large->Next) large->Next->Prev = large->Prev;
    std::free(large);
  }
  return true;
}

void TStringHeap::AddRefBuf(void* buf) {
  if (!buf) return;
  std::lock_guard<std::mutex> guard(Lock);
  TChunkHeader* chunk = ChunkAt<TChunkHeader>(buf);
  if (chunk->Mark < MarkUsed || chunk->Mark == UINT32_MAX) AssertionFailed("AddRefStr failed");
  ++chunk->Mark;
}

// Takes no lock itself: Clear already holds the mutex, which is not recursive.
void TStringHeap::ClearBlocks() {
  while (Root) {
    char* prev;
    // The link is inside the block, so it must be read before the block is freed.
    std::memcpy(&prev, Root, sizeof prev);
    std::free(Root);
    Root = prev;
  }
  FreeBytes = 0;
  // The free lists point into the blocks just freed, so they have to be emptied with them.
  std::memset(SmallTab, 0, sizeof SmallTab);
}

void TStringHeap::Clear() {
  std::lock_guard<std::mutex> guard(Lock);
  if (IsEmpty) return;
  ClearBlocks();
  IsEmpty = true;
  // Large buffers may still be alive and linked in LargeList; the flag only covers those handed
  // out since this call.
  LargeBuffers = false;
}

char* TStringHeap::AllocStr(const char* text, std::int32_t length) {
  if (!text) return nullptr;
  if (length < 0) length = Len32(std::strlen(text));
  if (length > INT32_MAX - 1) throw EArgumentOutOfRangeException("String heap buffer too large");
  // The extra byte for the NUL means empty text still gets a real buffer, not null.
  char* buf = static_cast<char*>(NewBuf(length + 1));
  std::memcpy(buf, text, static_cast<std::size_t>(length));
  buf[length] = '\0';
  return buf;
}

char* TStringHeap::AllocTrimmedStr(const char* text, std::int32_t& length) {
  if (!text) return nullptr;
  if (length < 0) length = Len32(std::strlen(text));
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  // The length is no longer negative here, so AllocStr does not measure the text again. Text of
  // blanks only gives length 0 and a buffer holding just the NUL.
  return AllocStr(text, length);
}

WideChar* TStringHeap::AllocWideStr(const WideChar* text, std::int32_t length) {
  if (!text) return nullptr;
  if (length < 0) length = Len32(WideLen(text));
  if (length > (INT32_MAX - 2) / 2) throw EArgumentOutOfRangeException("String heap buffer too large");
  // Sizes are in bytes: 3 characters need 8, which is exactly class 1.
  auto* buf = static_cast<WideChar*>(NewBuf(2 * length + 2));
  std::memcpy(buf, text, 2 * static_cast<std::size_t>(length));
  buf[length] = 0;
  return buf;
}

WideChar* TStringHeap::AllocTrimmedWideStr(const WideChar* text, std::int32_t& length) {
  if (!text) return nullptr;
  // Counts 16-bit units; the trimming below then lowers the caller's own variable, so "ab" with
  // two trailing blanks goes from 4 to 2.
  if (length < 0) length = Len32(WideLen(text));
  while (length > 0 && (text[length - 1] == u' ' || text[length - 1] == 0)) --length;
  return AllocWideStr(text, length);
}
