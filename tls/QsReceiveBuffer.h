// TReceiveBuffer: the queue of decrypted application bytes between the
// thread that reads the transport (the only writer) and the application's
// threads (one reader at a time).
//
// Guarantees: bytes come out in the order they went in, each exactly once;
// memory is a list of fixed-size blocks, a block is freed as soon as it has
// been read (a lone block is reused instead), so the buffer holds at most
// one partly read block more than the unread bytes. Positions, the block
// list and the flags change only under the state lock; bytes are copied
// outside it, which is safe because the writer only fills the space past
// the write position and the reader only takes bytes below it. The
// data-arrival callback runs under its own lock after each Write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"

class TReceiveBuffer {
 public:
  using TDataReceived = std::function<void(TReceiveBuffer&)>;

  // blockSize: bytes per block (the secure controller uses 16,384); one
  // block is allocated at once, the data event is unsignalled.
  explicit TReceiveBuffer(int blockSize = 16384);
  TReceiveBuffer(const TReceiveBuffer&) = delete;
  TReceiveBuffer& operator=(const TReceiveBuffer&) = delete;
  ~TReceiveBuffer();

  // Appends count bytes of buffer from offset (nothing for count < 1),
  // signals the data event and then calls the data-arrival callback.
  void Write(const Byte* buffer, int offset, int count);
  void Write(const TBytes& buffer, int offset, int count);
  // Takes up to count bytes into buffer at offset and returns how many were
  // taken (0 when none are there); a null buffer discards them.
  int Read(Byte* buffer, int offset, int count);
  int Read(TBytes& buffer, int offset, int count);
  // Takes every available byte into stream; returns the count.
  int ReadToStream(TStream& stream);
  // True once at least count bytes are available. timeoutMs 0 answers at
  // once; otherwise waits up to timeoutMs milliseconds from the call for
  // data, giving false on time-out or when the buffer is closed.
  bool WaitForData(int count, std::uint32_t timeoutMs);
  int GetAvailable();
  // The byte index places after the read position; EQsError seNotEnoughData
  // unless 0 <= index < available.
  Byte PeekByte(int index);
  // Position (from the read position) of the first byte equal to value at
  // or after start, or -1.
  int IndexOf(Byte value, int start);
  // Marks the buffer closed and wakes every waiting reader.
  void Close();
  bool IsClosed();
  void SetOnDataReceived(TDataReceived callback);

 private:
  int AvailableLocked() const;

  const int BlockSize;
  // Invariant: never empty; the front block is the read block, the back
  // block the write block; every block but the back one is full.
  std::deque<std::unique_ptr<Byte[]>> Blocks;
  int ReadPosition = 0;   // in the front block
  int WritePosition = 0;  // in the back block
  bool Closed = false;
  TEvent DataEvent{true, false};
  TCriticalSection StateLock;
  TCriticalSection CallbackLock;
  TDataReceived OnDataReceived;
};
