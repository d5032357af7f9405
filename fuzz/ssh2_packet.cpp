// libFuzzer target over the SSH2 packet reader. The first input octet picks
// cipher (none, AES-128-CTR, AES-128-CBC), MAC (none, HMAC-SHA-1),
// encrypt-then-MAC and compression (none, or a stand-in that takes a 'Z'
// prefix); the rest is fed to the packet reader in chunks whose size the
// second octet picks, and decoded directly too. Then the rest is built into
// a packet under the same settings and read back, which must give it
// unchanged. Any failure must be an EQsError or a run-time exception; a
// crash, hang, leak, sanitizer report or a wrong round trip is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "fuzz_modules.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/ssh/QsSSH2DataHandler.h"
#include "rtl/Exceptions.h"

namespace {

class TZCompressor : public IQsCompression {
 public:
  bool Compress(const Byte* input, int inputOffset, int inputCount, Byte* output, int outputOffset, int& outputCount,
                bool) override {
    if (outputCount < inputCount + 1) return false;
    output[outputOffset] = 'Z';
    std::memcpy(output + outputOffset + 1, input + inputOffset, static_cast<std::size_t>(inputCount));
    outputCount = inputCount + 1;
    return true;
  }
  bool Decompress(const Byte* input, int& inputOffset, int& inputCount, Byte* output, int outputOffset,
                  int& outputCount) override {
    if (inputOffset == 0) {
      if (inputCount < 1 || input[0] != 'Z') throw EQsError("bad stream", seInternalError);
      ++inputOffset;
      --inputCount;
    }
    const int n = std::min(inputCount, outputCount);
    std::memcpy(output + outputOffset, input + inputOffset, static_cast<std::size_t>(n));
    inputOffset += n;
    inputCount -= n;
    outputCount = n;
    return inputCount == 0;
  }
};

class TSink : public TSsh2DataHandler {
 public:
  void PacketReceived(TSsh2Packet& packet) override {
    TSSH2DataReader reader = TSSH2DataReader::CreateFromPacket(packet);
    Last = reader.ReadToEnd();
    ++Count;
  }
  void HandleError(const Exception&) override { ++Errors; }
  void NotifyClosed() override {}
  TBytes Last;
  int Count = 0;
  int Errors = 0;
};

struct TSettings {
  RefPtr<ICryptoTransform> Encryptor, Decryptor;
  RefPtr<IHashTransform> SendMac, ReceiveMac;
  RefPtr<IQsCompression> Compressor;
  bool EncryptThenMac = false;
};

TSettings MakeSettings(std::uint8_t selector) {
  TSettings s;
  const int cipher = selector % 3;
  if (cipher) {
    const TQsSymmetricAlgorithm algorithm = cipher == 1 ? saAES128_ctr : saAES128_cbc;
    const TBytes key(16, 0x42), iv(16, 0x17);
    RefPtr<TSymmetricAlgorithm> enc(CipherFactory::CreateCipher(algorithm, key, iv).release());
    RefPtr<TSymmetricAlgorithm> dec(CipherFactory::CreateCipher(algorithm, key, iv).release());
    s.Encryptor = enc->CreateEncryptor();
    s.Decryptor = dec->CreateDecryptor();
  }
  if (selector & 4) {
    s.SendMac = CipherFactory::CreateHMAC(hmacSHA1, TBytes(20, 0x5a));
    s.ReceiveMac = CipherFactory::CreateHMAC(hmacSHA1, TBytes(20, 0x5a));
  }
  s.EncryptThenMac = (selector & 8) != 0;
  if (selector & 16) s.Compressor = MakeRef<TZCompressor>();
  return s;
}

void Feed(TSink& sink, TDataPacket& buffer, const TBytes& bytes, std::size_t chunk) {
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const int n = static_cast<int>(std::min(chunk, bytes.size() - at));
    buffer.EnsureSpace(n);
    std::memcpy(buffer.Data.data() + buffer.WritePosition, bytes.data() + at, static_cast<std::size_t>(n));
    buffer.WritePosition += n;
    int needed = 0;
    sink.ProcessData(buffer, needed);
    if (needed < 0) std::abort();
    if (sink.Errors) return;
  }
}

// One receive buffer for all runs (a fresh 258 KiB buffer per run would
// dominate the run time); emptied before each use.
TDataPacket& Buffer() {
  static TDataPacket* buffer = new TDataPacket();
  buffer->ReadPosition = buffer->WritePosition = TDataPacket::Spare;
  return *buffer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartKeyModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t selector = data[0];
  const std::size_t chunk = 1 + data[1] % 64;
  const TBytes rest(data + 2, data + size);
  {
    const TSettings s = MakeSettings(selector);
    TSink sink;
    sink.SetCryptography(s.Decryptor, s.ReceiveMac, s.EncryptThenMac);
    sink.SetCompressor(s.Compressor);
    TDataPacket& buffer = Buffer();
    try {
      Feed(sink, buffer, rest, chunk);
    } catch (const Exception&) {
    }
  }
  {
    TBytes copy(4, 0);
    copy.insert(copy.end(), rest.begin(), rest.end());
    const TSettings s = MakeSettings(selector);
    TSsh2Packet packet;
    packet.SetCryptography(nullptr, nullptr, s.EncryptThenMac);
    try {
      packet.Decode(copy, 4, s.Decryptor, s.ReceiveMac, s.Compressor, 0);
    } catch (const Exception&) {
    }
  }
  {
    const TSettings s = MakeSettings(selector);
    TSsh2Packet out;
    out.SetCryptography(s.Encryptor, s.SendMac, s.EncryptThenMac);
    out.SetCompressor(s.Compressor);
    try {
      out.Build(rest, 0, static_cast<int>(rest.size()), 0, nullptr);
    } catch (const Exception&) {
      return 0;
    }
    const TBytes wire(out.GetData().begin() + 4, out.GetData().begin() + out.GetLength());
    TSink sink;
    sink.SetCryptography(s.Decryptor, s.ReceiveMac, s.EncryptThenMac);
    sink.SetCompressor(s.Compressor);
    TDataPacket& buffer = Buffer();
    try {
      Feed(sink, buffer, wire, chunk);
    } catch (const Exception&) {
      std::abort();
    }
    if (sink.Errors || sink.Count != 1 || sink.Last != rest) std::abort();
  }
  return 0;
}
