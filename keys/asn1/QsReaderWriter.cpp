// The SSH data representation readers and writers (see QsReaderWriter.h).
#include "keys/asn1/QsReaderWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/QsCLRClasses.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/ssh/QsSSH2DataHandler.h"

// Decodes and encodes big-endian integers, length-prefixed strings and big numbers over byte
// arrays. The reader borrows its array and moves Position toward Limit; a read passes Need before
// Position changes, so a failed one can be retried or handled from the same place. The stream side
// funnels its appending writes through Put, which calls Reserve to grow the buffer and then
// advances Position. Composite formats are built from these primitives: a string is a count plus
// raw octets, and an mpint is a string with a possible sign octet.
TSSHDataReader::TSSHDataReader(const TBytes& data)
    : Data(data), Limit(static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX))) {}

// The negative test comes before the cast, since -1 as a size_t would be huge and would open the
// whole array. With 10 octets, a count of 4 gives Limit 4, 99 gives 10 and -1 gives 0.
TSSHDataReader::TSSHDataReader(const TBytes& data, int count)
    : Data(data),
      Limit(static_cast<int>(
          std::min<std::size_t>({data.size(), static_cast<std::size_t>(INT_MAX), count < 0 ? 0 : static_cast<std::size_t>(count)}))) {}

// Compares in 64 bits against what is left, so callers can pass a prefix plus an untrusted 32-bit
// length. A count of 0 passes even at the end.
void TSSHDataReader::Need(std::int64_t count) const {
  if (count < 0 || count > static_cast<std::int64_t>(Rest())) QsUtils::RaiseError(seUnexpectedEOP);
}

Byte TSSHDataReader::PeekByte() const {
  Need(1);
  return Data[static_cast<std::size_t>(Position)];
}

Byte TSSHDataReader::ReadByte() {
  Need(1);
  return Data[static_cast<std::size_t>(Position++)];
}

std::uint16_t TSSHDataReader::ReadInt16() {
  Need(2);
  const std::size_t p = static_cast<std::size_t>(Position);
  Position += 2;
  return static_cast<std::uint16_t>((Data[p] << 8) | Data[p + 1]);
}

std::uint32_t TSSHDataReader::ReadUInt32() {
  Need(4);
  const std::uint32_t v = QsConsts::ReadUInt32BE(Data.data(), static_cast<std::size_t>(Position));
  Position += 4;
  return v;
}

std::int64_t TSSHDataReader::ReadInt64() {
  Need(8);
  const std::uint64_t v = QsConsts::ReadUInt64BE(Data.data(), static_cast<std::size_t>(Position));
  Position += 8;
  return static_cast<std::int64_t>(v);
}

// Need has bounded count by Rest(), an int, so the narrowing cast below loses nothing.
TBytes TSSHDataReader::ReadBytes(std::int64_t count) {
  Need(count);
  const auto begin = Data.begin() + Position;
  TBytes out(begin, begin + static_cast<std::ptrdiff_t>(count));
  Position += static_cast<int>(count);
  return out;
}

// The prefix is read in place instead of through ReadUInt32, which would already have moved
// Position when the body turns out to be short. A length of 0xFFFFFFFF asks Need for 4294967299
// octets and is refused.
TBytes TSSHDataReader::ReadString() {
  Need(4);
  const std::uint32_t length = QsConsts::ReadUInt32BE(Data.data(), static_cast<std::size_t>(Position));
  // Checked before Position moves: a failed read leaves the reader as it was.
  Need(4 + static_cast<std::int64_t>(length));
  Position += 4;
  return ReadBytes(length);
}

int TSSHDataReader::ReadStringInto(TBytes& buffer, int offset, int maxCount) {
  Need(4);
  const std::uint32_t length = QsConsts::ReadUInt32BE(Data.data(), static_cast<std::size_t>(Position));
  Need(4 + static_cast<std::int64_t>(length));
  // Tested before Position moves, so the caller can retry with a larger buffer. A negative
  // maxCount refuses even an empty string.
  if (static_cast<std::int64_t>(length) > maxCount || offset < 0 ||
      static_cast<std::int64_t>(offset) + length > static_cast<std::int64_t>(buffer.size()))
    QsUtils::RaiseError(seUnexpectedEOP);
  Position += 4;
  // An empty string skips the copy, as an empty buffer's data() may be null.
  if (length > 0) std::memcpy(buffer.data() + offset, Data.data() + Position, length);
  Position += static_cast<int>(length);
  return static_cast<int>(length);
}

std::unique_ptr<TBigInteger> TSSHDataReader::ReadMPInt() {
  const TBytes bytes = ReadString();
  // An empty string stands for zero; a single 00 octet replaces it so that CreateFromBytes gets at
  // least one octet.
  return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
}

TBytes TSSHDataReader::ReadToEnd() { return ReadBytes(Rest()); }

TSSH2DataReader TSSH2DataReader::CreateFromPacket(const TSsh2Packet& packet) {
  return TSSH2DataReader(packet.GetData(), packet.GetCount());
}

std::unique_ptr<TBigInteger> TSSH2DataReader::ReadBitsPrefixedInteger() {
  Need(4);
  // Held in 64 bits because adding 7 to a count near 2^32 would wrap in 32 bits and yield a tiny
  // octet count. 9 bits give (9 + 7) / 8 = 2 octets.
  const std::uint64_t bits = QsConsts::ReadUInt32BE(Data.data(), static_cast<std::size_t>(Position));
  const std::uint64_t octets = (bits + 7) / 8;
  Need(4 + static_cast<std::int64_t>(octets));
  Position += 4;
  const TBytes bytes = ReadBytes(static_cast<std::int64_t>(octets));
  return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
}

// ---- TSSHDataStream ----

TSSHDataStream::TSSHDataStream(int capacity)
    : Data(static_cast<std::size_t>(std::max(capacity, 0)), 0), Capacity(std::max(capacity, 0)) {}

// Wipes the full capacity, not just up to Position, because Clear leaves earlier octets behind it.
TSSHDataStream::~TSSHDataStream() { QsCryptoBytes::SecureZero(Data.data(), Data.size()); }

void TSSHDataStream::Reserve(std::int64_t count) {
  const std::int64_t shortfall = count + Position - Capacity;
  if (shortfall <= 0) return;
  // With capacity 1024 and Position 1020, 10 more octets fall short by 6, so the step is 1024 and
  // the buffer becomes 2048. From capacity 0 the step is the shortfall itself.
  const std::int64_t step = std::max<std::int64_t>(shortfall, Capacity < 1024 ? Capacity : 1024);
  const std::int64_t grown = static_cast<std::int64_t>(Capacity) + step;
  if (grown > INT_MAX) throw EOutOfMemory("Out of memory");
  // Allocated before any member changes, so a failed allocation leaves the stream intact.
  TBytes fresh(static_cast<std::size_t>(grown), 0);
  if (Position > 0) std::memcpy(fresh.data(), Data.data(), static_cast<std::size_t>(Position));
  // The old buffer may hold key material: wiped before it is released.
  QsCryptoBytes::SecureZero(Data.data(), Data.size());
  Data.swap(fresh);
  Capacity = static_cast<int>(grown);
}

// Reserve may replace Data, so the destination pointer is taken after it.
void TSSHDataStream::Put(const Byte* bytes, int count) {
  if (count <= 0) return;
  Reserve(count);
  std::memcpy(Data.data() + Position, bytes, static_cast<std::size_t>(count));
  Position += count;
}

void TSSHDataStream::WriteByte(Byte value) { Put(&value, 1); }

void TSSHDataStream::WriteInt16(std::uint16_t value) {
  const Byte b[2] = {static_cast<Byte>(value >> 8), static_cast<Byte>(value)};
  Put(b, 2);
}

void TSSHDataStream::WriteInt32(std::uint32_t value) {
  Byte b[4];
  QsConsts::WriteUInt32BE(value, b, 0);
  Put(b, 4);
}

void TSSHDataStream::WriteInt64(std::uint64_t value) {
  Byte b[8];
  QsConsts::WriteUInt64BE(value, b, 0);
  Put(b, 8);
}

void TSSHDataStream::WriteRaw(const TBytes& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw EOutOfMemory("Out of memory");
  Put(bytes.data(), static_cast<int>(bytes.size()));
}

void TSSHDataStream::WriteRawRange(const TBytes& buffer, int offset, int count) {
  // Negative values are ruled out before the casts to size_t, where they would become huge.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  Put(buffer.data() + offset, count);
}

void TSSHDataStream::WriteString(const TBytes& bytes) {
  WriteInt32(static_cast<std::uint32_t>(bytes.size()));
  WriteRaw(bytes);
}

void TSSHDataStream::WriteStringRange(const TBytes& buffer, int offset, int count) {
  // Checked before the prefix is written, so a bad range leaves no orphaned count in the stream.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  WriteInt32(static_cast<std::uint32_t>(count));
  Put(buffer.data() + offset, count);
}

void TSSHDataStream::WriteAString(const std::string& text) { WriteString(TBytes(text.begin(), text.end())); }

void TSSHDataStream::WriteWString(const std::u16string& text) {
  if (text.empty()) {
    WriteInt32(0);
    return;
  }
  // The prefix counts UTF-8 octets, not UTF-16 units: U+00E9 is one unit but is written with a
  // count of 2.
  WriteString(Encoding::UTF8()->GetBytesWide(text));
}

void TSSHDataStream::WriteAsMPInt(const TBytes& magnitude) {
  WriteAsMPIntRange(magnitude, 0, static_cast<int>(std::min<std::size_t>(magnitude.size(), INT_MAX)));
}

void TSSHDataStream::WriteAsMPIntRange(const TBytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  // An mpint is signed, so a set top bit would read as negative. The octet 80 goes out as 00 00 00
  // 02 00 80, while 7F needs no padding and goes out as 00 00 00 01 7F.
  if (count > 0 && (buffer[static_cast<std::size_t>(offset)] & 0x80)) {
    WriteInt32(static_cast<std::uint32_t>(count) + 1);
    WriteByte(0);
    Put(buffer.data() + offset, count);
  } else {
    WriteStringRange(buffer, offset, count);
  }
}

void TSSHDataStream::WriteMPInt(const TBigInteger& value) { WriteAsMPInt(value.IsZero() ? TBytes() : value.GetBytes()); }

void TSSHDataStream::PatchInt32(int offset, std::uint32_t value) {
  // Only octets already written can be patched, and Position stays put. This suits a length field
  // written as a placeholder and filled in once its body is complete.
  if (offset < 0 || static_cast<std::int64_t>(offset) + 4 > Position) QsUtils::RaiseError(seInvalidInputArgs);
  QsConsts::WriteUInt32BE(value, Data.data(), static_cast<std::size_t>(offset));
}

void TSSHDataStream::Burn() {
  QsCryptoBytes::SecureZero(Data.data(), Data.size());
  Position = 0;
}

// Unlike an mpint, no sign octet is added, since ReadBitsPrefixedInteger derives the octet count
// from the bits. 256 is written as count 9 and octets 01 00; zero is a count of 0 with nothing
// after it.
void TSSH2DataStream::WriteBitsPrefixedInteger(const TBigInteger& value) {
  WriteInt32(static_cast<std::uint32_t>(value.BitCount()));
  if (!value.IsZero()) WriteRaw(value.GetBytes());
}
