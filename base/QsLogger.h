// The transport library's logger and the event types and algorithm
// enumerations its TLS, SSH, HTTP and key modules share.
//
// The enumerations' value order is fixed (ordinals are stored and compared).
// Log writes its
// file only after it has been given one (SetFileName): a library must not
// create files in the host's working directory on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"

class TJWVioTcp;
class TQsTCPConnection;

// ---- Event types (the first parameter, where present, is the sender) ----

using TQsNotifyEvent = std::function<void(void* sender)>;
using TQsWriteDataToStreamEvent = std::function<void(TStream* stream, const TBytes& data, int count)>;
using TQsReadDataFromStreamEvent = std::function<int(TStream* stream, TBytes& data, int count)>;
using TQsAfterClientHelloMessageEvent = std::function<void(void* sender, bool& cancel)>;
using TQsGetTicketNameAndPasswordEvent = std::function<void(void* sender, TBytes& ticketName, TBytes& password)>;
using TQsGetPasswordByTicketNameEvent = std::function<void(void* sender, const TBytes& ticket, TBytes& password)>;
using TQsAsyncReceiveEvent = std::function<void(void* sender)>;
using TQsErrorEvent = std::function<void(void* sender, const Exception* e)>;
using TQsConnectChangeEvent = std::function<void(void* sender, bool connecting)>;
using TQsBannerEvent = std::function<void(void* sender, const std::string& banner)>;
using TQsSendLineEvent = std::function<void(void* sender, const std::string& line)>;
using TQsReadLineEvent = std::function<void(void* sender, const std::string& line)>;
using TQsAfterAcceptEvent = std::function<void(void* sender, TJWVioTcp* vio)>;
using TQsAcceptConnectionEvent = std::function<void(void* sender, TQsTCPConnection* connection, bool& cancel)>;
using TQsCheckIfStopListenEvent = std::function<void(void* sender, bool& needStop)>;
using TQsProcessConnectionEvent = std::function<void(void* sender, TQsTCPConnection* connection)>;
using TQsLogMessageEvent = std::function<void(void* sender, const std::string& message)>;
using TQsLogErrorEvent = std::function<void(void* sender, const std::string& message, const Exception* e)>;

// ---- Enumerations (declaration order is significant) ----

// SSH ciphers.
enum TQsSymmetricAlgorithm {
  saAES256_ctr, saAES192_ctr, saAES128_ctr, saBlowfish_ctr, saAES256_cbc,
  saAES192_cbc, saAES128_cbc, saBlowfish_cbc, saCast128_cbc, saTripleDES_cbc
};
// Ciphers by kind.
enum TQsSymmetricAlgorithmEx { sa_DES, sa_TripleDES, sa_Blowfish, sa_AES128, sa_AES192, sa_AES256, sa_Cast128, sa_RC2, sa_RC4 };
enum TQsHashAlgorithm { haNone, haSHA1, haSHA2_256, haSHA2_512, haSHA2_224, haSHA2_384, haMD5, haMD4, haMD2 };
// The _etm values are SSH's encrypt-then-MAC variants.
enum TQsHMACAlgorithm {
  hmacSHA2_256_etm, hmacSHA2_512_etm, hmacSHA2_224_etm, hmacSHA2_384_etm, hmacSHA2_256, hmacSHA2_512,
  hmacSHA2_224, hmacSHA2_384, hmacSHA1_etm, hmacSHA1, hmacMD5
};
// SSH key exchange.
enum TQsKeyExchangeAlgorithm {
  keCurve25519Sha256, keECDHSha2Nistp521, keECDHSha2Nistp384, keECDHSha2Nistp256, keDHExchSha256,
  keDHGroup16Sha512, keDHGroup18Sha512, keDHGroup14Sha256, keDHGroup14Sha1, keDHGroup1Sha1, keDHExchSha1
};
enum TQsAsymmetricAlgorithm { aaDSA, aaRSA, aaEC };
enum TQsSignatureAlgorithm {
  saUnknown, saRSA_Encryption, saRSA_PSS_Encryption, saSHA1_RSA_Encryption, saSHA256_RSA_Encryption,
  saSHA224_RSA_Encryption, saSHA512_RSA_Encryption, saSHA384_RSA_Encryption, saMD5_RSA_Encryption,
  saMD4_RSA_Encryption, saMD2_RSA_Encryption, saDSA_Encryption, saDSA_SHA1, saDSA_SHA256, saDSA_SHA224,
  saEC_SHA1, saEC_SHA224, saEC_SHA256, saEC_SHA384, saEC_SHA512
};
// Named curves.
enum TQsECName {
  x25519, secp160r1, secp160r2, secp160k1, secp192r1, secp192k1, secp224r1, secp224k1, secp256r1,
  secp256k1, secp384r1, secp521r1, sect163r1, sect163r2, sect163k1, sect193r1, sect193r2, sect233r1,
  sect233k1, sect239k1, sect283r1, sect283k1, sect409r1, sect409k1, sect571r1, sect571k1
};
enum TQsCompressionAlgorithm { csaNone, csaZLib, csaZLibOpenSSH };
enum TQsCompression { csNone, csAllowed, csRequired };
enum TQsSSHChannelPermission { cpAllowLocalForwarding, cpAllowRemoteForwarding, cpAllowShell, cpAllowSFTP };
enum TQsTLSMode { tmDisableTLS, tmImplicitTLS, tmRequireExplicitTLS, tmAllowExplicitTLS };
// How component events are delivered.
enum TQsEventCallMode { ecAsynchronous, ecSynchronous, ecDirectly };

// ---- Logger ----

// Passes messages to the handlers set on it, one at a time under its lock
// (a handler runs on the caller's thread while the lock is held).
class TQsLogger {
 public:
  TQsLogger() = default;
  TQsLogger(const TQsLogger&) = delete;
  TQsLogger& operator=(const TQsLogger&) = delete;
  virtual ~TQsLogger() = default;

  virtual void Info(const std::string& message);
  virtual void Warning(const std::string& message);
  virtual void Debug(const std::string& message);
  virtual void Error(const std::string& message, const Exception* e);

  // Nothing for a null logger. LogError passes message + CR LF + the
  // exception's message when an exception is given.
  static void LogInfo(TQsLogger* logger, const std::string& message);
  static void LogWarning(TQsLogger* logger, const std::string& message);
  static void LogDebug(TQsLogger* logger, const std::string& message);
  static void LogError(TQsLogger* logger, const std::string& message, const Exception* e);
  static void LogInfoFmt(TQsLogger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void LogWarningFmt(TQsLogger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void LogDebugFmt(TQsLogger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void LogErrorFmt(TQsLogger* logger, const Exception* e, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  TQsLogMessageEvent OnInfo;
  TQsLogMessageEvent OnWarning;
  TQsLogMessageEvent OnDebug;
  TQsLogErrorEvent OnError;

 private:
  TCriticalSection Lock;
};

// A line log file shared by the process (one writer at a time).
class Log {
 public:
  // ".\log.log" (a file of that literal name in the working directory).
  static std::string GetDefaultFileName();
  // Enables WriteLine with the given file ("" disables it again). Use
  // GetDefaultFileName() for the classic file.
  static void SetFileName(const std::string& fileName);
  static std::string GetFileName();
  // Appends "<date time>\t<text>\r\n" (UTF-8) to the file when one was set;
  // does nothing otherwise. Raises EFileStreamError when the file cannot be
  // opened or created.
  static void WriteLine(const std::string& text);
};

namespace QsUtils {

// The process-wide logger (no handler set until the host installs one).
TQsLogger& Logger();

}  // namespace QsUtils
