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
  // at most: the first row's room follows.
  void Begin(std::size_t rowBytes, std::size_t count) {
    RowBytes = rowBytes;
    const std::size_t whole = rowBytes * count;
    ChunkBytes = whole < MinChunk ? whole : rowBytes > MinChunk ? rowBytes : MinChunk;
    Chunk = 0;
    At = 0;
    Place();
  }
  // The room of the current row: RowBytes bytes, 8-byte aligned.
  std::uint8_t* Row() const { return Chunks[Chunk].Bytes.get() + At; }
  // The current row used bytes of its room: the next row's room follows.
  void Next(std::size_t bytes) {
    At += (bytes + 7) / 8 * 8;
    Place();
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

  // Moves to the next chunk when the current one cannot hold a whole row.
  void Place() {
    if (Chunk < Chunks.size() && At + RowBytes <= Chunks[Chunk].Size) return;
    if (Chunk < Chunks.size() && At > 0) ++Chunk;
    At = 0;
    if (Chunk == Chunks.size()) Chunks.emplace_back();
    TChunk& chunk = Chunks[Chunk];
    if (chunk.Size < ChunkBytes || chunk.Size < RowBytes) {
      const std::size_t size = ChunkBytes > RowBytes ? ChunkBytes : RowBytes;
      chunk.Bytes.reset(new std::uint8_t[size > 0 ? size : 1]);
      chunk.Size = size;
    }
  }

  std::vector<TChunk> Chunks;
  std::size_t Chunk = 0;       // the chunk of the current row
  std::size_t At = 0;          // the current row's offset in it
  std::size_t RowBytes = 0;    // the room of one row
  std::size_t ChunkBytes = 0;  // the size of a chunk this call
  std::unique_ptr<std::uint8_t[]> WideBytes;
  std::size_t WideSize = 0;
};
