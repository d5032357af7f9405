// Fuzz target: header lines and data read through the buffered web
// connection base from a hostile peer. Byte 0 picks the read size; the rest
// is what the peer sends, read as lines (and a few raw bytes) until the
// stream ends. Any outcome but the connection's own error is a failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/QsVio.h"

namespace {

class TFuzzWeb : public TJWWebHandler {
 public:
  TFuzzWeb(const std::uint8_t* data, std::size_t size, int chunk) : Data(data), Size(size), Chunk(chunk) {}
  ~TFuzzWeb() override = default;
  void Write(const std::uint8_t*, int) override {}
  bool GetConnected() override { return true; }
  [[noreturn]] void RaiseLastError() override { throw Exception("end of stream"); }
  int Read(std::uint8_t* buffer, int count) override {
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), static_cast<std::size_t>(Chunk),
                                                 Size - Pos});
    std::copy(Data + Pos, Data + Pos + n, buffer);
    Pos += n;
    return static_cast<int>(n);
  }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;
  int Chunk;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int chunk = (data[0] & 0x0F) == 0 ? 1 << 20 : (data[0] & 0x0F);
  const RefPtr<TFuzzWeb> web(new TFuzzWeb(data + 1, size - 1, chunk));
  try {
    std::string line;
    std::uint8_t raw[7];
    for (int i = 0; i < 4096; ++i) {
      web->ReadLine(line);
      if (line.find("\r\n") != std::string::npos) __builtin_trap();
      if (line.empty() && web->ReadData(raw, sizeof raw) == 0) break;
    }
  } catch (const Exception&) {
  }
  return 0;
}
