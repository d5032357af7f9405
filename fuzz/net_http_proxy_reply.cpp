// Fuzz target: an HTTP proxy's reply to CONNECT, read up to its blank line
// and checked. Byte 0 picks the read size; the rest is what the proxy
// sends. Any outcome but a SocketException is a failure.
#include <cstddef>
#include <cstdint>

#include "net_scripted_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TFuzzTcp vio(data + 1, size - 1, FuzzChunk(data[0]));
  if (data[0] & 0x10) vio.GetProxyOptions().Username = "user";
  try {
    vio.HttpProxyConnect();
  } catch (const SocketException&) {
  }
  return 0;
}
