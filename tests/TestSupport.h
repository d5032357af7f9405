// Helpers shared by the test executables of every layer.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace TestSupport {

// Runs a scope in a fixed local time zone (a TZ value such as
// "Europe/Berlin" or "UTC-5:30") and restores the previous one afterwards.
class TZoneScope {
 public:
  explicit TZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    HadOld = old != nullptr;
    if (HadOld) Old = old;
    Set(zone);
  }
  ~TZoneScope() {
    if (HadOld) Set(Old.c_str());
    else {
      unsetenv("TZ");
      tzset();
    }
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;

  // Switches to another zone inside the same scope.
  void Set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool HadOld = false;
  std::string Old;
};

}  // namespace TestSupport
