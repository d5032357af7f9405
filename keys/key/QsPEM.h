// Text framing of key files: the labels of PEM (RFC 7468) and RFC 4716
// blocks, their BEGIN and END lines, the ciphers of OpenSSL's legacy PEM
// encryption ("Proc-Type: 4,ENCRYPTED" / "DEK-Info:") and the writer of a
// whole block. The readers of a block's body and headers are TQsKey
// members (ReadArmoredBlock, ReadOpenSSLEncryptedPEM) defined in QsPEM.cpp.
//
// Guarantees: text is written with a line feed after every line and
// Base64 lines of the given length; a legacy-encrypted CBC body always
// carries PKCS#7 padding (1 to block-size octets, also a full block), and
// on reading the padding is checked in constant time and removed, so
// OpenSSL reads what is written here and the other way round. The key
// derivation octets are wiped once the cipher holds them.
#pragma once

#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "rtl/RtlTypes.h"

class TStream;

namespace QsPEM {

// Labels (the text between BEGIN/END and the hyphens).
constexpr const char* RSAPrivateKeyLabel = "RSA PRIVATE KEY";
constexpr const char* RSAPublicKeyLabel = "RSA PUBLIC KEY";
constexpr const char* DSAPrivateKeyLabel = "DSA PRIVATE KEY";
constexpr const char* DSAPublicKeyLabel = "DSA PUBLIC KEY";
constexpr const char* ECPrivateKeyLabel = "EC PRIVATE KEY";
constexpr const char* ECParametersLabel = "EC PARAMETERS";
constexpr const char* OpenSSHPrivateKeyLabel = "OPENSSH PRIVATE KEY";
constexpr const char* PublicKeyLabel = "PUBLIC KEY";
constexpr const char* PrivateKeyLabel = "PRIVATE KEY";
constexpr const char* EncryptedPrivateKeyLabel = "ENCRYPTED PRIVATE KEY";
constexpr const char* SSH2EncryptedPrivateKeyLabel = "SSH2 ENCRYPTED PRIVATE KEY";
constexpr const char* SSH2PublicKeyLabel = "SSH2 PUBLIC KEY";

// Base64 line lengths of written blocks.
constexpr int DefaultLineLength = 64;
constexpr int IETFLineLength = 70;

// "-----BEGIN <label>-----" (RFC 7468) or "---- BEGIN <label> ----"
// (rfc4716 true); EndLine likewise with END.
std::string BeginLine(const std::string& label, bool rfc4716);
std::string EndLine(const std::string& label, bool rfc4716);

// The legacy cipher of a "DEK-Info" name (exact, case-sensitive):
// DES-EDE3-CBC, AES-128/192/256-CBC, AES-128/192/256-CTR. False for any
// other name.
bool LegacyCipherByName(const std::string& name, TQsSymmetricAlgorithm& cipher);
// The "DEK-Info" name of a cipher; seCipherNotSupported for Blowfish and
// CAST-128.
std::string LegacyCipherName(TQsSymmetricAlgorithm cipher);
// True for the CBC ciphers of the table (their bodies carry padding).
bool IsCBC(TQsSymmetricAlgorithm cipher);

// The text split at line feeds; a carriage return before a line feed and a
// last line feed are dropped.
std::vector<std::string> SplitLines(const std::string& text);

// Writes one block to stream: the BEGIN line; when encrypt is set, the
// legacy encryption headers and the empty line (TQsKey::
// WriteOpenSSLEncryptedPEM, which also encrypts the body); the comment as
// "Comment: " header lines of at most lineLength characters, every line but
// the last one character shorter and ending with a backslash; the Base64 of
// the body in lines of lineLength; the END line. lineLength >= 2.
void WriteBlock(TStream& stream, const std::string& label, bool rfc4716, const TBytes& body,
                const std::string& comment, int lineLength, bool encrypt = false,
                const std::string& password = std::string(), TQsSymmetricAlgorithm cipher = saAES256_cbc);

}  // namespace QsPEM
