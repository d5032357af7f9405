// The packets of the SSH transport layer (RFC 4253 section 6): TSsh2Packet
// builds an outgoing packet (compression, random padding, MAC, encryption;
// MAC-then-encrypt or OpenSSH's encrypt-then-MAC) and decodes an incoming
// one; TSsh2DataHandler cuts packets out of a receive buffer and hands
// each to PacketReceived.
//
// Packet buffer of an outgoing packet: octets 0-3 the sequence number (MAC
// input only, never sent), 4-7 packet_length, 8 padding_length, then the
// payload, the padding and the MAC; the packet is sent from octet 4.
//
// Guarantees:
// - packet_length is checked (1 .. MaxPacketLength) before any octet of
//   the packet is decrypted beyond its first block and before anything is
//   allocated for it; the octets a packet claims must be present.
// - The MAC is checked in constant time, before decompression and before
//   the payload is handed out; a packet that fails it raises
//   seHashVerificationNotCorrespond.
// - A payload that fails to decompress, or whose decompressed form would
//   exceed MaxDecompressedSize, raises seWrongDataFormat: it is never
//   handed out as data.
// - Encrypted lengths must be whole cipher blocks (seInvalidPacketSize).
// - A failed decode leaves the handler's read position where it was.
#pragma once

#include <cstdint>

#include "base/QsPersistent.h"
#include "crypto/QsCryptoTransformIntf.h"
#include "keys/ssh/QsDataHandler.h"
#include "rtl/RefCounted.h"

class IQsRandom;
class TPlainSocket;

class TSsh2Packet : public TObject {
 public:
  // The largest packet_length accepted or built.
  static constexpr int MaxPacketLength = 133120;
  // The largest payload a compressed packet may decompress to.
  static constexpr int MaxDecompressedSize = 262144;

  TSsh2Packet() = default;
  TSsh2Packet(const TSsh2Packet&) = delete;
  TSsh2Packet& operator=(const TSsh2Packet&) = delete;
  ~TSsh2Packet() override;

  // The cipher (an encryptor for building, a decryptor for decoding), the
  // MAC and the variant; null: none.
  void SetCryptography(RefPtr<ICryptoTransform> cipher, RefPtr<IHashTransform> mac, bool encryptThenMac);
  void SetCompressor(RefPtr<IQsCompression> compressor);

  // Composes an outgoing packet of payload[offset .. offset + count) with
  // sequenceNumber; padding octets come from random (null: the operating
  // system's generator). A range outside the payload raises
  // seInvalidInputArgs; a packet above MaxPacketLength seInvalidPacketSize;
  // a compressor that does not take the whole payload seWrongDataFormat.
  void Build(const TBytes& payload, int offset, int count, std::uint32_t sequenceNumber, IQsRandom* random);
  // Writes octets 4 .. Length of the built packet to socket.
  void Send(TPlainSocket& socket);
  // Decodes the packet whose packet_length lies at data[offset] (offset >=
  // 4; the four octets before it are overwritten with the sequence number
  // for the MAC). Without encrypt-then-MAC, the first cipher block must be
  // decrypted already. The payload lands in Data[0 .. Count).
  void Decode(TBytes& data, int offset, const RefPtr<ICryptoTransform>& cipher, const RefPtr<IHashTransform>& mac,
              const RefPtr<IQsCompression>& compressor, std::uint32_t sequenceNumber);

  // Octets used in Data by an outgoing packet (prefix, packet and MAC).
  int GetLength() const { return Length; }
  // packet_length of an outgoing packet; payload length of a decoded one.
  int GetCount() const { return Count; }
  const TBytes& GetData() const { return Data; }
  const RefPtr<ICryptoTransform>& GetCipher() const { return Cipher; }
  const RefPtr<IHashTransform>& GetMac() const { return Mac; }
  const RefPtr<IQsCompression>& GetCompressor() const { return Compressor; }
  bool GetEncryptThenMac() const { return EncryptThenMac; }

 private:
  // Writes Data to at least size octets (never shrinks).
  void Grow(std::size_t size);
  static void VerifyMac(TBytes& data, int offset, int packetLength, IHashTransform& mac, std::uint32_t sequenceNumber);

  int Length = 0;
  int Count = 0;
  TBytes Data;
  RefPtr<ICryptoTransform> Cipher;
  RefPtr<IHashTransform> Mac;
  bool EncryptThenMac = false;
  RefPtr<IQsCompression> Compressor;
};

class TSsh2DataHandler : public TDataHandler {
 public:
  TSsh2DataHandler();

  void SetCryptography(RefPtr<ICryptoTransform> cipher, RefPtr<IHashTransform> mac, bool encryptThenMac);
  void SetCompressor(RefPtr<IQsCompression> compressor);
  // Decodes the next packet of buffer's unread octets into GetPacket():
  // true when one was decoded (ReadPosition moved over it); false with
  // needed = the octets still missing (0: no octets at all). Raises
  // seInvalidPacketSize for a packet_length outside 1 .. MaxPacketLength
  // and passes on the errors of TSsh2Packet::Decode.
  bool TryReadPacket(TDataPacket& buffer, int& needed);
  // TryReadPacket, then Compact after a packet: the packet or null.
  TSsh2Packet* ReadPacket(TDataPacket& buffer, int& needed);
  // Hands every complete packet to PacketReceived, then compacts; an
  // EQsError goes to HandleError and ends processing.
  void ProcessData(TDataPacket& buffer, int& needed) override;
  // A decoded packet (its payload: Data[0 .. Count)).
  virtual void PacketReceived(TSsh2Packet& packet) = 0;

  TSsh2Packet& GetPacket() { return *Packet; }
  std::uint32_t GetSequenceNumber() const { return SequenceNumber; }

 private:
  bool LengthDecrypted = false;
  std::uint32_t SequenceNumber = 0;  // packets received (wraps at 2^32)
  std::unique_ptr<TSsh2Packet> Packet;
};
