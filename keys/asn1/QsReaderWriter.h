// The SSH data representation (RFC 4251 section 5) read from and written to
// byte arrays: bytes, booleans, big-endian 16/32/64-bit integers,
// length-prefixed strings, mpints and the bits-prefixed integers of ssh.com
// private-key blobs. The key-file formats (SSH2 public key blobs, ssh.com
// private-key blobs, PuTTY files, OpenSSH private key containers), the user
// records of the key store and the SSH2 packet layer use them.
//
// Guarantees: a reader never reads outside [0, Limit): every read that
// would pass the end raises EQsError seUnexpectedEOP "Unexpected end of data
// packet" and leaves Position where it was; lengths are checked in 64-bit
// arithmetic, so no length field can wrap, and nothing is allocated before
// its length was checked against the octets present. A stream grows as
// needed (by at least its capacity below 1024 octets, by at least 1024
// above) and wipes a buffer it leaves behind when it grows, so key material
// written into it leaves no stale copies; Burn wipes the current one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/QsBigInteger.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"

class TSsh2Packet;

class TSSHDataReader : public TObject {
 public:
  // Reads data[0 .. size); data must outlive the reader.
  explicit TSSHDataReader(const TBytes& data);
  // Reads data[0 .. count); count beyond the array counts as its length,
  // a negative count as 0.
  TSSHDataReader(const TBytes& data, int count);
  // The reader keeps a reference: a temporary array would not outlive it.
  explicit TSSHDataReader(TBytes&&) = delete;
  TSSHDataReader(TBytes&&, int) = delete;

  // Position := 0.
  void Reset() { Position = 0; }
  // The octet at Position; Position does not move.
  Byte PeekByte() const;
  Byte ReadByte();
  // One octet, true when not 0.
  bool ReadBool() { return ReadByte() != 0; }
  // Two octets, big-endian, unsigned.
  std::uint16_t ReadInt16();
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
  std::uint32_t ReadUInt32();
  std::int64_t ReadInt64();
  // A uint32 count, then that many octets.
  TBytes ReadString();
  // A string copied into buffer at offset; a count above maxCount, or one
  // that does not fit the buffer, raises seUnexpectedEOP. Returns the count.
  int ReadStringInto(TBytes& buffer, int offset, int maxCount);
  // count octets without a prefix (count < 0 raises seUnexpectedEOP).
  TBytes ReadBytes(std::int64_t count);
  // A string read as an unsigned big-endian number (an empty string is 0).
  std::unique_ptr<TBigInteger> ReadMPInt();
  // The octets from Position to Limit; Position := Limit.
  TBytes ReadToEnd();
  // Octets left.
  int Rest() const { return Limit - Position; }
  int GetPosition() const { return Position; }
  int GetLimit() const { return Limit; }

 protected:
  // Raises seUnexpectedEOP unless count octets remain.
  void Need(std::int64_t count) const;

  const TBytes& Data;
  int Position = 0;  // invariant: 0 <= Position <= Limit <= Data.size()
  int Limit = 0;
};

class TSSH2DataReader : public TSSHDataReader {
 public:
  using TSSHDataReader::TSSHDataReader;
  // A reader over the payload of a decoded packet (its first Count octets
  // of Data); the packet must outlive the reader.
  static TSSH2DataReader CreateFromPacket(const TSsh2Packet& packet);
  // A uint32 count of bits, then ceil(bits / 8) octets as an unsigned
  // big-endian number.
  std::unique_ptr<TBigInteger> ReadBitsPrefixedInteger();
  Byte ReadOctet() { return ReadByte(); }
};

class TSSHDataStream : public TObject {
 public:
  // A buffer of 1024 octets.
  TSSHDataStream() : TSSHDataStream(1024) {}
  // A buffer of capacity octets (negative counts as 0).
  explicit TSSHDataStream(int capacity);
  TSSHDataStream(const TSSHDataStream&) = delete;
  TSSHDataStream& operator=(const TSSHDataStream&) = delete;
  ~TSSHDataStream() override;

  // Position := 0; the buffer stays allocated; later writes overwrite.
  void Clear() { Position = 0; }
  // Zeroes the whole buffer (key material), then Clear.
  void Burn();
  // A copy of the octets written.
  TBytes ToBytes() const { return TBytes(Data.begin(), Data.begin() + Position); }
  int GetPosition() const { return Position; }
  int GetCapacity() const { return Capacity; }
  void WriteByte(Byte value);
  // One octet: 01 for true, 00 for false.
  void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
  void WriteInt16(std::uint16_t value);
  void WriteInt32(std::uint32_t value);
  void WriteInt64(std::uint64_t value);
  void WriteRaw(const TBytes& bytes);
  // buffer[offset .. offset + count); a range outside the array raises
  // seInvalidInputArgs.
  void WriteRawRange(const TBytes& buffer, int offset, int count);
  // uint32 count, then the octets.
  void WriteString(const TBytes& bytes);
  void WriteStringRange(const TBytes& buffer, int offset, int count);
  // The text's octets (UTF-8) as a string.
  void WriteAString(const std::string& text);
  // UTF-16 text converted to UTF-8, as a string.
  void WriteWString(const std::u16string& text);
  // An unsigned big-endian magnitude as an mpint: a 00 octet in front when
  // its top bit is set; empty stays empty; leading zeros are kept.
  void WriteAsMPInt(const TBytes& magnitude);
  void WriteAsMPIntRange(const TBytes& buffer, int offset, int count);
  // The number's minimal magnitude (nothing for zero) through WriteAsMPInt.
  void WriteMPInt(const TBigInteger& value);
  // Overwrites the uint32 at offset (offset + 4 <= GetPosition()).
  void PatchInt32(int offset, std::uint32_t value);

 protected:
  // Makes room for count more octets (the growth rule above).
  void Reserve(std::int64_t count);
  void Put(const Byte* bytes, int count);

  TBytes Data;       // invariant: Data.size() == Capacity
  int Position = 0;  // octets written; 0 <= Position <= Capacity
  int Capacity = 0;
};

class TSSH2DataStream : public TSSHDataStream {
 public:
  using TSSHDataStream::TSSHDataStream;
  // uint32 count of significant bits, then the minimal magnitude.
  void WriteBitsPrefixedInteger(const TBigInteger& value);
  void WriteOctet(Byte value) { WriteByte(value); }
};
