// The TLS 1.0-1.2 protocol services and their PRFs (see
// QsTLS1HandshakeLayer.h).
#include "tls/QsTLS1HandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsMD5SHA1CSP.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSignatureKeyKind.h"

namespace {

using QsCryptoBytes::Wipe;
using QsCryptoBytes::TWipeGuard;

// The exact reserve keeps both inserts in one buffer, so a caller that wipes the result leaves no
// partial copy behind in freed memory.
TBytes Concat(const TBytes& a, const TBytes& b) {
  TBytes r;
  r.reserve(a.size() + b.size());
  r.insert(r.end(), a.begin(), a.end());
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The signing families a scheme or key belongs to. Ed25519 keys are EC keys
// of the library but never sign under an ECDSA scheme, nor the reverse.
enum TKeyKind { kkNone, kkRSA, kkECDSA, kkEd25519 };

// The curve name alone separates the two EC families: x25519 gives kkEd25519, any other curve
// kkECDSA. A key that is neither aaRSA nor aaEC gives kkNone, which SchemeKind never returns, so
// such a key matches no scheme.
TKeyKind KeyKindOf(TQsKey& key) {
  if (key.GetAlgorithm() == aaRSA) return kkRSA;
  if (key.GetAlgorithm() == aaEC) return key.GetCurveName() == x25519 ? kkEd25519 : kkECDSA;
  return kkNone;
}

// Indexes SignatureSchemeTable without a check, so scheme must be a real table row; code read from
// the wire has to pass the SSLSignatureSchemeCount test first.
TKeyKind SchemeKind(TQsSSLSignatureScheme scheme) {
  if (SignatureSchemeTable[scheme].Key == aaRSA) return kkRSA;
  return scheme == ssEd25519 ? kkEd25519 : kkECDSA;
}

// The TLS 1.2 transcript hash: SHA-384 for a suite whose PRF hash is
// SHA-384, else SHA-256, chosen again at every Initialize from the session's
// suite. The service keeps one hash object for its whole life, so a
// renegotiation that moves to a suite of the other PRF hash gets the right
// transcript hash without a new object.
class TSuiteTranscriptHash : public THashAlgorithm {
 public:
  // Runs Initialize at once because HashCore, HashFinal and GetHashSize dereference Inner
  // unchecked. The layer is held by reference and must outlive this object.
  explicit TSuiteTranscriptHash(THandshakeLayer& layer) : Layer(layer) { TSuiteTranscriptHash::Initialize(); }
  static const THashClassInfo ClassInfo;
  THashClass ClassType() const override { return &ClassInfo; }
  // A suite change takes effect here and not before; whatever was hashed until then is dropped.
  // Moving from a SHA-256 to a SHA-384 suite replaces Inner, and GetHashSize goes from 32 to 48;
  // with an unchanged hash the same object is reset.
  void Initialize() override {
    const bool sha384 = TCipherSuites::GetInfo(Layer.GetSessionInfo().CipherAlgorithm).Hash == haSHA2_384;
    // The test for a null Inner is needed on the first call: Sha384 starts as false, so a SHA-256
    // suite would otherwise look unchanged and reach Inner->Initialize() with no object.
    if (!Inner || sha384 != Sha384) {
      Sha384 = sha384;
      if (sha384) Inner = std::make_unique<THash_SHA2_384>();
      else Inner = std::make_unique<THash_SHA2_256>();
    } else {
      Inner->Initialize();
    }
  }
  int GetHashSize() override { return Inner->GetHashSize(); }

 protected:
  void HashCore(const Byte* data, std::size_t count) override { Inner->Update(data, count); }
  // HashCore has already fed Inner all the data, so the final block is empty and only closes the
  // digest.
  TBytes HashFinal() override {
    Inner->TransformFinalBuffer(nullptr, 0);
    return Inner->HashValue;
  }

 private:
  THandshakeLayer& Layer;
  std::unique_ptr<THashAlgorithm> Inner;
  bool Sha384 = false;
};

// ClassInfo needs a creator function, but this hash cannot exist without a handshake layer, so
// creation through the class reference raises.
std::unique_ptr<THashAlgorithm> CreateWithoutArguments() { QsUtils::RaiseError(seInvalidInputArgs); }
const THashClassInfo TSuiteTranscriptHash::ClassInfo = {"TSuiteTranscriptHash", &THashAlgorithm::DigestSize,
                                                        &CreateWithoutArguments};

// The 13 schemes this end offers when it sends no list of its own.
constexpr int OfferedSchemeCount = ssEd25519 + 1;
// Depends on the enum order: everything up to ssEd25519 is offered, everything after it is not. A
// scheme inserted before ssEd25519 would be both sent by WriteSignatureAlgorithms and accepted
// here.
bool IsDefaultOffered(TQsSSLSignatureScheme scheme) { return scheme < OfferedSchemeCount; }

}  // namespace

// ---------------------------------------------------------------- TExpansionDeriveBytes

TExpansionDeriveBytes::TExpansionDeriveBytes(THashClass hashClass, const TBytes& secret, const TBytes& seed) {
  if (hashClass == nullptr || seed.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  HMAC = std::make_unique<THMAC>(hashClass, secret);
  HashSize = HMAC->GetHashSize();
  Seed = seed;
  // A starts as A(0), the seed itself, and NextBlock turns it into A(1) and fills the first block,
  // so GetBytes finds output ready at Position 0.
  A = Seed;
  NextBlock();
}

TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  Wipe(Seed);
  Wipe(Block);
  Wipe(A);
  // The HMAC's own result buffer has carried A(i) and output blocks, so it is cleared along with
  // the members.
  if (HMAC && !HMAC->HashValue.empty()) QsCryptoBytes::SecureZero(HMAC->HashValue.data(), HMAC->HashValue.size());
}

// Steps the stream by one block. A has to be advanced before the block is computed from it, and is
// kept afterwards because the next A is derived from it.
void TExpansionDeriveBytes::NextBlock() {
  // A(i) = HMAC(A(i-1)); block = HMAC(A(i) + seed).
  TBytes next = HMAC->ComputeHash(A);
  // The move below releases A's old buffer, so its content is wiped first.
  Wipe(A);
  A = std::move(next);
  // Two updates feed A(i) and the seed as one message, without a joined temporary that would need
  // wiping too.
  HMAC->Update(A.data(), A.size());
  HMAC->Update(Seed.data(), Seed.size());
  HMAC->TransformFinalBuffer(nullptr, 0);
  Wipe(Block);
  Block = HMAC->HashValue;
  // Block now has its own copy, so the one inside the HMAC is cleared at once instead of lingering
  // until the next block.
  QsCryptoBytes::SecureZero(HMAC->HashValue.data(), HMAC->HashValue.size());
  // Readies the HMAC for a new message under the same key, as the next round begins with a fresh
  // A.
  HMAC->Initialize();
  Position = 0;
}

// Copies from the current block and refills as needed. With SHA-256 a first request for 48 bytes
// takes all 32 of block 1, then 16 of block 2 and leaves Position at 16, where the next call
// continues.
TBytes TExpansionDeriveBytes::GetBytes(int count) {
  if (count < 0) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes out(static_cast<std::size_t>(count));
  std::size_t done = 0;
  while (done < out.size()) {
    // The refill waits until more bytes are wanted: a request ending exactly on a block boundary
    // leaves Position equal to the block size, and a count of 0 never enters the loop.
    if (Position == static_cast<int>(Block.size())) NextBlock();
    const std::size_t take = std::min(out.size() - done, Block.size() - static_cast<std::size_t>(Position));
    std::memcpy(out.data() + done, Block.data() + Position, take);
    done += take;
    Position += static_cast<int>(take);
  }
  return out;
}

// ---------------------------------------------------------------- PRFs

TPseudoRandomDeriveBytes::~TPseudoRandomDeriveBytes() = default;

void TPseudoRandomDeriveBytes::CheckLabel(const std::string& label) {
  if (label.empty()) QsUtils::RaiseError(seInvalidInputArgs);
}

// Rounding up makes the halves overlap for an odd length. A 48-byte secret splits into bytes 0-23
// and 24-47; a 5-byte one gives half = 3, so bytes 0-2 and 2-4 with byte 2 in both. An empty
// secret gives two empty halves.
void TPseudoRandomDeriveBytes1::Init(const TBytes& secret, const TBytes& label, const TBytes& seed) {
  TBytes labelSeed = Concat(label, seed);
  const std::size_t half = (secret.size() + 1) / 2;
  TBytes first(secret.begin(), secret.begin() + static_cast<std::ptrdiff_t>(half));
  TBytes second(secret.end() - static_cast<std::ptrdiff_t>(half), secret.end());
  TWipeGuard guard{&labelSeed, &first, &second};
  MD5 = std::make_unique<TExpansionDeriveBytes>(&THash_MD5::ClassInfo, first, labelSeed);
  SHA1 = std::make_unique<TExpansionDeriveBytes>(&THash_SHA1::ClassInfo, second, labelSeed);
}

// Both streams are advanced by the same count, which keeps them aligned although their blocks
// differ in size: 20 bytes use one full MD5 block and 4 bytes of the next, but exactly one SHA-1
// block.
TBytes TPseudoRandomDeriveBytes1::GetBytes(int count) {
  if (count < 0) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes out = MD5->GetBytes(count);
  TBytes other = SHA1->GetBytes(count);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= other[i];
  // Anyone holding the result and this half could recover the MD5 half by XOR, so it is wiped
  // before release.
  Wipe(other);
  return out;
}

void TPseudoRandomDeriveBytes12::Init(const TBytes& secret, const TBytes& label, const TBytes& seed) {
  TBytes labelSeed = Concat(label, seed);
  TWipeGuard guard{&labelSeed};
  // A suite row whose hash is, for example, SHA-1 for its record MAC still gets the SHA-256 PRF.
  // TSuiteTranscriptHash applies the same rule, so PRF and transcript hash agree.
  const THashClass hash = Hash == haSHA2_384 ? &THash_SHA2_384::ClassInfo : &THash_SHA2_256::ClassInfo;
  Stream = std::make_unique<TExpansionDeriveBytes>(hash, secret, labelSeed);
}

TBytes TPseudoRandomDeriveBytes12::GetBytes(int count) { return Stream->GetBytes(count); }

// ---------------------------------------------------------------- TTlsCustomHandshakeProtocol

TQsHashAlgorithm TTlsCustomHandshakeProtocol::SuiteHash() const {
  return TCipherSuites::GetInfo(GetCipherAlgorithm()).Hash;
}

TBytes TTlsCustomHandshakeProtocol::Prf(const TBytes& secret, const std::string& label, const TBytes& seed,
                                        int count) const {
  // Builds a new stream for each call, so the result starts at the stream's first byte. Code that
  // needs consecutive pieces, such as CreateCipherSuite, must hold one stream itself.
  return GetPseudoRandomClass()(secret, label, seed, SuiteHash())->GetBytes(count);
}

void TTlsCustomHandshakeProtocol::ComputeMasterSecret(const TBytes& preMasterSecret, const TBytes& seed,
                                                      const std::string& label) {
  TBytes master = Prf(preMasterSecret, label, seed, 48);
  TWipeGuard guard{&master};
  SetMasterSecret(master);
}

// Cuts the key block in the order TLS fixes: client MAC, server MAC, client key, server key,
// client IV, server IV. With a 20-byte MAC, 16-byte key and 16-byte IV that is 104 bytes, the
// client key starting at byte 40. Reordering the reads would give keys the peer does not have.
std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateCipherSuite(const TCipherSuiteInfo& suite,
                                                                             TCipherPart part) {
  (void)part;  // both directions are always built
  if (suite.CipherClass == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  const bool aead = suite.CipherMode == cmGCM;
  // A length of 0 makes the two MAC reads return nothing without moving the stream, so for GCM the
  // client key starts at byte 0 of the key block.
  const int macLength = aead ? 0 : CipherFactory::GetHashSize(suite.Hash);
  const TBytes& randoms = HandshakeLayer.GetRandoms();
  // The client random is bytes 0-31 and the server random bytes 32-63; the iterator arithmetic
  // below relies on exactly this size.
  if (randoms.size() != 64) QsUtils::RaiseError(seInvalidInputArgs);
  // Seed: server random, then client random.
  TBytes seed(randoms.begin() + 32, randoms.end());
  seed.insert(seed.end(), randoms.begin(), randoms.begin() + 32);

  TBytes clientMac, serverMac, clientKey, serverKey, clientIV, serverIV;
  // Declared before the pieces are filled, so they are wiped even when a later step throws.
  TWipeGuard guard{&seed, &clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV};
  {
    // One stream serves all six reads, each continuing where the last stopped. The enclosing block
    // destroys it, and with it the expansion state, before the ciphers are built.
    auto prf = GetPseudoRandomClass()(MasterSecret, "key expansion", seed, suite.Hash);
    clientMac = prf->GetBytes(macLength);
    serverMac = prf->GetBytes(macLength);
    clientKey = prf->GetBytes(suite.KeySize);
    serverKey = prf->GetBytes(suite.KeySize);
    clientIV = prf->GetBytes(suite.IVSize);
    serverIV = prf->GetBytes(suite.IVSize);
  }

  auto makeCipher = [&](const TBytes& key, const TBytes& iv) {
    std::unique_ptr<TSymmetricAlgorithm> cipher = suite.CipherClass->Create();
    cipher->SetMode(suite.CipherMode);
    cipher->SetKey(key);
    // A GCM cipher gets no IV here; its fixed part goes into LocalIV and RemoteIV of the result
    // instead.
    if (!aead && !iv.empty()) cipher->SetIV(iv);
    return cipher;
  };
  // The two ends mirror each other: a client's LocalCipher and a server's RemoteCipher both use
  // clientKey. Cipher, IV and MAC must all follow the same choice.
  const bool client = ConnectionEnd == ceClient;
  auto result = std::make_unique<TCipherSuite>();
  result->LocalCipher = makeCipher(client ? clientKey : serverKey, client ? clientIV : serverIV);
  result->RemoteCipher = makeCipher(client ? serverKey : clientKey, client ? serverIV : clientIV);
  if (aead) {
    result->LocalIV = client ? clientIV : serverIV;
    result->RemoteIV = client ? serverIV : clientIV;
  } else {
    const THashClass hash = CipherFactory::GetHashClass(suite.Hash);
    result->LocalMAC = std::make_unique<THMAC>(hash, client ? clientMac : serverMac);
    result->RemoteMAC = std::make_unique<THMAC>(hash, client ? serverMac : clientMac);
  }
  return result;
}

void TTlsCustomHandshakeProtocol::WriteFinished(THandshakeMessage& message) {
  const char* label = ConnectionEnd == ceClient ? "client finished" : "server finished";
  // The hash covers the transcript as it stands at this call, so the order of hashing and writing
  // messages decides the value.
  TBytes verify = Prf(MasterSecret, label, GetTranscriptHash(), 12);
  TWipeGuard guard{&verify};
  message.WriteBytes(verify);
}

void TTlsCustomHandshakeProtocol::VerifyFinished(const TBytes& data, int offset, int count) {
  // Widening before the addition avoids signed overflow, as with offset 2147483647 and count 1. A
  // bad range is the caller's error and raises directly; a wrong length from the peer goes out as
  // an alert below.
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > data.size())
    QsUtils::RaiseError(seInvalidInputArgs);
  if (count != 12) HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  // The labels are swapped compared with WriteFinished because this is the peer's value; an end's
  // own Finished sent back to it would not match.
  const char* label = ConnectionEnd == ceClient ? "server finished" : "client finished";
  TBytes expected = Prf(MasterSecret, label, GetTranscriptHash(), 12);
  // The result is stored so that expected can be wiped before RaiseAlert leaves the method.
  const bool equal = QsCryptoBytes::ConstantTimeEqual(expected.data(), data.data() + offset, 12);
  Wipe(expected);
  if (!equal) HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TTlsCustomHandshakeProtocol::CreateHandshakeHash() {
  auto hash = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  // Also right for TLS 1.1, which hashes the transcript the same way as TLS 1.0.
  hash->Protocol = spTls1;
  return hash;
}

TQsSSLProtocol TTls10HandshakeProtocol::GetProtocol() const { return spTls1; }
TQsSSLProtocol TTls11HandshakeProtocol::GetProtocol() const { return spTls11; }
TQsSSLProtocol TTls12HandshakeProtocol::GetProtocol() const { return spTls12; }

TPseudoRandomDeriveBytes::TCreate TTls10HandshakeProtocol::GetPseudoRandomClass() const {
  return &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes1>;
}
TPseudoRandomDeriveBytes::TCreate TTls11HandshakeProtocol::GetPseudoRandomClass() const {
  return &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes1>;
}
TPseudoRandomDeriveBytes::TCreate TTls12HandshakeProtocol::GetPseudoRandomClass() const {
  return &TPseudoRandomDeriveBytes::Create<TPseudoRandomDeriveBytes12>;
}

// ---------------------------------------------------------------- TLS 1.2 signatures

std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHandshakeHash() {
  return std::make_unique<TSuiteTranscriptHash>(HandshakeLayer);
}

void TTls12HandshakeProtocol::WriteSignatureAlgorithms(THandshakeMessage& message) {
  // The length counts bytes, 2 for each scheme: 13 schemes give 26. The loop then sends them in
  // enum order, so that order is also the order of preference.
  message.WriteUInt16(static_cast<std::uint16_t>(2 * OfferedSchemeCount));
  for (int s = 0; s < OfferedSchemeCount; ++s)
    message.WriteUInt16(TCipherSuites::SignatureSchemeToCode(static_cast<TQsSSLSignatureScheme>(s)));
}

void TTls12HandshakeProtocol::ReadSignatureAlgorithms(THandshakeMessage& message) {
  const int length = message.ReadUInt16();
  // Returns before the clear below, which is how an empty list leaves the previous schemes in
  // place.
  if (length == 0) return;
  const TBytes codes = message.ReadBytes(length);
  PeerSignatureSchemes.clear();
  // The bound keeps the second byte of a pair in range: length 4 reads pairs at 0 and 2.
  for (int i = 0; i + 1 < length; i += 2) {
    const int scheme = TCipherSuites::CodeToSignatureScheme(
        static_cast<std::uint16_t>(codes[static_cast<std::size_t>(i)] << 8 | codes[static_cast<std::size_t>(i) + 1]));
    // Unknown codes are skipped, so a list made up of them leaves PeerSignatureSchemes empty and
    // SignCertificateVerify then raises its alert.
    if (scheme < SSLSignatureSchemeCount) PeerSignatureSchemes.push_back(static_cast<TQsSSLSignatureScheme>(scheme));
  }
}

void TTls12HandshakeProtocol::SignCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  const TKeyKind kind = KeyKindOf(certificate->GetKey());
  int chosen = -1;
  // RSA schemes of the key's kind (RFC 8446 4.2.3): rsa_pss_pss for an
  // id-RSASSA-PSS key, the others for an rsaEncryption key, whatever
  // algorithm signed the certificate.
  for (TQsSSLSignatureScheme s : PeerSignatureSchemes) {
    if (SchemeKind(s) == kind && QsSignatureKeyKind::RsaSchemeFitsCertificate(s, *certificate)) {
      chosen = s;
      break;
    }
  }
  // Covers an empty list as well. The alert has to raise before the cast below, since -1 is not a
  // scheme.
  if (chosen < 0 || kind == kkNone)
    HandshakeLayer.RaiseAlert(adUnsupportedCertificate, seCertificateNotCorrespondToCertificateRequest);
  const auto scheme = static_cast<TQsSSLSignatureScheme>(chosen);
  // The raw transcript is signed rather than its hash, because the scheme brings its own hash,
  // which may differ from the suite's.
  const TBytes transcript(GetTranscript(), GetTranscript() + GetTranscriptLength());
  const TBytes signature = QsSignatureKeyKind::SignWithScheme(*certificate, scheme, transcript);
  message.WriteUInt16(TCipherSuites::SignatureSchemeToCode(scheme));
  message.WriteVector16(signature);
}

void TTls12HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) QsUtils::RaiseError(sePeerCertificateNotReceived);
  const int code = TCipherSuites::CodeToSignatureScheme(message.ReadUInt16());
  // Must come before the cast and SchemeKind, which would index the table with this value.
  if (code >= SSLSignatureSchemeCount) HandshakeLayer.RaiseAlert(adDecryptError, seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<TQsSSLSignatureScheme>(code);
  // The first test rejects a scheme of another family, such as ECDSA with an RSA key; the second
  // separates the RSA schemes by the kind of RSA key.
  if (SchemeKind(scheme) != KeyKindOf(certificate->GetKey()) ||
      !QsSignatureKeyKind::RsaSchemeFitsCertificate(scheme, *certificate))
    HandshakeLayer.RaiseAlert(adDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // A scheme the CertificateRequest did not list (RFC 5246 7.4.8).
  if (!IsDefaultOffered(scheme))
    HandshakeLayer.RaiseAlert(adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  const int length = message.ReadUInt16();
  if (length == 0) HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  const TBytes signature = message.ReadBytes(length);
  // Nothing may follow the signature.
  if (message.Remaining() != 0) HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  // The client signed the messages before this one, so the transcript must not yet include
  // CertificateVerify when this runs.
  const TBytes transcript(GetTranscript(), GetTranscript() + GetTranscriptLength());
  if (!QsSignatureKeyKind::VerifyWithScheme(*certificate, scheme, transcript, signature))
    HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}

void TTls12HandshakeProtocol::SignKeyExchange(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) QsUtils::RaiseError(seServerCertificateNotSpecified);
  const TKeyKind kind = KeyKindOf(certificate->GetKey());
  TQsSSLSignatureScheme scheme = ssRSA_PKCS1_SHA256;  // set below or RaiseAlert raises
  // Picks a starting scheme by key kind and turns away keys that cannot sign. With a client list
  // the loop below replaces it; without one it survives just for RSA-PSS and Ed25519 keys.
  switch (kind) {
    case kkRSA:
      // An id-RSASSA-PSS key cannot sign PKCS#1 v1.5.
      scheme = certificate->GetKeyIsRSAPSS() ? QsSignatureKeyKind::DefaultRsaPssScheme(*certificate)
                                             : ssRSA_PKCS1_SHA256;
      break;
    case kkECDSA:
      scheme = ssECDSA_SECP256r1_SHA256;
      break;
    case kkEd25519:
      scheme = ssEd25519;
      break;
    default:
      HandshakeLayer.RaiseAlert(adUnsupportedCertificate, seCannotSignData);
  }
  const TTLSHelloExtensions* hello = HandshakeLayer.GetOptions().ClientHelloExtensions;
  if (const auto* offered = QsSignatureKeyKind::OfferedSignatureAlgorithms(hello)) {
    // Only a scheme the client offered (RFC 5246 7.4.1.4.1): the first
    // that fits the key, SHA-1 only when nothing better was offered.
    bool found = false;
    // The first pass skips SHA-1 schemes, the second takes only those. For an rsaEncryption key
    // and the offer ssRSA_PKCS1_SHA1, ssRSA_PKCS1_SHA256, the first pass picks the second entry.
    // Once found is set, the inner loop does not run again.
    for (const bool sha1 : {false, true}) {
      for (int i = 0; i < offered->GetCount() && !found; ++i) {
        const TQsSSLSignatureScheme s = offered->GetScheme(i);
        if (SchemeKind(s) == kind && (SignatureSchemeTable[s].Hash == haSHA1) == sha1 &&
            QsSignatureKeyKind::RsaSchemeFitsCertificate(s, *certificate)) {
          scheme = s;
          found = true;
        }
      }
    }
    if (!found) HandshakeLayer.RaiseAlert(adHandshakeFailure, seCannotSignData);
  } else if (kind == kkRSA && !certificate->GetKeyIsRSAPSS()) {
    // No signature_algorithms: SHA-1 with the key's algorithm (RFC 5246
    // 7.4.1.4.1). Keys that only sign otherwise keep their own scheme.
    scheme = ssRSA_PKCS1_SHA1;
  } else if (kind == kkECDSA) {
    scheme = ssECDSA_SHA1;
  }
  // Randoms, then the parameters written so far.
  TBytes data = HandshakeLayer.GetRandoms();
  // The parameters must be complete and nothing after them written yet. The scheme code and
  // signature are appended later and so stay outside the signed bytes.
  data.insert(data.end(), message.GetData().begin() + message.GetBodyStart(),
              message.GetData().begin() + message.GetEndPosition());
  const TBytes signature = QsSignatureKeyKind::SignWithScheme(*certificate, scheme, data);
  message.WriteUInt16(TCipherSuites::SignatureSchemeToCode(scheme));
  message.WriteVector16(signature);
}

void TTls12HandshakeProtocol::VerifyKeyExchange(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) QsUtils::RaiseError(seServerCertificateNotReceived);
  // Randoms, then the parameters read so far.
  TBytes data = HandshakeLayer.GetRandoms();
  // Has to happen before the scheme is read, since each read moves GetReadPosition and the
  // scheme's bytes would end up in the signed data. The caller must have read the parameters
  // exactly to their end.
  data.insert(data.end(), message.GetData().begin() + message.GetBodyStart(),
              message.GetData().begin() + message.GetReadPosition());
  const int code = TCipherSuites::CodeToSignatureScheme(message.ReadUInt16());
  if (code >= SSLSignatureSchemeCount) HandshakeLayer.RaiseAlert(adDecryptError, seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<TQsSSLSignatureScheme>(code);
  if (SchemeKind(scheme) != KeyKindOf(certificate->GetKey()) ||
      !QsSignatureKeyKind::RsaSchemeFitsCertificate(scheme, *certificate))
    HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
  // The server must sign with a scheme this client offered.
  const TTLSHelloExtensions* hello = HandshakeLayer.GetOptions().ClientHelloExtensions;
  const auto* offered = QsSignatureKeyKind::OfferedSignatureAlgorithms(hello);
  // With a sent extension its list alone decides, so a SHA-1 scheme passes if it was listed;
  // without one the 13 defaults apply, which leave SHA-1 out.
  if (offered != nullptr ? !offered->Contains(scheme) : !IsDefaultOffered(scheme))
    HandshakeLayer.RaiseAlert(adIllegalParameter, seInvalidSignatureSchemeAlgorithm);
  const TBytes signature = message.ReadBytes(message.ReadUInt16());
  if (!QsSignatureKeyKind::VerifyWithScheme(*certificate, scheme, data, signature))
    HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}
