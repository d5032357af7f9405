// The SSH data representation readers and writers (see QsReaderWriter.h).
#include "keys/QsReaderWriter.h"

#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"

// Reads walk a cursor, Position, over a borrowed array, while writes append to an owned one.
// ReadUInt32 and ReadBytes do the bounds checks, and the compound reads are built from them, so a
// string or number advances Position by its prefix and then its body. On the writing side the
// numbers end in WriteInt32 and WriteRaw. Positions are ints, so Limit is capped at 0x7FFFFFFF.
TSSHDataReader::TSSHDataReader(const TBytes& data)
    : Data(data), Limit(static_cast<int>(std::min<std::size_t>(data.size(), 0x7FFFFFFF))) {}

// A negative count gives an empty range, so the first octet read raises.
TSSHDataReader::TSSHDataReader(const TBytes& data, int count)
    : Data(data), Limit(static_cast<int>(std::min<std::size_t>(data.size(), count < 0 ? 0 : static_cast<std::size_t>(count)))) {}

Byte TSSHDataReader::ReadByte() {
  if (Rest() < 1) QsUtils::RaiseError(seUnexpectedEOP);
  return Data[static_cast<std::size_t>(Position++)];
}

std::uint32_t TSSHDataReader::ReadUInt32() {
  if (Rest() < 4) QsUtils::RaiseError(seUnexpectedEOP);
  const std::uint32_t v = QsConsts::ReadUInt32BE(Data.data(), static_cast<std::size_t>(Position));
  Position += 4;
  return v;
}

TBytes TSSHDataReader::ReadBytes(std::int64_t count) {
  if (count < 0 || count > static_cast<std::int64_t>(Rest())) QsUtils::RaiseError(seUnexpectedEOP);
  const auto begin = Data.begin() + Position;
  TBytes out(begin, begin + static_cast<std::ptrdiff_t>(count));
  // The narrowing cannot lose bits, because count was checked against Rest(), an int.
  Position += static_cast<int>(count);
  return out;
}

TBytes TSSHDataReader::ReadString() {
  const int start = Position;
  const std::uint32_t length = ReadUInt32();
  if (static_cast<std::int64_t>(length) > static_cast<std::int64_t>(Rest())) {
    // ReadUInt32 has already moved past the prefix, so step back to keep a failed read from
    // consuming it.
    Position = start;
    QsUtils::RaiseError(seUnexpectedEOP);
  }
  return ReadBytes(length);
}

std::unique_ptr<TBigInteger> TSSHDataReader::ReadMPInt() {
  const TBytes bytes = ReadString();
  return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
}

TBytes TSSHDataReader::ReadToEnd() { return ReadBytes(Rest()); }

std::unique_ptr<TBigInteger> TSSH2DataReader::ReadBitsPrefixedInteger() {
  const int start = Position;
  const std::uint64_t bits = ReadUInt32();
  // The sum is 64-bit: in 32 bits, 0xFFFFFFFF + 7 would wrap to 6 and give 0 octets. Nine bits
  // give 16 / 8 = 2 octets.
  const std::uint64_t octets = (bits + 7) / 8;
  if (octets > static_cast<std::uint64_t>(Rest())) {
    Position = start;
    QsUtils::RaiseError(seUnexpectedEOP);
  }
  const TBytes bytes = ReadBytes(static_cast<std::int64_t>(octets));
  return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
}

void TSSHDataStream::WriteInt32(std::uint32_t value) {
  Byte b[4];
  QsConsts::WriteUInt32BE(value, b, 0);
  Data.insert(Data.end(), b, b + 4);
}

void TSSHDataStream::WriteString(const TBytes& bytes) {
  WriteInt32(static_cast<std::uint32_t>(bytes.size()));
  WriteRaw(bytes);
}

void TSSHDataStream::WriteAString(const std::string& text) { WriteString(TBytes(text.begin(), text.end())); }

void TSSHDataStream::WriteAsMPInt(const TBytes& magnitude) {
  // Magnitude 80 becomes 00 00 00 02 00 80, while 7F becomes 00 00 00 01 7F. Leading zeros in the
  // input are kept.
  if (!magnitude.empty() && (magnitude[0] & 0x80)) {
    WriteInt32(static_cast<std::uint32_t>(magnitude.size() + 1));
    WriteByte(0);
    WriteRaw(magnitude);
  } else {
    WriteString(magnitude);
  }
}

void TSSHDataStream::WriteMPInt(const TBigInteger& value) { WriteAsMPInt(value.IsZero() ? TBytes() : value.GetBytes()); }

void TSSHDataStream::PatchInt32(int offset, std::uint32_t value) {
  // Widening before adding 4 keeps an offset near the int maximum from overflowing.
  if (offset < 0 || static_cast<std::size_t>(offset) + 4 > Data.size()) QsUtils::RaiseError(seInvalidInputArgs);
  QsConsts::WriteUInt32BE(value, Data.data(), static_cast<std::size_t>(offset));
}

void TSSH2DataStream::WriteBitsPrefixedInteger(const TBigInteger& value) {
  // The prefix counts bits, not octets: 0x1FF is written as 00 00 00 09 01 FF.
  WriteInt32(static_cast<std::uint32_t>(value.BitCount()));
  if (!value.IsZero()) WriteRaw(value.GetBytes());
}

void TSSHDataStream::Burn() {
  // Must precede clear(), which sets the size to 0.
  QsCryptoBytes::SecureZero(Data.data(), Data.size());
  Data.clear();
}
