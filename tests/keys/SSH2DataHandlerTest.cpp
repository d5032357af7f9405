// SSH2 packets: padding sizes, round trips under real ciphers and MACs
// (MAC-then-encrypt and encrypt-then-MAC) fed to the reader in pieces,
// length, padding and MAC refusals, compression, and the receive buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KeyTestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/ssh/QsSSH2DataHandler.h"

// This file's own names: test files compile several to one translation unit.
namespace ssh2_data_handler_test {

using namespace KeyTestUtil;

namespace {

// Collects the payloads and errors it is handed.
class TCollector : public TSsh2DataHandler {
 public:
  // ReadToEnd on a reader made from the packet gives the bare payload. It is stored as a vector of
  // its own, so it stays valid when the handler goes on to the next packet.
  void PacketReceived(TSsh2Packet& packet) override {
    TSSH2DataReader reader = TSSH2DataReader::CreateFromPacket(packet);
    Payloads.push_back(reader.ReadToEnd());
  }
  void HandleError(const Exception& error) override {
    auto* e = dynamic_cast<const EQsError*>(&error);
    // An exception that is not an EQsError has no code and is recorded as seInternalError.
    Errors.push_back(e ? e->ErrorCode : seInternalError);
  }
  void NotifyClosed() override { ++Closed; }
  std::vector<TBytes> Payloads;
  std::vector<TQsErrorCode> Errors;
  int Closed = 0;
};

// One direction's cipher pair and MAC pair (sender, receiver).
struct TDirection {
  // These stay null when the direction has no cipher, and the MACs likewise, which the packet code
  // takes as "none".
  RefPtr<ICryptoTransform> Encryptor, Decryptor;
  RefPtr<IHashTransform> SendMac, ReceiveMac;
};

// Key and IV are fixed fills, so two calls with the same arguments give matching directions. A
// second call is how the tests get a decryptor that starts at the beginning of the stream.
TDirection MakeDirection(bool cipher, TQsSymmetricAlgorithm algorithm, bool mac, TQsHMACAlgorithm macAlgorithm) {
  TDirection d;
  if (cipher) {
    const TBytes key(static_cast<std::size_t>(CipherFactory::GetKeySize(algorithm)), 0x42);
    const TBytes iv(static_cast<std::size_t>(CipherFactory::GetBlockSize(algorithm)), 0x17);
    // Sender and receiver get separate cipher objects, so encrypting doesn't advance the state the
    // decryptor works from.
    RefPtr<TSymmetricAlgorithm> enc(CipherFactory::CreateCipher(algorithm, key, iv).release());
    RefPtr<TSymmetricAlgorithm> dec(CipherFactory::CreateCipher(algorithm, key, iv).release());
    d.Encryptor = enc->CreateEncryptor();
    d.Decryptor = dec->CreateDecryptor();
  }
  if (mac) {
    const TBytes key(32, 0x5a);
    d.SendMac = CipherFactory::CreateHMAC(macAlgorithm, key);
    d.ReceiveMac = CipherFactory::CreateHMAC(macAlgorithm, key);
  }
  return d;
}

TBytes Sent(const TSsh2Packet& packet) {
  // The wire form starts at offset 4 of the packet's buffer. GetLength counts from the start of
  // the buffer, so it serves as the end index and not as the number of octets sent.
  return TBytes(packet.GetData().begin() + 4, packet.GetData().begin() + packet.GetLength());
}

TBytes Payload(int size, int seed) {
  TBytes p(static_cast<std::size_t>(size));
  // Neighbouring octets differ by 31 modulo 256, so lost, repeated or shifted data shows up in a
  // comparison. The seed sets payloads of different tests and sizes apart.
  for (int i = 0; i < size; ++i) p[static_cast<std::size_t>(i)] = static_cast<Byte>(i * 31 + seed);
  return p;
}

// Feeds bytes into buffer chunk by chunk, running the handler after each.
void Feed(TCollector& handler, TDataPacket& buffer, const TBytes& bytes, std::size_t chunk) {
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const int n = static_cast<int>(std::min(chunk, bytes.size() - at));
    // This must come before the copy and before WritePosition is used, since making room may move
    // the unread data to the front or resize the buffer.
    buffer.EnsureSpace(n);
    std::memcpy(buffer.Data.data() + buffer.WritePosition, bytes.data() + at, static_cast<std::size_t>(n));
    buffer.WritePosition += n;
    // -1 is no valid answer, so the check after the call shows that ProcessData has set the value.
    int needed = -1;
    handler.ProcessData(buffer, needed);
    EXPECT_GE(needed, 0);
  }
}

TEST(SSH2Packet, PaddingSizes) {
  const struct {
    bool cipher;
    TQsSymmetricAlgorithm algorithm;
    bool etm;
    int payload;
    // Padding is at least 4 octets and fills up to the block size, or to 8 without a cipher. A
    // payload of 10 has 4 + 1 + 10 = 15 octets before padding; 1 more would reach 16 but is too
    // few, so 9 are added to reach 24. With encrypt-then-MAC the length field stays outside the
    // sum: 1 + 10 + 13 = 24.
    int padding;
  } cases[] = {{false, saAES128_ctr, false, 10, 9},  {false, saAES128_ctr, true, 10, 13},
               {true, saAES128_ctr, false, 3, 8},    {true, saAES128_ctr, false, 12, 15},
               {true, saAES128_cbc, true, 0, 15},    {true, saTripleDES_cbc, false, 3, 8},
               {false, saAES128_ctr, false, 0, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.payload << (c.etm ? " etm" : ""));
    const TDirection d = MakeDirection(c.cipher, c.algorithm, false, hmacSHA1);
    TSsh2Packet packet;
    packet.SetCryptography(d.Encryptor, nullptr, c.etm);
    packet.Build(Payload(c.payload, 1), 0, c.payload, 0, nullptr);
    // After Build the count is the packet_length value: the padding-length octet, the payload and
    // the padding. After Decode it is the payload alone.
    EXPECT_EQ(packet.GetCount(), c.payload + c.padding + 1);
    // The 8 are the four octets of the length field and the four in front of it that are not sent.
    // There is no MAC here to add to it.
    EXPECT_EQ(packet.GetLength(), packet.GetCount() + 8);
  }
}

TEST(SSH2Packet, RoundTripsInPieces) {
  const struct {
    bool cipher;
    TQsSymmetricAlgorithm algorithm;
    bool mac;
    TQsHMACAlgorithm macAlgorithm;
    bool etm;
  } cases[] = {{false, saAES128_ctr, false, hmacSHA1, false},
               {true, saAES128_ctr, true, hmacSHA2_256, false},
               {true, saAES256_cbc, true, hmacSHA1_etm, true},
               {true, saTripleDES_cbc, true, hmacMD5, false},
               {true, saBlowfish_ctr, true, hmacSHA2_512_etm, true},
               {false, saAES128_ctr, true, hmacSHA2_256_etm, true}};
  // The four small packets fit together into the first piece of 4096, while the one of 35000
  // stretches over many pieces.
  const int sizes[] = {0, 1, 10, 100, 35000};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << CipherFactory::CipherToSSHName(c.algorithm) << c.cipher << " "
                                    << CipherFactory::HMACToSSHName(c.macAlgorithm) << c.mac);
    const TDirection d = MakeDirection(c.cipher, c.algorithm, c.mac, c.macAlgorithm);
    TSsh2Packet sender;
    sender.SetCryptography(d.Encryptor, d.SendMac, c.etm);
    TBytes wire;
    // The MAC covers the sequence number, so it must rise by one with each packet. The receiver
    // keeps its own count, and a number skipped here would fail its MAC check.
    std::uint32_t seq = 0;
    for (int size : sizes) {
      // All sizes go through the same sender, so the cipher state runs on from one packet to the
      // next, as it does on a connection.
      sender.Build(Payload(size, size), 0, size, seq++, nullptr);
      const TBytes out = Sent(sender);
      wire.insert(wire.end(), out.begin(), out.end());
    }
    // 7 is less than the smallest cipher block, 8, so even the first block of a packet arrives
    // split and the reader has to wait for it without losing its place.
    for (std::size_t chunk : {std::size_t(7), std::size_t(4096)}) {
      SCOPED_TRACE(chunk);
      // A fresh decryptor per pass: the cipher state runs with the stream.
      const TDirection r = MakeDirection(c.cipher, c.algorithm, c.mac, c.macAlgorithm);
      TCollector handler;
      handler.SetCryptography(r.Decryptor, r.ReceiveMac, c.etm);
      TDataPacket buffer;
      Feed(handler, buffer, wire, chunk);
      EXPECT_TRUE(handler.Errors.empty());
      // An ASSERT, because the loop below indexes Payloads by the number of sizes.
      ASSERT_EQ(handler.Payloads.size(), std::size(sizes));
      for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(handler.Payloads[i], Payload(sizes[i], sizes[i]));
      EXPECT_FALSE(buffer.HasData());
      EXPECT_EQ(handler.GetSequenceNumber(), std::size(sizes));
    }
  }
}

// A packet of the given packet_length and padding_length without cipher
// or MAC, at offset 4 of a buffer.
TBytes RawPacket(std::uint32_t packetLength, Byte padding, std::size_t present) {
  // "present" counts the octets from offset 4 on and may be less than the packet length asks for,
  // which gives a truncated packet.
  TBytes data(4 + present, 0);
  QsConsts::WriteUInt32BE(packetLength, data.data(), 4);
  // The length field takes offsets 4 to 7, so the padding length is at 8, provided the packet
  // reaches that far.
  if (present > 4) data[8] = padding;
  return data;
}

TEST(SSH2Packet, DecodeRefusals) {
  // The largest packet_length is 133120, and the rows sit on both sides of it. Padding below 4 is
  // refused. With a packet_length of 16, padding of 16 leaves no room for the padding-length
  // octet, while 15 is accepted and leaves a payload of 16 - 15 - 1 = 0. The last row needs 20
  // octets and has 10.
  const struct {
    std::uint32_t length;
    Byte padding;
    std::size_t present;
    TQsErrorCode code;
  } cases[] = {{0, 4, 8, seInvalidPacketSize},           {133121, 4, 133125, seInvalidPacketSize},
               {0xffffffffu, 4, 8, seInvalidPacketSize}, {133120, 4, 133124, seSuccess},
               {16, 3, 20, seInvalidPaddingSize},        {16, 16, 20, seInvalidPaddingSize},
               {16, 15, 20, seSuccess},                  {16, 4, 10, seUnexpectedEOP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TBytes data = RawPacket(c.length, c.padding, c.present);
    TSsh2Packet packet;
    EXPECT_EQ(CodeOf([&] { packet.Decode(data, 4, nullptr, nullptr, nullptr, 0); }), c.code);
    if (c.code == seSuccess) {
      EXPECT_EQ(packet.GetCount(), static_cast<int>(c.length) - c.padding - 1);
    }
  }
  // The reader refuses a length beyond the limit as soon as it sees it.
  TCollector handler;
  TDataPacket buffer;
  QsConsts::WriteUInt32BE(133121, buffer.Data.data(), 4);
  // Unread data starts at 4 in a new buffer, so this makes just the length field available.
  buffer.WritePosition = 8;
  int needed = 0;
  EXPECT_EQ(CodeOf([&] { handler.TryReadPacket(buffer, needed); }), seInvalidPacketSize);
  // TryReadPacket throws, while ProcessData catches the same error and passes it to HandleError.
  // Both see the bad length because neither moves ReadPosition past it.
  handler.ProcessData(buffer, needed);
  EXPECT_EQ(handler.Errors, std::vector<TQsErrorCode>{seInvalidPacketSize});
  EXPECT_EQ(buffer.ReadPosition, 4);
}

TEST(SSH2Packet, NeededAndTamperedMac) {
  const TDirection d = MakeDirection(true, saAES128_cbc, true, hmacSHA2_256);
  TSsh2Packet sender;
  sender.SetCryptography(d.Encryptor, d.SendMac, false);
  sender.Build(Payload(40, 3), 0, 40, 0, nullptr);
  TBytes wire = Sent(sender);
  {
    TCollector handler;
    handler.SetCryptography(d.Decryptor, d.ReceiveMac, false);
    TDataPacket buffer;
    std::memcpy(buffer.Data.data() + 4, wire.data(), 2);
    buffer.WritePosition = 6;
    int needed = 0;
    EXPECT_FALSE(handler.TryReadPacket(buffer, needed));
    // The length field is encrypted, so nothing can be read before the first block of 16 octets is
    // complete: 16 - 2 = 14 are still missing.
    EXPECT_EQ(needed, 14);
    buffer.WritePosition = 4;
    EXPECT_FALSE(handler.TryReadPacket(buffer, needed));
    // With nothing unread, no packet has begun and the answer is 0, not a whole block.
    EXPECT_EQ(needed, 0);
  }
  // The packet is 4 + 1 + 40 octets and 19 of padding, 64 in all, followed by the MAC. Octet 20
  // lies in the second block, so the length in the first still decrypts correctly and the MAC is
  // what catches the change.
  wire[20] ^= 1;  // inside the encrypted packet
  // A fresh pair, so that decryption starts from the initial IV and the flipped bit is the sole
  // reason for failure.
  const TDirection r = MakeDirection(true, saAES128_cbc, true, hmacSHA2_256);
  TCollector handler;
  handler.SetCryptography(r.Decryptor, r.ReceiveMac, false);
  TDataPacket buffer;
  Feed(handler, buffer, wire, wire.size());
  EXPECT_TRUE(handler.Payloads.empty());
  EXPECT_EQ(handler.Errors, std::vector<TQsErrorCode>{seHashVerificationNotCorrespond});
}

// A stand-in compressor: "compresses" by a 'Z' prefix; decompression checks
// it and copies in steps of at most 5 octets; Endless produces output
// forever.
class TTestCompressor : public IQsCompression {
 public:
  explicit TTestCompressor(bool endless = false) : Endless(endless) {}
  bool Compress(const Byte* input, int inputOffset, int inputCount, Byte* output, int outputOffset, int& outputCount,
                bool) override {
    // outputCount comes in as the room available and goes out as the octets written. The prefix
    // needs one octet more than the input.
    if (outputCount < inputCount + 1) return false;
    output[outputOffset] = 'Z';
    std::memcpy(output + outputOffset + 1, input + inputOffset, static_cast<std::size_t>(inputCount));
    outputCount = inputCount + 1;
    return true;
  }
  bool Decompress(const Byte* input, int& inputOffset, int& inputCount, Byte* output, int outputOffset,
                  int& outputCount) override {
    if (Endless) {
      // The output is filled completely and no input is used up, so the loop that calls this has
      // to set its own limit.
      std::memset(output + outputOffset, 'x', static_cast<std::size_t>(outputCount));
      return false;
    }
    // An offset of 0 marks the first call for a packet. Later calls continue behind the prefix and
    // must not look for it again.
    if (inputOffset == 0) {
      if (inputCount < 1 || input[0] != 'Z') throw EQsError("bad stream", seInternalError);
      ++inputOffset;
      --inputCount;
    }
    // At 5 octets a call, a payload of 300 takes at least 60 calls, so the caller has to keep
    // going and join the pieces.
    const int n = std::min({inputCount, outputCount, 5});
    std::memcpy(output + outputOffset, input + inputOffset, static_cast<std::size_t>(n));
    inputOffset += n;
    inputCount -= n;
    outputCount = n;
    // False means that input is left and the caller should come back with the advanced offset and
    // count.
    return inputCount == 0;
  }
  bool Endless;
};

TEST(SSH2Packet, CompressionAndFailedDecompression) {
  TSsh2Packet sender;
  sender.SetCompressor(MakeRef<TTestCompressor>());
  sender.Build(Payload(300, 9), 0, 300, 0, nullptr);
  {
    TCollector handler;
    handler.SetCompressor(MakeRef<TTestCompressor>());
    TDataPacket buffer;
    Feed(handler, buffer, Sent(sender), 64);
    ASSERT_EQ(handler.Payloads.size(), 1u);
    EXPECT_EQ(handler.Payloads[0], Payload(300, 9));
  }
  // The same packet's payload with its first octet changed does not
  // decompress: an error, not the raw payload as data.
  TBytes wire = Sent(sender);
  // The wire starts with four length octets and the padding length, so index 5 is the first
  // payload octet, the 'Z'.
  wire[5] = 'Y';
  for (bool endless : {false, true}) {
    TCollector handler;
    handler.SetCompressor(MakeRef<TTestCompressor>(endless));
    TDataPacket buffer;
    // The endless case gets the unchanged packet, since its failure is to come from output without
    // end. Both cases must report seWrongDataFormat, not the seInternalError that the compressor
    // itself throws.
    Feed(handler, buffer, endless ? Sent(sender) : wire, 4096);
    EXPECT_TRUE(handler.Payloads.empty());
    EXPECT_EQ(handler.Errors, std::vector<TQsErrorCode>{seWrongDataFormat});
  }
}

TEST(SSH2Packet, BuildLimits) {
  TSsh2Packet packet;
  // Offset 5 plus count 6 is 11, one more than the 10 octets of the payload.
  EXPECT_EQ(CodeOf([&] { packet.Build(Payload(10, 0), 5, 6, 0, nullptr); }), seInvalidInputArgs);
  // The limit holds for packet_length, not the payload: 133120 octets leave no room for the
  // padding. 133100 gets 7 octets of padding, and 1 + 133100 + 7 = 133108 is within it.
  EXPECT_EQ(CodeOf([&] { packet.Build(Payload(133120, 0), 0, 133120, 0, nullptr); }), seInvalidPacketSize);
  EXPECT_EQ(CodeOf([&] { packet.Build(Payload(133100, 0), 0, 133100, 0, nullptr); }), seSuccess);
}

TEST(DataPacket, CompactAndSpace) {
  const struct {
    // Compacting moves unread data to offset 4, not 0. The first row shows that a short stretch
    // near the front is left in place; the last shows that an empty buffer goes back to the start.
    int read, unread, readAfter;
  } cases[] = {{500, 100, 500}, {2000, 100, 4}, {100, 2000, 4}, {700, 0, 4}};
  for (const auto& c : cases) {
    TDataPacket buffer;
    buffer.ReadPosition = c.read;
    buffer.WritePosition = c.read + c.unread;
    // A marker on the first unread octet, to show that the data moved along with ReadPosition.
    if (c.unread > 0) buffer.Data[static_cast<std::size_t>(c.read)] = 0xab;
    buffer.Compact();
    EXPECT_EQ(buffer.ReadPosition, c.readAfter) << c.read << "+" << c.unread;
    EXPECT_EQ(buffer.Unread(), c.unread);
    if (c.unread > 0) {
      EXPECT_EQ(buffer.Data[static_cast<std::size_t>(buffer.ReadPosition)], 0xab);
    }
  }
  TDataPacket buffer;
  EXPECT_EQ(buffer.Data.size(), 264192u);
  // Nothing is unread, but just 192 octets are left at the end of the array.
  buffer.ReadPosition = buffer.WritePosition = 264000;
  buffer.EnsureSpace(4096);  // room at the front: moves instead of growing
  EXPECT_EQ(buffer.Data.size(), 264192u);
  EXPECT_GE(buffer.Free(), 4096);
  // Now the unread data fills the array from offset 4 on, so moving can't help and the buffer has
  // to grow.
  buffer.WritePosition = 264192;
  buffer.ReadPosition = 4;
  buffer.EnsureSpace(1000);
  EXPECT_GE(buffer.Free(), 1000);
  // The limit covers the unread data and the new space together, so asking for MaxSize on top of
  // what is there goes beyond it. A negative count is refused with the same code.
  EXPECT_EQ(CodeOf([&] { buffer.EnsureSpace(TDataPacket::MaxSize); }), seInvalidPacketSize);
  EXPECT_EQ(CodeOf([&] { buffer.EnsureSpace(-1); }), seInvalidPacketSize);
}

}  // namespace

}  // namespace ssh2_data_handler_test
