// SSH2 packets and the packet reader (see QsSSH2DataHandler.h).
#include "keys/ssh/QsSSH2DataHandler.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsRNG.h"
#include "keys/ssh/QsSSHSocket.h"

namespace {

// Builds, sends, checks and unpacks SSH2 binary packets. For sending, Build lays a packet out in
// Data with indexes 0 to 3 kept for the sequence number, and Send writes from index 4 on. For
// receiving, ProcessData calls TryReadPacket until no whole packet is left; Decode checks and
// decrypts each one in the receive buffer and copies its payload into the handler's packet.
// Decryption happens in place and the sequence number rises with each packet, so packets have to
// be taken once and in order.
[[noreturn]] void RaisePacketSize(std::int64_t size) {
  const int shown = static_cast<int>(std::clamp<std::int64_t>(size, INT_MIN, INT_MAX));
  QsUtils::RaiseErrorFmt(seInvalidPacketSize, QsConsts::ErrorMessage(seInvalidPacketSize), shown);
}

int BlockSizeOf(ICryptoTransform* cipher, int fallback) {
  if (!cipher) return fallback;
  // A reported size of zero or less becomes 1, which keeps the divisions and remainders by the
  // block size defined.
  const int block = cipher->GetBlockSize();
  return block > 0 ? block : 1;
}

// The octets decrypted to read packet_length: the smallest whole number of
// cipher blocks that covers it (4 without a cipher).
int FirstBlockOf(ICryptoTransform* cipher) {
  // Block 16 gives (4 + 15) / 16 * 16 = 16, block 8 gives 8 and block 1 gives 4.
  const int block = BlockSizeOf(cipher, 4);
  return (4 + block - 1) / block * block;
}

}  // namespace

// ---- TSsh2Packet ----

TSsh2Packet::~TSsh2Packet() { QsCryptoBytes::SecureZero(Data.data(), Data.size()); }

void TSsh2Packet::SetCryptography(RefPtr<ICryptoTransform> cipher, RefPtr<IHashTransform> mac, bool encryptThenMac) {
  Cipher = std::move(cipher);
  Mac = std::move(mac);
  EncryptThenMac = encryptThenMac;
}

void TSsh2Packet::SetCompressor(RefPtr<IQsCompression> compressor) { Compressor = std::move(compressor); }

// Never shrinks, so Data can hold octets of an earlier, longer packet; Count and Length mark what
// is valid.
void TSsh2Packet::Grow(std::size_t size) {
  if (Data.size() < size) Data.resize(size, 0);
}

// The layout is packet_length at 4, padding_length at 8, the body from 9, then padding and MAC.
// Count becomes packet_length here, whereas after Decode it is the payload length.
void TSsh2Packet::Build(const TBytes& payload, int offset, int count, std::uint32_t sequenceNumber, IQsRandom* random) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > payload.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  if (count > MaxPacketLength) RaisePacketSize(count);
  const Byte* body = payload.data() + offset;
  int bodyCount = count;
  TBytes compressed;
  if (Compressor) {
    // Leaves slack for data that does not shrink: 1000 octets need 1000 + 100 + 12 = 1112, rounded
    // up to 1280.
    const std::int64_t room = (static_cast<std::int64_t>(count) + count / 10 + 12 + 255) / 256 * 256;
    compressed.assign(static_cast<std::size_t>(room), 0);
    int produced = static_cast<int>(room);
    if (!Compressor->Compress(body, 0, count, compressed.data(), 0, produced, true) || produced < 0 || produced > room)
      throw EQsError("The packet payload could not be compressed", seWrongDataFormat);
    body = compressed.data();
    bodyCount = produced;
  }
  const int block = BlockSizeOf(Cipher.Get(), 8);
  const int macSize = Mac ? Mac->GetHashSize() : 0;
  // For blocks of 8 or 16 this fills whole blocks, counting the length field only without
  // encrypt-then-MAC. A body of 20 with block 16 gives 11 - 4 = 7, and 4 + 1 + 20 + 7 = 32; with
  // encrypt-then-MAC it gives 11, and 1 + 20 + 11 = 32.
  int padding = (EncryptThenMac ? 15 : 11) - bodyCount % block;
  if (padding < 4) padding += block;
  // padding < 4 + block, so the padding_length octet holds it for blocks up to 251.
  if (padding > 255) QsUtils::RaiseError(seInvalidPaddingSize);
  const std::int64_t packetLength = static_cast<std::int64_t>(bodyCount) + padding + 1;
  if (packetLength > MaxPacketLength) RaisePacketSize(packetLength);
  Count = static_cast<int>(packetLength);
  // The 8 stands for the sequence number and the length field, which Count leaves out.
  Length = macSize + Count + 8;
  Grow(static_cast<std::size_t>(Length));
  QsConsts::WriteUInt32BE(static_cast<std::uint32_t>(Count), Data.data(), 4);
  Data[8] = static_cast<Byte>(padding);
  if (bodyCount > 0) std::memcpy(Data.data() + 9, body, static_cast<std::size_t>(bodyCount));
  QsCryptoBytes::SecureZero(compressed.data(), compressed.size());
  Byte* pad = Data.data() + 9 + bodyCount;
  if (random)
    random->Random(pad, padding);
  else
    QsRNG::OSRandomBytes(pad, static_cast<std::size_t>(padding));
  auto addMac = [&] {
    if (!Mac) return;
    // Placed directly before packet_length, so one range of Count + 8 octets covers both. Send
    // leaves the number out.
    QsConsts::WriteUInt32BE(sequenceNumber, Data.data(), 0);
    const TBytes digest = Mac->ComputeHashRange(Data, 0, Count + 8);
    // Length reserved exactly macSize octets; a longer digest would be copied past them.
    if (static_cast<int>(digest.size()) != macSize) QsUtils::RaiseError(seHashVerificationNotCorrespond);
    std::memcpy(Data.data() + Count + 8, digest.data(), digest.size());
  };
  if (EncryptThenMac) {
    // The length field stays plain and the MAC covers the ciphertext, so encryption comes first.
    if (Cipher) Cipher->TransformInPlace(Data, 8, Count);
    addMac();
  } else {
    addMac();
    // The MAC covered the plain packet, so encryption follows it; it includes the length field but
    // not the MAC.
    if (Cipher) Cipher->TransformInPlace(Data, 4, Count + 4);
  }
}

void TSsh2Packet::Send(TPlainSocket& socket) {
  if (Length <= 4) QsUtils::RaiseError(seInvalidInputArgs);
  socket.Write(Data, 4, Length - 4);
}

void TSsh2Packet::VerifyMac(TBytes& data, int offset, int packetLength, IHashTransform& mac,
                            std::uint32_t sequenceNumber) {
  // Overwrites the four octets before the packet, which is why Decode insists on an offset of at
  // least 4.
  QsConsts::WriteUInt32BE(sequenceNumber, data.data(), static_cast<std::size_t>(offset - 4));
  const TBytes digest = mac.ComputeHashRange(data, offset - 4, packetLength + 8);
  const std::size_t at = static_cast<std::size_t>(offset) + 4 + static_cast<std::size_t>(packetLength);
  if (digest.size() != static_cast<std::size_t>(mac.GetHashSize()) || at + digest.size() > data.size() ||
      !QsCryptoBytes::ConstantTimeEqual(digest.data(), data.data() + at, digest.size()))
    QsUtils::RaiseError(seHashVerificationNotCorrespond);
}

// Without encrypt-then-MAC the caller must already have decrypted the first block, as
// TryReadPacket does. On return Data holds the bare payload from index 0.
void TSsh2Packet::Decode(TBytes& data, int offset, const RefPtr<ICryptoTransform>& cipher,
                         const RefPtr<IHashTransform>& mac, const RefPtr<IQsCompression>& compressor,
                         std::uint32_t sequenceNumber) {
  if (offset < 4) QsUtils::RaiseError(seInvalidInputArgs);
  if (static_cast<std::size_t>(offset) + 4 > data.size()) QsUtils::RaiseError(seUnexpectedEOP);
  const std::uint32_t rawLength = QsConsts::ReadUInt32BE(data.data(), static_cast<std::size_t>(offset));
  // Compared while unsigned, so a huge length cannot turn negative in the cast below.
  if (rawLength < 1 || rawLength > static_cast<std::uint32_t>(MaxPacketLength)) RaisePacketSize(static_cast<std::int64_t>(rawLength));
  const int packetLength = static_cast<int>(rawLength);
  const int macSize = mac ? mac->GetHashSize() : 0;
  if (static_cast<std::int64_t>(offset) + 4 + packetLength + macSize > static_cast<std::int64_t>(data.size()))
    QsUtils::RaiseError(seUnexpectedEOP);
  const int block = BlockSizeOf(cipher.Get(), 1);
  if (EncryptThenMac) {
    if (cipher && packetLength % block != 0) RaisePacketSize(packetLength);
    // Checked before decryption, so a packet that fails never reaches the cipher.
    if (mac) VerifyMac(data, offset, packetLength, *mac, sequenceNumber);
    if (cipher) cipher->TransformInPlace(data, offset + 4, packetLength);
  } else if (cipher) {
    const int first = FirstBlockOf(cipher.Get());
    if ((packetLength + 4) % block != 0 || packetLength + 4 < first) RaisePacketSize(packetLength);
    // The first block is plain already, and a second pass would garble it. With block 16 and
    // packetLength 44, 32 of the 48 octets remain.
    if (packetLength + 4 > first) cipher->TransformInPlace(data, offset + first, packetLength + 4 - first);
  }
  // Without encrypt-then-MAC the MAC covers the plain packet: checked now,
  // before the padding or the payload is looked at.
  if (!EncryptThenMac && mac) VerifyMac(data, offset, packetLength, *mac, sequenceNumber);
  const int padding = data[static_cast<std::size_t>(offset) + 4];
  // Keeps payloadLength from going negative: with packetLength 12, padding 11 leaves an empty
  // payload and 12 is refused.
  if (padding < 4 || padding + 1 > packetLength)
    QsUtils::RaiseErrorFmt(seInvalidPaddingSize, QsConsts::ErrorMessage(seInvalidPaddingSize), padding);
  const int payloadLength = packetLength - padding - 1;
  const Byte* payload = data.data() + offset + 5;
  if (!compressor) {
    Grow(static_cast<std::size_t>(payloadLength));
    if (payloadLength > 0) std::memcpy(Data.data(), payload, static_cast<std::size_t>(payloadLength));
    Count = payloadLength;
    return;
  }
  // Decompressed in steps into a growing output; a payload that does not
  // decompress is an error, never data.
  TBytes out(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(4 * static_cast<std::int64_t>(payloadLength), 256),
                                                               MaxDecompressedSize)),
             0);
  int inputOffset = 0;
  int inputCount = payloadLength;
  int produced = 0;
  try {
    for (;;) {
      int room = static_cast<int>(out.size()) - produced;
      const int before = inputOffset;
      // room goes in as the free output space and comes back as the octets produced.
      const bool done = compressor->Decompress(payload, inputOffset, inputCount, out.data(), produced, room);
      if (room < 0 || produced + static_cast<std::int64_t>(room) > static_cast<std::int64_t>(out.size()) ||
          inputOffset < before || inputCount < 0 || inputOffset + inputCount > payloadLength)
        throw EQsError("The packet payload does not decompress", seWrongDataFormat);
      produced += room;
      if (done && inputCount == 0) break;
      if (static_cast<int>(out.size()) >= MaxDecompressedSize)
        throw EQsError("The packet payload decompresses beyond the packet limit", seWrongDataFormat);
      // No progress despite free output means another round would repeat itself; with a full
      // output, growing may still help.
      if (room == 0 && inputOffset == before && produced < static_cast<int>(out.size()))
        throw EQsError("The packet payload does not decompress", seWrongDataFormat);
      // With 100 input octets left the output grows by 400, with 10 left by 256.
      const std::int64_t step = std::max<std::int64_t>(4 * static_cast<std::int64_t>(inputCount), 256);
      out.resize(static_cast<std::size_t>(std::min<std::int64_t>(out.size() + step, MaxDecompressedSize)), 0);
    }
  } catch (const EQsError& e) {
    QsCryptoBytes::SecureZero(out.data(), out.size());
    if (e.ErrorCode == seWrongDataFormat) throw;
    // Other error codes are rewrapped, so callers see seWrongDataFormat for a failed
    // decompression.
    throw EQsError(std::string("The packet payload does not decompress: ") + e.what(), seWrongDataFormat);
  } catch (const Exception& e) {
    QsCryptoBytes::SecureZero(out.data(), out.size());
    throw EQsError(std::string("The packet payload does not decompress: ") + e.what(), seWrongDataFormat);
  }
  Grow(static_cast<std::size_t>(produced));
  if (produced > 0) std::memcpy(Data.data(), out.data(), static_cast<std::size_t>(produced));
  QsCryptoBytes::SecureZero(out.data(), out.size());
  Count = produced;
}

// ---- TSsh2DataHandler ----

TSsh2DataHandler::TSsh2DataHandler() : Packet(std::make_unique<TSsh2Packet>()) {}

void TSsh2DataHandler::SetCryptography(RefPtr<ICryptoTransform> cipher, RefPtr<IHashTransform> mac,
                                       bool encryptThenMac) {
  Packet->SetCryptography(std::move(cipher), std::move(mac), encryptThenMac);
}

void TSsh2DataHandler::SetCompressor(RefPtr<IQsCompression> compressor) { Packet->SetCompressor(std::move(compressor)); }

// On false, ReadPosition is unchanged and the next call resumes with the same packet.
bool TSsh2DataHandler::TryReadPacket(TDataPacket& buffer, int& needed) {
  needed = 0;
  const int unread = buffer.Unread();
  if (unread <= 0) return false;
  const RefPtr<ICryptoTransform>& cipher = Packet->GetCipher();
  if (Packet->GetEncryptThenMac()) {
    if (unread < 4) {
      needed = 4 - unread;
      return false;
    }
  } else if (!LengthDecrypted) {
    const int first = FirstBlockOf(cipher.Get());
    if (unread < first) {
      needed = first - unread;
      return false;
    }
    if (cipher) cipher->TransformInPlace(buffer.Data, buffer.ReadPosition, first);
    // Remembers that this block is now plain in the buffer, since the method runs again when the
    // rest arrives.
    LengthDecrypted = true;
  }
  const std::uint32_t packetLength =
      QsConsts::ReadUInt32BE(buffer.Data.data(), static_cast<std::size_t>(buffer.ReadPosition));
  if (packetLength < 1 || packetLength > static_cast<std::uint32_t>(TSsh2Packet::MaxPacketLength))
    RaisePacketSize(static_cast<std::int64_t>(packetLength));
  const int macSize = Packet->GetMac() ? Packet->GetMac()->GetHashSize() : 0;
  // With packetLength 44, a 32-octet MAC and 16 octets unread, 4 + 44 + 32 - 16 = 64 are missing.
  const std::int64_t missing = 4 + static_cast<std::int64_t>(packetLength) + macSize - unread;
  if (missing > TSsh2Packet::MaxPacketLength) RaisePacketSize(missing);
  if (missing > 0) {
    needed = static_cast<int>(missing);
    return false;
  }
  Packet->Decode(buffer.Data, buffer.ReadPosition, cipher, Packet->GetMac(), Packet->GetCompressor(), SequenceNumber);
  // Position, flag and sequence number move on only after Decode has returned without an
  // exception.
  buffer.ReadPosition += 4 + static_cast<int>(packetLength) + macSize;
  LengthDecrypted = false;
  ++SequenceNumber;
  return true;
}

TSsh2Packet* TSsh2DataHandler::ReadPacket(TDataPacket& buffer, int& needed) {
  if (!TryReadPacket(buffer, needed)) return nullptr;
  // Moving the buffer is harmless here because Decode copied the payload out. The returned packet
  // stays the handler's and is overwritten by the next read.
  buffer.Compact();
  return Packet.get();
}

void TSsh2DataHandler::ProcessData(TDataPacket& buffer, int& needed) {
  try {
    while (TryReadPacket(buffer, needed)) PacketReceived(*Packet);
    // Runs once after the loop, so several packets in one buffer cost at most one move.
    buffer.Compact();
  } catch (const EQsError& e) {
    // Also receives any EQsError thrown by PacketReceived; other exception types pass to the
    // caller.
    HandleError(e);
  }
}
