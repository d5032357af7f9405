// The scratch room of a call that reads rows into caller-owned records
// (TGDSRecordSet::FetchRowsInto): the values that pass through the fetch
// buffer. Its owner keeps it from one call to the next, so it is allocated
// once per size, and it is never cleared, so its pages that no call writes
// are never made resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The room FetchRowsInto reads a call's fetch-buffer rows into: grown to
// what a call needs (its earlier bytes are not kept then), never shrunk,
// and never cleared, so pages a call does not write stay untouched.
class TRowScratch {
 public:
  // At least bytes bytes of room, not initialised.
  std::uint8_t* Reserve(std::size_t bytes) {
    if (bytes > Size) {
      Bytes.reset(new std::uint8_t[bytes]);
      Size = bytes;
    }
    return Bytes.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> Bytes;
  std::size_t Size = 0;
};
