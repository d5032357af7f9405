// The recipient side of CMS EnvelopedData (RFC 5652 section 6.2): the
// recipient a caller names when it envelopes data (a certificate and the
// identifier form to use), and the four RecipientInfo variants an
// EnvelopedData keeps: key transport (ktri), key agreement (kari),
// previously distributed key-encryption key (kekri) and password (pwri).
//
// Each variant reads and writes its own ASN.1 form and does its own key
// work on a content-encryption key (CEK):
// - ktri: RSAES-PKCS1-v1_5 with the recipient certificate's key (RSAES-
//   OAEP too when a message names it); a
//   decryption whose padding is bad yields a random key of the expected
//   length instead of an error, so the failure shows only later, as the
//   content's bad padding, with the same error (no padding oracle).
// - kari: ephemeral-static ECDH on the recipient's curve (RFC 5753), the
//   ANSI X9.63 KDF with SHA-1/224/256/384/512 and the AES or triple-DES key
//   wrap.
// - kekri: the AES key wrap (or the triple-DES wrap) under a shared KEK.
// - pwri: PBKDF2 and the RFC 3211 wrap over a CBC cipher (RFC 3211).
//
// Guarantees:
// - kari, kekri and pwri are written with the implicit context tags of
//   RFC 5652 ([1], [2], [3] IMPLICIT, originatorKey [1] IMPLICIT,
//   keyDerivationAlgorithm [0] IMPLICIT) and read in both that form and
//   the explicitly tagged form (TQsCMSRecipientInfoForm).
// - Every intermediate secret (shared secrets, derived KEKs, unwrapped
//   keys that fail a check, ephemeral private keys) is zeroed before its
//   buffer is released; a failed unwrap hands out no key octets.
// - Input that does not parse raises EQsError (seWrongDataFormat,
//   seInvalidRecipientInfo), never reads outside its buffer.
#pragma once

#include <memory>
#include <string>

#include "base/QsPersistent.h"
#include "crypto/QsKeyDerivation.h"
#include "keys/asn1/QsASN1.h"
#include "x509/QsAlgorithmIdentifier.h"
#include "x509/QsCMS.h"
#include "x509/QsVaultCertificate.h"

// Object identifiers of the key-management algorithms.
namespace QsCMSKeyOId {
constexpr const char* RSAEncryption = "1.2.840.113549.1.1.1";
constexpr const char* RSAESOAEP = "1.2.840.113549.1.1.7";
constexpr const char* ECPublicKey = "1.2.840.10045.2.1";
constexpr const char* ECDHStdSHA1 = "1.3.133.16.840.63.0.2";
constexpr const char* ECDHStdSHA224 = "1.3.132.1.11.0";
constexpr const char* ECDHStdSHA256 = "1.3.132.1.11.1";
constexpr const char* ECDHStdSHA384 = "1.3.132.1.11.2";
constexpr const char* ECDHStdSHA512 = "1.3.132.1.11.3";
constexpr const char* ECDHCofactorSHA1 = "1.3.133.16.840.63.0.3";
constexpr const char* AES128Wrap = "2.16.840.1.101.3.4.1.5";
constexpr const char* AES192Wrap = "2.16.840.1.101.3.4.1.25";
constexpr const char* AES256Wrap = "2.16.840.1.101.3.4.1.45";
constexpr const char* TripleDESWrap = "1.2.840.113549.1.9.16.3.6";
constexpr const char* PBKDF2 = "1.2.840.113549.1.5.12";
constexpr const char* PBES2 = "1.2.840.113549.1.5.13";
constexpr const char* PWRIKEK = "1.2.840.113549.1.9.16.3.9";
constexpr const char* HMACWithSHA256 = "1.2.840.113549.2.9";
}  // namespace QsCMSKeyOId

// A recipient named by a caller: a certificate (not owned) and the
// identifier form of the recipient info made for it.
class TQsCMSRecipient : public TObject {
 public:
  TQsCMSRecipient() = default;
  // Both stored without checks.
  TQsCMSRecipient(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate)
      : Certificate(certificate), IdentifierType(identifierType) {}
  explicit TQsCMSRecipient(TQsCertificate* certificate) : Certificate(certificate) {}

  TQsCertificate* Certificate = nullptr;
  TQsCMSSubjectIdentifierType IdentifierType = sitIssuerAndSerialNumber;

  // Replace both fields; nullptr raises seInvalidInputArgs.
  void Init(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate);
  // sitIssuerAndSerialNumber.
  void Init(TQsCertificate* certificate);
};

enum TQsCMSRecipientInfoType : std::uint8_t { ritKeyTransport, ritKeyAgreement, ritKEK, ritPassword, ritUnknown };

// A RecipientInfo; the variants below add their fields and key work.
class TQsCMSRecipientInfo : public TQsPersistent {
 public:
  TQsCMSRecipientInfo() = default;
  TQsCMSRecipientInfo(const TQsCMSRecipientInfo&) = delete;
  TQsCMSRecipientInfo& operator=(const TQsCMSRecipientInfo&) = delete;
  ~TQsCMSRecipientInfo() override;

  // Source must be a TQsCMSRecipientInfo (seAssignError); copies type,
  // key-encryption algorithm and encrypted key; variants then copy their
  // own fields from a source of the same class.
  void Assign(const TQsPersistent* source) override;
  // The CMSVersion written; the base raises seInvalidRecipientInfo.
  virtual int GetVersion() const;
  // Reads one element of the EnvelopedData's "RecipientInfos" (its child
  // "RecipientInfo" is the CHOICE); an alternative of another variant
  // raises seInvalidRecipientInfo. Fields read before a failure stay.
  virtual void Decode(TQsLexemInfo* lexem) = 0;
  // The DER of this RecipientInfo (the CHOICE alternative).
  virtual void Encode(TBytes& bytes) const = 0;
  // The CHOICE alternative name ("ktri", "kari", "kekri", "pwri").
  virtual const char* GetTag() const = 0;

  TQsCMSRecipientInfoType GetRecipientInfoType() const { return RecipientInfoType; }
  TQsASN1AlgorithmIdentifier& GetKeyEncryptionAlgorithm() { return KeyEncryptionAlgorithm; }
  const TQsASN1AlgorithmIdentifier& GetKeyEncryptionAlgorithm() const { return KeyEncryptionAlgorithm; }
  const TBytes& GetEncryptedKey() const { return EncryptedKey; }
  void SetEncryptedKey(const TBytes& value) { EncryptedKey = value; }

  // A new variant object for a CHOICE alternative name (ASCII case
  // ignored); seInvalidRecipientInfo for any other name ("ori" included).
  static std::unique_ptr<TQsCMSRecipientInfo> CreateForTag(const std::string& tag);

 protected:
  explicit TQsCMSRecipientInfo(TQsCMSRecipientInfoType type) : RecipientInfoType(type) {}
  // The chosen alternative of lexem's "RecipientInfo" after checking its
  // name against GetTag.
  TQsLexemInfo* ChosenAlternative(TQsLexemInfo* lexem) const;
  // Writes "Version", "KeyEncryptionAlgorithm" and "EncryptedKey" below node.
  void WriteCommon(TQsLexemInfo* node) const;

  TQsCMSRecipientInfoType RecipientInfoType = ritUnknown;
  TQsASN1AlgorithmIdentifier KeyEncryptionAlgorithm;
  TBytes EncryptedKey;
};

// Key transport (RSA).
class TQsCMSKeyTransRecipientInfo : public TQsCMSRecipientInfo {
 public:
  TQsCMSKeyTransRecipientInfo() : TQsCMSRecipientInfo(ritKeyTransport) {}
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // 0 for issuer and serial number, 2 for a subject key identifier;
  // sitKeyIdentifier raises seInvalidIdentifierType.
  int GetVersion() const override;
  void Decode(TQsLexemInfo* lexem) override;
  void Encode(TBytes& bytes) const override;
  const char* GetTag() const override { return "ktri"; }

  // nullptr raises seInvalidInputArgs; identifier from the recipient's
  // certificate (seNullSubjectKeyIdentifier for a key-identifier form
  // without one), rsaEncryption with NULL parameters, encryptedKey given
  // or empty.
  void Init(const TQsCMSRecipient* recipient);
  void Init(const TQsCMSRecipient* recipient, const TBytes& encryptedKey);
  // EncryptedKey := cek encrypted with the certificate's public key
  // (RSAES-PKCS1-v1_5).
  void EncryptKey(const TBytes& cek, TQsCertificate& certificate);
  // The CEK with the certificate's private key (PKCS#1 v1.5, or OAEP with
  // the message's parameters for id-RSAES-OAEP); keyLength is the content
  // cipher's key length, used for the substitute key on a bad padding.
  TBytes DecryptKey(TQsCertificate& certificate, int keyLength) const;

  TQsCMSSubjectIdentifier& GetRecipientIdentifier() { return RecipientIdentifier; }
  const TQsCMSSubjectIdentifier& GetRecipientIdentifier() const { return RecipientIdentifier; }

 private:
  TBytes DecryptOAEP(TQsCertificate& certificate) const;
  TQsCMSSubjectIdentifier RecipientIdentifier;
};

// Key agreement (ECDH) with one RecipientEncryptedKey.
class TQsCMSKeyAgreeRecipientInfo : public TQsCMSRecipientInfo {
 public:
  TQsCMSKeyAgreeRecipientInfo() : TQsCMSRecipientInfo(ritKeyAgreement) {}
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  int GetVersion() const override { return 3; }
  // More than one RecipientEncryptedKey raises seWrongDataFormat; none
  // leaves identifier and encrypted key as they were.
  void Decode(TQsLexemInfo* lexem) override;
  void Encode(TBytes& bytes) const override;
  const char* GetTag() const override { return "kari"; }

  // Makes an ephemeral key on the curve of the recipient's EC key, derives
  // the KEK (SHA-1 X9.63 KDF; the AES wrap matching contentAlgorithm's key
  // length, the triple-DES wrap for triple-DES content) and wraps cek.
  // The identifier is issuer and serial number, or the RecipientKey-
  // Identifier for the key-identifier forms. A key that is not EC raises
  // seInvalidInputArgs.
  void EncryptKey(const TBytes& cek, const TQsCMSRecipient& recipient, TQsSymmetricAlgorithm contentAlgorithm);
  // The CEK with the certificate's private EC key. An unknown scheme or
  // wrap raises seCipherNotSupported; a failed unwrap seIPCorruptData.
  TBytes DecryptKey(TQsCertificate& certificate) const;

  TQsCMSSubjectIdentifier& GetRecipientIdentifier() { return RecipientIdentifier; }
  const TQsCMSSubjectIdentifier& GetRecipientIdentifier() const { return RecipientIdentifier; }
  TQsCMSOriginatorIdentifierOrKey& GetOriginator() { return Originator; }
  const TQsCMSOriginatorIdentifierOrKey& GetOriginator() const { return Originator; }
  const TBytes& GetUkm() const { return Ukm; }
  // An empty value counts as present (written, and part of the KDF input)
  // only when a message carried it so.
  void SetUkm(const TBytes& value) { Ukm = value; }
  bool GetUkmPresent() const { return UkmPresent || !Ukm.empty(); }

 private:
  TQsCMSSubjectIdentifier RecipientIdentifier;
  TQsCMSOriginatorIdentifierOrKey Originator;
  TBytes Ukm;
  bool UkmPresent = false;  // read from a message (possibly empty)
};

// Previously distributed key-encryption key.
class TQsCMSKEKRecipientInfo : public TQsCMSRecipientInfo {
 public:
  TQsCMSKEKRecipientInfo() : TQsCMSRecipientInfo(ritKEK) {}
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  int GetVersion() const override { return 4; }
  void Decode(TQsLexemInfo* lexem) override;
  void Encode(TBytes& bytes) const override;
  const char* GetTag() const override { return "kekri"; }

  // KeyIdentifier := keyIdentifier; the AES wrap of the KEK's size (16,
  // 24 or 32 octets, else seInvalidInputArgs) wraps cek.
  void EncryptKey(const TBytes& cek, const TBytes& keyIdentifier, const TBytes& kek);
  // The CEK under kek (AES or triple-DES wrap by the algorithm OID; others
  // seCipherNotSupported; a failed unwrap seIPCorruptData).
  TBytes DecryptKey(const TBytes& kek) const;

  TBytes KeyIdentifier;
  TDateTime Date = 0;
};

// Password (PBKDF2 and the RFC 3211 wrap).
class TQsCMSPasswordRecipientInfo : public TQsCMSRecipientInfo {
 public:
  TQsCMSPasswordRecipientInfo() : TQsCMSRecipientInfo(ritPassword) {}
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  int GetVersion() const override { return 0; }
  void Decode(TQsLexemInfo* lexem) override;
  void Encode(TBytes& bytes) const override;
  const char* GetTag() const override { return "pwri"; }

  // PBKDF2 with HMAC-SHA-256 (16 random salt octets, iterations rounds)
  // derives a KEK for kekAlgorithm (a CBC cipher with a random IV), which
  // wraps cek.
  void EncryptKey(const TBytes& cek, const std::string& password, TQsSymmetricAlgorithm kekAlgorithm,
                  int iterations);
  // The CEK under the password; parameters the PBES2 reader does not take
  // raise seCipherNotSupported, an iteration count above limits
  // seUnsupportedKeyEncryption (before any derivation), a wrong password
  // seIPCorruptData.
  TBytes DecryptKey(const std::string& password, const TQsKDFLimits& limits = TQsKDFLimits()) const;

  TQsASN1AlgorithmIdentifier& GetKeyDerivationAlgorithm() { return KeyDerivationAlgorithm; }
  const TQsASN1AlgorithmIdentifier& GetKeyDerivationAlgorithm() const { return KeyDerivationAlgorithm; }

 private:
  TQsASN1AlgorithmIdentifier KeyDerivationAlgorithm;
};

// The owned list of an EnvelopedData's recipient infos.
class TQsCMSRecipientInfos : public TQsPersistentObjectListOf<TQsCMSRecipientInfo> {
 public:
  TQsCMSRecipientInfo* GetRecipientInfo(int index) const { return GetItem(index); }
  // Replaces (and frees) the item at index.
  void SetRecipientInfo(int index, std::unique_ptr<TQsCMSRecipientInfo> item) { SetItem(index, std::move(item)); }
};

// The two taggings of the kari, kekri, pwri and ori alternatives. RFC 5652
// tags them IMPLICIT; the built-in templates describe them with an
// explicit tag around a SEQUENCE (and the same for originatorKey and
// keyDerivationAlgorithm inside them). These rewrite one form into the
// other, so that standard messages are read through the templates and
// written in the standard form.
namespace QsCMSRecipientInfoForm {
// One RecipientInfo element (ktri and anything unknown come back
// unchanged): toImplicit turns the template form into the standard form,
// otherwise the standard form into the template form. An element already
// in the wanted form is unchanged. Malformed input raises
// seWrongDataFormat.
TBytes Convert(const TBytes& element, bool toImplicit);
// A whole ContentInfo of EnvelopedData (DER or BER) with every recipient
// info brought into the template form; false (out untouched) when nothing
// needed a change. Malformed input raises seWrongDataFormat.
bool ToTemplateForm(const TBytes& contentInfo, TBytes& out);
// The content type OID of a ContentInfo's DER, or "" when the octets do
// not start like one.
std::string ContentTypeOf(const TBytes& contentInfo);
}  // namespace QsCMSRecipientInfoForm
