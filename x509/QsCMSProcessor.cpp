// The CMS processor: sign, verify, encrypt and decrypt with one
// certificate over bytes, streams and files.
#include "x509/QsCMSProcessor.h"

#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/store/QsVaultStorageLists.h"

namespace {

// Upper bound on the buffer that copies verified content out of a stream window. A window of
// 150,000 octets leaves as 65,536, 65,536 and 18,928.
constexpr std::int64_t CopyChunk = 65536;

// Copies from the start of the stream's memory up to its size, so the position left by the last
// write does not matter.
TBytes StreamBytes(TMemoryStream& stream) {
  return TBytes(stream.Memory(), stream.Memory() + stream.GetSize());
}

// The input and output files of a File form, closed on every path.
struct TFiles {
  std::unique_ptr<TFileStream> In, Out, Scratch;
  // The input is opened first, so an input that cannot be opened raises before an existing output
  // file is overwritten. An empty name leaves its pointer null, which the stream forms taking a
  // scratch stream answer with one in memory.
  TFiles(const std::string& in, const std::string& out, const std::string& scratch) {
    In = std::make_unique<TFileStream>(in, fmOpenRead | fmShareDenyWrite);
    if (!out.empty()) Out = std::make_unique<TFileStream>(out, fmCreate);
    if (!scratch.empty()) Scratch = std::make_unique<TFileStream>(scratch, fmCreate);
  }
};

// Verify takes no detached content: a message without its own content
// cannot be verified (its signature would cover the attributes only).
void RequireContent(const TQsCMSContentInfo& content) {
  // Content held as a stream window passes whatever its length; for content held as bytes, empty
  // counts as absent.
  if (!content.HasStream() && content.GetContentBytes().empty()) QsUtils::RaiseError(seContentDataNotFound);
}

}  // namespace

// SignedDataType is set once here and then marks the content of both sign-and-encrypt forms.
TQsCMSProcessor::TQsCMSProcessor() : SignedDataType(QsCMSOId::SignedData) {}

TQsCMSProcessor::~TQsCMSProcessor() = default;

// A name and a certificate pointer exclude each other: setting a new name drops the pointer, and
// SetCertificate clears the name. Setting the name already held changes nothing, so an empty name
// does not remove a certificate that was set directly.
void TQsCMSProcessor::SetCertificateName(const std::string& name) {
  if (name == CertificateName) return;
  CertificateName = name;
  Certificate = nullptr;
}

void TQsCMSProcessor::SetDigestAlgorithm(TQsHashAlgorithm value) {
  if (value == haNone) QsUtils::RaiseError(seUnknownHashAlgorithm);
  // Called for its exception; the result is dropped. As the check precedes the assignment, a
  // refused value leaves the previous algorithm in force.
  CipherFactory::HashToOID(value);  // raises for a value without a digest OID
  DigestAlgorithm = value;
}

void TQsCMSProcessor::SetEncryptionAlgorithm(TQsSymmetricAlgorithm value) {
  TQsCMSEnvelopedData::OIdOfCipher(value);  // seCipherNotSupported for the others
  EncryptionAlgorithm = value;
}

void TQsCMSProcessor::SetCertificate(TQsCertificate* certificate) {
  if (certificate == Certificate) return;
  Certificate = certificate;
  CertificateName.clear();
}

void TQsCMSProcessor::AssignTo(TQsCMSProcessor& dest) const {
  dest.SetStorage(GetStorage());
  // The fields are copied directly, since going through the two setters would let the second clear
  // what the first had set.
  dest.CertificateName = CertificateName;
  dest.Certificate = Certificate;
  dest.DigestAlgorithm = DigestAlgorithm;
  dest.EncryptionAlgorithm = EncryptionAlgorithm;
}

// A certificate set directly wins over the name. Otherwise the name is looked up again on each
// call, so a change in the storage takes effect at the next operation. The result is a plain
// pointer that does not keep the storage alive.
TQsCertificate* TQsCMSProcessor::FindCertificate() {
  if (Certificate != nullptr) return Certificate;
  // The processor does not own the storage; one that has been destroyed gives a null pointer here
  // and is reported like one never set.
  std::shared_ptr<TQsStorage> storage = Storage.lock();
  if (!storage) QsUtils::RaiseError(seStorageNoSet);
  // The cast turns an item of another class into null, so it raises the same error as a name that
  // finds nothing.
  auto* found = dynamic_cast<TQsCertificate*>(storage->GetCertificates()->FindItem(CertificateName));
  if (found == nullptr) QsUtils::RaiseError(seCertificateNotDefined);
  return found;
}

// Must run before each Signed.Sign, because Signer keeps the certificate and digest of the
// previous operation until they are replaced here.
void TQsCMSProcessor::PrepareSigner(TQsCertificate* certificate) {
  Signer.SetCertificate(certificate);
  Signer.SetDigestHashAlgorithm(DigestAlgorithm);
  Signed.RemoveTempCertificates();
}

// Replaces the envelope's content with an empty one, so the plaintext does not stay in the object
// after a byte-array call. The cipher named here has no effect on later encryptions, as
// EncryptContent passes its own to Init.
void TQsCMSProcessor::ResetEnvelope() { Envelope.Init(TBytes(), saTripleDES_cbc); }

// The shared end of all encrypting forms. The certificate is resolved first, so a missing one
// raises before the envelope is changed or anything is written.
void TQsCMSProcessor::EncryptContent(const TQsCMSContentInfo& content, TQsCMSEncoding encoding, TStream* outStream) {
  TQsCertificate* certificate = FindCertificate();
  Envelope.RemoveTempCertificates();
  // Init has to precede Encrypt: it removes the old recipients and wipes the old key, after which
  // Encrypt makes a new key for this message and Encode uses it up.
  Envelope.Init(&content, EncryptionAlgorithm);
  Recipient.Init(certificate);
  Envelope.Encrypt(&Recipient);
  Envelope.SetEncoding(encoding);
  Envelope.Encode(outStream);
}

// ---- encrypt / decrypt -------------------------------------------------

TBytes TQsCMSProcessor::Encrypt(const TBytes& data, TQsCMSEncoding encoding) {
  TQsCMSContentInfo content;
  content.SetData(data);
  TMemoryStream out;
  EncryptContent(content, encoding, &out);
  ResetEnvelope();
  return StreamBytes(out);
}

// The content is a window on inStream that is read while encoding, so inStream must stay open and
// unchanged until the call returns.
void TQsCMSProcessor::EncryptStream(TStream* inStream, TStream* outStream, TQsCMSEncoding encoding) {
  if (inStream == nullptr || outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TQsCMSContentInfo content;
  content.SetDataStream(inStream);
  EncryptContent(content, encoding, outStream);
}

void TQsCMSProcessor::EncryptFile(const std::string& inFileName, const std::string& outFileName,
                                  TQsCMSEncoding encoding) {
  TFiles files(inFileName, outFileName, std::string());
  EncryptStream(files.In.get(), files.Out.get(), encoding);
}

// The text or binary form is first reduced to the plain encoding that Decode reads. Envelope keeps
// the decoded content type afterwards, which DecryptAndVerify depends on.
TBytes TQsCMSProcessor::Decrypt(const TBytes& data) {
  TQsCertificate* certificate = FindCertificate();
  Envelope.Decode(QsCMSEncoding::DecodeBytes(data));
  return Envelope.Decrypt(certificate);
}

// outStream doubles as work space: a message that is not DER is first decoded into it and then
// decrypted in place. That is why the two streams must differ.
void TQsCMSProcessor::DecryptStream(TStream* inStream, TStream* outStream) {
  if (inStream == nullptr || outStream == nullptr || inStream == outStream) QsUtils::RaiseError(seInvalidInputArgs);
  TQsCertificate* certificate = FindCertificate();
  // Everything is relative to this position, so octets before it are kept. With start 100 and a
  // plaintext of 20 octets, outStream ends at 120 and is left at 100, ready for reading.
  const std::int64_t start = outStream->GetPosition();
  TQsCMSEncoding encoding = ceDER;
  QsCMSEncoding::DecodeStream(inStream, outStream, encoding);
  // A DER message is read straight from inStream, without an intermediate copy; the encrypted
  // content stays there until Decrypt reads it.
  TStream* source = inStream;
  if (encoding != ceDER) {
    outStream->SetPosition(start);
    source = outStream;
  }
  Envelope.Decode(source);
  // Decoding from outStream has moved its position, and Decrypt writes at the current one, so it
  // must be put back first.
  outStream->SetPosition(start);
  Envelope.Decrypt(certificate, outStream);
  outStream->SetPosition(start);
}

void TQsCMSProcessor::DecryptFile(const std::string& inFileName, const std::string& outFileName) {
  TFiles files(inFileName, outFileName, std::string());
  DecryptStream(files.In.get(), files.Out.get());
}

// ---- sign / verify -----------------------------------------------------

TBytes TQsCMSProcessor::Sign(const TBytes& data, bool includeContent, TQsCMSEncoding encoding) {
  PrepareSigner(FindCertificate());
  Signed.SetData(data);
  Signed.Sign(&Signer);
  Signed.SetEncoding(encoding);
  TBytes out = Signed.Encode(includeContent);
  // Drops the content held by Signed once the message has been encoded.
  Signed.SetData(TBytes());
  return out;
}

// Signed holds a window on inStream rather than the octets, and inStream must therefore stay open
// through both Sign and Encode.
void TQsCMSProcessor::SignStream(TStream* inStream, TStream* outStream, bool includeContent,
                                 TQsCMSEncoding encoding) {
  if (inStream == nullptr || outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  PrepareSigner(FindCertificate());
  Signed.SetDataStream(inStream);
  Signed.Sign(&Signer);
  Signed.SetEncoding(encoding);
  Signed.Encode(outStream, includeContent);
}

void TQsCMSProcessor::SignFile(const std::string& inFileName, const std::string& outFileName, bool includeContent,
                               TQsCMSEncoding encoding) {
  TFiles files(inFileName, outFileName, std::string());
  SignStream(files.In.get(), files.Out.get(), includeContent, encoding);
}

void TQsCMSProcessor::Verify(const TBytes& data) {
  TQsCertificate* certificate = FindCertificate();
  Signed.Decode(QsCMSEncoding::DecodeBytes(data));
  // Has to come before CheckSignature, so that a message lacking its content is refused instead of
  // being judged on its attributes.
  RequireContent(Signed.GetContentInfo());
  Signed.CheckSignature(certificate);
}

// The scratch stream receives the decoded message when the input is not DER; a DER input is parsed
// where it lies. Reading back starts at position 0, so a caller's scratch stream should be passed
// empty.
void TQsCMSProcessor::VerifyStream(TStream* inStream, TStream* scratchStream) {
  if (inStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TQsCertificate* certificate = FindCertificate();
  // Declared at function level because Signed may still read the content from this stream during
  // CheckSignature.
  std::unique_ptr<TMemoryStream> temporary;
  if (scratchStream == nullptr) {
    temporary = std::make_unique<TMemoryStream>();
    scratchStream = temporary.get();
  }
  TQsCMSEncoding encoding = ceDER;
  QsCMSEncoding::DecodeStream(inStream, scratchStream, encoding);
  if (encoding == ceDER) {
    Signed.Decode(inStream);
  } else {
    scratchStream->SetPosition(0);
    Signed.Decode(scratchStream);
  }
  RequireContent(Signed.GetContentInfo());
  Signed.CheckSignature(certificate);
}

void TQsCMSProcessor::VerifyFile(const std::string& inFileName, const std::string& scratchFileName) {
  TFiles files(inFileName, std::string(), scratchFileName);
  VerifyStream(files.In.get(), files.Scratch.get());
}

// ---- sign and encrypt / decrypt and verify ------------------------------

TBytes TQsCMSProcessor::SignAndEncrypt(const TBytes& data, TQsCMSEncoding encoding) {
  // The inner message is always DER and carries its content; the encoding parameter applies to the
  // outer envelope alone.
  TBytes inner = Sign(data, true, ceDER);
  TQsCMSContentInfo content;
  // The content type tells the receiver that the plaintext is itself a signed message;
  // DecryptAndVerify refuses any other type.
  content.SetContent(&SignedDataType, inner);
  // The inner message contains the caller's data in clear, so this buffer is zeroed before
  // release.
  QsCryptoBytes::SecureZero(inner.data(), inner.size());
  TMemoryStream out;
  EncryptContent(content, encoding, &out);
  ResetEnvelope();
  return StreamBytes(out);
}

void TQsCMSProcessor::SignAndEncryptStream(TStream* inStream, TStream* outStream, TStream* scratchStream,
                                           TQsCMSEncoding encoding) {
  if (inStream == nullptr || outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  std::unique_ptr<TMemoryStream> temporary;
  if (scratchStream == nullptr) {
    temporary = std::make_unique<TMemoryStream>();
    scratchStream = temporary.get();
  }
  SignStream(inStream, scratchStream, true, ceDER);
  // Signing leaves the position at the end, and the content window runs from the current position,
  // so without this rewind it would be empty.
  scratchStream->SetPosition(0);
  TQsCMSContentInfo content;
  content.SetContentStream(&SignedDataType, scratchStream);
  EncryptContent(content, encoding, outStream);
}

void TQsCMSProcessor::SignAndEncryptFile(const std::string& inFileName, const std::string& outFileName,
                                         const std::string& scratchFileName, TQsCMSEncoding encoding) {
  TFiles files(inFileName, outFileName, scratchFileName);
  SignAndEncryptStream(files.In.get(), files.Out.get(), files.Scratch.get(), encoding);
}

TBytes TQsCMSProcessor::DecryptAndVerify(const TBytes& data) {
  TBytes inner = Decrypt(data);
  // The type comes from the envelope that Decrypt has just decoded. It is checked before parsing,
  // and the plaintext is wiped before the error is raised.
  if (Envelope.GetContentInfo().GetContentType().GetValue() != QsCMSOId::SignedData) {
    QsCryptoBytes::SecureZero(inner.data(), inner.size());
    QsUtils::RaiseError(seWrongDataFormat);
  }
  // The same certificate serves both steps: its private key opened the envelope, and the signature
  // is now checked against it.
  TQsCertificate* certificate = FindCertificate();
  Signed.Decode(inner);
  Signed.CheckSignature(certificate);
  return Signed.GetContentInfo().GetContent();
}

// The decrypted message goes to the scratch stream, and outStream receives nothing until
// CheckSignature has passed, so a refused message leaves it untouched.
void TQsCMSProcessor::DecryptAndVerifyStream(TStream* inStream, TStream* outStream, TStream* scratchStream) {
  if (inStream == nullptr || outStream == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  std::unique_ptr<TMemoryStream> temporary;
  if (scratchStream == nullptr) {
    temporary = std::make_unique<TMemoryStream>();
    scratchStream = temporary.get();
  }
  DecryptStream(inStream, scratchStream);
  if (Envelope.GetContentInfo().GetContentType().GetValue() != QsCMSOId::SignedData)
    QsUtils::RaiseError(seWrongDataFormat);
  TQsCertificate* certificate = FindCertificate();
  scratchStream->SetPosition(0);
  Signed.Decode(scratchStream);
  Signed.CheckSignature(certificate);
  const TQsCMSContentInfo& content = Signed.GetContentInfo();
  const TQsStreamInfo& window = content.GetStreamInfo();
  // Decode may have read the content into memory instead of recording a window, in which case
  // there is no stream to copy from.
  if (window.Stream == nullptr) {
    const TBytes& bytes = content.GetContentBytes();
    if (!bytes.empty()) outStream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return;
  }
  // Small contents get a buffer of their own size: 100 octets take 100. The lower bound of 1 keeps
  // the size valid for an empty window, for which the loop does not run.
  TBytes buffer(static_cast<std::size_t>(std::min(CopyChunk, std::max<std::int64_t>(window.Count, 1))));
  std::int64_t at = window.Position, left = window.Count;
  while (left > 0) {
    const std::int64_t take = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
    // Each round seeks to its own absolute offset, so the copy does not depend on where the
    // signature check left the stream.
    window.Stream->SetPosition(at);
    window.Stream->ReadBuffer(buffer.data(), take);
    outStream->WriteBuffer(buffer.data(), take);
    at += take;
    left -= take;
  }
}

void TQsCMSProcessor::DecryptAndVerifyFile(const std::string& inFileName, const std::string& outFileName,
                                           const std::string& scratchFileName) {
  TFiles files(inFileName, outFileName, scratchFileName);
  DecryptAndVerifyStream(files.In.get(), files.Out.get(), files.Scratch.get());
}
