// Error codes, message texts and byte/word routines of the secure-transport
// library.
//
// TQsErrorCode numbers every failure the library reports; its values are
// stored in 16 bits and their order is fixed (ordinal = position). Each code
// has one message in the table (ErrorMessage); codes that nothing raises have
// an empty text. The named message strings below are the other texts the
// library's modules quote. The byte routines are shared by the hash, cipher,
// random and protocol code and work on caller buffers of the stated sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/RtlTypes.h"

// Gives the library one shared vocabulary for failures and one set of byte-level helpers. A module
// reports a failure as an enumerator, ErrorMessage turns that number into text, and the separately
// declared strings are quoted directly by name. The helpers hold no state: each works on the
// values and buffers passed in. The enum is unscoped and sits outside the namespace, so its names
// are global and convert silently to int, while an int needs a cast to come back. The fixed 16-bit
// base lets a variable hold any value up to 65535, which is why ErrorMessage defines a result for
// values past the last code.
enum TQsErrorCode : std::uint16_t {
  // Being the first enumerator, this is 0, so a zero-initialised code reads as success. An entry
  // placed above it would turn success into 1 and shift every code below. The numbers in the
  // trailing comments are not checked by the compiler, which simply counts up from here.
  seSuccess,                                                 // 0
  seInternalError,                                           // 1
  seInvalidInputArgs,                                        // 2
  // Differs from the code above by one missing letter, yet they are separate values, 3 here and 2
  // there. A slip between the two still compiles, so compare the spelling when raising or testing
  // either.
  seInvalidInputArg,                                         // 3
  seNotOverriddenMethod,                                     // 4
  seInvalidObjectClass,                                      // 5
  seAssignError,                                             // 6
  seInvalidEncData,                                          // 7
  // Starts two client/server pairs laid out alike: opened is 8 and 9, closed is 10 and 11. Each
  // closed code is therefore its opened code plus 2, a relation that holds only while these four
  // stay together.
  seClientOpened,                                            // 8
  seServerOpened,                                            // 9
  seClientClosed,                                            // 10
  seServerClosed,                                            // 11
  seInvalidCipherAlgorithm,                                  // 12
  seInvalidHashAlgorithm,                                    // 13
  seInvalidCompressionAlgorithm,                             // 14
  seInvalidPublicKeyAlgorithm,                               // 15
  seInvalidKeyExchangeAlgorithm,                             // 16
  seInvalidSignatureAlgorithm,                               // 17
  // Hash and signature algorithms each have an "Invalid" and an "Unknown" code: 13 and 18 for
  // hashes, 17 and 19 for signatures. A handler that tests just one of a pair lets the other
  // through.
  seUnknownHashAlgorithm,                                    // 18
  seUnknownSignatureAlgorithm,                               // 19
  seCompressionNotSupported,                                 // 20
  seCompressorNotAssigned,                                   // 21
  seAcceptTimedOut,                                          // 22
  seConnectionNotSecure,                                     // 23
  seSourceConnectionNotSecure,                               // 24
  seInvalidReplyCode,                                        // 25
  seEventHandlerNotDefined,                                  // 26
  seConnectionNotDefined,                                    // 27
  seChannelNotDefined,                                       // 28
  // Time-outs are not grouped by number: besides this 29 there are seAcceptTimedOut (22),
  // seTimeoutSession (38) and seTimeoutWithoutReceivingMessage (298). Code that wants to treat
  // them alike has to test each one, because a range would take in unrelated codes.
  seConnectionTimeout,                                       // 29
  seCannotSendData,                                          // 30
  seCannotSendClientData,                                    // 31
  seCannotListenPF,                                          // 32
  seHostKeysNotFound,                                        // 33
  seHostKeyNotVerifed,                                       // 34
  seUnexpectedEOP,                                           // 35
  seNoPacketReceived,                                        // 36
  seAuthenticationFailed,                                    // 37
  seTimeoutSession,                                          // 38
  // First of five consecutive seVerify codes, 39 to 43. The host key entry (40) sits between the
  // algorithm entries, so a range test over the run also catches the host key failure.
  seVerifyKeyExAlgFailed,                                    // 39
  seVerifyHostKeyFailed,                                     // 40
  seVerifyEncAlgFailed,                                      // 41
  seVerifyCompressAlgFailed,                                 // 42
  seVerifyMacAlgFailed,                                      // 43
  seInvalidServerVersion,                                    // 44
  seNotCompatibleServerVersion,                              // 45
  seInvalidPacketSize,                                       // 46
  seInvalidPaddingSize,                                      // 47
  seEmptyUsername,                                           // 48
  seClientNotDefined,                                        // 49
  seOpenChannelError,                                        // 50
  seBadKeyAlgorithm,                                         // 51
  seNotDirectChannel,                                        // 52
  sePrivateKeyNotFound,                                      // 53
  seNotEnoughData,                                           // 54
  seUnsupportedSessionType,                                  // 55
  seUnsupportedRequestType,                                  // 56
  seServerNotSupportShell,                                   // 57
  seClientE_OutOfRange,                                      // 58
  seServerF_OutOfRange,                                      // 59
  // This code and the next two name the three possible pairings of Remote, Direct and Dynamic: 60,
  // 61 and 62. There is no code for all three being set at once, so such a case can only be
  // reported as one of the pairs, depending on which is tested first.
  seRemoteAndDirectSet,                                      // 60
  seDynamicAndDirectSet,                                     // 61
  seRemoteAndDynamicSet,                                     // 62
  seChannelFailedAdministrativelyProhibited,                 // 63
  seUnknownReplyExtensionType,                               // 64
  seUnknownFileType,                                         // 65
  seUnknownTextHintValue,                                    // 66
  seUnsupportedAttribute,                                    // 67
  seUnsupportedBlockMode,                                    // 68
  // Easily confused with seUnsupportedExtension (125), which is a different value far down the
  // list.
  seUnsupportedExtensionName,                                // 69
  seUnsupportedFileAttrData,                                 // 70
  // The codes with SFTP in their name do not form one block: they are 71 to 75, then 78 and 82,
  // with codes of other names in between. Test them one by one; a check for 71 to 82 would also
  // match sePathNotAllowed (79), for example.
  seServerNotSupportSFTP,                                    // 71
  seUnsupportedSFTPOperation,                                // 72
  seUnknownSFTPClientVersion,                                // 73
  seUnknownSFTPServerVersion,                                // 74
  seSFTPClientActive,                                        // 75
  seInvalidFileHandle,                                       // 76
  seStreamReadError,                                         // 77
  seSFTPServerError,                                         // 78
  sePathNotAllowed,                                          // 79
  seImpersonationLogonUserFail,                              // 80
  seImpersonateUserFail,                                     // 81
  seSFTPInitializationFail,                                  // 82
  seOperationNotAllowedWhenNonBlocking,                      // 83
  seFileDownloadInterrupted,                                 // 84
  seFileUploadInterrupted,                                   // 85
  // Has a near twin two places down, seUnexpectedPacket (88), with seUnknownMessageType (87)
  // between them. The values differ, so a comparison against one does not match the other.
  seUnexpectedPacketType,                                    // 86
  seUnknownMessageType,                                      // 87
  seUnexpectedPacket,                                        // 88
  seInvalidMessage,                                          // 89
  seInvalidMessageLength,                                    // 90
  seCorruptMessage,                                          // 91
  // Three neighbouring codes cover a closed link: 92 for the socket, 93 for the connection, and 94
  // for a connection closed with a message. A caller that reacts to any disconnect needs the whole
  // run from 92 to 94, not just seConnectionClosed.
  seSocketClosed,                                            // 92
  seConnectionClosed,                                        // 93
  seConnectionClosedWithMessage,                             // 94
  seWrongHostname,                                           // 95
  seWrongPort,                                               // 96
  seHashVerificationNotCorrespond,                           // 97
  seCannotWriteSocketData,                                   // 98
  seSocketNotConnected,                                      // 99
  // Curve problems are reported under several distant numbers, among them this 100,
  // seECurveDomainTypeNotSupported (109) and seUnknownEllipticCurveId (223). The one here concerns
  // a name and 223 an id, so they are not interchangeable in a comparison.
  seInvalidEllipticCurveName,                                // 100
  seUnknownProtocolVersion,                                  // 101
  seIllegalRandomParameter,                                  // 102
  seIllegalSessionIDParameter,                               // 103
  seIllegalKeyShareParameters,                               // 104
  seErrorServerKeyExchangeNonExportable,                     // 105
  seErrorServerKeyExchangePublicKey,                         // 106
  sePeerCertificateNotReceived,                              // 107
  seServerCertificateNotReceived,                            // 108
  seECurveDomainTypeNotSupported,                            // 109
  seErrorHandshakeProcedure,                                 // 110
  seErrorPublicKeyLength,                                    // 111
  seErrorDiffieHelmanKeyLength,                              // 112
  seFailureAlert,                                            // 113
  seNotAgreeOnProtocol,                                      // 114
  seMissingExtension,                                        // 115
  seNormalConnectionIsNotSupported,                          // 116
  seServerCertificateNotSpecified,                           // 117
  seCertificateMustBePrivate,                                // 118
  seSsl3PseudoRandomError,                                   // 119
  seInvalidOperation,                                        // 120
  seWrongExtensionData,                                      // 121
  seInvalidRenegotiationInfo,                                // 122
  seRenegotiationDenied,                                     // 123
  seUnknownExtensionClass,                                   // 124
  seUnsupportedExtension,                                    // 125
  seReceivedExtensionDuplicated,                             // 126
  seDataSentAfterShutdown,                                   // 127
  // At 128 this is the first code that no longer fits a signed 8-bit value, where it would wrap to
  // -128. The codes must stay in the 16-bit type, or something at least as wide, when they are
  // copied or stored.
  seSessionTicketDenied,                                     // 128
  seSourceSessionTicketAbsent,                               // 129
  seExtensionClassDuplicated,                                // 130
  seCertificateNotCorrespondToCertificateRequest,            // 131
  seCertificateNotCorrespondToRequiredSignatureAlgorithms,   // 132
  seInvalidSignatureSchemeAlgorithm,                         // 133
  seCookiesInInitialClientHello,                             // 134
  seSSLNegotiationCommandFailed,                             // 135
  seExtendedMasterSecretModeRequired,                        // 136
  seDuplicateKExNamedGroup,                                  // 137
  seSesionTicketTimeExpired,                                 // 138
  seCryptoAPIStorageNotSupportUsers,                         // 139
  seCryptoAPIStorageNotSupportCRLs,                          // 140
  // The "not ready" codes are spread out: 141 and 142 here, then seCertificateNotReady (178),
  // seCRLNotReady (179) and seSASLNotReady (290). The string sobjnotready declared further down is
  // a text and not this number.
  seObjNotReady,                                             // 141
  seKeyNotReady,                                             // 142
  seBrokenKey,                                               // 143
  seStorageNoSet,                                            // 144
  seIPCorruptData,                                           // 145
  seHashChangedAfterWrite,                                   // 146
  sePositiveOverflow,                                        // 147
  seNegativeUnderflow,                                       // 148
  seValueHasNoInverse,                                       // 149
  seInvalidBigIntegerRadix,                                  // 150
  seBitCountMultiple,                                        // 151
  seUseGenerateECMethod,                                     // 152
  seNotPositiveExponents,                                    // 153
  seCSPError,                                                // 154
  seNotCompatibleFormatWithPublicKeyOnly,                    // 155
  seNotCompatibleFormatWithECKey,                            // 156
  seNotCompatibleFormatWithPassphrase,                       // 157
  seNotCompatibleFormatWithComment,                          // 158
  seNullName,                                                // 159
  seCannotSignData,                                          // 160
  seCannotDecryptData,                                       // 161
  seDSACannotEncrypt,                                        // 162
  seECCannotEncrypt,                                         // 163
  seCipherNotSupported,                                      // 164
  seKeyAuthNotSupported,                                     // 165
  seWrongDataFormat,                                         // 166
  seObjectNotFound,                                          // 167
  seKeyPathNotFound,                                         // 168
  seObjectAlreadyExists,                                     // 169
  seKeyNotPrivate,                                           // 170
  // Begins three missing/duplicate pairs for object, user and certificate names: 171/172, 173/174
  // and 175/176. In each pair the duplicate code is the missing code plus 1.
  seObjNameMissing,                                          // 171
  seDuplicateObjName,                                        // 172
  seUserNameMissing,                                         // 173
  seDuplicateUserName,                                       // 174
  seCertificateNameMissing,                                  // 175
  seDuplicateCertificateName,                                // 176
  seCertificateNotExists,                                    // 177
  seCertificateNotReady,                                     // 178
  seCRLNotReady,                                             // 179
  seLargeExpLength,                                          // 180
  // Certificate codes use two prefixes, seCertificate and seCert. A text search for the longer one
  // finds this entry but misses neighbours such as seCertNotValidityPeriod (182) and
  // seCertNotTrusted (187).
  seCertificateNotValid,                                     // 181
  seCertNotValidityPeriod,                                   // 182
  seCertCANotValid,                                          // 183
  seCertKeyUsageNotValid,                                    // 184
  seIssuerNotEqualSubject,                                   // 185
  seInvalidSubjectName,                                      // 186
  seCertNotTrusted,                                          // 187
  seCertSignatureNotValid,                                   // 188
  seInsecureSignature,                                       // 189
  seForbiddenSignature,                                      // 190
  seInvalidPolicies,                                         // 191
  seUnknownCriticalExtension,                                // 192
  // Keeps three outcomes apart: no CRL found (193), a CRL that is itself not valid (194) and a
  // certificate that is revoked (195). Merging them would lose the difference between having no
  // answer about revocation and having a negative one.
  seCRLNotFound,                                             // 193
  seCRLIsNotValid,                                           // 194
  seCertificateIsRevoked,                                    // 195
  seNonCertificate,                                          // 196
  seEmptyStorageName,                                        // 197
  seErrorRequestingIssuer,                                   // 198
  seErrorRequestingSubject,                                  // 199
  seCannotFindCertificate,                                   // 200
  seBadKeyData,                                              // 201
  seErrorSigningData,                                        // 202
  seErrorVerifyingData,                                      // 203
  seErrorEncryptingData,                                     // 204
  seUnableFindCertChain,                                     // 205
  seUnableVerifyCert,                                        // 206
  seDistinguishedNameNotFound,                               // 207
  seCertStorageCannotBeChanged,                              // 208
  seWrongCertContext,                                        // 209
  seWrongCRLContext,                                         // 210
  seCertKeyCannotBeChanged,                                  // 211
  seCannotOpenRegistry,                                      // 212
  // Refused changes have separate codes according to the target: 214 for a storage,
  // seChangingReadOnlyObject (218) for an object, and seCertStorageCannotBeChanged (208) for a
  // certificate storage.
  seCannotFindProviderName,                                  // 213
  seChangingReadOnlyStorage,                                 // 214
  seUnknownAlgorithm,                                        // 215
  seUnknownMGFId,                                            // 216
  seImproperPaddingMode,                                     // 217
  seChangingReadOnlyObject,                                  // 218
  sewNAFError,                                               // 219
  sePointInfinitive,                                         // 220
  seUnknownECParametersFormat,                               // 221
  seUnsupportedECParameters,                                 // 222
  seUnknownEllipticCurveId,                                  // 223
  seECCryptographyNotInitialized,                            // 224
  seWrongECPointFormat,                                      // 225
  seWrongEllipticCurvesParameters,                           // 226
  sePreHashTypeNotSupported,                                 // 227
  seWrongPKCS12Context,                                      // 228
  sePKCS12DataBroken,                                        // 229
  seCertificateSignNotSet,                                   // 230
  seCertificateEncNotSet,                                    // 231
  sePasswordNotSpecified,                                    // 232
  seUnsupportedKeyEncryption,                                // 233
  seUnsupportedBCryptParameters,                             // 234
  seUnexpectedEndStorageContent,                             // 235
  seCannotConvert,                                           // 236
  seChoiceLexemNotDefined,                                   // 237
  seDataTypeIsSet,                                           // 238
  seLexemNotFound,                                           // 239
  seCertificateNotCorrespondToRecipient,                     // 240
  seNullSubjectKeyIdentifier,                                // 241
  seStorageAndCertNoSet,                                     // 242
  seCertificateNotDefined,                                   // 243
  seUnknownCertFormat,                                       // 244
  seContentDataNotFound,                                     // 245
  seSignatureNotFound,                                       // 246
  seInvalidIdentifierType,                                   // 247
  seInvalidRecipientInfo,                                    // 248
  seRecipientInfoNotSupported,                               // 249
  seEncryptionAlgorithmReadOnly,                             // 250
  seDataNotEncrypted,                                        // 251
  seDataNotSigned,                                           // 252
  seSmallCertificateKeyLength,                               // 253
  seRecipientInfoNotFound,                                   // 254
  // At 255 this is the last code that fits in one unsigned byte. It is also distinct from
  // seCertSignatureNotValid (188), which names a certificate's signature.
  seInvalidSignature,                                        // 255
  // From 256 on a code needs its second byte. Cut to 8 bits, this one would become 0 and read as
  // seSuccess, and seInvalidMessageDigest (257) would become 1, seInternalError. Any field, log
  // record or message that carries a code therefore has to keep 16 bits.
  seMessageDigestNotExists,                                  // 256
  seInvalidMessageDigest,                                    // 257
  seAttributeCannotBeIncluded,                               // 258
  seNotSignedData,                                           // 259
  seNotEnvelopedData,                                        // 260
  // Opens an unbroken run of 17 seFTP codes, 261 to 277. A further one cannot join the run without
  // renumbering everything after it, so a range test over these values would not cover codes added
  // later at the end.
  seFTPClientActive,                                         // 261
  seFTPClientNotConnected,                                   // 262
  seFTPServerError,                                          // 263
  seFTPInvalidPortFormat,                                    // 264
  seFTPOperationCancelled,                                   // 265
  seFTPSetNoPassiveModeWithUseNATFastConnection,             // 266
  seFTPSetUseExtendedDataAddressWithIPv6,                    // 267
  seFTPSetUseExtendedDataAddressWithUseNATFastConnection,    // 268
  seFTPSetUseClearingControlChannelWithNoTLS,                // 269
  seFTPSetEncryptDataChannelWithNoTLS,                       // 270
  seFTPSetEncryptDataChannelAfterCCC,                        // 271
  seFTPEncryptionNoCompatibility,                            // 272
  seFTPSiteToSiteWhenNATFastConnection,                      // 273
  seFTPIPVersionsDifferent,                                  // 274
  seFTPTransferModesDifferent,                               // 275
  seFTPDataProtectionDifferent,                              // 276
  seFTPSSCNNotSupported,                                     // 277
  seStartPositionMoreSize,                                   // 278
  seStartPositionMoreEnd,                                    // 279
  seStartPositionMorePosition,                               // 280
  sePositionMoreSize,                                        // 281
  seConsumedPositionLessPosition,                            // 282
  seExaminedPositionLessConsumed,                            // 283
  sePositionChanged,                                         // 284
  seSizeCanNotBeChanged,                                     // 285
  // The three seSMTP codes repeat the roles of the first seFTP ones in a different order: server
  // error, active, not connected here, against active, not connected, server error at 261 to 263.
  // A fixed offset between the two groups therefore does not map one onto the other.
  seSMTPServerError,                                         // 286
  seSMTPClientActive,                                        // 287
  seSMTPClientNotConnected,                                  // 288
  seAttachCannotBeEncodedWhenTransferEncodingSet,            // 289
  seSASLNotReady,                                            // 290
  seSASLNotSupported,                                        // 291
  seSASLMechanismRequired,                                   // 292
  seUnknownOTPMethod,                                        // 293
  seClientIdNotDefined,                                      // 294
  seClientSecretNotDefined,                                  // 295
  seMalformedAuthResponse,                                   // 296
  seOAUTH2AuthorizationError,                                // 297
  // The last value, 298, is tied to ErrorCodeCount, which is written by hand as 298 + 1 = 299. A
  // new code goes after this line so that existing numbers stay put, and the count and the message
  // table have to grow with it.
  seTimeoutWithoutReceivingMessage,                          // 298
};

namespace QsConsts {

// Number of TQsErrorCode values (seSuccess .. seTimeoutWithoutReceivingMessage).
constexpr int ErrorCodeCount = 299;

// The message of a code; "" for seSuccess and for codes without a text.
// A value outside the enumeration also gives "".
const char* ErrorMessage(TQsErrorCode code);

// Named message strings (qsconsts.<name>), quoted by the modules that raise
// them; formats take their arguments in the order given.
extern const char* const sinternalerror;        // "Internal Error"
// The extern on these declarations matters: a const object at namespace scope otherwise has
// internal linkage, and each source file would need its own definition. Both the characters and
// the pointer are const, so a module can quote a text but not redirect it.
extern const char* const sinvalidinputargs;     // "Invalid input arguments"
// Both arguments are class names, so passing them in the wrong order still compiles and yields a
// believable but false message. The item's class comes first.
extern const char* const sinvalidobjectclass;   // item class name, object class name
// Source first, then target, which is the reverse of how an assignment reads (target = source).
extern const char* const sassignerror;          // source class name, target class name
// Expects a class name, so it has to go through formatting before it is shown. The enumerator with
// the matching name, seObjNotReady (141), is passed to ErrorMessage instead.
extern const char* const sobjnotready;          // class name
// The first argument is a word for the kind of object and the second is the name that was looked
// up, so one text serves several kinds of object.
extern const char* const sobjnamenotfound;      // kind word, name
// Mixes argument types: a class name followed by two numbers. The limits are in bytes, so a key
// length held in bits must be divided by 8 first; 128 to 256 bits is passed as 16 and 32.
extern const char* const sinvalidkeysize;       // class name, min bytes, max bytes
extern const char* const sinvalidiv;
extern const char* const sgcmcannotbeused;
extern const char* const snotinitialized;       // class name
extern const char* const sinvalidencdata;
extern const char* const smessagetoolong;
// Shares its name, apart from the prefix, with seInvalidMessageLength (90). This is a pointer to
// text, so it cannot be compared with or stored as an error code.
extern const char* const sinvalidmessagelength;
extern const char* const sinvalidsaltlength;
extern const char* const ssocketerror;
extern const char* const snotimplemented;
// The position counts from 1 while C++ indexes count from 0, so a fault at mask[0] is passed as 1
// and one at mask[4] as 5.
extern const char* const sinvalidmask;          // mask, 1-based position
extern const char* const sasynceventprocessornotstarted;

// 32-bit left rotation by n mod 32.
std::uint32_t RotateLeft32(std::uint32_t value, unsigned n);
// The four low bits in reverse order; higher bits are dropped.
std::uint32_t ReverseNibbleBits(std::uint32_t value);
// Reverses the four bytes but not the bits inside them: 0x11223344 becomes 0x44332211. Applying it
// twice gives the original back, so the same call serves both directions of a byte-order
// conversion.
std::uint32_t ByteSwap32(std::uint32_t value);
// Reverses all eight bytes, so the two 32-bit halves also change places: 0x0102030405060708
// becomes 0x0807060504030201.
std::uint64_t ByteSwap64(std::uint64_t value);
// Copies count words with their byte order reversed (source and destination
// may be the same array).
void ByteSwapArray32(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);
// The count is in 64-bit words, so 2 means 16 bytes. Using ByteSwapArray32 on the same memory with
// twice the count is no substitute, since it leaves the halves where they are: on a little-endian
// machine 0x0102030405060708 would become 0x0403020108070605.
void ByteSwapArray64(const std::uint64_t* source, std::uint64_t* destination, std::size_t count);
// XORs count bytes of data into words[startIndex..] in memory order: whole
// words first, then the remaining count mod 4 bytes into the low-addressed
// bytes of the next word. Nothing happens for a null words array.
void XorBuffer(std::uint32_t* words, std::size_t startIndex, const Byte* data, std::size_t count);
// The multiplier of MixBytes (odd; shared with the random generators).
constexpr std::uint32_t MixMultiplier = 0x08088405u;
// Stirs buffer in place: state = (state ^ byte) * MixMultiplier + 1, byte =
// top 8 bits of the new state. Returns the final state; a null buffer leaves
// the state unchanged.
std::uint32_t MixBytes(std::uint32_t state, Byte* buffer, std::size_t length);
// 0 when the first length bytes are equal, else b[i] - a[i] at the first
// difference.
int CompareBytes(const Byte* a, const Byte* b, std::size_t length);
// Takes the same arguments as CompareBytes, so exchanging one for the other compiles without
// notice. When relying on the sign of CompareBytes, note that it subtracts a from b: for a = {1}
// and b = {3} it gives 2, positive where memcmp would be negative.
int CompareBytesSigned(const Byte* a, const Byte* b, std::size_t length);
// Reverses count bytes in place starting at offset.
void ReverseBytes(Byte* buffer, std::size_t offset, std::size_t count);
// Little-endian (machine order) 32-bit values.
std::uint32_t ReadUInt32(const Byte* buffer, std::size_t offset);
// The value comes first and the buffer second, unlike the read routine, which starts with the
// buffer. Nothing here carries the buffer's size, so the caller must make sure that offset + 4
// bytes exist. On a little-endian machine 0x11223344 is stored as 44 33 22 11.
void WriteUInt32(std::uint32_t value, Byte* buffer, std::size_t offset);
// Big-endian values.
std::uint32_t ReadUInt32BE(const Byte* buffer, std::size_t offset);
// Stores the most significant byte at the lowest address: 0x11223344 becomes 11 22 33 44 on any
// machine. Data written here has to be read with ReadUInt32BE, because ReadUInt32 would return
// 0x44332211 on a little-endian machine.
void WriteUInt32BE(std::uint32_t value, Byte* buffer, std::size_t offset);
// Needs eight readable bytes from offset on, which the caller has to ensure. The first byte
// carries the highest weight: 00 00 00 00 00 00 01 02 reads as 1 * 256 + 2 = 258.
std::uint64_t ReadUInt64BE(const Byte* buffer, std::size_t offset);
// Fills eight bytes even for small values, with leading zeros: 258 is stored as 00 00 00 00 00 00
// 01 02. A 32-bit argument widens silently to 64 bits, so calling this in place of WriteUInt32BE
// compiles but overwrites four bytes more than intended.
void WriteUInt64BE(std::uint64_t value, Byte* buffer, std::size_t offset);

}  // namespace QsConsts
