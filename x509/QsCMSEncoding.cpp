// PEM, S/MIME and DER forms of CMS messages (see QsCMSEncoding.h).
//
// The decoders read the input through a small buffered reader; the Base64
// body is taken as a run of alphabet characters whatever the line layout,
// and ends at the first '-' (an END line or a MIME boundary, neither of
// which can occur inside Base64) or at the end of the input.
#include "x509/QsCMSEncoding.h"

#include <algorithm>
#include <cstring>

#include "base/QsBase64.h"
#include "base/QsUtils.h"
#include "rtl/FormatSettings.h"

namespace {

// Converts CMS messages between DER and the two text forms, PEM and S/MIME, in memory or over
// streams. Reading starts with Detect, which picks the form from the first octets; DecodeText then
// steps over the PEM line or the MIME headers and hands the body to DecodeBase64Body. These steps
// share one TReader, so each starts exactly where the one before stopped. Writing goes through
// TQsCMSTextWriter in the order prologue, body, epilogue, with the body cut into 48-octet groups
// so that padding can occur only at its end.
const char PemBegin[] = "-----BEGIN CMS-----";
const char PemEnd[] = "-----END CMS-----";
constexpr int PemBeginLength = 19;
// DecodeStream reads this many octets into a fixed array and Detect compares the first 19 of them,
// so the value must not drop below PemBeginLength.
constexpr int MinimumInput = 41;
constexpr std::size_t MaxHeaderBlock = 65536;  // octets of MIME headers read at most
constexpr std::size_t MaxKeptLine = 4096;      // octets of a line kept for comparison

TBytes TextBytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string TrimAscii(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool IsBase64Char(Byte c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A forward reader over a stream with a buffer of its own.
class TReader {
 public:
  explicit TReader(TStream& stream) : Stream(stream), Buffer(65536) {}

  // -1 at the end of the input.
  int Peek() {
    if (Pos == Count && !Fill()) return -1;
    return Buffer[Pos];
  }
  int Get() {
    const int c = Peek();
    if (c >= 0) ++Pos;
    return c;
  }
  // Reads one line (LF, CR LF or CR ended; the end counts) and keeps at
  // most MaxKeptLine octets of it. False at the end of the input.
  bool ReadLine(std::string& line) {
    line.clear();
    int c = Peek();
    if (c < 0) return false;
    while ((c = Get()) >= 0) {
      if (c == '\n') break;
      if (c == '\r') {
        // CR LF is one line end. If the LF stayed unread, the next call would report an empty
        // line, which ReadHeaders takes for the end of the headers.
        if (Peek() == '\n') Get();
        break;
      }
      // A longer line is still read to its end and only the kept part is cut, so the next call
      // starts at a true line start.
      if (line.size() < MaxKeptLine) line.push_back(static_cast<char>(c));
    }
    return true;
  }

 private:
  bool Fill() {
    const std::int64_t got = Stream.Read(Buffer.data(), static_cast<std::int64_t>(Buffer.size()));
    Pos = 0;
    Count = got > 0 ? static_cast<std::size_t>(got) : 0;
    return Count > 0;
  }
  TStream& Stream;
  TBytes Buffer;
  std::size_t Pos = 0;
  std::size_t Count = 0;
};

// Decodes Base64 from the reader into out until the first '-' (left
// unread) or the end of the input; every octet outside the alphabet is
// skipped, '=' ends the data. Returns the octets written.
std::int64_t DecodeBase64Body(TReader& reader, TStream& out) {
  // Base64 turns 4 characters into 3 octets, so a full block of 65,536 characters decodes to
  // 49,152 octets with none left over.
  constexpr std::size_t Block = 65536;  // a multiple of 4
  TBytes text;
  text.reserve(Block);
  std::int64_t written = 0;
  bool padded = false;
  auto flush = [&](bool last) {
    if (text.empty()) return;
    std::size_t whole = last ? text.size() : text.size() - text.size() % 4;
    TBytes part(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(whole));
    const TBytes bytes = TBase64::Decode(part);
    if (!bytes.empty()) out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    written += static_cast<std::int64_t>(bytes.size());
    text.erase(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(whole));
  };
  for (;;) {
    const int c = reader.Peek();
    // Peek leaves the '-' in the reader, because DecodeText still has to read the END line that
    // starts with it.
    if (c < 0 || c == '-') break;
    reader.Get();
    // After '=' no more data is taken, but reading goes on up to the '-', so that the caller finds
    // the END line next.
    if (padded) continue;
    if (c == '=') {
      text.push_back('=');
      padded = true;
      continue;
    }
    if (!IsBase64Char(static_cast<Byte>(c))) continue;
    text.push_back(static_cast<Byte>(c));
    if (text.size() >= Block) flush(false);
  }
  flush(true);
  return written;
}

// The value of a parameter (name="value" or name=value) in a header value.
std::string HeaderParameter(const std::string& value, const std::string& name) {
  // Names are matched in lower case, but the value is cut from the original string, as boundary
  // values are case-sensitive. LowerAscii keeps the length, so positions found in one string fit
  // the other.
  const std::string lower = LowerAscii(value);
  const std::string key = LowerAscii(name) + "=";
  std::size_t at = 0;
  while ((at = lower.find(key, at)) != std::string::npos) {
    // The name must stand at the start or after a separator. In "x-boundary=a; boundary=b" the
    // first hit follows a '-', so the search goes on to the second and gives b.
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t') break;
    at += key.size();
  }
  if (at == std::string::npos) return std::string();
  std::size_t p = at + key.size();
  if (p < value.size() && value[p] == '"') {
    const std::size_t end = value.find('"', p + 1);
    if (end == std::string::npos) return std::string();
    return value.substr(p + 1, end - p - 1);
  }
  std::size_t end = p;
  while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t') ++end;
  return value.substr(p, end - p);
}

// Reads a header block up to its empty line (which is consumed) and
// returns the Content-Type value (continuation lines joined). False when
// the input ends before the empty line or the block is too long.
bool ReadHeaders(TReader& reader, std::string& contentType) {
  contentType.clear();
  std::string line;
  std::size_t total = 0;
  bool inContentType = false;
  while (reader.ReadLine(line)) {
    total += line.size() + 1;
    if (total > MaxHeaderBlock) return false;
    if (line.empty()) return true;
    // A line starting with a blank continues the header above it. It is kept only while that
    // header is Content-Type.
    if (line[0] == ' ' || line[0] == '\t') {
      if (inContentType) contentType += " " + TrimAscii(line);
      continue;
    }
    inContentType = StartsWithNoCase(line, "Content-Type:");
    if (inContentType) contentType = TrimAscii(line.substr(13));
  }
  return false;
}

// The body of an S/MIME entity whose headers were read: opaque
// (application/pkcs7-mime) or the signature part of multipart/signed.
void DecodeSMIMEBody(TReader& reader, const std::string& contentType, TStream& out) {
  if (LowerAscii(contentType).find("multipart/") == std::string::npos) {
    if (reader.Peek() < 0) throw EQsError(seWrongDataFormat);
    if (DecodeBase64Body(reader, out) == 0) throw EQsError(seWrongDataFormat);
    return;
  }
  const std::string boundary = HeaderParameter(contentType, "boundary");
  if (boundary.empty()) throw EQsError(seWrongDataFormat);
  const std::string delimiter = "--" + boundary;
  std::string line;
  bool atPart = false;
  while (!atPart && reader.ReadLine(line)) atPart = line.compare(0, delimiter.size(), delimiter) == 0;
  while (atPart) {
    // Reaching the closing delimiter means that no part was a signature, and the error at the end
    // is raised.
    if (line.compare(0, delimiter.size() + 2, delimiter + "--") == 0) break;  // closing delimiter
    std::string partType;
    if (!ReadHeaders(reader, partType)) break;
    // The '-' that opens the next boundary line ends the signature's Base64 body, so decoding
    // stops there by itself.
    if (LowerAscii(partType).find("pkcs7-signature") != std::string::npos) {
      if (DecodeBase64Body(reader, out) == 0) throw EQsError(seWrongDataFormat);
      return;
    }
    // Any other part, such as the signed content, is skipped line by line up to the next
    // delimiter.
    atPart = false;
    while (!atPart && reader.ReadLine(line)) atPart = line.compare(0, delimiter.size(), delimiter) == 0;
  }
  throw EQsError(seWrongDataFormat);
}

// Detects the form from the first octets (at least MinimumInput of them).
TQsCMSEncoding Detect(const Byte* head) {
  const std::string text(reinterpret_cast<const char*>(head), PemBeginLength);
  // Both comparisons ignore case. Whatever matches neither is called DER without a look at its
  // structure, so S/MIME is recognised only when MIME-Version is the very first header.
  if (SameTextAscii(text, PemBegin)) return cePEM;
  if (SameTextAscii(text.substr(0, 12), "MIME-Version")) return ceSMIME;
  return ceDER;
}

// Decodes a text form from the reader (positioned at the start of the
// message) into out.
void DecodeText(TReader& reader, TQsCMSEncoding encoding, TStream& out) {
  if (encoding == cePEM) {
    // Detect has already matched these 19 octets, so they are dropped unchecked. The line must
    // then end at once, with LF, CR LF or CR.
    for (int i = 0; i < PemBeginLength; ++i) reader.Get();
    const int c = reader.Get();
    if (c == '\r') {
      if (reader.Peek() == '\n') reader.Get();
    } else if (c != '\n') {
      throw EQsError(seWrongDataFormat);
    }
    DecodeBase64Body(reader, out);
    std::string line;
    // Decoding stopped at the first '-', so this line has to be the whole END line; blanks around
    // it are allowed.
    if (!reader.ReadLine(line) || !SameTextAscii(TrimAscii(line), PemEnd)) throw EQsError(seWrongDataFormat);
    return;
  }
  std::string contentType;
  if (!ReadHeaders(reader, contentType)) throw EQsError(seWrongDataFormat);
  DecodeSMIMEBody(reader, contentType, out);
}

}  // namespace

// ---- TQsCMSTextWriter ----

TQsCMSTextWriter::TQsCMSTextWriter() : Buffer(WorkBufferSize) {}

TBytes TQsCMSTextWriter::GetPrologue() const {
  switch (Encoding) {
    case cePEM: return TextBytes(std::string(PemBegin) + "\n");
    case ceSMIME: return TextBytes(QsCMSEncoding::SMIMEHeaders(SMIMEType));
    default: return TBytes();
  }
}

TBytes TQsCMSTextWriter::GetEpilogue() const {
  if (Encoding == cePEM) return TextBytes(std::string(PemEnd) + "\n");
  return TBytes();
}

void TQsCMSTextWriter::WritePrologue(TStream* stream) const {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  stream->WriteBytes(GetPrologue());
}

void TQsCMSTextWriter::WriteEpilogue(TStream* stream) const {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  stream->WriteBytes(GetEpilogue());
}

TBytes TQsCMSTextWriter::EncodeBody(const TBytes& data, std::int64_t offset, std::int64_t count) const {
  if (Encoding == ceDER) return data;
  if (offset < 0 || count < 0 || offset > static_cast<std::int64_t>(data.size()) ||
      count > static_cast<std::int64_t>(data.size()) - offset)
    throw EQsError(seInvalidInputArgs);
  // Rounds up to whole lines: 100 octets need 3 lines, so 3 * 65 = 195 octets are reserved. The
  // lines then take 65, 65 and 9 octets (4 octets give 8 characters plus LF), and the final resize
  // cuts the result to 139.
  const std::int64_t lines = (count + LineOctets - 1) / LineOctets;
  TBytes out(static_cast<std::size_t>(lines * (LineChars + 1)));
  std::size_t at = 0;
  for (std::int64_t done = 0; done < count; done += LineOctets) {
    const int n = static_cast<int>(std::min<std::int64_t>(LineOctets, count - done));
    int written = 0;
    TBase64::EncodeBuffer(data, static_cast<int>(offset + done), n, out, static_cast<int>(at), written);
    at += static_cast<std::size_t>(written);
    out[at++] = '\n';
  }
  out.resize(at);
  return out;
}

void TQsCMSTextWriter::Flush(TStream* stream) {
  if (Filled > 0) stream->WriteBuffer(Buffer.data(), Filled);
  Filled = 0;
}

// Encodes whole 48-octet groups into Buffer and sends them on whenever it is full. With 100 octets
// and final false, two lines go out and leftOver is 4; a padded line at that point would put '='
// in the middle of the body.
void TQsCMSTextWriter::WriteChunk(const TBytes& data, std::int64_t offset, std::int64_t count, TStream* stream,
                                  bool final, int& leftOver) {
  if (stream == nullptr || offset < 0 || count < 0 || offset > static_cast<std::int64_t>(data.size()) ||
      count > static_cast<std::int64_t>(data.size()) - offset)
    throw EQsError(seInvalidInputArgs);
  leftOver = 0;
  if (Encoding == ceDER) {
    if (count > 0) stream->WriteBuffer(data.data() + offset, count);
    return;
  }
  Filled = 0;
  std::int64_t at = offset;
  const std::int64_t end = offset + count;
  while (end - at >= LineOctets) {
    int written = 0;
    TBase64::EncodeBuffer(data, static_cast<int>(at), LineOctets, Buffer, Filled, written);
    Filled += written;
    Buffer[static_cast<std::size_t>(Filled++)] = '\n';
    at += LineOctets;
    // A full buffer holds 1,344 * 65 = 87,360 octets. Flushing at that count keeps the next line
    // from running past the end.
    if (Filled >= BufferLines * (LineChars + 1)) Flush(stream);
  }
  Flush(stream);
  const int rest = static_cast<int>(end - at);
  if (rest == 0) return;
  if (!final) {
    leftOver = rest;
    return;
  }
  int written = 0;
  // Flush has just emptied Buffer, so the short last line can be built at its start.
  TBase64::EncodeBuffer(data, static_cast<int>(at), rest, Buffer, 0, written);
  Buffer[static_cast<std::size_t>(written)] = '\n';
  stream->WriteBuffer(Buffer.data(), written + 1);
}

// ---- QsCMSEncoding ----

namespace QsCMSEncoding {

std::string SMIMEHeaders(const std::string& smimeType) {
  std::string type = "application/pkcs7-mime;";
  if (!smimeType.empty()) type += " smime-type=" + smimeType + ";";
  type += " name=\"smime.p7m\"";
  // MIME-Version has to stay first, since Detect recognises S/MIME by it, and the closing empty
  // line is what ReadHeaders stops at.
  return "MIME-Version: 1.0\n"
         "Content-Disposition: attachment; filename=\"smime.p7m\"\n"
         "Content-Type: " +
         type +
         "\n"
         "Content-Transfer-Encoding: base64\n"
         "\n";
}

std::string SMIMETypeOf(const TBytes& der) {
  // SEQUENCE { OBJECT IDENTIFIER 1.2.840.113549.1.7.n, ... }
  static const Byte Prefix[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
  if (der.size() < 16 || der[0] != 0x30) return std::string();
  std::size_t at = 2;
  // In the long form the low seven bits tell how many length octets follow: 30 82 xx xx puts the
  // object identifier at index 4, while a short length leaves it at 2.
  if (der[1] & 0x80) at += der[1] & 0x7F;
  if (at + sizeof(Prefix) + 1 > der.size() || std::memcmp(der.data() + at, Prefix, sizeof(Prefix)) != 0)
    return std::string();
  switch (der[at + sizeof(Prefix)]) {
    case 2: return "signed-data";
    case 3: return "enveloped-data";
    default: return std::string();
  }
}

TBytes DecodeBytes(const TBytes& data, TQsCMSEncoding& encoding) {
  if (data.empty()) throw EQsError(seInvalidInputArgs);
  if (data.size() < static_cast<std::size_t>(MinimumInput)) throw EQsError(seWrongDataFormat);
  encoding = Detect(data.data());
  if (encoding == ceDER) return data;
  TBytesStream in(data);
  TMemoryStream out;
  TReader reader(in);
  DecodeText(reader, encoding, out);
  return out.Bytes();
}

TBytes DecodeBytes(const TBytes& data) {
  TQsCMSEncoding encoding = ceDER;
  return DecodeBytes(data, encoding);
}

void DecodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding& encoding) {
  if (inStream == nullptr || outStream == nullptr || inStream == outStream) throw EQsError(seInvalidInputArgs);
  const std::int64_t start = inStream->GetPosition();
  if (inStream->GetSize() - start < MinimumInput) throw EQsError(seWrongDataFormat);
  Byte head[MinimumInput];
  inStream->ReadBuffer(head, MinimumInput);
  encoding = Detect(head);
  // Detection used up 41 octets. Going back lets DecodeText read the opening line from its start
  // and leaves a DER message in place for the caller.
  inStream->SetPosition(start);
  if (encoding == ceDER) return;
  // The reader fetches blocks of up to 65,536 octets, so after a text form inStream may stand well
  // past the END line.
  TReader reader(*inStream);
  DecodeText(reader, encoding, *outStream);
}

void DecodeStreamToDER(TStream* inStream, TStream* outStream) {
  TQsCMSEncoding encoding = ceDER;
  DecodeStream(inStream, outStream, encoding);
  // A text form has been written already; DER still waits at its starting position and is copied
  // below.
  if (encoding != ceDER) return;
  TBytes buffer(65536);
  for (;;) {
    const std::int64_t got = inStream->Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
    if (got <= 0) break;
    outStream->WriteBuffer(buffer.data(), got);
  }
}

TBytes EncodeBytes(const TBytes& der, TQsCMSEncoding encoding) {
  if (encoding == ceDER) return der;
  TQsCMSTextWriter writer;
  writer.Encoding = encoding;
  writer.SMIMEType = SMIMETypeOf(der);
  TBytes out = writer.GetPrologue();
  const TBytes body = writer.EncodeBody(der, 0, static_cast<std::int64_t>(der.size()));
  out.insert(out.end(), body.begin(), body.end());
  const TBytes epilogue = writer.GetEpilogue();
  out.insert(out.end(), epilogue.begin(), epilogue.end());
  return out;
}

void EncodeStream(TStream* inStream, TStream* outStream, TQsCMSEncoding encoding) {
  if (inStream == nullptr || outStream == nullptr || inStream == outStream) throw EQsError(seInvalidInputArgs);
  TQsCMSTextWriter writer;
  writer.Encoding = encoding;
  TBytes chunk(TQsCMSTextWriter::ChunkSize);
  std::int64_t got = inStream->Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
  if (encoding == ceSMIME && got > 0) {
    // SMIMETypeOf looks only at the first few octets, so a short copy will do. The type must be
    // known before WritePrologue, because it is part of the headers.
    TBytes head(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min<std::int64_t>(got, 64)));
    writer.SMIMEType = SMIMETypeOf(head.size() >= 16 ? head : TBytes());
  }
  writer.WritePrologue(outStream);
  while (got > 0) {
    // A chunk that came back short is taken as the last one, which relies on Read filling the
    // chunk until the input ends.
    const std::int64_t next = got == static_cast<std::int64_t>(chunk.size()) ? 0 : -1;
    TBytes following;
    std::int64_t nextGot = 0;
    if (next == 0) {
      following.resize(chunk.size());
      // Reads one chunk ahead, because WriteChunk must be told whether to pad. An input of exactly
      // 64,512 octets gets 0 here, and its only chunk is written as final.
      nextGot = inStream->Read(following.data(), static_cast<std::int64_t>(following.size()));
    }
    // Chunks before the last hold 1,344 * 48 octets, so leftOver stays 0 and needs no carrying.
    int leftOver = 0;
    writer.WriteChunk(chunk, 0, got, outStream, nextGot <= 0, leftOver);
    if (nextGot <= 0) break;
    chunk.swap(following);
    got = nextGot;
  }
  writer.WriteEpilogue(outStream);
}

}  // namespace QsCMSEncoding
