// The SSL 3.0 protocol service, key derivation, record MAC and handshake
// MAC (see QsSSL3HandshakeLayer.h).
#include "tls/QsSSL3HandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "tls/QsMD5SHA1CSP.h"

namespace {

using QsCryptoBytes::Wipe;
using QsCryptoBytes::TWipeGuard;

// pad_1 / pad_2 length of a MAC hash: 48 for MD5, 40 for SHA-1.
int PadLengthOf(TQsHashAlgorithm hash) {
  // Hashes other than these two are refused, so both MAC constructors fail early on an unsupported
  // algorithm.
  if (hash == haMD5) return 48;
  if (hash == haSHA1) return 40;
  QsUtils::RaiseError(seInvalidHashAlgorithm);
}

// Used in the inner hash pass. It is sized for the longer MD5 pad; SHA-1 takes the first 40 bytes.
const Byte Pad1[48] = {0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                       0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                       0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                       0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36};
// Used in the outer hash pass, with the same length rule as Pad1.
const Byte Pad2[48] = {0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                       0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                       0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                       0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C};

// The two MAC classes are built only with their arguments.
std::unique_ptr<THashAlgorithm> CreateWithoutArguments() { throw Exception(QsConsts::sinvalidinputargs); }

// The SSL 3.0 transcript hash of the service: MD5+SHA-1 in SSL 3.0 mode,
// keyed at every Initialize with the service's master secret as it is then
// (the service keeps one hash object while its master secret changes).
class TServiceTranscriptHash : public THashAlgorithm {
 public:
  // Keeps a reference, so the service must outlive this hash. Protocol is set before the first
  // Initialize, because the master secret is handed over there.
  explicit TServiceTranscriptHash(const THandshakeProtocolService& service) : Service(service) {
    Inner.Protocol = spSsl3;
    TServiceTranscriptHash::Initialize();
  }
  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  void Initialize() override {
    Inner.Initialize();
    Inner.SetMasterSecret(Service.GetMasterSecret());
  }
  int GetHashSize() override { return Inner.GetHashSize(); }

 protected:
  void HashCore(const Byte* data, std::size_t count) override { Inner.Update(data, count); }
  // Closes the inner hash without adding data and returns its combined MD5 and SHA-1 digest.
  TBytes HashFinal() override {
    Inner.TransformFinalBuffer(nullptr, 0);
    return Inner.HashValue;
  }

 private:
  const THandshakeProtocolService& Service;
  TMD5SHA1CryptoServiceProvider Inner;
};

const THashClassInfo TServiceTranscriptHash::ClassInfo = {"TServiceTranscriptHash", &THashAlgorithm::DigestSize,
                                                          &CreateWithoutArguments};

}  // namespace

// ---------------------------------------------------------------- TSsl3DeriveBytes

TSsl3DeriveBytes::TSsl3DeriveBytes(const TBytes& secret, const TBytes& randoms, bool clientFirst) {
  // Two 32-byte randoms back to back; the swap below relies on the split at byte 32.
  if (randoms.size() != 64) QsUtils::RaiseError(seInvalidInputArgs);
  Secret = secret;
  if (clientFirst) {
    Seed = randoms;
  } else {
    // Puts the second random in front. The master secret is derived with the order as given, the
    // key block with this swapped one.
    Seed.assign(randoms.begin() + 32, randoms.end());
    Seed.insert(Seed.end(), randoms.begin(), randoms.begin() + 32);
  }
  MD5 = std::make_unique<THash_MD5>();
  SHA1 = std::make_unique<THash_SHA1>();
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  Wipe(Secret);
  Wipe(Block);
  Wipe(Seed);
  // The last digest in MD5 is itself a block of derived key material, so it is wiped along with
  // Block.
  if (!MD5->HashValue.empty()) QsCryptoBytes::SecureZero(MD5->HashValue.data(), MD5->HashValue.size());
  if (!SHA1->HashValue.empty()) QsCryptoBytes::SecureZero(SHA1->HashValue.data(), SHA1->HashValue.size());
}

// Produces the next 16 bytes as MD5(secret + SHA1(label + secret + seed)). The label alone makes
// the blocks differ, so Counter must advance once per block.
void TSsl3DeriveBytes::NextBlock() {
  if (Counter > MaxBlocks) QsUtils::RaiseError(seSsl3PseudoRandomError);
  // Counter 1 gives "A", 2 gives "BB", 3 gives "CCC": the letter code is 64 + Counter, repeated
  // Counter times.
  const TBytes label(static_cast<std::size_t>(Counter), static_cast<Byte>(64 + Counter));
  SHA1->Update(label.data(), label.size());
  SHA1->Update(Secret.data(), Secret.size());
  SHA1->Update(Seed.data(), Seed.size());
  TBytes inner = SHA1->ComputeHash(nullptr, 0);
  MD5->Update(Secret.data(), Secret.size());
  Wipe(Block);
  // The secret fed by Update above forms the front of this message, and the SHA-1 digest its end.
  Block = MD5->ComputeHash(inner);
  Wipe(inner);
  Position = 0;
  ++Counter;
}

// Reads from one continuous stream, so successive calls go on where the last stopped. GetBytes(20)
// uses block 1 and 4 bytes of block 2; the next call starts at byte 4 of block 2. A count of 0
// derives nothing.
TBytes TSsl3DeriveBytes::GetBytes(int count) {
  if (count < 0) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes out(static_cast<std::size_t>(count));
  std::size_t done = 0;
  try {
    while (done < out.size()) {
      // An empty Block with Position 0 also counts as used up, which is how the first block gets
      // made.
      if (Position == static_cast<int>(Block.size())) NextBlock();
      const std::size_t take = std::min(out.size() - done, Block.size() - static_cast<std::size_t>(Position));
      std::memcpy(out.data() + done, Block.data() + Position, take);
      done += take;
      Position += static_cast<int>(take);
    }
  } catch (...) {
    // NextBlock raises once MaxBlocks is passed; the bytes gathered so far are already key
    // material and must not stay in freed memory.
    Wipe(out);
    throw;
  }
  return out;
}

// ---------------------------------------------------------------- TSsl3RecordMAC

const THashClassInfo TSsl3RecordMAC::ClassInfo = {"TSsl3RecordMAC", &THashAlgorithm::DigestSize,
                                                  &CreateWithoutArguments};

// Computes hash(key + Pad2 + hash(key + Pad1 + data)), with both pads cut to PadLength. An
// unsupported hash or an empty secret is refused before any state is set up for use.
TSsl3RecordMAC::TSsl3RecordMAC(TQsHashAlgorithm hashAlgorithm, const TBytes& secret) {
  PadLength = PadLengthOf(hashAlgorithm);
  if (secret.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  Inner = CipherFactory::CreateHash(hashAlgorithm);
  Key = secret;
}

TSsl3RecordMAC::~TSsl3RecordMAC() {
  if (Inner && !Inner->HashValue.empty()) QsCryptoBytes::SecureZero(Inner->HashValue.data(), Inner->HashValue.size());
}

// Only marks the key prefix as due; HashCore feeds it with the first data of the message.
void TSsl3RecordMAC::Initialize() {
  Inner->Initialize();
  Started = false;
}

int TSsl3RecordMAC::GetHashSize() { return Inner->GetHashSize(); }

void TSsl3RecordMAC::HashCore(const Byte* data, std::size_t count) {
  // The prefix must go in exactly once and ahead of the data, however many pieces the message
  // arrives in.
  if (!Started) {
    Inner->Update(Key.data(), Key.size());
    Inner->Update(Pad1, static_cast<std::size_t>(PadLength));
    Started = true;
  }
  Inner->Update(data, count);
}

TBytes TSsl3RecordMAC::HashFinal() {
  HashCore(nullptr, 0);  // a MAC over no data still starts with secret + pad_1
  Inner->TransformFinalBuffer(nullptr, 0);
  // Copied out because the same Inner object is started again for the outer pass.
  TBytes inner = Inner->HashValue;
  TWipeGuard guard{&inner};
  Inner->Initialize();
  Inner->Update(Key.data(), Key.size());
  Inner->Update(Pad2, static_cast<std::size_t>(PadLength));
  TBytes result = Inner->ComputeHash(inner);
  // The finished MAC would otherwise remain in Inner after the caller has its copy.
  QsCryptoBytes::SecureZero(Inner->HashValue.data(), Inner->HashValue.size());
  // Makes the next HashCore feed key and Pad1 again, since the outer pass has replaced the inner
  // state.
  Started = false;
  return result;
}

// ---------------------------------------------------------------- TSsl3HandshakeMac

const THashClassInfo TSsl3HandshakeMac::ClassInfo = {"TSsl3HandshakeMac", &THashAlgorithm::DigestSize,
                                                     &CreateWithoutArguments};

// Works on the caller's hash object by reference, so runningHash must outlive this MAC. Only the
// pad length comes from hashAlgorithm, so it must name the hash that runningHash really computes.
TSsl3HandshakeMac::TSsl3HandshakeMac(TQsHashAlgorithm hashAlgorithm, THashAlgorithm& runningHash,
                                     const TBytes& masterSecret)
    : Running(runningHash) {
  PadLength = PadLengthOf(hashAlgorithm);
  if (masterSecret.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  Key = masterSecret;
}

TSsl3HandshakeMac::~TSsl3HandshakeMac() = default;

// Restarts the shared running hash itself, so whatever the caller had fed into it is dropped.
void TSsl3HandshakeMac::Initialize() { Running.Initialize(); }

int TSsl3HandshakeMac::GetHashSize() { return Running.GetHashSize(); }

void TSsl3HandshakeMac::HashCore(const Byte* data, std::size_t count) { Running.Update(data, count); }

// Here key and pad follow the messages, unlike the record MAC, because the messages are already in
// the running hash: hash(key + Pad2 + hash(messages + key + Pad1)). Finishing uses up Running,
// which afterwards no longer holds the messages.
TBytes TSsl3HandshakeMac::HashFinal() {
  Running.Update(Key.data(), Key.size());
  // Feeds Pad1 as the last piece and closes the inner pass in one call.
  Running.TransformFinalBuffer(Pad1, static_cast<std::size_t>(PadLength));
  TBytes inner = Running.HashValue;
  TWipeGuard guard{&inner};
  // The inner digest was copied first, as the outer pass reuses the same object.
  Running.Initialize();
  Running.Update(Key.data(), Key.size());
  Running.Update(Pad2, static_cast<std::size_t>(PadLength));
  return Running.ComputeHash(inner);
}

// ---------------------------------------------------------------- TSsl3HandshakeProtocol

TQsSSLProtocol TSsl3HandshakeProtocol::GetProtocol() const { return spSsl3; }

std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHandshakeHash() {
  // The hash refers back to this service for its master secret and must not outlive it.
  return std::make_unique<TServiceTranscriptHash>(*this);
}

void TSsl3HandshakeProtocol::ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed,
                                                 const std::string& label) {
  (void)seed, (void)label;  // SSL 3.0 always derives from the randoms
  TSsl3DeriveBytes derive(preMasterSecret, HandshakeLayer.GetRandoms(), true);
  // 48 bytes are three MD5 blocks, made with the labels "A", "BB" and "CCC".
  TBytes master = derive.GetBytes(48);
  TWipeGuard guard{&master};
  SetMasterSecret(master);
}

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::CreateCipherSuite(const TCipherSuiteInfo& suite,
                                                                        TCipherPart part) {
  (void)part;  // both directions are always built
  // The suite built here always pairs a cipher with a separate MAC, so a suite without a cipher
  // class or with GCM mode is refused.
  if (suite.CipherClass == nullptr || suite.CipherMode == cmGCM) QsUtils::RaiseError(seInvalidInputArgs);
  auto clientCipher = suite.CipherClass->Create();
  auto serverCipher = suite.CipherClass->Create();
  // Stays 0 outside CBC; the IV requests below then return empty arrays and setUp skips SetIV.
  const int ivSize = suite.CipherMode == cmCBC ? clientCipher->GetBlockSize() : 0;
  const int macLength = CipherFactory::GetHashSize(suite.Hash);

  TBytes clientMac, serverMac, clientKey, serverKey, clientIV, serverIV;
  // Declared after the buffers, so it is destroyed before them and can still reach their contents,
  // also when a later step throws.
  TWipeGuard guard{&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV};
  {
    // The order of the calls fixes which bytes become which key, and the peer must cut the same
    // stream alike: MAC secrets, keys, IVs, client before server in each pair. With SHA-1, 16-byte
    // keys and 16-byte IVs that is 40 + 32 + 32 = 104 bytes, so seven MD5 blocks.
    TSsl3DeriveBytes derive(MasterSecret, HandshakeLayer.GetRandoms(), false);
    clientMac = derive.GetBytes(macLength);
    serverMac = derive.GetBytes(macLength);
    clientKey = derive.GetBytes(suite.KeySize);
    serverKey = derive.GetBytes(suite.KeySize);
    clientIV = derive.GetBytes(ivSize);
    serverIV = derive.GetBytes(ivSize);
  }
  auto setUp = [&](TSymmetricAlgorithm& cipher, const TBytes& key, const TBytes& iv) {
    cipher.SetMode(suite.CipherMode);
    cipher.SetKey(key);
    if (!iv.empty()) cipher.SetIV(iv);
  };
  setUp(*clientCipher, clientKey, clientIV);
  setUp(*serverCipher, serverKey, serverIV);

  // The client sends with the client keys and the server with the server keys, so one end's local
  // half matches the other end's remote half.
  const bool client = ConnectionEnd == ceClient;
  auto result = std::make_unique<TCipherSuite>();
  result->LocalCipher = std::move(client ? clientCipher : serverCipher);
  // Takes the opposite choice to the line above, so each cipher pointer is moved exactly once.
  result->RemoteCipher = std::move(client ? serverCipher : clientCipher);
  result->LocalMAC = std::make_unique<TSsl3RecordMAC>(suite.Hash, client ? clientMac : serverMac);
  result->RemoteMAC = std::make_unique<TSsl3RecordMAC>(suite.Hash, client ? serverMac : clientMac);
  return result;
}

// Hashes the transcript afresh in a local object, leaving any running hash untouched, so the value
// can be made for either sender. It covers whatever the transcript holds at the call, so the
// moment of calling matters. The result is 16 bytes of MD5 followed by 20 of SHA-1.
TBytes TSsl3HandshakeProtocol::FinishedValue(bool clientSender) {
  static const Byte client[4] = {'C', 'L', 'N', 'T'};
  static const Byte server[4] = {'S', 'R', 'V', 'R'};
  TMD5SHA1CryptoServiceProvider hash;
  hash.Protocol = spSsl3;
  hash.SetMasterSecret(MasterSecret);
  hash.Update(GetTranscript(), static_cast<std::size_t>(GetTranscriptLength()));
  // The sender mark goes after the messages and makes the two ends' values differ over the same
  // transcript.
  hash.Update(clientSender ? client : server, 4);
  hash.TransformFinalBuffer(nullptr, 0);
  TBytes value = hash.HashValue;
  QsCryptoBytes::SecureZero(hash.HashValue.data(), hash.HashValue.size());
  return value;
}

void TSsl3HandshakeProtocol::WriteFinished(THandshakeMessage& message) {
  // Uses this end's own role, where VerifyFinished uses the opposite one.
  TBytes value = FinishedValue(ConnectionEnd == ceClient);
  TWipeGuard guard{&value};
  message.WriteBytes(value);
}

void TSsl3HandshakeProtocol::VerifyFinished(const TBytes& data, int offset, int count) {
  // Checks the caller's range first: a range outside data is an argument error, not a fault of the
  // peer, so no alert is raised for it.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > data.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  // The comparison below reads 36 bytes whatever count says, so other lengths must be turned away
  // here.
  if (count != 36) HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  // The message came from the other end, so a client expects the server's value and a server the
  // client's.
  TBytes expected = FinishedValue(ConnectionEnd != ceClient);
  // Takes the same time wherever the first difference lies, so timing does not show how much of a
  // forged value was right.
  const bool equal = QsCryptoBytes::ConstantTimeEqual(expected.data(), data.data() + offset, 36);
  // Wiped before the outcome is acted on, so the expected value is gone on the failing path as
  // well.
  Wipe(expected);
  if (!equal) HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}
