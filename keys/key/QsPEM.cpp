// PEM and RFC 4716 block framing and OpenSSL's legacy PEM encryption (see
// QsPEM.h), with the TQsKey readers of a block.
#include "keys/key/QsPEM.h"

#include <algorithm>

#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsKeyDerivation.h"
#include "crypto/QsPadding.h"
#include "crypto/QsRNG.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"
#include "rtl/Stream.h"

namespace {

// One row ties the name in a DEK-Info header to the cipher and its sizes in octets. BlockSize is
// also the length of the IV, for the CTR rows too.
struct TLegacyCipher {
  const char* Name;
  TQsSymmetricAlgorithm Cipher;
  int KeySize;
  int BlockSize;
  // True when the body is padded to whole blocks; a CTR body keeps its own length.
  bool CBC;
};

// Reader and writer both work from this table, so a new row enables a cipher in both directions.
// Each BlockSize must be at least 8, because MakeLegacyCipher takes 8 octets of the IV as salt.
constexpr TLegacyCipher LegacyCiphers[] = {
    {"DES-EDE3-CBC", saTripleDES_cbc, 24, 8, true},  {"AES-128-CBC", saAES128_cbc, 16, 16, true},
    {"AES-192-CBC", saAES192_cbc, 24, 16, true},     {"AES-256-CBC", saAES256_cbc, 32, 16, true},
    {"AES-128-CTR", saAES128_ctr, 16, 16, false},    {"AES-192-CTR", saAES192_ctr, 24, 16, false},
    {"AES-256-CTR", saAES256_ctr, 32, 16, false},
};

const TLegacyCipher& LegacyRow(TQsSymmetricAlgorithm cipher) {
  for (const TLegacyCipher& row : LegacyCiphers)
    if (row.Cipher == cipher) return row;
  QsUtils::RaiseError(seCipherNotSupported);
}

// A cipher keyed from the password by OpenSSL's EVP_BytesToKey (MD5, one
// round, the IV's first 8 octets as salt); the key octets are wiped.
std::unique_ptr<TSymmetricAlgorithm> MakeLegacyCipher(const TLegacyCipher& row, const std::string& password,
                                                      const TBytes& iv) {
  TBytes key;
  TQsKeyDerivationProcessor::PasswordToKeyOpenSSL(key, haMD5, password, TBytes(iv.begin(), iv.begin() + 8),
                                                  row.KeySize, 1, false);
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  try {
    // The key is wiped on both ways out: in the handler when the cipher cannot be created, and
    // after the try block otherwise.
    cipher = CipherFactory::CreateCipher(row.Cipher, key, iv);
  } catch (...) {
    QsCryptoBytes::SecureZero(key.data(), key.size());
    throw;
  }
  QsCryptoBytes::SecureZero(key.data(), key.size());
  return cipher;
}

// Two digits per octet, either case; an odd last digit is ignored; a pair
// that is not hexadecimal raises seBrokenKey.
TBytes DecodeHex(const std::string& text) {
  TBytes out(text.size() / 2);
  if (HexText::DecodePairs(text.data(), out.size(), out.data()) != out.size()) QsUtils::RaiseError(seBrokenKey);
  return out;
}

void WriteText(TStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void WriteLine(TStream& stream, const std::string& text) { WriteText(stream, text + "\n"); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

namespace QsPEM {

std::string BeginLine(const std::string& label, bool rfc4716) {
  return rfc4716 ? "---- BEGIN " + label + " ----" : "-----BEGIN " + label + "-----";
}

std::string EndLine(const std::string& label, bool rfc4716) {
  return rfc4716 ? "---- END " + label + " ----" : "-----END " + label + "-----";
}

// The name must match a row exactly, including case. When none matches, cipher keeps its old
// value.
bool LegacyCipherByName(const std::string& name, TQsSymmetricAlgorithm& cipher) {
  for (const TLegacyCipher& row : LegacyCiphers)
    if (name == row.Name) {
      cipher = row.Cipher;
      return true;
    }
  return false;
}

std::string LegacyCipherName(TQsSymmetricAlgorithm cipher) { return LegacyRow(cipher).Name; }

bool IsCBC(TQsSymmetricAlgorithm cipher) { return LegacyRow(cipher).CBC; }

// Accepts LF and CRLF endings. A final line break adds no empty line, but empty lines inside the
// text are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

void WriteBlock(TStream& stream, const std::string& label, bool rfc4716, const TBytes& body,
                const std::string& comment, int lineLength, bool encrypt, const std::string& password,
                TQsSymmetricAlgorithm cipher) {
  // The comment loop below removes width - 1 characters a turn, so a width of 1 would remove none
  // and never end.
  if (lineLength < 2) QsUtils::RaiseError(seInvalidInputArgs);
  const std::size_t width = static_cast<std::size_t>(lineLength);
  WriteLine(stream, BeginLine(label, rfc4716));
  // Encryption pads and overwrites its buffer, so it works on a copy and the caller's body stays
  // as it was.
  TBytes data = body;
  // This writes the encryption headers to the stream itself, so it has to come directly after the
  // BEGIN line, where the reader expects them. Afterwards data holds the ciphertext.
  if (encrypt) TQsKey::WriteOpenSSLEncryptedPEM(stream, password, cipher, data);
  if (!comment.empty()) {
    // Lines of width - 1 characters and a backslash while the rest does
    // not fit in width - 1.
    std::string header = "Comment: " + comment;
    // With lineLength 10, "Comment: hello" has 14 characters, more than 9, so it becomes "Comment:
    // " plus a backslash, then "hello".
    while (header.size() > width - 1) {
      WriteLine(stream, header.substr(0, width - 1) + "\\");
      header.erase(0, width - 1);
    }
    WriteLine(stream, header);
  }
  const TBytes text = TBase64::Encode(data);
  QsCryptoBytes::SecureZero(data.data(), data.size());
  for (std::size_t i = 0; i < text.size(); i += width)
    WriteLine(stream, std::string(text.begin() + static_cast<std::ptrdiff_t>(i),
                                  text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), i + width))));
  WriteLine(stream, EndLine(label, rfc4716));
}

}  // namespace QsPEM

// ---- readers of a block

TBytes TQsKey::ReadArmoredBlock(const std::vector<std::string>& lines, const std::string& endLine,
                                std::string& comment) {
  comment.clear();
  std::string base64;
  bool ended = false;
  for (std::size_t i = 1; i < lines.size() && !ended; ++i) {
    const std::string line = TrimStr(lines[i]);
    if (StartsWithNoCase(line, endLine)) {
      ended = true;
    } else if (line.find(':') != std::string::npos) {
      std::string header = line;
      while (!header.empty() && header.back() == '\\' && i + 1 < lines.size()) {
        header.pop_back();
        // The continuation is appended untrimmed, which keeps spaces at the fold, and i moves on
        // so that it is not read again as Base64.
        header += lines[++i];
      }
      // Other headers are dropped; if several comments occur, the last one wins.
      if (StartsWithNoCase(header, "Comment:")) comment = TrimStr(header.substr(8));
    } else {
      base64 += line;
    }
  }
  if (!ended) QsUtils::RaiseError(seBrokenKey);
  return TBase64::Decode(TBytes(base64.begin(), base64.end()));
}

TBytes TQsKey::ReadOpenSSLEncryptedPEM(const std::vector<std::string>& lines, const std::string& password,
                                       const std::string& endLine, std::string& comment) {
  static const std::string procType = "Proc-Type: 4,ENCRYPTED";
  static const std::string dekInfo = "DEK-Info: ";
  // The size test comes first because lines[1] and lines[2] are read below. A block without the
  // Proc-Type line is read as an unencrypted one, and the password is not used.
  if (lines.size() < 4 || lines[1].compare(0, procType.size(), procType) != 0)
    return ReadArmoredBlock(lines, endLine, comment);
  const std::string& info = lines[2];
  std::string name;
  TBytes iv;
  if (info.compare(0, dekInfo.size(), dekInfo) == 0) {
    const std::size_t comma = info.find(',', dekInfo.size());
    if (comma == std::string::npos) QsUtils::RaiseError(seBrokenKey);
    name = info.substr(dekInfo.size(), comma - dekInfo.size());
    iv = DecodeHex(TrimStr(info.substr(comma + 1)));
  }
  TQsSymmetricAlgorithm algorithm = saAES128_cbc;
  // Without a DEK-Info line the name is still empty, matches no row and ends here too.
  if (!QsPEM::LegacyCipherByName(name, algorithm)) QsUtils::RaiseError(seCipherNotSupported);
  const TLegacyCipher& row = LegacyRow(algorithm);
  // The IV is one cipher block; its first 8 octets salt the key.
  if (iv.size() != static_cast<std::size_t>(row.BlockSize)) QsUtils::RaiseError(seBrokenKey);
  // This goes through the lines again from the start; Proc-Type and DEK-Info contain colons, so
  // they are skipped as headers.
  TBytes body = ReadArmoredBlock(lines, endLine, comment);
  // PKCS#7 adds at least one octet, so a CBC body is never empty and is a whole number of blocks.
  if (row.CBC && (body.empty() || body.size() % static_cast<std::size_t>(row.BlockSize) != 0))
    QsUtils::RaiseError(seBrokenKey);
  auto cipher = MakeLegacyCipher(row, password, iv);
  cipher->Decrypt(body.data(), body.data(), body.size());
  // A wrong password usually shows up here as bad padding and raises seBrokenKey. CTR has no such
  // check: a wrong password returns meaningless octets, which the caller has to detect when
  // parsing.
  if (row.CBC) {
    std::size_t pad = 0;
    const std::uint32_t ok =
        QsPadding::PKCS7CheckMask(body.data(), body.size(), static_cast<std::size_t>(row.BlockSize), pad);
    if (!ok) {
      QsCryptoBytes::SecureZero(body.data(), body.size());
      QsUtils::RaiseError(seBrokenKey);
    }
    // Shrinking the vector does not clear the octets it drops, so they are wiped first. A 32-octet
    // body with 5 octets of padding becomes 27.
    QsCryptoBytes::SecureZero(body.data() + (body.size() - pad), pad);
    body.resize(body.size() - pad);
  }
  return body;
}

// Writes only the headers and the empty line after them; the ciphertext replaces body, and the
// caller encodes and writes it.
void TQsKey::WriteOpenSSLEncryptedPEM(TStream& stream, const std::string& password, TQsSymmetricAlgorithm cipher,
                                      TBytes& body) {
  const TLegacyCipher& row = LegacyRow(cipher);
  WriteLine(stream, "Proc-Type: 4,ENCRYPTED");
  WriteText(stream, std::string("DEK-Info: ") + row.Name + ",");
  TBytes iv(static_cast<std::size_t>(row.BlockSize));
  // The IV also salts the key, so a fresh one gives each block its own key even under the same
  // password.
  QsRNG::OSRandomBytes(iv.data(), iv.size());
  WriteLine(stream, HexText::Encode(iv, HexText::Letters::Lower));
  WriteLine(stream, "");
  if (row.CBC) {
    // 20 octets grow to 32 with AES and to 24 with DES-EDE3; a body already at a block boundary
    // gains a whole block.
    TBytes padded = QsPadding::PKCS7Pad(body, static_cast<std::size_t>(row.BlockSize));
    // The wipe must precede the swap: afterwards body holds the padded text still to be encrypted.
    QsCryptoBytes::SecureZero(body.data(), body.size());
    body.swap(padded);
  }
  auto algorithm = MakeLegacyCipher(row, password, iv);
  algorithm->Encrypt(body.data(), body.data(), body.size());
}
