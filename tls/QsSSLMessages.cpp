// Handshake-message and record buffers (see QsSSLMessages.h).
#include "tls/QsSSLMessages.h"

#include <climits>
#include <cstring>

#include "base/QsUtils.h"

// ---------------------------------------------------------------------------
// THandshakeMessage

THandshakeMessage::THandshakeMessage() : Own(InitialCapacity), Capacity(InitialCapacity) {}

// Positions stay absolute indices into data, so several messages in one buffer can each be opened
// at their own offset. Header bytes 01 00 01 02 at offset 0 give length 258: BodyStart becomes 4
// and EndPosition 262, and data must hold at least 262 bytes.
THandshakeMessage::THandshakeMessage(const TBytes& data, int offset) : Source(&data) {
  const std::size_t size = data.size();
  // The sign test must come first, because a negative offset cast to size_t would become a huge
  // number. The header has to fit before h[0] to h[3] are read.
  if (offset < 0 || static_cast<std::size_t>(offset) + HeaderSize > size) QsUtils::RaiseError(seInvalidInputArgs);
  const Byte* h = data.data() + offset;
  const std::size_t length = (std::size_t{h[1]} << 16) | (std::size_t{h[2]} << 8) | h[3];
  // Positions are kept as int, so a buffer larger than INT_MAX is refused before the narrowing
  // below.
  if (static_cast<std::size_t>(offset) + HeaderSize + length > size || size > INT_MAX)
    QsUtils::RaiseError(seInvalidInputArgs);
  HandshakeType = TQsLayersHelper::HandshakeTypeFromCode(h[0]);
  BodyStart = ReadPosition = offset + HeaderSize;
  EndPosition = BodyStart + static_cast<int>(length);
}

// Own keeps its size and its old bytes; only the positions restart, so a reused message avoids a
// new allocation.
void THandshakeMessage::Init(TQsHandshakeType handshakeType) {
  if (!IsWriting()) QsUtils::RaiseError(seInvalidInputArgs);
  HandshakeType = handshakeType;
  BodyStart = ReadPosition = EndPosition = HeaderSize;
}

// Call this after the last write, since the length is taken from EndPosition at this moment. A
// 300-byte body gives length bytes 00 01 2C.
void THandshakeMessage::Finish() {
  if (!IsWriting() || BodyStart != HeaderSize) QsUtils::RaiseError(seInvalidInputArgs);
  const int length = EndPosition - BodyStart;
  if (length > 0xFFFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  Own[0] = HandshakeTypeCodes[HandshakeType];
  Own[1] = static_cast<Byte>(length >> 16);
  Own[2] = static_cast<Byte>(length >> 8);
  Own[3] = static_cast<Byte>(length);
}

// The returned pointer is good only until the next growth, because resize may move Own. With
// Capacity 18432, EndPosition 18430 and count 10, need is 8, so a full step of 8192 is added and
// Capacity becomes 26624. A need above 8192 is added exactly.
Byte* THandshakeMessage::Grow(int count) {
  // Comparing with INT_MAX - EndPosition keeps the sum on the next line from overflowing.
  if (!IsWriting() || count < 0 || count > INT_MAX - EndPosition) QsUtils::RaiseError(seInvalidInputArgs);
  const int need = EndPosition + count - Capacity;
  if (need > 0) {
    const int step = need >= GrowthStep ? need : GrowthStep;
    if (step > INT_MAX - Capacity) QsUtils::RaiseError(seInvalidInputArgs);
    Capacity += step;
    Own.resize(static_cast<std::size_t>(Capacity));
  }
  Byte* at = Own.data() + EndPosition;
  EndPosition += count;
  return at;
}

void THandshakeMessage::WriteUInt8(Byte value) { *Grow(1) = value; }

int THandshakeMessage::WriteUInt16(std::uint16_t value) {
  // Taken before Grow, which moves EndPosition past the new bytes.
  const int at = EndPosition;
  Byte* p = Grow(2);
  p[0] = static_cast<Byte>(value >> 8);
  p[1] = static_cast<Byte>(value);
  return at;
}

void THandshakeMessage::WriteUInt24(std::uint32_t value) {
  Byte* p = Grow(3);
  p[0] = static_cast<Byte>(value >> 16);
  p[1] = static_cast<Byte>(value >> 8);
  p[2] = static_cast<Byte>(value);
}

void THandshakeMessage::WriteUInt32(std::uint32_t value) {
  Byte* p = Grow(4);
  // Fills from the last byte backwards, so the lowest byte of value lands at the highest index.
  for (int i = 3; i >= 0; --i, value >>= 8) p[i] = static_cast<Byte>(value);
}

void THandshakeMessage::WriteUInt64(std::uint64_t value) {
  Byte* p = Grow(8);
  for (int i = 7; i >= 0; --i, value >>= 8) p[i] = static_cast<Byte>(value);
}

void THandshakeMessage::WriteBytes(const TBytes& bytes) {
  if (bytes.size() > INT_MAX) QsUtils::RaiseError(seInvalidInputArgs);
  WriteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void THandshakeMessage::WriteBuffer(const TBytes& buffer, int offset, int count) {
  // The sum is formed in size_t, where two non-negative ints cannot overflow.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buffer.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  WriteBuffer(buffer.data() + offset, count);
}

void THandshakeMessage::WriteBuffer(const Byte* data, int count) {
  if (count < 0 || (count > 0 && data == nullptr)) QsUtils::RaiseError(seInvalidInputArgs);
  if (count == 0) return;
  // data may lie in Own: remember where before the buffer moves.
  if (!Own.empty() && data >= Own.data() && data < Own.data() + Own.size()) {
    // An index survives the reallocation that Grow may cause, while data would dangle. memmove is
    // used because the source range may run into the destination.
    const std::size_t from = static_cast<std::size_t>(data - Own.data());
    Byte* to = Grow(count);
    std::memmove(to, Own.data() + from, static_cast<std::size_t>(count));
    return;
  }
  std::memcpy(Grow(count), data, static_cast<std::size_t>(count));
}

void THandshakeMessage::WriteVector8(const TBytes& bytes) {
  // Tested before the prefix goes out, so a failure leaves the message unchanged. Without it, 300
  // bytes would be announced as 44.
  if (bytes.size() > 0xFF) QsUtils::RaiseError(seInvalidInputArgs);
  WriteUInt8(static_cast<Byte>(bytes.size()));
  WriteBytes(bytes);
}

void THandshakeMessage::WriteVector16(const TBytes& bytes) {
  if (bytes.size() > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  WriteUInt16(static_cast<std::uint16_t>(bytes.size()));
  WriteBytes(bytes);
}

void THandshakeMessage::WriteVector24(const TBytes& bytes) {
  if (bytes.size() > 0xFFFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  WriteUInt24(static_cast<std::uint32_t>(bytes.size()));
  WriteBytes(bytes);
}

// The skipped bytes can hold leftovers of an earlier message, as Init does not clear Own; patch
// them all before sending.
int THandshakeMessage::Reserve(int count) {
  const int at = EndPosition;
  Grow(count);
  return at;
}

// Subtracting width from EndPosition avoids the overflow that index + width could give. Indices 0
// to 3 are accepted too, although Finish overwrites them.
void THandshakeMessage::CheckPatch(int index, int width) const {
  if (!IsWriting() || index < 0 || index > EndPosition - width) QsUtils::RaiseError(seInvalidInputArgs);
}

void THandshakeMessage::SetUInt8At(Byte value, int index) {
  CheckPatch(index, 1);
  Own[index] = value;
}

void THandshakeMessage::SetUInt16At(std::uint16_t value, int index) {
  CheckPatch(index, 2);
  Own[index] = static_cast<Byte>(value >> 8);
  Own[index + 1] = static_cast<Byte>(value);
}

void THandshakeMessage::SetUInt24At(std::uint32_t value, int index) {
  CheckPatch(index, 3);
  Own[index] = static_cast<Byte>(value >> 16);
  Own[index + 1] = static_cast<Byte>(value >> 8);
  Own[index + 2] = static_cast<Byte>(value);
}

// The readers call this before touching ReadPosition, so a failed read can be retried or reported
// from the same place. A count of 0 passes even at the end.
void THandshakeMessage::Need(int count) const {
  if (count < 0 || count > EndPosition - ReadPosition) QsUtils::RaiseError(seInvalidMessage);
}

Byte THandshakeMessage::ReadUInt8() {
  Need(1);
  return GetData()[ReadPosition++];
}

std::uint16_t THandshakeMessage::ReadUInt16() {
  Need(2);
  // The pointer is taken before ReadPosition advances, as ReadPtr is computed from it.
  const Byte* p = ReadPtr();
  ReadPosition += 2;
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t THandshakeMessage::ReadUInt24() {
  Need(3);
  const Byte* p = ReadPtr();
  ReadPosition += 3;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

std::uint32_t THandshakeMessage::ReadUInt32() {
  Need(4);
  const Byte* p = ReadPtr();
  ReadPosition += 4;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t THandshakeMessage::ReadUInt64() {
  Need(8);
  const Byte* p = ReadPtr();
  ReadPosition += 8;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void THandshakeMessage::ReadBytes(TBytes& bytes, int count) {
  Need(count);
  const Byte* p = ReadPtr();
  bytes.assign(p, p + count);
  ReadPosition += count;
}

TBytes THandshakeMessage::ReadBytes(int count) {
  TBytes bytes;
  ReadBytes(bytes, count);
  return bytes;
}

void THandshakeMessage::ReadInto(TBytes& bytes, int offset, int count) {
  // Too few message bytes are reported ahead of a bad target range, and ReadPosition moves only
  // when both tests pass.
  Need(count);
  if (offset < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > bytes.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  // With count 0 either pointer may be null for an empty array, which memmove does not allow.
  if (count > 0) std::memmove(bytes.data() + offset, ReadPtr(), static_cast<std::size_t>(count));
  ReadPosition += count;
}

int THandshakeMessage::Skip(int count) {
  Need(count);
  ReadPosition += count;
  return ReadPosition;
}

// ---------------------------------------------------------------------------
// Records

namespace {

// Shared by the three WriteHeader methods, which settle where the five bytes go. The length test
// precedes the first store, so a refused length leaves the old bytes intact. Length 16640 is
// stored as 41 00.
void PutHeader(Byte* p, TQsContentType type, Byte major, Byte minor, int length) {
  if (length < 0 || length > 0xFFFF) QsUtils::RaiseError(seInvalidInputArgs);
  p[0] = ContentTypeCodes[type];
  p[1] = major;
  p[2] = minor;
  p[3] = static_cast<Byte>(length >> 8);
  p[4] = static_cast<Byte>(length);
}

}  // namespace

TRecordMessage::TRecordMessage() : Buffer(InitialSize) {}

// Bytes already received are kept, but a resize can move them, so pointers into Buffer must be
// taken again afterwards. Count is not changed here.
void TRecordMessage::EnsureCapacity(int n) {
  if (n < 0 || n > INT_MAX - Count) QsUtils::RaiseError(seInvalidInputArgs);
  const std::size_t want = static_cast<std::size_t>(Count) + static_cast<std::size_t>(n);
  if (Buffer.size() < want) Buffer.resize(want);
}

// The threshold saves a copy after each small record. With ReadOffset 20480 and Count 21000, 520
// bytes move to the front and Count becomes 520. Indices into Buffer noted earlier are then stale.
void TRecordMessage::Compact() {
  if (ReadOffset == Count) {
    ReadOffset = Count = 0;
    return;
  }
  if (ReadOffset < CompactThreshold) return;
  std::memmove(Buffer.data(), Buffer.data() + ReadOffset, static_cast<std::size_t>(Count - ReadOffset));
  Count -= ReadOffset;
  ReadOffset = 0;
}

// The room is measured against Buffer.size(), not Count, so the header may lie beyond the received
// bytes.
void TRecordMessage::WriteHeader(int length) {
  if (ReadOffset < 0 || static_cast<std::size_t>(ReadOffset) + RecordHeaderSize > Buffer.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  PutHeader(Buffer.data() + ReadOffset, ContentType, MajorVersion, MinorVersion, length);
}

void TRecordMessageInfo::WriteHeader(TBytes& buffer, int length, int offset) const {
  if (offset < 0 || static_cast<std::size_t>(offset) + RecordHeaderSize > buffer.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  PutHeader(buffer.data() + offset, ContentType, MajorVersion, MinorVersion, length);
}

// The room behind dest cannot be checked here: the caller must provide at least 5 writable bytes.
void TRecordMessageInfo::WriteHeader(Byte* dest, int length) const {
  if (dest == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  PutHeader(dest, ContentType, MajorVersion, MinorVersion, length);
}
