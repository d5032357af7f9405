// The scratch room of a call that reads rows into caller-owned records
// (TGDSRecordSet::FetchRowsInto): the values that pass through the fetch
// buffer. Its owner keeps it from one call to the next, so its room is
// allocated once, and it is never cleared, so its pages that no call writes
// are never made resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The room FetchRowsInto reads a call's fetch-buffer rows into, handed out
// row by row: each row takes its room after the row before it (in the same
// chunk while the chunk has room for the largest row, else at the start of
// the next chunk), and gives back what it did not use (packed rows), so a
// call holds the bytes its rows use, not its rows times the largest row.
// A row's room never moves while the call's rows are read (records refer
// to it); the next call hands the same room out again. Chunks are grown to
// what a call needs, never shrunk, never cleared. A second area, the wide
// room, is one block of the size a call asks (its earlier bytes not kept).
class TRowScratch {
 public:
  // Starts a call whose rows take at most rowBytes bytes each, count rows
  // at most: the first row's room, 8-byte aligned. A row's room is where
  // the row before it ended while End() leaves rowBytes after it, else
  // NextChunk().
  std::uint8_t* Begin(std::size_t rowBytes, std::size_t count) {
    RowBytes = rowBytes;
    const std::size_t whole = rowBytes * count;
    ChunkBytes = whole < MinChunk ? whole : rowBytes > MinChunk ? rowBytes : MinChunk;
    Chunk = 0;
    return Place();
  }
  // The end of the current chunk.
  const std::uint8_t* End() const { return Chunks[Chunk].Bytes.get() + Chunks[Chunk].Size; }
  // The start of the next chunk, for a row the current one cannot hold.
  std::uint8_t* NextChunk() {
    ++Chunk;
    return Place();
  }
  // At least bytes bytes of wide room, not initialised.
  std::uint8_t* Wide(std::size_t bytes) {
    if (bytes > WideSize || !WideBytes) {
      if (bytes < 8) bytes = 8;
      WideBytes.reset(new std::uint8_t[bytes]);
      WideSize = bytes;
    }
    return WideBytes.get();
  }

 private:
  // A chunk of the room; a larger chunk replaces a smaller one.
  struct TChunk {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Size = 0;
  };
  // Rows of up to 16 KB share a chunk of 16 KB: a call of one row, or of
  // rows all of whose room is smaller, takes only what it needs.
  static constexpr std::size_t MinChunk = 16384;

  // The start of chunk Chunk, made to hold a chunk of this call (not yet
  // used by this call, so a smaller one is replaced).
  std::uint8_t* Place() {
    if (Chunk == Chunks.size()) Chunks.emplace_back();
    TChunk& chunk = Chunks[Chunk];
    const std::size_t size = ChunkBytes > RowBytes ? ChunkBytes : RowBytes;
    if (chunk.Size < size || !chunk.Bytes) {
      chunk.Bytes.reset(new std::uint8_t[size > 0 ? size : 8]);
      chunk.Size = size;
    }
    return chunk.Bytes.get();
  }

  std::vector<TChunk> Chunks;
  std::size_t Chunk = 0;       // the chunk of the current row
  std::size_t RowBytes = 0;    // the room of one row
  std::size_t ChunkBytes = 0;  // the size of a chunk this call
  std::unique_ptr<std::uint8_t[]> WideBytes;
  std::size_t WideSize = 0;
};
