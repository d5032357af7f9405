// Byte streams of the run-time layer.
//
// TStream is the abstract stream: Read and Write move up to count bytes and
// return how many moved; Seek positions from the beginning, the current
// position or the end (offset added, as in position = size + offset);
// ReadBuffer and WriteBuffer move exactly count bytes or raise EStreamError.
// TFileStream is a file opened by name (POSIX descriptor); TMemoryStream is a
// growable in-memory stream and TBytesStream one that starts from a byte
// array. A stream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
 public:
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
  // The default finds the size by seeking to the end and back.
  virtual std::int64_t GetSize();
  // The default does nothing (the stream cannot change its size).
  virtual void SetSize(std::int64_t newSize);

  // Exactly count bytes, or EStreamError ("Stream read error" /
  // "Stream write error").
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Byte-array forms: count bytes from/to buffer[offset]; the range must lie
  // inside the array (EStreamError otherwise).
  std::int64_t ReadBytes(TBytes& buffer, std::int64_t offset, std::int64_t count);
  std::int64_t WriteBytes(const TBytes& buffer, std::int64_t offset, std::int64_t count);
  void WriteBytes(const TBytes& buffer) { WriteBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size())); }
  // Copies count bytes from source's position; count 0 copies the whole
  // source from its start. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// File open modes (the run-time library's values): one access mode, or
// fmCreate, optionally or'ed with a share mode (accepted and ignored).
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFF00;

class TFileStream : public TStream {
 public:
  // fmCreate creates or truncates the file (read/write); otherwise an
  // existing file opens with the access mode. Raises EFileStreamError
  // ("Cannot create file \"%s\". %s" / "Cannot open file \"%s\". %s").
  TFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights = 0644);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // The position may be set beyond the size; reading there gives nothing
  // and writing there fills the gap with zeros.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }
  // Grows with zeros or cuts; the position stays where it was.
  void SetSize(std::int64_t newSize) override;

  void Clear();
  Byte* Memory() { return FData.data(); }
  const Byte* Memory() const { return FData.data(); }
  // The stream's bytes, exactly Size of them.
  const TBytes& Bytes() const { return FData; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 protected:
  TBytes FData;
  std::int64_t FPosition = 0;
};

class TBytesStream : public TMemoryStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(TBytes bytes) { FData = std::move(bytes); }
};
