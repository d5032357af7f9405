// The plain SSH socket and the end point (see QsSSHSocket.h).
#include "keys/ssh/QsSSHSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/ssh/QsSSH2DataHandler.h"
#include "net/QsVioSocket.h"

namespace {

// Moves octets from a transport through one receive buffer to a data handler, and turns raw socket
// addresses into text and port. Callers either pull data with Read or start BeginReceive, after
// which each ReceiveStep appends what arrived, lets the handler consume it, fetches what the
// handler still lacks and starts the next receive. The failure paths of that step end in Close,
// where the Closed flag lets only the first call do the work.
constexpr int ReadChunk = 4096;

void CheckCount(int count) {
  if (count > TSsh2Packet::MaxPacketLength)
    QsUtils::RaiseErrorFmt(seInvalidPacketSize, QsConsts::ErrorMessage(seInvalidPacketSize), count);
}

}  // namespace

// The notification captures this, so the destructor has to put the old one back. Close runs before
// the replaced notification is called.
TPlainSocket::TPlainSocket(TJWVio* vio, TDataHandler* handler)
    : Buffer(std::make_unique<TDataPacket>()), Vio(vio), Handler(handler) {
  if (!Vio) QsUtils::RaiseError(seInvalidInputArgs);
  PreviousOnDisconnect = Vio->ExchangeOnDisconnect([this](void* sender) {
    Close();
    if (PreviousOnDisconnect) PreviousOnDisconnect(sender);
  });
}

TPlainSocket::~TPlainSocket() {
  try {
    // Not under Lock: closing joins the receive thread, whose step may be
    // waiting for Lock.
    Close();
    // Close() returns early if the socket was closed before, so the transport is closed here in
    // any case.
    Vio->Close();
  } catch (...) {
    // Nothing may leave a destructor.
  }
  Vio->ExchangeOnDisconnect(PreviousOnDisconnect);
  Handler = nullptr;
}

void TPlainSocket::RaiseReadError() {
  const std::string error = Vio->GetLastError();
  const std::int32_t code = Vio->GetLastErrorCode();
  if (!error.empty() || code != 0) throw SocketException::CreateWithCode(error, code);
  QsUtils::RaiseError(seSocketClosed);
}

void TPlainSocket::ReadExactly(int count) {
  CheckCount(count);
  Buffer->EnsureSpace(count);
  int got = 0;
  while (got < count) {
    // A read may deliver less than asked: for count 10, a first read of 4 leaves 6 for the next
    // pass.
    const int n = Vio->ReadNoWait(Buffer->Data, Buffer->WritePosition, count - got);
    if (n <= 0) RaiseReadError();
    Buffer->WritePosition += n;
    got += n;
  }
}

// count means new octets, not those already unread: with 5 unread, Read(8) still waits for 8 more.
TDataPacket& TPlainSocket::Read(int count) {
  if (count < 1) {
    if (Buffer->HasData()) return *Buffer;
    Buffer->EnsureSpace(ReadChunk);
    const int n = Vio->ReadNoWait(Buffer->Data, Buffer->WritePosition, Buffer->Free());
    if (n <= 0) RaiseReadError();
    Buffer->WritePosition += n;
    return *Buffer;
  }
  ReadExactly(count);
  return *Buffer;
}

void TPlainSocket::Write(const TBytes& buffer, int offset, int count) {
  const int written = Vio->Write(buffer, offset, count);
  if (written < count) throw SocketException::CreateWithCode(Vio->GetLastError(), Vio->GetLastErrorCode());
}

// The transport gets a raw pointer into Buffer, so the buffer must not be reallocated until the
// receive completes.
void TPlainSocket::BeginReceive() {
  Buffer->EnsureSpace(ReadChunk);
  IQsAsyncResult* result = nullptr;
  Vio->BeginAsyncReceive(result, Buffer->Data.data() + Buffer->WritePosition, Buffer->Free(),
                         [this](void*, IQsAsyncResult* r) { ReceiveStep(r); }, this);
}

// Lock is held for the whole step, handler calls included. Close() takes it again on the same
// thread, so the lock must be re-entrant.
void TPlainSocket::ReceiveStep(IQsAsyncResult* result) {
  TLock guard(Lock);
  try {
    const int n = Vio->EndAsyncReceive(result);
    if (n <= 0) {
      Close();
      return;
    }
    Buffer->WritePosition += n;
    int needed = 0;
    Handler->ProcessData(*Buffer, needed);
    // The loop ends when ProcessData leaves needed at 0 or something throws.
    while (needed > 0) {
      ReadExactly(needed);
      Handler->ProcessData(*Buffer, needed);
    }
    // The connection may have ended during processing; no new receive is started then.
    if (!Vio->GetConnected())
      Close();
    else
      BeginReceive();
  } catch (const Exception& e) {
    if (!Closed && !dynamic_cast<const SocketException*>(&e) && Handler) {
      try {
        Handler->HandleError(e);
      } catch (...) {
        // The handler's own failure changes nothing: the socket closes.
      }
    }
    Close();
  } catch (...) {
    Close();
  }
}

void TPlainSocket::Close() {
  {
    TLock guard(Lock);
    if (Closed) return;
    // Set before the handler and transport are called, so a nested Close() from either returns at
    // once.
    Closed = true;
  }
  if (Handler) {
    try {
      Handler->NotifyClosed();
    } catch (...) {
      // Closing goes on whatever the handler does.
    }
  }
  Vio->Close();
}

bool TPlainSocket::IsClosed() { return !Vio->GetConnected(); }

// ---- TIPEndPoint ----

TIPEndPoint::TIPEndPoint(const sockaddr* address) {
  if (!address) return;
  const socklen_t size = QsVioTcp::SockAddrSize(address->sa_family);
  const Byte* bytes = reinterpret_cast<const Byte*>(address);
  Address.assign(bytes, bytes + size);
}

std::string TIPEndPoint::GetAddress() const {
  if (Address.empty()) return std::string();
  TSockAddr copy;
  std::memcpy(&copy.Storage, Address.data(), Address.size());
  copy.Length = static_cast<socklen_t>(Address.size());
  if (copy.Family() != AF_INET && copy.Family() != AF_INET6) return std::string();
  return QsVioTcp::SockAddrToText(copy);
}

std::uint16_t TIPEndPoint::GetPort() const {
  if (Address.size() < sizeof(sockaddr_in)) return 0;
  sockaddr_in in;
  std::memcpy(&in, Address.data(), sizeof in);
  // The port field lies at the same offset in IPv4 and IPv6 addresses, so sockaddr_in serves both.
  return ntohs(in.sin_port);
}
