// EQsError and the general utilities of the secure-transport library.
#include "base/QsUtils.h"

#include <cstdarg>

EQsError EQsError::CreateFmt(TQsErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  return EQsError(std::move(message), code);
}

namespace QsUtils {

void RaiseError(TQsErrorCode code) { throw EQsError(code); }

void RaiseErrorFmt(TQsErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  throw EQsError(std::move(message), code);
}

}  // namespace QsUtils
