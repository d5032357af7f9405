// TRecordProtection: the protection of one direction of a TLS record
// stream: sealing a fragment into a protected record body and opening a
// received one, for SSL 3.0, TLS 1.0-1.2 (stream and CBC ciphers with
// MAC-then-encrypt, AES-GCM and ChaCha20-Poly1305) and TLS 1.3 (AEAD with
// the inner content type).
//
// Guarantees:
// - Opening a CBC record checks padding and MAC with the same work whatever
//   the padding holds: the padding is checked over a fixed window with
//   masks, the received MAC is taken out of the record with masks, the MAC
//   is computed over the fragment the padding gives and topped up with
//   dummy hash blocks to the block count of the longest fragment the
//   record could carry, and a bad padding and a bad MAC give the one answer
//   rfBadMac. Nothing of the plaintext is handed out before the check.
// - AEAD records are authenticated before any plaintext is released (the
//   cipher's rule); a tag mismatch is the answer rfBadMac.
// - Each sealed or opened protected record advances the sequence number by
//   one; nonces are never reused within one installation: the TLS 1.2
//   AES-GCM explicit part counts up from a random start, the other AEAD
//   nonces are the fixed IV XOR the sequence number.
// - Keys, IVs and MAC state are owned and wiped with their objects.
// Objects have no lock: the record layer serialises each direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/QsHashAlgorithm.h"
#include "crypto/QsRNG.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/RtlTypes.h"

// The record format a direction is protected with.
enum TRecordVersion : std::uint8_t {
  rvSsl3,   // SSL 3.0 MAC, unchecked CBC padding, chained CBC IV
  rvTls10,  // TLS MAC and padding, chained CBC IV
  rvTls11,  // TLS 1.0 plus an explicit CBC IV per record (also TLS 1.2)
  rvTls13,  // AEAD only, inner content type, nonce = IV XOR sequence
};

// How a direction's cipher protects records.
enum TRecordCipherKind : std::uint8_t {
  rkNone,    // nothing installed: fragments travel in clear
  rkStream,  // stream cipher with MAC-then-encrypt
  rkCBC,     // block cipher in CBC mode with MAC-then-encrypt
  rkGCM,     // AES-GCM (explicit 8-byte nonce below TLS 1.3)
  rkChaCha,  // ChaCha20-Poly1305
};

// The answer of Open.
enum TRecordFault : std::uint8_t {
  rfNone,       // opened; the fragment is valid
  rfBadLength,  // body too short for MAC / tag, or not a whole number of blocks
  rfBadMac,     // MAC, padding or AEAD tag wrong (never told apart)
  rfBadInner,   // TLS 1.3 inner plaintext all zeros, or of type change_cipher_spec
};

class TRecordProtection {
 public:
  // Size of the AEAD tag.
  static constexpr int TagSize = 16;
  // Room a sealed record may need beyond its fragment (explicit IV, MAC,
  // padding, inner type, tag), well inside the 2,048 bytes a record builder
  // asks for.
  static constexpr int MaxOverhead = 16 + 64 + 256 + 1 + TagSize;

  // random: where explicit IVs, the random start of the GCM nonce and SSL
  // 3.0 padding bytes come from (not owned; must outlive the object).
  TRecordProtection(bool writeSide, IQsRandom& random);
  TRecordProtection(const TRecordProtection&) = delete;
  TRecordProtection& operator=(const TRecordProtection&) = delete;
  ~TRecordProtection();

  // Installs the protection of this direction and restarts its sequence
  // number at 0; takes ownership of cipher and mac (mac null for AEAD).
  // The kind is taken from the cipher: GCM mode is AEAD (AES-GCM when the
  // cipher is AES, otherwise ChaCha20-Poly1305), CBC mode is CBC and any
  // other mode a stream cipher. iv: for AEAD the fixed IV of 4 to 12 bytes
  // (the rest of the 12-byte nonce base is random on the write side and
  // zero on the read side); ignored otherwise (a CBC cipher carries its
  // initial IV). Answers false, installing nothing, for a null cipher, an
  // AEAD IV outside 4..12 bytes, AEAD under SSL 3.0, or a non-AEAD cipher
  // under TLS 1.3 or without a MAC.
  bool Install(TRecordVersion version, std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& iv,
               std::unique_ptr<THashAlgorithm> mac);
  // Drops cipher and MAC (wiped); the direction is unprotected again and
  // its sequence number 0.
  void Clear();

  bool Active() const { return Kind != rkNone; }
  TRecordCipherKind GetKind() const { return Kind; }
  TRecordVersion GetVersion() const { return Version; }
  int MacSize() const { return MacLength; }
  // Bytes sent in clear before the encrypted part: the explicit CBC IV
  // (TLS 1.1 and later) or the explicit GCM nonce (below TLS 1.3).
  int ExplicitLength() const;

  // Records protected or opened since the installation.
  std::uint64_t Sequence = 0;

  // Builds one protected record at record (room for 5 + count +
  // MaxOverhead bytes): header (type, major, minor, length) and body.
  // data may not overlap record. Under TLS 1.3 the real type goes inside
  // and the header carries application data (23). Returns the record's
  // full size (header included). Without protection the fragment is
  // copied as it is.
  int Seal(Byte* record, Byte type, Byte major, Byte minor, const Byte* data, int count);

  // Opens the record whose header is at record and whose body of
  // bodyLength bytes follows it; decrypts in place. On rfNone the fragment
  // is at record + fragmentOffset, fragmentLength bytes long, and type is
  // its content type (the inner one under TLS 1.3); on any fault the
  // sequence number is unchanged and nothing of the body may be used.
  TRecordFault Open(Byte* record, int bodyLength, int& fragmentOffset, int& fragmentLength, Byte& type);

  // The 12-byte nonce base of an AEAD direction (tests and diagnostics);
  // empty otherwise.
  const TBytes& NonceBase() const { return IV; }
  // Sets the counting part (bytes 4 to 11) of the TLS 1.2 AES-GCM write
  // nonce, e.g. to continue a known sequence; ignored for other kinds.
  void SetExplicitNonce(std::uint64_t value);

 private:
  void ComputeMac(Byte type, Byte major, Byte minor, const Byte* fragment, int length, Byte* out);
  void AeadNonce(Byte* nonce) const;
  int SealCBC(Byte* body, Byte type, Byte major, Byte minor, const Byte* data, int count);
  TRecordFault OpenCBC(Byte* record, int bodyLength, int& fragmentOffset, int& fragmentLength);

  const bool WriteSide;
  IQsRandom& Random;
  TRecordVersion Version = rvTls10;
  TRecordCipherKind Kind = rkNone;
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  std::unique_ptr<THashAlgorithm> Mac;
  int MacLength = 0;
  int MacBlock = 64;     // block length of the MAC's hash
  int MacLengthField = 8;  // bytes of the hash's length field
  int BlockSize = 1;
  TBytes IV;   // AEAD: 12-byte nonce base (fixed part + counter / zeros)
  TBytes AAD;  // AEAD additional data (13 bytes, 5 under TLS 1.3)
  TBytes MacValue;  // scratch for computed and received MACs
};
