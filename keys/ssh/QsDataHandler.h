// The receive side shared by the SSH transport classes: TDataPacket, the
// buffer that received octets land in, and TDataHandler, the abstract
// consumer that a socket hands them to.
//
// Guarantees: a TDataPacket always keeps 4 <= ReadPosition <= WritePosition
// <= Data.size(), with four spare octets before the first packet (so a
// packet's sequence number can be written in front of it in place); it
// never grows beyond MaxSize octets: a request for more free room than that
// raises EQsError seInvalidPacketSize before anything is allocated.
#pragma once

#include <cstdint>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"

class TDataPacket : public TObject {
 public:
  // The size of a new buffer.
  static constexpr int InitialSize = 264192;
  // The largest buffer (a full packet fits twice, with room to spare).
  static constexpr int MaxSize = 2 * InitialSize;
  // The spare octets before the first packet.
  static constexpr int Spare = 4;

  // A buffer of InitialSize octets, both positions at Spare.
  TDataPacket();
  // Makes at least count octets free after WritePosition: the unread part
  // moves to Spare first when that is enough, else the array grows.
  // count < 0 or a buffer beyond MaxSize raises seInvalidPacketSize.
  void EnsureSpace(int count);
  // Everything read: both positions back to Spare. Otherwise, when the
  // unread part exceeds 1024 octets or ReadPosition lies beyond 1024, the
  // unread part moves to Spare and the positions follow.
  void Compact();
  // ReadPosition < WritePosition.
  bool HasData() const { return ReadPosition < WritePosition; }
  // WritePosition - ReadPosition.
  int Unread() const { return WritePosition - ReadPosition; }
  // Data.size() - WritePosition.
  int Free() const { return static_cast<int>(Data.size()) - WritePosition; }

  TBytes Data;
  int ReadPosition = Spare;
  int WritePosition = Spare;

 private:
  void MoveToFront();
};

// The consumer of received octets (an SSH transport's packet reader).
class TDataHandler : public TObject {
 public:
  // Consumes what it can of buffer's unread octets; needed: how many more
  // octets the next step waits for (0: none in particular).
  virtual void ProcessData(TDataPacket& buffer, int& needed) = 0;
  // A failure of the receive path (the socket closes afterwards).
  virtual void HandleError(const Exception& error) = 0;
  // The socket was closed.
  virtual void NotifyClosed() = 0;
};
