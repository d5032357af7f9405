// TPlainSocket reads from a transport (TJWVio) into a receive buffer and
// hands the octets to a data handler, synchronously (Read) or from the
// transport's receive thread (BeginReceive); TIPEndPoint is an address and
// port pair.
//
// Guarantees:
// - The socket closes once: the handler's NotifyClosed runs once, its
//   exceptions swallowed, and the transport is closed after it.
// - A receive step never lets an exception escape to the receive thread:
//   a failure reaches the handler's HandleError (socket errors excepted)
//   and closes the socket.
// - No read asks for more than TSsh2Packet::MaxPacketLength octets at once
//   (seInvalidPacketSize before any allocation).
// - The socket restores the transport's previous disconnect notification
//   when it is destroyed, so the transport never calls into a freed socket.
// The transport and the handler are not owned and must outlive the socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "keys/ssh/QsDataHandler.h"
#include "net/QsVio.h"
#include "rtl/Sync.h"

struct sockaddr;

class TPlainSocket : public TObject {
 public:
  // Keeps vio and handler; installs its own disconnect notification on
  // vio, which closes the socket and then calls the one it replaced.
  TPlainSocket(TJWVio* vio, TDataHandler* handler);
  TPlainSocket(const TPlainSocket&) = delete;
  TPlainSocket& operator=(const TPlainSocket&) = delete;
  // Closes the socket and the transport (the transport is not freed).
  ~TPlainSocket() override;

  // count < 1: unread data is returned at once, else one read of what is
  // there. count >= 1: reads until count more octets arrived. A read of
  // nothing raises SocketException with the transport's error, or EQsError
  // seSocketClosed when it has none. Returns the buffer.
  TDataPacket& Read(int count);
  // Writes buffer[offset .. offset + count); fewer octets written raise
  // SocketException with the transport's error.
  void Write(const TBytes& buffer, int offset, int count);
  // Starts an asynchronous receive into the buffer's free part; each
  // completion runs the receive step and starts the next one.
  void BeginReceive();
  // Closes once (see above).
  void Close();
  // The transport reports that it is not connected.
  bool IsClosed();
  TDataPacket& GetBuffer() { return *Buffer; }

 private:
  void ReceiveStep(IQsAsyncResult* result);
  // Reads until count octets arrived (count <= MaxPacketLength).
  void ReadExactly(int count);
  [[noreturn]] void RaiseReadError();

  std::unique_ptr<TDataPacket> Buffer;
  TCriticalSection Lock;
  TJWVio* Vio;
  TQsNotifyEvent PreviousOnDisconnect;
  TDataHandler* Handler;
  bool Closed = false;  // under Lock
};

// An address and port; Address holds a copy of a socket address (16 octets
// for IPv4, 28 for IPv6) or nothing.
class TIPEndPoint : public TObject {
 public:
  // A copy of address (nullptr: none).
  explicit TIPEndPoint(const sockaddr* address);
  // IPv4: dotted decimal; IPv6: eight groups of four hex digits; empty
  // without an address.
  std::string GetAddress() const;
  // The port in host order; 0 without an address.
  std::uint16_t GetPort() const;

 private:
  TBytes Address;
};
