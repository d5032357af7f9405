// The plain socket over a socketpair transport: synchronous reads and
// writes, asynchronous receive into a packet reader, one close
// notification, failures handed to the handler; and the end point.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "KeyTestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/ssh/QsSSH2DataHandler.h"
#include "keys/ssh/QsSSHSocket.h"

// This file's own names: test files compile several to one translation unit.
namespace ssh_socket_test {

using namespace KeyTestUtil;

namespace {

// A transport over one end of a socketpair.
class TPairVio : public TJWVio {
 public:
  explicit TPairVio(int fd) : Fd(fd) {}
  ~TPairVio() override {
    // Close runs here, while Fd is still open and this class's overrides still apply. In the base
    // destructor both would be gone.
    Close();
    ::close(Fd);
  }
  using TJWVio::ReadNoWait;
  using TJWVio::WriteNoWait;
  void Connect() override {}
  // End of stream and failure both return 0; a failure also sets the last error.
  int ReadNoWait(std::uint8_t* buffer, int count) override {
    const ssize_t n = ::read(Fd, buffer, static_cast<std::size_t>(count));
    if (n < 0) SetLastError(std::strerror(errno), errno);
    return n < 0 ? 0 : static_cast<int>(n);
  }
  int WriteNoWait(const std::uint8_t* buffer, int count) override {
    // MSG_NOSIGNAL turns a write to a closed peer into an ordinary error. Without it SIGPIPE would
    // end the test process. As with any stream socket, fewer octets than asked for may be taken.
    const ssize_t n = ::send(Fd, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n < 0) SetLastError(std::strerror(errno), errno);
    return n < 0 ? 0 : static_cast<int>(n);
  }
  bool WaitForData(int timeoutMs) override {
    pollfd p{Fd, POLLIN, 0};
    // A hangup also counts as ready, so a waiting reader wakes when the peer closes and then reads
    // 0. A timeout and a poll error both give false.
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  // This ends both directions and wakes a thread waiting on the descriptor, but leaves the number
  // in use until the destructor closes it.
  void Shutdown() override { ::shutdown(Fd, SHUT_RDWR); }

 private:
  int Fd;
};

// Packets and events, guarded for the receive thread.
class TWaitingHandler : public TSsh2DataHandler {
 public:
  void PacketReceived(TSsh2Packet& packet) override {
    TSSH2DataReader reader = TSSH2DataReader::CreateFromPacket(packet);
    std::lock_guard<std::mutex> g(M);
    Payloads.push_back(reader.ReadToEnd());
    C.notify_all();
  }
  void HandleError(const Exception& error) override {
    auto* e = dynamic_cast<const EQsError*>(&error);
    std::lock_guard<std::mutex> g(M);
    Errors.push_back(e ? e->ErrorCode : seInternalError);
    C.notify_all();
  }
  void NotifyClosed() override {
    std::lock_guard<std::mutex> g(M);
    ++Closed;
    C.notify_all();
  }
  template <class P>
  bool WaitFor(P predicate) {
    std::unique_lock<std::mutex> g(M);
    // The predicate runs with M held, so the tests' lambdas may look at the fields without a lock
    // of their own and must not take it again. The time limit makes a missing event a failed test
    // instead of a hang.
    return C.wait_for(g, std::chrono::seconds(20), predicate);
  }
  // The receive thread changes Payloads, Errors and Closed, and each change is made under this
  // mutex.
  std::mutex M;
  std::condition_variable C;
  std::vector<TBytes> Payloads;
  std::vector<TQsErrorCode> Errors;
  int Closed = 0;
};

// A connected pair of sockets: one end belongs to the transport, which closes it, and the other
// stays a plain descriptor through which the test plays the peer.
struct TPair {
  TPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Ours = std::make_unique<TPairVio>(fds[0]);
    Peer = fds[1];
  }
  ~TPair() {
    if (Peer >= 0) ::close(Peer);
  }
  void PeerWrite(const TBytes& bytes) const {
    ASSERT_EQ(::write(Peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void PeerClose() {
    ::close(Peer);
    // -1 keeps the destructor from closing the number again, which by then could belong to another
    // descriptor.
    Peer = -1;
  }
  std::unique_ptr<TPairVio> Ours;
  int Peer = -1;
};

// Builds a packet without cipher or MAC and returns it from offset 4 on, as it would travel. The
// fill is the size modulo 256.
TBytes Packet(int size, std::uint32_t seq) {
  TBytes payload(static_cast<std::size_t>(size), static_cast<Byte>(size));
  TSsh2Packet packet;
  packet.Build(payload, 0, size, seq, nullptr);
  return TBytes(packet.GetData().begin() + 4, packet.GetData().begin() + packet.GetLength());
}

TEST(PlainSocket, SynchronousReadsAndWrites) {
  TPair pair;
  TWaitingHandler handler;
  // The socket gets plain pointers to the transport and the handler. Both are declared before it
  // and so are destroyed after it.
  TPlainSocket socket(pair.Ours.get(), &handler);
  const TBytes wire = Packet(100, 0);
  pair.PeerWrite(wire);
  TDataPacket& buffer = socket.Read(0);
  EXPECT_GT(buffer.Unread(), 0);
  // A stream may deliver part of the packet, so the rest is asked for by count. It lands in the
  // same buffer that the reference above names.
  if (buffer.Unread() < static_cast<int>(wire.size())) socket.Read(static_cast<int>(wire.size()) - buffer.Unread());
  int needed = 0;
  // Calling TryReadPacket directly leaves the packet in the handler for GetPacket, without going
  // through PacketReceived.
  ASSERT_TRUE(handler.TryReadPacket(buffer, needed));
  EXPECT_EQ(handler.GetPacket().GetCount(), 100);

  TSsh2Packet out;
  out.Build(TBytes(5, 1), 0, 5, 0, nullptr);
  out.Send(socket);
  // Send leaves out the first four octets of the packet's buffer, hence the 4 less.
  TBytes got(static_cast<std::size_t>(out.GetLength() - 4));
  ASSERT_EQ(::read(pair.Peer, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, TBytes(out.GetData().begin() + 4, out.GetData().begin() + out.GetLength()));

  // The peer has sent nothing more, so the refusal has to come from the size alone, before any
  // waiting.
  EXPECT_EQ(CodeOf([&] { socket.Read(TSsh2Packet::MaxPacketLength + 1); }), seInvalidPacketSize);
  pair.PeerClose();
  // A synchronous read that meets the end of the stream throws, as the caller is waiting for
  // octets that can't come.
  EXPECT_EQ(CodeOf([&] { socket.Read(1); }), seSocketClosed);
  socket.Close();
  // The second call must do nothing: the handler hears of the close once.
  socket.Close();
  EXPECT_EQ(handler.Closed, 1);
  EXPECT_TRUE(socket.IsClosed());
}

TEST(PlainSocket, AsynchronousReceive) {
  TPair pair;
  TWaitingHandler handler;
  TPlainSocket socket(pair.Ours.get(), &handler);
  socket.BeginReceive();
  TBytes wire;
  for (int i = 0; i < 3; ++i) {
    // The payloads are 7, 1007 and 2007 octets, the packets 16, 1016 and 2016. The first piece of
    // 777 therefore holds all of packet one and part of packet two, and the second piece ends
    // packet two and begins packet three.
    const TBytes p = Packet(1000 * i + 7, static_cast<std::uint32_t>(i));
    wire.insert(wire.end(), p.begin(), p.end());
  }
  // In pieces, so packets arrive split across reads.
  for (std::size_t at = 0; at < wire.size(); at += 777) {
    pair.PeerWrite(TBytes(wire.begin() + static_cast<std::ptrdiff_t>(at),
                          wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), at + 777))));
  }
  ASSERT_TRUE(handler.WaitFor([&] { return handler.Payloads.size() == 3; }));
  EXPECT_EQ(handler.Payloads[2].size(), 2007u);
  pair.PeerClose();
  ASSERT_TRUE(handler.WaitFor([&] { return handler.Closed > 0; }));
  // In asynchronous receiving the peer's close is a normal end: NotifyClosed is called and no
  // error is reported.
  EXPECT_TRUE(handler.Errors.empty());
  EXPECT_EQ(handler.Closed, 1);
}

TEST(PlainSocket, BadPacketGoesToHandler) {
  TPair pair;
  TWaitingHandler handler;
  bool previousCalled = false;
  // Set before the socket is built on this transport. The socket needs to hear of the disconnect
  // too, but must still let this earlier callback run.
  pair.Ours->SetOnDisconnect([&](void*) { previousCalled = true; });
  {
    // The inner block ends the socket's life before the checks below, with no call to Close:
    // destruction alone has to close and notify once.
    TPlainSocket socket(pair.Ours.get(), &handler);
    socket.BeginReceive();
    // 7fffffff is the largest positive 32-bit value, so the length is refused for its size even
    // where it is held as a signed number.
    pair.PeerWrite(Hex("7fffffff00000000"));  // packet_length far beyond the limit
    // The packet reader hands the error to the handler, whose business it
    // is to end the connection.
    ASSERT_TRUE(handler.WaitFor([&] { return !handler.Errors.empty(); }));
    EXPECT_EQ(handler.Errors, std::vector<TQsErrorCode>{seInvalidPacketSize});
  }
  EXPECT_EQ(handler.Closed, 1);
  EXPECT_TRUE(previousCalled);
}

TEST(IPEndPoint, AddressAndPort) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // Ports are stored in network byte order, and GetPort has to turn them back: 443 is 01 bb on the
  // wire and would read as 47873 unswapped on a little-endian machine.
  v4.sin_port = htons(443);
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  TIPEndPoint a(reinterpret_cast<sockaddr*>(&v4));
  EXPECT_EQ(a.GetAddress(), "10.1.2.3");
  EXPECT_EQ(a.GetPort(), 443);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(22);
  inet_pton(AF_INET6, "::1", &v6.sin6_addr);
  TIPEndPoint b(reinterpret_cast<sockaddr*>(&v6));
  EXPECT_EQ(b.GetPort(), 22);
  // The exact IPv6 text is left open; it just has to be there.
  EXPECT_FALSE(b.GetAddress().empty());
  // A null address is allowed and gives an empty text and port 0.
  TIPEndPoint none(nullptr);
  EXPECT_EQ(none.GetAddress(), "");
  EXPECT_EQ(none.GetPort(), 0);
}

}  // namespace

}  // namespace ssh_socket_test
