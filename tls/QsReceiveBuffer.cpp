// TReceiveBuffer: block queue of received application bytes. The copy
// outside the lock relies on the single-writer / single-reader rule kept
// next to Write and Read below.
#include "tls/QsReceiveBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/QsUtils.h"

// Queues bytes in fixed-size blocks between one writing and one reading thread. Write reserves
// space under StateLock, copies without it, then locks again to advance WritePosition and signal
// DataEvent; Read mirrors this with ReadPosition and drops used-up blocks. WaitForData sleeps on
// that event until enough bytes are there or Close is called. PeekByte and IndexOf look ahead
// without consuming.
TReceiveBuffer::TReceiveBuffer(int blockSize) : BlockSize(blockSize > 0 ? blockSize : 16384) {
  Blocks.push_back(std::make_unique<Byte[]>(static_cast<std::size_t>(BlockSize)));
}

TReceiveBuffer::~TReceiveBuffer() = default;

// StateLock must be held. With 3 blocks of 16384, WritePosition 100 and ReadPosition 16000 this
// gives 2 * 16384 + 100 - 16000 = 16868.
int TReceiveBuffer::AvailableLocked() const {
  return static_cast<int>(Blocks.size() - 1) * BlockSize + WritePosition - ReadPosition;
}

void TReceiveBuffer::Write(const TBytes& buffer, int offset, int count) {
  if (count < 1) return;
  // The sum is formed in size_t, so a large offset plus count cannot overflow int; a negative
  // offset is refused before the cast would make it huge.
  if (offset < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    throw EQsError(seInvalidInputArgs);
  Write(buffer.data(), offset, count);
}

void TReceiveBuffer::Write(const Byte* buffer, int offset, int count) {
  if (count < 1) return;
  const Byte* src = buffer + offset;
  while (count > 0) {
    Byte* dst;
    int n;
    {
      TLock g(StateLock);
      // A full back block gets its successor only when more bytes arrive, so WritePosition may
      // rest at BlockSize between calls.
      if (WritePosition == BlockSize) {
        Blocks.push_back(std::make_unique<Byte[]>(static_cast<std::size_t>(BlockSize)));
        WritePosition = 0;
      }
      dst = Blocks.back().get() + WritePosition;
      n = std::min(BlockSize - WritePosition, count);
    }
    // The space past WritePosition belongs to the writer alone.
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    {
      TLock g(StateLock);
      WritePosition += n;
      DataEvent.SetEvent();
    }
    src += n;
    count -= n;
  }
  // Runs once per Write, after the last piece is in and StateLock is released, so the callback can
  // call Read or GetAvailable.
  TLock g(CallbackLock);
  if (OnDataReceived) OnDataReceived(*this);
}

int TReceiveBuffer::Read(TBytes& buffer, int offset, int count) {
  if (count < 1) return 0;
  if (offset < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    throw EQsError(seInvalidInputArgs);
  return Read(buffer.data(), offset, count);
}

int TReceiveBuffer::Read(Byte* buffer, int offset, int count) {
  int taken = 0;
  while (count > 0) {
    const Byte* src;
    int n;
    {
      TLock g(StateLock);
      // With several blocks the front one is full, so it can be read to BlockSize; a lone block is
      // also the write block and ends at WritePosition.
      const int end = Blocks.size() == 1 ? WritePosition : BlockSize;
      n = std::min(end - ReadPosition, count);
      if (n <= 0) break;
      src = Blocks.front().get() + ReadPosition;
    }
    // The bytes below WritePosition are the reader's until it advances.
    if (buffer) std::memcpy(buffer + offset + taken, src, static_cast<std::size_t>(n));
    taken += n;
    count -= n;
    TLock g(StateLock);
    ReadPosition += n;
    if (ReadPosition == BlockSize) {
      if (Blocks.size() > 1) {
        Blocks.pop_front();
        ReadPosition = 0;
      } else {
        // A lone block read to its end is used again from the start.
        ReadPosition = WritePosition = 0;
        break;
      }
    }
  }
  return taken;
}

int TReceiveBuffer::ReadToStream(TStream& stream) {
  Byte chunk[4096];
  int total = 0;
  // Loops until Read finds nothing, so bytes written meanwhile are taken too. 10000 queued bytes
  // leave as 4096, 4096 and 1808.
  for (int n; (n = Read(chunk, 0, static_cast<int>(sizeof chunk))) > 0;) {
    stream.Write(chunk, n);
    total += n;
  }
  return total;
}

bool TReceiveBuffer::WaitForData(int count, std::uint32_t timeoutMs) {
  if (timeoutMs == 0) return GetAvailable() >= count;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    {
      TLock g(StateLock);
      // Tested before Closed, so data queued before Close still satisfies a wait.
      if (AvailableLocked() >= count) return true;
      if (Closed) return false;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (elapsed.count() > static_cast<std::int64_t>(timeoutMs)) return false;
      // Write and Close signal under this same lock, so no signal can fall between the checks
      // above and the reset and be lost.
      DataEvent.ResetEvent();
    }
    if (DataEvent.WaitFor(timeoutMs) != TWaitResult::wrSignaled) return false;
  }
}

int TReceiveBuffer::GetAvailable() {
  TLock g(StateLock);
  return AvailableLocked();
}

Byte TReceiveBuffer::PeekByte(int index) {
  TLock g(StateLock);
  if (index < 0 || index >= AvailableLocked()) throw EQsError(seNotEnoughData);
  // Offsets count from the start of the front block: ReadPosition 16000 and index 500 give 16500,
  // which is byte 116 of the second block when blocks hold 16384.
  const int at = ReadPosition + index;
  return Blocks[static_cast<std::size_t>(at / BlockSize)][static_cast<std::size_t>(at % BlockSize)];
}

int TReceiveBuffer::IndexOf(Byte value, int start) {
  TLock g(StateLock);
  const int available = AvailableLocked();
  for (int i = std::max(start, 0); i < available; ++i) {
    const int at = ReadPosition + i;
    if (Blocks[static_cast<std::size_t>(at / BlockSize)][static_cast<std::size_t>(at % BlockSize)] == value) return i;
  }
  return -1;
}

void TReceiveBuffer::Close() {
  TLock g(StateLock);
  Closed = true;
  DataEvent.SetEvent();
}

bool TReceiveBuffer::IsClosed() {
  TLock g(StateLock);
  return Closed;
}

void TReceiveBuffer::SetOnDataReceived(TDataReceived callback) {
  TLock g(CallbackLock);
  OnDataReceived = std::move(callback);
}
