// The buffers that carry TLS bytes between the transport, the record layer
// and the handshake code: one handshake message being written or parsed
// (THandshakeMessage), the raw received record bytes (TRecordMessage) and
// the description of a record being written (TRecordMessageInfo).
//
// Guarantees:
// - Every read checks the bytes left first and raises EQsError
//   seInvalidMessage without moving the read position; a received header
//   whose length runs past the data raises seInvalidInputArgs. No read or
//   write touches memory outside the buffers.
// - A length prefix never silently truncates: a vector longer than its
//   prefix can express raises seInvalidInputArgs and writes nothing.
// - Objects have no lock: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/RtlTypes.h"
#include "tls/QsSSLTypes.h"

// Wire form: type code (1 byte), body length (3 bytes, big-endian), body.
class THandshakeMessage {
 public:
  static constexpr int HeaderSize = 4;
  static constexpr int InitialCapacity = 0x4800;  // 18,432
  static constexpr int GrowthStep = 8192;

  // A message for writing: an own buffer of InitialCapacity bytes, all
  // positions at 4 (the header is filled in by Finish), type htNothing.
  THandshakeMessage();
  // A message for reading the header at data[offset]: the body is the
  // 24-bit length that follows. data is shared, not copied: it must outlive
  // the message and keep its size. seInvalidInputArgs when the header or the
  // body runs past the data. Unknown type codes give htNothing.
  THandshakeMessage(const TBytes& data, int offset);
  THandshakeMessage(const THandshakeMessage&) = delete;
  THandshakeMessage& operator=(const THandshakeMessage&) = delete;

  static std::unique_ptr<THandshakeMessage> CreateForWriting() { return std::make_unique<THandshakeMessage>(); }
  static std::unique_ptr<THandshakeMessage> CreateForReading(const TBytes& data, int offset) {
    return std::make_unique<THandshakeMessage>(data, offset);
  }

  // Reuses a writing message: sets the type and all positions back to 4.
  void Init(TQsHandshakeType handshakeType);
  // Writes the header at index 0: the type's code and the body length.
  void Finish();

  TQsHandshakeType HandshakeType = htNothing;
  // The buffer: the own one while writing (Capacity bytes, the message is
  // its first EndPosition bytes after Finish), the shared one when reading.
  const TBytes& GetData() const { return Source != nullptr ? *Source : Own; }
  int GetBodyStart() const { return BodyStart; }
  int GetReadPosition() const { return ReadPosition; }
  int GetEndPosition() const { return EndPosition; }
  int GetCapacity() const { return Capacity; }
  int GetBodyLength() const { return EndPosition - BodyStart; }
  bool IsWriting() const { return Source == nullptr; }

  // ---- Writers: big-endian, advance EndPosition (growing the buffer). On a
  // message being read they raise seInvalidInputArgs.
  void WriteUInt8(Byte value);
  // Returns the index it wrote at, for SetUInt16At.
  int WriteUInt16(std::uint16_t value);
  // The low 24 bits.
  void WriteUInt24(std::uint32_t value);
  void WriteUInt32(std::uint32_t value);
  void WriteUInt64(std::uint64_t value);
  // The whole array, no length.
  void WriteBytes(const TBytes& bytes);
  // count bytes of buffer from offset; seInvalidInputArgs for a range
  // outside buffer.
  void WriteBuffer(const TBytes& buffer, int offset, int count);
  void WriteBuffer(const Byte* data, int count);
  // A 1-, 2- or 3-byte length, then the bytes; seInvalidInputArgs when the
  // array is longer than 255, 65,535 or 16,777,215 bytes.
  void WriteVector8(const TBytes& bytes);
  void WriteVector16(const TBytes& bytes);
  void WriteVector24(const TBytes& bytes);
  // Advances EndPosition over count bytes to be patched later (their
  // content is unspecified); returns the index of the first.
  int Reserve(int count);

  // ---- Patchers: seInvalidInputArgs unless the bytes lie below
  // EndPosition (and at or above 0).
  void SetUInt8At(Byte value, int index);
  void SetUInt16At(std::uint16_t value, int index);
  void SetUInt24At(std::uint32_t value, int index);

  // ---- Readers: big-endian, advance ReadPosition; seInvalidMessage when
  // fewer bytes remain than needed or a count is negative.
  Byte ReadUInt8();
  std::uint16_t ReadUInt16();
  std::uint32_t ReadUInt24();
  std::uint32_t ReadUInt32();
  std::uint64_t ReadUInt64();
  // A new array of count bytes.
  void ReadBytes(TBytes& bytes, int count);
  TBytes ReadBytes(int count);
  // count bytes into bytes[offset..]; seInvalidInputArgs when they do not
  // fit there.
  void ReadInto(TBytes& bytes, int offset, int count);
  // Skips count bytes; returns the new read position.
  int Skip(int count);
  int Remaining() const { return EndPosition - ReadPosition; }

 private:
  // Checks that count bytes can be read; raises seInvalidMessage otherwise.
  void Need(int count) const;
  // Makes room for count more bytes at EndPosition and returns where they go.
  Byte* Grow(int count);
  void CheckPatch(int index, int width) const;
  const Byte* ReadPtr() const { return GetData().data() + ReadPosition; }

  TBytes Own;                      // the buffer while writing
  const TBytes* Source = nullptr;  // the shared buffer when reading
  int BodyStart = HeaderSize;
  int ReadPosition = HeaderSize;
  int EndPosition = HeaderSize;    // invariant: BodyStart <= EndPosition <= data size
  int Capacity = 0;                // == Own.size() while writing
};

// Record header: content-type code, major, minor, 16-bit length
// (big-endian).
constexpr int RecordHeaderSize = 5;

// The receive side of the record layer: raw bytes from the transport and the
// record being processed.
class TRecordMessage {
 public:
  static constexpr int InitialSize = 0xD800;  // 55,296
  static constexpr int CompactThreshold = 0x4000;

  TRecordMessage();
  TRecordMessage(const TRecordMessage&) = delete;
  TRecordMessage& operator=(const TRecordMessage&) = delete;

  // Grows Buffer to Count + n bytes when it is shorter.
  void EnsureCapacity(int n);
  // When everything was read, ReadOffset and Count become 0; otherwise,
  // only once at least CompactThreshold bytes were consumed, the unread
  // bytes move to the front. Below it nothing moves.
  void Compact();
  // Writes a record header with this record's type and version and the
  // given length over the 5 bytes at ReadOffset; seInvalidInputArgs when
  // they do not fit or length is outside 0..65535.
  void WriteHeader(int length);
  // Where the current record's plaintext lies (from ReadOffset,
  // FragmentLength bytes): Buffer itself, or FragmentBuffer when the record
  // was not processed in place.
  const TBytes& Fragment() const { return FragmentInPlace ? Buffer : FragmentBuffer; }

  TQsContentType ContentType = ctUnknown;
  Byte MajorVersion = 0;
  Byte MinorVersion = 0;
  TBytes Buffer;           // raw bytes; valid: [0, Count)
  TBytes FragmentBuffer;   // a fragment not held in Buffer
  bool FragmentInPlace = true;
  int ReadOffset = 0;      // start of the current record (and, once processed, of its fragment)
  int Count = 0;           // invariant: 0 <= ReadOffset <= Count <= Buffer.size()
  int RecordLength = 0;    // the current header's length field; 0 until 5 header bytes are here
  int FragmentLength = 0;  // plaintext length of the current record
};

// The send side's description of the record being built.
class TRecordMessageInfo {
 public:
  // Writes a 5-byte header (type code, version, length) at buffer[offset];
  // seInvalidInputArgs when it does not fit or length is outside 0..65535.
  void WriteHeader(TBytes& buffer, int length, int offset = 0) const;
  void WriteHeader(Byte* dest, int length) const;

  TQsContentType ContentType = ctUnknown;
  Byte MajorVersion = 0;
  Byte MinorVersion = 0;
  int RecordLength = 0;    // the protected record body as it will be written
  int FragmentLength = 0;  // the plaintext (or compressed) fragment
};
