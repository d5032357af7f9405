// Fuzz target: the client sides of the SOCKS 4 and SOCKS 5 handshakes read
// a hostile proxy's replies. Byte 0 picks the protocol, credentials and the
// read size; the rest is what the proxy sends. Any outcome but a
// SocketException is a failure.
#include <cstddef>
#include <cstdint>

#include "net_scripted_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TFuzzTcp vio(data + 1, size - 1, FuzzChunk(data[0]));
  if (data[0] & 0x20) {
    vio.GetProxyOptions().Username = "user";
    vio.GetProxyOptions().Password = "secret";
  }
  // A name goes to a SOCKS 5 proxy as it is (no local resolution).
  if ((data[0] & 0x50) == 0x40) vio.SetHost("proxy.example");
  try {
    if (data[0] & 0x10) vio.Socks4Connect();
    else vio.Socks5Connect();
  } catch (const SocketException&) {
  }
  return 0;
}
