// The import and export entry points of TQsKey: reading a key file of any
// supported format from a stream, file or byte array (the format is told
// by the file's first line, binary input by probing), and writing a key in
// one of the TQsKeyFormat formats.
//
// Guarantees:
// - At most TQsKey::MaxImportSize octets are read from a stream.
// - An import either leaves the key Ready with the file's key or raises
//   and leaves the key without data; the reader runs under the key's lock.
// - An export checks the format, password and comment before it writes
//   anything and never changes the key. ExportToFile builds the file's
//   content in memory first, so a refused export leaves an existing file
//   as it was; private key files are given mode 0600.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "keys/key/QsPEM.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStoredForm.h"
#include "rtl/Stream.h"

namespace {

bool StartsNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::char_traits<char>::length(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && StartsNoCase(a, b.c_str());
}

// Lines ended by a line feed, a carriage return, or both (CR LF); a last
// line without an end counts, an end at the very end adds no empty line.
std::vector<std::string> SplitAnyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Raises the reason DecodeEncryptedPKCS8Reason gave for a key that did not
// come out; nothing for seSuccess and seWrongDataFormat (no encrypted key).
void RaiseEncryptedPKCS8Reason(TQsErrorCode reason) {
  switch (reason) {
    case seUnsupportedKeyEncryption:
    case sePasswordNotSpecified: QsUtils::RaiseError(reason);
    case seBrokenKey:
      throw EQsError::CreateFmt(seBrokenKey, "%s: wrong password or damaged data",
                                QsConsts::ErrorMessage(seBrokenKey));
    default: return;
  }
}

bool IsCurve25519Key(const TQsKey& key) {
  const TQsCustomECCryptography* curve = key.GetECRecord().Curve.get();
  return key.GetAlgorithm() == aaEC && curve && curve->ClassType() == &TQsECCryptographyX25519::ClassInfo;
}

// The PEM label of the key's private DER (EncodeDER).
const char* PrivateLabel(const TQsKey& key) {
  switch (key.GetAlgorithm()) {
    case aaRSA: return QsPEM::RSAPrivateKeyLabel;
    case aaDSA: return QsPEM::DSAPrivateKeyLabel;
    default: return IsCurve25519Key(key) ? QsPEM::OpenSSHPrivateKeyLabel : QsPEM::ECPrivateKeyLabel;
  }
}

const char* PublicLabel(const TQsKey& key) {
  switch (key.GetAlgorithm()) {
    case aaRSA: return QsPEM::RSAPublicKeyLabel;
    case aaDSA: return QsPEM::DSAPublicKeyLabel;
    default: return QsPEM::PublicKeyLabel;
  }
}

}  // namespace

void TQsKey::SetKDFLimits(const TQsKDFLimits& limits) {
  if (limits.MaxIterations < 1 || limits.MaxBcryptRounds < 1 || limits.MaxArgon2MemoryKiB < 1 ||
      limits.MaxArgon2MemoryKiB > MaxPuTTYArgon2MemoryKiB || limits.MaxArgon2Work < 1 ||
      limits.MaxArgon2Work > MaxPuTTYArgon2Work || limits.MaxArgon2Lanes < 1 ||
      limits.MaxArgon2Lanes > MaxPuTTYArgon2Lanes)
    QsUtils::RaiseError(seInvalidInputArgs);
  TLock guard(GetLock());
  KDFLimits = limits;
}

TQsKDFLimits TQsKey::GetKDFLimits() const {
  TLock guard(GetLock());
  return KDFLimits;
}

std::string TQsKey::ImportFromStream(TStream& stream, const std::string& password) {
  std::string comment;
  {
    TLock guard(GetLock());
    SetReady(false);
    FreeData();
    try {
      const std::int64_t position = stream.GetPosition();
      const std::int64_t rest = stream.GetSize() - position;
      if (rest <= 0)
        throw EQsError::CreateFmt(seBrokenKey, "%s: Stream.Position = Stream.Size",
                                  QsConsts::ErrorMessage(seBrokenKey));
      TBytes raw(static_cast<std::size_t>(std::min(rest, MaxImportSize)));
      stream.ReadBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
      std::string text(raw.begin(), raw.end());

      // Text before a PEM (RFC 7468) or else an RFC 4716 BEGIN line goes.
      std::size_t begin = text.find("-----BEGIN ");
      if (begin == std::string::npos) begin = text.find("---- BEGIN ");
      if (begin != std::string::npos && begin > 0) text.erase(0, begin);

      std::vector<std::string> lines = SplitAnyLines(text);
      const std::string first = lines.empty() ? std::string() : lines[0];
      auto pem = [&](const char* label) { return first == QsPEM::BeginLine(label, false); };
      auto pemEnd = [](const char* label) { return QsPEM::EndLine(label, false); };
      auto rfc = [&](const char* label) { return first == QsPEM::BeginLine(label, true); };
      auto rfcEnd = [](const char* label) { return QsPEM::EndLine(label, true); };

      if (StartsNoCase(first, "PuTTY-User-Key-File-3") || StartsNoCase(first, "PuTTY-User-Key-File-2")) {
        comment = ReadPuTTYKey(lines, password);
      } else if (StartsNoCase(first, "ssh-rsa") || StartsNoCase(first, "ssh-dss") || StartsNoCase(first, "ecdsa") ||
                 StartsNoCase(first, "ssh-ed25519")) {
        ImportSSH2PublicKeyBlob(ParseOpenSSHPublicKeyLine(first, comment));
      } else if (pem(QsPEM::RSAPrivateKeyLabel)) {
        DecodeDER(ReadOpenSSLEncryptedPEM(lines, password, pemEnd(QsPEM::RSAPrivateKeyLabel), comment), aaRSA, false);
      } else if (pem(QsPEM::RSAPublicKeyLabel)) {
        DecodeDER(ReadArmoredBlock(lines, pemEnd(QsPEM::RSAPublicKeyLabel), comment), aaRSA, true);
      } else if (pem(QsPEM::DSAPrivateKeyLabel)) {
        DecodeDER(ReadOpenSSLEncryptedPEM(lines, password, pemEnd(QsPEM::DSAPrivateKeyLabel), comment), aaDSA, false);
      } else if (pem(QsPEM::DSAPublicKeyLabel)) {
        DecodeDER(ReadArmoredBlock(lines, pemEnd(QsPEM::DSAPublicKeyLabel), comment), aaDSA, true);
      } else if (pem(QsPEM::ECPrivateKeyLabel)) {
        DecodeDER(ReadOpenSSLEncryptedPEM(lines, password, pemEnd(QsPEM::ECPrivateKeyLabel), comment), aaEC, false);
      } else if (pem(QsPEM::OpenSSHPrivateKeyLabel)) {
        ReadOpenSSHPrivateKey(
            ReadOpenSSLEncryptedPEM(lines, password, pemEnd(QsPEM::OpenSSHPrivateKeyLabel), comment), password);
      } else if (pem(QsPEM::ECParametersLabel)) {
        // "EC PARAMETERS" is followed by the "EC PRIVATE KEY" block they
        // belong to (openssl ecparam -genkey).
        const std::string paramsEnd = pemEnd(QsPEM::ECParametersLabel);
        TBytes params = ReadArmoredBlock(lines, paramsEnd, comment);
        auto end = std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return EqualNoCase(line, paramsEnd); });
        if (end == lines.end()) QsUtils::RaiseError(seBrokenKey);
        lines.erase(lines.begin(), end + 1);
        if (lines.empty() || lines[0] != QsPEM::BeginLine(QsPEM::ECPrivateKeyLabel, false))
          QsUtils::RaiseError(seBrokenKey);
        ReadECPrivateKey(ReadOpenSSLEncryptedPEM(lines, password, pemEnd(QsPEM::ECPrivateKeyLabel), comment), params);
      } else if (pem(QsPEM::PublicKeyLabel)) {
        const TBytes der = ReadArmoredBlock(lines, pemEnd(QsPEM::PublicKeyLabel), comment);
        DecodeOpenSSLDER(der, true);
        for (TQsAsymmetricAlgorithm algorithm : {aaRSA, aaDSA, aaEC})
          if (!GetReady()) DecodeDER(der, algorithm, true);
      } else if (pem(QsPEM::PrivateKeyLabel)) {
        DecodePKCS8(ReadArmoredBlock(lines, pemEnd(QsPEM::PrivateKeyLabel), comment));
      } else if (pem(QsPEM::EncryptedPrivateKeyLabel)) {
        RaiseEncryptedPKCS8Reason(DecodeEncryptedPKCS8Reason(
            ReadArmoredBlock(lines, pemEnd(QsPEM::EncryptedPrivateKeyLabel), comment), password));
      } else if (rfc(QsPEM::SSH2EncryptedPrivateKeyLabel)) {
        ReadIETFPrivateKey(ReadArmoredBlock(lines, rfcEnd(QsPEM::SSH2EncryptedPrivateKeyLabel), comment), password);
      } else if (rfc(QsPEM::SSH2PublicKeyLabel)) {
        ImportSSH2PublicKeyBlob(ReadArmoredBlock(lines, rfcEnd(QsPEM::SSH2PublicKeyLabel), comment));
      } else {
        // Binary: the algorithm DER, then PKCS#8, then SubjectPublicKeyInfo,
        // then encrypted PKCS#8;
        // their errors only mean "not this one". Errors of the probe itself
        // propagate, and so does the reason an EncryptedPrivateKeyInfo did
        // not decrypt.
        TQsAsymmetricAlgorithm algorithm = aaRSA;
        bool publicOnly = false;
        if (DetectDER(raw, algorithm, publicOnly)) {
          try {
            DecodeDER(raw, algorithm, publicOnly);
          } catch (const Exception&) {
            SetReady(false);
            FreeData();
          }
        }
        if (!GetReady()) {
          try {
            DecodePKCS8(raw);
          } catch (const Exception&) {
            SetReady(false);
            FreeData();
          }
        }
        if (!GetReady()) {
          // A SubjectPublicKeyInfo, as the "PUBLIC KEY" block holds it.
          try {
            DecodeOpenSSLDER(raw, true);
            for (TQsAsymmetricAlgorithm algorithm : {aaRSA, aaDSA, aaEC})
              if (!GetReady()) DecodeDER(raw, algorithm, true);
          } catch (const Exception&) {
            SetReady(false);
            FreeData();
          }
        }
        if (!GetReady()) {
          TQsErrorCode reason = seWrongDataFormat;
          try {
            reason = DecodeEncryptedPKCS8Reason(raw, password);
          } catch (const EQsError& e) {
            // A cost above the limits is refused as it is, not probed on.
            if (e.ErrorCode == seUnsupportedKeyEncryption) throw;
            SetReady(false);
            FreeData();
          } catch (const Exception&) {
            SetReady(false);
            FreeData();
          }
          RaiseEncryptedPKCS8Reason(reason);
        }
        if (!GetReady()) {
          // Last: a key record of the key store, unprotected.
          stream.SetPosition(position);
          QsStoredForm::ReadKeyItem(stream, *this, saTripleDES_cbc, std::string());
        }
      }
      std::fill(raw.begin(), raw.end(), 0);
      std::fill(text.begin(), text.end(), '\0');
    } catch (...) {
      SetReady(false);
      FreeData();
      throw;
    }
    if (!GetReady()) {
      FreeData();
      QsUtils::RaiseError(seBrokenKey);
    }
  }
  SaveToStorage();
  return comment;
}

std::string TQsKey::ImportFromFile(const std::string& fileName, const std::string& password) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return ImportFromStream(file, password);
}

void TQsKey::ExportToStream(TStream& stream, bool publicOnly, const std::string& password,
                            TQsSymmetricAlgorithm cipher, TQsKeyFormat format, const std::string& comment) {
  if (!GetReady()) {
    try {
      SetReady(true);  // an item of a store loads here
    } catch (const EQsError& e) {
      if (e.ErrorCode != seStorageNoSet) throw;
    }
  }
  if (!GetReady()) QsUtils::RaiseError(seKeyNotReady);
  if (format < kfDefault || format > kfPKCS1) QsUtils::RaiseError(seWrongDataFormat);
  const bool hasPassword = !password.empty();
  if (publicOnly) {
    if (format == kfPKCS8enc) QsUtils::RaiseError(seNotCompatibleFormatWithPublicKeyOnly);
    if (hasPassword) QsUtils::RaiseError(seNotCompatibleFormatWithPassphrase);
  }
  if (!publicOnly && !GetIsPrivate()) QsUtils::RaiseError(seKeyNotPrivate);
  if (hasPassword && (format == kfDER || format == kfPKCS8)) QsUtils::RaiseError(seNotCompatibleFormatWithPassphrase);
  if (!comment.empty() && !publicOnly && format != kfIETF) QsUtils::RaiseError(seNotCompatibleFormatWithComment);

  TBytes body;
  QsCryptoBytes::TWipeGuard wipe{&body};
  if (publicOnly && (format == kfDER || format == kfPKCS8)) {
    // The standard public form: SubjectPublicKeyInfo.
    body = EncodeSubjectPublicKeyInfo();
    if (format == kfDER)
      stream.WriteBytes(body);
    else
      QsPEM::WriteBlock(stream, QsPEM::PublicKeyLabel, false, body, comment, QsPEM::DefaultLineLength);
    return;
  }
  switch (format) {
    case kfDER:
      body = EncodePKCS8();
      stream.WriteBytes(body);
      return;
    case kfPKCS8:
      body = EncodePKCS8();
      QsPEM::WriteBlock(stream, QsPEM::PrivateKeyLabel, false, body, comment, QsPEM::DefaultLineLength);
      return;
    case kfPKCS8enc:
      body = EncodeEncryptedPKCS8(password, cipher);
      QsPEM::WriteBlock(stream, QsPEM::EncryptedPrivateKeyLabel, false, body, comment, QsPEM::DefaultLineLength);
      return;
    case kfIETF:
      if (publicOnly) {
        body = EncodeSSH2PublicKeyBlob();
        QsPEM::WriteBlock(stream, QsPEM::SSH2PublicKeyLabel, true, body, comment, QsPEM::DefaultLineLength);
        return;
      }
      if (GetAlgorithm() == aaEC) QsUtils::RaiseError(seNotCompatibleFormatWithECKey);
      if (hasPassword && cipher != saTripleDES_cbc) QsUtils::RaiseError(seCipherNotSupported);
      body = WriteIETFPrivateKey(password);
      QsPEM::WriteBlock(stream, QsPEM::SSH2EncryptedPrivateKeyLabel, true, body, comment, QsPEM::IETFLineLength);
      return;
    default:  // kfDefault, kfPKCS1
      break;
  }
  if (publicOnly) {
    if (format == kfDefault) {
      WriteOpenSSHPublicKey(stream, EncodeSSH2PublicKeyBlob(), comment);
    } else {
      body = EncodeDER(true);
      QsPEM::WriteBlock(stream, PublicLabel(*this), false, body, comment, QsPEM::DefaultLineLength);
    }
    return;
  }
  // The OpenSSH container of a Curve25519 key carries its own encryption.
  const bool curve25519 = IsCurve25519Key(*this);
  body = EncodeDER(false, password, cipher);
  QsPEM::WriteBlock(stream, PrivateLabel(*this), false, body, comment, QsPEM::DefaultLineLength,
                    hasPassword && !curve25519, password, cipher);
}

void TQsKey::ExportToFile(const std::string& fileName, bool publicOnly, const std::string& password,
                          TQsSymmetricAlgorithm cipher, TQsKeyFormat format, const std::string& comment) {
  TMemoryStream content;
  struct TWipe {
    TMemoryStream& Data;
    ~TWipe() {
      if (Data.GetSize() > 0) std::fill(Data.Memory(), Data.Memory() + Data.GetSize(), 0);
    }
  } wipe{content};
  ExportToStream(content, publicOnly, password, cipher, format, comment);
  TFileStream file(fileName, fmCreate, publicOnly ? 0644 : 0600);
  // A private key file that existed before keeps no wider mode.
  if (!publicOnly && ::fchmod(file.Handle(), 0600) != 0) QsUtils::RaiseError(seInternalError);
  file.WriteBuffer(content.Memory(), content.GetSize());
}
