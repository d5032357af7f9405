// The scripted TCP transport of the network fuzz targets: reads take the
// fuzzer's bytes (at most Chunk per read, 0 once they are used up, as after
// the peer's close); writes are counted and dropped. The host is an IPv4
// literal, so no handshake ever reaches the resolver.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "net/QsVioTcp.h"

class TFuzzTcp : public TJWVioTcp {
 public:
  TFuzzTcp(const std::uint8_t* data, std::size_t size, int chunk) : Data(data), Size(size), Chunk(chunk) {
    SetHost("127.0.0.1");
    SetPort(80);
    GetProxyOptions().ResolveDNS = false;
  }
  using TJWVio::ReadNoWait;
  using TJWVio::WriteNoWait;
  int ReadNoWait(std::uint8_t* buffer, int count) override {
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), static_cast<std::size_t>(Chunk),
                                                 Size - Pos});
    std::copy(Data + Pos, Data + Pos + n, buffer);
    Pos += n;
    return static_cast<int>(n);
  }
  int WriteNoWait(const std::uint8_t*, int count) override { return count; }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;
  int Chunk;
};

// The read size the first input byte chooses: 1..15 bytes, or no limit.
inline int FuzzChunk(std::uint8_t control) { return (control & 0x0F) == 0 ? 1 << 20 : (control & 0x0F); }
