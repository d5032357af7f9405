// Random generators drawing from the operating system.
#include "crypto/QsRNG.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "crypto/QsCryptoTransformIntf.h"
#include "rtl/Exceptions.h"

namespace QsRNG {

void OSRandomBytes(void* buffer, std::size_t count) {
  Byte* p = static_cast<Byte*>(buffer);
  while (count > 0) {
    // May deliver fewer bytes than asked, so the loop advances by what came: 300 wanted and 256
    // delivered leaves 44 for the next pass.
    ssize_t got = getrandom(p, count, 0);
    if (got < 0) {
      // Interrupted before any byte arrived: p and count are unchanged, so the same request is
      // repeated.
      if (errno == EINTR) continue;
      throw EOSError(FormatStr("The system random generator failed: %s", std::strerror(errno)));
    }
    p += got;
    count -= static_cast<std::size_t>(got);
  }
}

// Draws 16 bytes and drops them, so a failing generator raises EOSError here rather than at first
// use.
void Initialize() {
  Byte probe[16];
  OSRandomBytes(probe, sizeof probe);
}

void Finalize() {}

}  // namespace QsRNG

TQsRandom::TQsRandom() = default;
TQsRandom::~TQsRandom() = default;

void TQsRandom::SetDefaultRegister() { RegisterBits = 32; }

void TQsRandom::SeedFromStream(TStream& stream) {
  stream.SetPosition(0);
  TBytes data(static_cast<size_t>(stream.GetSize()));
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  SeedBytes(data);
}

void TQsRandom::SeedRange(const TBytes& buffer, int offset, int count) {
  if (count > 0) QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  // Caller data cannot steer the output: the kernel generator keeps its own
  // state, so there is nothing to replace here.
}

void TQsRandom::Random(void* buffer, int count) {
  if (count < 1) return;
  // Guards Produced; if the draw throws, the count stays as it was.
  TLock guard(Lock);
  QsRNG::OSRandomBytes(buffer, static_cast<std::size_t>(count));
  Produced += static_cast<std::uint32_t>(count);
}

void TQsRandom::RandomRange(TBytes& buffer, int offset, int count) {
  // Comes before the range check, so offset is ignored when nothing is wanted.
  if (count < 1) return;
  QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  Random(buffer.data() + offset, count);
}

// Virtual calls in a constructor stop at this class, so RegisterBits goes from 32 to 128 here.
TQsRandomLFSR::TQsRandomLFSR() { SetDefaultRegister(); }

void TQsRandomLFSR::SetDefaultRegister() { RegisterBits = 128; }
