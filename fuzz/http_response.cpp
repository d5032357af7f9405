// Fuzz target: an HTTP server's answer read by the response reader over a
// connection on a scripted transport. Byte 0 picks the read size (low
// four bits), whether the answer carries no body (0x10), how the body is
// read (0x60: whole, in small pieces, skipped, or to a stream after
// HasData) and whether a second answer is read from the same connection
// after the first is freed (0x80); the rest is what the server sends.
// Refusals are Exceptions; anything else, or a body longer than its
// framing allows, is a failure.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/QsHttp.h"
#include "net_scripted_tcp.h"
#include "rtl/Stream.h"

namespace {

// Reads one answer's header and body as the control byte says; the body
// bytes obtained.
std::int64_t ReadOneResponse(TQsSecureConnection* connection, std::uint8_t control, std::size_t inputSize) {
  auto response = std::make_unique<TQsHttpWebResponse>();
  response->SetConnection(connection);
  response->SetNoBody((control & 0x10) != 0);
  std::int64_t total = 0;
  try {
    response->ReadHeader();
    if (response->ContentLength < -1) __builtin_trap();
    switch ((control >> 5) & 3) {
      case 0:
        total = static_cast<std::int64_t>(response->ReadAsBytes().size());
        break;
      case 1: {
        std::uint8_t piece[7];
        for (int n; (n = response->Read(piece, sizeof piece)) > 0; total += n)
          if (n > static_cast<int>(sizeof piece)) __builtin_trap();
        break;
      }
      case 2:
        response->SkipBody();
        break;
      default: {
        TMemoryStream stream;
        if (response->HasData(0)) total = response->ReadToStream(stream);
        if (stream.GetSize() != total) __builtin_trap();
        break;
      }
    }
    if (static_cast<std::size_t>(total) > inputSize) __builtin_trap();
    if (response->ContentLength >= 0 && total > response->ContentLength) __builtin_trap();
  } catch (const Exception&) {
  }
  return total;  // the response's destructor drains the rest or ends the connection
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const RefPtr<TQsSecureConnection> connection = TQsSecureConnection::New();
  try {
    TQsSecureConnectionParameters parameters;
    connection->OpenOnVio(parameters, std::make_unique<TFuzzTcp>(data + 1, size - 1, FuzzChunk(control)));
    ReadOneResponse(connection.Get(), control, size);
    if (control & 0x80) ReadOneResponse(connection.Get(), control, size);
  } catch (const Exception&) {
  }
  return 0;
}
