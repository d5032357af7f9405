// Byte streams of the run-time layer: the abstract stream's helpers, the
// POSIX file stream and the memory streams.
#include "rtl/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Moves bytes between callers and either a POSIX descriptor or a growable array in memory. Derived
// classes supply Read, Write and Seek, which may move less than asked; the base-class helpers
// build exact transfers, range-checked array access and copying on them. This default size lookup
// moves the position to the end, so it saves the old position first and restores it last. Memory
// streams load and save files through a temporary file stream.
std::int64_t TStream::GetSize() {
  std::int64_t pos = Seek(0, soCurrent);
  std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t n = Read(static_cast<Byte*>(buffer) + done, count - done);
    // Zero means end of data or a failed read; both must throw, or the loop would never finish.
    // Bytes read before that stay in the buffer.
    if (n <= 0) throw EStreamError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t n = Write(static_cast<const Byte*>(buffer) + done, count - done);
    if (n <= 0) throw EStreamError("Stream write error");
    done += n;
  }
}

namespace {
void CheckRange(const TBytes& buffer, std::int64_t offset, std::int64_t count) {
  // Negative values are rejected first, so the unsigned sum of two non-negative 64-bit values
  // cannot wrap. With 10 bytes, offset 6 accepts count 4 but not 5.
  if (offset < 0 || count < 0 || static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > buffer.size())
    throw EStreamError("Invalid stream buffer range");
}
}  // namespace

std::int64_t TStream::ReadBytes(TBytes& buffer, std::int64_t offset, std::int64_t count) {
  CheckRange(buffer, offset, count);
  // A single Read, so the result may be less than count, unlike ReadBuffer.
  return count == 0 ? 0 : Read(buffer.data() + offset, count);
}

std::int64_t TStream::WriteBytes(const TBytes& buffer, std::int64_t offset, std::int64_t count) {
  CheckRange(buffer, offset, count);
  return count == 0 ? 0 : Write(buffer.data() + offset, count);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // GetSize restores the position it found, so the copy starts at the rewound 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  Byte buf[65536];
  std::int64_t done = 0;
  while (done < count) {
    // 150000 bytes move as 65536, 65536 and 18928.
    std::int64_t n = std::min<std::int64_t>(count - done, sizeof(buf));
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    done += n;
  }
  return done;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights)
    : FFileName(fileName) {
  // The whole mask must match; the share bits lie below it and cannot trigger creation.
  if ((mode & fmCreate) == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(rights));
    if (FHandle < 0)
      throw EFileStreamError(FormatStr("Cannot create file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
    return;
  }
  int flags = O_CLOEXEC;
  // Only the low two bits select access, so fmShareDenyWrite (0x20) alone opens read-only, as does
  // the value 3.
  switch (mode & 0x3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  FHandle = ::open(fileName.c_str(), flags);
  if (FHandle < 0)
    throw EFileStreamError(FormatStr("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
    if (n >= 0) return n;
    // A call interrupted by a signal is repeated. Other errors return 0, just like end of file,
    // and ReadBuffer turns either into an exception.
    if (errno != EINTR) return 0;
  }
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(FHandle, buffer, static_cast<size_t>(count));
    // A partial write is returned as it is; WriteBuffer loops for the rest.
    if (n >= 0) return n;
    if (errno != EINTR) return 0;
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError(FormatStr("Stream seek error. %s", std::strerror(errno)));
  return r;
}

void TFileStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(FormatStr("Stream size error. %s", std::strerror(errno)));
  // ftruncate leaves the file offset alone, so a position beyond the new end is pulled back to it.
  if (Seek(0, soCurrent) > newSize) Seek(newSize, soBeginning);
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  std::int64_t size = GetSize();
  if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
  // With size 10 and position 7, a request for 5 bytes yields 3.
  std::int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  std::int64_t end = FPosition + count;
  // Growing zero-fills any gap: size 4, position 6 and count 2 give size 8, with bytes 4 and 5
  // zero.
  if (end > GetSize()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : GetSize();
  std::int64_t pos = base + offset;
  // Checked before the assignment, so a failed seek keeps the old position. From the end, offset
  // -4 at size 10 gives 6.
  if (pos < 0) throw EStreamError("Stream seek error");
  FPosition = pos;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Stream size error");
  FData.resize(static_cast<size_t>(newSize));
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear() alone keeps the capacity; this asks for the memory to be released too.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The whole source is loaded wherever it stood, and it is left at its end.
  source.SetPosition(0);
  std::int64_t size = source.GetSize();
  FData.resize(static_cast<size_t>(size));
  if (size > 0) source.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  // Writes at dest's current position and leaves this stream's own position untouched.
  if (!FData.empty()) dest.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  // Creating truncates an existing file before any byte is written; the destructor closes it, also
  // when saving throws.
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}
