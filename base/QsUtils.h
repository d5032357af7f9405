// The secure-transport library's error class and its general utilities.
//
// EQsError carries a TQsErrorCode beside its message; every constructor keeps
// the code it was given (seInternalError for a bare message). Clones keep the
// dynamic class, message and code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "base/QsConsts.h"
#include "rtl/Exceptions.h"

class EQsError : public Exception {
 public:
  // Create: a message of the caller's own; ErrorCode = seInternalError.
  explicit EQsError(std::string message, TQsErrorCode code = seInternalError)
      : Exception(std::move(message)), ErrorCode(code) {}
  // CreateCode: the message is the code's entry of the message table.
  explicit EQsError(TQsErrorCode code) : Exception(QsConsts::ErrorMessage(code)), ErrorCode(code) {}

  static EQsError Create(std::string message) { return EQsError(std::move(message)); }
  static EQsError CreateCode(TQsErrorCode code) { return EQsError(code); }
  // CreateFmt: the message is format filled with the arguments (printf
  // style); the raisers pass the code's text or a QsConsts string as format.
  static EQsError CreateFmt(TQsErrorCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EQsError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

  TQsErrorCode ErrorCode;
};

namespace QsUtils {

// A copy of an exception for re-raising on another thread; nullptr for
// nullptr. Chosen by the exact class: EQsError keeps class, message and
// code; the classes of QsCLRExceptions keep class and message; a class
// registered with RegisterCloneableException (SocketException of the
// transport layer) is copied with its own Clone; anything else, subclasses of
// those included, becomes a plain Exception with the same message.
std::unique_ptr<Exception> CloneException(const Exception* e);
// Adds an exception class that CloneException copies as it is. Called from
// module start-up by the layers that define such classes.
void RegisterCloneableException(const std::type_info& type);
void UnregisterCloneableException(const std::type_info& type);

// Raises EQsError with the code's message.
[[noreturn]] void RaiseError(TQsErrorCode code);
// Raises EQsError with the code and a printf-style message.
[[noreturn]] void RaiseErrorFmt(TQsErrorCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The local offset from UTC now, in days east (seconds / 86400).
double GetUtcOffsetDays();
// Seconds since 1970-01-01 00:00 counted on the local clock (the UTC Unix
// time plus the current local offset); milliseconds dropped.
std::int64_t GetLocalUnixTime();
// Seconds since 1970-01-01 00:00 UTC.
std::int64_t GetUnixTime();

}  // namespace QsUtils
