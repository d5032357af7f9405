// CMS EnvelopedData (RFC 5652 section 6, content type
// "1.2.840.113549.1.7.3"): content encrypted in CBC mode with PKCS#7
// padding (AES-128/192/256 or triple DES) under a random content-
// encryption key (CEK), and that key delivered to each recipient by key
// transport (RSA certificate), key agreement (EC certificate), a shared
// key-encryption key or a password (TQsCMSRecipients.h). Content may be a
// byte array or a window of a stream; encoding and decoding stream the
// encrypted content, so a large content is never held whole in memory.
//
// Guarantees:
// - Decryption accepts only a ciphertext whose length is a positive
//   multiple of the block size and whose padding is 1..block-size octets
//   all equal to their count; the check runs in constant time over the
//   last block and every refusal is the same EQsError seIPCorruptData.
// - The CEK and the IV live from Encrypt to a successful Encode (or the
//   next Init, Decode or the destructor) and are zeroed before they are
//   released; decrypted keys and plaintext work buffers are zeroed too.
// - Input that does not parse raises EQsError seWrongDataFormat (or the
//   code named below), never a crash; kari, kekri and pwri entries of
//   other tools (RFC 5652 implicit tags) are read.
// - ContentEncryptionAlgorithm and ContentInfo are read-only outside Init
//   and Decode (seChangingReadOnlyObject).
// One object serves one caller at a time.
#pragma once

#include <memory>
#include <string>

#include "crypto/QsKeyDerivation.h"
#include "x509/QsCMS.h"
#include "x509/QsCMSRecipients.h"

class TQsCMSEnvelopedData : public TQsCMSData {
 public:
  // des-ede3-cbc with empty parameters, id-data without content, read-only.
  TQsCMSEnvelopedData();
  // Wipes the key first.
  ~TQsCMSEnvelopedData() override;

  const TQsASN1AlgorithmIdentifier& GetContentEncryptionAlgorithm() const { return ContentEncryptionAlgorithm; }
  TQsASN1AlgorithmIdentifier& GetContentEncryptionAlgorithm() { return ContentEncryptionAlgorithm; }
  const TQsCMSContentInfo& GetContentInfo() const { return ContentInfo; }
  TQsCMSContentInfo& GetContentInfo() { return ContentInfo; }
  TQsCMSRecipientInfos& GetRecipientInfos() { return RecipientInfos; }
  const TQsCMSRecipientInfos& GetRecipientInfos() const { return RecipientInfos; }
  TQsCMSUnsignedAttributes& GetUnprotectedAttributes() { return UnprotectedAttributes; }
  // True between Encrypt and a successful Encode.
  bool HasContentKey() const { return !ContentKey.empty(); }

  // Clears the envelope (key wiped, algorithm and content emptied,
  // recipients removed) and copies both in; nullptr raises
  // seInvalidInputArgs. The read-only state is restored even on failure.
  void Init(const TQsCMSContentInfo* contentInfo, const TQsASN1AlgorithmIdentifier* algorithm);
  // The algorithm's OID (checked first: seCipherNotSupported for anything
  // but the four CBC ciphers), empty parameters.
  void Init(const TQsCMSContentInfo* contentInfo, TQsSymmetricAlgorithm algorithm);
  // id-data content of the given bytes (may be empty).
  void Init(const TBytes& data, TQsSymmetricAlgorithm algorithm);
  // id-data content: the stream's window from its position to its end,
  // read during Encode (the stream must stay open until then); nullptr
  // raises seInvalidInputArgs.
  void Init(TStream* stream, TQsSymmetricAlgorithm algorithm);

  // Makes the CEK and IV when they do not exist yet (IV from the
  // parameters when they hold a well-formed OCTET STRING, else random and
  // written to them), then adds a recipient info for the certificate: a
  // ktri (RSAES-PKCS1-v1_5) for an RSA key of at least 1024 bits
  // (seSmallCertificateKeyLength below), a kari (ECDH) for a key on a
  // prime or binary curve. A certificate that already has its entry adds
  // nothing. nullptr recipient or certificate: seInvalidInputArgs.
  void Encrypt(const TQsCMSRecipient* recipient);
  // A kekri under kek (16, 24 or 32 octets: the AES key wrap).
  void EncryptForKEK(const TBytes& keyIdentifier, const TBytes& kek);
  // A pwri: PBKDF2-HMAC-SHA-256 over iterations rounds (at least 1) and
  // the RFC 3211 wrap with the content cipher.
  void EncryptForPassword(const std::string& password, int iterations = 10000);

  // Writes the EnvelopedData in the object's Encoding. nullptr stream:
  // seInvalidInputArgs; no key: seDataNotEncrypted. A successful encode
  // wipes the key and IV; a failed one keeps them.
  void Encode(TStream* stream);
  TBytes Encode();

  // Reads DER (or BER); the encrypted content is copied into ContentInfo.
  // Empty input: seInvalidInputArgs; another content type:
  // seNotEnvelopedData; certificates of another kind:
  // seUnknownCertFormat; an ori or unknown recipient info:
  // seInvalidRecipientInfo.
  void Decode(const TBytes& data);
  // Reads from the stream's position; the encrypted content stays in the
  // stream and ContentInfo records its window (the stream must stay open
  // until Decrypt). A message that needs its recipient infos re-tagged,
  // or whose content is in segments, is read into memory instead.
  void Decode(TStream* stream);

  // The first ktri or kari, in list order, whose identifier matches the
  // certificate; nullptr certificate: seInvalidInputArgs; none:
  // seRecipientInfoNotFound.
  TQsCMSRecipientInfo* FindRecipientInfo(TQsCertificate* certificate) const;
  // The plaintext, the CEK recovered with the certificate's private key.
  TBytes Decrypt(TQsCertificate* certificate);
  // The plaintext written at outStream's position, in chunks of 65,536
  // octets; outStream may be the stream the message was decoded from (in
  // place). outStream then ends right after the plaintext.
  void Decrypt(TQsCertificate* certificate, TStream* outStream);
  // The same with the kekri whose key identifier equals keyIdentifier
  // (the first kekri when keyIdentifier is empty).
  TBytes DecryptWithKEK(const TBytes& keyIdentifier, const TBytes& kek);
  void DecryptWithKEK(const TBytes& keyIdentifier, const TBytes& kek, TStream* outStream);
  // The same with the first pwri that the password opens
  // (seRecipientInfoNotFound without pwri entries). A pwri whose PBKDF2
  // iteration count is above KDFLimits is refused before any derivation
  // (seUnsupportedKeyEncryption naming the count and the limit).
  TBytes DecryptWithPassword(const std::string& password);
  void DecryptWithPassword(const std::string& password, TStream* outStream);

  // The costs a message's password recipients may ask for (the default
  // limits unless set).
  TQsKDFLimits KDFLimits;

  // The four supported ciphers and their OIDs, both ways
  // (seCipherNotSupported otherwise).
  static TQsSymmetricAlgorithm CipherOfOId(const std::string& oid);
  static std::string OIdOfCipher(TQsSymmetricAlgorithm algorithm);

 protected:
  std::string GetSMIMEType() const override { return "enveloped-data"; }

 private:
  void SetReadOnly(bool flag);
  void Clear();
  void WipeKey();
  void MakeKey();
  // IV octets from the parameters when they are a well-formed OCTET STRING.
  bool ParametersIV(TBytes& iv) const;
  void ReadFrom(TQsASN1Compiler& compiler, TStream* stream);
  TBytes KeyForCertificate(TQsCertificate* certificate);
  TBytes KeyForKEK(const TBytes& keyIdentifier, const TBytes& kek);
  TBytes KeyForPassword(const std::string& password);
  // Decrypts the content with cek (wiped before return).
  TBytes DecryptContent(TBytes& cek);
  void DecryptContent(TBytes& cek, TStream* outStream);
  std::unique_ptr<TSymmetricAlgorithm> ContentCipher(TBytes& cek) const;

  TQsASN1AlgorithmIdentifier ContentEncryptionAlgorithm;
  TQsCMSContentInfo ContentInfo;
  TQsCMSRecipientInfos RecipientInfos;
  TQsCMSUnsignedAttributes UnprotectedAttributes;
  TBytes ContentKey;  // empty until Encrypt; zeroed before release
  TBytes IV;
};
