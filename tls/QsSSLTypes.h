// The TLS engine's vocabulary: protocol versions and their record bytes,
// content, handshake and alert types with their wire codes, signature
// schemes and named groups with their codes, the cipher-suite keys of a
// negotiated suite (TCipherSuite), the session and session-ticket objects
// kept for resumption, an asynchronous-result object, the version and
// compression helpers and the RFC 7919 finite-field groups.
//
// Guarantees:
// - Every code table is a constant indexed by the enumeration's ordinal;
//   the reverse lookups never raise for an unknown code (they give
//   ctUnknown, htNothing or 255) unless stated otherwise.
// - Nothing here does I/O or keeps mutable global state. The RFC 7919
//   group integers are built once, on first use, and are read-only after.
// - A session info wipes its master secret (zero-fill) before letting it
//   go; copies of a session info never share a master-secret buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "base/QsTypes.h"
#include "crypto/QsHashAlgorithm.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "keys/key/QsRSAParams.h"
#include "rtl/Exceptions.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"
#include "x509/QsCertificateExts.h"

class TBigInteger;
class TQsCertificate;

// ---------------------------------------------------------------------------
// Enumerations and their wire codes

enum TQsSSLProtocol : std::uint8_t { spSsl3, spTls1, spTls11, spTls12, spTls13 };
// A set of versions; GetBits() is the one-byte form (bit n = ordinal n).
using TQsSSLProtocols = TQsEnumSet<TQsSSLProtocol>;
// The versions a client enables unless told otherwise (the byte 12).
inline constexpr TQsSSLProtocols DefaultSSLProtocols{spTls11, spTls12};

// Record version bytes of a protocol.
struct TQsProtocolVersion {
  Byte Major;
  Byte Minor;
};
// (3,0) .. (3,3), and (3,3) again for spTls13 (which is negotiated through
// the supported_versions extension).
constexpr TQsProtocolVersion SSLProtocolVersions[5] = {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 3}};

enum TQsSSLConnectionEnd : std::uint8_t { ceClient, ceServer };
// Result of processing received records.
enum TQsSSLStatus : std::uint8_t { ssOK, ssContinueNeeded, ssMessageIncomplete, ssShuttedDown };
enum TQsExtendedMasterSecretMode : std::uint8_t { emsmDisable, emsmAllow, emsmRequire };
enum TQsCredentialVerification : std::uint8_t { cvManual, cvAuto, cvNone };
enum TQsECurveDomainType : std::uint8_t { ecdtExplicitPrime, ecdtExplicitChar2, ecdtNamedCurve };
enum TQsFiniteFieldGroupType : std::uint8_t { ffDHE2048, ffDHE3072, ffDHE4096, ffDHE6144, ffDHE8192 };

enum TQsContentType : std::uint8_t {
  ctChangeCipherSpec, ctAlert, ctHandshake, ctApplicationData, ctHeartBeat, ctUnknown
};
// ctUnknown has no code; its entry (255) is never sent.
constexpr Byte ContentTypeCodes[6] = {20, 21, 22, 23, 24, 255};

enum TQsAlertLevel : std::uint8_t { alWarning, alFatal };
constexpr Byte AlertLevelCodes[2] = {1, 2};

enum TQsKeyUpdateRequest : std::uint8_t { kurUpdateNotRequested, kurUpdateRequested };
constexpr Byte KeyUpdateRequestCodes[2] = {0, 1};

// The first 15 values are handshake message types; the last five are states
// of the handshake layer sharing the type, so that one field can hold the
// last message or a state.
enum TQsHandshakeType : std::uint8_t {
  htHelloRequest, htClientHello, htServerHello, htNewSessionTicket, htEndOfEarlyData,
  htEncryptedExtensions, htCertificate, htServerKeyExchange, htCertificateRequest, htServerHelloDone,
  htCertificateVerify, htClientKeyExchange, htFinished, htKeyUpdate, htMessageHash,
  htShuttdownSent, htShuttdownRecv, htShuttedDown, htChangeCipherSpec, htNothing
};
constexpr Byte HandshakeTypeCodes[20] = {0,  1,  2,  4,   5,   8,   11,  12,  13,  14,
                                         15, 16, 20, 24, 254, 201, 202, 203, 204, 255};

// RFC 8446 4.1.3: the server random that marks a HelloRetryRequest.
constexpr Byte HelloRetryRequestRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                              0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                              0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// RFC 8446 4.1.3: the first 7 of the last 8 bytes of a server random that
// negotiated a lower version than it could have; the 8th is 1 for TLS 1.2,
// 0 below.
constexpr Byte DowngradeSentinel[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};

enum TQsAlertDescription : std::uint8_t {
  adCloseNotify, adUnexpectedMessage, adBadRecordMac, adDecryptionFailed, adRecordOverflow,
  adDecompressionFailure, adHandshakeFailure, adBadCertificate, adUnsupportedCertificate,
  adCertificateRevoked, adCertificateExpired, adCertificateUnknown, adIllegalParameter, adUnknownCa,
  adAccessDenied, adDecodeError, adDecryptError, adExportRestriction, adProtocolVersion,
  adInsufficientSecurity, adInternalError, adInappropriateFallback, adUserCanceled, adNoRenegotiation,
  adMissingExtension, adUnsupportedExtension, adUnrecognizedName, adBadCertificateStatusResponse,
  adUnknownPskIdentity, adCertificateRequired, adNoApplicationProtocol
};
constexpr Byte AlertDescriptionCodes[31] = {0,  10, 20, 21, 22, 30,  40,  42,  43,  44,  45,  46,  47,  48,  49, 50,
                                            51, 60, 70, 71, 80, 86, 90, 100, 109, 110, 112, 113, 115, 116, 120};

// The 47 rows of the cipher-suite table (QsCipherSuites); caNone is a
// placeholder that is never negotiated.
enum TQsSSLCipherAlgorithm : std::uint8_t {
  caNone,
  caAnon_RC4_128_MD5, caAnon_3DES_168_CBC_SHA, caAnon_AES_128_CBC_SHA, caAnon_AES_256_CBC_SHA,
  caAnon_AES_128_CBC_SHA256, caAnon_AES_256_CBC_SHA256,
  caRSA_RC4_128_MD5, caRSA_RC4_128_SHA, caRSA_DES_56_CBC_SHA, caRSA_3DES_168_CBC_SHA, caRSA_AES_128_CBC_SHA,
  caRSA_AES_256_CBC_SHA, caRSA_AES_128_CBC_SHA256, caRSA_AES_256_CBC_SHA256, caRSA_AES_128_GCM_SHA256,
  caRSA_AES_256_GCM_SHA384,
  caDHE_RSA_DES_56_CBC_SHA, caDHE_RSA_3DES_168_CBC_SHA, caDHE_RSA_AES_128_CBC_SHA, caDHE_RSA_AES_256_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA256, caDHE_RSA_AES_256_CBC_SHA256, caDHE_RSA_AES_128_GCM_SHA256,
  caDHE_RSA_AES_256_GCM_SHA384, caDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_RSA_RC4_128_SHA, caECDHE_RSA_3DES_168_CBC_SHA, caECDHE_RSA_AES_128_CBC_SHA,
  caECDHE_RSA_AES_256_CBC_SHA, caECDHE_RSA_AES_128_CBC_SHA256, caECDHE_RSA_AES_256_CBC_SHA384,
  caECDHE_RSA_AES_128_GCM_SHA256, caECDHE_RSA_AES_256_GCM_SHA384, caECDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_ECDSA_RC4_128_SHA, caECDHE_ECDSA_3DES_168_CBC_SHA, caECDHE_ECDSA_AES_128_CBC_SHA,
  caECDHE_ECDSA_AES_256_CBC_SHA, caECDHE_ECDSA_AES_128_CBC_SHA256, caECDHE_ECDSA_AES_256_CBC_SHA384,
  caECDHE_ECDSA_AES_128_GCM_SHA256, caECDHE_ECDSA_AES_256_GCM_SHA384, caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
  caAES_128_GCM_SHA256, caAES_256_GCM_SHA384, caCHACHA20_POLY1305_SHA256
};
constexpr int SSLCipherAlgorithmCount = 47;

// RFC 8446 SignatureScheme values.
enum TQsSSLSignatureScheme : std::uint8_t {
  ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA384, ssRSA_PKCS1_SHA512, ssECDSA_SECP256r1_SHA256,
  ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384,
  ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_PSS_SHA256, ssRSA_PSS_PSS_SHA384, ssRSA_PSS_PSS_SHA512, ssEd25519,
  ssRSA_PKCS1_SHA1, ssECDSA_SHA1
};
constexpr int SSLSignatureSchemeCount = 15;

// What the TLS 1.2/1.3 services use to pick and check a signature: the
// hash, the key algorithm, the signature padding and, for the RSA-PSS
// schemes, the kind of RSA key they are for (pmPKCS1: an rsaEncryption
// key, pmPSS: an id-RSASSA-PSS key; pmNone: any). The services decide by
// the certificate key's identifier (tls/QsSignatureKeyKind), which agrees
// with this column.
struct TQsSignatureSchemeInfo {
  std::uint16_t Code;
  TQsHashAlgorithm Hash;
  TQsAsymmetricAlgorithm Key;
  TQsPaddingMode Padding;
  TQsPaddingMode CertificatePadding;
};
extern const TQsSignatureSchemeInfo SignatureSchemeTable[SSLSignatureSchemeCount];

// RFC 8422 / RFC 7919 NamedGroup values. The first 26 are in TQsECName
// order (ordinal n < 26 names the same curve in both); the last five follow
// TQsFiniteFieldGroupType.
enum TQsKExNamedGroupType : std::uint8_t {
  kex_x25519, kex_secp160r1, kex_secp160r2, kex_secp160k1, kex_secp192r1, kex_secp192k1, kex_secp224r1,
  kex_secp224k1, kex_secp256r1, kex_secp256k1, kex_secp384r1, kex_secp521r1, kex_sect163r1, kex_sect163r2,
  kex_sect163k1, kex_sect193r1, kex_sect193r2, kex_sect233r1, kex_sect233k1, kex_sect239k1, kex_sect283r1,
  kex_sect283k1, kex_sect409r1, kex_sect409k1, kex_sect571r1, kex_sect571k1,
  kex_ffDHE2048, kex_ffDHE3072, kex_ffDHE4096, kex_ffDHE6144, kex_ffDHE8192
};
constexpr int KExNamedGroupCount = 31;
constexpr int NamedCurveCount = 26;
constexpr std::uint16_t NamedGroupCodes[KExNamedGroupCount] = {
    29, 16, 17, 15, 19, 18, 21, 20, 23, 22, 24, 25, 2,   3,   1,  4,
    5,  7,  6,  8,  10, 9,  12, 11, 14, 13, 256, 257, 258, 259, 260};

// Whether TLS 1.3 defines group (RFC 8446 4.2.7): x25519, secp256r1,
// secp384r1, secp521r1 and the five ffdhe groups. The other curves serve
// TLS 1.2 and older only.
constexpr bool IsTls13Group(TQsKExNamedGroupType group) {
  return group == kex_x25519 || group == kex_secp256r1 || group == kex_secp384r1 || group == kex_secp521r1 ||
         group >= kex_ffDHE2048;
}

// ---------------------------------------------------------------------------
// Keys of a negotiated suite

// The keys of one negotiated suite for both directions, built by a protocol
// service and consumed by the handshake layer. Owns the four objects; a
// consumer that takes one over moves it out (the field becomes null). The
// IVs are wiped when the suite is destroyed.
class TCipherSuite {
 public:
  TCipherSuite() = default;
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;
  ~TCipherSuite();

  std::unique_ptr<TSymmetricAlgorithm> LocalCipher;   // write direction
  std::unique_ptr<TSymmetricAlgorithm> RemoteCipher;  // read direction
  std::unique_ptr<THashAlgorithm> LocalMAC;           // null for AEAD suites
  std::unique_ptr<THashAlgorithm> RemoteMAC;          // null for AEAD suites
  TBytes LocalIV;
  TBytes RemoteIV;
};

// ---------------------------------------------------------------------------
// Session tickets and session information

// One session ticket. CreationTime: seconds of the system clock when the
// ticket was made, received or (for a ticket a server opens) sealed.
// Lifetime: seconds; in an identity a TLS 1.3 server receives it holds the
// obfuscated ticket age in milliseconds. Binder: the PSK binder received
// with an identity. Subclasses (tickets carrying extensions) override Clone
// and Assign.
class TQsNewSessionTicket : public TQsPersistent {
 public:
  TQsNewSessionTicket() = default;
  // A new ticket of this object's class with the same content.
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Copies the six fields; a source that is not a ticket raises
  // seAssignError.
  void Assign(const TQsPersistent* source) override;

  std::uint32_t CreationTime = 0;
  std::uint32_t Lifetime = 0;
  std::uint32_t AgeAdd = 0;
  TBytes Nonce;
  TBytes Ticket;
  TBytes Binder;
};

// Owning list of tickets. Assign empties the list and appends a clone of
// each source ticket, made through the source ticket's own class.
class TQsNewSessionTicketList : public TQsPersistentObjectListOf<TQsNewSessionTicket> {};

// What a finished handshake leaves for resumption and for the application.
class TQsSSLSessionInfo : public TQsPersistent {
 public:
  TQsSSLSessionInfo() = default;
  ~TQsSSLSessionInfo() override;

  std::unique_ptr<TQsPersistent> Clone() const override;
  // Copies every field: the master secret into a buffer of its own, the
  // tickets one by one into new ticket objects. A source that is not a
  // session info raises seAssignError.
  void Assign(const TQsPersistent* source) override;

  bool GetResumable() const { return Resumable; }
  // False wipes the master secret (zero-filled, then emptied), clears
  // ExtendedMasterSecret and empties Tickets.
  void SetResumable(bool value);
  const TBytes& GetMasterSecret() const { return MasterSecret; }
  // Stores a copy (the previous one is wiped); empty input leaves it empty.
  void SetMasterSecret(const TBytes& value);

  TQsSSLCipherAlgorithm CipherAlgorithm = caNone;
  TQsCompression Compression = csNone;
  TQsSSLProtocol Protocol = spSsl3;
  // The peer's end-entity certificate; a reference (not owned).
  TQsCertificate* PeerCertificate = nullptr;
  bool DisableInsertEmptyFragment = false;
  TBytes SessionID;  // at most 32 bytes
  bool ExtendedMasterSecret = false;
  TBytes TicketNonce;
  TQsNewSessionTicketList Tickets;
  int TicketCounter = 0;

 private:
  bool Resumable = false;
  TBytes MasterSecret;  // at most 48 bytes; wiped before release
};

// ---------------------------------------------------------------------------
// Asynchronous result

// The result of an asynchronous operation. Complete runs once: it stores the
// error, marks completion, runs the callback (under the optional lock) and
// signals the wait event, which is created on first request (already
// signalled when the operation has finished).
class TQsAsyncResult : public IQsAsyncResult {
 public:
  using TCallback = std::function<void(IQsAsyncResult* result)>;
  // lock may be null; it is not owned and must outlive the object.
  TQsAsyncResult(TObject* asyncState, TCallback callback, TCriticalSection* lock = nullptr);
  ~TQsAsyncResult() override;

  TObject* AsyncState() override { return State; }
  TEvent* AsyncWaitHandle() override;
  bool IsCompleted() override;
  // Ignored after the first call. An exception from the callback reaches
  // the caller after the lock is left and after the event is signalled.
  void Complete(std::unique_ptr<Exception> error);
  // Raises the stored error (if any) and forgets it.
  void RaiseStoredError();

 private:
  // Marks the end for waiters and sets the event when it exists.
  void Signal();

  TObject* State;
  TCallback Callback;
  TCriticalSection* Lock;
  std::mutex Guard;  // Completed, Signalled, WaitEvent, Error
  bool Completed = false;
  bool Signalled = false;
  std::unique_ptr<TEvent> WaitEvent;
  std::unique_ptr<Exception> Error;
};

// ---------------------------------------------------------------------------
// Helpers

class TQsSSLVersionHelper {
 public:
  TQsSSLVersionHelper() = delete;
  // The highest version of protocols not above requested (TLS 1.3 is a
  // candidate only when requested). False when none qualifies.
  static bool TryNegotiate(TQsSSLProtocols protocols, TQsSSLProtocol requested, TQsSSLProtocol& protocol);
  // The same; seNotAgreeOnProtocol when none qualifies.
  static TQsSSLProtocol Negotiate(TQsSSLProtocols protocols, TQsSSLProtocol requested);
  // (3,3) and above give spTls12, (3,2) spTls11, (3,1) spTls1, anything
  // lower spSsl3; TLS 1.3 is never derived from version bytes.
  static TQsSSLProtocol VersionToProtocol(Byte major, Byte minor);
  static TQsProtocolVersion ProtocolToVersion(TQsSSLProtocol protocol) { return SSLProtocolVersions[protocol]; }
  // spSsl3 for an empty set.
  static TQsSSLProtocol LowestProtocol(TQsSSLProtocols protocols);
  static TQsSSLProtocol HighestProtocol(TQsSSLProtocols protocols);
};

class TQsCompressionHelper {
 public:
  TQsCompressionHelper() = delete;
  // 0 (null) gives csNone, 1 (DEFLATE) csRequired; any other byte raises
  // seInvalidCompressionAlgorithm.
  static TQsCompression MethodToCompression(Byte method);
  // The compression methods a ClientHello offers: only null (0), whatever
  // the setting, since record compression is never offered.
  static void CompressionToMethods(TQsCompression compression, TBytes& methods);
};

class TQsLayersHelper {
 public:
  TQsLayersHelper() = delete;
  // 20..24 give the five content types; any other byte ctUnknown.
  static TQsContentType ContentTypeFromCode(Byte code);
  // The type of a handshake code (201..204 and 255 included); any other
  // byte htNothing.
  static TQsHandshakeType HandshakeTypeFromCode(Byte code);
};

// The shared prime of an RFC 7919 group and the shared generator 2. Built
// on first use; callers must not change them.
const TBigInteger& GetFFDHEPrime(TQsFiniteFieldGroupType group);
const TBigInteger& GetFFDHEGenerator();
