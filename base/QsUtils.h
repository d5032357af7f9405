// The secure-transport library's error class and its general utilities.
//
// EQsError carries a TQsErrorCode beside its message; every constructor keeps
// the code it was given (seInternalError for a bare message). Clones keep the
// dynamic class, message and code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/QsConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

class Encoding;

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

// A re-entrant one-slot lock with a time-out: the owning thread may take it
// again and must release it as often.
class TSimpleSemaphore {
 public:
  TSimpleSemaphore() = default;
  TSimpleSemaphore(const TSimpleSemaphore&) = delete;
  TSimpleSemaphore& operator=(const TSimpleSemaphore&) = delete;
  // True when the calling thread holds the semaphore within timeoutMs
  // (0: one try only).
  bool WaitFor(std::uint32_t timeoutMs);
  // Gives one level back; the last one frees the semaphore. Does not check
  // the caller.
  void Release();

 private:
  TCriticalSection Lock;
  TEvent Event{true, false};
  int FreeCount = 1;
  int RecursionCount = 0;
  std::thread::id Owner;
};

namespace QsUtils {

// Enter and leave a (re-entrant) critical section.
inline void EnterLock(TCriticalSection& lock) { lock.Enter(); }
inline void LeaveLock(TCriticalSection& lock) { lock.Leave(); }

// Clears list and fills it with the parts of text cut at every delimiter;
// with trim, blanks, tabs, CR and LF are removed from both ends of each
// part; empty parts are left out. A null list raises EQsError
// seInvalidInputArgs.
void SplitToStrings(std::vector<std::string>* list, const std::string& text, char delimiter, bool trim);

// The Windows code page of a character-set name (IANA names and aliases and
// the platform names; case-insensitive, first entry wins); 0 when unknown.
std::uint32_t GetCodePageByCharset(const std::string& name);

// The encoding of a character-set name: the default (UTF-8) encoding for an
// empty or unknown name or a code page without an encoding object.
Encoding* GetEncodingByCharset(const std::string& name);
// Base64 with '-' for '+', '_' for '/' and no '=' padding; "" for no bytes.
std::string Base64UrlEncode(const TBytes& bytes);
// RFC 3986 unreserved bytes kept, every other byte as %XX (upper-case hex).
std::string UrlEncode(const std::string& text);
// The text without space characters.
std::string RemoveSpaces(const std::string& text);
bool IsLatinLetter(char ch);
// '<' in front and '>' after unless already there; "" stays "".
std::string AngleBracket(const std::string& text);
// For a text starting with '"': the text up to the next '"' (or the rest
// when there is none); other texts unchanged.
std::string UnquoteText(const std::string& text);
// 1-based position of the first character at or after start that is (is not)
// one of chars; 0 when none. FindCharNotOf gives start for an empty set,
// FindCharOf gives 0.
int FindCharOf(const std::string& chars, const std::string& text, int start);
int FindCharNotOf(const std::string& chars, const std::string& text, int start);
// $HOME, empty when unset.
std::string GetHomeDirectory();
// Creates a new empty file "QVault" + unique suffix in directory and returns
// its path; raises EOSError when it cannot be created.
std::string GetTempFileName(const std::string& directory);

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
