// Message table, named strings and byte routines of QsConsts.
#include "base/QsConsts.h"

#include <algorithm>

namespace QsConsts {

namespace {

// One text per TQsErrorCode, in enumeration order (spelling kept as issued).
const char* const Messages[ErrorCodeCount] = {
    /*   0 seSuccess */ "",
    /*   1 seInternalError */ "Internal Error",
    /*   2 seInvalidInputArgs */ "Invalid input arguments",
    /*   3 seInvalidInputArg */ "",
    /*   4 seNotOverriddenMethod */ "",
    /*   5 seInvalidObjectClass */ "Invalid object class: %s expected instead of %s",
    /*   6 seAssignError */ "Cannot assign a %s to a %s",
    /*   7 seInvalidEncData */ "",
    /*   8 seClientOpened */ "Changing an option is not allowed when the client is open",
    /*   9 seServerOpened */ "",
    /*  10 seClientClosed */ "Changing an option is not allowed when the client is closed",
    /*  11 seServerClosed */ "",
    /*  12 seInvalidCipherAlgorithm */ "Invalid cipher algorithm",
    /*  13 seInvalidHashAlgorithm */ "Invalid hash algorithm",
    /*  14 seInvalidCompressionAlgorithm */ "Invalid compression algorithm",
    /*  15 seInvalidPublicKeyAlgorithm */ "Invalid public key algorithm",
    /*  16 seInvalidKeyExchangeAlgorithm */ "Invalid key exchange algorithm",
    /*  17 seInvalidSignatureAlgorithm */ "",
    /*  18 seUnknownHashAlgorithm */ "Unknown hash algorithm",
    /*  19 seUnknownSignatureAlgorithm */ "Unknown signature algorithm",
    /*  20 seCompressionNotSupported */ "",
    /*  21 seCompressorNotAssigned */ "",
    /*  22 seAcceptTimedOut */ "",
    /*  23 seConnectionNotSecure */ "Connection is not secure",
    /*  24 seSourceConnectionNotSecure */ "Source connection is not secure",
    /*  25 seInvalidReplyCode */ "",
    /*  26 seEventHandlerNotDefined */ "The %s event handler is not defined",
    /*  27 seConnectionNotDefined */ "",
    /*  28 seChannelNotDefined */ "",
    /*  29 seConnectionTimeout */ "",
    /*  30 seCannotSendData */ "",
    /*  31 seCannotSendClientData */ "",
    /*  32 seCannotListenPF */ "",
    /*  33 seHostKeysNotFound */ "",
    /*  34 seHostKeyNotVerifed */ "",
    /*  35 seUnexpectedEOP */ "Unexpected end of data packet",
    /*  36 seNoPacketReceived */ "",
    /*  37 seAuthenticationFailed */ "",
    /*  38 seTimeoutSession */ "Timeout expired, session has not responded",
    /*  39 seVerifyKeyExAlgFailed */ "The negotiation of key exchange algorithm is failed",
    /*  40 seVerifyHostKeyFailed */ "",
    /*  41 seVerifyEncAlgFailed */ "The negotiation of encryption algorithm is failed",
    /*  42 seVerifyCompressAlgFailed */ "The negotiation of compression algorithm is failed",
    /*  43 seVerifyMacAlgFailed */ "",
    /*  44 seInvalidServerVersion */ "",
    /*  45 seNotCompatibleServerVersion */ "",
    /*  46 seInvalidPacketSize */ "Packet size %d is invalid",
    /*  47 seInvalidPaddingSize */ "Padding length %d is invalid",
    /*  48 seEmptyUsername */ "",
    /*  49 seClientNotDefined */ "",
    /*  50 seOpenChannelError */ "",
    /*  51 seBadKeyAlgorithm */ "",
    /*  52 seNotDirectChannel */ "",
    /*  53 sePrivateKeyNotFound */ "",
    /*  54 seNotEnoughData */ "There is no enough data to read",
    /*  55 seUnsupportedSessionType */ "",
    /*  56 seUnsupportedRequestType */ "",
    /*  57 seServerNotSupportShell */ "",
    /*  58 seClientE_OutOfRange */ "",
    /*  59 seServerF_OutOfRange */ "",
    /*  60 seRemoteAndDirectSet */ "",
    /*  61 seDynamicAndDirectSet */ "",
    /*  62 seRemoteAndDynamicSet */ "",
    /*  63 seChannelFailedAdministrativelyProhibited */ "",
    /*  64 seUnknownReplyExtensionType */ "",
    /*  65 seUnknownFileType */ "",
    /*  66 seUnknownTextHintValue */ "",
    /*  67 seUnsupportedAttribute */ "",
    /*  68 seUnsupportedBlockMode */ "",
    /*  69 seUnsupportedExtensionName */ "",
    /*  70 seUnsupportedFileAttrData */ "",
    /*  71 seServerNotSupportSFTP */ "",
    /*  72 seUnsupportedSFTPOperation */ "",
    /*  73 seUnknownSFTPClientVersion */ "",
    /*  74 seUnknownSFTPServerVersion */ "",
    /*  75 seSFTPClientActive */ "",
    /*  76 seInvalidFileHandle */ "",
    /*  77 seStreamReadError */ "",
    /*  78 seSFTPServerError */ "",
    /*  79 sePathNotAllowed */ "",
    /*  80 seImpersonationLogonUserFail */ "",
    /*  81 seImpersonateUserFail */ "",
    /*  82 seSFTPInitializationFail */ "",
    /*  83 seOperationNotAllowedWhenNonBlocking */ "",
    /*  84 seFileDownloadInterrupted */ "",
    /*  85 seFileUploadInterrupted */ "",
    /*  86 seUnexpectedPacketType */ "Protocol error: unexpected packet type",
    /*  87 seUnknownMessageType */ "Protocol error: unknown message type",
    /*  88 seUnexpectedPacket */ "",
    /*  89 seInvalidMessage */ "Protocol error: message is invalid",
    /*  90 seInvalidMessageLength */ "Protocol error: message length is invalid",
    /*  91 seCorruptMessage */ "Protocol error: message is corrupt",
    /*  92 seSocketClosed */ "Socket closed. Cannot receive data",
    /*  93 seConnectionClosed */ "Connection is closed",
    /*  94 seConnectionClosedWithMessage */ "",
    /*  95 seWrongHostname */ "Wrong host name",
    /*  96 seWrongPort */ "Wrong port number",
    /*  97 seHashVerificationNotCorrespond */ "The computed hash verification does not correspond to the recieved",
    /*  98 seCannotWriteSocketData */ "Cannot write data to socket",
    /*  99 seSocketNotConnected */ "",
    /* 100 seInvalidEllipticCurveName */ "Invalid Elliptic Curve name",
    /* 101 seUnknownProtocolVersion */ "",
    /* 102 seIllegalRandomParameter */ "Illegal random parameter was received in the ServerHello message",
    /* 103 seIllegalSessionIDParameter */ "Illegal session ID parameter was received in the ServerHello message",
    /* 104 seIllegalKeyShareParameters */ "Illegal Key Share parameters were received in the ServerHello message",
    /* 105 seErrorServerKeyExchangeNonExportable */ "The ServerKeyExchange message should not be sent for non-exportable ciphers",
    /* 106 seErrorServerKeyExchangePublicKey */ "The server public key from the ServerKeyExchange message is of non-exportable length",
    /* 107 sePeerCertificateNotReceived */ "The peer certificate for authentication was not received from the other side",
    /* 108 seServerCertificateNotReceived */ "The server certificate for authentication was not received from server",
    /* 109 seECurveDomainTypeNotSupported */ "Elliptic Curve domain type is not supported",
    /* 110 seErrorHandshakeProcedure */ "The handshake procedure was not completed successfully before application data was received",
    /* 111 seErrorPublicKeyLength */ "The pulic key length should be at least 1024 bits",
    /* 112 seErrorDiffieHelmanKeyLength */ "The Diffie-Helman key length should be at least 1024 bits",
    /* 113 seFailureAlert */ "The other side has sent a failure alert: [%d]",
    /* 114 seNotAgreeOnProtocol */ "The client and server could not agree on the protocol version to use",
    /* 115 seMissingExtension */ "Required extension is missing",
    /* 116 seNormalConnectionIsNotSupported */ "Only changing from a normal connection to a secure connection is supported",
    /* 117 seServerCertificateNotSpecified */ "The server certificate is not specified",
    /* 118 seCertificateMustBePrivate */ "If a certificate is specified, it must have a private key",
    /* 119 seSsl3PseudoRandomError */ "The SSL3 pseudo random function can only output 416 bytes",
    /* 120 seInvalidOperation */ "Invalid operation",
    /* 121 seWrongExtensionData */ "Wrong extension data",
    /* 122 seInvalidRenegotiationInfo */ "Invalid renegotiation info",
    /* 123 seRenegotiationDenied */ "Renegotiation is denied",
    /* 124 seUnknownExtensionClass */ "Unknown extension class type: %s",
    /* 125 seUnsupportedExtension */ "Unsupported extension: %s",
    /* 126 seReceivedExtensionDuplicated */ "",
    /* 127 seDataSentAfterShutdown */ "Invalid SSL server behaviour - data was sent after the shutdown alert",
    /* 128 seSessionTicketDenied */ "Session Ticket extension is denied",
    /* 129 seSourceSessionTicketAbsent */ "Source client does not have Session ticket",
    /* 130 seExtensionClassDuplicated */ "Extension class is duplicated: %s",
    /* 131 seCertificateNotCorrespondToCertificateRequest */ "The certificate does not correspond to the received Certificate Request",
    /* 132 seCertificateNotCorrespondToRequiredSignatureAlgorithms */ "The certificate does not correspond to the required signature algorithms",
    /* 133 seInvalidSignatureSchemeAlgorithm */ "Invalid Signature Scheme algorithm",
    /* 134 seCookiesInInitialClientHello */ "Client must not use cookies in its initial ClientHello",
    /* 135 seSSLNegotiationCommandFailed */ "SSL negotiation command is failed",
    /* 136 seExtendedMasterSecretModeRequired */ "The Extended Master Secret mode is required",
    /* 137 seDuplicateKExNamedGroup */ "KEx named group is duplicated",
    /* 138 seSesionTicketTimeExpired */ "Sesion ticket time expired",
    /* 139 seCryptoAPIStorageNotSupportUsers */ "",
    /* 140 seCryptoAPIStorageNotSupportCRLs */ "",
    /* 141 seObjNotReady */ "%s is not ready",
    /* 142 seKeyNotReady */ "Key is not ready",
    /* 143 seBrokenKey */ "Key is broken",
    /* 144 seStorageNoSet */ "Storage is no set",
    /* 145 seIPCorruptData */ "Invalid PKCS1 padding, data is corrupt",
    /* 146 seHashChangedAfterWrite */ "",
    /* 147 sePositiveOverflow */ "Value positive overflow",
    /* 148 seNegativeUnderflow */ "Value negative underflow",
    /* 149 seValueHasNoInverse */ "The BigInteger value has no inverse",
    /* 150 seInvalidBigIntegerRadix */ "Radix must be in following range: [2..36]",
    /* 151 seBitCountMultiple */ "BitCount must be divisible 128",
    /* 152 seUseGenerateECMethod */ "Use the GenerateEC method to generate ECC key",
    /* 153 seNotPositiveExponents */ "Only positive exponent is allowed",
    /* 154 seCSPError */ "",
    /* 155 seNotCompatibleFormatWithPublicKeyOnly */ "KeyFormat is not compatible with the PublicKeyOnly mode",
    /* 156 seNotCompatibleFormatWithECKey */ "Key format is not compatible with the Elliptic Curve key",
    /* 157 seNotCompatibleFormatWithPassphrase */ "KeyFormat does not support Passphrase",
    /* 158 seNotCompatibleFormatWithComment */ "KeyFormat does not support Comments",
    /* 159 seNullName */ "Name cannot be empty",
    /* 160 seCannotSignData */ "The data can not be signed by a non private key",
    /* 161 seCannotDecryptData */ "The data can not be decrypted by a non private key",
    /* 162 seDSACannotEncrypt */ "The data can not be encrypted by a DSA key",
    /* 163 seECCannotEncrypt */ "The data can not be encrypted by a EC key",
    /* 164 seCipherNotSupported */ "This cipher algorithm is not supported",
    /* 165 seKeyAuthNotSupported */ "Public key authentication is not permitted for this user",
    /* 166 seWrongDataFormat */ "Wrong data format",
    /* 167 seObjectNotFound */ "Object not found",
    /* 168 seKeyPathNotFound */ "",
    /* 169 seObjectAlreadyExists */ "An object named %s already exists",
    /* 170 seKeyNotPrivate */ "Key not private",
    /* 171 seObjNameMissing */ "Object name missing",
    /* 172 seDuplicateObjName */ "Object name is duplicated",
    /* 173 seUserNameMissing */ "",
    /* 174 seDuplicateUserName */ "",
    /* 175 seCertificateNameMissing */ "",
    /* 176 seDuplicateCertificateName */ "",
    /* 177 seCertificateNotExists */ "Certificate not exists",
    /* 178 seCertificateNotReady */ "Certificate is not ready",
    /* 179 seCRLNotReady */ "CRL is not ready",
    /* 180 seLargeExpLength */ "",
    /* 181 seCertificateNotValid */ "The certificate is not valid",
    /* 182 seCertNotValidityPeriod */ "The certificate is not within its validity period",
    /* 183 seCertCANotValid */ "The basic constraints of the certificate are not valid, or they are missing",
    /* 184 seCertKeyUsageNotValid */ "The certificate key usage extension is not valid",
    /* 185 seIssuerNotEqualSubject */ "The certificate issuer is not equal to the parent certificate subject",
    /* 186 seInvalidSubjectName */ "The certificate subject name is not complies the server DNS name",
    /* 187 seCertNotTrusted */ "The certificate is not trusted by the trust provider",
    /* 188 seCertSignatureNotValid */ "The certificate signature is not valid",
    /* 189 seInsecureSignature */ "The certificate has insecure signature",
    /* 190 seForbiddenSignature */ "The certificate has forbidden signature",
    /* 191 seInvalidPolicies */ "The certificate policies extension is not valid",
    /* 192 seUnknownCriticalExtension */ "The certificate contains unknown critical extension",
    /* 193 seCRLNotFound */ "The CRL is not found",
    /* 194 seCRLIsNotValid */ "The CRL is not valid",
    /* 195 seCertificateIsRevoked */ "The certificate is revoked",
    /* 196 seNonCertificate */ "",
    /* 197 seEmptyStorageName */ "",
    /* 198 seErrorRequestingIssuer */ "",
    /* 199 seErrorRequestingSubject */ "",
    /* 200 seCannotFindCertificate */ "",
    /* 201 seBadKeyData */ "",
    /* 202 seErrorSigningData */ "An error occurred when signing data: %s",
    /* 203 seErrorVerifyingData */ "",
    /* 204 seErrorEncryptingData */ "An error occurred when encrypting data: %s",
    /* 205 seUnableFindCertChain */ "",
    /* 206 seUnableVerifyCert */ "",
    /* 207 seDistinguishedNameNotFound */ "Distinguished name %s not found",
    /* 208 seCertStorageCannotBeChanged */ "Ceritificate's storage cannot be changed",
    /* 209 seWrongCertContext */ "Wrong certificate context",
    /* 210 seWrongCRLContext */ "Wrong CRL context",
    /* 211 seCertKeyCannotBeChanged */ "Certificate key cannot be changed",
    /* 212 seCannotOpenRegistry */ "",
    /* 213 seCannotFindProviderName */ "",
    /* 214 seChangingReadOnlyStorage */ "Cannot change read-only storage",
    /* 215 seUnknownAlgorithm */ "Unknown algorithm %s",
    /* 216 seUnknownMGFId */ "Unknown mask generation function identifier",
    /* 217 seImproperPaddingMode */ "Padding mode is improper",
    /* 218 seChangingReadOnlyObject */ "Object is read-only and cannot be changed",
    /* 219 sewNAFError */ "Error on Non-Adjacent Form comptuting",
    /* 220 sePointInfinitive */ "Point is Infinitive",
    /* 221 seUnknownECParametersFormat */ "Unknown EC parameters format",
    /* 222 seUnsupportedECParameters */ "Unsupported EC parameters",
    /* 223 seUnknownEllipticCurveId */ "Unknown Elliptic Curve identifier",
    /* 224 seECCryptographyNotInitialized */ "ECCryptography is not initialized",
    /* 225 seWrongECPointFormat */ "Wrong Elliptic Curve point format",
    /* 226 seWrongEllipticCurvesParameters */ "Wrong Elliptic Curves parameters",
    /* 227 sePreHashTypeNotSupported */ "This PreHash type is not supported",
    /* 228 seWrongPKCS12Context */ "Wrong PKCS #12 format",
    /* 229 sePKCS12DataBroken */ "PKCS #12 data is broken",
    /* 230 seCertificateSignNotSet */ "CertificateSign is not set",
    /* 231 seCertificateEncNotSet */ "CertificateEnc is not set",
    /* 232 sePasswordNotSpecified */ "Password not specified",
    /* 233 seUnsupportedKeyEncryption */ "Unsupported key encryption",
    /* 234 seUnsupportedBCryptParameters */ "",
    /* 235 seUnexpectedEndStorageContent */ "Unexpected end of storage item content",
    /* 236 seCannotConvert */ "Value cannot be converted to specified data type",
    /* 237 seChoiceLexemNotDefined */ "Choice lexem is not defined",
    /* 238 seDataTypeIsSet */ "Data type is already set",
    /* 239 seLexemNotFound */ "Lexem '%s' not found",
    /* 240 seCertificateNotCorrespondToRecipient */ "",
    /* 241 seNullSubjectKeyIdentifier */ "The subject key identifier cannot be empty",
    /* 242 seStorageAndCertNoSet */ "",
    /* 243 seCertificateNotDefined */ "The certificate is not defined",
    /* 244 seUnknownCertFormat */ "Unknown certificate format",
    /* 245 seContentDataNotFound */ "Content data not found",
    /* 246 seSignatureNotFound */ "Signature not found",
    /* 247 seInvalidIdentifierType */ "Invalid identifier type",
    /* 248 seInvalidRecipientInfo */ "Invalid recipient info type",
    /* 249 seRecipientInfoNotSupported */ "",
    /* 250 seEncryptionAlgorithmReadOnly */ "",
    /* 251 seDataNotEncrypted */ "Data must be encrypted before encoding",
    /* 252 seDataNotSigned */ "Data must be signed before encoding",
    /* 253 seSmallCertificateKeyLength */ "The message should not be encrypted because the certificate key length should be at least 1024 bits",
    /* 254 seRecipientInfoNotFound */ "Recipient Info matching the specified certificate not found in the Recipient Infos list",
    /* 255 seInvalidSignature */ "The signature is corrupt or invalid",
    /* 256 seMessageDigestNotExists */ "The signer information does not contain the stored message digest",
    /* 257 seInvalidMessageDigest */ "Data integrity of the message signer information is not verified",
    /* 258 seAttributeCannotBeIncluded */ "",
    /* 259 seNotSignedData */ "Data type is not signed data type",
    /* 260 seNotEnvelopedData */ "Data type is not enveloped data type",
    /* 261 seFTPClientActive */ "",
    /* 262 seFTPClientNotConnected */ "",
    /* 263 seFTPServerError */ "",
    /* 264 seFTPInvalidPortFormat */ "",
    /* 265 seFTPOperationCancelled */ "",
    /* 266 seFTPSetNoPassiveModeWithUseNATFastConnection */ "",
    /* 267 seFTPSetUseExtendedDataAddressWithIPv6 */ "",
    /* 268 seFTPSetUseExtendedDataAddressWithUseNATFastConnection */ "",
    /* 269 seFTPSetUseClearingControlChannelWithNoTLS */ "",
    /* 270 seFTPSetEncryptDataChannelWithNoTLS */ "",
    /* 271 seFTPSetEncryptDataChannelAfterCCC */ "",
    /* 272 seFTPEncryptionNoCompatibility */ "",
    /* 273 seFTPSiteToSiteWhenNATFastConnection */ "",
    /* 274 seFTPIPVersionsDifferent */ "",
    /* 275 seFTPTransferModesDifferent */ "",
    /* 276 seFTPDataProtectionDifferent */ "",
    /* 277 seFTPSSCNNotSupported */ "",
    /* 278 seStartPositionMoreSize */ "",
    /* 279 seStartPositionMoreEnd */ "",
    /* 280 seStartPositionMorePosition */ "",
    /* 281 sePositionMoreSize */ "Position can not be more than Size",
    /* 282 seConsumedPositionLessPosition */ "",
    /* 283 seExaminedPositionLessConsumed */ "",
    /* 284 sePositionChanged */ "",
    /* 285 seSizeCanNotBeChanged */ "",
    /* 286 seSMTPServerError */ "",
    /* 287 seSMTPClientActive */ "",
    /* 288 seSMTPClientNotConnected */ "",
    /* 289 seAttachCannotBeEncodedWhenTransferEncodingSet */ "",
    /* 290 seSASLNotReady */ "",
    /* 291 seSASLNotSupported */ "",
    /* 292 seSASLMechanismRequired */ "",
    /* 293 seUnknownOTPMethod */ "",
    /* 294 seClientIdNotDefined */ "",
    /* 295 seClientSecretNotDefined */ "",
    /* 296 seMalformedAuthResponse */ "",
    /* 297 seOAUTH2AuthorizationError */ "",
    /* 298 seTimeoutWithoutReceivingMessage */ "",
};

}  // namespace

// Looks up the text by using the code as an index into Messages, so a code inserted in the
// enumeration needs an entry at the same position in the table, or the later codes get their
// neighbour's text. The result points to a string literal: callers must neither free nor change
// it. Placeholders come back unfilled, so seInvalidPacketSize gives "Packet size %d is invalid"
// and the caller has to format it with an integer.
const char* ErrorMessage(TQsErrorCode code) {
  // A code at or past ErrorCodeCount gives an empty string instead of a read beyond the table.
  // Many listed codes, such as seInvalidInputArg, have an empty text too, so an empty result
  // doesn't tell an unknown code from one without a message.
  return static_cast<int>(code) < ErrorCodeCount ? Messages[code] : "";
}

// These strings are reached by name rather than by code. Several repeat a table entry word for
// word (this one matches seInternalError), so a change of wording has to be made in both places to
// keep them alike. A const at namespace scope has internal linkage unless it was declared extern
// before, so a new string also needs such a declaration to be usable from other source files.
const char* const sinternalerror = "Internal Error";
const char* const sinvalidinputargs = "Invalid input arguments";
// Takes two strings, the expected class first and the actual one second; swapping them still
// formats but reverses the meaning.
const char* const sinvalidobjectclass = "Invalid object class: %s expected instead of %s";
const char* const sassignerror = "Cannot assign a %s to a %s";
const char* const sobjnotready = "%s is not ready";
const char* const sobjnamenotfound = "%s \"%s\" not found";
// Takes a string and then two integers, the lower and the upper limit in bytes. With "X", 16 and
// 32 the second line reads "Keysize for X must be 16-32 bytes". The text holds a CR LF, so whoever
// shows or logs it gets two lines.
const char* const sinvalidkeysize = "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes";
const char* const sinvalidiv = "Invalid Initialization Vector";
const char* const sgcmcannotbeused = "GCM supports only symmetric block ciphers whose block size is 128 bits";
const char* const snotinitialized = "%s is not initialized. Set Key first";
// The table entry seInvalidEncData is empty, so this text is available by name but not through
// ErrorMessage.
const char* const sinvalidencdata = "Encrypted data is corrupt";
const char* const smessagetoolong = "Message too long";
const char* const sinvalidmessagelength = "Invalid message length";
const char* const sinvalidsaltlength = "Invalid salt length";
const char* const ssocketerror = "Socket error";
const char* const snotimplemented = "Operation is not implemented";
// Takes the mask as a string and then a position as an integer, in that order.
const char* const sinvalidmask = "'%s' is an invalid mask at (%d)";
const char* const sasynceventprocessornotstarted = "Async event processor must be started";

// Moves the bits left and brings those pushed out at the top back in at the bottom. For 0x80000001
// and n = 4 the left shift gives 0x00000010, the right shift by 28 gives 0x00000008, and together
// they make 0x00000018.
std::uint32_t RotateLeft32(std::uint32_t value, unsigned n) {
  // Reduces the count modulo 32, so 33 rotates by 1 and 32 by 0. A count of -1 converted to
  // unsigned becomes 31, which is a rotation right by one.
  n &= 31u;
  // Zero needs its own case: the right shift would be by 32, the full width of the type, which is
  // undefined in C++.
  return n == 0 ? value : (value << n) | (value >> (32u - n));
}

// Mirrors the lowest four bits, swapping bit 0 with bit 3 and bit 1 with bit 2. Bits above the
// nibble are dropped rather than kept, so 0x1B gives the same result as 0xB. For values from 0 to
// 15, applying it twice returns the input.
std::uint32_t ReverseNibbleBits(std::uint32_t value) {
  // Each term isolates one bit and shifts it to its mirrored place. For 0xB (1011) the terms are
  // 8, 4, 0 and 1, which add up to 0xD (1101).
  return ((value & 1u) << 3) | ((value & 2u) << 1) | ((value & 4u) >> 1) | ((value & 8u) >> 3);
}

// Swaps unconditionally, whatever the host's byte order: 0x11223344 becomes 0x44332211. A second
// call restores the value. The builtin belongs to GCC and Clang, so another compiler may need a
// different implementation here.
std::uint32_t ByteSwap32(std::uint32_t value) { return __builtin_bswap32(value); }
// Reverses all eight bytes, so the two 32-bit halves change places as well: 0x0102030405060708
// becomes 0x0807060504030201.
std::uint64_t ByteSwap64(std::uint64_t value) { return __builtin_bswap64(value); }

// The count is in 32-bit words, not bytes: 3 handles 12 bytes. Source and destination may be the
// same array, because each word is read before its own slot is written. They must not overlap with
// the destination starting a little later than the source, since words already swapped would then
// be read again as input.
void ByteSwapArray32(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = ByteSwap32(source[i]);
}

// Here the count is in 64-bit words. The order of the words stays as it is and only the bytes
// inside each one are reversed. Running ByteSwapArray32 over the same memory with twice the count
// is no substitute, because it leaves the two halves of each word in place. The rule on
// overlapping arrays is the same as there.
void ByteSwapArray64(const std::uint64_t* source, std::uint64_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) destination[i] = ByteSwap64(source[i]);
}

// XORs a run of bytes into an array of words. The units differ: startIndex counts words, count
// counts bytes. The array must reach from startIndex over count / 4 words, plus one more when the
// count isn't a multiple of 4. With count = 6, words[startIndex] takes data[0..3] and the word
// after it takes data[4] and data[5]. Calling it again with the same arguments undoes the change.
void XorBuffer(std::uint32_t* words, std::size_t startIndex, const Byte* data, std::size_t count) {
  // With a count of zero it returns before data is used, so data may be null in that case;
  // otherwise it must hold count bytes.
  if (words == nullptr || count == 0) return;
  std::uint32_t* w = words + startIndex;
  const std::size_t whole = count / 4;
  // ReadUInt32 takes the bytes lowest first, so data[0] always meets bits 0 to 7 of the word, on
  // any host. It also lets data start at an unaligned address, which a cast to a word pointer
  // would not.
  for (std::size_t i = 0; i < whole; ++i) w[i] ^= ReadUInt32(data, i * 4);
  const std::size_t rest = count % 4;
  // Without this check a count that is a multiple of 4 would still touch w[whole], a word that may
  // lie past the end of the array.
  if (rest != 0) {
    // The remaining bytes go into the low-addressed bytes of the next word.
    Byte tail[4] = {0, 0, 0, 0};
    // Copying only the bytes that are left keeps the read inside data; a direct ReadUInt32 at this
    // point would run up to three bytes past its end.
    std::copy(data + whole * 4, data + count, tail);
    // The unfilled bytes of tail are zero, and XOR with zero changes nothing. With two bytes left,
    // only the low 16 bits of the word can change and its upper 16 stay as they were.
    w[whole] ^= ReadUInt32(tail, 0);
  }
}

// Replaces the buffer in place with bytes drawn from a running 32-bit state, and returns that
// state. Each output byte depends on the starting state and on the input bytes up to and including
// its own position, so order matters. A long buffer can be handled in pieces: passing the state
// returned for one piece into the call for the next gives the same bytes as a single call.
std::uint32_t MixBytes(std::uint32_t state, Byte* buffer, std::size_t length) {
  // A null buffer leaves the state as it was, just as a length of zero does.
  if (buffer == nullptr) return state;
  for (std::size_t i = 0; i < length; ++i) {
    // The input byte has to be used here before the next line overwrites it. The result is kept
    // modulo 2^32. The added 1 keeps a zero state from staying zero on zero input: state 0 with
    // byte 0 becomes 1, and another zero byte makes it MixMultiplier + 1.
    state = (state ^ buffer[i]) * MixMultiplier + 1u;
    // Only the top eight bits go out, the ones that multiplication carries into from all the lower
    // bits. The full state goes on to the next byte.
    buffer[i] = static_cast<Byte>(state >> 24);
  }
  return state;
}

// Gives the difference at the first position where the arrays disagree, as b minus a. The sign is
// therefore the opposite of memcmp: a positive result means that a sorts first. For {1, 5} and {1,
// 9} it returns 4. Code that sorts with this result has to allow for that direction.
int CompareBytes(const Byte* a, const Byte* b, std::size_t length) {
  // Both arrays must hold length bytes. Bytes after the first difference don't affect the result,
  // so the earliest position weighs most.
  for (std::size_t i = 0; i < length; ++i)
    if (a[i] != b[i]) return static_cast<int>(b[i]) - static_cast<int>(a[i]);
  // Reached when the arrays are equal and also when length is zero, in which case neither pointer
  // is read.
  return 0;
}

// Forwards unchanged, so the result and its sign are those of CompareBytes. The bytes are not
// reinterpreted as signed numbers: with 0x7F in a and 0x80 in b it returns 1, which means that
// 0x80 counts as the larger.
int CompareBytesSigned(const Byte* a, const Byte* b, std::size_t length) { return CompareBytes(a, b, length); }

// Reverses only the count bytes that start at offset and leaves the rest alone: {1, 2, 3, 4, 5}
// with offset 1 and count 3 becomes {1, 4, 3, 2, 5}. The second number is a length, not an end
// position. Nothing is checked against the buffer's size, so offset + count must stay within it. A
// count of 0 or 1 changes nothing.
void ReverseBytes(Byte* buffer, std::size_t offset, std::size_t count) {
  std::reverse(buffer + offset, buffer + offset + count);
}

// Values are assembled byte by byte so that unaligned offsets are safe and
// the results do not depend on the host's byte order.
std::uint32_t ReadUInt32(const Byte* buffer, std::size_t offset) {
  // The offset is in bytes, and four bytes from there on must be readable.
  const Byte* p = buffer + offset;
  // The lowest address holds the lowest bits, so the bytes 78 56 34 12 give 0x12345678. Each byte
  // is widened to an unsigned word before the shift; otherwise it would be promoted to int, and a
  // byte of 0x80 or more shifted by 24 would run into the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The counterpart of ReadUInt32: reading back at the same offset returns the value. Exactly four
// bytes are overwritten, with no check of the buffer's size.
void WriteUInt32(std::uint32_t value, Byte* buffer, std::size_t offset) {
  Byte* p = buffer + offset;
  // The shifts are 0, 8, 16 and 24, and the cast keeps the low eight bits of each, so 0x12345678
  // is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<Byte>(value >> (8 * i));
}

// Reads the opposite order to ReadUInt32, with the highest bits at the lowest address. The two
// differ for the same bytes unless these read the same in both directions, so reader and writer
// must be chosen as a pair.
std::uint32_t ReadUInt32BE(const Byte* buffer, std::size_t offset) {
  const Byte* p = buffer + offset;
  // The bytes 12 34 56 78 give 0x12345678.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Pairs with ReadUInt32BE and overwrites four bytes from offset on.
void WriteUInt32BE(std::uint32_t value, Byte* buffer, std::size_t offset) {
  Byte* p = buffer + offset;
  // The shift starts at 24 and falls by 8, so the top byte goes first: 0x12345678 is stored as 12
  // 34 56 78.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<Byte>(value >> (24 - 8 * i));
}

// Needs eight readable bytes from offset on and joins two 32-bit reads, the upper half from the
// first four bytes.
std::uint64_t ReadUInt64BE(const Byte* buffer, std::size_t offset) {
  // The upper half must be widened before the shift, because shifting a 32-bit value by 32 is
  // undefined. The lower half is unsigned and so extends with zeros, leaving the upper half
  // untouched. The bytes 00 00 00 01 00 00 00 02 give 0x0000000100000002.
  return std::uint64_t(ReadUInt32BE(buffer, offset)) << 32 | ReadUInt32BE(buffer, offset + 4);
}

// Splits the value into halves and overwrites eight bytes, in the layout ReadUInt64BE expects.
void WriteUInt64BE(std::uint64_t value, Byte* buffer, std::size_t offset) {
  // The upper half goes to the lower address, which keeps the whole value in big-endian order:
  // 0x0102030405060708 is stored as 01 02 03 04 here and 05 06 07 08 after it.
  WriteUInt32BE(static_cast<std::uint32_t>(value >> 32), buffer, offset);
  // The cast drops the upper 32 bits, which have already been written.
  WriteUInt32BE(static_cast<std::uint32_t>(value), buffer, offset + 4);
}

}  // namespace QsConsts
