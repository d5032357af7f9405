// THandshakeProtocolService: transcript, master secret, the TLS 1.0-1.2
// message bodies and signatures, and session tickets.
#include "tls/QsLayersProtocol.h"

#include <algorithm>
#include <cstring>
#include <memory>


#include "base/QsUtils.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsHash.h"
#include "crypto/QsRNG.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/Exceptions.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"
#include "tls/QsMD5SHA1CSP.h"

namespace {

using QsCryptoBytes::Wipe;

// Layout of a sealed ticket (192 bytes; 32..159 encrypted, 160..191 the
// HMAC-SHA-256 of 0..159).
constexpr int TicketSize = 192;
constexpr int TicketNameSize = 16;
constexpr int TicketIVOffset = 16;
constexpr int TicketClearOffset = 32;
// Eight 16-byte AES blocks. TicketCipher adds no padding, so this size has to stay a multiple of
// 16.
constexpr int TicketClearSize = 128;
constexpr int TicketMacOffset = 160;
constexpr int TicketMacSize = 32;
// Offsets count from the start of the ticket, not of its encrypted part. Bytes 32..47, ahead of
// this field, hold the creation time (32), the age mask (36) and the nonce (40). The fields leave
// no gap: 52 + 1 + 32 = 85 and 85 + 1 + 48 = 134. SealSessionTicket and ReadSealedTicket both
// depend on these positions, so a moved field must move in both.
constexpr int TicketProtocolOffset = 48;
constexpr int TicketSuiteOffset = 49;
constexpr int TicketCompressionOffset = 51;
constexpr int TicketSessionIDOffset = 52;  // length byte, then 32 bytes
constexpr int TicketSecretOffset = 85;     // length byte, then 48 bytes
constexpr int TicketRandomOffset = 134;
// One day. GetTicketKeys compares with "greater than", so the first ticket sealed more than 86400
// seconds after the last rotation draws a new key.
constexpr std::uint32_t TicketKeyRotationSeconds = 86400;
constexpr int TicketMasterKeySize = 32;

// The process-wide ticket keys. The holder exists between module start and
// stop; the keys are made on first use. Each "key" is a 32-byte master
// from the operating system's generator; the AES and HMAC keys of a ticket
// are derived from it (DeriveTicketKeys), never used directly.
struct TTicketKeyStore {
  TCriticalSection Lock;
  // Invariant (under Lock): CurrentName.empty() == CurrentKey.empty();
  // PreviousName.empty() == PreviousKey.empty().
  TBytes CurrentName, CurrentKey, PreviousName, PreviousKey;
  // Unix seconds of the last Rotate. The 0 before the first one is never trusted as a time, since
  // GetTicketKeys tests for an empty CurrentKey first.
  std::uint32_t CreationTime = 0;

  // The names are left alone: they travel unencrypted at the front of the tickets.
  ~TTicketKeyStore() {
    Wipe(CurrentKey);
    Wipe(PreviousKey);
  }
  // Current pair becomes the previous one; a new pair is drawn (under Lock).
  void Rotate(std::uint32_t now) {
    // Wiped before the move below replaces it, as the move would release the old buffer with the
    // key still in it. From here on, tickets sealed under that key can no longer be opened.
    Wipe(PreviousKey);
    PreviousName = std::move(CurrentName);
    PreviousKey = std::move(CurrentKey);
    CurrentName.assign(TicketNameSize, 0);
    CurrentKey.assign(TicketMasterKeySize, 0);
    QsRNG::OSRandomBytes(CurrentName.data(), CurrentName.size());
    QsRNG::OSRandomBytes(CurrentKey.data(), CurrentKey.size());
    CreationTime = now;
  }
};

// Made by the module's start-up, freed by its finalisation, written by
// nothing else (before any caller runs and after the last one finished).
std::unique_ptr<TTicketKeyStore> TicketKeys;

// Outside start-up and shut-down: EQsError seInternalError.
TTicketKeyStore& GetTicketKeyStore() {
  // TicketKeys is null before Initialize and after Finalize. Applications that supply the ticket
  // hooks never get here from sealing or opening.
  if (!TicketKeys) throw EQsError(seInternalError);
  return *TicketKeys;
}

// The AES-128 key and the HMAC-SHA-256 key of a ticket from its ticket key
// (any length, at least one byte): HMAC-SHA-256(key, label), the AES key
// being the first 16 bytes of its output. Separate labels keep the two
// keys independent.
void DeriveTicketKeys(const TBytes& key, TBytes& aesKey, TBytes& macKey) {
  // The labels are part of the ticket format: processes that share ticket keys through the hooks
  // can open one another's tickets only while their labels agree. The "sizeof - 1" below leaves
  // out the terminating zero.
  static const char AesLabel[] = "brelix session ticket aes-128-cbc";
  static const char MacLabel[] = "brelix session ticket hmac-sha-256";
  THMAC aes(&THash_SHA2_256::ClassInfo, key);
  aesKey = aes.ComputeHash(AesLabel, sizeof(AesLabel) - 1);
  // The HMAC output is 32 bytes. Its second half is cleared first because resize shortens the
  // vector without erasing what lies beyond the new end.
  QsCryptoBytes::SecureZero(aesKey.data() + 16, aesKey.size() - 16);
  aesKey.resize(16);
  THMAC mac(&THash_SHA2_256::ClassInfo, key);
  macKey = mac.ComputeHash(MacLabel, sizeof(MacLabel) - 1);
}

// Covers bytes 0..159: key name, IV and ciphertext. It therefore has to run after encryption when
// sealing and before decryption when opening. At least 160 bytes must be readable at data.
TBytes TicketMac(const TBytes& macKey, const Byte* data) {
  THMAC mac(&THash_SHA2_256::ClassInfo, macKey);
  return mac.ComputeHash(data, static_cast<std::size_t>(TicketMacOffset));
}

// AES-128-CBC without padding over the 128 bytes at data, in place.
void TicketCipher(bool encrypt, const TBytes& aesKey, const Byte* iv, Byte* data) {
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(aesKey);
  aes.SetIV(TBytes(iv, iv + 16));
  if (encrypt)
    aes.Encrypt(data, data, static_cast<std::size_t>(TicketClearSize));
  else
    aes.Decrypt(data, data, static_cast<std::size_t>(TicketClearSize));
}

// Keeps the low 32 bits, enough for Unix times until 2106.
std::uint32_t ToUnixSeconds(std::int64_t t) { return static_cast<std::uint32_t>(t); }

// The digest a certificate's key signs in SSL 3.0 - TLS 1.1: the whole
// MD5+SHA-1 digest for RSA; the SHA-1 half for DSA and ECDSA keys
// (RFC 2246 7.4.3, RFC 4492 5.4).
TBytes DigestForKey(TQsCertificate& certificate, const TBytes& md5sha1) {
  // The digest is 36 bytes, MD5 in 0..15 and SHA-1 in 16..35, so a key that is not RSA gets the
  // last 20.
  if (certificate.GetKey().GetAlgorithm() == aaRSA) return md5sha1;
  return TBytes(md5sha1.begin() + 16, md5sha1.end());
}

// VerifyDigest must pass the same hash name and padding as this call, or signatures made here
// would not verify there.
TBytes SignDigest(TQsCertificate& certificate, const TBytes& md5sha1) {
  return certificate.SignHash(DigestForKey(certificate, md5sha1), haNone, TQsPaddingMode::pmPKCS1);
}

bool VerifyDigest(TQsCertificate& certificate, const TBytes& md5sha1, const TBytes& signature) {
  // The key lookup in DigestForKey is inside the try as well, so a certificate whose key cannot be
  // read also counts as a failed check. The callers turn false into a decrypt_error alert.
  try {
    return certificate.VerifyHashSign(DigestForKey(certificate, md5sha1), signature, haNone,
                                      TQsPaddingMode::pmPKCS1);
  } catch (const Exception&) {
    return false;  // a malformed signature is a bad signature
  }
}

}  // namespace

namespace QsLayersProtocol {

namespace {
// A failure to make the holder leaves the module's start-up, which reports
// it; a second start keeps the holder and its keys.
void Initialize() {
  if (!TicketKeys) TicketKeys = std::make_unique<TTicketKeyStore>();
}

// Destroying the holder wipes its keys. A later start draws new ones, so tickets sealed with the
// old ones no longer open.
void Finalize() { TicketKeys.reset(); }
}  // namespace

TModuleEntry ModuleEntry() { return {"QsLayersProtocol", &Initialize, &Finalize}; }

// Tickets sealed under the key in use until now still open through the previous pair. A second
// call drops that pair too, so two calls in a row end every ticket sealed before them with the
// built-in keys. Before the first ticket it moves an empty pair into the previous slot, which
// keeps the invariant.
void RotateTicketKeys() {
  TTicketKeyStore& store = GetTicketKeyStore();
  TLock guard(store.Lock);
  store.Rotate(ToUnixSeconds(QsUtils::GetLocalUnixTime()));
}

}  // namespace QsLayersProtocol

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer& handshakeLayer,
                                                     TQsSSLConnectionEnd connectionEnd)
    : HandshakeLayer(handshakeLayer), ConnectionEnd(connectionEnd) {}

// Used when SelectProtocol changes the version in mid-handshake: the messages already recorded
// must count under the new version too, so transcript and master secret are taken over.
// HandshakeHash is not, so this service creates its own on first use.
THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService& previous,
                                                     TQsSSLConnectionEnd connectionEnd)
    : HandshakeLayer(previous.HandshakeLayer), ConnectionEnd(connectionEnd) {
  Transcript = std::move(previous.Transcript);
  TranscriptLength = previous.TranscriptLength;
  MasterSecret = std::move(previous.MasterSecret);
  // A moved-from vector has unspecified contents. Clearing it makes the old service agree with its
  // zero length until SetProtocolService destroys it.
  previous.Transcript.clear();
  previous.TranscriptLength = 0;
  previous.MasterSecret.clear();
  previous.HashedLength = -1;
}

THandshakeProtocolService::~THandshakeProtocolService() {
  Wipe(Transcript);
  Wipe(MasterSecret);
  Wipe(TranscriptHash);
}

// Drops the master secret along with the transcript, so anything that still needs it, such as
// WriteNewSessionTicket or SignCertificateVerify, has to run first.
void THandshakeProtocolService::ClearTranscript() {
  Wipe(Transcript);
  TranscriptLength = 0;
  // No transcript length is negative, so the next GetTranscriptHash computes afresh, even for an
  // empty transcript.
  HashedLength = -1;
  Wipe(TranscriptHash);
  Wipe(MasterSecret);
}

void THandshakeProtocolService::SetMasterSecret(const TBytes& secret) {
  // Wiped first because the assignment may reallocate and release the old bytes unerased. The
  // argument must therefore not be MasterSecret itself.
  Wipe(MasterSecret);
  MasterSecret = secret;
}

void THandshakeProtocolService::AddMessageToTranscript(const THandshakeMessage& message) {
  // The header sits right before the body, at 0 for a written message and at
  // the message's offset in the shared buffer for a received one.
  const int start = message.GetBodyStart() - THandshakeMessage::HeaderSize;
  // The count takes in the handshake header as well as the body. With a 4-byte header, a body at
  // 104 that ends at 150 gives start 100 and 50 bytes.
  AppendTranscript(message.GetData().data() + start, message.GetEndPosition() - start);
}

// Transcript.size() is the capacity and TranscriptLength the number of bytes in use, so code that
// hashes the transcript must pass TranscriptLength. Bytes beyond it are just zero filling.
void THandshakeProtocolService::AppendTranscript(const Byte* data, int count) {
  if (count <= 0) return;
  const std::size_t need = static_cast<std::size_t>(TranscriptLength) + static_cast<std::size_t>(count);
  if (need > Transcript.size()) {
    // Grow by half (16 KB at first); the old buffer is wiped before release.
    std::size_t capacity = Transcript.empty() ? 16384 : Transcript.size() + Transcript.size() / 2;
    // Growing by half may not be enough for one large message. With 16384 bytes full and 20000 to
    // add, half more gives 24576, but 36384 are needed.
    capacity = std::max(capacity, need);
    TBytes grown(capacity, 0);
    if (TranscriptLength > 0) std::memcpy(grown.data(), Transcript.data(), static_cast<std::size_t>(TranscriptLength));
    Wipe(Transcript);
    Transcript = std::move(grown);
  }
  std::memcpy(Transcript.data() + TranscriptLength, data, static_cast<std::size_t>(count));
  // The new length no longer equals HashedLength, which is what makes the cached hash stale.
  TranscriptLength += count;
}

const TBytes& THandshakeProtocolService::GetTranscriptHash() {
  // Created once and then kept, so the first call must come after everything CreateHandshakeHash
  // depends on has been settled.
  if (!HandshakeHash) HandshakeHash = CreateHandshakeHash();
  // Comparing lengths is enough because appending changes the length and clearing sets
  // HashedLength to -1. Code that rewrote transcript bytes in place would have to reset
  // HashedLength itself. The reference returned is to the cache, which a later call may overwrite;
  // MakeMasterSecret takes a copy.
  if (HashedLength != TranscriptLength) {
    HandshakeHash->Initialize();
    TranscriptHash = HandshakeHash->ComputeHash(Transcript.data(), static_cast<std::size_t>(TranscriptLength));
    HashedLength = TranscriptLength;
  }
  return TranscriptHash;
}

TQsSSLCipherAlgorithm THandshakeProtocolService::GetCipherAlgorithm() const {
  return HandshakeLayer.GetSessionInfo().CipherAlgorithm;
}

std::uint32_t THandshakeProtocolService::UnixNow() const { return ToUnixSeconds(QsUtils::GetLocalUnixTime()); }

// Does not return. Callers rely on that: they go on to use values that are set only if the read
// succeeded.
void THandshakeProtocolService::ReadFailed(TQsErrorCode code) {
  HandshakeLayer.RaiseAlert(adDecodeError, code);
  throw EQsAlertError(code);  // not reached: RaiseAlert raises
}

// ---- Master secret

void THandshakeProtocolService::MakeMasterSecret(const TBytes& preMasterSecret) {
  // The extended form replaces the randoms with a hash of the messages so far, which by RFC 7627
  // runs through ClientKeyExchange. That message must already be in the transcript, and
  // ProcessHandshakeRecord adds a received one only after ProcessMessage returns.
  if (HandshakeLayer.IsExtendedMasterSecretUsed()) {
    const TBytes sessionHash = GetTranscriptHash();
    ComputeMasterSecret(preMasterSecret, sessionHash, "extended master secret");
  } else {
    ComputeMasterSecret(preMasterSecret, HandshakeLayer.GetRandoms(), "master secret");
  }
  TQsSSLSessionInfo& session = HandshakeLayer.GetSessionInfo();
  TTLSHelloExtensions* serverExtensions = HandshakeLayer.GetOptions().ServerHelloExtensions;
  const bool ticketOffered =
      serverExtensions != nullptr && serverExtensions->Find<TTLSSessionTicketExtension>() != nullptr;
  // The session gets the secret only if there is a way to resume it, by ticket or by session ID.
  if (ticketOffered || !session.SessionID.empty()) session.SetMasterSecret(MasterSecret);
}

// ---- Certificate

void THandshakeProtocolService::WriteCertificate(THandshakeMessage& message,
                                                 const std::vector<TQsCertificate*>* certificates) {
  // A null list is sent as a list of length zero, the same bytes an empty vector produces below.
  if (certificates == nullptr) {
    message.WriteUInt24(0);
    return;
  }
  // The length is not known yet, so its three bytes are reserved and filled in at the end.
  // Certificates of 1000 and 800 bytes, each with a 3-byte length in front, give 1806.
  const int lengthAt = message.Reserve(3);
  for (TQsCertificate* certificate : *certificates)
    if (certificate != nullptr) message.WriteVector24(certificate->GetRawData());
  message.SetUInt24At(static_cast<std::uint32_t>(message.GetEndPosition() - lengthAt - 3), lengthAt);
}

void THandshakeProtocolService::ReadCertificate(THandshakeMessage& message, TQsCertificateOwnedList& certificates) {
  std::uint32_t total = 0;
  try {
    total = message.ReadUInt24();
  } catch (const EQsError&) {
    ReadFailed(seInvalidMessage);
  }
  // Checked against what is left of the body before any certificate is read.
  if (total > static_cast<std::uint32_t>(message.Remaining())) ReadFailed(seInvalidMessage);
  while (message.Remaining() > 0) {
    if (message.Remaining() < 3) ReadFailed(seInvalidMessage);
    const std::uint32_t length = message.ReadUInt24();
    // Bounds the length before the bytes are read and makes the cast to int below lossless.
    if (length > static_cast<std::uint32_t>(message.Remaining())) ReadFailed(seInvalidMessage);
    auto certificate = std::make_unique<TQsCertificate>();
    try {
      TBytesStream stream(message.ReadBytes(static_cast<int>(length)));
      certificate->ImportFromStream(stream);
      // The name is the position in the list, "0" for the first. The order matters:
      // ProcessCertificate takes the front entry as the peer's own certificate and the rest as its
      // chain.
      certificate->SetItemName(std::to_string(certificates.size()));
    } catch (const Exception&) {
      // The half-imported certificate is freed before the alert is raised. Whatever the importer
      // throws is reported to the peer as a decode error.
      certificate.reset();
      ReadFailed(seInvalidMessage);
    }
    certificates.push_back(std::move(certificate));
  }
}

// ---- CertificateRequest

void THandshakeProtocolService::WriteCertificateRequest(THandshakeMessage& message,
                                                        const TQsDistinguishedNameList* caNames) {
  // The number of type bytes that follow; it must change with them.
  message.WriteUInt8(2);
  message.WriteUInt8(1);   // rsa_sign
  message.WriteUInt8(64);  // ecdsa_sign
  WriteSignatureAlgorithms(message);
  if (caNames == nullptr) {
    message.WriteUInt16(0);
    return;
  }
  // WriteUInt16 returns the offset of the field, which is filled in once the names are written.
  // Names of 50 and 60 bytes give 52 + 62 = 114.
  const int totalAt = message.WriteUInt16(0);
  for (int i = 0; i < caNames->GetCount(); ++i) {
    const TQsDistinguishedName* name = caNames->GetName(i);
    if (name == nullptr) continue;
    TBytes der = name->Encode();
    // An empty name is the empty SEQUENCE; a zero length would end the list.
    if (der.empty()) der = {0x30, 0x00};
    message.WriteVector16(der);
  }
  const int total = message.GetEndPosition() - totalAt - 2;
  // The cast below would silently cut a larger total: 65540 would be sent as 4.
  if (total > 0xFFFF) throw EQsError(seInvalidInputArgs);
  message.SetUInt16At(static_cast<std::uint16_t>(total), totalAt);
}

std::unique_ptr<TQsDistinguishedNameList> THandshakeProtocolService::ReadCertificateRequest(
    THandshakeMessage& message) {
  bool acceptable = false;
  auto names = std::make_unique<TQsDistinguishedNameList>();
  try {
    const int count = message.ReadUInt8();
    for (int i = 0; i < count; ++i) {
      const Byte type = message.ReadUInt8();
      // One type this side can sign with is enough; unknown types are skipped.
      if (type == 1 || type == 64) acceptable = true;
    }
    ReadSignatureAlgorithms(message);
    if (message.Remaining() == 0) return names;
    int total = message.ReadUInt16();
    while (total > 0) {
      const int length = message.ReadUInt16();
      if (length == 0) break;
      if (length > message.Remaining()) ReadFailed(seInvalidMessage);
      const TBytes der = message.ReadBytes(length);
      // One whole name: nothing may follow it inside its length.
      if (QsPEM::ElementLength(der) != der.size()) ReadFailed(seInvalidMessage);
      TQsASN1Compiler decoder;
      bool ok = false;
      try {
        ok = decoder.ParseBuffer(asn1_DISTINGUISHED_NAMES, der, 0, length);
      } catch (const EQsError&) {
        ok = false;
      }
      if (!ok) ReadFailed(seInvalidMessage);
      auto name = std::make_unique<TQsDistinguishedName>();
      name->ReadLexem(decoder.GetLexem("Names"));
      names->Add(std::move(name));
      // Each name uses up its own bytes and its 2-byte length. A total of 114 with names of 50 and
      // 60 goes to 62 and then to 0.
      total -= length + 2;
    }
  } catch (const EQsAlertError&) {
    // EQsAlertError is also an EQsError. Without this handler the one below would catch it and
    // send the peer a second alert.
    throw;
  } catch (const EQsError&) {
    // Short reads of the message; the service's own alerts pass above.
    ReadFailed(seInvalidMessage);
  }
  // Tested after the names, so a malformed list raises an alert instead of returning null. Null
  // here means that neither accepted type was offered, which differs from an empty list of names.
  if (!acceptable) return nullptr;
  return names;
}

// ---- Signatures with the MD5+SHA-1 hash

void THandshakeProtocolService::SignCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) {
  // A missing certificate here is the caller's mistake, so no alert goes to the peer.
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  TMD5SHA1CryptoServiceProvider hash;
  // SSL 3.0 mixes the master secret into this hash, so version and secret are set before
  // ComputeHash. The transcript does not yet hold the message being written, because SendMessage
  // adds it after the body is filled.
  hash.Protocol = GetProtocol();
  hash.SetMasterSecret(MasterSecret);
  const TBytes digest = hash.ComputeHash(Transcript.data(), static_cast<std::size_t>(TranscriptLength));
  message.WriteVector16(SignDigest(*certificate, digest));
}

void THandshakeProtocolService::VerifyCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) {
  // RaiseAlert throws, so the certificate can be dereferenced below.
  if (certificate == nullptr) HandshakeLayer.RaiseAlert(adHandshakeFailure, seServerCertificateNotReceived);
  TBytes signature;
  try {
    signature = message.ReadBytes(message.ReadUInt16());
  } catch (const EQsError&) {
    ReadFailed(seInvalidMessage);
  }
  // Nothing may follow the signature.
  if (message.Remaining() != 0) ReadFailed(seInvalidMessage);
  // The same hash as in SignCertificateVerify. ProcessHandshakeRecord records the message only
  // after this check, so both ends hash the transcript up to but not including it.
  TMD5SHA1CryptoServiceProvider hash;
  hash.Protocol = GetProtocol();
  hash.SetMasterSecret(MasterSecret);
  const TBytes digest = hash.ComputeHash(Transcript.data(), static_cast<std::size_t>(TranscriptLength));
  if (!VerifyDigest(*certificate, digest, signature))
    HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}

void THandshakeProtocolService::SignKeyExchange(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) HandshakeLayer.RaiseAlert(adHandshakeFailure, seServerCertificateNotSpecified);
  TMD5SHA1CryptoServiceProvider hash;
  const TBytes& randoms = HandshakeLayer.GetRandoms();
  // The randoms go in first, which ties the signature to this handshake and keeps it from being
  // replayed in another.
  hash.Update(randoms.data(), randoms.size());
  // Hashes the body written so far, so the caller must have written all key-exchange parameters
  // and nothing else. The signature is appended after them.
  hash.TransformFinalBuffer(message.GetData().data() + message.GetBodyStart(),
                            static_cast<std::size_t>(message.GetEndPosition() - message.GetBodyStart()));
  message.WriteVector16(SignDigest(*certificate, hash.HashValue));
}

void THandshakeProtocolService::VerifyKeyExchange(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) HandshakeLayer.RaiseAlert(adHandshakeFailure, seServerCertificateNotReceived);
  TMD5SHA1CryptoServiceProvider hash;
  const TBytes& randoms = HandshakeLayer.GetRandoms();
  hash.Update(randoms.data(), randoms.size());
  // Hashes the body up to the read position, so the caller must have read exactly the parameters.
  // This has to come before the signature is read, which moves that position.
  hash.TransformFinalBuffer(message.GetData().data() + message.GetBodyStart(),
                            static_cast<std::size_t>(message.GetReadPosition() - message.GetBodyStart()));
  const TBytes digest = hash.HashValue;
  TBytes signature;
  try {
    signature = message.ReadBytes(message.ReadUInt16());
  } catch (const EQsError&) {
    ReadFailed(seInvalidMessage);
  }
  if (!VerifyDigest(*certificate, digest, signature))
    HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}

// ---- NewSessionTicket (RFC 5077 3.3)

void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session) {
  // SealSessionTicket takes the secret from the session, not from this service, so it is stored
  // there first.
  session.SetMasterSecret(MasterSecret);
  const std::unique_ptr<TQsNewSessionTicketExt> ticket = SealSessionTicket(session);
  // Of the ticket's fields, just the lifetime and the opaque bytes go into this form of the
  // message; AgeAdd and Nonce are not sent.
  message.WriteUInt32(ticket->Lifetime);
  message.WriteVector16(ticket->Ticket);
}

void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session) {
  auto ticket = std::make_unique<TQsNewSessionTicket>();
  try {
    ticket->Lifetime = message.ReadUInt32();
    ticket->Ticket = message.ReadBytes(message.ReadUInt16());
  } catch (const EQsError&) {
    ReadFailed(seInvalidMessage);
  }
  // The time of receipt on this side's clock, since the message carries a lifetime but no date.
  ticket->CreationTime = UnixNow();
  session.Tickets.Add(std::move(ticket));
  session.SetMasterSecret(MasterSecret);
}

void THandshakeProtocolService::CheckResumption(THandshakeMessage& clientHello, TTLSHelloExtensions& extensions,
                                                TQsSSLSessionInfo& session, int& index) {
  (void)clientHello;
  // index tells the caller the outcome: -1 for no resumption, 0 for the offered ticket. session
  // may have been written to even when it stays -1.
  index = -1;
  const TTLSSessionTicketExtension* offered = extensions.Find<TTLSSessionTicketExtension>();
  // An empty extension is a client that supports tickets but has none to offer.
  if (offered == nullptr || offered->Ticket.empty()) return;
  TQsNewSessionTicket ticket;
  ticket.Ticket = offered->Ticket;
  if (!UnsealSessionTicket(ticket, session)) return;
  // The service must hold the resumed secret, as no key exchange will compute one.
  SetMasterSecret(session.GetMasterSecret());
  index = 0;
}

// ---- Session tickets

std::unique_ptr<TQsNewSessionTicketExt> THandshakeProtocolService::SealSessionTicket(TQsSSLSessionInfo& session) {
  TQsSecurityOptions& options = HandshakeLayer.GetOptions();
  auto ticket = std::make_unique<TQsNewSessionTicketExt>();
  ticket->CreationTime = UnixNow();
  ticket->Lifetime = static_cast<std::uint32_t>(options.TicketLifetime);
  Byte ageAdd[4];
  // A random mask for the ticket's age; UnsealSessionTicket subtracts it again.
  QsRNG::OSRandomBytes(ageAdd, sizeof ageAdd);
  ticket->AgeAdd = QsCryptoBytes::Load32LE(ageAdd);
  ticket->Nonce.assign(8, 0);
  // The counter goes in the last byte and is then incremented, so consecutive tickets of a session
  // get different nonces: counter 2 gives seven zero bytes and 02.
  ticket->Nonce[7] = static_cast<Byte>(session.TicketCounter);
  ++session.TicketCounter;
  // The hook gets the lifetime, mask and nonce already set and provides the ticket bytes. Its
  // format is its own, so OnOpenTicket must be set as well: without it, UnsealSessionTicket
  // expects the built-in layout.
  if (options.OnSealTicket) {
    options.OnSealTicket(this, session, *ticket);
    return ticket;
  }

  TBytes keyName, key;
  GetTicketKeys(keyName, key);
  // The keys may come from the application's hook. A name of another length would not fit its
  // field, and a longer one would run into the IV. The key may have any length above zero, because
  // it is only used to derive others.
  if (keyName.size() != TicketNameSize || key.empty()) {
    Wipe(key);
    throw EQsError(seInternalError);
  }
  TBytes aesKey, macKey;
  DeriveTicketKeys(key, aesKey, macKey);
  Wipe(key);

  TBytes& out = ticket->Ticket;
  // Zero-filled, so a short session ID or secret leaves zeros in the rest of its field.
  out.assign(TicketSize, 0);
  std::copy(keyName.begin(), keyName.end(), out.begin());
  // A fresh IV for each ticket keeps equal contents from encrypting to equal bytes under the same
  // key.
  QsRNG::OSRandomBytes(out.data() + TicketIVOffset, 16);
  QsCryptoBytes::Store32LE(out.data() + 32, ticket->CreationTime);
  QsCryptoBytes::Store32LE(out.data() + 36, ticket->AgeAdd);
  std::copy(ticket->Nonce.begin(), ticket->Nonce.end(), out.begin() + 40);
  out[TicketProtocolOffset] = static_cast<Byte>(session.Protocol);
  TCipherSuites::WriteCipherSuiteCode(session.CipherAlgorithm, out, TicketSuiteOffset);
  out[TicketCompressionOffset] = session.Compression == csRequired ? 1 : 0;
  // Capped so that the ID stays within bytes 53..84 and cannot reach the secret's length byte at
  // 85.
  const std::size_t idLength = std::min<std::size_t>(session.SessionID.size(), 32);
  out[TicketSessionIDOffset] = static_cast<Byte>(idLength);
  std::copy_n(session.SessionID.begin(), idLength, out.begin() + TicketSessionIDOffset + 1);
  const TBytes& secret = session.GetMasterSecret();
  // 48 bytes fill 86..133 exactly.
  const std::size_t secretLength = std::min<std::size_t>(secret.size(), 48);
  out[TicketSecretOffset] = static_cast<Byte>(secretLength);
  std::copy_n(secret.begin(), secretLength, out.begin() + TicketSecretOffset + 1);
  // Fills the remaining 26 bytes, 134..159, up to the MAC.
  QsRNG::OSRandomBytes(out.data() + TicketRandomOffset, TicketMacOffset - TicketRandomOffset);

  // Encrypted before the MAC is taken, so that the receiver can check the ticket without
  // decrypting it.
  TicketCipher(true, aesKey, out.data() + TicketIVOffset, out.data() + TicketClearOffset);
  const TBytes mac = TicketMac(macKey, out.data());
  std::copy(mac.begin(), mac.end(), out.begin() + TicketMacOffset);
  Wipe(aesKey);
  Wipe(macKey);
  return ticket;
}

bool THandshakeProtocolService::UnsealSessionTicket(TQsNewSessionTicket& ticket, TQsSSLSessionInfo& session) {
  TQsSecurityOptions& options = HandshakeLayer.GetOptions();
  // The hook replaces key lookup, MAC check and decoding, but not the age checks at the end. It
  // must therefore fill in CreationTime, and AgeAdd when Lifetime carries an age.
  if (options.OnOpenTicket) {
    bool accept = false;
    options.OnOpenTicket(this, ticket, session, accept);
    if (!accept) return false;
  } else {
    // Guards every fixed offset used below.
    if (ticket.Ticket.size() < static_cast<std::size_t>(TicketSize)) return false;
    TBytes key = FindTicketKey(ticket);
    // An unknown key name is no error; the ticket is just not resumed.
    if (key.empty()) return false;
    TBytes aesKey, macKey;
    DeriveTicketKeys(key, aesKey, macKey);
    Wipe(key);
    // Authenticate first: nothing of an unauthenticated ticket is decrypted.
    const TBytes mac = TicketMac(macKey, ticket.Ticket.data());
    Wipe(macKey);
    // Compares in constant time, so that the time taken does not show how many leading bytes of a
    // forged MAC were right.
    if (!QsCryptoBytes::ConstantTimeEqual(mac.data(), ticket.Ticket.data() + TicketMacOffset, TicketMacSize)) {
      Wipe(aesKey);
      return false;
    }
    // A copy is decrypted, which leaves the ticket as received and lets the plaintext be wiped. It
    // starts at byte 0, so the ticket offsets hold for it too.
    TBytes clear(ticket.Ticket.begin(), ticket.Ticket.begin() + TicketMacOffset);
    TicketCipher(false, aesKey, clear.data() + TicketIVOffset, clear.data() + TicketClearOffset);
    Wipe(aesKey);
    const bool opened = ReadSealedTicket(clear, ticket, session);
    Wipe(clear);
    if (!opened) return false;
  }

  // The limit is the current setting, as the ticket stores none: lowering it also shortens the
  // life of tickets already issued. The 64-bit type keeps the product with 1000 below from
  // overflowing.
  const std::int64_t lifetime = options.TicketLifetime;
  if (ticket.Lifetime != 0) {
    // A TLS 1.3 identity: Lifetime holds the obfuscated age (ms).
    const auto age = static_cast<std::int32_t>(ticket.Lifetime - ticket.AgeAdd);
    // The unsigned subtraction undoes the mask even across a wrap: an age of 1000 ms masked with
    // 4294967000 arrives as 704, and 704 - 4294967000 is 1000 again modulo 2^32.
    if (age > lifetime * 1000) return false;
  }
  // Widened before subtracting, so a ticket dated in the future gives a negative number and is
  // refused. With a lifetime of 7200, a ticket is accepted at 7200 seconds and refused at 7201.
  const std::int64_t elapsed = static_cast<std::int64_t>(UnixNow()) - static_cast<std::int64_t>(ticket.CreationTime);
  return elapsed >= 0 && elapsed <= lifetime;
}

bool THandshakeProtocolService::ReadSealedTicket(const TBytes& clear, TQsNewSessionTicket& ticket,
                                                 TQsSSLSessionInfo& session) {
  // Expects the first 160 bytes of a ticket, decrypted and with the MAC already checked. The time
  // and mask go into the ticket for the age checks that follow in UnsealSessionTicket.
  ticket.CreationTime = QsCryptoBytes::Load32LE(clear.data() + 32);
  ticket.AgeAdd = QsCryptoBytes::Load32LE(clear.data() + 36);
  session.TicketNonce.assign(clear.begin() + 40, clear.begin() + 48);
  // Checked before the cast, so that no value above the last protocol is turned into the
  // enumeration.
  if (clear[TicketProtocolOffset] > spTls13) return false;
  session.Protocol = static_cast<TQsSSLProtocol>(clear[TicketProtocolOffset]);
  // Two bytes, high byte first: 0xC0 and 0x2F give 0xC02F.
  const auto code = static_cast<std::uint16_t>((clear[TicketSuiteOffset] << 8) | clear[TicketSuiteOffset + 1]);
  const TQsSSLCipherAlgorithm suite = TCipherSuites::CodeToCipherAlgorithm(code);
  if (suite == caNone) return false;
  session.CipherAlgorithm = suite;
  session.Compression = clear[TicketCompressionOffset] == 1 ? csRequired : csNone;
  const int idLength = clear[TicketSessionIDOffset];
  // A length of 0 or above 32 means no session ID and does not fail the ticket; the range keeps
  // the copy inside the field.
  if (idLength >= 1 && idLength <= 32)
    session.SessionID.assign(clear.begin() + TicketSessionIDOffset + 1,
                             clear.begin() + TicketSessionIDOffset + 1 + idLength);
  else
    session.SessionID.clear();
  const int secretLength = clear[TicketSecretOffset];
  // Without a secret nothing can be resumed, so here a bad length does fail the ticket, and the
  // session's secret is emptied.
  if (secretLength < 1 || secretLength > 48) {
    session.SetMasterSecret(TBytes());
    return false;
  }
  session.SetMasterSecret(
      TBytes(clear.begin() + TicketSecretOffset + 1, clear.begin() + TicketSecretOffset + 1 + secretLength));
  return true;
}

void THandshakeProtocolService::GetTicketKeys(TBytes& keyName, TBytes& key) {
  TQsSecurityOptions& options = HandshakeLayer.GetOptions();
  if (options.OnGetTicketKeys) {
    options.OnGetTicketKeys(this, keyName, key);
    return;
  }
  TTicketKeyStore& store = GetTicketKeyStore();
  // Held over the check, the rotation and both copies, so that name and key come from the same
  // pair.
  TLock guard(store.Lock);
  const std::uint32_t now = UnixNow();
  // The difference is unsigned: if the clock was set back by one second it becomes 4294967295, and
  // the keys rotate.
  if (store.CurrentKey.empty() || now - store.CreationTime > TicketKeyRotationSeconds) store.Rotate(now);
  keyName = store.CurrentName;
  key = store.CurrentKey;
}

TBytes THandshakeProtocolService::FindTicketKey(const TQsNewSessionTicket& ticket) {
  TQsSecurityOptions& options = HandshakeLayer.GetOptions();
  TBytes key;
  // Both the hook's argument and startsWith read the first 16 bytes.
  if (ticket.Ticket.size() < static_cast<std::size_t>(TicketNameSize)) return key;
  if (options.OnFindTicketKey) {
    // The hook leaves the key empty for a name it does not know.
    options.OnFindTicketKey(this, TBytes(ticket.Ticket.begin(), ticket.Ticket.begin() + TicketNameSize), key);
    return key;
  }
  TTicketKeyStore& store = GetTicketKeyStore();
  TLock guard(store.Lock);
  const auto startsWith = [&](const TBytes& name) {
    // An empty range compares equal to anything, so without the first test every ticket would
    // match a pair that has not been drawn yet.
    return !name.empty() && std::equal(name.begin(), name.end(), ticket.Ticket.begin());
  };
  if (startsWith(store.CurrentName))
    key = store.CurrentKey;
  else if (startsWith(store.PreviousName))
    key = store.PreviousKey;
  // Empty if neither name matches, as for a ticket from before the last two rotations or from
  // another process.
  return key;
}
