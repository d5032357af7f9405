// Fuzz target: the server side of SOCKS 4/5 reads a hostile client's
// negotiation and request. Byte 0 picks the read size and whether the
// server demands a user name and password; the rest is what the client
// sends. Any outcome but a SocketException is a failure.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net_scripted_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TFuzzTcp vio(data + 1, size - 1, FuzzChunk(data[0]));
  if (data[0] & 0x10) vio.GetProxyOptions().Username = "user";
  if (data[0] & 0x20) vio.GetProxyOptions().Password = "secret";
  try {
    std::string host;
    int port = 0;
    vio.ServeSocksRequest(host, port);
    if (port < 0 || port > 65535) __builtin_trap();
  } catch (const SocketException&) {
  }
  return 0;
}
