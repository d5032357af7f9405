// TQsCMSProcessor: signs, verifies, encrypts and decrypts data with one
// certificate, in byte arrays, streams or files, producing and accepting
// CMS messages as PEM, S/MIME or DER. It drives one SignedData and one
// EnvelopedData, and takes its certificate (with the private key where
// one is needed) from a key store by name or from a certificate set
// directly.
//
// Guarantees:
// - The store is held weakly: once the caller's last reference to it is
//   gone the processor has no store (seStorageNoSet on the next call
//   without a certificate), never a dangling one.
// - Every failure is an exception that leaves the processor usable; the
//   next call re-initialises the objects it uses.
// - File forms close every file they opened, also on failure.
// One processor serves one call at a time (no lock).
#pragma once

#include <memory>
#include <string>

#include "keys/store/QsVaultStorage.h"
#include "x509/QsCMS.h"
#include "x509/QsCMSEnvelopedData.h"
#include "x509/QsCMSSignedData.h"

class TQsCMSProcessor : public TObject {
 public:
  // DigestAlgorithm haSHA2_256, EncryptionAlgorithm saAES192_cbc, no store,
  // no certificate.
  TQsCMSProcessor();
  ~TQsCMSProcessor() override;
  TQsCMSProcessor(const TQsCMSProcessor&) = delete;
  TQsCMSProcessor& operator=(const TQsCMSProcessor&) = delete;

  // ---- properties
  std::shared_ptr<TQsStorage> GetStorage() const { return Storage.lock(); }
  void SetStorage(const std::shared_ptr<TQsStorage>& storage) { Storage = storage; }
  const std::string& GetCertificateName() const { return CertificateName; }
  // A changed name drops a certificate that was set directly.
  void SetCertificateName(const std::string& name);
  TQsHashAlgorithm GetDigestAlgorithm() const { return DigestAlgorithm; }
  // Only values with a digest OID (haNone: seUnknownHashAlgorithm; the old
  // value stays).
  void SetDigestAlgorithm(TQsHashAlgorithm value);
  TQsSymmetricAlgorithm GetEncryptionAlgorithm() const { return EncryptionAlgorithm; }
  // Only the four CBC ciphers (others: seCipherNotSupported; the old value
  // stays).
  void SetEncryptionAlgorithm(TQsSymmetricAlgorithm value);
  TQsCertificate* GetCertificate() const { return Certificate; }
  // Not owned; a different certificate empties CertificateName.
  void SetCertificate(TQsCertificate* certificate);
  // Copies store, name, certificate and both algorithms into dest.
  void AssignTo(TQsCMSProcessor& dest) const;

  // ---- operations (see the head comment; Data of Decrypt, Verify and
  // DecryptAndVerify may be in any of the three forms)
  TBytes Encrypt(const TBytes& data, TQsCMSEncoding encoding);
  void EncryptStream(TStream* inStream, TStream* outStream, TQsCMSEncoding encoding);
  void EncryptFile(const std::string& inFileName, const std::string& outFileName, TQsCMSEncoding encoding);
  TBytes Decrypt(const TBytes& data);
  // The plaintext written at outStream's position (outStream ends right
  // after it; its position is set back); the same stream for both raises
  // seInvalidInputArgs.
  void DecryptStream(TStream* inStream, TStream* outStream);
  void DecryptFile(const std::string& inFileName, const std::string& outFileName);
  TBytes Sign(const TBytes& data, bool includeContent, TQsCMSEncoding encoding);
  void SignStream(TStream* inStream, TStream* outStream, bool includeContent, TQsCMSEncoding encoding);
  void SignFile(const std::string& inFileName, const std::string& outFileName, bool includeContent,
                TQsCMSEncoding encoding);
  // A failed check raises (the codes of TQsCMSSignedData); a message
  // without content (a detached signature) raises seContentDataNotFound.
  void Verify(const TBytes& data);
  // scratchStream (may be nullptr: a temporary one) receives the DER of a
  // text message and should be empty.
  void VerifyStream(TStream* inStream, TStream* scratchStream);
  void VerifyFile(const std::string& inFileName, const std::string& scratchFileName);
  // An EnvelopedData (for the certificate) around a SignedData (by it).
  TBytes SignAndEncrypt(const TBytes& data, TQsCMSEncoding encoding);
  void SignAndEncryptStream(TStream* inStream, TStream* outStream, TStream* scratchStream, TQsCMSEncoding encoding);
  void SignAndEncryptFile(const std::string& inFileName, const std::string& outFileName,
                          const std::string& scratchFileName, TQsCMSEncoding encoding);
  // The signed content; an envelope whose content is no SignedData raises
  // seWrongDataFormat.
  TBytes DecryptAndVerify(const TBytes& data);
  void DecryptAndVerifyStream(TStream* inStream, TStream* outStream, TStream* scratchStream);
  void DecryptAndVerifyFile(const std::string& inFileName, const std::string& outFileName,
                            const std::string& scratchFileName);

  // The class-level conversions between DER and the text forms.
  static TBytes EncodeBytes(const TBytes& der, TQsCMSEncoding encoding) {
    return QsCMSEncoding::EncodeBytes(der, encoding);
  }
  static void EncodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding encoding) {
    QsCMSEncoding::EncodeStream(inStream, outStream, encoding);
  }
  static TBytes DecodeBytes(const TBytes& data) { return QsCMSEncoding::DecodeBytes(data); }
  static void DecodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding& encoding) {
    QsCMSEncoding::DecodeStream(inStream, outStream, encoding);
  }

 private:
  // Certificate, else the store's certificate named CertificateName
  // (seStorageNoSet without a store, seCertificateNotDefined without it).
  TQsCertificate* FindCertificate();
  void PrepareSigner(TQsCertificate* certificate);
  void ResetEnvelope();
  // The envelope for the certificate around the content info, encoded.
  void EncryptContent(const TQsCMSContentInfo& content, TQsCMSEncoding encoding, TStream* outStream);

  std::weak_ptr<TQsStorage> Storage;
  std::string CertificateName;
  TQsHashAlgorithm DigestAlgorithm = haSHA2_256;
  TQsSymmetricAlgorithm EncryptionAlgorithm = saAES192_cbc;
  TQsCertificate* Certificate = nullptr;  // not owned

  TQsCMSEnvelopedData Envelope;
  TQsCMSRecipient Recipient;
  TQsCMSSignedData Signed;
  TQsCMSSignerInfo Signer;
  TQsOId SignedDataType;
};
