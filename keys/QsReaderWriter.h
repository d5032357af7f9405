// The SSH data representation (RFC 4251 section 5) read from and written to
// byte arrays: big-endian integers, length-prefixed strings, mpints and the
// bits-prefixed integers of ssh.com private-key blobs. The key-file formats
// (SSH2 public key blobs, ssh.com private-key blobs, PuTTY files, OpenSSH
// private key containers) use them.
//
// Guarantees: a reader never reads outside [0, Limit): every read that
// would pass the end raises EQsError seUnexpectedEOP "Unexpected end of data
// packet" and leaves Position where it was; lengths are checked in 64-bit
// arithmetic, so no length field can wrap. A stream grows as needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/QsBigInteger.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"

class TSSHDataReader : public TObject {
 public:
  // Reads data[0 .. size); data must outlive the reader.
  explicit TSSHDataReader(const TBytes& data);
  // Reads data[0 .. count); count beyond the array counts as its length.
  TSSHDataReader(const TBytes& data, int count);
  // The reader keeps a reference: a temporary array would not outlive it.
  explicit TSSHDataReader(TBytes&&) = delete;
  TSSHDataReader(TBytes&&, int) = delete;

  void Reset() { Position = 0; }
  Byte ReadByte();
  bool ReadBool() { return ReadByte() != 0; }
  std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
  std::uint32_t ReadUInt32();
  // A uint32 count, then that many octets.
  TBytes ReadString();
  // count octets without a prefix (count < 0 raises seUnexpectedEOP).
  TBytes ReadBytes(std::int64_t count);
  // A string read as an unsigned big-endian number (an empty string is 0).
  std::unique_ptr<TBigInteger> ReadMPInt();
  // The octets from Position to Limit; Position := Limit.
  TBytes ReadToEnd();
  // Octets left.
  int Rest() const { return Limit - Position; }
  int GetPosition() const { return Position; }

 protected:
  const TBytes& Data;
  int Position = 0;
  int Limit = 0;
};

class TSSH2DataReader : public TSSHDataReader {
 public:
  using TSSHDataReader::TSSHDataReader;
  // A uint32 count of bits, then ceil(bits / 8) octets as an unsigned
  // big-endian number.
  std::unique_ptr<TBigInteger> ReadBitsPrefixedInteger();
  Byte ReadOctet() { return ReadByte(); }
};

class TSSHDataStream : public TObject {
 public:
  TSSHDataStream() = default;
  // Position := 0; later writes overwrite.
  void Clear() { Data.clear(); }
  // Zeroes the octets written (key material), then Clear.
  void Burn();
  // A copy of the octets written.
  TBytes ToBytes() const { return Data; }
  int GetPosition() const { return static_cast<int>(Data.size()); }
  void WriteByte(Byte value) { Data.push_back(value); }
  void WriteInt32(std::uint32_t value);
  void WriteRaw(const TBytes& bytes) { Data.insert(Data.end(), bytes.begin(), bytes.end()); }
  // uint32 count, then the octets.
  void WriteString(const TBytes& bytes);
  // The text's octets (UTF-8) as a string.
  void WriteAString(const std::string& text);
  // An unsigned big-endian magnitude as an mpint: a 00 octet in front when
  // its top bit is set; empty stays empty.
  void WriteAsMPInt(const TBytes& magnitude);
  // The number's minimal magnitude (nothing for zero) through WriteAsMPInt.
  void WriteMPInt(const TBigInteger& value);
  // Overwrites the uint32 at offset (offset + 4 <= GetPosition()).
  void PatchInt32(int offset, std::uint32_t value);

 protected:
  TBytes Data;
};

class TSSH2DataStream : public TSSHDataStream {
 public:
  // uint32 count of significant bits, then the minimal magnitude.
  void WriteBitsPrefixedInteger(const TBigInteger& value);
  void WriteOctet(Byte value) { WriteByte(value); }
};
