// TTls13HandshakeProtocol: the TLS 1.3 key schedule on HKDF and the TLS 1.3
// message bodies; THMACDeriveKeyBytes, HKDF-Expand as a byte stream.
#include "tls/QsTLS13HandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsRNG.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"
#include "tls/QsSignatureKeyKind.h"

namespace {

using QsCryptoBytes::Wipe;

// Replaces target by value, wiping the old content first.
void Replace(TBytes& target, TBytes value) {
  // The value arrives by copy or move, so a caller may pass a value computed from target itself:
  // the argument is complete before the old bytes are wiped.
  Wipe(target);
  target = std::move(value);
}

// A byte array wiped when it goes out of scope.
struct TSecret {
  // Copying is disabled below, so the bytes have one owner and one wipe. A caller may still move
  // Bytes out, as DeriveApplicationSecrets does; the destructor then works on what is left.
  TBytes Bytes;
  TSecret() = default;
  explicit TSecret(TBytes b) : Bytes(std::move(b)) {}
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { Wipe(Bytes); }
};

// The signer's role picks one of these two strings, so a signature made by one end does not verify
// as one made by the other.
const char* const ServerVerifyContext = "TLS 1.3, server CertificateVerify";
const char* const ClientVerifyContext = "TLS 1.3, client CertificateVerify";
// The HKDF-Expand counter is a single byte starting at 1, so one expansion yields at most 255
// blocks, for example 255 * 32 = 8160 bytes with SHA-256.
constexpr int MaxHkdfBlocks = 255;

bool IsEd25519Key(const TQsKey& key) {
  // The pointer form of dynamic_cast gives null both for another curve class and for a key without
  // a curve object, so either case answers false. The class alone is not enough: Mode must be 1 as
  // well.
  const auto* curve = dynamic_cast<const TQsECCryptographyX25519*>(key.GetECRecord().Curve.get());
  return key.GetAlgorithm() == aaEC && curve != nullptr && curve->Mode == 1;
}

bool IsEcdsaScheme(TQsSSLSignatureScheme scheme) {
  return scheme == ssECDSA_SECP256r1_SHA256 || scheme == ssECDSA_SECP384r1_SHA384 ||
         scheme == ssECDSA_SECP521r1_SHA512 || scheme == ssECDSA_SHA1;
}

// The ECDSA scheme of a curve; false for a curve without one.
bool EcdsaSchemeOfCurve(TQsECName curve, TQsSSLSignatureScheme& scheme) {
  // When the answer is false, scheme keeps the value the caller put in.
  switch (curve) {
    case secp256r1: scheme = ssECDSA_SECP256r1_SHA256; return true;
    case secp384r1: scheme = ssECDSA_SECP384r1_SHA384; return true;
    case secp521r1: scheme = ssECDSA_SECP521r1_SHA512; return true;
    default: return false;
  }
}

// Whether scheme may sign or verify a TLS 1.3 CertificateVerify with the
// certificate's key (ignoring SHA-1 and PKCS#1 v1.5, which the callers
// treat on their own): RSA keys take the RSA schemes of their kind
// (rsa_pss_pss for an id-RSASSA-PSS key, the others for an rsaEncryption
// key; RFC 8446 4.2.3), ECDSA keys only the scheme of their curve (SHA-1
// ECDSA has no curve and passes for any ECDSA key), Ed25519 keys ssEd25519.
bool SchemeFitsKey(TQsSSLSignatureScheme scheme, TQsCertificate& certificate) {
  // The table is indexed directly by the scheme, so an ordinal that stands for an unknown code
  // must be turned away before this call.
  const TQsSignatureSchemeInfo& info = SignatureSchemeTable[scheme];
  TQsKey& key = certificate.GetKey();
  if (info.Key != key.GetAlgorithm()) return false;
  if (key.GetAlgorithm() == aaRSA) return QsSignatureKeyKind::RsaSchemeFitsCertificate(scheme, certificate);
  if (key.GetAlgorithm() != aaEC) return false;
  // Ed25519 keys also report aaEC, so they have to be settled before the ECDSA tests, which look
  // at the curve name.
  if (IsEd25519Key(key)) return scheme == ssEd25519;
  if (!IsEcdsaScheme(scheme)) return false;
  if (scheme == ssECDSA_SHA1) return true;
  TQsSSLSignatureScheme curveScheme;
  return EcdsaSchemeOfCurve(key.GetCurveName(), curveScheme) && curveScheme == scheme;
}

// The terminating zero is not copied; CertificateVerifyContent adds its own separator byte.
TBytes ToBytes(const char* text) { return TBytes(text, text + std::strlen(text)); }

}  // namespace

// ===========================================================================
// THMACDeriveKeyBytes

THMACDeriveKeyBytes::THMACDeriveKeyBytes(THashClass hashClass, const TBytes& pseudoRandomKey, const TBytes& info) {
  // An empty key is refused here, so expanding a secret that has not been derived yet, or has been
  // wiped, raises an error instead of giving predictable output.
  if (hashClass == nullptr || pseudoRandomKey.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  Hmac = std::make_unique<THMAC>(hashClass, pseudoRandomKey);
  Info = info;
  Info.push_back(0);  // the counter; the first block takes 1
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  Wipe(Info);
  Wipe(Current);
  Wipe(Previous);
}

// Successive calls continue the same stream. With a 32-byte digest, GetBytes(12) computes block 1
// and leaves Position at 12; a following GetBytes(40) takes the remaining 20 bytes of block 1 and
// 20 bytes of block 2. A count of 0 gives an empty array and computes nothing.
TBytes THMACDeriveKeyBytes::GetBytes(int count) {
  if (count < 0) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes out;
  out.reserve(static_cast<std::size_t>(count));
  while (static_cast<int>(out.size()) < count) {
    // A new block is computed only when the current one is used up, so the unused tail of a block
    // serves the next call.
    if (Position >= static_cast<int>(Current.size())) {
      // T(i) = HMAC(PRK, T(i-1) | info | i); the counter stops at 255.
      if (Info.back() == MaxHkdfBlocks) {
        Wipe(out);
        QsUtils::RaiseError(seInvalidInputArgs);
      }
      // The counter is the last byte of Info, so raising it in place gives info | i in one buffer,
      // ready to be hashed in one step.
      ++Info.back();
      // The finished block becomes T(i-1) for the next one. Before the first block Current is
      // empty, so Previous is empty too and the HMAC input starts with info, as T(0) is the empty
      // string.
      Replace(Previous, std::move(Current));
      Current.clear();
      // The same HMAC object computes each block, so its state has to be restarted before new
      // input goes in.
      Hmac->Initialize();
      if (!Previous.empty()) Hmac->Update(Previous.data(), Previous.size());
      Hmac->Update(Info.data(), Info.size());
      Current = Hmac->ComputeHash(nullptr, 0);
      // The HMAC object holds its own copy of the block, which is key material, and would
      // otherwise keep it until the next block or its destruction.
      Wipe(Hmac->HashValue);
      Position = 0;
    }
    // Takes the smaller of what is still wanted and what the block has left. For 48 bytes from
    // 32-byte blocks the rounds take 32 and then 16.
    const int take = std::min(count - static_cast<int>(out.size()), static_cast<int>(Current.size()) - Position);
    out.insert(out.end(), Current.begin() + Position, Current.begin() + Position + take);
    Position += take;
  }
  return out;
}

// ===========================================================================
// HKDF and labels

TBytes TTls13HandshakeProtocol::HkdfExtract(THashClass hash, const TBytes& salt, const TBytes& inputKey) {
  if (hash == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  // An empty HMAC key is the same as hash-length zeros: keys are zero-padded
  // to the block length.
  THMAC mac(hash, salt);
  TBytes secret = mac.ComputeHash(inputKey);
  Wipe(mac.HashValue);  // the object's copy of the secret
  return secret;
}

// Builds the HkdfLabel structure as the info of HKDF-Expand: a two-byte big-endian output length,
// then label and context, each behind a one-byte length. For the label "iv" with length 12 and no
// context the bytes are 00 0C, 08, "tls13 iv", 00: 12 bytes in all.
TBytes TTls13HandshakeProtocol::HkdfExpandLabel(THashClass hash, const TBytes& secret, const std::string& label,
                                                const TBytes& context, int length) {
  const std::string fullLabel = "tls13 " + label;
  // Label and context lengths go into one byte and the output length into two. Without these
  // limits the casts below would cut a larger number and encode a different label.
  if (context.size() > 255 || fullLabel.size() > 255 || length < 0 || length > 0xFFFF)
    QsUtils::RaiseError(seInvalidInputArgs);
  TBytes info;
  info.reserve(4 + fullLabel.size() + context.size());
  info.push_back(static_cast<Byte>(length >> 8));
  info.push_back(static_cast<Byte>(length));
  info.push_back(static_cast<Byte>(fullLabel.size()));
  info.insert(info.end(), fullLabel.begin(), fullLabel.end());
  info.push_back(static_cast<Byte>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  THMACDeriveKeyBytes expand(hash, secret, info);
  return expand.GetBytes(length);
}

// Takes the finished transcript hash, not the messages, and asks for as many bytes as the digest
// has, so the result can serve as the secret of a further step.
TBytes TTls13HandshakeProtocol::DeriveSecret(THashClass hash, const TBytes& secret, const std::string& label,
                                             const TBytes& transcriptHash) {
  return HkdfExpandLabel(hash, secret, label, transcriptHash, hash->DigestSize());
}

// The ticket nonce is the context, so tickets of one connection with different nonces get
// different PSKs from the same resumption secret. Both ends must use the same nonce and hash, or
// the binders will not match.
TBytes TTls13HandshakeProtocol::ResumptionPsk(THashClass hash, const TBytes& resumptionSecret,
                                              const TBytes& ticketNonce) {
  return HkdfExpandLabel(hash, resumptionSecret, "resumption", ticketNonce, hash->DigestSize());
}

// ===========================================================================
// The service

TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  // A new member that holds key material has to be added to this list, or its bytes outlive the
  // object.
  for (TBytes* secret : {&SavedTranscriptHash, &CurrentSecret, &BinderKey, &BinderFinishedKey,
                         &ClientTrafficSecret, &ServerTrafficSecret, &ClientHandshakeTrafficSecret,
                         &ServerHandshakeTrafficSecret, &ClientApplicationTrafficSecret,
                         &ServerApplicationTrafficSecret, &ResumptionMasterSecret, &RequestContextSent,
                         &RequestContextReceived})
    Wipe(*secret);
}

THashClass TTls13HandshakeProtocol::ScheduleHash(TQsSSLCipherAlgorithm suite) {
  // A suite whose hash is not SHA-384 uses SHA-256, so the key schedule works with digests of 48
  // or 32 bytes.
  return CipherFactory::GetHashClass(TCipherSuites::GetInfo(suite).Hash == haSHA2_384 ? haSHA2_384 : haSHA2_256);
}

// Depends on the cipher suite already being set; the server's ticket check runs with the ticket's
// suite and so calls the overload with an explicit suite.
THashClass TTls13HandshakeProtocol::ScheduleHash() const { return ScheduleHash(GetCipherAlgorithm()); }

int TTls13HandshakeProtocol::HashLength() const { return ScheduleHash()->DigestSize(); }

const TBytes& TTls13HandshakeProtocol::EmptyTranscriptHash() { return EmptyTranscriptHash(ScheduleHash()); }

// Keeps the last result in EmptyHash and recomputes it when the digest length changes. The
// returned reference is to that member, so a later call with the other hash changes what it refers
// to.
const TBytes& TTls13HandshakeProtocol::EmptyTranscriptHash(THashClass hash) {
  // SHA-256 and SHA-384 differ in length, so the length tells the hash.
  if (static_cast<int>(EmptyHash.size()) != hash->DigestSize()) EmptyHash = hash->Create()->ComputeHash(TBytes());
  return EmptyHash;
}

std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHandshakeHash() { return ScheduleHash()->Create(); }

TQsSSLProtocol TTls13HandshakeProtocol::GetProtocol() const { return spTls13; }

// Does nothing for TLS 1.3: the secrets come from DeriveEarlySecret, DeriveHandshakeSecrets and
// DeriveApplicationSecrets, in that order.
void TTls13HandshakeProtocol::ComputeMasterSecret(const TBytes&, const TBytes&, const std::string&) {}

// Must run while the transcript holds just the first ClientHello, since HashRetryTranscript
// discards the messages and keeps only this hash.
void TTls13HandshakeProtocol::SaveTranscriptHash() { SavedTranscriptHash = GetTranscriptHash(); }

void TTls13HandshakeProtocol::HashRetryTranscript() {
  // RFC 8446 4.4.1: the first ClientHello is replaced by message_hash
  // carrying its hash.
  if (!Transcript.empty()) QsCryptoBytes::SecureZero(Transcript.data(), Transcript.size());
  // The transcript restarts from zero length, so the synthetic message becomes its first content.
  // Whatever was appended before this call is lost; the HelloRetryRequest therefore has to be
  // appended afterwards.
  TranscriptLength = 0;
  HashedLength = -1;
  const TBytes saved = SavedTranscriptHash;
  // A handshake header is the type and a 24-bit length. Digests here are at most 48 bytes, so the
  // upper two length bytes stay zero: SHA-256 gives 00 00 20, and the transcript then starts with
  // 4 + 32 = 36 bytes.
  const Byte header[4] = {HandshakeTypeCodes[htMessageHash], 0, 0, static_cast<Byte>(saved.size())};
  AppendTranscript(header, 4);
  AppendTranscript(saved.data(), static_cast<int>(saved.size()));
}

void TTls13HandshakeProtocol::DeriveEarlySecret(const TBytes& psk) { DeriveEarlySecretWith(ScheduleHash(), psk); }

// First stage of the key schedule. The hash is a parameter because a server checking a ticket
// needs the hash of the ticket's suite before this connection has settled on one. The early secret
// itself is dropped at the end; what remains is the value derived from it in CurrentSecret and,
// with a PSK, the binder keys.
void TTls13HandshakeProtocol::DeriveEarlySecretWith(THashClass hash, const TBytes& psk) {
  const int length = hash->DigestSize();
  // Without a PSK the schedule still runs, with a hash-length string of zeros as input key, so a
  // full handshake and a resumed one share the later steps.
  const TSecret key(psk.empty() ? TBytes(static_cast<std::size_t>(length), 0) : psk);
  const TSecret early(HkdfExtract(hash, TBytes(), key.Bytes));
  // Cleared even when no PSK follows, so that no binder can be computed with the keys of an
  // earlier PSK.
  Wipe(BinderKey);
  Wipe(BinderFinishedKey);
  if (!psk.empty()) {
    // The binder key depends on no message, hence the empty transcript; the ClientHello enters
    // later, through the HMAC in ComputeBinder.
    BinderKey = DeriveSecret(hash, early.Bytes, "res binder", EmptyTranscriptHash(hash));
    BinderFinishedKey = HkdfExpandLabel(hash, BinderKey, "finished", TBytes(), length);
  }
  // This "derived" value is the salt that DeriveHandshakeSecrets mixes with the shared secret.
  Replace(CurrentSecret, DeriveSecret(hash, early.Bytes, "derived", EmptyTranscriptHash(hash)));
}

// Second stage: CurrentSecret must hold the result of DeriveEarlySecret, and the transcript must
// reach exactly through ServerHello, or the two ends get different traffic keys.
void TTls13HandshakeProtocol::DeriveHandshakeSecrets(const TBytes& sharedSecret) {
  const THashClass hash = ScheduleHash();
  const TSecret handshake(HkdfExtract(hash, CurrentSecret, sharedSecret));
  const TBytes& transcript = GetTranscriptHash();
  Replace(ClientHandshakeTrafficSecret, DeriveSecret(hash, handshake.Bytes, "c hs traffic", transcript));
  Replace(ServerHandshakeTrafficSecret, DeriveSecret(hash, handshake.Bytes, "s hs traffic", transcript));
  // The secrets are kept twice. ClientTrafficSecret and ServerTrafficSecret are what
  // CreateCipherSuite reads and move on with each stage; the handshake copies stay behind for the
  // Finished messages.
  Replace(ClientTrafficSecret, ClientHandshakeTrafficSecret);
  Replace(ServerTrafficSecret, ServerHandshakeTrafficSecret);
  Replace(CurrentSecret, DeriveSecret(hash, handshake.Bytes, "derived", EmptyTranscriptHash()));
}

// Third stage, run when the transcript reaches through the server's Finished. It switches the
// current traffic secrets, but leaves the handshake secrets alone, because the client's Finished
// is still keyed from its handshake secret.
void TTls13HandshakeProtocol::DeriveApplicationSecrets() {
  const THashClass hash = ScheduleHash();
  // No new key material enters at this stage, so the input key is a hash-length string of zeros.
  const TSecret zeros(TBytes(static_cast<std::size_t>(hash->DigestSize()), 0));
  TSecret master(HkdfExtract(hash, CurrentSecret, zeros.Bytes));
  const TBytes& transcript = GetTranscriptHash();
  Replace(ClientApplicationTrafficSecret, DeriveSecret(hash, master.Bytes, "c ap traffic", transcript));
  Replace(ServerApplicationTrafficSecret, DeriveSecret(hash, master.Bytes, "s ap traffic", transcript));
  Replace(ClientTrafficSecret, ClientApplicationTrafficSecret);
  Replace(ServerTrafficSecret, ServerApplicationTrafficSecret);
  // CurrentSecret now holds the master secret itself, not a "derived" value, and waits there for
  // DeriveResumptionSecret. The move is why master is not const.
  Replace(CurrentSecret, std::move(master.Bytes));
}

void TTls13HandshakeProtocol::DeriveResumptionSecret() {
  // After post-handshake authentication the master secret is gone; the
  // resumption secret of the handshake stays as it was.
  if (CurrentSecret.empty()) return;
  // This needs the transcript through the client's Finished, one message more than the application
  // secrets cover, which is why the master secret is kept until now.
  Replace(ResumptionMasterSecret, DeriveSecret(ScheduleHash(), CurrentSecret, "res master", GetTranscriptHash()));
  // Nothing further derives from the master secret. The empty test above relies on this wipe to
  // make later calls return early.
  Wipe(CurrentSecret);
}

// Each new secret is computed from the one it replaces, and the old one is wiped, so keys used
// before the update cannot be derived again from this object. Ciphers already created keep their
// keys; the new secret takes effect when CreateCipherSuite is called for that direction.
void TTls13HandshakeProtocol::UpdateClientTrafficSecret() {
  const THashClass hash = ScheduleHash();
  Replace(ClientApplicationTrafficSecret,
          HkdfExpandLabel(hash, ClientApplicationTrafficSecret, "traffic upd", TBytes(), hash->DigestSize()));
  Replace(ClientTrafficSecret, ClientApplicationTrafficSecret);
}

// Separate from the client's update because a KeyUpdate changes only the sending direction of the
// end that sends it.
void TTls13HandshakeProtocol::UpdateServerTrafficSecret() {
  const THashClass hash = ScheduleHash();
  Replace(ServerApplicationTrafficSecret,
          HkdfExpandLabel(hash, ServerApplicationTrafficSecret, "traffic upd", TBytes(), hash->DigestSize()));
  Replace(ServerTrafficSecret, ServerApplicationTrafficSecret);
}

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateCipherSuite(const TCipherSuiteInfo& suite,
                                                                         TCipherPart part) {
  // Only GCM suites are set up here; one with another mode or without a cipher class raises an
  // error before keys are derived.
  if (suite.CipherMode != cmGCM || suite.CipherClass == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  const THashClass hash = ScheduleHash();
  auto result = std::make_unique<TCipherSuite>();
  // Key and IV come from the same traffic secret and differ only by label. The IV is the full
  // 12-byte GCM nonce length; the key length is that of the suite, 16 bytes for AES-128. The
  // temporary key is wiped when the lambda returns.
  auto make = [&](const TBytes& secret, std::unique_ptr<TSymmetricAlgorithm>& cipher, TBytes& iv) {
    const TSecret key(HkdfExpandLabel(hash, secret, "key", TBytes(), suite.KeySize));
    iv = HkdfExpandLabel(hash, secret, "iv", TBytes(), 12);
    cipher = suite.CipherClass->Create();
    cipher->SetMode(suite.CipherMode);
    cipher->SetKey(key.Bytes);
  };
  // Local is the direction this end writes: a client writes under the client secret and reads
  // under the server's, and a server the other way round. With cpLocal or cpRemote the other half
  // of the result stays unset, so the directions can change keys at different moments.
  const bool client = ConnectionEnd == ceClient;
  if (part == cpLocal || part == cpBoth)
    make(client ? ClientTrafficSecret : ServerTrafficSecret, result->LocalCipher, result->LocalIV);
  if (part == cpRemote || part == cpBoth)
    make(client ? ServerTrafficSecret : ClientTrafficSecret, result->RemoteCipher, result->RemoteIV);
  return result;
}

// ===========================================================================
// CertificateRequest and Certificate

std::vector<TQsSSLSignatureScheme> TTls13HandshakeProtocol::AcceptedCertificateSchemes() {
  // Starts from the library's default list and drops the SHA-1 schemes, keeping the order, which
  // is the order of preference sent to the peer.
  std::vector<TQsSSLSignatureScheme> schemes;
  const auto defaults = TTLSSignatureAlgorithmsExtension::CreateDefault();
  for (int i = 0; i < defaults->GetCount(); ++i) {
    const TQsSSLSignatureScheme scheme = defaults->GetScheme(i);
    if (SignatureSchemeTable[scheme].Hash != haSHA1) schemes.push_back(scheme);
  }
  return schemes;
}

std::vector<TQsSSLSignatureScheme> TTls13HandshakeProtocol::AcceptedSignatureSchemes() {
  // Derived from the certificate list, so a scheme accepted for CertificateVerify is also one
  // accepted in certificates. VerifyCertificateVerify checks against this same list, which keeps
  // the request and the check in step.
  std::vector<TQsSSLSignatureScheme> schemes = AcceptedCertificateSchemes();
  // RFC 8446 4.2.3: rsa_pkcs1_* name certificate signatures only; a
  // CertificateVerify with an RSA key is RSASSA-PSS.
  schemes.erase(std::remove_if(schemes.begin(), schemes.end(),
                               [](TQsSSLSignatureScheme s) {
                                 return SignatureSchemeTable[s].Key == aaRSA &&
                                        SignatureSchemeTable[s].Padding != TQsPaddingMode::pmPSS;
                               }),
                schemes.end());
  return schemes;
}

void TTls13HandshakeProtocol::WriteCertificateRequest(THandshakeMessage& message, const TQsDistinguishedNameList*) {
  // In the handshake the request context is empty (RFC 8446 4.3.2); only
  // a post-handshake request names itself.
  TBytes context;
  // A context of 16 random bytes ties the client's later answer to this particular request; during
  // the handshake it stays empty and is written as a single zero byte.
  if (!HandshakeLayer.IsNegotiating()) {
    context.resize(16);
    HandshakeLayer.GetRandom().Random(context.data(), 16);
  }
  // Kept so that ReadCertificate can compare the context the client sends back. A new request
  // replaces the previous context, so only an answer to the latest one is accepted.
  Replace(RequestContextSent, context);
  message.WriteVector8(context);
  // signature_algorithms is mandatory here (RFC 8446 4.3.2): the schemes of
  // the client's CertificateVerify; signature_algorithms_cert adds those
  // that may only sign its certificates (RFC 8446 4.2.3).
  TTLSHelloExtensions extensions;
  auto algorithms = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  for (TQsSSLSignatureScheme scheme : AcceptedSignatureSchemes()) algorithms->Add(scheme);
  extensions.Add(std::move(algorithms));
  auto certificateAlgorithms = std::make_unique<TTLSSignatureAlgorithmsCertExtension>();
  for (TQsSSLSignatureScheme scheme : AcceptedCertificateSchemes()) certificateAlgorithms->Add(scheme);
  extensions.Add(std::move(certificateAlgorithms));
  extensions.WriteExtensions(message, true, spTls13);
}

std::unique_ptr<TQsDistinguishedNameList> TTls13HandshakeProtocol::ReadCertificateRequest(THandshakeMessage& message) {
  try {
    const int length = message.ReadUInt8();
    // WriteCertificate sends this context back unchanged.
    Replace(RequestContextReceived, message.ReadBytes(length));
    TTLSHelloExtensions extensions;
    extensions.ReadExtensions(message, false);
    // The schemes the server accepts for this end's CertificateVerify.
    RequestSignatureSchemes.clear();
    if (const auto* accepted = QsSignatureKeyKind::OfferedSignatureAlgorithms(&extensions))
      for (int i = 0; i < accepted->GetCount(); ++i) RequestSignatureSchemes.push_back(accepted->GetScheme(i));
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError&) {
    HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  }
  // Only the context and the signature schemes are kept from the request, so the caller gets no
  // list of issuer names.
  return nullptr;
}

void TTls13HandshakeProtocol::WriteCertificate(THandshakeMessage& message,
                                               const std::vector<TQsCertificate*>* certificates) {
  // A client answers a request with its context even when it has no
  // certificate (RFC 8446 4.4.2); the peer refuses any other.
  message.WriteVector8(RequestContextReceived);
  // The list length is not known yet, so three bytes are held open and filled in after the
  // entries.
  const int listAt = message.Reserve(3);
  if (certificates != nullptr)
    for (TQsCertificate* certificate : *certificates) {
      // Null entries are left out. With a null or empty list the message carries a list length of
      // 0, which is how a client says it has no certificate.
      if (certificate == nullptr) continue;
      message.WriteVector24(certificate->GetRawData());
      // Each entry ends with its own extension block, here an empty one of two zero bytes.
      message.WriteUInt16(0);
    }
  // Counts the bytes after the length field. One certificate of 1000 bytes makes an entry of 3 +
  // 1000 + 2 = 1005, written as 00 03 ED.
  message.SetUInt24At(static_cast<std::uint32_t>(message.GetEndPosition() - listAt - 3), listAt);
}

// Certificates are appended as they are decoded, so when an alert is raised midway the list may
// already hold the earlier ones. An empty list adds nothing and raises no alert here; judging it
// is left to the caller.
void TTls13HandshakeProtocol::ReadCertificate(THandshakeMessage& message, TQsCertificateOwnedList& certificates) {
  auto decodeError = [&]() { HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage); };
  try {
    const int contextLength = message.ReadUInt8();
    const TBytes context = message.ReadBytes(contextLength);
    // An end that sent no request has an empty RequestContextSent, so for a client this demands an
    // empty context from the server.
    if (context != RequestContextSent) decodeError();
    const int listLength = static_cast<int>(message.ReadUInt24());
    if (listLength > message.Remaining()) decodeError();
    // Lengths inside the list are checked against this end, not the end of the message, so an
    // entry cannot reach past the list that contains it.
    const int listEnd = message.GetReadPosition() + listLength;
    for (int position = 0; message.GetReadPosition() < listEnd; ++position) {
      const int length = static_cast<int>(message.ReadUInt24());
      if (length > listEnd - message.GetReadPosition()) decodeError();
      TBytesStream stream(message.ReadBytes(length));
      auto certificate = std::make_unique<TQsCertificate>();
      try {
        certificate->ImportFromStream(stream);
      } catch (const EQsError&) {
        certificate.reset();
        decodeError();
      }
      // The name is the position in the list, so "0" is the first certificate sent, which in TLS
      // is the sender's own.
      certificate->SetItemName(std::to_string(position));
      certificates.push_back(std::move(certificate));
      // The two-byte extension length must itself fit in the list before it is read.
      if (2 > listEnd - message.GetReadPosition()) decodeError();
      const int extensionsLength = message.ReadUInt16();
      if (extensionsLength > listEnd - message.GetReadPosition()) decodeError();
      // Certificate extensions are stepped over by length, without looking at their content.
      message.Skip(extensionsLength);
    }
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError&) {
    decodeError();
  }
}

// ===========================================================================
// CertificateVerify

TBytes TTls13HandshakeProtocol::CertificateVerifyContent(TQsSSLConnectionEnd end) {
  // The signed content is 64 spaces, the role string, a zero byte and the transcript hash. With
  // SHA-256 that is 64 + 33 + 1 + 32 = 130 bytes. The parameter names the signer, so a verifier
  // passes its peer's role, and the transcript must end with the signer's Certificate message when
  // this is called.
  TBytes content(64, 0x20);
  const TBytes context = ToBytes(end == ceServer ? ServerVerifyContext : ClientVerifyContext);
  content.insert(content.end(), context.begin(), context.end());
  content.push_back(0);
  const TBytes& hash = GetTranscriptHash();
  content.insert(content.end(), hash.begin(), hash.end());
  return content;
}

bool TTls13HandshakeProtocol::SelectCertificateVerifyScheme(TQsCertificate& certificate,
                                                            const std::vector<TQsSSLSignatureScheme>& accepted,
                                                            TQsSSLSignatureScheme& scheme) {
  TQsKey& key = certificate.GetKey();
  // The scheme of the key: RSA-PSS of the key's kind (rsa_pss_pss for an
  // id-RSASSA-PSS key, rsa_pss_rsae for an rsaEncryption key, whatever
  // signed the certificate), the ECDSA scheme of the curve, or Ed25519.
  scheme = ssRSA_PSS_RSAE_SHA256;
  if (key.GetAlgorithm() == aaRSA) {
    scheme = QsSignatureKeyKind::DefaultRsaPssScheme(certificate);
  } else if (key.GetAlgorithm() == aaEC && IsEd25519Key(key)) {
    scheme = ssEd25519;
  } else if (key.GetAlgorithm() != aaEC || !EcdsaSchemeOfCurve(key.GetCurveName(), scheme)) {
    return false;
  }
  // With no list from the peer the key's own default scheme, chosen above, stands.
  if (accepted.empty()) return true;
  // The peer's order decides: the first listed scheme that fits wins, even over the default. For a
  // P-384 key and the list rsa_pss_rsae_sha256, ecdsa_secp256r1_sha256, ecdsa_secp384r1_sha384,
  // the first fails on the key algorithm, the second on the curve, and the third is taken.
  for (TQsSSLSignatureScheme candidate : accepted) {
    const TQsSignatureSchemeInfo& info = SignatureSchemeTable[candidate];
    if (info.Hash == haSHA1 || !SchemeFitsKey(candidate, certificate)) continue;
    // TLS 1.3 RSA signatures are RSA-PSS (of the key's kind, above).
    if (info.Key == aaRSA && info.Padding != TQsPaddingMode::pmPSS) continue;
    scheme = candidate;
    return true;
  }
  return false;
}

void TTls13HandshakeProtocol::SignCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  // The peer's list: a server follows the ClientHello's signature_algorithms
  // (not signature_algorithms_cert, which only names certificate
  // signatures), a client those of the CertificateRequest (RFC 8446 4.4.3).
  std::vector<TQsSSLSignatureScheme> accepted;
  if (ConnectionEnd == ceServer) {
    const TTLSHelloExtensions* hello = HandshakeLayer.GetOptions().ClientHelloExtensions;
    if (const auto* offered = QsSignatureKeyKind::OfferedSignatureAlgorithms(hello))
      for (int i = 0; i < offered->GetCount(); ++i) accepted.push_back(offered->GetScheme(i));
  } else {
    accepted = RequestSignatureSchemes;
  }
  TQsSSLSignatureScheme scheme = ssRSA_PSS_RSAE_SHA256;
  if (!SelectCertificateVerifyScheme(*certificate, accepted, scheme)) {
    // A key no TLS 1.3 scheme signs; or (a server) none the client offered.
    if (ConnectionEnd == ceServer && !accepted.empty()) HandshakeLayer.RaiseAlert(adHandshakeFailure, seCannotSignData);
    // A client answers with its key's own scheme; the server judges it.
    if (!SelectCertificateVerifyScheme(*certificate, {}, scheme))
      HandshakeLayer.RaiseAlert(adUnsupportedCertificate, seCannotSignData);
  }
  // Signs under this end's own role. The transcript must already include this end's Certificate
  // but not the message being written.
  const TBytes signature = QsSignatureKeyKind::SignWithScheme(*certificate, scheme, CertificateVerifyContent(ConnectionEnd));
  message.WriteUInt16(TCipherSuites::SignatureSchemeToCode(scheme));
  message.WriteVector16(signature);
}

void TTls13HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& message, TQsCertificate* certificate) {
  if (certificate == nullptr) QsUtils::RaiseError(sePeerCertificateNotReceived);
  // 255 marks a code without a known scheme, and is kept as an integer until it has been ruled
  // out.
  int schemeOrdinal = 255;
  TBytes signature;
  try {
    schemeOrdinal = TCipherSuites::CodeToSignatureScheme(message.ReadUInt16());
    const int length = message.ReadUInt16();
    if (length == 0) HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
    signature = message.ReadBytes(length);
    // Nothing may follow the signature.
    if (message.Remaining() != 0) HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError&) {
    HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  }
  if (ConnectionEnd == ceServer) {
    // RFC 8446 4.4.3: a scheme the CertificateRequest listed (an unknown
    // code never is).
    const std::vector<TQsSSLSignatureScheme> listed = AcceptedSignatureSchemes();
    if (schemeOrdinal == 255 ||
        std::find(listed.begin(), listed.end(), static_cast<TQsSSLSignatureScheme>(schemeOrdinal)) == listed.end())
      HandshakeLayer.RaiseAlert(adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  // Has to come before the cast and the table lookups below, which would otherwise index
  // SignatureSchemeTable with 255. For a server the check above has already caught this case.
  if (schemeOrdinal == 255) HandshakeLayer.RaiseAlert(adDecryptError, seInvalidSignatureSchemeAlgorithm);
  const auto scheme = static_cast<TQsSSLSignatureScheme>(schemeOrdinal);
  if (!SchemeFitsKey(scheme, *certificate))
    HandshakeLayer.RaiseAlert(adDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  if (SignatureSchemeTable[scheme].Hash == haSHA1) HandshakeLayer.RaiseAlert(adInsufficientSecurity, seInvalidHashAlgorithm);
  // RFC 8446 4.4.3: RSA CertificateVerify signatures are RSASSA-PSS only.
  if (SignatureSchemeTable[scheme].Key == aaRSA && SignatureSchemeTable[scheme].Padding != TQsPaddingMode::pmPSS)
    HandshakeLayer.RaiseAlert(adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // The signature was made by the other end, so its role string goes into the content to be
  // checked.
  const TQsSSLConnectionEnd peer = ConnectionEnd == ceClient ? ceServer : ceClient;
  if (!QsSignatureKeyKind::VerifyWithScheme(*certificate, scheme, CertificateVerifyContent(peer), signature))
    HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}

// ===========================================================================
// Finished

TBytes TTls13HandshakeProtocol::FinishedData(const TBytes& baseKey) {
  // The verify data is an HMAC over the transcript hash, under a "finished" key expanded from the
  // sender's traffic secret. The result has the length of the digest, and the transcript must end
  // just before the Finished it belongs to.
  const THashClass hash = ScheduleHash();
  const TSecret finishedKey(HkdfExpandLabel(hash, baseKey, "finished", TBytes(), hash->DigestSize()));
  THMAC mac(hash, finishedKey.Bytes);
  TBytes data = mac.ComputeHash(GetTranscriptHash());
  Wipe(mac.HashValue);
  return data;
}

void TTls13HandshakeProtocol::WriteFinished(THandshakeMessage& message) {
  const bool client = ConnectionEnd == ceClient;
  TBytes& handshakeSecret = client ? ClientHandshakeTrafficSecret : ServerHandshakeTrafficSecret;
  // A post-handshake Finished (after post-handshake authentication) is keyed
  // from the current traffic secret.
  const TBytes& base = handshakeSecret.empty() ? (client ? ClientTrafficSecret : ServerTrafficSecret) : handshakeSecret;
  TSecret data(FinishedData(base));
  message.WriteBytes(data.Bytes);
  // Must come after FinishedData, because base may refer to this very secret. Once it is empty, a
  // later Finished takes the current traffic secret instead.
  Wipe(handshakeSecret);
}

void TTls13HandshakeProtocol::VerifyFinished(const TBytes& data, int offset, int count) {
  const bool client = ConnectionEnd == ceClient;
  // The peer's secret is needed here: a client checks the server's Finished and a server the
  // client's.
  TBytes& handshakeSecret = client ? ServerHandshakeTrafficSecret : ClientHandshakeTrafficSecret;
  // The exact length is required before the comparison reads count bytes at offset. The sum is
  // formed in size_t, so large int values cannot overflow it.
  if (count != HashLength() || offset < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > data.size())
    HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  const TBytes& base = handshakeSecret.empty() ? (client ? ServerTrafficSecret : ClientTrafficSecret) : handshakeSecret;
  const TSecret expected(FinishedData(base));
  // Compares without stopping at the first difference, so the time taken does not tell how many
  // leading bytes were right.
  const bool equal = QsCryptoBytes::ConstantTimeEqual(expected.Bytes.data(), data.data() + offset,
                                                      static_cast<std::size_t>(count));
  // Wiped before the result is acted on, so the secret goes whether the Finished matched or an
  // alert is raised.
  Wipe(handshakeSecret);
  if (!equal) HandshakeLayer.RaiseAlert(adDecryptError, seHashVerificationNotCorrespond);
}

// ===========================================================================
// Tickets and binders

void TTls13HandshakeProtocol::WriteNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session) {
  // The secret has to be in the session before sealing, since the server later restores it from
  // the ticket to compute the PSK. DeriveResumptionSecret must therefore have run.
  session.SetMasterSecret(ResumptionMasterSecret);
  const std::unique_ptr<TQsNewSessionTicketExt> ticket = SealSessionTicket(session);
  message.WriteUInt32(ticket->Lifetime);
  message.WriteUInt32(ticket->AgeAdd);
  message.WriteVector8(ticket->Nonce);
  message.WriteVector16(ticket->Ticket);
  // An empty extension block; its length field has to be present even so.
  message.WriteUInt16(0);
}

void TTls13HandshakeProtocol::ReadNewSessionTicket(THandshakeMessage& message, TQsSSLSessionInfo& session) {
  auto ticket = std::make_unique<TQsNewSessionTicketExt>();
  try {
    ticket->Lifetime = message.ReadUInt32();
    ticket->AgeAdd = message.ReadUInt32();
    ticket->Nonce = message.ReadBytes(message.ReadUInt8());
    ticket->Ticket = message.ReadBytes(message.ReadUInt16());
    // The extension block is mandatory.
    if (message.Remaining() < 2) QsUtils::RaiseError(seInvalidMessage);
    ticket->GetExtensions().ReadExtensions(message, false);
  } catch (const EQsAlertError&) {
    throw;
  } catch (const EQsError&) {
    HandshakeLayer.RaiseAlert(adDecodeError, seInvalidMessage);
  }
  // The arrival time on the local clock; Lifetime and the ticket age count from it.
  ticket->CreationTime = UnixNow();
  // A ticket's PSK derives from the resumption secret of the connection
  // that received it. The session keeps one secret, so tickets of an
  // earlier connection (the one this one resumed) go with the secret they
  // belong to: the session holds only tickets of the newest connection.
  if (session.GetMasterSecret() != ResumptionMasterSecret) session.Tickets.Clear();
  session.Tickets.Add(std::unique_ptr<TQsPersistent>(std::move(ticket)));
  session.SetMasterSecret(ResumptionMasterSecret);
}

TBytes TTls13HandshakeProtocol::HashPartialHello(THashClass hash, const THandshakeMessage& message, int length) {
  // RFC 8446 4.2.11.2: the binder covers the transcript before this
  // ClientHello (after a HelloRetryRequest: message_hash and the retry
  // request) and the ClientHello up to its binders list.
  // length counts from the start of the buffer; a received hello need not
  // start there (its record header, or an earlier message, may come first).
  const int start = message.GetBodyStart() - THandshakeMessage::HeaderSize;
  if (start < 0 || length < start) QsUtils::RaiseError(seInvalidInputArgs);
  auto hasher = hash->Create();
  // Hashes the stored messages afresh with the given hash, because the ticket's hash may differ
  // from the one this connection ends up with.
  if (TranscriptLength > 0) hasher->Update(Transcript.data(), static_cast<std::size_t>(TranscriptLength));
  return hasher->ComputeHash(message.GetData().data() + start, static_cast<std::size_t>(length - start));
}

TBytes TTls13HandshakeProtocol::ComputeBinder(THashClass hash, const THandshakeMessage& message, int length) {
  // BinderFinishedKey must come from a DeriveEarlySecretWith call with the same hash and a PSK
  // that is not empty.
  THMAC mac(hash, BinderFinishedKey);
  return mac.ComputeHash(HashPartialHello(hash, message, length));
}

void TTls13HandshakeProtocol::WritePskBinder(THandshakeMessage& message, const TBytes& resumptionSecret,
                                             const TBytes& ticketNonce) {
  // The suite in force must already be that of the resumed session, since its hash decides both
  // the PSK and the length of the binder.
  const THashClass hash = ScheduleHash();
  const int length = hash->DigestSize();
  {
    const TSecret psk(ResumptionPsk(hash, resumptionSecret, ticketNonce));
    // Besides the binder keys this leaves CurrentSecret ready for DeriveHandshakeSecrets when the
    // server accepts the PSK.
    DeriveEarlySecret(psk.Bytes);
  }
  // One binder: its 2-byte list length, 1-byte length and bytes.
  const int partial = message.GetEndPosition() - (2 + 1 + length);
  if (partial < THandshakeMessage::HeaderSize) QsUtils::RaiseError(seInvalidInputArgs);
  const TBytes binder = ComputeBinder(hash, message, partial);
  const int at = message.GetEndPosition() - length;
  // Overwrites the reserved bytes in place, so no length or offset in the message changes.
  for (int i = 0; i < length; ++i) message.SetUInt8At(binder[static_cast<std::size_t>(i)], at + i);
}

void TTls13HandshakeProtocol::CheckResumption(THandshakeMessage& clientHello, TTLSHelloExtensions& extensions,
                                              TQsSSLSessionInfo& session, int& index) {
  // Stays -1 unless a binder matches, which tells the caller that no offered identity was taken.
  index = -1;
  auto* preSharedKey = extensions.Find<TTLSPreSharedKeyExtension>();
  if (preSharedKey == nullptr) return;
  const int count = preSharedKey->IdentityCount();
  // The binders list as it was received: 2 bytes, then per binder its
  // length byte and bytes.
  int bindersSize = 2;
  // Two SHA-256 binders give 2 + 33 + 33 = 68 bytes to leave out. The total covers the binders of
  // all identities, since each binder is computed over the same hello cut before the list.
  for (int i = 0; i < count; ++i) bindersSize += 1 + static_cast<int>(preSharedKey->GetIdentity(i)->Binder.size());
  const int partial = clientHello.GetEndPosition() - bindersSize;
  // Binder sizes that would reach back before the body of the hello cannot be hashed, so
  // resumption is not taken up.
  if (partial < clientHello.GetBodyStart()) return;
  for (int i = 0; i < count; ++i) {
    TQsNewSessionTicket& identity = *preSharedKey->GetIdentity(i);
    TQsSSLSessionInfo restored;
    // A ticket that cannot be unsealed is passed over and the next identity is tried.
    if (!UnsealSessionTicket(identity, restored)) continue;
    session.CipherAlgorithm = restored.CipherAlgorithm;
    // The hash belongs to the suite the ticket was issued under, as the client computed its binder
    // with that one.
    const THashClass hash = ScheduleHash(restored.CipherAlgorithm);
    {
      const TSecret psk(ResumptionPsk(hash, restored.GetMasterSecret(), restored.TicketNonce));
      DeriveEarlySecretWith(hash, psk.Bytes);
    }
    const TBytes binder = ComputeBinder(hash, clientHello, partial);
    // The lengths are compared first because the constant-time comparison takes a single length
    // for both buffers.
    if (binder.size() == identity.Binder.size() &&
        QsCryptoBytes::ConstantTimeEqual(binder.data(), identity.Binder.data(), binder.size())) {
      // On a match the secrets of this PSK stay in place, so CurrentSecret can go straight into
      // DeriveHandshakeSecrets.
      index = i;
      return;
    }
    // Removes what DeriveEarlySecretWith set for this identity, so a PSK whose binder did not
    // match cannot feed the key schedule. If no identity matches, CurrentSecret has to be derived
    // anew before the handshake stage.
    Wipe(CurrentSecret);
    Wipe(BinderKey);
    Wipe(BinderFinishedKey);
  }
}
