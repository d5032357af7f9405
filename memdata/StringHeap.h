// The string heap: reference-counted buffers for the values a record keeps
// outside itself (strings, wide strings and byte arrays of the "Ext" kinds).
//
// Small requests (up to 2000 bytes) are carved from 16 KB blocks in 8-byte
// size classes; a freed buffer goes to the free list of its class and is
// handed out again in constant time. Larger requests are separate
// allocations. Every buffer carries an 8-byte header just before its data
// (usable size and reference mark), so the data is 8-byte aligned. The mark
// is 100 for a free chunk and 101 for a buffer with one reference, plus one
// per further reference; it is 32 bits wide, and AddRefBuf refuses to wrap it.
//
// Clear frees all blocks at once (the small buffers become invalid). Large
// buffers survive Clear, as their owners release them one by one; those
// still alive when the heap is destroyed are freed with it.
//
// All operations take the heap's lock, so record stores, their clones and
// the converters may share one heap across threads. Misuse (disposing of a
// free buffer, adding a reference to one) raises EAssertionFailed with
// "DisposeBuf failed", "SmallTab in DisposeBuf failed" or "AddRefStr failed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "rtl/RtlTypes.h"

class TStringHeap {
 public:
  static constexpr int BlockSize = 16384;           // bytes per block
  static constexpr int BlockUsable = BlockSize - 8; // after the link to the previous block
  static constexpr int SmallSizeCount = 250;        // size classes of 8 .. 2000 bytes
  static constexpr int MaxSmallSize = SmallSizeCount * 8;
  static constexpr std::uint32_t MarkFree = 100;
  static constexpr std::uint32_t MarkUsed = 101;

  TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;
  ~TStringHeap();

  // A buffer of at least size bytes with one reference; null for size <= 0.
  // Raises EOutOfMemory when memory runs out (the heap is then unchanged).
  void* NewBuf(std::int32_t size);
  // Drops one reference (null is ignored); the last one returns the buffer.
  // Returns true when that was the last reference.
  bool DisposeBuf(void* buf);
  // Adds one reference (null is ignored).
  void AddRefBuf(void* buf);
  // Frees every block and forgets the free lists (large buffers stay).
  void Clear();

  // Copies of text into new buffers; null for a null source.
  // length -1: up to the NUL. The buffer holds the text and a NUL.
  char* AllocStr(const char* text, std::int32_t length = -1);
  char* AllocStr(const std::string& text) { return AllocStr(text.data(), Len32(text.size())); }
  // Trailing blanks and NULs dropped; length becomes the kept length.
  char* AllocTrimmedStr(const char* text, std::int32_t& length);
  // length in characters (-1: up to the NUL); the buffer holds the text and a 16-bit NUL.
  WideChar* AllocWideStr(const WideChar* text, std::int32_t length = -1);
  WideChar* AllocWideStr(const WideString& text) { return AllocWideStr(text.data(), Len32(text.size())); }
  // Trailing blank (32) and NUL units dropped; length becomes the kept count.
  WideChar* AllocTrimmedWideStr(const WideChar* text, std::int32_t& length);

  // No buffer handed out since the last Clear (true when created).
  bool Empty() const;
  // A large buffer was handed out since the last Clear.
  bool HasLargeBuffers() const;

  // Header access of a buffer from any heap (no lock needed to read the
  // size; the mark is read under the caller's own discipline).
  static std::int32_t BufSize(const void* buf);
  static std::uint32_t BufMark(const void* buf);

 private:
  struct TChunkHeader;
  struct TLargeHeader;

  static std::int32_t Len32(std::size_t n);
  void* NewSmall(int cls);
  void* NewBlock();
  void ClearBlocks();

  mutable std::mutex Lock;
  void* SmallTab[SmallSizeCount + 1];  // index 1..250: free-list heads
  std::int32_t FreeBytes;               // bytes left in the current block
  char* Root;                           // current block (chain through the first word)
  TLargeHeader* LargeList;              // live large buffers
  bool IsEmpty;
  bool LargeBuffers;
};
