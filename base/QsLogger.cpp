// Logger and log file.
#include "base/QsLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/QsUtils.h"
#include "rtl/DateTime.h"

// ---- TQsLogger ----

void TQsLogger::Info(const std::string& message) {
  // The lock stays held while the handler runs, so handlers of one logger never overlap between
  // threads, and a slow one holds up other callers.
  TLock guard(Lock);
  if (OnInfo) OnInfo(this, message);
}

void TQsLogger::Warning(const std::string& message) {
  TLock guard(Lock);
  if (OnWarning) OnWarning(this, message);
}

void TQsLogger::Debug(const std::string& message) {
  TLock guard(Lock);
  if (OnDebug) OnDebug(this, message);
}

void TQsLogger::Error(const std::string& message, const Exception* e) {
  TLock guard(Lock);
  if (OnError) OnError(this, message, e);
}

void TQsLogger::LogInfo(TQsLogger* logger, const std::string& message) {
  if (logger != nullptr) logger->Info(message);
}

void TQsLogger::LogWarning(TQsLogger* logger, const std::string& message) {
  if (logger != nullptr) logger->Warning(message);
}

void TQsLogger::LogDebug(TQsLogger* logger, const std::string& message) {
  if (logger != nullptr) logger->Debug(message);
}

void TQsLogger::LogError(TQsLogger* logger, const std::string& message, const Exception* e) {
  if (logger == nullptr) return;
  // The handler gets the exception's text inside the message as well as the exception itself:
  // "Load failed" with "Bad key" arrives as "Load failed", CR LF, "Bad key". Calling Error
  // directly adds no such text.
  logger->Error(e != nullptr ? message + "\r\n" + e->Message : message, e);
}

// A macro because va_start must run in the variadic function itself; last has to be its final
// named parameter. It declares args and out in the caller's scope, so it fits once per scope.
#define QS_FORMAT_ARGS(last, out)  \
  va_list args;                    \
  va_start(args, last);            \
  std::string out = FormatStrV(last, args); \
  va_end(args)

void TQsLogger::LogInfoFmt(TQsLogger* logger, const char* format, ...) {
  // Returning before the macro spares the formatting when there is no logger.
  if (logger == nullptr) return;
  QS_FORMAT_ARGS(format, message);
  logger->Info(message);
}

void TQsLogger::LogWarningFmt(TQsLogger* logger, const char* format, ...) {
  if (logger == nullptr) return;
  QS_FORMAT_ARGS(format, message);
  logger->Warning(message);
}

void TQsLogger::LogDebugFmt(TQsLogger* logger, const char* format, ...) {
  if (logger == nullptr) return;
  QS_FORMAT_ARGS(format, message);
  logger->Debug(message);
}

void TQsLogger::LogErrorFmt(TQsLogger* logger, const Exception* e, const char* format, ...) {
  if (logger == nullptr) return;
  QS_FORMAT_ARGS(format, message);
  // Goes through LogError, not Error, so that the exception's text is appended.
  LogError(logger, message, e);
}

#undef QS_FORMAT_ARGS

// ---- Log ----

namespace {

struct TLogState {
  TCriticalSection Lock;
  std::string FileName;  // empty: writing is off
};

TLogState& LogState() {
  // Built on the first call, which C++ makes thread-safe, so other static initialisers may log
  // too.
  static TLogState state;
  return state;
}

}  // namespace

std::string Log::GetDefaultFileName() { return std::string(".\\") + "log.log"; }

void Log::SetFileName(const std::string& fileName) {
  TLogState& s = LogState();
  TLock guard(s.Lock);
  s.FileName = fileName;
}

std::string Log::GetFileName() {
  TLogState& s = LogState();
  TLock guard(s.Lock);
  // The copy is made before guard releases the lock.
  return s.FileName;
}

void Log::WriteLine(const std::string& text) {
  TLogState& s = LogState();
  // Held until the file is closed, so lines from different threads cannot mix.
  TLock guard(s.Lock);
  if (s.FileName.empty()) return;
  const std::string line = DateTimeToStr(Now()) + "\t" + text + "\r\n";
  // O_APPEND puts each write at the file's current end, even when another process has extended it.
  int fd = open(s.FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    throw EFileStreamError(FormatStr("Cannot open file \"%s\". %s", s.FileName.c_str(), std::strerror(errno)));
  std::size_t done = 0;
  // write may take only part: if 30 of 50 bytes go out, the next pass sends the remaining 20 from
  // offset 30.
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may change errno.
      const int err = errno;
      close(fd);
      throw EFileStreamError(FormatStr("Cannot write to file \"%s\". %s", s.FileName.c_str(), std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

namespace QsUtils {

TQsLogger& Logger() {
  static TQsLogger logger;
  return logger;
}

}  // namespace QsUtils
