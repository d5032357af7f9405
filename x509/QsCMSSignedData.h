// CMS SignedData (RFC 5652 section 5): signing content held in memory or in
// a window of a stream with one or more signers, writing the message in DER,
// PEM or S/MIME (streamed content passes through a fixed buffer), reading a
// message and checking a signer's signature.
//
// Guarantees:
// - A signer info with signed attributes must carry a message-digest
//   attribute; without one its signature is refused
//   (seMessageDigestNotExists), so signed attributes never stand in for a
//   content check. When content is at hand its digest must match.
// - Signers with DSA or EC keys write the signature algorithm of their key
//   (dsa-with-SHAx, ecdsa-with-SHAx) instead of rsaEncryption, and DSA
//   signatures travel as DER Dss-Sig-Value.
// - Every signer's signed attributes are signed and written in DER order
//   (RFC 5652 5.4, X.690 11.6: the SET OF sorted by encoding), so verifiers
//   that encode the set again (GnuTLS) get the signed bytes.
// - Ed25519 signers follow RFC 8419: id-Ed25519 without parameters,
//   SHA-512 as the digest algorithm, and a pure EdDSA signature over the
//   signed attributes' DER (or the content without them); a signature
//   under id-Ed25519 is checked the same way, only with an Ed25519 key.
// - The content-type attribute a signer adds names the content's type.
// - A failed Sign leaves the SignedData as it was; the caller's signer
//   info is never changed (a private copy is signed).
// - Certificates read from a message are owned by the message; signatures
//   refer to them. The signer certificate given to Sign is copied (public
//   part only) into the message's list.
// - Input that does not fit the SignedData template raises
//   seWrongDataFormat; nothing reads outside the input.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "x509/QsCMS.h"

// A signer info bound to the signed content and its signature value.
class TQsCMSSignature : public TQsCMSSignerInfo {
 public:
  // A signer info with an empty window, read-only.
  TQsCMSSignature();

  // A new read-only signature with the signer-info part of this one (not
  // content, window or signature value).
  std::unique_ptr<TQsPersistent> Clone() const override;

  const TBytes& GetContent() const { return Content; }
  const TQsStreamInfo& GetStreamInfo() const { return StreamInfo; }
  const TBytes& GetSignature() const { return Signature; }
  // The content the signature covers (no read-only check: the owner binds
  // its content to its signatures).
  void SetContentSource(const TBytes& content, const TQsStreamInfo& window);
  // Sets the certificate that signs or checks, without the read-only check
  // and without touching the identifier (owners binding a certificate).
  void BindCertificate(TQsCertificate* certificate);
  // Replaces the signature value (tests and owners).
  void SetSignature(const TBytes& value) { Signature = value; }

  // ContentOnly or no signed attributes: the digest of the content (the
  // window when it has a stream and a count of at least 1, else Content;
  // none raises seContentDataNotFound). Otherwise the digest of the signed
  // attributes' DER with the universal SET tag.
  TBytes GetDigest(bool contentOnly) const;
  // What a pure EdDSA signature covers (RFC 8419 3.1): the DER of the signed
  // attributes with the universal SET tag, or without signed attributes
  // the content itself (the window read whole, else Content; none raises
  // seContentDataNotFound).
  TBytes GetSignedBytes() const;
  // Hash and padding the key signs or verifies with.
  void GetSignParams(TQsHashAlgorithm& hash, TQsPaddingMode& padding);
  // Adds, keeps or removes content-type, message-digest and signing-time
  // as IncludedAttributes says, then puts the signed attributes in DER
  // order.
  void PrepareSignedAttributes();
  // Signs with the certificate's private key (see the head comment).
  void Sign();
  // Checks the signature with the certificate's public key: the message
  // digest (required with signed attributes) against the content when
  // there is content, then the signature itself.
  void CheckSignature();
  // From one decoded SignerInfo node; the certificate is looked up in
  // Certificates when set. Read-only again afterwards, also on failure.
  void Decode(TQsLexemInfo* node);
  // The DER SignerInfo.
  TBytes Encode() const;

 private:
  bool HasContent() const;
  TBytes Content;
  TQsStreamInfo StreamInfo;
  TBytes Signature;
};

// Owning list of signatures.
class TQsCMSSignatures : public TQsPersistentObjectListOf<TQsCMSSignature> {
 public:
  TQsCMSSignature* GetSignature(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetSignature(int index, std::unique_ptr<TQsCMSSignature> item);
};

class TQsCMSSignedData : public TQsCMSData {
 public:
  // An id-data content info without content (read-only), no signatures.
  TQsCMSSignedData();

  const TQsCMSContentInfo& GetContentInfo() const { return ContentInfo; }
  const std::set<std::string>& GetDigestAlgorithms() const { return DigestAlgorithms; }
  TQsCMSSignatures& GetSignatures() { return Signatures; }
  const TQsCMSSignatures& GetSignatures() const { return Signatures; }
  void SetContentReadOnly(bool flag) { ContentInfo.SetReadOnly(flag); }

  // New content removes every signature. nullptr raises seInvalidInputArgs.
  void SetContentInfo(const TQsCMSContentInfo* contentInfo);
  void SetData(const TBytes& data);
  void SetDataStream(TStream* stream);
  // The content of a detached message read by Decode, for checking: the
  // signatures stay and are bound to it.
  void SetDetachedContent(const TBytes& data);
  void SetDetachedContentStream(TStream* stream);

  // Signs a private copy of signerInfo over the current content and
  // appends it; nullptr or a signer info without certificate raise
  // seInvalidInputArgs.
  void Sign(const TQsCMSSignerInfo* signerInfo);
  // The first signature whose identifier matches the certificate;
  // seRecipientInfoNotFound when none; nullptr raises seInvalidInputArgs.
  TQsCMSSignature* FindSignature(TQsCertificate* certificate);
  // FindSignature, bind the certificate to it, check it.
  void CheckSignature(TQsCertificate* certificate);

  // Reads a DER (or BER) SignedData; the content is copied into memory.
  void Decode(const TBytes& data);
  // Reads from the stream's position; the content stays in the stream as
  // a window, so the stream must outlive the use of that content.
  void Decode(TStream* stream);
  // The message in the form of GetEncoding(); without includeContent the
  // eContent is left out (a detached signature).
  TBytes Encode(bool includeContent);
  void Encode(TStream* stream, bool includeContent);

 protected:
  std::string GetSMIMEType() const override { return "signed-data"; }

 private:
  void ReadFrom(TQsASN1Compiler& tree, bool fromStream);
  // Streams the window's content through the text writer after leftOver
  // octets of data at offset; returns the octets it leaves over.
  TBytes WriteStreamedContent(TStream* stream, const TBytes& data, std::int64_t offset, int leftOver);
  void BindContent();

  TQsCMSContentInfo ContentInfo;
  std::set<std::string> DigestAlgorithms;
  TQsCMSSignatures Signatures;
};
