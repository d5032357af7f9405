// The receive window of a secure socket's read loop, against real peers: a
// slow reader of a 100 MiB body over TLS 1.3 through TSecureSocket, at the
// client end (the scripted client handshake fetching a file from openssl
// s_server -WWW) and at the server end (the server handshake over an
// accepted socket, openssl s_client sending the file). The memory measured
// is the library's own: the decrypted bytes waiting for the application,
// read by the data-arrival notification right after every write into the
// receive buffer (the read loop's thread runs it, so its largest value is
// the peak, whatever the timing), and the size of the raw-record buffer at
// the end (it never shrinks). Both must stay within the window plus one
// read of records, for any body size; every byte read is compared with the
// file. A control reads with no window (ReceiveWindow 0) at the client end
// and must see the read-ahead the window prevents.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "net/QsVioTcp.h"
#include "tls/QsSecureSocket.h"
#include "tls/QsSocketController.h"
#include "tls/SecurePeerUtil.h"
#include "tls/ServerPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_receive_window_test {

namespace {

constexpr std::size_t BodySize = std::size_t{100} << 20;
constexpr std::size_t ControlSize = std::size_t{16} << 20;
// What one step of the read loop may add beyond the window: one read of
// records (AsyncReadSize) and the rest of a record it ends inside, each
// record at most 2^14 bytes of data.
constexpr int StepMargin = TSecureSocketController::AsyncReadSize + 16384 + 512;
// The raw-record buffer: one read of records after the start of a record
// (or the handshake's messages) it keeps.
constexpr std::size_t RecordBufferBound = TSecureSocketController::AsyncReadSize + 2 * 16384;

// A file of size random bytes in the PKI's folder (made once per name).
std::string BodyFile(const std::string& name, std::size_t size) {
  const std::string path = securetest::PKI()->Path(name);
  std::ifstream existing(path, std::ios::binary | std::ios::ate);
  if (existing && static_cast<std::size_t>(existing.tellg()) == size) return path;
  const std::string command =
      "head -c " + std::to_string(size) + " /dev/urandom > '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// What a slow read of a secure socket saw.
struct TReadResult {
  std::size_t Bytes = 0;      // body bytes read and equal to the file's
  bool Equal = true;          // every byte matched
  int PeakWaiting = 0;        // the most decrypted bytes waiting
  std::size_t RecordBuffer = 0;  // the raw-record buffer's size at the end
};

// Reads up to limit body bytes from socket at a slow pace (a pause after
// every read of at most 64 KiB), comparing them with file from its start;
// skip bytes of a header are dropped first (up to the blank line when
// header is set). The peak is what the data-arrival notification saw.
TReadResult SlowRead(TSecureSocket& socket, const std::string& file, std::size_t limit, bool header,
                     std::atomic<int>& peak, int pauseMs) {
  TReadResult result;
  std::ifstream in(file, std::ios::binary);
  TBytes buffer(64 * 1024);
  std::vector<char> expected(buffer.size());
  std::string head;
  bool inBody = !header;
  while (result.Bytes < limit) {
    const int n = socket.Receive(buffer, 0, static_cast<int>(buffer.size()));
    if (n <= 0) break;
    std::size_t from = 0;
    if (!inBody) {
      head.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      inBody = true;
      from = static_cast<std::size_t>(n) - (head.size() - end - 4);
    }
    const std::size_t count = static_cast<std::size_t>(n) - from;
    in.read(expected.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count ||
        !std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.begin() + n,
                    reinterpret_cast<const Byte*>(expected.data())))
      result.Equal = false;
    result.Bytes += count;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  result.PeakWaiting = peak.load();
  if (socket.GetController() != nullptr) result.RecordBuffer = socket.GetController()->GetRecords().Buffer.size();
  std::printf("read %zu bytes; at most %d decrypted bytes waited; record buffer %zu bytes\n", result.Bytes,
              result.PeakWaiting, result.RecordBuffer);
  return result;
}

// Keeps the largest count of decrypted bytes waiting, after every write
// into the socket's receive buffer.
void WatchPeak(TSecureSocket& socket, std::atomic<int>& peak) {
  socket.SetOnAsyncReceive([&socket, &peak](void*) {
    const int waiting = socket.GetAvailable();
    int seen = peak.load();
    while (waiting > seen && !peak.compare_exchange_weak(seen, waiting)) {
    }
  });
}

class ReceiveWindow : public ::testing::Test {
 protected:
  void SetUp() override { TLSRIG_REQUIRE_PKI(*securetest::PKI()); }
};

// openssl s_server -WWW serving the PKI's folder over TLS 1.3, one
// connection.
std::unique_ptr<tlsrig::TPeerServer> FileServer() {
  const tlsrig::TPki& pki = *securetest::PKI();
  const std::string command = "cd '" + pki.Dir() + "' && exec /usr/bin/openssl s_server -accept {port} -naccept 1 -cert '" +
                              pki.Path("rsa.pem") + "' -key '" + pki.Path("rsa.key") + "' -WWW -tls1_3";
  return std::make_unique<tlsrig::TPeerServer>(std::vector<std::string>{"/bin/sh", "-c", command}, "ACCEPT",
                                               pki.Path("www-" + std::to_string(nettest::ClosedPort()) + ".out"),
                                               false);
}

// A client TSecureSocket to the server with the scripted TLS 1.3 client
// handshake, trusting the PKI's CA.
struct TClientSocket {
  explicit TClientSocket(int port) : Socket(nullptr, nullptr, "", "127.0.0.1", port, ivIPv4) {
    CA.ImportFromFile(securetest::PKI()->Path("ca.pem"));
    Hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"localhost"};
    Hello.GetOrAdd<TTLSSupportedVersionsExtension>()->Versions = TQsSSLProtocols{spTls13};
    Hello.GetOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(kex_x25519);
    Hello.GetOrAdd<TTLSKeyShareExtension>()->AddGroup(kex_x25519);
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    TQsSecurityOptions options;
    options.Protocols = TQsSSLProtocols{spTls13};
    options.CipherSuites = {caAES_128_GCM_SHA256};
    options.ClientHelloExtensions = &Hello;
    options.CACertificate = &CA;
    Socket.SetOptions(options);
    Socket.SetTimeout(60);
    Socket.SetHandshakeLayerClass(securetest::MiniClient());
    Socket.SetSecure(true);
  }
  TQsCertificate CA;
  TTLSHelloExtensions Hello;
  TSecureSocket Socket;
};

// GET of name from a fresh s_server, read slowly through a client socket
// with the given window: up to limit body bytes.
TReadResult FetchSlowly(const std::string& name, const std::string& file, std::size_t limit, int window,
                        int pauseMs) {
  auto server = FileServer();
  if (!server->Error.empty()) {
    ADD_FAILURE() << server->Error;
    return TReadResult();
  }
  TClientSocket client(server->Port);
  client.Socket.GetOptions().ReceiveWindow = window;
  std::atomic<int> peak{0};
  WatchPeak(client.Socket, peak);
  try {
    client.Socket.Connect(nullptr);
    const std::string request = "GET /" + name + " HTTP/1.0\r\n\r\n";
    client.Socket.Send(TBytes(request.begin(), request.end()), 0, static_cast<int>(request.size()));
  } catch (const Exception& e) {
    ADD_FAILURE() << e.what() << "\n" << server->Log();
    return TReadResult();
  }
  TReadResult result = SlowRead(client.Socket, file, limit, true, peak, pauseMs);
  client.Socket.Close();
  return result;
}

TEST_F(ReceiveWindow, ClientEndSlowReaderStaysWithinTheWindow) {
  const std::string file = BodyFile("body.bin", BodySize);
  ASSERT_FALSE(file.empty());
  const int window = TQsSecurityOptions::DefaultReceiveWindow;
  const TReadResult r = FetchSlowly("body.bin", file, BodySize, window, 1);
  EXPECT_EQ(r.Bytes, BodySize);
  EXPECT_TRUE(r.Equal);
  EXPECT_GT(r.PeakWaiting, 0);
  EXPECT_LE(r.PeakWaiting, window + StepMargin);
  EXPECT_LE(r.RecordBuffer, RecordBufferBound);
}

// The control: without a window the read loop reads on whatever waits, and
// the same measurement sees the body pile up.
TEST_F(ReceiveWindow, ClientEndWithoutWindowReadsAhead) {
  const std::string file = BodyFile("control.bin", ControlSize);
  ASSERT_FALSE(file.empty());
  const TReadResult r = FetchSlowly("control.bin", file, ControlSize, 0, 5);
  EXPECT_EQ(r.Bytes, ControlSize);
  EXPECT_TRUE(r.Equal);
  EXPECT_GT(r.PeakWaiting, 4 * TQsSecurityOptions::DefaultReceiveWindow);
}

// A smaller window holds: the setting is the connection's own.
TEST_F(ReceiveWindow, ClientEndSmallWindow) {
  const std::string file = BodyFile("control.bin", ControlSize);
  ASSERT_FALSE(file.empty());
  const int window = 32 * 1024;
  const TReadResult r = FetchSlowly("control.bin", file, ControlSize, window, 0);
  EXPECT_EQ(r.Bytes, ControlSize);
  EXPECT_TRUE(r.Equal);
  EXPECT_LE(r.PeakWaiting, window + StepMargin);
}

TEST_F(ReceiveWindow, ServerEndSlowReaderStaysWithinTheWindow) {
  const std::string file = BodyFile("body.bin", BodySize);
  ASSERT_FALSE(file.empty());
  const tlsrig::TPki& pki = *securetest::PKI();
  auto certificate = tlsrig::LoadCertificate(pki.Path("rsa.pem"), pki.Path("rsa.key"));
  TJWVioTcp listener;
  listener.SetBindAddress("127.0.0.1");
  listener.SetPort(0);
  listener.Bind();
  listener.Listen(1);
  const std::string command = "exec /usr/bin/openssl s_client -connect 127.0.0.1:" +
                              std::to_string(listener.GetLocalPort()) + " -tls1_3 -quiet < '" + file + "'";
  tlsrig::Child client({"/bin/sh", "-c", command}, false, false, pki.Path("s_client-window.out"));
  ASSERT_GT(client.Pid, 0);
  int handle = -1;
  std::unique_ptr<TSockAddr> address;
  listener.Accept(handle, address);
  ASSERT_GE(handle, 0);
  TSecureSocket socket(listener.CreateAccepted(handle, std::move(address)));
  srvtest::ServerOptions server(certificate.get());
  server.Options.Protocols = TQsSSLProtocols{spTls13};
  socket.SetOptions(server.Options);
  socket.SetTimeout(60);
  std::atomic<int> peak{0};
  WatchPeak(socket, peak);
  ASSERT_NO_THROW(socket.SetSecure(true)) << tlsrig::ReadFile(pki.Path("s_client-window.out"));
  const int window = socket.GetOptions().ReceiveWindow;
  EXPECT_EQ(window, TQsSecurityOptions::DefaultReceiveWindow);
  const TReadResult r = SlowRead(socket, file, BodySize, false, peak, 1);
  socket.Close();
  client.WaitExit(10000);
  EXPECT_EQ(r.Bytes, BodySize);
  EXPECT_TRUE(r.Equal);
  EXPECT_GT(r.PeakWaiting, 0);
  EXPECT_LE(r.PeakWaiting, window + StepMargin);
  EXPECT_LE(r.RecordBuffer, RecordBufferBound);
}

}  // namespace

}  // namespace qs_receive_window_test
