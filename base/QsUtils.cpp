// EQsError and the general utilities of the secure-transport library.
#include "base/QsUtils.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <typeindex>
#include <vector>

#include "base/QsCLRExceptions.h"
#include "base/QsDates.h"
#include "rtl/Sync.h"

EQsError EQsError::CreateFmt(TQsErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  return EQsError(std::move(message), code);
}

namespace QsUtils {

namespace {

// Start-up registry of exception classes that CloneException keeps.
struct TCloneableRegistry {
  TCriticalSection Lock;
  std::vector<std::type_index> Types;
};

TCloneableRegistry& CloneableRegistry() {
  static TCloneableRegistry registry;
  return registry;
}

bool IsRegisteredCloneable(const std::type_info& type) {
  TCloneableRegistry& r = CloneableRegistry();
  TLock guard(r.Lock);
  return std::find(r.Types.begin(), r.Types.end(), std::type_index(type)) != r.Types.end();
}

}  // namespace

void RegisterCloneableException(const std::type_info& type) {
  TCloneableRegistry& r = CloneableRegistry();
  TLock guard(r.Lock);
  if (std::find(r.Types.begin(), r.Types.end(), std::type_index(type)) == r.Types.end())
    r.Types.emplace_back(type);
}

void UnregisterCloneableException(const std::type_info& type) {
  TCloneableRegistry& r = CloneableRegistry();
  TLock guard(r.Lock);
  r.Types.erase(std::remove(r.Types.begin(), r.Types.end(), std::type_index(type)), r.Types.end());
}

std::unique_ptr<Exception> CloneException(const Exception* e) {
  if (e == nullptr) return nullptr;
  if (typeid(*e) == typeid(EQsError)) return e->Clone();
  if (IsRegisteredCloneable(typeid(*e))) return e->Clone();
  return QsCLRExceptions::CloneException(e);
}

void RaiseError(TQsErrorCode code) { throw EQsError(code); }

void RaiseErrorFmt(TQsErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  throw EQsError(std::move(message), code);
}

double GetUtcOffsetDays() { return QsFunctions::GetUtcOffset() / 86400.0; }

std::int64_t GetLocalUnixTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

std::int64_t GetUnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace QsUtils
