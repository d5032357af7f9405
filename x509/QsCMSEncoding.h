// The three outer forms of a CMS message (SignedData, EnvelopedData): PEM
// ("-----BEGIN CMS-----" ... "-----END CMS-----"), S/MIME (a MIME entity
// whose base64 body is the DER) and DER as it is; the streaming text writer
// that every CMS message object uses, and the detectors/decoders that turn
// any of the three forms back into DER.
//
// Guarantees:
// - Written text is ASCII with LF line ends; the Base64 body is one
//   unbroken run of 64-character lines, whatever the pieces it was handed
//   in, so a streamed message reads the same as one written from memory.
// - Writing holds at most one work buffer (87,424 octets) of text.
// - S/MIME is written with its MIME headers (MIME-Version, disposition,
//   content type with the smime-type when known, base64 transfer
//   encoding), so that it is recognised again when read.
// - Decoding does not depend on the length of the Base64 lines: any line
//   layout (CR LF or LF, any width, none) decodes to the octets that were
//   encoded. S/MIME is read in its opaque form (application/pkcs7-mime) and
//   in the detached multipart/signed form (the signature part is taken).
// - Bad input raises EQsError (seInvalidInputArgs for empty input and nil
//   or shared streams, seWrongDataFormat for malformed text); memory stays
//   bounded by the input size (bytes) or one block (streams).
#pragma once

#include <cstdint>
#include <string>

#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

// Output and detected form of a CMS message.
enum TQsCMSEncoding { cePEM, ceSMIME, ceDER };

// The streaming writer of one message: owns the work buffer and the form.
class TQsCMSTextWriter {
 public:
  static constexpr int LineOctets = 48;          // input octets per Base64 line
  static constexpr int LineChars = 64;           // Base64 characters per line
  static constexpr int BufferLines = 1344;       // lines the work buffer holds
  static constexpr int WorkBufferSize = 87424;   // 1,344 lines of 65 octets + 64
  static constexpr int ChunkSize = 64512;        // 1,344 * 48: input octets of a full buffer

  TQsCMSTextWriter();
  TQsCMSTextWriter(const TQsCMSTextWriter&) = delete;
  TQsCMSTextWriter& operator=(const TQsCMSTextWriter&) = delete;

  TQsCMSEncoding Encoding = ceDER;
  // The smime-type parameter written in S/MIME headers ("signed-data",
  // "enveloped-data"); empty leaves the parameter out.
  std::string SMIMEType;

  // The text before and after the body (empty for DER).
  TBytes GetPrologue() const;
  TBytes GetEpilogue() const;
  // nullptr raises seInvalidInputArgs.
  void WritePrologue(TStream* stream) const;
  void WriteEpilogue(TStream* stream) const;
  // The whole body of count octets of data from offset: DER returns data
  // itself (offset and count not applied); the text forms their Base64
  // lines, each ended by LF. A range outside data raises seInvalidInputArgs.
  TBytes EncodeBody(const TBytes& data, std::int64_t offset, std::int64_t count) const;
  // Streams count octets of data from offset. DER writes them (leftOver 0).
  // Text forms write whole 48-octet groups; with final the last 1..47
  // octets become a padded last line (leftOver 0), otherwise they are not
  // written and leftOver tells how many remain (the caller hands them
  // again in front of its next piece).
  void WriteChunk(const TBytes& data, std::int64_t offset, std::int64_t count, TStream* stream, bool final,
                  int& leftOver);

 private:
  void Flush(TStream* stream);
  TBytes Buffer;       // WorkBufferSize octets
  int Filled = 0;      // octets of Buffer holding text
};

namespace QsCMSEncoding {
// MIME headers of an S/MIME message ("" smimeType leaves the parameter out),
// ended by the empty line.
std::string SMIMEHeaders(const std::string& smimeType);
// "signed-data" / "enveloped-data" for DER whose ContentInfo type is
// signedData / envelopedData; "" otherwise.
std::string SMIMETypeOf(const TBytes& der);

// Detects the form of a whole message and returns its DER. Empty input:
// seInvalidInputArgs; 40 octets or fewer, or malformed text:
// seWrongDataFormat. DER input is returned unchanged.
TBytes DecodeBytes(const TBytes& data, TQsCMSEncoding& encoding);
TBytes DecodeBytes(const TBytes& data);
// The same from inStream's position to its end: the DER of a text form is
// written to outStream; for DER nothing is written and inStream is left at
// its starting position. Nil streams or the same stream for both raise
// seInvalidInputArgs.
void DecodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding& encoding);
// As above, but DER input is copied to outStream as well.
void DecodeStreamToDER(TStream* inStream, TStream* outStream);

// DER in the given form (DER returned unchanged); S/MIME headers carry the
// smime-type found in the DER.
TBytes EncodeBytes(const TBytes& der, TQsCMSEncoding encoding);
// The DER from inStream's position to its end in the given form, streamed
// in 64,512-octet chunks. Nil or shared streams raise seInvalidInputArgs.
void EncodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding encoding);
}  // namespace QsCMSEncoding
